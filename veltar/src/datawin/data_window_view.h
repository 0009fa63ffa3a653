// How the data window lets the user look at its graph: the zoom history of
// up to 30 views, the fixed x and y ranges ("XY-axes mode") and the default
// view, and plot scaling mode, in which the selected plot of the current
// record is moved or stretched with the mouse. One data window per program,
// so the state is the module's. User-interface thread only.
#pragma once

#include <cstdint>

#include "datawin/view_services.h"
#include "datawin/window_pages.h"

struct GraphNotify;
struct MeasData;
struct ProgramSettings;
struct ScaleOffset;

// Zoom commands that are not in window_pages.h.
#define IDM_DW_ZOOMRESET 11035

// Plot scaling states.
#define PSM_OFF 0
#define PSM_ON 1   // waiting for a drag
#define PSM_DRAG 2 // a plot is being dragged

// Starts afresh: the axes from the Graph axis settings (XY-axes mode only
// when both manual flags are set), an empty zoom history, scaling off.
void DW_InitView(const ProgramSettings* settings);
const GraphAxes* DW_GetViewAxes();
const ZoomHistory* DW_GetZoomHistory();
int DW_GetPlotScaling();

// At zoom position 0: the manual ranges in XY-axes mode, else both axes
// autoscaled (no x margin, 2% y margin); the graph is redrawn in every case
// and the fields of automatic axes show the range it shows.
int DW_ApplyDefaultView(HWND graph, const GraphAxes* axes, int zoomPosition);

// The zoom commands 11032 (previous), 11033 (default), 11034 (next) and
// 11035 (history cleared, default view). 1 when id was one of them.
int DW_ZoomCommand(HWND graph, int id);
// A zoom frame the user drew joins the history (while there is room).
int DW_ZoomPush(HWND graph, const GraphNotify* notify);
// A double click in the plot area: Ctrl leaves XY-axes mode, Shift freezes
// the graph's current ranges as the fixed ones; then the default view.
int DW_ZoomDoubleClick(HWND graph, bool ctrl, bool shift);

// The toolbar's zoom buttons, XY-axes button and axis edits enabled for the
// history and the mode, and the axis bar showing the fixed ranges in XY-axes
// mode, else the range the graph shows.
void DW_ShowViewControls(HWND graph);
// An axis edit lost the focus: in XY-axes mode its value becomes that end
// of the fixed range, put on the graph. 1 when editId is one of the four
// edits.
int DW_AxisEditDone(HWND graph, int editId);
// XY-axes mode from the toolbar button: on keeps the ranges the axis bar
// showed as the fixed ones; then the default view.
int DW_SetXYAxesMode(HWND graph, int on);

// Switches plot scaling mode on or off (zoom frame, cursor, redraw).
int DW_SetPlotScaling(HWND graph, int on);
// Left button down in scaling mode: a grey copy of the record's selected
// plot starts following the mouse. 1 when a drag started.
int DW_ScalingButtonDown(HWND graph, const GraphNotify* notify, const MeasData* md);
// Mouse move: the cursor follows Shift and Ctrl; during a drag the copy
// takes the new scale, written to *scale. 1 during a drag.
int DW_ScalingMouseMove(HWND graph, const GraphNotify* notify, ScaleOffset* scale);
// Left button up during a drag: unless Esc is held, a changed scale is
// stored in the plot and the record marked modified. 1 when a drag ended
// (the window then rebuilds its graph).
int DW_ScalingButtonUp(HWND graph, MeasData* md);
