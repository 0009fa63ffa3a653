// The ZEZ7000 fraction collector driven by a method's fraction table in a
// station run end to end: the collector and the FIFO test device (for a
// signal) on simulated modules at their fixed port, a fraction table whose
// one time row collects fractions of a fixed volume, and the program driven
// as the toolbar would. The module shows what the table made of it: a
// start at the first vial, collect and waste, next tubes, and at the end a
// stop that parks the needle at home with the valve at waste.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_globals.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "drivers/frame_b/zez7000.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "model/data_file.h"
#include "model/fraction_table.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "sim/netmod/nvo7000_sim.h"
#include "sim/netmod/private_net.h"
#include "sim/netmod/zez7000_sim.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "support/test_support.h"

namespace {

using stationrun::g_run;
using stationrun::SaveOneRunMethod;

// The collector at 127.0.0.1 (racks RK8 and RK21, first vial 3) and the
// FIFO test device at 127.0.0.2; one time row from 0.005 to 0.06 min in
// fractions of 0.01 ml at 1 ml/min (0.6 s each).
void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"Collector station");
    ASSERT_NE(stationrun::AddTcpDevice(m, L"ZEZ7000", L"127.0.0.1"), nullptr);
    ASSERT_NE(stationrun::AddTcpDevice(m, L"NVx7000_FIFO", L"127.0.0.2"), nullptr);
    DeviceContext* collector = m.devices.items[0];
    collector->params[NVF_RACK_A].val.u = 1;
    collector->params[NVF_RACK_B].val.u = 2;
    NVF_Validate(collector, -1);
    FractionConfig& fc = m.control.fraction;
    fc.FlowRate = 1.0;
    fc.DelayVolume = 0;
    fc.VialFrom = 3;
    fc.VialTo = 40;
    fc.UseCW = 1;
    fc.FCID = 0;
    FractionEntry row{};
    ASSERT_TRUE(FRC_InitEntry(&row));
    UTL_CopyTextW(row.name, FRC_NAME_LEN, L"Peak");
    row.stime = 0.005;
    row.ptime = 0.06;
    row.vol = 0.01;
    row.mode = FRC_MODE_TIME;
    ASSERT_TRUE(LST_Append(fc.entries, &row));
    SaveOneRunMethod(path, m, L"Collector sample", L"collector_%3A");
}

TEST(CollectorStationRun, TheFractionTableDrivesTheCollector) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    vsim::netmod::Zez7000Sim collector;
    vsim::netmod::FifoTestSim fifo;
    collector.SetMoveMs(60);
    ASSERT_TRUE(collector.Start("127.0.0.1", 10001));
    ASSERT_TRUE(fifo.Start("127.0.0.2", 10001));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = folders.program.wfile(L"methods/collector.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 2), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    collector.Stop();

    // Initiation took the module into remote mode and, at its end, back.
    EXPECT_GE(collector.Count(289), 2u);
    // The start: waste, run, the first vial of the table.
    EXPECT_GE(collector.Count(273), 1u);
    bool toFirst = false;
    int collects = 0, wastes = 0;
    for (const auto& f : collector.Requests()) {
        if (f.cmd == 779 && f.data == std::string("\0\x03", 2)) toFirst = true;
        if (f.cmd == 268 && f.data == std::string("\x01", 1)) ++collects;
        if (f.cmd == 268 && f.data == std::string("\0", 1)) ++wastes;
    }
    EXPECT_TRUE(toFirst);
    EXPECT_GE(collects, 1);
    EXPECT_GE(wastes, 2);
    // Fractions of 0.6 s over 3.3 s: the module went on to further tubes.
    EXPECT_GE(collector.Count(265), 2u);
    // The stop at the end: waste and home.
    EXPECT_GE(collector.Count(272), 1u);
    EXPECT_FALSE(collector.Collecting());
    EXPECT_EQ(collector.Tube(), 0u);

    ASSERT_FALSE(g_run.file.empty());
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_run.file.c_str(), &md), 0);
    int fractionMarks = 0;
    for (uint32_t k = 0; k < md.plotSet.markCount; ++k)
        if (md.plotSet.marks[k].type >= MARK_FRACSTART && md.plotSet.marks[k].type <= MARK_FRACNEXT) ++fractionMarks;
    EXPECT_GE(fractionMarks, 3);
    CH_Free(&md);
}

}  // namespace
