// The LC-7080 controller's on-line panel: its four status records, and the
// run messages of the on-line window, which are what tell the driver that a
// run started, ended, paused or resumed.
#include <cstdint>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/meters/lc7080.h"
#include "foundation/translate.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/window_helpers.h"

namespace {

// The number the panel's single group is created with; the device's records keep their own indices
// as control ids.
constexpr int kStatusGroup = 4000;
// Position in this list is the row in the panel. Each entry is both an index into dev->params and
// the id of the control showing that record, which is why the timer can send it as wParam.
constexpr int kRecords[] = {LC7080_STATUS, LC7080_RECYCLE, LC7080_COLLECT, LC7080_TUBE};

DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

}  // namespace

// The device arrives in lParam of WM_INITDIALOG and is kept in the window's user data for later
// messages. A case that breaks goes on to DUI_PanelProc; one that returns ends the handling here.
INT_PTR LC7080_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    switch (message) {
    case WM_INITDIALOG:
        dev = reinterpret_cast<DeviceContext*>(lParam);
        SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
        if (DRV_HasParams(dev)) {
            DUI_CreatePanelGroup(panel, kStatusGroup, TR_TranslateDevText(L"Status parameters"), 0, 4);
            for (uint32_t row = 0; row < 4; ++row) DUI_CreatePanelControl(panel, kRecords[row], dev, row);
        }
        break;
    case WM_TIMER:
        if (!DRV_HasParams(dev)) return 1;
        // SendMessageW calls this same procedure before it returns, so the tube record gets its
        // special text below and the others reach DUI_PanelProc.
        for (int index : kRecords)
            SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index), DRV_PeekStatus(&dev->params[index]));
        return 1;
    case DUIM_UPDATECONTROL:
        // Tube number 0 is shown as the word "Home". Returning 1 keeps DUI_PanelProc from handling
        // this update as well; any other tube number breaks out and is left to it.
        if (DRV_HasParams(dev) && wParam == LC7080_TUBE && LC7080_Tube(dev) == 0) {
            if (HWND control = GetDlgItem(panel, LC7080_TUBE)) {
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                const wchar_t* home = TR_TranslateDevText(L"Home");
                if (UTL_WindowTextDiffers(control, home)) SetWindowTextW(control, home);
            }
            return 1;
        }
        break;
    // Both messages carry the time in lParam. The run is started or ended first and the status
    // updated after it, with the same time.
    case OCM_RUNSTARTED:
    case OCM_RUNENDED: {
        const double t = GUI_GetDoubleParam(lParam);
        if (message == OCM_RUNSTARTED) LC7080_StartRun(dev, t);
        else LC7080_EndRun(dev, t);
        LC7080_UpdateStatus(dev, t);
        break;
    }
    case OCM_PAUSED:
        LC7080_SetPaused(dev, 1);
        break;
    case OCM_RESUMED:
        LC7080_SetPaused(dev, 0);
        break;
    // Answered here, so a close request does not reach DUI_PanelProc.
    case WM_CLOSE:
        return 1;
    case WM_DESTROY:
        return DUI_PanelProc(panel, message, wParam, lParam, nullptr);
    default:
        break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
