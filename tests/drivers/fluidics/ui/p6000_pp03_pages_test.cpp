// The P6000's and the PP03C-G's pages and panels under offscreen Qt on their
// simulated pumps: the model's ranges on the edits, the panels' polling and
// status texts, and the PP03C-G's gradient grid edited by keyboard (shares
// kept within 100 %, segments added and taken out again) whose rows reach
// the driver's block and, through it, the pump.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/dollar/ui/sim_gui_test.h"
#include "drivers/fluidics/p6000.h"
#include "drivers/fluidics/pp03c_g.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/fluidics/pumps.h"
#include "sim/fluidics/register_units.h"
#include "vistrel_dll/src/vistrel.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "support/reference_image.h"
#include <QTest>
#include <QWidget>

namespace {

constexpr int kComPort = 9;
// Control id of the gradient table on the PP03C-G's parameter page. It equals P6000_SET_FLOW,
// which is harmless because the two belong to different pages.
constexpr int kGrid = 6;
using Cmds = std::vector<std::string>;
// Each number serves both as a control id on the page or panel and as an index into the device's
// params, as P6000_STATUS does below.
enum { P6000_PUMP = 4, P6000_SET_FLOW = 6, P6000_LOW = 8, P6000_HIGH = 9, P6000_STATUS = 15, P6000_ADDRESS = 19 };

class PumpPagesTest : public dollartest::SimPanelTest {
protected:
    void SetUp() override {
        SimPanelTest::SetUp();
        // The gradient grid is a table control of this library. Its window class has to be
        // registered before a page holding one is created.
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);
    }
    // The device travels as the creation parameter, so it must be started before a page is opened.
    // A failed creation is reported but does not end the test, which is why the callers assert the
    // handle again.
    HWND OpenPage(DevDialogProc proc, int cx = 270, int cy = 260) {
        HWND page = UTL_CreateDialogTemplate(nullptr, nullptr, WS_VISIBLE, L"Page", 0, 0, cx, cy, proc,
                                             reinterpret_cast<LPARAM>(dev_));
        EXPECT_NE(page, nullptr);
        windows_.push_back(page);
        wtest::SettleShown(page, 20);
        return page;
    }
    // Takes a CommandCount() noted earlier and returns what was sent after it. A start at or
    // beyond the end gives an empty list.
    Cmds CommandsSince(size_t from) const {
        const Cmds all = sim_->Commands();
        return from < all.size() ? Cmds(all.begin() + static_cast<long>(from), all.end()) : Cmds{};
    }
    // What an edit holds after being asked to hold `wanted`.
    static double Held(HWND page, int id, double wanted) {
        // The edit takes a double as two 32-bit words in memory order, so its bytes are copied,
        // not converted.
        uint32_t words[2];
        std::memcpy(words, &wanted, sizeof words);
        // A value out of range is not refused: the call still returns 0 and the edit holds the
        // nearest limit. The tests find a limit by asking for something beyond it.
        EXPECT_EQ(UTL_SetValidatedValue(GetDlgItem(page, id), words[0], words[1]), 0);
        double held = 0;
        EXPECT_EQ(UTL_GetValidatedValue(GetDlgItem(page, id), &held), 0);
        return held;
    }
    // Selecting through CB_SETCURSEL sends no notification, so the page is told by hand. Model -1
    // clears the selection, which makes the page use its fallback limits.
    static void ChooseModel(HWND page, int model) {
        HWND list = GetDlgItem(page, 0);
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(model), 0);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    }
    // Selects a cell and types into it through the keyboard; Enter stores it.
    void TypeInto(HWND grid, uint32_t column, uint32_t row, const char* text) {
        TableCellPos pos{column, row};
        SendMessageW(grid, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
        SetFocus(grid);
        wtest::Settle(3);
        for (const char* p = text; *p; ++p) {
            // The receiver is looked up again for every key, because typing can move the focus
            // from the grid to an editor in the cell. A focus proxy, where there is one, gets the
            // key in its place.
            QWidget* w = W(GetFocus() ? GetFocus() : grid);
            QTest::keyClick(w->focusProxy() ? w->focusProxy() : w, *p);
            wtest::Settle(3);
        }
        QWidget* w = W(GetFocus() ? GetFocus() : grid);
        QTest::keyClick(w->focusProxy() ? w->focusProxy() : w, Qt::Key_Return);
        wtest::Settle(5);
    }
    // Returns the value for the caller to interpret: the shares in columns 0 to 2 are read as
    // integers, the time in column 3 as a double.
    static TableValue Cell(HWND grid, uint32_t column, uint32_t row) {
        TableCellPos pos{column, row};
        TableCell cell{};
        SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
        return cell.value;
    }
    // A row as the grid shows it: A, B, C and the time in 0.1 min.
    static std::vector<uint32_t> Row(HWND grid, uint32_t row) {
        // Half a unit is added because the cast cuts off: 12.5 min gives 125.5 and so 125, while a
        // product of 124.999 would otherwise become 124.
        return {Cell(grid, 0, row).v.u, Cell(grid, 1, row).v.u, Cell(grid, 2, row).v.u,
                static_cast<uint32_t>(Cell(grid, 3, row).v.d * 10 + 0.5)};
    }
    // Points into the device's own parameter, so writes through it change what the page shows and
    // what the driver sends.
    uint8_t* Block() { return static_cast<uint8_t*>(dev_->params[PP03_TABLE].val.blob.data); }
};

TEST_F(PumpPagesTest, P6000PageFollowsTheModel) {
    StartDeviceOn(std::make_unique<vsim::DollarSim>(vsim::fluidics::P6000Model()), P6000_Create, kComPort);
    HWND page = OpenPage(dev_->ops.OpParamPage, 270, 140);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "fluidics_params_p6000"));
    EXPECT_EQ(Held(page, P6000_SET_FLOW, 5000.0), 999.9) << "the P1000 the method starts with";
    struct Case {
        int model;
        double flow, pressure;
    } cases[] = {{0, 99.9, 20}, {2, 599.5, 15}, {4, 2999.9, 10}, {-1, 999.9, 10}};
    // 5000 and 50 lie above every model's range, so the edits answer with their upper limits:
    // model 0 gives 99.9 and 20. Without a model the flow limit is 999.9 and the pressure limit
    // 10.
    for (const Case& c : cases) {
        ChooseModel(page, c.model);
        EXPECT_EQ(Held(page, P6000_SET_FLOW, 5000.0), c.flow) << c.model;
        EXPECT_EQ(Held(page, P6000_LOW, 50.0), c.pressure) << c.model;
        EXPECT_EQ(Held(page, P6000_HIGH, 50.0), c.pressure) << c.model;
    }
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 0)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, P6000_SET_FLOW))) << "only the model list follows the level";

    HWND start = OpenPage(dev_->ops.OpStartStopPage, 270, 60);
    ASSERT_NE(start, nullptr);
    EXPECT_NE(GetDlgItem(start, 17), nullptr);
    EXPECT_NE(GetDlgItem(start, 18), nullptr);
}

TEST_F(PumpPagesTest, P6000PanelAsksTheStatusEveryEighthTick) {
    StartDeviceOn(std::make_unique<vsim::DollarSim>(vsim::fluidics::P6000Model()), P6000_Create, kComPort);
    dev_->params[P6000_ADDRESS].val.u = 5;
    sim_->Set("state", 3);
    HWND panel = CreatePanel();
    ASSERT_NE(panel, nullptr);
    Ticks(panel, 9);
    // The simulator lists commands without their closing character, so it is taken off the built
    // frame before comparing. The 5 is the address stored above.
    std::string frame = vsim::fluidics::P6000Frame(5, 4, "");
    frame.pop_back();
    EXPECT_EQ(sim_->Commands(), (Cmds{frame, frame})) << "ticks 0 and 8";
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, P6000_STATUS) == L"Purge"; }));
    // State 3 reads "Purge", and the pump still counts as running.
    EXPECT_EQ(dev_->params[P6000_PUMP].val.u, 1u);
    // The texts are drawn from the stored parameter without asking the pump. States 7 and 0 share
    // the text "Ready".
    for (auto [state, shown] : {std::pair{1u, L"Running"}, {2u, L"Start"}, {7u, L"Ready"}, {0u, L"Ready"}}) {
        dev_->params[P6000_STATUS].val.u = state;
        SendMessageW(panel, DUIM_UPDATECONTROL, P6000_STATUS, 0);
        EXPECT_EQ(Text(panel, P6000_STATUS), shown);
    }
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "fluidics_panel_p6000",
                                        {.perChannel = 24, .badFraction = 0.0005}));
}

// The grid edited by keyboard: the share just typed stands, C follows, a
// segment added and taken out again, and what the page stores is what the
// pump is sent.
TEST_F(PumpPagesTest, Pp03GradientGridReachesTheDriverAndThePump) {
    StartDeviceOn(std::make_unique<vsim::DollarSim>(vsim::fluidics::Pp03Model()), PP03C_G_Create, kComPort);
    // Written before the page opens so that the grid has something to show: A 60, B 30 and time
    // 50, which is 5.0 min. C is not stored but results as 100 - 60 - 30 = 10.
    PP03C_G_PutSegment(Block(), 1, {60, 30, 50});
    HWND page = OpenPage(dev_->ops.OpParamPage, 270, 260);
    ASSERT_NE(page, nullptr);
    HWND grid = GetDlgItem(page, kGrid);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(Row(grid, 0), (std::vector<uint32_t>{100, 0, 0, 0}));
    EXPECT_EQ(Row(grid, 1), (std::vector<uint32_t>{60, 30, 10, 50}));
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "fluidics_params_pp03c_g"));

    // Segment 2 added: A 50, then B 70 gives way to A 30.
    TypeInto(grid, 0, 2, "50");
    // The new segment's B is 0, so C takes the rest: 100 - 50 - 0 = 50.
    EXPECT_EQ(Row(grid, 2), (std::vector<uint32_t>{50, 0, 50, 0}));
    TypeInto(grid, 1, 2, "70");
    // 50 + 70 would be 120, so A drops to 30 and C to 0. The share typed last is the one that
    // stands.
    EXPECT_EQ(Row(grid, 2), (std::vector<uint32_t>{30, 70, 0, 0}));
    TypeInto(grid, 3, 2, "12.5");
    EXPECT_EQ(Row(grid, 2)[3], 125u);
    // Segment 3: B 50 first (A gives way), then A 70 (B gives way).
    TypeInto(grid, 1, 3, "50");
    // A fresh row counts as A 100, so typing B 50 first takes 50 away from A.
    EXPECT_EQ(Row(grid, 3), (std::vector<uint32_t>{50, 50, 0, 0}));
    TypeInto(grid, 0, 3, "70");
    // The same rule the other way round: 70 + 50 is over 100, so B falls to 30.
    EXPECT_EQ(Row(grid, 3), (std::vector<uint32_t>{70, 30, 0, 0}));
    TypeInto(grid, 3, 3, "20");
    // Segment 4 added, then taken out again: its time back to 0 ends the program before it.
    TypeInto(grid, 3, 4, "30");
    EXPECT_EQ(Row(grid, 4)[3], 300u);
    TypeInto(grid, 3, 4, "0");
    // A time of 0 puts the row back to the state of an unused one, A 100 and nothing else.
    EXPECT_EQ(Row(grid, 4), (std::vector<uint32_t>{100, 0, 0, 0}));
    // C cannot be typed into.
    TypeInto(grid, 2, 1, "55");
    EXPECT_EQ(Row(grid, 1), (std::vector<uint32_t>{60, 30, 10, 50}));

    // Until this message the edits live in the grid; it writes them to the driver's block, which
    // the checks below read.
    ASSERT_TRUE(SendMessageW(page, DUIM_READSETTINGS, 0, 0));
    struct Want {
        int n;
        uint32_t a, b, time;
    } wants[] = {{0, 100, 0, 0}, {1, 60, 30, 50}, {2, 30, 70, 125}, {3, 70, 30, 200}, {4, 100, 0, 0}};
    for (const Want& w : wants) {
        const Pp03Segment s = PP03C_G_GetSegment(Block(), w.n);
        EXPECT_EQ(s.a, w.a) << w.n;
        EXPECT_EQ(s.b, w.b) << w.n;
        EXPECT_EQ(s.time, w.time) << w.n;
    }
    // A segment takes four bytes, so 2 * 4 + 2 = 10 is the low byte of segment 2's time. 125 fits
    // in it alone.
    EXPECT_EQ(Block()[2 * 4 + 2], 125) << "time little-endian in the block";

    // The stored block is what the start-up write sends.
    const size_t before = sim_->CommandCount();
    EXPECT_EQ(dev_->ops.OpWrite(dev_, PP03_TABLE, &dev_->params[PP03_TABLE].val), 0);
    const Cmds sent = CommandsSince(before);
    ASSERT_EQ(sent.size(), 11u);
    // P13 is followed by hexadecimal fields: segment 02, B 1E = 30, A 46 = 70 in the order B, A
    // read the other way round is wrong here, so A is 1E = 30, B is 46 = 70, and the time 007D =
    // 125.
    EXPECT_EQ(sent[2], "P13021E46007D");
    EXPECT_EQ(sent[3], "P1303461E00C8");
    EXPECT_EQ(sim_->Get("a3"), 70);
    // The segment taken out again is sent too, with time 0, so the pump does not keep an older one
    // in its place.
    EXPECT_EQ(sim_->Get("s4"), 0);

    // What the pump holds comes back into the grid.
    sim_->Set("a5", 10);
    sim_->Set("b5", 20);
    sim_->Set("s5", 600);
    // Reading fills the block only; the grid changes with DUIM_SHOWSETTINGS. Segment 5 then
    // appears although segment 4 has time 0, with C as 100 - 10 - 20 = 70.
    EXPECT_EQ(dev_->ops.OpRead(dev_, PP03_TABLE), 0);
    SendMessageW(page, DUIM_SHOWSETTINGS, 0, 0);
    EXPECT_EQ(Row(grid, 5), (std::vector<uint32_t>{10, 20, 70, 600}));
}

TEST_F(PumpPagesTest, Pp03PageLimitsByModel) {
    StartDeviceOn(std::make_unique<vsim::DollarSim>(vsim::fluidics::Pp03Model()), PP03C_G_Create, kComPort);
    HWND page = OpenPage(dev_->ops.OpParamPage, 270, 260);
    ASSERT_NE(page, nullptr);
    struct Case {
        int model;
        double flowLow, flowHigh, pressureHigh;
    } cases[] = {{0, 100, 3000, 70}, {1, 25, 750, 250}, {4, 0.5, 400, 250}, {6, 200, 2000, 120}, {-1, 100, 3000, 70}};
    // 0.1 and 1e6 lie outside every range, so the edit returns its lower and upper limit. With no
    // model chosen the limits are those of model 0.
    for (const Case& c : cases) {
        ChooseModel(page, c.model);
        EXPECT_EQ(Held(page, PP03_SET_FLOW, 0.1), c.flowLow) << c.model;
        EXPECT_EQ(Held(page, PP03_SET_FLOW, 1e6), c.flowHigh) << c.model;
        EXPECT_EQ(Held(page, PP03_HIGH_LIMIT, 1e6), c.pressureHigh) << c.model;
    }
    SendMessageW(page, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, PP03_MODEL)));
    // The disabled list still takes messages sent to it directly, so the test can choose model 4
    // and see its index stored.
    ChooseModel(page, 4);
    ASSERT_TRUE(SendMessageW(page, DUIM_READSETTINGS, 0, 0));
    EXPECT_EQ(dev_->params[PP03_MODEL].val.u, 4u);

    HWND start = OpenPage(dev_->ops.OpStartStopPage, 270, 80);
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(start)->grab().toImage(), "fluidics_start_stop_pp03c_g"));
    EXPECT_EQ(SendDlgItemMessageW(start, PP03_LOCK, BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(PumpPagesTest, Pp03PanelReadsOneThingATickAndRestartsTheProgram) {
    StartDeviceOn(std::make_unique<vsim::DollarSim>(vsim::fluidics::Pp03Model()), PP03C_G_Create, kComPort);
    HWND panel = CreatePanel();
    ASSERT_NE(panel, nullptr);
    sim_->Set("pump", 1);
    sim_->Set("time10", 125);
    Ticks(panel, 8);
    EXPECT_EQ(sim_->Commands(), (Cmds{"P02", "P20", "P21", "P22", "P31", "P30", "P33", "P34"}))
        << "unmeasured signals are read by the panel";
    // The simulator counts the time in tenths, so 125 is shown as 12.5.
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, PP03_TIME) == L"12.5 / 0"; }));
    EXPECT_EQ(Text(panel, PP03_GRADIENT), L"Stopped");

    dollartest::SetSignalMeasured(dev_, 0, true);
    dollartest::SetSignalMeasured(dev_, 2, true);
    size_t before = sim_->CommandCount();
    Ticks(panel, 8);
    // P31 and P33 drop out and nothing takes their ticks, so eight ticks now bring six commands.
    EXPECT_EQ(CommandsSince(before), (Cmds{"P02", "P20", "P21", "P22", "P30", "P34"}))
        << "a measured pressure or composition is left to the measurement";

    before = sim_->CommandCount();
    SendMessageW(panel, OCM_RUNSTARTED, 0, 0);
    // The commands may still be on their way when the message returns, so their number is waited
    // for before the list is compared.
    EXPECT_TRUE(wtest::RunUntil([&] { return sim_->CommandCount() >= before + 3; }));
    EXPECT_EQ(CommandsSince(before), (Cmds{"P03", "P03", "P04"}));
    EXPECT_EQ(sim_->Get("gradient"), 1);
    dev_->params[PP03_GRADIENT].val.u = 1;
    SendMessageW(panel, DUIM_UPDATECONTROL, PP03_GRADIENT, 0);
    EXPECT_EQ(Text(panel, PP03_GRADIENT), L"Running");
    dev_->params[PP03_GRADIENT].val.u = 2;
    // The update names the pump, yet the gradient's text changes from "Running" to "Done":
    // refreshing the pump refreshes the gradient as well.
    SendMessageW(panel, DUIM_UPDATECONTROL, PP03_PUMP, 0);
    EXPECT_EQ(Text(panel, PP03_GRADIENT), L"Done");
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "fluidics_panel_pp03c_g",
                                        {.perChannel = 24, .badFraction = 0.0005}));
    before = sim_->CommandCount();
    SendMessageW(panel, OCM_RUNENDED, 0, 0);
    EXPECT_TRUE(wtest::RunUntil([&] { return sim_->CommandCount() >= before + 2; }));
    // Only the outcome is checked at the end of a run: the pump's program is stopped again.
    EXPECT_EQ(sim_->Get("gradient"), 0);
}

}  // namespace
