// Window, control and colour helpers of the utility module for the dialogs,
// device pages and drivers: texts set only when they change, formatted
// message boxes, WM_CTLCOLOR brushes, style changes, class tests, combo-box
// lookups, the clipboard and the rich-edit stream callbacks. None keeps
// state; user-interface thread only.
#pragma once

#include "foundation/colors.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/richedit.h"
#include "platform/gui/winuser_dlg.h"

// 1 when the window's text differs from text (exact comparison); 0 when
// equal, for a missing argument or when the text cannot be read.
int UTL_WindowTextDiffers(HWND window, const wchar_t* text);
// The same against a narrow (UTF-8) text.
int UTL_WindowTextDiffersA(HWND window, const char* text);
// Formats (at most 1000 characters) and shows MessageBoxW; a NULL format
// shows no text. The button pressed.
int UTL_MessageBoxF(HWND owner, const wchar_t* caption, UINT type, const wchar_t* format, ...);
// The window's text in a new C-allocator block of max(length, minimum) + 1
// characters, so that the caller may append; NULL for a missing window or
// no memory. The caller frees it.
wchar_t* UTL_GetWindowTextAlloc(HWND window, int minimum);
// For WM_CTLCOLOR handlers: the brush in *field is replaced by a new solid
// brush of the colour, the background made opaque in that colour. The
// previous background colour; 0 for a missing field.
COLORREF UTL_SetBkBrush(HDC dc, COLORREF color, HBRUSH* field);
// A new solid brush; the old one (may be NULL) is deleted.
HBRUSH UTL_ReplaceBrush(COLORREF color, HBRUSH old);
// Transparent background mode; the stock hollow brush to return.
HBRUSH UTL_SetTransparentBk(HDC dc);
// style = set | (style & ~clear), then the frame is recomputed and redrawn.
// 1, 0 for NULL.
int UTL_ChangeWindowStyle(HWND window, DWORD set, DWORD clear);
// 1 when the class name (up to 127 characters) equals name without case.
int UTL_IsWindowClass(HWND window, const wchar_t* name);
// A visible child control (WS_CHILD | WS_VISIBLE added to style) in the
// dialog font the drivers' own windows use; NULL when it cannot be made.
HWND UTL_CreateChildControl(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int x,
                            int y, int w, int h, int id);
// The first item whose item data equals value; -1 when none.
int UTL_ComboFindItemData(HWND combo, LPARAM value);
// A copy of the text as CF_UNICODETEXT; the caller opens and empties the
// clipboard before and closes it after. 1, or 0 when refused.
int UTL_SetClipboardText(const wchar_t* text);
// EDITSTREAM callbacks over an open file as the cookie (a FILE* from
// PLT_wfopen: the platform has no file handles for ordinary files): 0 on
// success, -1 when the read or write fails.
DWORD CALLBACK UTL_RichEditStreamIn(DWORD_PTR file, LPBYTE buffer, LONG count, LONG* done);
DWORD CALLBACK UTL_RichEditStreamOut(DWORD_PTR file, LPBYTE buffer, LONG count, LONG* done);

// A toolbar button record (a separator with BTNS_SEP).
TBBUTTON UTL_ToolbarButton(int image, int command, BYTE style, BYTE state);
// Toolbars sized by the IconSize setting (0, 1, 2; anything else as 0):
// buttons of 16, 24 or 32 pixels in a bar 22, 30 or 38 pixels high, both
// scaled to the screen. UTL_FillToolbar loads the icon resources of module
// (the program when NULL) into a new image list, sets it and adds the
// buttons; the toolbar does not own that list, so UTL_FreeToolbarImages
// destroys it when the toolbar goes.
int UTL_ToolbarIconPixels(int iconSize);
int UTL_ToolbarHeight(int iconSize);
void UTL_FillToolbar(HWND bar, HINSTANCE module, int iconSize, const int* icons, int iconCount, const TBBUTTON* buttons,
                     int count);
void UTL_FreeToolbarImages(HWND bar);
// Answers a toolbar's TTN_GETDISPINFOW from a table of command ids and
// their English tips (translated here, tips up to 300 pixels wide). 1 when
// the notification was such a request for a command of the table.
struct UTL_ToolTip {
    int command;
    const wchar_t* text;
};
int UTL_AnswerToolTip(NMHDR* header, const UTL_ToolTip* tips, int count);
