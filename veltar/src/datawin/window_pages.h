// The smaller pieces of the data window: the text, marker-table and rack-view
// pages with their fillers, the window title, the cursor and scaling
// read-outs, the file and plot tabs, the emphasis of the current plot, the
// zoom, mode and axis controls of the toolbar, the graph's pop-up menu and
// the tab subclass that reports double clicks. User-interface thread only.
#pragma once

#include <cstdint>

#include "datawin/view_services.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_dlg.h"

struct DataSet;
struct DefaultUnits;
struct MeasData;
struct ProgramSettings;
struct ScaleOffset;

#define IDC_DW_MARKTABLE 11
#define IDC_DW_RACKVIEW 12

// Toolbar commands and axis edits.
#define IDM_DW_OVERLAY 11016
#define IDM_DW_PLOTSCALING 11017
#define IDM_DW_ZOOMPREV 11032
#define IDM_DW_ZOOMDEFAULT 11033
#define IDM_DW_ZOOMNEXT 11034
#define IDM_DW_XYAXES 11040
#define IDM_DW_PROPERTIES 11013
#define IDC_DW_XMIN 532
#define IDC_DW_XMAX 534
#define IDC_DW_YMIN 536
#define IDC_DW_YMAX 538

// The zoom history of a graph: up to 30 views {xmin, xmax, ymin, ymax}.
#define DW_ZOOM_VIEWS 30
struct ZoomHistory {
    int32_t count;
    int32_t position;
    double views[DW_ZOOM_VIEWS][4];
};

// The graph's mouse position as the read-outs use it: with the frame flag
// the second point is the cursor and the first the frame's corner.
struct DwCursor {
    int32_t frame;
    double x1, y1;
    double x2, y2;
};

INT_PTR CALLBACK DW_TextPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DW_MarkerTablePageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DW_RackViewPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
int DW_FillMarkerTable(HWND table, const MeasData* md, int wide);
int DW_FillRackView(HWND view, const MeasData* md, int firstTube, int direction);
int DW_SetWindowTitle(HWND window, const MeasData* md, const ProgramSettings* settings);
int DW_ShowCursorReadout(HWND window, int statusId, const DwCursor* cursor, const DefaultUnits* units,
                         const wchar_t* yUnit, int zoomPosition);
int DW_ShowScalingReadout(HWND window, int statusId, const DwCursor* cursor, const ScaleOffset* scale,
                          const DefaultUnits* units, const wchar_t* yUnit);
int DW_InsertFileTabs(HWND tabs, const DataSet* set);
int DW_InsertPlotTabs(HWND tabs, const MeasData* md);
int DW_EmphasizeCurrentPlot(HWND graph, const MeasData* md);
int DW_EnableZoomControls(HWND toolbar, int xyAxes, const ZoomHistory* zoom);
int DW_CheckModeButtons(HWND toolbar, const ProgramSettings* settings, int plotScaling);
// The XY-axes button shows the mode and the fields of the manual axes their
// fixed ranges; an automatic axis's fields are left to APP_ShowFollowedAxes.
int DW_ShowAxisBar(HWND toolbar, const DefaultUnits* units, const GraphAxes* axes);
int DW_PreparePopupMenu(HMENU menu, const MeasData* md, const ZoomHistory* zoom, int plotScaling);
LRESULT CALLBACK DW_TabSubclassProc(HWND tab, UINT msg, WPARAM wParam, LPARAM lParam);
int DW_SubclassTab(HWND tab);
// The tab under the last right click on a subclassed tab control, -1 when none.
int DW_RightClickedTab(HWND tab);
