// DUNOK02's Parameters page (what the scan window writes and draws), its
// start-up/stop page (the filter detectors' page on its own records) and
// its on-line panel, which owns the scan window.
#include "drivers/hash/dunok.h"

#if VELTAR_DRIVER_PAGES

#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "drivers/dollar/ui/hash_pump_windows.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"

namespace {

constexpr int kScanGroup = 101;
constexpr int kTextsLabel = 16, kTexts = 17, kGridsLabel = 18, kGrids = 19;
constexpr int kScanButton = 61;

// The position in the list is the value stored, two bits wide: bit 0 is Wavelength or X, bit 1 is
// Value or Y, and Both is 3. Reordering either table changes what a stored configuration means.
const wchar_t* const kTextChoices[] = {L"None", L"Wavelength", L"Value", L"Both"};
const wchar_t* const kGridChoices[] = {L"None", L"X", L"Y", L"Both"};

DRV_PageSlot g_page;
DRV_PageSlot g_startStop;

// Takes coordinates for a scale of 1 and multiplies them by the screen's factors; fractions are
// cut, so x = 18 at 1.25 becomes 22.
HWND Scaled(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
    double sx = 1, sy = 1;
    UTL_GetScreenScale(&sx, &sy);
    return UTL_CreateChildControl(parent, 0, cls, text, style, static_cast<int>(x * sx), static_cast<int>(y * sy),
                                  static_cast<int>(w * sx), static_cast<int>(h * sy), id);
}

// Reads exactly four choices. The combo boxes are made without CBS_SORT, so translated entries
// keep this order and their index stays the stored value.
void FillChoices(HWND combo, const wchar_t* const* choices, uint32_t selected) {
    for (int i = 0; i < 4; ++i)
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_TranslateDevText(choices[i])));
    SendMessageW(combo, CB_SETCURSEL, selected & 3, 0);
}

// CB_ERR, sent back when nothing is selected, is negative and becomes 0, "None". The mask keeps
// the result inside one byte of the configuration.
uint32_t Selection(HWND page, int id) {
    const LRESULT sel = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
    return sel < 0 ? 0 : static_cast<uint32_t>(sel) & 0xFF;
}

const DollarBox kBoxes[] = {
    {DUNOK02_I_LAMP, L"Set lamp on", 18, 33, 150, 20, DUNOK02_I_LAMP},
    {DUNOK02_I_MABS, L"Set ABS mode", 18, 55, 150, 20, DUNOK02_I_MABS},
    {DUNOK02_I_AZERO, L"Autozero after [s]", 18, 77, 100, 20, DUNOK02_I_AZERO},
    {DUNOK02_D_LAMP, L"Set lamp off", 272, 33, 150, 20, DUNOK02_D_LAMP},
};
const int kFollowers[] = {DUNOK02_I_MABS, DUNOK02_I_AZERO};
// The 4 and the 2 are the lengths of kBoxes and kFollowers, written out by hand, so a row added to
// either table needs its count raised here too.
const DollarStartStopLayout kStartStop = {kBoxes,         4,          96, 96, DUNOK02_I_AZDELAY, 120, 77, DUNOK02_I_AZDELAY,
                                          DUNOK02_I_LAMP, kFollowers, 2,  DUNOK02_I_AZERO};

// What the panel keeps in its user data.
struct PanelData {
    DeviceContext* dev;
    wchar_t text[64];
    // Made by Build, null if that failed. Closing the window merely hides it, so the handle stays
    // good until the panel's WM_DESTROY destroys it.
    HWND scan;
};
// Null before WM_INITDIALOG has stored the data, when the device was refused or memory ran out,
// and again after WM_DESTROY.
PanelData* DataOf(HWND panel) { return reinterpret_cast<PanelData*>(GetWindowLongPtrW(panel, GWLP_USERDATA)); }

// Fills two readouts from one status word: the state's name, or the low byte in decimal if it has
// none, and the low 24 bits in hex. A nameless 0x0001F2 reads "242" and "0001F2". Texts are set
// only when they differ, which spares needless repaints.
void ShowStatus(HWND panel, const DeviceContext* dev, uint32_t result) {
    const uint32_t word = dev->params[DUNOK02_STATUS].val.u;
    wchar_t text[32];
    if (const wchar_t* name = DUNOK02_StateName(word)) PLT_swprintf(text, 32, L"%ls", TR_TranslateDevText(name));
    else PLT_swprintf(text, 32, L"%u", word & 0xFFu);
    HWND control = GetDlgItem(panel, DUNOK02_STATUS);
    DUI_SetControlStatus(control, result);
    if (control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
    PLT_swprintf(text, 32, L"%06X", word & 0xFFFFFFu);
    HWND error = GetDlgItem(panel, HASH_ERROR_READOUT);
    if (error && UTL_WindowTextDiffers(error, text)) SetWindowTextW(error, text);
}

void Build(HWND panel, PanelData* d) {
    DeviceContext* dev = d->dev;
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 1);
    DUI_CreatePanelControl(panel, DUNOK02_LAMP, dev, 0);
    DUI_CreateOperationBox(panel, dev, 3);
    DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT | 0, 3);
    DUI_CreatePanelControl(panel, DUNOK02_STATUS, dev, DUI_PANEL_RIGHT | 0);
    HASH_CreateErrorReadout(panel, DUI_PANEL_RIGHT | 1);
    DUI_CreatePanelControl(panel, DUNOK02_LIFE, dev, DUI_PANEL_RIGHT | 2);
    UTL_CreateChildControl(panel, 0, L"Button", TR_TranslateDevText(L"Scanning..."), BS_PUSHBUTTON | WS_TABSTOP, 439,
                           134, 88, 20, kScanButton);
    // The device travels as the creation parameter to the scan window's WM_INITDIALOG, which hides
    // the window at its end; the ShowWindow below therefore has to come after creation.
    d->scan = UTL_CreateDialogTemplate(GetModuleHandleW(nullptr), nullptr,
                                       WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX,
                                       TR_TranslateDevText(L"Scanning..."), 0, 0, 400, 300, DUNOK02_ScanWndProc,
                                       reinterpret_cast<LPARAM>(dev));
    if (d->scan) ShowWindow(d->scan, SW_SHOW);
}

// Timer 1 posts reads of parameters 0 to 3 in turn. While the scan window is visible it posts on
// even ticks only: ticks 0, 2, 4, 6 read 0, 1, 2, 3, and the odd ticks stay free of panel reads.
// Timer 2 reads nothing and redraws from the stored values. Both use the counter in the device.
void Cycle(HWND panel, PanelData* d, WPARAM timer) {
    DeviceContext* dev = d->dev;
    int& ticks = dev->panelTicks;
    if (timer == 1) {
        const bool scanning = d->scan && IsWindowVisible(d->scan);
        if (!scanning) DEV_PostRead(dev, DUNOK02_Read, ticks & 3, panel, DUIM_UPDATECONTROL);
        else if (ticks % 2 == 0) DEV_PostRead(dev, DUNOK02_Read, (ticks / 2) & 3, panel, DUIM_UPDATECONTROL);
        ++ticks;
    } else {
        // The parameter's last status goes along as lParam, the place from which the panel's
        // DUIM_UPDATECONTROL handler takes the result for ShowStatus.
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(ticks & 3),
                     static_cast<LPARAM>(dev->params[ticks & 3].status));
        ticks = (ticks + 1) & 3;
    }
}

}  // namespace

INT_PTR DUNOK02_ScanParamPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG: {
            // With too few parameters the page stays empty; the same test guards
            // DUIM_READSETTINGS, so nothing is written from it either.
            if (!DRV_HasParams(dev) || dev->paramCount < DUNOK02_PARAM_COUNT) return FALSE;
            // Bits 0-1 hold the choice of texts, bits 8-9 the choice of grids.
            const uint32_t config = dev->params[DUNOK02_T_CONFIG].val.u;
            Scaled(page, L"Button", TR_TranslateDevText(L"Scan parameters"), BS_GROUPBOX, 8, 10, 272, 76, kScanGroup);
            wchar_t label[64];
            PLT_swprintf(label, 64, L"%ls:", TR_TranslateDevText(L"Show texts by"));
            Scaled(page, L"Static", label, SS_LEFT, 18, 33, 110, 20, kTextsLabel);
            FillChoices(Scaled(page, L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 130, 30, 140, 100,
                               kTexts),
                        kTextChoices, config & 3);
            PLT_swprintf(label, 64, L"%ls:", TR_TranslateDevText(L"Show grids by"));
            Scaled(page, L"Static", label, SS_LEFT, 18, 58, 110, 20, kGridsLabel);
            FillChoices(Scaled(page, L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 130, 55, 140, 100,
                               kGrids),
                        kGridChoices, (config >> 8) & 3);
            return FALSE;
        }
        case DUIM_READSETTINGS:
            if (DRV_HasParams(dev) && dev->paramCount >= DUNOK02_PARAM_COUNT) {
                uint32_t& config = dev->params[DUNOK02_T_CONFIG].val.u;
                // Replaces the two low bytes and keeps the upper half: with texts at Value (2) and
                // grids at Both (3), 0x00070001 becomes 0x00070302.
                config = (config & ~0xFFFFu) | Selection(page, kTexts) | (Selection(page, kGrids) << 8);
            }
            return TRUE;
        case WM_DESTROY: return FALSE;
        default: return FALSE;
    }
}

// The panel must be a window run by DUNOK02_PanelProc, since its user data is read as PanelData.
// Null if there is no panel, no data or no scan window.
HWND DUNOK02_ScanWindowOf(HWND panel) {
    const PanelData* d = panel ? DataOf(panel) : nullptr;
    return d ? d->scan : nullptr;
}

INT_PTR DUNOK02_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    return DOL_StartStopPage(page, message, wParam, lParam, g_startStop, kStartStop);
}

INT_PTR DUNOK02_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    PanelData* d = DataOf(panel);
    if (message == WM_INITDIALOG) {
        auto* dev = reinterpret_cast<DeviceContext*>(lParam);
        if (DRV_HasParams(dev) && dev->paramCount >= DUNOK02_PARAM_COUNT) {
            d = new (std::nothrow) PanelData{dev, {}, nullptr};
            // Stored before Build, so that messages reaching the panel while its controls are
            // being made already find the data.
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
            if (d) Build(panel, d);
        }
        return DUI_PanelProc(panel, message, wParam, lParam, dev);
    }
    DeviceContext* dev = d ? d->dev : nullptr;
    switch (message) {
        case WM_TIMER:
            if (!d || (wParam != 1 && wParam != 2)) break;
            // A hidden panel swallows its ticks without posting reads or moving the counter.
            if (IsWindowVisible(panel)) Cycle(panel, d, wParam);
            return TRUE;
        case DUIM_UPDATECONTROL:
            // The status is drawn here because it feeds two readouts; updates of other parameters
            // go on to DUI_PanelProc.
            if (d && wParam == DUNOK02_STATUS) {
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (d && LOWORD(wParam) == kScanButton) {
                if (d->scan) ShowWindow(d->scan, SW_SHOW);
                return TRUE;
            }
            break;
        case WM_DESTROY: {
            DUI_MakeEditWritable(panel, HASH_ERROR_READOUT);
            // The common handler runs first, while the device data and the scan window still
            // exist. The scan window is destroyed before d is deleted because its handle is kept
            // there, and the result is held back until the cleanup is done.
            const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
            if (d && d->scan) DestroyWindow(d->scan);
            delete d;
            SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
            return r;
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
