// Toolbar, rebar, status bar and tooltips: layout, clicks as WM_COMMAND,
// tooltip texts from the parent, bands and their heights, parts.
#include "cc_test_support.h"

using namespace cctest;
using wtest::RunUntil;
using wtest::Settle;

namespace {

// Holds the image lists made by MakeToolbar until BarsTest::TearDown destroys them. The vector is
// a function-local static, so it outlives each fixture object and carries over to the next test
// unless it is emptied.
std::vector<HIMAGELIST>& Lists() {
    static std::vector<HIMAGELIST> lists;
    return lists;
}

// Toolbars leave their image lists to the program, as on Windows.
class BarsTest : public CcTest {
protected:
    // The base teardown runs first and the image lists go after it, so they stay valid while the
    // fixture is being taken down. Clearing the vector matters because it is static: handles left
    // in it would be destroyed a second time after the next test.
    void TearDown() override {
        CcTest::TearDown();
        for (HIMAGELIST il : Lists()) ImageList_Destroy(il);
        Lists().clear();
    }
};

// Builds the five-item toolbar used by the tests here: button 11, check button 12, a separator,
// and the pair 13 and 14. The window starts with zero size and gets its real one from TB_AUTOSIZE
// at the end, unless the style keeps it from sizing itself.
HWND MakeToolbar(HWND parent, DWORD style) {
    HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(200), nullptr, nullptr);
    // The control has to know the size of TBBUTTON before any button is added, so this message
    // comes ahead of TB_ADDBUTTONSW.
    SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    HIMAGELIST il = ImageList_Create(24, 24, ILC_COLOR24 | ILC_MASK, 3, 1);
    // Makes images 0 to 2 exist without drawing them. The tests look at geometry and states, not
    // at the pictures, but the button indexes must be valid.
    ImageList_SetImageCount(il, 3);
    Lists().push_back(il);
    SendMessageW(tb, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(il));
    TBBUTTON b[5] = {};
    b[0] = TBBUTTON{0, 11, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0};
    b[1] = TBBUTTON{1, 12, TBSTATE_ENABLED, TBSTYLE_CHECK, {}, 0, 0};
    // For a separator the first field is its width in pixels and not an image index, so this one
    // is 120 wide. It has command id 0 and is reached by its index, 2.
    b[2] = TBBUTTON{120, 0, 0, TBSTYLE_SEP, {}, 0, 0};  // room for a combo box
    // Adjacent TBSTYLE_CHECKGROUP buttons form one group. 14 starts checked, so that checking 13
    // later has something to release.
    b[3] = TBBUTTON{2, 13, TBSTATE_ENABLED, TBSTYLE_CHECKGROUP, {}, 0, 0};
    b[4] = TBBUTTON{2, 14, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECKGROUP, {}, 0, 0};
    EXPECT_TRUE(SendMessageW(tb, TB_ADDBUTTONSW, 5, reinterpret_cast<LPARAM>(b)));
    SendMessageW(tb, TB_AUTOSIZE, 0, 0);
    return tb;
}

TEST_F(BarsTest, ToolbarButtonsStatesAndRects) {
    HWND tb = MakeToolbar(parent, TBSTYLE_FLAT | TBSTYLE_TRANSPARENT | CCS_NODIVIDER);
    EXPECT_EQ(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0), 5);
    // The high word is the button height: 24 pixels of image plus 7 around it.
    EXPECT_EQ(HIWORD(SendMessageW(tb, TB_GETBUTTONSIZE, 0, 0)), 31);  // 24 px images
    RECT sep{}, r{};
    // TB_GETITEMRECT takes an index while TB_GETRECT takes a command id. Index 2 is the separator
    // and id 13 the button right after it, so the two rectangles must share an edge.
    ASSERT_TRUE(SendMessageW(tb, TB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&sep)));
    EXPECT_EQ(sep.right - sep.left, 120);
    ASSERT_TRUE(SendMessageW(tb, TB_GETRECT, 13, reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(r.left, sep.right);
    RECT wr, pr;
    GetWindowRect(tb, &wr);
    GetClientRect(parent, &pr);
    // A client rectangle starts at 0, so its right edge is the width of the parent. The toolbar
    // was created with width 0, which means TB_AUTOSIZE did the stretching.
    EXPECT_EQ(wr.right - wr.left, pr.right);  // across the parent

    EXPECT_TRUE(SendMessageW(tb, TB_ENABLEBUTTON, 11, FALSE));
    EXPECT_FALSE(SendMessageW(tb, TB_ISBUTTONENABLED, 11, 0));
    EXPECT_TRUE(SendMessageW(tb, TB_CHECKBUTTON, 12, TRUE));
    EXPECT_TRUE(SendMessageW(tb, TB_ISBUTTONCHECKED, 12, 0));
    // The state is compared as a whole: checking 12 must add TBSTATE_CHECKED without losing
    // TBSTATE_ENABLED, and disabling 11 must not have touched it.
    EXPECT_EQ(SendMessageW(tb, TB_GETSTATE, 12, 0), TBSTATE_ENABLED | TBSTATE_CHECKED);
    // An unknown command id gives -1, which can't be confused with 0, the state of a button with
    // no flags set.
    EXPECT_EQ(SendMessageW(tb, TB_GETSTATE, 99, 0), -1);
    EXPECT_TRUE(SendMessageW(tb, TB_CHANGEBITMAP, 12, 0));
    EXPECT_EQ(SendMessageW(tb, TB_GETBITMAP, 12, 0), 0);
    // Checking one of a group releases the other.
    SendMessageW(tb, TB_CHECKBUTTON, 13, TRUE);
    EXPECT_FALSE(SendMessageW(tb, TB_ISBUTTONCHECKED, 14, 0));
    // TB_DELETEBUTTON takes an index. Removing index 0, command 11, moves command 12 from index 1
    // to 0.
    EXPECT_TRUE(SendMessageW(tb, TB_DELETEBUTTON, 0, 0));
    EXPECT_EQ(SendMessageW(tb, TB_COMMANDTOINDEX, 12, 0), 0);
}

TEST_F(BarsTest, ToolbarClicksAreCommandsAndChildrenSitOnSeparators) {
    HWND tb = MakeToolbar(parent, TBSTYLE_FLAT);
    RECT sep{};
    SendMessageW(tb, TB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&sep));
    // The child is laid over the separator, 120 pixels wide, with the toolbar as its parent. Its
    // coordinates can be used as they are because TB_GETITEMRECT answers in the toolbar's client
    // coordinates.
    HWND combo = CreateWindowExW(0, L"WTestWindow", nullptr, WS_CHILD | WS_VISIBLE, sep.left,
                                 sep.top, sep.right - sep.left, 200, tb, reinterpret_cast<HMENU>(300), nullptr, nullptr);
    Settle();
    RECT r{};
    SendMessageW(tb, TB_GETRECT, 12, reinterpret_cast<LPARAM>(&r));
    QTest::mouseClick(W(tb), Qt::LeftButton, Qt::NoModifier, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    // Waiting for NM_CLICK is enough to have the command as well, since WM_COMMAND must be the
    // first note and NM_CLICK comes after it.
    ASSERT_TRUE(RunUntil([&] { return CountCode(NM_CLICK) > 0; }));
    ASSERT_GE(Notes().size(), 2u);
    EXPECT_EQ(Notes()[0].msg, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(Notes()[0].id, 12u);
    EXPECT_EQ(Notes()[0].from, tb);
    EXPECT_TRUE(SendMessageW(tb, TB_ISBUTTONCHECKED, 12, 0));  // a check button toggles

    // A click on the child is the child's, not a toolbar command.
    Notes().clear();
    if (combo) {
        QTest::mouseClick(W(combo), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        Settle(50);
        // Notes from other windows are allowed here; only one sent by the toolbar would mean that
        // the click went through the child.
        for (const Note& n : Notes()) EXPECT_NE(n.from, tb);
    }
    // A disabled button gives nothing.
    SendMessageW(tb, TB_ENABLEBUTTON, 11, FALSE);
    SendMessageW(tb, TB_GETRECT, 11, reinterpret_cast<LPARAM>(&r));
    Notes().clear();
    QTest::mouseClick(W(tb), Qt::LeftButton, Qt::NoModifier, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    // There is no event to wait for when nothing should happen, so the test gives a stray command
    // 50 ms to arrive.
    Settle(50);
    // A button's WM_COMMAND has the notification code 0, so this counts commands and leaves other
    // notifications out of account.
    EXPECT_EQ(CountCode(0), 0);
}

TEST_F(BarsTest, ToolbarTooltipTextComesFromTheParent) {
    HWND tb = MakeToolbar(parent, TBSTYLE_FLAT | TBSTYLE_TOOLTIPS);
    HWND tip = reinterpret_cast<HWND>(SendMessageW(tb, TB_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tip, nullptr);
    // Each button is a tool of its own but the separator is not: five items make four tools.
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 4);
    // Shortens the wait before the tip appears to 10 ms, so that RunUntil doesn't have to sit
    // through the default delay.
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 10);
    // Answers for the parent window when the tip asks for its text. The header is the start of a
    // larger NMTTDISPINFOW, so the cast is valid only after the code has been checked. idFrom is
    // the command id, which makes the text for button 13 "Start run 13"; szText has room for 80
    // characters.
    Answer() = [](NMHDR* h) -> LRESULT {
        if (h->code == TTN_GETDISPINFOW) {
            auto* di = reinterpret_cast<NMTTDISPINFOW*>(h);
            CopyOutForTest(L"Start run " + std::to_wstring(h->idFrom), di->szText, 80);
        }
        return 0;
    };
    Settle();
    RECT r{};
    SendMessageW(tb, TB_GETRECT, 13, reinterpret_cast<LPARAM>(&r));
    // The first move enters button 13 and the second stays inside it, so the pointer is seen
    // moving over one and the same tool.
    QTest::mouseMove(W(tb), QPoint(r.left + 3, r.top + 3));
    QTest::mouseMove(W(tb), QPoint(r.left + 5, r.top + 5));
    ASSERT_TRUE(RunUntil([&] { return IsWindowVisible(tip) != FALSE; }));
    ASSERT_GE(CountCode(TTN_GETDISPINFOW), 1);
    // The request may come more than once. Each one must name the button by its command id and
    // come from the tip window, not from the toolbar.
    for (const Note& n : Notes())
        if (n.code == TTN_GETDISPINFOW) {
            EXPECT_EQ(n.id, 13u);
            EXPECT_EQ(n.from, tip);
        }
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    wchar_t buf[80];
    // A tool is found by its window and id together, here the toolbar and command 13. The text
    // read back is the one the parent supplied above.
    ti.hwnd = tb;
    ti.uId = 13;
    ti.lpszText = buf;
    SendMessageW(tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&ti));
    EXPECT_STREQ(buf, L"Start run 13");
    SendMessageW(tip, TTM_POP, 0, 0);
    EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(BarsTest, TooltipOnSubclassedWindowWithShowAndPop) {
    HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_BALLOON, 0, 0, 0, 0, parent, nullptr,
                               nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    HWND target = Control(L"WTestWindow", 0, 20, 200, 100, 40, 7);
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // TTF_IDISHWND says that uId is a window handle and not a number. TTF_SUBCLASS lets the tip
    // watch that window's mouse messages itself, so the test need not relay them.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = parent;
    ti.uId = reinterpret_cast<UINT_PTR>(target);
    ti.lpszText = const_cast<LPWSTR>(L"Flow in mL/min");
    ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
    // The message returns the previous maximum width; -1 means that none was set.
    EXPECT_EQ(SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 300), -1);
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 10);
    Settle();
    QTest::mouseMove(W(target), QPoint(10, 10));
    QTest::mouseMove(W(target), QPoint(12, 12));
    ASSERT_TRUE(RunUntil([&] { return IsWindowVisible(tip) != FALSE; }));
    EXPECT_EQ(CountCode(TTN_SHOW), 1);
    ti.lpszText = const_cast<LPWSTR>(L"Pressure");
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    // A click on the tool hides its tip. The single TTN_POP counted below also shows that the text
    // update before it did not pop the tip.
    QTest::mouseClick(W(target), Qt::LeftButton, Qt::NoModifier, QPoint(12, 12));
    ASSERT_TRUE(RunUntil([&] { return !IsWindowVisible(tip); }));
    EXPECT_EQ(CountCode(TTN_POP), 1);
    // The tool is removed by the same window and uId that added it, so ti must still hold both at
    // this point.
    SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
    // Tracking tips show where they are told.
    ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    ti.uId = 5;
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 300));
    // Activation shows the tip at once, with no delay and no mouse, so visibility is checked
    // without waiting. The position was sent beforehand and is in screen coordinates, as
    // GetWindowRect reports them.
    SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    EXPECT_TRUE(IsWindowVisible(tip));
    RECT wr;
    GetWindowRect(tip, &wr);
    EXPECT_EQ(wr.left, 300);
    SendMessageW(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
    EXPECT_FALSE(IsWindowVisible(tip));
    DestroyWindow(tip);
    DestroyWindow(target);  // its procedure was handed back
}

TEST_F(BarsTest, RebarBandsChildrenAndHeight) {
    HWND rb = CreateWindowExW(WS_EX_TOOLWINDOW, REBARCLASSNAMEW, nullptr,
                              WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | RBS_VARHEIGHT | RBS_BANDBORDERS | CCS_NODIVIDER,
                              0, 0, 0, 0, parent, reinterpret_cast<HMENU>(400), nullptr, nullptr);
    ASSERT_NE(rb, nullptr);
    // The CCS_NORESIZE and CCS_NOPARENTALIGN styles stop the toolbar from fitting itself to its
    // parent, because inside a rebar the band decides where its child goes.
    HWND tb = MakeToolbar(rb, TBSTYLE_FLAT | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER);
    HWND other = CreateWindowExW(0, L"WTestWindow", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, rb, nullptr, nullptr, nullptr);
    REBARBANDINFOW band{};
    band.cbSize = sizeof band;
    band.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_ID;
    band.fStyle = RBBS_CHILDEDGE | RBBS_GRIPPERALWAYS;
    band.hwndChild = tb;
    band.cxMinChild = 150;
    band.cyMinChild = 31;
    band.cx = 250;
    band.wID = 1;
    // Index -1 appends the band at the end. The bar was empty before, so the first band changes
    // its height and the parent is told once.
    ASSERT_TRUE(SendMessageW(rb, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band)));
    EXPECT_EQ(CountCode(RBN_HEIGHTCHANGE), 1);
    // The structure is reused: mask, child size fields and cx = 250 carry over, and only what
    // differs for the second band is set.
    band.hwndChild = other;
    band.cxMinChild = 100;
    band.cyMinChild = 20;
    band.wID = 2;
    band.fStyle = RBBS_CHILDEDGE;
    ASSERT_TRUE(SendMessageW(rb, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band)));
    EXPECT_EQ(SendMessageW(rb, RB_GETBANDCOUNT, 0, 0), 2);
    // The row is as high as its tallest band: 31 for the toolbar plus 4 for its edges gives 35,
    // while the second band needs only 20 + 4 = 24.
    EXPECT_EQ(SendMessageW(rb, RB_GETBARHEIGHT, 0, 0), 35);  // 31 + child edges
    RECT wr;
    GetWindowRect(rb, &wr);
    EXPECT_EQ(wr.bottom - wr.top, 35);
    RECT b0{}, b1{}, child{};
    SendMessageW(rb, RB_GETRECT, 0, reinterpret_cast<LPARAM>(&b0));
    SendMessageW(rb, RB_GETRECT, 1, reinterpret_cast<LPARAM>(&b1));
    EXPECT_EQ(b0.right - b0.left, 250);
    EXPECT_EQ(b1.left, b0.right + 2);  // band border
    GetWindowRect(other, &child);
    POINT tl{child.left, child.top};
    ScreenToClient(rb, &tl);
    EXPECT_GT(tl.x, b1.left);  // after the gripper
    // The child keeps its own 20 pixels and is not stretched to the height of the row.
    EXPECT_EQ(child.bottom - child.top, 20);

    // A break puts the second band on a row of its own: taller bar, new height told.
    Notes().clear();
    // With only RBBIM_STYLE in the mask the child, sizes and id still in the structure are
    // ignored.
    band.fMask = RBBIM_STYLE;
    band.fStyle = RBBS_BREAK | RBBS_CHILDEDGE;
    SendMessageW(rb, RB_SETBANDINFOW, 1, reinterpret_cast<LPARAM>(&band));
    EXPECT_EQ(SendMessageW(rb, RB_GETROWCOUNT, 0, 0), 2);
    // First row 35, a border of 2, then the second band's 20 + 4 = 24: 61 in all.
    EXPECT_EQ(SendMessageW(rb, RB_GETBARHEIGHT, 0, 0), 35 + 2 + 24);
    EXPECT_EQ(CountCode(RBN_HEIGHTCHANGE), 1);

    // Dragging the first band's gripper tells the parent when it ends.
    band.fStyle = RBBS_CHILDEDGE;
    // Dropping RBBS_BREAK brings both bands back onto one row, which the drag below needs. The
    // notes are cleared later so that messages from this step don't count.
    SendMessageW(rb, RB_SETBANDINFOW, 1, reinterpret_cast<LPARAM>(&band));
    SendMessageW(rb, RB_MAXIMIZEBAND, 0, FALSE);
    // Maximizing band 0 pushes the other band to the right, so both rectangles are read again
    // before the drag is aimed.
    SendMessageW(rb, RB_GETRECT, 0, reinterpret_cast<LPARAM>(&b0));
    SendMessageW(rb, RB_GETRECT, 1, reinterpret_cast<LPARAM>(&b1));
    EXPECT_GT(b0.right - b0.left, 250);
    Notes().clear();
    Settle();
    // The press lands 4 pixels inside the band at index 1, on its gripper, and the move takes it
    // 44 pixels to the left, to b1.left - 40.
    QTest::mousePress(W(rb), Qt::LeftButton, Qt::NoModifier, QPoint(b1.left + 4, b1.top + 10));
    QTest::mouseMove(W(rb), QPoint(b1.left - 40, b1.top + 10));
    QTest::mouseRelease(W(rb), Qt::LeftButton, Qt::NoModifier, QPoint(b1.left - 40, b1.top + 10));
    ASSERT_TRUE(WaitFor(RBN_ENDDRAG));
    EXPECT_EQ(Codes().front(), RBN_BEGINDRAG);
}

TEST_F(BarsTest, StatusBarPartsTextsAndClicks) {
    HWND sb = CreateWindowExW(0, STATUSCLASSNAMEW, L"Ready", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(500), nullptr, nullptr);
    ASSERT_NE(sb, nullptr);
    RECT pr, wr;
    GetClientRect(parent, &pr);
    GetWindowRect(sb, &wr);
    POINT tl{wr.left, wr.top};
    ScreenToClient(parent, &tl);
    // The bar was created with zero position and size, so it has placed itself: its top plus its
    // height must reach the bottom of the client area.
    EXPECT_EQ(tl.y + (wr.bottom - wr.top), pr.bottom);  // along the bottom
    // These are right edges, not widths. Part 1 runs from 160 to 230, and -1 takes the last part
    // to the end of the bar.
    int parts[] = {160, 230, -1};
    EXPECT_TRUE(SendMessageW(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts)));
    int back[4] = {};
    EXPECT_EQ(SendMessageW(sb, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(back)), 3);
    EXPECT_EQ(back[1], 230);
    // The low byte of wParam is the part and the bits above it are the border style, so both
    // travel in one value.
    EXPECT_TRUE(SendMessageW(sb, SB_SETTEXTW, 1 | SBT_POPOUT, reinterpret_cast<LPARAM>(L"Run 3")));
    wchar_t buf[32];
    const LRESULT r = SendMessageW(sb, SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(buf));
    EXPECT_STREQ(buf, L"Run 3");
    // The result packs the text length in the low word, 5 for "Run 3", and the border style in the
    // high word.
    EXPECT_EQ(LOWORD(r), 5);
    EXPECT_EQ(HIWORD(r), SBT_POPOUT);
    // Part 0 still has the window text given at creation; splitting the bar into parts doesn't
    // lose it.
    SendMessageW(sb, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(buf));
    EXPECT_STREQ(buf, L"Ready");
    RECT part{};
    ASSERT_TRUE(SendMessageW(sb, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&part)));
    EXPECT_GE(part.left, 160);
    EXPECT_LE(part.right, 230);

    // The parent's WM_SIZE forwarded: the bar follows.
    SetWindowPos(parent, nullptr, 0, 0, 600, 300, SWP_NOMOVE | SWP_NOZORDER);
    // The message carries zeros, so the bar has to take the new width from its parent's client
    // area.
    SendMessageW(sb, WM_SIZE, 0, 0);
    GetClientRect(parent, &pr);
    GetWindowRect(sb, &wr);
    EXPECT_EQ(wr.right - wr.left, pr.right);
    const int h = wr.bottom - wr.top;
    SendMessageW(sb, SB_SETMINHEIGHT, 40, 0);
    // A new minimum height takes effect with the next WM_SIZE, so the message has to follow it.
    SendMessageW(sb, WM_SIZE, 0, 0);
    GetWindowRect(sb, &wr);
    EXPECT_GT(wr.bottom - wr.top, h);

    Settle();
    Notes().clear();
    // x = 200 lies within part 1, which runs from 160 to 230.
    QTest::mouseClick(W(sb), Qt::LeftButton, Qt::NoModifier, QPoint(200, 5));
    ASSERT_TRUE(WaitFor(NM_CLICK));
    QTest::mouseDClick(W(sb), Qt::LeftButton, Qt::NoModifier, QPoint(200, 5));
    ASSERT_TRUE(WaitFor(NM_DBLCLK));
    SendMessageW(sb, SB_SIMPLE, TRUE, 0);
    EXPECT_TRUE(SendMessageW(sb, SB_ISSIMPLE, 0, 0));
}

}  // namespace

// A status bar that shows a clock and a state every tick: setting a part's
// own text again repaints nothing, a new text repaints only its part, and
// what is shown then is what a bar made with the new texts shows.
TEST_F(BarsTest, StatusBarRepaintsOnlyThePartThatChanged) {
    // Makes a bar with fixed parts and a fixed third text, so two bars differ only in the texts
    // passed in. The second part always starts with SBT_POPOUT.
    auto make = [&](const wchar_t* first, const wchar_t* second) {
        HWND sb = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                                  nullptr, nullptr);
        int parts[] = {160, 300, -1};
        SendMessageW(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
        SendMessageW(sb, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(first));
        SendMessageW(sb, SB_SETTEXTW, 1 | SBT_POPOUT, reinterpret_cast<LPARAM>(second));
        SendMessageW(sb, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(L"Offline.\tn/a"));
        return sb;
    };
    HWND sb = make(L"Time [min]: 0.00", L"Run 3");
    Settle();
    RECT dirty{};
    // Nothing may be waiting for a repaint here, or the next check could not tell an old update
    // area from a new one.
    ASSERT_FALSE(GetUpdateRect(sb, &dirty, FALSE));

    SendMessageW(sb, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L"Time [min]: 0.00"));
    SendMessageW(sb, SB_SETTEXTW, 1 | SBT_POPOUT, reinterpret_cast<LPARAM>(L"Run 3"));
    EXPECT_FALSE(GetUpdateRect(sb, &dirty, FALSE)) << "the same texts again";

    // The same text with another border is a change.
    SendMessageW(sb, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(L"Run 3"));
    EXPECT_TRUE(GetUpdateRect(sb, &dirty, FALSE));
    // Painting empties the update area, so the next rectangle comes from the next text alone.
    Settle();

    SendMessageW(sb, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L"Time [min]: 0.01"));
    RECT first{}, second{};
    SendMessageW(sb, SB_GETRECT, 0, reinterpret_cast<LPARAM>(&first));
    SendMessageW(sb, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&second));
    ASSERT_TRUE(GetUpdateRect(sb, &dirty, FALSE));
    // The changed area must lie between the edges of part 0; only its left and right are checked.
    EXPECT_GE(dirty.left, first.left);
    EXPECT_LE(dirty.right, first.right) << "the next part is left alone";
    Settle();

    HWND fresh = make(L"Time [min]: 0.01", L"Run 3");
    // Part 1 of the first bar lost its SBT_POPOUT border above, so the new bar is changed the same
    // way before the pictures are compared.
    SendMessageW(fresh, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(L"Run 3"));
    Settle();
    // grab() draws each widget by itself, so it doesn't matter that both bars lie along the same
    // edge of the parent.
    EXPECT_EQ(W(sb)->grab().toImage(), W(fresh)->grab().toImage());
}
