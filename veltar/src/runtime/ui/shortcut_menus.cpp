/*
 * Puts key texts on menu items and builds accelerator tables, both from the same kind of entry
 * array. For a menu, the entry's command id leads to the item, whose caption is rebuilt as label,
 * tab and the text from SET_FormatShortcut. The two results are made independently, so a change to
 * the entries shows up in each only after it is made again.
 */
#include "runtime/ui/shortcut_menus.h"

#include <cwchar>
#include <string>
#include <vector>

#include "platform/core/plt_printf.h"
#include "runtime/shortcuts.h"

namespace {

// Looks an item up by command id, also in submenus.
bool FindItem(HMENU menu, UINT id, HMENU* owner, int* position) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            // The recursion reports the submenu itself as owner, because the position counts
            // within that submenu and not within the menu the search began in.
            if (FindItem(sub, id, owner, position)) return true;
        } else if (GetMenuItemID(menu, i) == id) {
            *owner = menu;
            *position = i;
            return true;
        }
    }
    return false;
}

}  // namespace

int SET_AddShortcutsToMenu(HMENU menu, int count, const ShortcutKey* entries) {
    if (!menu || !entries) return 0;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        if (entries[i].key == 0) continue;
        HMENU owner = nullptr;
        int position = 0;
        if (!FindItem(menu, entries[i].command, &owner, &position)) continue;
        wchar_t text[100] = {};
        GetMenuStringW(owner, static_cast<UINT>(position), text, 100, MF_BYPOSITION);
        // A text that already carries a key keeps only its part before the tab.
        if (wchar_t* tab = std::wcschr(text, L'\t')) *tab = L'\0';
        const std::wstring item = PLT_FormatW(L"%s\t%s", text, SET_FormatShortcut(&entries[i]));
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_STRING;
        info.dwTypeData = const_cast<wchar_t*>(item.c_str());
        result = SetMenuItemInfoW(owner, static_cast<UINT>(position), TRUE, &info);
    }
    return result;
}

HACCEL SET_CreateAccelTable(int count, const ShortcutKey* entries, int scope) {
    if (!entries || count <= 0) return nullptr;
    std::vector<ACCEL> table;
    for (int i = 0; i < count; ++i) {
        // Scope 0 switches the filter off; any other scope takes exact matches only, so scope 1
        // leaves out the entries of scope 0.
        if (scope != 0 && entries[i].scope != scope) continue;
        table.push_back(ACCEL{entries[i].flags, entries[i].key, entries[i].command});
    }
    if (table.empty()) return nullptr;
    return CreateAcceleratorTableW(table.data(), static_cast<int>(table.size()));
}
