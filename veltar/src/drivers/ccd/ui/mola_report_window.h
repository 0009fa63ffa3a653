// The MOLA detectors' report window: the device report in a read-only rich
// edit, refreshed by a report read on the device's request worker and saved
// as an RTF file.
#pragma once

#include "platform/core/winuser.h"
#include "platform/gui/winuser_dlg.h"

struct DeviceContext;
struct StrBufW;

// What a detector's report window reads, builds and saves; the window is
// the family's, the rest is the driver's.
struct CcdReportKind {
    int (*read)(DeviceContext* dev);             // posted to the request worker
    const wchar_t* jobName;                      // the job's log text
    int (*build)(DeviceContext* dev, StrBufW* out);  // the document of the entries held now
    void (*fileName)(DeviceContext* dev, wchar_t* name, int size);
    const wchar_t* source;                       // of the "File not saved!" message
    bool everyRefresh = false;                   // each "Refresh" queues a read, pending or not
    bool controlClicksOnly = false;              // commands without a control window are not the buttons'
    const wchar_t* savedAs = nullptr;            // the name proposed for saving when fileName is null
};

// The window's own messages: 100 is answered 1, 105 asks for a report read
// (ignored while one is pending), 106 is the read's completion.
#define MOLA_REPORT_QUERY (WM_USER + 100)
#define MOLA_REPORT_REFRESH (WM_USER + 105)
#define MOLA_REPORT_DONE (WM_USER + 106)

// Identifiers of its controls.
#define MOLA_REPORT_EDIT 20
#define MOLA_REPORT_BTN_REFRESH 11
#define MOLA_REPORT_BTN_AUTO 12
#define MOLA_REPORT_BTN_SAVE 13

// The dialog procedure; the creation parameter is the device.
INT_PTR MOLA_ReportWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The window as the on-line panel creates it: modeless, owned by the
// device's notify window, titled "Device report (SN serial)", hidden.
HWND MOLA_CreateReportWindow(DeviceContext* dev, HINSTANCE instance);
// The name proposed for saving: "model_serial_report.rtf" with characters
// not allowed in file names replaced by "_". size in characters.
void MOLA_ReportFileName(DeviceContext* dev, wchar_t* name, int size);
// The family's report window for a kind; a driver's dialog procedure calls it.
INT_PTR CCDD_ReportWndProcOf(const CcdReportKind* kind, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The window as the on-line panel creates it, with that driver's procedure.
HWND CCDD_CreateReportWindow(DeviceContext* dev, HINSTANCE instance, DLGPROC proc);
