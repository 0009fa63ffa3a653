// A station of the first-generation modules run end to end, headless: the
// NVVA7000 valve as the method's fraction valve (its module at the fixed
// port 10001 in a network of the test's own) collecting fractions by time
// with fraction marks of its own, and the NVLM7000 leakage module on a
// serial line whose wet sensor reaches the station's device-error window.
// The saved data file is read back for the marks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/app_globals.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "drivers/frame_a/nvlm7000.h"
#include "drivers/frame_a/nvva7000.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "model/control_config.h"
#include "model/data_file.h"
#include "model/fraction_table.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "platform/gui/winuser_gui.h"
#include "sim/netmod/nvlm7000_sim.h"
#include "sim/netmod/nvva7000_sim.h"
#include "sim/netmod/private_net.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "veltar/resources/resource.h"
#include "support/test_support.h"

namespace {

using stationrun::g_run;

constexpr int kLeakCom = 9;

// The leakage module on COM9, the valve at 127.0.0.3; the valve collects
// fractions of 0.02 ml at 1 ml/min from the start of the run.
void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"Valve station");
    DeviceContext* leak = DEV_CreateByName(L"NVLM7000");
    ASSERT_NE(leak, nullptr);
    leak->link.comPort = kLeakCom;
    ASSERT_EQ(DEV_AddToList(leak, &m.devices), 0);
    DeviceContext* valve = stationrun::AddTcpDevice(m, L"NVVA7000", L"127.0.0.3");
    ASSERT_NE(valve, nullptr);
    valve->params[NVVA_PAUSE_MOVE].val.u = 0;
    valve->params[NVVA_FC_MARKS].val.u = 1;
    ASSERT_NE(valve->signals, nullptr);
    valve->signals[1].disabled = 0;  // "Actual position" drives the table

    FractionConfig& fc = m.control.fraction;
    fc.FlowRate = 1.0;
    fc.DelayVolume = 0.0;
    fc.VialFrom = 2;
    fc.VialTo = 10;
    fc.UseCW = 1;
    fc.SID = 0;
    fc.FCID = 1;
    FractionEntry e;
    FRC_InitEntry(&e);
    UTL_CopyFieldW(e.name, FRC_NAME_LEN, L"Peak");
    e.stime = 0.0;
    e.ptime = 1.0;
    e.vol = 0.02;
    e.mode = FRC_MODE_TIME;
    ASSERT_EQ(LST_Append(fc.entries, &e), 1);

    stationrun::SaveOneRunMethod(path, m, L"Valve sample", L"valve_%3A");
}

// What the station's device-error window showed, taken while it is there.
std::wstring g_errorLines;
void CALLBACK WatchErrors(HWND, UINT, UINT_PTR, DWORD) {
    if (!g_hwndDevErrWnd) return;
    HWND text = GetDlgItem(g_hwndDevErrWnd, IDC_MSG_TEXT);
    const int n = GetWindowTextLengthW(text);
    if (n <= 0) return;
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(text, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    g_errorLines = s;
}

}  // namespace

TEST(ValveStationRun, FractionValveAndLeakReports) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::netmod::Nvva7000Sim valve;
    valve.SetStepMs(20);
    ASSERT_TRUE(valve.Start("127.0.0.3", 10001));
    vsim::netmod::Nvlm7000Sim leak;
    leak.SetSensor(1, true, true);
    ASSERT_TRUE(leak.StartPty(115200));
    vtest::TempDir ports;
    vtest::ScopedEnv table{"VELTAR_COMPORTS", "COM" + std::to_string(kLeakCom) + "=" + leak.path()};
    vtest::ScopedEnv sysfs{"VELTAR_SERIAL_SYSFS", ports.path()};
    vtest::ScopedEnv devdir{"VELTAR_SERIAL_DEVDIR", ports.path()};
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/valve.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    g_errorLines.clear();
    const UINT_PTR watch = SetTimer(nullptr, 0, 40, WatchErrors);
    EXPECT_EQ(stationrun::RunStation(method, 2), 0);
    KillTimer(nullptr, watch);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(g_run.step, 5);

    // The leak reached the station once, with the module's text.
    EXPECT_NE(g_errorLines.find(L"Leakage sensor B is active, please check the liquid leaks!"), std::wstring::npos)
        << std::string(g_errorLines.begin(), g_errorLines.end());

    // The valve went to collect and waste positions.
    const std::vector<uint16_t> moves = valve.Movements();
    EXPECT_GE(moves.size(), 3u);

    ASSERT_FALSE(g_run.file.empty());
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_run.file.c_str(), &md), 0);
    // The table's own marks carry its row's name, the valve's the default
    // label; both number the fraction by the valve position.
    std::vector<std::pair<uint32_t, uint32_t>> valveMarks;
    int tableMarks = 0;
    for (uint32_t k = 0; k < md.plotSet.markCount; ++k) {
        const MarkRecord& mk = md.plotSet.marks[k];
        if (mk.type < MARK_FRACSTART || mk.type > MARK_FRACNEXT) continue;
        if (std::wcsncmp(mk.comment, L"Peak", 4) == 0) ++tableMarks;
        else if (std::wcsncmp(mk.comment, L"Fraction", 8) == 0) valveMarks.push_back({mk.type, mk.param});
    }
    EXPECT_GE(tableMarks, 3) << md.plotSet.markCount << " marks";
    ASSERT_GE(valveMarks.size(), 3u) << md.plotSet.markCount << " marks";
    EXPECT_EQ(valveMarks[0], std::make_pair(uint32_t{MARK_FRACSTART}, 2u));
    EXPECT_EQ(valveMarks[1], std::make_pair(uint32_t{MARK_FRACNEXT}, 3u));
    EXPECT_EQ(valveMarks[2], std::make_pair(uint32_t{MARK_FRACNEXT}, 4u));
    CH_Free(&md);
}
