// The demo detector: a two-channel absorbance detector without hardware.
// A generator thread turns a fixed program of Gaussian peaks, the lamp
// spectrum of the simulated sample and a little noise into blocks of points
// for the data queues of Signal A and Signal B. The run clock that places
// the peaks comes from the run events that the on-line window forwards to
// the device's panel.
#pragma once

#include <atomic>
#include <cstdint>

#include "devices/device_context.h"
#include "drivers/common/drv_stream.h"
#include "platform/core/win32.h"

// Parameter indices (the table keeps the gaps: stored methods name
// parameters and signals by index).
#define DEMO_SIMMODE 1
#define DEMO_RATE 4
#define DEMO_LAMP 5
#define DEMO_WAVELENGTH_A 11
#define DEMO_WAVELENGTH_B 12
#define DEMO_SIGNAL_A 21
#define DEMO_SIGNAL_B 22
#define DEMO_STATUS 31
#define DEMO_INITLAMP 35
#define DEMO_STATE 40
#define DEMO_PARAM_COUNT 41

#define DEMOCLK_IDLE 0
#define DEMOCLK_RUNNING 1
#define DEMOCLK_PAUSED 2

// The driver's private state, the block of the hidden "t_all" record. Every
// field that the generator shares with the worker and the panel is one
// atomic word or double.
struct DemoState {
    DRV_Stream stream;             // the generator
    std::atomic<double> rate;      // Hz per channel
    std::atomic<int32_t> lampOn;
    std::atomic<double> wavelength[2];
    std::atomic<double> zero[2];   // autozero offsets, mAU
    std::atomic<int32_t> clockMode;
    std::atomic<double> runOrigin;   // CLK_NowMs of the run start
    std::atomic<double> holdTime;    // CLK_NowMs of the last ready, start or pause
    std::atomic<double> pausedTotal; // ms
};

// One row of the peak program: minutes of run time, a height that the lamp
// spectrum multiplies.
struct DemoPeak {
    double centre, height, sigma, start, end;
};

extern const DemoPeak DEMO_PeakTable[];
// One factor for each whole wavelength from 200 to 800 nm.
extern const double* const DEMO_AbsorbanceTable;

int DEMO_Info(DeviceContext* dev, DeviceInfo* out);
int DEMO_Create(DeviceContext* dev, int reserved);

// For tests: the clock the generator times its points by and the
// initiation starts the run clock from (CLK_NowMs; null puts it back).
void DEMO_SetClock(double (*clock)());

// The state record of a device of this driver, null when it has none.
DemoState* DEMO_GetState(DeviceContext* dev);

// Run clock transitions (t in ms of CLK_NowMs); nothing without a state.
void DEMO_ClockReady(DeviceContext* dev, double t);
void DEMO_ClockStart(DeviceContext* dev, double t);
void DEMO_ClockPause(DeviceContext* dev, double t);
void DEMO_ClockResume(DeviceContext* dev, double t);
void DEMO_ClockEnd(DeviceContext* dev, double t);

double DEMO_RunMinutes(const DemoState* st, double t);
double DEMO_PeakSum(double minutes);
// The lamp factor of a wavelength in nm.
double DEMO_LampFactor(double wavelength);
// The value of channel c at run minutes x, noise included.
double DEMO_SignalValue(const DemoState* st, int channel, double minutes);
// One placeholder of a dynamic signal name (0 {ch}, 1 {wl}, 2 {dl}, 3 {sn}).
int DEMO_NamePart(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length);
int DEMO_NameSignals(DeviceContext* dev);

INT_PTR DEMO_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DEMO_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DEMO_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
