// The Save As and Open dialogs with the program's file-type filters, status
// bar parts from a short text spec, text into one part of a status bar, the
// walk over dropped files and appending to a window's text. User-interface
// thread only.
#pragma once

#include "platform/gui/commctrl.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/winuser_dlg.h"

// Called for each dropped file in drop order; non-zero answers are counted.
typedef int (*FDLG_DropProc)(const wchar_t* path, int length, LPARAM value, LPARAM user);

// Save As with the filters of string resource filterId (index in and out,
// counted from 0; may be NULL). 1 and a new C-allocator path in *path when
// a file was chosen; 0 when cancelled or out of memory (index and output
// unchanged). reserved is ignored.
int FDLG_ShowSaveDialog(HINSTANCE instance, HWND owner, void* reserved, const wchar_t* initialFolder,
                        const wchar_t* proposed, UINT filterId, int* filterIndex, wchar_t** path);
// Open: 1 and the chosen path in path (MAX_PATH characters); 0 when
// cancelled.
int FDLG_ShowOpenDialog(HINSTANCE instance, HWND owner, void* reserved, const wchar_t* initialFolder,
                        const wchar_t* proposed, UINT filterId, int* filterIndex, wchar_t* path);
// Calls proc (may be NULL) with each dropped path (at most 259 characters),
// then releases the drop. The number of non-zero answers.
int FDLG_ForEachDroppedFile(HDROP drop, FDLG_DropProc proc, LPARAM value, LPARAM user);

// Parts of a status bar from a spec split at ':' (one field a part): a
// number is a fixed width, "n*" a weight of the room left (a lone '*' is
// 1), all scaled to the screen; the last part runs to the right border.
void GUI_SetStatusParts(HWND dialog, int statusId, int parts, const char* spec);
// SB_SETTEXTW into the part (with its drawing flags); the control's answer.
LRESULT GUI_SetStatusText(HWND dialog, int statusId, int part, const wchar_t* text);
// Formats at most 259 characters into the part.
LRESULT GUI_StatusPrintf(HWND dialog, int statusId, int part, const wchar_t* format, ...);
// Appends text to the window's text. 1, 0 for a NULL argument or no memory.
int GUI_AppendWindowText(HWND window, const wchar_t* text);
int GUI_AppendColon(HWND window);
