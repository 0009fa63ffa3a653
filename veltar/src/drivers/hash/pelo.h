// The PELO preparative pumps: registry functions, records, the model table
// and the routines their pages, panel and tests reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DataQueue;
struct DeviceContext;
struct DeviceInfo;
struct DeviceProgress;
struct ItemList;

// Records, in the order of the table (their labels are the keys of method
// and data files).
enum {
    PELO_MODEL = 0,
    PELO_MODE,
    PELO_PUMP,
    PELO_FLOW,
    PELO_PRESSURE,
    PELO_VOLUME,
    PELO_ACTUAL_FLOW,
    PELO_ACTUAL_PRESSURE,
    PELO_ACTUAL_VOLUME,
    PELO_STATUS,
    PELO_ERROR,
    PELO_FLAGS,
    PELO_INITIAL,
    PELO_FINAL,
    PELO_T_CONFI0,
    PELO_CALIB,
    PELO_TOTAL_REVOL,
    PELO_TOTAL_TIME,
    PELO_TOTAL_MOTOR,
    PELO_PRESSURE_UNIT,
    PELO_FINE_FLOW,
    PELO_FINE_PRESSURE,
    PELO_T_PAUSE,
    PELO_PARAM_COUNT
};

// The values of "Model".
enum {
    PELO_250 = 0,
    PELO_300,
    PELO_S050,
    PELO_S100,
    PELO_S300,
    PELO_400,
    PELO_S010,
    PELO_S200,
    PELO_B100,
    PELO_B300,
    PELO_MODEL_COUNT
};

// One row of the model table. A pressure maximum of 0: no pressure sensor.
struct PeloModel {
    double flowMax;
    int flowDecimals;
    double pressureMax;
    int pressureDecimals;
    double pressureScale;
    bool volume;
};
// The row of a model; an index above 9 is PELO 250's row with flow max 250,
// flow decimals 0 and pressure max 6.89.
const PeloModel& PELO_ModelRow(uint32_t model);

int PELO_Info(DeviceContext* dev, DeviceInfo* out);
int PELO_Create(DeviceContext* dev, int reserved);
int PELO_Search(DeviceContext* dev, ItemList* results);
int PELO_Open(DeviceContext* dev);
int PELO_Close(DeviceContext* dev);
int PELO_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int PELO_QueryIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int PELO_Validate(DeviceContext* dev, int index);
int PELO_Init(DeviceContext* dev, DeviceProgress* progress);
int PELO_Deinit(DeviceContext* dev, DeviceProgress* progress);
int PELO_Prepare(DeviceContext* dev, DeviceProgress* progress);
int PELO_Action(DeviceContext* dev, int index);
int PELO_Read(DeviceContext* dev, int index);
int PELO_Write(DeviceContext* dev, int index, const ParamValue* value);
int PELO_CriticalStop(DeviceContext* dev, uint32_t unused);
int PELO_Pause(DeviceContext* dev, uint32_t resume);

// Reads (mode 1 asks the pump, any other mode reports the stored value and
// time). The signal is 0 "Actual flow", 1 "Actual pressure", 2 "Actual
// volume"; the set value and counter reads take their record's index.
int PELO_ReadActual(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
int PELO_ReadSetValue(DeviceContext* dev, int index);
int PELO_ReadCounter(DeviceContext* dev, int index);
// The status word into "Status", "Mode", "Error", "Flags" and "Pump"; the
// pump's input 0 fires its trigger word's actions at the exchange's time,
// and a new non-zero error code is reported to the station once.
int PELO_ReadStatus(DeviceContext* dev, int mode);
// Writes and commands.
int PELO_WriteSetValue(DeviceContext* dev, int index, double value);
int PELO_WriteMode(DeviceContext* dev, uint32_t mode);
int PELO_WriteStatus(DeviceContext* dev, uint32_t status);
int PELO_WriteRunState(DeviceContext* dev, uint32_t run);
int PELO_RunPurge(DeviceContext* dev);
int PELO_Beep(DeviceContext* dev);

// The translated text of a pump error code; an unknown code gives
// "Unknown <code>!" in a buffer of the calling thread, valid until its
// next call.
const wchar_t* PELO_GetErrorText(uint32_t code);
// The English text of a status word (translated where shown); null for a
// value without one (shown as its number).
const wchar_t* PELO_StatusText(uint32_t status);

#if VELTAR_DRIVER_PAGES
INT_PTR PELO_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PELO_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PELO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
