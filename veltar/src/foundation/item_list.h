// The locked item list: a doubly linked list of opaque data pointers with its
// own re-entrant lock and an optional item callback that copies, frees,
// prints and compares the items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/core/win32.h"

// Item callback operations.
#define LSTOP_CREATE 0   // arg: the inserted data; may replace the slot with a copy; 0 = copy failed
#define LSTOP_FREE 1     // release what the slot holds and set it to null
#define LSTOP_PRINT 2    // arg: FILE*; print the item without a line end
#define LSTOP_COMPARE 3  // arg: the other item's data; negative, 0, positive

// LST_Walk operations.
#define LSTW_FIRST 0
#define LSTW_LAST 1
#define LSTW_NEXT 2
#define LSTW_PREV 3
#define LSTW_INDEX 4

// slot is the address of a node's data. Every callback returns 1 and does
// nothing when slot is null.
typedef int (*ItemProc)(void** slot, int op, void* arg);

struct ItemNode {
    void* data;
    ItemNode* prev;
    ItemNode* next;
};

// A list and a node share their first three words in the same roles (count or
// data, first or previous, last or next), which LST_Walk relies on.
struct ItemList {
    uint32_t count;
    ItemNode* first;
    ItemNode* last;
    ItemProc proc;
    CRITICAL_SECTION lock;
};

static_assert(offsetof(ItemList, first) == offsetof(ItemNode, prev), "LST_Walk reads the second word");
static_assert(offsetof(ItemList, last) == offsetof(ItemNode, next), "LST_Walk reads the third word");

// Holds a list's lock over several calls that another thread must see whole:
// a walk over the items (a clear on another thread would free the node in
// hand), or a clear and refill. The lock is re-entrant, so the calls made
// meanwhile take it again. A null list holds nothing.
class ItemListHold {
public:
    explicit ItemListHold(ItemList* list) : cs_(list ? &list->lock : nullptr) {
        if (cs_) EnterCriticalSection(cs_);
    }
    ~ItemListHold() {
        if (cs_) LeaveCriticalSection(cs_);
    }
    ItemListHold(const ItemListHold&) = delete;
    ItemListHold& operator=(const ItemListHold&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

ItemList* LST_Create(ItemProc proc);
int LST_Destroy(ItemList* list);
uint32_t LST_Count(const ItemList* list);
ItemNode* LST_NodeAt(ItemList* list, uint32_t index);
// An index at or beyond the count (also (uint32_t)-1) appends.
int LST_InsertAt(ItemList* list, uint32_t index, void* data);
int LST_Append(ItemList* list, void* data);
int LST_Prepend(ItemList* list, void* data);
// An index at or beyond the count removes the last node.
int LST_RemoveAt(ItemList* list, uint32_t index);
int LST_RemoveFirst(ItemList* list);
int LST_RemoveLast(ItemList* list);
int LST_RemoveNode(ItemList* list, ItemNode* node);
int LST_Clear(ItemList* list);
// listOrNode is an ItemList* for LSTW_FIRST, LSTW_LAST and LSTW_INDEX, an
// ItemNode* for LSTW_NEXT and LSTW_PREV.
ItemNode* LST_Walk(void* listOrNode, uint32_t op, uint32_t index);
int LST_GetData(const ItemNode* node, void** data);
int LST_SetData(ItemList* list, ItemNode* node, void* data);
// 0, or 6 for a null destination.
int LST_CopyItems(ItemList* destination, ItemList* source);
// 0 equal, 1 different.
int LST_Compare(const ItemList* a, const ItemList* b, int (*compare)(void* a, void* b));
int LST_Dump(ItemList* list, FILE* stream);
// order 0 ascending, 1 descending; any other value leaves the order.
int LST_Sort(ItemList* list, int order);
// Writes "list.log" in the current folder.
int LST_SelfTest();

int LST_StringItemProc(void** slot, int op, void* arg);
int LST_WStringItemProc(void** slot, int op, void* arg);
// Records of a fixed size; an item callback is LST_BlobItemProc<sizeof(Record)>.
int LST_BlobItemOp(void** slot, int op, void* arg, size_t size);
template <size_t Size>
int LST_BlobItemProc(void** slot, int op, void* arg) {
    return LST_BlobItemOp(slot, op, arg, Size);
}
// Items are integers stored as (void*)(intptr_t)n and compared as int32_t.
int LST_IntCompareProc(void** slot, int op, void* arg);
