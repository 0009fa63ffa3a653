// A data window made for one test: created hidden at a fixed size, and
// destroyed afterwards, which must leave no open record behind.
#pragma once

#include <QPoint>
#include <QWidget>

#include "datawin/data_window.h"
#include "datawin_support.h"

namespace dwtest {

class DataWindowFixture : public DataWinTest {
protected:
    void SetUp() override {
        DataWinTest::SetUp();
        window_ = DW_CreateDataWindow(nullptr);
        ASSERT_NE(window_, nullptr);
        MoveWindow(window_, 0, 0, 820, 560, TRUE);
    }
    void TearDown() override {
        DestroyWindow(window_);
        EXPECT_EQ(CH_GetSetCount(&g_openDataFiles), 0u);
        DataWinTest::TearDown();
    }
    // The message's result as the window stored it.
    LRESULT Send(UINT msg, WPARAM w, LPARAM l) {
        SendMessageW(window_, msg, w, l);
        return GetWindowLongPtrW(window_, DWLP_MSGRESULT);
    }
    // The graph, its Qt widget, its view and a point at fractions of its plot area.
    HWND Graph() { return GetDlgItem(window_, IDC_DW_GRAPH); }
    QWidget* GraphWidget() { return Inner(Graph()) ? Inner(Graph()) : W(Graph()); }
    GraphView View() {
        GraphView v{};
        SendMessageW(Graph(), VSLM_GRAPH_GETVIEW, 0, reinterpret_cast<LPARAM>(&v));
        return v;
    }
    QPoint At(double fx, double fy) {
        const GraphView v = View();
        return QPoint(v.left + static_cast<int>((v.right - v.left) * fx), v.top + static_cast<int>((v.bottom - v.top) * fy));
    }
    HWND window_ = nullptr;
};

}  // namespace dwtest
