// The sound level meter's on-line panel. The reader thread keeps the
// records; the panel's timer only shows them. The state readout reads as
// words, not as the number the record holds.
#include <cwchar>

#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/meters/dt8852.h"
#include "drivers/meters/lab_meters.h"
#include "foundation/translate.h"

namespace {

enum { LEVEL = 0, MODE, FILTER, RANGE, STATUS };

// The state's control as "Ready" or "Overrange"; false for another value
// (the common body shows it then).
bool ShowState(HWND panel, DeviceContext* dev, uint32_t status) {
    const uint32_t state = DRV_PeekWord(&dev->params[STATUS]);
    if (state > 1) return false;
    HWND control = GetDlgItem(panel, STATUS);
    if (!control) return false;
    const wchar_t* text = TR_TranslateDevText(state == 0 ? L"Ready" : L"Overrange");
    wchar_t shown[64] = {};
    GetWindowTextW(control, shown, 64);
    if (std::wcscmp(shown, text) != 0) SetWindowTextW(control, text);
    DUI_SetControlStatus(control, status);
    return true;
}

}  // namespace

INT_PTR DT8852_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = LAB_PanelDevice(panel, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (DRV_HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 4);
                for (int record : {MODE, FILTER, RANGE}) DUI_CreatePanelControl(panel, record, dev, record - MODE);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT | 0, 1);
                DUI_CreatePanelControl(panel, STATUS, dev, DUI_PANEL_RIGHT | 0);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_RIGHT | 3, 1);
                DUI_CreatePanelControl(panel, LEVEL, dev, DUI_PANEL_RIGHT | 3);
            }
            break;
        case WM_TIMER:
            if (!DRV_HasParams(dev) || !IsWindowVisible(panel)) break;
            LAB_RefreshRecords(panel, dev, {LEVEL, MODE, FILTER, RANGE, STATUS});
            return 1;
        case DUIM_UPDATECONTROL:
            if (wParam == STATUS && DRV_HasParams(dev) && ShowState(panel, dev, static_cast<uint32_t>(lParam))) return 1;
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
