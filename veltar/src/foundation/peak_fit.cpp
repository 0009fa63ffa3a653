#include "foundation/peak_fit.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <cminpack-1/cminpack.h>

#include "foundation/numerics.h"
#include "platform/core/shared_object.h"

namespace {

// The solver settings every fit uses: the classic MPFIT defaults.
constexpr double kTolerance = 1e-10;  // ftol, xtol and gtol
constexpr int kMaxIterations = 200;
constexpr double kStepBound = 100.0;
constexpr double kPointError = 0.5;
// Full width at half height of a Gaussian in sigmas: 2 sqrt(2 ln 2).
constexpr double kFwhmPerSigma = 2.354820045030949327;
constexpr double kOffsetFloor = -10.0;
// A Gaussian this much smaller than its partner has vanished from the fit.
constexpr double kVanished = 1e-6;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using CBlock = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
CBlock<T> Alloc(size_t count) {
    return CBlock<T>(static_cast<T*>(std::malloc((count ? count : 1) * sizeof(T))));
}

template <typename T>
void Put(T* out, T value) {
    if (out) *out = value;
}

double Gauss(double x, double c, double a, double s) {
    const double d = x - c;
    return a * std::exp(-d * d / (2 * s * s));
}

template <typename Model>
int FillDeviates(int m, const double* p, double* deviates, void* data, Model model) {
    const auto* d = static_cast<const NumFitData*>(data);
    for (int i = 0; i < m; ++i) deviates[i] = (d->y[i] - model(d->x[i], p)) / d->error[i];
    return 0;
}

// The solver sees only the free parameters; pegged ones keep their value
// in the full vector.
struct Problem {
    NumResidualFunc residual;
    int npar;
    double* full;
    const int* freeIndex;
    void* data;
};

// MINPACK is mapped when the first fit runs: most starts fit nothing.
decltype(&::lmdif) Lmdif() {
    static const auto fn = []() -> decltype(&::lmdif) {
        decltype(&::lmdif) f = nullptr;
        void* so = PLT_OpenSharedObject(VELTAR_CMINPACK_SONAME);
        return so && PLT_BindSymbol(so, "lmdif", f) ? f : nullptr;
    }();
    return fn;
}

int Trampoline(void* user, int m, int nfree, const double* xfree, double* fvec, int /*iflag*/) {
    auto* pr = static_cast<Problem*>(user);
    for (int k = 0; k < nfree; ++k) pr->full[pr->freeIndex[k]] = xfree[k];
    return pr->residual(m, pr->npar, pr->full, fvec, nullptr, pr->data) == 0 ? 0 : -1;
}

// Runs the solver on p (npar values, overwritten with the result), keeping
// the parameters marked in fixed at their values. The solver's status:
// > 0 converged or stopped at a limit, <= 0 failed.
int Solve(NumResidualFunc residual, int m, int npar, double* p, const bool* fixed, void* data) {
    int freeIndex[8];
    int nfree = 0;
    for (int i = 0; i < npar; ++i) {
        if (!fixed || !fixed[i]) freeIndex[nfree++] = i;
    }
    const auto lmdif = Lmdif();
    if (nfree == 0 || m < nfree || !lmdif) return 0;
    const size_t mm = static_cast<size_t>(m), nf = static_cast<size_t>(nfree);
    // fvec, wa4 (m each), fjac (m x nfree), x, diag, qtf, wa1..wa3 (nfree each).
    CBlock<double> work = Alloc<double>(2 * mm + mm * nf + 7 * nf);
    CBlock<int> ipvt = Alloc<int>(nf);
    if (!work || !ipvt) return 0;
    double* fvec = work.get();
    double* wa4 = fvec + mm;
    double* fjac = wa4 + mm;
    double* xf = fjac + mm * nf;
    double* diag = xf + nf;
    double* qtf = diag + nf;
    double* wa1 = qtf + nf;
    double* wa2 = wa1 + nf;
    double* wa3 = wa2 + nf;
    for (int k = 0; k < nfree; ++k) xf[k] = p[freeIndex[k]];
    Problem pr{residual, npar, p, freeIndex, data};
    int nfev = 0;
    // MPFIT counts iterations (one Jacobian of nfree evaluations plus the
    // trial steps); MINPACK counts evaluations, so the limit is scaled.
    const int maxfev = kMaxIterations * (nfree + 1);
    const int info = lmdif(Trampoline, &pr, m, nfree, xf, fvec, kTolerance, kTolerance, kTolerance,
                           maxfev, 0.0, diag, 1, kStepBound, 0, &nfev, fjac, m, ipvt.get(), qtf,
                           wa1, wa2, wa3, wa4);
    for (int k = 0; k < nfree; ++k) p[freeIndex[k]] = xf[k];
    return info;
}

// Lower bound on one parameter, or none (index -1).
struct Bound {
    int index = -1;
    double floor = 0;
};

// The common frame of the four fits. p holds the start vector and gets the
// fitted parameters; false leaves it in an unspecified state.
bool RunFit(NumResidualFunc residual, uint32_t n, const double* x, const double* y, int npar,
            double* p, Bound bound) {
    if (!x || !y || n == 0 || n > static_cast<uint32_t>(INT_MAX)) return false;
    bool varies = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
        if (y[i] != y[0]) varies = true;
    }
    // Constant data carry no shape: the solver would "converge" to a zero
    // amplitude with an arbitrary centre and width and report success.
    if (!varies) return false;
    CBlock<double> errors = Alloc<double>(n);
    if (!errors) return false;
    std::fill(errors.get(), errors.get() + n, kPointError);
    NumFitData data{x, y, errors.get()};
    const int m = static_cast<int>(n);

    double start[8];
    std::copy(p, p + npar, start);
    if (Solve(residual, m, npar, p, nullptr, &data) <= 0) return false;
    if (bound.index >= 0 && p[bound.index] < bound.floor) {
        // The constrained optimum lies on the bound: peg the parameter there
        // and fit the others again from the start values.
        bool fixed[8] = {};
        fixed[bound.index] = true;
        std::copy(start, start + npar, p);
        p[bound.index] = bound.floor;
        if (Solve(residual, m, npar, p, fixed, &data) <= 0) return false;
    }
    for (int i = 0; i < npar; ++i) {
        if (!std::isfinite(p[i])) return false;
    }
    return true;
}

}  // namespace

// ---- Residual functions ----------------------------------------------------

int NUM_GaussLineResidual(int m, int, const double* p, double* deviates, double**, void* data) {
    return FillDeviates(m, p, deviates, data, [](double x, const double* q) {
        return Gauss(x, q[0], q[1], q[2]) + q[3] * x + q[4];
    });
}

int NUM_TwoGaussResidual(int m, int, const double* p, double* deviates, double**, void* data) {
    return FillDeviates(m, p, deviates, data, [](double x, const double* q) {
        return Gauss(x, q[0], q[1], q[2]) + Gauss(x, q[3], q[4], q[5]);
    });
}

int NUM_SigmoidUpResidual(int m, int, const double* p, double* deviates, double**, void* data) {
    return FillDeviates(m, p, deviates, data, [](double x, const double* q) {
        return q[2] / (1 + std::exp(-(q[0] * x + q[1]))) + q[3];
    });
}

int NUM_SigmoidDownResidual(int m, int, const double* p, double* deviates, double**, void* data) {
    return FillDeviates(m, p, deviates, data, [](double x, const double* q) {
        return q[2] / (1 + std::exp(q[0] * x + q[1])) + q[3];
    });
}

// ---- Fits ------------------------------------------------------------------

int NUM_FitGaussLine(uint32_t n, const double* x, const double* y, double startCentre,
                     double startAmplitude, double startSigma, double* centre, double* amplitude,
                     double* sigma, double* slope, double* offset) {
    if (!x || !y || n == 0) return 0;
    const double dx = x[n - 1] - x[0];
    double p[5] = {startCentre, startAmplitude, startSigma, dx != 0 ? (y[n - 1] - y[0]) / dx : 0.0,
                   // A start below the bound would be refused outright.
                   std::max(y[0], kOffsetFloor)};
    // Only the lower bound of the offset applies; an upper one is not wanted.
    if (!RunFit(NUM_GaussLineResidual, n, x, y, 5, p, Bound{4, kOffsetFloor})) return 0;
    Put(centre, p[0]);
    Put(amplitude, p[1]);
    Put(sigma, p[2]);
    Put(slope, p[3]);
    Put(offset, p[4]);
    return 1;
}

int NUM_FitTwoGauss(uint32_t n, const double* x, const double* y, double startCentre,
                    double startAmplitude, double startSigma, double* centre, double* amplitude,
                    double* sigma) {
    double p[6] = {startCentre,     startAmplitude,     startSigma,
                   startCentre + 1, 2 * startAmplitude, 20 * startSigma};
    if (!RunFit(NUM_TwoGaussResidual, n, x, y, 6, p, Bound{})) return 0;
    // On a single peak one component takes it all and the other fades to
    // no amplitude at an arbitrary centre, often nearer the start than the
    // real one; a component without amplitude is no answer.
    const bool firstGone = std::fabs(p[1]) <= kVanished * std::fabs(p[4]);
    const bool secondGone = std::fabs(p[4]) <= kVanished * std::fabs(p[1]);
    const double* pick = p;
    if (firstGone || (!secondGone && std::fabs(p[3] - startCentre) < std::fabs(p[0] - startCentre))) {
        pick = p + 3;
    }
    Put(centre, pick[0]);
    Put(amplitude, pick[1]);
    Put(sigma, pick[2]);
    return 1;
}

namespace {

int FitStep(NumResidualFunc residual, uint32_t n, const double* x, const double* y, double startP0,
            double startP1, double startAmplitude, double* p0, double* p1, double* amplitude,
            double* offset) {
    if (!x || !y || n == 0) return 0;
    double p[4] = {startP0, startP1, startAmplitude, y[0]};
    if (!RunFit(residual, n, x, y, 4, p, Bound{})) return 0;
    Put(p0, p[0]);
    Put(p1, p[1]);
    Put(amplitude, p[2]);
    Put(offset, p[3]);
    return 1;
}

}  // namespace

int NUM_FitSigmoid(uint32_t n, const double* x, const double* y, double startP0, double startP1,
                   double startAmplitude, double* p0, double* p1, double* amplitude, double* offset) {
    return FitStep(NUM_SigmoidUpResidual, n, x, y, startP0, startP1, startAmplitude, p0, p1,
                   amplitude, offset);
}

int NUM_FitSigmoidDown(uint32_t n, const double* x, const double* y, double startP0, double startP1,
                       double startAmplitude, double* p0, double* p1, double* amplitude,
                       double* offset) {
    return FitStep(NUM_SigmoidDownResidual, n, x, y, startP0, startP1, startAmplitude, p0, p1,
                   amplitude, offset);
}

int NUM_EvalGaussian(uint32_t n, const double* x, double centre, double amplitude, double sigma,
                     double* y) {
    if (!x || !y) return 0;
    for (uint32_t i = 0; i < n; ++i) y[i] = Gauss(x[i], centre, amplitude, sigma);
    return 1;
}

int NUM_FitGaussLog(uint32_t n, const double* x, const double* y, double* centre, double* height,
                    double* sigma) {
    if (!x || !y || n == 0) return 0;
    double lowest = y[0];
    for (uint32_t i = 1; i < n; ++i) lowest = std::min(lowest, y[i]);
    // The logarithm needs positive values; lifting the smallest to 1 keeps
    // every log at or above 0.
    const double shift = lowest < 1 ? 1 - lowest : 0;
    CBlock<double> logs = Alloc<double>(n);
    if (!logs) return 0;
    for (uint32_t i = 0; i < n; ++i) logs[i] = std::log(y[i] + shift);
    double a, b, c;
    if (NUM_FitParabola(n, x, logs.get(), &a, &b, &c) != 1 || !(a < 0)) return 0;
    const double mid = -b / (2 * a);
    const double s = std::sqrt(-1 / (2 * a));
    const double top = std::exp(c - a * mid * mid) - shift;
    if (!std::isfinite(mid) || !std::isfinite(s) || !std::isfinite(top)) return 0;
    Put(centre, mid);
    Put(height, top);
    Put(sigma, s);
    return 1;
}

// ---- Segments and the peak evaluation --------------------------------------

int NUM_IntersectSegments(int flags, double ax1, double ay1, double ax2, double ay2, double bx1,
                          double by1, double bx2, double by2, double* xOut, double* yOut) {
    const double rx = ax2 - ax1, ry = ay2 - ay1;
    const double sx = bx2 - bx1, sy = by2 - by1;
    const double qx = bx1 - ax1, qy = by1 - ay1;
    const double d = rx * sy - ry * sx;
    if (d == 0) return (qx * ry - qy * rx) == 0 ? -1 : 0;
    const double u = (qx * sy - qy * sx) / d;
    const double v = (qx * ry - qy * rx) / d;
    auto within = [&](double t, int startBit, int endBit) {
        const bool lowOk = t > 0 || (t == 0 && (flags & startBit));
        const bool highOk = t < 1 || (t == 1 && (flags & endBit));
        return lowOk && highOk;
    };
    if (!within(u, NUM_ISF_FIRST_START, NUM_ISF_FIRST_END) ||
        !within(v, NUM_ISF_SECOND_START, NUM_ISF_SECOND_END)) {
        return 0;
    }
    Put(xOut, ax1 + u * rx);
    Put(yOut, ay1 + u * ry);
    return 1;
}

int NUM_LineCrossesData(uint32_t k, const double* x, const double* y, double endX, double endY,
                        double peakX, double peakY) {
    if (!x || !y || k < 2) return 0;
    // A collinear stretch lies on the line rather than crossing it.
    auto crosses = [&](uint32_t from, uint32_t to, int flags) {
        return NUM_IntersectSegments(flags, endX, endY, peakX, peakY, x[from], y[from], x[to], y[to],
                                     nullptr, nullptr) == 1;
    };
    if (crosses(k - 1, k - 2, 0)) return 1;
    for (uint32_t j = k - 2; j >= 1; --j) {
        if (crosses(j, j - 1, NUM_ISF_FIRST_START)) return 1;
    }
    return 0;
}

namespace {

struct PeakShape {
    int left = 0, right = 0;            // ends after the crossing moves
    int innerLeft = 0, innerRight = 0;  // last points at or below the level
    double half = 0, level = 0;
    double leftEdge = 0, rightEdge = 0;
    double leftTriangle = 0, rightTriangle = 0;
};

// Ends, baseline and edges at half height of the peak at b.
bool EvaluatePeak(uint32_t n, const double* x, const double* y, uint32_t peak, double h,
                  bool rightByPeakSearch, PeakShape& s) {
    if (!x || !y || n < 3 || peak >= n - 1) return false;
    const int b = static_cast<int>(peak);
    int found;
    int right = static_cast<int>(n) - 1;
    const int hits = rightByPeakSearch ? NUM_FindPeaks(n - peak, y + peak, h, 0.1, 1, &found)
                                       : NUM_FindValleys(n - peak, y + peak, h, 0.1, 1, &found);
    if (hits == 1) right = b + found;
    int left = 0;
    if (NUM_FindValleysBack(peak + 1, y, h, 0.1, 1, &found) == 1) left = found;
    if (x[left] == x[right]) return false;
    // The point under the peak on the first baseline; the ends move while
    // the line from them to this point cuts through the data.
    const double under = y[left] + (y[right] - y[left]) * (x[b] - x[left]) / (x[right] - x[left]);
    while (left < b - 1 && NUM_LineCrossesData(static_cast<uint32_t>(b - left), x + left, y + left,
                                               x[left], y[left], x[b], under)) {
        ++left;
    }
    while (right > b + 1 && NUM_LineCrossesData(static_cast<uint32_t>(right - b), x + b, y + b,
                                                x[right], y[right], x[b], under)) {
        --right;
    }
    if (x[left] == x[right]) return false;
    const double base = y[left] + (y[right] - y[left]) * (x[b] - x[left]) / (x[right] - x[left]);
    s.left = left;
    s.right = right;
    s.half = (y[b] - base) / 2;
    s.level = base + s.half;
    const double level = s.level;
    auto cross = [&](int from, int to) {  // x where the segment from -> to reaches the level
        if (y[to] == y[from]) return x[to];
        return x[from] + (level - y[from]) * (x[to] - x[from]) / (y[to] - y[from]);
    };
    s.rightEdge = x[right];
    s.innerRight = right;
    if (y[right] < level) {
        for (int j = b + 1; j <= right; ++j) {
            if (y[j] <= level) {
                s.rightEdge = cross(j - 1, j);
                s.rightTriangle = (y[j - 1] - level) / 2 * (s.rightEdge - x[j - 1]);
                s.innerRight = j;
                break;
            }
        }
    }
    s.leftEdge = x[left];
    s.innerLeft = left;
    if (y[left] < level) {
        for (int j = b - 1; j >= left; --j) {
            if (y[j] <= level) {
                s.leftEdge = cross(j + 1, j);
                s.leftTriangle = (y[j + 1] - level) / 2 * (x[j + 1] - s.leftEdge);
                s.innerLeft = j;
                break;
            }
        }
    }
    return true;
}

}  // namespace

int NUM_AnalysePeak(uint32_t n, const double* x, const double* y, uint32_t peak, double minHeight,
                    double* width, double* halfHeight, double* centre, int* leftEnd, int* rightEnd,
                    double* splitAtHalfHeight, double* split, double* gaussCentre,
                    double* twoGaussCentre, double* apex, uint32_t apexWindow) {
    PeakShape s;
    if (!EvaluatePeak(n, x, y, peak, minHeight, false, s)) return 0;
    const double w = s.rightEdge - s.leftEdge;
    Put(width, w);
    Put(halfHeight, s.half);
    Put(centre, (s.rightEdge + s.leftEdge) / 2);
    Put(leftEnd, s.left);
    Put(rightEnd, s.right);
    const uint32_t innerCount = static_cast<uint32_t>(s.innerRight - s.innerLeft + 1);
    const double* ix = x + s.innerLeft;
    const double* iy = y + s.innerLeft;
    if (splitAtHalfHeight) {
        *splitAtHalfHeight =
            NUM_SplitArea(innerCount, ix, iy, NAN, NAN, s.leftTriangle - s.rightTriangle);
    }
    if (split) {
        *split = NUM_SplitArea(static_cast<uint32_t>(s.right - s.left + 1), x + s.left, y + s.left,
                               NAN, NAN, 0);
    }
    const double startSigma = w / kFwhmPerSigma;
    if (gaussCentre) {
        double c;
        *gaussCentre = NUM_FitGaussLine(innerCount, ix, iy, x[peak], 2 * s.half, startSigma, &c,
                                        nullptr, nullptr, nullptr, nullptr)
                           ? c
                           : 0;
    }
    if (twoGaussCentre) {
        double c;
        *twoGaussCentre =
            NUM_FitTwoGauss(innerCount, ix, iy, x[peak], 2 * s.half, startSigma, &c, nullptr, nullptr)
                ? c
                : 0;
    }
    if (apex) {
        const uint32_t half = apexWindow / 2;
        const uint32_t from = peak > half ? peak - half : 0;
        const uint32_t to = std::min<uint64_t>(n - 1, static_cast<uint64_t>(peak) + half);
        double a, b;
        if (NUM_FitParabola(to - from + 1, x + from, y + from, &a, &b, nullptr) == 1 && a != 0) {
            *apex = -b / (2 * a);
        } else {
            *apex = 0;
        }
    }
    return 1;
}

int NUM_GetPeakHalfWidthEx(uint32_t n, const double* x, const double* y, uint32_t peak,
                           double minHeight, double* width, double* halfHeight, double* centre,
                           int* leftValley, int* rightValley) {
    PeakShape s;
    if (!EvaluatePeak(n, x, y, peak, minHeight, true, s)) return 0;
    Put(width, s.rightEdge - s.leftEdge);
    Put(halfHeight, s.half);
    Put(centre, (s.rightEdge + s.leftEdge) / 2);
    Put(leftValley, s.left);
    Put(rightValley, s.right);
    return 1;
}
