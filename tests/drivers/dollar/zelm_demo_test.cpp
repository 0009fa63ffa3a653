// The ZELM-DEMO detector: its made-up exchanges in the communication log and
// its simulated absorbance, on an injected clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/zelm_demo.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

// Drives the simulated detector through its operation table and the ZELMDEMO functions, and checks
// their results, the parameter records and the exchanges written to the communication log. The
// fixture puts the log in a temporary directory, replaces the driver clock with g_now and creates
// the device. Time stands still until a test assigns g_now, in milliseconds, which makes the
// simulation repeatable. Logged() hands out just the exchanges added since its previous call, so a
// test that wants to ignore the start-up traffic calls it once after OpInit.
double g_now = 0;
double FakeNow() { return g_now; }

using Exchange = std::pair<std::string, std::string>;

class ZelmDemoTest : public ::testing::Test {
protected:
    // The configuration directory is redirected before COM_Startup, and the fake clock is in place
    // before the device is created, so the whole life of the device runs on g_now.
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
        COM_Startup();
        COM_ConfigureLog(tmp.wfile(L"comm.log").c_str(), 1, "demo tests");
        g_now = 1000000;
        DRV_SetClock(FakeNow, nullptr);
        dev = DEV_Create(ZELMDEMO_Create);
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override {
        DRV_SetClock(nullptr, nullptr);
        DEV_Free(dev);
        COM_Shutdown();
    }
    // The exchanges logged since the last call, as (sent, received).
    std::vector<Exchange> Logged() {
        // The rows are read back from the file, so whatever is still buffered has to be written
        // out first.
        COM_FlushLog();
        const std::string text = vtest::ReadFileBytes(tmp.file("comm.log"));
        std::vector<Exchange> all;
        size_t at = 0;
        int line = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            const std::string row = text.substr(at, end - at);
            at = end + 2;
            // The first three lines are skipped without being parsed; exchanges are looked for
            // from the fourth line on.
            if (++line <= 3) continue;
            std::vector<std::string> f;
            size_t p = 0;
            // Splits the row at its tabs. The text after the last tab has no tab to end it and is
            // added after the loop. Fields 5 and 6, counted from 0, hold the sent and the received
            // text; shorter rows are dropped.
            for (size_t tab; (tab = row.find('\t', p)) != std::string::npos; p = tab + 1) f.push_back(row.substr(p, tab - p));
            f.push_back(row.substr(p));
            if (f.size() >= 7) all.emplace_back(f[5], f[6]);
        }
        // The whole file is parsed again on each call, and seen tells how many exchanges earlier
        // calls have returned. This holds as long as the log only grows during a test.
        std::vector<Exchange> fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    int Signal(double* value = nullptr) { return dev->ops.OpGetSignal(dev, 1, 0, value, nullptr, nullptr); }
    // Returns a reference, so tests can overwrite a simulation parameter as well as read it.
    double& D(int index) { return dev->params[index].val.d; }

    vtest::TempDir tmp;
    DeviceContext* dev = nullptr;
    size_t seen = 0;
};

TEST_F(ZelmDemoTest, DescribesAVirtualDetector) {
    DeviceInfo info{};
    ASSERT_EQ(ZELMDEMO_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"ZELM-DEMO");
    EXPECT_STREQ(info.name, L"ZELM DEMO");
    EXPECT_EQ(info.typeMask, 0x3000001u);
    EXPECT_EQ(dev->paramCount, ZDEMO_PARAM_COUNT);
    EXPECT_STREQ(dev->params[ZELM_LIFETIME].unit, L"min");
    EXPECT_EQ(dev->params[ZELM_SAMPLE].flags, 0x100001u);
    EXPECT_STREQ(dev->params[ZDEMO_SIGMA2].label, L"sigma2");
    EXPECT_EQ(dev->interval, 100);
    EXPECT_EQ(DEV_IsVirtual(dev), 1);
    wchar_t model[32], second[32], firmware[32], serial[32];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"ZELM DEMO");
    EXPECT_STREQ(second, L"demo");
    EXPECT_STREQ(firmware, L"1.0");
    EXPECT_STREQ(serial, L"n/a");
    EXPECT_TRUE(Logged().empty()) << "identification makes no exchange";
}

TEST_F(ZelmDemoTest, NoAbsorbanceBeforeInitiation) {
    EXPECT_EQ(Signal(), 1);
    EXPECT_EQ(dev->params[ZELM_ABS].status, 1u);
    // The log shows the carriage return as a backslash and an "r", hence the doubled backslash in
    // the expected text.
    EXPECT_EQ(Logged(), (std::vector<Exchange>{{"$?DA\\r", "$N"}}));
}

// The first takeover moves control away from the keypad; the second finds it already taken, is
// answered "$N" and gives 1.
TEST_F(ZelmDemoTest, TakeoverTwiceIsAcceptedThenRefused) {
    EXPECT_EQ(ZELMDEMO_SetRemote(dev), 0);
    EXPECT_EQ(ZELMDEMO_SetRemote(dev), 1);
    EXPECT_EQ(Logged(), (std::vector<Exchange>{{"$SOS\\r", "$Y"}, {"$SOS\\r", "$N"}}));
}

TEST_F(ZelmDemoTest, InitiationWithTheDefaultKeys) {
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    // The lamp is asked for again after "$LON", and the mode command "$MA" is refused, yet OpInit
    // has returned 0: that refusal does not fail the initiation.
    EXPECT_EQ(Logged(), (std::vector<Exchange>{{"$?CTRL\\r", "$KEYB"},
                                               {"$SOS\\r", "$Y"},
                                               {"$?L\\r", "$OFF"},
                                               {"$LON\\r", "$Y"},
                                               {"$?L\\r", "$ON"},
                                               {"$MA\\r", "$N"}}));
    EXPECT_EQ(dev->params[ZELM_STATUS].val.i, 2);
    EXPECT_EQ(D(ZDEMO_MI1), 60);
    EXPECT_EQ(D(ZDEMO_K2), 50);
    EXPECT_EQ(dev->params[ZDEMO_T0].time, g_now);
    double value = 99;
    EXPECT_EQ(Signal(&value), 0);
    const auto log = Logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, "$?DA\\r");
    EXPECT_EQ(log[0].second.size(), 9u) << log[0].second;
    EXPECT_NEAR(value, 0, 0.0051) << "one random step from 0";

    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // Control now reads "$R232" because of the takeover. The lamp is found on and left on, since
    // no "$LOFF" follows, and control goes back to the keypad last.
    EXPECT_EQ(Logged(), (std::vector<Exchange>{{"$?CTRL\\r", "$R232"}, {"$?L\\r", "$ON"}, {"$SOKB\\r", "$Y"}}));
}

TEST_F(ZelmDemoTest, WithoutRemoteNothingIsLoggedAndTheClockStarts) {
    dev->params[ZELM_I_REMOTE].val.u = 0;
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_TRUE(Logged().empty());
    EXPECT_EQ(dev->params[ZDEMO_T0].time, g_now);
    EXPECT_EQ(Signal(), 1);
}

TEST_F(ZelmDemoTest, LampEventUnderKeypadIsRefusedButHandled) {
    EXPECT_EQ(ZELMDEMO_Event(dev, DEVE_QUERY | DEVE_LAMPS, 0), 1);
    EXPECT_EQ(ZELMDEMO_Event(dev, DEVE_SPECTRUM, 0), 0);
    EXPECT_EQ(ZELMDEMO_Event(dev, DEVE_LAMPS, 0), 1);
    // A single exchange for three events: the query form and the spectrum event sent nothing. The
    // lamp event returned 1 although "$LOFF" was answered "$N", so its result means handled, not
    // accepted.
    EXPECT_EQ(Logged(), (std::vector<Exchange>{{"$LOFF\\r", "$N"}}));
}

TEST_F(ZelmDemoTest, LampOffEndsTheAbsorbanceAndTestModeReadsDiagnostics) {
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    Logged();
    ParamValue v{};
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);  // TEST mode
    EXPECT_EQ(Signal(), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, ZELM_SAMPLE), 0);
    // The reply "$0203" counts tenths, which gives 20.3.
    EXPECT_EQ(D(ZELM_SAMPLE), 20.3);
    EXPECT_EQ(dev->ops.OpRead(dev, ZELM_REFERENCE), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);  // back to ABS mode
    EXPECT_EQ(dev->ops.OpRead(dev, ZELM_SAMPLE), 1);
    // The comma expression stores the number in v and then yields v itself, so one variable serves
    // both writes.
    EXPECT_EQ(dev->ops.OpWrite(dev, ZELM_DRIFT, &(v.u = 3, v)), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, ZELM_DRIFT), 0);
    EXPECT_EQ(dev->ops.OpWrite(dev, ZELM_LAMP, &(v.u = 0, v)), 0);
    EXPECT_EQ(dev->params[ZELM_LAMP].val.u, 0u);
    EXPECT_EQ(dev->params[ZELM_STATUS].val.i, 0);
    EXPECT_EQ(Signal(), 1);
    EXPECT_EQ(Logged(), (std::vector<Exchange>{{"$MT\\r", "$Y"},
                                               {"$?DA\\r", "$N"},
                                               {"$?DS\\r", "$0203"},
                                               {"$?DR\\r", "$0436"},
                                               {"$MA\\r", "$Y"},
                                               {"$?DS\\r", "$N"},
                                               {"$DLIMR3\\r", "$Y"},
                                               {"$?DLI\\r", "$3"},
                                               {"$LOFF\\r", "$Y"},
                                               {"$?DA\\r", "$N"}}));
}

// 90000 ms are 1.5 minutes and read as 1. Going back 80000 ms leaves 10 s, which would be 0, but
// the reading stays at 1. Another 200000 ms make 210000 ms, or 3.5 minutes, and read as 3.
TEST_F(ZelmDemoTest, LifeTimeCountsMinutesAndNeverFalls) {
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    Logged();
    g_now += 90000;
    EXPECT_EQ(dev->ops.OpRead(dev, ZELM_LIFETIME), 0);
    g_now -= 80000;
    EXPECT_EQ(dev->ops.OpRead(dev, ZELM_LIFETIME), 0);
    EXPECT_EQ(dev->params[ZELM_LIFETIME].val.u, 1u);
    g_now += 200000;
    EXPECT_EQ(dev->ops.OpRead(dev, ZELM_LIFETIME), 0);
    EXPECT_EQ(Logged(), (std::vector<Exchange>{{"$?T\\r", "$0001"}, {"$?T\\r", "$0001"}, {"$?T\\r", "$0003"}}));
}

TEST_F(ZelmDemoTest, PeaksAreRenewedFourWidthsBehindTheirCentre) {
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    const double t0 = g_now;
    // The first peak has its centre at 60 s. With a width of 1.2 s it is due for renewal at 60 + 4
    // * 1.2 = 64.8 s, between the two times tried here.
    g_now = t0 + 64700;
    EXPECT_EQ(Signal(), 0);
    EXPECT_EQ(D(ZDEMO_MI1), 60) << "not yet at 64.7 s";
    g_now = t0 + 64900;
    EXPECT_EQ(Signal(), 0);
    const double sigma = D(ZDEMO_SIGMA1);
    EXPECT_GE(sigma, 0.5);
    EXPECT_LE(sigma, 20.5);
    // The new centre lies four new widths plus a random 0 to 60 s after the present time. With a
    // width of 0.5 that is from 66.9 to 126.9 s. The 1e-9 absorbs rounding.
    EXPECT_GE(D(ZDEMO_MI1), 4 * sigma + 64.9 - 1e-9);
    EXPECT_LE(D(ZDEMO_MI1), 4 * sigma + 64.9 + 60 + 1e-9);
    EXPECT_GE(D(ZDEMO_K1), 0.1);
    EXPECT_LE(D(ZDEMO_K1), 100.1 + 1e-9);
    EXPECT_EQ(D(ZDEMO_MI2), 72) << "peak 2 stays until 78 s";

    // The peak's slope rises the absorbance before its centre (peak 2 left out).
    D(ZDEMO_SIGMA2) = 0;
    // Replaces the random width and height by known ones so that the expected slope can be
    // calculated.
    D(ZDEMO_SIGMA1) = 1.2;
    D(ZDEMO_K1) = 20;
    const double centre = D(ZDEMO_MI1);
    const double before = D(ZELM_ABS);
    // One width before the centre. The centre is at least 2 s after 64.9 s, so the clock still
    // moves forward here.
    g_now = t0 + (centre - D(ZDEMO_SIGMA1)) * 1000;
    ASSERT_EQ(Signal(), 0);
    // The derivative of a Gaussian of area 20 and width 1.2, one width before its centre, about
    // 3.36. The call adds this slope as it is, not multiplied by the time since the previous call.
    EXPECT_NEAR(D(ZELM_ABS) - before, 20 * 1.2 * std::exp(-0.5) / (1.2 * 1.2 * 1.2 * 2.5066282746310002), 0.0051)
        << "the slope and at most one random step";
}

TEST_F(ZelmDemoTest, NullContexts) {
    EXPECT_EQ(ZELMDEMO_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ZELMDEMO_SetRemote(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ZELMDEMO_SetLamp(nullptr, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ZELMDEMO_Simulate(nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpIdentify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
