/*
 * Routines over plain C arrays: growing and shrinking them by one count and pointer pair, sorting
 * them through a callback, and taking sums, extremes, fits and interpolated values from doubles.
 * Nothing is kept between calls; the caller owns the arrays, and temporary blocks are released
 * before returning. The public sorts wrap their callbacks in lambdas so that the plain and the
 * user-pointer forms share one template. The extreme lanes are used in a fixed order: start from
 * the first value, feed stretches, merge if there are several sets, then fold. The curve routines
 * rely on ascending x and do not check it.
 */
#include "foundation/arrays.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"

namespace {

// Pairs malloc with free, so that a temporary block is released on each way out of a function.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using MallocBlock = std::unique_ptr<unsigned char, FreeDeleter>;

unsigned char* At(void* base, size_t index, size_t size) {
    return static_cast<unsigned char*>(base) + index * size;
}

// Sorts the inclusive range first..last, merging through tmp at the same
// offsets. The right element wins only when it compares strictly greater
// from the left, which keeps equal elements in their input order.
template <typename Compare>
void MergeRange(unsigned char* data, unsigned char* tmp, size_t first, size_t last, size_t size,
                Compare& compare) {
    // Both ends are inclusive, so one element is already sorted. Five elements, 0..4, split at mid
    // = 2 into 0..2 and 3..4.
    if (first >= last) return;
    const size_t mid = first + (last - first) / 2;
    MergeRange(data, tmp, first, mid, size, compare);
    MergeRange(data, tmp, mid + 1, last, size, compare);

    size_t left = first, right = mid + 1, out = first;
    while (left <= mid && right <= last) {
        if (compare(data + left * size, data + right * size) > 0) {
            std::memcpy(tmp + out * size, data + right * size, size);
            ++right;
        } else {
            std::memcpy(tmp + out * size, data + left * size, size);
            ++left;
        }
        ++out;
    }
    // At most one of the two sides still has elements here, and these are already in order, so a
    // single block copy finishes the merge.
    if (left <= mid) {
        std::memcpy(tmp + out * size, data + left * size, (mid + 1 - left) * size);
        out += mid + 1 - left;
    }
    if (right <= last) std::memcpy(tmp + out * size, data + right * size, (last + 1 - right) * size);
    // The sorted run has to go back into data, because the calling level compares and merges from
    // there and uses tmp only as scratch space.
    std::memcpy(data + first * size, tmp + first * size, (last + 1 - first) * size);
}

// haveCompare is passed separately because the lambda around a NULL callback is itself a valid
// object and could not be tested for it.
template <typename Compare>
int MergeSortImpl(void* data, UINT count, size_t size, bool haveCompare, Compare compare) {
    // Exactly one of data and count missing is a caller's mistake; both
    // missing is just an empty array.
    if ((data == nullptr) != (count == 0)) return -2;
    if (!haveCompare) return -2;
    // Must come before the call of MergeRange: with count 0, count - 1 would wrap round to a huge
    // last index.
    if (count <= 1 || size == 0) return 0;
    if (count > std::numeric_limits<size_t>::max() / size) return -1;
    MallocBlock tmp(static_cast<unsigned char*>(std::malloc(count * size)));
    if (!tmp) return -1;
    MergeRange(static_cast<unsigned char*>(data), tmp.get(), 0, count - 1, size, compare);
    return 0;
}

template <typename Compare>
void BubbleSortImpl(void* data, UINT count, size_t size, Compare compare) {
    if (!data || count < 2 || size == 0) return;
    MallocBlock tmp(static_cast<unsigned char*>(std::malloc(size)));
    // If the one-element buffer cannot be had, the array stays in its given order.
    if (!tmp) return;
    auto* bytes = static_cast<unsigned char*>(data);
    bool exchanged = true;
    // Passes repeat until one makes no exchange. The comparison must therefore not return 1 for a
    // pair in both orders, or the loop would never end.
    while (exchanged) {
        exchanged = false;
        for (size_t i = 0; i + 1 < count; ++i) {
            unsigned char* a = bytes + i * size;
            unsigned char* b = a + size;
            if (compare(a, b) == 1) {
                std::memcpy(tmp.get(), a, size);
                std::memcpy(a, b, size);
                std::memcpy(b, tmp.get(), size);
                exchanged = true;
            }
        }
    }
}

// y on the segment (i0, i1) at x0; equal x give the mean of the two y.
double SegmentValue(const double* x, const double* y, size_t i0, size_t i1, double x0) {
    if (x[i1] == x[i0]) return (y[i0] + y[i1]) / 2.0;
    return y[i0] + (y[i1] - y[i0]) * (x0 - x[i0]) / (x[i1] - x[i0]);
}

}  // namespace

// ---- Growable arrays ------------------------------------------------------

int UTL_ArrayInsert(UINT* count, void** items, UINT index, const void* element, size_t size) {
    if (!count || !items) return ERROR_INVALID_HANDLE;
    if (size == 0) return 0;
    const size_t n = *count;
    // The first test keeps the 32-bit count from wrapping to 0, the second keeps the byte size
    // from overflowing.
    if (n >= UINT32_MAX || n + 1 > std::numeric_limits<size_t>::max() / size) return ERROR_OUTOFMEMORY;
    // realloc may move the block, so element must not point into the array itself. On failure the
    // old block and the count are untouched and still valid.
    void* grown = std::realloc(*items, (n + 1) * size);
    if (!grown) return ERROR_OUTOFMEMORY;
    *items = grown;
    const size_t at = index < n ? index : n;
    // Opens a gap of one element; the ranges overlap, hence memmove. With 4 elements and index 1,
    // elements 1..3 move to 2..4; when appending, nothing moves.
    std::memmove(At(grown, at + 1, size), At(grown, at, size), (n - at) * size);
    if (element)
        std::memcpy(At(grown, at, size), element, size);
    else
        std::memset(At(grown, at, size), 0, size);
    *count = static_cast<UINT>(n + 1);
    return 0;
}

int UTL_ArrayRemove(UINT* count, void** items, UINT index, UINT n, size_t size) {
    if (!count || !items) return ERROR_INVALID_HANDLE;
    if (n == 0 || size == 0) return 0;
    const size_t have = *count;
    if (index >= have) return ERROR_INVALID_DATA;
    // Comparing with have - index avoids the overflow that index + n could have. With 5 elements,
    // index 3 and n = (UINT)-1, two are removed.
    const size_t removed = (n < have - index) ? n : have - index;
    const size_t left = have - removed;
    std::memmove(At(*items, index, size), At(*items, index + removed, size), (have - index - removed) * size);
    *count = static_cast<UINT>(left);
    if (left == 0) {
        // realloc to 0 bytes would free the block and hand back NULL, which
        // the "keep the old block" rule below would turn into a dangling field.
        std::free(*items);
        *items = nullptr;
        return 0;
    }
    // A block that cannot shrink keeps its size; the elements are in place.
    if (void* shrunk = std::realloc(*items, left * size)) *items = shrunk;
    return 0;
}

// ---- Sorting --------------------------------------------------------------

int UTL_MergeSort(void* data, UINT count, size_t size, UTL_CompareProc compare) {
    return MergeSortImpl(data, count, size, compare != nullptr,
                         [compare](const void* a, const void* b) { return compare(a, b); });
}

int UTL_MergeSortEx(void* data, UINT count, size_t size, UTL_CompareExProc compare, void* user) {
    return MergeSortImpl(data, count, size, compare != nullptr,
                         [compare, user](const void* a, const void* b) { return compare(a, b, user); });
}

void UTL_BubbleSort(void* data, UINT count, size_t size, UTL_CompareProc compare) {
    if (!compare) return;
    BubbleSortImpl(data, count, size, [compare](const void* a, const void* b) { return compare(a, b); });
}

void UTL_BubbleSortEx(void* data, UINT count, size_t size, UTL_CompareExProc compare, void* user) {
    if (!compare) return;
    BubbleSortImpl(data, count, size,
                   [compare, user](const void* a, const void* b) { return compare(a, b, user); });
}

// Also returns 0 when the temporary buffer cannot be allocated; both blocks are then unchanged.
int UTL_SwapMemory(void* a, void* b, size_t n) {
    if (!a || !b || n == 0) return 0;
    MallocBlock tmp(static_cast<unsigned char*>(std::malloc(n)));
    if (!tmp) return 0;
    // memmove: the recent-file lists may hand in overlapping neighbours.
    std::memcpy(tmp.get(), a, n);
    std::memmove(a, b, n);
    std::memcpy(b, tmp.get(), n);
    return 1;
}

// ---- Array statistics -----------------------------------------------------

int UTL_MinMaxDouble(UINT count, const double* values, double* minOut, double* maxOut) {
    // The missing mean output selects the lane path of UTL_MinMaxMeanDouble.
    return UTL_MinMaxMeanDouble(count, values, minOut, maxOut, nullptr);
}

int UTL_MaxAbsDouble(UINT count, const double* values, double* out) {
    double lo = 0, hi = 0;
    if (!UTL_MinMaxDouble(count, values, &lo, &hi)) return 0;
    // The largest magnitude lies at one of the two extremes, so no second pass is needed: -5 and 3
    // give 5.
    if (out) *out = std::fabs(hi) > std::fabs(lo) ? std::fabs(hi) : std::fabs(lo);
    return 1;
}

int UTL_MinMaxMeanDouble(UINT count, const double* values, double* minOut, double* maxOut, double* meanOut) {
    if (count == 0 || !values) return 0;
    if (!meanOut) {
        // Without the mean there is no running sum to keep in order.
        UtlExtremeLanes lanes;
        UTL_StartExtremeLanes(&lanes, values[0]);
        UTL_FeedExtremeLanes(&lanes, values, count, 0, count);
        UTL_FoldExtremeLanes(&lanes, minOut, maxOut);
        return 1;
    }
    double lo = values[0], hi = values[0], sum = 0;
    for (UINT i = 0; i < count; ++i) {
        const double v = values[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
        sum += v;
    }
    if (minOut) *minOut = lo;
    if (maxOut) *maxOut = hi;
    if (meanOut) *meanOut = sum / count;
    return 1;
}

void UTL_StartExtremeLanes(UtlExtremeLanes* lanes, double first) {
    for (int l = 0; l < 4; ++l) lanes->lo[l] = lanes->hi[l] = first;
}

// Works on local copies of the lanes and writes them back at the end. With count 10, from 3 and to
// 10, value 3 goes to lane 3, values 4 to 7 go through the block loop, and 8 and 9 go to lane 0.
void UTL_FeedExtremeLanes(UtlExtremeLanes* lanes, const double* values, size_t count, size_t from, size_t to) {
    double lo[4], hi[4];
    for (int l = 0; l < 4; ++l) {
        lo[l] = lanes->lo[l];
        hi[l] = lanes->hi[l];
    }
    // Taken from the whole array's count, not from this stretch, so that a value's lane does not
    // depend on how the array was divided.
    const size_t whole = count - count % 4;
    const size_t lanesEnd = std::min(to, whole);
    size_t j = from;
    for (; j < lanesEnd && j % 4 != 0; ++j) {
        // The argument order matters: std::min and std::max return the first argument on a tie or
        // when either is NaN, so the lane's value stays.
        lo[j % 4] = std::min(lo[j % 4], values[j]);
        hi[j % 4] = std::max(hi[j % 4], values[j]);
    }
    for (; j + 4 <= lanesEnd; j += 4)
        for (int l = 0; l < 4; ++l) {
            lo[l] = std::min(lo[l], values[j + l]);
            hi[l] = std::max(hi[l], values[j + l]);
        }
    // Takes both the values left when a stretch ends inside a four, which keep their own lane, and
    // those past the last whole four.
    for (; j < to; ++j) {
        const int l = j < whole ? static_cast<int>(j % 4) : 0;
        lo[l] = std::min(lo[l], values[j]);
        hi[l] = std::max(hi[l], values[j]);
    }
    for (int l = 0; l < 4; ++l) {
        lanes->lo[l] = lo[l];
        lanes->hi[l] = hi[l];
    }
}

// into must hold the earlier stretch, since its value wins a tie; this decides, for instance,
// between 0.0 and -0.0.
void UTL_MergeExtremeLanes(UtlExtremeLanes* into, const UtlExtremeLanes* from) {
    for (int l = 0; l < 4; ++l) {
        into->lo[l] = std::min(into->lo[l], from->lo[l]);
        into->hi[l] = std::max(into->hi[l], from->hi[l]);
    }
}

void UTL_FoldExtremeLanes(const UtlExtremeLanes* lanes, double* minOut, double* maxOut) {
    double lo = lanes->lo[0], hi = lanes->hi[0];
    for (int l = 1; l < 4; ++l) {
        lo = std::min(lo, lanes->lo[l]);
        hi = std::max(hi, lanes->hi[l]);
    }
    if (minOut) *minOut = lo;
    if (maxOut) *maxOut = hi;
}

double UTL_SumDouble(UINT count, const double* values) {
    double sum = 0;
    if (!values) return 0;
    for (UINT i = 0; i < count; ++i) sum += values[i];
    return sum;
}

// A NaN fails the comparison and is left out here, whereas in UTL_SumDouble it makes the whole sum
// NaN.
double UTL_SumPositiveDouble(UINT count, const double* values) {
    double sum = 0;
    if (!values) return 0;
    for (UINT i = 0; i < count; ++i)
        if (values[i] > 0) sum += values[i];
    return sum;
}

// Least squares from running sums. For x = 1, 2, 3 and y = 3, 5, 7 the denominator is 3 * 14 - 6 *
// 6 = 6, the slope (3 * 34 - 6 * 15) / 6 = 2 and the intercept (15 - 6 * 2) / 3 = 1.
int UTL_LineFit(UINT count, const double* x, const double* y, double* slopeOut, double* interceptOut) {
    if (count < 2 || !x || !y) return 0;
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (UINT i = 0; i < count; ++i) {
        sx += x[i];
        sy += y[i];
        sxy += x[i] * y[i];
        sxx += x[i] * x[i];
    }
    const double n = count;
    const double denominator = n * sxx - sx * sx;
    // Points that all share one x, such as 2 and 2, have no finite slope; the outputs are then
    // left unwritten.
    if (denominator == 0) return 0;
    const double slope = (n * sxy - sx * sy) / denominator;
    if (slopeOut) *slopeOut = slope;
    if (interceptOut) *interceptOut = (sy - sx * slope) / n;
    return 1;
}

int UTL_TrailingMeanCount(UINT count, const double* values, UINT index, UINT n, double* out) {
    if (!values || count == 0 || n == 0 || index >= count) return 0;
    // Near the start fewer values exist: index 2 with n = 5 averages the three values 0..2.
    const UINT take = (n < index + 1) ? n : index + 1;
    double sum = 0;
    for (UINT k = 0; k < take; ++k) sum += values[index - k];
    if (out) *out = sum / take;
    return 1;
}

int UTL_TrailingMean(UINT count, const double* y, const double* x, UINT index, double window, double* out) {
    if (!y || !x || count == 0 || index >= count) return 0;
    double sum = 0;
    UINT taken = 0;
    // The decrement in the condition lets the unsigned k run from index down to 0 without
    // wrapping.
    for (UINT k = index + 1; k-- > 0;) {
        // Stops at the first x outside the window, which needs ascending x. For x = 0, 1, 2, 3,
        // index 3 and window 1.5, only y[3] and y[2] are taken. The negated form also stops at a
        // NaN difference.
        if (!(x[index] - x[k] <= window)) break;
        sum += y[k];
        ++taken;
    }
    // A negative window takes nothing: the mean of no values is not a number.
    if (out) *out = taken ? sum / taken : std::numeric_limits<double>::quiet_NaN();
    return 1;
}

// ---- Interpolation --------------------------------------------------------

int UTL_InterpolateLinear(UINT count, const double* x, const double* y, double x0, double* out) {
    if (!x || !y || count == 0) return 0;
    double value;
    if (x0 < x[0]) {
        value = y[0];
    } else if (x0 > x[count - 1]) {
        value = y[count - 1];
    } else {
        // Narrows to neighbours with x0 at or below x[j]. At a step the first of the equal points
        // wins: x = 0, 1, 1, 2 with y = 0, 10, 20, 30 gives 10 at x0 = 1, where
        // UTL_InterpolateScan gives 20.
        size_t i = 0, j = count - 1;
        while (j - i > 1) {
            const size_t mid = (i + j) / 2;
            if (x0 <= x[mid])
                j = mid;
            else
                i = mid;
        }
        // Equal x occur with a single point, where i and j are both 0, or with repeated x at the
        // start; the test avoids dividing by zero.
        value = (x[i] == x[j]) ? y[i] : y[i] + (y[j] - y[i]) * (x0 - x[i]) / (x[j] - x[i]);
    }
    if (out) *out = value;
    return 1;
}

int UTL_InterpolateScan(UINT count, const double* x, const double* y, double x0, double* out) {
    if (!x || !y || count < 2) return 0;
    // Written as a negation so that a NaN x0 is refused too.
    if (!(x0 >= x[0] && x0 <= x[count - 1])) return 0;
    size_t i = 1;
    while (i < count && !(x0 < x[i])) ++i;
    // If the last two x are equal, SegmentValue then returns the mean of their y.
    if (i == count) i = count - 1;  // x0 equals the last x
    if (out) *out = SegmentValue(x, y, i - 1, i, x0);
    return 1;
}

int UTL_ResampleLinear(UINT count, const double* x, const double* y, double start, double step,
                       UTL_ResampleProc callback, void* user) {
    // A NaN or infinite start or step would never pass the last x and call
    // back for ever.
    if (count == 0 || !x || !y || !callback || !(step > 0) || !std::isfinite(step) || !std::isfinite(start))
        return ERROR_INVALID_HANDLE;
    // A single point has no segment, so it is passed on as it is, whatever start and step are.
    if (count == 1) return callback(0, x[0], y[0], user) ? 0 : ERROR_PROCESS_ABORTED;

    size_t i = 1;
    // The 64-bit k can step past the largest LONG without overflowing, which ends the loop with 0.
    for (int64_t k = 0; k <= std::numeric_limits<LONG>::max(); ++k) {
        const double xk = start + static_cast<double>(k) * step;  // from the start: no error build-up
        // i only moves forward, because xk rises with k. For x = 0, 1, 2, start 0 and step 0.75,
        // the callback gets 0, 0.75 and 1.5; 2.25 passes the last x and ends the run.
        while (xk > x[i]) {
            if (++i >= count) return 0;
        }
        const double yk = SegmentValue(x, y, i - 1, i, xk);
        if (!callback(static_cast<LONG>(k), xk, yk, user)) return ERROR_PROCESS_ABORTED;
    }
    return 0;
}

// whole-file: appends a debugging line
int UTL_LogInterpolPoint(LONG index, double x, double y, void* /*user*/) {
    // Opened and closed for each point, so every line is written out before the next point. If
    // opening fails, the 0 makes UTL_ResampleLinear stop with ERROR_PROCESS_ABORTED.
    FILE* f = PLT_fopen("interpol.txt", "a");
    if (!f) return 0;
    PLT_fprintf(f, "%ld\t%f\t%f\n", index, x, y);
    std::fclose(f);
    return 1;
}
