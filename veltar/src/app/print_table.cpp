// The printed table: layout by text extents on the target device, then
// framed cells drawn row by row until the page is full.
#include "app/print_table.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <new>

#include "foundation/str_buf.h"

namespace {

// Sizes a grid of text cells for an output device and draws it, with one header row at most.
// Callers make a table with PTB_Create, fill it through the setters, measure or draw it, and
// release it with PTB_Free. PTB_GetHeight and PTB_Draw both run Layout, which writes the column
// widths and row heights into the table itself, so those fields fit only the last device and width
// used. Layout sizes each column from its texts and limits, then hands several columns to Shrink
// when they are too wide or to Spread when they should fill the width. DrawRow reads the finished
// widths.
FontSpec Arial(int32_t height, uint32_t weight) {
    FontSpec f{};
    f.height = height;
    f.weight = weight;
    std::wcscpy(f.face, L"Arial");
    return f;
}

// Resolution of dc; 96 when the device gives none.
int DpiOf(HDC dc, int index) {
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, index) : 0;
    return dpi > 0 ? dpi : 96;
}

// Converts 1/96 inch to device pixels for each axis, rounding to the nearest pixel. A row height
// of 15 at 600 dpi gives 15 * 600 / 96 = 93.75, so 94.
struct Scale {
    int x, y;
    int H(int v) const { return MulDiv(v, x, 96); }
    int V(int v) const { return MulDiv(v, y, 96); }
};

// Measures with the font currently selected into dc, so the caller must select the right one
// first. A missing or empty text counts as 0 wide.
int TextWidth(HDC dc, const StrBufW* text) {
    if (text == nullptr || text->length == 0) return 0;
    SIZE size{};
    GetTextExtentPoint32W(dc, text->text, static_cast<int>(text->length), &size);
    return size.cx;
}

// Cells lie row by row: in a table of 4 columns, row 2, column 1 is index 9. Nothing is checked
// here, so callers must stay inside the table. The cast keeps the product from wrapping at 32
// bits.
PrintTableCell* CellAt(PrintTable* t, uint32_t row, uint32_t column) {
    return &t->cells[static_cast<size_t>(row) * t->columnCount + column];
}

// The checks shared by the setters: 0 or the result to give back.
int CheckCell(const PrintTable* t, uint32_t row, uint32_t column) {
    // The range test comes before the cells test, so a table without rows gives ERROR_BAD_COMMAND,
    // not ERROR_OUTOFMEMORY.
    if (t == nullptr || column >= t->columnCount || row >= t->rowCount) return ERROR_BAD_COMMAND;
    if (t->cells == nullptr) return ERROR_OUTOFMEMORY;
    return 0;
}

// text := the formatted text, or unchanged when memory runs out.
int SetText(StrBufW*& text, const wchar_t* format, va_list args) {
    StrBufW* fresh = UTL_CreateStrBufW(L"");
    if (fresh == nullptr) return ERROR_OUTOFMEMORY;
    // A null format skips the printing and leaves the new text empty, which is how a text can be
    // cleared.
    if (format != nullptr && UTL_VPrintfStrBufW(fresh, format, args) != 0) {
        UTL_FreeStrBufW(fresh);
        return ERROR_OUTOFMEMORY;
    }
    // The old buffer goes only after the formatting is done, so an argument may point into the
    // very text being replaced.
    UTL_FreeStrBufW(text);
    text = fresh;
    return 0;
}

// Every column grows to its widest text (with the margins) in font.
template <typename TextOf>
void GrowToTexts(PrintTable* t, HDC dc, const FontSpec& font, int margins, TextOf textOf, uint32_t rows) {
    // The font is made for dc, so the extents match what PTB_Draw later prints with the same font
    // settings.
    HFONT f = VSL_MakeScaledFont(dc, &font, nullptr);
    HGDIOBJ old = SelectObject(dc, f);
    for (uint32_t c = 0; c < t->columnCount; ++c)
        for (uint32_t r = 0; r < rows; ++r)
            t->columns[c].width = std::max(t->columns[c].width, TextWidth(dc, textOf(r, c)) + margins);
    // The font must be out of the device context before it is deleted.
    SelectObject(dc, old);
    DeleteObject(f);
}

// Every column before the last gets widthOf(column); the last what is left of W.
template <typename WidthOf>
void Share(PrintTable* t, int W, WidthOf widthOf) {
    // The rounding of the earlier columns ends up in the last one, so the widths add up to exactly
    // W. At least one column is required, which Layout checks.
    int used = 0;
    for (uint32_t c = 0; c + 1 < t->columnCount; ++c) {
        t->columns[c].width = widthOf(t->columns[c], c);
        used += t->columns[c].width;
    }
    t->columns[t->columnCount - 1].width = W - used;
}

int Sum(const PrintTable* t) {
    int sum = 0;
    for (uint32_t c = 0; c < t->columnCount; ++c) sum += t->columns[c].width;
    return sum;
}

// Fits columns with the sum G into the smaller W. The column furthest above its minimum is cut
// first, then all share what is still too much. Widths 300, 100, 100 without minimums and W = 300:
// the average is 166, the first column would drop to 100 but stops at 166, and F becomes 366.
// Scaling by 300 / 366 gives 136 and 82, and the last column takes the remaining 82.
void Shrink(PrintTable* t, const Scale& s, int W, int G) {
    const int n = static_cast<int>(t->columnCount);
    int S = 0, chosen = -1, excess = 0;
    for (int c = 0; c < n; ++c) {
        const int minimum = s.H(t->columns[c].minWidth);
        S += minimum;
        // The strict comparison keeps the first of equal columns, and chosen stays -1 when no
        // column exceeds its minimum.
        if (t->columns[c].width - minimum > excess) {
            excess = t->columns[c].width - minimum;
            chosen = c;
        }
    }
    int F = G;
    const int average = G / n;
    if (chosen >= 0 && average < t->columns[chosen].width) {
        PrintTableColumn& col = t->columns[chosen];
        // The cut column goes below neither the average nor its own minimum, so one long text
        // cannot make its column narrower than a typical one.
        const int floor = std::max(average, s.H(col.minWidth));
        const int cut = col.width - (G - W);
        col.width = cut > floor ? cut : floor;
        F = Sum(t);
    }
    if (W < F - S) {
        Share(t, W, [&](const PrintTableColumn& col, uint32_t) { return MulDiv(col.width, W, F); });
    } else if (F - S > 0) {
        // Only the part above the minimum is scaled. When the cut above removed the whole
        // overflow, F equals W and the columns keep their widths.
        Share(t, W, [&](const PrintTableColumn& col, uint32_t) {
            const int minimum = s.H(col.minWidth);
            return minimum + MulDiv(col.width - minimum, W - S, F - S);
        });
    } else {
        // Every column is at its minimum already: they keep it.
        Share(t, W, [&](const PrintTableColumn& col, uint32_t) { return s.H(col.minWidth); });
    }
}

// Widens columns with the sum G to fill W. Widths 100, 100, 100 with W = 600 have an equal share
// of 100 each. If the first has a maximum of 150 it is capped there, and the other two split 450
// in proportion to their widths, 225 each.
void Spread(PrintTable* t, const Scale& s, int W, int G) {
    const int n = static_cast<int>(t->columnCount);
    const int share = (W - G) / n;
    int C = 0, uncapped = 0;
    for (int c = 0; c < n; ++c) {
        PrintTableColumn& col = t->columns[c];
        const int maximum = s.H(col.maxWidth);
        if (maximum > 0 && col.width + share >= maximum) {
            col.width = maximum;
            col.capped = 1;
            C += maximum;
        } else {
            uncapped += col.width;
        }
    }
    // The uncapped columns share what the capped ones leave, in proportion
    // to their widths; a capped column that had to grow to its maximum is
    // not counted twice.
    Share(t, W, [&](const PrintTableColumn& col, uint32_t) {
        // The test on uncapped keeps MulDiv from a zero divisor when all columns are capped. The
        // last column still takes the rest of W, whatever its maximum.
        return col.capped || uncapped <= 0 ? col.width : MulDiv(col.width, W - C, uncapped);
    });
}

// Starts each column at its minimum plus the header margins, grows it to its texts, applies the
// maximum, and only then compares the sum with W. It starts afresh on each call, so the texts and
// limits may change between two layouts.
int Layout(PrintTable* t, HDC dc, int W) {
    if (t->columnCount == 0 || t->columns == nullptr) return ERROR_OUTOFMEMORY;
    const Scale s{DpiOf(dc, LOGPIXELSX), DpiOf(dc, LOGPIXELSY)};
    const int hm = s.H(t->headerMargins[0] + t->headerMargins[2]);
    for (uint32_t c = 0; c < t->columnCount; ++c) t->columns[c].width = s.H(t->columns[c].minWidth) + hm;
    // Cleared first so that a header hidden since the last layout adds no height.
    t->headerPixels = 0;
    if (t->headerShown) {
        GrowToTexts(t, dc, t->headerFont, hm, [t](uint32_t, uint32_t c) { return t->columns[c].header; }, 1);
        t->headerPixels = s.V(t->headerHeight);
    }
    const int cm = s.H(t->cellMargins[0] + t->cellMargins[2]);
    if (t->cells != nullptr)
        GrowToTexts(t, dc, t->cellFont, cm, [t](uint32_t r, uint32_t c) { return CellAt(t, r, c)->text; },
                    t->rowCount);
    t->rowPixels = s.V(t->rowHeight);
    for (uint32_t c = 0; c < t->columnCount; ++c) {
        PrintTableColumn& col = t->columns[c];
        const int maximum = s.H(col.maxWidth);
        // The maximum wins over the text: a text wider than it does not widen the column.
        if (maximum > 0) col.width = std::min(col.width, maximum);
        col.capped = 0;
    }
    const int G = Sum(t);
    // A single column has nothing to share with, so it takes W directly when it is too wide or the
    // table should fill the width. Otherwise it keeps its natural width.
    if (t->columnCount == 1) {
        if (G > W || t->fitWidth) t->columns[0].width = W;
    } else if (G > W) {
        Shrink(t, s, W, G);
    } else if (t->fitWidth) {
        Spread(t, s, W, G);
    }
    return 0;
}

void DrawRow(PrintTable* t, HDC dc, int left, int y, int height, const int32_t* margins, const Scale& s,
             bool header, uint32_t row) {
    int x = left;
    for (uint32_t c = 0; c < t->columnCount; ++c) {
        const int width = t->columns[c].width;
        // Rectangle leaves out its right and bottom edges, so the extra pixel makes neighbouring
        // cells share one frame line. A cell at 0 with width 50 gets its right edge at pixel 50,
        // where the next cell begins.
        if (t->frame) Rectangle(dc, x, y, x + width + 1, y + height + 1);
        RECT inner{x + s.H(margins[0]), y + s.V(margins[1]), x + width - s.H(margins[2]),
                   y + height - s.V(margins[3])};
        if (header) {
            const StrBufW* text = t->columns[c].header;
            if (text != nullptr && text->length)
                DrawTextW(dc, text->text, static_cast<int>(text->length), &inner,
                          DT_CENTER | DT_NOCLIP | DT_NOPREFIX);
        } else {
            const PrintTableCell* cell = CellAt(t, row, c);
            if (cell->text != nullptr && cell->text->length)
                DrawTextW(dc, cell->text->text, static_cast<int>(cell->text->length), &inner,
                          DT_NOCLIP | DT_NOPREFIX);
            // The suffix goes into the same rectangle as the text, against the right margin.
            // Layout does not count its width.
            if (cell->suffix != 0) DrawTextW(dc, &cell->suffix, 1, &inner, DT_RIGHT | DT_NOCLIP | DT_NOPREFIX);
        }
        x += width;
    }
}

}  // namespace

// Zeroed memory leaves the columns and cells pointers null until they are allocated, which
// PTB_Free tests, so a table that fails halfway can be handed to it. Zero rows or columns are
// allowed and leave the matching array null.
PrintTable* PTB_Create(uint32_t rows, uint32_t columns) {
    auto* t = static_cast<PrintTable*>(std::calloc(1, sizeof(PrintTable)));
    if (t == nullptr) return nullptr;
    t->rowCount = rows;
    t->columnCount = columns;
    t->titleFont = Arial(14, 400);
    t->headerFont = Arial(12, 700);
    t->cellFont = Arial(11, 400);
    t->titleHeight = 18;
    t->headerHeight = 16;
    t->rowHeight = 15;
    const int32_t headerMargins[4] = {3, 2, 3, 2};
    std::copy(headerMargins, headerMargins + 4, t->headerMargins);
    std::fill(t->cellMargins, t->cellMargins + 4, 2);
    t->frame = 1;
    t->lineWidth = 0.6;
    t->fitWidth = 1;
    bool ok = true;
    if (columns > 0) {
        t->columns = static_cast<PrintTableColumn*>(std::calloc(columns, sizeof(PrintTableColumn)));
        ok = t->columns != nullptr;
        for (uint32_t c = 0; ok && c < columns; ++c) ok = (t->columns[c].header = UTL_CreateStrBufW(L"")) != nullptr;
    }
    const size_t cellCount = static_cast<size_t>(rows) * columns;
    if (ok && cellCount > 0) {
        t->cells = static_cast<PrintTableCell*>(std::calloc(cellCount, sizeof(PrintTableCell)));
        ok = t->cells != nullptr;
        for (size_t i = 0; ok && i < cellCount; ++i) ok = (t->cells[i].text = UTL_CreateStrBufW(L"")) != nullptr;
    }
    if (!ok) {
        PTB_Free(t);
        return nullptr;
    }
    return t;
}

// The table owns its texts and both arrays, so the texts are freed first, while the arrays that
// hold their pointers still exist.
int PTB_Free(PrintTable* table) {
    if (table == nullptr) return ERROR_BAD_COMMAND;
    if (table->columns != nullptr)
        for (uint32_t c = 0; c < table->columnCount; ++c) UTL_FreeStrBufW(table->columns[c].header);
    if (table->cells != nullptr)
        for (size_t i = 0; i < static_cast<size_t>(table->rowCount) * table->columnCount; ++i)
            UTL_FreeStrBufW(table->cells[i].text);
    std::free(table->columns);
    std::free(table->cells);
    std::free(table);
    return 0;
}

int PTB_SetHeaderText(PrintTable* table, uint32_t column, const wchar_t* format, ...) {
    if (table == nullptr || column >= table->columnCount) return ERROR_BAD_COMMAND;
    if (table->columns == nullptr) return ERROR_OUTOFMEMORY;
    va_list args;
    va_start(args, format);
    const int r = SetText(table->columns[column].header, format, args);
    va_end(args);
    // Set only when the text was stored. An empty text shows the row too; PTB_SetStyle with
    // PTS_HEADERSHOWN can hide it again.
    if (r == 0) table->headerShown = 1;
    return r;
}

// The limits are stored as given and take effect at the next layout.
int PTB_SetColumnWidth(PrintTable* table, uint32_t column, int32_t minWidth, int32_t maxWidth) {
    if (table == nullptr || column >= table->columnCount) return ERROR_BAD_COMMAND;
    if (table->columns == nullptr) return ERROR_OUTOFMEMORY;
    table->columns[column].minWidth = minWidth;
    table->columns[column].maxWidth = maxWidth;
    return 0;
}

int PTB_SetCellText(PrintTable* table, uint32_t row, uint32_t column, const wchar_t* format, ...) {
    if (const int bad = CheckCell(table, row, column)) return bad;
    va_list args;
    va_start(args, format);
    const int r = SetText(CellAt(table, row, column)->text, format, args);
    va_end(args);
    return r;
}

int PTB_SetCellSuffix(PrintTable* table, uint32_t row, uint32_t column, wchar_t suffix) {
    if (const int bad = CheckCell(table, row, column)) return bad;
    CellAt(table, row, column)->suffix = suffix;
    return 0;
}

// Fields whose mask bit is clear are not read, so the caller need fill in only the ones it
// selects.
int PTB_SetStyle(PrintTable* table, const PrintTableStyle* style) {
    if (table == nullptr || style == nullptr) return ERROR_BAD_COMMAND;
    const uint32_t m = style->mask;
    if (m & PTS_FRAME) table->frame = style->frame;
    if (m & PTS_LINEWIDTH) table->lineWidth = style->lineWidth;
    if (m & PTS_FITWIDTH) table->fitWidth = style->fitWidth;
    if (m & PTS_TITLEROW) table->titleRow = style->titleRow;
    if (m & PTS_TITLEHEIGHT) table->titleHeight = style->titleHeight;
    if (m & PTS_TITLEFONT) table->titleFont = style->titleFont;
    if (m & PTS_HEADERSHOWN) table->headerShown = style->headerShown;
    if (m & PTS_HEADERHEIGHT) table->headerHeight = style->headerHeight;
    if (m & PTS_HEADERFONT) table->headerFont = style->headerFont;
    if (m & PTS_HEADERMARGINS) std::copy(style->headerMargins, style->headerMargins + 4, table->headerMargins);
    if (m & PTS_ROWHEIGHT) table->rowHeight = style->rowHeight;
    if (m & PTS_CELLFONT) table->cellFont = style->cellFont;
    if (m & PTS_CELLMARGINS) std::copy(style->cellMargins, style->cellMargins + 4, table->cellMargins);
    return 0;
}

// Counts all rows, whether or not they fit on a page: at 96 dpi the default header of 16 and ten
// rows of 15 give 166. It draws nothing but does replace the stored widths.
int PTB_GetHeight(PrintTable* table, HDC dc, int width, int* height) {
    if (table == nullptr) return ERROR_BAD_COMMAND;
    if (const int r = Layout(table, dc, width)) return r;
    const int total = table->headerPixels + static_cast<int>(table->rowCount) * table->rowPixels;
    if (height != nullptr) *height = total;
    return 0;
}

int PTB_Draw(PrintTable* table, HDC dc, const RECT* rect, int* drawnHeight) {
    // Written before the checks so that each early return reports nothing drawn.
    if (drawnHeight != nullptr) *drawnHeight = 0;
    if (table == nullptr || rect == nullptr || dc == nullptr) return ERROR_BAD_COMMAND;
    if (table->columnCount == 0) return table->rowCount == 0 ? 0 : ERROR_OUT_OF_PAPER;
    if (const int r = Layout(table, dc, rect->right - rect->left)) return r;
    const Scale s{DpiOf(dc, LOGPIXELSX), DpiOf(dc, LOGPIXELSY)};
    // Tested before any drawing object is made or selected, so there is nothing to restore.
    if (table->headerShown && rect->top + table->headerPixels > rect->bottom) return ERROR_OUT_OF_PAPER;

    // The width is rounded to whole pixels: 0.6 at 600 dpi is 3.75, so 4.
    HPEN pen = CreatePen(PS_SOLID, static_cast<int>(s.x * table->lineWidth / 96 + 0.5), RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const COLORREF oldColor = SetTextColor(dc, RGB(0, 0, 0));
    // DrawTextW needs the default alignment, from the top left and without the current position.
    const UINT oldAlign = SetTextAlign(dc, 0);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    int y = rect->top, drawn = 0;
    if (table->headerShown) {
        HFONT f = VSL_MakeScaledFont(dc, &table->headerFont, nullptr);
        HGDIOBJ oldFont = SelectObject(dc, f);
        DrawRow(table, dc, rect->left, y, table->headerPixels, table->headerMargins, s, true, 0);
        SelectObject(dc, oldFont);
        DeleteObject(f);
        y += table->headerPixels;
        drawn += table->headerPixels;
    }
    HFONT f = VSL_MakeScaledFont(dc, &table->cellFont, nullptr);
    HGDIOBJ oldFont = SelectObject(dc, f);
    uint32_t row = 0;
    // Only whole rows are drawn. At 96 dpi with a height of 100, the header of 16 and five rows of
    // 15 reach 91; a sixth would end at 106.
    for (; row < table->rowCount && y + table->rowPixels <= rect->bottom; ++row) {
        DrawRow(table, dc, rect->left, y, table->rowPixels, table->cellMargins, s, false, row);
        y += table->rowPixels;
        drawn += table->rowPixels;
    }
    // The old objects go back before the font and pen are deleted, and the device context leaves
    // with the settings it came with.
    SelectObject(dc, oldFont);
    DeleteObject(f);
    SetBkMode(dc, oldMode);
    SetTextAlign(dc, oldAlign);
    SetTextColor(dc, oldColor);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    if (drawnHeight != nullptr) *drawnHeight = drawn;
    return row < table->rowCount ? ERROR_OUT_OF_PAPER : 0;
}

int PTB_GetPrintArea(HDC dc, const int32_t* margins, RECT* area) {
    if (area == nullptr) return ERROR_BAD_COMMAND;
    static const int32_t kTenMillimetres[4] = {1000, 1000, 1000, 1000};
    const int32_t* m = margins != nullptr ? margins : kTenMillimetres;
    const int dx = DpiOf(dc, LOGPIXELSX), dy = DpiOf(dc, LOGPIXELSY);
    const int offX = GetDeviceCaps(dc, PHYSICALOFFSETX), offY = GetDeviceCaps(dc, PHYSICALOFFSETY);
    // The device's origin is the corner of the printable area, not of the sheet, hence the offset.
    // At 600 dpi a margin of 1000 is 236 pixels; with an offset of 100 the area starts at 136. A
    // margin inside the unprintable edge gives 0.
    area->left = std::max(0, MulDiv(m[0], dx, 2540) - offX);
    area->top = std::max(0, MulDiv(m[1], dy, 2540) - offY);
    area->right = std::min(GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, PHYSICALWIDTH) - MulDiv(m[2], dx, 2540) - offX);
    area->bottom =
        std::min(GetDeviceCaps(dc, VERTRES), GetDeviceCaps(dc, PHYSICALHEIGHT) - MulDiv(m[3], dy, 2540) - offY);
    // Margins that overlap leave one pixel instead of a negative size.
    if (area->right < area->left) area->right = area->left + 1;
    if (area->bottom < area->top) area->bottom = area->top + 1;
    return 0;
}

// Gives the same resolutions that the layout and drawing scale with, including the fallback.
int PTB_GetDpi(HDC dc, int* x, int* y) {
    const int dx = DpiOf(dc, LOGPIXELSX);
    if (x != nullptr) *x = dx;
    if (y != nullptr) *y = DpiOf(dc, LOGPIXELSY);
    return dx;
}
