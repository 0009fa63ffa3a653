// The TM917 precision thermometer: a reader thread takes the 16-byte frames
// the thermometer sends by itself and queues the temperature, and counts the
// frames a second.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;
struct DeviceProgress;

#define TM917_FRAME 16
#define TM917_STX 0x02

// 1 when bytes[0..len) begin with a whole frame (STX, "41", ..., CR at 15);
// its CR then becomes a NUL so the frame reads as text. 0 otherwise.
int TM917_CheckFrame(uint8_t* bytes, size_t len);
// The temperature in degrees Celsius of a checked frame: 1, or 0 when the
// frame carries no reading (a probe that is out) or its reading is not its
// eight digits (a garbled one).
int TM917_DecodeFrame(const uint8_t* frame, double* celsius);
// One pass over bytes[0..n): up to cap temperatures into values (*count of
// them); *noReading counts valid frames without a reading. The offset from
// which the bytes stay for the next pass.
size_t TM917_Scan(uint8_t* bytes, size_t n, double* values, size_t cap, size_t* count, size_t* noReading);

int TM917_Info(DeviceContext* dev, DeviceInfo* out);
int TM917_Create(DeviceContext* dev, int reserved);
int TM917_Listen(DeviceContext* dev, int n);
int TM917_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int TM917_Init(DeviceContext* dev, DeviceProgress* progress);
int TM917_Deinit(DeviceContext* dev, DeviceProgress* progress);
int TM917_Read(DeviceContext* dev, int index);
int TM917_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

#if VELTAR_DRIVER_PAGES
// The on-line panel (temperature, frame rate); in ui/tm917_panel.cpp.
INT_PTR TM917_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
