// The data window's graph: the current record's plots over the faded plots
// of the other open records, and the graph side of plot scaling, where a
// grey copy of the selected plot follows the mouse while the user moves or
// stretches it. User-interface thread only.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_gui.h"

struct DataSet;
struct MeasData;
struct ProgramSettings;
struct ScaleOffset;
struct UnitConversion;

// Drag modifier bits.
#define PSEL_DRAG_SHIFT 0x1
#define PSEL_DRAG_CTRL 0x2
#define PSEL_DRAG_ESC 0x4
// Drag operation bits.
#define PSEL_DRAG_STRETCH 0x1
#define PSEL_DRAG_X 0x2
#define PSEL_DRAG_Y 0x4

// Cursor resources of the drag: 201 + 2 x Shift + Ctrl.
#define PSEL_CURSOR_DRAG 201

// Rebuilds the graph's plots from the set (overlay by the settings). 6
// without a graph.
int PSEL_ShowDataPlots(HWND graph, DataSet* set, const ProgramSettings* settings);
// Appends the hidden grey drag plot; its graph id, 0 without a graph.
uint32_t PSEL_CreateScalingPlot(HWND graph);
// 1 when the plot with that id was deleted.
int PSEL_DeletePlotObject(HWND graph, uint32_t object);
// The drag plot takes the points (in place) and scale of the record's plot.
int PSEL_SetScalingPlotData(HWND graph, uint32_t object, const MeasData* md, uint32_t plot);
// The scale after a drag from start to current (data units). 1, 0 for a
// missing argument. The conversion is not used by the arithmetic: the scale
// is the plot's own, the conversion only shows in the graph.
int PSEL_DragScale(uint32_t operation, const ScaleOffset* start, const double* startPoint,
                   const double* currentPoint, const UnitConversion* conversion, ScaleOffset* out);
// The graph plot's scale with the display conversion divided out.
int PSEL_GetPlotScale(HWND graph, uint32_t object, const UnitConversion* conversion, ScaleOffset* out);
// Writes the scale with the conversion folded in; 1 when accepted.
int PSEL_SetPlotScale(HWND graph, uint32_t object, const UnitConversion* conversion, const ScaleOffset* scale);
// Visibility, and out of the background; 1 when accepted.
int PSEL_ShowPlotForeground(HWND graph, uint32_t object, int visible);
// Shift, Ctrl and Esc held now.
uint32_t PSEL_GetDragModifiers();
// Graph cursor 201 + n for the modifiers.
int PSEL_SetDragCursor(HWND graph, HINSTANCE module, uint32_t modifiers);
// Graph cursor property {id, module}; null and 0 give the default cursor.
int PSEL_SetGraphCursor(HWND graph, HINSTANCE module, int cursorId);
