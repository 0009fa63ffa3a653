// The thermometer's on-line panel: the reader thread keeps the records, the
// panel's timer only shows them while the panel is seen.
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/meters/lab_meters.h"
#include "drivers/meters/tm917.h"
#include "foundation/translate.h"

// Shows record 0 as the measured value and record 1 as the status, and redraws both on timer
// ticks. LAB_PanelDevice comes first because it gets the message and lParam to find the device,
// WM_INITDIALOG included.
INT_PTR TM917_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = LAB_PanelDevice(panel, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 0, 1);
            DUI_CreatePanelControl(panel, 0, dev, 0);
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT | 0, 1);
            DUI_CreatePanelControl(panel, 1, dev, DUI_PANEL_RIGHT | 0);
        }
    } else if (message == WM_TIMER && IsWindowVisible(panel) && DRV_HasParams(dev)) {
        // The list must name the records given controls above. A hidden panel or a device without
        // records skips this and leaves the tick to DUI_PanelProc.
        LAB_RefreshRecords(panel, dev, {0, 1});
        return 1;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
