// Shared by the tests of the small controls: a parent that records every
// notification by its own record's size and counts the WM_SIZE the
// controls post to it, controls made by class name, and their pictures.
#pragma once

#include <QTest>

#include "tests/vistrel_dll/vistrel_test_support.h"
#include "platform/gui/commctrl.h"
#include "vistrel_dll/src/vsl_small.h"

namespace vtest_small {

struct Heard {
    int code;
    UINT_PTR id;
    HWND from;
    int value1, value2;
    int extra[4];  // rows of the boxes; lines, length, column, key of the loop editor
};

inline std::vector<Heard>& Heards() {
    static std::vector<Heard> h;
    return h;
}
inline int& PostedSizes() {
    static int n = 0;
    return n;
}

inline LRESULT CALLBACK SmallParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NOTIFY) {
        const auto* h = reinterpret_cast<const NMHDR*>(lParam);
        const int code = static_cast<int>(h->code);
        const auto* n = reinterpret_cast<const VslNotify*>(lParam);
        Heard r{code, h->idFrom, h->hwndFrom, n->value1, n->value2, {}};
        if (code <= VSLN_RECTS_BASE && code > VSLN_LOOP_BASE) {
            r.extra[0] = reinterpret_cast<const RectsNotify*>(lParam)->rows;
        } else if (code <= VSLN_LOOP_BASE && code > VSLN_SPLITTER_BASE) {
            const auto* l = reinterpret_cast<const LoopNotify*>(lParam);
            r.extra[0] = l->lines;
            r.extra[1] = l->lineLength;
            r.extra[2] = l->column;
            r.extra[3] = l->key;
        }
        Heards().push_back(r);
        return 0;
    }
    if (msg == WM_SIZE && wParam == 0 && lParam == 0) ++PostedSizes();
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

inline std::vector<int> Codes() {
    std::vector<int> out;
    for (const Heard& h : Heards()) out.push_back(h.code);
    return out;
}

inline const Heard* Last(int code) {
    for (auto it = Heards().rbegin(); it != Heards().rend(); ++it)
        if (it->code == code) return &*it;
    return nullptr;
}

class SmallTest : public vtest_vsl::GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        ASSERT_TRUE(wtest::RegisterOnce(L"VslSmallParent", SmallParentProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)));
        Heards().clear();
        PostedSizes() = 0;
        // Pointer input goes to the top-level window under the pointer: only
        // the host is shown.
        ShowWindow(parent, SW_HIDE);
        host = Make(WS_POPUP | WS_VISIBLE, 40, 40, 800, 600, nullptr, 0, L"VslSmallParent");
        RECT rc;
        GetClientRect(host, &rc);
        ASSERT_EQ(rc.right, 800) << "the host's client area is the size the tests assume";
    }
    void TearDown() override {
        GraphTest::TearDown();
        Heards().clear();
    }
    HWND Control(LPCWSTR cls, int x, int y, int cx, int cy, DWORD style = 0, LPCWSTR text = nullptr, int id = 9,
                 HWND in = nullptr) {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, in ? in : host,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), vtest_vsl::TestInstance(), nullptr);
    }
    // Paints the control now (after the given redraw message) and gives
    // back what its window shows.
    static QImage Picture(HWND h, UINT redraw = VSLM_REDRAW, WPARAM flags = 0) {
        if (redraw) SendMessageW(h, redraw, flags, 0);
        UpdateWindow(h);
        return OnScreen(h);
    }
    static QImage OnScreen(HWND h) {
        HDC dc = GetDC(h);
        QImage image = PLT_GetDCImage(dc)->copy();
        ReleaseDC(h, dc);
        RECT rc;
        GetClientRect(h, &rc);
        return image.copy(0, 0, rc.right, rc.bottom);
    }
    static COLORREF Px(const QImage& image, int x, int y) { return plt_gdi::FromQRgb(image.pixel(x, y)); }
    // Calls the control's procedure after its state is gone (the window
    // itself still exists).
    static void DropState(HWND h) { SendMessageW(h, WM_DESTROY, 0, 0); }
    HWND host = nullptr;
};

}  // namespace vtest_small
