/*
 * Keeps a most-recent-first array of paths in one heap block that is replaced as the list grows.
 * Adding a path either moves a held entry to the top or inserts a new one there, and only the
 * insertion hands out fresh identifiers. Lookups by identifier therefore scan the entries, and
 * their result is the index that the path getter takes. Freeing a list first calls one cleanup
 * hook shared by all lists.
 */
#include "foundation/recent_list.h"

#include <atomic>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "foundation/str_util.h"
#include "platform/core/winerror.h"

namespace {

constexpr uint32_t kDefaultFirstId = 30000;
constexpr size_t kPathChars = 260;

bool SamePath(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (std::towlower(wint_t(*a)) != std::towlower(wint_t(*b))) return false;
    // The loop stops at the first terminator, so the paths match only if both end here: "ab"
    // against "abc" compares 0 with 'c' and fails.
    return *a == *b;
}

void SetPath(RecentItem& item, const wchar_t* path) {
    UTL_CopyFieldW(item.path, kPathChars, path);
}

void Renumber(RecentList* list) {
    for (uint32_t i = 0; i < list->count; ++i) list->items[i].id = list->firstId + i;
}

}  // namespace

RecentList* UTL_CreateRecentList(HMENU__* menu, uint32_t capacity, uint32_t maxShown, uint32_t firstId,
                                 uint32_t firstPos, uint32_t numbered) {
    // Zeroed memory means count 0 and no array yet; the first insertion allocates it.
    RecentList* list = static_cast<RecentList*>(std::calloc(1, sizeof(RecentList)));
    if (!list) return nullptr;
    list->menu = menu;
    list->capacity = capacity;
    list->maxShown = maxShown;
    list->firstId = firstId ? firstId : kDefaultFirstId;
    list->firstPos = firstPos;
    list->numbered = numbered;
    return list;
}

int UTL_SetRecentMenu(RecentList* list, HMENU__* menu) {
    if (!list) return 0;
    list->menu = menu;
    return 1;
}

int UTL_SetRecentMenu2(RecentList* list, HMENU__* menu, uint32_t firstPos, uint32_t maxShown) {
    if (!list) return ERROR_INVALID_HANDLE;
    list->menu2 = menu;
    list->firstPos2 = firstPos;
    list->maxShown2 = maxShown;
    return 1;
}

int UTL_SetRecentCapacity(RecentList* list, uint32_t capacity) {
    if (!list) return 0;
    if (capacity == list->capacity) return 1;
    RecentItem* items = nullptr;
    const uint32_t keep = list->count < capacity ? list->count : capacity;
    if (capacity > 0) {
        items = static_cast<RecentItem*>(std::calloc(capacity, sizeof(RecentItem)));
        if (!items) return ERROR_OUTOFMEMORY;
        if (keep) std::memcpy(items, list->items, keep * sizeof(RecentItem));
    }
    // The old array goes only after the new one exists, so running out of memory leaves the list
    // as it was. Path pointers handed out earlier die here.
    std::free(list->items);
    list->items = items;
    list->count = keep;
    list->capacity = capacity;
    return 1;
}

uint32_t UTL_GetRecentCapacity(const RecentList* list) { return list ? list->capacity : 0; }

int UTL_AddRecentFile(RecentList* list, const wchar_t* path, uint32_t number) {
    if (!list || !path) return ERROR_INVALID_HANDLE;
    if (list->capacity == 0) return 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        RecentItem& held = list->items[i];
        if (!SamePath(held.path, path) || (list->numbered && held.number != number)) continue;
        // Without numbered mode the match ignored the number, so the entry takes over the latest
        // one.
        held.number = number;
        // Step by step to the top; every entry keeps its identifier.
        for (uint32_t j = i; j > 0; --j) {
            // With identifiers 30000, 30001, 30002, moving the last entry up gives 30002, 30000,
            // 30001, so an identifier no longer follows from the index.
            const RecentItem t = list->items[j];
            list->items[j] = list->items[j - 1];
            list->items[j - 1] = t;
        }
        return 0;
    }
    if (list->count >= list->capacity) {
        // At capacity 3, entries 0 and 1 shift to 1 and 2 and overwrite the oldest. The ranges
        // overlap, hence memmove.
        std::memmove(list->items + 1, list->items, (list->capacity - 1) * sizeof(RecentItem));
        list->count = list->capacity;
    } else {
        // The array may hold fewer slots than the capacity: grow it by one.
        RecentItem* items = static_cast<RecentItem*>(std::calloc(list->count + 1, sizeof(RecentItem)));
        if (!items) return ERROR_OUTOFMEMORY;
        if (list->count) std::memcpy(items + 1, list->items, list->count * sizeof(RecentItem));
        std::free(list->items);
        list->items = items;
        ++list->count;
    }
    RecentItem& top = list->items[0];
    // After a shift this slot still holds the former top entry.
    std::memset(&top, 0, sizeof top);
    SetPath(top, path);
    top.number = number;
    // Identifiers follow position again, so one obtained before the insertion may now belong to
    // another entry.
    Renumber(list);
    return 0;
}

int UTL_FindRecentById(const RecentList* list, uint32_t id) {
    if (!list) return -1;
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->items[i].id == id) return static_cast<int>(i);
    return -1;
}

int UTL_GetRecentFile(const RecentList* list, uint32_t index, const wchar_t** path, uint32_t* number) {
    // An index of 0x10002 reads entry 2.
    index &= 0xFFFFu;
    if (!list || index >= list->count) return 0;
    if (path) *path = list->items[index].path;
    if (number) *number = list->items[index].number;
    return 1;
}

namespace {
std::atomic<UTL_RecentMenuCleanup> g_cleanup{nullptr};
}  // namespace

void UTL_SetRecentMenuCleanup(UTL_RecentMenuCleanup cleanup) { g_cleanup.store(cleanup); }

int UTL_FreeRecentList(RecentList* list) {
    if (!list) return 0;
    // The hook runs while the list and its entries are still allocated. It is loaded once, so the
    // pointer tested is the pointer called.
    if (list->menu)
        if (UTL_RecentMenuCleanup cleanup = g_cleanup.load()) cleanup(list);
    std::free(list->items);
    std::free(list);
    return 0;
}
