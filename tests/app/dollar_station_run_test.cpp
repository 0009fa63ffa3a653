// A station of the "$" family run end to end, headless: the SKD3070
// detector, the ZANTO pump and the SKO202 oven on simulated units behind
// their COM ports, a method whose time table changes the pump's flow and the
// oven's set temperature during the analysis, and the program's entry point
// driven as the toolbar would (Init, Run; the method's autostop ends the
// analysis; Init again to stop the station). The saved data file is read
// back and the units are asked what the time table made of them.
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
#include "sim/dollar/dollar_sim.h"
#include "app_test_support.h"
#include "station_run_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using stationrun::Column;
using stationrun::g_run;
using stationrun::SaveOneRunMethod;
using stationrun::SetDouble;

constexpr int kDetectorPort = 11, kPumpPort = 12, kOvenPort = 13;

// The method: the three units on their ports, the pump started at 1 ml/min
// and the oven at 30 degrees, both raised at 0.03 min; autostop at 0.08 min.
void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    ASSERT_EQ(MTH_Init(&m), 0);
    std::free(m.info.name);
    m.info.name = wcsdup(L"Dollar station");
    const struct {
        const wchar_t* driver;
        int port;
    } units[] = {{L"SKD3070", kDetectorPort}, {L"ZANTO", kPumpPort}, {L"SKO202", kOvenPort}};
    for (const auto& u : units) {
        DeviceContext* dev = DEV_CreateByName(u.driver);
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = u.port;
        ASSERT_EQ(DEV_AddToList(dev, &m.devices), 0);
    }
    ControlConfig& c = m.control;
    for (auto [device, record] : {std::pair{1u, 3u}, {2u, 0u}}) {
        const TableColumn column = Column(m, device, record);
        ASSERT_EQ(CTL_InsertColumn(&c, c.columnCount, &column), 0);
    }
    ASSERT_EQ(CTL_InsertRow(&c, 0, 0.0, CTLROW_NORMAL, 0, nullptr), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 1, 0.03, CTLROW_NORMAL, 0, nullptr), 0);
    SetDouble(c, 0, 0, 1.0);
    SetDouble(c, 0, 1, 30.0);
    SetDouble(c, 1, 0, 2.0);
    SetDouble(c, 1, 1, 35.0);

    SaveOneRunMethod(path, m, L"Dollar sample", L"dollar_%3A");
}

TEST(DollarStationRun, DetectorPumpAndOvenUnderATimeTable) {
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::DollarSim detector("SKD3070"), pump("ZANTO"), oven("SKO202");
    for (vsim::DollarSim* sim : {&detector, &pump, &oven}) ASSERT_TRUE(sim->Start());
    using stationrun::SerialPorts;
    const SerialPorts ports(folders, SerialPorts::Port(kDetectorPort, detector.path()) + ";" +
                                         SerialPorts::Port(kPumpPort, pump.path()) + ";" +
                                         SerialPorts::Port(kOvenPort, oven.path()));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/dollar.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 3), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(g_run.step, 5);

    // The time table's second row reached both units.
    EXPECT_EQ(pump.Int("flow"), 200) << "2 ml/min in steps of 0.01";
    EXPECT_EQ(oven.Int("set"), 350) << "35.0 degrees in tenths";

    EXPECT_NE(g_run.file.find(program.wpath() + L"/data/dollar_"), std::wstring::npos);
    stationrun::SavedRun saved;
    stationrun::ReadSavedRun(g_run.file, &saved);
    if (HasFatalFailure()) return;
    // The three measured signals, each at its own interval (the oven every
    // 2 s), and the time table's columns as their program curves.
    EXPECT_GE(saved.Count(L"mAU", 30), 1) << saved.measured.size() << " signals";
    EXPECT_GE(saved.Count(L"MPa", 30), 1);
    EXPECT_GE(saved.Count(L"\u00B0C"), 1);
    EXPECT_EQ(saved.programEnd[L"ml/min"], 2.0);
    EXPECT_EQ(saved.programEnd[L"\u00B0C"], 35.0);
}

}  // namespace
