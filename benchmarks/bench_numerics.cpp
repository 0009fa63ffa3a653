// The peak search and the Gaussian fit beside baselines doing comparable
// work on the same data in the same run:
// - NUM_FindPeaks over a one-million-point chromatogram against a plain
//   loop that collects every strict local maximum (one pass, one compare
//   per neighbour, no height rule);
// - NUM_FitGaussLine (iterative, five parameters) over 1,000 points against
//   NUM_FitGaussLog, the closed-form estimate from a parabola through the
//   logarithms of the same points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/numerics.h"
#include "foundation/peak_fit.h"

namespace {

double Gauss(double x, double c, double a, double s) { return a * std::exp(-(x - c) * (x - c) / (2 * s * s)); }

// Peaks every 2,000 points, every third one overlapping its neighbour and
// every fifth one tailing, on a drifting baseline with uniform noise.
const std::vector<double>& Chromatogram() {
    static const std::vector<double> y = [] {
        const int n = 1000000;
        std::vector<double> v(n);
        std::mt19937 rng(7);
        for (int i = 0; i < n; ++i) v[i] = 2 + 1e-6 * i + (rng() / 4294967296.0 - 0.5) * 0.4;
        for (int k = 0; k < n / 2000; ++k) {
            const double c = 1000 + 2000.0 * k;
            const double a = 20 + (k % 7) * 10;
            const int from = static_cast<int>(c) - 400, to = std::min(n, static_cast<int>(c) + 400);
            for (int i = std::max(0, from); i < to; ++i) {
                const double s = (k % 5 == 0 && i > c) ? 30 : 10;
                v[i] += Gauss(i, c, a, s);
                if (k % 3 == 0) v[i] += Gauss(i, c + 35, a * 0.6, 10);
            }
        }
        return v;
    }();
    return y;
}

void BM_NumFindPeaks_1M(benchmark::State& state) {
    const auto& y = Chromatogram();
    std::vector<int> found(4096);
    int count = 0;
    for (auto _ : state) {
        count = NUM_FindPeaks(static_cast<uint32_t>(y.size()), y.data(), 5, 0.5,
                              static_cast<uint32_t>(found.size()), found.data());
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["peaks"] = count;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(y.size()));
}
BENCHMARK(BM_NumFindPeaks_1M)->Unit(benchmark::kMillisecond);

void BM_PlainLocalMaxima_1M(benchmark::State& state) {
    const auto& y = Chromatogram();
    std::vector<int> found;
    found.reserve(y.size() / 2);
    for (auto _ : state) {
        found.clear();
        for (size_t i = 1; i + 1 < y.size(); ++i) {
            if (y[i] > y[i - 1] && y[i] >= y[i + 1]) found.push_back(static_cast<int>(i));
        }
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["maxima"] = static_cast<double>(found.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(y.size()));
}
BENCHMARK(BM_PlainLocalMaxima_1M)->Unit(benchmark::kMillisecond);

struct PeakPoints {
    std::vector<double> x, y;
};

const PeakPoints& NoisyPeak() {
    static const PeakPoints p = [] {
        PeakPoints q;
        std::mt19937 rng(11);
        for (int i = 0; i < 1000; ++i) {
            const double x = i * 0.01;
            q.x.push_back(x);
            q.y.push_back(Gauss(x, 5, 10, 1) + 0.1 * x + 2 + (rng() / 4294967296.0 - 0.5) * 0.1);
        }
        return q;
    }();
    return p;
}

void BM_NumFitGaussLine_1000(benchmark::State& state) {
    const auto& p = NoisyPeak();
    double c = 0;
    for (auto _ : state) {
        NUM_FitGaussLine(1000, p.x.data(), p.y.data(), 4.5, 8, 1.5, &c, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(c);
    }
    state.counters["centre"] = c;
}
BENCHMARK(BM_NumFitGaussLine_1000)->Unit(benchmark::kMicrosecond);

void BM_NumFitGaussLogClosedForm_1000(benchmark::State& state) {
    const auto& p = NoisyPeak();
    double c = 0;
    for (auto _ : state) {
        NUM_FitGaussLog(1000, p.x.data(), p.y.data(), &c, nullptr, nullptr);
        benchmark::DoNotOptimize(c);
    }
    state.counters["centre"] = c;
}
BENCHMARK(BM_NumFitGaussLogClosedForm_1000)->Unit(benchmark::kMicrosecond);

}  // namespace
