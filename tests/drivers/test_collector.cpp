/*
 * Builds two in-memory devices for tests: a fraction collector that logs its operations and a
 * detector with one signal. MakeCollector points the device's driver state at the caller's
 * Collector and opens the device; the fraction operations then find that Collector through the
 * state and append lines under its mutex. Drain posts a marker job and waits for its count to
 * rise, so a test calls it before reading the log. The Collector is held by plain pointer and must
 * outlive its device.
 */
#include "drivers/test_collector.h"

#include <chrono>
#include <cstdlib>

#include "devices/device_jobs.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "platform/core/plt_printf.h"

namespace fctest {

namespace {

struct State {
    uint32_t word0, protocolFlags, frameFlags, frameSeq;
    Collector* collector;
};

Collector* Of(DeviceContext* dev) { return dev ? DEV_DriverState<State>(dev)->collector : nullptr; }

void Note(DeviceContext* dev, const std::string& line) {
    Collector* c = Of(dev);
    if (!c) return;
    std::lock_guard<std::mutex> lock(c->m);
    c->log.push_back(line);
}

int Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    *out = DeviceInfo{};
    out->id = L"TFC";
    out->name = L"Test fraction collector";
    out->version = L"1.0";
    out->typeMask = DEVT_FRACTION | DEVT_VIRTUAL | DEVT_NOSEARCH;
    return 1;
}
int InfoDetector(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    *out = DeviceInfo{};
    out->id = L"TFD";
    out->name = L"Test detector";
    out->version = L"1.0";
    out->typeMask = DEVT_DETECTOR | DEVT_VIRTUAL | DEVT_NOSEARCH;
    return 1;
}
int Open(DeviceContext*) { return 0; }
int Close(DeviceContext*) { return 0; }

int FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    Collector* c = Of(dev);
    if (!c) return 6;
    std::lock_guard<std::mutex> lock(c->m);
    // Counted even when the answer is a failure; out is filled only when infoResult is 0.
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
int Marker(DeviceContext* dev) {
    Collector* c = Of(dev);
    if (!c) return 0;
    std::lock_guard<std::mutex> lock(c->m);
    ++c->drained;
    c->cv.notify_all();
    return 0;
}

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
    auto* p = static_cast<ParamRecord*>(std::calloc(1, sizeof(ParamRecord)));
    if (!p) return 14;
    dev->params = p;
    dev->paramCount = 1;
    DEV_InitParam(&p[0], L"Absorbance", L"absorbance", L"AU", DPF_RECORDED | DPF_SIGNAL, DVT_DOUBLE);
    return 0;
}

}  // namespace

std::vector<std::string> Collector::Log() {
    std::lock_guard<std::mutex> lock(m);
    return log;
}

std::vector<std::string> Collector::Take() {
    std::lock_guard<std::mutex> lock(m);
    // taken is an index into log, which keeps every line: after five lines with taken at 3, this
    // returns the last two, and Log still gives all five.
    std::vector<std::string> out(log.begin() + static_cast<long>(taken), log.end());
    taken = log.size();
    return out;
}

DeviceContext* MakeCollector(Collector& c, uint32_t typeMask) {
    DeviceContext* dev = DEV_Create(CreateCollector);
    if (!dev) return nullptr;
    dev->typeMask = typeMask;
    // Bound before the device is opened, since the operations reach the Collector through this
    // pointer.
    DEV_DriverState<State>(dev)->collector = &c;
    // An open that leaves no queue counts as failed too, because Drain needs one to post to.
    if (DEV_Open(dev) != 0 || !dev->queue) {
        DEV_Free(dev);
        return nullptr;
    }
    return dev;
}

DeviceContext* MakeDetector() { return DEV_Create(CreateDetector); }

bool Drain(DeviceContext* dev) {
    Collector* c = Of(dev);
    if (!c) return false;
    int before;
    {
        std::lock_guard<std::mutex> lock(c->m);
        // Read before posting: if the marker ran first, the count would already include it and the
        // wait would run to its time-out.
        before = c->drained;
    }
    if (!DEV_PostCall(dev, Marker, nullptr, 0, 0, L"drain")) return false;
    std::unique_lock<std::mutex> lock(c->m);
    // The predicate also covers a marker that ran before the wait began.
    return c->cv.wait_for(lock, std::chrono::seconds(30), [&] { return c->drained > before; });
}

Devices::~Devices() { DEV_ClearList(&list); }

// Takes ownership in either case: a device the list refuses is freed here, so the caller must not
// free it after a null result.
DeviceContext* Devices::Add(DeviceContext* dev) {
    if (!dev) return nullptr;
    if (DEV_AddToList(dev, &list) != 0) {
        DEV_Free(dev);
        return nullptr;
    }
    return dev;
}

}  // namespace fctest
