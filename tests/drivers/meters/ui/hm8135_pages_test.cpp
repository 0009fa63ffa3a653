// The RF generator's pages and panel under offscreen Qt: the settings page's
// sweep table typed into by keys and its total time following it, the
// start-up/stop lists, and the panel on the simulated generator: the profile
// drawn with the cross-hair following a running sweep, the status texts, the
// Start and Stop buttons and a preparation's new profile.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/panel_fixture.h"
#include "drivers/meters/hm8135.h"
#include "sim/meters/hm8135_model.h"
#include "support/reference_image.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_table.h"

#include <QApplication>

namespace {

constexpr int RF = 1, FREQUENCY = 2, LEVEL = 3, MODULATION = 4, AM_SHAPE = 6, AM_DEPTH = 8, FM_SHAPE = 10,
              FM_DEVIATION = 12, STATUS = 13, SIGNAL = 14, INITIAL_RF = 21, FINAL_RF = 22, STOP_MODE = 23,
              SWEEP_TIME = 24, TABLE = 25;
constexpr int kGraph = 5100, kStart = 5101, kStop = 5102;
// The table's in-cell editor, a child of the table.
constexpr int kCellEditor = 11003;
constexpr UINT kPageShown = WM_USER + 7, kProfileChanged = WM_USER + 181;

// A blinking caret would make the picture depend on the moment it is taken.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

class Hm8135Pages : public drvtest::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // One at a time: a call stops at the first class another test registered.
        for (uint32_t cls : {VSLR_GRAPH, VSLR_TABLE}) VSL_RegisterVistrelCtrls(nullptr, cls);
    }
    Hm8135Row Row(int i) const {
        Hm8135Row rows[HM8135_ROWS];
        HM8135_LoadTable(static_cast<const uint8_t*>(dev->params[TABLE].val.blob.data), rows);
        return rows[i];
    }
    GraphLineInfo Marker(HWND panel) const {
        GraphLineInfo line{};
        line.mask = VSLGL_POINT;
        SendMessageW(GetDlgItem(panel, kGraph), VSLM_GRAPH_GETLINE, 0, reinterpret_cast<LPARAM>(&line));
        return line;
    }
    uint32_t ProfilePoints(HWND panel) const {
        GraphPlotInfo plot{};
        plot.mask = VSLGP_DATA;
        SendMessageW(GetDlgItem(panel, kGraph), VSLM_GRAPH_GETPLOT, 0, reinterpret_cast<LPARAM>(&plot));
        return plot.data.count;
    }
};

TEST_F(Hm8135Pages, SweepTableTypedIntoGivesTheSweepTime) {
    Create(HM8135_Create);
    HWND page = Open(HM8135_ParamPageProc, 262, 216);
    for (int id : {FREQUENCY, LEVEL, MODULATION, AM_SHAPE, AM_DEPTH, FM_SHAPE, FM_DEVIATION, TABLE, STOP_MODE,
                   SWEEP_TIME, 4000, 4005, 4025, 4030, 4010})
        EXPECT_NE(GetDlgItem(page, id), nullptr) << id;
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    SendMessageW(page, kPageShown, 0, 0);
    EXPECT_EQ(Text(page, SWEEP_TIME), L"20.0") << "40 steps of 0.5 s";
    ClearFocus();
    wtest::Settle(20);
    // Offscreen, the first edit may keep the focus and its caret blink.
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "hm8135_page", {.badFraction = 0.001}));

    // "To" of row 1 typed as 150: ten steps of 0.5 s.
    HWND table = GetDlgItem(page, TABLE);
    const TableCellPos cell{1, 0};
    ASSERT_EQ(SendMessageW(table, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&cell), 0), 0);
    SetFocus(table);
    wtest::Settle(10);
    // The first key opens the cell's editor, which takes the rest.
    auto target = [&] {
        HWND editor = GetDlgItem(table, kCellEditor);
        return W(editor ? editor : table);
    };
    for (char c : std::string("150")) {
        QTest::keyClick(target(), c);
        wtest::Settle(10);
    }
    QTest::keyClick(target(), Qt::Key_Return);
    wtest::RunUntil([&] { return Text(page, SWEEP_TIME) == L"5.0"; }, 2000);
    EXPECT_EQ(Text(page, SWEEP_TIME), L"5.0");
    EXPECT_EQ(Row(0).to, 150.0) << "the table is read back into its block";
    EXPECT_EQ(Row(0).from, 100.0);
    // The total time cannot be typed over.
    HWND time = GetDlgItem(page, SWEEP_TIME);
    SetFocus(time);
    QTest::keyClick(W(time), '9');
    EXPECT_EQ(Text(page, SWEEP_TIME), L"5.0");

    HWND startStop = Open(HM8135_StartStopPageProc, 262, 40);
    for (int id : {INITIAL_RF, FINAL_RF, 4000, 4025}) EXPECT_NE(GetDlgItem(startStop, id), nullptr) << id;
}

TEST_F(Hm8135Pages, PanelDrawsTheProfileAndFollowsTheSweep) {
    // Steps of 50 s: no step comes while the panel is looked at.
    drvtest::TimeScale slow(100);
    auto* sim = StartOn(std::make_unique<vsim::DollarSim>(vsim::meters::Hm8135Model()), HM8135_Create);
    ASSERT_NE(sim, nullptr);
    sim->Set("freq_hz", 250000000);
    sim->Set("rf", 1);
    HWND panel = Open(HM8135_PanelProc, 272, 176);
    Hm8135Sweep* s = HM8135_SweepOf(dev.get());
    EXPECT_EQ(s->panel.load(), panel);
    for (int id : {RF, FREQUENCY, LEVEL, MODULATION, STATUS, SIGNAL, STOP_MODE, kGraph, kStart, kStop})
        EXPECT_NE(GetDlgItem(panel, id), nullptr) << id;
    EXPECT_EQ(ProfilePoints(panel), 2u);
    EXPECT_EQ(Marker(panel).point.x, 0.0);
    EXPECT_EQ(Marker(panel).point.y, 100.0) << "the cross-hair starts at the first point";

    // Two ticks of three read nothing; the third, the signal not measured,
    // reads it.
    ASSERT_NE(dev->signals, nullptr);
    dev->signals[0].disabled = 1;
    EXPECT_EQ(Ticks(3, 1), (drvtest::Cmds{":FREQ?; :OUTP?; :POW?"}));
    wtest::RunUntil([&] { return Text(panel, STATUS) == L"Active"; }, 2000);
    EXPECT_EQ(Text(panel, STATUS), L"Active");
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "hm8135_panel", {.badFraction = 0.001}));

    Click(panel, kStart);
    EXPECT_EQ(s->running.load(), 1);
    // Where the sweep is, the cross-hair goes at the next tick.
    s->elapsed.store(12.5);
    s->frequency.store(162.5);
    SendMessageW(panel, WM_TIMER, 1, 0);
    EXPECT_EQ(Marker(panel).point.x, 12.5);
    EXPECT_EQ(Marker(panel).point.y, 162.5);
    Click(panel, kStop);
    EXPECT_EQ(s->running.load(), 0);
    wtest::RunUntil([&] { return sim->Commands().back() == ":OUTP 0"; }, 2000);
    const auto cmds = sim->Commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), ":FREQ 100000000"), cmds.end());
    EXPECT_EQ(cmds.back(), ":OUTP 0");

    // A preparation's new profile: three rows, six points.
    const Hm8135Row rows[HM8135_ROWS] = {{100, 300, 5, 0.5}, {50, 40, 3, 2}, {1, 2, 0.3, 1}};
    HM8135_StoreTable(static_cast<uint8_t*>(dev->params[TABLE].val.blob.data), rows);
    HM8135_BuildProfile(rows, s);
    EXPECT_EQ(SendMessageW(panel, kProfileChanged, 0, 0), 1);
    EXPECT_EQ(ProfilePoints(panel), 6u);

    // The status texts by the status record's value.
    for (uint32_t value : {0u, 2u, 7u}) {
        dev->params[STATUS].val.u = value;
        SendMessageW(panel, DUIM_UPDATECONTROL, STATUS, 0);
        EXPECT_EQ(Text(panel, STATUS), value == 0 ? L"Standby" : value == 2 ? L"Sweeping" : L"Unknown");
    }
    DestroyWindow(panel);
    EXPECT_EQ(s->panel.load(), nullptr);
}

}  // namespace
