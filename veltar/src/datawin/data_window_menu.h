// The data window's Operation menu (mark show modes, the mark table, the
// inserted mark and the service tools) and the access rules of its commands
// (the application lock and the user's rights). User-interface thread only.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"
#include "platform/gui/winuser_dlg.h"

struct MeasData;
struct UserDb;

// Operation/Process marks: the mark show modes 0 to 6 in command order.
#define IDM_DW_MARKS_HIDE 10502
#define IDM_DW_MARKS_LINES 10503
#define IDM_DW_MARKS_TIME 10504
#define IDM_DW_MARKS_INDEX 10505
#define IDM_DW_MARKS_BOTH 10506
#define IDM_DW_MARKS_COMMENT 10507
#define IDM_DW_MARKS_SIGNAL 10508
#define IDM_DW_MARKTABLE 10510
#define IDM_DW_INSERTMARK 10515
// Operation/TAVO's: the service tools.
#define IDM_SVT_OVEN 10601
#define IDM_SVT_GANTRO 10602
#define IDM_SVT_WEZO 10603
#define IDM_SVT_TIMEDIFF 10604
#define IDM_SVT_ZELM 10605
#define IDM_SVT_FULCRO 10606
#define IDM_SVT_THERMOMETER 10607
#define IDM_SVT_EMC 10610
#define IDM_SVT_ZIV 10615
#define IDM_FILE_BATCH 10018

// The "Operation" pop-up of the menu bar.
HMENU DW_BuildOperationMenu();
// The mark show mode of a Process marks command, -1 for any other command.
int DW_MarkModeOfCommand(int id);
// One check on the item of the mode.
void DW_CheckMarkModeItems(HMENU menu, int mode);
// Runs the service tool of command id on the current record (null when no
// file is open) with the data window as owner; plotTab is the selected plot
// tab, -1 without plot tabs. 1 when the window must rebuild from its file
// list afterwards, 0 when not, -1 when id is no tool.
int DW_RunServiceTool(HINSTANCE instance, HWND window, int id, MeasData* md, int plotTab);

// The user accounts the commands are checked against; the program sets them
// at start-up. Without them (null) nothing is locked and every right is held.
void DW_SetUserDb(const UserDb* users);
// 0 (after the "locked" message) while the application is locked, unless the
// command is one that stays open then (hiding the window, closing a pop-up).
int DW_CommandAllowed(HWND window, int id);
// 0 (after the access-denied message) when the user lacks the right.
int DW_HasRight(HWND window, uint32_t right);

// Prints the report page of a record: the printer context (the printer owns
// it from here on), the margins left, top, right, bottom in 1/100 mm, the
// graph, the record and the overlay flag; it shows its own errors. The
// report pages are laid out by the program, which hands the printer over at
// start-up; without one the window offers no printing.
typedef int (*DW_ReportPrinter)(HWND owner, HDC printer, const int32_t margins[4], HWND graph, MeasData* md,
                                int overlay);
void DW_SetReportPrinter(DW_ReportPrinter printer);
DW_ReportPrinter DW_GetReportPrinter();
