// The VORNATIN detector: the ZELM driver with a UV LED, its own identity, and
// 0 for an index that has no routine.
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/zelm.h"
#include "platform/core/winerror.h"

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
    return 0;
}
