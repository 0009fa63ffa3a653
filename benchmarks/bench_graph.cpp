// Repainting the graph control, offscreen, in an 800 × 600 window:
//  - a plot of 10 thousand, 1 million and 10 million rising points (axes,
//    dotted grids, tick labels and the trace), drawn through the min/max
//    reduction per pixel column, beside QCustomPlot's adaptive sampling on
//    the same data, range and size when that library is installed
//    (scripts/bench.sh installs it), and beside its aliased replot of a
//    shown widget; the 10 k case shows the repaint's floor;
//  - 10 million points drawn every one (VSLP_GRAPH_NOREDUCE);
//  - the live case: 10 points appended in place to a plot of 1 million and
//    drawn incrementally (VSLGU_NEWOBJECTS), beside a full repaint;
//  - a scan a repaint, as a CCD detector's scan window shows each of its
//    scans: 8185 points in place with new values, redrawn with objects and
//    background but no new layout in a window of that graph's size, beside
//    QCustomPlot's aliased replot of a shown widget of that size.
// The graph goes through libvistrel.so and its messages, as the program
// uses it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/core/resources.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

#ifdef VELTAR_HAVE_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr uint32_t kBig = 10'000'000, kLive = 1'000'000, kAppend = 10;
constexpr int kScanWidth = 1000, kScanHeight = 536;
constexpr uint32_t kScan = 8185;

void StartOnce() {
    static const bool started = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        PLT_InitGui(nullptr, nullptr);
        VSL_RegisterVistrelCtrls(GetModuleHandleW(nullptr), VSLR_ALLBUTLOOP);
        return true;
    }();
    (void)started;
}

// Rising data with some noise, as a detector trace over a long run.
void Fill(std::vector<double>& x, std::vector<double>& y, uint32_t n) {
    x.resize(n);
    y.resize(n);
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = i * 0.001;
        y[i] = std::sin(i * 1e-5) * 100 + (seed >> 24) * 0.05 + i * 1e-6;
    }
}

struct BigData {
    std::vector<double> x, y;
    BigData() { Fill(x, y, kBig); }
};
const BigData& Big() {
    static const BigData data;
    return data;
}

// A graph window of the benchmark's size with one plot of the data in place.
struct GraphWindow {
    HWND hwnd = nullptr;
    GraphWindow(const double* x, const double* y, uint32_t n, double xMax, bool noReduce, int width = kWidth,
                int height = kHeight) {
        StartOnce();
        hwnd = CreateWindowExW(0, L"VslGraphClass", L"Benchmark", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SendMessageW(hwnd, VSLM_SETPROP, VSLP_GRAPH_NOREDUCE, noReduce);
        GraphPlotInfo pi{};
        pi.mask = VSLGP_DATA | VSLGP_MARKER;
        pi.data = GraphPlotData{0, n, const_cast<double*>(x), const_cast<double*>(y)};
        pi.markerCode = VSLMK_NONE;
        SendMessageW(hwnd, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&pi));
        GraphAxisInfo ai{};
        ai.mask = VSLGA_MIN | VSLGA_MAX;
        ai.min = 0;
        ai.max = xMax;
        SendMessageW(hwnd, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&ai));
        ai.min = -100;
        ai.max = 120;
        SendMessageW(hwnd, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&ai));
        Repaint(VSLGU_ALL);
    }
    ~GraphWindow() { DestroyWindow(hwnd); }
    void Repaint(uint32_t flags) {
        SendMessageW(hwnd, VSLM_GRAPH_REDRAW, flags, 0);
        UpdateWindow(hwnd);
    }
};

// The first n points of the big trace, the x axis over exactly them.
void BM_GraphRepaint(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    GraphWindow g(Big().x.data(), Big().y.data(), n, n * 0.001, false);
    for (auto _ : state) g.Repaint(VSLGU_ALL);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GraphRepaint)->Arg(10'000)->Arg(1'000'000)->Arg(kBig)->Unit(benchmark::kMillisecond);

void BM_Graph10M_EveryPoint(benchmark::State& state) {
    GraphWindow g(Big().x.data(), Big().y.data(), kBig, kBig * 0.001, true);
    for (auto _ : state) g.Repaint(VSLGU_ALL);
    state.SetItemsProcessed(state.iterations() * kBig);
}
BENCHMARK(BM_Graph10M_EveryPoint)->Unit(benchmark::kMillisecond)->Iterations(2);

#ifdef VELTAR_HAVE_QCUSTOMPLOT
void BM_QCustomPlotRepaint(benchmark::State& state) {
    StartOnce();
    const auto n = static_cast<uint32_t>(state.range(0));
    QCustomPlot plot;
    plot.resize(kWidth, kHeight);
    QCPGraph* graph = plot.addGraph();
    QVector<double> x(Big().x.begin(), Big().x.begin() + n), y(Big().y.begin(), Big().y.begin() + n);
    graph->setData(x, y, true);
    graph->setAdaptiveSampling(true);
    plot.xAxis->setRange(0, n * 0.001);
    plot.yAxis->setRange(-100, 120);
    QPixmap target(kWidth, kHeight);
    for (auto _ : state) {
        QCPPainter painter(&target);
        plot.toPainter(&painter, kWidth, kHeight);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_QCustomPlotRepaint)->Arg(10'000)->Arg(1'000'000)->Arg(kBig)->Unit(benchmark::kMillisecond);

// The library's quickest own way to a picture on the screen: antialiasing
// off everywhere, and a replot that repaints a shown widget at once, as our
// graph repaints its shown window.
void BM_QCustomPlotShownAliased(benchmark::State& state) {
    StartOnce();
    const auto n = static_cast<uint32_t>(state.range(0));
    QCustomPlot plot;
    plot.setWindowFlags(Qt::FramelessWindowHint);
    plot.setGeometry(0, 0, kWidth, kHeight);
    plot.setNotAntialiasedElements(QCP::aeAll);
    QCPGraph* graph = plot.addGraph();
    QVector<double> x(Big().x.begin(), Big().x.begin() + n), y(Big().y.begin(), Big().y.begin() + n);
    graph->setData(x, y, true);
    graph->setAdaptiveSampling(true);
    plot.xAxis->setRange(0, n * 0.001);
    plot.yAxis->setRange(-100, 120);
    plot.show();
    QCoreApplication::processEvents();
    for (auto _ : state) plot.replot(QCustomPlot::rpImmediateRefresh);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_QCustomPlotShownAliased)->Arg(10'000)->Arg(1'000'000)->Arg(kBig)->Unit(benchmark::kMillisecond);
#endif

// Eight scans, each a few peaks over a noisy baseline within the y axis,
// made once: a repaint then takes the next one's values in place.
struct Scans {
    std::vector<double> x;
    std::vector<std::vector<double>> y;
    Scans() : x(kScan), y(8, std::vector<double>(kScan)) {
        uint32_t seed = 1;
        for (uint32_t i = 0; i < kScan; ++i) {
            x[i] = i;
            const double peaks =
                80 * std::exp(-std::pow((i - 2500.0) / 90, 2)) + 40 * std::exp(-std::pow((i - 6000.0) / 200, 2));
            for (size_t k = 0; k < y.size(); ++k) {
                seed = seed * 1664525u + 1013904223u;
                y[k][i] = peaks + (seed >> 24) * 0.04 - 5 + static_cast<double>(k);
            }
        }
    }
    void Take(std::vector<double>& to, int k) const { to = y[static_cast<size_t>(k) % y.size()]; }
};
const Scans& TheScans() {
    static const Scans scans;
    return scans;
}

void BM_GraphScanRedraw(benchmark::State& state) {
    const Scans& scans = TheScans();
    std::vector<double> y = scans.y[0];
    GraphWindow g(scans.x.data(), y.data(), kScan, kScan, false, kScanWidth, kScanHeight);
    int k = 0;
    for (auto _ : state) {
        scans.Take(y, ++k);  // in place: the plot holds the array
        g.Repaint(VSLGU_OBJECTS | VSLGU_BACKGROUND);
    }
    state.SetItemsProcessed(state.iterations() * kScan);
}
BENCHMARK(BM_GraphScanRedraw)->Unit(benchmark::kMicrosecond);

#ifdef VELTAR_HAVE_QCUSTOMPLOT
void BM_QCustomPlotScanReplot(benchmark::State& state) {
    StartOnce();
    const Scans& scans = TheScans();
    QCustomPlot plot;
    plot.setWindowFlags(Qt::FramelessWindowHint);
    plot.setGeometry(0, 0, kScanWidth, kScanHeight);
    plot.setNotAntialiasedElements(QCP::aeAll);
    QCPGraph* graph = plot.addGraph();
    graph->setAdaptiveSampling(true);
    plot.xAxis->setRange(0, kScan);
    plot.yAxis->setRange(-100, 120);
    plot.show();
    QCoreApplication::processEvents();
    int k = 0;
    for (auto _ : state) {
        const std::vector<double>& y = scans.y[static_cast<size_t>(++k) % scans.y.size()];
        graph->setData(QVector<double>(scans.x.begin(), scans.x.end()), QVector<double>(y.begin(), y.end()), true);
        plot.replot(QCustomPlot::rpImmediateRefresh);
    }
    state.SetItemsProcessed(state.iterations() * kScan);
}
BENCHMARK(BM_QCustomPlotScanReplot)->Unit(benchmark::kMicrosecond);
#endif

// The live graph: arrays with room to grow, handed in place again after
// every step, as the acquisition view does.
template <bool Incremental>
void LiveAppend(benchmark::State& state) {
    const uint32_t room = kLive + 200'000;
    std::vector<double> x, y;
    Fill(x, y, room);
    uint32_t count = kLive;
    GraphWindow g(x.data(), y.data(), count, room * 0.001, false);
    for (auto _ : state) {
        if (count + kAppend > room) {
            state.PauseTiming();
            count = kLive;
            GraphPlotData d{0, count, x.data(), y.data()};
            SendMessageW(g.hwnd, VSLM_GRAPH_SETPLOTDATA, 0, reinterpret_cast<LPARAM>(&d));
            g.Repaint(VSLGU_ALL);
            state.ResumeTiming();
        }
        count += kAppend;
        GraphPlotData d{0, count, x.data(), y.data()};
        SendMessageW(g.hwnd, VSLM_GRAPH_SETPLOTDATA, 0, reinterpret_cast<LPARAM>(&d));
        g.Repaint(Incremental ? VSLGU_NEWOBJECTS : VSLGU_ALL);
    }
    state.SetItemsProcessed(state.iterations() * kAppend);
}

void BM_Live1M_Append10_Incremental(benchmark::State& state) { LiveAppend<true>(state); }
BENCHMARK(BM_Live1M_Append10_Incremental)->Unit(benchmark::kMicrosecond);

void BM_Live1M_Append10_FullRepaint(benchmark::State& state) { LiveAppend<false>(state); }
BENCHMARK(BM_Live1M_Append10_FullRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
