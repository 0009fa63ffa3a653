// The universal counter's hand-built dialogs under offscreen Qt: the
// settings page's function list following the mode and what it stores, the
// start-up/stop boxes, and the panel's lists, reading and posted writes on
// the simulated counter.
#include <gtest/gtest.h>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/kit/panel_fixture.h"
#include "drivers/meters/bk1823a.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/meters/bk1823a_model.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

// A blinking caret would make the picture depend on the moment it is taken.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

// Parameter indices. The start-up/stop page uses I_REMOTE and D_LOCAL as control ids too; the
// settings page's lists have ids of their own.
enum { MODE = 0, FUNCTION, GATE, HOLD, CONTROL, VALUE, I_REMOTE, D_LOCAL };

class Bk1823aPages : public drvtest::PanelFixture {
protected:
    static int Selected(HWND w, int id) { return int(SendDlgItemMessageW(w, id, CB_GETCURSEL, 0, 0)); }
    static int Count(HWND w, int id) { return int(SendDlgItemMessageW(w, id, CB_GETCOUNT, 0, 0)); }
    static void Pick(HWND w, int id, int entry) {
        SendDlgItemMessageW(w, id, CB_SETCURSEL, entry, 0);
        // CB_SETCURSEL does not notify the parent, so the change a user's pick would report is
        // sent by hand.
        SendMessageW(w, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(w, id)));
    }
};

TEST_F(Bk1823aPages, SettingsPageFollowsTheModeAndStores) {
    Create(BK1823A_Create);
    dev->params[MODE].val.u = 1;
    dev->params[FUNCTION].val.u = 7;
    // Out of range on purpose: opening the page must correct the parameter as well as the list.
    dev->params[GATE].val.u = 9;
    HWND page = Open(BK1823A_ParamPage, 300, 150);
    EXPECT_EQ(Selected(page, 3), 1);
    EXPECT_EQ(Count(page, 5), 2);
    EXPECT_EQ(Text(page, 5), L"Time interval (A)");
    EXPECT_EQ(Selected(page, 7), 3) << "a gate above 3 is brought to 3";
    EXPECT_EQ(dev->params[GATE].val.u, 3u);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "bk1823a_page"));
    Pick(page, 3, 2);
    // The mode is stored at the pick itself, before DUIM_READSETTINGS, because the function list
    // is refilled from it.
    EXPECT_EQ(dev->params[MODE].val.u, 2u);
    EXPECT_EQ(Count(page, 5), 3);
    Pick(page, 5, 2);
    Pick(page, 9, 1);
    EXPECT_EQ(SendMessageW(page, DUIM_READSETTINGS, 0, 0), 1);
    // List places are not function codes: the third entry of mode 2 is stored as 6.
    EXPECT_EQ(dev->params[FUNCTION].val.u, 6u) << "Ratio (A)";
    EXPECT_EQ(dev->params[HOLD].val.u, 1u);
}

TEST_F(Bk1823aPages, StartStopBoxes) {
    Create(BK1823A_Create);
    // Makes the two boxes start out different, so that swapping them would show.
    dev->params[D_LOCAL].val.u = 0;
    HWND page = Open(BK1823A_StartStopPage, 300, 100);
    EXPECT_EQ(IsDlgButtonChecked(page, I_REMOTE), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(page, D_LOCAL), BST_UNCHECKED);
    // The bare notification does not go through the button, so the page has to flip the box
    // itself.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(I_REMOTE, BN_CLICKED), 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(D_LOCAL, BN_CLICKED), 0);
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[I_REMOTE].val.u, 0u);
    EXPECT_EQ(dev->params[D_LOCAL].val.u, 1u);
}

TEST_F(Bk1823aPages, PanelReadsTheValueAndWritesPicks) {
    auto* sim = StartOn(std::make_unique<vsim::DollarSim>(vsim::meters::Bk1823aModel()), BK1823A_Create);
    ASSERT_NE(sim, nullptr);
    HWND panel = Open(BK1823A_Panel, 300, 180);
    for (int id : {2, 4, 6, 9, 10, 11, 12}) EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    EXPECT_EQ(Selected(panel, 4), 2);
    // Ticks 0..5 read the records in turn; only the value asks the counter.
    EXPECT_EQ(Ticks(6, 1), (drvtest::Cmds{"D1"}));
    // The reply arrives after the ticks have returned, so messages are run until it shows. The
    // check is repeated below to report the actual text if the time runs out.
    wtest::RunUntil([&] { return Text(panel, 10) == L"12345.670000"; }, 3000);
    EXPECT_EQ(Text(panel, 10), L"12345.670000");
    EXPECT_EQ(Text(panel, 9), L"Frequency [kHz]:");
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "bk1823a_panel"));
    Pick(panel, 4, 0);
    Pick(panel, 2, 2);
    SendMessageW(panel, WM_COMMAND, MAKEWPARAM(12, BN_CLICKED), 0);
    // The picks are posted and carried out later, in the order they were made: D1 from the ticks
    // and three writes make four commands.
    wtest::RunUntil([&] { return sim->Commands().size() >= 4; }, 3000);
    EXPECT_EQ(sim->Commands(), (drvtest::Cmds{"D1", "G0", "F2", "H2"}));
}

}  // namespace
