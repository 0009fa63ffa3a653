// The signal engine of the system device: the function tables the user
// chooses from, the math function with its memory of the previous point, the
// moving-average, exponential and median filters, the threshold frequency
// measure, the resampler that puts an input on a uniform time grid, and the
// merge of two inputs whose points come at different times.
//
// Everything works on DataBlocks and on the state records below, which the
// system device's worker owns; nothing here allocates per point. Times are
// milliseconds of the program clock, values doubles.
#pragma once

#include <cstdint>

#include "devices/signals.h"

// One row of a function table. The code equals the row's position, and the
// user's choice is stored as the list index, so rows never move.
struct SysFunctionRow {
    const wchar_t* text;  // list text; null ends the table
    int usesA;
    int usesB;
    uint32_t code;
};

extern const SysFunctionRow SYSD_MathTable[];
extern const SysFunctionRow SYSD_FilterTableC[];
extern const SysFunctionRow SYSD_FilterTableD[];
extern const SysFunctionRow SYSD_MeasureTable[];

#define SYSD_MATH_COUNT 27
#define SYSD_FILTER_COUNT 6
#define SYSD_MEASURE_COUNT 2
#define SYSD_FILTER_MAX 8192

// The math output's memory of its previous evaluation.
struct SysMathState {
    int32_t count;
    double t_prev;
    double A_prev;
    double B_prev;
};

struct SysFilter {
    uint32_t n;
    int32_t head, tail;
    double ring[SYSD_FILTER_MAX];
    double sum;
    int32_t first;
    double gain;
    double ema;
    double period;
    double tPrev;
    int32_t medianN;
    int32_t medianCount;
    int32_t medianAge;
    double medianValues[SYSD_FILTER_MAX];
    int32_t medianAges[SYSD_FILTER_MAX];
};

struct SysMeasState {
    int32_t first;
    double th;
    int32_t counting;
    double tLast;
    double prev;
    double freq;
};

struct SysResampler {
    int32_t n;      // grid points made; 0 = not started
    double tNext;   // time of the last grid point made
    double period;  // grid step, ms
    double xPrev, yPrev;
};

struct SysStream {
    double xLast, yLast;
};

// Display scale and offset of an input: v' = v * my + oy.
struct SysScale {
    double my, oy;
};

// An output's last valid value and whether the latest one was held.
struct SysHold {
    double last;
    int32_t held;
};

// ---- Tables --------------------------------------------------------------------
// 1 when the math code takes input B.
int SYSD_MathUsesB(uint32_t code);
// The double-NUL list of a table's texts ("???" for an empty text) into out
// (size characters); the number of entries, 0 when it does not fit.
int SYSD_BuildFunctionList(const SysFunctionRow* table, wchar_t* out, int size);

// ---- Functions -------------------------------------------------------------------
double SYSD_MathFunction(uint32_t code, double t, double A, double B, double x, double y, SysMathState* state);
void SYSD_ResetMath(SysMathState* state);
void SYSD_InitFilter(SysFilter* filter, uint32_t n, double f);
double SYSD_FilterStep(uint32_t code, SysFilter* filter, double v, double t);
// Starts the measure afresh with threshold th.
void SYSD_ResetMeasure(SysMeasState* state, double th);
// One point of input E: *raw above 1000 becomes 1001 in place, then the
// scaled value goes through the measure code.
double SYSD_MeasureStep(uint32_t code, SysMeasState* state, double* raw, SysScale scale, double t);
// v itself when it is a number (the hold takes it), else the held value.
double SYSD_Hold(SysHold* hold, double v);

// ---- Blocks ------------------------------------------------------------------------
// Replaces block by its points on the grid: 1 when it now holds points, 0
// when it was consumed without one (its arrays freed).
int SYSD_Resample(DataBlock* block, SysResampler* resampler);

// What the math function needs besides its inputs.
struct SysMathCall {
    uint32_t code;
    double x, y;
    SysMathState* state;
    SysHold* hold;
};

// One merge pass of a block of A and a block of B (their points up to the
// streams' xLast already consumed). The output (the union of both time axes
// up to the earlier input's end) goes into out, left empty when nothing was
// made. A block whose points are all consumed is released (count 0).
// *started is set once the first math point was ever made. 1 when out holds
// points; 0 otherwise; 14 when the output could not be allocated (both
// input blocks are then dropped).
int SYSD_MergeInputs(DataBlock* a, DataBlock* b, SysStream* sa, SysStream* sb, SysScale scaleA, SysScale scaleB,
                     const SysMathCall& call, int* started, DataBlock* out);
