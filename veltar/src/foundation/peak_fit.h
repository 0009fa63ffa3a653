// Non-linear least-squares fits of peak and step shapes (Gaussian plus a
// straight line, two Gaussians, rising and falling sigmoid steps), a
// Gaussian estimated without iteration, and the full evaluation of one peak
// that the spectrum-scan dialogs show: its ends and baseline, width and
// centre at half height, the positions that halve its area, fitted centres
// and a parabolic apex.
//
// The fits run a Levenberg-Marquardt solver with numerical (forward
// difference) derivatives, tolerances of 1e-10 on the sum of squares, the
// parameters and the gradient, and at most 200 iterations. The routines are
// reentrant; they allocate only their temporary work arrays.
#pragma once

#include <cstdint>

// What the residual functions see of the data: n points, each with an
// error (0.5 for every point, so all weigh the same).
struct NumFitData {
    const double* x;
    const double* y;
    const double* error;
};

// A residual function: deviates[i] = (y[i] - model(x[i])) / error[i] for
// the m points, with p the npar parameters and data a NumFitData. No
// derivatives are computed (derivs is ignored). 0 success.
typedef int (*NumResidualFunc)(int m, int npar, const double* p, double* deviates, double** derivs,
                               void* data);

// p = {centre, amplitude, sigma, slope, offset}:
//   A exp(-(x - c)² / (2 s²)) + k x + o
int NUM_GaussLineResidual(int m, int npar, const double* p, double* deviates, double** derivs,
                          void* data);
// p = {c1, A1, s1, c2, A2, s2}: the sum of two Gaussians.
int NUM_TwoGaussResidual(int m, int npar, const double* p, double* deviates, double** derivs,
                         void* data);
// p = {p0, p1, amplitude, offset}: A / (1 + exp(-(p0 x + p1))) + o
int NUM_SigmoidUpResidual(int m, int npar, const double* p, double* deviates, double** derivs,
                          void* data);
// p = {p0, p1, amplitude, offset}: A / (1 + exp(p0 x + p1)) + o
int NUM_SigmoidDownResidual(int m, int npar, const double* p, double* deviates, double** derivs,
                            void* data);

// The fits answer 1 with the fitted parameters, or 0 (outputs untouched)
// for NULL arrays, too few points, data without any variation, non-finite
// data, no memory or a fit that fails.
//
// Gaussian on a straight line. The offset is held at -10 or above.
int NUM_FitGaussLine(uint32_t n, const double* x, const double* y, double startCentre,
                     double startAmplitude, double startSigma, double* centre, double* amplitude,
                     double* sigma, double* slope, double* offset);
// Two Gaussians started from (c, A, s) and (c + 1, 2A, 20s); gives the one
// whose fitted centre lies nearer the start centre (the first on a tie).
int NUM_FitTwoGauss(uint32_t n, const double* x, const double* y, double startCentre,
                    double startAmplitude, double startSigma, double* centre, double* amplitude,
                    double* sigma);
// Rising and falling steps; the offset starts at y[0].
int NUM_FitSigmoid(uint32_t n, const double* x, const double* y, double startP0, double startP1,
                   double startAmplitude, double* p0, double* p1, double* amplitude, double* offset);
int NUM_FitSigmoidDown(uint32_t n, const double* x, const double* y, double startP0, double startP1,
                       double startAmplitude, double* p0, double* p1, double* amplitude,
                       double* offset);

// y[i] = amplitude exp(-(x[i] - centre)² / (2 sigma²)). 1, also for n = 0;
// 0 for NULL arrays.
int NUM_EvalGaussian(uint32_t n, const double* x, double centre, double amplitude, double sigma,
                     double* y);
// A Gaussian from the parabola through ln(y + shift), the shift lifting the
// smallest y to 1 when it lies below 1. 1, or 0 when the parabola cannot be
// fitted or opens upwards.
int NUM_FitGaussLog(uint32_t n, const double* x, const double* y, double* centre, double* height,
                    double* sigma);

// Full evaluation of the peak at index peak (minHeight: the valley rule of
// NUM_GetPeakHalfWidth). Every output may be NULL; the fits and the apex are
// computed only when asked for (a failed fit gives a centre of 0, a failed
// apex 0). The apex is fitted over apexWindow / 2 points on either side.
// 1, or 0 for NULL arrays, n < 3, peak >= n - 1 or equal x at both ends.
int NUM_AnalysePeak(uint32_t n, const double* x, const double* y, uint32_t peak, double minHeight,
                    double* width, double* halfHeight, double* centre, int* leftEnd, int* rightEnd,
                    double* splitAtHalfHeight, double* split, double* gaussCentre,
                    double* twoGaussCentre, double* apex, uint32_t apexWindow);
// 1 when the segment from the end point (endX, endY) to the point under the
// peak (peakX, peakY) crosses the polyline of the first k points of a
// stretch of data; 0 otherwise and for k < 2 or NULL arrays.
int NUM_LineCrossesData(uint32_t k, const double* x, const double* y, double endX, double endY,
                        double peakX, double peakY);

// NUM_IntersectSegments flags: which segment ends count as inside.
enum : int {
    NUM_ISF_FIRST_START = 1,
    NUM_ISF_FIRST_END = 2,
    NUM_ISF_SECOND_START = 4,
    NUM_ISF_SECOND_END = 8,
};
// Intersection of the segments (ax1, ay1)-(ax2, ay2) and (bx1, by1)-(bx2,
// by2): 1 and the point (taken on the first segment), 0 for none or
// parallel segments, -1 for collinear ones.
int NUM_IntersectSegments(int flags, double ax1, double ay1, double ax2, double ay2, double bx1,
                          double by1, double bx2, double by2, double* xOut, double* yOut);
// As NUM_GetPeakHalfWidth, with the ends moved as in NUM_AnalysePeak and the
// right end found by the forward peak search instead of the valley search.
int NUM_GetPeakHalfWidthEx(uint32_t n, const double* x, const double* y, uint32_t peak,
                           double minHeight, double* width, double* halfHeight, double* centre,
                           int* leftValley, int* rightValley);
