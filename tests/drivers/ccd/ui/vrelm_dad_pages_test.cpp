// The VRELM DAD settings pages under offscreen Qt: the channels and limits
// that follow the chosen model, the threshold that only the ratio function
// uses, the start-up checks that depend on each other, and their pictures.
#include <gtest/gtest.h>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/settings_pages.h"
#include "foundation/ui/valid_edit.h"
#include "drivers/ccd/vrelm_dad.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QWidget>

namespace {

class VrelmDadPages : public drvtest::PanelFixture {
protected:
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(window_, id)) != 0; }
    void Choose(int id, int entry) {
        HWND list = GetDlgItem(window_, id);
        ASSERT_NE(list, nullptr) << id;
        SendMessageW(list, CB_SETCURSEL, WPARAM(entry), 0);
        SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    }
    bool Matches(const char* reference) {
        wtest::Settle(50);
        return vtest::MatchesReference(W(window_)->grab().toImage(), reference,
                                       {.perChannel = 24, .badFraction = 0.0005});
    }
    // What the wavelength edit of channel k keeps of a value written into it.
    double Kept(int k, double value) {
        HWND edit = GetDlgItem(window_, VRELMDAD_P_WAVELENGTH + k);
        UTL_SetValidatedDouble(edit, value);
        return UTL_GetValidatedDouble(edit);
    }
};

TEST_F(VrelmDadPages, TheParametersPageFollowsTheModel) {
    Create(VRELMDAD_Create06);
    Open(VRELMDAD_ParamPageProc, 520, 420);
    struct Case {
        int model;
        int channels;
    } cases[] = {{1, 1}, {3, 2}, {6, 2}, {4, 4}, {0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Choose(VRELMDAD_P_MODEL, c.model);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(Enabled(VRELMDAD_P_WAVELENGTH + k), k < c.channels) << k;
            EXPECT_EQ(Enabled(VRELMDAD_P_AO_OFFSET + k), k < c.channels) << k;
        }
    }
    // Model B: channel A within 190..410.
    Choose(VRELMDAD_P_MODEL, 1);
    EXPECT_EQ(Kept(0, 300), 300.0);
    EXPECT_EQ(Kept(0, 600), 410.0);
    EXPECT_EQ(Kept(0, 100), 190.0);
    Choose(VRELMDAD_P_MODEL, 4);
    EXPECT_EQ(Kept(0, 600), 600.0);
    // The scan range within the model's limits, both halves.
    HWND to = GetDlgItem(window_, VRELMDAD_P_SCAN_RANGE + DUI_SECOND_ID);
    EXPECT_EQ(GetDlgItemInt(window_, VRELMDAD_P_SCAN_RANGE + DUI_SECOND_ID, nullptr, FALSE), 350u);
    UTL_SetValidatedValue(to, 900, 0);
    EXPECT_EQ(UTL_GetValidatedUInt(to), 850u);
    Choose(VRELMDAD_P_MODEL, 2);
    UTL_SetValidatedValue(to, 900, 0);
    EXPECT_EQ(UTL_GetValidatedUInt(to), 630u);
    UTL_SetValidatedValue(to, 350, 0);

    for (int entry = 0; entry < 9; ++entry) {
        Choose(VRELMDAD_P_D_FUNCTION, entry);
        EXPECT_EQ(Enabled(VRELMDAD_P_D_THRESHOLD), entry == 6) << entry;
    }
    SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(Enabled(VRELMDAD_P_MODEL));
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(Enabled(VRELMDAD_P_MODEL));

    // Shown from the records: model D, the ratio function.
    dev->params[VRELMDAD_P_MODEL].val.u = 3;
    dev->params[VRELMDAD_P_D_FUNCTION].val.u = 6;
    SendMessageW(window_, DUIM_SHOWSETTINGS, 0, 0);
    EXPECT_TRUE(Enabled(VRELMDAD_P_WAVELENGTH + 1));
    EXPECT_FALSE(Enabled(VRELMDAD_P_WAVELENGTH + 2));
    EXPECT_TRUE(Enabled(VRELMDAD_P_D_THRESHOLD));
    EXPECT_TRUE(Matches("ccd_vrelm_dad_parameters_page"));
}

TEST_F(VrelmDadPages, TheStartUpPageEnablesWhatTheLampAllows) {
    Create(VRELMDAD_Create06);
    dev->params[VRELMDAD_P_I_LAMP].val.u = 1;
    dev->params[VRELMDAD_P_I_AZERO].val.u = 0;
    Open(VRELMDAD_StartStopPageProc, 520, 120);
    EXPECT_TRUE(Enabled(VRELMDAD_P_I_AZERO));
    EXPECT_FALSE(Enabled(VRELMDAD_P_I_AZDELAY));
    CheckDlgButton(window_, VRELMDAD_P_I_AZERO, BST_CHECKED);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(VRELMDAD_P_I_AZERO, BN_CLICKED), 0);
    EXPECT_TRUE(Enabled(VRELMDAD_P_I_AZDELAY));
    CheckDlgButton(window_, VRELMDAD_P_I_LAMP, BST_UNCHECKED);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(VRELMDAD_P_I_LAMP, BN_CLICKED), 0);
    EXPECT_FALSE(Enabled(VRELMDAD_P_I_AZERO));
    EXPECT_FALSE(Enabled(VRELMDAD_P_I_AZDELAY));
    dev->params[VRELMDAD_P_I_LAMP].val.u = 1;
    dev->params[VRELMDAD_P_I_AZERO].val.u = 1;
    SendMessageW(window_, DUIM_SHOWSETTINGS, 0, 0);
    EXPECT_TRUE(Enabled(VRELMDAD_P_I_AZDELAY));
    EXPECT_TRUE(Matches("ccd_vrelm_dad_startup_page"));
}

}  // namespace
