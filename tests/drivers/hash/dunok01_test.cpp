// DUNOK01, the internal test device's 4-byte sample stream: the decoding of
// one cycle's bytes on bytes of the test's own, then against the simulated
// device through the framework's initiation: identification by listening,
// the samples in the signal's queue timed back from the cycle, a disabled
// signal, the silence that ends the reader and marks the device.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/signals.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/dunok.h"
#include "drivers/hash/stream_test_util.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/hash/hash_models.h"
#include "testdrivers/probe_driver.h"

namespace {

// One cycle's bytes decoded at now 1000 with the given step: the points.
struct Cycle {
    // Each pair holds the value first and the time in milliseconds second, the order in which
    // Decode fills it and the tables below are written.
    std::vector<std::pair<double, double>> points;
    // Offset of the first byte the decoder has not used up. The bytes from here on go in front of
    // the next cycle's bytes; an offset equal to the input's length means that nothing is carried
    // over.
    size_t keepFrom = 0;
};
// Sizes the block for the most samples the bytes could hold, one for every four, and copies the
// points out before the block is freed. The time is fixed at 1000 so that expected times are plain
// numbers: with a step of 20 the sample before the last falls at 980.
Cycle Decode(const std::string& bytes, double step = 1) {
    Cycle c;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t room = static_cast<uint32_t>(bytes.size() / 4);
    DataBlock block{};
    if (room) {
        EXPECT_EQ(DEV_NewDataBlock(room, &block), 0);
    }
    // Fewer than four bytes cannot hold a whole sample, so there is no block and the decoder gets
    // null. It must still report keepFrom, which the three-byte case and the split sample check.
    const uint32_t n = DUNOK01_TakeSamples(b, bytes.size(), step, 1000.0, room ? &block : nullptr, &c.keepFrom);
    for (uint32_t i = 0; i < n && room; ++i) c.points.emplace_back(block.values[i], block.times[i]);
    if (room) DEV_FreeDataBlock(&block);
    return c;
}

// Builds the string byte by byte because 0x00 is an ordinary data byte here, and a literal read as
// a C string would end at the first one.
std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// The rows fix the sample's layout: 0xE0 opens a positive value and 0xE1 a negative one, then
// three bytes of magnitude follow, highest first. E0 00 01 00 gives 256 and E1 00 00 05 gives -5.
// The last sample takes the cycle's time and each earlier one lies one step before its successor.
// Inside a sample a marker value is plain data: E0 E1 E0 E1 is 0xE1E0E1, or 14803169.
TEST(Dunok01Samples, OneCycleOfBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        double step;
        std::vector<std::pair<double, double>> points;
        size_t keepFrom;
    } cases[] = {
        {"two samples", Bytes({0xE0, 0x00, 0x01, 0x00, 0xE1, 0x00, 0x00, 0x05}), 1, {{256, 999}, {-5, 1000}}, 8},
        {"the step apart", Bytes({0xE0, 0x00, 0x01, 0x00, 0xE1, 0x00, 0x00, 0x05}), 20, {{256, 980}, {-5, 1000}}, 8},
        {"junk before a marker", Bytes({0x55, 0x00, 0x7F, 0xE0, 0xFF, 0xFF, 0xFF}), 1, {{16777215, 1000}}, 7},
        {"half a sample at the end", Bytes({0xE1, 0x01, 0x00, 0x00, 0xE0, 0x12}), 1, {{-65536, 1000}}, 4},
        {"only half a sample", Bytes({0x00, 0xE0, 0x12}), 1, {}, 1},
        {"no marker", Bytes({0x01, 0x02, 0x03, 0x04, 0x05}), 1, {}, 5},
        {"a marker inside a sample", Bytes({0xE0, 0xE1, 0xE0, 0xE1, 0xE0, 0x00, 0x00, 0x00}), 1,
         {{14803169, 999}, {0, 1000}}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cycle got = Decode(c.bytes, c.step);
        EXPECT_EQ(got.points, c.points);
        // Junk and an opened sample are told apart here: five bytes without a marker are all
        // dropped, giving 5, while 00 E0 12 loses its first byte and keeps the two that open a
        // sample, giving 1.
        EXPECT_EQ(got.keepFrom, c.keepFrom);
    }
    // A sample split over two cycles: two bytes, then the rest.
    const std::string sample = Bytes({0xE1, 0x00, 0x10, 0x00});
    // The marker and one data byte give no point yet, and dropping them would lose the sample and
    // leave its tail to be read as junk.
    Cycle first = Decode(sample.substr(0, 2));
    EXPECT_TRUE(first.points.empty());
    EXPECT_EQ(first.keepFrom, 0u) << "kept whole for the next cycle";
    const Cycle second = Decode(sample.substr(first.keepFrom) + sample.substr(2));
    ASSERT_EQ(second.points.size(), 1u);
    // The magnitude 0x001000 is 4096, and the marker 0xE1 makes it negative.
    EXPECT_EQ(second.points[0].first, -4096);
}

// ---- Against the simulated device --------------------------------------------------------

class Dunok01Test : public hashtest::StreamTest {
protected:
    Dunok01Test() : StreamTest("DUNOK01", DUNOK01_Create) {}
    // The points queued so far, popped, and the blocks they came in.
    std::vector<std::pair<double, double>> Points(size_t* blocks = nullptr) {
        // Takes what is queued at this moment without waiting, so an empty result can also mean
        // that the reader's next cycle is still to come.
        std::vector<std::pair<double, double>> out;
        std::vector<DataBlock> queued = Blocks(DUNOK01_VALUE);
        for (DataBlock& b : queued) {
            for (uint32_t i = 0; i < b.count; ++i) out.emplace_back(b.values[i], b.times[i]);
            // A popped block belongs to the test, so it is freed here once its points are copied.
            DEV_FreeDataBlock(&b);
        }
        if (blocks) *blocks = queued.size();
        return out;
    }
    // Pops points as the reader queues them until more than n have come in
    // more than one block (or 5 s have passed).
    std::vector<std::pair<double, double>> PointsUntil(size_t n, size_t* blocks = nullptr) {
        std::vector<std::pair<double, double>> out;
        size_t total = 0;
        // At the deadline the loop returns what it has instead of failing, so the caller has to
        // check the size itself.
        for (const double end = CLK_NowMs() + 5000; CLK_NowMs() < end;) {
            size_t b = 0;
            const auto more = Points(&b);
            out.insert(out.end(), more.begin(), more.end());
            total += b;
            // Both conditions count: a single large block would satisfy n but would not show that
            // the reader goes on from cycle to cycle.
            if (out.size() > n && total > 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (blocks) *blocks = total;
        return out;
    }
};

TEST_F(Dunok01Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, DUNOK01_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 0);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->selfTimed, 1u);
    EXPECT_EQ(dev->typeMask, 0u);
    EXPECT_EQ(dev->color, 0x0000FFu);
    EXPECT_EQ(dev->interval, 100);
    EXPECT_EQ(dev->interval2, 500);
    const CommLink& l = dev->link;
    EXPECT_EQ(l.baud, 115200u);
    EXPECT_EQ(l.timeout, 2000u);
    EXPECT_EQ(l.terminator, 10u);
    EXPECT_EQ(l.retries, 0u);
    EXPECT_EQ(l.inQueue, 4000u);
    EXPECT_EQ(l.outQueue, 512u);
    EXPECT_EQ(l.allowed[0], 0xFFFFFFFFu) << "any rate";
    EXPECT_EQ(l.allowed[2] & 7u, 7u) << "none, odd, even";
    EXPECT_EQ(l.kinds & COMK_TCP, 0u);
    // Entry i belongs to the parameter with index i, so a reordered parameter enum shows up here
    // as well as a changed flag.
    const uint32_t flags[5] = {0x5, 0x400110, 0x3003, DPF_INTERNAL, DPF_INTERNAL};
    const wchar_t* const labels[5] = {L"State", L"Value", L"Time step", L"t_event", L"t_thread"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Param(i).flags, flags[i]) << i;
        EXPECT_STREQ(Param(i).label, labels[i]) << i;
    }
    EXPECT_EQ(Param(DUNOK01_TIME_STEP).val.u, 1u);
    EXPECT_EQ(Param(DUNOK01_TIME_STEP).min.u, 1u);
    EXPECT_EQ(Param(DUNOK01_TIME_STEP).max.u, 1000u);
    EXPECT_STREQ(Param(DUNOK01_VALUE).quant, L"relative");
    DeviceInfo info{};
    ASSERT_EQ(DUNOK01_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"DUNOK01");
    EXPECT_STREQ(info.version, L"2.3");
    EXPECT_STREQ(info.category, L"TAVO_INTERNAL");
    EXPECT_STREQ(info.description, L"DUNOK01 - device for TAVO internal usage.");
    // Nothing is ever sent; reads report what the reader stored.
    EXPECT_EQ(dev->ops.OpWrite(dev, DUNOK01_TIME_STEP, nullptr), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK01_STATE), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK01_VALUE), 0);
    EXPECT_EQ(DUNOK01_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DUNOK01_GetSignal(nullptr, 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // A loaded method's step of 0 becomes 1.
    SetFlag(DUNOK01_TIME_STEP, 0);
    // The first validation returns 0 because it had to correct the step; the second finds nothing
    // to change and returns 1. A caller can tell a repaired setting from a good one by this.
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 0);
    EXPECT_EQ(Param(DUNOK01_TIME_STEP).val.u, 1u);
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
}

TEST_F(Dunok01Test, IdentifiesByListening) {
    // OpIdentify is called directly here, so the test has to open the port itself, which the tests
    // that go through DEV_Init leave to it.
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t model[64], firmware[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(model, L"DUNOK01");
    EXPECT_STREQ(firmware, L"n/a");
    sim->Set("streaming", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Samples sent before the stream stopped may still wait in the port, and identification would
    // accept them. The pause lets the last ones arrive and the drain removes them.
    COM_DrainPort(&dev->link);
    const double t0 = CLK_NowMs();
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    // The bound is half the link's timeout of 2000 ms, so waiting out even one full timeout would
    // fail the test.
    EXPECT_LT(CLK_NowMs() - t0, 1000) << "a read error ends at once";
    // The identity stored by the successful call above must be gone, or the device would still
    // look identified.
    EXPECT_EQ(dev->id[0], 0);
    EXPECT_EQ(sim->Get("commands"), 0) << "nothing is sent to the device";
    COM_CloseLinkPort(&dev->link);
    EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), ERROR_FILE_INVALID);
}

// Runs the whole cycle of start, stream and stop twice on one device, so the second round also
// shows that a stopped reader can be started again with another value and step.
TEST_F(Dunok01Test, SamplesReachTheQueueTimedBackFromTheCycle) {
    struct Case {
        double value;
        uint32_t step;
    } cases[] = {{1234, 1}, {-77, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        sim->Set("value", c.value);
        // Value and step are set before DEV_Init because the reader starts there, and its first
        // block is already checked against them.
        SetFlag(DUNOK01_TIME_STEP, c.step);
        const double t0 = CLK_NowMs();
        ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
        size_t blocks = 0;
        const auto points = PointsUntil(150, &blocks);
        ASSERT_GT(points.size(), 150u) << "1000 samples a second";
        EXPECT_GT(blocks, 1u);
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].first, c.value) << i;
            // Points are timed backwards from their cycle, so the first ones may lie before t0. A
            // block of 100 samples at step 3, for example, starts 99 * 3 = 297 ms before its
            // cycle; the margin of 1000 ms leaves room for that.
            EXPECT_GE(points[i].second, t0 - 1000.0) << i;
        }
        EXPECT_NEAR(points.back().second, CLK_NowMs(), 100);
        double value = 0, time = 0;
        DataQueue* fifo = nullptr;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, &fifo), 0);
        EXPECT_EQ(value, c.value);
        // The signal hands out the parameter's own queue, not a copy, so whoever pops from it
        // takes the points from all other users.
        EXPECT_EQ(fifo, dev->params[DUNOK01_VALUE].queue);
        EXPECT_EQ(dev->ops.OpRead(dev, DUNOK01_VALUE), 0);
        EXPECT_EQ(DRV_PeekWord(&Param(DUNOK01_STATE)), 0u);
        EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
        EXPECT_EQ(COM_GetErrors(&dev->link), 0u) << "a stop is no failure";
    }
}

TEST_F(Dunok01Test, StepSpacesThePointsOfABlock) {
    SetFlag(DUNOK01_TIME_STEP, 7);
    sim->Set("value", 5);
    sim->Set("junk_bytes", 3);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    size_t checked = 0;
    for (const double end = CLK_NowMs() + 5000; checked <= 50 && CLK_NowMs() < end;) {
        for (DataBlock& b : Blocks(DUNOK01_VALUE)) {
            // Spacing is compared within a block only. Each block is timed from its own cycle, so
            // the gap between two blocks need not be a multiple of the step.
            for (uint32_t i = 1; i < b.count; ++i) EXPECT_DOUBLE_EQ(b.times[i] - b.times[i - 1], 7.0);
            for (uint32_t i = 0; i < b.count; ++i) EXPECT_EQ(b.values[i], 5.0) << "junk makes no point";
            checked += b.count;
            DEV_FreeDataBlock(&b);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Without this check a reader that queued nothing would pass, since the comparisons above
    // would not have run once.
    EXPECT_GT(checked, 50u);
}

TEST_F(Dunok01Test, DisabledSignalStillUpdatesTheValue) {
    // Set before DEV_Init so that no cycle can run with the signal still enabled and queue a
    // block.
    dev->signals[0].disabled = 1;
    sim->Set("value", -321);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    // Some cycles of the reader: the value is the sample's.
    for (const double end = CLK_NowMs() + 5000; CLK_NowMs() < end;) {
        if (DRV_PeekValue(&Param(DUNOK01_VALUE)) == -321.0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // This comes after the wait for the value: once -321 is stored, samples have been decoded, so
    // an empty queue is the work of the disabled signal and not of a reader that has yet to start.
    EXPECT_TRUE(Points().empty());
    EXPECT_EQ(DRV_PeekValue(&Param(DUNOK01_VALUE)), -321.0);
    EXPECT_EQ(DRV_PeekStatus(&Param(DUNOK01_VALUE)), 0u);
}

TEST_F(Dunok01Test, SilenceEndsTheReaderAndMarksTheDevice) {
    // The 15 s of the rule pass in 150 ms, on the same code path.
    const drvtest::TimeScale fast(0.01);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    // Lets the stream run first, so that the silence begins under a working reader and not at
    // start-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sim->Set("streaming", 0);
    bool marked = false;
    for (int i = 0; i < 200 && !marked; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The reader ends on its own thread, so the mark is polled for, up to 200 * 10 ms = 2 s
        // against the 150 ms it should take.
        marked = COM_GetErrors(&dev->link) == 10000;  // the reader sets it
    }
    EXPECT_TRUE(marked);
    EXPECT_EQ(DRV_PeekStatus(&Param(DUNOK01_VALUE)), static_cast<uint32_t>(ERROR_TIMEOUT));
    EXPECT_EQ(DRV_PeekStatus(&Param(DUNOK01_STATE)), static_cast<uint32_t>(ERROR_TIMEOUT));
    // The stop must still succeed when the reader has already ended by itself.
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
}

}  // namespace
