// A station of laboratory instruments run end to end, headless: the DT8852
// sound level meter (streaming on its own) and the PB3002 balance (polled,
// weighing a vessel that fills) on simulated units behind their COM ports,
// one automatic run that stops itself, driven as the toolbar would. The
// saved data file is read back: both instruments' signals are in it.
#include <gtest/gtest.h>

#include <string>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "model/method.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/meters/balance_model.h"
#include "sim/meters/dt8852_model.h"
#include "app_test_support.h"
#include "station_run_support.h"
#include "support/test_support.h"

namespace {

using stationrun::g_run;

constexpr int kMeterPort = 21, kBalancePort = 22;

void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"Meters station");
    const struct {
        const wchar_t* driver;
        int port;
    } units[] = {{L"DT8852", kMeterPort}, {L"PB3002", kBalancePort}};
    for (const auto& u : units) {
        DeviceContext* dev = DEV_CreateByName(u.driver);
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = u.port;
        ASSERT_EQ(DEV_AddToList(dev, &m.devices), 0);
    }
    stationrun::SaveOneRunMethod(path, m, L"Meters sample", L"meters_%3A");
}

TEST(MetersStationRun, SoundLevelMeterAndBalanceRecorded) {
    apptest::ProgramFolders folders;
    vsim::DollarSim meter(vsim::meters::Dt8852Model()), balance(vsim::meters::BalanceModel(0));
    ASSERT_TRUE(meter.Start());
    ASSERT_TRUE(balance.Start());
    meter.Set("level_db", 58.3);
    balance.Set("grams", 50.0);
    balance.Set("flow_g_min", 30.0);
    using stationrun::SerialPorts;
    const SerialPorts ports(folders, SerialPorts::Port(kMeterPort, meter.path()) + ";" +
                                         SerialPorts::Port(kBalancePort, balance.path()));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = folders.program.wfile(L"methods/meters.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 2), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(g_run.step, 5);
    EXPECT_EQ(balance.Int("locked"), 0) << "the keys are given back at the stop";

    stationrun::SavedRun saved;
    stationrun::ReadSavedRun(g_run.file, &saved);
    if (HasFatalFailure()) return;
    EXPECT_EQ(saved.Count(L"dB", 20), 1) << saved.measured.size() << " signals";
    EXPECT_EQ(saved.Count(L"g", 20), 1);
    for (const stationrun::SavedSignal& s : saved.measured) {
        if (s.unit == L"dB") {
            for (double y : s.y) EXPECT_NEAR(y, 58.3, 1e-9);
        } else if (s.unit == L"g") {
            // The vessel fills: the weight never falls and ends above 50 g.
            for (size_t i = 1; i < s.y.size(); ++i) EXPECT_GE(s.y[i], s.y[i - 1]);
            EXPECT_GT(s.y.back(), 50.5);
        }
    }
}

}  // namespace
