// The table on other device contexts: painting into a DC, auto-sizing,
// print height and page-by-page printing.
#include "vistrel_dll/src/table_internal.h"

LRESULT TBL_PaintDC(TableState*, HDC, const TablePrintInfo*) { return 0; }
LRESULT TBL_AutoSize(TableState*, HDC, int*, bool) { return 0; }
LRESULT TBL_GetPrintHeight(TableState*, HDC, int*) { return 0; }
LRESULT TBL_Print(TableState*, HDC, TablePrintInfo*) { return 0; }
