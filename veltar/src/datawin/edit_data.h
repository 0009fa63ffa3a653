// "Edit data": the descriptive texts of a measured-data record, its marks
// and its plot names, edited on copies that reach the record only on OK,
// and the way to the plot-data editor (plot_data_edit.h), which changes the
// record's plots at once. Also the fillers and readers of the "Edit marks"
// and "Edit plots" tables. User-interface thread only; one dialog at a time.
#pragma once

#include <cstdint>

#include "foundation/item_list.h"
#include "platform/gui/winuser_dlg.h"
#include "veltar/resources/datawin_res.h"

struct MeasData;

#define DW_EDIT_LEGEND_LEN 82
#define DW_EDIT_LABEL_LEN 64
#define DW_EDIT_SUFFIX_LEN 8
#define DW_EDIT_QUANTITY_LEN 64
#define DW_EDIT_UNIT_LEN 8
// Suffixes longer than this are cut when names go back into the record.
#define DW_EDIT_SUFFIX_KEPT 4

// The names of one plot while they are edited.
struct PlotEditRow {
    uint32_t id;  // the plot's graph-object id: which plot the row belongs to
    wchar_t legend[DW_EDIT_LEGEND_LEN];
    wchar_t label[DW_EDIT_LABEL_LEN];
    wchar_t suffix[DW_EDIT_SUFFIX_LEN];
    wchar_t quantity[DW_EDIT_QUANTITY_LEN];
    wchar_t unit[DW_EDIT_UNIT_LEN];
};

// The working record of "Edit data": copies of the record's marks
// (MarkRecord items) and plot names (PlotEditRow items), and the record.
struct EditDataState {
    ItemList* marks;
    ItemList* plots;
    MeasData* md;
};

// Template 2203, lParam the record. Ends with 0; -1 without a record, -2
// when the working record cannot be made.
INT_PTR CALLBACK DW_EditDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// Item callbacks of the two lists: a heap copy of the item on insertion,
// freed on removal; compare answers 0, everything else 1.
int DW_MarkListCallback(void** slot, int op, void* arg);
int DW_PlotListCallback(void** slot, int op, void* arg);

// Both lists filled from the record (null: empty lists); the plots list
// again after the plot-data editor changed the plots. 0, 6, 14.
int DW_CopyMarksToList(const MeasData* md, ItemList* marks);
int DW_CopyPlotNamesToList(const MeasData* md, ItemList* plots);

// The "Edit marks" table: six columns (time, colour, kind, number, comment,
// flags), one row per mark. 0 (6 for a missing argument).
int DW_FillMarksTable(HWND table, ItemList* marks);
// The list := the table's rows in row order. 0; 13 when the table does not
// have exactly six columns (the list unchanged); 6.
int DW_ReadMarksTable(HWND table, ItemList* marks);
// The "Edit plots" table: legend, label, suffix, quantity and unit per
// plot. 0 (6).
int DW_FillPlotsTable(HWND table, ItemList* plots);
// Row i of the table into row i of the list, ids kept. 0 (6).
int DW_ReadPlotsTable(HWND table, ItemList* plots);
// One list-box entry per plot: "legend (labelsuffix; points)". 1.
int DW_FillPlotListBox(HWND list, const MeasData* md);
// The record's marks := the list's items in list order. 0; 14 when the new
// marks cannot be allocated (the record keeps its marks); 6.
int DW_StoreMarksFromList(ItemList* marks, MeasData* md);
// Plot i takes the names of row i when the row's id is the plot's. 0 (6).
int DW_StorePlotNamesFromList(ItemList* plots, MeasData* md);
