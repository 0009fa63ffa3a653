// The QOZ detector's scan window: the family's window over the scan block
// of "t_scandata", with a display state of its own. Unlike the MOLA window
// it has no status bar and no recording, leaves the run message alone and
// repeats scans only while it is shown.
#include <cstdlib>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/qoz.h"
#include "drivers/ccd/ui/ccd_scan_window.h"
#include "drivers/ccd/ui/mola_scan_window.h"
#include "drivers/ccd/ui/qoz_windows.h"
#include "drivers/common/drv_stream.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// The last export type chosen in any QOZ scan window: 0 text, 1 metafile.
int g_exportType = 0;

uint32_t Model(DeviceContext* dev) { return DRV_PeekWord(&dev->params[QOZ_P_MODEL]); }

// Each window gets its own zeroed view, which Detach frees; calloc and free must stay paired.
ScanView* Attach(DeviceContext*, HWND) { return static_cast<ScanView*>(std::calloc(1, sizeof(ScanView))); }
void Detach(DeviceContext*, HWND, ScanView* view) { std::free(view); }

// Points the view at the device's scan block without copying: x, y and flags stay valid only as
// long as the block. A block of the other kind (absorbance against intensity) leaves the view as
// it was. The recorded size is capped at QOZ_SCAN_POINTS so that the count can't run past the
// arrays.
void Stored(DeviceContext* dev, ScanView* v) {
    const QozScanData* scan = QOZ_ScanData(dev);
    if (!scan || scan->storedKind != v->intensity) return;
    const uint32_t n = DRV_PeekWord(&dev->params[QOZ_P_SCANSIZE]);
    v->count = int32_t(n < QOZ_SCAN_POINTS ? n : QOZ_SCAN_POINTS);
    v->x = scan->x;
    v->y = scan->y;
    v->flags = scan->flag;
}

// Notes the kind of scan wanted in the block; Stored later compares the kind that arrived with the
// one on display.
void Want(DeviceContext* dev, int intensity) {
    if (QozScanData* scan = QOZ_ScanData(dev)) scan->requestedKind = uint8_t(intensity);
}

int Lower(DeviceContext*) { return QOZ_LOWER_NM; }
int Upper(DeviceContext* dev) { return QOZ_ModelUpperNm(Model(dev)); }
int Channels(DeviceContext* dev) { return QOZ_ModelChannels(Model(dev)); }

void Paint(HWND graph, HDC dc, const GraphOverlayInfo* info, LPARAM view, LPARAM) {
    QOZ_DrawScanMinMax(graph, dc, info, view);
}

// Tells the shared scan window what is particular to this detector: parameter indexes, device
// operations, limits and callbacks. The table is constant, so state of a single window belongs in
// its ScanView; only the export type is shared by all of them.
const ScanWindowKind kQoz = {
    .paramCount = QOZ_PARAM_COUNT,
    .wavelengthA = QOZ_P_WAVELENGTH,
    .bandWidth = QOZ_P_BAND_WIDTH,
    .showTextBy = QOZ_P_SHOW_TEXT,
    .showGridsBy = QOZ_P_SHOW_GRIDS,
    .availableRange = QOZ_P_AVAILABLE_RANGE,
    .scanRange = QOZ_P_SCAN_RANGE,
    .scanData = QOZ_P_SCANDATA,
    .absorbanceA = QOZ_P_ABSORBANCE,
    .intensityA = QOZ_P_INTENSITY,
    .read = QOZ_Read,
    .write = QOZ_Write,
    .bandMin = 2,
    .bandMax = 22,
    .topHeight = 64,
    .rangeEdits = true,
    .scanPosts = true,
    .exportType = &g_exportType,
    .attach = Attach,
    .detach = Detach,
    .stored = Stored,
    .want = Want,
    .lowerNm = Lower,
    .upperNm = Upper,
    .periodMs = QOZ_ScanPeriodMs,
    .channels = Channels,
    .exportText = QOZ_ExportScanText,
    .paint = Paint,
    .menu = QOZ_ShowScanMenu,
};

}  // namespace

uint32_t QOZ_ScanPeriodMs(DeviceContext* dev) {
    if (!dev || !dev->params || dev->paramCount < QOZ_PARAM_COUNT) return 333;
    const uint32_t m = Model(dev);
    // A shift by 32 or more would be undefined, so such models get no bit and the longest period.
    const uint32_t bit = m < 32 ? 1u << m : 0;
    // Each mask is a set of model numbers: 0x300F holds 0 to 3, 12 and 13, and 0xC0F0 holds 4 to
    // 7, 14 and 15. Model 5 gives bit 0x20, found in the second mask, so 650 ms; model 9 is in
    // neither and gets 850.
    if (bit & 0x300F) return 350;
    if (bit & 0xC0F0) return 650;
    return 850;
}

INT_PTR QOZ_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ScanWndProcOf(&kQoz, w, message, wParam, lParam);
}

HWND QOZ_CreateScanWindow(DeviceContext* dev, HINSTANCE instance) {
    return CCDD_CreateScanWindow(dev, instance, QOZ_ScanWndProc);
}

int QOZ_ShowScanMenu(HWND owner, int x, int y) { return MOLA_ShowScanMenu(owner, x, y); }

int QOZ_DrawScanMinMax(HWND graph, HDC dc, const GraphOverlayInfo* view, LPARAM scanView) {
    return MOLA_DrawScanMinMax(graph, dc, view, scanView);
}
