// The private messages (APPM_, devices/station_messages.h) that workers,
// drivers, the control engine and the sequence runner send to the main
// window.
#pragma once

#include "platform/core/winuser.h"

// The main window passes every message from WM_USER+12 to WM_USER+80 here.
LRESULT APP_AppMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
