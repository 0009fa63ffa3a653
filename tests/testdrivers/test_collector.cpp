/*
 * Provides a fraction collector without hardware, whose operations write a line to the Collector
 * that the device's driver area points at. MakeCollector creates the device, binds the log and
 * opens it, in that order; jobs posted afterwards leave their lines in the order they run. The
 * detector records nothing and is returned unopened.
 */
#include "testdrivers/test_collector.h"

#include "devices/device_params.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "testdrivers/driver_tables.h"

namespace fctest {

namespace {

// Only collectors record, so the log a device points at is a Collector's.
Collector* Of(DeviceContext* dev) { return static_cast<Collector*>(testkit::LogOf(dev)); }

// Drops the line if the device has no log; the operations below still answer 0 then.
void Note(DeviceContext* dev, const std::string& line) {
    if (Collector* c = Of(dev)) c->Record(line);
}

int Info(DeviceContext*, DeviceInfo* out) {
    return testkit::FillInfo(out, L"TFC", L"Test fraction collector", L"1.0",
                             DEVT_FRACTION | DEVT_VIRTUAL | DEVT_NOSEARCH);
}
int InfoDetector(DeviceContext*, DeviceInfo* out) {
    return testkit::FillInfo(out, L"TFD", L"Test detector", L"1.0", DEVT_DETECTOR | DEVT_VIRTUAL | DEVT_NOSEARCH);
}
int Open(DeviceContext*) { return 0; }
int Close(DeviceContext*) { return 0; }

int FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    Collector* c = Of(dev);
    if (!c) return ERROR_INVALID_HANDLE;
    // Shares the log's mutex, so a test that changes info or infoResult while a query may be
    // running must hold c->m. The call is counted even when it fails, and out is written only when
    // infoResult is 0.
    std::lock_guard<std::mutex> lock(c->m);
    ++c->infoCalls;
    if (c->infoResult == 0 && out) *out = c->info;
    return c->infoResult;
}
int FcStart(DeviceContext* dev, uint32_t vial) {
    Note(dev, PLT_FormatA("start %u", vial));
    return 0;
}
int FcCollect(DeviceContext* dev, uint32_t on) {
    Note(dev, on ? "collect" : "waste");
    return 0;
}
int FcNext(DeviceContext* dev) {
    Note(dev, "next");
    return 0;
}
int FcStop(DeviceContext* dev) {
    Note(dev, "stop");
    return 0;
}
// Leaves typeMask to MakeCollector, which sets it after creation.
int CreateCollector(DeviceContext* dev, int) {
    dev->ops.OpInfo = Info;
    dev->ops.OpOpen = Open;
    dev->ops.OpClose = Close;
    dev->ops.OpFcInfo = FcInfo;
    dev->ops.OpFcStart = FcStart;
    dev->ops.OpFcCollect = FcCollect;
    dev->ops.OpFcNext = FcNext;
    dev->ops.OpFcStop = FcStop;
    return 0;
}

int CreateDetector(DeviceContext* dev, int) {
    dev->typeMask = DEVT_DETECTOR;
    dev->ops.OpInfo = InfoDetector;
    dev->ops.OpOpen = Open;
    dev->ops.OpClose = Close;
    ParamRecord* p = testkit::NewParams(dev, 1);
    if (!p) return ERROR_OUTOFMEMORY;
    DEV_InitParam(&p[0], L"Absorbance", L"absorbance", L"AU", DPF_RECORDED | DPF_SIGNAL, DVT_DOUBLE);
    return 0;
}

}  // namespace

DeviceContext* MakeCollector(Collector& c, uint32_t typeMask) {
    DeviceContext* dev = DEV_Create(CreateCollector);
    if (!dev) return nullptr;
    dev->typeMask = typeMask;
    // Must come before DEV_Open, so that the log is in place when the worker starts. The device
    // keeps a plain pointer, so c has to outlive it.
    DEV_DriverState<testkit::RecordingState>(dev)->log = &c;
    if (DEV_Open(dev) != 0 || !dev->queue) {
        DEV_Free(dev);
        return nullptr;
    }
    return dev;
}

DeviceContext* MakeDetector() { return DEV_Create(CreateDetector); }

}  // namespace fctest
