// The SEDEX detector's settings page and on-line panel. The panel's timer
// asks for one reading a tick in a fixed cycle, and restarts the data
// stream whenever a measuring detector has sent no packet for 2.5 s: the
// detector forgets its subscription when it leaves measuring.
#include <atomic>
#include <cstdint>

#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/sedex.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "foundation/ui/window_helpers.h"

namespace {

// Edits the detector's parameters on one page and follows its state, signal and slow readings on a
// panel. Both procedures reach the device's SedexState through StateOf and record their window in
// it while they are open, clearing it again on WM_DESTROY. The panel's timer posts a read, redraws
// the measured values and checks the age of the last data packet. Values that may change during
// the tick are taken through peek helpers and an atomic load.
constexpr double kStreamWatchMs = 2500;
// The page and the panel are different windows, so the same number may serve in both; within one
// window the group ids must differ.
constexpr int kModelGroup = 4000, kBasicGroup = 4003;
constexpr int kAdjustGroup = 4000, kStatusGroup = 4001, kMeasureGroup = 4002, kAdvancedGroup = 4003;

DRV_PageSlot g_page;

// The state is kept as the blob of the record SEDEX_T_ALL. Null is returned when the device has no
// records, too few to reach that index, or a blob shorter than SedexState, so callers must test
// the result before use.
SedexState* StateOf(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount <= SEDEX_T_ALL) return nullptr;
    ParamRecord& rec = dev->params[SEDEX_T_ALL];
    return rec.val.blob.len >= sizeof(SedexState) ? static_cast<SedexState*>(rec.val.blob.data) : nullptr;
}

DeviceContext* PanelDevice(HWND panel) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// Needs a device whose records exist; the caller makes sure by asking StateOf first. Control ids
// are record indexes, which the update handling below uses to find them.
void BuildPanel(HWND panel, DeviceContext* dev) {
    DUI_CreatePanelGroup(panel, kAdjustGroup, TR_TranslateDevText(L"Adjustable parameters"), 0, 5);
    const int adjustable[] = {SEDEX_SAMPLE_RATE, SEDEX_FILTER, SEDEX_SET_TEMPERATURE, SEDEX_LIGHT, SEDEX_VALVE};
    for (uint32_t row = 0; row < 5; ++row) DUI_CreatePanelControl(panel, adjustable[row], dev, row);
    DUI_CreatePanelGroup(panel, kStatusGroup, TR_TranslateDevText(L"Status parameters"), DUI_PANEL_RIGHT | 0, 5);
    DUI_CreatePanelControl(panel, SEDEX_STATUS, dev, DUI_PANEL_RIGHT | 0);
    DUI_CreatePanelControl(panel, SEDEX_LIGHT_TIME, dev, DUI_PANEL_RIGHT | 1);
    DUI_CreatePanelControl(panel, SEDEX_DEVICE_TIME, dev, DUI_PANEL_RIGHT | 2);
    DUI_CreatePanelReadout(panel, SEDEX_GAIN, dev, nullptr, 1, DUI_PANEL_RIGHT | 3);
    DUI_CreatePanelReadout(panel, SEDEX_OFFSET, dev, nullptr, 1, DUI_PANEL_RIGHT | 4);
    DUI_CreatePanelGroup(panel, kMeasureGroup, TR_TranslateDevText(L"Measure parameters"), DUI_PANEL_FULL | 7, 3);
    DUI_CreatePanelControl(panel, SEDEX_SIGNAL, dev, 7);
    DUI_CreatePanelControl(panel, SEDEX_TEMPERATURE, dev, DUI_PANEL_RIGHT | 7);
    DUI_CreatePanelControl(panel, SEDEX_PRESSURE, dev, DUI_PANEL_RIGHT | 8);
    // The two share row 11; the box goes last so that it stays usable on top.
    DUI_CreatePanelGroup(panel, kAdvancedGroup, L"Advanced buttons", DUI_PANEL_FULL | 11, 1);
    DUI_CreateOperationBox(panel, dev, 11);
}

// The record a tick of the panel's cycle reads; -1 for none.
int TickRead(int32_t t) {
    // Status, light and valve come every five ticks, the fourth place is shared by slower records,
    // and the fifth stays free.
    switch (t % 5) {
    case 0: return SEDEX_STATUS;
    case 1: return SEDEX_LIGHT;
    case 2: return SEDEX_VALVE;
    case 3:
        // Gain is read at t = 3, 33, 63 and offset at t = 13, 43, 73, so each comes once in 30
        // ticks.
        switch ((t / 5) % 6) {
        case 0: return SEDEX_GAIN;
        case 2: return SEDEX_OFFSET;
        case 4:
            // The two times take turns in a round of 300 ticks. At t = 53, 53 / 5 % 6 = 4 and 53 /
            // 30 = 1 give the light time; at t = 203, 203 / 5 % 6 = 4 and 203 / 30 = 6 give the
            // device time. At t = 23 the last quotient is 0 and nothing is read.
            if ((t / 30) % 10 == 1) return SEDEX_LIGHT_TIME;
            if ((t / 30) % 10 == 6) return SEDEX_DEVICE_TIME;
            return -1;
        default: return -1;
        }
    default: return -1;
    }
}

void Tick(HWND panel, DeviceContext* dev) {
    const int32_t t = dev->panelTicks;
    const int index = TickRead(t);
    if (index >= 0) DEV_PostRead(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL);
    // One message is enough for all measured values: the panel procedure answers SEDEX_SIGNAL by
    // redrawing the whole range up to the pressure.
    SendMessageW(panel, DUIM_UPDATECONTROL, SEDEX_SIGNAL, DRV_PeekStatus(&dev->params[SEDEX_SIGNAL]));
    if (SedexState* s = StateOf(dev)) {
        // The atomic load keeps the double from being read half changed, provided its writer
        // stores it atomically too. Relaxed order is enough because only the time itself is used.
        const double last = std::atomic_ref<double>(s->lastPacketTime).load(std::memory_order_relaxed);
        // A status above 1 counts as measuring. With the last packet at 10000 ms, nothing happens
        // at 12500, since the gap must exceed 2500, but a tick at 12501 posts the subscription.
        // The time is not reset here, so later ticks post again until a packet renews it.
        if (DRV_PeekWord(&dev->params[SEDEX_STATUS]) > 1 && CLK_NowMs() - last > kStreamWatchMs) {
            ParamValue on{};
            on.u = 1;
            DEV_PostWrite(dev, dev->ops.OpWrite, SEDEX_T_SUBS, &on, nullptr, 0);
        }
    }
    dev->panelTicks = t + 1;
}

}  // namespace

INT_PTR SEDEX_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
    case WM_INITDIALOG: {
        if (SedexState* s = StateOf(dev)) {
            // Set only when the state exists; a device without it gets a page without these
            // controls.
            s->pageWnd = page;
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Model parameters"), 0, 0, 1, 1, kModelGroup);
            DUI_CreateParamControl(page, SEDEX_MODEL, dev, 0, nullptr, 0, 0);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Basic parameters"), 0, 3, 1, 5, kBasicGroup);
            const int rows[] = {SEDEX_SAMPLE_RATE, SEDEX_FILTER, SEDEX_SET_TEMPERATURE, SEDEX_GAIN, SEDEX_OFFSET};
            for (uint32_t i = 0; i < 5; ++i) DUI_CreateParamControl(page, rows[i], dev, 0, nullptr, 0, 3 + i);
        }
        return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
    // Answered here in full, so the shared procedure does not see the level; only the model
    // depends on it.
    case DUIM_SETUPLEVEL:
        EnableWindow(GetDlgItem(page, SEDEX_MODEL), wParam ? TRUE : FALSE);
        return 1;
    case DUIM_SHOWSETTINGS:
        if (dev) {
            // The model is shown by its own call, ahead of the common settings.
            DUI_ShowParamValue(page, SEDEX_MODEL, dev);
            DUI_ShowSettings(page, dev);
        }
        return 1;
    case WM_DESTROY: {
        // Cleared before the shared procedure tears the page down, so the state no longer names a
        // window that is going away.
        if (SedexState* s = StateOf(dev)) s->pageWnd = nullptr;
        const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        return r;
    }
    default:
        return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
    }
}

INT_PTR SEDEX_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = PanelDevice(panel);
    switch (message) {
    case WM_INITDIALOG: {
        dev = reinterpret_cast<DeviceContext*>(lParam);
        SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dev));
        if (SedexState* s = StateOf(dev)) {
            s->panelWnd = panel;
            BuildPanel(panel, dev);
        }
        const INT_PTR r = DUI_PanelProc(panel, message, wParam, lParam, dev);
        // Has to follow the shared WM_INITDIALOG handling. The message comes back through this
        // procedure, which passes it on to DUI_PanelProc.
        SendMessageW(panel, OCM_ENABLE, 0, 0);
        return r;
    }
    case WM_TIMER:
        // The timer message ends here even without records, unlike the other messages that fall
        // through to the shared procedure.
        if (DRV_HasParams(dev)) Tick(panel, dev);
        return 1;
    case DUIM_UPDATECONTROL:
        if (!DRV_HasParams(dev)) break;
        if (wParam == SEDEX_STATUS) {
            if (HWND control = GetDlgItem(panel, SEDEX_STATUS)) {
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                const wchar_t* name = SEDEX_StateName(DRV_PeekWord(&dev->params[SEDEX_STATUS]), 0);
                // The text is written only when it changed, which spares a repaint on each status
                // answer.
                if (UTL_WindowTextDiffers(control, name)) SetWindowTextW(control, name);
            }
            return 1;
        }
        if (wParam == SEDEX_SIGNAL) {
            // Depends on the order of the record indexes: everything from SEDEX_SIGNAL to
            // SEDEX_PRESSURE is redrawn, each with its own status, and lParam is ignored. A record
            // moved out of that range would no longer be refreshed by the tick.
            for (int i = SEDEX_SIGNAL; i <= SEDEX_PRESSURE; ++i)
                DUI_UpdatePanelControl(panel, i, dev, DRV_PeekStatus(&dev->params[i]));
            return 1;
        }
        break;
    case WM_DESTROY:
        // The window is dropped from the state first; the shared procedure then gets the message
        // as usual.
        if (SedexState* s = StateOf(dev)) s->panelWnd = nullptr;
        break;
    default:
        break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
