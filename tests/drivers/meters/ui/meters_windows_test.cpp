// The pages and panels of the SEDEX, YL9160 and LC-7080 under offscreen Qt:
// what a panel tick asks the simulated SEDEX, the stream watchdog, the
// texts the panels put in place of numbers, the run messages reaching the
// LC-7080, the YL9160's communication page and its test, and a picture of
// each window.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/kit/panel_fixture.h"
#include "drivers/meters/lc7080.h"
#include "drivers/meters/sedex.h"
#include "drivers/meters/yl9160.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/meters/sedex_model.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QWidget>
// The device context names its signal table like the Qt keyword.
#undef signals

namespace {

constexpr vtest::ImageTolerance kTolerance = {.perChannel = 24, .badFraction = 0.0005};

class MetersWindowsTest : public drvtest::PanelFixture {
protected:
    vsim::DollarSim* StartSedex() {
        return StartOn(std::make_unique<vsim::DollarSim>(vsim::meters::SedexModel()), SEDEX_Create);
    }
    bool Picture(HWND window, const char* name) {
        return vtest::MatchesReference(W(window)->grab().toImage(), name, kTolerance);
    }
};

TEST_F(MetersWindowsTest, SedexPanelReadsOneRecordATickAndRestartsAStalledStream) {
    vsim::DollarSim* sim = StartSedex();
    ASSERT_NE(sim, nullptr);
    auto* state = static_cast<SedexState*>(dev->params[SEDEX_T_ALL].val.blob.data);
    state->lastPacketTime = -1e9;  // long ago
    HWND panel = Open(SEDEX_PanelProc, 520, 330);
    // A measuring detector without packets: each tick asks for the stream.
    const drvtest::Cmds cmds = Ticks(5, 9);
    EXPECT_EQ(cmds, (drvtest::Cmds{"PWD?", "STP3", "L?", "STP3", "V?", "STP3", "G?", "STP3", "STP3"}));
    EXPECT_EQ(Text(SEDEX_STATUS), L"Measure");
    EXPECT_EQ(Text(SEDEX_LIGHT), L"On");

    // Packets flowing: the watchdog is quiet. Once in 300 ticks the cycle
    // asks for the light hours, once for the device hours.
    state->lastPacketTime = 1e300;
    dev->panelTicks = 33;
    EXPECT_EQ(Ticks(2, 1), (drvtest::Cmds{"G?"}));
    dev->panelTicks = 53;
    EXPECT_EQ(Ticks(2, 1), (drvtest::Cmds{"LLT?"}));
    dev->panelTicks = 203;
    EXPECT_EQ(Ticks(1, 1), (drvtest::Cmds{"SLT?"}));
    dev->panelTicks = 13;
    EXPECT_EQ(Ticks(1, 1), (drvtest::Cmds{"O1?"}));
    EXPECT_TRUE(Picture(panel, "meters_panel_sedex"));
}

TEST_F(MetersWindowsTest, SedexPageShowsTheModelAndTheBasicSettings) {
    Create(SEDEX_Create);
    HWND page = Open(SEDEX_ParamPageProc, 520, 200);
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, SEDEX_MODEL)));
    for (int index : {SEDEX_SAMPLE_RATE, SEDEX_FILTER, SEDEX_SET_TEMPERATURE, SEDEX_GAIN, SEDEX_OFFSET})
        EXPECT_NE(GetDlgItem(page, index), nullptr) << index;
    EXPECT_TRUE(Picture(page, "meters_page_sedex"));
}

TEST_F(MetersWindowsTest, Lc7080PanelShowsHomeAndFollowsTheRun) {
    Create(LC7080_Create);
    HWND panel = Open(LC7080_PanelProc, 260, 110);
    SendMessageW(panel, WM_TIMER, 1, 0);
    wtest::Settle(10);
    EXPECT_EQ(Text(LC7080_TUBE), L"Home");
    double start = 1234.0;
    SendMessageW(panel, OCM_RUNSTARTED, 0, reinterpret_cast<LPARAM>(&start));
    SendMessageW(panel, WM_TIMER, 1, 0);
    wtest::Settle(10);
    EXPECT_EQ(dev->params[LC7080_STATUS].val.u, 2u);
    EXPECT_EQ(dev->params[LC7080_STATUS].time, 1234.0);
    EXPECT_EQ(Text(LC7080_STATUS), L"Run");
    char reply[64];
    LC7080_HandleDatagram(dev.get(), "@506,0,1,4/", 11, 1300.0, reply, sizeof reply);
    SendMessageW(panel, WM_TIMER, 1, 0);
    wtest::Settle(10);
    EXPECT_EQ(Text(LC7080_TUBE), L"4");
    EXPECT_TRUE(Picture(panel, "meters_panel_lc7080"));
    // Paused, the controller's messages change nothing; resumed they do.
    SendMessageW(panel, OCM_PAUSED, 0, 0);
    LC7080_HandleDatagram(dev.get(), "@506,0,1,5/", 11, 1400.0, reply, sizeof reply);
    EXPECT_EQ(LC7080_Tube(dev.get()), 4u);
    SendMessageW(panel, OCM_RESUMED, 0, 0);
    LC7080_HandleDatagram(dev.get(), "@506,0,1,6/", 11, 1500.0, reply, sizeof reply);
    EXPECT_EQ(LC7080_Tube(dev.get()), 6u);
    double end = 2000.0;
    SendMessageW(panel, OCM_RUNENDED, 0, reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(dev->params[LC7080_STATUS].val.u, 1u);
    EXPECT_EQ(LC7080_Tube(dev.get()), 0u);
}

TEST_F(MetersWindowsTest, Yl9160PagesAndPanel) {
    Create(YL9160_Create);
    dev->signals[0].disabled = 0;
    dev->signals[3].disabled = 0;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = 1004;
    dev->link.connectTimeout = 300;

    HWND comm = Open(YL9160_CommPageProc, 420, 120);
    EXPECT_EQ(Text(3), L"127.0.0.1");
    EXPECT_EQ(Text(5), L"1004");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(comm, 5)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(comm, 11)));
    EXPECT_TRUE(Picture(comm, "meters_page_yl9160_comm"));
    SetDlgItemTextW(comm, 3, L"127.0.0.2");
    SendMessageW(comm, DUIM_READSETTINGS, 0, 0);
    EXPECT_STREQ(dev->link.host, L"127.0.0.2");
    // Nothing listens there: the test reports the failure.
    Click(comm, 10);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Communication error!");

    HWND page = Open(YL9160_ParamPageProc, 520, 200);
    EXPECT_NE(GetDlgItem(page, YL9160_WAVELENGTH + 7), nullptr);
    EXPECT_TRUE(Picture(page, "meters_page_yl9160"));
    HWND startStop = Open(YL9160_StartStopPageProc, 520, 80);
    EXPECT_NE(GetDlgItem(startStop, YL9160_SET_T_OFF), nullptr);
    EXPECT_TRUE(Picture(startStop, "meters_page_yl9160_startstop"));

    HWND panel = Open(YL9160_PanelProc, 520, 300);
    EXPECT_NE(GetDlgItem(panel, YL9160_ABSORBANCE + 3), nullptr);
    EXPECT_EQ(GetDlgItem(panel, YL9160_ABSORBANCE + 1), nullptr) << "only the enabled channels";
    dev->params[YL9160_DEUTERIUM].val.u = 2;
    dev->params[YL9160_STATUS].val.u = 33;
    SendMessageW(panel, WM_TIMER, 1, 0);
    wtest::Settle(10);
    EXPECT_EQ(Text(YL9160_DEUTERIUM), L"Warming");
    EXPECT_EQ(Text(YL9160_TUNGSTEN), L"Stopped");
    EXPECT_EQ(Text(YL9160_STATUS), L"ERR33");
    EXPECT_TRUE(Picture(panel, "meters_panel_yl9160"));
}

}  // namespace
