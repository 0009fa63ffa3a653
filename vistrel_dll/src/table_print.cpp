// The table on other device contexts: painting into a DC, auto-sizing,
// print height and page-by-page printing. Painting and printing work on a
// copy of the state with its own columns; rows and cells are the window's,
// read only, so the window itself never changes.
#include <memory>
#include <new>

#include "platform/core/plt_printf.h"
#include "vistrel_dll/src/table_internal.h"

namespace {

// Two ways of working meet here. TBL_PaintDC and TBL_Print lay the caller's TablePrintInfo over a
// private TableState and draw from that, while TBL_AutoSize and TBL_GetPrintHeight work directly
// on the state they are given and do change it. Printing goes by pages: PrintRows treats title,
// column header and rows as one run of numbered lines, draws those that fit and moves
// info->startLine past them. The caller repeats TBL_Print with TPI_STARTROW set while it returns
// 1; a 1 with startLine unmoved means that nothing was printed. Stored sizes are in 96-dpi units
// and become device pixels only for the DC in use.
std::unique_ptr<TableState> WorkingCopy(const TableState* s, const TablePrintInfo* info) {
    std::unique_ptr<TableState> copy;
    try {
        copy = std::make_unique<TableState>(*s);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    copy->noScrollBars = true;
    // The copy gives up the handles of the editor, its font and the scroll bars, so code run on
    // the copy cannot reach the window's.
    copy->editor = nullptr;
    copy->editFont = nullptr;
    copy->hscroll.hwnd = copy->vscroll.hwnd = nullptr;
    copy->hscroll.shown = copy->vscroll.shown = 0;
    // A layout still pending is done with the window's own settings, before the caller's fields
    // replace them; its result stays in the copy.
    if ((copy->update & TUPD_LAYOUT) && copy->memDC) {
        copy->layoutResult = TBL_Layout(copy->memDC, copy.get());
        copy->update &= ~static_cast<uint32_t>(TUPD_LAYOUT);
    }
    if (info) {
        const uint32_t m = info->mask;
        if (m & TPI_RECT) copy->rect = RECT{info->rect.left, info->rect.top, info->rect.right, info->rect.bottom};
        if (m & TPI_MONO) copy->monochrome = info->monochrome;
        if (m & TPI_FRAME) {
            copy->border = info->frame;
            copy->borderColor = info->frameColor;
            copy->bkColor = info->bkColor;
            copy->margin = info->margin;
        }
        if (m & TPI_TITLE) {
            copy->titleVisible = info->titleVisible;
            // A null title keeps the window's text, while visibility, colour and font still come
            // from info.
            if (info->title) copy->title = info->title;
            copy->titleColor = info->titleColor;
            copy->titleFont = info->titleFont;
        }
        if (m & TPI_READONLY) copy->readOnly = info->readOnly;
        if (m & TPI_ENTERMOVE) copy->enterMove = info->enterMove;
        if (m & TPI_EMPHASIS) {
            copy->emphasis = info->emphasis;
            copy->emphColor = info->emphColor;
        }
        if (m & TPI_USERVALUE) copy->userValue = info->userValue;
        if (m & TPI_PRINTFLAGS) copy->printFlags = info->printFlags;
    }
    // The cells are the window's: clamping is the window's business.
    copy->update = TUPD_ALL;
    return copy;
}

// Rectangle leaves out the right and bottom edge, so callers pass both one pixel larger. A box
// from x to x + w + 1 then has its right border on x + w, the same pixels as the left border of
// its neighbour.
void Box(HDC dc, const RECT& rc, COLORREF pen, double width, COLORREF fill) {
    VslSelect p(dc, CreatePen(PS_SOLID, VSL_PenWidth(dc, width), pen));
    VslSelect b(dc, CreateSolidBrush(fill));
    Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
}

// VSL_LineTo lets dots and dashes grow with the resolution of the device. As with LineTo, the end
// point itself is not drawn, hence the extra pixel in the outline's calls.
void Line(HDC dc, int x1, int y1, int x2, int y2) {
    MoveToEx(dc, x1, y1, nullptr);
    VSL_LineTo(dc, x2, y2);
}

// Fits the row header and the visible columns to their widest text. With exact a width may also
// shrink, otherwise it only grows. Widths are stored in 96-dpi units but total is in device
// pixels: text 600 pixels wide at 600 dpi gives 96, and margins of 3 on both sides make it 102.
// Hidden columns keep their width and add nothing to total.
void AutoSizeState(TableState* s, HDC dc, int* total, bool exact) {
    const int lpx = GetDeviceCaps(dc, LOGPIXELSX);
    int sum = 0;
    if (s->rowHdr.visible) {
        int widest = 0;
        if (s->rowHdr.flags & THF_OWNTEXT) {
            for (const TableRowRec& r : s->rows) widest = std::max<int>(widest, TBL_TextSize(dc, s->rowHdr.font, r.header).cx);
        } else {
            // Numbered rows are not measured one by one; a row of eights with the digit count of
            // the row count stands for them.
            const std::wstring eights(static_cast<size_t>(TBL_Digits(s->rowCount)), L'8');
            widest = TBL_TextSize(dc, s->rowHdr.font, eights.c_str()).cx;
        }
        const uint32_t width = static_cast<uint32_t>(MulDiv(widest, 96, lpx) + s->cellMargin.left + s->cellMargin.right + 1);
        if (exact || width > s->rowHdr.size) s->rowHdr.size = width;
        sum += MulDiv(static_cast<int>(s->rowHdr.size), lpx, 96);
    }
    for (uint32_t c = 0; c < s->columnCount; ++c) {
        TableColumnRec& col = s->columns[c];
        if (!col.visible) continue;
        int widest = 0;
        if (s->colHdr.visible) {
            widest = TBL_TextSize(dc, s->colHdr.font, TBL_ColumnCaption(s, c).c_str()).cx;
        }
        {
            VslSelect font(dc, VSL_MakeScaledFont(dc, &col.font, nullptr));
            // Measures each row, not just those in view, so the cost grows with rows times visible
            // columns.
            for (uint32_t r = 0; r < s->rowCount; ++r) widest = std::max<int>(widest, TBL_MeasureCell(dc, s, c, r).cx);
        }
        const uint32_t width = static_cast<uint32_t>(MulDiv(widest, 96, lpx) + s->cellMargin.left + s->cellMargin.right);
        if (exact || width > col.width) col.width = width;
        sum += TBL_ColumnPixels(dc, s, c);
    }
    if (total) *total = sum;
}

// Draws the lines from start that fit into rect; the next line to print
// and whether lines remain.
int PrintRows(HDC dc, TableState* s, const RECT& rect, int32_t* start) {
    // Scrolling goes back to the first row and column so that the window's position has no effect
    // on the page. The layout has to come before the line count, which reads titleBox.cy and the
    // row heights for this device.
    s->rect = rect;
    s->update |= TUPD_ALL;
    s->vscroll.first = s->hscroll.first = 0;
    s->layoutResult = TBL_Layout(dc, s);
    s->update &= ~static_cast<uint32_t>(TUPD_ALL);
    // The caller's start line is left as it was.
    if (s->layoutResult) return 1;
    const bool mono = s->monochrome != 0;
    const int titleLines = s->titleVisible ? 1 : 0, headerLines = s->colHdr.visible ? 1 : 0;
    const int headerH = s->colHdr.visible ? VSL_ScaleY(dc, static_cast<int>(s->colHdr.size)) : 0;
    const int height = rect.bottom - rect.top;

    // Which lines fit.
    int line = std::max(0, *start), used = 0;
    const int total = titleLines + headerLines + static_cast<int>(s->rowCount);
    bool printTitle = false, printHeader = false;
    uint32_t firstRow = 0, lastRow = 0;  // rows [firstRow, lastRow)
    bool anyRow = false;
    while (line < total) {
        int h;
        if (line < titleLines) {
            if (line != 0) break;
            h = s->titleBox.cy;
        } else if (line < titleLines + headerLines) {
            h = headerH;
        } else {
            h = TBL_RowPixels(dc, s, static_cast<uint32_t>(line - titleLines - headerLines));
        }
        // Lines are never split. For a height of 100, a header of 20 and rows of 30, used goes 20,
        // 50, 80 and the third row would make 110, so the page ends after two rows and start moves
        // from 0 to 3.
        if (used + h > height) break;
        used += h;
        if (line < titleLines) {
            printTitle = true;
        } else if (line < titleLines + headerLines) {
            // The header is drawn only on the page that contains its line; later pages start
            // directly with rows.
            printHeader = true;
        } else {
            const uint32_t r = static_cast<uint32_t>(line - titleLines - headerLines);
            if (!anyRow) firstRow = r;
            anyRow = true;
            lastRow = r + 1;
        }
        ++line;
    }
    // Also reached when start is at or past the last line, so the caller must stop after a return
    // of 0. A line taller than the rectangle ends here each time it comes first.
    if (line == std::max(0, *start)) return 1;  // not even one line fits
    *start = line;

    // Column widths scaled to fill the rectangle.
    const int rowHdrW = s->rowHdr.visible ? VSL_ScaleX(dc, static_cast<int>(s->rowHdr.size)) : 0;
    const int available = rect.right - rect.left - rowHdrW;
    std::vector<int> widths(s->columnCount, 0);
    int64_t sum = 0;
    for (uint32_t c = 0; c < s->columnCount; ++c) sum += widths[c] = TBL_ColumnPixels(dc, s, c);
    // Bit 0 of printFlags keeps a table that is narrower than the rectangle at its own width. A
    // wider one is shrunk regardless.
    const bool keep = (s->printFlags & 1) && sum < available;
    // Columns of 100 and 300 pixels become 200 and 600 in 800 available. The product is taken in
    // 64 bits because device pixels can be large. Row heights stay as laid out.
    if (!keep && sum > 0)
        for (int& w : widths) w = static_cast<int>(static_cast<int64_t>(w) * available / sum);
    int tableRight = rect.left + rowHdrW;
    // The right edge is added up from the scaled widths because the division truncates: three
    // columns of 100 in 400 become 133 each and end at 399.
    for (int w : widths) tableRight += w;
    tableRight = std::min<int>(tableRight, rect.right);

    // DrawTextW relies on left and top alignment, and transparent mode keeps text from painting
    // over the fills beneath it.
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    int y = rect.top;
    if (printTitle) {
        VslSelect font(dc, VSL_MakeScaledFont(dc, &s->titleFont, nullptr));
        SetTextColor(dc, mono ? 0 : s->titleColor);
        // The gap above the title is half of 6 units, rounded down to 3 pixels at 96 dpi. The text
        // is centred over the table's width, not the rectangle's.
        RECT rc{rect.left, y + (VSL_ScaleY(dc, 6) + 1) / 2, tableRight, y + s->titleBox.cy};
        DrawTextW(dc, s->title.c_str(), -1, &rc, DT_CENTER | DT_WORDBREAK | DT_NOCLIP | DT_NOPREFIX);
        y += s->titleBox.cy;
    }
    const int ml = VSL_ScaleX(dc, s->cellMargin.left), mr = VSL_ScaleX(dc, s->cellMargin.right);
    const int mt = VSL_ScaleY(dc, s->cellMargin.top), mb = VSL_ScaleY(dc, s->cellMargin.bottom);
    if (printHeader) {
        const TableHeader& h = s->colHdr;
        const COLORREF pen = mono ? 0 : h.frameColor, fill = mono ? 0xFFFFFF : h.bkColor;
        // This box spans the whole header and so also fills the corner above the row headers; the
        // column boxes are then drawn over it.
        Box(dc, RECT{rect.left, y, tableRight + 1, y + headerH + 1}, pen, h.frameWidth, fill);
        VslSelect font(dc, VSL_MakeScaledFont(dc, &h.font, nullptr));
        SetTextColor(dc, mono ? 0 : h.textColor);
        int x = rect.left + rowHdrW;
        for (uint32_t c = 0; c < s->columnCount; ++c) {
            if (!s->columns[c].visible) continue;
            if (x > tableRight) break;
            Box(dc, RECT{x, y, x + widths[c] + 1, y + headerH + 1}, pen, h.frameWidth, fill);
            RECT rc{x + ml, y + mt, x + widths[c] - mr, y + headerH - mb};
            DrawTextW(dc, TBL_ColumnCaption(s, c).c_str(), -1, &rc, DT_CENTER | DT_NOPREFIX);
            x += widths[c];
        }
        y += headerH;
    }
    const int rowsTop = y;
    // Backgrounds come first, then row header boxes, grid and outline. A cell's fill reaches the
    // edges of the cell and would cover lines drawn before it.
    if (anyRow) {
        // Cells, column by column.
        int x = rect.left + rowHdrW;
        for (uint32_t c = 0; c < s->columnCount; ++c) {
            const TableColumnRec& col = s->columns[c];
            if (!col.visible) continue;
            if (x > tableRight) break;
            VslSelect font(dc, VSL_MakeScaledFont(dc, &col.font, nullptr));
            int ry = rowsTop;
            for (uint32_t r = firstRow; r < lastRow; ++r) {
                const int rh = TBL_RowPixels(dc, s, r);
                const bool greyed = s->disabled || col.disabled || s->rows[r].disabled;
                COLORREF text, back;
                TBL_CellColors(s, c, r, greyed, &text, &back);
                HBRUSH brush = CreateSolidBrush(back);
                RECT cell{x, ry, x + widths[c], ry + rh};
                FillRect(dc, &cell, brush);
                DeleteObject(brush);
                SetTextColor(dc, text);
                // A row marked hide keeps its height and background; only its contents are left
                // out.
                if (!s->rows[r].hide) TBL_DrawCell(dc, s, c, r, RECT{x + ml, ry + mt + 1, x + widths[c] - mr, ry + rh - mb}, greyed);
                ry += rh;
            }
            x += widths[c];
        }
        // Row header cells.
        if (s->rowHdr.visible) {
            const TableHeader& h = s->rowHdr;
            const COLORREF pen = mono ? 0 : h.frameColor, fill = mono ? 0xFFFFFF : h.bkColor;
            VslSelect font(dc, VSL_MakeScaledFont(dc, &h.font, nullptr));
            SetTextColor(dc, mono ? 0 : h.textColor);
            int ry = rowsTop;
            for (uint32_t r = firstRow; r < lastRow; ++r) {
                const int rh = TBL_RowPixels(dc, s, r);
                Box(dc, RECT{rect.left, ry, rect.left + rowHdrW + 1, ry + rh + 1}, pen, h.frameWidth, fill);
                RECT rc{rect.left + ml, ry + mt, rect.left + rowHdrW - mr, ry + rh - mb};
                DrawTextW(dc, TBL_RowCaption(s, r).c_str(), -1, &rc, DT_LEFT | DT_NOPREFIX);
                ry += rh;
            }
        }
        const int rowsBottom = [&] {
            int b = rowsTop;
            for (uint32_t r = firstRow; r < lastRow; ++r) b += TBL_RowPixels(dc, s, r);
            return b;
        }();
        // Grid between the printed columns and rows.
        if (s->colGrid.shown && s->columnCount > 1) {
            VslSelect pen(dc, CreatePen(s->colGrid.style, VSL_PenWidth(dc, s->colGrid.width), mono ? 0 : s->colGrid.color));
            int gx = rect.left + rowHdrW;
            for (uint32_t c = 0; c + 1 < s->columnCount; ++c) {
                if (!s->columns[c].visible) continue;
                gx += widths[c];
                // The right edge itself belongs to the outline below.
                if (gx >= tableRight) break;
                Line(dc, gx, rowsTop, gx, rowsBottom);
            }
        }
        if (s->rowGrid.shown && lastRow - firstRow > 1) {
            VslSelect pen(dc, CreatePen(s->rowGrid.style, VSL_PenWidth(dc, s->rowGrid.width), mono ? 0 : s->rowGrid.color));
            int gy = rowsTop;
            // Stops before the last printed row, whose lower edge the outline draws.
            for (uint32_t r = firstRow; r + 1 < lastRow; ++r) {
                gy += TBL_RowPixels(dc, s, r);
                Line(dc, rect.left + rowHdrW, gy, tableRight, gy);
            }
        }
        // Outline.
        VslSelect pen(dc, CreatePen(PS_SOLID, VSL_PenWidth(dc, s->rowHdr.frameWidth), mono ? 0 : s->rowHdr.frameColor));
        // When the header is on this page, the lower border of its boxes already lies on rowsTop.
        if (!printHeader) Line(dc, rect.left, rowsTop, tableRight + 1, rowsTop);
        Line(dc, rect.left, rowsBottom, tableRight + 1, rowsBottom);
        // The row header boxes otherwise supply the left edge.
        if (!s->rowHdr.visible) Line(dc, rect.left, rowsTop, rect.left, rowsBottom + 1);
        Line(dc, tableRight, rowsTop, tableRight, rowsBottom + 1);
    }
    return line < total ? 1 : 0;
}

}  // namespace

// Paints in one go, without paging. A null info keeps the window's rectangle and settings.
LRESULT TBL_PaintDC(TableState* s, HDC dc, const TablePrintInfo* info) {
    if (!dc) return ERROR_INVALID_HANDLE;
    std::unique_ptr<TableState> copy = WorkingCopy(s, info);
    if (!copy) return ERROR_OUTOFMEMORY;
    return TBL_Paint(dc, copy.get());
}

// Without a DC the window's own is borrowed for measuring and released again. The new widths go
// into the given state but no update flag is set here.
LRESULT TBL_AutoSize(TableState* s, HDC dc, int* total, bool exact) {
    HDC own = dc ? nullptr : GetDC(s->hwnd);
    AutoSizeState(s, dc ? dc : own, total, exact);
    if (own) ReleaseDC(s->hwnd, own);
    return 0;
}

// Adds up title, column header and all rows in device pixels, as if they stood on one endless
// page: a title of 40, a header of 25 and 10 rows of 20 give 265.
LRESULT TBL_GetPrintHeight(TableState* s, HDC dc, int* height) {
    if (!dc) return ERROR_INVALID_HANDLE;
    // Laid out for the device, but the window's scroll bars stay where they are.
    s->noScrollBars = true;
    s->layoutResult = TBL_Layout(dc, s);
    s->noScrollBars = false;
    // The state now holds measures for the other device, so the window has to lay itself out again
    // before it uses them.
    s->update |= TUPD_LAYOUT;
    int h = s->titleVisible ? s->titleBox.cy : 0;
    if (s->colHdr.visible) h += VSL_ScaleY(dc, static_cast<int>(s->colHdr.size));
    for (uint32_t r = 0; r < s->rowCount; ++r) h += TBL_RowPixels(dc, s, r);
    if (height) *height = h;
    return 0;
}

// The record is both input and output: startLine is moved on, and defaults for a missing start
// line or rectangle are written into it.
LRESULT TBL_Print(TableState* s, HDC dc, TablePrintInfo* info) {
    if (!dc || !info) return ERROR_INVALID_HANDLE;
    std::unique_ptr<TableState> copy = WorkingCopy(s, info);
    if (!copy) return ERROR_OUTOFMEMORY;
    copy->focus = 0;
    if (!(info->mask & TPI_STARTROW)) info->startLine = 0;
    if (!(info->mask & TPI_RECT)) info->rect = TableRect{0, 0, 400, 400};
    // Must precede PrintRows, which scales these widths. As each row is measured, not just those
    // of this page, the columns come out alike from page to page.
    if (info->mask & TPI_AUTOSIZE) AutoSizeState(copy.get(), dc, nullptr, true);
    return PrintRows(dc, copy.get(), RECT{info->rect.left, info->rect.top, info->rect.right, info->rect.bottom},
                     &info->startLine);
}
