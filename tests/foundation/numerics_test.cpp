/*
 * Checks the NUM_ routines against small inputs whose answers can be worked out by hand: line and
 * parabola fits, linear systems, means, searches, interpolation, areas, peaks and smoothing. Most
 * tests walk a table of cases and name the running case with SCOPED_TRACE; routines that solve the
 * same task are run on the same data, so a difference between them shows up. The tests share no
 * state beyond a tolerance and a size helper, so they can run in any order. The return conventions
 * differ between routines, and the tests pin them down: 1 or 0 for success or failure, 0 or a
 * Win32 error code, an index or -1, or NaN.
 */
#include "foundation/numerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/core/win32.h"

namespace {

// Absolute tolerance for results of small, well-conditioned inputs. Tests whose data lose digits
// to cancellation set their own, wider ones.
constexpr double kTol = 1e-12;
// Narrows the size to the 32-bit count the routines take; the tables hold a handful of points, so
// nothing is cut off.
uint32_t N(const std::vector<double>& v) { return static_cast<uint32_t>(v.size()); }

// ---- Straight lines ----------------------------------------------------------

struct LineCase {
    const char* name;
    std::vector<double> x, y;
    // Return value expected from all three line fits, so they have to agree on which data can be
    // fitted.
    int result;
    // largest and smallest are the extreme residuals, y minus the line. In "scatter" the line
    // gives 7/6, 5/3 and 13/6 against 1, 2 and 2, so the residuals are -1/6, 1/3 and -1/6.
    double slope, intercept, r2, largest, smallest;
};

// Worked out by hand from the normal equations.
TEST(NumericsLine, FitTable) {
    const LineCase cases[] = {
        {"exact", {0, 1, 2}, {1, 3, 5}, 1, 2, 1, 1, 0, 0},
        {"two points", {1, 3}, {4, 0}, 1, -2, 6, 1, 0, 0},
        // Sx=6 Sy=5 Sxx=14 Sxy=11: slope 3/6, intercept (5-3)/3; SSreg 1/2, SStot 2/3.
        {"scatter", {1, 2, 3}, {1, 2, 2}, 1, 0.5, 2.0 / 3, 0.75, 1.0 / 3, -1.0 / 6},
        {"horizontal", {0, 1, 2, 3}, {4, 4, 4, 4}, 1, 0, 4, 1, 0, 0},
        {"equal x", {2, 2}, {1, 5}, 0, 0, 0, 0, 0, 0},
        {"one point", {2}, {1}, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -99, so a value still at -99 after a call was not written.
        double k = -99, q = -99, r2 = -99, hi = -99, lo = -99;
        ASSERT_EQ(NUM_FitLine(N(c.x), c.x.data(), c.y.data(), &k, &q), c.result);
        // Slope and intercept are passed as null here and in the next call: these outputs are
        // optional, and leaving them out must not change the rest.
        ASSERT_EQ(NUM_FitLineR2(N(c.x), c.x.data(), c.y.data(), nullptr, nullptr, &r2), c.result);
        ASSERT_EQ(NUM_FitLineBand(N(c.x), c.x.data(), c.y.data(), nullptr, nullptr, &hi, &lo), c.result);
        if (!c.result) {
            EXPECT_EQ(k, -99);  // nothing written on failure
            continue;
        }
        EXPECT_NEAR(k, c.slope, kTol);
        EXPECT_NEAR(q, c.intercept, kTol);
        EXPECT_NEAR(r2, c.r2, kTol);
        EXPECT_NEAR(hi, c.largest, kTol);
        EXPECT_NEAR(lo, c.smallest, kTol);
    }
    double k;
    // An empty input is reported as 0 before any pointer matters, and so is a null x with a valid
    // count in the next call.
    EXPECT_EQ(NUM_FitLine(0, nullptr, nullptr, &k, nullptr), 0);
    EXPECT_EQ(NUM_FitLine(3, nullptr, cases[0].y.data(), &k, nullptr), 0);
}

// A window of a detector's scan or of a run's times far from 0: summed raw,
// the determinant is the small difference of two numbers near 1e16.
TEST(NumericsLine, PointsFarFromTheOriginKeepTheirSlope) {
    // 121 points 0.1 apart cover x from 1e6 to 1e6 + 12, so the spread is tiny next to the
    // distance from zero.
    std::vector<double> x(121), y(121);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = 1e6 + 0.1 * static_cast<double>(i);
        // The offsets alternate by 0.01 and are symmetric about the middle point, so they add
        // nothing to the slope and 2.5 stays the exact answer.
        y[i] = 2.5 * (x[i] - 1e6) + 3 + ((i % 2) ? 0.01 : -0.01);
    }
    double k = 0, q = 0, r2 = 0;
    ASSERT_EQ(NUM_FitLineR2(N(x), x.data(), y.data(), &k, &q, &r2), 1);
    EXPECT_NEAR(k, 2.5, 1e-6);
    // The intercept lies near -2.5e6, where a slope error of 1e-6 already moves it by about 1, so
    // the line is compared at the middle point instead. Index 60 is even and sits 0.01 low, hence
    // the correction. The 61 low and 60 high points shift the fitted line by 0.01/121, about 8e-5,
    // which 2e-4 covers.
    EXPECT_NEAR(k * x[60] + q, y[60] + 0.01, 2e-4) << "the line through the middle of the points";
    EXPECT_GT(r2, 0.999);
}

// Each point is weighted with 1/y², so relative rather than absolute deviations count. From the
// sums below, the determinant is 21/16 · 1/2 - (3/8)² = 33/64, the slope (21/16 - 3/8 · 7/4) /
// (33/64) = 14/11 and the intercept (7/4 · 1/2 - 3/8) / (33/64) = 32/33.
TEST(NumericsLine, RelativeWeights) {
    // w = 1, 1/4, 1/16: W = 21/16, T = 7/4, S = 3/8, Sxx = 1/2, Sxy = 1.
    const double x[] = {0, 1, 2}, y[] = {1, 2, 4};
    double k, q;
    ASSERT_EQ(NUM_FitLineRelWeighted(3, x, y, &k, &q), 1);
    EXPECT_NEAR(k, 14.0 / 11, kTol);
    EXPECT_NEAR(q, 32.0 / 33, kTol);
    // A point at y = 0 is left out.
    const double x0[] = {0, 1, 2, 7}, y0[] = {1, 2, 4, 0};
    // The weight 1/y² does not exist at y = 0. The extra point at x = 7 would change the slope if
    // it took part.
    ASSERT_EQ(NUM_FitLineRelWeighted(4, x0, y0, &k, &q), 1);
    EXPECT_NEAR(k, 14.0 / 11, kTol);
    const double zeros[] = {0, 0};
    // With both points left out nothing remains to fit, which is a failure and not a zero line.
    EXPECT_EQ(NUM_FitLineRelWeighted(2, x, zeros, &k, &q), 0);
    const double same[] = {3, 3};
    EXPECT_EQ(NUM_FitLineRelWeighted(2, same, y, &k, &q), 0);
}

// With the offset b held fixed only the slope is free: k = (Σxy - b Σx) / Σx². Here Σxy = 13, Σx =
// 3 and Σx² = 5.
TEST(NumericsLine, FixedOffsetAndBand) {
    const double x[] = {1, 2}, y[] = {3, 5};
    double k = 0;
    ASSERT_EQ(NUM_FitSlopeFixedOffset(2, x, y, 1, &k), 1);
    EXPECT_NEAR(k, 2, kTol);  // (13 - 3) / 5
    const double zx[] = {0, 0};
    // All x at 0 make Σx² zero, so no slope is determined.
    EXPECT_EQ(NUM_FitSlopeFixedOffset(2, zx, y, 1, &k), 0);

    const double bx[] = {0, 1, 2, 3}, by[] = {1, 3.5, 4.0, 7.25};
    double hi, lo;
    // Unlike the fits, this routine returns 0 for success and a Win32 error code otherwise.
    ASSERT_EQ(NUM_GetResidualBand(4, bx, by, 2, 1, &hi, &lo), 0);
    EXPECT_NEAR(hi, 0.5, kTol);
    EXPECT_NEAR(lo, -1.0, kTol);
    // All points above the line: the smallest stays at 0.
    ASSERT_EQ(NUM_GetResidualBand(2, bx, by, 0, 0, &hi, &lo), 0);
    // The residuals against the zero line are 1 and 3.5, so a plain minimum would be 1. The band
    // includes the line itself.
    EXPECT_EQ(lo, 0);
    EXPECT_NEAR(hi, 3.5, kTol);
    EXPECT_EQ(NUM_GetResidualBand(2, nullptr, by, 0, 0, &hi, &lo), ERROR_INVALID_HANDLE);
}

// ---- Parabolas and linear systems --------------------------------------------

TEST(NumericsParabola, ThreeSolversAgree) {
    struct Case {
        const char* name;
        std::vector<double> x, y;
        // r2tol is set per case because the solvers lose more digits when x lies far from zero.
        double a, b, c, r2, r2tol;
    };
    // The least-squares case: Σx = Σx³ = 0, Σx² = 10, Σx⁴ = 34, Σy = 11,
    // Σxy = 2, Σx²y = 38 give a = 8/7, b = 1/5, c = -3/35; SSE = 4/35 of
    // SStot 18.8, so r² = 654/658.
    const Case cases[] = {
        {"exact", {0, 1, 2, 3, 4}, {1, 0, 3, 10, 21}, 2, -3, 1, 1, 1e-9},
        // Raw power sums near x = 100 lose about eight digits.
        {"far from zero", {100, 101, 102, 103}, {1, 0, 1, 4}, 1, -202, 10201, 1, 1e-6},
        {"least squares", {-2, -1, 0, 1, 2}, {4, 1, 0, 1, 5}, 8.0 / 7, 0.2, -3.0 / 35, 654.0 / 658, 1e-9},
        {"three points", {-1, 0, 1}, {1, 0, 2}, 1.5, 0.5, 0, 1, 1e-9},
    };
    // The tolerances widen from a to c: near x = 100 an error in a is multiplied by about 100 in b
    // and by about 10000 in c. In that case c is 10201, so 1e-5 is still a relative error near
    // 1e-9.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double a, b, cc, r2;
        ASSERT_EQ(NUM_FitParabola(N(c.x), c.x.data(), c.y.data(), &a, &b, &cc), 1);
        EXPECT_NEAR(a, c.a, 1e-9);
        EXPECT_NEAR(b, c.b, 1e-7);
        EXPECT_NEAR(cc, c.c, 1e-5);
        ASSERT_EQ(NUM_FitQuadraticR2(N(c.x), c.x.data(), c.y.data(), &a, &b, &cc, &r2), 1);
        EXPECT_NEAR(a, c.a, 1e-6);
        EXPECT_NEAR(r2, c.r2, c.r2tol);
        ASSERT_EQ(NUM_FitQuadratic3(N(c.x), c.x.data(), c.y.data(), &a, &b, &cc), 1);
        EXPECT_NEAR(a, c.a, 1e-6);
    }
}

// Data that determine no parabola give 0, while a null array gives ERROR_INVALID_HANDLE. That code
// is nonzero, so success has to be tested as a result equal to 1, not as any nonzero value.
TEST(NumericsParabola, Failures) {
    const double x[] = {1, 2}, y[] = {3, 4};
    double a = 0;
    EXPECT_EQ(NUM_FitParabola(2, x, y, &a, nullptr, nullptr), 0);  // determinant 0
    EXPECT_EQ(NUM_FitParabola(0, x, y, &a, nullptr, nullptr), 0);
    EXPECT_EQ(NUM_FitParabola(3, nullptr, y, &a, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(NUM_FitQuadraticR2(1, x, y, &a, nullptr, nullptr, nullptr), 0);
    const double same[] = {5, 5, 5}, y3[] = {1, 2, 3};
    // Three points with the same x carry one distinct abscissa, too few for the three unknowns.
    EXPECT_EQ(NUM_FitQuadraticR2(3, same, y3, &a, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(NUM_FitQuadratic3(3, same, y3, &a, nullptr, nullptr), 0);
    EXPECT_EQ(NUM_FitQuadratic3(3, nullptr, y3, &a, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Flat data fitted exactly count as fully explained.
    const double xs[] = {0, 1, 2}, flat[] = {2, 2, 2};
    double r2 = 0;
    // For constant y the total sum of squares is 0, so r² as 1 - SSE/SStot would be 0/0. r2 starts
    // at 0 to show that the 1 was written by the call.
    ASSERT_EQ(NUM_FitQuadraticR2(3, xs, flat, nullptr, nullptr, nullptr, &r2), 1);
    EXPECT_EQ(r2, 1);
}

TEST(NumericsLinearSystem, SolvesAndFails) {
    // The matrix is stored row by row: 2x + y = 5 and x + 3y = 10, solved by (1, 3).
    const double m2[] = {2, 1, 1, 3}, r2[] = {5, 10};
    double s[3];
    ASSERT_EQ(NUM_SolveLinearSystem(2, m2, r2, s), 1);
    EXPECT_NEAR(s[0], 1, kTol);
    EXPECT_NEAR(s[1], 3, kTol);
    // Needs a row swap (zero first pivot).
    const double m3[] = {0, 1, -1, -3, -1, 2, -2, 1, 2}, r3[] = {4, -11, -3};
    // The same constant matrix and right side go into three calls, so the elimination must not
    // leave its row swaps or reduced values in them. The solution is (2, 3, -1).
    ASSERT_EQ(NUM_SolveLinearSystem(3, m3, r3, s), 1);
    // x = (x, y, z) with y - z = 4, -3x - y + 2z = -11, -2x + y + 2z = -3.
    EXPECT_NEAR(s[1] - s[2], 4, 1e-12);
    EXPECT_NEAR(-3 * s[0] - s[1] + 2 * s[2], -11, 1e-12);
    EXPECT_NEAR(-2 * s[0] + s[1] + 2 * s[2], -3, 1e-12);
    // Without an output array the call still tells whether the system can be solved.
    EXPECT_EQ(NUM_SolveLinearSystem(3, m3, r3, nullptr), 1);
    double t[3];
    ASSERT_EQ(NUM_Solve3x3(m3, r3, t), 1);
    // The general solver and the fixed 3x3 one get identical input, so they must agree element by
    // element.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], s[i], 1e-12);

    // The second row is twice the first, so the elimination meets a zero pivot that no row swap
    // can remove.
    const double sing[] = {1, 2, 2, 4};
    // The last error is cleared before each failing call, so the code read afterwards belongs to
    // that call and not to an earlier one.
    SetLastError(0);
    EXPECT_EQ(NUM_SolveLinearSystem(2, sing, r2, s), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_BAD_COMMAND});
    SetLastError(0);
    // A size of 1 is rejected as a bad argument, with the same code as a null matrix, which keeps
    // it apart from the singular case.
    EXPECT_EQ(NUM_SolveLinearSystem(1, m2, r2, s), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    SetLastError(0);
    EXPECT_EQ(NUM_SolveLinearSystem(2, nullptr, r2, s), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

// ---- Statistics and searches ---------------------------------------------------

TEST(NumericsStatistics, Means) {
    const double y[] = {1, 2, 3};
    const double w[] = {1, 1, 2}, wneg[] = {-1, 1, 2}, wzero[] = {0, 0, 0};
    EXPECT_DOUBLE_EQ(NUM_Mean(3, y), 2);
    EXPECT_TRUE(std::isnan(NUM_Mean(0, y)));
    EXPECT_TRUE(std::isnan(NUM_Mean(3, nullptr)));
    EXPECT_DOUBLE_EQ(NUM_WeightedMean(3, y, w), 2.25);
    EXPECT_DOUBLE_EQ(NUM_WeightedMean(3, y, wneg), 2.25);
    EXPECT_DOUBLE_EQ(NUM_WeightedMean(3, y, nullptr), 2);
    EXPECT_EQ(NUM_WeightedMean(3, y, wzero), 0);
    EXPECT_TRUE(std::isnan(NUM_WeightedMean(0, y, w)));
}

TEST(NumericsStatistics, DecimateMean) {
    std::vector<double> x(10), y(10);
    for (int i = 0; i < 10; ++i) {
        x[i] = i;
        y[i] = 2 * i;
    }
    double xo[3], yo[3];
    ASSERT_EQ(NUM_DecimateMean(10, x.data(), y.data(), 3, xo, yo), 1);
    // Bins 0-2, 3-6 and 7-9.
    EXPECT_DOUBLE_EQ(xo[0], 1);
    // The ten points do not divide evenly by three, so the middle bin takes four: (3 + 4 + 5 + 6)
    // / 4 = 4.5, and y, being 2x, averages 9.
    EXPECT_DOUBLE_EQ(xo[1], 4.5);
    EXPECT_DOUBLE_EQ(xo[2], 8);
    EXPECT_DOUBLE_EQ(yo[1], 9);
    // As many bins as points is refused, and so is zero bins. The output arrays hold three values,
    // so the refusal has to come before any writing.
    EXPECT_EQ(NUM_DecimateMean(10, x.data(), y.data(), 10, xo, yo), 0);
    EXPECT_EQ(NUM_DecimateMean(10, x.data(), y.data(), 0, xo, yo), 0);
    ASSERT_EQ(NUM_DecimateMean(10, x.data(), y.data(), 3, nullptr, yo), 1);
}

// With equal extremes the lowest index wins: from 0 the maximum is at 1, not 3, and the minimum at
// 4, not 5. A start equal to the count leaves nothing to search and gives -1.
TEST(NumericsSearch, ExtremesTable) {
    const double y[] = {1, 5, 3, 5, 0, 0};
    struct Case {
        uint32_t start;
        int maxIndex, minIndex;
    } cases[] = {{0, 1, 4}, {2, 3, 4}, {4, 4, 4}, {5, 5, 5}, {6, -1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        double v = -1;
        EXPECT_EQ(NUM_FindMax(6, y, c.start, &v), c.maxIndex);
        if (c.maxIndex >= 0) {
            EXPECT_EQ(v, y[c.maxIndex]);
        }
        EXPECT_EQ(NUM_FindMin(6, y, c.start, nullptr), c.minIndex);
        int lo = -9, hi = -9;
        // The combined search returns 1 or 0 instead of an index, but must pick the same positions
        // as the two single searches, ties included.
        EXPECT_EQ(NUM_FindMinMax(6, y, c.start, &lo, nullptr, &hi, nullptr), c.maxIndex >= 0 ? 1 : 0);
        if (c.maxIndex >= 0) {
            EXPECT_EQ(lo, c.minIndex);
            EXPECT_EQ(hi, c.maxIndex);
        }
    }
    EXPECT_EQ(NUM_FindMax(0, y, 0, nullptr), -1);
    EXPECT_EQ(NUM_FindMax(6, nullptr, 0, nullptr), -1);
    int lo, hi;
    double vlo, vhi;
    // The span is maximum minus minimum, 5 - 0.
    EXPECT_EQ(NUM_GetSpan(6, y, &lo, &hi, &vlo, &vhi), 5);
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(hi, 1);
    EXPECT_TRUE(std::isnan(NUM_GetSpan(0, y, nullptr, nullptr, nullptr, nullptr)));
}

TEST(NumericsSearch, ThresholdsAndEqualX) {
    const double y[] = {1, 3, 2, 5};
    // The limit itself counts as reached: index 1 holds exactly 3. From start 2 the search passes
    // over the 2 and stops at the 5.
    EXPECT_EQ(NUM_FindFirstAtLeast(4, y, 0, 3), 1);
    EXPECT_EQ(NUM_FindFirstAtLeast(4, y, 2, 3), 3);
    EXPECT_EQ(NUM_FindFirstAtLeast(4, y, 0, 6), -1);
    const double z[] = {1, 2, 3, 9, 1};
    // The search runs forward and ends at the first value above the limit, returning the index
    // before it. The 9 at index 3 stops it, so index 4 is not reported although its value 1 is
    // also within the limit.
    EXPECT_EQ(NUM_FindLastAtMost(5, z, 0, 3), 2);
    EXPECT_EQ(NUM_FindLastAtMost(5, z, 3, 3), 2);  // start - 1
    EXPECT_EQ(NUM_FindLastAtMost(5, z, 4, 3), 4);  // runs to the end
    // The first value already exceeds the limit, so start - 1 is -1 and looks the same as "nothing
    // found".
    EXPECT_EQ(NUM_FindLastAtMost(5, z, 0, 0), -1);
    EXPECT_EQ(NUM_FindLastAtMost(5, z, 5, 3), -1);

    const double x[] = {0, 1, 1, 1, 2}, v[] = {0, 1, 2, 6, 9};
    double mean, xo;
    // Starting at index 1, the points with x = 1 hold 1, 2 and 6, so the mean is 3. A point with
    // no equal neighbour, as at index 4 below, is its own mean.
    ASSERT_EQ(NUM_AverageEqualX(5, x, v, 1, &mean, &xo), 1);
    EXPECT_DOUBLE_EQ(mean, 3);
    EXPECT_EQ(xo, 1);
    ASSERT_EQ(NUM_AverageEqualX(5, x, v, 4, &mean, &xo), 1);
    EXPECT_EQ(mean, 9);
    EXPECT_EQ(NUM_AverageEqualX(5, x, v, 5, &mean, &xo), 0);
}

// ---- Interpolation, crossings and areas ---------------------------------------

TEST(NumericsInterpolation, InsideClampedExtended) {
    const double x[] = {0, 1, 2}, y[] = {0, 10, 40};
    struct Case {
        // The three routines differ only outside the x range: Inside gives NaN, Clamped holds the
        // end value, Extended continues the end segment. At v = 3 the last slope of 30 gives 40 +
        // 30 = 70.
        double v, inside, clamped, extended;
        // Index of the segment's left point. A value on an inner point belongs to the segment that
        // ends there: v = 1 gives 0, not 1. The -1 entries go with NaN and are not compared.
        int segment;
    } cases[] = {
        {0, 0, 0, 0, 0},       {0.5, 5, 5, 5, 0},        {1, 10, 10, 10, 0},
        {1.5, 25, 25, 25, 1},  {2, 40, 40, 40, 1},       {-1, NAN, 0, -10, -1},
        {3, NAN, 40, 70, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        int seg = -1;
        const double in = NUM_InterpolateInside(3, x, y, c.v, &seg);
        // NaN never compares equal, even to itself, so this case needs its own test.
        if (std::isnan(c.inside)) {
            EXPECT_TRUE(std::isnan(in));
        } else {
            EXPECT_DOUBLE_EQ(in, c.inside);
            EXPECT_EQ(seg, c.segment);
        }
        double out = -1;
        ASSERT_EQ(NUM_InterpolateClamped(3, x, y, c.v, &out), 1);
        EXPECT_DOUBLE_EQ(out, c.clamped);
        EXPECT_DOUBLE_EQ(NUM_InterpolateExtended(3, x, y, c.v), c.extended);
    }
    EXPECT_TRUE(std::isnan(NUM_InterpolateInside(1, x, y, 0, nullptr)));
    double out;
    EXPECT_EQ(NUM_InterpolateClamped(0, x, y, 0, &out), 0);
    EXPECT_TRUE(std::isnan(NUM_InterpolateExtended(1, x, y, 0)));
    // Zero-width segments: Inside takes the left y, Clamped the right y.
    const double xs[] = {0, 1, 1, 2}, ys[] = {0, 5, 7, 9};
    // By the rule for inner points, v = 1 falls into the first segment, which ends at 5, so the
    // step from 5 to 7 is not used.
    EXPECT_EQ(NUM_InterpolateInside(4, xs, ys, 1, nullptr), 5);
    const double xz[] = {0, 0, 1}, yz[] = {3, 4, 6};
    // Here the zero-width segment comes first, and dividing by its width would give 0/0.
    EXPECT_EQ(NUM_InterpolateInside(3, xz, yz, 0, nullptr), 3);
    const double xc[] = {0, 1, 1, 2};
    ASSERT_EQ(NUM_InterpolateClamped(4, xc, ys, 1, &out), 1);
    EXPECT_EQ(out, 5);
}

TEST(NumericsInterpolation, LevelCrossing) {
    struct Case {
        const char* name;
        std::vector<double> x, y;
        // The search looks for the crossing nearest x0 that is at most half away from it. tol
        // applies to y: a single point at 2 counts as on the level 2.05 with tol 0.1, but not on
        // 2.5.
        double x0, level, half, tol;
        int found;
        double at;
    };
    // With y equal to x the crossing lies at the level itself. The saw meets level 2 at 0.5, 1.5,
    // 2.5 and so on, which gives several candidates and, for x0 = 2, an exact tie.
    const std::vector<double> ramp_x = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<double> saw_x = {0, 1, 2, 3, 4, 5}, saw_y = {0, 4, 0, 4, 0, 4};
    const Case cases[] = {
        {"ramp inside", ramp_x, ramp_x, 5, 3.5, 3, 0.01, 1, 3.5},
        {"ramp outside window", ramp_x, ramp_x, 5, 3.5, 1, 0.01, 0, 0},
        {"nearest of several", saw_x, saw_y, 2.4, 2, 1, 0.01, 1, 2.5},
        {"tie keeps first", saw_x, saw_y, 2.0, 2, 1, 0.01, 1, 1.5},
        // The flat segment 1..2 offers its end nearer x0 (2); the rise from 2
        // meets the level at 2 as well, and a tie keeps the first.
        {"flat on level", {0, 1, 2, 3}, {0, 2, 2, 5}, 1.6, 2, 0.5, 0.1, 1, 2},
        {"single point on level", {3}, {2}, 3.1, 2.05, 0.5, 0.1, 1, 3},
        {"single point off level", {3}, {2}, 3.1, 2.5, 0.5, 0.1, 0, 0},
        {"crossing on the window edge", {0, 1}, {0, 1}, 1.5, 1, 0.5, 0.1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double at = -1;
        ASSERT_EQ(NUM_FindLevelCrossing(N(c.x), c.x.data(), c.y.data(), c.x0, c.level, c.half, c.tol, &at),
                  c.found);
        if (c.found) {
            EXPECT_NEAR(at, c.at, 1e-12);
        }
    }
}

TEST(NumericsAreas, TrapezoidAndAboveLine) {
    const double x[] = {0, 1, 2, 3}, y[] = {1, 3, 2, 2};
    // The three trapezoids are 2, 2.5 and 2. With the last argument set, the rectangle under the
    // smallest y is taken off: 6.5 - 1 · 3 = 3.5.
    EXPECT_DOUBLE_EQ(NUM_TrapezoidArea(4, x, y, 0), 6.5);
    EXPECT_DOUBLE_EQ(NUM_TrapezoidArea(4, x, y, 1), 3.5);  // above the smallest y
    const double xb[] = {0, 2, 1, 3}, yb[] = {0, 2, 4, 4};
    // The steps 0 to 2 and 1 to 3 count with 2 and 8. The step from 2 back to 1 would otherwise
    // subtract 3.
    EXPECT_DOUBLE_EQ(NUM_TrapezoidArea(4, xb, yb, 0), 2 + 8);  // backward step skipped
    EXPECT_EQ(NUM_TrapezoidArea(1, x, y, 0), 0);
    EXPECT_TRUE(std::isnan(NUM_TrapezoidArea(4, nullptr, y, 0)));

    const double tx[] = {0, 1, 2, 3, 4}, ty[] = {1, 2, 3, 2, 1};
    // The full area is 8. With NAN as slope the baseline comes from the data: both end points lie
    // at y = 1, so 1 · 4 is taken off.
    EXPECT_DOUBLE_EQ(NUM_AreaAboveLine(5, tx, ty, NAN, 0), 4);
    EXPECT_DOUBLE_EQ(NUM_AreaAboveLine(5, tx, ty, 0, 0), 8);
    // Line 1 + 0.5 (x - x[0]) starting at x[0] = 10.
    const double sx[] = {10, 12}, sy[] = {3, 3};
    // The offset is the line's height at x[0], not at x = 0: the line runs from 1 to 2 and
    // averages 1.5. Measured from x = 0 it would lie above both points.
    EXPECT_DOUBLE_EQ(NUM_AreaAboveLine(2, sx, sy, 0.5, 1), (3 - 1.5) * 2);
    EXPECT_TRUE(std::isnan(NUM_AreaAboveLine(2, nullptr, sy, 0, 0)));
}

TEST(NumericsAreas, SplitArea) {
    struct Case {
        const char* name;
        std::vector<double> x, y;
        // The extra area counts as lying left of the first point, and the result is the x that
        // halves the total. For the rectangle of area 8 with 4 extra, half of 12 is 6, so 2 more
        // are needed at height 2, which gives x = 1.
        double slope, offset, extra, at;
    };
    const double r = std::sqrt(0.5);
    const Case cases[] = {
        {"symmetric triangle", {0, 1, 2, 3, 4}, {0, 1, 2, 1, 0}, 0, 0, 0, 2},
        {"triangle over baseline", {0, 1, 2, 3, 4}, {1, 2, 3, 2, 1}, NAN, 0, 0, 2},
        // Area X² left of X out of 1: X = √½.
        {"ramp", {0, 1}, {0, 2}, 0, 0, 0, r},
        {"ramp with extra area", {0, 1}, {0, 2}, 0, 0, 1, 0},
        {"rectangle", {0, 1, 2, 3, 4}, {2, 2, 2, 2, 2}, 0, 0, 0, 2},
        {"rectangle, extra on the left", {0, 4}, {2, 2}, 0, 0, 4, 1},
        {"single point", {7}, {1}, 0, 0, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(NUM_SplitArea(N(c.x), c.x.data(), c.y.data(), c.slope, c.offset, c.extra), c.at, 1e-12);
    }
    EXPECT_TRUE(std::isnan(NUM_SplitArea(0, cases[0].x.data(), cases[0].y.data(), 0, 0, 0)));
    EXPECT_TRUE(std::isnan(NUM_SplitArea(2, nullptr, cases[0].y.data(), 0, 0, 0)));
}

// ---- Tail ----------------------------------------------------------------------

TEST(NumericsTail, WindowDifferenceChange) {
    const double x[] = {0, 1, 2, 3, 4};
    const double sq[] = {0, 1, 4, 9, 16};
    const double line[] = {3, 3.5, 4, 4.5, 5};
    // The window starts at the first x strictly greater than the last x minus the length: 4 - 2 =
    // 2 excludes the point at 2 itself, so the start is 3. A length beyond the data gives 0.
    EXPECT_EQ(NUM_FindTailWindowStart(5, x, 2), 3u);
    EXPECT_EQ(NUM_FindTailWindowStart(5, x, 4), 1u);
    EXPECT_EQ(NUM_FindTailWindowStart(5, x, 5), 0u);
    // The last y is compared with the point just before the window start: 16 - 4 = 12.
    EXPECT_DOUBLE_EQ(NUM_CalcTailDifference(5, x, sq, 0, 2), 12);
    EXPECT_DOUBLE_EQ(NUM_CalcTailDifference(5, x, sq, 3, 2), 0);  // window reaches before first
    // A window longer than the data has no point before it, so the difference is 0 and can't be
    // told from a flat tail.
    EXPECT_EQ(NUM_CalcTailDifference(5, x, sq, 0, 10), 0);
    EXPECT_EQ(NUM_CalcTailDifference(1, x, sq, 0, 0), 0);
    // The change is the fitted slope of the tail times the window length, here 0.5 · 2.
    EXPECT_NEAR(NUM_CalcTailChange(5, x, line, 0, 2), 1, 1e-12);
    // Points 2..4 of the square: slope 6, change 12.
    EXPECT_NEAR(NUM_CalcTailChange(5, x, sq, 0, 2), 12, 1e-12);
    EXPECT_EQ(NUM_CalcTailChange(5, x, line, 0, 10), 0);
}

// ---- Peaks ---------------------------------------------------------------------

struct PeakCase {
    const char* name;
    std::vector<double> y;
    // A top counts once y has risen by at least h before it and fallen by at least h · r after it.
    // With 5 and 0.5 the fall must reach 2.5: 10 to 7.5 qualifies, 10 to 8 does not.
    double h, r;
    // Indices in the order found, so the backward lists descend. On a plateau each direction
    // reports the edge it reaches first.
    std::vector<int> peaks, peaksBack, valleys, valleysBack;
};

TEST(NumericsPeaks, SearchTable) {
    const PeakCase cases[] = {
        {"two peaks", {0, 10, 0, 10, 0}, 5, 0.5, {1, 3}, {3, 1}, {2}, {2}},
        {"too high a rule", {0, 10, 0, 10, 0}, 11, 0.5, {}, {}, {}, {}},
        {"plateau", {0, 10, 10, 0}, 5, 0.5, {1}, {2}, {}, {}},
        {"valley plateau", {9, 1, 1, 9}, 5, 0.5, {}, {}, {1}, {2}},
        // The dip after the first top is too shallow: the higher second top
        // takes over in both directions.
        {"shallow dip", {0, 10, 8, 12, 0}, 5, 0.5, {3}, {3}, {}, {}},
        {"deep enough dip", {0, 10, 7, 9, 0}, 5, 0.5, {1}, {1}, {}, {}},
        {"fall too short", {0, 10, 8}, 5, 0.5, {}, {}, {}, {}},
        {"fall ratio met", {0, 10, 7.5}, 5, 0.5, {1}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int out[8];
        const uint32_t n = N(c.y);
        // Runs one of the four searches, which take the same arguments, and cuts the output to the
        // returned count, so an empty result compares equal to an empty list.
        auto run = [&](auto fn) {
            const int k = fn(n, c.y.data(), c.h, c.r, 8, out);
            return std::vector<int>(out, out + k);
        };
        EXPECT_EQ(run(NUM_FindPeaks), c.peaks);
        EXPECT_EQ(run(NUM_FindPeaksBack), c.peaksBack);
        EXPECT_EQ(run(NUM_FindValleys), c.valleys);
        EXPECT_EQ(run(NUM_FindValleysBack), c.valleysBack);
    }
}

TEST(NumericsPeaks, SearchLimitsAndArguments) {
    const double y[] = {0, 10, 0, 10, 0, 10, 0};
    int out[4];
    // The search stops when the output is full: the third top at index 5 is left out without any
    // error.
    EXPECT_EQ(NUM_FindPeaks(7, y, 5, 0.5, 2, out), 2);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(NUM_FindPeaks(7, y, 5, 0.5, 0, out), 0);
    EXPECT_EQ(NUM_FindPeaks(1, y, 5, 0.5, 4, out), 0);
    // Null arrays give a count of 0, so bad arguments look the same as data without peaks.
    EXPECT_EQ(NUM_FindPeaks(7, nullptr, 5, 0.5, 4, out), 0);
    EXPECT_EQ(NUM_FindValleys(7, y, 5, 0.5, 4, nullptr), 0);
}

// The search runs from the last point back towards the given first index. A peak needs both a
// sufficient drop behind it and a sufficient height.
TEST(NumericsPeaks, LastPeak) {
    const double y[] = {0, 1, 5, 2, 1, 1};
    EXPECT_EQ(NUM_FindLastPeak(6, y, 0, 2, 1), 2);
    EXPECT_EQ(NUM_FindLastPeak(6, y, 0, 10, 1), -1);  // never deep enough
    // The top value of 5 does not pass a height of 5.
    EXPECT_EQ(NUM_FindLastPeak(6, y, 0, 2, 5), -1);   // never high enough
    EXPECT_EQ(NUM_FindLastPeak(6, y, 2, 2, 1), -1);   // first index reached
    EXPECT_EQ(NUM_FindLastPeak(6, y, 5, 2, 1), -1);
    // Equal tops: the later index wins.
    const double t[] = {0, 5, 5, 0, 0};
    // Coming from the end, index 2 is met first, and an equal value at 1 does not replace it. The
    // forward maximum search does the opposite and keeps the lower index.
    EXPECT_EQ(NUM_FindLastPeak(5, t, 0, 2, 1), 2);
}

TEST(NumericsPeaks, HalfWidth) {
    const double x[] = {0, 1, 2, 3, 4, 5, 6}, y[] = {0, 0, 2, 4, 2, 0, 0};
    double w, half, centre;
    int lv, rv;
    ASSERT_EQ(NUM_GetPeakHalfWidth(7, x, y, 3, 1, &w, &half, &centre, &lv, &rv), 1);
    EXPECT_DOUBLE_EQ(w, 2);
    EXPECT_DOUBLE_EQ(half, 2);
    EXPECT_DOUBLE_EQ(centre, 3);
    // The flanks never rise again, so no valley is found and both ends of the data serve as
    // valleys.
    EXPECT_EQ(lv, 0);
    EXPECT_EQ(rv, 6);
    // Valleys found on both sides; the baseline runs from (1, 1) to (5, 2).
    const double y2[] = {3, 1, 4, 9, 6, 2, 4};
    ASSERT_EQ(NUM_GetPeakHalfWidth(7, x, y2, 3, 1, &w, &half, &centre, &lv, &rv), 1);
    // y rises again by 2 beyond index 1 and beyond index 5, which makes these points valleys and
    // not the ends.
    EXPECT_EQ(lv, 1);
    EXPECT_EQ(rv, 5);
    // Baseline at x = 3 is 1.5: half height 3.75, level 5.25. Left edge on
    // 2..3 at 2 + 1.25/5 = 2.25; right edge on 4..5 at 4 + 0.75/4 = 4.1875.
    EXPECT_DOUBLE_EQ(half, 3.75);
    EXPECT_DOUBLE_EQ(w, 4.1875 - 2.25);
    EXPECT_DOUBLE_EQ(centre, (4.1875 + 2.25) / 2);
    // A peak at the last point has no right flank. Two points, or points that share one x, give no
    // width either.
    EXPECT_EQ(NUM_GetPeakHalfWidth(7, x, y, 6, 1, &w, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(NUM_GetPeakHalfWidth(2, x, y, 0, 1, &w, nullptr, nullptr, nullptr, nullptr), 0);
    const double same[] = {1, 1, 1};
    EXPECT_EQ(NUM_GetPeakHalfWidth(3, same, y, 1, 1, &w, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(NumericsSmoothing, MovingAverage) {
    struct Case {
        const char* name;
        std::vector<double> src;
        uint32_t window;
        std::vector<double> weights, expect;
    };
    // Near the ends the window is cut and the sum is divided by the weights actually used. With
    // weights 1, 2, 1 the first point gives (2·1 + 1·2) / 3 = 4/3.
    const Case cases[] = {
        {"window 3", {1, 2, 3, 4}, 3, {}, {1.5, 2, 3, 3.5}},
        // Even window: one more point on the left.
        {"window 2", {1, 2, 3, 4}, 2, {}, {1, 1.5, 2.5, 3.5}},
        {"weighted", {1, 2, 3, 4}, 3, {1, 2, 1}, {4.0 / 3, 2, 3, 11.0 / 3}},
        {"negative weights count by size", {1, 2, 3, 4}, 3, {-1, 2, -1}, {4.0 / 3, 2, 3, 11.0 / 3}},
        {"copy", {1, 5, 2}, 1, {}, {1, 5, 2}},
        // Window 5 on 2 points: window 2 with weights 2 and 3 (shifted by 1).
        {"cut window", {1, 4}, 5, {1, 2, 3, 4, 5}, {1, (2 * 1 + 3 * 4) / 5.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> out(c.src.size(), -1);
        ASSERT_EQ(NUM_SmoothMovingAverage(N(c.src), c.src.data(), out.data(), c.window,
                                          c.weights.empty() ? nullptr : c.weights.data()),
                  0);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expect[i], 1e-12) << i;
        std::vector<double> inPlace = c.src;
        // Source and target may be the same array, so original values must be kept while later
        // points still need them. With window 3 the second point needs the old 1; the new 1.5
        // would give 6.5/3 instead of 2.
        ASSERT_EQ(NUM_SmoothMovingAverage(N(inPlace), inPlace.data(), inPlace.data(), c.window,
                                          c.weights.empty() ? nullptr : c.weights.data()),
                  0);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(inPlace[i], c.expect[i], 1e-12) << i;
    }
    double t[2];
    EXPECT_EQ(NUM_SmoothMovingAverage(2, nullptr, t, 3, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(NUM_SmoothMovingAverage(2, t, nullptr, 3, nullptr), ERROR_INVALID_HANDLE);
}

// A chromatogram with an isolated peak, an overlapping pair and a tailing
// peak on a drifting baseline with noise: every peak is found once, near
// its apex, in both directions, and the valley of the pair is found.
TEST(NumericsPeaks, SyntheticChromatogram) {
    const int n = 1000;
    // The fixed seed makes the noise repeatable. The raw generator output is scaled by hand below
    // because the standard fixes the sequence of mt19937 but not that of its distributions.
    std::mt19937 rng(12345);
    std::vector<double> y(n);
    auto gauss = [](double x, double c, double a, double s) {
        return a * std::exp(-(x - c) * (x - c) / (2 * s * s));
    };
    for (int i = 0; i < n; ++i) {
        const double t = i;
        double v = 2 + 0.002 * t;  // drift
        v += gauss(t, 100, 50, 6);
        v += gauss(t, 300, 40, 8) + gauss(t, 330, 30, 8);
        // Tailing: the trailing side is three times as wide as the leading one.
        v += gauss(t, 600, 60, t < 600 ? 6 : 18);
        // Noise of at most 0.2 either way.
        v += (static_cast<double>(rng()) / 4294967296.0 - 0.5) * 0.4;
        y[i] = v;
    }
    int peaks[10];
    // A height of 5 lies above both the noise and the total drift of 2 over the run, so neither
    // makes a peak. The pair drops to about 12 above the baseline between its tops of 40 and 30,
    // far more than the fall of 2.5 that is needed.
    const int found = NUM_FindPeaks(n, y.data(), 5, 0.5, 10, peaks);
    ASSERT_EQ(found, 4);
    const int apex[] = {100, 300, 330, 600};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(peaks[k], apex[k], 3) << k;
    int back[10];
    ASSERT_EQ(NUM_FindPeaksBack(n, y.data(), 5, 0.5, 10, back), 4);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(back[k], apex[3 - k], 3) << k;
    int valleys[10];
    const int nv = NUM_FindValleys(n, y.data(), 5, 0.5, 10, valleys);
    // The count is left open because the stretches between the other peaks also hold valleys,
    // whose exact place depends on the noise.
    ASSERT_GE(nv, 1);
    bool pairValley = false;
    for (int k = 0; k < nv; ++k) pairValley |= valleys[k] > 305 && valleys[k] < 325;
    EXPECT_TRUE(pairValley);
}

// ---- Further routines --------------------------------------------------------------

TEST(NumericsMisc, Searches) {
    const double y[] = {5, 3, 1, 4, 6};
    // The start value decides the direction: 5 lies above 2, so the first value at or below 2 is
    // wanted; from the 1 at index 2 the first value at or above 4.
    EXPECT_EQ(NUM_FindLevelFrom(5, y, 0, 2), 2);  // going down
    EXPECT_EQ(NUM_FindLevelFrom(5, y, 2, 4), 3);  // going up
    EXPECT_EQ(NUM_FindLevelFrom(5, y, 2, 7), -1);
    EXPECT_EQ(NUM_FindLevelFrom(5, y, 5, 2), -1);
    // Runs from the end to the front: 6 is too large and 4 just fits.
    EXPECT_EQ(NUM_FindLastAtMostBack(5, y, 4), 3);
    EXPECT_EQ(NUM_FindLastAtMostBack(5, y, 0.5), -1);
    const double first[] = {0, 9, 9};
    EXPECT_EQ(NUM_FindLastAtMostBack(3, first, 1), -1);  // index 0 is not examined
    EXPECT_EQ(NUM_FindNearest(5, y, 3.6), 3);
    EXPECT_EQ(NUM_FindNearest(5, y, 2), 1);  // 3 and 1 tie: the first
    EXPECT_EQ(NUM_FindNearest(0, y, 2), -1);
}

TEST(NumericsMisc, NearMatch) {
    const double x[] = {0, 1, 2, 3, 4, 5}, y[] = {7, 0, 0, 0, 7, 0};
    int idx = -1;
    ASSERT_EQ(NUM_FindNearMatch(6, x, y, 2.4, 7, 0.5, &idx), 1);
    EXPECT_EQ(idx, 4);  // forward 4 (1.6 away) beats backward 0 (2.4 away)
    ASSERT_EQ(NUM_FindNearMatch(6, x, y, 1.5, 7, 0.5, &idx), 1);
    EXPECT_EQ(idx, 0);  // backward 0 (1.5) beats forward 4 (2.5)
    ASSERT_EQ(NUM_FindNearMatch(6, x, y, 2, 7, 0.5, &idx), 1);
    EXPECT_EQ(idx, 4);  // a tie keeps the forward one
    // The tolerance applies to y, and no value lies within 0.5 of 3. The distance in x has no
    // limit, as the next call from x = 9 shows.
    EXPECT_EQ(NUM_FindNearMatch(6, x, y, 2, 3, 0.5, &idx), 0);
    ASSERT_EQ(NUM_FindNearMatch(6, x, y, 9, 7, 0.5, &idx), 1);
    EXPECT_EQ(idx, 4);
}

TEST(NumericsMisc, WidestSpanWindow) {
    const double x[] = {0, 1, 2, 3, 4, 5}, y[] = {0, 1, 5, 2, 2, 3};
    // The window length is measured in x and includes both ends, so length 2 covers three points
    // here.
    int start;
    double lo, hi, mean;
    ASSERT_EQ(NUM_FindWidestSpanWindow(6, x, y, 2, &start, &lo, &hi, &mean), 1);
    // Windows [0..2] span 5, [1..3] 4, [2..4] 3, [3..5] 1 (reaches the end).
    EXPECT_EQ(start, 0);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 5);
    // Mean of the window spans, (5 + 4 + 3 + 1) / 4, not of the y values. Once a window reaches
    // the last point, later starts are not counted.
    EXPECT_DOUBLE_EQ(mean, 13.0 / 4);
    EXPECT_EQ(NUM_FindWidestSpanWindow(0, x, y, 2, &start, &lo, &hi, &mean), 0);
}

TEST(NumericsMisc, CrossLevel) {
    struct Case {
        double x1, y1, x2, y2, level, tol;
        // 1 stands for a crossing found by interpolation: a rise of 4 over 2 meets level 1 at 0.5.
        // The almost flat segment that begins on the level gives 2, with its first x as the
        // position.
        int result;
        double at;
    } cases[] = {
        {0, 0, 2, 4, 1, 0.1, 1, 0.5},  {0, 4, 2, 0, 1, 0.1, 1, 1.5}, {0, 0, 2, 4, 5, 0.1, 0, 0},
        {1, 2, 3, 2.1, 2, 0.1, 2, 1},  {1, 2, 3, 2.1, 3, 0.1, 0, 0},
    };
    for (const auto& c : cases) {
        double at = -1;
        EXPECT_EQ(NUM_CrossLevelY(c.x1, c.y1, c.x2, c.y2, c.level, c.tol, &at), c.result);
        if (c.result) {
            EXPECT_DOUBLE_EQ(at, c.at);
        }
        // Swapping the axes gives the same answer from CrossLevelX.
        at = -1;
        EXPECT_EQ(NUM_CrossLevelX(c.y1, c.x1, c.y2, c.x2, c.level, c.tol, &at), c.result);
        if (c.result) {
            EXPECT_DOUBLE_EQ(at, c.at);
        }
    }
}

TEST(NumericsMisc, TruncateFillWeights) {
    EXPECT_DOUBLE_EQ(NUM_TruncateDecimals(3.14159, 2), 3.14);
    EXPECT_DOUBLE_EQ(NUM_TruncateDecimals(2.75, 0), 2);
    // The fraction -0.25 is floored to -0.3 and added to the whole part -1. Cutting towards zero
    // would give -1.2.
    EXPECT_DOUBLE_EQ(NUM_TruncateDecimals(-1.25, 1), -1.3);  // the fraction is floored
    // A negative number of decimals acts as 0, and in the next call 20 decimals are limited to
    // nine.
    EXPECT_DOUBLE_EQ(NUM_TruncateDecimals(1.5, -3), 1);
    EXPECT_NEAR(NUM_TruncateDecimals(0.123456789987, 20), 0.123456789, 1e-15);

    double out[4];
    ASSERT_EQ(NUM_FillLinear(4, 1, 0.5, out), 1);
    EXPECT_EQ(out[3], 2.5);
    EXPECT_EQ(NUM_FillLinear(4, 1, 0.5, nullptr), 0);
    // With nothing to write, a null output is no error.
    EXPECT_EQ(NUM_FillLinear(0, 1, 0.5, nullptr), 1);

    NumWeights w{};
    EXPECT_EQ(NUM_InitUnitWeights(5, &w), 0);
    EXPECT_EQ(w.count, 5u);
    EXPECT_EQ(w.weights[0], 1);
    // All entries are set to 1, not just the five in use. The struct starts zeroed, so the ones
    // come from the call.
    EXPECT_EQ(w.weights[99], 1);
    // A count of 100 is refused even though index 99 exists, so the count must stay below 100.
    EXPECT_EQ(NUM_InitUnitWeights(100, &w), ERROR_INVALID_DATA);
    EXPECT_EQ(NUM_InitUnitWeights(1, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
