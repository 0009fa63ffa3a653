// The NVDC7000's state texts, and where its records sit on the family's
// "Parameters" page and on-line panel (adet_pages.cpp).
#include "drivers/frame_a/nvdc7000.h"

#include "drivers/common/drv_describe.h"
#include "platform/core/plt_printf.h"

// Turns a state number into display text and describes the detector's records to the family's
// shared page code. NVDC_StateText also serves kLayout, which bundles the record lists, the text
// functions and the read and write entry points. The page and panel procedures hand that layout to
// the ADET_ functions with each message, and the scan window procedure forwards its arguments
// without it. Everything after the state texts is compiled only when VELTAR_DRIVER_PAGES is set.
const wchar_t* NVDC_StateText(uint32_t state) {
    switch (state) {
        case 0: return DRV_Text(L"None");
        case 1: return DRV_Text(L"Init");
        case 2: return DRV_Text(L"Self-test");
        case 4: return DRV_Text(L"Not ready");
        case 5: return DRV_Text(L"Ready");
        case 6: return DRV_Text(L"Fault");
        case 255: return L"---";
        default: break;
    }
    // One static buffer serves the numbers without a text, so a later unknown state overwrites the
    // text an earlier call returned. State 3, for example, has no case and gives "Unknown (3)".
    static wchar_t text[64];
    PLT_snwprintf(text, 64, L"%ls (%d)", DRV_Text(L"Unknown"), static_cast<int>(state));
    return text;
}

#if VELTAR_DRIVER_PAGES

#include "drivers/frame_a/adet_pages.h"

namespace {

// Pairs of a record and its number in the layout; the numbers skip 1. A pair added here also needs
// generalCount in kLayout raised, as that count is written by hand.
const int kGeneral[][2] = {{NVDC_MODEL, 0},    {NVDC_RATE, 2},      {NVDC_TIME_CONSTANT, 3}, {NVDC_SET_TEMP, 4},
                           {NVDC_TOLERANCE, 5}, {NVDC_TEMP_CONTROL, 6}, {NVDC_TEMP_REF, 7},  {NVDC_TEMP_COEF, 8},
                           {NVDC_POLARITY, 9},  {NVDC_AUTOZERO_INJ, 10}};
const int kPanelLeft[] = {NVDC_RATE, NVDC_TIME_CONSTANT, NVDC_SET_TEMP, NVDC_POLARITY, ADET_DIG_OUT};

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
DeviceContext* g_page = nullptr;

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
