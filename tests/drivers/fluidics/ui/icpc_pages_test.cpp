// The CPC systems' pages and panel under offscreen Qt: what the settings
// page offers for the model and options chosen on it, the start-up and stop
// page by the stored model, and the panel on the simulated iCPC: its rows,
// the sweep every third tick and the drives' codes with their short names.
#include <gtest/gtest.h>

#include <memory>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/fluidics/icpc.h"
#include "drivers/kit/panel_fixture.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/fluidics/cpc.h"
#include "sim/unit/modbus_sim.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

// Focus is taken away before each picture, so that a caret or a focus frame cannot make it differ
// from the reference. With nothing focused the call does nothing.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

class IcpcPages : public drvtest::PanelFixture {
protected:
    // A false answer does not tell a disabled control from a missing one, which is why the
    // settings page test first looks up the ids it later passes here.
    bool On(HWND window, int id) { return IsWindowEnabled(GetDlgItem(window, id)) != FALSE; }
};

TEST_F(IcpcPages, SettingsPageFollowsTheModelAndOptionsChosen) {
    Create(ICPC_Create);
    dev->params[ICPC_OPTIONS].val.u = ICPC_OPT_PRESSURE;
    HWND page = Open(ICPC_ParamPageProc, 520, 180);
    for (int id : {int(ICPC_MODEL), int(ICPC_SPEED), int(ICPC_FLOW), int(ICPC_HIGH_LIMIT), int(ICPC_TEMPERATURE), 5100,
                   5101, 4000, 4003})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(page, 5100), BST_CHECKED);
    // iCPC with the pressure sensor.
    EXPECT_TRUE(On(page, 5100));
    EXPECT_TRUE(On(page, ICPC_FLOW));
    EXPECT_TRUE(On(page, ICPC_HIGH_LIMIT));
    EXPECT_FALSE(On(page, ICPC_TEMPERATURE));
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "icpc_page"));
    // The controller box stays unchecked through all three rows, so temperature is false in each.
    // The iCPC row comes last to leave both boxes enabled for the click on 5101 further down.
    struct Case {
        int model;
        bool pressureCheck, thermoCheck, flow, limit, temperature;
    } cases[] = {
        {ICPC_RCPC, false, true, false, false, false},
        {ICPC_LABCPC, false, false, false, false, false},
        {ICPC_ICPC, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        HWND list = GetDlgItem(page, ICPC_MODEL);
        // CB_SETCURSEL raises no notification, so CBN_SELCHANGE is sent by hand after it; without
        // that the page would not learn of the new model. The model constant doubles as the list
        // index, so the two orders must agree.
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(c.model), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(ICPC_MODEL, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        EXPECT_EQ(On(page, 5100), c.pressureCheck) << c.model;
        EXPECT_EQ(On(page, 5101), c.thermoCheck) << c.model;
        EXPECT_EQ(On(page, ICPC_FLOW), c.flow) << c.model;
        EXPECT_EQ(On(page, ICPC_HIGH_LIMIT), c.limit) << c.model;
        EXPECT_EQ(On(page, ICPC_TEMPERATURE), c.temperature) << c.model;
    }
    // Checking the controller offers the temperature; the options are read back.
    Click(page, 5101);
    EXPECT_EQ(IsDlgButtonChecked(page, 5101), BST_CHECKED);
    EXPECT_TRUE(On(page, ICPC_TEMPERATURE));
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    // The pressure bit comes from the options stored before the page opened and has outlived the
    // two models that disable its box; the controller bit comes from the click.
    EXPECT_EQ(dev->params[ICPC_OPTIONS].val.u, ICPC_OPT_PRESSURE | ICPC_OPT_THERMO);
    EXPECT_EQ(SendMessageW(page, DUIM_SETUPLEVEL, 0, 0), 1);
    EXPECT_FALSE(On(page, ICPC_MODEL));
    // Both boxes were enabled for this same iCPC above, so it is setup level 0 and not the model
    // that disables them.
    EXPECT_FALSE(On(page, 5100));
    EXPECT_FALSE(On(page, 5101));
}

TEST_F(IcpcPages, StartStopPageOffersWhatTheModelHas) {
    Create(ICPC_Create);
    dev->params[ICPC_MODEL].val.u = ICPC_RCPC;
    dev->params[ICPC_OPTIONS].val.u = ICPC_OPT_THERMO;
    HWND page = Open(ICPC_StartStopPageProc, 520, 90);
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    EXPECT_TRUE(On(page, ICPC_INIT_ROTOR));
    // The rotor and temperature controls stay enabled, so the model takes away the pump alone,
    // while the temperature pair goes with the option set above.
    EXPECT_FALSE(On(page, ICPC_INIT_PUMP));
    EXPECT_FALSE(On(page, ICPC_FINAL_PUMP));
    EXPECT_TRUE(On(page, ICPC_INIT_TEMP));
    EXPECT_TRUE(On(page, ICPC_FINAL_TEMP));
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "icpc_startstop_page"));
}

TEST_F(IcpcPages, PanelSweepsEveryThirdTickAndShowsTheCodes) {
    auto* bus = StartOn(std::make_unique<vsim::ModbusSim>(), ICPC_Create);
    ASSERT_NE(bus, nullptr);
    vsim::fluidics::AddCpcSystem(*bus, vsim::fluidics::CpcModel::ICpc, true, true);
    dev->params[ICPC_OPTIONS].val.u = ICPC_OPT_PRESSURE | ICPC_OPT_THERMO;
    dev->params[ICPC_ROTOR_COEF].val.d = 6.0;
    dev->params[ICPC_PUMP_COEF].val.d = 0.25;
    bus->SetRegister(2, 0x2100, 0x0703);  // warning 7, fault 3
    bus->SetRegister(2, 0x2101, 3);
    bus->SetRegister(2, 0x2103, 10000);
    bus->SetRegister(4, 17, 512);
    HWND panel = Open(ICPC_PanelProc, 520, 260);
    for (int id : {int(ICPC_ROTATION), int(ICPC_FLOW), int(ICPC_TEMPERATURE), int(ICPC_PUMP_FREQ),
                   int(ICPC_PRESSURE), int(ICPC_PRES_TEMPER), int(ICPC_TEMP_MEASURED), DUI_OPLIST_ID})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    // Any three ticks in a row hold exactly one sweep, whatever count the panel starts from, and
    // that makes the request count below predictable.
    for (int i = 0; i < 3; ++i) SendMessageW(panel, WM_TIMER, 1, 0);
    // The codes reach the panel some time after the timer messages return, so events are run until
    // the rotor's fault shows. The other texts are compared only after that.
    wtest::RunUntil([&] { return Text(panel, ICPC_ROTOR_ERROR) == L"3 (oH1)"; }, 15000);
    EXPECT_EQ(Text(panel, ICPC_ROTOR_ERROR), L"3 (oH1)");
    EXPECT_EQ(Text(panel, ICPC_ROTOR_WARNING), L"7 (cF10)");
    // Code 0 has no short name, so the number and its separating space are all that is left; the
    // trailing space is part of the expected text.
    EXPECT_EQ(Text(panel, ICPC_PUMP_ERROR), L"0 ");
    EXPECT_EQ(Text(panel, ICPC_ROTOR_STATUS), L"Running");
    // The extra wait lets the rest of the sweep finish and would also let a surplus request show
    // up in the count.
    wtest::Settle(100);
    // One sweep: rotor, pump, transmitter, controller values and run state.
    EXPECT_EQ(bus->RequestCount(), 5u);
    // The rotor's fault, the low byte of 0x0703, also becomes the device's last error.
    EXPECT_EQ(dev->lastError, 3u);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "icpc_panel"));
}

TEST_F(IcpcPages, PanelOfALabCpcHasTheRotorOnly) {
    Create(ICPC_Create);
    dev->params[ICPC_MODEL].val.u = ICPC_LABCPC;
    // Both options are set on purpose: the rows below must still be absent, not merely disabled,
    // so the model outweighs the options.
    dev->params[ICPC_OPTIONS].val.u = ICPC_OPT_PRESSURE | ICPC_OPT_THERMO;
    HWND panel = Open(ICPC_PanelProc, 520, 160);
    EXPECT_NE(GetDlgItem(panel, ICPC_SPEED), nullptr);
    for (int id : {int(ICPC_PUMP), int(ICPC_FLOW), int(ICPC_PRESSURE), int(ICPC_TEMP_CONTROL), int(ICPC_TEMP_MEASURED)})
        EXPECT_EQ(GetDlgItem(panel, id), nullptr) << id;
}

}  // namespace
