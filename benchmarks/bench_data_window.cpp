// The data window's cost on top of reading a file: a "*.ch" file of 16
// plots of 1 million points each, marks of every kind,
//  - read with the data-file reader alone (the baseline);
//  - opened into the open-data list and shown: overlay plots, marks, the
//    y title, the first paint of an 800 × 600 graph and the signal
//    statistics of the whole view (time to first paint);
//  - repainted after a zoom to a tenth of the run, with the statistics of
//    the new view, as the window does on every zoom.
// The graph goes through its messages, as the program uses it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datawin/data_files.h"
#include "datawin/data_graph.h"
#include "datawin/plot_helpers.h"
#include "datawin/signal_info.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/open_data.h"
#include "platform/core/plt_files.h"
#include "platform/core/resources.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr uint32_t kPlots = 16, kPoints = 1'000'000;
constexpr int kWidth = 800, kHeight = 600;

void StartOnce() {
    static const bool started = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        PLT_InitGui(nullptr, nullptr);
        VSL_RegisterVistrelCtrls(GetModuleHandleW(nullptr), VSLR_ALLBUTLOOP);
        return true;
    }();
    (void)started;
}

// The file, written once per run by the model's writer.
const std::wstring& SampleFile() {
    static const std::wstring path = [] {
        const char* dir = std::getenv("VELTAR_BENCH_DIR");
        std::string folder = dir != nullptr ? dir : "/tmp";
        std::wstring p(folder.begin(), folder.end());
        p += L"/bench_data_window.ch";
        MeasData md{};
        CH_Init(&md);
        std::vector<double> x(kPoints), y(kPoints);
        for (uint32_t k = 0; k < kPlots; k++) {
            uint32_t seed = 777 + k;
            for (uint32_t i = 0; i < kPoints; i++) {
                seed = seed * 1664525u + 1013904223u;
                x[i] = i / 6000.0;  // 100 Hz for 166 minutes
                y[i] = 50 * std::exp(-std::pow((x[i] - 40.0 - k) / 2.0, 2)) + (seed >> 24) * 0.01 + k;
            }
            GraphPlotStyle style{0, 0, 1.0, 0x1000u * k + 0xC0, 0, 0, 0, 4.0};
            CH_AddPlot(&md, L"Plot", L"", L"Plot", L"absorbance", L"mAU", &style, 1, kPoints, x.data(), y.data());
        }
        MarkRecord marks[6] = {};
        const uint32_t types[6] = {MARK_EXTERNAL, MARK_NUMBERED, MARK_FRACSTART, MARK_FRACNEXT, MARK_FRACEND, 8};
        for (int i = 0; i < 6; i++) {
            marks[i].type = types[i];
            marks[i].param = 1;
            marks[i].time = 10.0 * (i + 1);
            marks[i].color = 0x80FFFF;
        }
        md.plotSet.marks = static_cast<MarkRecord*>(std::malloc(sizeof marks));
        std::memcpy(md.plotSet.marks, marks, sizeof marks);
        md.plotSet.markCount = 6;
        CH_WriteFile(p.c_str(), &md);
        CH_Free(&md);
        return p;
    }();
    return path;
}

struct Graph {
    HWND hwnd;
    Graph() {
        StartOnce();
        hwnd = CreateWindowExW(0, L"VslGraphClass", L"Benchmark", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~Graph() { DestroyWindow(hwnd); }
    void Paint() {
        SendMessageW(hwnd, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
        UpdateWindow(hwnd);
    }
};

void BM_ReadFileOnly(benchmark::State& state) {
    const std::wstring& path = SampleFile();
    for (auto _ : state) {
        MeasData md{};
        CH_Init(&md);
        if (CH_ReadFile(path.c_str(), &md) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(md.plotSet.plotCount);
        CH_Free(&md);
    }
    state.SetItemsProcessed(state.iterations() * kPlots * kPoints);
}
BENCHMARK(BM_ReadFileOnly)->Unit(benchmark::kMillisecond);

void BM_OpenAndFirstPaint(benchmark::State& state) {
    const std::wstring& path = SampleFile();
    ProgramSettings settings;
    settings.EnableOverlay = 1;
    Graph g;
    for (auto _ : state) {
        DataSet set{};
        CH_InitSet(&set);
        if (DFL_LoadDroppedFile(path.c_str(), 0, 0, reinterpret_cast<LPARAM>(&set)) != 1) state.SkipWithError("load failed");
        CH_SelectLastInSet(&set);
        PSEL_ShowDataPlots(g.hwnd, &set, &settings);
        if (SendMessageW(g.hwnd, VSLM_GRAPH_GETPLOTCOUNT, 0, 0) != kPlots) state.SkipWithError("plots missing");
        SendMessageW(g.hwnd, VSLM_GRAPH_AUTOSCALE, 3, 0x320000);
        PSEL_ShowRecordMarks(g.hwnd, set.current, 3, &settings);
        wchar_t quantity[64], unit[8];
        PSEL_ShowSignalPlots(g.hwnd, set.current->plotSet.plotCount, set.current->plotSet.plots, 0, quantity, unit);
        g.Paint();
        benchmark::DoNotOptimize(DW_BuildSignalInfoText(set.current, g.hwnd, &settings));
        SendMessageW(g.hwnd, VSLM_GRAPH_CLEAR, 0, 0);
        CH_FreeSet(&set);
    }
    state.SetItemsProcessed(state.iterations() * kPlots * kPoints);
}
BENCHMARK(BM_OpenAndFirstPaint)->Unit(benchmark::kMillisecond);

void BM_RepaintAfterZoom(benchmark::State& state) {
    const std::wstring& path = SampleFile();
    ProgramSettings settings;
    Graph g;
    DataSet set{};
    CH_InitSet(&set);
    DFL_LoadDroppedFile(path.c_str(), 0, 0, reinterpret_cast<LPARAM>(&set));
    CH_SelectLastInSet(&set);
    PSEL_ShowDataPlots(g.hwnd, &set, &settings);
    SendMessageW(g.hwnd, VSLM_GRAPH_AUTOSCALE, 3, 0x320000);
    g.Paint();
    double step = 0;
    for (auto _ : state) {
        double x0 = 30.0 + step, x1 = 46.6 + step;
        step = step > 50 ? 0 : step + 1.0;
        PSEL_SetAxisRange(g.hwnd, VSLG_AXIS_X, &x0, &x1);
        g.Paint();
        benchmark::DoNotOptimize(DW_BuildSignalInfoText(set.current, g.hwnd, &settings));
    }
    CH_FreeSet(&set);
    state.SetItemsProcessed(state.iterations() * kPlots * kPoints);
}
BENCHMARK(BM_RepaintAfterZoom)->Unit(benchmark::kMillisecond);

}  // namespace
