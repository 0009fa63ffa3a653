// The menu side of the recent-file lists (foundation/recent_list.h): the
// entries written into their menu and an optional second menu (a tool-bar
// drop-down), "&1 path" for the first eight entries of a plain list, long
// paths shortened, numbered entries with their number. User-interface
// thread only.
#pragma once

#include "foundation/recent_list.h"
#include "platform/gui/winuser_dlg.h"

// Writes the first min(count, maxShown) entries from firstPos on, changing
// the items the previous update wrote and inserting the rest; items of
// entries that went are left. 0; 6 for NULL; 87 without a menu.
int UTL_UpdateRecentMenu(RecentList* list);
// The same for the second menu. 0; 6; 87 without a second menu.
int UTL_UpdateRecentMenu2(RecentList* list);
// The submenu at position sub of the submenu at position pos; NULL if none.
HMENU UTL_GetSubSubMenu(HMENU menu, int pos, int sub);
