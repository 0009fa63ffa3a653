// A virtual fraction collector for the model's tests: its fraction
// operations record what the request worker ran ("start 3", "collect",
// "waste", "next", "stop"), its info operation answers what the test set,
// and a drain waits until everything posted to the worker has run. A second
// create function makes a plain detector with one signal.
#pragma once

#include "devices/device_context.h"
#include "devices/signals.h"
#include "testdrivers/recording_worker.h"
#include "model/fraction_table.h"

namespace fctest {

struct Collector : testkit::WorkLog {
    // What the info operation answers.
    FractionCollectorInfo info{1, 100, 1, 1};
    int infoResult = 0;
    int infoCalls = 0;  // the info query runs on the caller's thread
};

// A collector device bound to c, opened (worker running, no link). Kind
// DEVT_FRACTION unless typeMask is given.
DeviceContext* MakeCollector(Collector& c, uint32_t typeMask = DEVT_FRACTION);
// A detector with one enabled signal, not opened.
DeviceContext* MakeDetector();
// Drain(dev) waits (bounded) until every job posted to the device's worker
// so far has run; false on time-out.
using testkit::Drain;
// A DeviceList that frees its devices.
using testkit::Devices;

}  // namespace fctest
