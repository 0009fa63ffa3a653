// The window half of the keyboard shortcuts (runtime/shortcuts.h): the key
// texts on menu items and the accelerator tables built from the table. The
// station window, the data window and the method dialog's pop-up menus all
// show the texts, so they sit below all three.
#pragma once

#include "platform/gui/winuser_dlg.h"

struct ShortcutKey;

// For each of the first count entries with a key, the menu item of its
// command (searched in submenus too) gets a tab and the key's text, in place
// of a key text it already had. The result of the last item changed; 0 for
// a null menu or table, or when no item was found.
int SET_AddShortcutsToMenu(HMENU menu, int count, const ShortcutKey* entries);
// An accelerator table of the entries of the given scope (0: every entry),
// keys of 0 included; null for a null table, a count of 0 or no entry.
HACCEL SET_CreateAccelTable(int count, const ShortcutKey* entries, int scope);
