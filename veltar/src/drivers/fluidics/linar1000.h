// The LINAR1000 isocratic pump on its numbered-register line
// (register_line.h).
#pragma once

#include <cstdint>

#include "devices/device_context.h"

int LINAR1000_Info(DeviceContext* dev, DeviceInfo* out);
int LINAR1000_Create(DeviceContext* dev, int reserved);
// Pump on when on is non-zero ("P01"), else off ("P00").
int LINAR1000_SetPump(DeviceContext* dev, uint32_t on);
// The status reply: 0 with *digit (the pump's state digit), 2 otherwise.
int LINAR1000_ParseStatus(const char* reply, int* digit);

// The records' fixed indexes (pages and panels address them).
namespace linar1000 {
enum Param {
    TYPE = 0,
    PUMP,
    SET_FLOW,
    HIGH_LIMIT,
    HYSTERESIS,
    STATUS,
    VOLUME,
    PRESSURE,
    ACTUAL_FLOW,
    INITIAL_STATE,
    FINAL_STATE,
    CONTROL,
    T_PAUSE,
    PARAM_COUNT
};
}  // namespace linar1000

#if VELTAR_DRIVER_PAGES
INT_PTR LINAR1000_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LINAR1000_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LINAR1000_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
