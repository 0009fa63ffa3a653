// Scroll bars: the "ScrollBar" control and the WS_VSCROLL/WS_HSCROLL bars of
// windows, driven by Qt input; the owner moves the thumb.
#include <QScrollBar>

#include "control_test_support.h"

using namespace ctest;

namespace {

// The tests make a scroll bar, act on the Qt widget beneath it and read back what its owner was
// told. Qt input only produces messages, while the SetScroll calls change the stored numbers, so a
// test compares three things: the recorded scroll codes, the stored position and the widget's own
// value. Messages pass through the queue, so it has to be pumped between an action and a look at
// the notes. The notes pile up within a test and are cleared before another gesture is judged.
class ScrollTest : public ControlTest {};

// The low word of wParam holds the scroll code. Notes are chosen by message alone, so the codes of
// two vertical bars would be mixed here.
std::vector<int> ScrollCodes(UINT msg) {
    std::vector<int> out;
    for (const Note& n : Notes())
        if (n.msg == msg) out.push_back(LOWORD(n.wParam));
    return out;
}

TEST_F(ScrollTest, ControlReportsAndNeverMovesItself) {
    HWND s = Ctl(L"ScrollBar", L"", SBS_VERT, 10, 10, 17, 200, 801);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 20, 0};
    // SetScrollInfo returns the position after it is fitted to the range; 20 fits and comes back
    // as it is.
    EXPECT_EQ(SetScrollInfo(s, SB_CTL, &si, TRUE), 20);
    SCROLLINFO out{sizeof out, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(s, SB_CTL, &out));
    EXPECT_EQ(out.nMax, 100);
    EXPECT_EQ(out.nPage, 10u);
    EXPECT_EQ(out.nPos, 20);
    // SetScrollPos returns the position before the call. The new one is cut to nMax - nPage + 1,
    // here 100 - 10 + 1 = 91.
    EXPECT_EQ(SetScrollPos(s, SB_CTL, 500, TRUE), 20);
    EXPECT_EQ(GetScrollPos(s, SB_CTL), 91);  // the last page
    SetScrollPos(s, SB_CTL, 20, TRUE);

    auto* bar = qobject_cast<QScrollBar*>(Inner(s));
    ASSERT_TRUE(bar);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    Pump();
    const std::vector<int> codes = ScrollCodes(WM_VSCROLL);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0], SB_LINEDOWN);
    EXPECT_EQ(codes[1], SB_PAGEUP);
    EXPECT_EQ(reinterpret_cast<HWND>(Notes().back().lParam), s);
    EXPECT_EQ(GetScrollPos(s, SB_CTL), 20);
    EXPECT_EQ(bar->value(), 20);

    // Dragging the thumb: tracking, then the position, then the end.
    Notes().clear();
    // The slider has to be down first, or Qt would not treat the change of position as a drag.
    bar->setSliderDown(true);
    bar->setSliderPosition(50);
    bar->setSliderDown(false);
    Pump();
    const std::vector<int> drag = ScrollCodes(WM_VSCROLL);
    const std::vector<int> want{SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL};
    EXPECT_EQ(drag, want);
    // The second note is SB_THUMBPOSITION, whose high word carries the position.
    EXPECT_EQ(HIWORD(Notes()[1].wParam), 50);
    EXPECT_EQ(bar->value(), 20);  // nobody set the position

    // A click on the arrow: line down, then the end on release.
    Notes().clear();
    // Four pixels above the lower edge lies inside the down arrow.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, bar->height() - 4));
    ASSERT_TRUE(wtest::RunUntil([&] { return !ScrollCodes(WM_VSCROLL).empty() && ScrollCodes(WM_VSCROLL).back() == SB_ENDSCROLL; }));
    EXPECT_EQ(ScrollCodes(WM_VSCROLL).front(), SB_LINEDOWN);
}

TEST_F(ScrollTest, WindowBarsShrinkTheClientArea) {
    HWND w = Make(WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 200, 150, parent, 0, L"CTestParent", 900);
    RECT before;
    GetClientRect(w, &before);
    // A page of 100 in the range 0 to 499 leaves positions up to 400, so the window gets a bar
    // although it was made without WS_VSCROLL.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 499, 100, 0, 0};
    SetScrollInfo(w, SB_VERT, &si, TRUE);
    EXPECT_TRUE(GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL);
    RECT after;
    GetClientRect(w, &after);
    EXPECT_EQ(after.right, before.right - GetSystemMetrics(SM_CXVSCROLL));

    // The bar reports to the window itself.
    QScrollBar* bar = nullptr;
    for (QObject* o : W(w)->children())
        if (auto* b = qobject_cast<QScrollBar*>(o)) bar = b;
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    Pump();
    ASSERT_FALSE(Notes().empty());
    EXPECT_EQ(Notes().back().msg, static_cast<UINT>(WM_VSCROLL));
    EXPECT_EQ(LOWORD(Notes().back().wParam), SB_PAGEDOWN);
    // A window's own bar sends no handle, where the control above sends its own.
    EXPECT_EQ(Notes().back().lParam, 0);

    // Nothing to scroll: the bar goes and the client area grows back.
    si.nMax = 50;
    SetScrollInfo(w, SB_VERT, &si, TRUE);
    EXPECT_FALSE(GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL);
    // The flag asks for a disabled bar in place of a hidden one, but it does not bring back a bar
    // that has already gone.
    si.fMask |= SIF_DISABLENOSCROLL;
    SetScrollInfo(w, SB_VERT, &si, TRUE);
    EXPECT_FALSE(GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL);
    ShowScrollBar(w, SB_HORZ, TRUE);
    EXPECT_TRUE(GetWindowLongW(w, GWL_STYLE) & WS_HSCROLL);
    GetClientRect(w, &after);
    EXPECT_EQ(after.bottom, before.bottom - GetSystemMetrics(SM_CYHSCROLL));
    int lo = -1, hi = -1;
    // No range was set for this bar, so these are the defaults.
    EXPECT_TRUE(GetScrollRange(w, SB_HORZ, &lo, &hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 100);
    EXPECT_TRUE(EnableScrollBar(w, SB_HORZ, ESB_DISABLE_BOTH));

    RECT upd{};
    // Moving the content up by 10 uncovers one strip of 10 rows at the bottom, hence a simple
    // region.
    EXPECT_EQ(ScrollWindowEx(w, 0, -10, nullptr, nullptr, nullptr, &upd, SW_INVALIDATE), SIMPLEREGION);
    EXPECT_EQ(upd.top, after.bottom - 10);
}

}  // namespace

namespace {

TEST_F(ScrollTest, WithoutRedrawTheBarShowsTheOldNumbersUntilTheNextRedraw) {
    HWND s = Ctl(L"ScrollBar", L"", SBS_HORZ, 10, 10, 200, 17, 802);
    auto* bar = qobject_cast<QScrollBar*>(Inner(s));
    ASSERT_TRUE(bar);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 20, 0};
    SetScrollInfo(s, SB_CTL, &si, TRUE);
    EXPECT_EQ(bar->value(), 20);
    si.nPos = 40;
    si.nMax = 200;
    EXPECT_EQ(SetScrollInfo(s, SB_CTL, &si, FALSE), 40);
    EXPECT_EQ(GetScrollPos(s, SB_CTL), 40);  // the numbers changed
    EXPECT_EQ(bar->value(), 20);             // the picture did not
    EXPECT_EQ(bar->maximum(), 91);
    SetScrollPos(s, SB_CTL, 50, FALSE);
    EXPECT_EQ(bar->value(), 20);
    // A redraw brings over everything still waiting, not just the position: the maximum becomes
    // 200 - 10 + 1 = 191, from the nMax set earlier without redraw.
    SetScrollPos(s, SB_CTL, 60, TRUE);
    EXPECT_EQ(bar->value(), 60);
    EXPECT_EQ(bar->maximum(), 191);

    // The same for a window's own bar.
    HWND w = Make(WS_CHILD | WS_VISIBLE | WS_VSCROLL, 10, 40, 200, 150, parent, 0, L"CTestParent", 901);
    SCROLLINFO wi{sizeof wi, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 499, 100, 10, 0};
    SetScrollInfo(w, SB_VERT, &wi, TRUE);
    QScrollBar* wbar = nullptr;
    for (QObject* o : W(w)->children())
        if (auto* b = qobject_cast<QScrollBar*>(o)) wbar = b;
    ASSERT_TRUE(wbar);
    EXPECT_EQ(wbar->value(), 10);
    SetScrollPos(w, SB_VERT, 30, FALSE);
    EXPECT_EQ(GetScrollPos(w, SB_VERT), 30);
    EXPECT_EQ(wbar->value(), 10);
    SetScrollPos(w, SB_VERT, 35, TRUE);
    EXPECT_EQ(wbar->value(), 35);
}

}  // namespace
