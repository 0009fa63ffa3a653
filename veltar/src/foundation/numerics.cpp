/*
 * Numerical routines over plain double arrays: line and parabola fits, small linear systems,
 * means, searches, interpolation, areas, peaks and smoothing. The public NUM_ functions check
 * their arguments and hand shared work to helpers in the unnamed namespace, such as SolveLine for
 * the straight-line fits and ScanExtrema for the four peak and valley searches. No data is kept
 * between calls; apart from its outputs, NUM_SolveLinearSystem also sets the thread's last error
 * when it fails. Return conventions differ by routine: some give 1 for success, some give 0 for
 * success or a Win32 error code, and index searches give -1 when nothing matches. Routines that
 * interpolate or scan windows along x expect x in ascending order and do not check it.
 */
#include "foundation/numerics.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/core/win32.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Two x values closer than this are one abscissa.
constexpr double kSameX = DBL_EPSILON;  // 2^-52

// Pairs with the malloc in AllocDoubles; the default array deleter would call delete[] on memory
// that new[] did not supply.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using DoubleBlock = std::unique_ptr<double[], FreeDeleter>;

// The block is uninitialised, and null when malloc fails. Callers test for null and return an
// error code, so no exception leaves these routines for lack of memory.
DoubleBlock AllocDoubles(size_t count) {
    return DoubleBlock(static_cast<double*>(std::malloc(count * sizeof(double))));
}

// Makes an output optional: a null pointer skips the write. T is deduced from both arguments, so
// pointer and value types must agree exactly, hence the casts to int where an unsigned index is
// stored.
template <typename T>
void Put(T* out, T value) {
    if (out) *out = value;
}

struct LineSums {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
};

// The sums of the points taken about (x0, y0).
LineSums SumLine(uint32_t n, const double* x, const double* y, double x0 = 0, double y0 = 0) {
    LineSums s;
    for (uint32_t i = 0; i < n; ++i) {
        const double dx = x[i] - x0, dy = y[i] - y0;
        s.sx += dx;
        s.sy += dy;
        s.sxx += dx * dx;
        s.sxy += dx * dy;
    }
    return s;
}

// The shared core of the straight-line fits; no outputs written on failure.
// The normal equations are summed about the first point: summed raw, points
// far from 0 leave the determinant the small difference of two large sums
// (a window of 121 points 0.1 apart at x near 1e6 lost its slope's fifth
// digit).
bool SolveLine(uint32_t n, const double* x, const double* y, double& slope, double& intercept) {
    if (!x || !y || n == 0) return false;
    const LineSums s = SumLine(n, x, y, x[0], y[0]);
    const double dn = n;
    // Zero for a single point or when the x values are all equal, since no slope is defined then.
    // Example: (10,1) and (12,5) give sx 2, sy 4, sxx 4, sxy 8, so det = 2*4 - 2*2 = 4 and the
    // slope is (16 - 8) / 4 = 2.
    const double det = dn * s.sxx - s.sx * s.sx;
    if (det == 0) return false;
    slope = (dn * s.sxy - s.sx * s.sy) / det;
    // Moves the line back from the first point to x = 0. In the example above this is 1 + (4 -
    // 2*2)/2 - 2*10 = -19, and 2*10 - 19 gives back the 1 at x = 10.
    intercept = y[0] + (s.sy - s.sx * slope) / dn - slope * x[0];
    return true;
}

// Both limits start at 0, so largest is at least 0 and smallest at most 0 even when the points lie
// entirely on one side of the line.
void ResidualBand(uint32_t n, const double* x, const double* y, double slope, double intercept,
                  double& largest, double& smallest) {
    largest = 0;
    smallest = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double r = y[i] - (intercept + slope * x[i]);
        if (r > largest) largest = r;
        if (r < smallest) smallest = r;
    }
}

// r² = SSreg / SStot, taken as 1 when the data have no spread or the model
// explains at least all of it.
double CoefficientOfDetermination(double ssReg, double ssTot) {
    if (ssTot == 0 || !(ssTot > ssReg)) return 1.0;
    return ssReg / ssTot;
}

// The peak searches walk the points in one direction and compare values of
// one sign: valleys are peaks of -y, the backward searches walk from n - 1.
int ScanExtrema(uint32_t n, const double* y, double h, double ratio, uint32_t maxCount, int* indices,
                bool backward, bool valleys) {
    if (n < 2 || maxCount == 0 || !y || !indices) return 0;
    // The scan works on walk positions k; pos turns them into array indices, so the reported
    // indices refer to y in either direction.
    auto pos = [&](uint32_t k) { return backward ? n - 1 - k : k; };
    auto val = [&](uint32_t k) { return valleys ? -y[pos(k)] : y[pos(k)]; };
    const double fall = h * ratio;
    uint32_t d = 0, c = 0;
    uint32_t found = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const double vc = val(c);
        // Tested before c and d take in point j, because j is the point that confirms the drop. A
        // maximum at the end of the walk has no later point to confirm it and is not reported.
        if (d < c && c < j && vc - val(d) >= h && vc - val(j) >= fall) {
            indices[found++] = static_cast<int>(pos(c));
            if (found == maxCount) break;
            // The next peak has to rise by h again from here, so wiggles on the falling side of
            // this one are not counted on its old valley.
            d = c = j;
            continue;
        }
        const double vj = val(j);
        // The strict comparison keeps the first point of a plateau in walk order, which is the one
        // with the highest index in a backward search.
        if (vj > vc) c = j;
        // A new low drops the unconfirmed candidate as well, since a peak has to come after its
        // valley.
        if (vj < val(d)) {
            d = j;
            c = j;
        }
    }
    return static_cast<int>(found);
}

// The offset is the line's value at x0, not at x = 0. The area routines pass x[0] as x0, so an
// intercept from the NUM_Fit routines must first be converted to the value at x[0].
double LineAt(double slope, double offset, double x0, double x) { return offset + slope * (x - x0); }

// The baseline through the first and last point; flat at 0 when both share
// one x.
void EndPointLine(uint32_t n, const double* x, const double* y, double& slope, double& offset) {
    const double dx = x[n - 1] - x[0];
    if (dx == 0) {
        slope = 0;
        offset = 0;
    } else {
        slope = (y[n - 1] - y[0]) / dx;
        offset = y[0];
    }
}

// Start of the tail window: the first i going back from n - 2 to first with
// x[n-1] - x[i] >= width; -1 while the window is not filled.
long TailWindowIndex(uint32_t n, const double* x, uint32_t first, double width) {
    if (n < 2 || first > n - 2) return -1;
    // A signed counter lets the loop end when first is 0; an unsigned one would wrap round instead
    // of going below 0.
    for (long i = static_cast<long>(n) - 2; i >= static_cast<long>(first); --i) {
        if (x[n - 1] - x[i] >= width) return i;
    }
    return -1;
}

}  // namespace

// ---- Straight lines and parabolas ------------------------------------------

int NUM_FitLine(uint32_t n, const double* x, const double* y, double* slope, double* intercept) {
    double k, q;
    if (!SolveLine(n, x, y, k, q)) return 0;
    Put(slope, k);
    Put(intercept, q);
    return 1;
}

// Fits as NUM_FitLine does, then compares the spread of the fitted values about the mean of y with
// the spread of y itself. A perfect line gives 1; a level line through scattered data gives 0.
int NUM_FitLineR2(uint32_t n, const double* x, const double* y, double* slope, double* intercept,
                  double* r2) {
    double k, q;
    if (!SolveLine(n, x, y, k, q)) return 0;
    double mean = 0;
    for (uint32_t i = 0; i < n; ++i) mean += y[i];
    mean /= n;
    double ssTot = 0, ssReg = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double dy = y[i] - mean;
        const double dm = (k * x[i] + q) - mean;
        ssTot += dy * dy;
        ssReg += dm * dm;
    }
    Put(slope, k);
    Put(intercept, q);
    Put(r2, CoefficientOfDetermination(ssReg, ssTot));
    return 1;
}

int NUM_FitLineBand(uint32_t n, const double* x, const double* y, double* slope, double* intercept,
                    double* largest, double* smallest) {
    double k, q;
    if (!SolveLine(n, x, y, k, q)) return 0;
    double hi, lo;
    ResidualBand(n, x, y, k, q, hi, lo);
    Put(slope, k);
    Put(intercept, q);
    Put(largest, hi);
    Put(smallest, lo);
    return 1;
}

// Minimises the squared relative errors, so each point is weighted by 1/y². The factor y in the
// usual sums cancels one power, which is why t and sxy use inv while w, s and sxx use inv2.
int NUM_FitLineRelWeighted(uint32_t n, const double* x, const double* y, double* slope,
                           double* intercept) {
    if (!x || !y || n == 0) return 0;
    double w = 0, t = 0, s = 0, sxx = 0, sxy = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // A relative error has no meaning at y = 0, and 1/y would be infinite and spoil the sums,
        // so such points are left out.
        if (y[i] == 0) continue;
        const double inv = 1.0 / y[i];
        const double inv2 = inv * inv;
        w += inv2;
        t += inv;
        s += x[i] * inv2;
        sxx += x[i] * x[i] * inv2;
        sxy += x[i] * inv;
    }
    const double det = w * sxx - s * s;
    if (w == 0 || t == 0 || det == 0) return 0;
    const double k = (w * sxy - s * t) / det;
    Put(slope, k);
    Put(intercept, (t - s * k) / w);
    return 1;
}

// With the intercept given, the slope is the sum of x*(y - intercept) over the sum of x². The sums
// must be taken about 0, SumLine's default, because the line is pinned at x = 0. Fails when the x
// values are all 0.
int NUM_FitSlopeFixedOffset(uint32_t n, const double* x, const double* y, double intercept,
                            double* slope) {
    if (!x || !y || n == 0) return 0;
    const LineSums s = SumLine(n, x, y);
    if (s.sxx == 0) return 0;
    Put(slope, (s.sxy - intercept * s.sx) / s.sxx);
    return 1;
}

// Here 0 means success, unlike the fits, which return 1. With n = 0 both limits come back as 0.
int NUM_GetResidualBand(uint32_t n, const double* x, const double* y, double slope, double intercept,
                        double* largest, double* smallest) {
    if (!x || !y) return ERROR_INVALID_HANDLE;
    double hi, lo;
    ResidualBand(n, x, y, slope, intercept, hi, lo);
    Put(largest, hi);
    Put(smallest, lo);
    return 0;
}

// Least squares for a*x² + b*x + c. Test the result against 1: a failed fit gives 0, but null
// arrays give ERROR_INVALID_HANDLE, which is also nonzero.
int NUM_FitParabola(uint32_t n, const double* x, const double* y, double* a, double* b, double* c) {
    if (n == 0) return 0;
    if (!x || !y) return ERROR_INVALID_HANDLE;
    double mx = 0, my = 0;
    for (uint32_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= n;
    my /= n;
    // Centring keeps the moments small when x sits far from 0 (minutes late
    // in a run), where raw power sums would lose every significant digit.
    double s2 = 0, s3 = 0, s4 = 0, t1 = 0, t2 = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double u = x[i] - mx, v = y[i] - my, u2 = u * u;
        s2 += u2;
        s3 += u2 * u;
        s4 += u2 * u2;
        t1 += u * v;
        t2 += u2 * v;
    }
    const double dn = n;
    // About the means the sums of u and v are zero, so those terms drop out of the 3x3 normal
    // equations, and this is the determinant that remains.
    const double det = dn * s4 * s2 - dn * s3 * s3 - s2 * s2 * s2;
    // The limit is absolute and so depends on the units of x: three points 1 apart give det 4, but
    // three points 0.001 apart give about 4e-18 and are refused. The negated comparison also turns
    // away a NaN.
    if (!(std::fabs(det) >= 1e-12)) return 0;
    const double ac = dn * (t2 * s2 - s3 * t1) / det;
    const double bc = (dn * s4 * t1 - dn * t2 * s3 - s2 * s2 * t1) / det;
    const double cc = (s3 * s2 * t1 - s2 * s2 * t2) / det;
    Put(a, ac);
    // Expands ac*(x - mx)² + bc*(x - mx) + cc + my back into powers of x.
    Put(b, bc - 2 * ac * mx);
    Put(c, cc + ac * mx * mx - bc * mx + my);
    return 1;
}

namespace {

// Builds the 3x3 system row by row with the unknowns in the order a, b, c, so both solvers return
// p[0] as the x² coefficient. The sums are raw, not centred as in NUM_FitParabola.
void QuadraticNormalEquations(uint32_t n, const double* x, const double* y, double m[9], double r[3]) {
    double s1 = 0, s2 = 0, s3 = 0, s4 = 0, t0 = 0, t1 = 0, t2 = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double xi = x[i], x2 = xi * xi;
        s1 += xi;
        s2 += x2;
        s3 += x2 * xi;
        s4 += x2 * x2;
        t0 += y[i];
        t1 += xi * y[i];
        t2 += x2 * y[i];
    }
    const double rows[9] = {s4, s3, s2, s3, s2, s1, s2, s1, static_cast<double>(n)};
    std::memcpy(m, rows, sizeof rows);
    r[0] = t2;
    r[1] = t1;
    r[2] = t0;
}

}  // namespace

int NUM_FitQuadraticR2(uint32_t n, const double* x, const double* y, double* a, double* b, double* c,
                       double* r2) {
    if (!x || !y || n < 2) return 0;
    double m[9], r[3], p[3];
    QuadraticNormalEquations(n, x, y, m, r);
    // On a singular matrix this returns 0 with the outputs untouched and the last error set by the
    // solver.
    if (!NUM_SolveLinearSystem(3, m, r, p)) return 0;
    double mean = 0;
    for (uint32_t i = 0; i < n; ++i) mean += y[i];
    mean /= n;
    double ssTot = 0, ssReg = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double fit = (p[0] * x[i] + p[1]) * x[i] + p[2];
        ssTot += (y[i] - mean) * (y[i] - mean);
        ssReg += (fit - mean) * (fit - mean);
    }
    Put(a, p[0]);
    Put(b, p[1]);
    Put(c, p[2]);
    // Flat data fitted exactly would give 0/0; they are explained in full.
    Put(r2, ssTot == 0 ? 1.0 : ssReg / ssTot);
    return 1;
}

int NUM_FitQuadratic3(uint32_t n, const double* x, const double* y, double* a, double* b, double* c) {
    // With n = 0 the arrays are not read: the matrix is all zeros and NUM_Solve3x3 rejects it at
    // its first pivot, so the result is 0.
    if (n > 0 && (!x || !y)) return ERROR_INVALID_HANDLE;
    double m[9], r[3], p[3];
    QuadraticNormalEquations(n, x, y, m, r);
    if (!NUM_Solve3x3(m, r, p)) return 0;
    Put(a, p[0]);
    Put(b, p[1]);
    Put(c, p[2]);
    return 1;
}

// Gaussian elimination with row exchange, then back substitution. The work is done on a copy and
// the result is written at the end, so solution may share memory with the inputs and stays
// untouched on failure.
int NUM_Solve3x3(const double* matrix, const double* rhs, double* solution) {
    if (!matrix || !rhs || !solution) return 0;
    double w[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) w[i][j] = matrix[i * 3 + j];
        w[i][3] = rhs[i];
    }
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        // Taking the largest remaining entry as pivot keeps the factors f at most 1 in size, which
        // limits the growth of rounding errors.
        for (int r = col + 1; r < 3; ++r) {
            if (std::fabs(w[r][col]) > std::fabs(w[pivot][col])) pivot = r;
        }
        if (!(std::fabs(w[pivot][col]) >= 1e-12)) return 0;
        if (pivot != col) {
            for (int j = 0; j < 4; ++j) std::swap(w[col][j], w[pivot][j]);
        }
        for (int r = col + 1; r < 3; ++r) {
            // The factor must be taken before the inner loop, whose first step clears w[r][col].
            const double f = w[r][col] / w[col][col];
            for (int j = col; j < 4; ++j) w[r][j] -= f * w[col][j];
        }
    }
    double p[3];
    // Solved from the last row up, as row i needs the unknowns after it.
    for (int i = 2; i >= 0; --i) {
        double s = w[i][3];
        for (int j = i + 1; j < 3; ++j) s -= w[i][j] * p[j];
        p[i] = s / w[i][i];
    }
    std::memcpy(solution, p, sizeof p);
    return 1;
}

// Gauss-Jordan elimination on a heap copy of the matrix with rhs as an extra column. The left part
// is reduced to the identity, which leaves the solution in the last column without back
// substitution. The matrix is row-major, n by n, with n at least 2.
int NUM_SolveLinearSystem(uint32_t n, const double* matrix, const double* rhs, double* solution) {
    if (!matrix || !rhs || n < 2) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const size_t cols = static_cast<size_t>(n) + 1;
    DoubleBlock work = AllocDoubles(static_cast<size_t>(n) * cols);
    if (!work) {
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    double* w = work.get();
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(w + i * cols, matrix + i * n, n * sizeof(double));
        w[i * cols + n] = rhs[i];
    }
    for (size_t i = 0; i < n; ++i) {
        size_t pivot = i;
        for (size_t r = i + 1; r < n; ++r) {
            if (std::fabs(w[r * cols + i]) > std::fabs(w[pivot * cols + i])) pivot = r;
        }
        // Only an exact zero counts as singular here, while NUM_Solve3x3 already refuses pivots
        // below 1e-12. A nearly singular matrix can therefore pass and give very large values.
        if (w[pivot * cols + i] == 0) {
            SetLastError(ERROR_BAD_COMMAND);  // singular
            return 0;
        }
        if (pivot != i) {
            for (size_t j = 0; j < cols; ++j) std::swap(w[i * cols + j], w[pivot * cols + j]);
        }
        double* row = w + i * cols;
        // Copied first because the loop turns row[i] itself into 1; dividing by row[i] directly
        // would leave the later columns unscaled.
        const double p = row[i];
        for (size_t j = 0; j < cols; ++j) row[j] /= p;
        // Rows above the pivot are cleared too, not just those below; this is what makes back
        // substitution unnecessary.
        for (size_t r = 0; r < n; ++r) {
            if (r == i) continue;
            double* other = w + r * cols;
            const double f = other[i];
            if (f == 0) continue;
            for (size_t j = 0; j < cols; ++j) other[j] -= f * row[j];
        }
    }
    // With a null solution the call still tells whether the matrix could be reduced.
    if (solution) {
        for (size_t i = 0; i < n; ++i) solution[i] = w[i * cols + n];
    }
    return 1;
}

// ---- Statistics and searches -----------------------------------------------

double NUM_Mean(uint32_t n, const double* y) {
    if (n == 0 || !y) return kNaN;
    double s = 0;
    for (uint32_t i = 0; i < n; ++i) s += y[i];
    return s / n;
}

// The signs of the weights are ignored. Null weights give the plain mean, and weights that are all
// zero give the zero sum for finite y instead of 0/0.
double NUM_WeightedMean(uint32_t n, const double* y, const double* weights) {
    if (n == 0 || !y) return kNaN;
    if (!weights) return NUM_Mean(n, y);
    double sum = 0, sw = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double w = std::fabs(weights[i]);
        sum += w * y[i];
        sw += w;
    }
    return sw == 0 ? sum : sum / sw;
}

// Reduces n points to m bin means, with m below n. The end of one bin is computed like the start
// of the next, so the bins cover the data without gap or overlap. For n = 5 and m = 2 the cut is
// 5/2, which MulDiv rounds to 3, giving bins of 3 and 2 points.
int NUM_DecimateMean(uint32_t n, const double* x, const double* y, uint32_t m, double* xOut,
                     double* yOut) {
    if (!x || !y || m == 0 || m >= n || n > static_cast<uint32_t>(INT_MAX)) return 0;
    const int in = static_cast<int>(n), im = static_cast<int>(m);
    for (int k = 0; k < im; ++k) {
        // MulDiv forms the product in 64 bits, so k * n may exceed the int range. The n limit
        // above exists because it takes signed ints.
        const int from = MulDiv(k, in, im);
        const int to = MulDiv(k + 1, in, im);  // one past the bin
        double sx = 0, sy = 0;
        for (int i = from; i < to; ++i) {
            sx += x[i];
            sy += y[i];
        }
        const int count = to - from;
        if (xOut) xOut[k] = count > 0 ? sx / count : kNaN;
        if (yOut) yOut[k] = count > 0 ? sy / count : kNaN;
    }
    return 1;
}

// Ties keep the lowest index, and the returned index counts from the beginning of y, not from
// start.
int NUM_FindMax(uint32_t n, const double* y, uint32_t start, double* value) {
    if (n == 0 || !y || start >= n) return -1;
    uint32_t best = start;
    for (uint32_t i = start + 1; i < n; ++i) {
        if (y[i] > y[best]) best = i;
    }
    Put(value, y[best]);
    return static_cast<int>(best);
}

int NUM_FindMin(uint32_t n, const double* y, uint32_t start, double* value) {
    if (n == 0 || !y || start >= n) return -1;
    uint32_t best = start;
    for (uint32_t i = start + 1; i < n; ++i) {
        if (y[i] < y[best]) best = i;
    }
    Put(value, y[best]);
    return static_cast<int>(best);
}

int NUM_FindMinMax(uint32_t n, const double* y, uint32_t start, int* minIndex, double* minValue,
                   int* maxIndex, double* maxValue) {
    if (n == 0 || !y || start >= n) return 0;
    uint32_t lo = start, hi = start;
    for (uint32_t i = start + 1; i < n; ++i) {
        if (y[i] < y[lo]) lo = i;
        if (y[i] > y[hi]) hi = i;
    }
    Put(minIndex, static_cast<int>(lo));
    Put(minValue, y[lo]);
    Put(maxIndex, static_cast<int>(hi));
    Put(maxValue, y[hi]);
    return 1;
}

// Searches into locals, so the pointers may be null and nothing is written when the search fails
// and NaN is returned.
double NUM_GetSpan(uint32_t n, const double* y, int* minIndex, int* maxIndex, double* minValue,
                   double* maxValue) {
    int lo, hi;
    double vlo, vhi;
    if (!NUM_FindMinMax(n, y, 0, &lo, &vlo, &hi, &vhi)) return kNaN;
    Put(minIndex, lo);
    Put(maxIndex, hi);
    Put(minValue, vlo);
    Put(maxValue, vhi);
    return vhi - vlo;
}

// Averages y over the run of equal x that begins at index. It looks forward only, so index should
// be the first point of the run. The tolerance is absolute: from |x| = 2 upwards neighbouring
// doubles are at least that far apart, and only identical values match.
int NUM_AverageEqualX(uint32_t n, const double* x, const double* y, uint32_t index, double* meanY,
                      double* xOut) {
    if (!x || !y || index >= n) return 0;
    const double x0 = x[index];
    double sum = 0;
    uint32_t count = 0;
    for (uint32_t i = index; i < n && std::fabs(x[i] - x0) < kSameX; ++i) {
        sum += y[i];
        ++count;
    }
    // A NaN x matches nothing, not even itself; it stands alone.
    Put(meanY, count ? sum / count : y[index]);
    Put(xOut, x0);
    return 1;
}

int NUM_FindFirstAtLeast(uint32_t n, const double* y, uint32_t start, double value) {
    if (!y) return -1;
    for (uint32_t i = start; i < n; ++i) {
        if (y[i] >= value) return static_cast<int>(i);
    }
    return -1;
}

// Returns the end of the unbroken run of values <= value from start, not the last such value in
// the array: for 1, 2, 5, 3 with value 3 and start 0 it gives 1. If y[start] is already higher the
// result is start - 1.
int NUM_FindLastAtMost(uint32_t n, const double* y, uint32_t start, double value) {
    if (!y || start >= n) return -1;
    uint32_t i = start;
    while (i < n && y[i] <= value) ++i;
    return static_cast<int>(i) - 1;
}

// ---- Interpolation, crossings and areas --------------------------------------

double NUM_InterpolateInside(uint32_t n, const double* x, const double* y, double v, int* segment) {
    if (!x || !y || n < 2) return kNaN;
    // Written so that a NaN v fails too and gives NaN, like a v outside the x range.
    if (!(v >= x[0] && v <= x[n - 1])) return kNaN;
    uint32_t i = 1;
    while (i < n - 1 && x[i] < v) ++i;
    Put(segment, static_cast<int>(i - 1));
    const double dx = x[i] - x[i - 1];
    if (dx < kSameX) return y[i - 1];
    return y[i - 1] + (v - x[i - 1]) * (y[i] - y[i - 1]) / dx;
}

int NUM_InterpolateClamped(uint32_t n, const double* x, const double* y, double v, double* out) {
    if (!x || !y || n == 0) return 0;
    if (v <= x[0]) {
        Put(out, y[0]);
        return 1;
    }
    if (v >= x[n - 1]) {
        Put(out, y[n - 1]);
        return 1;
    }
    for (uint32_t i = 1; i < n; ++i) {
        if (x[i] >= v) {
            const double dx = x[i] - x[i - 1];
            Put(out, dx == 0 ? y[i] : y[i - 1] + (v - x[i - 1]) * (y[i] - y[i - 1]) / dx);
            return 1;
        }
    }
    // A NaN v fails the comparisons above and ends here, with out untouched.
    return 0;
}

// Finds the crossing of level nearest to x0 within x0 ± halfWindow. Segments reaching over the
// window's edges are examined too, but a crossing counts only if it lies inside. Of two equally
// near crossings the earlier one is kept.
int NUM_FindLevelCrossing(uint32_t n, const double* x, const double* y, double x0, double level,
                          double halfWindow, double tolerance, double* xOut) {
    if (!x || !y || n == 0) return 0;
    const double lo = x0 - halfWindow, hi = x0 + halfWindow;
    auto inside = [&](double v) { return v >= lo && v <= hi; };
    // Segments from the last point before the window to the first point at
    // or after its end.
    uint32_t s = 0;
    while (s + 1 < n && x[s + 1] < lo) ++s;
    uint32_t e = s;
    while (e + 1 < n && x[e] < hi) ++e;
    // No segment to examine: the points end at s, or x[s] is already at or past the window's end.
    // That single point counts if it is inside and within tolerance.
    if (s == e) {
        if (inside(x[s]) && std::fabs(y[s] - level) < tolerance) {
            Put(xOut, x[s]);
            return 1;
        }
        return 0;
    }
    bool found = false;
    double best = 0;
    for (uint32_t i = s; i < e; ++i) {
        const double x1 = x[i], y1 = y[i], x2 = x[i + 1], y2 = y[i + 1];
        double cx;
        // A segment that rises or falls by no more than twice the tolerance is treated as flat,
        // since dividing by so small a difference would place the crossing almost at random. It
        // matches when its middle is near the level, and the end nearer x0 is taken.
        if (std::fabs(y2 - y1) > 2 * tolerance) {
            const double t = (level - y1) / (y2 - y1);
            if (!(t >= 0 && t <= 1)) continue;
            cx = x1 + t * (x2 - x1);
        } else if (std::fabs(level - (y1 + y2) / 2) <= tolerance) {
            cx = std::fabs(x1 - x0) < std::fabs(x2 - x0) ? x1 : x2;
        } else {
            continue;
        }
        if (!inside(cx)) continue;
        if (!found || std::fabs(cx - x0) < std::fabs(best - x0)) {
            best = cx;
            found = true;
        }
    }
    if (found) Put(xOut, best);
    return found ? 1 : 0;
}

// Mode 1 measures the area above the lowest y; other modes measure down to 0. Segments where x
// does not increase add nothing.
double NUM_TrapezoidArea(uint32_t n, const double* x, const double* y, int mode) {
    if (!x || !y) return kNaN;
    if (n < 2) return 0;
    double base = 0;
    if (mode == 1) {
        base = y[0];
        for (uint32_t i = 1; i < n; ++i) base = std::fmin(base, y[i]);
    }
    double area = 0;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (!(x[i + 1] > x[i])) continue;
        area += ((y[i] + y[i + 1]) / 2 - base) * (x[i + 1] - x[i]);
    }
    return area;
}

// Area between the data and a baseline, with parts below the line counted as negative. A NaN slope
// asks for the line through the end points and replaces the given offset as well.
double NUM_AreaAboveLine(uint32_t n, const double* x, const double* y, double slope, double offset) {
    if (!x || !y) return kNaN;
    if (n < 2) return 0;
    if (std::isnan(slope)) EndPointLine(n, x, y, slope, offset);
    double area = 0;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (!(x[i + 1] > x[i])) continue;
        // The line's value at the middle times the segment width is its exact area, so no separate
        // integration is needed.
        const double mid = (x[i] + x[i + 1]) / 2;
        area += ((y[i] + y[i + 1]) / 2 - LineAt(slope, offset, x[0], mid)) * (x[i + 1] - x[i]);
    }
    return area;
}

// Finds the x at which the area above the baseline on the left, plus extraArea, equals the area on
// the right. A NaN slope or offset selects the end-point line, and a NaN extraArea counts as 0.
double NUM_SplitArea(uint32_t n, const double* x, const double* y, double slope, double offset,
                     double extraArea) {
    if (!x || !y || n == 0) return kNaN;
    if (n < 2) return x[0];
    if (std::isnan(slope) || std::isnan(offset)) EndPointLine(n, x, y, slope, offset);
    if (std::isnan(extraArea)) extraArea = 0;
    auto segArea = [&](uint32_t i) {
        const double mid = (x[i] + x[i + 1]) / 2;
        return ((y[i] + y[i + 1]) / 2 - LineAt(slope, offset, x[0], mid)) * (x[i + 1] - x[i]);
    };
    double left = extraArea, right = 0;
    uint32_t l = 0, r = n - 2;
    while (l < r) {
        const double al = segArea(l), ar = segArea(r);
        // Grows the side that would stay smaller, moving inwards from both ends until one segment,
        // l, is left to be divided.
        if (right + ar >= left + al) {
            left += al;
            ++l;
        } else {
            right += ar;
            --r;
        }
    }
    const double x1 = x[l], x2 = x[l + 1];
    if (x2 == x1) return x1;
    const double h1 = y[l] - LineAt(slope, offset, x[0], x1);
    const double h2 = y[l + 1] - LineAt(slope, offset, x[0], x2);
    // Inside the segment the height is h1 + e*(x - x1). Setting the left area equal to the right
    // gives e*x² + g*x + k = 0. For x 0 to 2, y 0 to 2 and baseline 0: e = 1, g = 0, k = -2, so x
    // = 1.414, with area 1 on each side.
    const double e = (h2 - h1) / (x2 - x1);
    const double f = 2 * e;
    const double g = 2 * h1 - 2 * x1 * e;
    const double k = left + x1 * (x1 * e - 2 * h1) - right - (x2 - x1) * (h1 + h2) / 2;
    // Constant height across the segment leaves a linear equation; if g is 0 as well there is no
    // height to divide and no single answer.
    if (e == 0) return g == 0 ? kNaN : -k / g;
    const double disc = g * g - 4 * e * k;
    if (disc < 0) return kNaN;
    const double root = std::sqrt(disc);
    const double first = (-g - root) / f;
    if (first >= x1 && first <= x2) return first;
    return (root - g) / f;
}

// ---- Tail of a growing signal -------------------------------------------------

uint32_t NUM_FindTailWindowStart(uint32_t n, const double* x, double width) {
    if (!x || n < 2) return 0;
    for (uint32_t i = n - 1; i >= 1; --i) {
        if (x[n - 1] - x[i - 1] >= width) return i;
    }
    return 0;
}

// Compares just two points, the last and the one at the window's start. An unfilled window gives
// 0, which a caller cannot tell from no change.
double NUM_CalcTailDifference(uint32_t n, const double* x, const double* y, uint32_t first,
                              double width) {
    if (!x || !y) return 0;
    const long i = TailWindowIndex(n, x, first, width);
    return i < 0 ? 0 : y[n - 1] - y[i];
}

// Uses the fitted slope over the window instead of its end points, so a single noisy reading
// matters less. The slope is scaled to width even when the points found span more than that.
double NUM_CalcTailChange(uint32_t n, const double* x, const double* y, uint32_t first, double width) {
    if (!x || !y) return 0;
    const long i = TailWindowIndex(n, x, first, width);
    if (i < 0) return 0;
    double slope;
    if (!NUM_FitLine(n - static_cast<uint32_t>(i), x + i, y + i, &slope, nullptr)) return 0;
    return slope * width;
}

// ---- Peaks, valleys and widths ---------------------------------------------

int NUM_FindPeaks(uint32_t n, const double* y, double h, double ratio, uint32_t maxCount,
                  int* indices) {
    return ScanExtrema(n, y, h, ratio, maxCount, indices, false, false);
}

int NUM_FindValleys(uint32_t n, const double* y, double h, double ratio, uint32_t maxCount,
                    int* indices) {
    return ScanExtrema(n, y, h, ratio, maxCount, indices, false, true);
}

int NUM_FindValleysBack(uint32_t n, const double* y, double h, double ratio, uint32_t maxCount,
                        int* indices) {
    return ScanExtrema(n, y, h, ratio, maxCount, indices, true, true);
}

int NUM_FindPeaksBack(uint32_t n, const double* y, double h, double ratio, uint32_t maxCount,
                      int* indices) {
    return ScanExtrema(n, y, h, ratio, maxCount, indices, true, false);
}

// Walks back from the end, keeping the highest point in top. The search is armed once top exceeds
// the last value by height, and ends when the signal falls depth below top. For 0, 9, 5, 1 with
// depth 3 and height 2 it arms at 5, moves top to 9 and returns index 1 on reaching 0.
int NUM_FindLastPeak(uint32_t n, const double* y, uint32_t first, double depth, double height) {
    if (!y || n == 0 || first >= n - 1) return -1;
    const double last = y[n - 1];
    uint32_t top = n - 1;
    bool armed = false;
    for (long j = static_cast<long>(n) - 2; j >= static_cast<long>(first); --j) {
        if (y[j] > y[top]) {
            top = static_cast<uint32_t>(j);
            if (y[top] > last + height) armed = true;
        } else if (armed && y[j] < y[top] - depth) {
            return static_cast<int>(top);
        }
    }
    return -1;
}

// Finds a valley on either side of peak, draws a baseline between them and measures the width
// halfway up from that line. The peak needs at least one point after it. Without a confirmed
// valley the first or last point is used instead.
int NUM_GetPeakHalfWidth(uint32_t n, const double* x, const double* y, uint32_t peak, double minHeight,
                         double* width, double* halfHeight, double* centre, int* leftValley,
                         int* rightValley) {
    if (!x || !y || n < 3 || peak >= n - 1) return 0;
    int found;
    int right = static_cast<int>(n) - 1;
    // This search runs on the array from peak onwards, so its index is relative and peak is added.
    // The backward search below starts at y itself and returns an absolute index.
    if (NUM_FindValleys(n - peak, y + peak, minHeight, 0.1, 1, &found) == 1) right = peak + found;
    int left = 0;
    if (NUM_FindValleysBack(peak + 1, y, minHeight, 0.1, 1, &found) == 1) left = found;
    if (x[left] == x[right]) return 0;
    const double slope = (y[right] - y[left]) / (x[right] - x[left]);
    // Baseline height under the peak. With valleys (0,0) and (10,2) and a peak of 11 at x = 5,
    // base is 1, half is 5 and the level is 6.
    const double base = y[left] + slope * (x[peak] - x[left]);
    const double half = (y[peak] - base) / 2;
    const double level = base + half;
    auto cross = [&](int from, int to) {  // x where from -> to reaches the level
        if (y[to] == y[from]) return x[to];
        return x[from] + (level - y[from]) * (x[to] - x[from]) / (y[to] - y[from]);
    };
    double rightEdge = x[right];
    // If the valley lies at or above the half level, the signal need not cross it on this side and
    // the edge stays at the valley.
    if (y[right] < level) {
        for (int j = static_cast<int>(peak) + 1; j <= right; ++j) {
            if (y[j] <= level) {
                rightEdge = cross(j - 1, j);
                break;
            }
        }
    }
    double leftEdge = x[left];
    if (y[left] < level) {
        for (int j = static_cast<int>(peak) - 1; j >= left; --j) {
            if (y[j] <= level) {
                leftEdge = cross(j + 1, j);
                break;
            }
        }
    }
    Put(width, rightEdge - leftEdge);
    Put(halfHeight, half);
    Put(centre, (rightEdge + leftEdge) / 2);
    Put(leftValley, left);
    Put(rightValley, right);
    return 1;
}

// Returns 0 on success. Given weights must hold as many entries as the requested window, even if
// that exceeds n.
int NUM_SmoothMovingAverage(uint32_t n, const double* source, double* target, uint32_t window,
                            const double* weights) {
    if (!source || !target) return ERROR_INVALID_HANDLE;
    if (n == 0) return 0;
    if (window < 2) {
        if (target != source) std::memmove(target, source, n * sizeof(double));
        return 0;
    }
    uint32_t shift = 0;
    if (window > n) {
        // Keep the weights centred on the shortened window.
        shift = (window - n) / 2;
        window = n;
    }
    // Smoothing in place must still read the unsmoothed neighbours.
    DoubleBlock copy;
    const double* src = source;
    // Only identical pointers are recognised; arrays that overlap in part would have neighbours
    // overwritten before they are read.
    if (source == target) {
        copy = AllocDoubles(n);
        if (!copy) return ERROR_OUTOFMEMORY;
        std::memcpy(copy.get(), source, n * sizeof(double));
        src = copy.get();
    }
    // An even window reaches one point further back than forward: 4 covers k - 2 to k + 1.
    const long a = window / 2;
    const long nn = n;
    for (long k = 0; k < nn; ++k) {
        const long from = k - a < 0 ? 0 : k - a;
        const long to = std::min(nn - 1, k + (static_cast<long>(window) - a) - 1);
        double sum = 0, sw = 0;
        for (long j = from; j <= to; ++j) {
            // The index counts from the window's nominal start k - a, even when that lies before
            // the data, so a weight keeps its distance from the centre. Dividing by the weights
            // actually used corrects for the shortened windows at the ends.
            const double w = weights ? std::fabs(weights[j - (k - a) + shift]) : 1.0;
            sum += w * src[j];
            sw += w;
        }
        target[k] = sw == 0 ? sum : sum / sw;
    }
    return 0;
}

// ---- Further routines --------------------------------------------------------

double NUM_InterpolateExtended(uint32_t n, const double* x, const double* y, double v) {
    if (!x || !y || n < 2) return kNaN;
    uint32_t i;  // right end of the segment used
    if (v < x[0]) {
        i = 1;
    } else if (v >= x[n - 1]) {
        i = n - 1;
    } else {
        i = 1;
        while (i < n - 1 && x[i] <= v) ++i;
    }
    const double dx = x[i] - x[i - 1];
    if (dx == 0) return kNaN;
    return y[i - 1] + (v - x[i - 1]) * (y[i] - y[i - 1]) / dx;
}

// The value at start decides the direction: from 1, 3, 6 a level of 5 is awaited from below and
// found at index 2. A level equal to y[start] returns start at once.
int NUM_FindLevelFrom(uint32_t n, const double* y, uint32_t start, double level) {
    if (!y || start >= n) return -1;
    const bool down = level <= y[start];
    for (uint32_t i = start; i < n; ++i) {
        if (down ? y[i] <= level : y[i] >= level) return static_cast<int>(i);
    }
    return -1;
}

// Searches from the end, so higher values in between do not stop it as they do in
// NUM_FindLastAtMost. Points n - 1 down to 1 are tested.
int NUM_FindLastAtMostBack(uint32_t n, const double* y, double v) {
    if (!y) return -1;
    for (uint32_t i = n; i-- > 1;) {
        if (y[i] <= v) return static_cast<int>(i);
    }
    return -1;
}

int NUM_FindNearest(uint32_t n, const double* y, double v) {
    if (!y || n == 0) return -1;
    uint32_t best = 0;
    for (uint32_t i = 1; i < n; ++i) {
        if (std::fabs(y[i] - v) < std::fabs(y[best] - v)) best = i;
    }
    return static_cast<int>(best);
}

// Looks for the y within tolerance of y0 whose x is nearest x0. With x ascending, the first hit on
// each side of x0 is the nearest on that side, so two candidates are enough.
int NUM_FindNearMatch(uint32_t n, const double* x, const double* y, double x0, double y0,
                      double tolerance, int* index) {
    if (!x || !y || n == 0) return 0;
    uint32_t s = 0;
    while (s < n && x[s] < x0) ++s;
    long fwd = -1, back = -1;
    for (uint32_t i = s; i < n; ++i) {
        if (std::fabs(y[i] - y0) <= tolerance) {
            fwd = i;
            break;
        }
    }
    for (long i = static_cast<long>(s) - 1; i >= 0; --i) {
        if (std::fabs(y[i] - y0) <= tolerance) {
            back = i;
            break;
        }
    }
    long pick = fwd;
    // Checking fwd < 0 first keeps x[fwd] from being read at index -1. At equal distance the
    // forward point wins.
    if (back >= 0 && (fwd < 0 || std::fabs(x[back] - x0) < std::fabs(x[fwd] - x0))) pick = back;
    if (pick < 0) return 0;
    Put(index, static_cast<int>(pick));
    return 1;
}

// For each start the window takes in points up to width further on, and the one with the largest
// max - min is reported. With x = 0, 1, 2, 3, y = 0, 1, 5, 5 and width 1 the spans are 1, 4 and 0,
// so start is 1 and meanSpan 5/3.
int NUM_FindWidestSpanWindow(uint32_t n, const double* x, const double* y, double width, int* start,
                             double* minValue, double* maxValue, double* meanSpan) {
    if (!x || !y || n == 0) return 0;
    // Below any real span, so that even flat data record their first window.
    double bestSpan = -1, bestMin = 0, bestMax = 0, spanSum = 0;
    uint32_t bestStart = 0, windows = 0;
    for (uint32_t s = 0; s < n; ++s) {
        double lo = y[s], hi = y[s];
        uint32_t e = s;
        while (e + 1 < n && x[e + 1] - x[s] <= width) {
            ++e;
            lo = std::fmin(lo, y[e]);
            hi = std::fmax(hi, y[e]);
        }
        const double span = hi - lo;
        ++windows;
        spanSum += span;
        if (span > bestSpan) {
            bestSpan = span;
            bestMin = lo;
            bestMax = hi;
            bestStart = s;
        }
        // Once a window reaches the last point, later starts hold subsets of it and cannot have a
        // larger span; they are kept out of meanSpan too.
        if (e == n - 1) break;
    }
    Put(start, static_cast<int>(bestStart));
    Put(minValue, bestMin);
    Put(maxValue, bestMax);
    Put(meanSpan, spanSum / windows);
    return 1;
}

// Returns 1 for a real crossing, 2 when the segment is almost flat and its middle is within
// tolerance of the level, and 0 otherwise. In the flat case x1 stands for the whole segment: y
// from 1.0 to 1.1 with level 1.0 and tolerance 0.1 gives 2.
int NUM_CrossLevelY(double x1, double y1, double x2, double y2, double level, double tolerance,
                    double* xOut) {
    if (std::fabs(y2 - y1) > 2 * tolerance) {
        if ((level >= y1 && level <= y2) || (level <= y1 && level >= y2)) {
            Put(xOut, x1 + (level - y1) * (x2 - x1) / (y2 - y1));
            return 1;
        }
        return 0;
    }
    if (std::fabs((y1 + y2) / 2 - level) <= tolerance) {
        Put(xOut, x1);
        return 2;
    }
    return 0;
}

// The same test with the axes exchanged: level is an x value and the result a y.
int NUM_CrossLevelX(double x1, double y1, double x2, double y2, double level, double tolerance,
                    double* yOut) {
    return NUM_CrossLevelY(y1, x1, y2, x2, level, tolerance, yOut);
}

double NUM_TruncateDecimals(double v, int decimals) {
    const int d = decimals < 0 ? 0 : (decimals > 9 ? 9 : decimals);
    const double scale = std::pow(10.0, d);
    // Scaling just the fraction keeps the product small for large v. With v = 2.375 and two
    // decimals, 0.375 * 100 = 37.5 is cut to 37, giving 2.37.
    const double whole = std::trunc(v);
    return whole + std::floor((v - whole) * scale) / scale;
}

// Values come from repeated addition, so rounding builds up and the last one may differ slightly
// from start + (n - 1) * step. A null out is accepted when n is 0.
int NUM_FillLinear(uint32_t n, double start, double step, double* out) {
    if (!out) return n > 0 ? 0 : 1;
    double v = start;
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = v;
        v += step;
    }
    return 1;
}

// Returns 0 on success. A count above 99 is refused before the record is touched; otherwise the
// whole weights array is set to 1, whatever the count.
int NUM_InitUnitWeights(uint32_t count, NumWeights* record) {
    if (!record) return ERROR_INVALID_HANDLE;
    if (count > 99) return ERROR_INVALID_DATA;
    record->count = count;
    for (double& w : record->weights) w = 1.0;
    return 0;
}
