// A meter or laboratory instrument's driver on its simulator: the general
// driver fixture (drivers/kit) with one simulated instrument of sim/meters on
// a pty mapped to COM5, the links' reply time-outs shortened, and helpers to
// wait for what a reader thread delivers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/signals.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/clock.h"
#include "sim/dollar/dollar_sim.h"
#include "testdrivers/probe_driver.h"

namespace labmeters {

constexpr int kComPort = 5;

class MeterTest : public drvtest::DriverFixture {
protected:
    void SetUp() override;
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    // The simulator of model and the driver's context on its port. open:
    // the port is opened by the driver's own OpOpen (or the framework's link
    // open when the driver has none); false leaves it closed.
    void Start(vsim::DollarModel model, DriverCreateFn create, bool open = true);

    // The commands the simulator framed so far.
    std::vector<std::string> Commands() const { return sim->Commands(); }
    // Polls the condition every 5 ms for up to limitMs; its last answer.
    template <typename F>
    static bool WaitFor(F done, int limitMs = 3000) {
        for (const double end = CLK_NowMs() + limitMs; CLK_NowMs() < end;) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // The blocks waiting in the record's data queue, left there.
    uint32_t Queued(int record) const {
        DataQueueUse use(&dev->params[record]);
        return use.queue() ? __atomic_load_n(&use.queue()->count, __ATOMIC_RELAXED) : 0;
    }

    std::unique_ptr<vsim::DollarSim> sim;
};

// A meter that streams, initiated through the framework (DEV_Init) with a
// station window: deinitiated after the test, its queued blocks taken. Its
// identification listens for whole frames within the link's time-out, which
// stays as the driver has it: a shortened one would depend on the machine's
// load.
class StreamMeterTest : public MeterTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The blocks waiting in the record's queue, taken out (the caller frees them).
    std::vector<DataBlock> TakeBlocks(int record);
    // The instrument (its model's "streaming" knob) falls silent once the
    // reader has queued a block: on a scaled rule clock the reader ends after
    // the 15 s silence rule, the records given take 1460 and the link gets
    // the 10000 errors that make the station report the device.
    void ExpectSilenceEndsTheReader(int record, int threadRecord, std::initializer_list<int> failed);

    probe::StationWindow window;
};

}  // namespace labmeters
