// A virtual fraction collector for the model's tests: its fraction
// operations record what the request worker ran ("start 3", "collect",
// "waste", "next", "stop"), its info operation answers what the test set,
// and a drain waits until everything posted to the worker has run. A second
// create function makes a plain detector with one signal.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/signals.h"
#include "model/fraction_table.h"

namespace fctest {

struct Collector {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> log;  // written by the worker
    int drained = 0;
    // What the info operation answers.
    FractionCollectorInfo info{1, 100, 1, 1};
    int infoResult = 0;
    int infoCalls = 0;  // the info query runs on the caller's thread

    std::vector<std::string> Log();
    // Log lines since the last call of Take.
    std::vector<std::string> Take();
    size_t taken = 0;
};

// A collector device bound to c, opened (worker running, no link). Kind
// DEVT_FRACTION unless typeMask is given.
DeviceContext* MakeCollector(Collector& c, uint32_t typeMask = DEVT_FRACTION);
// A detector with one enabled signal, not opened.
DeviceContext* MakeDetector();
// Waits (bounded) until every job posted to the device's worker so far has
// run; false on time-out.
bool Drain(DeviceContext* dev);

// A DeviceList that frees its devices.
struct Devices {
    DeviceList list{0, nullptr};
    Devices() = default;
    ~Devices();
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;
    DeviceContext* Add(DeviceContext* dev);
};

}  // namespace fctest
