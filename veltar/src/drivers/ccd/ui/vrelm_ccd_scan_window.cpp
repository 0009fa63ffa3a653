// The VRELM-CCD scan viewer: the pixel spectrum the last measurement stored,
// with the four CCD-index labels, the first peak as the measurement found
// it, the MIN/MAX text and an "Error" watermark after a failed read. It
// never talks to the detector: it draws stored data and posts the two
// exposition actions. The on-line panel creates it hidden; closing it only
// hides it.
#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/ui/vrelm_ccd_scan_window.h"
#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/ui/ccd_scan_window.h"
#include "drivers/ccd/vrelm_ccd.h"
#include "drivers/ccd/vrelm_dad.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/colors.h"
#include "foundation/numerics.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Keeps a graph control in step with a spectrum stored elsewhere, through callbacks that the
// shared scan window calls by way of kViewer. Build inserts the graph's objects once and keeps
// their indexes in View; ShowSpectrum then fetches the current arrays and pixel count into View,
// and Labels and Peak rewrite those objects from it, so the fetch has to come first. The timer,
// the show and update messages, and the text and peak lists lead to ShowSpectrum. Painting and
// text export reuse the last fetched arrays and fetch nothing themselves.
enum : int {
    kGraph = 11, kTextGroup = 17, kTextList = 18, kGridGroup = 19, kGridList = 20, kPeakGroup = 21,
    kPeakList = 22, kRefresh = 32, kAuto = 33, kYFull = 34, kYScale = 35, kExport = 36, kMinExp = 37,
    kAutoExp = 38,
};
constexpr UINT_PTR kTimer = 1;
constexpr UINT kTimerMs = 250;
// The scan data's parameter index doubles as the update id, so a DUIM_UPDATECONTROL for that
// parameter and the Refresh button take the same path in Handle.
constexpr int kShowSpectrum = VRELMCCD_P_SCANDATA;
constexpr COLORREF kBlue = RGB(0, 0, 204);
constexpr COLORREF kRed = RGB(204, 0, 0);

// The window's record; the family's view comes first, as the family's
// window keeps it.
struct View {
    ScanView base;
    // This and the next indexes come from the graph's insert messages in SetupGraph; the later set
    // messages address the objects by them.
    int plot;
    int textIndex[4];
    int textError;
    int peakLine;
    int peakText;
    int peakArea;
    // 1 while the timer may redraw; it mirrors the check box, so both must change together.
    int autoRefresh;
    // Number of pixels usable in the arrays below, 0 before the first spectrum. ShowSpectrum caps
    // it at VRELMCCD_PIXELS, and the index clamps in Labels and Peak rely on it.
    uint32_t count;
    // The three arrays are set by VRELMCCD_CmdSPr at each ShowSpectrum; the window reads them and
    // does not free them.
    const double* x;
    const double* y;
    const uint8_t* flags;
};

// The export's file type for every VRELM-CCD viewer of the run: 0 text, 1 metafile.
int g_exportType = 0;

// The cast holds because base is the first member of View and kViewer attaches a View record, not
// a bare ScanView.
View* ViewOf(ScanView* v) { return reinterpret_cast<View*>(v); }
// The count check matters as much as the null check: the code below indexes params directly with
// the VRELMCCD_P_ constants.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= VRELMCCD_PARAM_COUNT; }
const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }
void SetProp(HWND g, int id, LPARAM v) { SendMessageW(g, VSLM_SETPROP, WPARAM(id), v); }

// The position and the 10 by 10 size are placeholders; Layout gives each control its real
// rectangle.
HWND Make(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return UTL_CreateChildControl(parent, exStyle, cls, text, style, 0, 0, 10, 10, id);
}

// A control that does not exist is skipped. The three-argument overload further down is the resize
// callback, a different function.
void Place(HWND w, int id, int x, int y, int cx, int cy) {
    if (HWND c = GetDlgItem(w, id)) MoveWindow(c, x, y, cx, cy, TRUE);
}

// Build passes groups as true, a resize passes false: the three selector groups have fixed places
// at the top, so only the graph and the button row follow the window. For a client area of 400 by
// 300 the row starts at y 278, the graph is 398 wide and 212 high, and each button is 56 wide.
void Layout(HWND w, bool groups) {
    RECT rc{};
    GetClientRect(w, &rc);
    const int left = 1, right = rc.right - 1;
    if (groups) {
        const int at[3] = {1, 182, 363};
        const int ids[3][2] = {{kTextGroup, kTextList}, {kGridGroup, kGridList}, {kPeakGroup, kPeakList}};
        for (int k = 0; k < 3; ++k) {
            Place(w, ids[k][0], left + at[k], 0, 180, 64);
            // For a drop-down list the height includes the opened list, so 120 is deliberately
            // more than the 64 of the group box around it.
            Place(w, ids[k][1], left + at[k] + 30, 17, 120, 120);
        }
    }
    const int top = 64 + 2, rowY = rc.bottom - 20 - 2;
    Place(w, kGraph, left, top, right - left, rowY - top);
    const int ids[] = {kRefresh, kAuto, kYFull, kYScale, kMinExp, kAutoExp, kExport};
    // Integer division can leave up to six pixels unused at the right end of the row.
    const int width = (rc.right - 2) / 7;
    for (int k = 0; k < 7; ++k) Place(w, ids[k], left + k * width, rowY, width, 20);
    InvalidateRect(w, nullptr, TRUE);
}

// value1 has to carry the address of the window's View, because VRELMCCD_PaintMinMax casts it back
// with no check other than for null.
void Paint(HWND graph, HDC dc, const GraphOverlayInfo* info, LPARAM value1, LPARAM) {
    VRELMCCD_PaintMinMax(graph, dc, info, reinterpret_cast<const void*>(value1));
}

// The graph's own texts and objects; the family's window gave it its look.
void SetupGraph(HWND w, View* v, DeviceContext* dev) {
    HWND g = GetDlgItem(w, kGraph);
    if (!g) return;
    SetProp(g, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(Tr(L"CCD index")));
    SetProp(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(Tr(L"Illuminance")));
    // Bit 0 switches the x grid and bit 1 the y grid, so the value 2 shows the y grid alone.
    // Command splits the list position in the same way.
    const uint32_t grids = DRV_PeekWord(&dev->params[VRELMCCD_P_SHOW_GRIDS]);
    SetProp(g, VSLP_GRAPH_XGRID, grids & 1u);
    SetProp(g, VSLP_GRAPH_YGRID, (grids >> 1) & 1u);
    SetProp(g, VSLP_GRAPH_CURSORFORMAT, reinterpret_cast<LPARAM>(L"%.1f; %.1f"));

    GraphPlotInfo plot{};
    plot.mask = VSLGP_VISIBLE | VSLGP_LINE | VSLGP_MARKER;
    plot.visible = 1;
    plot.markerCode = VSLMK_NONE;
    plot.lineStyle = PS_SOLID;
    plot.lineColor = kBlue;
    plot.lineWidth = 0.6;
    v->plot = int(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, WPARAM(-1), reinterpret_cast<LPARAM>(&plot)));
    // Colour and pointer line are set here once. Labels leaves them out of its mask and later
    // sends just visibility, data, alignment and offset.
    for (int c = 0; c < 4; ++c) {
        GraphTextInfo t{};
        t.mask = VSLGT_VISIBLE | VSLGT_COLOR | VSLGT_POINTER;
        t.visible = 1;
        t.color = kBlue;
        t.lineStyle = PS_SOLID;
        t.lineColor = kBlue;
        t.lineWidth = 0.4;
        v->textIndex[c] = int(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, WPARAM(-1), reinterpret_cast<LPARAM>(&t)));
    }
    // The visible field stays 0 although the mask names it, so the watermark starts hidden until
    // ShowSpectrum finds a bad status. The peak's line, text and area below start hidden in the
    // same way.
    GraphTextInfo err{};
    err.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_FLAGS | VSLGT_COLOR | VSLGT_ALIGN | VSLGT_FONT;
    err.flags = VSLGTF_CENTER | VSLGTF_BACKGROUND;
    err.data.text = const_cast<wchar_t*>(Tr(L"Error"));
    err.data.length = -1;
    err.color = UTL_BlendColors(kRed, 0xFFFFFF, 0.5);
    err.align = 10;
    err.font.height = 56;
    err.font.weight = 700;
    err.font.angle = 300;
    std::wcscpy(err.font.face, L"Arial");
    v->textError = int(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, WPARAM(-1), reinterpret_cast<LPARAM>(&err)));

    GraphLineInfo line{};
    line.mask = VSLGL_VISIBLE | VSLGL_POINT | VSLGL_HPEN | VSLGL_VPEN | VSLGL_MARKER;
    line.hStyle = PS_SOLID;
    line.hColor = RGB(255, 0, 0);
    line.hWidth = 1.0;
    line.vStyle = 5;
    line.markerShapes = 3;
    line.markerColor = RGB(255, 0, 0);
    line.markerSize = 12;
    v->peakLine = int(SendMessageW(g, VSLM_GRAPH_INSERTLINE, WPARAM(-1), reinterpret_cast<LPARAM>(&line)));
    GraphTextInfo peak{};
    peak.mask = VSLGT_VISIBLE | VSLGT_COLOR | VSLGT_POINTER | VSLGT_ALIGN | VSLGT_OFFSET | VSLGT_FONT;
    peak.color = RGB(255, 0, 0);
    peak.lineStyle = 5;
    peak.align = 3;
    peak.xOffset = 2;
    peak.yOffset = 3;
    peak.font.height = 16;
    peak.font.weight = 400;
    std::wcscpy(peak.font.face, L"Arial");
    v->peakText = int(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, WPARAM(-1), reinterpret_cast<LPARAM>(&peak)));
    GraphAreaInfo area{};
    area.mask = VSLGR_VISIBLE | VSLGR_PEN | VSLGR_BRUSH;
    area.penStyle = 2;
    area.penColor = 0xFF8080;
    area.penWidth = 0.4;
    area.brushStyle = 2;
    area.brushColor = 0xFF8080;
    area.brushHatch = 3;
    v->peakArea = int(SendMessageW(g, VSLM_GRAPH_INSERTAREA, WPARAM(-1), reinterpret_cast<LPARAM>(&area)));
}

void Labels(HWND g, DeviceContext* dev, View* v) {
    const uint32_t show = DRV_PeekWord(&dev->params[VRELMCCD_P_SHOW_TEXT]) & 3u;
    for (int c = 0; c < 4; ++c) {
        uint32_t i = DRV_PeekWord(&dev->params[VRELMCCD_P_INDEX_A + c]);
        // A configured index past the spectrum moves to the last pixel, which keeps the read of y
        // inside the array. With count 0 the index stays as it is and y is not read.
        if (v->count && i >= v->count) i = v->count - 1;
        // Before the first spectrum the labels stand at the foot of their index.
        const double value = v->count && v->y ? v->y[i] : 0.0;
        wchar_t text[64] = L"";
        if (show == 1) PLT_swprintf(text, 64, L"%lu", static_cast<unsigned long>(i));
        if (show == 2) PLT_swprintf(text, 64, L"%.02f", value);
        if (show == 3) PLT_swprintf(text, 64, L"%lu; %.02f", static_cast<unsigned long>(i), value);
        GraphTextInfo t{};
        t.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_ALIGN | VSLGT_OFFSET;
        t.visible = text[0] ? 1 : 0;
        t.data = {double(i), value, text, -1};
        // 242.25 is 95 percent of the 0 to 255 x axis and 52428 is 80 percent of 65535, the full y
        // scale set in Axes. Beyond these limits the label changes its alignment and the sign of
        // its offset, so that it turns away from the right or upper edge.
        const bool right = i > 242.25;
        const bool high = value > 52428;
        t.align = (right ? 2 : 0) + (high ? 6 : 0);
        t.xOffset = right ? -15 : 15;
        t.yOffset = high ? -15 : 15;
        SendMessageW(g, VSLM_GRAPH_SETTEXT, WPARAM(v->textIndex[c]), reinterpret_cast<LPARAM>(&t));
    }
}

// Shows or hides the peak's line, text and area together. Without a peak or a spectrum the three
// structures keep a mask of visibility alone with the value 0, so the messages at the end hide the
// objects and change nothing else.
void Peak(HWND g, DeviceContext* dev, View* v) {
    const VrelmCcdPeak* p = VRELMCCD_Peak(dev);
    const bool shown = p && p->count != 0 && v->count && v->x && v->y;
    GraphLineInfo line{};
    line.mask = VSLGL_VISIBLE;
    GraphTextInfo text{};
    text.mask = VSLGT_VISIBLE;
    GraphAreaInfo area{};
    area.mask = VSLGR_VISIBLE;
    if (shown) {
        line.mask |= VSLGL_POINT | VSLGL_HPEN | VSLGL_VPEN | VSLGL_MARKER;
        line.visible = 1;
        line.point = {p->position, p->level};
        line.hStyle = 5;
        line.vStyle = PS_SOLID;
        line.vColor = kRed;
        line.vWidth = 1.0;
        line.markerShapes = 3;
        line.markerSize = 12;
        line.markerColor = kRed;
        // The peak's index is forced into the spectrum before it is used on y: with 256 pixels, -1
        // becomes 0 and 300 becomes 255.
        const uint32_t at = std::min<uint32_t>(uint32_t(std::max(0, p->index)), v->count - 1);
        static wchar_t label[64];
        PLT_swprintf(label, 64, L"%c[%.4f; %.1f]", L'P', p->position, p->height);
        text.mask |= VSLGT_DATA | VSLGT_COLOR | VSLGT_ALIGN;
        text.visible = 1;
        // The text stands at the curve's own value at the peak, while the line above uses
        // p->level; the printed number is p->height.
        text.data = {p->position, v->y[at], label, -1};
        text.color = kRed;
        const double first = v->x[0], last = v->x[v->count - 1];
        // In the last tenth of the x range the text takes another alignment. With x running from 0
        // to 255, a peak at 240 gives 15 / 255, about 0.06, and so alignment 3. The test last >
        // first prevents a division by zero when there is a single pixel.
        text.align = last > first && (last - p->position) / (last - first) < 0.1 ? 3 : 5;
        // Both valleys are limited to the spectrum and the right one cannot fall below the left,
        // so the unsigned count is at least 1. Valleys 100 and 90 give lo = hi = 100 and one
        // point.
        const uint32_t lo = std::min(p->leftValley, v->count - 1);
        const uint32_t hi = std::min<uint32_t>(uint32_t(std::max(p->rightValley, int32_t(lo))), v->count - 1);
        area.mask |= VSLGR_DATA;
        area.visible = 1;
        area.data.copy = 0;
        area.data.count = hi - lo + 1;
        area.data.x = const_cast<double*>(v->x + lo);
        area.data.y = const_cast<double*>(v->y + lo);
    }
    SendMessageW(g, VSLM_GRAPH_SETLINE, WPARAM(v->peakLine), reinterpret_cast<LPARAM>(&line));
    SendMessageW(g, VSLM_GRAPH_SETTEXT, WPARAM(v->peakText), reinterpret_cast<LPARAM>(&text));
    SendMessageW(g, VSLM_GRAPH_SETAREA, WPARAM(v->peakArea), reinterpret_cast<LPARAM>(&area));
}

// Brings the whole graph up to date: fetch, curve, labels, peak, watermark, then one redraw. It
// leaves the axes alone, so a scale chosen with YFull or YScale is not reset by the timer.
void ShowSpectrum(HWND w, DeviceContext* dev, View* v) {
    HWND g = GetDlgItem(w, kGraph);
    VRELMCCD_CmdSPr(dev, 0, &v->count, &v->x, &v->y, &v->flags);
    // The cap has to come before the curve, Labels and Peak, which all take v->count as the array
    // length.
    if (v->count > VRELMCCD_PIXELS) v->count = VRELMCCD_PIXELS;
    GraphPlotData curve{1, v->count, const_cast<double*>(v->x), const_cast<double*>(v->y)};
    SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, WPARAM(v->plot), reinterpret_cast<LPARAM>(&curve));
    Labels(g, dev, v);
    Peak(g, dev, v);
    GraphTextInfo err{};
    err.mask = VSLGT_VISIBLE;
    // A nonzero status of the scan data shows the watermark over the curve; the next call with
    // status 0 hides it again.
    err.visible = DRV_PeekStatus(&dev->params[VRELMCCD_P_SCANDATA]) != 0 ? 1 : 0;
    SendMessageW(g, VSLM_GRAPH_SETTEXT, WPARAM(v->textError), reinterpret_cast<LPARAM>(&err));
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

// The x axis is reset to the full index range in both cases. YScale passes fit as true to scale y
// to the data, while YFull and Build pass false for the fixed range 0 to 65535.
void Axes(HWND w, bool fit) {
    HWND g = GetDlgItem(w, kGraph);
    GraphAxisInfo x{};
    x.mask = VSLGA_MIN | VSLGA_MAX;
    x.min = 0;
    x.max = 255;
    SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&x));
    if (fit) {
        SendMessageW(g, VSLM_GRAPH_AUTOSCALE, 2, 0x500000);
    } else {
        GraphAxisInfo y{};
        y.mask = VSLGA_MIN | VSLGA_MAX;
        y.min = 0;
        y.max = 65535;
        SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&y));
    }
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

// Writes the arrays of the last ShowSpectrum, so the file matches the display and not a spectrum
// stored since then.
int ExportText(const wchar_t* path, DeviceContext*, const ScanView* view) {
    const View* v = reinterpret_cast<const View*>(view);
    return VRELMCCD_ExportScanText(path, v->count, v->x, v->y, v->flags, 2);
}

// Fills a list from its parameter. Command stores the selected position as the parameter's value,
// so the order of the entries has to match the values.
void FillList(HWND w, int id, DeviceContext* dev, int index) {
    DUI_FillListCombo(GetDlgItem(w, id), &dev->params[index]);
}

// Runs once for a new window. SetupGraph comes first because ShowSpectrum needs the object
// indexes, and the controls must exist before FillList and Layout look them up by id.
void Build(HWND w, DeviceContext* dev, ScanView* view) {
    View* v = ViewOf(view);
    SetupGraph(w, v, dev);
    Make(w, 0, L"BUTTON", Tr(L"Show texts by"), BS_GROUPBOX, kTextGroup);
    Make(w, 0, L"BUTTON", Tr(L"Show grids by"), BS_GROUPBOX, kGridGroup);
    Make(w, 0, L"BUTTON", Tr(L"Peak mode"), BS_GROUPBOX, kPeakGroup);
    for (int id : {kTextList, kGridList, kPeakList}) Make(w, 0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_TABSTOP, id);
    FillList(w, kTextList, dev, VRELMCCD_P_SHOW_TEXT);
    FillList(w, kGridList, dev, VRELMCCD_P_SHOW_GRIDS);
    FillList(w, kPeakList, dev, VRELMCCD_P_PEAK_MODE);
    Make(w, 0, L"BUTTON", Tr(L"Refresh"), BS_PUSHBUTTON | WS_TABSTOP, kRefresh);
    Make(w, 0, L"BUTTON", Tr(L"Auto refresh"), BS_AUTOCHECKBOX, kAuto);
    Make(w, 0, L"BUTTON", Tr(L"YFull"), BS_PUSHBUTTON, kYFull);
    Make(w, 0, L"BUTTON", Tr(L"YScale"), BS_PUSHBUTTON, kYScale);
    Make(w, 0, L"BUTTON", Tr(L"Min. exp/gain"), BS_PUSHBUTTON, kMinExp);
    Make(w, 0, L"BUTTON", Tr(L"Auto exp/gain"), BS_PUSHBUTTON, kAutoExp);
    Make(w, 0, L"BUTTON", Tr(L"Export"), BS_PUSHBUTTON, kExport);
    Layout(w, true);
    dev->panelTicks = 0;
    UTL_CenterOnMonitor(w);
    ShowWindow(w, SW_HIDE);
    ShowSpectrum(w, dev, v);
    Axes(w, false);
    // The flag is set by hand because BM_SETCHECK sends no click notification, so Command would
    // not see the change.
    v->autoRefresh = 1;
    SendDlgItemMessageW(w, kAuto, BM_SETCHECK, BST_CHECKED, 0);
    // With no callback given, the ticks arrive as WM_TIMER in Handle, also while the window is
    // hidden.
    SetTimer(w, kTimer, kTimerMs, nullptr);
}

// Returns TRUE for every id it knows, even when the notification needs no work, and FALSE for the
// others.
INT_PTR Command(HWND w, DeviceContext* dev, View* v, int id, int code) {
    HWND g = GetDlgItem(w, kGraph);
    switch (id) {
        // Redraws from stored data through the window's own update message; no measurement is
        // started.
        case kRefresh: SendMessageW(w, DUIM_UPDATECONTROL, kShowSpectrum, 0); return TRUE;
        case kAuto:
            v->autoRefresh = SendDlgItemMessageW(w, kAuto, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
            return TRUE;
        case kYFull: Axes(w, false); return TRUE;
        case kYScale: Axes(w, true); return TRUE;
        case kExport:
        case VRELMDAD_CMD_EXPORT_SCAN: CCDD_ScanWindowExport(w); return TRUE;
        case kMinExp:
        case kAutoExp:
            // The two buttons differ just in the value they post, 1 for the minimum and 2 for the
            // automatic setting.
            DEV_PostActionEx(dev, dev->ops.OpAction, id == kMinExp ? 1 : 2, nullptr, 0, 3);
            return TRUE;
        case 10002: return TRUE;
        case kTextList:
            // A combo box also reports opening, closing and focus changes; these must not write
            // the parameter.
            if (code != CBN_SELCHANGE) return TRUE;
            DRV_PutWord(&dev->params[VRELMCCD_P_SHOW_TEXT], uint32_t(SendDlgItemMessageW(w, kTextList, CB_GETCURSEL, 0, 0)));
            ShowSpectrum(w, dev, v);
            return TRUE;
        case kGridList: {
            if (code != CBN_SELCHANGE) return TRUE;
            // The mask keeps the two grid bits. It also turns a missing selection, CB_ERR or -1,
            // into 3.
            const uint32_t bits = uint32_t(SendDlgItemMessageW(w, kGridList, CB_GETCURSEL, 0, 0)) & 3u;
            DRV_PutWord(&dev->params[VRELMCCD_P_SHOW_GRIDS], bits);
            SetProp(g, VSLP_GRAPH_XGRID, bits & 1u);
            SetProp(g, VSLP_GRAPH_YGRID, (bits >> 1) & 1u);
            SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
            return TRUE;
        }
        case kPeakList: {
            if (code != CBN_SELCHANGE) return TRUE;
            const LRESULT at = SendDlgItemMessageW(w, kPeakList, CB_GETCURSEL, 0, 0);
            // CB_ERR is negative and would become a huge mode number in the unsigned cast, so it
            // is dropped.
            if (at >= 0) VRELMCCD_SetPeakMode(dev, uint32_t(at));
            ShowSpectrum(w, dev, v);
            return TRUE;
        }
        default: return FALSE;
    }
}

// Resize callback: the selector groups stay where Build put them.
void Place(HWND w, DeviceContext*, ScanView*) { Layout(w, false); }

INT_PTR Handle(HWND w, DeviceContext* dev, ScanView* view, UINT message, WPARAM wParam, LPARAM lParam) {
    View* v = ViewOf(view);
    switch (message) {
        // This message comes on hiding as well as on showing. The fetch makes up for the ticks
        // skipped while hidden, and FALSE leaves the message open to further handling.
        case WM_SHOWWINDOW:
            ShowSpectrum(w, dev, v);
            InvalidateRect(w, nullptr, TRUE);
            return FALSE;
        case WM_TIMER:
            if (wParam == kTimer) {
                // A hidden window does not redraw. The list update below is outside this
                // condition, so it also runs with auto refresh off.
                if (IsWindowVisible(w) && v->autoRefresh) ShowSpectrum(w, dev, v);
                HWND list = GetDlgItem(w, kPeakList);
                const LRESULT mode = LRESULT(DRV_PeekWord(&dev->params[VRELMCCD_P_PEAK_MODE]));
                // The peak mode can change outside this window, so the list follows the parameter.
                // An open list is left alone to keep the user's choice in progress, and
                // CB_SETCURSEL sends no CBN_SELCHANGE, so this does not come back through Command.
                if (list && !SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0) && SendMessageW(list, CB_GETCURSEL, 0, 0) != mode)
                    SendMessageW(list, CB_SETCURSEL, WPARAM(mode), 0);
            }
            return TRUE;
        case DUIM_UPDATECONTROL:
            if (int(wParam) == kShowSpectrum) ShowSpectrum(w, dev, v);
            return TRUE;
        case WM_COMMAND: return Command(w, dev, v, LOWORD(wParam), HIWORD(wParam));
        default: (void)lParam; return FALSE;
    }
}

// The attach and detach templates must name View, since ViewOf and ExportText cast the shared
// record to it.
const ScanWindowKind kViewer = {
    .paramCount = VRELMCCD_PARAM_COUNT,
    .exportType = &g_exportType,
    .attach = CCDD_AttachRecord<View>,
    .detach = CCDD_DetachRecord<View>,
    .paint = Paint,
    .menu = VRELMDAD_ShowScanMenu,
    .graphId = kGraph,
    .build = Build,
    .place = Place,
    .handle = Handle,
    .exportName = L"s06scan_ccd",
    .exportView = ExportText,
    .minCx = 340,
    .minCy = 230,
};

}  // namespace

// Takes the count and y values of the last fetch, so the figures belong to the curve on screen.
int VRELMCCD_PaintMinMax(HWND, HDC dc, const GraphOverlayInfo* info, const void* view) {
    const auto* v = static_cast<const View*>(view);
    if (!info || !v) return 0;
    return CCDD_DrawMinMax(dc, info, v->count, v->y);
}

INT_PTR VRELMCCD_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ScanWndProcOf(&kViewer, w, message, wParam, lParam);
}

// The table check comes before creation because Build reads params without testing it. The device
// travels as the dialog's lParam, and a device with no serial gets "(SN )" in the title.
HWND VRELMCCD_CreateScanWindow(DeviceContext* dev, HINSTANCE instance) {
    if (!HasTable(dev)) return nullptr;
    wchar_t title[160];
    const wchar_t* serial = DEV_GetSerial(dev);
    PLT_swprintf(title, 160, L"%ls (SN %ls)", TR_TranslateDevText(L"Scanning..."), serial ? serial : L"");
    return UTL_CreateDialogTemplate(instance, dev->notifyWnd, 0x00CD0080, title, 0, 0, 400, 300,
                                    VRELMCCD_ScanWndProc, reinterpret_cast<LPARAM>(dev));
}
