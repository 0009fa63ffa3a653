// Processing of measured signals: the "Processes" section of method files
// (written and read, but it carries no data), the list of processing steps
// that the data window keeps, and signal routines over arrays of doubles
// (smoothing, local slope, derivative, peak and valley searches).
//
// The signal routines take n points with x ascending and write their results
// into caller arrays of n doubles. None keeps state.
#pragma once

#include <cstdint>

struct ItemList;
struct XmlElement;
struct OthersSettings;

// One point of a step: its index and its coordinates.
struct ProcPoint {
    uint32_t index;
    double x;
    double y;
};

// A processing step: for a peak, first = the top, second = the valley after
// it, third = the valley before it.
struct ProcStep {
    int32_t id;
    ProcPoint first;
    ProcPoint second;
    ProcPoint third;
};

struct ProcStepList {
    ItemList* items;   // of ProcStep copies
    uint32_t nextId;   // starts at 1
    uint32_t count;    // zeroed, not maintained
};

// Thresholds of PRC_FindPeakSteps: a peak must rise by at least
// max(minHeight, (largest y - smallest y) * ratio).
struct ProcPeakSettings {
    double ratio;      // 1.0 when no settings are given
    double minHeight;  // 0 when no settings are given
};

// ---- Processes section (the record is handed through untouched) ------------------
// 1; 0 for null.
int PRC_InitSection(OthersSettings* record);
// 0 when both are given, else 6.
int PRC_CopySection(const OthersSettings* src, OthersSettings* dst);
// 1 when either is null, else 0.
int PRC_SectionDiffers(const OthersSettings* a, const OthersSettings* b);
// Finds "Processes" below root and ignores it. 0; 6 for a null argument.
int PRC_ReadXml(const char* encoding, XmlElement* root, OthersSettings* record);
// Appends an empty "Processes" to root. The XML result; 6 for a null argument.
int PRC_WriteXml(const char* encoding, XmlElement* root, const OthersSettings* record);

// ---- Step list ---------------------------------------------------------------------
// 0; 6 for null; 14 when the list cannot be made.
int PRC_InitStepList(ProcStepList* list);
// Destroys the list and zeroes the record. 0; 6 for null.
int PRC_FreeStepList(ProcStepList* list);
// step->id := nextId++, then a copy is appended. The append result; 0 for null.
int PRC_AddStep(ProcStepList* list, ProcStep* step);
// 1; 0 for null.
int PRC_ClearSteps(ProcStepList* list);
// One step per peak of y. 0; 6 for a missing array (n > 0) or list; 13 for
// n < 2.
int PRC_FindPeakSteps(uint32_t n, const double* x, const double* y, const ProcPeakSettings* settings,
                      ProcStepList* list);

// ---- Signal routines -----------------------------------------------------------------
// Index of the first largest value (into *out when given); -1 for n 0 or null.
int PRC_FindMax(uint32_t n, const double* v, double* out);
// 0 for n 0 or null.
double PRC_Mean(uint32_t n, const double* v);
// Least-squares slope; 1 for n 0, null arrays or a zero denominator.
double PRC_RegressSlope(uint32_t n, const double* x, const double* y);
// Centred windows of w x-units, narrowed symmetrically at both ends. 1; 0 for
// n 0 or a null array.
int PRC_MovingAverage(uint32_t n, const double* x, const double* y, double w, double* out);
int PRC_LocalLineSmooth(uint32_t n, const double* x, const double* y, double w, double* out);
// out[0] = 0, then the regression slope over each centred window.
int PRC_LocalSlope(uint32_t n, const double* x, const double* y, double w, double* out);
// out[0] = 0, then (y[i] - y[i-1]) / (x[i] - x[i-1]). 1; 0 for n < 2 or null.
int PRC_Derivative(uint32_t n, const double* x, const double* y, double* out);
// First peak (valley) of height (depth) h: 1 with its index in *out (when
// given), 0 when none.
int PRC_ScanPeak(uint32_t n, const double* v, uint32_t* out, double h);
int PRC_ScanValley(uint32_t n, const double* v, uint32_t* out, double h);
// The valley search from the last point towards the first.
int PRC_ScanValleyBack(uint32_t n, const double* v, uint32_t* out, double h);
// The same, 0 unless n > 1 and v is given.
int PRC_FindPeak(uint32_t n, const double* v, double h, uint32_t* out);
int PRC_FindValley(uint32_t n, const double* v, double h, uint32_t* out);
int PRC_FindValleyBack(uint32_t n, const double* v, double h, uint32_t* out);
// Rise start (second point, first d > 1), top (first point, first d < 0 after
// it) and end of the fall (third point, first d above -1 after d went below
// -1) from the derivative d. reserved is ignored. Always 0.
int PRC_LocatePeakByDerivative(uint32_t n, const double* x, const double* y, const double* d,
                               const void* reserved, ProcStep* out);
