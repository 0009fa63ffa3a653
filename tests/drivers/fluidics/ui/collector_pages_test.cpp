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
    DollarSim* StartSim(vsim::DollarModel model, DriverCreateFn create) {
        auto sim = std::make_unique<DollarSim>(std::move(model));
        sim->UseManualClock(0);
        return StartOn(std::move(sim), create);
    }
    HWND Page(int cx = 270, int cy = 120) { return Open(dev->ops.OpParamPage, cx, cy); }
    HWND Panel() { return Open(dev->ops.OpPanel, 275, 75); }
    // The panel's own reads settle before anything else is asked.
    Cmds Opened(DollarSim* sim, size_t expected) {
        wtest::RunUntil([&] { return sim->Commands().size() >= expected; }, 4000);
        wtest::Settle(100);
        return sim->Commands();
    }
    // Runs an action of the operation box as the user does: pick it, press "Set".
    void Operate(HWND panel, int action) {
        SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_SETCURSEL, static_cast<WPARAM>(action), 0);
        Click(panel, DUI_OPSET_ID);
    }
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
    for (const Case& c : cases) {
        sim->SetFault("$?C", DollarFault::Answer(c.reply).Times(1));
        Ticks(1, 1);
        EXPECT_TRUE(TextBecomes(panel, FC20_VIAL_POSITION, c.shown)) << c.reply;
    }
    // A tick shows what the record holds even before its read comes back.
    dev->params[FC20_T_MOVING].val.u = 1;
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
    dev->params[CHF_VIAL_POSITION].val.u = 4;
    EXPECT_EQ(Ticks(3, 0), Cmds{});
    EXPECT_EQ(Text(panel, CHF_VIAL_POSITION), L"4") << "the third tick still shows the counted tube";
    dev->params[CHF_T_CFG].val.u = 0;

    struct Case {
        uint32_t state;
        const wchar_t* shown;
    } cases[] = {{0, L"Not ready"}, {1, L"Ready"}, {2, L"Settings"}, {3, L"Running"}, {4, L"Paused"},
                 {5, L"Next"},      {6, L"Menu"},  {9, L"9"}};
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
    ASSERT_TRUE(wtest::RunUntil([&] { return sim->Commands().size() >= 2 && sim->Commands()[1] == "START"; }, 4000));
    SendMessageW(panel, DUIM_UPDATECONTROL, CHF_VIAL_POSITION, 0);
    EXPECT_TRUE(wtest::RunUntil([&] {
        SendMessageW(panel, DUIM_UPDATECONTROL, CHF_VIAL_POSITION, 0);
        return Text(panel, CHF_VIAL_POSITION) == L"1";
    }, 4000));
}

}  // namespace
