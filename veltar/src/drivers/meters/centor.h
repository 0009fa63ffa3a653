// The CENTOR-EASY force gauge set to continuous transmission: a reader
// thread takes its text stream ("\r  1.234kN\t" a reading) and queues the
// force in N.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;
struct DeviceProgress;

// The reading field at text[0] (a CR), n bytes held from there: the CR, an
// LF or none, the number in seven characters, a unit of the table, the TAB.
// 1 with the force in N and *next the offset just after the field's TAB
// (which becomes a NUL); 0 when no such field is there whole.
int CENTOR_ParseField(char* text, size_t n, size_t* next, double* value);
// One pass over text[0..n): up to cap forces into values (*count of them);
// the offset from which the bytes stay for the next pass.
size_t CENTOR_Scan(char* text, size_t n, double* values, size_t cap, size_t* count);

int CENTOR_Info(DeviceContext* dev, DeviceInfo* out);
int CENTOR_Create(DeviceContext* dev, int reserved);
int CENTOR_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int CENTOR_Init(DeviceContext* dev, DeviceProgress* progress);
int CENTOR_Deinit(DeviceContext* dev, DeviceProgress* progress);
int CENTOR_Read(DeviceContext* dev, int index);
int CENTOR_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

#if VELTAR_DRIVER_PAGES
// The on-line panel (the force); in ui/centor_panel.cpp.
INT_PTR CENTOR_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
