// The SHODEX-RI10X's settings pages and on-line panel. The panel shows the
// error word, the control and the status as texts, and polls five records
// in turn.
#include <cwchar>

#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "drivers/meters/shodex.h"
#include "drivers/meters/ui/meter_panel_texts.h"
#include "foundation/translate.h"

namespace {

// Sets up the detector on a parameter page and a table-driven start/stop page, and follows it on a
// panel. A timer tick may post one read and redraws one record, stepping through the records with
// the counter kept in the device context. Both the answers and the redraws arrive as
// DUIM_UPDATECONTROL, where three records are turned into words by ShowText and the rest go to the
// shared panel procedure.
constexpr int kWritableGroup = 4000;
// Bits 0 to 4 and bit 8 of the error word make the status read "Error". A word of 0x100 does so,
// while 0x20 alone leaves the mask at 0 and the status at "Purge" or "Ready".
constexpr uint32_t kErrorBits = 0x11F;

// Each row begins with the box's control id and ends with the record it belongs to.
const DollarBox kStartStopBoxes[] = {
    {17, L"Set remote control", 18, 33, 150, 20, SHODEX_I_REMOTE},
    {18, L"Autozero after [s]", 18, 55, 100, 20, SHODEX_I_AZERO},
    {20, L"Set local control", 272, 33, 150, 20, SHODEX_D_LOCAL},
};
const int kFollowers[] = {18};
// The 3 and the 1 are the lengths of kStartStopBoxes and kFollowers, written by hand, so they must
// change with the arrays. The ids 17 and 18 are those of the first two boxes.
const DollarStartStopLayout kStartStop = {kStartStopBoxes, 3, 160, 160, 19, 120, 55, SHODEX_I_AZDELAY, 17,
                                          kFollowers, 1, 18};

DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// The panel's texts of the status, error and control records.
void ShowText(HWND panel, DeviceContext* dev, int index, uint32_t status) {
    HWND control = GetDlgItem(panel, index);
    // A panel without this control needs no text.
    if (!control) return;
    DUI_SetControlStatus(control, status);
    const ParamRecord* p = dev->params;
    const wchar_t* text;
    if (index == SHODEX_ERROR)
        text = SHODEX_RI10X_ErrorText(p[SHODEX_ERROR].val.u);
    else if (index == SHODEX_CONTROL)
        text = p[SHODEX_CONTROL].val.u ? L"RS232" : L"Keyboard";
    else if (p[SHODEX_ERROR].val.u & kErrorBits)
        text = L"Error";
    else
        text = p[SHODEX_PURGE].val.u ? L"Purge" : L"Ready";
    MET_SetTextWhenDiffers(control, TR_TranslateDevText(text));
}

}  // namespace

INT_PTR SHODEX_RI10X_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // One page of its kind is open at a time.
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 8, kWritableGroup);
            // The order here is the order on the page. The group box height and the loop below
            // both count these eight entries.
            const int rows[] = {SHODEX_MODEL,    SHODEX_SET_TEMP, SHODEX_INT_RANGE, SHODEX_REC_RANGE,
                                SHODEX_POLARITY, SHODEX_RESPONSE, SHODEX_SAMPLING,  SHODEX_OFFSET};
            for (int row = 0; row < 8; ++row)
                DUI_CreateParamControl(page, rows[row], dev, 0, nullptr, 0, uint32_t(row));
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR SHODEX_RI10X_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Held apart from the parameter page's slot, so the two pages do not disturb each other.
    static DRV_PageSlot s_slot;
    return DOL_StartStopPage(page, message, wParam, lParam, s_slot, kStartStop);
}

INT_PTR SHODEX_RI10X_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            // The pointer fetched above is still null for this message, so it is taken from lParam
            // and stored for later ones.
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
            if (DRV_HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 3);
                DUI_CreatePanelControl(panel, SHODEX_SET_TEMP, dev, 0);
                DUI_CreatePanelControl(panel, SHODEX_PURGE, dev, 1);
                DUI_CreatePanelControl(panel, SHODEX_RESPONSE, dev, 2);
                DUI_CreateOperationBox(panel, dev, 5);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), 0 | DUI_PANEL_RIGHT, 3);
                DUI_CreatePanelControl(panel, SHODEX_STATUS, dev, 0 | DUI_PANEL_RIGHT);
                DUI_CreatePanelControl(panel, SHODEX_ERROR, dev, 1 | DUI_PANEL_RIGHT);
                DUI_CreatePanelControl(panel, SHODEX_CONTROL, dev, 2 | DUI_PANEL_RIGHT);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 5 | DUI_PANEL_RIGHT, 2);
                DUI_CreatePanelControl(panel, SHODEX_REF_INDEX, dev, 5 | DUI_PANEL_RIGHT);
                DUI_CreatePanelControl(panel, SHODEX_ACTUAL_TEMP, dev, 6 | DUI_PANEL_RIGHT);
            }
            break;
        case WM_TIMER: {
            // A hidden panel posts no reads and does not advance the counter, so the cycle resumes
            // where it stopped.
            if (!DRV_HasParams(dev) || !IsWindowVisible(panel)) break;
            static const int kPoll[] = {SHODEX_SET_TEMP, SHODEX_STATUS, SHODEX_ERROR, SHODEX_REF_INDEX, SHODEX_OFFSET};
            // Only timer 1 causes traffic. Timer 2 just redraws, but it moves the same counter and
            // so also shifts which record timer 1 reads next.
            if (wParam == 1)
                DEV_PostRead(dev, dev->ops.OpRead, kPoll[dev->panelTicks % 5], panel, DUIM_UPDATECONTROL);
            if (wParam == 1 || wParam == 2) {
                // Walks through records 0 to 13, so the device must have at least 14. With the
                // counter at 16, timer 1 reads kPoll[1], the status, while record 2 is redrawn
                // from its stored status.
                const int index = dev->panelTicks % 14;
                SendMessageW(panel, DUIM_UPDATECONTROL, WPARAM(index), LPARAM(dev->params[index].status));
                // Advanced after both uses, so the read and the redraw of one tick work from the
                // same count.
                ++dev->panelTicks;
                return TRUE;
            }
            break;
        }
        case DUIM_UPDATECONTROL:
            // These three must not reach the shared procedure, which would not show the texts
            // chosen in ShowText.
            if (DRV_HasParams(dev) &&
                (wParam == SHODEX_STATUS || wParam == SHODEX_ERROR || wParam == SHODEX_CONTROL)) {
                ShowText(panel, dev, int(wParam), uint32_t(lParam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
