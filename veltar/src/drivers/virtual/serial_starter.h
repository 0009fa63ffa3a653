// The USB starter and marker on a virtual COM port: three digital inputs
// streamed as one byte per sample (0x90 | the input bits) at a fixed rate
// above 200 samples/s, turned into the "Inputs" signal, the measured
// "Frequency" and the station's trigger actions.
#pragma once

#include <cstddef>
#include <cstdint>

struct DeviceContext;
struct DeviceInfo;

#define B30_DUMMY 0
#define B30_INPUTS 1
#define B30_FREQ 2
#define B30_CONFI0 3
#define B30_EVENT 6
#define B30_THREAD 7
#define B30_PARAM_COUNT 8
#define B30_ROWS 3

#define B30_BUFFER_SIZE 5000
#define B30_SILENCE_MS 15000.0

int B30_Info(DeviceContext* dev, DeviceInfo* out);
int B30_Create(DeviceContext* dev, int reserved);
int B30_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int B30_Validate(DeviceContext* dev, int index);
#if VELTAR_DRIVER_PAGES
#include "platform/gui/winuser_dlg.h"
INT_PTR B30_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR B30_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
// Drains the port, reads exactly n bytes: 1 when all came and each is a
// sample byte (0x90..0x97).
int B30_ProbeStream(DeviceContext* dev, uint32_t n);
// The frame scanner's check at a byte: 1 for a sample byte, else bad.
long B30_SampleCheck(const uint8_t* bytes, size_t n, void* context);
// The sample bytes of a stream, their low three bits into values; the count.
uint32_t B30_DecodeStream(const uint8_t* bytes, uint32_t n, double* values);
