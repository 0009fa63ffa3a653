// Where the NVDR7000's records sit on the family's "Parameters" page and
// on-line panel (adet_pages.cpp): the LED current among the general
// records, the purge among the panel's adjustable ones.
#include "drivers/frame_a/nvdr7000.h"

#if VELTAR_DRIVER_PAGES

#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/frame_a/ui/adet_pages.h"

namespace {

// Hands the NVDR7000's record placement, text functions and read/write functions to the shared
// ADET page code in one constant table. The scan, page and panel procedures only forward their
// arguments, so a change of layout is made in the tables and not in the procedures. The page
// procedure also passes a slot that belongs to this driver alone.
const int kGeneral[][2] = {{NVDR_MODEL, 0},     {NVDR_RATE, 2},        {NVDR_TIME_CONSTANT, 3},
                           {NVDR_SET_TEMP, 4},  {NVDR_TOLERANCE, 5},   {NVDR_TEMP_CONTROL, 6},
                           {NVDR_POLARITY, 7},  {NVDR_LED_CURRENT, 8}, {NVDR_AUTOZERO_INJ, 9}};
const int kPanelLeft[] = {NVDR_RATE, NVDR_TIME_CONSTANT, NVDR_SET_TEMP, NVDR_POLARITY, ADET_DIG_OUT, NVDR_PURGE};

// Both counts must follow their arrays, which lose their length when passed as pointers: nine
// pairs, six panel records. The last pair is on row 9, so generalRows is 9 + 1 = 10. The record
// named in purge is also the last entry of kPanelLeft, so the two have to agree.
const AdetPageLayout kLayout = {.general = kGeneral,
                                .generalCount = 9,
                                .generalRows = 10,
                                .displayRow = 12,
                                .otherRow = 15,
                                .panelLeft = kPanelLeft,
                                .panelLeftCount = 6,
                                .purge = NVDR_PURGE,
                                .stateText = NVDR_StateText,
                                .errorText = NVDR_ErrorText,
                                .warningText = NVDR_WarningText,
                                .decodeCaption = L"NVDR7000 - Errors/Warnings",
                                .userSpecSource = L"NVDR7000_uspec",
                                .read = NVDR_Read,
                                .write = NVDR_Write};

// One "Parameters" page is open at a time.
DRV_PageSlot g_page;

}  // namespace

INT_PTR CALLBACK NVDR_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return ADET_ScanWndProc(w, message, wParam, lParam);
}

INT_PTR NVDR_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return ADET_ParamPage(kLayout, g_page, page, message, wParam, lParam);
}

INT_PTR NVDR_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return ADET_Panel(kLayout, panel, message, wParam, lParam);
}

#endif
