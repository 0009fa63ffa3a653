// The SKD3084's front panel on the screen: its two-line display, refreshed
// twice a second, and its sixteen keys. Every exchange goes through the
// device's request worker (reads of the display record, writes of the key
// record).
#pragma once

#include "platform/core/win32.h"
#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_dlg.h"

struct DeviceContext;

// The window's timer, its period, and the message that brings a read's
// result back.
#define SKD3084_PANEL_TIMER 1
#define SKD3084_PANEL_PERIOD_MS 500
#define SKD3084_PANEL_RESULT (WM_USER + 100)
// The result of a key write, sent to the window's parent.
#define SKD3084_PANEL_KEY_RESULT (WM_USER + 6)
// Control ids: the display, the first and last key, the group.
#define SKD3084_PANEL_DISPLAY 12
#define SKD3084_PANEL_FIRST_KEY 13
#define SKD3084_PANEL_LAST_KEY 28
#define SKD3084_PANEL_GROUP 101

// The dialog procedure; WM_INITDIALOG's lParam is the device context.
INT_PTR CALLBACK SKD3084_FrontPanelProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// A font of the given height, charset 1 and face ("Courier New" when none);
// style bit 0 bold, 1 italic, 2 underline, 3 strike-out.
HFONT SKD3084_CreateFont(int height, unsigned style, const wchar_t* face);
// The key character of a button id (0 for another id).
char SKD3084_KeyOfButton(int id);
// Opens the window modally over owner ("Control Panel", 173 x 108 dialog
// units); its result.
INT_PTR SKD3084_OpenFrontPanel(HWND owner, DeviceContext* dev);
