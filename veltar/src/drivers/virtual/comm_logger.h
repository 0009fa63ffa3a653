// The communication logger ("LOGGER"): listens on a serial port or a TCP
// connection, never writes, and puts every byte that arrives into the
// communication log as received or as sent data, in text or hex, counting
// the bytes and their rate.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "platform/core/winuser.h"

enum LoggerParam {
    LOGR_MODE = 0,
    LOGR_FORMAT = 1,
    LOGR_END_CHAR = 4,
    LOGR_TOTAL = 11,
    LOGR_RATE = 15,
    LOGR_T_ALL = 20,
    LOGR_PARAM_COUNT = 21
};

#define LOGR_RATE_PERIOD_MS 1500
#define LOGR_READ_BYTES 16384
#define LOGR_STOP_WAIT_MS 5000
// The link's error count after the receive thread ended, so that the
// framework reports the device.
#define LOGR_ENDED_ERRORS 10000

// The block of "t_all" (24 bytes).
struct LogrState {
    double rateTime;     // rule clock ms of the last rate computation
    uint32_t rateBytes;  // total bytes then
    uint32_t unused[3];
};

int LOGR_Info(DeviceContext* dev, DeviceInfo* out);
int LOGR_Create(DeviceContext* dev, int reserved);
DWORD WINAPI LOGR_ReceiveThread(void* device);
// The "Parameters" page and the on-line panel; the device comes as
// WM_INITDIALOG's lParam.
INT_PTR LOGR_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LOGR_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
