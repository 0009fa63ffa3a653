// Window layout and rich-edit helpers: a proportional re-layout of a
// dialog's controls, icon items of owner-drawn lists, rich-edit content
// loaded from and saved to RTF files, a double passed through a message,
// child controls of an id range enabled, disabled or destroyed, the bounds
// of a tab control's tabs, a synthetic mouse move and the folder browser.
// User-interface thread only.
#pragma once

#include "foundation/item_list.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_dlg.h"

struct GuiLayout {
    HWND window;
    RECT windowRect;      // screen coordinates
    RECT clientRect;
    ItemList* children;   // GuiLayoutItem records (placement.h), owned
};

// Records the window's rectangles and every descendant's. 1, 0 for a NULL
// argument or when the list cannot be made.
int GUI_CaptureLayout(HWND window, GuiLayout* layout);
// Moves every recorded child proportionally to the new client size (always
// from the captured rectangles), then repaints the whole window. 1, 0.
int GUI_ApplyLayout(GuiLayout* layout, int width, int height);
// Frees the child list and clears the record. 1, 0 for NULL.
int GUI_FreeLayout(GuiLayout* layout);
// Draws the icon held as the item's data, centred at the top, selection
// and focus shown. 0 for a zero id or NULL record, else 1.
int GUI_DrawIconItem(int controlId, const DRAWITEMSTRUCT* item);
// Size and colour depth from the icon's colour bitmap (else its mask).
// 1, 0 when the icon gives no information.
int GUI_GetIconSize(HICON icon, int* width, int* height, int* bitsPerPixel);
// Replaces the control's content by the RTF file, keeping the scroll
// position. 1, 0 when the file cannot be opened or the stream fails.
int GUI_LoadRichEdit(HWND richEdit, const wchar_t* path);
// Writes the content as RTF into a new file (replacing one). 1, 0.
int GUI_SaveRichEdit(HWND richEdit, const wchar_t* path);
// Sends msg with lParam pointing to a copy of value; the window's answer.
LRESULT GUI_SendDouble(HWND window, UINT msg, WPARAM wParam, double value);
// The double lParam points to; NaN for NULL.
double GUI_GetDoubleParam(LPARAM pointer);
// EnumChildWindows procedures over an id range (low word first id, high
// word last id, both included); they always continue.
BOOL CALLBACK GUI_DestroyChildInRange(HWND child, LPARAM range);
BOOL CALLBACK GUI_EnableChildInRange(HWND child, LPARAM range);
BOOL CALLBACK GUI_DisableChildInRange(HWND child, LPARAM range);
// The union of all tab rectangles (zeros without tabs). 1.
int GUI_GetTabItemsRect(HWND tab, RECT* out);
// WM_MOUSEMOVE with the key flags at the cursor's place in the window.
// 1, 0 for NULL.
int GUI_SendMouseMove(HWND window, WPARAM keys);
// The folder browser (file-system folders only), starting at initial when
// it exists; the chosen folder with a trailing '/' in path (MAX_PATH). 1,
// 0 when cancelled.
int GUI_BrowseForFolder(HWND owner, const wchar_t* title, const wchar_t* initial, wchar_t* path);
