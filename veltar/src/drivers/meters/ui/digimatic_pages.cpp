// The indicator's pages and on-line panel. While the deflection is measured
// the panel shows the measurement; while it is not, the panel asks for a
// reading every fourth tick, so that it still moves.
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/digimatic.h"
#include "drivers/meters/lab_meters.h"
#include "foundation/translate.h"

namespace {

// Sets up one settings page by hand, leaves the start-up/stop page to LAB_StartStopPage, and runs
// a panel whose timer picks between two sources for the deflection. The device reaches the panel
// through LAB_PanelDevice, which stores it at WM_INITDIALOG, and the pages through their slots. A
// posted read reports back as DUIM_UPDATECONTROL, the same message the measured branch sends
// directly, so the common body shows both alike.
enum { RESOLUTION = 1, DEFLECTION, STATUS, LOCK, UNLOCK };

// One page of a kind is open at a time.
DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

}  // namespace

INT_PTR DIGIMATIC_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, RESOLUTION, dev, 0, nullptr, 0, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR DIGIMATIC_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // LOCK is the record set on the start-up side and UNLOCK the one on the stop side. The shared
    // page shows both as check boxes.
    return LAB_StartStopPage(page, message, wParam, lParam, g_startStopPage, LOCK, UNLOCK);
}

INT_PTR DIGIMATIC_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = LAB_PanelDevice(panel, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 0, 1);
            DUI_CreatePanelControl(panel, DEFLECTION, dev, 0);
            DUI_CreateOperationBox(panel, dev, 3);
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT | 0, 1);
            DUI_CreatePanelControl(panel, STATUS, dev, DUI_PANEL_RIGHT | 0);
        }
    } else if (message == WM_TIMER && DRV_HasParams(dev)) {
        // The count is raised before it is used. From 0, the ticks run 1, 2, 3, and a read is
        // posted at 2, 6, 10 and so on while nothing is measured.
        const int tick = ++dev->panelTicks;
        // The count and the pointer are tested before signals[0] is touched, so a device without
        // signals counts as not measured.
        const bool measured = dev->signalCount > 0 && dev->signals && !dev->signals[0].disabled;
        if (measured)
            SendMessageW(panel, DUIM_UPDATECONTROL, DEFLECTION, static_cast<LPARAM>(dev->params[DEFLECTION].status));
        else if (tick % 4 == 2)
            DEV_PostRead(dev, DIGIMATIC_Read, DEFLECTION, panel, DUIM_UPDATECONTROL);
        // The timer message ends here and does not reach the common body. Without a parameter
        // table it does go on there.
        return 1;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
