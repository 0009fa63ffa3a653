// Shared by the common-control tests: a parent window that records the
// notifications its controls send and answers them as a test says.
#pragma once

#include <QTest>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/commctrl.h"
#include "window_test_support.h"

namespace cctest {

// Records what common controls tell their parent so a test can check it afterwards. CcTest creates
// its controls under a window whose procedure turns WM_NOTIFY, WM_COMMAND and scroll messages into
// entries of one list, which the counting and waiting helpers then read by code. A test that needs
// a reply to WM_NOTIFY installs an answer function. The list and that function are statics shared
// by the whole process, so SetUp and TearDown reset both.
struct Note {
    UINT msg;       // WM_NOTIFY, WM_COMMAND, WM_VSCROLL, WM_HSCROLL
    UINT code;      // NMHDR::code, or the notification word of WM_COMMAND
    HWND from;
    UINT_PTR id;
    NMLISTVIEW lv;  // for list-view notifications
    WPARAM wParam;
};

inline std::vector<Note>& Notes() {
    static std::vector<Note> notes;
    return notes;
}

// Answers a WM_NOTIFY; unset: 0.
inline std::function<LRESULT(NMHDR*)>& Answer() {
    static std::function<LRESULT(NMHDR*)> f;
    return f;
}

inline LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NOTIFY) {
        auto* h = reinterpret_cast<NMHDR*>(lParam);
        Note n{msg, h->code, h->hwndFrom, h->idFrom, {}, wParam};
        // Only these codes have their lParam copied as a full NMLISTVIEW; another notification may
        // carry a smaller structure, and the copy would read past its end.
        if (h->code == LVN_ITEMCHANGED || h->code == LVN_ITEMCHANGING || h->code == LVN_COLUMNCLICK ||
            h->code == LVN_DELETEITEM || h->code == LVN_INSERTITEM)
            n.lv = *reinterpret_cast<NMLISTVIEW*>(lParam);
        if (h->code != NM_CUSTOMDRAW) Notes().push_back(n);
        return Answer() ? Answer()(h) : 0;
    }
    if (msg == WM_COMMAND || msg == WM_VSCROLL || msg == WM_HSCROLL) {
        // WM_COMMAND has its code in the high word and the control id in the low one; a scroll
        // message has its request in the low word, so there code and id are equal.
        Notes().push_back(Note{msg, msg == WM_COMMAND ? HIWORD(wParam) : LOWORD(wParam),
                               reinterpret_cast<HWND>(lParam), LOWORD(wParam), {}, wParam});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

inline void CopyOutForTest(const std::wstring& s, LPWSTR out, int max) {
    if (!out || max <= 0) return;
    const size_t n = std::min(s.size(), static_cast<size_t>(max - 1));
    s.copy(out, n);
    out[n] = 0;
}

inline std::vector<UINT> Codes() {
    std::vector<UINT> out;
    for (const Note& n : Notes()) out.push_back(n.code);
    return out;
}

inline int CountCode(UINT code) {
    int k = 0;
    for (const Note& n : Notes()) k += n.code == code ? 1 : 0;
    return k;
}

class CcTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        wtest::RegisterOnce(L"CcTestParent", ParentProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_COOL_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        parent = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 500, 400, nullptr, 0, L"CcTestParent");
        // Cleared after the parent is made, so messages from its creation don't count.
        Notes().clear();
        Answer() = nullptr;
    }
    void TearDown() override {
        // The answer goes first: it may refer to locals of a test body that has already returned.
        Answer() = nullptr;
        GuiTest::TearDown();
        Notes().clear();
    }
    HWND Control(LPCWSTR cls, DWORD style, int x, int y, int cx, int cy, int id = 100, DWORD ex = 0) {
        HWND h = CreateWindowExW(ex, cls, L"", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        return h;
    }
    // Runs the queue until a notification with the code arrived.
    bool WaitFor(UINT code, int timeoutMs = 3000) {
        return wtest::RunUntil([&] { return CountCode(code) > 0; }, timeoutMs);
    }
    HWND parent = nullptr;
};

}  // namespace cctest
