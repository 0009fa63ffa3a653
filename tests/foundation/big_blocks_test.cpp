#include "foundation/big_blocks.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/kept_pages.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

size_t WholePages(size_t n) { return (n + BLK_HUGE_PAGE - 1) / BLK_HUGE_PAGE * BLK_HUGE_PAGE; }

bool OnHugePageBoundary(const void* p) { return reinterpret_cast<uintptr_t>(p) % BLK_HUGE_PAGE == 0; }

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

// A freed block's pages go to the next block that fits, whole or split:
// the block comes back on a huge-page boundary with room for whole huge
// pages, writable over all of it and resizable, and the kept block itself
// reads as zeros until its owner frees it.
TEST_F(BigBlocks, KeptPagesServeTheNextBlockThatFits) {
    struct Case {
        size_t kept, asked;
    };
    for (const Case c : {Case{4 * kMiB, 4 * kMiB}, Case{5 * kMiB + 12345, 5 * kMiB + 1}, Case{16'000'016, 16'000'016},
                         Case{16 * kMiB, 6 * kMiB + 7}}) {
        SCOPED_TRACE(c.asked);
        auto* first = static_cast<unsigned char*>(BLK_Alloc(c.kept));
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(OnHugePageBoundary(first));
        EXPECT_GE(malloc_usable_size(first), WholePages(c.kept));
        std::memset(first, 0xA5, c.kept);
        const BlockKeeping before = Keeping();
        BLK_Keep(first);
        const BlockKeeping kept = Keeping();
        EXPECT_EQ(kept.blocks, before.blocks + 1);
        EXPECT_GE(kept.bytes, before.bytes + WholePages(c.kept));
        EXPECT_TRUE(AllBytes(first, c.kept, 0));
        std::free(first);

        auto* next = static_cast<unsigned char*>(BLK_Alloc(c.asked));
        ASSERT_NE(next, nullptr);
        const BlockKeeping after = Keeping();
        EXPECT_EQ(after.reused, kept.reused + 1);
        EXPECT_EQ(after.bytes, kept.bytes - WholePages(c.asked));
        EXPECT_TRUE(OnHugePageBoundary(next));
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

// Blocks below the big size are plain blocks, offered or not; so is a
// block that was never big.
TEST_F(BigBlocks, SmallBlocksAreLeftAlone) {
    BLK_Keep(nullptr);
    for (size_t n : {size_t{0}, size_t{1000}, BLK_BIG - 1}) {
        void* p = BLK_Alloc(n);
        ASSERT_NE(p, nullptr);
        BLK_Keep(p);
        std::free(p);
    }
    void* plain = std::malloc(3 * kMiB);
    ASSERT_NE(plain, nullptr);
    BLK_Keep(plain);
    std::free(plain);
    EXPECT_EQ(Keeping().blocks, 0u);
    EXPECT_EQ(Keeping().bytes, 0u);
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
            BLK_Keep(p);
            std::free(p);
            EXPECT_LE(Keeping().blocks, c.limit.blocks);
            EXPECT_LE(Keeping().bytes, c.limit.bytes);
        }
        EXPECT_EQ(Keeping().blocks, c.keptBlocks);
    }
    BLK_SetKeepLimit({4, 64 * kMiB});
    std::vector<void*> three;
    for (int i = 0; i < 3; ++i) three.push_back(BLK_Alloc(4 * kMiB));
    for (void* p : three) {
        BLK_Keep(p);
        std::free(p);
    }
    EXPECT_EQ(Keeping().blocks, 3u);
    BLK_SetKeepLimit({1, 64 * kMiB});
    EXPECT_EQ(Keeping().blocks, 1u);
    EXPECT_EQ(Keeping().bytes, 4 * kMiB);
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
                BLK_Keep(p);
                std::free(p);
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
