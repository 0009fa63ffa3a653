// The USB starter and marker on a virtual COM port, against the simulated
// unit on a pty: the stream check, a run at 250 and 400 samples/s with the
// measured rate, an input edge to one action, foreign bytes, and a unit that
// falls silent.
#include <gtest/gtest.h>

#include <atomic>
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
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/quiet_probe.h"
#include "drivers/virtual/serial_starter.h"
#include "drivers/virtual/starter_inputs.h"
#include "foundation/clock.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"
#include "sim/unit/serial_starter_sim.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"

using testkit::MessageWindow;

namespace {

constexpr int kPort = 6;

struct Action {
    UINT msg;
    double time;
};

// For one scope every rule sleep of the driver ends with the unit brought up
// to its clock and what it said handed to the port, on the driver's thread:
// each pass finds all the unit sent up to the pass's start, however late the
// unit's own thread got the CPU. A rate read over a few short passes then
// shows the driver's measure, not the scheduler (a unit a few ms behind at
// the first or last pass of the window would move it by a tenth).
class UnitCaughtUpEachPass {
public:
    explicit UnitCaughtUpEachPass(vsim::SerialStarterSim* unit) {
        unit_ = unit;
        DRV_SetClock(nullptr, PassSleep);
    }
    ~UnitCaughtUpEachPass() {
        DRV_SetClock(nullptr, nullptr);
        unit_ = nullptr;
    }
    UnitCaughtUpEachPass(const UnitCaughtUpEachPass&) = delete;
    UnitCaughtUpEachPass& operator=(const UnitCaughtUpEachPass&) = delete;

private:
    static void PassSleep(uint32_t ms) {
        Sleep(ms);
        vsim::SerialStarterSim* unit = unit_.load();
        // Once more when the catching up was held up itself (a lock, the
        // CPU): the pass times what it reads from its own start, so the
        // unit must have said all it had to say by just before that.
        for (int i = 0; unit && i < 100; ++i) {
            const double before = CLK_NowMs();
            unit->CatchUp();
            if (CLK_NowMs() - before < 1.0) break;
        }
    }
    static inline std::atomic<vsim::SerialStarterSim*> unit_{nullptr};
};

class SerialStarter : public ::testing::Test {
protected:
    void SetUp() override {
        // A wait on a unit that has fallen silent ends at once.
        drvtest::UseQuietPeers();
        ASSERT_TRUE(unit.Start());
        vtest::MapComPorts(tmp, {{kPort, unit.path()}});
        dev.reset(DEV_Create(B30_Create));
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = kPort;
    }
    void BuildSignals() {
        ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
        ASSERT_EQ(dev->signalCount, 1);
        dev->signals[0].disabled = 0;
    }
    std::vector<double> TakeTimes() {
        std::vector<double> t;
        TakeTimesInto(&t, nullptr);
        return t;
    }
    // Adds the times queued since to t; every pass that read samples queued
    // one block, counted in passes.
    void TakeTimesInto(std::vector<double>* t, size_t* passes) {
        DataQueueUse use(&dev->params[B30_INPUTS]);
        DataBlock b{};
        while (use.queue() && DEV_PopDataBlock(use.queue(), &b) == 1) {
            for (uint32_t i = 0; i < b.count; ++i) t->push_back(b.times[i]);
            if (passes) ++*passes;
            DEV_FreeDataBlock(&b);
        }
    }
    // "Frequency" once `passes` passes have queued samples.
    double RateAfterPasses(size_t passes) {
        std::vector<double> t;
        size_t queued = 0;
        MessageWindow::PumpUntil(
            [&] {
                TakeTimesInto(&t, &queued);
                return queued >= passes;
            },
            5000);
        return DRV_PeekValue(&dev->params[B30_FREQ]);
    }
    std::vector<Action> got;
    vtest::TempDir tmp;
    vsim::SerialStarterSim unit;
    MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART || msg == APPM_EXTSTOP || msg == APPM_EXTMARK) {
            got.push_back({msg, l ? DEV_TakeEventTime(reinterpret_cast<double*>(l)) : -1});
            return 0;
        }
        return std::nullopt;
    }};
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

TEST(SerialStarterStream, OnlySampleBytesCount) {
    const uint8_t bytes[] = {0x90, 0x97, 0x41, 0x98, 0x8F, 0x93, 0xFF, 0x95};
    double values[8] = {};
    ASSERT_EQ(B30_DecodeStream(bytes, sizeof bytes, values), 4u);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 7);
    EXPECT_EQ(values[2], 3);
    EXPECT_EQ(values[3], 5);
}

TEST_F(SerialStarter, LinkDefaultsValidationAndIdentification) {
    EXPECT_EQ(dev->link.baud, 115200u);
    EXPECT_EQ(dev->link.timeout, 1000u);
    EXPECT_EQ(dev->ops.OpOpen, nullptr);
    EXPECT_EQ(dev->params[B30_CONFI0].val.u, 0x12821u);
    EXPECT_EQ(B30_Validate(dev.get(), -1), 0);
    EXPECT_EQ(dev->params[B30_CONFI0].val.u, 0x2821u);
    EXPECT_EQ(dev->params[B30_CONFI0 + 2].val.u, 0x2800u);
    EXPECT_EQ(B30_Validate(dev.get(), -1), 1);

    unit.Set("rate", 2500);  // 110 samples to look at, ten times as fast
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t ids[4][64] = {};
    ASSERT_EQ(B30_Identify(dev.get(), ids[0], ids[1], ids[2], ids[3]), 1);
    EXPECT_STREQ(ids[0], L"BREMO30");
    EXPECT_STREQ(ids[3], L"n/a");
    unit.Set("junk_every", 50);
    EXPECT_EQ(B30_Identify(dev.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    COM_CloseLinkPort(&dev->link);
}

// The stream runs at five times the unit's rate and the driver's passes
// take a fifth as long: as many samples and passes in a fifth of the time,
// the rate measured five times as high. (Shorter passes than that would let
// the scheduler's jitter show in the measured rate.)
TEST_F(SerialStarter, RunMeasuresTheRateAndStartsOnce) {
    const drvtest::TimeScale scale(0.2);
    unit.Set("rate", 1250);
    unit.Set("inputs", 1);
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    const UnitCaughtUpEachPass caughtUp(&unit);
    // The input falls 120 ms into the stream the driver reads, at the unit's
    // clock; on the program's clock by the two clocks' offset, read between
    // two readings of the program's clock close enough together that no
    // other thread ran between them.
    double offset = 0;
    for (int i = 0; i < 100; ++i) {
        const double before = CLK_NowMs();
        const double unitNow = unit.InstrumentNowMs();
        const double after = CLK_NowMs();
        offset = (before + after) / 2 - unitNow;
        if (after - before < 0.5) break;
    }
    const double edgeAt = unit.InstrumentNowMs() + 120;
    unit.SetInputs([edgeAt](double ms) { return ms < edgeAt ? 1 : 0; });
    const double tEdge = edgeAt + offset;
    // Past the thirty passes the measured rate averages (the first pass may
    // be far off: it may meet a burst right behind the discard), and the
    // start and the samples counted below have come.
    std::vector<double> t;
    size_t passes = 0;
    MessageWindow::PumpUntil(
        [&] {
            TakeTimesInto(&t, &passes);
            return passes > STM_RATE_HISTORY && t.size() > 300 && !got.empty();
        },
        5000);
    const double freq = DRV_PeekValue(&dev->params[B30_FREQ]);
    TakeTimesInto(&t, nullptr);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    MessageWindow::Pump();
    EXPECT_NEAR(freq, 1250, 125);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, static_cast<UINT>(APPM_EXTSTART));
    // The input's filter time (40 ms) is not the driver's to shorten; the
    // passes that decide how late the edge is seen are.
    EXPECT_NEAR(got[0].time, tEdge + 40, 30);
    ASSERT_GT(t.size(), 300u);
    for (size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i], t[i - 1]) << i;
    EXPECT_EQ(DRV_PeekStatus(&dev->params[B30_INPUTS]), 0u);
    EXPECT_EQ(dev->ops.OpRead(dev.get(), B30_FREQ), 0);
}

TEST_F(SerialStarter, FasterUnitAndForeignBytes) {
    // Passes of 8 ms, past the thirty the measured rate averages: well
    // within its tenth.
    const drvtest::TimeScale scale(0.1);
    unit.Set("rate", 2000);
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    const UnitCaughtUpEachPass caughtUp(&unit);
    unit.Set("junk_every", 10);
    EXPECT_NEAR(RateAfterPasses(STM_RATE_HISTORY + 2), 2000, 200);
    EXPECT_EQ(DRV_PeekStatus(&dev->params[B30_INPUTS]), 0u);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
    EXPECT_TRUE(got.empty());
}

// A line that hands the unit's bytes on only every other pass (a converter
// holding them): the passes between find nothing, and the rate is still the
// unit's. Taken over the passes that read samples alone it would read twice
// as high. The rate is read as a burst has come in, so the thirty passes
// hold about fifteen bursts and one more or less moves it by a fifteenth.
TEST_F(SerialStarter, BurstsOnTheLineKeepTheUnitsRate) {
    const drvtest::TimeScale scale(0.1);
    unit.Set("rate", 2000);
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    const UnitCaughtUpEachPass caughtUp(&unit);
    unit.Set("burst_ms", 16);
    EXPECT_NEAR(RateAfterPasses(STM_RATE_HISTORY + 2), 2000, 400);
    EXPECT_EQ(DRV_PeekStatus(&dev->params[B30_INPUTS]), 0u);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
}

TEST_F(SerialStarter, SilentUnitIsReportedAfterFifteenSeconds) {
    const drvtest::TimeScale scale(0.01);
    unit.Set("rate", 2500);
    BuildSignals();
    ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), 0);
    MessageWindow::PumpUntil([] { return false; }, 30);
    // The driver counts the silence from the last bytes it got. The unit is
    // brought up to its clock before it stops, so that its last bytes leave
    // at the silence's start here even when a busy machine held the unit's
    // own thread up for some milliseconds before it (a silence begun that
    // much earlier, which the driver rightly reports that much sooner).
    const double t0 = CLK_NowMs();
    unit.CatchUp();
    unit.Set("streaming", 0);
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return COM_GetErrors(&dev->link) == 10000; }, 20000));
    EXPECT_GT(CLK_NowMs() - t0, DRV_Ms(14500));
    EXPECT_EQ(DRV_PeekStatus(&dev->params[B30_INPUTS]), static_cast<uint32_t>(ERROR_TIMEOUT));
    EXPECT_EQ(DRV_PeekStatus(&dev->params[B30_FREQ]), static_cast<uint32_t>(ERROR_TIMEOUT));
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
}

TEST_F(SerialStarter, InitFailsWithoutAStream) {
    const drvtest::ReplyTimeScale replies(dev.get(), 0.1);
    unit.Set("streaming", 0);
    EXPECT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, nullptr), ERROR_FILE_INVALID);
}

}  // namespace
