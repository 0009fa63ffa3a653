// The virtual devices' settings pages and on-line panels on real Qt widgets:
// the test device's run clock driven by the run messages as the on-line
// configuration window forwards them, its playback marker, collector texts
// and file choice; the system device's held outputs; the ping tester's
// statistics reset and link index; each page and panel drawn and compared
// with its reference picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/virtual/comm_logger.h"
#include "drivers/virtual/digital_source.h"
#include "drivers/virtual/mixing_unit.h"
#include "drivers/virtual/modbus_sensors.h"
#include "drivers/virtual/ping_tester.h"
#include "drivers/virtual/system_device.h"
#include "drivers/virtual/test_device.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/dialog_driver.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "support/reference_image.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_controls.h"
// Qt last: its "signals" keyword would clash with the device context.
#include <QDir>
#include <QFileDialog>
#include <QPixmap>
#include <QTest>

namespace {

// Hosts a driver's settings page or panel in a plain window and checks what it does with messages
// and device records. The fixture's Open creates the device if a test has not done so, points
// g_proc at the chosen dialog procedure, creates the host window and sends it WM_INITDIALOG. Tests
// then send run, timer or setup messages by hand and read back control texts, graph data and
// parameters. g_proc and g_now are shared by the tests, so TearDown clears the procedure and takes
// the fake clock out. Records that a page reads while it is built must be set before Open.
DevDialogProc g_proc = nullptr;

// Plays the part of the dialog manager: the driver's procedure sees each message first, and a
// nonzero answer ends the handling. An answer of 0 counts as not handled and falls through to the
// default procedure, so a page's zero result is replaced by whatever DefWindowProcW returns.
LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (g_proc)
        if (INT_PTR r = g_proc(hwnd, msg, wParam, lParam)) return r;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

double g_now = 0;
// Time stands still until a test moves g_now, so run minutes can be compared almost exactly,
// however slowly the test runs. The unit is milliseconds: 90000 is a minute and a half.
double FakeNow() { return g_now; }

class VirtualPanelsTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // A window class belongs to the process, not to the fixture object, and registering the
        // same name twice fails. The static flag keeps the second and later tests from running
        // into the assertion below.
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = HostProc;
            wc.lpszClassName = L"VirtualPanelHost";
            ASSERT_NE(RegisterClassExW(&wc), 0);
            INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
            InitCommonControlsEx(&icc);
            VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);
            registered = true;
        }
        QDir().mkpath(QStringLiteral(VELTAR_TEST_PNG_DIR));
        // Each test has its own temporary folder, so the variable is set anew for each one and not
        // just in the registration block.
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
    }
    // The order matters: the host goes first, while g_proc and dev are still valid, because
    // destroying it sends further messages through HostProc to the driver's procedure. Only then
    // is the procedure cleared, the device deinitialised and its memory freed.
    void TearDown() override {
        if (IsWindow(host)) DestroyWindow(host);
        g_proc = nullptr;
        TSTD_SetClock(nullptr);
        if (dev) {
            if (dev->ops.OpDeinit) dev->ops.OpDeinit(dev, nullptr);
            DEV_Free(dev);
        }
        GuiTest::TearDown();
    }
    // The driver's page or panel as a child of a top-level window, built as
    // the setup dialog or the on-line window builds it.
    void Open(DriverCreateFn create, DevDialogProc DeviceOps::*slot, int w = 560, int h = 300) {
        // A device made by the test beforehand is kept, with the parameters already set in it;
        // create is used only when there is none. That also lets one test open a page and then a
        // panel on the same device.
        if (!dev) dev = DEV_Create(create);
        ASSERT_NE(dev, nullptr);
        // Set before the window is created, since CreateWindowExW already sends messages to
        // HostProc.
        g_proc = dev->ops.*slot;
        ASSERT_NE(g_proc, nullptr);
        owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 30, w + 16, h + 40);
        host = CreateWindowExW(0, L"VirtualPanelHost", L"", WS_CHILD | WS_VISIBLE, 0, 0, w, h, owner, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(host, nullptr);
        // The host is an ordinary window, so nothing sends WM_INITDIALOG by itself. The device
        // travels in lParam, and the procedure builds its controls from it here.
        SendMessageW(host, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(dev));
        wtest::Settle(20);
    }
    // The zeroed buffer makes an empty string of a control without text; longer texts are cut at
    // 255 characters.
    std::wstring Text(int id) {
        wchar_t b[256] = {};
        GetWindowTextW(GetDlgItem(host, id), b, 256);
        return b;
    }
    // The picture is saved before the comparison, so a failing test still leaves its image in the
    // output folder to look at.
    void Picture(const char* name) {
        wtest::Settle(30);
        const QImage image = W(owner)->grab().toImage();
        image.save(QStringLiteral(VELTAR_TEST_PNG_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png"));
        EXPECT_TRUE(vtest::MatchesReference(image, std::string("virtual/") + name, {.badFraction = 0.01}));
    }
    void SetPath(const std::wstring& path) {
        ParamValue v{};
        // The length is in bytes and counts the terminating zero: a path of 10 characters gives 11
        // * sizeof(wchar_t), which is 44 where wchar_t has four bytes.
        v.blob.len = static_cast<uint32_t>((path.size() + 1) * sizeof(wchar_t));
        v.blob.data = const_cast<wchar_t*>(path.c_str());
        ASSERT_EQ(DEV_SetParamValue(dev, TSTD_PATH, &v), 0);
    }
    uint32_t& U(int index) { return dev->params[index].val.u; }

    vtest::TempDir tmp;
    DeviceContext* dev = nullptr;
    HWND owner = nullptr;
    HWND host = nullptr;
};

TEST_F(VirtualPanelsTest, TestDevicePanelFollowsTheRunMessages) {
    vtest::WriteFileBytes(tmp.file("play.txt"), "0\t0\n1\t100\n2\t100\n4\t0\n");
    dev = DEV_Create(TSTD_Create);
    ASSERT_NE(dev, nullptr);
    SetPath(tmp.wfile(L"play.txt"));
    g_now = 5000000;
    TSTD_SetClock(FakeNow);
    // The file is loaded before the panel opens, so the graph has its plot from the start; the
    // count of 1 below relies on this.
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    Open(TSTD_Create, &DeviceOps::OpPanel, 545, 330);
    HWND graph = GetDlgItem(host, 5003);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageW(graph, VSLM_GRAPH_GETLINECOUNT, 0, 0), 1);

    // The run messages carry the clock time they happened at.
    double t = g_now;
    // lParam is the address of the time, not the time itself, so t must be brought up to g_now
    // before each message whose time matters.
    SendMessageW(host, OCM_RUNSTARTED, 0, reinterpret_cast<LPARAM>(&t));
    EXPECT_EQ(TSTD_GetState(dev)->clockMode, 1);
    EXPECT_EQ(U(TSTD_PUMP), 1u);
    g_now += 90000;  // a minute and a half into the run
    t = g_now;
    SendMessageW(host, OCM_PAUSED, 0, reinterpret_cast<LPARAM>(&t));
    EXPECT_EQ(U(TSTD_PUMP), 0u);
    g_now += 120000;  // two minutes paused
    t = g_now;
    SendMessageW(host, OCM_RESUMED, 0, reinterpret_cast<LPARAM>(&t));
    // The clock is 210000 ms past the start, of which 120000 were paused: 90000 ms remain, or 1.5
    // minutes. Another 90000 ms then make 3.
    EXPECT_NEAR(TSTD_RunMinutes(dev, g_now), 1.5, 1e-12);
    g_now += 90000;
    EXPECT_NEAR(TSTD_RunMinutes(dev, g_now), 3, 1e-12);

    // The marker stands on the playback point; the collector reads as text.
    dev->ops.OpFcStart(dev, 0);
    // The refresh is triggered by hand instead of waiting for a real timer, so the texts and the
    // marker are up to date when the call returns.
    SendMessageW(host, WM_TIMER, 1, 0);
    GraphLineInfo line{};
    line.mask = VSLGL_POINT;
    ASSERT_EQ(SendMessageW(graph, VSLM_GRAPH_GETLINE, 0, reinterpret_cast<LPARAM>(&line)), 0);
    // Run minute 3 lies halfway between the file's points (2, 100) and (4, 0), which gives 50 with
    // the multiplier still at 1.
    EXPECT_NEAR(line.point.x, 3, 1e-9);
    EXPECT_NEAR(line.point.y, 50, 1e-9);
    EXPECT_EQ(Text(TSTD_VIAL), L"Drain");
    EXPECT_EQ(Text(TSTD_VALVE), L"Waste");
    dev->ops.OpFcStart(dev, 3);
    dev->ops.OpFcCollect(dev, 1);
    SendMessageW(host, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(TSTD_VIAL), L"3");
    EXPECT_EQ(Text(TSTD_VALVE), L"Collect");
    // A new multiplier rescales the plot.
    dev->params[TSTD_MULTIPLIER].val.d = 2;
    SendMessageW(host, WM_TIMER, 1, 0);
    GraphPlotInfo plot{};
    plot.mask = VSLGP_SCALE;
    ASSERT_EQ(SendMessageW(graph, VSLM_GRAPH_GETPLOT, 0, reinterpret_cast<LPARAM>(&plot)), 0);
    EXPECT_EQ(plot.scale.yScale, 2);
    Picture("test_device_panel");

    SendMessageW(host, OCM_RUNENDED, 0, reinterpret_cast<LPARAM>(&t));
    EXPECT_EQ(TSTD_GetState(dev)->clockMode, 0);
    EXPECT_EQ(U(TSTD_PUMP), 0u);
}

TEST_F(VirtualPanelsTest, TestDevicePageChoosesAFileAndFitsTheRate) {
    // 31 points over half a minute: 1 point a second.
    std::string file;
    // Times are in minutes, so i / 60.0 puts the points one second apart: 30 intervals in half a
    // minute. The page must derive the rate of 1.000 from this spacing, although to_string rounds
    // the times to six decimals.
    for (int i = 0; i <= 30; ++i) file += std::to_string(i / 60.0) + "\t" + std::to_string(i % 7) + "\n";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(tmp.file("methods"))));
    vtest::WriteFileBytes(tmp.file("methods/run1.txt"), file);
    // With the temporary folder as program folder, the chosen file lies below it and the page can
    // show the short form methods/run1.txt instead of the full path.
    vtest::ScopedEnv programDir("VELTAR_PROGRAM_DIR", tmp.path());
    const std::string chosen = tmp.file("methods/run1.txt");
    std::string seenFolder;
    Open(TSTD_Create, &DeviceOps::OpParamPage, 530, 430);
    HWND graph = GetDlgItem(host, 5101);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0), 0) << "no file yet";

    // Set up before the click, because the file dialog is modal and something has to operate it
    // while it is open. The step returns false until the dialog has been found and has closed.
    dtest::Drive([&] {
        QFileDialog* fd = dtest::Modal<QFileDialog>();
        if (!fd) return false;
        // Noted before the name is typed, so that it is the folder the page proposed and not one
        // that follows from the typed path.
        seenFolder = fd->directory().absolutePath().toStdString();
        dtest::TypeFileName(fd, QString::fromStdString(chosen));
        // accept is protected in QFileDialog but public in QDialog, hence the cast; the call is
        // virtual and still runs the file dialog's own version.
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    QTest::mouseClick(W(GetDlgItem(host, 5100)), Qt::LeftButton);
    ASSERT_TRUE(wtest::RunUntil([&] { return !Text(TSTD_PATH).empty(); }));
    EXPECT_EQ(Text(TSTD_PATH), L"methods/run1.txt");
    EXPECT_EQ(seenFolder, tmp.file("methods")) << "a new file is looked for in the methods folder";
    EXPECT_EQ(SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0), 1);
    EXPECT_EQ(Text(TSTD_RATE), L"1.000");
    // Read back into the device as the setup dialog's OK does.
    SendMessageW(host, DUIM_READSETTINGS, 0, 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[TSTD_PATH].val.blob.data), L"methods/run1.txt");
    EXPECT_NEAR(dev->params[TSTD_RATE].val.d, 1.0, 1e-9);
    // On-line, the file and its timing stay as they are.
    SendMessageW(host, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(host, 5100)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(host, TSTD_PATH)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(host, TSTD_MULTIPLIER)));
    // Back to the full setup level, so that the reference picture shows the page with its controls
    // enabled.
    SendMessageW(host, DUIM_SETUPLEVEL, 1, 0);
    Picture("test_device_page");
}

TEST_F(VirtualPanelsTest, SystemDevicePanelMarksHeldOutputs) {
    Open(SYSD_Create, &DeviceOps::OpPanel, 545, 250);
    SysState* st = SYSD_GetState(dev);
    dev->params[SYSD_OUT_MATH].val.d = 12.34;
    dev->params[SYSD_OUT_MATH + 2].val.d = -1.5;
    // held[0] belongs to the first output only. The third one, at SYSD_OUT_MATH + 2, must stay
    // without the mark.
    st->held[0] = 1;
    SendMessageW(host, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(SYSD_OUT_MATH), L"12.3400 ERR");
    EXPECT_EQ(Text(SYSD_OUT_MATH + 2), L"-1.5000");
    EXPECT_EQ(dev->panelTicks, 1);
    // The mark is worked out again at each tick: once the flag is cleared, the next timer message
    // removes the suffix and leaves the value as it was.
    st->held[0] = 0;
    SendMessageW(host, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(SYSD_OUT_MATH), L"12.3400");
    Picture("system_device_panel");
}

TEST_F(VirtualPanelsTest, SystemDevicePageListsTheOfferedSignals) {
    dev = DEV_Create(SYSD_Create);
    ASSERT_NE(dev, nullptr);
    // The signals are offered before the page opens, because it fills its lists while it is built.
    // One signal is added, yet the list has two entries, so one entry does not come from the
    // offered signals.
    ASSERT_EQ(dev->ops.OpTapBegin(dev, 1), 1);
    SignalTapEntry e{};
    std::wcscpy(e.signal.name, L"Absorbance A 1");
    ASSERT_EQ(dev->ops.OpTapAdd(dev, &e), 1);
    Open(SYSD_Create, &DeviceOps::OpParamPage, 780, 440);
    HWND a = GetDlgItem(host, SYSD_SELECT_A);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SendMessageW(a, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(GetDlgItem(host, SYSD_MATHFN), CB_GETCOUNT, 0, 0), 27);
    SendMessageW(host, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(a));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(host, SYSD_MATHFN)));
    SendMessageW(host, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(a));
    Picture("system_device_page");
}

TEST_F(VirtualPanelsTest, PingPanelResetsTheStatisticsAtRunStartAndEnd) {
    Open(PING_Create, &DeviceOps::OpPanel, 545, 200);
    // Points straight into the parameter's block, so the changes made here are what the panel
    // resets, and the reset can be read through the same pointer.
    auto* s = static_cast<PingStats*>(dev->params[PING_T_ALL].val.blob.data);
    s->answered = 4;
    s->lost = 2;
    s->min = 3;
    double t = 0;
    SendMessageW(host, OCM_RUNSTARTED, 0, reinterpret_cast<LPARAM>(&t));
    EXPECT_EQ(s->answered, 0);
    EXPECT_EQ(s->lost, 0);
    // The shortest time goes back to -1 and not to 0, unlike the two counters.
    EXPECT_EQ(s->min, -1);
    dev->params[PING_LOST].val.u = 7;
    SendMessageW(host, WM_TIMER, 1, 0);
    // The text comes from the PING_LOST parameter and not from the statistics block, whose own
    // count is 0 at this point.
    EXPECT_EQ(Text(PING_LOST), L"7");
    Picture("ping_tester_panel");
}

TEST_F(VirtualPanelsTest, PingCommunicationPageStoresTheIndex) {
    dev = DEV_Create(PING_Create);
    ASSERT_NE(dev, nullptr);
    // The stored index counts from 1 and the list from 0: "#4" selects entry 3, and entry 9 is
    // written back as "#10".
    std::wcscpy(dev->link.userId, L"#4");
    Open(PING_Create, &DeviceOps::OpCommPage, 420, 120);
    HWND list = GetDlgItem(host, 3);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 10);
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 3);
    SendMessageW(list, CB_SETCURSEL, 9, 0);
    EXPECT_EQ(SendMessageW(host, DUIM_READSETTINGS, 0, 0), TRUE);
    EXPECT_STREQ(dev->link.userId, L"#10");
    Picture("ping_tester_comm_page");
}

TEST_F(VirtualPanelsTest, DigitalSourcePageAndPanel) {
    Open(DSRC_Create, &DeviceOps::OpParamPage, 300, 80);
    EXPECT_NE(GetDlgItem(host, DSRC_SET_VOLTAGE), nullptr);
    Picture("digital_source_page");
}

TEST_F(VirtualPanelsTest, ModbusPanelShowsTheConfiguredSensorsOnly) {
    dev = DEV_Create(MODB_Create);
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(MODB_SetSubdevice(dev, 2, 9, 1, L""));
    // Sensors 0 and 2 get a serial number and sensor 1 is left without, so the gap shows whether
    // the panel skips it.
    std::wcscpy(MODB_State(dev)->serial[0], L"1001");
    std::wcscpy(MODB_State(dev)->serial[2], L"1009");
    Open(MODB_Create, &DeviceOps::OpPanel, 560, 240);
    int groups = 0;
    // Walks the host's direct children and counts those whose caption contains a serial number,
    // which finds the sensor groups without knowing their control ids.
    for (HWND c = GetWindow(host, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t text[128] = {};
        GetWindowTextW(c, text, 128);
        if (std::wcsstr(text, L"(SN: ")) ++groups;
    }
    EXPECT_EQ(groups, 2);
    EXPECT_NE(GetDlgItem(host, MODB_PRESSURE), nullptr);
    EXPECT_NE(GetDlgItem(host, MODB_TEMPERATURE + 2), nullptr);
    // Control ids keep the sensor's index: the third sensor stays at + 2 and does not move up into
    // the empty place.
    EXPECT_EQ(GetDlgItem(host, MODB_PRESSURE + 1), nullptr);
    Picture("modbus_panel");
}

TEST_F(VirtualPanelsTest, ModbusPageHoldsTheDelayAndTheTable) {
    // The fixture registers only the graph control, and this page needs the table class to exist
    // before it is built.
    VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);  // 0 when another test registered it first
    Open(MODB_Create, &DeviceOps::OpParamPage, 560, 220);
    EXPECT_NE(GetDlgItem(host, MODB_DELAY), nullptr);
    EXPECT_NE(GetDlgItem(host, MODB_TABLE), nullptr);
    SendMessageW(host, DUIM_SHOWSETTINGS, 0, 0);  // as the setup dialog shows a page
    Picture("modbus_page");
}

TEST_F(VirtualPanelsTest, LoggerPageAndPanel) {
    Open(LOGR_Create, &DeviceOps::OpParamPage, 300, 90);
    EXPECT_NE(GetDlgItem(host, LOGR_FORMAT), nullptr);
    Picture("logger_page");
    DestroyWindow(owner);
    // The host went with its owner. Both handles are cleared so that none is left pointing at a
    // destroyed window, while dev stays and is used again by the next Open.
    owner = host = nullptr;
    dev->params[LOGR_TOTAL].val.u = 4096;
    Open(LOGR_Create, &DeviceOps::OpPanel, 560, 150);
    EXPECT_NE(GetDlgItem(host, LOGR_TOTAL), nullptr);
    Picture("logger_panel");
}

TEST_F(VirtualPanelsTest, MixingUnitPageFollowsTheModel) {
    dev = DEV_Create(KRM_Create);
    ASSERT_NE(dev, nullptr);
    dev->params[KRM_VALVE2].val.u = 5;
    Open(KRM_Create, &DeviceOps::OpParamPage, 520, 260);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(host, 5116 + 5)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(host, 5116 + 6))) << "six ports on the first model";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(host, 5103)));
    // Valve positions count from 1 and button ids from 0, so position 5 is the button 5116 + 4. In
    // the same way the click on 5116 + 2 further down is read back as position 3.
    EXPECT_EQ(IsDlgButtonChecked(host, 5116 + 4), BST_CHECKED);
    wchar_t time[32] = {};
    GetDlgItemTextW(host, 5000, time, 32);
    EXPECT_STREQ(time, L"(6.0 s)");
    Picture("mixing_unit_page");
    // A valve button and the outputs read back into the records.
    SendMessageW(host, WM_COMMAND, MAKEWPARAM(5116 + 2, BN_CLICKED), 0);
    SendMessageW(host, WM_COMMAND, MAKEWPARAM(5021, BN_CLICKED), 0);
    // The clicks are checked in the records only after this message, which has the page store its
    // choices. Outputs then read 2, meaning that bit 1 alone is set.
    SendMessageW(host, WM_USER + 1, 0, 0);
    EXPECT_EQ(dev->params[KRM_VALVE2].val.u, 3u);
    EXPECT_EQ(dev->params[KRM_OUTPUTS].val.u, 2u);
}

TEST_F(VirtualPanelsTest, MixingUnitPanelShowsTheStatus) {
    dev = DEV_Create(KRM_Create);
    ASSERT_NE(dev, nullptr);
    // Two numbers packed into one value: 3 in the low byte and 6 in the next one, 1539 in all.
    dev->params[KRM_PORTSHI].val.u = 3 + 256 * 6;
    dev->params[KRM_STATUS].val.u = 0x80;
    dev->params[KRM_OUTPUTS].val.u = 1;
    Open(KRM_Create, &DeviceOps::OpPanel, 560, 200);
    EXPECT_EQ(Text(5014), L"Factory cal.");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(host, 5103)));
    // Ids count from 0 here too, so 5110 + 6 is the seventh button.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(host, 5110 + 6)));
    EXPECT_EQ(IsDlgButtonChecked(host, 5200), BST_CHECKED);
    Picture("mixing_unit_panel");
}

}  // namespace
