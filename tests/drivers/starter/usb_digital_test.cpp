// The USB digital converter against the simulated unit on a pty: "$"
// replies and "!" frames byte for byte, identification, the filter times,
// rate and outputs, a run whose 16-bit stamps wrap and whose clock runs
// ahead, input edges to actions, spoiled frames, and silence.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/quiet_probe.h"
#include "drivers/virtual/usb_digital.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/unit/digital_io_sim.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"

using testkit::MessageWindow;

namespace {

constexpr int kPort = 8;

struct Action {
    UINT msg;
    double time;
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(UsbDigitalFrames, RepliesAndFramesAreChecked) {
    auto reply = Bytes(vsim::DigitalIoSim::Answer("FLT0A0A"));
    ASSERT_EQ(B88_CheckFrame(reply.data(), static_cast<uint32_t>(reply.size()), 1), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.data()), "$FLT0A0A");
    auto bad = Bytes(vsim::DigitalIoSim::Answer("FLT0A0A"));
    bad.back() ^= 1;
    EXPECT_EQ(B88_CheckFrame(bad.data(), static_cast<uint32_t>(bad.size()), 1), 0);
    auto cut = Bytes(vsim::DigitalIoSim::Answer("FLT"));
    EXPECT_EQ(B88_CheckFrame(cut.data(), static_cast<uint32_t>(cut.size() - 1), 1), 0);
    uint8_t two[] = {'$', 13};
    EXPECT_EQ(B88_CheckFrame(two, 2, 1), 0);

    auto frame = Bytes(vsim::DigitalIoSim::Frame(0xFFFA, 3, 0x81, 0x05));
    ASSERT_EQ(frame.size(), 7u);
    EXPECT_EQ(B88_CheckFrame(frame.data(), 7, 0), 1);
    EXPECT_EQ(B88_CheckFrame(frame.data(), 6, 0), 0);
    frame[4] ^= 0x10;
    EXPECT_EQ(B88_CheckFrame(frame.data(), 7, 0), 0);
    EXPECT_EQ(B88_CheckFrame(nullptr, 7, 0), 0);
}

TEST(UsbDigitalFrames, IdentityFields) {
    std::string m, s, f, n;
    B88_ParseIdentity("BREMO88-B-SW1.12-SN8802", &m, &s, &f, &n);
    EXPECT_EQ(m, "BREMO88");
    EXPECT_EQ(s, "B");
    EXPECT_EQ(f, "1.12");
    EXPECT_EQ(n, "8802");
    B88_ParseIdentity("BREMO88-XYZ", &m, &s, &f, &n);
    EXPECT_EQ(s, "YZ");
    EXPECT_EQ(f, "n/a");
    EXPECT_EQ(n, "n/a");
    B88_ParseIdentity("BREMO88", &m, &s, &f, &n);
    EXPECT_EQ(m, "BREMO88");
    EXPECT_EQ(s, "n/a");
}

class UsbDigital : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver polls for replies in 100 ms rule passes: a tenth here,
        // and the preparation's posts too. A wait on a unit that has fallen
        // silent ends at once.
        DRV_SetTimeScale(0.1);
        DEV_SetPaceScale(0.1);
        drvtest::UseQuietPeers();
        ASSERT_TRUE(unit.Start());
        vtest::MapComPorts(tmp, {{kPort, unit.path()}});
        dev.reset(DEV_Create(B88_Create));
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = kPort;
    }
    void TearDown() override {
        DRV_SetTimeScale(1.0);
        DEV_SetPaceScale(1.0);
    }
    // A unit that has sent frames at this rate index since an earlier run:
    // the two frames the identification reads are there at once, not 100 ms
    // apart as at power-on.
    void RunningAt(int rate) { unit.Set("rate", rate); }
    void BuildSignals() {
        ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
        ASSERT_EQ(dev->signalCount, 1);
        dev->signals[0].disabled = 0;
    }
    std::vector<double> TakeTimes() {
        std::vector<double> t;
        DataQueueUse use(&dev->params[B88_INPUTS]);
        DataBlock b{};
        while (use.queue() && DEV_PopDataBlock(use.queue(), &b) == 1) {
            for (uint32_t i = 0; i < b.count; ++i) t.push_back(b.times[i]);
            DEV_FreeDataBlock(&b);
        }
        return t;
    }
    // The unit at 500 frames a second, every third frame spoiled, initiated.
    void InitSpoilingUnit() {
        unit.Set("spoil_every", 3);
        RunningAt(6);
        dev->params[B88_FREQ].val.u = 6;
        BuildSignals();
        ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    }
    // The times taken so far added to *all; how many it holds then.
    size_t TakeTimesInto(std::vector<double>* all) {
        const std::vector<double> more = TakeTimes();
        all->insert(all->end(), more.begin(), more.end());
        return all->size();
    }
    std::vector<Action> got;
    vtest::TempDir tmp;
    vsim::DigitalIoSim unit;
    MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART || msg == APPM_EXTSTOP || msg == APPM_EXTMARK) {
            got.push_back({msg, l ? DEV_TakeEventTime(reinterpret_cast<double*>(l)) : -1});
            return 0;
        }
        return std::nullopt;
    }};
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

TEST_F(UsbDigital, IdentityFiltersRateAndOutputs) {
    EXPECT_EQ(dev->params[B88_FREQ].val.u, 1u);
    RunningAt(4);  // not the rate the test sets, which it waits for below
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    const drvtest::ReplyTimeScale replies(dev.get(), 0.1);
    wchar_t ids[4][64] = {};
    ASSERT_EQ(B88_Identify(dev.get(), ids[0], ids[1], ids[2], ids[3]), 1);
    EXPECT_STREQ(ids[0], L"BREMO88");
    EXPECT_STREQ(ids[1], L"B");
    EXPECT_STREQ(ids[2], L"1.12");
    EXPECT_STREQ(ids[3], L"8802");

    unit.Set("filter_max", 10);
    EXPECT_EQ(B88_SetFilters(dev.get()), 0);
    for (int r = 0; r < B88_ROWS; ++r) EXPECT_EQ((dev->params[B88_CONFI0 + r].val.u >> 8) & 0xFF, 10u) << r;
    EXPECT_EQ(dev->params[B88_CONFI0].val.u, 0x10A21u);

    ParamValue v{};
    v.u = 5;
    EXPECT_EQ(B88_Write(dev.get(), B88_OUTPUTS, &v), 0);
    v.u = 0x0B;  // only the low three bits count
    EXPECT_EQ(B88_Write(dev.get(), B88_FREQ, &v), 0);
    EXPECT_EQ(B88_Write(dev.get(), B88_INPUTS, &v), 1);
    // Both writes go out without a reply: the unit may take the second a
    // moment after the first.
    MessageWindow::PumpUntil([&] { return unit.Int("outputs") == 5 && unit.Int("rate") == 3; }, 1000);
    EXPECT_EQ(unit.Int("outputs"), 5);
    EXPECT_EQ(unit.Int("rate"), 3);
    const std::vector<std::string> c = unit.Commands();
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(c[0], "$?IT");
    EXPECT_EQ(c[1], "$FLT2828282828282828");  // 40 ms each; the unit took 10
    EXPECT_EQ(c[c.size() - 2], "$O05");
    EXPECT_EQ(c.back(), "$S3");
    EXPECT_EQ(B88_SendTime(dev.get(), 0x12345), 0);
    MessageWindow::PumpUntil([&] { return unit.Commands().back() == "$T2345"; }, 1000);
    EXPECT_EQ(unit.Commands().back(), "$T2345");

    unit.Set("spoil_replies", 1);
    const double t0 = CLK_NowMs();
    EXPECT_EQ(B88_QueryIdentity(dev.get()), 0);
    EXPECT_GE(CLK_NowMs() - t0, COM_ReplyTimeout(1900));
    unit.Set("answer_ident", 0);
    EXPECT_EQ(B88_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    COM_CloseLinkPort(&dev->link);
    EXPECT_EQ(B88_Validate(dev.get(), -1), 0);
    EXPECT_EQ(dev->params[B88_CONFI0].val.u, 0x0A21u);
}

TEST_F(UsbDigital, RunKeepsTheClockAcrossWrapsAndStartsOnce) {
    unit.Set("inputs", 0x03);
    dev->params[B88_FREQ].val.u = 6;  // 500 frames/s
    dev->params[B88_OUTPUTS].val.u = 0x81;
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    // Input 1 falls 100 ms into the stream the driver reads.
    const double edgeAt = unit.Get("next_due") + 100;
    unit.SetInputs([edgeAt](double ms) { return ms < edgeAt ? 0x03 : 0x02; });
    // Until the driver has handed out the points, not only the unit sent them.
    std::vector<double> t;
    MessageWindow::PumpUntil(
        [&] { return TakeTimesInto(&t) > 50 && !got.empty() && unit.Get("next_due") > edgeAt + 200; }, 5000);
    EXPECT_EQ(unit.Int("outputs"), 0x81);
    EXPECT_EQ(DRV_PeekWord(&dev->params[B88_OUTPUTS]), 0x81u);
    EXPECT_EQ(DRV_PeekWord(&dev->params[B88_FREQ]), 6u);
    EXPECT_EQ(DRV_PeekStatus(&dev->params[B88_STATUS]), 0u);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    MessageWindow::Pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, static_cast<UINT>(APPM_EXTSTART));
    ASSERT_GT(t.size(), 50u);
    // Frames at the power-on rate first; the step into the new rate is
    // whatever was left of the old interval.
    size_t i = 1;
    while (i < t.size() && t[i] - t[i - 1] > 15) ++i;
    for (++i; i < t.size(); ++i) EXPECT_NEAR(t[i] - t[i - 1], 2.0, 1.01) << i;
    EXPECT_LE(t.back(), CLK_NowMs());
}

TEST_F(UsbDigital, ClockAheadIsClampedAndSetAgain) {
    unit.Set("clock_ahead", 30);
    RunningAt(6);
    dev->params[B88_FREQ].val.u = 6;  // 500 frames/s
    BuildSignals();
    const long before = unit.Int("time_sets");
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    // The first "$T" at the start, the second in the round after the first
    // frames were found ahead of the clock.
    MessageWindow::PumpUntil([&] { return unit.Int("time_sets") >= before + 2; }, 8000);
    EXPECT_GE(unit.Int("time_sets"), before + 2);
    const std::vector<double> t = TakeTimes();
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    ASSERT_FALSE(t.empty());
    EXPECT_LE(t.back(), CLK_NowMs());
}

TEST_F(UsbDigital, FramesFarAheadOfTheClockKeepTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(InitSpoilingUnit());
    std::vector<double> t;
    const auto take = [&] { return TakeTimesInto(&t); };
    MessageWindow::PumpUntil([&] { return take() >= 10; }, 5000);
    // The unit's clock stands still, then brings a second of frames at once:
    // their stamps run far ahead of the program's clock, to which the driver
    // holds the last of them. After the first burst the unit's clock has
    // been set back to the program's, so the next one starts behind the
    // stamps the driver saw last.
    unit.UseManualClock(unit.InstrumentNowMs());
    const long before = unit.Int("time_sets");
    for (int burst = 0; burst < 3; ++burst) {
        const size_t had = take();
        unit.AdvanceClock(1000);
        // Two of every three of the 500 frames are good.
        MessageWindow::PumpUntil([&] { return take() >= had + 330; }, 5000);
    }
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    take();
    EXPECT_GT(unit.Int("time_sets"), before);
    ASSERT_GT(t.size(), 900u);
    for (size_t i = 1; i < t.size(); ++i) ASSERT_GE(t[i], t[i - 1]) << i;
    EXPECT_LE(t.back(), CLK_NowMs());
}

TEST_F(UsbDigital, SpoiledFramesAreSkipped) {
    ASSERT_NO_FATAL_FAILURE(InitSpoilingUnit());
    // Until the driver has read enough good frames to show their order,
    // however late its thread gets the CPU.
    std::vector<double> t;
    const auto take = [&] { return TakeTimesInto(&t); };
    MessageWindow::PumpUntil([&] { return take() > 20; }, 5000);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    take();
    ASSERT_GT(t.size(), 20u);
    for (size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i], t[i - 1]);
    EXPECT_TRUE(got.empty());
}

TEST_F(UsbDigital, SilentUnitIsReportedAfterFifteenSeconds) {
    // The silence counts from the last frame, which at the power-on rate
    // (100 ms apart) may come well before the stream stops: at 100 S/s the
    // scaled rule keeps its margin (a 300 ms silence, frames 2 ms apart).
    const drvtest::TimeScale scale(0.02);
    RunningAt(6);
    dev->params[B88_FREQ].val.u = 6;  // 500 frames/s
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    // Until the driver reads the stream at that rate.
    size_t read = 0;
    MessageWindow::PumpUntil([&] { return (read += TakeTimes().size()) >= 10; }, 5000);
    // Read before the stream stops: read after, a test thread held up in
    // between would count the silence from too late.
    const double t0 = CLK_NowMs();
    unit.Set("streaming", 0);
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return COM_GetErrors(&dev->link) == 10000; }, 20000));
    EXPECT_GT(CLK_NowMs() - t0, DRV_Ms(14500));
    EXPECT_EQ(dev->ops.OpRead(dev.get(), B88_INPUTS), ERROR_TIMEOUT);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
}

TEST_F(UsbDigital, InitFailsWithoutAStream) {
    const drvtest::ReplyTimeScale replies(dev.get(), 0.1);
    unit.Set("streaming", 0);
    EXPECT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), ERROR_FILE_INVALID);
}

}  // namespace
