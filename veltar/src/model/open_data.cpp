/*
 * Keeps heap-allocated measurement records in a list with one of them marked as current. Adding
 * moves the caller's contents into a new block and leaves the caller with a freshly initialised
 * record. Every release goes through CH_RemoveFromSet, which moves the current mark before the
 * memory goes. CH_InitSet has to succeed before anything can be added.
 */
#include "model/open_data.h"

#include <cstdlib>
#include <cstring>

#include "foundation/item_list.h"
#include "model/measured_data.h"

namespace {

// Compares addresses without reading md, so CH_RemoveFromSet can turn away a pointer the list does
// not hold before anything is freed.
ItemNode* FindNode(const DataSet* set, const MeasData* md) {
    for (ItemNode* node = set->records->first; node; node = node->next)
        if (node->data == md) return node;
    return nullptr;
}

MeasData* RecordOf(const ItemNode* node) { return node ? static_cast<MeasData*>(node->data) : nullptr; }

}  // namespace

int CH_InitSet(DataSet* set) {
    if (!set) return ERROR_INVALID_HANDLE;
    set->current = nullptr;
    set->records = LST_Create(nullptr);
    return set->records ? 0 : ERROR_OUTOFMEMORY;
}

int CH_FreeSet(DataSet* set) {
    if (!set) return ERROR_INVALID_HANDLE;
    if (set->records) {
        CH_ClearSet(set);
        LST_Destroy(set->records);
    }
    set->records = nullptr;
    set->current = nullptr;
    return 0;
}

uint32_t CH_GetSetCount(const DataSet* set) { return set && set->records ? LST_Count(set->records) : 0; }

int CH_AddToSet(DataSet* set, MeasData* md, int makeCurrent) {
    if (!set || !set->records || !md) return 0;
    auto* record = static_cast<MeasData*>(std::malloc(sizeof(MeasData)));
    if (!record) return 0;
    // The bytes move over whole: the new record takes over every block md owned.
    std::memcpy(record, md, sizeof(MeasData));
    // On failure only the bare block is freed, not its contents, because the blocks it points to
    // still belong to md.
    if (!LST_Append(set->records, record)) {
        std::free(record);
        return 0;
    }
    if (!set->current || makeCurrent) set->current = record;
    // Without this both records would own the same blocks, and releasing both would free them
    // twice.
    CH_Init(md);
    return 1;
}

int CH_RemoveFromSet(DataSet* set, MeasData* md) {
    if (!set || !set->records || !md) return 0;
    ItemNode* node = FindNode(set, md);
    if (!node) return 0;
    // Never leave the current mark on a record that is about to go.
    if (set->current == md) set->current = node->prev ? RecordOf(node->prev) : RecordOf(node->next);
    // The neighbours were read before this call and the record is freed after it, so the list
    // never points to freed memory.
    LST_RemoveNode(set->records, node);
    CH_Free(md);
    std::free(md);
    return 1;
}

int CH_ClearSet(DataSet* set) {
    if (!set || !set->records) return 1;
    while (LST_Count(set->records) > 0) {
        if (!set->current) set->current = RecordOf(set->records->first);
        // The break prevents an endless loop when the current record is not found in the list.
        if (!CH_RemoveFromSet(set, set->current)) break;
    }
    set->current = nullptr;
    return 1;
}

int CH_CloseUnmodified(DataSet* set) {
    if (!set || !set->records) return 0;
    if (!set->current) return 1;
    ItemNode* node = set->records->first;
    while (node) {
        // Fetched first because the removal below takes the node out of the list.
        ItemNode* next = node->next;
        MeasData* md = RecordOf(node);
        if (md && md != set->current && md->fromRun && !md->modified) CH_RemoveFromSet(set, md);
        node = next;
    }
    return 1;
}

int CH_SelectInSet(DataSet* set, uint32_t n) {
    if (!set || !set->records || n >= LST_Count(set->records)) return 0;
    MeasData* md = RecordOf(LST_NodeAt(set->records, n));
    if (!md) return 0;
    set->current = md;
    return 1;
}

int CH_SelectLastInSet(DataSet* set) {
    if (!set || !set->records || !set->records->last) return 0;
    set->current = RecordOf(set->records->last);
    return set->current ? 1 : 0;
}

MeasData* CH_GetFromSet(const DataSet* set, uint32_t n) {
    if (!set || !set->records || n >= LST_Count(set->records)) return nullptr;
    return RecordOf(LST_NodeAt(set->records, n));
}

uint32_t CH_CountModifiedInSet(const DataSet* set) {
    uint32_t n = 0;
    if (set && set->records)
        for (ItemNode* node = set->records->first; node; node = node->next)
            if (const MeasData* md = RecordOf(node); md && md->modified) ++n;
    return n;
}

int CH_SetSelfTest() {
    MeasData md{};
    DataSet set{};
    int ok = CH_Init(&md) == 0;
    if (CH_InitSet(&set) != 0) {
        CH_Free(&md);
        return 0;
    }
    ok = CH_AddToSet(&set, &md, 0) && ok;
    // The second add works on the record that the first one left re-initialised.
    ok = CH_AddToSet(&set, &md, 0) && ok;
    ok = CH_GetSetCount(&set) == 2 && ok;
    CH_FreeSet(&set);
    CH_Free(&md);
    return ok ? 1 : 0;
}
