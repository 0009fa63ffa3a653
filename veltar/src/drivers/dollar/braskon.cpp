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

const DollarDetector kBraskon = ZELM_Detector("$BRASKON", L"BRASKON");

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return DOL_Identify(dev, kBraskon.identQuery, kBraskon.identPrefix, kBraskon.model, model, second, firmware,
                        serial);
}
int Init(DeviceContext* dev, DeviceProgress* progress) { return DOL_DetectorInit(dev, progress, kBraskon); }
int Deinit(DeviceContext* dev, DeviceProgress* progress) { return DOL_DetectorDeinit(dev, progress, kBraskon); }
int Read(DeviceContext* dev, int index) { return ZELM_ReadWith(dev, index, 1); }
int Write(DeviceContext* dev, int index, const ParamValue* value) { return ZELM_WriteWith(dev, index, value, 0); }

}  // namespace

int BRASKON_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DOL_TimedQuery(dev, kZelmQueries[ZELM_ABS], mode == 1 ? 1 : 0, value, time);
}

int BRASKON_Info(DeviceContext*, DeviceInfo* out) {
    return DOL_FillInfo(out, L"BRASKON", L"2.5", L"UV-VIS Detector", kDescription, DEVT_DETECTOR, 1);
}

int BRASKON_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = ZELM_BuildTables(dev, true);
    if (r) return r;
    dev->params[ZELM_ERROR].flags = 0x805;
    dev->params[ZELM_SAMPLE].flags = 0x100001;
    dev->params[ZELM_REFERENCE].flags = 0x100001;
    dev->ops.OpInfo = BRASKON_Info;
    dev->ops.OpIdentify = Identify;
    dev->ops.OpInit = Init;
    dev->ops.OpDeinit = Deinit;
    dev->ops.OpRead = Read;
    dev->ops.OpWrite = Write;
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
