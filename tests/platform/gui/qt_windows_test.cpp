// Windows on screen: creation, showing, geometry, focus, activation and
// enable state, with the messages in the order Windows sends them.
#include <QPointer>
#include <QTest>

#include "platform/gui/winuser_dlg.h"
#include "window_test_support.h"

using namespace wtest;

namespace {

using WindowTest = GuiTest;

TEST_F(WindowTest, CreateShowDestroyInWindowsOrder) {
    HWND h = Make(WS_OVERLAPPEDWINDOW, 100, 80, 400, 300);
    EXPECT_EQ(Only(Messages(h), {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}),
              (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
    QPointer<QWidget> w = W(h);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(IsWindowVisible(h));

    Log().clear();
    EXPECT_FALSE(ShowWindow(h, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(Only(Messages(h), {WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCACTIVATE,
                                 WM_ACTIVATE, WM_SETFOCUS}),
              (std::vector<UINT>{WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS,
                                 WM_WINDOWPOSCHANGED}));
    EXPECT_EQ(GetActiveWindow(), h);
    EXPECT_EQ(GetForegroundWindow(), h);
    EXPECT_EQ(GetFocus(), h);
    // Shown means invalid: the paint comes through the queue, erase first.
    EXPECT_TRUE(RunUntil([&] { return Find(h, WM_PAINT) != nullptr; }));
    EXPECT_EQ(Only(Messages(h), {WM_PAINT, WM_ERASEBKGND}), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));

    Log().clear();
    EXPECT_TRUE(ShowWindow(h, SW_HIDE));
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(Messages(h).front(), static_cast<UINT>(WM_SHOWWINDOW));
    EXPECT_EQ(Find(h, WM_SHOWWINDOW)->wParam, static_cast<WPARAM>(FALSE));

    Log().clear();
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_EQ(Only(Messages(h), {WM_DESTROY, WM_NCDESTROY}), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST_F(WindowTest, HiddenChildrenStayHiddenWhenTheirParentIsShown) {
    // A dialog's pages: children made without WS_VISIBLE before the parent
    // is shown, one of them shown later.
    HWND h = Make(WS_OVERLAPPEDWINDOW, 50, 50, 300, 200);
    HWND a = Make(WS_CHILD, 0, 0, 100, 100, h);
    HWND b = Make(WS_CHILD, 0, 0, 100, 100, h);
    HWND c = Make(WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, h);
    ShowWindow(b, SW_SHOW);
    ShowWindow(h, SW_SHOW);
    EXPECT_FALSE(IsWindowVisible(a));
    EXPECT_FALSE(W(a)->isVisible());
    EXPECT_TRUE(W(b)->isVisible());
    EXPECT_TRUE(W(c)->isVisible());
}

TEST_F(WindowTest, ADisabledOwnerLeavesItsOwnedWindowsUsable) {
    // A modal dialog disables its owner; a dialog opened from it is owned
    // by the same window and must still take input.
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200);
    HWND owned = Make(WS_POPUP | WS_CAPTION | WS_VISIBLE, 80, 80, 200, 100, owner);
    HWND child = Make(WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, owner);
    HWND button = Make(WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, owned);
    // An owned window that was disabled itself stays so.
    HWND off = Make(WS_POPUP | WS_CAPTION | WS_VISIBLE | WS_DISABLED, 90, 90, 200, 100, owner);
    EnableWindow(owner, FALSE);
    EXPECT_FALSE(W(owner)->isEnabled());
    EXPECT_FALSE(W(child)->isEnabled());
    EXPECT_TRUE(IsWindowEnabled(owned));
    EXPECT_TRUE(W(owned)->isEnabled());
    EXPECT_TRUE(W(button)->isEnabled());
    EXPECT_FALSE(W(off)->isEnabled());
    EnableWindow(owner, TRUE);
    EXPECT_TRUE(W(child)->isEnabled());
    EXPECT_TRUE(W(owned)->isEnabled());
    DestroyWindow(off);
    DestroyWindow(owned);
}

TEST_F(WindowTest, VisibleStyleShowsAtCreationAndTitleFollowsText) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200);
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(W(h)->isVisible());
    EXPECT_EQ(W(h)->windowTitle(), QStringLiteral("Test"));
    EXPECT_TRUE(SetWindowTextW(h, L"Rack \u00e9"));
    EXPECT_EQ(W(h)->windowTitle(), QString::fromWCharArray(L"Rack \u00e9"));
    wchar_t buf[32];
    EXPECT_EQ(GetWindowTextW(h, buf, 32), 6);
    EXPECT_STREQ(buf, L"Rack \u00e9");
}

TEST_F(WindowTest, GeometryOfFramesClientsAndChildren) {
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300);
    RECT wr, cr;
    ASSERT_TRUE(GetWindowRect(top, &wr));
    EXPECT_EQ(wr.left, 100);
    EXPECT_EQ(wr.right, 500);
    ASSERT_TRUE(GetClientRect(top, &cr));
    RECT adjusted{0, 0, cr.right, cr.bottom};
    AdjustWindowRectEx(&adjusted, WS_OVERLAPPEDWINDOW, FALSE, 0);
    EXPECT_EQ(adjusted.right - adjusted.left, 400);
    EXPECT_EQ(adjusted.bottom - adjusted.top, 300);
    EXPECT_EQ(cr.right, 400 - 2 * GetSystemMetrics(SM_CXFRAME));
    EXPECT_EQ(cr.bottom, 300 - 2 * GetSystemMetrics(SM_CYFRAME) - GetSystemMetrics(SM_CYCAPTION));
    // The widget is the client area, where the window manager puts it.
    POINT origin{0, 0};
    ClientToScreen(top, &origin);
    EXPECT_EQ(origin.x, 100 + GetSystemMetrics(SM_CXFRAME));
    EXPECT_EQ(origin.y, 100 + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION));
    EXPECT_EQ(W(top)->geometry(), QRect(origin.x, origin.y, cr.right, cr.bottom));

    HWND child = Make(WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 20, 100, 50, top, 0, L"WTestWindow", 7);
    EXPECT_EQ(W(child)->parentWidget(), W(top));
    EXPECT_EQ(W(child)->geometry(), QRect(10, 20, 100, 50));
    ASSERT_TRUE(GetClientRect(child, &cr));
    EXPECT_EQ(cr.right, 98);
    EXPECT_EQ(cr.bottom, 48);
    POINT pt{0, 0};
    MapWindowPoints(child, top, &pt, 1);
    EXPECT_EQ(pt.x, 11);
    EXPECT_EQ(pt.y, 21);
    POINT s{5, 5};
    ClientToScreen(child, &s);
    ScreenToClient(top, &s);
    EXPECT_EQ(s.x, 16);
    EXPECT_EQ(s.y, 26);
    EXPECT_EQ(ChildWindowFromPoint(top, POINT{20, 30}), child);

    ShowWindow(top, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(child));  // a hidden parent hides it
    EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);
}

TEST_F(WindowTest, SetWindowPosSendsChangingMinMaxChangedMoveSize) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300);
    Log().clear();
    ASSERT_TRUE(SetWindowPos(h, nullptr, 120, 130, 500, 350, SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_EQ(Only(Messages(h), {WM_WINDOWPOSCHANGING, WM_GETMINMAXINFO, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}),
              (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_GETMINMAXINFO, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}));
    RECT cr;
    GetClientRect(h, &cr);
    const Seen* size = Find(h, WM_SIZE);
    EXPECT_EQ(LOWORD(size->lParam), cr.right);
    EXPECT_EQ(HIWORD(size->lParam), cr.bottom);
    EXPECT_EQ(W(h)->size(), QSize(cr.right, cr.bottom));

    // Nothing changes: no WM_MOVE, no WM_SIZE.
    Log().clear();
    MoveWindow(h, 120, 130, 500, 350, TRUE);
    EXPECT_EQ(Count(h, WM_SIZE) + Count(h, WM_MOVE), 0);

    // The window's own minimum wins.
    MinTrack() = POINT{300, 200};
    SetWindowPos(h, nullptr, 0, 0, 100, 50, SWP_NOMOVE | SWP_NOZORDER);
    RECT wr;
    GetWindowRect(h, &wr);
    EXPECT_EQ(wr.right - wr.left, 300);
    EXPECT_EQ(wr.bottom - wr.top, 200);
}

TEST_F(WindowTest, ResizesAndMovesMadeByQtAreReported) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300);
    Settle();
    Log().clear();
    W(h)->resize(420, 310);
    EXPECT_TRUE(RunUntil([&] { return Find(h, WM_SIZE) != nullptr; }));
    const Seen* size = Find(h, WM_SIZE);
    EXPECT_EQ(LOWORD(size->lParam), 420);
    EXPECT_EQ(HIWORD(size->lParam), 310);
    RECT cr;
    GetClientRect(h, &cr);
    EXPECT_EQ(cr.right, 420);
    EXPECT_LT(Find(h, WM_WINDOWPOSCHANGING) - &Log()[0], size - &Log()[0]);

    Log().clear();
    W(h)->move(W(h)->x() + 15, W(h)->y() + 5);
    EXPECT_TRUE(RunUntil([&] { return Find(h, WM_MOVE) != nullptr; }));
    RECT wr;
    GetWindowRect(h, &wr);
    EXPECT_EQ(wr.left, 115);
    EXPECT_EQ(wr.top, 105);

    // A size below the window's minimum is put back.
    MinTrack() = POINT{350, 250};
    Log().clear();
    W(h)->resize(100, 80);
    RunUntil([&] { return Find(h, WM_WINDOWPOSCHANGED) != nullptr; });
    GetWindowRect(h, &wr);
    EXPECT_EQ(wr.right - wr.left, 350);
    EXPECT_EQ(wr.bottom - wr.top, 250);
    GetClientRect(h, &cr);
    EXPECT_EQ(W(h)->size(), QSize(cr.right, cr.bottom));
}

// One rule for every kind of top-level window: the window rectangle is the
// widget (the client area plus our own menu bar) and the frame of the style,
// whether the program sets the size or the window manager does.
TEST_F(WindowTest, ProgramAndWindowManagerSizesFollowOneRule) {
    struct Row {
        const char* name;
        DWORD style;
        DWORD ex;
        bool menu;
    };
    const Row rows[] = {
        {"sizable", WS_OVERLAPPEDWINDOW, 0, false},
        {"sizable with a menu", WS_OVERLAPPEDWINDOW, 0, true},
        {"sizable with client edge", WS_OVERLAPPEDWINDOW, WS_EX_CLIENTEDGE, false},
        {"thick frame, no caption", WS_POPUP | WS_THICKFRAME, 0, false},
        {"bordered pop-up", WS_POPUP | WS_BORDER | WS_THICKFRAME, WS_EX_TOOLWINDOW, false},
        {"pop-up drawing its own border", WS_POPUP | WS_BORDER, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HWND h = Make(row.style | WS_VISIBLE, 60, 70, 400, 300, nullptr, row.ex);
        if (row.menu) {
            HMENU bar = CreateMenu();
            AppendMenuW(bar, MF_STRING, 100, L"&File");
            ASSERT_TRUE(SetMenu(h, bar));
            // The menu takes its height from the client area, not the window.
            SetWindowPos(h, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        }
        Settle();
        auto check = [&](int cx, int cy) {
            RECT wr, cr;
            GetWindowRect(h, &wr);
            GetClientRect(h, &cr);
            EXPECT_EQ(wr.right - wr.left, cx);
            EXPECT_EQ(wr.bottom - wr.top, cy);
            RECT adjusted{0, 0, cr.right, cr.bottom};
            AdjustWindowRectEx(&adjusted, static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)), row.menu,
                               static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE)));
            EXPECT_EQ(adjusted.right - adjusted.left, cx);
            EXPECT_EQ(adjusted.bottom - adjusted.top, cy);
            POINT origin{0, 0};
            ClientToScreen(h, &origin);
            const QRect g = W(h)->geometry();
            if (!(row.style & WS_THICKFRAME)) {
                // No window-manager frame: the widget is the whole window.
                EXPECT_EQ(g, QRect(wr.left, wr.top, cx, cy));
                return;
            }
            const int menu = row.menu ? GetSystemMetrics(SM_CYMENU) : 0;  // the menu bar is in the widget
            EXPECT_EQ(g.size(), QSize(cr.right, cr.bottom + menu));
            EXPECT_EQ(g.topLeft(), QPoint(origin.x, origin.y - menu));
        };
        check(400, 300);
        // The window manager's resize of the widget by (+30, +20) ...
        const QSize before = W(h)->size();
        W(h)->resize(before + QSize(30, 20));
        EXPECT_TRUE(RunUntil([&] {
            RECT wr;
            GetWindowRect(h, &wr);
            return wr.right - wr.left == 430;
        }));
        check(430, 320);
        // ... and the program's SetWindowPos back give the same client area.
        SetWindowPos(h, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Settle();
        check(400, 300);
        EXPECT_EQ(W(h)->size(), before);
        DestroyWindow(h);
    }
}

TEST_F(WindowTest, FocusMovesWithKillBeforeSet) {
    HWND top = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300);
    HWND a = Make(WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, 0, L"WTestWindow", 1);
    HWND b = Make(WS_CHILD | WS_VISIBLE, 60, 0, 50, 50, top, 0, L"WTestWindow", 2);
    EXPECT_EQ(GetFocus(), top);
    Log().clear();
    EXPECT_EQ(SetFocus(a), top);
    EXPECT_EQ(SetFocus(b), a);
    ASSERT_EQ(Only(Messages(nullptr), {WM_SETFOCUS, WM_KILLFOCUS}),
              (std::vector<UINT>{WM_KILLFOCUS, WM_SETFOCUS, WM_KILLFOCUS, WM_SETFOCUS}));
    EXPECT_EQ(Log()[Log().size() - 2].hwnd, a);
    EXPECT_EQ(Log()[Log().size() - 2].wParam, reinterpret_cast<WPARAM>(b));
    EXPECT_EQ(Log().back().hwnd, b);
    EXPECT_EQ(Log().back().wParam, reinterpret_cast<WPARAM>(a));
    EXPECT_EQ(GetFocus(), b);

    // Disabling the focus window leaves no focus.
    Log().clear();
    EXPECT_FALSE(EnableWindow(b, FALSE));
    EXPECT_FALSE(IsWindowEnabled(b));
    EXPECT_FALSE(W(b)->isEnabled());
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(Only(Messages(b), {WM_KILLFOCUS, WM_ENABLE}), (std::vector<UINT>{WM_KILLFOCUS, WM_ENABLE}));
    EXPECT_EQ(Find(b, WM_ENABLE)->wParam, static_cast<WPARAM>(FALSE));
    EXPECT_EQ(SetFocus(b), nullptr);
    EXPECT_TRUE(EnableWindow(b, TRUE));
    EXPECT_TRUE(W(b)->isEnabled());
}

TEST_F(WindowTest, ActivationMovesBetweenTopLevelWindows) {
    HWND one = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    HWND two = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 150, 150, 300, 200);
    EXPECT_EQ(GetActiveWindow(), two);
    Log().clear();
    EXPECT_TRUE(SetForegroundWindow(one));
    EXPECT_EQ(GetForegroundWindow(), one);
    const Seen* off = Find(two, WM_ACTIVATE);
    const Seen* on = Find(one, WM_ACTIVATE);
    ASSERT_TRUE(off && on);
    EXPECT_LT(off, on);
    EXPECT_EQ(LOWORD(off->wParam), WA_INACTIVE);
    EXPECT_EQ(LOWORD(on->wParam), WA_ACTIVE);
    EXPECT_EQ(on->lParam, reinterpret_cast<LPARAM>(two));
    EXPECT_EQ(GetFocus(), one);

    // Activation the window system makes reaches the program too.
    Log().clear();
    W(two)->activateWindow();
    EXPECT_TRUE(RunUntil([&] { return GetActiveWindow() == two; }));
    EXPECT_NE(Find(two, WM_ACTIVATE), nullptr);
    EXPECT_TRUE(BringWindowToTop(one));
    EXPECT_EQ(GetActiveWindow(), one);
}

// A window the user opened from another window and then closes (hidden, as
// a window's "Close" button does, or destroyed) gives the activation and the
// keys back to the window it was opened from, also when both are owned by a
// third (the station window owns the on-line window and the device windows
// opened from it); where that window is gone meanwhile, to the one before.
TEST_F(WindowTest, AWindowThatGoesGivesTheActivationBackWhereItWasOpenedFrom) {
    const DWORD popup = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    for (bool destroy : {false, true}) {
        for (bool ownedByFirst : {false, true}) {
            SCOPED_TRACE(std::string(destroy ? "destroyed" : "hidden") + (ownedByFirst ? ", owned by A" : ", owned by M"));
            HWND main = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 500, 400);
            HWND a = Make(popup, 80, 80, 300, 200, main);
            HWND field = Make(WS_CHILD | WS_VISIBLE, 10, 10, 80, 20, a, 0, L"WTestWindow", 1);
            SetFocus(field);
            ASSERT_EQ(GetActiveWindow(), a);
            HWND b = Make(popup, 120, 120, 200, 150, ownedByFirst ? a : main);
            ASSERT_EQ(GetActiveWindow(), b);
            if (destroy)
                DestroyWindow(b);
            else
                ShowWindow(b, SW_HIDE);
            EXPECT_EQ(GetActiveWindow(), a);
            EXPECT_TRUE(GetFocus() == a || IsChild(a, GetFocus()));
            EXPECT_TRUE(RunUntil([&] { return W(a)->isActiveWindow(); }));
            if (!destroy && !ownedByFirst) {
                // The window it was opened from went meanwhile: the one that
                // one was opened from.
                ShowWindow(b, SW_SHOW);
                ASSERT_EQ(GetActiveWindow(), b);
                ShowWindow(a, SW_HIDE);
                ShowWindow(b, SW_HIDE);
                EXPECT_EQ(GetActiveWindow(), main);
            }
            DestroyWindow(main);
        }
    }
}

// A click in a window of an inactive top-level window activates it before
// the click arrives, whatever the window manager does: in a window of the
// program's own (which hears WM_MOUSEACTIVATE first), and in a control the
// toolkit draws, where no focus comes with the click (a static text). A
// window answering MA_NOACTIVATEANDEAT keeps the activation where it was
// and the click never reaches it.
UINT g_mouseActivateAnswer = MA_ACTIVATE;
std::vector<UINT> g_clickOrder;
LRESULT CALLBACK ClickOrderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_MOUSEACTIVATE) {
        g_clickOrder.push_back(msg);
        return g_mouseActivateAnswer;
    }
    if (msg == WM_LBUTTONDOWN) g_clickOrder.push_back(msg);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(WindowTest, AClickActivatesTheWindowItFallsIn) {
    ASSERT_TRUE(wtest::RegisterOnce(L"WTestClickOrder", ClickOrderProc));
    HWND one = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 200);
    HWND two = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 360, 40, 300, 200);
    HWND area = Make(WS_CHILD | WS_VISIBLE, 10, 10, 100, 60, two, 0, L"WTestClickOrder", 1);
    HWND label = CreateWindowExW(0, L"Static", L"Label", WS_CHILD | WS_VISIBLE, 10, 100, 100, 20, two, nullptr,
                                 nullptr, nullptr);
    SettleShown(two);
    struct Case {
        const char* name;
        HWND where;
        UINT answer;
        bool activates, arrives;
    };
    const Case cases[] = {
        {"a window of the program", area, MA_ACTIVATE, true, true},
        {"a static text", label, MA_ACTIVATE, true, false},
        {"a window that keeps the activation away and eats the click", area, MA_NOACTIVATEANDEAT, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetActiveWindow(one);
        // On a display the window system confirms it (and no echo of an
        // older activation comes after).
        RunUntil([&] { return W(one)->isActiveWindow(); }, 2000);
        RunUntil([] { return false; }, 20);
        ASSERT_EQ(GetActiveWindow(), one);
        g_mouseActivateAnswer = c.answer;
        g_clickOrder.clear();
        QWidget* w = W(c.where);
        if (w->focusProxy()) w = w->focusProxy();
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        RunUntil([] { return false; }, 30);
        EXPECT_EQ(GetActiveWindow(), c.activates ? two : one);
        if (c.where == area)
            EXPECT_EQ(g_clickOrder, c.arrives ? (std::vector<UINT>{WM_MOUSEACTIVATE, WM_LBUTTONDOWN})
                                              : (std::vector<UINT>{WM_MOUSEACTIVATE}));
    }
    g_mouseActivateAnswer = MA_ACTIVATE;
}

TEST_F(WindowTest, OwnedTopmostAndMaximizedWindows) {
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300);
    HWND popup = Make(WS_POPUP | WS_BORDER, 120, 120, 100, 80, owner, WS_EX_TOPMOST);
    EXPECT_EQ(GetWindow(popup, GW_OWNER), owner);
    EXPECT_EQ(W(popup)->parentWidget(), W(owner));
    EXPECT_TRUE(W(popup)->isWindow());
    EXPECT_TRUE(W(popup)->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(W(popup)->windowFlags() & Qt::FramelessWindowHint);
    RECT cr;
    GetClientRect(popup, &cr);
    EXPECT_EQ(cr.right, 98);  // a one-pixel border drawn by us
    ShowWindow(popup, SW_SHOWNA);
    EXPECT_EQ(GetActiveWindow(), owner);

    Log().clear();
    ShowWindow(owner, SW_MAXIMIZE);
    EXPECT_TRUE(IsZoomed(owner));
    const Seen* size = Find(owner, WM_SIZE);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->wParam, static_cast<WPARAM>(SIZE_MAXIMIZED));
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &mi);
    GetClientRect(owner, &cr);
    EXPECT_EQ(cr.right, mi.rcWork.right - mi.rcWork.left);
    ShowWindow(owner, SW_RESTORE);
    EXPECT_FALSE(IsZoomed(owner));
    RECT wr;
    GetWindowRect(owner, &wr);
    EXPECT_EQ(wr.right - wr.left, 400);

    // The owner takes its owned windows with it.
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(popup));
}

TEST_F(WindowTest, CloseBoxBecomesWmClose) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    W(h)->close();
    EXPECT_TRUE(RunUntil([&] { return !IsWindow(h); }));
    EXPECT_EQ(Only(Messages(h), {WM_CLOSE, WM_DESTROY}), (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
}

}  // namespace

namespace {
LRESULT CALLBACK MakesChildrenInCreate(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        HWND child = CreateWindowExW(0, L"WTestWindow", L"", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, hwnd,
                                     reinterpret_cast<HMENU>(7), nullptr, nullptr);
        CreateWindowExW(0, L"Button", L"Inner", WS_CHILD | WS_VISIBLE, 1, 1, 40, 16, child,
                        reinterpret_cast<HMENU>(8), nullptr, nullptr);
        CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE, 5, 30, 50, 20, hwnd, reinterpret_cast<HMENU>(9),
                        nullptr, nullptr);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
}  // namespace

// Children made while their parent handles WM_CREATE get their widgets as
// soon as the parent has one, controls included, in creation order.
TEST_F(WindowTest, ChildrenMadeInWmCreateAreShown) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = MakesChildrenInCreate;
    wc.lpszClassName = L"WTestMakesChildren";
    static const ATOM atom = RegisterClassExW(&wc);
    ASSERT_NE(atom, 0);
    HWND top = CreateWindowExW(0, L"WTestMakesChildren", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 120,
                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    HWND child = GetDlgItem(top, 7);
    ASSERT_NE(PLT_GetWindowWidget(top), nullptr);
    ASSERT_NE(PLT_GetWindowWidget(child), nullptr);
    EXPECT_EQ(PLT_GetWindowWidget(child)->parentWidget(), PLT_GetWindowWidget(top));
    ASSERT_NE(PLT_GetWindowWidget(GetDlgItem(child, 8)), nullptr);
    ASSERT_NE(PLT_GetWindowWidget(GetDlgItem(top, 9)), nullptr);
    wtest::Settle();
    EXPECT_TRUE(PLT_GetWindowWidget(child)->isVisible());
    DestroyWindow(top);
}
