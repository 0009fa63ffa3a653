// The DT8852 sound level meter: a reader thread decodes the binary stream
// the meter sends on its USB serial port (messages opened by the marker
// byte 0xA5) into levels, weighting, time weighting and range; settings are
// changed by key bytes the driver repeats until the stream shows them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;
struct DeviceProgress;

#define DT8852_MARKER 0xA5
#define DT8852_MAX_LEVELS 500

// What one pass over the received bytes found: the levels (the BCD integers,
// tenths of a dB) and the last weighting, time weighting and range the
// stream showed (-1: none this pass).
struct Dt8852Pass {
    uint32_t levels[DT8852_MAX_LEVELS];
    size_t count;
    int32_t mode;
    int32_t filter;
    int32_t range;
};

// n packed BCD bytes (high nibble first) as one decimal integer: 1, or 0
// when a nibble is above 9 (out untouched).
int DT8852_DecodeBcd(const uint8_t* bytes, size_t n, uint32_t* out);
// Scans bytes[0..n) into pass (cleared first); the offset from which the
// bytes must be kept for the next pass (an unfinished message, or a level
// beyond the pass's 500).
size_t DT8852_Scan(const uint8_t* bytes, size_t n, Dt8852Pass* pass);

int DT8852_Info(DeviceContext* dev, DeviceInfo* out);
int DT8852_Create(DeviceContext* dev, int reserved);
int DT8852_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DT8852_Init(DeviceContext* dev, DeviceProgress* progress);
int DT8852_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DT8852_Read(DeviceContext* dev, int index);
int DT8852_Write(DeviceContext* dev, int index, const ParamValue* value);
int DT8852_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
int DT8852_SetMode(DeviceContext* dev, uint32_t wanted);
int DT8852_SetFilter(DeviceContext* dev, uint32_t wanted);
int DT8852_SetRange(DeviceContext* dev, uint32_t wanted);

struct RingBuffer;
// The times of n levels read at t, the previous pass having been at
// previous: level k (from 1) is raw-timed previous + k (t - previous) / n,
// stored as what the ring predicts from the raw times before it (the raw
// time while it holds fewer than two), then its raw time joins the ring.
void DT8852_TimeLevels(RingBuffer* ring, double previous, double t, size_t n, double* times);

#if VELTAR_DRIVER_PAGES
// The on-line panel (weighting, time weighting, range, state, level); in
// ui/dt8852_panel.cpp.
INT_PTR DT8852_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
