// The dialog manager: dialogs from compiled templates and in-memory specs,
// the dialog class and its default procedure, keyboard navigation, and the
// control helpers (SetDlgItemText, CheckDlgButton ...).
//
// Controls are made by class name and spoken to with messages only, so any
// class that answers WM_GETDLGCODE and the BM_ messages takes part in
// navigation, whether it is a standard control or the program's own.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/commctrl.h"
#include "platform/gui/dlg_internal.h"
#include "platform/gui/qt_windows.h"

namespace plt_dlg {

// Declared ahead because CreateFromSpec, inside the unnamed namespace below, uses it before its
// definition.
bool IsStaticIconItem(const PLT_ResDialogItem& it);

namespace {

constexpr wchar_t kDialogClass[] = L"#32770";

// Shared state of one dialog. The map holds one reference and RunModal another, so a modal loop
// can still read ended and result after the window is destroyed and ForgetDialog has dropped the
// map entry.
struct DlgState {
    bool modal = false;
    // Set by EndDialog or by the window's destruction. The modal loop tests it between messages.
    bool ended = false;
    // Stays 0 unless EndDialog stores a value, so a box destroyed or left by a quit without
    // EndDialog returns 0.
    INT_PTR result = 0;
    HWND owner = nullptr;       // disabled by a modal dialog
    bool ownerDisabled = false;  // by us
    HWND focusSaved = nullptr;
    // Control id of the default push button; 0 means there is none, and Enter then falls back to
    // IDOK.
    int defId = 0;
    HFONT font = nullptr;
    // True when CreateFromSpec made the font from the template. It decides who deletes the font
    // and whether WM_SETFONT may replace it.
    bool ownFont = false;
    // Base units: four horizontal dialog units span baseX pixels and eight vertical ones span
    // baseY. 8 by 16 is the fallback when the dialog has no font to measure.
    int baseX = 8;
    int baseY = 16;
    bool closeAsked = false;  // by a termination request
};

// Guards g_dialogs. It is not recursive and is released before messages are sent, because a window
// procedure may come straight back into StateOf.
std::mutex g_lock;
std::map<HWND, std::shared_ptr<DlgState>> g_dialogs;
// Used without the lock, so it must be touched from the GUI thread alone; RunModal adds an entry
// only there.
std::vector<HWND> g_running;  // dialog boxes whose loops run on the GUI thread, innermost last

// Gives null for a window that is not registered. That includes a dialog still inside
// CreateWindowExW, so callers that can run that early must check the pointer.
std::shared_ptr<DlgState> StateOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_dialogs.find(hwnd);
    return it == g_dialogs.end() ? nullptr : it->second;
}

// Asks a control what input it handles. With a message the control can answer for that very key;
// with null it describes its general kind, which is what the button and label tests need.
UINT DlgCode(HWND ctl, const MSG* m) {
    return static_cast<UINT>(SendMessageW(ctl, WM_GETDLGCODE, m ? m->wParam : 0, reinterpret_cast<LPARAM>(m)));
}

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)); }
DWORD ExStyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE)); }

// The class name is checked as well, so a label counts even when it does not report DLGC_STATIC.
bool IsStatic(HWND h) { return (DlgCode(h, nullptr) & DLGC_STATIC) || IsClass(h, L"Static"); }

// Button types are values in the low style bits and not separate flags, so the masked type is
// compared as a whole.
bool IsGroupBox(HWND h) {
    return IsClass(h, L"Button") && (StyleOf(h) & BS_TYPEMASK) == 7 /* BS_GROUPBOX */;
}

// The dialog's controls in tab order: children in z-order, with the
// controls of WS_EX_CONTROLPARENT children (pages) taking that child's place.
void CollectItems(HWND parent, std::vector<HWND>* out) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // A page's own window is left out of the list and its controls stand in for it. A hidden
        // or disabled page contributes nothing, which keeps Tab from reaching controls on a page
        // that is not showing. A page without children is listed as an ordinary control.
        if ((ExStyleOf(c) & WS_EX_CONTROLPARENT) && GetWindow(c, GW_CHILD)) {
            const DWORD style = StyleOf(c);
            if ((style & WS_VISIBLE) && !(style & WS_DISABLED)) CollectItems(c, out);
            continue;
        }
        out->push_back(c);
    }
}

std::vector<HWND> Items(HWND dialog) {
    std::vector<HWND> items;
    CollectItems(dialog, &items);
    return items;
}

// The item of the list that is ctl or holds it (an edit inside a combo box).
int IndexOf(HWND dialog, const std::vector<HWND>& items, HWND ctl) {
    // Climbs from the control towards the dialog until an ancestor is in the list, so focus in a
    // combo box's inner edit yields the combo's index. Null, the dialog itself or a foreign window
    // ends in -1.
    while (ctl && ctl != dialog) {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == ctl) return static_cast<int>(i);
        ctl = GetParent(ctl);
    }
    return -1;
}

// The control's own state: a dialog that is not shown yet still has an order.
bool Usable(HWND h) {
    // IsWindowVisible would also look at the parents and report false for the controls of a dialog
    // still being built, so the style bits are read directly.
    const DWORD style = StyleOf(h);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Focus as the dialog manager gives it: an edit gets all its text selected.
void FocusControl(HWND ctl) {
    if (!ctl) return;
    if (DlgCode(ctl, nullptr) & DLGC_HASSETSEL) SendMessageW(ctl, EM_SETSEL, 0, -1);
    SetFocus(ctl);
}

// Returns to the remembered control if it still exists, still belongs to the dialog and can take
// input. Otherwise the first tab stop gets the focus, and with no candidate the focus stays where
// it is.
void RestoreFocus(HWND dialog, const std::shared_ptr<DlgState>& s) {
    HWND target = s ? s->focusSaved : nullptr;
    if (!target || !IsWindow(target) || !IsChild(dialog, target) || !Usable(target))
        target = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (target) FocusControl(target);
}

void SaveFocus(HWND dialog) {
    auto s = StateOf(dialog);
    HWND focus = GetFocus();
    // A focus outside the dialog leaves the earlier choice in place, so a late deactivation does
    // not wipe out a useful one.
    if (s && focus && IsChild(dialog, focus)) s->focusSaved = focus;
}

// Standard colours for the WM_CTLCOLOR messages: edits and list boxes get the window colour, other
// controls the button face. The result is a system brush, which the caller must not delete.
HBRUSH DefaultColour(HDC dc, UINT msg) {
    const bool field = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
    if (dc) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(field ? COLOR_WINDOW : COLOR_BTNFACE));
    }
    if (msg == WM_CTLCOLORSCROLLBAR) return GetSysColorBrush(COLOR_SCROLLBAR);
    return GetSysColorBrush(field ? COLOR_WINDOW : COLOR_BTNFACE);
}

// Default handling for what the dialog procedure leaves unanswered. The state may be null here,
// since messages arrive during creation before the dialog is registered and again after
// ForgetDialog.
LRESULT DefaultDialog(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto s = StateOf(hwnd);
    switch (msg) {
        case WM_ERASEBKGND: {
            auto dc = reinterpret_cast<HDC>(wParam);
            // The dialog asks itself for the brush, so its procedure gets a chance to choose the
            // background. An unanswered request goes on through DefWindowProcW, where the DefProc
            // hook supplies the standard colour.
            auto brush = reinterpret_cast<HBRUSH>(SendMessageW(hwnd, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
            if (!brush) brush = GetSysColorBrush(COLOR_BTNFACE);
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(dc, &r, brush);
            return 1;
        }
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                SaveFocus(hwnd);
            } else {
                // Activated by SetFocus on one of its controls, the dialog
                // leaves the focus to go there: given to the first control
                // on the way, an edit would select all its text and scroll
                // to its end.
                HWND focus = GetFocus(), coming = plt_gui::Gui().focusComing.load();
                if ((!focus || !IsChild(hwnd, focus)) && !(coming && IsChild(hwnd, coming))) RestoreFocus(hwnd, s);
            }
            return 0;
        // The dialog window does not keep the focus for itself; it hands it on to a control so
        // that typing has a target.
        case WM_SETFOCUS:
            RestoreFocus(hwnd, s);
            return 0;
        case WM_SHOWWINDOW:
            // Remembered before the dialog is hidden, so that showing it again can bring the user
            // back to the same control.
            if (!wParam) SaveFocus(hwnd);
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        // Closing is turned into a Cancel press and does not destroy the window, so the procedure
        // decides how the dialog ends. A disabled Cancel button refuses the close with a beep; a
        // dialog without one still gets the command, with a null control handle.
        case WM_CLOSE: {
            HWND cancel = GetDlgItem(hwnd, IDCANCEL);
            if (cancel && !IsWindowEnabled(cancel)) {
                MessageBeep(0);
                return 0;
            }
            PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
            return 0;
        }
        case DM_GETDEFID:
            // The high word DC_HASDEFID tells a real id from the plain 0 that means no default
            // button. The Enter handling in IsDialogMessageW relies on that difference.
            return s && s->defId ? MAKELRESULT(s->defId, DC_HASDEFID) : 0;
        // Stores the new id, then moves the default look from the old button to the new one. The
        // style is changed only on controls that report the matching push button code, so other
        // controls with these ids keep their style.
        case DM_SETDEFID: {
            if (!s) return FALSE;
            const int old = s->defId;
            s->defId = static_cast<int>(wParam);
            // The buttons show which one Enter presses.
            if (old && old != s->defId)
                if (HWND b = GetDlgItem(hwnd, old))
                    if (DlgCode(b, nullptr) & DLGC_DEFPUSHBUTTON) SendMessageW(b, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            if (s->defId)
                if (HWND b = GetDlgItem(hwnd, s->defId))
                    if (DlgCode(b, nullptr) & DLGC_UNDEFPUSHBUTTON) SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            return TRUE;
        }
        case WM_NEXTDLGCTL: {
            HWND target;
            // The low word of lParam selects the meaning of wParam: non-zero makes it the window
            // to focus, zero makes it a direction, where non-zero goes back.
            if (LOWORD(lParam))
                target = reinterpret_cast<HWND>(wParam);
            else
                target = GetNextDlgTabItem(hwnd, GetFocus(), wParam ? TRUE : FALSE);
            FocusControl(target);
            return 0;
        }
        case WM_GETFONT: return reinterpret_cast<LRESULT>(s ? s->font : nullptr);
        case WM_SETFONT:
            // A font made from the template is not replaced, because ForgetDialog must still find
            // that handle in order to delete it. A font set from outside is just recorded and
            // stays its owner's to delete.
            if (s && !s->ownFont) s->font = reinterpret_cast<HFONT>(wParam);
            return 0;
        case WM_GETDLGCODE: return 0;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Both InstallDialogHooks and each dialog creation call this; call_once makes repeated and
// concurrent calls register the class a single time.
void EnsureDialogClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
        wc.lpfnWndProc = DefDlgProcW;
        // Reserves the per-window slots that DefDlgProcW reads and writes: DWLP_DLGPROC for the
        // dialog procedure and DWLP_MSGRESULT for its answer.
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kDialogClass;
        RegisterClassExW(&wc);
    });
}

// Measures the font's base units, leaving 8 by 16 if there is no font, no device context or the
// measurement fails.
void BaseUnitsOf(HFONT font, int* x, int* y) {
    *x = 8;
    *y = 16;
    if (!font) return;
    HDC dc = GetDC(nullptr);
    if (!dc) return;
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    SIZE size{};
    static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The average letter width is taken over 52 letters and rounded to nearest: a total of 338
    // pixels gives 13 per pair, and (13 + 1) / 2 = 7. Both units are kept at 1 or more so that
    // dialog sizes cannot scale to zero.
    if (GetTextMetricsW(dc, &tm) && GetTextExtentPoint32W(dc, kLetters, 52, &size)) {
        *x = std::max(1, static_cast<int>((size.cx / 26 + 1) / 2));
        *y = std::max(1, static_cast<int>(tm.tmHeight));
    }
    // The earlier font goes back before the context is released, so the dialog's font is not left
    // selected in it and can be deleted later.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
}

// What both template forms come down to.
struct Spec {
    // The pointers in a Spec are borrowed from the resource or template, which must stay alive
    // until CreateFromSpec returns. A null className selects the standard dialog class.
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    LPCWSTR className = nullptr;
    LPCWSTR caption = nullptr;
    LPCWSTR face = nullptr;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    LPCWSTR menu = nullptr;  // name or MAKEINTRESOURCEW id; NULL: none
    const PLT_ResDialogItem* items = nullptr;
    WORD itemCount = 0;
};

// Uses the screen of the given window, then the primary screen once the GUI has started, and
// finally a fixed 1024 by 768 area so that centring still has numbers to work with.
QRect WorkAreaNear(HWND hwnd) {
    QScreen* screen = nullptr;
    if (QWidget* w = hwnd ? PLT_GetWindowWidget(hwnd) : nullptr) screen = w->screen();
    if (!screen && plt_gui::Started()) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Builds a dialog in a fixed order: font and base units, hidden window, registered state,
// controls, default button, WM_INITDIALOG, focus, and showing last. It returns null if creation
// fails or the procedure destroys the window on the way. stateOut is filled only on success.
HWND CreateFromSpec(HINSTANCE instance, const Spec& spec, HWND parent, DLGPROC proc, LPARAM param, bool modal,
                    std::shared_ptr<DlgState>* stateOut) {
    EnsureDialogClass();
    auto state = std::make_shared<DlgState>();
    if (spec.face && (spec.style & DS_SETFONT)) {
        // Points become pixels at 96 per inch, and the negative sign asks for character height
        // instead of cell height. 9 points give -12; a size of 0 counts as 8 points, which gives
        // -11.
        const int height = -MulDiv(spec.pointSize ? spec.pointSize : 8, 96, 72);
        state->font = CreateFontW(height, 0, 0, 0, spec.weight ? spec.weight : FW_NORMAL, spec.italic, 0, 0,
                                  spec.charset, 0, 0, 0, 0, spec.face);
        state->ownFont = state->font != nullptr;
    }
    BaseUnitsOf(state->font, &state->baseX, &state->baseY);
    // MulDiv rounds to nearest. With base units of 6 by 13, a width of 50 becomes 75 pixels and a
    // height of 14 becomes 22.75, so 23.
    auto px = [&](int v) { return MulDiv(v, state->baseX, 4); };
    auto py = [&](int v) { return MulDiv(v, state->baseY, 8); };

    HMENU menu = nullptr;
    // For a child window the menu argument of CreateWindowExW is a control id, so a template menu
    // is loaded for top-level dialogs only.
    const bool child = spec.style & WS_CHILD;
    if (spec.menu && !child) menu = LoadMenuW(instance, spec.menu);

    DWORD style = spec.style;
    DWORD exStyle = spec.exStyle;
    if (style & DS_CONTROL) exStyle |= WS_EX_CONTROLPARENT;
    if (style & DS_CONTEXTHELP) exStyle |= WS_EX_CONTEXTHELP;
    if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
    RECT r{0, 0, px(spec.cx), py(spec.cy)};
    // Template sizes describe the client area. The frame, caption and menu bar are added around
    // it, so the styles and the menu must be settled before this call.
    AdjustWindowRectEx(&r, style, menu != nullptr, exStyle);
    const int width = r.right - r.left, height = r.bottom - r.top;
    int x = px(spec.x), y = py(spec.y);
    HWND owner = nullptr;
    if (!child) {
        // An owner has to be a top-level window, so a control or page passed as the parent is
        // replaced by its root.
        owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
        if (style & (DS_CENTER | DS_CENTERMOUSE)) {
            QRect area = WorkAreaNear(owner);
            QPoint centre = area.center();
            if (style & DS_CENTERMOUSE) {
                POINT pt;
                GetCursorPos(&pt);
                centre = QPoint(pt.x, pt.y);
            }
            x = centre.x() - width / 2;
            y = centre.y() - height / 2;
            // Keeps the dialog inside the work area. QRect::right() is the last pixel inside,
            // hence the + 1. With an area from 0 to 1023 and a width of 200, a wanted x of 900
            // becomes 824. The left and top limits are applied last, so an oversized dialog keeps
            // its caption corner on the screen.
            x = std::max<int>(area.left(), std::min<int>(x, area.right() + 1 - width));
            y = std::max<int>(area.top(), std::min<int>(y, area.bottom() + 1 - height));
        } else if (parent && !(style & DS_ABSALIGN)) {
            // Template positions count from the parent's client area.
            POINT origin{0, 0};
            ClientToScreen(parent, &origin);
            x += origin.x;
            y += origin.y;
        }
    }
    // WS_VISIBLE is held back so that the user does not see the controls appear and fill one by
    // one; the saved style decides about showing at the end.
    HWND hwnd = CreateWindowExW(exStyle, spec.className ? spec.className : kDialogClass,
                                spec.caption ? spec.caption : L"", style & ~WS_VISIBLE, x, y, width, height,
                                child ? parent : owner, menu, instance, reinterpret_cast<LPVOID>(param));
    // The state is not registered yet, so ForgetDialog cannot clean up here. The menu and font
    // have to be released by hand on this path alone.
    if (!hwnd) {
        if (menu) DestroyMenu(menu);
        if (state->ownFont) DeleteObject(state->font);
        return nullptr;
    }
    state->modal = modal;
    {
        // From here on the state owns the font, and ForgetDialog releases it when the window goes,
        // including on the failure paths below.
        std::lock_guard<std::mutex> lock(g_lock);
        g_dialogs[hwnd] = state;
    }
    // Installed after creation, so DefDlgProcW finds no procedure until now and creation messages
    // get default handling. The first message the procedure sees may come before WM_INITDIALOG,
    // for example the WM_SETFONT sent next.
    SetWindowLongPtrW(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    if (state->font) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);

    for (WORD i = 0; i < spec.itemCount; ++i) {
        const PLT_ResDialogItem& it = spec.items[i];
        // The text of an icon label names a resource. The control is created with empty text so
        // that the name is not shown, and the icon is loaded and attached further down.
        const bool iconStatic = IsStaticIconItem(it);
        LPCWSTR text = it.text ? it.text : L"";
        // See the far-edge conversion below for how the remaining numbers are derived.
        if (iconStatic) text = L"";
        // The far edges are converted as points too: controls that touch in
        // the template touch on the screen, where edges and sizes rounded
        // each on their own would overlap by a pixel.
        const int left = px(it.x), top = py(it.y);
        // The id travels in the menu argument, as child windows expect. WS_EX_NOPARENTNOTIFY
        // spares the dialog a WM_PARENTNOTIFY for each control made or destroyed.
        HWND c = CreateWindowExW(it.exStyle | WS_EX_NOPARENTNOTIFY, it.className, text, it.style | WS_CHILD, left,
                                 top, px(it.x + it.cx) - left, py(it.y + it.cy) - top, hwnd,
                                 reinterpret_cast<HMENU>(static_cast<LONG_PTR>(static_cast<int>(it.id))), instance,
                                 nullptr);
        if (!c) {
            // DS_NOFAILCREATE lets the dialog open without the control. Otherwise one failed
            // control fails the whole dialog.
            if (spec.style & DS_NOFAILCREATE) continue;
            std::fprintf(stderr, "dialog: cannot create a control of class \"%ls\" (id %d)\n", it.className,
                         static_cast<int>(it.id));
            DestroyWindow(hwnd);
            return nullptr;
        }
        if (state->font) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
        if (iconStatic) {
            HICON icon = LoadIconW(instance, it.text ? it.text : MAKEINTRESOURCEW(it.textId));
            if (icon) SendMessageW(c, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        }
    }
    // The first direct child that reports itself as the default push button supplies the id;
    // without one defId stays 0. This runs before WM_INITDIALOG so the procedure can already query
    // or change it.
    for (HWND c = GetWindow(hwnd, GW_CHILD); c && !state->defId; c = GetWindow(c, GW_HWNDNEXT))
        if (DlgCode(c, nullptr) & DLGC_DEFPUSHBUTTON) state->defId = GetDlgCtrlID(c);

    HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
    LRESULT focusIt = 0;
    bool threw = false;
    {
        plt_wm::ThrowWatch watch(hwnd, WM_INITDIALOG);
        focusIt = SendMessageW(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
        threw = watch.Threw();
    }
    // The procedure may have destroyed the dialog while handling WM_INITDIALOG, so the handle has
    // to be checked before it is used again.
    if (!IsWindow(hwnd)) return nullptr;
    // A procedure that threw while it filled the dialog left it half filled:
    // its OK would store the controls' defaults or blanks over what the
    // dialog edits. It goes as a dialog that could not be made.
    if (threw) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // A non-zero answer to WM_INITDIALOG asks for the focus to be set; zero means the procedure
    // placed it itself. The first control is checked again because the procedure may have
    // destroyed it.
    if (focusIt && first && IsWindow(first)) {
        FocusControl(first);
        state->focusSaved = first;  // for the activation that showing brings
    }
    if (stateOut) *stateOut = state;
    // RunModal clears WS_VISIBLE in its copy of the spec, so modal dialogs skip this and are shown
    // there. A dialog already ended during WM_INITDIALOG is not shown either.
    if ((style & WS_VISIBLE) && !state->ended) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
        if (!child && plt_gui::OnGuiThread())
            if (QWidget* w = PLT_GetWindowWidget(hwnd)) w->activateWindow();
    }
    return hwnd;
}

}  // namespace

// Compares class names without regard to case. After the loop at least one string is at its
// terminator, so the last comparison succeeds only if both ended together; a mere prefix does not
// match.
bool IsClass(HWND hwnd, LPCWSTR name) {
    wchar_t cls[64];
    if (!GetClassNameW(hwnd, cls, 64)) return false;
    LPCWSTR a = cls, b = name;
    for (; *a && *b; ++a, ++b)
        if (std::towupper(*a) != std::towupper(*b)) return false;
    return *a == *b;
}

// Applies the same case-blind comparison to a template item, before a window exists to ask. The
// low style bits hold the label's type and are compared as a whole.
bool IsStaticIconItem(const PLT_ResDialogItem& it) {
    const wchar_t* s = L"Static";
    LPCWSTR c = it.className;
    for (; *c && *s; ++c, ++s)
        if (std::towupper(*c) != std::towupper(*s)) return false;
    return !*c && !*s && (it.style & 0x1F) == SS_ICON;
}

// Cleans up for a destroyed window and does nothing for one that is no dialog, since Life passes
// it each window that goes. The entry is taken out under the lock, but the owner is enabled after
// its release, because EnableWindow sends messages that may lead back to StateOf.
void ForgetDialog(HWND hwnd) {
    std::shared_ptr<DlgState> s;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = g_dialogs.find(hwnd);
        if (it == g_dialogs.end()) return;
        s = it->second;
        g_dialogs.erase(it);
    }
    // Ends the modal loop of a box whose window was destroyed without EndDialog.
    s->ended = true;
    if (s->ownerDisabled && IsWindow(s->owner)) EnableWindow(s->owner, TRUE);
    s->ownerDisabled = false;
    if (s->ownFont && s->font) DeleteObject(s->font);
    s->font = nullptr;
}

namespace {

Spec FromResource(const PLT_ResDialog& d) {
    Spec s;
    s.style = d.style;
    s.exStyle = d.exStyle;
    s.x = d.x;
    s.y = d.y;
    s.cx = d.cx;
    s.cy = d.cy;
    s.className = d.className;
    s.caption = d.caption;
    s.face = d.face;
    s.pointSize = d.pointSize;
    s.weight = d.weight;
    s.italic = d.italic;
    s.charset = d.charset;
    // A menu name takes precedence over a numeric id; with neither the pointer is null and no menu
    // is loaded.
    s.menu = d.menu ? d.menu : (d.menuId ? MAKEINTRESOURCEW(d.menuId) : nullptr);
    s.items = d.items;
    s.itemCount = d.itemCount;
    return s;
}

bool FromTemplate(LPCDLGTEMPLATEW t, Spec* s) {
    // Only the header of an in-memory template is read. One that announces controls is refused
    // with ERROR_INVALID_PARAMETER, so callers must add controls themselves, for instance in
    // WM_INITDIALOG.
    if (!t || t->cdit != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    s->style = t->style;
    s->exStyle = t->dwExtendedStyle;
    s->x = t->x;
    s->y = t->y;
    s->cx = t->cx;
    s->cy = t->cy;
    s->caption = t->title;
    return true;
}

// Creates the dialog hidden, disables the owner, shows the box and pumps messages until it ends. A
// dialog that could not be made gives -1. If the procedure calls EndDialog during WM_INITDIALOG,
// showing and looping are skipped and the result is returned directly.
INT_PTR RunModal(HINSTANCE instance, const Spec& spec, HWND parent, DLGPROC proc, LPARAM param) {
    std::shared_ptr<DlgState> state;
    Spec shown = spec;
    shown.style &= ~WS_VISIBLE;  // shown below, once the owner is disabled
    HWND hwnd = CreateFromSpec(instance, shown, parent, proc, param, true, &state);
    if (!hwnd || !state) return -1;
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    // An owner that is already disabled is left alone and not recorded. Otherwise a nested box
    // would enable, on closing, a window that an outer box still needs disabled.
    if (owner && owner != hwnd && IsWindowEnabled(owner) && !state->ended) {
        EnableWindow(owner, FALSE);
        state->owner = owner;
        state->ownerDisabled = true;
    }
    if (!state->ended) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
        if (plt_gui::OnGuiThread())
            if (QWidget* w = PLT_GetWindowWidget(hwnd)) w->activateWindow();
        HWND focus = GetFocus();
        if (!focus || (focus != hwnd && !IsChild(hwnd, focus))) RestoreFocus(hwnd, state);
    }
    const bool counted = plt_gui::OnGuiThread();
    // Pushed just before the loop and removed right after it, so the list matches the nesting of
    // running loops and CloseDialogBoxes can work from the innermost outwards.
    if (counted) g_running.push_back(hwnd);
    while (!state->ended && IsWindow(hwnd)) {
        MSG m;
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0) {
            // The program is quitting: leave the quit for its own loop.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (got < 0) break;
        // FALSE means the message belongs to a window outside the dialog. It is dispatched here,
        // so the program's other windows keep painting and their timers keep running while the box
        // is up.
        if (!IsDialogMessageW(hwnd, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    if (counted) g_running.erase(std::find(g_running.begin(), g_running.end(), hwnd));
    const INT_PTR result = state->result;
    // The owner is enabled before the box is destroyed, so activation can go back to it. After
    // EndDialog or ForgetDialog the flag is already clear and nothing happens twice.
    if (state->ownerDisabled && IsWindow(state->owner)) EnableWindow(state->owner, TRUE);
    state->ownerDisabled = false;
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    return result;
}

}  // namespace

size_t RunningDialogBoxes() { return g_running.size(); }

void CloseDialogBoxes() {
    // Works on a copy, because the messages sent below can run code that opens or closes boxes and
    // so changes g_running.
    const std::vector<HWND> running = g_running;
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        const HWND dialog = *it;
        auto state = StateOf(dialog);
        // A box already asked is passed over, so a repeated termination request does not press
        // Cancel again while the box is still finishing.
        if (!state || state->ended || state->closeAsked) continue;
        state->closeAsked = true;
        // As the close box would: the dialog ends the way it chooses (a
        // wait dialog lets its worker finish first).
        SendMessageW(dialog, WM_CLOSE, 0, 0);
        if (state->ended || !IsWindow(dialog)) continue;
        // One that does not take its close box is answered with Cancel.
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel && IsWindowEnabled(cancel))
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    }
}

}  // namespace plt_dlg

using namespace plt_dlg;

// ---- Creation ----------------------------------------------------------------------------------------
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
    auto d = static_cast<const PLT_ResDialog*>(PLT_FindResource(instance, RT_DIALOG, templateName));
    if (!d) return -1;
    return RunModal(instance, FromResource(*d), parent, proc, param);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
    Spec s;
    if (!FromTemplate(dialogTemplate, &s)) return -1;
    return RunModal(instance, s, parent, proc, param);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
    auto d = static_cast<const PLT_ResDialog*>(PLT_FindResource(instance, RT_DIALOG, templateName));
    if (!d) return nullptr;
    return CreateFromSpec(instance, FromResource(*d), parent, proc, param, false, nullptr);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
    Spec s;
    if (!FromTemplate(dialogTemplate, &s)) return nullptr;
    return CreateFromSpec(instance, s, parent, proc, param, false, nullptr);
}

// Records the result and hides the dialog but does not destroy it. RunModal destroys a modal box
// once its loop ends; a modeless dialog is left for its creator to destroy.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    auto s = StateOf(dialog);
    if (!s) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    s->ended = true;
    s->result = result;
    // The owner takes over before the dialog goes, so activation and focus
    // return to it rather than to some other window.
    if (s->ownerDisabled && IsWindow(s->owner)) EnableWindow(s->owner, TRUE);
    s->ownerDisabled = false;
    if (IsWindowVisible(dialog)) ShowWindow(dialog, SW_HIDE);
    // GetMessageW in the modal loop blocks until a message comes, so without this one the loop
    // might not notice that ended has been set.
    PostMessageW(dialog, WM_NULL, 0, 0);  // wakes the modal loop
    return TRUE;
}

// Window procedure of the dialog class. The dialog procedure goes first; zero from it means
// unhandled and leads to DefaultDialog, while non-zero ends the handling with an answer chosen by
// message.
LRESULT DefDlgProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC));
    if (proc) {
        // Cleared beforehand so that a procedure that returns TRUE without setting DWLP_MSGRESULT
        // answers 0 and not a leftover from an earlier message.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(hwnd, msg, wParam, lParam);
        // The procedure may have destroyed the dialog, after which its window slots must not be
        // read.
        if (!IsWindow(hwnd)) return handled;
        if (handled) {
            switch (msg) {
                // These answer with the procedure's own value.
                case WM_CTLCOLORMSGBOX:
                case WM_CTLCOLOREDIT:
                case WM_CTLCOLORLISTBOX:
                case WM_CTLCOLORBTN:
                case WM_CTLCOLORDLG:
                case WM_CTLCOLORSCROLLBAR:
                case WM_CTLCOLORSTATIC:
                case WM_COMPAREITEM:
                case WM_VKEYTOITEM:
                case WM_CHARTOITEM:
                case WM_INITDIALOG: return handled;
                default: return GetWindowLongPtrW(hwnd, DWLP_MSGRESULT);
            }
        }
    }
    return DefaultDialog(hwnd, msg, wParam, lParam);
}

// ---- Navigation -----------------------------------------------------------------------------------------
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const std::vector<HWND> items = Items(dialog);
    const int n = static_cast<int>(items.size());
    if (n == 0) return nullptr;
    auto eligible = [&](HWND h) { return Usable(h) && (StyleOf(h) & WS_TABSTOP); };
    const int at = IndexOf(dialog, items, control);
    const int step = previous ? -1 : 1;
    // Adding n keeps the index from going negative: with four items, going back from 0 gives (0 -
    // 1 + 4) % 4 = 3. Without a starting control the walk begins at the first item, or at the last
    // when going back.
    int i = at < 0 ? (previous ? n - 1 : 0) : (at + step + n) % n;
    for (int k = 0; k < n; ++k, i = (i + step + n) % n) {
        // Back at the start after a full round. When at is -1 this does not trigger, and the loop
        // count alone ends the walk after n items.
        if (i == at) break;
        if (eligible(items[i])) return items[i];
    }
    return at >= 0 ? items[at] : nullptr;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const std::vector<HWND> items = Items(dialog);
    const int n = static_cast<int>(items.size());
    int at = IndexOf(dialog, items, control);
    if (at < 0) return n ? items[0] : nullptr;
    // A group runs from a WS_GROUP control to the next one, within one parent.
    int start = at;
    // Moves back until it stands on the item with WS_GROUP, which belongs to the group as its
    // first member, or until the parent changes.
    while (start > 0 && !(StyleOf(items[start]) & WS_GROUP) && GetParent(items[start - 1]) == GetParent(items[at]))
        --start;
    int end = at + 1;
    while (end < n && !(StyleOf(items[end]) & WS_GROUP) && GetParent(items[end]) == GetParent(items[at])) ++end;
    const int size = end - start;
    const int step = previous ? -1 : 1;
    for (int k = 1; k < size; ++k) {
        // Wraps within the group. For a group at indices 2 to 4 with the control at 3, going back
        // gives (1 - 1 + 3) % 3 = 0, so index 2; the next step gives (1 - 2 + 6) % 3 = 2, so index
        // 4.
        HWND h = items[start + ((at - start) + step * k + size * k) % size];
        if (Usable(h)) return h;
    }
    return items[at];
}

namespace {

WCHAR Fold(WCHAR c) { return static_cast<WCHAR>(std::towupper(c)); }

// Finds the first single ampersand and compares the letter after it, ignoring case. A doubled one
// is a literal ampersand and is skipped: in "Save && E&xit" the letter is x. A trailing ampersand
// has no letter and does not count.
bool HasMnemonic(HWND h, WCHAR ch) {
    wchar_t text[256];
    const int n = GetWindowTextW(h, text, 256);
    for (int i = 0; i + 1 < n; ++i) {
        if (text[i] != L'&') continue;
        if (text[i + 1] == L'&') {
            ++i;
            continue;
        }
        return Fold(text[i + 1]) == Fold(ch);
    }
    return false;
}

// Alt+letter (or a plain letter where the focus takes no characters) acts
// on the control whose text underlines it: a button is pressed, a label
// hands the focus to the control after it.
bool Mnemonic(HWND dialog, WCHAR ch) {
    const std::vector<HWND> items = Items(dialog);
    const int n = static_cast<int>(items.size());
    const int from = IndexOf(dialog, items, GetFocus());
    for (int k = 1; k <= n; ++k) {
        // Starts after the focus and reaches the focused control last, so controls sharing a
        // letter take turns. With five items and the focus on 2 the order is 3, 4, 0, 1, 2;
        // without a focus in the list it begins at 0.
        const int i = ((from < 0 ? -1 : from) + k + n) % n;
        HWND h = items[i];
        if (!Usable(h) || !HasMnemonic(h, ch)) continue;
        const bool label = IsStatic(h) || IsGroupBox(h);
        if (label) {
            if (IsStatic(h) && (StyleOf(h) & 0x80 /* SS_NOPREFIX */)) continue;
            // Passes over further labels, group boxes and unusable controls to the first one that
            // can take the focus, wrapping round if needed. If there is none, the key still counts
            // as used.
            for (int j = 1; j < n; ++j) {
                HWND next = items[(i + j) % n];
                if (Usable(next) && !IsStatic(next) && !IsGroupBox(next)) {
                    FocusControl(next);
                    return true;
                }
            }
            return true;
        }
        const UINT code = DlgCode(h, nullptr);
        if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_BUTTON | DLGC_RADIOBUTTON)) {
            // Check boxes and radio buttons take the focus before the click, while push buttons
            // are clicked without moving it.
            if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) FocusControl(h);
            SendMessageW(h, BM_CLICK, 0, 0);
        } else {
            FocusControl(h);
        }
        return true;
    }
    return false;
}

// A tab control among parent's children that has pages to turn: the one
// whose rectangle holds the child the focus lies in, or else the only one.
HWND PagesAmong(HWND parent, HWND child) {
    RECT held{};
    if (child) GetWindowRect(child, &held);
    const POINT mid{(held.left + held.right) / 2, (held.top + held.bottom) / 2};
    HWND only = nullptr;
    int found = 0;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (c == child || !Usable(c) || !IsClass(c, WC_TABCONTROLW)) continue;
        // A tab control with fewer than two pages has nothing to turn to, so it neither wins nor
        // counts against another one being the only candidate.
        if (SendMessageW(c, TCM_GETITEMCOUNT, 0, 0) < 2) continue;
        RECT r{};
        GetWindowRect(c, &r);
        // The centre of the child is tested, not its edges, so a page that sticks out slightly
        // over the tab control's border still matches it.
        if (child && PtInRect(&r, mid)) return c;
        only = c;
        ++found;
    }
    return found == 1 ? only : nullptr;
}

// The tab control whose pages the focus works in: the focus itself, or the
// nearest one on the way from the focus out to the dialog.
HWND PagesOfFocus(HWND dialog) {
    HWND focus = GetFocus();
    // With the focus outside the dialog there is no path to follow, so this works only if exactly
    // one suitable tab control sits directly in the dialog.
    if (!focus || (focus != dialog && !IsChild(dialog, focus))) return PagesAmong(dialog, nullptr);
    if (IsClass(focus, WC_TABCONTROLW) && Usable(focus) && SendMessageW(focus, TCM_GETITEMCOUNT, 0, 0) >= 2)
        return focus;
    // At each level the siblings of the current window are searched, so with nested tab controls
    // the innermost one around the focus is found first.
    for (HWND child = focus; child && child != dialog; child = GetParent(child))
        if (HWND tabs = PagesAmong(GetParent(child), child)) return tabs;
    return nullptr;
}

// Ctrl+Tab and Ctrl+PgDn (step 1), Ctrl+Shift+Tab and Ctrl+PgUp (-1) move
// to the next or previous page, round from the last to the first, as a
// click on its tab would (the tab control asks its parent first); the
// focus moves to the tab row when the page that held it went away.
bool TurnPage(HWND dialog, int step) {
    HWND tabs = PagesOfFocus(dialog);
    if (!tabs) return false;
    const int n = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    const int cur = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
    // Wraps in both directions: with three pages, forward from 2 gives (2 + 1 + 3) % 3 = 0 and
    // back from 0 gives 2. With no page selected the first is chosen.
    const int next = cur < 0 ? 0 : (cur + step + n) % n;
    SendMessageW(tabs, TCM_SETCURFOCUS, static_cast<WPARAM>(next), 0);
    HWND focus = GetFocus();
    if (!focus || !IsWindowVisible(focus)) FocusControl(tabs);
    return true;
}

// Reports a click to the dialog as if the button had been pressed. A disabled control refuses with
// a beep, while a missing one still sends the command with a null handle, so Escape works in a
// dialog without a Cancel button.
void PressButton(HWND dialog, int id) {
    HWND ctl = GetDlgItem(dialog, id);
    if (ctl && !IsWindowEnabled(ctl)) {
        MessageBeep(0);
        return;
    }
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
}

}  // namespace

// TRUE means the message is finished: either it was used for navigation or it was dispatched at
// the end here, so the caller must not dispatch it again. FALSE comes back only for a bad argument
// or a message that is not for this dialog.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
    if (!msg || !dialog || !IsWindow(dialog)) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    HWND target = msg->hwnd;
    switch (msg->message) {
        case WM_KEYDOWN: {
            if (msg->wParam == VK_F1) {
                HWND focus = GetFocus();
                if (!focus || (focus != dialog && !IsChild(dialog, focus))) focus = dialog;
                HELPINFO hi{};
                hi.cbSize = sizeof hi;
                hi.iContextType = HELPINFO_WINDOW;
                hi.iCtrlId = focus == dialog ? 0 : GetDlgCtrlID(focus);
                hi.hItemHandle = focus;
                GetCursorPos(&hi.MousePos);
                SendMessageW(focus, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
                return TRUE;
            }
            // The page keys come first, whatever control holds the focus:
            // an edit that takes every key would keep the user on its page.
            if (GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) {
                int step = 0;
                if (msg->wParam == VK_TAB) step = GetKeyState(VK_SHIFT) < 0 ? -1 : 1;
                if (msg->wParam == VK_NEXT) step = 1;
                if (msg->wParam == VK_PRIOR) step = -1;
                // If there are no pages to turn, the key goes on to the ordinary handling below,
                // where Ctrl+Tab then acts like Tab.
                if (step && TurnPage(dialog, step)) return TRUE;
            }
            // The message is passed along so the control can answer for this particular key, for
            // example claiming Enter but not Escape. Leaving the switch sends the key to the
            // control by normal dispatch.
            const UINT code = DlgCode(target, msg);
            if (code & DLGC_WANTALLKEYS) break;
            switch (msg->wParam) {
                case VK_TAB: {
                    if (code & DLGC_WANTTAB) break;
                    const bool back = GetKeyState(VK_SHIFT) < 0;
                    HWND next = GetNextDlgTabItem(dialog, GetFocus(), back ? TRUE : FALSE);
                    if (next) FocusControl(next);
                    return TRUE;
                }
                case VK_LEFT:
                case VK_UP:
                case VK_RIGHT:
                case VK_DOWN: {
                    if (code & DLGC_WANTARROWS) break;
                    const bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
                    HWND next = GetNextDlgGroupItem(dialog, GetFocus(), back ? TRUE : FALSE);
                    // In a group of one, or with no other usable member, the search returns the
                    // current control. Skipping that case avoids selecting an edit's text again or
                    // clicking a radio button needlessly.
                    if (next && next != GetFocus()) {
                        FocusControl(next);
                        // A radio button takes the check along with the focus.
                        if ((DlgCode(next, nullptr) & DLGC_RADIOBUTTON) &&
                            SendMessageW(next, BM_GETCHECK, 0, 0) == BST_UNCHECKED)
                            SendMessageW(next, BM_CLICK, 0, 0);
                    }
                    return TRUE;
                }
                case VK_RETURN: {
                    // A focused push button is the one Enter presses. Otherwise the dialog is
                    // asked for its default id, and IDOK is used if it has none.
                    HWND focus = GetFocus();
                    int id = 0;
                    if (focus && IsChild(dialog, focus) &&
                        (DlgCode(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
                        id = GetDlgCtrlID(focus);
                    } else {
                        const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
                        id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
                    }
                    PressButton(dialog, id);
                    return TRUE;
                }
                case VK_ESCAPE:
                    PressButton(dialog, IDCANCEL);
                    return TRUE;
                default: break;
            }
            break;
        }
        case WM_CHAR: {
            const UINT code = DlgCode(target, msg);
            // A control that takes characters gets them as typing. Elsewhere a plain letter is
            // tried as a mnemonic.
            if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) break;
            // The characters of keys handled above never arrive (the key
            // was not translated); Tab and Enter from elsewhere are dropped.
            if (msg->wParam == L'\t' || msg->wParam == L'\r' || msg->wParam == 27) return TRUE;
            if (Mnemonic(dialog, static_cast<WCHAR>(msg->wParam))) return TRUE;
            break;
        }
        // The control is not asked here, so Alt+letter works from inside an edit too. A letter
        // that matches nothing is dispatched, and DefProc can then try it on the menu bar.
        case WM_SYSCHAR:
            if (Mnemonic(dialog, static_cast<WCHAR>(msg->wParam))) return TRUE;
            break;
        default: break;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

// ---- Units --------------------------------------------------------------------------------------------
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    auto s = StateOf(dialog);
    if (!s || !rect) {
        SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    rect->left = MulDiv(rect->left, s->baseX, 4);
    rect->right = MulDiv(rect->right, s->baseX, 4);
    rect->top = MulDiv(rect->top, s->baseY, 8);
    rect->bottom = MulDiv(rect->bottom, s->baseY, 8);
    return TRUE;
}

// The general units, equal to the fallback in DlgState. A dialog with its own font has different
// ones, which MapDialogRect applies.
LONG GetDialogBaseUnits() { return MAKELONG(8, 16); }

// ---- Control helpers ------------------------------------------------------------------------------------
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND ctl = GetDlgItem(dialog, id);
    return ctl ? SendMessageW(ctl, msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND ctl = GetDlgItem(dialog, id);
    return ctl ? SetWindowTextW(ctl, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount) {
    HWND ctl = GetDlgItem(dialog, id);
    if (!ctl) {
        // The buffer is emptied so that a caller that ignores the return value does not read old
        // contents.
        if (text && maxCount > 0) text[0] = L'\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(ctl, text, maxCount));
}

// The same bits print differently by sign: 0xFFFFFFFF becomes "-1" when signed and "4294967295"
// otherwise. The longest result, "-2147483648", has 11 characters and fits the buffer.
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    wchar_t text[16];
    if (isSigned)
        std::swprintf(text, 16, L"%d", static_cast<int>(value));
    else
        std::swprintf(text, 16, L"%u", value);
    return SetDlgItemTextW(dialog, id, text);
}

// Accepts blanks, one sign, digits and trailing blanks, and nothing else. On failure it returns 0
// and leaves translated FALSE, so that flag is what separates a real 0 from bad input.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated) *translated = FALSE;
    wchar_t text[64];
    if (!GetDlgItem(dialog, id)) return 0;
    GetDlgItemTextW(dialog, id, text, 64);
    const wchar_t* p = text;
    while (*p == L' ' || *p == L'\t') ++p;
    bool negative = false;
    // A minus sign is taken only for signed reads. In an unsigned read it stays in place and fails
    // the digit test below.
    if (*p == L'-' && isSigned) {
        negative = true;
        ++p;
    } else if (*p == L'+') {
        ++p;
    }
    if (*p < L'0' || *p > L'9') return 0;
    unsigned long long v = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        v = v * 10 + static_cast<unsigned>(*p - L'0');
        // Checked after each digit, so v stays far below the limit of its 64-bit type however long
        // the text is. 4294967295 passes and 4294967296 is refused.
        if (v > 0xFFFFFFFFull) return 0;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    if (*p) return 0;
    if (isSigned) {
        // The negative range reaches one further than the positive: -2147483648 is accepted and
        // 2147483648 is not.
        if ((!negative && v > 0x7FFFFFFFull) || (negative && v > 0x80000000ull)) return 0;
        if (translated) *translated = TRUE;
        // A negative number comes back in its unsigned form, so "-12" returns 4294967284; the
        // caller casts it to int.
        return static_cast<UINT>(negative ? -static_cast<long long>(v) : static_cast<long long>(v));
    }
    if (translated) *translated = TRUE;
    return static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND ctl = GetDlgItem(dialog, id);
    if (!ctl) return FALSE;
    SendMessageW(ctl, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND ctl = GetDlgItem(dialog, id);
    return ctl ? static_cast<UINT>(SendMessageW(ctl, BM_GETCHECK, 0, 0)) : 0;
}

// Checks one button and clears the others in the id range. Ids without a control are skipped, and
// a checkId outside the range leaves the whole range cleared.
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
    if (!IsWindow(dialog)) return FALSE;
    for (int id = firstId; id <= lastId; ++id)
        if (HWND ctl = GetDlgItem(dialog, id))
            SendMessageW(ctl, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

// ---- Fatal exit --------------------------------------------------------------------------------------------
void FatalAppExitW(UINT, LPCWSTR message) {
    // Written before the message box, so the text is on record even when the GUI has not started
    // or the box cannot be shown.
    std::fprintf(stderr, "Fatal application exit: %ls\n", message ? message : L"");
    if (plt_gui::Started()) MessageBoxW(nullptr, message ? message : L"", L"Fatal Application Exit", MB_OK | MB_ICONHAND | MB_SYSTEMMODAL);
    // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(70);
}

// ---- Hooks into the window layer ----------------------------------------------------------------------------
namespace plt_dlg {

namespace {

// The hooks that were installed before these. DefProc and Life pass on to them, so earlier users
// of the window layer keep working.
PLT_DefWindowProcHook g_nextDefProc = nullptr;
PLT_WindowLifeHook g_nextLife = nullptr;
// An F10 press reached the default procedure, with no key since.
thread_local bool t_f10Down = false;

// Hook for default message handling. TRUE means the message is answered and result is filled in;
// other messages go to the previously installed hook, or yield FALSE if there is none.
BOOL DefProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (msg) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            *result = reinterpret_cast<LRESULT>(DefaultColour(reinterpret_cast<HDC>(wParam), msg));
            return TRUE;
        case WM_KEYDOWN:
            // Another key pressed between F10 down and up cancels the pending menu selection.
            t_f10Down = false;
            // Serves windows whose keys do not pass through IsDialogMessageW, which handles F1
            // itself and does not dispatch it.
            if (wParam == VK_F1) {
                HELPINFO hi{};
                hi.cbSize = sizeof hi;
                hi.iContextType = HELPINFO_WINDOW;
                hi.iCtrlId = GetDlgCtrlID(hwnd);
                hi.hItemHandle = hwnd;
                GetCursorPos(&hi.MousePos);
                SendMessageW(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
                *result = 0;
                return TRUE;
            }
            break;
        case WM_SYSCHAR:
            // Reached only when no accelerator took the key.
            if (OpenMenuByMnemonic(hwnd, static_cast<WCHAR>(wParam))) {
                *result = 0;
                return TRUE;
            }
            break;
        case WM_SYSKEYDOWN:
            // F10 that no accelerator took selects the menu bar when it is let
            // go, as Alt alone does.
            t_f10Down = wParam == VK_F10 && GetKeyState(VK_SHIFT) >= 0 && GetKeyState(VK_CONTROL) >= 0;
            break;
        case WM_SYSKEYUP: {
            // The flag is read before it is cleared, so a release selects the menu bar at most
            // once per press.
            const bool f10 = wParam == VK_F10 && t_f10Down;
            t_f10Down = false;
            if ((wParam == VK_MENU && plt_gui::TakeLoneAltRelease()) || f10) {
                // Sent to the root window because the key may have gone to a control, while the
                // menu bar belongs to the top-level window.
                SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, 0);
                *result = 0;
                return TRUE;
            }
            break;
        }
        case WM_SYSCOMMAND:
            // The system uses the low four bits of the command for itself, so they are masked off
            // before comparing: 0xF102 still counts as 0xF100.
            if ((wParam & 0xFFF0) == SC_KEYMENU) {
                // With a character: the item of that mnemonic; without: the
                // bar itself, from its first item.
                if (lParam) {
                    OpenMenuByMnemonic(hwnd, static_cast<WCHAR>(lParam));
                } else {
                    SelectMenuBar(hwnd);
                }
                *result = 0;
                return TRUE;
            }
            break;
        default: break;
    }
    return g_nextDefProc ? g_nextDefProc(hwnd, msg, wParam, lParam, result) : FALSE;
}

// Runs for windows as they come and go. On destruction the menu and dialog records are dropped
// before the earlier hook is told; on creation the earlier hook goes first, so the window may
// already be gone afterwards and is checked again.
void Life(HWND hwnd, BOOL created) {
    if (!created) {
        ForgetWindowMenu(hwnd);
        ForgetDialog(hwnd);
        if (g_nextLife) g_nextLife(hwnd, created);
        return;
    }
    if (g_nextLife) g_nextLife(hwnd, created);
    // Child windows have no menu bar; the menu slot holds their control id.
    if (!IsWindow(hwnd) || (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) return;
    if (GetMenu(hwnd)) {
        SyncMenuBar(hwnd);
        return;
    }
    // The class's menu, as CreateWindowEx loads it for windows given none.
    auto name = reinterpret_cast<LPCWSTR>(GetClassLongPtrW(hwnd, GCLP_MENUNAME));
    if (!name) return;
    auto module = reinterpret_cast<HINSTANCE>(GetClassLongPtrW(hwnd, GCLP_HMODULE));
    if (HMENU menu = LoadMenuW(module, name)) SetMenu(hwnd, menu);
}

// The requested sound type is ignored. Calls from other threads stay silent, because QApplication
// belongs to the GUI thread.
void Beep(UINT) {
    if (plt_gui::OnGuiThread()) QApplication::beep();
}

}  // namespace

void InstallDialogHooks() {
    static bool done = false;
    // A second installation would hand back these same hooks as the previous ones, and DefProc and
    // Life would then call themselves without end.
    if (done) return;
    done = true;
    g_nextDefProc = PLT_SetDefWindowProcHook(DefProc);
    g_nextLife = PLT_SetWindowLifeHook(Life);
    PLT_SetMessageBeepHook(Beep);
    EnsureDialogClass();
}

}  // namespace plt_dlg
