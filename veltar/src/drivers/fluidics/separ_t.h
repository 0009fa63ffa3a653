// The SEPAR-T and SEPAR-T2 three-channel pump units: one body, two tables.
#pragma once

#include <cstdint>

#include "devices/device_context.h"

int SEPAR_T_Info(DeviceContext* dev, DeviceInfo* out);
int SEPAR_T_Create(DeviceContext* dev, int reserved);
int SEPAR_T2_Info(DeviceContext* dev, DeviceInfo* out);
int SEPAR_T2_Create(DeviceContext* dev, int reserved);
// SEPAR-T: the two pressure limits together stay within 55 bar; 0 when the
// high limit was lowered, else 1.
int SEPAR_T_Validate(DeviceContext* dev, int index);

// The records' fixed indexes (pages and panels address them).
namespace separ_t {
enum Param {
    TYPE = 0,
    MF_STATE,
    MF_FLOW,
    SAMPLE_STATE,
    SAMPLE_FLOW,
    PF_STATE,
    PF_FLOW,
    HIGH_LIMIT,
    PISTON_LIMIT,
    MF_PRESSURE,
    PISTON_PRESSURE,
    TEMPERATURE,
    INITIAL_STATE,
    FINAL_STATE,
    T_MF_PAUSE,
    T_SA_PAUSE,
    PARAM_COUNT
};
// The most the SEPAR-T's two limits may add up to.
constexpr double kLimitSum = 55.0;
}  // namespace separ_t

#if VELTAR_DRIVER_PAGES
INT_PTR SEPAR_T_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SEPAR_T_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR SEPAR_T_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
// Whether the device's model holds its two limits to 55 bar together (the
// SEPAR-T; the SEPAR-T2 does not).
int SEPAR_T_BoundsLimits(const DeviceContext* dev);
