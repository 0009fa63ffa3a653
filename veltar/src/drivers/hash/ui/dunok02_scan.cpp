// DUNOK02's scan window: the last transmission scan over the point index,
// the maximum and a user cursor marked, single or continuous scans, the
// gain, exposure and filter commands, the y axis zoomed, and the scan
// exported as text or as a metafile. The panel makes it and destroys it;
// closing it only hides it.
#include "drivers/hash/dunok.h"

#if VELTAR_DRIVER_PAGES

#include <cstdlib>
#include <cwchar>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/ui/scan_graph.h"
#include "foundation/colors.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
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

// The ids from kMakeScan to kExport run in step with kButtons: button i has id 51 + i. Build,
// Layout and Command rely on this, so an id cannot move without its caption.
enum : int {
    kGraph = 11,
    kTextsBox = 17,
    kTexts = 18,
    kGridsBox = 19,
    kGrids = 20,
    kMakeScan = 51,
    kRunScanning = 52,
    kYFull = 53,
    kYScale = 54,
    kMinGain = 57,
    kFilterOff = 62,
    kSetCursor = 63,
    kLeft = 64,
    kRight = 65,
    kLeft10 = 66,
    kRight10 = 67,
    kExport = 68,
    kExportScan = 10001,
};
constexpr UINT_PTR kTimer = 1;
constexpr UINT kTimerMs = 333;
constexpr int kPoints = DUNOK02_SCAN_POINTS;
// Heights at a scale of 1. The lower band holds three button rows of 20 each.
constexpr int kTopBand = 44, kBottomBand = 60;
// A value above this puts the cursor's text below its point.
constexpr double kHighValue = 52428;
// From this index on the cursor's text stands left of its point.
constexpr int kRightEdge = 230;
// A COLORREF is 0x00BBGGRR, so the blue value stands in the high byte and the red one in the low
// byte.
const COLORREF kBlue = 0xCC0000, kGreen = 0xCC00, kRed = 0xCC;

// Index 6, "Min gain", gets id 57 and index 17, the export, gets 68. The count 18 is repeated in
// the loops of Build and Layout.
const wchar_t* const kButtons[18] = {L"Make a scan",  L"Run scanning", L"YFull",        L"YScale",
                                     L"X",            L"Y",            L"Min gain",     L"Auto gain",
                                     L"Min exposure", L"Auto exposure", L"Filter on",   L"Filter off",
                                     L"Set cursor",   L"<<",           L">>",           L"<< 10",
                                     L"10 >>",        L"Export scan to file"};

// The numbers the graph returned for a cross line and its label; -1 until InsertCursor has run.
struct Cursor {
    int line = -1, text = -1;
};

struct ScanWnd {
    DeviceContext* dev = nullptr;
    // Scratch for a cursor's label, rewritten by PlaceCursor just before it is handed to the
    // graph.
    wchar_t text[64] = {};
    int plot = -1;
    int classPlots[3] = {-1, -1, -1};
    int error = -1;
    Cursor max, user;
    int maxIndex = 0;
    // The user cursor's point index; -1 until the user sets or steps it, and until then it follows
    // the maximum.
    int cursor = -1;
    // The points sorted by class and packed from the front, classCount giving the used length;
    // class c is kept at c - 1.
    double classX[3][kPoints] = {}, classY[3][kPoints] = {};
    uint32_t classCount[3] = {};
    bool settingCursor = false;
    bool scanning = false;
    uint8_t scanId = 0;
    // The scan shown, copied out of the record (which keeps it byte by
    // byte), so a scan arriving during a repaint never mixes with it.
    uint32_t count = 0;
    double indexes[kPoints] = {};
    double values[kPoints] = {};
    uint8_t classes[kPoints] = {};
};

// The export's filter for the program run: 0 text, 1 metafile.
int g_filterIndex = 0;

ScanWnd* DataOf(HWND w) { return reinterpret_cast<ScanWnd*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }
HWND Graph(HWND w) { return GetDlgItem(w, kGraph); }
void SetProp(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, static_cast<WPARAM>(id), value); }
// Read from the parameter at each use instead of being cached, so a changed choice of texts shows
// at the next Redraw.
uint32_t Config(const ScanWnd* d) { return d->dev->params[DUNOK02_T_CONFIG].val.u; }

// Scales in place and needs both pointers; callers with one value pass a dummy that is 0 and stays
// 0.
void Scale(int* x, int* y) {
    double sx = 1, sy = 1;
    UTL_GetScreenScale(&sx, &sy);
    *x = static_cast<int>(*x * sx);
    *y = static_cast<int>(*y * sy);
}

void Place(HWND w, int id, int x, int y, int cx, int cy) {
    if (HWND c = GetDlgItem(w, id)) MoveWindow(c, x, y, cx, cy, TRUE);
}

// Places the controls from the client size. At 600 x 400 and a scale of 1 the two boxes end at y =
// 44, the graph covers 46 to 338 and the buttons start at 340. The 200 given to the combo boxes is
// their height with the list dropped down.
void Layout(HWND w) {
    RECT rc{};
    GetClientRect(w, &rc);
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    int top = kTopBand, bottom = kBottomBand;
    Scale(&top, &bottom);
    int boxW = 180, boxH = kTopBand, listX = 30, listY = 17, listW = 120, gap = 181, unused = 0;
    Scale(&boxW, &boxH);
    Scale(&listX, &listY);
    Scale(&listW, &unused);
    Scale(&gap, &unused);
    Place(w, kTextsBox, 0, 0, boxW, boxH);
    Place(w, kTexts, listX, listY, listW, 200);
    Place(w, kGridsBox, gap, 0, boxW, boxH);
    Place(w, kGrids, gap + listX, listY, listW, 200);
    Place(w, kGraph, 1, top + 2, width - 2, height - top - bottom - 4);
    int rowH = 20;
    Scale(&unused, &rowH);
    // Six columns by three rows: i = 7 goes to column 1, row 1, so to x = 100, y = 360 in a window
    // 600 x 400. Multiplying before dividing keeps rounding from adding up: at a width of 604
    // column 5 starts at 503, not 500.
    for (int i = 0; i < 18; ++i)
        Place(w, kMakeScan + i, (i % 6) * width / 6, height - bottom + (i / 6) * rowH, width / 6, rowH);
}

// Adds a plain line without markers or data and returns its number, which Redraw later uses to
// hand over the points.
int InsertPlot(HWND g, COLORREF color) {
    GraphPlotInfo plot{};
    plot.mask = VSLGP_VISIBLE | VSLGP_LINE | VSLGP_MARKER;
    plot.visible = 1;
    plot.markerCode = VSLMK_NONE;
    plot.lineStyle = PS_SOLID;
    plot.lineColor = color;
    plot.lineWidth = 0.6;
    return static_cast<int>(
        SendMessageW(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&plot)));
}

// A cursor is a horizontal and a vertical line crossing at one point, plus a label. The label
// starts hidden, because it has no text or place until PlaceCursor runs.
Cursor InsertCursor(HWND g, COLORREF color, uint32_t weight) {
    Cursor c;
    GraphLineInfo line{};
    line.mask = VSLGL_VISIBLE | VSLGL_POINT | VSLGL_HPEN | VSLGL_VPEN;
    line.visible = 1;
    line.hStyle = line.vStyle = PS_SOLID;
    line.hColor = line.vColor = color;
    line.hWidth = line.vWidth = 1;
    c.line = static_cast<int>(
        SendMessageW(g, VSLM_GRAPH_INSERTLINE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&line)));
    GraphTextInfo text{};
    text.mask = VSLGT_VISIBLE | VSLGT_COLOR | VSLGT_FONT;
    text.visible = 0;
    text.color = color;
    text.font.height = 14;
    text.font.weight = weight;
    std::wcscpy(text.font.face, L"Arial");
    c.text = static_cast<int>(
        SendMessageW(g, VSLM_GRAPH_INSERTTEXT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&text)));
    return c;
}

// Runs once, after Build has made the graph, and keeps the numbers of the plots and texts it
// inserts. Without a graph they stay at -1, and Redraw leaves before using them.
void SetupGraph(HWND w, ScanWnd* d) {
    HWND g = Graph(w);
    if (!g) return;
    const uint32_t config = Config(d);
    DLA_StyleScanGraph(g, {.xLabel = DRV_Text(L"Index"),
                           .yLabel = nullptr,
                           .xGrid = static_cast<int>((config >> 8) & 1),
                           .yGrid = static_cast<int>((config >> 9) & 1),
                           .cursorText = false});
    d->plot = InsertPlot(g, kBlue);
    // In class order: class 1 is blue, class 2 green, class 3 red.
    const COLORREF classColors[3] = {kBlue, kGreen, kRed};
    for (int i = 0; i < 3; ++i) d->classPlots[i] = InsertPlot(g, classColors[i]);
    d->max = InsertCursor(g, kGreen, 400);
    d->user = InsertCursor(g, kRed, 700);
    GraphTextInfo text{};
    text.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_FLAGS | VSLGT_COLOR | VSLGT_ALIGN | VSLGT_FONT;
    // Hidden at first; Redraw shows it when the last scan read has a status other than 0.
    text.visible = 0;
    text.flags = VSLGTF_CENTER | VSLGTF_BACKGROUND;
    text.data.text = const_cast<wchar_t*>(DRV_Text(L"Error"));
    text.data.length = -1;
    text.color = UTL_BlendColors(kRed, RGB(255, 255, 255), 0.5);
    text.align = 10;
    int height = 56, unused = 0;
    Scale(&unused, &height);
    text.font.height = height;
    text.font.weight = 700;
    std::wcscpy(text.font.face, L"Arial");
    d->error = static_cast<int>(
        SendMessageW(g, VSLM_GRAPH_INSERTTEXT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&text)));
}

// The x axis is set back to the full index range on each call. The y axis changes only for a
// non-empty range, so SetAxes(g, 0, 0) resets x alone.
void SetAxes(HWND g, double yMin, double yMax) {
    GraphAxisInfo axis{};
    axis.mask = VSLGA_MIN | VSLGA_MAX;
    axis.min = 0;
    axis.max = kPoints - 1;
    SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&axis));
    if (yMax > yMin) {
        axis.min = yMin;
        axis.max = yMax;
        SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&axis));
    }
}

// A cursor's line at its point and its text by the "t_config" choice.
void PlaceCursor(HWND g, ScanWnd* d, const Cursor& c, int index) {
    // An index outside the scan is allowed and puts the cursor on y = 0, as happens while there is
    // no scan.
    const bool has = d->count > 0 && index >= 0 && static_cast<uint32_t>(index) < d->count;
    const double y = has ? d->values[index] : 0;
    GraphLineInfo line{};
    line.mask = VSLGL_POINT;
    line.point = GraphPoint{static_cast<double>(index), y};
    SendMessageW(g, VSLM_GRAPH_SETLINE, static_cast<WPARAM>(c.line), reinterpret_cast<LPARAM>(&line));
    // For index 42 and value 31000 the choices 1, 2 and 3 give "42", "31000" and "42; 31000".
    // Choice 0 leaves the text empty, which hides the label below.
    switch (Config(d) & 3) {
        case 1: PLT_swprintf(d->text, 64, L"%u", static_cast<unsigned>(index)); break;
        case 2: PLT_swprintf(d->text, 64, L"%.0f", y); break;
        case 3: PLT_swprintf(d->text, 64, L"%u; %.0f", static_cast<unsigned>(index), y); break;
        default: d->text[0] = 0; break;
    }
    GraphTextInfo text{};
    text.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_ALIGN;
    text.visible = d->text[0] != 0;
    // The label is moved away from the edges it would run over. Index 42 at 31000 puts it at 47,
    // 31005; index 240 at 60000 puts it at 235, 59995, to the left and below.
    const bool left = index < kRightEdge;
    const bool below = y > kHighValue;
    text.data.x = index + (left ? 5 : -5);
    text.data.y = y + (below ? -5 : 5);
    text.data.text = d->text;
    text.data.length = -1;
    // Hanging from the point when below it, standing on it when above.
    text.align = below ? (left ? 9 : 11) : (left ? 3 : 5);
    SendMessageW(g, VSLM_GRAPH_SETTEXT, static_cast<WPARAM>(c.text), reinterpret_cast<LPARAM>(&text));
}

// Rebuilds the window's copy of the scan from the device record and then hands everything to the
// graph: the whole line, the class plots, both cursors and the error text. It is the common end of
// a finished read, a cursor move and a changed choice.
void Redraw(HWND w, ScanWnd* d) {
    HWND g = Graph(w);
    DeviceContext* dev = d->dev;
    const auto* record = static_cast<const uint8_t*>(dev->params[DUNOK02_T_SCANDATA].val.blob.data);
    d->count = 0;
    // Points are taken only when byte 1 of the record matches scanId; otherwise the count stays 0
    // and the graph is emptied.
    if (record && record[1] == d->scanId)
        while (DUNOK02_ScanPoint(dev, d->count, &d->indexes[d->count], &d->values[d->count], &d->classes[d->count]))
            ++d->count;
    // Tested after the copy, so the points are there for the text export even without a graph.
    if (!g) return;
    SetProp(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(DRV_Text(L"Transmission")));
    GraphPlotData data{0, d->count, d->indexes, d->values};
    SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(d->plot), reinterpret_cast<LPARAM>(&data));
    for (int c = 0; c < 3; ++c) d->classCount[c] = 0;
    for (uint32_t k = 0; k < d->count; ++k) {
        // Points of other classes appear in the whole line only. Classes 2, 1, 2 at indexes 0, 1,
        // 2 put points 0 and 2 into the second pair of arrays and point 1 into the first.
        const int c = d->classes[k];
        if (c < 1 || c > 3) continue;
        d->classX[c - 1][d->classCount[c - 1]] = d->indexes[k];
        d->classY[c - 1][d->classCount[c - 1]++] = d->values[k];
    }
    for (int c = 0; c < 3; ++c) {
        // A class without points is sent too, with count 0, to clear what the previous scan left
        // in its plot.
        GraphPlotData part{0, d->classCount[c], d->classX[c], d->classY[c]};
        SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(d->classPlots[c]), reinterpret_cast<LPARAM>(&part));
    }
    // The comparison is strict, so among equal maxima the first one wins.
    d->maxIndex = 0;
    for (uint32_t k = 1; k < d->count; ++k)
        if (d->values[k] > d->values[d->maxIndex]) d->maxIndex = static_cast<int>(k);
    // Without a position of its own the user cursor stands on the maximum; with no points either,
    // both cursors go to the last index.
    const int user = d->cursor >= 0 && d->cursor < kPoints ? d->cursor : (d->count ? d->maxIndex : kPoints - 1);
    PlaceCursor(g, d, d->max, d->count ? d->maxIndex : kPoints - 1);
    PlaceCursor(g, d, d->user, user);
    GraphTextInfo error{};
    error.mask = VSLGT_VISIBLE;
    // Depends on the read's status alone, so the error text can stand over points still held in
    // the record.
    error.visible = dev->params[DUNOK02_T_SCANDATA].status != 0;
    SendMessageW(g, VSLM_GRAPH_SETTEXT, static_cast<WPARAM>(d->error), reinterpret_cast<LPARAM>(&error));
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

// Only queues the read and returns. The answer comes back as DUIM_UPDATECONTROL for
// DUNOK02_T_SCANDATA, and that message redraws the graph.
void MakeScan(HWND w, ScanWnd* d) {
    auto* record = static_cast<uint8_t*>(d->dev->params[DUNOK02_T_SCANDATA].val.blob.data);
    if (record) record[0] = d->scanId ? 1 : 0;
    DEV_PostRead(d->dev, DUNOK02_Read, DUNOK02_T_SCANDATA, w, DUIM_UPDATECONTROL);
}

// The metafile is made from the graph control, the text from the copied points. The path belongs
// to this function once the dialog has returned true and is freed after either export.
void Export(HWND w, ScanWnd* d) {
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    if (!FDLG_ShowSaveDialog(nullptr, w, nullptr, settings ? settings->Data : L"", L"dunok02", IDS_FILTER_TEXT_EMF,
                             &g_filterIndex, &path))
        return;
    if (g_filterIndex == 1) {
        DLA_SaveScanGraphPicture(w, Graph(w), path, 0, L"DUNOK02_scan");
    } else {
        // The lambda refers to locals of this function, so it is valid only until Export returns.
        DLA_Export(w, path, L"DUNOK02_scan", [&] { return DUNOK02_ExportScan(path, d->count, d->indexes, d->values); });
        g_filterIndex = 0;
    }
    std::free(path);
}

// Takes screen coordinates. The choice arrives as an ordinary WM_COMMAND with kExportScan, which
// Command handles like the export button.
void ShowMenu(HWND w, int x, int y) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING, kExportScan, DRV_Text(L"Export scan"));
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, w, nullptr);
    DestroyMenu(menu);
}

// Undoes what the kSetCursor command changed: the flag, the graph's zoom frame and the button's
// caption.
void EndCursorMode(HWND w, ScanWnd* d) {
    d->settingCursor = false;
    SetProp(Graph(w), VSLP_GRAPH_ZOOMFRAME, 1);
    SetDlgItemTextW(w, kSetCursor, DRV_Text(L"Set cursor"));
}

// The first step starts from the maximum. A step that would leave the range is dropped, not
// shortened: from 5, "<< 10" changes nothing. The limit is kPoints and not the count, so the
// cursor can stand past the end of a short scan.
void StepCursor(HWND w, ScanWnd* d, int step) {
    const int from = d->cursor >= 0 ? d->cursor : d->maxIndex;
    const int to = from + step;
    if (to < 0 || to >= kPoints) return;
    d->cursor = to;
    Redraw(w, d);
}

// True means the command is used up, including combo box notifications that change nothing; false
// lets the window procedure go on.
bool Command(HWND w, ScanWnd* d, int id, int code) {
    HWND g = Graph(w);
    switch (id) {
        case kMakeScan: MakeScan(w, d); return true;
        case kRunScanning:
            // Flips the flag and the caption only; the timer posts the reads, so the first one
            // follows at the next tick.
            d->scanning = !d->scanning;
            SetDlgItemTextW(w, kRunScanning, DRV_Text(d->scanning ? L"Stop scanning" : L"Run scanning"));
            return true;
        case kYFull:
            // The full range of a 16-bit value.
            SetAxes(g, 0, 65535);
            SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
            return true;
        case kYScale:
            // Puts x back to the full range and leaves y alone for the autoscale that follows.
            SetAxes(g, 0, 0);
            SendMessageW(g, VSLM_GRAPH_AUTOSCALE, 2, 80 << 16);
            SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
            return true;
        case kSetCursor:
            d->settingCursor = true;
            // Switches the zoom frame off while the next left click is meant to pick a point;
            // EndCursorMode switches it on again.
            SetProp(g, VSLP_GRAPH_ZOOMFRAME, 0);
            SetDlgItemTextW(w, kSetCursor, DRV_Text(L"Set cursor now"));
            return true;
        case kLeft: StepCursor(w, d, -1); return true;
        case kRight: StepCursor(w, d, 1); return true;
        case kLeft10: StepCursor(w, d, -10); return true;
        case kRight10: StepCursor(w, d, 10); return true;
        case kExport:
        case kExportScan: Export(w, d); return true;
        case kTexts:
        case kGrids: {
            if (code != CBN_SELCHANGE) return true;
            const LRESULT sel = SendDlgItemMessageW(w, id, CB_GETCURSEL, 0, 0);
            if (sel < 0) return true;
            uint32_t& config = d->dev->params[DUNOK02_T_CONFIG].val.u;
            if (id == kTexts) {
                // Replaces the low byte and keeps the choice of grids and the upper half.
                config = (config & ~0xFFu) | (static_cast<uint32_t>(sel) & 0xFF);
            } else {
                config = (config & ~0xFF00u) | ((static_cast<uint32_t>(sel) & 0xFF) << 8);
                // The grids are set here because Redraw does not touch them. Choosing Y (2) turns
                // 0x0102 into 0x0202: bit 8 goes off and bit 9 on.
                SetProp(g, VSLP_GRAPH_XGRID, (config >> 8) & 1);
                SetProp(g, VSLP_GRAPH_YGRID, (config >> 9) & 1);
            }
            Redraw(w, d);
            return true;
        }
        default:
            // Six buttons in a row map to actions 4 to 9: "Min gain" (57) is 4, "Auto exposure"
            // (60) is 7, "Filter off" (62) is 9. Their order in kButtons therefore has to match
            // the action numbers.
            if (id >= kMinGain && id <= kFilterOff) {
                DEV_PostAction(d->dev, DUNOK02_Action, 4 + id - kMinGain, GetParent(w), OCM_RESULT);
                return true;
            }
            return false;
    }
}

// Makes the controls at a dummy size; Layout gives them their places. The two choice lists must
// keep the order of the Parameters page, as both store the index in the same parameter.
void Build(HWND w, ScanWnd* d) {
    static const wchar_t* const kTextChoices[] = {L"None", L"Wavelength", L"Value", L"Both"};
    static const wchar_t* const kGridChoices[] = {L"None", L"X", L"Y", L"Both"};
    auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
        return UTL_CreateChildControl(w, 0, cls, text, style, 0, 0, 10, 10, id);
    };
    child(L"Button", DRV_Text(L"Show texts by"), BS_GROUPBOX, kTextsBox);
    HWND texts = child(L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kTexts);
    child(L"Button", DRV_Text(L"Show grids by"), BS_GROUPBOX, kGridsBox);
    HWND grids = child(L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kGrids);
    for (int i = 0; i < 4; ++i) {
        SendMessageW(texts, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(DRV_Text(kTextChoices[i])));
        SendMessageW(grids, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(DRV_Text(kGridChoices[i])));
    }
    const uint32_t config = Config(d);
    // CB_SETCURSEL sends no CBN_SELCHANGE, so showing the stored choice does not write it back.
    SendMessageW(texts, CB_SETCURSEL, config & 3, 0);
    SendMessageW(grids, CB_SETCURSEL, (config >> 8) & 3, 0);
    child(L"VslGraphClass", L"", VSLS_NOTIFY, kGraph);
    for (int i = 0; i < 18; ++i) child(L"Button", DRV_Text(kButtons[i]), BS_PUSHBUTTON | WS_TABSTOP, kMakeScan + i);
}

}  // namespace

// WM_INITDIALOG and WM_CLOSE are handled before the test for data: the first creates it, and the
// second must also hide a window that has none. Other messages without data, such as those before
// WM_INITDIALOG or after WM_DESTROY, fall to the default handling.
INT_PTR DUNOK02_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    ScanWnd* d = DataOf(w);
    if (message == WM_INITDIALOG) {
        auto* dev = reinterpret_cast<DeviceContext*>(lParam);
        if (!DRV_HasParams(dev) || dev->paramCount < DUNOK02_PARAM_COUNT) return TRUE;
        d = new (std::nothrow) ScanWnd;
        if (!d) return TRUE;  // without function; closing still hides it
        d->dev = dev;
        // Has to precede Build and the WM_COMMAND messages below, which find their data through
        // the window.
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
        if (auto* record = static_cast<uint8_t*>(dev->params[DUNOK02_T_SCANDATA].val.blob.data))
            record[0] = d->scanId;
        // The order matters: SetupGraph needs the graph that Build makes. Layout is called
        // directly because a WM_SIZE sent before the data was stored has been ignored.
        Build(w, d);
        SetupGraph(w, d);
        Layout(w);
        // This is the counter of the panel's Cycle, which so begins again with parameter 0.
        dev->panelTicks = 0;
        UTL_CenterOnMonitor(w);
        ShowWindow(w, SW_HIDE);
        SetTimer(w, kTimer, kTimerMs, nullptr);
        // Both commands run at once through this procedure: the first queues an initial scan, the
        // second sets the axes, which have no range from this file until then.
        SendMessageW(w, WM_COMMAND, kMakeScan, 0);
        SendMessageW(w, WM_COMMAND, kYFull, 0);
        return TRUE;
    }
    if (message == WM_CLOSE) {
        ShowWindow(w, SW_HIDE);
        return TRUE;
    }
    if (!d) return FALSE;
    switch (message) {
        case WM_COMMAND:
            if (Command(w, d, LOWORD(wParam), HIWORD(wParam))) return TRUE;
            break;
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const GraphNotify*>(lParam);
            if (!n || n->hdr.idFrom != kGraph) break;
            if (n->hdr.code == static_cast<UINT>(VSLN_GRAPH_RBUTTONDOWN)) {
                POINT p{n->x, n->y};
                // The graph reports the click in its own client coordinates, while the menu wants
                // screen coordinates.
                ClientToScreen(n->hdr.hwndFrom, &p);
                ShowMenu(w, p.x, p.y);
                return TRUE;
            }
            if (n->hdr.code == static_cast<UINT>(VSLN_GRAPH_LBUTTONDOWN) && d->settingCursor) {
                int32_t pt[2] = {n->x, n->y};
                // A click that fails the hit test leaves the cursor where it was, but cursor mode
                // ends either way.
                if (SendMessageW(n->hdr.hwndFrom, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(pt), 1)) {
                    // Limits the axis position to the index range and rounds it to the nearest
                    // point: 41.6 gives 42, and -3 gives 0.
                    const double x = n->x1 < 0 ? 0 : (n->x1 > kPoints - 1 ? kPoints - 1 : n->x1);
                    d->cursor = static_cast<int>(x + 0.5);
                    Redraw(w, d);
                }
                EndCursorMode(w, d);
                return TRUE;
            }
            break;
        }
        case WM_TIMER:
            if (wParam != kTimer) break;
            // Hiding the window pauses continuous scanning without clearing the flag, so it goes
            // on when the window is shown again.
            if (d->scanning && IsWindowVisible(w)) MakeScan(w, d);
            return TRUE;
        case DUIM_UPDATECONTROL:
            if (wParam == DUNOK02_T_SCANDATA) Redraw(w, d);
            // A dialog procedure returns a message's result through DWLP_MSGRESULT; the sender
            // gets 1.
            SetWindowLongPtrW(w, DWLP_MSGRESULT, 1);
            return TRUE;
        case WM_SETFOCUS: Redraw(w, d); return TRUE;
        case WM_SIZE: Layout(w); return TRUE;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            int x = 340, y = 230;
            Scale(&x, &y);
            if (info) {
                info->ptMinTrackSize.x = x;
                info->ptMinTrackSize.y = y;
            }
            return TRUE;
        }
        case WM_DESTROY:
            // The timer stops before the data goes, and the cleared user data makes later messages
            // return early.
            KillTimer(w, kTimer);
            delete d;
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            return FALSE;
        default: break;
    }
    return FALSE;
}

#endif
