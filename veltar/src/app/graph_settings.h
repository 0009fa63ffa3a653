// "Default graph settings": the look that the station's live graph and the
// data window's graphs share (colours, grids, legend, signal boxes, mark
// colours, the default plot styles and the moving-axis parameters). The
// dialog edits a working copy; only OK and Apply write the settings, put
// them on the live graph and save the graph group of the per-user file.
#pragma once

#include "platform/gui/winuser_dlg.h"

struct AcqView;
struct ProgramSettings;

// The creation parameter of the dialog.
struct GraphSettingsParam {
    AcqView* view;              // the acquisition view behind the main graph
    ProgramSettings* settings;  // written by OK and Apply
};

#define IDC_GS_FRAME 11
#define IDC_GS_FGSWATCH 12
#define IDC_GS_FGCOLOR 13
#define IDC_GS_BGSWATCH 14
#define IDC_GS_BGCOLOR 15
#define IDC_GS_AREASWATCH 16
#define IDC_GS_AREACOLOR 17
#define IDC_GS_GRIDSWATCH 18
#define IDC_GS_GRIDCOLOR 19
#define IDC_GS_SELSWATCH 20
#define IDC_GS_SELCOLOR 21
#define IDC_GS_XGRID 31
#define IDC_GS_YGRID 32
#define IDC_GS_LEGEND 33
#define IDC_GS_LEGENDPOS 34
#define IDC_GS_BOXTITLE 35
#define IDC_GS_PLOTS 42
#define IDC_GS_LINESTYLE 44
#define IDC_GS_LINECOLOR 45
#define IDC_GS_LINESWATCH 46
#define IDC_GS_LINEWIDTH 47
#define IDC_GS_POINTSTYLE 48
#define IDC_GS_BORDERCOLOR 49
#define IDC_GS_BORDERSWATCH 50
#define IDC_GS_FACECOLOR 51
#define IDC_GS_FACESWATCH 52
#define IDC_GS_POINTSIZE 53
#define IDC_GS_PREVIEW 54
#define IDC_GS_MORE 55
#define IDC_GS_OFFSETSCALE 56
#define IDC_GS_MARKS 57
#define IDC_GS_DEFAULT 60
#define IDC_GS_OK 61
#define IDC_GS_APPLY 62

// Rows of the marks table: manual, external, recycle, then the fractions.
#define GS_MARK_ROWS 11
// Entries of the plots list: 16 default plots, 16 control plots, background.
#define GS_STYLE_COUNT 33

// Template 2400 (IDD_GRAPHSETTINGS); lParam a GraphSettingsParam. Ends with
// 0, or -1 without a parameter or when its working copy cannot be had.
INT_PTR CALLBACK APP_GraphSettingsDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// The main window's "Properties..." of the graph menu: the dialog on the
// station's view and settings, modal to the window.
INT_PTR APP_ShowGraphSettings(HWND mainWindow);
