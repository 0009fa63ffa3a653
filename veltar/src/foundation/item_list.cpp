/*
 * Keeps opaque data pointers in a doubly linked list and leaves their ownership to an optional
 * item callback. Inserting, replacing, removing, printing and sorting pass the address of a node's
 * data to that callback, which copies, frees, prints or compares it; without a callback the bare
 * pointers are stored. Positions are resolved by one lookup that walks from the nearer end, and
 * append and remove-last reach it with an index beyond the count. The list's re-entrant lock lets
 * a public call use others while holding it. Ready-made callbacks for strings, fixed-size records
 * and integers close the code.
 */
#include "foundation/item_list.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"

namespace {

// Caller holds the lock.
ItemNode* NodeAtLocked(ItemList* list, uint32_t index) {
    // Null here means "past the end", which LST_InsertAt takes as an order to append.
    if (index >= list->count) return nullptr;
    ItemNode* node;
    // Walks from the nearer end. With 6 items, index 4 is above 3, so the walk starts at the last
    // node and takes 6 - 4 - 1 = 1 step back.
    if (index > list->count / 2) {
        node = list->last;
        for (uint32_t i = list->count - index - 1; i && node; --i) node = node->prev;
    } else {
        node = list->first;
        for (uint32_t i = index; i && node; --i) node = node->next;
    }
    return node;
}

// Without a callback the data pointer is left alone: the list does not own it then.
void FreeItem(ItemList* list, ItemNode* node) {
    if (list->proc) list->proc(&node->data, LSTOP_FREE, nullptr);
}

// Caller holds the lock.
void UnlinkLocked(ItemList* list, ItemNode* node) {
    // A missing neighbour means the node sits at that end, so the list's own end pointer moves
    // instead. The node keeps its links and its memory; the caller frees it afterwards.
    if (node->prev)
        node->prev->next = node->next;
    else
        list->first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->last = node->prev;
    // Stored whole: LST_Count reads it without the list's lock.
    __atomic_store_n(&list->count, list->count - 1, __ATOMIC_RELAXED);
}

// Caller holds the lock.
void ReplaceLocked(ItemList* list, ItemNode* node, void* data) {
    // Needs a callback. The old item is released before the new one is copied, so data must not
    // point into what the node holds now.
    list->proc(&node->data, LSTOP_FREE, nullptr);
    // The raw pointer goes in first, so a callback that does nothing on create, like
    // LST_IntCompareProc, still leaves the new value stored.
    node->data = data;
    list->proc(&node->data, LSTOP_CREATE, data);
}

// The second and third words of a list or a node; the layouts are checked
// against each other in the header.
ItemNode* Word(void* listOrNode, size_t offset) {
    // Copied as bytes because the argument may be either type; only the offset decides which link
    // is read.
    ItemNode* p;
    std::memcpy(&p, static_cast<char*>(listOrNode) + offset, sizeof p);
    return p;
}

// A list without a callback is ordered as if its pointers were 32-bit signed integers.
int Compare(ItemList* list, ItemNode* a, ItemNode* b) {
    if (list->proc) return list->proc(&a->data, LSTOP_COMPARE, b->data);
    return LST_IntCompareProc(&a->data, LSTOP_COMPARE, b->data);
}

}  // namespace

ItemList* LST_Create(ItemProc proc) {
    auto* list = static_cast<ItemList*>(std::calloc(1, sizeof(ItemList)));
    if (!list) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    list->proc = proc;
    InitializeCriticalSection(&list->lock);
    return list;
}

int LST_Destroy(ItemList* list) {
    if (!list) return 0;
    // Clearing takes the lock, so it has to come before the lock is deleted. No other thread may
    // still use the list here.
    LST_Clear(list);
    DeleteCriticalSection(&list->lock);
    std::free(list);
    return 1;
}

uint32_t LST_Count(const ItemList* list) { return list ? __atomic_load_n(&list->count, __ATOMIC_RELAXED) : 0; }

ItemNode* LST_NodeAt(ItemList* list, uint32_t index) {
    if (!list) return nullptr;
    // The lock ends with this call. A caller that goes on using the node while other threads may
    // remove it needs its own ItemListHold around both.
    ItemListHold hold(list);
    return NodeAtLocked(list, index);
}

int LST_InsertAt(ItemList* list, uint32_t index, void* data) {
    if (!list) return 0;
    // Allocated before the list is touched, so running out of memory here leaves it unchanged.
    auto* node = static_cast<ItemNode*>(std::malloc(sizeof(ItemNode)));
    if (!node) return 0;
    node->data = data;
    node->prev = nullptr;
    node->next = nullptr;
    ItemListHold hold(list);
    // A failed copy still inserts the node, holding null.
    if (list->proc) list->proc(&node->data, LSTOP_CREATE, data);
    ItemNode* at = NodeAtLocked(list, index);
    // The node now at the index moves one place back, behind the new one.
    if (at) {
        node->next = at;
        node->prev = at->prev;
        if (at->prev)
            at->prev->next = node;
        else
            list->first = node;
        at->prev = node;
    } else {
        node->prev = list->last;
        if (list->last)
            list->last->next = node;
        else
            list->first = node;
        list->last = node;
    }
    __atomic_store_n(&list->count, list->count + 1, __ATOMIC_RELAXED);
    return 1;
}

int LST_Append(ItemList* list, void* data) { return LST_InsertAt(list, UINT32_MAX, data); }

int LST_Prepend(ItemList* list, void* data) { return LST_InsertAt(list, 0, data); }

int LST_RemoveAt(ItemList* list, uint32_t index) {
    if (!list) return 0;
    ItemListHold hold(list);
    if (list->count == 0 || !list->last) return 0;
    ItemNode* node = index >= list->count ? list->last : NodeAtLocked(list, index);
    if (!node) return 0;
    // The order matters: the item is released through the node, unlinking reads the node's
    // neighbours, and only then can the node itself go.
    FreeItem(list, node);
    UnlinkLocked(list, node);
    std::free(node);
    return 1;
}

int LST_RemoveFirst(ItemList* list) { return LST_RemoveAt(list, 0); }

int LST_RemoveLast(ItemList* list) { return LST_RemoveAt(list, UINT32_MAX); }

int LST_RemoveNode(ItemList* list, ItemNode* node) {
    if (!list || !node) return 0;
    ItemListHold hold(list);
    if (list->count == 0) return 0;
    // The node must belong to this list, which is not checked: unlinking adjusts this list's ends
    // and count.
    FreeItem(list, node);
    UnlinkLocked(list, node);
    std::free(node);
    return 1;
}

int LST_Clear(ItemList* list) {
    if (!list) return 0;
    ItemListHold hold(list);
    while (ItemNode* node = list->first) {
        // The successor is saved before the node holding it is freed.
        list->first = node->next;
        FreeItem(list, node);
        std::free(node);
    }
    __atomic_store_n(&list->count, 0u, __ATOMIC_RELAXED);
    list->first = nullptr;
    list->last = nullptr;
    return 1;
}

ItemNode* LST_Walk(void* listOrNode, uint32_t op, uint32_t index) {
    if (!listOrNode) return nullptr;
    switch (op) {
    // One case serves a list and a node, since the first link of a list and the previous link of a
    // node share an offset. Only the index operation takes the lock.
    case LSTW_FIRST:
    case LSTW_PREV:
        return Word(listOrNode, offsetof(ItemNode, prev));
    case LSTW_LAST:
    case LSTW_NEXT:
        return Word(listOrNode, offsetof(ItemNode, next));
    case LSTW_INDEX:
        return LST_NodeAt(static_cast<ItemList*>(listOrNode), index);
    default:
        return nullptr;
    }
}

int LST_GetData(const ItemNode* node, void** data) {
    if (!node) return 0;
    if (data) *data = node->data;
    return 1;
}

int LST_SetData(ItemList* list, ItemNode* node, void* data) {
    if (!node) return 0;
    if (list && list->proc) {
        ItemListHold hold(list);
        ReplaceLocked(list, node, data);
    } else {
        node->data = data;
    }
    return 1;
}

int LST_CopyItems(ItemList* destination, ItemList* source) {
    if (!destination) return ERROR_INVALID_HANDLE;
    // Copying a list onto itself would clear the very items it is about to copy.
    if (destination == source) return 0;
    if (!source) {
        LST_Clear(destination);
        return 0;
    }
    // Both locks are held across the clear and refill, so a thread taking the destination's lock
    // never meets it half filled. The destination's callback decides whether items are copied;
    // without one both lists share the pointers.
    ItemListHold holdSource(source);
    ItemListHold holdDestination(destination);
    LST_Clear(destination);
    for (ItemNode* n = source->first; n; n = n->next) LST_Append(destination, n->data);
    return 0;
}

int LST_Compare(const ItemList* a, const ItemList* b, int (*compare)(void* a, void* b)) {
    if (!a && !b) return 0;
    if (!a || !b) return 1;
    if (a->count != b->count) return 1;
    // With no compare function, equal counts are enough to call the lists equal.
    if (!compare) return 0;
    for (ItemNode *na = a->first, *nb = b->first; na && nb; na = na->next, nb = nb->next)
        if (compare(na->data, nb->data) != 0) return 1;
    return 0;
}

int LST_Dump(ItemList* list, FILE* stream) {
    if (!stream) return 0;
    if (!list) {
        PLT_fprintf(stream, "LIST (NULL)\n");
        PLT_fprintf(stream, "\n");
        return 1;
    }
    ItemListHold hold(list);
    PLT_fprintf(stream, "LIST (%lu)\n", list->count);
    if (list->first) {
        PLT_fprintf(stream, "  |\n");
        uint32_t i = 0;
        for (ItemNode* n = list->first; n; n = n->next, ++i) {
            if (list->proc) {
                PLT_fprintf(stream, "  +- %04lu: ", i);
                list->proc(&n->data, LSTOP_PRINT, stream);
                PLT_fprintf(stream, "\n");
            } else {
                PLT_fprintf(stream, "  +- %04lu: %I64u (%08I64X)\n", i,
                            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(n->data)),
                            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(n)));
            }
        }
    }
    PLT_fprintf(stream, "\n");
    return 1;
}

// Bubble sort that swaps the data and leaves the nodes in place, so a node pointer kept from
// before may show another item afterwards. 3, 1, 2 becomes 1, 3, 2 and then 1, 2, 3 in the first
// pass; a second pass without swaps ends it.
int LST_Sort(ItemList* list, int order) {
    if (!list) return 0;
    if (order != 0 && order != 1) return 1;
    ItemListHold hold(list);
    if (list->count < 2) return 1;
    bool swapped;
    do {
        swapped = false;
        for (ItemNode* n = list->first; n && n->next; n = n->next) {
            int c = Compare(list, n, n->next);
            // Equal items must not be swapped: they would keep their order no longer, and the loop
            // would never see a pass without swaps.
            if ((order == 0 && c > 0) || (order == 1 && c < 0)) {
                void* t = n->data;
                n->data = n->next->data;
                n->next->data = t;
                swapped = true;
            }
        }
    } while (swapped);
    return 1;
}

// whole-file test: foundation/whole_file_test.cpp WholeFile.TheListSelfTestsLogReplacesALinkAndFailsOnAFullDisk
int LST_SelfTest() {
    const int rc = UTL_SaveWholeFile(L"list.log", true, [](FILE* f) {
        ItemList* list = LST_Create(LST_StringItemProc);
        if (!list) return false;
        char one[] = "one", two[] = "two", three[] = "three", four[] = "four", five[] = "five", six[] = "six";
        char change[] = "change of item 2";
        LST_InsertAt(list, 0, one);
        LST_InsertAt(list, 0, two);
        LST_InsertAt(list, 0, three);
        LST_Append(list, four);
        LST_Append(list, five);
        // The list reads three, two, one, four, five before this, so six lands ahead of five. Item
        // 2, replaced below, is "one", and removing index 5 drops "five".
        LST_InsertAt(list, 4, six);
        LST_Dump(list, f);
        LST_SetData(list, LST_NodeAt(list, 2), change);
        LST_RemoveAt(list, 5);
        LST_Dump(list, f);
        while (LST_Count(list)) LST_RemoveLast(list);
        LST_Dump(list, f);
        LST_Destroy(list);
        return true;
    });
    return rc == 0 ? 1 : 0;
}

// ---- Item callbacks -----------------------------------------------------------

namespace {

char* DupText(const char* t) { return strdup(t); }
wchar_t* DupText(const wchar_t* t) { return wcsdup(t); }
int CompareText(const char* a, const char* b) { return std::strcmp(a, b); }
int CompareText(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b); }

// The narrow and wide string items differ only in their character type;
// `quoted` prints the text in the narrow printf of the platform (%s or %S).
template <typename Ch>
int TextItemProc(void** slot, int op, void* arg, const char* quoted) {
    if (!slot) return 1;
    auto* text = static_cast<Ch*>(*slot);
    switch (op) {
    case LSTOP_CREATE:
        if (!arg) {
            *slot = nullptr;
            return 1;
        }
        *slot = DupText(static_cast<const Ch*>(arg));
        return *slot != nullptr;
    case LSTOP_FREE:
        std::free(text);
        *slot = nullptr;
        return 1;
    case LSTOP_PRINT:
        if (!arg) return 0;
        if (text)
            PLT_fprintf(static_cast<FILE*>(arg), quoted, text);
        else
            PLT_fprintf(static_cast<FILE*>(arg), "(null)");
        return 1;
    case LSTOP_COMPARE:
        // A null on either side counts as equal, so LST_Sort does not swap such a pair.
        if (!text || !arg) return 0;
        return CompareText(text, static_cast<const Ch*>(arg));
    default:
        return 0;
    }
}

}  // namespace

int LST_StringItemProc(void** slot, int op, void* arg) { return TextItemProc<char>(slot, op, arg, "\"%s\""); }

int LST_WStringItemProc(void** slot, int op, void* arg) { return TextItemProc<wchar_t>(slot, op, arg, "\"%S\""); }

int LST_BlobItemOp(void** slot, int op, void* arg, size_t size) {
    if (!slot) return 1;
    auto* bytes = static_cast<unsigned char*>(*slot);
    switch (op) {
    case LSTOP_CREATE: {
        if (!arg) {
            *slot = nullptr;
            return 1;
        }
        // A size of zero still asks for one byte, so a null result can only mean that memory ran
        // out.
        void* copy = std::malloc(size ? size : 1);
        if (copy) std::memcpy(copy, arg, size);
        *slot = copy;
        return copy != nullptr;
    }
    case LSTOP_FREE:
        std::free(bytes);
        *slot = nullptr;
        return 1;
    case LSTOP_PRINT: {
        if (!arg) return 0;
        auto* f = static_cast<FILE*>(arg);
        if (!bytes) {
            PLT_fprintf(f, "(null)");
            return 1;
        }
        PLT_fprintf(f, "\"");
        for (size_t i = 0; i < size; ++i) PLT_fprintf(f, "%02X", static_cast<unsigned>(bytes[i]));
        PLT_fprintf(f, "\"");
        return 1;
    }
    case LSTOP_COMPARE:
        if (!bytes || !arg) return 0;
        // Orders by raw bytes, not by field values: 01 00 sorts after 00 01, although as
        // little-endian numbers they are 1 and 256.
        return std::memcmp(bytes, arg, size);
    default:
        return 0;
    }
}

int LST_IntCompareProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    // Other operations report success and leave the slot alone, as the integer lives in the
    // pointer itself and there is nothing to copy or free.
    if (op != LSTOP_COMPARE) return 1;
    auto a = static_cast<int32_t>(reinterpret_cast<intptr_t>(*slot));
    auto b = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
    // Gives -1, 0 or 1 without subtracting the values, which could overflow for INT32_MIN against
    // 1.
    return (a > b) - (a < b);
}
