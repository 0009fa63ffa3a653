// The program's one pseudo-random sequence: the 15-bit linear congruential
// generator that instrument simulations and noise functions were tuned on
// (results 0..32767, seed 1 until reseeded). One state for the whole
// process, so a seeded simulation repeats its numbers whatever thread draws
// them; never glibc rand(), whose range and sequence differ.
#pragma once

#include <cstdint>

#define UTL_RAND_MAX 32767

// The next number, 0..UTL_RAND_MAX.
int UTL_Rand();
// Starts the sequence again from seed.
void UTL_Srand(uint32_t seed);
