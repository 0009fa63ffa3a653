// The system device: a virtual device that computes a math signal, two
// filtered signals and a threshold frequency from signals of the station's
// other devices, fed to it through the signal taps, and whose actions insert
// marks, beep and request external starts and stops.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "devices/signals.h"
#include "drivers/common/drv_stream.h"
#include "drivers/virtual/system_engine.h"

// Parameter indices (stored methods name them by index).
enum SysParam {
    SYSD_I_DSIGS = 1,
    SYSD_MATHFN = 2,
    SYSD_FILTERC_FN = 3,
    SYSD_FILTERD_FN = 4,
    SYSD_MEASFN = 5,
    SYSD_CONST_X = 6,
    SYSD_CONST_Y = 7,
    SYSD_CONST_N = 8,
    SYSD_CONST_F = 9,
    SYSD_CONST_M = 12,
    SYSD_CONST_G = 13,
    SYSD_CONST_TH = 14,
    SYSD_RESAMPLE = 16,
    SYSD_RESAMPLE_RATE = 17,
    SYSD_SELECT_A = 20,  // A to E: 20 to 24
    SYSD_QUANTITY_M = 30,  // M, F, F2, G: 30 to 33
    SYSD_UNIT_M = 34,      // 34 to 37
    SYSD_STATUS = 38,
    SYSD_OUT_MATH = 40,  // "Math", "Filter" C, "Filter" D, "Meas": 40 to 43
    SYSD_T_ALL = 48,
    SYSD_PARAM_COUNT = 49
};

#define SYSD_INPUTS 5
#define SYSD_OUTPUTS 4
#define SYSD_MAX_OFFERED 32
// The Selection list text: 1024 characters, entries within 1014.
#define SYSD_LIST_CHARS 1024
#define SYSD_LIST_LIMIT 1014

// The device's private state, the value of "t_all".
struct SysState {
    DataQueue* inputQueue[SYSD_INPUTS];
    SysScale inputScale[SYSD_INPUTS];
    DRV_Stream stream;              // the worker
    int32_t held[SYSD_OUTPUTS];     // written by the worker: read through std::atomic_ref
    int32_t offeredCount;
    uint32_t offeredKey[SYSD_MAX_OFFERED];
    SignalRecord offeredSignal[SYSD_MAX_OFFERED];
    SysMathState math;
    SysFilter filterC, filterD;
    SysMeasState meas;
};

int SYSD_Info(DeviceContext* dev, DeviceInfo* out);
int SYSD_Create(DeviceContext* dev, int reserved);
// The "Parameters" page and the on-line panel; the device comes as
// WM_INITDIALOG's lParam.
INT_PTR SYSD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SYSD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The state in "t_all"; null when the device has none.
SysState* SYSD_GetState(DeviceContext* dev);
// Rebuilds the Selection list text from the offered signals.
int SYSD_BuildInputList(DeviceContext* dev);
