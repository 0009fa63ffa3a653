/*
 * Turns the cells of a time-table grid into curves and marks on a graph. MDL_SetupCurveGraph sets
 * the graph's look; MDL_DrawProgramCurves then clears and rebuilds its content on each call. For
 * each value column it collects the rows as points, unrolls their repeats and builds the x and y
 * arrays of one plot. A table without value columns gets only its action marks. The grid supplies
 * times and values, while the configuration supplies each column's type, mode and description.
 */
#include "methoddlg/program_curves.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "devices/device_params.h"
#include "foundation/colors.h"
#include "foundation/translate.h"
#include "methoddlg/method_dialog.h"
#include "methoddlg/time_table_grid.h"
#include "model/control_config.h"
#include "model/control_engine.h"
#include "platform/core/plt_printf.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"

// COLORREF holds blue, green and red from the high byte down, so 0x0000FF is red and 0xFF0000 is
// blue.
const COLORREF kMdlCurveColors[MDL_CURVE_COLORS] = {0x0000FF, 0xFF0000, 0x00FF00, 0x0080FF, 0x800080, 0x00CCCC};

namespace {

constexpr LPARAM kMargins = 0x32000A;  // 10 per mille in x, 50 in y
constexpr uint32_t kExtMark = 1;       // the "Ext. mark" row action

// -1 stands for no station; callers pass it on to the unit functions unchecked.
int TimeUnit() {
    const MdlStation* st = MDL_GetStation();
    return st ? st->timeUnit : -1;
}

void Prop(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, id, value); }

// The cell starts zeroed, so whatever the grid does not fill in reads as 0.
TableCell Cell(HWND grid, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell;
}

// Row times in the time unit, absolute also in the interval view.
std::vector<double> RowTimes(HWND grid, uint32_t rows) {
    // In the interval view each cell holds the step from the row before: 0, 5, 10 gives the times
    // 0, 5, 15. In the absolute view the same cells are taken as they stand.
    std::vector<double> t(rows);
    double sum = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        const double v = Cell(grid, 0, r).value.v.d;
        sum = MDL_GetIntervalMode() ? sum + v : v;
        t[r] = sum;
    }
    return t;
}

// Picks the member of the value union that fits the column type. Hex, blob and text have no height
// to plot and count as 0; types not named here are read as signed integers.
double ShownValue(uint32_t type, const TableCell& cell) {
    switch (type) {
        case DVT_UINT: return cell.value.v.u;
        case DVT_DOUBLE: return cell.value.v.d;
        case DVT_HEX:
        case DVT_BLOB:
        case DVT_TEXT: return 0.0;
        default: return cell.value.v.i;
    }
}

// Position is in the time unit of the x axis. The mask names the groups of fields filled in here.
void Mark(HWND graph, double x, double relHeight, COLORREF color, int style) {
    GraphMarkInfo m{};
    m.mask = VSLGM_VISIBLE | VSLGM_DATA | VSLGM_LINE | VSLGM_COLOR;
    m.visible = 1;
    m.data.position = x;
    m.data.relHeight = relHeight;
    m.lineStyle = style;
    m.lineColor = color;
    m.lineWidth = 0.6;
    m.color = color;
    SendMessageW(graph, VSLM_GRAPH_INSERTMARK, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&m));
}

void AxisRange(HWND graph, int axis, double lo, double hi) {
    GraphAxisInfo a{};
    a.mask = VSLGA_MIN | VSLGA_MAX;
    a.min = lo;
    a.max = hi;
    SendMessageW(graph, VSLM_GRAPH_SETAXIS, axis, reinterpret_cast<LPARAM>(&a));
}

// Points of the rows that are not quick rows; value from column `column`
// (0 for none).
CurvePoint* Collect(HWND grid, uint32_t rows, uint32_t columns, const std::vector<double>& times, int column,
                    uint32_t type, uint32_t* count) {
    // At least one element is requested, because calloc of zero may return null and would look
    // like lack of memory. The caller releases the array with free.
    auto* points = static_cast<CurvePoint*>(std::calloc(rows ? rows : 1, sizeof(CurvePoint)));
    if (!points) return nullptr;
    uint32_t n = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        // Kind and action are counted from the right end, as the number of value columns varies.
        // With two value columns there are six in all: time in 0, values in 1 and 2, action in 3,
        // kind in 4. The table therefore needs at least three columns, which both callers check.
        const uint32_t kind = Cell(grid, columns - 2, r).value.v.u;
        if (kind == CTLROW_QUICK) continue;
        CurvePoint& p = points[n++];
        p.time = times[r];
        p.value = column > 0 ? ShownValue(type, Cell(grid, static_cast<uint32_t>(column), r)) : 0.0;
        p.extra = Cell(grid, columns - 3, r).value.v.u;
        p.kind = kind;
    }
    *count = n;
    return points;
}

// Runs on the points after unrolling, and a point with action 0 gets no mark.
void ActionMarks(HWND graph, const CurvePoint* points, uint32_t count, double relHeight) {
    for (uint32_t i = 0; i < count; ++i)
        if (points[i].extra)
            Mark(graph, points[i].time, relHeight, points[i].extra == kExtMark ? MDL_MARK_EXTMARK : MDL_MARK_ACTION, 2);
}

}  // namespace

// The time unit enters the axis label only here, since drawing does not touch the label: after a
// change of unit this must be called again.
void MDL_SetupCurveGraph(HWND graph) {
    if (!graph) return;
    Prop(graph, VSLP_GRAPH_TITLEVISIBLE, 0);
    Prop(graph, VSLP_GRAPH_BORDER, 0);
    Prop(graph, VSLP_GRAPH_MARGIN, 2);
    Prop(graph, VSLP_GRAPH_NOREDUCE, 1);
    Prop(graph, VSLP_GRAPH_MONOCHROME, 0);
    Prop(graph, VSLP_GRAPH_LEGEND, 1);
    Prop(graph, VSLP_GRAPH_LEGENDPOS, 3);
    wchar_t label[128];
    PLT_swprintf(label, 128, L"%s [%s]", TR_GetTextW(L"Time"), UNIT_TimeUnitName(TimeUnit(), 1));
    Prop(graph, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(label));
    Prop(graph, VSLP_GRAPH_XLABELVISIBLE, 1);
    Prop(graph, VSLP_GRAPH_YLABELVISIBLE, 0);
    Prop(graph, VSLP_GRAPH_XGRID, 0);
    Prop(graph, VSLP_GRAPH_YGRID, 0);
    Prop(graph, VSLP_GRAPH_ZOOMFRAME, 1);
    Prop(graph, VSLP_GRAPH_ZOOMMARGINS, kMargins);
}

int MDL_DrawProgramCurves(HWND graph, const ControlConfig* config, HWND grid, double runMinutes) {
    if (!graph || !grid || !config) return ERROR_INVALID_HANDLE;
    SendMessageW(graph, VSLM_GRAPH_CLEAR, 0, 0);
    uint32_t columns = 0;
    const uint32_t rows = MDL_GridRows(grid, &columns);
    const uint32_t n = config->columnCount;
    const std::vector<double> times = RowTimes(grid, rows);
    // The grid must have the configured value columns plus four others, or Collect would read the
    // wrong cells. On a mismatch no curves are drawn and only the axis ranges are set.
    if (n >= 1 && columns == n + 4 && rows > 0) {
        for (uint32_t g = 0; g < n; ++g) {
            uint32_t count = 0;
            CurvePoint* points = Collect(grid, rows, columns, times, static_cast<int>(g + 1), config->columns[g].vartype,
                                         &count);
            if (!points) return ERROR_OUTOFMEMORY;
            // A table of nothing but quick rows yields no points and so no curve.
            if (count) {
                // Count and array are passed by address and may both change; the code below uses
                // and frees what they hold afterwards.
                CTL_UnrollRepeats(&count, &points);
                uint32_t m = 0;
                double *x = nullptr, *y = nullptr;
                if (CTL_BuildCurveXY(count, points, config->columns[g].varmode == CTL_MODE_GRADIENT, &m, &x, &y) == 0 &&
                    m) {
                    GraphPlotInfo plot{};
                    plot.mask = VSLGP_VISIBLE | VSLGP_DATA | VSLGP_NAME | VSLGP_LINE | VSLGP_MARKER | VSLGP_SCALE;
                    plot.visible = 1;
                    plot.data = GraphPlotData{1, m, x, y};
                    // Takes at most 47 characters of the description.
                    PLT_swprintf(plot.name, 256, L"%.*s", 47, config->columns[g].descr);
                    plot.lineStyle = PS_SOLID;
                    // The seventh column (g = 6) gets the first colour again; the white marker
                    // fill below tells the two apart.
                    plot.lineColor = kMdlCurveColors[g % MDL_CURVE_COLORS];
                    plot.lineWidth = 0.6;
                    plot.markerCode = VSLMK_FCIRCLE;
                    plot.markerSize = 2.0;
                    plot.markerLine = plot.lineColor;
                    plot.markerFill = g < MDL_CURVE_COLORS ? plot.lineColor : 0xFFFFFF;
                    plot.scale = ScaleOffset{1, 0, 1, 0};
                    SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&plot));
                }
                std::free(x);
                // The actions belong to the rows, not to a column, so the first column's points
                // are enough; marking for each column would stack identical marks.
                if (g == 0) ActionMarks(graph, points, count, 0.6);
            }
            std::free(points);
        }
        SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 3, kMargins);
    } else if (columns == 4 && rows > 0 && n == 0) {
        uint32_t count = 0;
        CurvePoint* points = Collect(grid, rows, columns, times, 0, 0, &count);
        if (!points) return ERROR_OUTOFMEMORY;
        CTL_UnrollRepeats(&count, &points);
        ActionMarks(graph, points, count, 0.1);
        // Runs from the first point to the last in table order, after unrolling. Without points
        // the x range is not set here.
        if (count) AxisRange(graph, VSLG_AXIS_X, points[0].time, points[count - 1].time);
        AxisRange(graph, VSLG_AXIS_Y, 0, 10);
        std::free(points);
    } else {
        // An empty table shows 0 to 10; otherwise the first and last row give the range.
        AxisRange(graph, VSLG_AXIS_X, rows ? times.front() : 0.0, rows ? times.back() : 10.0);
        AxisRange(graph, VSLG_AXIS_Y, 0, 10);
    }
    // Rows all at one time leave the time axis without a span, which the
    // graph would open to a millionth (or a tenth) around that time, before
    // the program starts; it spans as much as an empty table's from there.
    if (rows > 0 && !times.empty()) {
        // Looks at the grid's own rows, quick rows included: two rows at 5 give an axis from 5 to
        // 15.
        const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
        if (*lo == *hi) AxisRange(graph, VSLG_AXIS_X, *lo, *lo + 10);
    }
    // The run time comes in minutes and is converted to the table's unit; 0 or less draws no line.
    // It is inserted after the scaling above, which therefore does not take it into account.
    if (runMinutes > 0)
        Mark(graph, UNIT_MinutesToUnit(TimeUnit(), runMinutes), 1.0, UTL_BlendColors(0xFF7014, 0xFFFFFF, 0.2), 5);
    // One redraw at the end shows plots, marks and axis ranges together.
    SendMessageW(graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
    return 0;
}
