// The fraction collectors' settings pages and on-line panels under offscreen
// Qt on their simulated collectors with the request worker running: what a
// panel's opening and ticks ask the collector, the tube and state texts, the
// operation box reaching the collector, and each window's picture.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/panel_fixture.h"
#include "drivers/fluidics/fluidics_test_util.h"
#include "devices/ui/settings_pages.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/fluidics/collectors.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

using drvtest::Cmds;
using vsim::DollarFault;
using vsim::DollarSim;

// A blinking caret would make the picture depend on the moment it is taken.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

class CollectorPages : public drvtest::PanelFixture {
protected:
    // The simulator goes over to StartOn; the pointer that comes back is for scripting it and
    // reading its log. The manual clock starts at 0, so real time does not move the simulated
    // collector.
    DollarSim* StartSim(vsim::DollarModel model, DriverCreateFn create) {
        auto sim = std::make_unique<DollarSim>(std::move(model));
        sim->UseManualClock(0);
        return StartOn(std::move(sim), create);
    }
    HWND Page(int cx = 270, int cy = 120) { return Open(dev->ops.OpParamPage, cx, cy); }
    HWND Panel() { return Open(dev->ops.OpPanel, 275, 75); }
    // The panel's own reads settle before anything else is asked.
    Cmds Opened(DollarSim* sim, size_t expected) {
        // The first wait ends at the expected number; the pause after it lets surplus commands
        // arrive too, so the exact comparison in a test would catch them. A timeout is not
        // reported here but shows as a short list.
        wtest::RunUntil([&] { return sim->Commands().size() >= expected; }, 4000);
        wtest::Settle(100);
        return sim->Commands();
    }
    // Runs an action of the operation box as the user does: pick it, press "Set".
    void Operate(HWND panel, int action) {
        // CB_SETCURSEL sends no notification, so nothing happens until the button is clicked. The
        // action is the item's position in the list.
        SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_SETCURSEL, static_cast<WPARAM>(action), 0);
        Click(panel, DUI_OPSET_ID);
    }
    // The answer comes through the request worker, so the text is polled for up to 4 s; false
    // means it did not appear in time.
    bool TextBecomes(HWND panel, int id, const std::wstring& text) {
        return wtest::RunUntil([&] { return Text(panel, id) == text; }, 4000);
    }
    // The CHF122SC's waits for a state keep their steps but pass quickly.
    drvtest::FastClock fast_{0.05};
};

// ---- FC20 ----------------------------------------------------------------------------------------

enum { FC20_TOTAL_VIALS = 1, FC20_VIAL_POSITION = 2, FC20_T_MOVING = 3 };

TEST_F(CollectorPages, Fc20PageHoldsTheRackSize) {
    Create(FC20_Create);
    HWND page = Page();
    ASSERT_NE(GetDlgItem(page, FC20_TOTAL_VIALS), nullptr);
    EXPECT_EQ(Text(page, FC20_TOTAL_VIALS), L"19");
    EXPECT_EQ(GetDlgItem(page, FC20_VIAL_POSITION), nullptr) << "the tube is no setting";
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "fluidics_fc20_param_page"));
}

TEST_F(CollectorPages, Fc20PanelPollsTheTubeEveryTickAndNamesItsStates) {
    DollarSim* sim = StartSim(vsim::fluidics::Fc20Model(), FC20_Create);
    ASSERT_NE(sim, nullptr);
    sim->Set("tube", 0x1A);
    HWND panel = Panel();
    EXPECT_EQ(Opened(sim, 1), Cmds{"$?C"}) << "opening asks for the tube";
    EXPECT_TRUE(TextBecomes(panel, FC20_VIAL_POSITION, L"26"));
    EXPECT_EQ(Ticks(3, 3), (Cmds{"$?C", "$?C", "$?C"}));

    struct Case {
        const char* reply;
        const wchar_t* shown;
    } cases[] = {{"$R", L"Moving..."}, {"$C0", L"Drain"}, {"$N", L"Error"}, {"$C7", L"7"}};
    // The rows are ordered so that neighbouring texts differ: 26, Moving..., Drain, Error, 7. A
    // text left over from the round before cannot pass for the new one.
    for (const Case& c : cases) {
        sim->SetFault("$?C", DollarFault::Answer(c.reply).Times(1));
        Ticks(1, 1);
        EXPECT_TRUE(TextBecomes(panel, FC20_VIAL_POSITION, c.shown)) << c.reply;
    }
    // A tick shows what the record holds even before its read comes back.
    dev->params[FC20_T_MOVING].val.u = 1;
    // SendMessageW returns once the panel has handled the tick, before the read's answer is shown.
    // That leaves the planted moving flag visible for one check, until the reply restores 26.
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, FC20_VIAL_POSITION), L"Moving...");
    EXPECT_TRUE(TextBecomes(panel, FC20_VIAL_POSITION, L"26")) << "then the read's answer";
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "fluidics_fc20_panel"));
}

TEST_F(CollectorPages, Fc20OperationBoxMovesTheCollector) {
    DollarSim* sim = StartSim(vsim::fluidics::Fc20Model(), FC20_Create);
    ASSERT_NE(sim, nullptr);
    HWND panel = Panel();
    Opened(sim, 1);
    EXPECT_EQ(SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_GETCOUNT, 0, 0), 3);
    const size_t before = sim->Commands().size();
    Operate(panel, 1);  // "Set next"
    Operate(panel, 2);  // "Set stop"
    // The actions run through the worker, so both commands are awaited. Taking the log from the
    // mark leaves out the opening read, and the exact pair shows that the order of the presses is
    // kept.
    ASSERT_TRUE(wtest::RunUntil([&] { return sim->Commands().size() >= before + 2; }, 4000));
    const Cmds all = sim->Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()), (Cmds{"$NEXT", "$BEGIN"}));
}

// ---- CHF122SC ------------------------------------------------------------------------------------

enum { CHF_TOTAL_VIALS = 1, CHF_VIAL_POSITION = 2, CHF_SOUND = 5, CHF_STATUS = 6, CHF_T_CFG = 7 };

TEST_F(CollectorPages, Chf122scPageHoldsRackSizeAndBuzzer) {
    Create(CHF122SC_Create);
    HWND page = Page();
    EXPECT_EQ(Text(page, CHF_TOTAL_VIALS), L"120");
    ASSERT_NE(GetDlgItem(page, CHF_SOUND), nullptr);
    EXPECT_EQ(SendDlgItemMessageW(page, CHF_SOUND, CB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(Text(page, CHF_SOUND), L"Don't change");
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "fluidics_chf122sc_param_page"));
}

TEST_F(CollectorPages, Chf122scPanelPollsEveryThirdTickUnlessTheDriverWaits) {
    DollarSim* sim = StartSim(vsim::fluidics::Chf122scModel(), CHF122SC_Create);
    ASSERT_NE(sim, nullptr);
    sim->Set("state", 1);
    HWND panel = Panel();
    EXPECT_EQ(Opened(sim, 1), Cmds{"STATE?"});
    EXPECT_TRUE(TextBecomes(panel, CHF_STATUS, L"Ready"));
    EXPECT_EQ(Text(panel, CHF_VIAL_POSITION), L"Drain");
    EXPECT_EQ(Ticks(6, 2), (Cmds{"STATE?", "STATE?"})) << "the third and the sixth tick";

    // A wait of the driver's polls for itself: the panel only redraws.
    dev->params[CHF_T_CFG].val.u = 0x80;
    // No read will fetch a tube, so 4 is put in the record by hand; the three ticks include one
    // that would otherwise send STATE?.
    dev->params[CHF_VIAL_POSITION].val.u = 4;
    EXPECT_EQ(Ticks(3, 0), Cmds{});
    EXPECT_EQ(Text(panel, CHF_VIAL_POSITION), L"4") << "the third tick still shows the counted tube";
    // Polling has to come back for the Ticks(3, 1) further down; three ticks in a row hold exactly
    // one that reads.
    dev->params[CHF_T_CFG].val.u = 0;

    struct Case {
        uint32_t state;
        const wchar_t* shown;
    } cases[] = {{0, L"Not ready"}, {1, L"Ready"}, {2, L"Settings"}, {3, L"Running"}, {4, L"Paused"},
                 {5, L"Next"},      {6, L"Menu"},  {9, L"9"}};
    // The update message redraws from the record alone, without asking the collector. Codes 0 to 6
    // have names; 9 has none and appears as its number.
    for (const Case& c : cases) {
        dev->params[CHF_STATUS].val.u = c.state;
        SendMessageW(panel, DUIM_UPDATECONTROL, CHF_STATUS, 0);
        EXPECT_EQ(Text(panel, CHF_STATUS), c.shown) << c.state;
    }
    sim->Set("state", 4);
    Ticks(3, 1);
    EXPECT_TRUE(TextBecomes(panel, CHF_STATUS, L"Paused"));
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "fluidics_chf122sc_panel"));
}

TEST_F(CollectorPages, Chf122scOperationBoxCollectsAndCountsTheTube) {
    DollarSim* sim = StartSim(vsim::fluidics::Chf122scModel(), CHF122SC_Create);
    ASSERT_NE(sim, nullptr);
    sim->Set("state", 4);
    HWND panel = Panel();
    Opened(sim, 1);
    EXPECT_EQ(SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_GETCOUNT, 0, 0), 5);
    Operate(panel, 1);  // "Set collect"
    // Place 0 holds the STATE? of the opening, so START has to be at 1; the size is tested first
    // because the log may still be one entry long.
    ASSERT_TRUE(wtest::RunUntil([&] { return sim->Commands().size() >= 2 && sim->Commands()[1] == "START"; }, 4000));
    SendMessageW(panel, DUIM_UPDATECONTROL, CHF_VIAL_POSITION, 0);
    // The tube count may rise only some time after START has been heard, so a single redraw might
    // come too early. Each pass asks for a fresh one until 1 appears or 4 s are over.
    EXPECT_TRUE(wtest::RunUntil([&] {
        SendMessageW(panel, DUIM_UPDATECONTROL, CHF_VIAL_POSITION, 0);
        return Text(panel, CHF_VIAL_POSITION) == L"1";
    }, 4000));
}

// ---- FC203B --------------------------------------------------------------------------------------

enum { FCB_ADDRESS = 0, FCB_TOTAL_VIALS, FCB_VIAL_POSITION, FCB_VALVE, FCB_T_VIAL, FCB_T_MOVING, FCB_T_CFG };
// The list above ends at 6, so this index is given outright; these tests do not use 7.
enum { FCB_SPECIAL = 8 };
// Control ids of the FC203B's own boxes and buttons, apart from the parameter indices that serve
// as ids for its other controls; Click finds them by these numbers.
constexpr int kRemoteBox = 110, kLocalBox = 111;
constexpr int kStartButton = 5001, kStopButton = 5002, kCwButton = 5003, kNextButton = 5004;

// The tests below compare what was heard since the last look rather than the whole log: Start
// keeps the simulator, and Heard moves mark_ on with each call. Start has to come before Heard or
// TicksHeard, which read through sim_.
class Fc203bPages : public CollectorPages {
protected:
    DollarSim* Start() {
        sim_ = StartSim(vsim::fluidics::Fc203bModel(), FC203B_Create);
        return sim_;
    }
    // The commands the collector heard since the mark, once `expected` of
    // them have come and the line has been quiet for a moment.
    Cmds Heard(size_t expected) {
        wtest::RunUntil([&] { return fluidtest::GsiocCommands(sim_->Keys().substr(mark_)).size() >= expected; },
                        4000);
        // The pause lets surplus commands in and the last one finish, so that the mark set below
        // falls between two commands. With expected at 0 the pause is the whole test of silence.
        wtest::Settle(100);
        const Cmds out = fluidtest::GsiocCommands(sim_->Keys().substr(mark_));
        mark_ = sim_->KeyCount();
        return out;
    }
    Cmds TicksHeard(int n, size_t expected) {
        for (int i = 0; i < n; ++i) SendMessageW(window_, WM_TIMER, 1, 0);
        return Heard(expected);
    }
    DollarSim* sim_ = nullptr;
    size_t mark_ = 0;
};

TEST_F(Fc203bPages, ParamPageKeepsItsRowsWhateverTheSetupLevel) {
    Create(FC203B_Create);
    HWND page = Page();
    EXPECT_EQ(Text(page, FCB_ADDRESS), L"6");
    EXPECT_EQ(Text(page, FCB_TOTAL_VIALS), L"80");
    EXPECT_EQ(Text(page, FCB_SPECIAL), L"None");
    EXPECT_EQ(SendDlgItemMessageW(page, FCB_SPECIAL, CB_GETCOUNT, 0, 0), 2);
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    for (int id : {int(FCB_ADDRESS), int(FCB_TOTAL_VIALS), int(FCB_SPECIAL)})
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, id))) << "the enable request changes nothing: " << id;
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "fluidics_fc203b_param_page"));
}

TEST_F(Fc203bPages, StartStopPageWritesBothBitsBack) {
    Create(FC203B_Create);
    // Bit 0x1 stands for the remote box and 0x2 for the local one; 0x10 belongs to neither.
    // Swapping the two checks turns 0x11 into 0x12, with 0x10 kept.
    dev->params[FCB_T_CFG].val.u = 0x1 | 0x10;
    HWND page = Open(dev->ops.OpStartStopPage, 270, 50);
    auto checked = [&](int id) { return SendDlgItemMessageW(page, id, BM_GETCHECK, 0, 0) == BST_CHECKED; };
    EXPECT_TRUE(checked(kRemoteBox));
    EXPECT_FALSE(checked(kLocalBox));
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "fluidics_fc203b_start_stop_page"));
    Click(page, kRemoteBox);
    Click(page, kLocalBox);
    EXPECT_FALSE(checked(kRemoteBox));
    EXPECT_TRUE(checked(kLocalBox));
    EXPECT_EQ(dev->params[FCB_T_CFG].val.u, 0x11u) << "nothing stored before the read request";
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[FCB_T_CFG].val.u, 0x12u) << "the other bits stay";
}

TEST_F(Fc203bPages, PanelReadsEveryFourthTickAndShowsTubeAndValve) {
    ASSERT_NE(Start(), nullptr);
    sim_->Set("tube", 9);
    sim_->Set("valve", 1);
    HWND panel = Panel();
    EXPECT_EQ(Heard(3), (Cmds{"?Y", "?X", "?T"})) << "opening reads the status";
    EXPECT_TRUE(TextBecomes(panel, FCB_VIAL_POSITION, L"9"));
    EXPECT_EQ(TicksHeard(3, 0), Cmds{});
    EXPECT_EQ(TicksHeard(1, 3), (Cmds{"?Y", "?X", "?T"})) << "the fourth tick";
    // Every tick shows the valve the record holds.
    dev->params[FCB_VALVE].val.u = 1;
    // This is the fifth tick and the one below the sixth, so no read is due before the eighth that
    // could overwrite the planted valve.
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, FCB_VALVE), L"Collect");
    dev->params[FCB_VALVE].val.u = 0;
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, FCB_VALVE), L"Waste");
    struct Case {
        uint32_t tube, moving;
        const wchar_t* shown;
    } cases[] = {{0, 0, L"Drain"}, {12, 1, L"Moving..."}, {12, 0, L"12"}};
    // The moving flag wins over the tube number: 12 shows as Moving... with the flag and as 12
    // without it, and tube 0 shows as Drain.
    for (const Case& c : cases) {
        dev->params[FCB_VIAL_POSITION].val.u = c.tube;
        dev->params[FCB_T_MOVING].val.u = c.moving;
        SendMessageW(panel, DUIM_UPDATECONTROL, FCB_VIAL_POSITION, 0);
        EXPECT_EQ(Text(panel, FCB_VIAL_POSITION), c.shown) << c.tube;
    }
    // Gives late answers time to land before the final redraw, since one arriving afterwards could
    // change the picture.
    Heard(0);
    SendMessageW(panel, DUIM_UPDATECONTROL, FCB_VIAL_POSITION, 0);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "fluidics_fc203b_panel"));
}

TEST_F(Fc203bPages, ManualButtonsPostTheirActions) {
    ASSERT_NE(Start(), nullptr);
    HWND panel = Panel();
    Heard(3);
    Click(panel, kStartButton);
    // Start puts the valve to waste, moves to tube 1 and then reads the status again.
    EXPECT_EQ(Heard(5), (Cmds{"V1", "T001", "?Y", "?X", "?T"}));
    // C/W collects while the valve is at waste, and wastes while it collects.
    Click(panel, kCwButton);
    // The digit runs against the simulator's valve: V0 collects, which is valve 1, and V1 is
    // waste, valve 0. No status read follows, so the second click relies on the state noted by the
    // first.
    EXPECT_EQ(Heard(1), Cmds{"V0"});
    EXPECT_EQ(sim_->Get("valve"), 1);
    Click(panel, kCwButton);
    EXPECT_EQ(Heard(1), Cmds{"V1"});
    EXPECT_EQ(sim_->Get("valve"), 0);
    Click(panel, kNextButton);
    EXPECT_EQ(Heard(4), (Cmds{"T002", "?Y", "?X", "?T"}));
    Click(panel, kStopButton);
    // Stop also sends the valve to waste, and after KE the simulated tube is back at 0.
    EXPECT_EQ(Heard(5), (Cmds{"V1", "KE", "?Y", "?X", "?T"}));
    EXPECT_EQ(sim_->Get("tube"), 0);
}

}  // namespace
