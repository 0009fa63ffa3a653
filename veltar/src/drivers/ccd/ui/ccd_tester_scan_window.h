// The two CCD test fixtures' scan windows: the family's scan window with
// controls of their own. Each shows the last scan the receive thread kept
// with its channels' markers, refreshed every 40 ms while running, and from
// it the user zooms, saves the scan, sends raw frames and starts or stops a
// record file; the DUNOK-CCD window also calibrates x as wavelengths, labels
// peaks and picks the smoothing filter, the ORVAN-KESTREL window has its LED
// and a "NO DATA" sign instead. The on-line panels create them hidden.
#pragma once

#include <cstdint>

#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/ccd_tester.h"
#include "platform/core/winuser.h"
#include "platform/gui/winuser_dlg.h"

struct DeviceContext;

// Messages the windows send themselves (and tests send them).
#define CCDT_SCAN_REFRESH (WM_USER + 101)
#define CCDT_SCAN_RUN (WM_USER + 102)
#define CCDT_SCAN_ZOOM (WM_USER + 103)  // wParam 0 fit, 1 in, -1 out
#define CCDT_SCAN_SAVE (WM_USER + 104)
#define CCDT_SCAN_PEAKS (WM_USER + 107)
#define CCDT_SCAN_SEND (WM_USER + 108)
#define CCDT_SCAN_LED (WM_USER + 109)  // wParam the LED state shown

// Identifiers of the windows' controls.
enum : int {
    CCDT_SCAN_CLOSE = 2,
    CCDT_SCAN_RUN_BUTTON = 11,
    CCDT_SCAN_REFRESH_BUTTON = 12,
    CCDT_SCAN_SAVE_BUTTON = 13,
    CCDT_SCAN_FIT = 14,
    CCDT_SCAN_ZOOM_IN = 15,
    CCDT_SCAN_ZOOM_OUT = 16,
    CCDT_SCAN_GRAPH = 20,
    CCDT_SCAN_FRAME_EDIT = 21,
    CCDT_SCAN_SEND_BUTTON = 22,
    CCDT_SCAN_RECORD = 23,
    CCDT_SCAN_LED_ICON = 24,
    CCDT_SCAN_LED_BUTTON = 25,
    CCDT_SCAN_CALIBRATE = 31,
    CCDT_SCAN_S_EDIT = 33,
    CCDT_SCAN_O_EDIT = 35,
    CCDT_SCAN_PEAKS_CHECK = 36,
    CCDT_SCAN_H_EDIT = 38,
    CCDT_SCAN_METHOD = 39,
    CCDT_SCAN_FILTER = 41,
    CCDT_SCAN_STATUS = 50,
    CCDT_SCAN_MENU_GRIDS_ON = 10001,
    CCDT_SCAN_MENU_GRIDS_OFF = 10002,
    CCDT_SCAN_MENU_EXPORT = 10003,
};

#define CCDT_SCAN_CHANNELS 9
#define CCDT_SCAN_PEAKS_MAX 16

struct CcdTesterTraits;

// The window's record; the family's view comes first (its plotScan is the
// scan curve), the copies the refresh takes of the driver's scan last.
struct CcdTesterScanView {
    ScanView base;
    DeviceContext* device;
    const CcdTesterTraits* traits;
    int32_t running;
    int32_t lineChannel[CCDT_SCAN_CHANNELS];
    int32_t textNoData;
    int32_t calibrated;
    double scaleS;
    double offsetO;
    int32_t zoomFixed;
    double rate;
    uint32_t count;
    double x[DUNOKCCD_MAX_SAMPLES];
    double y[DUNOKCCD_MAX_SAMPLES];
    double markerX[CCDT_SCAN_CHANNELS];
    double markerY[CCDT_SCAN_CHANNELS];
    int32_t peakMethod;
    int32_t peaksOn;
    double minHeight;
    int32_t peakCount;
    int32_t peakIndex[CCDT_SCAN_PEAKS_MAX];
    double peakX[CCDT_SCAN_PEAKS_MAX];
    double peakY[CCDT_SCAN_PEAKS_MAX];
    double peakHeight[CCDT_SCAN_PEAKS_MAX];
    int32_t peakFrom[CCDT_SCAN_PEAKS_MAX];
    int32_t peakTo[CCDT_SCAN_PEAKS_MAX];
    int32_t lineIndex[CCDT_SCAN_PEAKS_MAX];
    int32_t textIndex[CCDT_SCAN_PEAKS_MAX];
    int32_t areaIndex[CCDT_SCAN_PEAKS_MAX];
    wchar_t labelText[64];
    // Whole copies of the driver's state, taken under the lock its receive
    // thread writes them under.
    DunokScanState dunok;
    OrvkState orvk;
};

INT_PTR DUNOKCCD_ScanWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR ORVK_ScanWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window as the on-line panel creates it: hidden, titled "Scan dialog",
// owned by the device's notify window, already running.
HWND DUNOKCCD_CreateScanWindow(DeviceContext* dev, HINSTANCE instance);
HWND ORVK_CreateScanWindow(DeviceContext* dev, HINSTANCE instance);
// The window's record (null before creation and after destruction).
CcdTesterScanView* CCDT_ScanWindowView(HWND window);

// The text exports of the shown scan ("Index\tSignal"; with a scale and an
// offset the index column holds scale * x + offset).
int DUNOKCCD_ExportScan(const wchar_t* fileName, uint32_t count, const double* x, const double* y,
                        const double* scale, const double* offset);
int ORVK_ExportScan(const wchar_t* fileName, uint32_t count, const double* x, const double* y);
