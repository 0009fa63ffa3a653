// Stateless helpers that fill and read graph controls for the data window
// and the station window's live graph: axis ranges, options and colours from
// the settings, plot visibility and the common quantity of the y title, plot
// names, the signal panel's tooltips and colours, a record's marks and
// fraction spans, the metafile export and the record of the "Plots
// selection" dialog. They talk to the controls through messages only and
// find a plot's index from its graph id before every per-plot message.
// User-interface thread only.
#pragma once

#include <cstdint>

#include "foundation/plot_style.h"
#include "platform/gui/winuser_gui.h"

struct AcqView;
struct DeviceList;
struct MeasData;
struct PlotRecord;
struct ProgramSettings;

// One plot of a PlotChoice; group ids are -1 when the plot has no group.
struct PlotChoiceEntry {
    int32_t id;          // 0x1000 + plot index
    int32_t device;      // 0x2000 + group index
    int32_t unit;        // 0x3000 + group index
    int32_t type;        // 0x4000 + group index
    PlotRecord* plot;    // its hidden flag is written back
    uint32_t graphObject;
    int32_t visible;
    const wchar_t* label;
    const wchar_t* legend;
};
struct PlotChoiceDevice {
    int32_t id;          // 0x2000 + index
    uintptr_t key;       // the DeviceContext for live plots, the device index for a record
    const wchar_t* label;
    const wchar_t* ident;  // identification list: model, second field, firmware, serial
    const wchar_t* port;
};
struct PlotChoiceUnit {
    int32_t id;          // 0x3000 + index
    const wchar_t* quantity;
    const wchar_t* unit;   // display unit
};
struct PlotChoiceType {
    int32_t id;          // 0x4000 + index
    uint32_t type;
};

// What the "Plots selection" dialog works on; the four arrays are heap
// blocks owned by the record (PSEL_FreePlotChoice).
struct PlotChoice {
    HWND graph;
    uint32_t spare;
    uint32_t applied;    // bit 0: OK or Apply was pressed
    wchar_t* quantity;   // out: the only fully shown unit group's quantity (64), or the caller's null
    wchar_t* unit;       // out: its unit (8)
    uint32_t plotCount;
    PlotChoiceEntry* plots;
    uint32_t deviceCount;
    PlotChoiceDevice* devices;
    uint32_t unitCount;
    PlotChoiceUnit* units;
    uint32_t typeCount;
    PlotChoiceType* types;
};

#define PSEL_ID_PLOT 0x1000
#define PSEL_ID_DEVICE 0x2000
#define PSEL_ID_UNIT 0x3000
#define PSEL_ID_TYPE 0x4000

// Axis ranges (axis 1 x, 2 y): 1 when the graph answered.
int PSEL_GetAxisRange(HWND graph, int axis, double* minimum, double* maximum);
int PSEL_SetAxisRange(HWND graph, int axis, const double* minimum, const double* maximum);
// Frame, legend, legend position and grids from the settings; 6 for null.
int PSEL_ApplyGraphVisibility(HWND graph, const ProgramSettings* settings);
// The settings' colours mixed with base by ratio; 6 for null.
int PSEL_ApplyGraphColors(HWND graph, const ProgramSettings* settings, COLORREF base, double ratio);
// Visibility of every graph plot from the plots' hidden flags (and type 2
// hidden with the flag). Always 1.
int PSEL_ShowPlots(HWND graph, uint32_t count, const PlotRecord* plots, int hideType2);
int PSEL_ShowPlotsChecked(HWND graph, uint32_t count, const PlotRecord* plots, int hideType2);
// The quantity all shown plots share (case ignored) and the first one's
// display unit; both empty otherwise. 0 when quantity is null.
int PSEL_GetCommonQuantity(uint32_t count, const PlotRecord* plots, int hideType2, wchar_t* quantity,
                           wchar_t* unit);
// "Quantity [unit]" or "Absolute level [1]"; 0 for a null or short buffer
// (fewer than 77 characters) or a null quantity.
int PSEL_FormatQuantityUnit(const wchar_t* quantity, const wchar_t* unit, wchar_t* buffer, int size);
int PSEL_SetYAxisTitle(HWND graph, const wchar_t* quantity, const wchar_t* unit);
int PSEL_ShowSignalPlots(HWND graph, uint32_t count, const PlotRecord* plots, int hideType2, wchar_t* quantity,
                         wchar_t* unit);
// Graph plot names = legends, "*" for a plot with a scale of its own.
int PSEL_UpdatePlotNames(HWND graph, const MeasData* md);
// One tooltip a signal box; devices resolves the plots' device indexes.
// 6 without a control; 0 when the counts differ or there are no plots.
int PSEL_SetSignalBoxTips(HWND boxes, uint32_t count, const PlotRecord* plots, const DeviceList* devices);
int PSEL_ApplyPanelColors(HWND boxes, const ProgramSettings* settings, COLORREF base, double ratio);
// The record's marks as graph marks; in show mode 6 the fraction and recycle
// spans under the current plot as filled areas. 6 for null, else 0.
int PSEL_ShowRecordMarks(HWND graph, const MeasData* md, int showMode, const ProgramSettings* styles);
// The preview graph of a graph settings dialog: its first plot drawn in the
// style (none: left as it is), the frame and grid switches and the general
// colours, then redrawn. 6 without a preview.
struct PreviewLook {
    int32_t frame, xGrid, yGrid;
    COLORREF fg, bg, area, grid;
};
int PSEL_ShowPreview(HWND preview, const GraphPlotStyle* style, const PreviewLook* look);
// 1 when the graph wrote the metafile.
int PSEL_SaveGraphEmf(HWND graph, const wchar_t* path);
// The "Plots selection" record from the live view or from a record.
// 0; 6 for null; 14 out of memory (the record freed).
int PSEL_BuildPlotChoice(HWND graph, AcqView* view, const DeviceList* devices, PlotChoice* out);
int PSEL_BuildRecordPlotChoice(HWND graph, MeasData* md, PlotChoice* out);
int PSEL_FreePlotChoice(PlotChoice* choice);
// Clears the graph and inserts the record's plots (points used in place),
// storing each graph id in its plot. 6 without a graph.
int PSEL_InsertRecordPlots(HWND graph, MeasData* md);
// Area of the widened data extent over the area of the view; NaN when a
// range is missing or empty.
double PSEL_GetZoomRatio(HWND graph, uint32_t margins);
// Linear interpolation inside the x range; 1 when y was set.
int PSEL_InterpolateAt(uint32_t count, const double* x, const double* y, double at, double* out);
// The index of the graph plot with that id, -1 when absent.
int PSEL_FindPlot(HWND graph, uint32_t plotId);
