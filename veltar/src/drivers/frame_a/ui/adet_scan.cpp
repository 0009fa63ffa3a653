// The frame-A detectors' diagnostic scan window: the points of the last spectrum
// packet as a curve, the scan switched on and off over the "Scan range",
// successive scans recorded into a file, and the scan exported as text or as
// a metafile. The panel creates it hidden; closing it only hides it.
#include "drivers/frame_a/adet.h"

#if VELTAR_DRIVER_PAGES

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/ui/scan_graph.h"
#include "foundation/colors.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/placement.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Child control ids, plus kExportScan, which is the id of a menu item. WM_COMMAND handles
// kExportScan and kExport in the same case, so the menu and the button run the same export.
enum : int {
    kStatus = 10,
    kGraph = 11,
    kScan = 33,
    kYFull = 34,
    kYScale = 35,
    kExport = 36,
    kFromLabel = 37,
    kToLabel = 38,
    kFrom = 39,
    kTo = 40,
    kRecord = 45,
    kExportScan = 10001,
};
constexpr UINT_PTR kTimer = 1;

struct ScanWnd {
    DeviceContext* dev;
    // 0 or 1, the window's own record of whether the scan is on. The kScan command flips it before
    // the posted call has run, and SCANWM_SCAN compares its request with it.
    int scanning;
    int points;  // of the detector's full scan
    // The curve's x values, filled once with 0, 1, 2 and so on. Plot hands the graph a pointer
    // into this array, so it has to live as long as the window does.
    double x[ADET_MAX_POINTS];
    // plot and offText are what the graph returned when SetupGraph inserted the curve and the
    // "OFF" text. Plot and ShowState pass them back to address those two items.
    int plot;
    int offText;
};

// The export's filter for the program run: 0 text, 1 metafile.
int g_filterIndex = 0;

// Null until WM_INITDIALOG has stored the data and again after WM_DESTROY, so the window procedure
// tests the result before it uses it.
ScanWnd* DataOf(HWND w) { return reinterpret_cast<ScanWnd*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

// Creates a child at a placeholder size of 10 by 10; Layout gives it its real place. The font is
// set by hand because a control made with CreateWindowExW otherwise draws in the old system font.
HWND Make(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return c;
}

// Places the children in a grid of twelve columns above the status bar. With a client area of 600
// by 400 a column is 50 wide, the button row starts at 400 - 22 - 40 = 338, and the graph fills
// the 314 pixels from 24 down to it. "Run recording" then covers 300 to 400 and "Export" 500 to
// 600, with columns 8 and 9 left free.
void Layout(HWND w) {
    RECT rc{};
    GetClientRect(w, &rc);
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    const int unit = width / 12, statusH = 22, rowH = 40, top = 24;
    const int rowY = height - statusH - rowH;
    auto place = [&](int id, int x, int y, int cx, int cy) {
        if (HWND c = GetDlgItem(w, id)) MoveWindow(c, x, y, cx, cy, TRUE);
    };
    place(kStatus, 0, height - statusH, width, statusH);
    place(kGraph, 0, top, width, rowY - top);
    place(kScan, 0, rowY, 2 * unit, rowH);
    place(kYFull, 2 * unit, rowY, unit, rowH);
    place(kYScale, 3 * unit, rowY, unit, rowH);
    place(kFromLabel, 4 * unit, rowY, unit, rowH / 2);
    place(kToLabel, 4 * unit, rowY + rowH / 2, unit, rowH / 2);
    place(kFrom, 5 * unit, rowY, unit, rowH / 2);
    place(kTo, 5 * unit, rowY + rowH / 2, unit, rowH / 2);
    place(kRecord, 6 * unit, rowY, 2 * unit, rowH);
    place(kExport, 10 * unit, rowY, 2 * unit, rowH);
}

// Must run after the kGraph control is made and before the first Plot or ShowState, which use the
// two handles stored here.
void SetupGraph(HWND w, ScanWnd* d) {
    HWND g = GetDlgItem(w, kGraph);
    if (!g) return;
    DLA_StyleScanGraph(g, {.xLabel = DRV_Text(L"Index"),
                           .yLabel = DRV_Text(L"Signal"),
                           .xGrid = 1,
                           .yGrid = 1,
                           .noMargin = true});
    GraphPlotInfo plot{};
    plot.mask = VSLGP_VISIBLE | VSLGP_LINE | VSLGP_MARKER;
    plot.visible = 1;
    plot.markerCode = VSLMK_NONE;
    plot.lineStyle = PS_SOLID;
    plot.lineColor = RGB(0, 0, 204);
    plot.lineWidth = 0.6;
    d->plot = static_cast<int>(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1),
                                            reinterpret_cast<LPARAM>(&plot)));
    GraphTextInfo text{};
    text.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_FLAGS | VSLGT_COLOR | VSLGT_ALIGN | VSLGT_FONT;
    text.visible = 1;
    text.flags = 3;
    text.data.text = const_cast<wchar_t*>(DRV_Text(L"OFF"));
    text.data.length = -1;
    text.color = UTL_BlendColors(RGB(204, 0, 0), RGB(255, 255, 255), 0.5);
    text.align = 10;
    text.font.height = 56;
    text.font.weight = 700;
    text.font.angle = 300;
    std::wcscpy(text.font.face, L"Arial");
    d->offText = static_cast<int>(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>(&text)));
}

// Reads an unsigned number from an edit. An empty or unreadable field gives the fallback, and a
// number that is too large is cut to last: with last = 1023, an entry of 5000 gives 1023.
uint32_t EditValue(HWND w, int id, uint32_t fallback, uint32_t last) {
    BOOL ok = FALSE;
    const UINT v = GetDlgItemInt(w, id, &ok, FALSE);
    if (!ok) return fallback;
    return v > last ? last : v;
}

// The edits into "Scan range" (the last point never before the first).
void ReadRange(HWND w, ScanWnd* d) {
    DeviceContext* dev = d->dev;
    const uint32_t last = static_cast<uint32_t>(d->points - 1);
    const uint32_t from = EditValue(w, kFrom, 0, last);
    uint32_t to = EditValue(w, kTo, last, last);
    // The first point wins: From 300 with To 100 becomes 300 to 300, a single point, and the To
    // field is rewritten to show it.
    if (to < from) {
        to = from;
        SetDlgItemInt(w, kTo, to, FALSE);
    }
    ParamRecord& range = dev->params[ADET_SCAN_RANGE];
    // The old value is kept to tell a real change from a mere loss of focus. Without the
    // comparison, just tabbing through the fields would split a running recording into another
    // file.
    const uint32_t old = range.val.u;
    range.val.u = DPK_RANGE_MAKE(from, to);
    // With the scan off the new range is only stored in the record, and nothing is posted to the
    // device.
    if (!d->scanning) return;
    DEV_PostCall(dev, ADET_ScanRange, nullptr, 0, 0, L"Modify_scan_mode");
    const AdetState* s = ADET_State(dev);
    if (s && s->recording.active && old != range.val.u) {
        // The recording goes on in a file of its own for the new range.
        ADET_RequestRecording(dev, 0);
        ADET_RequestRecording(dev, 1);
    }
}

// Brings the captions and the "OFF" text in line with the current state. Each caption names what
// the next click will do, so a running scan shows "Stop scanning". Whether a recording runs is
// read from the driver's state, since it can change without this window.
void ShowState(HWND w, ScanWnd* d) {
    const AdetState* s = ADET_State(d->dev);
    const bool recording = s && s->recording.active;
    SetDlgItemTextW(w, kScan, DRV_Text(d->scanning ? L"Stop scanning" : L"Run scanning"));
    SetDlgItemTextW(w, kRecord, DRV_Text(recording ? L"Stop recording" : L"Run recording"));
    if (HWND g = GetDlgItem(w, kGraph)) {
        GraphTextInfo text{};
        text.mask = VSLGT_VISIBLE;
        text.visible = d->scanning ? 0 : 1;
        SendMessageW(g, VSLM_GRAPH_SETTEXT, static_cast<WPARAM>(d->offText), reinterpret_cast<LPARAM>(&text));
        SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
    }
}

void Plot(HWND w, ScanWnd* d) {
    AdetState* s = ADET_State(d->dev);
    HWND g = GetDlgItem(w, kGraph);
    if (!s || !g) return;
    // Both values are taken once into locals, so the limits below are checked on the same numbers
    // that the graph is given.
    uint32_t first = ADET_Get(s->specIndex), n = ADET_Get(s->specCount);
    const uint32_t points = static_cast<uint32_t>(d->points);
    // A start outside the scan gives an empty curve, and a packet reaching past the end is
    // shortened. With 1024 points, first = 1000 and n = 100, only 1024 - 1000 = 24 points are
    // drawn. This keeps the pointers inside x and the spectrum.
    if (first >= points) first = 0, n = 0;
    if (first + n > points) n = points - first;
    // Shown in place: a repaint may mix two successive packets.
    GraphPlotData data{0, n, d->x + first, s->spectrum + first};
    SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(d->plot), reinterpret_cast<LPARAM>(&data));
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

// Proposes a name made of the driver id and the serial number, then writes the format picked in
// the dialog's filter. Cancelling the dialog returns before anything is written. The path belongs
// to this function and is released with std::free.
void Export(HWND w, ScanWnd* d) {
    DeviceContext* dev = d->dev;
    wchar_t proposed[128];
    const wchar_t* serial = DEV_GetSerial(dev);
    const AdetVariant* v = ADET_VariantOf(dev);
    PLT_snwprintf(proposed, 128, L"%ls_%ls_scan", v ? v->driverId : L"", serial ? serial : L"");
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    if (!FDLG_ShowSaveDialog(nullptr, w, nullptr, settings ? settings->Data : L"", proposed, IDS_FILTER_TEXT_EMF,
                             &g_filterIndex, &path))
        return;
    // The filter index set by the dialog decides the format: 1 saves the graph as a picture, and
    // any other value writes the points as text.
    if (g_filterIndex == 1) {
        DLA_SaveScanGraphPicture(w, GetDlgItem(w, kGraph), path, 0, L"ADET_scan");
    } else {
        const AdetState* s = ADET_State(dev);
        const uint32_t count = s ? ADET_Get(s->specCount) : 0;
        // Limits the count to the detector's full scan. Without driver state the count is 0 and
        // the spectrum pointer passed below is null.
        const uint32_t n = count > static_cast<uint32_t>(d->points) ? static_cast<uint32_t>(d->points) : count;
        // The lambda captures path, n and s by reference, so it may run only during this call,
        // before path is freed.
        DLA_Export(w, path, L"ADET_scan", [&] { return ADET_ExportScan(path, n, s ? s->spectrum : nullptr); });
        g_filterIndex = 0;
    }
    std::free(path);
}

}  // namespace

// x and y are screen coordinates. The choice comes back to the window as WM_COMMAND; "hide menu"
// has the id 0, which no case there handles, so choosing it just closes the menu.
void ADET_ScanMenu(HWND window, int x, int y) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING, kExportScan, DRV_Text(L"Export scan"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 0, DRV_Text(L"hide menu"));
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, window, nullptr);
    DestroyMenu(menu);
}

// Handles the window from creation to destruction. WM_INITDIALOG and WM_CLOSE come before the test
// for d because both must work without data; the cases after it may rely on d and d->dev. Buttons,
// the timer and requests from outside all meet in the same few messages: SCANWM_STATE refreshes
// the captions, SCANWM_PLOT the curve.
INT_PTR CALLBACK ADET_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    ScanWnd* d = DataOf(w);
    if (message == WM_INITDIALOG) {
        auto* dev = reinterpret_cast<DeviceContext*>(lParam);
        AdetState* s = ADET_State(dev);
        const AdetVariant* variant = ADET_VariantOf(dev);
        // Refused before anything is allocated or stored, so a later WM_DESTROY finds no data and
        // has nothing to undo.
        if (!s || !variant || dev->paramCount <= ADET_T_ALL) {
            EndDialog(w, -1);
            return TRUE;
        }
        d = new (std::nothrow) ScanWnd{};
        if (!d) return TRUE;  // without function; closing still hides it
        d->dev = dev;
        // Capped because x has room for ADET_MAX_POINTS values, and the loop below fills one for
        // each point.
        d->points = static_cast<int>(variant->maxPoints > ADET_MAX_POINTS ? ADET_MAX_POINTS : variant->maxPoints);
        for (int i = 0; i < d->points; ++i) d->x[i] = i;
        // Stored before the controls are made, so that messages arriving while they are created
        // already find their data.
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
        s->scanWindow = w;
        Make(w, STATUSCLASSNAMEW, L"", 0, kStatus);
        GUI_SetStatusParts(w, kStatus, 2, "400:*");
        Make(w, L"VslGraphClass", L"", VSLS_NOTIFY, kGraph);
        Make(w, L"BUTTON", DRV_Text(L"Run scanning"), BS_PUSHBUTTON, kScan);
        Make(w, L"BUTTON", DRV_Text(L"YFull"), BS_PUSHBUTTON, kYFull);
        Make(w, L"BUTTON", DRV_Text(L"YScale"), BS_PUSHBUTTON, kYScale);
        Make(w, L"STATIC", DRV_Text(L"From:"), SS_RIGHT, kFromLabel);
        Make(w, L"STATIC", DRV_Text(L"To:"), SS_RIGHT, kToLabel);
        Make(w, L"EDIT", L"", WS_BORDER | ES_NUMBER, kFrom);
        Make(w, L"EDIT", L"", WS_BORDER | ES_NUMBER, kTo);
        Make(w, L"BUTTON", DRV_Text(L"Run recording"), BS_PUSHBUTTON, kRecord);
        Make(w, L"BUTTON", DRV_Text(L"Export"), BS_PUSHBUTTON, kExport);
        SetupGraph(w, d);
        // The fields start from the stored range. Setting them raises EN_CHANGE but not
        // EN_KILLFOCUS, so ReadRange doesn't run and the record stays as it is.
        const uint32_t range = dev->params[ADET_SCAN_RANGE].val.u;
        SetDlgItemInt(w, kFrom, DPK_RANGE_FROM(range), FALSE);
        SetDlgItemInt(w, kTo, DPK_RANGE_TO(range), FALSE);
        Layout(w);
        UTL_CenterOnMonitor(w);
        // Fires every 100 ms, so a running scan is redrawn at most about ten times a second.
        SetTimer(w, kTimer, 100, nullptr);
        // The two messages below finish the setup by the normal paths: SCANWM_STATE shows the
        // captions and "OFF", and a simulated "YFull" click sets the first axis limits.
        SendMessageW(w, SCANWM_STATE, 0, 0);
        SendMessageW(w, WM_COMMAND, kYFull, 0);
        return TRUE;
    }
    if (message == WM_CLOSE) {
        ShowWindow(w, SW_HIDE);
        return TRUE;
    }
    if (!d) return FALSE;
    DeviceContext* dev = d->dev;
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kScan:
                    // The flag changes first, so the message sent below shows the new caption at
                    // once, without waiting for the device call.
                    d->scanning = !d->scanning;
                    if (d->scanning) DEV_PostCall(dev, ADET_ScanRange, w, SCANWM_STATE, 0, L"Enable_scan_mode");
                    else DEV_PostCall(dev, ADET_ScanStop, w, SCANWM_STATE, 0, L"Disable_scan_mode");
                    SendMessageW(w, SCANWM_STATE, 0, 0);
                    return TRUE;
                case kFrom:
                case kTo:
                    // Read only when the field loses focus. Reading at each key would disturb
                    // typing: with From at 300, the first digit of 500 in To would at once be
                    // raised to 300.
                    if (HIWORD(wParam) == EN_KILLFOCUS) ReadRange(w, d);
                    return TRUE;
                case kYFull: {
                    HWND g = GetDlgItem(w, kGraph);
                    GraphAxisInfo axis{};
                    // The mask limits the change to the two ends of an axis. X runs over the
                    // detector's full scan, for example 0 to 1023 for 1024 points, whatever "Scan
                    // range" is set to.
                    axis.mask = VSLGA_MIN | VSLGA_MAX;
                    axis.min = 0;
                    axis.max = d->points - 1;
                    SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&axis));
                    axis.min = -100;
                    axis.max = 60000;
                    SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&axis));
                    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
                    return TRUE;
                }
                case kYScale: {
                    HWND g = GetDlgItem(w, kGraph);
                    SendMessageW(g, VSLM_GRAPH_AUTOSCALE, 3, 80 << 16);
                    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
                    return TRUE;
                }
                case kRecord: {
                    const AdetState* s = ADET_State(dev);
                    // Decided by the driver's state and not by a flag in the window, so the button
                    // acts correctly on a recording started elsewhere.
                    if (s && s->recording.active) ADET_StopScanRecording(dev);
                    else ADET_RecordScanRange(dev);
                    SendMessageW(w, SCANWM_STATE, 0, 0);
                    return TRUE;
                }
                case kExport:
                case kExportScan: Export(w, d); return TRUE;
                default: break;
            }
            break;
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const GraphNotify*>(lParam);
            // Other children can send WM_NOTIFY as well, so both the sender and the code are
            // checked before the fields of GraphNotify are used.
            if (n && n->hdr.idFrom == kGraph && n->hdr.code == static_cast<UINT>(VSLN_GRAPH_RBUTTONDOWN)) {
                POINT p{n->x, n->y};
                // The graph reports the click relative to itself, while the menu needs screen
                // coordinates.
                ClientToScreen(n->hdr.hwndFrom, &p);
                ADET_ScanMenu(w, p.x, p.y);
                return TRUE;
            }
            break;
        }
        case WM_TIMER:
            if (wParam != kTimer) break;
            // Plotting stops with the scan, so the last curve stays visible under the "OFF" text.
            // In the same way the record count is left standing when a recording ends.
            if (d->scanning) SendMessageW(w, SCANWM_PLOT, 0, 0);
            if (const AdetState* s = ADET_State(dev); s && s->recording.active)
                GUI_StatusPrintf(w, kStatus, 1, L"Record %u", s->recording.written);
            return TRUE;
        case SCANWM_PLOT: Plot(w, d); return TRUE;
        case SCANWM_STATE: ShowState(w, d); return TRUE;
        case SCANWM_SCAN:
            // lParam is the wanted state, nonzero for on. A click is simulated only if it differs
            // from the present one, so asking twice for the same state doesn't toggle the scan
            // back. SCANWM_RECORD works the same way.
            if ((lParam != 0) != (d->scanning != 0)) SendMessageW(w, WM_COMMAND, kScan, 0);
            return TRUE;
        case SCANWM_RECORD: {
            const AdetState* s = ADET_State(dev);
            if ((lParam != 0) != (s && s->recording.active)) SendMessageW(w, WM_COMMAND, kRecord, 0);
            return TRUE;
        }
        // A dialog procedure returns the answer to a message through DWLP_MSGRESULT; the TRUE only
        // says that the message was handled.
        case WM_USER + 100: SetWindowLongPtrW(w, DWLP_MSGRESULT, 1); return TRUE;
        case WM_SIZE: Layout(w); return TRUE;
        case WM_SETFOCUS: SendMessageW(GetDlgItem(w, kGraph), VSLM_GRAPH_REDRAW, VSLGU_ALL, 0); return TRUE;
        case WM_WINDOWPOSCHANGING: {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            // Keeps the window at least 340 by 230. With SWP_NOSIZE set, cx and cy have no meaning
            // and are left alone.
            if (pos && !(pos->flags & SWP_NOSIZE)) {
                if (pos->cx < 340) pos->cx = 340;
                if (pos->cy < 230) pos->cy = 230;
            }
            return FALSE;
        }
        case WM_DESTROY:
            KillTimer(w, kTimer);
            // The shared pointer is cleared only if it still names this window, so a newer
            // window's entry would survive.
            if (AdetState* s = ADET_State(dev); s && s->scanWindow == w) s->scanWindow = nullptr;
            delete d;
            // Zeroed after the delete because messages still follow WM_DESTROY; they then find no
            // data and return early.
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            return FALSE;
        default: break;
    }
    return FALSE;
}

#endif
