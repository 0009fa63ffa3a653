// A virtual pump for the control program's tests: programmable properties of
// several value types, a concentration group of three parts, a property
// that never gets a write job, a text property, a signal, three actions, and
// operations that record what the request worker ran ("w 0 1.5", "r 0",
// "a 2", "p 3 40"). A drain waits until everything posted so far has run.
// Also a message-only station window that records what it receives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "testdrivers/recording_window.h"
#include "testdrivers/recording_worker.h"
#include "platform/core/winuser.h"

namespace ctltest {

enum Param {
    kFlow,      // double in [0, 10], programmable, a signal
    kValve,     // uint, programmable
    kConcA,     // double concentration, write group 5
    kConcB,     // double concentration, write group 5
    kConcC,     // double concentration, write group 5
    kMode,      // int, programmable, write group 7
    kLocked,    // double, programmable, never written by a job
    kName,      // text, programmable
    kBig,       // uint64, programmable
    kSpareFlow, // "Flow" again, not programmable until a test says so
    kParamCount
};
constexpr int kActionCount = 3;

struct Recorder : testkit::WorkLog {
    // Concentrations the validation saw (A, B, C), one entry per call.
    std::vector<std::vector<double>> validated;
    bool presetUpdatesValue = true;
};

// The pump as a registry row, so that a copied device list (the method
// dialog's working copy) can create it again by its id; a pump made from
// the registry records nothing.
extern const DriverRegistryEntry kRegistry[];

// A pump bound to r with the given label, opened (worker running) when open,
// with a control interval (interval2) of controlMs; 0 resends at every tick.
DeviceContext* MakePump(Recorder& r, const wchar_t* label, bool open = true, int32_t controlMs = 0);
// A detector with `signals` enabled signals, not opened.
DeviceContext* MakeDetector(int signals);
// Drain(dev) waits until everything posted to dev's worker so far has run.
using testkit::Drain;
using testkit::Devices;

struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::wstring label;
};

// A message-only window of the creating thread that records what it gets.
class Window {
public:
    Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    HWND hwnd() const { return window_.hwnd(); }
    // Serves queued messages; with a predicate, until it holds or timeoutMs.
    void Pump() { testkit::MessageWindow::Pump(); }
    bool PumpUntil(bool (*pred)(Window&), int timeoutMs);
    int Count(UINT msg) const { return testkit::CountMessages(received, msg); }
    int CountCommand(WORD id) const;
    std::vector<Message> received;
    // Called for every message received (the control tick of the timer test).
    void (*onMessage)(Window&, UINT) = nullptr;
    void* user = nullptr;

private:
    std::optional<LRESULT> Receive(UINT msg, WPARAM wParam, LPARAM lParam);
    testkit::MessageWindow window_;  // last: it records into the members above until it closes
};

}  // namespace ctltest
