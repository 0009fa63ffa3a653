// A station run with the VANTU-RI test device, headless: the simulated
// device at the module's fixed port 10001 in a network of the test's own,
// streaming two peaks; a method that records its signals, and the program's
// entry point driven as the toolbar would (Init, Run; the method's autostop
// ends the analysis; Init again to stop). The saved data file (*.ch) is read
// back: Signal 1A holds the higher peak's position on a rising time axis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>

#include "app/app_globals.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "foundation/str_util.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "sim/netmod/private_net.h"
#include "sim/netmod/ri_sim.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "support/test_support.h"

namespace {

using stationrun::g_run;
using stationrun::SaveOneRunMethod;

TEST(RiStationRun, PeakPositionsReachTheDataFile) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::netmod::RiSim ri(vsim::netmod::RiKind::Peaks);
    ri.SetNoise(0);
    ri.SetPeaks({{600.4, 1500, 10}, {1300.6, 3000, 12}}, 300);
    ASSERT_TRUE(ri.Start("127.0.0.3", 10001));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/ri.mxl");
    {
        MethodRecord m{};
        stationrun::NewMethod(&m, L"RI station");
        ASSERT_NE(stationrun::AddTcpDevice(m, L"VANTU-RI", L"127.0.0.3"), nullptr);
        SaveOneRunMethod(method, m, L"RI sample", L"ri_%3A");
    }
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(g_run.step, 5);

    ASSERT_FALSE(g_run.file.empty());
    EXPECT_EQ(g_run.file.substr(g_run.file.size() - 3), L".ch");
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_run.file.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
    bool found = false;
    // What each plot holds, for a failure: a reader that fell behind the
    // stream shows as plots that end early in the run.
    std::string held;
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        SCOPED_TRACE(k);
        held += "; " + std::string(p.legend, p.legend + std::wcslen(p.legend)) + ": " + std::to_string(p.count) +
                " points";
        if (p.count)
            held += " up to " + std::to_string(p.x[p.count - 1]) + " min, the last " + std::to_string(p.y[p.count - 1]);
        if (p.count < 5 || std::fabs(p.y[p.count - 1] - 1300.6) > 0.5) continue;
        found = true;
        for (uint32_t i = 1; i < p.count; ++i) {
            EXPECT_GT(p.x[i], p.x[i - 1]);
            EXPECT_NEAR(p.y[i], 1300.6, 0.5);
        }
    }
    EXPECT_TRUE(found) << md.plotSet.plotCount << " plots in " << md.analysisTime << " min" << held;
    CH_Free(&md);
}

}  // namespace
