// Generic array routines of the utility module: arrays that grow one element
// at a time, a stable merge sort with a comparison callback, sums, extremes
// and means of doubles, and linear interpolation and resampling of curves
// given as x and y arrays (x ascending, equal neighbours allowed).
//
// A growable array is not a record of its own: its owner keeps an unsigned
// 32-bit count and a pointer to the elements side by side and passes both
// fields. The block comes from the C allocator and is reallocated on every
// change; the owner frees it with free().
//
// Results: the array routines answer 0, 6 (missing argument), 13 (index out
// of range), 14 (out of memory); the sorts 0, -1 (out of memory) and -2
// (inconsistent arguments); the statistics and interpolation routines 1 for
// success and 0 for bad arguments; the resampler 0, 6 or 1067 (stopped by
// its callback).
#pragma once

#include <cstddef>

#include "platform/core/win32.h"

// > 0 when the first element belongs after the second.
typedef int (*UTL_CompareProc)(const void* a, const void* b);
typedef int (*UTL_CompareExProc)(const void* a, const void* b, void* user);
// Receives one resampled point; returns non-zero to go on.
typedef int (*UTL_ResampleProc)(LONG index, double x, double y, void* user);

// ---- Growable arrays ------------------------------------------------------
// Inserts one element (zeros when element is NULL) at index; an index at or
// past the count (e.g. (UINT)-1) appends.
int UTL_ArrayInsert(UINT* count, void** items, UINT index, const void* element, size_t size);
// Removes up to n elements from index on. An emptied array has its block
// freed and the items field set to NULL.
int UTL_ArrayRemove(UINT* count, void** items, UINT index, UINT n, size_t size);

// ---- Sorting --------------------------------------------------------------
int UTL_MergeSort(void* data, UINT count, size_t size, UTL_CompareProc compare);
int UTL_MergeSortEx(void* data, UINT count, size_t size, UTL_CompareExProc compare, void* user);
// Exchanges neighbours whose comparison returns exactly 1.
void UTL_BubbleSort(void* data, UINT count, size_t size, UTL_CompareProc compare);
void UTL_BubbleSortEx(void* data, UINT count, size_t size, UTL_CompareExProc compare, void* user);
// Exchanges two blocks of n bytes; 1, or 0 for a missing block or n = 0.
int UTL_SwapMemory(void* a, void* b, size_t n);

// ---- Array statistics (outputs optional) ----------------------------------
int UTL_MinMaxDouble(UINT count, const double* values, double* minOut, double* maxOut);
int UTL_MaxAbsDouble(UINT count, const double* values, double* out);
int UTL_MinMaxMeanDouble(UINT count, const double* values, double* minOut, double* maxOut,
                         double* meanOut);
// The running extremes of UTL_MinMaxDouble, kept in four lanes so that the
// loop has no chain of dependent comparisons. Value j of an array of count
// values goes to lane j % 4, except those after the last whole four, which go
// to lane 0. A lane is replaced only by a strictly smaller (larger) value, so
// a NaN first value stays the answer and a later NaN is skipped. Stretches of
// one array fed in order, each into lanes started from values[0] and merged
// in that order, give bit for bit what one feed of the whole array gives.
struct UtlExtremeLanes {
    double lo[4], hi[4];
};
void UTL_StartExtremeLanes(UtlExtremeLanes* lanes, double first);
// Feeds values[from] to values[to - 1] of the array of count values.
void UTL_FeedExtremeLanes(UtlExtremeLanes* lanes, const double* values, size_t count, size_t from, size_t to);
void UTL_MergeExtremeLanes(UtlExtremeLanes* into, const UtlExtremeLanes* from);
// Folds the lanes into the array's minimum and maximum (outputs optional).
void UTL_FoldExtremeLanes(const UtlExtremeLanes* lanes, double* minOut, double* maxOut);
double UTL_SumDouble(UINT count, const double* values);
double UTL_SumPositiveDouble(UINT count, const double* values);
int UTL_LineFit(UINT count, const double* x, const double* y, double* slopeOut, double* interceptOut);
// Mean of up to n values ending at index.
int UTL_TrailingMeanCount(UINT count, const double* values, UINT index, UINT n, double* out);
// Mean of y[k] for k from index back while x[index] - x[k] <= window.
int UTL_TrailingMean(UINT count, const double* y, const double* x, UINT index, double window, double* out);

// ---- Interpolation --------------------------------------------------------
// Bisection; the end values are held outside x[0]..x[count-1].
int UTL_InterpolateLinear(UINT count, const double* x, const double* y, double x0, double* out);
// Forward scan; 0 outside x[0]..x[count-1] or for fewer than two points.
int UTL_InterpolateScan(UINT count, const double* x, const double* y, double x0, double* out);
// Calls back with the points start + k*step interpolated (extrapolated on the
// first segment) until they pass the last x.
int UTL_ResampleLinear(UINT count, const double* x, const double* y, double start, double step,
                       UTL_ResampleProc callback, void* user);
// A resampler callback for tracing: appends "index\tx\ty" to "interpol.txt"
// in the current folder.
int UTL_LogInterpolPoint(LONG index, double x, double y, void* user);
