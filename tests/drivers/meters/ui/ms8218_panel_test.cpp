// The MS8218's panel under offscreen Qt: the value with the function and
// unit as its label, and the annunciators of the state word in words.
#include <gtest/gtest.h>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/kit/panel_fixture.h"
#include "drivers/meters/ms8218.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

// A blinking caret would make the picture depend on the moment it is taken.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

enum { STATE = 0, VALUE = 1, UNIT = 2 };

class Ms8218Panel : public drvtest::PanelFixture {};

TEST_F(Ms8218Panel, ShowsFunctionUnitAndAnnunciators) {
    Create(MS8218_Create);
    dev->params[VALUE].val.d = -1234.5;
    dev->params[UNIT].val.u = 2;
    dev->params[STATE].val.u = 2 | 1u << 8 | 1u << 19 | 1u << 16 | 1u << 20 | 2u << 24;
    HWND panel = Open(MS8218_Panel, 420, 160);
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(panel, VALUE), L"-1234.5000");
    EXPECT_EQ(Text(panel, 1001), L"DCV [mV]:");
    EXPECT_EQ(Text(panel, STATE), L"Auto, Hold, Rel., Min");
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "ms8218_panel"));
    dev->params[STATE].val.u = 7 | 1u << 17 | 1u << 18 | 3u << 24;
    dev->params[UNIT].val.u = 9;
    EXPECT_EQ(SendMessageW(panel, DUIM_UPDATECONTROL, VALUE, 1), 1);
    EXPECT_EQ(Text(panel, 1001), L"Frequency [MHz]:");
    EXPECT_EQ(Text(panel, STATE), L"Manual, Over, Low battery, Max--Min");
}

}  // namespace
