// The loop editor: a terminal-like view of a ring of lines of character
// cells, written as a stream (backspace, carriage return, line feed and
// wrapping honoured), with colour runs, scroll bars, a caret, a selection of
// cells and key notifications. When the ring is full each new line replaces
// the oldest. The control never inserts typed characters itself: the parent
// decides and writes.
#include <cstdio>
#include <new>
#include <vector>

#include "platform/core/plt_files.h"
#include "platform/core/resources.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#include "vistrel_dll/src/vsl_small.h"

namespace {

// The largest ring the control makes: beyond it a resize fails as if memory
// had run out.
constexpr uint64_t kMaxCells = 16u << 20;
// Starting thickness of both scroll bars in pixels. Layout takes it off the text area on the side
// where a bar is needed.
constexpr int kBarSize = 17;
constexpr uint32_t kLoadResourceType = 257;

// A colour change within a line: the colour holds from this column up to the next run. Runs of a
// line stand in ascending column order, which ColorAt and PaintLine rely on when they stop at the
// first run past a column.
struct Run {
    uint32_t column;
    COLORREF color;
};

// Cells at or past length count as blank for PaintLine and ReadCells, whatever characters they
// hold. startColor covers the cells before the first run, so a line with no runs still has a
// colour.
struct Line {
    uint32_t length = 0;
    COLORREF startColor = 0;
    std::vector<Run> runs;
};

// The ring itself. Lines live in fixed slots; current is the slot being written and the newest
// line, and used (at least 1) says how many slots back the oldest one lies. The write position
// column may equal columns: the line is then full, and the wrap waits for the next character.
struct LoopBuffer {
    uint32_t capacity = 0, columns = 0, used = 1, current = 0, column = 0;
    std::vector<Line> lines;
    std::vector<wchar_t> cells;

    // Both arrays are allocated aside and swapped in afterwards, so running out of memory leaves
    // the ring as it was. The product is taken in 64 bits to keep two large arguments from
    // wrapping below kMaxCells. That limit also lets the rest of the code hold cell numbers in 32
    // bits.
    bool Make(uint32_t lineCount, uint32_t columnCount, COLORREF firstColor) {
        if (!lineCount || !columnCount || static_cast<uint64_t>(lineCount) * columnCount > kMaxCells) return false;
        try {
            std::vector<Line> l(lineCount);
            std::vector<wchar_t> c(static_cast<size_t>(lineCount) * columnCount, L' ');
            lines.swap(l);
            cells.swap(c);
        } catch (const std::bad_alloc&) {
            return false;
        }
        capacity = lineCount;
        columns = columnCount;
        used = 1;
        current = 0;
        column = 0;
        lines[0].startColor = firstColor;
        return true;
    }
    uint32_t Slot(uint32_t n) const { return (n + capacity + current - used + 1) % capacity; }
    wchar_t* Cells(uint32_t slot) { return &cells[static_cast<size_t>(slot) * columns]; }
    uint64_t CellCount() const { return static_cast<uint64_t>(used) * columns; }
    // The colour in force at the end of a line, handed on by EndLine and Clear so that a colour
    // once set lasts over line ends and clearing.
    static COLORREF EndColor(const Line& line) { return line.runs.empty() ? line.startColor : line.runs.back().color; }
    static COLORREF ColorAt(const Line& line, uint32_t col) {
        COLORREF c = line.startColor;
        for (const Run& r : line.runs) {
            if (r.column > col) break;
            c = r.color;
        }
        return c;
    }

    // Closes the current line and opens the next slot. In a full ring that slot holds the oldest
    // line, which is emptied here while used stays at capacity. The colour must be read before the
    // next line is reset: with a ring of one line both are the same slot.
    void EndLine() {
        Line& ended = lines[current];
        ended.length = std::max(ended.length, column);
        const COLORREF color = EndColor(ended);
        current = (current + 1) % capacity;
        if (used < capacity) ++used;
        Line& next = lines[current];
        next.length = 0;
        next.runs.clear();
        next.startColor = color;
        std::fill_n(Cells(current), columns, L' ');
        column = 0;
    }

    // Takes n characters and needs no terminator. It allocates nothing, since EndLine reuses
    // slots, so a write cannot fail halfway for lack of memory.
    void Write(const wchar_t* text, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            wchar_t ch = text[i];
            // Backspace steps back and blanks the cell it lands on; at column 0 it blanks that
            // cell and stays. From a full line of 50 it goes to column 49, so the index stays
            // inside the line. The length is not lowered: the blank remains part of the line.
            if (ch == 8) {
                if (column > 0) --column;
                Cells(current)[column] = L' ';
            } else if (ch == 13) {
                column = 0;
            } else if (ch == 10) {
                EndLine();
            } else {
                // The wrap comes before the character that needs it, not after the one that filled
                // the line. With 50 columns, 50 characters followed by a line feed end one line;
                // wrapping at once would leave an empty line between.
                if (column >= columns) EndLine();
                // Surrogate halves and values past the last code point are no
                // characters: they are kept as the replacement character.
                const auto code = static_cast<uint32_t>(ch);
                if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) ch = static_cast<wchar_t>(0xFFFD);
                Cells(current)[column++] = ch;
                // Raised as the text goes, so that a carriage return later in
                // the same text does not cut what was written before it.
                lines[current].length = std::max(lines[current].length, column);
            }
        }
        Line& line = lines[current];
        line.length = std::max(line.length, column);
    }

    // Colours what is written from the present column on. A run already at that column is
    // recoloured and otherwise one goes in before the first later run, which keeps the order. On a
    // full line the run lands at column 50 of 50, past the last cell, yet EndColor still hands it
    // to the line the next character opens. The insertion may throw std::bad_alloc, which the
    // caller handles.
    void SetColor(COLORREF color) {
        auto& runs = lines[current].runs;
        auto it = std::find_if(runs.begin(), runs.end(), [&](const Run& r) { return r.column >= column; });
        if (it != runs.end() && it->column == column)
            it->color = color;
        else
            runs.insert(it, Run{column, color});
    }

    // Empties the text but keeps the ring's size. The colour is read first, because the loop
    // resets the line it comes from.
    void Clear() {
        const COLORREF color = EndColor(lines[current]);
        for (Line& l : lines) {
            l.length = 0;
            l.runs.clear();
            l.startColor = 0;
        }
        std::fill(cells.begin(), cells.end(), L' ');
        used = 1;
        current = 0;
        column = 0;
        lines[0].startColor = color;
    }
};

struct LoopState {
    HWND hwnd = nullptr;
    RECT client{};
    VslBuffer buffer;
    int focus = 0;
    // What has changed since the last Paint. It starts full so that the first paint also runs
    // Layout, on which the sizes, the text rectangle and the scroll limits below depend.
    uint32_t update = VSLLU_ALL;
    int disabled = 0;
    int32_t readOnly = 0;
    int32_t frameVisible = 1;
    COLORREF frameColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    uint32_t storedWord = 0;
    double frameWidth = 0.5;
    // Left, top, right and bottom, in pixels, as Layout applies them.
    int32_t margins[4] = {2, 2, 2, 2};
    // Percent of the font's height.
    int32_t lineSpacing = 100;
    COLORREF firstColor = 0;
    COLORREF textFrameColor = 0xFFFFFF;
    COLORREF textBkColor = 0xFFFFFF;
    FontSpec font{-13, FW_NORMAL, 0, L"Courier New"};
    int cellWidth = 1, lineHeight = 1, textWidth = 0;
    RECT text{};
    // 0 draws no caret, 1 a bar two pixels high at the foot of the cell, 2 an outline of the cell.
    int32_t caretShape = 1;
    COLORREF caretColor = 0x808080;
    int32_t follow = 0;
    HWND hbar = nullptr;
    int hbarShown = 0, hbarHeight = kBarSize, hpos = 0, hmax = 0;
    HWND vbar = nullptr;
    int vbarShown = 0, vbarWidth = kBarSize, vpos = 0, vmax = 0;
    int32_t selectionShown = 1;
    int capture = 0;
    // Cell numbers, line times columns plus column, counted from the oldest line in use. They may
    // stand in either order, and the larger one is not itself selected. They are not tied to the
    // text: when a full ring drops its oldest line, the same numbers mean text one line further
    // on.
    uint32_t selStart = 0, selEnd = 0;
    LoopBuffer ring;
    uint32_t userValue = 0;
};

// ---- Notifications --------------------------------------------------------------------------------

LRESULT Notify(LoopState* s, int code, int x, int y, uint32_t key) {
    // The record carries the ring's line count, the current line's length and the write column as
    // they are at the time of the call. Handlers therefore change the state first and notify last.
    // Of the key, the low 16 bits are passed.
    if (!VSL_CanNotify(s->hwnd)) return 0;
    LoopNotify n{};
    n.value1 = x;
    n.value2 = y;
    n.lines = static_cast<int32_t>(s->ring.used);
    n.lineLength = static_cast<int32_t>(s->ring.lines[s->ring.current].length);
    n.column = static_cast<int32_t>(s->ring.column);
    n.key = static_cast<int32_t>(key & 0xFFFF);
    return VSL_SendNotifyRecord(s->hwnd, code, &n.hdr);
}

// ---- Layout -------------------------------------------------------------------------------------------

// The largest power of 10 not above v (1 for v below 10).
int PowerFloor(int v) {
    // For 950 this goes 1, 10, 100 and stops, as 100 is above 95. Dividing v instead of
    // multiplying p keeps the comparison from overflowing for large v.
    int p = 1;
    while (p <= v / 10) p *= 10;
    return p;
}

// The page is a fifth of the range's power of ten: a range of 950 gives 100 / 5 = 20, one of 30
// gives 2, and below 10 the quotient is 0 and is raised to 1. Scroll works its page out by the
// same formula, and the two must stay alike for a page click to match the thumb.
void SetBar(HWND bar, int max, int pos) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = max;
    si.nPage = static_cast<UINT>(std::max(1, PowerFloor(max) / 5));
    si.nPos = pos;
    SetScrollInfo(bar, SB_CTL, &si, TRUE);
}

// Works out the geometry in order of dependence: cell size from the font, extent of the whole
// ring, which bars are needed, the text rectangle they leave, then the scroll limits. Paint runs
// it when VSLLU_LAYOUT is set, so between a change and the next paint the fields still describe
// the former layout.
void Layout(HDC dc, LoopState* s) {
    {
        VslSelect font(dc, VSL_MakeScaledFont(dc, &s->font, nullptr));
        // At least 1, as is the line height below: both are divisors further down and in CellAt.
        s->cellWidth = std::max(1, VSL_GetCharCellWidth(dc, 1));
    }
    // The font height is scaled to the device's resolution and kept times 100 until the division.
    // Height -13 at 96 dots per inch with spacing 150 gives -1950, and so 19 pixels. The sign is
    // dropped because font heights may be negative.
    const int64_t spaced = static_cast<int64_t>(MulDiv(s->font.height, GetDeviceCaps(dc, LOGPIXELSY), 96)) * s->lineSpacing;
    s->lineHeight = static_cast<int>(std::clamp<int64_t>(std::abs(spaced) / 100, 1, 1 << 20));
    const LoopBuffer& r = s->ring;
    // Capped because millions of columns times the cell width would not fit an int.
    s->textWidth = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(r.columns) * s->cellWidth, 1u << 30));
    const int width = s->client.right - s->client.left, height = s->client.bottom - s->client.top;
    // In 64 bits: margins and sizes may be as large as an i32 holds.
    const int64_t left = static_cast<int64_t>(s->margins[0]) + 1, top = static_cast<int64_t>(s->margins[1]) + 1;
    const int64_t right = left + s->textWidth;
    // The height counts the ring's capacity, not the lines in use, so the vertical bar does not
    // come and go as text arrives. With 20 lines of 13 pixels and margins of 2, top is 3 and
    // bottom 263; a client 265 pixels high or less then gets the bar.
    const int64_t bottom = top + static_cast<int64_t>(r.capacity) * s->lineHeight;
    bool needH = false, needV = false;
    // Twice, so that each bar's room is taken into account by the other.
    for (int pass = 0; pass < 2; ++pass) {
        needH = right + s->margins[2] >= width - (needV ? s->vbarWidth : 0);
        needV = bottom + s->margins[3] >= height - (needH ? s->hbarHeight : 0);
    }
    s->text = RECT{VSL_Coord(left), VSL_Coord(top),
                   VSL_Coord(std::min<int64_t>(right, width - (needV ? s->vbarWidth : 0) - static_cast<int64_t>(s->margins[2]))),
                   VSL_Coord(std::min<int64_t>(bottom, height - (needH ? s->hbarHeight : 0) - static_cast<int64_t>(s->margins[3])))};
    // Margins or bars larger than the client would turn the rectangle inside out; it becomes empty
    // instead, and the visible counts below come to 0 rather than negative.
    s->text.right = std::max(s->text.right, s->text.left);
    s->text.bottom = std::max(s->text.bottom, s->text.top);
    const int visibleColumns = (s->text.right - s->text.left) / s->cellWidth;
    const int visibleLines = (s->text.bottom - s->text.top) / s->lineHeight;
    const int columns = static_cast<int>(r.columns), capacity = static_cast<int>(r.capacity);
    // With 50 columns and 30 visible the view can start at column 20 at most. The second bound
    // matters when no whole column fits: the limit is then 49, not 50, so the last column can
    // still be reached. Lines follow the same rule.
    s->hmax = std::max(0, std::min(columns - visibleColumns, columns - 1));
    s->vmax = std::max(0, std::min(capacity - visibleLines, capacity - 1));
    if (s->follow) {
        s->vpos = s->vmax;
        const int col = static_cast<int>(r.column);
        if (col >= s->hpos + visibleColumns)
            ++s->hpos;
        else if (col < s->hpos)
            s->hpos = 0;
    }
    // Clamped after the follow step, which may overshoot: with a full line of 50, 30 columns
    // visible and hpos at 20, the step gives 21 and this brings it back to 20. It also pulls the
    // view in after the ring or the window changed size.
    s->hpos = std::clamp(s->hpos, 0, s->hmax);
    s->vpos = std::clamp(s->vpos, 0, s->vmax);
    s->hbarShown = needH;
    s->vbarShown = needV;
    // Either bar is null if its window could not be made; the view still scrolls by wheel and
    // messages.
    if (s->hbar) {
        SetBar(s->hbar, s->hmax, s->hpos);
        // The horizontal bar stops short of the vertical one when both are shown, and the vertical
        // one does the same, so they do not overlap in the corner.
        MoveWindow(s->hbar, 0, height - s->hbarHeight, std::max(0, width - (needV ? s->vbarWidth : 0)), s->hbarHeight, TRUE);
        ShowWindow(s->hbar, needH ? SW_SHOWNA : SW_HIDE);
    }
    if (s->vbar) {
        SetBar(s->vbar, s->vmax, s->vpos);
        MoveWindow(s->vbar, width - s->vbarWidth, 0, s->vbarWidth, std::max(0, height - (needH ? s->hbarHeight : 0)), TRUE);
        ShowWindow(s->vbar, needV ? SW_SHOWNA : SW_HIDE);
    }
}

// ---- Painting ----------------------------------------------------------------------------------------

void PaintLine(HDC dc, LoopState* s, uint32_t n, int bottom) {
    // Draws line n from the first column in view, one piece per colour, since a TextOutW call has
    // a single text colour. With length 20, runs at 5 and 12 and hpos 8, cells 8 to 11 are drawn
    // in the first run's colour and 12 to 19 in the second's.
    LoopBuffer& r = s->ring;
    const uint32_t slot = r.Slot(n);
    const Line& line = r.lines[slot];
    const auto first = static_cast<uint32_t>(s->hpos);
    if (line.length <= first) return;
    const wchar_t* cells = r.Cells(slot);
    uint32_t c = first;
    while (c < line.length) {
        // The run that holds column c and where the next one starts.
        uint32_t end = line.length;
        for (const Run& run : line.runs)
            if (run.column > c) {
                end = std::min(end, run.column);
                break;
            }
        SetTextColor(dc, VSL_DisabledTextColor(LoopBuffer::ColorAt(line, c), s->disabled));
        const int x = VSL_Coord(s->text.left + static_cast<int64_t>(c - first) * s->cellWidth);
        // The y passed is the foot of the row, which fits the TA_BOTTOM alignment Paint sets;
        // under another alignment the text would move off its row.
        TextOutW(dc, x, bottom, cells + c, static_cast<int>(end - c));
        c = end;
    }
}

void PaintSelection(HDC dc, LoopState* s, uint32_t n, int top) {
    const uint64_t a = std::min(s->selStart, s->selEnd), b = std::max(s->selStart, s->selEnd);
    const uint64_t lineStart = static_cast<uint64_t>(n) * s->ring.columns, lineEnd = lineStart + s->ring.columns;
    const uint64_t from = std::max(a, lineStart), to = std::min(b, lineEnd);
    if (from >= to) return;
    const int64_t c0 = static_cast<int64_t>(from - lineStart) - s->hpos, c1 = static_cast<int64_t>(to - lineStart) - s->hpos;
    // Columns scrolled off to the left come out negative and are held at the left edge; a piece
    // wholly off to the left becomes empty and inverts nothing.
    RECT cell{VSL_Coord(s->text.left + std::max<int64_t>(c0, 0) * s->cellWidth), top,
              VSL_Coord(s->text.left + std::max<int64_t>(c1, 0) * s->cellWidth), top + s->lineHeight};
    // One pixel less on every side, so that the frame around the text is not inverted.
    RECT inside = s->text;
    InflateRect(&inside, -1, -1);
    RECT shown{};
    if (IntersectRect(&shown, &cell, &inside)) InvertRect(dc, &shown);
}

void PaintCaret(HDC dc, LoopState* s) {
    const LoopBuffer& r = s->ring;
    // The caret stands on the newest line, the one being written. A negative row means it is
    // scrolled off above; a row below the view falls to the clip Paint has set.
    const int row = static_cast<int>(r.used) - 1 - s->vpos;
    if (s->caretShape == 0 || row < 0) return;
    const int left = VSL_Coord(s->text.left + (static_cast<int64_t>(r.column) - s->hpos) * s->cellWidth);
    const int top = VSL_Coord(s->text.top + static_cast<int64_t>(row) * s->lineHeight);
    if (s->caretShape == 1) {
        RECT bar{left, top + s->lineHeight - 2, left + s->cellWidth, top + s->lineHeight};
        HBRUSH brush = CreateSolidBrush(s->caretColor);
        FillRect(dc, &bar, brush);
        DeleteObject(brush);
    } else if (s->caretShape == 2) {
        RECT cell{left, top, left + s->cellWidth, top + s->lineHeight};
        HBRUSH brush = CreateSolidBrush(s->caretColor);
        FrameRect(dc, &cell, brush);
        DeleteObject(brush);
    }
}

// Layout comes first, as all drawing below uses its rectangle. The flags are cleared at the very
// end, and clearing them is what lets the next WM_PAINT skip the work.
void Paint(HDC dc, LoopState* s) {
    if (s->update & VSLLU_LAYOUT) Layout(dc, s);
    // Saved and restored as a whole, so the background mode, alignment and colours set on the way
    // do not outlast this paint.
    const int saved = SaveDC(dc);
    SetBkMode(dc, TRANSPARENT);
    const BOOL off = s->disabled;
    {
        // A hidden frame is still drawn, in the background colour, so the client's edge gets
        // covered either way. The default width of 0.5 rounds to a pen of 1.
        VslSelect pen(dc, CreatePen(PS_SOLID, static_cast<int>(VSL_SaneSize(s->frameWidth) + 0.5),
                                    VSL_DisabledColor(s->frameVisible ? s->frameColor : s->bkColor, off)));
        VslSelect brush(dc, VSL_MakeBrush(VSL_DisabledColor(s->bkColor, off)));
        Rectangle(dc, s->client.left, s->client.top, s->client.right, s->client.bottom);
    }
    // The rectangle above has just filled the client, old text included, so a paint without this
    // flag shows none. That is why writing, clearing and loading set VSLLU_TEXT along with
    // VSLLU_LAYOUT.
    if (s->update & VSLLU_TEXT) {
        {
            VslSelect pen(dc, CreatePen(PS_SOLID, 1, VSL_DisabledColor(s->textFrameColor, off)));
            VslSelect brush(dc, VSL_MakeBrush(VSL_DisabledColor(s->textBkColor, off)));
            Rectangle(dc, s->text.left, s->text.top, s->text.right, s->text.bottom);
        }
        VSL_ClipToRect(dc, &s->text, RGN_COPY);
        SetTextAlign(dc, TA_BOTTOM | TA_LEFT);
        VslSelect font(dc, VSL_MakeScaledFont(dc, &s->font, nullptr));
        const bool selection = s->selectionShown && s->selStart != s->selEnd;
        for (int i = 0;; ++i) {
            const int top = VSL_Coord(s->text.top + static_cast<int64_t>(i) * s->lineHeight);
            const int64_t n = s->vpos + static_cast<int64_t>(i);
            // Stops at the first row that starts below the area or at the last line in use. A row
            // that only partly fits is still drawn and is cut by the clip.
            if (top >= s->text.bottom || n >= s->ring.used) break;
            PaintLine(dc, s, static_cast<uint32_t>(n), top + s->lineHeight);
            if (selection) PaintSelection(dc, s, static_cast<uint32_t>(n), top);
        }
        PaintCaret(dc, s);
        VSL_ClipToRect(dc, nullptr, RGN_COPY);
    }
    RestoreDC(dc, saved);
    s->update &= ~static_cast<uint32_t>(VSLLU_ALL);
}

// ---- Cells ---------------------------------------------------------------------------------------------

// The cell range a cell message may touch from `start`: its line's end
// (mode 1) or the end of the cells in use. False when start lies outside.
bool CellRange(const LoopState* s, WPARAM mode, uint32_t start, uint64_t* end) {
    const LoopBuffer& r = s->ring;
    if (start >= r.CellCount()) return false;
    *end = mode == 1 ? (start / r.columns + 1) * static_cast<uint64_t>(r.columns) : r.CellCount();
    return true;
}

LRESULT WriteCells(LoopState* s, WPARAM mode, LoopCells* c) {
    uint64_t end = 0;
    if (!c || !c->text || !CellRange(s, mode, c->start, &end)) return 0;
    LoopBuffer& r = s->ring;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(c->count, end - c->start));
    uint32_t done = 0;
    while (done < count) {
        const uint32_t cell = c->start + done;
        const uint32_t n = cell / r.columns, col = cell % r.columns;
        const uint32_t take = std::min(count - done, r.columns - col);
        const uint32_t slot = r.Slot(n);
        Line& line = r.lines[slot];
        wchar_t* cells = r.Cells(slot);
        // Raising the length below would bring the cells between the old end and col into view, so
        // whatever they still hold is blanked first.
        if (line.length < col) std::fill(cells + line.length, cells + col, L' ');
        std::copy_n(c->text + done, take, cells + col);
        line.length = std::max(line.length, col + take);
        done += take;
    }
    // Tells the caller how many cells were really written, which is less than asked when the range
    // ended first.
    c->count = done;
    s->update |= VSLLU_TEXT;
    return 1;
}

// The caller's buffer needs room for the count it asks for. No terminator is added; the count
// handed back marks the end. Cells past a line's length read as spaces.
LRESULT ReadCells(LoopState* s, WPARAM mode, LoopCells* c) {
    uint64_t end = 0;
    if (!c || !c->text || !CellRange(s, mode, c->start, &end)) return 0;
    LoopBuffer& r = s->ring;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(c->count, end - c->start));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t cell = c->start + i;
        const uint32_t slot = r.Slot(cell / r.columns), col = cell % r.columns;
        c->text[i] = col < r.lines[slot].length ? r.Cells(slot)[col] : L' ';
    }
    c->count = count;
    return 1;
}

// Zero for either size keeps the present one. The new ring is filled completely before it replaces
// the old, so a size that cannot be made returns 0 and changes nothing. Text wider than the new
// columns is cut, not wrapped onto further lines.
LRESULT SetSize(LoopState* s, uint32_t lines, uint32_t columns) {
    LoopBuffer& old = s->ring;
    LoopBuffer fresh;
    if (!lines) lines = old.capacity;
    if (!columns) columns = old.columns;
    if (!fresh.Make(lines, columns, 0)) return 0;
    const uint32_t kept = std::min(old.used, lines);
    for (uint32_t i = 0; i < kept; ++i) {
        const uint32_t from = old.Slot(old.used - kept + i);
        const uint32_t length = std::min(old.lines[from].length, columns);
        std::copy_n(old.Cells(from), std::min(old.columns, columns), fresh.Cells(i));
        fresh.lines[i].length = length;
    }
    // The copies went to slots 0 onwards in order of age, so the newest is slot kept - 1 and Slot
    // works again without further shifting. Writing goes on at that line's end.
    fresh.used = kept;
    fresh.current = kept - 1;
    fresh.column = std::min(fresh.lines[fresh.current].length, columns);
    s->ring = std::move(fresh);
    s->update |= VSLLU_ALL;
    return 1;
}

// Returns 0 when done and otherwise an error code, unlike the cell messages, where 1 means
// success.
LRESULT Load(LoopState* s, WPARAM fromResource, const wchar_t* name) {
    if (!name) return kVslNoState;
    std::vector<unsigned char> bytes;
    try {
        if (fromResource == 1) {
            const auto* data = static_cast<const PLT_ResData*>(
                PLT_FindResource(GetModuleHandleW(nullptr), kLoadResourceType, name));
            if (!data) return static_cast<LRESULT>(GetLastError());
            bytes.assign(data->bytes, data->bytes + data->size);
        } else {
            FILE* f = PLT_wfopen(name, L"rb");
            if (!f) return ERROR_FILE_NOT_FOUND;
            unsigned char chunk[4096];
            size_t got = 0;
            while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
            fclose(f);
        }
    } catch (const std::bad_alloc&) {
        return kVslNoMemory;
    }
    // The content is read and let go: nothing of it is shown.
    bytes.clear();
    // A source that could not be opened, found or held in memory has returned by now, so the ring
    // keeps its text in those cases.
    s->ring.Clear();
    s->update |= VSLLU_LAYOUT | VSLLU_TEXT;
    InvalidateRect(s->hwnd, nullptr, FALSE);
    return 0;
}

// ---- Properties and info ------------------------------------------------------------------------

int32_t* ScalarOf(LoopState* s, WPARAM id) {
    // One table for both SetProp and GetProp: a property added here can be set and read at once.
    // It fits fields of exactly 32 bits, since both copy an int32_t through the pointer. Margins,
    // font and caret shape need other handling and are dealt with by the callers.
    switch (id) {
        case VSLP_LOOP_FRAME: return &s->frameVisible;
        case VSLP_LOOP_FRAMECOLOR: return reinterpret_cast<int32_t*>(&s->frameColor);
        case VSLP_LOOP_BKCOLOR: return reinterpret_cast<int32_t*>(&s->bkColor);
        case VSLP_LOOP_STOREDWORD: return reinterpret_cast<int32_t*>(&s->storedWord);
        case VSLP_LOOP_READONLY: return &s->readOnly;
        case VSLP_LOOP_SPACING: return &s->lineSpacing;
        case VSLP_LOOP_TEXTFRAMECOLOR: return reinterpret_cast<int32_t*>(&s->textFrameColor);
        case VSLP_LOOP_TEXTBKCOLOR: return reinterpret_cast<int32_t*>(&s->textBkColor);
        case VSLP_LOOP_FIRSTCOLOR: return reinterpret_cast<int32_t*>(&s->firstColor);
        case VSLP_LOOP_CARETCOLOR: return reinterpret_cast<int32_t*>(&s->caretColor);
        case VSLP_LOOP_FOLLOW: return &s->follow;
        case VSLP_LOOP_SELSHOWN: return &s->selectionShown;
        case VSLP_LOOP_USERVALUE: return reinterpret_cast<int32_t*>(&s->userValue);
        default: return nullptr;
    }
}

// For margins and font the value is a pointer, and null leaves the setting as it is but still
// reports success; for the others it is the value itself.
LRESULT SetProp(LoopState* s, WPARAM id, LPARAM value) {
    const void* p = reinterpret_cast<const void*>(value);
    switch (id) {
        case VSLP_LOOP_MARGINS:
            if (p) std::copy_n(static_cast<const int32_t*>(p), 4, s->margins);
            break;
        case VSLP_LOOP_FONT:
            if (p) s->font = *static_cast<const FontSpec*>(p);
            break;
        case VSLP_LOOP_CARET: s->caretShape = static_cast<int16_t>(value); break;
        // Accepted without effect, and returned early so that no repaint is asked for.
        case VSLP_LOOP_IGNORED: return kVslOk;
        default: {
            int32_t* v = ScalarOf(s, id);
            if (!v) return kVslUnknownProp;
            *v = static_cast<int32_t>(value);
            break;
        }
    }
    s->update |= VSLLU_ALL;
    return kVslOk;
}

LRESULT GetProp(LoopState* s, WPARAM id, LPARAM out) {
    void* p = reinterpret_cast<void*>(out);
    if (!p) return kVslNoState;
    switch (id) {
        case VSLP_LOOP_MARGINS: std::copy_n(s->margins, 4, static_cast<int32_t*>(p)); return kVslOk;
        case VSLP_LOOP_FONT: *static_cast<FontSpec*>(p) = s->font; return kVslOk;
        // The shape is held as a signed 16-bit value and given back unsigned: -1 set by the caller
        // reads as 65535. GetInfo does the same.
        case VSLP_LOOP_CARET: *static_cast<uint32_t*>(p) = static_cast<uint16_t>(s->caretShape); return kVslOk;
        // Can be read but not set: it has no entry in ScalarOf, so SetProp answers with
        // kVslUnknownProp.
        case VSLP_LOOP_LINES: *static_cast<uint32_t*>(p) = s->ring.used; return kVslOk;
        case VSLP_LOOP_IGNORED: return kVslOk;
        default: break;
    }
    const int32_t* v = ScalarOf(s, id);
    if (!v) return kVslUnknownProp;
    *static_cast<int32_t*>(p) = *v;
    return kVslOk;
}

// Takes over the fields whose mask bits are set and leaves the others, whose contents in the
// record may then be anything.
LRESULT SetInfo(LoopState* s, const LoopInfo* info) {
    if (!info) return kVslNoState;
    const uint32_t m = info->mask;
    if (m & VSLLI_RECT) s->client = VSL_TakeRect(info);
    if (m & VSLLI_READONLY) s->readOnly = info->readOnly;
    if (m & VSLLI_FRAME) {
        s->frameVisible = info->frameVisible;
        s->frameColor = info->frameColor;
        s->bkColor = info->bkColor;
        s->storedWord = info->storedWord;
    }
    if (m & VSLLI_FRAMEWIDTH) s->frameWidth = info->frameWidth;
    if (m & VSLLI_MARGINS) std::copy_n(info->margins, 4, s->margins);
    if (m & VSLLI_SPACING) s->lineSpacing = info->lineSpacing;
    if (m & VSLLI_TEXTFRAMECOLOR) s->textFrameColor = info->textFrameColor;
    if (m & VSLLI_TEXTBKCOLOR) s->textBkColor = info->textBkColor;
    if (m & VSLLI_FONT) s->font = info->font;
    if (m & VSLLI_CARET) s->caretShape = static_cast<int16_t>(info->caretShape);
    if (m & VSLLI_CARETCOLOR) s->caretColor = info->caretColor;
    if (m & VSLLI_FOLLOW) s->follow = info->follow;
    if (m & VSLLI_SELSHOWN) s->selectionShown = info->selectionShown;
    if (m & VSLLI_USERVALUE) s->userValue = info->userValue;
    // The user value has no effect on the picture, so setting it alone asks for no repaint.
    if (m & ~static_cast<uint32_t>(VSLLI_USERVALUE)) s->update |= VSLLU_ALL;
    return kVslOk;
}

LRESULT GetInfo(const LoopState* s, LoopInfo* info) {
    if (!info) return kVslNoState;
    // The caller's mask is not read: the whole record is filled, and the mask says so.
    info->mask = 0xFFFF;
    VSL_PutRect(info, s->client);
    info->readOnly = s->readOnly;
    info->frameVisible = s->frameVisible;
    info->frameColor = s->frameColor;
    info->bkColor = s->bkColor;
    info->storedWord = s->storedWord;
    info->frameWidth = s->frameWidth;
    std::copy_n(s->margins, 4, info->margins);
    info->lineSpacing = s->lineSpacing;
    info->textFrameColor = s->textFrameColor;
    info->textBkColor = s->textBkColor;
    info->font = s->font;
    info->caretShape = static_cast<uint16_t>(s->caretShape);
    info->caretColor = s->caretColor;
    info->follow = s->follow;
    info->selectionShown = s->selectionShown;
    info->userValue = s->userValue;
    return kVslOk;
}

// ---- Messages --------------------------------------------------------------------------------------

LRESULT Redraw(LoopState* s, uint32_t flags) {
    // Writes and cell changes only mark what is stale; this message invalidates the window, so a
    // series of them can be shown by one redraw. Flags of 0 show whatever is pending, and with
    // nothing pending nothing is invalidated.
    s->update |= flags;
    if (!(s->update & VSLLU_ALL)) return 0;
    // A layout may move, show or hide the bars, so the whole window is invalidated. Otherwise the
    // strips under the bars are left out.
    if (s->update & VSLLU_LAYOUT) return InvalidateRect(s->hwnd, nullptr, FALSE);
    RECT r = s->client;
    if (s->vbarShown) r.right -= s->vbarWidth;
    if (s->hbarShown) r.bottom -= s->hbarHeight;
    return InvalidateRect(s->hwnd, &r, FALSE);
}

// A count of 0 places an empty selection at start. Otherwise the end is cut to the cells in use:
// with 100 cells, start 90 and count 50 select 90 to 99. The sum is taken in 64 bits so that a
// huge count cannot wrap round below start.
LRESULT Select(LoopState* s, uint32_t start, uint32_t count) {
    const uint64_t total = s->ring.CellCount();
    if (count == 0) {
        if (start >= total) return 0;
        s->selStart = s->selEnd = start;
    } else {
        const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(start) + count, total);
        if (start >= end) return 0;
        s->selStart = start;
        s->selEnd = static_cast<uint32_t>(end);
    }
    s->update |= VSLLU_TEXT;
    InvalidateRect(s->hwnd, nullptr, FALSE);
    return 1;
}

LRESULT RingMessage(LoopState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
    LoopBuffer& r = s->ring;
    switch (msg) {
        case VSLM_LOOP_GETSIZE:
            if (auto* p = reinterpret_cast<uint32_t*>(wParam)) *p = r.capacity;
            if (auto* p = reinterpret_cast<uint32_t*>(lParam)) *p = r.columns;
            return 1;
        case VSLM_LOOP_SETSIZE: return SetSize(s, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
        case VSLM_LOOP_REDRAW: return Redraw(s, static_cast<uint32_t>(wParam));
        case VSLM_LOOP_GETLINECOUNT: return r.used;
        case VSLM_LOOP_GETCELLCOUNT: return static_cast<LRESULT>(r.CellCount());
        case VSLM_LOOP_WRITE: {
            s->update |= VSLLU_TEXT;
            const auto* text = reinterpret_cast<const wchar_t*>(wParam);
            if (!text) return 0;
            const uint32_t before = r.used;
            if (lParam > 0) r.Write(text, static_cast<size_t>(lParam));
            // Following the text is done by Layout, so a write has to ask for one whenever follow
            // is on, even if no line was added.
            if (r.used != before || s->follow) s->update |= VSLLU_LAYOUT;
            return 1;
        }
        case VSLM_LOOP_CLEAR:
            r.Clear();
            s->update |= VSLLU_LAYOUT | VSLLU_TEXT;
            InvalidateRect(s->hwnd, nullptr, FALSE);
            return 1;
        // The line stays in use, with its starting colour, and the write position does not move. A
        // length of 0 is enough to make it paint and read as blank.
        case VSLM_LOOP_CLEARLINE: {
            if (wParam >= r.used) return 0;
            Line& line = r.lines[r.Slot(static_cast<uint32_t>(wParam))];
            line.length = 0;
            line.runs.clear();
            s->update |= VSLLU_TEXT;
            return 1;
        }
        case VSLM_LOOP_SETCHAR:
            if (wParam >= r.CellCount()) return 0;
            r.cells[wParam] = static_cast<wchar_t>(lParam);
            s->update |= VSLLU_TEXT;
            return 1;
        case VSLM_LOOP_GETCHAR:
            if (wParam >= r.CellCount() || !lParam) return 0;
            *reinterpret_cast<wchar_t*>(lParam) = r.cells[wParam];
            return 1;
        case VSLM_LOOP_WRITECELLS: return WriteCells(s, wParam, reinterpret_cast<LoopCells*>(lParam));
        case VSLM_LOOP_READCELLS: return ReadCells(s, wParam, reinterpret_cast<LoopCells*>(lParam));
        case VSLM_LOOP_FILL:
            std::fill(r.cells.begin(), r.cells.end(), static_cast<wchar_t>(wParam));
            // The length is raised in every slot, as cells past it would not be painted. The
            // number of lines in use stays the same, so the fill shows on those lines alone.
            for (Line& line : r.lines) line.length = r.columns;
            s->update |= VSLLU_TEXT;
            InvalidateRect(s->hwnd, nullptr, FALSE);
            return 1;
        case VSLM_LOOP_LOAD: return Load(s, wParam, reinterpret_cast<const wchar_t*>(lParam));
        // Taken as given, in either order and unchecked against the ring; PaintSelection and
        // VSLM_LOOP_GETSELECTION put the ends in order when they use them.
        case VSLM_LOOP_SETSEL:
            s->selStart = static_cast<uint32_t>(wParam);
            s->selEnd = static_cast<uint32_t>(lParam);
            s->update |= VSLLU_TEXT;
            InvalidateRect(s->hwnd, nullptr, FALSE);
            return 1;
        case VSLM_LOOP_GETSEL:
            if (auto* p = reinterpret_cast<uint32_t*>(wParam)) *p = s->selStart;
            if (auto* p = reinterpret_cast<uint32_t*>(lParam)) *p = s->selEnd;
            return 1;
        case VSLM_LOOP_SELECT: return Select(s, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
        // Gives the first cell and the count, ordered and cut to the cells in use: ends of 60 and
        // 45 give 45 and 15. VSLM_LOOP_GETSEL hands out the raw ends instead, from which the
        // caller can tell where the selection began.
        case VSLM_LOOP_GETSELECTION: {
            const uint64_t total = r.CellCount();
            const uint64_t a = std::min<uint64_t>(std::min(s->selStart, s->selEnd), total);
            const uint64_t b = std::min<uint64_t>(std::max(s->selStart, s->selEnd), total);
            if (auto* p = reinterpret_cast<uint32_t*>(wParam)) *p = static_cast<uint32_t>(a);
            if (auto* p = reinterpret_cast<uint32_t*>(lParam)) *p = static_cast<uint32_t>(b - a);
            return 1;
        }
        case VSLM_LOOP_SETCOLOR:
            // The run list may have to grow. The exception is turned into a result of 0 here, as
            // it must not pass out through the window procedure into the system.
            try {
                r.SetColor(static_cast<COLORREF>(lParam));
            } catch (const std::bad_alloc&) {
                return 0;
            }
            s->update |= VSLLU_TEXT;
            return 1;
        case VSLM_LOOP_HITTEST:
        case VSLM_LOOP_HITTESTSCREEN: {
            const auto* p = reinterpret_cast<const POINT*>(wParam);
            if (!p) return 0;
            // A copy, so that the conversion from screen coordinates does not change the caller's
            // point.
            POINT q = *p;
            if (msg == VSLM_LOOP_HITTESTSCREEN) ScreenToClient(s->hwnd, &q);
            return PtInRect(&s->client, q) ? 1 : 0;
        }
        case VSLM_LOOP_SCROLLEND:
            if (wParam & 1) s->vpos = s->vmax;
            if (wParam & 2) {
                const int visible = std::max(1, (s->text.right - s->text.left) / s->cellWidth);
                const int col = static_cast<int>(r.column);
                // Moves the view only if the write column is out of sight, and then puts it at the
                // right edge: column 45 with 30 visible gives 45 - 30 + 1 = 16, showing 16 to 45.
                // The visible width and the limits are those of the last Layout.
                if (col < s->hpos || col >= s->hpos + visible) s->hpos = std::clamp(col - visible + 1, 0, s->hmax);
            }
            if (s->vbar) SetBar(s->vbar, s->vmax, s->vpos);
            if (s->hbar) SetBar(s->hbar, s->hmax, s->hpos);
            s->update |= VSLLU_TEXT;
            return 1;
        default: return 0;
    }
}

// The cell under a client point, clamped into the lines in use; false
// outside the text area.
bool CellAt(const LoopState* s, int x, int y, uint32_t* cell) {
    const POINT p{x, y};
    if (!PtInRect(&s->text, p)) return false;
    const LoopBuffer& r = s->ring;
    const int64_t col = std::min<int64_t>(s->hpos + (x - s->text.left) / s->cellWidth, r.columns - 1);
    const int64_t line = std::min<int64_t>(s->vpos + (y - s->text.top) / s->lineHeight, r.used - 1);
    *cell = static_cast<uint32_t>(line * r.columns + col);
    return true;
}

void Scroll(LoopState* s, HWND bar, WPARAM wParam) {
    const bool vertical = bar == s->vbar;
    // A reference, so the steps below change the view's position of whichever bar sent the
    // message; the clamp afterwards lets them overshoot freely.
    int& pos = vertical ? s->vpos : s->hpos;
    const int max = vertical ? s->vmax : s->hmax;
    const int page = std::max(1, PowerFloor(max) / 5);
    switch (LOWORD(wParam)) {
        case SB_LINEUP: --pos; break;
        case SB_LINEDOWN: ++pos; break;
        case SB_PAGEUP: pos -= page; break;
        case SB_PAGEDOWN: pos += page; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: pos = static_cast<short>(HIWORD(wParam)); break;
        default: break;
    }
    pos = std::clamp(pos, 0, max);
    SetBar(bar, max, pos);
    // Brings the keyboard back to the control after the bar was used, so that typing still reaches
    // the parent as notifications.
    SetFocus(s->hwnd);
    s->update |= VSLLU_TEXT;
    InvalidateRect(s->hwnd, nullptr, FALSE);
}

// Gives back a complete state or null. The bars are made hidden and without size; the first Layout
// places them and shows those needed.
LoopState* Create(HWND hwnd) {
    auto* s = new (std::nothrow) LoopState;
    if (!s) return nullptr;
    s->hwnd = hwnd;
    GetClientRect(hwnd, &s->client);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE));
    s->hbar = CreateWindowExW(0, L"Scrollbar", L"H", WS_CHILD, 0, 0, 0, 0, hwnd, reinterpret_cast<HMENU>(1), instance, nullptr);
    s->vbar = CreateWindowExW(0, L"Scrollbar", L"V", WS_CHILD | SBS_VERT, 0, 0, 0, 0, hwnd, reinterpret_cast<HMENU>(2),
                              instance, nullptr);
    // On failure the bars need no clean-up here: WM_CREATE then answers -1, the system destroys
    // the window, and its children go with it.
    if (!s->buffer.Make(hwnd, s->client.right, s->client.bottom) || !s->ring.Make(20, 50, s->firstColor)) {
        s->buffer.Free();
        delete s;
        return nullptr;
    }
    return s;
}

LRESULT CALLBACK LOOP_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        LoopState* s = Create(hwnd);
        if (!s) return -1;
        VSL_SetState(hwnd, s);
        return 0;
    }
    auto* s = VSL_GetState<LoopState>(hwnd);
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    LRESULT common = 0;
    // Shared messages are tried first, even for a window without state: s may be null in this
    // call.
    if (VSL_CommonMessage(hwnd, s, msg, wParam, VSLLU_ALL, &common)) return common;
    // Messages also arrive before WM_CREATE and after WM_DESTROY. The control's own get a failure
    // result and the rest the default handling; nothing past this block needs to check s.
    if (!s) {
        switch (msg) {
            case VSLM_SETPROP: case VSLM_GETPROP: case VSLM_SETINFO: case VSLM_GETINFO: case VSLM_LOOP_REDRAW:
            case VSLM_LOOP_LOAD:
                return kVslNoState;
            default:
                if (msg >= VSLM_LOOP_GETSIZE && msg <= VSLM_LOOP_SCROLLEND) return 0;
                return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
    }
    switch (msg) {
        case WM_DESTROY:
            s->buffer.Free();
            delete s;
            // Cleared because further messages, WM_NCDESTROY among them, follow this one and would
            // otherwise find the deleted state.
            VSL_SetState(hwnd, nullptr);
            return 0;
        case WM_SIZE:
            if (VSL_Resized(s, wParam, lParam, VSLLU_ALL)) s->buffer.Make(hwnd, LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s->focus = msg == WM_SETFOCUS;
            InvalidateRect(hwnd, nullptr, FALSE);
            Notify(s, msg == WM_SETFOCUS ? VSLN_LOOP_SETFOCUS : VSLN_LOOP_KILLFOCUS, 0, 0, 0);
            return 0;
        case WM_PAINT:
            VSL_OnPaintBuffered(hwnd, s, [s](HDC dc) {
                if (s->update & VSLLU_ALL) Paint(dc, s);
            });
            return 0;
        case WM_GETDLGCODE:
            // In a dialog these two keys close it or move the focus. Unless the window has the
            // VSLLS_ESCTAB style they are left to the dialog; the remaining keys are claimed
            // below.
            if ((wParam == VK_ESCAPE || wParam == VK_TAB) && !(GetWindowLongW(hwnd, GWL_STYLE) & VSLLS_ESCTAB)) return 0;
            return DLGC_WANTCHARS | DLGC_DEFPUSHBUTTON | DLGC_WANTALLKEYS | DLGC_WANTARROWS;
        case WM_HSCROLL:
        case WM_VSCROLL: {
            HWND bar = reinterpret_cast<HWND>(lParam);
            // Messages from the control's own two bars alone are acted on, as Scroll takes
            // whatever is not the vertical bar for the horizontal one.
            if (bar && (bar == s->hbar || bar == s->vbar)) Scroll(s, bar, wParam);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            const int delta = static_cast<short>(HIWORD(wParam));
            // One wheel notch is 120 and moves one line; turning forward gives a positive delta
            // and moves towards older lines, so 240 goes up two.
            s->vpos = std::clamp(s->vpos - delta / 120, 0, s->vmax);
            if (s->vbar) SetBar(s->vbar, s->vmax, s->vpos);
            s->update |= VSLLU_TEXT;
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            uint32_t cell = 0;
            if (CellAt(s, x, y, &cell)) {
                // With Shift the old start stays as the anchor and the click moves the end alone.
                // Without it both ends meet at the cell, which leaves the selection empty until
                // the mouse is dragged.
                if (!(wParam & MK_SHIFT)) s->selStart = cell;
                s->selEnd = cell;
                s->capture = 1;
                SetCapture(hwnd);
                s->update |= VSLLU_TEXT;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            SetFocus(hwnd);
            Notify(s, VSLN_LOOP_LBUTTONDOWN, x, y, 0);
            return 0;
        }
        case WM_MOUSEMOVE: {
            VSL_ShowCursor(IDC_ARROW);
            if (!s->capture) return 0;
            // Pointers outside the text area select up to its nearest cell.
            const int cx = std::clamp(x, static_cast<int>(s->text.left), std::max<int>(s->text.left, s->text.right - 1));
            // The right and bottom edges count as outside for PtInRect, hence the - 1. The max
            // keeps the upper bound from falling below the lower one in an empty text area, which
            // std::clamp does not allow.
            const int cy = std::clamp(y, static_cast<int>(s->text.top), std::max<int>(s->text.top, s->text.bottom - 1));
            uint32_t cell = 0;
            // Moves within the same cell cause no repaint. The cell under the pointer is the
            // exclusive end: dragging from 10 to 15 selects 10 to 14.
            if (CellAt(s, cx, cy, &cell) && cell != s->selEnd) {
                s->selEnd = cell;
                s->update |= VSLLU_TEXT;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            return 0;
        }
        case WM_LBUTTONUP:
            if (s->capture) {
                s->capture = 0;
                ReleaseCapture();
            }
            return 0;
        case WM_RBUTTONDOWN: {
            uint32_t cell = 0;
            const uint32_t a = std::min(s->selStart, s->selEnd), b = std::max(s->selStart, s->selEnd);
            // A right click inside the selection keeps it, so the parent can act on it when
            // notified; elsewhere it empties the selection and moves it to the cell. For 45 to 60,
            // cell 59 keeps it and cell 60 does not.
            if (CellAt(s, x, y, &cell) && !(a != b && cell >= a && cell < b)) {
                s->selStart = s->selEnd = cell;
                s->update |= VSLLU_TEXT;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            SetFocus(hwnd);
            Notify(s, VSLN_LOOP_RBUTTONDOWN, x, y, 0);
            return 0;
        }
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
            Notify(s, msg == WM_LBUTTONDBLCLK ? VSLN_LOOP_LBUTTONDBLCLK : VSLN_LOOP_RBUTTONDBLCLK, x, y, 0);
            return 0;
        case WM_CHAR:
            // Read-only holds back this notification alone: key-down notices still go out, and the
            // parent can still write to the ring.
            if (!s->readOnly) Notify(s, VSLN_LOOP_CHAR, 0, 0, static_cast<uint32_t>(wParam));
            return 0;
        case WM_KEYDOWN: Notify(s, VSLN_LOOP_KEYDOWN, 0, 0, static_cast<uint32_t>(wParam)); return 0;
        case VSLM_SETPROP: return SetProp(s, wParam, lParam);
        case VSLM_GETPROP: return GetProp(s, wParam, lParam);
        case VSLM_SETINFO: return SetInfo(s, reinterpret_cast<const LoopInfo*>(lParam));
        case VSLM_GETINFO: return GetInfo(s, reinterpret_cast<LoopInfo*>(lParam));
        default:
            // Ring messages are recognised by number, so a new one has to lie between these two to
            // reach RingMessage; the check for windows without state uses the same range.
            if (msg >= VSLM_LOOP_GETSIZE && msg <= VSLM_LOOP_SCROLLEND) return RingMessage(s, msg, wParam, lParam);
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

// State is kept per window, so one registration serves several controls side by side.
ATOM LOOP_Register(HINSTANCE instance) { return VSL_RegisterClass(instance, L"VslLoopEditClass", LOOP_WndProc); }
