// A station of one pump run end to end, headless: the LINAR1000 on its
// simulated unit behind a COM port, a method that starts the pump at
// initiation, whose time table raises the flow set point during the
// analysis and which stops the pump at the end; the program's entry point
// driven as the toolbar would. The unit is asked what the method made of it
// and the saved data file is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "drivers/fluidics/linar1000.h"
#include "model/control_config.h"
#include "model/method.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/fluidics/pumps.h"
#include "app_test_support.h"
#include "station_run_support.h"
#include "support/test_support.h"

namespace {

using stationrun::g_run;

constexpr int kPumpPort = 31;
enum { PUMP_RUN = 1, PUMP_STOP = 2 };

// The pump started at initiation and stopped at the end; its flow at 1 ml/min
// from the start, 2.5 ml/min from 0.03 min on; autostop at 0.08 min.
void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"Pump station");
    DeviceContext* dev = DEV_CreateByName(L"LINAR1000");
    ASSERT_NE(dev, nullptr);
    dev->link.comPort = kPumpPort;
    dev->params[linar1000::INITIAL_STATE].val.u = PUMP_RUN;
    dev->params[linar1000::FINAL_STATE].val.u = PUMP_STOP;
    ASSERT_EQ(DEV_AddToList(dev, &m.devices), 0);
    stationrun::StepTable(m, 0, linar1000::SET_FLOW, 1.0, 2.5);
    if (::testing::Test::HasFatalFailure()) return;
    stationrun::SaveOneRunMethod(path, m, L"Pump sample", L"pump_%3A");
}

TEST(FluidicsStationRun, PumpFlowFollowsTheTimeTable) {
    apptest::ProgramFolders folders;
    vsim::DollarSim pump(vsim::fluidics::Linar1000Model());
    ASSERT_TRUE(pump.Start());
    pump.Set("flow_ul", 400);
    pump.Set("pressure10", 55);
    using stationrun::SerialPorts;
    const SerialPorts ports(folders, SerialPorts::Port(kPumpPort, pump.path()));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = folders.program.wfile(L"methods/pump.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(g_run.step, 5);

    // The time table's second row reached the pump; the station's stop
    // stopped it and gave it back to local control.
    EXPECT_EQ(pump.Int("flow_ul"), 2500) << "2.5 ml/min in ul/min";
    EXPECT_EQ(pump.Int("pump"), 0);
    EXPECT_EQ(pump.Int("control"), 0);
    const std::vector<std::string> sent = pump.Commands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "P1003E8"), sent.end()) << "1 ml/min from the start";
    EXPECT_NE(std::find(sent.begin(), sent.end(), "P01"), sent.end()) << "started at initiation";

    stationrun::SavedRun saved;
    stationrun::ReadSavedRun(g_run.file, &saved);
    if (HasFatalFailure()) return;
    // Pressure and actual flow measured, the set flow as its program curve.
    EXPECT_EQ(saved.Count(L"MPa", 5), 1) << saved.measured.size() << " signals";
    EXPECT_EQ(saved.Count(L"ml/min", 5), 1);
    for (const stationrun::SavedSignal& s : saved.measured) {
        if (s.unit == L"MPa") {
            for (double y : s.y) EXPECT_NEAR(y, 5.5, 1e-9);
        } else if (s.unit == L"ml/min") {
            // The running pump delivers its set point: 1 ml/min, later 2.5.
            EXPECT_NEAR(s.y.back(), 2.5, 1e-9);
            for (double y : s.y) EXPECT_TRUE(y == 1.0 || y == 2.5 || y == 0.4) << y;
        }
    }
    EXPECT_EQ(saved.programEnd[L"ml/min"], 2.5);
}

}  // namespace
