// NVx7000_FIFO: the maker's internal test device that attaches to any
// second-generation module and acquires up to sixteen of its signal FIFOs,
// each at a rate of its own.
#pragma once

#include <cstdint>

#include "drivers/frame_a/module_decls.h"

struct FifoChunk;
struct DLB_FifoLayout;

#define NVFIFO_CHANNELS 16
// Records: the rates of channels A-P, their signals, the time base.
#define NVFIFO_RATE0 0
#define NVFIFO_SIGNAL0 16
#define NVFIFO_STATE 32
#define NVFIFO_PARAM_COUNT 33
#define NVFIFO_STATE_BYTES 224
enum { NVFIFO_ACT_STOPSOUND = 0, NVFIFO_ACT_CLEAR = 1, NVFIFO_ACT_TEST = 2, NVFIFO_ACTION_COUNT = 3 };
// The rate table's last index.
#define NVFIFO_RATE_MAX 9

int NVFIFO_Info(DeviceContext* dev, DeviceInfo* out);
int NVFIFO_Create(DeviceContext* dev, int reserved);
int NVFIFO_Search(DeviceContext* dev, ItemList* out);
int NVFIFO_Open(DeviceContext* dev);
int NVFIFO_Close(DeviceContext* dev);
int NVFIFO_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int NVFIFO_Validate(DeviceContext* dev, int index);
int NVFIFO_Init(DeviceContext* dev, DeviceProgress* progress);
int NVFIFO_Deinit(DeviceContext* dev, DeviceProgress* progress);
int NVFIFO_Action(DeviceContext* dev, int index);
int NVFIFO_Read(DeviceContext* dev, int index);
int NVFIFO_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVFIFO_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue);

// Sixteen channels (low four bits sent), 1000 sample bytes a chunk, the
// rates 1 to 1000 Hz, the time base in "t_fifost" (224 bytes).
extern const DLB_FifoLayout NVFIFO_FifoLayout;

// The FIFO routines with this driver's channels, chunk limit, rate table
// and time base ("t_fifost").
int NVFIFO_ReadFifo(DeviceContext* dev, uint32_t channel, FifoChunk** chunk, double* requestTime);
int NVFIFO_ReadChannel(DeviceContext* dev, int channel, int signalIndex, int paramIndex);
int NVFIFO_ClearFifo(DeviceContext* dev);
// With ask set the module is asked (the parameter's value, time and status
// are updated); index and time (optional) get the parameter's value and time.
int NVFIFO_ReadRate(DeviceContext* dev, int ask, uint32_t channel, int32_t* index, double* time);
int NVFIFO_SetRate(DeviceContext* dev, uint32_t channel, uint32_t index);

// Tries an address: opens, identifies and closes the device there, shows
// the outcome, and puts the configured address back.
int NVFIFO_TestAddress(HWND owner, DeviceContext* dev, const wchar_t* address);

#if VELTAR_DRIVER_PAGES
INT_PTR NVFIFO_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVFIFO_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVFIFO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
