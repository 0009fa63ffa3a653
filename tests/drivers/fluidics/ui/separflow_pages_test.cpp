// The SEPARFLOW FC 5-10's pages and panel under offscreen Qt: the valve
// grid filled from the table, typed into through the keyboard, shaded past
// the first zero time and stored back; the keyboard boxes of the start-up
// and stop page; the panel's poll cycle, state words and the program it
// restarts with each run, on the simulated collector.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/fluidics/separflow.h"
#include "drivers/fluidics/ui/collector_pages.h"
#include "drivers/kit/panel_fixture.h"
#include "foundation/bytes.h"
#include "platform/gui/winuser_ctl.h"
#include "sim/fluidics/register_units.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_table.h"
#include "support/reference_image.h"

#include <QApplication>

namespace {

using drvtest::Cmds;
using vsim::DollarSim;

// These numbers index dev->params and also serve as control ids, so STATE picks both params[STATE]
// and the panel's state text. The grid's id, kGrid, matches VALVE_TABLE in the same way.
enum { STATE = 1, VALVE_TABLE = 3, VIAL_POSITION = 4, TIME = 5, T_MODE = 6, LOCK = 7, UNLOCK = 8 };
constexpr int kGrid = 3;

// Whether the vial count is measured; Qt's "signals" keyword is put aside
// to reach the device context's member.
#pragma push_macro("signals")
#undef signals
// The flag is stored inverted: a measured signal has disabled at 0. Entry 0 must exist first,
// which the panel test makes sure of with DEV_BuildSignals and its check of signalCount.
void SetVialMeasured(DeviceContext* dev, bool measured) { dev->signals[0].disabled = measured ? 0u : 1u; }
#pragma pop_macro("signals")

// Called before each grab, since a focused control can draw a caret or focus frame that the
// reference picture would not match.
void ClearFocus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

class SeparflowPages : public drvtest::PanelFixture {
protected:
    // The table class has to be registered before a page with the grid is opened. The result is
    // not asserted, because 0 is also what a later test in the same process gets.
    void SetUp() override {
        PanelFixture::SetUp();
        VSL_RegisterVistrelCtrls(nullptr, VSLR_TABLE);  // 0 when registered already
    }
    // Points into the device's own table, so it is usable only after Create. Entry i is a
    // little-endian 16-bit count of tenths at byte 2 * i.
    uint8_t* Block() { return static_cast<uint8_t*>(dev->params[VALVE_TABLE].val.blob.data); }
    // Writes counts from the first entry on, 10 meaning 1.0, and leaves the entries after the list
    // as they were. Call it before Open, which fills the grid from the table, and pass at most
    // SEPARFLOW_ENTRIES counts.
    void SetTimes(std::initializer_list<uint16_t> counts) {
        int i = 0;
        for (uint16_t c : counts) StoreLE16(Block() + 2 * i++, c);
    }
    // Reads what the grid holds, not the stored table; the two differ until DUIM_READSETTINGS. The
    // row counts from 0 and the column is the grid's only one.
    static double Cell(HWND grid, uint32_t row) {
        TableCellPos pos{0, row};
        TableCell cell{};
        SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
        return cell.value.v.d;
    }
    // The rows drawn grey, by their numbers (1..10).
    static std::string GreyRows(HWND grid) {
        // Only the text colour decides. Each number is followed by a blank, so the expected
        // strings end in one too.
        std::string out;
        for (uint32_t r = 0; r < SEPARFLOW_ENTRIES; ++r) {
            TableRowInfo ri{};
            ri.mask = TRI_TEXTCOLOR | TRI_BKCOLOR | TRI_COLORFLAGS;
            SendMessageW(grid, VSLM_TABLE_GETROW, r, reinterpret_cast<LPARAM>(&ri));
            if (ri.textColor == 0x808080) out += std::to_string(r + 1) + " ";
        }
        return out;
    }
    // Selects a cell and types into it through the keyboard; Enter stores it.
    void TypeInto(HWND grid, uint32_t row, const char* text) {
        // The grid must have both the selection and the focus before the first key. The focused
        // window is looked up again for every key and for Enter, because an editor opened by
        // typing may take the focus from the grid; a focus proxy, where there is one, gets the key
        // instead.
        TableCellPos pos{0, row};
        SendMessageW(grid, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
        SetFocus(grid);
        for (const char* p = text; *p; ++p) {
            QWidget* w = W(GetFocus() ? GetFocus() : grid);
            QTest::keyClick(w->focusProxy() ? w->focusProxy() : w, *p);
            wtest::Settle(3);
        }
        QWidget* w = W(GetFocus() ? GetFocus() : grid);
        QTest::keyClick(w->focusProxy() ? w->focusProxy() : w, Qt::Key_Return);
        wtest::Settle(5);
    }
};

TEST_F(SeparflowPages, ValveGridShadesAfterTheFirstZeroAndStoresTyping) {
    Create(SEPARFLOW5_10_Create);
    // Tenths: the rows become 1.0, 2.0, 0, 5.0 and 6.0. The zero stands between used rows on
    // purpose, so that shading must go by the first zero and not by the last filled row.
    SetTimes({10, 20, 0, 50, 60});
    HWND page = Open(dev->ops.OpParamPage, 270, 140);
    HWND grid = GetDlgItem(page, kGrid);
    ASSERT_NE(grid, nullptr);
    wchar_t name[32] = {};
    GetWindowTextW(grid, name, 32);
    EXPECT_STREQ(name, L"grad_tab");
    uint32_t rows = 0, cols = 0;
    SendMessageW(grid, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), reinterpret_cast<LPARAM>(&cols));
    EXPECT_EQ(rows, 10u);
    EXPECT_EQ(cols, 1u);
    EXPECT_DOUBLE_EQ(Cell(grid, 0), 1.0);
    // Row 4 lies past the zero and is drawn grey, yet it keeps its 5.0.
    EXPECT_DOUBLE_EQ(Cell(grid, 3), 5.0);
    EXPECT_EQ(GreyRows(grid), "4 5 6 7 8 9 10 ") << "the first zero (row 3) still counts";
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "fluidics_separflow_param_page"));

    // The third time typed as 3.04: kept to one decimal, the grey rows now
    // begin after row 5, the new first zero.
    TypeInto(grid, 2, "3.04");
    EXPECT_DOUBLE_EQ(Cell(grid, 2), 3.0);
    // Rows 1 to 5 now hold 1.0, 2.0, 3.0, 5.0 and 6.0. Row 6 is the first zero and still counts,
    // so grey starts at row 7.
    EXPECT_EQ(GreyRows(grid), "7 8 9 10 ");
    EXPECT_EQ(LoadLE16(Block() + 4), 0) << "nothing stored before the read request";
    // The last row, typed above the range: the cell may show 180.0 at most, which is 1800 in the
    // stored tenths at byte 18.
    TypeInto(grid, 9, "250");
    EXPECT_LE(Cell(grid, 9), 180.0) << "held to the collector's range";
    // Only this message copies the grid into the table: 3.0 becomes 30 at byte 4, and the
    // untouched 5.0 stays 50 at byte 6.
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(LoadLE16(Block() + 4), 30);
    EXPECT_EQ(LoadLE16(Block() + 6), 50);
    EXPECT_LE(LoadLE16(Block() + 18), 1800);
}

TEST_F(SeparflowPages, StartStopPageHoldsTheKeyboardBoxes) {
    Create(SEPARFLOW5_10_Create);
    // Set before the page opens, so that the two boxes start out different and a mix-up of their
    // records would show.
    dev->params[UNLOCK].val.u = 0;
    HWND page = Open(dev->ops.OpStartStopPage, 270, 50);
    ASSERT_NE(GetDlgItem(page, LOCK), nullptr);
    ASSERT_NE(GetDlgItem(page, UNLOCK), nullptr);
    EXPECT_EQ(SendDlgItemMessageW(page, LOCK, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendDlgItemMessageW(page, UNLOCK, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "fluidics_separflow_start_stop_page"));
    // Both boxes are flipped, so each record must end up with the opposite of what it held before.
    Click(page, LOCK);
    Click(page, UNLOCK);
    SendMessageW(page, DUIM_READSETTINGS, 0, 0);
    EXPECT_EQ(dev->params[LOCK].val.u, 0u);
    EXPECT_EQ(dev->params[UNLOCK].val.u, 1u);
}

TEST_F(SeparflowPages, PanelPollsInThreesAndRestartsTheProgramWithEachRun) {
    auto owned = std::make_unique<DollarSim>(vsim::fluidics::SeparflowModel());
    // Nothing below advances this clock, so the program started later is still running when its
    // state is checked.
    owned->UseManualClock(0);
    DollarSim* sim = StartOn(std::move(owned), SEPARFLOW5_10_Create);
    ASSERT_NE(sim, nullptr);
    DEV_BuildSignals(dev.get());
    ASSERT_GE(dev->signalCount, 1);
    // Values the poll should bring back: vial 4 is shown as it is, state 2 as "Done".
    sim->Set("vial", 4);
    sim->Set("state", 2);
    HWND panel = Open(dev->ops.OpPanel, 275, 120);
    HWND set = GetDlgItem(panel, DUI_OPSET_ID);
    ASSERT_NE(set, nullptr);
    EXPECT_NE(GetPropW(set, L"PROPENABLE"), nullptr) << "\"Set\" stays usable while a run disables the panel";
    // Vial position is read only while its signal is not measured.
    SetVialMeasured(dev.get(), false);
    // One record per tick, three ticks to a cycle. With the vial signal measured the same three
    // ticks send no F30, so two commands are expected next.
    EXPECT_EQ(Ticks(3, 3), (Cmds{"F02", "F30", "F31"}));
    SetVialMeasured(dev.get(), true);
    EXPECT_EQ(Ticks(3, 2), (Cmds{"F02", "F31"}));
    EXPECT_TRUE(wtest::RunUntil([&] { return Text(panel, STATE) == L"Done"; }, 4000));
    wtest::RunUntil([&] { return Text(panel, VIAL_POSITION) == L"4"; }, 4000);
    const std::wstring vial = Text(panel, VIAL_POSITION);
    EXPECT_EQ(vial, L"4") << std::string(vial.begin(), vial.end());
    // Each state is put straight into the record and the control told to refresh, so the words are
    // checked without waiting for the collector.
    for (auto [state, shown] : {std::pair<uint32_t, const wchar_t*>{0, L"Stopped"}, {1, L"Running"}, {2, L"Done"}}) {
        dev->params[STATE].val.u = state;
        SendMessageW(panel, DUIM_UPDATECONTROL, STATE, 0);
        EXPECT_EQ(Text(panel, STATE), shown);
    }
    ClearFocus();
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "fluidics_separflow_panel"));

    sim->Set("t1", 10);  // a program that runs for a while
    // Taken just before the run starts, so that the commands of the earlier polls are cut off from
    // the comparison.
    const size_t before = sim->Commands().size();
    SendMessageW(panel, OCM_RUNSTARTED, 0, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return sim->Commands().size() >= before + 3; }, 4000));
    const Cmds all = sim->Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()), (Cmds{"F00", "F00", "F01"}));
    EXPECT_EQ(sim->Get("state"), 1);

    // Another entry is chosen first, so that the 0 read after disabling shows that the panel
    // itself went back to "Set next". The click must then bring the vial to 5, one past the 4 set
    // above.
    SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_SETCURSEL, 2, 0);
    SendMessageW(panel, OCM_ENABLE, 0, 0);
    EXPECT_EQ(SendDlgItemMessageW(panel, DUI_OPLIST_ID, CB_GETCURSEL, 0, 0), 0) << "\"Set next\" chosen";
    EXPECT_TRUE(IsWindowEnabled(set));
    Click(panel, DUI_OPSET_ID);
    EXPECT_TRUE(wtest::RunUntil([&] { return sim->Get("vial") == 5; }, 4000)) << "the next vial while disabled";
}

}  // namespace
