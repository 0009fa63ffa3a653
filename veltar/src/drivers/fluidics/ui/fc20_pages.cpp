// The FC20's settings page (the rack size) and on-line panel: the operation
// box, and the tube polled on every tick with its moving and error states in
// words.
#include "drivers/fluidics/ui/collector_pages.h"

#if VELTAR_DRIVER_PAGES

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "foundation/translate.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// The indices double as control ids. PARAM_COUNT is the smallest table the panel accepts, so the
// records named here can be indexed after HasTable.
enum { TOTAL_VIALS = 1, VIAL_POSITION = 2, T_MOVING = 3, PARAM_COUNT = 5 };

const int kPageRows[] = {TOTAL_VIALS};
DRV_PageSlot g_paramPage;

bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }

// Passing true for errorShown makes a tube of -1 read "Error", but a nonzero T_MOVING still wins
// and shows "Moving...".
void ShowTube(HWND panel, DeviceContext* dev, uint32_t status) {
    FLU_ShowTube(panel, dev, VIAL_POSITION, status, dev->params[T_MOVING].val.u != 0, true);
}

}  // namespace

INT_PTR FC20_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 1, nullptr);
}

INT_PTR FC20_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = FLU_PanelDevice(panel, message, lParam);
    // From here on the records are used unchecked; a device without them is left to the shared
    // procedure.
    if (!HasTable(dev)) return DUI_PanelProc(panel, message, wParam, lParam, dev);
    switch (message) {
        case WM_INITDIALOG: {
            DUI_CreateOperationBox(panel, dev, 0);
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT | 0, 1);
            DUI_CreatePanelControl(panel, VIAL_POSITION, dev, DUI_PANEL_RIGHT | 0);
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            // Posted after the shared set-up so that the tube is asked for at once and not only at
            // the first tick.
            DEV_PostRead(dev, dev->ops.OpRead, VIAL_POSITION, panel, DUIM_UPDATECONTROL);
            return r;
        }
        case WM_TIMER:
            DEV_PostRead(dev, dev->ops.OpRead, VIAL_POSITION, panel, DUIM_UPDATECONTROL);
            // The read just posted answers later through DUIM_UPDATECONTROL. This draws what the
            // records hold now, so a change of T_MOVING shows without waiting for that answer.
            if (IsWindowVisible(panel)) ShowTube(panel, dev, dev->params[VIAL_POSITION].status);
            ++dev->panelTicks;
            return TRUE;
        case DUIM_UPDATECONTROL:
            // Updates for other controls go on to the shared procedure.
            if (wParam != VIAL_POSITION) break;
            ShowTube(panel, dev, static_cast<uint32_t>(lParam));
            return TRUE;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
