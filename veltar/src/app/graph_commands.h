// The live graph of the station window: the history of the views the user
// zoomed to, the manual and automatic axis ranges kept in the settings and
// shown in the control bar, the graph's mouse notifications and the graph
// commands of the menu and the control bar.
#pragma once

#include <cstdint>

#include "datawin/view_services.h"  // APP_TrackPlotsMenu
#include "platform/core/winuser.h"

struct ProgramSettings;
struct AcqView;

#define ZOOM_HISTORY_MAX 30

// Position 0 is the default view (the graph follows the run or shows the
// manual ranges); position p > 0 shows views[p - 1]. Views after the
// position stay stored so that "Next zoom" can return to them.
struct ZoomHistory {
    uint16_t count;
    uint16_t position;
    double views[ZOOM_HISTORY_MAX][4];  // xmin, xmax, ymin, ymax (x in minutes)
};

extern ZoomHistory g_zoomHistory;

// Axis ranges between the graph, the settings' axis fields and the control
// bar (a view is shown with APP_SetGraphView of datawin/view_services.h).
int APP_GetGraphAxes(HWND graph, ProgramSettings* axes);
int APP_ApplyGraphAxes(HWND graph, const ProgramSettings* axes);
int APP_ReadAxisBar(HWND controlBar, int mask, const int* timeUnit, ProgramSettings* axes);
int APP_WriteAxisBar(HWND controlBar, int mask, const int* timeUnit, ProgramSettings* axes);
int APP_ShowAxisSettings(HWND controlBar, const int* timeUnit, const ProgramSettings* axes);
int APP_UpdateAxisBarState(HWND controlBar, const ProgramSettings* axes, const ZoomHistory* history);
// The fields of an automatic axis show the range the graph shows now (the
// manual range stays in the settings for when the axis is made manual);
// those of a manual axis are left alone. 0 without the bar or the graph.
int APP_ShowFollowedRanges(HWND mainWindow);
// The live graph follows the run (ACQ_FollowAxes by the settings' axis
// modes and the zoom position) and the control bar shows where it went.
int APP_FollowAxes(HWND mainWindow, int zoomPosition);
int APP_ResendMouseMove(HWND window);

// The cursor read-out: difference mode, the cursor point (x in minutes) and
// the second point.
struct CursorReadout {
    int32_t difference;
    double x, y;
    double x2, y2;
};
int APP_ShowCursorReadout(HWND statusOwner, int part, const CursorReadout* cursor, const int* timeUnit,
                          const wchar_t* yUnit, unsigned pointIndex);

// Each signal plot with points offset so that its newest point is drawn at
// zero. 1; 0 without a graph, or without plots but a non-zero count.
struct PlotRecord;
int APP_ScalePlotsToZero(HWND graph, uint32_t count, const PlotRecord* plots);

// The plots pop-up menu (APP_TrackPlotsMenu) is in datawin/view_services.h.

// Zoom and axis commands (IDM_GRAPH_REFRESH, IDM_XAXISMODE, IDM_YAXISMODE,
// IDM_ZOOMPREV/DEFAULT/NEXT/RESET): true when the command was one of them.
bool APP_GraphCommand(HWND mainWindow, WPARAM wParam, LPARAM lParam, LRESULT* result);
// Notifications of the main graph; true when answered (the result in
// *result), false for default processing.
bool APP_GraphNotify(HWND mainWindow, const NMHDR* header, LRESULT* result);
// An axis edit of the control bar lost the focus: its value is taken and applied.
int APP_AxisEditDone(HWND mainWindow, int editId);
