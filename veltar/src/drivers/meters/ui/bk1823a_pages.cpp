// The universal counter's settings page, start-up/stop page and on-line
// panel, built from plain controls: the function list follows the measuring
// mode, and the panel writes function, gate and hold as they are picked.
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/bk1823a.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Connects plain Windows controls to the counter's parameter records. The settings pages fill
// their controls from the records and copy them back on DUIM_READSETTINGS, except that a new
// measuring mode is stored at once because the function list depends on it. The panel instead
// queues a device write for each pick, and its timers walk through the first six records to
// refresh the display. Function numbers and list positions differ, so BK1823A_FunctionToEntry and
// BK1823A_EntryToFunction translate between them using the mode.
enum { MODE = 0, FUNCTION, GATE, HOLD, CONTROL, VALUE, I_REMOTE, D_LOCAL, PARAM_COUNT };
// Private message of the settings page: rebuild the function list from the mode on record. Opening
// the page and picking another mode both use it.
constexpr UINT kRefill = WM_USER + 101;
// Window property put on the value box by BuildPanel and taken off again on WM_DESTROY.
const wchar_t kEmphasis[] = L"EMPHASIS";

// Checks the count as well as the table, since the code below indexes the records up to D_LOCAL.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }
const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

// A dialog procedure returns only whether it handled a message; the answer the sender receives has
// to be placed in DWLP_MSGRESULT.
INT_PTR Answer(HWND dialog, LRESULT result) {
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    return UTL_CreateChildControl(parent, 0, cls, text, style, x, y, w, h, id);
}
HWND Group(HWND parent, const wchar_t* caption, int x, int y, int w, int h, int id) {
    return Child(parent, L"BUTTON", caption, BS_GROUPBOX, x, y, w, h, id);
}
HWND Label(HWND parent, const ParamRecord& rec, int x, int y, int w, int id) {
    wchar_t text[128];
    DEV_FormatParamLabel(&rec, text, DEV_LABEL_UNIT | DEV_LABEL_COLON);
    return Child(parent, L"STATIC", text, SS_RIGHT, x, y, w, 20, id);
}
// The height of 120 includes the dropped-down part of the list, not just the closed box.
HWND List(HWND parent, int x, int y, int w, int id) {
    return Child(parent, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, x, y, w, 120, id);
}
void Add(HWND list, const wchar_t* text) { SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
int Selected(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0)); }
// CB_SETCURSEL sends no CBN_SELCHANGE, so a selection made by the program is not mistaken for the
// user's and does not cause a write on the panel.
void Select(HWND dialog, int id, int entry) { SendDlgItemMessageW(dialog, id, CB_SETCURSEL, entry, 0); }

// A record's word, first brought into its range.
uint32_t Clamped(DeviceContext* dev, int index, uint32_t max) {
    // A reference, so the record itself is corrected and not just the returned copy: a gate of 9
    // with a maximum of 3 becomes 3 in the record too.
    uint32_t& v = dev->params[index].val.u;
    if (v > max) v = max;
    return v;
}

// Clears the list first, as it is refilled on each change of mode. The order of the entries is
// what the entry translation counts on. Mode 1 gives two entries, mode 2 three, and any other
// value the frequency of inputs A, B and C.
void FillFunctions(HWND list, uint32_t mode) {
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    wchar_t text[64];
    if (mode == 1) {
        for (const wchar_t* name : {L"Period", L"Time interval"}) {
            PLT_swprintf(text, 64, L"%s (A)", Tr(name));
            Add(list, text);
        }
    } else if (mode == 2) {
        for (const wchar_t* name : {L"Total", L"RPM", L"Ratio"}) {
            PLT_swprintf(text, 64, L"%s (A)", Tr(name));
            Add(list, text);
        }
    } else {
        for (wchar_t input : {L'A', L'B', L'C'}) {
            PLT_swprintf(text, 64, L"%s (%c)", Tr(L"Frequency"), input);
            Add(list, text);
        }
    }
}
void FillGates(HWND list) {
    // The position is the value of the gate record, 0 for 0.01 s up to 3 for 10 s.
    for (const wchar_t* t : {L"0.01 s", L"0.1 s", L"1 s", L"10 s"}) Add(list, t);
}
void FillHold(HWND list) {
    // Positions 0 to 2 are the values of the hold record.
    for (const wchar_t* t : {L"Off", L"On", L"Toggle"}) Add(list, Tr(t));
}

DRV_PageSlot g_page;
DRV_PageSlot g_startStop;

}  // namespace

INT_PTR BK1823A_StartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStop, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            if (!HasTable(dev)) return TRUE;
            Group(page, Tr(L"Start-up parameters"), 8, 10, 250, 60, 100);
            // The check boxes use their record index as control id, which lets one loop serve both
            // controls and records here and in DUIM_READSETTINGS.
            Child(page, L"BUTTON", Tr(L"Set remote control"), BS_CHECKBOX | WS_TABSTOP, 18, 33, 150, 20, I_REMOTE);
            Group(page, Tr(L"Stop parameters"), 262, 10, 250, 60, 101);
            Child(page, L"BUTTON", Tr(L"Set local control"), BS_CHECKBOX | WS_TABSTOP, 272, 33, 150, 20, D_LOCAL);
            for (int id : {int(I_REMOTE), int(D_LOCAL)})
                CheckDlgButton(page, id, dev->params[id].val.u ? BST_CHECKED : BST_UNCHECKED);
            UTL_ScaleChildrenToDpi(page);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == I_REMOTE || LOWORD(wParam) == D_LOCAL) {
                const int id = LOWORD(wParam);
                // BS_CHECKBOX does not change its mark by itself, so the click is turned into a
                // toggle here. The record is not touched until the settings are read.
                CheckDlgButton(page, id, IsDlgButtonChecked(page, id) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
                return Answer(page, 1);
            }
            return FALSE;
        case DUIM_READSETTINGS:
            if (HasTable(dev))
                for (int id : {int(I_REMOTE), int(D_LOCAL)})
                    dev->params[id].val.u = IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0;
            return Answer(page, 1);
        case WM_CLOSE: return Answer(page, 1);
        default: return FALSE;
    }
}

INT_PTR BK1823A_ParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            if (!HasTable(dev)) return TRUE;
            Group(page, Tr(L"Writable parameters"), 8, 10, 272, 120, 1);
            // Row k gets label 2 + 2k and list 3 + 2k, so mode, function, gate and hold are lists
            // 3, 5, 7 and 9, the ids used in the rest of this procedure.
            const int rows[4] = {MODE, FUNCTION, GATE, HOLD};
            for (int k = 0; k < 4; ++k) {
                Label(page, dev->params[rows[k]], 18, 36 + 22 * k, 122, 2 + 2 * k);
                List(page, 150, 33 + 22 * k, 120, 3 + 2 * k);
            }
            wchar_t text[64];
            const std::pair<const wchar_t*, const wchar_t*> modes[] = {
                {L"Frequency", L"kHz"}, {L"Time", L"s"}, {L"Count", L"1"}};
            for (auto [name, unit] : modes) {
                PLT_swprintf(text, 64, L"%s [%s]", Tr(name), unit);
                Add(GetDlgItem(page, 3), text);
            }
            Select(page, 3, static_cast<int>(Clamped(dev, MODE, 2)));
            // Brought into range before the refill, which translates this number into a list
            // entry.
            Clamped(dev, FUNCTION, 7);
            SendMessageW(page, kRefill, 0, 0);
            FillGates(GetDlgItem(page, 7));
            Select(page, 7, static_cast<int>(Clamped(dev, GATE, 3)));
            FillHold(GetDlgItem(page, 9));
            Select(page, 9, static_cast<int>(Clamped(dev, HOLD, 2)));
            // Positions above are unscaled, so scaling comes last, when all the children exist.
            UTL_ScaleChildrenToDpi(page);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == 3 && HIWORD(wParam) == CBN_SELCHANGE && HasTable(dev)) {
                // Stored before the refill, because kRefill takes the mode from the record and not
                // from the list.
                dev->params[MODE].val.u = static_cast<uint32_t>(Selected(page, 3));
                SendMessageW(page, kRefill, 0, 0);
                return Answer(page, 1);
            }
            return FALSE;
        case kRefill:
            if (HasTable(dev)) {
                const uint32_t mode = dev->params[MODE].val.u;
                FillFunctions(GetDlgItem(page, 5), mode);
                // The function on record is not changed by a new mode; the translation only picks
                // the entry to show for it.
                Select(page, 5, BK1823A_FunctionToEntry(mode, dev->params[FUNCTION].val.u));
            }
            return TRUE;
        case DUIM_READSETTINGS:
            if (HasTable(dev)) {
                ParamRecord* p = dev->params;
                p[MODE].val.u = static_cast<uint32_t>(Selected(page, 3));
                // Needs the mode assigned just above: the same entry stands for another function
                // in another mode.
                p[FUNCTION].val.u = BK1823A_EntryToFunction(p[MODE].val.u, Selected(page, 5));
                p[GATE].val.u = static_cast<uint32_t>(Selected(page, 7));
                p[HOLD].val.u = static_cast<uint32_t>(Selected(page, 9));
            }
            return Answer(page, 1);
        case WM_CLOSE: return Answer(page, 1);
        case WM_DESTROY: return FALSE;
        default: return FALSE;
    }
}

namespace {

// The list of a record on the panel and how its entries map to the record.
void RefreshList(HWND panel, int listId, uint32_t status, int entry) {
    HWND list = GetDlgItem(panel, listId);
    DUI_SetControlStatus(list, status);
    if (!SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0) && Selected(panel, listId) != entry)
        Select(panel, listId, entry);
}

// Writes only text that changed, which spares the control a needless repaint on the timer's
// repeated passes.
void SetWhenDiffers(HWND control, const wchar_t* text) {
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// Updates the controls that belong to one record. Mode and control have none on the panel, so
// their indexes pass through without effect.
void Refresh(HWND panel, DeviceContext* dev, int index, uint32_t status) {
    const ParamRecord* p = dev->params;
    switch (index) {
        case FUNCTION:
            RefreshList(panel, 2, status, BK1823A_FunctionToEntry(p[MODE].val.u, p[FUNCTION].val.u));
            break;
        case GATE: RefreshList(panel, 4, status, static_cast<int>(p[GATE].val.u)); break;
        case HOLD: RefreshList(panel, 6, status, static_cast<int>(p[HOLD].val.u)); break;
        case VALUE: {
            const uint32_t mode = p[MODE].val.u;
            wchar_t text[96];
            // The caption follows the mode on record: 1 gives "Time [s]:", 2 gives "Count [1]:",
            // anything else "Frequency [kHz]:", before translation.
            PLT_swprintf(text, 96, L"%s [%s]:", Tr(mode == 1 ? L"Time" : mode == 2 ? L"Count" : L"Frequency"),
                         mode == 1 ? L"s" : mode == 2 ? L"1" : L"kHz");
            SetWhenDiffers(GetDlgItem(panel, 9), text);
            DUI_SetControlStatus(GetDlgItem(panel, 10), status);
            PLT_swprintf(text, 96, L"%.6f", p[VALUE].val.d);
            SetWhenDiffers(GetDlgItem(panel, 10), text);
            break;
        }
        default: break;
    }
}

// Labels get the odd ids 1, 3 and 5 and their lists 2, 4 and 6; caption and value box are 9 and
// 10, the action list 11 and its button 12. Refresh and the panel procedure address the controls
// by these numbers.
void BuildPanel(HWND panel, DeviceContext* dev) {
    Group(panel, Tr(L"Adjustable parameters"), 8, 3, 288, 96, 101);
    const int rows[3] = {FUNCTION, GATE, HOLD};
    const int widths[3] = {120, 88, 88};
    for (int k = 0; k < 3; ++k) {
        Label(panel, dev->params[rows[k]], 18, 24 + 22 * k, 118, 1 + 2 * k);
        List(panel, 139, 24 + 22 * k, widths[k], 2 + 2 * k);
    }
    // The lists must have their entries before the closing Refresh loop can select one.
    FillFunctions(GetDlgItem(panel, 2), dev->params[MODE].val.u);
    FillGates(GetDlgItem(panel, 4));
    FillHold(GetDlgItem(panel, 6));
    Group(panel, Tr(L"Measure parameters"), 308, 3, 228, 52, 103);
    Label(panel, dev->params[VALUE], 318, 25, 118, 9);
    HWND edit = Child(panel, L"EDIT", L"", ES_RIGHT | ES_READONLY | WS_BORDER, 439, 25, 88, 20, 10);
    if (edit) {
        SetPropW(edit, kEmphasis, reinterpret_cast<HANDLE>(1));
        UTL_SetReadOnlyEdit(edit);
    }
    if (dev->actionCount && dev->actions) {
        Group(panel, Tr(L"Make operation"), 8, 113, 288, 52, 104);
        HWND actions = List(panel, 18, 134, 198, 11);
        // Entries stand in the order of the device's actions, so the selected position is directly
        // the action index used by the Set button.
        for (int i = 0; i < dev->actionCount; ++i) Add(actions, Tr(dev->actions[i].label));
        Select(panel, 11, 0);
        Child(panel, L"BUTTON", Tr(L"Set"), BS_PUSHBUTTON | WS_TABSTOP, 226, 134, 60, 22, 12);
    }
    UTL_ScaleChildrenToDpi(panel);
    // Shows what the records hold already, without waiting for the first timer reading.
    for (int i = 0; i <= VALUE; ++i) Refresh(panel, dev, i, dev->params[i].status);
    dev->panelTicks = 0;
}

// Queues the write instead of talking to the counter from the window procedure; the outcome goes
// to the panel's parent as OCM_RESULT.
void PostWrite(HWND panel, DeviceContext* dev, int index, uint32_t value) {
    ParamValue v{};
    v.u = value;
    DEV_PostWrite(dev, dev->ops.OpWrite, index, &v, GetParent(panel), OCM_RESULT);
}

}  // namespace

INT_PTR BK1823A_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // The device arrives with WM_INITDIALOG and is kept in the window's user data, from which
    // later messages fetch it.
    DeviceContext* dev = message == WM_INITDIALOG
                             ? reinterpret_cast<DeviceContext*>(lParam)
                             : reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (HasTable(dev)) BuildPanel(panel, dev);
            break;
        case WM_COMMAND:
            if (!HasTable(dev)) break;
            if (HIWORD(wParam) == CBN_SELCHANGE) {
                switch (LOWORD(wParam)) {
                    case 2:
                        // The list position is translated with the mode on record, the one the
                        // function list was filled for when the panel was built or a later one
                        // read from the device.
                        PostWrite(panel, dev, FUNCTION,
                                  BK1823A_EntryToFunction(dev->params[MODE].val.u, Selected(panel, 2)));
                        return 1;
                    case 4: PostWrite(panel, dev, GATE, static_cast<uint32_t>(Selected(panel, 4))); return 1;
                    case 6: PostWrite(panel, dev, HOLD, static_cast<uint32_t>(Selected(panel, 6))); return 1;
                    default: break;
                }
            } else if (LOWORD(wParam) == 12 && HIWORD(wParam) == BN_CLICKED) {
                DEV_PostAction(dev, dev->ops.OpAction, Selected(panel, 11), GetParent(panel), OCM_RESULT);
                return 1;
            }
            break;
        case WM_TIMER:
            // A hidden panel neither reads nor advances its counter; it resumes with the same
            // record when shown again.
            if (!HasTable(dev) || !IsWindowVisible(panel)) break;
            if (wParam == 1) {
                // Timer 1 reads one record a tick from the device, and the result comes back as
                // DUIM_UPDATECONTROL. The remainder runs over 0 to 5, mode to value, so tick 13
                // reads record 1 and the start-up and stop settings are left out.
                DEV_PostRead(dev, dev->ops.OpRead, dev->panelTicks % 6, panel, DUIM_UPDATECONTROL);
                ++dev->panelTicks;
            } else if (wParam == 2) {
                const int index = dev->panelTicks % 6;
                // Timer 2 asks nothing of the device and just redraws from the record and its
                // stored status.
                SendMessageW(panel, DUIM_UPDATECONTROL, index, static_cast<LPARAM>(dev->params[index].status));
                ++dev->panelTicks;
            }
            break;
        case DUIM_UPDATECONTROL:
            if (!HasTable(dev)) break;
            // wParam carries the record index and lParam its status, whether the message comes
            // from a finished reading or from timer 2.
            Refresh(panel, dev, static_cast<int>(wParam), static_cast<uint32_t>(lParam));
            SetWindowLongPtrW(panel, DWLP_MSGRESULT, 1);
            return 1;
        case WM_DESTROY:
            // A parent gets WM_DESTROY before its children are destroyed, so the value box still
            // exists here and its property can be removed in time.
            if (HWND edit = GetDlgItem(panel, 10)) {
                UTL_ClearReadOnlyEdit(edit);
                RemovePropW(edit, kEmphasis);
            }
            break;
        case WM_CLOSE: return 1;
        default: break;
    }
    // Messages that were not answered with a return above, WM_INITDIALOG and WM_DESTROY among
    // them, also pass through the shared panel procedure.
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
