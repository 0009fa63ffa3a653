// The recycle lines of the station's graph (see recycle_lines.h).
#include "app/recycle_lines.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/main_layout.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "model/method.h"
#include "model/recycling.h"
#include "platform/core/plt_printf.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"

// Shows a starting line and a row of numbered lines at equal distances after it as marks on a
// graph, and lets the user drag them to change a method's times. The shared RecycleEdit holds the
// mark indexes, the two times and the mode: 0 is off, 1 waits for a drag, 2 drags the starting
// line and 3 one of the numbered lines. RCE_Init comes first, RCE_CreateMarks then copies the
// times from the method's settings, and RCE_UpdateMarks moves the marks. RCE_FinishDrag writes a
// finished drag back to the method.
RecycleEdit g_recycleEdit;

namespace {

int Insert(HWND graph, bool visible, const RecycleLine& line, double position, const wchar_t* label) {
    GraphMarkInfo m{};
    m.mask = VSLGM_VISIBLE | VSLGM_DATA | VSLGM_LINE | VSLGM_FLAGSIZE | VSLGM_USERVALUE;
    m.visible = visible ? 1 : 0;
    m.data.position = position;
    m.data.relHeight = 0;
    if (label) UTL_CopyTextW(m.data.label, 128, label);
    m.lineStyle = line.LineStyle;
    m.lineColor = line.LineColor;
    m.lineWidth = line.LineWidth;
    m.flagSize = 0;
    // RCE_DeleteMarks looks for this tag before it removes a mark.
    m.userValue = RCE_MARK_TAG;
    return static_cast<int>(SendMessageW(graph, VSLM_GRAPH_INSERTMARK, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&m)));
}

// The mask covers only visibility and data, so the line style, colour and tag from Insert stay. A
// negative index means no mark and is skipped; a null label blanks the text.
void Set(HWND graph, int index, bool visible, double position, const wchar_t* label, double relHeight = 0) {
    if (index < 0) return;
    GraphMarkInfo m{};
    m.mask = VSLGM_VISIBLE | VSLGM_DATA;
    m.visible = visible ? 1 : 0;
    m.data.position = position;
    m.data.relHeight = relHeight;
    UTL_CopyTextW(m.data.label, 128, label ? label : L"");
    SendMessageW(graph, VSLM_GRAPH_SETMARK, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&m));
}

}  // namespace

int RCE_Init(RecycleEdit* edit) {
    if (!edit) return ERROR_INVALID_HANDLE;
    *edit = RecycleEdit{};
    // 0 is a valid mark index, so -1 has to stand for no mark.
    edit->valueMark = edit->startMark = -1;
    std::fill(std::begin(edit->lineMarks), std::end(edit->lineMarks), -1);
    return 0;
}

// Overwrites the stored indexes without removing their marks, so RCE_DeleteMarks must run before a
// second call.
int RCE_CreateMarks(HWND graph, RecycleEdit* edit, const RecycleSettings* s) {
    if (!graph || !edit || !s) return ERROR_INVALID_HANDLE;
    // At least one line is shown, and never more than lineMarks can hold.
    edit->count = std::clamp(s->BgLines, 1, RCE_MAX_LINES);
    edit->start = s->RecycleTimeA;
    edit->period = s->RecycleTimeB;
    edit->styleA = s->RecycleLineA.LineStyle;
    edit->styleB = s->RecycleLineB.LineStyle;
    const RecycleLine grey{0, 0x808080, 1.0};
    // The mark for the dragged value starts hidden; RCE_UpdateMarks shows it during a drag.
    edit->valueMark = Insert(graph, false, grey, edit->dragX, nullptr);
    edit->startMark = Insert(graph, true, s->RecycleLineA, edit->start, nullptr);
    // Line n stands n periods after the start: with a start of 2 and a period of 1.5, R1 is at 3.5
    // and R2 at 5.
    for (int n = 1; n <= edit->count; ++n)
        edit->lineMarks[n - 1] =
            Insert(graph, true, s->RecycleLineB, edit->start + n * edit->period, PLT_FormatW(L"R%d", n).c_str());
    return 0;
}

int RCE_UpdateMarks(HWND graph, RecycleEdit* edit, const DefaultUnits* units) {
    if (!graph || !edit || !units) return ERROR_INVALID_HANDLE;
    if (edit->mode == 2 || edit->mode == 3) {
        // A numbered line shows the period it would give, not its own position. Dragging R3
        // (hoverIndex 2) to 11 with the start at 2 shows (11 - 2) / 3 = 3.
        const double minutes = edit->mode == 2 ? edit->dragX : (edit->dragX - edit->start) / (edit->hoverIndex + 1);
        const double shown = UNIT_MinutesToUnit(units->index[0], minutes);
        GraphMarkInfo m{};
        m.mask = VSLGM_VISIBLE | VSLGM_DATA | VSLGM_LINE;
        m.visible = 1;
        m.data.position = edit->dragX;
        m.data.relHeight = 0.1;
        UTL_CopyTextW(m.data.label, 128, PLT_FormatW(L"%.3lg", shown).c_str());
        m.lineStyle = edit->mode == 2 ? edit->styleA : edit->styleB;
        m.lineColor = 0x808080;
        m.lineWidth = 1.0;
        if (edit->valueMark >= 0)
            SendMessageW(graph, VSLM_GRAPH_SETMARK, static_cast<WPARAM>(edit->valueMark), reinterpret_cast<LPARAM>(&m));
    } else if (edit->valueMark >= 0) {
        Set(graph, edit->valueMark, false, edit->dragX, nullptr);
    }
    // With editing off only the value mark is hidden; the other marks are left alone.
    if (edit->mode == 0) return 0;
    Set(graph, edit->startMark, true, edit->start, nullptr);
    for (int n = 1; n <= edit->count; ++n) {
        // The dragged line loses its R label while the value mark shows the number.
        const bool dragged = edit->mode == 3 && edit->hoverIndex == n - 1;
        Set(graph, edit->lineMarks[n - 1], true, edit->start + n * edit->period,
            dragged ? nullptr : PLT_FormatW(L"R%d", n).c_str());
    }
    return 0;
}

int RCE_DeleteMarks(HWND graph, RecycleEdit* edit) {
    if (!graph || !edit) return ERROR_INVALID_HANDLE;
    auto drop = [graph](int32_t& index) {
        if (index >= 0) {
            // The graph's marks may have changed since the index was stored, so a mark is deleted
            // only if it still carries the tag. The index is forgotten either way.
            GraphMarkInfo m{};
            m.mask = VSLGM_USERVALUE;
            if (SendMessageW(graph, VSLM_GRAPH_GETMARK, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&m)) == 0 &&
                m.userValue == RCE_MARK_TAG)
                SendMessageW(graph, VSLM_GRAPH_DELETEMARKS, static_cast<WPARAM>(index), 1);
        }
        index = -1;
    };
    // Goes backwards through the order of insertion, so that a removal does not disturb the lower
    // indexes still to be dropped. It covers all slots, not just count, since unused ones hold -1.
    for (int n = RCE_MAX_LINES - 1; n >= 0; --n) drop(edit->lineMarks[n]);
    drop(edit->startMark);
    drop(edit->valueMark);
    return 0;
}

// Returns 1 for the starting line, 2 for a numbered line and 0 for none, with the zero-based line
// in index. The starting line is tested first and wins where lines overlap.
int RCE_HitTest(HWND graph, HINSTANCE, int mouseX, RecycleEdit* edit, int* index) {
    if (index) *index = 0;
    if (!graph || !edit) return 0;
    GraphView v{};
    SendMessageW(graph, VSLM_GRAPH_GETVIEW, 0, reinterpret_cast<LPARAM>(&v));
    // An empty time range would make the pixel formula divide by zero.
    if (v.xMax <= v.xMin) return 0;
    // Maps time to pixels linearly: with 0 to 10 minutes over pixels 100 to 600, minute 4 is at
    // 300 and is hit from 297 to 303.
    auto pixel = [&v](double t) { return v.left + (v.right - v.left) * (t - v.xMin) / (v.xMax - v.xMin); };
    if (std::fabs(mouseX - pixel(edit->start)) <= 3) return 1;
    for (int n = 1; n <= edit->count; ++n) {
        const double t = edit->start + n * edit->period;
        // With a positive period the lines ascend, so none after this one can be in view.
        if (t > v.xMax) return 0;
        if (t >= v.xMin && std::fabs(mouseX - pixel(t)) <= 3) {
            if (index) *index = n - 1;
            return 2;
        }
    }
    return 0;
}

// Outside a drag and away from the lines the text is empty, which clears an earlier hint.
int RCE_ShowStatus(HWND window, int statusId, const RecycleEdit* edit, const DefaultUnits* units) {
    if (!edit || !units) return 0;
    const wchar_t* text = L"";
    if (edit->mode == 1 && edit->hoverKind == 1) text = TR_GetTextW(L"Press LMB to edit recycle starting time");
    else if (edit->mode == 1 && edit->hoverKind == 2) text = TR_GetTextW(L"Press LMB to edit recycle retention time");
    else if (edit->mode == 2 || edit->mode == 3) text = TR_GetTextW(L"Release LMB to save position (Esc=skip)");
    GUI_SetStatusText(window, statusId, 1, text);
    return 1;
}

int RCE_FinishDrag(RecycleEdit* edit, double x, MethodRecord* method) {
    if (!edit || !method) return 0;
    if (edit->mode == 2) edit->start = UTL_RoundDecimals(x, 5);
    // Dividing by the line's number turns its position into the period, so the other lines follow
    // in proportion.
    if (edit->mode == 3) edit->period = UTL_RoundDecimals((x - edit->start) / (edit->hoverIndex + 1), 5);
    RecycleSettings& r = method->recycle;
    int changed = 0;
    // Compared after rounding, so that a drag ending at the old time does not mark the method as
    // modified.
    if (std::fabs(edit->start - r.RecycleTimeA) >= DBL_EPSILON) {
        r.RecycleTimeA = edit->start;
        changed = 1;
    }
    if (std::fabs(edit->period - r.RecycleTimeB) >= DBL_EPSILON) {
        r.RecycleTimeB = edit->period;
        changed = 1;
    }
    // The dead volume follows the dragged times unless it is locked, in
    // which case the retention time follows the starting time.
    if (RCY_SyncTimes(0, r.DeadVolumeLock, &r.RecycleTimeA, &r.RecycleTimeB, &r) == 1) {
        changed = 1;
        // Takes the adjusted times back, so the lines drawn next agree with the method.
        edit->start = r.RecycleTimeA;
        edit->period = r.RecycleTimeB;
    }
    if (changed) method->modified = 1;
    edit->mode = 1;
    return changed;
}

// Rebuilds the marks instead of moving them, because the number of lines and their styles come
// from the method too. Returns 1 when editing is off and nothing was done, 0 after a rebuild or
// when an argument is missing.
int APP_RefreshRecycleMarks(HWND mainWindow, MethodRecord* method, RecycleEdit* edit, const int* timeUnit) {
    if (!mainWindow || !method || !edit || !timeUnit) return 0;
    if (!edit->mode) return 1;
    HWND graph = GetDlgItem(mainWindow, IDC_GRAPH);
    RCE_DeleteMarks(graph, edit);
    SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_ZOOMFRAME, 1);
    // Ends any drag in progress, so RCE_UpdateMarks below keeps the value mark hidden.
    edit->mode = 1;
    edit->hoverKind = 0;
    RCE_CreateMarks(graph, edit, &method->recycle);
    DefaultUnits units{};
    // The only unit RCE_UpdateMarks reads.
    units.index[0] = *timeUnit;
    RCE_UpdateMarks(graph, edit, &units);
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 255, 0);
    return 0;
}
