// The acquisition view (see acq_view.h).
#include "app/acq_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "foundation/clock.h"
#include "foundation/colors.h"
#include "foundation/dates.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "model/control_config.h"
#include "model/data_file.h"
#include "model/fraction_table.h"
#include "model/method.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "runtime/settings.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_controls.h"

// Keeps the plots, marks, run clock and texts of an acquisition in step with a graph window.
// ACQ_Build lays out the records, signals first and time-table curves behind them, and channels[i]
// belongs to plots[i]; the background plot is held apart. ACQ_StoreSignalData reads samples
// through a channel and ACQ_AppendPoints turns their clock time into run minutes with runStart and
// pausedTotal. The graph is handed pointers to the point arrays, so a plot is taken out or given
// other arrays before its memory goes. ACQ_FollowAxes and ACQ_FillValueTexts then refresh the
// display from the same state.
AcqView g_acqView = [] {
    AcqView v{};
    v.statusTextIndex = -1;
    v.resizeParam = 2.0;
    v.moveStep = 0.01;
    v.moveMin = 0.5;
    return v;
}();
MarkRecord g_markPair{};

namespace {

// Spare points added at each growth, so that samples arriving one by one do not copy the whole
// plot each time.
constexpr uint32_t kGrowth = 1000;

// A view may have no graph: messages are then dropped and give 0. As 0 can also be an index,
// ACQ_CreateStatusText checks the graph itself.
LRESULT Send(HWND graph, UINT msg, WPARAM w, LPARAM l) { return graph ? SendMessageW(graph, msg, w, l) : 0; }

// The graph's current index of an object; -1 when it is gone.
int FindObject(HWND graph, uint32_t family, uint32_t object) {
    // The records keep object numbers, not indexes, and look the index up before each message,
    // because positions change as plots come and go. Object 0 stands for a plot that was not
    // inserted.
    if (!graph || !object) return -1;
    return static_cast<int>(SendMessageW(graph, VSLM_GRAPH_FINDOBJECT, family, static_cast<LPARAM>(object)));
}

void SetPlotData(HWND graph, const PlotRecord& p) {
    const int index = FindObject(graph, VSLGO_PLOT, p.graphObject);
    if (index < 0) return;
    GraphPlotData data{0, p.count, p.x, p.y};
    SendMessageW(graph, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&data));
}

// Exact comparison is enough, as plots without scaling are given the literal values 1 and 0.
bool Scaled(const PlotRecord& p) { return p.sc_xm != 1 || p.sc_xo != 0 || p.sc_ym != 1 || p.sc_yo != 0; }

// The name the graph shows: the legend, with "*" when the plot is scaled.
void PlotName(const PlotRecord& p, wchar_t (&name)[256]) {
    UTL_CopyTextW(name, 256, p.legend);
    if (!Scaled(p)) return;
    // A scaled plot with the legend "UV" is shown as "UV*". At 255 characters there is no room to
    // append, so the last one is overwritten and the terminator stays.
    const size_t len = std::wcslen(name);
    if (len >= 255)
        name[254] = L'*';
    else
        name[len] = L'*', name[len + 1] = 0;
}

// Inserts the plot at the end of the graph's plots and keeps its object.
void InsertPlot(HWND graph, PlotRecord& p, const PlotStyle& style, bool withConversion) {
    if (!graph) return;
    GraphPlotInfo info{};
    info.mask = 0x7F;
    info.visible = p.hidden ? 0 : 1;
    info.data = GraphPlotData{0, p.count, p.x, p.y};
    PlotName(p, info.name);
    info.lineStyle = style.lineStyle;
    info.lineColor = style.lineColor;
    info.lineWidth = style.lineWidth;
    info.markerCode = style.pointStyle;
    info.markerLine = style.pointBorder;
    info.markerFill = style.pointFace;
    info.markerSize = style.pointSize;
    // Folds the unit conversion and the user's scaling into one factor and offset, conversion
    // first. With factor 2, offset 3, sc_ym 10 and sc_yo 1 this gives ym 20 and yo 31: a raw 4
    // becomes 111, the same as (4 * 2 + 3) * 10 + 1. ACQ_FormatValueText applies the two steps in
    // the same order, so that the panel and the graph agree.
    double ym = p.sc_ym, yo = p.sc_yo;
    if (withConversion && p.display.valid) {
        ym = p.sc_ym * p.display.factor;
        yo = p.sc_ym * p.display.offset + p.sc_yo;
    }
    info.scale = ScaleOffset{p.sc_xm, p.sc_xo, ym, yo};
    const LRESULT index = SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(&info));
    // If the insertion fails, graphObject keeps its value, which is 0 in a fresh record, and later
    // lookups find no plot.
    if (index >= 0)
        p.graphObject = static_cast<uint32_t>(SendMessageW(graph, VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, index));
}

void DeletePlot(HWND graph, PlotRecord& p) {
    const int index = FindObject(graph, VSLGO_PLOT, p.graphObject);
    if (index >= 0) SendMessageW(graph, VSLM_GRAPH_DELETEPLOTS, static_cast<WPARAM>(index), 1);
    p.graphObject = 0;
}

void FreePoints(PlotRecord& p) {
    // x is the start of the one block that holds both arrays; y points into it and must not be
    // freed itself.
    std::free(p.x);
    p.x = p.y = nullptr;
    p.capacity = p.count = p.savedCount = 0;
}

void CopyText(wchar_t* field, size_t size, const wchar_t* text) { UTL_CopyTextW(field, size, text ? text : L""); }

// Fills a signal plot from signal s of device d (index di in the list).
void FillSignalPlot(PlotRecord& p, AcqChannel& ch, DeviceContext* d, int di, int s, const DeviceList* list,
                    const ProgramSettings* settings, uint32_t n) {
    const SignalRecord& sig = d->signals[s];
    const int pi = sig.pidx;
    // A parameter without a name, or with an empty one, still gets a readable label. The legend
    // below falls back in the same way, from the signal's label to its name.
    const wchar_t* name = DEV_GetParamText(d, pi, DPT_NAME);
    CopyText(p.label, CH_LABEL_LEN, name && *name ? name : TR_GetTextW(L"Signal"));
    CopyText(p.suffix, CH_SUFFIX_LEN, DEV_GetParamText(d, pi, DPT_SUFFIX));
    CopyText(p.quantity, CH_QUANTITY_LEN, DEV_GetParamText(d, pi, DPT_QUANTITY));
    CopyText(p.unit, CH_UNIT_LEN, DEV_GetParamText(d, pi, DPT_UNIT));
    CopyText(p.legend, CH_LEGEND_LEN, sig.label[0] ? sig.label : sig.name);
    p.type = ACQ_PLOT_SIGNAL;
    p.deviceIndex = di;
    p.hidden = sig.hidden ? 1 : 0;
    // The styles repeat when there are more signals than styles, and without settings the default
    // style serves.
    p.style = settings ? settings->DefPlotStyle[n % SET_PLOTSTYLE_COUNT] : VSL_DefaultPlotStyle();
    p.sc_xm = 1;
    p.sc_xo = 0;
    p.sc_ym = sig.my;
    p.sc_yo = sig.oy;
    ch = AcqChannel{};
    ch.device = d;
    ch.signalIndex = s;
    ch.paramIndex = sig.pidx;
    ch.read = DEV_GetSignal;
    ch.key = DEV_MakeSignalKey(di, s);
    // The view owns this array from here on and releases it with std::free in FreeRecords and
    // ACQ_Free.
    ch.taps = DEV_GetSignalTaps(list, ch.key);
    // A signal whose parameter index lies outside the device's parameters keeps no conversion and
    // no list texts, and is shown with 3 decimals.
    if (pi < d->paramCount && d->params) {
        const ParamRecord& r = d->params[pi];
        p.flags = r.flags;
        if (r.conversion.valid) p.display = r.conversion;
        ch.kind = r.guit;
        ch.listTexts = r.guit == DPK_LIST ? r.guid : nullptr;
        ch.decimals = static_cast<int32_t>(DPF_GETDECIMALS(r.flags));
    } else {
        ch.decimals = 3;
    }
}

bool TableUsable(const ControlConfig& c) { return c.columnCount && c.rowCount && c.columns && c.rows; }

// Builds the curve of time-table column c into p; false when it cannot be bound.
bool BuildCurve(PlotRecord& p, AcqChannel& ch, const MethodRecord* m, uint32_t c, const ProgramSettings* settings) {
    const ControlConfig& cc = m->control;
    const TableColumn& col = cc.columns[c];
    const DeviceList& list = m->devices;
    // The column names its device by index, and a table may name one that the list does not have.
    // Such a column builds no curve.
    if (col.didx >= static_cast<uint32_t>(list.count) || !list.items || !list.items[col.didx]) return false;
    DeviceContext* d = list.items[col.didx];
    // The action column is told apart before the range check, since CTL_ACTION_COLUMN is a marker
    // and not an index into the parameters. It counts only if the device has actions.
    const bool action = col.fidx == CTL_ACTION_COLUMN && d->actionCount > 0;
    if (!action && col.fidx >= d->paramCount) return false;
    auto* points = static_cast<CurvePoint*>(std::calloc(cc.rowCount, sizeof(CurvePoint)));
    if (!points) return false;
    uint32_t count = 0;
    for (uint32_t r = 0; r < cc.rowCount; ++r) {
        const TableRow& row = cc.rows[r];
        // Quick rows are left out, so count can end below rowCount; at 0 no curve is built. A row
        // without cells counts as value 0.
        if (row.kind == CTLROW_QUICK) continue;
        points[count++] = CurvePoint{row.time, CTL_CellToPlotValue(col.vartype, row.cells ? row.cells[c] : 0),
                                     row.action, row.kind};
    }
    bool built = false;
    // The array goes in by address because unrolling may put another in its place; the std::free
    // below then releases whichever is current.
    if (count > 0 && CTL_UnrollRepeats(&count, &points) == 0) {
        uint32_t n = 0;
        double *x = nullptr, *y = nullptr;
        if (CTL_BuildCurveXY(count, points, col.varmode == CTL_MODE_GRADIENT, &n, &x, &y) == 0 && n > 0 && x) {
            // The view keeps its points as one block, y behind the x values.
            auto* block = static_cast<double*>(std::malloc(2 * n * sizeof(double)));
            if (block) {
                std::memcpy(block, x, n * sizeof(double));
                std::memcpy(block + n, y, n * sizeof(double));
                p.x = block;
                p.y = block + n;
                p.capacity = p.count = n;
                built = true;
            }
        }
        std::free(x);  // y lies in the same block
    }
    std::free(points);
    // Nothing after this point can fail, so the descriptive fields are filled only for a curve
    // that has its points.
    if (!built) return false;
    p.type = ACQ_PLOT_CURVE;
    p.deviceIndex = static_cast<int32_t>(col.didx);
    ch = AcqChannel{};
    ch.device = d;
    // For a curve this field holds the number of the table column, not that of a signal.
    ch.signalIndex = static_cast<int32_t>(c);
    ch.paramIndex = static_cast<uint16_t>(action ? CTL_ACTION_COLUMN : col.fidx);
    if (!action) {
        const ParamRecord& r = d->params[col.fidx];
        if (r.conversion.valid) p.display = r.conversion;
        CopyText(p.label, CH_LABEL_LEN, r.label);
        CopyText(p.suffix, CH_SUFFIX_LEN, r.suf);
        CopyText(p.quantity, CH_QUANTITY_LEN, r.quant);
        CopyText(p.unit, CH_UNIT_LEN, r.unit);
        p.flags = r.flags;
        ch.kind = r.guit;
        ch.listTexts = r.guit == DPK_LIST ? r.guid : nullptr;
        ch.decimals = static_cast<int32_t>(DPF_GETDECIMALS(r.flags));
    } else {
        CopyText(p.label, CH_LABEL_LEN, TR_GetTextW(L"Set operation"));
        ch.kind = DPK_LIST;
    }
    p.hidden = col.varhidden ? 1 : 0;
    // Chosen by table column, not by record: if column 1 cannot be bound, column 2 takes the
    // record of column 1 but keeps its own style 2. A column's look therefore does not depend on
    // its neighbours.
    p.style = settings ? settings->DefPlot2Style[c % SET_PLOTSTYLE_COUNT] : VSL_DefaultPlotStyle();
    p.sc_xm = p.sc_ym = 1;
    p.sc_xo = p.sc_yo = 0;
    CopyText(p.legend, CH_LEGEND_LEN, col.descr);
    return true;
}

// Builds the curves of every column into the records from index first on;
// the records built come first. The number built.
uint32_t BuildCurves(AcqView* v, const ProgramSettings* settings, const MethodRecord* m, uint32_t first) {
    const ControlConfig& cc = m->control;
    if (!TableUsable(cc)) return 0;
    uint32_t built = 0;
    for (uint32_t c = 0; c < cc.columnCount; ++c) {
        // The record advances only after a success, so a failed column leaves its place to the
        // next. With first 3 and columns 0 and 2 built, they land in records 3 and 4. The caller
        // must have reserved columnCount records from first on.
        PlotRecord& p = v->plots[first + built];
        AcqChannel& ch = v->channels[first + built];
        p = PlotRecord{};
        if (!BuildCurve(p, ch, m, c, settings)) {
            p = PlotRecord{};
            ch = AcqChannel{};
            continue;
        }
        p.number = first + built;
        InsertPlot(v->graph, p, p.style, true);
        ++built;
    }
    return built;
}

// The number of records to reserve, not of curves that will exist. Columns that cannot be bound
// leave zeroed records of type 0 at the end, which the searches skip.
uint32_t CountCurveRecords(const MethodRecord* m) {
    return TableUsable(m->control) && m->devices.count > 0 ? m->control.columnCount : 0;
}

void FreeRecords(AcqView* v, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        // The plot leaves the graph first, because the graph still refers to the points that are
        // freed next.
        DeletePlot(v->graph, v->plots[i]);
        FreePoints(v->plots[i]);
        std::free(v->channels[i].taps);
        v->channels[i] = AcqChannel{};
        v->plots[i] = PlotRecord{};
    }
}

const wchar_t* StatusKey(uint16_t state, uint32_t runStatus, uint32_t* colour, int* flags) {
    *flags = 3;
    // Gives the untranslated text with its colour and flags, or null when nothing should be shown.
    // A run status of 5 turns OFFLINE into ERROR, but only in the states 0, 1, 2 and 6.
    // ACQ_ShowStatus reads flags 5 as the sign for its stronger blending.
    switch (state) {
        case 3:
        case 5: *colour = 0x808080; return L"READY";
        case 7:
            *colour = 0x80FF7014;
            *flags = 5;
            return L"PAUSE";
        case 0:
        case 1:
        case 2:
        case 6:
            if (runStatus == 5) {
                *colour = 0x0000FF;
                return L"ERROR";
            }
            *colour = 0x808080;
            return L"OFFLINE";
        default: return nullptr;  // running and anything above paused: hidden
    }
}

uint32_t Digits(uint32_t n) {
    // Starts at 1 so that 0 counts as one digit; 1234 gives 4.
    uint32_t d = 1;
    while (n >= 10) n /= 10, ++d;
    return d;
}

// Eight colours are used in turn: index 8 takes the first again, so the running index needs no
// limit.
uint32_t FractionColour(const ProgramSettings* s, uint32_t index) { return s->MarkFCColor[index % 8]; }

}  // namespace

// ---- Building ---------------------------------------------------------------------------------

int ACQ_SetGraph(AcqView* view, HWND graph) {
    if (!view) return ERROR_INVALID_HANDLE;
    view->graph = graph;
    return 0;
}

int ACQ_TakeGraphSettings(AcqView* view, const ProgramSettings* s) {
    if (!view || !s) return ERROR_INVALID_HANDLE;
    view->moveMode = s->MoveMode;
    // A factor below 1 would end the time axis before the current time, so 2.0 replaces it. The
    // two limits below likewise keep the moving axis from getting a step or width of nearly
    // nothing.
    view->resizeParam = s->ResizeParam < 1 ? 2.0 : s->ResizeParam;
    view->moveStep = std::max(s->MoveStepParam, 0.001);
    view->moveMin = std::max(s->MoveMinParam, 0.05);
    return 0;
}

int ACQ_Free(AcqView* view) {
    if (!view) return 0;
    // Sent before any memory is released, as the graph refers to the point arrays. Afterwards the
    // view is empty but keeps its graph window, axis settings and clock, so it can be built again
    // at once.
    Send(view->graph, VSLM_GRAPH_CLEAR, 0, 0);
    for (uint32_t i = 0; i < view->plotCount && view->plots; ++i) {
        FreePoints(view->plots[i]);
        if (view->channels && i < view->channelCount) std::free(view->channels[i].taps);
    }
    std::free(view->plots);
    std::free(view->channels);
    view->plots = nullptr;
    view->channels = nullptr;
    view->plotCount = view->channelCount = 0;
    FreePoints(view->background);
    view->background = PlotRecord{};
    std::free(view->marks);
    view->marks = nullptr;
    view->markCount = 0;
    view->externalNo = view->manualNo = view->fractionCount = view->fractionColour = view->fractionPart = 0;
    view->recycleNo = 0;
    view->statusTextIndex = -1;
    return 0;
}

int ACQ_Build(AcqView* view, ProgramSettings* settings, MethodRecord* method) {
    if (!view || !method) return ERROR_INVALID_HANDLE;
    // Starts from an empty view, which also means that plot pointers and windows taken from it
    // before are no longer valid.
    ACQ_Free(view);
    const DeviceList& list = method->devices;
    const uint32_t signals = list.count > 0 ? static_cast<uint32_t>(DEV_CountListSignals(&list, nullptr)) : 0;
    // One block is reserved for signals and curves together, zeroed by calloc, so records left
    // unused keep type 0.
    const uint32_t total = signals + CountCurveRecords(method);
    int result = 0;
    if (list.count > 0 && total > 0) {
        view->plots = static_cast<PlotRecord*>(std::calloc(total, sizeof(PlotRecord)));
        view->channels = static_cast<AcqChannel*>(std::calloc(total, sizeof(AcqChannel)));
        if (!view->plots || !view->channels) {
            std::free(view->plots);
            std::free(view->channels);
            view->plots = nullptr;
            view->channels = nullptr;
            result = ERROR_OUTOFMEMORY;
        } else {
            view->plotCount = view->channelCount = total;
            uint32_t n = 0;
            for (int di = 0; di < list.count; ++di) {
                DeviceContext* d = list.items[di];
                for (int s = 0; d && d->signals && s < d->signalCount && n < signals; ++s) {
                    // Disabled signals take no record, so record numbers count enabled signals
                    // only, across all devices. ACQ_GetFractionSignal relies on this numbering.
                    if (d->signals[s].disabled) continue;
                    PlotRecord& p = view->plots[n];
                    FillSignalPlot(p, view->channels[n], d, di, s, &list, settings, n);
                    p.number = n;
                    InsertPlot(view->graph, p, p.style, true);
                    ++n;
                }
            }
            // The curves start right behind the last signal. ACQ_RebuildSetOperations needs this
            // order to exchange them without touching the signals.
            BuildCurves(view, settings, method, n);
        }
    }
    // Done even when the records could not be allocated: the background plot and the status text
    // need neither array, and the error is still returned.
    ACQ_ReloadBackgroundPlot(view, settings, method, 0);
    Send(view->graph, VSLM_GRAPH_DELETETEXTS, 0, static_cast<LPARAM>(-1));
    // The text has to exist before ACQ_ShowStatus, which does nothing while statusTextIndex is
    // negative.
    ACQ_CreateStatusText(view);
    ACQ_ShowStatus(view, &method->state, settings ? settings->UnderText : 1);
    Send(view->graph, VSLM_GRAPH_REDRAW, 255, 0);
    return result;
}

int ACQ_RebuildSetOperations(AcqView* view, ProgramSettings* settings, MethodRecord* method) {
    if (!view || !method) return ERROR_INVALID_HANDLE;
    // Exchanges the curves and the background plot while the signal plots keep their points, for a
    // time table edited during a run. The count of signal plots is also the index of the first
    // curve, because signals come first.
    uint32_t signals = 0;
    for (uint32_t i = 0; i < view->plotCount; ++i)
        if (view->plots[i].type == ACQ_PLOT_SIGNAL) ++signals;
    FreeRecords(view, signals, view->plotCount);
    const uint32_t total = signals + CountCurveRecords(method);
    int result = 0;
    if (total == 0) {
        std::free(view->plots);
        std::free(view->channels);
        view->plots = nullptr;
        view->channels = nullptr;
        view->plotCount = view->channelCount = 0;
    } else if (total != view->plotCount) {
        // Each pointer is taken over as soon as its own realloc succeeds, since the old block is
        // then gone. If only one succeeds both arrays are still valid, and the counts fall back to
        // the signals. Records may move here, so a PlotRecord pointer fetched earlier must be
        // fetched again.
        auto* plots = static_cast<PlotRecord*>(std::realloc(view->plots, total * sizeof(PlotRecord)));
        if (plots) view->plots = plots;
        auto* channels = static_cast<AcqChannel*>(std::realloc(view->channels, total * sizeof(AcqChannel)));
        if (channels) view->channels = channels;
        if (!plots || !channels) {
            result = ERROR_OUTOFMEMORY;
            view->plotCount = view->channelCount = signals;
        } else {
            // realloc does not clear the memory it adds, and records that receive no curve must
            // read as type 0.
            for (uint32_t i = signals; i < total; ++i) view->plots[i] = PlotRecord{}, view->channels[i] = AcqChannel{};
            view->plotCount = view->channelCount = total;
        }
    }
    if (result == 0 && view->plotCount > signals) BuildCurves(view, settings, method, signals);
    ACQ_ReloadBackgroundPlot(view, settings, method, 0);
    ACQ_ShowStatus(view, &method->state, settings ? settings->UnderText : 1);
    Send(view->graph, VSLM_GRAPH_REDRAW, 255, 0);
    return result;
}

int ACQ_LoadBackgroundPlot(AcqView* view, ProgramSettings* settings, MethodRecord* method, int redraw) {
    if (!view || !method) return ERROR_INVALID_HANDLE;
    // Overwrites the record without freeing its points, so it must be empty already.
    // ACQ_ReloadBackgroundPlot sees to that and is the call to use when a plot may be loaded.
    view->background = PlotRecord{};
    PlotRecord& b = view->background;
    const OthersSettings& o = method->others;
    if (o.BackgroundPlotPath[0] && o.BackgroundPlotIndex >= 0 &&
        CH_LoadPlot(o.BackgroundPlotPath, static_cast<uint32_t>(o.BackgroundPlotIndex), &b) == 1) {
        b.type = ACQ_PLOT_BACKGROUND;
        b.deviceIndex = -1;
        b.style = settings ? settings->DefBGPlotStyle : VSL_DefaultPlotStyle();
        b.sc_xm = b.sc_ym = 1;
        b.sc_xo = b.sc_yo = 0;
        CopyText(b.label, CH_LABEL_LEN, TR_GetTextW(L"Background plot"));
        CopyText(b.legend, CH_LEGEND_LEN, b.label);
        // The points are loaded once and not added to, so the capacity equals the count.
        b.capacity = b.count;
        InsertPlot(view->graph, b, b.style, false);
    } else {
        b = PlotRecord{};
    }
    if (redraw) Send(view->graph, VSLM_GRAPH_REDRAW, 255, 0);
    return 0;
}

int ACQ_ReloadBackgroundPlot(AcqView* view, ProgramSettings* settings, MethodRecord* method, int redraw) {
    if (!view || !method) return ERROR_INVALID_HANDLE;
    // Out of the graph first, then the memory, and only then the new plot is loaded over the
    // record.
    DeletePlot(view->graph, view->background);
    FreePoints(view->background);
    return ACQ_LoadBackgroundPlot(view, settings, method, redraw);
}

int ACQ_HasData(const AcqView* view) {
    if (!view) return 0;
    // Marks alone count as data. Points count for every record, curves included; the background
    // plot is not looked at.
    if (view->markCount) return 1;
    for (uint32_t i = 0; i < view->plotCount && view->plots; ++i)
        if (view->plots[i].count) return 1;
    return 0;
}

int ACQ_RefreshLegends(AcqView* view, ProgramSettings*, MethodRecord*) {
    if (!view) return 0;
    int changed = 0;
    for (uint32_t i = 0; i < view->plotCount && i < view->channelCount; ++i) {
        PlotRecord& p = view->plots[i];
        const AcqChannel& ch = view->channels[i];
        // Only signals have a legend that can change here. The index is compared with the device's
        // present signal count, so that a shorter signal list is not read past its end.
        if (p.type != ACQ_PLOT_SIGNAL || !ch.device || ch.signalIndex >= ch.device->signalCount) continue;
        const SignalRecord& s = ch.device->signals[ch.signalIndex];
        if (s.disabled || !s.label[0] || std::wcsncmp(s.label, p.legend, CH_LEGEND_LEN) == 0) continue;
        UTL_CopyTextW(p.legend, CH_LEGEND_LEN, s.label);
        const int index = FindObject(view->graph, VSLGO_PLOT, p.graphObject);
        if (index >= 0) {
            GraphPlotInfo info{};
            // Only the name is sent, which leaves the plot's data, style and scaling as they are.
            // The star for a scaled plot is added again by PlotName. No redraw is sent; the result
            // 1 tells the caller that a legend changed.
            info.mask = VSLGP_NAME;
            PlotName(p, info.name);
            SendMessageW(view->graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
        }
        changed = 1;
    }
    return changed;
}

// ---- Points ------------------------------------------------------------------------------------

int ACQ_EnsureCapacity(HWND graph, PlotRecord* plot, uint32_t n) {
    if (!plot) return ERROR_INVALID_HANDLE;
    // Only signal plots grow; curves and the background plot keep the size they were built with.
    // The sum is taken in 64 bits so that it cannot wrap. With count 990, capacity 1001 and n 20,
    // 1010 is not below 1001, and the new capacity is 2021.
    if (plot->type != ACQ_PLOT_SIGNAL || static_cast<uint64_t>(plot->count) + n < plot->capacity) return 0;
    const uint32_t capacity = plot->capacity + n + kGrowth;
    auto* block = static_cast<double*>(std::malloc(2 * static_cast<size_t>(capacity) * sizeof(double)));
    if (!block) return ERROR_OUTOFMEMORY;
    if (plot->count) {
        std::memcpy(block, plot->x, plot->count * sizeof(double));
        // y starts at the capacity, not at the count, so its offset changes with each growth and
        // the two arrays have to be copied separately.
        std::memcpy(block + capacity, plot->y, plot->count * sizeof(double));
    }
    double* old = plot->x;
    plot->x = block;
    plot->y = block + capacity;
    plot->capacity = capacity;
    // The graph takes the new arrays before the old ones go.
    SetPlotData(graph, *plot);
    std::free(old);
    return 0;
}

int ACQ_AppendPoints(AcqView* view, PlotRecord* plot, uint32_t n, const double* times, const double* values) {
    if (!view || !plot || (n && (!times || !values))) return ERROR_INVALID_HANDLE;
    if (n == 0) return 0;
    // Makes room for all n points although some may be skipped below. It grows signal plots only,
    // so the plot passed in must be one.
    if (const int r = ACQ_EnsureCapacity(view->graph, plot, n)) return r;
    const double origin = view->runStart + view->pausedTotal;
    for (uint32_t i = 0; i < n; ++i) {
        const double t = times[i];
        // Paused time is taken out by moving the origin. With runStart 100000 and pausedTotal
        // 60000, a sample at 190000 ms lands at 0.5 min.
        const double x = (t - origin) / 60000.0;
        // x must rise strictly. The first point may lie exactly on the origin; later ones must
        // come after both the origin and the last stored point. Repeated samples and those from
        // before the start are dropped without an error.
        if (plot->count == 0) {
            if (t < origin) continue;
        } else if (!(t > origin && x > plot->x[plot->count - 1])) {
            continue;
        }
        plot->x[plot->count] = x;
        plot->y[plot->count] = values[i];
        ++plot->count;
    }
    // Sent once after the loop, since the graph has to learn the new count even when the arrays
    // did not move.
    SetPlotData(view->graph, *plot);
    return 0;
}

int ACQ_StoreSignalData(AcqView* view, PlotRecord* plot) {
    // The record must be one of this view's own, as its position in the array finds the channel.
    // The background plot lies outside the array and is refused here.
    if (!view || !plot || !view->plots || plot < view->plots || plot >= view->plots + view->plotCount) return 0;
    const uint32_t i = static_cast<uint32_t>(plot - view->plots);
    if (plot->type != ACQ_PLOT_SIGNAL || i >= view->channelCount || !view->channels[i].read) return 0;
    const AcqChannel& ch = view->channels[i];
    double value = 0, time = 0;
    DataQueue* queue = nullptr;
    if (ch.read(ch.device, 0, ch.signalIndex, &value, &time, &queue) != 0) return 0;
    // A read without a queue delivers one value with its time; with a queue, the value and time
    // read are left unused and the blocks are taken instead.
    if (!queue) {
        const int r = ACQ_AppendPoints(view, plot, 1, &time, &value);
        if (ch.taps) DEV_FeedSignalTaps(ch.taps, ch.key, 1, &time, &value);
        return r;
    }
    // The driver's thread pushes into the queue; only the popping is ours.
    DataBlock block{};
    while (DEV_PopDataBlock(queue, &block)) {
        if (block.count) {
            const int r = ACQ_AppendPoints(view, plot, block.count, block.times, block.values);
            // The taps get every sample of the block with its original clock time, including those
            // the plot skipped.
            if (ch.taps) DEV_FeedSignalTaps(ch.taps, ch.key, static_cast<int>(block.count), block.times, block.values);
            // Freed before the error is passed on, so the early return leaks nothing. Blocks still
            // in the queue wait for the next call.
            DEV_FreeDataBlock(&block);
            if (r) return r;
        } else {
            DEV_FreeDataBlock(&block);
        }
    }
    return 0;
}

PlotRecord* ACQ_FindSignalPlot(AcqView* view, const DeviceContext* device, int signalIndex) {
    if (!view || !device) return nullptr;
    // Signals lie before curves, so a signal is met first. The test of type passes over the zeroed
    // records of columns that gave no curve.
    for (uint32_t i = 0; i < view->plotCount && i < view->channelCount; ++i)
        if (view->plots[i].type && view->channels[i].device == device &&
            static_cast<uint16_t>(view->channels[i].signalIndex) == static_cast<uint16_t>(signalIndex))
            return &view->plots[i];
    return nullptr;
}

PlotRecord* ACQ_FindParamPlot(AcqView* view, const DeviceContext* device, int paramIndex) {
    if (!view || !device) return nullptr;
    // The first match wins: when a parameter has both a signal and a curve, the signal's plot is
    // returned, because signals come first.
    for (uint32_t i = 0; i < view->plotCount && i < view->channelCount; ++i)
        if (view->plots[i].type && view->channels[i].device == device && view->channels[i].paramIndex == paramIndex)
            return &view->plots[i];
    return nullptr;
}

namespace {
void FillWindow(const AcqView* view, const PlotRecord* p, SignalWindow& w) {
    if (!p) {
        w = SignalWindow{};
        return;
    }
    w.count = p->count;
    // The window borrows the plot's arrays and owns nothing. The next growth or rebuild replaces
    // them, so windows have to be filled anew before they are read again.
    w.times = p->x;
    w.values = p->y;
    w.t0 = static_cast<uint32_t>(view->runStart + view->pausedTotal);
}
}  // namespace

int ACQ_GetFractionSignal(AcqView* view, const DeviceList* devices, FractionConfig* fraction) {
    if (!view || !devices || !fraction) return ERROR_INVALID_HANDLE;
    const uint32_t enabled = static_cast<uint32_t>(DEV_CountListSignals(devices, nullptr));
    const int32_t sid = fraction->SID;
    const PlotRecord* p = nullptr;
    // SID counts enabled signals across the devices, as the records do. If the second of three
    // signals is disabled, SID 1 is the third signal and stands in plots[1]. An SID outside the
    // range empties the window.
    if (sid >= 0 && static_cast<uint32_t>(sid) < enabled && static_cast<uint32_t>(sid) < view->plotCount)
        p = &view->plots[sid];
    FillWindow(view, p, fraction->window);
    return 0;
}

int ACQ_GetModuleInputs(AcqView* view, const DeviceList* devices, ControlConfig* control) {
    if (!view || !devices || !control) return ERROR_INVALID_HANDLE;
    if (devices->count <= 0) return 0;
    for (int i = 0; i < CTL_IO_COUNT; ++i) {
        const IoBinding& b = control->inputs[i];
        const PlotRecord* p = nullptr;
        // An input that is switched off, or bound to a device that is not there, gets an empty
        // window, so no data of an earlier binding stays behind. Without any devices the windows
        // are left as they were.
        if (b.enable && b.didx < static_cast<uint32_t>(devices->count))
            p = ACQ_FindParamPlot(view, devices->items[b.didx], static_cast<int>(b.fidx));
        FillWindow(view, p, control->inputWindows[i]);
    }
    return 0;
}

// ---- Axes and styles -----------------------------------------------------------------------------

namespace {

// Whether a visible plot of the graph holds a point. Scaling to the data of
// a graph without any gives the -0.1 .. 0.1 of nothing (a time axis before
// its start, a y axis unlike the axis bar's); such a graph keeps the range
// it was given.
bool HasPoints(HWND graph) {
    const LRESULT n = SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        // Asks for two fields only; the message gives 0 when the plot could be read.
        GraphPlotInfo plot{};
        plot.mask = VSLGP_VISIBLE | VSLGP_DATA;
        if (SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&plot)) == 0 &&
            plot.visible && plot.data.count > 0)
            return true;
    }
    return false;
}

}  // namespace

int ACQ_FollowAxes(AcqView* view, int autoX, int autoY, int zoomed) {
    if (!view || !view->graph) return ERROR_INVALID_HANDLE;
    const bool data = HasPoints(view->graph);
    // While the user has zoomed in, both axes stay as they are and only the redraw at the end is
    // sent.
    if (!zoomed) {
        if (autoX && view->clockRunning) {
            const double t = ACQ_RunMinutes(view, CLK_NowMs());
            GraphAxisInfo axis{};
            axis.mask = VSLGA_MIN | VSLGA_MAX;
            SendMessageW(view->graph, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&axis));
            double mn = axis.min, mx = axis.max;
            if (view->moveMode == 1) {
                // Moving window: the axis keeps its width and slides once the time leaves it. With
                // an axis of 0 to 5, a step of 0.01 and t 5.2, the new axis is 0.21 to 5.21.
                // moveMin is the least width.
                if (!(mn <= t && t <= mx && t >= view->moveMin)) {
                    const double newMax = t + view->moveStep;
                    const double width = mx - (mn > 0 ? mn : 0);
                    double newMin = newMax - std::max(view->moveMin, width);
                    mx = newMax;
                    // Early in a run the window would start below zero, so it is shifted right as
                    // a whole. At t 0.1 with an axis of 0 to 5 the start comes out at -4.89 and
                    // the end at 0.11; the shift gives 0 to 5 again.
                    if (newMin < 0) {
                        mx -= newMin;
                        newMin = 0;
                    }
                    mn = newMin;
                }
            } else {
                mn = 0;
                // Growing axis from zero: with a factor of 2 and an end at 9, t 10 sets the end to
                // 20, which then lasts until t passes 20. An end too far ahead is drawn in: at t
                // 1, an end at 30 becomes 2.
                if (t > mx || mx > t * view->resizeParam) mx = t * view->resizeParam;
            }
            // Guards for a run that has just begun, when t is near 0 and the end would meet the
            // start.
            if (mx < 0.001) mx = 0.001;
            if (mn >= mx) mx = mn + 0.001;
            if (mn < 0) mn = 0;
            // The axis is written only when it changed, as this runs again and again during a run.
            if (mn != axis.min || mx != axis.max) {
                axis.mask = VSLGA_MIN | VSLGA_MAX;
                axis.min = mn;
                axis.max = mx;
                SendMessageW(view->graph, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&axis));
            }
        } else if (autoX && data) {
            SendMessageW(view->graph, VSLM_GRAPH_AUTOSCALE, 1, 0);
        }
        if (autoY && data) SendMessageW(view->graph, VSLM_GRAPH_AUTOSCALE, 2, MAKELPARAM(0, 20));
    }
    SendMessageW(view->graph, VSLM_GRAPH_REDRAW, 4, 0);
    return 0;
}

// ---- Run clock -----------------------------------------------------------------------------------

int ACQ_StartClock(AcqView* view) {
    if (!view) return ERROR_INVALID_HANDLE;
    const double now = CLK_NowMs();
    // With all three stamps equal no pause counts as open, which is what ACQ_StopClock tests by
    // comparing pauseStart with lastResume.
    view->runStart = view->pauseStart = view->lastResume = now;
    view->pausedTotal = 0;
    UTL_GetLocalTimeTz(&view->inject);
    view->clockRunning = 1;
    view->status = 0;
    return 0;
}

int ACQ_SetStartTime(AcqView* view, double t) {
    if (!view) return 0;
    // Written so that zero, negative values and NaN all fall back to the present time. Only the
    // time stamps and the paused total are set; clockRunning, status and the injection time stay.
    // The result is 1 for success, unlike the other clock functions.
    if (!(t > 0)) t = CLK_NowMs();
    view->runStart = view->pauseStart = view->lastResume = t;
    view->pausedTotal = 0;
    return 1;
}

int ACQ_PauseClock(AcqView* view) {
    if (!view) return ERROR_INVALID_HANDLE;
    view->clockRunning = 0;
    // The start of the pause is all that is stored; the paused time is added by ACQ_ResumeClock or
    // ACQ_StopClock. Status 11 makes ACQ_RunMinutes stand still.
    view->pauseStart = CLK_NowMs();
    view->status = 11;
    return 0;
}

int ACQ_ResumeClock(AcqView* view) {
    if (!view) return ERROR_INVALID_HANDLE;
    const double now = CLK_NowMs();
    view->lastResume = now;
    view->clockRunning = 1;
    view->status = 0;
    // Must follow ACQ_PauseClock, since the time since pauseStart is added whole. A pause from
    // 120000 to 180000 ms adds 60000, so run time goes on at the value where it stopped.
    view->pausedTotal += now - view->pauseStart;
    return 0;
}

int ACQ_StopClock(AcqView* view) {
    if (!view) return ERROR_INVALID_HANDLE;
    const double now = CLK_NowMs();
    view->clockRunning = 0;
    view->runStop = now;
    // Closes a pause that is still open. Moving lastResume past pauseStart keeps a second stop
    // from adding the same pause again.
    if (view->pauseStart > view->lastResume) {
        view->lastResume = now;
        view->pausedTotal += now - view->pauseStart;
    }
    return 0;
}

double ACQ_RunMinutes(const AcqView* view, double t) {
    if (!view) return 0;
    // Example with runStart 0 and a pause at 120000 ms: every t gives 2.0 min while paused. After
    // resuming at 180000 the paused total is 60000, and t 240000 gives 3.0 min.
    const double origin = view->runStart + view->pausedTotal;
    if (view->status == 11) return (view->pauseStart - origin) / 60000.0;
    return (t - origin) / 60000.0;
}

double ACQ_PausedMinutes(const AcqView* view, double t) {
    if (!view) return 0;
    // The open pause is added to the closed ones. With a pause begun at 120000 ms and none before
    // it, t 150000 gives 0.5 min.
    if (view->status == 11) return (t - view->pauseStart + view->pausedTotal) / 60000.0;
    return view->pausedTotal / 60000.0;
}

int ACQ_ClearData(AcqView* view) {
    if (!view) return ERROR_INVALID_HANDLE;
    for (uint32_t i = 0; i < view->plotCount && view->plots; ++i) {
        PlotRecord& p = view->plots[i];
        // The curves come from the method and not from the run, so they and the background plot
        // stay.
        if (p.type != ACQ_PLOT_SIGNAL) continue;
        const int index = FindObject(view->graph, VSLGO_PLOT, p.graphObject);
        if (index >= 0) {
            // The graph is given empty arrays before FreePoints releases the ones it was using.
            GraphPlotData empty{0, 0, nullptr, nullptr};
            SendMessageW(view->graph, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(index),
                         reinterpret_cast<LPARAM>(&empty));
        }
        FreePoints(p);
    }
    Send(view->graph, VSLM_GRAPH_DELETEMARKS, 0, static_cast<LPARAM>(-1));
    std::free(view->marks);
    view->marks = nullptr;
    view->markCount = view->savedMarks = 0;
    view->externalNo = view->manualNo = view->fractionCount = view->fractionColour = view->recycleNo = 0;
    // The run time starts anew at this moment, with a new injection time, so points recorded from
    // here on begin near 0 again. Whether the clock runs is left unchanged.
    const double now = CLK_NowMs();
    view->runStart = view->pauseStart = view->lastResume = now;
    view->pausedTotal = 0;
    UTL_GetLocalTimeTz(&view->inject);
    Send(view->graph, VSLM_GRAPH_REDRAW, 255, 0);
    return 0;
}

// ---- Marks -----------------------------------------------------------------------------------------

int ACQ_AddMark(HWND graph, AcqView* list, double minutes, uint32_t kind, uint32_t id, const wchar_t* label,
                int showMode, const ProgramSettings* styles, MarkRecord* pair) {
    if (!list || !styles) return ERROR_INVALID_HANDLE;
    // The mark is built in a new array, one longer, and the old one is freed only after the graph
    // has its mark. Allocation comes before any counter moves, so a failure leaves the numbering
    // as it was.
    auto* marks = static_cast<MarkRecord*>(std::malloc((list->markCount + 1) * sizeof(MarkRecord)));
    if (!marks) return ERROR_OUTOFMEMORY;
    if (list->markCount) std::memcpy(marks, list->marks, list->markCount * sizeof(MarkRecord));
    MarkRecord& m = marks[list->markCount];
    m = MarkRecord{};
    m.time = minutes;
    m.type = kind;
    bool comment = true;
    // Odd parts of a fraction series are darkened, so that neighbouring fractions of one colour
    // can still be told apart.
    auto darkened = [&](uint32_t c) { return (list->fractionPart & 1) ? UTL_BlendColors(c, 0, 0.9) : c; };
    if (kind == MARK_MANUAL) {
        m.param = ++list->manualNo;
        m.color = styles->MarkStyleMan.color;
    } else if (kind == MARK_FRACSTART || kind == MARK_FRACNEXT) {
        ++list->fractionCount;
        m.param = id;
        if (kind == MARK_FRACSTART) {
            list->fractionPart = 0;
            m.color = FractionColour(styles, list->fractionColour);
        } else {
            // In mode 0 each further fraction takes the next colour; in other modes the colour
            // stays and only the darkening alternates. Starting at index 0 in mode 0, the second
            // fraction has index 1 and, being part 1, is darkened.
            if (styles->MarkFCColorMode == 0) ++list->fractionColour;
            ++list->fractionPart;
            m.color = darkened(FractionColour(styles, list->fractionColour));
        }
    } else if (kind & 4) {
        // Takes the fraction kinds that the named tests above left over, so the order of the
        // branches matters. The mark gets the colour of the fraction in progress; MARK_FRACEND
        // then moves the colour on for the next series. These marks carry no comment.
        m.param = id;
        m.color = darkened(FractionColour(styles, list->fractionColour));
        if (kind == MARK_FRACEND) ++list->fractionColour;
        comment = false;
    } else if (kind == MARK_RECSTART || kind == MARK_RECNEXT) {
        m.param = ++list->recycleNo;
        m.color = styles->MarkStyleRec.color;
    } else if (kind & 8) {
        // The remaining recycling kinds repeat the number of the mark that began the cycle,
        // without counting on.
        m.param = list->recycleNo;
        m.color = styles->MarkStyleRec.color;
        comment = false;
    } else {
        m.param = ++list->externalNo;
        m.color = styles->MarkStyleExt.color;
    }
    if (comment) {
        // The label is cut, never the number. For number 12 the label may take 59 characters, and
        // with the dash and two digits the text is at most 62 long.
        const int room = 61 - static_cast<int>(Digits(m.param));
        PLT_swprintf(m.comment, CH_COMMENT_LEN, L"%.*s-%u", room, label ? label : L"", m.param);
    }
    GraphMarkInfo info{};
    ACQ_BuildMarkObject(showMode, &m, pair, styles, &info);
    Send(graph, VSLM_GRAPH_INSERTMARK, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
    std::free(list->marks);
    list->marks = marks;
    ++list->markCount;
    return 0;
}

int ACQ_SendRecycleMark(HWND window, int32_t kind, int32_t id, const wchar_t* label, double timeMs) {
    if (!window) return 0;
    // The notice can live on the stack because SendMessageW returns only after the window has
    // handled it. The result 1 tells that it was sent, not what the window did with it.
    MarkNotice notice{kind, id, timeMs, label};
    SendMessageW(window, APPM_RECYCLEMARK, reinterpret_cast<WPARAM>(&notice), 0);
    return 1;
}

LRESULT ACQ_SetMarkStyle(HWND graph, int markIndex, const int32_t* visible, const uint32_t* colour) {
    GraphMarkInfo info{};
    // Everything but the colour is read and written back, so a call without a colour leaves the
    // mark's own untouched. A given colour is mixed half and half with black before it is set.
    info.mask = 0xFFFFFFFF & ~static_cast<uint32_t>(VSLGM_COLOR);
    SendMessageW(graph, VSLM_GRAPH_GETMARK, static_cast<WPARAM>(markIndex), reinterpret_cast<LPARAM>(&info));
    if (visible) info.visible = *visible;
    if (colour) {
        info.mask |= VSLGM_COLOR;
        info.color = UTL_BlendColors(*colour, 0, 0.5);
    }
    return SendMessageW(graph, VSLM_GRAPH_SETMARK, static_cast<WPARAM>(markIndex), reinterpret_cast<LPARAM>(&info));
}

// ---- Status text and panel texts ----------------------------------------------------------------

int ACQ_CreateStatusText(AcqView* view) {
    if (!view) return 0;
    GraphTextInfo info{};
    info.mask = VSLGT_VISIBLE | VSLGT_FLAGS | VSLGT_COLOR | VSLGT_ALIGN | VSLGT_FONT;
    // Created hidden and without text; ACQ_ShowStatus fills it in when there is something to show.
    info.visible = 0;
    info.flags = 3;
    info.color = 0xC8D0D4;
    info.align = 10;
    info.font.height = 100;
    info.font.weight = 700;
    UTL_CopyTextW(info.font.face, 32, L"Arial");
    const LRESULT index =
        Send(view->graph, VSLM_GRAPH_INSERTTEXT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
    // The index is kept as it is, not as an object number, so texts removed from the graph later
    // would make it point elsewhere. Without a graph it is -1, as Send's 0 would look like a real
    // index.
    view->statusTextIndex = view->graph ? static_cast<int32_t>(index) : -1;
    return 1;
}

int ACQ_ShowStatus(AcqView* view, uint16_t* state, int show) {
    if (!view || !state || view->statusTextIndex < 0 || !view->graph) return 0;
    GraphTextInfo info{};
    info.mask = VSLGT_VISIBLE;
    uint32_t colour = 0;
    int flags = 3;
    const wchar_t* key = show ? StatusKey(*state, view->status, &colour, &flags) : nullptr;
    if (key) {
        // White stands in when the graph does not give its area colour. The blending below needs
        // the background to make the text pale enough for plots to stay readable over it.
        COLORREF area = 0xFFFFFF;
        if (!SendMessageW(view->graph, VSLM_GETPROP, VSLP_GRAPH_AREACOLOR, reinterpret_cast<LPARAM>(&area)))
            area = 0xFFFFFF;
        wchar_t text[64];
        UTL_CopyTextW(text, 64, TR_GetTextW(key));
        info.mask |= VSLGT_DATA | VSLGT_FLAGS | VSLGT_COLOR;
        info.visible = 1;
        info.data.text = text;
        info.data.length = static_cast<int32_t>(std::wcslen(text));
        info.flags = flags;
        info.color = UTL_BlendColors(colour, area, flags == 5 ? 0.6 : 0.3);
        SendMessageW(view->graph, VSLM_GRAPH_SETTEXT, static_cast<WPARAM>(view->statusTextIndex),
                     reinterpret_cast<LPARAM>(&info));
    } else {
        // The mask holds only the visibility and info.visible is 0, so this hides the text and
        // leaves its content alone.
        SendMessageW(view->graph, VSLM_GRAPH_SETTEXT, static_cast<WPARAM>(view->statusTextIndex),
                     reinterpret_cast<LPARAM>(&info));
    }
    SendMessageW(view->graph, VSLM_GRAPH_REDRAW, 255, 0);
    return 1;
}

int ACQ_FormatValueText(const AcqView* view, uint32_t i, double nowMs, wchar_t* out, int n) {
    if (!view || !out || n <= 0 || i >= view->plotCount) return 0;
    const PlotRecord& p = view->plots[i];
    const AcqChannel* ch = i < view->channelCount ? &view->channels[i] : nullptr;
    const wchar_t* unit = ACQ_GetDisplayUnit(&p);
    if (!unit) unit = L"";
    const double now = ACQ_RunMinutes(view, nowMs);
    int d = ch ? ch->decimals : 3;
    double v = 0;
    if (p.type == ACQ_PLOT_SIGNAL) {
        // A signal counts as silent when its last point is 0.25 min, or 15 seconds, old: with now
        // 10.00 and the last point at 9.70 the text is "n/a". During a pause the run time stands
        // still, so the last value stays.
        if (p.count == 0 || now - p.x[p.count - 1] >= 0.25) {
            PLT_swprintf(out, static_cast<size_t>(n), L"n/a %s", unit);
            return 1;
        }
        v = p.y[p.count - 1];
    } else if (p.type == ACQ_PLOT_CURVE) {
        if (!view->runActive || p.count == 0) {
            PLT_swprintf(out, static_cast<size_t>(n), L"n/a %s", unit);
            return 1;
        }
        // Before its first point and after its last the curve keeps the end value, so the search
        // below runs only between two points.
        if (now < p.x[0]) {
            v = p.y[0];
        } else if (now >= p.x[p.count - 1]) {
            v = p.y[p.count - 1];
        } else {
            // Finds the first point later than now and interpolates from the one before it.
            // Between (0, 10) and (2, 30), now 0.5 gives 15. Two points at the same time form a
            // step; the comparison of x1 and x0 keeps a zero width from being divided by.
            uint32_t k = 1;
            while (k < p.count && p.x[k] <= now) ++k;
            const double x0 = p.x[k - 1], x1 = p.x[k];
            v = x1 == x0 ? p.y[k] : p.y[k - 1] + (p.y[k] - p.y[k - 1]) * (now - x0) / (x1 - x0);
        }
        if (ch && ch->paramIndex == CTL_ACTION_COLUMN) {
            const DeviceContext* dev = ch->device;
            // Action values count from 1, so 3 names actions[2]. Anything outside the device's
            // actions is shown as dashes.
            const long a = static_cast<long>(v);
            if (!dev || a < 1 || a > dev->actionCount || !dev->actions) {
                PLT_swprintf(out, static_cast<size_t>(n), L"----");
            } else {
                const ActionRecord& r = dev->actions[a - 1];
                PLT_swprintf(out, static_cast<size_t>(n), L"%.*s%.*s", 26, TR_TranslateDevText(r.label), 5, r.suf);
            }
            return 1;
        }
    } else {
        PLT_swprintf(out, static_cast<size_t>(n), L"n/a");
        return 1;
    }
    // Converted to the display unit first and scaled after that, the same order as in InsertPlot.
    // The decimals are adjusted only if a conversion took place.
    if (ACQ_ToDisplayUnit(&p, &v)) ACQ_AdjustDecimals(&p, &d);
    v = v * p.sc_ym + p.sc_yo;
    if (ch && ch->kind == DPK_LIST && ch->listTexts) {
        const uint32_t index = static_cast<uint32_t>(static_cast<int64_t>(v));
        const wchar_t* item = ch->listTexts;
        // The texts lie one behind another, each ended by a zero, with an empty one after the
        // last. For "Off" and "On", index 1 gives "On"; a larger index stops at the last text and
        // does not run past the list.
        for (uint32_t k = 0; k < index && item[std::wcslen(item) + 1]; ++k) item += std::wcslen(item) + 1;
        PLT_swprintf(out, static_cast<size_t>(n), L"%.*s %s", 16, TR_TranslateDevText(item), unit);
        return 1;
    }
    if (UTL_NeedsExpFormat(v))
        PLT_swprintf(out, static_cast<size_t>(n), L"%.*le %s", d, v, unit);
    else if (p.type == ACQ_PLOT_SIGNAL && d >= 6)
        PLT_swprintf(out, static_cast<size_t>(n), L"%.8lg %s", v, unit);
    else
        PLT_swprintf(out, static_cast<size_t>(n), L"%.*f %s", d, v, unit);
    return 1;
}

int ACQ_FillValueTexts(AcqView* view, HWND panel) {
    if (!view || !panel) return ERROR_INVALID_HANDLE;
    // There may be fewer boxes than plots, or more; only the pairs that exist are filled, with box
    // i showing plot i.
    const uint32_t boxes = static_cast<uint32_t>(SendMessageW(panel, VSLM_RECTS_GETCOUNT, 0, 0));
    if (!view->plotCount || !boxes) return 0;
    const double now = CLK_NowMs();
    bool changed = false;
    for (uint32_t i = 0; i < view->plotCount && i < boxes; ++i) {
        wchar_t text[96] = L"";
        ACQ_FormatValueText(view, i, now, text, 96);
        // Cut before the comparison, so that the text compared with the panel is exactly the one
        // that would be sent.
        text[31] = 0;
        // Every timer tick comes here and most ticks show the figures already
        // there: writing one again would repaint the whole panel for nothing.
        RectsBox shown{};
        if (SendMessageW(panel, VSLM_RECTS_GETBOX, i, reinterpret_cast<LPARAM>(&shown)) == 0 &&
            std::wcscmp(shown.value, text) == 0)
            continue;
        SendMessageW(panel, VSLM_RECTS_SETVALUE, i, reinterpret_cast<LPARAM>(text));
        changed = true;
    }
    // Without a new text, no flag of ours: a change someone else left in the
    // panel is still shown.
    SendMessageW(panel, VSLM_REDRAW, changed ? VSLRU_VALUES : 0, 0);
    return 0;
}

