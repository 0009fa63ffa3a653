// The RF synthesizer HM8135: carrier, level, RF output and AM/FM settings
// over a serial line, and a frequency sweep of up to five segments that the
// driver paces with a one-shot multimedia timer, each step a write job of
// the device's request worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

int HM8135_GetInfo(DeviceContext* dev, DeviceInfo* info);
int HM8135_Create(DeviceContext* dev, int variant);

// One segment of the sweep table (record 25: five rows of four little-endian
// doubles).
struct Hm8135Row {
    double from, to, step, stepTime;
};
constexpr int HM8135_ROWS = 5;
constexpr size_t HM8135_TABLE_BYTES = HM8135_ROWS * 4 * 8;
void HM8135_LoadTable(const uint8_t* block, Hm8135Row rows[HM8135_ROWS]);
void HM8135_StoreTable(uint8_t* block, const Hm8135Row rows[HM8135_ROWS]);
// The rows in use: those before the first whose From or To is not above 0.
int HM8135_UsedRows(const Hm8135Row rows[HM8135_ROWS]);

// The sweep state (record 26), written by the sweep and read by the panel.
struct Hm8135Sweep {
    uint32_t count;  // points of the profile, even, at most 10
    double x[10];    // s
    double y[10];    // MHz
    std::atomic<int32_t> running;
    std::atomic<int32_t> row;
    std::atomic<int32_t> step;
    std::atomic<double> elapsed;    // s, the step times done
    std::atomic<double> frequency;  // MHz
    // The timer that is armed or whose step runs: a stop or close takes it
    // and waits for that step, so no step outlives the device.
    std::atomic<uint32_t> timer;
    HWND panel;
};
constexpr size_t HM8135_STATE_BYTES = 224;
static_assert(sizeof(Hm8135Sweep) <= HM8135_STATE_BYTES, "the sweep state fits its block");

// The profile of the table (t, From), (t', To) per used row, and the total
// sweep time in s.
void HM8135_BuildProfile(const Hm8135Row rows[HM8135_ROWS], Hm8135Sweep* sweep);
double HM8135_SweepTime(const Hm8135Row rows[HM8135_ROWS]);

// The sweep's start and stop (actions 0 and 1). 0; 6 without the table or
// the state block.
int HM8135_StartSweep(DeviceContext* dev);
int HM8135_StopSweep(DeviceContext* dev);
Hm8135Sweep* HM8135_SweepOf(DeviceContext* dev);

#if VELTAR_DRIVER_PAGES
INT_PTR HM8135_ParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR HM8135_StartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR HM8135_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
