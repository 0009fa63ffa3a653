// The graph control's window class: registration, window procedure, the
// state's life (creation defaults, resize, destruction), properties, the
// settings records and the view.
#include <cstring>
#include <new>

#include "platform/core/winerror.h"
#include "vistrel_dll/src/graph_internal.h"

namespace {

// Copies a caller's text into an optional owned string; false when memory
// runs out (the text is then left empty).
bool CopyText(std::optional<std::wstring>* to, const wchar_t* text) {
    // Null and an empty string differ: null leaves no text at all, while an empty string is a
    // stored text of length 0. The old text is lost in either case, also when memory runs out.
    try {
        if (text)
            to->emplace(text);
        else
            to->reset();
        return true;
    } catch (const std::bad_alloc&) {
        to->reset();
        return false;
    }
}

// The text into a caller's buffer of `size` characters, cut to size - 1;
// the full length is returned (only the length with no buffer).
int32_t CopyOut(const std::optional<std::wstring>& text, wchar_t* buffer, int32_t size) {
    // The conditional yields a temporary string, and binding it to a const reference keeps it
    // alive to the end of the function.
    const std::wstring& t = text ? *text : std::wstring();
    if (buffer && size > 0) {
        // "Graph title" into a buffer of 5 gives "Grap" and a terminator, and 11 is returned; a
        // result of size or more therefore tells the caller that the text was cut.
        const size_t n = std::min(t.size(), static_cast<size_t>(size - 1));
        t.copy(buffer, n);
        buffer[n] = 0;
    }
    return static_cast<int32_t>(t.size());
}

// Copies without any limit, so the buffer must hold the full length plus the terminator. A caller
// who does not know the length can get it first through the settings record, whose CopyOut returns
// it even without a buffer.
void CopyWhole(const std::optional<std::wstring>& text, wchar_t* buffer) {
    const std::wstring& t = text ? *text : std::wstring();
    t.copy(buffer, t.size());
    buffer[t.size()] = 0;
}

// Makes the memory DC and its first bitmap. The state's window handle and size must be set before,
// because GRAPH_EnsureBitmap reads them. On failure nothing is left behind, so the caller only has
// to delete the state.
bool MakeBuffer(HWND hwnd, GraphState* s) {
    HDC windowDC = GetDC(hwnd);
    HDC dc = CreateCompatibleDC(windowDC);
    ReleaseDC(hwnd, windowDC);
    if (!dc) return false;
    s->memDC = dc;
    if (GRAPH_EnsureBitmap(s)) return true;
    DeleteDC(dc);
    s->memDC = nullptr;
    return false;
}

// Drops the bitmap and the underlay but keeps the DC. The null pointer is what makes
// GRAPH_EnsureBitmap create a new one, so it must not be left out. The bitmap must not be selected
// into a DC at this time, or GDI refuses to delete it.
void FreeBitmap(GraphState* s) {
    GRAPH_FreeUnderlay(s);
    if (s->memBitmap) DeleteObject(s->memBitmap);
    s->memBitmap = nullptr;
}

void FreeBuffer(GraphState* s) {
    // The DC goes first, so that it can no longer hold the bitmap when that is deleted.
    if (s->memDC) DeleteDC(s->memDC);
    s->memDC = nullptr;
    FreeBitmap(s);
}

// Builds a complete state or returns null, releasing whatever it had made. The caller attaches the
// result to the window.
GraphState* GRAPH_Create(HWND hwnd, const CREATESTRUCTW* cs) {
    auto* s = new (std::nothrow) GraphState;
    if (!s) return nullptr;
    s->hwnd = hwnd;
    RECT rc{};
    GetClientRect(hwnd, &rc);
    // The size has to be known before MakeBuffer below, which makes the bitmap from it.
    s->width = rc.right - rc.left;
    s->height = rc.bottom - rc.top;
    // The window name can be null, empty, or an ordinal packed into the pointer, which must not be
    // read as text; in those cases the default title is used.
    const bool named = cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName) && *cs->lpszName;
    if (!CopyText(&s->title, named ? cs->lpszName : L"Graph title") || !CopyText(&s->x.label, L"X-axis") ||
        !CopyText(&s->y.label, L"Y-axis")) {
        delete s;
        return nullptr;
    }
    s->x.labelFont = VSL_Font(14, FW_NORMAL, 0);
    s->y.labelFont = VSL_Font(14, FW_NORMAL, 900);
    if (!MakeBuffer(hwnd, s)) {
        delete s;
        return nullptr;
    }
    // Set only once the buffer exists, together with a request for a full first drawing.
    s->underlay.active = true;
    s->update = VSLGU_ALL;
    return s;
}

// Objects first, then the GDI buffer, then the state itself, since both earlier steps still work
// on the state.
void GRAPH_Destroy(GraphState* s) {
    GRAPH_Clear(s);
    FreeBuffer(s);
    delete s;
}

// Takes the new place and size but makes no bitmap. Until one is made memBitmap is null, so code
// that draws must call GRAPH_EnsureBitmap first, as Render does.
void GRAPH_Resize(GraphState* s, int left, int top, int width, int height) {
    s->left = left;
    s->top = top;
    s->width = width;
    s->height = height;
    // A layout passes the graph through several sizes before it is shown:
    // the bitmap of the final size is made by the paint that needs it.
    FreeBitmap(s);
    s->update |= VSLGU_ALL;
}

// ---- Properties ----------------------------------------------------------------------------------

GraphAxis* AxisOfProp(GraphState* s, WPARAM id) { return id < VSLP_GRAPH_YNUMKIND ? &s->x : &s->y; }

// Property ids of the y axis sit 16 above those of the x axis.
WPARAM AxisProp(WPARAM id) { return id >= VSLP_GRAPH_YNUMKIND && id <= VSLP_GRAPH_YGRIDCOLOR ? id - 16 : id; }

// One table for the font properties, used for both setting and reading. A null result means "not a
// font" and lets the caller go on to the next kind of property.
FontSpec* FontOf(GraphState* s, WPARAM id) {
    switch (id) {
        case VSLP_GRAPH_TITLEFONT: return &s->titleFont;
        case VSLP_GRAPH_XLABELFONT: return &s->x.labelFont;
        case VSLP_GRAPH_YLABELFONT: return &s->y.labelFont;
        case VSLP_GRAPH_XNUMFONT: return &s->x.numFont;
        case VSLP_GRAPH_YNUMFONT: return &s->y.numFont;
        case VSLP_GRAPH_LEGENDFONT: return &s->legendFont;
        case VSLP_GRAPH_ZOOMFRAMEFONT: return &s->zoomFrameFont;
        case VSLP_GRAPH_CURSORFONT: return &s->cursorFont;
        case VSLP_GRAPH_MARKFONT: return &s->markFont;
        default: return nullptr;
    }
}

// The 32-bit scalar properties (flags, colours, numbers).
int32_t* ScalarOf(GraphState* s, WPARAM id) {
    // Both axes share one switch: the axis is picked from the id, then a y id is turned into its x
    // twin by taking off 16. An id in this range that is no 32-bit value, such as a font or
    // format, ends as null here and is found by the other lookups.
    if (id >= VSLP_GRAPH_XNUMKIND && id <= VSLP_GRAPH_YGRIDCOLOR) {
        GraphAxis* a = AxisOfProp(s, id);
        switch (AxisProp(id)) {
            case VSLP_GRAPH_XNUMKIND: return &a->numKind;
            case VSLP_GRAPH_XAXIS: return &a->visible;
            case VSLP_GRAPH_XLABELVISIBLE: return &a->labelVisible;
            case VSLP_GRAPH_XLABELCOLOR: return reinterpret_cast<int32_t*>(&a->labelColor);
            case VSLP_GRAPH_XNUMCOLOR: return reinterpret_cast<int32_t*>(&a->color);
            case VSLP_GRAPH_XGRID: return &a->grid;
            case VSLP_GRAPH_XGRIDCOLOR: return reinterpret_cast<int32_t*>(&a->gridColor);
            default: return nullptr;
        }
    }
    switch (id) {
        case VSLP_GRAPH_BORDER: return &s->border;
        case VSLP_GRAPH_BORDERCOLOR: return reinterpret_cast<int32_t*>(&s->borderColor);
        case VSLP_GRAPH_BKCOLOR: return reinterpret_cast<int32_t*>(&s->bkColor);
        case VSLP_GRAPH_MARGIN: return &s->margin;
        case VSLP_GRAPH_TITLEVISIBLE: return &s->titleVisible;
        case VSLP_GRAPH_TITLECOLOR: return reinterpret_cast<int32_t*>(&s->titleColor);
        case VSLP_GRAPH_AREACOLOR: return reinterpret_cast<int32_t*>(&s->areaColor);
        case VSLP_GRAPH_LEGEND: return &s->legend;
        case VSLP_GRAPH_LEGENDPOS: return &s->legendPos;
        case VSLP_GRAPH_LEGENDCOLOR: return reinterpret_cast<int32_t*>(&s->legendColor);
        case VSLP_GRAPH_LEGENDBKCOLOR: return reinterpret_cast<int32_t*>(&s->legendBkColor);
        case VSLP_GRAPH_NOREDUCE: return &s->noReduce;
        case VSLP_GRAPH_MONOCHROME: return &s->monochrome;
        case VSLP_GRAPH_USERVALUE: return reinterpret_cast<int32_t*>(&s->userValue);
        case VSLP_GRAPH_ZOOMFRAME: return &s->zoomFrame;
        case VSLP_GRAPH_ZOOMFRAMETEXT: return &s->zoomFrameText;
        case VSLP_GRAPH_NODBLCLKRESET: return &s->noDblClkReset;
        case VSLP_GRAPH_FRAMECURSOR: return &s->frameCursor;
        case VSLP_GRAPH_ZOOMMARGINS: return reinterpret_cast<int32_t*>(&s->zoomMargins);
        case VSLP_GRAPH_CURSORTEXT: return &s->cursorText;
        case VSLP_GRAPH_CURSORCOLOR: return reinterpret_cast<int32_t*>(&s->cursorColor);
        default: return nullptr;
    }
}

// Texts are optional strings owned by the state. They need their own lookup because setting one
// allocates and can fail, which the plain numbers cannot.
std::optional<std::wstring>* TextOf(GraphState* s, WPARAM id) {
    switch (id) {
        case VSLP_GRAPH_TITLE: return &s->title;
        case VSLP_GRAPH_XLABEL: return &s->x.label;
        case VSLP_GRAPH_YLABEL: return &s->y.label;
        default: return nullptr;
    }
}

// The formats are fixed arrays inside the state, so the pointer returned stays valid as long as
// the state does. Its type has lost the length, which SetProp puts back by a cast.
wchar_t* FormatOf(GraphState* s, WPARAM id) {
    switch (id) {
        case VSLP_GRAPH_XFORMAT: return s->x.format;
        case VSLP_GRAPH_YFORMAT: return s->y.format;
        case VSLP_GRAPH_CURSORFORMAT: return s->cursorFormat;
        default: return nullptr;
    }
}

// Tries the lookups in turn, and the kind of property found decides whether value is a number, a
// text or a pointer to a record. An id must therefore belong to just one lookup, as the first
// match wins. Successful calls only raise update bits; the window is not invalidated here.
LRESULT SetProp(GraphState* s, WPARAM id, LPARAM value) {
    if (int32_t* v = ScalarOf(s, id)) {
        *v = static_cast<int32_t>(value);
        // Switching the zoom frame setting drops a frame that is being drawn at the time.
        if (id == VSLP_GRAPH_ZOOMFRAME) s->zoomActive = 0;
    } else if (auto* text = TextOf(s, id)) {
        // A null text is accepted and leaves the old one in place, unlike SetInfo, where a null
        // title removes it.
        if (value && !CopyText(text, reinterpret_cast<const wchar_t*>(value))) {
            // The failed copy has emptied the text, so the picture is out of date even though an
            // error is returned.
            s->update |= VSLGU_ALL;
            return ERROR_OUTOFMEMORY;
        }
    } else if (wchar_t* format = FormatOf(s, id)) {
        // The cast restores the array type lost in FormatOf, so every format that FormatOf returns
        // has to stay 100 characters long.
        if (value) GRAPH_CopyCut(*reinterpret_cast<wchar_t(*)[100]>(format), reinterpret_cast<const wchar_t*>(value));
    } else if (FontSpec* font = FontOf(s, id)) {
        if (!value) return ERROR_INVALID_DATA;
        std::memcpy(font, reinterpret_cast<const FontSpec*>(value), sizeof(FontSpec));
    } else {
        switch (id) {
            // Stores nothing; it is accepted only for the update bits raised at the end.
            case VSLP_GRAPH_REFRESH: break;
            case VSLP_GRAPH_DISPLAYSCALE:
                if (!value) return ERROR_INVALID_DATA;
                s->display = *reinterpret_cast<const ScaleOffset*>(value);
                break;
            case VSLP_GRAPH_ZOOMFRAMEPEN:
                if (!value) return ERROR_INVALID_DATA;
                s->zoomPen = *reinterpret_cast<const GraphPen*>(value);
                break;
            case VSLP_GRAPH_MINXSPAN:
            case VSLP_GRAPH_MINYSPAN:
                if (!value) return ERROR_INVALID_DATA;
                (id == VSLP_GRAPH_MINXSPAN ? s->minXSpan : s->minYSpan) = *reinterpret_cast<const double*>(value);
                break;
            case VSLP_GRAPH_OVERLAYPROC:
                if (!value) return ERROR_INVALID_DATA;
                s->overlay = *reinterpret_cast<const GraphOverlay*>(value);
                break;
            // For the callbacks and their data, value is the thing itself and not a pointer to it.
            // Null is therefore allowed here and takes a callback away.
            case VSLP_GRAPH_XNUMPROC: s->x.numProc = reinterpret_cast<GraphNumProc>(value); break;
            case VSLP_GRAPH_XNUMPROCDATA: s->x.numProcData = value; break;
            case VSLP_GRAPH_YNUMPROC: s->y.numProc = reinterpret_cast<GraphNumProc>(value); break;
            case VSLP_GRAPH_YNUMPROCDATA: s->y.numProcData = value; break;
            case VSLP_GRAPH_CURSORPROC: s->cursorProc = reinterpret_cast<GraphCursorProc>(value); break;
            case VSLP_GRAPH_CURSORPROCDATA: s->cursorProcData = value; break;
            case VSLP_GRAPH_CURSOR:
                if (!value) return ERROR_INVALID_DATA;
                s->cursor = *reinterpret_cast<const GraphCursorSpec*>(value);
                break;
            // An unknown id leaves before the update bits are raised, so it causes no redraw.
            default: return ERROR_INVALID_PARAMETER;
        }
    }
    s->update |= VSLGU_ALL;
    return ERROR_SUCCESS;
}

// Writes one aspect of an axis's ticks. The switch knows only the x ids, so a y id has to pass
// through AxisProp first. No buffer size is given: the caller asks for the count or text length
// before fetching the data.
void TicksOut(const GraphTicks& ticks, WPARAM what, void* out) {
    switch (what) {
        case VSLP_GRAPH_XTICKCOUNT: *static_cast<uint16_t*>(out) = ticks.Count(); break;
        case VSLP_GRAPH_XTICKS:
            if (!ticks.values.empty()) std::memcpy(out, ticks.values.data(), ticks.values.size() * sizeof(double));
            break;
        // Counts each label with its terminator but not the extra one that closes the list. Labels
        // "0", "5" and "10" give 2 + 2 + 3 = 7, while fetching the texts writes 8 characters. The
        // result is capped at 65535 because it is returned in 16 bits.
        case VSLP_GRAPH_XTICKTEXTLEN: {
            size_t n = 0;
            for (const auto& l : ticks.labels) n += l.size() + 1;
            *static_cast<uint16_t*>(out) = static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF));
            break;
        }
        case VSLP_GRAPH_XTICKTEXTS: {
            auto* p = static_cast<wchar_t*>(out);
            // The labels are written one after another, each with its own terminator, and an extra
            // one after the loop marks the end. With no labels only that last terminator is
            // written.
            for (const auto& l : ticks.labels) {
                l.copy(p, l.size());
                p += l.size();
                *p++ = 0;
            }
            *p = 0;
            break;
        }
        default: break;
    }
}

// The counterpart of SetProp, with the same lookups in the same order. The output pointer is
// required for every id, and its buffer must match the type of the property.
LRESULT GetProp(GraphState* s, WPARAM id, LPARAM out) {
    if (!out) return ERROR_INVALID_HANDLE;
    void* p = reinterpret_cast<void*>(out);
    if (int32_t* v = ScalarOf(s, id)) {
        *static_cast<uint32_t*>(p) = static_cast<uint32_t>(*v);
    } else if (auto* text = TextOf(s, id)) {
        CopyWhole(*text, static_cast<wchar_t*>(p));
    } else if (wchar_t* format = FormatOf(s, id)) {
        // Copies up to the terminator without a limit; a buffer of 100 characters holds any
        // format.
        wcscpy(static_cast<wchar_t*>(p), format);
    } else if (FontSpec* font = FontOf(s, id)) {
        // Ticks can only be read: SetProp has no branch for these ids and answers
        // ERROR_INVALID_PARAMETER.
        std::memcpy(p, font, sizeof(FontSpec));
    } else if ((id >= VSLP_GRAPH_XTICKCOUNT && id <= VSLP_GRAPH_XTICKTEXTS) ||
               (id >= VSLP_GRAPH_YTICKCOUNT && id <= VSLP_GRAPH_YTICKTEXTS)) {
        TicksOut(AxisOfProp(s, id)->ticks, AxisProp(id), p);
    } else {
        switch (id) {
            case VSLP_GRAPH_REFRESH: break;
            case VSLP_GRAPH_PLOTRECT: {
                // The rectangle goes out as four 32-bit numbers in the order left, top, right,
                // bottom.
                auto* r = static_cast<int32_t*>(p);
                r[0] = s->plot.left;
                r[1] = s->plot.top;
                r[2] = s->plot.right;
                r[3] = s->plot.bottom;
                break;
            }
            case VSLP_GRAPH_PLOTCOUNT: *static_cast<uint32_t*>(p) = static_cast<uint32_t>(s->plots.size()); break;
            case VSLP_GRAPH_DISPLAYSCALE: *static_cast<ScaleOffset*>(p) = s->display; break;
            case VSLP_GRAPH_ZOOMFRAMEPEN: *static_cast<GraphPen*>(p) = s->zoomPen; break;
            case VSLP_GRAPH_MINXSPAN: *static_cast<double*>(p) = s->minXSpan; break;
            case VSLP_GRAPH_MINYSPAN: *static_cast<double*>(p) = s->minYSpan; break;
            case VSLP_GRAPH_OVERLAYPROC: *static_cast<GraphOverlay*>(p) = s->overlay; break;
            case VSLP_GRAPH_XNUMPROC: *static_cast<GraphNumProc*>(p) = s->x.numProc; break;
            case VSLP_GRAPH_XNUMPROCDATA: *static_cast<LPARAM*>(p) = s->x.numProcData; break;
            case VSLP_GRAPH_YNUMPROC: *static_cast<GraphNumProc*>(p) = s->y.numProc; break;
            case VSLP_GRAPH_YNUMPROCDATA: *static_cast<LPARAM*>(p) = s->y.numProcData; break;
            case VSLP_GRAPH_CURSORPROC: *static_cast<GraphCursorProc*>(p) = s->cursorProc; break;
            case VSLP_GRAPH_CURSORPROCDATA: *static_cast<LPARAM*>(p) = s->cursorProcData; break;
            case VSLP_GRAPH_CURSOR: *static_cast<GraphCursorSpec*>(p) = s->cursor; break;
            default: return ERROR_INVALID_PARAMETER;
        }
    }
    return ERROR_SUCCESS;
}

// ---- Settings records -----------------------------------------------------------------------------

LRESULT SetInfo(GraphState* s, const GraphInfo* gi) {
    if (!gi) return ERROR_INVALID_HANDLE;
    const uint32_t m = gi->mask;
    LRESULT result = ERROR_SUCCESS;
    if (m & VSLGI_RECT) {
        s->left = gi->left;
        s->top = gi->top;
        s->width = gi->width;
        s->height = gi->height;
    }
    if (m & VSLGI_MONOCHROME) s->monochrome = gi->monochrome;
    if (m & VSLGI_FRAME) {
        s->border = gi->border;
        s->borderColor = gi->borderColor;
        s->bkColor = gi->bkColor;
        s->margin = gi->margin;
    }
    if (m & VSLGI_AREA) {
        s->areaColor = gi->areaColor;
        s->frameCursor = gi->frameCursor;
    }
    if (m & VSLGI_TITLE) {
        s->titleVisible = gi->titleVisible;
        // A null title removes the stored one; a caller who wants to change only the title colour
        // or font has to pass the present text again.
        if (!CopyText(&s->title, gi->title)) result = ERROR_OUTOFMEMORY;
        s->titleColor = gi->titleColor;
        s->titleFont = gi->titleFont;
    }
    if (m & VSLGI_LEGEND) {
        s->legend = gi->legend;
        s->legendPos = gi->legendPos;
        s->legendColor = gi->legendColor;
        s->legendBkColor = gi->legendBkColor;
        s->legendFont = gi->legendFont;
    }
    if (m & VSLGI_FRAMEWIDTH) s->frameWidth = gi->frameWidth;
    if (m & VSLGI_DISPLAYSCALE) s->display = gi->displayScale;
    if (m & VSLGI_ZOOM) {
        s->zoomFrame = gi->zoomFrame;
        s->zoomPen = GraphPen{gi->zoomPenStyle, gi->zoomPenColor, gi->zoomPenWidth};
        s->minXSpan = gi->minXSpan;
        s->minYSpan = gi->minYSpan;
        s->zoomFrameText = gi->zoomFrameText;
        s->zoomFrameFont = gi->zoomFrameFont;
        s->noDblClkReset = gi->noDblClkReset;
        s->zoomMargins = gi->zoomMargins;
        // The corners of a running zoom frame belong to the old settings, so the frame is given
        // up.
        s->zoomActive = 0;
    }
    if (m & VSLGI_MARKFONT) s->markFont = gi->markFont;
    if (m & VSLGI_USERVALUE) s->userValue = gi->userValue;
    // The user value does not appear in the picture; changing it alone asks for no redraw.
    if (m & ~static_cast<uint32_t>(VSLGI_USERVALUE)) s->update |= VSLGU_ALL;
    return result;
}

// Fills every field whatever mask came in. Two fields are also read: title must point to a buffer
// or be null, and titleLength must hold its size, so the caller has to set both before the call.
LRESULT GetInfo(GraphState* s, GraphInfo* gi) {
    if (!gi) return ERROR_INVALID_HANDLE;
    gi->mask = 0xFFFF;
    gi->left = s->left;
    gi->top = s->top;
    gi->width = s->width;
    gi->height = s->height;
    gi->monochrome = s->monochrome;
    gi->border = s->border;
    gi->borderColor = s->borderColor;
    gi->bkColor = s->bkColor;
    gi->margin = s->margin;
    gi->areaColor = s->areaColor;
    gi->frameCursor = s->frameCursor;
    gi->titleVisible = s->titleVisible;
    // The size goes in and the full length comes out in the same field. For a second call the
    // caller must set it to the buffer size again, adding one for the terminator.
    gi->titleLength = CopyOut(s->title, gi->title, gi->titleLength);
    gi->titleColor = s->titleColor;
    gi->titleFont = s->titleFont;
    gi->legend = s->legend;
    gi->legendPos = s->legendPos;
    gi->legendColor = s->legendColor;
    gi->legendBkColor = s->legendBkColor;
    gi->legendFont = s->legendFont;
    gi->frameWidth = s->frameWidth;
    gi->displayScale = s->display;
    gi->zoomFrame = s->zoomFrame;
    gi->zoomPenStyle = s->zoomPen.style;
    gi->zoomPenColor = s->zoomPen.color;
    gi->zoomPenWidth = s->zoomPen.width;
    gi->minXSpan = s->minXSpan;
    gi->minYSpan = s->minYSpan;
    gi->zoomFrameText = s->zoomFrameText;
    gi->zoomFrameFont = s->zoomFrameFont;
    gi->noDblClkReset = s->noDblClkReset;
    gi->zoomMargins = s->zoomMargins;
    gi->markFont = s->markFont;
    gi->userValue = s->userValue;
    return ERROR_SUCCESS;
}

// Unlike AxisOfProp, which treats any id below the y range as x, this returns null for an unknown
// axis, and its callers report that as ERROR_BAD_ARGUMENTS.
GraphAxis* AxisOf(GraphState* s, WPARAM which) {
    return which == VSLG_AXIS_X ? &s->x : which == VSLG_AXIS_Y ? &s->y : nullptr;
}

// Works as SetInfo does: only masked groups change, and a failed label copy is reported after the
// other groups have been applied. The axis is checked before the record.
LRESULT SetAxis(GraphState* s, WPARAM which, const GraphAxisInfo* ai) {
    GraphAxis* a = AxisOf(s, which);
    if (!a) return ERROR_BAD_ARGUMENTS;
    if (!ai) return ERROR_INVALID_HANDLE;
    const uint32_t m = ai->mask;
    LRESULT result = ERROR_SUCCESS;
    if (m & VSLGA_NUMKIND) a->numKind = ai->numKind;
    if (m & VSLGA_VISIBLE) a->visible = ai->visible;
    if (m & VSLGA_MIN) a->min = ai->min;
    if (m & VSLGA_MAX) a->max = ai->max;
    if (m & VSLGA_LABEL) {
        a->labelVisible = ai->labelVisible;
        // Null removes the label, and the colour and font of this group are set along with it.
        if (!CopyText(&a->label, ai->label)) result = ERROR_OUTOFMEMORY;
        a->labelColor = ai->labelColor;
        a->labelFont = ai->labelFont;
    }
    if (m & VSLGA_GRID) a->grid = ai->grid;
    if (m & VSLGA_COLORS) {
        a->color = ai->axisColor;
        a->gridColor = ai->gridColor;
    }
    if (m & VSLGA_NUMFONT) a->numFont = ai->numFont;
    if (m & VSLGA_FORMAT) GRAPH_CopyCut(a->format, ai->format);
    if (m & VSLGA_NUMPROC) a->numProc = ai->numProc;
    if (m & VSLGA_NUMPROCDATA) a->numProcData = ai->numProcData;
    // Raised whatever the mask says, so even a call that changes only the callback data leads to a
    // new layout and drawing.
    s->update |= VSLGU_ALL;
    return result;
}

LRESULT GetAxis(GraphState* s, WPARAM which, GraphAxisInfo* ai) {
    GraphAxis* a = AxisOf(s, which);
    if (!a) return ERROR_BAD_ARGUMENTS;
    if (!ai) return ERROR_INVALID_HANDLE;
    ai->mask = 0xFFFF;
    ai->numKind = a->numKind;
    ai->visible = a->visible;
    ai->min = a->min;
    ai->max = a->max;
    ai->labelVisible = a->labelVisible;
    // As with the title, labelLength brings the buffer size in and takes the full length out, and
    // a null label gives only the length.
    ai->labelLength = CopyOut(a->label, ai->label, ai->labelLength);
    ai->labelColor = a->labelColor;
    ai->labelFont = a->labelFont;
    ai->grid = a->grid;
    ai->axisColor = a->color;
    ai->gridColor = a->gridColor;
    ai->numFont = a->numFont;
    // Copies the whole array and not just up to the terminator, so the record's array must not be
    // larger than the axis's.
    std::memcpy(ai->format, a->format, sizeof ai->format);
    ai->numProc = a->numProc;
    ai->numProcData = a->numProcData;
    return ERROR_SUCCESS;
}

// Takes a snapshot of the mouse place in pixels and in data values, the plot rectangle and both
// axis ranges. It answers 1 or 0, not an error code, so 0 means failure here.
LRESULT GetView(const GraphState* s, GraphView* v) {
    if (!v) return 0;
    v->mouseX = s->mouseX;
    v->mouseY = s->mouseY;
    v->mouseDataX = s->mouseDataX;
    v->mouseDataY = s->mouseDataY;
    v->left = s->plot.left;
    v->top = s->plot.top;
    v->right = s->plot.right;
    v->bottom = s->plot.bottom;
    v->xMin = s->x.min;
    v->yMin = s->y.min;
    v->xMax = s->x.max;
    v->yMax = s->y.max;
    return 1;
}

// Runs the layout on the memory bitmap at once, without waiting for WM_PAINT. This lets a caller
// get up-to-date layout results right after changing settings.
LRESULT Render(GraphState* s) {
    if (!GRAPH_EnsureBitmap(s)) return ERROR_INVALID_HANDLE;
    HGDIOBJ old = SelectObject(s->memDC, s->memBitmap);
    s->layoutResult = GRAPH_Layout(s->memDC, s);
    // The bitmap is taken out of the DC again, because FreeBitmap could not delete it while
    // selected.
    SelectObject(s->memDC, old);
    // Only the layout bits are cleared; whatever else was requested remains for the next paint.
    s->update &= ~static_cast<uint32_t>(VSLGU_LAYOUT);
    return s->layoutResult;
}

// Messages that need the state, answered with `fallback` when there is none.
LRESULT StateMessage(HWND hwnd, GraphState* s, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    // The answer without a state differs by message: an error code for most, 0 for those that
    // return a count or flag, -1 for the search. Callers read each result differently, so a new
    // case has to pick the value that means failure for its own message.
    switch (msg) {
        case VSLM_SETPROP: return s ? SetProp(s, wParam, lParam) : ERROR_INVALID_HANDLE;
        case VSLM_GETPROP: return s ? GetProp(s, wParam, lParam) : ERROR_INVALID_HANDLE;
        case VSLM_SETINFO: return s ? SetInfo(s, reinterpret_cast<const GraphInfo*>(lParam)) : ERROR_INVALID_HANDLE;
        case VSLM_GETINFO: return s ? GetInfo(s, reinterpret_cast<GraphInfo*>(lParam)) : ERROR_INVALID_HANDLE;
        case VSLM_GRAPH_SETAXIS:
            return s ? SetAxis(s, wParam, reinterpret_cast<const GraphAxisInfo*>(lParam)) : ERROR_INVALID_HANDLE;
        case VSLM_GRAPH_GETAXIS:
            return s ? GetAxis(s, wParam, reinterpret_cast<GraphAxisInfo*>(lParam)) : ERROR_INVALID_HANDLE;
        case VSLM_GRAPH_REDRAW: {
            if (!s) return ERROR_INVALID_HANDLE;
            s->update |= static_cast<uint32_t>(wParam);
            // New points of a live graph are drawn now, and only where they
            // went is shown again: the rest of the window stays as it is.
            // A whole redraw over the kept picture under the objects shows
            // again only what the objects covered, before and now.
            HRGN due = nullptr;
            // The quick ways draw at once, so they are tried only on a visible window. On success
            // the region belongs to this code: InvalidateRgn does not take it over, hence the
            // delete.
            if (IsWindowVisible(hwnd) && GRAPH_PaintOverUnderlay(s, &due)) {
                InvalidateRgn(hwnd, due, FALSE);
                DeleteObject(due);
                return TRUE;
            }
            RECT changed;
            if (IsWindowVisible(hwnd) && GRAPH_PaintNewObjects(s, &changed))
                return IsRectEmpty(&changed) ? TRUE : InvalidateRect(hwnd, &changed, FALSE);
            // The general way, used when neither quick one applies. The background is not erased,
            // as the painting covers it.
            return InvalidateRect(hwnd, nullptr, FALSE);
        }
        case VSLM_GRAPH_CLEAR:
            // Clearing without a state counts as done, since there are no objects to remove.
            if (s) GRAPH_Clear(s);
            return ERROR_SUCCESS;
        case VSLM_GRAPH_GETDATARANGE: {
            if (!s) return ERROR_INVALID_HANDLE;
            // lParam must point to two doubles, which receive the two ends of the range.
            auto* out = reinterpret_cast<double*>(lParam);
            if (!out) return ERROR_INVALID_HANDLE;
            return GRAPH_DataRange(s, LOWORD(wParam), &out[0], &out[1]);
        }
        case VSLM_GRAPH_AUTOSCALE:
            if (!s) return ERROR_INVALID_HANDLE;
            return GRAPH_AutoScale(s, static_cast<uint32_t>(wParam), LOWORD(lParam), HIWORD(lParam));
        case VSLM_GRAPH_RENDER: return s ? Render(s) : ERROR_INVALID_HANDLE;
        case VSLM_GRAPH_GETOBJECT: return s ? GRAPH_GetObject(s, wParam, lParam) : 0;
        case VSLM_GRAPH_FINDOBJECT: return s ? GRAPH_FindObject(s, wParam, lParam) : -1;
        case VSLM_GRAPH_GETVIEW: return s ? GetView(s, reinterpret_cast<GraphView*>(lParam)) : 0;
        case VSLM_GRAPH_PAINTDC:
            return s ? GRAPH_PaintToDC(reinterpret_cast<HDC>(wParam), s, reinterpret_cast<const GraphInfo*>(lParam), 1, 0)
                     : ERROR_INVALID_HANDLE;
        case VSLM_GRAPH_EXPORTEMF: {
            // The request comes in wParam and optional settings in lParam. Each mask bit says
            // whether its field counts, and an absent one is passed on as null or 0, so the caller
            // need not fill it. The outcome is also written into the request.
            auto* req = reinterpret_cast<GraphEmfRequest*>(wParam);
            if (!s || !req) return ERROR_INVALID_HANDLE;
            return GRAPH_ExportEmf(s, (req->mask & 0x2) ? req->fileName : nullptr,
                                   (req->mask & 0x4) ? req->description : nullptr, (req->mask & 0x8) ? req->printColours : 0,
                                   (req->mask & 0x10) ? req->freshTicks : 0, reinterpret_cast<const GraphInfo*>(lParam),
                                   &req->result);
        }
        case VSLM_GRAPH_HITTEST:
        case VSLM_GRAPH_HITTESTSCREEN:
            // wParam carries a pointer to the point's coordinates, and the last argument tells
            // whether they are screen or client coordinates.
            return s ? GRAPH_HitTest(s, hwnd, reinterpret_cast<const int32_t*>(wParam), lParam,
                                     msg == VSLM_GRAPH_HITTESTSCREEN)
                     : 0;
        default: break;
    }
    if (msg >= VSLM_GRAPH_GETPLOTCOUNT && msg <= VSLM_GRAPH_SETAREADATA) {
        // The handled flag is passed along, so the object code can still refuse a number in this
        // range and have it go to the default procedure.
        if (s) return GRAPH_ObjectMessage(s, msg, wParam, lParam, handled);
        // Without a state: counts 0, inserts -1 with the reason, the rest 6.
        const UINT offset = (msg - VSLM_GRAPH_GETPLOTCOUNT) % 10;
        if (offset > 5) {
            *handled = false;
            return 0;
        }
        if (offset == 0) return 0;
        if (offset == 1) {
            // An insert returns an index, so -1 is its only sign of failure and the reason has to
            // go through the last error.
            SetLastError(ERROR_INVALID_HANDLE);
            return -1;
        }
        return ERROR_INVALID_HANDLE;
    }
    *handled = false;
    return 0;
}

LRESULT CALLBACK GRAPH_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        GraphState* s = GRAPH_Create(hwnd, reinterpret_cast<const CREATESTRUCTW*>(lParam));
        // Makes the creation of the window fail; GRAPH_Create has already released what it had
        // made.
        if (!s) return -1;
        VSL_SetState(hwnd, s);
        // The creation defaults' capitals give way to the labels the program
        // has always shown.
        CopyText(&s->x.label, L"x-axis");
        CopyText(&s->y.label, L"y-axis");
        s->monochrome = 0;
        s->noReduce = 0;
        return 0;
    }
    // This is null for messages outside the span from WM_CREATE to WM_DESTROY, which is why the
    // cases below test it.
    GraphState* s = VSL_GetState<GraphState>(hwnd);
    switch (msg) {
        case WM_DESTROY:
            if (s) GRAPH_Destroy(s);
            // Messages can still arrive after WM_DESTROY; with the pointer cleared they find no
            // state instead of a deleted one.
            VSL_SetState(hwnd, nullptr);
            return 0;
        case WM_SIZE:
            // Minimizing reports an empty client area. Ignoring it keeps the size and the bitmap
            // for the time the window is restored.
            if (s && wParam != SIZE_MINIMIZED) GRAPH_Resize(s, 0, 0, LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (!s) break;
            s->focus = msg == WM_SETFOCUS;
            // A zoom frame in progress ends when the focus changes. The notification goes out
            // afterwards, so the parent already sees it as inactive.
            s->zoomActive = 0;
            InvalidateRect(hwnd, nullptr, FALSE);
            GRAPH_Notify(hwnd, msg == WM_SETFOCUS ? VSLN_GRAPH_SETFOCUS : VSLN_GRAPH_KILLFOCUS, 0, 0, 0, s);
            return 0;
        case WM_ENABLE:
            if (!s) return 0;
            s->disabled = !wParam;
            s->update |= VSLGU_ALL;
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_SETTEXT:
            // The title follows the window text. The break lets the default procedure store the
            // text too, so that GetWindowText agrees with the graph.
            if (s) SetProp(s, VSLP_GRAPH_TITLE, lParam);
            break;
        case WM_PAINT:
            if (s) {
                GRAPH_OnPaint(hwnd, s);
                // The program's overlay is drawn after the graph, so that it lies on top.
                if (s->overlay.proc) GRAPH_DrawOverlay(s);
            } else {
                PAINTSTRUCT ps;
                // Even with nothing to draw the update region must be validated, or Windows would
                // keep sending WM_PAINT.
                BeginPaint(hwnd, &ps);
                EndPaint(hwnd, &ps);
            }
            return 0;
        // Tells Windows that the background is done; erasing it before each paint would make the
        // graph flicker.
        case WM_ERASEBKGND: return 1;
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_MOUSEMOVE:
        case WM_MOUSEWHEEL: {
            if (!s) break;
            // The focus must move before the event is handled: SetFocus sends WM_SETFOCUS at once,
            // and that case resets zoomActive, which would cancel a zoom frame started by this
            // same click.
            if ((msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN) && GetFocus() != hwnd) SetFocus(hwnd);
            // The signed cast matters while the mouse is captured and leaves the window to the
            // left or above: 0xFFFB has to become -5, not 65531.
            int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
            // Wheel messages carry screen coordinates, unlike the others in this group, so they
            // are converted; if that fails the point is taken as 0, 0.
            if (msg == WM_MOUSEWHEEL && !VSL_ScreenPointToClient(hwnd, lParam, &x, &y)) x = y = 0;
            // Handled before the notification, which reads the zoom frame from the state and so
            // reports it as this event left it.
            GRAPH_MouseEvent(s, msg, wParam, x, y);
            GRAPH_Notify(hwnd, GRAPH_MouseNotifyCode(msg), x, y,
                         msg == WM_MOUSEWHEEL ? GET_WHEEL_DELTA_WPARAM(wParam) : 0, s);
            return 0;
        }
        case WM_KEYDOWN:
        case WM_KEYUP:
            if (VSL_CanNotify(hwnd)) {
                VslKeyNotify n{};
                n.wParam = wParam;
                n.lParam = lParam;
                VSL_SendNotifyRecord(hwnd, msg == WM_KEYDOWN ? VSLN_GRAPH_KEYDOWN : VSLN_GRAPH_KEYUP, &n.hdr);
            }
            return 0;
        default: {
            bool handled = false;
            LRESULT r = StateMessage(hwnd, s, msg, wParam, lParam, &handled);
            // Messages that were not handled leave the switch and reach the default procedure.
            if (handled) return r;
            break;
        }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

LRESULT GRAPH_ApplyInfo(GraphState* s, const GraphInfo* info) { return SetInfo(s, info); }

// Tells the parent about an event, if the window style asks for it. Mouse moves are so frequent
// that they need a second style bit in addition to the general one. Without a state the zoom
// fields stay 0.
LRESULT GRAPH_Notify(HWND hwnd, int code, int x, int y, int extra, const GraphState* s) {
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    if (!(style & VSLS_NOTIFY)) return 0;
    if (code == VSLN_GRAPH_MOUSEMOVE && !(style & VSLS_NOTIFYMOVE)) return 0;
    GraphNotify n{};
    n.x = x;
    n.y = y;
    n.extra = extra;
    if (s) {
        n.zoomActive = s->zoomActive;
        n.x1 = s->zoomX1;
        n.y1 = s->zoomY1;
        n.x2 = s->zoomX2;
        n.y2 = s->zoomY2;
    }
    return VSL_SendNotifyRecord(hwnd, code, &n.hdr);
}

ATOM GRAPH_Register(HINSTANCE instance) { return VSL_RegisterClass(instance, L"VslGraphClass", GRAPH_WndProc); }

// Makes sure there is a bitmap to draw on, creating it when needed. It must be called before
// memBitmap is selected, and false means that drawing is not possible now.
bool GRAPH_EnsureBitmap(GraphState* s) {
    if (!s->memDC) return false;
    // An existing bitmap is kept without comparing sizes, so whoever changes the size has to drop
    // it first, as GRAPH_Resize does.
    if (s->memBitmap) return true;
    HDC windowDC = GetDC(s->hwnd);
    // The window's DC is used because a new memory DC holds a monochrome bitmap, and one made
    // compatible with it would have no colours. A side of 0 is raised to 1, so an empty window
    // gets a real bitmap too.
    s->memBitmap = CreateCompatibleBitmap(windowDC, std::max(1, s->width), std::max(1, s->height));
    ReleaseDC(s->hwnd, windowDC);
    return s->memBitmap != nullptr;
}
