// The program-wide millisecond clock, a ring buffer of doubles with running
// statistics, and 64-bit multiply-divide.
//
// Every time stamp inside the program is a difference of two CLK_NowMs
// values. The origin is the moment of CLK_Init (program start), so the
// 32-bit truncations that callers keep (CLK_NowMsInt, signal windows, marks)
// stay valid for 49 days of program run.
#pragma once

#include <cstdint>

// Reads the counter frequency and fixes the clock's origin; returns 1.
// Calling it again leaves the origin where it is. Any clock function called
// before it initialises the clock on first use.
int CLK_Init();
double CLK_NowMs();
// A time CLK_NowMs has not reached yet, at most a few milliseconds ahead of
// it; several times cheaper to read, for a per-item check that a time is
// not yet past.
double CLK_NowMsCeiling();
// Rounded to the nearest whole millisecond, halves away from zero.
double CLK_NowMsRounded();
double CLK_NowSec();
// Milliseconds truncated towards zero to 64 bits; the low 32 bits.
int32_t CLK_NowMsInt();
// The counter since the origin.
int64_t CLK_GetCounter();
double CLK_CountsToMs(int64_t counts);

// x * m / d, truncated, exact whenever the quotient fits in 64 bits.
// d = 0 answers UINT64_MAX instead of trapping.
uint64_t CLK_MulDiv64(uint64_t x, uint32_t m, uint32_t d);

// A ring over the caller's array; the ring does not own it and has no lock.
struct RingBuffer {
    double* items;
    uint32_t capacity;
    uint32_t start;  // values that have left the ring so far
    uint32_t end;    // values pushed so far
    double value;    // kept for the owner; the ring never reads it
};

int RBUF_Init(RingBuffer* ring, double* items, uint32_t capacity, double value);
void RBUF_Reset(RingBuffer* ring);
uint32_t RBUF_Capacity(const RingBuffer* ring);
uint32_t RBUF_Count(const RingBuffer* ring);
uint32_t RBUF_Space(const RingBuffer* ring);
int RBUF_IsEmpty(const RingBuffer* ring);
int RBUF_Push(RingBuffer* ring, double v);
double RBUF_First(const RingBuffer* ring);
double RBUF_Last(const RingBuffer* ring);
double RBUF_Span(const RingBuffer* ring);
double RBUF_Mean(const RingBuffer* ring);
double RBUF_Extrapolate(const RingBuffer* ring, double defaultValue);
