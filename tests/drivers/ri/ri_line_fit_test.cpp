// The local line fits of the shared preprocessing (slope, intercept and r²
// at every point whose window fits in the scan) against a least-squares line
// fitted afresh to each window by the test, on scans that strain a running
// computation: noise on a tall offset, x far from 0 or running backwards,
// a tall peak followed by flat stretches, exactly flat data, x without
// spread, and scans at most one window long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "drivers/ri/ri.h"
#include "drivers/ri/ri_test_util.h"

using namespace ritest;

namespace {

struct WindowFit {
    double slope = 0, intercept = 0, r2 = 0;
    // Scales for the comparison: the window's means, and the spreads
    // Σ(x - x̄)² and Σ(y - ȳ)².
    long double mx = 0, my = 0, sxx = 0, syy = 0;
};

// The least-squares line through the m points from lo, with r² = SSreg /
// SStot (1 when SStot is 0 or not above SSreg); no line when all x are
// equal. The points are taken relative to the window's first one (exact in
// long double), so that nearly equal values keep their spread and equal
// ones have none.
WindowFit DirectFit(const double* x, const double* y, uint32_t lo, uint32_t m) {
    using R = long double;
    auto u = [&](uint32_t k) { return R(x[k]) - x[lo]; };
    auto v = [&](uint32_t k) { return R(y[k]) - y[lo]; };
    R mu = 0, mv = 0;
    for (uint32_t k = lo; k < lo + m; ++k) {
        mu += u(k);
        mv += v(k);
    }
    mu /= m;
    mv /= m;
    WindowFit f;
    f.mx = x[lo] + mu;
    f.my = y[lo] + mv;
    R sxy = 0;
    for (uint32_t k = lo; k < lo + m; ++k) {
        f.sxx += (u(k) - mu) * (u(k) - mu);
        sxy += (u(k) - mu) * (v(k) - mv);
        f.syy += (v(k) - mv) * (v(k) - mv);
    }
    if (f.sxx == 0) return f;
    const R slope = sxy / f.sxx;
    R ssReg = 0;
    for (uint32_t k = lo; k < lo + m; ++k) {
        const R fitted = slope * (u(k) - mu);  // ŷ - ȳ
        ssReg += fitted * fitted;
    }
    f.slope = static_cast<double>(slope);
    f.intercept = static_cast<double>(f.my - slope * f.mx);
    f.r2 = f.syy == 0 || !(f.syy > ssReg) ? 1.0 : static_cast<double>(ssReg / f.syy);
    return f;
}

// Relative to what the data can tell apart: a slope against the steepest
// the window's spread allows (|r| = 1, where a plain relative error would
// demand any precision of slopes near 0), an intercept against the means
// it is made of, r² on its range 0 .. 1. Double sums of a few hundred
// terms keep about 1e-13 of these scales.
constexpr double kTol = 1e-9;

testing::AssertionResult MatchesDirectFits(const ScanState* s, uint32_t n, uint32_t h) {
    const uint32_t m = 2 * h + 1;
    uint32_t bad = 0;
    std::string first;
    for (uint32_t i = 0; i < n; ++i) {
        WindowFit f;
        if (i >= h && i + h < n) f = DirectFit(s->x, s->smoothed, i - h, m);
        const long double steepest = f.sxx > 0 ? std::sqrt(f.syy / f.sxx) : 0;
        const double slopeTol = kTol * static_cast<double>(std::fabs(f.slope) + steepest);
        const double interceptTol =
            kTol * static_cast<double>(std::fabs(f.my) + std::sqrt(f.syy / m) +
                                       (std::fabs(f.slope) + steepest) * std::fabs(f.mx));
        const bool ok = std::fabs(s->slope[i] - f.slope) <= slopeTol &&
                        std::fabs(s->intercept[i] - f.intercept) <= interceptTol &&
                        std::fabs(s->r2[i] - f.r2) <= kTol;
        if (!ok && bad++ == 0) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "at %u: slope %.17g (direct %.17g), intercept %.17g (%.17g), r2 %.17g (%.17g)", i,
                          s->slope[i], f.slope, s->intercept[i], f.intercept, s->r2[i], f.r2);
            first = text;
        }
    }
    if (bad == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << bad << " of " << n << " points differ, first " << first;
}

double Noise(std::mt19937& gen) { return gen() / 4294967296.0 - 0.5; }

struct FitCase {
    std::string name;
    DriverCreateFn create;
    uint32_t regression;  // entry of "Regresion"
    uint32_t window;      // its length
    uint32_t filter;      // entry of "CCD Filter"
    uint32_t n;
    float xFrom, xTo;  // as the scan packet carries them
    std::function<double(double)> y;
    double noise;  // peak to peak
};

TEST(RiLineFits, MatchDirectFitsOfEveryWindow) {
    const auto edge = Step(900, 15, false);
    const auto peaks = Gauss({{500, 2000}, {1100, 800}, {1600, 1500}}, 12);
    const auto plateaus = [](double i) { return i < 700 ? 0.0 : i < 1400 ? 1e6 : 250.25; };
    const auto flat = [](double) { return 1234.5; };
    std::vector<FitCase> cases = {
        {"edge with noise", DUNOKRI_Create, 5, 101, 0, 2048, 0, 2047, edge, 12},
        {"peaks smoothed", VANTURI_Create, 6, 121, 20, 2048, 400, 700, peaks, 12},
        {"step on a tall offset", DUNOKRI_Create, 6, 121, 8, 2048, -12.5f, 80.25f,
         [](double i) { return 1e6 + 5000 / (1 + std::exp((i - 1000) / 20)); }, 1},
        {"tall peak, then flat noise", DUNOKRI_Create, 6, 121, 0, 2048, 0, 2047,
         [](double i) { return 100 + 1e6 * std::exp(-(i - 300) * (i - 300) / 50); }, 1e-3},
        {"x far from 0", DUNOKRI_Create, 0, 11, 0, 2048, 250000, 250020.47f, edge, 12},
        {"x backwards, longest window", DUNOKRI_Create, 14, 1001, 3, 2048, 2047, 0, edge, 12},
        {"most samples", VANTURI_Create, 9, 241, 12, RI_MAX_SAMPLES, 0, 1, peaks, 12},
        {"flat", DUNOKRI_Create, 6, 121, 0, 2048, 0, 2047, flat, 0},
        {"flat, smoothed", DUNOKRI_Create, 6, 121, 20, 2048, 0, 2047, flat, 0},
        {"flat plateaus", DUNOKRI_Create, 2, 41, 0, 2048, 0, 2047, plateaus, 0},
        {"x without spread", DUNOKRI_Create, 6, 121, 0, 2048, 0.1f, 0.1f, edge, 12},
    };
    // Scans without a window, with one, and a little longer, at the shortest
    // and the longest window.
    for (const auto& [entry, window] : {std::pair{0u, 11u}, std::pair{14u, 1001u}})
        for (const uint32_t n : {0u, 1u, window - 1, window, window + 1, window + 2})
            cases.push_back({std::to_string(n) + " samples, window " + std::to_string(window), DUNOKRI_Create, entry,
                             window, 0, n, 0, static_cast<float>(n), peaks, 12});
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        DevicePtr dev = Make(c.create);
        dev->params[RI_REGRESSION].val.u = c.regression;
        dev->params[RI_FILTER].val.u = c.filter;
        ScanState* s = RI_Scan(dev.get());
        std::mt19937 gen(7);
        std::vector<float> samples(c.n);
        for (uint32_t i = 0; i < c.n; ++i) samples[i] = static_cast<float>(c.y(i) + c.noise * Noise(gen));
        const double from = c.xFrom, to = c.xTo;
        for (uint32_t i = 0; i < c.n; ++i) s->x[i] = c.n >= 2 ? from + i * (to - from) / (c.n - 1) : from;
        c.create == VANTURI_Create ? VANTURI_EvaluateScan(dev.get(), s, 1000, c.n, 1, samples.data())
                                   : DUNOKRI_EvaluateScan(dev.get(), s, 1000, c.n, 1, samples.data());
        const uint32_t h = std::max<uint32_t>(c.window / 2, 5);
        EXPECT_TRUE(MatchesDirectFits(s, c.n, h));
    }
}

// Exactly flat windows are lines with no slope and r² 1, however tall the
// stretch that went through the window before them.
TEST(RiLineFits, FlatWindowsAreExact) {
    DevicePtr dev = Make(DUNOKRI_Create);
    dev->params[RI_REGRESSION].val.u = 0;  // 11 points
    const std::vector<float> samples = Scan(600, [](double i) { return i < 200 ? 3e6 : i < 400 ? 0.1 : -7.75; });
    ScanState* s = RI_Scan(dev.get());
    for (uint32_t i = 0; i < 600; ++i) s->x[i] = 1000.5 + i * 0.25;
    DUNOKRI_EvaluateScan(dev.get(), s, 1000, 600, 1, samples.data());
    for (uint32_t i : {5u, 100u, 194u, 205u, 300u, 394u, 405u, 594u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s->slope[i], 0.0);
        EXPECT_EQ(s->intercept[i], static_cast<double>(samples[i]));
        EXPECT_EQ(s->r2[i], 1.0);
    }
    for (uint32_t i : {0u, 4u, 595u, 599u}) EXPECT_EQ(s->slope[i] + s->intercept[i] + s->r2[i], 0.0) << i;
}

}  // namespace
