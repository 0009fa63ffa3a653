// The ALMEMO 2490-2 and 2190-2 thermometers: two temperature channels and
// their sensor descriptions, polled with the instrument's one-letter
// commands (each echoed before its output, which ends with ETX).
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;
struct DeviceProgress;
struct CommLink;

// The reply without the command's echo (command, CR, LF) when it begins
// with it; reply is changed in place.
void ALMEMO_StripEcho(char* reply, const char* command);
// The number after the first `label` of text, up to the blank in front of
// its unit or the line's end: 1 with *value, 0 when the label is not there or
// that field is not a number all of it.
int ALMEMO_ValueAfter(const char* text, const char* label, double* value);

int ALMEMO_Info(DeviceContext* dev, DeviceInfo* out);
int ALMEMO_Create(DeviceContext* dev, int reserved);
int ALMEMO_Command(CommLink* link, const char* first, const char* second);
int ALMEMO_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int ALMEMO_Init(DeviceContext* dev, DeviceProgress* progress);
int ALMEMO_Deinit(DeviceContext* dev, DeviceProgress* progress);
int ALMEMO_Read(DeviceContext* dev, int index);
int ALMEMO_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
int ALMEMO_ReadSensorInfo(DeviceContext* dev, int channel);

#if VELTAR_DRIVER_PAGES
// The on-line panel (both temperatures); in ui/almemo_panel.cpp.
INT_PTR ALMEMO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
