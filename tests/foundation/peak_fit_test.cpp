/*
 * Checks curve fitting, closed-form Gaussians, segment intersection and peak evaluation against
 * data whose right answer is known beforehand. Most tests sample a shape with chosen parameters on
 * an even grid, pass the arrays to a NUM_ function with rough start values, and compare what comes
 * back through the output pointers with the chosen numbers. A return of 1 means results were
 * delivered; 0 means the input was refused or gave no usable answer. The tests share the small
 * shape helpers below but no mutable state, so they can run in any order.
 */
#include "foundation/peak_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/numerics.h"

namespace {

// The library takes a 32-bit point count, so the size is narrowed here; the grids in these tests
// hold at most 201 points.
uint32_t N(const std::vector<double>& v) { return static_cast<uint32_t>(v.size()); }

// Each value is computed from its index, not by adding step repeatedly, so rounding errors do not
// pile up. The end is reached with one more point than steps: Range(0, 0.1, 101) runs from 0 to
// 10. A negative count would turn into a huge vector size.
std::vector<double> Range(double from, double step, int count) {
    std::vector<double> x(count);
    for (int i = 0; i < count; ++i) x[i] = from + step * i;
    return x;
}

// Centre c, height a, standard deviation s. The width enters only as a square, so -1 and 1 give
// the same curve; that is why the fits below compare the absolute value of s.
double Gauss(double x, double c, double a, double s) { return a * std::exp(-(x - c) * (x - c) / (2 * s * s)); }
// The midpoint lies where the exponent is zero, at -p1/p0. With p0 = 2, p1 = -10, a = 3 and o = 1
// that is x = 5, where the value is 3/2 + 1 = 2.5.
double StepUp(double x, double p0, double p1, double a, double o) { return a / (1 + std::exp(-(p0 * x + p1))) + o; }
// The same curve with the sign of the exponent turned, so a positive p0 makes it fall from nearly
// a + o to o. The midpoint is still -p1/p0: 7.5/1.5 = 5.
double StepDown(double x, double p0, double p1, double a, double o) { return a / (1 + std::exp(p0 * x + p1)) + o; }

// Normal noise from a fixed seed, independent of the library's distributions.
class Noise {
public:
    explicit Noise(uint32_t seed) : rng_(seed) {}
    // Box-Muller transform: two uniform draws give one normal value, scaled by sd. The sine
    // partner is dropped, so each call advances the generator by exactly two draws.
    double operator()(double sd) {
        // Adding 1 and dividing by 2^32 + 1 keeps u1 strictly between 0 and 1, so the logarithm
        // below never sees zero. The two draws sit in separate declarators, which fixes their
        // order; inside one expression the order would be up to the compiler and the noise could
        // differ between builds.
        const double u1 = (rng_() + 1.0) / 4294967297.0, u2 = rng_() / 4294967296.0;
        return sd * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    }

private:
    // The standard fixes the output of mt19937 for a given seed, so the noise repeats from run to
    // run. It depends on how many values were drawn before.
    std::mt19937 rng_;
};

// ---- Fits of clean and noisy shapes -------------------------------------------

TEST(PeakFit, GaussLineExact) {
    const auto x = Range(0, 0.1, 101);
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = Gauss(x[i], 5, 10, 1) + 0.1 * x[i] + 2;
    double c, a, s, k, o;
    // The start values 4.5, 8 and 1.5 are deliberately off the true centre, height and width. The
    // line's slope and offset are outputs without a start value, so the fit has to find them
    // itself.
    ASSERT_EQ(NUM_FitGaussLine(N(x), x.data(), y.data(), 4.5, 8, 1.5, &c, &a, &s, &k, &o), 1);
    EXPECT_NEAR(c, 5, 1e-7);
    EXPECT_NEAR(a, 10, 1e-7);
    EXPECT_NEAR(std::fabs(s), 1, 1e-7);
    EXPECT_NEAR(k, 0.1, 1e-7);
    EXPECT_NEAR(o, 2, 1e-7);
}

TEST(PeakFit, NoisyShapesTable) {
    // The truth values stand in the order of the fit's output pointers, and tolerance must have
    // the same length, since both are indexed by the same loop. That makes five entries for kind 0
    // and four for the steps; start holds three for either.
    struct Case {
        const char* name;
        int kind;  // 0 Gaussian on a line, 1 rising step, 2 falling step
        std::vector<double> truth, start;
        std::vector<double> tolerance;
    };
    const Case cases[] = {
        {"gauss on line", 0, {5, 10, 1, 0.1, 2}, {4.5, 8, 1.5}, {0.02, 0.1, 0.02, 0.01, 0.05}},
        {"narrow gauss, falling line", 0, {3, 4, 0.4, -0.2, 1}, {3.2, 3, 0.6}, {0.02, 0.15, 0.03, 0.01, 0.05}},
        {"rising step", 1, {2, -10, 3, 1}, {1.5, -8, 2.5}, {0.15, 0.8, 0.03, 0.03}},
        {"falling step", 2, {1.5, -7.5, 4, 0.5}, {1, -6, 3}, {0.1, 0.5, 0.03, 0.03}},
    };
    // One generator serves all rows, so adding, removing or reordering rows changes the noise of
    // the rows after them, and the tolerances may then no longer fit.
    Noise noise(2024);
    const auto x = Range(0, 0.05, 201);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& t = c.truth;
        std::vector<double> y(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const double clean = c.kind == 0   ? Gauss(x[i], t[0], t[1], t[2]) + t[3] * x[i] + t[4]
                                 : c.kind == 1 ? StepUp(x[i], t[0], t[1], t[2], t[3])
                                               : StepDown(x[i], t[0], t[1], t[2], t[3]);
            y[i] = clean + noise(0.05);
        }
        // Sized from truth so that every address handed to the fit exists: the Gaussian needs p[0]
        // to p[4], the steps p[0] to p[3].
        std::vector<double> p(t.size());
        int r;
        if (c.kind == 0) {
            r = NUM_FitGaussLine(N(x), x.data(), y.data(), c.start[0], c.start[1], c.start[2], &p[0], &p[1],
                                 &p[2], &p[3], &p[4]);
            // A negative width describes the same curve, so the sign is removed before the
            // comparison with the positive truth.
            p[2] = std::fabs(p[2]);
        } else {
            // Both step fits have the same signature, which lets one call below serve either
            // direction.
            auto fit = c.kind == 1 ? NUM_FitSigmoid : NUM_FitSigmoidDown;
            r = fit(N(x), x.data(), y.data(), c.start[0], c.start[1], c.start[2], &p[0], &p[1], &p[2], &p[3]);
        }
        // A failed fit ends the whole test here, because p would hold nothing worth comparing; the
        // remaining rows are then not run.
        ASSERT_EQ(r, 1);
        for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], t[i], c.tolerance[i]) << "parameter " << i;
        if (c.kind != 0) {
            // The step's midpoint -p1/p0 is what matters; it is tight.
            EXPECT_NEAR(-p[1] / p[0], -t[1] / t[0], 0.02);
        }
    }
}

// The tolerance on p1 is ten times that on p0 because the two are tied by the midpoint: at x = 5
// an error of 1e-6 in p0 is balanced by one of 5e-6 in p1.
TEST(PeakFit, StepsExact) {
    const auto x = Range(0, 0.1, 101);
    std::vector<double> up(x.size()), down(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        up[i] = StepUp(x[i], 2, -10, 3, 1);
        down[i] = StepDown(x[i], 1.5, -7.5, 4, 0.5);
    }
    double p0, p1, a, o;
    ASSERT_EQ(NUM_FitSigmoid(N(x), x.data(), up.data(), 1.5, -8, 2.5, &p0, &p1, &a, &o), 1);
    EXPECT_NEAR(p0, 2, 1e-6);
    EXPECT_NEAR(p1, -10, 1e-5);
    EXPECT_NEAR(a, 3, 1e-7);
    EXPECT_NEAR(o, 1, 1e-7);
    ASSERT_EQ(NUM_FitSigmoidDown(N(x), x.data(), down.data(), 1, -6, 3, &p0, &p1, &a, &o), 1);
    EXPECT_NEAR(p0, 1.5, 1e-6);
    EXPECT_NEAR(p1, -7.5, 1e-5);
    EXPECT_NEAR(a, 4, 1e-7);
    EXPECT_NEAR(o, 0.5, 1e-7);
}

// The line's offset is not allowed below -10. Data made with -8 must give -8 back, while data made
// with -20 must end on the bound itself.
TEST(PeakFit, OffsetHeldAtItsFloor) {
    const auto x = Range(0, 0.1, 101);
    struct Case {
        const char* name;
        double trueOffset, expectOffset;
    } cases[] = {
        {"free optimum above the floor", -8, -8},
        {"free optimum below the floor", -20, -10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> y(x.size());
        for (size_t i = 0; i < x.size(); ++i) y[i] = Gauss(x[i], 5, 10, 1) + 0.1 * x[i] + c.trueOffset;
        double cc, o = 0, k;
        // Height and width are passed as null, which also shows that single outputs may be left
        // out of a fit.
        ASSERT_EQ(NUM_FitGaussLine(N(x), x.data(), y.data(), 4.5, 8, 1.5, &cc, nullptr, nullptr, &k, &o), 1);
        EXPECT_NEAR(o, c.expectOffset, 1e-7);
        EXPECT_GE(o, -10);
        // The centre is checked only when the true offset can be reached. With the offset held 10
        // units too high the other parameters shift to make up for it, and the centre need not
        // stay at 5.
        if (c.trueOffset >= -10) {
            EXPECT_NEAR(cc, 5, 1e-6);
        }
    }
}

// With the offset held at -10 the other four parameters must still be at
// their best: nudging any of them raises the sum of squares.
TEST(PeakFit, PeggedFitIsOptimalInTheOtherParameters) {
    const auto x = Range(0, 0.1, 101);
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = Gauss(x[i], 5, 10, 1) + 0.1 * x[i] - 20;
    double p[5];
    ASSERT_EQ(NUM_FitGaussLine(N(x), x.data(), y.data(), 4.5, 8, 1.5, &p[0], &p[1], &p[2], &p[3], &p[4]), 1);
    // An exact comparison: a held offset must be the bound, not a value that merely came close to
    // it. The cost comparison below also relies on the offset being the same in each trial.
    ASSERT_EQ(p[4], -10);
    // Sum of squared residuals for the model in output order: centre, height, width, slope,
    // offset.
    auto cost = [&](const double* q) {
        double sum = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double d = y[i] - (Gauss(x[i], q[0], q[1], q[2]) + q[3] * x[i] + q[4]);
            sum += d * d;
        }
        return sum;
    };
    const double best = cost(p);
    // The offset, index 4, is left out: it rests on its bound, and a step from there towards the
    // true -20 may well lower the sum.
    for (int i = 0; i < 4; ++i) {
        // Both directions are tried because at a point that is not a minimum a step one way raises
        // the sum while the other lowers it.
        for (double step : {-1e-3, 1e-3}) {
            double q[5] = {p[0], p[1], p[2], p[3], p[4]};
            q[i] += step;
            EXPECT_GT(cost(q), best) << "parameter " << i << " step " << step;
        }
    }
}

TEST(PeakFit, FailsCleanly) {
    const auto x = Range(0, 1, 20);
    const std::vector<double> flat(20, 3.0);
    std::vector<double> peak(20);
    for (int i = 0; i < 20; ++i) peak[i] = Gauss(x[i], 10, 5, 2);
    // The value -77 marks outputs nobody has written; a refused fit must leave it in place.
    double c = -77, a = -77, s = -77, k = -77, o = -77;
    struct Case {
        const char* name;
        uint32_t n;
        const double* x;
        const double* y;
    } cases[] = {
        {"flat", 20, x.data(), flat.data()},
        {"no points", 0, x.data(), peak.data()},
        {"null x", 20, nullptr, peak.data()},
        {"null y", 20, x.data(), nullptr},
        {"fewer points than parameters", 3, x.data() + 8, peak.data() + 8},
    };
    // The three-point row starts at index 8, so its points 8, 9 and 10 lie on the flank and top of
    // the peak. Thus the count is the reason for the refusal, not a lack of shape.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(NUM_FitGaussLine(cs.n, cs.x, cs.y, 10, 5, 2, &c, &a, &s, &k, &o), 0);
        EXPECT_EQ(NUM_FitTwoGauss(cs.n, cs.x, cs.y, 10, 5, 2, &c, &a, &s), 0);
        EXPECT_EQ(NUM_FitSigmoid(cs.n, cs.x, cs.y, 1, -10, 5, &c, &a, &s, &o), 0);
        EXPECT_EQ(NUM_FitSigmoidDown(cs.n, cs.x, cs.y, 1, -10, 5, &c, &a, &s, &o), 0);
        // All four calls receive c, so one check after them catches a write by any of them.
        EXPECT_EQ(c, -77);
        EXPECT_EQ(o, -77);
    }
    // Five points are too few for two Gaussians but enough for one on a line.
    EXPECT_EQ(NUM_FitTwoGauss(5, x.data() + 8, peak.data() + 8, 10, 5, 2, &c, &a, &s), 0);
    // A single NaN among otherwise good points must fail the fit, since it makes the sum of
    // squares NaN and no comparison can rank that.
    std::vector<double> bad = peak;
    bad[4] = NAN;
    EXPECT_EQ(NUM_FitGaussLine(20, x.data(), bad.data(), 10, 5, 2, &c, &a, &s, &k, &o), 0);
}

// The model has two components but the data hold one peak, so one component is left over. The call
// returns a single component, and from each start it has to be the real one.
TEST(PeakFit, TwoGaussOnOnePeakReportsTheNearComponent) {
    const auto x = Range(0, 0.1, 101);
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = Gauss(x[i], 5, 10, 1);
    // From some starts the spare component fades out at a centre nearer
    // the start than the peak's own; it must not be the one reported.
    for (double start : {4.5, 4.8, 4.9, 5.0, 5.2}) {
        SCOPED_TRACE(start);
        double c, a, s;
        ASSERT_EQ(NUM_FitTwoGauss(N(x), x.data(), y.data(), start, 8, 1.2, &c, &a, &s), 1);
        EXPECT_NEAR(c, 5, 1e-4);
        EXPECT_NEAR(a, 10, 1e-3);
        EXPECT_NEAR(std::fabs(s), 1, 1e-4);
    }
}

TEST(PeakFit, TwoGaussSeparatesAPair) {
    const auto x = Range(0, 0.1, 121);
    std::vector<double> y(x.size());
    // The centres are 2.5 widths apart and overlap slightly: at x = 5 the second peak still adds 6
    // * exp(-3.125), about 0.26. A single Gaussian would be pulled aside by that. The component
    // reported is the one near the start at 5.2.
    for (size_t i = 0; i < x.size(); ++i) y[i] = Gauss(x[i], 5, 10, 0.8) + Gauss(x[i], 7, 6, 0.8);
    double c, a, s;
    ASSERT_EQ(NUM_FitTwoGauss(N(x), x.data(), y.data(), 5.2, 9, 1, &c, &a, &s), 1);
    EXPECT_NEAR(c, 5, 1e-4);
    EXPECT_NEAR(a, 10, 1e-3);
}

// ---- Closed forms ------------------------------------------------------------------

TEST(PeakFit, EvalGaussian) {
    // Distances from the centre are 0, 1, 1, 2 and 2 widths, in no sorted order, so each result
    // must depend on its own x alone.
    const double x[] = {5, 6, 4, 7, 3};
    double y[5];
    ASSERT_EQ(NUM_EvalGaussian(5, x, 5, 10, 1, y), 1);
    const double e05 = 10 * std::exp(-0.5), e2 = 10 * std::exp(-2.0);
    const double expect[] = {10, e05, e05, e2, e2};
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(y[i], expect[i]);
    // Zero points count as success here, unlike in the fits, where an empty input returns 0.
    EXPECT_EQ(NUM_EvalGaussian(0, x, 5, 10, 1, y), 1);
    EXPECT_EQ(NUM_EvalGaussian(5, nullptr, 5, 10, 1, y), 0);
    EXPECT_EQ(NUM_EvalGaussian(5, x, 5, 10, 1, nullptr), 0);
}

TEST(PeakFit, GaussLog) {
    // All values at or above 1: the log is an exact parabola.
    const auto x = Range(3, 0.5, 9);
    std::vector<double> y(x.size());
    // The lowest sample is the one at x = 3, about 12.3, so none needs lifting. Then ln y = ln h -
    // (x - c)^2 / (2 s^2) is a true parabola and all three parameters come back nearly exactly.
    for (size_t i = 0; i < x.size(); ++i) y[i] = Gauss(x[i], 5.25, 100, 1.1);
    double c, h, s;
    ASSERT_EQ(NUM_FitGaussLog(N(x), x.data(), y.data(), &c, &h, &s), 1);
    EXPECT_NEAR(c, 5.25, 1e-10);
    EXPECT_NEAR(h, 100, 1e-8);
    EXPECT_NEAR(s, 1.1, 1e-10);
    // Values below 1 are lifted first; symmetric data keep the centre.
    const auto xs = Range(0, 0.5, 21);
    std::vector<double> ys(xs.size());
    // Subtracting 0.5 pushes the tails below zero, where a logarithm does not exist. Lifting the
    // values changes the shape, so only the centre is compared afterwards.
    for (size_t i = 0; i < xs.size(); ++i) ys[i] = Gauss(xs[i], 5, 3, 1) - 0.5;
    ASSERT_EQ(NUM_FitGaussLog(N(xs), xs.data(), ys.data(), &c, &h, &s), 1);
    EXPECT_NEAR(c, 5, 1e-9);
    // A valley opens upwards.
    std::vector<double> valley(ys.size());
    for (size_t i = 0; i < ys.size(); ++i) valley[i] = -ys[i];
    // The quadratic coefficient of the log is -1 / (2 s^2); an upward parabola would need a
    // negative s^2, so there is no width to report.
    EXPECT_EQ(NUM_FitGaussLog(N(xs), xs.data(), valley.data(), &c, &h, &s), 0);
    EXPECT_EQ(NUM_FitGaussLog(0, xs.data(), ys.data(), &c, &h, &s), 0);
    EXPECT_EQ(NUM_FitGaussLog(3, nullptr, ys.data(), &c, &h, &s), 0);
}

// ---- Segments --------------------------------------------------------------------------

TEST(PeakFit, IntersectSegmentsTable) {
    // Each segment is given as start x, start y, end x, end y. Endpoints do not count as hits
    // unless the matching flag admits them. The result is 1 for a point, 0 for none and -1 for
    // segments on one line, even when they do not touch. In the oblique row y = x/2 meets y = 4 -
    // 2x at x = 1.6, y = 0.8.
    struct Case {
        const char* name;
        int flags;
        double a[4], b[4];
        int result;
        double x, y;
    } cases[] = {
        {"cross", 0, {0, 0, 2, 2}, {0, 2, 2, 0}, 1, 1, 1},
        {"at first start, excluded", 0, {1, 1, 3, 3}, {0, 2, 2, 0}, 0, 0, 0},
        {"at first start, admitted", NUM_ISF_FIRST_START, {1, 1, 3, 3}, {0, 2, 2, 0}, 1, 1, 1},
        {"at first end, excluded", NUM_ISF_FIRST_START, {0, 0, 1, 1}, {0, 2, 2, 0}, 0, 0, 0},
        {"at first end, admitted", NUM_ISF_FIRST_END, {0, 0, 1, 1}, {0, 2, 2, 0}, 1, 1, 1},
        {"at second start, excluded", NUM_ISF_SECOND_END, {0, 2, 2, 0}, {1, 1, 3, 3}, 0, 0, 0},
        {"at second start, admitted", NUM_ISF_SECOND_START, {0, 2, 2, 0}, {1, 1, 3, 3}, 1, 1, 1},
        {"at second end, admitted", NUM_ISF_SECOND_END, {0, 2, 2, 0}, {3, 3, 1, 1}, 1, 1, 1},
        {"lines meet outside", 15, {0, 0, 1, 1}, {3, 0, 4, -1}, 0, 0, 0},
        {"parallel", 15, {0, 0, 1, 0}, {0, 1, 1, 1}, 0, 0, 0},
        {"collinear", 0, {0, 0, 1, 0}, {2, 0, 3, 0}, -1, 0, 0},
        // Taken on the first segment.
        {"oblique", 0, {0, 0, 4, 2}, {1, 2, 3, -2}, 1, 1.6, 0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double x = -9, y = -9;
        EXPECT_EQ(NUM_IntersectSegments(c.flags, c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3],
                                        &x, &y),
                  c.result);
        // The coordinates in the table mean something only for result 1; in the other rows they
        // are fillers.
        if (c.result == 1) {
            EXPECT_NEAR(x, c.x, 1e-12);
            EXPECT_NEAR(y, c.y, 1e-12);
        }
    }
}

TEST(PeakFit, LineCrossesData) {
    // The calls pass a count of 3, so the fourth point takes no part. The first line has 0.5 at x
    // = 1 against 0.2 and 1.0 at x = 2 against 3; the lower line has 0.1 and 0.2 and stays under
    // both.
    const double x[] = {0, 1, 2, 3}, y[] = {0, 0.2, 3, 5};
    // The line from (0, 0) to (3, 1.5) passes above the point at 1 and
    // below the one at 2.
    EXPECT_EQ(NUM_LineCrossesData(3, x, y, 0, 0, 3, 1.5), 1);
    // A lower line stays under the data (touching only at its own end).
    EXPECT_EQ(NUM_LineCrossesData(3, x, y, 0, 0, 3, 0.3), 0);
    EXPECT_EQ(NUM_LineCrossesData(1, x, y, 0, 0, 3, 1.5), 0);
    EXPECT_EQ(NUM_LineCrossesData(3, nullptr, y, 0, 0, 3, 1.5), 0);
}

// ---- Peak evaluation ---------------------------------------------------------------------

TEST(PeakFit, AnalyseSymmetricPeak) {
    const auto x = Range(0, 1, 101);
    std::vector<double> y(x.size());
    // A constant background of 1 under a peak of height 10 and width 5 with its top at index 50.
    for (size_t i = 0; i < x.size(); ++i) y[i] = 1 + Gauss(x[i], 50, 10, 5);
    double w, half, centre, splitHalf, split, gc, g2, apex;
    int l, r;
    ASSERT_EQ(NUM_AnalysePeak(N(x), x.data(), y.data(), 50, 1, &w, &half, &centre, &l, &r, &splitHalf, &split,
                              &gc, &g2, &apex, 10),
              1);
    // Samples more than about 44 from the centre round to exactly 1, so the ends are found at 0
    // and 100 across a flat stretch of equal values.
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 100);
    // Half of the height above the baseline, 10/2, not half of the sample value 11.
    EXPECT_NEAR(half, 5, 1e-12);
    EXPECT_NEAR(w, 2.354820045 * 5, 0.05);  // linear interpolation between the points
    EXPECT_NEAR(centre, 50, 1e-9);
    EXPECT_NEAR(splitHalf, 50, 1e-9);
    EXPECT_NEAR(split, 50, 1e-9);
    EXPECT_NEAR(apex, 50, 1e-9);
    EXPECT_NEAR(gc, 50, 1e-6);
    EXPECT_NEAR(g2, 50, 1e-3);
    // All outputs may be left out.
    EXPECT_EQ(NUM_AnalysePeak(N(x), x.data(), y.data(), 50, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, 10),
              1);
}

TEST(PeakFit, ShoulderMovesTheLeftEnd) {
    // The left valley at 2 sits low and the right end at 10 high, so the
    // first baseline runs above the points 3 and 4 before the peak at 6:
    // the left end moves to 4, where the line to the peak stays under the
    // data. Baseline (4, 2.7)-(10, 9): 4.8 under the peak, half height 2.6,
    // level 7.4, crossed between 5 and 6 at 6 - 2.6/3.
    const auto x = Range(0, 1, 11);
    const std::vector<double> y = {6, 3, 2.5, 2.6, 2.7, 7, 10, 9.6, 9.3, 9.1, 9};
    double w, half, centre;
    int l, r;
    ASSERT_EQ(NUM_AnalysePeak(N(x), x.data(), y.data(), 6, 1, &w, &half, &centre, &l, &r, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0),
              1);
    EXPECT_EQ(l, 4);
    EXPECT_EQ(r, 10);
    // The sample at 5 is 7 and the one at 6 is 10, so the level 7.4 is met 2.6/3 before the peak.
    const double leftEdge = 6 - 2.6 / 3;
    EXPECT_NEAR(half, 2.6, 1e-12);
    // No sample right of the peak falls to 7.4, the lowest being 9, so the right edge is the end
    // point 10 itself.
    EXPECT_NEAR(w, 10 - leftEdge, 1e-12);
    EXPECT_NEAR(centre, (10 + leftEdge) / 2, 1e-12);
    // The plain half width keeps the valley found first.
    int lv, rv;
    ASSERT_EQ(NUM_GetPeakHalfWidth(N(x), x.data(), y.data(), 6, 1, &w, &half, nullptr, &lv, &rv), 1);
    EXPECT_EQ(lv, 2);
    EXPECT_EQ(rv, 10);
    // With the baseline from (2, 2.5) to (10, 9) the value under the peak is 5.75, and (10 - 5.75)
    // / 2 = 2.125.
    EXPECT_NEAR(half, 2.125, 1e-12);
}

TEST(PeakFit, ApexWindowAtTheStart) {
    // A parabola with its top at 2 over the points 0..6, then unrelated
    // values: only a fit over exactly 0..6 (or fewer) gives 2.
    const auto x = Range(0, 1, 10);
    std::vector<double> y(10);
    for (int i = 0; i < 10; ++i) y[i] = i <= 6 ? 20 - (i - 2.0) * (i - 2.0) : 50;
    // The checks inside use EXPECT because ASSERT returns without a value, which a lambda
    // returning a double cannot do. The peak index passed is 1, one beside the true top.
    auto apexWith = [&](uint32_t window) {
        // Starting from -1 shows that the 0 expected for a window of 0 was written by the call.
        double apex = -1;
        EXPECT_EQ(NUM_AnalysePeak(10, x.data(), y.data(), 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, &apex, window),
                  1);
        return apex;
    };
    EXPECT_NEAR(apexWith(10), 2, 1e-9);
    EXPECT_NEAR(apexWith(11), 2, 1e-9);
    // The results agree with half the window, rounded down, on each side of index 1: windows 10
    // and 11 reach index 6, while 12 reaches index 7, whose value of 50 spoils the parabola.
    EXPECT_GT(std::fabs(apexWith(12) - 2), 0.1);
    EXPECT_EQ(apexWith(0), 0);  // one point: no parabola
}

TEST(PeakFit, AnalyseRefusesBadArguments) {
    const double x[] = {0, 1, 2, 3}, y[] = {0, 4, 1, 0};
    const double same[] = {1, 1, 1, 1};
    double w = -5;
    auto run = [&](uint32_t n, const double* xs, const double* ys, uint32_t peak) {
        return NUM_AnalysePeak(n, xs, ys, peak, 1, &w, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, 5);
    };
    EXPECT_EQ(run(4, nullptr, y, 1), 0);
    EXPECT_EQ(run(4, x, nullptr, 1), 0);
    EXPECT_EQ(run(2, x, y, 0), 0);
    // Index 3 is the last point, so the peak has no right side.
    EXPECT_EQ(run(4, x, y, 3), 0);
    EXPECT_EQ(run(4, same, y, 1), 0);
    EXPECT_EQ(w, -5);
    // The same arrays with a proper peak index succeed, which shows that the refusals came from
    // the one argument changed each time.
    EXPECT_EQ(run(4, x, y, 1), 1);
}

TEST(PeakFit, HalfWidthExMovesBothEnds) {
    // The forward peak search puts the right end on the next top (6); the
    // line from there cuts the data and the end moves back to 5; on the
    // left the line from 0 cuts the point at 1 and the end moves to 1.
    // Baseline (1, 0)-(5, 2.5): 1.25 under the peak, level 2.625.
    const auto x = Range(0, 1, 8);
    const std::vector<double> y = {0, 0, 2, 4, 3, 2.5, 3.5, 3};
    double w, half, centre;
    int l, r;
    ASSERT_EQ(NUM_GetPeakHalfWidthEx(8, x.data(), y.data(), 3, 1, &w, &half, &centre, &l, &r), 1);
    EXPECT_EQ(l, 1);
    EXPECT_EQ(r, 5);
    EXPECT_NEAR(half, 1.375, 1e-12);
    // The level 2.625 is crossed at 2 + 0.625/2 = 2.3125 on the left and at 4 + 0.375/0.5 = 4.75
    // on the right.
    EXPECT_NEAR(w, 4.75 - 2.3125, 1e-12);
    EXPECT_NEAR(centre, (4.75 + 2.3125) / 2, 1e-12);
    // The plain half width: valleys 0 and 5, level 2.75.
    ASSERT_EQ(NUM_GetPeakHalfWidth(8, x.data(), y.data(), 3, 1, &w, &half, &centre, &l, &r), 1);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 5);
    // The baseline from (0, 0) to (5, 2.5) has 1.5 under the peak, so the half height is 1.25 and
    // the level 2.75, crossed at 2.375 and 4.5.
    EXPECT_NEAR(w, 4.5 - 2.375, 1e-12);
}

}  // namespace
