// The device-info window and the log window that the on-line panels of the
// second-generation drivers open: the info window shows the device's
// information report and saves it; the log window reads the device log and
// then the component log a chunk at a time on the device's worker, showing
// what has come after each step, and saves both lists. Each driver passes
// its own values (report records, file names, reading jobs, row callback).
#pragma once

#include <cstdint>
#include <new>

#include "drivers/frame_a/module_reports.h"
#include "platform/core/win32.h"
#include "platform/core/winuser.h"
#include "platform/gui/winuser_dlg.h"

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
    // A first-generation module (frame protocol A) that shares these windows:
    // its report and its log records take the first generation's layouts.
    bool firstGeneration = false;
    // A second-generation module's log lists (its module commands' writer,
    // DLB_WriteLogLists), which these windows cannot reach on their own.
    DLB_LogListsWriter writeLogs = nullptr;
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
// stands at its size (the user's-text button is the second
// generation's own: frame_b/ui/dlb_user_spec.h); the run's lock of a page, under which only the model list and that button
// follow enable.
const uint32_t* BLOG_Bits(DeviceContext* dev, int record);
void BLOG_ShowAsIs(HWND window);
void BLOG_LockModelAndSpec(HWND page, int model, int spec, WPARAM enable);

// ---- The panels' advanced buttons and their two windows ---------------------------------------
// Every generation-2 panel ends with the same group: "Info..." and "Log..."
// in its first row, "Decode errors", "Decode warnings" and "Stop error
// sound" in the second; the info and log windows are hidden modeless
// windows owned by the device's notify window.
#define BLOG_INFO_ID 5110
#define BLOG_LOG_ID 5112
#define BLOG_ERRORS_ID 5114
#define BLOG_WARNINGS_ID 5115
#define BLOG_STOPSOUND_ID 5120
struct BLOG_PanelWindows {
    HWND info;
    HWND log;
};
// The group at row (full width, two rows) and, with windows given, both windows.
void BLOG_CreatePanelExtras(HWND panel, DeviceContext* dev, uint32_t row, DLGPROC infoProc, DLGPROC logProc,
                            BLOG_PanelWindows* windows);
// "Info..." (refreshed and shown), "Log..." and the two decode buttons with
// the driver's bit sets, captions and texts: 1 when id was one of them.
int BLOG_PanelCommand(HWND panel, int id, const BLOG_PanelWindows* windows, const uint32_t* errors,
                      const uint32_t* warnings, const wchar_t* errorsCaption, const wchar_t* warningsCaption,
                      DLA_BitTextProc errorText, DLA_BitTextProc warningText);
// What stays usable while the panel is disabled during a run.
void BLOG_EnablePanelExtras(HWND panel);
void BLOG_DestroyPanelWindows(BLOG_PanelWindows* windows);
// OCM_ENABLE of a panel with these extras: the common body, then the extras
// made usable again.
LRESULT BLOG_EnablePanel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev);

// A panel whose record (its user data) is {device, info window, log window}:
// the record made at WM_INITDIALOG (null when out of memory), the extras
// with the windows kept in the record, and the record freed with both
// windows at WM_DESTROY.
template <typename Record>
Record* BLOG_NewPanelRecord(HWND panel, DeviceContext* dev) {
    auto* rec = new (std::nothrow) Record{dev, nullptr, nullptr};
    SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rec));
    return rec;
}
template <typename Record>
void BLOG_CreateRecordExtras(HWND panel, DeviceContext* dev, uint32_t row, DLGPROC infoProc, DLGPROC logProc,
                             Record* rec) {
    BLOG_PanelWindows windows{};
    BLOG_CreatePanelExtras(panel, dev, row, infoProc, logProc, rec ? &windows : nullptr);
    if (!rec) return;
    rec->info = windows.info;
    rec->log = windows.log;
}
template <typename Record>
void BLOG_FreePanelRecord(HWND panel, Record* rec) {
    if (rec) {
        BLOG_PanelWindows windows{rec->info, rec->log};
        BLOG_DestroyPanelWindows(&windows);
    }
    delete rec;
    SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
}

// The waits between two reading steps (150 ms); tests shorten them.
void BLOG_SetStepPause(uint32_t ms);
