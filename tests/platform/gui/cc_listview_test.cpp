// The list view: items, states and their notifications, virtual lists,
// custom draw, and the mouse and keys through Qt.
#include "cc_test_support.h"

using namespace cctest;
using wtest::RunUntil;
using wtest::Settle;

namespace {

// The tests share one pattern: a control is built with MakeReport or Control, driven by messages
// or Qt input, and judged both by its own state and by the notifications logged in Notes().
// Codes() and CountCode() read that log, and a handler put in Answer() decides what the parent
// replies. MakeReport returns with the log empty, so indexes such as Notes()[1] count from the
// test's first own action.
class ListViewTest : public CcTest {
protected:
    // Builds a list of two columns and fills it unless the style has LVS_OWNERDATA. A virtual list
    // holds no items of its own, so rows is ignored there and the test sets a count itself.
    HWND MakeReport(DWORD style = LVS_REPORT | LVS_SHOWSELALWAYS, int rows = 5) {
        HWND lv = Control(WC_LISTVIEWW, style, 10, 10, 300, 200);
        // A mask of 0 in wParam applies lParam as a whole; a nonzero mask would limit the change
        // to its own bits.
        SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        // Both inserts use the same struct, so both columns are 100 wide. The cell positions
        // checked in ItemsColumnsAndTexts depend on it.
        col.cx = 100;
        col.pszText = const_cast<LPWSTR>(L"Name");
        EXPECT_EQ(SendMessageW(lv, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col)), 0);
        col.pszText = const_cast<LPWSTR>(L"Value");
        EXPECT_EQ(SendMessageW(lv, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col)), 1);
        if (!(style & LVS_OWNERDATA)) {
            for (int i = 0; i < rows; ++i) {
                std::wstring name = L"Item" + std::to_wstring(i);
                LVITEMW it{};
                it.mask = LVIF_TEXT | LVIF_PARAM;
                it.iItem = i;
                // The string lives for one pass of the loop only, so the control must have taken
                // its own copy when the message returns.
                it.pszText = name.data();
                // The value ties a notification to its row whatever the index is by then: row 3
                // carries 1003.
                it.lParam = 1000 + i;
                EXPECT_EQ(SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)), i);
                std::wstring value = L"V" + std::to_wstring(i);
                ListView_SetItemText(lv, i, 1, value.data());
            }
        }
        // Settle first, clear second: notifications still pending from the setup would otherwise
        // arrive after the clear and spoil the counts.
        Settle();
        Notes().clear();
        return lv;
    }
};

TEST_F(ListViewTest, ItemsColumnsAndTexts) {
    HWND lv = MakeReport();
    EXPECT_EQ(ListView_GetItemCount(lv), 5);
    wchar_t buf[32];
    ListView_GetItemText(lv, 2, 1, buf, 32);
    EXPECT_STREQ(buf, L"V2");
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    // On a get, pszText and cchTextMax describe the caller's buffer, and mask names the fields to
    // be filled in.
    it.iItem = 3;
    it.pszText = buf;
    it.cchTextMax = 32;
    ASSERT_TRUE(SendMessageW(lv, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_STREQ(buf, L"Item3");
    EXPECT_EQ(it.lParam, 1003);

    // Narrowing the first column shifts the second: it now starts at 80 and, still 100 wide, ends
    // at 180.
    EXPECT_TRUE(ListView_SetColumnWidth(lv, 0, 80));
    EXPECT_EQ(ListView_GetColumnWidth(lv, 0), 80);
    RECT cell{};
    ASSERT_TRUE(ListView_GetSubItemRect(lv, 1, 1, LVIR_BOUNDS, &cell));
    EXPECT_EQ(cell.left, 80);
    EXPECT_EQ(cell.right, 180);

    LVHITTESTINFO hit{};
    hit.pt = POINT{cell.left + 5, (cell.top + cell.bottom) / 2};
    EXPECT_EQ(SendMessageW(lv, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
    EXPECT_EQ(hit.iSubItem, 1);
    EXPECT_TRUE(hit.flags & LVHT_ONITEM);

    ASSERT_TRUE(ListView_DeleteItem(lv, 0));
    // The log has not been cleared since MakeReport, so these counts run on: 1 here, then 1 + 4 =
    // 5 once the remaining rows are gone.
    EXPECT_EQ(CountCode(LVN_DELETEITEM), 1);
    EXPECT_EQ(Notes().back().lv.lParam, 1000);
    EXPECT_EQ(ListView_GetItemCount(lv), 4);
    ASSERT_TRUE(ListView_DeleteAllItems(lv));
    EXPECT_EQ(CountCode(LVN_DELETEALLITEMS), 1);
    EXPECT_EQ(CountCode(LVN_DELETEITEM), 5);  // one more for each, asked for by the 0 answer
    EXPECT_EQ(ListView_GetItemCount(lv), 0);
}

TEST_F(ListViewTest, StateChangesAskThenTellWithOldAndNewState) {
    HWND lv = MakeReport(LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS);
    ListView_SetItemState(lv, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Both state bits change in a single message, so there is one pair of notifications and not
    // one pair per bit.
    ASSERT_EQ(Codes(), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED}));
    EXPECT_EQ(Notes()[1].lv.iItem, 1);
    EXPECT_EQ(Notes()[1].lv.uOldState, 0u);
    EXPECT_EQ(Notes()[1].lv.uNewState, static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED));
    EXPECT_EQ(Notes()[1].lv.uChanged, static_cast<UINT>(LVIF_STATE));
    EXPECT_EQ(Notes()[1].lv.lParam, 1001);

    // Single selection: the old item lets go first.
    Notes().clear();
    ListView_SetItemState(lv, 3, LVIS_SELECTED, LVIS_SELECTED);
    // The log now holds four entries, a changing and changed pair for item 1 and then one for item
    // 3, so the changed ones sit at indexes 1 and 3. The focus was not in the mask and stays on
    // item 1, which is why its new state is LVIS_FOCUSED and not 0.
    ASSERT_EQ(CountCode(LVN_ITEMCHANGED), 2);
    EXPECT_EQ(Notes()[1].lv.iItem, 1);
    EXPECT_EQ(Notes()[1].lv.uNewState, static_cast<UINT>(LVIS_FOCUSED));
    EXPECT_EQ(Notes()[3].lv.iItem, 3);
    EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_SELECTED), 3);
    EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_FOCUSED), 1);
    EXPECT_EQ(ListView_GetItemState(lv, 3, LVIS_SELECTED | LVIS_FOCUSED), static_cast<UINT>(LVIS_SELECTED));

    // A refusal keeps the state.
    Notes().clear();
    // TRUE refuses the change for LVN_ITEMCHANGING; other notifications get the neutral 0.
    Answer() = [](NMHDR* h) -> LRESULT { return h->code == LVN_ITEMCHANGING ? TRUE : 0; };
    ListView_SetItemState(lv, 3, 0, LVIS_SELECTED);
    EXPECT_EQ(CountCode(LVN_ITEMCHANGED), 0);
    EXPECT_EQ(ListView_GetItemState(lv, 3, LVIS_SELECTED), static_cast<UINT>(LVIS_SELECTED));
}

TEST_F(ListViewTest, ClicksSelectAndNotifyThroughQt) {
    HWND lv = MakeReport();
    RECT r{};
    r.left = LVIR_BOUNDS;
    ASSERT_TRUE(ListView_GetItemRect(lv, 2, &r, LVIR_BOUNDS));
    const QPoint at(40, (r.top + r.bottom) / 2);
    QTest::mouseClick(W(lv), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(WaitFor(NM_CLICK));
    EXPECT_EQ(GetFocus(), lv);
    EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_SELECTED), 2);
    const std::vector<UINT> order = Codes();
    // Focus first, then the change (asked and told), then the click.
    auto pos = [&](UINT c) { return std::find(order.begin(), order.end(), c) - order.begin(); };
    // A code that never came gets the position order.size(), which is not less than any other, so
    // a missing earlier code fails its comparison. NM_CLICK at the end of the chain is known to be
    // there from the wait above.
    EXPECT_LT(pos(NM_SETFOCUS), pos(LVN_ITEMCHANGING));
    EXPECT_LT(pos(LVN_ITEMCHANGING), pos(LVN_ITEMCHANGED));
    EXPECT_LT(pos(LVN_ITEMCHANGED), pos(NM_CLICK));

    Notes().clear();
    QTest::mouseDClick(W(lv), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(WaitFor(NM_DBLCLK));

    Notes().clear();
    // One row height is added to the middle of row 2, which gives the middle of row 3. The right
    // click must move the selection there.
    QTest::mouseClick(W(lv), Qt::RightButton, Qt::NoModifier, QPoint(40, (r.top + r.bottom) / 2 + (r.bottom - r.top)));
    ASSERT_TRUE(WaitFor(NM_RCLICK));
    EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_SELECTED), 3);

    Notes().clear();
    QTest::mouseClick(W(lv), Qt::LeftButton, Qt::NoModifier, QPoint(30, 5));  // the header
    ASSERT_TRUE(WaitFor(LVN_COLUMNCLICK));
    // Other notifications may surround the column click, so it is searched for and not expected at
    // a fixed index.
    for (const Note& n : Notes()) {
        if (n.code == LVN_COLUMNCLICK) {
            EXPECT_EQ(n.lv.iSubItem, 0);
        }
    }
}

TEST_F(ListViewTest, KeysGoToTheParentFirstThenMoveTheSelection) {
    HWND lv = MakeReport();
    SetFocus(lv);
    // Down moves from the focused row, so row 0 needs the focus as well as the selection for the
    // key to end on row 1.
    ListView_SetItemState(lv, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    Notes().clear();
    QTest::keyClick(W(lv), Qt::Key_Down);
    ASSERT_TRUE(RunUntil([&] { return ListView_GetNextItem(lv, -1, LVNI_SELECTED) == 1; }));
    ASSERT_FALSE(Notes().empty());
    EXPECT_EQ(Notes().front().code, LVN_KEYDOWN);
    // The list allows several selected rows, so the count shows that a plain Down moves the
    // selection and does not extend it.
    EXPECT_EQ(ListView_GetSelectedCount(lv), 1u);
}

TEST_F(ListViewTest, VirtualListsKeepStatesAndReportRanges) {
    HWND lv = MakeReport(LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS);
    // The list stores no texts and asks for them here. The mask is tested because a request may be
    // for other fields, and the text goes into the buffer the control supplies, with its size
    // passed along.
    Answer() = [](NMHDR* h) -> LRESULT {
        if (h->code == LVN_GETDISPINFOW) {
            auto* di = reinterpret_cast<NMLVDISPINFOW*>(h);
            if (di->item.mask & LVIF_TEXT) {
                std::wstring s = L"Row" + std::to_wstring(di->item.iItem) + L"." + std::to_wstring(di->item.iSubItem);
                CopyOutForTest(s, di->item.pszText, di->item.cchTextMax);
            }
        }
        return 0;
    };
    ListView_SetItemCount(lv, 1000);
    EXPECT_EQ(ListView_GetItemCount(lv), 1000);
    wchar_t buf[32];
    ListView_GetItemText(lv, 500, 1, buf, 32);
    EXPECT_STREQ(buf, L"Row500.1");

    Notes().clear();
    ListView_SetItemState(lv, 10, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(CountCode(LVN_ITEMCHANGED), 1);
    EXPECT_EQ(ListView_GetItemState(lv, 10, LVIS_SELECTED), static_cast<UINT>(LVIS_SELECTED));

    // Deselecting everything is one change for item -1.
    Notes().clear();
    // Index -1 addresses all items at once, and the mask limits the change to the selection bit.
    ListView_SetItemState(lv, -1, 0, LVIS_SELECTED);
    ASSERT_EQ(CountCode(LVN_ITEMCHANGED), 1);
    EXPECT_EQ(Notes()[0].lv.iItem, -1);

    // A shift range comes as LVN_ODSTATECHANGED.
    ListView_SetItemState(lv, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Item 0 is now the start of the range. A shift click on row 3 selects rows 0 to 3, hence the
    // count of 4 below.
    Notes().clear();
    RECT r{};
    ListView_GetItemRect(lv, 3, &r, LVIR_BOUNDS);
    QTest::mouseClick(W(lv), Qt::LeftButton, Qt::ShiftModifier, QPoint(20, (r.top + r.bottom) / 2));
    ASSERT_TRUE(WaitFor(LVN_ODSTATECHANGED));
    EXPECT_EQ(ListView_GetSelectedCount(lv), 4u);
}

// A parent colouring rows through custom draw sees the stages in order.
std::vector<DWORD> g_stages;
// Receives clrTextBk, the background colour, at each sub-item stage; the last sub-item painted
// leaves its value here.
COLORREF g_seenText = 0;

TEST_F(ListViewTest, CustomDrawStagesAndColours) {
    HWND lv = MakeReport(LVS_REPORT, 2);
    g_stages.clear();
    Answer() = [](NMHDR* h) -> LRESULT {
        if (h->code != NM_CUSTOMDRAW) return 0;
        auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(h);
        g_stages.push_back(cd->nmcd.dwDrawStage);
        switch (cd->nmcd.dwDrawStage) {
            // Each reply opens the next level: without this one no item stages come, and without
            // CDRF_NOTIFYSUBITEMDRAW no sub-item stages.
            case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
            case CDDS_ITEMPREPAINT:
                cd->clrTextBk = RGB(255, 0, 0);
                return CDRF_NOTIFYSUBITEMDRAW | CDRF_NEWFONT;
            case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
                // Read before the line below changes it, so this is the colour handed down from
                // the item. Red is expected even though an earlier row's second cell was turned
                // blue.
                g_seenText = cd->clrTextBk;
                if (cd->iSubItem == 1) cd->clrTextBk = RGB(0, 0, 255);
                return CDRF_NEWFONT;
            default: return CDRF_DODEFAULT;
        }
    };
    InvalidateRect(lv, nullptr, TRUE);
    // Paints at once, so the stages are complete when they are checked.
    UpdateWindow(lv);
    // One stage for the control, then three for each of the two rows (the item and its two
    // sub-items): 1 + 2 * 3 = 7. Index 4 is therefore the start of the second row.
    ASSERT_GE(g_stages.size(), 7u);
    EXPECT_EQ(g_stages[0], static_cast<DWORD>(CDDS_PREPAINT));
    EXPECT_EQ(g_stages[1], static_cast<DWORD>(CDDS_ITEMPREPAINT));
    EXPECT_EQ(g_stages[2], static_cast<DWORD>(CDDS_ITEMPREPAINT | CDDS_SUBITEM));
    EXPECT_EQ(g_stages[3], static_cast<DWORD>(CDDS_ITEMPREPAINT | CDDS_SUBITEM));
    EXPECT_EQ(g_stages[4], static_cast<DWORD>(CDDS_ITEMPREPAINT));
    EXPECT_EQ(g_seenText, RGB(255, 0, 0));  // the item's colour reaches its sub-items

    // The colours land on the window: red behind the first cell, blue behind the second.
    HDC dc = GetDC(lv);
    RECT r0{}, r1{};
    // LVIR_BOUNDS for sub-item 0 would give the whole row, so the label rectangle is used for the
    // first cell.
    ListView_GetSubItemRect(lv, 0, 0, LVIR_LABEL, &r0);
    ListView_GetSubItemRect(lv, 0, 1, LVIR_BOUNDS, &r1);
    // The point lies near the top right corner, away from the short text at the left.
    EXPECT_EQ(GetPixel(dc, r0.right - 3, r0.top + 2), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, r1.right - 3, r1.top + 2), RGB(0, 0, 255));
    ReleaseDC(lv, dc);
}

TEST_F(ListViewTest, IconViewWithImageListAndSpacing) {
    HWND lv = Control(WC_LISTVIEWW, LVS_ICON | LVS_SINGLESEL, 10, 10, 300, 200);
    HIMAGELIST il = ImageList_Create(32, 32, ILC_COLOR24 | ILC_MASK, 2, 2);
    ASSERT_EQ(SendMessageW(lv, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(il)), 0);
    SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_BORDERSELECT, LVS_EX_BORDERSELECT);
    // The low word is the cell width, 80, and the high word its height, 70.
    SendMessageW(lv, LVM_SETICONSPACING, 0, MAKELONG(80, 70));
    EXPECT_EQ(LOWORD(SendMessageW(lv, LVM_GETITEMSPACING, 0, 0)), 80);
    for (int i = 0; i < 4; ++i) {
        LVITEMW it{};
        it.mask = LVIF_TEXT | LVIF_IMAGE;
        it.iItem = i;
        it.iImage = 0;
        it.pszText = const_cast<LPWSTR>(L"Page");
        SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    }
    RECT r{};
    ListView_GetItemRect(lv, 1, &r, LVIR_BOUNDS);
    // Item 1 belongs in the second cell, from 80 to 160. Item 3 no longer fits beside the others,
    // since 4 * 80 = 320 exceeds 300, and wraps to a second row at 70 or lower.
    EXPECT_GE(r.left, 80);
    EXPECT_LT(r.right, 160);
    ListView_GetItemRect(lv, 3, &r, LVIR_BOUNDS);
    EXPECT_LT(r.left, 80);  // 300 px hold three cells of 80
    EXPECT_GE(r.top, 70);
    Settle();
    // The style lacks LVS_SHAREIMAGELISTS, so the control owns the list; an ImageList_Destroy here
    // would free it a second time.
    DestroyWindow(lv);  // destroys its image list as well
}

}  // namespace
