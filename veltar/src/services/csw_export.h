// Exports of one signal for the CSW/Clarity chromatography program: its
// text format and its 1.7 raw format (*.raw). The signal is the last
// selected plot of the record (the selected plot with the highest index).
// Selection, interval, numeric locale, line ends and result codes follow
// the text exports (text_export.h); the raw export adds 14 when memory runs
// out. Files are written under a temporary name and renamed into place.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/core/win32.h"

struct MeasData;

// The header fields both formats carry. The narrow texts are CP1252
// (transliterated, '?' for what has no form there), cut to their byte sizes.
struct CswHeader {
    char analyst[21];
    char pathPrefix[8];   // the first 8 bytes of the target path, no terminator of its own
    char sampleId[21];
    char sampleName[65];  // the analysis description
    SYSTEMTIME injection;
    double range;         // detector range class (EXP_CswRangeClass)
    double rate;          // sampling-rate class in Hz (EXP_CswRateClass)
    double factor1, factor2, factor3, factor4;  // always 0, 1, 0, 0
    uint32_t spare;
};

int EXP_WriteCswText(const wchar_t* path, const MeasData* record, int cLocale, double interval);
int EXP_WriteCswRaw(const wchar_t* path, const MeasData* record);

// Inner writers.
int EXP_WriteCswTextFile(const wchar_t* path, const CswHeader* header, uint32_t count, const double* x,
                         const double* y, double interval);
// 0 also when fewer than two samples would come out (nothing written).
int EXP_WriteCswRawResampled(const wchar_t* path, const CswHeader* header, uint32_t count, const double* x,
                             const double* y);
// samples: the y values at the header's rate.
int EXP_WriteCswRawFile(const wchar_t* path, const CswHeader* header, uint32_t sampleCount, const double* samples);
double EXP_CswRangeClass(uint32_t count, const double* y);
double EXP_CswRateClass(uint32_t count, const double* x);
// Six bytes of out used; 0, or 1 for a magnitude outside 0 and [1, 2^127)
// (out then zero).
int EXP_DoubleToReal48(double value, uint8_t out[8]);
void EXP_WriteZeroBytes(uint32_t count, FILE* file);
