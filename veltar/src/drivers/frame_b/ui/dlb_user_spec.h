// The second generation's user's own text: the first generation's
// dialog and set-up on the second generation's exchanges, and the pages'
// button that opens it.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

struct DeviceContext;

// The text goes into record paramIndex as well (0xFFFF: none); "Set" sends
// all 20 characters of the buffer. 0 (also for "Cancel"), 2 not identified,
// 1609 while the device's link is open, or the exchange's error.
int DLB_SetupUserSpec(HWND page, DeviceContext* dev, uint16_t paramIndex);
INT_PTR DLB_UserSpecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// A page's "User's specification" button: a failure shows "Communication
// error!" with source as the message's source.
void BLOG_UserSpecButton(HWND page, DeviceContext* dev, int record, const wchar_t* source);
