/*
 * Fills the graph control with the plots of the open records and carries scales between a record's
 * plots and the graph. PSEL_ShowDataPlots clears the graph and sends each plot through InsertPlot,
 * which stores the graph's object id in the current record's plots. The scaling functions take
 * such an id and look up its index with PSEL_FindPlot on each call. A record keeps its scale
 * without the display conversion and the graph keeps it with the conversion: Displayed folds it
 * in, PSEL_GetPlotScale divides it out again. Nothing is remembered here between calls.
 */
#include "datawin/data_graph.h"

#include "datawin/plot_helpers.h"
#include "foundation/colors.h"
#include "foundation/str_util.h"
#include "model/measured_data.h"
#include "model/open_data.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// The graph's scale: the plot's scale with the display conversion folded in,
// so that shown y = yf x (cf x y + co) + yo.
ScaleOffset Displayed(const ScaleOffset& s, const UnitConversion* c) {
    // Without a valid conversion the scale passes unchanged. Otherwise, with yScale 2, yOffset 5,
    // factor 1000 and offset 3, the result is yScale 2000 and yOffset 5 + 2 x 3 = 11: a raw 1
    // shows as 2011, the same as 2 x 1003 + 5.
    if (c == nullptr || !c->valid) return s;
    return ScaleOffset{s.xScale, s.xOffset, s.yScale * c->factor, s.yOffset + s.yScale * c->offset};
}

void InsertPlot(HWND graph, PlotRecord& p, bool overlay, double ratio, bool emphasis) {
    GraphPlotInfo info{};
    info.mask = VSLGP_VISIBLE | VSLGP_DATA | VSLGP_NAME | VSLGP_LINE | VSLGP_MARKER | VSLGP_SCALE |
                VSLGP_LEGENDEXCLUDE | VSLGP_HIGHLIGHT;
    // Hidden plots are inserted too, only invisible, so the current record's plots follow each
    // other in the graph without gaps.
    info.visible = p.hidden ? 0 : 1;
    info.legendExclude = overlay ? 1 : 0;
    info.data = GraphPlotData{0, p.count, p.x, p.y};
    UTL_CopyTextW(info.name, 256, UTL_FieldViewW(p.legend, CH_LEGEND_LEN));
    // Only overlay plots are blended with white; for the current record's plots the ratio has no
    // effect.
    auto fade = [&](uint32_t c) { return overlay ? UTL_BlendColors(c, 0xFFFFFF, ratio) : c; };
    info.lineStyle = p.style.lineStyle;
    info.lineColor = fade(p.style.lineColor);
    info.lineWidth = p.style.lineWidth;
    info.markerCode = p.style.pointStyle;
    info.markerLine = fade(p.style.pointBorder);
    info.markerFill = fade(p.style.pointFace);
    info.markerSize = p.style.pointSize;
    info.scale = Displayed(ScaleOffset{p.sc_xm, p.sc_xo, p.sc_ym, p.sc_yo}, &p.display);
    info.highlight = emphasis ? 1 : 0;
    LRESULT index = SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
    // An overlay plot gets id 0, which also wipes the id it had while its record was the current
    // one.
    p.graphObject = overlay ? 0 : static_cast<uint32_t>(SendMessageW(graph, VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, index));
}

}  // namespace

int PSEL_ShowDataPlots(HWND graph, DataSet* set, const ProgramSettings* settings) {
    if (graph == nullptr) return ERROR_INVALID_HANDLE;
    SendMessageW(graph, VSLM_GRAPH_CLEAR, 0, 0);
    // The graph is already cleared here, so a set without a current record shows nothing, not even
    // overlays.
    if (set == nullptr || set->current == nullptr) return 0;
    MeasData* current = set->current;
    if (settings != nullptr && settings->EnableOverlay) {
        double ratio = settings->OverlayRatio;
        // Written as a negated range test so that a NaN ratio falls back to 0.4 as well.
        if (!(ratio >= 0.0 && ratio <= 1.0)) ratio = 0.4;
        uint32_t n = CH_GetSetCount(set);
        for (uint32_t r = 0; r < n; r++) {
            MeasData* md = CH_GetFromSet(set, r);
            if (md == nullptr || md == current) continue;
            for (uint32_t i = 0; i < md->plotSet.plotCount; i++) InsertPlot(graph, md->plotSet.plots[i], true, ratio, false);
        }
    }
    // The current record goes in last, after all overlay plots.
    for (uint32_t i = 0; i < current->plotSet.plotCount; i++)
        InsertPlot(graph, current->plotSet.plots[i], false, 1.0, i == current->currentPlot);
    return 0;
}

uint32_t PSEL_CreateScalingPlot(HWND graph) {
    if (graph == nullptr) return 0;
    GraphPlotInfo info{};
    // Neither data nor scale is in the mask: PSEL_SetScalingPlotData supplies them later and
    // PSEL_ShowPlotForeground makes the plot visible.
    info.mask = VSLGP_VISIBLE | VSLGP_NAME | VSLGP_LINE | VSLGP_MARKER | VSLGP_LEGENDEXCLUDE;
    info.visible = 0;
    info.legendExclude = 1;
    UTL_CopyTextW(info.name, 256, L"<sc_plot>");
    info.lineStyle = 0;
    info.lineColor = 0x808080;
    info.lineWidth = 1.0;
    info.markerCode = 0;
    info.markerLine = 0x808080;
    info.markerFill = 0x808080;
    info.markerSize = 4.0;
    LRESULT index = SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
    return static_cast<uint32_t>(SendMessageW(graph, VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, index));
}

int PSEL_DeletePlotObject(HWND graph, uint32_t object) {
    int index = PSEL_FindPlot(graph, object);
    if (index < 0) return 0;
    return SendMessageW(graph, VSLM_GRAPH_DELETEPLOTS, static_cast<WPARAM>(index), 1) == 0 ? 1 : 0;
}

int PSEL_SetScalingPlotData(HWND graph, uint32_t object, const MeasData* md, uint32_t plot) {
    if (md == nullptr || plot >= md->plotSet.plotCount) return 0;
    int index = PSEL_FindPlot(graph, object);
    if (index < 0) return 0;
    const PlotRecord& p = md->plotSet.plots[plot];
    GraphPlotInfo info{};
    // Only points and scale are set, so the plot keeps its grey look and its visibility.
    info.mask = VSLGP_DATA | VSLGP_SCALE;
    info.data = GraphPlotData{0, p.count, p.x, p.y};
    info.scale = Displayed(ScaleOffset{p.sc_xm, p.sc_xo, p.sc_ym, p.sc_yo}, &p.display);
    return SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) == 0
               ? 1
               : 0;
}

int PSEL_DragScale(uint32_t operation, const ScaleOffset* start, const double* startPoint, const double* currentPoint,
                   const UnitConversion* /*conversion*/, ScaleOffset* out) {
    if (start == nullptr || startPoint == nullptr || currentPoint == nullptr || out == nullptr) return 0;
    *out = *start;
    const double x0 = startPoint[0], y0 = startPoint[1], x = currentPoint[0], y = currentPoint[1];
    // Moving adds the mouse travel to the offset; an axis whose bit is not set keeps its start
    // value.
    if (!(operation & PSEL_DRAG_STRETCH)) {
        if (operation & PSEL_DRAG_X) out->xOffset = start->xOffset + (x - x0);
        if (operation & PSEL_DRAG_Y) out->yOffset = start->yOffset + (y - y0);
        return 1;
    }
    // Stretching holds the point at the offset still and lets the grabbed point follow the mouse.
    // With scale 2, offset 10 and a drag from 30 to 50 the scale becomes 2 x 40 / 20 = 4, and the
    // raw 10 that was at 30 is now at 50. A grab exactly at the offset would divide by zero and
    // leaves the scale as it was.
    if ((operation & PSEL_DRAG_X) && x0 != start->xOffset)
        out->xScale = start->xScale * (x - start->xOffset) / (x0 - start->xOffset);
    if ((operation & PSEL_DRAG_Y) && y0 != start->yOffset)
        out->yScale = start->yScale * (y - start->yOffset) / (y0 - start->yOffset);
    return 1;
}

int PSEL_GetPlotScale(HWND graph, uint32_t object, const UnitConversion* conversion, ScaleOffset* out) {
    if (out == nullptr) return 0;
    int index = PSEL_FindPlot(graph, object);
    if (index < 0) return 0;
    GraphPlotInfo info{};
    if (SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) != 0)
        return 0;
    *out = info.scale;
    // Undoes Displayed: 2000 / 1000 gives 2 and 11 - 2 x 3 gives 5. The offset needs the scale
    // already divided, hence the order. A zero factor cannot be divided out, so the graph's scale
    // is returned as it is.
    if (conversion != nullptr && conversion->valid && conversion->factor != 0.0) {
        out->yScale = info.scale.yScale / conversion->factor;
        out->yOffset = info.scale.yOffset - out->yScale * conversion->offset;
    }
    return 1;
}

int PSEL_SetPlotScale(HWND graph, uint32_t object, const UnitConversion* conversion, const ScaleOffset* scale) {
    if (scale == nullptr) return 0;
    int index = PSEL_FindPlot(graph, object);
    if (index < 0) return 0;
    GraphPlotInfo info{};
    info.mask = VSLGP_SCALE;
    info.scale = Displayed(*scale, conversion);
    return SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) == 0
               ? 1
               : 0;
}

int PSEL_ShowPlotForeground(HWND graph, uint32_t object, int visible) {
    int index = PSEL_FindPlot(graph, object);
    if (index < 0) return 0;
    GraphPlotInfo info{};
    info.mask = VSLGP_VISIBLE | VSLGP_LEGENDEXCLUDE;
    info.visible = visible;
    // The legend exclusion is lifted for either value of visible.
    info.legendExclude = 0;
    return SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) == 0
               ? 1
               : 0;
}

uint32_t PSEL_GetDragModifiers() {
    uint32_t bits = 0;
    // The high bit of GetKeyState means the key is down; the low bit is only the toggle state.
    if (GetKeyState(VK_SHIFT) & 0x8000) bits |= PSEL_DRAG_SHIFT;
    if (GetKeyState(VK_CONTROL) & 0x8000) bits |= PSEL_DRAG_CTRL;
    if (GetKeyState(VK_ESCAPE) & 0x8000) bits |= PSEL_DRAG_ESC;
    return bits;
}

int PSEL_SetGraphCursor(HWND graph, HINSTANCE module, int cursorId) {
    if (graph == nullptr) return 0;
    GraphCursorSpec spec{cursorId != 0 ? MAKEINTRESOURCEW(cursorId) : nullptr, module};
    SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_CURSOR, reinterpret_cast<LPARAM>(&spec));
    return 1;
}

int PSEL_SetDragCursor(HWND graph, HINSTANCE module, uint32_t modifiers) {
    // Ctrl alone gives cursor 202, Shift alone 203, both 204; Esc does not change the cursor.
    int n = 2 * ((modifiers & PSEL_DRAG_SHIFT) ? 1 : 0) + ((modifiers & PSEL_DRAG_CTRL) ? 1 : 0);
    return PSEL_SetGraphCursor(graph, module, PSEL_CURSOR_DRAG + n);
}
