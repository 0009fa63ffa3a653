// The multimeter MS8218 streaming its display as 8-byte frames: the driver
// sends nothing and decodes the newest frame when a value is asked for.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"

int MS8218_Info(DeviceContext* dev, DeviceInfo* info);
int MS8218_Create(DeviceContext* dev, int variant);

// One frame decoded: the state word, the unit index, the value in the unit
// of the range and whether the meter shows an overload.
struct Ms8218Reading {
    uint32_t state = 0;
    uint32_t unit = 0;
    double value = 0;
    bool overload = false;
};
// The 8 bytes of a frame whose first byte is the start (high nibble 0xA).
// 0 (the reading filled), 1 a function code or a digit byte the meter has
// not (nothing filled).
int MS8218_DecodeFrame(const uint8_t frame[8], Ms8218Reading* out);
// The function's name by its code (0..21), null beyond; the unit text by
// its index (0..15), "?" beyond.
const wchar_t* MS8218_FunctionName(uint32_t code);
const wchar_t* MS8218_UnitText(uint32_t unit);

#if VELTAR_DRIVER_PAGES
INT_PTR MS8218_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
