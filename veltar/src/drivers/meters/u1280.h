// The handheld multimeters U1281A and U1282A on their USB virtual COM port:
// the meter is set by its rotary switch; the driver follows it and polls the
// primary reading as the station's signal.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"

int U1280_Info(DeviceContext* dev, DeviceInfo* info);
int U1280_Create(DeviceContext* dev, int variant);

// What a status reply says: the annunciator bits of "State" (bit 0, the
// overload, is not part of it and left as given) and the switch position.
// False for a reply that is no status (unquoted or too short).
bool U1280_ParseStatus(const char* reply, uint32_t* state, uint32_t* rotary);
// A reading reply ("+1.23456E+00", without its line end): 0 when all of it
// is the meter's number (sign, a digit, the point and its digits, exponent
// with its sign and two digits); else 2, *value untouched.
int U1280_ParseReading(const char* reply, double* value);
// The battery reply: 0 with the percentage when all of it is a number; 2 for
// the meter's error ('*') or anything else.
int U1280_ParseBattery(const char* reply, uint32_t* percent);
// The "Unit" index of a function reply ("\"VOLT:AC\"" -> 1); 0 for anything
// it does not name.
uint32_t U1280_FunctionOf(const char* reply);

#if VELTAR_DRIVER_PAGES
INT_PTR U1280_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
