// The SEPARFLOW FC 5-10 fraction collector: a valve program of ten switching
// times that the collector runs on its own, on the "F" register line.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"

// The valve table: ten times, each an unsigned 16-bit little-endian count
// of 0.1 min; a 0 ends the used part.
#define SEPARFLOW_ENTRIES 10
#define SEPARFLOW_TABLE_BYTES 20

int SEPARFLOW5_10_Info(DeviceContext* dev, DeviceInfo* out);
int SEPARFLOW5_10_Create(DeviceContext* dev, int reserved);
// The ten entries read back into the record's block: 0, 2 at the first bad
// reply (the entries before it keep their new values), a link error, 6
// without a block.
int SEPARFLOW5_10_ReadTable(DeviceContext* dev);
// The ten entries of block sent in order: 0, the first failure (2 for any
// reply but "OK"), 6 for a null block.
int SEPARFLOW5_10_SendTable(DeviceContext* dev, const uint8_t* block);
// Starts ("F01") or stops (two "F00") the collector's program.
int SEPARFLOW5_10_SetState(DeviceContext* dev, bool run);
// A register reply: 0 with *number when it is reg (three characters)
// followed by exactly `digits` hexadecimal digits, else 2. Exposed for the
// fuzz target.
int SEPARFLOW5_10_ParseRegister(const char* reply, const char* reg, int digits, double* number);
// A table entry's reply: 0 with the time count when it is the five
// characters of its command and four hexadecimal digits, else 2.
int SEPARFLOW5_10_ParseEntry(const char* reply, const char* command, uint16_t* count);
