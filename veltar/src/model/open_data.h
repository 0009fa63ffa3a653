// The open-data list: the measured-data records that the data window has
// open (files the user opened and records built from finished analyses), one
// of them current (the one shown). The list owns its records: adding moves a
// record in, removing releases it. Used from the user-interface thread only.
#pragma once

#include <cstdint>

struct ItemList;
struct MeasData;

struct DataSet {
    MeasData* current;  // null only when the list is empty
    ItemList* records;  // heap MeasData pointers in the order added; no item callback
};

// current := null, records := a new empty list. 0; 6 for null; 14.
int CH_InitSet(DataSet* set);
// Releases every record and the list; both fields cleared. 0; 6 for null.
int CH_FreeSet(DataSet* set);
// Number of records (0 for null).
uint32_t CH_GetSetCount(const DataSet* set);
// Moves md into a new record of the list (md is re-initialised, as it owns
// nothing any more). The new record becomes current when there was none or
// makeCurrent is set. 1 when added; 0 with md unchanged.
int CH_AddToSet(DataSet* set, MeasData* md, int makeCurrent);
// Releases md when it is in the list; a current md hands the current mark to
// the record before it, else the one after it. 1 when it was there, else 0.
int CH_RemoveFromSet(DataSet* set, MeasData* md);
// Removes every record. 1.
int CH_ClearSet(DataSet* set);
// With a current record: releases every other record that was built from a
// run and has not been modified since. 1; 0 for null.
int CH_CloseUnmodified(DataSet* set);
// Record n (from 0) becomes current: 1, else 0.
int CH_SelectInSet(DataSet* set, uint32_t n);
// The last record becomes current: 1, 0 when the list is empty.
int CH_SelectLastInSet(DataSet* set);
// Record n or null.
MeasData* CH_GetFromSet(const DataSet* set, uint32_t n);
// Records whose modified flag is set.
uint32_t CH_CountModifiedInSet(const DataSet* set);
// A record added twice to a fresh set, then the set freed. 1 when every
// step succeeded.
int CH_SetSelfTest();
