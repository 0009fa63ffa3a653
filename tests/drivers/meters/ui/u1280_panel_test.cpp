// The handheld multimeter's panel under offscreen Qt on the simulated meter:
// the status read every eighth tick, the signal's label naming the function
// the switch chose, and the actions' box.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/kit/panel_fixture.h"
#include "drivers/meters/u1280.h"
#include "sim/meters/u1280_model.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

// A blinking caret would make the picture depend on the moment it is taken.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

enum { ROTARY = 1, UNIT = 2, STATE = 3, SIGNAL = 4 };

class U1280Panel : public drvtest::PanelFixture {};

TEST_F(U1280Panel, StatusEveryEighthTickAndTheFunctionAsLabel) {
    auto* sim = StartOn(std::make_unique<vsim::DollarSim>(vsim::meters::U1280Model()), U1280_Create);
    ASSERT_NE(sim, nullptr);
    sim->Set("rotary", 2);
    sim->Set("function", 3);
    HWND panel = Open(U1280_Panel, 420, 220);
    for (int id : {int(SIGNAL), int(STATE), int(ROTARY), 1004}) EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    const drvtest::Cmds first = Ticks(8, 2);
    EXPECT_EQ(first, (drvtest::Cmds{"STAT?\r", "CONF?\r"})) << "one status read in eight ticks";
    wtest::RunUntil([&] { return Text(panel, 1004) == L"AC current [mA]:"; }, 3000);
    EXPECT_EQ(Text(panel, 1004), L"AC current [mA]:");
    EXPECT_EQ(Text(panel, ROTARY), L"DCV");
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "u1280_panel"));
    EXPECT_EQ(Ticks(1, 1), (drvtest::Cmds{"STAT?\r"})) << "the ninth tick reads again, the switch stayed";
}

}  // namespace
