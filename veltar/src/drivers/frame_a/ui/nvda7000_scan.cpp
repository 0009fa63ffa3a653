// The NVDA7000's scan window: the last streamed spectrum redrawn 25 times a
// second with its coded points as markers, up to 16 peaks labelled by the
// chosen evaluation, which spectrum type the module streams, recordings of the
// streamed spectra and the shown spectrum saved as text or as a picture. The
// panel creates it hidden; closing only hides it. It never talks to the
// module: the type goes through its record and the panel's subscription.
#include "drivers/frame_a/nvda7000.h"

#if VELTAR_DRIVER_PAGES

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#include "devices/device_context.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/ui/scan_graph.h"
#include "foundation/clock.h"
#include "foundation/colors.h"
#include "foundation/numerics.h"
#include "foundation/peak_fit.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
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

// Numbers here are tied to things outside the enum: 2 is IDCANCEL, so a dialog manager's Escape
// arrives as the Close command and hides the window, and 10001 to 10003 are repeated as text in
// the popup list under WM_NOTIFY, so both places have to change together.
enum : int {
    kClose = 2,
    kRun = 11,
    kRefresh = 12,
    kSave = 13,
    kFixZoom = 14,
    kZoomIn = 15,
    kZoomOut = 16,
    kType = 17,
    kGraph = 20,
    kRecord = 23,
    kPeaks = 36,
    kHeightLabel = 37,
    kHeight = 38,
    kMethod = 39,
    kFilterLabel = 40,
    kFilter = 41,
    kStatus = 50,
    kShowGrids = 10001,
    kHideGrids = 10002,
    kExportScan = 10003,
};
constexpr UINT_PTR kTimer = 1;
// Size of the view's copy of the spectrum. Refresh limits the point count to NVDA_SPEC_POINTS and
// not to this constant, so it must not be smaller than that one. It also gives the X axis 0 to
// 1023 while there is no spectrum.
constexpr int kViewPoints = 1024;
constexpr int kMaxFlagged = 1000;
constexpr int kPeakSlots = 16;
// A COLORREF holds blue in its high byte and red in its low one, so this is a dark blue, and the
// peak area below is a light blue.
constexpr COLORREF kSpectrumColor = 0xCC0000;
constexpr COLORREF kPeakAreaColor = 0xFF8080;

// One of the 16 markers. The handles line, text and area are made once in SetupGraph and stay for
// the life of the graph; the other fields are rewritten by each evaluation. The valleys are
// indexes into the view's x and y, not axis values.
struct PeakSlot {
    int index;
    double x, y, height;
    int leftValley, rightValley;
    double leftX, leftY, rightX, rightY;
    int line, text, area;
    wchar_t label[64];
};

// State of one window, kept in its GWLP_USERDATA: allocated zeroed in WM_INITDIALOG and deleted in
// WM_DESTROY. x, y and count are the window's own copy of the spectrum, so peaks, saving and
// zooming work on the last refresh even after the timer is stopped.
struct NvdaScanView {
    DeviceContext* dev;
    int running;
    int spectrumPlot, flaggedPlot, lampOffText;
    double rate;
    uint32_t type;
    uint32_t count;
    double x[kViewPoints], y[kViewPoints];
    uint32_t flaggedCount;
    double flaggedX[kMaxFlagged], flaggedY[kMaxFlagged];
    // Set when the first non-empty spectrum has fitted the axes, so that later refreshes leave the
    // user's zoom alone.
    int firstShown;
    double minHeight;
    int method;
    int peaksOn;
    int peakCount;
    PeakSlot peaks[kPeakSlots];
};

// The save dialog's filter for the whole program run: 0 text, 1 metafile.
int g_saveFilter = 0;

// The row number is the method number everywhere: it is the combo box index, the index into
// positions in EvaluatePeaks, and what the tests for 4, 5 and 6 upwards there compare with.
// Reordering or inserting a row means changing all of them. The window is the last argument of
// NUM_AnalysePeak.
struct PeakMethod {
    const wchar_t* text;
    uint32_t window;
};
const PeakMethod kMethods[9] = {{L"By halfwidth", 5}, {L"By maximum", 5},   {L"By area", 5},
                                {L"By full-area", 5}, {L"By gaussfit", 5},  {L"By gaussfit2", 5},
                                {L"By parafit-5", 5}, {L"By parafit-7", 7}, {L"By parafit-9", 9}};

// Null until WM_INITDIALOG has stored the view, when its allocation failed, and again once
// WM_DESTROY has cleared it.
NvdaScanView* ViewOf(HWND w) { return reinterpret_cast<NvdaScanView*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }
HWND Graph(HWND w) { return GetDlgItem(w, kGraph); }
void SetProp(HWND g, int id, LPARAM value) { SendMessageW(g, VSLM_SETPROP, static_cast<WPARAM>(id), value); }
void Redraw(HWND g) { SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0); }

// Item i of a double-NUL list, or an empty text.
const wchar_t* ListItem(const wchar_t* list, uint32_t i) {
    if (!list) return L"";
    // Steps over one text and its NUL per count and stops at the empty text that ends the list. In
    // "A\0B\0\0" item 1 gives "B", while item 5 gives the empty end text instead of running past
    // the list.
    for (; *list && i; --i) list += std::wcslen(list) + 1;
    return list;
}

// The 10 by 10 size is a placeholder, since Layout gives every control its real place. For a child
// window the menu argument carries the control id, which GetDlgItem and WM_COMMAND rely on.
HWND Make(HWND w, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, w,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return c;
}

// The peak-method and filter lists are laid out for a font narrower than
// the default GUI font here ("1-3-7-15-7-3-1" needs twice the filter's 60
// pixels): each keeps its width while its items fit and otherwise grows to
// what the widest needs beside the drop-down arrow, up to "Close" (the
// row is free up to it on the list's right). In a window made narrower
// than its own size "Close" comes nearer, and the list stops short of it
// rather than running under it, never below its own width.
int ListWidth(HWND w, int id, int x, int width, int closeX) {
    // The filter list starts at 660 with width 60. With "Close" at 820 it may grow to 160, so a
    // need of 100 gives 100. With "Close" at 620 the limit is -40, and the outer max brings it
    // back to 60.
    return std::max(width, std::min(UTL_FitListWidth(GetDlgItem(w, id), width), closeX - x));
}

// The graph over two rows of 22 pixels over the status bar.
void Layout(HWND w) {
    RECT rc{};
    GetClientRect(w, &rc);
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    HWND status = GetDlgItem(w, kStatus);
    int statusH = 22;
    if (status) {
        // A status bar places and sizes itself on WM_SIZE, so it is told first and measured
        // afterwards; 22 stands in when it is missing or has no height.
        SendMessageW(status, WM_SIZE, 0, 0);
        RECT s{};
        if (GetWindowRect(status, &s) && s.bottom > s.top) statusH = s.bottom - s.top;
        MoveWindow(status, 0, height - statusH, width, statusH, TRUE);
    }
    // With a client height of 600 and a status bar of 22 the upper row starts at 534 and the lower
    // at 556, which leaves the graph 534 pixels.
    const int upper = height - statusH - 44, lower = upper + 22;
    auto place = [&](int id, int x, int y, int cx, int cy) {
        if (HWND c = GetDlgItem(w, id)) MoveWindow(c, x, y, cx, cy, TRUE);
    };
    // In a very low window upper turns negative; the graph then gets height 0 rather than a
    // negative one.
    place(kGraph, 0, 0, width, upper > 0 ? upper : 0);
    place(kRun, 0, upper, 80, 44);
    place(kRefresh, 80, upper, 80, 44);
    place(kSave, 160, upper, 80, 22);
    place(kFixZoom, 240, upper, 80, 22);
    place(kZoomIn, 320, upper, 80, 22);
    place(kZoomOut, 400, upper, 80, 22);
    // For a drop-down combo box the height includes the opened list, so 200 is room for the items
    // and not the height of the closed box.
    place(kType, 160, lower, 160, 200);
    place(kRecord, 400, lower, 80, 22);
    place(kPeaks, 480, upper, 160, 22);
    place(kHeightLabel, 480, lower, 20, 22);
    place(kHeight, 500, lower, 60, 22);
    place(kMethod, 560, lower, ListWidth(w, kMethod, 560, 80, width - 80), 200);
    place(kFilterLabel, 640, upper, 20, 22);
    place(kFilter, 660, upper, ListWidth(w, kFilter, 660, 60, width - 80), 200);
    place(kClose, width - 80, upper, 80, 44);
}

// Inserts every graph item once and keeps the returned handles in the view. Refresh and
// EvaluatePeaks later only change data and visibility through these handles, so this has to run
// before either of them touches the graph.
void SetupGraph(HWND w, NvdaScanView* v) {
    HWND g = Graph(w);
    if (!g) return;
    DLA_StyleScanGraph(g, {.xLabel = DRV_Text(L"Index"), .yLabel = DRV_Text(L"Signal")});
    auto insert = [&](UINT message, const void* info) {
        return static_cast<int>(SendMessageW(g, message, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(info)));
    };
    GraphPlotInfo plot{};
    plot.mask = VSLGP_VISIBLE | VSLGP_LINE | VSLGP_MARKER;
    plot.visible = 1;
    plot.lineStyle = PS_SOLID;
    plot.lineColor = kSpectrumColor;
    plot.lineWidth = 0.6;
    plot.markerCode = VSLMK_NONE;
    v->spectrumPlot = insert(VSLM_GRAPH_INSERTPLOT, &plot);
    // The same structure is reused for the coded points: what isn't set again carries over from
    // the spectrum plot, the line is switched off and circles are drawn in its place.
    plot.lineStyle = PS_NULL;
    plot.markerCode = VSLMK_CIRCLE;
    plot.markerLine = kSpectrumColor;
    plot.markerFill = kSpectrumColor;
    plot.markerSize = 5;
    v->flaggedPlot = insert(VSLM_GRAPH_INSERTPLOT, &plot);
    GraphTextInfo off{};
    off.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_FLAGS | VSLGT_COLOR | VSLGT_ALIGN | VSLGT_FONT;
    // Starts hidden; each refresh decides from the module's echoed state whether it shows.
    off.visible = 0;
    off.flags = VSLGTF_CENTER | VSLGTF_BACKGROUND;
    off.data.text = const_cast<wchar_t*>(DRV_Text(L"LAMP OFF"));
    off.data.length = -1;
    off.color = UTL_BlendColors(RGB(128, 128, 128), RGB(255, 255, 255), 0.5);
    off.align = 10;
    off.font.height = 56;
    off.font.weight = 700;
    std::wcscpy(off.font.face, L"Arial");
    v->lampOffText = insert(VSLM_GRAPH_INSERTTEXT, &off);
    // All 16 slots get their line, text and area up front, hidden. A changing number of peaks then
    // only toggles visibility, and nothing is inserted or removed while the spectrum runs.
    for (PeakSlot& p : v->peaks) {
        GraphLineInfo line{};
        line.mask = VSLGL_VISIBLE | VSLGL_POINT | VSLGL_HPEN | VSLGL_VPEN | VSLGL_MARKER;
        line.visible = 0;
        // Without the horizontal pen only the dotted vertical through the peak remains, with a
        // short black bar marking its exact point.
        line.hStyle = PS_NULL;
        line.vStyle = PS_DOT;
        line.vColor = kSpectrumColor;
        line.vWidth = 0.5;
        line.markerShapes = VSLMS_HBAR;
        line.markerStyle = PS_SOLID;
        line.markerColor = RGB(0, 0, 0);
        line.markerWidth = 1;
        line.markerSize = 9;
        p.line = insert(VSLM_GRAPH_INSERTLINE, &line);
        GraphTextInfo text{};
        text.mask = VSLGT_VISIBLE | VSLGT_COLOR | VSLGT_FONT;
        text.visible = 0;
        text.color = RGB(0, 0, 0);
        text.font.height = 14;
        text.font.weight = 400;
        std::wcscpy(text.font.face, L"Arial");
        p.text = insert(VSLM_GRAPH_INSERTTEXT, &text);
        GraphAreaInfo area{};
        area.mask = VSLGR_VISIBLE | VSLGR_KIND | VSLGR_PEN | VSLGR_BRUSH;
        area.visible = 0;
        area.kind = VSLGK_BASELINE;
        area.penStyle = PS_NULL;
        area.brushStyle = BS_SOLID;
        area.brushColor = kPeakAreaColor;
        p.area = insert(VSLM_GRAPH_INSERTAREA, &area);
    }
}

// Tells whether a recording is active and, if rows is not null, how many rows it has. With no
// active recording rows is left untouched.
bool Recording(DeviceContext* dev, uint32_t* rows) {
    NvdaRecording* rec = NVDA_Recording(dev);
    if (!rec || !rec->active) return false;
    // The receive thread counts the rows under the recording's lock.
    std::unique_lock<std::mutex> hold;
    if (rec->lock) hold = std::unique_lock<std::mutex>(*rec->lock);
    if (rows) *rows = rec->rows;
    return true;
}

// The structures are zeroed, so visible is 0, and the masks name nothing but visibility: the items
// keep their place, colour and text while hidden.
void HidePeak(HWND g, const PeakSlot& p) {
    GraphLineInfo line{};
    line.mask = VSLGL_VISIBLE;
    SendMessageW(g, VSLM_GRAPH_SETLINE, static_cast<WPARAM>(p.line), reinterpret_cast<LPARAM>(&line));
    GraphTextInfo text{};
    text.mask = VSLGT_VISIBLE;
    SendMessageW(g, VSLM_GRAPH_SETTEXT, static_cast<WPARAM>(p.text), reinterpret_cast<LPARAM>(&text));
    GraphAreaInfo area{};
    area.mask = VSLGR_VISIBLE;
    SendMessageW(g, VSLM_GRAPH_SETAREA, static_cast<WPARAM>(p.area), reinterpret_cast<LPARAM>(&area));
}

// Needs a non-empty spectrum, because it reads x[count - 1], and a slot whose valleys are in
// order, left not above right. EvaluatePeaks calls it only for slots it has just filled.
void ShowPeak(HWND g, NvdaScanView* v, int slot) {
    PeakSlot& p = v->peaks[slot];
    GraphLineInfo line{};
    line.mask = VSLGL_VISIBLE | VSLGL_POINT;
    line.visible = 1;
    line.point = GraphPoint{p.x, p.y};
    SendMessageW(g, VSLM_GRAPH_SETLINE, static_cast<WPARAM>(p.line), reinterpret_cast<LPARAM>(&line));
    // Slots 0 to 15 become the letters A to P. Slot 1 at 512.34 with height 87.5 reads "B[512.34;
    // 87.5]".
    PLT_swprintf(p.label, 64, L"%c[%.2f; %.1f]", static_cast<wchar_t>(L'A' + slot), p.x, p.height);
    const double first = v->x[0], last = v->x[v->count - 1];
    // True in the last tenth of the X range: for a spectrum from 200 to 1200 that is above 1100,
    // where a label to the right would run out of the graph.
    const bool nearRight = p.x > last - (last - first) / 10;
    GraphTextInfo text{};
    text.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_ALIGN;
    text.visible = 1;
    text.data.x = p.x;
    text.data.y = p.y;
    text.data.text = p.label;
    text.data.length = -1;
    // Left of the mark near the right edge, right of it elsewhere.
    text.align = nearRight ? 5 : 3;
    SendMessageW(g, VSLM_GRAPH_SETTEXT, static_cast<WPARAM>(p.text), reinterpret_cast<LPARAM>(&text));
    GraphAreaInfo area{};
    area.mask = VSLGR_VISIBLE | VSLGR_DATA;
    area.visible = 1;
    const int from = p.leftValley, to = p.rightValley;
    area.data.copy = 1;
    // Both valleys belong to the area, hence the + 1: valleys 40 and 52 give 13 points.
    area.data.count = static_cast<uint32_t>(to - from + 1);
    area.data.x = v->x + from;
    area.data.y = v->y + from;
    // The base runs straight from the left valley to the right one, so on a sloping background the
    // filled area follows the slope instead of a level line.
    area.data.baseStartY = p.leftY;
    area.data.baseEndY = p.rightY;
    area.data.startX = p.leftX;
    area.data.startY = p.leftY;
    area.data.endX = p.rightX;
    area.data.endY = p.rightY;
    SendMessageW(g, VSLM_GRAPH_SETAREA, static_cast<WPARAM>(p.area), reinterpret_cast<LPARAM>(&area));
}

// Finds the peaks in the view's copy, works out where each is marked and how high it is, then
// brings all 16 slots in line. It doesn't redraw; the callers do that once they have finished
// their own changes.
void EvaluatePeaks(HWND w, NvdaScanView* v) {
    HWND g = Graph(w);
    if (!g) return;
    v->peakCount = 0;
    if (v->peaksOn && v->count > 0) {
        double ymin = 0;
        // The lowest signal serves as the base for the height of a peak whose analysis fails.
        NUM_GetSpan(v->count, v->y, nullptr, nullptr, &ymin, nullptr);
        int indexes[kPeakSlots] = {};
        const int found = NUM_FindPeaks(v->count, v->y, v->minHeight, 1.0, kPeakSlots, indexes);
        // The method indexes kMethods and positions, so a value outside 0 to 8 falls back to the
        // halfwidth.
        const int method = v->method >= 0 && v->method < 9 ? v->method : 0;
        for (int k = 0; k < found && k < kPeakSlots; ++k) {
            PeakSlot& p = v->peaks[k];
            const uint32_t i = static_cast<uint32_t>(indexes[k]);
            p.index = indexes[k];
            double px = v->x[i], py = v->y[i];
            // Whatever the call may have left in px and py is replaced by the plain sample when it
            // reports failure.
            if (!NUM_AverageEqualX(v->count, v->x, v->y, i, &py, &px)) {
                px = v->x[i];
                py = v->y[i];
            }
            p.height = py - ymin;
            // Until the analysis succeeds both valleys sit on the peak itself, so the slot is
            // still complete and its area shrinks to a single point.
            p.leftValley = p.rightValley = p.index;
            double h = 0, centre = 0, halfSplit = 0, split = 0, gauss = 0, gauss2 = 0, apex = 0;
            int left = p.index, right = p.index;
            const bool fit = method == 4, fit2 = method == 5, parabola = method >= 6;
            // Only the result the chosen method needs is asked for; the other fit outputs are
            // passed as null. The first four methods use values that are requested on every call.
            if (NUM_AnalysePeak(v->count, v->x, v->y, i, v->minHeight, nullptr, &h, &centre, &left, &right,
                                &halfSplit, &split, fit ? &gauss : nullptr, fit2 ? &gauss2 : nullptr,
                                parabola ? &apex : nullptr, kMethods[method].window)) {
                // Indexed by the method number. The three parabola methods share apex and differ
                // only in the window passed above.
                const double positions[9] = {centre, px, halfSplit, split, gauss, gauss2, apex, apex, apex};
                // h is half the peak's height. "By maximum" keeps its mark on top of the peak; the
                // others move it to the evaluated position at half height. With a top of 500 and h
                // of 200 the mark goes to 300, and the height shown is 400 in either case.
                if (method != 1) {
                    px = positions[method];
                    py -= h;
                }
                p.height = 2 * h;
                p.leftValley = left;
                p.rightValley = right;
            }
            p.x = px;
            p.y = py;
            p.leftX = v->x[p.leftValley];
            p.leftY = v->y[p.leftValley];
            p.rightX = v->x[p.rightValley];
            p.rightY = v->y[p.rightValley];
            ++v->peakCount;
        }
    }
    // Slots past the count are hidden on each pass, so peaks from an earlier spectrum don't
    // linger: with 3 found, slots 0 to 2 are shown and 3 to 15 hidden. When peaks are off or there
    // is no data the count is 0 and all of them go.
    for (int slot = 0; slot < kPeakSlots; ++slot) {
        if (slot < v->peakCount) ShowPeak(g, v, slot);
        else HidePeak(g, v->peaks[slot]);
    }
}

void SetAxis(HWND g, int axis, double min, double max) {
    GraphAxisInfo a{};
    a.mask = VSLGA_MIN | VSLGA_MAX;
    a.min = min;
    a.max = max;
    SendMessageW(g, VSLM_GRAPH_SETAXIS, static_cast<WPARAM>(axis), reinterpret_cast<LPARAM>(&a));
}

// 0 returns to the fixed view, with X over the whole spectrum and Y from -100 to 3000. A positive
// value narrows Y and a negative one widens it, about its centre; X stays as it is in both.
void Zoom(HWND w, NvdaScanView* v, int how) {
    HWND g = Graph(w);
    if (!g) return;
    if (how == 0) {
        if (v->count > 0) SetAxis(g, VSLG_AXIS_X, v->x[0], v->x[v->count - 1]);
        else SetAxis(g, VSLG_AXIS_X, 0, kViewPoints - 1);
        SetAxis(g, VSLG_AXIS_Y, -100, 3000);
    } else {
        GraphAxisInfo a{};
        a.mask = VSLGA_MIN | VSLGA_MAX;
        if (SendMessageW(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&a)) != 0) return;
        // From -100 to 3000 the centre is 1450 and the half range 1550; zooming in makes that
        // 1038.5, so the axis runs from 411.5 to 2488.5. Zooming out again gives 1.005 times the
        // first range, not exactly the same one.
        const double f = how > 0 ? 0.67 : 1.5;
        const double centre = (a.min + a.max) / 2, half = (a.max - a.min) / 2;
        SetAxis(g, VSLG_AXIS_Y, centre - half * f, centre + half * f);
    }
    Redraw(g);
}

// Called on every refresh, so it touches the list only on a real difference. CB_SETCURSEL raises
// no CBN_SELCHANGE, so following the record here doesn't come back as a user's choice and write to
// it again.
void SelectWhenDiffers(HWND w, int id, uint32_t value) {
    HWND c = GetDlgItem(w, id);
    if (c && SendMessageW(c, CB_GETCURSEL, 0, 0) != static_cast<LRESULT>(value))
        SendMessageW(c, CB_SETCURSEL, value, 0);
}

void Refresh(HWND w, NvdaScanView* v) {
    // While hidden the timer goes on ticking but nothing is copied or drawn; the view keeps its
    // last spectrum until the window is shown again.
    if (!IsWindowVisible(w)) return;
    DeviceContext* dev = v->dev;
    const NvdaState* s = NVDA_State(dev);
    HWND g = Graph(w);
    if (!s || !g) return;
    // Read while the receive thread writes: two spectra may mix.
    v->rate = ADET_Get(s->specRate);
    v->type = ADET_Get(s->specType);
    uint32_t n = ADET_Get(s->specPoints);
    // The count comes from shared state and bounds the loops and buffers below, so it is limited
    // before any use.
    if (n > NVDA_SPEC_POINTS) n = NVDA_SPEC_POINTS;
    v->count = n;
    v->flaggedCount = 0;
    for (uint32_t i = 0; i < n; ++i) {
        v->x[i] = ADET_Get(s->specX[i]);
        v->y[i] = ADET_Get(s->specY[i]);
        // A non-zero code makes a point a marker. Past 1000 coded points the rest stay in the
        // spectrum line but get no marker.
        if (ADET_Get(s->specCodes[i]) != 0 && v->flaggedCount < kMaxFlagged) {
            v->flaggedX[v->flaggedCount] = v->x[i];
            v->flaggedY[v->flaggedCount++] = v->y[i];
        }
    }
    GraphPlotData data{0, n, v->x, v->y};
    SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(v->spectrumPlot), reinterpret_cast<LPARAM>(&data));
    // Without a spectrum the type reads "None": the axis keeps its plain
    // "Signal" rather than being titled "None".
    const ParamRecord& typeRec = dev->params[NVDA_SPEC_TYPE];
    const wchar_t* yLabel = n > 0 ? ListItem(typeRec.guid, v->type) : L"Signal";
    SetProp(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(DRV_Text(yLabel)));
    GraphTextInfo off{};
    off.mask = VSLGT_VISIBLE;
    // Bits 16 to 23 of the echo decide: all zero shows the text, while 0x00010000 gives 1 and
    // hides it.
    off.visible = ((ADET_Get(s->subsEcho) >> 16) & 0xFFu) == 0;
    SendMessageW(g, VSLM_GRAPH_SETTEXT, static_cast<WPARAM>(v->lampOffText), reinterpret_cast<LPARAM>(&off));
    GraphPlotData flagged{0, v->flaggedCount, v->flaggedX, v->flaggedY};
    SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(v->flaggedPlot), reinterpret_cast<LPARAM>(&flagged));
    // Runs after the new points are copied and before the single Redraw below, so spectrum,
    // markers and labels on screen belong to the same copy.
    EvaluatePeaks(w, v);
    if (!v->firstShown && n > 0) {
        v->firstShown = 1;
        Zoom(w, v, 0);
    }
    Redraw(g);
    uint32_t rows = 0;
    if (Recording(dev, &rows)) {
        GUI_StatusPrintf(w, kStatus, 1, L"Record %u", rows);
        // Ends the recording past 99999 rows by way of a click on its button, which also resets
        // the button's text. The click is posted, so ToggleRecord runs after this refresh has
        // returned.
        if (rows > 99999)
            PostMessageW(w, WM_COMMAND, MAKEWPARAM(kRecord, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, kRecord)));
    }
    // While either list is open neither selection is updated, since that would move the user's
    // choice under the mouse.
    const bool dropped = SendMessageW(GetDlgItem(w, kFilter), CB_GETDROPPEDSTATE, 0, 0) ||
                         SendMessageW(GetDlgItem(w, kType), CB_GETDROPPEDSTATE, 0, 0);
    if (!dropped) {
        SelectWhenDiffers(w, kFilter, DRV_PeekWord(&dev->params[NVDA_FILTER]));
        SelectWhenDiffers(w, kType, DRV_PeekWord(&typeRec));
    }
}

// running mirrors whether the timer exists, and the button names what the next click does. 40 ms
// gives the 25 refreshes a second; when stopped, "Refresh" still takes a single spectrum.
void RunOrStop(HWND w, NvdaScanView* v) {
    if (v->running) {
        KillTimer(w, kTimer);
        v->running = 0;
        SetDlgItemTextW(w, kRun, DRV_Text(L"Run"));
        GUI_SetStatusText(w, kStatus, 0, L"Scan stopped");
    } else {
        SetTimer(w, kTimer, 40, nullptr);
        v->running = 1;
        SetDlgItemTextW(w, kRun, DRV_Text(L"Stop"));
        GUI_SetStatusText(w, kStatus, 0, L"Scan running");
    }
}

void Save(HWND w, NvdaScanView* v) {
    wchar_t proposed[96];
    const wchar_t* label = v->dev->label;
    // A device labelled "Lab2" proposes "Lab2_scan", one without a label "nvda7000_scan".
    PLT_swprintf(proposed, 96, L"%s_scan", label[0] ? label : L"nvda7000");
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    int filter = g_saveFilter;
    if (!FDLG_ShowSaveDialog(nullptr, w, nullptr, settings ? settings->Data : L"", proposed, IDS_FILTER_TEXT_EMF,
                             &filter, &path))
        return;
    // Filter 1 saves the graph as a picture, anything else the points as text. The choice is
    // remembered only here, after the dialog was confirmed, so cancelling leaves it as it was.
    if (filter == 1) {
        g_saveFilter = 1;
        DLA_SaveScanGraphPicture(w, Graph(w), path, 0, L"NVDA7000_scan");
    } else {
        g_saveFilter = 0;
        DLA_Export(w, path, L"NVDA7000_scan",
                   [&] { return NVDA_SaveScanText(path, static_cast<int>(v->count), v->x, v->y); });
    }
    // The dialog hands over the path for the caller to free, so it must outlive the export above,
    // whose lambda still uses it.
    std::free(path);
}

// Handles the button and the click that Refresh posts when the row limit is passed.
void ToggleRecord(HWND w, NvdaScanView* v) {
    DeviceContext* dev = v->dev;
    NvdaRecording* rec = NVDA_Recording(dev);
    if (!rec) return;
    if (rec->active) {
        NVDA_StopRecord(rec);
        SetDlgItemTextW(w, kRecord, DRV_Text(L"Record"));
        return;
    }
    // The point count, rate and first and last x of the shown spectrum are handed to the recording
    // at its start, so without a spectrum there is nothing to start from.
    if (v->count == 0) return;
    const int format = static_cast<int>(dev->params[NVDA_RECORD_FORMAT].val.u);
    if (NVDA_StartRecord(rec, format, static_cast<int>(v->count), v->rate, v->x[0], v->x[v->count - 1]) != 0)
        DEV_MessageBox(w, DRV_Text(L"The record file cannot be created!"), DRV_Text(L"Error"), L"NVDA7000_rec",
                       MB_OK | MB_ICONERROR);
    // The text follows the recording's own state rather than the return code, so the button says
    // "Stop record" only when there is one to stop.
    if (rec->active) SetDlgItemTextW(w, kRecord, DRV_Text(L"Stop record"));
}

void SetGrids(HWND w, int on) {
    HWND g = Graph(w);
    SetProp(g, VSLP_GRAPH_XGRID, on);
    SetProp(g, VSLP_GRAPH_YGRID, on);
    Redraw(g);
}

// Builds the controls, then the graph's items, then places everything. The view must already be
// attached to the window, and minHeight and method set, because the edit and the method list start
// from them.
void Create(HWND w, NvdaScanView* v) {
    DeviceContext* dev = v->dev;
    Make(w, L"VslGraphClass", L"", VSLS_NOTIFY, kGraph);
    Make(w, L"BUTTON", DRV_Text(L"Run"), BS_PUSHBUTTON | WS_TABSTOP, kRun);
    Make(w, L"BUTTON", DRV_Text(L"Refresh"), BS_PUSHBUTTON | WS_TABSTOP, kRefresh);
    Make(w, L"BUTTON", DRV_Text(L"Save to file"), BS_PUSHBUTTON | WS_TABSTOP, kSave);
    Make(w, L"BUTTON", DRV_Text(L"Fix zoom"), BS_PUSHBUTTON | WS_TABSTOP, kFixZoom);
    Make(w, L"BUTTON", DRV_Text(L"Zoom in"), BS_PUSHBUTTON | WS_TABSTOP, kZoomIn);
    Make(w, L"BUTTON", DRV_Text(L"Zoom out"), BS_PUSHBUTTON | WS_TABSTOP, kZoomOut);
    const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
    if (HWND c = Make(w, L"COMBOBOX", L"", list, kType)) DUI_FillListCombo(c, &dev->params[NVDA_SPEC_TYPE]);
    Make(w, L"BUTTON", DRV_Text(L"Record"), BS_PUSHBUTTON | WS_TABSTOP, kRecord);
    Make(w, L"BUTTON", DRV_Text(L"Peaks"), BS_AUTOCHECKBOX | WS_TABSTOP, kPeaks);
    Make(w, L"STATIC", DRV_Text(L"H:"), SS_RIGHT, kHeightLabel);
    if (HWND e = Make(w, L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, kHeight)) {
        // Declares the field as an unsigned double with a minimum of 0, which
        // UTL_GetValidatedValue later checks when the user types.
        UTL_SetValidation(e, (VNT_UDOUBLE << 16) | 1u | VSF_MINSET, 0.0);
        UTL_SetValidatedDouble(e, v->minHeight);
    }
    if (HWND c = Make(w, L"COMBOBOX", L"", list, kMethod)) {
        // Added in table order, so that the selection index can be stored as the method without a
        // lookup.
        for (const PeakMethod& m : kMethods)
            SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(DRV_Text(m.text)));
        SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(v->method), 0);
    }
    Make(w, L"STATIC", DRV_Text(L"F:"), SS_RIGHT, kFilterLabel);
    if (HWND c = Make(w, L"COMBOBOX", L"", list, kFilter)) DUI_FillListCombo(c, &dev->params[NVDA_FILTER]);
    Make(w, L"BUTTON", DRV_Text(L"Close"), BS_PUSHBUTTON | WS_TABSTOP, kClose);
    Make(w, STATUSCLASSNAMEW, L"", 0, kStatus);
    GUI_SetStatusParts(w, kStatus, 2, "400:*");
    SetupGraph(w, v);
    Layout(w);
}

}  // namespace

// Returns TRUE for messages it has dealt with and FALSE to leave them to the dialog manager.
// Buttons mostly go through the NVDA_SCAN messages, so the same actions can also be triggered by
// sending those to the window.
INT_PTR NVDA_ScanWindowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    NvdaScanView* v = ViewOf(w);
    if (message == WM_INITDIALOG) {
        auto* dev = reinterpret_cast<DeviceContext*>(lParam);
        // Without the module's state, or without memory, no view is made and the window ends with
        // -1.
        v = NVDA_State(dev) ? new (std::nothrow) NvdaScanView{} : nullptr;
        if (!v) {
            EndDialog(w, -1);
            return TRUE;
        }
        v->dev = dev;
        v->minHeight = 10.0;
        // Stored before the controls exist, because they can notify this procedure while being
        // created, and such messages are dropped as long as no view is found.
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(v));
        Create(w, v);
        UTL_CenterOnMonitor(w);
        // Order matters for the first picture: a refresh if the window is visible, then the fixed
        // axes, then the timer. The window is hidden last, and the refreshes pause until it is
        // shown.
        SendMessageW(w, NVDA_SCAN_REFRESH, 0, 0);
        SendMessageW(w, NVDA_SCAN_ZOOM, 0, 0);
        SendMessageW(w, NVDA_SCAN_RUN, 0, 0);
        ShowWindow(w, SW_HIDE);
        return TRUE;
    }
    if (message == WM_CLOSE) {
        ShowWindow(w, SW_HIDE);
        return TRUE;
    }
    // Covers messages before WM_INITDIALOG, after a failed one and after WM_DESTROY; everything
    // below may rely on the view.
    if (!v) return FALSE;
    switch (message) {
        case NVDA_SCAN_REFRESH: Refresh(w, v); return TRUE;
        case NVDA_SCAN_RUN: RunOrStop(w, v); return TRUE;
        // The direction travels as a WPARAM; the cast through intptr_t turns the value sent for
        // zooming out back into -1.
        case NVDA_SCAN_ZOOM: Zoom(w, v, static_cast<int>(static_cast<intptr_t>(wParam))); return TRUE;
        case NVDA_SCAN_SAVE: Save(w, v); return TRUE;
        case NVDA_SCAN_PEAKS:
            // Works on the spectrum already copied, so a changed method or height shows at once
            // even when the scan is stopped.
            EvaluatePeaks(w, v);
            Redraw(Graph(w));
            return TRUE;
        case WM_TIMER:
            if (wParam == kTimer) Refresh(w, v);
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            switch (id) {
                case kRun: SendMessageW(w, NVDA_SCAN_RUN, 0, 0); return TRUE;
                case kRefresh: Refresh(w, v); return TRUE;
                case kSave:
                case kExportScan: SendMessageW(w, NVDA_SCAN_SAVE, 0, 0); return TRUE;
                case kFixZoom: SendMessageW(w, NVDA_SCAN_ZOOM, 0, 0); return TRUE;
                case kZoomIn: SendMessageW(w, NVDA_SCAN_ZOOM, 1, 0); return TRUE;
                case kZoomOut: SendMessageW(w, NVDA_SCAN_ZOOM, static_cast<WPARAM>(-1), 0); return TRUE;
                case kRecord: ToggleRecord(w, v); return TRUE;
                case kShowGrids: SetGrids(w, 1); return TRUE;
                case kHideGrids: SetGrids(w, 0); return TRUE;
                case kType:
                    if (code == CBN_SELCHANGE) {
                        const LRESULT sel = SendMessageW(GetDlgItem(w, kType), CB_GETCURSEL, 0, 0);
                        if (sel >= 0) NVDA_SetSpectrumType(v->dev, static_cast<uint32_t>(sel));
                    }
                    return TRUE;
                case kFilter:
                    if (code == CBN_SELCHANGE) {
                        const LRESULT sel = SendMessageW(GetDlgItem(w, kFilter), CB_GETCURSEL, 0, 0);
                        // CB_GETCURSEL gives -1 when nothing is selected, which must not be stored
                        // as a huge unsigned filter value.
                        if (sel >= 0) {
                            ParamRecord& r = v->dev->params[NVDA_FILTER];
                            // The list index is the record's value. Value, time and a zero status
                            // are written together, so the record carries a fresh time with the
                            // new choice.
                            DRV_PutWord(&r, static_cast<uint32_t>(sel));
                            DRV_PutTime(&r, CLK_NowMs());
                            DRV_PutStatus(&r, 0);
                        }
                    }
                    return TRUE;
                case kPeaks:
                    v->peaksOn = IsDlgButtonChecked(w, kPeaks) == BST_CHECKED;
                    SendMessageW(w, NVDA_SCAN_PEAKS, 0, 0);
                    return TRUE;
                case kHeight:
                    if (code == EN_CHANGE) {
                        double h = v->minHeight;
                        // An entry that doesn't validate, such as one half typed, leaves the last
                        // good height in force.
                        if (UTL_GetValidatedValue(GetDlgItem(w, kHeight), &h) == 0) v->minHeight = h;
                        if (v->peaksOn) SendMessageW(w, NVDA_SCAN_PEAKS, 0, 0);
                    }
                    return TRUE;
                case kMethod:
                    if (code == CBN_SELCHANGE) {
                        const LRESULT sel = SendMessageW(GetDlgItem(w, kMethod), CB_GETCURSEL, 0, 0);
                        if (sel >= 0 && sel < 9) v->method = static_cast<int>(sel);
                        if (v->peaksOn) SendMessageW(w, NVDA_SCAN_PEAKS, 0, 0);
                    }
                    return TRUE;
                case kClose: ShowWindow(w, SW_HIDE); return TRUE;
                default: break;
            }
            break;
        }
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const GraphNotify*>(lParam);
            // The header's code is unsigned, hence the cast before comparing it with the
            // notification constant.
            if (n && n->hdr.idFrom == kGraph && static_cast<int>(n->hdr.code) == VSLN_GRAPH_RBUTTONDOWN) {
                POINT pt{n->x, n->y};
                ClientToScreen(n->hdr.hwndFrom, &pt);
                // The list is pairs of text and id, with "-" and -1 for a separator. The literals
                // are split after \0 on purpose: written in one piece, \010001 would be read as
                // the octal escape \010 followed by "001", and the id would be lost.
                TR_ShowListPopup(w, pt.x, pt.y,
                                 L"Show grids\0" L"10001\0Hide grids\0" L"10002\0-\0-1\0Export scan\0" L"10003\0-\0-1\0"
                                 L"hide menu\0" L"0\0",
                                 TR_TranslateDevText);
                return TRUE;
            }
            break;
        }
        case WM_SIZE: Layout(w); return TRUE;
        case WM_DESTROY:
            // The timer goes first and the pointer is cleared before the delete, so messages still
            // arriving while the child windows are destroyed find no view instead of a freed one.
            KillTimer(w, kTimer);
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            delete v;
            return FALSE;
        default: break;
    }
    return FALSE;
}

#endif
