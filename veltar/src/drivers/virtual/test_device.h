// The test device: a virtual detector that plays back a two-column text
// file (time in minutes, value) against the station's run clock, stands in
// for a fraction collector and a pump, and may send the played value as a
// set-point to the digital source over a serial line of its own.
#pragma once

#include <cstdint>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "drivers/common/drv_stream.h"

enum TestParam {
    TSTD_PATH = 1,
    TSTD_SIGNAL = 2,
    TSTD_OUTPUT = 3,
    TSTD_VIAL = 4,
    TSTD_VALVE = 5,
    TSTD_STATUS = 6,
    TSTD_TIMESCALE = 7,
    TSTD_QUANTITY = 8,
    TSTD_UNIT = 9,
    TSTD_MULTIPLIER = 10,
    TSTD_OFFSET = 11,
    TSTD_DECIMALS = 12,
    TSTD_DEVICE = 13,
    TSTD_RATE = 15,
    TSTD_PUMP = 21,
    TSTD_SETFLOW = 22,
    TSTD_FLOW = 32,
    TSTD_T_ALL = 33,
    TSTD_PARAM_COUNT = 34
};

// A loaded play file: both arrays in one block, freed with the record.
struct TwoColumnData {
    uint32_t count;
    double* times;   // run minutes (file minutes times the time scale)
    double* values;
};

// The value of "t_all".
struct TestState {
    int32_t clockMode;  // 0 idle, 1 running, 2 paused
    double runOrigin;   // ms of the run start
    double holdTime;    // ms of the last start or pause
    double pausedTotal; // ms spent paused since the run started
    DRV_Stream stream;  // the output thread
    TwoColumnData file;
    CommLink link;      // to the digital source, separate from the device's own
    uint32_t delivered; // points made since initiation
    double lastTime;    // ms of the last point made
};

int TSTD_Info(DeviceContext* dev, DeviceInfo* out);
int TSTD_Create(DeviceContext* dev, int reserved);
TestState* TSTD_GetState(DeviceContext* dev);

// Reads a play file: 0; 2 when it cannot be opened (data left as they
// were); 14 when the arrays cannot be allocated. A file read before is
// replaced.
int TSTD_ReadTextFile(const wchar_t* path, TwoColumnData* data, double timeScale);
// The same from bytes in memory (the reader's rules, for tests and fuzzing).
int TSTD_ReadTextBytes(const char* bytes, size_t size, TwoColumnData* data, double timeScale);
void TSTD_FreeTextFile(TwoColumnData* data);

// The "Parameters" page (with the file's preview) and the on-line panel
// (with the playback's marker and the run clock); the device comes as
// WM_INITDIALOG's lParam.
INT_PTR TSTD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR TSTD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The open dialog for a play file, on path when that file exists, else in
// the program's "methods" folder; path (size characters) gets the choice.
// 1 on OK.
int TSTD_OpenFileDialog(HWND owner, wchar_t* path, int size);
// Tests replace the clock the playback reads (null: the program clock).
void TSTD_SetClock(double (*clock)());
// Run minutes at clock time t (ms) by the device's run clock.
double TSTD_RunMinutes(DeviceContext* dev, double t);
// The run clock as the on-line panel drives it from the run messages (t in ms).
void TSTD_ClockStart(DeviceContext* dev, double t);
void TSTD_ClockPause(DeviceContext* dev, double t);
void TSTD_ClockResume(DeviceContext* dev, double t);
void TSTD_ClockEnd(DeviceContext* dev);
