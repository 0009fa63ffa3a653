// The "Signal info" page of the data window: names, unit, sampling and scale
// of the selected plot of the current record, and statistics of the part of
// it that the data graph shows (time range, points, extremes, average, noise,
// ASTM noise, drift, integral), rebuilt on every DWM_REFRESH so that they
// follow the zoom. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/winuser_dlg.h"

struct MeasData;
struct ProgramSettings;

// The edit that fills an information page.
#define IDC_DW_PAGETEXT 13

// The graph whose visible x range the statistics follow (the data window's).
void DW_SetInfoGraph(HWND graph);
HWND DW_GetInfoGraph();

// A number as the page shows it, in one static buffer: "n/a" for NaN, the
// exponent form for very large or small values, else fixed decimals.
const wchar_t* DW_FormatNumber(double value, int decimals);
// Least-squares line over the points: drift = factor x slope, noise = the
// width of the residual band. 1; 0 (outputs untouched) for n < 2, null
// arrays or all x equal.
int DW_CalcNoiseDrift(uint32_t n, const double* x, const double* y, double factor, double* drift, double* noise);
// The ASTM noise: the residual band width of a line fitted in each window
// of the given width (windows share their boundary point), averaged with
// the windows' widths as weights. 1; 0 when nothing could be fitted.
int DW_CalcAstmNoise(uint32_t n, const double* x, const double* y, double window, double* noise);
// Trapezoid area between the curve and zero. 1; 0 for n < 2 or null arrays.
int DW_CalcIntegral(uint32_t n, const double* x, const double* y, int mode, double* area);

// The page's text for the record's selected plot over the graph's view
// (settings: the ASTM window and the time unit; null: the defaults).
std::wstring DW_BuildSignalInfoText(const MeasData* md, HWND graph, const ProgramSettings* settings);

INT_PTR CALLBACK DW_SignalInfoPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);

// The read-only multi-line edit shared by the information pages.
HWND DW_CreatePageEdit(HWND page);
