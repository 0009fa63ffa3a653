// The data window as the main window reaches it: its dialog procedure, its
// messages and the data-file helpers that start-up and the main window call.
#pragma once

#include "datawin/data_files.h"  // the data-file operations the main window calls
#include "datawin/data_window_messages.h"
#include "platform/core/winuser.h"

struct MeasData;
struct ProgramSettings;
struct MethodRecord;
struct AcqView;

#define IDD_DATAWINDOW 1000

INT_PTR CALLBACK DW_MeasuredDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Creates the modeless data window (no owner).
HWND DW_CreateDataWindow(HINSTANCE instance);

