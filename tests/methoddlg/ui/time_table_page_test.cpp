// The "Control" page and its "Time table" sub-page: the grid filled from the
// method's control program, rows added and removed from the toolbar, cells
// typed, the table stored back into the method, the autostop raised above
// the last timed row, auto sort asked for, and the model's refusal of a
// table whose columns do not fit the devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device_list.h"
#include "devices/device_params.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "methoddlg/control_page.h"
#include "methoddlg/time_table_grid.h"
#include "methoddlg/ui/control_ui_support.h"
#include "model/control_config.h"
#include "testdrivers/control_test_device.h"
#include "veltar/resources/methoddlg_res.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

using mdltest::Step;

// Looked up anew at each call, because the page's window exists only while a dialog is running. A
// handle kept from one RunDialog to the next would name a destroyed window.
HWND ControlPage() { return GetDlgItem(MDL_GetFrameWindow(), IDD_MDL_CONTROL); }
// Null as long as the page above it is missing. The steps that wait for the page call this again
// and again, so it has to give null rather than fail before the dialog is built.
HWND TimePage() { return ControlPage() ? GetDlgItem(ControlPage(), IDD_MDL_TIMETABLE) : nullptr; }
HWND Grid() { return TimePage() ? GetDlgItem(TimePage(), 31) : nullptr; }
HWND Bar() { return TimePage() ? GetDlgItem(TimePage(), 21) : nullptr; }
constexpr int kOpsOffset = 16;  // the time offset of "Table useful operations"

// Gives the bit pattern of a double, not its rounded value, since CTL_SetCell takes a cell as two
// 32-bit halves. 2.5 is 0x4004000000000000, so its low half is 0 and its high half 0x40040000. The
// copy by memcpy avoids reading a double through a pointer of another type.
uint64_t D(double v) {
    uint64_t c;
    std::memcpy(&c, &v, sizeof c);
    return c;
}
// The way back from D: a stored cell of a DVT_DOUBLE column is read as a number through this.
// Comparing the raw cell with 0.5 would compare bits with a value.
double AsD(uint64_t c) {
    double v;
    std::memcpy(&v, &c, sizeof v);
    return v;
}

// Takes grid coordinates, column first. Grid column 0 is the time, so column k of the method is
// grid column k + 1. With the three columns of Program(), 4 is "Internal", 5 the row kind and 6
// the note. A text comes back as a pointer, so it is copied while the dialog is still open.
TableCell Cell(uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(Grid(), VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell;
}

// Each dialog test prepares method_ first, hands RunDialog a list of steps, and checks method_ and
// the recorded message boxes after it returns. A bare lambda returns whether an awaited state is
// there, and Do wraps an action. Values read from windows go into locals captured by reference,
// because the windows are gone when the checks run. The tests expect 1 from a run left by Ok() and
// 0 from one that is cancelled.
class TimeTablePageTest : public mdltest::ControlUiTest {
protected:
    // Columns end up in the order of the calls, which the cell indices in Program() rely on. The
    // type must match the way the cells are packed later: both halves of a double for DVT_DOUBLE,
    // the low half alone for the integer types. A failed ASSERT leaves this helper, not the test
    // that called it.
    void AddColumn(const wchar_t* descr, uint32_t fidx, uint32_t type, uint8_t decimals = 0) {
        TableColumn col{};
        col.varprec = decimals;
        UTL_CopyFieldW(col.descr, CTL_DESCR_LEN, descr);
        // Refers to the first device of the method's list. A test that wants its own pump driven
        // must therefore make that pump the first entry.
        col.didx = 0;
        col.fidx = fidx;
        col.vartype = type;
        ASSERT_EQ(CTL_InsertColumn(&method_.control, 0xFFFFFFFFu, &col), 0);
    }
    // Flow (double), Valve (unsigned), Mode (signed); rows at 0, 2 and 5 min.
    void Program() {
        // The columns go in before the rows, because the cells below are addressed by row and
        // column index.
        AddColumn(L"Flow", ctltest::kFlow, DVT_DOUBLE, 2);
        AddColumn(L"Valve", ctltest::kValve, DVT_UINT);
        AddColumn(L"Mode", ctltest::kMode, DVT_INT);
        const double times[] = {0, 2, 5};
        const double flows[] = {1.0, 2.5, 0.5};
        // Row 1, for example, gets the time 2, the flow 2.5, the valve 2 and the mode 0. The tests
        // select this row most often and look for its 2.5 afterwards.
        for (uint32_t i = 0; i < 3; ++i) {
            ASSERT_EQ(CTL_InsertRow(&method_.control, i, times[i], CTLROW_NORMAL, 0, nullptr), 0);
            ASSERT_EQ(CTL_SetCell(&method_.control, i, 0, static_cast<uint32_t>(D(flows[i])),
                                  static_cast<uint32_t>(D(flows[i]) >> 32)),
                      0);
            // An unsigned cell fits in the low half, so the high half is 0. The valve is i + 1,
            // which makes the rows 1, 2 and 3 and tells them apart.
            ASSERT_EQ(CTL_SetCell(&method_.control, i, 1, i + 1, 0), 0);
            ASSERT_EQ(CTL_SetCell(&method_.control, i, 2, 0, 0), 0);
        }
        CTL_SetRowNote(&method_.control, 1, L"gradient start");
    }
    // Clicks a toolbar button of the time table page.
    void Button(int command) {
        // TB_GETITEMRECT wants the position of the button, not its command, so the command is
        // turned into an index first. The click then lands in the middle of the rectangle and
        // takes the same way as one made with the mouse.
        const LRESULT index = SendMessageW(Bar(), TB_COMMANDTOINDEX, command, 0);
        RECT r{};
        SendMessageW(Bar(), TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        ClickAt(Bar(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // The column is a grid column: 0 types a time, 1 the first property.
    void TypeCell(uint32_t column, uint32_t row, const char* text) { TypeInto(Grid(), column, row, text); }
};

// Reads the grid through its messages and compares it with what Program() put into the method,
// then leaves by Cancel.
TEST_F(TimeTablePageTest, OpensOnTheTimeTableWithTheProgramInTheGrid) {
    Program();
    uint32_t rows = 0, columns = 0;
    std::vector<double> times, flows;
    std::vector<uint32_t> valves;
    std::wstring note;
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(3),
        Do([&] {
            rows = MDL_GridRows(Grid(), &columns);
            for (uint32_t i = 0; i < rows; ++i) {
                // The member of the union has to follow the column's type: times and flows are
                // doubles, the valve is an unsigned number. Reading the valve as a double would
                // give a meaningless value.
                times.push_back(Cell(0, i).value.v.d);
                flows.push_back(Cell(1, i).value.v.d);
                valves.push_back(Cell(2, i).value.v.u);
            }
            // A cell without a text has a null pointer, and a std::wstring must not be made from
            // null. The note then stays empty and the comparison below reports it.
            if (const auto* text = static_cast<const wchar_t*>(Cell(6, 1).value.data)) note = text;
            Shot(ControlPage(), "control_time_table");
            Click(GetDlgItem(Frame(), IDCANCEL));
        }),
    });
    EXPECT_EQ(r, 0);
    // Three program columns and four fixed ones: the time in front, and "Internal", the kind and
    // the note behind.
    EXPECT_EQ(columns, 3u + 4u);
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(times, (std::vector<double>{0, 2, 5}));
    EXPECT_EQ(flows, (std::vector<double>{1.0, 2.5, 0.5}));
    EXPECT_EQ(valves, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(note, L"gradient start");
}

// Runs the table through 0, 2, 5 to 0, 2, 5, 12.5, then to 1, 2, 5, 12.5, and after removing the
// second row to 1, 5, 12.5. The pauses between the steps let the page deal with one change before
// the next relies on its row numbers.
TEST_F(TimeTablePageTest, TypedRowsAreStoredSortedAndTheAutostopFollows) {
    Program();
    method_.analysis.AutostopEnable = 1;
    // Lies behind the last time of the program, 5, but before the 12.5 that is typed below, so
    // only the edit makes the correction necessary.
    method_.analysis.AutostopTime = 10.0;
    uint32_t afterAdd = 0, afterRemove = 0;
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] { Button(MDL_CMD_ADDROW); }),
        mdltest::Pause(2),
        Do([&] {
            // Counted before the cell is typed, because row 3 exists only if the button has added
            // it.
            afterAdd = MDL_GridRows(Grid());
            // The new last row gets a time before the others: auto sort moves it up.
            TypeCell(0, 3, "12.5");
        }),
        mdltest::Pause(2),
        Do([&] { TypeCell(0, 0, "1"); }),
        mdltest::Pause(2),
        Do([&] {
            // The selection decides which row the button removes. Index 1 is still the 2 min row,
            // since typing 1 into the first row has not changed the order.
            TableCellPos pos{0, 1};
            SendMessageW(Grid(), VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
            Button(MDL_CMD_REMOVEROW);
        }),
        mdltest::Pause(2),
        Do([&] {
            afterRemove = MDL_GridRows(Grid());
            Ok();
        }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(afterAdd, 4u);
    EXPECT_EQ(afterRemove, 3u);
    ASSERT_EQ(method_.control.rowCount, 3u);
    // 0 -> 1 min sorted behind nothing; the 2 min row was removed.
    EXPECT_DOUBLE_EQ(method_.control.rows[0].time, 1.0);
    // The former third row has moved up one place, because the 2 min row before it is gone.
    EXPECT_DOUBLE_EQ(method_.control.rows[1].time, 5.0);
    EXPECT_DOUBLE_EQ(method_.control.rows[2].time, 12.5);
    // The added row copied the last one's cells.
    EXPECT_DOUBLE_EQ(AsD(method_.control.rows[2].cells[0]), 0.5);
    // The last timed row lies at 12.5 and the corrected stop a tenth of a minute behind it.
    EXPECT_DOUBLE_EQ(method_.analysis.AutostopTime, 12.6);
    // The check for an empty list comes first, because back() on an empty vector is undefined.
    ASSERT_FALSE(mdltest::Boxes().empty());
    EXPECT_EQ(mdltest::Boxes().back().text, L"Autostop was corrected for maximal control time.");
}

// Both changes are made in the method before the dialog opens, so the curves drawn on opening must
// already respect them.
TEST_F(TimeTablePageTest, CurvesFollowTheGridAndLeaveQuickRowsOut) {
    Program();
    method_.control.rows[2].kind = CTLROW_QUICK;
    method_.control.rows[1].action = 1;  // "Ext. mark"
    LRESULT plots = 0;
    std::vector<double> xs, ys;
    int marks = 0;
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] {
            // The graph is item 11 of the page. It is asked while the dialog is open, and its
            // points are copied out before Cancel destroys it.
            HWND graph = GetDlgItem(TimePage(), 11);
            plots = SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0);
            GraphPlotInfo flow{};
            // Asks for the points alone. Plot 0 is the one of the first program column, the flow.
            flow.mask = VSLGP_DATA;
            SendMessageW(graph, VSLM_GRAPH_GETPLOT, 0, reinterpret_cast<LPARAM>(&flow));
            for (uint32_t i = 0; i < flow.data.count; ++i) {
                xs.push_back(flow.data.x[i]);
                ys.push_back(flow.data.y[i]);
            }
            marks = static_cast<int>(SendMessageW(graph, VSLM_GRAPH_GETMARKCOUNT, 0, 0));
            Click(GetDlgItem(Frame(), IDCANCEL));
        }),
    });
    EXPECT_EQ(r, 0);
    // One plot for each program column. A quick row shortens the curves but takes none of them
    // away.
    EXPECT_EQ(plots, 3);
    // Stairs through the rows at 0 and 2 min; the quick row at 5 min is no part of it.
    ASSERT_FALSE(xs.empty());
    // With the 5 min row left out, the curve runs from flow 1.0 at 0 min to 2.5 at 2 min. Had the
    // quick row taken part, the last value would be 0.5 and a point would lie beyond 2.
    EXPECT_DOUBLE_EQ(xs.front(), 0.0);
    EXPECT_DOUBLE_EQ(ys.front(), 1.0);
    EXPECT_DOUBLE_EQ(ys.back(), 2.5);
    for (double x : xs) EXPECT_LE(x, 2.0);
    // Row 1 alone has an action that makes a mark. The other rows keep action 0.
    EXPECT_EQ(marks, 1);
}

// A table whose rows all lie at one time, with columns or without: the time
// axis starts there and spans ten units, as an empty table's does, instead
// of a millionth of a minute around it (or a tenth before the start).
TEST_F(TimeTablePageTest, RowsAllAtOneTimeGiveTheTimeAxisASpan) {
    // Both passes use the same method_, so the table of the first pass is taken down row by row
    // and column by column before the second is built.
    for (bool columns : {true, false}) {
        SCOPED_TRACE(columns);
        while (method_.control.rowCount) ASSERT_EQ(CTL_RemoveRow(&method_.control, 0), 0);
        while (method_.control.columnCount) ASSERT_EQ(CTL_RemoveColumn(&method_.control, 0), 0);
        if (columns) AddColumn(L"Flow", ctltest::kFlow, DVT_DOUBLE, 2);
        // Two rows at the same time are accepted. With a column their flows are 1.0 and 2.0, so
        // the values do have a span and the time axis alone has none.
        for (uint32_t i = 0; i < 2; ++i) {
            ASSERT_EQ(CTL_InsertRow(&method_.control, i, 0.0, CTLROW_NORMAL, 0, nullptr), 0);
            if (columns) {
                const double flow = 1.0 + i;
                ASSERT_EQ(CTL_SetCell(&method_.control, i, 0, static_cast<uint32_t>(D(flow)),
                                      static_cast<uint32_t>(D(flow) >> 32)),
                          0);
            }
        }
        GraphAxisInfo x{};
        const INT_PTR r = RunDialog({
            [] { return TimePage() && IsWindowVisible(TimePage()); },
            mdltest::Pause(2),
            Do([&] {
                // The mask names the fields that the graph has to fill. Both limits start at 0, so
                // an unanswered message would fail the check for 10.
                x.mask = VSLGA_MIN | VSLGA_MAX;
                SendMessageW(GetDlgItem(TimePage(), 11), VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&x));
                Click(GetDlgItem(Frame(), IDCANCEL));
            }),
        });
        EXPECT_EQ(r, 0);
        EXPECT_DOUBLE_EQ(x.min, 0.0);
        EXPECT_DOUBLE_EQ(x.max, 10.0);
    }
}

// The station's own pump, opened, gets the selected row's values at once
// (Alt+P on the grid); the method keeps its table.
TEST_F(TimeTablePageTest, PerformCurrentRowWritesTheRowToTheStationsPump) {
    Program();
    // Empties the list so that the new pump becomes device 0, the one the columns of Program()
    // refer to.
    DEV_ClearList(&method_.devices);
    DeviceContext* pump = ctltest::MakePump(recorder_, L"P", true);
    ASSERT_NE(pump, nullptr);
    ASSERT_EQ(DEV_AddToList(pump, &method_.devices), 0);
    method_.state = MSTATE_READY;
    // Throws away what was recorded while the pump was made, so that the log read later belongs to
    // the dialog run.
    recorder_.Take();
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] {
            TableCellPos pos{1, 1};
            SendMessageW(Grid(), VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
            SetFocus(Grid());
            // A widget may hand its focus to another one. The key has to go to that proxy if there
            // is one, because it is the widget that takes the keyboard input.
            QWidget* w = W(Grid());
            QTest::keyClick(w->focusProxy() ? w->focusProxy() : w, Qt::Key_P, Qt::AltModifier);
        }),
        mdltest::Pause(3),
        Do([&] { Click(GetDlgItem(Frame(), IDCANCEL)); }),
    });
    EXPECT_EQ(r, 0);
    // Waits for the pump's pending work before the log is taken. Without it the write could still
    // be under way and be missing from the log.
    ASSERT_TRUE(ctltest::Drain(pump));
    const std::vector<std::string> log = recorder_.Take();
    // The flow of the selected row, 2.5. The entry is searched for and not expected at a fixed
    // place, since other entries may stand around it.
    EXPECT_NE(std::find(log.begin(), log.end(), "w 0 2.5"), log.end()) << ::testing::PrintToString(log);
    EXPECT_DOUBLE_EQ(method_.control.rows[1].time, 2.0);
}

// "Configure properties...": the pump's flow and its actions become columns
// of the right types; the same property twice is refused.
TEST_F(TimeTablePageTest, ChosenPropertiesBecomeColumnsWithTheirTypes) {
    uint32_t gridColumns = 0;
    std::wstring state;
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] { Button(MDL_CMD_PROPERTIES); }),
        [] { return GetDlgItem(Active(), 12) && Active() != Frame(); },
        mdltest::Pause(2),
        Do([&] {
            // Read before the first property is added, because the text describes the still empty
            // configuration.
            state = ItemText(Active(), 16);
            SendDlgItemMessageW(Active(), 12, CB_SETCURSEL, 0, 0);  // Flow
            Click(GetDlgItem(Active(), 13));
        }),
        mdltest::Pause(2),
        Do([&] { Click(GetDlgItem(Active(), 13)); }),
        mdltest::Pause(2),
        Do([&] {
            // The actions are the last entry of the list, so their index is taken from the count
            // and does not depend on how many properties the pump has.
            const LRESULT n = SendDlgItemMessageW(Active(), 12, CB_GETCOUNT, 0, 0);
            SendDlgItemMessageW(Active(), 12, CB_SETCURSEL, n - 1, 0);  // the pump's actions
            Click(GetDlgItem(Active(), 13));
        }),
        mdltest::Pause(2),
        Do([&] {
            Shot(Active(), "control_properties");
            // Closes the properties window. The next step waits until the frame is active again
            // before it counts the grid's columns.
            Click(GetDlgItem(Active(), 36));
        }),
        [] { return Active() == Frame(); },
        mdltest::Pause(2),
        Do([&] {
            MDL_GridRows(Grid(), &gridColumns);
            Ok();
        }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(state, L"No function configured!");
    // Two chosen columns and the four fixed ones. The second attempt to add the flow has left no
    // column behind.
    EXPECT_EQ(gridColumns, 2u + 4u);
    ASSERT_EQ(method_.control.columnCount, 2u);
    EXPECT_EQ(method_.control.columns[0].fidx, static_cast<uint32_t>(ctltest::kFlow));
    EXPECT_EQ(method_.control.columns[0].vartype, static_cast<uint32_t>(DVT_DOUBLE));
    // The actions have no property index of their own, so the column is recognised by this
    // reserved value instead.
    EXPECT_EQ(method_.control.columns[1].fidx, CTL_ACTION_COLUMN);
    EXPECT_EQ(method_.control.columns[1].vartype, static_cast<uint32_t>(DVT_UINT));
    ASSERT_FALSE(mdltest::Boxes().empty());
    EXPECT_EQ(mdltest::Boxes()[0].text, L"Function already exists.");
}

// The grid operations on a grid of their own: a "QC" row drawn apart and
// back when its block changes, rows locked before the first editable one,
// and the future-row check of a paused analysis at 5.0 min.
TEST_F(TimeTablePageTest, QuickRowsLockedRowsAndFutureRows) {
    Program();
    // Makes a fourth row at 8 min, index 3, the only quick row of the table. Rows 0 to 2 remain
    // normal and serve as the comparison.
    ASSERT_EQ(CTL_InsertRow(&method_.control, 3, 8.0, CTLROW_QUICK, 0, L"QC"), 0);
    // The grid functions work on a window handle alone, so a bare popup without a parent is enough
    // and no dialog has to run.
    HWND grid = CreateWindowExW(0, L"VslTableClass", L"", WS_POPUP, 0, 0, 500, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(grid, nullptr);
    ItemList* store = LST_Create(MDL_FreeListItem);
    MDL_FillTimeTableGrid(grid, &method_.control, &method_.devices, store);
    // Asks the grid afresh at each call, so the same row can be compared before and after a
    // change. The mask must name the fields that are read below.
    auto flags = [&](uint32_t row) {
        TableRowInfo info{};
        info.mask = TRI_COLORFLAGS | TRI_READONLY | TRI_BKCOLOR;
        SendMessageW(grid, VSLM_TABLE_GETROW, row, reinterpret_cast<LPARAM>(&info));
        return info;
    };
    EXPECT_EQ(flags(0).colorFlags, 0u);
    EXPECT_NE(flags(3).colorFlags, 0u);
    EXPECT_EQ(flags(3).bkColor, static_cast<COLORREF>(MDL_QUICK_BK));
    TableCellPos pos{5, 3};
    TableCell cell{};
    cell.value.v.i = CTLROW_NORMAL;
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    // Follows the changed kind in column 5. Row 3 is now CTLROW_NORMAL, so its own colours have to
    // go.
    MDL_MarkQuickRows(grid, 3, 1, 0);
    EXPECT_EQ(flags(3).colorFlags, 0u);
    // The last number is the first row left editable: row 1 becomes read-only and row 2 does not.
    MDL_LockRows(grid, 1, 2);
    EXPECT_EQ(flags(1).readOnly, 1);
    EXPECT_EQ(flags(2).readOnly, 0);
    // Rows at 0, 2, 5 and 8 min: from the row at 5 min on, 5.0 has not passed.
    EXPECT_EQ(MDL_CheckFutureRows(grid, 2, 5.0), 0);
    // The time must lie strictly after the given one. 5.0 is later than 4.9 but not later than
    // 5.0, and the row at 8 min passes in either case.
    EXPECT_EQ(MDL_CheckFutureRows(grid, 2, 4.9), 1);
    EXPECT_EQ(MDL_CheckFutureRows(grid, 3, 5.0), 1);
    // The window goes before the list that was handed over when it was filled, so the grid does
    // not outlive the items of that list.
    DestroyWindow(grid);
    LST_Destroy(store);
}

// Insert copies the selected row above it; "Remove all rows" asks first and
// empties the table only on Yes.
TEST_F(TimeTablePageTest, ThePopupMenuNamesThePagesKeys) {
    Program();
    // The hook is shared by the whole process. The old one is kept and put back after the run, or
    // later tests would get recorded menus instead of real ones.
    PLT_PopupMenuHook old = PLT_SetPopupMenuHook(mdltest::RecordPopup);
    // The wait step below ends as soon as the list holds a text, so one left over from an earlier
    // test would end it before the menu has opened.
    mdltest::PopupTexts().clear();
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] { RightClickRow(Grid(), 1); }),
        [] { return !mdltest::PopupTexts().empty(); },
        Do([&] { Ok(); }),
    });
    PLT_SetPopupMenuHook(old);
    EXPECT_EQ(r, 1);
    // In a menu text the tab separates the name from the key shown at the right. The comparison
    // covers the order too, and "Remove all rows" has no key.
    EXPECT_EQ(mdltest::PopupTexts(),
              (std::vector<std::wstring>{L"Add row\tAlt+A", L"Insert row\tAlt+I", L"Remove row\tAlt+R",
                                         L"Remove all rows", L"Configure properties...\tAlt+C", L"Special...\tAlt+S",
                                         L"Perform current row\tAlt+P", L"hide menu"}));
}

TEST_F(TimeTablePageTest, InsertCopiesTheSelectedRowAndRemoveAllAsks) {
    Program();
    // The answers are used up in order: the first question gets No, the second Yes.
    mdltest::Answers() = {IDNO, IDYES};
    double insertedFlow = 0;
    uint32_t afterInsert = 0, afterNo = 0, afterYes = 0;
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] {
            TableCellPos pos{1, 1};
            SendMessageW(Grid(), VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
            Button(MDL_CMD_INSERTROW);
        }),
        mdltest::Pause(2),
        Do([&] {
            afterInsert = MDL_GridRows(Grid());
            // The copy takes index 1 and pushes the original to index 2. A blank new row would
            // show 0 here instead of 2.5.
            insertedFlow = Cell(1, 1).value.v.d;
            Button(MDL_CMD_REMOVEALL);
        }),
        mdltest::Pause(2),
        Do([&] {
            afterNo = MDL_GridRows(Grid());
            Button(MDL_CMD_REMOVEALL);
        }),
        mdltest::Pause(2),
        Do([&] {
            afterYes = MDL_GridRows(Grid());
            Ok();
        }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(afterInsert, 4u);
    EXPECT_DOUBLE_EQ(insertedFlow, 2.5);
    EXPECT_EQ(afterNo, 4u);
    EXPECT_EQ(afterYes, 0u);
    EXPECT_EQ(method_.control.rowCount, 0u);
    ASSERT_GE(mdltest::Boxes().size(), 2u);
    EXPECT_EQ(mdltest::Boxes()[0].text, L"Are you sure to erase all rows?");
}

// Calls the correction directly, without a dialog. The normal row at 12.5 raises the stop to 12.6,
// while the quick row at 20 would have led to a later one. A second call changes nothing and
// returns 0, because 12.6 already lies behind the last timed row.
TEST_F(TimeTablePageTest, AutostopCorrectionSkipsQuickRowsAndAnOffSwitch) {
    AnalysisSettings a{};
    ControlConfig c{};
    CTL_Init(&c);
    ASSERT_EQ(CTL_InsertRow(&c, 0, 12.5, CTLROW_NORMAL, 0, nullptr), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 1, 20.0, CTLROW_QUICK, 0, L"QC"), 0);
    a.AutostopEnable = 1;
    a.AutostopTime = 10.0;
    EXPECT_EQ(MDL_CorrectAutostop(&a, &c), 1);
    EXPECT_DOUBLE_EQ(a.AutostopTime, 12.6);
    EXPECT_EQ(MDL_CorrectAutostop(&a, &c), 0);
    // With the switch off even a stop at 1.0, well before the last row, keeps its value.
    a.AutostopEnable = 0;
    a.AutostopTime = 1.0;
    EXPECT_EQ(MDL_CorrectAutostop(&a, &c), 0);
    EXPECT_DOUBLE_EQ(a.AutostopTime, 1.0);
    // Releases the rows of the local program, which the fixture knows nothing about.
    CTL_Clear(&c, 0);
}

// Tab 0 is expected in three cases: an empty program, one with a single normal row, and no program
// at all.
TEST_F(TimeTablePageTest, InitialTabFollowsWhatTheProgramHolds) {
    ControlConfig c{};
    CTL_Init(&c);
    EXPECT_EQ(MDL_InitialControlTab(&c), 0);
    ASSERT_EQ(CTL_InsertRow(&c, 0, 1.0, CTLROW_NORMAL, 0, nullptr), 0);
    EXPECT_EQ(MDL_InitialControlTab(&c), 0);
    CTL_Clear(&c, 0);
    EXPECT_EQ(MDL_InitialControlTab(nullptr), 0);
}

TEST_F(TimeTablePageTest, IntervalViewKeepsAbsoluteTimesAndIsStoredAbsolute) {
    Program();
    std::vector<double> intervals;
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] { Button(MDL_CMD_INTERVAL); }),
        mdltest::Pause(2),
        Do([&] {
            // The grid shows the distance to the row before: 0, then 2 - 0 = 2, then 5 - 2 = 3.
            // The stored time of the third row has to come out as 5 again, not as 3.
            for (uint32_t i = 0; i < 3; ++i) intervals.push_back(Cell(0, i).value.v.d);
            Ok();
        }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(intervals, (std::vector<double>{0, 2, 3}));
    ASSERT_EQ(method_.control.rowCount, 3u);
    EXPECT_DOUBLE_EQ(method_.control.rows[2].time, 5.0);
}

TEST_F(TimeTablePageTest, AutoSortOffIsAskedForAndNoKeepsTheDialogOpen) {
    Program();
    // The same question comes once for each Ok(). No sends the user back to the page, and Yes lets
    // the second attempt close the dialog.
    mdltest::Answers() = {IDNO, IDYES};
    bool openAfterNo = false;
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] { Button(MDL_CMD_AUTOSORT); }),
        mdltest::Pause(2),
        Do([&] { Ok(); }),
        mdltest::Pause(3),
        Do([&] {
            // Both are asked while the steps still run: after the dialog has closed, the page
            // could not be visible in any case.
            openAfterNo = Frame() && IsWindowVisible(TimePage());
            Ok();
        }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(openAfterNo);
    ASSERT_GE(mdltest::Boxes().size(), 2u);
    EXPECT_EQ(mdltest::Boxes()[0].text, L"Auto sort should be enabled! Do you want to do that?");
    EXPECT_EQ(mdltest::Boxes()[1].text, L"Auto sort should be enabled! Do you want to do that?");
}

TEST_F(TimeTablePageTest, AColumnOfAMissingPropertyIsRefusedAndTheMethodKeepsItsTable) {
    Program();
    // Index 77 is no property of the device, while the three columns before it fit. One wrong
    // column is enough to have the whole table refused.
    AddColumn(L"Nothing", 77, DVT_DOUBLE);
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] { Ok(); }),
        mdltest::Pause(3),
        Do([&] { Click(GetDlgItem(Frame(), IDCANCEL)); }),
    });
    EXPECT_EQ(r, 0);
    ASSERT_FALSE(mdltest::Boxes().empty());
    EXPECT_EQ(mdltest::Boxes()[0].text,
              L"Control functions are not configured correctly!\nPlease, recheck configuration of control's columns or "
              L"devices configuration.");
    EXPECT_EQ(method_.control.rowCount, 3u);
}

// "Special...": the chosen rows of the time column are shifted and scaled;
// begin and end rows given the wrong way round still name the same rows.
TEST_F(TimeTablePageTest, SpecialShiftsAndScalesTheChosenTimes) {
    Program();
    std::wstring offsetLabel;
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] {
            SetFocus(Grid());
            QWidget* w = W(Grid());
            QTest::keyClick(w->focusProxy() ? w->focusProxy() : w, Qt::Key_S, Qt::AltModifier);
        }),
        [] { return GetDlgItem(GetActiveWindow(), kOpsOffset) != nullptr; },
        Do([&] {
            // Kept for the whole step, so that the edits go to this window even if the active one
            // should change while typing.
            HWND ops = Active();
            offsetLabel = ItemText(ops, 15);
            // Begin 3 and end 2, counted from one, name the same rows as 2 to 3, which are the
            // indices 1 and 2.
            Retype(GetDlgItem(ops, 13), "3");
            Retype(GetDlgItem(ops, 14), "2");
            Retype(GetDlgItem(ops, kOpsOffset), "1.5");
            Retype(GetDlgItem(ops, 18), "2");
            Shot(ops, "table_operations");
            Click(GetDlgItem(ops, IDOK));
        }),
        mdltest::Pause(2),
        Do([&] { Click(GetDlgItem(Active(), IDCANCEL)); }),
        mdltest::Pause(2),
        Do([&] { Ok(); }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(offsetLabel, L"Time offset [min]:");
    ASSERT_EQ(method_.control.rowCount, 3u);
    EXPECT_DOUBLE_EQ(method_.control.rows[0].time, 0.0);
    // The scale comes before the offset: 2 * 2 + 1.5 = 5.5, and for the last row 5 * 2 + 1.5 =
    // 11.5. The other order would give 7 and 13. Row 0 lies outside the chosen rows and stays at
    // 0.
    EXPECT_DOUBLE_EQ(method_.control.rows[1].time, 5.5);
    EXPECT_DOUBLE_EQ(method_.control.rows[2].time, 11.5);
}

// Filling the "Internal" column from its list stores the code in every row
// from the selected one; filling the time column asks first.
TEST_F(TimeTablePageTest, SpecialFillsAColumnAndAsksBeforeTheTimeColumn) {
    Program();
    mdltest::Answers() = {IDNO};
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] {
            TableCellPos pos{4, 1};  // "Internal" of the second row
            SendMessageW(Grid(), VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
            // Posted, not sent, so this step ends at once and the next one can wait for the window
            // that the command opens.
            PostMessageW(TimePage(), WM_COMMAND, MAKEWPARAM(MDL_CMD_SPECIAL, 0), 0);
        }),
        [] { return GetDlgItem(GetActiveWindow(), kOpsOffset) != nullptr; },
        Do([&] { ChooseByLetter(GetDlgItem(Active(), 22), 'F'); }),
        Do([&] { ChooseByLetter(GetDlgItem(Active(), 24), 'M'); }),  // "Make EMF"
        Do([&] { Click(GetDlgItem(Active(), IDOK)); }),
        mdltest::Pause(2),
        Do([&] { ChooseByLetter(GetDlgItem(Active(), 21), 'T'); }),  // the time column
        Do([&] {
            // Would set the times to 9. The prepared answer is No, so the last row must still lie
            // at 5 min in the end.
            Retype(GetDlgItem(Active(), 23), "9");
            Click(GetDlgItem(Active(), IDOK));
        }),
        mdltest::Pause(2),
        Do([&] { Click(GetDlgItem(Active(), IDCANCEL)); }),
        mdltest::Pause(2),
        Do([&] { Ok(); }),
    });
    EXPECT_EQ(r, 1);
    // Exactly one question, the one for the time column. Filling "Internal" before it has asked
    // nothing.
    ASSERT_EQ(mdltest::Boxes().size(), 1u);
    EXPECT_EQ(mdltest::Boxes()[0].text, L"Are you sure to fill time column?");
    ASSERT_EQ(method_.control.rowCount, 3u);
    // The row above the selected one is not filled and keeps its 0.
    EXPECT_EQ(method_.control.rows[0].action, 0u);
    EXPECT_EQ(method_.control.rows[1].action, 21u);
    EXPECT_EQ(method_.control.rows[2].action, 21u);
    EXPECT_DOUBLE_EQ(method_.control.rows[2].time, 5.0);
}

TEST_F(TimeTablePageTest, SpecialOnAnEmptyTableRefusesTheRow) {
    // Adds a column but no row, so there is no actual row for the operation to start from.
    AddColumn(L"Flow", ctltest::kFlow, DVT_DOUBLE, 2);
    const INT_PTR r = RunDialog({
        [] { return TimePage() && IsWindowVisible(TimePage()); },
        mdltest::Pause(2),
        Do([&] { PostMessageW(TimePage(), WM_COMMAND, MAKEWPARAM(MDL_CMD_SPECIAL, 0), 0); }),
        [] { return GetDlgItem(GetActiveWindow(), kOpsOffset) != nullptr; },
        Do([&] { Click(GetDlgItem(Active(), IDOK)); }),
        mdltest::Pause(2),
        Do([&] { Click(GetDlgItem(Active(), IDCANCEL)); }),
        mdltest::Pause(2),
        Do([&] { Cancel(); }),
    });
    EXPECT_EQ(r, 0);
    ASSERT_EQ(mdltest::Boxes().size(), 1u);
    EXPECT_EQ(mdltest::Boxes()[0].text, L"Actual row is invalid!");
    EXPECT_EQ(mdltest::Boxes()[0].caption, L"Error");
}

}  // namespace
