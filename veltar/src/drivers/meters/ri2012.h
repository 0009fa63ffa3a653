// The RI2012 and RI2000 refractive-index detectors: one body of code for
// two registry rows.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "devices/driver_registry.h"

enum Ri2012Param : int {
    RI2012_MODEL = 0,
    RI2012_HEAT = 1,
    RI2012_SET_TEMP = 2,
    RI2012_TOLERANCE = 3,
    RI2012_POLARITY = 4,
    RI2012_TRIGGER = 6,
    RI2012_STATUS = 10,
    RI2012_SIGNAL = 11,
    RI2012_TEMPERATURE = 12,
    RI2012_BALANCE = 13,
    RI2012_INITIAL_HEAT = 20,
    RI2012_FINAL_HEAT = 21,
    RI2012_T_ALL = 22,
    RI2012_PARAM_COUNT = 23
};

// The block of "t_all": what the heating commands use; records 1 and 2 show
// what the detector last accepted.
struct RI2012State {
    int32_t heat;     // 1 on, 0 off
    double setTemp;   // °C
    int32_t purge;    // 1 on
};

int RI2012_Info(DeviceContext* dev, DeviceInfo* out);
int RI2000_Info(DeviceContext* dev, DeviceInfo* out);
int RI2012_Create(DeviceContext* dev, int reserved);
int RI2000_Create(DeviceContext* dev, int reserved);
int RI2012_CreateShared(DeviceContext* dev);

int RI2012_Open(DeviceContext* dev);
int RI2012_Close(DeviceContext* dev);
int RI2012_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int RI2012_Init(DeviceContext* dev, DeviceProgress* progress);
int RI2012_Deinit(DeviceContext* dev, DeviceProgress* progress);
int RI2012_Action(DeviceContext* dev, int index);
int RI2012_Read(DeviceContext* dev, int index);
int RI2012_Write(DeviceContext* dev, int index, const ParamValue* value);
int RI2012_Preset(DeviceContext* dev, int index, const ParamValue* value);
int RI2012_Autozero(DeviceContext* dev);
int RI2012_GetSignal(DeviceContext* dev, int mode, uint32_t channel, double* value, double* time,
                     struct DataQueue** queue);
// Looks for an event marker in the link's reply; fires the input's trigger
// and reads the reply again after resynchronising.
void RI2012_CheckEvent(DeviceContext* dev);
// What a reply's event marker asks for.
enum { RI2012_NO_EVENT = 0, RI2012_EVENT_OTHER = 1, RI2012_EVENT_EDGE = 2 };
int RI2012_EventKind(const char* reply);
// The voltage of a reply to " " in mV: 0; 2 too short or without a number of
// 32 bits; RI2012_REPLY_OUT_OF_STEP for a long reply without a marker (the
// line needs resynchronising).
enum { RI2012_REPLY_OUT_OF_STEP = 3 };
int RI2012_SignalReply(const char* reply, double* mV);
// A temperature or balance reply in its unit: 0, 2 too short or without a number.
int RI2012_ReadingReply(const char* reply, double* value);
int RI2012_SetTemperature(DeviceContext* dev, double target);
int RI2012_ComputeStatus(DeviceContext* dev);
RI2012State* RI2012_State(DeviceContext* dev);

#if VELTAR_DRIVER_PAGES
INT_PTR RI2012_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR RI2012_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR RI2012_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
