// The registry functions and the routines of the "#" family's drivers that
// their pages, panels and tests reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DataQueue;
struct DeviceContext;
struct DeviceInfo;
struct DeviceProgress;

// ---- DUNRA, the isocratic pump (dunra.cpp) ---------------------------------------------------------
// Records and models, in the order of its table.
enum {
    DUNRA_PUMP = 0,
    DUNRA_FLOW,
    DUNRA_LOW,
    DUNRA_HIGH,
    DUNRA_PRESSURE,
    DUNRA_ACTUAL,
    DUNRA_STATUS,
    DUNRA_ERROR,
    DUNRA_MODEL,
    DUNRA_INITIAL,
    DUNRA_FINAL,
    DUNRA_T_PAUSE,
    DUNRA_T_FLOWPREC,
    DUNRA_PARAM_COUNT
};
enum { DUNRA_10 = 0, DUNRA_10P, DUNRA_05, DUNRA_10PP };
// The model table: flow maximum, flow decimals and pressure level (0 none,
// 1 measured with a high limit, 2 measured with both limits); an index
// above 3 gives 10.0, 1 and 0.
struct DunraModel {
    double flowMax;
    int decimals;
    int pressureLevel;
};
const DunraModel& DUNRA_ModelRow(uint32_t model);

int DUNRA_Info(DeviceContext* dev, DeviceInfo* out);
int DUNRA_Create(DeviceContext* dev, int reserved);
int DUNRA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNRA_QueryIdentity(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNRA_Validate(DeviceContext* dev, int index);
int DUNRA_Init(DeviceContext* dev, DeviceProgress* progress);
int DUNRA_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DUNRA_Prepare(DeviceContext* dev, DeviceProgress* progress);
int DUNRA_Action(DeviceContext* dev, int index);
int DUNRA_Read(DeviceContext* dev, int index);
int DUNRA_Write(DeviceContext* dev, int index, const ParamValue* value);
int DUNRA_CriticalStop(DeviceContext* dev, uint32_t unused);
int DUNRA_Pause(DeviceContext* dev, uint32_t resume);
// Reads: mode 1 asks the pump, any other mode reports the stored value and
// time; high selects the high limit.
int DUNRA_ReadRunState(DeviceContext* dev, int mode, double* value, double* time);
int DUNRA_ReadFlow(DeviceContext* dev, int mode, double* value, double* time);
int DUNRA_ReadPressureLimit(DeviceContext* dev, int mode, int high, double* value, double* time);
int DUNRA_ReadPressure(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
int DUNRA_ReadActualFlow(DeviceContext* dev, int mode, double* value, double* time);
int DUNRA_ReadStatus(DeviceContext* dev, int mode, double* value, double* time);
// Writes and commands.
int DUNRA_WriteRunState(DeviceContext* dev, uint32_t run);
int DUNRA_WriteFlow(DeviceContext* dev, double flow);
int DUNRA_WritePressureLimit(DeviceContext* dev, int high, double limit);
int DUNRA_WriteStatus(DeviceContext* dev, uint32_t status);
int DUNRA_ClearErrors(DeviceContext* dev);
int DUNRA_SetPurgeMode(DeviceContext* dev, int on);
int DUNRA_ClearPressureOffset(DeviceContext* dev);
#if VELTAR_DRIVER_PAGES
INT_PTR DUNRA_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNRA_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNRA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
// The English texts the panel shows (translated there) for a status word
// and, by model, an error word; numbers without a text go into buffer.
const wchar_t* DUNRA_StatusText(uint32_t status, wchar_t* buffer, size_t size);
const wchar_t* DUNRA_ErrorText(uint32_t model, uint32_t error, wchar_t* buffer, size_t size);
