// The RI-700II and RI-700LA refractive-index detectors, on a serial line or
// behind the maker's network module.
#pragma once

#include "devices/device_context.h"
#include "devices/driver_registry.h"

enum Ri700Param : int {
    RI700_MODEL = 0,
    RI700_HEAT = 1,
    RI700_POLARITY = 3,
    RI700_PURGE = 4,
    RI700_AZ_INJECTION = 6,
    RI700_STATUS = 7,
    RI700_ERROR = 8,
    RI700_REF_INDEX = 9,
    RI700_INITIAL_HEAT = 10,
    RI700_FINAL_HEAT = 11,
    RI700_PARAM_COUNT = 12
};

int RI700_Info(DeviceContext* dev, DeviceInfo* out);
int RI700_Create(DeviceContext* dev, int reserved);
int RI700_Search(DeviceContext* dev, ItemList* list);
int RI700_Open(DeviceContext* dev);
int RI700_Close(DeviceContext* dev);
int RI700_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int RI700_Init(DeviceContext* dev, DeviceProgress* progress);
int RI700_Deinit(DeviceContext* dev, DeviceProgress* progress);
int RI700_Prepare(DeviceContext* dev, DeviceProgress* progress);
int RI700_Action(DeviceContext* dev, int index);
int RI700_Read(DeviceContext* dev, int index);
int RI700_Write(DeviceContext* dev, int index, const ParamValue* value);
int RI700_Autozero(DeviceContext* dev);
int RI700_GetSignal(DeviceContext* dev, int mode, uint32_t channel, double* value, double* time,
                    struct DataQueue** queue);
int RI700_ReadHeat(DeviceContext* dev);
int RI700_ReadPurge(DeviceContext* dev);
int RI700_ReadPolarity(DeviceContext* dev);
int RI700_ReadError(DeviceContext* dev);
int RI700_SetHeat(DeviceContext* dev, int on);
int RI700_SetPurge(DeviceContext* dev, int on);
int RI700_SetPolarity(DeviceContext* dev, int value);
// Replies by their leading bytes: a switch's "1" or "0" behind the prefix,
// or the whole number behind it (a 32-bit number), each up to the line end.
// 0, or 2 for a reply of another form, without a digit, past that range or
// with anything between the value and the line end.
int RI700_FlagReply(const char* reply, const char* prefix, uint32_t* flag);
int RI700_ValueReply(const char* reply, const char* prefix, long* value);
// The panel's text of an error code ("%d" for a code it does not name).
const wchar_t* RI700_ErrorText(uint32_t code, wchar_t* buffer, size_t size);

#if VELTAR_DRIVER_PAGES
INT_PTR RI700_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR RI700_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR RI700_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
