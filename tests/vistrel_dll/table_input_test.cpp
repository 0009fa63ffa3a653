// Table behaviour with real mouse and key input: selection, header clicks,
// right clicks, border drags, keyboard navigation, scrolling, sorting and
// the notifications with their records.
#include <gtest/gtest.h>

#include "tests/vistrel_dll/table_test_support.h"

using namespace vtest_vsl;

namespace {

class TableInputTest : public TableTest {
protected:
    // Takes x from the column's cell in row 0 and y from the middle of the header strip, so the
    // point lies away from the borders that start a drag.
    QPoint ColumnHeaderPoint(HWND h, uint32_t column) {
        QPoint p = CellCentre(h, column, 0);
        return QPoint(p.x(), (TState(h)->colHdr.rect.top + TState(h)->colHdr.rect.bottom) / 2);
    }
    // The message gets the addresses of the two parameters, which is enough because SendMessageW
    // returns only after the table has handled it.
    static void Select(HWND h, TableCellPos a, TableCellPos e) {
        SendMessageW(h, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&e));
    }
};

TEST_F(TableInputTest, AClickSendsItsNotificationsInOrder) {
    HWND h = Filled(4, 5, 400, 300, VSLS_NOTIFY | VSLS_TABLE_NOTIFYMOVE);
    // Drops what creating the table may have sent, so that the order is checked from the click on.
    Notices().clear();
    const QPoint p = CellCentre(h, 2, 3);
    Click(h, p);
    std::vector<int> codes = Codes();
    // Focus first (the click takes it), then the button, the moved cell, the move.
    std::vector<int> expected{VSLN_TABLE_SETFOCUS, VSLN_TABLE_LBUTTONDOWN, VSLN_TABLE_SELCHANGED, VSLN_TABLE_MOUSEMOVE};
    // More notices may follow the first four, so the size is a lower bound and only the start of
    // the list is compared.
    ASSERT_GE(codes.size(), expected.size());
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 4), expected);
    const Notice* down = Last(VSLN_TABLE_LBUTTONDOWN);
    ASSERT_NE(down, nullptr);
    // The record gives the position in the table's own coordinates, the same point that was
    // clicked.
    EXPECT_EQ(down->table.x, p.x());
    EXPECT_EQ(down->table.y, p.y());
    EXPECT_EQ(down->table.hitKind, static_cast<uint32_t>(THK_CELL));
    EXPECT_EQ(down->table.column, 2u);
    EXPECT_EQ(down->table.row, 3u);
    EXPECT_EQ(down->table.rowCount, 5u);
    EXPECT_EQ(down->table.columnCount, 4u);
    EXPECT_EQ(down->id, 9u);
    const Notice* move = Last(VSLN_TABLE_MOUSEMOVE);
    EXPECT_EQ(move->table.column, 2u);
    EXPECT_EQ(move->table.row, 3u);
    EXPECT_EQ(move->table.endColumn, 0u);

    // A keyboard move after the mouse moved reports zeros; the parent asks GETSEL.
    Notices().clear();
    // The click left the current cell in column 2, so the right arrow leads to column 3.
    Key(h, Qt::Key_Right);
    const Notice* sel = Last(VSLN_TABLE_SELCHANGED);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->table.hitKind, 0u);
    EXPECT_EQ(sel->table.column, 0u);
    EXPECT_EQ(sel->table.x, 0);
    EXPECT_EQ(Selection(h).first.column, 3u);

    // Without VSLS_NOTIFY nothing is sent, but the cell still moves.
    HWND quiet = Filled(3, 3, 300, 200, 0);
    Notices().clear();
    Click(quiet, CellCentre(quiet, 1, 1));
    // The first table may still report something, such as losing the focus, so only notices from
    // the quiet one count as a failure.
    for (const Notice& n : Notices()) EXPECT_NE(n.from, quiet);
    EXPECT_EQ(Selection(quiet).first.row, 1u);
}

TEST_F(TableInputTest, HeaderClicksInEachSelectionMode) {
    HWND h = Filled(4, 6);
    Notices().clear();
    Click(h, ColumnHeaderPoint(h, 2));
    // The first position is where the selection starts and the second where it ends.
    auto [a, e] = Selection(h);
    EXPECT_EQ(a.column, 2u);
    EXPECT_EQ(a.row, 0u);
    EXPECT_EQ(e.column, 2u);
    EXPECT_EQ(e.row, 0xFFFFFFFFu);  // the whole column
    const Notice* down = Last(VSLN_TABLE_LBUTTONDOWN);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->table.hitKind, static_cast<uint32_t>(THK_COLHDR));
    EXPECT_EQ(down->table.endRow, 0xFFFFFFFFu);

    // Row header in mode 1: the whole row; Shift extends in mode 1.
    TableState* s = TState(h);
    // x is the middle of the row header strip and y the middle of row 4, so the click lands on
    // that row's header.
    const QPoint rowHeader((s->rowHdr.rect.left + s->rowHdr.rect.right) / 2, CellCentre(h, 0, 4).y());
    Click(h, rowHeader);
    std::tie(a, e) = Selection(h);
    EXPECT_EQ(a.row, 4u);
    EXPECT_EQ(e.column, 0xFFFFFFFFu);
    EXPECT_EQ(Last(VSLN_TABLE_LBUTTONDOWN)->table.hitKind, static_cast<uint32_t>(THK_ROWHDR));

    // Mode 0: a header click only moves the current cell.
    TableColHeaderInfo ch{};
    // The mask limits the change to the selection mode, so the zeros in the other fields are not
    // applied.
    ch.mask = THI_SELECT;
    ch.select = 0;
    SendP(h, VSLM_TABLE_SETCOLHDR, 0, &ch);
    Click(h, ColumnHeaderPoint(h, 1));
    std::tie(a, e) = Selection(h);
    EXPECT_EQ(a.column, 1u);
    EXPECT_EQ(e.column, 1u);
    // In mode 0 the end equals the start, a single cell in row 0, where mode 1 gave 0xFFFFFFFF for
    // the whole column.
    EXPECT_EQ(e.row, 0u);

    // The corner selects everything while a header is in mode 1.
    const QPoint corner((s->rowHdr.rect.left + s->rowHdr.rect.right) / 2, (s->colHdr.rect.top + s->colHdr.rect.bottom) / 2);
    // The column header is in mode 0 by now, but the row header is still in mode 1, and one of
    // them is enough for the corner to select everything.
    Click(h, corner);
    std::tie(a, e) = Selection(h);
    EXPECT_EQ(a.column, 0u);
    EXPECT_EQ(a.row, 0u);
    EXPECT_EQ(e.column, 0xFFFFFFFFu);
    EXPECT_EQ(e.row, 0xFFFFFFFFu);
}

TEST_F(TableInputTest, RightClicksKeepASelectionTheyHit) {
    HWND h = Filled(4, 6);
    Select(h, {1, 1}, {2, 3});
    // Cell (2, 2) lies inside the block from (1, 1) to (2, 3), so a right click keeps it, ready
    // for a command on the whole selection.
    Click(h, CellCentre(h, 2, 2), Qt::NoModifier, Qt::RightButton);
    auto [a, e] = Selection(h);
    EXPECT_EQ(a.column, 1u);
    EXPECT_EQ(a.row, 1u);
    EXPECT_EQ(e.column, 2u);
    EXPECT_EQ(e.row, 3u);
    EXPECT_EQ(Last(VSLN_TABLE_RBUTTONDOWN)->table.hitKind, static_cast<uint32_t>(THK_CELL));
    // Cell (3, 5) lies outside the block, so the right click replaces the selection with that one
    // cell.
    Click(h, CellCentre(h, 3, 5), Qt::NoModifier, Qt::RightButton);
    std::tie(a, e) = Selection(h);
    EXPECT_EQ(a.column, 3u);
    EXPECT_EQ(a.row, 5u);
    EXPECT_EQ(e.column, 3u);
    EXPECT_NE(Last(VSLN_TABLE_SELCHANGED), nullptr);

    // Shift+click extends from the current cell.
    Click(h, CellCentre(h, 1, 2), Qt::ShiftModifier);
    std::tie(a, e) = Selection(h);
    EXPECT_EQ(a.column, 3u);
    // The end column 1 is smaller than the start column 3: the two positions are not sorted,
    // because the start stays at the cell the selection grew from. Code that walks the block has
    // to order them first.
    EXPECT_EQ(e.column, 1u);
    EXPECT_EQ(e.row, 2u);
}

TEST_F(TableInputTest, ColumnBorderDragStopsAtTwoPixels) {
    HWND h = Filled(3, 3);
    TableState* s = TState(h);
    // The right border of column 0 is the left edge of the cells plus that column's width in
    // pixels.
    const int edge = s->cellArea.left + TBL_ColumnPixels(s->memDC, s, 0);
    const int y = (s->colHdr.rect.top + s->colHdr.rect.bottom) / 2;
    // The messages are sent directly, so that the positions are exact and no other mouse event
    // comes between the steps.
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(edge, y));
    // Mode 4 is the drag of a column border, 5 that of a row border and 0 means no drag.
    EXPECT_EQ(s->dragMode, 4);
    SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(edge + 30, y));
    // The width follows the mouse while the button is down: 80 after 30 pixels to the right, so
    // the column was 50 wide.
    EXPECT_EQ(s->columns[0].width, 80u);
    // 40 pixels left of the first column would give a negative width, and the column stops at 2,
    // still wide enough to be caught again.
    SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(s->cellArea.left - 40, y));
    EXPECT_EQ(s->columns[0].width, 2u);
    SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(s->cellArea.left - 40, y));
    EXPECT_EQ(s->dragMode, 0);
    SavePicture(TableShown(h), "table_narrow_column");

    // Rows likewise.
    const int bottom = s->cellArea.top + TBL_RowPixels(s->memDC, s, 0);
    const int x = (s->rowHdr.rect.left + s->rowHdr.rect.right) / 2;
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, bottom));
    EXPECT_EQ(s->dragMode, 5);
    SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, bottom + 10));
    // The row was 17 high, and 10 pixels down make it 27.
    EXPECT_EQ(s->rows[0].height, 27u);
    SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(x, bottom + 10));

    // A cell drag extends the selection and stops at the edges.
    const QPoint from = CellCentre(h, 1, 1);
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x(), from.y()));
    // The point is past the last cell, so the selection has to end at column 2 and row 2, the last
    // ones of this three by three table.
    SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(390, 290));
    SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(390, 290));
    auto [a, e] = Selection(h);
    EXPECT_EQ(a.column, 1u);
    EXPECT_EQ(e.column, 2u);
    EXPECT_EQ(e.row, 2u);
}

TEST_F(TableInputTest, TabWrapsRowsAndStopsAtTheLastCell) {
    HWND h = Filled(3, 2);
    SetFocus(h);
    wtest::Settle(10);
    Select(h, {2, 0}, {2, 0});
    Key(h, Qt::Key_Tab);
    // From the last column of row 0, Tab goes to the first column of row 1.
    EXPECT_EQ(Selection(h).first.column, 0u);
    EXPECT_EQ(Selection(h).first.row, 1u);
    Select(h, {2, 1}, {2, 1});
    // Select may have sent a notice itself, so the list is emptied before the key that must not
    // send one.
    Notices().clear();
    Key(h, Qt::Key_Tab);
    EXPECT_EQ(Selection(h).first.column, 2u);
    EXPECT_EQ(Selection(h).first.row, 1u);
    EXPECT_EQ(Last(VSLN_TABLE_SELCHANGED), nullptr);
    // Shift+Tab goes back, to the previous row's last column.
    Select(h, {0, 1}, {0, 1});
    // Qt reports Shift+Tab as its own key, Key_Backtab, with the Shift modifier still set.
    Key(h, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Selection(h).first.column, 2u);
    EXPECT_EQ(Selection(h).first.row, 0u);
    // ...but with a header in selection mode 0 it moves forward like Tab.
    TableRowHeaderInfo rh{};
    rh.mask = THI_SELECT;
    rh.select = 0;
    SendP(h, VSLM_TABLE_SETROWHDR, 0, &rh);
    Select(h, {0, 0}, {0, 0});
    Key(h, Qt::Key_Backtab, Qt::ShiftModifier);
    // Going back from the first cell would have nowhere to go, so column 1 shows that the key
    // moved forward.
    EXPECT_EQ(Selection(h).first.column, 1u);
    // Arrows stop at the edges; Home and End.
    Select(h, {0, 0}, {0, 0});
    Key(h, Qt::Key_Left);
    Key(h, Qt::Key_Up);
    EXPECT_EQ(Selection(h).first.column, 0u);
    EXPECT_EQ(Selection(h).first.row, 0u);
    // End alone goes to the last column of the row; with Ctrl it also goes to the last row.
    Key(h, Qt::Key_End);
    EXPECT_EQ(Selection(h).first.column, 2u);
    Key(h, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Selection(h).first.row, 1u);
    Key(h, Qt::Key_Home);
    EXPECT_EQ(Selection(h).first.column, 0u);
    // With VSLS_TABLE_NOTAB the dialog code leaves Tab to the dialog.
    EXPECT_EQ(Send(h, WM_GETDLGCODE), DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTTAB);
    HWND notab = Filled(2, 2, 200, 100, VSLS_TABLE_NOTAB);
    EXPECT_EQ(Send(notab, WM_GETDLGCODE), DLGC_WANTARROWS | DLGC_WANTCHARS);
}

TEST_F(TableInputTest, ScrollingByKeysBarsAndWheel) {
    // 12 columns and 200 rows do not fit into 300 by 200 pixels, so both scroll bars appear. The
    // rest of the test depends on that.
    HWND h = Filled(12, 200, 300, 200);
    TableState* s = TState(h);
    ASSERT_TRUE(s->vscroll.shown);
    ASSERT_TRUE(s->hscroll.shown);
    SetFocus(h);
    wtest::Settle(10);
    // Page Down scrolls by the fully visible rows and leaves the current cell.
    const uint32_t page = s->vscroll.visible;
    Key(h, Qt::Key_PageDown);
    // The view started at row 0, so one page down puts the row after the visible ones at the top.
    EXPECT_EQ(s->vscroll.first, page);
    EXPECT_EQ(Selection(h).first.row, 0u);
    // Down past the view scrolls just enough.
    Key(h, Qt::Key_PageUp);
    // Page Up brought the view back to row 0, and the current cell never left it. With page rows
    // in view, reaching row page + 1 needs the top at row 2, or at row 1 if a partly visible row
    // counts, so both are allowed.
    for (uint32_t i = 0; i < page + 1; ++i) Key(h, Qt::Key_Down);
    EXPECT_EQ(Selection(h).first.row, page + 1);
    EXPECT_GE(s->vscroll.first, 1u);
    EXPECT_LE(s->vscroll.first, 2u);
    // The bar's own actions.
    SendMessageW(h, WM_VSCROLL, SB_PAGEDOWN, reinterpret_cast<LPARAM>(s->vscroll.hwnd));
    const uint32_t afterPage = s->vscroll.first;
    // 10000 is far beyond the 200 rows, so the position is cut to the last allowed top row.
    SendMessageW(h, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 10000), reinterpret_cast<LPARAM>(s->vscroll.hwnd));
    EXPECT_EQ(s->vscroll.first, s->vscroll.maxFirst);
    EXPECT_GT(afterPage, 1u);
    SendMessageW(h, WM_HSCROLL, SB_LINEDOWN, reinterpret_cast<LPARAM>(s->hscroll.hwnd));
    EXPECT_EQ(s->hscroll.first, 1u);
    SendMessageW(h, WM_HSCROLL, SB_LINEUP, reinterpret_cast<LPARAM>(s->hscroll.hwnd));
    // The second step up starts at column 0 already. The value is unsigned, so it must stop there
    // and not wrap around.
    SendMessageW(h, WM_HSCROLL, SB_LINEUP, reinterpret_cast<LPARAM>(s->hscroll.hwnd));
    EXPECT_EQ(s->hscroll.first, 0u);
    SavePicture(TableShown(h), "table_scrolled");
    // One wheel notch up scrolls one row up.
    const uint32_t before = s->vscroll.first;
    // The wheel distance is in the high word of wParam, and 120 is one notch away from the user.
    SendMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(s->vscroll.first, before - 1);

    // Without a vertical bar the wheel does nothing.
    HWND small = Filled(2, 2, 300, 200);
    // The cast packs -120 into the unsigned high word, where a handler reads it back as a signed
    // value.
    SendMessageW(small, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    EXPECT_EQ(TState(small)->vscroll.first, 0u);
}

TEST_F(TableInputTest, SortingIsStableAndCaseBlind) {
    HWND h = Filled(2, 3);
    SetSpec(h, 0, Spec(TCT_STRING));
    SetText(h, 0, 0, L"b");
    SetText(h, 0, 1, L"A");
    SetText(h, 0, 2, L"a");
    // Column 1 gets the numbers 0, 1 and 2 in the first order of the rows, so sorting by it undoes
    // any other sort.
    for (uint32_t r = 0; r < 3; ++r) SetDouble(h, 1, r, r);
    // Joins the strings of column 0 from top to bottom, so that one comparison checks the whole
    // order.
    auto column = [&] {
        std::wstring out;
        for (uint32_t r = 0; r < 3; ++r) out += static_cast<wchar_t*>(Cell(h, 0, r).value.data);
        return out;
    };
    // wParam is the direction, 0 for ascending, and lParam the column. The answer is 1 when the
    // table was sorted.
    EXPECT_EQ(1, Send(h, VSLM_TABLE_SORT, 0, 0));
    // "A" and "a" are equal when case is ignored, so they keep their order and "b" moves behind
    // them.
    EXPECT_EQ(column(), L"Aab");
    EXPECT_EQ(Cell(h, 1, 0).value.v.d, 1.0);  // rows move whole
    TableRowInfo row{};
    SendP(h, VSLM_TABLE_GETROW, 0, &row);
    // The header text moves with its row too: the row now on top was the second one.
    EXPECT_STREQ(row.header, L"2");
    Send(h, VSLM_TABLE_SORT, 0, 1);  // back to the first order by the double column
    EXPECT_EQ(column(), L"bAa");
    EXPECT_EQ(1, Send(h, VSLM_TABLE_SORT, 1, 0));
    EXPECT_EQ(column(), L"bAa");  // descending keeps equal rows in their order
    EXPECT_EQ(0, Send(h, VSLM_TABLE_SORT, 0, 2));  // no such column
    EXPECT_EQ(0, Send(h, VSLM_TABLE_SORT, static_cast<WPARAM>(-1), 0));  // no stored column
    TableRowHeaderInfo rh{};
    rh.mask = THI_SORT;
    // These stored values are what a sort with wParam -1 uses, and the lParam of 0 is then
    // ignored. Descending by the numbers puts 2.0 on top.
    rh.sortColumn = 1;
    rh.sortDescending = 1;
    SendP(h, VSLM_TABLE_SETROWHDR, 0, &rh);
    EXPECT_EQ(1, Send(h, VSLM_TABLE_SORT, static_cast<WPARAM>(-1), 0));
    EXPECT_EQ(Cell(h, 1, 0).value.v.d, 2.0);
    SavePicture(TableShown(h), "table_sorted");
}

TEST_F(TableInputTest, CheckCellsToggleBySpaceAndDoubleClick) {
    HWND h = Filled(2, 2);
    TableValueSpec check = Spec(TCT_INT);
    check.display = TDK_CHECK;
    SetSpec(h, 1, check);
    SetFocus(h);
    wtest::Settle(10);
    Select(h, {1, 0}, {1, 0});
    Notices().clear();
    // The check cell starts at 0, so one press of the space key makes it 1 without opening an
    // editor.
    Key(h, Qt::Key_Space);
    EXPECT_EQ(Cell(h, 1, 0).value.v.i, 1);
    const Notice* changed = Last(VSLN_TABLE_CELLCHANGED);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->table.column, 1u);
    EXPECT_EQ(changed->table.row, 0u);
    Notices().clear();
    QTest::mouseDClick(W(h), Qt::LeftButton, Qt::NoModifier, CellCentre(h, 1, 1));
    wtest::Settle(20);
    EXPECT_EQ(Cell(h, 1, 1).value.v.i, 1);
    std::vector<int> codes = Codes();
    auto dbl = std::find(codes.begin(), codes.end(), VSLN_TABLE_LBUTTONDBLCLK);
    ASSERT_NE(dbl, codes.end());
    // Guards the access to the next element below: the double click must not be the last notice.
    ASSERT_NE(dbl + 1, codes.end());
    EXPECT_EQ(*(dbl + 1), VSLN_TABLE_CELLCHANGED);
    // Read-only tables toggle nothing.
    Send(h, VSLM_TABLE_SETPROP, VSLP_TABLE_READONLY, 1);
    Key(h, Qt::Key_Space);
    EXPECT_EQ(Cell(h, 1, 1).value.v.i, 1);
}

}  // namespace

namespace {

// A window procedure has no place for extra data, so the keys and the replaced procedure are kept
// in globals.
std::vector<UINT> g_parentKeys;
WNDPROC g_parentProc = nullptr;
// Notes only key-down messages and passes every message on, so the parent goes on working as
// before.
LRESULT CALLBACK KeySpy(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) g_parentKeys.push_back(msg);
    return CallWindowProcW(g_parentProc, hwnd, msg, wParam, lParam);
}

class TableForwardTest : public TableTest {};

TEST_F(TableForwardTest, KeysGoToTheParentOnlyWhenAsked) {
    g_parentKeys.clear();
    // SetWindowLongPtrW returns the procedure it replaces, which KeySpy needs for passing messages
    // on and which is put back at the end of the key checks.
    g_parentProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KeySpy)));
    HWND plain = Filled(2, 2, 200, 100, VSLS_NOTIFY);
    Send(plain, WM_KEYDOWN, VK_F5, 0);
    Send(plain, WM_SYSKEYDOWN, VK_F5, 0);
    EXPECT_TRUE(g_parentKeys.empty());
    HWND forwarding = Filled(2, 2, 200, 100, VSLS_NOTIFY | VSLS_TABLE_FWDKEYS | VSLS_TABLE_FWDSYSKEYS);
    Send(forwarding, WM_KEYDOWN, VK_F5, 0);
    Send(forwarding, WM_SYSKEYDOWN, VK_F5, 0);
    // Plain and system keys have a style bit each. With both set, each key reaches the parent once
    // and in the order it was sent.
    EXPECT_EQ(g_parentKeys, (std::vector<UINT>{WM_KEYDOWN, WM_SYSKEYDOWN}));
    SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_parentProc));

    // Focus changes are reported; the sort mark is drawn for the stored column.
    Notices().clear();
    // Moving the focus from plain to forwarding gives plain's gain and then its loss as the first
    // two notices.
    SetFocus(plain);
    SetFocus(forwarding);
    wtest::Settle(10);
    ASSERT_GE(Notices().size(), 2u);
    EXPECT_EQ(static_cast<int>(Notices()[0].code), VSLN_TABLE_SETFOCUS);
    EXPECT_EQ(static_cast<int>(Notices()[1].code), VSLN_TABLE_KILLFOCUS);
    // Taken before the sort column is stored, so the two pictures differ only by what the new
    // setting draws.
    const QImage unsorted = TableShown(plain);
    TableRowHeaderInfo rh{};
    rh.mask = THI_SORT;
    rh.sortColumn = 1;
    SendP(plain, VSLM_TABLE_SETROWHDR, 0, &rh);
    const QImage sorted = TableShown(plain);
    SavePicture(sorted, "table_sort_mark");
    TableState* s = TState(plain);
    // Covers the header of column 1, which starts 50 pixels after the cells' left edge because
    // column 0 is 50 wide.
    const QRect header(s->cellArea.left + 50, s->colHdr.rect.top, 50, s->colHdr.rect.bottom - s->colHdr.rect.top);
    EXPECT_NE(sorted.copy(header), unsorted.copy(header));
    // Moved 50 pixels to the left, the same rectangle covers the header of column 0, which must
    // not change.
    EXPECT_EQ(sorted.copy(header.translated(-50, 0)), unsorted.copy(header.translated(-50, 0)));
}

}  // namespace
