// The system device's signal engine over 1,000,000 points in blocks of 64,
// as its worker runs it (scaled input, function, hold of invalid results,
// written back in place), beside a plain loop applying the same formula to
// the same array. The math path uses "(A+B)*x+y" through the two-input merge
// of two inputs on equal times; the filter paths run the moving average, the
// exponential average and the median of 5. items_per_second counts points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "devices/signals.h"
#include "drivers/virtual/system_engine.h"

namespace {

constexpr uint32_t kPoints = 1000000;
constexpr uint32_t kBlock = 64;

struct Input {
    std::vector<double> t, v;
    Input() : t(kPoints), v(kPoints) {
        for (uint32_t i = 0; i < kPoints; ++i) {
            t[i] = i * 10.0;
            v[i] = std::sin(i * 0.001) * 100 + 200;
        }
    }
};

const Input& Data() {
    static const Input in;
    return in;
}

DataBlock Block(const Input& in, uint32_t at) {
    DataBlock b{};
    DEV_NewDataBlock(kBlock, &b);
    std::copy(in.t.begin() + at, in.t.begin() + at + kBlock, b.times);
    std::copy(in.v.begin() + at, in.v.begin() + at + kBlock, b.values);
    return b;
}

void BM_EngineMathMerge(benchmark::State& state) {
    const Input& in = Data();
    for (auto _ : state) {
        SysStream sa{-1, 0}, sb{-1, 0};
        SysMathState math{};
        SysHold hold{};
        int started = 0;
        double sink = 0;
        for (uint32_t at = 0; at < kPoints; at += kBlock) {
            DataBlock a = Block(in, at), b = Block(in, at), out{};
            SYSD_MergeInputs(&a, &b, &sa, &sb, {1, 0}, {2, 1}, SysMathCall{11, 1.5, 3, &math, &hold}, &started, &out);
            sink += out.values[out.count - 1];
            DEV_FreeDataBlock(&out);
            DEV_FreeDataBlock(&a);
            DEV_FreeDataBlock(&b);
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_EngineMathMerge)->Unit(benchmark::kMillisecond);

void BM_PlainMath(benchmark::State& state) {
    const Input& in = Data();
    std::vector<double> out(kPoints);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kPoints; ++i) out[i] = (in.v[i] + (in.v[i] * 2 + 1)) * 1.5 + 3;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_PlainMath)->Unit(benchmark::kMillisecond);

// One filter code over blocks, in place, with the hold, as the worker does.
void BM_EngineFilter(benchmark::State& state) {
    const Input& in = Data();
    const uint32_t code = static_cast<uint32_t>(state.range(0));
    auto f = std::make_unique<SysFilter>();
    std::vector<double> v(kBlock);
    for (auto _ : state) {
        SYSD_InitFilter(f.get(), 5, 10);
        SysHold hold{};
        double sink = 0;
        for (uint32_t at = 0; at < kPoints; at += kBlock) {
            for (uint32_t k = 0; k < kBlock; ++k)
                v[k] = SYSD_Hold(&hold, SYSD_FilterStep(code, f.get(), in.v[at + k], in.t[at + k]));
            sink += v[kBlock - 1];
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_EngineFilter)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

// The plain loops: a running sum over a window of 5, the exponential
// average, and the median of the last 5 by a copy and nth_element.
void BM_PlainFilter(benchmark::State& state) {
    const Input& in = Data();
    const int code = static_cast<int>(state.range(0));
    const double gain = 1 - std::exp(-1.0 / 5);
    std::vector<double> out(kPoints);
    for (auto _ : state) {
        double sum = in.v[0] * 5, ema = in.v[0];
        double ring[5] = {in.v[0], in.v[0], in.v[0], in.v[0], in.v[0]};
        for (uint32_t i = 0; i < kPoints; ++i) {
            const double x = in.v[i];
            if (code == 1) {
                sum += x - ring[i % 5];
                ring[i % 5] = x;
                out[i] = sum / 5;
            } else if (code == 2) {
                ema += (x - ema) * gain;
                out[i] = ema;
            } else {
                ring[i % 5] = x;
                double w[5] = {ring[0], ring[1], ring[2], ring[3], ring[4]};
                std::nth_element(w, w + 2, w + 5);
                out[i] = w[2];
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_PlainFilter)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
