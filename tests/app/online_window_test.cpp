// The on-line configuration window: tabs for the devices with panels, the
// run events passed to the panels, the panels' command results in the
// status text, the quick-command buttons applying time-table rows, "Hide".
#include "app/online_window.h"

#include <cstring>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "online_window_support.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "methoddlg/method_services.h"
#include "model/control_config.h"
#include "model/station_commands.h"

namespace {

using apptest::Pump;

// Runs the on-line window against a plain main window that only logs WM_COMMAND and device panels
// that only log run events. SetUp builds the device list and Make creates the window from it. The
// tests then click its controls or send it OCM_ messages and read back control texts and the two
// logs. Time-table rows are inserted before Make, so that the buttons exist to be checked. Posted
// messages need a Pump before their effect can be read.
constexpr int kPanelButton = 100;

// One run event as a panel received it. The tests count by msg alone; page tells which panel got
// it.
struct Seen {
    HWND page;
    UINT msg;
};
// The log is a function-local static because the dialog procedure has no fixture to reach. It
// outlives each test, so SetUp has to empty it.
std::vector<Seen>& PanelMessages() {
    static std::vector<Seen> v;
    return v;
}

// A device panel: one button that reports a bad response, and a record of
// the run events it is handed.
INT_PTR TestPanelProc(HWND page, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        // For a child window the menu argument is the control's identifier, which lets GetDlgItem
        // find the button later.
        case WM_INITDIALOG:
            CreateWindowExW(0, L"Button", L"Apply", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 140, 24, page,
                            reinterpret_cast<HMENU>(kPanelButton), nullptr, nullptr);
            return TRUE;
        case WM_COMMAND:
            // The result is posted, not sent: the click returns first and the window handles
            // OCM_RESULT on the next message loop pass. The 2 in lParam is what the window shows
            // as "Bad response!".
            if (LOWORD(wParam) == kPanelButton) PostMessageW(GetParent(page), OCM_RESULT, 0, 2);
            return TRUE;
        case OCM_READY: case OCM_RUNSTARTED: case OCM_RUNENDED: case OCM_ENABLE: case OCM_PAUSED:
            PanelMessages().push_back({page, msg});
            return TRUE;
        default: return FALSE;
    }
}

// Commands reaching the stand-in main window.
std::vector<WPARAM>& MainCommands() {
    static std::vector<WPARAM> v;
    return v;
}
// Keeps the whole wParam; the command identifier is its low word. Messages still go on to the
// default procedure, so the window otherwise behaves normally.
LRESULT CALLBACK StandInMain(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) MainCommands().push_back(wParam);
    return DefWindowProcW(h, msg, wParam, lParam);
}

class OnlineWindow : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        PanelMessages().clear();
        MainCommands().clear();
        // The class stays registered for the whole process, and a second registration under the
        // same name would fail. The static initializer therefore runs once, however many tests use
        // the fixture.
        static const ATOM atom = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = StandInMain;
            wc.lpszClassName = L"OnlineTestMain";
            return RegisterClassExW(&wc);
        }();
        ASSERT_NE(atom, 0);
        g_hwndMain = CreateWindowExW(0, L"OnlineTestMain", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                     nullptr, nullptr);
        // Three devices; the second has no panel.
        const wchar_t* labels[3] = {L"Pump A", L"Sampler", L"Detector"};
        // Each id is a block of fields separated by NULs: the name comes first and the serial
        // number fourth. The second device leaves two fields empty, which still hold their places.
        const wchar_t ids[3][40] = {L"PX-10\0v\0fw\0S-111\0", L"AS-3\0\0\0S-222\0", L"UV-7\0v2\0fw\0S-333\0"};
        for (int i = 0; i < 3; ++i) {
            auto dev = std::make_unique<DeviceContext>();
            std::wcscpy(dev->label, labels[i]);
            // Copies the full array; a string copy would stop at the first NUL and lose the serial
            // number.
            std::memcpy(dev->id, ids[i], sizeof ids[i]);
            // The device without a panel stands in the middle on purpose: tab 1 must then lead to
            // device 2, so mixing up tab and device indexes shows.
            if (i != 1) dev->ops.OpPanel = TestPanelProc;
            // The list gets the raw pointer before ownership moves to owned_, since dev is null
            // after the move.
            DEV_AddToList(dev.get(), &devices_);
            owned_.push_back(std::move(dev));
        }
        // Set afresh for each test, because the quick-command test leaves the state at running.
        g_method.state = MSTATE_READY;
    }
    void TearDown() override {
        // The window goes first, while the device list and the devices it was built from still
        // exist.
        apptest::CloseOnlineWindow(window_, &devices_);
        AppTest::TearDown();
    }
    // Stores the handle in window_, which Text, Tab and TearDown rely on, then pumps so that
    // messages from creating and showing it are done.
    HWND Make() {
        window_ = APP_CreateOnlineWindow(g_hwndMain, &devices_);
        EXPECT_NE(window_, nullptr);
        ShowWindow(window_, SW_SHOW);
        Pump(20);
        return window_;
    }
    // The zeroed buffer makes a missing control read as an empty string.
    std::wstring Text(int id) {
        wchar_t t[128] = {};
        GetDlgItemTextW(window_, id, t, 128);
        return t;
    }
    HWND Tab() { return GetDlgItem(window_, IDC_ONLINE_TAB); }
    std::wstring TabText(int i) {
        wchar_t t[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = t;
        item.cchTextMax = 64;
        SendMessageW(Tab(), TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        return t;
    }
    DeviceList devices_{};
    std::vector<std::unique_ptr<DeviceContext>> owned_;
    HWND window_ = nullptr;
};

TEST_F(OnlineWindow, OneTabPerDeviceWithAPanel) {
    Make();
    ASSERT_EQ(SendMessageW(Tab(), TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(TabText(0), L"Pump A");
    EXPECT_EQ(TabText(1), L"Detector");
    // The first tab is selected from the start. The line combines the first and fourth id fields
    // with the port, which no test sets.
    EXPECT_EQ(Text(IDC_ONLINE_DEVICE), L"PX-10, SN S-111, COM0");
    EXPECT_EQ(Text(IDC_ONLINE_STATUS), L"Ready.");
    // The second tab shows the third device's page and its line.
    QTest::mouseClick(apptest::Inner(Tab()), Qt::LeftButton, Qt::NoModifier, QPoint(
        [&] { RECT r{}; SendMessageW(Tab(), TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)); return (r.left + r.right) / 2; }(),
        [&] { RECT r{}; SendMessageW(Tab(), TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)); return (r.top + r.bottom) / 2; }()));
    Pump(20);
    EXPECT_EQ(SendMessageW(Tab(), TCM_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(Text(IDC_ONLINE_DEVICE), L"UV-7, SN S-333, COM0");
    apptest::Shot(window_, "online_window");
    EXPECT_TRUE(apptest::ShotMatches("online_window"));
}

// Nothing clears the log after Make, so a count of exactly 2 also requires that creating the
// window passes none of these three events to the panels.
TEST_F(OnlineWindow, RunEventsReachEveryPanel) {
    Make();
    // The messages carry the address of this local, which is valid because SendMessageW returns
    // only after they are handled.
    double t = 1234.0;
    SendMessageW(window_, OCM_READY, 0, reinterpret_cast<LPARAM>(&t));
    SendMessageW(window_, OCM_RUNSTARTED, 0, reinterpret_cast<LPARAM>(&t));
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    int ready = 0, started = 0, enable = 0;
    for (const Seen& s : PanelMessages()) {
        ready += s.msg == OCM_READY;
        started += s.msg == OCM_RUNSTARTED;
        enable += s.msg == OCM_ENABLE;
    }
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(enable, 2);
}

TEST_F(OnlineWindow, PanelCommandResultShowsInTheStatusText) {
    g_settings.Enable = 0;
    Make();
    HWND page = nullptr;
    // Both panels carry a button with this identifier, so visibility picks out the page on show.
    for (HWND c = GetWindow(window_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (IsWindowVisible(c) && GetDlgItem(c, kPanelButton)) page = c;
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(apptest::Inner(GetDlgItem(page, kPanelButton)), Qt::LeftButton);
    Pump(30);
    EXPECT_EQ(Text(IDC_ONLINE_STATUS), L"Bad response!");
    SendMessageW(window_, OCM_RESULT, 0, 0);
    EXPECT_EQ(Text(IDC_ONLINE_STATUS), L"Done!");
    SendMessageW(window_, OCM_RESULT, 0, 1);
    EXPECT_EQ(Text(IDC_ONLINE_STATUS), L"Undone!");
    // Back to "Ready." three seconds after the last result.
    Pump(2000);
    // About 2 s after the last result the text still stands; the next wait brings it to 3.6 s,
    // past the three seconds with some slack.
    EXPECT_EQ(Text(IDC_ONLINE_STATUS), L"Undone!");
    Pump(1600);
    EXPECT_EQ(Text(IDC_ONLINE_STATUS), L"Ready.");
}

TEST_F(OnlineWindow, QuickCommandsApplyTheirRowsWhileReady) {
    ControlConfig& c = g_method.control;
    ASSERT_EQ(CTL_InsertRow(&c, 0, 0.0, 0, 0, L"start"), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 1, 0.0, CTLROW_QUICK, MDL_ACTION_AUTOZERO, L"Zero now"), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 2, 0.0, CTLROW_QUICK, MDL_ACTION_TESTOP, L""), 0);
    Make();
    EXPECT_EQ(Text(IDC_QUICK_FIRST), L"Initial control row");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, IDC_QUICK_FIRST)));
    EXPECT_EQ(Text(IDC_QUICK_FIRST + 1), L"Zero now");
    // A quick row without a name is labelled by its position counted from 1, so index 2 gives row
    // 3.
    EXPECT_EQ(Text(IDC_QUICK_FIRST + 2), L"Time table row 3");
    EXPECT_EQ(GetDlgItem(window_, IDC_QUICK_FIRST + 3), nullptr);
    apptest::Shot(window_, "online_window_quick");
    EXPECT_TRUE(apptest::ShotMatches("online_window_quick"));

    QTest::mouseClick(apptest::Inner(GetDlgItem(window_, IDC_QUICK_FIRST + 1)), Qt::LeftButton);
    Pump(30);
    ASSERT_EQ(MainCommands().size(), 1u);
    EXPECT_EQ(LOWORD(MainCommands()[0]), IDM_AUTOZERO);

    // While running the buttons do nothing.
    g_method.state = MSTATE_RUNNING;
    // The state was changed without telling the window, so it has to look at g_method.state itself
    // to ignore this click.
    QTest::mouseClick(apptest::Inner(GetDlgItem(window_, IDC_QUICK_FIRST + 2)), Qt::LeftButton);
    Pump(30);
    EXPECT_EQ(MainCommands().size(), 1u);

    // Disabled without the right.
    SendMessageW(window_, OCM_ENABLE, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, IDC_QUICK_FIRST)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, IDC_QUICK_FIRST + 2)));
    SendMessageW(window_, OCM_ENABLE, 0, 1);
    // The state is still running here: the enabled look follows the right alone, while the state
    // decides whether a click acts.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, IDC_QUICK_FIRST + 2)));
}

TEST_F(OnlineWindow, ButtonCountAndHeightFollowTheRows) {
    ControlConfig& c = g_method.control;
    // Rows, but none that qualifies as initial row and no quick rows.
    ASSERT_EQ(CTL_InsertRow(&c, 0, -1.0, 0, 0, L""), 0);
    Make();
    EXPECT_EQ(Text(IDC_QUICK_FIRST), L"Initial control row");
    // The initial-row button exists even when no row fits it, but cannot be pressed. A time of
    // -1.0 does not qualify.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, IDC_QUICK_FIRST)));
    DestroyWindow(window_);
    for (int n : {10, 11}) {
        CTL_Clear(&c, 1);
        ASSERT_EQ(CTL_InsertRow(&c, 0, 0.0, 0, 0, L""), 0);
        // Inserting at index 1 pushes earlier quick rows down and leaves the initial row first.
        for (int i = 0; i < n; ++i) ASSERT_EQ(CTL_InsertRow(&c, 1, 0.0, CTLROW_QUICK, 0, L"q"), 0);
        Make();
        RECT r{};
        GetWindowRect(GetDlgItem(window_, IDC_QUICK_FIRST + 1), &r);
        // Identifiers run from the initial row's button at +0 to the last quick row at +n, so n =
        // 10 makes eleven buttons and +11 is the first one absent.
        EXPECT_EQ(GetDlgItem(window_, IDC_QUICK_FIRST + n + 1), nullptr);
        EXPECT_NE(GetDlgItem(window_, IDC_QUICK_FIRST + n), nullptr);
        // Eleven buttons two rows tall, twelve one row tall.
        EXPECT_EQ(r.bottom - r.top, n == 10 ? 42 : 20) << n;
        DestroyWindow(window_);
    }
    // The last window is already destroyed; TearDown must not be handed its stale handle.
    window_ = nullptr;
}

TEST_F(OnlineWindow, HideAndCloseAskTheOwner) {
    Make();
    QTest::mouseClick(apptest::Inner(GetDlgItem(window_, IDCANCEL)), Qt::LeftButton);
    Pump(30);
    SendMessageW(window_, WM_CLOSE, 0, 0);
    Pump(30);
    ASSERT_EQ(MainCommands().size(), 2u);
    EXPECT_EQ(LOWORD(MainCommands()[0]), IDM_ONLINECFG);
    EXPECT_EQ(LOWORD(MainCommands()[1]), IDM_ONLINECFG);
    // Default handling of WM_CLOSE would have destroyed the window. It only asks its owner, and
    // the owner here merely logs the command, so it stays.
    EXPECT_TRUE(IsWindow(window_));
}

}  // namespace
