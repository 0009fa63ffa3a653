// The program's open dialog for data files ("*.ch"), as the method dialog's
// background-plot choice needs it: it starts in the given folder the first
// time and in the folder of the last chosen file afterwards, and can load
// the chosen file at once.
#pragma once

#include "platform/gui/winuser_dlg.h"

struct MeasData;

// path: in the proposed file, out the chosen one (260 characters). 1 when a
// file was chosen (and, with a record given, read into it); 0 when cancelled
// or when the record could not be read.
int DFL_OpenDataFileDlg(HINSTANCE instance, HWND owner, MeasData* record, wchar_t* path, const wchar_t* initialFolder);
