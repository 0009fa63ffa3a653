// The CCD testers' scan windows as rows of the family's scan window: the
// core keeps the record, the graph's look, closing, the context menu and the
// save dialog; this file builds the testers' own controls and reacts to them.
// The two testers differ in a few traits (where the scan comes from, how many
// channel markers, the LED or the calibration and peak rows).
#include "drivers/ccd/ui/ccd_tester_scan_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ccd/ui/ccd_scan_window.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/colors.h"
#include "foundation/numerics.h"
#include "foundation/peak_fit.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

// Runs both testers' scan windows on the family's window core, with one traits row for each
// tester's records and functions. The core calls the hooks listed in the two kinds near the end:
// Attach makes the zeroed record and sets its traits, Build makes graph objects and controls,
// Layout places them, and Handle takes the other messages. A timer tick becomes CCDT_SCAN_REFRESH,
// which copies the last scan into the CcdTesterScanView, updates curve and markers and, for
// DUNOK-CCD, searches the peaks again. Buttons mostly send the same CCDT_SCAN messages, so each
// operation has one path. The traits must be set before Build runs.
struct CcdTesterTraits {
    bool dunok;            // calibration, peaks and filter rows; markers at the scan's x
    int paramCount;
    int channels;          // markers: A..H and, for DUNOK-CCD, Math
    int indexA;            // "CCD index" A; Math's index follows H
    // Used to find out whether a channel's signal is disabled, which hides its marker.
    int signalA;           // "Signal" A; Math follows H
    int recordFormat;
    // The record whose text buffer Send fills before it posts the action.
    int commandRecord;
    int (*action)(DeviceContext* dev, int index);
    double fitXMax;        // the fit's x range while no scan is shown
    const wchar_t* yLabel;
    const wchar_t* recordSource;
    // The last scan into the view's count, x, y, rate and markers' values;
    // true when a new scan came or what the graph shows of it changed.
    bool (*copy)(DeviceContext* dev, CcdTesterScanView* v);
    // Returns 0 when the record file was opened; Record reports anything else to the user.
    int (*recStart)(DeviceContext* dev, const CcdTesterScanView* v);
    int (*recStop)(DeviceContext* dev);
    // May give null; a recording runs only when the result exists and its active flag is set.
    CcdTesterRecording* (*recording)(DeviceContext* dev);
};

namespace {

// Must stay 1, because the core ends timer 1 for a window with its own controls.
constexpr UINT_PTR kTimer = 1;
// 25 ticks a second, faster than scans need to come; Refresh skips the ticks that bring nothing
// new.
constexpr UINT kPeriodMs = 40;
// Refresh stops the recording once it holds more rows than this, so at 100000 or just above.
constexpr uint32_t kMaxRows = 99999;
// About seven ticks without a scan before the graph says NO DATA.
constexpr double kNoDataMs = 300;
constexpr int kRowH = 22;
// A COLORREF holds blue in its high byte and red in its low one, so 0xCC0000 is blue and 0xCC is
// red.
constexpr COLORREF kCurve = 0xCC0000;
constexpr COLORREF kRed = 0xCC;

const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }
// The cast holds only while the ScanView named base is the first member of CcdTesterScanView.
CcdTesterScanView* Tester(ScanView* v) { return reinterpret_cast<CcdTesterScanView*>(v); }
HWND Graph(HWND w) { return GetDlgItem(w, CCDT_SCAN_GRAPH); }
void SetProp(HWND g, int id, LPARAM value) { SendMessageW(g, VSLM_SETPROP, WPARAM(id), value); }
void Redraw(HWND w) { SendMessageW(Graph(w), VSLM_GRAPH_REDRAW, VSLGU_ALL, 0); }
bool Checked(HWND w, int id) { return SendDlgItemMessageW(w, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// ---- The two testers ------------------------------------------------------------------------------

bool SetChanged(double* to, double value) { return DRV_CopyChanged(to, &value, 1); }

bool DunokCopy(DeviceContext* dev, CcdTesterScanView* v) {
    // Taken before the copy below overwrites v->dunok; otherwise a new scan could not be told from
    // the one shown.
    const uint32_t shownScan = v->dunok.scans;
    bool samplesChanged = false;
    if (!DUNOKCCD_CopyShown(dev, &v->dunok, v->x, v->y, &samplesChanged)) return false;
    const DunokScanState& s = v->dunok;
    v->rate = s.sampleRate;
    // Keeps every later loop and pointer within the record's x and y arrays.
    const uint32_t count = std::min<uint32_t>(s.count, DUNOKCCD_MAX_SAMPLES);
    bool changed = s.scans != shownScan || count != v->count || samplesChanged;
    v->count = count;
    for (int i = 0; i < DUNOKCCD_CHANNELS; ++i) {
        const uint32_t n = DRV_PeekWord(&dev->params[DUNOKCCD_INDEX_A + i]);
        // A channel's index becomes the x of that sample. In a scan of 2048 points index 100 gives
        // x[100], while 3000 lies outside and is used as the position itself. The |= always
        // evaluates its right side, so each marker is stored even after an earlier one has
        // changed.
        changed |= SetChanged(&v->markerX[i], n < v->count ? v->x[n] : double(n));
        changed |= SetChanged(&v->markerY[i], s.channel[i]);
    }
    return changed;
}

bool OrvkCopy(DeviceContext* dev, CcdTesterScanView* v) {
    const uint32_t shownScan = v->orvk.scans;
    if (!ORVK_CopyState(dev, &v->orvk)) return false;
    // The count starts at 0 in the zeroed record, so the first successful copy always counts as a
    // change.
    bool changed = v->orvk.scans != shownScan || v->count != ORVK_SAMPLES;
    v->count = ORVK_SAMPLES;
    // The x values are plain sample numbers; after the first pass they no longer differ and add
    // nothing to changed.
    for (uint32_t i = 0; i < ORVK_SAMPLES; ++i) changed |= SetChanged(&v->x[i], i);
    changed |= DRV_CopyChanged(v->y, v->orvk.y, ORVK_SAMPLES);
    for (int i = 0; i < ORVK_CHANNELS; ++i) {
        changed |= SetChanged(&v->markerX[i], DRV_PeekWord(&dev->params[ORVK_INDEX_A + i]));
        changed |= SetChanged(&v->markerY[i], v->orvk.channel[i]);
    }
    return changed;
}

// Turns a sample's x into the displayed one. With the starting values 1.315 and 190, x = 100 is
// shown as 321.5. The arrays keep the uncalibrated x, so switching calibration off needs no new
// scan.
double Shown(const CcdTesterScanView* v, double x) { return v->calibrated ? v->scaleS * x + v->offsetO : x; }

// Needs at least one sample, since count - 1 would wrap round at 0; Record checks this before it
// calls. The recording gets the x range as displayed, calibrated or not.
int DunokRecStart(DeviceContext* dev, const CcdTesterScanView* v) {
    return DUNOKCCD_RecStart(dev, DRV_PeekWord(&dev->params[DUNOKCCD_RECORD_FORMAT]), int(v->count), v->rate,
                             Shown(v, v->x[0]), Shown(v, v->x[v->count - 1]));
}

int OrvkRecStart(DeviceContext* dev, const CcdTesterScanView* v) {
    return ORVK_RecStart(dev, DRV_PeekWord(&dev->params[ORVK_RECORD_FORMAT]), int(v->count));
}

// Designated initialisers have to keep the order of the struct's fields. Until a scan has come,
// Zoom spans x from 0 to fitXMax: 8191 here and 1023 for the other tester.
const CcdTesterTraits kDunokTraits = {
    .dunok = true,
    .paramCount = DUNOKCCD_PARAM_COUNT,
    .channels = DUNOKCCD_CHANNELS,
    .indexA = DUNOKCCD_INDEX_A,
    .signalA = DUNOKCCD_SIGNAL_A,
    .recordFormat = DUNOKCCD_RECORD_FORMAT,
    .commandRecord = DUNOKCCD_COMMAND,
    .action = DUNOKCCD_Action,
    .fitXMax = 8191,
    .yLabel = L"Signal",
    .recordSource = L"DUNOKCCD_rec",
    .copy = DunokCopy,
    .recStart = DunokRecStart,
    .recStop = DUNOKCCD_RecStop,
    .recording = DUNOKCCD_Recording,
};

const CcdTesterTraits kOrvkTraits = {
    .dunok = false,
    .paramCount = ORVK_PARAM_COUNT,
    .channels = ORVK_CHANNELS,
    .indexA = ORVK_INDEX_A,
    .signalA = ORVK_SIGNAL_A,
    .recordFormat = ORVK_RECORD_FORMAT,
    .commandRecord = ORVK_COMMAND,
    .action = ORVK_Action,
    .fitXMax = 1023,
    .yLabel = L"Signal [mV]",
    .recordSource = L"ORVAN_rec",
    .copy = OrvkCopy,
    .recStart = OrvkRecStart,
    .recStop = ORVK_RecStop,
    .recording = ORVK_Recording,
};

// ---- Creation -------------------------------------------------------------------------------------

HWND Make(HWND w, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    // The 10 by 10 size is provisional, as Layout gives the real one. For a child window the menu
    // argument carries the control's id.
    HWND c = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, w,
                             reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
    // Without this message the control would draw in the old system font, and Layout's text
    // measuring would use that font too.
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return c;
}

bool SignalDisabled(const DeviceContext* dev, int record) {
    // A device without a signal list, or a record that no signal refers to, counts as enabled.
    for (int k = 0; dev->signals && k < dev->signalCount; ++k)
        if (dev->signals[k].pidx == record) return dev->signals[k].disabled != 0;
    return false;
}

int InsertLine(HWND g, const GraphLineInfo& line) {
    // The graph's answer is the line's index, which later messages need to address the line.
    return int(SendMessageW(g, VSLM_GRAPH_INSERTLINE, WPARAM(-1), reinterpret_cast<LPARAM>(&line)));
}

void GraphObjects(HWND g, CcdTesterScanView* v) {
    // Makes every graph object once and keeps its index in the record; Refresh and ShowPeaks later
    // only change these objects and insert none.
    const CcdTesterTraits* t = v->traits;
    DeviceContext* dev = v->device;
    SetProp(g, VSLP_GRAPH_LEGENDPOS, 3);
    SetProp(g, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(T(L"Index")));
    SetProp(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(T(t->yLabel)));
    SetProp(g, VSLP_GRAPH_XGRID, 0);
    SetProp(g, VSLP_GRAPH_YGRID, 0);
    if (!t->dunok) {
        // Behind the curves, so it is drawn first.
        GraphTextInfo nd{};
        nd.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_FLAGS | VSLGT_COLOR | VSLGT_ALIGN | VSLGT_FONT;
        // The mask includes VSLGT_VISIBLE, so this 0 takes effect and the text starts hidden until
        // Refresh finds the scans too old.
        nd.visible = 0;
        nd.flags = VSLGTF_CENTER | VSLGTF_BACKGROUND;
        nd.data.text = const_cast<wchar_t*>(T(L"NO DATA"));
        nd.data.length = -1;
        // Halfway from grey to white, about 191 in each colour channel, so the large letters stay
        // faint behind the curve.
        nd.color = UTL_BlendColors(RGB(128, 128, 128), RGB(255, 255, 255), 0.5);
        nd.align = 10;
        nd.font.height = 80;
        nd.font.weight = 700;
        std::wcscpy(nd.font.face, L"Arial");
        v->textNoData = int32_t(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, WPARAM(-1), reinterpret_cast<LPARAM>(&nd)));
    }
    GraphPlotInfo curve{};
    curve.mask = VSLGP_VISIBLE | VSLGP_LINE;
    curve.visible = 1;
    curve.lineStyle = PS_SOLID;
    curve.lineColor = kCurve;
    curve.lineWidth = 0.6;
    v->base.plotScan = int32_t(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, WPARAM(-1), reinterpret_cast<LPARAM>(&curve)));
    for (int i = 0; i < t->channels; ++i) {
        // Only DUNOK-CCD has the Math channel, and it is the last one; its marker gets its own
        // colour and shape.
        const bool math = t->dunok && i == DUNOKCCD_CHANNELS - 1;
        const COLORREF colour = math ? RGB(0, 204, 0) : RGB(128, 128, 128);
        GraphLineInfo m{};
        m.mask = VSLGL_VISIBLE | VSLGL_POINT | VSLGL_HPEN | VSLGL_VPEN | VSLGL_MARKER;
        // Decided once at creation: Refresh moves the markers but does not change whether they
        // show.
        m.visible = SignalDisabled(dev, t->signalA + i) ? 0 : 1;
        // Stands at the channel's index on the zero line until the first scan brings a value.
        m.point = {double(DRV_PeekWord(&dev->params[t->indexA + i])), 0};
        m.hStyle = 5;
        m.vStyle = 1;
        m.vColor = colour;
        m.vWidth = 0.5;
        m.markerShapes = math ? 8 : 3;
        m.markerColor = colour;
        m.markerWidth = 0.5;
        m.markerSize = 8.0;
        v->lineChannel[i] = InsertLine(g, m);
    }
    // The other tester gets no peak objects, so its peak indexes stay 0. Handle refuses
    // CCDT_SCAN_PEAKS for it; ShowPeaks would otherwise change whatever object has index 0.
    if (!t->dunok) return;
    // A fixed pool of peak lines, with texts and areas to match below. Visible stays 0 while the
    // mask names it, so all start hidden and ShowPeaks shows as many as were found.
    for (int k = 0; k < CCDT_SCAN_PEAKS_MAX; ++k) {
        GraphLineInfo p{};
        p.mask = VSLGL_VISIBLE | VSLGL_HPEN | VSLGL_VPEN | VSLGL_MARKER;
        p.hStyle = 5;
        p.hColor = kRed;
        p.vStyle = PS_SOLID;
        p.vColor = kRed;
        p.vWidth = 1.0;
        p.markerShapes = 3;
        p.markerColor = kRed;
        p.markerWidth = 1.0;
        p.markerSize = 12.0;
        v->lineIndex[k] = InsertLine(g, p);
    }
    for (int k = 0; k < CCDT_SCAN_PEAKS_MAX; ++k) {
        GraphTextInfo l{};
        l.mask = VSLGT_VISIBLE | VSLGT_COLOR | VSLGT_POINTER | VSLGT_ALIGN | VSLGT_OFFSET | VSLGT_FONT;
        l.color = 0xFF;
        l.align = 3;
        l.font.height = 16;
        l.font.weight = 400;
        std::wcscpy(l.font.face, L"Arial");
        l.lineStyle = 5;
        l.lineColor = 0xFF;
        l.lineWidth = 0.4;
        l.xOffset = 2;
        l.yOffset = 3;
        v->textIndex[k] = int32_t(SendMessageW(g, VSLM_GRAPH_INSERTTEXT, WPARAM(-1), reinterpret_cast<LPARAM>(&l)));
    }
    for (int k = 0; k < CCDT_SCAN_PEAKS_MAX; ++k) {
        GraphAreaInfo a{};
        a.mask = VSLGR_VISIBLE | VSLGR_KIND | VSLGR_PEN | VSLGR_BRUSH;
        a.kind = 1;
        a.penStyle = 2;
        a.penColor = 0xFF8080;
        a.penWidth = 0.4;
        a.brushStyle = 2;
        a.brushColor = 0xFF8080;
        a.brushHatch = 3;
        v->areaIndex[k] = int32_t(SendMessageW(g, VSLM_GRAPH_INSERTAREA, WPARAM(-1), reinterpret_cast<LPARAM>(&a)));
    }
}

// The validation attached here has to be taken off again before the edit goes, which Handle does
// at WM_DESTROY.
void FloatEdit(HWND w, int id, double value) {
    HWND e = Make(w, WS_EX_CLIENTEDGE, L"EDIT", L"", ES_RIGHT | ES_AUTOHSCROLL | WS_TABSTOP, id);
    UTL_SetValidation(e, (uint32_t(VNT_DOUBLE) << 16) | 3u);
    UTL_SetValidatedDouble(e, value);
}

void Build(HWND w, DeviceContext* dev, ScanView* view) {
    CcdTesterScanView* v = Tester(view);
    // GraphObjects reads the device and the traits from the record, so both must be there before
    // it is called.
    v->device = dev;
    // Set before the edits are made, as these are filled from the record. Calibration and peak
    // search start switched off, so the values matter only once a box is ticked.
    v->scaleS = 1.315;
    v->offsetO = 190.0;
    v->minHeight = 10.0;
    GraphObjects(Graph(w), v);
    const DWORD button = BS_PUSHBUTTON | WS_TABSTOP;
    Make(w, 0, L"BUTTON", T(L"Run"), button, CCDT_SCAN_RUN_BUTTON);
    Make(w, 0, L"BUTTON", T(L"Refresh"), button, CCDT_SCAN_REFRESH_BUTTON);
    Make(w, 0, L"BUTTON", T(L"Save to file"), button, CCDT_SCAN_SAVE_BUTTON);
    Make(w, 0, L"BUTTON", T(L"Fix zoom"), button, CCDT_SCAN_FIT);
    Make(w, 0, L"BUTTON", T(L"Zoom in"), button, CCDT_SCAN_ZOOM_IN);
    Make(w, 0, L"BUTTON", T(L"Zoom out"), button, CCDT_SCAN_ZOOM_OUT);
    Make(w, 0, L"BUTTON", T(L"Close"), button, CCDT_SCAN_CLOSE);
    Make(w, WS_EX_CLIENTEDGE, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, CCDT_SCAN_FRAME_EDIT);
    // 511 characters and the terminating zero just fill the typed array in Send.
    SendDlgItemMessageW(w, CCDT_SCAN_FRAME_EDIT, EM_LIMITTEXT, 511, 0);
    Make(w, 0, L"BUTTON", T(L"Send"), button, CCDT_SCAN_SEND_BUTTON);
    Make(w, 0, L"BUTTON", T(L"Record"), button, CCDT_SCAN_RECORD);
    if (v->traits->dunok) {
        Make(w, 0, L"BUTTON", T(L"WL=S*idx+O"), BS_AUTOCHECKBOX | WS_TABSTOP, CCDT_SCAN_CALIBRATE);
        Make(w, 0, L"BUTTON", T(L"Peaks"), BS_AUTOCHECKBOX | WS_TABSTOP, CCDT_SCAN_PEAKS_CHECK);
        // The captions' bare ids 40, 32, 34 and 37 are there for Layout, which places them by the
        // same numbers.
        Make(w, 0, L"STATIC", T(L"F:"), SS_LEFT, 40);
        HWND filter = Make(w, 0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, CCDT_SCAN_FILTER);
        // A row's number serves as the filter's value: Refresh selects the row that equals the
        // record, and a choice is passed on as its row.
        DUI_FillListCombo(filter, &dev->params[DUNOKCCD_FILTER]);
        Make(w, 0, L"STATIC", T(L"S:"), SS_LEFT, 32);
        FloatEdit(w, CCDT_SCAN_S_EDIT, v->scaleS);
        Make(w, 0, L"STATIC", T(L"O:"), SS_LEFT, 34);
        FloatEdit(w, CCDT_SCAN_O_EDIT, v->offsetO);
        Make(w, 0, L"STATIC", T(L"H:"), SS_LEFT, 37);
        FloatEdit(w, CCDT_SCAN_H_EDIT, v->minHeight);
        HWND method = Make(w, 0, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, CCDT_SCAN_METHOD);
        // The order is the meaning: the chosen row becomes peakMethod, and FindPeaks indexes its
        // table of positions with it. A new method needs its place in both.
        for (const wchar_t* m : {L"By halfwidth", L"By maximum", L"By area", L"By full-area", L"By gaussfit",
                                 L"By gaussfit2"})
            SendMessageW(method, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(T(m)));
        SendMessageW(method, CB_SETCURSEL, 0, 0);
    } else {
        Make(w, 0, L"STATIC", L"", SS_ICON | SS_CENTERIMAGE, CCDT_SCAN_LED_ICON);
        Make(w, 0, L"BUTTON", T(L"LED Off"), BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP, CCDT_SCAN_LED_BUTTON);
    }
    Make(w, 0, STATUSCLASSNAMEW, L"", 0, CCDT_SCAN_STATUS);
    // Part 0 says whether the scan runs, part 1 counts the recorded rows.
    GUI_SetStatusParts(w, CCDT_SCAN_STATUS, 2, "400:*");
    RECT rc{};
    GetClientRect(w, &rc);
    // The controls were made after the window got its size, so a size message is sent by hand to
    // have them laid out.
    SendMessageW(w, WM_SIZE, 0, MAKELPARAM(rc.right, rc.bottom));
    UTL_CenterOnMonitor(w);
    // The refresh comes first so that the zoom can fit a scan that is already there. Run is a
    // toggle: sent once on a zeroed record, it starts the timer, which goes on while the window is
    // hidden.
    SendMessageW(w, CCDT_SCAN_REFRESH, 0, 0);
    SendMessageW(w, CCDT_SCAN_ZOOM, 0, 0);
    SendMessageW(w, CCDT_SCAN_RUN, 0, 0);
    // Gives the icon and the button their off state before any scan has reported the real one.
    if (!v->traits->dunok) SendMessageW(w, CCDT_SCAN_LED, 0, 0);
    ShowWindow(w, SW_HIDE);
}

// ---- Layout -----------------------------------------------------------------------------------------

void Place(HWND w, int id, int x, int y, int cx, int cy) {
    if (HWND c = GetDlgItem(w, id)) MoveWindow(c, x, y, cx, cy, TRUE);
}

int TextWidth(HWND c, const wchar_t* text) {
    // A text that cannot be measured counts as 0 wide, so callers keep at least the width they
    // asked for.
    int size[2] = {};
    return UTL_MeasureText(c, text, size) ? size[0] : 0;
}

// The check box and the lists of the DUNOK-CCD rows are laid out for a font
// narrower than the default GUI font here: "WL=S*idx+O" and the longest
// peak methods and filter kernels lost their ends. Each keeps its width
// while its texts fit and otherwise grows to what they need beside the
// check mark or the drop-down arrow; the room on its right is free up to
// the next control of its row and "Close".
int CheckBoxWidth(HWND w, int id, int width) {
    HWND c = GetDlgItem(w, id);
    wchar_t text[64] = {};
    if (!c || !GetWindowTextW(c, text, 64)) return width;
    // With a text of 70 pixels, a check mark of 15 and edges of 2 the sum is 70 + 15 + 8 = 93,
    // which replaces a width of 80.
    return std::max(width, TextWidth(c, text) + GetSystemMetrics(SM_CXMENUCHECK) + 4 * GetSystemMetrics(SM_CXEDGE));
}

int ListWidth(HWND w, int id, int width) { return UTL_FitListWidth(GetDlgItem(w, id), width); }

void Layout(HWND w, DeviceContext*, ScanView* view) {
    const CcdTesterScanView* v = Tester(view);
    RECT rc{};
    GetClientRect(w, &rc);
    HWND status = GetDlgItem(w, CCDT_SCAN_STATUS);
    // A status bar places and sizes itself on WM_SIZE, so this comes before its height is
    // measured.
    SendMessageW(status, WM_SIZE, 0, 0);
    RECT sr{};
    GetWindowRect(status, &sr);
    const int h = rc.bottom - (sr.bottom - sr.top);
    // Two button rows sit right above the status bar. With a client height of 300 and a bar of 22,
    // h is 278, the upper row starts at 234 and the lower at 256.
    const int top = h - 2 * kRowH, bottom = h - kRowH;
    // The graph takes the rest; in a very low window its height stops at 0 instead of going
    // negative.
    Place(w, CCDT_SCAN_GRAPH, 0, 0, rc.right, top > 0 ? top : 0);
    const int upper[] = {CCDT_SCAN_RUN_BUTTON, CCDT_SCAN_REFRESH_BUTTON, CCDT_SCAN_SAVE_BUTTON, CCDT_SCAN_FIT,
                         CCDT_SCAN_ZOOM_IN, CCDT_SCAN_ZOOM_OUT};
    for (int i = 0; i < 6; ++i) Place(w, upper[i], 80 * i, top, 80, kRowH);
    Place(w, CCDT_SCAN_CLOSE, rc.right - 80, top, 80, 2 * kRowH);
    Place(w, CCDT_SCAN_FRAME_EDIT, 0, bottom, 320, kRowH);
    Place(w, CCDT_SCAN_SEND_BUTTON, 320, bottom, 80, kRowH);
    Place(w, CCDT_SCAN_RECORD, 400, bottom, 80, kRowH);
    if (v->traits->dunok) {
        // May grow to 160 before it meets the Peaks box at 640.
        Place(w, CCDT_SCAN_CALIBRATE, 480, top, CheckBoxWidth(w, CCDT_SCAN_CALIBRATE, 80), kRowH);
        Place(w, CCDT_SCAN_PEAKS_CHECK, 640, top, 160, kRowH);
        Place(w, 40, 800, top + 3, 20, kRowH);
        // For a drop-down list the height of 200 includes the opened list; the closed box keeps
        // its own height.
        Place(w, CCDT_SCAN_FILTER, 820, top, ListWidth(w, CCDT_SCAN_FILTER, 60), 200);
        Place(w, 32, 480, bottom + 3, 20, kRowH);
        Place(w, CCDT_SCAN_S_EDIT, 500, bottom, 60, kRowH);
        Place(w, 34, 560, bottom + 3, 20, kRowH);
        Place(w, CCDT_SCAN_O_EDIT, 580, bottom, 60, kRowH);
        Place(w, 37, 640, bottom + 3, 20, kRowH);
        Place(w, CCDT_SCAN_H_EDIT, 660, bottom, 60, kRowH);
        Place(w, CCDT_SCAN_METHOD, 720, bottom, ListWidth(w, CCDT_SCAN_METHOD, 80), 200);
    } else {
        Place(w, CCDT_SCAN_LED_ICON, 504, top, 24, 2 * kRowH);
        Place(w, CCDT_SCAN_LED_BUTTON, 528, top, 80, 2 * kRowH);
    }
    InvalidateRect(w, nullptr, TRUE);
}

// ---- Peaks ----------------------------------------------------------------------------------------

void FindPeaks(CcdTesterScanView* v) {
    // Cleared first, so an early return leaves no peaks and ShowPeaks then hides the earlier ones.
    v->peakCount = 0;
    // A peak needs a neighbour on each side, hence at least three samples.
    if (!v->peaksOn || v->count < 3) return;
    const uint32_t n = v->count;
    double baseline = 0;
    NUM_GetSpan(n, v->y, nullptr, nullptr, &baseline, nullptr);
    int found[CCDT_SCAN_PEAKS_MAX];
    const int peaks = NUM_FindPeaks(n, v->y, v->minHeight, 1.0, CCDT_SCAN_PEAKS_MAX, found);
    const int method = v->peakMethod;
    for (int k = 0; k < peaks; ++k) {
        const uint32_t at = uint32_t(found[k]);
        double px = v->x[at], py = v->y[at];
        double mean = 0, xAt = 0;
        // When the helper succeeds, its averaged position and value replace those of the single
        // sample.
        if (NUM_AverageEqualX(n, v->x, v->y, at, &mean, &xAt)) {
            px = xAt;
            py = mean;
        }
        // Stands when the analysis below fails; the peak then keeps its position, and its area
        // shrinks to the one sample at the top.
        double height = py - baseline;
        double half = 0, centre = 0, area = 0, full = 0, gauss = 0, gauss2 = 0;
        int left = int(at), right = int(at);
        // Null goes in for the results of methods that were not chosen, so only the selected one
        // is asked for.
        if (NUM_AnalysePeak(n, v->x, v->y, at, v->minHeight, nullptr, &half, &centre, &left, &right,
                            method == 2 ? &area : nullptr, method == 3 ? &full : nullptr,
                            method == 4 ? &gauss : nullptr, method == 5 ? &gauss2 : nullptr, nullptr, 0)) {
            // In the order of the method list: row 2, By area, takes the third entry. Row 1, By
            // maximum, skips the replacement and keeps the peak's own position and top.
            const double byMethod[] = {centre, px, area, full, gauss, gauss2};
            if (method != 1) {
                px = byMethod[std::clamp(method, 0, 5)];
                // Moves the marker down to half height. With a top of 100 and half = 40 it sits at
                // 60, and the height below becomes 80.
                py -= half;
            }
            height = 2 * half;
        }
        const int last = int(n) - 1;
        // ShowPeaks turns these bounds into pointers and a count, so they must lie inside the scan
        // and in order. For 100 samples, -2 and 105 become 0 and 99.
        left = std::clamp(left, 0, last);
        right = std::clamp(right, left, last);
        v->peakIndex[k] = int32_t(at);
        v->peakX[k] = px;
        v->peakY[k] = py;
        v->peakHeight[k] = height;
        v->peakFrom[k] = left;
        v->peakTo[k] = right;
    }
    v->peakCount = peaks;
}

void ShowPeaks(HWND g, CcdTesterScanView* v) {
    // Walks the whole pool, not just the peaks found, so that objects of an earlier, richer scan
    // are hidden.
    for (int k = 0; k < CCDT_SCAN_PEAKS_MAX; ++k) {
        const bool shown = k < v->peakCount;
        GraphLineInfo line{};
        line.mask = VSLGL_VISIBLE | (shown ? VSLGL_POINT : 0u);
        line.visible = shown;
        GraphTextInfo text{};
        text.mask = VSLGT_VISIBLE;
        text.visible = shown;
        GraphAreaInfo area{};
        area.mask = VSLGR_VISIBLE;
        area.visible = shown;
        if (shown) {
            line.point = {v->peakX[k], v->peakY[k]};
            const double first = v->x[0], last = v->x[v->count - 1];
            // A peak in the last tenth of the x range gets a different label alignment. On a range
            // of 0 to 1000, 920 leaves 0.08 and counts as near the end, 800 leaves 0.2 and does
            // not. The first test avoids dividing by zero.
            const bool atEnd = last != first && (last - v->peakX[k]) / (last - first) <= 0.1;
            // Labels run A, B, C in the order found and show the calibrated x when calibration is
            // on, for example A[321.50; 80.0].
            PLT_snwprintf(v->labelText, 64, L"%c[%.2f; %.1f]", wchar_t(L'A' + k), Shown(v, v->peakX[k]),
                          v->peakHeight[k]);
            text.mask |= VSLGT_DATA | VSLGT_ALIGN;
            // Tied to the curve's sample at the peak, while the marker may sit at half height.
            text.data = {v->peakX[k], v->y[v->peakIndex[k]], v->labelText, -1};
            text.align = atEnd ? 5 : 3;
            const int from = v->peakFrom[k];
            area.mask |= VSLGR_DATA;
            area.data.copy = 0;
            // Both ends belong to the area: 40 to 60 gives 21 points.
            area.data.count = uint32_t(v->peakTo[k] - from + 1);
            area.data.x = v->x + from;
            area.data.y = v->y + from;
        }
        SendMessageW(g, VSLM_GRAPH_SETLINE, WPARAM(v->lineIndex[k]), reinterpret_cast<LPARAM>(&line));
        SendMessageW(g, VSLM_GRAPH_SETTEXT, WPARAM(v->textIndex[k]), reinterpret_cast<LPARAM>(&text));
        SendMessageW(g, VSLM_GRAPH_SETAREA, WPARAM(v->areaIndex[k]), reinterpret_cast<LPARAM>(&area));
    }
}

// ---- Refresh ----------------------------------------------------------------------------------------

void Refresh(HWND w, CcdTesterScanView* v) {
    const CcdTesterTraits* t = v->traits;
    DeviceContext* dev = v->device;
    HWND g = Graph(w);
    // A hidden ORVAN-KESTREL window skips the work although its timer goes on; the DUNOK-CCD one
    // stays current while hidden.
    if (!t->dunok && !IsWindowVisible(w)) return;
    // The refresh runs faster than the unit scans: a tick that brings no new
    // scan and changes nothing shown leaves the graph as it is.
    bool changed = t->copy(dev, v);
    if (changed) {
        GraphPlotData curve{1, v->count, v->x, v->y};
        SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, WPARAM(v->base.plotScan), reinterpret_cast<LPARAM>(&curve));
        for (int i = 0; i < t->channels; ++i) {
            GraphPoint p{v->markerX[i], v->markerY[i]};
            SendMessageW(g, VSLM_GRAPH_SETLINEDATA, WPARAM(v->lineChannel[i]), reinterpret_cast<LPARAM>(&p));
        }
        // Comes after the copy, because the search reads the x and y just stored.
        if (t->dunok) SendMessageW(w, CCDT_SCAN_PEAKS, 0, 0);
    }
    if (!t->dunok) {
        GraphTextInfo shown{};
        // Asks the graph for the present state, so the text is switched, and a redraw caused, only
        // when it appears or goes.
        shown.mask = VSLGT_VISIBLE;
        SendMessageW(g, VSLM_GRAPH_GETTEXT, WPARAM(v->textNoData), reinterpret_cast<LPARAM>(&shown));
        GraphTextInfo nd{};
        nd.mask = VSLGT_VISIBLE;
        nd.visible = CLK_NowMs() - v->orvk.scanTime > kNoDataMs;
        if (nd.visible != shown.visible) {
            SendMessageW(g, VSLM_GRAPH_SETTEXT, WPARAM(v->textNoData), reinterpret_cast<LPARAM>(&nd));
            changed = true;
        }
        const uint32_t led = v->orvk.ledState ? 1 : 0;
        // Sent only on a difference, since otherwise every tick would load the icon and set the
        // caption again.
        if ((Checked(w, CCDT_SCAN_LED_BUTTON) ? 1u : 0u) != led) SendMessageW(w, CCDT_SCAN_LED, led, 0);
    }
    // Despite its name the flag marks that the first scan has been fitted. That happens once for a
    // window; later scans leave the user's zoom alone.
    if (!v->zoomFixed && v->count) {
        v->zoomFixed = 1;
        SendMessageW(w, CCDT_SCAN_ZOOM, 0, 0);
    }
    // A scan changes the graph's objects, not its layout: the graph asks
    // for a layout itself when an axis, a property or its size changes.
    if (changed) SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_OBJECTS | VSLGU_BACKGROUND, 0);
    const CcdTesterRecording* rec = t->recording(dev);
    if (rec && rec->active) {
        const uint32_t rows = CCDT_RecRows(rec);
        GUI_StatusPrintf(w, CCDT_SCAN_STATUS, 1, T(L"Record %u"), rows);
        // The button's own command, which stops an active recording. It is posted so that this
        // refresh ends first, and posted messages are taken before WM_TIMER, so the next tick
        // cannot toggle it back on.
        if (rows > kMaxRows) PostMessageW(w, WM_COMMAND, CCDT_SCAN_RECORD, 0);
    }
    if (t->dunok) {
        HWND list = GetDlgItem(w, CCDT_SCAN_FILTER);
        const LRESULT filter = LRESULT(DRV_PeekWord(&dev->params[DUNOKCCD_FILTER]));
        // An opened list is left alone so the user's choice is not pulled away. CB_SETCURSEL sends
        // no CBN_SELCHANGE, so this does not write the filter back.
        if (list && !SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0) && SendMessageW(list, CB_GETCURSEL, 0, 0) != filter)
            SendMessageW(list, CB_SETCURSEL, WPARAM(filter), 0);
    }
}

void Run(HWND w, CcdTesterScanView* v) {
    // A toggle, used by Build and the button alike. Stopping only ends the timer; the last scan
    // stays on the graph.
    v->running = !v->running;
    if (v->running) SetTimer(w, kTimer, kPeriodMs, nullptr);
    else KillTimer(w, kTimer);
    SetDlgItemTextW(w, CCDT_SCAN_RUN_BUTTON, T(v->running ? L"Stop" : L"Run"));
    GUI_SetStatusText(w, CCDT_SCAN_STATUS, 0, T(v->running ? L"Scan running" : L"Scan stopped"));
}

void Zoom(HWND w, CcdTesterScanView* v, int how) {
    HWND g = Graph(w);
    // 0 restores the full view, a positive value zooms in and a negative one out. The full view
    // takes x from the scan, but y always goes from -100 to 2000 whatever the samples are.
    if (how == 0) {
        GraphAxisInfo x{};
        x.mask = VSLGA_MIN | VSLGA_MAX;
        x.min = v->count ? v->x[0] : 0;
        x.max = v->count ? v->x[v->count - 1] : v->traits->fitXMax;
        SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&x));
        GraphAxisInfo y{};
        y.mask = VSLGA_MIN | VSLGA_MAX;
        y.min = -100;
        y.max = 2000;
        SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&y));
    } else {
        GraphAxisInfo y{};
        y.mask = VSLGA_MIN | VSLGA_MAX;
        // An axis that cannot be read is left alone.
        if (SendMessageW(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&y)) != ERROR_SUCCESS) return;
        // Only the y axis changes, about its middle. From -100 to 2000 the centre is 950, and
        // zooming in gives 246.5 to 1653.5. Since 0.67 * 1.5 is 1.005, one step out almost undoes
        // one step in.
        const double centre = (y.min + y.max) / 2, half = (y.max - y.min) / 2 * (how > 0 ? 0.67 : 1.5);
        y.min = centre - half;
        y.max = centre + half;
        SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&y));
    }
    Redraw(w);
}

void Send(HWND w, CcdTesterScanView* v) {
    DeviceContext* dev = v->device;
    ParamRecord& rec = dev->params[v->traits->commandRecord];
    auto* buffer = static_cast<wchar_t*>(rec.val.blob.data);
    // The blob's length is in bytes and room is in characters. A buffer of 128 bytes holds 64
    // two-byte characters, so 63 typed ones and the end.
    const size_t room = rec.val.blob.len / sizeof(wchar_t);
    if (!buffer || room == 0) return;
    wchar_t typed[512] = {};
    GetDlgItemTextW(w, CCDT_SCAN_FRAME_EDIT, typed, 512);
    // Clears the whole buffer, so nothing of a longer earlier command remains and the copy below,
    // one short of the room, is always terminated.
    std::wmemset(buffer, 0, room);
    std::wcsncpy(buffer, typed, room - 1);
    // Posted only after the text is in place, because the action gets no text of its own.
    DEV_PostAction(dev, v->traits->action, 1, nullptr, 0);
}

void Record(HWND w, CcdTesterScanView* v) {
    const CcdTesterTraits* t = v->traits;
    DeviceContext* dev = v->device;
    const CcdTesterRecording* rec = t->recording(dev);
    if (rec && rec->active) {
        t->recStop(dev);
    } else {
        // Without a scan there is no sample count to record with, and DunokRecStart would read
        // before the first sample.
        if (v->count == 0) return;
        if (t->recStart(dev, v) != 0)
            DEV_MessageBox(w, T(L"The record file cannot be created!"), T(L"Error"), t->recordSource,
                           MB_OK | MB_ICONERROR);
    }
    // Asked again after the change, so the caption follows what really happened: after a failed
    // start it still says Record.
    rec = t->recording(dev);
    SetDlgItemTextW(w, CCDT_SCAN_RECORD, T(rec && rec->active ? L"Stop record" : L"Record"));
}

void Led(HWND w, WPARAM on) {
    HWND icon = GetDlgItem(w, CCDT_SCAN_LED_ICON);
    HICON loaded = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(on ? 74 : 71));
    auto old = reinterpret_cast<HICON>(SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(loaded), 0));
    if (old && old != loaded) DestroyIcon(old);
    // BM_SETCHECK sends no click, so this cannot trigger another LED write. The caption below
    // names what the next press will do: with the LED on it reads Set LED Off.
    SendDlgItemMessageW(w, CCDT_SCAN_LED_BUTTON, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    SetDlgItemTextW(w, CCDT_SCAN_LED_BUTTON, T(on ? L"Set LED Off" : L"Set LED On"));
}

void Calibrate(HWND w, CcdTesterScanView* v) {
    v->calibrated = Checked(w, CCDT_SCAN_CALIBRATE);
    // The neutral scale, sent when the box is off so that the axis returns to plain indexes.
    ScaleOffset display{1.0, 0.0, 1.0, 0.0};
    if (v->calibrated) {
        // The edits are read only while calibration is on; otherwise the record keeps its last
        // values.
        v->scaleS = UTL_GetValidatedDouble(GetDlgItem(w, CCDT_SCAN_S_EDIT));
        v->offsetO = UTL_GetValidatedDouble(GetDlgItem(w, CCDT_SCAN_O_EDIT));
        display = {v->scaleS, v->offsetO, 1.0, 0.0};
    }
    HWND g = Graph(w);
    SetProp(g, VSLP_GRAPH_DISPLAYSCALE, reinterpret_cast<LPARAM>(&display));
    SetProp(g, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(T(v->calibrated ? L"Wavelength [nm]" : L"Index")));
    // The peak labels print calibrated x values and have to be written anew. Redrawing is left to
    // the caller.
    SendMessageW(w, CCDT_SCAN_PEAKS, 0, 0);
}

void Grids(HWND w, int on) {
    SetProp(Graph(w), VSLP_GRAPH_XGRID, on);
    SetProp(Graph(w), VSLP_GRAPH_YGRID, on);
    Redraw(w);
}

void PeaksAgain(HWND w, CcdTesterScanView* v) {
    // With peaks off the new setting just waits in the record until the box is ticked.
    if (!v->peaksOn) return;
    SendMessageW(w, CCDT_SCAN_PEAKS, 0, 0);
    Redraw(w);
}

INT_PTR Command(HWND w, CcdTesterScanView* v, int id, int code) {
    // This switch serves both testers; the second one, after the traits check, only DUNOK-CCD.
    // FALSE means the command was not handled.
    switch (id) {
        case CCDT_SCAN_RUN_BUTTON: SendMessageW(w, CCDT_SCAN_RUN, 0, 0); return TRUE;
        case CCDT_SCAN_REFRESH_BUTTON: SendMessageW(w, CCDT_SCAN_REFRESH, 0, 0); return TRUE;
        case CCDT_SCAN_SAVE_BUTTON:
        case CCDT_SCAN_MENU_EXPORT: SendMessageW(w, CCDT_SCAN_SAVE, 0, 0); return TRUE;
        case CCDT_SCAN_FIT: SendMessageW(w, CCDT_SCAN_ZOOM, 0, 0); return TRUE;
        case CCDT_SCAN_ZOOM_IN: SendMessageW(w, CCDT_SCAN_ZOOM, 1, 0); return TRUE;
        // The -1 travels as an unsigned WPARAM; Handle turns it back into a signed number.
        case CCDT_SCAN_ZOOM_OUT: SendMessageW(w, CCDT_SCAN_ZOOM, WPARAM(-1), 0); return TRUE;
        case CCDT_SCAN_SEND_BUTTON: SendMessageW(w, CCDT_SCAN_SEND, 0, 0); return TRUE;
        case CCDT_SCAN_RECORD: Record(w, v); return TRUE;
        // Only hides the window, so its record, timer and recording go on and the panel can show
        // it again.
        case CCDT_SCAN_CLOSE: ShowWindow(w, SW_HIDE); return TRUE;
        case CCDT_SCAN_MENU_GRIDS_ON: Grids(w, 1); return TRUE;
        case CCDT_SCAN_MENU_GRIDS_OFF: Grids(w, 0); return TRUE;
        case CCDT_SCAN_LED_BUTTON: {
            if (v->traits->dunok) return FALSE;
            // The box follows the tester's word, not the click.
            SendDlgItemMessageW(w, CCDT_SCAN_LED_BUTTON, BM_SETCHECK, v->orvk.ledState ? BST_CHECKED : BST_UNCHECKED,
                                0);
            ParamValue value{};
            // Asks for the opposite of the last reported state. If the LED was reported on, 0 is
            // written, and the button changes when Refresh sees the tester's new state.
            value.u = v->orvk.ledState ? 0 : 1;
            DEV_PostWrite(v->device, ORVK_Write, ORVK_LED, &value, nullptr, 0);
            return TRUE;
        }
        default: break;
    }
    if (!v->traits->dunok) return FALSE;
    switch (id) {
        case CCDT_SCAN_CALIBRATE: Calibrate(w, v); Redraw(w); return TRUE;
        case CCDT_SCAN_S_EDIT:
        case CCDT_SCAN_O_EDIT:
            // Waits until the edit loses the focus, so half-typed numbers are not applied. With
            // calibration off, ticking the box reads them.
            if (code == EN_KILLFOCUS && v->calibrated) {
                Calibrate(w, v);
                Redraw(w);
            }
            return TRUE;
        case CCDT_SCAN_PEAKS_CHECK:
            v->peaksOn = Checked(w, CCDT_SCAN_PEAKS_CHECK);
            SendMessageW(w, CCDT_SCAN_PEAKS, 0, 0);
            Redraw(w);
            return TRUE;
        case CCDT_SCAN_H_EDIT:
            if (code == EN_KILLFOCUS) {
                v->minHeight = UTL_GetValidatedDouble(GetDlgItem(w, CCDT_SCAN_H_EDIT));
                PeaksAgain(w, v);
            }
            return TRUE;
        case CCDT_SCAN_METHOD:
            if (code == CBN_SELCHANGE) {
                v->peakMethod = int32_t(SendDlgItemMessageW(w, CCDT_SCAN_METHOD, CB_GETCURSEL, 0, 0));
                // CB_GETCURSEL gives -1 for no selection, which would be no valid method.
                if (v->peakMethod < 0) v->peakMethod = 0;
                PeaksAgain(w, v);
            }
            return TRUE;
        case CCDT_SCAN_FILTER:
            if (code == CBN_SELCHANGE) {
                const LRESULT row = SendDlgItemMessageW(w, CCDT_SCAN_FILTER, CB_GETCURSEL, 0, 0);
                if (row >= 0) DUNOKCCD_SetFilter(v->device, uint32_t(row));
            }
            return TRUE;
        default: return FALSE;
    }
}

INT_PTR Handle(HWND w, DeviceContext*, ScanView* view, UINT message, WPARAM wParam, LPARAM) {
    CcdTesterScanView* v = Tester(view);
    switch (message) {
        case WM_TIMER:
            // Another timer's tick is left unhandled.
            if (wParam != kTimer) return FALSE;
            SendMessageW(w, CCDT_SCAN_REFRESH, 0, 0);
            return TRUE;
        case CCDT_SCAN_REFRESH: Refresh(w, v); return TRUE;
        case CCDT_SCAN_RUN: Run(w, v); return TRUE;
        case CCDT_SCAN_ZOOM: Zoom(w, v, int(static_cast<intptr_t>(wParam))); return TRUE;
        case CCDT_SCAN_SAVE: CCDD_ScanWindowExport(w); return TRUE;
        case CCDT_SCAN_PEAKS:
            if (!v->traits->dunok) return FALSE;
            FindPeaks(v);
            ShowPeaks(Graph(w), v);
            return TRUE;
        case CCDT_SCAN_SEND: Send(w, v); return TRUE;
        case CCDT_SCAN_LED:
            if (v->traits->dunok) return FALSE;
            Led(w, wParam);
            return TRUE;
        case WM_COMMAND: return Command(w, v, LOWORD(wParam), HIWORD(wParam));
        // The record still exists here, as the core passes this message on before it gives the
        // view back. Edits a tester does not have are skipped by the null check.
        case WM_DESTROY:
            for (int id : {CCDT_SCAN_S_EDIT, CCDT_SCAN_O_EDIT, CCDT_SCAN_H_EDIT})
                if (HWND edit = GetDlgItem(w, id)) UTL_RemoveValidation(edit);
            if (HWND icon = GetDlgItem(w, CCDT_SCAN_LED_ICON))
                if (auto old = reinterpret_cast<HICON>(SendMessageW(icon, STM_SETICON, 0, 0))) DestroyIcon(old);
            return TRUE;
        default: return FALSE;
    }
}

int Menu(HWND owner, int x, int y) {
    // Pairs of text and command number, with - and -1 for a separator. The numbers are written as
    // text and must match the menu commands handled in Command. The literal's own terminating zero
    // makes the empty string that ends the list.
    static const wchar_t kItems[] = L"Show grids\0" L"10001\0" L"Hide grids\0" L"10002\0" L"-\0" L"-1\0"
                                    L"Export scan\0" L"10003\0" L"-\0" L"-1\0" L"hide menu\0" L"0\0";
    return TR_ShowListPopup(owner, x, y, kItems, TR_TranslateDevText);
}

// The core's attach hook has no argument that tells the testers apart, so the traits are a
// template argument and each kind gets its own function. When the record cannot be allocated, null
// is passed on.
template <const CcdTesterTraits* traits>
ScanView* Attach(DeviceContext* dev, HWND w) {
    ScanView* v = CCDD_AttachRecord<CcdTesterScanView>(dev, w);
    if (v) Tester(v)->traits = traits;
    return v;
}

int ExportDunok(const wchar_t* path, DeviceContext*, const ScanView* view) {
    const auto* v = reinterpret_cast<const CcdTesterScanView*>(view);
    // Null factors tell the export that calibration is off; x itself is passed unscaled in both
    // cases.
    return DUNOKCCD_ExportScan(path, v->count, v->x, v->y, v->calibrated ? &v->scaleS : nullptr,
                               v->calibrated ? &v->offsetO : nullptr);
}
int ExportOrvk(const wchar_t* path, DeviceContext*, const ScanView* view) {
    const auto* v = reinterpret_cast<const CcdTesterScanView*>(view);
    return ORVK_ExportScan(path, v->count, v->x, v->y);
}

// The save type each tester's windows remember for the run: 0 text, 1 metafile.
int g_dunokSaveType = 1;
int g_orvkSaveType = 1;

// The fields not named stay empty, among them the record indexes and scan hooks that the
// detectors' standard window uses. With build, place and handle set, this window supplies its own
// controls.
const ScanWindowKind kDunokKind = {
    .paramCount = DUNOKCCD_PARAM_COUNT,
    .exportType = &g_dunokSaveType,
    .attach = Attach<&kDunokTraits>,
    .detach = CCDD_DetachRecord<CcdTesterScanView>,
    .menu = Menu,
    .graphId = CCDT_SCAN_GRAPH,
    .build = Build,
    .place = Layout,
    .handle = Handle,
    .exportName = L"dunokccd_scan",
    .exportView = ExportDunok,
};

// Shares all behaviour with the kind above; the differences lie in the traits, the export and the
// remembered file type.
const ScanWindowKind kOrvkKind = {
    .paramCount = ORVK_PARAM_COUNT,
    .exportType = &g_orvkSaveType,
    .attach = Attach<&kOrvkTraits>,
    .detach = CCDD_DetachRecord<CcdTesterScanView>,
    .menu = Menu,
    .graphId = CCDT_SCAN_GRAPH,
    .build = Build,
    .place = Layout,
    .handle = Handle,
    .exportName = L"orvankestrel_scan",
    .exportView = ExportOrvk,
};

HWND CreateFor(DeviceContext* dev, HINSTANCE instance, int paramCount, DLGPROC proc) {
    // The window reads records by fixed index, so a shorter table gets no window; the caller
    // receives null.
    if (!DRV_HasParams(dev) || dev->paramCount < paramCount) return nullptr;
    const DWORD style = 0x00CD0080;  // caption, system menu, sizing border, maximise box, modal frame
    // Owned by the device's notify window, with the device passed as the creation parameter.
    return UTL_CreateDialogTemplate(instance, dev->notifyWnd, style, T(L"Scan dialog"), 100, 25, 500, 300, proc,
                                    reinterpret_cast<LPARAM>(dev));
}

}  // namespace

// Windows calls a dialog procedure without saying which kind it serves, so each tester needs its
// own small one to name it.
INT_PTR DUNOKCCD_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ScanWndProcOf(&kDunokKind, w, message, wParam, lParam);
}

INT_PTR ORVK_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    return CCDD_ScanWndProcOf(&kOrvkKind, w, message, wParam, lParam);
}

HWND DUNOKCCD_CreateScanWindow(DeviceContext* dev, HINSTANCE instance) {
    return CreateFor(dev, instance, DUNOKCCD_PARAM_COUNT, DUNOKCCD_ScanWndProc);
}

HWND ORVK_CreateScanWindow(DeviceContext* dev, HINSTANCE instance) {
    return CreateFor(dev, instance, ORVK_PARAM_COUNT, ORVK_ScanWndProc);
}

CcdTesterScanView* CCDT_ScanWindowView(HWND window) {
    // The cast is not checked: only a window of one of these two testers may be passed. Null
    // before creation or after destruction comes back as null.
    ScanView* v = CCDD_ScanWindowView(window);
    return v ? Tester(v) : nullptr;
}

// Scale and offset may both be null, which ExportDunok uses for an uncalibrated scan.
int DUNOKCCD_ExportScan(const wchar_t* fileName, uint32_t count, const double* x, const double* y,
                        const double* scale, const double* offset) {
    return CCDT_ExportScan(fileName, count, x, y, scale, offset);
}

// This tester has no calibration row, so there are never factors to pass.
int ORVK_ExportScan(const wchar_t* fileName, uint32_t count, const double* x, const double* y) {
    return CCDT_ExportScan(fileName, count, x, y, nullptr, nullptr);
}
