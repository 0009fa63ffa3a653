// The registry functions of the fluidics drivers, and the operations that
// tests and the station reach by name.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"

struct FractionCollectorInfo;

int FC20_GetInfo(DeviceContext* dev, DeviceInfo* out);
int FC20_Create(DeviceContext* dev, int reserved);
int FC20_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int FC20_Read(DeviceContext* dev, int index);
int FC20_Action(DeviceContext* dev, int index);
int FC20_FcInfo(DeviceContext* dev, FractionCollectorInfo* out);
int FC20_FcStart(DeviceContext* dev, uint32_t count);
int FC20_FcNext(DeviceContext* dev);
int FC20_FcStop(DeviceContext* dev);
// The status reply's reading: the result and the records it sets (position,
// moving). Exposed for the fuzz target.
int FC20_ParseStatus(DeviceContext* dev, const char* reply, double* position);
// The identification list fields from a reply (1), or 0 when it is not the
// collector's.
int FC20_ParseIdent(const char* reply, wchar_t* list, size_t size);

int CHF122SC_GetInfo(DeviceContext* dev, DeviceInfo* out);
int CHF122SC_Create(DeviceContext* dev, int reserved);
// The state word's number (0..6); -1 for any other reply.
int CHF122SC_StateOf(const char* reply);
