/*
 * Gives several meter drivers their common dialog procedures, so that a driver supplies only
 * record numbers and a function that writes its texts. The measure panel keeps its device in the
 * window's user data, while the start/stop page gets it through the slot its caller passes. On a
 * poll tick the measure panel sends itself an update message with the value record's status, and
 * that message calls the driver's refresh. What is not answered here goes on to the common page or
 * panel procedure.
 */
#include "drivers/meters/ui/meter_panel_texts.h"

#include <cwchar>

#include "devices/device_context.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "platform/gui/winuser_dlg.h"

void MET_SetTextWhenDiffers(HWND control, const wchar_t* text) {
    if (!control || !text) return;
    // At most 127 characters are read back. A longer text therefore compares as different each
    // time and is set again.
    wchar_t shown[128] = {};
    GetWindowTextW(control, shown, 128);
    if (std::wcscmp(shown, text) != 0) SetWindowTextW(control, text);
}

INT_PTR MET_HeatStartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& slot,
                                  int initialHeat, int finalHeat) {
    constexpr int kGroupStart = 4000;
    constexpr int kGroupStop = 4025;
    DeviceContext* dev = DRV_PageDevice(slot, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Start-up parameters"), 0, 0, 1, 1, kGroupStart);
            DUI_CreateParamControl(page, initialHeat, dev, 0, nullptr, 0, 0);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Stop parameters"), 1, 0, 1, 1, kGroupStop);
            DUI_CreateParamControl(page, finalHeat, dev, 0, nullptr, 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR MET_MeasurePanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, const MET_MeasurePanel& kind) {
    // The user data is still unset when WM_INITDIALOG arrives, so the device has to come from
    // lParam that once.
    DeviceContext* dev = message == WM_INITDIALOG
                             ? reinterpret_cast<DeviceContext*>(lParam)
                             : reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    // Guards every use of the record numbers in kind: with a shorter table no control is created
    // and refresh is not called.
    const bool table = DRV_HasParams(dev) && dev->paramCount >= kind.paramCount;
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
            if (table) {
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 0, 2);
                DUI_CreatePanelControl(panel, kind.value, dev, 0);
                DUI_CreatePanelControl(panel, kind.state, dev, 1);
            }
            break;
        case WM_TIMER:
            // A hidden panel skips the tick and catches up on the first one after it is shown.
            if (table && IsWindowVisible(panel))
                SendMessageW(panel, DUIM_UPDATECONTROL, WPARAM(kind.value),
                             static_cast<LPARAM>(DRV_PeekStatus(&dev->params[kind.value])));
            break;
        case DUIM_UPDATECONTROL:
            if (!table || wParam != WPARAM(kind.value)) break;
            kind.refresh(panel, dev, static_cast<uint32_t>(lParam));
            // A dialog procedure's return value only says that the message was handled; the sender
            // gets the answer from DWLP_MSGRESULT.
            SetWindowLongPtrW(panel, DWLP_MSGRESULT, 1);
            return 1;
        case WM_CLOSE:
            if (kind.keptOnClose) return 1;
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
