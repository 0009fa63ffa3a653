// A virtual test driver for the request worker, the measurement timers and
// the lifecycle: every operation records what it was called with in the
// device's Probe, answers what the Probe says, and can be held at a gate so
// that a test can arrange the worker's queue while it waits. A station
// window for the tests records the notify messages it receives.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/station_messages.h"
#include "testdrivers/recording_window.h"
#include "testdrivers/recording_worker.h"
#include "platform/core/winuser.h"

namespace probe {

// Parameter indexes.
enum Param {
    kRate,    // adjustable uint, start-up write
    kWlA,     // adjustable double, start-up write, write group 5
    kWlB,     // adjustable double, start-up write, write group 5 (group 0 in the spread layout)
    kMode,    // adjustable uint, no start-up write, write group 7
    kStatus,  // recorded uint, start-up read
    kSigA,    // signal with a data queue
    kSigB,    // signal
    kSigC,    // signal
    kNote,    // adjustable text, start-up write (write group 5 in the spread layout)
    kQuiet,   // recorded uint, start-up read, failures not reported
    kParamCount
};
// Action indexes: 0 and 3 prepare, 1 is run by read-all, 2 neither.
constexpr int kActionCount = 4;

// DEVE_ events a probe answers (bits of Probe::events).
constexpr int kEvSpectrum = 1, kEvLamps = 2, kEvStopPause = 4;

// What one device's operations saw and what they answer.
struct Probe : testkit::WorkLog {
    std::atomic<int> identify{1};
    std::atomic<int> openResult{0};
    std::atomic<int> initResult{0};
    std::atomic<bool> initWaitsForCancel{false};  // OpInit waits until go is cleared
    std::atomic<int> initGate{0};                  // 1: OpInit waits until released
    std::atomic<int> deinitCount{0};
    std::atomic<int> noValueSignal{-1};            // OpGetSignal answers DEV_NOVALUE for it
    std::atomic<int> events{0};
    std::map<int, int> readResults, writeResults, actionResults;  // set before use
    std::function<void(int)> onPreset;             // called inside OpPreset (prepare thread)

    // The gate of Park() and of OpInit.
    bool parked = false;
    bool released = false;

    // Count of log lines that start with prefix.
    int Count(const std::string& prefix);
    // Waits (bounded) until pred holds under the lock.
    bool WaitFor(const std::function<bool()>& pred, int seconds = 30);
    // Waits until the worker is parked, and releases it.
    bool WaitParked();
    void Release();
};

// The driver's private state.
struct State {
    Probe* probe;
};

// Create functions: the standard layout; the spread layout; with an own
// OpPrepare; without OpGetSignal; without OpInit and OpDeinit.
int Create(DeviceContext* dev, int reserved);
int CreateSpread(DeviceContext* dev, int reserved);
int CreateWithPrepare(DeviceContext* dev, int reserved);
int CreateNoGetSignal(DeviceContext* dev, int reserved);
int CreateNoInit(DeviceContext* dev, int reserved);

// A job for DEV_PostCall that parks the worker until the probe is released.
int Park(DeviceContext* dev);
// A job for DEV_PostCall that records "marker" and answers 77.
int Marker(DeviceContext* dev);

struct DeviceFree {
    void operator()(DeviceContext* d) const;  // deinitiates, then frees
};
using DevicePtr = std::unique_ptr<DeviceContext, DeviceFree>;

// A device of the given create function bound to probe.
DevicePtr Make(Probe& probe, DriverCreateFn create = Create);

// ---- The station window ---------------------------------------------------------------
struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    double time;               // heap-double messages: the time taken over
    std::wstring label;        // APPM_EXTMARK
    DeviceErrorReport report;  // APPM_DEVICEERROR, copied during the call
    std::wstring reportText;
    DWORD thread;              // thread that handled it
};

// A message-only window of the creating thread that records what it gets,
// frees the heap doubles (DEV_TakeEventTime) and answers APPM_DEVICEERROR
// with errorAnswer. Pumped by the creating thread only.
class StationWindow {
public:
    StationWindow();
    StationWindow(const StationWindow&) = delete;
    StationWindow& operator=(const StationWindow&) = delete;

    HWND hwnd() const { return window_.hwnd(); }
    // Serves the thread's messages until pred holds; false after timeoutMs.
    bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 30000);
    // Serves the thread's messages for about ms.
    void PumpFor(int ms);
    int Count(UINT msg) const { return testkit::CountMessages(received, msg); }
    std::vector<Received> Of(UINT msg) const;

    std::vector<Received> received;
    LRESULT errorAnswer = 0;

private:
    std::optional<LRESULT> Receive(UINT msg, WPARAM wParam, LPARAM lParam);
    testkit::MessageWindow window_;  // last: it records into the members above until it closes
};

}  // namespace probe
