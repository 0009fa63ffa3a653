// The NVD7000's settings pages, on-line panel and its three windows: the
// model's limits of wavelength, lamps and filter (also on an open start-up
// page), the controls the fan mode and the output configuration leave in
// use, the panel's lamp buttons and polling schedule, the absorbance readout
// with its check code, and the scan window's reading, curves and export.
#include "drivers/frame_b/nvd7000.h"

#if VELTAR_DRIVER_PAGES

#include <cstdlib>
#include <iterator>
#include <new>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/ui/blog_windows.h"
#include "drivers/frame_a/ui/module_panel.h"
#include "drivers/frame_a/ui/scan_graph.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/ui/dlb_pages.h"
#include "drivers/frame_b/ui/dlb_user_spec.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "veltar/resources/resource.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Equal to kLampOff without a clash: this one numbers checks on the parameter page, the other
// buttons on the on-line panel.
constexpr int kBeepChecks = 5100;
// The lamp buttons take kLampOff + 0 to + 3, that is 5100 to 5103, so the next free id is 5104.
// The panel's command handler treats every id from kLampOff up as its own.
constexpr int kLampOff = 5100, kInfo = 5104, kScan = 5105, kLog = 5106, kDecodeErrors = 5108,
              kDecodeWarnings = 5109, kStopSound = 5110;

// One slot per page procedure, handed to DRV_PageDevice with each message to get that page's
// device.
DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

// Guards the direct indexing of dev->params by the NVD_ constants: a missing device, a missing
// table or one that is too short fails here, before a record is touched.
bool HasTables(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= NVD_PARAM_COUNT; }
const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

const uint32_t* BitsOf(DeviceContext* dev, int i) { return BLOG_Bits(dev, i); }

LRESULT Selection(HWND page, int id) { return SendMessageW(GetDlgItem(page, id), CB_GETCURSEL, 0, 0); }

// A control's id is its record's index, so one number finds both. Call it after changing a
// record's max, since the list on screen was filled from the old range; a page without the control
// is skipped.
void Refill(HWND page, DeviceContext* dev, int index) {
    if (HWND list = GetDlgItem(page, index)) DUI_FillListCombo(list, &dev->params[index]);
}

// The limits of the model chosen in the list, into the records and the page.
void ApplyModel(HWND page, DeviceContext* dev) {
    // Reads the list and not the record, so a model just picked on the page takes effect before it
    // is stored.
    const LRESULT m = Selection(page, NVD_MODEL);
    // CB_GETCURSEL gives -1 with nothing selected, and that or an index above 2 falls back to
    // model 0, which keeps the row lookup in range.
    const uint32_t model = m >= 0 && m <= 2 ? static_cast<uint32_t>(m) : 0;
    const NvdModelRow& row = NVD_ModelRow(model);
    ParamValue lo{}, hi{};
    lo.d = row.wlMin;
    hi.d = row.wlMax;
    const int decimals = static_cast<int>(row.decimals);
    if (HWND edit = GetDlgItem(page, NVD_WAVELENGTH))
        DUI_SetupNumberEditEx(edit, &dev->params[NVD_WAVELENGTH], &lo, &hi, &decimals);
    // A mask above 1 has a bit beyond the first lamp's. Mask 3 gives NVD_LAMPS a max of 3, the
    // four states Off, D2, W and D2+W; mask 1 leaves max 1, Off and D2.
    const bool hasW = row.lampMask > 1;
    dev->params[NVD_LAMPS].max.u = hasW ? 3 : 1;
    dev->params[NVD_LAMP_PRESET].max.u = hasW ? 2 : 0;
    dev->params[NVD_FILTER].max.u = row.filterMax;
    // The three lists are rebuilt only after their maxima are set, because the filling works from
    // the record.
    for (int i : {NVD_LAMPS, NVD_LAMP_PRESET, NVD_FILTER}) Refill(page, dev, i);
    // The start-up page has lamp lists with ranges of their own, so it gets the model number and
    // works them out itself. When that page is not open there is nothing to tell.
    if (HWND init = NVD_StartStopPage(dev)) SendMessageW(init, NVDPAGE_LAMPLIMITS, model, 0);
}

// Each of modes 1, 2 and 3 enables its own field and disables the other two. Mode 0 or an empty
// selection (-1) matches none, so all three go grey.
void ApplyFanMode(HWND page) {
    const LRESULT f = Selection(page, NVD_FAN_MODE);
    EnableWindow(GetDlgItem(page, NVD_FAN_VOLTAGE), f == 1);
    EnableWindow(GetDlgItem(page, NVD_FAN_SPEED), f == 2);
    EnableWindow(GetDlgItem(page, NVD_ILLUM_TEMP), f == 3);
}

// Choice 1 enables the directly set output, 2 only threshold A, 3 only threshold B, and 4 and 5
// both thresholds. Any other value, including -1 for no selection, disables all three controls.
void ApplyDout(HWND page) {
    const LRESULT h = Selection(page, NVD_CFG_DOUT);
    EnableWindow(GetDlgItem(page, NVD_DIG_OUT), h == 1);
    EnableWindow(GetDlgItem(page, NVD_THRESHOLD_A), h == 2 || h == 4 || h == 5);
    EnableWindow(GetDlgItem(page, NVD_THRESHOLD_B), h == 3 || h == 4 || h == 5);
}

// ---- Report and log windows ------------------------------------------------------------------

uint32_t LogStatus(DeviceContext* dev) { return dev->params[NVD_T_LOG].status; }
uint32_t CompStatus(DeviceContext* dev) { return dev->params[NVD_T_CMP].status; }
// Fits the device's log step to the job signature the shared log windows call; a null device
// becomes an error code instead of a call.
int ReadLogJob(DeviceContext* dev, uint32_t clear) {
    return dev ? NVD_ReadLogStep(dev, static_cast<int>(clear)) : ERROR_INVALID_HANDLE;
}
int ReadCompJob(DeviceContext* dev, uint32_t clear) {
    return dev ? NVD_ReadCompLogStep(dev, static_cast<int>(clear)) : ERROR_INVALID_HANDLE;
}

// Record indices for the report. The table travels as a bare pointer without a count, so the
// closing -1 has to stay last. Indices 2, 37, 38, 47 and 48 are left out.
const int32_t kReportParams[] = {0,  1,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                                 39, 40, 41, 42, 43, 44, 45, 46, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58,
                                 59, 60, 61, 62, 63, -1};

// Both the info and the log window work from this one table. It is filled by position, so an entry
// must keep its place: the log and the comp log each have a read job, a list and a status
// function, and swapping them would still compile where the types agree.
const BLOG_Driver kLogDriver = {kReportParams,     L"NVD7000_info.rtf", L"NVD7000_info",    L"NVD7000_log.rtf",
                                L"NVD7000_log",    0,                   NVD_LogRow,         ReadLogJob,
                                ReadCompJob,       L"NVD7000_readlog",  L"NVD7000_readcmp", NVD_LogList,
                                NVD_CompLogList,   LogStatus,           CompStatus,
                                false,             DLB_WriteLogLists};

// ---- Scan window -----------------------------------------------------------------------------

constexpr int kGraph = 20, kKindList = 10, kMakeScan = 11, kReadScan = 12, kSaveScan = 13, kFixZoom = 14;
// The same three numbers are written as text in the popup menu's string in NVD_ScanWindowProc;
// change both together.
constexpr int kShowGrids = 10001, kHideGrids = 10002, kExportScan = 10003;
// Shared by all scan windows and changed only after the save dialog is confirmed, so a cancelled
// dialog keeps the earlier choice.
int g_scanFilter = 0;  // the filter last chosen in this program run

// State of one scan window, allocated in WM_INITDIALOG, kept in the window's user data and deleted
// in WM_DESTROY. While reading is 0, arriving block results are ignored; restarts counts the
// readings begun since the last user request; plots holds the graph's indices for the REF and SAM
// curves.
struct ScanWindow {
    DeviceContext* dev;
    int reading;
    int restarts;
    int plots[2];
};

// Null before WM_INITDIALOG has stored the state and again after WM_DESTROY, so callers have to
// test it.
ScanWindow* ScanOf(HWND w) { return reinterpret_cast<ScanWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

// These two adapt the scan calls to the job form DEV_PostCallData takes. For the second, restart
// is 1 for the first block of a reading and 0 for each one after it.
int StartScanJob(DeviceContext* dev, uint32_t kind) { return NVD_StartScan(dev, kind); }
int ReadScanJob(DeviceContext* dev, uint32_t restart) { return NVD_ReadScanBlock(dev, static_cast<int>(restart)); }

void SetProp(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, id, value); }

void Redraw(HWND graph) { SendMessageW(graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0); }

// Keeps a 22-pixel strip at the bottom for the list and buttons and gives the graph the rest: a
// client height of 300 leaves it 278. In a window lower than the strip the graph's height is held
// at 0. The kind list gets 200 because a drop-down combo box's height includes its opened list.
// "Close" follows the right edge.
void Layout(HWND w) {
    RECT rc{};
    GetClientRect(w, &rc);
    const int bottom = rc.bottom - 22;
    MoveWindow(GetDlgItem(w, kGraph), 0, 0, rc.right, bottom > 0 ? bottom : 0, TRUE);
    const int ids[] = {kKindList, kMakeScan, kReadScan, kSaveScan, kFixZoom};
    for (int k = 0; k < 5; ++k) MoveWindow(GetDlgItem(w, ids[k]), 100 * k, bottom, 100, k ? 22 : 200, TRUE);
    MoveWindow(GetDlgItem(w, IDCANCEL), rc.right - 100, bottom, 100, 22, TRUE);
}

// The controls are created at a dummy size of 10 by 10; the closing Layout call gives them their
// real places, so a new control has to be added there too.
void CreateScanControls(HWND w, ScanWindow* sw) {
    auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
        HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, w,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        // A control made with CreateWindowExW starts with the system font, so the dialog font has
        // to be sent to it.
        if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        return c;
    };
    // The graph is optional: if its window cannot be created, the rest of the dialog is still
    // built, and the functions that draw look the graph up by id.
    if (HWND g = child(L"VslGraphClass", L"", 0, kGraph)) {
        const ParamRecord& wl = sw->dev->params[NVD_WAVELENGTH];
        wchar_t xlabel[160] = {};
        PLT_snwprintf(xlabel, 160, L"%s [%s]", T(wl.label), wl.unit);
        DLA_StyleScanGraph(g, {.xLabel = xlabel, .yLabel = L"Intensity [%]", .legend = 1, .legendPos = 3,
                               .noMargin = true});
        const COLORREF colors[2] = {RGB(0, 0, 255), RGB(255, 0, 0)};
        // Both curves are inserted empty here with their colours and line style. ShowScan later
        // sets only visibility, name and data through its mask, which is why the returned indices
        // are kept.
        for (int k = 0; k < 2; ++k) {
            GraphPlotInfo plot{};
            plot.mask = VSLGP_VISIBLE | VSLGP_LINE;
            plot.visible = 1;
            plot.lineStyle = PS_SOLID;
            plot.lineColor = colors[k];
            plot.lineWidth = 0.6;
            sw->plots[k] = static_cast<int>(
                SendMessageW(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&plot)));
        }
    }
    // The order of the entries matters: index 0 is sent to the device as kind 1, index 1 as kind
    // 2.
    if (HWND list = child(L"ComboBox", L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, kKindList)) {
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Intensity [%]"));
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Energy [mV]"));
        SendMessageW(list, CB_SETCURSEL, 0, 0);
    }
    // "Close" uses IDCANCEL, so it takes the same path as Esc in a dialog and hides the window.
    const struct {
        int id;
        const wchar_t* text;
    } buttons[] = {{kMakeScan, L"Make a scan"}, {kReadScan, L"Read scan"}, {kSaveScan, L"Save to file"},
                   {kFixZoom, L"Fix zoom"},     {IDCANCEL, L"Close"}};
    for (const auto& b : buttons) child(L"Button", T(b.text), BS_PUSHBUTTON | WS_TABSTOP, b.id);
    Layout(w);
}

// Puts whatever the device's scan record holds at the moment into the graph. It runs after each
// block result, so the curves grow while the reading goes on.
void ShowScan(HWND w, ScanWindow* sw) {
    HWND g = GetDlgItem(w, kGraph);
    NvdScanData* scan = NVD_ScanRecord(sw->dev);
    if (!g || !scan) return;
    // The axis title follows the kind of the data read and not the list, which the user may have
    // changed since the scan was made.
    SetProp(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(scan->dataKind == 2 ? L"Energy [mV]" : L"Intensity [%]"));
    static const wchar_t* const kNames[2] = {L"REF", L"SAM"};
    for (uint32_t c = 0; c < 2; ++c) {
        GraphPlotInfo plot{};
        plot.mask = VSLGP_VISIBLE | VSLGP_NAME | VSLGP_DATA;
        // With one channel REF is shown and SAM hidden; with none both are hidden. A hidden plot
        // still sends its empty data, as the mask includes VSLGP_DATA, so a curve from an earlier
        // scan does not stay behind.
        plot.visible = c < scan->channels;
        std::wcscpy(plot.name, kNames[c]);
        if (plot.visible) {
            NvdScanChannel& ch = scan->channel[c];
            plot.data = GraphPlotData{0, ch.count, ch.wavelength, ch.value};
        }
        SendMessageW(g, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(sw->plots[c]), reinterpret_cast<LPARAM>(&plot));
    }
    SendMessageW(g, VSLM_GRAPH_AUTOSCALE, 3, 50 << 16);  // x margin 0, y 50 per mille
    Redraw(g);
}

// Sets a fixed view: 180 to 810 across, and -10 to 110 for intensity or -100 to 1250 for energy, a
// little more than the usual span. Without a scan the intensity range is used. The view lasts
// until the next ShowScan, which scales the axes automatically again.
void FixZoom(HWND w, ScanWindow* sw) {
    HWND g = GetDlgItem(w, kGraph);
    if (!g) return;
    const NvdScanData* scan = NVD_ScanRecord(sw->dev);
    const bool energy = scan && scan->dataKind == 2;
    GraphAxisInfo x{};
    x.mask = VSLGA_MIN | VSLGA_MAX;
    x.min = 180;
    x.max = 810;
    GraphAxisInfo y{};
    y.mask = VSLGA_MIN | VSLGA_MAX;
    y.min = energy ? -100 : -10;
    y.max = energy ? 1250 : 110;
    SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&x));
    SendMessageW(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&y));
    Redraw(g);
}

// Both grid properties are set first and one redraw then shows them together.
void SetGrids(HWND w, int on) {
    HWND g = GetDlgItem(w, kGraph);
    SetProp(g, VSLP_GRAPH_XGRID, on);
    SetProp(g, VSLP_GRAPH_YGRID, on);
    Redraw(g);
}

void SaveScan(HWND w, ScanWindow* sw) {
    const NvdScanData* scan = NVD_ScanRecord(sw->dev);
    if (!scan) return;
    const ProgramSettings* settings = SET_GetCurrent();
    wchar_t* path = nullptr;
    int filter = g_scanFilter;
    // The suggested file name follows the kind of the scan. On success path is a heap string that
    // this function has to free.
    if (!FDLG_ShowSaveDialog(nullptr, w, nullptr, settings ? settings->Data : L"",
                             scan->kind == 2 ? L"nvd7000_scan_energy" : L"nvd7000_scan_intensity",
                             IDS_FILTER_TEXT_EMF, &filter, &path))
        return;
    // Filter index 1 saves the graph as a picture, drawn from the window as it now looks with its
    // zoom and grids; any other index exports the scan's numbers as text.
    if (filter == 1) {
        g_scanFilter = 1;
        DLA_SaveScanGraphPicture(w, GetDlgItem(w, kGraph), path, 0, L"NVD7000_scan");
    } else {
        g_scanFilter = 0;
        // The lambda holds path and scan by reference, so it has to run before path is freed
        // below.
        DLA_Export(w, path, L"NVD7000_scan", [&] { return NVD_ExportScan(path, scan); });
    }
    std::free(path);
}

}  // namespace

// A scan runs as a chain of messages: NVDSCAN_MAKE posts the start job, NVDSCAN_STARTED checks it,
// NVDSCAN_READ asks for the first block, and NVDSCAN_BLOCK asks for the next until the device
// reports something other than success or busy. The jobs are posted and their results come back as
// messages to this window.
INT_PTR NVD_ScanWindowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    ScanWindow* sw = ScanOf(w);
    switch (message) {
        case WM_INITDIALOG: {
            auto* dev = reinterpret_cast<DeviceContext*>(lParam);
            // Plot indices 0 and 1 are placeholders until the graph returns the real ones. Without
            // parameter tables or memory there is no state, and the handlers below find sw null.
            sw = HasTables(dev) ? new (std::nothrow) ScanWindow{dev, 0, 0, {0, 1}} : nullptr;
            if (!sw) {
                EndDialog(w, -1);
                return TRUE;
            }
            SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(sw));
            CreateScanControls(w, sw);
            UTL_CenterOnMonitor(w);
            return TRUE;
        }
        // Can arrive before the controls or the state exist; Layout needs neither, since moving a
        // control that is not found does nothing.
        case WM_SIZE:
            Layout(w);
            return TRUE;
        case WM_COMMAND:
            if (!sw) break;
            switch (LOWORD(wParam)) {
                case kMakeScan: SendMessageW(w, NVDSCAN_MAKE, 0, 0); return TRUE;
                case kReadScan:
                    // Cleared here and not in NVDSCAN_READ, because a busy device sends that
                    // message again and the count would never reach its limit.
                    sw->restarts = 0;
                    SendMessageW(w, NVDSCAN_READ, 0, 0);
                    return TRUE;
                case kSaveScan:
                case kExportScan: SaveScan(w, sw); return TRUE;
                case kFixZoom: FixZoom(w, sw); return TRUE;
                case kShowGrids: SetGrids(w, 1); return TRUE;
                case kHideGrids: SetGrids(w, 0); return TRUE;
                // Hiding keeps the window, its curves and a running reading; the on-line panel
                // destroys it when the panel itself goes.
                case IDCANCEL: ShowWindow(w, SW_HIDE); return TRUE;
                default: break;
            }
            break;
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const GraphNotify*>(lParam);
            if (sw && n && n->hdr.idFrom == kGraph && static_cast<int>(n->hdr.code) == VSLN_GRAPH_RBUTTONDOWN) {
                POINT pt{n->x, n->y};
                ClientToScreen(n->hdr.hwndFrom, &pt);
                // The string is a run of caption and id pairs, each ended by a zero. The literals
                // are split before the digits because L"\0" followed directly by 10001 would be
                // read as the octal escape \010 and then "001". The grid and export ids are
                // handled under WM_COMMAND above.
                TR_ShowListPopup(w, pt.x, pt.y,
                                 L"Show grids\0" L"10001\0Hide grids\0" L"10002\0-\0-1\0Export scan\0" L"10003\0-\0-1\0"
                                 L"hide menu\0" L"0\0",
                                 TR_TranslateDevText);
                return TRUE;
            }
            break;
        }
        case NVDSCAN_MAKE:
            // List index 1 asks for kind 2, energy; index 0 or no selection asks for kind 1,
            // intensity.
            if (sw)
                DEV_PostCallData(sw->dev, StartScanJob, Selection(w, kKindList) == 1 ? 2 : 1, w, NVDSCAN_STARTED, 0,
                                 L"NVD7000_makescan");
            return TRUE;
        case NVDSCAN_STARTED:
            if (!sw) return TRUE;
            // The outcome is taken from the scan record's status, not from lParam; anything but 0
            // ends the chain before a block is requested.
            if (sw->dev->params[NVD_T_SCAN].status != 0) {
                DEV_MessageBox(w, T(L"Scan is not available. Probably the lamp is off or unit is busy."), T(L"Error"),
                               L"NVD7000", MB_OK | MB_ICONERROR);
                return TRUE;
            }
            sw->restarts = 0;
            SendMessageW(w, NVDSCAN_READ, 0, 0);
            return TRUE;
        case NVDSCAN_READ:
            if (!sw) return TRUE;
            // Set before the job is posted, so that its result is not dropped by the check in
            // NVDSCAN_BLOCK.
            sw->reading = 1;
            DEV_PostCallData(sw->dev, ReadScanJob, 1, w, NVDSCAN_BLOCK, 0, L"NVD7000_readscan");
            ++sw->restarts;
            return TRUE;
        case NVDSCAN_BLOCK:
            // A result that arrives when no reading is under way is dropped; otherwise it would
            // start the chain again.
            if (!sw || !sw->reading) return TRUE;
            // Result 0 means a block came in, so the next one is asked for after a pause without
            // restarting.
            if (lParam == 0) {
                DRV_Sleep(DRV_Ms(120));
                // Restart 0 continues after the block just read; 1 would begin again with the
                // first.
                DEV_PostCallData(sw->dev, ReadScanJob, 0, w, NVDSCAN_BLOCK, 0, L"NVD7000_readscan");
            } else if (lParam == NVD_SCAN_BUSY && sw->restarts <= 99) {
                DRV_Sleep(DRV_Ms(120));
                // Busy begins the reading anew. As restarts is raised with each request, the 100th
                // busy answer in a row finds it at 100 and ends the reading.
                SendMessageW(w, NVDSCAN_READ, 0, 0);
            } else {
                // Both the normal end of the data and an error arrive here; the two are not told
                // apart, and what has been read stays on the graph.
                sw->reading = 0;
            }
            SendMessageW(w, NVDSCAN_SHOW, 0, 0);
            return TRUE;
        case NVDSCAN_SHOW:
            if (sw) ShowScan(w, sw);
            return TRUE;
        case WM_CLOSE: ShowWindow(w, SW_HIDE); return TRUE;
        // The user data is cleared with the delete, so messages that follow WM_DESTROY find no
        // state instead of a freed one.
        case WM_DESTROY:
            delete sw;
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            break;
        default: break;
    }
    return FALSE;
}

// Info and log windows have no behaviour of their own here: the shared procedures do the work, and
// kLogDriver supplies what is particular to this model.
INT_PTR NVD_InfoWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return BLOG_InfoWindowProcFor(dialog, message, wParam, lParam, &kLogDriver);
}

INT_PTR NVD_LogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return BLOG_LogWindowProcFor(dialog, message, wParam, lParam, &kLogDriver);
}

// ---- Settings pages --------------------------------------------------------------------------

INT_PTR NVD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    // Without complete tables the block is skipped and only the shared page procedure sees the
    // message.
    if (HasTables(dev)) {
        switch (message) {
            case WM_INITDIALOG: {
                struct Group {
                    const wchar_t* caption;
                    int column, row, rows, id;
                };
                // Each id is 4000 + 25 per column + the first row: column 1, row 6 gives 4031, and
                // column 2, row 12 gives 4062. Keep the id in step when a group is moved.
                const Group groups[] = {
                    {L"Model parameters", 0, 0, 1, 4000},         {L"Basic parameters", 0, 3, 4, 4003},
                    {L"Optical calibration parameters", 0, 9, 4, 4009}, {L"Display parameters", 0, 15, 3, 4015},
                    {L"Analog output parameters", 1, 0, 4, 4025}, {L"Cooling parameters", 1, 6, 4, 4031},
                    {L"Beep parameters", 1, 12, 6, 4037},         {L"I/O parameters", 2, 0, 10, 4050},
                    {L"Other parameters", 2, 12, 6, 4062}};
                for (const Group& g : groups) DUI_CreateGroupBox(page, T(g.caption), g.column, g.row, 1, g.rows, g.id);
                struct Control {
                    int index;
                    uint32_t column, row;
                };
                // A control's row has to lie within its group's span: the cooling group starts at
                // row 6 with 4 rows, so its controls take rows 6 to 9.
                const Control controls[] = {
                    {NVD_MODEL, 0, 0},         {NVD_WAVELENGTH, 0, 3},    {NVD_RATE, 0, 4},
                    {NVD_TIMECONST, 0, 5},     {NVD_NEGRANGE, 0, 6},      {NVD_PREHEAT, 0, 9},
                    {NVD_LAMP_PRESET, 0, 10},  {NVD_TURNON_MODE, 0, 11},  {NVD_FILTER, 0, 12},
                    {NVD_BRIGHTNESS, 0, 15},   {NVD_ABS_UNITS, 0, 16},    {NVD_ABS_PRECISION, 0, 17},
                    {NVD_AOUT_RANGE, 1, 0},    {NVD_AOUT_RATIO, 1, 1},    {NVD_AOUT_OFFSET, 1, 2},
                    {NVD_FAN_MODE, 1, 6},      {NVD_FAN_VOLTAGE, 1, 7},   {NVD_FAN_SPEED, 1, 8},
                    {NVD_ILLUM_TEMP, 1, 9},    {NVD_CFG_DOUT, 2, 0},      {NVD_DIG_OUT, 2, 1},
                    {NVD_THRESHOLD_A, 2, 2},   {NVD_THRESHOLD_B, 2, 3},   {NVD_CFG_AIN, 2, 4},
                    {NVD_CFG_DIN1, 2, 5},      {NVD_CFG_DIN2, 2, 6},      {NVD_ACT_DIN1, 2, 7},
                    {NVD_ACT_DIN2, 2, 8},      {NVD_LEAKAGE, 2, 12},      {NVD_KEYLOCK, 2, 13},
                    {NVD_WLAUTOZERO, 2, 14}};
                for (const Control& c : controls) DUI_CreateParamControl(page, c.index, dev, 0, nullptr, c.column, c.row);
                DUI_CreateBitChecks(page, NVD_BEEP_MODE, dev, kBeepChecks, 2, 1, 12);
                DUI_CreateParamControl(page, NVD_USER_SPEC, dev, 8, dev->params[NVD_USER_SPEC].label, 2, 17);
                // The shared procedure handles the message first, with all controls in place; the
                // model's limits and the fan mode's enabling are applied on top of its result.
                const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
                SendMessageW(page, NVDPAGE_MODEL, 0, 0);
                SendMessageW(page, NVDPAGE_FANMODE, 0, 0);
                return r;
            }
            case WM_COMMAND:
                // CBN_SELCHANGE comes after the selection has changed, so the handlers already
                // read the new choice. The message then goes on to the shared procedure as well.
                if (HIWORD(wParam) == CBN_SELCHANGE) {
                    if (LOWORD(wParam) == NVD_MODEL) SendMessageW(page, NVDPAGE_MODEL, 0, 0);
                    if (LOWORD(wParam) == NVD_FAN_MODE) SendMessageW(page, NVDPAGE_FANMODE, 0, 0);
                    if (LOWORD(wParam) == NVD_CFG_DOUT) SendMessageW(page, NVDPAGE_DOUT, 0, 0);
                }
                if (LOWORD(wParam) == NVD_USER_SPEC && HIWORD(wParam) == BN_CLICKED) {
                    BLOG_UserSpecButton(page, dev, NVD_USER_SPEC, L"NVD7000_uspec");
                    return TRUE;
                }
                break;
            // The beep mode is spread over check boxes, so its bits are gathered here before the
            // shared procedure reads the rest of the page.
            case DUIM_READSETTINGS: DUI_ReadBitChecks(page, NVD_BEEP_MODE, dev, kBeepChecks, nullptr); break;
            case DUIM_SETUPLEVEL:
                BLOG_LockModelAndSpec(page, NVD_MODEL, NVD_USER_SPEC, wParam);
                return TRUE;
            case DUIM_SHOWSETTINGS:
                // The order matters. The three deciding lists get their values first, because the
                // Apply functions read the selection from the page. ApplyModel then refills the
                // lamp and filter lists, which can lose their selection, so DUI_ShowSettings has
                // to come after it to put all values back.
                for (int i : {NVD_MODEL, NVD_FAN_MODE, NVD_CFG_DOUT}) DUI_ShowParamValue(page, i, dev);
                ApplyModel(page, dev);
                ApplyFanMode(page);
                ApplyDout(page);
                DUI_ShowSettings(page, dev);
                DUI_ShowBitChecks(page, NVD_BEEP_MODE, dev, kBeepChecks);
                // A dialog procedure hands a message's result back through DWLP_MSGRESULT; the
                // returned TRUE only says that it was handled.
                SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
                return TRUE;
            case NVDPAGE_MODEL: ApplyModel(page, dev); return TRUE;
            case NVDPAGE_FANMODE: ApplyFanMode(page); return TRUE;
            case NVDPAGE_DOUT: ApplyDout(page); return TRUE;
            default: break;
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR NVD_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (HasTables(dev)) {
            // Registers the open page so that ApplyModel on the parameter page can reach it;
            // WM_DESTROY below takes it out again, or limits would be sent to a dead window.
            NVD_SetStartStopPage(dev, page);
            const DLB_StartStopGroup groups[] = {{L"Start-up parameters", 0, 0, NVD_INIT_LAMPS},
                                                 {L"Stop parameters", 1, 0, NVD_FINAL_LAMPS}};
            DLB_CreateStartStopGroups(page, dev, groups, std::size(groups));
        }
    }
    if (HasTables(dev)) {
        if (message == NVDPAGE_LAMPLIMITS) {
            // These records run one step further than NVD_LAMPS does: a mask above 1 gives max 4
            // instead of 3, a single lamp 2 instead of 1.
            const uint32_t max = NVD_ModelRow(static_cast<uint32_t>(wParam)).lampMask > 1 ? 4 : 2;
            for (int i : {NVD_INIT_LAMPS, NVD_FINAL_LAMPS}) {
                dev->params[i].max.u = max;
                Refill(page, dev, i);
            }
            return TRUE;
        }
        // Falls through to the shared procedure, which gets WM_DESTROY too.
        if (message == WM_DESTROY) NVD_SetStartStopPage(dev, nullptr);
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// ---- On-line panel ---------------------------------------------------------------------------

namespace {

// The status is set each time, but the text only when it differs, so a poll that brings the same
// value does not repaint it.
void ShowText(HWND panel, int id, uint32_t status, const wchar_t* text) {
    HWND c = GetDlgItem(panel, id);
    if (!c) return;
    DUI_SetControlStatus(c, status);
    if (UTL_WindowTextDiffers(c, text)) SetWindowTextW(c, text);
}

// One status answer refreshes most of the panel. The status, error and warning fields take the
// result of this read, while the others show the status stored in their own records. The sent
// messages come back through NVD_PanelProc, so NVD_DIG_OUT passes its special case there;
// NVD_STATUS must stay out of these lists or the calls would never end.
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t result) {
    ShowText(panel, NVD_STATUS, result, NVD_StatusText(dev->params[NVD_STATUS].val.u));
    for (int i : {NVD_LAMPS, NVD_D2_LAMP, NVD_W_LAMP})
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i), static_cast<LPARAM>(dev->params[i].status));
    DUI_UpdatePanelControl(panel, NVD_WAVELENGTH, dev, dev->params[NVD_WAVELENGTH].status);
    for (int i : {NVD_ERRORS, NVD_WARNINGS}) {
        wchar_t text[64] = {};
        DLB_FormatBitNumbers(BitsOf(dev, i), text, 5);
        ShowText(panel, i, result, text);
    }
    for (int i : {NVD_D2_LIFE, NVD_W_LIFE, NVD_ANALOG_IN, NVD_DIG_IN})
        DUI_UpdatePanelControl(panel, i, dev, dev->params[i].status);
    for (int i : {NVD_DIG_OUT, NVD_REFERENCE, NVD_SAMPLE})
        SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(i), static_cast<LPARAM>(dev->params[i].status));
}

void ShowAbsorbance(HWND panel, DeviceContext* dev, uint32_t status) {
    const ParamRecord& rec = dev->params[NVD_ABSORBANCE];
    double v = rec.val.d;
    // Works on a copy, so the record keeps the unscaled value; the decimals are adjusted to the
    // displayed unit in the same way.
    DEV_ScaleToDisplay(&rec, &v);
    int decimals = static_cast<int>(DPF_GETDECIMALS(rec.flags));
    DEV_AdjustDecimals(&rec, &decimals);
    wchar_t number[64] = {}, text[96] = {};
    PLT_snwprintf(number, 64, L"%.*f", decimals, v);
    const uint32_t check = dev->params[NVD_ABS_STATUS].val.u;
    static const wchar_t* const kChecks[] = {L"OK", L"NAN", L"UNF", L"OVF"};
    // Codes 1 to 3 are added after the number: a value shown as 0.500 with code 3 reads "0.500
    // OVF". Code 0 and unknown codes show the number alone, which also keeps the index within the
    // table.
    if (check > 0 && check < 4) PLT_snwprintf(text, 96, L"%s %s", number, kChecks[check]);
    else PLT_snwprintf(text, 96, L"%s", number);
    ShowText(panel, NVD_ABSORBANCE, status, text);
}

// Reads the status on every tick and one slower record on odd ticks. Tick 1 gives slot 0 and
// record 53, tick 17 slot 8 and record 4, and tick 19 slot 9, which is left idle; tick 21 starts
// over, so a round takes 20 ticks.
void Poll(HWND panel, DeviceContext* dev) {
    const int t = dev->panelTicks;
    auto read = [&](int index) { DEV_PostRead(dev, NVD_Read, index, panel, DUIM_UPDATECONTROL); };
    read(NVD_STATUS);
    if (t & 1) {
        static const int kSlots[9] = {53, 54, 55, 56, 57, 58, 59, 60, 4};
        const int slot = (t / 2) % 10;
        if (slot < 9) read(kSlots[slot]);
    }
    // Absorbance is not requested here, only redrawn from its record, and that is skipped while
    // the panel is hidden.
    if (IsWindowVisible(panel))
        SendMessageW(panel, DUIM_UPDATECONTROL, NVD_ABSORBANCE, static_cast<LPARAM>(dev->params[NVD_ABSORBANCE].status));
    ++dev->panelTicks;
}

}  // namespace

INT_PTR NVD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* rec = reinterpret_cast<NvdPanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    // Null until WM_INITDIALOG has stored the record, so messages that come earlier go to the
    // shared procedure without a device.
    DeviceContext* dev = rec ? rec->dev : nullptr;
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            // The record may be null when memory is short; the panel is still built, but without
            // its three windows, and commands and timer ticks then skip this model's part.
            rec = new (std::nothrow) NvdPanelRecord{dev, nullptr, nullptr, nullptr};
            SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(rec));
            if (!HasTables(dev)) break;
            NVD_SetOnlinePanel(dev, panel);
            DUI_CreatePanelGroup(panel, 0, T(L"Lamps buttons"), 0, 2);
            static const wchar_t* const kLampCaptions[4] = {L"Off", L"D2", L"W", L"D2+W"};
            // The count follows the lamp limit at the moment the panel is created: max 3 gives
            // four buttons, max 1 gives Off and D2. Button k later writes the value k, so the
            // captions must stay in the order of the record's values.
            const int buttons = dev->params[NVD_LAMPS].max.u > 1 ? 4 : 2;
            for (int k = 0; k < buttons; ++k)
                DUI_CreatePanelButton(panel, kLampOff + k, kLampCaptions[k], k, 4, DUI_PANEL_EXTRA(1), 0);
            DUI_CreatePanelGroup(panel, 0, T(L"Adjustable parameters"), 4, 5);
            const int left[] = {NVD_LAMPS, NVD_WAVELENGTH, NVD_RATE, NVD_TIMECONST, NVD_DIG_OUT};
            for (uint32_t i = 0; i < 5; ++i) DUI_CreatePanelControl(panel, left[i], dev, 4 + i);
            DUI_CreateOperationBox(panel, dev, 11);
            DUI_CreatePanelGroup(panel, 0, T(L"Status parameters"), DUI_PANEL_RIGHT, 9);
            const int right[] = {NVD_STATUS,  NVD_ERRORS,    NVD_WARNINGS, NVD_D2_LAMP, NVD_W_LAMP,
                                 NVD_D2_LIFE, NVD_W_LIFE,    NVD_ANALOG_IN, NVD_DIG_IN};
            for (uint32_t i = 0; i < 9; ++i) DUI_CreatePanelControl(panel, right[i], dev, DUI_PANEL_RIGHT | i);
            DUI_CreatePanelGroup(panel, 0, T(L"Measure parameters"), DUI_PANEL_RIGHT | 11, 3);
            const int measure[] = {NVD_ABSORBANCE, NVD_REFERENCE, NVD_SAMPLE};
            for (uint32_t i = 0; i < 3; ++i) DUI_CreatePanelControl(panel, measure[i], dev, DUI_PANEL_RIGHT | (11 + i));
            DUI_CreatePanelGroup(panel, 0, T(L"Advanced buttons"), DUI_PANEL_FULL | 16, 2);
            DUI_CreatePanelButton(panel, kScan, L"Scan...", 0, 4, DUI_PANEL_FULL | 16, 0);
            DUI_CreatePanelButton(panel, kInfo, L"Info...", 2, 4, DUI_PANEL_FULL | 16, 0);
            DUI_CreatePanelButton(panel, kLog, L"Log...", 3, 4, DUI_PANEL_FULL | 16, 0);
            DUI_CreatePanelButton(panel, kDecodeErrors, L"Decode errors", 0, 4, DUI_PANEL_FULL | 17, 0);
            DUI_CreatePanelButton(panel, kDecodeWarnings, L"Decode warnings", 1, 4, DUI_PANEL_FULL | 17, 0);
            DUI_CreatePanelButton(panel, kStopSound, L"Stop error sound", 3, 4, DUI_PANEL_FULL | 17, 0);
            // The windows are made once, together with the panel; the buttons only bring them up.
            // Their parent is dev->notifyWnd and not the panel, which is why WM_DESTROY has to
            // destroy them itself.
            if (rec) {
                const DWORD style = 0xCD0080;
                const LPARAM p = reinterpret_cast<LPARAM>(dev);
                rec->info = UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, style, T(L"Info dialog"), 100, 25, 250,
                                                     350, NVD_InfoWindowProc, p);
                rec->scan = UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, style, T(L"Scan dialog"), 100, 25, 450,
                                                     300, NVD_ScanWindowProc, p);
                rec->log = UTL_CreateDialogTemplate(nullptr, dev->notifyWnd, style, T(L"Log dialog"), 100, 25, 450,
                                                    350, NVD_LogWindowProc, p);
            }
            break;
        }
        case WM_TIMER:
            if (rec && HasTables(dev)) Poll(panel, dev);
            return TRUE;
        // wParam is the record's index and lParam the status to show. Finished reads arrive here,
        // as do the messages ShowStatus and Poll send.
        case DUIM_UPDATECONTROL:
            if (!HasTables(dev)) break;
            switch (wParam) {
                case NVD_STATUS: ShowStatus(panel, dev, static_cast<uint32_t>(lParam)); return TRUE;
                case NVD_DIG_OUT: {
                    HWND c = GetDlgItem(panel, NVD_DIG_OUT);
                    HWND wl = GetDlgItem(panel, NVD_WAVELENGTH);
                    // The shared procedure goes first because it may change the control's enabled
                    // state, which the next line then settles.
                    const LRESULT r = DUI_PanelProc(panel, message, wParam, lParam, dev);
                    // The output can be set only while the wavelength field is enabled and the
                    // stored output configuration is 1, the same choice that enables it on the
                    // parameter page.
                    if (c) EnableWindow(c, wl && IsWindowEnabled(wl) && dev->params[NVD_CFG_DOUT].val.u == 1);
                    return r ? r : TRUE;
                }
                case NVD_ABSORBANCE: ShowAbsorbance(panel, dev, static_cast<uint32_t>(lParam)); return TRUE;
                case NVD_ETHERNET_INFO:
                    // The info window is refreshed only while it is on screen; a press of
                    // "Info..." brings it up to date before it is shown.
                    if (rec && rec->info && IsWindowVisible(rec->info)) SendMessageW(rec->info, LOGW_TICK, 0, 0);
                    return TRUE;
                default: break;
            }
            break;
        case WM_COMMAND:
            if (!rec || !HasTables(dev)) break;
            switch (LOWORD(wParam)) {
                case kLampOff:
                case kLampOff + 1:
                case kLampOff + 2:
                case kLampOff + 3: {
                    ParamValue v{};
                    // The offset from kLampOff is the value itself: 5103, the "D2+W" button,
                    // writes 3. The result goes to the panel's parent as OCM_RESULT.
                    v.u = LOWORD(wParam) - kLampOff;
                    DEV_PostWrite(dev, NVD_Write, NVD_LAMPS, &v, GetParent(panel), OCM_RESULT);
                    return TRUE;
                }
                case kInfo:
                    if (rec->info) {
                        SendMessageW(rec->info, LOGW_REFRESH, 0, 0);
                        BLOG_ShowAsIs(rec->info);
                    }
                    return TRUE;
                case kScan: BLOG_ShowAsIs(rec->scan); return TRUE;
                case kLog: BLOG_ShowAsIs(rec->log); return TRUE;
                case kDecodeErrors:
                    DLB_ShowBitTexts(panel, BitsOf(dev, NVD_ERRORS), L"NVD7000 - Errors", NVD_ErrorText);
                    return TRUE;
                case kDecodeWarnings:
                    DLB_ShowBitTexts(panel, BitsOf(dev, NVD_WARNINGS), L"NVD7000 - Warnings", NVD_WarningText);
                    return TRUE;
                case kStopSound:
                    DEV_PostActionEx(dev, NVD_Action, NVD_ACT_STOPSOUND, GetParent(panel), OCM_RESULT, 3);
                    return TRUE;
                default:
                    // Ids from kLampOff up belong to this panel and stop here even when no case
                    // matches; lower ids, such as the record controls', go on to the shared
                    // procedure.
                    if (LOWORD(wParam) >= kLampOff) return TRUE;
                    break;
            }
            break;
        case OCM_ENABLE:
            return DLA_EnablePanel(panel, message, wParam, lParam, dev,
                                   {kInfo, kDecodeErrors, kDecodeWarnings, kStopSound});
        case WM_DESTROY:
            // The windows go with the panel that made them.
            if (rec) {
                // Has to come before the record is dropped, since it holds the handles. Destroying
                // the scan window also frees its ScanWindow. Handles left null by a failed
                // creation are skipped.
                for (HWND w : {rec->info, rec->scan, rec->log})
                    if (w) DestroyWindow(w);
            }
            if (HasTables(dev)) NVD_SetOnlinePanel(dev, nullptr);
            // dev was copied out of the record at the top, so the shared procedure can still use
            // it after this.
            DLA_DropPanelRecord(panel, rec);
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
