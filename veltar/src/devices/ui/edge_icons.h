// The framework's start-up on the window side: the headless start-up
// (DEV_InitFramework) and, with a main window, the image list of the three
// input-edge icons (ids 111 down, 112 up, 114 both) from which the edge
// lists of the settings pages and the trigger tables take their pictures.
#pragma once

#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_dlg.h"

#define DUI_ICON_EDGE_DOWN 111
#define DUI_ICON_EDGE_UP 112
#define DUI_ICON_EDGE_BOTH 114

// DEV_InitFramework, then (with a window, once) the edge image list. 1; 0
// without a window.
int DUI_InitFramework(HWND mainWindow);
// The edge image list, null before DUI_InitFramework had a window.
HIMAGELIST DUI_GetEdgeImageList();
// The icon of list entry 0 down, 1 up, 2 both; null without the list. The
// framework keeps it for the program's life.
HICON DUI_GetEdgeIcon(int entry);
