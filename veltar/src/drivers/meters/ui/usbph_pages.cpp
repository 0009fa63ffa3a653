// The pH meter's parameters page and on-line panel. While its signal is
// measured the panel shows the measurement's pH; while it is not, the
// panel asks for the pH itself every second tick.
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/lab_meters.h"
#include "drivers/meters/usbph.h"
#include "foundation/translate.h"

namespace {

// FILTER, LOW and HIGH count on from RANGE as 2, 3 and 4. The numbers must agree with the Param
// enum in usbph.cpp, which fixes the order of the table these controls show.
enum { RANGE = 1, FILTER, LOW, HIGH, PH = 8 };

// One page of a kind is open at a time.
DRV_PageSlot g_paramPage;

}  // namespace

INT_PTR USBPH_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 4, 4000);
            // The row is the distance from RANGE: RANGE (1) goes to row 0 and HIGH (4) to row 3.
            // This holds only while the four indexes are consecutive.
            for (int record : {RANGE, FILTER, LOW, HIGH})
                DUI_CreateParamControl(page, record, dev, 0, nullptr, 0, static_cast<uint32_t>(record - RANGE));
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR USBPH_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = LAB_PanelDevice(panel, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 1);
            DUI_CreatePanelControl(panel, FILTER, dev, 0);
            DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_RIGHT | 0, 1);
            DUI_CreatePanelControl(panel, PH, dev, DUI_PANEL_RIGHT | 0);
        }
    } else if (message == WM_TIMER && DRV_HasParams(dev)) {
        // The count is taken before it is raised, so ticks 0, 2 and 4 refresh the pH and the odd
        // ones do nothing more.
        const int tick = dev->panelTicks++;
        if (tick % 2 == 0) {
            // A missing signal array or a count of zero is taken as not measured. In that case the
            // posted USBPH_Read goes through USBPH_GetSignal in mode 1, which sends "PH" and fills
            // the record; otherwise the stored status is enough to redraw.
            const bool measured = dev->signalCount > 0 && dev->signals && !dev->signals[0].disabled;
            if (measured)
                SendMessageW(panel, DUIM_UPDATECONTROL, PH, static_cast<LPARAM>(dev->params[PH].status));
            else
                DEV_PostRead(dev, USBPH_Read, PH, panel, DUIM_UPDATECONTROL);
        }
        // Ticks of a device with parameters end here; without them the timer message still reaches
        // DUI_PanelProc.
        return 1;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
