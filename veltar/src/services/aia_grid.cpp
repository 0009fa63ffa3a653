#include "services/aia_grid.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/core/winerror.h"

namespace {

// Small enough that the writer, helping out while it waits, is back soon;
// large enough that the bisection for a block's first segment is lost in it,
// and that a block's samples are still in the cache when it goes over them a
// second time for their order and extremes.
constexpr uint32_t kBlock = 16384;
constexpr uint64_t kLastIndex = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// One formula for every path, so that no path can be compiled to a
// different rounding than another.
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
    for (int64_t k = 0; k <= std::numeric_limits<int32_t>::max(); ++k) {
        const double xk = GridTime(static_cast<uint64_t>(k), step);
        AskAhead(x, y, i);
        while (xk > x[i]) {
            if (++i >= count) return 0;
        }
        if (static_cast<uint64_t>(k) >= capacity) return ERROR_PROCESS_ABORTED;
        *written = static_cast<uint32_t>(k + 1);
        out[k] = static_cast<float>(PointValue(x, y, i, xk));
    }
    return 0;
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
// block's start, over which it also feeds the extreme lanes of the
// minimum-and-maximum routine: merged in block order, they give bit for bit
// what that routine gives over all samples, NaN and signed zeros included.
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
    uint64_t k = kb;
    if (i < n) {
        for (; k < ke; ++k) {
            const double xk = GridTime(k, in_.step);
            AskAhead(x, y, i);
            while (xk > x[i]) {
                if (++i >= n) break;
            }
            if (i >= n) break;
            out[k] = static_cast<float>(PointValue(x, y, i, xk));
        }
    }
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

    const uint64_t first = b.first, end = b.end;
    bool ordered = true;
    const uint64_t pairsEnd = std::min<uint64_t>(end, n - 1);
    for (uint64_t j = first; j < pairsEnd; ++j) ordered &= x[j] <= x[j + 1];
    b.ordered = ordered;

    UTL_StartExtremeLanes(&b.lanes, y[0]);
    UTL_FeedExtremeLanes(&b.lanes, y, n, first, end);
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
    UtlExtremeLanes lanes = blocks_[0].lanes;
    for (size_t b = 1; b < blocks_.size(); ++b) UTL_MergeExtremeLanes(&lanes, &blocks_[b].lanes);
    UTL_FoldExtremeLanes(&lanes, mn, mx);
    return 1;
}
