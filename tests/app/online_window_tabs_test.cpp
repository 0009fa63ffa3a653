// The on-line configuration window with ten devices, more tabs than its row
// holds: every device's panel is reached by the mouse (the row's arrows,
// then a click on the tab) and by the keyboard (Ctrl+Tab and Ctrl+Shift+Tab
// from the panel, the arrow keys on the tab row), keys going through the
// program's dialog loop.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "app/online_window.h"
#include "app_test_support.h"
#include "online_window_support.h"
#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/ui/online_panel.h"
#include "methoddlg/method_services.h"

namespace {

using apptest::Pump;

// Drivers of a real station, as a user lists them; every one has a panel.
const wchar_t* const kDrivers[] = {L"HP34401A", L"MOLA20", L"DUNRA",   L"ZELM",    L"HT3X0L",
                                   L"NVDA7000", L"NVD7000", L"NVP7000", L"SKD3084", L"DEMO-DETECTOR"};
constexpr int kDevices = static_cast<int>(std::size(kDrivers));

std::wstring ClassName(HWND h) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    return cls;
}

class OnlineTabs : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        DEV_SetRegistry(DriverRegistry);
        ASSERT_TRUE(wtest::RegisterOnce(L"OnlineTabsMain", DefWindowProcW));
        g_hwndMain = CreateWindowExW(0, L"OnlineTabsMain", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                     nullptr, nullptr, nullptr);
        for (int i = 0; i < kDevices; ++i) {
            DeviceContext* dev = DEV_CreateByName(kDrivers[i]);
            ASSERT_NE(dev, nullptr) << "driver " << i;
            ASSERT_NE(DEV_GetPanelProc(dev), nullptr) << "driver " << i;
            // The serial number tells the device line of each device apart.
            wchar_t id[DEV_ID_LEN] = {};
            const std::wstring serial = L"S-" + std::to_wstring(100 + i);
            std::wstring model = L"M";
            model += std::to_wstring(i);
            std::wstring list = model + L'\0' + L"v" + L'\0' + L"fw" + L'\0' + serial + L'\0';
            std::copy(list.begin(), list.end(), id);
            std::copy(std::begin(id), std::end(id), dev->id);
            DEV_AddToList(dev, &devices_);
            owned_.push_back(dev);
        }
        g_method.state = MSTATE_READY;
    }
    void TearDown() override {
        apptest::CloseOnlineWindow(window_, &devices_);
        for (DeviceContext* dev : owned_) DEV_Free(dev);
        AppTest::TearDown();
    }
    void Make() {
        window_ = APP_CreateOnlineWindow(g_hwndMain, &devices_);
        ASSERT_NE(window_, nullptr);
        ShowWindow(window_, SW_SHOW);
        wtest::SettleShown(window_);
        Loop(20);
    }
    // The program's loop: the window's dialog navigation sees every message first.
    void Loop(int ms = 30) { wtest::RunDialogLoop(window_, ms); }
    // A key typed to whatever holds the focus.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { wtest::DialogKey(window_, key, mods); }
    HWND Tab() { return GetDlgItem(window_, IDC_ONLINE_TAB); }
    int Current() { return static_cast<int>(SendMessageW(Tab(), TCM_GETCURSEL, 0, 0)); }
    HWND Arrows() {
        for (HWND c = GetWindow(Tab(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (ClassName(c) == UPDOWN_CLASSW && IsWindowVisible(c)) return c;
        return nullptr;
    }
    RECT ItemRect(int i) {
        RECT r{};
        SendMessageW(Tab(), TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        return r;
    }
    bool InView(int i) {
        RECT c{};
        GetClientRect(Tab(), &c);
        int end = c.right;
        if (HWND a = Arrows()) {
            RECT ar{};
            GetWindowRect(a, &ar);
            MapWindowPoints(nullptr, Tab(), reinterpret_cast<POINT*>(&ar), 2);
            end = ar.left;
        }
        const RECT r = ItemRect(i);
        return r.left >= 0 && r.right <= end;
    }
    // The device pages: the window's dialog children other than its own controls.
    std::vector<HWND> Pages() {
        std::vector<HWND> out;
        for (HWND c = GetWindow(window_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (ClassName(c) == L"#32770") out.push_back(c);
        return out;
    }
    // Device i is in front: its page alone is shown and the device line names it.
    ::testing::AssertionResult Showing(int i) {
        std::vector<HWND> shown;
        for (HWND p : Pages())
            if (IsWindowVisible(p)) shown.push_back(p);
        if (shown.size() != 1) return ::testing::AssertionFailure() << shown.size() << " pages shown";
        wchar_t line[160] = {};
        GetDlgItemTextW(window_, IDC_ONLINE_DEVICE, line, 160);
        const std::wstring want = L"SN S-" + std::to_wstring(100 + i);
        if (std::wstring(line).find(want) == std::wstring::npos)
            return ::testing::AssertionFailure() << "device line " << QString::fromWCharArray(line).toStdString();
        if (Current() != i) return ::testing::AssertionFailure() << "tab " << Current() << " selected";
        return ::testing::AssertionSuccess();
    }
    void ClickArrow(bool right) {
        HWND a = Arrows();
        ASSERT_NE(a, nullptr);
        RECT c{};
        GetClientRect(a, &c);
        QTest::mouseClick(apptest::Inner(a), Qt::LeftButton, Qt::NoModifier,
                          QPoint(right ? c.right * 3 / 4 : c.right / 4, c.bottom / 2));
        Loop(10);
    }
    void ClickTab(int i) {
        const RECT r = ItemRect(i);
        QTest::mouseClick(apptest::Inner(Tab()), Qt::LeftButton, Qt::NoModifier,
                          QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        Loop(30);
    }
    // The selection of every drop-down list on every page, which no key
    // meant for the tab row may change.
    std::vector<LRESULT> ListSelections() {
        std::vector<LRESULT> out;
        for (HWND p : Pages())
            for (HWND c = GetWindow(p, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                if (ClassName(c) == L"ComboBox") out.push_back(SendMessageW(c, CB_GETCURSEL, 0, 0));
        return out;
    }
    DeviceList devices_{};
    std::vector<DeviceContext*> owned_;
    HWND window_ = nullptr;
};

TEST_F(OnlineTabs, TheMouseReachesEveryPanelThroughTheRowsArrows) {
    Make();
    ASSERT_EQ(SendMessageW(Tab(), TCM_GETITEMCOUNT, 0, 0), kDevices);
    ASSERT_NE(Arrows(), nullptr) << "ten tabs do not fit the row, and it shows no arrows";
    EXPECT_FALSE(InView(kDevices - 1));
    EXPECT_TRUE(Showing(0));
    for (int i = 1; i < kDevices; ++i) {
        SCOPED_TRACE(i);
        for (int k = 0; k < kDevices && !InView(i); ++k) ClickArrow(true);
        ASSERT_TRUE(InView(i));
        ClickTab(i);
        EXPECT_TRUE(Showing(i));
    }
    Loop(100);
    apptest::Shot(window_, "online_window_ten_devices");
    EXPECT_TRUE(apptest::ShotMatches("online_window_ten_devices"));
    for (int k = 0; k < kDevices && !InView(0); ++k) ClickArrow(false);
    ASSERT_TRUE(InView(0));
    ClickTab(0);
    EXPECT_TRUE(Showing(0));
}

TEST_F(OnlineTabs, CtrlTabAndCtrlShiftTabReachEveryPanelFromThePanel) {
    Make();
    ASSERT_TRUE(Showing(0));
    for (int k = 1; k <= kDevices; ++k) {
        SCOPED_TRACE(k);
        Key(Qt::Key_Tab, Qt::ControlModifier);
        const int want = k % kDevices;
        EXPECT_TRUE(Showing(want));
        EXPECT_TRUE(InView(want));
        HWND focus = GetFocus();
        EXPECT_TRUE(focus && IsChild(window_, focus) && IsWindowVisible(focus)) << "the focus is not on the window";
    }
    for (int k = 1; k <= kDevices; ++k) {
        SCOPED_TRACE(k);
        Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        const int want = (kDevices - k) % kDevices;
        EXPECT_TRUE(Showing(want));
        EXPECT_TRUE(InView(want));
    }
}

// A device window opened from a panel and closed with its "Close" button
// gives the keys back to the on-line window: Ctrl+Tab goes on to the next
// panel at once, without a click in the window. After another window took
// them, one click anywhere in the on-line window gives them back. The
// NVDA7000's scan window, which the station window owns as every device
// window, on a station whose window is shown; keys read by the station's
// loop (the dialog navigation of the window in front).
TEST_F(OnlineTabs, CtrlTabReachesTheNextPanelAfterADeviceWindowIsClosedOrAClick) {
    for (DeviceContext* dev : owned_) dev->notifyWnd = g_hwndMain;
    ShowWindow(g_hwndMain, SW_SHOW);
    Make();
    auto stationLoop = [](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                HWND front = GetForegroundWindow();
                if (front && IsDialogMessageW(front, &m)) continue;
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    };
    auto click = [&](HWND button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(apptest::Inner(button), Qt::LeftButton);
        stationLoop(60);
    };
    auto byText = [](HWND parent, const std::wstring& text) -> HWND {
        for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            wchar_t t[64] = {};
            GetWindowTextW(c, t, 64);
            if (text == t) return c;
        }
        return nullptr;
    };
    const int nvda = 5;
    for (int k = 0; k < nvda; ++k) Key(Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_TRUE(Showing(nvda));
    HWND page = nullptr;
    for (HWND p : Pages())
        if (IsWindowVisible(p)) page = p;
    HWND scanButton = byText(page, L"Scan...");
    ASSERT_NE(scanButton, nullptr);
    EnableWindow(scanButton, TRUE);  // the device is not initialised here
    click(scanButton);
    HWND scan = GetActiveWindow();
    ASSERT_NE(scan, window_);
    ASSERT_NE(scan, g_hwndMain);
    ASSERT_TRUE(IsWindowVisible(scan));
    click(byText(scan, L"Close"));
    ASSERT_FALSE(IsWindowVisible(scan));

    HWND focus = GetFocus();
    ASSERT_TRUE(focus && IsChild(window_, focus)) << "the keys went elsewhere";
    QWidget* target = apptest::Inner(focus);
    QTest::keyPress(target, Qt::Key_Tab, Qt::ControlModifier);
    stationLoop(30);
    QTest::keyRelease(target, Qt::Key_Tab, Qt::ControlModifier);
    stationLoop(30);
    EXPECT_TRUE(Showing(nvda + 1));

    // The station window took the keys meanwhile: one click in the on-line
    // window, on a page where there is no control, gives them back.
    SetActiveWindow(g_hwndMain);
    stationLoop(60);
    ASSERT_EQ(GetActiveWindow(), g_hwndMain);
    HWND shown = nullptr;
    for (HWND p : Pages())
        if (IsWindowVisible(p)) shown = p;
    QTest::mouseClick(PLT_GetWindowWidget(shown), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    stationLoop(60);
    EXPECT_EQ(GetActiveWindow(), window_);
    focus = GetFocus();
    ASSERT_TRUE(focus && IsChild(window_, focus)) << "the click left the keys elsewhere";
    target = apptest::Inner(focus);
    QTest::keyPress(target, Qt::Key_Tab, Qt::ControlModifier);
    stationLoop(30);
    QTest::keyRelease(target, Qt::Key_Tab, Qt::ControlModifier);
    stationLoop(30);
    EXPECT_TRUE(Showing(nvda + 2));
}

// The arrow keys walk the tab row, which keeps the focus: the next key
// is the row's again, never a change to the list a panel starts with.
TEST_F(OnlineTabs, TheArrowKeysOnTheTabRowReachEveryPanelAndChangeNoSetting) {
    Make();
    const std::vector<LRESULT> lists = ListSelections();
    ClickTab(0);
    ASSERT_EQ(GetFocus(), Tab());
    for (int i = 1; i < kDevices; ++i) {
        SCOPED_TRACE(i);
        Key(Qt::Key_Right);
        EXPECT_TRUE(Showing(i));
        EXPECT_TRUE(InView(i));
        EXPECT_EQ(GetFocus(), Tab());
    }
    for (int i = kDevices - 2; i >= 0; --i) {
        SCOPED_TRACE(i);
        Key(Qt::Key_Left);
        EXPECT_TRUE(Showing(i));
        EXPECT_TRUE(InView(i));
    }
    EXPECT_EQ(ListSelections(), lists);
}

}  // namespace
