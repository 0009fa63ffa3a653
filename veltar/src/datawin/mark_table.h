// The mark table of the current record: every mark with its time, kind,
// number, colour and comment and each plot's value at the mark's time,
// taken as copies so that the record may change or close behind the table;
// and its clipboard text.
#pragma once

#include <cstdint>

#include "model/measured_data.h"

struct StrBufW;

struct MarkTable {
    wchar_t path[CH_PATH_LEN];
    uint32_t markCount;
    uint32_t plotCount;
    MarkRecord* marks;
    wchar_t (*legends)[82];
    double* values;  // markCount x plotCount, NaN where a plot has no value at the mark
};

// The kind's text ("Ext", "Man", ..., "???").
const wchar_t* SVT_MarkTypeText(uint32_t type);
// Plot's value at t: inside its x range by interpolation, up to 0.1 min
// before its first or after its last point its end value, NaN further
// away; then in the display unit, scaled and offset like the plot.
double SVT_PlotValueAt(const PlotRecord* plot, double t);
// Fills the table from the record. 0, 6 (no record), 14 (nothing kept then).
int SVT_BuildMarkTable(const MeasData* md, MarkTable* table);
void SVT_FreeMarkTable(MarkTable* table);
// The copied text (CR LF line ends). 0, or -1 when memory is short.
int SVT_MarkTableText(const MarkTable* table, StrBufW* buf);
