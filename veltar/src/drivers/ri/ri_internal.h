// What the files of the two CCD test devices share beside the public header:
// the variant that tells the twins apart and the driver's private state.
#pragma once

#include <cstdint>

#include "drivers/common/drv_stream.h"
#include "drivers/ri/ri.h"

enum class RiKind { Edge, Peaks };  // DUNOK-RI, VANTU-RI

struct RiVariant {
    RiKind kind;
    int signals;      // signal records from RI_SIGNAL on
    int temperature;  // record of Temperature A (B follows)
    const char* model;
    const wchar_t* filePrefix;
    void (*evaluate)(DeviceContext*, ScanState*, double, uint32_t, uint32_t, const float*);
};

struct RiState {
    DRV_Stream reader;
};

const RiVariant& RI_VariantOf(const DeviceContext* dev);
RiState* RI_StateOf(DeviceContext* dev);
bool RI_HasTable(const DeviceContext* dev);

// Steps 1 to 5 of both evaluations (flip, order, reference, "Normalize",
// smoothing, local line fits) over the cleaned samples already in s->raw.
void RI_Preprocess(DeviceContext* dev, ScanState* s, uint32_t n);
// The signal output of both evaluations (count raw values, zero offsets,
// scale, filters, data blocks, records) and the record hook.
void RI_OutputSignals(DeviceContext* dev, ScanState* s, const double* raw, int count, double scanTime, uint32_t n,
                      uint32_t counter, const float* samples);
// The samples into s->raw, cleaned; s->n := n (at most RI_MAX_SAMPLES).
uint32_t RI_TakeSamples(ScanState* s, uint32_t n, const float* samples);
