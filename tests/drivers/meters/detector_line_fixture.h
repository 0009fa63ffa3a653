// A detector of another maker on its simulated instrument (tests/sim/meters):
// the general driver fixture with the line engine playing the model on a
// pty mapped to COM4, the links' reply time-outs shortened, and a rule clock
// that skips the driver's sleeps while the instrument's clock follows it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/clock.h"
#include "sim/dollar/dollar_sim.h"

namespace metertest {

constexpr int kComPort = 4;

class DetectorTest : public drvtest::DriverFixture {
protected:
    void SetUp() override;
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    // The simulator of model and a context of the driver on its port;
    // openPort false leaves the port to the framework's open.
    void Start(vsim::DollarModel model, DriverCreateFn create, bool openPort = true);
    // The same with a simulator made by the test (a unit behind its network module).
    void Start(std::unique_ptr<vsim::DollarSim> unit, DriverCreateFn create, bool openPort = true);
    // Rule durations pass in full on DRV_NowMs while the sleeps are skipped;
    // the instrument's clock follows.
    void FastRuleClock(double factor = 0.02);
    template <typename F>
    static bool WaitFor(F done, int limitMs = 5000) {
        for (const double end = CLK_NowMs() + limitMs; CLK_NowMs() < end;) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    std::unique_ptr<vsim::DollarSim> sim;
    std::optional<drvtest::FastClock> fastClock;
};

}  // namespace metertest
