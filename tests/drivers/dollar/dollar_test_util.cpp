#include "drivers/dollar/dollar_test_util.h"

#include <chrono>
#include <thread>

#include "devices/comm_log.h"
#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "platform/core/winerror.h"

namespace dollartest {

void DriverTest::Start(const char* model, DriverCreateFn create, bool openPort) {
    sim = std::make_unique<vsim::DollarSim>(model);
    ASSERT_TRUE(sim->Start());
    Create(create, kComPort, sim->path(), openPort);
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
        {"over-long", DollarFault::OverLong(1500), ERROR_MORE_DATA},
        {"no CR", DollarFault::NoCr(), 1460},
        {"odd line", DollarFault::Answer("STATUS 2"), 2},
    };
}

void Settle(vsim::DollarSim& sim, DeviceContext* dev, int timeoutMs) {
    sim.ClearFaults();
    sim.WaitIdle(3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * COM_ReplyTimeout(timeoutMs) + 100));
    COM_DrainPort(&dev->link);
}

}  // namespace dollartest
