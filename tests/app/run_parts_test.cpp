// The run control's helpers on the station's records with a stand-in main
// window that records the commands sent to it: the main timer's backup
// appends, autostop, link failure and space warning; the device events
// (pause inputs, external start times, marks); commands in the wrong run
// state; the information text and the sound events; a data folder that
// cannot be written at the stop; runs and snapshots that another station
// saves into the same data folder under the same name, and two threads
// saving runs under one name on the real file system.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/acq_view.h"
#include "app/app_globals.h"
#include "app/device_events.h"
#include "app/main_timer.h"
#include "app/run_control.h"
#include "app/view_refresh.h"
#include "datawin/data_window_messages.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "devices/comm_log.h"
#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/virtual/demo_detector.h"
#include "model/station_commands.h"
#include "sim/dollar/dollar_sim.h"
#include "foundation/clock.h"
#include "foundation/dates.h"
#include "foundation/str_util.h"
#include "model/analysis_settings.h"
#include "model/audit_trail.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "platform/core/message_box.h"
#include "platform/gui/window_test_support.h"
#include "support/test_support.h"
#include "platform/gui/dialog_driver.h"
// Qt last: its "signals" keyword would clash with the device framework.
#include <QAbstractEventDispatcher>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#undef signals

namespace {

struct Sent {
    WPARAM wParam;
};
std::vector<Sent>& Commands() {
    static std::vector<Sent> c;
    return c;
}
// The files handed to the data window to open.
std::vector<std::wstring>& Opened() {
    static std::vector<std::wstring> o;
    return o;
}
std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> b;
    return b;
}
int AnswerBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    Boxes().push_back(text ? text : L"");
    return IDOK;
}

LRESULT CALLBACK StandInProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        Commands().push_back({wParam});
        return 0;
    }
    if (msg == DWM_ADDDATA && (wParam & 0xFF) == 1) {
        Opened().push_back(reinterpret_cast<const wchar_t*>(lParam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int Count(int id, int high = -1) {
    int n = 0;
    for (const Sent& s : Commands())
        if (LOWORD(s.wParam) == id && (high < 0 || HIWORD(s.wParam) == high)) ++n;
    return n;
}

double* HeapTime(double t) {
    auto* p = static_cast<double*>(std::malloc(sizeof(double)));
    *p = t;
    return p;
}

class RunPartsTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        CLK_Init();
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = StandInProc;
            wc.lpszClassName = L"RunPartsStandIn";
            ASSERT_NE(RegisterClassExW(&wc), 0);
            registered = true;
        }
        main = Make(WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, 0, L"RunPartsStandIn");
        Commands().clear();
        Boxes().clear();
        oldBox = PLT_SetMessageBoxHandler(AnswerBox);
        g_settings = ProgramSettings{};
        g_settings.Enable = 0;  // no sounds
        g_settings.BackupQuoteMiB = 0;
        MTH_Init(&g_method);
        g_acqView = AcqView{};
        g_acqView.statusTextIndex = -1;
        g_timerTicks = 0;
        g_pauseRequests = 0;
        g_diskWarningOpen = 0;
        UTL_CopyTextW(g_settings.BackupFilePath, MAX_PATH, tmp.wfile(L"backup.ch").c_str());
    }
    void TearDown() override {
        if (g_hwndDataWnd == main) g_hwndDataWnd = nullptr;
        ACQ_Free(&g_acqView);
        MTH_Clear(&g_method);
        CH_Free(&g_runData);
        PLT_SetMessageBoxHandler(oldBox);
        GuiTest::TearDown();
    }
    DeviceContext* AddDemo() {
        DeviceContext* d = DEV_Create(DEMO_Create);
        DEV_AddToList(d, &g_method.devices);
        return d;
    }
    // Each run saved as it stops, under the mask in the test's data folder,
    // an existing name not written over.
    void SaveRunsUnder(const wchar_t* mask) {
        g_method.analysis.AutoFile = 1;
        g_method.analysis.MaxRuns = 1;
        g_method.analysis.OverWrite = 0;
        UTL_CopyTextW(g_method.analysis.Directory, ANL_DIRECTORY_LEN, tmp.wfile(L"data").c_str());
        UTL_CopyTextW(g_method.analysis.Mask, ANL_MASK_LEN, mask);
        std::filesystem::create_directories(tmp.file("data"));
    }
    // A running analysis whose clock stands at the given run minutes.
    void Running(double minutes, double pausedMinutes = 0) {
        ACQ_Build(&g_acqView, &g_settings, &g_method);
        g_method.state = MSTATE_RUNNING;
        g_acqView.runStart = CLK_NowMs() - (minutes + pausedMinutes) * 60000.0;
        g_acqView.pausedTotal = pausedMinutes * 60000.0;
        g_acqView.clockRunning = 1;
        g_acqView.runActive = 1;
    }
    vtest::TempDir tmp;
    HWND main = nullptr;
    PLT_MessageBoxHandler oldBox = nullptr;
};

TEST_F(RunPartsTest, BackupGrowsEveryFourthTickOnlyWhileRunning) {
    AddDemo();
    Running(0.1);
    g_settings.BackupMultiply = 4;
    ASSERT_EQ(CH_WriteRunFile(g_settings.BackupFilePath, &g_settings, &g_method, &g_acqView), 0);
    const std::string path = tmp.file("backup.ch");
    std::vector<size_t> sizes;
    for (int tick = 0; tick < 9; ++tick) {
        const double t = CLK_NowMs();
        ACQ_AppendPoints(&g_acqView, &g_acqView.plots[0], 1, &t, &t);
        APP_MainTimerTick(main);
        sizes.push_back(vtest::ReadFileBytes(path).size());
    }
    EXPECT_GT(sizes[0], 0u);     // tick 0 appends
    EXPECT_EQ(sizes[1], sizes[3]);
    EXPECT_GT(sizes[4], sizes[3]);  // tick 4
    EXPECT_EQ(sizes[5], sizes[7]);
    EXPECT_GT(sizes[8], sizes[7]);  // tick 8
    EXPECT_EQ(g_timerTicks, 9u);
    // Paused: no appends.
    g_method.state = MSTATE_PAUSED;
    const size_t before = vtest::ReadFileBytes(path).size();
    for (int tick = 0; tick < 8; ++tick) APP_MainTimerTick(main);
    EXPECT_EQ(vtest::ReadFileBytes(path).size(), before);
}

TEST_F(RunPartsTest, BackupAppendFailureKeepsTheRunGoing) {
    AddDemo();
    Running(0.1);
    g_settings.BackupMultiply = 1;
    UTL_CopyTextW(g_settings.BackupFilePath, MAX_PATH, tmp.wfile(L"missing/folder/backup.ch").c_str());
    const double t = CLK_NowMs();
    ACQ_AppendPoints(&g_acqView, &g_acqView.plots[0], 1, &t, &t);
    APP_MainTimerTick(main);
    EXPECT_EQ(g_method.state, MSTATE_RUNNING);
    EXPECT_EQ(g_acqView.plots[0].savedCount, 0u);  // written by a later append
    EXPECT_EQ(Count(IDM_STOP), 0);
}

TEST_F(RunPartsTest, AutostopCountsRunTimeWithoutThePause) {
    AddDemo();
    g_method.analysis.AutostopEnable = 1;
    g_method.analysis.AutostopTime = 10.0;
    Running(9.9, 1.0);  // 10.9 minutes since the start, 1 of them paused
    APP_MainTimerTick(main);
    EXPECT_EQ(Count(IDM_STOP), 0);
    Running(10.0, 1.0);
    APP_MainTimerTick(main);
    EXPECT_EQ(Count(IDM_STOP, RUNST_AUTOSTOPPED), 1);
}

TEST_F(RunPartsTest, AFailingLinkStopsTheRunAndNamesTheDevice) {
    DeviceContext* d = AddDemo();
    DEV_SetLabel(d, L"Bench demo");
    Running(1.0);
    d->link.errors = 17;
    APP_MainTimerTick(main);
    EXPECT_EQ(Count(IDM_STOP, RUNST_INTERRUPTED), 1);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find(L"Bench demo"), std::wstring::npos);
    EXPECT_NE(Boxes()[0].find(L"Measurement was interrupted!"), std::wstring::npos);
    EXPECT_EQ(g_timerTicks, 0u);  // the tick ended there
    // Sixteen failures are still tolerated.
    Commands().clear();
    d->link.errors = 16;
    APP_MainTimerTick(main);
    EXPECT_EQ(Count(IDM_STOP), 0);
}

// The pauses of a stop and of a link failure serve what device workers send
// meanwhile, so a worker that reports synchronously is answered at once, and
// they sleep through the window timers that fall due during them.
TEST_F(RunPartsTest, APauseServesWhatWorkersSendAndSleepsThroughDueTimers) {
    ASSERT_TRUE(SetTimer(main, 9, 5, nullptr));
    Sleep(20);
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        Sleep(30);
        SendMessageW(main, WM_COMMAND, MAKEWPARAM(4242, 0), 0);
        answered = true;
    });
    int waits = 0;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] { ++waits; });
    APP_WaitServingSent(300);
    const bool answeredInPause = answered;
    QObject::disconnect(counting);
    for (MSG m; !answered; Sleep(1)) PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    worker.join();
    KillTimer(main, 9);
    EXPECT_TRUE(answeredInPause);
    EXPECT_EQ(Count(4242), 1);
    EXPECT_LE(waits, 10);
}

TEST_F(RunPartsTest, SeventeenSilentRepliesOnARealLinkEndTheRun) {
    // A "$"-line detector on a simulated unit that stops answering its
    // signal query after the initiation.
    COM_Startup();
    vsim::DollarSim sim("ZELM");
    ASSERT_TRUE(sim.Start());
    vtest::MapComPorts(tmp, {{3, sim.path()}});
    DeviceContext* d = DEV_Create(ZELM_Create);
    ASSERT_NE(d, nullptr);
    d->link.comPort = 3;
    DEV_AddToList(d, &g_method.devices);
    sim.Set("lamp", 2);
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(d, main, 0, &progress), 0);
    sim.SetFault("$?DA", vsim::DollarFault::Silent());
    Running(1.0);
    const double until = CLK_NowMs() + 30000;
    while (Count(IDM_STOP) == 0 && CLK_NowMs() < until) {
        wtest::Settle(100);
        APP_MainTimerTick(main);
    }
    EXPECT_EQ(Count(IDM_STOP, RUNST_INTERRUPTED), 1);
    EXPECT_GT(d->link.errors, 16u);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find(L"COM3"), std::wstring::npos);
    sim.ClearFaults();
    DEV_Deinit(d, nullptr);
    sim.Stop();
    COM_Shutdown();
}

TEST_F(RunPartsTest, FreeSpaceBelowTheQuotaWarnsOnce) {
    g_method.state = MSTATE_READY;
    UTL_CopyTextW(g_settings.Backup, MAX_PATH, tmp.wpath().c_str());
    g_settings.BackupQuoteMiB = 1e12;  // more than any disk has
    APP_MainTimerTick(main);
    EXPECT_EQ(g_diskWarningOpen, 1);
    g_timerTicks = 600;
    APP_MainTimerTick(main);  // a warning is open: no second one
    EXPECT_EQ(g_diskWarningOpen, 1);
    g_diskWarningOpen = 0;
}

// An audit trail whose entries have not reached its file for a few flushes
// (here its name is taken by a folder) is told in a box at the next tick,
// once for the spell; once the file takes the entries, a new spell is told
// again. The box is in the trail as well.
TEST_F(RunPartsTest, ATrailThatCannotBeWrittenIsToldOnceASpell) {
    const std::string trail = tmp.file("1audit_20240305.csv");
    AUD_Init(PLT_Utf8ToWide(trail.c_str()).c_str());
    g_method.state = MSTATE_READY;
    for (int spell = 0; spell < 2; ++spell) {
        SCOPED_TRACE(spell);
        // What the file holds already is moved aside meanwhile.
        const std::string aside = trail + ".aside";
        if (spell > 0) ASSERT_EQ(0, rename(trail.c_str(), aside.c_str()));
        ASSERT_EQ(0, mkdir(trail.c_str(), 0755));
        AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"spell %d", spell);
        Boxes().clear();
        for (int flush = 0; flush < 4; ++flush) {
            AUD_Flush();
            APP_MainTimerTick(main);
        }
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_NE(Boxes()[0].find(L"The audit trail file cannot be written."), std::wstring::npos);
        ASSERT_EQ(0, rmdir(trail.c_str()));
        if (spell > 0) ASSERT_EQ(0, rename(aside.c_str(), trail.c_str()));
        EXPECT_EQ(AUD_Flush(), 2u);  // the entry and the box
        APP_MainTimerTick(main);
        EXPECT_EQ(Boxes().size(), 1u);
    }
    EXPECT_EQ(AUD_Close(), 1);
    const std::string bytes = vtest::ReadFileBytes(trail);
    const std::string told = "The audit trail file cannot be written.";
    int recorded = 0;
    for (size_t at = bytes.find(told); at != std::string::npos; at = bytes.find(told, at + 1)) ++recorded;
    EXPECT_EQ(recorded, 2);
}

TEST_F(RunPartsTest, PauseInputsAreCounted) {
    g_method.state = MSTATE_RUNNING;
    APP_AppMessage(main, APPM_PAUSEREQ, 0, reinterpret_cast<LPARAM>(HeapTime(CLK_NowMs())));
    g_method.state = MSTATE_PAUSED;  // what the pause did
    APP_AppMessage(main, APPM_PAUSEREQ, 0, 0);
    EXPECT_EQ(g_pauseRequests, 2);
    EXPECT_EQ(Count(IDM_PAUSE), 1);
    APP_AppMessage(main, APPM_RESUMEREQ, 0, 0);
    EXPECT_EQ(Count(IDM_PAUSE), 1);  // still paused
    APP_AppMessage(main, APPM_RESUMEREQ, 0, reinterpret_cast<LPARAM>(HeapTime(CLK_NowMs())));
    EXPECT_EQ(Count(IDM_PAUSE), 2);  // resumed
    EXPECT_EQ(g_pauseRequests, 0);
}

// A notice the worker of a device posted before the device left the method
// (deinitialised and freed while a new method was loaded and initiated) is
// still served after it, while the view may still show the device's plots:
// it is dropped, not read through the freed device.
TEST_F(RunPartsTest, SignalNoticesOfADeviceGoneFromTheMethodAreDropped) {
    DeviceContext* gone = AddDemo();
    AddDemo();
    Running(0.1);
    ASSERT_NE(ACQ_FindSignalPlot(&g_acqView, gone, 0), nullptr);
    ASSERT_EQ(DEV_RemoveDevice(gone, &g_method.devices), 0);  // freed
    const auto counts = [] {
        std::vector<uint32_t> n;
        for (uint32_t i = 0; i < g_acqView.plotCount; ++i) n.push_back(g_acqView.plots[i].count);
        return n;
    };
    const std::vector<uint32_t> before = counts();
    APP_AppMessage(main, APPM_SIGNALDATA, reinterpret_cast<WPARAM>(gone), 0);
    APP_AppMessage(main, APPM_DEVICEDATA, reinterpret_cast<WPARAM>(gone), 0);
    EXPECT_EQ(counts(), before);
}

TEST_F(RunPartsTest, ExternalStartTimeWithinAndBeyondTheTolerance) {
    g_method.state = MSTATE_READY;
    g_method.analysis.ExStartEnable = 1;
    // Clock times count from program start and a time of 0 or less means
    // "now": let the clock pass the earliest event time first.
    while (CLK_NowMs() < 2500) Sleep(50);
    const double now = CLK_NowMs();
    APP_AppMessage(main, APPM_EXTSTART, 0, reinterpret_cast<LPARAM>(HeapTime(now - 1000)));
    EXPECT_EQ(Count(IDM_RUN, RUNST_RESTARTED), 1);
    EXPECT_DOUBLE_EQ(g_acqView.runStart, now - 1000);
    APP_AppMessage(main, APPM_EXTSTART, 0, reinterpret_cast<LPARAM>(HeapTime(now - 2000)));
    EXPECT_GE(g_acqView.runStart, now);  // replaced by now
    // Disabled: nothing; an external stop while disabled: nothing.
    g_method.analysis.ExStartEnable = 0;
    Commands().clear();
    APP_AppMessage(main, APPM_EXTSTART, 0, 0);
    g_method.state = MSTATE_RUNNING;
    APP_AppMessage(main, APPM_EXTSTOP, 0, 0);
    EXPECT_TRUE(Commands().empty());
    g_method.analysis.ExStartEnable = 1;
    APP_AppMessage(main, APPM_EXTSTOP, 0, 0);
    EXPECT_EQ(Count(IDM_STOP, RUNST_EXTSTOPPED), 1);
}

TEST_F(RunPartsTest, ExternalAndFractionMarks) {
    AddDemo();
    Running(2.0);
    g_method.analysis.MarkEnable = 1;
    g_method.analysis.MarkMode = 0;
    APP_AppMessage(main, APPM_EXTMARK, reinterpret_cast<WPARAM>(L"Inject"), 0);
    ASSERT_EQ(g_acqView.markCount, 1u);
    EXPECT_STREQ(g_acqView.marks[0].comment, L"Inject-1");
    EXPECT_NEAR(g_acqView.marks[0].time, 2.0, 0.01);
    g_method.analysis.MarkMode = 2;  // ignored
    APP_AppMessage(main, APPM_EXTMARK, 0, 0);
    EXPECT_EQ(g_acqView.markCount, 1u);
    MarkNotice n{MARK_FRACSTART, 7, CLK_NowMs(), nullptr};
    APP_AppMessage(main, APPM_FRACTIONMARK, reinterpret_cast<WPARAM>(&n), 0);
    ASSERT_EQ(g_acqView.markCount, 2u);
    EXPECT_EQ(g_acqView.marks[1].type, static_cast<uint32_t>(MARK_FRACSTART));
    EXPECT_EQ(g_markPair.type, static_cast<uint32_t>(MARK_FRACSTART));
    g_method.state = MSTATE_OFFLINE;  // late marks are ignored
    APP_AppMessage(main, APPM_FRACTIONMARK, reinterpret_cast<WPARAM>(&n), 0);
    EXPECT_EQ(g_acqView.markCount, 2u);
}

TEST_F(RunPartsTest, AMissingOrCorruptMethodLeavesTheStationOffline) {
    vtest::WriteFileBytes(tmp.file("corrupt.mxl"), "<?xml version=\"1.0\"?><Method><Devices><Device>");
    EXPECT_NE(MTH_Load(tmp.wfile(L"corrupt.mxl").c_str(), &g_method, 0xFFFF), 0);
    EXPECT_NE(MTH_Load(tmp.wfile(L"missing.mxl").c_str(), &g_method, 0xFFFF), 0);
    ASSERT_EQ(g_method.devices.count, 0);
    APP_RunCommand(main, IDM_INIT, 0);
    EXPECT_EQ(g_method.state, MSTATE_OFFLINE);
    EXPECT_FALSE(Boxes().empty());  // the method check warned
    EXPECT_EQ(g_hwndOnlineWnd, nullptr);
}

TEST_F(RunPartsTest, CommandsInTheWrongRunStateDoNothing) {
    g_method.state = MSTATE_OFFLINE;
    EXPECT_EQ(APP_RunCommand(main, IDM_STOP, 0), 0);
    EXPECT_EQ(APP_RunCommand(main, IDM_RUN, 0), 0);
    EXPECT_EQ(APP_RunCommand(main, IDM_PAUSE, 0), 0);
    EXPECT_EQ(APP_RunCommand(main, IDM_PREPARE, 0), 0);
    EXPECT_EQ(g_method.state, MSTATE_OFFLINE);
    g_method.state = MSTATE_DEINIT;
    EXPECT_EQ(APP_RunCommand(main, IDM_INIT, 0), 0);
    EXPECT_EQ(g_method.state, MSTATE_DEINIT);
    // Running in external-start mode 0: a second Run does nothing.
    g_method.state = MSTATE_RUNNING;
    g_method.analysis.ExStartMode = 0;
    EXPECT_EQ(APP_RunCommand(main, IDM_RUN, 0), 0);
    EXPECT_EQ(Count(IDM_STOP), 0);
    EXPECT_EQ(g_method.state, MSTATE_RUNNING);
    EXPECT_EQ(APP_IsRunCommand(IDM_STOP), 1);
    EXPECT_EQ(APP_IsRunCommand(IDM_METHOD_SETUP), 0);
}

TEST_F(RunPartsTest, AcquisitionCommands) {
    AddDemo();
    Running(1.0);
    g_method.state = MSTATE_READY;
    g_method.analysis.MarkEnable = 1;
    g_method.analysis.MarkMode = 1;  // manual marks off
    APP_RunCommand(main, IDM_ADDMARK, 0);
    EXPECT_EQ(g_acqView.markCount, 0u);
    g_method.analysis.MarkMode = 0;
    APP_RunCommand(main, IDM_ADDMARK, 0);
    ASSERT_EQ(g_acqView.markCount, 1u);
    EXPECT_EQ(g_acqView.marks[0].type, static_cast<uint32_t>(MARK_MANUAL));
    EXPECT_STREQ(g_acqView.marks[0].comment, L"Manual-1");
    // Collect/waste and next-fraction requests while running.
    g_method.state = MSTATE_RUNNING;
    APP_RunCommand(main, IDM_MAKECW, 0);
    APP_RunCommand(main, IDM_MAKENEXT, 0);
    EXPECT_EQ(g_method.control.fraction.manualCW, 1u);
    EXPECT_EQ(g_method.control.fraction.manualNext, 1u);
    // A snapshot without data warns; with data it is written to the data folder.
    UTL_CopyTextW(g_settings.Data, MAX_PATH, (tmp.wpath() + L"/").c_str());
    ACQ_ClearData(&g_acqView);
    APP_RunCommand(main, IDM_SNAPSHOT, 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], L"No data for snapshot!");
    const double t[] = {CLK_NowMs() + 10, CLK_NowMs() + 20};  // after the cleared origin
    ACQ_AppendPoints(&g_acqView, &g_acqView.plots[0], 2, t, t);
    APP_RunCommand(main, IDM_SNAPSHOT, 0);
    ASSERT_EQ(Boxes().size(), 1u) << std::string(Boxes().back().begin(), Boxes().back().end());
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        if (e.path().filename().string().rfind("snapshot_", 0) == 0) {
            MeasData md{};
            EXPECT_EQ(CH_ReadFile(e.path().wstring().c_str(), &md), 0);
            EXPECT_EQ(md.plotSet.plots[0].count, 2u);
            CH_Free(&md);
            found = true;
        }
    EXPECT_TRUE(found);
}

TEST_F(RunPartsTest, InformationText) {
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_MULTILINE, 0, 0, 300, 80, main, nullptr, nullptr,
                                nullptr);
    std::free(g_method.info.name);
    g_method.info.name = nullptr;
    g_method.analysis.SampleID[0] = 0;
    g_method.analysis.Description[0] = 0;
    g_method.analysis.Analyst[0] = 0;
    g_method.analysis.AutoFile = 0;
    g_analysisCounter = 0;
    ASSERT_EQ(APP_ShowInfo(edit, &g_method, &g_sequence, 0), 1);
    wchar_t text[512];
    GetWindowTextW(edit, text, 512);
    SYSTEMTIME today{};
    GetLocalTime(&today);
    const std::wstring expected = L"Method name: n/a\r\nSample ID: n/a (n/a)\r\nAnalyst: n/a, " +
                                  std::to_wstring(today.wDay) + L"." + std::to_wstring(today.wMonth) + L"." +
                                  std::to_wstring(today.wYear) + L", Analysis: 0";
    EXPECT_EQ(std::wstring(text), expected);
    // A long description is cut at 60 characters; autostop and AutoFile show.
    const std::wstring description(61, L'd');
    UTL_CopyTextW(g_method.analysis.Description, ANL_DESCRIPTION_LEN, description.c_str());
    g_method.analysis.AutostopEnable = 1;
    g_method.analysis.AutostopTime = 12.5;
    g_method.analysis.AutoFile = 1;
    g_method.analysis.MaxRuns = 3;
    g_seriesRunCount = 2;
    APP_ShowInfo(edit, &g_method, &g_sequence, 0);
    GetWindowTextW(edit, text, 512);
    const std::wstring shown = text;
    EXPECT_NE(shown.find(L"(" + std::wstring(60, L'd') + L"...)"), std::wstring::npos);
    EXPECT_NE(shown.find(L",  Autostop: 12.5 min"), std::wstring::npos);
    EXPECT_NE(shown.find(L"Analysis: 0 (2/3)"), std::wstring::npos);
    g_seriesRunCount = 0;
    EXPECT_EQ(APP_ShowInfo(nullptr, &g_method, &g_sequence, 0), 1);
}

TEST_F(RunPartsTest, SoundEvents) {
    g_settings.Enable = 0;
    EXPECT_EQ(APP_PlaySoundEvent(&g_settings, 1), 0);
    g_settings.Enable = 1;
    g_settings.External = 0;
    EXPECT_EQ(APP_PlaySoundEvent(&g_settings, 8), 0);
    const double t0 = CLK_NowMs();
    EXPECT_EQ(APP_PlaySoundEvent(&g_settings, 4), 1);  // three beeps on a thread of their own
    EXPECT_LT(CLK_NowMs() - t0, 300);
    EXPECT_EQ(APP_PlaySoundEvent(nullptr, 1), 0);
    Sleep(1300);  // the alarm thread ends before the test does
}

TEST_F(RunPartsTest, ASeriesOfThreeSavesEachAndStopsAfterTheThird) {
    AddDemo();
    SaveRunsUnder(L"series_%3A");
    g_method.analysis.MaxRuns = 3;
    std::vector<std::wstring> saved;
    for (int run = 1; run <= 3; ++run) {
        Running(0.1);
        g_analysisCounter = run;
        g_seriesRunCount = run;
        const double t[] = {CLK_NowMs() - 500, CLK_NowMs()};
        ACQ_AppendPoints(&g_acqView, &g_acqView.plots[0], 2, t, t);
        Commands().clear();
        APP_RunCommand(main, MAKEWPARAM(IDM_STOP, RUNST_INTSTOPPED), 0);
        wtest::Settle(20);
        saved.push_back(APP_LastSavedPath());
        EXPECT_EQ(Count(IDM_RUN, RUNST_REPEATED), run < 3 ? 1 : 0) << run;
    }
    EXPECT_EQ(g_seriesRunCount, 0);
    EXPECT_TRUE(Boxes().empty());
    for (int run = 1; run <= 3; ++run) {
        EXPECT_EQ(saved[run - 1], tmp.wfile(L"data/series_00" + std::to_wstring(run) + L".ch"));
        MeasData md{};
        EXPECT_EQ(CH_ReadFile(saved[run - 1].c_str(), &md), 0);
        EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_INTSTOPPED));
        CH_Free(&md);
    }
    KillTimer(main, APP_MAIN_TIMER_ID);
}

TEST_F(RunPartsTest, AnExistingNameIsNotOverwrittenSilently) {
    AddDemo();
    SaveRunsUnder(L"fixed");
    vtest::WriteFileBytes(tmp.file("data/fixed.ch"), "keep me");
    Running(0.1);
    // The Save-As dialog is cancelled: the file stays and the record has no path.
    bool asked = false;
    dtest::Drive([&asked] {
        QFileDialog* fd = dtest::Modal<QFileDialog>();
        if (!fd) return false;
        asked = true;
        fd->reject();
        return true;
    });
    APP_RunCommand(main, MAKEWPARAM(IDM_STOP, RUNST_INTSTOPPED), 0);
    EXPECT_TRUE(asked);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("data/fixed.ch")), "keep me");
    EXPECT_STREQ(APP_LastSavedPath(), L"");
    EXPECT_STREQ(g_runData.path, L"");
    KillTimer(main, APP_MAIN_TIMER_ID);
}

// Another station saving its run into the same data folder under the same
// name: the moment this station's save of that name begins (its temporary
// file appears), the other station's file takes the name, as it would when
// both stop within a few milliseconds.
class OtherStationSaving {
public:
    OtherStationSaving(const std::string& folder, const std::string& name, const std::string& bytes)
        : folder_(folder), name_(name), bytes_(bytes) {
        inotify_ = inotify_init1(IN_CLOEXEC);
        stop_ = eventfd(0, EFD_CLOEXEC);
        EXPECT_GE(inotify_add_watch(inotify_, folder.c_str(), IN_CREATE), 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~OtherStationSaving() {
        const uint64_t one = 1;
        EXPECT_EQ(write(stop_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        thread_.join();
        close(inotify_);
        close(stop_);
    }
    // Whether its file took the name.
    bool saved() const { return saved_.load(); }

private:
    void Run() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            const ssize_t n = read(inotify_, buf, sizeof buf);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (saved_ || !e->len || std::string(e->name).rfind(name_ + ".~", 0) != 0) continue;
                const int fd = open((folder_ + "/" + name_).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) continue;
                saved_ = write(fd, bytes_.data(), bytes_.size()) == static_cast<ssize_t>(bytes_.size());
                close(fd);
            }
        }
    }
    std::string folder_, name_, bytes_;
    int inotify_ = -1, stop_ = -1;
    std::atomic<bool> saved_{false};
    std::thread thread_;
};

// Another station's run that takes the name between this station's look at
// it and its write, as when both stop within a few milliseconds: the save's
// hook plants it the first time it is called.
class OtherStationMeanwhile {
public:
    explicit OtherStationMeanwhile(std::string bytes) {
        Bytes() = std::move(bytes);
        Planted() = 0;
        previous_ = APP_SetSaveMeanwhileHook(Plant);
    }
    ~OtherStationMeanwhile() { APP_SetSaveMeanwhileHook(previous_); }
    static int& Planted() {
        static int n = 0;
        return n;
    }

private:
    static std::string& Bytes() {
        static std::string b;
        return b;
    }
    static void Plant(const wchar_t* path) {
        if (Planted()++ == 0) vtest::WriteFileBytes(PLT_WideToUtf8(path), Bytes());
    }
    APP_SaveMeanwhileHook previous_ = nullptr;
};

// path with "_01" put before its extension.
std::wstring NextNumber(const std::wstring& path) { return path.substr(0, path.size() - 3) + L"_01.ch"; }

// Two stations on one data folder stop at the same moment and both find the
// name free; the other station's file takes it first. That file is no file
// of an earlier run: its run stays in it whatever the method says about
// overwriting, and nobody is asked again. This run takes the next free
// number beside the name, the template's or the one the user gave, and the
// record names that file.
TEST_F(RunPartsTest, AnotherStationsRunSavedUnderTheNameMeanwhileIsKept) {
    AddDemo();
    struct Case {
        int overwrite, confirm;
    };
    int round = 0;
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
        ++round;
        SCOPED_TRACE(testing::Message() << "overwrite " << c.overwrite << ", confirm file name " << c.confirm);
        SaveRunsUnder(L"together_%3A");
        g_method.analysis.OverWrite = c.overwrite;
        g_method.analysis.ConfirmFile = c.confirm;
        g_analysisCounter = round;
        Running(0.1);
        const double t[] = {CLK_NowMs() - 500, CLK_NowMs()};
        ACQ_AppendPoints(&g_acqView, &g_acqView.plots[0], 2, t, t);
        const std::wstring named = c.confirm ? tmp.wfile(L"data/mine_" + std::to_wstring(round) + L".ch")
                                             : tmp.wfile(L"data/together_00" + std::to_wstring(round) + L".ch");
        // The method's question is answered with a free name; any other
        // question, and a second one, is cancelled.
        int asked = 0, tries = 0;
        QPointer<QFileDialog> first;
        dtest::Drive([&, named] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++asked;
                box->reject();
                return false;
            }
            QFileDialog* fd = dtest::Modal<QFileDialog>();
            if (!fd || !fd->isVisible()) return false;
            const bool again = fd == first && tries < 20;  // an accept the dialog refused
            if (c.confirm && (asked == 0 || again)) {
                if (!again) ++asked;
                first = fd;
                ++tries;
                dtest::TypeFileName(fd, QString::fromStdWString(named));
                static_cast<QDialog*>(fd)->accept();
            } else {
                ++asked;
                fd->reject();
            }
            return false;
        });
        {
            const OtherStationMeanwhile other("the other station's run");
            APP_RunCommand(main, MAKEWPARAM(IDM_STOP, RUNST_INTSTOPPED), 0);
            dtest::StopDrivers();
            EXPECT_GE(OtherStationMeanwhile::Planted(), 1) << "the save never looked at a free name";
        }
        EXPECT_EQ(asked, c.confirm) << "asked about a name taken by another station meanwhile";
        EXPECT_TRUE(vtest::ReadFileBytes(PLT_WideToUtf8(named.c_str())) == "the other station's run")
            << "the other station's file was written over";
        const std::wstring mine = NextNumber(named);
        EXPECT_EQ(APP_LastSavedPath(), mine);
        EXPECT_EQ(std::wstring(g_runData.path), mine);
        MeasData md{};
        EXPECT_EQ(CH_ReadFile(mine.c_str(), &md), 0);
        EXPECT_TRUE(md.plotSet.plotCount >= 1 && md.plotSet.plots[0].count == 2u) << "the run is not in its file";
        CH_Free(&md);
        KillTimer(main, APP_MAIN_TIMER_ID);
    }
    EXPECT_TRUE(Boxes().empty());
    for (const auto& e : std::filesystem::directory_iterator(tmp.file("data")))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

// A run's record of its own for a thread: one signal of n points, each of
// the value mark, never saved.
void RecordOfARun(MeasData* md, uint32_t n, double mark) {
    ASSERT_EQ(CH_Init(md), 0);
    std::vector<double> x(n), y(n, mark);
    for (uint32_t i = 0; i < n; ++i) x[i] = i / 60000.0;
    ASSERT_EQ(CH_AddPlot(md, L"Signal", L"", L"", L"Absorbance", L"mAU", nullptr, 1, n, x.data(), y.data()), 0);
    md->fromRun = md->unsaved = md->modified = 1;
}

// The value of a data file's first point (NaN when it cannot be read).
double FirstValue(const std::wstring& path) {
    MeasData md{};
    double v = std::nan("");
    if (CH_ReadFile(path.c_str(), &md) == 0 && md.plotSet.plotCount && md.plotSet.plots[0].count)
        v = md.plotSet.plots[0].y[0];
    CH_Free(&md);
    return v;
}

// The save's hook in the race: counts the saves that found the name free
// and, while held, lets none of them write before both have looked.
struct LookCount {
    std::mutex m;
    std::condition_variable cv;
    int looked = 0;
    bool hold = false;
};
LookCount& Looks() {
    static LookCount l;
    return l;
}
void LookedAt(const wchar_t*) {
    LookCount& l = Looks();
    std::unique_lock lock(l.m);
    ++l.looked;
    l.cv.notify_all();
    if (l.hold) l.cv.wait_for(lock, std::chrono::seconds(5), [&l] { return l.looked >= 2; });
}

// Two stations on one data folder save their runs under one name with
// overwriting on: two threads through the run's own save, on the real file
// system. Held until both looked at the name (free for both), one run takes
// the name and the other the next free number, each file holding its own
// run; before, the second write replaced the first run's file. Then the
// plain race: in every round where both found the name free, both runs
// are kept.
TEST_F(RunPartsTest, TwoStationsSavingOneNameWithOverwriteKeepBothRuns) {
    const std::string folder = tmp.file("data");
    std::filesystem::create_directories(folder);
    const std::wstring name = tmp.wfile(L"data/both.ch");
    MeasData runs[2]{};
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(RecordOfARun(&runs[i], 20000, i + 1.0));
    const APP_SaveMeanwhileHook previous = APP_SetSaveMeanwhileHook(LookedAt);
    int raced = 0, lost = 0;
    constexpr int kPlainRounds = 20;
    for (int round = 0; round <= kPlainRounds; ++round) {
        const bool held = round == 0;
        SCOPED_TRACE(held ? "held until both looked" : "plain race");
        {
            std::lock_guard lock(Looks().m);
            Looks().looked = 0;
            Looks().hold = held;
        }
        // Both stations stop at once: each waits for the other to be ready.
        std::atomic<int> ready{0};
        wchar_t paths[2][MAX_PATH];
        int results[2] = {-1, -1};
        std::vector<std::thread> stations;
        for (int i = 0; i < 2; ++i) {
            UTL_CopyTextW(paths[i], MAX_PATH, name.c_str());
            stations.emplace_back([&, i] {
                ++ready;
                while (ready < 2) std::this_thread::yield();
                results[i] = APP_WriteRunRecord(paths[i], &runs[i], 1);
            });
        }
        for (std::thread& t : stations) t.join();
        // A round where one save found the other's file there when it looked
        // is no race: overwriting on, that file was an earlier one.
        if (Looks().looked < 2) continue;
        ++raced;
        const bool kept = results[0] == 0 && results[1] == 0 && std::wstring(paths[0]) != paths[1] &&
                          FirstValue(paths[0]) == 1.0 && FirstValue(paths[1]) == 2.0;
        if (!kept) ++lost;
        if (held) {
            EXPECT_TRUE(kept) << PLT_WideToUtf8(paths[0]) << " " << PLT_WideToUtf8(paths[1]);
            std::vector<std::wstring> names{paths[0], paths[1]};
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::wstring>{name, NextNumber(name)}));
        }
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder)) std::filesystem::remove(e.path(), ec);
    }
    APP_SetSaveMeanwhileHook(previous);
    for (MeasData& md : runs) CH_Free(&md);
    EXPECT_GE(raced, 1);
    EXPECT_EQ(lost, 0) << "of " << raced << " rounds where both saves found the name free";
    RecordProperty("raced", raced);
}

// The earlier analysis's record, never saved, in the station's record.
void AnEarlierRecordNeverSaved() {
    CH_Free(&g_runData);
    ASSERT_EQ(CH_Init(&g_runData), 0);
    const double x[] = {0.0, 0.5}, y[] = {1.0, 2.0};
    ASSERT_EQ(CH_AddPlot(&g_runData, L"Signal", L"", L"", L"Absorbance", L"mAU", nullptr, 1, 2, x, y), 0);
    g_runData.unsaved = 1;
    UTL_GetLocalTimeTz(&g_runData.plotSet.inject);
}

// The record of an earlier analysis that nobody saved goes under its
// automatic name; a file already there (a run of the same second saved
// before) stays, and the record takes the next free name beside it.
TEST_F(RunPartsTest, TheRecordNobodySavedTakesTheNextFreeAutomaticName) {
    AddDemo();
    g_method.analysis.AutoFile = 0;
    UTL_CopyTextW(g_method.analysis.Directory, ANL_DIRECTORY_LEN, tmp.wfile(L"data").c_str());
    std::filesystem::create_directories(tmp.file("data"));
    ASSERT_NO_FATAL_FAILURE(AnEarlierRecordNeverSaved());
    g_analysisCounter = 7;
    wchar_t taken[MAX_PATH];
    ASSERT_EQ(ANL_MakeDataPath((tmp.wpath() + L"/data/").c_str(), L"~%Xauto_%i_%C_%T_%2A", L".ch", 0, 0, 0,
                               static_cast<int32_t>(g_settings.Default), g_analysisCounter,
                               static_cast<int32_t>(g_method.analysis.MaxRuns), &g_runData.plotSet.inject,
                               g_method.info.name, g_method.analysis.SampleID, g_runData.analysis.Analyst, nullptr,
                               taken),
              1);
    const std::string takenPath = PLT_WideToUtf8(taken);
    vtest::WriteFileBytes(takenPath, "a run saved before");
    Running(0.1);
    APP_RunCommand(main, MAKEWPARAM(IDM_STOP, RUNST_INTSTOPPED), 0);
    EXPECT_TRUE(vtest::ReadFileBytes(takenPath) == "a run saved before") << "the file there was written over";
    const std::string next = takenPath.substr(0, takenPath.size() - 3) + "_01.ch";
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(PLT_Utf8ToWide(next.c_str()).c_str(), &md), 0) << next;
    ASSERT_EQ(md.plotSet.plotCount, 1u);
    EXPECT_EQ(md.plotSet.plots[0].count, 2u);
    EXPECT_STREQ(md.origin, PLT_Utf8ToWide(next.c_str()).c_str());
    CH_Free(&md);
    KillTimer(main, APP_MAIN_TIMER_ID);
}

// The earlier analysis's record that cannot be written (its data folder
// cannot be made) goes as the new run's record comes: the trail says so.
TEST_F(RunPartsTest, TheRecordNobodySavedThatCannotBeWrittenIsInTheTrail) {
    AddDemo();
    g_method.analysis.AutoFile = 0;
    vtest::WriteFileBytes(tmp.file("blocker"), "a file where the data folder would go");
    UTL_CopyTextW(g_method.analysis.Directory, ANL_DIRECTORY_LEN, tmp.wfile(L"blocker/data").c_str());
    const std::string audit = tmp.file("audit.csv");
    AUD_Init(PLT_Utf8ToWide(audit.c_str()).c_str());
    ASSERT_NO_FATAL_FAILURE(AnEarlierRecordNeverSaved());
    Running(0.1);
    APP_RunCommand(main, MAKEWPARAM(IDM_STOP, RUNST_INTSTOPPED), 0);
    KillTimer(main, APP_MAIN_TIMER_ID);
    AUD_Close();
    const std::string text = vtest::ReadFileBytes(audit);
    const size_t said = text.find("Error saving file " + tmp.file("blocker/data/"));
    EXPECT_NE(said, std::string::npos) << text;
}

// The data folder's snapshots.
std::vector<std::string> Snapshots(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind("snapshot_", 0) == 0) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Two stations on one data folder take a snapshot in the same second: the
// other station's snapshot, there before this one's or made while this one
// is written, stays as it is, and this one goes under the next free name,
// which the data window opens.
TEST_F(RunPartsTest, SnapshotsOfTwoStationsInOneSecondAreBothKept) {
    AddDemo();
    Running(1.0);
    std::filesystem::create_directories(tmp.file("data"));
    UTL_CopyTextW(g_settings.Data, MAX_PATH, tmp.wfile(L"data/").c_str());
    constexpr uint32_t kPoints = 60000;  // a write that takes a while after its temporary file appears
    std::vector<double> t(kPoints);
    for (uint32_t i = 0; i < kPoints; ++i) t[i] = CLK_NowMs() - 60000.0 + i;
    ACQ_AppendPoints(&g_acqView, &g_acqView.plots[0], kPoints, t.data(), t.data());
    g_hwndDataWnd = main;  // the files it is handed to open
    for (const bool meanwhile : {false, true}) {
        SCOPED_TRACE(meanwhile ? "taken while this one is written" : "taken before");
        int raced = 0;
        for (int attempt = 0; attempt < 5 && raced == 0; ++attempt) {
            std::error_code ec;
            for (const std::string& name : Snapshots(tmp.file("data")))
                std::filesystem::remove(tmp.file("data/" + name), ec);
            Opened().clear();
            const std::string stamp = PLT_WideToUtf8(UTL_FormatDateTime(nullptr, DTF_STAMP));
            const std::string theirs = "snapshot_" + stamp + ".ch";
            if (!meanwhile) vtest::WriteFileBytes(tmp.file("data/" + theirs), "the other station's snapshot");
            std::optional<OtherStationSaving> other;
            if (meanwhile) other.emplace(tmp.file("data"), theirs, "the other station's snapshot");
            APP_RunCommand(main, IDM_SNAPSHOT, 0);
            const bool saved = !other || other->saved();
            other.reset();
            // This one fell into the next second: the names did not meet.
            if (!saved || PLT_WideToUtf8(UTL_FormatDateTime(nullptr, DTF_STAMP)) != stamp) continue;
            ++raced;
            const std::string mine = "snapshot_" + stamp + "_01.ch";
            EXPECT_EQ(Snapshots(tmp.file("data")), (std::vector<std::string>{theirs, mine}));
            EXPECT_TRUE(vtest::ReadFileBytes(tmp.file("data/" + theirs)) == "the other station's snapshot")
                << "the other station's snapshot was written over";
            MeasData md{};
            ASSERT_EQ(CH_ReadFile(tmp.wfile(PLT_Utf8ToWide(("data/" + mine).c_str())).c_str(), &md), 0);
            ASSERT_GE(md.plotSet.plotCount, 1u);
            EXPECT_EQ(md.plotSet.plots[0].count, kPoints);
            CH_Free(&md);
            EXPECT_EQ(Opened(), (std::vector<std::wstring>{tmp.wfile(PLT_Utf8ToWide(("data/" + mine).c_str()))}));
        }
        EXPECT_GT(raced, 0) << "the other station's snapshot never came in this one's second";
    }
    EXPECT_TRUE(Boxes().empty());
    for (const auto& e : std::filesystem::directory_iterator(tmp.file("data")))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

// A snapshot taken while the run goes on is a file of its own: the backup's
// next append still carries every point acquired since its last one.
TEST_F(RunPartsTest, ASnapshotLeavesTheBackupEveryPoint) {
    AddDemo();
    Running(0.1);
    UTL_CopyTextW(g_settings.Data, MAX_PATH, (tmp.wpath() + L"/").c_str());
    ASSERT_EQ(CH_WriteRunFile(g_settings.BackupFilePath, &g_settings, &g_method, &g_acqView), 0);
    const double before[] = {CLK_NowMs() + 10, CLK_NowMs() + 20};
    ACQ_AppendPoints(&g_acqView, &g_acqView.plots[0], 2, before, before);
    APP_RunCommand(main, IDM_SNAPSHOT, 0);
    ASSERT_EQ(Snapshots(tmp.path()).size(), 1u);
    const double after = CLK_NowMs() + 30;
    ACQ_AppendPoints(&g_acqView, &g_acqView.plots[0], 1, &after, &after);
    ASSERT_EQ(CH_AppendRunFile(g_settings.BackupFilePath, &g_acqView), 0);
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_settings.BackupFilePath, &md), 0);
    ASSERT_GE(md.plotSet.plotCount, 1u);
    EXPECT_EQ(md.plotSet.plots[0].count, 3u) << "points acquired before the snapshot are missing from the backup";
    CH_Free(&md);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RunPartsTest, ADataFolderThatCannotBeWrittenKeepsTheRecord) {
    // The data folder lies below a plain file, so it cannot be made (root
    // writes into read-only folders; this fails for every user).
    vtest::WriteFileBytes(tmp.file("blocker"), "x");
    AddDemo();
    Running(0.2);
    const double t[] = {CLK_NowMs() - 1000, CLK_NowMs()};
    ACQ_AppendPoints(&g_acqView, &g_acqView.plots[0], 2, t, t);
    g_method.analysis.AutoFile = 1;
    g_method.analysis.MaxRuns = 1;
    UTL_CopyTextW(g_method.analysis.Directory, ANL_DIRECTORY_LEN, tmp.wfile(L"blocker/data").c_str());
    UTL_CopyTextW(g_method.analysis.Mask, ANL_MASK_LEN, L"ro_%3A");
    APP_RunCommand(main, MAKEWPARAM(IDM_STOP, RUNST_EXTSTOPPED), 0);
    EXPECT_EQ(g_method.state, MSTATE_READY);
    EXPECT_EQ(Boxes().size(), 1u);  // the write error was shown
    ASSERT_EQ(g_runData.plotSet.plotCount, 2u);  // the record is kept for the data window
    EXPECT_EQ(g_runData.plotSet.plots[0].count, 2u);
    EXPECT_EQ(g_runData.unsaved, 1);
    EXPECT_STREQ(APP_LastSavedPath(), L"");
    EXPECT_EQ(g_runData.plotSet.status, static_cast<uint32_t>(RUNST_EXTSTOPPED));
    KillTimer(main, APP_MAIN_TIMER_ID);
}

}  // namespace
