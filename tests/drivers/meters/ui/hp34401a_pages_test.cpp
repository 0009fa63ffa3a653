// The bench multimeter's settings page and on-line panel under offscreen Qt:
// the page's two lists and its note, their enabling by the setup level, and
// the panel's reading with its status and the overload text.
#include <gtest/gtest.h>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/kit/panel_fixture.h"
#include "drivers/meters/hp34401a.h"
#include "platform/core/winerror.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

// A blinking caret would make the picture depend on the moment it is taken.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

enum { MODE = 0, RANGE = 1, STATE = 5, SIGNAL = 8 };

class Hp34401aPages : public drvtest::PanelFixture {
protected:
    bool Enabled(HWND w, int id) { return IsWindowEnabled(GetDlgItem(w, id)) != 0; }
};

TEST_F(Hp34401aPages, PageHoldsModeRangeAndTheNote) {
    Create(HP34401A_Create);
    dev->params[MODE].val.u = 7;
    HWND page = Open(HP34401A_ParamPage, 520, 200);
    for (int id : {int(MODE), int(RANGE), 1010, 4000}) EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    EXPECT_EQ(Text(page, 1010), L"Note: Not all modes and ranges are available for all devices.");
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "hp34401a_page"));
    EXPECT_EQ(SendMessageW(page, DUIM_SETUPLEVEL, 0, 0), 1);
    EXPECT_FALSE(Enabled(page, MODE));
    EXPECT_FALSE(Enabled(page, RANGE));
    SendMessageW(page, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(Enabled(page, MODE));
    EXPECT_TRUE(Enabled(page, RANGE));
}

TEST_F(Hp34401aPages, PanelShowsTheReadingAndOverload) {
    Create(HP34401A_Create);
    HWND panel = Open(HP34401A_Panel, 420, 160);
    ASSERT_NE(GetDlgItem(panel, SIGNAL), nullptr);
    ASSERT_NE(GetDlgItem(panel, STATE), nullptr);
    dev->params[SIGNAL].val.d = 1234.5678901;
    dev->params[STATE].val.u = 0;
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, SIGNAL), L"1234.567890");
    EXPECT_EQ(Text(panel, STATE), L"OK");
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "hp34401a_panel"));
    dev->params[STATE].val.u = 1;
    EXPECT_EQ(SendMessageW(panel, DUIM_UPDATECONTROL, SIGNAL, ERROR_TIMEOUT), 1);
    EXPECT_EQ(Text(panel, STATE), L"Out of range");
    EXPECT_EQ(Text(panel, SIGNAL), L"1234.567890");
}

}  // namespace
