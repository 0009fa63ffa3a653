/*
 * Lets a test thread follow a device's request worker through a WorkLog that both reach under one
 * mutex. Drain posts Marker behind the earlier jobs and sleeps on the condition variable until the
 * marker count rises.
 */
#include "testdrivers/recording_worker.h"

#include <chrono>

#include "devices/device_jobs.h"
#include "devices/device_list.h"

namespace testkit {

namespace {

int Marker(DeviceContext* dev) {
    WorkLog* w = LogOf(dev);
    if (!w) return 0;
    std::lock_guard<std::mutex> lock(w->m);
    ++w->drained;
    w->cv.notify_all();
    return 0;
}

}  // namespace

void WorkLog::Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    log.push_back(line);
    cv.notify_all();
}

std::vector<std::string> WorkLog::Log() {
    std::lock_guard<std::mutex> lock(m);
    return log;
}

std::vector<std::string> WorkLog::Take() {
    // With 5 lines logged and taken at 3, this returns the last 2 and moves taken to 5. The log
    // itself is never shortened, so Log still returns all 5.
    std::lock_guard<std::mutex> lock(m);
    std::vector<std::string> out(log.begin() + static_cast<long>(taken), log.end());
    taken = log.size();
    return out;
}

WorkLog* LogOf(DeviceContext* dev) { return dev ? DEV_DriverState<RecordingState>(dev)->log : nullptr; }

bool Drain(DeviceContext* dev) {
    WorkLog* w = LogOf(dev);
    if (!w) return false;
    int before;
    {
        // The count is read before posting, because the marker may run before the wait begins; the
        // predicate then holds at once.
        std::lock_guard<std::mutex> lock(w->m);
        before = w->drained;
    }
    if (!DEV_PostCall(dev, Marker, nullptr, 0, 0, L"drain")) return false;
    std::unique_lock<std::mutex> lock(w->m);
    return w->cv.wait_for(lock, std::chrono::seconds(30), [&] { return w->drained > before; });
}

Devices::~Devices() { DEV_ClearList(&list); }

DeviceContext* Devices::Add(DeviceContext* dev) {
    if (!dev) return nullptr;
    if (DEV_AddToList(dev, &list) != 0) {
        // Add owns dev from the call on, so a caller must not free it after a null return.
        DEV_Free(dev);
        return nullptr;
    }
    return dev;
}

}  // namespace testkit
