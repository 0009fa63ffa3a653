#pragma once
// Blocks of several megabytes (a measured plot's points read from a file)
// in huge pages, and a bounded store of the pages of such blocks once they
// are freed, so that the next block of a fitting size starts warm.
//
// Every block is an ordinary malloc'd block: it is freed with free() and
// may be realloc'd. BLK_Keep is only an offer made just before a free().
#include <cstddef>
#include <cstdint>

// What the store keeps at most: freed pages beyond it are given back.
struct BlockKeepLimit {
    size_t blocks;
    size_t bytes;
};

// What the store holds now, and how many blocks it has handed out again.
struct BlockKeeping {
    size_t blocks;
    size_t bytes;
    uint64_t reused;
};

// Blocks from this size on start on a huge-page boundary, cover whole huge
// pages and ask for them; smaller ones are plain malloc'd blocks.
constexpr size_t BLK_BIG = size_t{4} << 20;
constexpr size_t BLK_HUGE_PAGE = size_t{2} << 20;

// n bytes, malloc'd; nullptr when out of memory. A big block takes kept
// pages when the store has enough; its bytes are then the pages' old bytes,
// never zero: the caller overwrites what it reads.
void* BLK_Alloc(size_t n);

// Moves the whole huge pages of a malloc'd block the caller frees next into
// the store (the block keeps its range, reading as zeros). Small blocks and
// nullptr are left as they are. The block is still the caller's to free().
void BLK_Keep(void* block);

// Sets the store's bound and gives back at once what lies beyond it (the
// oldest first); {0, 0} keeps nothing. Returns the bound it replaces.
BlockKeepLimit BLK_SetKeepLimit(BlockKeepLimit limit);

void BLK_GetKeeping(BlockKeeping* now);
