// Live acquisition of both demo detector signals at 10, 1000 and 10000 Hz
// through the whole path: the detector's generator thread, the data queues,
// the acquisition view storing the points in run minutes, the graph's
// incremental paint every 100 ms and a backup append every 2 s. Measured is
// the user-interface thread's CPU time per second of acquisition (reported
// as the iteration time), beside a baseline that appends the same number of
// points straight to the graph's plot arrays and paints them the same way.
//
// Each case acquires for VELTAR_BENCH_ACQ_SECONDS seconds of real time
// (default 6; 60 gives the full minute).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/acq_view.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "drivers/virtual/demo_detector.h"
#include "foundation/clock.h"
#include "model/data_file.h"
#include "model/method.h"
#include "platform/core/resources.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr double kTickMs = 100.0;
constexpr int kBackupTicks = 20;

double Seconds() {
    const char* s = std::getenv("VELTAR_BENCH_ACQ_SECONDS");
    const double v = s ? std::atof(s) : 6.0;
    return v > 0 ? v : 6.0;
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

HWND NewGraph() {
    static const bool started = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        PLT_InitGui(nullptr, nullptr);
        VSL_RegisterVistrelCtrls(GetModuleHandleW(nullptr), VSLR_ALLBUTLOOP);
        CLK_Init();
        return true;
    }();
    (void)started;
    return CreateWindowExW(0, L"VslGraphClass", L"Benchmark", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

void Paint(HWND graph) {
    SendMessageW(graph, VSLM_GRAPH_REDRAW, VSLGU_NEWOBJECTS, 0);
    UpdateWindow(graph);
}

void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Runs ticks every 100 ms for the set time; the UI CPU time of `tick` per
// second of acquisition.
template <typename Tick>
double Acquire(Tick&& tick) {
    const double seconds = Seconds();
    const double start = CLK_NowMs();
    double cpu = 0;
    for (int n = 0; CLK_NowMs() - start < seconds * 1000.0; ++n) {
        const double c0 = ThreadCpuMs();
        tick(n);
        cpu += ThreadCpuMs() - c0;
        Pump();
        const double next = start + (n + 1) * kTickMs;
        const double wait = next - CLK_NowMs();
        if (wait > 0) Sleep(static_cast<DWORD>(wait));
    }
    return cpu / seconds;
}

void BM_AcquisitionWholePath(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        HWND graph = NewGraph();
        ProgramSettings settings{};
        MethodRecord method{};
        MTH_Init(&method);
        DeviceContext* dev = DEV_Create(DEMO_Create);
        DEV_AddToList(dev, &method.devices);
        AcqView view{};
        view.statusTextIndex = -1;
        ACQ_SetGraph(&view, graph);
        ACQ_TakeGraphSettings(&view, &settings);
        ACQ_Build(&view, &settings, &method);
        DEV_Init(dev, nullptr, 0, nullptr);
        ParamValue v{};
        v.d = rate;
        dev->ops.OpWrite(dev, DEMO_RATE, &v);
        const std::wstring backup = L"/tmp/veltar_bench_acq_backup.ch";
        ACQ_ClearData(&view);
        ACQ_StartClock(&view);
        DEMO_ClockStart(dev, view.runStart);
        CH_WriteRunFile(backup.c_str(), &settings, &method, &view);
        uint64_t points = 0;
        const double msPerSecond = Acquire([&](int n) {
            for (uint32_t k = 0; k < view.plotCount; ++k) ACQ_StoreSignalData(&view, &view.plots[k]);
            ACQ_FollowAxes(&view, 1, 1, 0);
            Paint(graph);
            if (n % kBackupTicks == 0) CH_AppendRunFile(backup.c_str(), &view);
        });
        for (uint32_t k = 0; k < view.plotCount; ++k) points += view.plots[k].count;
        DEV_Deinit(dev, nullptr);
        ACQ_Free(&view);
        MTH_Clear(&method);
        DestroyWindow(graph);
        std::remove("/tmp/veltar_bench_acq_backup.ch");
        state.SetIterationTime(msPerSecond / 1000.0);
        state.counters["points"] = static_cast<double>(points);
    }
}

void BM_AcquisitionBaselineArrays(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        HWND graph = NewGraph();
        const double seconds = Seconds();
        const size_t capacity = static_cast<size_t>(rate * (seconds + 1)) + 16;
        std::vector<double> x[2], y[2];
        for (int k = 0; k < 2; ++k) {
            x[k].reserve(capacity);
            y[k].reserve(capacity);
            // Drawn as the view draws its signals: the default plot style's lines, no markers.
            const PlotStyle style = ProgramSettings{}.DefPlotStyle[k];
            GraphPlotInfo pi{};
            pi.mask = VSLGP_DATA | VSLGP_LINE | VSLGP_MARKER;
            pi.lineStyle = style.lineStyle;
            pi.lineColor = style.lineColor;
            pi.lineWidth = style.lineWidth;
            pi.markerCode = style.pointStyle;
            pi.markerLine = style.pointBorder;
            pi.markerFill = style.pointFace;
            pi.markerSize = style.pointSize;
            pi.data = GraphPlotData{0, 0, x[k].data(), y[k].data()};
            SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&pi));
        }
        // The x axis spans the whole run at once; y follows the data as the
        // view's axis following does.
        GraphAxisInfo axis{};
        axis.mask = VSLGA_MIN | VSLGA_MAX;
        axis.min = 0;
        axis.max = seconds / 60.0 * 1.05;
        SendMessageW(graph, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&axis));
        const double start = CLK_NowMs();
        double due = 0;
        const double msPerSecond = Acquire([&](int) {
            // The points that fell due since the last tick, in place.
            const double now = (CLK_NowMs() - start) / 1000.0;
            const auto n = static_cast<size_t>(now * rate) - static_cast<size_t>(due * rate);
            due = now;
            for (int k = 0; k < 2; ++k) {
                for (size_t i = 0; i < n && x[k].size() < capacity; ++i) {
                    const double t = static_cast<double>(x[k].size()) / rate / 60.0;
                    x[k].push_back(t);
                    // The demo detector's own peak program, so both graphs rescale alike.
                    y[k].push_back(DEMO_LampFactor(k ? 280.0 : 254.0) * DEMO_PeakSum(t));
                }
                GraphPlotData d{0, static_cast<uint32_t>(x[k].size()), x[k].data(), y[k].data()};
                SendMessageW(graph, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(&d));
            }
            SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 2, MAKELPARAM(0, 20));
            Paint(graph);
        });
        state.counters["points"] = static_cast<double>(x[0].size() + x[1].size());
        DestroyWindow(graph);
        state.SetIterationTime(msPerSecond / 1000.0);
    }
}

}  // namespace

BENCHMARK(BM_AcquisitionWholePath)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_AcquisitionBaselineArrays)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
