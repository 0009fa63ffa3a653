/*
 * Carries values between the record, the settings and the graph control: units, marks, plot
 * styles, axis ranges and the plot menu. The graph is reached through window messages, and its
 * structures have a mask that names the parts to be changed. Four axis values run through several
 * functions in one order, x minimum, x maximum, y minimum, y maximum, with bits 1, 2, 4 and 8 in
 * the masks. Automatic axes flow from the graph into the edits, manual ones from the edits through
 * GraphAxes to the graph. The ranges keep x in minutes; the edits show the chosen time unit.
 */
#include "datawin/view_services.h"

#include <cwchar>

#include "foundation/colors.h"
#include "foundation/plot_style.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "foundation/ui/valid_edit.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"

COLORREF g_customColors[16] = {0xFFFFFF, 0xC8D0D4, 0x808080, 0x404040, 0x000000, 0x0000CC, 0x00CC00, 0xCC0000,
                               0x00CCCC, 0x0080FF, 0x800080, 0x0CCCC000, 0xA56E3A, 0x984E00, 0xFFFFFF, 0xFFFFFF};

const wchar_t* ACQ_GetDisplayUnit(const PlotRecord* plot) {
    if (plot == nullptr) return nullptr;
    if (plot->display.valid && plot->display.unit != nullptr) return plot->display.unit;
    return plot->unit;
}

// Changes the value in place, so it must be applied once per value; factor 1000 and offset 0 turn
// 0.5 into 500. On 0 the value is untouched and still in the plot's own unit.
int ACQ_ToDisplayUnit(const PlotRecord* plot, double* value) {
    if (plot == nullptr || value == nullptr || !plot->display.valid) return 0;
    *value = *value * plot->display.factor + plot->display.offset;
    return 1;
}

int ACQ_AdjustDecimals(const PlotRecord* plot, int* decimals) {
    if (plot == nullptr || decimals == nullptr || !plot->display.valid) return 0;
    // The result is held between 0 and 5 places: 4 with a shift of 3 gives 5, 1 with a shift of -3
    // gives 0.
    int d = *decimals + plot->display.shift;
    *decimals = d < 0 ? 0 : (d > 5 ? 5 : d);
    return 1;
}

const wchar_t* ACQ_GetStopStatusText(uint32_t status) {
    switch (status) {
    case 0:
    case 1: return TR_GetTextW(L"(running)");
    case 2: return TR_GetTextW(L"(autostopped)");
    case 3: return TR_GetTextW(L"(restarted)");
    case 4: return TR_GetTextW(L"(manually stopped)");
    case 5: return TR_GetTextW(L"(interrupted)");
    case 6: return TR_GetTextW(L"(externally stopped)");
    case 7: return TR_GetTextW(L"(repeated)");
    case 8: return TR_GetTextW(L"(internally stopped)");
    case 9: return TR_GetTextW(L"(aborted)");
    case 12: return TR_GetTextW(L"(unknown)");
    default: return L"";
    }
}

namespace {

bool IsFractionStart(uint32_t type) { return type == MARK_FRACSTART || type == MARK_FRACNEXT; }
bool IsRecycleStart(uint32_t type) { return type == 8 || type == 10; }

}  // namespace

// Fills one graph mark from a record mark. pair carries the last start from call to call, so marks
// must come in time order with the same pair: a start at 2.0, a next at 3.5 and an end at 5.0 give
// strips from 2.0 to 3.5 and from 3.5 to 5.0. With a null pair there are no strips.
int ACQ_BuildMarkObject(int showMode, const MarkRecord* mark, MarkRecord* pair, const ProgramSettings* styles,
                        GraphMarkInfo* out) {
    if (mark == nullptr || styles == nullptr || out == nullptr) return 0;
    const uint32_t kind = mark->type;
    // The value 4 marks the fraction family and 8 the recycle one; the numbered type is compared
    // first, so its value is not tested for these bits.
    const MarkStyle& style = kind == MARK_NUMBERED ? styles->MarkStyleMan
                             : (kind & 4)          ? styles->MarkStyleFrac
                             : (kind & 8)          ? styles->MarkStyleRec
                                                   : styles->MarkStyleExt;
    *out = GraphMarkInfo{};
    out->mask = VSLGM_VISIBLE | VSLGM_DATA | VSLGM_LINE | VSLGM_FLAGSIZE | VSLGM_VERTICAL;
    out->visible = (showMode == 6 && (kind & 0xC) != 0) ? 0 : 1;
    out->data.position = mark->time;
    out->data.relHeight = style.height;
    out->lineStyle = style.lineStyle;
    out->lineWidth = style.lineWidth;
    out->lineColor = UTL_BlendColors(mark->color, 0, 0.5);
    out->flagSize = style.flagSize;

    const wchar_t* prefix = L"";
    if (kind == MARK_NUMBERED) {
        prefix = L"M";
    } else if (kind == MARK_FRACSTART || kind == MARK_FRACEND || kind == MARK_FRACNEXT) {
        prefix = L"F";
    } else if (kind == 8 || kind == 9 || kind == 10) {
        prefix = L"R";
    }
    if ((kind == MARK_FRACSTART || kind == 8) && pair != nullptr) *pair = *mark;

    int labelMode = showMode;
    // In mode 3 an end shows neither flag nor text. Only labelMode is cleared; the strip below
    // still goes by showMode and is drawn.
    if ((kind == MARK_FRACEND || kind == 9) && showMode == 3) {
        out->flagSize = 0;
        labelMode = 0;
    }
    if ((kind == MARK_FRACEND || kind == MARK_FRACNEXT || kind == 9 || kind == 10) && pair != nullptr &&
        showMode != 0 && showMode != 6) {
        bool fraction = (kind & 4) != 0;
        // The stored start must be of the same family, or a fraction end would take its strip from
        // a recycle start.
        bool sameFamily = fraction ? IsFractionStart(pair->type) : IsRecycleStart(pair->type);
        if (sameFamily) {
            out->mask |= VSLGM_STRIP;
            out->stripShown = 1;
            out->stripStyle = 0;
            out->stripColor = fraction ? pair->color : styles->MarkStyleRec.color;
            out->stripHatch = 0;
            out->stripStart = pair->time;
            out->stripEnd = mark->time;
            out->stripHeight = styles->MarkFCStripHeight;
        }
    }
    // Must follow the strip above: this mark ends one strip and starts the next, and storing it
    // earlier would give a strip of no width.
    if ((kind == MARK_FRACNEXT || kind == 10) && pair != nullptr) *pair = *mark;

    wchar_t* label = out->data.label;
    const size_t size = sizeof out->data.label / sizeof(wchar_t);
    // For a fraction mark with param 3 at 12.5, mode 2 gives "F12.500", mode 3 "F3" and mode 4
    // "F3:12.500".
    switch (labelMode) {
    case 0:
    case 1: label[0] = 0; break;
    case 2:
        PLT_swprintf(label, size, L"%s%.3f", prefix, mark->time);
        out->verticalLabel = 1;
        break;
    case 3: PLT_swprintf(label, size, L"%s%u", prefix, mark->param); break;
    case 4:
        PLT_swprintf(label, size, L"%s%u:%.3f", prefix, mark->param, mark->time);
        out->verticalLabel = 1;
        break;
    case 5:
        PLT_swprintf(label, size, L"%.*s", CH_COMMENT_LEN, mark->comment);
        out->verticalLabel = 1;
        break;
    default: PLT_swprintf(label, size, L"%s%u", prefix, mark->param); break;
    }
    return 1;
}

// Null arguments leave their mask bits clear, so those properties are not part of the change. The
// plot's id is first turned into the index that the set message takes; 0 comes back when the graph
// has no such plot.
LRESULT ACQ_SetPlotStyle(HWND graph, uint32_t plotId, const int32_t* visible, const GraphPlotStyle* style,
                         const double* scale) {
    LRESULT index = SendMessageW(graph, VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, plotId);
    if (index < 0) return 0;
    GraphPlotInfo info{};
    if (visible != nullptr) {
        info.mask |= VSLGP_VISIBLE;
        info.visible = *visible;
    }
    if (style != nullptr) {
        info.mask |= VSLGP_LINE | VSLGP_MARKER;
        info.lineStyle = style->lineStyle;
        info.lineColor = style->lineColor;
        info.lineWidth = style->lineWidth;
        info.markerCode = style->pointStyle;
        info.markerLine = style->pointBorder;
        info.markerFill = style->pointFace;
        info.markerSize = style->pointSize;
    }
    if (scale != nullptr) {
        info.mask |= VSLGP_SCALE;
        info.scale = ScaleOffset{scale[0], scale[1], scale[2], scale[3]};
    }
    return SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
}

int APP_SetGraphView(HWND graph, const double view[4]) {
    if (!graph || !view) return 0;
    GraphAxisInfo a{};
    a.mask = VSLGA_MIN | VSLGA_MAX;
    a.min = view[0];
    a.max = view[1];
    SendMessageW(graph, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&a));
    a.min = view[2];
    a.max = view[3];
    SendMessageW(graph, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&a));
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 0, 0);
    return 1;
}

int APP_ApplyGraphAxes(HWND graph, const GraphAxes* axes) {
    if (graph == nullptr || axes == nullptr) return ERROR_INVALID_HANDLE;
    bool changed = false;
    const struct {
        int axis;
        int32_t manual;
        double mn, mx;
    } rows[] = {{VSLG_AXIS_X, axes->xManual, axes->xMin, axes->xMax}, {VSLG_AXIS_Y, axes->yManual, axes->yMin, axes->yMax}};
    for (const auto& r : rows) {
        if (!r.manual) continue;
        GraphAxisInfo a{};
        a.mask = VSLGA_MIN | VSLGA_MAX;
        SendMessageW(graph, VSLM_GRAPH_GETAXIS, r.axis, reinterpret_cast<LPARAM>(&a));
        if (a.min == r.mn && a.max == r.mx) continue;
        // The read filled every block; only the range goes back, or the
        // axis would lose its title.
        a.mask = VSLGA_MIN | VSLGA_MAX;
        a.min = r.mn;
        a.max = r.mx;
        SendMessageW(graph, VSLM_GRAPH_SETAXIS, r.axis, reinterpret_cast<LPARAM>(&a));
        changed = true;
    }
    if (changed) SendMessageW(graph, VSLM_GRAPH_REDRAW, 4, 0);
    return 0;
}

int APP_GetGraphAxes(HWND graph, GraphAxes* axes) {
    if (graph == nullptr || axes == nullptr) return ERROR_INVALID_HANDLE;
    GraphAxisInfo info{};
    if (SendMessageW(graph, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&info)) != 0) return ERROR_INVALID_HANDLE;
    axes->xMin = info.min;
    // The maximum is never reported below the minimum: 5 to 3 comes back as 5 to 5. If reading y
    // fails later, the x fields have already been overwritten.
    axes->xMax = info.max > info.min ? info.max : info.min;
    info = GraphAxisInfo{};
    if (SendMessageW(graph, VSLM_GRAPH_GETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&info)) != 0) return ERROR_INVALID_HANDLE;
    axes->yMin = info.min;
    axes->yMax = info.max > info.min ? info.max : info.min;
    return 0;
}

namespace {

// Index i here, in AxisField and as bit 1 << i of the masks must name the same value; i below 2
// also means a time.
constexpr int kAxisEdits[4] = {532, 534, 536, 538};

// x edits hold the display time unit, the ranges minutes.
double ToEdit(int i, const int* unit, double v) { return i < 2 ? UNIT_MinutesToUnit(*unit, v) : v; }
double FromEdit(int i, const int* unit, double v) { return i < 2 ? UNIT_UnitToMinutes(*unit, v) : v; }

double* AxisField(GraphAxes* a, int i) {
    switch (i) {
    case 0: return &a->xMin;
    case 1: return &a->xMax;
    case 2: return &a->yMin;
    default: return &a->yMax;
    }
}

bool ReadAxisEdit(HWND bar, int i, double* out) {
    HWND edit = GetDlgItem(bar, kAxisEdits[i]);
    double v = *out;
    // A nonzero result means that the control gave no validated value; its plain text is then
    // parsed. wcstod stops at the first character that does not fit, so "12abc" gives 12, and only
    // a text without a leading number fails, leaving *out as it was.
    if (UTL_GetValidatedValue(edit, &v) != 0) {
        wchar_t text[64] = {};
        GetWindowTextW(edit, text, 64);
        wchar_t* end = nullptr;
        v = std::wcstod(text, &end);
        if (end == text) return false;
    }
    *out = v;
    return true;
}

}  // namespace

void APP_WriteAxisEdit(HWND bar, int i, const int* unit, double value) {
    if (bar == nullptr || unit == nullptr || i < 0 || i > 3) return;
    const double v = ToEdit(i, unit, value);
    HWND edit = GetDlgItem(bar, kAxisEdits[i]);
    if (UTL_SetValidatedDouble(edit, v) != 0) {
        wchar_t text[64];
        UTL_FormatDoubleW(text, 64, i < 2 ? UNIT_TimeDecimals(*unit) : 3, v);
        SetWindowTextW(edit, text);
    }
}

void APP_ForgetFollowedAxes(FollowedAxes* followed, int mask) {
    if (followed == nullptr) return;
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (1 << i))) continue;
        // A null edit cannot match in APP_ShowFollowedAxes, so its next call writes the value
        // again.
        followed->edit[i] = nullptr;
        followed->unit[i] = -1;
        followed->value[i] = 0;
    }
}

int APP_ShowFollowedAxes(HWND bar, HWND graph, const GraphAxes* axes, const int* timeUnit, FollowedAxes* followed) {
    if (bar == nullptr || graph == nullptr || axes == nullptr || timeUnit == nullptr) return ERROR_INVALID_HANDLE;
    GraphAxes shown{};
    if (const int rc = APP_GetGraphAxes(graph, &shown)) return rc;
    const int mask = (axes->xManual ? 0 : 3) | (axes->yManual ? 0 : 12);
    // Manual axes are forgotten, since their edits may hold typed text by now; once automatic
    // again they are rewritten even if the graph's value is the same. With x manual and y
    // automatic the mask is 12, and ~mask clears entries 0 and 1.
    APP_ForgetFollowedAxes(followed, ~mask);
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (1 << i))) continue;
        const double value = *AxisField(&shown, i);
        HWND edit = GetDlgItem(bar, kAxisEdits[i]);
        // An edit already given this value in this unit is skipped, which leaves its text and
        // caret undisturbed. The handle is compared too, so a rebuilt bar is filled afresh.
        if (followed != nullptr && edit != nullptr && followed->edit[i] == edit && followed->unit[i] == *timeUnit &&
            followed->value[i] == value)
            continue;
        APP_WriteAxisEdit(bar, i, timeUnit, value);
        if (followed != nullptr) {
            followed->edit[i] = edit;
            followed->unit[i] = *timeUnit;
            followed->value[i] = value;
        }
    }
    return 0;
}

int APP_ReadAxisBar(HWND bar, int mask, const int* timeUnit, GraphAxes* axes) {
    if (!mask) return 0;
    if (bar == nullptr || timeUnit == nullptr || axes == nullptr) return ERROR_INVALID_HANDLE;
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (1 << i))) continue;
        // The current value goes in as the default, converted to the edit's unit; with seconds as
        // the unit an entry of 90 is stored as 1.5 min. An unreadable edit leaves the field alone.
        double v = ToEdit(i, timeUnit, *AxisField(axes, i));
        if (ReadAxisEdit(bar, i, &v)) *AxisField(axes, i) = FromEdit(i, timeUnit, v);
    }
    // A range without width keeps its old minimum in the middle.
    if (axes->xMax <= axes->xMin) {
        // This also covers a maximum below the minimum: 5 to 3 becomes 4.99 to 5.01, in minutes.
        // The maximum is computed from the already lowered minimum, and both edits are rewritten
        // to show the new range.
        axes->xMin -= 0.01;
        axes->xMax = axes->xMin + 0.02;
        APP_WriteAxisEdit(bar, 0, timeUnit, axes->xMin);
        APP_WriteAxisEdit(bar, 1, timeUnit, axes->xMax);
    }
    if (axes->yMax <= axes->yMin) {
        axes->yMin -= 0.001;
        axes->yMax = axes->yMin + 0.002;
        APP_WriteAxisEdit(bar, 2, timeUnit, axes->yMin);
        APP_WriteAxisEdit(bar, 3, timeUnit, axes->yMax);
    }
    return 0;
}

int APP_TrackPlotsMenu(HWND window, int x, int y, uint32_t count, PlotRecord* plots) {
    if (!window || (count && !plots)) return 0;
    HMENU menu = CreatePopupMenu();
    if (!menu) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const wchar_t* name = plots[i].legend[0] ? plots[i].legend : plots[i].label;
        // Ids start at 1 because TrackPopupMenu returns 0 when the menu is dismissed. With 3
        // plots, 1 to 3 toggle a plot, 4 shows all, 5 hides all, 6 asks for the selection and 7 is
        // "hide menu".
        AppendMenuW(menu, MF_STRING | (plots[i].hidden ? MF_UNCHECKED : MF_CHECKED), i + 1, name);
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, count + 1, TR_GetTextW(L"Show all plots"));
    AppendMenuW(menu, MF_STRING, count + 2, TR_GetTextW(L"Hide all plots"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, count + 3, TR_GetTextW(L"Plots selection..."));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, count + 4, TR_GetTextW(L"hide menu"));
    const auto choice = static_cast<uint32_t>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, 0, window, nullptr));
    DestroyMenu(menu);
    if (choice >= 1 && choice <= count) {
        plots[choice - 1].hidden = plots[choice - 1].hidden ? 0 : 1;
        return 1;
    }
    if (choice == count + 1 || choice == count + 2) {
        for (uint32_t i = 0; i < count; ++i) plots[i].hidden = choice == count + 2 ? 1 : 0;
        return 1;
    }
    if (choice == count + 3) {
        PostMessageW(window, WM_COMMAND, 11014, 0);
        return 1;
    }
    return 0;
}

void APP_SetUpTimeGraph(HWND graph, int timeUnit) {
    if (graph == nullptr) return;
    wchar_t xLabel[64];
    PLT_snwprintf(xLabel, 64, L"%s [%s]", TR_GetTextW(L"Time"), UNIT_TimeUnitName(timeUnit, 1));
    auto prop = [graph](WPARAM id, LPARAM v) { SendMessageW(graph, VSLM_SETPROP, id, v); };
    prop(VSLP_GRAPH_TITLEVISIBLE, 0);
    prop(VSLP_GRAPH_MONOCHROME, 0);
    prop(VSLP_GRAPH_NOREDUCE, 0);
    prop(VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(xLabel));
    prop(VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(L""));
    prop(VSLP_GRAPH_XLABELVISIBLE, 1);
    prop(VSLP_GRAPH_YLABELVISIBLE, 1);
    prop(VSLP_GRAPH_FRAMECURSOR, 1);
    prop(VSLP_GRAPH_ZOOMFRAME, 1);
    prop(VSLP_GRAPH_ZOOMFRAMETEXT, 1);
    prop(VSLP_GRAPH_NODBLCLKRESET, 1);
    prop(VSLP_GRAPH_ZOOMMARGINS, 0x140000);
    // The data stays in minutes; the first factor is the number of units in a minute, 60 for
    // seconds, and y keeps factor 1 and offset 0.
    ScaleOffset display{UNIT_MinutesToUnit(timeUnit, 1.0), 0.0, 1.0, 0.0};
    prop(VSLP_GRAPH_DISPLAYSCALE, reinterpret_cast<LPARAM>(&display));
}
