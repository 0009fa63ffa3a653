// The RF synthesizer HM8135: carrier, level, RF output and AM/FM settings
// over a serial line, and a frequency sweep of up to five segments that the
// driver paces with a one-shot multimedia timer, each step a write job of
// the device's request worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/driver_registry.h"

int HM8135_Info(DeviceContext* dev, DeviceInfo* info);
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
    std::atomic<HWND> panel;  // the on-line panel while it is open
};
constexpr size_t HM8135_STATE_BYTES = 224;
static_assert(sizeof(Hm8135Sweep) <= HM8135_STATE_BYTES, "the sweep state fits its block");

// The profile of the table (t, From), (t', To) per used row, and the total
// sweep time in s.
void HM8135_BuildProfile(const Hm8135Row rows[HM8135_ROWS], Hm8135Sweep* sweep);
double HM8135_SweepTime(const Hm8135Row rows[HM8135_ROWS]);
// The delay of a sweep step's one-shot timer for a row's step time in s:
// the time in whole ms (truncated), through the driver clock's scale; 0 for
// a step time that is not above 0 or not a number (no timer is armed, and
// the sweep ends), at most 2^32 - 1.
uint32_t HM8135_StepDelayMs(double stepTime);

// Readers of the generator's replies (NUL-terminated, XON kept). A
// record's reply (its query's index) into value, which keeps what it held
// when the reply does not give one: 0, 1 for an unknown AM shape, 2 without
// the leading XOFF or when its field is not whole (a number up to the CR or
// XON, a switch '0' or '1'). The modulation reply is read at its places,
// byte 1 and bytes 2 and 3, whatever byte 0 holds: 2 unless both states are
// '0' or '1' with the CR between them. The signal reply "Hz CR 0/1 CR dBm",
// each field whole: 0 or 2. The second "*IDN?" answer: false unless it is
// the HM8135's; firmware and serial "n/a" when absent.
int HM8135_ParseReply(int index, const char* reply, ParamValue* value);
int HM8135_ParseSignal(const char* reply, double* mhz, uint32_t* rfOn, double* dbm);
bool HM8135_ParseIdentity(const char* reply, std::string* firmware, std::string* serial);

// The sweep's start and stop (actions 0 and 1). 0; 6 without the table or
// the state block.
int HM8135_StartSweep(DeviceContext* dev);
int HM8135_StopSweep(DeviceContext* dev);
Hm8135Sweep* HM8135_SweepOf(DeviceContext* dev);

#if VELTAR_DRIVER_PAGES
INT_PTR HM8135_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR HM8135_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR HM8135_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
