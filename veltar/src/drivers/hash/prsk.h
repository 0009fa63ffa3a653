// The PRSK pressure sensor of the PELO pumps: registry functions, and the
// decoding of its 3-byte sample stream, which the reader thread runs on what
// it reads and tests, the fuzz target and the benchmark run on bytes of
// their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"
#include "platform/core/win32.h"

struct DataBlock;
struct DRV_FrameScanner;

int PRSK_Info(DeviceContext* dev, DeviceInfo* out);
int PRSK_Create(DeviceContext* dev, int unused);
int PRSK_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int PRSK_Validate(DeviceContext* dev, int index);
int PRSK_Init(DeviceContext* dev, DeviceProgress* progress);
int PRSK_Deinit(DeviceContext* dev, DeviceProgress* progress);
int PRSK_Action(DeviceContext* dev, int index);
int PRSK_Read(DeviceContext* dev, int index);
int PRSK_Write(DeviceContext* dev, int index, const ParamValue* value);
int PRSK_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
// Listens for n valid samples among the next 3n + 3 bytes (6 for n = 0):
// 1 when found, else 0.
int PRSK_ListenSamples(DeviceContext* dev, int n);
#if VELTAR_DRIVER_PAGES
INT_PTR PRSK_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PRSK_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif

// ---- The sample stream -------------------------------------------------------------------------
#define PRSK_SAMPLE_BYTES 3
// The spacing of the sensor's samples (485 a second), by which they are timed.
constexpr double kPrskSpacingMs = 1000.0 / 485.0;
// How far the sample time may run from the clock before it is pulled back.
constexpr double kPrskDriftMs = 600.0;
#define PRSK_RING 15

// The sample check for the kit's frame scanner (drivers/common/drv_frame_scan.h):
// a start byte (bit 7) with the check byte matching gives a sample of 3
// bytes; fewer than 3 bytes may still become one; anything else is none.
long PRSK_CheckSample(const uint8_t* bytes, size_t n, void* context);
// The value of a checked sample, 0..16383 (pressure x 100).
uint32_t PRSK_SampleValue(const uint8_t* bytes);

// What runs on from one read to the next.
struct PrskDecoder {
    uint32_t skipped = 0;  // samples dropped since the last kept one
    double t = 0;          // the next sample's time, ms
    double previousCycle = 0;
    uint32_t ringPoints[PRSK_RING] = {};
    int64_t ringMs[PRSK_RING] = {};
    int cycles = 0;  // completed cycles, up to PRSK_RING
};

// A cycle's start at now: the sample time is pulled to now when they lie
// more than 600 ms apart (whole milliseconds, either way).
void PRSK_Anchor(PrskDecoder& d, double now);
// Decodes the samples the scanner holds: every skipValues + 1-th valid one
// becomes a point (MPa at the decoder's time) in block, while it has room
// (block may be null: the points are counted only); every valid sample moves
// the time on by the spacing. An unfinished sample stays in the scanner.
// The number of points kept.
uint32_t PRSK_TakeSamples(DRV_FrameScanner* scanner, PrskDecoder& d, uint32_t skipValues, DataBlock* block);
// A cycle's end at now with kept points: the rate of kept samples per second
// over the last 15 cycles (0 when they took no time); the cycle counts.
double PRSK_CloseCycle(PrskDecoder& d, uint32_t kept, double now);
