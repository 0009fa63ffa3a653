/*
 * Runs one scan dialog for several kinds of CCD device: a graph with a row of settings above it
 * and a row of buttons below. What differs between devices comes from a ScanWindowKind, which
 * supplies parameter indexes, flags and callbacks. Create ties the device, the kind and a ScanView
 * together in a ScanWndData stored with the window, and the message handlers fetch it from there.
 * User input posts writes and reads to the device, and DUIM_UPDATECONTROL with a parameter index
 * then makes Updated copy the stored parameter into the graph or the controls. A kind with its own
 * build and handle callbacks replaces the standard controls but shares the graph look, the graph's
 * context menu and the teardown.
 */
#include "drivers/ccd/ui/ccd_scan_window.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "drivers/ccd/ccd_scan.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/ui/scan_graph.h"
#include "foundation/colors.h"
#include "foundation/numerics.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr UINT_PTR kTimer = 1;

// One block per window, allocated in Create and freed in Destroy. The device is only referred to,
// and the view comes from the kind's attach and goes back through its detach, so neither is freed
// here.
struct ScanWndData {
    DeviceContext* device;
    // Scratch buffer shared by the axis labels and the available-range text. The next formatting
    // overwrites it, so its content must be handed over right after it is written.
    wchar_t text[130];
    ScanView* view;
    const ScanWindowKind* kind;
};

// Null before Create has stored the block and again after Destroy has cleared it, so messages
// arriving outside that span have to be expected.
ScanWndData* DataOf(HWND w) { return reinterpret_cast<ScanWndData*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

// The only bounds check for the kind's parameter indexes. The rest of the code uses them on
// dev->params directly, so each index in a kind must lie below its paramCount.
bool HasTable(const ScanWindowKind* k, const DeviceContext* dev) {
    return dev && dev->params && dev->paramCount >= k->paramCount;
}

// Both helpers look only at the table entry in memory. A fresh value from the device needs a
// posted read first.
uint32_t Word(DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }
double Value(DeviceContext* dev, int index) { return DRV_PeekValue(&dev->params[index]); }

// Converts design pixels to screen pixels and cuts off the fraction: at a scale of 1.25 a height
// of 22 gives 27.5 and becomes 27.
struct Scale {
    double x = 1, y = 1;
    int X(int v) const { return int(v * x); }
    int Y(int v) const { return int(v * y); }
};
Scale ScreenScale() {
    Scale s;
    UTL_GetScreenScale(&s.x, &s.y);
    return s;
}

// A graphId of 0 selects the common id. The standard path in Create makes its graph under
// MOLA_SCAN_GRAPH, so an id of its own is for a kind that also has a build callback.
int GraphId(const ScanWindowKind* k) { return k->graphId ? k->graphId : MOLA_SCAN_GRAPH; }
HWND Graph(HWND w) {
    const ScanWndData* d = DataOf(w);
    return d ? GetDlgItem(w, GraphId(d->kind)) : nullptr;
}
void SetProp(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, static_cast<WPARAM>(id), value); }
void Redraw(HWND w) { SendMessageW(Graph(w), VSLM_GRAPH_REDRAW, VSLGU_ALL, 0); }
// Sends the same message that a posted read names for its completion, so a control is refreshed
// through Updated whether or not a request was made. The call returns after the refresh is done.
void Update(HWND w, int index) { SendMessageW(w, DUIM_UPDATECONTROL, WPARAM(index), 0); }

// ---- Labels of the channels ---------------------------------------------------------------------

void MakeChannelLabels(HWND g, const ScanWindowKind* k, DeviceContext* dev, ScanView* v) {
    // -1 marks a channel without a label, and ShowChannelLabels skips it. The view has four slots,
    // so channels past the fourth get no label.
    for (int c = 0; c < 4; ++c) v->textChannel[c] = -1;
    const int channels = k->channels ? k->channels(dev) : 0;
    for (int c = 0; c < channels && c < 4; ++c) {
        // The label gets only its colour and pointer line here. Text, position and alignment
        // depend on the values and are set by ShowChannelLabels at each refresh.
        GraphTextInfo t{};
        t.mask = VSLGT_VISIBLE | VSLGT_COLOR | VSLGT_POINTER;
        t.visible = 1;
        t.color = RGB(0, 0, 204);
        t.lineStyle = PS_SOLID;
        t.lineColor = RGB(0, 0, 204);
        t.lineWidth = 0.4;
        v->textChannel[c] = int32_t(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, WPARAM(-1), reinterpret_cast<LPARAM>(&t)));
    }
}

// The parameters of the channels must follow one another in the table, because channel c is read
// at wavelengthA + c and at absorbanceA + c or intensityA + c. The third channel, c = 2, therefore
// takes its wavelength from wavelengthA + 2.
void ShowChannelLabels(HWND g, const ScanWindowKind* k, DeviceContext* dev, const ScanView* v) {
    const int first = v->intensity ? k->intensityA : k->absorbanceA;
    const int channels = k->channels ? k->channels(dev) : 0;
    for (int c = 0; c < channels && c < 4; ++c) {
        if (v->textChannel[c] < 0) continue;
        ScanLabel label{};
        MOLA_ScanLabelFor(v, Value(dev, k->wavelengthA + c), Value(dev, first + c), Word(dev, k->showTextBy),
                          k->upperNm(dev), v->intensity, &label);
        GraphTextInfo t{};
        t.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_ALIGN | VSLGT_OFFSET;
        // An empty label text hides the label instead of leaving a bare pointer line on the graph.
        t.visible = label.text[0] != 0;
        t.data.x = label.x;
        t.data.y = label.y;
        t.data.text = label.text;
        t.data.length = -1;
        t.align = label.align;
        t.xOffset = label.xOffset;
        t.yOffset = label.yOffset;
        SendMessageW(g, VSLM_GRAPH_SETTEXT, WPARAM(v->textChannel[c]), reinterpret_cast<LPARAM>(&t));
    }
}

// ---- Creation -------------------------------------------------------------------------------------

// What every scan window of the family looks like: a frameless graph on
// the button face with a white plot area, both axis labels, the zoom frame
// and the cursor text.
void GraphLook(HWND g, const ScanWindowKind* k, ScanView* v) {
    SetProp(g, VSLP_GRAPH_BORDER, 0);
    SetProp(g, VSLP_GRAPH_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SetProp(g, VSLP_GRAPH_MARGIN, 0);
    SetProp(g, VSLP_GRAPH_AREACOLOR, static_cast<LPARAM>(RGB(255, 255, 255)));
    SetProp(g, VSLP_GRAPH_TITLEVISIBLE, 0);
    SetProp(g, VSLP_GRAPH_LEGEND, 0);
    SetProp(g, VSLP_GRAPH_XLABELVISIBLE, 1);
    SetProp(g, VSLP_GRAPH_YLABELVISIBLE, 1);
    SetProp(g, VSLP_GRAPH_ZOOMFRAME, 1);
    SetProp(g, VSLP_GRAPH_ZOOMMARGINS, 0x500000);
    SetProp(g, VSLP_GRAPH_CURSORTEXT, 1);
    if (k->paint) {
        // The view pointer is handed to the paint callback, so the view must stay valid as long as
        // the graph can paint.
        GraphOverlay overlay{k->paint, reinterpret_cast<LPARAM>(v), 0};
        SetProp(g, VSLP_GRAPH_OVERLAYPROC, reinterpret_cast<LPARAM>(&overlay));
    }
}

// Inserts the plots and texts once and keeps their indexes in the view. Refresh addresses them by
// these indexes, so this must run before the first refresh.
void SetupGraph(HWND w, ScanWndData* d) {
    HWND g = Graph(w);
    const ScanWindowKind* k = d->kind;
    DeviceContext* dev = d->device;
    ScanView* v = d->view;
    GraphLook(g, k, v);
    PLT_snwprintf(d->text, 130, L"%s [%s]", T(L"Wavelength"), dev->params[k->wavelengthA].unit);
    SetProp(g, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(d->text));
    // Bit 0 is the X grid and bit 1 the Y grid, which matches the order None, X, Y, Both of the
    // list: entry 2 gives binary 10, the Y grid alone.
    const uint32_t grids = Word(dev, k->showGridsBy);
    SetProp(g, VSLP_GRAPH_XGRID, grids & 1);
    SetProp(g, VSLP_GRAPH_YGRID, (grids >> 1) & 1);

    GraphPlotInfo curve{};
    curve.mask = VSLGP_VISIBLE | VSLGP_LINE;
    curve.visible = 1;
    curve.lineStyle = PS_SOLID;
    curve.lineColor = RGB(0, 0, 204);
    curve.lineWidth = 0.6;
    v->plotScan = int32_t(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, WPARAM(-1), reinterpret_cast<LPARAM>(&curve)));
    // Three plots that draw markers without a connecting line, one for each group of points that
    // MOLA_ScanSplitFlags fills in flagPoints.
    const COLORREF markers[3] = {RGB(0, 0, 204), RGB(0, 204, 0), RGB(204, 0, 0)};
    for (int f = 0; f < 3; ++f) {
        GraphPlotInfo m{};
        m.mask = VSLGP_VISIBLE | VSLGP_LINE | VSLGP_MARKER;
        m.visible = 1;
        m.lineStyle = PS_NULL;
        m.markerCode = 2;
        m.markerSize = 4.0;
        m.markerLine = m.markerFill = markers[f];
        v->plotFlag[f] = int32_t(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, WPARAM(-1), reinterpret_cast<LPARAM>(&m)));
    }
    if (k->makeLabels) k->makeLabels(g, dev, v);
    else MakeChannelLabels(g, k, dev, v);
    // The error text is complete but hidden from the start. Refresh later changes only its
    // visibility, according to the status of the scan parameter.
    GraphTextInfo e{};
    e.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_FLAGS | VSLGT_COLOR | VSLGT_ALIGN | VSLGT_FONT;
    e.visible = 0;
    e.flags = VSLGTF_CENTER | VSLGTF_BACKGROUND;
    e.data.text = const_cast<wchar_t*>(T(L"Error"));
    e.data.length = -1;
    e.color = UTL_BlendColors(RGB(204, 0, 0), RGB(255, 255, 255), 0.5);
    e.align = 10;
    e.font.height = int32_t(56 * ScreenScale().y);
    e.font.weight = 700;
    e.font.angle = 300;
    std::wcscpy(e.font.face, L"Arial");
    v->textError = int32_t(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, WPARAM(-1), reinterpret_cast<LPARAM>(&e)));
}

// Takes design coordinates and scales them. The extra pixel is added after scaling and matches the
// one-pixel inset in Layout: at scale 1.5 an x of 60 becomes 91.
HWND Child(HWND w, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int cx, int cy,
           int id) {
    const Scale s = ScreenScale();
    return UTL_CreateChildControl(w, exStyle, cls, text, style, s.X(x) + 1, s.Y(y) + 1, s.X(cx), s.Y(cy), id);
}

// The position of an item is the value stored in the parameter, so the order of the items must not
// change even though their texts are translated. For a drop-down list the height of 120 includes
// the opened list.
HWND List(HWND w, std::initializer_list<const wchar_t*> items, int x, int y, int id) {
    HWND list = Child(w, 0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, x, y, 120, 120, id);
    for (const wchar_t* item : items) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(T(item)));
    return list;
}

// The settings above the graph get their final places here. The kind list and the buttons are
// created at 0, 0 with dummy sizes, and Layout moves them below the graph. The order of creation
// is also the tab order.
void CreateControls(HWND w, ScanWndData* d) {
    const ScanWindowKind* k = d->kind;
    DeviceContext* dev = d->device;
    const int h = k->topHeight;
    const DWORD numberEdit = ES_RIGHT | ES_AUTOHSCROLL | WS_TABSTOP;
    wchar_t label[DEV_PARAM_LABEL_LEN];
    DEV_FormatParamLabel(&dev->params[k->scanRange], label, DEV_LABEL_UNIT);
    Child(w, 0, L"BUTTON", label, BS_GROUPBOX, 0, 0, 270, h, MOLA_SCAN_RANGE_GROUP);
    if (k->rangeEdits) {
        Child(w, 0, L"STATIC", T(L"Min"), SS_LEFT, 30, 19, 30, 20, 13);
        Child(w, WS_EX_CLIENTEDGE, L"EDIT", L"", numberEdit, 60, 17, 60, 20, MOLA_SCAN_MIN);
        Child(w, 0, L"STATIC", T(L"Max"), SS_LEFT, 150, 18, 30, 20, 14);
        Child(w, WS_EX_CLIENTEDGE, L"EDIT", L"", numberEdit, 180, 17, 60, 20, MOLA_SCAN_MAX);
    }
    // Without the Min and Max edits this text moves up into their row, from 41 to 17.
    Child(w, 0, L"STATIC", L"", SS_LEFT, 30, k->rangeEdits ? 41 : 17, 180, 20, MOLA_SCAN_AVAILABLE);
    Child(w, 0, L"BUTTON", T(L"Show texts by"), BS_GROUPBOX, 271, 0, 180, h, 17);
    List(w, {L"None", L"Wavelength", L"Value", L"Both"}, 301, 17, MOLA_SCAN_TEXTS_BY);
    Child(w, 0, L"BUTTON", T(L"Show grids by"), BS_GROUPBOX, 452, 0, 180, h, 19);
    List(w, {L"None", L"X", L"Y", L"Both"}, 482, 17, MOLA_SCAN_GRIDS_BY);
    DEV_FormatParamLabel(&dev->params[k->bandWidth], label, DEV_LABEL_UNIT);
    Child(w, 0, L"BUTTON", label, BS_GROUPBOX, 633, 0, 120, h, MOLA_SCAN_BAND_GROUP);
    Child(w, WS_EX_CLIENTEDGE, L"EDIT", L"", numberEdit, 663, 17, 60, 20, MOLA_SCAN_BAND);
    // Entry 0 is absorbance and entry 1 intensity, and Command tests for exactly 1. A kind limited
    // to absorbance gets a list with a single entry.
    HWND kind = Child(w, 0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 0, 60, 120,
                      MOLA_SCAN_KIND);
    SendMessageW(kind, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(T(L"Absorbance")));
    if (!k->absorbanceOnly) SendMessageW(kind, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(T(L"Intensity")));
    SendMessageW(kind, CB_SETCURSEL, 0, 0);
    Child(w, 0, L"BUTTON", T(L"Make a scan"), BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 60, 20, MOLA_SCAN_MAKE);
    Child(w, 0, L"BUTTON", T(L"Run scanning"), BS_PUSHBUTTON, 0, 0, 60, 20, MOLA_SCAN_RUN);
    Child(w, 0, L"BUTTON", T(L"YFull"), BS_PUSHBUTTON, 0, 0, 60, 20, MOLA_SCAN_YFULL);
    Child(w, 0, L"BUTTON", T(L"YScale"), BS_PUSHBUTTON, 0, 0, 60, 20, MOLA_SCAN_YSCALE);
    Child(w, 0, L"BUTTON", T(L"Export"), BS_PUSHBUTTON, 0, 0, 60, 20, MOLA_SCAN_EXPORT);

    // The mask keeps a stored value within the four entries, so 5 selects entry 1. CB_SETCURSEL
    // sends no CBN_SELCHANGE, so setting the lists here triggers no refresh.
    SendDlgItemMessageW(w, MOLA_SCAN_TEXTS_BY, CB_SETCURSEL, Word(dev, k->showTextBy) & 3, 0);
    SendDlgItemMessageW(w, MOLA_SCAN_GRIDS_BY, CB_SETCURSEL, Word(dev, k->showGridsBy) & 3, 0);
    const uint32_t avail = Word(dev, k->availableRange);
    // The value type goes in the high word and the flags in the low word. The limits for Min and
    // Max are those at creation, while RangeEdited reads the available range anew each time.
    const uint32_t unsignedEdit = (uint32_t(VNT_UINT) << 16) | VSF_MINSET | VSF_MAXSET;
    if (k->rangeEdits)
        for (int id : {MOLA_SCAN_MIN, MOLA_SCAN_MAX})
            UTL_SetValidation(GetDlgItem(w, id), unsignedEdit, int(DPK_RANGE_FROM(avail)), int(DPK_RANGE_TO(avail)));
    UTL_SetValidation(GetDlgItem(w, MOLA_SCAN_BAND), unsignedEdit, int(k->bandMin), int(k->bandMax));
}

// ---- Layout -----------------------------------------------------------------------------------------

void Layout(HWND w, const ScanWindowKind* k) {
    // The settings row keeps its height, the button row sits at the bottom, and the graph gets
    // what is left between them.
    const Scale s = ScreenScale();
    RECT rc{};
    GetClientRect(w, &rc);
    const int clientBottom = rc.bottom;
    InflateRect(&rc, -1, -1);
    const int top = rc.top + s.Y(k->topHeight) + 1;
    const int rowH = s.Y(20);
    int graphBottom = clientBottom - s.Y(22);
    if (k->statusBar) {
        HWND status = GetDlgItem(w, MOLA_SCAN_STATUS);
        // A status bar places itself at the bottom of its parent on WM_SIZE, so this has to come
        // before its height is measured.
        SendMessageW(status, WM_SIZE, 0, 0);
        RECT sr{};
        GetWindowRect(status, &sr);
        graphBottom = clientBottom - (sr.bottom - sr.top) - rowH;
    }
    // In a very low window the button row can rise above the settings row. The graph height then
    // stops at 0 instead of turning negative.
    MoveWindow(Graph(w), rc.left, top, rc.right - rc.left, graphBottom > top ? graphBottom - top : 0, TRUE);
    const int width = rc.right - rc.left;
    const int ids[6] = {MOLA_SCAN_KIND, MOLA_SCAN_MAKE, MOLA_SCAN_RUN, MOLA_SCAN_YFULL, MOLA_SCAN_YSCALE,
                        MOLA_SCAN_EXPORT};
    // Multiplying before dividing spreads the remainder over the row: a width of 605 gives the
    // offsets 0, 100, 201, 302, 403 and 504. The first control is the combo box, whose height must
    // include its opened list.
    for (int i = 0; i < 6; ++i)
        MoveWindow(GetDlgItem(w, ids[i]), rc.left + i * width / 6, graphBottom, width / 6, i ? rowH : s.Y(120), TRUE);
    InvalidateRect(w, nullptr, TRUE);
}

// ---- Refresh ----------------------------------------------------------------------------------------

void SetPlotData(HWND g, int plot, uint32_t count, const double* x, const double* y) {
    // Refresh passes a count of 0 with null arrays when the kind has stored no scan.
    GraphPlotData data{0, count, const_cast<double*>(x), const_cast<double*>(y)};
    SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, WPARAM(plot), reinterpret_cast<LPARAM>(&data));
}

// Rebuilds the graph from the stored scan without asking the device. fromDevice is true only when
// the scan parameter was reported as updated, so scanShown does not run when merely the display
// options changed.
void Refresh(HWND w, ScanWndData* d, bool fromDevice) {
    const ScanWindowKind* k = d->kind;
    DeviceContext* dev = d->device;
    ScanView* v = d->view;
    HWND g = Graph(w);
    if (!g) return;
    // Cleared before the kind fills the view, so that the pointers of an earlier scan are not
    // drawn again if stored sets nothing.
    v->count = 0;
    v->x = v->y = nullptr;
    v->flags = nullptr;
    k->stored(dev, v);
    if (fromDevice && k->scanShown) k->scanShown(w, dev, v);
    const int unitOf = v->intensity ? k->intensityA : k->absorbanceA;
    PLT_snwprintf(d->text, 130, L"%s [%s]", T(v->intensity ? L"Intensity" : L"Absorbance"),
                  k->yUnit ? k->yUnit : dev->params[unitOf].unit);
    SetProp(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(d->text));
    SetPlotData(g, v->plotScan, uint32_t(v->count), v->x, v->y);
    // Sorts the points into flagPoints, which the marker plots below read, so it must follow
    // stored and come before the loop.
    MOLA_ScanSplitFlags(v);
    for (int f = 0; f < 3; ++f)
        SetPlotData(g, v->plotFlag[f], v->flagPoints[f].count, v->flagPoints[f].x, v->flagPoints[f].y);
    if (k->showLabels) k->showLabels(g, dev, v);
    else ShowChannelLabels(g, k, dev, v);
    GraphTextInfo e{};
    e.mask = VSLGT_VISIBLE;
    e.visible = DRV_PeekStatus(&dev->params[k->scanData]) != 0;
    SendMessageW(g, VSLM_GRAPH_SETTEXT, WPARAM(v->textError), reinterpret_cast<LPARAM>(&e));
    Redraw(w);
}

void ShowRange(HWND w, ScanWndData* d) {
    if (!d->kind->rangeEdits) return;
    const uint32_t range = Word(d->device, d->kind->scanRange);
    // Setting the text by code raises no EN_KILLFOCUS, so showing a value never counts as an edit
    // and writes nothing back.
    SetDlgItemInt(w, MOLA_SCAN_MIN, DPK_RANGE_FROM(range), FALSE);
    SetDlgItemInt(w, MOLA_SCAN_MAX, DPK_RANGE_TO(range), FALSE);
}

void ShowAvailable(HWND w, ScanWndData* d) {
    const int index = d->kind->availableRange;
    const uint32_t avail = Word(d->device, index);
    PLT_snwprintf(d->text, 130, L"%s: %u - %u %s", T(L"Available range"), unsigned(DPK_RANGE_FROM(avail)),
                  unsigned(DPK_RANGE_TO(avail)), d->device->params[index].unit);
    SetDlgItemTextW(w, MOLA_SCAN_AVAILABLE, d->text);
}

// Turns a parameter index into the matching refresh and ignores indexes the window does not show.
// The values come from the parameter table, which must already be up to date.
void Updated(HWND w, ScanWndData* d, int index) {
    const ScanWindowKind* k = d->kind;
    if (index == k->scanData) Refresh(w, d, true);
    else if (index == k->scanRange) ShowRange(w, d);
    else if (index == k->bandWidth) SetDlgItemInt(w, MOLA_SCAN_BAND, Word(d->device, k->bandWidth), FALSE);
    else if (index == k->availableRange) ShowAvailable(w, d);
}

// ---- Commands ---------------------------------------------------------------------------------------

uint32_t EditNumber(HWND w, int id) { return GetDlgItemInt(w, id, nullptr, FALSE); }

// A dropLevel of 0 selects the plain post. The edits are not refreshed by the result of the write
// but by the read that the callers post after it.
void PostWrite(ScanWndData* d, int index, uint32_t word, HWND w, uint32_t dropLevel) {
    ParamValue value{};
    value.u = word;
    if (dropLevel) DEV_PostWriteEx(d->device, d->kind->write, index, &value, w, OCM_RESULT, dropLevel);
    else DEV_PostWrite(d->device, d->kind->write, index, &value, w, OCM_RESULT);
}

// Runs when the focus leaves Min or Max, and id tells MOLA_ScanRangeFix which of the two was
// edited. Numbers it changed are put back into the edits before the write.
void RangeEdited(HWND w, ScanWndData* d, int id) {
    const ScanWindowKind* k = d->kind;
    DeviceContext* dev = d->device;
    const uint32_t avail = Word(dev, k->availableRange);
    const uint32_t lo = DPK_RANGE_FROM(avail), hi = DPK_RANGE_TO(avail);
    // An empty or unreadable edit counts as 0 here, because GetDlgItemInt returns 0 on failure,
    // and goes through the same correction as other input.
    uint32_t min = EditNumber(w, MOLA_SCAN_MIN), max = EditNumber(w, MOLA_SCAN_MAX);
    const uint32_t oldMin = min, oldMax = max;
    MOLA_ScanRangeFix(id == MOLA_SCAN_MAX, &min, &max, uint32_t(k->upperNm(dev)), lo, hi);
    if (min != oldMin) SetDlgItemInt(w, MOLA_SCAN_MIN, min, FALSE);
    if (max != oldMax) SetDlgItemInt(w, MOLA_SCAN_MAX, max, FALSE);
    const uint32_t pair = DPK_RANGE_MAKE(min, max);
    // Leaving an edit without a change of the range posts nothing, so tabbing through the controls
    // causes no device traffic.
    if (pair == Word(dev, k->scanRange)) return;
    PostWrite(d, k->scanRange, pair, w, 0);
    DEV_PostRead(dev, k->read, k->scanRange, w, DUIM_UPDATECONTROL);
}

void BandEdited(HWND w, ScanWndData* d) {
    const ScanWindowKind* k = d->kind;
    const uint32_t band = EditNumber(w, MOLA_SCAN_BAND);
    if (band == Word(d->device, k->bandWidth)) return;
    // The write goes first, so that the reads after it bring back the band width the device took.
    // The available range is read as well, which renews its text after a change of the band.
    PostWrite(d, k->bandWidth, band, w, 3);
    DEV_PostReadEx(d->device, k->read, k->bandWidth, w, DUIM_UPDATECONTROL, 3);
    DEV_PostReadEx(d->device, k->read, k->availableRange, w, DUIM_UPDATECONTROL, 3);
}

// X is set to the kind's full wavelength range in both modes. Y is either scaled to the data or
// set to fixed limits: -10 to 120 for intensity and -100 to 1200 for absorbance.
void SetAxes(HWND w, ScanWndData* d, bool fitY) {
    HWND g = Graph(w);
    GraphAxisInfo x{};
    x.mask = VSLGA_MIN | VSLGA_MAX;
    x.min = d->kind->lowerNm(d->device);
    x.max = d->kind->upperNm(d->device);
    SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&x));
    if (fitY) {
        SendMessageW(g, VSLM_GRAPH_AUTOSCALE, 2, 80 << 16);
    } else {
        const bool intensity = d->view->intensity != 0;
        GraphAxisInfo y{};
        y.mask = VSLGA_MIN | VSLGA_MAX;
        y.min = intensity ? -10 : -100;
        y.max = intensity ? 120 : 1200;
        SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&y));
    }
    Redraw(w);
}

void MakeScan(HWND w, ScanWndData* d) {
    const ScanWindowKind* k = d->kind;
    if (!k->scanPosts) {
        // The driver's measurement reads the scans; the window only shows them.
        Update(w, k->scanData);
        return;
    }
    if (k->scanAsked) k->scanAsked(d->device);
    // The kind has to know whether intensity or absorbance is wanted before the read is posted.
    k->want(d->device, d->view->intensity);
    DEV_PostRead(d->device, k->read, k->scanData, w, DUIM_UPDATECONTROL);
}

// Only switches the flag and the button text, which names what the next click does. The scans
// themselves are made by WM_TIMER, so the first one comes with the next tick.
void ToggleScanning(HWND w, ScanWndData* d) {
    ScanView* v = d->view;
    v->continuous = !v->continuous;
    SetDlgItemTextW(w, MOLA_SCAN_RUN, T(v->continuous ? L"Stop scanning" : L"Run scanning"));
    if (!v->continuous && d->kind->scanningOff) d->kind->scanningOff(d->device);
}

void Export(HWND w, ScanWndData* d) {
    const ScanWindowKind* k = d->kind;
    const ScanView* v = d->view;
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    // The file type is remembered behind a pointer in the kind, so windows of the same kind share
    // the last choice. Type 1 is the picture, and the others are stored as 0.
    int type = *k->exportType;
    const wchar_t* name = k->exportName ? k->exportName : v->intensity ? L"s06scan_int" : L"s06scan_abs";
    if (!FDLG_ShowSaveDialog(nullptr, w, nullptr, settings ? settings->Data : L"", name, IDS_FILTER_TEXT_EMF, &type,
                             &path))
        return;
    if (type == 1) {
        DLA_SaveScanGraphPicture(w, Graph(w), path, 1, L"CCD_scan");
        *k->exportType = 1;
    } else if (k->exportView) {
        // A kind with its own export replaces the plain text of points.
        DLA_Export(w, path, L"CCD_scan", [&] { return k->exportView(path, d->device, v); });
        *k->exportType = 0;
    } else {
        // Points announced without their arrays are not written.
        if (!(v->count > 0 && (!v->x || !v->y || !v->flags)))
            DLA_Export(w, path, L"CCD_scan",
                       [&] { return k->exportText(path, v->count, v->x, v->y, v->flags, v->intensity); });
        *k->exportType = 0;
    }
    // The path belongs to this function once the dialog has succeeded, so each branch above must
    // reach this line.
    std::free(path);
}

// Known ids return true even for notifications that need no action, so false means an unknown id.
// The edits act on EN_KILLFOCUS, which means on the finished number and not on each key.
bool Command(HWND w, ScanWndData* d, int id, int code) {
    const ScanWindowKind* k = d->kind;
    DeviceContext* dev = d->device;
    switch (id) {
        case MOLA_SCAN_MIN:
        case MOLA_SCAN_MAX:
            if (code == EN_KILLFOCUS && k->rangeEdits) RangeEdited(w, d, id);
            return true;
        case MOLA_SCAN_BAND:
            if (code == EN_KILLFOCUS) BandEdited(w, d);
            return true;
        case MOLA_SCAN_TEXTS_BY:
            if (code != CBN_SELCHANGE) return true;
            // This is a display option kept in the parameter table. No write to the device is
            // posted, and Refresh reads the value back from there for the labels.
            DRV_StoreValue(&dev->params[k->showTextBy],
                           double(SendDlgItemMessageW(w, MOLA_SCAN_TEXTS_BY, CB_GETCURSEL, 0, 0) & 3));
            Refresh(w, d, false);
            return true;
        case MOLA_SCAN_GRIDS_BY: {
            if (code != CBN_SELCHANGE) return true;
            const uint32_t grids = uint32_t(SendDlgItemMessageW(w, MOLA_SCAN_GRIDS_BY, CB_GETCURSEL, 0, 0) & 3);
            DRV_StoreValue(&dev->params[k->showGridsBy], double(grids));
            SetProp(Graph(w), VSLP_GRAPH_XGRID, grids & 1);
            SetProp(Graph(w), VSLP_GRAPH_YGRID, (grids >> 1) & 1);
            Redraw(w);
            return true;
        }
        case MOLA_SCAN_KIND:
            if (code != CBN_SELCHANGE || k->absorbanceOnly) return true;
            // The flag must change first, because Refresh chooses the data and unit by it and
            // SetAxes the fixed Y limits.
            d->view->intensity = SendDlgItemMessageW(w, MOLA_SCAN_KIND, CB_GETCURSEL, 0, 0) == 1;
            Refresh(w, d, false);
            SetAxes(w, d, false);
            return true;
        case MOLA_SCAN_MAKE: MakeScan(w, d); return true;
        case MOLA_SCAN_RUN: ToggleScanning(w, d); return true;
        case MOLA_SCAN_YFULL: SetAxes(w, d, false); return true;
        case MOLA_SCAN_YSCALE: SetAxes(w, d, true); return true;
        case MOLA_SCAN_EXPORT:
        case MOLA_SCAN_MENU_EXPORT: Export(w, d); return true;
        default: return false;
    }
}

// A missing or too short parameter table, failed memory or a refused attach all end the dialog
// with -1 and leave no data on the window. FALSE is returned on success too, which tells the
// dialog manager not to set the default focus.
BOOL Create(const ScanWindowKind* k, HWND w, LPARAM lParam) {
    auto* dev = reinterpret_cast<DeviceContext*>(lParam);
    auto* d = HasTable(k, dev) ? static_cast<ScanWndData*>(std::calloc(1, sizeof(ScanWndData))) : nullptr;
    ScanView* view = d ? k->attach(dev, w) : nullptr;
    if (!view) {
        std::free(d);
        EndDialog(w, -1);
        return FALSE;
    }
    d->device = dev;
    d->view = view;
    d->kind = k;
    // Graph finds its control through this pointer, so it must be stored before the graph is set
    // up or a command is run.
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
    // A kind with build gets just the styled graph and makes the rest itself. It also gets no
    // timer from here.
    if (k->build) {
        HWND g = UTL_CreateChildControl(w, 0, L"VslGraphClass", L"", WS_TABSTOP | VSLS_NOTIFY, 0, 0, 10, 10,
                                        GraphId(k));
        GraphLook(g, k, view);
        k->build(w, dev, view);
        return FALSE;
    }
    k->want(dev, view->intensity);

    const Scale s = ScreenScale();
    if (k->statusBar) {
        UTL_CreateChildControl(w, 0, STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, 0, 0, 0, s.Y(22), MOLA_SCAN_STATUS);
        GUI_SetStatusParts(w, MOLA_SCAN_STATUS, 2, "400:*");
    }
    UTL_CreateChildControl(w, 0, L"VslGraphClass", L"", WS_TABSTOP | VSLS_NOTIFY, 0, 0, 10, 10, MOLA_SCAN_GRAPH);
    SetupGraph(w, d);
    CreateControls(w, d);
    Layout(w, k);
    dev->panelTicks = 0;
    // Selecting the entry by code sends no notification, so the command is called directly, as if
    // the user had chosen intensity. The graph and the controls must exist by now.
    if (k->startsOnIntensity && k->startsOnIntensity(dev)) {
        SendDlgItemMessageW(w, MOLA_SCAN_KIND, CB_SETCURSEL, 1, 0);
        Command(w, d, MOLA_SCAN_KIND, CBN_SELCHANGE);
    }
    UTL_CenterOnMonitor(w);
    ShowWindow(w, SW_HIDE);
    SetTimer(w, kTimer, k->periodMs(dev), nullptr);
    // This is a toggle, so it starts scanning only if attach returned a view with continuous at 0.
    if (k->startScanning) SendMessageW(w, WM_COMMAND, MOLA_SCAN_RUN, 0);
    SendMessageW(w, WM_COMMAND, MOLA_SCAN_YFULL, 0);
    if (k->rangeEdits) Update(w, k->scanRange);
    Update(w, k->bandWidth);
    Update(w, k->availableRange);
    return FALSE;
}

// The kind's handler or the removal of the edit validation comes first, while the block and view
// are still valid. The window pointer is cleared before the block is freed, so that later messages
// find null.
void Destroy(HWND w, ScanWndData* d) {
    KillTimer(w, kTimer);
    if (d->kind->handle) d->kind->handle(w, d->device, d->view, WM_DESTROY, 0, 0);
    else
        for (int id : {MOLA_SCAN_MIN, MOLA_SCAN_MAX, MOLA_SCAN_BAND})
            if (HWND edit = GetDlgItem(w, id)) UTL_RemoveValidation(edit);
    d->kind->detach(d->device, w, d->view);
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    std::free(d);
}

}  // namespace

// Kinds call this from their own dialog procedure. WM_INITDIALOG comes before the data check
// because it creates the data, and messages without data return FALSE for the default handling.
INT_PTR CCDD_ScanWndProcOf(const ScanWindowKind* k, HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return Create(k, w, lParam);
    if (message == WM_CLOSE) {
        // Closing only hides the window, so its view and timer live on. Continuous scanning then
        // goes on only for kinds with scanWhileHidden.
        ShowWindow(w, SW_HIDE);
        return TRUE;
    }
    ScanWndData* d = DataOf(w);
    if (!d || !HasTable(k, d->device)) return FALSE;
    // A kind with handle gets nearly all messages itself and must supply place as well. WM_DESTROY
    // and WM_NOTIFY stay with the common code below, which frees the data and opens the graph's
    // menu.
    if (k->handle && message != WM_DESTROY && message != WM_NOTIFY) {
        if (message == WM_SIZE) {
            k->place(w, d->device, d->view);
            return TRUE;
        }
        if (message == WM_WINDOWPOSCHANGING) {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (pos && !(pos->flags & SWP_NOSIZE)) {
                // These minimum sizes are used as plain pixels, without the screen scale applied
                // to the standard window below.
                pos->cx = pos->cx < k->minCx ? k->minCx : pos->cx;
                pos->cy = pos->cy < k->minCy ? k->minCy : pos->cy;
            }
        }
        return k->handle(w, d->device, d->view, message, wParam, lParam);
    }
    switch (message) {
        case WM_DESTROY: Destroy(w, d); return FALSE;
        case WM_SIZE: Layout(w, k); return TRUE;
        case WM_SETFOCUS:
            for (int index : {k->scanData, k->scanRange, k->bandWidth}) Update(w, index);
            InvalidateRect(w, nullptr, TRUE);
            return TRUE;
        case WM_WINDOWPOSCHANGING: {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            const Scale s = ScreenScale();
            if (pos && !(pos->flags & SWP_NOSIZE)) {
                // The minimum size grows with the screen scale: at 1.5 it is 510 by 345. Moves
                // without a size change are left alone, because cx and cy mean nothing then.
                if (pos->cx < s.X(340)) pos->cx = s.X(340);
                if (pos->cy < s.Y(230)) pos->cy = s.Y(230);
            }
            return FALSE;
        }
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const GraphNotify*>(lParam);
            if (n && n->hdr.idFrom == UINT_PTR(GraphId(k)) && n->hdr.code == UINT(VSLN_GRAPH_RBUTTONDOWN)) {
                // The graph reports the click in its own client coordinates, while the menu needs
                // screen coordinates.
                POINT p{n->x, n->y};
                ClientToScreen(n->hdr.hwndFrom, &p);
                k->menu(w, p.x, p.y);
                return TRUE;
            }
            return FALSE;
        }
        case WM_COMMAND: return Command(w, d, LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
        case WM_TIMER:
            if (wParam != kTimer) return FALSE;
            // A scan on every tick; the request worker serialises them.
            if (d->view->continuous && (k->scanWhileHidden || IsWindowVisible(w))) {
                MakeScan(w, d);
                Update(w, k->scanRange);
                Update(w, k->bandWidth);
            }
            return TRUE;
        case SCANM_RUN:
            if (!k->runMessage) return FALSE;
            // lParam is the wanted state and must be exactly 0 or 1, since the flag holds only
            // these after a toggle. A 2 would differ each time and switch the state on every
            // message.
            if (int32_t(lParam) != d->view->continuous) ToggleScanning(w, d);
            return TRUE;
        case DUIM_UPDATECONTROL: Updated(w, d, int(wParam)); return TRUE;
        default: return FALSE;
    }
}

// The device pointer travels as the dialog's parameter and reaches Create with WM_INITDIALOG. proc
// has to pass its messages to CCDD_ScanWndProcOf with its kind. A null device or procedure gives a
// null window.
HWND CCDD_CreateScanWindow(DeviceContext* dev, HINSTANCE instance, DLGPROC proc) {
    if (!dev || !proc) return nullptr;
    wchar_t title[160];
    PLT_swprintf(title, 160, L"%s (SN %s)", TR_TranslateDevText(L"Scanning..."), DEV_GetSerial(dev));
    const DWORD style = 0x00CD0080;  // caption, system menu, sizing border, maximise box
    return UTL_CreateDialogTemplate(instance, dev->notifyWnd, style, title, 0, 0, 400, 300, proc,
                                    reinterpret_cast<LPARAM>(dev));
}

void CCDD_ScanWindowExport(HWND window) {
    if (ScanWndData* d = window ? DataOf(window) : nullptr) Export(window, d);
}

// The view is handed back to the kind when the window is destroyed, so the pointer must not be
// kept beyond that. A null window or one without data gives null.
ScanView* CCDD_ScanWindowView(HWND window) {
    const ScanWndData* d = window ? DataOf(window) : nullptr;
    return d ? d->view : nullptr;
}

// Returns 0 only without a DC or overlay info. An empty scan draws nothing but still returns 1.
int CCDD_DrawMinMax(HDC dc, const GraphOverlayInfo* view, uint32_t count, const double* y) {
    if (!view || !dc) return 0;
    if (count == 0 || !y) return 1;
    double lo = 0, hi = 0;
    NUM_GetSpan(count, y, nullptr, nullptr, &lo, &hi);
    wchar_t text[96];
    PLT_snwprintf(text, 96, L"MIN: %.2f, MAX: %.2f", lo, hi);
    HFONT font = DUI_CreateGraphTextFont(dc);
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    const COLORREF oldColor = SetTextColor(dc, RGB(0, 0, 0));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    // With this alignment the point given to TextOutW is the lower right corner of the text, so it
    // ends 5 pixels inside the plot area whatever its length.
    const UINT oldAlign = SetTextAlign(dc, TA_RIGHT | TA_BOTTOM);
    TextOutW(dc, view->plotRight - 5, view->plotBottom - 5, text, int(std::wcslen(text)));
    SetTextAlign(dc, oldAlign);
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldColor);
    // The old font must be selected back before the new one is deleted, because a GDI font should
    // not be deleted while a DC still holds it.
    if (oldFont) SelectObject(dc, oldFont);
    if (font) DeleteObject(font);
    return 1;
}
