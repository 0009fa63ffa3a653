// Context help, dialogs from memory, the message window and the filter
// lists of the file dialogs, for the program's windows. Help pages are
// opened through the platform's "hh.exe" stand-in (HTML pages in the
// browser). User-interface thread only.
#pragma once

#include "foundation/ui/translate_ui.h"
#include "platform/gui/winuser_dlg.h"

// The message window's update message: wParam the size code (0: text only,
// -1: measure the text, else width in the low and height in the high word),
// lParam a new text or NULL.
#define UTL_MSGWND_UPDATE (WM_USER + 305)
// The message window's text control.
#define UTL_MSGWND_TEXT_ID 12

// Opens the help file at the context id. 0 when shown; 2 when the viewer or
// the page is missing; another start error as it came; 6 for a missing
// folder or file.
int UTL_ShowContextHelp(const wchar_t* folder, const wchar_t* helpFile, DWORD contextId);
// The same at a topic path (NULL or empty: the file's start page).
int UTL_ShowHelpTopic(const wchar_t* folder, const wchar_t* helpFile, const wchar_t* topic);

// A modal dialog without controls from an in-memory template (style ORed
// with WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME); its result.
INT_PTR UTL_DialogBoxTemplate(HINSTANCE instance, HWND owner, DWORD style, const wchar_t* title, int x, int y,
                              int cx, int cy, DLGPROC proc, LPARAM param);
// The same modeless, style ORed with WS_POPUP | WS_BORDER; NULL on failure.
HWND UTL_CreateDialogTemplate(HINSTANCE instance, HWND owner, DWORD style, const wchar_t* title, int x, int y,
                              int cx, int cy, DLGPROC proc, LPARAM param);
// A modal dialog of 173 × 108 dialog units at (0, 0).
INT_PTR UTL_DialogBoxFixed(HINSTANCE instance, HWND owner, DLGPROC proc, const wchar_t* title, LPARAM param);

// A small modeless window showing text while something runs (centred,
// captioned only with a title); proc NULL: the module's own procedure,
// which sizes the window to its text.
HWND UTL_CreateMessageWindow(HWND owner, const wchar_t* title, const wchar_t* text, int visible, DLGPROC proc);
// Sends the update message and repaints at once. 1.
int UTL_UpdateMessageWindow(HWND window, const wchar_t* text, int sizeCode);
BOOL UTL_DestroyMessageWindow(HWND window);

// The double-NUL filter list of the common file dialogs from string
// resource id ("name|suffix|patterns|..." triples), each display name
// through translate (NULL: as written); without the resource an "All
// files" filter. out must hold the whole list. 1, 0 for a missing out.
int UTL_LoadFileFilter(HINSTANCE instance, UINT id, wchar_t* out, TR_TranslateProc translate);
