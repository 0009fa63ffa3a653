// The NVVA7000 network valve: a motor-driven two-position or multi-position
// valve (up to 96 positions) with an encoder, two inputs, and a text report
// and logs kept in the module. The driver moves it (waiting for it to be
// ready, pausing the station around the move when asked), steps, toggles,
// homes and closes it, starts its encoder calibration, reads its state,
// errors and warnings, and offers it to the station as a fraction
// collector: start, collect, waste, next and stop become valve positions,
// with fraction marks when the method wants them.
#pragma once

#include <cstdint>

#include "drivers/frame_a/alog.h"
#include "drivers/frame_a/module_decls.h"

struct FractionCollectorInfo;

enum NvvaParam {
    NVVA_TOTAL_POSITIONS = 3,
    NVVA_POSITION_STEP = 4,
    NVVA_POSITION = 5,
    NVVA_ROTATION = 6,
    NVVA_HOME = 7,
    NVVA_PAUSE_MOVE = 8,
    NVVA_ENABLE_ONLINE = 9,
    NVVA_PAUSE_DELAY = 10,
    NVVA_FC_MARKS = 11,
    NVVA_CFG_DIN1 = 23,
    NVVA_CFG_DIN2 = 24,
    NVVA_ACT_DIN1 = 28,
    NVVA_ACT_DIN2 = 29,
    NVVA_STATUS = 40,
    NVVA_ERRORS = 41,
    NVVA_WARNINGS = 42,
    NVVA_DIG_IN = 43,
    NVVA_FLAGS = 44,
    NVVA_DIRECTION = 45,
    NVVA_ENCODER = 51,
    NVVA_ACTUAL_POSITION = 52,
    NVVA_USER_SPEC = 59,
    NVVA_ADV_SPEC = 60,
    NVVA_BOARDS_INFO = 61,
    NVVA_VALVE_INFO = 62,
    NVVA_REPORT = 63,
    NVVA_T_LOGS = 64,
    NVVA_T_BUTTON1 = 65,
    NVVA_T_ALL = 66,
    NVVA_PARAM_COUNT = 67
};
enum {
    NVVA_ACT_STOPSOUND = 0,
    NVVA_ACT_BEEP = 1,
    NVVA_ACT_HOME = 2,
    NVVA_ACT_INCREASE = 3,
    NVVA_ACT_DECREASE = 4,
    NVVA_ACT_TOGGLE = 5,
    NVVA_ACT_CLOSE = 6,
    NVVA_ACT_CALIBRATE = 7,
    NVVA_ACT_START = 8,
    NVVA_ACT_COLLECT = 9,
    NVVA_ACT_WASTE = 10,
    NVVA_ACT_NEXT = 11,
    NVVA_ACT_STOP = 12,
    NVVA_ACT_TEST = 13,
    NVVA_ACTION_COUNT = 14
};
enum { NVVA_MOVE_CW = 0, NVVA_MOVE_AUTO = 2 };
enum { NVVA_STATE_CALIBRATING = 4, NVVA_STATE_READY = 5 };

#define NVVA_VALVE_INFO_SIZE 28
#define NVVA_STATUS_SIZE 32

struct NvvaState {
    uint32_t errorsSeen[2];
    HWND panelWnd;
    HWND startStopPage;
    uint8_t inputConfig[4];
    uint32_t fcActive;
    uint32_t fcPosition;
    uint32_t fcCollecting;
    ALOG_State logs;
};

int NVVA_Info(DeviceContext* dev, DeviceInfo* out);
int NVVA_Create(DeviceContext* dev, int reserved);
int NVVA_Search(DeviceContext* dev, ItemList* list);
int NVVA_Open(DeviceContext* dev);
int NVVA_Close(DeviceContext* dev);
int NVVA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int NVVA_Validate(DeviceContext* dev, int index);
int NVVA_Init(DeviceContext* dev, DeviceProgress* progress);
int NVVA_Deinit(DeviceContext* dev, DeviceProgress* progress);
int NVVA_Read(DeviceContext* dev, int index);
int NVVA_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVVA_Preset(DeviceContext* dev, int index, const ParamValue* value);
int NVVA_Action(DeviceContext* dev, int index);
int NVVA_Event(DeviceContext* dev, int code, int arg);
int NVVA_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue);
int NVVA_FcInfo(DeviceContext* dev, FractionCollectorInfo* out);
int NVVA_FcStart(DeviceContext* dev, uint32_t first);
int NVVA_FcCollect(DeviceContext* dev, uint32_t collect);
int NVVA_FcNext(DeviceContext* dev);
int NVVA_FcStop(DeviceContext* dev);

// Module commands; 13 comes back as 1, a short reply gives 1.
int NVVA_ReadStatus(DeviceContext* dev, void* out);
int NVVA_ReadValveInfo(DeviceContext* dev, void* out);
int NVVA_MoveTo(DeviceContext* dev, uint32_t position, int mode);
int NVVA_Calibrate(DeviceContext* dev);
int NVVA_ReadHome(DeviceContext* dev);
int NVVA_WriteHome(DeviceContext* dev, uint8_t position);
int NVVA_ReadInputConfig(DeviceContext* dev);
int NVVA_WriteInputConfig(DeviceContext* dev);
int NVVA_SendFractionMark(DeviceContext* dev, int kind, uint32_t position);
NvvaState* NVVA_State(DeviceContext* dev);

const wchar_t* NVVA_StateText(int state);
const wchar_t* NVVA_ErrorText(int bit);
const wchar_t* NVVA_WarningText(int bit);

#if VELTAR_DRIVER_PAGES
// The on-line panel's record (its user data): the device and the hidden
// device-info window it made.
struct NvvaPanelRecord {
    DeviceContext* dev;
    HWND info;
};
INT_PTR NVVA_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVVA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// Opens the closed device itself, starts the calibration and waits for it.
int NVVA_CalibrateEncoder(HWND page, DeviceContext* dev);
#endif
