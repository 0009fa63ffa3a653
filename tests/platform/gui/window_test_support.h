// Shared by the window tests: the GUI started once per process, a window
// class whose procedure records the messages it gets, and a loop that runs
// the platform queue (and so Qt) until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/commctrl.h"
#include "platform/gui/qt_windows.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"

namespace wtest {

struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

inline std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
}

// Per-test answer to WM_GETMINMAXINFO (zero: leave the defaults).
inline POINT& MinTrack() {
    static POINT p{0, 0};
    return p;
}

// Messages worth recording; the rest (WM_GETTEXT and friends) are noise.
inline bool Interesting(UINT m) {
    switch (m) {
        case WM_NCCREATE: case WM_CREATE: case WM_DESTROY: case WM_NCDESTROY: case WM_SIZE: case WM_MOVE:
        case WM_SHOWWINDOW: case WM_WINDOWPOSCHANGING: case WM_WINDOWPOSCHANGED: case WM_GETMINMAXINFO:
        case WM_ACTIVATE: case WM_NCACTIVATE: case WM_SETFOCUS: case WM_KILLFOCUS: case WM_ENABLE:
        case WM_PAINT: case WM_ERASEBKGND: case WM_TIMER: case WM_LBUTTONDOWN: case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_MOUSEMOVE: case WM_MOUSEWHEEL:
        case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR: case WM_SYSKEYDOWN: case WM_SYSKEYUP: case WM_SYSCHAR:
        case WM_CONTEXTMENU: case WM_CAPTURECHANGED: case WM_DROPFILES: case WM_MOUSELEAVE: case WM_CLOSE:
        case WM_SETCURSOR: case WM_WTSSESSION_CHANGE: case WM_USER:
            return true;
        default: return m > WM_USER;
    }
}

inline LRESULT CALLBACK RecordProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (Interesting(msg)) Log().push_back(Seen{hwnd, msg, wParam, lParam});
    if (msg == WM_GETMINMAXINFO && (MinTrack().x || MinTrack().y)) {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
        mm->ptMinTrackSize = MinTrack();
        return 0;
    }
    if (msg == WM_DROPFILES) return 0;  // the test reads and frees the HDROP
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

inline void StartGui() {
    static bool done = false;
    if (done) return;
    done = true;
    // Never a real display, however the test was started.
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(PLT_InitGui(nullptr, nullptr));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = RecordProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"WTestWindow";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    wc.style = 0;
    wc.lpszClassName = L"WTestPlain";
    ASSERT_NE(RegisterClassExW(&wc), 0);
}

// A test's own window class, registered the first time a test asks for it:
// like a program's, it lives on after the test that made it.
inline bool RegisterOnce(const wchar_t* name, WNDPROC proc, HBRUSH background = nullptr) {
    static std::set<std::wstring> registered;
    if (registered.count(name)) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    if (!RegisterClassExW(&wc)) return false;
    registered.insert(name);
    return true;
}

// Dispatches whatever the queue holds, waiting up to timeoutMs for done().
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// What Qt paints of a widget it watches: how many paint events, and the
// region they covered. A window shows again only what its program drew anew.
class PaintWatch : public QObject {
public:
    int paints = 0;
    QRegion region;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            region += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
};

// Lets Qt and the queue settle: runs for a short while.
inline void Settle(int ms = 30) {
    RunUntil([] { return false; }, ms);
}

// A program's loop for a modeless dialog, for a short while: the dialog's
// navigation sees every message before it is dispatched.
inline void RunDialogLoop(HWND dialog, int ms = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageW(dialog, &m)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
        if (std::chrono::steady_clock::now() >= until) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// A key pressed and released on the widget that takes the input of the
// focus window (the dialog's when none has it), with the dialog's loop
// running between the two as a user's key takes a moment.
inline void DialogKey(HWND dialog, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    HWND focus = GetFocus();
    QWidget* w = PLT_GetWindowWidget(focus ? focus : dialog);
    ASSERT_NE(w, nullptr);
    if (w->focusProxy()) w = w->focusProxy();
    QTest::keyPress(w, key, mods);
    RunDialogLoop(dialog, 20);
    QTest::keyRelease(w, key, mods);
    RunDialogLoop(dialog, 20);
}

// Lets a top-level window just shown settle: first on until Qt has made it
// the active window (at most 2 s), which gives its edit the focus and the
// caret, then as Settle. On a busy machine a short while can pass before
// the process has run at all, and a picture taken then misses the caret.
inline void SettleShown(HWND hwnd, int ms = 30) {
    QWidget* widget = PLT_GetWindowWidget(hwnd);
    if (widget && widget->isWindow() && widget->isVisible())
        RunUntil([hwnd, widget] { return !IsWindow(hwnd) || widget->isActiveWindow(); }, 2000);
    Settle(ms);
}

// The text of a tab control's tab i ("" when there is none).
inline std::wstring TabText(HWND tabs, int i) {
    wchar_t text[256] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 256;
    SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    return text;
}

inline std::vector<UINT> Messages(HWND hwnd) {
    std::vector<UINT> out;
    for (const Seen& s : Log())
        if (!hwnd || s.hwnd == hwnd) out.push_back(s.msg);
    return out;
}

inline std::vector<UINT> Only(const std::vector<UINT>& all, std::initializer_list<UINT> keep) {
    std::vector<UINT> out;
    for (UINT m : all)
        for (UINT k : keep)
            if (m == k) out.push_back(m);
    return out;
}

inline const Seen* Find(HWND hwnd, UINT msg) {
    for (const Seen& s : Log())
        if (s.hwnd == hwnd && s.msg == msg) return &s;
    return nullptr;
}

inline int Count(HWND hwnd, UINT msg) {
    int n = 0;
    for (const Seen& s : Log())
        if (s.hwnd == hwnd && s.msg == msg) ++n;
    return n;
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartGui();
        Log().clear();
        MinTrack() = POINT{0, 0};
    }
    void TearDown() override {
        for (HWND h : windows_)
            if (IsWindow(h)) DestroyWindow(h);
        Settle(5);
        Log().clear();
    }
    HWND Make(DWORD style, int x, int y, int cx, int cy, HWND parent = nullptr, DWORD exStyle = 0,
              LPCWSTR cls = L"WTestWindow", INT_PTR id = 0) {
        HWND h = CreateWindowExW(exStyle, cls, L"Test", style, x, y, cx, cy, parent,
                                 reinterpret_cast<HMENU>(id), nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        if (!parent) windows_.push_back(h);
        return h;
    }
    QWidget* W(HWND h) { return PLT_GetWindowWidget(h); }
    std::vector<HWND> windows_;
};

}  // namespace wtest
