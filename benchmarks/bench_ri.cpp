// The CCD test devices' evaluation of one scan: DUNOK-RI's edge (smoothing,
// a line fitted in a 101-point window at every point, the steepest slope,
// centroid and sigmoid fit) and VANTU-RI's peaks (the same preprocessing,
// then peak search, half-height widths and parabolas), on 2048 and 8191
// samples; beside a plain loop that finds the steepest 101-point slope over
// the same samples with running sums (no smoothing, no fits beyond the
// slope). items_s counts scans per second of CPU.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ri/ri.h"

namespace {

std::vector<float> EdgeScan(uint32_t n) {
    std::vector<float> s(n);
    for (uint32_t i = 0; i < n; ++i)
        s[i] = static_cast<float>(3000 - 2800 / (1 + std::exp(-(i - n * 0.45) / 15.0)) + (i * 7919 % 13) - 6.0);
    return s;
}

std::vector<float> PeakScan(uint32_t n) {
    std::vector<float> s(n);
    for (uint32_t i = 0; i < n; ++i) {
        double y = 300 + (i * 7919 % 13) - 6.0;
        for (double p : {0.2, 0.5, 0.8}) y += 2000 * std::exp(-std::pow(i - n * p, 2) / 200.0);
        s[i] = static_cast<float>(y);
    }
    return s;
}

void Evaluate(benchmark::State& state, DriverCreateFn create, std::vector<float> (*make)(uint32_t)) {
    const auto n = static_cast<uint32_t>(state.range(0));
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(DEV_Create(create), DEV_Free);
    ScanState* s = RI_Scan(dev.get());
    for (uint32_t i = 0; i < n; ++i) s->x[i] = i;
    const std::vector<float> scan = make(n);
    const bool peaks = create == VANTURI_Create;
    for (auto _ : state) {
        if (peaks)
            VANTURI_EvaluateScan(dev.get(), s, 0, n, 1, scan.data());
        else
            DUNOKRI_EvaluateScan(dev.get(), s, 0, n, 1, scan.data());
        benchmark::DoNotOptimize(s->rawSignal[0]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EdgeEvaluation(benchmark::State& state) { Evaluate(state, DUNOKRI_Create, EdgeScan); }
void BM_PeakEvaluation(benchmark::State& state) { Evaluate(state, VANTURI_Create, PeakScan); }

// Baseline: the steepest slope of 101-point least-squares lines on x = i,
// from running sums of y and i * y.
void BM_PlainSteepestSlope(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    const std::vector<float> scan = EdgeScan(n);
    const int h = 50, w = 2 * h + 1;
    const double sxx = w * (static_cast<double>(w) * w - 1) / 12.0;
    for (auto _ : state) {
        double sy = 0, sxy = 0, best = 0;
        uint32_t at = 0;
        for (int j = 0; j < w; ++j) {
            sy += scan[j];
            sxy += (j - h) * static_cast<double>(scan[j]);
        }
        for (uint32_t i = h; i + h < n; ++i) {
            const double slope = sxy / sxx;
            if (slope < best) best = slope, at = i;
            if (i + h + 1 >= n) break;
            // The window moves on by one: every offset drops by one.
            const double out = scan[i - h], in = scan[i + h + 1];
            sy += in - out;
            sxy += h * out + (h + 1) * in - sy;
        }
        benchmark::DoNotOptimize(at);
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_EdgeEvaluation)->Arg(2048)->Arg(8191);
BENCHMARK(BM_PeakEvaluation)->Arg(2048)->Arg(8191);
BENCHMARK(BM_PlainSteepestSlope)->Arg(2048)->Arg(8191);
