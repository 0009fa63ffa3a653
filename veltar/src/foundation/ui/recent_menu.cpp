#include "foundation/ui/recent_menu.h"

#include <cwchar>
#include <string>

#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr size_t kLongPath = 60;

std::wstring ItemText(const RecentList& list, uint32_t i) {
    const RecentItem& e = list.items[i - 1];
    const wchar_t* prefix = !list.numbered && i <= 8 ? L"&" : L"";
    const size_t len = std::wcslen(e.path);
    std::wstring text = len > kLongPath
                            ? PLT_FormatW(L"%s%d %.*s...%.*s", prefix, static_cast<int>(i), 15, e.path, 40,
                                          e.path + len - 40)
                            : PLT_FormatW(L"%s%d %s", prefix, static_cast<int>(i), e.path);
    if (list.numbered) text = PLT_FormatW(L"%s (%lu)", text.c_str(), e.number);
    return text;
}

// Takes every entry's item out of both menus before the list goes.
void RemoveItems(RecentList* list) {
    for (uint32_t i = 0; i < list->count; ++i) {
        const uint32_t id = list->items[i].id;
        if (!id) continue;
        DeleteMenu(list->menu, id, MF_BYCOMMAND);
        if (list->menu2) DeleteMenu(list->menu2, id, MF_BYCOMMAND);
    }
}

void Write(HMENU menu, uint32_t pos, bool change, UINT id, const std::wstring& text) {
    if (change) ModifyMenuW(menu, pos, MF_BYPOSITION | MF_STRING, id, text.c_str());
    else InsertMenuW(menu, pos, MF_BYPOSITION | MF_STRING, id, text.c_str());
}

}  // namespace

int UTL_UpdateRecentMenu(RecentList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    if (!list->menu) return ERROR_INVALID_PARAMETER;
    UTL_SetRecentMenuCleanup(RemoveItems);
    const uint32_t n = list->count < list->maxShown ? list->count : list->maxShown;
    for (uint32_t i = 1; i <= n; ++i)
        Write(list->menu, list->firstPos + i - 1, i - 1 < list->shown, list->items[i - 1].id, ItemText(*list, i));
    list->shown = n;
    return 0;
}

int UTL_UpdateRecentMenu2(RecentList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    if (!list->menu2) return ERROR_INVALID_PARAMETER;
    UTL_SetRecentMenuCleanup(RemoveItems);
    const uint32_t n = list->count < list->maxShown2 ? list->count : list->maxShown2;
    for (uint32_t i = 1; i <= n; ++i) {
        // An item is changed where the menu already has one at that place;
        // counting from the entry instead of the position would try to
        // change items that are not there when the entries start further
        // down, and write nothing.
        const uint32_t pos = list->firstPos2 + i - 1;
        const int items = GetMenuItemCount(list->menu2);
        Write(list->menu2, pos, items > 0 && pos < static_cast<uint32_t>(items), list->items[i - 1].id,
              ItemText(*list, i));
    }
    return 0;
}

HMENU UTL_GetSubSubMenu(HMENU menu, int pos, int sub) {
    HMENU first = GetSubMenu(menu, pos);
    return first ? GetSubMenu(first, sub) : nullptr;
}
