// The print library's entry points. Qt's print support costs every start
// that loads it (its mapping and about a thousand symbol bindings), and most
// starts never print, so the GUI library opens the print library by name at
// the first printer DC, document or print dialog and calls it through this
// table; everything else of printing stays in the GUI library.
#pragma once

#include "platform/gui/commdlg.h"
#include "platform/gui/wingdi.h"

// The print library's file name; it lies beside the GUI library.
#define PLT_PRINT_LIBRARY "libveltar_platform_print.so"

struct PrintEntries {
    HDC (*createPrinterDc)(LPCWSTR printerName, int orientation, int copies, BOOL collate);
    int (*startDoc)(HDC dc, const DOCINFOW* info);
    int (*endDoc)(HDC dc);
    int (*abortDoc)(HDC dc);
    BOOL (*printDialog)(LPPRINTDLGW pd);
    BOOL (*pageSetupDialog)(LPPAGESETUPDLGW psd);
};

namespace plt_print {
// The print dialogs (cdlg_print.cpp), as PrintDlgW and PageSetupDlgW.
BOOL PrintDialog(LPPRINTDLGW pd);
BOOL PageSetupDialog(LPPAGESETUPDLGW psd);
}  // namespace plt_print

// The table, from the print library.
extern "C" const PrintEntries* PLT_PrintEntries();
