// The DUNOK-QOZ scan window: the family's window over the spectrum that the
// driver's zone measurement read last. It asks the detector for nothing, starts
// with scanning on, shows absorbance only, and marks the two zones with a
// bar at their mean value and a label of it instead of channel labels.
#include <cstdlib>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/dunok_qoz.h"
#include "drivers/ccd/ui/ccd_scan_window.h"
#include "drivers/ccd/ui/dunok_qoz_windows.h"
#include "drivers/ccd/ui/mola_scan_window.h"
#include "drivers/common/drv_stream.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Handed to the family's window through Period; 250 ms means four times a second.
constexpr uint32_t kPeriodMs = 250;

// The last export type chosen in any DUNOK-QOZ scan window: 0 text, 1 metafile.
int g_exportType = 0;

// Holds only because view is the first member of DunokQozScanView and the view came from Attach.
// Moving that member would break this cast and the free in Detach.
DunokQozScanView* Zones(ScanView* v) { return reinterpret_cast<DunokQozScanView*>(v); }

// Allocates the larger zone state but hands out only the family's part inside it. The memory
// starts zeroed, and a failed allocation gives null.
ScanView* Attach(DeviceContext*, HWND) {
    auto* z = static_cast<DunokQozScanView*>(std::calloc(1, sizeof(DunokQozScanView)));
    return z ? &z->view : nullptr;
}
// Goes back to the start of the block that Attach allocated, which is the address free needs.
void Detach(DeviceContext*, HWND, ScanView* view) { std::free(Zones(view)); }

// Takes the driver's spectrum only when its kind is the one the view shows. Otherwise the view is
// left untouched and keeps its previous curve.
void Stored(DeviceContext* dev, ScanView* v) {
    const DunokQozScan* scan = DUNOKQOZ_Scan(dev);
    if (!scan || scan->storedKind != v->intensity) return;
    // Starts at zero, so a read that sets no count leaves an empty curve. The cap below keeps the
    // view's count within QOZ_SCAN_POINTS.
    int count = 0;
    DUNOKQOZ_ReadSpectrum(dev, 0, &count, &v->x, &v->y, &v->flags);
    v->count = count < QOZ_SCAN_POINTS ? count : QOZ_SCAN_POINTS;
}

// Only leaves a note of the wanted kind in the driver's scan record. Stored accepts a spectrum
// once storedKind equals the view's kind.
void Want(DeviceContext* dev, int intensity) {
    if (DunokQozScan* scan = DUNOKQOZ_Scan(dev)) scan->requestedKind = uint8_t(intensity);
}

// Both ends of the range are packed in one word. It is read afresh on each call, so Lower and
// Upper follow a changed record.
uint32_t Available(DeviceContext* dev) { return DRV_PeekWord(&dev->params[DUNOKQOZ_P_AVAILABLE_RANGE]); }
int Lower(DeviceContext* dev) { return int(DPK_RANGE_FROM(Available(dev))); }
int Upper(DeviceContext* dev) { return int(DPK_RANGE_TO(Available(dev))); }
uint32_t Period(DeviceContext*) { return kPeriodMs; }

// Creates one label and one bar for each zone without position or data, and keeps the returned ids
// for ShowZones. It has to run first: until then the ids are all zero from calloc and do not tell
// the zones apart.
void MakeZones(HWND g, DeviceContext*, ScanView* v) {
    DunokQozScanView* z = Zones(v);
    for (int i = 0; i < 2; ++i) {
        GraphTextInfo t{};
        t.mask = VSLGT_VISIBLE | VSLGT_COLOR;
        t.visible = 1;
        t.color = RGB(0, 0, 204);
        z->textZone[i] = int32_t(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, WPARAM(-1), reinterpret_cast<LPARAM>(&t)));
    }
    for (int i = 0; i < 2; ++i) {
        GraphPlotInfo bar{};
        bar.mask = VSLGP_VISIBLE | VSLGP_LINE | VSLGP_MARKER;
        bar.visible = 1;
        bar.lineStyle = PS_SOLID;
        bar.lineColor = RGB(128, 0, 128);
        bar.lineWidth = 0.6;
        bar.markerCode = 2;
        bar.markerSize = 4.0;
        bar.markerLine = bar.markerFill = RGB(128, 0, 128);
        z->plotZone[i] = int32_t(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, WPARAM(-1), reinterpret_cast<LPARAM>(&bar)));
    }
}

// Each zone's bar at the mean of its signal across the zone, labelled with it.
void ShowZones(HWND g, DeviceContext* dev, ScanView* v) {
    DunokQozScanView* z = Zones(v);
    for (int i = 0; i < 2; ++i) {
        const uint32_t zone = DRV_PeekWord(&dev->params[DUNOKQOZ_P_ZONE + i]);
        // The zone may be stored with its ends in either order. A zone from 280 to 250 gives start
        // 280 > 250 swapped to 250, end 280, and a label centred at 265.
        const uint32_t a = DPK_RANGE_FROM(zone), b = DPK_RANGE_TO(zone);
        const double start = a < b ? a : b, end = a < b ? b : a;
        const double value = DRV_PeekValue(&dev->params[DUNOKQOZ_P_SIGNAL + i]);
        DunokQozZoneBar& bar = z->zoneBar[i];
        // Two points of equal height make a level bar. The coordinates are kept in the view
        // instead of on the stack, and the graph is passed pointers to them.
        bar = {{start, end}, {value, value}};
        GraphPlotData data{0, 2, bar.x, bar.y};
        SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, WPARAM(z->plotZone[i]), reinterpret_cast<LPARAM>(&data));
        wchar_t text[64];
        PLT_snwprintf(text, 64, L"%.2f mV", value);
        GraphTextInfo t{};
        t.mask = VSLGT_DATA;
        t.data.x = (start + end) / 2;
        t.data.y = value;
        t.data.text = text;
        t.data.length = -1;
        SendMessageW(g, VSLM_GRAPH_SETTEXT, WPARAM(z->textZone[i]), reinterpret_cast<LPARAM>(&t));
    }
}

// Adapts the driver's drawing function to the table's callback, dropping the unused last argument
// and the result.
void Paint(HWND graph, HDC dc, const GraphOverlayInfo* info, LPARAM view, LPARAM) {
    DUNOKQOZ_DrawScanMinMax(graph, dc, info, view);
}

// The table that turns the family's scan window into this one. Absorbance and intensity name the
// same signal records, and the label callbacks carry the zone functions. Designated initializers
// must stay in the declaration order of ScanWindowKind, and fields not named here get their
// default value.
const ScanWindowKind kDunokQoz = {
    .paramCount = DUNOKQOZ_PARAM_COUNT,
    .wavelengthA = DUNOKQOZ_P_ZONE,  // its unit names the x axis
    .bandWidth = DUNOKQOZ_P_BAND_WIDTH,
    .showTextBy = DUNOKQOZ_P_SHOW_TEXT,
    .showGridsBy = DUNOKQOZ_P_SHOW_GRIDS,
    .availableRange = DUNOKQOZ_P_AVAILABLE_RANGE,
    .scanRange = DUNOKQOZ_P_SCAN_RANGE,
    .scanData = DUNOKQOZ_P_SCANDATA,
    .absorbanceA = DUNOKQOZ_P_SIGNAL,
    .intensityA = DUNOKQOZ_P_SIGNAL,
    .read = DUNOKQOZ_Read,
    .write = DUNOKQOZ_Write,
    .bandMin = 2,
    .bandMax = 22,
    .topHeight = 46,
    .startScanning = true,
    .absorbanceOnly = true,
    .yUnit = L"mV",
    .exportType = &g_exportType,
    .attach = Attach,
    .detach = Detach,
    .stored = Stored,
    .want = Want,
    .lowerNm = Lower,
    .upperNm = Upper,
    .periodMs = Period,
    .makeLabels = MakeZones,
    .showLabels = ShowZones,
    .exportText = DUNOKQOZ_ExportScan,
    .paint = Paint,
    .menu = DUNOKQOZ_ScanMenu,
};

}  // namespace

INT_PTR DUNOKQOZ_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ScanWndProcOf(&kDunokQoz, w, message, wParam, lParam);
}

// The window procedure passed here is what ties the window to the kDunokQoz table.
HWND DUNOKQOZ_CreateScanWindow(DeviceContext* dev, HINSTANCE instance) {
    return CCDD_CreateScanWindow(dev, instance, DUNOKQOZ_ScanWndProc);
}

// For windows of this driver only: the cast in Zones expects a view made by Attach, and another
// kind's view would be too short for the zone members.
DunokQozScanView* DUNOKQOZ_ScanWindowZones(HWND window) {
    ScanView* v = CCDD_ScanWindowView(window);
    return v ? Zones(v) : nullptr;
}

int DUNOKQOZ_ScanMenu(HWND owner, int x, int y) { return MOLA_ShowScanMenu(owner, x, y); }

// Passes everything on unchanged, so a change to MOLA_ExportScan also changes the files written
// from this window.
int DUNOKQOZ_ExportScan(const wchar_t* path, int count, const double* x, const double* y, const uint8_t* flags,
                        int intensity) {
    return MOLA_ExportScan(path, count, x, y, flags, intensity);
}

int DUNOKQOZ_DrawScanMinMax(HWND graph, HDC dc, const GraphOverlayInfo* view, LPARAM scanView) {
    return MOLA_DrawScanMinMax(graph, dc, view, scanView);
}
