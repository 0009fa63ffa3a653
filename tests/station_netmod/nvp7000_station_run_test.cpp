// A station run of the NVP7000 gradient pump, headless, on a simulated pump
// at the modules' fixed port: the method's time table changes the
// composition during the analysis (A to D preset and sent as one block by
// the write of D), the pump runs from the initiation on, and the saved data
// file carries its pressure trace. The pump is then asked what the table
// made of it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/app_globals.h"
#include "app/run_control.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "drivers/frame_b/nvp7000.h"
#include "model/control_config.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "sim/netmod/nvp7000_sim.h"
#include "sim/netmod/private_net.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "support/test_support.h"

namespace {

using stationrun::Column;
using stationrun::g_run;
using stationrun::SaveOneRunMethod;
using stationrun::SetDouble;

// The pump at 127.0.0.1 running from the initiation on, with two solvents:
// 100 % A at the start, 40 % A and 60 % B from 0.03 min.
void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"Gradient station");
    DeviceContext* pump = stationrun::AddTcpDevice(m, L"NVP7000", L"127.0.0.1");
    ASSERT_NE(pump, nullptr);
    pump->params[NVP_INIT_PUMP].val.u = 1;
    pump->params[NVP_COMPONENTS].val.u = 1;
    ControlConfig& c = m.control;
    for (uint32_t k = 0; k < 4; ++k) {
        const TableColumn column = Column(m, 0, NVP_CONC_A + k);
        ASSERT_EQ(CTL_InsertColumn(&c, c.columnCount, &column), 0);
    }
    ASSERT_EQ(CTL_InsertRow(&c, 0, 0.0, CTLROW_NORMAL, 0, nullptr), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 1, 0.03, CTLROW_NORMAL, 0, nullptr), 0);
    const double rows[2][4] = {{100, 0, 0, 0}, {40, 60, 0, 0}};
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t k = 0; k < 4; ++k) SetDouble(c, r, k, rows[r][k]);
    SaveOneRunMethod(path, m, L"Gradient sample", L"gradient_%3A");
}

TEST(PumpStationRun, TheTimeTableDrivesTheComposition) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::netmod::Nvp7000Sim pump;
    ASSERT_TRUE(pump.Start("127.0.0.1", 10001));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/gradient.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;

    // The second row reached the pump as one block of four tenths.
    EXPECT_EQ(pump.Concentrations(), (std::array<uint16_t, 4>{400, 600, 0, 0}));
    EXPECT_EQ(pump.Block(0x0162).substr(1, 1), std::string(1, '\x03')) << "two components";
    EXPECT_TRUE(pump.RunningNow());
    size_t concWrites = 0;
    for (const auto& f : pump.Requests()) concWrites += f.cmd == 0x0189;
    EXPECT_GE(concWrites, 2u);

    ASSERT_FALSE(g_run.file.empty());
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_run.file.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
    int pressure = 0;
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        if (std::wcscmp(p.unit, L"MPa") == 0 && p.count >= 5) ++pressure;
    }
    EXPECT_EQ(pressure, 1) << md.plotSet.plotCount << " plots";
    CH_Free(&md);
}

}  // namespace
