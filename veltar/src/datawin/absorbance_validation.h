// Evaluation of a validation run of the fixed-wavelength detector "ZELM" in
// its model "X", whose recorded signal follows a built-in test pattern of 301
// absorbances one second apart: a text file with the sampling interval
// statistics, the mark times against the pattern times, the point-by-point
// comparison with the pattern (held as a staircase: each value from its own
// time to the next) and the pattern itself; the pattern is then added to the
// record as the plot "Simul_absorbance".
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/core/winuser.h"

struct MarkRecord;
struct MeasData;

#define SVT_PATTERN_COUNT 301
// Pattern time (minutes) and absorbance (mV) of point i, 0 <= i < 301.
double SVT_PatternTime(int i);
double SVT_PatternValue(int i);
// The 600-point staircase of the pattern (the last value takes no part).
void SVT_PatternStaircase(double* times, double* values);

// 0, 6 (no plots), 1168 (no such detector, or its first plot missing or not usable).
int SVT_FindZelmX(const MeasData* md, int* device, int* plot);
int SVT_FindZelmXChecked(const MeasData* md, int* device, int* plot);  // 6 also without devices

// Minimum, maximum, mean and standard deviation of the n - 1 intervals of
// successive values. 1 (the Checked form: 0 unless n > 1 and values).
int SVT_IntervalStats(uint32_t n, const double* values, double* min, double* max, double* mean, double* sd);
int SVT_IntervalStatsChecked(uint32_t n, const double* values, double* min, double* max, double* mean, double* sd);
// The same of mark time i - reference time i over the first min(counts).
int SVT_OffsetStats(uint32_t markCount, const MarkRecord* marks, uint32_t refCount, const double* refTimes,
                    double* min, double* max, double* mean, double* sd);
int SVT_OffsetStatsChecked(uint32_t markCount, const MarkRecord* marks, uint32_t refCount, const double* refTimes,
                           double* min, double* max, double* mean, double* sd);

// The comparison table of the recorded points with the staircase. 1, 0
// when an input is missing (nothing written). Points after the pattern's
// last time have nothing to compare with and are left out.
int SVT_WriteAbsorbanceTable(FILE* file, uint32_t n, const double* x, const double* y, uint32_t stairCount,
                             const double* stairTimes, const double* stairValues);

// Writes the file and adds the pattern plot (unless one exists). 0, 2, 6, 14
// or the finder's code.
int SVT_WriteZelmFile(const wchar_t* path, MeasData* md);

// The tool: "Invalid input data." (source "o_ZELM") for an unsuitable record,
// else the Save-As dialog proposing "zelmx_<yyyymmdd>.txt" and the file.
int SVT_ZelmValidation(HINSTANCE instance, HWND dataWindow, MeasData* md);
