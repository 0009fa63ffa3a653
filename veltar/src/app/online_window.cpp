// The on-line configuration window (see online_window.h).
#include "app/online_window.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "devices/device_context.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "foundation/beep.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "methoddlg/method_services.h"
#include "model/control_config.h"
#include "model/control_engine.h"
#include "model/station_commands.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"
#include "../../resources/resource.h"

namespace {

// The status timer's callback runs on the timer thread; it only posts this
// to the window, so the text changes on the user-interface thread and the
// window can kill the timer without waiting for a callback that waits for it.
constexpr UINT kStatusReset = WM_USER + 88;
constexpr int kMargin = 8;

// Allocated in InitDialog and freed in Destroy. Tabs and devices are numbered apart, because a
// device without a panel gets no tab: with three devices of which device 1 has no panel, tabDevice
// is {0, 2} and tab 1 leads to pages[2]. The slot pages[1] stays null, so every walk over pages
// must check for null.
struct OnlineState {
    DeviceList* devices = nullptr;
    std::vector<HWND> pages;       // one slot per device of the list
    std::vector<int> tabDevice;    // device index of each tab
    UINT statusTimer = 0;
    int quickWidth = 0, quickHeight = 0;
};

// Null before InitDialog has stored the state and after Destroy has cleared it; dialog messages
// can arrive at both times.
OnlineState* StateOf(HWND dialog) { return reinterpret_cast<OnlineState*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

bool ReadyOrPaused() { return g_method.state == MSTATE_READY || g_method.state == MSTATE_PAUSED; }

// Goes from tab to device to page. Null for a tab out of range, such as the -1 of a tab control
// without a selection, and for a page that could not be created.
HWND TabPage(OnlineState* s, int tab) {
    if (!s || tab < 0 || tab >= static_cast<int>(s->tabDevice.size())) return nullptr;
    return s->pages[static_cast<size_t>(s->tabDevice[static_cast<size_t>(tab)])];
}

// The extent of a page: the union of its children, at least 120 x 60.
SIZE PageExtent(HWND page) {
    SIZE size{120, 60};
    // Only direct children count, hidden ones too. A control whose right edge is at 250 in the
    // page's coordinates asks for a width of 258.
    for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(c, &r);
        POINT br{r.right, r.bottom};
        ScreenToClient(page, &br);
        size.cx = std::max<LONG>(size.cx, br.x + kMargin);
        size.cy = std::max<LONG>(size.cy, br.y + kMargin);
    }
    return size;
}

// The page's first control takes the focus, except while the user works
// the tab row itself (a click on a tab, the arrow keys): a second arrow key
// would otherwise land on the page's first control, and a panel's first
// control is often a list whose every change is written to the instrument.
void ShowTab(HWND dialog, OnlineState* s) {
    HWND tab = GetDlgItem(dialog, IDC_ONLINE_TAB);
    // Read before pages are shown or hidden and before SetFocus below, so it tells where the user
    // was when the tab changed.
    const bool onTabRow = tab && GetFocus() == tab;
    const int current = static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0));
    for (size_t i = 0; i < s->tabDevice.size(); ++i) {
        HWND page = TabPage(s, static_cast<int>(i));
        // The pages all lie on the same rectangle, so the others must be hidden for the current
        // one to be seen and used.
        if (page) ShowWindow(page, static_cast<int>(i) == current ? SW_SHOW : SW_HIDE);
    }
    if (HWND page = TabPage(s, current); page && !onTabRow) {
        if (HWND first = GetNextDlgTabItem(page, nullptr, FALSE)) SetFocus(first);
    }
    // Handled by ShowDevice before this call returns. Without tabs the value is -1, which
    // ShowDevice rejects, and the device line keeps its text.
    SendMessageW(dialog, OCM_SHOWDEVICE, static_cast<WPARAM>(current), 0);
}

// Pages as large as the largest, the quick commands beside them, the status
// text, the device line and "Hide" below, at least OnlineMinWidth wide.
void Fit(HWND dialog, OnlineState* s) {
    SIZE page{200, 80};
    for (HWND p : s->pages)
        if (p) {
            const SIZE e = PageExtent(p);
            page.cx = std::max(page.cx, e.cx);
            page.cy = std::max(page.cy, e.cy);
        }
    HWND tab = GetDlgItem(dialog, IDC_ONLINE_TAB);
    RECT area{kMargin, kMargin, kMargin + page.cx, kMargin + page.cy};
    // Turns the wanted page area into the outer rectangle of the tab control, which grows up and
    // to the left as well. If the control needs 4 at the left and 24 at the top, area starts at
    // (4, -16); the shift of (4, 24) brings its corner back to (8, 8).
    SendMessageW(tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&area));
    const int dx = kMargin - area.left, dy = kMargin - area.top;
    OffsetRect(&area, dx, dy);
    MoveWindow(tab, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    RECT display = area;
    // The opposite conversion: from the tab control's final rectangle to the area its pages may
    // cover.
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    for (HWND p : s->pages)
        if (p) {
            // The pages are created with the dialog as parent, not the tab control, so they have
            // to be placed above it in the Z order to be visible.
            SetWindowPos(p, HWND_TOP, display.left, display.top, display.right - display.left,
                         display.bottom - display.top, SWP_NOACTIVATE);
        }
    // The quick-command group beside the tab: Fit follows every build, which
    // leaves the controls at the panel grid's origin (8, 3); they move as one block.
    const int quickX = area.right + kMargin;
    for (int id = IDC_QUICK_GROUP; id <= IDC_QUICK_LAST; ++id) {
        HWND c = GetDlgItem(dialog, id);
        if (!c) continue;
        RECT r{};
        GetWindowRect(c, &r);
        POINT tl{r.left, r.top};
        ScreenToClient(dialog, &tl);
        // Subtracting the origin keeps the layout within the block: the control at (8, 3) lands on
        // (quickX, area.top), one at (18, 23) lands 10 further right and 20 further down. The sum
        // starts from the present position, so a second Fit without a new build would push the
        // block further out.
        MoveWindow(c, quickX + tl.x - 8, area.top + tl.y - 3, r.right - r.left, r.bottom - r.top, TRUE);
    }
    // Without quick commands quickWidth is 0, and both the block and its margin are left out.
    int width = area.right + kMargin + (s->quickWidth ? s->quickWidth + kMargin : 0);
    width = std::max(width, static_cast<int>(g_settings.OnlineMinWidth * g_scaleX));
    const int bottom = std::max<int>(area.bottom, area.top + s->quickHeight);
    const int lineH = 20;
    // Three margins and the 80 wide button are taken off. At a width of 500 the text runs from 8
    // to 404 and the button from 412 to 492, which leaves 8 on the right.
    MoveWindow(GetDlgItem(dialog, IDC_ONLINE_STATUS), kMargin, bottom + kMargin, width - 3 * kMargin - 80, lineH, TRUE);
    MoveWindow(GetDlgItem(dialog, IDC_ONLINE_DEVICE), kMargin, bottom + 2 * kMargin + lineH, width - 3 * kMargin - 80,
               lineH, TRUE);
    MoveWindow(GetDlgItem(dialog, IDCANCEL), width - kMargin - 80, bottom + kMargin, 80, 24, TRUE);
    const int height = bottom + 3 * kMargin + 2 * lineH;
    RECT outer{}, client{};
    GetWindowRect(dialog, &outer);
    GetClientRect(dialog, &client);
    // Window size less client size is what frame and caption take; adding it makes the client area
    // exactly width by height.
    SetWindowPos(dialog, nullptr, 0, 0, width + (outer.right - outer.left - client.right),
                 height + (outer.bottom - outer.top - client.bottom), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PassToPages(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (OnlineState* s = StateOf(dialog))
        for (HWND p : s->pages)
            if (p && IsWindow(p)) SendMessageW(p, msg, wParam, lParam);
}

// A result of 0 is success, 1 is "Undone!" and anything else a bad response. Only 0 is shown in
// green, but 0 and 1 share the same beep.
void ShowResult(HWND dialog, LPARAM result) {
    OnlineState* s = StateOf(dialog);
    HWND status = GetDlgItem(dialog, IDC_ONLINE_STATUS);
    const bool done = result == 0;
    SendMessageW(status, VSLM_SETPROP, VSLP_STATIC_TEXTCOLOR, done ? RGB(0, 144, 0) : RGB(204, 0, 0));
    SetWindowTextW(status, TR_GetTextW(done ? L"Done!" : result == 1 ? L"Undone!" : L"Bad response!"));
    if (g_settings.Enable) {
        if (result == 0 || result == 1)
            BEEP_PlayAsync(2000, 5);
        else
            BEEP_PlayAsync(3000, 10);
    }
    if (!s) return;
    // A timer left from an earlier result would wipe the new text too soon, so it is stopped
    // first. The new one fires once, after about three seconds, and carries the status control's
    // handle.
    if (s->statusTimer) timeKillEvent(s->statusTimer);
    s->statusTimer = timeSetEvent(3000, 300, APP_StatusTimerProc, reinterpret_cast<DWORD_PTR>(status), TIME_ONESHOT);
}

void ResetStatus(HWND dialog) {
    HWND status = GetDlgItem(dialog, IDC_ONLINE_STATUS);
    SendMessageW(status, VSLM_SETPROP, VSLP_STATIC_TEXTCOLOR, RGB(0, 0, 0));
    SetWindowTextW(status, TR_GetTextW(L"Ready."));
    // The one-shot timer has run out by now; with its id forgotten, neither ShowResult nor Destroy
    // tries to kill it.
    if (OnlineState* s = StateOf(dialog)) s->statusTimer = 0;
}

void InitDialog(HWND dialog, DeviceList* devices) {
    auto* s = new OnlineState;
    s->devices = devices;
    // Stored before the controls and pages are made, so messages that arrive during the setup
    // already find the state.
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
    TR_TranslateDialog(dialog);
    HWND status = GetDlgItem(dialog, IDC_ONLINE_STATUS);
    SendMessageW(status, VSLM_SETPROP, VSLP_STATIC_FRAME, 0);
    SendMessageW(status, VSLM_SETPROP, VSLP_STATIC_BKCOLOR, GetSysColor(COLOR_BTNFACE));
    SendMessageW(status, VSLM_SETPROP, VSLP_STATIC_TEXTCOLOR, RGB(0, 0, 0));
    SendMessageW(status, VSLM_SETPROP, VSLP_STATIC_ALIGN, 6);
    // Static, so the address handed to the control stays valid after this function returns.
    static const FontSpec font{-13, 700, 0, L"MS Shell Dlg"};
    SendMessageW(status, VSLM_SETPROP, VSLP_STATIC_FONT, reinterpret_cast<LPARAM>(&font));
    SetWindowTextW(status, TR_GetTextW(L"Ready."));
    SetDlgItemTextW(dialog, IDC_ONLINE_DEVICE, L"---");
    APP_BuildQuickCommands(dialog, &g_method.control, &s->quickWidth, &s->quickHeight);
    if (devices && devices->count > 0 && devices->items) {
        // Every device gets a slot, with or without a panel, which lets pages be indexed by device
        // number.
        s->pages.assign(static_cast<size_t>(devices->count), nullptr);
        HWND tab = GetDlgItem(dialog, IDC_ONLINE_TAB);
        SendMessageW(tab, TCM_SETPADDING, 0, MAKELPARAM(static_cast<int>(6 * g_scaleX), static_cast<int>(8 * g_scaleY)));
        for (int i = 0; i < devices->count; ++i) {
            DeviceContext* dev = devices->items[i];
            if (!dev || !DEV_GetPanelProc(dev)) continue;
            std::wstring text = DEV_GetLabel(dev);
            const wchar_t* driver = DEV_GetDriverName(dev);
            // A label that merely equals the driver's name says little about which device it is,
            // so the link is added: label "Demo" of driver "Demo" on link "COM1" becomes "Demo
            // (COM1)".
            if (driver && text == driver) text = PLT_FormatW(L"%s (%s)", text.c_str(), DEV_GetLinkText(dev, 0));
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = text.data();
            // Taken before the push_back below, so the new tab's index equals its position in
            // tabDevice. Inserting a tab without adding to tabDevice, or the reverse, would make
            // tabs open the wrong pages.
            const int index = static_cast<int>(s->tabDevice.size());
            SendMessageW(tab, TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
            s->tabDevice.push_back(i);
            s->pages[static_cast<size_t>(i)] =
                CreateDialogParamW(g_hInstance, MAKEINTRESOURCEW(IDD_ONLINEPAGE), dialog,
                                   reinterpret_cast<DLGPROC>(DEV_GetPanelProc(dev)), reinterpret_cast<LPARAM>(dev));
        }
    }
    // Fit needs the finished pages and the size of the quick commands, so it comes after both;
    // centering needs the final size and comes last.
    Fit(dialog, s);
    ShowTab(dialog, s);
    UTL_CenterOnMonitor(dialog);
}

void Destroy(HWND dialog) {
    OnlineState* s = StateOf(dialog);
    // Cleared first, so messages sent while the controls and pages are destroyed find no state
    // instead of one about to be deleted.
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    if (!s) return;
    if (s->statusTimer) timeKillEvent(s->statusTimer);
    APP_RemoveQuickCommands(dialog);
    for (HWND p : s->pages)
        if (p && IsWindow(p)) DestroyWindow(p);
    delete s;
}

// Takes a tab index, not a device index. When the index is out of range the line is left as it is.
void ShowDevice(HWND dialog, int tab) {
    OnlineState* s = StateOf(dialog);
    if (!s || tab < 0 || tab >= static_cast<int>(s->tabDevice.size()) || !s->devices) return;
    DeviceContext* dev = s->devices->items[s->tabDevice[static_cast<size_t>(tab)]];
    if (!dev) return;
    SetDlgItemTextW(dialog, IDC_ONLINE_DEVICE,
                    PLT_FormatW(L"%s, SN %s, %s", DEV_GetModel(dev), DEV_GetSerial(dev), DEV_GetLinkText(dev, 0)).c_str());
}

}  // namespace

void CALLBACK APP_StatusTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    // ShowResult passed the status control as the timer's user value; its parent is the dialog,
    // where kStatusReset leads to ResetStatus.
    HWND status = reinterpret_cast<HWND>(user);
    if (status) PostMessageW(GetParent(status), kStatusReset, 0, 0);
}

int APP_RemoveQuickCommands(HWND window) {
    if (!window) return 0;
    for (int id = IDC_QUICK_GROUP; id <= IDC_QUICK_LAST + 1; ++id)
        if (HWND c = GetDlgItem(window, id)) DestroyWindow(c);
    return 1;
}

int APP_BuildQuickCommands(HWND window, ControlConfig* control, int* width, int* height) {
    // Zeroed before any early return, so a caller that gets 0 back lays out its window without a
    // quick-command block. The old controls are also removed before control is checked.
    if (width) *width = 0;
    if (height) *height = 0;
    APP_RemoveQuickCommands(window);
    if (!window || !control) return 0;
    const int r = static_cast<int>(control->rowCount);
    int q = 0;
    for (int i = 0; i < r; ++i) q += control->rows[i].kind == CTLROW_QUICK;
    // One button per quick row plus one for the initial row, limited by the ids available. A table
    // of five rows with two quick ones gives three buttons; an empty table gives none.
    const int b = std::min(r > 0 ? q + 1 : q, IDC_QUICK_LAST - IDC_QUICK_FIRST + 1);
    if (b == 0) return 0;
    // Fewer than 12 buttons take two grid rows each, more take one. Three buttons start at rows 0,
    // 2 and 4 and the group is given 5; twelve start at rows 0 to 11 and the group is given 11.
    const int rowsPerButton = b < 12 ? 2 : 1;
    const uint32_t extra = rowsPerButton == 2 ? DUI_PANEL_EXTRA(1) : 0;
    DUI_CreatePanelGroup(window, IDC_QUICK_GROUP, TR_GetTextW(L"Quick commands"), DUI_PANEL_NARROW,
                         b * rowsPerButton - 1);
    int id = IDC_QUICK_FIRST, button = 0;
    auto add = [&](const wchar_t* text, int32_t row) {
        DUI_CreatePanelButton(window, id, text, 0, 2, static_cast<uint32_t>(button * rowsPerButton) | extra, 0);
        // The table row travels with the button; APP_OnlineDlgProc reads it back on a click, so
        // ids need not match row numbers.
        SetWindowLongPtrW(GetDlgItem(window, id), GWLP_USERDATA, row);
        ++id;
        ++button;
    };
    // The initial row takes IDC_QUICK_FIRST whenever the table has rows, and
    // APP_EnableQuickCommands relies on that. It is disabled when no such row is found.
    if (r > 0) {
        const int32_t initial = CTL_FindInitialRow(control);
        add(TR_GetTextW(L"Initial control row"), initial);
        EnableWindow(GetDlgItem(window, IDC_QUICK_FIRST), initial >= 0);
    }
    // Quick rows beyond the last id get no button.
    for (int i = 0; i < r && id <= IDC_QUICK_LAST; ++i) {
        if (control->rows[i].kind != CTLROW_QUICK) continue;
        const wchar_t* note = control->rows[i].note;
        // A row without a note is named by its number counted from 1, so index 4 reads "Time table
        // row 5".
        const std::wstring text =
            note && *note ? std::wstring(note) : PLT_FormatW(TR_GetTextW(L"Time table row %d"), i + 1);
        add(text.c_str(), i);
    }
    RECT g{};
    GetWindowRect(GetDlgItem(window, IDC_QUICK_GROUP), &g);
    if (width) *width = g.right - g.left + 10;
    if (height) *height = g.bottom - g.top + 10;
    return 1;
}

int APP_EnableQuickCommands(HWND window, ControlConfig* control, int enable) {
    if (!window) return 0;
    HWND initial = GetDlgItem(window, IDC_QUICK_FIRST);
    // The first button also needs an initial row to go to, which is looked up afresh here; the
    // others follow enable alone.
    if (initial) EnableWindow(initial, enable && control && CTL_FindInitialRow(control) >= 0);
    for (int id = IDC_QUICK_FIRST + 1; id <= IDC_QUICK_LAST + 1; ++id)
        if (HWND c = GetDlgItem(window, id)) EnableWindow(c, enable ? TRUE : FALSE);
    return 1;
}

INT_PTR CALLBACK APP_OnlineDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // FALSE tells the dialog manager to leave the focus where ShowTab has put it.
        case WM_INITDIALOG: InitDialog(dialog, reinterpret_cast<DeviceList*>(lParam)); return FALSE;
        case OCM_METHODCHANGED:
            if (ReadyOrPaused()) {
                if (OnlineState* s = StateOf(dialog)) {
                    // A rebuild puts the controls back at the grid's origin and may change their
                    // size, so Fit has to follow. In other states the old buttons stay.
                    APP_BuildQuickCommands(dialog, &g_method.control, &s->quickWidth, &s->quickHeight);
                    Fit(dialog, s);
                }
            }
            return TRUE;
        case OCM_ENABLE:
            APP_EnableQuickCommands(dialog, &g_method.control, lParam ? 1 : 0);
            PassToPages(dialog, msg, wParam, lParam);
            return TRUE;
        case OCM_RESULT: ShowResult(dialog, lParam); return TRUE;
        case kStatusReset: ResetStatus(dialog); return TRUE;
        case OCM_RUNSTARTED:
        case OCM_RUNENDED:
        case OCM_READY:
        case OCM_PAUSED:
        case OCM_RESUMED:
        case WM_USER: PassToPages(dialog, msg, wParam, lParam); return TRUE;
        case OCM_SHOWDEVICE: ShowDevice(dialog, static_cast<int>(wParam)); return TRUE;
        case WM_NOTIFY: {
            const auto* h = reinterpret_cast<const NMHDR*>(lParam);
            if (h && h->idFrom == IDC_ONLINE_TAB && h->code == static_cast<UINT>(TCN_SELCHANGE)) {
                // By this notification the tab control has already switched, so ShowTab reads the
                // new selection.
                if (OnlineState* s = StateOf(dialog)) ShowTab(dialog, s);
                return TRUE;
            }
            return FALSE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id == IDCANCEL) {
                // The window does not hide itself: it posts the menu command to its owner and
                // leaves the change to it. WM_CLOSE takes the same way.
                PostMessageW(GetWindow(dialog, GW_OWNER), WM_COMMAND, IDM_ONLINECFG, 0);
                return TRUE;
            }
            if (id >= IDC_QUICK_FIRST && id <= IDC_QUICK_LAST && HIWORD(wParam) == BN_CLICKED) {
                OnlineState* s = StateOf(dialog);
                // The state is checked at the click itself, whatever the button looks like; in
                // other states the click is swallowed without effect.
                if (s && ReadyOrPaused()) {
                    const auto row = static_cast<int32_t>(GetWindowLongPtrW(GetDlgItem(dialog, id), GWLP_USERDATA));
                    CTL_ApplyRow(&g_method.control, row, s->devices, g_hwndMain, MDL_PostControlAction);
                }
                return TRUE;
            }
            return FALSE;
        }
        case WM_CLOSE: PostMessageW(GetWindow(dialog, GW_OWNER), WM_COMMAND, IDM_ONLINECFG, 0); return TRUE;
        case WM_HELP: UTL_ShowContextHelp(g_settings.ProgramFolder, L"veltar_en.chm", 20700); return TRUE;
        case WM_DESTROY: Destroy(dialog); return FALSE;
        default: return FALSE;
    }
}

HWND APP_CreateOnlineWindow(HWND owner, DeviceList* devices) {
    // The dialog keeps this pointer and uses it for clicks and the device line, so the list must
    // outlive the window. Its order must not change either, since tabs and pages refer to devices
    // by position.
    if (!devices) return nullptr;
    return CreateDialogParamW(g_hInstance, MAKEINTRESOURCEW(IDD_ONLINE), owner, APP_OnlineDlgProc,
                              reinterpret_cast<LPARAM>(devices));
}
