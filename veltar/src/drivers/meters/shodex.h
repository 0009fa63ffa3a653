// The SHODEX-RI10X refractive-index detectors (RI-101, RI-102, RI-104).
#pragma once

#include "devices/device_context.h"
#include "devices/driver_registry.h"

enum ShodexParam : int {
    SHODEX_MODEL = 0,
    SHODEX_SET_TEMP,
    SHODEX_INT_RANGE,
    SHODEX_REC_RANGE,
    SHODEX_POLARITY,
    SHODEX_PURGE,
    SHODEX_RESPONSE,
    SHODEX_SAMPLING,
    SHODEX_OFFSET,
    SHODEX_STATUS,
    SHODEX_ERROR,
    SHODEX_CONTROL,
    SHODEX_REF_INDEX,
    SHODEX_ACTUAL_TEMP,
    SHODEX_CONST_A,
    SHODEX_CONST_B,
    SHODEX_T_HEX,
    SHODEX_I_REMOTE,
    SHODEX_I_AZERO,
    SHODEX_I_AZDELAY,
    SHODEX_D_LOCAL,
    SHODEX_PARAM_COUNT
};

int SHODEX_RI10X_Info(DeviceContext* dev, DeviceInfo* out);
int SHODEX_RI10X_Create(DeviceContext* dev, int reserved);
int SHODEX_RI10X_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int SHODEX_RI10X_Validate(DeviceContext* dev, int index);
int SHODEX_RI10X_Init(DeviceContext* dev, DeviceProgress* progress);
int SHODEX_RI10X_Deinit(DeviceContext* dev, DeviceProgress* progress);
int SHODEX_RI10X_Action(DeviceContext* dev, int index);
int SHODEX_RI10X_Read(DeviceContext* dev, int index);
int SHODEX_RI10X_Write(DeviceContext* dev, int index, const ParamValue* value);
int SHODEX_RI10X_Autozero(DeviceContext* dev);
int SHODEX_RI10X_GetSignal(DeviceContext* dev, int mode, uint32_t channel, double* value, double* time,
                           struct DataQueue** queue);
// A query's reply (without its end byte) into the records it fills: 1 for
// a NAK, 2 for a reply of other letters, too short, with a number field
// that is not a number up to its comma or the reply's end, or (but for the
// settings, read as far as their commas go) with more or fewer fields than
// its query's (nothing is then taken), 13 for a count that cannot be scaled,
// else 0. Times and statuses are the caller's.
int SHODEX_RI10X_TakeReply(DeviceContext* dev, const char* letters, const char* reply);
// The waiting bytes 55 ms after a set command: 1 when the detector objected.
int SHODEX_RI10X_CheckNoAnswer(DeviceContext* dev);
// The text of the first error bit the panel names ("None" without one).
const wchar_t* SHODEX_RI10X_ErrorText(uint32_t word);

#if VELTAR_DRIVER_PAGES
INT_PTR SHODEX_RI10X_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SHODEX_RI10X_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SHODEX_RI10X_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
