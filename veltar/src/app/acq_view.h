// The acquisition view: the live model behind the station window's graph.
// It holds one plot for every enabled signal of the method's devices and
// one curve for every column of the time table, the background plot, the
// marks of the running analysis and the run clock. The record (AcqView)
// is declared with the measured data (model/measured_data.h), whose record
// builder and backup writer read it; its operations live here.
//
// Plot arrays: x and y in one malloc'd block of 2 x capacity doubles, y
// right after the capacity x values; x in run minutes, y in the device's
// unit. The graph draws them in place (never a copy), so they are replaced
// only by ACQ_EnsureCapacity, which hands the new arrays over first.
//
// Results: 0, 6 (a missing view, graph, method or argument), 14 (no memory).
// Only the user-interface thread calls these, except ACQ_SendRecycleMark.
#pragma once

#include <cstdint>

#include "datawin/view_services.h"
#include "model/measured_data.h"
#include "platform/core/win32.h"

struct ProgramSettings;
struct MethodRecord;
struct DeviceList;
struct DeviceContext;
struct ControlConfig;
struct FractionConfig;
struct GraphMarkInfo;

#define MARK_MANUAL 1
#define MARK_RECSTART 8
#define MARK_RECEND 9
#define MARK_RECNEXT 10

#define ACQ_PLOT_SIGNAL 1
#define ACQ_PLOT_CURVE 2
#define ACQ_PLOT_BACKGROUND 4

// The station's one view, zeroed at program start.
extern AcqView g_acqView;
// The last fraction or recycle start (or next) mark of the running analysis.
extern MarkRecord g_markPair;

// ---- Building -----------------------------------------------------------------------------
int ACQ_SetGraph(AcqView* view, HWND graph);
// Copies MoveMode, ResizeParam, MoveStepParam and MoveMinParam. 0, 6.
int ACQ_TakeGraphSettings(AcqView* view, const ProgramSettings* settings);
int ACQ_Build(AcqView* view, ProgramSettings* settings, MethodRecord* method);
int ACQ_RebuildSetOperations(AcqView* view, ProgramSettings* settings, MethodRecord* method);
int ACQ_ReloadBackgroundPlot(AcqView* view, ProgramSettings* settings, MethodRecord* method, int redraw);
int ACQ_LoadBackgroundPlot(AcqView* view, ProgramSettings* settings, MethodRecord* method, int redraw);
int ACQ_Free(AcqView* view);
int ACQ_HasData(const AcqView* view);
// 1 when a legend changed.
int ACQ_RefreshLegends(AcqView* view, ProgramSettings* settings, MethodRecord* method);

// ---- Points -----------------------------------------------------------------------------
int ACQ_StoreSignalData(AcqView* view, PlotRecord* plot);
int ACQ_AppendPoints(AcqView* view, PlotRecord* plot, uint32_t n, const double* times, const double* values);
int ACQ_EnsureCapacity(HWND graph, PlotRecord* plot, uint32_t n);
PlotRecord* ACQ_FindSignalPlot(AcqView* view, const DeviceContext* device, int signalIndex);
PlotRecord* ACQ_FindParamPlot(AcqView* view, const DeviceContext* device, int paramIndex);
int ACQ_GetFractionSignal(AcqView* view, const DeviceList* devices, FractionConfig* fraction);
int ACQ_GetModuleInputs(AcqView* view, const DeviceList* devices, ControlConfig* control);

// ---- Axes and styles --------------------------------------------------------------------
int ACQ_FollowAxes(AcqView* view, int autoX, int autoY, int zoomed);
// ACQ_SetPlotStyle, ACQ_ToDisplayUnit, ACQ_AdjustDecimals and ACQ_GetDisplayUnit
// are shared with the data window: datawin/view_services.h.

// ---- Run clock (ms of CLK_NowMs) ------------------------------------------------------------
int ACQ_StartClock(AcqView* view);
int ACQ_SetStartTime(AcqView* view, double t);
int ACQ_PauseClock(AcqView* view);
int ACQ_ResumeClock(AcqView* view);
int ACQ_StopClock(AcqView* view);
double ACQ_RunMinutes(const AcqView* view, double t);
double ACQ_PausedMinutes(const AcqView* view, double t);
int ACQ_ClearData(AcqView* view);

// ---- Marks ------------------------------------------------------------------------------------
// Appends a mark to the view's list and its object to the graph (no redraw).
int ACQ_AddMark(HWND graph, AcqView* marks, double minutes, uint32_t kind, uint32_t id, const wchar_t* label,
                int showMode, const ProgramSettings* styles, MarkRecord* pair);
// ACQ_BuildMarkObject: datawin/view_services.h.
int ACQ_SendRecycleMark(HWND window, int32_t kind, int32_t id, const wchar_t* label, double timeMs);
LRESULT ACQ_SetMarkStyle(HWND graph, int markIndex, const int32_t* visible, const uint32_t* colour);

// ---- Status text and panel texts -------------------------------------------------------------
int ACQ_CreateStatusText(AcqView* view);
int ACQ_ShowStatus(AcqView* view, uint16_t* state, int show);
int ACQ_FillValueTexts(AcqView* view, HWND panel);
// One plot's value text at the clock time now (ms) into out (n characters).
int ACQ_FormatValueText(const AcqView* view, uint32_t plot, double now, wchar_t* out, int n);
// ACQ_GetStopStatusText: datawin/view_services.h.
