// The device-info window and the log window that the on-line panels of the
// second-generation drivers open: the info window shows the device's
// information report and saves it; the log window reads the device log and
// then the component log a chunk at a time on the device's worker, showing
// what has come after each step, and saves both lists. Each driver passes
// its own values (report records, file names, reading jobs, row callback).
#pragma once

#include <cstdint>

#include "drivers/frame_a/module_reports.h"
#include "platform/core/win32.h"

struct DeviceContext;
struct ItemList;

#define LOGW_TICK (WM_USER + 100)
#define LOGW_START (WM_USER + 101)
#define LOGW_IDLE (WM_USER + 102)
#define LOGW_LOGSTEP (WM_USER + 105)
#define LOGW_REFRESH (WM_USER + 106)
#define LOGW_CMPSTEP (WM_USER + 107)
#define LOGW_CMPDONE (WM_USER + 108)

// What one driver gives both windows.
struct BLOG_Driver {
    const int32_t* reportParams;  // ends with -1
    const wchar_t* infoFile;      // proposed file names
    const wchar_t* infoSource;    // message sources of a failed save
    const wchar_t* logFile;
    const wchar_t* logSource;
    uint32_t logOptions;
    DLA_LogRowProc logRow;
    int (*readLog)(DeviceContext* dev, uint32_t clear);  // one step; the result is kept as the list's status
    int (*readCompLog)(DeviceContext* dev, uint32_t clear);
    const wchar_t* readLogText;  // the jobs' log texts
    const wchar_t* readCompText;
    ItemList* (*logList)(DeviceContext* dev);
    ItemList* (*compLogList)(DeviceContext* dev);
    // The status of the last step of each log (0: more may follow).
    uint32_t (*logStatus)(DeviceContext* dev);
    uint32_t (*compStatus)(DeviceContext* dev);
};

// The reading state of a log window (its user data).
struct BLOG_LogWindow {
    DeviceContext* dev;
    const BLOG_Driver* driver;
    int state;  // 0 idle, 1 device log, 2 component log
};

// Dialog procedures; the driver's own procedure passes its values.
INT_PTR BLOG_InfoWindowProcFor(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const BLOG_Driver* driver);
INT_PTR BLOG_LogWindowProcFor(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const BLOG_Driver* driver);
// What the pages and panels of these drivers do alike: the 64-bit set of a
// record as two words (zeros for a missing block); a window shown where it
// stands at its size; the user-description button (the module's text
// edited, or "Communication error!" with the driver's message source); the
// run's lock of a page, under which only the model list and that button
// follow enable.
const uint32_t* BLOG_Bits(DeviceContext* dev, int record);
void BLOG_ShowAsIs(HWND window);
void BLOG_UserSpecButton(HWND page, DeviceContext* dev, int record, const wchar_t* source);
void BLOG_LockModelAndSpec(HWND page, int model, int spec, WPARAM enable);
// The waits between two reading steps (150 ms); tests shorten them.
void BLOG_SetStepPause(uint32_t ms);
