// The VORNATIN detector: the ZELM driver with a UV LED, its own identity, and
// 0 for an index that has no routine.
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/zelm.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#endif

namespace {

constexpr DeviceInfo kInfo = {.id = L"VORNATIN", .version = L"2.5", .title = L"UV LED Fixed Wavelength Detector",
                              .description = L"Vornatin is a detector with UV LED light source useful for electroforesis.",
                              .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR, .flags = 1};
const ZelmVariant kVornatin = {ZELM_Detector("$VORNATIN", L"VORNATIN"), 0, 0};

}  // namespace

int VORNATIN_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int VORNATIN_Create(DeviceContext* dev, int) {
    const int r = ZELM_CreateVariant(dev, kVornatin, VORNATIN_Info, false);
#if VELTAR_DRIVER_PAGES
    if (!r) dev->ops.OpPanel = VORNATIN_PanelProc;
#endif
    return r;
}

// ---- On-line panel -----------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

constexpr int kPollTicks = 10;

bool SignalEnabled(const DeviceContext* dev, int signal) {
    return dev->signals && signal < dev->signalCount && !dev->signals[signal].disabled;
}

// Ten ticks, one record each, read with the driver's own read switch (0 Lamp .. 9 Reference). On the on-line timer a
// measured Sample or Reference is only redisplayed, and a hidden panel costs
// no traffic; on the off-line timer only the status, the error code and the
// unmeasured signals are read, the rest redisplayed.
void Tick(HWND panel, DeviceContext* dev, WPARAM timer) {
    const int n = static_cast<int>(static_cast<uint32_t>(dev->panelTicks) % kPollTicks);
    const bool visible = IsWindowVisible(panel) != FALSE;
    const int signal = n == ZELM_SAMPLE ? 1 : n == ZELM_REFERENCE ? 2 : -1;
    if (timer == 1) {
        if (signal > 0 && SignalEnabled(dev, signal)) DOL_PanelRefresh(panel, dev, n);
        else if (visible) DEV_PostRead(dev, dev->ops.OpRead, n, panel, DUIM_UPDATECONTROL);
    } else {
        if (n == ZELM_STATUS || n == ZELM_ERROR || (signal > 0 && !SignalEnabled(dev, signal)))
            DEV_PostRead(dev, dev->ops.OpRead, n, panel, DUIM_UPDATECONTROL);
        else if (visible)
            DOL_PanelRefresh(panel, dev, n);
    }
    dev->panelTicks = dev->panelTicks + 1;
}

}  // namespace

INT_PTR ZELM_TenTickPanel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    if (message == WM_TIMER && wParam != 1 && wParam != 2) return DUI_PanelProc(panel, message, wParam, lParam, dev);
    DollarPanelLayout layout = kZelmPanel;
    if (dev) layout.read = dev->ops.OpRead;
    layout.tick = Tick;
    return DOL_Panel(panel, message, wParam, lParam, layout);
}

INT_PTR VORNATIN_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return ZELM_TenTickPanel(panel, message, wParam, lParam);
}

#endif
