// The MOLA detectors' scan window: the family's window over the private
// record's scan buffers and display state, with the recording of repeated
// scans and the run message of the actions and the panel.
#include "drivers/ccd/ui/mola_scan_window.h"

#include <cstring>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/mola.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/numerics.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Records of the family's table the window reads or writes.
constexpr int kWavelengthA = 2, kBandWidth = 6, kShowTextBy = 62, kShowGridsBy = 63, kAvailableRange = 80,
              kScanData = 98;

// The last export type chosen in any MOLA scan window: 0 text, 1 metafile.
int g_exportType = 0;

// The index is not checked here; it must lie within the device's parameter table.
uint32_t Word(DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }

// The view belongs to the private record, not to the window, and is zeroed at each attach so that
// nothing of an earlier window stays. Null means the device has no private record.
ScanView* Attach(DeviceContext* dev, HWND w) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return nullptr;
    std::memset(&mp->scanView, 0, sizeof(ScanView));
    mp->scanWindow = w;
    return &mp->scanView;
}

// Only the window still registered is cleared: if another one has attached meanwhile, its
// registration stays. The view needs no release.
void Detach(DeviceContext* dev, HWND w, ScanView*) {
    if (MolaPrivate* mp = MOLA_Private(dev); mp && mp->scanWindow == w) mp->scanWindow = nullptr;
}

void Stored(DeviceContext* dev, ScanView* v) {
    const MolaPrivate* mp = MOLA_Private(dev);
    // A stored scan of the other kind, say absorbance while the view shows intensity, leaves the
    // view as it was.
    if (!mp || mp->scanKind != v->intensity) return;
    v->count = mp->scanCount;
    v->x = mp->scanX;
    v->y = mp->scanY;
    v->flags = mp->scanFlag;
}

void Want(DeviceContext* dev, int intensity) {
    if (MolaPrivate* mp = MOLA_Private(dev)) mp->scanWanted = intensity;
}

// The lower limit follows from the base model's record, the upper limit and the channel count from
// the model's.
int Lower(DeviceContext* dev) { return MOLA_LowerNm(Word(dev, MOLA_P_BASE_MODEL)); }
int Upper(DeviceContext* dev) { return MOLA_ModelUpperNm(Word(dev, MOLA_P_MODEL)); }
int Channels(DeviceContext* dev) { return CCDD_ModelChannels(Word(dev, MOLA_P_MODEL)); }

// Called when a scan is requested, so that the recording is started before ScanShown receives the
// result. A paused run starts none.
void ScanAsked(DeviceContext* dev) {
    const MolaPrivate* mp = MOLA_Private(dev);
    if (mp && mp->runPaused != 1) MOLA_RecStartFromSettings(dev);
}

// The zero timeout polls without blocking; a null handle counts as not set.
bool EventSet(HANDLE e) { return e && WaitForSingleObject(e, 0) == WAIT_OBJECT_0; }

// A new scan goes into an active recording (not while the run is paused).
void ScanShown(HWND w, DeviceContext* dev, ScanView* v) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp || mp->runPaused == 1) return;
    MolaRecording& rec = mp->recording;
    if (EventSet(rec.recordingEvent)) {
        // An empty scan, or one whose parameter status is not 0, writes no row. It isn't signalled
        // as missed either, since the branch below belongs to the test of the recording event.
        if (v->count > 0 && DRV_PeekStatus(&dev->params[kScanData]) == 0) MOLA_RecWriteRow(&rec, v->count, v->y);
    } else if (rec.missedEvent && !EventSet(rec.missedEvent)) {
        // Reached when a scan arrives while recording is not on; the event is set only if it isn't
        // set already.
        SetEvent(rec.missedEvent);
    }
    if (rec.active) GUI_StatusPrintf(w, MOLA_SCAN_STATUS, 1, L"Record %u", rec.rows);
    // Ends the recording at 100000 rows, when no window is attached any more, or after one scan if
    // the view isn't continuous. The test comes after the write, so the scan just shown is still
    // recorded.
    if (rec.rows > 99999 || !mp->scanWindow || !v->continuous) MOLA_RecStopIfActive(dev);
}

void ScanningOff(DeviceContext* dev) { MOLA_RecStopIfActive(dev); }

// An exact, case-sensitive match of the driver id; other drivers get false.
bool StartsOnIntensity(DeviceContext* dev) { return std::wcscmp(DEV_GetDriverId(dev), L"QOZ18LAMPTEST") == 0; }

void Paint(HWND graph, HDC dc, const GraphOverlayInfo* info, LPARAM view, LPARAM) {
    MOLA_DrawScanMinMax(graph, dc, info, view);
}

// What the family's window needs to know of these detectors: parameter indexes, limits, switches
// and callbacks. The table is constant and shared by all their windows, so state of a single
// device is reached through the device argument, while the export type is common to them all.
const ScanWindowKind kMola = {
    .paramCount = MOLA_PARAM_COUNT,
    .wavelengthA = kWavelengthA,
    .bandWidth = kBandWidth,
    .showTextBy = kShowTextBy,
    .showGridsBy = kShowGridsBy,
    .availableRange = kAvailableRange,
    .scanRange = MOLA_P_SCAN_RANGE,
    .scanData = kScanData,
    .absorbanceA = MOLA_P_ABSORBANCE,
    .intensityA = MOLA_P_INTENSITY,
    .read = MOLA_ReadParam,
    .write = MOLA_WriteParam,
    .bandMin = 4,
    .bandMax = 10,
    .topHeight = 64,
    .rangeEdits = true,
    .statusBar = true,
    .runMessage = true,
    .scanWhileHidden = true,
    .scanPosts = true,
    .exportType = &g_exportType,
    .attach = Attach,
    .detach = Detach,
    .stored = Stored,
    .want = Want,
    .lowerNm = Lower,
    .upperNm = Upper,
    .periodMs = MOLA_SpectrumPeriodMs,
    .channels = Channels,
    .scanAsked = ScanAsked,
    .scanShown = ScanShown,
    .scanningOff = ScanningOff,
    .startsOnIntensity = StartsOnIntensity,
    .exportText = MOLA_ExportScan,
    .paint = Paint,
    .menu = MOLA_ShowScanMenu,
};

}  // namespace

// Binds the family's procedure to kMola; a window created with another procedure would not get
// these callbacks.
INT_PTR MOLA_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ScanWndProcOf(&kMola, w, message, wParam, lParam);
}

HWND MOLA_CreateScanWindow(DeviceContext* dev, HINSTANCE instance) {
    return CCDD_CreateScanWindow(dev, instance, MOLA_ScanWndProc);
}

// Takes screen coordinates. The result 1 says that the menu was shown, not what was chosen:
// without TPM_RETURNCMD the choice reaches the owner as WM_COMMAND, with MOLA_SCAN_MENU_EXPORT for
// the export and 0 for "hide menu".
int MOLA_ShowScanMenu(HWND owner, int x, int y) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return 0;
    AppendMenuW(menu, MF_STRING, MOLA_SCAN_MENU_EXPORT, TR_TranslateDevText(L"Export scan"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 0, TR_TranslateDevText(L"hide menu"));
    const BOOL tracked = TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, owner, nullptr);
    DestroyMenu(menu);
    return tracked == 1 ? 1 : 0;
}

// The last parameter must hold a ScanView pointer, as Paint passes it on. A count of 0 or below is
// drawn as 0 points, since a negative one would turn into a huge unsigned number. Returns 0
// without an overlay or a view.
int MOLA_DrawScanMinMax(HWND, HDC dc, const GraphOverlayInfo* view, LPARAM scanView) {
    const auto* v = reinterpret_cast<const ScanView*>(scanView);
    if (!view || !v) return 0;
    return CCDD_DrawMinMax(dc, view, v->count > 0 ? uint32_t(v->count) : 0, v->y);
}
