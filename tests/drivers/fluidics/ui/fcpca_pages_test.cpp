// The FCPC-A's settings page and on-line panel under offscreen Qt: the page's
// station address by setup level and the speed limit from the system, the
// panel's six-tick cycle on the simulated bus and its error texts.
#include <gtest/gtest.h>

#include <memory>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/fluidics/fcpca.h"
#include "drivers/kit/panel_fixture.h"
#include "sim/fluidics/cpc.h"
#include "sim/unit/modbus_sim.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

// Takes the caret out of the window before a picture is grabbed; without a focused widget there is
// nothing to do.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

class FcpcaPages : public drvtest::PanelFixture {};

TEST_F(FcpcaPages, SettingsPageWithTheSystemsSpeedLimit) {
    Create(FCPCA_Create);
    // The limit goes into the record before the page is opened, in place of the one a system would
    // give; 1200 lies within it.
    dev->params[FCPCA_SPEED].max.u = 2000;
    dev->params[FCPCA_SPEED].val.u = 1200;
    dev->params[FCPCA_VALVE].val.u = 1;
    HWND page = Open(FCPCA_ParamPageProc, 300, 120);
    for (int id : {int(FCPCA_STATION), int(FCPCA_SPEED), int(FCPCA_VALVE), 4000})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    // The 1 reports the message as handled. Level 0 greys the station address and leaves the speed
    // open.
    EXPECT_EQ(SendMessageW(page, DUIM_SETUPLEVEL, 0, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, FCPCA_STATION)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, FCPCA_SPEED)));
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    EXPECT_EQ(Text(page, FCPCA_SPEED), L"1200");
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "fcpca_page"));
}

TEST_F(FcpcaPages, PanelCyclesStatusSpeedAndTheControlWord) {
    auto* bus = StartOn(std::make_unique<vsim::ModbusSim>(), FCPCA_Create);
    ASSERT_NE(bus, nullptr);
    vsim::fluidics::AddFcpcA(*bus, 1);
    // 0x0102 has low byte 2, shown as Emergency stop, and bit 9 (0x0200) clear, shown as Local.
    bus->SetRegister(1, FCPCA_REG_STATUS, 0x0102);
    bus->SetRegister(1, FCPCA_REG_SPEED, 850);
    dev->params[FCPCA_T_REGB].val.u = 4;
    HWND panel = Open(FCPCA_PanelProc, 440, 120);
    EXPECT_EQ(Text(panel, FCPCA_VALVE + DUI_SECOND_ID), L"Dsc");
    EXPECT_EQ(Text(panel, FCPCA_VALVE + DUI_THIRD_ID), L"Asc");
    // Ticks 0-5: status, nothing, status, nothing, speed, control word.
    for (int i = 0; i < 6; ++i) SendMessageW(panel, WM_TIMER, 1, 0);
    wtest::RunUntil([&] { return bus->RequestCount() >= 4; }, 4000);
    // A request is logged before its reply has been shown, so the speed text is awaited as well as
    // the count.
    wtest::RunUntil([&] { return Text(panel, FCPCA_SPEED) == L"850"; }, 4000);
    const auto rq = bus->Requests();
    ASSERT_EQ(rq.size(), 4u);
    // Unit 1 is asked by function 3 for one register: 15 for the status, 6 for the speed. The
    // exact count of four confirms that ticks 1 and 3 sent nothing.
    EXPECT_EQ(rq[0].bytes, vsim::ModbusSim::Request(1, 3, 15, 1));
    EXPECT_EQ(rq[1].bytes, vsim::ModbusSim::Request(1, 3, 15, 1));
    EXPECT_EQ(rq[2].bytes, vsim::ModbusSim::Request(1, 3, 6, 1));
    EXPECT_EQ(rq[3].bytes, vsim::ModbusSim::WriteOne(1, 4, 4));
    EXPECT_EQ(Text(panel, FCPCA_ERROR), L"Emergency stop");
    EXPECT_EQ(Text(panel, FCPCA_CONTROL), L"Local");  // bit 9 clear
    // The error readout follows the error word.
    struct Case {
        uint16_t status;
        const wchar_t* text;
    } cases[] = {{0x0380, L"Overpressure"}, {0x02C0, L"None"}, {0x0301, L"Door open"}};
    // Bit 8 is set in the two error words and clear in 0x02C0, which shows None although its low
    // byte is C0.
    for (const Case& c : cases) {
        bus->SetRegister(1, FCPCA_REG_STATUS, c.status);
        SendMessageW(panel, WM_TIMER, 1, 0);  // tick 6: a status read
        wtest::RunUntil([&] { return Text(panel, FCPCA_ERROR) == c.text; }, 4000);
        EXPECT_EQ(Text(panel, FCPCA_ERROR), c.text);
        // Five more ticks finish the six-tick cycle, so the next round starts with a status read
        // again.
        for (int i = 0; i < 5; ++i) SendMessageW(panel, WM_TIMER, 1, 0);
    }
    bus->SetRegister(1, FCPCA_REG_STATUS, 0x0380);
    SendMessageW(panel, WM_TIMER, 1, 0);
    wtest::RunUntil([&] { return Text(panel, FCPCA_ERROR) == L"Overpressure"; }, 4000);
    wtest::Settle(100);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "fcpca_panel"));
}

}  // namespace
