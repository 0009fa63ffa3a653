// The mark table window and the "Insert mark" dialog of the data window.
#pragma once

#include <cstdint>

#include "datawin/mark_table.h"
#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/commctrl.h"

// "Insert mark": the creation parameter is a filled MarkRecord; 1 after
// "Insert" (time and comment written back), 0 cancelled, -1 without a record.
INT_PTR CALLBACK SVT_InsertMarkDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Proposes a numbered mark at 0.1 min (colour from the pen's colour word,
// green without one) and inserts it after "Insert". 1 inserted, 0
// cancelled, 6 without a record.
int SVT_InsertMark(HINSTANCE instance, HWND owner, MeasData* md, const LOGPEN* pen);
// The mark table window. The dialog's result; 6 without a record, 14 when
// the copies cannot be made.
int SVT_ShowMarkTable(HINSTANCE instance, HWND owner, MeasData* md);
INT_PTR CALLBACK SVT_MarkTableDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Rows alternate white and light grey; the "Color" cell shows the mark's colour.
LRESULT SVT_MarkTableCustomDraw(NMLVCUSTOMDRAW* draw);
