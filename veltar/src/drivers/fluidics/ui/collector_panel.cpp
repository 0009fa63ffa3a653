/*
 * Turns a tube record into the words or digits on a collector's panel, and finds the device that
 * panel belongs to. FLU_PanelDevice keeps the device pointer at WM_INITDIALOG and hands it back
 * for later messages, so a panel has to pass its messages through it from the start.
 */
#include "drivers/fluidics/ui/collector_pages.h"

#if VELTAR_DRIVER_PAGES

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/online_panel.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

void FLU_ShowTube(HWND panel, DeviceContext* dev, int record, uint32_t status, bool moving, bool errorShown) {
    HWND control = GetDlgItem(panel, record);
    if (!control || !dev || !dev->params || record >= dev->paramCount) return;
    DUI_SetControlStatus(control, status);
    const int32_t tube = dev->params[record].val.i;
    wchar_t number[16];
    const wchar_t* text = number;
    // Movement outranks the number. Otherwise 0 reads "Drain", 12 reads "12", and -1 without
    // errorShown falls through to the digits "-1".
    if (moving) text = TR_TranslateDevText(L"Moving...");
    else if (tube == 0) text = TR_TranslateDevText(L"Drain");
    else if (tube == -1 && errorShown) text = TR_TranslateDevText(L"Error");
    else PLT_swprintf(number, 16, L"%d", tube);
    if (UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

DeviceContext* FLU_PanelDevice(HWND panel, UINT message, LPARAM lParam) {
    // A dialog gets messages such as WM_SETFONT before WM_INITDIALOG; the result is then null.
    if (message != WM_INITDIALOG) return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    auto* dev = reinterpret_cast<DeviceContext*>(lParam);
    SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
    return dev;
}

#endif
