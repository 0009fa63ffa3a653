// What the laboratory meters' pages and panels share.
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/lab_meters.h"
#include "foundation/translate.h"

// Finds the device behind a panel, refreshes a list of its readouts and runs a start-up/stop page
// of two check boxes. The panel's user data holds the bare device pointer, stored at
// WM_INITDIALOG, so a panel using this must keep nothing else there. Messages that come earlier
// get null, and callers test for that before touching records.
DeviceContext* LAB_PanelDevice(HWND panel, UINT message, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
        return reinterpret_cast<DeviceContext*>(lParam);
    }
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// Each message is sent, not posted, so the panel's own procedure has handled one record before the
// next is taken. The list must hold valid indexes, as nothing is checked here.
void LAB_RefreshRecords(HWND panel, DeviceContext* dev, std::initializer_list<int> records) {
    for (int record : records)
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(record),
                     static_cast<LPARAM>(DRV_PeekStatus(&dev->params[record])));
}

INT_PTR LAB_StartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot,
                          int startRecord, int stopRecord) {
    // Called for every message, not just the first, because the common body below needs the device
    // each time. The slot is the caller's, which keeps the pages of different meters apart.
    DeviceContext* kept = DRV_PageDevice(slot, page, message, lParam);
    if (message == WM_INITDIALOG) {
        auto* dev = kept;
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Start-up parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, startRecord, dev, DUC_CHECK, nullptr, 0, 0);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Stop parameters"), 1, 0, 1, 1, 4025);
            DUI_CreateParamControl(page, stopRecord, dev, DUC_CHECK, nullptr, 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, kept);
}
