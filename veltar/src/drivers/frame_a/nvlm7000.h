// The NVLM7000 leakage module: a first-generation module on a serial line
// watching up to four leakage sensors, with two digital inputs, two outputs
// that can follow the sensors, and a sounder. The driver reads its status
// into readings and signals, reports newly set errors to the station, runs
// the inputs' trigger actions and sends its 16-byte configuration whole.
#pragma once

#include <cstdint>

#include "drivers/frame_a/module_decls.h"

enum NvlmParam {
    NVLM_SENSOR_A = 3,       // 3-6 use of the sensors
    NVLM_LEAK_USE_A = 7,     // 7-10 leakage counts as warning or error
    NVLM_CFG_DOUT1 = 11,
    NVLM_CFG_DOUT2 = 12,
    NVLM_CFG_DIN1 = 13,
    NVLM_CFG_DIN2 = 14,
    NVLM_SOUND = 15,
    NVLM_ACT_DIN1 = 28,
    NVLM_ACT_DIN2 = 29,
    NVLM_STATUS = 40,
    NVLM_ERRORS = 41,
    NVLM_WARNINGS = 42,
    NVLM_DIG_IN = 43,
    NVLM_DIG_OUT = 44,
    NVLM_LEAK_A = 51,        // 51-54 sensor states
    NVLM_VREF_A = 61,        // 61-64
    NVLM_VSENSE_A = 71,      // 71-74
    NVLM_VDIFF_A = 81,       // 81-84
    NVLM_USER_SPEC = 90,
    NVLM_BOARDS_INFO = 94,
    NVLM_T_ALL = 95,
    NVLM_PARAM_COUNT = 96
};
enum { NVLM_ACT_STOPSOUND = 0, NVLM_ACT_BEEP = 1, NVLM_ACT_TEST = 2, NVLM_ACTION_COUNT = 3 };

#define NVLM_CONFIG_SIZE 16
#define NVLM_STATUS_SIZE 44
#define NVLM_BOARD_SIZE 60

// The driver's own state (beside its records).
struct NvlmState {
    uint32_t errorsSeen[2];
    HWND panelWnd;
    HWND startStopPage;
    uint8_t config[NVLM_CONFIG_SIZE];  // the configuration image
};

int NVLM_Info(DeviceContext* dev, DeviceInfo* out);
int NVLM_Create(DeviceContext* dev, int reserved);
int NVLM_Open(DeviceContext* dev);
int NVLM_Close(DeviceContext* dev);
int NVLM_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int NVLM_Validate(DeviceContext* dev, int index);
int NVLM_Init(DeviceContext* dev, DeviceProgress* progress);
int NVLM_Deinit(DeviceContext* dev, DeviceProgress* progress);
int NVLM_Action(DeviceContext* dev, int index);
int NVLM_Read(DeviceContext* dev, int index);
int NVLM_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVLM_Preset(DeviceContext* dev, int index, const ParamValue* value);
int NVLM_Event(DeviceContext* dev, int code, int arg);
int NVLM_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue);
int NVLM_Search(DeviceContext* dev, ItemList* list);

// Module commands; 13 comes back as 1 unless said.
int NVLM_ReadSpec(DeviceContext* dev, int advanced, wchar_t* out, int len);
// Shared with the valve: 13 for a reply of 59 bytes or fewer; out gets 60 bytes.
int NVLM_ReadBoardInfo(DeviceContext* dev, uint16_t board, void* out);
int NVLM_ReadStatus(DeviceContext* dev, void* out);
int NVLM_ReadConfig(DeviceContext* dev, void* out);
int NVLM_WriteConfig(DeviceContext* dev, const void* config);
int NVLM_StopErrorSound(DeviceContext* dev);
int NVLM_Beep(DeviceContext* dev);
// One item of the image (sent when send is set); 87 out of range, 6 no device.
int NVLM_SetSensorUse(DeviceContext* dev, int send, int sensor, uint8_t value);
int NVLM_SetLeakageUse(DeviceContext* dev, int send, int sensor, uint8_t value);
int NVLM_SetInputConfig(DeviceContext* dev, int send, int input, uint8_t value);
int NVLM_SetOutputConfig(DeviceContext* dev, int send, int output, uint8_t value);
int NVLM_SetSound(DeviceContext* dev, int send, uint8_t value);
NvlmState* NVLM_State(DeviceContext* dev);
int NVLM_HasState(DeviceContext* dev);

const wchar_t* NVLM_ErrorText(int bit);
const wchar_t* NVLM_WarningText(int bit);
const wchar_t* NVLM_StateText(int state);
const wchar_t* NVLM_SensorStateText(int state);

#if VELTAR_DRIVER_PAGES
// The on-line panel's record (its user data): the device and the hidden
// device-info window it made.
struct NvlmPanelRecord {
    DeviceContext* dev;
    HWND info;
};
INT_PTR NVLM_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVLM_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVLM_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
#endif
