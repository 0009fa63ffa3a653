// Input synthesised through QTest arrives as WM_ messages through the queue.
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>

#include "window_test_support.h"

using namespace wtest;

namespace {

// Feeds Qt mouse, wheel, key and drag events to real widgets and checks the window messages that
// come out. Each test works on a top-level window and a child inside it: it injects events through
// QTest or QApplication::sendEvent, pumps the queue with RunUntil until an expected message has
// been recorded, then reads that record's parameters. The recorded messages sit in one shared log,
// so tests clear it between steps; otherwise a search could be satisfied by a record from an
// earlier step.
class InputTest : public GuiTest {
protected:
    // The base set-up comes before any window is made. Settle drains the messages of creation and
    // showing, and only then is the log cleared, so a test starts without them.
    void SetUp() override {
        GuiTest::SetUp();
        top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300);
        // The child's left edge, 20 in the parent, enters the coordinate arithmetic of the capture
        // test.
        child = Make(WS_CHILD | WS_VISIBLE, 20, 30, 150, 100, top, 0, L"WTestWindow", 1);
        Settle();
        Log().clear();
    }
    HWND top = nullptr, child = nullptr;
};

TEST_F(InputTest, MouseButtonsAndMovesWithKeyFlags) {
    QTest::mouseClick(W(child), Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_LBUTTONUP) != nullptr; }));
    const Seen* down = Find(child, WM_LBUTTONDOWN);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->wParam, static_cast<WPARAM>(MK_LBUTTON));
    EXPECT_EQ(GET_X_LPARAM(down->lParam), 10);
    EXPECT_EQ(GET_Y_LPARAM(down->lParam), 20);
    // The key flags describe the state after the event: the released button no longer counts, so
    // the flags are 0.
    EXPECT_EQ(Find(child, WM_LBUTTONUP)->wParam, 0u);
    EXPECT_NE(Find(child, WM_SETCURSOR), nullptr);

    Log().clear();
    QTest::mouseMove(W(child), QPoint(40, 50));
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_MOUSEMOVE) != nullptr; }));
    const Seen* move = Find(child, WM_MOUSEMOVE);
    EXPECT_EQ(GET_X_LPARAM(move->lParam), 40);
    EXPECT_EQ(GET_Y_LPARAM(move->lParam), 50);

    Log().clear();
    QTest::mousePress(W(child), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, QPoint(5, 6));
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_LBUTTONDOWN) != nullptr; }));
    EXPECT_EQ(Find(child, WM_LBUTTONDOWN)->wParam, static_cast<WPARAM>(MK_LBUTTON | MK_SHIFT | MK_CONTROL));
    // No key event is sent for Shift: its state is taken from the modifiers of the mouse event. A
    // negative result means the high bit is set, that is, the key is down.
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState(VK_LBUTTON), 0);
    // The release carries no modifiers, which is what makes Shift read as up again below.
    QTest::mouseRelease(W(child), Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
    RunUntil([&] { return Find(child, WM_LBUTTONUP) != nullptr; });
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

// What Qt delivers for a double click: press, release, double click, release.
void DoubleClick(QWidget* w, QPoint p) {
    // The event needs the point both in widget and in screen coordinates. The second button
    // argument is the state after the event, so it is LeftButton for a press and NoButton for a
    // release.
    const QPointF local(p), global(w->mapToGlobal(p));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release2(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers before it returns and takes no ownership, so events on the stack are
    // enough.
    for (QMouseEvent* e : {&press, &release, &dbl, &release2}) QApplication::sendEvent(w, e);
}

// The same four Qt events go to two window classes. The first gets WM_LBUTTONDBLCLK in place of
// the second button down; the plain one gets two ordinary clicks.
TEST_F(InputTest, DoubleClicksNeedTheClassStyle) {
    DoubleClick(W(child), QPoint(10, 10));
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_LBUTTONDBLCLK) != nullptr; }));
    EXPECT_EQ(Only(Messages(child), {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}),
              (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));

    HWND plain = Make(WS_CHILD | WS_VISIBLE, 200, 30, 100, 100, top, 0, L"WTestPlain", 2);
    Settle();
    Log().clear();
    DoubleClick(W(plain), QPoint(10, 10));
    // The second button up is the last of the four events, so the counts below are final once it
    // is there.
    ASSERT_TRUE(RunUntil([&] { return Count(plain, WM_LBUTTONUP) == 2; }));
    EXPECT_EQ(Count(plain, WM_LBUTTONDBLCLK), 0);
    EXPECT_EQ(Count(plain, WM_LBUTTONDOWN), 2);
}

TEST_F(InputTest, RightButtonUpGivesTheContextMenu) {
    QTest::mouseClick(W(child), Qt::RightButton, Qt::NoModifier, QPoint(7, 8));
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_CONTEXTMENU) != nullptr; }));
    const Seen* menu = Find(child, WM_CONTEXTMENU);
    // Both pointers lead into the log, so the lower address is the earlier record: the button up
    // precedes the menu.
    EXPECT_LT(Find(child, WM_RBUTTONUP), menu);
    POINT pt{7, 8};
    // WM_CONTEXTMENU carries screen coordinates, unlike the button messages, so the client point
    // (7, 8) is converted before comparing.
    ClientToScreen(child, &pt);
    EXPECT_EQ(GET_X_LPARAM(menu->lParam), pt.x);
    EXPECT_EQ(GET_Y_LPARAM(menu->lParam), pt.y);
}

TEST_F(InputTest, WheelGoesToTheFocusWindow) {
    SetFocus(child);
    const QPoint local(12, 14);
    // The event is aimed at the top window although the child has the focus. An angle delta of 120
    // is one notch, which equals WHEEL_DELTA.
    QWheelEvent wheel(QPointF(local), QPointF(W(top)->mapToGlobal(local)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(W(top), &wheel);
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_MOUSEWHEEL) != nullptr; }));
    const Seen* m = Find(child, WM_MOUSEWHEEL);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m->wParam), WHEEL_DELTA);
    EXPECT_EQ(GET_KEYSTATE_WPARAM(m->wParam), MK_CONTROL);
}

TEST_F(InputTest, KeysBecomeKeyDownCharKeyUpThroughTranslateMessage) {
    SetFocus(child);
    Log().clear();
    QTest::keyClick(W(child), Qt::Key_A);
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_KEYUP) != nullptr; }));
    EXPECT_EQ(Only(Messages(child), {WM_KEYDOWN, WM_CHAR, WM_KEYUP}),
              (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
    EXPECT_EQ(Find(child, WM_KEYDOWN)->wParam, static_cast<WPARAM>('A'));
    // The key messages carry the virtual key, 'A' whatever the case; the character is lower case
    // because Shift is not held.
    EXPECT_EQ(Find(child, WM_CHAR)->wParam, static_cast<WPARAM>('a'));
    // Bit 31 of lParam marks a key being released.
    EXPECT_TRUE(Find(child, WM_KEYUP)->lParam & (1u << 31));

    // Without TranslateMessage there is no character.
    Log().clear();
    QTest::keyClick(W(child), Qt::Key_Left);
    QTest::keyClick(W(child), Qt::Key_F5);
    QTest::keyClick(W(child), Qt::Key_Return);
    ASSERT_TRUE(RunUntil([&] { return Count(child, WM_KEYUP) == 3; }));
    std::vector<WPARAM> downs;
    for (const Seen& s : Log())
        if (s.msg == WM_KEYDOWN) downs.push_back(s.wParam);
    EXPECT_EQ(downs, (std::vector<WPARAM>{VK_LEFT, VK_F5, VK_RETURN}));
    // Left and F5 give no character, so the one found here comes from Return.
    EXPECT_EQ(Find(child, WM_CHAR)->wParam, static_cast<WPARAM>('\r'));

    // Alt+letter is a system key.
    Log().clear();
    QTest::keyClick(W(child), Qt::Key_L, Qt::AltModifier);
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_SYSKEYUP) != nullptr; }));
    const Seen* alt = nullptr;
    // Alt's own press may be a WM_SYSKEYDOWN too, so the search also asks for the letter.
    for (const Seen& s : Log())
        if (s.hwnd == child && s.msg == WM_SYSKEYDOWN && s.wParam == 'L') alt = &s;
    ASSERT_TRUE(alt);
    // Bit 29 of lParam says that Alt was down.
    EXPECT_TRUE(alt->lParam & (1u << 29));

    // Tab reaches the program instead of moving Qt's focus.
    Log().clear();
    QTest::keyClick(W(child), Qt::Key_Tab);
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_KEYDOWN) != nullptr; }));
    EXPECT_EQ(Find(child, WM_KEYDOWN)->wParam, static_cast<WPARAM>(VK_TAB));
}

TEST_F(InputTest, CaptureTakesTheMouseAndReportsItsLoss) {
    HWND other = Make(WS_CHILD | WS_VISIBLE, 200, 30, 100, 100, top, 0, L"WTestWindow", 2);
    Settle();
    // SetCapture returns the previous capture window, and there was none.
    EXPECT_EQ(SetCapture(child), nullptr);
    EXPECT_EQ(GetCapture(), child);
    Log().clear();
    QTest::mousePress(W(other), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_LBUTTONDOWN) != nullptr; }));
    EXPECT_EQ(Find(other, WM_LBUTTONDOWN), nullptr);
    // In the capturing window's coordinates: 200 + 5 - 20.
    EXPECT_EQ(GET_X_LPARAM(Find(child, WM_LBUTTONDOWN)->lParam), 185);
    QTest::mouseRelease(W(other), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), nullptr);
    // Nothing is pumped after ReleaseCapture, so the loss must already have been recorded by the
    // time that call returned.
    EXPECT_NE(Find(child, WM_CAPTURECHANGED), nullptr);
}

TEST_F(InputTest, CursorsFromTheClassAndSetCursor) {
    HCURSOR ibeam = LoadCursorW(nullptr, IDC_IBEAM);
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    ASSERT_TRUE(ibeam && arrow);
    // Loading a system cursor twice gives the same handle, which is what lets the checks below
    // compare handles.
    EXPECT_EQ(LoadCursorW(nullptr, IDC_WAIT), LoadCursorW(nullptr, IDC_WAIT));
    // An id that neither the system nor the program's resources (compiled into
    // this test too) know.
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(4242)), nullptr);
    SetClassLongPtrW(child, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(ibeam));
    // Qt drops a move to where the pointer already is (an earlier test, or
    // this one repeated, may have left it there): two moves, one delivered.
    QTest::mouseMove(W(child), QPoint(29, 29));
    QTest::mouseMove(W(child), QPoint(30, 30));
    ASSERT_TRUE(RunUntil([&] { return Find(child, WM_MOUSEMOVE) != nullptr; }));
    EXPECT_EQ(GetCursor(), ibeam);
    EXPECT_EQ(W(child)->cursor().shape(), Qt::IBeamCursor);
    // SetCursor returns the cursor it replaces, here the class cursor that the mouse move put in
    // place.
    EXPECT_EQ(SetCursor(LoadCursorW(nullptr, IDC_SIZEWE)), ibeam);
    EXPECT_EQ(W(child)->cursor().shape(), Qt::SizeHorCursor);
    // The cursor belongs to the window class, not to this child, so it is reset for later windows
    // of the class.
    SetClassLongPtrW(child, GCLP_HCURSOR, 0);
}

TEST_F(InputTest, MouseLeaveAfterTrackMouseEvent) {
    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, child, HOVER_DEFAULT};
    // The pointer is not over the window: the leave comes at once.
    ASSERT_TRUE(TrackMouseEvent(&t));
    EXPECT_TRUE(RunUntil([&] { return Find(child, WM_MOUSELEAVE) != nullptr; }));
}

TEST_F(InputTest, DroppedFilesArriveAsHdrop) {
    DragAcceptFiles(top, TRUE);
    EXPECT_TRUE(GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    // The drag events keep a pointer to this data, so it has to outlive them.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/run 1.ch"), QUrl::fromLocalFile("/tmp/run2.ch")});
    QDragEnterEvent enter(QPoint(50, 60), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(W(top), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 60), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(W(top), &drop);
    ASSERT_TRUE(RunUntil([&] { return Find(top, WM_DROPFILES) != nullptr; }));
    auto hdrop = reinterpret_cast<HDROP>(Find(top, WM_DROPFILES)->wParam);
    // The index 0xFFFFFFFF asks for the number of files.
    ASSERT_EQ(DragQueryFileW(hdrop, 0xFFFFFFFF, nullptr, 0), 2u);
    wchar_t name[260];
    // Without a buffer the call returns the length needed, without the terminator: "/tmp/run 1.ch"
    // has 13 characters.
    EXPECT_EQ(DragQueryFileW(hdrop, 0, nullptr, 0), 13u);
    EXPECT_EQ(DragQueryFileW(hdrop, 0, name, 260), 13u);
    EXPECT_STREQ(name, L"/tmp/run 1.ch");
    POINT pt;
    EXPECT_TRUE(DragQueryPoint(hdrop, &pt));
    EXPECT_EQ(pt.x, 50);
    DragFinish(hdrop);
    // DragFinish ends the handle's life; a query on it afterwards answers 0 files.
    EXPECT_EQ(DragQueryFileW(hdrop, 0xFFFFFFFF, nullptr, 0), 0u);

    // A window that does not accept files refuses the drag.
    DragAcceptFiles(top, FALSE);
    // A new event is needed, as the first one is already marked accepted.
    QDragEnterEvent again(QPoint(50, 60), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(W(top), &again);
    EXPECT_FALSE(again.isAccepted());
}

}  // namespace
