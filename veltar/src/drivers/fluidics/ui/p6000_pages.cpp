// The P6000's settings pages and on-line panel: the model's ranges on the
// flow and pressure edits as the model is chosen, and a panel that asks for
// the status on every eighth tick while the pressure the pump reports on its
// own is shown on every tick.
#include "drivers/fluidics/p6000.h"

#if VELTAR_DRIVER_PAGES

#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/fluidics/ui/p6000_pp03_page_util.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"

namespace {

// The parameters page ties the ranges of three number edits to the model selected in the list, and
// the panel shows values that arrive by posted reads or are already held in the device's records.
// Both page procedures get their device through a page slot, while the panel keeps it in the
// window's user data. Each procedure handles what is special to this pump and leaves the other
// messages to the common settings or panel procedure. The enum values serve both as record indexes
// and as control ids, so one number finds the value and its window.
enum { MODEL = 0, PUMP = 4, SET_FLOW = 6, LOW_LIMIT = 8, HIGH_LIMIT = 9, STATUS = 15, PRESSURE = 16 };
enum { INITIAL_STATE = 17, FINAL_STATE = 18 };
// Private to the parameters page, which sends it to itself when another model is picked.
constexpr UINT kModelRule = WM_USER + 80;

DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

// The edits' limits from the model the list shows.
void ApplyModelRule(HWND page, DeviceContext* dev) {
    // No selection counts as a model outside the table.
    const LRESULT sel = SendMessageW(GetDlgItem(page, MODEL), CB_GETCURSEL, 0, 0);
    double flow = 0, pressure = 0;
    P6000_ModelRange(sel < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(sel), &flow, &pressure);
    ParamValue lo{}, hi{};
    // Only the upper bound changes between the calls; lo stays zero, so flow runs from 0 to the
    // model's flow limit with one decimal, and both pressure limits from 0 to its pressure limit
    // with two.
    hi.d = flow;
    int decimals = 1;
    DUI_SetupNumberEditEx(GetDlgItem(page, SET_FLOW), &dev->params[SET_FLOW], &lo, &hi, &decimals);
    hi.d = pressure;
    decimals = 2;
    for (int i : {int(LOW_LIMIT), int(HIGH_LIMIT)})
        DUI_SetupNumberEditEx(GetDlgItem(page, i), &dev->params[i], &lo, &hi, &decimals);
}

void ShowStatus(HWND panel, DeviceContext* dev, uint32_t result) {
    if (HWND c = GetDlgItem(panel, STATUS)) {
        DUI_SetControlStatus(c, result);
        // After a failed read the control takes the error status but keeps its last text. A good
        // read maps 1, 2 and 3 to their words and any other value, such as 0 or 7, to "Ready".
        if (result == 0) {
            const uint32_t s = dev->params[STATUS].val.u;
            const wchar_t* text = s == 1 ? L"Running" : s == 2 ? L"Start" : s == 3 ? L"Purge" : L"Ready";
            // The text is set only when it differs, which spares the control a needless repaint.
            if (UTL_WindowTextDiffers(c, TR_TranslateDevText(text))) SetWindowTextW(c, TR_TranslateDevText(text));
        }
    }
    // The timer posts no read for these two, so the arrival of a status answer is the moment they
    // are redrawn, each with the status of its own record.
    for (int i : {int(PUMP), int(SET_FLOW)}) DUI_UpdatePanelControl(panel, i, dev, dev->params[i].status);
}

}  // namespace

INT_PTR P6000_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (DRV_HasParams(dev)) {
        switch (message) {
            case WM_INITDIALOG: {
                pumppage::Group(page, dev, L"Model parameters", 0, 0, 1, 4000, {MODEL});
                pumppage::Group(page, dev, L"Basic parameters", 0, 3, 3, 4003, {SET_FLOW, LOW_LIMIT, HIGH_LIMIT});
                // The controls have to exist before the common procedure initialises the page, and
                // the ranges come last because they depend on the selection in the model list.
                const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                ApplyModelRule(page, dev);
                return r;
            }
            case WM_COMMAND:
                if (LOWORD(wParam) == MODEL && HIWORD(wParam) == CBN_SELCHANGE)
                    return SendMessageW(page, kModelRule, 0, 0), TRUE;
                break;
            case kModelRule: ApplyModelRule(page, dev); return TRUE;
            case DUIM_SETUPLEVEL:
                pumppage::Enable(page, MODEL, wParam != 0);
                return pumppage::Handled(page);
            case DUIM_SHOWSETTINGS:
                // The order matters: the model is put in the list first, the ranges are then taken
                // from that selection, and the remaining values are shown under the new ranges.
                DUI_ShowParamValue(page, MODEL, dev);
                ApplyModelRule(page, dev);
                DUI_ShowSettings(page, dev);
                return pumppage::Handled(page);
            case WM_DESTROY: {
                const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                return r;
            }
            default: break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR P6000_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        pumppage::StartStopGroups(page, dev, {INITIAL_STATE}, {FINAL_STATE});
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR P6000_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    // The creator passes the device as lParam of WM_INITDIALOG; messages that come before it find
    // zero in the user data.
    if (message == WM_INITDIALOG) SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    if (DRV_HasParams(dev)) {
        switch (message) {
            case WM_INITDIALOG:
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 2);
                DUI_CreatePanelControl(panel, PUMP, dev, 0);
                DUI_CreatePanelControl(panel, SET_FLOW, dev, 1);
                DUI_CreateOperationBox(panel, dev, 4);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT, 2);
                DUI_CreatePanelControl(panel, STATUS, dev, DUI_PANEL_RIGHT | 0);
                DUI_CreatePanelControl(panel, PRESSURE, dev, DUI_PANEL_RIGHT | 1);
                break;
            case WM_TIMER:
                // The count starts the cycle at once when it is 0, then at 8, 16 and so on. The
                // answer returns to this panel as DUIM_UPDATECONTROL with STATUS in wParam, which
                // leads to ShowStatus.
                if (dev->panelTicks % 8 == 0) DEV_PostRead(dev, dev->ops.OpRead, STATUS, panel, DUIM_UPDATECONTROL);
                DUI_UpdatePanelControl(panel, PRESSURE, dev, dev->params[PRESSURE].status);
                ++dev->panelTicks;
                return TRUE;
            case DUIM_UPDATECONTROL:
                if (wParam == STATUS) return ShowStatus(panel, dev, static_cast<uint32_t>(lParam)), TRUE;
                break;
            default: break;
        }
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
