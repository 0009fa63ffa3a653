// The station's main window: its class, its procedure and the commands of
// its menus, toolbars, panel buttons and accelerators.
#pragma once

#include "platform/core/winuser.h"

#define APP_MIN_WIDTH 610
#define APP_MIN_HEIGHT 360
#define APP_CLOSE_REFUSED 995

// Registers the class "VELTARControl": the atom, 0 on failure.
ATOM APP_RegisterMainClass(HINSTANCE instance);
LRESULT CALLBACK APP_MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Makes the pass's data, sequence and device-error windows (hidden) unless
// they are made already; the station window asks for them once it is shown.
void APP_MakeHiddenWindows();
