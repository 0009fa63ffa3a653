/*
 * Drives the graph, preview and signal box controls by window messages and groups plots by device,
 * unit and type for a plot chooser. A plot is tied to the graph by its graphObject, which
 * PSEL_InsertRecordPlots stores and PSEL_FindPlot turns back into a current index, so a record's
 * plots must be inserted before they can be shown, hidden or renamed. PSEL_ShowRecordMarks removes
 * and redraws marks and filled spans on each call. Both choice builders go through BuildChoice,
 * and the caller releases the result with PSEL_FreePlotChoice.
 */
#include "datawin/plot_helpers.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <string>

#include "datawin/view_services.h"
#include "devices/device_context.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "foundation/arrays.h"
#include "foundation/colors.h"
#include "foundation/numerics.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void SetProp(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, id, value); }

// The same rule decides a plot's visibility and whether it counts for the common quantity, so
// plots hidden this way do not influence the axis title.
bool Shown(const PlotRecord& p, int hideType2) { return !p.hidden && !(hideType2 && p.type == 2); }

// Exact comparison is intended: anything but factor 1 and offset 0 counts as an own scale, which
// PSEL_UpdatePlotNames shows with a star.
bool HasOwnScale(const PlotRecord& p) { return p.sc_xm != 1.0 || p.sc_xo != 0.0 || p.sc_ym != 1.0 || p.sc_yo != 0.0; }

// Sets the values only; the caller has to set the matching mask bits itself.
void FillStyle(GraphPlotInfo* info, const GraphPlotStyle& s) {
    info->lineStyle = s.lineStyle;
    info->lineColor = s.lineColor;
    info->lineWidth = s.lineWidth;
    info->markerCode = s.pointStyle;
    info->markerLine = s.pointBorder;
    info->markerFill = s.pointFace;
    info->markerSize = s.pointSize;
}

// Item i (from 0) of a double-NUL identification list, "" when missing.
const wchar_t* IdItem(const wchar_t* list, size_t size, int item) {
    // In "A\0B\0\0" item 1 skips "A" and its NUL and returns "B" at position 2. Item 2 then meets
    // the closing NUL at position 4 and returns "". The size limit also ends the search in a list
    // that lacks its double NUL.
    size_t pos = 0;
    for (int i = 0; i < item; i++) {
        while (pos < size && list[pos] != 0) pos++;
        pos++;
        if (pos >= size || list[pos] == 0) return L"";
    }
    return pos < size ? list + pos : L"";
}

// Appends one element to a counted heap array; false when out of memory.
template <class T>
bool Append(uint32_t* count, T** items, const T& element) {
    // The count and pointer go through locals of the types UTL_ArrayInsert expects and are written
    // back even after a failure, so the caller's pair stays in step. The block may move when it
    // grows, so pointers to elements must not be kept across calls.
    UINT n = *count;
    void* block = *items;
    int r = UTL_ArrayInsert(&n, &block, static_cast<UINT>(-1), &element, sizeof(T));
    *items = static_cast<T*>(block);
    *count = n;
    return r == 0;
}

// Builds the three group arrays and the entries; key(i) gives the device
// key and whether the plot has a device, device(i) fills a new group.
template <class KeyFn, class DeviceFn>
int BuildChoice(PlotChoice* out, uint32_t count, PlotRecord* plots, bool withDevices, KeyFn key, DeviceFn device) {
    // Groups are created in the order their first plot appears, and an id is the base of its kind
    // plus the index. Plots in mAU, bar and mAU, the first and last of the same quantity, get
    // PSEL_ID_UNIT + 0, + 1 and + 0. Entries refer to groups by id, which stays valid when an
    // array moves.
    for (uint32_t i = 0; i < count; i++) {
        PlotRecord& p = plots[i];
        PlotChoiceEntry e{};
        e.id = PSEL_ID_PLOT + static_cast<int32_t>(i);
        // -1 means no group. It remains in device when the plot has none or when devices are not
        // wanted at all.
        e.device = e.unit = e.type = -1;
        // The entry points into the caller's plot array, so the choice can be used only while that
        // array is neither moved nor freed.
        e.plot = &p;
        e.graphObject = p.graphObject;
        e.visible = p.hidden ? 0 : 1;
        e.label = p.label;
        e.legend = p.legend;
        uintptr_t k = 0;
        if (withDevices && key(i, &k)) {
            uint32_t g = 0;
            while (g < out->deviceCount && out->devices[g].key != k) g++;
            if (g == out->deviceCount) {
                PlotChoiceDevice d{};
                d.id = PSEL_ID_DEVICE + static_cast<int32_t>(g);
                d.key = k;
                device(i, &d);
                // The arrays built so far stay in out after a failure; both callers release them
                // with PSEL_FreePlotChoice.
                if (!Append(&out->deviceCount, &out->devices, d)) return ERROR_OUTOFMEMORY;
            }
            e.device = out->devices[g].id;
        }
        const wchar_t* unit = ACQ_GetDisplayUnit(&p);
        uint32_t u = 0;
        // Quantity and unit must both match exactly, so two quantities that share a unit form
        // separate groups.
        while (u < out->unitCount &&
               !(std::wcscmp(out->units[u].quantity, p.quantity) == 0 && std::wcscmp(out->units[u].unit, unit) == 0))
            u++;
        if (u == out->unitCount) {
            PlotChoiceUnit g{PSEL_ID_UNIT + static_cast<int32_t>(u), p.quantity, unit};
            if (!Append(&out->unitCount, &out->units, g)) return ERROR_OUTOFMEMORY;
        }
        e.unit = out->units[u].id;
        uint32_t t = 0;
        while (t < out->typeCount && out->types[t].type != p.type) t++;
        if (t == out->typeCount) {
            PlotChoiceType g{PSEL_ID_TYPE + static_cast<int32_t>(t), p.type};
            if (!Append(&out->typeCount, &out->types, g)) return ERROR_OUTOFMEMORY;
        }
        e.type = out->types[t].id;
        if (!Append(&out->plotCount, &out->plots, e)) return ERROR_OUTOFMEMORY;
    }
    return 0;
}

}  // namespace

int PSEL_FindPlot(HWND graph, uint32_t plotId) {
    return static_cast<int>(SendMessageW(graph, VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, plotId));
}

int PSEL_GetAxisRange(HWND graph, int axis, double* minimum, double* maximum) {
    // Here 1 means success, unlike the functions in this group that return 0 or an error code.
    // Either output pointer may be null when only one limit is wanted.
    GraphAxisInfo info{};
    if (graph == nullptr || SendMessageW(graph, VSLM_GRAPH_GETAXIS, axis, reinterpret_cast<LPARAM>(&info)) != 0)
        return 0;
    if (minimum != nullptr) *minimum = info.min;
    if (maximum != nullptr) *maximum = info.max;
    return 1;
}

int PSEL_SetAxisRange(HWND graph, int axis, const double* minimum, const double* maximum) {
    // Only the limits that are given get a mask bit, so a null pointer leaves that end of the axis
    // out of the request.
    GraphAxisInfo info{};
    if (minimum != nullptr) {
        info.mask |= VSLGA_MIN;
        info.min = *minimum;
    }
    if (maximum != nullptr) {
        info.mask |= VSLGA_MAX;
        info.max = *maximum;
    }
    if (graph == nullptr) return 0;
    return SendMessageW(graph, VSLM_GRAPH_SETAXIS, axis, reinterpret_cast<LPARAM>(&info)) == 0 ? 1 : 0;
}

int PSEL_ApplyGraphVisibility(HWND graph, const ProgramSettings* settings) {
    if (graph == nullptr || settings == nullptr) return ERROR_INVALID_HANDLE;
    SetProp(graph, VSLP_GRAPH_BORDER, settings->BorderVisibility);
    SetProp(graph, VSLP_GRAPH_LEGEND, settings->LegendVisibility);
    SetProp(graph, VSLP_GRAPH_LEGENDPOS, settings->LegendPosition);
    SetProp(graph, VSLP_GRAPH_XGRID, settings->XGridVisibility);
    SetProp(graph, VSLP_GRAPH_YGRID, settings->YGridVisibility);
    return 0;
}

int PSEL_ApplyGraphColors(HWND graph, const ProgramSettings* settings, COLORREF base, double ratio) {
    if (graph == nullptr || settings == nullptr) return ERROR_INVALID_HANDLE;
    // The four general colours are mixed with base at the same ratio, so the whole graph can be
    // tinted together. The border and the zoom frame below are not blended.
    COLORREF bg = UTL_BlendColors(settings->GeneralBgColor, base, ratio);
    COLORREF fg = UTL_BlendColors(settings->GeneralFgColor, base, ratio);
    COLORREF area = UTL_BlendColors(settings->GeneralAreaColor, base, ratio);
    COLORREF grid = UTL_BlendColors(settings->GeneralGridColor, base, ratio);
    SetProp(graph, VSLP_GRAPH_BORDERCOLOR, 0);
    SetProp(graph, VSLP_GRAPH_BKCOLOR, bg);
    for (int id : {VSLP_GRAPH_TITLECOLOR, VSLP_GRAPH_XLABELCOLOR, VSLP_GRAPH_YLABELCOLOR, VSLP_GRAPH_XNUMCOLOR,
                   VSLP_GRAPH_YNUMCOLOR, VSLP_GRAPH_LEGENDCOLOR})
        SetProp(graph, id, fg);
    GraphPen pen{2, settings->SelFrameColor, 1.0};
    // The pen is a local passed by address, which works because SendMessageW returns only after
    // the graph has handled the message.
    SetProp(graph, VSLP_GRAPH_ZOOMFRAMEPEN, reinterpret_cast<LPARAM>(&pen));
    SetProp(graph, VSLP_GRAPH_AREACOLOR, area);
    SetProp(graph, VSLP_GRAPH_XGRIDCOLOR, grid);
    SetProp(graph, VSLP_GRAPH_YGRIDCOLOR, grid);
    // A negative LegendPosition gives the legend the colour of the plot area, any other position
    // the colour of the surrounding background.
    SetProp(graph, VSLP_GRAPH_LEGENDBKCOLOR, settings->LegendPosition < 0 ? area : bg);
    return 0;
}

int PSEL_ShowPlots(HWND graph, uint32_t count, const PlotRecord* plots, int hideType2) {
    for (uint32_t i = 0; i < count; i++) {
        int index = PSEL_FindPlot(graph, plots[i].graphObject);
        // A plot the graph does not know is skipped, and the remaining ones are still updated.
        if (index < 0) continue;
        GraphPlotInfo info{};
        // With only the visibility bit set, the zeroed name, data and style in info are not
        // applied to the plot.
        info.mask = VSLGP_VISIBLE;
        info.visible = Shown(plots[i], hideType2) ? 1 : 0;
        SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
    }
    return 1;
}

int PSEL_ShowPlotsChecked(HWND graph, uint32_t count, const PlotRecord* plots, int hideType2) {
    if (graph == nullptr) return 0;
    // Having no plots is a success with nothing to do; only a missing graph is an error.
    if (plots == nullptr || count == 0) return 1;
    return PSEL_ShowPlots(graph, count, plots, hideType2);
}

// The result 1 does not mean that a common quantity was found. Both texts stay empty when no plot
// is shown or the shown ones differ, so callers have to look at the text.
int PSEL_GetCommonQuantity(uint32_t count, const PlotRecord* plots, int hideType2, wchar_t* quantity, wchar_t* unit) {
    if (quantity == nullptr) return 0;
    quantity[0] = 0;
    if (unit != nullptr) unit[0] = 0;
    const PlotRecord* first = nullptr;
    for (uint32_t i = 0; plots != nullptr && i < count; i++) {
        if (!Shown(plots[i], hideType2)) continue;
        if (first == nullptr) {
            // The first shown plot sets the quantity for the comparison, which ignores case. The
            // unit is taken from this plot as well, and the units of the others are not compared.
            first = &plots[i];
        } else if (wcsncasecmp(first->quantity, plots[i].quantity, CH_QUANTITY_LEN) != 0) {
            return 1;
        }
    }
    if (first == nullptr) return 1;
    UTL_CopyTextW(quantity, CH_QUANTITY_LEN, UTL_FieldViewW(first->quantity, CH_QUANTITY_LEN));
    const wchar_t* du = ACQ_GetDisplayUnit(first);
    if (unit != nullptr && du != nullptr) UTL_CopyTextW(unit, CH_UNIT_LEN, UTL_FieldViewW(du, CH_UNIT_LEN));
    return 1;
}

int PSEL_FormatQuantityUnit(const wchar_t* quantity, const wchar_t* unit, wchar_t* buffer, int size) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;  // callers show the buffer whatever the result
    if (buffer == nullptr || size < 77 || quantity == nullptr) return 0;
    if (quantity[0] != 0) {
        // Both parts are cut to their field lengths, and the first letter is raised after
        // translation. Without a translation, "pressure" and "bar" give "Pressure [bar]". A null
        // unit gives empty brackets.
        PLT_swprintf(buffer, static_cast<size_t>(size), L"%.*s [%.*s]", CH_QUANTITY_LEN,
                     TR_DGetTextW("veltar_devs", quantity), CH_UNIT_LEN, unit != nullptr ? unit : L"");
        buffer[0] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(buffer[0])));
    } else {
        // An empty quantity is what PSEL_GetCommonQuantity leaves for plots of different
        // quantities, so a mixed graph is titled this way and the unit is ignored.
        PLT_swprintf(buffer, static_cast<size_t>(size), L"%.*s [1]", CH_QUANTITY_LEN, TR_GetTextW(L"Absolute level"));
    }
    return 1;
}

int PSEL_SetYAxisTitle(HWND graph, const wchar_t* quantity, const wchar_t* unit) {
    if (graph == nullptr || quantity == nullptr) return 0;
    wchar_t title[128];
    // The buffer of 128 is above the formatter's minimum of 77 and quantity is not null, so the
    // call is not refused and its result needs no test.
    PSEL_FormatQuantityUnit(quantity, unit, title, 128);
    SetProp(graph, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(title));
    return 1;
}

int PSEL_ShowSignalPlots(HWND graph, uint32_t count, const PlotRecord* plots, int hideType2, wchar_t* quantity,
                         wchar_t* unit) {
    if (graph == nullptr || quantity == nullptr) return 0;
    // Must come first: quantity and unit are filled here and read again for the axis title below.
    PSEL_GetCommonQuantity(count, plots, hideType2, quantity, unit);
    PSEL_ShowPlotsChecked(graph, count, plots, hideType2);
    PSEL_SetYAxisTitle(graph, quantity, unit);
    return 1;
}

int PSEL_UpdatePlotNames(HWND graph, const MeasData* md) {
    if (graph == nullptr || md == nullptr) return ERROR_INVALID_HANDLE;
    const PlotSet& ps = md->plotSet;
    for (uint32_t i = 0; i < ps.plotCount; i++) {
        const PlotRecord& p = ps.plots[i];
        int index = PSEL_FindPlot(graph, p.graphObject);
        if (index < 0) continue;
        GraphPlotInfo info{};
        info.mask = VSLGP_NAME;
        UTL_CopyTextW(info.name, 256, UTL_FieldViewW(p.legend, CH_LEGEND_LEN));
        if (HasOwnScale(p)) {
            size_t n = std::wcslen(info.name);
            // The star and its NUL need two places in the 256 characters. A name of 255 characters
            // loses its last one to the star: n becomes 254 and the NUL goes to 255.
            if (n >= 255) n = 254;
            info.name[n] = L'*';
            info.name[n + 1] = 0;
        }
        SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
    }
    return 0;
}

int PSEL_SetSignalBoxTips(HWND boxes, uint32_t count, const PlotRecord* plots, const DeviceList* devices) {
    if (boxes == nullptr) return ERROR_INVALID_HANDLE;
    if (count == 0 || plots == nullptr) return 0;
    // Box i stands for plot i, so when the numbers differ nothing is set, because the tips would
    // land on the wrong boxes.
    if (static_cast<LRESULT>(count) != SendMessageW(boxes, VSLM_RECTS_GETCOUNT, 0, 0)) return 0;
    for (uint32_t i = 0; i < count; i++) {
        const PlotRecord& p = plots[i];
        const DeviceContext* dev = nullptr;
        // A negative or too large index leaves dev null, as does an empty place in the device
        // list, and the tip is then just "?".
        if (devices != nullptr && p.deviceIndex >= 0 && p.deviceIndex < devices->count)
            dev = devices->items[p.deviceIndex];
        std::wstring tip;
        if (dev == nullptr) {
            tip = L"?";
        } else {
            const wchar_t* unit = ACQ_GetDisplayUnit(&p);
            tip = PLT_FormatW(L"%s: %s [%s]", p.legend, p.quantity[0] ? TR_DGetTextW("veltar_devs", p.quantity) : L"",
                              unit != nullptr ? unit : L"");
            tip += PLT_FormatW(L"\r\n%s: %s", TR_GetTextW(DEV_GetTypeName(dev->typeMask)), dev->label);
            const wchar_t* link = DEV_GetLinkText(dev, 0);
            tip += PLT_FormatW(L"\r\n%s: %s", TR_GetTextW(L"Port"), link != nullptr ? link : L"");
            // The order has to follow the items of the device's identification list, since name k
            // is paired with item k. An item that is missing shows as empty text.
            const wchar_t* names[4] = {L"Model", L"Type", L"Firmware", L"Serial no."};
            for (int k = 0; k < 4; k++)
                tip += PLT_FormatW(L"\r\n%s: %s", TR_GetTextW(names[k]), IdItem(dev->id, DEV_ID_LEN, k));
        }
        RectsBox box{};
        box.mask = VSLRB_TOOLTIP;
        box.tooltipOn = 1;
        // The control has to copy the text, because tip is destroyed at the end of each pass.
        box.tooltipCopy = 1;
        box.tooltipText = tip.c_str();
        SendMessageW(boxes, VSLM_RECTS_SETBOX, i, reinterpret_cast<LPARAM>(&box));
    }
    return 1;
}

int PSEL_ApplyPanelColors(HWND boxes, const ProgramSettings* settings, COLORREF base, double ratio) {
    if (boxes == nullptr || settings == nullptr) return ERROR_INVALID_HANDLE;
    LRESULT n = SendMessageW(boxes, VSLM_RECTS_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
        RectsBox box{};
        box.mask = VSLRB_BKCOLOR | VSLRB_FRAMECOLOR | VSLRB_VALUECOLOR;
        // The same blend as in PSEL_ApplyGraphColors, so boxes and graph match when both get the
        // same base and ratio.
        box.bkColor = UTL_BlendColors(settings->GeneralBgColor, base, ratio);
        box.valueColor = UTL_BlendColors(settings->GeneralFgColor, base, ratio);
        box.frameColor = 0;
        SendMessageW(boxes, VSLM_RECTS_SETBOX, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&box));
    }
    return 0;
}

namespace {

// One filled span under a plot from the start mark to the mark that ends it.
void InsertSpan(HWND graph, const PlotRecord& p, const MarkRecord& start, double t1) {
    const double t0 = start.time;
    int i0 = 0, i1 = 0;
    // NaN means that the time lies outside the plot's x range. The index is that of the point left
    // of the time, which the i0 + 1 below relies on.
    double y0 = NUM_InterpolateInside(p.count, p.x, p.y, t0, &i0);
    double y1 = NUM_InterpolateInside(p.count, p.x, p.y, t1, &i1);
    const bool in0 = !std::isnan(y0), in1 = !std::isnan(y1);
    const bool have = p.count > 0 && p.x != nullptr && p.y != nullptr;
    const bool before0 = have && t0 < p.x[0];
    const bool after1 = have && t1 > p.x[p.count - 1];
    GraphAreaData data{};
    double twoX[2], twoY[2];
    int first = -1, last = -1;  // the plot's points in the outline
    double sy = 0, ey = 0;
    // Both ends lie on the curve in different segments. With x = 0, 1, 2, 3, t0 = 0.5 and t1 =
    // 2.5, i0 is 0 and i1 is 2, so the outline uses points 1 and 2 between the two interpolated
    // ends.
    if (in0 && in1 && i0 < i1) {
        first = i0 + 1, last = i1, sy = y0, ey = y1;
    } else if (in0 && in1) {
        // both ends in one segment: two points alone
    } else if (before0 && in1) {
        // The span starts before the data, so the outline begins at t0 with the height of the
        // first point. The next two branches treat an end after the last point in the same way.
        first = 0, last = i1, sy = p.y[0], ey = y1;
    } else if (in0 && after1) {
        first = i0 + 1, last = static_cast<int>(p.count) - 1, sy = y0, ey = p.y[p.count - 1];
    } else if (before0 && after1 && t0 < t1) {
        first = 0, last = static_cast<int>(p.count) - 1, sy = p.y[0], ey = p.y[p.count - 1];
    } else {
        // The span does not overlap the data or there are no points, so a flat outline at height 0
        // is drawn.
        y0 = y1 = 0.0;
    }
    GraphAreaInfo info{};
    info.mask = VSLGR_VISIBLE | VSLGR_KIND | VSLGR_DATA | VSLGR_PEN | VSLGR_BRUSH | VSLGR_SCALE;
    info.visible = 1;
    if (first >= 0 && last >= first) {
        info.kind = 3;
        // Without a copy the graph uses the plot's own points, so the arrays must stay in place as
        // long as the area exists.
        data.copy = 0;
        data.count = static_cast<uint32_t>(last - first + 1);
        data.x = p.x + first;
        data.y = p.y + first;
        data.startX = t0, data.startY = sy, data.endX = t1, data.endY = ey;
    } else {
        info.kind = 2;
        twoX[0] = t0, twoX[1] = t1, twoY[0] = y0, twoY[1] = y1;
        // The two end points are locals, so the graph has to copy them. This form is also used
        // when both ends fall into the same segment and no plot point lies between them.
        data.copy = 1;
        data.count = 2;
        data.x = twoX;
        data.y = twoY;
        data.startX = t0, data.startY = y0, data.endX = t1, data.endY = y1;
    }
    data.baseStartY = -100.0;
    data.baseEndY = -100.0;
    info.data = data;
    info.penStyle = 0;
    // The outline is the fill colour mixed half and half with black, which makes it a darker shade
    // of the same colour.
    info.penColor = UTL_BlendColors(start.color, 0, 0.5);
    info.penWidth = 0.6;
    info.brushStyle = 0;
    info.brushColor = start.color;
    info.brushHatch = 3;
    // The area needs the plot's own scale, or it would not line up with a curve that is drawn
    // scaled or shifted.
    info.scale = ScaleOffset{p.sc_xm, p.sc_xo, p.sc_ym, p.sc_yo};
    SendMessageW(graph, VSLM_GRAPH_INSERTAREA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
}

}  // namespace

int PSEL_ShowRecordMarks(HWND graph, const MeasData* md, int showMode, const ProgramSettings* styles) {
    if (graph == nullptr || md == nullptr || styles == nullptr) return ERROR_INVALID_HANDLE;
    // Marks and areas are removed before the mode is tested, so a call with mode 0 clears them.
    SendMessageW(graph, VSLM_GRAPH_DELETEMARKS, 0, -1);
    SendMessageW(graph, VSLM_GRAPH_DELETEAREAS, 0, -1);
    const PlotSet& ps = md->plotSet;
    if (showMode == 0 || ps.markCount == 0 || ps.marks == nullptr) return 0;
    // Shared by all passes of the loop, so ACQ_BuildMarkObject can carry data from one mark to a
    // later one. It must not be moved into the loop.
    MarkRecord pair{};
    for (uint32_t i = 0; i < ps.markCount; i++) {
        // Not initialised here, so it may be used only when ACQ_BuildMarkObject reports that it
        // built a mark.
        GraphMarkInfo info;
        if (ACQ_BuildMarkObject(showMode, &ps.marks[i], &pair, styles, &info))
            SendMessageW(graph, VSLM_GRAPH_INSERTMARK, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
    }
    if (showMode != 6 || ps.plots == nullptr) return 0;
    const uint32_t current = md->currentPlot;
    if (current >= ps.plotCount) return 0;
    const PlotRecord& plot = ps.plots[current];
    const MarkRecord* previous = nullptr;
    for (uint32_t i = 0; i < ps.markCount; i++) {
        const MarkRecord& m = ps.marks[i];
        if ((m.type & 0xC) == 0) continue;
        // A mark of these types opens a new run without drawing anything. Each other mark with one
        // of the 0xC bits closes a span from its predecessor and starts the next. A start at 1 min
        // followed by marks at 2 and 3 min gives the spans 1 to 2 and 2 to 3, and a new start at 5
        // min leaves 3 to 5 unfilled.
        if (m.type == MARK_FRACSTART || m.type == 8) {
            previous = &m;
            continue;
        }
        // A mark that comes before any start has no predecessor and draws nothing, but the next
        // span begins at it.
        if (previous != nullptr) InsertSpan(graph, plot, *previous, m.time);
        previous = &m;
    }
    return 0;
}

int PSEL_ShowPreview(HWND preview, const GraphPlotStyle* style, const PreviewLook* look) {
    if (preview == nullptr || look == nullptr) return ERROR_INVALID_HANDLE;
    // The style is optional: without one the preview's plot keeps its look and only the frame,
    // grid and colours change. With one, the preview must already contain plot 0.
    if (style != nullptr) {
        GraphPlotInfo info{};
        info.mask = VSLGP_LINE | VSLGP_MARKER;
        info.lineStyle = style->lineStyle;
        info.lineColor = style->lineColor;
        info.lineWidth = style->lineWidth;
        info.markerCode = style->pointStyle;
        info.markerLine = style->pointBorder;
        info.markerFill = style->pointFace;
        info.markerSize = style->pointSize;
        SendMessageW(preview, VSLM_GRAPH_SETPLOT, 0, reinterpret_cast<LPARAM>(&info));
    }
    SetProp(preview, VSLP_GRAPH_BORDER, look->frame);
    SetProp(preview, VSLP_GRAPH_XGRID, look->xGrid);
    SetProp(preview, VSLP_GRAPH_YGRID, look->yGrid);
    for (int id : {VSLP_GRAPH_TITLECOLOR, VSLP_GRAPH_XLABELCOLOR, VSLP_GRAPH_YLABELCOLOR, VSLP_GRAPH_XNUMCOLOR,
                   VSLP_GRAPH_YNUMCOLOR, VSLP_GRAPH_LEGENDCOLOR})
        SetProp(preview, id, look->fg);
    SetProp(preview, VSLP_GRAPH_BKCOLOR, look->bg);
    SetProp(preview, VSLP_GRAPH_LEGENDBKCOLOR, look->bg);
    SetProp(preview, VSLP_GRAPH_AREACOLOR, look->area);
    SetProp(preview, VSLP_GRAPH_XGRIDCOLOR, look->grid);
    SetProp(preview, VSLP_GRAPH_YGRIDCOLOR, look->grid);
    SendMessageW(preview, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
    return 0;
}

int PSEL_SaveGraphEmf(HWND graph, const wchar_t* path) {
    GraphEmfRequest request{};
    request.mask = 3;
    request.fileName = const_cast<wchar_t*>(path);
    // The message answers 0 on success, which is turned into 1 for the caller.
    return SendMessageW(graph, VSLM_GRAPH_EXPORTEMF, reinterpret_cast<WPARAM>(&request), 0) == 0 ? 1 : 0;
}

int PSEL_FreePlotChoice(PlotChoice* choice) {
    if (choice == nullptr) return 0;
    // Only the four arrays belong to the choice; the plots, devices and texts they point to stay
    // with their owner. The choice is emptied afterwards, so freeing it twice does no harm.
    std::free(choice->plots);
    std::free(choice->devices);
    std::free(choice->units);
    std::free(choice->types);
    *choice = PlotChoice{};
    return 0;
}

// *out is overwritten without being released, so an earlier choice has to be freed first. After a
// failure it is empty again.
int PSEL_BuildPlotChoice(HWND graph, AcqView* view, const DeviceList* devices, PlotChoice* out) {
    if (view == nullptr || out == nullptr) return ERROR_INVALID_HANDLE;
    *out = PlotChoice{};
    out->graph = graph;
    const bool withDevices = devices != nullptr && devices->count > 0;
    int r = BuildChoice(
        out, view->plotCount, view->plots, withDevices,
        [&](uint32_t i, uintptr_t* key) {
            // Channel i belongs to plot i. Plots beyond the channel count have no device and stay
            // outside the device groups.
            DeviceContext* dev = i < view->channelCount ? view->channels[i].device : nullptr;
            *key = reinterpret_cast<uintptr_t>(dev);
            return dev != nullptr;
        },
        [&](uint32_t, PlotChoiceDevice* d) {
            // The key is the device's address, so two plots share a group exactly when they come
            // from the same device object.
            auto* dev = reinterpret_cast<DeviceContext*>(d->key);
            d->label = dev->label;
            d->ident = dev->id;
            d->port = dev->cid;
        });
    if (r != 0) PSEL_FreePlotChoice(out);
    return r;
}

int PSEL_BuildRecordPlotChoice(HWND graph, MeasData* md, PlotChoice* out) {
    if (md == nullptr || out == nullptr) return ERROR_INVALID_HANDLE;
    *out = PlotChoice{};
    out->graph = graph;
    PlotRecord* plots = md->plotSet.plots;
    int r = BuildChoice(
        out, md->plotSet.plotCount, plots, md->deviceCount > 0,
        [&](uint32_t i, uintptr_t* key) {
            // In a record the key is the device's index. A negative index gives a meaningless key,
            // but the range test below then reports no device and the key is not used.
            int32_t d = plots[i].deviceIndex;
            *key = static_cast<uintptr_t>(d);
            return d >= 0 && static_cast<uint32_t>(d) < md->deviceCount;
        },
        [&](uint32_t, PlotChoiceDevice* d) {
            // The key has passed the range test above, so it can serve as an index here without
            // another check.
            const DevSnapshot& s = md->devices[d->key];
            d->label = s.label;
            d->ident = s.id;
            d->port = s.cid;
        });
    if (r != 0) PSEL_FreePlotChoice(out);
    return r;
}

int PSEL_InsertRecordPlots(HWND graph, MeasData* md) {
    if (graph == nullptr) return ERROR_INVALID_HANDLE;
    // The graph is emptied before the record is tested, so a null record leaves an empty graph and
    // counts as success.
    SendMessageW(graph, VSLM_GRAPH_CLEAR, 0, 0);
    if (md == nullptr) return 0;
    PlotSet& ps = md->plotSet;
    for (uint32_t i = 0; i < ps.plotCount; i++) {
        PlotRecord& p = ps.plots[i];
        GraphPlotInfo info{};
        info.mask = 0x7F;
        info.visible = p.hidden ? 0 : 1;
        info.legendExclude = 0;
        info.data = GraphPlotData{0, p.count, p.x, p.y};
        UTL_CopyTextW(info.name, 256, UTL_FieldViewW(p.legend, CH_LEGEND_LEN));
        FillStyle(&info, p.style);
        info.scale = ScaleOffset{p.sc_xm, p.sc_xo, p.sc_ym, p.sc_yo};
        LRESULT index =
            SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
        // The object id is stored instead of the index because PSEL_FindPlot can look up the
        // plot's current index from it later.
        p.graphObject = static_cast<uint32_t>(SendMessageW(graph, VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, index));
    }
    return 0;
}

double PSEL_GetZoomRatio(HWND graph, uint32_t margins) {
    double vx0, vx1, vy0, vy1;
    if (!PSEL_GetAxisRange(graph, VSLG_AXIS_X, &vx0, &vx1) || !PSEL_GetAxisRange(graph, VSLG_AXIS_Y, &vy0, &vy1))
        return kNaN;
    double vx = vx1 - vx0, vy = vy1 - vy0;
    // Written as a negation so that NaN limits are rejected together with an empty or reversed
    // axis. This also keeps the division below from dividing by zero.
    if (!(vx > 0) || !(vy > 0)) return kNaN;
    double dx[2] = {0, 0}, dy[2] = {0, 0};
    if (SendMessageW(graph, VSLM_GRAPH_GETDATARANGE, VSLG_AXIS_X, reinterpret_cast<LPARAM>(dx)) != 0 ||
        SendMessageW(graph, VSLM_GRAPH_GETDATARANGE, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(dy)) != 0)
        return kNaN;
    // The low word of margins is the x margin and the high word the y margin, in thousandths of
    // the data range on each side. For x data from 0 to 10 and a margin of 50, ex is 10 * 1.1 =
    // 11. With 5.5 visible in x and the full height in y, the ratio is 2.
    double ex = (dx[1] - dx[0]) * (1.0 + 2.0 * LOWORD(margins) / 1000.0);
    double ey = (dy[1] - dy[0]) * (1.0 + 2.0 * HIWORD(margins) / 1000.0);
    return ex * ey / (vx * vy);
}

int PSEL_InterpolateAt(uint32_t count, const double* x, const double* y, double at, double* out) {
    if (count == 0 || x == nullptr || y == nullptr || out == nullptr) return 0;
    // The negated form also rejects a NaN position. Both end points belong to the range, and
    // nothing is extrapolated.
    if (!(at >= x[0] && at <= x[count - 1])) return 0;
    // The scan needs ascending x and stops at the last point not beyond at. With x = 1, 2, 4, y =
    // 10, 20, 40 and at = 3, k is 1 and the result is 20 + 20 / 2 * 1 = 30. At 4, k is the last
    // point, which has no segment after it, so its y is returned directly.
    uint32_t k = 0;
    while (k + 1 < count && x[k + 1] <= at) k++;
    if (k + 1 < count && x[k + 1] != x[k]) {
        *out = y[k] + (y[k + 1] - y[k]) / (x[k + 1] - x[k]) * (at - x[k]);
    } else {
        *out = y[k];
    }
    return 1;
}
