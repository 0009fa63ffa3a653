// The universal counter BK Precision 1823A: one-letter commands choose its
// function, gate time and hold; the displayed reading is polled and scaled
// from the unit text the counter appends.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"

int BK1823A_Info(DeviceContext* dev, DeviceInfo* info);
int BK1823A_Create(DeviceContext* dev, int variant);

// The factor that brings a display reply in the unit it names to kHz (mode
// 0), seconds (mode 1) or counts (mode 2); 0 for a unit it does not name.
double BK1823A_UnitFactor(uint32_t mode, const char* reply);
// The reading of a display reply: its first ten characters times the factor.
double BK1823A_ParseReading(uint32_t mode, const char* reply);
// A display reply (14 characters, without its CR) as the data request takes
// it: 0 with the number of its first ten characters times the factor; 2,
// *value untouched, when the reply is of another length, those characters
// are not a number right-aligned to their end, or (modes 0 and 1) the rest
// is not one of the mode's units.
int BK1823A_ReadDisplay(uint32_t mode, const char* reply, double* value);
// The function list of the pages by measuring mode: entry to counter
// function code and back.
uint32_t BK1823A_EntryToFunction(uint32_t mode, int entry);
int BK1823A_FunctionToEntry(uint32_t mode, uint32_t function);

#if VELTAR_DRIVER_PAGES
INT_PTR BK1823A_ParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR BK1823A_StartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR BK1823A_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
