// The part of the standard controls they all share: the class procedure
// around each control's record, hosting its Qt widget in the window's
// widget, the key filter that sends keys through the program's queue first,
// WM_SETFONT, WM_CTLCOLOR*, notifications, and the registration of the
// classes.
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include <atomic>
#include <unordered_map>

#include "platform/gui/gdi_internal.h"
#include "platform/gui/std_controls.h"

namespace plt_ctl {

namespace {

// Keeps one record per control window in a table keyed by HWND and runs that window's messages,
// keys, colours and font through it. Dispatch makes the record at WM_NCCREATE, has it build its Qt
// widget at WM_CREATE and drops it at WM_NCDESTROY; LifeHook places the widget in the host. A key
// pressed in the widget is caught by eventFilter and sent to the host, then returns through
// ReplayKey or ReplayChar, with g_replaying telling the two trips apart. The table is never freed,
// so no record is destroyed during static destruction at exit.
std::unordered_map<HWND, std::shared_ptr<Control>>& Table() {
    static auto* table = new std::unordered_map<HWND, std::shared_ptr<Control>>;
    return *table;
}

// A depth, not a flag: a played-back key can run code that delivers another event before the first
// one returns.
int g_replaying = 0;
PLT_WindowLifeHook g_prevLife = nullptr;

// Ctrl+letter is a control character on Windows; Qt's test input (and
// some keyboard layouts) give the plain letter.
QString CharsOf(const QKeyEvent* k) {
    const Qt::KeyboardModifiers m = k->modifiers();
    if ((m & Qt::ControlModifier) && !(m & Qt::AltModifier)) {
        // Ctrl+C gives Key_C - Key_A + 1 = 3. Ctrl with Alt is left out above because AltGr
        // arrives that way and types ordinary characters.
        if (k->key() >= Qt::Key_A && k->key() <= Qt::Key_Z) return QString(QChar(k->key() - Qt::Key_A + 1));
        if (k->key() == Qt::Key_Backspace) return QString(QChar(0x7F));
        if (k->key() == Qt::Key_BracketLeft) return QString(QChar(0x1B));
        return QString();
    }
    return k->text();
}

// On creation the earlier hook runs before the widget is hosted; on destruction our own state goes
// first and the earlier hook runs last.
void LifeHook(HWND hwnd, BOOL created) {
    if (created) {
        if (g_prevLife) g_prevLife(hwnd, created);
        if (Control* c = ControlOf(hwnd)) {
            plt_gui::WindowWidget* host = plt_gui::WidgetOf(hwnd);
            if (host && c->widget) {
                // setParent comes first: Relayout does nothing without a parent widget, and Qt
                // hides a widget when its parent changes, hence the show() below.
                c->widget->setParent(host);
                // Qt focus given to the host lands on the hosted widget, so its key events pass
                // through the filter.
                host->setFocusProxy(c->widget);
                host->installEventFilter(c);
                c->Relayout();
                c->widget->show();
                c->Attached();
            }
        } else {
            WindowBarsCreated(hwnd);
        }
        return;
    }
    WindowBarsGone(hwnd);
    if (g_prevLife) g_prevLife(hwnd, created);
}

}  // namespace

// ---- Helpers ---------------------------------------------------------------------------------
QString ToQ(const wchar_t* s) { return s ? QString::fromWCharArray(s) : QString(); }
QString ToQ(const std::wstring& s) { return QString::fromStdWString(s); }

// Truncates to fit: "Hello" with max 4 stores "Hel" and the null and returns 3. A null buffer or a
// max of 0 or less writes nothing, not even the null.
int CopyOut(const QString& text, wchar_t* buffer, int max) {
    if (!buffer || max <= 0) return 0;
    const std::wstring w = text.toStdWString();
    const int n = std::min<int>(static_cast<int>(w.size()), max - 1);
    w.copy(buffer, n);
    buffer[n] = L'\0';
    return n;
}

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

Qt::KeyboardModifiers CurrentModifiers() {
    // GetKeyState sets the high bit while a key is down, which makes the SHORT negative.
    Qt::KeyboardModifiers m;
    if (GetKeyState(VK_SHIFT) < 0) m |= Qt::ShiftModifier;
    if (GetKeyState(VK_CONTROL) < 0) m |= Qt::ControlModifier;
    if (GetKeyState(VK_MENU) < 0) m |= Qt::AltModifier;
    return m;
}

// Letters, digits and function keys map by offset because both sides number them in unbroken runs.
// 0 means no counterpart, and ReplayKey then drops the key.
int QtKeyOf(int vk) {
    if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + (vk - 'A');
    if (vk >= '0' && vk <= '9') return Qt::Key_0 + (vk - '0');
    if (vk >= VK_F1 && vk <= VK_F24) return Qt::Key_F1 + (vk - VK_F1);
    switch (vk) {
        case VK_LEFT: return Qt::Key_Left;
        case VK_RIGHT: return Qt::Key_Right;
        case VK_UP: return Qt::Key_Up;
        case VK_DOWN: return Qt::Key_Down;
        case VK_HOME: return Qt::Key_Home;
        case VK_END: return Qt::Key_End;
        case VK_PRIOR: return Qt::Key_PageUp;
        case VK_NEXT: return Qt::Key_PageDown;
        case VK_DELETE: return Qt::Key_Delete;
        case VK_INSERT: return Qt::Key_Insert;
        case VK_SPACE: return Qt::Key_Space;
        case VK_RETURN: return Qt::Key_Return;
        case VK_ESCAPE: return Qt::Key_Escape;
        case VK_BACK: return Qt::Key_Backspace;
        case VK_SHIFT: return Qt::Key_Shift;
        case VK_CONTROL: return Qt::Key_Control;
        case VK_MENU: return Qt::Key_Alt;
        default: return 0;
    }
}

int BaseUnitX(const QFont& f) {
    // As Windows measures it: the average width of the 52 letters.
    const QFontMetrics fm(f);
    const int w = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // w / 26 is twice the average width, so adding 1 before halving rounds it: w = 350 gives 13,
    // then 14 / 2 = 7. The floor of 1 keeps the unit usable as a divisor.
    return std::max(1, (w / 26 + 1) / 2);
}

int CompareText(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive); }

bool StartsWithText(const QString& text, const QString& prefix) {
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

QImage DrawItem(Control* c, UINT type, UINT itemID, UINT action, UINT state, QSize size, ULONG_PTR data,
                const QColor& fill) {
    // A QImage with a zero side is null and can't be painted on, so the image is at least 1 by 1;
    // rcItem below still carries the size asked for.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(fill);
    HDC dc = PLT_CreateDCForImage(&image, QPoint(0, 0), nullptr, nullptr);
    if (!dc) return image;
    HGDIOBJ oldFont = c->font ? SelectObject(dc, c->font) : nullptr;
    DRAWITEMSTRUCT dis{};
    dis.CtlType = type;
    dis.CtlID = static_cast<UINT>(c->Id());
    dis.itemID = itemID;
    dis.itemAction = action;
    dis.itemState = state;
    dis.hwndItem = c->hwnd;
    dis.hDC = dc;
    dis.rcItem = RECT{0, 0, size.width(), size.height()};
    dis.itemData = data;
    {
        // The parent may destroy the control while it draws. After this block only dc, oldFont and
        // the image are used, never c.
        Guard g(c);
        SendMessageW(c->Parent(), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    }
    // The control's font must be out of the DC before the DC is deleted.
    if (oldFont) SelectObject(dc, oldFont);
    DeleteDC(dc);
    return image;
}

// ---- Guard ------------------------------------------------------------------------------------
Guard::Guard(Control* c) : keep_(SharedOf(c)) {
    // A null control gives an empty guard whose Alive() is false; a control without a host widget
    // is kept by its record alone.
    if (c)
        if (plt_gui::WindowWidget* host = plt_gui::WidgetOf(c->hwnd))
            scope_ = std::make_unique<plt_gui::HandlerScope>(host);
}

// Members go in reverse order, so the host's scope ends while the record is still held.
Guard::~Guard() = default;

// Holding the record does not keep the window from being destroyed, so the handle is tested as
// well.
bool Guard::Alive() const { return keep_ && IsWindow(keep_->hwnd); }

// The pointer is borrowed and holds only until WM_NCDESTROY erases the entry. Take SharedOf or a
// Guard before calling out to the program.
Control* ControlOf(HWND hwnd) {
    auto it = Table().find(hwnd);
    return it == Table().end() ? nullptr : it->second.get();
}

std::shared_ptr<Control> SharedOf(const Control* c) {
    if (!c) return nullptr;
    auto it = Table().find(c->hwnd);
    return it == Table().end() ? nullptr : it->second;
}

// ---- The record -------------------------------------------------------------------------------
Control::~Control() {
    // The QPointer is null if Qt has already deleted the widget. The filter comes off first, so
    // that hiding sends no events to a half-destroyed record. deleteLater is used because this may
    // run inside one of the widget's own handlers.
    if (widget) {
        widget->removeEventFilter(this);
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}

DWORD Control::Style() const { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
int Control::Id() const { return static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_ID)); }
HWND Control::Parent() const { return GetParent(hwnd); }

void Control::Notify(int code) {
    HWND parent = Parent();
    if (!parent) return;
    // The parent may destroy this control in its handler. The guard ends on return, so a caller
    // that touches the control afterwards needs its own.
    Guard g(this);
    // The id goes in the low word and the code in the high word: id 5 with code 2 gives
    // 0x00020005.
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(Id()), static_cast<WORD>(code)),
                 reinterpret_cast<LPARAM>(hwnd));
}

QFont Control::Font() const { return PLT_GetQtFont(font); }

QRect Control::InnerRect() const {
    plt_gui::WindowWidget* host = plt_gui::WidgetOf(hwnd);
    QSize size = plt_gui::ClientSize(hwnd);
    // A widget with scroll bars of its own covers the window's bars too.
    plt_gui::Geometry g;
    // The client size leaves out the window's scroll bars, so each one the style asks for is added
    // back: a 100 by 80 client with WS_VSCROLL becomes 100 + kScrollBar wide.
    if (plt_gui::ReadGeometry(hwnd, &g) && g.ownScrollBars) {
        if (g.style & WS_VSCROLL) size.rwidth() += plt_gui::kScrollBar;
        if (g.style & WS_HSCROLL) size.rheight() += plt_gui::kScrollBar;
    }
    return QRect(host ? host->ClientOffset() : QPoint(), size);
}

void Control::Relayout() {
    if (widget && widget->parentWidget()) widget->setGeometry(InnerRect());
}

void Control::ApplyFont(const QFont& f) {
    if (widget) widget->setFont(f);
}

void Control::ApplyColors(const Colors& c) {
    if (!widget) return;
    // Starting from the application's palette each time keeps colours from an earlier answer from
    // lingering when the parent no longer gives any.
    QPalette pal = QApplication::palette(widget);
    if (c.set) {
        // A disabled control keeps the grey of disabled text, as on Windows,
        // whatever colour the parent gives: it must not look clickable.
        pal.setColor(QPalette::Active, widget->foregroundRole(), c.text);
        pal.setColor(QPalette::Inactive, widget->foregroundRole(), c.text);
        if (!c.transparent) pal.setColor(widget->backgroundRole(), c.back);
    }
    widget->setPalette(pal);
    widget->setAutoFillBackground(c.set && !c.transparent);
}

void Control::AskColors(HDC dc) {
    HWND parent = Parent();
    if (!parent || !dc) return;
    // The DC is loaded with the system colours first, because a parent may return a brush without
    // setting a text colour, and the text colour is read back from the DC.
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(ColorMessage() == WM_CTLCOLOREDIT || ColorMessage() == WM_CTLCOLORLISTBOX
                                   ? COLOR_WINDOW
                                   : COLOR_BTNFACE));
    SetBkMode(dc, OPAQUE);
    Colors c;
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, ColorMessage(), reinterpret_cast<WPARAM>(dc),
                                                       reinterpret_cast<LPARAM>(hwnd)));
    // The parent may have destroyed the window while answering.
    if (!IsWindow(hwnd)) return;
    // With no brush, set stays false and ApplyColors goes back to the default palette. The
    // background is taken from the brush, not from SetBkColor; a brush with no colour to report
    // counts as transparent.
    if (brush) {
        c.set = true;
        c.text = ToQColor(GetTextColor(dc));
        COLORREF back = 0;
        if (PLT_GetBrushColor(brush, &back))
            c.back = ToQColor(back);
        else
            c.transparent = true;
    }
    ApplyColors(c);
}

void Control::Deliver(QWidget* target, QEvent* e) {
    if (!target) return;
    // sendEvent returns only after the event is handled, so the count covers the whole delivery
    // and eventFilter lets the key through instead of sending it to the host again.
    ++g_replaying;
    QCoreApplication::sendEvent(target, e);
    --g_replaying;
}

void Control::ReplayKey(UINT msg, WPARAM vk, LPARAM lParam) {
    QWidget* target = KeyWidget();
    // Tab belongs to dialog navigation, never to Qt's focus chain.
    if (!target || vk == VK_TAB) return;
    const int key = QtKeyOf(static_cast<int>(vk));
    if (!key) return;
    const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
    // The event has no text, so a letter key inserts nothing here; typed text comes through
    // ReplayChar. Bit 30 of lParam says the key was already down, which on a press means
    // auto-repeat.
    QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, key, CurrentModifiers(), QString(),
                down && (lParam & (1 << 30)));
    Deliver(target, &e);
}

void Control::ReplayChar(wchar_t ch) {
    QWidget* target = KeyWidget();
    // Control codes such as Enter (0x0D) or Ctrl+C (3) are commands, not text to insert.
    if (!target || ch < 0x20 || ch == 0x7F) return;
    // Only the text matters here, so the key is unknown and no modifiers are set. The cast reads
    // ch as one UTF-32 unit, which relies on a four-byte wchar_t.
    QKeyEvent e(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(reinterpret_cast<const char32_t*>(&ch), 1));
    Deliver(target, &e);
}

void Control::Watch(QWidget* w) {
    if (!w) return;
    // A filter sees only the events of the object it is installed on, so an inner widget that
    // takes keys needs its own Watch call.
    w->installEventFilter(this);
    // Menus, drops and selection pastes of Qt's own would bypass the
    // window procedure.
    w->setContextMenuPolicy(Qt::NoContextMenu);
    w->setAcceptDrops(false);
}

bool Control::eventFilter(QObject* watched, QEvent* e) {
    plt_gui::WindowWidget* host = plt_gui::WidgetOf(hwnd);
    if (watched == host) {
        // The hosted widget is in no Qt layout; it follows the host's size only through this.
        if (e->type() == QEvent::Resize || e->type() == QEvent::Move) Relayout();
        // A played-back key the Qt widget ignored climbs to the host; it
        // must not be posted again.
        if (g_replaying && (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)) return true;
        return false;
    }
    switch (e->type()) {
        case QEvent::ShortcutOverride:
            // Accepting makes Qt send the key on as an ordinary KeyPress instead of firing a
            // shortcut of its own, so the program gets to see it.
            e->accept();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            if (g_replaying) return false;
            if (!host) return true;
            auto* k = static_cast<QKeyEvent*>(e);
            // Same key, but with the text Windows would give. Returning true below stops the Qt
            // widget from acting now; it acts when the message is played back.
            QKeyEvent copy(k->type(), k->key(), k->modifiers(), k->nativeScanCode(), k->nativeVirtualKey(),
                           k->nativeModifiers(), CharsOf(k), k->isAutoRepeat(), static_cast<quint16>(k->count()));
            Guard g(this);
            QCoreApplication::sendEvent(host, &copy);
            return true;
        }
        case QEvent::FocusIn: {
            auto* f = static_cast<QFocusEvent*>(e);
            // Skipped when the platform focus is already here, so SetFocus isn't called again for
            // a window that has it.
            if (f->reason() == Qt::MouseFocusReason && plt_gui::Gui().focus.load() != hwnd) {
                Guard g(this);
                SetFocus(hwnd);
            }
            return false;
        }
        case QEvent::MouseButtonPress: {
            // The X11 selection paste of the middle button has no Windows
            // counterpart.
            if (static_cast<QMouseEvent*>(e)->button() == Qt::MiddleButton) return true;
            {
                Guard g(this);
                // Activation comes before focus and may eat the click. It can also run program
                // code that destroys the control, hence the Alive test.
                if (plt_gui::ActivateOnClick(hwnd, static_cast<QMouseEvent*>(e)->button())) return true;
                if (!g.Alive()) return true;
            }
            // A click gives the control the focus, as on Windows, also when
            // the toolkit's focus already sat on it (a dialog that set the
            // focus elsewhere when it opened): the keys that follow go where
            // the focus is.
            QWidget* w = KeyWidget();
            if (w && (w->focusPolicy() & Qt::ClickFocus) && plt_gui::Gui().focus.load() != hwnd && IsWindowEnabled(hwnd)) {
                Guard g(this);
                SetFocus(hwnd);
            }
            return false;
        }
        case QEvent::MouseButtonRelease:
        // The middle button's release and double click are swallowed too, to match its press.
        case QEvent::MouseButtonDblClick: return static_cast<QMouseEvent*>(e)->button() == Qt::MiddleButton;
        default: return false;
    }
}

LRESULT Control::Common(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SETFONT:
            // Only the handle is stored; the font stays the caller's to delete, as on Windows.
            font = reinterpret_cast<HFONT>(wParam);
            ApplyFont(Font());
            if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font);
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            // Nothing is drawn into this DC: it only carries the colour question to the parent,
            // and the Qt widget paints itself after update(). BeginPaint and EndPaint are still
            // needed to validate the window, or WM_PAINT would keep coming.
            AskColors(dc);
            EndPaint(hwnd, &ps);
            if (widget) widget->update();
            return 0;
        }
        // Nonzero reports the background as erased; the Qt widget fills its own.
        case WM_ERASEBKGND: return 1;
        case WM_KEYDOWN:
        case WM_KEYUP:
            ReplayKey(msg, wParam, lParam);
            return 0;
        case WM_CHAR:
            ReplayChar(static_cast<wchar_t>(wParam));
            return 0;
        case WM_SETTEXT: {
            const LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
            return r;
        }
        // A style change can add or remove scroll bars, which changes InnerRect.
        case WM_STYLECHANGED: Relayout(); return 0;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// ---- The class procedure ------------------------------------------------------------------------
LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Maker make) {
    if (msg == WM_NCCREATE) {
        // Qt widgets live on the GUI thread only.
        if (!plt_gui::OnGuiThread()) return FALSE;
        Table()[hwnd] = std::shared_ptr<Control>(make(hwnd));
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    // This reference keeps the record alive until the message is done, even if a handler destroys
    // the window. Messages that arrive before WM_NCCREATE find no record and get the default
    // handling.
    std::shared_ptr<Control> c = SharedOf(ControlOf(hwnd));
    if (!c) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (msg == WM_CREATE) {
        auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        c->widget = c->Build(*cs);
        // -1 from WM_CREATE makes creation fail and the window is destroyed.
        if (!c->widget) return -1;
        c->Watch(c->widget);
        c->ApplyFont(c->Font());
        c->Created(*cs);
        return 0;
    }
    if (msg == WM_NCDESTROY) {
        // Only the table's reference goes here; c still holds the record, so ~Control runs no
        // earlier than the return from DefWindowProcW.
        Table().erase(hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    return c->Handle(msg, wParam, lParam);
}

}  // namespace plt_ctl

using namespace plt_ctl;

BOOL PLT_RegisterStandardControls() {
    static bool done = false;
    if (done) return TRUE;
    // Tested before done is set, so a call refused on another thread doesn't block a later one on
    // the GUI thread.
    if (!plt_gui::OnGuiThread()) return FALSE;
    done = true;
    struct Entry {
        const wchar_t* name;
        WNDPROC proc;
        UINT style;
        LPCWSTR cursor;
    };
    const Entry entries[] = {
        {L"Static", StaticProc, CS_DBLCLKS | CS_PARENTDC, IDC_ARROW},
        {L"Button", ButtonProc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW, IDC_ARROW},
        {L"Edit", EditProc, CS_DBLCLKS | CS_PARENTDC, IDC_IBEAM},
        {L"ComboBox", ComboBoxProc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW, IDC_ARROW},
        {L"ListBox", ListBoxProc, CS_DBLCLKS | CS_PARENTDC, IDC_ARROW},
        {L"ScrollBar", ScrollBarProc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW, IDC_ARROW},
    };
    for (const Entry& e : entries) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // CS_GLOBALCLASS lets every module in the process create these controls, whatever instance
        // it passes.
        wc.style = e.style | CS_GLOBALCLASS;
        wc.lpfnWndProc = e.proc;
        wc.hCursor = LoadCursorW(nullptr, e.cursor);
        wc.lpszClassName = e.name;
        RegisterClassExW(&wc);
    }
    // Must run only once, which done ensures: a second call would store LifeHook as its own
    // predecessor, and it would then call itself without end.
    g_prevLife = PLT_SetWindowLifeHook(LifeHook);
    return TRUE;
}
