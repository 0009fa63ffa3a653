// The CCD detectors' "#" link on the simulated MOLA18: the polled query
// before the reader runs, the transaction through the reader thread, the
// line splitting and its counters, the router's choices, time-outs, late
// replies and the reader's end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_sim.h"

namespace {

constexpr int kCom = 3;
constexpr int kParams = 142;

// A device with the family's link settings and an empty table of the
// family's size, enough for the link alone.
int CreateLinkDevice(DeviceContext* dev, int) {
    dev->link.terminator = '\n';
    dev->link.timeout = 500;
    dev->link.dynBuffers = 1;
    dev->link.txSize = 1024;
    dev->link.rxSize = 16384;
    dev->link.baud = 57600;  // the MOLA18's own rate
    dev->params = static_cast<ParamRecord*>(std::calloc(kParams, sizeof(ParamRecord)));
    if (!dev->params) return ERROR_OUTOFMEMORY;
    dev->paramCount = kParams;
    CCDD_ClearLinkState(dev);
    return 0;
}

class CcdLinkTest : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        sim = std::make_unique<vsim::ccd::CcdSim>("MOLA18");
        ASSERT_TRUE(sim->Start());
        Create(CreateLinkDevice, kCom, sim->path(), true);
        if (!dev->link.txBuf) {
            ASSERT_EQ(COM_AllocBuffers(&dev->link), 0);
        }
    }
    void TearDown() override {
        if (dev) {
            CCDD_StopReader(dev);
            COM_FreeBuffers(&dev->link);
        }
        DriverFixture::TearDown();
    }
    void StopSimulator() override { sim->Stop(); }

    // A reply ends the wait when it comes: the limit only has to outlast a
    // reader thread that a loaded machine leaves waiting for its core (the
    // link's own half second did not, beside a stream of lines).
    int Ask(const char* command, uint32_t timeout = 5000) {
        std::snprintf(dev->link.txBuf, dev->link.txSize, "%s\n", command);
        return CCDD_Transact(&dev->link, timeout);
    }
    std::string Reply() const { return dev->link.rxBuf; }
    uint32_t Total() const { return DRV_PeekWord(&dev->params[CCDD_PARAM_TOTAL_PACKETS]); }
    uint32_t Lost() const { return DRV_PeekWord(&dev->params[CCDD_PARAM_LOST_PACKETS]); }
    // Waits until the reader has taken `lines` lines (its counter is
    // published after every pass).
    bool WaitLines(uint32_t lines, int limitMs = 3000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (Total() < lines) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Log records with their operation (field 4) and received text (field 6).
    std::vector<std::pair<std::string, std::string>> Logged() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : LogRecords())
            if (r.size() > 4) out.emplace_back(r[4], r.size() > 6 ? r[6] : "");
        return out;
    }
    bool LoggedAs(const std::string& oper, const std::string& received) {
        for (const auto& [o, text] : Logged())
            if (o == oper && text.find(received) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<vsim::ccd::CcdSim> sim;
};

TEST_F(CcdLinkTest, PollsBeforeTheReaderRunsAndLeavesUnknownCommandsUnmapped) {
    EXPECT_EQ(Ask("#DTr"), 0);
    EXPECT_EQ(Reply(), "DTrMOLA18DAD400");
    // The polled query knows nothing of "???": the command function sees it.
    EXPECT_EQ(Ask("#XYr"), 0);
    EXPECT_EQ(Reply(), "???");
}

TEST_F(CcdLinkTest, TransactsThroughTheReaderThread) {
    ASSERT_EQ(CCDD_StartReader(dev), 0);
    ASSERT_NE(CCDD_LinkState(dev)->readerThread, nullptr);
    EXPECT_EQ(Ask("#DTr"), 0);
    EXPECT_EQ(Reply(), "DTrMOLA18DAD400");
    EXPECT_EQ(Ask("#XYr"), CCDD_UNKNOWN_COMMAND);
    EXPECT_EQ(Reply(), "???");
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
    EXPECT_TRUE(LoggedAs("r", "DTrMOLA18DAD400"));
    // Stopped, the link polls again.
    EXPECT_EQ(CCDD_StopReader(dev), 0);
    EXPECT_EQ(CCDD_LinkState(dev)->readerThread, nullptr);
    EXPECT_EQ(Ask("#MDr"), 0);
    EXPECT_EQ(Reply(), "MDrS");
}

TEST_F(CcdLinkTest, CountsLinesAndShortBytes) {
    ASSERT_EQ(CCDD_StartReader(dev), 0);
    // "??" is no line, only lost bytes; a 4-byte line is a line (and a
    // rejected absorbance line); "???" with nothing waiting is a stream line.
    sim->line().Send("??\nABs\n???\n");
    ASSERT_TRUE(WaitLines(2));
    EXPECT_EQ(Total(), 2u);
    EXPECT_EQ(Lost(), 3u);
    EXPECT_EQ(DRV_PeekStatus(&dev->params[CCDD_PARAM_LOST_PACKETS]), 0u);
    EXPECT_TRUE(LoggedAs("ra", "ABs"));
    EXPECT_TRUE(LoggedAs("ra", "???"));
}

TEST_F(CcdLinkTest, TakesTheReplyBehindAStreamLineAndAcrossReads) {
    ASSERT_EQ(CCDD_StartReader(dev), 0);
    sim->SetFault("#DTr", vsim::DollarFault::Answer("XXs1\nDTrMOLA18DAD400"));
    EXPECT_EQ(Ask("#DTr"), 0);
    EXPECT_EQ(Reply(), "DTrMOLA18DAD400");
    EXPECT_TRUE(LoggedAs("ra", "XXs1"));
    sim->ClearFaults();
    sim->SetFault("#MDr", vsim::DollarFault::Split(2, 60));
    EXPECT_EQ(Ask("#MDr"), 0);
    EXPECT_EQ(Reply(), "MDrS");
    // A reply with other letters is a stream line: the transaction times out.
    sim->ClearFaults();
    sim->SetFault("#SNr", vsim::DollarFault::Answer("SWr160"));
    const uint32_t lines = Total();
    EXPECT_EQ(Ask("#SNr", 100), ERROR_TIMEOUT);
    // The reader may take the line only after the short wait gave up.
    ASSERT_TRUE(WaitLines(lines + 1));
    EXPECT_TRUE(LoggedAs("ra", "SWr160"));
}

TEST_F(CcdLinkTest, RefusesAReplyHoldingANulAsThePolledQueryDoes) {
    // "BWr1", NUL, "2": its text ends at the NUL, a band width of 1 where
    // the detector sent another.
    const std::string damaged("BWr1\0" "2", 6);
    sim->SetFault("#BWr", vsim::DollarFault::Answer(damaged));
    EXPECT_EQ(Ask("#BWr"), ERROR_INVALID_DATA);
    ASSERT_EQ(CCDD_StartReader(dev), 0);
    COM_SetErrors(&dev->link, 0);
    EXPECT_EQ(Ask("#BWr"), ERROR_INVALID_DATA);
    EXPECT_EQ(COM_GetErrors(&dev->link), 1u);
    sim->ClearFaults();
    EXPECT_EQ(Ask("#BWr"), 0);
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
}

TEST_F(CcdLinkTest, TimesOutAndTakesALateReplyAsAStreamLine) {
    ASSERT_EQ(CCDD_StartReader(dev), 0);
    COM_SetErrors(&dev->link, 4);
    sim->SetFault("#DTr", vsim::DollarFault::Late(300));
    EXPECT_EQ(Ask("#DTr", 50), ERROR_TIMEOUT);
    EXPECT_EQ(COM_GetErrors(&dev->link), 5u);
    EXPECT_TRUE(LoggedAs("wra", ""));
    ASSERT_TRUE(WaitLines(1));
    EXPECT_TRUE(LoggedAs("ra", "DTrMOLA18DAD400"));
    sim->ClearFaults();
    EXPECT_EQ(Ask("#MDr"), 0);
    EXPECT_EQ(Reply(), "MDrS");
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
}

TEST_F(CcdLinkTest, ReaderEndsOnStopAndOnSilence) {
    {
        // Stopped while the detector is silent: the device is then reported.
        ASSERT_EQ(CCDD_StartReader(dev), 0);
        EXPECT_EQ(CCDD_StopReader(dev), 0);
        EXPECT_EQ(COM_GetErrors(&dev->link), 10000u);
    }
    COM_SetErrors(&dev->link, 0);
    drvtest::TimeScale scale(0.01);  // 15 s of silence in 150 ms
    ASSERT_EQ(CCDD_StartReader(dev), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (COM_GetErrors(&dev->link) != 10000u && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(COM_GetErrors(&dev->link), 10000u);
    // The handle stays until deinitiation, which still ends cleanly.
    EXPECT_NE(CCDD_LinkState(dev)->readerThread, nullptr);
    EXPECT_EQ(CCDD_StopReader(dev), 0);
}

TEST_F(CcdLinkTest, BufferWithoutLineEndNeverOverflows) {
    ASSERT_EQ(CCDD_StartReader(dev), 0);
    sim->line().Send(std::string(CCDD_LINE_BUFFER + 100, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Total(), 0u);
    EXPECT_EQ(CCDD_StopReader(dev), 0);
}

TEST_F(CcdLinkTest, RepliesComeThroughWhileAbsorbanceLinesStream) {
    dev->params[0].val.u = 3;  // DAD400-S: four channels, as the detector sends
    sim->Set("abs_period_ms", 20);
    ASSERT_EQ(CCDD_StartReader(dev), 0);
    // A line every 20 ms keeps within what 57600 baud carries, so replies
    // are not queued behind the stream.
    ASSERT_EQ(Ask("#MSwS0A2I0Q0"), 0);  // summed absorbance lines
    EXPECT_EQ(Reply(), "MSwS0A2I0Q0");
    ASSERT_TRUE(WaitLines(20));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Ask("#DTr"), 0) << i;
        EXPECT_EQ(Reply(), "DTrMOLA18DAD400") << i;
    }
    // Good stream lines count as signs of life as the replies do.
    COM_SetErrors(&dev->link, 7);
    const uint32_t seen = Total();
    ASSERT_TRUE(WaitLines(seen + 5));
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
    EXPECT_EQ(Lost(), 0u);
    ASSERT_EQ(Ask("#MSwS0A0I0Q0"), 0);
    EXPECT_EQ(CCDD_StopReader(dev), 0);
}

// The router's choice by the first three letters and the length.
TEST_F(CcdLinkTest, RoutesLinesByTheirLetters) {
    const std::string status(104, '0');
    struct Case {
        std::string line;
        int result;
    } cases[] = {
        {"??\n", CCDD_NO_STREAM_LINE},
        {"DTrMOLA\n", CCDD_NO_STREAM_LINE},
        {"ABs\n", ERROR_INVALID_DATA},               // absorbance parser: too short
        {"ABsA+00012340\n", 0},                      // one channel, plain: value, status digit
        {"STs" + std::string(50, '0') + "\n", ERROR_INVALID_DATA},  // status shorter than 105
        {"SYs\n", ERROR_INVALID_DATA},
        {"SZs\n", 24},                               // spectrum shorter than its header
        {"SAsX\n", 24},
    };
    for (const Case& c : cases) {
        COM_SetErrors(&dev->link, 3);
        EXPECT_EQ(CCDD_RouteStreamLine(dev, c.line.data(), uint32_t(c.line.size())), c.result) << c.line;
        EXPECT_EQ(COM_GetErrors(&dev->link), c.result == 0 ? 0u : 3u) << c.line;
    }
}

}  // namespace
