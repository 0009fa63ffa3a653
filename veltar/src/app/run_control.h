// Run control of one analysis: the handlers of the commands that change the
// run state. The main window hands them every WM_COMMAND with lParam 0 whose
// id APP_IsRunCommand names, after its lock rule has let it through.
#pragma once

#include "platform/core/winuser.h"

// 1 for IDM_INIT, IDM_PREPARE, IDM_RUN, IDM_PAUSE, IDM_STOP, IDM_ABORT,
// IDM_CRITSTOP, IDM_SPECTRUM and the acquisition commands IDM_ADDMARK,
// IDM_SNAPSHOT, IDM_AUTOZERO, IDM_TESTOP, IDM_MAKECW, IDM_MAKENEXT,
// IDM_LAMPSON, IDM_LAMPSOFF, IDM_PLOTSZERO, IDM_PLOTSRESET, IDM_ONESIGPERDEV.
int APP_IsRunCommand(int id);
// Handles one of those commands; the result is the window procedure's.
LRESULT APP_RunCommand(HWND hwnd, WPARAM wParam, LPARAM lParam);
