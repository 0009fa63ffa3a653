// The SKD3083.x-SM driver: the frame scan and the batch timing on bytes of
// the test's own, then against the simulated box through the framework's
// initiation: identification by listening, start, stop and mark reaching
// the station window, the scaled signal, the frame rate, and a box that
// falls silent.
#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <string>
#include <thread>

#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/skd3083sm.h"
#include "foundation/clock.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"
#include "testdrivers/probe_driver.h"
#include "testdrivers/recording_window.h"

namespace {

using dollartest::DriverTest;
enum { T_DUMMY = 0, MULTIPLIER, INPUTS, FREQUENCY, LAMP, STATUS, T_HREMOTE, T_EVENT = 11, T_THREAD, PARAM_COUNT };

std::string Frame(char type, unsigned counter, unsigned state, unsigned word) {
    char text[16];
    std::snprintf(text, sizeof text, "*%c%02X%u%02X\r", type, counter & 0xFF, state, (word << 3) & 0xFF);
    return text;
}

// The bytes through the kit's frame scanner with the box's frame check: the
// frames taken, and how many bytes stay held for the next read.
size_t Scan(const std::string& bytes, std::vector<SmFrame>& frames) {
    static const uint8_t kStart[] = {SKD3083SM_FRAME_START};
    uint8_t buffer[256];
    DRV_FrameScanner scanner;
    DRV_ScanInit(&scanner, buffer, sizeof buffer, kStart, 1, SKD3083SM_CheckFrame, nullptr);
    DRV_ScanFeed(&scanner, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    SKD3083SM_TakeFrames(&scanner, frames);
    return scanner.len;
}

TEST(Skd3083SmFrames, ScanSkipsOtherTypesResynchronisesAndKeepsTheTail) {
    const std::string bytes = "xx" + Frame('G', 0x10, 2, 1) + Frame('S', 0x11, 2, 0) + "*G12" +
                              Frame('G', 0x13, 4, 3) + Frame('G', 0x14, 5, 2).substr(0, 5);
    std::vector<SmFrame> frames;
    const size_t held = Scan(bytes, frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].counter, 0x10u);
    EXPECT_EQ(frames[0].state, 2u);
    EXPECT_EQ(frames[0].word, 1u);
    EXPECT_EQ(frames[1].counter, 0x13u);
    EXPECT_EQ(frames[1].word, 3u);
    EXPECT_EQ(held, 5u) << "the unfinished frame stays";

    frames.clear();
    EXPECT_EQ(Scan("no frames here", frames), 0u);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(Scan("", frames), 0u);
    const uint8_t bad[] = {'*', 'G', '1', '0', '2', '0', '8', 'X'};
    EXPECT_EQ(SKD3083SM_CheckFrame(bad, 8, nullptr), DRV_FRAME_BAD) << "no CR at offset 7";
    EXPECT_EQ(SKD3083SM_CheckFrame(bad, 7, nullptr), DRV_FRAME_MORE);
}

std::vector<SmFrame> Frames(std::initializer_list<std::pair<unsigned, unsigned>> counterAndWord) {
    std::vector<SmFrame> out;
    for (auto [counter, word] : counterAndWord) out.push_back({counter, 2, word});
    return out;
}

TEST(Skd3083SmFrames, BatchesAreTimedByTheBoxCounter) {
    SmTiming timing;
    std::vector<SmEvent> events;
    double frequency = -1;
    SKD3083SM_TimeBatch(timing, Frames({{246, 0}, {250, 0}}), 1000.0, 1000, nullptr, events, &frequency);
    EXPECT_EQ(timing.lastTime, 1000.0) << "the first batch is anchored to its arrival";
    EXPECT_EQ(frequency, -1) << "nor does it give a rate";

    DataBlock block{};
    ASSERT_EQ(DEV_NewDataBlock(2, &block), 0);
    SKD3083SM_TimeBatch(timing, Frames({{0, 0}, {4, 0}}), 1050.0, 1000, &block, events, &frequency);
    EXPECT_EQ(block.times[1], 1010.0) << "250 to 4 is 10 ms";
    EXPECT_EQ(block.times[0], 1006.0);
    EXPECT_DOUBLE_EQ(frequency, 2 * 1000.0 / 10.0);

    // 150 ms away from the arrival: re-anchored.
    SKD3083SM_TimeBatch(timing, Frames({{14, 0}}), 1170.0, 1000, &block, events, &frequency);
    EXPECT_EQ(block.times[0], 1170.0);
    EXPECT_DOUBLE_EQ(frequency, (200.0 + 1000.0 / 160.0) / 2);
    EXPECT_TRUE(events.empty());
    DEV_FreeDataBlock(&block);
}

TEST(Skd3083SmFrames, InputEdgesGiveStartMarkAndStop) {
    SmTiming timing;
    std::vector<SmEvent> events;
    DataBlock block{};
    ASSERT_EQ(DEV_NewDataBlock(5, &block), 0);
    SKD3083SM_TimeBatch(timing, Frames({{1, 0}, {2, 1}, {3, 3}, {4, 2}, {5, 0}}), 500.0, 250.0, &block, events,
                        nullptr);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, SME_START);
    EXPECT_EQ(events[0].time, 497.0);
    EXPECT_EQ(events[1].kind, SME_MARK);
    EXPECT_EQ(events[1].time, 498.0);
    EXPECT_EQ(events[2].kind, SME_STOP);
    EXPECT_EQ(events[2].time, 499.0);
    const double values[] = {0, 0, 250, 250, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(block.values[i], values[i]) << i;
    DEV_FreeDataBlock(&block);

    // Start and mark rising together; then 1 to 2: a mark, then the stop.
    events.clear();
    SKD3083SM_TimeBatch(timing, Frames({{6, 3}, {7, 0}, {8, 1}, {9, 2}}), 504.0, 1, nullptr, events, nullptr);
    const SmEventKind kinds[] = {SME_START, SME_MARK, SME_STOP, SME_START, SME_MARK, SME_STOP};
    ASSERT_EQ(events.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(events[i].kind, kinds[i]) << i;
    EXPECT_EQ(events[0].time, events[1].time);
    EXPECT_EQ(events[4].time, events[5].time);
    EXPECT_EQ(events[5].time, 504.0);
    EXPECT_EQ(timing.lastWord, 2u);
}

class Skd3083SmTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("SKD3083.x-SM", SKD3083SM_Create, false);
    }
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        DriverTest::TearDown();
    }
    probe::StationWindow window;
};

TEST_F(Skd3083SmTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 5);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_STARTER));
    EXPECT_EQ(dev->link.baud, 38400u);
    EXPECT_EQ(dev->link.inQueue, 4000u);
    EXPECT_EQ(Param(MULTIPLIER).val.d, 1000.0);
    EXPECT_EQ(Param(MULTIPLIER).max.d, 10000.0);
    EXPECT_EQ(Param(MULTIPLIER).flags & (DPF_HASMIN | DPF_HASMAX), 0u);
    EXPECT_EQ(Param(INPUTS).flags, 0x110u);
    EXPECT_EQ(Param(7).label[0], 0);
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, STATUS), 1);
}

TEST_F(Skd3083SmTest, IdentifiesByListening) {
    // The listening window at a twentieth, and the box's frames every
    // millisecond: the read behind the window waits for them all the same.
    drvtest::TimeScale scale(0.05);
    sim->Set("frame_ms", 1);
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t model[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"SKD3083_X_SM");
    EXPECT_TRUE(sim->Received().empty());
    sim->Set("long_frames", 1000);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0) << "nine-byte frames do not follow";
    sim->Set("long_frames", 0);
    sim->Set("streaming", 0);
    sim->WaitIdle(3000);
    EXPECT_EQ(SKD3083SM_CheckFrames(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    COM_CloseLinkPort(&dev->link);
}

TEST_F(Skd3083SmTest, InputsReachTheStationAsStartMarkAndStop) {
    // The listening window and the reader's passes at a twentieth; the box
    // keeps its frame every 5 ms, which the rate below is checked against.
    drvtest::TimeScale scale(0.05);
    dev->params[MULTIPLIER].val.d = 50.0;
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    const double t0 = CLK_NowMs();
    // The reader has taken frames with no input set: the first sets none
    // off.
    ASSERT_TRUE(WaitQueued(INPUTS, 2));
    const long framesRead = sim->Int("frames");  // every later one reaches the reader
    sim->Set("inputs", 1);
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(APPM_EXTSTART) == 1; }, 3000));
    sim->Set("inputs", 3);
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(APPM_EXTMARK) == 1; }, 3000));
    sim->Set("other_frames", 5);
    sim->Set("bad_frames", 3);
    // All sent, and a few good frames after them.
    ASSERT_TRUE(WaitFor([&] { return sim->Int("other_frames") == 0 && sim->Int("bad_frames") == 0; }));
    const long frames = sim->Int("frames");
    ASSERT_TRUE(WaitFor([&] { return sim->Int("frames") >= frames + 10; }));
    sim->Set("inputs", 0);
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(APPM_EXTSTOP) == 1; }, 3000));
    // The box runs on past the stop until over a hundred good frames went
    // out since the reader's first batches (three were spoilt); once they
    // are written and the port was read empty, the next block queued holds
    // the last of them, and the events of all of them were posted before it.
    ASSERT_TRUE(WaitFor([&] { return sim->Int("frames") >= framesRead + 110; }));
    ASSERT_TRUE(sim->WaitIdle(3000));
    const HANDLE port = reinterpret_cast<HANDLE>(dev->link.handle);
    ASSERT_TRUE(WaitFor([&] { return !PLT_WaitCommInput(port, 0); }));
    const uint32_t batches = Queued(INPUTS);
    ASSERT_TRUE(window.PumpUntil([&] { return Queued(INPUTS) > batches; }, 3000));
    testkit::MessageWindow::Pump();
    const double start = window.Of(APPM_EXTSTART)[0].time;
    const double mark = window.Of(APPM_EXTMARK)[0].time;
    const double stop = window.Of(APPM_EXTSTOP)[0].time;
    EXPECT_GT(start, t0);
    EXPECT_LT(start, mark);
    EXPECT_LT(mark, stop);
    EXPECT_LE(stop, CLK_NowMs());
    EXPECT_EQ(window.Count(APPM_EXTSTART), 1);
    EXPECT_EQ(window.Count(APPM_EXTMARK), 1);

    // The signal: the multiplier while the mark input was set, in time order.
    std::vector<DataBlock> blocks;
    {
        DataQueueUse use(&dev->params[INPUTS]);
        DataBlock b{};
        while (use.queue() && DEV_PopDataBlock(use.queue(), &b)) blocks.push_back(b);
    }
    ASSERT_FALSE(blocks.empty());
    size_t marked = 0, points = 0;
    double previous = 0;
    for (DataBlock& b : blocks) {
        for (uint32_t i = 0; i < b.count; ++i, ++points) {
            EXPECT_TRUE(b.values[i] == 0.0 || b.values[i] == 50.0);
            marked += b.values[i] == 50.0;
            EXPECT_GE(b.times[i], previous);
            previous = b.times[i];
            if (b.values[i] == 50.0) {
                // Samples are timed by the box's counter, the events when
                // their batch is read: on a loaded machine a batch (up to
                // 150 ms) may lie between the two.
                EXPECT_GE(b.times[i], mark - 150.0);
                EXPECT_LT(b.times[i], stop + 150.0);
            }
        }
        DEV_FreeDataBlock(&b);
    }
    EXPECT_GT(marked, 10u);
    EXPECT_GT(points, 100u);
    // The reader still runs: its records are read as it publishes them.
    EXPECT_NEAR(DRV_PeekValue(&Param(FREQUENCY)), 200.0, 40.0) << "a frame every 5 ms";
    EXPECT_EQ(DRV_PeekWord(&Param(STATUS)), 2u);
    EXPECT_EQ(dev->ops.OpRead(dev, FREQUENCY), 0);
    double value = -1;
    DataQueue* fifo = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, &fifo), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(fifo, dev->params[INPUTS].queue);
    EXPECT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
}

TEST_F(Skd3083SmTest, SilentBoxEndsTheReaderAndIsReported) {
    {
        // The listening window and the reader's first passes at a twentieth,
        // the box's frames every millisecond.
        drvtest::TimeScale scale(0.05);
        sim->Set("frame_ms", 1);
        ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
        ASSERT_TRUE(WaitQueued(INPUTS, 1));  // the reader runs
    }
    // The silence rule at its full length on the rule clock, most of the
    // reader's sleeps skipped once the box has gone quiet.
    sim->Set("streaming", 0);
    const double t0 = DRV_NowMs();
    SkipSleepsOnceSilent();
    ASSERT_EQ(WaitForSingleObject(DEV_GetHandleParam(&dev->params[T_THREAD]), 20000), WAIT_OBJECT_0);
    const double took = DRV_NowMs() - t0;
    EXPECT_GT(took, DRV_Ms(14500));
    EXPECT_LT(took, DRV_Ms(17500));
    EXPECT_EQ(dev->link.errors, 10000u);
    EXPECT_EQ(dev->ops.OpRead(dev, INPUTS), ERROR_TIMEOUT);
    EXPECT_EQ(Param(FREQUENCY).status, static_cast<uint32_t>(ERROR_TIMEOUT));
}

TEST_F(Skd3083SmTest, BoxNotFoundFailsInitiation) {
    drvtest::TimeScale scale(0.05);  // the listening window
    sim->Set("streaming", 0);
    EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), ERROR_FILE_INVALID);
}

}  // namespace
