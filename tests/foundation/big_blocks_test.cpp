#include "foundation/big_blocks.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

#include "support/kept_pages.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// The pages a block of n bytes is made of: huge ones for a big block.
size_t PageOf(size_t n) { return n >= BLK_BIG ? BLK_HUGE_PAGE : BLK_PAGE; }

size_t WholePages(size_t n) { return (n + PageOf(n) - 1) / PageOf(n) * PageOf(n); }

bool OnPageBoundary(const void* p, size_t n) { return reinterpret_cast<uintptr_t>(p) % PageOf(n) == 0; }

bool OnHugePageBoundary(const void* p) { return OnPageBoundary(p, BLK_BIG); }

BlockKeeping Keeping() { return vtest::KeptPagesScope::Now(); }

// Every byte of a block is c.
bool AllBytes(const unsigned char* p, size_t n, unsigned char c) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != c) return false;
    return true;
}

class BigBlocks : public ::testing::Test {
protected:
    vtest::KeptPagesScope kept_{{8, 256 * kMiB}};
};

// A block given back serves the next request it fits, the smallest that
// holds the request's whole pages (huge ones for a big block) and is no more
// than twice that, whether the request is big or a quarter megabyte: the
// same block comes back, writable over all of it and resizable; a block
// that would waste more stays kept and a fresh one is made.
TEST_F(BigBlocks, AKeptBlockServesTheNextRequestItFits) {
    struct Case {
        size_t kept, asked;
        bool served;
    };
    for (const Case c : {Case{4 * kMiB, 4 * kMiB, true}, Case{5 * kMiB + 12345, 5 * kMiB + 1, true},
                         Case{16'000'016, 16'000'016, true}, Case{14 * kMiB, 6 * kMiB + 7, true},
                         Case{16 * kMiB, 4 * kMiB, false}, Case{6 * kMiB, 8 * kMiB, false},
                         Case{4'000'000, 4'000'000, true}, Case{BLK_KEPT + 40'000, BLK_KEPT, true},
                         Case{2 * kMiB, kMiB + 1, true}, Case{3 * kMiB, kMiB, false}, Case{kMiB, 3 * kMiB, false}}) {
        SCOPED_TRACE(c.asked);
        auto* first = static_cast<unsigned char*>(BLK_Alloc(c.kept));
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(OnPageBoundary(first, c.kept));
        EXPECT_GE(malloc_usable_size(first), WholePages(c.kept));
        std::memset(first, 0xA5, c.kept);
        const BlockKeeping before = Keeping();
        BLK_Free(first);
        const BlockKeeping kept = Keeping();
        EXPECT_EQ(kept.blocks, before.blocks + 1);
        EXPECT_GE(kept.bytes, before.bytes + WholePages(c.kept));

        auto* next = static_cast<unsigned char*>(BLK_Alloc(c.asked));
        ASSERT_NE(next, nullptr);
        const BlockKeeping after = Keeping();
        EXPECT_EQ(next == first, c.served);
        EXPECT_EQ(after.reused, kept.reused + (c.served ? 1 : 0));
        EXPECT_EQ(after.blocks, kept.blocks - (c.served ? 1 : 0));
        EXPECT_TRUE(OnPageBoundary(next, c.asked));
        EXPECT_GE(malloc_usable_size(next), WholePages(c.asked));
        std::memset(next, 0x3C, c.asked);
        EXPECT_TRUE(AllBytes(next, c.asked, 0x3C));
        auto* grown = static_cast<unsigned char*>(std::realloc(next, c.asked + 3 * kMiB));
        ASSERT_NE(grown, nullptr);
        EXPECT_TRUE(AllBytes(grown, c.asked, 0x3C));
        std::free(grown);
        kept_.Empty();
    }
}

// Blocks below the kept size, and blocks of that size that BLK_Alloc did not
// make (not on a page boundary), are freed, not kept.
TEST_F(BigBlocks, OnlyBlocksOfTheKeptSizeOnAPageBoundaryAreKept) {
    BLK_Free(nullptr);
    for (size_t n : {size_t{0}, size_t{1000}, BLK_KEPT - 1}) {
        void* p = BLK_Alloc(n);
        ASSERT_NE(p, nullptr);
        BLK_Free(p);
    }
    for (size_t n : {BLK_KEPT + 100, BLK_BIG + 3 * kMiB}) {
        void* plain = std::malloc(n);
        ASSERT_NE(plain, nullptr);
        if (OnPageBoundary(plain, BLK_KEPT)) {
            std::free(plain);  // by chance where BLK_Alloc would have put it: nothing to show
        } else {
            BLK_Free(plain);
        }
    }
    EXPECT_EQ(Keeping().blocks, 0u);
    EXPECT_EQ(Keeping().bytes, 0u);
}

// Kept blocks' pages are marked free to the kernel only once the store has
// been left alone for the delay; a block handed out again after its mark
// keeps every byte written into it.
TEST_F(BigBlocks, KeptPagesAreMarkedFreeOnceLeftAlone) {
    const unsigned saved = BLK_SetMarkDelay(60'000);
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(BLK_Alloc(6 * kMiB));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 0x5A, 6 * kMiB);
    }
    for (void* p : blocks) BLK_Free(p);
    EXPECT_EQ(Keeping().blocks, 3u);
    EXPECT_EQ(Keeping().marked, 0u);
    // Taken again before the mark: no mark needed.
    void* again = BLK_Alloc(6 * kMiB);
    EXPECT_EQ(again, blocks.back());
    BLK_Free(again);
    EXPECT_EQ(Keeping().marked, 0u);

    // A short delay: the store's own thread marks them all.
    BLK_SetMarkDelay(20);
    for (int i = 0; i < 1000 && Keeping().marked < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Keeping().marked, 3u);
    EXPECT_EQ(Keeping().blocks, 3u);
    auto* marked = static_cast<unsigned char*>(BLK_Alloc(6 * kMiB));
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(Keeping().marked, 2u);
    std::memset(marked, 0xC3, 6 * kMiB);
    EXPECT_TRUE(AllBytes(marked, 6 * kMiB, 0xC3));

    // No delay: marked as they are given back.
    BLK_SetMarkDelay(0);
    BLK_Free(marked);
    EXPECT_EQ(Keeping().marked, 3u);
    BLK_SetMarkDelay(saved);
}

// The store never holds more blocks or bytes than its bound, keeps the most
// recent, gives back at once what a lower bound leaves out, and keeps
// nothing at {0, 0}.
TEST_F(BigBlocks, TheBoundHolds) {
    struct Case {
        BlockKeepLimit limit;
        int blocks;  // offered, 4 MiB each
        size_t keptBlocks;
    };
    for (const Case c : {Case{{2, 1024 * kMiB}, 5, 2}, Case{{10, 10 * kMiB}, 3, 2}, Case{{10, 2 * kMiB}, 2, 0},
                         Case{{0, 0}, 2, 0}}) {
        SCOPED_TRACE(c.limit.blocks);
        BLK_SetKeepLimit({0, 0});
        BLK_SetKeepLimit(c.limit);
        // All taken before any is offered, or each would take the one before.
        std::vector<void*> blocks;
        for (int i = 0; i < c.blocks; ++i) blocks.push_back(BLK_Alloc(4 * kMiB));
        for (void* p : blocks) {
            ASSERT_NE(p, nullptr);
            BLK_Free(p);
            EXPECT_LE(Keeping().blocks, c.limit.blocks);
            EXPECT_LE(Keeping().bytes, c.limit.bytes);
        }
        EXPECT_EQ(Keeping().blocks, c.keptBlocks);
    }
    BLK_SetKeepLimit({4, 64 * kMiB});
    std::vector<void*> three;
    for (int i = 0; i < 3; ++i) three.push_back(BLK_Alloc(4 * kMiB));
    for (void* p : three) BLK_Free(p);
    EXPECT_EQ(Keeping().blocks, 3u);
    BLK_SetKeepLimit({1, 64 * kMiB});
    EXPECT_EQ(Keeping().blocks, 1u);
    EXPECT_GE(Keeping().bytes, 4 * kMiB);
    // The one kept is the most recent: a larger block than it finds nothing.
    const uint64_t reused = Keeping().reused;
    void* larger = BLK_Alloc(6 * kMiB);
    EXPECT_EQ(Keeping().reused, reused);
    EXPECT_EQ(Keeping().blocks, 1u);
    std::free(larger);
}

// Threads allocating, filling, checking, offering and freeing blocks of
// different sizes at once: every block holds what its thread wrote, and the
// bound holds throughout.
TEST_F(BigBlocks, ThreadsShareTheStore) {
    constexpr int kThreads = 4, kRounds = 12;
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int r = 0; r < kRounds; ++r) {
                const size_t n = 4 * kMiB + static_cast<size_t>((t * 7 + r * 3) % 9) * kMiB + 4097;
                auto* p = static_cast<unsigned char*>(BLK_Alloc(n));
                if (!p || !OnHugePageBoundary(p)) {
                    ++wrong[t];
                    std::free(p);
                    continue;
                }
                const auto c = static_cast<unsigned char>(t * 16 + r);
                std::memset(p, c, n);
                if (!AllBytes(p, n, c)) ++wrong[t];
                BLK_Free(p);
                const BlockKeeping k = Keeping();
                if (k.blocks > 8 || k.bytes > 256 * kMiB) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
    EXPECT_GT(Keeping().reused, 0u);
}

}  // namespace
