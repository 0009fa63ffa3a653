// The COM loop starter and marker: a passive plug on a plain serial port
// that echoes the port's bytes and ties RTS to RING; its two inputs are the
// CTS and DSR lines, sampled every 5 ms and turned into the "Inputs" signal,
// the sampling "Frequency" and the station's trigger actions.
#pragma once

struct DeviceContext;
struct DeviceInfo;

#define LOOP_DUMMY 0
#define LOOP_INPUTS 1
#define LOOP_FREQ 2
#define LOOP_CONFI0 3
#define LOOP_EVENT 5
#define LOOP_THREAD 6
#define LOOP_PARAM_COUNT 7
#define LOOP_ROWS 2
#define LOOP_BLOCK 10

int LOOP_Info(DeviceContext* dev, DeviceInfo* out);
int LOOP_Create(DeviceContext* dev, int reserved);
int LOOP_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int LOOP_Validate(DeviceContext* dev, int index);
#if VELTAR_DRIVER_PAGES
#include "platform/gui/winuser_dlg.h"
INT_PTR LOOP_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LOOP_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
