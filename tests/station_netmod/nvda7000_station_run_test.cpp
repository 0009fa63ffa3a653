// A station run with the NVDA7000 photodiode-array detector, headless: the
// simulated module at its fixed port 10001 in a network of the test's own,
// a method that lights the deuterium lamp at initiation and records the
// channels, and the program's entry point driven as the toolbar would. The
// on-line panel's timer asks the measuring module for its channels; the
// saved file holds the absorbances the module pushed on its own time base.
// A module left dark runs without points, and the station shows it so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "app/main_layout.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "drivers/frame_a/nvda7000.h"
#include "model/method.h"
#include "model/station_commands.h"
#include "sim/netmod/nvda7000_sim.h"
#include "sim/netmod/private_net.h"
#include "sim/selftest/tool_talk.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel_controls.h"

namespace {

using stationrun::g_run;

void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"PDA station");
    DeviceContext* dev = stationrun::AddTcpDevice(m, L"NVDA7000", L"127.0.0.4");
    ASSERT_NE(dev, nullptr);
    dev->params[NVDA_INITIAL_LAMPS].val.u = 2;  // "D2" at initiation
    dev->params[NVDA_FINAL_LAMPS].val.u = 1;    // "Off" at the end
    stationrun::SaveOneRunMethod(path, m, L"PDA sample", L"pda_%3A");
}

TEST(PdaStationRun, ChannelsReachTheDataFile) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::netmod::Nvda7000Sim pda;
    pda.SetPreheatMs(0);
    pda.SetChannel(0, [](double ms) { return 100.0 + ms / 1000.0; });
    pda.SetChannel(1, [](double) { return 250.0; });
    ASSERT_TRUE(pda.Start("127.0.0.4", 10001));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/pda.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(g_run.step, 5);
    // The final lamp state went out (the lamp goes dark a moment later) and
    // the stream was stopped.
    for (int i = 0; i < 100 && (pda.LampStates() & 0x0F) != 0; ++i) Sleep(20);
    EXPECT_EQ(pda.LampStates() & 0x0F, 0);
    const std::string subs = pda.Subscription();
    EXPECT_EQ(subs, std::string(4, '\0'));

    stationrun::SavedRun run;
    stationrun::ReadSavedRun(g_run.file, &run);
    if (HasFatalFailure()) return;
    // Channels A to D are recorded by default.
    EXPECT_EQ(run.Count(L"mAU", 3), 4) << run.measured.size() << " signals";
    int a = 0, b = 0;
    for (const stationrun::SavedSignal& s : run.measured) {
        if (s.unit != L"mAU" || s.y.empty()) continue;
        if (std::fabs(s.y.back() - 250.0) < 1e-3) {
            ++b;
        } else if (s.y.front() > 100.0 && s.y.front() < 200.0) {
            ++a;
            for (size_t i = 1; i < s.y.size(); ++i) EXPECT_GE(s.y[i], s.y[i - 1]);
        }
    }
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
}

// The README's way: the module started as `veltar_sim NVDA7000` starts it
// (lamps off), the IP it prints entered on the device's "Communication"
// page and every other setting as a new device has it ("Initial lamp state"
// "Don't change"). After "Init device(s)", "Set all lamps on" and the wait
// until the module measures, which the on-line panel shows, the run records
// channels A to D.
TEST(PdaStationRun, TheReadmeStepsRecordTheChannels) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    vsim::test::Tool module({"NVDA7000"});
    char address[64] = "";
    unsigned port = 0;
    const std::string where = module.Line();
    ASSERT_EQ(std::sscanf(where.c_str(), "NVDA7000 on %63s port %u (", address, &port), 2) << where;
    EXPECT_EQ(port, 10001u) << "the port its driver insists on";
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = folders.program.wfile(L"methods/pda_readme.mxl");
    MethodRecord m{};
    stationrun::NewMethod(&m, L"PDA as the README says");
    const std::string host(address);
    DeviceContext* dev = stationrun::AddTcpDevice(m, L"NVDA7000", std::wstring(host.begin(), host.end()).c_str());
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->params[NVDA_INITIAL_LAMPS].val.u, 0u) << "\"Don't change\"";
    stationrun::SaveOneRunMethod(method, m, L"PDA sample", L"pda_readme_%3A");
    if (HasFatalFailure()) return;

    bool lampsAsked = false;
    EXPECT_EQ(stationrun::RunStation(method, 1,
                                     [&] {
                                         if (!lampsAsked) {
                                             stationrun::Command(IDM_LAMPSON);  // "Data" / "Set all lamps on"
                                             lampsAsked = true;
                                         }
                                         const DeviceContext* pda = g_method.devices.items[0];
                                         return pda->params[NVDA_STATUS].val.u == 6;  // "Measure"
                                     }),
              0);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    EXPECT_EQ(module.Stop(), 0);

    stationrun::SavedRun run;
    stationrun::ReadSavedRun(g_run.file, &run);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run.Count(L"mAU", 3), 4) << run.measured.size() << " signals";
}

// What a run on a dark module shows, looked at from the program's own
// loop: while ready, and 2 s into the run (the module's status packets
// come many times a second, the signal panel follows the main timer).
struct DarkRun {
    bool readyMenuLamps = false, readyPanelLamps = false, runMenuLamps = true, runPanelLamps = true;
    double runningSince = 0;
    bool seen = false;
    uint32_t state = 0, lamps = 99;
    std::vector<uint32_t> statuses;
    std::vector<std::wstring> panel;
};
DarkRun g_dark;

// Whether "Set all lamps on" and the panel's "D2" button can be used.
void LookAtLamps(bool* menuLamps, bool* panelLamps) {
    const UINT menu = GetMenuState(GetMenu(g_hwndMain), IDM_LAMPSON, MF_BYCOMMAND);
    *menuLamps = menu != static_cast<UINT>(-1) && !(menu & MF_GRAYED);
    const NvdaState* s = NVDA_State(g_method.devices.items[0]);
    *panelLamps = s && s->panelWnd && IsWindowEnabled(GetDlgItem(s->panelWnd, 5101));
}

void CALLBACK LookAtDarkRun(HWND, UINT, UINT_PTR, DWORD) {
    if (g_dark.seen || !g_hwndMain || g_method.devices.count < 1) return;
    if (g_method.state == MSTATE_READY) LookAtLamps(&g_dark.readyMenuLamps, &g_dark.readyPanelLamps);
    if (g_method.state != MSTATE_RUNNING) return;
    if (g_dark.runningSince == 0) g_dark.runningSince = CLK_NowMs();
    if (CLK_NowMs() - g_dark.runningSince < 2000) return;
    LookAtLamps(&g_dark.runMenuLamps, &g_dark.runPanelLamps);
    const DeviceContext* dev = g_method.devices.items[0];
    g_dark.state = dev->params[NVDA_STATUS].val.u;
    g_dark.lamps = dev->params[NVDA_LAMPS].val.u;
    for (int i = 0; i < 4; ++i) {
        g_dark.statuses.push_back(dev->params[NVDA_ABS_A + i].status);
        RectsBox box{};
        SendMessageW(GetDlgItem(g_hwndMain, IDC_SIGNALPANEL), VSLM_RECTS_GETBOX, i, reinterpret_cast<LPARAM>(&box));
        g_dark.panel.emplace_back(box.value);
    }
    g_dark.seen = true;
}

// A run on a module whose lamps are dark, as one powers on, measures
// nothing, and the station says so as its design has it: the module stays
// "Idle", its channel values are marked stale, the signal panel reads
// "n/a" for each channel, and the lamp commands of the menu and of the
// on-line panel, live while ready, are greyed while running (the on-line
// panel is live in a run only where the settings allow it). No message box.
TEST(PdaStationRun, ADarkModuleRunsWithoutPointsAndReadsNA) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    vsim::netmod::Nvda7000Sim pda;
    ASSERT_TRUE(pda.Start("127.0.0.4", 10001));
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);
    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = folders.program.wfile(L"methods/pda_dark.mxl");
    MethodRecord m{};
    stationrun::NewMethod(&m, L"PDA left dark");
    // "Initial lamp state" stays "Don't change".
    ASSERT_NE(stationrun::AddTcpDevice(m, L"NVDA7000", L"127.0.0.4"), nullptr);
    stationrun::SaveOneRunMethod(method, m, L"PDA sample", L"pda_dark_%3A");
    if (HasFatalFailure()) return;

    g_dark = DarkRun{};
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, LookAtDarkRun);
    EXPECT_EQ(stationrun::RunStation(method, 1), 0);
    KillTimer(nullptr, timer);
    ASSERT_FALSE(g_run.failed) << "stuck at step " << g_run.stuckAt << " in run state " << g_run.stuckState;
    ASSERT_TRUE(g_dark.seen);
    EXPECT_EQ(pda.LampStates(), 0) << "both lamps dark throughout";
    EXPECT_EQ(g_dark.state, 2u) << "\"Idle\"";
    EXPECT_EQ(g_dark.lamps, 0u);
    EXPECT_EQ(g_dark.statuses, std::vector<uint32_t>(4, 1u)) << "channel values stale";
    EXPECT_EQ(g_dark.panel, std::vector<std::wstring>(4, L"n/a mAU"));
    EXPECT_TRUE(g_dark.readyMenuLamps);
    EXPECT_TRUE(g_dark.readyPanelLamps);
    EXPECT_FALSE(g_dark.runMenuLamps);
    EXPECT_FALSE(g_dark.runPanelLamps);
}

}  // namespace
