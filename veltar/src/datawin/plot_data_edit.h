// The sub-dialogs of "Edit data" (edit_data.h): the "Edit marks" and "Edit
// plots" tables with their row pop-up menu, and "Edit plot data", which
// adds, inserts, appends, clears, removes and reorders the plots of the
// record itself (not undone by Cancel). User-interface thread only.
#pragma once

#include <cstdint>

#include "foundation/item_list.h"
#include "platform/gui/winuser_dlg.h"
#include "veltar/resources/datawin_res.h"

struct MeasData;
struct PlotRecord;

// The table of the two table dialogs.
#define IDC_DW_EDITTABLE 41
// Commands of the row pop-up menu.
#define IDM_DW_ROWADD 101
#define IDM_DW_ROWINSERT 102
#define IDM_DW_ROWREMOVE 103
#define IDM_DW_ROWREMOVEALL 104
// Private messages of "Edit plot data": refill the list (wParam 1 selects
// the last entry) and update the buttons.
#define DWM_EDITPLOTS_REFILL 2024
#define DWM_EDITPLOTS_BUTTONS 2025

// The pop-up menu of a table's rows at a screen point; the choice reaches
// owner as WM_COMMAND with lParam 0. 1 when shown, 0 without an owner.
int DW_TableRowMenu(HWND owner, int x, int y, uint32_t row, uint32_t rowCount);

// In-memory dialogs (400 x 250 and 300 x 250 dialog units) on the marks
// list and on the plots list of the working record. End with 0.
INT_PTR CALLBACK DW_EditMarksDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DW_EditPlotsDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The "Edit plots" table back into the list. 0; 13 without columns; 6.
int DW_StorePlotsTable(HWND table, ItemList* plots);

// Template 2204, lParam the EditDataState. Ends with 0; -1 without a state
// or record.
INT_PTR CALLBACK DW_EditPlotDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Empties the list box and adds an entry per plot. 1 (0 without a list).
int DW_FillPlotList(HWND list, const MeasData* md);
// A plot chosen from a data file, read into temp (released by the caller
// after use). 1 with *plot pointing into temp; 0 with last error 232 when
// cancelled or the file has no plot (temp released), 0 with last error 6
// when the file cannot be read or an argument is missing. No message.
int DW_LoadPlotFromFile(HINSTANCE instance, HWND owner, MeasData* temp, PlotRecord** plot);
// A new mark in time order, numbered after the earlier marks of its kind
// (the later ones renumbered). 1 inserted; 2 when a mark of that kind is
// already at that time; 0 when it cannot be inserted.
int DW_InsertMarkSorted(ItemList* marks, uint32_t type, double time, uint32_t color, const wchar_t* comment);
