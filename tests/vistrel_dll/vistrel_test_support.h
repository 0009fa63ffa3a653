// Shared by the controls library tests: the classes registered once for the
// test program, a parent window that records the notifications it gets,
// graphs made by class name, and pictures of what they painted.
#pragma once

#include "support/reference_image.h"

#include <QImage>
#include <QPrinter>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/resources.h"
#include "platform/gui/gdi_internal.h"
#include "platform/gui/window_test_support.h"
#include "vistrel_dll/src/graph_internal.h"

namespace vtest_vsl {

struct Notice {
    UINT code;
    UINT_PTR id;
    HWND from;
    GraphNotify graph;  // when the record is a graph's
    VslKeyNotify key;   // when it is a key record
    TableNotify table;  // when the record is a table's
};

inline std::vector<Notice>& Notices() {
    static std::vector<Notice> n;
    return n;
}

inline LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NOTIFY) {
        auto* h = reinterpret_cast<NMHDR*>(lParam);
        Notice n{h->code, h->idFrom, h->hwndFrom, {}, {}, {}};
        const int code = static_cast<int>(h->code);
        if (code <= VSLN_TABLE_LBUTTONDOWN && code >= VSLN_TABLE_MOUSEMOVE)
            n.table = *reinterpret_cast<TableNotify*>(lParam);
        else if (code == VSLN_GRAPH_KEYDOWN || code == VSLN_GRAPH_KEYUP)
            n.key = *reinterpret_cast<VslKeyNotify*>(lParam);
        else
            n.graph = *reinterpret_cast<GraphNotify*>(lParam);
        Notices().push_back(n);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

inline HINSTANCE TestInstance() { return GetModuleHandleW(nullptr); }

// A memory DC with a white bitmap, deleted with the object.
struct MemoryPicture {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    MemoryPicture(int width, int height, HDC compatible = nullptr) {
        dc = CreateCompatibleDC(compatible);
        bitmap = CreateCompatibleBitmap(dc, width, height);
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~MemoryPicture() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    QImage Image() const { return *PLT_GetDCImage(dc); }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
};

// A printer DC of the given resolution that prints into a PDF nobody reads;
// memory DCs made compatible with it draw at its resolution.
struct PrinterDc {
    std::unique_ptr<QPrinter> printer;
    HDC dc = nullptr;
    explicit PrinterDc(int dpi) {
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QStringLiteral("vistrel_unused.pdf"));
        printer->setResolution(dpi);
        dc = PLT_CreateDCForPrinter(printer.get(), false);
    }
    ~PrinterDc() { DeleteDC(dc); }
};

// Writes a picture into the test's build folder and holds it against its
// reference in tests/reference/, so an unintended change of the look fails.
inline void SavePicture(const QImage& image, const std::string& name) {
    EXPECT_TRUE(vtest::MatchesReference(image, "vistrel_" + name));
}

inline int CountColor(const QImage& image, COLORREF color, QRect within = QRect()) {
    if (within.isNull()) within = image.rect();
    int n = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (plt_gdi::FromQRgb(image.pixel(x, y)) == color) ++n;
    return n;
}

class GraphTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        static bool registered = false;
        if (!registered) {
            registered = true;
            ASSERT_EQ(1, VSL_RegisterVistrelCtrls(TestInstance(), VSLR_ALLBUTLOOP));
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = ParentProc;
            wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
            wc.lpszClassName = L"VslTestParent";
            ASSERT_NE(RegisterClassExW(&wc), 0);
        }
        Notices().clear();
        parent = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 700, 560, nullptr, 0, L"VslTestParent");
    }
    void TearDown() override {
        GuiTest::TearDown();
        Notices().clear();
    }
    HWND Graph(int width = 400, int height = 300, DWORD style = 0, LPCWSTR title = nullptr, int id = 7) {
        HWND h = CreateWindowExW(0, L"VSLGRAPHCLASS", title, WS_CHILD | WS_VISIBLE | style, 0, 0, width, height,
                                 parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), TestInstance(), nullptr);
        EXPECT_NE(h, nullptr);
        return h;
    }
    static GraphState* State(HWND graph) { return VSL_GetState<GraphState>(graph); }
    // Paints the window now and gives back what it shows.
    static QImage Shown(HWND graph) {
        SendMessageW(graph, VSLM_GRAPH_REDRAW, 0, 0);
        UpdateWindow(graph);
        HDC dc = GetDC(graph);
        QImage image = PLT_GetDCImage(dc)->copy();
        ReleaseDC(graph, dc);
        RECT rc;
        GetClientRect(graph, &rc);
        return image.copy(0, 0, rc.right, rc.bottom);
    }
    static LRESULT Send(HWND h, UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(h, msg, w, l); }
    template <class T>
    static LRESULT SendP(HWND h, UINT msg, WPARAM w, T* p) {
        return SendMessageW(h, msg, w, reinterpret_cast<LPARAM>(p));
    }
    static uint32_t GetU32(HWND h, WPARAM id) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(0, SendP(h, VSLM_GETPROP, id, &v)) << "property " << id;
        return v;
    }
    HWND parent = nullptr;
};

}  // namespace vtest_vsl
