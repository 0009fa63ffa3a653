// The splitter bar: drags with either button (also outside the bar), the
// posted WM_SIZE and the notifications, a bar that cannot move, the follow
// rules for a new parent size, key moves, clamping, painting, bad input.
#include "tests/vistrel_dll/small_test_support.h"

namespace {

using vtest_small::Last;
using vtest_small::PostedSizes;

// Checks the splitter bar by dragging it with simulated input, sending it keys and asking it where
// it belongs for a given parent size. The bar does not move its own window: it works out a new
// centre and posts WM_SIZE, and the parent, played here by the tests, asks for the position and
// calls MoveWindow. Answers depend on the bar's centre and on the parent size stored last, so
// tests set that size before they ask. Sizes travel packed into one LPARAM, the width in the low
// 16 bits and the height in the high 16 bits, which limits each to 65535.
constexpr LPARAM Size(int w, int h) { return MAKELPARAM(w, h); }

// Here h in the comments on limits is half the bar's thickness, 5 for these 10-pixel bars. A
// centre is kept between h and N - h - 1 for a parent of length N.
class SplitterTest : public vtest_small::SmallTest {
protected:
    // A vertical bar of 10 pixels centred at x in the 800 x 600 host.
    HWND Vertical(int x, DWORD style = VSLSS_VERT | VSLSS_RELAYOUT | VSLS_NOTIFY) {
        // Subtracting half the thickness turns the wanted centre into the window's left edge.
        HWND h = Control(L"VslSplitterClass", x - 5, 0, 10, 600, style);
        // Stores the size the bar's present position belongs to; the follow rules measure the next
        // size against it.
        SendMessageW(h, VSLM_SPLIT_SETPARENTSIZE, 0, Size(800, 600));
        return h;
    }
    // The same bar turned round: y is the centre, and positions are measured from the top of the
    // host.
    HWND Horizontal(int y, DWORD style = VSLSS_HORZ | VSLSS_RELAYOUT | VSLS_NOTIFY) {
        HWND h = Control(L"VslSplitterClass", 0, y - 5, 800, 10, style);
        SendMessageW(h, VSLM_SPLIT_SETPARENTSIZE, 0, Size(800, 600));
        return h;
    }
    // Asks for the centre the bar should have in a parent of this size, x for a vertical bar and y
    // for a horizontal one. Asking stores nothing, so it can be repeated with other sizes.
    static LRESULT Pos(HWND h, int w, int hgt) { return SendMessageW(h, VSLM_SPLIT_GETPOS, 0, Size(w, hgt)); }
    // Leaves the button down, so the caller decides how the drag ends. Points are relative to the
    // bar and may lie outside it. A failed ASSERT in here returns to the calling test without
    // stopping it.
    void Drag(HWND h, Qt::MouseButton button, QPoint from, QPoint to) {
        wtest::Settle();
        QTest::mousePress(W(h), button, Qt::NoModifier, from);
        // The capture shows that the press has been handled; moves sent earlier might not count as
        // part of the drag.
        ASSERT_TRUE(wtest::RunUntil([&] { return GetCapture() == h; }));
        QTest::mouseMove(W(h), (from + to) / 2);
        QTest::mouseMove(W(h), to);
        // Waits for the notification of the final point, not just any move, since the halfway
        // point is reported by the same code.
        ASSERT_TRUE(wtest::RunUntil([&] {
            const vtest_small::Heard* m = Last(VSLN_SPLIT_MOVING);
            return m && m->value1 == to.x() && m->value2 == to.y();
        }));
    }
};

TEST_F(SplitterTest, LeftDragOutsideTheBarKeepsTheCaptureAndMovesTheCentre) {
    HWND h = Vertical(400);
    Drag(h, Qt::LeftButton, QPoint(5, 100), QPoint(-95, 130));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZEWE));
    EXPECT_EQ(GetCapture(), h);
    // Only a WM_SIZE with both parameters zero is counted, the form the bar posts, so ordinary
    // size messages do not disturb the number.
    EXPECT_GT(PostedSizes(), 0);
    EXPECT_EQ(Last(VSLN_SPLIT_MOVED), nullptr);
    // Grabbed at its centre's x: the centre goes 100 pixels left.
    EXPECT_EQ(300, Pos(h, 800, 600));
    QTest::mouseRelease(W(h), Qt::LeftButton, Qt::NoModifier, QPoint(-95, 130));
    ASSERT_TRUE(wtest::RunUntil([] { return Last(VSLN_SPLIT_MOVED) != nullptr; }));
    EXPECT_EQ(Last(VSLN_SPLIT_MOVED)->value1, -95);
    EXPECT_EQ(GetCapture(), nullptr);
    // The list was emptied in SetUp, so the press must be the very first notification and the end
    // of the move the last.
    const std::vector<int> codes = vtest_small::Codes();
    EXPECT_EQ(codes.front(), VSLN_SPLIT_LBUTTONDOWN);
    EXPECT_EQ(codes.back(), VSLN_SPLIT_MOVED);

    // The parent moves the bar: the drag point goes back to its centre.
    MoveWindow(h, 295, 0, 10, 600, TRUE);
    EXPECT_EQ(300, Pos(h, 800, 600));
}

TEST_F(SplitterTest, RightDragEndsAtTheRightRelease) {
    HWND h = Horizontal(300);
    Drag(h, Qt::RightButton, QPoint(400, 2), QPoint(400, 52));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZENS));
    // The bar's top is at 295, so the pointer goes from 297 to 347; the 3 pixels to the centre are
    // kept, which gives 350.
    EXPECT_EQ(350, Pos(h, 800, 600));  // grabbed 3 pixels above the centre
    QTest::mouseRelease(W(h), Qt::RightButton, Qt::NoModifier, QPoint(400, 52));
    ASSERT_TRUE(wtest::RunUntil([] { return Last(VSLN_SPLIT_MOVED) != nullptr; }));
    EXPECT_EQ(Last(VSLN_SPLIT_RBUTTONDOWN)->value2, 2);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(SplitterTest, ABarThatCannotMoveStillNotifiesItsButtons) {
    HWND h = Vertical(400);
    SendMessageW(h, VSLM_SETPROP, VSLP_SPLIT_MOVABLE, 0);
    wtest::Settle();
    QTest::mouseMove(W(h), QPoint(4, 50));
    QTest::mouseMove(W(h), QPoint(5, 60));
    wtest::Settle();
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
    QTest::mousePress(W(h), Qt::LeftButton, Qt::NoModifier, QPoint(5, 60));
    ASSERT_TRUE(wtest::RunUntil([] { return Last(VSLN_SPLIT_LBUTTONDOWN) != nullptr; }));
    // The button is reported, but no drag begins: without the capture, the moves outside the bar
    // below have no effect.
    EXPECT_EQ(GetCapture(), nullptr);
    QTest::mouseMove(W(h), QPoint(-50, 60));
    QTest::mouseRelease(W(h), Qt::LeftButton, Qt::NoModifier, QPoint(-50, 60));
    wtest::Settle();
    EXPECT_EQ(Last(VSLN_SPLIT_MOVING), nullptr);
    EXPECT_EQ(Last(VSLN_SPLIT_MOVED), nullptr);
    EXPECT_EQ(PostedSizes(), 0);
    EXPECT_EQ(400, Pos(h, 800, 600));
}

TEST_F(SplitterTest, FollowRulesForANewParentSize) {
    HWND h = Vertical(600);
    struct Case {
        int mode;
        int expected;
    };
    // The parent grows from 800 to 1000: left distance, right distance, proportion.
    for (const Case& c : {Case{0, 600}, Case{1, 800}, Case{2, 750}}) {
        SendMessageW(h, VSLM_SETPROP, VSLP_SPLIT_MODE, c.mode);
        // With the bar at 600 of 800, mode 0 keeps 600, mode 1 keeps the 200 on the right for 1000
        // - 200 = 800, and mode 2 scales to 600 * 1000 / 800 = 750.
        EXPECT_EQ(c.expected, Pos(h, 1000, 600)) << "mode " << c.mode;
    }
    // Shrinking keeps the bar inside: h = 5, at most N - h - 1.
    SendMessageW(h, VSLM_SETPROP, VSLP_SPLIT_MODE, 0);
    EXPECT_EQ(500 - 5 - 1, Pos(h, 500, 600));
    EXPECT_EQ(605 - 5 - 1, Pos(h, 605, 600));
    // The first size at which 600 fits again: 606 - 5 - 1 = 600. One pixel less gave 599.
    EXPECT_EQ(600, Pos(h, 606, 600));
    SendMessageW(h, VSLM_SETPROP, VSLP_SPLIT_MODE, 1);
    EXPECT_EQ(5, Pos(h, 150, 600));  // 150 + 600 - 800 < 5
    // A last known size of 0 in proportion mode puts the bar at h.
    SendMessageW(h, VSLM_SETPROP, VSLP_SPLIT_MODE, 2);
    // A stored size of 0 would be the divisor of the proportion, so this case needs an answer of
    // its own.
    SendMessageW(h, VSLM_SPLIT_SETPARENTSIZE, 0, 0);
    EXPECT_EQ(5, Pos(h, 1000, 600));
    // The parent's protocol: ask, then store the new size.
    SendMessageW(h, VSLM_SPLIT_SETPARENTSIZE, 0, Size(800, 600));
    EXPECT_EQ(1, SendMessageW(h, VSLM_SPLIT_SETPARENTSIZE, 0, Size(1000, 600)));
    // The order matters. Proportion mode is still on, so asking for 1000 while 800 is stored would
    // give 750; once 1000 is stored the ratio is 1 and the unmoved bar stays at 600. Storing first
    // loses the change.
    EXPECT_EQ(600, Pos(h, 1000, 600));
}

TEST_F(SplitterTest, KeysMoveAFocusedBar) {
    HWND h = Horizontal(100);
    SetFocus(h);
    ASSERT_EQ(GetFocus(), h);
    // Tells a dialog to hand the arrow keys to the bar instead of using them to change the focus.
    EXPECT_EQ(DLGC_WANTARROWS, SendMessageW(h, WM_GETDLGCODE, 0, 0));
    struct Case {
        Qt::Key key;
        int expected;
    };
    // A digit means that many tenths of the parent's height: 5 gives 600 * 5 / 10 = 300. The page
    // keys go to the limits 5 and 594, and up and down move by one pixel. Left does not apply to a
    // horizontal bar.
    const Case cases[] = {{Qt::Key_5, 300}, {Qt::Key_9, 540}, {Qt::Key_PageUp, 5}, {Qt::Key_PageDown, 594},
                          {Qt::Key_Up, 99}, {Qt::Key_Down, 101}, {Qt::Key_Left, 100}, {Qt::Key_1, 60}};
    for (const Case& c : cases) {
        // The parent puts the bar back at 100 between the keys.
        MoveWindow(h, 0, 90, 800, 10, TRUE);
        // A key changes the wanted centre but not the window, which is still at 95. Moving it
        // there directly would be no change and send no WM_MOVE, so it goes by way of 90.
        MoveWindow(h, 0, 95, 800, 10, TRUE);
        PostedSizes() = 0;
        QTest::keyClick(W(h), c.key);
        wtest::Settle();
        EXPECT_EQ(c.expected, Pos(h, 800, 600)) << c.key;
        // A key that is not used must not trigger a new layout in the parent either.
        EXPECT_EQ(PostedSizes(), c.key == Qt::Key_Left ? 0 : 1) << c.key;
    }
    // Without the focus keys do nothing.
    SetFocus(host);
    MoveWindow(h, 0, 90, 800, 10, TRUE);
    MoveWindow(h, 0, 95, 800, 10, TRUE);
    // Sent straight to the bar, past the focus, so it is the bar itself that has to notice that it
    // is not focused.
    SendMessageW(h, WM_KEYDOWN, '5', 0);
    EXPECT_EQ(100, Pos(h, 800, 600));

    HWND v = Vertical(400);
    SetFocus(v);
    QTest::keyClick(W(v), Qt::Key_End);
    wtest::Settle();
    // The far limit for a vertical bar comes from the width: 800 - 5 - 1 = 794.
    EXPECT_EQ(794, Pos(v, 800, 600));
    MoveWindow(v, 395, 0, 10, 600, TRUE);
    QTest::keyClick(W(v), Qt::Key_Home);
    wtest::Settle();
    EXPECT_EQ(5, Pos(v, 800, 600));
}

TEST_F(SplitterTest, LosingTheFocusEndsADragSilently) {
    HWND h = Vertical(400);
    // The bar needs the focus beforehand, otherwise it could not lose it in the middle of the
    // drag.
    SetFocus(h);
    Drag(h, Qt::LeftButton, QPoint(5, 10), QPoint(25, 10));
    SetFocus(host);
    EXPECT_EQ(GetCapture(), nullptr);
    QTest::mouseRelease(W(h), Qt::LeftButton, Qt::NoModifier, QPoint(25, 10));
    wtest::Settle();
    // The release arrives after the drag has ended, so it must not be reported as a finished move.
    EXPECT_EQ(Last(VSLN_SPLIT_MOVED), nullptr);
    EXPECT_NE(Last(VSLN_KILLFOCUS), nullptr);
}

TEST_F(SplitterTest, PaintsTheFaceTheGrooveAndTheFocus) {
    // An odd height of 9 gives the bar an exact middle row, y = 4, where the groove is expected.
    HWND h = Control(L"VslSplitterClass", 100, 100, 200, 9, VSLSS_HORZ);
    SendMessageW(h, VSLM_SETPROP, VSLP_SPLIT_FACECOLOR, 0x00D0D0D0);
    SendMessageW(h, VSLM_SETPROP, VSLP_SPLIT_LINECOLOR, 0x00404040);
    QImage image = Picture(h, VSLM_REDRAW, VSLU_ALL);
    vtest_vsl::SavePicture(image, "splitter");
    EXPECT_EQ(Px(image, 0, 0), 0x00D0D0D0u);
    EXPECT_EQ(Px(image, 50, 4), 0x00404040u);
    // The groove stops short of the bar's ends, so the first column still shows the face.
    EXPECT_EQ(Px(image, 0, 4), 0x00D0D0D0u);
    SetFocus(h);
    image = Picture(h, VSLM_REDRAW, 0);
    vtest_vsl::SavePicture(image, "splitter_focus");
    // The groove lies in row 4, so line-coloured pixels in the top row can only come from the
    // focus mark.
    EXPECT_GT(vtest_vsl::CountColor(image, 0x00404040, QRect(0, 0, 200, 1)), 20);
    EnableWindow(h, FALSE);
    image = Picture(h, VSLM_REDRAW, 0);
    EXPECT_EQ(Px(image, 50, 4), VSL_DisabledColor(0x00404040, TRUE));

    // Default colours: button face, and the face darkened for the line.
    uint32_t face = 0, line = 0;
    SendMessageW(h, VSLM_SETINFO, 0, 0);
    SplitterInfo info{};
    HWND d = Control(L"VslSplitterClass", 0, 0, 8, 100, VSLSS_VERT);
    SendMessageW(d, VSLM_GETPROP, VSLP_SPLIT_FACECOLOR, reinterpret_cast<LPARAM>(&face));
    SendMessageW(d, VSLM_GETPROP, VSLP_SPLIT_LINECOLOR, reinterpret_cast<LPARAM>(&line));
    EXPECT_EQ(face, GetSysColor(COLOR_BTNFACE));
    // The default line is derived from the face, blended 0.6 of the way to black, so it follows
    // the system colour.
    EXPECT_EQ(line, VSL_BlendColors(face, 0, 0.6));
    ASSERT_EQ(0, SendMessageW(d, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(info.orientation, VSLSS_VERT);
    EXPECT_EQ(info.right, 8);
    EXPECT_EQ(info.mask, 0xFFFFu);
}

TEST_F(SplitterTest, BadInputLeavesTheBarAsItWas) {
    HWND h = Vertical(400);
    int32_t v = 0;
    EXPECT_EQ(87, SendMessageW(h, VSLM_SETPROP, 5, 1));
    EXPECT_EQ(87, SendMessageW(h, VSLM_GETPROP, 5, reinterpret_cast<LPARAM>(&v)));
    EXPECT_EQ(6, SendMessageW(h, VSLM_GETPROP, VSLP_SPLIT_MODE, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_SETINFO, 0, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_GETINFO, 0, 0));
    // Only the low word names the property; the 3 in the high word is ignored, and the value is
    // stored as usual.
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETPROP, MAKEWPARAM(VSLP_SPLIT_MODE, 3), 1));
    SendMessageW(h, VSLM_GETPROP, VSLP_SPLIT_MODE, reinterpret_cast<LPARAM>(&v));
    EXPECT_EQ(v, 1);
    // Zero and tiny parent sizes stay inside or at h.
    EXPECT_EQ(5, Pos(h, 0, 0));
    SendMessageW(h, VSLM_SETPROP, VSLP_SPLIT_MODE, 2);
    // For a parent of 3 the upper limit is 3 - 5 - 1 = -3, below the lower one; the lower limit
    // wins and the answer is 5.
    EXPECT_EQ(5, Pos(h, 3, 3));
    // A last known size of 1 makes the proportion huge: the bar stays inside.
    SendMessageW(h, VSLM_SPLIT_SETPARENTSIZE, 0, Size(1, 1));
    // The proportion gives 400 * 65535 / 1, over 26 million, so the result has to be clamped;
    // 65535 is also the largest width a packed size can hold.
    EXPECT_EQ(65535 - 5 - 1, Pos(h, 65535, 600));
    HWND flat = Control(L"VslSplitterClass", 0, 0, 0, 0, VSLSS_VERT);
    ASSERT_NE(flat, nullptr);
    // A bar without thickness has h = 0, so its centre may lie at 0 itself.
    EXPECT_EQ(0, Pos(flat, 800, 600));
    Picture(flat, VSLM_REDRAW, 0);

    DropState(h);
    EXPECT_EQ(0, Pos(h, 800, 600));
    EXPECT_EQ(0, SendMessageW(h, VSLM_SPLIT_SETPARENTSIZE, 0, Size(1, 1)));
    EXPECT_EQ(6, SendMessageW(h, VSLM_SETPROP, VSLP_SPLIT_MODE, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_REDRAW, 0, 0));
    // Input and paint messages without state must simply do nothing; there is no result to check
    // beyond getting through.
    SendMessageW(h, WM_LBUTTONDOWN, 0, 0);
    SendMessageW(h, WM_KEYDOWN, '5', 0);
    UpdateWindow(h);
}

}  // namespace
