// The program's pseudo-random sequence: its range and its fixed sequence
// after a seed, on which seeded simulations rely.
#include <gtest/gtest.h>

#include "foundation/random.h"

TEST(Random, SeededSequenceIsFixedAndFifteenBitsWide) {
    UTL_Srand(1);
    EXPECT_EQ(UTL_Rand(), 41);
    EXPECT_EQ(UTL_Rand(), 18467);
    EXPECT_EQ(UTL_Rand(), 6334);
    UTL_Srand(1);
    EXPECT_EQ(UTL_Rand(), 41);
    int high = 0;
    for (int i = 0; i < 100000; ++i) {
        const int r = UTL_Rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, UTL_RAND_MAX);
        if (r > 30000) ++high;
    }
    EXPECT_GT(high, 0);
}
