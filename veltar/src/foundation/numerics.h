// Plain numeric routines over arrays of doubles: straight-line and parabola
// least squares, a linear-system solver, means and decimation, extreme and
// threshold searches, interpolation and level crossings, trapezoid areas and
// the position that halves an area, the change of a growing signal over its
// last time window, peak and valley searches, the width of a peak at half
// height and a centred moving average.
//
// Every routine takes the point count n and one or two arrays of n doubles
// (x ascending where a routine says so). None keeps state; all may be called
// from any thread. Outputs are written through pointers that may be NULL
// (that output is then skipped). Indices are ints with -1 for "none".
//
// Results, as each routine says: 1 success / 0 failure; an index or -1; a
// double with NaN for bad arguments or an undefined result; or a Windows
// error number (0 success, 6 bad argument).
#pragma once

#include <cstdint>

// ---- Straight lines and parabolas ------------------------------------------
// y = slope * x + intercept. 1, or 0 for NULL arrays, n = 0 or a zero
// determinant (all x equal).
int NUM_FitLine(uint32_t n, const double* x, const double* y, double* slope, double* intercept);
// As NUM_FitLine plus the coefficient of determination (1 for data without
// spread).
int NUM_FitLineR2(uint32_t n, const double* x, const double* y, double* slope, double* intercept,
                  double* r2);
// As NUM_FitLine plus the band of residuals y - (intercept + slope x): the
// largest is never below 0, the smallest never above 0.
int NUM_FitLineBand(uint32_t n, const double* x, const double* y, double* slope, double* intercept,
                    double* largest, double* smallest);
// Least squares with relative weights 1/y²; points with y = 0 are left out.
int NUM_FitLineRelWeighted(uint32_t n, const double* x, const double* y, double* slope,
                           double* intercept);
// The slope of the best line through a given intercept. 1, or 0 for bad
// arguments or all x zero.
int NUM_FitSlopeFixedOffset(uint32_t n, const double* x, const double* y, double intercept,
                            double* slope);
// Largest and smallest residual against a given line (never below / above
// 0). 0, or 6 for NULL arrays.
int NUM_GetResidualBand(uint32_t n, const double* x, const double* y, double slope, double intercept,
                        double* largest, double* smallest);
// y = a x² + b x + c from sums centred on the means. 1; 0 for n = 0 or when
// the determinant is below 1e-12 in magnitude; 6 for NULL arrays with n > 0.
int NUM_FitParabola(uint32_t n, const double* x, const double* y, double* a, double* b, double* c);
// The raw normal equations solved by NUM_SolveLinearSystem, plus r² (1 for
// data without spread). 1, or 0 for NULL arrays, n < 2 or a singular system.
int NUM_FitQuadraticR2(uint32_t n, const double* x, const double* y, double* a, double* b, double* c,
                       double* r2);
// The raw normal equations solved by NUM_Solve3x3. 1; 0 when a pivot is
// below 1e-12 in magnitude; 6 for NULL arrays with n > 0.
int NUM_FitQuadratic3(uint32_t n, const double* x, const double* y, double* a, double* b, double* c);
// Solves a 3 x 3 system (row after row) by elimination with partial
// pivoting. 1, or 0 for NULL arguments or a pivot below 1e-12 in magnitude.
int NUM_Solve3x3(const double* matrix, const double* rhs, double* solution);
// Gauss-Jordan elimination of an n x n system (row after row). 1, or 0 with
// the thread's last error: 6 (NULL arrays or n < 2), 14 (no memory), 22
// (singular). The solution may be NULL.
int NUM_SolveLinearSystem(uint32_t n, const double* matrix, const double* rhs, double* solution);

// ---- Statistics and searches -----------------------------------------------
// Arithmetic mean; NaN for n = 0 or NULL.
double NUM_Mean(uint32_t n, const double* y);
// Σ|w|y / Σ|w|; the plain mean without weights; when Σ|w| = 0 the (zero)
// weighted sum. NaN for n = 0 or NULL values.
double NUM_WeightedMean(uint32_t n, const double* y, const double* weights);
// Means of m bins into xOut[k], yOut[k]: bin k holds the points from
// MulDiv(k, n, m) to MulDiv(k + 1, n, m) - 1; an empty bin gives NaN.
// 1, or 0 unless 0 < m < n (or for NULL input arrays).
int NUM_DecimateMean(uint32_t n, const double* x, const double* y, uint32_t m, double* xOut,
                     double* yOut);
// Index of the first largest (smallest) value at or after start; -1 for
// n = 0, start >= n or NULL.
int NUM_FindMax(uint32_t n, const double* y, uint32_t start, double* value);
int NUM_FindMin(uint32_t n, const double* y, uint32_t start, double* value);
// Both at once (first occurrences). 1, or 0 for bad arguments.
int NUM_FindMinMax(uint32_t n, const double* y, uint32_t start, int* minIndex, double* minValue,
                   int* maxIndex, double* maxValue);
// max - min over all points (first occurrences); NaN for n = 0 or NULL.
double NUM_GetSpan(uint32_t n, const double* y, int* minIndex, int* maxIndex, double* minValue,
                   double* maxValue);
// Mean y of the run of points from index on whose x lies within 2^-52 of
// x[index]; xOut gets x[index]. 1, or 0 for bad arguments.
int NUM_AverageEqualX(uint32_t n, const double* x, const double* y, uint32_t index, double* meanY,
                      double* xOut);
// First index at or after start with y >= value; -1 when none.
int NUM_FindFirstAtLeast(uint32_t n, const double* y, uint32_t start, double value);
// Walking from start while y <= value, the last such index (start - 1 when
// y[start] already exceeds it); -1 for bad arguments.
int NUM_FindLastAtMost(uint32_t n, const double* y, uint32_t start, double value);

// ---- Interpolation, crossings and areas (x ascending) -----------------------
// y at v on the segment that ends at the first x[i] >= v (the first segment
// for v = x[0]); the left y when that segment is narrower than 2^-52. NaN
// outside [x[0], x[n-1]] or for n < 2. segment gets the segment's left index.
double NUM_InterpolateInside(uint32_t n, const double* x, const double* y, double v, int* segment);
// End values held outside the range, linear inside (a zero-width segment
// gives its right y). 1, or 0 for bad arguments or n < 2 with v inside.
int NUM_InterpolateClamped(uint32_t n, const double* x, const double* y, double v, double* out);
// The x nearest to x0 inside [x0 - halfWindow, x0 + halfWindow] where the
// data cross the level (first on a tie). 1 found, 0 none.
int NUM_FindLevelCrossing(uint32_t n, const double* x, const double* y, double x0, double level,
                          double halfWindow, double tolerance, double* xOut);
// Trapezoid area over the segments with increasing x, above 0 or, with
// mode 1, above the smallest y. 0 for n < 2, NaN for NULL arrays.
double NUM_TrapezoidArea(uint32_t n, const double* x, const double* y, int mode);
// The same area above the line offset + slope (x - x[0]), taken at each
// segment's mid x; a NaN slope puts the line through the first and last
// point. NaN for NULL arrays.
double NUM_AreaAboveLine(uint32_t n, const double* x, const double* y, double slope, double offset);
// The x that halves the area above the line (as NUM_AreaAboveLine; a NaN
// slope or offset puts it through the end points), with extraArea counted
// on the left. NaN for bad arguments, n = 0 or no solution.
double NUM_SplitArea(uint32_t n, const double* x, const double* y, double slope, double offset,
                     double extraArea);

// ---- Tail of a growing signal (x is time) -----------------------------------
// The largest i (from n - 1 down to 1) with x[n-1] - x[i-1] >= width; 0
// when none.
uint32_t NUM_FindTailWindowStart(uint32_t n, const double* x, double width);
// y[n-1] - y[i] for the first i, going back from n - 2 to first, with
// x[n-1] - x[i] >= width; 0 while the window is not filled or n < 2.
double NUM_CalcTailDifference(uint32_t n, const double* x, const double* y, uint32_t first,
                              double width);
// Slope of the line fitted through the same window, times width; 0 while
// the window is not filled or when the fit fails.
double NUM_CalcTailChange(uint32_t n, const double* x, const double* y, uint32_t first, double width);

// ---- Peaks, valleys and widths ---------------------------------------------
// A peak rises at least h above the lowest point before it (since the last
// peak found) and is followed by a point at least h * ratio below it; equal
// values keep the index met first. Each search stores up to maxCount
// indices and answers how many; 0 for n < 2, maxCount = 0 or NULL.
int NUM_FindPeaks(uint32_t n, const double* y, double h, double ratio, uint32_t maxCount,
                  int* indices);
int NUM_FindValleys(uint32_t n, const double* y, double h, double ratio, uint32_t maxCount,
                    int* indices);
// Backward searches from n - 1 down, indices in the order found.
int NUM_FindValleysBack(uint32_t n, const double* y, double h, double ratio, uint32_t maxCount,
                        int* indices);
int NUM_FindPeaksBack(uint32_t n, const double* y, double h, double ratio, uint32_t maxCount,
                      int* indices);
// Walking back from n - 2 to first: the top of the last peak that rises
// more than height above y[n-1] and is followed (going back) by a point
// more than depth below it. Index, or -1.
int NUM_FindLastPeak(uint32_t n, const double* y, uint32_t first, double depth, double height);
// Width at half height above the straight baseline through the valleys on
// both sides (valleys found with minHeight and ratio 0.1). 1, or 0 for
// NULL arrays, n < 3, peak >= n - 1 or equal x at both valleys.
int NUM_GetPeakHalfWidth(uint32_t n, const double* x, const double* y, uint32_t peak, double minHeight,
                         double* width, double* halfHeight, double* centre, int* leftValley,
                         int* rightValley);
// Centred moving average over window points (for an even window one more
// on the left), shrinking at both ends; optional weights (window values,
// by magnitude) stay attached to their offsets. A window below 2 copies.
// source and target may be the same array. 0, or 6 for NULL source or target,
// 14 when memory runs short.
int NUM_SmoothMovingAverage(uint32_t n, const double* source, double* target, uint32_t window,
                            const double* weights);

// ---- Further routines --------------------------------------------------------
// Linear interpolation, extended along the first and last segment; NaN for
// n < 2, NULL or a zero-width segment.
double NUM_InterpolateExtended(uint32_t n, const double* x, const double* y, double v);
// From start: the first index with y <= level when level <= y[start], else
// the first with y >= level; -1 when none.
int NUM_FindLevelFrom(uint32_t n, const double* y, uint32_t start, double level);
// The largest index from n - 1 down to 1 with y <= v; -1 when none.
int NUM_FindLastAtMostBack(uint32_t n, const double* y, double v);
// Index of the first value nearest to v; -1 for bad arguments.
int NUM_FindNearest(uint32_t n, const double* y, double v);
// From the first index whose x reaches x0, the nearest point forward or
// backward whose y lies within tolerance of y0 (the forward one unless the
// backward one is strictly nearer x0). 1 found, 0 none.
int NUM_FindNearMatch(uint32_t n, const double* x, const double* y, double x0, double y0,
                      double tolerance, int* index);
// Of the windows [x[s], x[s] + width], the one with the largest y span
// (earlier on ties), its min and max, and the mean span of the windows
// examined; the scan ends at the first window that reaches the last point.
// 1, or 0 for bad arguments.
int NUM_FindWidestSpanWindow(uint32_t n, const double* x, const double* y, double width, int* start,
                             double* minValue, double* maxValue, double* meanSpan);
// Crossing of a horizontal level by a segment: 1 and its x; 2 and x1 for a
// flat segment (within 2 tolerances) lying on the level; else 0.
int NUM_CrossLevelY(double x1, double y1, double x2, double y2, double level, double tolerance,
                    double* xOut);
// The same for a vertical level, giving y.
int NUM_CrossLevelX(double x1, double y1, double x2, double y2, double level, double tolerance,
                    double* yOut);
// Integer part of v plus floor(fraction * 10^d) / 10^d, d clamped to 0..9.
double NUM_TruncateDecimals(double v, int decimals);
// out[i] = start + i * step by repeated addition. 1, or 0 for NULL out with n > 0.
int NUM_FillLinear(uint32_t n, double start, double step, double* out);

// A count and 100 weights.
struct NumWeights {
    uint32_t count;
    double weights[100];
};
// Stores count and sets all 100 weights to 1. 0; 6 for NULL; 13 for a
// count above 99.
int NUM_InitUnitWeights(uint32_t count, NumWeights* record);
