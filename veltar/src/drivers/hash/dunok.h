// The maker's internal test devices that stream unasked, DUNOK01 (4-byte
// binary samples) and DUNOK03 (10-character text frames with the device's
// millisecond counter): registry functions, records, and the decoding their
// reader threads run, which the tests, fuzz targets and benchmarks reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DataBlock;
struct DataQueue;
struct DeviceContext;
struct DeviceInfo;
struct DeviceProgress;

// ---- DUNOK01 (dunok01.cpp) -------------------------------------------------------------------
enum { DUNOK01_STATE = 0, DUNOK01_VALUE, DUNOK01_TIME_STEP, DUNOK01_T_EVENT, DUNOK01_T_THREAD, DUNOK01_PARAM_COUNT };
#define DUNOK01_SAMPLE_BYTES 4
#define DUNOK01_BUFFER 4000

int DUNOK01_GetInfo(DeviceContext* dev, DeviceInfo* out);
int DUNOK01_Create(DeviceContext* dev, int reserved);
int DUNOK01_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNOK01_Validate(DeviceContext* dev, int index);
int DUNOK01_Init(DeviceContext* dev, DeviceProgress* progress);
int DUNOK01_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DUNOK01_Action(DeviceContext* dev, int index);
int DUNOK01_Read(DeviceContext* dev, int index);
int DUNOK01_Write(DeviceContext* dev, int index, const ParamValue* value);
int DUNOK01_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
#if VELTAR_DRIVER_PAGES
INT_PTR DUNOK01_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOK01_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif

// The frame check of the sample stream: a sample starts at a byte 0xE0
// (positive) or 0xE1 (negative) and is 4 bytes long.
long DUNOK01_CheckSample(const uint8_t* bytes, size_t n, void* context);
// The sample's value: the big-endian 24-bit magnitude, negated for 0xE1.
double DUNOK01_SampleValue(const uint8_t* bytes);
// One cycle's decoding of the n bytes held: the samples into block (at most
// block->count of them; null only counts), spaced by step ms, the last at
// now. The count; *keepFrom gets the offset of the bytes to carry over (a
// sample still incomplete; n when none).
uint32_t DUNOK01_TakeSamples(const uint8_t* bytes, size_t n, double step, double now, DataBlock* block,
                             size_t* keepFrom);

// ---- DUNOK03 (dunok03.cpp) -------------------------------------------------------------------
enum {
    DUNOK03_MULTIPLIER = 0,
    DUNOK03_OFFSET,
    DUNOK03_UNIT,
    DUNOK03_SIGNAL,
    DUNOK03_FREQUENCY,
    DUNOK03_COMMAND_BYTE,
    DUNOK03_T_EVENT,
    DUNOK03_T_THREAD,
    DUNOK03_PARAM_COUNT
};
#define DUNOK03_FRAME_BYTES 10
#define DUNOK03_BUFFER 30000
#define DUNOK03_RING 15

int DUNOK03_GetInfo(DeviceContext* dev, DeviceInfo* out);
int DUNOK03_Create(DeviceContext* dev, int reserved);
int DUNOK03_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNOK03_Validate(DeviceContext* dev, int index);
int DUNOK03_Init(DeviceContext* dev, DeviceProgress* progress);
int DUNOK03_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DUNOK03_Action(DeviceContext* dev, int index);
int DUNOK03_Read(DeviceContext* dev, int index);
int DUNOK03_Write(DeviceContext* dev, int index, const ParamValue* value);
int DUNOK03_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
#if VELTAR_DRIVER_PAGES
INT_PTR DUNOK03_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOK03_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif

// The frame check: '#' and CR 9 bytes further make a frame of 10.
long DUNOK03_CheckFrame(const uint8_t* bytes, size_t n, void* context);
// The counter and the raw sample of a frame, each read as far as it holds
// hexadecimal digits.
uint32_t DUNOK03_FrameCounter(const uint8_t* frame);
uint32_t DUNOK03_FrameRaw(const uint8_t* frame);

// What the reader keeps from cycle to cycle: the counter and rebuilt time
// of the last point, and the ring of the last cycles for the rate.
struct Dunok03Decoder {
    uint32_t lastCounter = 0;
    double lastTime = 0;
    uint32_t ringPoints[DUNOK03_RING] = {};
    double ringMs[DUNOK03_RING] = {};
    int cycles = 0;
};
// One cycle's frames of the n bytes held into block (null only counts),
// scaled by multiplier and offset and timed by the device's counter, the
// last point's time rebuilt from the previous block's (pulled to now when
// 100 ms or more away). The count; *keepFrom as for DUNOK01.
uint32_t DUNOK03_TakeFrames(const uint8_t* bytes, size_t n, Dunok03Decoder& d, double multiplier, double offset,
                            double now, DataBlock* block, size_t* keepFrom);
// The cycle's points and length into the ring; the rate over it in points a
// second (0 without time).
double DUNOK03_CloseCycle(Dunok03Decoder& d, uint32_t points, double cycleMs);
