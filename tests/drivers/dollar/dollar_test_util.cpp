#include "drivers/dollar/dollar_test_util.h"

#include <chrono>
#include <thread>

#include "devices/comm_log.h"
#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "drivers/common/drv_clock.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"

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

void DriverTest::SkipSleepsOnceSilent() {
    ASSERT_TRUE(sim->WaitIdle(3000));
    // The look at the port brings in what the pty still had on its way; once
    // it finds nothing, the reader has read everything the unit sent.
    const HANDLE port = reinterpret_cast<HANDLE>(dev->link.handle);
    ASSERT_TRUE(WaitFor([&] { return !PLT_WaitCommInput(port, 0); }));
    fastClock.emplace(0.001);
}

void JobsTest::ExpectSignalNotices(const char* what) const {
    bool signalZero = false;
    for (const Received& r : got) {
        if (r.msg != APPM_SIGNALDATA) continue;
        EXPECT_EQ(reinterpret_cast<DeviceContext*>(r.wParam), dev) << what;
        EXPECT_GE(r.lParam, 0) << what;
        EXPECT_LT(r.lParam, dev->signalCount) << what;
        signalZero = signalZero || r.lParam == 0;
    }
    EXPECT_TRUE(signalZero) << what;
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
        {"split", DollarFault::Split(2, 10), 0},
        {"garbled", DollarFault::Garbled(), 2},
        {"over-long", DollarFault::OverLong(1500), ERROR_MORE_DATA},
        {"no CR", DollarFault::NoCr(), 1460},
        {"odd line", DollarFault::Answer("STATUS 2"), 2},
    };
}

void Settle(vsim::DollarSim& sim, DeviceContext* dev) {
    sim.ClearFaults();
    // What a fault held back (a late reply, the rest of a split one) was
    // queued when the command was framed: it never goes out once the
    // simulator has framed every command sent; what went out is drained,
    // until a look at the port (which brings in what the pty still has on
    // its way) finds nothing.
    EXPECT_TRUE(sim.WaitTaken());
    sim.DropPending();
    const HANDLE port = reinterpret_cast<HANDLE>(dev->link.handle);
    do {
        COM_DrainPort(&dev->link);
    } while (PLT_WaitCommInput(port, 0));
}

}  // namespace dollartest
