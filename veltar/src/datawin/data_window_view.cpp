// The data window's zoom history, fixed axes and plot scaling drags.
#include "datawin/data_window_view.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "datawin/data_graph.h"
#include "datawin/data_window_layout.h"
#include "foundation/ui/layout.h"
#include "model/measured_data.h"
#include "runtime/settings.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Keeps the view of the data window's graph in the shared g_view: the fixed axes, the zoom history
// and the state of a plot-scaling drag. Zoom position 0 is the default view and position n shows
// views[n - 1], so zooming and stepping move one index. Scaling goes from PSM_OFF to PSM_ON
// through DW_SetPlotScaling, to PSM_DRAG on button down and back to PSM_ON on button up. A drag
// changes a temporary copy of the plot, and the record is written only on release. DW_InitView
// resets all of this.
struct ViewState {
    GraphAxes axes{};
    ZoomHistory zoom{};
    int scaling = PSM_OFF;
    // The drag: the grey copy's graph id, where it started (data units and
    // pixels), the plot's scale and display conversion at the start, and
    // the scale reached so far.
    uint32_t dragPlot = 0;
    // Fixed at button down, so a change of the current plot during the drag does not redirect the
    // result.
    uint32_t plotIndex = 0;
    double startPoint[2]{};
    int32_t startPixel[2]{};
    ScaleOffset startScale{1, 0, 1, 0};
    UnitConversion conversion{};
    ScaleOffset scale{1, 0, 1, 0};
    // The keys the cursor was last set for; it is set again only when they change.
    uint32_t modifiers = 0;
};
ViewState g_view;

// The graph's own zoom frame is offered while the history has room and no
// plot is being scaled.
void UpdateZoomFrame(HWND graph) {
    const bool on = g_view.scaling == PSM_OFF && g_view.zoom.position < DW_ZOOM_VIEWS;
    SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, on ? 1 : 0);
}

// The toolbar is the graph's sibling, so it is reached through the common parent.
HWND ToolbarOf(HWND graph) { return graph ? GetDlgItem(GetParent(graph), IDC_DW_TOOLBAR) : nullptr; }

const DefaultUnits* Units() {
    const ProgramSettings* s = SET_GetCurrent();
    return s ? &s->Units : nullptr;
}
int TimeUnit() { return Units() ? Units()->index[UNITQ_TIME] : 0; }

void AfterZoomStep(HWND graph) {
    DW_ShowViewControls(graph);
    UpdateZoomFrame(graph);
    GUI_SendMouseMove(graph, 0);  // the read-out follows the new view
}

// The fields of the manual axes: those of automatic axes show the range the
// graph follows to, which must not replace the fixed range kept for the mode.
int ManualMask() { return (g_view.axes.xManual ? 3 : 0) | (g_view.axes.yManual ? 12 : 0); }

// The automatic axes' fields show where the graph went.
void ShowFollowed(HWND graph, const GraphAxes* axes) {
    const int unit = TimeUnit();
    APP_ShowFollowedAxes(ToolbarOf(graph), graph, axes, &unit, nullptr);
}

// The default view takes the ranges typed in the axis bar.
void ShowDefault(HWND graph) {
    const int unit = TimeUnit();
    // The bar is read before the axes are applied, so a value still being typed counts. The mask
    // leaves the kept ranges of automatic axes alone.
    APP_ReadAxisBar(ToolbarOf(graph), ManualMask(), &unit, &g_view.axes);
    APP_ApplyGraphAxes(graph, &g_view.axes);
    DW_ApplyDefaultView(graph, &g_view.axes, 0);
}

void DeleteDragPlot(HWND graph) {
    // Id 0 means that there is no copy, so a repeated call does nothing.
    if (g_view.dragPlot != 0) PSEL_DeletePlotObject(graph, g_view.dragPlot);
    g_view.dragPlot = 0;
}

ScaleOffset ScaleOf(const PlotRecord& p) { return ScaleOffset{p.sc_xm, p.sc_xo, p.sc_ym, p.sc_yo}; }

}  // namespace

void DW_InitView(const ProgramSettings* settings) {
    g_view = ViewState{};
    if (settings != nullptr) {
        // Both axes are fixed together or not at all: one setting alone leaves both automatic. The
        // ranges are loaded either way, ready for a later switch.
        const int32_t manual = settings->XAxisManual && settings->YAxisManual ? 1 : 0;
        g_view.axes = GraphAxes{manual, settings->XAxisMin, settings->XAxisMax,
                                manual, settings->YAxisMin, settings->YAxisMax};
    }
}

const GraphAxes* DW_GetViewAxes() { return &g_view.axes; }
const ZoomHistory* DW_GetZoomHistory() { return &g_view.zoom; }
int DW_GetPlotScaling() { return g_view.scaling; }

int DW_ApplyDefaultView(HWND graph, const GraphAxes* axes, int zoomPosition) {
    if (graph == nullptr || axes == nullptr) return 0;
    // At any other position the graph keeps its zoomed range and is only redrawn.
    if (zoomPosition == 0) {
        // Testing x alone is enough, because this module sets both manual flags together.
        if (axes->xManual) {
            APP_ApplyGraphAxes(graph, axes);
        } else {
            SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 3, 0x140000);  // x margin 0, y margin 20 per mille
        }
    }
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 4, 0);
    ShowFollowed(graph, axes);
    return 1;
}

int DW_ZoomCommand(HWND graph, int id) {
    ZoomHistory& h = g_view.zoom;
    switch (id) {
    case IDM_DW_ZOOMPREV:
        if (h.position == 0) return 1;
        // From position 3 one step back shows views[1] at position 2; the step from 1 to 0 shows
        // the default view, which is not stored in the history.
        if (--h.position == 0) {
            ShowDefault(graph);
        } else {
            APP_SetGraphView(graph, h.views[h.position - 1]);
        }
        break;
    case IDM_DW_ZOOMDEFAULT:
        // The count stays, so Next can walk through the stored views again from the first.
        h.position = 0;
        ShowDefault(graph);
        break;
    case IDM_DW_ZOOMNEXT:
        if (h.position >= h.count) return 1;
        // The position is also the index of the following view: at 1 of 3 this shows views[1],
        // then the position becomes 2.
        APP_SetGraphView(graph, h.views[h.position]);
        h.position++;
        break;
    case IDM_DW_ZOOMRESET:
        // Without a count Next has nowhere to go; the default command then resets the position and
        // updates the buttons.
        h.count = 0;
        return DW_ZoomCommand(graph, IDM_DW_ZOOMDEFAULT);
    default:
        return 0;
    }
    AfterZoomStep(graph);
    return 1;
}

int DW_ZoomPush(HWND graph, const GraphNotify* notify) {
    ZoomHistory& h = g_view.zoom;
    if (notify == nullptr || !notify->zoomActive || h.position >= DW_ZOOM_VIEWS) return 0;
    // A push overwrites the view after the current one: at position 1 with a count of 3 it
    // replaces views[1], while views[2] and the count stay. A full history is refused above.
    double* v = h.views[h.position];
    v[0] = notify->x1;
    v[1] = notify->x2;
    v[2] = notify->y1;
    v[3] = notify->y2;
    h.position++;
    if (h.count < h.position) h.count = h.position;  // later views stay reachable with Next
    AfterZoomStep(graph);
    return 1;
}

int DW_ZoomDoubleClick(HWND graph, bool ctrl, bool shift) {
    GraphAxes& a = g_view.axes;
    if (ctrl) {
        a.xManual = a.yManual = 0;
    } else if (shift) {
        a.xManual = a.yManual = 1;
        APP_GetGraphAxes(graph, &a);
        // The range on screen must be in the bar before the default command below, since
        // ShowDefault reads the fields back into the axes.
        DW_ShowAxisBar(ToolbarOf(graph), Units(), &a);
    }
    return DW_ZoomCommand(graph, IDM_DW_ZOOMDEFAULT);
}

void DW_ShowViewControls(HWND graph) {
    HWND bar = ToolbarOf(graph);
    if (bar == nullptr) return;
    DW_EnableZoomControls(bar, g_view.axes.xManual, &g_view.zoom);
    DW_ShowAxisBar(bar, Units(), &g_view.axes);
    ShowFollowed(graph, &g_view.axes);
}

int DW_AxisEditDone(HWND graph, int editId) {
    // The order matches the mask bits: the y minimum has index 2, so bit 4, which belongs to the
    // 12 of ManualMask.
    const int ids[4] = {IDC_DW_XMIN, IDC_DW_XMAX, IDC_DW_YMIN, IDC_DW_YMAX};
    for (int i = 0; i < 4; i++) {
        if (ids[i] != editId) continue;
        if (!(ManualMask() & (1 << i))) return 1;  // a followed range is only shown
        const int unit = TimeUnit();
        APP_ReadAxisBar(ToolbarOf(graph), 1 << i, &unit, &g_view.axes);
        APP_ApplyGraphAxes(graph, &g_view.axes);
        return 1;
    }
    return 0;
}

int DW_SetXYAxesMode(HWND graph, int on) {
    GraphAxes& a = g_view.axes;
    a.xManual = a.yManual = on ? 1 : 0;
    if (on) {
        // The fields showed the followed range: the fixed axes keep what they showed.
        const int unit = TimeUnit();
        APP_ReadAxisBar(ToolbarOf(graph), 15, &unit, &a);
    }
    DW_ShowViewControls(graph);
    // The current zoom position is passed on, so switching the mode while zoomed in does not
    // disturb the zoomed view.
    return DW_ApplyDefaultView(graph, &a, g_view.zoom.position);
}

int DW_SetPlotScaling(HWND graph, int on) {
    if (on) {
        g_view.scaling = PSM_ON;
        g_view.modifiers = PSEL_GetDragModifiers();
        PSEL_SetDragCursor(graph, nullptr, g_view.modifiers);
    } else {
        // Switching off during a drag drops the copy without writing to the record.
        DeleteDragPlot(graph);
        g_view.scaling = PSM_OFF;
        PSEL_SetGraphCursor(graph, nullptr, 0);
    }
    UpdateZoomFrame(graph);
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 255, 0);
    return 1;
}

int DW_ScalingButtonDown(HWND graph, const GraphNotify* notify, const MeasData* md) {
    if (g_view.scaling == PSM_OFF || notify == nullptr) return 0;
    g_view.startPoint[0] = notify->x1;
    g_view.startPoint[1] = notify->y1;
    g_view.startPixel[0] = notify->x;
    g_view.startPixel[1] = notify->y;
    if (md == nullptr || md->plotSet.plots == nullptr || md->currentPlot >= md->plotSet.plotCount) return 0;
    const PlotRecord& plot = md->plotSet.plots[md->currentPlot];
    g_view.plotIndex = md->currentPlot;
    // startScale stays the base of the whole drag, while scale follows the mouse.
    g_view.startScale = g_view.scale = ScaleOf(plot);
    g_view.conversion = plot.display;
    // Only one id is kept, so a copy left from an unfinished drag must go before a new one is
    // made.
    DeleteDragPlot(graph);
    g_view.dragPlot = PSEL_CreateScalingPlot(graph);
    if (g_view.dragPlot == 0) return 0;  // no copy, no drag
    g_view.scaling = PSM_DRAG;
    PSEL_SetScalingPlotData(graph, g_view.dragPlot, md, g_view.plotIndex);
    PSEL_SetPlotScale(graph, g_view.dragPlot, &g_view.conversion, &g_view.scale);
    PSEL_ShowPlotForeground(graph, g_view.dragPlot, 1);
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 255, 0);
    return 1;
}

int DW_ScalingMouseMove(HWND graph, const GraphNotify* notify, ScaleOffset* scale) {
    if (g_view.scaling == PSM_OFF || notify == nullptr) return 0;
    const uint32_t modifiers = PSEL_GetDragModifiers();
    if (modifiers != g_view.modifiers) {
        g_view.modifiers = modifiers;
        PSEL_SetDragCursor(graph, nullptr, modifiers);
    }
    // Outside a drag only the cursor follows the keys, and 0 tells the caller that no scale
    // changed.
    if (g_view.scaling != PSM_DRAG) return 0;
    // The direction is judged in pixels because x and y data units cannot be compared. With Ctrl
    // held, dx 10 and dy -14 move only y, and a tie also goes to y.
    const int dx = notify->x - g_view.startPixel[0];
    const int dy = notify->y - g_view.startPixel[1];
    uint32_t operation = (modifiers & PSEL_DRAG_SHIFT) ? PSEL_DRAG_STRETCH : 0;
    if (!(modifiers & PSEL_DRAG_CTRL)) {
        operation |= PSEL_DRAG_X | PSEL_DRAG_Y;
    } else {
        operation |= std::abs(dy) >= std::abs(dx) ? PSEL_DRAG_Y : PSEL_DRAG_X;  // the larger move wins
    }
    const double current[2] = {notify->x1, notify->y1};
    ScaleOffset next{};
    // Each move is computed from the start scale and start point, not from the previous step, so
    // rounding does not build up and a changed key applies to the whole drag. If the step fails,
    // the last scale stays.
    if (PSEL_DragScale(operation, &g_view.startScale, g_view.startPoint, current, &g_view.conversion, &next)) {
        g_view.scale = next;
        PSEL_SetPlotScale(graph, g_view.dragPlot, &g_view.conversion, &next);
        SendMessageW(graph, VSLM_GRAPH_REDRAW, 255, 0);
    }
    if (scale != nullptr) *scale = g_view.scale;
    return 1;
}

int DW_ScalingButtonUp(HWND graph, MeasData* md) {
    if (g_view.scaling != PSM_DRAG) return 0;
    ScaleOffset s = g_view.scale;
    PSEL_GetPlotScale(graph, g_view.dragPlot, &g_view.conversion, &s);
    const bool escape = (PSEL_GetDragModifiers() & PSEL_DRAG_ESC) != 0;
    // Escape drops the result. The index is checked again, because the record handed in here need
    // not be the one from button down.
    if (!escape && md != nullptr && g_view.plotIndex < md->plotSet.plotCount) {
        PlotRecord& plot = md->plotSet.plots[g_view.plotIndex];
        const ScaleOffset old = ScaleOf(plot);
        // The byte comparison keeps a click without movement from marking the record as modified.
        if (std::memcmp(&old, &s, sizeof s) != 0) {
            plot.sc_xm = s.xScale;
            plot.sc_xo = s.xOffset;
            plot.sc_ym = s.yScale;
            plot.sc_yo = s.yOffset;
            md->modified = 1;
        }
    }
    DeleteDragPlot(graph);
    // Scaling stays switched on, ready for the next drag, whether or not this one was kept.
    g_view.scaling = PSM_ON;
    return 1;
}
