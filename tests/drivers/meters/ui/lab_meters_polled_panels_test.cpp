// The thermometers', the pH meter's and the indicator's pages and panels
// under offscreen Qt: their controls, what a panel's ticks send (reads of a
// signal that is not measured, nothing when it is), and a picture of each.
#include <gtest/gtest.h>

#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/meters/almemo.h"
#include "drivers/meters/digimatic.h"
#include "drivers/meters/tm917.h"
#include "drivers/meters/usbph.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/meters/digimatic_model.h"
#include "sim/meters/usbph_model.h"

namespace {
// Before Qt comes in: its "signals" keyword would hide the member.
void StopMeasuring(DeviceContext* dev) { dev->signals[0].disabled = 1; }
}  // namespace

// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QWidget>

namespace {

using drvtest::Cmds;

// StartOn is used where a test counts the commands a panel sends. Create is enough for the
// thermometers, whose values the test writes itself.
class PolledMeterPanels : public drvtest::PanelFixture {
protected:
    // Compares the window opened last, so each page is pictured before the next Open replaces
    // window_.
    bool Matches(const char* name) {
        return vtest::MatchesReference(W(window_)->grab().toImage(), name, {.perChannel = 24, .badFraction = 0.0005});
    }
};

TEST_F(PolledMeterPanels, ThermometerPanels) {
    Create(TM917_Create);
    dev->params[0].val.d = 23.45;
    dev->params[1].val.d = 1.0;
    Open(TM917_PanelProc, 520, 100);
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(0), L"23.45");
    EXPECT_EQ(Text(1), L"1.0");
    EXPECT_TRUE(Matches("meters_tm917_panel"));

    // The second Create puts another device into dev, so what follows no longer touches the first
    // thermometer.
    Create(ALMEMO_Create);
    dev->params[1].val.d = 21.35;
    dev->params[2].val.d = 19.8;
    Open(ALMEMO_PanelProc, 520, 100);
    // The values above are those the panel shows on opening. The counter is zeroed and both values
    // changed afterwards, so the tick must bring 22.00 for channel A while channel B keeps 19.80
    // from the opening.
    dev->panelTicks = 0;
    dev->params[1].val.d = 22.0;
    dev->params[2].val.d = 18.0;
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_EQ(dev->panelTicks, 1);
    EXPECT_EQ(Text(1), L"22.00");
    EXPECT_EQ(Text(2), L"19.80") << "channel B is refreshed only when the panel opens";
    // Timer 3 must leave the counter at 1, which shows that the panel's own tick work hangs on
    // timer 1.
    SendMessageW(window_, WM_TIMER, 3, 0);
    EXPECT_EQ(dev->panelTicks, 1) << "another timer is the common body's";
    EXPECT_TRUE(Matches("meters_almemo_panel"));
}

TEST_F(PolledMeterPanels, PhMeterPageAndPanel) {
    auto* sim = StartOn(std::make_unique<vsim::DollarSim>(vsim::meters::UsbPhModel()), USBPH_Create);
    ASSERT_NE(sim, nullptr);
    Open(USBPH_ParamPageProc, 520, 120);
    for (int id : {1, 2, 3, 4}) EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_TRUE(Matches("meters_usbph_parameters_page"));

    Open(USBPH_PanelProc, 520, 100);
    // The rhythm of the reads depends on this counter, so it starts from a known 0. Four ticks
    // bring it to 4 without a command while the signal is measured.
    dev->panelTicks = 0;
    EXPECT_EQ(Ticks(4, 0), Cmds{}) << "the measured pH is only shown";
    EXPECT_EQ(dev->panelTicks, 4);
    StopMeasuring(dev.get());
    // The counter runs on from 4 to 8, and every second tick of these four sends a read, which
    // makes two.
    EXPECT_EQ(Ticks(4, 2), (Cmds{"PH", "PH"})) << "every second tick reads it";
    // The test never writes this parameter, so 7.12 can only have come from the simulated meter's
    // answer.
    EXPECT_EQ(Text(8), L"7.12");
    EXPECT_TRUE(Matches("meters_usbph_panel"));
}

TEST_F(PolledMeterPanels, IndicatorPagesAndPanel) {
    auto* sim = StartOn(std::make_unique<vsim::DollarSim>(vsim::meters::DigimaticModel()), DIGIMATIC_Create);
    ASSERT_NE(sim, nullptr);
    Open(DIGIMATIC_ParamPageProc, 520, 80);
    EXPECT_NE(GetDlgItem(window_, 1), nullptr);
    EXPECT_TRUE(Matches("meters_digimatic_parameters_page"));
    Open(DIGIMATIC_StartStopPageProc, 520, 80);
    EXPECT_NE(GetDlgItem(window_, 4), nullptr);
    EXPECT_NE(GetDlgItem(window_, 5), nullptr);
    EXPECT_TRUE(Matches("meters_digimatic_startup_page"));

    // Set before the panel reads anything, so the first answer already carries 1.5, shown with
    // three decimals as "1.500".
    sim->Set("mm", 1.5);
    Open(DIGIMATIC_PanelProc, 520, 160);
    EXPECT_NE(GetDlgItem(window_, DUI_OPLIST_ID), nullptr);
    // Without this reset the reads below would fall on other ticks: the four quiet ticks use up
    // counts 1 to 4.
    dev->panelTicks = 0;
    EXPECT_EQ(Ticks(4, 0), Cmds{});
    StopMeasuring(dev.get());
    // These eight ticks are counts 5 to 12. Reads fall four apart, at 6 and 10, so the range holds
    // two of them.
    EXPECT_EQ(Ticks(8, 2), (Cmds{"1", "1"})) << "ticks 6 and 10 of the count";
    EXPECT_EQ(Text(2), L"1.500");
    EXPECT_TRUE(Matches("meters_digimatic_panel"));
}

}  // namespace
