// Arbitrary bytes as the RF generator's sweep table block (five rows of four
// little-endian doubles, as a method file or the settings page leaves it):
// the rows in use, the sweep time, the profile of the panel's graph and the
// delay of every row's step timer. The profile holds two points a used row,
// at the rows' own From and To, and starts at time 0; a delay is a whole
// number of ms whatever the step time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drivers/meters/hm8135.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t block[HM8135_TABLE_BYTES] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    Hm8135Row rows[HM8135_ROWS];
    HM8135_LoadTable(block, rows);
    const int used = HM8135_UsedRows(rows);
    if (used < 0 || used > HM8135_ROWS) __builtin_trap();
    for (int i = 0; i < used; ++i)
        if (!(rows[i].from > 0) || !(rows[i].to > 0)) __builtin_trap();
    HM8135_SweepTime(rows);
    Hm8135Sweep sweep{};
    HM8135_BuildProfile(rows, &sweep);
    if (sweep.count != static_cast<uint32_t>(2 * used)) __builtin_trap();
    if (used > 0 && sweep.x[0] != 0) __builtin_trap();
    for (int i = 0; i < used; ++i)
        if (sweep.y[2 * i] != rows[i].from || sweep.y[2 * i + 1] != rows[i].to) __builtin_trap();
    for (const Hm8135Row& row : rows) {
        const uint32_t delay = HM8135_StepDelayMs(row.stepTime);
        if (!(row.stepTime * 1000 >= 1) && delay != 0) __builtin_trap();
    }
    // The block written back is the block read.
    uint8_t again[HM8135_TABLE_BYTES];
    HM8135_StoreTable(again, rows);
    if (std::memcmp(again, block, sizeof block) != 0) __builtin_trap();
    return 0;
}
