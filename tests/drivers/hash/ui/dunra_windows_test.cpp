// The DUNRA pump's on-line panel and settings pages on the simulated pumps
// with the request worker running: the reads each of the ten ticks posts by
// model and by whether the station measures the pressure, the status and
// error texts, and the pages that follow the chosen model.
#include <gtest/gtest.h>

#include <string>

#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/hash/hash_drivers.h"
#include "platform/gui/winuser_ctl.h"
#include "drivers/hash/ui/hash_window_test.h"

namespace {

using hashui::Cmds;

// Checks which reads the pump panel posts on each tick, how replies become status and error texts,
// and how the settings page follows the selected model. A test starts a simulated pump with its
// model, opens a window, sets dev_->panelTicks to pick the place in the ten-tick cycle, and then
// gives ticks. Commands and replies pass through the request worker, so texts that depend on a
// reply are awaited, not read at once. Pressure() replaces the device's signal table for as long
// as the returned object lives.
class DunraWindowsTest : public hashui::WindowTest {
protected:
    void Start(const char* pump, uint32_t model) {
        // The model is set in the configure callback, which runs before the device is opened, and
        // validation comes after it so that it sees the chosen model.
        WindowTest::Start(pump, DUNRA_Create, [model](DeviceContext* dev) {
            dev->params[DUNRA_MODEL].val.u = model;
            DUNRA_Validate(dev, -1);
        });
    }
    // The pressure signal in the method.
    hashui::MethodSignals Pressure(bool measured) { return hashui::MethodSignals(dev_.get(), {DUNRA_PRESSURE}, measured); }
};

TEST_F(DunraWindowsTest, TenTickPatternByModel) {
    struct Case {
        const char* pump;
        uint32_t model;
        // The reads in the order expected over one whole cycle; some ticks post nothing, as with
        // DUNRA10, where ten ticks give six reads.
        Cmds reads;
        bool limits, pressure;
    } cases[] = {
        {"DUNRA10", DUNRA_10, {"#STr", "#STr", "#AFr", "#STr", "#FLr", "#STr"}, false, false},
        {"DUNRA05", DUNRA_05, {"#STr", "#STr", "#AFr", "#STr", "#FLr", "#STr"}, false, false},
        {"DUNRA10P", DUNRA_10P, {"#STr", "#PAr", "#STr", "#AFr", "#STr", "#FLr", "#PLr", "#STr", "#PHr"}, true, true},
        {"DUNRA10PP", DUNRA_10PP, {"#SCr", "#PAr", "#SCr", "#FAr", "#SCr", "#FSr", "#SCr"}, false, true},
    };
    for (const Case& c : cases) {
        // Each row gets a new context. The signal guard below keeps a raw pointer to the current
        // one, so it must end with the loop pass, before the next Start.
        Start(c.pump, c.model);
        Open(DUNRA_PanelProc, 420, 240);
        EXPECT_EQ(GetDlgItem(window_, DUNRA_LOW) != nullptr, c.limits) << c.pump;
        EXPECT_EQ(GetDlgItem(window_, DUNRA_HIGH) != nullptr, c.limits) << c.pump;
        EXPECT_EQ(GetDlgItem(window_, DUNRA_PRESSURE) != nullptr, c.pressure) << c.pump;
        // The method leaves the pressure to the panel.
        const auto off = Pressure(false);
        // Zeroed after the window is open, so that the list begins at the first place of the
        // cycle.
        dev_->panelTicks = 0;
        EXPECT_EQ(Ticks(10, c.reads.size()), c.reads) << c.pump;
        // The counter goes up by one per tick and does not wrap at ten.
        EXPECT_EQ(dev_->panelTicks, 10) << c.pump;
    }
}

TEST_F(DunraWindowsTest, MeasuredPressureIsNotAskedAgain) {
    Start("DUNRA10P", DUNRA_10P);
    Open(DUNRA_PanelProc, 420, 240);
    {
        // The inner block ends this guard, restoring the former signal table before the next guard
        // saves and replaces it.
        const auto measured = Pressure(true);
        dev_->params[DUNRA_PRESSURE].val.d = 12.5;
        dev_->params[DUNRA_PRESSURE].status = 0;
        // Count 1 is the second place of the cycle, where DUNRA10P otherwise posts "#PAr".
        dev_->panelTicks = 1;
        EXPECT_EQ(Ticks(1, 0), Cmds{}) << "the station's measurement is shown";
        EXPECT_TRUE(wtest::RunUntil([&] { return Text(DUNRA_PRESSURE).find(L"12.5") != std::wstring::npos; }, 2000))
            << std::string(Text(DUNRA_PRESSURE).begin(), Text(DUNRA_PRESSURE).end());
    }
    const auto off = Pressure(false);
    // Count 11 is the same place one cycle later (11 = 10 + 1), so the only difference from the
    // check above is who measures the pressure.
    dev_->panelTicks = 11;
    EXPECT_EQ(Ticks(1, 1), Cmds{"#PAr"});
}

TEST_F(DunraWindowsTest, StatusAndErrorTextsByModel) {
    Start("DUNRA10P", DUNRA_10P);
    Open(DUNRA_PanelProc, 420, 240);
    // The first digit selects the status and the second the error: "STr51" gives "Limit error" and
    // "Pres. limit". A status without a text is shown as its digit, as 9 is. Neighbouring rows
    // need different status texts, or the wait below would be met by the previous row's text.
    struct Case {
        const char* reply;
        const wchar_t *status, *error;
    } cases[] = {{"STr51", L"Limit error", L"Pres. limit"}, {"STr22", L"Normal run", L"Overcurrent"},
                 {"STr90", L"9", L"None"}, {"STr40", L"Error", L"None"}};
    for (const Case& c : cases) {
        sim_->SetFault("#STr", vsim::DollarFault::Answer(c.reply).Times(1));
        // Back to the first place of the cycle, whose read is the "#STr" the prepared answer is
        // meant for.
        dev_->panelTicks = 0;
        Ticks(1, 1);
        EXPECT_TRUE(wtest::RunUntil([&] { return Text(DUNRA_STATUS) == c.status; }, 3000)) << c.reply;
        // Read without a wait of its own, so the error text has to be in place by the time the
        // status text is.
        EXPECT_EQ(Text(DUNRA_ERROR), c.error) << c.reply;
    }
    wtest::Settle(50);
    // The last row is still on display here, so the picture holds "Error" and "None".
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "hash_dunra10p_panel",
                                        {.perChannel = 24, .badFraction = 0.0005}));

    Start("DUNRA10PP", DUNRA_10PP);
    Open(DUNRA_PanelProc, 420, 240);
    // This model is polled with "#SCr" and answers four digits; the leading 2 gives "Normal run",
    // as in "STr22" above.
    sim_->SetFault("#SCr", vsim::DollarFault::Answer("SCr2090").Times(1));
    dev_->panelTicks = 0;
    Ticks(1, 1);
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(DUNRA_STATUS) == L"Normal run"; }, 3000));
    EXPECT_EQ(Text(DUNRA_ERROR), L"Motor slip");
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "hash_dunra10pp_panel",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(DunraWindowsTest, ParametersPageFollowsTheChosenModel) {
    Start("DUNRA10", DUNRA_10);
    Open(DUNRA_ParamPageProc, 300, 160);
    HWND list = GetDlgItem(window_, DUNRA_MODEL);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 4);
    // Selection is the index in the list; index 1 enables both limits, index 3 only the high one.
    struct Case {
        int selection;
        bool low, high;
    } cases[] = {{0, false, false}, {1, true, true}, {2, false, false}, {3, false, true}};
    for (const Case& c : cases) {
        SendMessageW(list, CB_SETCURSEL, c.selection, 0);
        // CB_SETCURSEL does not notify the parent, so CBN_SELCHANGE is sent by hand; without it
        // the page would not learn of the new model.
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(DUNRA_MODEL, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(window_, DUNRA_LOW)) != 0, c.low) << c.selection;
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(window_, DUNRA_HIGH)) != 0, c.high) << c.selection;
    }
    SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(list));
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(list));
    // The loop ended on index 3; going back to 1 puts both limits in the picture enabled.
    SendMessageW(list, CB_SETCURSEL, 1, 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(DUNRA_MODEL, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "hash_dunra_parameters_page",
                                        {.perChannel = 24, .badFraction = 0.0005}));
    DestroyWindow(window_);

    Open(DUNRA_StartStopPageProc, 560, 80);
    // The int{} conversions give the list a single element type, which the range-for needs to
    // deduce it.
    for (int id : {int{DUNRA_INITIAL}, int{DUNRA_FINAL}}) {
        HWND states = GetDlgItem(window_, id);
        ASSERT_NE(states, nullptr) << id;
        EXPECT_EQ(SendMessageW(states, CB_GETCOUNT, 0, 0), 3) << "Don't change, Run, Stop";
    }
}

}  // namespace
