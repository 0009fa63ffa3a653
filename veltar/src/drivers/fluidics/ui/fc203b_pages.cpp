// The FC203B's settings pages (unit address, rack, the 21LV racks; remote
// control at start-up and local control at the end) and its on-line panel:
// tube and valve, the status read every fourth tick, and the manual
// buttons, each an action job on the request worker.
#include "drivers/fluidics/ui/collector_pages.h"

#if VELTAR_DRIVER_PAGES

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Each value is both the index of a record and the id of its control on the panel, so one number
// serves dev->params and GetDlgItem alike.
enum { ADDRESS = 0, TOTAL_VIALS = 1, VIAL_POSITION = 2, VALVE = 3, T_MOVING = 5, T_CFG = 6, SPECIAL = 8 };
constexpr int kParamCount = 9;
enum { A_START = 0, A_COLLECT = 1, A_WASTE = 2, A_NEXT = 3, A_STOP = 4 };
// Both bits live in the T_CFG record and are independent: 0x3 means both boxes are ticked.
constexpr uint32_t kRemoteBit = 0x1, kLocalBit = 0x2;
constexpr int kPollEvery = 4;

// Control ids of the start-up/stop page and of the panel's buttons.
constexpr int kStartGroup = 100, kStopGroup = 101, kRemoteBox = 110, kLocalBox = 111;
// Record controls use their index, 0 to 8, as id, so the button ids stay clear of that range.
constexpr int kStartButton = 5001, kStopButton = 5002, kCwButton = 5003, kNextButton = 5004;

// The length is passed to DOL_ParamPage as a plain 3; a row added here needs that count raised
// too.
const int kPageRows[] = {ADDRESS, TOTAL_VIALS, SPECIAL};
DRV_PageSlot g_paramPage;
// Each page has its own slot, so the two pages do not share one device entry.
DRV_PageSlot g_startStopPage;

// Once this holds, indices up to SPECIAL (8) can be used without another range test, as the code
// below does.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= kParamCount; }
const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

HWND Child(HWND page, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, page,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // A control made with CreateWindowExW starts with the system font and does not take over the
    // page's, so the font is sent to each child.
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return c;
}

bool Checked(HWND page, int id) { return SendDlgItemMessageW(page, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Any value other than zero reads "Collect". The status affects the control's marking, not which
// word is chosen.
void ShowValve(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND control = GetDlgItem(panel, VALVE);
    if (!control) return;
    DUI_SetControlStatus(control, status);
    const wchar_t* text = T(dev->params[VALVE].val.u ? L"Collect" : L"Waste");
    if (UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

// The last argument is false, so a tube of -1 appears as a number and not as "Error".
void ShowTube(HWND panel, DeviceContext* dev, uint32_t status) {
    FLU_ShowTube(panel, dev, VIAL_POSITION, status, dev->params[T_MOVING].val.u != 0, false);
}

// The reply returns to the panel as DUIM_UPDATECONTROL with VIAL_POSITION in wParam and the read's
// status in lParam.
void PostStatusRead(HWND panel, DeviceContext* dev) {
    DEV_PostRead(dev, dev->ops.OpRead, VIAL_POSITION, panel, DUIM_UPDATECONTROL);
}

// Start, stop and next map to fixed actions, while C/W picks the opposite of the valve record:
// value 1 gives A_WASTE, 0 gives A_COLLECT. The choice therefore rests on the last stored valve
// side. -1 marks an id that is not one of the four buttons.
int ButtonAction(DeviceContext* dev, int id) {
    switch (id) {
        case kStartButton: return A_START;
        case kStopButton: return A_STOP;
        case kCwButton: return dev->params[VALVE].val.u ? A_WASTE : A_COLLECT;
        case kNextButton: return A_NEXT;
        default: return -1;
    }
}

}  // namespace

INT_PTR FC203B_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 3, nullptr);
}

INT_PTR FC203B_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            // Without a full table the page stays empty. DUIM_READSETTINGS makes the same test,
            // since it would otherwise read boxes that were never created.
            if (!HasTable(dev)) return FALSE;
            Child(page, L"Button", T(L"Start-up parameters"), BS_GROUPBOX, kStartGroup, 8, 10, 250, 50);
            Child(page, L"Button", T(L"Stop parameters"), BS_GROUPBOX, kStopGroup, 262, 10, 250, 50);
            Child(page, L"Button", T(L"Set remote control"), BS_CHECKBOX | WS_TABSTOP, kRemoteBox, 18, 30, 220, 20);
            Child(page, L"Button", T(L"Set local control"), BS_CHECKBOX | WS_TABSTOP, kLocalBox, 272, 30, 220, 20);
            const uint32_t cfg = dev->params[T_CFG].val.u;
            // With cfg 0x2 the remote box starts clear and the local box ticked.
            SendDlgItemMessageW(page, kRemoteBox, BM_SETCHECK, cfg & kRemoteBit ? BST_CHECKED : BST_UNCHECKED, 0);
            SendDlgItemMessageW(page, kLocalBox, BM_SETCHECK, cfg & kLocalBit ? BST_CHECKED : BST_UNCHECKED, 0);
            // The positions above are unscaled pixels, so this has to follow the creation of the
            // last child; one added later would keep its raw size.
            UTL_ScaleChildrenToDpi(page);
            return TRUE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id != kRemoteBox && id != kLocalBox) return FALSE;
            // The boxes do not toggle themselves.
            SendDlgItemMessageW(page, id, BM_SETCHECK, Checked(page, id) ? BST_UNCHECKED : BST_CHECKED, 0);
            return TRUE;
        }
        case DUIM_READSETTINGS: {
            if (!HasTable(dev)) return TRUE;
            // A reference, so the changes below go straight into the record.
            uint32_t& cfg = dev->params[T_CFG].val.u;
            // Both bits are cleared first so that an unticked box removes its bit, while the other
            // bits of the record survive: 0x7 with only the local box ticked becomes 0x4, then
            // 0x6.
            cfg &= ~(kRemoteBit | kLocalBit);
            if (Checked(page, kRemoteBox)) cfg |= kRemoteBit;
            if (Checked(page, kLocalBox)) cfg |= kLocalBit;
            return TRUE;
        }
        // Reporting the message as handled keeps the dialog manager's own close handling from
        // running.
        case WM_CLOSE: return TRUE;
        default: return FALSE;
    }
}

INT_PTR FC203B_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = FLU_PanelDevice(panel, message, lParam);
    // The handlers below index the records directly, so a panel without a full table goes wholly
    // to the shared procedure.
    if (!HasTable(dev)) return DUI_PanelProc(panel, message, wParam, lParam, dev);
    switch (message) {
        case WM_INITDIALOG: {
            DUI_CreatePanelGroup(panel, 0, T(L"Status parameters"), 0, 2);
            DUI_CreatePanelControl(panel, VIAL_POSITION, dev, 0);
            DUI_CreatePanelControl(panel, VALVE, dev, 1);
            DUI_CreateOperationBox(panel, dev, 4);
            DUI_CreatePanelGroup(panel, 0, T(L"Manual control"), DUI_PANEL_RIGHT | 0, 1);
            const struct {
                int id;
                const wchar_t* caption;
            } kButtons[] = {{kStartButton, L"START"}, {kStopButton, L"STOP"}, {kCwButton, L"C/W"}, {kNextButton, L"NEXT"}};
            for (int k = 0; k < 4; ++k)
                DUI_CreatePanelButton(panel, kButtons[k].id, T(kButtons[k].caption), k, 4, DUI_PANEL_RIGHT | 0, 0);
            // The shared set-up runs once the controls exist, and the first read is posted after
            // it, so the tube need not wait for the fourth tick.
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            PostStatusRead(panel, dev);
            return r;
        }
        case WM_TIMER:
            // Counted from 1: the fourth, eighth, ... tick reads the status.
            if (++dev->panelTicks % kPollEvery == 0) PostStatusRead(panel, dev);
            // Redrawn on every tick from the stored record, without asking the device; a hidden
            // panel skips the work.
            if (IsWindowVisible(panel)) ShowValve(panel, dev, dev->params[VALVE].status);
            return TRUE;
        case WM_COMMAND: {
            const int action = ButtonAction(dev, LOWORD(wParam));
            // Other controls and other notifications of these buttons leave the switch and reach
            // the shared procedure.
            if (action < 0 || HIWORD(wParam) != BN_CLICKED) break;
            // The outcome goes to the parent window as OCM_RESULT, not to this panel.
            DEV_PostAction(dev, dev->ops.OpAction, action, GetParent(panel), OCM_RESULT);
            return TRUE;
        }
        case DUIM_UPDATECONTROL:
            if (wParam == VIAL_POSITION) {
                ShowTube(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            if (wParam == VALVE) {
                ShowValve(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
