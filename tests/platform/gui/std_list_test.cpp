// "ComboBox" and "ListBox": items, selection through Qt input and the
// notifications in the Windows order, owner-drawn items, WM_VKEYTOITEM.
#include <QAbstractItemView>
#include <QComboBox>
#include <QListWidget>

#include "control_test_support.h"

using namespace ctest;

namespace {

// Fills combo boxes and list boxes by message, then changes them both by message and by Qt input,
// to show that only the user's actions raise selection notifications. The parent's answers, such
// as MeasureHeight() and VKeyAnswer(), have to be set before the step that asks for them. The
// recorded notes keep their order, so whole sequences can be compared, and a test clears them when
// it starts a second sequence.
class ListTest : public ControlTest {};

// Appends the strings in the given order with the add message of either class, CB_ADDSTRING or
// LB_ADDSTRING. The returned indexes are ignored, so in a sorted control the callers must work out
// the final positions themselves.
void Fill(HWND h, UINT add, std::initializer_list<const wchar_t*> items) {
    for (const wchar_t* s : items) SendMessageW(h, add, 0, reinterpret_cast<LPARAM>(s));
}

TEST_F(ListTest, ComboItemsAndMessages) {
    HWND c = Ctl(L"ComboBox", L"", CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL, 10, 10, 150, 200, 601);
    // CBS_SORT reorders these to Apple 0, banana 1, pear 2, and the indexes below rely on that.
    Fill(c, CB_ADDSTRING, {L"pear", L"Apple", L"banana"});
    EXPECT_EQ(SendMessageW(c, CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), CB_ERR);
    wchar_t buf[32] = {};
    SendMessageW(c, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf));
    EXPECT_EQ(std::wstring(buf), L"Apple");
    EXPECT_EQ(SendMessageW(c, CB_GETLBTEXTLEN, 1, 0), 6);
    // A start of -1 searches from the first item. The plain search matches a prefix without regard
    // to case, so BAN finds banana, while the exact search needs the whole string and fails on
    // "pea". CB_SELECTSTRING matches by prefix too, but also selects what it finds.
    EXPECT_EQ(SendMessageW(c, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"BAN")), 1);
    EXPECT_EQ(SendMessageW(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"pea")), CB_ERR);
    EXPECT_EQ(SendMessageW(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"p")), 2);
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 2);
    SendMessageW(c, CB_SETITEMDATA, 1, 0x1234);
    EXPECT_EQ(SendMessageW(c, CB_GETITEMDATA, 1, 0), 0x1234);
    // Inserting at an index bypasses the sort: "first" lands at 0 although it would sort after
    // banana. Deleting it returns the number of items left, 3, and Apple is at 0 again.
    EXPECT_EQ(SendMessageW(c, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(L"first")), 0);
    EXPECT_EQ(SendMessageW(c, CB_DELETESTRING, 0, 0), 3);
    EXPECT_EQ(SendMessageW(c, CB_SETCURSEL, 0, 0), 0);
    EXPECT_EQ(Text(c), L"Apple");
    EXPECT_EQ(SendMessageW(c, CB_SETDROPPEDWIDTH, 300, 0), 300);
    // Programmatic changes never notify.
    EXPECT_TRUE(Codes(c).empty());

    // Keyboard in the closed list: CBN_SELCHANGE at once.
    SetFocus(c);
    Pump();
    EXPECT_EQ(CountCode(c, CBN_SETFOCUS), 1);
    // The closed list moves from item 0 to item 1 and, unlike the CB_SETCURSEL above, this
    // notifies.
    Key(c, Qt::Key_Down);
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(CountCode(c, CBN_SELCHANGE), 1);
    SendMessageW(c, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageW(c, CB_GETCOUNT, 0, 0), 0);
}

TEST_F(ListTest, ComboDropAndChooseInTheWindowsOrder) {
    HWND c = Ctl(L"ComboBox", L"", CBS_DROPDOWNLIST, 10, 10, 150, 200, 602);
    Fill(c, CB_ADDSTRING, {L"one", L"two", L"three"});
    SendMessageW(c, CB_SETCURSEL, 0, 0);
    SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
    EXPECT_EQ(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0), TRUE);
    auto* combo = qobject_cast<QComboBox*>(Inner(c));
    ASSERT_TRUE(combo);
    QAbstractItemView* view = combo->view();
    // The keys go to the popup's view, so it has to be visible before they are sent.
    ASSERT_TRUE(wtest::RunUntil([&] { return view->isVisible(); }));
    Pump(50);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Return);
    // CBN_SELCHANGE is expected after CBN_CLOSEUP, so the wait alone could stop one note short.
    // The Pump after it lets the last one arrive.
    ASSERT_TRUE(wtest::RunUntil([&] { return CountCode(c, CBN_CLOSEUP) == 1; }));
    Pump();
    const std::vector<int> codes = Codes(c);
    // Comparing the whole list also rules out extras: moving the highlight with Down in the open
    // list must not send a CBN_SELCHANGE of its own.
    const std::vector<int> want{CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE};
    EXPECT_EQ(codes, want);
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0), FALSE);

    // Without this the close-up count would start at 1 and the wait below would no longer detect
    // the second closing.
    Notes().clear();
    SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
    SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
    ASSERT_TRUE(wtest::RunUntil([&] { return CountCode(c, CBN_CLOSEUP) == 1; }));
    // Closing by message without a choice counts as a cancel, so no CBN_SELCHANGE follows.
    const std::vector<int> cancel{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP};
    EXPECT_EQ(Codes(c), cancel);
}

TEST_F(ListTest, OwnerDrawnComboMeasuresAndDraws) {
    // Has to precede the creation of the combo, which is when the height is asked for.
    MeasureHeight() = 20;
    HWND c = Ctl(L"ComboBox", L"", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, 10, 10, 150, 200, 603);
    std::vector<LPARAM> measured;
    for (const Note& n : Notes())
        if (n.msg == WM_MEASUREITEM) measured.push_back(n.lParam);
    // A fixed-height combo asks twice, before it has any items: -1 stands for the selection field
    // and 0 for the items of the list. The note's lParam is compared as an item number here.
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_EQ(measured[0], -1);
    EXPECT_EQ(measured[1], 0);
    EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, 0, 0), 20);
    Fill(c, CB_ADDSTRING, {L"red", L"green"});
    SendMessageW(c, CB_SETCURSEL, 1, 0);
    // The grab paints the closed combo, which must ask the parent to draw the selected item,
    // number 1.
    const QImage shot = Inner(c)->grab().toImage();
    bool drew = false;
    for (const Note& n : Notes())
        if (n.msg == WM_DRAWITEM && n.lParam == 1) drew = true;
    EXPECT_TRUE(drew);
    // Sampled near the left edge at half height, inside the selection field and away from the
    // drop-down arrow.
    EXPECT_EQ(shot.pixelColor(6, shot.height() / 2), QColor(255, 0, 0));
    EXPECT_EQ(SendMessageW(c, CB_SETITEMHEIGHT, 0, 24), CB_OKAY);
    EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, 0, 0), 24);
}

TEST_F(ListTest, EditableComboTyping) {
    HWND c = Ctl(L"ComboBox", L"", CBS_DROPDOWN | CBS_AUTOHSCROLL, 10, 10, 150, 200, 604);
    Fill(c, CB_ADDSTRING, {L"alpha"});
    SetFocus(c);
    Type(c, "xy");
    EXPECT_EQ(Text(c), L"xy");
    // Two typed characters give two of each notification, one per keystroke.
    EXPECT_EQ(CountCode(c, CBN_EDITCHANGE), 2);
    EXPECT_EQ(CountCode(c, CBN_EDITUPDATE), 2);
    // The typed text is no item of the list, so nothing counts as selected.
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(ListTest, ListBoxSelectionNotifiesOnlyTheUser) {
    HWND l = Ctl(L"ListBox", L"", LBS_NOTIFY | LBS_USETABSTOPS | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 10, 10, 150, 120,
                 701, WS_EX_CLIENTEDGE);
    Fill(l, LB_ADDSTRING, {L"a\t1", L"b\t2", L"c\t3"});
    EXPECT_EQ(SendMessageW(l, LB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(l, LB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(Codes(l).empty());
    int stops[] = {20, 40};
    EXPECT_EQ(SendMessageW(l, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops)), TRUE);
    RECT r{};
    EXPECT_EQ(SendMessageW(l, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)), 1);
    EXPECT_GT(r.bottom, r.top);
    // The point is taken from the middle of item 2's own rectangle, so it holds for any font
    // height. The low word of the answer is the item, and a high word of 0 means that the point
    // lay inside the client area.
    const LRESULT hit = SendMessageW(l, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, (r.top + r.bottom) / 2));
    EXPECT_EQ(LOWORD(hit), 2);
    EXPECT_EQ(HIWORD(hit), 0);

    auto* list = qobject_cast<QListWidget*>(Inner(l));
    ASSERT_TRUE(list);
    // Item rectangles are in viewport coordinates and the viewport receives the mouse, so the
    // click is sent there and not to the list widget.
    const QPoint at = list->visualItemRect(list->item(2)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    Pump();
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(CountCode(l, LBN_SELCHANGE), 1);
    // The click must also have moved the focus to the list, with exactly one LBN_SETFOCUS.
    EXPECT_EQ(GetFocus(), l);
    EXPECT_EQ(CountCode(l, LBN_SETFOCUS), 1);
    // Item 2 is already selected, so the double click adds no LBN_SELCHANGE. The total of 2 after
    // the Up key below confirms it.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    Pump();
    EXPECT_EQ(CountCode(l, LBN_DBLCLK), 1);

    Key(l, Qt::Key_Up);
    EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(CountCode(l, LBN_SELCHANGE), 2);
    wchar_t buf[16] = {};
    // The length is 3 because the tab is kept as a character; tab stops affect only the drawing.
    EXPECT_EQ(SendMessageW(l, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(buf)), 3);
    EXPECT_EQ(std::wstring(buf), L"b\t2");
    SendMessageW(l, LB_SETITEMDATA, 0, 77);
    EXPECT_EQ(SendMessageW(l, LB_GETITEMDATA, 0, 0), 77);
    EXPECT_EQ(SendMessageW(l, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"C\t3")), 2);
    // The number of selected items is defined only for multiple-selection lists, so this
    // single-selection one answers with an error.
    EXPECT_EQ(SendMessageW(l, LB_GETSELCOUNT, 0, 0), LB_ERR);
}

TEST_F(ListTest, ExtendedSelectionAndKeyboardInput) {
    HWND l = Ctl(L"ListBox", L"", LBS_NOTIFY | LBS_EXTENDEDSEL | LBS_WANTKEYBOARDINPUT | LBS_NOINTEGRALHEIGHT, 10, 10,
                 150, 120, 702);
    Fill(l, LB_ADDSTRING, {L"0", L"1", L"2", L"3"});
    // LB_SETSEL takes the flag first and the index second, the reverse of what the other item
    // messages suggest.
    SendMessageW(l, LB_SETSEL, TRUE, 1);
    SendMessageW(l, LB_SETSEL, TRUE, 3);
    EXPECT_EQ(SendMessageW(l, LB_GETSELCOUNT, 0, 0), 2);
    int sel[4] = {};
    // The 4 is the room in the array; the return value is the number of indexes written, in
    // ascending order.
    EXPECT_EQ(SendMessageW(l, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(sel)), 2);
    EXPECT_EQ(sel[0], 1);
    EXPECT_EQ(sel[1], 3);
    EXPECT_GT(SendMessageW(l, LB_GETSEL, 3, 0), 0);
    // An index of -1 applies the flag to all items, which clears the selection.
    SendMessageW(l, LB_SETSEL, FALSE, -1);
    EXPECT_EQ(SendMessageW(l, LB_GETSELCOUNT, 0, 0), 0);

    SetFocus(l);
    // With -2 the parent says it has dealt with the key itself, so the list must not act on it. An
    // answer of -1 would ask for the default action.
    VKeyAnswer() = -2;
    Key(l, Qt::Key_Down);
    bool asked = false;
    for (const Note& n : Notes())
        if (n.msg == WM_VKEYTOITEM && LOWORD(n.wParam) == VK_DOWN && reinterpret_cast<HWND>(n.lParam) == l) asked = true;
    EXPECT_TRUE(asked);
    // The Down key was reported to the parent but moved nothing, so no selection change may be
    // notified.
    EXPECT_EQ(CountCode(l, LBN_SELCHANGE), 0);
}

TEST_F(ListTest, IntegralHeight) {
    // Style 0 lacks LBS_NOINTEGRALHEIGHT, so the list trims its height to whole items. With items
    // 16 pixels high, for example, 100 would become 96.
    HWND l = Ctl(L"ListBox", L"", 0, 10, 10, 150, 100, 703);
    RECT c;
    GetClientRect(l, &c);
    const int h = static_cast<int>(SendMessageW(l, LB_GETITEMHEIGHT, 0, 0));
    // Stops the test before the remainder below could divide by zero.
    ASSERT_GT(h, 0);
    EXPECT_EQ(c.bottom % h, 0);
}

}  // namespace
