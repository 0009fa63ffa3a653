#include "services/aia_grid.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "foundation/arrays.h"
#include "platform/core/winerror.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Small enough that the writer, helping out while it waits, is back soon;
// large enough that the bisection for a block's first segment is lost in it,
// and that a block's samples are still in the cache when it goes over those
// it did not survey on the way a second time, for their order and extremes.
constexpr uint32_t kBlock = 16384;
constexpr uint64_t kLastIndex = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// One formula for every point-by-point path, so that none can be compiled
// to a different rounding than another (the wide walk repeats its second
// branch operation by operation).
inline double PointValue(const double* x, const double* y, size_t i, double xk) {
    return x[i] == x[i - 1] ? (y[i - 1] + y[i]) / 2.0
                            : y[i - 1] + (y[i] - y[i - 1]) * (xk - x[i - 1]) / (x[i] - x[i - 1]);
}

inline double GridTime(uint64_t k, double step) { return 0.0 + static_cast<double>(k) * step; }

// The walk along x waits on each sample it loads, and a signal of millions
// of points comes from memory, not the cache: asked for a kilobyte ahead,
// the samples are there when the walk gets to them. A hint only: it never
// faults and changes no value.
inline void AskAhead(const double* x, const double* y, size_t i) {
    constexpr uintptr_t kAhead = 1024;
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(x + i) + kAhead));
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(y + i) + kAhead));
}

// The single loop's walk over grid points [k, ke) from segment i, storing
// each value. Returns the first point it did not store: ke, or the one whose
// walk ran past the last sample (i is then n).
// Always inlined, so that the wide walk has it in its own instruction set:
// a call from there into plain SSE code stalls on the switch at each call.
__attribute__((always_inline)) inline uint64_t WalkPlain(const double* x, const double* y, size_t n, size_t& at,
                                                         uint64_t k, uint64_t ke, double step, float* out) {
    size_t i = at;
    for (; k < ke; ++k) {
        const double xk = GridTime(k, step);
        AskAhead(x, y, i);
        while (xk > x[i]) {
            if (++i >= n) break;
        }
        if (i >= n) break;
        out[k] = static_cast<float>(PointValue(x, y, i, xk));
    }
    at = i;
    return k;
}

// What a block finds over its stretch of samples: whether x[j] <= x[j + 1]
// for each pair in it, the smallest and largest y, each taken only when
// strictly beyond the one held (as std::min and std::max do), so that a NaN
// is passed over, and whether a y of +0 or -0 is among them.
struct Survey {
    bool ordered;
    double lo, hi;
    bool plusZero, minusZero;
};

// Pairs from first to pairsEnd, values from first to end.
void SurveyPlain(const double* x, const double* y, uint64_t first, uint64_t pairsEnd, uint64_t end, Survey& s) {
    bool ordered = true;
    for (uint64_t j = first; j < pairsEnd; ++j) ordered &= x[j] <= x[j + 1];
    s.ordered = s.ordered && ordered;
    for (uint64_t j = first; j < end; ++j) {
        s.lo = std::min(s.lo, y[j]);
        s.hi = std::max(s.hi, y[j]);
        if (y[j] == 0) (std::signbit(y[j]) ? s.minusZero : s.plusZero) = true;
    }
}

#if defined(__x86_64__)
#define VELTAR_AVX2 __attribute__((target("avx2")))

// A Survey kept four values at a time: min_pd(v, lo) is v < lo ? v : lo, as
// std::min(lo, v); max_pd likewise. The extremes do not depend on the order
// in which they are found (see AiaGrid::Extremes).
struct WideSurvey {
    __m256d all;          // pairs in order so far, lane by lane
    __m256d lo, hi;
    __m256d minus, plus;  // the sign bits of the zeros seen, and their complements
};

VELTAR_AVX2 inline void StartWide(WideSurvey& w, const Survey& s) {
    w.all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    w.lo = _mm256_set1_pd(s.lo);
    w.hi = _mm256_set1_pd(s.hi);
    w.minus = w.plus = _mm256_setzero_pd();
}

// Pairs (x0, x1) and values v.
VELTAR_AVX2 inline void FeedWide(WideSurvey& w, __m256d x0, __m256d x1, __m256d v) {
    w.all = _mm256_and_pd(w.all, _mm256_cmp_pd(x0, x1, _CMP_LE_OQ));
    w.lo = _mm256_min_pd(v, w.lo);
    w.hi = _mm256_max_pd(v, w.hi);
    const __m256d zero = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ);
    w.minus = _mm256_or_pd(w.minus, _mm256_and_pd(zero, v));
    w.plus = _mm256_or_pd(w.plus, _mm256_andnot_pd(v, zero));
}

VELTAR_AVX2 inline void EndWide(const WideSurvey& w, Survey& s) {
    s.ordered = s.ordered && _mm256_movemask_pd(w.all) == 0xF;
    s.minusZero = s.minusZero || _mm256_movemask_pd(w.minus) != 0;
    s.plusZero = s.plusZero || _mm256_movemask_pd(w.plus) != 0;
    alignas(32) double lo[4], hi[4];
    _mm256_store_pd(lo, w.lo);
    _mm256_store_pd(hi, w.hi);
    for (int l = 0; l < 4; ++l) {
        s.lo = std::min(s.lo, lo[l]);
        s.hi = std::max(s.hi, hi[l]);
    }
}

// WalkPlain four grid points at a time where the walk steps exactly one
// sample on at each of them, the common case of a grid at the data's own
// rate. For point k + j, coming from segment i + j, that is: its time lies
// past x[i + j] and not past x[i + j + 1]. Then those two differ, so the
// value is the formula's second branch, worked out by the same operations
// in the same order on each lane (IEEE operations round alike in a lane
// and alone; no fused multiply-add is enabled here), and the float
// conversion rounds as the single one does. Anything else (a repeated
// time, a step over two samples or none, NaN, the end of the data) goes
// point by point through WalkPlain, for longer runs while the shortcut
// keeps failing.
// With a survey, the samples the four points were worked out from (values
// i to i + 3, pairs from i to i + 4) go into it while they are at hand, as
// do those from `surveyed` up to them; `surveyed` ends past the last one.
template <bool kSurvey>
VELTAR_AVX2 uint64_t WalkWide(const double* x, const double* y, size_t n, size_t& at, uint64_t k, uint64_t ke,
                              double step, float* out, Survey* survey, uint64_t* surveyed) {
    // Local copies: the vector stores may alias anything, which would
    // otherwise keep them in memory from one store to the next.
    size_t i = at;
    uint64_t looked = kSurvey ? *surveyed : 0;
    WideSurvey w;
    if (kSurvey) StartWide(w, *survey);
    const __m256d steps = _mm256_set1_pd(step);
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    uint64_t run = 1;
    while (k < ke) {
        // k + 3 stays within int32: the grid ends at index 2^31 - 1.
        if (k + 4 <= ke && i + 4 < n) {
            const __m128i kk = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(k)), lanes);
            const __m256d xk = _mm256_add_pd(_mm256_setzero_pd(), _mm256_mul_pd(_mm256_cvtepi32_pd(kk), steps));
            const __m256d x0 = _mm256_loadu_pd(x + i);
            const __m256d x1 = _mm256_loadu_pd(x + i + 1);
            const __m256d past = _mm256_cmp_pd(xk, x0, _CMP_GT_OQ);
            const __m256d within = _mm256_cmp_pd(xk, x1, _CMP_NGT_UQ);
            if (_mm256_movemask_pd(_mm256_and_pd(past, within)) == 0xF) {
                AskAhead(x, y, i);
                const __m256d y0 = _mm256_loadu_pd(y + i);
                const __m256d y1 = _mm256_loadu_pd(y + i + 1);
                const __m256d v = _mm256_add_pd(
                    y0, _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(y1, y0), _mm256_sub_pd(xk, x0)),
                                      _mm256_sub_pd(x1, x0)));
                _mm_storeu_ps(out + k, _mm256_cvtpd_ps(v));
                if (kSurvey) {
                    if (looked < i) SurveyPlain(x, y, looked, i, i, *survey);
                    FeedWide(w, x0, x1, y0);
                    looked = i + 4;
                }
                i += 4;
                k += 4;
                run = 1;
                continue;
            }
        }
        const uint64_t end = std::min(ke, k + run);
        k = WalkPlain(x, y, n, i, k, end, step, out);
        if (k < end) break;
        run = std::min<uint64_t>(run * 2, 1024);
    }
    at = i;
    if (kSurvey) {
        EndWide(w, *survey);
        *surveyed = looked;
    }
    return k;
}

// SurveyPlain eight at a time, in two sets of lanes so that each waits on
// its own comparisons.
VELTAR_AVX2 void SurveyWide(const double* x, const double* y, uint64_t first, uint64_t pairsEnd, uint64_t end,
                            Survey& s) {
    WideSurvey w[2];
    StartWide(w[0], s);
    StartWide(w[1], s);
    uint64_t j = first;
    for (; j + 8 <= pairsEnd; j += 8)
        for (int h = 0; h < 2; ++h) {
            const uint64_t at = j + 4 * h;
            FeedWide(w[h], _mm256_loadu_pd(x + at), _mm256_loadu_pd(x + at + 1), _mm256_loadu_pd(y + at));
        }
    EndWide(w[0], s);
    EndWide(w[1], s);
    SurveyPlain(x, y, j, pairsEnd, end, s);
}

bool HaveWide() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

uint64_t Walk(const double* x, const double* y, size_t n, size_t& i, uint64_t k, uint64_t ke, double step,
              float* out) {
#if defined(__x86_64__)
    if (HaveWide()) return WalkWide<false>(x, y, n, i, k, ke, step, out, nullptr, nullptr);
#endif
    return WalkPlain(x, y, n, i, k, ke, step, out);
}

// Walk, surveying on the way what it can (see WalkWide); `surveyed` ends
// past the samples it did.
uint64_t WalkAndSurvey(const double* x, const double* y, size_t n, size_t& i, uint64_t k, uint64_t ke, double step,
                       float* out, [[maybe_unused]] Survey& survey, [[maybe_unused]] uint64_t& surveyed) {
#if defined(__x86_64__)
    if (HaveWide()) return WalkWide<true>(x, y, n, i, k, ke, step, out, &survey, &surveyed);
#endif
    return WalkPlain(x, y, n, i, k, ke, step, out);
}

void Look(const double* x, const double* y, uint64_t first, uint64_t pairsEnd, uint64_t end, Survey& s) {
#if defined(__x86_64__)
    if (HaveWide()) return SurveyWide(x, y, first, pairsEnd, end, s);
#endif
    SurveyPlain(x, y, first, pairsEnd, end, s);
}

unsigned UsefulThreads() {
    unsigned n = std::thread::hardware_concurrency();
    // A process held to fewer processors (taskset, a container) gains
    // nothing from threads beyond them.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const unsigned allowed = static_cast<unsigned>(CPU_COUNT(&set));
        if (allowed > 0 && (n == 0 || allowed < n)) n = allowed;
    }
    // Beyond four the memory bus, not the processors, sets the pace.
    return std::clamp(n, 1u, 4u);
}

}  // namespace

// The loop of UTL_ResampleLinear with the store of EXP_StoreFloatCallback in
// it: a call per point made the resampling most of an export's time.
int EXP_ResampleFloats(uint32_t count, const double* x, const double* y, double step, float* out, uint32_t capacity,
                       uint32_t* written) {
    *written = 0;
    if (count == 0 || !x || !y || !(step > 0) || !std::isfinite(step)) return ERROR_INVALID_HANDLE;
    if (count == 1) {
        if (capacity == 0) return ERROR_PROCESS_ABORTED;
        out[0] = static_cast<float>(y[0]);
        *written = 1;
        return 0;
    }
    size_t i = 1;
    const uint64_t room = std::min<uint64_t>(capacity, kLastIndex + 1);
    const uint64_t stop = Walk(x, y, count, i, 0, room, step, out);
    *written = static_cast<uint32_t>(stop);
    // Past the last sample, or at the end of the index range.
    if (stop < room || room > kLastIndex) return 0;
    // Out of room: the loop looks at one more grid time first.
    const double xk = GridTime(room, step);
    while (xk > x[i]) {
        if (++i >= count) return 0;
    }
    return ERROR_PROCESS_ABORTED;
}

AiaGrid::AiaGrid(const Input& in, unsigned threads, uint32_t sharedFrom) : in_(in) {
    if (threads == 0) threads = UsefulThreads();
    // One sample or an unusable step stays with the single loop, as does
    // every check of the arguments.
    shared_ = in_.points > 0 && threads > 1 && in_.points >= sharedFrom && in_.count >= 2 && in_.x && in_.y &&
              in_.out && in_.step > 0 && std::isfinite(in_.step) && in_.capacity >= in_.points;
    if (!shared_) return;
    try {
        gridEnd_ = std::min<uint64_t>(in_.capacity, kLastIndex + 1);
        const auto count = static_cast<uint32_t>((gridEnd_ + kBlock - 1) / kBlock);
        blocks_.resize(count);
        blockDone_.assign(count, 0);
        Start(threads);
    } catch (...) {
        Stop();
        shared_ = false;
    }
}

AiaGrid::~AiaGrid() { Stop(); }

void AiaGrid::Start(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            threads_.emplace_back([this] { Worker(); });
        } catch (const std::system_error&) {
            // The caller's thread does what the missing ones would have.
            break;
        }
    }
}

void AiaGrid::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void AiaGrid::Worker() {
    while (RunOne(static_cast<uint32_t>(blocks_.size()))) {
    }
}

bool AiaGrid::RunOne(uint32_t limit) {
    uint32_t index;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_ || unordered_ || next_ >= limit) return false;
        index = next_++;
    }
    RunBlock(index);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Block& b = blocks_[index];
        looked_ += b.end - b.first;
        // Together the blocks of ordered samples look at each sample once;
        // more means the bisections went astray in unordered ones, where
        // every further block could walk the whole signal.
        if (!b.ordered || looked_ > in_.count) unordered_ = true;
        blockDone_[index] = 1;
        while (readyBlocks_ < blocks_.size() && blockDone_[readyBlocks_]) ++readyBlocks_;
    }
    changed_.notify_all();
    return true;
}

// A block starts at the first segment reaching its first grid time, found
// by bisection; in non-decreasing x that is where the single loop's forward
// walk stands: it starts at 1 and steps past exactly the x below the grid
// time, and grid times never decrease. The order of x is checked by the
// blocks themselves, each over the samples from its start to the next
// block's start, over which it also finds the extremes of y: together the
// blocks' give what the minimum-and-maximum routine gives over all samples
// (see Extremes).
void AiaGrid::RunBlock(uint32_t index) {
    Block& b = blocks_[index];
    const uint64_t kb = static_cast<uint64_t>(index) * kBlock;
    const uint64_t ke = std::min<uint64_t>(kb + kBlock, gridEnd_);
    const double* x = in_.x;
    const double* y = in_.y;
    const size_t n = in_.count;
    float* out = in_.out;
    size_t i = static_cast<size_t>(std::lower_bound(x + 1, x + n, GridTime(kb, in_.step)) - x);
    b.first = index == 0 ? 0 : i - 1;
    Survey survey{true, y[0], y[0], false, false};
    uint64_t surveyed = b.first;
    const uint64_t k = i < n ? WalkAndSurvey(x, y, n, i, kb, ke, in_.step, out, survey, surveyed) : kb;
    b.stop = k < ke ? k : gridEnd_;
    if (k < ke) {
        // Past the last sample: so is every later grid time.
        const float last = static_cast<float>(y[n - 1]);
        for (uint64_t t = k; t < std::min<uint64_t>(ke, in_.points); ++t) out[t] = last;
    }
    // On to where the next block's bisection lands in ordered x.
    if (index + 1 == blocks_.size()) {
        b.end = n;
    } else {
        const double next = GridTime(ke, in_.step);
        while (i < n && next > x[i]) ++i;
        b.end = i - 1;
    }

    // What the walk left. It surveyed samples up to the segment of its last
    // grid point: in ordered x at most the next block's first one, which
    // that block surveys again (a value or a pair seen twice changes
    // nothing); in unordered x a pair out of order found there says so,
    // rightly, as well.
    const uint64_t end = b.end;
    if (surveyed < end) Look(x, y, surveyed, std::min<uint64_t>(end, n - 1), end, survey);
    b.ordered = survey.ordered;
    b.lo = survey.lo;
    b.hi = survey.hi;
    b.plusZero = survey.plusZero;
    b.minusZero = survey.minusZero;
}

bool AiaGrid::Holds() const {
    uint64_t expected = 0;
    for (const Block& b : blocks_) {
        if (!b.ordered || b.first != expected) return false;
        expected = b.end;
    }
    return expected == in_.count;
}

void AiaGrid::Sequential() {
    uint32_t written = 0;
    result_ = EXP_ResampleFloats(in_.count, in_.x, in_.y, in_.step, in_.out, in_.capacity, &written);
    written_ = written;
    if (in_.count > 0 && in_.y && in_.out) {
        const float last = static_cast<float>(in_.y[in_.count - 1]);
        for (uint32_t k = written; k < std::min(in_.points, in_.capacity); ++k) in_.out[k] = last;
    }
    done_ = true;
}

void AiaGrid::Wait(uint32_t end) {
    if (done_) return;
    if (in_.points == 0) {
        // Nothing to resample: the writer leaves the values out.
        done_ = true;
        return;
    }
    if (!shared_) {
        Sequential();
        return;
    }
    const auto needed =
        static_cast<uint32_t>(std::min<uint64_t>((static_cast<uint64_t>(end) + kBlock - 1) / kBlock, blocks_.size()));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (unordered_) {
            lock.unlock();
            // No block may still be writing when the single loop rewrites
            // the values.
            Stop();
            Sequential();
            redone_ = true;
            return;
        }
        if (readyBlocks_ >= needed) return;
        // Only blocks the caller waits for: a later one would keep it from
        // writing what is ready.
        if (next_ < needed && !quit_) {
            lock.unlock();
            RunOne(needed);
            lock.lock();
        } else {
            changed_.wait(lock);
        }
    }
}

int AiaGrid::Finish(uint32_t* written, bool* redone) {
    if (!done_) {
        Wait(in_.capacity);
        if (!done_) {
            Stop();
            if (!Holds()) {
                Sequential();
                redone_ = true;
            } else {
                // The single loop stops at the first grid time past the
                // data, or at the end of the room, where it looks at one
                // more grid time unless the int32 index range ended it.
                uint64_t stop = gridEnd_;
                for (const Block& b : blocks_) stop = std::min(stop, b.stop);
                written_ = static_cast<uint32_t>(stop);
                result_ = 0;
                if (stop == gridEnd_ && in_.capacity <= kLastIndex &&
                    !(GridTime(in_.capacity, in_.step) > in_.x[in_.count - 1]))
                    result_ = ERROR_PROCESS_ABORTED;
                done_ = true;
            }
        }
    }
    if (written) *written = written_;
    if (redone) *redone = redone_;
    return result_;
}

int AiaGrid::Extremes(double* mn, double* mx) {
    if (!shared_) return UTL_MinMaxMeanDouble(in_.count, in_.y, mn, mx, nullptr);
    Finish(nullptr, nullptr);
    // Stretches that do not cover the samples once each say nothing.
    if (redone_) return UTL_MinMaxMeanDouble(in_.count, in_.y, mn, mx, nullptr);
    double lo = in_.y[0], hi = in_.y[0];
    bool plusZero = false, minusZero = false;
    for (const Block& b : blocks_) {
        lo = std::min(lo, b.lo);
        hi = std::max(hi, b.hi);
        plusZero = plusZero || b.plusZero;
        minusZero = minusZero || b.minusZero;
    }
    // Values that compare equal have the same bits but for the sign of a
    // zero, so the smallest and largest are the routine's whatever order
    // they were found in, unless one is a zero while zeros of both signs
    // are there (the order decides which it keeps), or the first value is
    // a NaN (which the routine keeps).
    if (std::isnan(in_.y[0]) || ((lo == 0 || hi == 0) && plusZero && minusZero))
        return UTL_MinMaxMeanDouble(in_.count, in_.y, mn, mx, nullptr);
    if (mn) *mn = lo;
    if (mx) *mx = hi;
    return 1;
}
