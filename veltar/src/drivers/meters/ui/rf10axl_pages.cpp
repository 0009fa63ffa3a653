// The RF-10AXL's settings page and on-line panel. The panel owns the scan
// window: it creates it hidden with the panel, shows it from its
// "Scanning..." button and destroys it with itself.
#include <cstdlib>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/rf10axl.h"
#include "drivers/meters/ui/rf10axl_scan_window.h"
#include "foundation/translate.h"

namespace {

constexpr int kWritableGroup = 4000;
constexpr int kScanGroup = 4025;
constexpr int kScanButton = 5000;

// Allocated in WM_INITDIALOG and freed in WM_DESTROY; the panel's user data points to it in
// between.
struct PanelData {
    DeviceContext* dev;
    HWND scanWindow;
};

PanelData* DataOf(HWND panel) { return reinterpret_cast<PanelData*>(GetWindowLongPtrW(panel, GWLP_USERDATA)); }

}  // namespace

// Null before WM_INITDIALOG has stored the data, after WM_DESTROY has cleared it, and while no
// scan window exists.
HWND RF10AXL_ScanWindowOf(HWND panel) {
    const PanelData* data = DataOf(panel);
    return data ? data->scanWindow : nullptr;
}

INT_PTR RF10AXL_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // One page of its kind is open at a time.
    static DRV_PageSlot s_slot;
    // The slot hands back the device that came with WM_INITDIALOG, so this has to run for every
    // message, ahead of the switch.
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (DRV_HasParams(dev)) {
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 6, kWritableGroup);
                // The record number is also the row, here and in the panel below. Renumbering
                // these records would move their controls.
                for (int i = RF10AXL_EXCITATION; i <= RF10AXL_OUTPUT_MODE; ++i)
                    DUI_CreateParamControl(page, i, dev, 0, nullptr, 0, uint32_t(i));
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Scan parameters"), 1, 0, 1, 6, kScanGroup);
                DUI_CreateParamControl(page, RF10AXL_SCAN_MODE, dev, 0, nullptr, 1, 0);
                DUI_CreateParamControl(page, RF10AXL_SCAN_RANGE, dev, 0, nullptr, 1, 1);
                DUI_CreateParamControl(page, RF10AXL_SCAN_SPEED, dev, 0, nullptr, 1, 2);
                DUI_CreateParamControl(page, RF10AXL_SCAN_GRIDS, dev, 0, nullptr, 1, 3);
            }
            break;
        // A level other than 0 enables the grids setting and 0 greys it out. It is answered here
        // and not passed on.
        case DUIM_SETUPLEVEL:
            EnableWindow(GetDlgItem(page, RF10AXL_SCAN_GRIDS), wParam != 0);
            return TRUE;
        default:
            break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR RF10AXL_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    PanelData* data = DataOf(panel);
    DeviceContext* dev = data ? data->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            // Zeroed memory leaves scanWindow null until the window is created. Without the memory
            // the controls are still built from the device in lParam, but later messages find a
            // null device.
            data = static_cast<PanelData*>(std::calloc(1, sizeof(PanelData)));
            if (data) {
                data->dev = dev;
                // Stored before any control is created, so that messages arriving during creation
                // already find the device.
                SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
            }
            if (DRV_HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 6);
                for (int i = RF10AXL_EXCITATION; i <= RF10AXL_OUTPUT_MODE; ++i)
                    DUI_CreatePanelControl(panel, i, dev, uint32_t(i));
                DUI_CreateOperationBox(panel, dev, 8);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 0 | DUI_PANEL_RIGHT, 1);
                DUI_CreatePanelControl(panel, RF10AXL_DATA, dev, 0 | DUI_PANEL_RIGHT);
                HWND button = CreateWindowExW(0, L"BUTTON", TR_TranslateDevText(L"Scanning..."),
                                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 439, 90, 88, 40,
                                              panel, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kScanButton)),
                                              nullptr, nullptr);
                SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
                if (data) data->scanWindow = RF10AXL_CreateScanWindow(dev);
            }
            break;
        }
        case WM_TIMER:
            if (!DRV_HasParams(dev)) break;
            // Only the measured record is refreshed by the tick. The message comes back to this
            // procedure, which has no case for it, and so reaches DUI_PanelProc.
            SendMessageW(panel, DUIM_UPDATECONTROL, RF10AXL_DATA, dev->params[RF10AXL_DATA].status);
            ++dev->panelTicks;
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == kScanButton && DRV_HasParams(dev)) {
                // The flags leave position, size and stacking order alone, so the call only makes
                // the window visible. A scan window the user has moved and closed reappears where
                // it was.
                if (data && data->scanWindow) SetWindowPos(data->scanWindow, nullptr, 0, 0, 0, 0,
                                                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
                return TRUE;
            }
            break;
        // The order matters. The scan window goes first, because its own WM_DESTROY waits for the
        // scan thread and still uses the device. The user data is cleared before the memory is
        // freed, so a later message finds null. The local dev stays valid for the DUI_PanelProc
        // call below.
        case WM_DESTROY:
            if (data) {
                if (data->scanWindow) DestroyWindow(data->scanWindow);
                SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
                std::free(data);
            }
            break;
        default:
            break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
