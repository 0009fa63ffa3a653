// A "$"-line driver on a simulated instrument: the general driver fixture
// (drivers/kit) with the family's simulator on a pty mapped to COM3.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "foundation/clock.h"
#include "sim/dollar/dollar_models.h"
#include "sim/dollar/dollar_sim.h"
#include "drivers/kit/driver_fixture.h"
#include "support/test_support.h"
#include "devices/station_messages.h"
#include "testdrivers/recording_window.h"

namespace dollartest {

constexpr int kComPort = 3;

// The links' reply time-outs in these tests: a tenth of each driver's (not
// below the kit's floor), so that a silent instrument costs milliseconds.
constexpr double kReplyScale = 0.1;

class DriverTest : public drvtest::DriverFixture {
protected:
    void SetUp() override;
    void StopSimulator() override {
        if (sim) sim->Stop();
    }

    // The simulator of `model` and a context of the driver on its port;
    // openPort false leaves the port closed (for the framework's own open).
    void Start(const char* model, DriverCreateFn create, bool openPort = true);
    // The commands the simulator framed so far.
    std::vector<std::string> Commands() const { return sim->Commands(); }
    // For the rest of the test the driver's rule clock passes in full while
    // most of each of its sleeps is skipped (drvtest::FastClock), and the
    // instrument's clock (a lamp's warm-up, a pump's start) follows it: a
    // start-up's waits keep their lengths and poll counts on both sides and
    // take milliseconds.
    void FastRuleClock(double factor = 0.001);
    // For a silence rule of a streaming unit that has just been told to fall
    // silent: waits until it has sent its last bytes and the driver's reader
    // has taken them all, then lets the rule clock skip the rest of the
    // reader's sleeps (drvtest::FastClock). The silence then runs its full
    // length on DRV_NowMs() in milliseconds, while the unit's bytes, which
    // come on the real clock, can no longer fall between two skipped passes.
    void SkipSleepsOnceSilent();
    // Polls the condition every millisecond for up to limitMs; its last answer.
    template <typename F>
    static bool WaitFor(F done, int limitMs = 3000) {
        for (const double end = CLK_NowMs() + limitMs; CLK_NowMs() < end;) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // The blocks in the record's data queue, left there.
    uint32_t Queued(int record) const {
        DataQueueUse use(&dev->params[record]);
        return use.queue() ? __atomic_load_n(&use.queue()->count, __ATOMIC_RELAXED) : 0;
    }
    bool WaitQueued(int record, uint32_t n) {
        return WaitFor([&] { return Queued(record) >= n; });
    }

    std::unique_ptr<vsim::DollarSim> sim;
    std::optional<drvtest::FastClock> fastClock;
};

// A driver run by the device framework: a window that keeps the signal
// notifications and the answers of posted reads and writes.
constexpr UINT kReadDone = WM_USER + 100;
constexpr UINT kWriteDone = WM_USER + 101;

class JobsTest : public DriverTest {
protected:
    struct Received {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Received> got;
    testkit::MessageWindow window{[this](UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_SIGNALDATA || msg == kReadDone || msg == kWriteDone) {
            got.push_back({msg, w, l});
            return 0;
        }
        return std::nullopt;
    }};
    int Count(UINT msg) const { return testkit::CountMessages(got, msg); }
    // The measurement timer of the device at a short period, so that its
    // ticks (and the signal jobs they post) come in quick succession; a tick
    // that finds the worker still busy is dropped, as in the program.
    void MeasureFast() { dev->interval = kFastIntervalMs; }
    static constexpr int32_t kFastIntervalMs = 10;
    // The signal notices so far: each about this device and for one of its
    // signals, signal 0 among them. A unit with more than one signal sends a
    // notice for each at every tick, and ticks may come back to back, so the
    // last notice may be for any of them.
    void ExpectSignalNotices(const char* what = "") const;
    const Received* Last(UINT msg) const {
        for (auto it = got.rbegin(); it != got.rend(); ++it)
            if (it->msg == msg) return &*it;
        return nullptr;
    }
};

// The command as the log shows it ("$?DA\r" as $?DA\r with a C escape).
std::string Escaped(const std::string& bytes);

}  // namespace dollartest

namespace dollartest {

// The bad lines every query of the family meets: each fault with the
// result it must give when the good reply would begin with "$" (a number):
// late (twice the link's time-out of timeoutMs, as a test's reply time scale
// applies it) and CR-less replies time out (1460), an over-long line is cut
// (ERROR_MORE_DATA), garbled and odd lines are unexpected (2), split lines
// (the rest 10 ms behind, many of the link's polls) still read. Results above
// 2 are the link's own.
struct BadLine {
    const char* name;
    vsim::DollarFault fault;
    int result;
};
std::vector<BadLine> StandardBadLines(int timeoutMs = 300);
// After a fault: throws away what the simulator still holds back (a late
// reply) and what reached the port, so the next exchange starts clean.
void Settle(vsim::DollarSim& sim, DeviceContext* dev);

}  // namespace dollartest
