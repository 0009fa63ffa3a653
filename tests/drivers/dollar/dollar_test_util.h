// A "$"-line driver on a simulated instrument: the general driver fixture
// (drivers/kit) with the family's simulator on a pty mapped to COM3.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "sim/dollar/dollar_models.h"
#include "sim/dollar/dollar_sim.h"
#include "drivers/kit/driver_fixture.h"
#include "support/test_support.h"
#include "devices/station_messages.h"
#include "testdrivers/recording_window.h"

namespace dollartest {

constexpr int kComPort = 3;

class DriverTest : public drvtest::DriverFixture {
protected:
    void StopSimulator() override {
        if (sim) sim->Stop();
    }

    // The simulator of `model` and a context of the driver on its port;
    // openPort false leaves the port closed (for the framework's own open).
    void Start(const char* model, DriverCreateFn create, bool openPort = true);
    // The commands the simulator framed so far.
    std::vector<std::string> Commands() const { return sim->Commands(); }

    std::unique_ptr<vsim::DollarSim> sim;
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
// still read. Results above 2 are the link's own.
struct BadLine {
    const char* name;
    vsim::DollarFault fault;
    int result;
};
std::vector<BadLine> StandardBadLines(int timeoutMs = 300);
// After a fault: waits until the simulator has sent everything, lets a late
// reply arrive and throws it away, so the next exchange starts clean.
void Settle(vsim::DollarSim& sim, DeviceContext* dev, int timeoutMs = 300);

}  // namespace dollartest
