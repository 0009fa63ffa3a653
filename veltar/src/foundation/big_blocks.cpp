#include "foundation/big_blocks.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

// A freshly mapped block costs the kernel a zeroed page for every page the
// read touches; for a plot of millions of points that zeroing takes longer
// than the copy from the page cache. Huge pages make the faults few, but the
// zeroing stays. Opening one data file after another (the data window, a
// sequence's review) frees blocks of the same sizes it asks for next, so the
// pages of a freed block are moved aside just before its free() and moved
// into the next block that fits: no fault, no zeroing.
//
// The pages are moved, never the block: the block stays a malloc'd block
// that its owner frees or reallocs as any other, and what the store holds is
// its own mapping. The store is bounded (the most recently freed first),
// and its pages are marked free to the kernel (MADV_FREE): under memory
// pressure they are dropped instead of written anywhere, and a block that
// gets dropped pages only pays the faults a fresh one would.

namespace {

uintptr_t Up(uintptr_t v) { return (v + BLK_HUGE_PAGE - 1) & ~(uintptr_t{BLK_HUGE_PAGE} - 1); }
uintptr_t Down(uintptr_t v) { return v & ~(uintptr_t{BLK_HUGE_PAGE} - 1); }

struct Pages {
    unsigned char* at;
    size_t bytes;
};

// Enough for the plots of one large data file; never more than a sixteenth
// of the machine's memory.
BlockKeepLimit DefaultLimit() {
    size_t bytes = size_t{512} << 20;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) bytes = std::min(bytes, static_cast<size_t>(pages) / 16 * pageSize);
    return {32, Down(bytes)};
}

struct Store {
    std::mutex lock;
    std::deque<Pages> kept;  // oldest first
    size_t bytes = 0;
    uint64_t reused = 0;
    BlockKeepLimit limit = DefaultLimit();

    // Takes the oldest pages off while the store is over its bound; the
    // caller unmaps them outside the lock.
    void Trim(std::vector<Pages>& dropped) {
        while (!kept.empty() && (kept.size() > limit.blocks || bytes > limit.bytes)) {
            dropped.push_back(kept.front());
            bytes -= kept.front().bytes;
            kept.pop_front();
        }
    }
};

Store& TheStore() {
    static Store* store = new Store;  // lives on past static destruction: blocks are freed late
    return *store;
}

void Unmap(const std::vector<Pages>& dropped) {
    for (const Pages& p : dropped) munmap(p.at, p.bytes);
}

// Moves kept pages over [to, to + bytes) of a new block: the smallest kept
// run that holds them, split when it is larger.
bool TakeKept(unsigned char* to, size_t bytes) {
    Store& s = TheStore();
    unsigned char* from = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        auto best = s.kept.end();
        for (auto it = s.kept.begin(); it != s.kept.end(); ++it)
            if (it->bytes >= bytes && (best == s.kept.end() || it->bytes <= best->bytes)) best = it;
        if (best == s.kept.end()) return false;
        from = best->at;
        if (best->bytes == bytes) {
            s.kept.erase(best);
        } else {
            best->at += bytes;
            best->bytes -= bytes;
        }
        s.bytes -= bytes;
    }
    if (mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) == MAP_FAILED) {
        munmap(from, bytes);
        return false;
    }
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.reused;
    return true;
}

}  // namespace

void* BLK_Alloc(size_t n) {
    if (n < BLK_BIG) return malloc(n);
    if (n > SIZE_MAX - BLK_HUGE_PAGE) return nullptr;
    // Whole huge pages: a tail in small pages faults 4 KiB at a time, which
    // costs more than the part of the last huge page beyond the block.
    const size_t whole = Up(n);
    void* p = nullptr;
    if (posix_memalign(&p, BLK_HUGE_PAGE, whole) != 0) return nullptr;
    TakeKept(static_cast<unsigned char*>(p), whole);
#ifdef MADV_HUGEPAGE
    madvise(p, whole, MADV_HUGEPAGE);
#endif
    return p;
}

void BLK_Keep(void* block) {
    if (!block) return;
    // Only what the allocator says the block may use, whatever it was asked for.
    const size_t usable = malloc_usable_size(block);
    if (usable < BLK_BIG) return;
    const uintptr_t begin = Up(reinterpret_cast<uintptr_t>(block));
    const uintptr_t end = Down(reinterpret_cast<uintptr_t>(block) + usable);
    if (end <= begin) return;
    const size_t bytes = end - begin;
    Store& s = TheStore();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.limit.blocks == 0 || bytes > s.limit.bytes) return;
    }
    // A place on a huge-page boundary, so that huge pages move whole
    // instead of being split into small ones.
    const size_t room = bytes + BLK_HUGE_PAGE;
    void* reserved = mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(reserved);
    auto* at = reinterpret_cast<unsigned char*>(Up(base));
    // The block's range stays mapped (reading as zeros), so its owner's
    // free() finds it as it left it.
    if (mremap(reinterpret_cast<void*>(begin), bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, at) ==
        MAP_FAILED) {
        munmap(reserved, room);
        return;
    }
    if (reinterpret_cast<uintptr_t>(at) > base) munmap(reserved, reinterpret_cast<uintptr_t>(at) - base);
    if (base + room > reinterpret_cast<uintptr_t>(at) + bytes)
        munmap(at + bytes, base + room - (reinterpret_cast<uintptr_t>(at) + bytes));
#ifdef MADV_HUGEPAGE
    madvise(at, bytes, MADV_HUGEPAGE);
#endif
    madvise(at, bytes, MADV_FREE);
    std::vector<Pages> dropped;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.kept.push_back({at, bytes});
        s.bytes += bytes;
        s.Trim(dropped);
    }
    Unmap(dropped);
}

BlockKeepLimit BLK_SetKeepLimit(BlockKeepLimit limit) {
    Store& s = TheStore();
    std::vector<Pages> dropped;
    BlockKeepLimit old{};
    {
        std::lock_guard<std::mutex> hold(s.lock);
        old = s.limit;
        s.limit = limit;
        s.Trim(dropped);
    }
    Unmap(dropped);
    return old;
}

void BLK_GetKeeping(BlockKeeping* now) {
    if (!now) return;
    Store& s = TheStore();
    std::lock_guard<std::mutex> hold(s.lock);
    *now = {s.kept.size(), s.bytes, s.reused};
}
