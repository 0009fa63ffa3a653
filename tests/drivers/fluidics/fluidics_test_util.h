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

// The commands in the bytes a host sent on the FC203B's byte-by-byte line:
// an immediate command as "?" and its letter, a buffered one as its text
// without the CR. Selections, the LFs that open a buffered command and the
// acknowledgements of reply characters are left out.
inline std::vector<std::string> GsiocCommands(const std::string& keys) {
    std::vector<std::string> out;
    enum { IDLE, SELECTED, BUFFERED, REPLY } mode = IDLE;
    for (const char ch : keys) {
        const auto b = static_cast<unsigned char>(ch);
        if (b & 0x80) {
            mode = SELECTED;
            continue;
        }
        switch (mode) {
            case IDLE: break;
            case SELECTED:
                if (b == 0x0A) {
                    mode = BUFFERED;
                    out.emplace_back();
                } else {
                    mode = REPLY;
                    out.push_back(std::string("?") + ch);
                }
                break;
            case BUFFERED:
                // LFs again while the unit is busy; the CR ends the text.
                if (b != 0x0A && b != 0x0D) out.back() += ch;
                break;
            case REPLY: break;
        }
    }
    return out;
}

}  // namespace fluidtest
