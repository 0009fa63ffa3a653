// Messages the data window and its pages accept. The main window, the method
// editor and the pages send them on the user-interface thread.
#pragma once

#ifndef WM_USER
#define WM_USER 0x0400
#endif

// wParam 0: rebuild the file tabs, then as 1; 1: rebuild everything that
// shows the current record, then as 2; 2: refresh the plot lists, menus,
// toolbar, y label and view. A page rebuilds its text on it.
#define DWM_REFRESH (WM_USER + 13)
// Takes a record over (low byte 0, lParam MeasData*), opens a file (low byte
// 1, lParam a wide path) or first closes the unmodified run records (3);
// bit 0x100 shows the new record even when the window is active.
#define DWM_ADDDATA (WM_USER + 15)
// Stores the number of modified records as the message result.
#define DWM_COUNTUNSAVED 2024
