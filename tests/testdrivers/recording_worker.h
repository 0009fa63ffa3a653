// What the test instruments share to let a test see what their request
// worker ran: a log of one line a call, the driver area that points a
// device at it, a drain that waits until everything posted so far has run,
// and a device list that frees its devices.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/signals.h"

namespace testkit {

// Written by the worker, read by the test thread; the lock guards all.
struct WorkLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> log;
    int drained = 0;  // drain markers run
    size_t taken = 0;

    // Appends a line and wakes whoever waits on cv.
    void Record(const std::string& line);
    std::vector<std::string> Log();
    // Lines since the last Take.
    std::vector<std::string> Take();
};

// The driver state of an instrument that records into a WorkLog.
struct RecordingState {
    WorkLog* log;
};

// The log dev records into; null for a null device or one without.
WorkLog* LogOf(DeviceContext* dev);
// Waits (bounded) until every job posted to the device's worker so far has
// run; false on time-out or without a log.
bool Drain(DeviceContext* dev);

// A DeviceList that frees its devices.
struct Devices {
    DeviceList list{0, nullptr};
    Devices() = default;
    ~Devices();
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;
    // dev added to the list; null (dev freed) when it could not be.
    DeviceContext* Add(DeviceContext* dev);
};

}  // namespace testkit
