// Lists of recently used files (data files, methods, sequences): entries in
// most-recent-first order, each with the menu command identifier it carries
// in the menu that shows the list. In numbered mode an entry also carries a
// number (for data files, the record inside the file), and the same path may
// appear once per number.
//
// The menu side (writing the entries into the menus, removing them when the
// list goes) comes with the window layer; the list itself needs no window.
//
// Part of the utility module `useful`.
#pragma once

#include <cstdint>

struct HMENU__;

struct RecentItem {
    uint32_t id;          // menu command identifier
    wchar_t path[260];    // a longer path is cut
    uint32_t number;
};

struct RecentList {
    HMENU__* menu;
    uint32_t capacity;
    uint32_t count;
    uint32_t firstId;     // entry i carries firstId + i after every renumbering
    uint32_t firstPos;    // menu position of the first entry
    uint32_t shown;       // items the last menu update wrote
    uint32_t maxShown;
    RecentItem* items;    // owned
    uint32_t numbered;
    HMENU__* menu2;
    uint32_t firstPos2;
    uint32_t maxShown2;
};

// A list without entries (firstId 0 gives 30000); null when out of memory.
RecentList* UTL_CreateRecentList(HMENU__* menu, uint32_t capacity, uint32_t maxShown, uint32_t firstId,
                                 uint32_t firstPos, uint32_t numbered);
// 1, 0 for null.
int UTL_SetRecentMenu(RecentList* list, HMENU__* menu);
// 1, 6 for null.
int UTL_SetRecentMenu2(RecentList* list, HMENU__* menu, uint32_t firstPos, uint32_t maxShown);
// Keeps the first (newest) entries that fit. 1, 0 for null, 14 out of memory.
int UTL_SetRecentCapacity(RecentList* list, uint32_t capacity);
// Capacity, 0 for null.
uint32_t UTL_GetRecentCapacity(const RecentList* list);
// Puts the path on top: a held entry (path compared without regard to case,
// in numbered mode the number too) moves up keeping its identifier, else a
// new entry is inserted and the oldest dropped when full. Nothing while the
// capacity is 0. 0, 6 for null, 14 out of memory.
int UTL_AddRecentFile(RecentList* list, const wchar_t* path, uint32_t number);
// Index of the entry carrying the command identifier, -1 when none.
int UTL_FindRecentById(const RecentList* list, uint32_t id);
// The entry's path (owned by the list, valid until it changes) and number,
// both outputs optional. Only the low 16 bits of the index count. 1, or 0
// when the index is at or past the count.
int UTL_GetRecentFile(const RecentList* list, uint32_t index, const wchar_t** path, uint32_t* number);
// Takes the entries' items out of the menus (when the window layer is in
// use, see UTL_SetRecentMenuCleanup), then frees the entries and the list. 0.
int UTL_FreeRecentList(RecentList* list);

// The window layer writes the entries into menus; it installs this to take
// a list's items out of its menus when the list is freed. NULL: none.
typedef void (*UTL_RecentMenuCleanup)(RecentList* list);
void UTL_SetRecentMenuCleanup(UTL_RecentMenuCleanup cleanup);
