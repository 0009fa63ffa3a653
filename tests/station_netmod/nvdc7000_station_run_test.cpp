// A station run with the NVDC7000 conductivity detector, headless: the
// simulated module at its fixed port 10001 in a network of the test's own,
// a method that records its conductivity, and the program's entry point
// driven as the toolbar would (Init, Run; the method's autostop ends the
// analysis; Init again to stop). The saved data file is read back: the
// conductivity the module pushed, on a rising time axis spaced by the
// module's own clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_globals.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "foundation/str_util.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "sim/netmod/adet_sim.h"
#include "sim/netmod/private_net.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "support/test_support.h"

namespace {

using stationrun::g_run;
using stationrun::SaveOneRunMethod;

void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"Conductivity station");
    ASSERT_NE(stationrun::AddTcpDevice(m, L"NVDC7000", L"127.0.0.3"), nullptr);
    SaveOneRunMethod(path, m, L"CD sample", L"cd_%3A");
}

TEST(ConductivityStationRun, PushedSignalReachesTheDataFile) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::netmod::AdetSim cd(vsim::netmod::AdetKind::Conductivity);
    cd.SetSignal(0, [](double ms) { return 100.0 + ms / 1000.0; });
    ASSERT_TRUE(cd.Start("127.0.0.3", 10001));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/cd.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(g_run.step, 5);
    // Subscribed while initiated, and told to stop pushing at the end.
    EXPECT_EQ(cd.Subscription(), std::string(8, '\0'));
    EXPECT_GE(cd.Count(0x0103), 1u);  // the measurement settings went out whole

    ASSERT_FALSE(g_run.file.empty());
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_run.file.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
    int conductivity = 0;
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        SCOPED_TRACE(k);
        if (std::wcscmp(p.unit, L"uS/cm") != 0) continue;
        ++conductivity;
        ASSERT_GE(p.count, 5u);
        for (uint32_t i = 1; i < p.count; ++i) {
            EXPECT_GT(p.x[i], p.x[i - 1]);
            EXPECT_GT(p.y[i], 100.0);
        }
    }
    EXPECT_EQ(conductivity, 1) << md.plotSet.plotCount << " plots";
    CH_Free(&md);
}

}  // namespace
