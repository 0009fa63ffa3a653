// A fluidics driver on its simulated instrument: the general driver fixture
// (drivers/kit) with a line simulator of sim/fluidics on a pty mapped to COM4.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "drivers/kit/driver_fixture.h"
#include "sim/dollar/dollar_sim.h"

namespace fluidtest {

constexpr int kComPort = 4;

class LineDriverTest : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // A silent collector costs the kit's floor, not the driver's time-out.
        COM_SetReplyTimeScale(0.1, drvtest::ReplyTimeScale::kReplyFloorMs);
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    void Start(vsim::DollarModel model, DriverCreateFn create) {
        sim = std::make_unique<vsim::DollarSim>(std::move(model));
        sim->UseManualClock(0);
        ASSERT_TRUE(sim->Start());
        Create(create, kComPort, sim->path(), true);
    }
    std::vector<std::string> Commands() const { return sim->Commands(); }
    // The commands framed since `from` of them had come.
    std::vector<std::string> CommandsSince(size_t from) const {
        const auto all = Commands();
        return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(from), all.end())
                                 : std::vector<std::string>{};
    }

    std::unique_ptr<vsim::DollarSim> sim;
};

}  // namespace fluidtest
