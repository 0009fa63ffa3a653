// The data window as the main window reaches it: its dialog procedure, its
// messages and the data-file helpers that start-up and the main window call.
#pragma once

#include "platform/core/winuser.h"

struct MeasData;
struct ProgramSettings;
struct MethodRecord;
struct AcqView;

#define IDD_DATAWINDOW 1000

// lParam: a MeasData* (low byte of wParam 0; the sender's record is taken
// over and re-initialised) or a data-file path (low byte 1); bit 0x100 shows
// and raises the window.
#define DWM_ADDDATA (WM_USER + 15)
#define DWM_REFRESH (WM_USER + 13)
// The dialog result (DWLP_MSGRESULT) is the number of modified data files.
#define DWM_COUNTUNSAVED 2024

INT_PTR CALLBACK DW_MeasuredDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Creates the modeless data window (no owner).
HWND DW_CreateDataWindow(HINSTANCE instance);

// Shows the data-file load error for a non-zero result: 0 for result 0.
int DFL_ShowLoadErrorIfAny(HWND owner, int result, const wchar_t* path);
// Save-As of the live acquisition.
int DFL_SaveCurrentAs(HINSTANCE instance, HWND owner, ProgramSettings* settings, MethodRecord* method,
                      AcqView* view);
