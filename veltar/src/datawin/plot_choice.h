// The plot choice: a small dialog listing the plots of a data file, from
// which the method dialog's "Other" page takes the background plot and the
// data window's "Edit plot data" a plot of another file.
#pragma once

#include "platform/gui/winuser_dlg.h"

struct MeasData;

// Lets the user choose a plot of the data file at path: 1 when *index was
// set (a file with fewer than two plots sets 0 without asking); 0 when the
// file cannot be read or the choice was cancelled (*index unchanged).
int MDL_ChoosePlot(HINSTANCE instance, HWND owner, const wchar_t* path, int* index);
// Template 2045, lParam = the MeasData; its last word (exportSel.marks)
// names the row selected first. Ends with the chosen plot index or -1.
INT_PTR CALLBACK MDL_ChoosePlotDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Columns "Index", "Name", "Quantity" and one row per plot.
void MDL_FillPlotList(HWND list, const MeasData* data);
// What the list dialogs on template 2045 share (this plot choice and the
// method dialog's device search results): "Select" enabled while a row of
// list 11 is selected, ending the dialog with the row's index, "Cancel" and
// the close box with -1, the dialog centred on its monitor. A dialog's
// procedure does its own part of WM_INITDIALOG (list filled) and passes
// every message here; the answer is the procedure's.
INT_PTR DW_ListChoiceMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
