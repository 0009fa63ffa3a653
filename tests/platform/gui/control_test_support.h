// Shared by the standard control tests: a parent window that records what
// its controls tell it, and helpers to drive a control through Qt input.
#pragma once

#include <QTest>

#include <vector>

#include "platform/gui/winuser_ctl.h"
#include "window_test_support.h"

namespace ctest {

// One message as ParentProc received it. The parameters are kept raw, except that for
// WM_MEASUREITEM and WM_DRAWITEM lParam holds the item number, because the structure it pointed to
// need not outlive the message.
struct Note {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// The static inside an inline function is one list shared by all source files that include this
// header. ParentProc appends to it, Codes filters it, and the fixture empties it around each test.
inline std::vector<Note>& Notes() {
    static std::vector<Note> notes;
    return notes;
}

// Answers for the parent: WM_CTLCOLOR* brush and text colour, item heights.
inline HBRUSH& ColorBrush() {
    // While this is null, ParentProc leaves the colour messages to DefWindowProcW. Resetting it
    // does not delete the brush, so a test that creates one must delete it itself.
    static HBRUSH b = nullptr;
    return b;
}
inline int& MeasureHeight() {
    // Zero keeps the item height that the control put into the structure before asking.
    static int h = 0;
    return h;
}
inline int& DrawCount() {
    static int n = 0;
    return n;
}
inline LRESULT& VKeyAnswer() {
    // -1 is the Win32 answer that tells a list box to carry out its own default action for the
    // key.
    static LRESULT r = -1;
    return r;
}

inline LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND:
        case WM_HSCROLL:
        case WM_VSCROLL:
            Notes().push_back(Note{msg, wParam, lParam});
            return 0;
        case WM_VKEYTOITEM:
            Notes().push_back(Note{msg, wParam, lParam});
            return VKeyAnswer();
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSCROLLBAR:
            Notes().push_back(Note{msg, wParam, lParam});
            // The message is already recorded here; the break leads to DefWindowProcW at the end,
            // so the control gets the default colours.
            if (!ColorBrush()) break;
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 128));
            return reinterpret_cast<LRESULT>(ColorBrush());
        case WM_MEASUREITEM: {
            auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // itemID is unsigned. The step through int turns an id of (UINT)-1 into -1 in the wide
            // LPARAM instead of 4294967295.
            Notes().push_back(Note{msg, wParam, static_cast<LPARAM>(static_cast<int>(mis->itemID))});
            if (MeasureHeight()) mis->itemHeight = static_cast<UINT>(MeasureHeight());
            return TRUE;
        }
        case WM_DRAWITEM: {
            auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            Notes().push_back(Note{msg, wParam, static_cast<LPARAM>(static_cast<int>(dis->itemID))});
            ++DrawCount();
            // Paint the item so the test can see the DC worked.
            HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
            FillRect(dis->hDC, &dis->rcItem, red);
            DeleteObject(red);
            return TRUE;
        }
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Notification codes of one control in order of arrival. For WM_COMMAND the control's handle is in
// lParam and the code in the high word of wParam, so messages from sibling controls drop out.
inline std::vector<int> Codes(HWND control) {
    std::vector<int> out;
    for (const Note& n : Notes())
        if (n.msg == WM_COMMAND && reinterpret_cast<HWND>(n.lParam) == control) out.push_back(HIWORD(n.wParam));
    return out;
}

inline int CountCode(HWND control, int code) {
    int k = 0;
    for (int c : Codes(control))
        if (c == code) ++k;
    return k;
}

class ControlTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(wtest::RegisterOnce(L"CTestParent", ParentProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)));
        // The answers are reset before the parent is made, since ParentProc already runs while the
        // window is being created.
        Notes().clear();
        ColorBrush() = nullptr;
        MeasureHeight() = 0;
        DrawCount() = 0;
        VKeyAnswer() = -1;
        parent = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 420, 320, nullptr, 0, L"CTestParent");
        wtest::Settle();
    }
    void TearDown() override {
        // The base class goes first, so that notes recorded during its teardown are cleared as
        // well.
        GuiTest::TearDown();
        Notes().clear();
    }
    HWND Ctl(LPCWSTR cls, LPCWSTR text, DWORD style, int x, int y, int cx, int cy, int id, DWORD exStyle = 0) {
        HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        return h;
    }
    // The Qt widget inside a control.
    QWidget* Inner(HWND h) {
        // Key input goes to the focus proxy, not to the outer widget; the result is null when the
        // control has no widget or the widget no proxy.
        QWidget* w = W(h);
        return w ? w->focusProxy() : nullptr;
    }
    void Pump(int ms = 20) { wtest::Settle(ms); }
    // Types through Qt and runs the queue until the keys were dispatched.
    void Type(HWND h, const char* text) {
        for (const char* p = text; *p; ++p) QTest::keyClick(Inner(h), *p);
        Pump();
    }
    void Key(HWND h, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(Inner(h), key, mods);
        Pump();
    }
    std::wstring Text(HWND h) {
        wchar_t buf[512] = {};
        GetWindowTextW(h, buf, 512);
        return buf;
    }
    HWND parent = nullptr;
};

}  // namespace ctest
