// The RF-10AXL's scan window: the scan's type, range and speed, "Make a
// scan" (which runs the scan thread and follows it in a message window),
// a spectrum with a mark at the fixed wavelength, and its export as text
// or as a metafile. The panel creates it hidden and destroys it; closing it
// only hides it.
#include "drivers/meters/ui/rf10axl_scan_window.h"

#include <cstdlib>
#include <cwchar>
#include <new>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/ui/scan_graph.h"
#include "drivers/meters/rf10axl.h"
#include "foundation/dates.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Ids of the child controls, then the menu commands from 10001 on. ShowMenu repeats the menu
// numbers as text in its item list, so the two have to be changed together.
enum : int {
    kGraph = 11,
    kGroup = 12,
    kModeLabel = 13,
    kMode = 14,
    kSpeedLabel = 15,
    kSpeed = 16,
    kRangeLabel = 17,
    kFrom = 18,
    kDashes = 19,
    kTo = 20,
    kMakeScan = 31,
    kYFull = 32,
    kYScale = 33,
    kExportText = 34,
    kExportEmf = 35,
    kShowGrids = 10001,
    kHideGrids = 10002,
    kMenuNothing = 10005,
    kMenuEmf = 10006,
    kMenuText = 10007,
};
constexpr UINT_PTR kTimer = 1;
// The longest StopThread waits for the scan thread; the window does not respond during that wait.
constexpr DWORD kJoinMs = 5000;
// A COLORREF holds blue in its high byte and red in its low one, so 0xCC0000 is blue, 0x00CC00
// green and 0x800080 purple.
const COLORREF kPlotColor = 0xCC0000, kMarkEx = 0x00CC00, kMarkEm = 0x800080;

// All the state of one scan window, created in WM_INITDIALOG and deleted in WM_DESTROY. The graph
// is given pointers to the two arrays rather than a copy, so this object must not move or go away
// while the plot still refers to them.
struct ScanView {
    DeviceContext* dev = nullptr;
    // Numbers the graph returns when Build inserts the plot and the mark; Refresh uses them to
    // address both. They stay -1 if the graph could not be created.
    int plot = -1;
    int mark = -1;
    // True from the successful start of a scan until EndScan. WM_TIMER and WM_DESTROY use it to
    // tell whether there is a scan to follow or to undo.
    bool scanning = false;
    // Number of valid entries in both arrays, 0 until a scan has been read. The arrays, count and
    // info are written together by the parser, so they describe the same scan.
    uint32_t count = 0;
    double wavelengths[RF10AXL_SCAN_POINTS] = {};
    double values[RF10AXL_SCAN_POINTS] = {};
    RF10AXLScanInfo info{};
    HANDLE thread = nullptr;
    HWND message = nullptr;
    // The thread works on the task; a task whose thread would not end is
    // left to it rather than freed under it.
    RF10AXLScanTask* task = nullptr;
    // Rebuilt by Refresh and lent out by RF10AXL_ScanWindowPoints, so a borrowed pointer is good
    // only as long as the window.
    wchar_t title[256] = {};
};

ScanView* DataOf(HWND w) { return reinterpret_cast<ScanView*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }
HWND Graph(HWND w) { return GetDlgItem(w, kGraph); }
void SetProp(HWND g, int id, LPARAM value) { SendMessageW(g, VSLM_SETPROP, WPARAM(id), value); }
const wchar_t* T(const wchar_t* text) { return TR_TranslateDevText(text); }
bool HasTable(const ScanView* d) { return d && DRV_HasParams(d->dev); }

// Turns a length in unscaled pixels into screen pixels, cutting off the fraction: at a scale of
// 1.25, 71 becomes 88.
int Scaled(int v, bool vertical) {
    double sx = 1, sy = 1;
    UTL_GetScreenScale(&sx, &sy);
    return int(v * (vertical ? sy : sx));
}

// The client rectangle less 2 pixels on every side.
RECT Inner(HWND w) {
    RECT rc{};
    GetClientRect(w, &rc);
    InflateRect(&rc, -2, -2);
    return rc;
}

// Stacks the parameter box, the graph and the button row with 3-pixel gaps. With a client area of
// 700 by 300 and no scaling, the inner rectangle runs from 2 to 698 and from 2 to 298: the box
// takes 2 to 70, the graph 73 to 275 and the buttons 278 to 298.
void Layout(HWND w) {
    const RECT r = Inner(w);
    const int width = r.right - r.left;
    if (HWND g = Graph(w)) MoveWindow(g, r.left, r.top + Scaled(71, true), width, r.bottom - Scaled(23, true) - r.top - Scaled(71, true), TRUE);
    if (HWND box = GetDlgItem(w, kGroup)) MoveWindow(box, r.left, r.top, width, Scaled(68, true), TRUE);
    const int y = r.bottom - Scaled(20, true), h = Scaled(20, true);
    // The second number is the slot in a row of six; slots 2 and 3 stay empty, which sets the
    // export buttons apart. At a width of 696 a slot is 116 wide, so slot 4 starts at 2 + 464 =
    // 466.
    const int buttons[4][2] = {{kYFull, 0}, {kYScale, 1}, {kExportText, 4}, {kExportEmf, 5}};
    for (const auto& b : buttons)
        if (HWND c = GetDlgItem(w, b[0])) MoveWindow(c, r.left + b[1] * width / 6, y, width / 6, h, TRUE);
    InvalidateRect(w, nullptr, TRUE);
}

// Takes unscaled position and size and scales both itself, so a caller must not pass values that
// went through Scaled already.
HWND Child(HWND w, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int cx, int cy, int id,
           DWORD exStyle = 0) {
    HWND c = UTL_CreateChildControl(w, exStyle, cls, text, style, Scaled(x, false), Scaled(y, true),
                                    Scaled(cx, false), Scaled(cy, true), id);
    if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return c;
}

// The text comes from the device's record, so name and unit follow the parameter table.
void Label(HWND w, const ParamRecord* rec, int x, int y, int id) {
    wchar_t text[DEV_PARAM_LABEL_LEN];
    DEV_FormatParamLabel(rec, text, DEV_LABEL_UNIT | DEV_LABEL_COLON);
    Child(w, L"STATIC", text, SS_RIGHT, x, y, 100, 20, id);
}

// Creates the controls and fills them from the device's records. It reads records without checking
// the table, so WM_INITDIALOG must have done that. The graph and the bottom buttons get a dummy
// place and size here; Layout has to run afterwards to position them.
void Build(HWND w, ScanView* d) {
    DeviceContext* dev = d->dev;
    const RECT r = Inner(w);
    const int gx = r.left, gy = r.top;
    HWND g = UTL_CreateChildControl(w, 0, L"VslGraphClass", L"", WS_TABSTOP | VSLS_NOTIFY, 0, 0, 10, 10, kGraph);
    if (g) {
        SetProp(g, VSLP_GRAPH_BORDER, 1);
        SetProp(g, VSLP_GRAPH_BKCOLOR, LPARAM(GetSysColor(COLOR_BTNFACE)));
        SetProp(g, VSLP_GRAPH_MARGIN, 0);
        SetProp(g, VSLP_GRAPH_AREACOLOR, LPARAM(RGB(255, 255, 255)));
        SetProp(g, VSLP_GRAPH_TITLEVISIBLE, 1);
        SetProp(g, VSLP_GRAPH_TITLE, reinterpret_cast<LPARAM>(L""));
        SetProp(g, VSLP_GRAPH_LEGEND, 0);
        wchar_t label[128];
        PLT_swprintf(label, 128, L"%s [%s]", T(L"Wavelength"), dev->params[RF10AXL_EXCITATION].unit);
        SetProp(g, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(label));
        SetProp(g, VSLP_GRAPH_XLABELVISIBLE, 1);
        PLT_swprintf(label, 128, L"%s [%s]", T(L"Data"), dev->params[RF10AXL_DATA].unit);
        SetProp(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(label));
        SetProp(g, VSLP_GRAPH_YLABELVISIBLE, 1);
        // Bit 0 of the record turns on the X grid and bit 1 the Y grid: 2 shows only the Y grid, 3
        // shows both.
        const uint32_t grids = dev->params[RF10AXL_SCAN_GRIDS].val.u;
        SetProp(g, VSLP_GRAPH_XGRID, grids & 1);
        SetProp(g, VSLP_GRAPH_YGRID, (grids >> 1) & 1);
        SetProp(g, VSLP_GRAPH_ZOOMFRAME, 1);
        SetProp(g, VSLP_GRAPH_ZOOMMARGINS, 0x500000);
        SetProp(g, VSLP_GRAPH_CURSORTEXT, 1);
        // Inserted without data; Refresh supplies the points once a scan has been read.
        GraphPlotInfo plot{};
        plot.mask = VSLGP_VISIBLE | VSLGP_LINE | VSLGP_MARKER;
        plot.visible = 1;
        plot.markerCode = VSLMK_NONE;
        plot.lineStyle = PS_SOLID;
        plot.lineColor = kPlotColor;
        plot.lineWidth = 0.6;
        d->plot = int(SendMessageW(g, VSLM_GRAPH_INSERTPLOT, WPARAM(-1), reinterpret_cast<LPARAM>(&plot)));
        GraphMarkInfo mark{};
        mark.mask = VSLGM_VISIBLE | VSLGM_LINE;
        // Hidden at first, because there is no fixed wavelength to mark before a scan has been
        // read.
        mark.visible = 0;
        mark.lineStyle = PS_DOT;
        mark.lineColor = kMarkEx;
        mark.lineWidth = 0.6;
        d->mark = int(SendMessageW(g, VSLM_GRAPH_INSERTMARK, WPARAM(-1), reinterpret_cast<LPARAM>(&mark)));
    }
    // Width and height are in screen pixels already, so the box is not created through Child,
    // which would scale them again.
    HWND box = UTL_CreateChildControl(w, 0, L"BUTTON", T(L"Scan parameters"), BS_GROUPBOX, gx, gy,
                                      r.right - r.left, Scaled(68, true), kGroup);
    if (box) SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    ParamRecord* p = dev->params;
    Label(w, &p[RF10AXL_SCAN_MODE], gx + 18, gy + 20, kModeLabel);
    HWND mode = Child(w, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, gx + 128, gy + 18, 100, 120,
                      kMode);
    DUI_FillListCombo(mode, &p[RF10AXL_SCAN_MODE]);
    Label(w, &p[RF10AXL_SCAN_RANGE], gx + 238, gy + 20, kRangeLabel);
    // The value type goes into the upper 16 bits and the flags that enable both limits into the
    // lower ones.
    const uint32_t unsignedEdit = (uint32_t(VNT_UINT) << 16) | VSF_MINSET | VSF_MAXSET;
    const uint32_t range = p[RF10AXL_SCAN_RANGE].val.u;
    // One record holds both ends of the range packed together; each edit shows its half. MakeScan
    // packs them again. The limits 200 and 900 are also the ends of the full X axis in Command.
    for (int id : {kFrom, kTo}) {
        HWND edit = Child(w, L"EDIT", L"", ES_RIGHT | WS_TABSTOP, gx + (id == kFrom ? 348 : 468), gy + 18, 80, 20,
                          id, WS_EX_CLIENTEDGE);
        UTL_SetValidation(edit, unsignedEdit, 200, 900);
        UTL_SetValidatedValue(edit, id == kFrom ? DPK_RANGE_FROM(range) : DPK_RANGE_TO(range), 0);
    }
    Child(w, L"STATIC", L"---", 0, gx + 438, gy + 20, 30, 20, kDashes);
    Label(w, &p[RF10AXL_SCAN_SPEED], gx + 18, gy + 40, kSpeedLabel);
    HWND speed = Child(w, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, gx + 128, gy + 38, 100, 120,
                       kSpeed);
    DUI_FillListCombo(speed, &p[RF10AXL_SCAN_SPEED]);
    Child(w, L"BUTTON", T(L"Make a scan"), BS_PUSHBUTTON | WS_TABSTOP, gx + 568, gy + 18, 100, 40, kMakeScan);
    Child(w, L"BUTTON", T(L"YFull"), BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 10, 10, kYFull);
    Child(w, L"BUTTON", T(L"YScale"), BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 10, 10, kYScale);
    Child(w, L"BUTTON", T(L"Export to TXT"), BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 10, 10, kExportText);
    Child(w, L"BUTTON", T(L"Export to EMF"), BS_PUSHBUTTON | WS_TABSTOP, 0, 0, 10, 10, kExportEmf);
}

// The mask names only the two ends, so the zeroed other fields of the structure are not applied.
// The caller still has to ask for a redraw.
void SetAxis(HWND g, int axis, double min, double max) {
    GraphAxisInfo a{};
    a.mask = VSLGA_MIN | VSLGA_MAX;
    a.min = min;
    a.max = max;
    SendMessageW(g, VSLM_GRAPH_SETAXIS, WPARAM(axis), reinterpret_cast<LPARAM>(&a));
}

// Changes the graph alone. The device's grids record is not written, so a newly created window
// starts from the record again.
void SetGrids(HWND w, int on) {
    HWND g = Graph(w);
    SetProp(g, VSLP_GRAPH_XGRID, on);
    SetProp(g, VSLP_GRAPH_YGRID, on);
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

// Brings title, plot and mark in line with the scan held in ScanView. It runs on
// DUIM_UPDATECONTROL, which EndScan sends after a scan was parsed. With no points the title is
// empty, the plot has no data and the mark is hidden.
void Refresh(HWND w, ScanView* d) {
    HWND g = Graph(w);
    if (!g) return;
    const RF10AXLScanInfo& s = d->info;
    d->title[0] = 0;
    if (d->count) {
        // The text grows by turns in part and d->title, because a formatted print must not read
        // from the buffer it writes to. A type 0 scan from 220 to 700 with wlem 450 gives
        // "EX-spectrum, range: 220--700 nm, WLEM: 450 nm", followed by speed and sensitivity.
        wchar_t speed[32], sensitivity[16], part[256];
        PLT_swprintf(speed, 32, L"%hs", RF10AXL_SpeedText(s.speed));
        PLT_swprintf(sensitivity, 16, L"%hs", RF10AXL_SensitivityText(s.sensitivity));
        PLT_swprintf(part, 256, L"%s, range: %u--%u nm", s.type == 0 ? L"EX-spectrum" : L"EM-spectrum", s.from, s.to);
        if (s.type == 0)
            PLT_swprintf(d->title, 256, L"%s, WLEM: %u nm", part, s.wlem);
        else
            PLT_swprintf(d->title, 256, L"%s, WLEX: %u nm", part, s.wlex);
        PLT_swprintf(part, 256, L"%s, speed: %s", d->title, speed);
        PLT_swprintf(d->title, 256, L"%s, sensitivity: %s", part, sensitivity);
    }
    SetProp(g, VSLP_GRAPH_TITLE, reinterpret_cast<LPARAM>(d->title));
    // Passes the arrays by address; WM_DESTROY takes them away from the graph again before they
    // are freed.
    GraphPlotData data{0, d->count, d->wavelengths, d->values};
    SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, WPARAM(d->plot), reinterpret_cast<LPARAM>(&data));
    GraphMarkInfo mark{};
    mark.mask = VSLGM_VISIBLE | VSLGM_DATA | VSLGM_COLOR;
    mark.visible = d->count ? 1 : 0;
    // The mark shows the wavelength that was held fixed: wlem for a type 0 scan, wlex for the
    // other. Label, position and colour switch together.
    const bool ex = s.type == 0;
    std::wcscpy(mark.data.label, ex ? L"WLEM" : L"WLEX");
    mark.data.position = ex ? s.wlem : s.wlex;
    mark.data.relHeight = 0.9;
    mark.color = ex ? kMarkEx : kMarkEm;
    SendMessageW(g, VSLM_GRAPH_SETMARK, WPARAM(d->mark), reinterpret_cast<LPARAM>(&mark));
    SendMessageW(g, VSLM_GRAPH_AUTOSCALE, 3, 0x320000);
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

// "rf10axl_ex-scan_20240305_070809" and the like.
void ProposedName(const ScanView* d, wchar_t* out, size_t size) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The name has no extension. Before the first scan info is still zeroed, so the type reads as
    // 0 and the name says "ex".
    PLT_swprintf(out, size, L"rf10axl_%s-scan_%s", d->info.type == 0 ? L"ex" : L"em",
                 UTL_FormatDateTime(&now, DTF_STAMP));
}

void Export(HWND w, ScanView* d, bool metafile) {
    wchar_t proposed[96];
    ProposedName(d, proposed, 96);
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    // A false answer ends the export without writing anything.
    if (!FDLG_ShowSaveDialog(nullptr, w, nullptr, settings ? settings->Data : L"", proposed,
                             metafile ? IDS_FILTER_EMF : IDS_FILTER_TEXT, nullptr, &path))
        return;
    // The callback borrows path and w by reference, and path is freed straight after this call, so
    // it must be used only while DLA_Export runs.
    DLA_Export(w, path, L"RF10AXL_scan", [&] { return RF10AXL_ScanWindowExport(w, path, metafile ? 1 : 0); });
    std::free(path);
}

// Signals the stop event, then waits for the thread. Only when the thread really ended are the
// event and the task released, since until then it may still use both. Afterwards thread and task
// are null, so a second call does nothing.
void StopThread(ScanView* d) {
    if (!d->thread) return;
    if (d->task) SetEvent(d->task->stop);
    const bool ended = WaitForSingleObject(d->thread, kJoinMs) == WAIT_OBJECT_0;
    // Closing the handle does not end a thread that is still running; it only gives up this
    // reference to it.
    CloseHandle(d->thread);
    d->thread = nullptr;
    if (ended && d->task) {
        CloseHandle(d->task->stop);
        delete d->task;
    }
    d->task = nullptr;
}

// Runs once a scan is over, whether it worked or not: releases the thread and the device, reads
// the points and tells the user. The timer stops and scanning is cleared before a message box
// opens, because the box dispatches messages and a tick would otherwise enter here again.
void EndScan(HWND w, ScanView* d) {
    KillTimer(w, kTimer);
    // Has to be read before StopThread, which may delete the task. Without a task the scan counts
    // as cancelled.
    const uint32_t result = d->task ? d->task->result.load() : RF10AXL_SCAN_CANCELLED;
    StopThread(d);
    if (d->message) UTL_DestroyMessageWindow(d->message);
    d->message = nullptr;
    RF10AXL_SetScanState(d->dev, RF10AXL_SCAN_IDLE);
    d->scanning = false;
    // Lifts the hold MakeScan put on the device.
    d->dev->measureHold = 0;
    uint32_t failure = result;
    if (!failure) {
        const char* scan = static_cast<const char*>(d->dev->params[RF10AXL_S_FILE].val.blob.data);
        // The parser checks the whole text before it writes a point, so a
        // text that breaks the format leaves the scan shown before; the
        // user is told it could not be read, as a failed read-out is.
        failure = static_cast<uint32_t>(
            RF10AXL_ParseScan(scan, RF10AXL_SCAN_POINTS, d->wavelengths, d->values, &d->count, &d->info));
        // Sent before the message box opens, so the new spectrum is already drawn behind it.
        if (!failure) SendMessageW(w, DUIM_UPDATECONTROL, 0, 0);
    }
    if (failure) {
        wchar_t text[96];
        PLT_swprintf(text, 96, T(L"Error (%lu) occurs during scan!"), static_cast<unsigned long>(failure));
        MessageBoxW(w, text, T(L"Error message"), MB_OK | MB_ICONSTOP);
    } else {
        MessageBoxW(w, T(L"Scan was read suceesfully!"), T(L"Message"), MB_OK);
    }
    // Comes after the box is closed, so no new scan can be started while the result is still on
    // show.
    EnableWindow(GetDlgItem(w, kMakeScan), TRUE);
}

// 0, or 6 when the scan thread could not be started.
int MakeScan(HWND w, ScanView* d) {
    DeviceContext* dev = d->dev;
    // Stays disabled until EndScan, or until the failure branch below, so that a second click
    // cannot replace the task and thread of a running scan.
    EnableWindow(GetDlgItem(w, kMakeScan), FALSE);
    const LRESULT mode = SendDlgItemMessageW(w, kMode, CB_GETCURSEL, 0, 0);
    const LRESULT speed = SendDlgItemMessageW(w, kSpeed, CB_GETCURSEL, 0, 0);
    // The position in the list is the record's value. CB_GETCURSEL gives -1 when nothing is
    // selected, and then the record keeps what it had.
    if (mode >= 0) dev->params[RF10AXL_SCAN_MODE].val.u = uint32_t(mode);
    if (speed >= 0) dev->params[RF10AXL_SCAN_SPEED].val.u = uint32_t(speed);
    // The records are filled before the thread is created, because the task hands it only the
    // device and no scan settings of its own.
    dev->params[RF10AXL_SCAN_RANGE].val.u = DPK_RANGE_MAKE(UTL_GetValidatedUInt(GetDlgItem(w, kFrom)),
                                                           UTL_GetValidatedUInt(GetDlgItem(w, kTo)));
    RF10AXL_SetScanState(dev, RF10AXL_SCAN_JOB_WAITING);
    d->task = new (std::nothrow) RF10AXLScanTask;
    if (d->task) {
        // A manual-reset event, not signalled at first: once StopThread sets it, it stays set,
        // however late the thread looks at it.
        d->task->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        d->task->dev = dev;
        d->thread = d->task->stop ? CreateThread(nullptr, 0, RF10AXL_ScanThread, d->task, 0, nullptr) : nullptr;
    }
    // Covers all three failures: no memory for the task, no event, and no thread.
    if (!d->thread) {
        // Nothing runs: the window goes back to how it was.
        if (d->task) {
            if (d->task->stop) CloseHandle(d->task->stop);
            delete d->task;
            d->task = nullptr;
        }
        RF10AXL_SetScanState(dev, RF10AXL_SCAN_IDLE);
        EnableWindow(GetDlgItem(w, kMakeScan), TRUE);
        return ERROR_INVALID_HANDLE;
    }
    // Set only once the thread exists, so the failure branch has no hold to lift. EndScan clears
    // it, or WM_DESTROY if the window goes away during a scan.
    dev->measureHold = 1;
    d->scanning = true;
    d->message = UTL_CreateMessageWindow(nullptr, L"", T(L"Starting scan."), 1, nullptr);
    // Twice a second the tick leads to Follow, which updates the message window and notices the
    // end of the scan.
    SetTimer(w, kTimer, 500, nullptr);
    return 0;
}

// The timer's look at the running scan. It shares the task with the thread only through atomic
// loads, so it never waits for the thread, and it hands over to EndScan when the scan is finished.
void Follow(HWND w, ScanView* d) {
    const int32_t state = d->task ? d->task->state.load() : -1;
    if (d->message) {
        const wchar_t* stage = L"";
        if (state == 0 || state == 1) stage = L"Starting scan.";
        else if (state == 2 || state == 3) stage = L"Scan is running.";
        else if (state >= 4 && state <= 6) stage = L"Reading scan.";
        else if (state == -1) stage = L"Done.";
        wchar_t text[128];
        // A remaining time of -1 means that none is known, and the seconds are left out. State 2
        // with 12 remaining gives "Scan is running. Please wait! 12 s." before translation.
        if (state >= 0 && state <= 6) {
            const int32_t remaining = d->task->remaining.load();
            if (remaining == -1)
                PLT_swprintf(text, 128, L"%s %s", T(stage), T(L"Please wait!"));
            else
                PLT_swprintf(text, 128, L"%s %s %u s.", T(stage), T(L"Please wait!"), unsigned(remaining));
        } else {
            PLT_swprintf(text, 128, L"%s", state == -1 ? T(stage) : L"");
        }
        UTL_UpdateMessageWindow(d->message, text, 0);
    }
    // A zero timeout only asks whether the thread is still alive. The scan goes on only while the
    // state is not -1 and the thread runs; a thread that ended without setting -1 is thus noticed
    // too.
    if (state != -1 && d->thread && WaitForSingleObject(d->thread, 0) == WAIT_TIMEOUT) return;
    EndScan(w, d);
}

// The command's answer; 0 for a command the window does not know.
LRESULT Command(HWND w, ScanView* d, int id) {
    HWND g = Graph(w);
    switch (id) {
        case kMakeScan:
            // MakeScan gives 0 for success, while 0 from here would mean an unknown command.
            // Success is therefore turned into 1 and failure into an error number.
            return MakeScan(w, d) ? ERROR_INVALID_HANDLE : 1;
        case kYFull:
            SetAxis(g, VSLG_AXIS_X, 200, 900);
            SetAxis(g, VSLG_AXIS_Y, -1000, 10000);
            SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
            return 1;
        // The X axis gets the same fixed limits as for YFull, but no Y limits are set; the graph
        // scales to its data instead.
        case kYScale:
            SetAxis(g, VSLG_AXIS_X, 200, 900);
            SendMessageW(g, VSLM_GRAPH_AUTOSCALE, 2, 0x500000);
            SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
            return 1;
        case kExportText:
        case kMenuText:
            Export(w, d, false);
            return 1;
        case kExportEmf:
        case kMenuEmf:
            Export(w, d, true);
            return 1;
        case kShowGrids:
            SetGrids(w, 1);
            return 1;
        case kHideGrids:
            SetGrids(w, 0);
            return 1;
        case kMenuNothing:
            return 1;
        default:
            return 0;
    }
}

void ShowMenu(HWND w, int x, int y) {
    // Pairs of a text and a decimal command number, each ended by a null. The literal's own
    // terminator adds the empty string that closes the list.
    static const wchar_t kItems[] = L"Show grids\0" L"10001\0" L"Hide grids\0" L"10002\0" L"-\0" L"-1\0"
                                    L"Export to EMF\0" L"10006\0" L"Export to TXT\0" L"10007\0" L"-\0" L"-1\0"
                                    L"hide menu\0" L"0\0";
    TR_ShowListPopup(w, x, y, kItems, TR_TranslateDevText);
}

}  // namespace

int RF10AXL_ScanWindowExport(HWND window, const wchar_t* path, int metafile) {
    ScanView* d = DataOf(window);
    if (!d || !path) return ERROR_INVALID_HANDLE;
    // Text is written from the arrays, so it holds every point whatever part of the graph is
    // zoomed in.
    if (!metafile) return RF10AXL_ExportScan(path, d->count, d->wavelengths, d->values, &d->info);
    GraphEmfRequest req{};
    req.mask = 0x2 | 0x8;
    req.fileName = const_cast<wchar_t*>(path);
    req.printColours = 1;
    // The graph answers 0 for a picture written, an error otherwise.
    return SendMessageW(Graph(window), VSLM_GRAPH_EXPORTEMF, reinterpret_cast<WPARAM>(&req), 0) == 0 ? 0 : 2;
}

// Gives 0 without touching the outputs when the window has no data. Any of the three pointers may
// be null; the title is lent and not copied.
int RF10AXL_ScanWindowPoints(HWND window, uint32_t* count, RF10AXLScanInfo* info, const wchar_t** title) {
    const ScanView* d = DataOf(window);
    if (!d) return 0;
    if (count) *count = d->count;
    if (info) *info = d->info;
    if (title) *title = d->title;
    return 1;
}

// The device travels as the creation parameter and comes out in lParam of WM_INITDIALOG.
HWND RF10AXL_CreateScanWindow(DeviceContext* dev) {
    return UTL_CreateDialogTemplate(GetModuleHandleW(nullptr), nullptr,
                                    WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX, L"Scanning...", 0, 0,
                                    400, 300, RF10AXL_ScanWndProc, reinterpret_cast<LPARAM>(dev));
}

// Works in two stages. The first switch holds the messages that must be answered even without a
// ScanView; the check after it then lets the second switch use d and its device's records freely.
// A case that uses either belongs in the second.
INT_PTR RF10AXL_ScanWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    ScanView* d = DataOf(w);
    switch (message) {
        case WM_INITDIALOG: {
            auto* dev = reinterpret_cast<DeviceContext*>(lParam);
            // With no table, or one too short for the records Build reads, the window exists but
            // stays empty, and messages that need data are refused below.
            if (!DRV_HasParams(dev) || dev->paramCount < RF10AXL_PARAM_COUNT) return TRUE;
            d = new (std::nothrow) ScanView;
            if (!d) return TRUE;
            d->dev = dev;
            // Stored before Build, so that messages the new controls send to their parent already
            // find it.
            SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
            Build(w, d);
            Layout(w);
            dev->panelTicks = 0;
            UTL_CenterOnMonitor(w);
            ShowWindow(w, SW_HIDE);
            return TRUE;
        }
        // A running scan is not stopped by this: thread and timer go on behind the hidden window.
        case WM_CLOSE:
            ShowWindow(w, SW_HIDE);
            return TRUE;
        case WM_WINDOWPOSCHANGING: {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            // Enforces the smallest size before it takes effect. Moves without a size change are
            // left alone, since cx and cy mean nothing then. Without scaling, a width of 600
            // becomes 700.
            if (pos && !(pos->flags & SWP_NOSIZE)) {
                const int minX = Scaled(700, false), minY = Scaled(300, true);
                if (pos->cx < minX) pos->cx = minX;
                if (pos->cy < minY) pos->cy = minY;
            }
            return FALSE;
        }
        default:
            break;
    }
    if (!HasTable(d)) return FALSE;
    switch (message) {
        case WM_COMMAND: {
            // Notifications from the edits and combo boxes arrive here too; their ids are unknown
            // to Command, so they get 0 and are left to default handling.
            const LRESULT answer = Command(w, d, LOWORD(wParam));
            if (!answer) return FALSE;
            SetWindowLongPtrW(w, DWLP_MSGRESULT, answer);
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const GraphNotify*>(lParam);
            if (n && n->hdr.idFrom == kGraph && n->hdr.code == static_cast<UINT>(VSLN_GRAPH_RBUTTONDOWN)) {
                POINT p{};
                GetCursorPos(&p);
                ShowMenu(w, p.x, p.y);
                return TRUE;
            }
            return FALSE;
        }
        case WM_TIMER:
            // A tick already in the queue can still arrive after KillTimer, so scanning is checked
            // as well.
            if (wParam == kTimer && d->scanning) Follow(w, d);
            return TRUE;
        case DUIM_UPDATECONTROL:
            Refresh(w, d);
            SetWindowLongPtrW(w, DWLP_MSGRESULT, 1);
            return TRUE;
        case WM_SIZE:
            Layout(w);
            return TRUE;
        case WM_SETFOCUS:
            InvalidateRect(w, nullptr, TRUE);
            return TRUE;
        // The child windows still exist at this point, so the edits and the graph can be reached.
        // The thread is stopped before anything else is released. If a scan was running, EndScan
        // will not come any more, so the device is set back to idle and its hold lifted here.
        case WM_DESTROY:
            KillTimer(w, kTimer);
            StopThread(d);
            if (d->message) UTL_DestroyMessageWindow(d->message);
            if (d->scanning) {
                RF10AXL_SetScanState(d->dev, RF10AXL_SCAN_IDLE);
                d->dev->measureHold = 0;
            }
            UTL_RemoveValidation(GetDlgItem(w, kFrom));
            UTL_RemoveValidation(GetDlgItem(w, kTo));
            // Cleared before the delete below, so that messages arriving later find null instead
            // of freed memory.
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            // The graph still points at the arrays: detach it first.
            if (HWND g = Graph(w)) {
                GraphPlotData none{};
                SendMessageW(g, VSLM_GRAPH_SETPLOTDATA, WPARAM(d->plot), reinterpret_cast<LPARAM>(&none));
            }
            delete d;
            return FALSE;
        default:
            return FALSE;
    }
}
