// The SEPAR-T and SEPAR-T2 three-channel pump units: one body, two tables.
#pragma once

#include <cstdint>

#include "devices/device_context.h"

int SEPAR_T_GetInfo(DeviceContext* dev, DeviceInfo* out);
int SEPAR_T_Create(DeviceContext* dev, int reserved);
int SEPAR_T2_GetInfo(DeviceContext* dev, DeviceInfo* out);
int SEPAR_T2_Create(DeviceContext* dev, int reserved);
// SEPAR-T: the two pressure limits together stay within 55 bar; 0 when the
// high limit was lowered, else 1.
int SEPAR_T_Validate(DeviceContext* dev, int index);
