// The thermometer's on-line panel. Only the first temperature is refreshed
// by the panel's timer; the second shows what it had when the panel opened.
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/meters/almemo.h"
#include "drivers/meters/lab_meters.h"
#include "foundation/translate.h"

INT_PTR ALMEMO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = LAB_PanelDevice(panel, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 0, 2);
            DUI_CreatePanelControl(panel, 1, dev, 0);
            DUI_CreatePanelControl(panel, 2, dev, 1);
        }
    } else if (message == WM_TIMER && (wParam == 1 || wParam == 2) && IsWindowVisible(panel) && DRV_HasParams(dev)) {
        SendMessageW(panel, DUIM_UPDATECONTROL, 1, static_cast<LPARAM>(dev->params[1].status));
        ++dev->panelTicks;
        return 1;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
