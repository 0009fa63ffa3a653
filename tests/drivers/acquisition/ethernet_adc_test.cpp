// The Ethernet A/D converter driver against the simulated converter on a
// loopback TCP port: identification, the settings as commands, a run through
// the framework with its three signals, input edges as station actions,
// counter wraps, and a stream that stops or a connection that is reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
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
#include "drivers/virtual/ethernet_adc.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/adc/eth_adc_sim.h"
#include "testdrivers/recording_window.h"
#include "testdrivers/queued_points.h"

using testkit::MessageWindow;
using Cmds = std::vector<std::string>;

namespace {

using Points = testkit::QueuedPoints;

// From the first step of the new rate on (the converter starts at its old
// rate until the settings arrive), the steps are `step` ms apart, give or
// take the counter's ticks of a converter that is late with a packet; a
// converter starts its sampling over at each setting it takes, so the few
// settings of the start-up may leave an odd gap each. The number of steps.
size_t ExpectSteps(const std::vector<double>& t, double step) {
    size_t i = 1;
    while (i < t.size() && t[i] - t[i - 1] > step * 1.5) ++i;
    size_t n = 0, odd = 0;
    for (; i < t.size(); ++i, ++n) {
        EXPECT_GT(t[i], t[i - 1]) << i;
        if (std::fabs(t[i] - t[i - 1] - step) > 1.0) ++odd;
    }
    EXPECT_LE(odd, 4u);
    return n;
}

// The steps ExpectSteps counts, without its checks: what a test waits for.
size_t StepsSoFar(const std::vector<double>& t, double step) {
    size_t i = 1;
    while (i < t.size() && t[i] - t[i - 1] > step * 1.5) ++i;
    return i < t.size() ? t.size() - i : 0;
}

}  // namespace

namespace {

class EthernetAdc : public ::testing::Test {
protected:
    void SetUp() override {
        // The reader's passes and the settle waits at a tenth, the
        // preparation's posts too; the converter's own rates stay.
        DRV_SetTimeScale(0.1);
        DEV_SetPaceScale(0.1);
        ASSERT_TRUE(adc.Start("127.0.0.1", 0));
        dev.reset(DEV_Create(W28_Create));
        ASSERT_NE(dev, nullptr);
        Aim(dev.get(), adc);
    }
    void TearDown() override {
        DRV_SetTimeScale(1.0);
        DEV_SetPaceScale(1.0);
    }
    static void Aim(DeviceContext* d, const vsim::EthAdcSim& sim) {
        std::wcscpy(d->link.host, L"127.0.0.1");
        d->link.port = sim.port();
        d->link.connectTimeout = 1000;
    }
    Points Take(int record) { return testkit::TakeQueuedPoints(&dev->params[record]); }
    void TakeInto(int record, Points* p) { testkit::TakeQueuedPointsInto(&dev->params[record], p); }
    std::vector<UINT> actions;
    std::vector<double> actionTimes;
    MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART || msg == APPM_EXTMARK || msg == APPM_EXTSTOP) {
            actions.push_back(msg);
            if (l) actionTimes.push_back(DEV_TakeEventTime(reinterpret_cast<double*>(l)));
            return 0;
        }
        return std::nullopt;
    }};
    vsim::EthAdcSim adc;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace

TEST_F(EthernetAdc, Identification) {
    struct Case {
        const char* reply;
        int found;
        std::vector<std::wstring> ids;
    };
    const Case cases[] = {
        {"WEZO2800-HW1.2-FW3.4-SN123", 1, {L"WEZO2800", L"1.2", L"3.4", L"123"}},
        {"WEZO2800", 1, {L"WEZO2800", L"n/a", L"n/a", L"n/a"}},
        {"WEZO2801-HW1.2", 0, {}},
    };
    for (const Case& c : cases) {
        adc.SetIdentity(c.reply);
        ASSERT_EQ(dev->ops.OpOpen(dev.get()), 0);
        wchar_t ids[4][64] = {};
        EXPECT_EQ(DEV_Identify(dev.get(), ids[0], ids[1], ids[2], ids[3]), c.found) << c.reply;
        for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(ids[i], c.ids[i]) << c.reply;
        if (!c.found) {
            EXPECT_EQ(dev->id[0], L'\0');
        }
        dev->ops.OpClose(dev.get());
    }
    const Cmds cmds = adc.Commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], "#ETX00");
    EXPECT_EQ(cmds[1], "#INTRO");
}

TEST_F(EthernetAdc, SilentConverterIsNotIdentified) {
    adc.SetIntroSilent(true);
    ASSERT_EQ(dev->ops.OpOpen(dev.get()), 0);
    // No answer ever comes: the reply time-out at its floor.
    const drvtest::ReplyTimeScale replies(dev.get(), 0.1);
    const double t0 = CLK_NowMs();
    EXPECT_EQ(DEV_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_LT(CLK_NowMs() - t0, 2000);
    dev->ops.OpClose(dev.get());
}

TEST_F(EthernetAdc, SettingsGoOutAsCommands) {
    ASSERT_EQ(dev->ops.OpOpen(dev.get()), 0);
    struct Case {
        int index;
        ParamValue value;
        const char* command;
    };
    auto U = [](uint32_t u) { ParamValue v{}; v.u = u; return v; };
    auto D = [](double d) { ParamValue v{}; v.d = d; return v; };
    const Case cases[] = {
        {W28_RANGE_B, U(5), "#CFB34"},      // cut to range 2, rate shadow 2
        {W28_FREQ_A, U(3), "#CFA19"},       // range shadow 1
        {W28_RANGE_A, U(2), "#CFA35"},      // now with rate shadow 3
        {W28_FREQ_B, U(12), "#CFB42"},      // cut to rate 10
        {W28_ANALOG_OUT, D(2500.0), "#SA250"},
        {W28_ANALOG_OUT, D(1234.0), "#SA123"},
        {W28_DIG_OUT, U(6), "#SDG12"},
        {W28_DIG_OUT, U(15), "#SDG33"},
    };
    for (const Case& c : cases) EXPECT_EQ(dev->ops.OpWrite(dev.get(), c.index, &c.value), 0) << c.command;
    ASSERT_TRUE(adc.WaitForCommands(std::size(cases)));
    const Cmds cmds = adc.Commands();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cmds[i], cases[i].command);
    EXPECT_EQ(dev->params[W28_RANGE_B].val.u, 2u);
    EXPECT_EQ(dev->params[W28_T_FREQB].val.u, 10u);
    const vsim::EthAdcState st = adc.State();
    EXPECT_EQ(st.range[0], 2);
    EXPECT_EQ(st.rate[0], 3);
    EXPECT_EQ(st.range[1], 2);
    EXPECT_EQ(st.rate[1], 10);
    EXPECT_EQ(st.analogOut, 1230);
    EXPECT_EQ(st.outputs, 15);
    const ParamValue none = U(0);
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), W28_STATUS_A, &none), 1);
    dev->ops.OpClose(dev.get());
}

TEST_F(EthernetAdc, ValidationRoundsTheAnalogOutputAndDescribesTheSignals) {
    dev->params[W28_ANALOG_OUT].val.d = 1234.0;
    std::wcscpy(static_cast<wchar_t*>(dev->params[W28_QUANT_A].val.blob.data), L"current");
    std::wcscpy(static_cast<wchar_t*>(dev->params[W28_UNIT_A].val.blob.data), L"uA");
    dev->params[W28_DECIMALS_A].val.u = 4;
    dev->link.port = 1;
    EXPECT_EQ(dev->ops.OpValidate(dev.get(), -1), 0);
    EXPECT_DOUBLE_EQ(dev->params[W28_ANALOG_OUT].val.d, 1230.0);
    EXPECT_EQ(dev->link.port, 10001);
    EXPECT_STREQ(dev->params[W28_SIGNAL_A].quant, L"current");
    EXPECT_STREQ(dev->params[W28_SIGNAL_A].unit, L"uA");
    EXPECT_EQ(DPF_GETDECIMALS(dev->params[W28_SIGNAL_A].flags), 4u);
    EXPECT_EQ(dev->ops.OpValidate(dev.get(), -1), 1);
}

TEST_F(EthernetAdc, OldMethodFilesGetOneTriggerRowPerInput) {
    dev->params[W28_CONFI2].val.u = 0x2800;
    EXPECT_EQ(dev->ops.OpEvent(dev.get(), DEVE_QUERY | DEVE_LOADED, 0), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev.get(), DEVE_LOADED, 250), 1);
    EXPECT_EQ(dev->params[W28_CONFI2].val.u, 0x32800u);
    EXPECT_EQ(dev->ops.OpEvent(dev.get(), DEVE_SPECTRUM, 0), 0);
}

TEST_F(EthernetAdc, RunStreamsThreeSignalsAndInputEdgesAct) {
    adc.SetSignal(0, [](double) { return 12.3456; });
    adc.SetSignal(1, [](double ms) { return -ms / 1000.0; });
    // All inputs high; input 1 falls 300 ms into the stream (a run start).
    adc.SetInputs([](double ms) { return ms > 300 ? 0xE : 0xF; });
    dev->params[W28_FREQ_A].val.u = 8;  // 200 S/s
    dev->params[W28_FREQ_B].val.u = 7;  // 100 S/s
    dev->params[W28_FREQ_D].val.u = 1;  // 100 S/s
    dev->params[W28_MULT_A].val.d = 2.0;
    dev->params[W28_OFFSET_A].val.d = 1.0;
    ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
    dev->signals[2].disabled = 0;  // the inputs are measured too
    DeviceProgress progress{1, 0, nullptr};
    const double t0 = CLK_NowMs();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, &progress), 0);
    // Until the start has come and enough of each stream for the counts below.
    Points a, b, d;
    MessageWindow::PumpUntil(
        [&] {
            TakeInto(W28_SIGNAL_A, &a);
            TakeInto(W28_SIGNAL_B, &b);
            TakeInto(W28_DIG_IN, &d);
            return !actions.empty() && StepsSoFar(a.t, 5.0) > 100 && StepsSoFar(b.t, 10.0) > 50 && d.t.size() > 50;
        },
        10000);
    const double t1 = CLK_NowMs();
    TakeInto(W28_SIGNAL_A, &a);
    TakeInto(W28_SIGNAL_B, &b);
    TakeInto(W28_DIG_IN, &d);
    EXPECT_EQ(DEV_Deinit(dev.get(), &progress), 0);

    EXPECT_TRUE(adc.WaitForLastCommand("#ETX00")) << "the stream is stopped at the end";
    const Cmds cmds = adc.Commands();
    ASSERT_GE(cmds.size(), 4u);
    EXPECT_EQ(cmds[0], "#ETX00");
    EXPECT_EQ(cmds[1], "#INTRO");
    EXPECT_EQ(cmds[2], "#ETX23");  // A and B, digital 100 S/s
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "#CFA24"), cmds.end());
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "#CFB23"), cmds.end());
    EXPECT_EQ(cmds.back(), "#ETX00");

    ASSERT_GT(a.t.size(), 100u);
    ASSERT_GT(b.t.size(), 50u);
    ASSERT_GT(d.t.size(), 50u);
    for (double v : a.v) EXPECT_NEAR(v, 12.3456 * 2 + 1, 1e-9);
    // Times rise in the converter's steps and stay near the program clock.
    EXPECT_GT(ExpectSteps(a.t, 5.0), 100u);
    EXPECT_GT(ExpectSteps(b.t, 10.0), 50u);
    EXPECT_GT(a.t.front(), t0 - 300);
    EXPECT_LT(a.t.back(), t1 + 300);
    // Channel B follows its ramp: the value against the time is a line.
    const double slope = (b.v.back() - b.v.front()) / (b.t.back() - b.t.front());
    EXPECT_NEAR(slope, -1.0 / 1000.0, 1e-6);
    EXPECT_EQ(dev->params[W28_RANGE_A].val.u, 1u);
    EXPECT_EQ(dev->params[W28_FREQ_A].val.u, 8u);

    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], static_cast<UINT>(APPM_EXTSTART));
    // The start carries the time of the sample that completed the filter.
    ASSERT_EQ(actionTimes.size(), 1u);
    const auto low = std::find(d.v.begin(), d.v.end(), 14.0);
    ASSERT_NE(low, d.v.end());
    EXPECT_DOUBLE_EQ(actionTimes[0], d.t[static_cast<size_t>(low - d.v.begin())]);
}

// The framework writes the channel settings as soon as the initiation has
// returned; the stream word must be on the link before them however late the
// stream thread gets to run. The settle waits take no time here, as a thread
// that starts later than they last, over several initiations.
TEST_F(EthernetAdc, StreamWordGoesOutBeforeTheChannelSettings) {
    const drvtest::FastClock noSettle(0);
    dev->params[W28_RANGE_A].val.u = 2;
    dev->params[W28_FREQ_A].val.u = 8;
    dev->params[W28_FREQ_D].val.u = 1;
    ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
    for (int round = 0; round < 24; ++round) {
        const size_t before = adc.Commands().size();
        auto taken = [&] {
            const Cmds all = adc.Commands();
            return Cmds(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        };
        ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
        // Until the preparation's last write, the digital outputs, has come.
        const std::function<bool()> written = drvtest::MarkBehindJobs(dev.get());
        ASSERT_TRUE(written);
        MessageWindow::PumpUntil(
            [&] {
                const Cmds now = taken();
                return written() && std::find(now.begin(), now.end(), "#SDG00") != now.end();
            },
            5000);
        const Cmds cmds = taken();
        EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
        const auto stream = std::find(cmds.begin(), cmds.end(), "#ETX23");  // A and B, digital 100 S/s
        const auto settings =
            std::find_if(cmds.begin(), cmds.end(), [](const std::string& c) { return c.rfind("#CF", 0) == 0; });
        ASSERT_NE(stream, cmds.end()) << round;
        ASSERT_NE(settings, cmds.end()) << round;
        EXPECT_LT(stream - cmds.begin(), settings - cmds.begin()) << round << ": " << *settings;
        EXPECT_NE(std::find(cmds.begin(), cmds.end(), "#CFA40"), cmds.end()) << round;
        EXPECT_EQ(adc.State().range[0], 2) << round;
    }
}

TEST_F(EthernetAdc, TimesRunOnAcrossTheCounterWrap) {
    adc.SetSignal(0, [](double) { return 1.0; });
    adc.SetCounterTicks(999600);  // wraps 100 ms into the stream
    dev->params[W28_FREQ_A].val.u = 9;  // 400 S/s
    ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
    dev->signals[1].disabled = 1;
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    // Until the counts below have come: 125 ms of steps, past the wrap.
    Points a;
    MessageWindow::PumpUntil(
        [&] {
            TakeInto(W28_SIGNAL_A, &a);
            return a.t.size() > 50 && StepsSoFar(a.t, 2.5) > 50;
        },
        10000);
    TakeInto(W28_SIGNAL_A, &a);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    EXPECT_TRUE(Take(W28_SIGNAL_B).t.empty());
    ASSERT_GT(a.t.size(), 50u);
    EXPECT_GT(ExpectSteps(a.t, 2.5), 50u);
}

TEST_F(EthernetAdc, StreamThatStopsOrConnectionResetEndsWithTimeOut) {
    // The silence is counted on a rule clock that stands still until the
    // test moves it on: the limit holds exactly however slow the machine.
    drvtest::StillClock clock;
    vsim::EthAdcSim second;
    ASSERT_TRUE(second.Start("127.0.0.1", 0));
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> other(DEV_Create(W28_Create), DEV_Free);
    Aim(other.get(), second);
    for (DeviceContext* d : {dev.get(), other.get()}) {
        d->params[W28_FREQ_A].val.u = 8;
        ASSERT_EQ(DEV_BuildSignals(d), 0);
        ASSERT_EQ(DEV_Init(d, window.hwnd(), 1, nullptr), 0);
    }
    // Both streams running.
    MessageWindow::PumpUntil([&] { return adc.PacketsSent(0xA) >= 2 && second.PacketsSent(0xA) >= 2; }, 3000);
    adc.PauseStream(true);
    second.Reset();
    auto failed = [&](DeviceContext* d) { return COM_GetErrors(&d->link) == 10000; };
    // Short of the limit the readers go on, pass after pass.
    const double limit = DRV_Ms(W28_SILENCE_MS);
    clock.Advance(limit - 1);
    MessageWindow::PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(failed(dev.get()));
    EXPECT_FALSE(failed(other.get()));
    // Past it, counted from anything that was still on its way as well.
    clock.Advance(limit + 1);
    MessageWindow::PumpUntil([&] { return failed(dev.get()) && failed(other.get()); }, 10000);
    for (DeviceContext* d : {dev.get(), other.get()}) {
        EXPECT_EQ(COM_GetErrors(&d->link), 10000u);
        EXPECT_EQ(DRV_PeekStatus(&d->params[W28_SIGNAL_A]), static_cast<uint32_t>(ERROR_TIMEOUT));
        EXPECT_EQ(DRV_PeekStatus(&d->params[W28_RANGE_A]), static_cast<uint32_t>(ERROR_TIMEOUT));
        EXPECT_EQ(dev->ops.OpRead(d, W28_SIGNAL_A), ERROR_TIMEOUT);
    }
    for (DeviceContext* d : {dev.get(), other.get()}) DEV_Deinit(d, nullptr);
}
