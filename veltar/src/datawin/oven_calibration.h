// The temperature calibration protocol of a column oven or sample
// concentrator recorded beside a reference thermometer, with a mark at every
// calibration point: per mark the oven's and the thermometer's mean
// temperature over the half minute up to the mark, judged against ±1.0 °C,
// and new calibration constants fitted from the same rows.
//
// The oven's constant word holds two unsigned 8.8 numbers: gain g (high
// half / 256) and offset o (low half / 256), the oven reading T = g * D.C. - o.
#pragma once

#include <cstdint>

#include "datawin/calib_protocol.h"

struct StrBufW;

// 0; 1168 when no oven ("SKO202", "RQ10+", "NVO7000" without case) with
// recorded parameters or no usable measured temperature plot. setPlot is
// -1 without a usable set-temperature plot, constIndex -1 without a
// "Calib. const" parameter.
int SVT_FindOven(const MeasData* md, int* oven, int* plot, int* setPlot, int16_t* constIndex);
int SVT_FindOvenChecked(const MeasData* md, int* oven, int* plot, int* setPlot, int16_t* constIndex);

// Fills the protocol (one table, one row per mark). 0, 6, 14, 1168.
int SVT_BuildOvenProtocol(MeasData* md, double window, CalibProtocol* protocol);

// The new constant word from the rows' oven and thermometer values. 0, 6,
// 14, 1168 (fit impossible, or a half of 256 or more).
int SVT_FitOvenConstants(const CalibProtocol* protocol, uint32_t oldWord, uint32_t* newWord);
int SVT_FitOvenConstantsChecked(const CalibProtocol* protocol, uint32_t oldWord, uint32_t* newWord);

// The clipboard text: the frame's header and the oven's table.
int SVT_OvenClipboardText(const CalibProtocol* protocol, StrBufW* buf);
// The text of the "New constants" window ("Old constants" and "New
// constants" lines); 0, or the fit's code.
int SVT_OvenConstantsText(const CalibProtocol* protocol, StrBufW* buf);
