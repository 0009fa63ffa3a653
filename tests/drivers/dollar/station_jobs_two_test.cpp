// The second half of the family run by the device framework: initiation on
// the framework's own port, the measurement timer's get-signal jobs, posted
// reads and writes on the request worker, deinitiation, and for every one of
// these drivers a port that is absent or taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/sko202.h"
#include "drivers/dollar/zelm.h"
#include "platform/core/winerror.h"
#include "testdrivers/recording_window.h"

namespace {

using dollartest::DriverTest;
using dollartest::kReadDone;
using dollartest::kWriteDone;
using testkit::MessageWindow;
using Cmds = std::vector<std::string>;

class StationJobsTwoTest : public dollartest::JobsTest {
protected:
    // Another simulated instrument and driver in place of the current ones.
    void Restart(const char* model, DriverCreateFn create) {
        if (dev) DEV_Free(dev);
        dev = nullptr;
        if (sim) sim->Stop();
        Start(model, create, false);
    }
};

TEST_F(StationJobsTwoTest, PortAbsentOrTakenFailsEveryInitiation) {
    struct Case {
        const char* model;
        DriverCreateFn create;
    } cases[] = {
        {"SOLKA", SOLKA_Create},     {"RIZUVI_ZERE", COLWASH_Create}, {"VIRKA", VIRKA_Create},
        {"RQ10+", RQ10_Create},      {"HVR2010_2100", HVR_Create},    {"DRAV2600", DRAV2600_Create},
        {"BRASKON", BRASKON_Create}, {"SELKOTE", SELKOTE_Create},
    };
    for (const Case& c : cases) {
        Restart(c.model, c.create);
        ASSERT_TRUE(sim->OccupyPort()) << c.model;
        EXPECT_NE(DEV_Init(dev, window.hwnd(), 0, nullptr), 0) << c.model;
        EXPECT_EQ(dev->initialised, 0u) << c.model;
        EXPECT_TRUE(Commands().empty()) << c.model;
        sim->FreePort();
        dev->link.comPort = 9;  // no such port
        EXPECT_NE(DEV_Init(dev, window.hwnd(), 0, nullptr), 0) << c.model;
        EXPECT_EQ(DEV_IsOpen(dev), 0) << c.model;
    }
}

TEST_F(StationJobsTwoTest, SolkaDrivenThroughTheWorker) {
    Start("SOLKA", SOLKA_Create, false);
    FastRuleClock();
    dev->params[8].val.u = 1;  // i_pump
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, &progress), 0);
    EXPECT_EQ(dev->initialised, 1u);
    EXPECT_EQ(sim->Int("running"), 1);
    ParamValue v{};
    v.d = 12.5;
    ASSERT_EQ(DEV_PostWrite(dev, dev->ops.OpWrite, 2, &v, window.hwnd(), kWriteDone), 1);
    ASSERT_EQ(DEV_PostRead(dev, dev->ops.OpRead, 3, window.hwnd(), kReadDone), 1);
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return Count(kReadDone) && Count(kWriteDone); }, 10000));
    EXPECT_EQ(Last(kWriteDone)->lParam, 0);
    EXPECT_EQ(sim->Int("flow"), 1250);
    EXPECT_EQ(Last(kReadDone)->wParam, 3u);
    EXPECT_EQ(Last(kReadDone)->lParam, 0);
    EXPECT_NEAR(DRV_PeekValue(&dev->params[3]), 12.5, 1e-9) << "the actual flow of the running pump";
    dev->params[9].val.u = 1;  // d_pump
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    EXPECT_EQ(sim->Int("running"), 0);
    EXPECT_EQ(dev->initialised, 0u);
}

TEST_F(StationJobsTwoTest, SignalsFollowTheMeasurementTimer) {
    struct Case {
        const char* model;
        DriverCreateFn create;
        std::vector<std::pair<const char*, double>> knobs;
        int record;
        double expected;
        const char* query;
    } cases[] = {
        {"RQ10+", RQ10_Create, {{"ambient", 452}, {"set", 452}, {"actual", 452}}, SKO_TEMP, 45.2, "$?TA"},
        {"BRASKON", BRASKON_Create, {{"lamp", 2}, {"control", 1}, {"absorbance", 7.5}}, ZELM_ABS, 7.5, "$?DA"},
    };
    for (const Case& c : cases) {
        // Notices the last case's worker posted before its deinit are still
        // in the window's queue: served here, they are not this case's.
        testkit::MessageWindow::Pump();
        got.clear();
        Restart(c.model, c.create);
        MeasureFast();
        for (const auto& [knob, value] : c.knobs) sim->Set(knob, value);
        ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0) << c.model;
        // A unit with two signals sends two notices per tick, so three
        // notices may be only two ticks: wait for the queries as well.
        auto queries = [&] {
            const Cmds sent = Commands();
            return std::count(sent.begin(), sent.end(), c.query);
        };
        ASSERT_TRUE(MessageWindow::PumpUntil([&] { return Count(APPM_SIGNALDATA) >= 3 && queries() >= 3; }, 10000))
            << c.model;
        ExpectSignalNotices(c.model);
        EXPECT_NEAR(DRV_PeekValue(&dev->params[c.record]), c.expected, 1e-9) << c.model;
        EXPECT_EQ(DEV_Deinit(dev, nullptr), 0) << c.model;
        EXPECT_GE(queries(), 3) << c.model;
    }
}

}  // namespace
