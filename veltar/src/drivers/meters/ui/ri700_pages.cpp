// The RI-700II's settings pages and on-line panel. The panel reads the
// error, purge, heat and polarity in a sixteen-tick cycle, shows the
// signal every other tick, names the error code, and zeroes the detector
// when a run starts if the method asks for it.
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/ri700.h"
#include "drivers/meters/ui/meter_panel_texts.h"
#include "foundation/translate.h"

namespace {

// Offers polarity and autozero on a settings page, heat on a start/stop page, and a panel that
// follows the detector by timer. Ticks post reads whose answers reach the panel procedure as
// DUIM_UPDATECONTROL; the error record's answer is turned into texts here, and the others are
// drawn by the shared panel procedure. The run start is acted on here and still passed on, so the
// shared code sees it too.
constexpr int kGroupWritable = 4000;

DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// Reads of the cycle fall on odd ticks and the signal on even ones, so a tick posts at most one
// read.
void Tick(HWND panel, DeviceContext* dev) {
    const int t = dev->panelTicks++ % 16;
    // Indexed by the tick modulo 16; -1 marks a tick without a read from this table. Error, purge,
    // heat and polarity come at 1, 5, 9 and 13, four ticks apart, so each is read once in 16
    // ticks. A new entry should stay on an odd place to keep clear of the signal.
    static const int kReads[16] = {-1, RI700_ERROR, -1, -1, -1, RI700_PURGE, -1, -1,
                                   -1, RI700_HEAT,  -1, -1, -1, RI700_POLARITY, -1, -1};
    if (kReads[t] >= 0) DEV_PostRead(dev, RI700_Read, kReads[t], panel, DUIM_UPDATECONTROL);
    if (t % 2 == 0) {
        // Only the first signal is looked at, and an empty or absent list counts as switched on. A
        // switched-off signal has to be read from the device; otherwise the record's stored status
        // is shown and no read is posted.
        const bool off = dev->signals && dev->signalCount && dev->signals[0].disabled;
        if (off)
            DEV_PostRead(dev, RI700_Read, RI700_REF_INDEX, panel, DUIM_UPDATECONTROL);
        else
            SendMessageW(panel, DUIM_UPDATECONTROL, RI700_REF_INDEX, LPARAM(dev->params[RI700_REF_INDEX].status));
    }
}

// Fills two controls from one answer: the status record is not in the read table, so its text is
// renewed together with the error's. Both take the status of the error read, and either control
// may be absent.
void ShowError(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND error = GetDlgItem(panel, RI700_ERROR);
    HWND state = GetDlgItem(panel, RI700_STATUS);
    wchar_t number[16];
    const wchar_t* text = RI700_ErrorText(dev->params[RI700_ERROR].val.u, number, 16);
    if (error) {
        DUI_SetControlStatus(error, status);
        // Compares pointers, not texts: RI700_ErrorText may return the caller's buffer, and what
        // was written there is shown as it is, while any other text goes through translation.
        MET_SetTextWhenDiffers(error, text == number ? number : TR_TranslateDevText(text));
    }
    if (state) {
        DUI_SetControlStatus(state, status);
        MET_SetTextWhenDiffers(state, TR_TranslateDevText(dev->params[RI700_STATUS].val.u ? L"Error" : L"Ready"));
    }
}

}  // namespace

INT_PTR RI700_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // One page of its kind is open at a time.
    static DRV_PageSlot s_slot;
    DeviceContext* dev = DRV_PageDevice(s_slot, page, message, lParam);
    // The controls have to exist before DUI_SettingsPageProc gets the same message below.
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 2, kGroupWritable);
            DUI_CreateParamControl(page, RI700_POLARITY, dev, 0, nullptr, 0, 0);
            DUI_CreateParamControl(page, RI700_AZ_INJECTION, dev, 0, nullptr, 0, 1);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR RI700_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Separate from the parameter page's slot, so both pages can keep their device at the same
    // time.
    static DRV_PageSlot s_slot;
    return MET_HeatStartStopPageProc(page, message, wParam, lParam, s_slot, RI700_INITIAL_HEAT, RI700_FINAL_HEAT);
}

INT_PTR RI700_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
            if (DRV_HasParams(dev)) {
                // Starts the cycle anew for a newly opened panel: the first tick, 0, shows the
                // signal and the second, 1, reads the error.
                dev->panelTicks = 0;
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Adjustable parameters"), 0, 3);
                DUI_CreatePanelControl(panel, RI700_HEAT, dev, 0);
                DUI_CreatePanelControl(panel, RI700_PURGE, dev, 1);
                DUI_CreatePanelControl(panel, RI700_POLARITY, dev, 2);
                DUI_CreateOperationBox(panel, dev, 5);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Status parameters"), 0 | DUI_PANEL_RIGHT, 2);
                DUI_CreatePanelControl(panel, RI700_STATUS, dev, 0 | DUI_PANEL_RIGHT);
                DUI_CreatePanelControl(panel, RI700_ERROR, dev, 1 | DUI_PANEL_RIGHT);
                DUI_CreatePanelGroup(panel, 0, TR_TranslateDevText(L"Measure parameters"), 4 | DUI_PANEL_RIGHT, 2);
                DUI_CreatePanelControl(panel, RI700_REF_INDEX, dev, 4 | DUI_PANEL_RIGHT);
            }
            break;
        case WM_TIMER:
            if (!DRV_HasParams(dev)) break;
            Tick(panel, dev);
            return TRUE;
        case OCM_RUNSTARTED:
            // Only the value 1 asks for the autozero. Action 0 is posted with no window and no
            // message, so its result is not reported to the panel.
            if (DRV_HasParams(dev) && dev->params[RI700_AZ_INJECTION].val.u == 1)
                DEV_PostAction(dev, RI700_Action, 0, nullptr, 0);
            break;
        case DUIM_UPDATECONTROL:
            // Ends here, since the shared procedure would draw the record without the error's
            // name. Updates of other records fall through to it.
            if (DRV_HasParams(dev) && wParam == RI700_ERROR) {
                ShowError(panel, dev, uint32_t(lParam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
