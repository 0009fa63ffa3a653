#include "drivers/meters/ui/meter_panel_texts.h"

#include <cwchar>

#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "foundation/translate.h"
#include "platform/gui/winuser_dlg.h"

void MET_SetTextWhenDiffers(HWND control, const wchar_t* text) {
    if (!control || !text) return;
    wchar_t shown[128] = {};
    GetWindowTextW(control, shown, 128);
    if (std::wcscmp(shown, text) != 0) SetWindowTextW(control, text);
}

INT_PTR MET_HeatStartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext*& dev,
                                  int initialHeat, int finalHeat) {
    constexpr int kGroupStart = 4000;
    constexpr int kGroupStop = 4025;
    if (message == WM_INITDIALOG) {
        dev = reinterpret_cast<DeviceContext*>(lParam);
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Start-up parameters"), 0, 0, 1, 1, kGroupStart);
            DUI_CreateParamControl(page, initialHeat, dev, 0, nullptr, 0, 0);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Stop parameters"), 1, 0, 1, 1, kGroupStop);
            DUI_CreateParamControl(page, finalHeat, dev, 0, nullptr, 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}
