// The NVO7000 column ovens and the RQ12 sample concentrator on the same
// electronics: one driver, two registry rows that differ in their
// information record and the preselected model. The module heats its
// compartment to a set temperature, streams the temperature through a FIFO
// of its own (i16 in 0.01 °C) and seven diagnostic quantities through the
// module FIFO channels, and keeps a device log and a component log.
#pragma once

#include <cstdint>

#include "drivers/frame_a/module_decls.h"

struct DLB_LogEntry;

enum NvoParam {
    NVO_MODEL = 0,
    NVO_HEAT = 1,
    NVO_SET_TEMP = 2,
    NVO_TOLERANCE = 3,
    NVO_FREQUENCY = 4,
    NVO_DIG_OUT = 5,
    NVO_BEEPER = 7,
    NVO_KEYLOCK = 8,
    NVO_BRIGHTNESS = 9,
    NVO_LEAKAGE = 10,
    NVO_LOG_LEVEL = 11,
    NVO_CFG_AIN = 12,
    NVO_CFG_DIN1 = 13,
    NVO_CFG_DIN2 = 14,
    NVO_CFG_DOUT = 15,
    NVO_ACT_DIN1 = 18,
    NVO_ACT_DIN2 = 19,
    NVO_INIT_HEAT = 20,
    NVO_FINAL_HEAT = 21,
    NVO_STATUS = 34,
    NVO_ERRORS = 35,
    NVO_WARNINGS = 36,
    NVO_DIG_IN = 37,
    NVO_ANALOG_IN = 38,
    NVO_TEMPERATURE = 39,
    NVO_DIAG0 = 40,  // seven diagnostic signals, 40 to 46
    NVO_USER_SPEC = 50,
    NVO_ADV_SPEC = 51,
    NVO_DIAG_INFO = 52,
    NVO_BOARDS_INFO = 53,
    NVO_ETHERNET_INFO = 54,
    NVO_T_LOG = 55,
    NVO_T_CMP = 56,
    NVO_T_FW = 57,
    NVO_T_TOPERROR = 58,
    NVO_T_SETALL = 59,
    NVO_T_FIFOST = 60,
    NVO_T_EVENT = 61,
    NVO_T_THREAD = 62,
    NVO_PARAM_COUNT = 63
};
enum { NVO_ACT_STOPSOUND = 0, NVO_ACT_CLEAR = 1, NVO_ACT_TEST = 2, NVO_ACTION_COUNT = 3 };
enum { NVO_MODEL_RUR7080 = 0, NVO_MODEL_QM3300 = 1, NVO_MODEL_VUD7099 = 2, NVO_MODEL_RQ12 = 3 };

#define NVO_SETTINGS_BYTES 269
#define NVO_FIFOSTATE_BYTES 112
#define NVO_DIAG_CHANNELS 7
// The most samples one temperature FIFO reply may carry.
#define NVO_TEMP_CHUNK_MAX 500

int NVO_Info(DeviceContext* dev, DeviceInfo* out);
int NVO_InfoRq12(DeviceContext* dev, DeviceInfo* out);
int NVO_Create(DeviceContext* dev, int reserved);
int NVO_CreateRq12(DeviceContext* dev, int reserved);
int NVO_Search(DeviceContext* dev, ItemList* out);
int NVO_Open(DeviceContext* dev);
int NVO_Close(DeviceContext* dev);
int NVO_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int NVO_Validate(DeviceContext* dev, int index);
int NVO_Init(DeviceContext* dev, DeviceProgress* progress);
int NVO_Deinit(DeviceContext* dev, DeviceProgress* progress);
int NVO_Action(DeviceContext* dev, int index);
int NVO_Read(DeviceContext* dev, int index);
int NVO_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVO_Preset(DeviceContext* dev, int index, const ParamValue* value);
int NVO_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue);

// Commands of the module; each stores its records' values, time (the
// midpoint of the exchange) and status. stateOut (optional) gets the state byte.
int NVO_ReadStatus(DeviceContext* dev, uint8_t* stateOut);
int NVO_SetHeat(DeviceContext* dev, int on);
int NVO_ReadSetTemp(DeviceContext* dev);
int NVO_WriteSetTemp(DeviceContext* dev, int32_t hundredths);
int NVO_ReadTolerance(DeviceContext* dev);
int NVO_WriteTolerance(DeviceContext* dev);
int NVO_ReadDisplay(DeviceContext* dev);
int NVO_WriteDisplay(DeviceContext* dev);
int NVO_ReadIoConfig(DeviceContext* dev);
int NVO_WriteIoConfig(DeviceContext* dev);
int NVO_WriteOutputs(DeviceContext* dev, uint8_t state);
int NVO_ReadFrequency(DeviceContext* dev);
int NVO_WriteFrequency(DeviceContext* dev, uint32_t index);
int NVO_ReadDiagInfo(DeviceContext* dev);
int NVO_ClearAllFifos(DeviceContext* dev);
// One temperature FIFO chunk into "Temperature" and its queue.
int NVO_TempFifoToQueue(DeviceContext* dev);

// The module's device and component logs, read by the log window a chunk
// at a time (8 and 2 entries); the result is kept as the list record's
// status. Null when the device is not initialised.
int NVO_ReadLogPart(DeviceContext* dev, int clear);
int NVO_ReadCompLogPart(DeviceContext* dev, int clear);
ItemList* NVO_LogList(DeviceContext* dev);
ItemList* NVO_CompLogList(DeviceContext* dev);

// Texts (nvo7000_texts.cpp).
const wchar_t* NVO_ErrorText(int bit);
const wchar_t* NVO_WarningText(int bit);
const wchar_t* NVO_StateText(uint32_t state);
int NVO_ErrorLevel(int bit);
// The log report's row callback: states, and the details of an entry.
int NVO_LogRowProc(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const DLB_LogEntry* entry);
// The event text of an entry's event word (empty for codes without one).
void NVO_AppendEventText(StrBufW* row, uint32_t events);
// NVO_LogRowProc in the form the log report takes.
void NVO_LogRow(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry);

#if VELTAR_DRIVER_PAGES
// The on-line panel's record (its user data): the device and the two
// windows it made hidden.
struct NvoPanelRecord {
    DeviceContext* dev;
    HWND info;
    HWND log;
};
INT_PTR NVO_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVO_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
