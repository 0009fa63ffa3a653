// The PRSK pressure sensor: the sample check, decimation, timing and rate on
// bytes of the test's own, then against the simulated sensor through the
// framework's initiation: identification by listening, the kept samples in
// the signal's queue, a disabled signal, the raw command byte.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/signals.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/prsk.h"
#include "drivers/hash/stream_test_util.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/hash/hash_models.h"
#include "testdrivers/probe_driver.h"

namespace {

enum { PRESSURE = 0, FREQUENCY, SKIP_VALUES, BLANK_A, BLANK_B, COMMAND_BYTE, T_EVENT, T_THREAD, PARAM_COUNT };

// A sample as the sensor sends it; bad flips the lowest bit of the check.
std::string Sample(unsigned value, bool bad = false) {
    const unsigned h = (value >> 8) & 0x3F;
    const unsigned low = value & 0xFF;
    std::string s(3, '\0');
    s[0] = static_cast<char>(0x80 | (h << 1) | (low >> 7));
    s[1] = static_cast<char>(low & 0x7F);
    s[2] = static_cast<char>(((h + low) & 0x7F) ^ (bad ? 1 : 0));
    return s;
}

// The decoder on the bytes, as the reader thread runs it: points kept.
struct Decode {
    uint8_t buffer[1500];
    DRV_FrameScanner scanner;
    PrskDecoder decoder;
    Decode() {
        DRV_ScanInit(&scanner, buffer, sizeof buffer, nullptr, 0, PRSK_CheckSample, nullptr);
        decoder.t = 1000.0;
    }
    std::vector<std::pair<double, double>> Feed(const std::string& bytes, uint32_t skip) {
        DRV_ScanFeed(&scanner, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        DataBlock block{};
        const uint32_t room = static_cast<uint32_t>(scanner.len / 3);
        std::vector<std::pair<double, double>> out;
        if (room == 0) return out;
        EXPECT_EQ(DEV_NewDataBlock(room, &block), 0);
        const uint32_t kept = PRSK_TakeSamples(&scanner, decoder, skip, &block);
        for (uint32_t i = 0; i < kept; ++i) out.emplace_back(block.values[i], block.times[i]);
        DEV_FreeDataBlock(&block);
        return out;
    }
};

TEST(PrskSamples, CheckAndValueOfASample) {
    struct Case {
        std::string bytes;
        long verdict;
        uint32_t value;
    };
    const Case cases[] = {
        {std::string("\x80\x00\x00", 3), 3, 0},
        {"\xFF\x7F\x3E", 3, 16383},
        {Sample(500), 3, 500},
        {Sample(128), 3, 128},  // the value's bit 7 rides in the start byte
        {Sample(500, true), DRV_FRAME_BAD, 0},
        {"\x7F\x00\x00", DRV_FRAME_BAD, 0},  // no start bit
        {"\x85\x01", DRV_FRAME_MORE, 0},
        {"\x85", DRV_FRAME_MORE, 0},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(PRSK_CheckSample(bytes, c.bytes.size(), nullptr), c.verdict) << testing::PrintToString(c.bytes);
        if (c.verdict == 3) {
            EXPECT_EQ(PRSK_SampleValue(bytes), c.value);
        }
    }
    Decode d;
    const auto points = d.Feed("\xFF\x7F\x3E", 0);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_DOUBLE_EQ(points[0].first, 163.83);
}

TEST(PrskSamples, SkipValuesKeepsOneInEveryRunAcrossReads) {
    std::string bytes;
    for (unsigned v = 1; v <= 25; ++v) bytes += Sample(v);
    {
        Decode d;
        const auto all = d.Feed(bytes, 0);
        ASSERT_EQ(all.size(), 25u);
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_DOUBLE_EQ(all[i].first, (i + 1) * 0.01);
            EXPECT_DOUBLE_EQ(all[i].second, 1000.0 + i * kPrskSpacingMs);
        }
    }
    Decode d;
    auto kept = d.Feed(bytes, 9);
    ASSERT_EQ(kept.size(), 2u) << "the tenth of each run";
    EXPECT_DOUBLE_EQ(kept[0].first, 0.10);
    EXPECT_DOUBLE_EQ(kept[0].second, 1000.0 + 9 * kPrskSpacingMs);
    EXPECT_DOUBLE_EQ(kept[1].first, 0.20);
    // The count runs on into the next read: five more make the next tenth.
    kept = d.Feed(Sample(26) + Sample(27) + Sample(28) + Sample(29) + Sample(30), 9);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_DOUBLE_EQ(kept[0].first, 0.30);
    EXPECT_DOUBLE_EQ(kept[0].second, 1000.0 + 29 * kPrskSpacingMs);
}

TEST(PrskSamples, CorruptedCheckIsSkippedWithoutTime) {
    // A bad check, a lone start byte, noise: each skipped up to the next
    // start bit, and only valid samples move the time on.
    Decode d;
    const auto points =
        d.Feed(Sample(100) + Sample(200, true) + "\x81" + Sample(300) + "\x55\x55" + Sample(400), 0);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[0].first, 1.00);
    EXPECT_DOUBLE_EQ(points[1].first, 3.00);
    EXPECT_DOUBLE_EQ(points[1].second, 1000.0 + kPrskSpacingMs);
    EXPECT_DOUBLE_EQ(points[2].first, 4.00);
    EXPECT_DOUBLE_EQ(points[2].second, 1000.0 + 2 * kPrskSpacingMs);
    EXPECT_EQ(d.scanner.len, 0u);
}

TEST(PrskSamples, SampleSplitAcrossReadsIsCompletedNextTime) {
    Decode d;
    const std::string second = Sample(777);
    auto points = d.Feed(Sample(555) + second.substr(0, 2), 0);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(d.scanner.len, 2u) << "the first two bytes are carried over";
    points = d.Feed(second.substr(2) + Sample(888).substr(0, 1), 0);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_DOUBLE_EQ(points[0].first, 7.77);
    EXPECT_DOUBLE_EQ(points[0].second, 1000.0 + kPrskSpacingMs);
    EXPECT_EQ(d.scanner.len, 1u);
}

TEST(PrskSamples, TimeIsPulledToTheClockAfterAGapOfMoreThan600Ms) {
    struct Case {
        double t, now, after;
    };
    const Case cases[] = {
        {1000.0, 1600.0, 1000.0},   // 600 apart: kept
        {1000.0, 1601.0, 1601.0},   // late by more: the clock
        {1000.0, 399.0, 399.0},     // ahead by more: the clock too
        {1000.9, 1600.99, 1000.9},  // whole milliseconds: 1000 and 1600
        {1000.2, 1601.1, 1601.1},
    };
    for (const Case& c : cases) {
        PrskDecoder d;
        d.t = c.t;
        PRSK_Anchor(d, c.now);
        EXPECT_DOUBLE_EQ(d.t, c.after) << c.t << " " << c.now;
    }
    // The next kept sample after a silence gets the current clock time.
    Decode d;
    d.Feed(Sample(1), 0);
    PRSK_Anchor(d.decoder, 5000.0);
    const auto points = d.Feed(Sample(2), 0);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_DOUBLE_EQ(points[0].second, 5000.0);
}

TEST(PrskSamples, RateOverTheLastFifteenCycles) {
    PrskDecoder d;
    d.previousCycle = 0;
    EXPECT_DOUBLE_EQ(PRSK_CloseCycle(d, 10, 20.0), 500.0);
    EXPECT_DOUBLE_EQ(PRSK_CloseCycle(d, 0, 40.0), 250.0);
    for (int i = 0; i < 13; ++i) PRSK_CloseCycle(d, 0, 60.0 + 20 * i);
    EXPECT_EQ(d.cycles, PRSK_RING);
    EXPECT_DOUBLE_EQ(PRSK_CloseCycle(d, 3, 320.0), 3 / 0.3) << "the first cycle has left the ring";
    for (int i = 0; i < 15; ++i) PRSK_CloseCycle(d, 0, 320.0);
    EXPECT_EQ(PRSK_CloseCycle(d, 0, 320.0), 0.0) << "no time: no rate";
}

// ---- Against the simulated sensor ------------------------------------------------------------

class PrskTest : public hashtest::StreamTest {
protected:
    PrskTest() : StreamTest("PRSK", PRSK_Create) {}
    std::vector<DataBlock> Blocks() { return StreamTest::Blocks(PRESSURE); }
    // Streams until at least n points are queued (or 5 s have passed): the
    // points, popped as they came.
    std::vector<std::pair<double, double>> Run(size_t n) {
        EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
        std::vector<std::pair<double, double>> points;
        for (const double end = CLK_NowMs() + 5000; points.size() < n && CLK_NowMs() < end;) {
            for (DataBlock& b : Blocks()) {
                for (uint32_t i = 0; i < b.count; ++i) points.emplace_back(b.values[i], b.times[i]);
                DEV_FreeDataBlock(&b);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return points;
    }
};

TEST_F(PrskTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 1);
    EXPECT_STREQ(dev->actions[0].label, L"Make command");
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->selfTimed, 1u);
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->link.inQueue, 1500u);
    EXPECT_EQ(dev->link.timeout, 1000u);
    EXPECT_EQ(dev->link.retries, 0u);
    EXPECT_EQ(dev->link.logStyle, static_cast<uint32_t>(COMLOG_HEX));
    EXPECT_EQ(Param(PRESSURE).flags, 0x200110u);
    EXPECT_EQ(Param(SKIP_VALUES).flags, 0x2003u);
    EXPECT_EQ(Param(SKIP_VALUES).val.u, 9u);
    EXPECT_EQ(Param(SKIP_VALUES).max.u, 999u);
    EXPECT_EQ(Param(COMMAND_BYTE).max.u, 255u);
    EXPECT_EQ(Param(BLANK_A).label[0], 0);
    EXPECT_EQ(Param(BLANK_B).flags, 0u);
    EXPECT_EQ(Param(T_THREAD).flags, static_cast<uint32_t>(DPF_INTERNAL));
    EXPECT_EQ(dev->ops.OpWrite(dev, SKIP_VALUES, nullptr), 1);
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, SKIP_VALUES), 1);
    EXPECT_EQ(PRSK_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PRSK_GetSignal(nullptr, 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(PrskTest, IdentifiesByListening) {
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t model[64], serial[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, serial), 1);
    EXPECT_STREQ(model, L"TAVO-PRSK");
    EXPECT_STREQ(serial, L"n/a");
    EXPECT_EQ(PRSK_ListenSamples(dev, 0), 1) << "no sample asked for";
    EXPECT_EQ(sim->Get("commands"), 0) << "nothing is sent to the sensor";
    // Damaged checks on every sample: nothing valid in the twelve bytes.
    sim->Set("bad_checks", 1e9);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    sim->Set("bad_checks", 0);
    sim->Set("streaming", 0);
    EXPECT_EQ(PRSK_ListenSamples(dev, 3), 0);
    COM_CloseLinkPort(&dev->link);
}

TEST_F(PrskTest, SilentSensorFailsInitiation) {
    sim->Set("streaming", 0);
    EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), ERROR_FILE_INVALID);
}

TEST_F(PrskTest, KeptSamplesReachTheQueueAtTheSensorSpacing) {
    struct Case {
        uint32_t skip;
        double rate;
    };
    for (const Case c : {Case{9, 48.5}, Case{0, 485.0}}) {
        SCOPED_TRACE(c.skip);
        dev->params[SKIP_VALUES].val.u = c.skip;
        sim->Set("pressure", 12.34);
        const double t0 = CLK_NowMs();
        const auto points = Run(static_cast<size_t>(c.rate * 0.3));
        const double seconds = (CLK_NowMs() - t0) / 1000;
        ASSERT_GE(points.size(), static_cast<size_t>(c.rate * 0.3));
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_DOUBLE_EQ(points[i].first, 12.34);
            if (i > 0) {
                EXPECT_NEAR(points[i].second - points[i - 1].second, (c.skip + 1) * kPrskSpacingMs, 1e-6);
            }
        }
        // Timed by the spacing, the samples keep pace with the clock.
        EXPECT_GE(points.front().second, t0 - 1);
        EXPECT_NEAR(points.back().second, CLK_NowMs(), kPrskDriftMs + 50.0);
        EXPECT_NEAR(static_cast<double>(points.size()), c.rate * seconds, c.rate * seconds * 0.5);
        // The rate covers only the last 15 cycles of about a millisecond,
        // against a simulator that writes every 10 ms: it is 0 whenever
        // none of them brought a kept sample, and the signal's status is 2
        // then.
        EXPECT_GE(DRV_PeekValue(&Param(FREQUENCY)), 0.0);
        EXPECT_EQ(dev->ops.OpRead(dev, FREQUENCY), 0);
        const int status = dev->ops.OpRead(dev, PRESSURE);
        EXPECT_TRUE(status == 0 || status == 2) << status;
        double value = -1;
        DataQueue* fifo = nullptr;
        const int handed = dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, &fifo);
        EXPECT_TRUE(handed == 0 || handed == 2) << handed;
        EXPECT_DOUBLE_EQ(value, 12.34);
        EXPECT_EQ(fifo, dev->params[PRESSURE].queue);
        EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
        EXPECT_EQ(COM_GetErrors(&dev->link), 0u) << "a stop is no failure";
    }
}

TEST_F(PrskTest, StreamSurvivesDamageAndSplitWrites) {
    dev->params[SKIP_VALUES].val.u = 0;
    sim->Set("split_at", 4);  // every write cut inside a sample
    sim->Set("split_gap_ms", 3);
    sim->Set("bad_checks", 20);
    sim->Set("false_starts", 20);
    sim->Set("junk_bytes", 7);
    sim->Set("pressure", 0.5);
    const auto points = Run(150);
    ASSERT_GE(points.size(), 150u);
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_DOUBLE_EQ(points[i].first, 0.5) << i;
        if (i > 0) {
            EXPECT_GT(points[i].second, points[i - 1].second);
        }
    }
    EXPECT_EQ(sim->Get("bad_checks"), 0);
}

TEST_F(PrskTest, DisabledFirstSignalQueuesNothingButShowsTheValue) {
    // The method disables a signal before the reader starts, as the station does.
    ASSERT_NE(dev->signals, nullptr);
    dev->signals[0].disabled = 1;
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    for (DataBlock& b : Blocks()) DEV_FreeDataBlock(&b);
    sim->Set("pressure", 33.0);
    // The reader has taken the new samples.
    for (const double end = CLK_NowMs() + 5000; CLK_NowMs() < end;) {
        if (DRV_PeekValue(&Param(PRESSURE)) == 33.0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto blocks = Blocks();
    // A block may have been on its way while the switch was made.
    size_t points = 0;
    for (DataBlock b : blocks) {
        points += b.count;
        DEV_FreeDataBlock(&b);
    }
    EXPECT_LE(points, 1u);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(PRESSURE)), 33.0);
}

TEST_F(PrskTest, MakeCommandSendsTheRawByte) {
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    dev->params[COMMAND_BYTE].val.u = 0x1A5;  // only the low byte goes out
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    for (int i = 0; i < 100 && sim->Get("commands") < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sim->Get("last_command"), 0xA5);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(sim->Get("commands"), 1);
    COM_CloseLinkPort(&dev->link);
}

}  // namespace
