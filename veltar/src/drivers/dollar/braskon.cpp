// The BRASKON detector: the ZELM driver for a unit whose wavelength is set by
// hand, with the absorbance as its one signal (sample and reference are
// plain readings), 1 for a read and 0 for a write of an index without a
// routine.
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/zelm.h"
#include "platform/core/winerror.h"

namespace {

const wchar_t kDescription[] =
    L"Braskon is a detector with manually adjustable wavelength in range of 190--600 nm. Noise level at 254 nm is "
    L"+/-0.5x10-5 AU with an empty cell. The unit may be used for routine analytical chromatography as well as for "
    L"preparative chromatography, according to the selected cell.\r\n\r\n"
    L"The unit is easy to operate, reference and sample signals are available for detector diagnostics as well as "
    L"information on lamp operating hours.\r\n\r\n"
    L"Output signal is available in both digital and analogue form on the output connector. It is possible to "
    L"control the unit using the keypad or an RS232 interface.\r\n\r\n"
    L"The detector is equipped with a high standard deuterium lamp in a special socket that enables easy changing.";

constexpr DeviceInfo kInfo = {.id = L"BRASKON", .version = L"2.5", .title = L"UV-VIS Detector",
                              .description = kDescription, .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR, .flags = 1};
const ZelmVariant kBraskon = {ZELM_Detector("$BRASKON", L"BRASKON"), 1, 0};

}  // namespace

// The signal number and the queue are left unnamed because the absorbance is the one signal and is
// answered directly. The parameter check comes first, so a device without its records gives
// ERROR_INVALID_HANDLE and both outputs stay as they were.
int BRASKON_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Mode 1 asks the unit and stores the answer; any other mode hands back the absorbance and
    // time already in the record, without touching the line.
    return DOL_TimedQuery(dev, kZelmQueries[ZELM_ABS], mode == 1 ? 1 : 0, value, time);
}

int BRASKON_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int BRASKON_Create(DeviceContext* dev, int) {
    // The shared creation has to succeed before the lines below index dev->params; on failure its
    // code goes back unchanged and no flag or operation is touched here.
    const int r = ZELM_CreateVariant(dev, kBraskon, BRASKON_Info, true);
    if (r) return r;
    dev->params[ZELM_ERROR].flags = DRV_READING | DRV_PF_SPARE4;
    dev->params[ZELM_SAMPLE].flags = DPF_RECORDED | DPF_MAKEDECIMALS(1);
    // Copied from the sample's record so that the two plain readings stay alike when the flags
    // above change.
    dev->params[ZELM_REFERENCE].flags = dev->params[ZELM_SAMPLE].flags;
    // Assigned after the shared creation, so nothing done there can replace it.
    dev->ops.OpGetSignal = BRASKON_GetSignal;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpPanel = BRASKON_PanelProc;
#endif
    return 0;
}

#if VELTAR_DRIVER_PAGES
INT_PTR BRASKON_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    return ZELM_TenTickPanel(panel, message, wParam, lParam);
}
#endif
