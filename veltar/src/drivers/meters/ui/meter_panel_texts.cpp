#include "drivers/meters/ui/meter_panel_texts.h"

#include <cwchar>

#include "platform/gui/winuser_dlg.h"

void MET_SetTextWhenDiffers(HWND control, const wchar_t* text) {
    if (!control || !text) return;
    wchar_t shown[128] = {};
    GetWindowTextW(control, shown, 128);
    if (std::wcscmp(shown, text) != 0) SetWindowTextW(control, text);
}
