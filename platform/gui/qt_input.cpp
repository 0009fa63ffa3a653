// Input: Qt's mouse, wheel, key, context-menu and drop events become WM_
// messages posted to the window (so the program's loop sees them before
// dispatch), plus key state, mouse capture, cursors and dropped files.
//
// WM_CHAR comes from TranslateMessage, as on Windows: the text Qt gave with
// a key press is kept until the program translates that WM_KEYDOWN, so a key
// that an accelerator took never turns into a character.
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>

#include <array>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/dlg_internal.h"
#include "platform/gui/gdi_internal.h"
#include "platform/gui/qt_windows.h"
#include "platform/gui/winuser_dlg.h"

// Turns Qt events on a WindowWidget into posted window messages, and answers the Win32 calls that
// read or change input state. A mouse event refreshes the button and modifier bits, picks the
// capture window or the widget's own, and on a press may activate the window before posting. A key
// press updates the key table, queues its text, then posts the message; TranslateKey later matches
// the retrieved message to that text. The key table and cursor count are atomics, while queued
// texts and live drops each have a mutex. A drop is created in dropEvent, registered, and freed by
// DragFinish.
struct HDROP__ {
    std::vector<std::wstring> files;
    POINT pt{};
};

namespace plt_gui {

namespace {

// Indexed by virtual-key code. SetKey maintains both bits; NoteModifiers changes only the down
// bit, so its refreshes leave toggles alone.
std::array<std::atomic<uint8_t>, 256> g_keys{};  // bit 0x80 down, bit 0x01 toggled

// The first four fields repeat the posted message exactly and are what TranslateKey searches by.
// The text is UTF-32, so one element is one whole character even outside the 16-bit range.
struct KeyText {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::u32string text;
};
// Guards g_texts: PostKey appends, TranslateKey and ForgetInput remove.
std::mutex g_textLock;
std::deque<KeyText> g_texts;  // key presses waiting for TranslateMessage
constexpr size_t kMaxPendingTexts = 4096;

// Guards g_drops, the set of live drop handles. The query functions look a handle up here before
// following it, so a finished one is refused instead of being read.
std::mutex g_dropLock;
std::set<HDROP> g_drops;

// Alt pressed with no other key or button since (GUI thread only), and the
// release of such an Alt posted and not yet read by the default procedure:
// it selects the menu bar (TakeLoneAltRelease). Whether the key in between
// reached the program or an accelerator took it, it was no lone Alt.
bool g_altAlone = false;
bool g_loneAltReleased = false;

// The cursor shows while this is zero or more. One ShowCursor(FALSE) gives -1 and hides it, and
// the matching ShowCursor(TRUE) gives 0 and shows it again.
std::atomic<int> g_cursorCount{0};

// The address of a table entry serves as the HCURSOR of that system cursor, so the entries need
// fixed addresses for the whole run.
struct SystemCursor {
    WORD id;
    Qt::CursorShape shape;
};
constexpr SystemCursor kCursors[] = {
    {32512, Qt::ArrowCursor},   {32513, Qt::IBeamCursor},     {32514, Qt::WaitCursor},
    {32515, Qt::CrossCursor},   {32516, Qt::UpArrowCursor},   {32642, Qt::SizeFDiagCursor},
    {32643, Qt::SizeBDiagCursor}, {32644, Qt::SizeHorCursor}, {32645, Qt::SizeVerCursor},
    {32646, Qt::SizeAllCursor}, {32648, Qt::ForbiddenCursor}, {32649, Qt::PointingHandCursor},
    {32650, Qt::BusyCursor},    {32651, Qt::WhatsThisCursor},
};

// Compares addresses only and never reads through the handle, so a handle of another kind simply
// yields null.
const SystemCursor* SystemCursorOf(HCURSOR c) {
    auto* p = reinterpret_cast<const SystemCursor*>(c);
    for (const SystemCursor& s : kCursors)
        if (&s == p) return &s;
    return nullptr;
}

// System cursors map to a Qt shape, others are built from their image and hotspot. On false, when
// there is no image, *out is untouched.
bool ToQCursor(HCURSOR c, QCursor* out) {
    if (const SystemCursor* s = SystemCursorOf(c)) {
        *out = QCursor(s->shape);
        return true;
    }
    const QImage image = PLT_GetIconImage(c);
    if (image.isNull()) return false;
    ICONINFO info{};
    int hx = 0, hy = 0;
    if (GetIconInfo(c, &info)) {
        hx = static_cast<int>(info.xHotspot);
        hy = static_cast<int>(info.yHotspot);
        // GetIconInfo gives the caller its own mask and colour bitmaps; without these deletes each
        // conversion would leak them.
        if (info.hbmMask) DeleteObject(info.hbmMask);
        if (info.hbmColor) DeleteObject(info.hbmColor);
    }
    *out = QCursor(QPixmap::fromImage(image), hx, hy);
    return true;
}

// The toggle bit flips only when a key goes from up to down, so auto-repeat does not flip it. Two
// strokes of Caps Lock run 0x00, 0x81 (down), 0x01 (up), 0x80 (down), 0x00 (up).
void SetKey(int vk, bool down) {
    auto& k = g_keys[vk & 0xFF];
    uint8_t v = k.load();
    if (down && !(v & 0x80)) v ^= 0x01;
    v = down ? (v | 0x80) : (v & ~0x80);
    k.store(v);
}

WPARAM MkFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m) {
    WPARAM f = 0;
    if (b & Qt::LeftButton) f |= MK_LBUTTON;
    if (b & Qt::RightButton) f |= MK_RBUTTON;
    if (b & Qt::MiddleButton) f |= MK_MBUTTON;
    if (b & Qt::XButton1) f |= MK_XBUTTON1;
    if (b & Qt::XButton2) f |= MK_XBUTTON2;
    if (m & Qt::ShiftModifier) f |= MK_SHIFT;
    if (m & Qt::ControlModifier) f |= MK_CONTROL;
    return f;
}

// The WORD casts keep the low 16 bits of a negative coordinate, which occurs when a captured mouse
// is left of or above the window: -5 becomes 0xFFFB, and GET_X_LPARAM reads it back as -5.
LPARAM PointParam(const QPoint& p) { return MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())); }

// The window that gets a mouse event: the capture window when there is one.
HWND MouseTarget(WindowWidget* w, const QPointF& local, QPoint* client) {
    HWND capture = Gui().capture.load();
    // With the capture in this very window the local position is already right, so the trip
    // through global coordinates is skipped.
    if (capture && capture != w->native->hwnd) {
        if (WindowWidget* cw = WidgetOf(capture)) {
            *client = cw->mapFromGlobal(w->mapToGlobal(local.toPoint())) - cw->ClientOffset();
            return capture;
        }
        // The capture window has no WindowWidget, so ScreenToClient does the conversion from the
        // global position.
        POINT pt{0, 0};
        const QPoint global = w->mapToGlobal(local.toPoint());
        pt = {global.x(), global.y()};
        ScreenToClient(capture, &pt);
        *client = QPoint(pt.x, pt.y);
        return capture;
    }
    *client = local.toPoint() - w->ClientOffset();
    return w->native->hwnd;
}

// Relies on down, up and double click having consecutive numbers for each button: WM_LBUTTONDOWN
// is 0x0201, so kind 2 gives 0x0203, WM_LBUTTONDBLCLK. Other buttons give 0, and the mouse
// handlers then post nothing.
UINT ButtonMessage(Qt::MouseButton b, int kind) {  // 0 down, 1 up, 2 double click
    switch (b) {
        case Qt::LeftButton: return WM_LBUTTONDOWN + kind;
        case Qt::RightButton: return WM_RBUTTONDOWN + kind;
        case Qt::MiddleButton: return WM_MBUTTONDOWN + kind;
        default: return 0;
    }
}

// Sent, not posted, so the cursor is settled before the mouse message is queued. The program's
// handlers run inside this call and may destroy windows.
void SendSetCursor(HWND hwnd, UINT mouseMessage) {
    if (Gui().capture.load()) return;  // Windows asks nobody while the mouse is captured
    SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, mouseMessage));
}

// Letters and digits by their unshifted key, named keys by table; the
// US punctuation keys by their OEM codes.
int VirtualKey(const QKeyEvent* e) {
    const int k = e->key();
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
    // Key_7 with the keypad modifier gives VK_NUMPAD7, without it '7'.
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return keypad ? VK_NUMPAD0 + (k - Qt::Key_0) : '0' + (k - Qt::Key_0);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
    switch (k) {
        case Qt::Key_Escape: return VK_ESCAPE;
        // Qt reports Shift+Tab as Key_Backtab, while Windows has one key code and leaves Shift to
        // the key state.
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return VK_TAB;
        case Qt::Key_Backspace: return VK_BACK;
        case Qt::Key_Return:
        case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_Insert: return keypad ? VK_NUMPAD0 : VK_INSERT;
        case Qt::Key_Delete: return VK_DELETE;
        case Qt::Key_Pause: return VK_PAUSE;
        case Qt::Key_Print: return VK_SNAPSHOT;
        case Qt::Key_Clear: return VK_CLEAR;
        case Qt::Key_Home: return VK_HOME;
        case Qt::Key_End: return VK_END;
        case Qt::Key_Left: return VK_LEFT;
        case Qt::Key_Up: return VK_UP;
        case Qt::Key_Right: return VK_RIGHT;
        case Qt::Key_Down: return VK_DOWN;
        case Qt::Key_PageUp: return VK_PRIOR;
        case Qt::Key_PageDown: return VK_NEXT;
        case Qt::Key_Shift: return VK_SHIFT;
        case Qt::Key_Control: return VK_CONTROL;
        case Qt::Key_Alt:
        case Qt::Key_AltGr: return VK_MENU;
        case Qt::Key_Meta: return VK_LWIN;
        case Qt::Key_Menu: return VK_APPS;
        case Qt::Key_CapsLock: return VK_CAPITAL;
        case Qt::Key_NumLock: return VK_NUMLOCK;
        case Qt::Key_ScrollLock: return VK_SCROLL;
        case Qt::Key_Help: return VK_HELP;
        case Qt::Key_Space: return VK_SPACE;
        // Qt names the shifted symbol, not the key. On a US keyboard the asterisk sits on the 8
        // key, so it becomes '8' unless it came from the keypad; the other shifted digits are
        // undone further down.
        case Qt::Key_Asterisk: return keypad ? VK_MULTIPLY : '8';
        case Qt::Key_Plus: return keypad ? VK_ADD : VK_OEM_PLUS;
        case Qt::Key_Minus: return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
        case Qt::Key_Slash: return keypad ? VK_DIVIDE : VK_OEM_2;
        case Qt::Key_Period: return keypad ? VK_DECIMAL : VK_OEM_PERIOD;
        case Qt::Key_Comma: return keypad ? VK_DECIMAL : VK_OEM_COMMA;
        case Qt::Key_Equal: return VK_OEM_PLUS;
        case Qt::Key_Semicolon:
        case Qt::Key_Colon: return VK_OEM_1;
        case Qt::Key_Less: return VK_OEM_COMMA;
        case Qt::Key_Greater: return VK_OEM_PERIOD;
        case Qt::Key_Underscore: return VK_OEM_MINUS;
        case Qt::Key_Question: return VK_OEM_2;
        case Qt::Key_QuoteLeft:
        case Qt::Key_AsciiTilde: return VK_OEM_3;
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft: return VK_OEM_4;
        case Qt::Key_Backslash:
        case Qt::Key_Bar: return VK_OEM_5;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight: return VK_OEM_6;
        case Qt::Key_Apostrophe:
        case Qt::Key_QuoteDbl: return VK_OEM_7;
        case Qt::Key_Exclam: return '1';
        case Qt::Key_At: return '2';
        case Qt::Key_NumberSign: return '3';
        case Qt::Key_Dollar: return '4';
        case Qt::Key_Percent: return '5';
        case Qt::Key_AsciiCircum: return '6';
        case Qt::Key_Ampersand: return '7';
        case Qt::Key_ParenLeft: return '9';
        case Qt::Key_ParenRight: return '0';
        // No virtual key is known, as for an accented letter. PostKey still posts the message with
        // wParam 0 and queues the text, so the character can arrive through TranslateKey.
        default: return 0;
    }
}

bool Extended(int vk, const QKeyEvent* e) {
    switch (vk) {
        case VK_INSERT:
        case VK_DELETE:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_DIVIDE:
        case VK_APPS:
        case VK_LWIN: return true;
        // Both Return and Enter become VK_RETURN, so the Qt key has to tell them apart: Key_Enter
        // is the one on the keypad.
        case VK_RETURN: return e->key() == Qt::Key_Enter;
        default: return false;
    }
}

// Packs the key message's lParam: repeat count 1, scan code in bits 16-23, extended key in 24, Alt
// in 29, previously down in 30, release in 31. A native scan code of 38 gives 0x1E, so a first
// press is 0x001E0001 and its release 0xC01E0001.
LPARAM KeyParam(int vk, const QKeyEvent* e, bool up, bool alt) {
    // X11 and Wayland key codes are the hardware scan code plus 8. Codes below 8 would wrap around
    // in the subtraction, so they give 0.
    DWORD scan = e->nativeScanCode() >= 8 ? (e->nativeScanCode() - 8) & 0xFF : 0;
    DWORD p = 1 | (scan << 16);
    if (Extended(vk, e)) p |= 1u << 24;
    if (alt) p |= 1u << 29;
    if (up || e->isAutoRepeat()) p |= 1u << 30;
    if (up) p |= 1u << 31;
    return static_cast<LPARAM>(p);
}

// Keys go to the focus window; with none, to the active window as system
// keys.
HWND KeyTarget(WindowWidget* w, bool* system) {
    // *system is only ever raised here. While a valid focus window exists, the caller's own value
    // stands.
    HWND focus = Gui().focus.load();
    if (focus && IsWindow(focus)) return focus;
    HWND active = Gui().active.load();
    *system = true;
    if (active && IsWindow(active)) return active;
    return w->native->hwnd;
}

// Runs in a fixed order: key state first, then the menu bar's claim, the lone Alt bookkeeping, the
// queued text and finally the post. Handlers that read the key state therefore see this key
// already applied.
void PostKey(WindowWidget* w, QKeyEvent* e, bool up) {
    const int vk = VirtualKey(e);
    NoteModifiers(e->modifiers(), QGuiApplication::mouseButtons());
    // Coming after NoteModifiers, this lets the event's own press or release have the last word
    // when the key is itself a modifier.
    if (vk) SetKey(vk, !up);
    // A selected menu bar takes the keys, as the menu loop of Windows does:
    // the program sees none of them.
    if (plt_dlg::MenuBarTakesKey(w->native ? w->native->hwnd : nullptr, e, up)) {
        g_altAlone = g_loneAltReleased = false;
        return;
    }
    if (vk == VK_MENU) {
        // Auto-repeat does not set the flag again: with Alt held, F pressed and Alt repeating, the
        // release still counts as no lone Alt.
        if (!up && !e->isAutoRepeat()) g_altAlone = true;
        if (up) {
            g_loneAltReleased = g_altAlone;
            g_altAlone = false;
        }
    } else if (!up) {
        // Only presses cancel. Releasing a key that was already down before Alt leaves the Alt
        // lone, while a new press also withdraws a lone release nobody has read yet.
        g_altAlone = g_loneAltReleased = false;
    }
    const bool alt = e->modifiers() & Qt::AltModifier;
    // Ctrl+Alt combinations stay ordinary keys, so their text is translated to WM_CHAR and not
    // WM_SYSCHAR. F10 and Alt itself are system keys whatever the modifiers.
    bool system = (alt && !(e->modifiers() & Qt::ControlModifier)) || vk == VK_F10 || vk == VK_MENU;
    HWND target = KeyTarget(w, &system);
    const UINT msg = up ? (system ? WM_SYSKEYUP : WM_KEYUP) : (system ? WM_SYSKEYDOWN : WM_KEYDOWN);
    const LPARAM lp = KeyParam(vk, e, up, alt);
    if (!up && !e->text().isEmpty()) {
        std::u32string text;
        for (char32_t c : e->text().toStdU32String()) {
            if (c == 0x7F && vk == VK_DELETE) continue;  // Delete makes no character on Windows
            text.push_back(c);
        }
        if (!text.empty()) {
            std::lock_guard<std::mutex> lock(g_textLock);
            // These must be the very values posted below; if one differed, TranslateKey would find
            // no match and the character would be lost.
            g_texts.push_back(KeyText{target, msg, static_cast<WPARAM>(vk), lp, std::move(text)});
            // Bounded only against a window that never translates its keys:
            // a burst typed before the queue is served (a barcode reader, a
            // paste by an input tool) must arrive whole.
            if (g_texts.size() > kMaxPendingTexts) g_texts.pop_front();
        }
    }
    // Posted after the text is queued, so a loop that retrieves the message at once already finds
    // its text.
    PostMessageW(target, msg, static_cast<WPARAM>(vk), lp);
}

// All or nothing: one URL that is not a local file makes the whole list empty, so two files
// dragged with a web link are refused. Callers treat an empty list as nothing to accept.
std::vector<std::wstring> LocalFiles(const QMimeData* mime) {
    std::vector<std::wstring> files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) return {};
        files.push_back(url.toLocalFile().toStdWString());
    }
    return files;
}

// Reads the style afresh on each call, so a change by DragAcceptFiles counts from the next drag
// event.
bool AcceptsFiles(WindowWidget* w) {
    if (!w->native) return false;
    return GetWindowLongW(w->native->hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES;
}

}  // namespace

void NoteKeyState(int vk, bool down) { SetKey(vk, down); }

// Returns true when the click is to be swallowed. Nothing is asked while the mouse is captured, or
// when the top-level window is already active or disabled; the click then goes through.
bool ActivateOnClick(HWND target, Qt::MouseButton button) {
    g_altAlone = false;  // a click makes Alt no lone Alt, also on a control's own widget
    HWND top = target ? GetAncestor(target, GA_ROOT) : nullptr;
    if (!top || Gui().capture.load() || Gui().active.load() == top || !IsWindowEnabled(top)) return false;
    const LRESULT how = SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                     MAKELPARAM(HTCLIENT, ButtonMessage(button, 0)));
    // Checked again because the WM_MOUSEACTIVATE handler may have destroyed the window or
    // activated it itself.
    if ((how == MA_ACTIVATE || how == MA_ACTIVATEANDEAT) && IsWindow(top) && Gui().active.load() != top)
        ActivateWindow(top, WA_CLICKACTIVE);
    return how == MA_ACTIVATEANDEAT || how == MA_NOACTIVATEANDEAT;
}

// Reading consumes the flag, so one lone Alt selects the menu bar at most once.
bool TakeLoneAltRelease() {
    const bool lone = g_loneAltReleased;
    g_loneAltReleased = false;
    return lone;
}

// Takes the down bits from the event's own flags. A Shift released while another program had the
// keyboard thus stops counting as down at the next event here.
void NoteModifiers(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    auto set = [](int vk, bool down) {
        auto& k = g_keys[vk];
        k.store(down ? (k.load() | 0x80) : (k.load() & ~0x80));
    };
    set(VK_SHIFT, mods & Qt::ShiftModifier);
    set(VK_CONTROL, mods & Qt::ControlModifier);
    set(VK_MENU, mods & Qt::AltModifier);
    set(VK_LBUTTON, buttons & Qt::LeftButton);
    set(VK_RBUTTON, buttons & Qt::RightButton);
    set(VK_MBUTTON, buttons & Qt::MiddleButton);
}

// Fills out with up to max character messages for a retrieved key-down and returns how many. Other
// messages, and keys without queued text such as the arrows, give 0.
int TranslateKey(const MSG* msg, MSG* out, int max) {
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
    std::u32string text;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        // Repeats of a held key can be identical in all four fields; searching from the front
        // pairs each with the oldest entry.
        auto it = std::find_if(g_texts.begin(), g_texts.end(), [&](const KeyText& t) {
            return t.hwnd == msg->hwnd && t.message == msg->message && t.wParam == msg->wParam &&
                   t.lParam == msg->lParam;
        });
        if (it == g_texts.end()) return 0;
        text = std::move(it->text);
        // Earlier entries go too: they belong to presses that were retrieved but never translated,
        // such as those an accelerator took. With A, B and C queued, translating B removes A and B
        // and keeps C.
        g_texts.erase(g_texts.begin(), it + 1);
    }
    int n = 0;
    for (char32_t c : text) {
        if (n == max) break;
        // Each character inherits the key message's lParam, time and point. A system key-down
        // yields WM_SYSCHAR.
        out[n++] = MSG{msg->hwnd, msg->message == WM_SYSKEYDOWN ? static_cast<UINT>(WM_SYSCHAR) : WM_CHAR,
                       static_cast<WPARAM>(c), msg->lParam, msg->time, msg->pt};
    }
    return n;
}

// The capture window's widget takes precedence over the one last under the pointer, since it gets
// the mouse messages.
void ApplyCursor() {
    QWidget* w = Gui().cursorWidget.data();
    if (HWND capture = Gui().capture.load())
        if (WindowWidget* cw = WidgetOf(capture)) w = cw;
    if (!w) return;
    QCursor c;
    HCURSOR h = Gui().cursor.load();
    // No cursor, or a negative show count, means a blank one. A handle without an image leaves the
    // widget's present cursor as it is.
    if (!h || g_cursorCount.load() < 0)
        w->setCursor(Qt::BlankCursor);
    else if (ToQCursor(h, &c))
        w->setCursor(c);
}

// Drops the window's untranslated texts. The order of the others is kept, which TranslateKey
// relies on when it discards everything before a match.
void ForgetInput(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_textLock);
    g_texts.erase(std::remove_if(g_texts.begin(), g_texts.end(), [&](const KeyText& t) { return t.hwnd == hwnd; }),
                  g_texts.end());
}

// TRUE means the message was dealt with and *result is its return value; FALSE, also for a window
// whose geometry cannot be read, leaves it to the caller.
BOOL DefaultInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    Geometry g;
    if (!ReadGeometry(hwnd, &g)) return FALSE;
    switch (msg) {
        case WM_SETCURSOR: {
            // The parent may decide first; then the class cursor.
            if (g.parent && SendMessageW(g.parent, WM_SETCURSOR, wParam, lParam)) {
                *result = TRUE;
                return TRUE;
            }
            // Without a class cursor the present one stays and *result is 0, so a child asking its
            // parent goes on to its own class cursor.
            if (LOWORD(lParam) == HTCLIENT) {
                if (auto c = reinterpret_cast<HCURSOR>(GetClassLongPtrW(hwnd, GCLP_HCURSOR))) {
                    SetCursor(c);
                    *result = TRUE;
                }
            }
            return TRUE;
        }
        case WM_RBUTTONUP: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // The button message carries client coordinates, but WM_CONTEXTMENU carries screen
            // ones.
            ClientToScreen(hwnd, &pt);
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd),
                         MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
            return TRUE;
        }
        case WM_MOUSEWHEEL:
            // A parent that does not handle the wheel comes here in turn, so the message climbs
            // until some window takes it or the top is reached. Its point is in screen coordinates
            // and needs no conversion on the way.
            if (g.parent) *result = SendMessageW(g.parent, msg, wParam, lParam);
            return TRUE;
        default: return FALSE;
    }
}

// ---- Widget events ---------------------------------------------------------------------------
bool WindowWidget::event(QEvent* e) {
    // Tab belongs to the program (dialog navigation), not to Qt's focus chain.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    if (e->type() == QEvent::ShortcutOverride) {
        // An accepted override makes Qt deliver the key as a normal key press instead of firing
        // one of its own shortcuts.
        e->accept();  // keys first reach the program's accelerators
        return true;
    }
    return QWidget::event(e);
}

void WindowWidget::mousePressEvent(QMouseEvent* e) {
    g_altAlone = false;
    if (!native) return;
    HandlerScope scope(this);
    NoteModifiers(e->modifiers(), e->buttons());
    Gui().cursorWidget = this;
    QPoint client;
    HWND target = MouseTarget(this, e->position(), &client);
    const UINT msg = ButtonMessage(e->button(), 0);
    // Buttons without a message stop here, before they could activate the window.
    if (!msg) return;
    // Activation comes before the cursor and the press, so the program is active when it reads the
    // click. A swallowed click posts nothing.
    if (ActivateOnClick(target, e->button())) return;
    SendSetCursor(target, msg);
    PostMessageW(target, msg, MkFlags(e->buttons(), e->modifiers()), PointParam(client));
}

void WindowWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (!native) return;
    HandlerScope scope(this);
    NoteModifiers(e->modifiers(), e->buttons());
    QPoint client;
    HWND target = MouseTarget(this, e->position(), &client);
    const UINT msg = ButtonMessage(e->button(), 1);
    if (msg) PostMessageW(target, msg, MkFlags(e->buttons(), e->modifiers()), PointParam(client));
}

void WindowWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (!native) return;
    HandlerScope scope(this);
    NoteModifiers(e->modifiers(), e->buttons());
    QPoint client;
    HWND target = MouseTarget(this, e->position(), &client);
    // Qt delivers the second press of a double click here and not to mousePressEvent. A class
    // without CS_DBLCLKS must get it as a plain button-down, or fast clicking would lose every
    // second press.
    const bool dbl = GetClassLongPtrW(target, GCL_STYLE) & CS_DBLCLKS;
    const UINT msg = ButtonMessage(e->button(), dbl ? 2 : 0);
    if (msg) PostMessageW(target, msg, MkFlags(e->buttons(), e->modifiers()), PointParam(client));
}

void WindowWidget::mouseMoveEvent(QMouseEvent* e) {
    if (!native) return;
    HandlerScope scope(this);
    NoteModifiers(e->modifiers(), e->buttons());
    // TrackMouseEvent reads this to decide whether a leave can still come or is already due.
    native->mouseInside = true;
    Gui().cursorWidget = this;
    QPoint client;
    HWND target = MouseTarget(this, e->position(), &client);
    SendSetCursor(target, WM_MOUSEMOVE);
    // native is tested again because the WM_SETCURSOR handlers just run may have destroyed this
    // window.
    if (native) PostMessageW(target, WM_MOUSEMOVE, MkFlags(e->buttons(), e->modifiers()), PointParam(client));
}

void WindowWidget::wheelEvent(QWheelEvent* e) {
    if (!native) return;
    NoteModifiers(e->modifiers(), e->buttons());
    // Qt's 120 per notch equals WHEEL_DELTA, so the value passes unscaled; one notch towards the
    // user is -120, or 0xFF88 in the high word. Purely horizontal scrolling gives 0 and posts
    // nothing.
    const int delta = e->angleDelta().y();
    if (delta == 0) return;
    HWND target = Gui().focus.load();
    // The wheel follows the focus, not the pointer; this window is only the fallback.
    if (!target || !IsWindow(target)) target = native->hwnd;
    // WM_MOUSEWHEEL carries screen coordinates, unlike the button and move messages.
    const QPoint g = e->globalPosition().toPoint();
    PostMessageW(target, WM_MOUSEWHEEL, MAKEWPARAM(MkFlags(e->buttons(), e->modifiers()), static_cast<WORD>(delta)),
                 PointParam(g));
    e->accept();
}

void WindowWidget::keyPressEvent(QKeyEvent* e) {
    if (native) PostKey(this, e, false);
}

void WindowWidget::keyReleaseEvent(QKeyEvent* e) {
    // Auto-repeat repeats only the key-down on Windows.
    if (native && !e->isAutoRepeat()) PostKey(this, e, true);
}

void WindowWidget::leaveEvent(QEvent*) {
    if (!native) return;
    native->mouseInside = false;
    if (native->trackLeave) {
        // One request yields one WM_MOUSELEAVE; the program has to call TrackMouseEvent again for
        // the next.
        native->trackLeave = false;
        PostMessageW(native->hwnd, WM_MOUSELEAVE, 0, 0);
    }
}

void WindowWidget::contextMenuEvent(QContextMenuEvent* e) {
    e->accept();
    // The mouse's context menu comes from the default WM_RBUTTONUP handling.
    if (!native || e->reason() != QContextMenuEvent::Keyboard) return;
    HWND target = Gui().focus.load();
    if (!target) target = native->hwnd;
    // An lParam of -1 tells the program that the menu was asked for by keyboard and has no pointer
    // position.
    PostMessageW(target, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(target), -1);
}

void WindowWidget::dragEnterEvent(QDragEnterEvent* e) {
    if (AcceptsFiles(this) && !LocalFiles(e->mimeData()).empty())
        e->acceptProposedAction();
    else
        e->ignore();
}

// Decided anew on each move, so a window that stops accepting files in mid-drag refuses from then
// on.
void WindowWidget::dragMoveEvent(QDragMoveEvent* e) {
    if (AcceptsFiles(this) && !LocalFiles(e->mimeData()).empty())
        e->acceptProposedAction();
    else
        e->ignore();
}

void WindowWidget::dropEvent(QDropEvent* e) {
    auto files = LocalFiles(e->mimeData());
    // AcceptsFiles also ensures that native is set, which the post below needs.
    if (!AcceptsFiles(this) || files.empty()) {
        e->ignore();
        return;
    }
    auto* drop = new HDROP__;
    drop->files = std::move(files);
    const QPoint client = e->position().toPoint() - ClientOffset();
    drop->pt = POINT{client.x(), client.y()};
    {
        // Registered before the post, because the query functions refuse a handle that is not in
        // the set.
        std::lock_guard<std::mutex> lock(g_dropLock);
        g_drops.insert(drop);
    }
    e->acceptProposedAction();
    // Once posted, the drop belongs to the receiver, who ends it with DragFinish. If posting fails
    // nobody will ever hold the handle, so it is freed here.
    if (!PostMessageW(native->hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) DragFinish(drop);
}

}  // namespace plt_gui

using namespace plt_gui;

// ---- Key state ---------------------------------------------------------------------------------------
SHORT GetKeyState(int vk) {
    if (vk < 0 || vk > 255) return 0;
    auto key = [](int k) { return g_keys[k].load(); };
    uint8_t v = key(vk);
    // The left and right keys count for the generic one, and the reverse.
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) v = key(VK_SHIFT);
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) v = key(VK_CONTROL);
    if (vk == VK_LMENU || vk == VK_RMENU) v = key(VK_MENU);
    // A key that is down gives a negative value: 0xFF80, or 0xFF81 when also toggled. A key that
    // is up gives 0 or 1.
    return static_cast<SHORT>(((v & 0x80) ? 0xFF80 : 0) | (v & 0x01));
}

SHORT GetAsyncKeyState(int vk) {
    if (vk < 0 || vk > 255) return 0;
    bool down = GetKeyState(vk) < 0;
    // Only the GUI thread may ask Qt for the present state; other threads get what the events so
    // far have recorded.
    if (OnGuiThread()) {
        const Qt::MouseButtons b = QGuiApplication::mouseButtons();
        const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
        switch (vk) {
            case VK_LBUTTON: down = b & Qt::LeftButton; break;
            case VK_RBUTTON: down = b & Qt::RightButton; break;
            case VK_MBUTTON: down = b & Qt::MiddleButton; break;
            // Qt's answer replaces the table for mouse buttons, but for modifiers either source
            // saying down is enough.
            case VK_SHIFT: down = down || (m & Qt::ShiftModifier); break;
            case VK_CONTROL: down = down || (m & Qt::ControlModifier); break;
            case VK_MENU: down = down || (m & Qt::AltModifier); break;
            default: break;
        }
    }
    return down ? static_cast<SHORT>(0x8000) : 0;
}

// ---- Capture -----------------------------------------------------------------------------------------
HWND SetCapture(HWND hwnd) {
    GuiState& s = Gui();
    // An invalid handle leaves the present capture untouched.
    if (!IsWindow(hwnd)) return nullptr;
    // The new capture is in place before anyone is told, so a WM_CAPTURECHANGED handler calling
    // GetCapture already sees it. Setting the same window again sends nothing.
    HWND old = s.capture.exchange(hwnd);
    if (old == hwnd) return old;
    if (WindowWidget* ow = WidgetOf(old)) ow->releaseMouse();
    if (WindowWidget* w = WidgetOf(hwnd))
        if (w->isVisible()) w->grabMouse();
    if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    GuiState& s = Gui();
    // Cleared first, so a WM_CAPTURECHANGED handler that calls ReleaseCapture again finds nothing
    // to release and the message is not sent twice.
    HWND old = s.capture.exchange(nullptr);
    if (!old) return TRUE;
    if (WindowWidget* w = WidgetOf(old)) w->releaseMouse();
    if (IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() { return Gui().capture.load(); }

// ---- Pointer -------------------------------------------------------------------------------------------
BOOL GetCursorPos(LPPOINT pt) {
    if (!pt) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Before the GUI has started there is no pointer to ask for, so the origin is reported as a
    // success.
    if (!Started()) {
        *pt = POINT{0, 0};
        return TRUE;
    }
    const QPoint p = QCursor::pos();
    *pt = POINT{p.x(), p.y()};
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    if (!Started()) return FALSE;
    QCursor::setPos(x, y);
    return TRUE;
}

DWORD GetMessagePos() {
    POINT pt;
    GetCursorPos(&pt);
    return static_cast<DWORD>(MAKELONG(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
    if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Native* n = NativeOf(track->hwndTrack);
    if (!IsWindow(track->hwndTrack)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A valid window without a native side, or a request without TME_LEAVE, succeeds without any
    // effect.
    if (!n || !(track->dwFlags & TME_LEAVE)) return TRUE;
    if (track->dwFlags & TME_CANCEL) {
        n->trackLeave = false;
        return TRUE;
    }
    if (!n->mouseInside) {
        // The pointer is elsewhere already: the leave is due at once.
        PostMessageW(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
        return TRUE;
    }
    n->trackLeave = true;
    return TRUE;
}

BOOL SetDoubleClickTime(UINT ms) {
    if (!Started()) return FALSE;
    // Zero restores the default of 500 ms.
    QApplication::setDoubleClickInterval(ms ? static_cast<int>(ms) : 500);
    return TRUE;
}

UINT GetDoubleClickTime() {
    return Started() ? static_cast<UINT>(QApplication::doubleClickInterval()) : 500;
}

// ---- Cursors ----------------------------------------------------------------------------------------------
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    // Only a null instance with a numeric name is looked up in the table. An id not found there
    // falls through to the program's own resources.
    if (!instance && IS_INTRESOURCE(name)) {
        const WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
        for (const SystemCursor& c : kCursors)
            if (c.id == id) return reinterpret_cast<HCURSOR>(const_cast<SystemCursor*>(&c));
    }
    // Cursors of the modules' own resources (a NULL instance: the program).
    if (name) return static_cast<HCURSOR>(PLT_LoadResourceImage(instance, name, IMAGE_CURSOR, 0, 0, 0));
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = Gui().cursor.exchange(cursor);
    // Widgets may be touched only on the GUI thread. From another thread the new cursor is just
    // stored and shows at the next ApplyCursor.
    if (OnGuiThread()) ApplyCursor();
    return old;
}

HCURSOR GetCursor() { return Gui().cursor.load(); }

int ShowCursor(BOOL show) {
    const int count = show ? ++g_cursorCount : --g_cursorCount;
    if (OnGuiThread()) ApplyCursor();
    return count;
}

// ---- Dropped files ------------------------------------------------------------------------------------------
void DragAcceptFiles(HWND hwnd, BOOL accept) {
    auto w = plt_wm::LookupWindow(hwnd);
    if (!w) return;
    {
        std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
        w->exStyle = accept ? (w->exStyle | WS_EX_ACCEPTFILES) : (w->exStyle & ~WS_EX_ACCEPTFILES);
    }
    // The style bit decides in the drag handlers, but Qt delivers drag events only to widgets that
    // accept drops, so both must change together.
    if (WindowWidget* ww = WidgetOf(hwnd)) ww->setAcceptDrops(accept != FALSE);
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT count) {
    std::lock_guard<std::mutex> lock(g_dropLock);
    if (!g_drops.count(drop)) return 0;
    // An index of 0xFFFFFFFF asks for the number of files.
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->files.size());
    if (index >= drop->files.size()) return 0;
    const std::wstring& name = drop->files[index];
    // Without a buffer the length is returned without the terminator, so the caller must allocate
    // one more.
    if (!file) return static_cast<UINT>(name.size());
    if (count == 0) return 0;
    // Room is kept for the terminator: a 10-character name with a count of 5 copies 4 characters,
    // ends them with a null and returns 4.
    const size_t n = std::min<size_t>(name.size(), count - 1);
    name.copy(file, n);
    file[n] = L'\0';
    return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, LPPOINT pt) {
    std::lock_guard<std::mutex> lock(g_dropLock);
    if (!g_drops.count(drop) || !pt) return FALSE;
    *pt = drop->pt;
    return TRUE;  // always in the client area
}

void DragFinish(HDROP drop) {
    {
        std::lock_guard<std::mutex> lock(g_dropLock);
        // Whoever erases the handle owns the deletion, so a second call or an unknown handle does
        // nothing.
        if (!g_drops.erase(drop)) return;
    }
    // The queries read a drop only under the lock and after finding it in the set, so once erased
    // it can be deleted outside the lock.
    delete drop;
}
