// The RF generator's settings page (carrier, modulation and the sweep table
// with its total time), start-up/stop page and on-line panel. The panel draws
// the sweep's profile and follows the running sweep with a cross-hair; its
// window sits in the sweep state so that a preparation can hand it the new
// profile.
#include <cmath>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/driver_registry.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/meters/hm8135.h"
#include "drivers/meters/lab_meters.h"
#include "drivers/meters/ui/meter_panel_texts.h"
#include "foundation/translate.h"
#include "foundation/ui/subclass.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

// Edits the generator's parameters and sweep table, and shows a sweep while it runs. On the
// settings page the total time is worked out from the table block each time the page is shown or a
// cell changes. The panel builds a graph with one plot and one cross-hair from the shared
// Hm8135Sweep, then leaves its handle there, so the graph must exist before a new profile is
// announced. The timer posts the reads and moves the cross-hair, while the Start and Stop buttons
// go straight to the sweep functions. Record indexes double as control ids.
enum {
    RF = 1, FREQUENCY = 2, LEVEL = 3, MODULATION = 4, AM_SHAPE = 6, AM_FREQUENCY = 7, AM_DEPTH = 8, FM_SHAPE = 10,
    FM_FREQUENCY = 11, FM_DEVIATION = 12, STATUS = 13, SIGNAL = 14, INITIAL_RF = 21, FINAL_RF = 22, STOP_MODE = 23,
    SWEEP_TIME = 24, TABLE = 25, PARAM_COUNT = 27
};
// The setup dialog brings a page's tab to the front.
constexpr UINT kPageShown = WM_USER + 7;
// A preparation built a new profile.
constexpr UINT kProfileChanged = WM_USER + 181;
constexpr int kGraph = 5100, kStart = 5101, kStop = 5102;
// Both axes fitted to the profile, 5 % room above and below it.
constexpr LPARAM kMargins = 0x320000;
// A COLORREF holds blue, green and red from the high byte down, so 0x0000FF is red and 0xCC0000 a
// dark blue.
constexpr COLORREF kProfileColor = 0x0000FF, kMarkerColor = 0xCC0000;

// PARAM_COUNT is 27, so a table must reach index 26, one past TABLE, before any record is touched.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }
const wchar_t* Tr(const wchar_t* text) { return TR_TranslateDevText(text); }

// The sender reads its result from DWLP_MSGRESULT, and TRUE tells the dialog manager to use it.
INT_PTR Answer(HWND dialog, LRESULT result) {
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

DRV_PageSlot g_page;
DRV_PageSlot g_startStop;

// Null when the record has no block or one shorter than HM8135_TABLE_BYTES, so a caller may unpack
// a full table from whatever it gets.
const uint8_t* TableBlock(const DeviceContext* dev) {
    const ParamValue& v = dev->params[TABLE].val;
    return v.blob.data && v.blob.len >= HM8135_TABLE_BYTES ? static_cast<const uint8_t*>(v.blob.data) : nullptr;
}

// The total is derived, not entered: the rows are unpacked into a local array, their time is
// summed into the SWEEP_TIME record and the control is redrawn from it. Without a usable table the
// old figure stays. The caller must have checked HasTable.
void ShowSweepTime(HWND page, DeviceContext* dev) {
    const uint8_t* block = TableBlock(dev);
    if (!block) return;
    Hm8135Row rows[HM8135_ROWS];
    HM8135_LoadTable(block, rows);
    dev->params[SWEEP_TIME].val.d = HM8135_SweepTime(rows);
    DUI_ShowParamValue(page, SWEEP_TIME, dev);
}

}  // namespace

INT_PTR HM8135_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_page, page, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (HasTable(dev)) {
                DUI_CreateGroupBox(page, Tr(L"General parameters"), 0, 0, 1, 3, 4000);
                // The row comes from the record's distance to the first of its group: FREQUENCY,
                // LEVEL and MODULATION are 2, 3 and 4 and land on rows 0, 1 and 2. The groups
                // below do the same, so renumbering the records would move the controls.
                for (int i : {FREQUENCY, LEVEL, MODULATION})
                    DUI_CreateParamControl(page, i, dev, 0, nullptr, 0, static_cast<uint32_t>(i - FREQUENCY));
                DUI_CreateGroupBox(page, Tr(L"AM parameters"), 0, 5, 1, 3, 4005);
                // Five is added because this group starts at row 5: records 6, 7 and 8 go to rows
                // 5, 6 and 7.
                for (int i : {AM_SHAPE, AM_FREQUENCY, AM_DEPTH})
                    DUI_CreateParamControl(page, i, dev, 0, nullptr, 0, static_cast<uint32_t>(5 + i - AM_SHAPE));
                DUI_CreateGroupBox(page, Tr(L"FM parameters"), 1, 0, 1, 3, 4025);
                for (int i : {FM_SHAPE, FM_FREQUENCY, FM_DEVIATION})
                    DUI_CreateParamControl(page, i, dev, 0, nullptr, 1, static_cast<uint32_t>(i - FM_SHAPE));
                DUI_CreateGroupBox(page, Tr(L"PM parameters"), 1, 5, 1, 3, 4030);
                DUI_CreateGroupBox(page, Tr(L"Sweep table"), 0, 10, 2, 7, 4010);
                DUI_CreateParamControl(page, TABLE, dev, 0, nullptr, 0 | 2u << 24, 10 | 5u << 24);
                DUI_CreateParamControl(page, STOP_MODE, dev, 0, nullptr, 0, 16);
                DUI_CreateParamControl(page, SWEEP_TIME, dev, 0, nullptr, 1, 16);
                // The time follows from the table, so typing into it would have no meaning.
                UTL_SetReadOnlyEdit(GetDlgItem(page, SWEEP_TIME));
            }
            break;
        case kPageShown:
            // Works the total out afresh, since the table may have changed while another tab was
            // in front.
            if (HasTable(dev)) ShowSweepTime(page, dev);
            break;
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const NMHDR*>(lParam);
            // The code is compared as a signed number because NMHDR declares it unsigned, while
            // control notifications are commonly negative.
            if (HasTable(dev) && n && n->idFrom == TABLE && static_cast<int>(n->code) == VSLN_TABLE_CELLCHANGED) {
                // The table control has to be read into the device first. ShowSweepTime works from
                // the device's block, not from the control, and would otherwise show the time from
                // before the edit.
                DUI_ReadInfoTable(page, TABLE, dev);
                ShowSweepTime(page, dev);
                return Answer(page, 1);
            }
            break;
        }
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR HM8135_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStop, page, message, lParam);
    // The page's two records sit side by side, the state at start-up in column 0 and the state at
    // stop in column 1. With too short a table the page stays empty.
    if (message == WM_INITDIALOG) {
        if (HasTable(dev)) {
            DUI_CreateGroupBox(page, Tr(L"Start-up parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, INITIAL_RF, dev, 0, nullptr, 0, 0);
            DUI_CreateGroupBox(page, Tr(L"Stop parameters"), 1, 0, 1, 1, 4025);
            DUI_CreateParamControl(page, FINAL_RF, dev, 0, nullptr, 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

namespace {

void SetGraph(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, id, value); }

// The profile as the graph's own copy, both axes fitted to it.
void ShowProfile(HWND graph, Hm8135Sweep* s) {
    // The structure lives on the stack and points into the sweep's arrays. That is enough because
    // SendMessageW returns only after the graph has dealt with it.
    GraphPlotData data{1, s->count, s->x, s->y};
    SendMessageW(graph, VSLM_GRAPH_SETPLOTDATA, 0, reinterpret_cast<LPARAM>(&data));
    SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 3, kMargins);
}

void MakeGraph(HWND panel, DeviceContext* dev) {
    HWND g = CreateWindowExW(0, L"VslGraphClass", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 18, 157, 506, 130, panel,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(kGraph)), nullptr, nullptr);
    // A graph that could not be created leaves the rest of the panel usable. The sweep's panel
    // handle is then not set, and FollowSweep finds no control to draw in.
    if (!g) return;
    SetGraph(g, VSLP_GRAPH_TITLEVISIBLE, 0);
    for (int unused : {VSLP_GRAPH_MONOCHROME, VSLP_GRAPH_NOREDUCE, VSLP_GRAPH_MARGIN}) SetGraph(g, unused, 0);
    SetGraph(g, VSLP_GRAPH_BORDER, 0);
    SetGraph(g, VSLP_GRAPH_BKCOLOR, static_cast<LPARAM>(DEV_GetTypeColor(dev->typeMask)));
    SetGraph(g, VSLP_GRAPH_AREACOLOR, static_cast<LPARAM>(0xFFFFFF));
    SetGraph(g, VSLP_GRAPH_LEGEND, 0);
    SetGraph(g, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(Tr(L"time [s]")));
    SetGraph(g, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(Tr(L"f [MHz]")));
    SetGraph(g, VSLP_GRAPH_XLABELVISIBLE, 1);
    SetGraph(g, VSLP_GRAPH_YLABELVISIBLE, 1);
    SetGraph(g, VSLP_GRAPH_XGRID, 0);
    SetGraph(g, VSLP_GRAPH_YGRID, 0);
    SetGraph(g, VSLP_GRAPH_ZOOMFRAME, 1);
    SetGraph(g, VSLP_GRAPH_ZOOMMARGINS, kMargins);
    UTL_SetReadOnlyEdit(g);
    Hm8135Sweep* s = HM8135_SweepOf(dev);
    if (!s) return;
    // Stored atomically, since a preparation may look at it from another thread. From here on
    // kProfileChanged can arrive, and the graph it needs is already in place.
    s->panel.store(panel);
    GraphPlotInfo plot{};
    plot.mask = VSLGP_VISIBLE | VSLGP_DATA | VSLGP_LINE | VSLGP_MARKER;
    plot.visible = 1;
    // A sweep that has not been prepared may have a count of 0. The plot is inserted all the same,
    // so that ShowProfile later has one to fill.
    plot.data = GraphPlotData{1, s->count, s->x, s->y};
    plot.lineStyle = PS_SOLID;
    plot.lineColor = kProfileColor;
    plot.lineWidth = 0.6;
    plot.markerCode = VSLMK_NONE;
    SendMessageW(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&plot));
    SendMessageW(g, VSLM_GRAPH_AUTOSCALE, 3, kMargins);
    GraphLineInfo line{};
    line.mask = VSLGL_VISIBLE | VSLGL_POINT | VSLGL_TICKS | VSLGL_HPEN | VSLGL_VPEN | VSLGL_MARKER;
    line.visible = 1;
    line.hStyle = line.vStyle = PS_SOLID;
    line.hColor = line.vColor = line.markerColor = kMarkerColor;
    line.hWidth = line.vWidth = 1;
    // The cross-hair starts on the profile's first point, or at 0, 0 when the profile is empty,
    // because x[0] and y[0] hold nothing valid then.
    line.point = GraphPoint{s->count ? s->x[0] : 0, s->count ? s->y[0] : 0};
    SendMessageW(g, VSLM_GRAPH_INSERTLINE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&line));
}

void ShowStatus(HWND panel, DeviceContext* dev, uint32_t status) {
    HWND control = GetDlgItem(panel, STATUS);
    if (!control) return;
    DUI_SetControlStatus(control, status);
    static const wchar_t* const kStates[3] = {L"Standby", L"Active", L"Sweeping"};
    const uint32_t value = dev->params[STATUS].val.u;
    // Values 0, 1 and 2 pick a word from the table, and the bound keeps a value such as 3 from
    // reading past its end.
    MET_SetTextWhenDiffers(control, Tr(value < 3 ? kStates[value] : L"Unknown"));
}

// The cross-hair at the sweep's present point.
void FollowSweep(HWND panel, DeviceContext* dev) {
    Hm8135Sweep* s = HM8135_SweepOf(dev);
    HWND g = GetDlgItem(panel, kGraph);
    // With no sweep running the cross-hair is left where it last stood, not moved back to the
    // start.
    if (!s || !g || !s->running.load()) return;
    // The graph takes the point as two doubles, time first and frequency second, matching the axis
    // labels.
    double point[2] = {s->elapsed.load(), s->frequency.load()};
    SendMessageW(g, VSLM_GRAPH_SETLINEDATA, 0, reinterpret_cast<LPARAM>(point));
    // Only the objects and the background are redrawn here, as the profile has not changed. A new
    // profile asks for VSLGU_ALL instead.
    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_OBJECTS | VSLGU_BACKGROUND, 0);
}

}  // namespace

INT_PTR HM8135_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = LAB_PanelDevice(panel, message, lParam);
    switch (message) {
        case WM_INITDIALOG:
            if (HasTable(dev)) {
                DUI_CreatePanelGroup(panel, 0, Tr(L"Adjustable parameters"), 0, 4);
                for (int i : {RF, FREQUENCY, LEVEL, MODULATION})
                    DUI_CreatePanelControl(panel, i, dev, static_cast<uint32_t>(i - RF));
                DUI_CreatePanelGroup(panel, 0, Tr(L"Sweep"), DUI_PANEL_FULL | 6, 8);
                MakeGraph(panel, dev);
                DUI_CreatePanelButton(panel, kStart, Tr(L"Start"), 0, 2, 13, 0);
                DUI_CreatePanelButton(panel, kStop, Tr(L"Stop"), 1, 2, 13, 0);
                DUI_CreatePanelControl(panel, STOP_MODE, dev, DUI_PANEL_RIGHT | 13);
                DUI_CreatePanelGroup(panel, 0, Tr(L"Measure parameters"), DUI_PANEL_RIGHT | 0, 4);
                DUI_CreatePanelControl(panel, STATUS, dev, DUI_PANEL_RIGHT | 0);
                DUI_CreatePanelControl(panel, SIGNAL, dev, DUI_PANEL_RIGHT | 1);
            }
            break;
        case WM_COMMAND:
            // For a button, the high word of wParam holds the notification and the low word the
            // control's id. Anything but a click goes to the common body.
            if (!HasTable(dev) || HIWORD(wParam) != BN_CLICKED) break;
            if (LOWORD(wParam) == kStart) {
                HM8135_StartSweep(dev);
                return TRUE;
            }
            if (LOWORD(wParam) == kStop) {
                HM8135_StopSweep(dev);
                return TRUE;
            }
            break;
        case WM_TIMER: {
            if (!HasTable(dev)) break;
            // The count is raised first, so counts 1 and 2 take this branch and 3 goes below. At 3
            // a running measurement means the signal is shown from its record and the usual read
            // still goes out; without one, the read is for the signal itself. So each tick posts
            // exactly one read.
            if (++dev->panelTicks % 3) {
                DEV_PostRead(dev, dev->ops.OpRead, -1, panel, DUIM_UPDATECONTROL);
            } else if (dev->signals && dev->signalCount > 0 && !dev->signals[0].disabled) {
                // The measurement keeps the signal's records fresh.
                SendMessageW(panel, DUIM_UPDATECONTROL, SIGNAL, static_cast<LPARAM>(DRV_PeekStatus(&dev->params[SIGNAL])));
                DEV_PostRead(dev, dev->ops.OpRead, -1, panel, DUIM_UPDATECONTROL);
            } else {
                DEV_PostRead(dev, dev->ops.OpRead, SIGNAL, panel, DUIM_UPDATECONTROL);
            }
            // Runs on every tick, whichever read was posted, so the cross-hair moves at the
            // timer's full rate.
            FollowSweep(panel, dev);
            return Answer(panel, 1);
        }
        case DUIM_UPDATECONTROL:
            if (!HasTable(dev)) break;
            if (wParam == STATUS) {
                // The status ends here, because the common body would put its own text over the
                // word.
                ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
                return Answer(panel, 1);
            }
            // A fresh signal takes four other readouts with it. Each comes back through this
            // procedure, STATUS by the branch above. SIGNAL is not in the list, which keeps the
            // messages from going round in circles, and is itself shown by the common body after
            // the break.
            if (wParam == SIGNAL) LAB_RefreshRecords(panel, dev, {FREQUENCY, RF, LEVEL, STATUS});
            break;
        case kProfileChanged:
            // The sweep is looked up again for each message, so the graph is given the arrays and
            // count as they are now.
            if (Hm8135Sweep* s = HasTable(dev) ? HM8135_SweepOf(dev) : nullptr; s) {
                if (HWND g = GetDlgItem(panel, kGraph)) {
                    ShowProfile(g, s);
                    SendMessageW(g, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
                }
            }
            return Answer(panel, 1);
        case WM_CLOSE: return Answer(panel, 1);
        case WM_DESTROY:
            // A preparation after the panel has gone sends it nothing.
            if (Hm8135Sweep* s = HasTable(dev) ? HM8135_SweepOf(dev) : nullptr) {
                // The handle is cleared only if it is still this panel's. If a second panel has
                // stored its own in the meantime, the exchange fails and that one goes on getting
                // profiles. A failed exchange overwrites its first argument, hence the copy.
                HWND mine = panel;
                s->panel.compare_exchange_strong(mine, nullptr);
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}
