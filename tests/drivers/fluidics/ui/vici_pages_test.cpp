// The valve actuators' page and panel under offscreen Qt on the simulated
// control module: the writable parameters with the learning of the stops
// (refused while open, not for multiposition valves), the panel's position
// radios and fraction buttons, its position and collection texts, its reads
// every fourth tick and the station's enabling overridden on request.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/fluidics/vici.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/panel_fixture.h"
#include "sim/fluidics/valves.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

// A blinking caret would make the picture depend on the moment it is taken.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

using vsim::DollarSim;

// Both tests call the page and panel procedures on a device bound to a simulated actuator; the
// first keeps the device closed, the second opens it.
class ViciPages : public drvtest::PanelFixture {
protected:
    // The positions go to the simulator only; the device's own VICI_TOTAL is a separate record.
    // The fixture takes the simulator over, and the returned pointer is just for looking at it and
    // changing it.
    DollarSim* Valve(int positions, bool open) {
        return StartOn(std::make_unique<DollarSim>(vsim::fluidics::ValveActuatorModel(0, positions, 0)),
                       VICI_Create, {}, open);
    }
    // Sends the click notification straight to the panel's procedure, past the button itself, so
    // neither its enabled state nor its check mark plays a part.
    void Press(HWND panel, int id) { SendMessageW(panel, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    bool Enabled(HWND w, int id) { return IsWindowEnabled(GetDlgItem(w, id)) != 0; }
};

TEST_F(ViciPages, ParameterPageLearnsStopsOfTwoPositionValvesOnly) {
    drvtest::FastClock clock(0.05);
    DollarSim* sim = Valve(2, false);
    ASSERT_NE(sim, nullptr);
    // Matches the simulator's two positions and stays at 2 for the whole test, also when the
    // simulator is changed to six.
    dev->params[VICI_TOTAL].val.u = 2;
    HWND page = Open(VICI_ParamPageProc, 300, 260);
    // The casts give the list one element type, as enumerators and plain numbers mixed would not
    // deduce.
    for (int id : {int(VICI_TOTAL), int(VICI_STEP), int(VICI_ROTATION), int(VICI_PAUSE_MOVE), int(VICI_PAUSE_DELAY),
                   int(VICI_ENABLE_ONLINE), 20, 4000})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(Text(page, 20), L"Learn physical stops");
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "vici_param_page"));
    // Level 0 locks the number of positions and the learning but leaves the step editable; level 1
    // gives the learning back.
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(Enabled(page, VICI_TOTAL));
    EXPECT_FALSE(Enabled(page, 20));
    EXPECT_TRUE(Enabled(page, VICI_STEP));
    SendMessageW(page, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(Enabled(page, 20));

    // The device is still closed here: the button opens the link for the learning and closes it
    // again afterwards.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(20, BN_CLICKED), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(sim->Int("learns"), 1);
    EXPECT_FALSE(DEV_IsOpen(dev.get()));
    EXPECT_EQ(dev->link.handle, 0u) << "the link is closed again";

    // Only the simulator changes, so the refusal has to come from asking the valve and not from
    // VICI_TOTAL. The count of learns stays at 1.
    sim->Set("positions", 6);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(20, BN_CLICKED), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Function is not supported for current model!");
    EXPECT_EQ(Boxes()[0].caption, L"Error");
    EXPECT_EQ(sim->Int("learns"), 1);

    // The valve still has six positions, yet the message is now the communication one: an open
    // device is refused before the kind of valve matters. Boxes pile up, so this one is the
    // second.
    ASSERT_EQ(DEV_Open(dev.get()), 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(20, BN_CLICKED), 0);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, L"Communication error!") << "never while the device is open";
}

TEST_F(ViciPages, PanelDrivesTheValveAndShowsItsState) {
    drvtest::FastClock clock(0.02);
    DollarSim* sim = Valve(10, true);
    ASSERT_NE(sim, nullptr);
    dev->params[VICI_PAUSE_MOVE].val.u = 0;
    HWND panel = Open(VICI_PanelProc, 520, 300);
    for (int id : {6001, 6008, 6009, 6010, 5100, 5101, 5102, 5103, int(VICI_POSITION), int(VICI_COLLECTION)})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    // The radio of position n has id 6000 + n, so a ten-position valve ends at 6010.
    EXPECT_EQ(GetDlgItem(panel, 6011), nullptr);
    // The read is answered in the background, so the text is waited for. The result is ignored
    // because the check after it reports the text found.
    wtest::RunUntil([&] { return Text(panel, VICI_POSITION) == L"1 (Drain) (P0)"; }, 3000);
    EXPECT_EQ(Text(panel, VICI_POSITION), L"1 (Drain) (P0)") << "read once the panel is made";
    EXPECT_EQ(IsDlgButtonChecked(panel, 6001), static_cast<UINT>(BST_CHECKED));
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, VICI_COLLECTION), L"Waste");
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "vici_panel"));

    Press(panel, 6005);
    wtest::RunUntil([&] { return sim->Int("position") == 5; }, 5000);
    EXPECT_EQ(sim->Int("position"), 5);
    Press(panel, 5100);
    wtest::RunUntil([&] { return sim->Int("position") == 1; }, 5000);
    // The same button starts and ends collecting. The wait is for the collection record, and the
    // position is checked right after it, so the record must not change before the valve has
    // moved.
    Press(panel, 5102);  // collect: to "t_vial" 2
    wtest::RunUntil([&] { return dev->params[VICI_COLLECTION].val.u == 1; }, 5000);
    EXPECT_EQ(sim->Int("position"), 2);
    // Keeps the next tick from being one that reads, so it only shows the values already stored.
    dev->panelTicks = 1;
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, VICI_POSITION), L"2");
    EXPECT_EQ(Text(panel, VICI_COLLECTION), L"Collect");
    Press(panel, 5103);  // step "2": the next collection position is 4
    wtest::RunUntil([&] { return sim->Int("position") == 4; }, 5000);
    EXPECT_EQ(sim->Int("position"), 4);
    Press(panel, 5102);  // waste while collecting: the position after it
    wtest::RunUntil([&] { return dev->params[VICI_COLLECTION].val.u == 0; }, 5000);
    EXPECT_EQ(sim->Int("position"), 5);
    Press(panel, 5101);
    // Lets the last button's commands go out before the polls below are counted.
    wtest::Settle(100);

    // Every fourth tick reads the position.
    dev->panelTicks = 0;
    EXPECT_EQ(Ticks(4, 1), drvtest::Cmds{"CP"}) << "no address character before identification";
    // Starting at 1, the three ticks 1, 2 and 3 send nothing; the one read above belongs to tick
    // 0.
    dev->panelTicks = 1;
    EXPECT_TRUE(Ticks(3, 0).empty());

    // The same disabling message is sent twice, and only this record decides whether the radios
    // follow it.
    dev->params[VICI_ENABLE_ONLINE].val.u = 0;
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    EXPECT_FALSE(Enabled(panel, 6003));
    dev->params[VICI_ENABLE_ONLINE].val.u = 1;
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    EXPECT_TRUE(Enabled(panel, 6003)) << "the valve stays at hand during a run";
}

}  // namespace
