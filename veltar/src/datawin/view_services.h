// Graph services that the data window shares with the station window's live
// view: a plot's display unit, the mark objects of the graph, a plot's style
// and scale by its graph id, the graph's current ranges, the stop-status
// texts and the program's custom colours. User-interface thread only.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_gui.h"

struct GraphMarkInfo;
struct GraphPlotStyle;
struct MarkRecord;
struct PlotRecord;
struct ProgramSettings;
struct ScaleOffset;

// The axis settings of a graph: for x (minutes) and y a manual flag, a
// minimum and a maximum.
struct GraphAxes {
    int32_t xManual;
    double xMin;
    double xMax;
    int32_t yManual;
    double yMin;
    double yMax;
};

// The program's 16 custom colours, given to every colour dialog; changed in
// place by the dialogs, never saved.
extern COLORREF g_customColors[16];

// The conversion's unit when the plot has a valid display conversion, else
// the plot's own unit; null for a null plot.
const wchar_t* ACQ_GetDisplayUnit(const PlotRecord* plot);
// value := value x factor + offset with a valid conversion: 1; else 0.
int ACQ_ToDisplayUnit(const PlotRecord* plot, double* value);
// decimals + the conversion's shift, clamped to 0..5: 1; 0 (unchanged)
// without a valid conversion.
int ACQ_AdjustDecimals(const PlotRecord* plot, int* decimals);
// The translated text of a stop status ("(running)" ...), "" when unknown.
const wchar_t* ACQ_GetStopStatusText(uint32_t status);
// The graph mark object of one mark in a show mode (0 hide .. 6 by signal),
// with the mark styles of the settings. pair (may be null) remembers the
// fraction or recycle start that a later end mark spans from. 1, 0 when
// the mark, the styles or the object is missing.
int ACQ_BuildMarkObject(int showMode, const MarkRecord* mark, MarkRecord* pair, const ProgramSettings* styles,
                        GraphMarkInfo* out);
// Sets the given blocks of the graph plot with that id (each may be null):
// visibility, line and marker style, scale (four doubles: x multiplier, x
// offset, y multiplier, y offset). The graph's answer; 0 when the plot is
// not in the graph.
LRESULT ACQ_SetPlotStyle(HWND graph, uint32_t plotId, const int32_t* visible, const GraphPlotStyle* style,
                         const double* scale);
// The graph's current x and y ranges (minimum first); the manual flags are
// left alone. 0; 6 for a null argument.
int APP_GetGraphAxes(HWND graph, GraphAxes* axes);
// Shows the view {xmin, xmax, ymin, ymax} and redraws. 1, 0 for a null argument.
int APP_SetGraphView(HWND graph, const double view[4]);
// Puts the manual ranges of the axes whose manual flag is set on the graph
// (redrawn with update flag 4 when one changed). 0; 6 for a null argument.
int APP_ApplyGraphAxes(HWND graph, const GraphAxes* axes);
// The axis bar's edits (532 x from, 534 x to, 536 y from, 538 y to; x in
// the time unit, kept in minutes) of the mask's bits (1, 2, 4, 8) read into
// the ranges; an edit holding no number keeps its range end. A range
// without width is widened around its minimum and written back. 0; 6 for a
// null argument with a mask.
int APP_ReadAxisBar(HWND bar, int mask, const int* timeUnit, GraphAxes* axes);
// Writes one value (index 0 x from .. 3 y to, x in minutes) into its edit.
void APP_WriteAxisEdit(HWND bar, int index, const int* timeUnit, double value);

// What each field of an axis bar (0 x from .. 3 y to) was last given by
// APP_ShowFollowedAxes: the edit, the time unit and the value. A field
// already showing its value is left alone rather than formatted, read back
// and compared again; whatever else writes the fields forgets them first.
struct FollowedAxes {
    HWND edit[4];
    int unit[4];
    double value[4];
};
// Forgets the fields of the mask's bits (1, 2, 4, 8), so that the next
// follow writes them again. Nothing for a null record.
void APP_ForgetFollowedAxes(FollowedAxes* followed, int mask);
// The fields of each axis whose manual flag is clear show the range the
// graph shows now (x in the time unit); those of a manual axis are the
// user's to type in and are left alone. followed may be null (every field
// written). 0; 6 for a null bar, graph, unit or axes, or a graph whose
// ranges cannot be read.
int APP_ShowFollowedAxes(HWND bar, HWND graph, const GraphAxes* axes, const int* timeUnit, FollowedAxes* followed);

// The pop-up menu of the plots at a screen point: a plot item toggles its
// hidden flag, "Show all plots"/"Hide all plots" set them all, "Plots
// selection..." posts command 11014 to the window. 1 when something was
// chosen that the caller must show; 0 for "hide menu", no choice or no window.
int APP_TrackPlotsMenu(HWND window, int x, int y, uint32_t count, PlotRecord* plots);

// The settings a graph of time signals starts with: no title, colours,
// dense plots reduced, "Time [unit]" under x and an empty y label, the frame
// cursor, the zoom frame with its text, double clicks left to the owner,
// zoom margins x 0 and y 20 per mille, and x in minutes shown in the time
// unit. Nothing for a null graph.
void APP_SetUpTimeGraph(HWND graph, int timeUnit);
