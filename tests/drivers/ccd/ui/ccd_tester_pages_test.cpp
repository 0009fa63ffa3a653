// The CCD test fixtures' settings pages and on-line panels: their groups
// and rows, the controls the setup level locks, the panel's readouts from
// the records the receive thread keeps, its place in "t_online" (DUNOK-CCD)
// or the tester's state, the spectrum event reaching it, and the
// ORVAN-KESTREL panel asking for the stream again while no scans come.
#include <gtest/gtest.h>

#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/ccd_tester.h"
#include "foundation/clock.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "sim/ccd/ccd_sim.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QWidget>

namespace {

// Each test creates one tester's device, opens a settings page or an on-line panel on it and
// drives the window with messages sent by hand. A parameter's index also serves as its control's
// id, so the same constant finds the row in the window and the record in the device. The checks
// then compare the controls with the records, or with what the simulated unit counted.
class CcdTesterPages : public drvtest::PanelFixture {};

TEST_F(CcdTesterPages, DunokSettingsPageAndItsLockedRows) {
    Create(DUNOKCCD_Create);
    Open(DUNOKCCD_ParamPageProc, 540, 240);
    for (int id : {4000, 4025, int(DUNOKCCD_UNIT), int(DUNOKCCD_FILTER), int(DUNOKCCD_MATH_RADIUS),
                   int(DUNOKCCD_INDEX_A + 7), int(DUNOKCCD_MATH_INDEX), int(DUNOKCCD_RECORD_FORMAT)})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    // Setup level 0 locks the unit and the decimals but leaves the filter usable; level 1 below
    // unlocks the unit again, so the picture is taken with the rows enabled.
    EXPECT_EQ(SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, DUNOKCCD_UNIT)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, DUNOKCCD_DECIMALS)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, DUNOKCCD_FILTER)));
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, DUNOKCCD_UNIT)));
    wtest::Settle(20);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "ccd_dunok_ccd_page",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

TEST_F(CcdTesterPages, DunokPanelShowsWhatTheThreadKeeps) {
    Create(DUNOKCCD_Create);
    Open(DUNOKCCD_PanelProc, 540, 440);
    EXPECT_EQ(DEV_GetHandleParam(&dev->params[DUNOKCCD_T_ONLINE]), static_cast<HANDLE>(window_));
    for (int id : {int(DUNOKCCD_SIGNAL_A), int(DUNOKCCD_MATH), int(DUNOKCCD_SYNC), int(DUNOKCCD_TRANSMIT),
                   int(DUNOKCCD_FILTER), int(DUNOKCCD_MATH_RADIUS), 5101, DUI_OPLIST_ID})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    // No unit is running here: the values go straight into the records and a hand-sent timer tick
    // makes the panel read them. 12.5 must come out with four decimals, the count as a plain
    // integer.
    dev->params[DUNOKCCD_SIGNAL_A].val.d = 12.5;
    dev->params[DUNOKCCD_TOTAL_SCANS].val.u = 4711;
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_EQ(Text(DUNOKCCD_SIGNAL_A), L"12.5000");
    EXPECT_EQ(Text(DUNOKCCD_TOTAL_SCANS), L"4711");
    EXPECT_EQ(DUNOKCCD_Event(dev.get(), DEVE_SPECTRUM, 0), 1);
    // The query form of the event must be accepted like the event itself, while event 2 gives 0.
    EXPECT_EQ(DUNOKCCD_Event(dev.get(), DEVE_QUERY | DEVE_SPECTRUM, 0), 1);
    EXPECT_EQ(DUNOKCCD_Event(dev.get(), 2, 0), 0);
    wtest::Settle(20);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "ccd_dunok_ccd_panel",
                                        {.perChannel = 24, .badFraction = 0.0005}));
    // Destroying the panel must empty the record, or it would go on holding the handle of a window
    // that is gone.
    DestroyWindow(window_);
    EXPECT_EQ(DEV_GetHandleParam(&dev->params[DUNOKCCD_T_ONLINE]), nullptr);
}

TEST_F(CcdTesterPages, OrvkPageHoldsTheFormatAndTheIndexes) {
    Create(ORVK_Create);
    Open(ORVK_ParamPageProc, 540, 220);
    for (int id : {4000, 4025, int(ORVK_RECORD_FORMAT), int(ORVK_INDEX_A), int(ORVK_INDEX_A + 7)})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_EQ(SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0), 1);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, ORVK_RECORD_FORMAT))) << "nothing is locked";
}

TEST_F(CcdTesterPages, OrvkPanelAsksForTheStreamWhileNoScansCome) {
    auto unit = std::make_unique<vsim::ccd::CcdSim>("ORVAN-KESTREL");
    // The unit is moved into the fixture, so the test keeps only the plain pointer to read the
    // unit's counters.
    vsim::ccd::CcdSim* sim = StartOn(std::move(unit), ORVK_Create, [](DeviceContext* d) {
        d->link.type = COML_SERIAL;
        d->link.baud = 921600;
    });
    ASSERT_NE(sim, nullptr);
    Open(ORVK_PanelProc, 540, 420);
    OrvkState* s = ORVK_State(dev.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->panel, window_);
    // With a scan stamped just now the tick must not subscribe; the 300 ms wait gives a wrong
    // request time to reach the unit.
    s->scanTime = CLK_NowMs();
    SendMessageW(window_, WM_TIMER, 1, 0);
    wtest::Settle(300);
    EXPECT_EQ(sim->Get("subscribes"), 0) << "scans came lately";
    // The stamp is moved 2600 ms into the past, which the next tick must take as a stopped stream.
    s->scanTime = CLK_NowMs() - 2600;
    SendMessageW(window_, WM_TIMER, 1, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return sim->Get("subscribes") >= 1; }, 3000));
    EXPECT_EQ(sim->Get("subscribed"), 1);
    EXPECT_EQ(ORVK_Event(dev.get(), DEVE_SPECTRUM, 0), 1);
    DestroyWindow(window_);
    // The tester's state outlives its window, so its panel pointer must be cleared.
    EXPECT_EQ(s->panel, nullptr);
}

}  // namespace
