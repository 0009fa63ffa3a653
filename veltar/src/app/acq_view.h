// The acquisition view: the live plots, marks and run clock of the station.
// The main window uses only the calls below; the record is the view's own.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"

struct AcqView;
struct ProgramSettings;
struct MethodRecord;

// Binds the view to the main window's graph (or null when the graph goes).
int ACQ_SetGraph(AcqView* view, HWND graph);
// Rebuilds the view from the method: 0, 6, 14.
int ACQ_Build(AcqView* view, ProgramSettings* settings, MethodRecord* method);
// Clears the graph and frees the plots and marks: 0.
int ACQ_Free(AcqView* view);
// 1 when a plot holds a point or a mark exists.
int ACQ_HasData(const AcqView* view);
// Lets the graph follow the run time: 0 or 6.
int ACQ_FollowAxes(AcqView* view, int autoX, int autoY, int zoomed);
// The run-state text under the graph: 1, or 0 when something is missing.
int ACQ_ShowStatus(AcqView* view, uint16_t* state, int show);
// Run minutes of a clock time in ms.
double ACQ_RunMinutes(const AcqView* view, double t);
