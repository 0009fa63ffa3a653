// The communication logger against units that only talk, on a pty and on a
// loopback TCP connection: every byte logged in the chosen column and style,
// the counts and the rate, and never a byte written back.
#include "drivers/virtual/comm_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#include "sim/unit/talker_sim.h"
#include "support/test_support.h"

namespace {

constexpr int kComPort = 7;
using Rows = std::vector<std::vector<std::string>>;

// Gives each test its own directory, log file and a logger device that is created but not
// initialised. The tests fill in the link first and then call DEV_Init, after which the logger's
// thread shares the parameters with the test.
class Logger : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
        // The start-up pause and the pause after the line ended at a tenth.
        DRV_SetTimeScale(0.1);
        COM_Startup();
        COM_ConfigureLog(tmp.wfile(L"comm.log").c_str(), 1, "logger tests");
        dev.reset(DEV_Create(LOGR_Create));
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override {
        // A test that stops at a failed assertion leaves the device initialised. It has to be
        // ended before its context is freed and the communication layer shut down.
        if (dev && dev->initialised) DEV_Deinit(dev.get(), nullptr);
        dev.reset();
        COM_Shutdown();
        DRV_SetTimeScale(1.0);
    }
    void Configure(uint32_t mode, uint32_t format) {
        // Changed while the logger's thread may run.
        DRV_PutWord(&dev->params[LOGR_MODE], mode);
        DRV_PutWord(&dev->params[LOGR_FORMAT], format);
    }
    // The log's records after its header, each split at its tabs.
    Rows Records() {
        // Records still waiting to be written would be missing from the file read next.
        COM_FlushLog();
        std::istringstream in(vtest::ReadFileBytes(tmp.file("comm.log")));
        Rows out;
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            if (++n <= 3) continue;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Reading up to each tab yields no field for an empty last column, so a sent-only
            // record gives six fields. Padding to seven keeps r[6] valid for the callers.
            std::vector<std::string> fields;
            std::string field;
            std::istringstream cols(line);
            while (std::getline(cols, field, '\t')) fields.push_back(field);
            while (fields.size() < 7) fields.emplace_back();
            out.push_back(fields);
        }
        return out;
    }
    // Waits until the logger counted n bytes (its thread writes the count).
    bool WaitTotal(uint32_t n, int limitMs = 5000) {
        const double end = CLK_NowMs() + limitMs;
        while (CLK_NowMs() < end) {
            // The count is a plain word in the parameter that the logger's thread updates, hence
            // the atomic view here. The test is "at least n", so bytes beyond n also end the wait.
            if (std::atomic_ref<uint32_t>(dev->params[LOGR_TOTAL].val.u).load() >= n) return true;
            Sleep(5);
        }
        return false;
    }

    vtest::TempDir tmp;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

TEST(LoggerTable, InfoAndDefaults) {
    DeviceInfo info{};
    ASSERT_EQ(LOGR_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"LOGGER");
    EXPECT_STREQ(info.category, L"TAVO_INTERNAL");
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{DEV_Create(LOGR_Create), DEV_Free};
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->link.baud, 115200u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->link.port, 10001);
    EXPECT_EQ(dev->color, 0xFFu);
    EXPECT_EQ(dev->paramCount, LOGR_PARAM_COUNT);
    EXPECT_EQ(dev->params[LOGR_T_ALL].val.blob.len, 24u);
    EXPECT_EQ(dev->params[2].label[0], L'\0');
    ParamValue v{};
    // Both 32-bit halves are set, and the mode must come out as plain 1. The same write to the
    // byte count is answered with 0 but leaves the count at 0.
    v.u64 = 0x100000001ull;
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), LOGR_MODE, &v), 0);
    EXPECT_EQ(dev->params[LOGR_MODE].val.u, 1u);
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), LOGR_TOTAL, &v), 0);
    EXPECT_EQ(dev->params[LOGR_TOTAL].val.u, 0u);
    EXPECT_EQ(dev->ops.OpRead(dev.get(), LOGR_RATE), 0);
    EXPECT_EQ(dev->ops.OpRead(dev.get(), LOGR_END_CHAR), 1);
    wchar_t model[32] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev.get(), model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"LOGGER");
}

TEST_F(Logger, BytesOnAPtyInEachColumnAndStyle) {
    vsim::TalkerSim line;
    ASSERT_TRUE(line.Start());
    vtest::MapComPorts(tmp, {{kComPort, line.path()}});
    dev->link.comPort = kComPort;
    // Mode 1 logs the bytes as sent ("wa"), mode 0 as received ("ra"). Format 1 writes hex digits,
    // format 0 text with escapes, so "A\r\n" appears as 410D0A or as A\r\n spelled out.
    struct Case {
        uint32_t mode, format;
        const char* oper;
        const char* sent;
        const char* received;
    } cases[] = {
        {1, 1, "wa", "410D0A", ""},
        {0, 0, "ra", "", "A\\r\\n"},
        {0, 1, "ra", "", "410D0A"},
        {1, 0, "wa", "A\\r\\n", ""},
    };
    uint32_t total = 0;
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, nullptr), 0);
    for (const Case& c : cases) {
        Configure(c.mode, c.format);
        line.Send("A\r\n");
        // The device's count runs on across the cases, so the wait is for 3, 6, 9 and then 12
        // bytes. The log grows in the same way, which is why only its last record is compared.
        total += 3;
        ASSERT_TRUE(WaitTotal(total));
        const Rows rows = Records();
        ASSERT_FALSE(rows.empty());
        const auto& r = rows.back();
        EXPECT_EQ(r[1], "0");
        EXPECT_EQ(r[3], "COM7/115200");
        EXPECT_EQ(r[4], c.oper);
        EXPECT_EQ(r[5], c.sent);
        EXPECT_EQ(r[6], c.received);
    }
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    EXPECT_EQ(dev->params[LOGR_TOTAL].val.u, 12u);
    EXPECT_EQ(line.Received(), "") << "the logger never writes";
    // An ordinary DEV_Deinit leaves the same mark in the error count as a connection closed by the
    // peer.
    EXPECT_EQ(dev->link.errors, static_cast<uint32_t>(LOGR_ENDED_ERRORS));
    line.Stop();
}

TEST_F(Logger, BytesOnATcpConnectionAndTheRate) {
    vsim::TalkerTcpSim peer;
    ASSERT_TRUE(peer.Start("127.0.0.1"));
    dev->link.type = COML_TCP;
    UTL_CopyTextW(dev->link.host, 128, L"127.0.0.1");
    dev->link.port = peer.port();
    Configure(0, 1);
    // The rate's period on a rule clock that only the test moves on: every
    // byte is in before the first period ends, however slow the machine,
    // and the period is exactly its length. The bytes are paced at the same
    // scale as the period.
    drvtest::TimeScale scale(0.01);
    drvtest::StillClock clock;
    const double period = DRV_Ms(LOGR_RATE_PERIOD_MS);
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, nullptr), 0);
    // 3000 bytes in the first period, then nothing: 2000 B/s at 1500 ms.
    peer.SendEvery(std::string(300, '\x55'), static_cast<int>(DRV_Ms(50)), 10);
    ASSERT_TRUE(peer.WaitSent(3000));
    ASSERT_TRUE(WaitTotal(3000));
    const double first = CLK_NowMs();
    clock.Advance(period);
    while (std::atomic_ref<double>(dev->params[LOGR_RATE].time).load() == 0 && CLK_NowMs() - first < 3000) Sleep(1);
    const double rate = std::atomic_ref<double>(dev->params[LOGR_RATE].val.d).load();
    // Bytes per second from a period in milliseconds: for a period of 15 ms this is 3000 * 1000 /
    // 15 = 200000. The bounds below allow a quarter less and a twentieth more.
    const double whole = 3000.0 * 1000.0 / period;
    EXPECT_GT(rate, whole * 0.75);
    EXPECT_LE(rate, whole * 1.05);
    // The next computation finds no new byte.
    const double computed = std::atomic_ref<double>(dev->params[LOGR_RATE].time).load();
    const double next = CLK_NowMs();
    clock.Advance(period);
    while (std::atomic_ref<double>(dev->params[LOGR_RATE].time).load() == computed && CLK_NowMs() - next < 3000)
        Sleep(1);
    EXPECT_EQ(std::atomic_ref<double>(dev->params[LOGR_RATE].val.d).load(), 0.0);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    size_t bytes = 0;
    for (const auto& r : Records()) {
        EXPECT_EQ(r[4], "ra");
        EXPECT_EQ(r[3], "127.0.0.1:" + std::to_string(peer.port()));
        // In the hex style a byte takes two characters. The stream may be cut into records at any
        // point, so only the sum over all records is fixed.
        bytes += r[6].size() / 2;
    }
    EXPECT_EQ(bytes, 3000u);
    EXPECT_EQ(peer.Received(), "");
    peer.Stop();
}

TEST_F(Logger, AClosedPeerEndsTheThreadAndMarksTheDevice) {
    auto peer = std::make_unique<vsim::TalkerTcpSim>();
    ASSERT_TRUE(peer->Start("127.0.0.1"));
    dev->link.type = COML_TCP;
    UTL_CopyTextW(dev->link.host, 128, L"127.0.0.1");
    dev->link.port = peer->port();
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, nullptr), 0);
    peer->Send("bye");
    // Waiting for the three bytes proves that the logger's thread was reading before the peer goes
    // away.
    ASSERT_TRUE(WaitTotal(3));
    peer->Stop();
    const double t0 = CLK_NowMs();
    // The loop gives up after three seconds without failing; the check after it reports the
    // missing mark.
    while (std::atomic_ref<uint32_t>(dev->link.errors).load() != LOGR_ENDED_ERRORS && CLK_NowMs() - t0 < 3000)
        Sleep(10);
    EXPECT_EQ(std::atomic_ref<uint32_t>(dev->link.errors).load(), static_cast<uint32_t>(LOGR_ENDED_ERRORS));
    // Ending the device still succeeds after its thread has stopped by itself.
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
}

}  // namespace
