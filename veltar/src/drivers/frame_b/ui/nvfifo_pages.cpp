// The FIFO test device's settings pages and on-line panel: the sixteen
// rates, and a panel that shows only the enabled signals, polls one
// channel's rate a tick and clears the module's FIFOs whenever a run ends
// or the devices are ready, so each run starts with a fresh time base.
#include "drivers/frame_b/nvfifo.h"

#if VELTAR_DRIVER_PAGES

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace {

// Serves a device whose channels each have a rate record and a signal record, both addressed as a
// base number plus the channel. Two page procedures build their controls at WM_INITDIALOG and pass
// the rest to DUI_SettingsPageProc, while the panel procedure builds, polls and clears through
// posted jobs. The panel keeps its device pointer in GWLP_USERDATA and its place in the polling
// round in dev->panelTicks. The rate page and the panel touch the device's tables behind a
// HasTables check.
DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

// The count check makes every record number below NVFIFO_PARAM_COUNT a valid index into params.
bool HasTables(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= NVFIFO_PARAM_COUNT; }
const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

// dev itself is not checked here, so HasTables has to come first. A channel beyond signalCount, or
// a device without a signal table, counts as disabled.
bool Enabled(const DeviceContext* dev, int n) {
    return dev->signals && n < dev->signalCount && !dev->signals[n].disabled;
}

int ReadRateJob(DeviceContext* dev, int index) { return NVFIFO_Read(dev, index); }
int ActionJob(DeviceContext* dev, int index) { return NVFIFO_Action(dev, index); }

}  // namespace

INT_PTR NVFIFO_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (HasTables(dev)) {
            DUI_CreateGroupBox(page, T(L"Basic parameters"), 0, 0, 2, 8, 4000);
            // Eight rates fill a column: channel 11 goes to column 11 / 8 = 1, row 11 % 8 = 3.
            for (int n = 0; n < NVFIFO_CHANNELS; ++n)
                DUI_CreateParamControl(page, NVFIFO_RATE0 + n, dev, 0, nullptr, static_cast<uint32_t>(n / 8),
                                       static_cast<uint32_t>(n % 8));
        }
    }
    // Answered here completely: the message result is 1 and DUI_SettingsPageProc does not see the
    // message.
    if (message == DUIM_SETUPLEVEL) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
        return TRUE;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVFIFO_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        DUI_CreateGroupBox(page, T(L"Start-up parameters"), 0, 0, 1, 1, 4000);
        DUI_CreateGroupBox(page, T(L"Stop parameters"), 1, 0, 1, 1, 4025);
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVFIFO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dev = reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
            if (!HasTables(dev)) break;
            int enabled = 0;
            for (int n = 0; n < NVFIFO_CHANNELS; ++n) enabled += Enabled(dev, n) ? 1 : 0;
            // With no signal enabled the groups still get one row, and the operation box goes to
            // row 1 + 2 = 3.
            const int rows = enabled > 0 ? enabled : 1;
            DUI_CreatePanelGroup(panel, 0, T(L"Adjustable parameters"), 0, rows);
            DUI_CreatePanelGroup(panel, 0, T(L"Status parameters"), DUI_PANEL_RIGHT, rows);
            uint32_t row = 0;
            for (int n = 0; n < NVFIFO_CHANNELS; ++n) {
                // row advances for enabled channels alone, so if just channels 0 and 5 are enabled
                // they take rows 0 and 1 without a gap.
                if (!Enabled(dev, n)) continue;
                DUI_CreatePanelControl(panel, NVFIFO_RATE0 + n, dev, row);
                DUI_CreatePanelControl(panel, NVFIFO_SIGNAL0 + n, dev, DUI_PANEL_RIGHT | row);
                ++row;
            }
            DUI_CreateOperationBox(panel, dev, static_cast<uint32_t>(rows + 2));
            break;
        }
        case WM_TIMER:
            if (HasTables(dev)) {
                for (int n = 0; n < NVFIFO_CHANNELS; ++n)
                    if (Enabled(dev, n))
                        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(NVFIFO_SIGNAL0 + n),
                                     static_cast<LPARAM>(dev->params[NVFIFO_SIGNAL0 + n].status));
                // The second modulo keeps ch in range for a negative count too: with sixteen
                // channels, -1 gives -1, then 15, then 15.
                const int ch = ((dev->panelTicks % NVFIFO_CHANNELS) + NVFIFO_CHANNELS) % NVFIFO_CHANNELS;
                // A disabled channel uses up its tick without a read, so a round takes
                // NVFIFO_CHANNELS ticks however many are enabled.
                if (Enabled(dev, ch)) DEV_PostRead(dev, ReadRateJob, NVFIFO_RATE0 + ch, panel, DUIM_UPDATECONTROL);
                dev->panelTicks = (ch + 1) % NVFIFO_CHANNELS;
                return TRUE;
            }
            break;
        case OCM_RUNENDED:
        case OCM_READY:
            if (HasTables(dev)) DEV_PostActionEx(dev, ActionJob, NVFIFO_ACT_CLEAR, panel, DUIM_UPDATECONTROL, 3);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
