// A station of the SEDEX light-scattering detector (a simulated detector
// behind a COM port) and the LC-7080 system controller (a simulated
// controller on its fixed UDP ports in a network of the test's own), run end
// to end, headless: the program is initiated as the toolbar would; the
// controller then starts the analysis, opens a fraction on tube 3, closes it
// and stops the analysis. The saved data file is read back: externally
// stopped, the detector's signal, the fraction's start and end marks; and
// the controller heard an acknowledgement of each of its messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "app/app_globals.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/meters/lc7080.h"
#include "drivers/meters/sedex.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "model/station_commands.h"
#include "platform/core/message_box.h"
#include "platform/gui/winuser_gui.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/meters/lc7080_sim.h"
#include "sim/meters/sedex_model.h"
#include "sim/netmod/private_net.h"
#include "../app/app_test_support.h"
#include "../app/station_run_support.h"
#include "support/test_support.h"

namespace {

// Drives one externally controlled run from inside the program's own message loop, then checks
// what the run left behind. The test writes a method file, fills g_ctl and sets a timer before it
// calls the entry point, which returns when the program ends. Meanwhile the timer's callback,
// Drive, polls g_method and advances g_ctl.step, either posting commands to the main window or
// having the simulated controller send its messages. g_ctl needs both simulator pointers before
// the timer starts, and it carries the saved file's path or the failure back to the checks.
constexpr int kDetectorPort = 19;

// The station as the controller drives it.
struct ControlledRun {
    int step = 0;
    // Both are CLK_NowMs times in milliseconds: deadline bounds the whole script, since is when
    // the current step was entered.
    double deadline = 0, since = 0;
    std::wstring file;
    bool failed = false;
    // Keeps the step reached at the timeout, because step itself is then overwritten; -1 means no
    // timeout.
    int stuckAt = -1;
    vsim::DollarSim* detector = nullptr;
    vsim::meters::Lc7080Sim* controller = nullptr;
};
ControlledRun g_ctl;

// Restamps since on each change of step, so the waits in steps 3, 4 and 5 count from entering that
// step.
void Next(int step) {
    g_ctl.step = step;
    g_ctl.since = CLK_NowMs();
}

// Each tick performs at most one step of the script. Commands are posted, not sent, so the program
// handles them after this callback has returned.
void CALLBACK Drive(HWND, UINT, UINT_PTR, DWORD) {
    static bool busy = false;
    // The busy flag keeps a tick from re-entering the script if a call below dispatches messages;
    // before the main window exists there is nothing to drive.
    if (busy || !g_hwndMain) return;
    busy = true;
    const double now = CLK_NowMs();
    if (now > g_ctl.deadline && !g_ctl.failed) {
        g_ctl.failed = true;
        g_ctl.stuckAt = g_ctl.step;
        // No case handles 100, so the script does nothing more while the window closes, and the
        // failed flag keeps WM_CLOSE from being posted again.
        g_ctl.step = 100;
        PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
    }
    switch (g_ctl.step) {
    case 0:
        // Waits until both devices of the method are loaded; the same IDM_INIT initiates here when
        // offline and deinitiates in step 6 when ready.
        if (g_method.state == MSTATE_OFFLINE && g_method.devices.count == 2) {
            PostMessageW(g_hwndMain, WM_COMMAND, IDM_INIT, 0);
            Next(1);
        }
        break;
    case 1:
        // Ready, and the detector's stream (asked for by its panel) flowing.
        if (g_method.state == MSTATE_READY && g_ctl.detector->Get("packets") > 5) {
            g_ctl.controller->RunStart();
            Next(2);
        }
        break;
    case 2:
        // Entering step 3 only once the run is seen running makes its one-second wait start from
        // there.
        if (g_method.state == MSTATE_RUNNING) Next(3);
        break;
    case 3:
        if (now - g_ctl.since > 1000) {
            // Two messages open the fraction, the second carrying tube 3; both are acknowledged
            // separately.
            g_ctl.controller->Send({{506, 0, 0, 1}, {506, 0, 1, 3}});
            Next(4);
        }
        break;
    case 4:
        if (now - g_ctl.since > 1000) {
            g_ctl.controller->Collect(false);
            Next(5);
        }
        break;
    case 5:
        if (now - g_ctl.since > 500) {
            g_ctl.controller->RunStop();
            Next(6);
        }
        break;
    case 6:
        if (g_method.state == MSTATE_READY) {
            // Ready again means the run has ended, so the path is taken before deinitiation
            // begins.
            g_ctl.file = APP_LastSavedPath();
            PostMessageW(g_hwndMain, WM_COMMAND, IDM_INIT, 0);
            Next(7);
        }
        break;
    case 7:
        if (g_method.state == MSTATE_OFFLINE) {
            PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
            Next(8);
        }
        break;
    default:
        break;
    }
    busy = false;
}

// The detector on its COM port, the controller listening on loopback; runs
// start and stop from outside, no autostop.
void WriteMethod(const std::wstring& path) {
    MethodRecord m{};
    stationrun::NewMethod(&m, L"Controlled ELSD");
    DeviceContext* detector = DEV_CreateByName(L"SEDEX");
    ASSERT_NE(detector, nullptr);
    detector->link.comPort = kDetectorPort;
    ASSERT_EQ(DEV_AddToList(detector, &m.devices), 0);
    ASSERT_NE(stationrun::AddTcpDevice(m, L"LC-7080", L"127.0.0.1", LC7080_LISTEN_PORT), nullptr);
    AnalysisSettings& a = m.analysis;
    UTL_CopyTextW(a.SampleID, ANL_SAMPLEID_LEN, L"ELSD sample");
    a.AutoFile = 1;
    UTL_CopyTextW(a.Directory, ANL_DIRECTORY_LEN, L"data");
    UTL_CopyTextW(a.Mask, ANL_MASK_LEN, L"elsd_%3A");
    a.MaxRuns = 1;
    a.ConfirmConf = 0;
    a.ConfirmFile = 0;
    // With autostop off, the run ends only when the controller's stop message arrives in step 5.
    a.AutostopEnable = 0;
    a.ExStartEnable = 1;
    a.ExStartMode = 0;
    ASSERT_EQ(MTH_Save(path.c_str(), &m, MTHS_NAME | MTHS_ANALYSIS | MTHS_DEVICES | MTHS_CONTROL | MTHS_PROCESSES |
                                              MTHS_OTHERS),
              0);
    MTH_Clear(&m);
}

TEST(MetersStationRun, TheControllerStartsMarksAndStopsAnElsdRun) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    vsim::DollarSim detector(vsim::meters::SedexModel());
    ASSERT_TRUE(detector.Start());
    detector.Set("signal_mv", 2.5);
    // The detector must already be started, since its path is what the COM port number is mapped
    // to.
    const stationrun::SerialPorts ports(folders, stationrun::SerialPorts::Port(kDetectorPort, detector.path()));
    vsim::meters::Lc7080Sim controller;
    ASSERT_TRUE(controller.Start());
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    const std::wstring method = program.wfile(L"methods/elsd.mxl");
    WriteMethod(method);
    if (HasFatalFailure()) return;

    PLT_MessageBoxHandler old = PLT_SetMessageBoxHandler(stationrun::AnswerBox);
    CLK_Init();
    g_ctl = ControlledRun{};
    g_ctl.detector = &detector;
    g_ctl.controller = &controller;
    g_ctl.deadline = CLK_NowMs() + 60000;
    // A timer without a window is delivered through this thread's message queue, so Drive runs
    // only while the program's loop dispatches messages.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, Drive);
    std::wstring line = L"-m \"" + method + L"\"";
    EXPECT_EQ(apptest::RunEntryPoint(nullptr, line.data()), 0);
    KillTimer(nullptr, timer);
    PLT_SetMessageBoxHandler(old);
    for (const std::wstring& b : stationrun::Boxes()) ADD_FAILURE() << "message box: " << std::string(b.begin(), b.end());
    ASSERT_FALSE(g_ctl.failed) << "stuck at step " << g_ctl.stuckAt << " in run state " << g_method.state;

    // The order follows steps 1, 3, 4 and 5: start, the two opening messages, close, stop.
    EXPECT_EQ(controller.Acknowledged(),
              (std::vector<vsim::meters::Lc7080Message>{
                  {504, 1, 10, 1}, {506, 1, 0, 1}, {506, 1, 1, 3}, {506, 1, 0, 0}, {504, 1, 10, 0}}));
    EXPECT_EQ(detector.Get("stream"), 0) << "the stream ends with the deinitiation";

    ASSERT_FALSE(g_ctl.file.empty());
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_ctl.file.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_EXTSTOPPED));
    int signals = 0;
    for (uint32_t k = 0; k < md.plotSet.plotCount; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        if (std::wcscmp(p.unit, L"mV") != 0) continue;
        ++signals;
        // The waits alone add up to 2.5 s, or about 25 points, so 10 leaves room for a late start
        // of the signal.
        EXPECT_GE(p.count, 10u) << "ten points a second over more than two seconds";
        for (uint32_t i = 0; i < p.count; ++i) EXPECT_NEAR(p.y[i], 2.5, 0.01) << i;
        for (uint32_t i = 1; i < p.count; ++i) EXPECT_GT(p.x[i], p.x[i - 1]) << i;
    }
    EXPECT_EQ(signals, 1);
    std::vector<std::pair<uint32_t, uint32_t>> fractions;
    // A missing start mark leaves -1, which fails the check on start below.
    double start = -1, end = -1;
    for (uint32_t k = 0; k < md.plotSet.markCount; ++k) {
        const MarkRecord& mark = md.plotSet.marks[k];
        if (mark.type != MARK_FRACSTART && mark.type != MARK_FRACEND) continue;
        fractions.push_back({mark.type, mark.param});
        (mark.type == MARK_FRACSTART ? start : end) = mark.time;
    }
    EXPECT_EQ(fractions, (std::vector<std::pair<uint32_t, uint32_t>>{{MARK_FRACSTART, 3}, {MARK_FRACEND, 3}}));
    EXPECT_GT(start, 0.01) << "a second into the run";
    // Mark times are in minutes: one second is about 0.0167, and the tolerance of 0.01 is 0.6 s,
    // so roughly 0.4 to 1.6 s passes.
    EXPECT_NEAR(end - start, 1.0 / 60, 0.01) << "open for a second";
    CH_Free(&md);
}

}  // namespace
