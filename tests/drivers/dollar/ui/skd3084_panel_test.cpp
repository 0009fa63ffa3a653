// The SKD3084's on-line panel on the simulated detector, with the request
// worker running: the timer's poll as the commands the unit receives, the
// readouts from the unit's replies (status line by the measurement, beams
// by the panel), the lamp buttons, lists and wavelength edit writing and
// reading back, the operation box, the run flag, the "Control panel..."
// button opening the front-panel window, and the panel's picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/skd3084.h"
#include "drivers/dollar/ui/sim_gui_test.h"
#include "drivers/dollar/ui/skd3084_front_panel.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/dollar/dollar_sim.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include "support/reference_image.h"
#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <QWidget>

namespace {

constexpr int kComPort = 6;
using Cmds = std::vector<std::string>;

// Holds the device's worker at a job of its own until the scope ends, so
// what a panel shows at once is seen before the worker's results replace it.
class WorkerHold {
public:
    explicit WorkerHold(DeviceContext* dev) {
        held_ = true;
        const DevCallDataFn wait = [](DeviceContext*, uint32_t) {
            while (held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        };
        EXPECT_EQ(DEV_PostCallData(dev, wait, 0, nullptr, 0, 0, L"Test: worker held"), 1);
    }
    ~WorkerHold() { held_ = false; }
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;

private:
    static inline std::atomic<bool> held_{false};
};

class Skd3084PanelTest : public dollartest::SimPanelTest {
protected:
    void SetUp() override {
        SimPanelTest::SetUp();
        // The program registers the common controls (the wavelength's arrows) at start-up.
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        StartDevice("SKD3084", SKD3084_Create, kComPort);
        owner_ = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 580, 280);
    }
    void TearDown() override {
        dtest::StopDrivers();
        SimPanelTest::TearDown();
    }
    // The panel as the on-line window holds it: a child whose parent gets
    // the results of the writes and operations.
    HWND Open(DeviceContext* dev) {
        HWND panel = UTL_CreateDialogTemplate(nullptr, owner_, WS_CHILD | WS_VISIBLE, L"Panel", 0, 0, 280, 140,
                                              SKD3084_PanelProc, reinterpret_cast<LPARAM>(dev));
        EXPECT_NE(panel, nullptr);
        windows_.push_back(panel);
        wtest::Settle(20);
        return panel;
    }
    // The measurement's own status-line exchange, through the worker; its
    // end is told to the owner.
    void Measure() {
        constexpr UINT kMeasured = WM_USER + 50;
        const int before = wtest::Count(owner_, kMeasured);
        DEV_PostGetSignal(dev_, 0, owner_, kMeasured);
        ASSERT_TRUE(wtest::RunUntil([&] { return wtest::Count(owner_, kMeasured) > before; }, 5000));
    }
    // Waits until the unit has received n commands (the worker's jobs run
    // in order), then lets their results arrive.
    Cmds CommandsAfter(size_t n) {
        EXPECT_TRUE(wtest::RunUntil([&] { return sim_->CommandCount() >= n; }, 5000));
        wtest::Settle(30);
        return sim_->Commands();
    }
    // Every record shown again from its stored value, as a tick does
    // without its reads.
    void Refresh(HWND panel) {
        for (int i = SKD3084_TYPE; i <= SKD3084_EFFECTIVITY; ++i)
            SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i), dev_->params[i].status);
    }
    void Click(HWND panel, int id) {
        QWidget* button = W(GetDlgItem(panel, id));
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A list dropped by a click and an entry chosen with the keys, as a user
    // does it (steps: entries down, or up when negative).
    void Choose(HWND list, int steps) {
        QWidget* w = W(list);
        ASSERT_NE(w, nullptr);
        auto* combo = qobject_cast<QComboBox*>(w->focusProxy() ? w->focusProxy() : w);
        ASSERT_NE(combo, nullptr);
        QTest::mouseClick(combo, Qt::LeftButton);
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(wtest::RunUntil([&] { return view->isVisible(); }));
        wtest::Settle(30);
        for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(view, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_TRUE(wtest::RunUntil([&] { return !view->isVisible(); }));
        wtest::Settle(10);
    }
    // What is typed replaces the whole field.
    void Type(HWND edit, const char* text) {
        SetFocus(edit);
        wtest::Settle(10);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        QWidget* w = W(edit);
        ASSERT_NE(w, nullptr);
        for (const char* p = text; *p; ++p) QTest::keyClick(w->focusProxy() ? w->focusProxy() : w, *p);
        wtest::Settle(10);
    }
    static LRESULT Selection(HWND panel, int id) { return SendDlgItemMessageW(panel, id, CB_GETCURSEL, 0, 0); }
    static double Wavelength(HWND panel) {
        double shown = std::nan("");
        UTL_GetValidatedValue(GetDlgItem(panel, SKD3084_PNL_WAVELENGTH), &shown);
        return shown;
    }

    HWND owner_ = nullptr;
};

TEST_F(Skd3084PanelTest, TimerAsksOnlyForTheBeamsAndShowsTheMeasuredStatusLine) {
    sim_->Set("online", 1);
    sim_->Set("lamp_on", 1);
    sim_->Set("lamp", 1);
    sim_->Set("wavelength", 280);
    sim_->Set("range", 8);
    sim_->Set("filter", 2);
    sim_->Set("absorbance", 0.25);
    sim_->Set("gain", 1);
    EXPECT_EQ(dev_->ops.OpPanel, SKD3084_PanelProc) << "the on-line window finds the panel in the device";
    HWND panel = Open(dev_);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(dev_->panelTicks, 0);
    EXPECT_TRUE(sim_->Commands().empty()) << "building the panel sends nothing";
    EXPECT_EQ(Text(panel, SKD3084_PNL_STATUS), L"Standby") << "stored values shown once at once";

    Measure();
    dev_->params[SKD3084_STATUS].status = 2;  // as a failed status line leaves it
    Ticks(panel, 3);
    Ticks(panel, 2, 2);
    EXPECT_EQ(sim_->Commands(), (Cmds{"$M", "$I", "$I", "$I", "$I", "$I"}))
        << "either timer reads the beams; the state comes from the measurement";
    EXPECT_EQ(dev_->params[SKD3084_STATUS].status, 0u) << "the panel's read of the state clears its status";

    wtest::Settle(30);
    SendMessageW(panel, WM_TIMER, 1, 0);  // shows what the last reads brought
    const struct {
        int id;
        const wchar_t* shown;
    } readouts[] = {
        {SKD3084_PNL_LAMP, L"Running"},
        {SKD3084_PNL_LINE, L"On-Line"},
        {SKD3084_PNL_STATUS, L"Ready"},
        {SKD3084_PNL_EFFECTIVITY, L"87.0"},
        {SKD3084_PNL_ABSORBANCE, L"0.250"},
        {SKD3084_PNL_SAMPLE, L"145.5"},     // 0x1234 / 3.20339 x 0.1
        {SKD3084_PNL_REFERENCE, L"281.9"},  // 0x2345 / 3.20339 x 0.1
    };
    for (const auto& r : readouts) EXPECT_EQ(Text(panel, r.id), r.shown) << r.id;
    EXPECT_EQ(Selection(panel, SKD3084_PNL_RANGE), 8);
    EXPECT_EQ(Selection(panel, SKD3084_PNL_FILTER), 2);
    EXPECT_DOUBLE_EQ(Wavelength(panel), 280.0);

    // A hidden panel asks for nothing.
    ASSERT_EQ(CommandsAfter(7).size(), 7u);
    ShowWindow(panel, SW_HIDE);
    const size_t before = sim_->CommandCount();
    SendMessageW(panel, WM_TIMER, 1, 0);
    wtest::Settle(100);
    EXPECT_EQ(sim_->CommandCount(), before);
}

TEST_F(Skd3084PanelTest, ReadoutsFollowTheRecords) {
    HWND panel = Open(dev_);
    ASSERT_NE(panel, nullptr);
    const wchar_t* const states[] = {L"Standby", L"Wait", L"Ready", L"Running", L"Edit", L"Func",
                                     L"Spec",    L"Setup", L"Error", L"Unknown", L"10",   L"4294967295"};
    for (uint32_t code = 0; code < std::size(states); ++code) {
        dev_->params[SKD3084_STATUS].val.u = code < 11 ? code : 0xFFFFFFFFu;
        SendMessageW(panel, DUIM_UPDATECONTROL, SKD3084_STATUS, 0);
        EXPECT_EQ(Text(panel, SKD3084_PNL_STATUS), states[code]) << code;
    }
    dev_->params[SKD3084_ABS].val.d = -1.23456;
    dev_->params[SKD3084_EFFECTIVITY].val.d = 99.96;
    dev_->params[SKD3084_LINE].val.u = 0;
    dev_->params[SKD3084_LAMP].val.u = 0;
    for (int record : {SKD3084_ABS, SKD3084_EFFECTIVITY, SKD3084_LINE, SKD3084_LAMP})
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(record), 0);
    EXPECT_EQ(Text(panel, SKD3084_PNL_ABSORBANCE), L"-1.235");
    EXPECT_EQ(Text(panel, SKD3084_PNL_EFFECTIVITY), L"100.0");
    EXPECT_EQ(Text(panel, SKD3084_PNL_LINE), L"Off-Line");
    EXPECT_EQ(Text(panel, SKD3084_PNL_LAMP), L"Stopped");
    // A record's status greys its readout; "###" leaves status 1.
    SendMessageW(panel, DUIM_UPDATECONTROL, SKD3084_EFFECTIVITY, 1);
    EXPECT_EQ(GetWindowLongPtrW(GetDlgItem(panel, SKD3084_PNL_EFFECTIVITY), GWLP_USERDATA), 1);

    // A dropped list is left to the user.
    HWND range = GetDlgItem(panel, SKD3084_PNL_RANGE);
    SendMessageW(range, CB_SHOWDROPDOWN, TRUE, 0);
    ASSERT_TRUE(SendMessageW(range, CB_GETDROPPEDSTATE, 0, 0));
    dev_->params[SKD3084_RANGE].val.u = 7;
    SendMessageW(panel, DUIM_UPDATECONTROL, SKD3084_RANGE, 0);
    EXPECT_EQ(Selection(panel, SKD3084_PNL_RANGE), 0);
    SendMessageW(range, CB_SHOWDROPDOWN, FALSE, 0);
    SendMessageW(panel, DUIM_UPDATECONTROL, SKD3084_RANGE, 0);
    EXPECT_EQ(Selection(panel, SKD3084_PNL_RANGE), 7);

    // The wavelength edit is rewritten only for half a nanometre or more,
    // and never while the user is in it.
    dev_->params[SKD3084_WAVELENGTH].val.d = 254.4;
    SendMessageW(panel, DUIM_UPDATECONTROL, SKD3084_WAVELENGTH, 0);
    EXPECT_DOUBLE_EQ(Wavelength(panel), 254.0);
    dev_->params[SKD3084_WAVELENGTH].val.d = 300.0;
    SendMessageW(panel, DUIM_UPDATECONTROL, SKD3084_WAVELENGTH, 0);
    EXPECT_DOUBLE_EQ(Wavelength(panel), 300.0);
    SetFocus(GetDlgItem(panel, SKD3084_PNL_WAVELENGTH));
    dev_->params[SKD3084_WAVELENGTH].val.d = 320.0;
    SendMessageW(panel, DUIM_UPDATECONTROL, SKD3084_WAVELENGTH, 0);
    EXPECT_DOUBLE_EQ(Wavelength(panel), 300.0);
}

TEST_F(Skd3084PanelTest, LampButtonsToggleOnlyWhenTheStateDiffersAndReadBack) {
    sim_->Set("online", 1);
    HWND panel = Open(dev_);
    ASSERT_NE(panel, nullptr);
    Click(panel, SKD3084_PNL_LAMP_ON);
    // The write reads the status line, toggles, then the read-back.
    EXPECT_EQ(CommandsAfter(3), (Cmds{"$M", "$L", "$M"}));
    EXPECT_EQ(sim_->Get("lamp_on"), 1);
    EXPECT_TRUE(wtest::RunUntil([&] { return wtest::Count(owner_, OCM_RESULT) == 1; }))
        << "the write's result goes to the on-line window";

    ASSERT_TRUE(wtest::RunUntil([&] { return sim_->Get("lamp") == 1; }));  // warmed up
    Click(panel, SKD3084_PNL_LAMP_ON);
    EXPECT_EQ(CommandsAfter(5), (Cmds{"$M", "$L", "$M", "$M", "$M"})) << "already on: no toggle";
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, SKD3084_PNL_LAMP) == L"Running"; }));

    Click(panel, SKD3084_PNL_LAMP_OFF);
    EXPECT_EQ(CommandsAfter(8), (Cmds{"$M", "$L", "$M", "$M", "$M", "$M", "$L", "$M"}));
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, SKD3084_PNL_LAMP) == L"Stopped"; }));
    EXPECT_EQ(sim_->Get("lamp_on"), 0);
}

TEST_F(Skd3084PanelTest, ListsAndWavelengthWriteNothingAndShowTheDetectorsSettingAgain) {
    sim_->Set("range", 2);
    sim_->Set("filter", 1);
    sim_->Set("wavelength", 254);
    HWND panel = Open(dev_);
    ASSERT_NE(panel, nullptr);
    Measure();
    Refresh(panel);
    ASSERT_EQ(Selection(panel, SKD3084_PNL_RANGE), 2);

    // A user's choice in a list: the write has no command, the read-back
    // puts the detector's own setting back.
    HWND range = GetDlgItem(panel, SKD3084_PNL_RANGE);
    Choose(range, 1);
    HWND filter = GetDlgItem(panel, SKD3084_PNL_FILTER);
    Choose(filter, -1);
    EXPECT_EQ(CommandsAfter(3), (Cmds{"$M", "$M", "$M"}));
    EXPECT_TRUE(wtest::RunUntil([&] {
        return Selection(panel, SKD3084_PNL_RANGE) == 2 && Selection(panel, SKD3084_PNL_FILTER) == 1;
    }));
    EXPECT_TRUE(wtest::RunUntil([&] { return wtest::Count(owner_, OCM_RESULT) == 2; }));

    // The wavelength edit left with another value: write (no command) and
    // read back; left unchanged: nothing.
    HWND edit = GetDlgItem(panel, SKD3084_PNL_WAVELENGTH);
    Type(edit, "300");
    EXPECT_DOUBLE_EQ(Wavelength(panel), 300.0);
    SetFocus(GetDlgItem(panel, SKD3084_PNL_LAMP_ON));
    EXPECT_EQ(CommandsAfter(4), (Cmds{"$M", "$M", "$M", "$M"}));
    EXPECT_TRUE(wtest::RunUntil([&] { return Wavelength(panel) == 254.0; })) << "the detector keeps its wavelength";
    SetFocus(edit);
    SetFocus(GetDlgItem(panel, SKD3084_PNL_LAMP_ON));
    wtest::Settle(100);
    EXPECT_EQ(sim_->CommandCount(), 4u);

    // The arrows step by a nanometre within the model's limits.
    ASSERT_NE(GetDlgItem(panel, SKD3084_PNL_WAVELENGTH_STEP), nullptr);
    dev_->params[SKD3084_WAVELENGTH].val.d = 360.0;
    SendMessageW(panel, DUIM_UPDATECONTROL, SKD3084_WAVELENGTH, 0);
    QWidget* arrows = W(GetDlgItem(panel, SKD3084_PNL_WAVELENGTH_STEP));
    const QPoint up(arrows->width() / 2, arrows->height() / 4), down(arrows->width() / 2, arrows->height() * 3 / 4);
    QTest::mouseClick(arrows, Qt::LeftButton, {}, up);
    wtest::Settle(50);
    EXPECT_DOUBLE_EQ(Wavelength(panel), 360.0) << "SKD3084.1 ends at 360 nm";
    EXPECT_EQ(sim_->CommandCount(), 4u) << "nothing to write at the limit";
    // The step shows in the edit at once; its write and the read-back go
    // through the worker (held meanwhile, so the step is seen before the
    // read-back replaces it), and the read-back shows the detector's own
    // wavelength again.
    const int results = wtest::Count(owner_, OCM_RESULT);
    {
        WorkerHold hold(dev_);
        QTest::mouseClick(arrows, Qt::LeftButton, {}, down);
        EXPECT_TRUE(wtest::RunUntil([&] { return Wavelength(panel) == 359.0; }));
    }
    EXPECT_EQ(CommandsAfter(5).size(), 5u);
    EXPECT_TRUE(wtest::RunUntil([&] { return wtest::Count(owner_, OCM_RESULT) == results + 1; }));
    EXPECT_TRUE(wtest::RunUntil([&] { return Wavelength(panel) == 254.0; })) << "the detector keeps its wavelength";
}

TEST_F(Skd3084PanelTest, OperationBoxPostsTheActionAndRunFlagFollowsTheRun) {
    sim_->Set("online", 1);
    sim_->Set("lamp_on", 1);
    sim_->Set("lamp", 1);
    HWND panel = Open(dev_);
    ASSERT_NE(panel, nullptr);
    HWND actions = GetDlgItem(panel, SKD3084_PNL_ACTIONS);
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(SendMessageW(actions, CB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageW(actions, CB_GETCURSEL, 0, 0), 0);
    Click(panel, SKD3084_PNL_SET);
    EXPECT_EQ(CommandsAfter(1), (Cmds{"$X"}));
    EXPECT_EQ(sim_->Get("zeroes"), 1);
    SendMessageW(actions, CB_SETCURSEL, 3, 0);
    Click(panel, SKD3084_PNL_SET);
    ASSERT_TRUE(wtest::RunUntil([&] { return sim_->KeyCount() == 1; }));
    EXPECT_EQ(sim_->Keys(), "A");
    EXPECT_TRUE(wtest::RunUntil([&] { return wtest::Count(owner_, OCM_RESULT) == 2; }));

    SendMessageW(panel, OCM_RUNSTARTED, 0, 0);
    EXPECT_EQ(dev_->params[SKD3084_T_RUN].val.u, 1u);
    SendMessageW(panel, OCM_RUNENDED, 0, 0);
    EXPECT_EQ(dev_->params[SKD3084_T_RUN].val.u, 0u);
}

TEST_F(Skd3084PanelTest, ControlPanelButtonOpensTheFrontPanelOfThisDevice) {
    sim_->SetText("display", "SKD3084.1  254nm  1.28AU 0.2s            STDBY A=0.0000 Off-Line");
    HWND panel = Open(dev_);
    ASSERT_NE(panel, nullptr);
    std::wstring title, shown;
    bool closed = false;
    dtest::Drive([&] {
        HWND window = GetActiveWindow();
        HWND display = window ? GetDlgItem(window, SKD3084_PANEL_DISPLAY) : nullptr;
        if (!display) return false;
        wchar_t text[128] = {};
        GetWindowTextW(display, text, 128);
        if (std::wstring(text).find(L"STDBY") == std::wstring::npos) return false;
        wchar_t caption[64] = {};
        GetWindowTextW(window, caption, 64);
        title = caption;
        shown = text;
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
        closed = true;
        return true;
    });
    Click(panel, SKD3084_PNL_FRONT_PANEL);
    EXPECT_TRUE(wtest::RunUntil([&] { return closed; }, 5000));
    wtest::Settle(30);
    EXPECT_EQ(title, L"Control Panel");
    EXPECT_EQ(shown.substr(0, 9), L"SKD3084.1");
    const Cmds c = sim_->Commands();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.front(), "$D") << "the window reads this device's display";
}

TEST_F(Skd3084PanelTest, LooksAsTheReference) {
    sim_->Set("online", 1);
    sim_->Set("lamp_on", 1);
    sim_->Set("lamp", 1);
    sim_->Set("range", 1);
    sim_->Set("filter", 1);
    sim_->Set("absorbance", 0.0123);
    HWND panel = Open(dev_);
    ASSERT_NE(panel, nullptr);
    Measure();
    Ticks(panel, 1);
    wtest::Settle(30);
    SendMessageW(panel, WM_TIMER, 2, 0);
    wtest::Settle(50);
    SetFocus(GetDlgItem(panel, SKD3084_PNL_LAMP_ON));
    wtest::Settle(30);
    EXPECT_TRUE(vtest::MatchesReference(W(owner_)->grab().toImage(), "dollar_panel_skd3084",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(Skd3084PanelTest, WithoutATableShowsNothingAndIgnoresItsMessages) {
    DeviceContext bare{};
    HWND panel = Open(&bare);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(GetDlgItem(panel, SKD3084_PNL_LAMP), nullptr);
    EXPECT_EQ(GetDlgItem(panel, SKD3084_PNL_FRONT_PANEL), nullptr);
    SendMessageW(panel, WM_TIMER, 1, 0);
    SendMessageW(panel, DUIM_UPDATECONTROL, SKD3084_STATUS, 0);
    SendMessageW(panel, OCM_RUNSTARTED, 0, 0);
    SendMessageW(panel, WM_COMMAND, MAKEWPARAM(SKD3084_PNL_FRONT_PANEL, BN_CLICKED), 0);
    wtest::Settle(30);
    EXPECT_TRUE(sim_->Commands().empty());
    DestroyWindow(panel);
}

}  // namespace
