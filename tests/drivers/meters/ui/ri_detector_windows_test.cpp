// The refractive-index detectors' pages and panels on their simulated units
// with the request worker running: the poll cycles as the commands the
// units receive, the status, error and control shown as texts, the
// start-up page's enabling and stored choices, the RI2012's buttons and the
// RI-700II's autozero at injection; each window pictured.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/panel_fixture.h"
#include "drivers/meters/ri2012.h"
#include "drivers/meters/ri700.h"
#include "drivers/meters/shodex.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/meters/ri2012_model.h"
#include "sim/meters/ri700_model.h"
#include "sim/meters/shodex_model.h"
#include "platform/gui/dialog_driver.h"
#include "support/reference_image.h"
#include <QWidget>

namespace {

using drvtest::Cmds;

// Tests that talk to a unit call Start, which plugs a simulated one in and keeps it in sim_. Tests
// of the pages call Create instead and have no unit behind them. Either way Open puts the window
// under test in window_, and the helpers below act on whichever window was opened last.
class RiWindowsTest : public drvtest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // The scale is set without naming a device, so it would carry over into later tests.
        // TearDown therefore puts back 1.0 and 0.
        COM_SetReplyTimeScale(0.1, drvtest::ReplyTimeScale::kReplyFloorMs);
    }
    void TearDown() override {
        PanelFixture::TearDown();
        COM_SetReplyTimeScale(1.0, 0);
    }
    void Start(vsim::DollarModel model, DriverCreateFn create) {
        sim_ = StartOn(std::make_unique<vsim::DollarSim>(std::move(model)), create);
        ASSERT_NE(sim_, nullptr);
    }
    bool Matches(const char* reference) {
        // Messages still waiting are handled first, so that the picture isn't taken before the
        // controls have been repainted.
        wtest::Settle(50);
        return vtest::MatchesReference(W(window_)->grab().toImage(), reference,
                                       {.perChannel = 24, .badFraction = 0.0005});
    }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(window_, id)) != 0; }
    bool Checked(int id) { return SendDlgItemMessageW(window_, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }
    // The key bytes a unit without command lines took since the last call.
    std::string NewKeys() {
        // The wait gives the request worker time to send before the log is copied. A byte that
        // arrives later turns up in the next call's result instead.
        wtest::Settle(100);
        const std::string keys = sim_->Keys();
        // The simulator's log grows from the start of the connection, and seen_ marks how much was
        // already handed out. If it held AB and now holds ABCP1, seen_ is 2 and the call returns
        // CP1. The log must not shrink in between, as substr throws when it starts past the end.
        std::string fresh = keys.substr(seen_);
        seen_ = keys.size();
        return fresh;
    }

    vsim::DollarSim* sim_ = nullptr;
    size_t seen_ = 0;
};

TEST_F(RiWindowsTest, ShodexPanelPollsFiveRecordsAndNamesTheStatus) {
    Start(vsim::meters::ShodexRiModel(), SHODEX_RI10X_Create);
    sim_->Set("remote", 1);
    ASSERT_NE(Open(SHODEX_RI10X_PanelProc, 540, 200), nullptr);
    ShowWindow(window_, SW_SHOW);
    for (int id : {SHODEX_SET_TEMP, SHODEX_PURGE, SHODEX_RESPONSE, SHODEX_STATUS, SHODEX_ERROR, SHODEX_CONTROL,
                   SHODEX_REF_INDEX, SHODEX_ACTUAL_TEMP})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    // Five ticks bring five different commands, so each tick reads one record, in this order.
    EXPECT_EQ(Ticks(5, 5), (Cmds{"CT", "CP", "ER", "DC", "CB"}));

    // The error value is a set of bits, but one text is shown. 0x006 gives Heat and 0x003 gives
    // Intensity, which fits the lowest bit winning. 0x020 isn't zero and still counts as no error.
    // In the status an error goes before a purge: 0x006 with purge 1 reads Error, not Purge.
    struct Case {
        uint32_t error, control, purge;
        const wchar_t *errorText, *controlText, *statusText;
    } cases[] = {
        {0x000, 1, 0, L"None", L"RS232", L"Ready"},
        {0x000, 0, 1, L"None", L"Keyboard", L"Purge"},
        {0x006, 1, 1, L"Heat", L"RS232", L"Error"},
        {0x003, 1, 1, L"Intensity", L"RS232", L"Error"},
        {0x180, 1, 0, L"Termistor burned", L"RS232", L"Error"},
        {0x020, 1, 0, L"None", L"RS232", L"Ready"},
    };
    for (const Case& c : cases) {
        // The records are written directly, so a case doesn't depend on the simulated unit
        // reporting that error. SHODEX_STATUS isn't set here, because its text is worked out from
        // the error and purge records.
        dev->params[SHODEX_ERROR].val.u = c.error;
        dev->params[SHODEX_CONTROL].val.u = c.control;
        dev->params[SHODEX_PURGE].val.u = c.purge;
        for (int id : {SHODEX_ERROR, SHODEX_CONTROL, SHODEX_STATUS}) SendMessageW(window_, DUIM_UPDATECONTROL, id, 0);
        EXPECT_EQ(Text(SHODEX_ERROR), c.errorText);
        EXPECT_EQ(Text(SHODEX_CONTROL), c.controlText);
        EXPECT_EQ(Text(SHODEX_STATUS), c.statusText);
    }
    SendMessageW(window_, DUIM_UPDATECONTROL, SHODEX_ERROR, 0);
    // The picture shows what the last case left, error 0x020 without a purge, and so the texts
    // None, RS232 and Ready.
    EXPECT_TRUE(Matches("meters_shodex_panel"));
}

TEST_F(RiWindowsTest, ShodexPagesShowAndStoreTheirChoices) {
    Create(SHODEX_RI10X_Create);
    ASSERT_NE(Open(SHODEX_RI10X_ParamPageProc, 300, 210), nullptr);
    for (int id : {SHODEX_MODEL, SHODEX_SET_TEMP, SHODEX_POLARITY, SHODEX_RESPONSE, SHODEX_SAMPLING, SHODEX_OFFSET})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(window_, SHODEX_PURGE), nullptr);
    EXPECT_TRUE(Matches("meters_shodex_page"));

    ASSERT_NE(Open(SHODEX_RI10X_StartStopPageProc, 540, 200), nullptr);
    // 17 is the remote choice, 18 the autozero, 19 its delay and 20 the return to local, as the
    // records read back at the end show. 18 depends on 17, and 19 depends on both.
    EXPECT_TRUE(Checked(17));
    EXPECT_FALSE(Checked(18));
    EXPECT_TRUE(Enabled(18));
    EXPECT_FALSE(Enabled(19)) << "no autozero asked for";
    EXPECT_TRUE(Checked(20));
    Click(window_, 18);
    EXPECT_TRUE(Checked(18));
    EXPECT_TRUE(Enabled(19));
    // Taking the tick from 17 disables 18 and 19 but doesn't clear 18.
    Click(window_, 17);
    EXPECT_FALSE(Enabled(18));
    EXPECT_FALSE(Enabled(19));
    SetDlgItemTextW(window_, 19, L"45");
    // With 17 ticked again, the tick that 18 kept counts once more. That is why the autozero is
    // stored as 1 below without another click on it.
    Click(window_, 17);
    // The message carries the controls' contents into the device's records, so it must come before
    // the records are checked.
    SendMessageW(window_, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[SHODEX_I_REMOTE].val.u, 1u);
    EXPECT_EQ(dev->params[SHODEX_I_AZERO].val.u, 1u);
    EXPECT_EQ(dev->params[SHODEX_I_AZDELAY].val.u, 45u);
    EXPECT_EQ(dev->params[SHODEX_D_LOCAL].val.u, 1u);
    EXPECT_TRUE(Matches("meters_shodex_startstop_page"));
}

TEST_F(RiWindowsTest, Ri2012PanelButtonsAndEightTickCycle) {
    Start(vsim::meters::Ri2012Model(0), RI2012_Create);
    ASSERT_NE(Open(RI2012_PanelProc, 540, 260), nullptr);
    for (int id : {int{RI2012_HEAT}, int{RI2012_SET_TEMP}, int{RI2012_POLARITY}, int{RI2012_STATUS}, int{RI2012_SIGNAL}, int{RI2012_TEMPERATURE},
                   int{RI2012_BALANCE}, 5100, 5101, 5102})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    // seen_ starts at 0, so this first call takes the bytes sent while the unit was set up and the
    // panel opened. The checks that follow then see the bytes of their own step.
    NewKeys();
    // The voltage's signal is on (the station reads it): ticks 0 and 4 read nothing.
    for (int i = 0; i < 8; ++i) SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_EQ(NewKeys(), "TB");
    EXPECT_EQ(dev->params[RI2012_STATUS].status, 0u);
    Click(window_, 5101);
    EXPECT_EQ(NewKeys(), "CP1");
    // The button must do both: send the command and set the purge flag in the driver's own state.
    EXPECT_EQ(RI2012_State(dev.get())->purge, 1);
    Click(window_, 5100);
    EXPECT_EQ(NewKeys(), "Z");
    Click(window_, 5102);
    EXPECT_EQ(NewKeys(), "CP0");
    EXPECT_TRUE(Matches("meters_ri2012_panel"));
}

TEST_F(RiWindowsTest, Ri2012PagesHoldTheModelTriggerAndHeatStates) {
    Create(RI2012_Create);
    ASSERT_NE(Open(RI2012_ParamPageProc, 300, 170), nullptr);
    for (int id : {RI2012_MODEL, RI2012_SET_TEMP, RI2012_TOLERANCE, RI2012_POLARITY, RI2012_TRIGGER})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(Enabled(RI2012_MODEL));
    // Level 1 comes second so that the model box is enabled again when the picture is taken.
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(Enabled(RI2012_MODEL));
    EXPECT_TRUE(Matches("meters_ri2012_page"));
    ASSERT_NE(Open(RI2012_StartStopPageProc, 540, 80), nullptr);
    EXPECT_NE(GetDlgItem(window_, RI2012_INITIAL_HEAT), nullptr);
    EXPECT_NE(GetDlgItem(window_, RI2012_FINAL_HEAT), nullptr);
    EXPECT_TRUE(Matches("meters_ri2012_startstop_page"));
}

TEST_F(RiWindowsTest, Ri700PanelCycleErrorTextsAndAutozeroAtInjection) {
    Start(vsim::meters::Ri700Model(), RI700_Create);
    ASSERT_NE(Open(RI700_PanelProc, 540, 200), nullptr);
    for (int id : {RI700_HEAT, RI700_PURGE, RI700_POLARITY, RI700_STATUS, RI700_ERROR, RI700_REF_INDEX})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    // Sixteen ticks bring four commands, against one a tick on the Shodex panel.
    EXPECT_EQ(Ticks(16, 4), (Cmds{"/es?", "/a?", "/t?", "/p?"}));

    // Code 7 has no text of its own, so the number itself is shown.
    struct Case {
        uint32_t error;
        const wchar_t *errorText, *statusText;
    } cases[] = {{0, L"None", L"Ready"}, {1, L"Signal over", L"Error"}, {2, L"Temp. cont", L"Error"},
                 {7, L"7", L"Error"}};
    for (const Case& c : cases) {
        dev->params[RI700_ERROR].val.u = c.error;
        dev->params[RI700_STATUS].val.u = c.error ? 1 : 0;
        // One message for the error control refreshes the status text as well. The Shodex panel
        // test sends one for each control.
        SendMessageW(window_, DUIM_UPDATECONTROL, RI700_ERROR, 0);
        EXPECT_EQ(Text(RI700_ERROR), c.errorText);
        EXPECT_EQ(Text(RI700_STATUS), c.statusText);
    }
    SendMessageW(window_, DUIM_UPDATECONTROL, RI700_ERROR, 0);

    // The run's start zeroes the detector only when the method asks for it.
    const double zeros = sim_->Get("autozeros");
    SendMessageW(window_, OCM_RUNSTARTED, 0, 0);
    // That nothing was sent can't be waited for as an event, so the test allows a fixed time for a
    // wrong command to arrive. The opposite case below ends as soon as the count rises.
    wtest::Settle(100);
    EXPECT_EQ(sim_->Get("autozeros"), zeros);
    dev->params[RI700_AZ_INJECTION].val.u = 1;
    SendMessageW(window_, OCM_RUNSTARTED, 0, 0);
    EXPECT_TRUE(wtest::RunUntil([&] { return sim_->Get("autozeros") == zeros + 1; }, 3000));
    // The last error case left code 7 and status 1. Both go back to 0 so that the picture shows
    // None and Ready.
    dev->params[RI700_ERROR].val.u = 0;
    dev->params[RI700_STATUS].val.u = 0;
    SendMessageW(window_, DUIM_UPDATECONTROL, RI700_ERROR, 0);
    EXPECT_TRUE(Matches("meters_ri700_panel"));
}

TEST_F(RiWindowsTest, Ri700PagesHoldTheirRecords) {
    Create(RI700_Create);
    ASSERT_NE(Open(RI700_ParamPageProc, 300, 80), nullptr);
    EXPECT_NE(GetDlgItem(window_, RI700_POLARITY), nullptr);
    EXPECT_NE(GetDlgItem(window_, RI700_AZ_INJECTION), nullptr);
    EXPECT_TRUE(Matches("meters_ri700_page"));
    ASSERT_NE(Open(RI700_StartStopPageProc, 540, 80), nullptr);
    EXPECT_NE(GetDlgItem(window_, RI700_INITIAL_HEAT), nullptr);
    EXPECT_NE(GetDlgItem(window_, RI700_FINAL_HEAT), nullptr);
    EXPECT_TRUE(Matches("meters_ri700_startstop_page"));
}

}  // namespace
