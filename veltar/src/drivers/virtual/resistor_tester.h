// The resistor tester ("R-TESTER"), an internal kit: six resistors on a
// switch board driven by the four digital outputs of an Ethernet A/D
// converter, measured one at a time by an external multimeter whose readings
// come in through the signal taps. The test thread steps the outputs,
// averages the meter's readings once the converter confirms each step, and
// publishes each channel's resistance, its nearest nominal value and the
// deviation in percent, with a raw log "wezortest_raw.log" of every step.
#pragma once

#include <cstdint>

#include "devices/device_signals.h"
#include "drivers/common/drv_stream.h"
#include "drivers/virtual/acquisition.h"

struct DeviceContext;
struct DeviceInfo;
struct DataQueue;

enum {
    RTST_DSIGS = 1, RTST_SELECTION = 2, RTST_AVERAGE = 3, RTST_MIN_VALID = 4, RTST_MIN_SWITCH = 5,
    RTST_NOMINALS = 9, RTST_NOMINAL_A = 10, RTST_RESISTANCE_A = 20, RTST_ERROR_A = 30, RTST_DIG_OUT = 40,
    RTST_DIG_IN = 41, RTST_DECODED = 45, RTST_FAILED = 46, RTST_T_ALL = 47, RTST_PARAM_COUNT = 48
};

#define RTST_CHANNELS 6
#define RTST_MAX_TAPS 32
#define RTST_LIST_CHARS 1024  // the selection list's block, in characters
#define RTST_RING 1024
#define RTST_RESYNC_MS 300.0

extern const uint32_t RTST_OUTPUT_STEPS[RTST_CHANNELS];

struct RtstNominalList {
    uint32_t count;
    double* values;  // ohms, ascending, distinct; malloc'd
    uint32_t failed;
};

struct RtstAverage {
    uint32_t window;
    uint32_t head, tail;
    double ring[RTST_RING];
    double sum;
};

// The value of record 47, owned by the device context.
struct RtstState {
    DataQueue* meterQueue;
    DRV_Stream thread;
    uint32_t tapCount;
    uint32_t tapKeys[RTST_MAX_TAPS];
    SignalRecord tapSignals[RTST_MAX_TAPS];
    RtstNominalList nominals;
    RtstAverage average;
};

int RTST_Info(DeviceContext* dev, DeviceInfo* out);
// The settings page and on-line panel (builds with the user-interface layer).
INT_PTR RTST_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR RTST_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
int RTST_Create(DeviceContext* dev, int reserved);

// Ohms of a marking such as "4R7", "2k2", "10 k"; 0 when it is not one.
double RTST_ParseResistance(const wchar_t* text, int length);
// Parses the comma-separated text into list (freeing what it held). The
// list is {1000} when no item is valid. 0, 14 without memory.
int RTST_ParseNominalList(const wchar_t* text, RtstNominalList* list);
void RTST_FreeNominalList(RtstNominalList* list);
double RTST_Nearest(const RtstNominalList* list, double ohms);
// The "4R7" form in text (size at least 8); -1 when it is smaller.
int RTST_FormatResistance(double ohms, wchar_t* text, int size);
void RTST_ResetAverage(RtstAverage* avg, uint32_t window);
double RTST_RunningAverage(RtstAverage* avg, double v);
// Rebuilds the selection list in record 1's block from the held signals.
void RTST_BuildSignalList(DeviceContext* dev);
