// The COM loop starter and marker against the simulated loop plug on a port
// with modem lines: recognised by both loops and refused without either, CTS
// and DSR edges to start and mark, the sampling rate, and the lines RTS and
// DTR while it runs and after.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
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
#include "drivers/kit/quiet_probe.h"
#include "drivers/virtual/loop_starter.h"
#include "foundation/clock.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"
#include "sim/unit/line_plug_sim.h"
#include "support/test_support.h"
#include "testdrivers/queued_points.h"
#include "testdrivers/recording_window.h"

using testkit::MessageWindow;

namespace {

constexpr int kPort = 7;

struct Action {
    UINT msg;
    double time;
};

class LoopStarter : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver's settle wait at a tenth; the sampling and the filters
        // are the unit's and stay. A wait for an echo that cannot come ends
        // at once.
        DRV_SetTimeScale(0.1);
        drvtest::UseQuietPeers();
        ASSERT_TRUE(plug.Start());
        vtest::MapComPorts(tmp, {{kPort, plug.ComEntry()}});
        dev.reset(DEV_Create(LOOP_Create));
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = kPort;
    }
    void TearDown() override { DRV_SetTimeScale(1.0); }
    std::vector<Action> got;
    vtest::TempDir tmp;
    vsim::LinePlug plug{tmp.file("com7.lines")};
    MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART || msg == APPM_EXTSTOP || msg == APPM_EXTMARK) {
            got.push_back({msg, l ? DEV_TakeEventTime(reinterpret_cast<double*>(l)) : -1});
            return 0;
        }
        return std::nullopt;
    }};
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

TEST_F(LoopStarter, RecognisedOnlyWithBothLoops) {
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(LOOP_Validate(dev.get(), -1), 0);
    EXPECT_EQ(dev->params[LOOP_CONFI0].val.u, 0x2821u);
    EXPECT_EQ(LOOP_Validate(dev.get(), -1), 1);
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t ids[4][64] = {};
    ASSERT_EQ(LOOP_Identify(dev.get(), ids[0], ids[1], ids[2], ids[3]), 1);
    EXPECT_STREQ(ids[0], L"LoopSM");
    EXPECT_NE(plug.Received().find("ABCDE\r"), std::string::npos);
    plug.SetRingFromRts(false);
    EXPECT_EQ(LOOP_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    plug.SetRingFromRts(true);
    plug.SetEcho(false);
    EXPECT_EQ(LOOP_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr), 0);
    COM_CloseLinkPort(&dev->link);
    EXPECT_EQ(LOOP_Identify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(LoopStarter, InitRefusedWithoutRingLoop) {
    plug.SetRingFromRts(false);
    EXPECT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), ERROR_FILE_INVALID);
}

TEST_F(LoopStarter, LineEdgesStartAndMarkWhileRtsOnAndDtrOff) {
    plug.SetInputs(MS_CTS_ON | MS_DSR_ON);
    ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
    dev->signals[0].disabled = 0;
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    EXPECT_TRUE(plug.Rts());
    EXPECT_FALSE(plug.Dtr());
    const double t0 = CLK_NowMs();
    // CTS drops for good at 50 ms; DSR carries a 20 ms dip, then drops at
    // 170 ms; the filters take 40 ms.
    plug.Play({{50, MS_DSR_ON}, {110, 0}, {130, MS_DSR_ON}, {170, 0}});
    // The points are taken as they come, until both edges are among them:
    // the reader posts a block's actions before it queues the block.
    testkit::QueuedPoints inputs;
    const auto changes = [&] {
        size_t n = 0;
        for (size_t i = 1; i < inputs.v.size(); ++i) n += inputs.v[i] != inputs.v[i - 1];
        return n;
    };
    MessageWindow::PumpUntil(
        [&] {
            testkit::TakeQueuedPointsInto(&dev->params[LOOP_INPUTS], &inputs);
            return got.size() >= 2 && CLK_NowMs() - t0 > 270 && changes() >= 2;
        },
        4000);
    EXPECT_TRUE(plug.Rts());
    EXPECT_FALSE(plug.Dtr());
    const double freq = DRV_PeekValue(&dev->params[LOOP_FREQ]);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    MessageWindow::Pump();
    EXPECT_TRUE(plug.Rts());
    EXPECT_TRUE(plug.Dtr());
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(plug.Played().size(), 4u);
    // The delivered inputs are the filtered ones (CTS bit 0, DSR bit 1): CTS
    // falls, then DSR for good; the 20 ms dip never gets through. Each action
    // carries the time of the sample that completed its filter. How late
    // that sample comes after the line changed depends on how busy the
    // machine is, so it is checked against the samples, not the clock.
    ASSERT_FALSE(inputs.v.empty());
    EXPECT_EQ(inputs.v.front(), 3.0);
    std::vector<size_t> edges;
    for (size_t i = 1; i < inputs.v.size(); ++i)
        if (inputs.v[i] != inputs.v[i - 1]) edges.push_back(i);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(inputs.v[edges[0]], 2.0);
    EXPECT_EQ(inputs.v[edges[1]], 0.0);
    EXPECT_EQ(got[0].msg, static_cast<UINT>(APPM_EXTSTART));
    EXPECT_DOUBLE_EQ(got[0].time, inputs.t[edges[0]]);
    EXPECT_EQ(got[1].msg, static_cast<UINT>(APPM_EXTMARK));
    EXPECT_DOUBLE_EQ(got[1].time, inputs.t[edges[1]]);
    EXPECT_GT(got[0].time, t0);
    // Ten samples at least 5 ms apart plus the reads: under 200 per second,
    // however much slower a loaded machine makes it.
    for (size_t i = 1; i < inputs.t.size(); ++i) EXPECT_GE(inputs.t[i] - inputs.t[i - 1], 5.0) << i;
    EXPECT_GT(freq, 0);
    EXPECT_LT(freq, 205);
    EXPECT_EQ(DRV_PeekValue(&dev->params[LOOP_INPUTS]), 0);
}

}  // namespace
