// The remote front panel of the gradient pumps of the SKP5050 design (the
// SKP5050, the SKP5100 and the VIRKA): the pump's two-line display and its
// sixteen keys, reached through the device's request worker.
#pragma once

#include "platform/gui/winuser_dlg.h"
#include "platform/gui/wingdi.h"

struct DeviceContext;

// The dialog procedure; the device is the dialog's creation parameter.
INT_PTR CALLBACK SKP5050_FrontPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SKP5100_FrontPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK VIRKA_FrontPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The display's font: height, italic, underline and strike-out from bits 1,
// 2 and 3 of style, "Courier New" when face is null.
HFONT SKP5050_CreatePanelFont(int height, unsigned style, const wchar_t* face);
// The modal "Control Panel" window of 173 x 108 dialog units at 0, 0, owned
// by owner, on dev; returns when it closes.
INT_PTR SKP_ShowFrontPanel(HWND owner, DeviceContext* dev, DLGPROC proc);

// The ids of the window's controls.
#define SKP_FP_GROUP 101
#define SKP_FP_DISPLAY 12
#define SKP_FP_FIRSTKEY 13
#define SKP_FP_LASTKEY 28
