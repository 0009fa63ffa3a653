// The balances' settings pages and on-line panel. The panel never reads by
// itself: the measurement timer's readings fill the records, the panel's
// timer only shows them.
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/balance.h"
#include "drivers/meters/lab_meters.h"
#include "foundation/translate.h"

namespace {

// Builds the dialogs from the balance's parameter records and turns button clicks into queued
// actions. The enumerators are record indexes, passed on to the control builders and to
// LAB_RefreshRecords. Each page finds its device through its own page slot, the panel through
// LAB_PanelDevice, and messages not answered here go on to the shared procedures. Controls are
// created only when the device has its parameter table.
enum { WEIGHT = 0, FLOW, STATUS, DENSITY, FILTER, NEGATIVE_FLOW, SET_REMOTE = 10, SET_LOCAL };
// Indexes handed to PB3002_Action; they are not consecutive, so they cannot be derived from the
// button order.
enum { ACT_ZERO = 0, ACT_TARE = 4, ACT_CLEAR_TARE = 5 };

// One page of a kind is open at a time.
DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

}  // namespace

INT_PTR PB3002_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, T(L"Parameters"), 0, 0, 1, 3, 4000);
            int row = 0;
            // The record selects the parameter, the counter the row: density in row 0, filter in
            // row 1, negative flow in row 2.
            for (int record : {DENSITY, FILTER, NEGATIVE_FLOW}) DUI_CreateParamControl(page, record, dev, 0, nullptr, 0, row++);
        }
    } else if (message == DUIM_SETUPLEVEL) {
        return 1;  // nothing here waits for a level to enable it
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR PB3002_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // The shared page needs only the slot and the two records that hold the start-up and the stop
    // choice.
    return LAB_StartStopPage(page, message, wParam, lParam, g_startStopPage, SET_REMOTE, SET_LOCAL);
}

INT_PTR PB3002_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = LAB_PanelDevice(panel, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (DRV_HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, T(L"Measure parameters"), 0, 2);
                DUI_CreatePanelControl(panel, WEIGHT, dev, 0);
                DUI_CreatePanelControl(panel, FLOW, dev, 1);
                DUI_CreateOperationBox(panel, dev, 4);
                DUI_CreatePanelGroup(panel, 0, T(L"Status parameters"), DUI_PANEL_RIGHT | 0, 1);
                DUI_CreatePanelControl(panel, STATUS, dev, DUI_PANEL_RIGHT | 0);
                DUI_CreatePanelGroup(panel, 0, T(L"Advanced buttons"), DUI_PANEL_RIGHT | 3, 2);
                DUI_CreatePanelButton(panel, PB3002_ID_ZERO, T(L"Zero"), 0, 3, DUI_PANEL_RIGHT | 3, 0);
                DUI_CreatePanelButton(panel, PB3002_ID_TARE, T(L"Tare"), 1, 3, DUI_PANEL_RIGHT | 3, 0);
                DUI_CreatePanelButton(panel, PB3002_ID_CLEAR_TARE, T(L"Clear tare"), 2, 3, DUI_PANEL_RIGHT | 3, 0);
            }
            break;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // -1 marks a command that is none of the three buttons; it falls through to the shared
            // panel procedure.
            const int action = id == PB3002_ID_ZERO ? ACT_ZERO
                               : id == PB3002_ID_TARE ? ACT_TARE
                               : id == PB3002_ID_CLEAR_TARE ? ACT_CLEAR_TARE
                                                            : -1;
            if (action >= 0 && HIWORD(wParam) == BN_CLICKED && dev) {
                // The action is queued instead of run here, and its result is sent to the panel's
                // parent as OCM_RESULT.
                DEV_PostActionEx(dev, PB3002_Action, action, GetParent(panel), OCM_RESULT, 2);
                return 1;
            }
            break;
        }
        case WM_TIMER:
            // Without records there is nothing to show, and the tick goes to the shared procedure
            // instead.
            if (!DRV_HasParams(dev)) break;
            LAB_RefreshRecords(panel, dev, {WEIGHT, FLOW});
            return 1;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
