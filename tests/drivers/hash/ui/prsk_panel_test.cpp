// The PRSK sensor's on-line panel in both station modes on the simulated
// sensor, and the lamp tester's start-up/stop page built on the settings
// grid: their layout, what they send and their pictures.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/dollar/ui/sim_gui_test.h"
#include "drivers/hash/prsk.h"
#include "drivers/hash/vrelm06.h"
#include "platform/gui/window_test_support.h"
#include "sim/hash/hash_models.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QTest>
#include <QWidget>

namespace {

constexpr int kComPort = 7;
// The numbers serve both as parameter indices and as control ids on the panel, so they must match
// the driver's parameter order.
enum { PRESSURE = 0, FREQUENCY, SKIP_VALUES, COMMAND_BYTE = 5 };

class PrskPanelTest : public dollartest::SimPanelTest {
protected:
    // The internal mode outlives the device and the panel. It is reset here and not at the end of
    // a test, so that a failed ASSERT cannot leave it on for the next test.
    void TearDown() override {
        DEV_SetInternalMode(0);
        SimPanelTest::TearDown();
    }
    // The internal mode must be chosen before this call, since it decides which controls the panel
    // gets.
    HWND Open() {
        StartDeviceOn(std::make_unique<vsim::HashSim>("PRSK"), PRSK_Create, kComPort);
        return CreatePanel();
    }
};

TEST_F(PrskPanelTest, MeasuredValuesAcrossTheWidthOutsideInternalMode) {
    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(GetDlgItem(panel, PRESSURE), nullptr);
    EXPECT_NE(GetDlgItem(panel, FREQUENCY), nullptr);
    // The command byte and its button exist in internal mode only.
    EXPECT_EQ(GetDlgItem(panel, COMMAND_BYTE), nullptr);
    EXPECT_EQ(GetDlgItem(panel, DUI_OPSET_ID), nullptr);
    // The reader thread keeps the values; a tick only shows them.
    dev_->params[PRESSURE].val.d = 12.5;
    dev_->params[FREQUENCY].val.d = 48.5;
    // A tick sent by hand instead of waiting for the panel's timer.
    SendMessageW(panel, WM_TIMER, 1, 0);
    wtest::Settle(20);
    EXPECT_EQ(Text(panel, PRESSURE), L"12.50");
    // The simulator has received no command at all, so neither opening the panel nor the tick
    // asked for a value.
    EXPECT_EQ(sim_->Get("commands"), 0);
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "hash_panel_prsk",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(PrskPanelTest, InternalModeSendsTheCommandByteEvenWhileDisabled) {
    DEV_SetInternalMode(1);
    HWND panel = Open();
    ASSERT_NE(panel, nullptr);
    HWND edit = GetDlgItem(panel, COMMAND_BYTE);
    HWND set = GetDlgItem(panel, DUI_OPSET_ID);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(set, nullptr);
    // The property marks the edit as one that stays usable while the rest of the panel is
    // disabled.
    EXPECT_NE(GetPropW(edit, L"PROPENABLE"), nullptr);
    // A last argument of 0 disables the panel.
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    wtest::Settle(10);
    EXPECT_TRUE(IsWindowEnabled(edit));
    EXPECT_TRUE(IsWindowEnabled(set));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, DUI_OPLIST_ID))) << "only the byte and its button stay";
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "hash_panel_prsk_internal",
                                        {.perChannel = 24, .badFraction = 0.0005}));

    // The field is read as hexadecimal: "A5" must arrive as 0xA5, which is 165.
    SetWindowTextW(edit, L"A5");
    QTest::mouseClick(W(set), Qt::LeftButton);
    // The click only starts the sending, so the test waits for the simulator to count the command
    // before it looks at the byte.
    EXPECT_TRUE(wtest::RunUntil([&] { return sim_->Get("commands") >= 1; }, 2000));
    EXPECT_EQ(sim_->Get("last_command"), 0xA5);
    EXPECT_EQ(dev_->params[COMMAND_BYTE].val.u, 0xA5u);
    DestroyWindow(panel);
    // The edit went with its panel, and no property may still be found under its old handle.
    EXPECT_EQ(GetPropW(edit, L"PROPENABLE"), nullptr);
}

class LampTesterPageTest : public wtest::GuiTest {
protected:
    // The page was given the device pointer, so the base class takes its windows down first and
    // the device is freed afterwards. The pointer is still null if creation failed.
    void TearDown() override {
        GuiTest::TearDown();
        if (dev_) DEV_Free(dev_);
    }
    DeviceContext* dev_ = nullptr;
};

TEST_F(LampTesterPageTest, StartUpAndStopOnTheSettingsGrid) {
    dev_ = DEV_Create(VRELM06LAMPTEST_Create);
    ASSERT_NE(dev_, nullptr);
    // The page procedure comes from the device's own operations, so the test also covers that the
    // driver registers one. The device is not opened, as the page needs only its parameters.
    HWND page = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, 270, 120,
                                         dev_->ops.OpStartStopPage, reinterpret_cast<LPARAM>(dev_));
    ASSERT_NE(page, nullptr);
    // Hands the page to the fixture, which closes it in its TearDown.
    windows_.push_back(page);
    wtest::SettleShown(page, 20);
    ASSERT_NE(GetDlgItem(page, 8), nullptr);
    ASSERT_NE(GetDlgItem(page, 9), nullptr);
    EXPECT_EQ(SendDlgItemMessageW(page, 8, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendDlgItemMessageW(page, 9, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "hash_start_stop_vrelm06lamptest"));
    // BM_SETCHECK does not notify the parent, so the parameter can change only when the page reads
    // its controls at DUIM_READSETTINGS.
    SendDlgItemMessageW(page, 9, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    // Control 9 belongs to parameter 9, and a checked box is stored as 1.
    EXPECT_EQ(dev_->params[9].val.u, 1u);
}

}  // namespace
