#include "drivers/dollar/dollar_test_util.h"

#include <chrono>
#include <thread>

#include "devices/comm_log.h"
#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "drivers/common/drv_clock.h"

namespace dollartest {

void DriverTest::SetUp() {
    DriverFixture::SetUp();
    // The fixture puts the scale back after the test.
    COM_SetReplyTimeScale(kReplyScale, drvtest::ReplyTimeScale::kReplyFloorMs);
}

void DriverTest::Start(const char* model, DriverCreateFn create, bool openPort) {
    sim = std::make_unique<vsim::DollarSim>(model);
    ASSERT_TRUE(sim->Start());
    Create(create, kComPort, sim->path(), openPort);
}

void DriverTest::FastRuleClock(double factor) {
    fastClock.emplace(factor);
    sim->UseClock(DRV_NowMs);
}

std::string Escaped(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

}  // namespace dollartest

namespace dollartest {

std::vector<BadLine> StandardBadLines(int timeoutMs) {
    using vsim::DollarFault;
    return {
        {"silent", DollarFault::Silent(), 1460},
        {"late", DollarFault::Late(2 * static_cast<int>(COM_ReplyTimeout(timeoutMs))), 1460},
        {"split", DollarFault::Split(2, 50), 0},
        {"garbled", DollarFault::Garbled(), 2},
        {"over-long", DollarFault::OverLong(1500), 0},
        {"no CR", DollarFault::NoCr(), 1460},
        {"odd line", DollarFault::Answer("STATUS 2"), 2},
    };
}

void Settle(vsim::DollarSim& sim, DeviceContext* dev) {
    sim.ClearFaults();
    // Whatever a fault held back (a late reply, the rest of a split one) is
    // queued from the moment the command was framed and written when due; a
    // written byte is on the port at once. The second look covers a command
    // the simulator framed only while the first one returned.
    sim.WaitIdle(3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    sim.WaitIdle(3000);
    COM_DrainPort(&dev->link);
}

}  // namespace dollartest
