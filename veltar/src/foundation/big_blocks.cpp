#include "foundation/big_blocks.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// A freshly mapped block costs the kernel a zeroed page for every page the
// read touches; for a plot of millions of points that zeroing takes longer
// than the copy from the page cache. Huge pages make the faults few, but the
// zeroing stays. Opening one data file after another (the data window, a
// sequence's review) gives back blocks of the sizes it asks for next, so a
// block given back is kept whole and handed to the next request it fits:
// no fault, no zeroing, and no system call on either side (moving its pages
// between mappings instead cost a quarter of a millisecond a block in page
// table work and TLB shootdowns).
//
// The store is bounded (the most recently given back first). Its blocks'
// pages are marked free to the kernel (MADV_FREE), so that they are dropped
// under memory pressure instead of written anywhere, but only once the
// store has been left alone for the mark delay, by a thread of its own:
// marking a block and writing it again costs a tenth of the read of its
// bytes, and a block that goes to the next file read at once needs no mark.
// The thread marks under the store's lock, so no block is handed out while
// its pages are being marked.

namespace {

uintptr_t Up(uintptr_t v, size_t page = BLK_HUGE_PAGE) { return (v + page - 1) & ~(uintptr_t{page} - 1); }
uintptr_t Down(uintptr_t v, size_t page = BLK_HUGE_PAGE) { return v & ~(uintptr_t{page} - 1); }

using Clock = std::chrono::steady_clock;

// Long enough for the next file of a review to be read, short enough that
// a closed file's pages are soon the kernel's to take.
constexpr unsigned kMarkDelayMs = 2000;

struct Kept {
    void* block;
    size_t bytes;  // what the allocator says the block may use
    bool marked;
};

void Mark(Kept& k) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(k.block);
    madvise(k.block, Down(at + k.bytes, BLK_PAGE) - at, MADV_FREE);
    k.marked = true;
}

// Enough blocks for ten records of four plots overlaid; never more bytes than a sixteenth
// of the machine's memory.
BlockKeepLimit DefaultLimit() {
    size_t bytes = size_t{512} << 20;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) bytes = std::min(bytes, static_cast<size_t>(pages) / 16 * pageSize);
    return {64, Down(bytes)};
}

struct Store {
    std::mutex lock;
    std::condition_variable changed;  // wakes the marking thread
    std::deque<Kept> kept;            // oldest first
    size_t bytes = 0;
    size_t unmarked = 0;
    uint64_t reused = 0;
    BlockKeepLimit limit = DefaultLimit();
    unsigned markDelayMs = kMarkDelayMs;
    Clock::time_point lastKept{};
    bool marking = false;  // the marking thread runs

    // Takes the oldest blocks off while the store is over its bound; the
    // caller frees them outside the lock.
    void Trim(std::vector<void*>& dropped) {
        while (!kept.empty() && (kept.size() > limit.blocks || bytes > limit.bytes)) {
            Take(kept.begin());
            dropped.push_back(kept.front().block);
            kept.pop_front();
        }
    }

    // Accounts for a block leaving the store.
    void Take(std::deque<Kept>::iterator it) {
        bytes -= it->bytes;
        if (!it->marked) --unmarked;
    }

    void MarkAll() {
        for (Kept& k : kept)
            if (!k.marked) Mark(k);
        unmarked = 0;
    }

    // The marking thread: marks what is unmarked once the store has been
    // left alone for the delay.
    void MarkWhenIdle() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            if (unmarked == 0) {
                changed.wait(hold);
                continue;
            }
            const Clock::time_point due = lastKept + std::chrono::milliseconds(markDelayMs);
            if (Clock::now() < due) {
                changed.wait_until(hold, due);
                continue;
            }
            MarkAll();
        }
    }
};

Store& TheStore() {
    static Store* store = new Store;  // lives on past static destruction: blocks are given back late
    return *store;
}

void FreeAll(const std::vector<void*>& dropped) {
    for (void* p : dropped) free(p);
}

// The smallest kept block that holds `whole` bytes (the most recently given
// back of equal ones: its pages are the likeliest still cached), if it is no
// more than twice that; taken out of the store.
void* TakeKept(size_t whole) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> hold(s.lock);
    auto best = s.kept.end();
    for (auto it = s.kept.begin(); it != s.kept.end(); ++it)
        if (it->bytes >= whole && (best == s.kept.end() || it->bytes <= best->bytes)) best = it;
    if (best == s.kept.end() || best->bytes / 2 > whole) return nullptr;
    void* block = best->block;
    s.Take(best);
    s.kept.erase(best);
    ++s.reused;
    return block;
}

}  // namespace

void* BLK_Alloc(size_t n) {
    if (n < BLK_KEPT) return malloc(n);
    if (n > SIZE_MAX - BLK_HUGE_PAGE) return nullptr;
    // Big blocks in whole huge pages: a tail in small pages faults 4 KiB at
    // a time, which costs more than the part of the last huge page beyond
    // the block. Below that a huge page would be mostly waste.
    const bool huge = n >= BLK_BIG;
    const size_t page = huge ? BLK_HUGE_PAGE : BLK_PAGE;
    const size_t whole = Up(n, page);
    if (void* kept = TakeKept(whole)) return kept;
    void* p = nullptr;
    if (posix_memalign(&p, page, whole) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    if (huge) madvise(p, whole, MADV_HUGEPAGE);
#endif
    return p;
}

void BLK_Free(void* block) {
    if (!block) return;
    const size_t usable = malloc_usable_size(block);
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    bool kept = false;
    std::vector<void*> dropped;
    if (usable >= BLK_KEPT && at % BLK_PAGE == 0) {
        Store& s = TheStore();
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.limit.blocks > 0 && usable <= s.limit.bytes) {
            s.kept.push_back({block, usable, false});
            kept = true;
            s.bytes += usable;
            s.lastKept = Clock::now();
            if (++s.unmarked == 1 && s.marking) s.changed.notify_one();
            if (!s.marking && s.markDelayMs > 0) {
                try {
                    std::thread([&s] { s.MarkWhenIdle(); }).detach();
                    s.marking = true;
                } catch (const std::system_error&) {
                }
            }
            if (!s.marking || s.markDelayMs == 0) s.MarkAll();
            s.Trim(dropped);
        }
    }
    if (!kept) free(block);
    FreeAll(dropped);
}

BlockKeepLimit BLK_SetKeepLimit(BlockKeepLimit limit) {
    Store& s = TheStore();
    std::vector<void*> dropped;
    BlockKeepLimit old{};
    {
        std::lock_guard<std::mutex> hold(s.lock);
        old = s.limit;
        s.limit = limit;
        s.Trim(dropped);
    }
    FreeAll(dropped);
    return old;
}

unsigned BLK_SetMarkDelay(unsigned ms) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> hold(s.lock);
    const unsigned old = s.markDelayMs;
    s.markDelayMs = ms;
    if (ms == 0) s.MarkAll();
    s.changed.notify_one();
    return old;
}

void BLK_GetKeeping(BlockKeeping* now) {
    if (!now) return;
    Store& s = TheStore();
    std::lock_guard<std::mutex> hold(s.lock);
    *now = {s.kept.size(), s.bytes, s.reused, s.kept.size() - s.unmarked};
}
