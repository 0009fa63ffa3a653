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

const DollarDetector kVornatin = ZELM_Detector("$VORNATIN", L"VORNATIN");

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return DOL_Identify(dev, kVornatin.identQuery, kVornatin.identPrefix, kVornatin.model, model, second, firmware,
                        serial);
}
int Init(DeviceContext* dev, DeviceProgress* progress) { return DOL_DetectorInit(dev, progress, kVornatin); }
int Deinit(DeviceContext* dev, DeviceProgress* progress) { return DOL_DetectorDeinit(dev, progress, kVornatin); }
int Read(DeviceContext* dev, int index) { return ZELM_ReadWith(dev, index, 0); }
int Write(DeviceContext* dev, int index, const ParamValue* value) { return ZELM_WriteWith(dev, index, value, 0); }

}  // namespace

int VORNATIN_Info(DeviceContext*, DeviceInfo* out) {
    return DOL_FillInfo(out, L"VORNATIN", L"2.5", L"UV LED Fixed Wavelength Detector",
                        L"Vornatin is a detector with UV LED light source useful for electroforesis.",
                        DEVT_DETECTOR, 1);
}

int VORNATIN_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = ZELM_BuildTables(dev, false);
    if (r) return r;
    dev->ops.OpInfo = VORNATIN_Info;
    dev->ops.OpIdentify = Identify;
    dev->ops.OpInit = Init;
    dev->ops.OpDeinit = Deinit;
    dev->ops.OpRead = Read;
    dev->ops.OpWrite = Write;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpPanel = VORNATIN_PanelProc;
#endif
    return 0;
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
    layout.read = dev ? dev->ops.OpRead : Read;
    layout.tick = Tick;
    return DOL_Panel(panel, message, wParam, lParam, layout);
}

INT_PTR VORNATIN_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return ZELM_TenTickPanel(panel, message, wParam, lParam);
}

#endif
