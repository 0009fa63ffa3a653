// The SKD3084's front-panel window on the simulated detector, with the
// device's request worker running: the display shown and refreshed, each
// button's key reaching the detector, the display following a key, and the
// window's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/skd3084.h"
#include "drivers/dollar/ui/skd3084_front_panel.h"
#include "foundation/clock.h"
#include "foundation/ui/help_dialogs.h"
#include "drivers/dollar/ui/sim_gui_test.h"
#include "platform/gui/window_test_support.h"
#include "sim/dollar/dollar_sim.h"
#include "support/test_support.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QTest>
#include <QWidget>

namespace {

// Opens the front-panel window on a simulated detector and follows both directions of its traffic:
// display text coming from the unit and key characters going to it. SetUp starts the device on
// this port and makes an owner window, Open creates the dialog for a given device, and Click
// presses real Qt buttons. Everything passes through the worker and the message queue, so the
// tests wait with ShowsSoon and KeysArrive rather than look at once. TearDown removes the dialog
// before the device.
constexpr int kComPort = 4;

class Skd3084FrontPanelTest : public dollartest::SimGuiTest {
protected:
    // A fatal failure in StartDevice makes gtest skip the test body. The owner becomes the
    // dialog's parent and receives the key results that a test counts.
    void SetUp() override {
        SimGuiTest::SetUp();
        StartDevice("SKD3084", SKD3084_Create, kComPort);
        owner_ = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 600, 400);
    }
    // The dialog was given the device's address, so it goes before the base class closes and frees
    // that device. Some tests close the dialog themselves, hence the IsWindow check.
    void TearDown() override {
        if (dialog_ && IsWindow(dialog_)) DestroyWindow(dialog_);
        SimGuiTest::TearDown();
    }
    // The device is a parameter so that a test can pass one other than dev_.
    void Open(DeviceContext* dev) {
        dialog_ = UTL_CreateDialogTemplate(nullptr, owner_, WS_VISIBLE, L"Control Panel", 0, 0, 173, 108,
                                           SKD3084_FrontPanelProc, reinterpret_cast<LPARAM>(dev));
        ASSERT_NE(dialog_, nullptr);
    }
    // Narrows character by character, which suits plain ASCII only; without a display control the
    // zeroed buffer gives an empty string.
    std::string Display() {
        wchar_t text[256] = {};
        GetWindowTextW(GetDlgItem(dialog_, SKD3084_PANEL_DISPLAY), text, 256);
        std::string narrow;
        for (const wchar_t* p = text; *p; ++p) narrow += static_cast<char>(*p);
        return narrow;
    }
    // Messages are handled during the wait, so timer reads can still change the text; false means
    // 3 seconds passed without it.
    bool ShowsSoon(const std::string& part) {
        return wtest::RunUntil([&] { return Display().find(part) != std::string::npos; }, 3000);
    }
    // The button's notification comes through the window's queue.
    bool KeysArrive(size_t n) {
        // The count includes keys from earlier clicks, so a second click waits for 2, not 1.
        return wtest::RunUntil([&] { return sim_->KeyCount() >= n; }, 5000);
    }
    void Click(int id) {
        QWidget* button = W(GetDlgItem(dialog_, id));
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    HWND owner_ = nullptr;
    HWND dialog_ = nullptr;
};

TEST_F(Skd3084FrontPanelTest, ShowsTheDisplayAndSendsEachKey) {
    Open(dev_);
    ASSERT_TRUE(ShowsSoon("SKD3084.1"));
    const std::string shown = Display();
    // Characters 0 to 39 are the first line, the break sits at 40 and 41, and the second line
    // starts at 42.
    EXPECT_EQ(shown.substr(40, 2), "\r\n") << "two lines of forty";
    EXPECT_NE(shown.find("STDBY"), std::string::npos);

    // Func opens the range menu, and the display follows the key at once.
    Click(13);
    ASSERT_TRUE(KeysArrive(1));
    EXPECT_EQ(sim_->Keys(), "0");
    ASSERT_TRUE(ShowsSoon("Range"));
    EXPECT_TRUE(wtest::RunUntil([&] { return wtest::Count(owner_, SKD3084_PANEL_KEY_RESULT) == 1; }))
        << "the key's result goes to the parent";

    // Buttons count from 13, so 23 is index 10 of the sixteen characters, "A". Keys() keeps the
    // earlier "0" in front.
    Click(23);
    ASSERT_TRUE(KeysArrive(2));
    // Either state is accepted; when the first text does not come, its full wait passes before the
    // second is tried.
    ASSERT_TRUE(ShowsSoon("On-Line") || ShowsSoon("Off-Line"));
    EXPECT_EQ(sim_->Keys(), "0A");
}

TEST_F(Skd3084FrontPanelTest, EveryButtonSendsItsCharacter) {
    const std::string expected = "0123456789ABCDEF";
    for (int id = SKD3084_PANEL_FIRST_KEY; id <= SKD3084_PANEL_LAST_KEY; ++id)
        EXPECT_EQ(SKD3084_KeyOfButton(id), expected[static_cast<size_t>(id - SKD3084_PANEL_FIRST_KEY)]) << id;
    // 12 and 29 lie just outside the sixteen keys, 13 to 28, and give the null character, not the
    // digit "0".
    EXPECT_EQ(SKD3084_KeyOfButton(12), 0);
    EXPECT_EQ(SKD3084_KeyOfButton(29), 0);
    Open(dev_);
    for (int id = SKD3084_PANEL_FIRST_KEY; id <= SKD3084_PANEL_LAST_KEY; ++id) Click(id);
    ASSERT_TRUE(KeysArrive(16));
    std::string keys = sim_->Keys();
    // Compares which keys came, not their order. The expected string is already sorted, as digits
    // precede capitals in ASCII, and a doubled key would show as a difference.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, expected);
}

TEST_F(Skd3084FrontPanelTest, TimerKeepsTheDisplayCurrentAndAFailedReadKeepsTheText) {
    Open(dev_);
    ASSERT_TRUE(ShowsSoon("STDBY"));
    // No key is pressed after this, so only the timer's read can bring the new text.
    sim_->SetText("display", std::string(40, 'x') + std::string(40, 'y'));
    ASSERT_TRUE(ShowsSoon("xxxx")) << "the timer reads the display again";
    EXPECT_NE(Display().find("yyyy"), std::string::npos);
    // Set without a count, unlike a fault limited by Times, so that repeated reads get this reply.
    sim_->SetFault("$D", vsim::DollarFault::Answer("$E" + std::string(80, 'z')));
    // The condition is never true: this just handles messages for 1200 ms so that timer reads can
    // fail, and its result is of no interest.
    wtest::RunUntil([] { return false; }, 1200);
    EXPECT_NE(Display().find("xxxx"), std::string::npos);
    // Shows that a read really was made and failed; the unchanged text alone would also fit a
    // timer that had stopped.
    EXPECT_EQ(dev_->params[SKD3084_DISPLAY].status, 2u);
}

TEST_F(Skd3084FrontPanelTest, LooksAsTheReferenceAndCloses) {
    // Set before the window opens, so the picture does not depend on the simulator's own starting
    // text.
    sim_->SetText("display", "SKD3084.1  254nm  0.64AU 1.0s            READY A=0.0000 On-Line");
    Open(dev_);
    ASSERT_TRUE(ShowsSoon("READY"));
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(dialog_)->grab().toImage(), "dollar_skd3084_front_panel"));
    Click(IDCANCEL);
    EXPECT_TRUE(wtest::RunUntil([&] { return !IsWindow(dialog_) || !IsWindowVisible(dialog_); }));
}

TEST_F(Skd3084FrontPanelTest, WithoutATableShowsNoControlsButCloses) {
    // Value-initialised, so it has no parameter table, and the dialog comes up without its
    // display.
    DeviceContext bare{};
    Open(&bare);
    EXPECT_EQ(GetDlgItem(dialog_, SKD3084_PANEL_DISPLAY), nullptr);
    // Closed by message, since this window is expected to have no button to click.
    SendMessageW(dialog_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wtest::RunUntil([&] { return !IsWindow(dialog_) || !IsWindowVisible(dialog_); }));
}

}  // namespace
