/*
 * Turns blocks of samples into a math result of two inputs, filtered values and a frequency
 * measured from threshold crossings. SYSD_MergeInputs lines the points of A and B up in time,
 * interpolates whichever input has no point at that moment, and passes the scaled pair through
 * SYSD_MathFunction and, when one is given, SYSD_Hold. SYSD_Resample replaces a block by points on
 * an even grid. The caller owns the state records, which carry progress from one block to the
 * next, so SYSD_InitFilter and SYSD_ResetMeasure must run before their step functions. Input
 * blocks are consumed in place: a count of 0 afterwards means the arrays were freed.
 */
#include "drivers/virtual/system_engine.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/random.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"

// SYSD_MathUsesB indexes this table by code and Evaluate switches on the same number. A new
// function therefore needs a row just before the null row, a matching case there and a higher
// SYSD_MATH_COUNT.
const SysFunctionRow SYSD_MathTable[] = {
    {L"A", 1, 0, 0},
    {L"A*x+y", 1, 0, 1},
    {L"|A|*x+y", 1, 0, 2},
    {L"A^x", 1, 0, 3},
    {L"x^A", 1, 0, 4},
    {L"A+B", 1, 1, 5},
    {L"A-B", 1, 1, 6},
    {L"A*B", 1, 1, 7},
    {L"A/B", 1, 1, 8},
    {L"(A+B)/2", 1, 1, 9},
    {L"(A-B)/2", 1, 1, 10},
    {L"(A+B)*x+y", 1, 1, 11},
    {L"(A-B)*x+y", 1, 1, 12},
    {L"(A-B)/(A+B)*x+y", 1, 1, 13},
    {L"(A+B)/(A-B)*x+y", 1, 1, 14},
    {L"(A+B)^x", 1, 1, 15},
    {L"(A-B)^x", 1, 1, 16},
    {L"A^x-B^x", 1, 1, 17},
    {L"log(A)*x", 1, 0, 18},
    {L"log(A/B)*x", 1, 1, 19},
    {L"log(A-B)*x", 1, 1, 20},
    {L"x", 1, 0, 21},
    {L"log[(A-y)/(B-y)]", 1, 1, 22},
    {L"log[(A-y)/(x-y)]", 1, 0, 23},
    {L"slope(A)*x+y [/s]", 1, 0, 24},
    {L"diff(A)*x+y", 1, 0, 25},
    {L"A+noise*x+y", 1, 0, 26},
    {nullptr, 0, 0, 0},
};

// The filter and measure rows carry "uses B" without meaning: only the math
// table steers the worker.
const SysFunctionRow SYSD_FilterTableC[] = {
    {L"C", 0, 1, 0},           {L"SMA(C,n)", 0, 1, 1},    {L"EMA(C,n)", 0, 1, 2},
    {L"reserve", 0, 1, 3},     {L"EWMA(C,n,f)", 0, 1, 4}, {L"Median(C,n)", 0, 1, 5},
    {nullptr, 0, 0, 0},
};

// The codes match the C table row for row, so the one switch in SYSD_FilterStep serves both.
// "reserve" (3) has no case there and passes the value through unchanged.
const SysFunctionRow SYSD_FilterTableD[] = {
    {L"D", 0, 1, 0},           {L"SMA(D,m)", 0, 1, 1},    {L"EMA(D,m)", 0, 1, 2},
    {L"reserve", 0, 1, 3},     {L"EWMA(D,m,g)", 0, 1, 4}, {L"Median(D,m)", 0, 1, 5},
    {nullptr, 0, 0, 0},
};

const SysFunctionRow SYSD_MeasureTable[] = {
    {L"E", 0, 1, 0},
    {L"Freq(E,th)", 0, 1, 1},
    {nullptr, 0, 0, 0},
};

// The bound keeps a bad stored code from reading past the table; such a code counts as not using
// B, in line with Evaluate, whose default returns A.
int SYSD_MathUsesB(uint32_t code) { return code < SYSD_MATH_COUNT ? SYSD_MathTable[code].usesB : 0; }

int SYSD_BuildFunctionList(const SysFunctionRow* table, wchar_t* out, int size) {
    if (!table || !out || size < 2) return 0;
    int at = 0, n = 0;
    for (const SysFunctionRow* row = table; row->text; ++row, ++n) {
        const wchar_t* text = row->text[0] ? row->text : L"???";
        const int len = static_cast<int>(std::wcslen(text));
        // The 2 leaves room for this entry's NUL and the one that ends the list. The measure table
        // needs 2 + 11 + 1 = 14 characters, so a size of 14 just fits. On overflow the partial
        // list is wiped to an empty one.
        if (at + len + 2 > size) {
            out[0] = out[1] = 0;
            return 0;
        }
        std::wmemcpy(out + at, text, static_cast<size_t>(len) + 1);
        at += len + 1;
    }
    out[at] = 0;
    return n;
}

// ---- Math ----------------------------------------------------------------------------

namespace {

// Reads the state without changing it. Domain errors such as the log of a negative number or a
// division by zero are not trapped here: they come out as NaN or infinity, which SYSD_Hold later
// replaces.
double Evaluate(uint32_t code, double t, double A, double B, double x, double y, const SysMathState* s) {
    switch (code) {
        case 0: return A;
        case 1: return A * x + y;
        case 2: return std::fabs(A) * x + y;
        case 3: return std::pow(A, x);
        case 4: return std::pow(x, A);
        case 5: return A + B;
        case 6: return A - B;
        case 7: return A * B;
        case 8: return A / B;
        case 9: return (A + B) * 0.5;
        case 10: return (A - B) * 0.5;
        case 11: return (A + B) * x + y;
        case 12: return (A - B) * x + y;
        case 13: return ((A - B) / (A + B)) * x + y;
        case 14: return ((A + B) / (A - B)) * x + y;
        case 15: return std::pow(A + B, x);
        case 16: return std::pow(A - B, x);
        case 17: return std::pow(A, x) - std::pow(B, x);
        case 18: return std::log10(A) * x;
        case 19: return std::log10(A / B) * x;
        case 20: return std::log10(A - B) * x;
        case 21: return x;
        case 22: return std::log10((A - y) / (B - y));
        case 23: return std::log10((A - y) / (x - y));
        // Slope and difference need a previous point, so the first evaluation returns A itself.
        // Times are in ms, and 0.001 makes the slope per second: A going from 2 to 5 in 500 ms
        // with x = 1, y = 0 gives 3 / 0.5 = 6.
        case 24:
            if (s->count == 0) return A;
            return (A - s->A_prev) / ((t - s->t_prev) * 0.001) * x + y;
        case 25:
            if (s->count == 0) return A;
            return (A - s->A_prev) * x + y;
        case 26: return A + x * (UTL_Rand() - 16383) / 32767.0 + y;
        default: return A;
    }
}

}  // namespace

double SYSD_MathFunction(uint32_t code, double t, double A, double B, double x, double y, SysMathState* state) {
    // Without a state each call starts from a zeroed one, so codes 24 and 25 then return A.
    SysMathState scratch{};
    SysMathState* s = state ? state : &scratch;
    const double r = Evaluate(code, t, A, B, x, y, s);
    // The memory is updated only after Evaluate, which must still see the previous point.
    s->t_prev = t;
    s->A_prev = A;
    s->B_prev = B;
    ++s->count;
    return r;
}

void SYSD_ResetMath(SysMathState* state) {
    if (state) *state = SysMathState{};
    UTL_Srand(GetTickCount());
}

// Infinities are held back as well as NaN. Until a finite value has come, the result is whatever
// the caller put in last.
double SYSD_Hold(SysHold* hold, double v) {
    if (std::isfinite(v)) {
        hold->last = v;
        hold->held = 0;
        return v;
    }
    hold->held = 1;
    return hold->last;
}

// ---- Filters -------------------------------------------------------------------------

void SYSD_InitFilter(SysFilter* f, uint32_t n, double freq) {
    if (!f) return;
    // A window of 0 would divide the average by zero and leave the median
    // without a slot; it works as a window of one value.
    if (n == 0) n = 1;
    // The ring and the median arrays have SYSD_FILTER_MAX slots, so a longer window is cut to that
    // and the gain is computed for the cut length.
    if (n > SYSD_FILTER_MAX) {
        n = SYSD_FILTER_MAX;
        f->gain = 1.0 - std::exp(-1.0 / SYSD_FILTER_MAX);
    } else {
        // A window of 1 gets gain 1, so the average follows its input exactly; n = 10 gives 1 -
        // exp(-0.1), about 0.095.
        f->gain = n > 1 ? 1.0 - std::exp(-1.0 / n) : 1.0;
    }
    f->n = n;
    f->head = f->tail = 0;
    f->sum = 0;
    f->first = 1;
    f->ema = 0;
    // Turns a frequency in Hz into a period in ms: 2 gives 500. Frequencies under 0.001, zero and
    // negative ones included, use 1000000 ms, which avoids a division by zero.
    f->period = freq < 0.001 ? 1000000.0 : 1000.0 / freq;
    f->medianN = static_cast<int32_t>(n);
    f->medianCount = 0;
    f->medianAge = 0;
    f->tPrev = 0;
}

namespace {

// Masking works as a modulo only because SYSD_FILTER_MAX is a power of two.
constexpr uint32_t kRingMask = SYSD_FILTER_MAX - 1;

// Keeps a running sum, so once the window is full a step costs the same for any n: the oldest
// value is subtracted and the new one added. head - tail then stays equal to n.
double MovingAverage(SysFilter* f, double v) {
    const int32_t n = static_cast<int32_t>(f->n);
    if (f->head - f->tail < n) {
        // The first value primes the whole window with copies of itself.
        for (int32_t c = f->head; c < f->tail + n; ++c) {
            f->ring[static_cast<uint32_t>(c) & kRingMask] = v;
            f->sum += v;
        }
        f->head = f->tail + n;
    } else {
        f->sum = f->sum - f->ring[static_cast<uint32_t>(f->tail) & kRingMask] + v;
        ++f->tail;
        f->ring[static_cast<uint32_t>(f->head) & kRingMask] = v;
        ++f->head;
    }
    return f->sum / n;
}

// Median of the last n values. The values stay in the order the previous selection left them, and
// medianAges tells which slot holds the oldest. With n = 3 and inputs 5, 9, 7 the first call fills
// the window with 5, and the results are 5, 5, 7.
double Median(SysFilter* f, double v) {
    const int32_t n = f->medianN;
    if (f->medianCount < n) {
        const int32_t old = f->medianCount;
        for (int32_t i = old; i < n; ++i) {
            f->medianValues[i] = v;
            f->medianAges[i] = (f->medianAge + (i - old)) % n;
        }
        f->medianCount = n;
        f->medianAge = (f->medianAge + n - old) % n;
    }
    // Finds the slot with the oldest age, which the new value overwrites. Slot 0 is not tested: it
    // is the answer when no other slot matches.
    int32_t slot = 0;
    for (int32_t i = n - 1; i >= 1; --i)
        if (f->medianAges[i] == f->medianAge) {
            slot = i;
            break;
        }
    f->medianValues[slot] = v;
    f->medianAges[slot] = f->medianAge;
    f->medianAge = (f->medianAge + 1) % n;

    // Partial ordering around the k-th smallest value, ages moved along.
    const int32_t k = (n - 1) / 2;
    // Quickselect: each pass partitions around a[k] and keeps only the side containing k. For an
    // even n, k is the lower middle, so n = 4 takes the second smallest. Ages must be swapped
    // together with values, or the next call would replace the wrong one.
    double* a = f->medianValues;
    int32_t* ages = f->medianAges;
    int32_t lo = 0, hi = n - 1;
    while (lo < hi) {
        const double pivot = a[k];
        int32_t i = lo, j = hi;
        do {
            while (a[i] < pivot) ++i;
            while (pivot < a[j]) --j;
            if (i <= j) {
                std::swap(a[i], a[j]);
                std::swap(ages[i], ages[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j < k) lo = i;
        if (k < i) hi = j;
    }
    return a[k];
}

}  // namespace

double SYSD_FilterStep(uint32_t code, SysFilter* f, double v, double t) {
    if (!f) return v;
    switch (code) {
        case 1: return MovingAverage(f, v);
        case 2:
            if (f->first) {
                f->ema = v;
                f->first = 0;
            } else {
                f->ema += (v - f->ema) * f->gain;
            }
            return f->ema;
        case 4:
            if (f->first) {
                f->ema = v;
                f->tPrev = t;
                f->first = 0;
            } else {
                const double dt = t - f->tPrev;
                // Weights the step by the time passed, at most one full period: with a period of
                // 500 ms, a point 250 ms after the last moves the average half as far. A point at
                // the same time does not move it.
                const double w = dt >= f->period ? 1.0 : dt / f->period;
                f->ema += (v - f->ema) * f->gain * w;
                f->tPrev = t;
            }
            return f->ema;
        case 5: return Median(f, v);
        default: return v;
    }
}

// ---- Measure -------------------------------------------------------------------------

void SYSD_ResetMeasure(SysMeasState* s, double th) {
    if (!s) return;
    *s = SysMeasState{};
    s->first = 1;
    s->th = th;
}

// Only code 1 touches the state; otherwise the scaled value is returned. The threshold is compared
// with the scaled value, not the raw one.
double SYSD_MeasureStep(uint32_t code, SysMeasState* s, double* raw, SysScale scale, double t) {
    if (*raw > 1000) *raw = 1001;
    const double e = *raw * scale.my + scale.oy;
    if (code != 1) return e;
    double result;
    if (s->first) {
        s->first = 0;
        s->freq = 0;
        result = 0;
    } else if (s->prev >= s->th && e < s->th) {
        if (s->counting == 0) {
            s->counting = 1;
        } else {
            const double dt = t - s->tLast;
            s->freq = dt != 0 ? 1000.0 / dt : 0;
        }
        s->tLast = t;
        result = s->freq;
    } else {
        result = s->freq;
    }
    s->prev = e;
    return result;
}

// ---- Resampling ----------------------------------------------------------------------

int SYSD_Resample(DataBlock* block, SysResampler* r) {
    if (!block || !r || block->count == 0 || !block->times || !block->values) return 0;
    const uint32_t count = block->count;
    const double* xs = block->times;
    const double* ys = block->values;
    if (r->n == 0) {
        r->n = 1;
        r->yPrev = ys[0];
    }
    const double last = xs[count - 1];
    double c = 0;
    // Counts the whole grid steps up to the block's last point: tNext = 1000, period = 100 and
    // last = 1250 give 2 points, at 1100 and 1200.
    if (r->period > 0 && last >= r->tNext + r->period) c = std::trunc((last - r->tNext) / r->period);
    // Written as !(c >= 1) so that a NaN count is refused too. The block is dropped, but its last
    // point is kept as the left end for interpolating in the next block.
    if (!(c >= 1) || c > 4294967295.0) {
        r->xPrev = last;
        r->yPrev = ys[count - 1];
        DEV_FreeDataBlock(block);
        block->count = 0;
        return 0;
    }
    DataBlock grid{};
    if (DEV_NewDataBlock(static_cast<uint32_t>(c), &grid) != 0) return 1;
    uint32_t next = 0;
    double x0 = r->xPrev, y0 = r->yPrev;
    for (uint32_t k = 0; k < grid.count; ++k) {
        const double g = r->tNext + r->period;
        r->tNext = g;
        ++r->n;
        // Moves (x0, y0) to the last sample at or before g, so the next sample is the right end.
        // Samples (1080, 10) and (1120, 14) give 12 at g = 1100.
        while (next < count && xs[next] <= g) {
            x0 = xs[next];
            y0 = ys[next];
            ++next;
        }
        const double x1 = next < count ? xs[next] : x0;
        const double y1 = next < count ? ys[next] : y0;
        grid.times[k] = g;
        grid.values[k] = x1 == x0 ? y1 : y0 + (y1 - y0) * (g - x0) / (x1 - x0);
    }
    // ys points into the block's arrays, so the last value must be saved before they are freed.
    r->xPrev = last;
    r->yPrev = ys[count - 1];
    DEV_FreeDataBlock(block);
    *block = grid;
    return 1;
}

// ---- Merge ---------------------------------------------------------------------------

namespace {

// Needs ascending times. Skipping what xLast marks as used lets a partly consumed block be passed
// in again on the next pass.
uint32_t FirstAfter(const DataBlock* b, double xLast) {
    uint32_t i = 0;
    while (i < b->count && b->times[i] <= xLast) ++i;
    return i;
}

// Takes the straight line from the stream's last consumed point to its next pending one. Equal
// times return y1 to avoid dividing by zero.
double Interpolate(const SysStream& s, double x1, double y1, double at) {
    if (x1 == s.xLast) return y1;
    return s.yLast + (y1 - s.yLast) * (at - s.xLast) / (x1 - s.xLast);
}

void Release(DataBlock* b) {
    DEV_FreeDataBlock(b);
    b->count = 0;
}

}  // namespace

int SYSD_MergeInputs(DataBlock* a, DataBlock* b, SysStream* sa, SysStream* sb, SysScale scaleA, SysScale scaleB,
                     const SysMathCall& call, int* started, DataBlock* out) {
    *out = DataBlock{};
    uint32_t ia = FirstAfter(a, sa->xLast);
    uint32_t ib = FirstAfter(b, sb->xLast);
    // Output needs new points on both sides. Only the used-up block is released; the other keeps
    // its points for a later pass.
    if (ia == a->count || ib == b->count) {
        if (ia == a->count) Release(a);
        if (ib == b->count) Release(b);
        return 0;
    }
    // Before the first output there is no earlier value, so each stream borrows its first new one,
    // and interpolation ahead of that point is flat.
    if (!*started) {
        sa->yLast = a->values[ia];
        sb->yLast = b->values[ib];
    }
    // Each turn of the loop consumes at least one input point, so the sum of what is left is
    // enough room; the count is lowered to the points made at the end.
    if (DEV_NewDataBlock((a->count - ia) + (b->count - ib), out) != 0) {
        Release(a);
        Release(b);
        return ERROR_OUTOFMEMORY;
    }
    uint32_t made = 0;
    // Takes the earlier pending point and interpolates the other input there. With A going from 0
    // at 100 ms to 10 at 200 ms and B having a point at 150, the output is at 150 with A = 5, and
    // only B advances. The loop ends when either input runs out, since the other's later points
    // have no partner yet.
    while (ia < a->count && ib < b->count) {
        const double ta = a->times[ia], tb = b->times[ib];
        const double va = a->values[ia], vb = b->values[ib];
        double t, A, B;
        if (ta == tb) {
            t = ta;
            A = va;
            B = vb;
            sa->xLast = ta;
            sa->yLast = va;
            sb->xLast = tb;
            sb->yLast = vb;
            ++ia;
            ++ib;
        } else if (tb < ta) {
            t = tb;
            A = Interpolate(*sa, ta, va, tb);
            B = vb;
            sb->xLast = tb;
            sb->yLast = vb;
            ++ib;
        } else {
            t = ta;
            A = va;
            B = Interpolate(*sb, tb, vb, ta);
            sa->xLast = ta;
            sa->yLast = va;
            ++ia;
        }
        // Scaling comes after interpolation because yLast holds unscaled values.
        const double v = SYSD_MathFunction(call.code, t, A * scaleA.my + scaleA.oy, B * scaleB.my + scaleB.oy,
                                           call.x, call.y, call.state);
        out->times[made] = t;
        out->values[made] = call.hold ? SYSD_Hold(call.hold, v) : v;
        ++made;
    }
    *started = 1;
    out->count = made;
    if (ia == a->count) Release(a);
    if (ib == b->count) Release(b);
    return 1;
}
