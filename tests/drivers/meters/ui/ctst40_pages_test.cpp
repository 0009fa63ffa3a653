// The temperature test chamber's pages and panel under offscreen Qt: the
// settings page's model switch by setup level, the start-up/stop lists, and
// the panel on the simulated chamber: its handle in the "t_all" block, the
// status read every third tick shown with the monitor mark.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/kit/panel_fixture.h"
#include "drivers/meters/ctst40.h"
#include "sim/meters/ctst40_model.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

// A blinking caret would make the picture depend on the moment it is taken.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

enum { MODEL = 0, MODE = 1, CHAMBER = 2, SET_TEMPERATURE = 3, STATUS = 21, ERROR_NUMBER = 22, TEMPERATURE = 31,
       INITIAL_STATE = 41, FINAL_STATE = 42, T_ALL = 45 };

class CtsT40Pages : public drvtest::PanelFixture {
protected:
    HWND Stored() const {
        HWND h = nullptr;
        std::memcpy(&h, dev->params[T_ALL].val.blob.data, sizeof h);
        return h;
    }
};

TEST_F(CtsT40Pages, SettingsAndStartStopPages) {
    Create(CTST40_Create);
    HWND page = Open(CTST40_ParamPageProc, 300, 160);
    for (int id : {int(MODEL), int(MODE), int(SET_TEMPERATURE), 4000, 4003}) EXPECT_NE(GetDlgItem(page, id), nullptr);
    EXPECT_EQ(SendMessageW(page, DUIM_SETUPLEVEL, 0, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, MODEL)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, MODE)));
    EXPECT_EQ(SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0), 1);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "ctst40_page"));
    HWND startStop = Open(CTST40_StartStopPageProc, 300, 80);
    EXPECT_NE(GetDlgItem(startStop, INITIAL_STATE), nullptr);
    EXPECT_NE(GetDlgItem(startStop, FINAL_STATE), nullptr);
}

TEST_F(CtsT40Pages, PanelReadsTheStatusEveryThirdTick) {
    auto* sim = StartOn(std::make_unique<vsim::DollarSim>(vsim::meters::CtsT40Model()), CTST40_Create,
                        [](DeviceContext* d) { d->link.type = COML_SERIAL; });
    ASSERT_NE(sim, nullptr);
    sim->Set("running", 1);
    sim->Set("error", 4);
    HWND panel = Open(CTST40_PanelProc, 440, 220);
    EXPECT_EQ(Stored(), panel);
    for (int id : {int(CHAMBER), int(SET_TEMPERATURE), int(STATUS), int(ERROR_NUMBER), int(TEMPERATURE)})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    const std::string before = sim->Received();
    for (int i = 0; i < 3; ++i) SendMessageW(panel, WM_TIMER, 1, 0);
    wtest::RunUntil([&] { return Text(panel, STATUS) == L"Running (M)"; }, 3000);
    EXPECT_EQ(Text(panel, STATUS), L"Running (M)");
    EXPECT_EQ(sim->Received().substr(before.size()), vsim::meters::CtsT40Frame("S")) << "one status read";
    EXPECT_EQ(dev->params[ERROR_NUMBER].val.u, 4u);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "ctst40_panel"));
    DestroyWindow(panel);
    EXPECT_EQ(Stored(), nullptr);
}

}  // namespace
