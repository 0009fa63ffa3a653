// The program curves above the time table: one curve per time-table column
// drawn from the grid's cells (so it follows every edit before anything is
// stored), marks at rows with a row action, and the elapsed run time of a
// running or paused analysis.
#pragma once

#include "platform/gui/winuser_dlg.h"

struct ControlConfig;

// Curve palette, repeated from the seventh column on.
#define MDL_CURVE_COLORS 6
extern const COLORREF kMdlCurveColors[MDL_CURVE_COLORS];
#define MDL_MARK_EXTMARK 0xA0E0A0u
#define MDL_MARK_ACTION 0xE0A0A0u

// The graph's look, set once when the time table page is made.
void MDL_SetupCurveGraph(HWND graph);
// 0; 6 graph, grid or configuration missing; 14 out of memory.
int MDL_DrawProgramCurves(HWND graph, const ControlConfig* config, HWND grid, double runMinutes);
