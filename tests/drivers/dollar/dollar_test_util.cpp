#include "drivers/dollar/dollar_test_util.h"

#include <cstdlib>
#include <chrono>
#include <sstream>
#include <thread>

#include "devices/comm_log.h"
#include "devices/comm_port.h"

namespace dollartest {

void DriverTest::SetUp() {
    setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
    COM_Startup();
    COM_ConfigureLog(tmp.wfile(L"comm.log").c_str(), 1, "dollar tests");
}

void DriverTest::TearDown() {
    if (dev) DEV_Free(dev);
    dev = nullptr;
    if (sim) sim->Stop();
    COM_Shutdown();
}

void DriverTest::Start(const char* model, DriverCreateFn create, bool openPort) {
    sim = std::make_unique<vsim::DollarSim>(model);
    ASSERT_TRUE(sim->Start());
    vtest::MapComPorts(tmp, {{kComPort, sim->path()}});
    dev = DEV_Create(create);
    ASSERT_NE(dev, nullptr);
    dev->link.comPort = kComPort;
    if (openPort) {
        ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    }
}

std::vector<std::vector<std::string>> DriverTest::LogRecords() {
    COM_FlushLog();
    std::istringstream in(vtest::ReadFileBytes(tmp.file("comm.log")));
    std::vector<std::vector<std::string>> out;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (++n <= 3) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::string field;
        std::istringstream cols(line);
        while (std::getline(cols, field, '\t')) fields.push_back(field);
        out.push_back(fields);
    }
    return out;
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
        {"late", DollarFault::Late(2 * timeoutMs), 1460},
        {"split", DollarFault::Split(2, 50), 0},
        {"garbled", DollarFault::Garbled(), 2},
        {"over-long", DollarFault::OverLong(1500), 0},
        {"no CR", DollarFault::NoCr(), 1460},
        {"odd line", DollarFault::Answer("STATUS 2"), 2},
    };
}

void Settle(vsim::DollarSim& sim, DeviceContext* dev, int timeoutMs) {
    sim.ClearFaults();
    sim.WaitIdle(3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * timeoutMs + 100));
    COM_DrainPort(&dev->link);
}

}  // namespace dollartest
