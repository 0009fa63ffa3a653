// The graph's five object families (plots, texts, lines, marks, areas):
// their records and defaults, the six messages of each family, the attribute
// and data records, and which redraw each change asks for.
#include <cmath>
#include <cstring>
#include <new>

#include "platform/core/plt_printf.h"
#include "vistrel_dll/src/graph_internal.h"

namespace {

// Keeps the graph's five object lists and answers the messages that count, insert, delete, change
// and read their entries. GRAPH_ObjectMessage splits the message number into family and operation,
// and the Family template carries it out through the Apply, Fill, SetData, Prepare and InsertFlags
// overloads of that object type. Nothing is painted here: changes set bits in s->update and reset
// the objects' drawn state for a later paint to act on. Objects are addressed by index, which
// shifts on insert and delete, while their ids stay fixed.
constexpr uint32_t kRepaintAll = VSLGU_OBJECTS | VSLGU_NEWOBJECTS | VSLGU_BACKGROUND;

// Ids are handed out library-wide and never twice, so an id that outlived
// its object can never name another one.
uint32_t NewId() {
    static uint32_t next = 0;
    // When the counter wraps to 0 it steps on to 1, because 0 means "no object" in IdAt and
    // IndexOf.
    if (++next == 0) ++next;
    return next;
}

// ---- Plots -----------------------------------------------------------------------------------------

int SetPlotData(GraphPlot& p, const GraphPlotData& d) {
    // The old points are cleared before the copy is attempted, so running out of memory leaves the
    // plot without data rather than with its former curve.
    const int r = GRAPH_SetPoints(&p.points, d.copy, d.count, d.x, d.y);
    // Copied data start a new picture of the plot; in-place data that grew
    // keep what is drawn, so only the new points are painted.
    if (d.copy || !p.points.Has()) p.drawnCount = 0;
    return r;
}

LRESULT Apply(GraphState* s, GraphPlot& p, const GraphPlotInfo& in) {
    const uint32_t m = in.mask;
    LRESULT result = 0;
    // The comparison has to come before the assignment below, or a change would never be noticed.
    // Setting the same visibility again asks for no new layout.
    if ((m & VSLGP_VISIBLE) && p.visible != in.visible) s->update |= VSLGU_LAYOUT;
    if (m & VSLGP_VISIBLE) p.visible = in.visible;
    if ((m & VSLGP_LEGENDEXCLUDE) && p.legendExclude != in.legendExclude) s->update |= VSLGU_LAYOUT;
    if (m & VSLGP_LEGENDEXCLUDE) p.legendExclude = in.legendExclude;
    // Only the data can fail. The remaining fields are still applied, and the error is returned at
    // the end.
    if (m & VSLGP_DATA) result = SetPlotData(p, in.data);
    if (m & VSLGP_NAME) {
        // Unlike the visibility, a name asks for a new layout even when it is the same as before.
        GRAPH_CopyCut(p.name, in.name);
        s->update |= VSLGU_LAYOUT;
    }
    if (m & VSLGP_LINE) {
        p.lineStyle = in.lineStyle;
        p.lineColor = in.lineColor;
        p.lineWidth = in.lineWidth;
    }
    if (m & VSLGP_MARKER) {
        p.markerCode = in.markerCode;
        p.markerLine = in.markerLine;
        p.markerFill = in.markerFill;
        p.markerSize = in.markerSize;
    }
    if (m & VSLGP_SCALE) p.scale = in.scale;
    // One of the six low mask bits is enough for a full repaint, whether or not the value differs.
    // The highlight below is compared first and repaints only on a real change.
    if (m & 0x3F) s->update |= kRepaintAll;
    if ((m & VSLGP_HIGHLIGHT) && p.highlight != in.highlight) {
        p.highlight = in.highlight;
        s->update |= kRepaintAll;
    }
    if (m & VSLGP_USERVALUE) p.userValue = in.userValue;
    return result;
}

void Fill(const GraphPlot& p, GraphPlotInfo* out) {
    out->mask = 0xFFFF;
    out->visible = p.visible;
    out->legendExclude = p.legendExclude;
    // Hands out the plot's own pointers, not copies. For copied data they point into the plot's
    // block and last only until the data are replaced or the plot is deleted.
    out->data = GraphPlotData{p.points.owned, p.points.count, p.points.x, p.points.y};
    std::memcpy(out->name, p.name, sizeof out->name);
    out->lineStyle = p.lineStyle;
    out->lineColor = p.lineColor;
    out->lineWidth = p.lineWidth;
    out->markerCode = p.markerCode;
    out->markerLine = p.markerLine;
    out->markerFill = p.markerFill;
    out->markerSize = p.markerSize;
    out->scale = p.scale;
    out->highlight = p.highlight;
    out->userValue = p.userValue;
}

LRESULT SetData(GraphState*, GraphPlot& p, const GraphPlotData& d) { return SetPlotData(p, d); }

// Runs before the plot joins the list, hence the + 1: the first one is named "Plot1". Names can
// repeat: after deleting the first of three plots, the next one is again "Plot3".
void Prepare(GraphState* s, GraphPlot& p) {
    PLT_swprintf(p.name, 256, L"%s%lu", L"Plot", static_cast<unsigned long>(s->plots.size() + 1));
}

// A new plot asks for everything to be redone, while the other four families ask only for new
// objects to be drawn.
uint32_t InsertFlags(const GraphPlot&) { return VSLGU_ALL; }

// ---- Texts -------------------------------------------------------------------------------------------

int SetTextData(GraphText& t, GraphTextData& d) {
    t.x = d.x;
    t.y = d.y;
    // The old text goes first, so a null pointer or a failed allocation leaves the object without
    // text, though already at its new position.
    t.text.reset();
    if (!d.text) return 0;
    // A negative length means the text ends at its NUL. The counted length is written back into
    // the caller's record, which is why the record is not const.
    if (d.length < 0) d.length = static_cast<int32_t>(wcslen(d.text));
    try {
        // Stops at a NUL inside the length: nothing past the caller's text is read.
        t.text.emplace(d.text, wcsnlen(d.text, static_cast<size_t>(d.length)));
    } catch (const std::bad_alloc&) {
        t.text.reset();
        return ERROR_OUTOFMEMORY;
    }
    return 0;
}

LRESULT Apply(GraphState* s, GraphText& t, GraphTextInfo& in) {
    const uint32_t m = in.mask;
    LRESULT result = 0;
    if (m & VSLGT_VISIBLE) t.visible = in.visible;
    if (m & VSLGT_FLAGS) t.flags = in.flags;
    if (m & VSLGT_DATA) result = SetTextData(t, in.data);
    if (m & VSLGT_COLOR) t.color = in.color;
    if (m & VSLGT_ALIGN) t.align = in.align;
    if (m & VSLGT_FONT) t.font = in.font;
    if (m & VSLGT_POINTER) {
        t.lineStyle = in.lineStyle;
        t.lineColor = in.lineColor;
        t.lineWidth = in.lineWidth;
    }
    if (m & VSLGT_OFFSET) {
        t.xOffset = in.xOffset;
        t.yOffset = in.yOffset;
    }
    if (m & VSLGT_USERVALUE) t.userValue = in.userValue;
    // A change in the eight low mask bits marks the text as not drawn and asks for new objects
    // only, without the full repaint a plot needs.
    if (m & 0xFF) {
        t.drawn = 0;
        s->update |= VSLGU_NEWOBJECTS;
    }
    return result;
}

void Fill(const GraphText& t, GraphTextInfo* out) {
    out->mask = 0xFFFF;
    out->visible = t.visible;
    out->flags = t.flags;
    out->data.x = t.x;
    out->data.y = t.y;
    const std::wstring empty;
    const std::wstring& text = t.text ? *t.text : empty;
    // On entry the length is the room in the caller's buffer, including the NUL. "Hello" into a
    // buffer of 4 gives "Hel" and the NUL. Without a buffer nothing is copied.
    if (out->data.text && out->data.length > 0) {
        const size_t n = std::min(text.size(), static_cast<size_t>(out->data.length - 1));
        text.copy(out->data.text, n);
        out->data.text[n] = 0;
    }
    // On return the length is that of the full text without its NUL, here 5, so the caller can
    // tell that 6 characters of room are needed. It must be set after the copy, which still reads
    // the old value.
    out->data.length = static_cast<int32_t>(text.size());
    out->color = t.color;
    out->align = t.align;
    out->font = t.font;
    out->lineStyle = t.lineStyle;
    out->lineColor = t.lineColor;
    out->lineWidth = t.lineWidth;
    out->xOffset = t.xOffset;
    out->yOffset = t.yOffset;
    out->userValue = t.userValue;
}

LRESULT SetData(GraphState*, GraphText& t, GraphTextData& d) { return SetTextData(t, d); }
void Prepare(GraphState*, GraphText&) {}
uint32_t InsertFlags(const GraphText&) { return VSLGU_NEWOBJECTS; }

// ---- Lines ---------------------------------------------------------------------------------------------

LRESULT Apply(GraphState* s, GraphLine& l, const GraphLineInfo& in) {
    // The families' Apply functions share one scheme: a field is read only if its mask bit is set,
    // so the caller may leave the others unfilled.
    const uint32_t m = in.mask;
    if (m & VSLGL_VISIBLE) l.visible = in.visible;
    if (m & VSLGL_TICKS) {
        l.ticksY = in.ticksY;
        l.ticksX = in.ticksX;
    }
    if (m & VSLGL_HPEN) {
        l.hStyle = in.hStyle;
        l.hColor = in.hColor;
        l.hWidth = in.hWidth;
    }
    if (m & VSLGL_VPEN) {
        l.vStyle = in.vStyle;
        l.vColor = in.vColor;
        l.vWidth = in.vWidth;
    }
    if (m & VSLGL_MARKER) {
        l.markerShapes = in.markerShapes;
        l.markerStyle = in.markerStyle;
        l.markerColor = in.markerColor;
        l.markerWidth = in.markerWidth;
        l.markerSize = in.markerSize;
    }
    if (m & VSLGL_POINT) {
        l.x = in.point.x;
        l.y = in.point.y;
    }
    if (m & VSLGL_USERVALUE) l.userValue = in.userValue;
    // The mask 0x77 leaves out 0x08 and the bits from 0x80 up, so a change carried by those alone
    // triggers no redraw.
    if (m & 0x77) {
        l.drawn = 0;
        s->update |= VSLGU_NEWOBJECTS;
    }
    return 0;
}

void Fill(const GraphLine& l, GraphLineInfo* out) {
    out->mask = 0xFFFF;
    out->visible = l.visible;
    out->ticksY = l.ticksY;
    out->ticksX = l.ticksX;
    out->hStyle = l.hStyle;
    out->hColor = l.hColor;
    out->hWidth = l.hWidth;
    out->vStyle = l.vStyle;
    out->vColor = l.vColor;
    out->vWidth = l.vWidth;
    out->markerShapes = l.markerShapes;
    out->markerStyle = l.markerStyle;
    out->markerColor = l.markerColor;
    out->markerWidth = l.markerWidth;
    out->markerSize = l.markerSize;
    out->point = GraphPoint{l.x, l.y};
    out->userValue = l.userValue;
}

LRESULT SetData(GraphState*, GraphLine& l, const GraphPoint& d) {
    l.x = d.x;
    l.y = d.y;
    // Marks the line as not drawn but sets no update bits, so the data message by itself does not
    // ask for a repaint.
    l.drawn = 0;
    return 0;
}
void Prepare(GraphState*, GraphLine&) {}
uint32_t InsertFlags(const GraphLine&) { return VSLGU_NEWOBJECTS; }

// ---- Marks --------------------------------------------------------------------------------------------------

void SetMarkData(GraphMark& k, const GraphMarkData& d) {
    k.position = d.position;
    // Below 0 (and NaN) is the bottom, above 1 the top.
    k.relHeight = d.relHeight > 1.0 ? 1.0 : d.relHeight >= 0.0 ? d.relHeight : 0.0;
    GRAPH_CopyCut(k.label, d.label);
}

LRESULT Apply(GraphState* s, GraphMark& k, const GraphMarkInfo& in) {
    const uint32_t m = in.mask;
    if (m & VSLGM_VISIBLE) k.visible = in.visible;
    if (m & VSLGM_DATA) SetMarkData(k, in.data);
    if (m & VSLGM_LINE) {
        k.lineStyle = in.lineStyle;
        k.lineColor = in.lineColor;
        k.lineWidth = in.lineWidth;
    }
    // Comes after the line group, so with both bits set in.color wins over in.lineColor. A caller
    // who reads a record, changes only lineColor and sends it back with both bits gets the old
    // colour.
    if (m & VSLGM_COLOR) k.lineColor = in.color;
    if (m & VSLGM_FLAGSIZE) k.flagSize = in.flagSize;
    if (m & VSLGM_VERTICAL) k.verticalLabel = in.verticalLabel;
    if (m & VSLGM_USERVALUE) k.userValue = in.userValue;
    if (m & VSLGM_STRIP) {
        k.stripShown = in.stripShown;
        k.stripStyle = in.stripStyle;
        k.stripColor = in.stripColor;
        k.stripHatch = in.stripHatch;
        k.stripStart = in.stripStart;
        k.stripEnd = in.stripEnd;
        k.stripHeight = in.stripHeight;
        k.drawn = 0;
        // The strip asks for the objects and the background to be redone, a wider request than the
        // one for new objects that the mark's other fields make.
        s->update |= VSLGU_OBJECTS | VSLGU_BACKGROUND;
    }
    if (m & (VSLGM_VISIBLE | 0x02 | VSLGM_DATA | VSLGM_LINE | VSLGM_COLOR | VSLGM_FLAGSIZE | VSLGM_VERTICAL)) {
        k.drawn = 0;
        s->update |= VSLGU_NEWOBJECTS;
    }
    return 0;
}

void Fill(const GraphMark& k, GraphMarkInfo* out) {
    out->mask = 0xFFFF;
    out->visible = k.visible;
    std::memcpy(out->data.label, k.label, sizeof out->data.label);
    out->data.position = k.position;
    out->data.relHeight = k.relHeight;
    out->lineStyle = k.lineStyle;
    out->lineColor = k.lineColor;
    out->lineWidth = k.lineWidth;
    // The line colour is reported twice, in lineColor and in color, so that the record can be sent
    // back through either mask bit.
    out->color = k.lineColor;
    out->flagSize = k.flagSize;
    out->verticalLabel = k.verticalLabel;
    out->userValue = k.userValue;
    out->stripShown = k.stripShown;
    out->stripStyle = k.stripStyle;
    out->stripColor = k.stripColor;
    out->stripHatch = k.stripHatch;
    out->stripStart = k.stripStart;
    out->stripEnd = k.stripEnd;
    out->stripHeight = k.stripHeight;
}

LRESULT SetData(GraphState*, GraphMark& k, const GraphMarkData& d) {
    SetMarkData(k, d);
    return 0;
}
void Prepare(GraphState*, GraphMark&) {}
uint32_t InsertFlags(const GraphMark&) { return VSLGU_NEWOBJECTS; }

// ---- Areas ----------------------------------------------------------------------------------------------------

int SetAreaData(GraphArea& a, const GraphAreaData& d) {
    const int r = GRAPH_SetPoints(&a.points, d.copy, d.count, d.x, d.y);
    // The base and end values are taken over even when copying the points failed; the error is
    // still returned.
    a.baseStartY = d.baseStartY;
    a.baseEndY = d.baseEndY;
    a.startX = d.startX;
    a.startY = d.startY;
    a.endX = d.endX;
    a.endY = d.endY;
    return r;
}

LRESULT Apply(GraphState* s, GraphArea& a, const GraphAreaInfo& in) {
    const uint32_t m = in.mask;
    LRESULT result = 0;
    if (m & VSLGR_VISIBLE) a.visible = in.visible;
    if (m & VSLGR_NOREDUCE) a.noReduce = in.noReduce;
    if (m & VSLGR_KIND) a.kind = in.kind;
    if (m & VSLGR_PEN) {
        a.penStyle = in.penStyle;
        a.penColor = in.penColor;
        a.penWidth = in.penWidth;
    }
    if (m & VSLGR_BRUSH) {
        a.brushStyle = in.brushStyle;
        a.brushColor = in.brushColor;
        a.brushHatch = in.brushHatch;
    }
    if (m & VSLGR_DATA) result = SetAreaData(a, in.data);
    if (m & VSLGR_SCALE) a.scale = in.scale;
    if (m & VSLGR_USERVALUE) a.userValue = in.userValue;
    // The seven low mask bits mark the area as not drawn. The test looks at the mask alone, so
    // sending an unchanged value redraws too.
    if (m & 0x7F) {
        a.drawn = 0;
        s->update |= VSLGU_NEWOBJECTS;
    }
    return result;
}

void Fill(const GraphArea& a, GraphAreaInfo* out) {
    out->mask = 0xFFFF;
    out->visible = a.visible;
    out->noReduce = a.noReduce;
    out->kind = a.kind;
    out->penStyle = a.penStyle;
    out->penColor = a.penColor;
    out->penWidth = a.penWidth;
    out->brushStyle = a.brushStyle;
    out->brushColor = a.brushColor;
    out->brushHatch = a.brushHatch;
    // As with plots, the x and y pointers are the area's own and become invalid when its data are
    // replaced.
    out->data = GraphAreaData{a.points.owned, a.points.count, a.points.x, a.points.y, a.baseStartY,
                              a.baseEndY,     a.startX,       a.startY,   a.endX,     a.endY};
    out->scale = a.scale;
    out->userValue = a.userValue;
}

LRESULT SetData(GraphState*, GraphArea& a, const GraphAreaData& d) { return SetAreaData(a, d); }
void Prepare(GraphState*, GraphArea&) {}
uint32_t InsertFlags(const GraphArea&) { return VSLGU_NEWOBJECTS; }

// ---- The six messages of a family -----------------------------------------------------------------------------

// Info and Data are the family's attribute and data records.
template <class T, class Info, class Data>
LRESULT Family(GraphState* s, std::vector<std::unique_ptr<T>>& list, UINT offset, WPARAM wParam, LPARAM lParam) {
    const size_t count = list.size();
    // An index past the end gives null, which the cases below turn into ERROR_INVALID_HANDLE.
    auto at = [&](WPARAM index) -> T* { return index < count ? list[index].get() : nullptr; };
    switch (offset) {
        case 0: return static_cast<LRESULT>(count);
        case 1: {
            try {
                // The object is built before the list is touched, so if memory runs out here or
                // while the list grows, the list keeps its old contents and -1 is returned.
                auto object = std::make_unique<T>();
                object->id = NewId();
                Prepare(s, *object);
                // An index past the end appends: 99 in a list of three becomes 3, and the index
                // actually used is returned.
                const size_t index = std::min(static_cast<size_t>(wParam), count);
                // The reference is taken before the pointer moves into the list. It stays valid
                // because only the pointer moves, not the object on the heap.
                T& o = *object;
                list.insert(list.begin() + static_cast<ptrdiff_t>(index), std::move(object));
                // The result is dropped: if the data could not be copied, the object stays in the
                // list and its index is still returned. A null record leaves the defaults.
                if (lParam) Apply(s, o, *reinterpret_cast<Info*>(lParam));
                s->update |= InsertFlags(o);
                return static_cast<LRESULT>(index);
            } catch (const std::bad_alloc&) {
                SetLastError(ERROR_OUTOFMEMORY);
                return -1;
            }
        }
        case 2: {
            // Deleting nothing succeeds whatever the index is.
            if (lParam == 0) return 0;
            if (wParam >= count) return ERROR_INVALID_DATA;
            // The bounds check above keeps count - wParam from wrapping. With five objects, a
            // start of 3 and a request for 10, two are deleted. A negative lParam turns into a
            // huge number and so deletes through to the end.
            const size_t n = std::min(static_cast<size_t>(static_cast<ULONG_PTR>(lParam)), count - wParam);
            list.erase(list.begin() + static_cast<ptrdiff_t>(wParam),
                       list.begin() + static_cast<ptrdiff_t>(wParam + n));
            list.shrink_to_fit();
            // Later objects move down to lower indexes, so callers that hold on to an object
            // should keep its id.
            s->update |= VSLGU_ALL;
            return 0;
        }
        case 3: {
            T* o = at(wParam);
            if (!o) return ERROR_INVALID_HANDLE;
            // With no record there is nothing to change, and the call succeeds.
            return lParam ? Apply(s, *o, *reinterpret_cast<Info*>(lParam)) : 0;
        }
        case 4: {
            T* o = at(wParam);
            if (!o) return ERROR_INVALID_HANDLE;
            if (lParam) Fill(*o, reinterpret_cast<Info*>(lParam));
            return 0;
        }
        case 5: {
            T* o = at(wParam);
            if (!o) return ERROR_INVALID_HANDLE;
            return lParam ? SetData(s, *o, *reinterpret_cast<Data*>(lParam)) : 0;
        }
        default: return 0;
    }
}

template <class T>
uint32_t IdAt(const std::vector<std::unique_ptr<T>>& list, LPARAM index) {
    // Negative indexes are refused before the cast, which would turn them into huge positive ones.
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)]->id : 0;
}

template <class T>
LRESULT IndexOf(const std::vector<std::unique_ptr<T>>& list, LPARAM id) {
    // Zero is no object's id, so it is answered without a search. The loop compares only the low
    // 32 bits of the value passed in.
    if (id == 0) return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->id == static_cast<uint32_t>(id)) return static_cast<LRESULT>(i);
    return -1;
}

}  // namespace

int GRAPH_SetPoints(GraphPoints* points, uint32_t copy, uint32_t count, const double* x, const double* y) {
    // Clearing comes first on both paths, so what is set below starts from an empty record.
    points->Clear();
    if (copy) {
        // The flag is set even for a count of 0, so an empty copied set still reports itself as
        // copied.
        points->owned = copy;
        if (count == 0) return 0;
        // One block holds both arrays, x first: with a count of 3, x takes places 0 to 2 and y
        // places 3 to 5. Using nothrow turns a failed allocation into an error code instead of an
        // exception.
        double* block = new (std::nothrow) double[static_cast<size_t>(count) * 2];
        if (!block) {
            points->owned = 0;
            return ERROR_OUTOFMEMORY;
        }
        points->block.reset(block);
        points->x = block;
        points->y = block + count;
        const size_t bytes = static_cast<size_t>(count) * sizeof(double);
        // A missing array is filled with zeros, so a caller may pass y alone and still get a full
        // set of points.
        if (x)
            std::memcpy(points->x, x, bytes);
        else
            std::memset(points->x, 0, bytes);
        if (y)
            std::memcpy(points->y, y, bytes);
        else
            std::memset(points->y, 0, bytes);
        // The count is set last, once both arrays hold values.
        points->count = count;
        return 0;
    }
    // In-place data need a count and both arrays; otherwise the record stays empty and 0 is still
    // returned. The arrays remain the caller's and must live as long as the points refer to them.
    if (count && x && y) {
        points->count = count;
        points->x = const_cast<double*>(x);
        points->y = const_cast<double*>(y);
    }
    return 0;
}

LRESULT GRAPH_ObjectMessage(GraphState* s, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
    // Each family takes a block of ten message numbers, of which the first six are used. The base
    // number plus 23 is family 2, operation 3: change a line. Numbers below the base wrap to a
    // huge family and end in the default case.
    const UINT family = (msg - VSLM_GRAPH_GETPLOTCOUNT) / 10, offset = (msg - VSLM_GRAPH_GETPLOTCOUNT) % 10;
    *handled = offset <= 5;
    if (!*handled) return 0;
    switch (family) {
        case 0: return Family<GraphPlot, GraphPlotInfo, GraphPlotData>(s, s->plots, offset, wParam, lParam);
        case 1: return Family<GraphText, GraphTextInfo, GraphTextData>(s, s->texts, offset, wParam, lParam);
        case 2: return Family<GraphLine, GraphLineInfo, GraphPoint>(s, s->lines, offset, wParam, lParam);
        case 3: return Family<GraphMark, GraphMarkInfo, GraphMarkData>(s, s->marks, offset, wParam, lParam);
        case 4: return Family<GraphArea, GraphAreaInfo, GraphAreaData>(s, s->areas, offset, wParam, lParam);
        default: *handled = false; return 0;
    }
}

// Returns 0 for an unknown family or an index outside the list, a value NewId does not hand out.
uint32_t GRAPH_GetObject(const GraphState* s, WPARAM family, LPARAM index) {
    switch (family) {
        case VSLGO_PLOT: return IdAt(s->plots, index);
        case VSLGO_TEXT: return IdAt(s->texts, index);
        case VSLGO_LINE: return IdAt(s->lines, index);
        case VSLGO_MARK: return IdAt(s->marks, index);
        case VSLGO_AREA: return IdAt(s->areas, index);
        default: return 0;
    }
}

// The reverse of GRAPH_GetObject. An id belonging to another family gives -1, since the families
// share one id counter.
LRESULT GRAPH_FindObject(const GraphState* s, WPARAM family, LPARAM id) {
    switch (family) {
        case VSLGO_PLOT: return IndexOf(s->plots, id);
        case VSLGO_TEXT: return IndexOf(s->texts, id);
        case VSLGO_LINE: return IndexOf(s->lines, id);
        case VSLGO_MARK: return IndexOf(s->marks, id);
        case VSLGO_AREA: return IndexOf(s->areas, id);
        default: return -1;
    }
}

// Ids are not started afresh, so an id kept from before the clearing does not match an object
// added afterwards.
void GRAPH_Clear(GraphState* s) {
    s->plots.clear();
    s->texts.clear();
    s->lines.clear();
    s->marks.clear();
    s->areas.clear();
    s->update |= VSLGU_ALL;
}

// Plots record how many points are drawn, the other families a flag. Those flags share one list in
// the order texts, lines, marks, areas: with two texts and one line, the line's flag is at place
// 2.
GraphDrawn GRAPH_TakeDrawn(const GraphState* s) {
    GraphDrawn d;
    for (const auto& p : s->plots) d.plotCounts.push_back(p->drawnCount);
    for (const auto& t : s->texts) d.flags.push_back(t->drawn);
    for (const auto& l : s->lines) d.flags.push_back(l->drawn);
    for (const auto& m : s->marks) d.flags.push_back(m->drawn);
    for (const auto& a : s->areas) d.flags.push_back(a->drawn);
    return d;
}

void GRAPH_PutDrawn(GraphState* s, const GraphDrawn& d) {
    // Walks the lists in the same order as GRAPH_TakeDrawn. No object may be added, removed or
    // moved in between: the places are not checked, and flags would land on the wrong objects.
    size_t i = 0, f = 0;
    for (const auto& p : s->plots) p->drawnCount = d.plotCounts[i++];
    for (const auto& t : s->texts) t->drawn = d.flags[f++];
    for (const auto& l : s->lines) l->drawn = d.flags[f++];
    for (const auto& m : s->marks) m->drawn = d.flags[f++];
    for (const auto& a : s->areas) a->drawn = d.flags[f++];
}

bool GRAPH_OthersDrawnSince(const GraphState* s, const GraphDrawn& d) {
    // Plot counts are left out on purpose of the comparison, so a plot that only grew does not
    // count. A different number of other objects does, because the lists then differ in length.
    return GRAPH_TakeDrawn(s).flags != d.flags;
}

bool GRAPH_LegendShown(const GraphState* s) {
    int entries = 0;
    // Each plot that is visible and not excluded adds 1.
    for (const auto& p : s->plots) entries += p->visible && !p->legendExclude;
    // Besides being switched on and having an entry, the legend needs a box of positive width.
    return s->legend && entries > 0 && s->legendBox.right > s->legendBox.left;
}
