#pragma once
// Blocks of a quarter megabyte and more (a measured plot's points read from
// a file), several megabytes in huge pages, and a bounded store of such
// blocks once they are given back, so that the next block of a fitting size
// starts warm.
//
// Every block is an ordinary malloc'd block: it may be freed with free() or
// realloc'd. BLK_Free is how an owner that may read another file next gives
// one back.
#include <cstddef>
#include <cstdint>

// What the store keeps at most: blocks given back beyond it are freed.
struct BlockKeepLimit {
    size_t blocks;
    size_t bytes;
};

// What the store holds now, how many of its blocks have their pages marked
// free to the kernel, and how many blocks it has handed out again.
struct BlockKeeping {
    size_t blocks;
    size_t bytes;
    uint64_t reused;
    size_t marked;
};

// Blocks from BLK_BIG on start on a huge-page boundary, cover whole huge
// pages and ask for them; from BLK_KEPT on they start on a page boundary and
// cover whole pages; smaller ones are plain malloc'd blocks. Blocks from
// BLK_KEPT on are kept when given back: below it the allocator's own free
// lists keep their pages warm.
constexpr size_t BLK_BIG = size_t{4} << 20;
constexpr size_t BLK_KEPT = size_t{256} << 10;
constexpr size_t BLK_PAGE = size_t{4} << 10;
constexpr size_t BLK_HUGE_PAGE = size_t{2} << 20;

// n bytes, malloc'd; nullptr when out of memory. A block from BLK_KEPT on is
// a kept one when the store has one that fits (the smallest that holds n in
// whole pages, huge ones from BLK_BIG on, and no more than twice that); its
// bytes are then old bytes or zeros, never anything to rely on: the caller
// overwrites what it reads.
void* BLK_Alloc(size_t n);

// Gives a malloc'd block back: a block of BLK_KEPT or more on a page
// boundary (as BLK_Alloc makes them) is kept whole while the store has room;
// any other block is freed. nullptr is left alone. The block is no longer the caller's either
// way. Once nothing has been given back for the mark delay, the kept blocks'
// pages are marked free to the kernel: under memory pressure they are
// dropped, and a block that lost them only pays the faults a fresh one would.
void BLK_Free(void* block);

// The mark delay in milliseconds (0: marked as they are given back);
// returns the one it replaces.
unsigned BLK_SetMarkDelay(unsigned ms);

// Sets the store's bound and frees at once what lies beyond it (the oldest
// first); {0, 0} keeps nothing. Returns the bound it replaces.
BlockKeepLimit BLK_SetKeepLimit(BlockKeepLimit limit);

void BLK_GetKeeping(BlockKeeping* now);
