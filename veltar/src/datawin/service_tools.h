// What the service tools of the data window share: the finders that pick the
// devices and plots a tool needs out of a measured-data record, the row
// comparison used to sort protocol rows, the "Invalid input data." box every
// tool shows for an unsuitable record, and the thermometer spike filter.
//
// A tool is called as (program instance, data window, current record) and
// returns a Windows error number: 0, ERROR_INVALID_HANDLE (6) when the record
// lacks what the search needs at all, ERROR_NOT_FOUND (1168) when the device
// or a plot is missing or not usable (no points, or no x or y array).
// Device and plot indexes are positions in the record's arrays; any output
// pointer may be null. Hidden plots count like visible ones.
#pragma once

#include <cstdint>

#include "datawin/calib_protocol.h"
#include "platform/core/winuser.h"

struct MeasData;
struct PlotRecord;

// True when the plot has points and both of its arrays.
bool SVT_PlotUsable(const PlotRecord* plot);

// The first thermometer and its first plot. 6 for a null record, a record
// without devices, fewer than 2 marks or fewer than 2 plots; 1168 for no
// thermometer or an unusable first plot of it.
int SVT_FindThermometer(const MeasData* md, int* device, int* plot);

// The n-th "GANTRO1000" converter (driver name without case, with recorded
// parameters), the first multimeter, and in plot order the converter's first
// plot, the meter's first plot and the converter's plots labelled exactly
// "Range" and "Frequency".
int SVT_FindGantro1000(const MeasData* md, int n, int* converter, int* meter, int* converterPlot, int* meterPlot,
                       int* rangePlot, int* ratePlot);

// The n-th "WEZO2800" converter and the first multimeter; the meter's first
// voltage plot ("Voltage" or "Signal"), channel A's voltage, "Range" and
// "Frequency" plots (suffix " A") and those of channel B (suffix " B", -1
// each when channel B has no usable voltage plot). Texts without case.
int SVT_FindWezo2800(const MeasData* md, int n, int* converter, int* meter, int* meterPlot, int* aPlot, int* aRange,
                     int* aRate, int* bPlot, int* bRange, int* bRate);

// The "HM8135" generator and its usable set-frequency plot, and the n-th
// (from 0; n outside the plots counts as 0, too few gives the last) measured
// plot of another device with that device's index.
int SVT_FindHm8135(const MeasData* md, int* generator, int16_t* generatorPlot, int n, int* other,
                   int16_t* otherPlot);

// qsort comparison of CalibRow by value 3, ascending.
int SVT_CompareByKey(const void* a, const void* b);

// "Invalid input data." through the audited box (owner window, default
// caption, the tool's source text, error icon).
void SVT_ShowInvalidInput(HWND window, const wchar_t* source);

// Replaces every thermometer value that lies more than 111 units from the
// last value left unchanged by that value and reports the count ("Result").
// 0, or the finder's code after "Invalid input data." (source "o_THERMOF").
// The record's modified flag is left as it was.
int SVT_FilterThermometerSpikes(HINSTANCE instance, HWND dataWindow, MeasData* md);
// The filter itself on n values: the number replaced.
unsigned long SVT_RemoveSpikes(double* y, uint32_t n, double threshold);
