// The USB A/D converter driver against the simulated converter on a pty:
// identification, range and rate characters, a run through the framework
// with times rebuilt across the 16-bit counter's wrap, the external start by
// threshold, and a converter that falls silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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
#include "drivers/virtual/usb_adc.h"
#include "foundation/clock.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#include "sim/adc/usb_adc_sim.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"
#include "testdrivers/queued_points.h"

using testkit::MessageWindow;

namespace {

constexpr int kPort = 4;

class UsbAdc : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver's settle and poll waits are rule waits: a tenth here,
        // and the preparation's posts too. A wait on a converter that has
        // fallen silent ends at once.
        DRV_SetTimeScale(0.1);
        DEV_SetPaceScale(0.1);
        drvtest::UseQuietPeers();
        ASSERT_TRUE(adc.Start());
        vtest::MapComPorts(tmp, {{kPort, adc.path()}});
        dev.reset(DEV_Create(G1K_Create));
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = kPort;
    }
    void TearDown() override {
        DRV_SetTimeScale(1.0);
        DEV_SetPaceScale(1.0);
    }
    using Points = testkit::QueuedPoints;
    Points Take() { return testkit::TakeQueuedPoints(&dev->params[G1K_SIGNAL]); }
    void TakeInto(Points* p) { testkit::TakeQueuedPointsInto(&dev->params[G1K_SIGNAL], p); }
    // A converter that has streamed at 100 S/s since an earlier run: the
    // 16 bytes the identification looks for are there at once.
    void RunningAt100() { adc.Set("rate", 4); }
    std::vector<double> starts;
    MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART) {
            starts.push_back(l ? DEV_TakeEventTime(reinterpret_cast<double*>(l)) : -1);
            return 0;
        }
        return std::nullopt;
    }};
    vtest::TempDir tmp;
    vsim::UsbAdcSim adc;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace

TEST_F(UsbAdc, LinkDefaultsAndIdentification) {
    EXPECT_EQ(dev->link.baud, 115200u);
    EXPECT_EQ(dev->link.timeout, 2000u);
    RunningAt100();
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t ids[4][64] = {};
    ASSERT_EQ(DEV_Identify(dev.get(), ids[0], ids[1], ids[2], ids[3]), 1);
    EXPECT_STREQ(ids[0], L"GANTRO1000");
    EXPECT_STREQ(ids[1], L"V2");
    EXPECT_STREQ(ids[2], L"1.07");
    EXPECT_STREQ(ids[3], L"4711");
    EXPECT_EQ(adc.Keys(), "X");
    COM_CloseLinkPort(&dev->link);
}

TEST_F(UsbAdc, QuietOrSilentConverterIsNotIdentified) {
    adc.Set("answer_query", 0);
    RunningAt100();
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    // No reply ever comes here: a twentieth of the waits.
    const drvtest::ReplyTimeScale replies(dev.get(), 0.05);
    EXPECT_EQ(DEV_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(adc.Keys(), "XX");  // two tries
    adc.Set("streaming", 0);
    adc.Set("answer_query", 1);
    ASSERT_TRUE(adc.WaitIdle(3000));
    COM_PurgeLinkPort(&dev->link);  // what had come before it fell silent
    const double t0 = CLK_NowMs();
    EXPECT_EQ(DEV_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(adc.Keys(), "XX");  // no 16 bytes waiting: no query at all
    EXPECT_LT(CLK_NowMs() - t0, 5000);
    COM_CloseLinkPort(&dev->link);
}

TEST_F(UsbAdc, RangeAndRateCharacters) {
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    struct Case {
        int index;
        uint32_t value;
    };
    const Case cases[] = {{G1K_RANGE, 1}, {G1K_RANGE, 2}, {G1K_RANGE, 7}, {G1K_FREQ, 3}, {G1K_FREQ, 7}};
    for (const Case& c : cases) {
        ParamValue v{};
        v.u = c.value;
        EXPECT_EQ(dev->ops.OpWrite(dev.get(), c.index, &v), 0);
    }
    ParamValue v{};
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), G1K_STATUS, &v), 1);
    MessageWindow::PumpUntil([&] { return adc.Keys().size() >= 5; }, 2000);
    EXPECT_EQ(adc.Keys(), "BCA37");
    EXPECT_EQ(adc.Get("range"), 0);
    EXPECT_EQ(adc.Get("rate"), 7);
    COM_CloseLinkPort(&dev->link);
}

TEST_F(UsbAdc, RunAcrossTheCounterWrapWithExternalStart) {
    adc.Set("counter_start", 64800);  // wraps about 0.7 s into the run
    const double t0 = CLK_NowMs();
    // Rises to 150 mV after a while, falls back, rises again: one start only,
    // until it has been below threshold - 2 mV.
    adc.SetSignal([](double ms) { return ms > 600 && ms < 1100 ? 150.0 : 50.0; });
    dev->params[G1K_FREQ].val.u = 4;  // 100 S/s
    dev->params[G1K_RANGE].val.u = 2;
    dev->params[G1K_EXSTART].val.u = 1;
    dev->params[G1K_THRESHOLD].val.d = 100.0;
    dev->params[G1K_MULT].val.d = 1.0;
    ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    // Until the converter's own clock is past the fall and the wrap, and the
    // steps counted below have come.
    Points p;
    MessageWindow::PumpUntil(
        [&] {
            TakeInto(&p);
            size_t i = 1;
            while (i < p.t.size() && p.t[i] - p.t[i - 1] > 15) ++i;
            return adc.InstrumentNowMs() > 1150 && i + 100 < p.t.size();
        },
        10000);
    TakeInto(&p);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    EXPECT_EQ(adc.Keys().substr(0, 1), "X");
    EXPECT_NE(adc.Keys().find("C4"), std::string::npos);
    ASSERT_GT(p.t.size(), 100u);
    size_t i = 1;
    while (i < p.t.size() && p.t[i] - p.t[i - 1] > 15) ++i;  // frames at the power-on rate first
    size_t steps = 0;
    for (; i < p.t.size(); ++i, ++steps) EXPECT_NEAR(p.t[i] - p.t[i - 1], 10.0, 0.01) << i;
    EXPECT_GT(steps, 100u);
    EXPECT_GT(p.t.front(), t0 - 200);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(DRV_PeekWord(&dev->params[G1K_RANGE]), 2u);
    EXPECT_EQ(DRV_PeekWord(&dev->params[G1K_FREQ]), 4u);
    EXPECT_EQ(DRV_PeekWord(&dev->params[G1K_STATUS]), 0u);
}

TEST_F(UsbAdc, SilenceEndsTheStreamWithTimeOut) {
    // At 100 S/s the scaled silence (150 ms) stays far above the frames' gaps.
    const drvtest::TimeScale scale(0.01);
    RunningAt100();
    dev->params[G1K_FREQ].val.u = 4;
    ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    // Until the converter runs at the rate set and its frames are read.
    Points p;
    MessageWindow::PumpUntil(
        [&] {
            TakeInto(&p);
            return adc.Int("rate") == 4 && p.t.size() >= 5;
        },
        5000);
    // The silence counts from the last frame, which left the converter before
    // the stream was switched off: a frame period earlier, more when the
    // simulator fell behind. Frames go out once their due time has come,
    // so the last one left no earlier than the due time before the next.
    const double period = 1000.0 / vsim::UsbAdcSim::RateOf(int(adc.Int("rate")));
    const double lastFrameNotBefore = adc.Get("next_due") - period;
    adc.Set("streaming", 0);
    const double t0 = CLK_NowMs();
    const double silentBeforeT0 = std::max(0.0, adc.InstrumentNowMs() - lastFrameNotBefore);
    MessageWindow::PumpUntil([&] { return COM_GetErrors(&dev->link) == 10000; }, 20000);
    EXPECT_EQ(COM_GetErrors(&dev->link), 10000u);
    EXPECT_GT(CLK_NowMs() - t0 + silentBeforeT0, DRV_Ms(14000));
    EXPECT_EQ(DRV_PeekStatus(&dev->params[G1K_SIGNAL]), static_cast<uint32_t>(ERROR_TIMEOUT));
    EXPECT_EQ(dev->ops.OpRead(dev.get(), G1K_RANGE), ERROR_TIMEOUT);
    DEV_Deinit(dev.get(), nullptr);
}

TEST_F(UsbAdc, TimesNeverStepBackWhenTheCounterRunsAhead) {
    RunningAt100();
    dev->params[G1K_FREQ].val.u = 4;  // 100 S/s
    ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    // From here the test moves the converter's clock.
    adc.UseManualClock(adc.InstrumentNowMs());
    auto inStep = [&] {
        for (int i = 0; i < 8; ++i) {
            adc.AdvanceClock(20);
            MessageWindow::PumpUntil([] { return false; }, 20);
        }
    };
    inStep();
    // 400 ms of frames at once: the counter is far ahead of the clock and the
    // stream is tied back to it.
    adc.AdvanceClock(400);
    MessageWindow::PumpUntil([] { return false; }, 60);
    inStep();
    const Points p = Take();
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    ASSERT_GT(p.t.size(), 50u);
    for (size_t i = 1; i < p.t.size(); ++i) EXPECT_GT(p.t[i], p.t[i - 1]) << i;
}
