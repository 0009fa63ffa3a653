// A station of the second-generation network modules run end to end,
// headless: the NVO7000 column oven and the FIFO test device on simulated
// modules at their fixed port 10001 in a network of the test's own, a
// method whose time table raises the oven's set temperature during the
// analysis, and the program's entry point driven as the toolbar would (Init,
// Run; the method's autostop ends the analysis; Init again to stop). The
// saved data file is read back and the oven is asked what the time table
// made of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "app/startup.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "model/control_config.h"
#include "devices/driver_registry.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "model/station_commands.h"
#include "platform/core/message_box.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "services/user_accounts.h"
#include "sim/netmod/gen2_module.h"
#include "sim/netmod/nvo7000_sim.h"
#include "sim/netmod/private_net.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using stationrun::Column;
using stationrun::g_run;
using stationrun::SaveOneRunMethod;
using stationrun::SetDouble;

// The method: the oven at 127.0.0.1 and the FIFO test device at 127.0.0.2,
// the oven set to 30 degrees and raised to 35 at 0.03 min; autostop at 0.08 min.
void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"Module station");
    ASSERT_NE(stationrun::AddTcpDevice(m, L"NVO7000", L"127.0.0.1"), nullptr);
    ASSERT_NE(stationrun::AddTcpDevice(m, L"NVx7000_FIFO", L"127.0.0.2"), nullptr);
    ControlConfig& c = m.control;
    const TableColumn column = Column(m, 0, 2);  // "Set temperature"
    ASSERT_EQ(CTL_InsertColumn(&c, c.columnCount, &column), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 0, 0.0, CTLROW_NORMAL, 0, nullptr), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 1, 0.03, CTLROW_NORMAL, 0, nullptr), 0);
    SetDouble(c, 0, 0, 30.0);
    SetDouble(c, 1, 0, 35.0);

    SaveOneRunMethod(path, m, L"Module sample", L"modules_%3A");
}

TEST(ModuleStationRun, OvenAndFifoTestDeviceUnderATimeTable) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::netmod::Nvo7000Sim oven;
    vsim::netmod::FifoTestSim fifo;
    ASSERT_TRUE(oven.Start("127.0.0.1", 10001));
    ASSERT_TRUE(fifo.Start("127.0.0.2", 10001));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/modules.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 2), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(g_run.step, 5);

    // The time table's second row reached the oven; the FIFOs were cleared
    // at initiation and when the run ended.
    EXPECT_DOUBLE_EQ(oven.SetPoint(), 35.0);
    EXPECT_GE(fifo.FifoClears(), 1);

    ASSERT_FALSE(g_run.file.empty());
    EXPECT_NE(g_run.file.find(program.wpath() + L"/data/modules_"), std::wstring::npos);
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_run.file.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
    // The oven's temperature from its FIFO, the test device's signals A and B.
    int temperature = 0, fifoSignals = 0;
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        SCOPED_TRACE(k);
        if (std::wcsncmp(p.legend, L"Set ", 4) == 0) continue;
        bool rising = true;
        for (uint32_t i = 1; i < p.count; ++i) rising = rising && p.x[i] > p.x[i - 1];
        EXPECT_TRUE(rising);
        if (std::wcscmp(p.unit, L"\u00B0C") == 0 && p.count >= 5) ++temperature;
        if (std::wcsstr(p.legend, L"Signal") && p.count >= 5) ++fifoSignals;
    }
    EXPECT_EQ(temperature, 1) << md.plotSet.plotCount << " plots";
    EXPECT_EQ(fifoSignals, 2);
    CH_Free(&md);
}

}  // namespace
