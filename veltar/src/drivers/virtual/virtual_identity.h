// The identification of a device without an instrument: its model, then
// "demo", firmware "1.0" and serial "n/a", into DeviceContext.id and each
// given buffer. Always 1: there is nothing to fail.
#pragma once

#include "devices/device_context.h"
#include "drivers/dollar/dollar_line.h"

inline int VIRT_FillIdentity(DeviceContext* dev, const char* model, wchar_t* modelOut, wchar_t* second,
                             wchar_t* firmware, wchar_t* serial) {
    const char* const fields[4] = {model, "demo", "1.0", "n/a"};
    DOL_SetIdFields(dev->id, DEV_ID_LEN, fields);
    DOL_CopyIdFields(dev, modelOut, second, firmware, serial);
    return 1;
}
