// The VRELM DAD on-line panel on the simulated detector with the request
// worker running: its rows by model, the poll rotation of 21 ticks, the
// marks of the channel values, the error bytes and their box, the autozero
// at run start, the report window it owns and its picture.
#include <gtest/gtest.h>

#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/ccd/vrelm_dad.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "sim/ccd/ccd_sim.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/reference_image.h"
#include <QWidget>

namespace {

using drvtest::Cmds;

class VrelmDadPanel : public drvtest::PanelFixture {
protected:
    void Start(int model) {
        auto unit = std::make_unique<vsim::ccd::CcdSim>("VRELM06DAD");
        unit->Set("variant", model);
        unit->SetBauds(VRELMDAD_ModelOf(uint32_t(model)).baud);
        sim = StartOn(std::move(unit), VRELMDAD_Create06, [model](DeviceContext* d) {
            d->params[VRELMDAD_P_MODEL].val.u = uint32_t(model);
            VRELMDAD_Validate(d, -1);
        });
        ASSERT_NE(sim, nullptr);
        Open(VRELMDAD_PanelProc, 520, 400);
    }
    int Top(int id) {
        RECT r{};
        GetWindowRect(GetDlgItem(window_, id), &r);
        return r.top;
    }
    vsim::ccd::CcdSim* sim = nullptr;
};

TEST_F(VrelmDadPanel, PollsInARotationOf21Ticks) {
    Start(4);
    EXPECT_EQ(DEV_GetHandleParam(&dev->params[VRELMDAD_P_ONLINE]), window_);
    dev->panelTicks = 0;
    EXPECT_EQ(Ticks(21, 9),
              (Cmds{"#STr", "#LPr", "#ITr", "#WLr", "#STr", "#LLr", "#HFr", "#STr", "#TCr"}));
    EXPECT_EQ(dev->panelTicks, 21);
    // The rows of four channels; no channel W.
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(GetDlgItem(window_, VRELMDAD_P_ABSORBANCE + k), nullptr) << k;
        EXPECT_NE(GetDlgItem(window_, VRELMDAD_P_INTENSITY + k), nullptr) << k;
    }
    EXPECT_EQ(GetDlgItem(window_, VRELMDAD_P_ABSORBANCE_W), nullptr);
    // The panel gone, so is its window in "t_online".
    DestroyWindow(window_);
    EXPECT_EQ(DEV_GetHandleParam(&dev->params[VRELMDAD_P_ONLINE]), nullptr);
}

TEST_F(VrelmDadPanel, ChannelMarksAndErrorBytes) {
    Start(0);
    dev->params[12].val.d = 12.34;
    dev->params[13].val.d = 5;
    dev->params[VRELMDAD_P_EABS].val.u = 0xD;
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMDAD_P_ABSORBANCE, 0);
    EXPECT_EQ(Text(12), L"12.34 OVF");
    EXPECT_EQ(Text(13), L"5.00 BGN");
    EXPECT_EQ(Text(14), L"0.00");
    dev->params[16].val.d = 55.5;
    dev->params[VRELMDAD_P_EINT].val.u = 2;
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMDAD_P_INTENSITY, 0);
    EXPECT_EQ(Text(16), L"55.50 UNF");

    dev->params[VRELMDAD_P_ERROR].val.u = 0x00000201;
    dev->params[VRELMDAD_P_STATUS].val.u = 2;
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMDAD_P_STATUS, 0);
    EXPECT_EQ(Text(9), L"010200");
    EXPECT_EQ(Text(8), L"Meas. mode");
    dev->params[VRELMDAD_P_MODEL].val.u = 4;
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMDAD_P_STATUS, 0);
    EXPECT_EQ(Text(9), L"01020000");

    Boxes().clear();
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5103, BN_CLICKED), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"1 - ERR0 bit0: Bad block of High Voltage (HV) generator for lamp or disconnected "
                               L"lamp or bad lamp.\r\n10 - ERR1 bit1: Bad identification of maximum exposition value "
                               L"during automatic max. exposition settings caused by low light intensity.\r\n");
    EXPECT_EQ(Boxes()[0].caption.rfind(L"Errors (SN ", 0), 0u);
    dev->params[VRELMDAD_P_ERROR].val.u = 0;
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5103, BN_CLICKED), 0);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, L"None");
}

TEST_F(VrelmDadPanel, AutozeroAtRunStartOnlyWhenAsked) {
    Start(4);
    double at = 0;
    dev->params[VRELMDAD_P_AUTOZERO_INJECTION].val.u = 0;
    const size_t before = sim->Commands().size();
    EXPECT_EQ(SendMessageW(window_, OCM_RUNSTARTED, 0, reinterpret_cast<LPARAM>(&at)), 1);
    wtest::Settle(200);
    EXPECT_EQ(sim->Commands().size(), before);
    dev->params[VRELMDAD_P_AUTOZERO_INJECTION].val.u = 1;
    SendMessageW(window_, OCM_RUNSTARTED, 0, reinterpret_cast<LPARAM>(&at));
    ASSERT_TRUE(wtest::RunUntil([&] { return sim->Commands().size() > before; }, 3000));
    EXPECT_EQ(sim->Commands().back(), "#ZRw");
}

TEST_F(VrelmDadPanel, ModelGHasChannelW) {
    Start(6);
    ASSERT_NE(GetDlgItem(window_, VRELMDAD_P_ABSORBANCE_W), nullptr);
    EXPECT_EQ(GetDlgItem(window_, VRELMDAD_P_ABSORBANCE + 2), nullptr);
    EXPECT_GT(Top(VRELMDAD_P_ABSORBANCE_W), Top(VRELMDAD_P_ABSORBANCE + 1));
    EXPECT_GT(Top(DUI_OPLIST_ID), Top(VRELMDAD_P_ABSORBANCE_W));
    dev->params[VRELMDAD_P_ABSORBANCE_W].val.d = 7.5;
    dev->params[VRELMDAD_P_EABSW].val.u = 1;
    SendMessageW(window_, DUIM_UPDATECONTROL, VRELMDAD_P_ABSORBANCE, 0);
    EXPECT_EQ(Text(VRELMDAD_P_ABSORBANCE_W), L"7.50 OVF");
    // The device event of the spectrum reaches the panel's button.
    EXPECT_EQ(VRELMDAD_Event(dev.get(), DEVE_SPECTRUM, 0), 1);
    // "Device report" shows the window made hidden with the panel; the
    // panel itself stays as it is.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5102, BN_CLICKED), 0);
    wtest::Settle(20);
    EXPECT_TRUE(vtest::MatchesReference(W(window_)->grab().toImage(), "ccd_vrelm_dad_panel_model_g",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

}  // namespace
