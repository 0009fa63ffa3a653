// The "About" dialog of a driver: what the driver says about itself (name,
// kind, version, title, maker, description) and a picture of the
// instrument from the installed "devices/pics" folder.
#pragma once

#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_dlg.h"

// Template 2031, lParam = the driver's DriverInfoFn.
INT_PTR CALLBACK MDL_DeviceInfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Paints bitmap into the rectangle inside a one-pixel frame, cut at the
// right and bottom when larger; without a bitmap the translated "no image"
// on white. 1 when a bitmap was drawn, 0 for the placeholder.
int MDL_DrawDevicePicture(HDC dc, HBITMAP bitmap, int left, int top, int right, int bottom);
// Fills the rectangle with a pen and a brush of the colour.
void MDL_FillRect(HDC dc, const RECT* rect, COLORREF color);
// The picture of the driver named name: "<folder>devices/pics/<name>.jpg",
// else ".bmp", else ".png"; the exact name first, then the same name in
// another case. Null when there is none.
HBITMAP MDL_LoadDevicePicture(const wchar_t* programFolder, const wchar_t* name);
