// The PCPP2C gradient pump: flow, pressure limit, pressure, and an inlet
// that is the wash line, the sample line or a gradient of A and B.
#pragma once

#include "devices/device_context.h"

int PCPP2C_Info(DeviceContext* dev, DeviceInfo* out);
int PCPP2C_Create(DeviceContext* dev, int reserved);
// Shares W, S, A, B (in %) from index first on, count of them; the others
// follow the records. 6 for a null context, values missing or first above 3.
int PCPP2C_SetGradient(DeviceContext* dev, int first, int count, const double* values);
int PCPP2C_Validate(DeviceContext* dev, int index);
// The inlet reply: 0 with the four shares, 2 otherwise.
int PCPP2C_ParseInlet(const char* reply, double shares[4]);

// The records' fixed indexes (pages and panels address them).
namespace pcpp2c {
enum Param {
    TYPE = 0,
    PUMP,
    SET_FLOW,
    HIGH_LIMIT,
    CONC_W,
    CONC_S,
    CONC_A,
    CONC_B,
    STATUS,
    PRESSURE,
    I_PUMP,
    D_PUMP,
    T_PAUSE,
    PARAM_COUNT
};
}  // namespace pcpp2c

#if VELTAR_DRIVER_PAGES
INT_PTR PCPP2C_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PCPP2C_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PCPP2C_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
