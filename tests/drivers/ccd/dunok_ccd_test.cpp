// DUNOK-CCD, the CCD test unit that streams frame-A scan frames: the frame
// check and the scan's numbers as tables (counts, sanitised samples, the
// channels at the scan's ends, the Math window, the running time across
// counter gaps, the filter list, raw frames), then against the simulated
// unit: the probe's silence and its refusal of other commands, the stream
// into nine signals with its faults skipped and its jumps counted, the
// typed raw frame, the stop's mark on the link, and record files of the
// scans read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "ccd_tester_test_util.h"
#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_a/dla_frame.h"
#include "foundation/bytes.h"
#include "foundation/numerics.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

using ccdtester::Bytes;
using vsim::ccd::DunokScanFrame;

std::vector<float> Ramp(size_t n, float scale = 1) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = scale * float(i);
    return v;
}

// ---- Frames -----------------------------------------------------------------------------------

TEST(DunokCcdFrames, CheckJudgesEveryKindOfFrame) {
    const std::string good = DunokScanFrame(1, 7, 20.0f, 0, 9, Ramp(10));
    std::string badMagic = good;
    badMagic[1] = 0x99;
    struct Case {
        const char* name;
        std::string bytes;
        long verdict;
    } cases[] = {
        {"a whole scan", good, long(good.size())},
        {"with bytes after it", good + "\xE1\x98", long(good.size())},
        {"another command is still a frame", DunokScanFrame(1, 7, 20, 0, 9, Ramp(10), 0x0401), long(good.size())},
        {"no samples at all", DunokScanFrame(1, 7, 20, 0, 0, {}), 28},
        {"fewer than 28 bytes", good.substr(0, 27), 0},
        {"the rest still coming", good.substr(0, good.size() - 1), 0},
        {"a bad CRC", DunokScanFrame(1, 7, 20, 0, 9, Ramp(10), 0x0400, std::nullopt, true), -1},
        {"another magic", badMagic, -1},
        {"not at a start byte", "\x10" + good, -1},
        {"a length no buffer holds", DunokScanFrame(1, 7, 20, 0, 9, Ramp(10), 0x0400, uint16_t(32760)), -1},
    };
    // A frame whose dataLen is 8 (counter and period only), as the unit's
    // short frames are.
    std::string shortFrame = good.substr(0, 28);
    StoreLE16(reinterpret_cast<uint8_t*>(shortFrame.data()) + 4, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DUNOKCCD_CheckFrame(Bytes(c.bytes), c.bytes.size()), c.verdict);
    }
    EXPECT_EQ(DUNOKCCD_CheckFrame(Bytes(shortFrame), shortFrame.size()), -1);
    EXPECT_EQ(DUNOKCCD_CheckFrame(nullptr, 40), -1);
}

TEST(DunokCcdFrames, ScanNumbersWithSanitisedSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::string f = DunokScanFrame(3, 0xFFFFFFF0u, 12.5f, 100, 120, {nan, inf, -inf, 1.5f, 2});
    DunokFrame info{};
    double x[8], raw[8], received[8];
    ASSERT_EQ(DUNOKCCD_DecodeScan(Bytes(f), f.size(), &info, x, raw, received), 5u);
    EXPECT_EQ(info.cmd, 0x0400);
    EXPECT_EQ(info.counter, 0xFFFFFFF0u);
    EXPECT_EQ(info.period, 12.5f);
    EXPECT_EQ(std::vector<double>(x, x + 5), (std::vector<double>{100, 105, 110, 115, 120}));
    EXPECT_EQ(std::vector<double>(raw, raw + 5), (std::vector<double>{0, 1000000, -1000000, 1.5, 2}));
    EXPECT_TRUE(std::isnan(received[0])) << "the record files take the samples as received";
    EXPECT_TRUE(std::isinf(received[1]));
    const std::string one = DunokScanFrame(0, 1, 0, 7, 99, {4});
    ASSERT_EQ(DUNOKCCD_DecodeScan(Bytes(one), one.size(), &info, x, raw, nullptr), 1u);
    EXPECT_EQ(x[0], 7) << "one sample: no step";
    EXPECT_EQ(DUNOKCCD_SanitizeSample(-0.25f), -0.25);
}

TEST(DunokCcdFrames, ChannelsAtTheScansEndsAndTheMathWindow) {
    std::vector<double> y(8192);
    std::iota(y.begin(), y.end(), 0.0);
    auto mean = [&](uint32_t lo, uint32_t hi) { return (lo + hi) / 2.0; };
    struct Case {
        const char* name;
        uint32_t count, index, radius;
        double a, math;
        uint32_t aOut, mathOut;
    } cases[] = {
        {"the last sample", 512, 511, 5, 511, mean(506, 511), 0, 0},
        {"one past the end", 512, 512, 5, -1000000, -1000000, 1, 1},
        {"no scan", 0, 0, 5, -1000000, -1000000, 1, 1},
        {"a window cut at the start keeps its centre", 512, 3, 5, 3, mean(3, 8), 0, 0},
        {"a whole window", 512, 100, 5, 100, mean(95, 105), 0, 0},
        {"radius 0", 512, 100, 0, 100, 100, 0, 0},
        {"never past sample 8191", 8191, 8190, 5, 8190, mean(8185, 8190), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t index[DUNOKCCD_CHANNELS];
        std::fill_n(index, DUNOKCCD_CHANNELS, c.index);
        double channel[DUNOKCCD_CHANNELS];
        uint32_t out[DUNOKCCD_CHANNELS];
        DUNOKCCD_Channels(y.data(), c.count, index, c.radius, channel, out);
        EXPECT_EQ(channel[0], c.a);
        EXPECT_EQ(channel[7], c.a);
        EXPECT_DOUBLE_EQ(channel[8], c.math);
        EXPECT_EQ(out[0], c.aOut);
        EXPECT_EQ(out[8], c.mathOut);
    }
}

TEST(DunokCcdFrames, MathWindowTakesNoSamplesFromBeyondTheScan) {
    // Whatever the buffer holds after the scan's last sample belongs to an
    // older, longer scan.
    std::vector<double> y(8192, 1000.0);
    for (int i = 0; i < 100; ++i) y[i] = 2;
    uint32_t index[DUNOKCCD_CHANNELS] = {};
    index[8] = 98;
    double channel[DUNOKCCD_CHANNELS];
    uint32_t out[DUNOKCCD_CHANNELS];
    DUNOKCCD_Channels(y.data(), 100, index, 5, channel, out);
    EXPECT_EQ(channel[8], 2);
}

TEST(DunokCcdFrames, RunningTimeAcrossCounterGaps) {
    DunokTiming t;
    struct Step {
        uint32_t counter;
        double readTime, stamp;
        uint32_t resyncs;
    } steps[] = {
        {5, 1000, 1000, 1},      // the first scan sets the time
        {6, 1001, 1000, 1},      // and adds nothing: its follower has its stamp
        {16, 1002, 1020, 1},     // a gap of 10 keeps the time
        {27, 5000, 5000, 2},     // 11 resynchronises
        {28, 5001, 5000, 2},
        {20, 6000, 6000, 3},     // backwards too
        {0xFFFFFFFFu, 7000, 7000, 4},
        {3, 7001, 7000, 4},      // across the wrap by 4
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.counter);
        EXPECT_EQ(DUNOKCCD_ScanTime(t, s.counter, 20.0, s.readTime), s.stamp);
        EXPECT_EQ(t.resyncs, s.resyncs);
    }
}

TEST(DunokCcdFrames, FilterListAndKernels) {
    const wchar_t* list = DUNOKCCD_BuildFilterList();
    std::vector<std::wstring> items;
    for (const wchar_t* p = list; *p; p += std::wcslen(p) + 1) items.push_back(p);
    EXPECT_EQ(items, (std::vector<std::wstring>{L"1", L"3", L"5", L"7", L"9", L"11", L"13", L"15", L"1-2-1",
                                                L"1-3-7-3-1", L"1-3-7-15-7-3-1", L"15 gaus"}));
    EXPECT_EQ(DUNOKCCD_BuildFilterList(), list) << "built once";
    EXPECT_EQ(DUNOKCCD_Filter(0).width, 1u);
    EXPECT_EQ(DUNOKCCD_Filter(7).weights, nullptr);
    EXPECT_EQ(DUNOKCCD_Filter(11).width, 15u);
    EXPECT_EQ(DUNOKCCD_Filter(11).weights[7], 1.0);
    EXPECT_EQ(DUNOKCCD_Filter(11).weights[0], 0.0074466);
    EXPECT_EQ(DUNOKCCD_Filter(99).width, 15u) << "a stored row beyond the table takes the last";
}

TEST(DunokCcdFrames, RawFramesTypedAsHexPairs) {
    uint8_t out[512];
    ASSERT_EQ(DUNOKCCD_RawFrameBytes(L"CDF10001", out), 8u);
    EXPECT_EQ(LoadLE32(out + 4), DLA_Crc(out, 4));
    EXPECT_EQ(out[0], 0xCD);
    EXPECT_EQ(DUNOKCCD_RawFrameBytes(L"CDF1", out), 0u) << "two pairs send nothing";
    EXPECT_EQ(DUNOKCCD_RawFrameBytes(L"", out), 0u);
    EXPECT_EQ(DUNOKCCD_RawFrameBytes(L"010203040", out), 8u) << "an odd last digit is left out";
    EXPECT_EQ(DUNOKCCD_RawFrameBytes(std::wstring(1200, L'a').c_str(), out), 512u) << "508 bytes and the CRC";
}

// ---- Against the simulated unit ------------------------------------------------------------------

class DunokCcdTest : public ccdtester::TesterTest {
protected:
    DunokCcdTest() : TesterTest("DUNOK-CCD", DUNOKCCD_Create, false) {}
    void SetUp() override {
        TesterTest::SetUp();
        if (HasFatalFailure()) return;
        sim->SetShape(vsim::ccd::Shape::Samples, [](double x) { return 2 * x + 1; });
        sim->Set("period_ms", 10);
    }
    bool WaitScans(uint32_t n) {
        return ccdtester::WaitFor([&] { return Word(DUNOKCCD_TOTAL_SCANS) >= n; });
    }
    // From now on each frame says which it is: its samples carry 1000 times
    // its number on top of the ramp, so the first signal tells which frame
    // the driver read last.
    void NumberFrames() {
        sim->SetShape(vsim::ccd::Shape::Samples, [n = frames_](double x) {
            if (x == 0) n->fetch_add(1);
            return 2 * x + 1 + 1000.0 * n->load();
        });
    }
    // Stops the unit and waits until the driver has read its last frame
    // (however far a loaded machine left the reader behind): a point where
    // the unit's count and the driver's stand still together.
    bool Quiet() {
        // At least one numbered frame, or the last reading before them would
        // pass for it.
        if (!ccdtester::WaitFor([&] { return frames_->load() > 0; })) return false;
        sim->Set("streaming", 0);
        if (!sim->line().WaitIdle()) return false;
        const int last = frames_->load();
        if (!ccdtester::WaitFor([&] { return std::floor(Value(DUNOKCCD_SIGNAL_A) / 1000) == last; })) return false;
        // The pass that shows the last frame's reading writes the count after
        // it, stamped with the same read time.
        const double shown = TimeOf(DUNOKCCD_SIGNAL_A);
        return ccdtester::WaitFor([&] { return TimeOf(DUNOKCCD_TOTAL_SCANS) >= shown; });
    }
    double TimeOf(int index) const {
        double time = 0;
        DRV_HandOutSignal(&dev->params[index], nullptr, &time, nullptr);
        return time;
    }

private:
    std::shared_ptr<std::atomic<int>> frames_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(DunokCcdTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, DUNOKCCD_PARAM_COUNT);
    EXPECT_EQ(dev->signalCount, 9);
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_STREQ(dev->actions[2].label, L"Make an error");
    const CommLink& l = dev->link;
    EXPECT_EQ(l.baud, 230400u);
    EXPECT_EQ(l.timeout, 1000u);
    EXPECT_EQ(l.port, 10001u);
    EXPECT_EQ(l.inQueue, 32768u);
    EXPECT_NE(l.kinds & COMK_TCP, 0u);
    EXPECT_EQ(dev->color, 0x0000FFu);
    EXPECT_EQ(dev->selfTimed, 1u);
    EXPECT_EQ(dev->readAllAtOnce, 1u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Param(DUNOKCCD_INDEX_A + i).val.u, 10u + 60u * i) << i;
    EXPECT_EQ(Param(DUNOKCCD_MATH_INDEX).val.u, 70u);
    EXPECT_EQ(Param(DUNOKCCD_MATH_RADIUS).max.u, 512u);
    EXPECT_EQ(Param(DUNOKCCD_RECORD_FORMAT).val.u, 1u);
    for (int i = 0; i < 9; ++i) {
        const bool off = i >= 4 && i < 8;
        EXPECT_EQ((Param(DUNOKCCD_SIGNAL_A + i).flags & DPF_SIGNALOFF) != 0, off) << i;
    }
    EXPECT_STREQ(Param(DUNOKCCD_MATH).label, L"Math");
    EXPECT_EQ(Param(20).label[0], 0);
    EXPECT_EQ(Param(DUNOKCCD_T_SCAN).val.blob.len, sizeof(DunokScanState));
    EXPECT_EQ(dev->ops.OpPreset, nullptr);
    EXPECT_EQ(dev->ops.OpAutozero, nullptr);
}

TEST_F(DunokCcdTest, ValidateCopiesUnitAndDecimalsIntoTheSignals) {
    SetText(DUNOKCCD_UNIT, L"mAUabcdefg");
    dev->params[DUNOKCCD_DECIMALS].val.u = 0x15;
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_STREQ(Param(DUNOKCCD_MATH).unit, L"mAUabcd");
    EXPECT_EQ(Param(DUNOKCCD_SIGNAL_A).flags & DPF_DECIMALS, DPF_MAKEDECIMALS(5));
}

TEST_F(DunokCcdTest, NoUnitAnsweringFailsAfterTenSecondsOnTheRuleClock) {
    const drvtest::TimeScale fast(0.01);
    sim->Set("streaming", 0);
    const double start = DRV_NowMs();
    EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), ERROR_FILE_INVALID);
    EXPECT_GE(DRV_NowMs() - start, DRV_Ms(10000));
    EXPECT_EQ(sim->Received().substr(0, 4), "1234");
    EXPECT_EQ(dev->id[0], 0);
}

// The refusal takes the probe's whole ten seconds, so that round runs on a
// clock cut to a twentieth. The identification after it runs on the rule's
// own clock, which costs nothing, as it ends at the first scan frame; but
// ahead of that frame the line still carries the other command's frames that
// the unit made in the refused round and a loaded machine's pseudo-terminal
// had not yet passed on. Cut to a twentieth, the probe gave up after half a
// second of real time (measured under load: nothing read in that half second,
// or one pty-full of the other command's frames, while 15 to 200 KB more of
// them waited in the unit's queue; on the rule's clock the scan frame came
// after up to 2.5 s and 25 frames of the other command).
TEST_F(DunokCcdTest, FramesOfAnotherCommandDoNotIdentifyButStreamAsScans) {
    sim->Set("other_cmd", 1000000);
    {
        const drvtest::TimeScale fast(0.05);
        EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), ERROR_FILE_INVALID);
    }
    EXPECT_GT(sim->Get("scans"), 0) << "the unit did stream";
    sim->Set("other_cmd", 0);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    EXPECT_STREQ(dev->id, L"DUNOKCCD");
    ASSERT_TRUE(WaitScans(2));
    NumberFrames();
    ASSERT_TRUE(Quiet());
    const uint32_t before = Word(DUNOKCCD_TOTAL_SCANS);
    const double sent = sim->Get("scans");
    sim->Set("other_cmd", 5);
    sim->Set("streaming", 1);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return sim->Get("other_cmd") == 0; })) << "the five went out";
    ASSERT_TRUE(WaitScans(before + 6));
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(double(Word(DUNOKCCD_TOTAL_SCANS) - before), sim->Get("scans") - sent)
        << "every frame, the five among them, taken as a scan";
}

TEST_F(DunokCcdTest, ScansBecomeNineSignals) {
    dev->params[DUNOKCCD_INDEX_A + 1].val.u = 511;
    dev->params[DUNOKCCD_INDEX_A + 2].val.u = 512;
    dev->params[DUNOKCCD_MATH_RADIUS].val.u = 2;
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(5));
    EXPECT_EQ(Value(DUNOKCCD_SIGNAL_A), 21);
    EXPECT_EQ(Value(DUNOKCCD_SIGNAL_A + 1), 1023) << "index 511 is the last of 512 samples";
    EXPECT_EQ(Value(DUNOKCCD_SIGNAL_A + 2), -1000000);
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOKCCD_SIGNAL_A + 2), 1) << "index 512 is outside";
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOKCCD_SIGNAL_A), 0);
    EXPECT_EQ(Value(DUNOKCCD_MATH), 141) << "the mean of 68..72";
    EXPECT_EQ(Value(DUNOKCCD_SIGNAL_A + 7), 861);
    const auto a = Points(DUNOKCCD_SIGNAL_A);
    EXPECT_GE(a.size(), 4u);
    EXPECT_TRUE(Points(DUNOKCCD_SIGNAL_A + 4).empty()) << "E..H start disabled";
    // The first scan sets the time and adds nothing to it: its follower
    // carries the same stamp, every later scan its period more.
    EXPECT_EQ(a[1].first, a[0].first);
    for (size_t i = 2; i < a.size(); ++i) EXPECT_NEAR(a[i].first - a[i - 1].first, 10, 1e-9) << "the scans' period";
    double value = 0, time = 0;
    DataQueue* q = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 8, &value, &time, &q), 0);
    EXPECT_EQ(value, 141);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 9, &value, &time, &q), ERROR_INVALID_PARAMETER);
    DunokScanState* scan = new DunokScanState;
    ASSERT_TRUE(DUNOKCCD_CopyScan(dev, scan));
    EXPECT_EQ(scan->count, 512u);
    EXPECT_EQ(scan->x[511], 511);
    EXPECT_EQ(scan->raw[100], 201);
    EXPECT_EQ(scan->sampleRate, 100);
    EXPECT_EQ(scan->resyncs, 1u);
    delete scan;
    // A new filter and index take effect from the next scan on.
    ParamValue v{};
    EXPECT_EQ(DUNOKCCD_SetFilter(dev, 9), 0);
    v.u = 0;
    EXPECT_EQ(dev->ops.OpWrite(dev, DUNOKCCD_INDEX_A, &v), 0);
    std::vector<double> ramp(512), smooth(512);
    for (int i = 0; i < 512; ++i) ramp[i] = 2 * i + 1;
    const double weights[] = {1, 3, 7, 3, 1};
    ASSERT_EQ(NUM_SmoothMovingAverage(512, ramp.data(), smooth.data(), 5, weights), 0);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return Value(DUNOKCCD_SIGNAL_A) == smooth[0]; }))
        << "1-3-7-3-1 at the shrunk start: " << smooth[0];
    EXPECT_NE(smooth[0], 1.0) << "the kernel changes the edge of a ramp";
    EXPECT_EQ(dev->ops.OpWrite(dev, DUNOKCCD_TOTAL_SCANS, &v), 1);
}

TEST_F(DunokCcdTest, DamagedFramesAreSkippedAndCounterJumpsResynchronise) {
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(3));
    // Counted from a quiet unit, so that both counts start together.
    NumberFrames();
    ASSERT_TRUE(Quiet());
    const uint32_t before = Word(DUNOKCCD_TOTAL_SCANS);
    const double sent = sim->Get("scans");
    sim->Set("streaming", 1);
    // One fault at a time, each on a frame of its own: the next is set only
    // once a frame has taken this one and another has followed it (two
    // frames counted from before the setting may both have gone before it).
    auto spoil = [&](const char* fault, double value) {
        sim->Set(fault, value);
        ASSERT_TRUE(ccdtester::WaitFor([&] { return sim->Get(fault) == 0; })) << fault;
        const double now = sim->Get("scans");
        ASSERT_TRUE(ccdtester::WaitFor([&] { return sim->Get("scans") >= now + 1; })) << fault;
    };
    spoil("bad_crc", 1);
    spoil("bad_magic", 1);
    spoil("short_frames", 1);
    spoil("len_lie", 40);
    spoil("junk_bytes", 37);
    sim->Set("split_frames", 1);
    spoil("junk_bytes", 11);
    sim->Set("split_frames", 0);
    const uint32_t syncs = Word(DUNOKCCD_SYNC);
    spoil("counter_jump", 10);  // the counter moves on by 11
    ASSERT_TRUE(ccdtester::WaitFor([&] { return Word(DUNOKCCD_SYNC) == syncs + 1; }));
    spoil("counter_jump", 9);   // by 10
    EXPECT_EQ(Word(DUNOKCCD_SYNC), syncs + 1) << "a gap of 10 keeps the time";
    spoil("counter_repeat", 1);
    EXPECT_EQ(Word(DUNOKCCD_SYNC), syncs + 1) << "a repeated counter is no jump";
    ASSERT_TRUE(Quiet());
    // Every scan sent whole arrives; the four spoilt ones do not.
    EXPECT_EQ(double(Word(DUNOKCCD_TOTAL_SCANS) - before), sim->Get("scans") - sent - 4);
}

TEST_F(DunokCcdTest, ResetClearsTheScanCountAndStoppingMarksTheLink) {
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(20));
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return Word(DUNOKCCD_TOTAL_SCANS) < 10; }));
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
    ASSERT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    EXPECT_EQ(COM_GetErrors(&dev->link), 10000u) << "the thread ended, so the framework will report the device";
    EXPECT_EQ(DRV_PeekStatus(&Param(DUNOKCCD_SIGNAL_A)), 0u);
}

TEST_F(DunokCcdTest, TypedRawFrameGoesOutWithItsCrc) {
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    SetText(DUNOKCCD_COMMAND, L"CDF10000000051000");
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return sim->Get("raw_frames") >= 1; }));
    uint8_t header[8] = {0xCD, 0xF1, 0, 0, 0, 0, 0x51, 0x00};
    char crc[16];
    std::snprintf(crc, sizeof crc, "%02X%02X%02X%02X", DLA_Crc(header, 8) & 0xFF, (DLA_Crc(header, 8) >> 8) & 0xFF,
                  (DLA_Crc(header, 8) >> 16) & 0xFF, DLA_Crc(header, 8) >> 24);
    EXPECT_EQ(sim->Text("last_raw"), "CDF1000000005100" + std::string(crc));
    SetText(DUNOKCCD_COMMAND, L"CDF1");
    EXPECT_EQ(dev->ops.OpAction(dev, 1), ERROR_INVALID_DATA);
    EXPECT_EQ(dev->ops.OpAction(dev, 7), 0);
}

TEST_F(DunokCcdTest, CsvRecordOfTheScansAsReceived) {
    sim->Set("samples", 6);
    dev->params[DUNOKCCD_INDEX_A].val.u = 4;
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(2));
    ASSERT_EQ(DUNOKCCD_RecStart(dev, 0, 4, 100, 0, 3), 0);
    CcdTesterRecording* rec = DUNOKCCD_Recording(dev);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return CCDT_RecRows(rec) >= 3; }));
    sim->Set("samples", 3);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return Value(DUNOKCCD_SIGNAL_A) == -1000000; })) << "index 4 of 3";
    const std::wstring name = rec->fileName;
    ASSERT_EQ(DUNOKCCD_RecStop(dev), 0);
    EXPECT_EQ(rec->active, 0u);
    EXPECT_EQ(name.substr(0, folder.size() + 9), folder + L"dunokccd_");
    const auto lines = ccdtester::Lines(vtest::ReadFileBytes(ccdtester::Narrow(name)));
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[1], "#Channels: 4\r");
    EXPECT_EQ(lines[2], "#Rate: 100.000000\r");
    EXPECT_EQ(lines[4], "#To: 3.000000\r");
    EXPECT_EQ(lines[5], "#Index;Ch001;Ch002;Ch003;Ch004\r");
    EXPECT_EQ(lines[6], "0;1.000000;3.000000;5.000000;7.000000\r") << "six samples cut to four";
    EXPECT_EQ(lines.back(), std::to_string(lines.size() - 7) + ";1.000000;3.000000;5.000000;0.000000\r")
        << "three padded";
}

// The thread writes the scan's x positions only when the unit's range or
// count changes; each change, and a block whose positions were overwritten,
// must still show in the copy the scan window takes.
TEST_F(DunokCcdTest, RangeAndCountChangesReachTheCopiedScan) {
    sim->Set("samples", 6);
    sim->Set("x0", 100);
    sim->Set("x1", 200);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    auto scan = std::make_unique<DunokScanState>();
    const auto shows = [&](uint32_t count, std::vector<double> x) {
        return ccdtester::WaitFor([&] {
            if (!DUNOKCCD_CopyScan(dev, scan.get()) || scan->count != count) return false;
            return std::equal(x.begin(), x.end(), scan->x);
        });
    };
    ASSERT_TRUE(shows(6, {100, 120, 140, 160, 180, 200}));
    const struct {
        double samples, x0, x1;
        std::vector<double> x;
    } steps[] = {
        {6, 100, 150, {100, 110, 120, 130, 140, 150}},  // the last position moves
        {6, 50, 150, {50, 70, 90, 110, 130, 150}},     // the first
        {3, 50, 150, {50, 100, 150}},                   // the count alone
        {6, 100, 200, {100, 120, 140, 160, 180, 200}},  // back to the first range
    };
    for (const auto& step : steps) {
        sim->Set("samples", step.samples);
        sim->Set("x0", step.x0);
        sim->Set("x1", step.x1);
        EXPECT_TRUE(shows(uint32_t(step.samples), step.x)) << step.samples << " from " << step.x0 << " to " << step.x1;
    }
    // Settings copied from another device bring its block's bytes along.
    auto* block = static_cast<DunokScanState*>(dev->params[DUNOKCCD_T_SCAN].val.blob.data);
    std::fill(std::begin(block->x), std::end(block->x), 0.0);
    EXPECT_TRUE(shows(6, {100, 120, 140, 160, 180, 200})) << "positions written again over a copied block";
}

// The thread decodes and smooths each scan straight into the block the scan
// window copies: the copy holds the last scan's samples and their smoothing,
// whatever its count.
TEST_F(DunokCcdTest, CopiedScanHoldsTheLastScansSamplesAndTheirSmoothing) {
    sim->Set("samples", 6);
    ASSERT_EQ(DUNOKCCD_SetFilter(dev, 9), 0);  // 1-3-7-3-1
    dev->params[DUNOKCCD_INDEX_A].val.u = 0;
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    auto scan = std::make_unique<DunokScanState>();
    for (const uint32_t count : {6u, 3u, 5u}) {
        sim->Set("samples", count);
        std::vector<double> ramp(count), smooth(count);
        for (uint32_t i = 0; i < count; ++i) ramp[i] = 2.0 * i + 1;
        const double weights[] = {1, 3, 7, 3, 1};
        ASSERT_EQ(NUM_SmoothMovingAverage(count, ramp.data(), smooth.data(), 5, weights), 0);
        EXPECT_TRUE(ccdtester::WaitFor([&] {
            return DUNOKCCD_CopyScan(dev, scan.get()) && scan->count == count &&
                   std::equal(ramp.begin(), ramp.end(), scan->raw) &&
                   std::equal(smooth.begin(), smooth.end(), scan->filtered);
        })) << count << " samples";
        EXPECT_EQ(scan->channel[0], smooth[0]) << "channel A reads the smoothed scan";
    }
}

// The scan window takes what it shows of the block under the thread's lock:
// the same numbers and samples as a copy of the whole block, only the first
// count samples, and whether they changed since it last took them.
TEST_F(DunokCcdTest, ShownCopyTakesWhatAWholeCopyHoldsAndTellsChanges) {
    auto* block = static_cast<DunokScanState*>(dev->params[DUNOKCCD_T_SCAN].val.blob.data);
    ASSERT_NE(block, nullptr);
    block->scans = 7;
    block->scanRate = 19.5;
    block->byteRate = 640000;
    block->sampleRate = 100;
    block->count = 5;
    for (uint32_t i = 0; i < DUNOKCCD_MAX_SAMPLES; ++i) {
        block->x[i] = 10.0 + i;
        block->filtered[i] = 3.0 * i;
        block->raw[i] = -1.0 * i;
    }
    for (int i = 0; i < DUNOKCCD_CHANNELS; ++i) {
        block->channel[i] = 100.0 + i;
        block->outOfRange[i] = uint32_t(i % 2);
    }
    block->resyncs = 3;
    auto whole = std::make_unique<DunokScanState>();
    auto shown = std::make_unique<DunokScanState>();
    std::vector<double> x(DUNOKCCD_MAX_SAMPLES, -7), y(DUNOKCCD_MAX_SAMPLES, -7);
    ASSERT_TRUE(DUNOKCCD_CopyScan(dev, whole.get()));
    bool changed = false;
    ASSERT_TRUE(DUNOKCCD_CopyShown(dev, shown.get(), x.data(), y.data(), &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(shown->scans, whole->scans);
    EXPECT_EQ(shown->scanRate, whole->scanRate);
    EXPECT_EQ(shown->byteRate, whole->byteRate);
    EXPECT_EQ(shown->sampleRate, whole->sampleRate);
    EXPECT_EQ(shown->count, whole->count);
    EXPECT_EQ(shown->resyncs, whole->resyncs);
    EXPECT_TRUE(std::equal(whole->channel, whole->channel + DUNOKCCD_CHANNELS, shown->channel));
    EXPECT_TRUE(std::equal(whole->outOfRange, whole->outOfRange + DUNOKCCD_CHANNELS, shown->outOfRange));
    EXPECT_TRUE(std::equal(whole->x, whole->x + 5, x.begin()));
    EXPECT_TRUE(std::equal(whole->filtered, whole->filtered + 5, y.begin()));
    EXPECT_EQ(x[5], -7) << "nothing past the scan's count";
    EXPECT_EQ(y[5], -7) << "nothing past the scan's count";
    // Each later take: what changed in the shown samples, bit for bit.
    const struct {
        const char* what;
        std::function<void()> change;
        bool changed;
    } steps[] = {
        {"nothing", [] {}, false},
        {"the scan number alone", [&] { block->scans = 8; }, false},
        {"a sample past the count", [&] { block->filtered[5] = 1; }, false},
        {"a sample not shown", [&] { block->raw[0] = 1; }, false},
        {"a smoothed sample", [&] { block->filtered[4] = 1; }, true},
        {"a position", [&] { block->x[0] = 1; }, true},
        {"a NaN", [&] { block->filtered[2] = std::nan(""); }, true},
        {"the NaN kept", [] {}, false},
        {"a longer scan", [&] { block->count = 6; }, true},
    };
    for (const auto& step : steps) {
        step.change();
        changed = !step.changed;
        ASSERT_TRUE(DUNOKCCD_CopyShown(dev, shown.get(), x.data(), y.data(), &changed));
        EXPECT_EQ(changed, step.changed) << step.what;
        ASSERT_TRUE(DUNOKCCD_CopyScan(dev, whole.get()));
        EXPECT_EQ(std::memcmp(whole->x, x.data(), shown->count * sizeof(double)), 0) << step.what;
        EXPECT_EQ(std::memcmp(whole->filtered, y.data(), shown->count * sizeof(double)), 0) << step.what;
        EXPECT_EQ(shown->scans, whole->scans) << step.what;
    }
    // A block claiming more samples than it holds gives no more than it holds.
    block->count = DUNOKCCD_MAX_SAMPLES + 100;
    ASSERT_TRUE(DUNOKCCD_CopyShown(dev, shown.get(), x.data(), y.data(), &changed));
    EXPECT_EQ(y[DUNOKCCD_MAX_SAMPLES - 1], block->filtered[DUNOKCCD_MAX_SAMPLES - 1]);
    EXPECT_FALSE(DUNOKCCD_CopyShown(nullptr, shown.get(), x.data(), y.data(), &changed));
}

// The samples as received are decoded only while a record file is written:
// a recording started while the unit streams gets them, NaN and all.
TEST_F(DunokCcdTest, RecordStartedMidStreamKeepsTheSamplesAsReceived) {
    sim->Set("samples", 4);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(3));
    ASSERT_EQ(DUNOKCCD_RecStart(dev, 0, 4, 100, 0, 3), 0);
    CcdTesterRecording* rec = DUNOKCCD_Recording(dev);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return CCDT_RecRows(rec) >= 2; }));
    sim->Set("nan_samples", 1);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return sim->Get("nan_samples") == 0; }));
    const double sent = sim->Get("scans");
    ASSERT_TRUE(ccdtester::WaitFor([&] { return sim->Get("scans") >= sent + 2; }));
    const uint32_t rows = CCDT_RecRows(rec);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return CCDT_RecRows(rec) >= rows + 2; }));
    const std::wstring name = rec->fileName;
    ASSERT_EQ(DUNOKCCD_RecStop(dev), 0);
    const auto lines = ccdtester::Lines(vtest::ReadFileBytes(ccdtester::Narrow(name)));
    ASSERT_GE(lines.size(), 9u);
    size_t nanRows = 0;
    for (size_t i = 6; i < lines.size(); ++i) {
        const std::string& row = lines[i];
        const std::string values = row.substr(row.find(';') + 1);
        if (values.rfind("nan", 0) == 0 || values.rfind("-nan", 0) == 0) {
            ++nanRows;
            EXPECT_EQ(values.substr(values.find(';')), ";3.000000;5.000000;7.000000\r") << row;
        } else {
            EXPECT_EQ(values, "1.000000;3.000000;5.000000;7.000000\r") << row;
        }
    }
    EXPECT_EQ(nanRows, 1u) << "the one frame with a NaN, recorded as received";
}

TEST_F(DunokCcdTest, MatRecordReadBackByOctave) {
    sim->Set("samples", 5);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(2));
    ASSERT_EQ(DUNOKCCD_RecStart(dev, 1, 5, 100, 190, 195.26), 0);
    CcdTesterRecording* rec = DUNOKCCD_Recording(dev);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return CCDT_RecRows(rec) >= 3; }));
    const std::wstring name = rec->fileName;
    ASSERT_EQ(DUNOKCCD_RecStop(dev), 0);
    const uint32_t rows = CCDT_RecRows(rec);
    const std::string b = vtest::ReadFileBytes(ccdtester::Narrow(name));
    ASSERT_GT(b.size(), 136u);
    const auto* p = Bytes(b);
    const size_t data = 128 + 8 + LoadLE32(p + 132);
    EXPECT_EQ(LoadLE32(p + data + 8 + 24), 5u);
    EXPECT_EQ(LoadLE32(p + data + 8 + 28), rows);
    EXPECT_EQ(LoadLEF64(p + b.size() - 8), 9.0) << "the last column's last sample";
    if (!ccdtester::HaveOctave()) GTEST_SKIP() << "Octave is not installed";
    const std::string out = tmp.file("octave.txt");
    const std::string cmd = "octave --no-gui --no-window-system -q --eval \"s = load('" + ccdtester::Narrow(name) +
                            "'); printf('%d %d %d %g %g %g %g\\n', size(s.data), s.info.channels, s.info.rate, "
                            "s.info.to, s.data(2, 1), s.data(5, end));\" > " + out + " 2> " + out + ".err";
    std::system(cmd.c_str());
    EXPECT_EQ(vtest::ReadFileBytes(out), "5 " + std::to_string(rows) + " 5 100 195.26 3 9\n")
        << vtest::ReadFileBytes(out + ".err");
}

}  // namespace

namespace {

TEST_F(DunokCcdTest, CopiedSettingsLeaveTheRunningRecordingAlone) {
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(2));
    ASSERT_EQ(DUNOKCCD_RecStart(dev, 0, 4, 100, 0, 3), 0);
    DeviceContext* copy = DEV_Create(DUNOKCCD_Create);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(DEV_CopySettings(dev, copy), 0);
    // The copy's block holds the running recording's bytes: its deinit must
    // neither stop nor free what it never made.
    copy->ops.OpDeinit(copy, nullptr);
    DEV_Free(copy);
    CcdTesterRecording* rec = DUNOKCCD_Recording(dev);
    EXPECT_EQ(rec->active, 1u);
    const uint32_t rows = CCDT_RecRows(rec);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return CCDT_RecRows(rec) > rows + 2; }));
    EXPECT_EQ(DUNOKCCD_RecStop(dev), 0);
}

}  // namespace

// A unit that streams 8185-sample scans before the station connects: the
// station catches the stream anywhere, and what it catches first may be no
// frame at all for longer than the probe's buffer (here frames whose start
// is damaged, as after noise on the line). The probe drops what it has
// judged and finds the next whole frame, every time. On the rule's own
// clock: a loaded machine moves a pseudo-terminal's bytes in bursts with
// stretches of nothing between them (the kernel's worker that carries them
// waits for a CPU), and a probe cut to a tenth of its ten seconds then sees
// too little of the stream to judge (measured: 0 of 3 found, with ~15 KB
// read in a second while the unit had sent 20 frames of 32 KB). For the
// same reason the unit sends its 8185-sample scans five times a second, not
// twenty: faster than such a line carries them, they queue up behind it
// round after round.
TEST_F(DunokCcdTest, UnitStreamingBeforeTheConnectionIsIdentifiedEveryTime) {
    sim->Set("samples", 8185);
    sim->Set("period_ms", 200);
    struct Case {
        const char* name;
        int damagedFrames;
    } cases[] = {{"caught midway", 0}, {"after damaged frames", 6}};
    constexpr int kRounds = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int identified = 0;
        for (int round = 0; round < kRounds; ++round) {
            sim->Set("bad_magic", c.damagedFrames);
            sim->Set("autostart", 1);
            const double sent = sim->Get("scans");
            ASSERT_TRUE(ccdtester::WaitFor([&] { return sim->Get("scans") >= sent + 3; })) << "streaming already";
            if (DEV_Init(dev, window.hwnd(), 0, nullptr) != 0) continue;
            ++identified;
            EXPECT_STREQ(dev->id, L"DUNOKCCD");
            // Frames the unit made before the damaged stretch (the last
            // round's stream, still on its way on a slow machine) may be
            // what identifies it; damaged ones were on the line all the same.
            if (c.damagedFrames) EXPECT_LT(sim->Get("bad_magic"), c.damagedFrames) << "damaged frames were on the line";
            // A whole scan through such a line may take seconds.
            ASSERT_TRUE(ccdtester::WaitFor([&] { return Word(DUNOKCCD_TOTAL_SCANS) >= 1; }, 30000));
            ASSERT_EQ(DEV_Deinit(dev, nullptr), 0);
        }
        EXPECT_EQ(identified, kRounds);
    }
}
