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

constexpr int kPumpPort = 14, kDetectorPort = 15, kStreamingPort = 16;
constexpr uint32_t kSetFlow = 1;  // the pump's "Set flow" record

void AddUnit(MethodRecord& m, const wchar_t* driver, int port) {
    DeviceContext* dev = DEV_CreateByName(driver);
    ASSERT_NE(dev, nullptr);
    dev->link.comPort = port;
    ASSERT_EQ(DEV_AddToList(dev, &m.devices), 0);
}

// The pump at 1 ml/min (raised to 2 at 0.03 min when raise is set) beside
// another unit; autostop at 0.08 min.
void WriteMethod(const std::wstring& path, const wchar_t* name, const wchar_t* other, int otherPort, bool raise,
                 const wchar_t* sample, const wchar_t* file) {
    MethodRecord m{};
    ASSERT_EQ(MTH_Init(&m), 0);
    std::free(m.info.name);
    m.info.name = wcsdup(name);
    AddUnit(m, L"DUNRA", kPumpPort);
    AddUnit(m, other, otherPort);
    if (::testing::Test::HasFatalFailure()) return;
    ControlConfig& c = m.control;
    const TableColumn column = stationrun::Column(m, 0, kSetFlow);
    ASSERT_EQ(CTL_InsertColumn(&c, 0, &column), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 0, 0.0, CTLROW_NORMAL, 0, nullptr), 0);
    stationrun::SetDouble(c, 0, 0, 1.0);
    if (raise) {
        ASSERT_EQ(CTL_InsertRow(&c, 1, 0.03, CTLROW_NORMAL, 0, nullptr), 0);
        stationrun::SetDouble(c, 1, 0, 2.0);
    }
    stationrun::SaveOneRunMethod(path, m, sample, file);
}

// The two units behind their COM ports.
std::string TwoPorts(int pumpPort, const vsim::HashSim& pump, int otherPort, const vsim::HashSim& other) {
    using stationrun::SerialPorts;
    return SerialPorts::Port(pumpPort, pump.path()) + ";" + SerialPorts::Port(otherPort, other.path());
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
    const stationrun::SerialPorts ports(folders, TwoPorts(kPumpPort, pump, kDetectorPort, detector));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/hash.mxl");
    WriteMethod(method, L"Hash station", L"VRELM06DUAL", kDetectorPort, true, L"Hash sample", L"hash_%3A");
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

// The pump with the streaming conductivity and pH monitor: the unit's lines
// reach the data file through the signal queues, timed on their grid.
TEST(HashStationRun, PumpAndStreamingConductivityMonitor) {
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::HashSim pump("DUNRA10"), monitor("VIVO7000");
    for (vsim::HashSim* sim : {&pump, &monitor}) ASSERT_TRUE(sim->Start());
    const stationrun::SerialPorts ports(folders, TwoPorts(kPumpPort, pump, kStreamingPort, monitor));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/vivo.mxl");
    WriteMethod(method, L"Streaming station", L"VIVO7000", kStreamingPort, false, L"Streaming sample", L"vivo_%3A");
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 2), 0);
    const stationrun::StationRun& run = stationrun::g_run;
    ASSERT_FALSE(run.failed) << "stuck at step " << run.stuckAt << " in run state " << run.stuckState;
    EXPECT_EQ(monitor.Int("stream_mask"), 0) << "the streams are off after the run";

    ASSERT_FALSE(run.file.empty());
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(run.file.c_str(), &md), 0);
    bool conductivity = false, ph = false;
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        const std::wstring legend = p.legend;
        SCOPED_TRACE(std::string(legend.begin(), legend.end()));
        const bool isCond = legend.rfind(L"Conductivity A", 0) == 0;
        const bool isPh = legend.rfind(L"pH", 0) == 0;
        if (!isCond && !isPh) continue;
        // 10 lines a second of conductivity, 5 of pH, over 4.8 s.
        EXPECT_GT(p.count, isCond ? 20u : 10u);
        for (uint32_t i = 0; i < p.count; ++i) {
            EXPECT_NEAR(p.y[i], isCond ? 1.413 : 7.0, 0.002);
            if (i > 0) {
                EXPECT_GT(p.x[i], p.x[i - 1]);
            }
        }
        (isCond ? conductivity : ph) = p.count > 0;
    }
    EXPECT_TRUE(conductivity);
    EXPECT_TRUE(ph);
    CH_Free(&md);
}

}  // namespace
