// The SKD3083.6 and SKD3083.7 drivers against the simulated streaming
// detectors: the line parsers, identification by listening, and the reader
// thread run through the framework's initiation: blocks with their arrival
// times per cell, disabled cells, split and invalid lines, a detector that
// falls silent, and a prompt stop.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <thread>

#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "foundation/clock.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"
#include "testdrivers/probe_driver.h"

namespace {

using dollartest::DriverTest;
enum { STATE = 0, CELL_A, CELL_B, CELL_C, CELL_D, REFERENCE, T_EVENT, T_THREAD, PARAM_COUNT };

TEST(Skd3083Lines, ParsersTakeOnlyTheirModelsLines) {
    struct Case {
        int model;
        const char* line;
        int valid;
        uint32_t state;
        int channel;
        double value;
    } cases[] = {
        {6, "A2-0.0125", 1, 0, 1, -0.0125},
        {6, "AR512.5", 1, 0, 4, 512.5},
        {6, "U4001.5000", 1, 1, 3, 1.5},
        {6, "A11e3", 1, 0, 0, 1000},
        {6, "A5001.0", 0, 0, 0, 0},
        {6, "A0001.0", 0, 0, 0, 0},
        {6, "X1001.0", 0, 0, 0, 0},
        {6, "A1", 0, 0, 0, 0},
        {6, "", 0, 0, 0, 0},
        {7, "U3123", 1, 2, 2, 123},
        {7, "Z1-000042", 1, 3, 0, -42},
        {7, "X4000007", 1, 0, 3, 7},
        {7, "AR000512", 1, 1, 4, 512},
        {7, "B1000001", 0, 0, 0, 0},
        {7, "A", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t state = 99;
        int channel = 99;
        double value = 99;
        const int valid = c.model == 6 ? SKD3083_ParseLine6(c.line, &state, &channel, &value)
                                       : SKD3083_ParseLine7(c.line, &state, &channel, &value);
        EXPECT_EQ(valid, c.valid) << c.line;
        if (!c.valid) continue;
        EXPECT_EQ(state, c.state) << c.line;
        EXPECT_EQ(channel, c.channel) << c.line;
        EXPECT_DOUBLE_EQ(value, c.value) << c.line;
    }
    EXPECT_EQ(SKD3083_ParseLine6(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(SKD3083_ParseLine7("U3123", nullptr, nullptr, nullptr), 1);
}

class Skd3083Test : public DriverTest {
protected:
    void StartModel(const char* model, DriverCreateFn create) { Start(model, create, false); }
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        DriverTest::TearDown();
    }
    int InitThroughFramework() { return DEV_Init(dev, window.hwnd(), 0, nullptr); }
    // Every block queued so far for a cell.
    std::vector<DataBlock> Take(int record) {
        std::vector<DataBlock> out;
        DataQueueUse use(&dev->params[record]);
        DataBlock b{};
        while (use.queue() && DEV_PopDataBlock(use.queue(), &b)) out.push_back(b);
        return out;
    }
    static void Free(std::vector<DataBlock>& blocks) {
        for (DataBlock& b : blocks) DEV_FreeDataBlock(&b);
    }
    // Until the detector's named count has reached n (from above when down).
    bool WaitSim(const char* name, long n, bool down = false) {
        return WaitFor([&] { return down ? sim->Int(name) <= n : sim->Int(name) >= n; });
    }
    probe::StationWindow window;
};

TEST_F(Skd3083Test, CreateFollowsTheTables) {
    StartModel("SKD3083.6", SKD3083_Create6);
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->signalCount, 4);
    EXPECT_EQ(dev->selfTimed, 1u);
    EXPECT_EQ(dev->readAllAtOnce, 1u);
    EXPECT_EQ(dev->link.timeout, 2000u);
    EXPECT_STREQ(Param(CELL_C).suf, L" C");
    EXPECT_EQ(Param(CELL_C).flags, 0x310u);
    EXPECT_EQ(Param(REFERENCE).flags, 0x11u);
    EXPECT_EQ(Param(T_THREAD).flags, static_cast<uint32_t>(DPF_INTERNAL));
    DeviceInfo info{};
    ASSERT_EQ(SKD3083_Info7(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"SKD3083.7");
    EXPECT_STREQ(info.version, L"2.4");
    EXPECT_EQ(dev->ops.OpWrite(dev, 0, nullptr), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(SKD3083_Create6(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(Skd3083Test, IdentifiesByListeningAndSendsNothing) {
    StartModel("SKD3083.6", SKD3083_Create6);
    sim->Set("period_ms", 20);
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t model[64], second[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"SKD3083.6");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_TRUE(sim->Received().empty());

    sim->Set("streaming", 0);
    ASSERT_TRUE(sim->WaitIdle(3000));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    COM_CloseLinkPort(&dev->link);
}

TEST_F(Skd3083Test, ReaderQueuesEveryReadingWithItsArrivalTime) {
    // The start's pause and the reader's passes at a fifth, the detector's
    // rounds every 10 ms.
    drvtest::TimeScale scale(0.2);
    StartModel("SKD3083.6", SKD3083_Create6);
    sim->Set("period_ms", 10);
    sim->Set("a", 1.5);
    sim->Set("b", -0.0125);
    sim->Set("c", 3);
    sim->Set("d", 4);
    dev->signals[2].disabled = 1;
    const double before = CLK_NowMs();
    ASSERT_EQ(InitThroughFramework(), 0);
    EXPECT_NE(Param(T_THREAD).val.u, 0u);
    ASSERT_TRUE(WaitQueued(CELL_A, 5));
    ASSERT_TRUE(WaitQueued(CELL_B, 5));
    ASSERT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    EXPECT_EQ(Param(T_THREAD).val.u, 0u);

    auto a = Take(CELL_A);
    auto b = Take(CELL_B);
    ASSERT_GE(a.size(), 5u);
    ASSERT_GE(b.size(), 5u);
    double previous = before;
    for (const DataBlock& block : a) {
        ASSERT_EQ(block.count, 1u);
        EXPECT_EQ(block.values[0], 1.5);
        EXPECT_GE(block.times[0], previous);
        previous = block.times[0];
    }
    EXPECT_LE(previous, CLK_NowMs());
    for (const DataBlock& block : b) EXPECT_DOUBLE_EQ(block.values[0], -0.0125);
    // Lines that arrive in one read share its time; cells A and B of one
    // round do most of the time. The reader may join midway through a round,
    // so A's n-th reading need not be of B's n-th round: any match counts.
    size_t shared = 0;
    for (const DataBlock& x : a)
        shared += std::any_of(b.begin(), b.end(), [&](const DataBlock& y) { return y.times[0] == x.times[0]; });
    EXPECT_GT(shared, 0u);
    Free(a);
    Free(b);
    EXPECT_EQ(Param(CELL_C).val.d, 3.0) << "a disabled cell still takes its value";
    EXPECT_EQ(Param(REFERENCE).val.d, 512.5);
    EXPECT_EQ(Param(STATE).val.u, 0u);

    double value = 0, time = 0;
    DataQueue* fifo = reinterpret_cast<DataQueue*>(1);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 3, &value, &time, &fifo), 0);
    EXPECT_EQ(value, 4.0);
    EXPECT_EQ(fifo, Param(CELL_D).queue);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 9, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 512.5);
    EXPECT_EQ(dev->ops.OpRead(dev, REFERENCE), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, T_EVENT), 1);
}

TEST_F(Skd3083Test, DisabledCellQueuesNothing) {
    drvtest::TimeScale scale(0.2);  // the start's pause and the reader's passes
    StartModel("SKD3083.6", SKD3083_Create6);
    sim->Set("period_ms", 10);
    dev->signals[2].disabled = 1;
    ASSERT_EQ(InitThroughFramework(), 0);
    ASSERT_TRUE(WaitQueued(CELL_D, 3));  // rounds that carried cell C too
    auto c = Take(CELL_C);
    auto d = Take(CELL_D);
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(d.empty());
    Free(c);
    Free(d);
}

TEST_F(Skd3083Test, SplitAndInvalidLinesAreJoinedOrSkipped) {
    // The start's pause and the reader's passes at a fifth (its silence
    // rule, 2 s, stays far off).
    drvtest::TimeScale scale(0.2);
    StartModel("SKD3083.7", SKD3083_Create7);
    // A round's five lines in two writes 2 ms apart each take 10 ms: rounds
    // of 20 ms keep the detector from falling behind what it counts as sent.
    sim->Set("split_gap_ms", 2);
    sim->Set("period_ms", 20);
    sim->Set("state", 2);
    sim->Set("c", 123);
    ASSERT_EQ(InitThroughFramework(), 0);
    ASSERT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    for (int cell = CELL_A; cell <= CELL_D; ++cell) {
        auto blocks = Take(cell);
        Free(blocks);
    }
    // A reader of its own, running, its queues emptied, then a known count
    // of lines on (a round on its way may fall on either side of it).
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    ASSERT_TRUE(WaitQueued(CELL_A, 1));
    for (int cell = CELL_A; cell <= CELL_D; ++cell) {
        auto blocks = Take(cell);
        Free(blocks);
    }
    const long lines0 = sim->Int("lines"), rounds0 = sim->Int("rounds");
    sim->Set("split_lines", 1);
    sim->Set("bad_lines", 10);
    // The ten bad lines out, some good rounds after them, then silence, the
    // port read empty and the reader's queues settled (unchanged over four
    // of its passes).
    ASSERT_TRUE(WaitSim("bad_lines", 0, true));
    ASSERT_TRUE(WaitSim("rounds", sim->Int("rounds") + 5));
    sim->Set("streaming", 0);
    ASSERT_TRUE(sim->WaitIdle(3000));
    const long lines = sim->Int("lines") - lines0;
    const long rounds = sim->Int("rounds") - rounds0;
    // The reader has read every byte once a look at the port (which brings
    // in what the pty still had on its way) finds none.
    const HANDLE port = reinterpret_cast<HANDLE>(dev->link.handle);
    ASSERT_TRUE(WaitFor([&] { return !PLT_WaitCommInput(port, 0); }));
    uint32_t seen = ~0u;
    double changed = CLK_NowMs();
    EXPECT_TRUE(WaitFor([&] {
        uint32_t queued = 0;
        for (int cell = CELL_A; cell <= CELL_D; ++cell) queued += Queued(cell);
        if (queued != seen) seen = queued, changed = CLK_NowMs();
        return CLK_NowMs() - changed > DRV_Ms(100);
    }));
    ASSERT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    auto c = Take(CELL_C);
    ASSERT_FALSE(c.empty());
    for (const DataBlock& block : c) EXPECT_EQ(block.values[0], 123.0);
    size_t total = c.size();
    Free(c);
    for (int cell : {CELL_A, CELL_B, CELL_D}) {
        auto blocks = Take(cell);
        total += blocks.size();
        Free(blocks);
    }
    // Every good cell line of the run once (the ten channel-5 lines and the
    // reference lines queue nothing); a round at either end of the count may
    // fall on the other side of it.
    const long cellLines = lines - rounds - 10;
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(cellLines), 10.0);
    EXPECT_EQ(Param(STATE).val.u, 2u);
}

TEST_F(Skd3083Test, SilentDetectorEndsTheReaderAndIsReported) {
    StartModel("SKD3083.6", SKD3083_Create6);
    {
        // The detector's rounds at a twentieth, and the reader's passes with them.
        drvtest::TimeScale scale(0.05);
        sim->Set("period_ms", DRV_Ms(200));
        ASSERT_EQ(InitThroughFramework(), 0);
        ASSERT_TRUE(WaitQueued(CELL_A, 1));  // the reader runs
    }
    // The silence rule at its full length on the rule clock, most of the
    // reader's sleeps skipped once the detector has gone quiet.
    sim->Set("streaming", 0);
    const double t0 = DRV_NowMs();
    SkipSleepsOnceSilent();
    const HANDLE thread = DEV_GetHandleParam(&dev->params[T_THREAD]);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 15000), WAIT_OBJECT_0);
    const double took = DRV_NowMs() - t0;
    EXPECT_GT(took, DRV_Ms(9500));
    EXPECT_LT(took, DRV_Ms(12500));
    EXPECT_EQ(dev->link.errors, 10000u);
    EXPECT_EQ(Param(STATE).status, static_cast<uint32_t>(ERROR_TIMEOUT));
    EXPECT_EQ(dev->ops.OpRead(dev, STATE), ERROR_TIMEOUT);
}

TEST_F(Skd3083Test, StopEndsTheReaderWithinAPass) {
    drvtest::TimeScale scale(0.2);  // the start's pause and the reader's passes
    StartModel("SKD3083.7", SKD3083_Create7);
    // Rounds well inside the identification's listening time (at its
    // power-on 200 ms, the two lines it listens for may not come in it).
    sim->Set("period_ms", 20);
    ASSERT_EQ(InitThroughFramework(), 0);
    const double t0 = CLK_NowMs();
    EXPECT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    EXPECT_LT(CLK_NowMs() - t0, 500);
    EXPECT_EQ(dev->link.errors, 0u);
    EXPECT_EQ(dev->ops.OpDeinit(dev, nullptr), 0) << "a second stop finds nothing to stop";
}

TEST_F(Skd3083Test, DetectorNotStreamingFailsInitiation) {
    StartModel("SKD3083.6", SKD3083_Create6);
    sim->Set("streaming", 0);
    EXPECT_EQ(InitThroughFramework(), ERROR_FILE_INVALID);
    EXPECT_EQ(Param(T_THREAD).val.u, 0u);
}

}  // namespace
