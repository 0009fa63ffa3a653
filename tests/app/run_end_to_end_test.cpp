// The first analysis end to end, headless: the program's entry point runs in
// a temporary program folder with the demo method; the test sends what the
// toolbar sends (Init, Run, Stop), answers the stop confirmation, and reads
// the saved data file and the backup file back. A second analysis ends by
// the method's autostop without any dialog. The same demo then runs by
// clicks on the toolbar alone, as the README tells a new user, and again
// for what the control bar says about the live graph's axes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "app/acq_view.h"
#include "app/app_globals.h"
#include "app/main_layout.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "app/startup.h"
#include "datawin/data_window.h"
#include "devices/driver_registry.h"
#include "drivers/virtual/demo_detector.h"
#include "foundation/clock.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/station_commands.h"
#include "platform/core/message_box.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "services/user_accounts.h"
#include "app_test_support.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_controls.h"

namespace {

namespace fs = std::filesystem;

// What the driver of the session saw and did.
struct Session {
    int step = 0;
    double runStarted = 0;
    int stopDialogs = 0;
    int dialogsInSecondRun = 0;
    std::wstring firstFile, secondFile;
    uint32_t firstBackupStatus = 99;
    bool failed = false;
    int stuckAt = -1, stuckState = -1, stuckDevices = -1;
    double deadline = 0;
};
Session g_s;

std::vector<std::wstring>& Boxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}

int AnswerBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    Boxes().push_back(text ? text : L"");
    return IDYES;
}

// The stop confirmation: the active dialog owned by the station window.
HWND OwnedDialog() {
    for (HWND hwnd : {GetActiveWindow(), GetForegroundWindow()})
        if (hwnd && hwnd != g_hwndMain && GetWindow(hwnd, GW_OWNER) == g_hwndMain && GetDlgItem(hwnd, IDYES))
            return hwnd;
    return nullptr;
}

void Command(WPARAM command) { PostMessageW(g_hwndMain, WM_COMMAND, command, 0); }

void CALLBACK Drive(HWND, UINT, UINT_PTR, DWORD) {
    static bool busy = false;
    if (busy || !g_hwndMain) return;
    busy = true;
    const double now = CLK_NowMs();
    if (now > g_s.deadline && !g_s.failed) {
        g_s.failed = true;
        g_s.stuckAt = g_s.step;
        g_s.stuckState = g_method.state;
        g_s.stuckDevices = g_method.devices.count;
        g_s.step = 100;
        PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
    }
    if (HWND dialog = OwnedDialog()) {
        if (g_s.step == 3) {
            ++g_s.stopDialogs;
            SendMessageW(dialog, WM_COMMAND, IDYES, 0);  // "Stop"
        } else {
            ++g_s.dialogsInSecondRun;
            SendMessageW(dialog, WM_COMMAND, IDNO, 0);
        }
    }
    switch (g_s.step) {
        case 0:
            if (g_method.state == MSTATE_OFFLINE && g_method.devices.count == 1) {
                Command(IDM_INIT);
                g_s.step = 1;
            }
            break;
        case 1:
            if (g_method.state == MSTATE_READY) {
                Command(IDM_RUN);
                g_s.step = 2;
            }
            break;
        case 2:
            if (g_method.state == MSTATE_RUNNING) {
                g_s.runStarted = now;
                g_s.step = 3;
            }
            break;
        case 3:
            if (now - g_s.runStarted > 4000 && g_method.state == MSTATE_RUNNING) Command(IDM_STOP);
            if (g_method.state == MSTATE_READY && g_s.stopDialogs) {
                g_s.firstFile = APP_LastSavedPath();
                CH_ReadStatus(APP_BackupPath(), &g_s.firstBackupStatus);
                g_method.analysis.AutostopEnable = 1;
                g_method.analysis.AutostopTime = 0.05;  // 3 s
                Command(IDM_RUN);
                g_s.step = 4;
            }
            break;
        case 4:
            if (g_method.state == MSTATE_RUNNING) g_s.step = 5;
            break;
        case 5:
            if (g_method.state == MSTATE_READY) {
                g_s.secondFile = APP_LastSavedPath();
                Command(IDM_INIT);  // deinitialise
                g_s.step = 6;
            }
            break;
        case 6:
            if (g_method.state == MSTATE_OFFLINE) {
                PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
                g_s.step = 7;
            }
            break;
        default: break;
    }
    busy = false;
}

TEST(RunEndToEnd, DemoAnalysisStoppedByHandThenByAutostop) {
    apptest::ProgramFolders folders;
    const vtest::TempDir& program = folders.program;
    fs::copy_file(VELTAR_DEMO_METHOD, program.path() + "/methods/demo.mxl");
    ASSERT_EQ(folders.WriteEmptyUsers(), 0);

    ASSERT_TRUE(apptest::StartAsFreshProcess());
    PLT_MessageBoxHandler old = PLT_SetMessageBoxHandler(AnswerBox);
    CLK_Init();
    g_s = Session{};
    g_s.deadline = CLK_NowMs() + 60000;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, Drive);
    std::wstring line = L"-m \"" + program.wfile(L"methods/demo.mxl") + L"\"";
    const int code = apptest::RunEntryPoint(nullptr, line.data());
    KillTimer(nullptr, timer);
    PLT_SetMessageBoxHandler(old);
    EXPECT_EQ(code, 0);
    for (const std::wstring& b : Boxes()) std::fprintf(stderr, "box: %ls\n", b.c_str());
    ASSERT_FALSE(g_s.failed) << "stuck at step " << g_s.stuckAt << " in run state " << g_s.stuckState << " with "
                             << g_s.stuckDevices << " devices, " << Boxes().size() << " boxes";
    EXPECT_EQ(g_s.step, 7);
    EXPECT_EQ(g_s.stopDialogs, 1);
    EXPECT_EQ(g_s.dialogsInSecondRun, 0);
    EXPECT_EQ(g_s.firstBackupStatus, static_cast<uint32_t>(RUNST_MANUAL));
    for (const std::wstring& b : Boxes()) ADD_FAILURE() << "message box: " << std::string(b.begin(), b.end());

    // The first analysis: both signals, about 10 points a second, the peak program.
    ASSERT_FALSE(g_s.firstFile.empty());
    EXPECT_NE(g_s.firstFile.find(program.wpath() + L"/data/demo_"), std::wstring::npos);
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_s.firstFile.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_MANUAL));
    ASSERT_EQ(md.plotSet.plotCount, 2u);
    const double runSeconds = md.analysisTime * 60.0;
    EXPECT_GT(runSeconds, 3.5);
    for (uint32_t k = 0; k < 2; ++k) {
        const PlotRecord& p = md.plotSet.plots[k];
        SCOPED_TRACE(k);
        EXPECT_STREQ(p.unit, L"mAU");
        EXPECT_STREQ(p.legend, k ? L"Signal B" : L"Signal A");
        EXPECT_NEAR(static_cast<double>(p.count), runSeconds * 10.0, 6.0);
        const double factor = DEMO_LampFactor(k ? 280.0 : 254.0);
        for (uint32_t i = 0; i < p.count; ++i) {
            if (i) {
                ASSERT_GT(p.x[i], p.x[i - 1]);
            }
            ASSERT_NEAR(p.y[i], factor * DEMO_PeakSum(p.x[i]), 0.006) << "point " << i;
        }
    }
    CH_Free(&md);

    // The second, autostopped.
    ASSERT_FALSE(g_s.secondFile.empty());
    EXPECT_NE(g_s.secondFile, g_s.firstFile);
    MeasData second{};
    ASSERT_EQ(CH_ReadFile(g_s.secondFile.c_str(), &second), 0);
    EXPECT_EQ(second.plotSet.status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
    EXPECT_NEAR(second.analysisTime, 0.05, 0.01);
    CH_Free(&second);
    uint32_t status = 0;
    EXPECT_EQ(CH_ReadStatus(program.wfile(L"backup/~1backup.ch").c_str(), &status), 0);
    EXPECT_EQ(status, static_cast<uint32_t>(RUNST_AUTOSTOPPED));
}

}  // namespace

namespace {

// The README's demo as a new user does it, by mouse clicks on the station's
// toolbar alone: the buttons must follow the run state for each click to
// take, and the run saved at the stop keeps its name in the data window.
struct ClickSession {
    int step = 0;
    double runStarted = 0, deadline = 0;
    bool failed = false;
    int stuckAt = -1, stuckState = -1;
    // What the toolbar showed at each state: Load, Run, Pause, Stop, Init
    // enabled ("1"/"0") and Init's image.
    std::vector<std::string> seen;
    std::wstring saved, dataTitle, dataTab;
    std::vector<std::string> panel;  // the signal panel while ready and while running
};
ClickSession g_c;

HWND MainToolbar() { return APP_GetBarItem(g_hwndMain, IDC_TOOLBAR); }

bool BarOn(int command) { return SendMessageW(MainToolbar(), TB_ISBUTTONENABLED, command, 0) != 0; }

std::string BarState(const char* state) {
    std::string s = state;
    s += ':';
    for (int c : {IDM_METHOD_LOAD, IDM_RUN, IDM_PAUSE, IDM_STOP, IDM_INIT}) s += BarOn(c) ? '1' : '0';
    s += " init image " + std::to_string(SendMessageW(MainToolbar(), TB_GETBITMAP, IDM_INIT, 0));
    return s;
}

// A left click in the middle of a button, as the mouse gives it.
void ClickButton(int command) {
    HWND bar = MainToolbar();
    const LRESULT index = SendMessageW(bar, TB_COMMANDTOINDEX, static_cast<WPARAM>(command), 0);
    RECT r{};
    SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    QTest::mouseClick(apptest::Inner(bar), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
}

std::wstring Text(HWND h) {
    wchar_t text[512] = {};
    GetWindowTextW(h, text, 512);
    return text;
}

// The signal panel as a user reads it: each box's title and current value,
// and whether both fit the box (title over the whole box, value right of
// the legend sample), in the box's own fonts.
std::string PanelReading() {
    HWND panel = GetDlgItem(g_hwndMain, IDC_SIGNALPANEL);
    const int n = static_cast<int>(SendMessageW(panel, VSLM_RECTS_GETCOUNT, 0, 0));
    std::string out;
    HDC dc = GetDC(panel);
    for (int i = 0; i < n; ++i) {
        wchar_t caption[64] = {};
        RectsBox box{};
        box.mask = VSLRB_VALUE | VSLRB_WIDTH | VSLRB_CAPTION | VSLRB_VALUEFONT;
        box.caption = caption;
        box.captionLength = 64;
        SendMessageW(panel, VSLM_RECTS_GETBOX, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&box));
        auto width = [&](const FontSpec& spec, const wchar_t* text) {
            HFONT font = VSL_MakeScaledFont(dc, &spec, nullptr);
            HGDIOBJ old = SelectObject(dc, font);
            SIZE size{};
            GetTextExtentPoint32W(dc, text, static_cast<int>(std::wcslen(text)), &size);
            SelectObject(dc, old);
            DeleteObject(font);
            return static_cast<int>(size.cx);
        };
        const int boxWidth = MulDiv(25, GetDeviceCaps(dc, LOGPIXELSX), 96) + box.valueWidth;
        const bool valueFits = box.value[0] && width(box.valueFont, box.value) <= box.valueWidth;
        const bool titleFits = !box.captionVisible || width(box.captionFont, caption) <= boxWidth;
        out += std::string(i ? "; " : "") + std::string(caption, caption + std::wcslen(caption)) + ": " +
               (box.value[0] ? "value" : "no value") + (valueFits ? "" : " cut") + (titleFits ? "" : ", title cut");
    }
    ReleaseDC(panel, dc);
    return out;
}

void CALLBACK DriveByClicks(HWND, UINT, UINT_PTR, DWORD) {
    static bool busy = false;
    if (busy || !g_hwndMain || !MainToolbar()) return;
    busy = true;
    const double now = CLK_NowMs();
    if (now > g_c.deadline && !g_c.failed) {
        g_c.failed = true;
        g_c.stuckAt = g_c.step;
        g_c.stuckState = g_method.state;
        g_c.step = 100;
        PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
    }
    switch (g_c.step) {
        case 0:
            if (g_method.state == MSTATE_OFFLINE && g_method.devices.count == 1) {
                g_c.seen.push_back(BarState("offline"));
                ClickButton(IDM_INIT);
                g_c.step = 1;
            }
            break;
        case 1:
            if (g_method.state == MSTATE_READY) {
                g_c.seen.push_back(BarState("ready"));
                g_c.panel.push_back(PanelReading());
                ClickButton(IDM_RUN);
                g_c.step = 2;
            }
            break;
        case 2:
            if (g_method.state == MSTATE_RUNNING) {
                g_c.seen.push_back(BarState("running"));
                g_c.runStarted = now;
                g_c.step = 3;
            }
            break;
        case 3:
            if (now - g_c.runStarted > 2500) {
                g_c.panel.push_back(PanelReading());
                ClickButton(IDM_STOP);
                g_c.step = 4;
            }
            break;
        case 4:
            // The stop confirmation: its "Yes" clicked.
            if (HWND dialog = OwnedDialog()) {
                QTest::mouseClick(apptest::Inner(GetDlgItem(dialog, IDYES)), Qt::LeftButton);
                g_c.step = 5;
            }
            break;
        case 5:
            if (g_method.state == MSTATE_READY && !OwnedDialog()) {
                g_c.seen.push_back(BarState("stopped"));
                g_c.saved = APP_LastSavedPath();
                g_c.dataTitle = Text(g_hwndDataWnd);
                g_c.dataTab = wtest::TabText(GetDlgItem(g_hwndDataWnd, IDC_DW_FILETABS), 0);
                ClickButton(IDM_INIT);  // deinitialise
                g_c.step = 6;
            }
            break;
        case 6:
            if (g_method.state == MSTATE_OFFLINE) {
                g_c.seen.push_back(BarState("offline again"));
                PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
                g_c.step = 7;
            }
            break;
        default: break;
    }
    busy = false;
}

// The program's entry point on the build's demo method in a fresh program
// folder (kept by the caller, so the saved runs can be read back), boxes
// answered Yes, and drive called every 50 ms; the session's deadline is a
// minute from the start. The entry point's exit code, -1 when the folder or
// the GUI could not be made.
int RunDemoDrivenBy(const apptest::ProgramFolders& folders, TIMERPROC drive, double* deadline) {
    const vtest::TempDir& program = folders.program;
    fs::copy_file(VELTAR_DEMO_METHOD, program.path() + "/methods/demo.mxl");
    if (folders.WriteEmptyUsers() != 0 || !apptest::StartAsFreshProcess()) return -1;
    Boxes().clear();
    PLT_MessageBoxHandler old = PLT_SetMessageBoxHandler(AnswerBox);
    CLK_Init();
    *deadline = CLK_NowMs() + 60000;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, drive);
    std::wstring line = L"-m \"" + program.wfile(L"methods/demo.mxl") + L"\"";
    const int code = apptest::RunEntryPoint(nullptr, line.data());
    KillTimer(nullptr, timer);
    PLT_SetMessageBoxHandler(old);
    return code;
}

TEST(RunEndToEnd, DemoByToolbarClicksAloneKeepsTheSavedRunsName) {
    apptest::ProgramFolders folders;
    g_c = ClickSession{};
    EXPECT_EQ(RunDemoDrivenBy(folders, DriveByClicks, &g_c.deadline), 0);
    for (const std::string& s : g_c.seen) std::fprintf(stderr, "toolbar %s\n", s.c_str());
    ASSERT_FALSE(g_c.failed) << "stuck at step " << g_c.stuckAt << " in run state " << g_c.stuckState;
    for (const std::wstring& b : Boxes()) ADD_FAILURE() << "message box: " << std::string(b.begin(), b.end());
    // Load, Run, Pause, Stop, Init; Init shows the initialised image while
    // the devices are initialised.
    EXPECT_EQ(g_c.seen, (std::vector<std::string>{"offline:10001 init image 8", "ready:01001 init image 9",
                                                  "running:00110 init image 9", "stopped:01001 init image 9",
                                                  "offline again:10001 init image 8"}));
    // The signal panel shows each signal's whole title and its current value.
    const std::string readable = "Signal A: value; Signal B: value";
    EXPECT_EQ(g_c.panel, (std::vector<std::string>{readable, readable}));
    // The saved run is named in the data window's title and its tab.
    ASSERT_FALSE(g_c.saved.empty());
    const std::wstring name = g_c.saved.substr(g_c.saved.rfind(L'/') + 1);
    EXPECT_NE(g_c.dataTitle.find(L" - " + g_c.saved + L"!"), std::wstring::npos) << std::string(g_c.dataTitle.begin(), g_c.dataTitle.end());
    EXPECT_EQ(g_c.dataTab, L"1: " + name + L" ");
    MeasData md{};
    ASSERT_EQ(CH_ReadFile(g_c.saved.c_str(), &md), 0);
    EXPECT_EQ(md.plotSet.status, static_cast<uint32_t>(RUNST_MANUAL));
    CH_Free(&md);
}

}  // namespace

namespace {

// What the control bar says about the live graph at one moment: the y
// title and the four range fields, beside the ranges the graph shows.
struct AxisReading {
    std::wstring title;
    double fields[4] = {};
    double shown[4] = {};
};

struct AxisSession {
    int step = 0;
    double since = 0, deadline = 0;
    bool failed = false;
    int stuckAt = -1;
    std::wstring startTitle;
    AxisReading ready, manualY, running;
    double keptYMin = 0, keptYMax = 0;
};
AxisSession g_a;

HWND ControlBar() { return APP_GetBarItem(g_hwndMain, IDC_CONTROLBAR); }

AxisReading ReadAxes() {
    AxisReading r;
    HWND bar = ControlBar();
    r.title = Text(GetDlgItem(bar, IDC_BAR_YLABEL));
    const int fields[4] = {IDC_BAR_XMIN, IDC_BAR_XMAX, IDC_BAR_YMIN, IDC_BAR_YMAX};
    for (int i = 0; i < 4; ++i) r.fields[i] = std::wcstod(Text(GetDlgItem(bar, fields[i])).c_str(), nullptr);
    GraphView v{};
    SendMessageW(GetDlgItem(g_hwndMain, IDC_GRAPH), VSLM_GRAPH_GETVIEW, 0, reinterpret_cast<LPARAM>(&v));
    const double shown[4] = {v.xMin, v.xMax, v.yMin, v.yMax};
    for (int i = 0; i < 4; ++i) r.shown[i] = shown[i];
    return r;
}

// A left click in the middle of a button of the control bar.
void ClickBarButton(int command) {
    HWND bar = ControlBar();
    const LRESULT index = SendMessageW(bar, TB_COMMANDTOINDEX, static_cast<WPARAM>(command), 0);
    RECT r{};
    SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    QTest::mouseClick(apptest::Inner(bar), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
}

// Enough live points for the graph to have scaled to them at a timer tick.
bool Settled(double now) { return now - g_a.since > 2000 && g_acqView.plotCount && g_acqView.plots[0].count > 15; }

void CALLBACK DriveAxes(HWND, UINT, UINT_PTR, DWORD) {
    static bool busy = false;
    if (busy || !g_hwndMain || !MainToolbar() || !ControlBar()) return;
    busy = true;
    const double now = CLK_NowMs();
    if (now > g_a.deadline && !g_a.failed) {
        g_a.failed = true;
        g_a.stuckAt = g_a.step;
        g_a.step = 100;
        PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
    }
    switch (g_a.step) {
        case 0:
            if (g_method.state == MSTATE_OFFLINE && g_method.devices.count == 1) {
                g_a.startTitle = ReadAxes().title;
                ClickButton(IDM_INIT);
                g_a.step = 1;
            }
            break;
        case 1:
            if (g_method.state == MSTATE_READY) {
                g_a.since = now;
                g_a.step = 2;
            }
            break;
        case 2:
            if (Settled(now)) {
                g_a.ready = ReadAxes();
                g_a.keptYMin = g_settings.YAxisMin;
                g_a.keptYMax = g_settings.YAxisMax;
                ClickBarButton(IDM_YAXISMODE);  // y manual: it holds what it showed
                g_a.step = 3;
            }
            break;
        case 3:
            g_a.manualY = ReadAxes();
            ClickBarButton(IDM_YAXISMODE);  // automatic again
            ClickButton(IDM_RUN);
            g_a.step = 4;
            break;
        case 4:
            if (g_method.state == MSTATE_RUNNING) {
                g_a.since = now;
                g_a.step = 5;
            }
            break;
        case 5:
            if (Settled(now)) {
                g_a.running = ReadAxes();
                ClickButton(IDM_STOP);
                g_a.step = 6;
            }
            break;
        case 6:
            if (HWND dialog = OwnedDialog()) {
                QTest::mouseClick(apptest::Inner(GetDlgItem(dialog, IDYES)), Qt::LeftButton);
                g_a.step = 7;
            }
            break;
        case 7:
            if (g_method.state == MSTATE_READY && !OwnedDialog()) {
                ClickButton(IDM_INIT);  // deinitialise
                g_a.step = 8;
            }
            break;
        case 8:
            if (g_method.state == MSTATE_OFFLINE) {
                PostMessageW(g_hwndMain, WM_CLOSE, 0, 0);
                g_a.step = 9;
            }
            break;
        default: break;
    }
    busy = false;
}

// The fields show the range the graph shows, to the fields' decimals
// (x in minutes with the time unit's, y with three).
void ExpectFieldsShowTheGraph(const AxisReading& r, const char* when) {
    SCOPED_TRACE(when);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.fields[i], r.shown[i], i < 2 ? 0.01 : 0.0006) << "field " << i;
}

// Started with the demo method, the control bar names the demo's signals,
// not its placeholder; while the devices are ready and while the analysis
// runs, the greyed range fields of the automatic axes show where the graph
// scaled to, without replacing the manual range the settings keep
// (-10..1000); the y axis made manual holds the range its fields showed.
TEST(RunEndToEnd, DemoAxisBarNamesTheSignalsAndFollowsTheGraph) {
    apptest::ProgramFolders folders;
    g_a = AxisSession{};
    EXPECT_EQ(RunDemoDrivenBy(folders, DriveAxes, &g_a.deadline), 0);
    ASSERT_FALSE(g_a.failed) << "stuck at step " << g_a.stuckAt;
    for (const std::wstring& b : Boxes()) ADD_FAILURE() << "message box: " << std::string(b.begin(), b.end());

    EXPECT_EQ(g_a.startTitle, L"Absorbance [mAU]");
    EXPECT_EQ(g_a.ready.title, L"Absorbance [mAU]");
    ExpectFieldsShowTheGraph(g_a.ready, "ready");
    ExpectFieldsShowTheGraph(g_a.running, "running");
    // The graph scaled to the signals' first seconds, far inside the kept
    // manual range.
    EXPECT_LT(g_a.ready.shown[3] - g_a.ready.shown[2], 100.0);
    EXPECT_LT(g_a.running.shown[3] - g_a.running.shown[2], 100.0);
    // Made manual, the y axis holds the range its fields showed.
    EXPECT_NEAR(g_a.manualY.shown[2], g_a.ready.fields[2], 1e-9);
    EXPECT_NEAR(g_a.manualY.shown[3], g_a.ready.fields[3], 1e-9);
    EXPECT_NEAR(g_a.manualY.fields[2], g_a.ready.fields[2], 1e-9);
    // Following the graph alone never replaced the manual range the
    // settings keep.
    EXPECT_DOUBLE_EQ(g_a.keptYMin, -10.0);
    EXPECT_DOUBLE_EQ(g_a.keptYMax, 1000.0);
}

}  // namespace
