// A station of the "#" family run end to end, headless: the DUNRA pump and
// the VRELM06DUAL detector on simulated units behind their COM ports, a
// method whose time table raises the pump's flow during the analysis, and
// the program driven as the toolbar would. The saved data file is read
// back: both absorbance channels with the unit's values in time order, and
// the flow program the pump was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include <filesystem>

#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "sim/hash/hash_models.h"
#include "app_test_support.h"
#include "station_run_support.h"
#include "support/test_support.h"

namespace {

constexpr int kPumpPort = 14, kDetectorPort = 15;
constexpr uint32_t kSetFlow = 1;  // the pump's "Set flow" record

void AddUnit(MethodRecord& m, const wchar_t* driver, int port) {
    DeviceContext* dev = DEV_CreateByName(driver);
    ASSERT_NE(dev, nullptr);
    dev->link.comPort = port;
    ASSERT_EQ(DEV_AddToList(dev, &m.devices), 0);
}

// The pump at 1 ml/min, raised to 2 at 0.03 min; autostop at 0.08 min.
void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    ASSERT_EQ(MTH_Init(&m), 0);
    std::free(m.info.name);
    m.info.name = wcsdup(L"Hash station");
    AddUnit(m, L"DUNRA", kPumpPort);
    AddUnit(m, L"VRELM06DUAL", kDetectorPort);
    if (::testing::Test::HasFatalFailure()) return;
    ControlConfig& c = m.control;
    const TableColumn column = stationrun::Column(m, 0, kSetFlow);
    ASSERT_EQ(CTL_InsertColumn(&c, 0, &column), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 0, 0.0, CTLROW_NORMAL, 0, nullptr), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 1, 0.03, CTLROW_NORMAL, 0, nullptr), 0);
    stationrun::SetDouble(c, 0, 0, 1.0);
    stationrun::SetDouble(c, 1, 0, 2.0);
    stationrun::SaveOneRunMethod(path, m, L"Hash sample", L"hash_%3A");
}

TEST(HashStationRun, PumpAndFilterDetectorUnderATimeTable) {
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::HashSim pump("DUNRA10"), detector("VRELM06DUAL");
    for (vsim::HashSim* sim : {&pump, &detector}) ASSERT_TRUE(sim->Start());
    // A lit lamp and a steady cell: the channels read what the unit holds.
    detector.Set("lamp", 2);
    detector.Set("abs_a", 12.5);
    detector.Set("abs_b", -3.25);
    const vtest::TempDir& user = folders.user;
    std::filesystem::create_directories(user.file("sys"));
    std::filesystem::create_directories(user.file("dev"));
    vtest::ScopedEnv comPorts("VELTAR_COMPORTS", "COM" + std::to_string(kPumpPort) + "=" + pump.path() + ";COM" +
                                                     std::to_string(kDetectorPort) + "=" + detector.path());
    vtest::ScopedEnv sysfs("VELTAR_SERIAL_SYSFS", user.file("sys"));
    vtest::ScopedEnv devDir("VELTAR_SERIAL_DEVDIR", user.file("dev"));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/hash.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 2), 0);
    const stationrun::StationRun& run = stationrun::g_run;
    ASSERT_FALSE(run.failed) << "stuck at step " << run.stuckAt << " in run state " << run.stuckState;
    EXPECT_EQ(run.step, 5);

    EXPECT_EQ(pump.Int("flow"), 200) << "2 ml/min in steps of 0.01";
    EXPECT_EQ(detector.Get("mode"), 1) << "absorbance mode set at start-up";

    EXPECT_NE(run.file.find(program.wpath() + L"/data/hash_"), std::wstring::npos);
    stationrun::SavedRun saved;
    stationrun::ReadSavedRun(run.file, &saved);
    if (HasFatalFailure()) return;
    // One "#ABr" a period fills both channels: about 48 points in 4.8 s.
    EXPECT_EQ(saved.Count(L"mAU"), 2) << saved.measured.size() << " signals";
    EXPECT_EQ(saved.Count(L"mAU", 30), 2);
    for (const stationrun::SavedSignal& s : saved.measured) {
        if (s.unit != L"mAU") continue;
        const double expected = s.legend.find(L" B") != std::wstring::npos ? -3.25 : 12.5;
        for (double y : s.y) EXPECT_EQ(y, expected) << std::string(s.legend.begin(), s.legend.end());
    }
    EXPECT_EQ(saved.programEnd[L"ml/min"], 2.0);
}

}  // namespace
