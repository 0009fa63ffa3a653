// The "Control" page of the method settings dialog: a tab control over the
// sub-pages that edit the method's control program, and the "Time table"
// sub-page with its grid, toolbar and row commands.
#pragma once

#include <cstdint>

#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_dlg.h"

struct AnalysisSettings;
struct ControlConfig;

// Private messages of the time table page.
#define MDLM_TT_TOOLBARSTATE (WM_USER + 1000)
#define MDLM_TT_AUTOSORT (WM_USER + 1001)
#define MDLM_TT_INTERVAL (WM_USER + 1002)

// Commands of the time table page (menu "Table" and toolbar).
#define MDL_CMD_ADDROW 101
#define MDL_CMD_INSERTROW 102
#define MDL_CMD_REMOVEROW 103
#define MDL_CMD_REMOVEALL 104
#define MDL_CMD_PROPERTIES 111
#define MDL_CMD_AUTOSORT 115
#define MDL_CMD_INTERVAL 116
#define MDL_CMD_SPECIAL 119
#define MDL_CMD_PERFORM 120

// Codes a refusing sub-page leaves for the frame.
#define MDL_REFUSE_CONTENT 11
#define MDL_REFUSE_AUTOSORT 1610

#define MDL_HELP_TIMETABLE 18100

// Template 2050, lParam = the working copy (MethodRecord*).
INT_PTR CALLBACK MDL_ControlPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Template 2051, lParam = the working copy (MethodRecord*).
INT_PTR CALLBACK MDL_TimeTablePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// The elapsed run time of the station's running or paused analysis, set
// before the dialog opens; rows before it are locked while paused.
void MDL_SetRunMinutes(double minutes);
// The tab the control page opens on: 0 time table, 1 fraction table, 2 actions.
int MDL_InitialControlTab(const ControlConfig* config);
// Places the sub-pages inside the tab control below its row of items.
void MDL_FitControlPages(HWND tab, int count, HWND* pages);
// Toolbars of the control sub-pages: the height by Toolbars/IconSize, the
// icons and buttons, and freeing the image list the toolbar does not own.
int MDL_ToolbarHeight();
void MDL_FillPageToolbar(HWND bar, const int* icons, int iconCount, const TBBUTTON* buttons, int count);
void MDL_FreePageToolbar(HWND bar);
// The time and fraction tables are set up here, in one place, so that the
// two grids of the control page keep looking and behaving alike.
void MDL_SetupPageGrid(HWND grid);
// The key texts of the table pop-up menu's first count commands: Alt+A add,
// Alt+I insert, Alt+R remove, Alt+C properties, Alt+S special, Alt+P perform.
void MDL_AddTableMenuKeys(HMENU menu, int count);
// Raises the autostop time above the last timed row: 1 when corrected.
int MDL_CorrectAutostop(AnalysisSettings* analysis, const ControlConfig* config);
