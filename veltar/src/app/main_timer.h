// The main window's timer (id 10) while the devices are initialised: it
// follows the graph's axes, watches the device links, appends the backup
// file, shows the run time and the signal values, stops the analysis at the
// method's autostop time, now and then checks the backup space, and warns
// once when the audit trail's entries have not reached its file for a few
// flushes.
#pragma once

#include "platform/core/winuser.h"

#define APP_MAIN_TIMER_ID 10

// 1 while the low-free-space warning is open.
extern int g_diskWarningOpen;

// One tick of timer 10; WM_TIMER of other ids never comes here.
void APP_MainTimerTick(HWND hwnd);
