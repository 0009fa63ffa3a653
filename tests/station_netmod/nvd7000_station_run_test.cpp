// A station with the NVD7000 detector run end to end, headless: the
// simulated detector at its fixed port in a network of the test's own, a
// method that lights the deuterium lamp at initiation and whose time table
// moves the wavelength during the analysis, and the program's entry point
// driven as the toolbar would. The saved data file is read back for the
// absorbance curve and the detector is asked where its wavelength ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/app_globals.h"
#include "app/startup.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/frame_b/nvd7000.h"
#include "foundation/str_util.h"
#include "model/control_config.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "sim/netmod/nvd7000_sim.h"
#include "sim/netmod/private_net.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "support/test_support.h"

namespace {

using stationrun::Column;
using stationrun::g_run;
using stationrun::SaveOneRunMethod;
using stationrun::SetDouble;

// The detector at 127.0.0.1 with the D2 lamp lit at initiation and off at
// the end, 254 nm moved to 280 nm at 0.03 min; autostop at 0.08 min.
void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"Detector station");
    DeviceContext* dev = stationrun::AddTcpDevice(m, L"NVD7000", L"127.0.0.1");
    ASSERT_NE(dev, nullptr);
    dev->params[NVD_INIT_LAMPS].val.u = 2;   // "D2"
    dev->params[NVD_FINAL_LAMPS].val.u = 1;  // "Off"
    ControlConfig& c = m.control;
    const TableColumn column = Column(m, 0, NVD_WAVELENGTH);
    ASSERT_EQ(CTL_InsertColumn(&c, c.columnCount, &column), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 0, 0.0, CTLROW_NORMAL, 0, nullptr), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 1, 0.03, CTLROW_NORMAL, 0, nullptr), 0);
    SetDouble(c, 0, 0, 254.0);
    SetDouble(c, 1, 0, 280.0);
    SaveOneRunMethod(path, m, L"Detector sample", L"detector_%3A");
}

TEST(DetectorStationRun, AbsorbanceUnderAWavelengthTimeTable) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::netmod::Nvd7000Sim detector;
    detector.SetPreheatMs(0);
    detector.SetAbsorbance([](double ms) { return 0.1 + ms * 1e-6; });
    ASSERT_TRUE(detector.Start("127.0.0.1", 10001));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/detector.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(g_run.step, 5);

    // The time table's second row reached the detector; the lamp went off at the end.
    EXPECT_EQ(detector.Wavelength(), 280u);
    const auto lamp = [&] { return detector.LampStates() & 0xF; };
    for (int i = 0; i < 100 && lamp() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(lamp(), 0);

    ASSERT_FALSE(g_run.file.empty());
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_run.file.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
    // The absorbance at the module's 10 samples a second, in time order, in mAU.
    int absorbance = 0;
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        SCOPED_TRACE(k);
        if (std::wcscmp(p.unit, L"mAU") != 0) continue;
        ++absorbance;
        EXPECT_GE(p.count, 20u);
        for (uint32_t i = 1; i < p.count; ++i) EXPECT_GT(p.x[i], p.x[i - 1]);
        for (uint32_t i = 0; i < p.count; ++i) EXPECT_NEAR(p.y[i], 100, 20);
    }
    EXPECT_EQ(absorbance, 1) << md.plotSet.plotCount << " plots";
    CH_Free(&md);
}

}  // namespace
