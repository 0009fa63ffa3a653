// A station run with the NVDR7000 refractive-index detector, headless, with
// all six of its signals switched on in the method: the simulated module at
// its fixed port 10001 in a network of the test's own, the program's entry
// point driven as the toolbar would, and the saved file read back with the
// six signals the module pushed, each with the values it sent.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "app/app_globals.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_signals.h"
#include "model/method.h"
#include "sim/netmod/adet_sim.h"
#include "sim/netmod/private_net.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "support/test_support.h"

namespace {

using stationrun::g_run;

void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"RI station");
    DeviceContext* dev = stationrun::AddTcpDevice(m, L"NVDR7000", L"127.0.0.5");
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->signalCount, 6);
    for (int i = 0; i < dev->signalCount; ++i) dev->signals[i].disabled = 0;
    stationrun::SaveOneRunMethod(path, m, L"RI sample", L"ri_%3A");
}

TEST(RiStationRun, SixSignalsReachTheDataFile) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::netmod::AdetSim ri(vsim::netmod::AdetKind::RefractiveIndex);
    // The refractive index rising, the LED voltage, base and reserves each
    // at its own level; the temperature is the module's thermostat.
    ri.SetSignal(0, [](double ms) { return 1000.0 + ms / 100.0; });
    for (unsigned i = 2; i < 6; ++i) ri.SetSignal(i, [i](double) { return 10.0 * i; });
    ASSERT_TRUE(ri.Start("127.0.0.5", 10001));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/ri.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(g_run.step, 5);

    stationrun::SavedRun run;
    stationrun::ReadSavedRun(g_run.file, &run);
    if (HasFatalFailure()) return;
    ASSERT_EQ(run.measured.size(), 6u);
    int rising = 0, thermostat = 0;
    std::map<long, int> levels;
    for (const stationrun::SavedSignal& s : run.measured) {
        SCOPED_TRACE(std::string(s.legend.begin(), s.legend.end()));
        ASSERT_GE(s.y.size(), 3u);
        if (s.unit == L"uRI") {
            ++rising;
            EXPECT_GT(s.y.front(), 1000.0);
            EXPECT_GT(s.y.back(), s.y.front());
        } else if (s.unit == L"\u00B0C") {
            ++thermostat;
            for (double y : s.y) EXPECT_TRUE(y > 20.0 && y < 60.0) << y;
        } else {
            for (double y : s.y) EXPECT_NEAR(y, s.y.front(), 1e-6);
            ++levels[std::lround(s.y.front())];
        }
    }
    EXPECT_EQ(rising, 1);
    EXPECT_EQ(thermostat, 1);
    EXPECT_EQ(levels, (std::map<long, int>{{20, 1}, {30, 1}, {40, 1}, {50, 1}}));
}

}  // namespace
