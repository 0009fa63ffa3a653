// The DIGIMATIC electronic indicator behind its serial interface unit: one
// request, one reading of the deflection (in mm, or in inches converted).
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;
struct DeviceProgress;

// A reading reply ("01A" and the value, without its CR): 1 with the
// deflection in mm, 0 for any other reply.
int DIGIMATIC_ParseReading(const char* reply, double* mm);

int DIGIMATIC_Info(DeviceContext* dev, DeviceInfo* out);
int DIGIMATIC_Create(DeviceContext* dev, int reserved);
int DIGIMATIC_Open(DeviceContext* dev);
int DIGIMATIC_Close(DeviceContext* dev);
int DIGIMATIC_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DIGIMATIC_Init(DeviceContext* dev, DeviceProgress* progress);
int DIGIMATIC_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DIGIMATIC_Read(DeviceContext* dev, int index);
int DIGIMATIC_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

#if VELTAR_DRIVER_PAGES
// The parameters and initiation pages and the on-line panel; in
// ui/digimatic_pages.cpp.
INT_PTR DIGIMATIC_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DIGIMATIC_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DIGIMATIC_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
