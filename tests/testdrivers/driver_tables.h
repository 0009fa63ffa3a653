// Building blocks of the test instruments' tables: parameter and action
// records bound to the device, the C-allocated values the framework frees
// with them, and the info answer.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"

namespace testkit {

// Zeroed tables of count records, bound to dev with their count; null when
// out of memory. DEV_Create frees them with the device, also when the
// create function fails afterwards.
ParamRecord* NewParams(DeviceContext* dev, uint16_t count);
ActionRecord* NewActions(DeviceContext* dev, uint16_t count);
// A C-allocated copy of len bytes; null when out of memory.
void* NewBlock(const void* bytes, uint32_t len);
// A C-allocated copy of text with its terminator, its size in bytes to *len.
void* NewText(const wchar_t* text, uint32_t* len);
// An info operation's answer: the texts not given are null, flags 0. 1, 0
// for a null out.
int FillInfo(DeviceInfo* out, const wchar_t* id, const wchar_t* name, const wchar_t* version, uint32_t typeMask,
             const wchar_t* title = nullptr, const wchar_t* description = nullptr, const wchar_t* maker = nullptr,
             const wchar_t* category = nullptr);

}  // namespace testkit
