// A station with two refractive-index detectors of other makers run end to
// end, headless, on their simulated units behind COM ports: the RI2012,
// whose event markers become the station's external marks and whose cell
// temperature a time table sets, and the RI-700II. The program is driven as
// the toolbar would; the saved data file is read back: both signals with the
// units' voltages, the time table's curve, and the marks the RI2012 sent
// while the run lasted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <string>
#include <thread>

#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "drivers/meters/ri2012.h"
#include "drivers/meters/ri700.h"
#include "model/control_config.h"
#include "model/method.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/meters/ri2012_model.h"
#include "sim/meters/ri700_model.h"
#include "app_test_support.h"
#include "station_run_support.h"
#include "support/test_support.h"

namespace {

constexpr int kRi2012Port = 21;
constexpr int kRi700Port = 22;

TEST(RiDetectorsStationRun, SignalsAndEventMarksReachTheDataFile) {
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::DollarSim ri2012(vsim::meters::Ri2012Model(0));
    ASSERT_TRUE(ri2012.Start());
    ri2012.Set("signal_uv", 2500);  // 2.5 mV
    ri2012.Set("temp_actual", 35);
    vsim::DollarSim ri700(vsim::meters::Ri700Model());
    ASSERT_TRUE(ri700.Start());
    ri700.Set("signal_mv", -1.25);
    const stationrun::SerialPorts ports(folders, stationrun::SerialPorts::Port(kRi2012Port, ri2012.path()) + ";" +
                                                     stationrun::SerialPorts::Port(kRi700Port, ri700.path()));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/ri.mxl");
    MethodRecord m{};
    stationrun::NewMethod(&m, L"RI station");
    DeviceContext* first = DEV_CreateByName(L"RI2012");
    ASSERT_NE(first, nullptr);
    first->link.comPort = kRi2012Port;
    ASSERT_EQ(DEV_AddToList(first, &m.devices), 0);
    DeviceContext* second = DEV_CreateByName(L"RI-700II");
    ASSERT_NE(second, nullptr);
    second->link.comPort = kRi700Port;
    second->params[RI700_INITIAL_HEAT].val.u = 0;
    ASSERT_EQ(DEV_AddToList(second, &m.devices), 0);
    // The time table walks the RI2012's cell to 40 °C 0.03 min in.
    ControlConfig& c = m.control;
    const TableColumn column = stationrun::Column(m, 0, RI2012_SET_TEMP);
    ASSERT_EQ(CTL_InsertColumn(&c, c.columnCount, &column), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 0, 0.0, CTLROW_NORMAL, 0, nullptr), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 1, 0.03, CTLROW_NORMAL, 0, nullptr), 0);
    stationrun::SetDouble(c, 0, 0, 35.0);
    stationrun::SetDouble(c, 1, 0, 40.0);
    stationrun::SaveOneRunMethod(method, m, L"RI sample", L"ri_%3A");
    if (HasFatalFailure()) return;

    // The detector tells of an injection now and then, as its own input
    // would: a marker behind one of its next replies every 400 ms.
    std::atomic<bool> done{false};
    std::thread events([&] {
        while (!done) {
            ri2012.SetText("event", "!SE");
            ri2012.Set("event_count", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    const int code = stationrun::RunStation(method, 2);
    done = true;
    events.join();
    EXPECT_EQ(code, 0);
    const stationrun::StationRun& run = stationrun::g_run;
    ASSERT_FALSE(run.failed) << "stuck at step " << run.stuckAt << " in run state " << run.stuckState;
    EXPECT_NE(ri2012.Keys().find(" H "), std::string::npos) << "an event made the driver ask again";
    EXPECT_EQ(ri2012.Get("temp_set"), 40) << "the time table's second row walked the set temperature";
    EXPECT_EQ(ri2012.Get("heat"), 1);
    EXPECT_EQ(ri700.Get("heat"), 0) << "\"Don't change\" leaves the heat as it was";

    stationrun::SavedRun saved;
    stationrun::ReadSavedRun(run.file, &saved);
    if (HasFatalFailure()) return;
    ASSERT_EQ(saved.Count(L"mV", 5), 2) << saved.measured.size() << " signals";
    for (const stationrun::SavedSignal& s : saved.measured) {
        if (s.unit != L"mV") continue;
        const bool isRi2012 = s.legend.find(L"Signal") != std::wstring::npos;
        for (double y : s.y) EXPECT_NEAR(y, isRi2012 ? 2.5 : -1.25, 1e-9) << std::string(s.legend.begin(), s.legend.end());
    }

    EXPECT_EQ(saved.programEnd[L"\u00B0C"], 40.0);

    MeasData md{};
    ASSERT_EQ(CH_ReadFile(run.file.c_str(), &md), 0);
    EXPECT_GE(md.plotSet.markCount, 3u) << "one mark about every 400 ms of the 4.8 s run";
    for (uint32_t k = 0; k < md.plotSet.markCount; ++k) {
        EXPECT_EQ(md.plotSet.marks[k].type, uint32_t(MARK_EXTERNAL)) << k;
        EXPECT_GE(md.plotSet.marks[k].time, 0.0) << k;
        EXPECT_LE(md.plotSet.marks[k].time, md.analysisTime + 0.01) << k;
    }
    CH_Free(&md);
}

}  // namespace
