// The VRELM DAD spectrum window: the last polled spectrum as a curve with
// its flagged points, the channel labels, the scan range and half width of
// the detector, one scan or repeated scans through the device's request
// worker, the axis presets and the export. The on-line panel creates it
// hidden; closing it only hides it.
#include "drivers/ccd/ui/vrelm_dad_spectrum_window.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/ui/ccd_scan_window.h"
#include "drivers/ccd/vrelm_dad.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/colors.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/valid_edit.h"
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

enum : int {
    kGraph = 11, kRangeGroup = 12, kMinLabel = 13, kMaxLabel = 14, kMin = 15, kMax = 16, kTextGroup = 17,
    kTextList = 18, kGridGroup = 19, kGridList = 20, kHalfGroup = 21, kHalf = 22, kAvailable = 23,
    kKind = 31, kMake = 32, kRun = 33, kYFull = 34, kYScale = 35, kExport = 36,
};
constexpr UINT_PTR kTimer = 1;
// Positions in 96-dpi pixels; the platform draws the dialogs at that scale.
constexpr double kScale = 1.0;

// Each list has room for a whole scan, as all points may carry the same flag. Refresh limits the
// point count to VRELMDAD_SCAN_POINTS, so filling a list needs no further check.
struct FlagPoints {
    uint32_t count;
    double x[VRELMDAD_SCAN_POINTS];
    double y[VRELMDAD_SCAN_POINTS];
};

// The display state; the curve points into the spectrum record itself. The
// family's view comes first, as the family's window keeps it: its kind of
// scan (intensity) and whether scans repeat (continuous) are this window's.
struct View {
    ScanView base;
    wchar_t text[130];
    // Indices the graph handed back when SetupGraph inserted its plots and texts. Refresh and
    // Labels address them by these, so SetupGraph has to run first.
    int plotScan;
    int plotFlag[3];
    int textChannel[4];
    int textError;
    FlagPoints flagPoints[3];
    uint32_t count;
    const double* x;
    const double* y;
    const uint8_t* flags;
};

// The export's file type for every VRELM DAD window of the run: 0 text, 1 metafile.
int g_exportType = 0;

// Valid only while base is the first member of View and the record behind the pointer really is a
// View.
View* ViewOf(ScanView* v) { return reinterpret_cast<View*>(v); }

bool HasTable(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= VRELMDAD_PARAM_COUNT; }

const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

// The scan's upper wavelength. Model words 2 to 7 are looked up in the model table; other words,
// and a device without a full table (which counts as 99), get 410.
int Upper(const DeviceContext* dev) {
    const uint32_t m = HasTable(dev) ? DRV_PeekWord(&dev->params[VRELMDAD_P_MODEL]) : 99;
    return m >= 2 && m <= 7 ? VRELMDAD_ModelOf(m).upperNm : 410;
}

void SetProp(HWND g, int id, LPARAM v) { SendMessageW(g, VSLM_SETPROP, WPARAM(id), v); }

HWND Make(HWND parent, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return UTL_CreateChildControl(parent, exStyle, cls, text, style, 0, 0, 10, 10, id);
}

// A child that does not exist is skipped, so the layout does not depend on all controls having
// been made.
void Place(HWND w, int id, int x, int y, int cx, int cy) {
    if (HWND c = GetDlgItem(w, id)) MoveWindow(c, x, y, cx, cy, TRUE);
}

void Layout(HWND w) {
    RECT rc{};
    GetClientRect(w, &rc);
    const int left = 1, right = rc.right - 1, top = 1, bottom = rc.bottom - 1;
    const double sx = kScale, sy = kScale;
    // X and Y turn unscaled offsets into client positions with a margin of one pixel: X(60) is 61
    // at scale 1.
    auto X = [&](int v) { return left + int(v * sx); };
    auto Y = [&](int v) { return top + int(v * sy); };
    Place(w, kRangeGroup, X(0), Y(0), int(270 * sx), int(64 * sy));
    Place(w, kMinLabel, X(30), Y(19), int(30 * sx), int(20 * sy));
    Place(w, kMin, X(60), Y(17), int(60 * sx), int(20 * sy));
    Place(w, kMaxLabel, X(150), Y(18), int(30 * sx), int(20 * sy));
    Place(w, kMax, X(180), Y(17), int(60 * sx), int(20 * sy));
    Place(w, kAvailable, X(30), Y(41), int(180 * sx), int(20 * sy));
    Place(w, kTextGroup, X(271), Y(0), int(180 * sx), int(64 * sy));
    // The height given to a combo box includes its dropped list, hence 120 for a control that
    // looks one row high. The kind box in the bottom row gets the same treatment.
    Place(w, kTextList, X(301), Y(17), int(120 * sx), int(120 * sy));
    Place(w, kGridGroup, X(452), Y(0), int(180 * sx), int(64 * sy));
    Place(w, kGridList, X(482), Y(17), int(120 * sx), int(120 * sy));
    Place(w, kHalfGroup, X(633), Y(0), int(120 * sx), int(64 * sy));
    Place(w, kHalf, X(663), Y(17), int(60 * sx), int(20 * sy));
    // The graph fills what is left between the groups and the button row. With a client height of
    // 300, bottom is 299, the row starts at 277, and the graph runs from 67 over 210 pixels.
    const int graphTop = top + int(66 * sy), rowH = int(20 * sy), rowY = bottom - int(22 * sy);
    Place(w, kGraph, left, graphTop, right - left, rowY - graphTop);
    // Six equal cells in this order. Multiplying before dividing keeps rounding from adding up: a
    // width of 400 gives offsets 0, 66, 133, 200, 266 and 333, each cell 66 wide.
    const int ids[] = {kKind, kMake, kRun, kYFull, kYScale, kExport};
    for (int k = 0; k < 6; ++k)
        Place(w, ids[k], left + k * (right - left) / 6, rowY, (right - left) / 6, ids[k] == kKind ? int(120 * sy) : rowH);
    InvalidateRect(w, nullptr, TRUE);
}

// value1 carries the View. It goes on as a plain pointer because View is local to this file and
// cannot appear in the exported function's signature.
void Paint(HWND graph, HDC dc, const GraphOverlayInfo* info, LPARAM value1, LPARAM) {
    VRELMDAD_PaintMinMax(graph, dc, info, reinterpret_cast<const void*>(value1));
}

void SetupGraph(HWND w, View* v, int channels) {
    // The family's window gave the graph its look.
    HWND g = GetDlgItem(w, kGraph);
    if (!g) return;
    // Static because the graph is handed the pointer: the buffer outlives this call. It is the
    // same text for each window of this kind.
    static wchar_t xTitle[64];
    PLT_swprintf(xTitle, 64, L"%s [nm]", Tr(L"Wavelength"));
    SetProp(g, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(xTitle));

    GraphPlotInfo plot{};
    plot.mask = VSLGP_VISIBLE | VSLGP_LINE | VSLGP_MARKER;
    plot.visible = 1;
    plot.markerCode = VSLMK_NONE;
    plot.lineStyle = PS_SOLID;
    plot.lineColor = 0xCC0000;
    plot.lineWidth = 0.6;
    v->plotScan = int(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, WPARAM(-1), reinterpret_cast<LPARAM>(&plot)));
    // One marker plot for each nonzero flag code, with code f + 1 in plotFlag[f]. COLORREF keeps
    // red in the low byte, so code 1 is blue like the curve, code 2 green and code 3 red.
    const COLORREF flagColours[3] = {0xCC0000, 0x00CC00, 0x0000CC};
    for (int f = 0; f < 3; ++f) {
        GraphPlotInfo m{};
        m.mask = VSLGP_VISIBLE | VSLGP_LINE | VSLGP_MARKER;
        m.visible = 1;
        m.lineStyle = 5;
        m.markerCode = 2;
        m.markerLine = m.markerFill = flagColours[f];
        m.markerSize = 4.0;
        v->plotFlag[f] = int(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, WPARAM(-1), reinterpret_cast<LPARAM>(&m)));
    }
    // Inserted without text or position; Labels supplies both at each refresh.
    for (int c = 0; c < channels; ++c) {
        GraphTextInfo t{};
        t.mask = VSLGT_VISIBLE | VSLGT_COLOR | VSLGT_POINTER;
        t.visible = 1;
        t.color = 0xCC0000;
        t.lineStyle = PS_SOLID;
        t.lineColor = 0xCC0000;
        t.lineWidth = 0.4;
        v->textChannel[c] = int(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, WPARAM(-1), reinterpret_cast<LPARAM>(&t)));
    }
    GraphTextInfo err{};
    err.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_FLAGS | VSLGT_COLOR | VSLGT_ALIGN | VSLGT_FONT;
    // Starts hidden. Refresh later changes only its visibility, so text, font and colour are set
    // once, here.
    err.visible = 0;
    err.flags = VSLGTF_CENTER | VSLGTF_BACKGROUND;
    err.data.text = const_cast<wchar_t*>(Tr(L"Error"));
    err.data.length = -1;
    err.color = UTL_BlendColors(0x0000CC, 0xFFFFFF, 0.5);
    err.align = 10;
    err.font.height = int32_t(56 * kScale);
    err.font.weight = 700;
    err.font.angle = 300;
    std::wcscpy(err.font.face, L"Arial");
    v->textError = int(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, WPARAM(-1), reinterpret_cast<LPARAM>(&err)));
}

// The wavelength axis always spans the model's range. The value axis is either fitted to the data
// or set to a fixed scale for the kind of scan: -10 to 120 for intensity, -100 to 1200 for
// absorbance.
void Axes(HWND w, DeviceContext* dev, View* v, bool fit) {
    HWND g = GetDlgItem(w, kGraph);
    GraphAxisInfo x{};
    x.mask = VSLGA_MIN | VSLGA_MAX;
    x.min = VRELMDAD_LOWER_NM;
    x.max = Upper(dev);
    SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&x));
    if (fit) {
        SendMessageW(g, VSLM_GRAPH_AUTOSCALE, 2, 0x500000);
    } else {
        GraphAxisInfo y{};
        y.mask = VSLGA_MIN | VSLGA_MAX;
        y.min = v->base.intensity ? -10 : -100;
        y.max = v->base.intensity ? 120 : 1200;
        SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&y));
    }
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

void Labels(HWND w, DeviceContext* dev, View* v) {
    HWND g = GetDlgItem(w, kGraph);
    // Selects the label's content: 0 nothing, 1 the wavelength, 2 the value, 3 both. The numbers
    // are the entry positions of the "Show texts by" list filled in Build.
    const uint32_t show = DRV_PeekWord(&dev->params[VRELMDAD_P_SHOW_TEXT]) & 3u;
    const double upper = Upper(dev);
    for (int c = 0; c < VRELMDAD_DeviceModel(dev).channels; ++c) {
        const double wl = dev->params[VRELMDAD_P_WAVELENGTH + c].val.d;
        // The last polled channel value is the fallback; a point of the displayed curve replaces
        // it below, so that the label sits on the curve.
        double value = DRV_PeekValue(&dev->params[(v->base.intensity ? VRELMDAD_P_INTENSITY : VRELMDAD_P_ABSORBANCE) + c]);
        if (v->count && v->x && v->y) {
            // The index is the distance in whole nanometres from the first point, which relies on
            // points one nanometre apart: with a curve from 200, a channel at 254.6 truncates to
            // 254 and takes point 54. The last test keeps the index inside the curve even if the
            // spacing differs.
            const long first = long(std::trunc(v->x[0])), last = long(std::trunc(v->x[v->count - 1]));
            const long at = long(std::trunc(wl));
            if (at >= first && at <= last && uint32_t(at - first) < v->count) value = v->y[at - first];
        }
        wchar_t text[64] = L"";
        if (show == 1) PLT_swprintf(text, 64, L"%.f", wl);
        if (show == 2) PLT_swprintf(text, 64, L"%.02f", value);
        if (show == 3) PLT_swprintf(text, 64, L"%.f; %.02f", wl, value);
        GraphTextInfo t{};
        t.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_ALIGN | VSLGT_OFFSET;
        t.visible = text[0] ? 1 : 0;
        t.data = {wl, value, text, -1};
        // Labels near the right or upper edge flip to the other side of their point so they stay
        // inside the graph. The right limit is 95% of the upper wavelength, 389.5 for 410; the
        // height limits 96 and 960 are 80% of the fixed scales in Axes. The two alignment parts
        // add up, to 8 in the corner.
        const bool right = wl > 0.95 * upper;
        const bool high = value > (v->base.intensity ? 96.0 : 960.0);
        t.align = (right ? 2 : 0) + (high ? 6 : 0);
        t.xOffset = right ? -15 : 15;
        t.yOffset = high ? -15 : 15;
        SendMessageW(g, VSLM_GRAPH_SETTEXT, WPARAM(v->textChannel[c]), reinterpret_cast<LPARAM>(&t));
    }
}

void Refresh(HWND w, DeviceContext* dev, View* v) {
    HWND g = GetDlgItem(w, kGraph);
    const VrelmDadScan* scan = VRELMDAD_Scan(dev);
    // A scan of the other kind is not drawn: after a change of kind the curve stays empty until a
    // scan of the chosen kind has come in.
    if (scan && scan->dataKind == uint8_t(v->base.intensity)) {
        v->count = DRV_PeekWord(&dev->params[VRELMDAD_P_SCANSIZE]);
        // The size comes from a parameter, while the arrays hold a fixed number of points, so it
        // is cut to what they can hold.
        if (v->count > VRELMDAD_SCAN_POINTS) v->count = VRELMDAD_SCAN_POINTS;
        v->x = scan->x;
        v->y = scan->value;
        v->flags = scan->flag;
    } else {
        v->count = 0;
        v->x = v->y = nullptr;
        v->flags = nullptr;
    }
    const ParamRecord& unitOf = dev->params[v->base.intensity ? VRELMDAD_P_INTENSITY : VRELMDAD_P_ABSORBANCE];
    PLT_swprintf(v->text, 130, L"%s [%s]", Tr(v->base.intensity ? L"Intensity" : L"Absorbance"), unitOf.unit);
    SetProp(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(v->text));
    // The curve is handed over by pointer to the scan record's own arrays; count 0 with null
    // pointers empties the plot.
    GraphPlotData curve{0, v->count, const_cast<double*>(v->x), const_cast<double*>(v->y)};
    SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, WPARAM(v->plotScan), reinterpret_cast<LPARAM>(&curve));
    // The lists are rebuilt from nothing at each refresh, otherwise points of the previous scan
    // would remain.
    for (FlagPoints& f : v->flagPoints) f.count = 0;
    for (uint32_t i = 0; v->flags && i < v->count; ++i) {
        const uint8_t f = v->flags[i] & 3u;
        if (!f) continue;
        // Code 0 was skipped above, so codes 1 to 3 map to lists 0 to 2: a point flagged 2 lands
        // in flagPoints[1], at the same place as on the curve.
        FlagPoints& p = v->flagPoints[f - 1];
        p.x[p.count] = v->x[i];
        p.y[p.count] = v->y[i];
        ++p.count;
    }
    for (int f = 0; f < 3; ++f) {
        GraphPlotData data{0, v->flagPoints[f].count, v->flagPoints[f].x, v->flagPoints[f].y};
        SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, WPARAM(v->plotFlag[f]), reinterpret_cast<LPARAM>(&data));
    }
    Labels(w, dev, v);
    GraphTextInfo err{};
    err.mask = VSLGT_VISIBLE;
    // The error text lies over the graph while the last status of the scan data is not zero; the
    // curve beneath it stays.
    err.visible = DRV_PeekStatus(&dev->params[VRELMDAD_P_SCANDATA]) != 0 ? 1 : 0;
    SendMessageW(g, VSLM_GRAPH_SETTEXT, WPARAM(v->textError), reinterpret_cast<LPARAM>(&err));
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

void MakeScan(HWND w, DeviceContext* dev, View* v) {
    // The wanted kind is stored before the read is queued, so it is in place when the worker takes
    // up the request. The completion arrives as DUIM_UPDATECONTROL and leads to Refresh, which
    // compares it with the kind of the data.
    if (VrelmDadScan* scan = VRELMDAD_Scan(dev)) scan->requestedKind = uint8_t(v->base.intensity);
    DEV_PostRead(dev, VRELMDAD_ReadParam, VRELMDAD_P_SCANDATA, w, DUIM_UPDATECONTROL);
}

void ShowRange(HWND w, DeviceContext* dev) {
    const uint32_t range = DRV_PeekWord(&dev->params[VRELMDAD_P_SCAN_RANGE]);
    UTL_SetValidatedValue(GetDlgItem(w, kMin), DPK_RANGE_FROM(range), 0);
    UTL_SetValidatedValue(GetDlgItem(w, kMax), DPK_RANGE_TO(range), 0);
}

// Keeps the lower end below the upper one after either edit loses the focus. With a limit of 410
// and a maximum of 300, entering 300 as minimum moves the maximum to 301. With the maximum already
// at 410, entering 410 as minimum sets it back to 409.
void RangeEdited(HWND w, DeviceContext* dev, bool minEdited) {
    const uint32_t upper = uint32_t(Upper(dev));
    HWND minEdit = GetDlgItem(w, kMin), maxEdit = GetDlgItem(w, kMax);
    uint32_t lo = UTL_GetValidatedUInt(minEdit), hi = UTL_GetValidatedUInt(maxEdit);
    // Both helpers read the value back from the control, so lo and hi hold what its validation let
    // through and not what was asked for. The repeated comparisons below depend on that.
    const auto setMin = [&](uint32_t v) { UTL_SetValidatedValue(minEdit, v, 0); lo = UTL_GetValidatedUInt(minEdit); };
    const auto setMax = [&](uint32_t v) { UTL_SetValidatedValue(maxEdit, v, 0); hi = UTL_GetValidatedUInt(maxEdit); };
    if (lo >= hi) {
        // The end not edited moves first, while the model's limit leaves room.
        if (minEdited) {
            if (hi < upper) {
                setMax(lo + 1);
                // Reached when the maximum could not follow, for instance because its validation
                // limit lies lower than the model's. The test for zero keeps the unsigned
                // subtraction from wrapping.
                if (lo >= hi) setMin(hi ? hi - 1 : 0);
            } else {
                setMin(hi ? hi - 1 : 0);
            }
        } else {
            if (lo < upper) {
                setMin(hi ? hi - 1 : 0);
                if (lo >= hi) setMax(lo + 1);
            } else {
                setMax(lo + 1);
            }
        }
    }
    ParamValue value{};
    // Both ends travel in one word, so a single comparison tells whether anything changed. Leaving
    // an edit untouched thus posts nothing.
    value.u = DPK_RANGE_MAKE(lo, hi);
    if (value.u == DRV_PeekWord(&dev->params[VRELMDAD_P_SCAN_RANGE])) return;
    DEV_PostWrite(dev, VRELMDAD_WriteParam, VRELMDAD_P_SCAN_RANGE, &value, nullptr, 0);
    // Queued after the write, so the edits end up showing the range as read back and not merely as
    // typed.
    DEV_PostRead(dev, VRELMDAD_ReadParam, VRELMDAD_P_SCAN_RANGE, w, DUIM_UPDATECONTROL);
}

int ExportText(const wchar_t* path, DeviceContext*, const ScanView* view) {
    const View* v = reinterpret_cast<const View*>(view);
    // An empty scan passes with null pointers, but points without arrays are refused.
    if (v->count && (!v->x || !v->y)) return 0;
    return VRELMDAD_ExportScanText(path, v->count, v->x, v->y, v->flags, v->base.intensity);
}

void Build(HWND w, DeviceContext* dev, ScanView* view) {
    View* v = ViewOf(view);
    // Comes first because the messages sent at the end of this function already use the plot and
    // text indices.
    SetupGraph(w, v, VRELMDAD_DeviceModel(dev).channels);
    wchar_t label[96];
    const ParamRecord& range = dev->params[VRELMDAD_P_SCAN_RANGE];
    PLT_swprintf(label, 96, L"%s [%s]", Tr(range.label), range.unit);
    Make(w, 0, L"BUTTON", label, BS_GROUPBOX, kRangeGroup);
    Make(w, 0, L"STATIC", Tr(L"Min"), 0, kMinLabel);
    HWND minEdit = Make(w, WS_EX_CLIENTEDGE, L"EDIT", L"", ES_RIGHT | WS_TABSTOP, kMin);
    Make(w, 0, L"STATIC", Tr(L"Max"), 0, kMaxLabel);
    HWND maxEdit = Make(w, WS_EX_CLIENTEDGE, L"EDIT", L"", ES_RIGHT | WS_TABSTOP, kMax);
    Make(w, 0, L"STATIC", L"", 0, kAvailable);
    Make(w, 0, L"BUTTON", Tr(L"Show texts by"), BS_GROUPBOX, kTextGroup);
    HWND texts = Make(w, 0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_TABSTOP, kTextList);
    Make(w, 0, L"BUTTON", Tr(L"Show grids by"), BS_GROUPBOX, kGridGroup);
    HWND grids = Make(w, 0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_TABSTOP, kGridList);
    // The order of entries is their meaning, here for Labels and below for the grid bits: entry 2
    // of the grid list is binary 10, Y alone, and entry 3 sets both.
    for (const wchar_t* t : {L"None", L"Wavelength", L"Value", L"Both"})
        SendMessageW(texts, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Tr(t)));
    for (const wchar_t* t : {L"None", L"X", L"Y", L"Both"})
        SendMessageW(grids, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Tr(t)));
    SendMessageW(texts, CB_SETCURSEL, DRV_PeekWord(&dev->params[VRELMDAD_P_SHOW_TEXT]) & 3u, 0);
    const uint32_t gridBits = DRV_PeekWord(&dev->params[VRELMDAD_P_SHOW_GRIDS]) & 3u;
    SendMessageW(grids, CB_SETCURSEL, gridBits, 0);
    // Selecting an entry by message raises no CBN_SELCHANGE, so the grids have to be switched here
    // as well.
    SetProp(GetDlgItem(w, kGraph), VSLP_GRAPH_XGRID, gridBits & 1u);
    SetProp(GetDlgItem(w, kGraph), VSLP_GRAPH_YGRID, (gridBits >> 1) & 1u);
    const ParamRecord& half = dev->params[VRELMDAD_P_HALF_WIDTH];
    PLT_swprintf(label, 96, L"%s", Tr(half.label));
    Make(w, 0, L"BUTTON", label, BS_GROUPBOX, kHalfGroup);
    HWND halfEdit = Make(w, WS_EX_CLIENTEDGE, L"EDIT", L"", ES_RIGHT | WS_TABSTOP, kHalf);
    HWND kind = Make(w, 0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_TABSTOP, kKind);
    // Absorbance must stay entry 0 and intensity entry 1, as Command tests the position.
    SendMessageW(kind, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Tr(L"Absorbance")));
    SendMessageW(kind, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Tr(L"Intensity")));
    SendMessageW(kind, CB_SETCURSEL, 0, 0);
    Make(w, 0, L"BUTTON", Tr(L"Make a scan"), BS_PUSHBUTTON | WS_TABSTOP, kMake);
    Make(w, 0, L"BUTTON", Tr(L"Run scanning"), BS_PUSHBUTTON, kRun);
    Make(w, 0, L"BUTTON", Tr(L"YFull"), BS_PUSHBUTTON, kYFull);
    Make(w, 0, L"BUTTON", Tr(L"YScale"), BS_PUSHBUTTON, kYScale);
    Make(w, 0, L"BUTTON", Tr(L"Export"), BS_PUSHBUTTON, kExport);
    const uint32_t available = DRV_PeekWord(&dev->params[VRELMDAD_P_AVAILABLE_RANGE]);
    EditValidationSet limits{};
    limits.mask = VSM_TYPE | VSM_MIN | VSM_MAX;
    limits.type = VNT_UINT;
    // The range edits accept what the table holds as the available range at this moment. The same
    // record is then reused for the half width, with 0 to 15.
    limits.minimum.u = DPK_RANGE_FROM(available);
    limits.maximum.u = DPK_RANGE_TO(available);
    for (HWND e : {minEdit, maxEdit}) UTL_SetValidationRec(e, &limits);
    limits.minimum.u = 0;
    limits.maximum.u = 15;
    UTL_SetValidationRec(halfEdit, &limits);
    Layout(w);
    UTL_CenterOnMonitor(w);
    ShowWindow(w, SW_HIDE);
    // The timer runs for the whole life of the window, even while it is hidden; Handle decides at
    // each tick whether to scan.
    SetTimer(w, kTimer, VRELMDAD_DeviceModel(dev).spectrumPeriodMs, nullptr);
    // The window's own messages set the fixed value scale and then fill the edits and the range
    // text from the parameter table, without waiting for a read.
    SendMessageW(w, WM_COMMAND, kYFull, 0);
    for (int index : {VRELMDAD_P_SCAN_RANGE, VRELMDAD_P_HALF_WIDTH, VRELMDAD_P_AVAILABLE_RANGE})
        SendMessageW(w, DUIM_UPDATECONTROL, WPARAM(index), LPARAM(DRV_PeekStatus(&dev->params[index])));
}

INT_PTR Command(HWND w, DeviceContext* dev, View* v, int id, int code) {
    switch (id) {
        case kMin: case kMax:
            // Handled on leaving the edit and not on each keystroke, so a half-typed number does
            // not reach the detector.
            if (code == EN_KILLFOCUS) RangeEdited(w, dev, id == kMin);
            return TRUE;
        case kHalf:
            if (code == EN_KILLFOCUS) {
                ParamValue value{};
                value.u = UTL_GetValidatedUInt(GetDlgItem(w, kHalf));
                if (value.u != DRV_PeekWord(&dev->params[VRELMDAD_P_HALF_WIDTH])) {
                    // The order matters: write first, then read back the half width, then the
                    // available range, so both displays follow the new setting. An unchanged value
                    // posts nothing.
                    DEV_PostWriteEx(dev, VRELMDAD_WriteParam, VRELMDAD_P_HALF_WIDTH, &value, nullptr, 0, 3);
                    DEV_PostReadEx(dev, VRELMDAD_ReadParam, VRELMDAD_P_HALF_WIDTH, w, DUIM_UPDATECONTROL, 3);
                    DEV_PostReadEx(dev, VRELMDAD_ReadParam, VRELMDAD_P_AVAILABLE_RANGE, w, DUIM_UPDATECONTROL, 3);
                }
            }
            return TRUE;
        case kTextList:
            if (code != CBN_SELCHANGE) return TRUE;
            // The choice is kept in the device's parameter table, where Labels picks it up during
            // the Refresh that follows.
            DRV_PutWord(&dev->params[VRELMDAD_P_SHOW_TEXT], uint32_t(SendDlgItemMessageW(w, kTextList, CB_GETCURSEL, 0, 0)));
            Refresh(w, dev, v);
            return TRUE;
        case kGridList: {
            if (code != CBN_SELCHANGE) return TRUE;
            const uint32_t bits = uint32_t(SendDlgItemMessageW(w, kGridList, CB_GETCURSEL, 0, 0)) & 3u;
            DRV_PutWord(&dev->params[VRELMDAD_P_SHOW_GRIDS], bits);
            HWND g = GetDlgItem(w, kGraph);
            SetProp(g, VSLP_GRAPH_XGRID, bits & 1u);
            SetProp(g, VSLP_GRAPH_YGRID, (bits >> 1) & 1u);
            SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
            return TRUE;
        }
        case kKind:
            if (code != CBN_SELCHANGE) return TRUE;
            // Set before the two calls below, since both choose the unit, the data and the scale
            // by it.
            v->base.intensity = SendDlgItemMessageW(w, kKind, CB_GETCURSEL, 0, 0) == 1 ? 1 : 0;
            Refresh(w, dev, v);
            Axes(w, dev, v, false);
            return TRUE;
        case kMake: MakeScan(w, dev, v); return TRUE;
        case kRun:
            // Only the flag changes here. The next timer tick posts the first scan, and one
            // already queued still completes after stopping. The caption names what the next press
            // will do.
            v->base.continuous = !v->base.continuous;
            SetDlgItemTextW(w, kRun, Tr(v->base.continuous ? L"Stop scanning" : L"Run scanning"));
            return TRUE;
        case kYFull: Axes(w, dev, v, false); return TRUE;
        case kYScale: Axes(w, dev, v, true); return TRUE;
        case kExport:
        case VRELMDAD_CMD_EXPORT_SCAN: CCDD_ScanWindowExport(w); return TRUE;
        default: return FALSE;
    }
}

// Fits Layout to the signature of the window table's place hook; the overload that moves a single
// child takes six arguments.
void Place(HWND w, DeviceContext*, ScanView*) { Layout(w); }

INT_PTR Handle(HWND w, DeviceContext* dev, ScanView* view, UINT message, WPARAM wParam, LPARAM) {
    View* v = ViewOf(view);
    switch (message) {
        case WM_SETFOCUS:
            // Redraws from values already held, without asking the detector for anything.
            for (int index : {VRELMDAD_P_SCANDATA, VRELMDAD_P_SCAN_RANGE, VRELMDAD_P_HALF_WIDTH})
                SendMessageW(w, DUIM_UPDATECONTROL, WPARAM(index), LPARAM(DRV_PeekStatus(&dev->params[index])));
            InvalidateRect(w, nullptr, TRUE);
            return TRUE;
        case WM_TIMER:
            // A hidden window posts no scans, but the flag survives hiding, so repeated scanning
            // goes on when the window is shown again.
            if (wParam == kTimer && v->base.continuous && IsWindowVisible(w)) {
                MakeScan(w, dev, v);
                for (int index : {VRELMDAD_P_SCAN_RANGE, VRELMDAD_P_HALF_WIDTH})
                    SendMessageW(w, DUIM_UPDATECONTROL, WPARAM(index), LPARAM(DRV_PeekStatus(&dev->params[index])));
            }
            return TRUE;
        // Arrives both as the completion of posted reads and from this window itself. The status
        // that comes along is not used; Refresh takes it from the parameter record.
        case DUIM_UPDATECONTROL:
            switch (int(wParam)) {
                case VRELMDAD_P_SCANDATA: Refresh(w, dev, v); break;
                case VRELMDAD_P_SCAN_RANGE: ShowRange(w, dev); break;
                case VRELMDAD_P_HALF_WIDTH:
                    UTL_SetValidatedValue(GetDlgItem(w, kHalf), DRV_PeekWord(&dev->params[VRELMDAD_P_HALF_WIDTH]), 0);
                    break;
                case VRELMDAD_P_AVAILABLE_RANGE: {
                    const uint32_t r = DRV_PeekWord(&dev->params[VRELMDAD_P_AVAILABLE_RANGE]);
                    PLT_swprintf(v->text, 130, L"%s: %u - %u nm", Tr(L"Available range"), DPK_RANGE_FROM(r),
                                 DPK_RANGE_TO(r));
                    SetDlgItemTextW(w, kAvailable, v->text);
                    break;
                }
                default: break;
            }
            return TRUE;
        case WM_COMMAND: return Command(w, dev, v, LOWORD(wParam), HIWORD(wParam));
        case WM_DESTROY:
            // An edit losing the focus while it is taken apart would still
            // be read: the focus leaves the children first.
            if (IsChild(w, GetFocus())) SetFocus(nullptr);
            // Undoes what Build attached to the three edits, while they still exist.
            for (int id : {kMin, kMax, kHalf}) UTL_RemoveValidation(GetDlgItem(w, id));
            return TRUE;
        default: return FALSE;
    }
}

// The hooks through which the shared scan window calls this file. attach and detach are
// instantiated for View, the type ViewOf casts to, so these must be changed together.
const ScanWindowKind kWindow = {
    .paramCount = VRELMDAD_PARAM_COUNT,
    .exportType = &g_exportType,
    .attach = CCDD_AttachRecord<View>,
    .detach = CCDD_DetachRecord<View>,
    .paint = Paint,
    .menu = VRELMDAD_ShowScanMenu,
    .graphId = kGraph,
    .build = Build,
    .place = Place,
    .handle = Handle,
    .exportView = ExportText,
    .minCx = int(340 * kScale),
    .minCy = int(230 * kScale),
};

}  // namespace

// Nothing is drawn without overlay data or a view. The pointer must be a View, as it is cast
// unchecked.
int VRELMDAD_PaintMinMax(HWND, HDC dc, const GraphOverlayInfo* info, const void* view) {
    const auto* v = static_cast<const View*>(view);
    if (!info || !v) return 0;
    return CCDD_DrawMinMax(dc, info, v->count, v->y);
}

INT_PTR VRELMDAD_ScanWindowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ScanWndProcOf(&kWindow, w, message, wParam, lParam);
}

// Unlike the report window, this one requires the full parameter table, because its code reads
// fixed indices throughout. The window is created first and hidden by Build.
HWND VRELMDAD_CreateScanWindow(DeviceContext* dev, HINSTANCE instance) {
    if (!HasTable(dev)) return nullptr;
    wchar_t title[160];
    PLT_swprintf(title, 160, L"%s (SN %s)", TR_TranslateDevText(L"Scanning..."), DEV_GetSerial(dev));
    return UTL_CreateDialogTemplate(instance, dev->notifyWnd, 0x00CD0080, title, 0, 0, 400, 300,
                                    VRELMDAD_ScanWindowProc, reinterpret_cast<LPARAM>(dev));
}
