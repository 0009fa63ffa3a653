// Import of measured data from text files of columns (a time column, then
// value columns) as this program's text exports and other programs write
// them: ';', TAB or ',' between cells, '.' or ',' as decimal mark, names and
// units from the line above the numbers. One plot per value column.
#pragma once

#include <cstdint>

#include "runtime/units.h"

struct MeasData;

// "No column separator found": the numbers form a single column.
#define IMP_ERROR_FORMAT 6002

// One column of the file (time column first).
struct ImportColumn {
    wchar_t name[64];
    wchar_t suffix[8];
    wchar_t quantity[64];
    wchar_t unit[8];
    UnitConversion conversion;
};

// append 0: record is taken as a new record and filled afresh (what it held
// is not freed); append 1: the new plots follow the record's plots.
// 0 imported, or the file holds no two agreeing numeric lines (record
// unchanged); 2 cannot open; 6 path or record missing; 14 out of memory
// (record unchanged); IMP_ERROR_FORMAT (record unchanged).
int IMP_LoadTextFile(const wchar_t* path, MeasData* record, int append);
