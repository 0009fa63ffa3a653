// Where the NVDC7000's records sit on the family's "Parameters" page and
// on-line panel (adet_pages.cpp).
#include "drivers/frame_a/nvdc7000.h"

#if VELTAR_DRIVER_PAGES

#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/frame_a/ui/adet_pages.h"

namespace {

// Describes the NVDC7000 to the shared ADET page code as data: which records go on which rows,
// which functions turn its codes into text, and which ones read and write. The three window
// procedures have no logic of their own. They forward their messages to the ADET handlers; the
// page and panel ones add this layout, and the page one also its slot.
const int kGeneral[][2] = {{NVDC_MODEL, 0},    {NVDC_RATE, 2},      {NVDC_TIME_CONSTANT, 3}, {NVDC_SET_TEMP, 4},
                           {NVDC_TOLERANCE, 5}, {NVDC_TEMP_CONTROL, 6}, {NVDC_TEMP_REF, 7},  {NVDC_TEMP_COEF, 8},
                           {NVDC_POLARITY, 9},  {NVDC_AUTOZERO_INJ, 10}};
const int kPanelLeft[] = {NVDC_RATE, NVDC_TIME_CONSTANT, NVDC_SET_TEMP, NVDC_POLARITY, ADET_DIG_OUT};

// The arrays are passed as bare pointers, so both counts must be changed together with them: ten
// pairs and five panel records here. No pair uses row 1, and the last one sits on row 10, hence
// generalRows = 10 + 1 = 11.
const AdetPageLayout kLayout = {.general = kGeneral,
                                .generalCount = 10,
                                .generalRows = 11,
                                .displayRow = 13,
                                .otherRow = 16,
                                .panelLeft = kPanelLeft,
                                .panelLeftCount = 5,
                                .purge = 0,
                                .stateText = NVDC_StateText,
                                .errorText = NVDC_ErrorText,
                                .warningText = NVDC_WarningText,
                                .decodeCaption = L"NVDC7000 - Errors/Warnings",
                                .userSpecSource = L"NVDC7000_uspec",
                                .read = NVDC_Read,
                                .write = NVDC_Write};

// One "Parameters" page is open at a time.
DRV_PageSlot g_page;

}  // namespace

INT_PTR CALLBACK NVDC_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return ADET_ScanWndProc(w, message, wParam, lParam);
}

INT_PTR NVDC_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return ADET_ParamPage(kLayout, g_page, page, message, wParam, lParam);
}

INT_PTR NVDC_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return ADET_Panel(kLayout, panel, message, wParam, lParam);
}

#endif
