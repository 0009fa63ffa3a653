// The settings pages of the starter units whose inputs are their trigger
// rows in order (no input column).
#pragma once

#if VELTAR_DRIVER_PAGES

#include "platform/gui/winuser_dlg.h"

// The trigger table of `rows` inputs ("t_confi0" at record `firstRow`) in a
// "Configuration of inputs" group of groupRows rows; the table is read back
// on storing. Answers FALSE to everything else: such a page has no other
// settings.
INT_PTR STM_TriggerPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, int firstRow, int rows,
                            int groupRows);

#endif
