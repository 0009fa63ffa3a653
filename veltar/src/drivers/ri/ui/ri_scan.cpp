// The CCD test devices' scan window: the last scan over its x positions with
// the curves the evaluation derives from it (slopes, r², the edge's tangent,
// centroid and sigmoid regions, or the peaks' valleys and parabolas), a
// marker a channel at its position, the band a recording writes, and the
// commands around them (run/stop, zoom, zeroing, evaluation settings, a raw
// command, recording, playback, export). It only reads what the reader
// thread leaves in the working block; the panel makes it hidden and shows it.
#include "drivers/ri/ri.h"

#if VELTAR_DRIVER_PAGES

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/ui/scan_graph.h"
#include "drivers/ri/ri_internal.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"
#include "vistrel_dll/src/vistrel.h"

// The graph's paint hook (value1 the ScanState's RiTextBoxList): the box of
// channel texts at the plot's top right. 1, 0 without a view or a list.
int DUNOKRI_DrawTextBox(HWND graph, HDC dc, const GraphOverlayInfo* view, LPARAM list, LPARAM unused);
// Forwards to DUNOKRI_DrawTextBox. Peaks devices' graphs reach it through PaintVantu, the others
// go through PaintDunok.
int VANTURI_DrawTextBox(HWND graph, HDC dc, const GraphOverlayInfo* view, LPARAM list, LPARAM unused);

namespace {

// Buttons, controls and menu entries share one number range because they all arrive in Command
// through WM_COMMAND. The value 2 is IDCANCEL, so the Esc key hides the window just as the Close
// button does.
enum : int {
    kClose = 2,
    kRun = 11,
    kRefresh = 12,
    kSave = 13,
    kFix = 14,
    kZoomIn = 15,
    kZoomOut = 16,
    kGraph = 20,
    kCommand = 21,
    kSend = 22,
    kRecord = 23,
    kYZero = 31,
    kYOrigin = 32,
    kXZero = 33,
    kXOrigin = 34,
    kFilterLabel = 41,
    kFilter = 42,
    kRegressionLabel = 43,
    kRegression = 44,
    kNormalizeLabel = 45,
    kNormalize = 46,
    kPlay = 47,
    kFirstLine = 48,
    kLastLine = 49,
    kShowGrids = 10001,
    kHideGrids = 10002,
    kExportScan = 10003,
};
constexpr UINT_PTR kTimer = 1;
// 40 ms asks for at most 25 refreshes a second.
constexpr UINT kTimerMs = 40;
// Refresh stops a recording once its line count passes this, so the stop is asked for at 100000
// lines or soon after, not exactly at the limit.
constexpr uint32_t kMaxLines = 99999;
// The command bar is two rows high, 2 * 22 = 44. Layout relies on this relation.
constexpr int kBar = 44, kRow = 22;

// The window's own state, allocated in WM_INITDIALOG, held in GWLP_USERDATA and deleted in
// WM_DESTROY. Plot, line and mark members keep the indexes the graph returned on insertion and
// mean nothing before BuildGraph has run.
struct ScanWindow {
    DeviceContext* dev;
    bool peaks;
    int channels;
    int statusId;
    int running;
    int scanPlot;
    int channelLines[RI_MAX_SIGNALS];
    int rangeMark;
    // Set when the first scan with samples has been fitted, so later refreshes leave the user's
    // zoom alone.
    int zoomed;
    // Number of valid entries in x and y. They are a copy of the last scan, so zooming and export
    // work on the curve that is shown while the reader goes on writing.
    uint32_t count;
    double x[RI_MAX_SAMPLES];
    double y[RI_MAX_SAMPLES];
    // Entries 0 and 1 are slope and r². For Peaks, slot k uses 2 + 2k for the valleys and 3 + 2k
    // for the parabola, so eight entries hold three slots at most. Otherwise 2 is the tangent, 3
    // the centroid region, 4 the sigmoid curve and 5 its region.
    int curvePlots[8];
    COLORREF colours[RI_MAX_SIGNALS];
    // Two-point segments handed to the graph (x0, x1, y0, y1).
    double segX[8][2], segY[8][2];
};

// COLORREF keeps red in the lowest byte: 0x0000CC is red, 0xCC0000 blue and 0x0080FF orange.
const COLORREF kChannelColours[RI_MAX_SIGNALS] = {0x0000CC, 0xCC0000, 0x00CC00, 0x0080FF, 0x000000, 0x808080};
// The export's filter for the program run, one for each device kind: 0 text, 1 metafile.
int g_filterIndex[2] = {1, 1};

// Null before WM_INITDIALOG has stored the state and again after WM_DESTROY.
ScanWindow* DataOf(HWND w) { return reinterpret_cast<ScanWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }
HWND Graph(HWND w) { return GetDlgItem(w, kGraph); }
void SetProp(HWND g, int id, LPARAM value) { SendMessageW(g, VSLM_SETPROP, static_cast<WPARAM>(id), value); }
ScanState* Scan(ScanWindow* d) { return RI_Scan(d->dev); }
// Fits the hook to the signature the graph calls, which has no result, so the drawing function's
// return value is dropped.
void PaintDunok(HWND g, HDC dc, const GraphOverlayInfo* view, LPARAM list, LPARAM) {
    DUNOKRI_DrawTextBox(g, dc, view, list, 0);
}
void PaintVantu(HWND g, HDC dc, const GraphOverlayInfo* view, LPARAM list, LPARAM) {
    VANTURI_DrawTextBox(g, dc, view, list, 0);
}

// "%c: %.3f / %.*f %s" of each channel whose estimate was found: the letter,
// the position on the x axis, the signal in "Floating points" decimals and
// its unit.
void BuildTextBoxes(ScanWindow* d, ScanState* s) {
    const ParamRecord& unitRec = d->dev->params[RI_UNIT];
    const auto* unitText = static_cast<const wchar_t*>(unitRec.val.blob.data);
    const size_t room = unitRec.val.blob.len / sizeof(wchar_t);
    // The length is bounded by the block, so a text that fills it without a terminator is not read
    // past its end. A missing or empty block gives no unit.
    const std::wstring unit = unitText && room ? std::wstring(unitText, wcsnlen(unitText, room)) : std::wstring();
    // The mask keeps the precision within 0 to 15 whatever the record holds; 18, for example,
    // becomes 2.
    const int decimals = static_cast<int>(DRV_PeekWord(&d->dev->params[RI_DECIMALS]) & 15);
    const int32_t edgeFlags[3] = {s->edgeNotFound, s->centroidNotComputed, s->sigmoidNotFitted};
    RiTextBoxList& list = s->textBoxes;
    uint32_t count = 0;
    for (int k = 0; k < d->channels && k < RI_MAX_SIGNALS; ++k) {
        // For Peaks two channels share a slot: channel 3 looks at slot 1, second flag. Otherwise
        // the three flags belong to channels 0 to 2, and a higher channel is never left out.
        const bool missing = d->peaks ? s->slotFlags[k / 2][k % 2] != 0 : (k < 3 && edgeFlags[k] != 0);
        if (missing) continue;
        // Entries are packed, but letter and colour come from k: if B is missing, A and C fill
        // entries 0 and 1 and still read "A" and "C" in their own colours.
        RiTextBox& box = list.entries[count++];
        PLT_snwprintf(box.text, std::size(box.text), L"%c: %.3f / %.*f %ls", static_cast<wchar_t>(L'A' + k),
                      s->rawSignal[k], decimals, s->signal[k], unit.c_str());
        box.colour = d->colours[k];
    }
    list.count = count;
}

// Returns the index under which SetPlot later addresses the plot. Just the Peaks scan curve asks
// for circles at its samples.
int InsertPlot(HWND g, COLORREF colour, bool marker) {
    GraphPlotInfo plot{};
    plot.mask = VSLGP_VISIBLE | VSLGP_LINE | VSLGP_MARKER;
    plot.visible = 1;
    plot.lineStyle = PS_SOLID;
    plot.lineColor = colour;
    plot.lineWidth = 0.6;
    plot.markerCode = marker ? VSLMK_FCIRCLE : VSLMK_NONE;
    plot.markerLine = plot.markerFill = colour;
    plot.markerSize = 3.0;
    return static_cast<int>(
        SendMessageW(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&plot)));
}

// Hands over the caller's arrays. The casts are there because GraphPlotData has non-const
// pointers. A count of 0 empties the plot, which is how curves that were not found disappear.
void SetPlot(HWND g, int plot, uint32_t count, const double* x, const double* y) {
    GraphPlotData data{1, count, const_cast<double*>(x), const_cast<double*>(y)};
    SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(plot), reinterpret_cast<LPARAM>(&data));
}

// False without a signal table or for an index beyond it. Asked once, in BuildGraph, so a signal
// switched on or off later does not change the line in an open window.
bool SignalEnabled(const DeviceContext* dev, int k) {
    return dev->signals && k < dev->signalCount && !dev->signals[k].disabled;
}

// Needs the graph child from BuildControls and must run before the first Refresh, which uses the
// indexes stored here.
void BuildGraph(HWND w, ScanWindow* d) {
    HWND g = Graph(w);
    DLA_StyleScanGraph(g, {.xLabel = L"Index", .yLabel = L"Signal", .legendPos = 3, .noMargin = true});
    // The graph keeps its own copy of the hook.
    GraphOverlay overlay{d->peaks ? PaintVantu : PaintDunok, reinterpret_cast<LPARAM>(&Scan(d)->textBoxes), 0};
    SetProp(g, VSLP_GRAPH_OVERLAYPROC, reinterpret_cast<LPARAM>(&overlay));
    d->scanPlot = InsertPlot(g, 0xCC0000, d->peaks);
    d->curvePlots[0] = InsertPlot(g, 0x00CC00, false);  // slope
    d->curvePlots[1] = InsertPlot(g, 0x0000CC, false);  // r²
    if (d->peaks) {
        for (int k = 0; k < RI_PEAK_SLOTS; ++k) {
            d->curvePlots[2 + 2 * k] = InsertPlot(g, 0xFFFF00, false);  // the valleys' segment
            d->curvePlots[3 + 2 * k] = InsertPlot(g, 0xCC00CC, false);  // the fitted parabola
        }
    } else {
        // In the order of entries 2 to 5: tangent, centroid region, sigmoid curve, sigmoid region.
        const COLORREF colours[4] = {0xCC00CC, 0x800080, 0xFFFF00, 0x00FFFF};
        for (int k = 0; k < 4; ++k) d->curvePlots[2 + k] = InsertPlot(g, colours[k], false);
    }
    for (int k = 0; k < d->channels; ++k) {
        GraphLineInfo line{};
        line.mask = VSLGL_VISIBLE | VSLGL_TICKS | VSLGL_HPEN | VSLGL_VPEN | VSLGL_MARKER;
        // Peaks lines start hidden, as Refresh sets their visibility from the slot flags on each
        // pass. For the other devices the choice made here stays.
        line.visible = d->peaks ? 0 : SignalEnabled(d->dev, k);
        line.ticksX = line.ticksY = 0;
        // With no vertical pen the channel shows as a dashed horizontal line with a marker at its
        // point.
        line.vStyle = PS_NULL;
        line.hStyle = PS_DASH;
        line.hColor = d->colours[k];
        line.hWidth = 0.5;
        line.markerStyle = 3;
        line.markerColor = d->colours[k];
        line.markerWidth = 0.5;
        line.markerSize = 8.0;
        d->channelLines[k] = static_cast<int>(
            SendMessageW(g, VSLM_GRAPH_INSERTLINE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&line)));
    }
    GraphMarkInfo band{};
    band.mask = VSLGM_VISIBLE | VSLGM_STRIP;
    band.visible = 1;
    band.stripShown = 1;
    band.stripStyle = 0;
    band.stripColor = 0xC0FFFF;
    band.stripHatch = 3;
    // The band starts from the stored recording range; Refresh moves it when the records change.
    band.stripStart = DRV_PeekWord(&d->dev->params[RI_RECORD_FROM]);
    band.stripEnd = DRV_PeekWord(&d->dev->params[RI_RECORD_TO]);
    band.stripHeight = -100;
    d->rangeMark = static_cast<int>(
        SendMessageW(g, VSLM_GRAPH_INSERTMARK, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band)));
}

void BuildControls(HWND w, ScanWindow* d) {
    // Children are created at a dummy position and size; Layout gives them their places, so a new
    // control needs an entry there too.
    auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id, DWORD ex = 0) {
        return UTL_CreateChildControl(w, ex, cls, text, style, 0, 0, 10, 10, id);
    };
    child(L"VslGraphClass", L"", VSLS_NOTIFY, kGraph);
    struct Button {
        int id;
        const wchar_t* text;
    };
    const Button buttons[] = {{kRun, L"Run"},          {kRefresh, L"Refresh"},   {kSave, L"Save to file"},
                              {kFix, L"Fix zoom"},     {kZoomIn, L"Zoom in"},    {kZoomOut, L"Zoom out"},
                              {kYZero, L"Y-Zero"},     {kYOrigin, L"Y-Origin"},  {kXZero, L"X-Zero"},
                              {kXOrigin, L"X-Origin"}, {kSend, L"Send"},         {kRecord, L"Record"},
                              {kPlay, L"Play"},        {kClose, L"Close"}};
    for (const Button& b : buttons) child(L"Button", TR_TranslateDevText(b.text), BS_PUSHBUTTON | WS_TABSTOP, b.id);
    child(L"Static", L"F:", SS_RIGHT, kFilterLabel);
    child(L"Static", L"R:", SS_RIGHT, kRegressionLabel);
    child(L"Static", L"N:", SS_RIGHT, kNormalizeLabel);
    const std::pair<int, int> lists[] = {{kFilter, RI_FILTER}, {kRegression, RI_REGRESSION}, {kNormalize, RI_NORMALIZE}};
    // A list's row number is the record's value: Refresh selects by it and Command stores the
    // selected row unchanged.
    for (const auto& [id, index] : lists)
        DUI_FillListCombo(child(L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, id),
                          &d->dev->params[index]);
    child(L"Edit", L"", ES_AUTOHSCROLL | WS_TABSTOP, kCommand, WS_EX_CLIENTEDGE);
    // Decided once, while the window is built: without an open play file at that moment Play and
    // the line edits stay disabled.
    const bool playable = Scan(d)->play.file != nullptr;
    EnableWindow(GetDlgItem(w, kPlay), playable);
    // Just Peaks devices get the two line edits. Place skips controls that do not exist, so Layout
    // needs no such distinction.
    if (d->peaks)
        for (int id : {kFirstLine, kLastLine})
            EnableWindow(child(L"Edit", L"0", ES_AUTOHSCROLL | WS_TABSTOP, id, WS_EX_CLIENTEDGE), playable);
    child(STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, d->statusId);
    GUI_SetStatusParts(w, d->statusId, 2, "400:*");
}

void Place(HWND w, int id, int x, int y, int cx, int cy) {
    if (HWND c = GetDlgItem(w, id)) MoveWindow(c, x, y, cx, cy, TRUE);
}

void Layout(HWND w, ScanWindow* d) {
    HWND bar = GetDlgItem(w, d->statusId);
    // A status bar fits itself to its parent on WM_SIZE whatever the arguments, so it must get
    // this before its height is measured below.
    if (bar) SendMessageW(bar, WM_SIZE, 0, 0);
    RECT rc{}, br{};
    GetClientRect(w, &rc);
    if (bar) GetWindowRect(bar, &br);
    const int width = rc.right - rc.left;
    // The usable height above the status bar. With a client height of 300 and a bar of 20 this is
    // 280: the graph gets 236, and the two button rows start at 236 and 258.
    const int b = rc.bottom - rc.top - (br.bottom - br.top);
    Place(w, kGraph, 0, 0, width, std::max(0, b - kBar));
    const int top = b - kBar, low = b - kRow;
    const int row[][2] = {{kRun, 0},      {kRefresh, 80}, {kSave, 160},  {kFix, 240},
                          {kZoomIn, 320}, {kZoomOut, 400}, {kYZero, 480}, {kXZero, 560}};
    for (const auto& [id, x] : row) Place(w, id, x, top, 80, kRow);
    for (const auto& [id, x] : {std::pair{kYOrigin, 480}, std::pair{kXOrigin, 560}, std::pair{kSend, 320},
                                std::pair{kRecord, 400}, std::pair{kPlay, 720}})
        Place(w, id, x, low, 80, kRow);
    Place(w, kFilterLabel, 640, b - 41, 20, kRow);
    Place(w, kFilter, 660, top, 60, kRow);
    Place(w, kRegressionLabel, 640, b - 19, 20, kRow);
    Place(w, kRegression, 660, low, 60, kRow);
    Place(w, kNormalizeLabel, 720, b - 41, 20, kRow);
    Place(w, kNormalize, 740, top, 60, kRow);
    Place(w, kCommand, 0, low, 320, kRow);
    Place(w, kFirstLine, 800, low, 40, kRow);
    Place(w, kLastLine, 840, low, 40, kRow);
    // Close is two rows high and follows the right edge. The other buttons keep fixed x positions,
    // so widening the window only moves Close and stretches the graph.
    Place(w, kClose, width - 80, top, 80, kBar);
    InvalidateRect(w, nullptr, TRUE);
}

// 0 resets both axes, a positive value narrows the y range and a negative one widens it. The x
// axis changes only on a reset.
void Zoom(HWND w, ScanWindow* d, int how) {
    HWND g = Graph(w);
    GraphAxisInfo axis{};
    if (how == 0) {
        axis.mask = VSLGA_MIN | VSLGA_MAX;
        // The first and last positions serve as the limits, so x has to be in order. Without
        // samples the axis covers indexes 0 to RI_MAX_SAMPLES - 1.
        axis.min = d->count ? d->x[0] : 0;
        axis.max = d->count ? d->x[d->count - 1] : RI_MAX_SAMPLES - 1;
        SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&axis));
        axis.min = -100;
        axis.max = 2000;
        SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&axis));
    } else {
        axis.mask = VSLGA_MIN | VSLGA_MAX;
        if (SendMessageW(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&axis)) == 0) {
            // Scales around the middle of the range. From -100 to 2000 the centre is 950 and the
            // half range 1050, so zooming in gives 703.5, that is 246.5 to 1653.5. In and out are
            // not exact opposites: 0.67 * 1.5 = 1.005.
            const double centre = (axis.min + axis.max) / 2, half = (axis.max - axis.min) / 2 * (how > 0 ? 0.67 : 1.5);
            axis.mask = VSLGA_MIN | VSLGA_MAX;
            axis.min = centre - half;
            axis.max = centre + half;
            SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&axis));
        }
    }
    SendMessageW(g, VSLM_GRAPH_REDRAW, 0, 0);
}

// The slot selects both the plot and the two-point arrays, which live in ScanWindow and so outlast
// this call. A segment not shown is set with no points.
void SetSegment(HWND g, ScanWindow* d, int slot, bool shown, double x0, double x1, double y0, double y1) {
    d->segX[slot][0] = x0;
    d->segX[slot][1] = x1;
    d->segY[slot][0] = y0;
    d->segY[slot][1] = y1;
    SetPlot(g, d->curvePlots[slot], shown ? 2 : 0, d->segX[slot], d->segY[slot]);
}

// Runs on the timer, on the Refresh button and on RI_SCAN_REFRESH. Curves, markers and text boxes
// are brought up to date first, so the redraw after them shows them together; lists, captions and
// the status line follow.
void Refresh(HWND w, ScanWindow* d) {
    HWND g = Graph(w);
    ScanState* s = Scan(d);
    DeviceContext* dev = d->dev;
    {
        // Held just long enough to copy the scan, and released before messages go to the graph, so
        // the reader is not kept waiting by drawing. Without a lock object the copy is taken as it
        // is.
        std::unique_lock<std::mutex> lock;
        if (s->scanLock) lock = std::unique_lock<std::mutex>(*s->scanLock);
        // The clamp keeps the copies within the window's arrays.
        d->count = std::min<uint32_t>(s->n, RI_MAX_SAMPLES);
        std::copy(s->x, s->x + d->count, d->x);
        std::copy(s->smoothed, s->smoothed + d->count, d->y);
    }
    SetPlot(g, d->scanPlot, d->count, d->x, d->y);
    SetPlot(g, d->curvePlots[0], d->count, s->x, s->slope);
    SetPlot(g, d->curvePlots[1], d->count, s->x, s->r2);
    if (d->peaks) {
        for (int k = 0; k < RI_PEAK_SLOTS; ++k) {
            const bool found = !s->slotFlags[k][0];
            SetSegment(g, d, 2 + 2 * k, found, s->valley[k][0], s->valley[k][1], s->valley[k][2], s->valley[k][3]);
            // A slot whose first flag is set draws neither valleys nor parabola.
            SetPlot(g, d->curvePlots[3 + 2 * k], found ? s->curvePoints[k] : 0, s->curveX[k], s->curveY[k]);
        }
        for (int k = 0; k < d->channels; ++k) {
            const int slot = k / 2;
            GraphLineInfo line{};
            line.mask = VSLGL_VISIBLE | VSLGL_POINT;
            line.visible = !s->slotFlags[slot][k % 2];
            // The even channel of a slot sits at the height of the parabola's vertex, the odd one
            // at the slot's level: channel 3 uses slotLevel[1].
            line.point = GraphPoint{s->rawSignal[k], k % 2 ? s->slotLevel[slot] : s->slotVertexY[slot]};
            SendMessageW(g, VSLM_GRAPH_SETLINE, static_cast<WPARAM>(d->channelLines[k]), reinterpret_cast<LPARAM>(&line));
        }
    } else {
        SetSegment(g, d, 2, true, s->tangent[0], s->tangent[1], s->tangent[2], s->tangent[3]);
        SetSegment(g, d, 3, true, s->centroidRegion[0], s->centroidRegion[1], s->centroidRegion[2],
                   s->centroidRegion[3]);
        SetPlot(g, d->curvePlots[4], s->sigmoidPoints, s->sigmoidX, s->sigmoidY);
        SetSegment(g, d, 5, true, s->sigmoidRegion[0], s->sigmoidRegion[1], s->sigmoidRegion[2], s->sigmoidRegion[3]);
        // Heights for channels 0 to 2, in the order of the edge, centroid and sigmoid flags in
        // BuildTextBoxes.
        const double markerY[3] = {s->edgeValue, s->meanSlope, s->sigmoidValue};
        for (int k = 0; k < 3; ++k) {
            GraphPoint p{s->rawSignal[k], markerY[k]};
            // Moves the point alone, so the visibility set in BuildGraph is kept.
            SendMessageW(g, VSLM_GRAPH_SETLINEDATA, static_cast<WPARAM>(d->channelLines[k]), reinterpret_cast<LPARAM>(&p));
        }
    }
    if (!d->zoomed && d->count) {
        d->zoomed = 1;
        Zoom(w, d, 0);
    }
    BuildTextBoxes(d, s);
    GraphMarkInfo band{};
    band.mask = 0xFFFF;
    const double from = DRV_PeekWord(&dev->params[RI_RECORD_FROM]), to = DRV_PeekWord(&dev->params[RI_RECORD_TO]);
    SendMessageW(g, VSLM_GRAPH_GETMARK, static_cast<WPARAM>(d->rangeMark), reinterpret_cast<LPARAM>(&band));
    // The mark is written only when the range really changed, which is rare compared with the
    // refresh rate.
    if (band.stripStart != from || band.stripEnd != to) {
        band.mask = VSLGM_STRIP;
        band.stripStart = from;
        band.stripEnd = to;
        SendMessageW(g, VSLM_GRAPH_SETMARK, static_cast<WPARAM>(d->rangeMark), reinterpret_cast<LPARAM>(&band));
    }
    SendMessageW(g, VSLM_GRAPH_REDRAW, 0, 0);
    for (const auto& [id, index] : {std::pair{kFilter, RI_FILTER}, std::pair{kRegression, RI_REGRESSION},
                                    std::pair{kNormalize, RI_NORMALIZE}}) {
        HWND list = GetDlgItem(w, id);
        // An open list is left alone, or the refresh would undo the user's choice while it is
        // being made.
        if (!list || SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0)) continue;
        const auto value = static_cast<LRESULT>(DRV_PeekWord(&dev->params[index]));
        // CB_SETCURSEL sends no CBN_SELCHANGE, so this does not come back through Command and
        // rewrite the record.
        if (SendMessageW(list, CB_GETCURSEL, 0, 0) != value) SendMessageW(list, CB_SETCURSEL, value, 0);
    }
    RecordState* r = RI_Record(dev);
    const bool recording = r && r->active;
    // Read through atomic_ref because the count is kept up outside this window. A device without a
    // recording state counts as not recording.
    const uint32_t lines = r ? std::atomic_ref<uint32_t>(r->lines).load(std::memory_order_relaxed) : 0;
    // Posted, not called, so the recording stops after this refresh has finished, by the same path
    // as a press of the button.
    if (recording && lines > kMaxLines) PostMessageW(w, WM_COMMAND, kRecord, 0);
    const bool playing = std::atomic_ref<int32_t>(s->play.playing).load(std::memory_order_relaxed) != 0;
    const wchar_t* recordText = recording ? L"Stop record" : L"Record";
    const wchar_t* playText = playing ? L"Stop play" : L"Play";
    // Captions are set only when they differ, which spares the buttons a repaint on each timer
    // tick.
    if (UTL_WindowTextDiffers(GetDlgItem(w, kRecord), recordText)) SetDlgItemTextW(w, kRecord, recordText);
    if (UTL_WindowTextDiffers(GetDlgItem(w, kPlay), playText)) SetDlgItemTextW(w, kPlay, playText);
    const auto current = static_cast<uint32_t>(s->play.current);
    // With neither active, the last text stays in the status bar.
    if (recording && playing)
        GUI_StatusPrintf(w, d->statusId, 1, L"Record %u, play %u", lines, current);
    else if (recording)
        GUI_StatusPrintf(w, d->statusId, 1, L"Record %u", lines);
    else if (playing)
        GUI_StatusPrintf(w, d->statusId, 1, L"Play %u", current);
}

// Starts and stops just the window's timer; the device and its reader are not touched. While it is
// stopped, the line limit of a recording is not checked until something else calls Refresh.
void ToggleRunning(HWND w, ScanWindow* d) {
    if (d->running) {
        KillTimer(w, kTimer);
        d->running = 0;
        SetDlgItemTextW(w, kRun, TR_TranslateDevText(L"Run"));
        GUI_StatusPrintf(w, d->statusId, 0, L"Scan stopped");
    } else {
        SetTimer(w, kTimer, kTimerMs, nullptr);
        d->running = 1;
        SetDlgItemTextW(w, kRun, TR_TranslateDevText(L"Stop"));
        GUI_StatusPrintf(w, d->statusId, 0, L"Scan running");
    }
}

void Save(HWND w, ScanWindow* d) {
    const ProgramSettings* settings = SET_GetCurrent();
    // A reference into the static choice, so the next save of the same device kind opens with the
    // format used last.
    int& filter = g_filterIndex[d->peaks ? 1 : 0];
    wchar_t* path = nullptr;
    // On success the dialog leaves an allocated path, released at the end of this function.
    if (!FDLG_ShowSaveDialog(nullptr, w, nullptr, settings ? settings->Data : L"",
                             d->peaks ? L"vanturi_scan" : L"dunokri_scan", IDS_FILTER_TEXT_EMF, &filter, &path))
        return;
    const wchar_t* source = d->peaks ? L"VANTURI_scan" : L"DUNOKRI_scan";
    if (filter == 1) {
        DLA_SaveScanGraphPicture(w, Graph(w), path, 1, source);
    } else {
        // Writes the copy of the last refresh, so the file matches the curve on screen. The lambda
        // refers to path, which must stay valid until DLA_Export returns.
        DLA_Export(w, path, source, [&] { return DUNOKRI_ExportScanText(path, d->count, d->x, d->y, nullptr, nullptr); });
        // A choice other than 1 is stored as text.
        filter = 0;
    }
    std::free(path);
}

void Send(HWND w, ScanWindow* d) {
    wchar_t text[511] = {};
    // Takes up to 510 characters and a terminator; a longer command is cut.
    GetDlgItemTextW(w, kCommand, text, 511);
    // The text has to be stored before the action is posted, since the worker may start on it at
    // once. No window is named for the result, unlike with the panel's buttons.
    RI_SetCommandText(d->dev, text);
    DEV_PostAction(d->dev, DUNOKRI_Action, RI_ACT_COMMAND, nullptr, 0);
}

// Y-Zero makes the present corrected curve the reference, and Y-Origin sets the reference to zero.
// The lock keeps the scan from being replaced halfway. Just the first n entries change.
void SetReference(ScanWindow* d, bool fromScan) {
    ScanState* s = Scan(d);
    std::unique_lock<std::mutex> lock;
    if (s->scanLock) lock = std::unique_lock<std::mutex>(*s->scanLock);
    for (uint32_t i = 0; i < s->n; ++i) s->reference[i] = fromScan ? s->corrected[i] : 0;
}

// Takes screen coordinates. Without TPM_RETURNCMD the choice arrives as WM_COMMAND, so the entries
// are handled in Command like the buttons.
void ShowMenu(HWND w, int x, int y) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING, kShowGrids, TR_TranslateDevText(L"Show grids"));
    AppendMenuW(menu, MF_STRING, kHideGrids, TR_TranslateDevText(L"Hide grids"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kExportScan, TR_TranslateDevText(L"Export scan"));
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, w, nullptr);
    DestroyMenu(menu);
}

// Cases that change what the graph shows break out to the redraw at the end; the others return by
// themselves. False means the id is not one of the window's own.
bool Command(HWND w, ScanWindow* d, int id, int code) {
    HWND g = Graph(w);
    switch (id) {
        // The timer goes on while the window is hidden, and with it the check that ends an
        // overlong recording.
        case kClose: ShowWindow(w, SW_HIDE); return true;
        case kRun: ToggleRunning(w, d); return true;
        case kRefresh: Refresh(w, d); return true;
        case kSave:
        case kExportScan: Save(w, d); return true;
        case kFix: Zoom(w, d, 0); return true;
        case kZoomIn: Zoom(w, d, 1); return true;
        case kZoomOut: Zoom(w, d, -1); return true;
        case kSend: Send(w, d); return true;
        case kYZero:
        case kYOrigin: SetReference(d, id == kYZero); break;
        case kXZero: DUNOKRI_Autozero(d->dev); break;
        case kXOrigin: DUNOKRI_Action(d->dev, RI_ACT_ORIGIN); break;
        case kRecord: {
            RecordState* r = RI_Record(d->dev);
            if (r && r->active) {
                DUNOKRI_RecordStop(r);
                SetDlgItemTextW(w, kRecord, TR_TranslateDevText(L"Record"));
            } else if (DUNOKRI_RunRecord(d->dev) != 0) {
                DEV_MessageBox(w, TR_GetTextW(L"The record file cannot be created!"), TR_GetTextW(L"Error"),
                               d->peaks ? L"VANTURI_rec" : L"DUNOKRI_rec", MB_OK | MB_ICONERROR);
            } else {
                SetDlgItemTextW(w, kRecord, TR_TranslateDevText(L"Stop record"));
            }
            return true;
        }
        case kPlay: {
            ScanState* s = Scan(d);
            if (s->play.playing) {
                RI_SetPlaying(d->dev, false);
                SetDlgItemTextW(w, kPlay, TR_TranslateDevText(L"Play"));
            } else if (RI_SetPlaying(d->dev, true) == 0) {
                SetDlgItemTextW(w, kPlay, TR_TranslateDevText(L"Stop"));
            }
            return true;
        }
        case kFilter:
        case kRegression:
        case kNormalize: {
            // The other notifications of a list, such as opening and closing, are accepted but
            // change nothing.
            if (code != CBN_SELCHANGE) return true;
            const LRESULT sel = SendDlgItemMessageW(w, id, CB_GETCURSEL, 0, 0);
            // CB_ERR is negative and means that nothing is selected.
            if (sel < 0) return true;
            ParamRecord& rec = d->dev->params[id == kFilter ? RI_FILTER : id == kRegression ? RI_REGRESSION : RI_NORMALIZE];
            // The choice goes straight into the record with a fresh time and status 0; there is no
            // separate apply step. The next refresh finds list and record in agreement.
            DRV_PutWord(&rec, static_cast<uint32_t>(sel));
            DRV_PutTime(&rec, CLK_NowMs());
            DRV_PutStatus(&rec, 0);
            return true;
        }
        case kFirstLine:
        case kLastLine: {
            // Taken when the edit loses the focus, so half-typed numbers are not used.
            if (code != EN_KILLFOCUS) return true;
            wchar_t text[32] = {};
            GetDlgItemTextW(w, id, text, 32);
            // Text that does not start with a number gives 0, and "12abc" gives 12.
            const auto n = static_cast<int32_t>(std::wcstol(text, nullptr, 10));
            ScanState* s = Scan(d);
            std::atomic_ref<int32_t>(id == kFirstLine ? s->play.firstLine : s->play.lastLine)
                .store(n, std::memory_order_relaxed);
            return true;
        }
        case kShowGrids:
        case kHideGrids:
            SetProp(g, VSLP_GRAPH_XGRID, id == kShowGrids);
            SetProp(g, VSLP_GRAPH_YGRID, id == kShowGrids);
            break;
        default: return false;
    }
    SendMessageW(g, VSLM_GRAPH_REDRAW, 0, 0);
    return true;
}

}  // namespace

// Null without a parameter table. The device travels as the dialog's parameter to WM_INITDIALOG,
// which builds the window and leaves it hidden.
HWND RI_CreateScanWindow(DeviceContext* dev) {
    if (!RI_HasTable(dev)) return nullptr;
    return UTL_CreateDialogTemplate(GetModuleHandleW(nullptr), dev->notifyWnd, 0xCD0080,
                                    TR_TranslateDevText(L"Scan dialog"), 100, 25, 500, 300, DUNOKRI_ScanDlgProc,
                                    reinterpret_cast<LPARAM>(dev));
}

int DUNOKRI_DrawTextBox(HWND, HDC dc, const GraphOverlayInfo* view, LPARAM listValue, LPARAM) {
    const auto* list = reinterpret_cast<const RiTextBoxList*>(listValue);
    if (!view || !list || !dc) return 0;
    // The count is limited to the array, so a larger value in the list cannot lead past its end.
    // An empty list draws nothing but still returns 1.
    const int count = static_cast<int>(std::min<uint32_t>(list->count, RI_MAX_SIGNALS));
    if (count == 0) return 1;
    const int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    // Sizes are given for 96 dpi and scaled to the target, so the box keeps its proportions on
    // other devices: a line of 15 becomes 30 at 192 dpi.
    auto sx = [&](int n) { return MulDiv(n, dpiX, 96); };
    auto sy = [&](int n) { return MulDiv(n, dpiY, 96); };
    HFONT font = DUI_CreateGraphTextFont(dc);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(128, 128, 128));
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    HGDIOBJ oldPen = pen ? SelectObject(dc, pen) : nullptr;
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    int widest = 0;
    // The longest text is measured first because the box is aligned to the right and its left edge
    // depends on the width.
    for (int k = 0; k < count; ++k) {
        SIZE size{};
        const wchar_t* text = list->entries[k].text;
        GetTextExtentPoint32W(dc, text, static_cast<int>(wcsnlen(text, std::size(list->entries[k].text))), &size);
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    const int y0 = view->plotTop + sy(20);
    const int right = view->plotRight - sx(6) + sx(1);
    // At 96 dpi with plotRight 500 and a widest text of 100, the text column starts from 384 and
    // the box runs from 383 to 495. A text too wide for the plot is held at its left edge.
    const int textX = std::max(view->plotLeft, view->plotRight - sx(6) - widest - 10);
    // Three lines starting at y0 = 30 end at 30 + 45 + 1 = 76, unless the plot's bottom comes
    // first.
    const int bottom = std::min(view->plotBottom, y0 + count * sy(15)) + sy(1);
    Rectangle(dc, textX - sx(1), y0 - sy(1), right, bottom);
    const UINT oldAlign = SetTextAlign(dc, TA_LEFT | TA_TOP);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = GetTextColor(dc);
    for (int k = 0; k < count; ++k) {
        const wchar_t* text = list->entries[k].text;
        SetTextColor(dc, list->entries[k].colour);
        TextOutW(dc, textX + 1, y0 + k * sy(15), text, static_cast<int>(wcsnlen(text, std::size(list->entries[k].text))));
    }
    // The context belongs to the graph, so its settings are put back. The old pen and font must be
    // selected again before the new ones are deleted, as GDI objects should not be deleted while
    // in use.
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SetTextAlign(dc, oldAlign);
    SelectObject(dc, oldBrush);
    if (oldPen) SelectObject(dc, oldPen);
    if (oldFont) SelectObject(dc, oldFont);
    if (pen) DeleteObject(pen);
    if (font) DeleteObject(font);
    return 1;
}

int VANTURI_DrawTextBox(HWND graph, HDC dc, const GraphOverlayInfo* view, LPARAM list, LPARAM unused) {
    return DUNOKRI_DrawTextBox(graph, dc, view, list, unused);
}

INT_PTR DUNOKRI_ScanDlgProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    ScanWindow* d = DataOf(w);
    if (message == WM_INITDIALOG) {
        auto* dev = reinterpret_cast<DeviceContext*>(lParam);
        // Without a scan state or memory d stays null and nothing is stored, so later messages end
        // at the null check below.
        d = RI_Scan(dev) ? new (std::nothrow) ScanWindow{} : nullptr;
        if (!d) {
            EndDialog(w, -1);
            return TRUE;
        }
        d->dev = dev;
        d->peaks = RI_VariantOf(dev).kind == RiKind::Peaks;
        d->channels = RI_VariantOf(dev).signals;
        d->statusId = d->peaks ? 52 : 50;
        std::copy(kChannelColours, kChannelColours + RI_MAX_SIGNALS, d->colours);
        // Stored before the children are created, because creating and sizing them can already
        // send messages to this procedure that look the state up.
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
        // The order matters: the graph must exist before plots are inserted, and plots before
        // Refresh fills them. ToggleRunning starts the timer, as running is still 0 here.
        BuildControls(w, d);
        BuildGraph(w, d);
        Layout(w, d);
        UTL_CenterOnMonitor(w);
        Refresh(w, d);
        Zoom(w, d, 0);
        ToggleRunning(w, d);
        ShowWindow(w, SW_HIDE);
        return FALSE;
    }
    // Closing hides the window. It lives on with its zoom and settings until the panel destroys
    // it.
    if (message == WM_CLOSE) {
        ShowWindow(w, SW_HIDE);
        return TRUE;
    }
    // Messages can arrive before WM_INITDIALOG has set up the state, and after WM_DESTROY has
    // removed it.
    if (!d) return FALSE;
    switch (message) {
        case WM_TIMER:
            if (wParam == kTimer) Refresh(w, d);
            return TRUE;
        case RI_SCAN_REFRESH: Refresh(w, d); break;
        case RI_SCAN_RUN: ToggleRunning(w, d); break;
        // The detour over INT_PTR keeps the sign, so a negative wParam zooms out.
        case RI_SCAN_ZOOM: Zoom(w, d, static_cast<int>(static_cast<INT_PTR>(wParam))); break;
        case RI_SCAN_SAVE: Save(w, d); break;
        case RI_SCAN_SEND: Send(w, d); break;
        case WM_COMMAND:
            return Command(w, d, LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const GraphNotify*>(lParam);
            if (n && n->hdr.idFrom == kGraph && n->hdr.code == static_cast<UINT>(VSLN_GRAPH_RBUTTONDOWN)) {
                POINT p{n->x, n->y};
                // The graph reports the click in its own client coordinates, while the menu wants
                // screen coordinates.
                ClientToScreen(n->hdr.hwndFrom, &p);
                ShowMenu(w, p.x, p.y);
                return TRUE;
            }
            return FALSE;
        }
        case WM_SIZE: Layout(w, d); return TRUE;
        case WM_DESTROY:
            // The timer goes first, so no tick is left to look for the state that is deleted next.
            KillTimer(w, kTimer);
            delete d;
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            return FALSE;
        default: return FALSE;
    }
    // Reached by the RI_SCAN_ messages. The sender reads its answer, 1, from DWLP_MSGRESULT; TRUE
    // only says that the message was handled.
    SetWindowLongPtrW(w, DWLP_MSGRESULT, 1);
    return TRUE;
}

#endif
