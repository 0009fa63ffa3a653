// The timing tools of the data window: intervals between successive points
// as new plots ("Add time difference") and the evaluation of a timing test
// ("Process FULCRO-1 validation data"), in which the record holds beside a
// device's plot a special plot (type 11 or 12) of the same name and unit.
// Type 11 marks the special plot as the reference, type 12 as the measured
// one. Every pair gets a text file "fulcro1_<label>_test.txt" in the current
// folder, comparing the two point by point with the lag of the measured
// curve behind the reference and closing statistics.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"

struct MeasData;
struct PlotRecord;

// Selection bit of "Add time difference" in a plot's flags.
#define SVT_PLOT_SELECTED 0x8000u

// Adds for every plot that has SVT_PLOT_SELECTED a plot "Td_<label>" of the
// intervals before each point in ms (0 for the first), quantity "time", unit
// "ms", device 0. The number of plots added; 6 for no record or no plots
// through rc (may be null).
uint32_t SVT_AddTimeDifferencePlots(MeasData* md, int* rc);

// The "Add time difference" tool: the plot choice (template 4021), then the
// interval plots. 0, 6 (no record or no plots).
int SVT_AddTimeDifference(HINSTANCE instance, HWND dataWindow, MeasData* md);
// Its dialog; the creation parameter is the record. "OK" stores the choice
// in SVT_PLOT_SELECTED of every plot and ends with 1.
INT_PTR CALLBACK SVT_SelectPlotsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The n-th (from 0) pair: 1 with its reference and measured plots, else 0.
int SVT_FindPlotPair(uint32_t count, PlotRecord* plots, PlotRecord** reference, PlotRecord** measured, int n);
int SVT_FindPlotPairChecked(uint32_t count, PlotRecord* plots, PlotRecord** reference, PlotRecord** measured,
                            int n);
// 0 with the number of pairs, 6 (no record, no devices, fewer than two
// plots), 13 (no pair).
int SVT_CountPlotPairs(const MeasData* md, uint32_t* count);
// 6 a plot missing, 13 a plot not usable, else SVT_WriteFulcroFile's result.
int SVT_ProcessPlotPair(const PlotRecord* reference, const PlotRecord* measured, double tolerance);
// 0, 2 (the file cannot be created), 29/112 when writing fails.
int SVT_WriteFulcroFile(const PlotRecord* reference, const PlotRecord* measured, double tolerance);
// The tool: one file per pair and a summary box; 0 or the count's code
// after "Invalid input data." (source "o_FULCRO").
int SVT_FulcroValidation(HINSTANCE instance, HWND dataWindow, MeasData* md);
