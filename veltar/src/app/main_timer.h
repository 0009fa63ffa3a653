// The main window's timer (id 10) while the devices are initialised.
#pragma once

#include "platform/core/winuser.h"

#define APP_MAIN_TIMER_ID 10

// One tick of timer 10; WM_TIMER of other ids never comes here.
void APP_MainTimerTick(HWND hwnd);
