// The demo detector's settings pages and on-line panel on real Qt
// off-screen: the controls they build from the records, a list edited by
// the user and stored back, the run events driving the detector's clock,
// the panel's close box, and pictures of both.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/virtual/demo_detector.h"
#include "foundation/clock.h"
#include "foundation/ui/help_dialogs.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "support/reference_image.h"
// Qt last: its "signals" keyword would clash with the device context.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#undef signals

namespace {

// Runs the queue and Qt's own events until a few rounds in a row find
// nothing more to do: what a page or panel does when it is made or told
// something has happened by then, without a fixed wait.
void SettleIdle() {
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 1000; ++rounds) {
        bool any = false;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
            any = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        quiet = any ? 0 : quiet + 1;
    }
}

struct DeviceDeleter {
    void operator()(DeviceContext* dev) const {
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        DEV_Free(dev);
    }
};

class DemoPagesTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        CLK_Init();
        dev.reset(DEV_Create(DEMO_Create));
        ASSERT_NE(dev, nullptr);
    }
    HWND Page(DLGPROC proc, int cx, int cy) {
        HWND h = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Demo", 0, 0, cx, cy, proc,
                                          reinterpret_cast<LPARAM>(dev.get()));
        EXPECT_NE(h, nullptr);
        windows_.push_back(h);
        // Shown and active: Qt has given the first control the focus (what
        // the pictures show of it) once its activation has come through.
        QWidget* widget = PLT_GetWindowWidget(h);
        SettleIdle();
        wtest::RunUntil([&] { return widget && widget->isAncestorOf(QApplication::focusWidget()); }, 3000);
        return h;
    }
    std::unique_ptr<DeviceContext, DeviceDeleter> dev;
};

TEST_F(DemoPagesTest, ParameterPageBuildsItsFourControlsAndStoresAList) {
    HWND page = Page(reinterpret_cast<DLGPROC>(DEMO_ParamPageProc), 180, 120);
    for (int index : {DEMO_SIMMODE, DEMO_RATE, DEMO_WAVELENGTH_A, DEMO_WAVELENGTH_B})
        EXPECT_NE(GetDlgItem(page, index), nullptr) << index;
    EXPECT_EQ(GetDlgItem(page, DEMO_STATUS), nullptr);
    EXPECT_NE(GetDlgItem(page, 4000), nullptr);
    EXPECT_EQ(DEMO_ParamPageProc(page, WM_USER + 5, 0, 0), TRUE);
    // The user picks "External data"; the page stores it into the record.
    HWND list = GetDlgItem(page, DEMO_SIMMODE);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 2);
    SendMessageW(list, CB_SETCURSEL, 1, 0);
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[DEMO_SIMMODE].val.u, 1u);
    EXPECT_TRUE(vtest::MatchesReference(PLT_GetWindowWidget(page)->grab().toImage(), "drivers/demo_param_page"));
}

TEST_F(DemoPagesTest, StartStopPageHasTheInitialLampState) {
    HWND page = Page(reinterpret_cast<DLGPROC>(DEMO_StartStopPageProc), 360, 60);
    EXPECT_NE(GetDlgItem(page, DEMO_INITLAMP), nullptr);
    EXPECT_NE(GetDlgItem(page, 4000), nullptr);
    EXPECT_NE(GetDlgItem(page, 4025), nullptr);
}

TEST_F(DemoPagesTest, PanelFollowsTheRunEventsAndStaysOpen) {
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 0, nullptr), 0);
    HWND panel = Page(reinterpret_cast<DLGPROC>(DEMO_PanelProc), 360, 160);
    for (int index : {DEMO_LAMP, DEMO_RATE, DEMO_WAVELENGTH_A, DEMO_WAVELENGTH_B, DEMO_STATUS, DEMO_SIGNAL_A,
                      DEMO_SIGNAL_B})
        EXPECT_NE(GetDlgItem(panel, index), nullptr) << index;
    DemoState* st = DEMO_GetState(dev.get());
    double t = 5000.0;
    SendMessageW(panel, OCM_RUNSTARTED, 0, reinterpret_cast<LPARAM>(&t));
    EXPECT_EQ(st->clockMode.load(), DEMOCLK_RUNNING);
    EXPECT_EQ(st->runOrigin.load(), 5000.0);
    t = 65000.0;
    SendMessageW(panel, OCM_PAUSED, 0, reinterpret_cast<LPARAM>(&t));
    EXPECT_EQ(st->clockMode.load(), DEMOCLK_PAUSED);
    t = 125000.0;
    SendMessageW(panel, OCM_RESUMED, 0, reinterpret_cast<LPARAM>(&t));
    EXPECT_EQ(st->pausedTotal.load(), 60000.0);
    SendMessageW(panel, OCM_RUNENDED, 0, reinterpret_cast<LPARAM>(&t));
    EXPECT_EQ(st->clockMode.load(), DEMOCLK_IDLE);
    SendMessageW(panel, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(panel));  // the panel does not close itself
    // A fixed picture: the values the panel shows come from fixed records.
    dev->params[DEMO_SIGNAL_A].val.d = 537.731;
    dev->params[DEMO_SIGNAL_B].val.d = 1373.9;
    dev->params[DEMO_STATUS].val.u = 1;
    for (int index : {DEMO_SIGNAL_A, DEMO_SIGNAL_B, DEMO_STATUS})
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(index), 0);
    SettleIdle();
    DEV_Deinit(dev.get(), nullptr);
    EXPECT_TRUE(vtest::MatchesReference(PLT_GetWindowWidget(panel)->grab().toImage(), "drivers/demo_panel"));
}

// The panel's timer refreshes what the user sees: a hidden panel (the
// on-line window closed, another device's tab in front) keeps its texts,
// and the first tick after it is shown brings them up to date.
TEST_F(DemoPagesTest, TimerRefreshesOnlyAShownPanel) {
    HWND panel = Page(reinterpret_cast<DLGPROC>(DEMO_PanelProc), 360, 160);
    HWND signal = GetDlgItem(panel, DEMO_SIGNAL_A);
    ASSERT_NE(signal, nullptr);
    auto text = [&] {
        wchar_t t[64] = {};
        GetWindowTextW(signal, t, 64);
        return std::wstring(t);
    };
    const std::wstring before = text();
    dev->params[DEMO_SIGNAL_A].val.d = 537.731;

    ShowWindow(panel, SW_HIDE);
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(text(), before);

    ShowWindow(panel, SW_SHOW);
    SendMessageW(panel, WM_TIMER, 1, 0);
    const std::wstring shown = text();
    EXPECT_NE(shown, before);
    SendMessageW(panel, DUIM_UPDATECONTROL, DEMO_SIGNAL_A, 0);
    EXPECT_EQ(text(), shown);  // what a refresh of its own shows
}

}  // namespace
