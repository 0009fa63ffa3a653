// A station with the PELO preparative pump run end to end, headless: the
// simulated PELO S100 behind its COM port, a method that starts the pump at
// the start-up and whose time table doubles its flow during the analysis,
// the program driven as the toolbar would. The saved data file is read
// back: the pump's pressure signal in time order, rising with the flow, and
// the flow program the pump was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "drivers/hash/pelo.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "sim/hash/hash_models.h"
#include "app_test_support.h"
#include "station_run_support.h"
#include "support/test_support.h"

namespace {

constexpr int kPumpPort = 16;

// The pump at 10 ml/min, started at the start-up, 20 ml/min from 0.03 min;
// autostop at 0.08 min. The time table's first row goes out only on a
// control tick after the run has begun, and a pressure read may come before
// it: the start-up sets the pump to that row's flow already, or the first
// readings would be those of the driver's own default flow.
void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    ASSERT_EQ(MTH_Init(&m), 0);
    std::free(m.info.name);
    m.info.name = wcsdup(L"PELO station");
    DeviceContext* dev = DEV_CreateByName(L"PELO");
    ASSERT_NE(dev, nullptr);
    dev->link.comPort = kPumpPort;
    dev->params[PELO_MODEL].val.u = PELO_S100;
    dev->params[PELO_INITIAL].val.u = 1;  // "Run"
    dev->params[PELO_FLOW].val.d = 10.0;
    ASSERT_EQ(DEV_AddToList(dev, &m.devices), 0);
    stationrun::StepTable(m, 0, PELO_FLOW, 10.0, 20.0);
    if (::testing::Test::HasFatalFailure()) return;
    stationrun::SaveOneRunMethod(path, m, L"PELO sample", L"pelo_%3A");
}

TEST(PeloStationRun, PumpFlowProgramAndPressureSignal) {
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::HashSim pump("PELO-S100");
    ASSERT_TRUE(pump.Start());
    const stationrun::SerialPorts ports(folders, stationrun::SerialPorts::Port(kPumpPort, pump.path()));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/pelo.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    const stationrun::StationRun& run = stationrun::g_run;
    ASSERT_FALSE(run.failed) << "stuck at step " << run.stuckAt << " in run state " << run.stuckState;
    EXPECT_EQ(run.step, 5);

    EXPECT_DOUBLE_EQ(pump.Get("flow"), 20.0) << "the time table's second row";
    EXPECT_EQ(pump.Int("state"), 2) << "started at the start-up, left running";
    const std::vector<std::string> sent = pump.Commands();
    const auto started = std::find(sent.begin(), sent.end(), "#STw2");
    EXPECT_NE(started, sent.end()) << "started at the start-up";
    EXPECT_NE(std::find(sent.begin(), started, "#FFw0100"), started) << "10 ml/min before the pump starts";
    const double resistance = pump.Get("resistance");

    ASSERT_FALSE(run.file.empty());
    EXPECT_NE(run.file.find(program.wpath() + L"/data/pelo_"), std::wstring::npos);
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(run.file.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
    EXPECT_NEAR(md.analysisTime, 0.08, 0.01);
    bool pressure = false, flowProgram = false;
    std::string legends;
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        SCOPED_TRACE(k);
        legends += std::string(p.legend, p.legend + std::wcslen(p.legend)) + "; ";
        if (std::wcscmp(p.unit, L"ml/min") == 0 && p.count) {
            flowProgram = flowProgram || p.y[p.count - 1] == 20.0;
            continue;
        }
        if (std::wcscmp(p.unit, L"MPa") != 0 || std::wcsstr(p.legend, L"Actual pressure") == nullptr) continue;
        pressure = true;
        // One "#PAr" each period of 500 ms: about 9 points in 4.8 s.
        EXPECT_GT(p.count, 5u);
        bool rising = true;
        uint32_t outside = p.count;  // the first point out of range
        for (uint32_t i = 0; i < p.count; ++i) {
            if (i > 0) rising = rising && p.x[i] > p.x[i - 1];
            // Between the two flows' pressures, in the pump's 0.1 MPa steps.
            const bool inRange = p.y[i] >= 0 && p.y[i] <= 20 * resistance + 0.05;
            if (!inRange && outside == p.count) outside = i;
        }
        EXPECT_TRUE(rising);
        EXPECT_EQ(outside, p.count) << "point " << outside << " at " << p.x[outside] << " min: " << p.y[outside]
                                    << " MPa";
        if (p.count) {
            EXPECT_NEAR(p.y[p.count - 1], 20 * resistance, 0.05) << "the pressure of the doubled flow";
            EXPECT_LE(p.x[p.count - 1], md.analysisTime + 0.01);
        }
    }
    EXPECT_TRUE(pressure) << legends;
    EXPECT_TRUE(flowProgram) << legends;
    CH_Free(&md);
}

}  // namespace
