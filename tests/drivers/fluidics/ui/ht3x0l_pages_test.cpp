// The HT3X0L autosampler's pages and panel under offscreen Qt: the settings
// page's ranges following the chosen syringe, model, tray and numbering, the
// settings a zero cycle count greys, the start-up/stop check boxes, and the
// panel on the simulated instrument reading the status every second tick
// into its state text and four readouts.
#include <gtest/gtest.h>

#include <memory>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/fluidics/ht3x0l.h"
#include "drivers/kit/panel_fixture.h"
#include "foundation/ui/valid_edit.h"
#include "sim/fluidics/autosampler.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

// A blinking caret would make the picture depend on the moment it is taken.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

// The page hangs the limits on the edit as a window property. Fetching it anew for each check
// shows the range after the latest change; an edit without the property gives null.
const EditValidation* Range(HWND page, int id) {
    return static_cast<const EditValidation*>(GetPropW(GetDlgItem(page, id), L"VALIDSTR"));
}

class Ht3x0lPages : public drvtest::PanelFixture {
protected:
    // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a user's choice would
    // cause is sent by hand.
    void Choose(HWND page, int id, int item) {
        HWND combo = GetDlgItem(page, id);
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    }
    // Setting the text moves no focus, so the EN_KILLFOCUS that makes the page take up the new
    // value is sent by hand.
    void Leave(HWND page, int id, const wchar_t* text) {
        HWND edit = GetDlgItem(page, id);
        SetWindowTextW(edit, text);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(edit));
    }
};

TEST_F(Ht3x0lPages, SettingsPageFollowsWhatIsChosen) {
    Create(HT3X0L_Create);
    // Both counts are set before the page opens, as it decides then what is greyed: 0 greys the
    // prewash fields and 2 leaves the HT3_DERIV fields open.
    dev->params[HT3_PREWASH_CYCLES].val.u = 0;
    dev->params[HT3_DERIV_CYCLES].val.u = 2;
    HWND page = Open(HT3X0L_ParamPageProc, 390, 185);
    for (int id : {4000, 4001, 4002, 4003, 4004, int(HT3_MODEL), int(HT3_SAMPLE_VIAL), int(HT3_WASH_CYCLES),
                   int(HT3_NO_GCREADY), int(HT3_SECTOR_NUMBERING), int(HT3_LOOPWASH_VOLUME)})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    for (int id : {int(HT3_STATUS), int(HT3_LOCK_KEYBOARD), int(HT3_EMPTY4)}) EXPECT_EQ(GetDlgItem(page, id), nullptr);

    // Cycles at zero grey what depends on them, until they are set.
    for (int id : {int(HT3_PREWASH_VOLUME), int(HT3_PREWASH_MODE), int(HT3_PRESOLVENT)})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, id))) << id;
    for (int id : {int(HT3_DERIV_VOLUME), int(HT3_DERIV_TIME), int(HT3_DERIV_VIAL)})
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, id))) << id;
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, HT3_POSTSOLVENT)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, HT3_WASTE_INTO_LOOP)));
    // The count itself has to stay open, otherwise a zero could not be raised again.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, HT3_WASH_CYCLES)));
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "ht3x0l_page"));
    Leave(page, HT3_PREWASH_CYCLES, L"3");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, HT3_PRESOLVENT)));
    Leave(page, HT3_DERIV_CYCLES, L"0");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, HT3_DERIV_VIAL)));

    // The syringe sets the volume ranges, the model the decimals, the sample
    // volume the speeds.
    ASSERT_NE(Range(page, HT3_LOOPWASH_VOLUME), nullptr);
    EXPECT_DOUBLE_EQ(Range(page, HT3_LOOPWASH_VOLUME)->maximum.d, 100);
    // Item 9 takes the loop wash range from a maximum of 100 to 250 up to 2500. One decimal
    // remains until model 2 is chosen, which leaves none.
    Choose(page, HT3_SYRINGE, 9);
    EXPECT_DOUBLE_EQ(Range(page, HT3_LOOPWASH_VOLUME)->minimum.d, 250);
    EXPECT_DOUBLE_EQ(Range(page, HT3_LOOPWASH_VOLUME)->maximum.d, 2500);
    EXPECT_DOUBLE_EQ(Range(page, HT3_INJECTION_VOLUME)->minimum.d, 0.1);
    EXPECT_EQ(Range(page, HT3_LOOPWASH_VOLUME)->digits, 1);
    Choose(page, HT3_MODEL, 2);
    EXPECT_EQ(Range(page, HT3_LOOPWASH_VOLUME)->digits, 0);
    EXPECT_EQ(Range(page, HT3_FILL_SPEED)->digits, 0);
    Leave(page, HT3_SAMPLE_VOLUME, L"2000");
    EXPECT_DOUBLE_EQ(Range(page, HT3_FILL_SPEED)->minimum.d, 10);
    EXPECT_DOUBLE_EQ(Range(page, HT3_FILL_SPEED)->maximum.d, 2000);
    EXPECT_EQ(dev->params[HT3_MODEL].val.u, 0u) << "nothing is stored before the page is read";

    // The tray and the numbering set the vials' maxima.
    struct Case {
        int tray;
        bool sectors;
        uint32_t vial, deriv;
    } cases[] = {{0, false, 9, 13}, {1, false, 39, 43}, {1, true, 93, 113}, {2, false, 109, 113}};
    // Tray 1 runs without and with sectors: the sample vial's maximum goes from 39 to 93 and that
    // of HT3_DERIV_VIAL from 43 to 113. The last row clears the box again, so the change back is
    // covered too.
    for (const Case& c : cases) {
        CheckDlgButton(page, HT3_SECTOR_NUMBERING, c.sectors ? BST_CHECKED : BST_UNCHECKED);
        // CheckDlgButton changes the mark without a click, so the page is told by a BN_CLICKED
        // sent separately.
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(HT3_SECTOR_NUMBERING, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(page, HT3_SECTOR_NUMBERING)));
        Choose(page, HT3_TRAY, c.tray);
        EXPECT_EQ(Range(page, HT3_SAMPLE_VIAL)->maximum.u, c.vial) << c.tray << c.sectors;
        EXPECT_EQ(Range(page, HT3_DERIV_VIAL)->maximum.u, c.deriv) << c.tray << c.sectors;
    }

    // Reading the page stores what it shows.
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[HT3_MODEL].val.u, 2u);
    EXPECT_EQ(dev->params[HT3_SYRINGE].val.u, 9u);
    EXPECT_EQ(dev->params[HT3_TRAY].val.u, 2u);
    EXPECT_DOUBLE_EQ(dev->params[HT3_SAMPLE_VOLUME].val.d, 2000);
    EXPECT_EQ(dev->params[HT3_PREWASH_CYCLES].val.u, 3u);
}

TEST_F(Ht3x0lPages, StartStopPageHoldsTheKeyboardChoices) {
    Create(HT3X0L_Create);
    HWND page = Open(HT3X0L_StartStopPageProc, 540, 60);
    EXPECT_EQ(IsDlgButtonChecked(page, HT3_LOCK_KEYBOARD), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(IsDlgButtonChecked(page, HT3_UNLOCK_KEYBOARD), static_cast<UINT>(BST_CHECKED));
    // The box is marked without a click; that is enough, because the page takes the box's state
    // when asked for its settings.
    CheckDlgButton(page, HT3_LOCK_KEYBOARD, BST_CHECKED);
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[HT3_LOCK_KEYBOARD].val.u, 1u);
}

TEST_F(Ht3x0lPages, PanelReadsTheStatusEverySecondTick) {
    auto* sim = StartOn(std::make_unique<vsim::DollarSim>(vsim::fluidics::Ht3x0lModel(1)), HT3X0L_Create);
    ASSERT_NE(sim, nullptr);
    sim->UseManualClock(0);
    sim->Set("state", 1);
    sim->Set("locked", 1);
    // The vial comes from the record, not from the instrument, so it shows before the first status
    // read.
    dev->params[HT3_SAMPLE_VIAL].val.u = 7;
    HWND panel = Open(HT3X0L_PanelProc, 275, 110);
    for (int id : {int(HT3_SAMPLE_VIAL), int(HT3_WASH_CYCLES), int(HT3_PRESOLVENT), int(HT3_POSTSOLVENT),
                   int(HT3_DERIV_VIAL), int(HT3_STATUS), DUI_OPLIST_ID})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    EXPECT_EQ(Text(panel, HT3_SAMPLE_VIAL), L"7");

    const std::string status = vsim::fluidics::Ht3x0lFrame(0x01, 0, {});
    EXPECT_EQ(Ticks(1, 1), (drvtest::Cmds{status}));
    wtest::RunUntil([&] { return Text(panel, HT3_STATUS) == L"Running"; }, 3000);
    EXPECT_EQ(Text(panel, HT3_STATUS), L"Running");
    // The low byte is the state, 01, and 0x0200 is the keyboard lock set above. The later 0708
    // holds state 8, the lock, and 0x0500 from failed and gcready together.
    EXPECT_EQ(Text(panel, HT3_STATE), L"0201") << "the whole status word";
    // Panel readouts borrow parameter ids: HT3_VIAL_TYPE is the GCREADY field and HT3_VIAL_DEPTH
    // the keyboard lock, so neither shows what the parameter of that index holds.
    EXPECT_EQ(Text(panel, HT3_VIAL_TYPE), L"0") << "GCREADY";
    EXPECT_EQ(Text(panel, HT3_VIAL_DEPTH), L"Yes") << "keyboard locked";
    EXPECT_EQ(Text(panel, HT3_ERROR), L"No error");
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "ht3x0l_panel"));

    // Tick one read the status, tick two is silent and tick three reads again.
    EXPECT_TRUE(Ticks(1, 0).empty()) << "every second tick only";
    sim->Set("state", 8);
    sim->Set("failed", 1);
    sim->Set("gcready", 1);
    dev->params[HT3_SAMPLE_VIAL].val.u = 8;  // an injection moved it on
    EXPECT_EQ(Ticks(1, 1), (drvtest::Cmds{status}));
    // One reply fills the state text and the status readouts, so the state text serves as the sign
    // that the rest can be checked.
    wtest::RunUntil([&] { return Text(panel, HT3_STATUS) == L"Error"; }, 3000);
    EXPECT_EQ(Text(panel, HT3_ERROR), L"Injection failed");
    EXPECT_EQ(Text(panel, HT3_VIAL_TYPE), L"1");
    EXPECT_EQ(Text(panel, HT3_STATE), L"0708");
    EXPECT_EQ(Text(panel, HT3_SAMPLE_VIAL), L"8");

    // Values without a text fall back to numbers: state 6 in plain decimal, error 4 padded to four
    // digits.
    wchar_t buffer[16];
    EXPECT_STREQ(HT3X0L_StateText(6, buffer, 16), L"6");
    EXPECT_STREQ(HT3X0L_StateText(4, buffer, 16), L"Trigger");
    EXPECT_STREQ(HT3X0L_ErrorText(4, buffer, 16), L"0004");
}

}  // namespace
