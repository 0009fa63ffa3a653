// The PELO pump's on-line panel and settings pages on the simulated pumps
// with the request worker running: the panel's rows by model, the reads of
// its 36-tick cycle as the commands the pump receives, the status and error
// texts, and the Parameters page following the chosen model with its
// trigger table.
#include <gtest/gtest.h>

#include <string>

#include "devices/triggers.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/hash/pelo.h"
#include "platform/gui/winuser_ctl.h"
#include "vistrel_dll/src/vistrel.h"
#include "drivers/hash/ui/hash_window_test.h"

namespace {

using hashui::Cmds;

// Start has to come before Open in each test, because the panel and the page lay out their rows
// from the model already stored in the device.
class PeloWindowsTest : public hashui::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The trigger table is a table control.
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);
    }
    // Hides the base class's Start and passes it a set-up step: the model goes into the parameters
    // first, and PELO_Validate then runs on the device with that model in place. The lambda copies
    // the model, so it does not depend on this call's argument staying alive.
    void Start(const char* pump, uint32_t model) {
        WindowTest::Start(pump, PELO_Create, [model](DeviceContext* dev) {
            dev->params[PELO_MODEL].val.u = model;
            PELO_Validate(dev, -1);
        });
    }
    void Select(int selection) {
        // CB_SETCURSEL changes the list without notifying its parent, so the CBN_SELCHANGE a
        // user's choice would cause is sent by hand. Without it the page would not follow the new
        // model. The selection is a model constant used as a list index, so the list must keep the
        // order of the PELO_ models.
        HWND list = GetDlgItem(window_, PELO_MODEL);
        SendMessageW(list, CB_SETCURSEL, selection, 0);
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(PELO_MODEL, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    }
    // The pump's three signals in the method.
    hashui::MethodSignals Signals(bool measured) {
        return hashui::MethodSignals(dev_.get(), {PELO_ACTUAL_FLOW, PELO_ACTUAL_PRESSURE, PELO_ACTUAL_VOLUME},
                                     measured);
    }
};

TEST_F(PeloWindowsTest, PanelRowsByModel) {
    struct Case {
        const char* pump;
        uint32_t model;
        // Which optional rows the model has: the mode list, the two pressure rows and the measured
        // volume.
        bool mode, pressure, volume;
        // Null where no picture is compared here. The PELO-S100 panel is compared at the end of
        // StatusAndErrorTexts, once its texts are known.
        const char* reference;
    } cases[] = {{"PELO-250", PELO_250, true, true, true, "hash_pelo250_panel"},
                 {"PELO-S100", PELO_S100, false, true, false, nullptr},
                 {"PELO-B100", PELO_B100, false, false, false, "hash_pelob100_panel"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pump);
        Start(c.pump, c.model);
        Open(PELO_PanelProc, 540, 240);
        for (int id : {int{PELO_PUMP}, int{PELO_FLOW}, int{PELO_STATUS}, int{PELO_ERROR}, int{PELO_FLAGS},
                       int{PELO_ACTUAL_FLOW}})
            EXPECT_TRUE(Has(id)) << id;
        EXPECT_EQ(Has(PELO_MODE), c.mode);
        EXPECT_EQ(Has(PELO_PRESSURE), c.pressure);
        EXPECT_EQ(Has(PELO_ACTUAL_PRESSURE), c.pressure);
        EXPECT_EQ(Has(PELO_VOLUME), false) << "the volume is set in the method only";
        EXPECT_EQ(Has(PELO_ACTUAL_VOLUME), c.volume);
        EXPECT_TRUE(Has(DUI_OPLIST_ID));
        if (c.reference) {
            EXPECT_TRUE(Matches(c.reference));
        }
    }
}

TEST_F(PeloWindowsTest, ThirtySixTickCycleByModel) {
    // Each row of the list is nine ticks, and four rows make the 36. Every row repeats the status,
    // flow and pressure reads, and its last tick takes a different read: #CSr, #HNr, #HDr, #HMr.
    // This model has no volume, so the ticks of #CAr (four) and #CSr (one) send nothing, which
    // leaves 31 commands.
    const Cmds s100 = {"#SCr", "#FAr", "#FSr", "#SCr", "#PAr", "#PSr", "#SCr",
                       "#SCr", "#FAr", "#FSr", "#SCr", "#PAr", "#PSr", "#SCr", "#HNr",
                       "#SCr", "#FAr", "#FSr", "#SCr", "#PAr", "#PSr", "#SCr", "#HDr",
                       "#SCr", "#FAr", "#FSr", "#SCr", "#PAr", "#PSr", "#SCr", "#HMr"};
    // The full cycle, with one command on each of the 36 ticks. The position in this list is the
    // tick number, which MeasuredSignalsAreShownNotAsked relies on.
    const Cmds p250 = {"#SCr", "#FAr", "#FSr", "#SCr", "#PAr", "#PSr", "#SCr", "#CAr", "#CSr",
                       "#SCr", "#FAr", "#FSr", "#SCr", "#PAr", "#PSr", "#SCr", "#CAr", "#HNr",
                       "#SCr", "#FAr", "#FSr", "#SCr", "#PAr", "#PSr", "#SCr", "#CAr", "#HDr",
                       "#SCr", "#FAr", "#FSr", "#SCr", "#PAr", "#PSr", "#SCr", "#CAr", "#HMr"};
    // Without pressure rows the four #PAr and four #PSr drop out as well, so 31 less 8 gives 23
    // commands. The ticks themselves still pass, which is why two #SCr follow each other.
    const Cmds b100 = {"#SCr", "#FAr", "#FSr", "#SCr", "#SCr",
                       "#SCr", "#FAr", "#FSr", "#SCr", "#SCr", "#HNr",
                       "#SCr", "#FAr", "#FSr", "#SCr", "#SCr", "#HDr",
                       "#SCr", "#FAr", "#FSr", "#SCr", "#SCr", "#HMr"};
    struct Case {
        const char* pump;
        uint32_t model;
        const Cmds* reads;
    } cases[] = {{"PELO-S100", PELO_S100, &s100}, {"PELO-250", PELO_250, &p250}, {"PELO-B100", PELO_B100, &b100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pump);
        Start(c.pump, c.model);
        Open(PELO_PanelProc, 540, 240);
        // The method leaves the measured values to the panel.
        const auto off = Signals(false);
        // The tick counter selects the read, so it is set to the start of the cycle before
        // counting.
        dev_->panelTicks = 0;
        // The second argument is the number of commands to expect, which is below 36 for the
        // models whose silent ticks send nothing.
        EXPECT_EQ(Ticks(36, c.reads->size()), *c.reads);
        EXPECT_EQ(dev_->panelTicks, 36);
    }
}

TEST_F(PeloWindowsTest, MeasuredSignalsAreShownNotAsked) {
    Start("PELO-250", PELO_250);
    Open(PELO_PanelProc, 540, 240);
    const auto measured = Signals(true);
    // Stands in for a value the station has measured: the number with status 0, written straight
    // into the record.
    dev_->params[PELO_ACTUAL_FLOW].val.d = 123.0;
    dev_->params[PELO_ACTUAL_FLOW].status = 0;
    // Tick 1 is the first #FAr of the PELO-250 cycle, the read that the measured flow makes
    // needless.
    dev_->panelTicks = 1;
    EXPECT_EQ(Ticks(1, 0), Cmds{}) << "the station's measurement is shown";
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(PELO_ACTUAL_FLOW).find(L"123") != std::wstring::npos; }, 2000));
    // Pressure and volume likewise; their neighbours still ask.
    dev_->panelTicks = 3;
    // Ticks 3 to 8 would be #SCr, #PAr, #PSr, #SCr, #CAr, #CSr. The two actual values drop out
    // because they are measured, and four commands remain.
    EXPECT_EQ(Ticks(6, 4), (Cmds{"#SCr", "#PSr", "#SCr", "#CSr"}));
}

TEST_F(PeloWindowsTest, StatusAndErrorTexts) {
    Start("PELO-S100", PELO_S100);
    Open(PELO_PanelProc, 540, 240);
    struct Case {
        const char* reply;
        // The first digit of the reply gives the status and the third the error. 4080 is status 4,
        // "Error", with error 8; in 40C0 the third digit is C, or 12, which has no text and is
        // shown by number. Status 5 has no text either and appears as "5", while the last digit 8
        // of 5008 raises no error.
        const wchar_t *status, *error;
    } cases[] = {{"SCr2000", L"Normal run", L"None"},   {"SCr5008", L"5", L"None"},
                 {"SCr4080", L"Error", L"Pres. sensor!"}, {"SCr40C0", L"Error", L"Unknown 12!"},
                 {"SCr7000", L"Startup", L"None"},      {"SCr4090", L"Error", L"Motor slip!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        sim_->SetFault("#SCr", vsim::DollarFault::Answer(c.reply).Times(1));
        // Tick 0 is an #SCr read, so the prepared answer is used up by this very tick and does not
        // leak into the next case.
        dev_->panelTicks = 0;
        Ticks(1, 1);
        // The request worker fetches the answer, so the text appears some time after the tick and
        // has to be waited for.
        EXPECT_TRUE(wtest::RunUntil([&] { return Text(PELO_STATUS) == c.status; }, 3000))
            << std::string(Text(PELO_STATUS).begin(), Text(PELO_STATUS).end());
        EXPECT_TRUE(wtest::RunUntil([&] { return Text(PELO_ERROR) == c.error; }, 3000))
            << std::string(Text(PELO_ERROR).begin(), Text(PELO_ERROR).end());
    }
    // The picture shows the last case, "Error" with "Motor slip!", so the order of the cases
    // matters to it.
    EXPECT_TRUE(Matches("hash_pelos100_panel"));
}

TEST_F(PeloWindowsTest, ParametersPageFollowsTheChosenModel) {
    Start("PELO-250", PELO_250);
    dev_->params[PELO_MODE].val.u = 1;
    dev_->params[PELO_VOLUME].val.d = 2.5;
    Open(PELO_ParamPageProc, 540, 230);
    HWND list = GetDlgItem(window_, PELO_MODEL);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 10);
    ASSERT_TRUE(Has(60)) << "the trigger table";
    struct Case {
        int selection;
        // The mode and the volume are enabled together. The last case returns to a dosing pump to
        // show that fields disabled by the models before it come back.
        bool pressure, volume;
    } cases[] = {{PELO_250, true, true}, {PELO_S300, true, false}, {PELO_B100, false, false},
                 {PELO_400, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        Select(c.selection);
        EXPECT_EQ(Enabled(PELO_PRESSURE), c.pressure);
        EXPECT_EQ(Enabled(PELO_MODE), c.volume);
        EXPECT_EQ(Enabled(PELO_VOLUME), c.volume);
    }
    // Choosing a pump that doses nothing sets constant flow and no volume.
    dev_->params[PELO_MODE].val.u = 1;
    // Set again because the loop has passed through pumps that do not dose, and choosing one
    // resets both values.
    dev_->params[PELO_VOLUME].val.d = 2.5;
    SendMessageW(window_, DUIM_SHOWSETTINGS, 0, 0);
    // Makes sure the list starts at 1, so that the 0 found after the choice is a real change.
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, PELO_MODE), CB_GETCURSEL, 0, 0), 1);
    Select(PELO_S050);
    EXPECT_EQ(dev_->params[PELO_MODE].val.u, 0u);
    EXPECT_EQ(dev_->params[PELO_VOLUME].val.d, 0.0);
    EXPECT_EQ(SendMessageW(GetDlgItem(window_, PELO_MODE), CB_GETCURSEL, 0, 0), 0);
    EXPECT_FALSE(Enabled(PELO_MODE));
    EXPECT_FALSE(Enabled(PELO_VOLUME));

    // Level 0 locks the model list and level 1 frees it again.
    SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(list));
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(list));
    // Reading the settings takes the model and the trigger word back.
    dev_->params[PELO_T_CONFI0].val.u = 0;
    // The trigger word was cleared just before, so the edge and action found below can only have
    // come from the page's table.
    SendMessageW(window_, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev_->params[PELO_MODEL].val.u, static_cast<uint32_t>(PELO_S050));
    EXPECT_EQ(TRIGW_EDGE(dev_->params[PELO_T_CONFI0].val.u), static_cast<uint32_t>(TRIG_EDGE_UP));
    EXPECT_EQ(TRIGW_ACTION(dev_->params[PELO_T_CONFI0].val.u), static_cast<uint32_t>(TRIG_ACTION_START));
    Select(PELO_250);
    EXPECT_TRUE(Matches("hash_pelo_parameters_page"));
    DestroyWindow(window_);

    Open(PELO_StartStopPageProc, 560, 80);
    for (int id : {int{PELO_INITIAL}, int{PELO_FINAL}}) {
        HWND states = GetDlgItem(window_, id);
        ASSERT_NE(states, nullptr) << id;
        EXPECT_EQ(SendMessageW(states, CB_GETCOUNT, 0, 0), 3) << "Don't change, Run, Stop";
    }
}

}  // namespace
