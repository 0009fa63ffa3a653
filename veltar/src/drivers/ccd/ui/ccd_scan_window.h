// The family's scan window, written once: the last scan as a curve with its
// flagged points, labels and MIN/MAX text, one scan on demand or repeated,
// the scan range and band width, the axis presets and the export. The
// detectors' windows differ only in where their values and scans live and
// in a few rules of behaviour; each states those in a ScanWindowKind and
// hands its messages to CCDD_ScanWndProcOf.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_dlg.h"

struct DeviceContext;
struct GraphOverlayInfo;
struct ScanView;
union ParamValue;

// Scanning on (lParam 1) or off (0), posted by the actions and the panel.
#define SCANM_RUN (WM_USER + 91)

// Identifiers of the window's controls.
#define MOLA_SCAN_STATUS 10
#define MOLA_SCAN_GRAPH 11
#define MOLA_SCAN_RANGE_GROUP 12
#define MOLA_SCAN_MIN 15
#define MOLA_SCAN_MAX 16
#define MOLA_SCAN_TEXTS_BY 18
#define MOLA_SCAN_GRIDS_BY 20
#define MOLA_SCAN_BAND_GROUP 21
#define MOLA_SCAN_BAND 22
#define MOLA_SCAN_AVAILABLE 23
#define MOLA_SCAN_KIND 31
#define MOLA_SCAN_MAKE 32
#define MOLA_SCAN_RUN 33
#define MOLA_SCAN_YFULL 34
#define MOLA_SCAN_YSCALE 35
#define MOLA_SCAN_EXPORT 36
#define MOLA_SCAN_MENU_EXPORT 10001

// Every field starts empty, so a kind names only what it uses.
struct ScanWindowKind {
    // Records of the device's table, by index; the window needs at least
    // paramCount of them.
    int paramCount = {};
    int wavelengthA = {}, bandWidth = {}, showTextBy = {}, showGridsBy = {}, availableRange = {}, scanRange = {},
        scanData = {};
    int absorbanceA = {}, intensityA = {};
    int (*read)(DeviceContext* dev, int index) = {};
    int (*write)(DeviceContext* dev, int index, const ParamValue* value) = {};
    uint32_t bandMin = {}, bandMax = {};

    // Layout: the height of the top row, whether the scan range can be
    // typed, whether a status bar sits at the bottom.
    int topHeight = {};
    bool rangeEdits = {};
    bool statusBar = {};
    // Behaviour: SCANM_RUN handled; repeated scans also while hidden;
    // "Make a scan" asks the detector (else it shows what the driver read
    // last); scanning switched on at creation; absorbance only.
    bool runMessage = {};
    bool scanWhileHidden = {};
    bool scanPosts = {};
    bool startScanning = {};
    bool absorbanceOnly = {};
    // The y-axis unit when it is not the unit of the kind's record.
    const wchar_t* yUnit = {};
    // The export's last file type, one for all windows of the kind.
    int* exportType = {};

    // The display state: taken at creation (zeroed), given back at destruction.
    ScanView* (*attach)(DeviceContext* dev, HWND window) = {};
    void (*detach)(DeviceContext* dev, HWND window, ScanView* view) = {};
    // The stored scan when it is of the window's kind (count, x, y, flags
    // of the view), else none.
    void (*stored)(DeviceContext* dev, ScanView* view) = {};
    // The kind the next scan read asks for.
    void (*want)(DeviceContext* dev, int intensity) = {};
    int (*lowerNm)(DeviceContext* dev) = {};
    int (*upperNm)(DeviceContext* dev) = {};
    uint32_t (*periodMs)(DeviceContext* dev) = {};
    // The labels: their graph objects made after the markers, and their
    // texts and places after every refresh. Null: one channel label a
    // channel (channels() of them), as the family labels wavelengths.
    int (*channels)(DeviceContext* dev) = {};
    void (*makeLabels)(HWND graph, DeviceContext* dev, ScanView* view) = {};
    void (*showLabels)(HWND graph, DeviceContext* dev, ScanView* view) = {};
    // Optional hooks of a detector that records scans: before a scan is
    // asked for, after one is shown (a new one from the detector), when
    // scanning is switched off.
    void (*scanAsked)(DeviceContext* dev) = {};
    void (*scanShown)(HWND window, DeviceContext* dev, ScanView* view) = {};
    void (*scanningOff)(DeviceContext* dev) = {};
    // Optional: the window starts on intensity scans.
    bool (*startsOnIntensity)(DeviceContext* dev) = {};
    // The text export (the family's file) and the graph's paint hook, which
    // gets the view as its first value and 0 as its second.
    int (*exportText)(const wchar_t* path, int count, const double* x, const double* y, const uint8_t* flags,
                      int intensity) = {};
    void (*paint)(HWND graph, HDC dc, const GraphOverlayInfo* info, LPARAM view, LPARAM unused) = {};
    // The graph's context menu.
    int (*menu)(HWND owner, int x, int y) = {};

    // A window with controls of its own (the CCD testers'). The core keeps
    // the record, the graph in the family's look, hiding on close, the end of
    // timer 1, the context menu and the export; the kind builds its graph
    // objects and controls, places them, and takes every other message
    // (WM_DESTROY first, before the view goes). graphId 0: MOLA_SCAN_GRAPH.
    int graphId = {};
    void (*build)(HWND window, DeviceContext* dev, ScanView* view) = {};
    void (*place)(HWND window, DeviceContext* dev, ScanView* view) = {};
    INT_PTR (*handle)(HWND window, DeviceContext* dev, ScanView* view, UINT message, WPARAM wParam,
                      LPARAM lParam) = {};
    // The export's proposed file name (null: by the scan's kind) and its text
    // file written from the view (null: exportText over the view's points).
    const wchar_t* exportName = {};
    int (*exportView)(const wchar_t* path, DeviceContext* dev, const ScanView* view) = {};
    // The smallest size the user may drag such a window to (0: any).
    int minCx = {}, minCy = {};
};

// attach and detach of a kind whose record starts with the family's view
// (a member named base) and holds more: the record zeroed at creation, freed
// at destruction.
template <class Record>
ScanView* CCDD_AttachRecord(DeviceContext*, HWND) {
    auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    return record ? &record->base : nullptr;
}
template <class Record>
void CCDD_DetachRecord(DeviceContext*, HWND, ScanView* view) {
    std::free(reinterpret_cast<Record*>(view));
}

INT_PTR CCDD_ScanWndProcOf(const ScanWindowKind* kind, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The window as the on-line panels create it: modeless, owned by the
// device's notify window, titled "Scanning... (SN serial)", hidden.
HWND CCDD_CreateScanWindow(DeviceContext* dev, HINSTANCE instance, DLGPROC proc);

// The "MIN: %.2f, MAX: %.2f" text of a spectrum at the plot's bottom right,
// in the family's 15/96-inch bold face at the context's resolution (a
// printer page or a metafile as well as the screen). Every scan window of
// the family paints it through its graph's hook. 1, 0 without a view.
int CCDD_DrawMinMax(HDC dc, const GraphOverlayInfo* view, uint32_t count, const double* y);
// The kind's window data (null before creation and after destruction).
ScanView* CCDD_ScanWindowView(HWND window);
// The save dialog and the file it names: the graph as a metafile, or the
// kind's text file; the type chosen is remembered for the kind.
void CCDD_ScanWindowExport(HWND window);
