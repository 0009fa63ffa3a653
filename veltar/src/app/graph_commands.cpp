// Zoom history, axis modes and the graph's mouse notifications of the
// station window (see graph_commands.h).
#include "app/graph_commands.h"

#include <string>

#include "app/acq_view.h"
#include "app/app_globals.h"
#include "app/command_states.h"
#include "app/main_layout.h"
#include "app/recycle_lines.h"
#include "app/station_choice.h"
#include "app/view_refresh.h"
#include "datawin/plot_helpers.h"
#include "datawin/plots_selection.h"
#include "datawin/view_services.h"
#include "foundation/numbers.h"
#include "model/control_engine.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "model/station_commands.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"
#include "../../resources/datawin_res.h"
#include "../../resources/resource.h"

// Handles the live graph's axis ranges, zoom steps, plot choice and recycle lines. Commands arrive
// in APP_GraphCommand and mouse notifications in APP_GraphNotify, which sends many of its actions
// back to the main window as commands so that both take the same path. The manual switches and
// ranges live in g_settings, the zoom steps in g_zoomHistory and the line being dragged in
// g_recycleEdit. Position 0 of the history is the default view, and position p shows views[p - 1].
// Typed ranges must be read from the axis bar before anything rewrites its fields.
ZoomHistory g_zoomHistory;

namespace {

// The order fixes the mask bits used throughout: bit i stands for field i, so 3 is both x fields,
// 12 both y fields and 15 all four. Field() follows the same order.
constexpr int kEdits[4] = {IDC_BAR_XMIN, IDC_BAR_XMAX, IDC_BAR_YMIN, IDC_BAR_YMAX};

double* Field(ProgramSettings* s, int i) {
    switch (i) {
        case 0: return &s->XAxisMin;
        case 1: return &s->XAxisMax;
        case 2: return &s->YAxisMin;
        default: return &s->YAxisMax;
    }
}

void WriteEdit(HWND bar, int i, const int* unit, double minutesOrY) { APP_WriteAxisEdit(bar, i, unit, minutesOrY); }

HWND Graph(HWND main) { return GetDlgItem(main, IDC_GRAPH); }
HWND Bar(HWND main) { return APP_GetBarItem(main, IDC_CONTROLBAR); }
const int* TimeUnit() { return &g_settings.Units.index[UNITQ_TIME]; }

// The followed value each field of the axis bar was last given: an
// initiated station follows its graph every tick of the main timer and the
// range mostly stays. Only the field of an automatic axis keeps its entry:
// it is greyed, so nothing but the follow changes its text; whatever else
// writes the fields forgets them all.
FollowedAxes g_followed{};

void ForgetFollowed(int mask) { APP_ForgetFollowedAxes(&g_followed, mask); }

// The fields of the manual axes: those of an automatic axis show the range
// the graph follows to, which must not replace the manual range kept for it.
int ManualMask() { return (g_settings.XAxisManual ? 3 : 0) | (g_settings.YAxisManual ? 12 : 0); }

// Takes over what is typed in the manual fields before the graph gets the ranges. With both axes
// automatic the mask is 0 and the read does nothing.
void ReadAndApplyDefault(HWND main) {
    APP_ReadAxisBar(Bar(main), ManualMask(), TimeUnit(), &g_settings);
    APP_ApplyGraphAxes(Graph(main), &g_settings);
}

// After every zoom step: the bar, the graph's zoom selection, the menu and
// a fresh cursor read-out.
void ZoomTail(HWND main, bool menu) {
    APP_UpdateAxisBarState(Bar(main), &g_settings, &g_zoomHistory);
    // Selecting a zoom frame is switched off once the history is full, since a further step could
    // not be stored. Stepping back switches it on again.
    SendMessageW(Graph(main), VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, g_zoomHistory.position < ZOOM_HISTORY_MAX ? 1 : 0);
    if (menu) APP_EnableZoomMenu(g_hMainMenu, &g_zoomHistory);
    // The pointer has not moved, but the data under it has, so the read-out would otherwise keep
    // the old values.
    APP_ResendMouseMove(Graph(main));
}

// The setting is taken from the button's check state, so the toolbar must have toggled it before
// this runs. Switching to manual freezes the range on display; switching to automatic makes that
// one axis follow again and leaves the other alone.
void AxisMode(HWND main, int id) {
    HWND b = Bar(main);
    const int checked = SendMessageW(b, TB_ISBUTTONCHECKED, id, 0) ? 1 : 0;
    const bool x = id == IDM_XAXISMODE;
    (x ? g_settings.XAxisManual : g_settings.YAxisManual) = checked;
    // The fields of this axis change hands here, so what the follow remembers about them no longer
    // counts.
    ForgetFollowed(x ? 3 : 12);
    APP_UpdateAxisBarState(b, &g_settings, &g_zoomHistory);
    if (checked) {
        // The fields showed the followed range: the axis keeps what it showed.
        APP_ReadAxisBar(b, x ? 3 : 12, TimeUnit(), &g_settings);
        APP_ApplyGraphAxes(Graph(main), &g_settings);
    } else {
        ACQ_FollowAxes(&g_acqView, x ? 1 : 0, x ? 0 : 1, g_zoomHistory.position);
        APP_ShowFollowedRanges(main);
    }
}

// ---- Recycle lines --------------------------------------------------------------------------------

void RecycleRefresh(HWND main) {
    SendMessageW(Graph(main), VSLM_GRAPH_REDRAW, 255, 0);
    APP_ShowInfo(GetDlgItem(main, IDC_INFOTEXT), &g_method, &g_sequence, g_recycleEdit.mode);
    RCE_ShowStatus(main, IDC_STATUSBAR, &g_recycleEdit, &g_settings.Units);
}

// Mode 0 is off, 1 shows the lines, 2 drags the start line and 3 drags one of the later lines.
// From any mode but 0 this turns editing off, and a drag in progress is dropped without being
// stored.
void ToggleRecycleLines(HWND main) {
    HWND graph = Graph(main);
    RecycleEdit& e = g_recycleEdit;
    if (e.mode == 0) {
        e.mode = 1;
        RCE_CreateMarks(graph, &e, &g_method.recycle);
    } else {
        // A drag switches the zoom frame off, so it is switched on again in case the lines are
        // removed in the middle of one.
        SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 1);
        e.mode = 0;
        e.hoverKind = 0;
        RCE_DeleteMarks(graph, &e);
    }
    RecycleRefresh(main);
}

// A mouse-move notification of the graph at graph x, sent to the main
// window itself so that the hover state follows the lines' new places.
void ResendHover(HWND main, double x) {
    GraphNotify n{};
    n.hdr.hwndFrom = Graph(main);
    n.hdr.idFrom = IDC_GRAPH;
    n.hdr.code = static_cast<UINT>(VSLN_GRAPH_MOUSEMOVE);
    n.x1 = x;
    // Sent, not posted: the handler has finished before this returns, so the notification can live
    // on the stack.
    SendMessageW(main, WM_NOTIFY, IDC_GRAPH, reinterpret_cast<LPARAM>(&n));
}

// The graph x of a pixel column of the graph.
double PixelToX(HWND graph, int px) {
    GraphView v{};
    SendMessageW(graph, VSLM_GRAPH_GETVIEW, 0, reinterpret_cast<LPARAM>(&v));
    // A plot area without width would divide by zero, so its left edge value is returned.
    // Otherwise the column is scaled linearly: with left 50, right 450 and a range of 0 to 20,
    // column 150 gives 0 + 100 * 20 / 400 = 5.
    if (v.right <= v.left) return v.xMin;
    return v.xMin + (px - v.left) * (v.xMax - v.xMin) / (v.right - v.left);
}

void RecycleHover(HWND main, const GraphNotify* n) {
    RecycleEdit& e = g_recycleEdit;
    int index = 0;
    const int kind = RCE_HitTest(Graph(main), g_hInstance, n->x, &e, &index);
    e.hoverKind = kind;
    // The index has a meaning for kind 2 alone; for other kinds it is set to 0 so that no old line
    // number stays behind.
    e.hoverIndex = kind == 2 ? index : 0;
    RCE_ShowStatus(main, IDC_STATUSBAR, &e, &g_settings.Units);
}

// Returns true when the button press or release belonged to a recycle line, and the caller then
// reports it as handled. A press counts only in mode 1 and on a line, a release only during a
// drag.
bool RecycleButton(HWND main, const GraphNotify* n, bool down) {
    RecycleEdit& e = g_recycleEdit;
    HWND graph = Graph(main);
    if (down) {
        if (e.mode != 1) return false;
        // The hit test is repeated at the place of the click, so the choice does not rest on the
        // last mouse move.
        RecycleHover(main, n);
        if (!e.hoverKind) return false;
        e.mode = e.hoverKind == 1 ? 2 : 3;
        // The drag starts from the line's stored place, not from the pointer. Line index 0 lies
        // one period after the start: with start 10 and period 5, index 0 gives 15 and index 1
        // gives 20.
        e.dragX = e.mode == 2 ? e.start : e.start + (e.hoverIndex + 1) * e.period;
        RCE_UpdateMarks(graph, &e, &g_settings.Units);
        // Without this the graph would draw a zoom selection while the line is being dragged. The
        // release and Esc both switch it on again.
        SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 0);
        SetFocus(graph);
        RecycleRefresh(main);
        return true;
    }
    if (e.mode != 2 && e.mode != 3) return false;
    if (RCE_FinishDrag(&e, PixelToX(graph, n->x), &g_method)) APP_SetWindowTitle(main, &g_settings, &g_method, &g_users);
    RCE_UpdateMarks(graph, &e, &g_settings.Units);
    SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 1);
    RecycleRefresh(main);
    ResendHover(main, e.start);
    return true;
}

// The view's plots shown or hidden by their hidden flags.
void ShowPlots(HWND graph) {
    for (uint32_t i = 0; i < g_acqView.plotCount; ++i) {
        const PlotRecord& p = g_acqView.plots[i];
        // The graph addresses plots by index, so the stored object id is looked up for each one. A
        // negative index means the graph does not hold the plot, and it is skipped.
        const LRESULT index = SendMessageW(graph, VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, static_cast<LPARAM>(p.graphObject));
        if (index < 0) continue;
        GraphPlotInfo info{};
        info.mask = VSLGP_VISIBLE;
        info.visible = p.hidden ? 0 : 1;
        SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
    }
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 0, 0);
}

// "Plots selection..." on the live graph: what it applied is shown, the y
// label names the shown signals and the axes follow them.
LRESULT PlotsSelection(HWND main) {
    PlotChoice choice{};
    // A failed build ends the command with 0 and no dialog. After a successful one the choice is
    // freed whether or not the user applied anything.
    if (PSEL_BuildPlotChoice(Graph(main), &g_acqView, &g_method.devices, &choice) != 0) return 0;
    DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PSEL_PLOTS), main, PSEL_PlotsSelectDlgProc,
                    reinterpret_cast<LPARAM>(&choice));
    if (choice.applied) {
        APP_ShowSignalPlots(main);
        APP_FollowAxes(main, 0);
    }
    PSEL_FreePlotChoice(&choice);
    return 1;
}

}  // namespace

int APP_ShowFollowedRanges(HWND mainWindow) {
    HWND bar = Bar(mainWindow), graph = Graph(mainWindow);
    if (!bar || !graph) return 0;
    const GraphAxes modes{g_settings.XAxisManual, 0, 0, g_settings.YAxisManual, 0, 0};
    // Turns the helper's status, where 0 is success, into this function's 1 for success and 0 for
    // failure.
    return APP_ShowFollowedAxes(bar, graph, &modes, TimeUnit(), &g_followed) == 0 ? 1 : 0;
}

// An axis set to manual is not asked to follow. The fields are updated after the follow, so they
// show the new range and not the previous one.
int APP_FollowAxes(HWND mainWindow, int zoomPosition) {
    const int r = ACQ_FollowAxes(&g_acqView, !g_settings.XAxisManual, !g_settings.YAxisManual, zoomPosition);
    APP_ShowFollowedRanges(mainWindow);
    return r;
}

int APP_GetGraphAxes(HWND graph, ProgramSettings* axes) {
    if (!graph || !axes) return ERROR_INVALID_HANDLE;
    // The data window's helper reads the ranges; the manual switches stay.
    GraphAxes ranges{};
    // The GraphAxes argument selects the other overload, so this is no recursion. On an error the
    // settings are left untouched.
    if (const int rc = APP_GetGraphAxes(graph, &ranges)) return rc;
    axes->XAxisMin = ranges.xMin;
    axes->XAxisMax = ranges.xMax;
    axes->YAxisMin = ranges.yMin;
    axes->YAxisMax = ranges.yMax;
    return 0;
}

int APP_ApplyGraphAxes(HWND graph, const ProgramSettings* axes) {
    if (!graph || !axes) return ERROR_INVALID_HANDLE;
    const GraphAxes ranges{axes->XAxisManual, axes->XAxisMin, axes->XAxisMax,
                           axes->YAxisManual, axes->YAxisMin, axes->YAxisMax};
    return APP_ApplyGraphAxes(graph, &ranges);
}

// An empty mask succeeds before the pointers are checked. The local copy starts with the present
// ranges so that fields outside the mask come back as they were. The ranges are copied back even
// when the helper returns an error, but the manual switches are not.
int APP_ReadAxisBar(HWND controlBar, int mask, const int* timeUnit, ProgramSettings* axes) {
    if (!mask) return 0;
    if (!controlBar || !timeUnit || !axes) return ERROR_INVALID_HANDLE;
    GraphAxes ranges{axes->XAxisManual, axes->XAxisMin, axes->XAxisMax,
                     axes->YAxisManual, axes->YAxisMin, axes->YAxisMax};
    const int rc = APP_ReadAxisBar(controlBar, mask, timeUnit, &ranges);
    axes->XAxisMin = ranges.xMin;
    axes->XAxisMax = ranges.xMax;
    axes->YAxisMin = ranges.yMin;
    axes->YAxisMax = ranges.yMax;
    return rc;
}

int APP_WriteAxisBar(HWND controlBar, int mask, const int* timeUnit, ProgramSettings* axes) {
    if (!mask) return 0;
    if (!controlBar || !timeUnit || !axes) return ERROR_INVALID_HANDLE;
    // An empty or reversed range is widened to one unit above its minimum, so 5 to 5 becomes 5 to
    // 6. Both axes are corrected in the settings themselves, whatever the mask says.
    if (axes->XAxisMax <= axes->XAxisMin) axes->XAxisMax = axes->XAxisMin + 1;
    if (axes->YAxisMax <= axes->YAxisMin) axes->YAxisMax = axes->YAxisMin + 1;
    ForgetFollowed(15);
    for (int i = 0; i < 4; ++i)
        if (mask & (1 << i)) WriteEdit(controlBar, i, timeUnit, *Field(axes, i));
    return 0;
}

int APP_ShowAxisSettings(HWND controlBar, const int* timeUnit, const ProgramSettings* axes) {
    if (!controlBar || !timeUnit || !axes) return 0;
    SendMessageW(controlBar, TB_CHECKBUTTON, IDM_XAXISMODE, axes->XAxisManual ? TRUE : FALSE);
    SendMessageW(controlBar, TB_CHECKBUTTON, IDM_YAXISMODE, axes->YAxisManual ? TRUE : FALSE);
    // Field() wants a non-const pointer; the values are only read here.
    ProgramSettings* s = const_cast<ProgramSettings*>(axes);
    ForgetFollowed(15);
    for (int i = 0; i < 4; ++i) WriteEdit(controlBar, i, timeUnit, *Field(s, i));
    return 1;
}

int APP_UpdateAxisBarState(HWND controlBar, const ProgramSettings* axes, const ZoomHistory* history) {
    if (!controlBar || !axes || !history) return 0;
    // While a zoom step is shown, the mode buttons and all four range fields are locked, and an
    // axis has to be manual besides for its fields to open. Next stays available as long as later
    // steps are stored. APP_EnableZoomMenu applies the same zoom rules to the menu, so change both
    // together.
    const bool held = history->position > 0;
    SendMessageW(controlBar, TB_ENABLEBUTTON, IDM_ZOOMPREV, held);
    SendMessageW(controlBar, TB_ENABLEBUTTON, IDM_ZOOMDEFAULT, held);
    SendMessageW(controlBar, TB_ENABLEBUTTON, IDM_ZOOMNEXT, history->position < history->count);
    SendMessageW(controlBar, TB_ENABLEBUTTON, IDM_XAXISMODE, !held);
    SendMessageW(controlBar, TB_ENABLEBUTTON, IDM_YAXISMODE, !held);
    EnableWindow(GetDlgItem(controlBar, IDC_BAR_XMIN), !held && axes->XAxisManual);
    EnableWindow(GetDlgItem(controlBar, IDC_BAR_XMAX), !held && axes->XAxisManual);
    EnableWindow(GetDlgItem(controlBar, IDC_BAR_YMIN), !held && axes->YAxisManual);
    EnableWindow(GetDlgItem(controlBar, IDC_BAR_YMAX), !held && axes->YAxisManual);
    return 1;
}

int APP_EnableZoomMenu(HMENU menu, const ZoomHistory* history) {
    if (!menu || !history) return 0;
    const UINT off = MF_BYCOMMAND | MF_GRAYED, on = MF_BYCOMMAND | MF_ENABLED;
    EnableMenuItem(menu, IDM_ZOOMPREV, history->position ? on : off);
    EnableMenuItem(menu, IDM_ZOOMDEFAULT, history->position ? on : off);
    EnableMenuItem(menu, IDM_ZOOMNEXT, history->position < history->count ? on : off);
    return 1;
}

int APP_ResendMouseMove(HWND window) {
    // Builds the move from the real pointer position, converted to the window's client area, with
    // no buttons or keys reported as held.
    if (!window) return 0;
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(window, &p);
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
    return 1;
}

int APP_ShowCursorReadout(HWND statusOwner, int part, const CursorReadout* cursor, const int* timeUnit,
                          const wchar_t* yUnit, unsigned pointIndex) {
    if (!statusOwner || !cursor || !timeUnit) return 0;
    const wchar_t* unitName = UNIT_TimeUnitName(*timeUnit, 1);
    const wchar_t* y = yUnit ? yUnit : L"";
    const double x1 = UNIT_MinutesToUnit(*timeUnit, cursor->x);
    // The format string is assembled first, and its %s parts are filled later by GUI_StatusPrintf.
    // Each number chooses between fixed and exponent notation on its own.
    if (!cursor->difference) {
        const std::wstring format = std::wstring(UTL_NeedsExpFormat(x1) ? L"%.3e" : L"%.3f") + L" %s; " +
                                    (UTL_NeedsExpFormat(cursor->y) ? L"%.3e" : L"%.3f") + L" %s   [%u]";
        GUI_StatusPrintf(statusOwner, IDC_STATUSBAR, part, format.c_str(), x1, unitName, cursor->y, y, pointIndex);
        return 1;
    }
    const double x2 = UNIT_MinutesToUnit(*timeUnit, cursor->x2);
    // In difference mode the second point is shown with its distance from the first in brackets: x
    // 2 and x2 5 give "5.000 (3.000)" in minutes. Both numbers use exponent notation as soon as
    // either point needs it, so they stay comparable.
    const wchar_t* fx = UTL_NeedsExpFormat(x1) || UTL_NeedsExpFormat(x2) ? L"%.3e" : L"%.3f";
    const wchar_t* fy = UTL_NeedsExpFormat(cursor->y) || UTL_NeedsExpFormat(cursor->y2) ? L"%.3e" : L"%.3f";
    const std::wstring format = std::wstring(fx) + L" (" + fx + L") %s; " + fy + L" (" + fy + L") %s";
    GUI_StatusPrintf(statusOwner, IDC_STATUSBAR, part, format.c_str(), x2, x2 - x1, unitName, cursor->y2,
                     cursor->y2 - cursor->y, y);
    return 1;
}

// Returns true when the command was dealt with here, with the reply in *result. False leaves it to
// the caller, as for Esc when no line is being dragged.
bool APP_GraphCommand(HWND main, WPARAM wParam, LPARAM, LRESULT* result) {
    ZoomHistory& h = g_zoomHistory;
    *result = 0;
    switch (LOWORD(wParam)) {
        case IDM_GRAPH_REFRESH: APP_FollowAxes(main, h.position); return true;
        case IDM_GRAPH_PLOTS: *result = PlotsSelection(main); return true;
        case IDM_RECYCLEEDIT: ToggleRecycleLines(main); return true;
        case IDCANCEL:
            // Esc while a line is dragged: back to the stored places.
            if (g_recycleEdit.mode != 2 && g_recycleEdit.mode != 3) return false;
            // The mode has to leave the drag before the marks are updated, so that they are drawn
            // from the stored places and not from dragX.
            g_recycleEdit.mode = 1;
            RCE_UpdateMarks(Graph(main), &g_recycleEdit, &g_settings.Units);
            SendMessageW(Graph(main), VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 1);
            RecycleRefresh(main);
            ResendHover(main, g_recycleEdit.dragX);
            return true;
        case IDM_GRAPH_CLEAR:
            // The plots and marks are emptied and the run clock restarts now;
            // an analysis in progress goes on.
            ACQ_ClearData(&g_acqView);
            CTL_Restart(&g_method.control, &g_method.devices);
            *result = SendMessageW(main, WM_COMMAND, IDM_ZOOMRESET, 0);
            APP_RefreshRecycleMarks(main, &g_method, &g_recycleEdit, TimeUnit());
            return true;
        case IDM_XAXISMODE:
        case IDM_YAXISMODE: AxisMode(main, LOWORD(wParam)); return true;
        case IDM_ZOOMPREV:
            if (h.position == 0) return true;
            // From position 2 this goes to 1 and shows views[0]; from 1 it goes to 0, where no
            // view is stored and the default ranges apply. The steps left behind stay in the
            // history for Next.
            if (--h.position == 0) {
                ReadAndApplyDefault(main);
                APP_FollowAxes(main, 0);
            } else {
                APP_SetGraphView(Graph(main), h.views[h.position - 1]);
            }
            ZoomTail(main, true);
            return true;
        case IDM_ZOOMDEFAULT:
            // The count is kept, so Next can still walk through the stored steps. The typed ranges
            // are read before APP_ShowAxisSettings rewrites the fields, or they would be lost.
            h.position = 0;
            ReadAndApplyDefault(main);
            APP_ShowAxisSettings(Bar(main), TimeUnit(), &g_settings);
            APP_FollowAxes(main, 0);
            ZoomTail(main, true);
            return true;
        case IDM_ZOOMNEXT:
            if (h.position >= h.count) return true;
            // The view is fetched before the position moves on: at position 1 of 3 this shows
            // views[1] and ends at position 2.
            APP_SetGraphView(Graph(main), h.views[h.position]);
            ++h.position;
            ZoomTail(main, true);
            return true;
        case IDM_ZOOMRESET:
            // Cleared before the default command is sent, so that the state update inside it
            // already finds Next unavailable.
            h.count = 0;
            *result = SendMessageW(main, WM_COMMAND, IDM_ZOOMDEFAULT, 0);
            return true;
        default: return false;
    }
}

bool APP_GraphNotify(HWND main, const NMHDR* header, LRESULT* result) {
    if (!header || header->idFrom != IDC_GRAPH) return false;
    const auto* n = reinterpret_cast<const GraphNotify*>(header);
    ZoomHistory& h = g_zoomHistory;
    HWND graph = Graph(main);
    switch (static_cast<int>(header->code)) {
        case VSLN_GRAPH_ZOOMED:
            // A new zoom is stored at the current position in the order x1, x2, y1, y2. With a
            // full history nothing is stored.
            if (n->zoomActive && h.position < ZOOM_HISTORY_MAX) {
                double* v = h.views[h.position];
                v[0] = n->x1;
                v[1] = n->x2;
                v[2] = n->y1;
                v[3] = n->y2;
                ++h.position;
                if (h.position > h.count) h.count = h.position;
                ZoomTail(main, false);
            }
            return false;
        case VSLN_GRAPH_MOUSEWHEEL:
            // The wheel steps through the stored zooms by sending the menu commands, which do
            // nothing at either end of the history.
            if (n->extra > 0) SendMessageW(main, WM_COMMAND, IDM_ZOOMNEXT, 0);
            if (n->extra < 0) SendMessageW(main, WM_COMMAND, IDM_ZOOMPREV, 0);
            return false;
        case VSLN_GRAPH_LBUTTONDBLCLK: {
            int32_t pt[2] = {n->x, n->y};
            if (SendMessageW(graph, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(pt), 2)) {
                SendMessageW(main, WM_COMMAND, IDM_GRAPH_PLOTS, 0);
                *result = 1;
                return true;
            }
            // With Ctrl both axes become automatic. With Shift both become manual and hold the
            // range now on display. Without either key the double click just returns to the
            // default view.
            if (GetKeyState(VK_CONTROL) < 0) {
                g_settings.XAxisManual = 0;
                g_settings.YAxisManual = 0;
            } else if (GetKeyState(VK_SHIFT) < 0) {
                g_settings.XAxisManual = 1;
                g_settings.YAxisManual = 1;
                APP_GetGraphAxes(graph, &g_settings);
                // The captured ranges must be in the fields before the default command below,
                // because that command reads the manual fields back into the settings. Without
                // this the old texts would replace what was just captured.
                APP_WriteAxisBar(Bar(main), 15, TimeUnit(), &g_settings);
            }
            SendMessageW(main, WM_COMMAND, IDM_ZOOMDEFAULT, 0);
            return false;
        }
        case VSLN_GRAPH_RBUTTONDOWN: {
            int32_t pt[2] = {n->x, n->y};
            POINT screen{n->x, n->y};
            // The notification gives graph pixels, but a popup menu is placed in screen
            // coordinates.
            ClientToScreen(graph, &screen);
            if (SendMessageW(graph, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(pt), 1)) {
                TR_ShowMenuPopup(
                    main, g_hInstance, MAKEINTRESOURCEW(IDR_GRAPHMENU), 0, screen.x, screen.y,
                    [](HMENU menu, LPARAM user) { APP_InitGraphMenu(menu, user); }, reinterpret_cast<LPARAM>(main));
            } else if (SendMessageW(graph, VSLM_GRAPH_HITTEST, reinterpret_cast<WPARAM>(pt), 2) &&
                       APP_TrackPlotsMenu(main, screen.x, screen.y, g_acqView.plotCount, g_acqView.plots)) {
                // Runs only if the plots menu reported a choice: first the plots are shown or
                // hidden, then the signal display and the axes are brought into line.
                ShowPlots(graph);
                APP_ShowSignalPlots(main);
                APP_FollowAxes(main, 0);
            }
            return false;
        }
        case VSLN_GRAPH_LBUTTONDOWN: return RecycleButton(main, n, true) ? (*result = 1, true) : false;
        case VSLN_GRAPH_LBUTTONUP: return RecycleButton(main, n, false) ? (*result = 1, true) : false;
        case VSLN_GRAPH_MOUSEMOVE: {
            if (g_recycleEdit.mode == 2 || g_recycleEdit.mode == 3) {
                // A column of 0 leaves the drag position alone instead of being converted; the
                // notification built by ResendHover carries such a column.
                g_recycleEdit.dragX = n->x ? PixelToX(graph, n->x) : g_recycleEdit.dragX;
                RCE_UpdateMarks(graph, &g_recycleEdit, &g_settings.Units);
                SendMessageW(graph, VSLM_GRAPH_REDRAW, 255, 0);
            } else if (g_recycleEdit.mode == 1 && !n->zoomActive) {
                RecycleHover(main, n);
            }
            GraphView view{};
            // The read-out uses the graph's own record of the pointer in data units, not the
            // notification, so it does not depend on how the move was produced.
            SendMessageW(graph, VSLM_GRAPH_GETVIEW, 0, reinterpret_cast<LPARAM>(&view));
            CursorReadout c{};
            c.x = view.mouseDataX;
            c.y = view.mouseDataY;
            wchar_t yUnit[64] = {};
            GetWindowTextW(GetDlgItem(Bar(main), IDC_BAR_YLABEL), yUnit, 64);
            // The label reads "Quantity [unit]:"; the read-out wants the unit alone.
            std::wstring label = yUnit, unit;
            // The last pair of brackets counts: "Absorbance [mAU]:" gives "mAU". A label without
            // brackets leaves the unit empty.
            const size_t open = label.rfind(L'['), close = label.rfind(L']');
            if (open != std::wstring::npos && close != std::wstring::npos && close > open)
                unit = label.substr(open + 1, close - open - 1);
            // The number shown in square brackets is the zoom position here, although the
            // parameter is called pointIndex.
            APP_ShowCursorReadout(main, 0, &c, TimeUnit(), unit.c_str(), h.position);
            return false;
        }
        default: return false;
    }
}

// Shifts each signal plot that has data and is held by the graph; other plots are left alone. The
// scale factor is read from the graph and kept, so just the offset changes. The plots may be null
// when count is 0.
int APP_ScalePlotsToZero(HWND graph, uint32_t count, const PlotRecord* plots) {
    if (!graph || (count && !plots)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const PlotRecord& p = plots[i];
        if (p.type != ACQ_PLOT_SIGNAL || p.count == 0 || !p.y) continue;
        const LRESULT index = SendMessageW(graph, VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, static_cast<LPARAM>(p.graphObject));
        if (index < 0) continue;
        GraphPlotInfo info{};
        info.mask = VSLGP_SCALE;
        if (SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) != 0)
            continue;
        // The newest point is drawn at zero.
        info.mask = VSLGP_SCALE;
        // For a newest value of 4 and a scale of 2.5 the offset is -10, and 4 * 2.5 - 10 puts the
        // point at zero.
        info.scale.yOffset = -(p.y[p.count - 1] * info.scale.yScale);
        SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
    }
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 0, 0);
    return 1;
}

// Returns 1 when the id is one of the four range fields and 0 for any other control. Just the
// edited field is read, so a half-finished entry in another one is not taken over.
int APP_AxisEditDone(HWND main, int editId) {
    for (int i = 0; i < 4; ++i) {
        if (kEdits[i] != editId) continue;
        if (!(ManualMask() & (1 << i))) return 1;  // a followed range is only shown
        APP_ReadAxisBar(Bar(main), 1 << i, TimeUnit(), &g_settings);
        APP_ApplyGraphAxes(Graph(main), &g_settings);
        return 1;
    }
    return 0;
}
