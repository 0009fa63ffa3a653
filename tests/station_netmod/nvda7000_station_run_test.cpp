// A station run with the NVDA7000 photodiode-array detector, headless: the
// simulated module at its fixed port 10001 in a network of the test's own,
// a method that lights the deuterium lamp at initiation and records the
// channels, and the program's entry point driven as the toolbar would. The
// on-line panel's timer asks the measuring module for its channels; the
// saved file holds the absorbances the module pushed on its own time base.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/app_globals.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "drivers/frame_a/nvda7000.h"
#include "model/method.h"
#include "sim/netmod/nvda7000_sim.h"
#include "sim/netmod/private_net.h"
#include "sim/selftest/tool_talk.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "support/test_support.h"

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

}  // namespace
