// Calibration protocols of the two A/D converters (GANTRO-1000 on USB and
// WEZO-2800 on Ethernet) from a run in which a reference multimeter was
// recorded beside the converter while a calibrator stepped through voltages,
// with a mark at every settled step: per mark the converter's and the
// meter's mean over the last 0.1 min, the relative error and the converter's
// error limit for the range and sampling rate in force.
#pragma once

#include <cstdint>

#include "datawin/calib_protocol.h"

struct StrBufW;

// The error limit (fraction of the reading) for range, rate and reading
// in mV: 1, or 0 above the range's full scale (nothing written).
int SVT_GantroErrorSpec(int range, int rate, double reading, double* spec);
int SVT_WezoErrorSpec(int range, int rate, double reading, double* spec);

// 0, 6 (fewer than two devices or marks, no output), 14, or the finder's code.
int SVT_BuildGantroProtocol(MeasData* md, int n, double window, CalibProtocol* protocol);
int SVT_BuildWezoProtocol(MeasData* md, int n, double window, CalibProtocol* protocol);
int SVT_FindGantro1000Checked(const MeasData* md, int n, int* converter, int* meter, int* converterPlot,
                              int* meterPlot, int* rangePlot, int* ratePlot);

// "<range>, <rate>sps" of a row (GANTRO-1000 names; WEZO-2800 "<range>V, <rate>sps"
// from the table's recorded parameters).
void SVT_GantroRangeRate(const CalibRow* row, wchar_t* out, size_t size);
void SVT_WezoRangeRate(const CalibSignal* signal, const CalibRow* row, wchar_t* out, size_t size);

// The clipboard texts. 0, or 6 for a protocol without tables.
int SVT_GantroClipboardText(const CalibProtocol* protocol, StrBufW* buf);
int SVT_WezoClipboardText(const CalibProtocol* protocol, StrBufW* buf);
