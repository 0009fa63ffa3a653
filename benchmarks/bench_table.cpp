// The table control and the graph's mouse, offscreen, through
// libvistrel.so and its messages:
//  - painting a table of 100,000 rows x 10 columns scrolled to the middle,
//    beside the same window with 100 rows (only the visible rows may cost);
//  - sorting 100,000 rows by a double column, beside std::stable_sort of
//    the same keys;
//  - one mouse move with the cursor read-out over a 1-million-point plot,
//    beside a full repaint of the same graph.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/core/resources.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Both table benchmarks share this window size, so the same height is painted whatever the row
// count.
constexpr int kWidth = 800, kHeight = 600;

// The static local runs the lambda on the first call only, so each window constructor can call
// this freely. The platform variable must be set before the GUI starts, and the classes registered
// before a window is created. The last argument 0 to setenv keeps a value the user has already
// set.
void StartOnce() {
    static const bool started = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        PLT_InitGui(nullptr, nullptr);
        VSL_RegisterVistrelCtrls(GetModuleHandleW(nullptr), VSLR_ALLBUTLOOP);
        return true;
    }();
    (void)started;
}

// Scatters the row numbers by a multiplication that wraps at 32 bits, then drops the low 8 bits,
// giving repeatable keys from 0 to 16777.215. Rows 0, 1 and 2 get 0, 10368.889 and 3960.563.
double Key(uint32_t i) {
    uint32_t v = i * 2654435761u;
    return (v >> 8) * 0.001;
}

// Owns one table window, filled and painted once before any timing starts. Only one cell in each
// row is set.
struct TableWindow {
    HWND hwnd = nullptr;
    explicit TableWindow(uint32_t rows) {
        StartOnce();
        hwnd = CreateWindowExW(0, L"VslTableClass", L"Benchmark", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SendMessageW(hwnd, VSLM_TABLE_INSERTCOLS, 0, 10);
        SendMessageW(hwnd, VSLM_TABLE_INSERTROWS, 0, rows);
        for (uint32_t r = 0; r < rows; ++r) {
            TableCellPos pos{0, r};
            TableCell cell{};
            cell.value.v.d = Key(r);
            SendMessageW(hwnd, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
        }
        Repaint();
    }
    ~TableWindow() { DestroyWindow(hwnd); }
    // UpdateWindow carries out the pending paint before it returns, so the cost falls inside the
    // timed iteration.
    void Repaint() {
        SendMessageW(hwnd, VSLM_TABLE_REDRAW, 0, 0);
        UpdateWindow(hwnd);
    }
    // Scrolls the rows as the bar's thumb does, to the middle.
    void ScrollToMiddle(uint32_t rows) {
        // The thumb position travels in the upper 16 bits of the parameter, hence the cap at
        // 65535. 100,000 rows give 50,000, which fits; from 131,072 rows on the cap would stop
        // short of the middle.
        SendMessageW(hwnd, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, std::min<uint32_t>(rows / 2, 0xFFFF)), 0);
    }
};

template <uint32_t Rows>
void PaintScrolled(benchmark::State& state) {
    TableWindow t(Rows);
    t.ScrollToMiddle(Rows);
    for (auto _ : state) t.Repaint();
    state.SetLabel(std::to_string(Rows) + " rows");
}
void BM_TablePaint_100kRows_Middle(benchmark::State& state) { PaintScrolled<100'000>(state); }
void BM_TablePaint_100Rows(benchmark::State& state) { PaintScrolled<100>(state); }
BENCHMARK(BM_TablePaint_100kRows_Middle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TablePaint_100Rows)->Unit(benchmark::kMicrosecond);

constexpr uint32_t kSortRows = 100'000;

void BM_TableSort_100kDoubles(benchmark::State& state) {
    TableWindow t(kSortRows);
    bool descending = false;
    for (auto _ : state) {
        SendMessageW(t.hwnd, VSLM_TABLE_SORT, descending ? 1 : 0, 0);
        // Reversing the direction leaves each later sort a table in the opposite order, not one
        // already sorted as asked.
        descending = !descending;
    }
    state.SetItemsProcessed(state.iterations() * kSortRows);
}
BENCHMARK(BM_TableSort_100kDoubles)->Unit(benchmark::kMillisecond);

void BM_StdStableSort_100kDoubles(benchmark::State& state) {
    std::vector<double> keys(kSortRows);
    for (uint32_t i = 0; i < kSortRows; ++i) keys[i] = Key(i);
    std::vector<double> work;
    bool descending = false;
    for (auto _ : state) {
        // Each pass starts again from the scattered keys, and this copy is part of the measured
        // time.
        work = keys;
        if (descending)
            std::stable_sort(work.begin(), work.end(), std::greater<>());
        else
            std::stable_sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
        descending = !descending;
    }
    state.SetItemsProcessed(state.iterations() * kSortRows);
}
BENCHMARK(BM_StdStableSort_100kDoubles)->Unit(benchmark::kMillisecond);

constexpr uint32_t kPoints = 1'000'000;

// The destructor body destroys the window before the members are released, so x and y, passed by
// pointer, outlive it.
struct GraphWindow {
    HWND hwnd = nullptr;
    std::vector<double> x, y;
    GraphWindow() {
        StartOnce();
        x.resize(kPoints);
        y.resize(kPoints);
        for (uint32_t i = 0; i < kPoints; ++i) {
            x[i] = i * 0.001;
            y[i] = std::sin(i * 1e-4) * 100;
        }
        hwnd = CreateWindowExW(0, L"VslGraphClass", L"Benchmark", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SendMessageW(hwnd, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0);
        GraphPlotData d{0, kPoints, x.data(), y.data()};
        SendMessageW(hwnd, VSLM_GRAPH_SETPLOTDATA, 0, reinterpret_cast<LPARAM>(&d));
        SendMessageW(hwnd, VSLM_GRAPH_AUTOSCALE, 3, 0);
        SendMessageW(hwnd, VSLM_SETPROP, VSLP_GRAPH_CURSORTEXT, 1);
        SendMessageW(hwnd, VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 1);
        // Paints the whole graph here, so the first timed mouse move does not pay for it.
        SendMessageW(hwnd, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
        UpdateWindow(hwnd);
    }
    ~GraphWindow() { DestroyWindow(hwnd); }
};

void BM_GraphMouseMove_Readout_1M(benchmark::State& state) {
    GraphWindow g;
    int step = 0;
    for (auto _ : state) {
        // Moves x through 200 to 399 and back to 200, so successive moves never repeat a position.
        // The zero parameter below means no button is held: a hover, not a drag.
        const int x = 200 + (step++ % 200);
        SendMessageW(g.hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, 250));
        UpdateWindow(g.hwnd);
    }
}
BENCHMARK(BM_GraphMouseMove_Readout_1M)->Unit(benchmark::kMicrosecond);

// Uses the same window and settings as the mouse benchmark, so the two differ only in the messages
// sent.
void BM_GraphFullRepaint_1M(benchmark::State& state) {
    GraphWindow g;
    for (auto _ : state) {
        SendMessageW(g.hwnd, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
        UpdateWindow(g.hwnd);
    }
}
BENCHMARK(BM_GraphFullRepaint_1M)->Unit(benchmark::kMicrosecond);

}  // namespace
