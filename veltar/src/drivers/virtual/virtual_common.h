// What the drivers of devices without an instrument share: their
// identification, and how their pages and panels keep their device.
#pragma once

// The panel style bit the parameter records carry. The window half defines
// it beside the panel builders; a build without that half still stores it.
#ifndef DPS_EMPHASIS
#define DPS_EMPHASIS 0x1u
#endif


#include "devices/device_context.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_line.h"
#include "platform/core/winuser.h"

// The identification of a device without an instrument: its model, then
// "demo", firmware "1.0" and serial "n/a", into DeviceContext.id and each
// given buffer. Always 1: there is nothing to fail.
inline int VIRT_FillIdentity(DeviceContext* dev, const char* model, wchar_t* modelOut, wchar_t* second,
                             wchar_t* firmware, wchar_t* serial) {
    const char* const fields[4] = {model, "demo", "1.0", "n/a"};
    DRV_SetIdFields(dev->id, DEV_ID_LEN, fields);
    DRV_CopyIdFields(dev, modelOut, second, firmware, serial);
    return 1;
}

// A page or panel gets its device as WM_INITDIALOG's lParam and keeps it in
// the window's user data.
inline DeviceContext* VIRT_KeepDevice(HWND window, LPARAM device) {
    SetWindowLongPtrW(window, GWLP_USERDATA, device);
    return reinterpret_cast<DeviceContext*>(device);
}
inline DeviceContext* VIRT_WindowDevice(HWND window) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}
