// A "#" family unit that streams unasked, on its simulated instrument: the
// driver's context on the pty mapped to COM3 (left closed, for the
// framework's initiation), a station window for the initiation, the
// device deinitialised before it is freed, and the blocks its reader queued.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/signals.h"
#include "drivers/kit/driver_fixture.h"
#include "sim/hash/hash_models.h"
#include "testdrivers/probe_driver.h"

namespace hashtest {

class StreamTest : public drvtest::DriverFixture {
protected:
    StreamTest(const char* model, DriverCreateFn create) : model_(model), create_(create) {}
    void SetUp() override {
        DriverFixture::SetUp();
        // A silent unit then costs a tenth of the port's time-out.
        COM_SetReplyTimeScale(0.1, drvtest::ReplyTimeScale::kReplyFloorMs);
        sim = std::make_unique<vsim::HashSim>(model_);
        ASSERT_TRUE(sim->Start());
        Create(create_, kComPort, sim->path(), false);
    }
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        DriverFixture::TearDown();
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    // The blocks queued so far in the record's queue, popped (the caller frees them).
    std::vector<DataBlock> Blocks(int index) {
        std::vector<DataBlock> out;
        DataQueueUse use(&dev->params[index]);
        DataBlock b{};
        while (use.queue() && DEV_PopDataBlock(use.queue(), &b)) out.push_back(b);
        return out;
    }

    static constexpr int kComPort = 3;
    std::unique_ptr<vsim::HashSim> sim;
    probe::StationWindow window;

private:
    const char* model_;
    DriverCreateFn create_;
};

}  // namespace hashtest
