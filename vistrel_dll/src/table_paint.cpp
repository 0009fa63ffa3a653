// Table layout for a device context and drawing: frame, title, cells,
// grid, headers with the sort mark and the scroll-bar corner. The window
// draws into its memory DC and copies it out in one BitBlt; printing and
// painting into other DCs use the same two routines.
#include <cmath>
#include <cstring>

#include "platform/core/plt_printf.h"
#include "vistrel_dll/src/table_internal.h"

namespace {

// Icons of the library: check boxes and sort marks.
constexpr int kIconCheckClear = 31;
constexpr int kIconCheckSet = 32;
constexpr int kIconSortUp = 41;
constexpr int kIconSortDown = 42;

// The largest power of ten not above v, and 0 for 0: 250 gives 100, 7 gives 1. Comparing p with v
// / 10 instead of p * 10 with v keeps the multiplication from overflowing near the top of the
// range.
uint32_t PowerFloor(uint32_t v) {
    uint32_t p = 1;
    while (p <= v / 10) p *= 10;
    return v ? p : 0;
}

// The first visible column at or after index, columnCount when none.
uint32_t NextVisible(const TableState* s, uint32_t c) {
    while (c < s->columnCount && !s->columns[c].visible) ++c;
    return c;
}

void Fill(HDC dc, const RECT& rc, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

// A rectangle with an outline pen of the given style, colour and 1/96-inch
// width and a solid fill.
void Box(HDC dc, const RECT& rc, int style, COLORREF pen, double width, COLORREF fill) {
    VslSelect p(dc, CreatePen(style, VSL_PenWidth(dc, width), pen));
    VslSelect b(dc, CreateSolidBrush(fill));
    // GDI leaves out the right and bottom edges, so the outline runs along right - 1 and bottom -
    // 1. Header boxes therefore pass one pixel more than their column or row takes, and neighbours
    // share a line.
    Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
}

// Needs the rectangle, the shown flag, first and maxFirst of a finished layout. Positions are
// column or row indexes, not pixels.
void PlaceScrollBar(HWND bar, const TableScroll& sc) {
    if (!bar) return;
    if (sc.shown)
        MoveWindow(bar, sc.rect.left, sc.rect.top, sc.rect.right - sc.rect.left, sc.rect.bottom - sc.rect.top, TRUE);
    else
        MoveWindow(bar, 0, 0, 10, 10, FALSE);
    ShowWindow(bar, sc.shown ? SW_SHOW : SW_HIDE);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = static_cast<int>(sc.maxFirst);
    // A page is a fifth of the leading power of ten and at least 1: a maxFirst of 250 gives 100 /
    // 5 = 20, one of 7 gives 1 / 5 = 0 and so 1.
    si.nPage = std::max<UINT>(1, PowerFloor(sc.maxFirst) / 5);
    si.nPos = static_cast<int>(sc.first);
    SetScrollInfo(bar, SB_CTL, &si, TRUE);
}

// The sum of the sizes, stopped once it reaches cap.
template <class Size>
int64_t SumUpTo(uint32_t count, int64_t cap, Size size) {
    // The result may pass cap by part of the last size added. Once it has reached cap it says only
    // that there is at least that much, not what the whole measures.
    int64_t sum = 0;
    for (uint32_t i = 0; i < count && sum < cap; ++i) sum += size(i);
    return sum;
}

// The smallest index from which the sizes to the end fit into space (0 when
// all do; at most the last index).
template <class Size>
uint32_t LargestFirst(uint32_t count, int space, Size size) {
    // Works backwards from the end. With four sizes of 50 and a space of 120, the last two sum to
    // 100 and the third makes 150, so the result is 2. If even the last one alone is too large, i
    // is still count and the final min brings it back to the last index.
    if (!count) return 0;
    int64_t sum = 0;
    uint32_t i = count;
    while (i > 0) {
        sum += size(i - 1);
        if (sum > space) break;
        --i;
    }
    return std::min(i, count - 1);
}

const wchar_t* kEnlarge = L"Enlarge window!";

// Stands in for the whole picture when the layout has no room. Clearing both shown flags matters
// beyond the drawing, since painting and invalidating cut out the bar rectangles by them. A pass
// without scroll bars must not hide the bar windows, which are still in use on the screen.
void DrawEnlarge(HDC dc, TableState* s) {
    Box(dc, s->rect, PS_SOLID, 0, 0, 0xFFFFFF);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, s->disabled ? VSL_DisabledTextColor(0x0000FF, TRUE) : 0x0000FF);
    SetBkMode(dc, TRANSPARENT);
    RECT rc = s->rect;
    DrawTextW(dc, kEnlarge, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    if (!s->noScrollBars) {
        if (s->hscroll.hwnd) ShowWindow(s->hscroll.hwnd, SW_HIDE);
        if (s->vscroll.hwnd) ShowWindow(s->vscroll.hwnd, SW_HIDE);
    }
    s->hscroll.shown = s->vscroll.shown = 0;
}

// The horizontal alignment sits in the high four bits of the byte; the low four are ignored here.
// Values other than right and centre fall back to left.
UINT AlignFlags(uint8_t align) {
    switch (align & 0xF0) {
        case TAL_RIGHT: return DT_RIGHT;
        case TAL_CENTER: return DT_CENTER;
        default: return DT_LEFT;
    }
}

void DrawIconAligned(HDC dc, HICON icon, const RECT& rc, int size, uint8_t align) {
    if (!icon) return;
    int x = rc.left;
    if ((align & 0xF0) == TAL_CENTER) x = rc.left + (rc.right - rc.left - size) / 2;
    if ((align & 0xF0) == TAL_RIGHT) x = rc.right - size + 1;
    // An icon wider than its rectangle would start left of it when centred or right-aligned. It is
    // held at the left edge and runs over on the right, where the caller's clipping cuts it.
    x = std::max<int>(x, rc.left);
    DrawIconEx(dc, x, rc.top, icon, size, size, 0, nullptr, DI_NORMAL);
}

void DrawHeaderCaption(HDC dc, const TableState* s, RECT rc, const wchar_t* text, UINT flags) {
    rc.left += VSL_ScaleX(dc, s->cellMargin.left);
    rc.right -= VSL_ScaleX(dc, s->cellMargin.right);
    rc.top += VSL_ScaleY(dc, s->cellMargin.top);
    rc.bottom -= VSL_ScaleY(dc, s->cellMargin.bottom);
    DrawTextW(dc, text, -1, &rc, flags);
}

}  // namespace

// A hidden column measures 0, so sums over columns need no visibility test of their own. The index
// is not checked and must be below columnCount.
int TBL_ColumnPixels(HDC dc, const TableState* s, uint32_t column) {
    const TableColumnRec& c = s->columns[column];
    return c.visible ? VSL_ScaleX(dc, static_cast<int>(c.width)) : 0;
}

// A row's hide flag does not count here: such a row keeps its height, and TBL_Paint only leaves
// out its contents.
int TBL_RowPixels(HDC dc, const TableState* s, uint32_t row) {
    return VSL_ScaleY(dc, static_cast<int>(s->rows[row].height));
}

SIZE TBL_TextSize(HDC dc, const FontSpec& spec, const wchar_t* text) {
    FontSpec flat = spec;
    // Measuring works on a copy of the font with the angle set to 0, because a rotated font would
    // give the extent of the slanted text. The font has to be on the DC before the text box is
    // taken. Null or empty text gives 0 x 0.
    flat.angle = 0;
    VslSelect font(dc, VSL_MakeScaledFont(dc, &flat, nullptr));
    TextBox box{};
    if (text && *text && VSL_GetTextBox(dc, text, &box) == 0) return SIZE{box.cx, box.cy};
    return SIZE{0, 0};
}

int TBL_Digits(uint32_t v) {
    int n = 1;
    for (; v >= 10; v /= 10) ++n;
    return n;
}

// GetIconInfo creates new bitmaps for each call, and both must be deleted here or every measured
// icon would leak GDI objects. An icon without a colour bitmap gives 0 x 0.
SIZE TBL_IconSize(HICON icon) {
    ICONINFO ii{};
    SIZE size{0, 0};
    if (!icon || !GetIconInfo(icon, &ii)) return size;
    BITMAP bm{};
    if (ii.hbmColor && GetObjectW(ii.hbmColor, sizeof bm, &bm)) size = SIZE{bm.bmWidth, bm.bmHeight};
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    return size;
}

std::wstring TBL_ColumnCaption(const TableState* s, uint32_t column) {
    wchar_t caption[140];
    if (s->colHdr.flags & THF_OWNTEXT)
        TBL_CopyText(caption, 140, s->columns[column].header);
    else
        PLT_swprintf(caption, 140, L"C%lu", static_cast<unsigned long>(column + 1));
    return caption;
}

std::wstring TBL_RowCaption(const TableState* s, uint32_t row) {
    wchar_t caption[40];
    if (s->rowHdr.flags & THF_OWNTEXT)
        TBL_CopyText(caption, 40, s->rows[row].header);
    else
        PLT_swprintf(caption, 40, L"%lu", static_cast<unsigned long>(row + 1));
    return caption;
}

// The two corners may lie in any order, and both belong to the selection. A selection end of
// 0xFFFFFFFF is above every index, so it takes in everything from the current cell's column or row
// onwards.
bool TBL_InSelection(const TableState* s, uint32_t column, uint32_t row) {
    const uint32_t c0 = std::min(s->current.column, s->selEnd.column), c1 = std::max(s->current.column, s->selEnd.column);
    const uint32_t r0 = std::min(s->current.row, s->selEnd.row), r1 = std::max(s->current.row, s->selEnd.row);
    return column >= c0 && column <= c1 && row >= r0 && row <= r1;
}

HICON TBL_LoadIcon(int id, int size, bool mono) {
    (void)size;
    (void)mono;
    // LoadIconW hands out a shared icon, so callers can load it for each cell they draw and must
    // not destroy it.
    return LoadIconW(VSL_LibraryInstance(), MAKEINTRESOURCEW(id));
}

// Computes every rectangle and index that painting relies on, strictly from the outside in:
// content, title, headers, bars, first indexes, cell area. Each step reads the results of those
// before it. Stored sizes are in 1/96 inch and are turned into pixels of the given DC, so a layout
// holds only for the DC it was made with.
int TBL_Layout(HDC dc, TableState* s) {
    const int lpx = GetDeviceCaps(dc, LOGPIXELSX), lpy = GetDeviceCaps(dc, LOGPIXELSY);
    if (lpx <= 0 || lpy <= 0) return s->layoutResult;
    const int mx = MulDiv(s->margin, lpx, 96), my = MulDiv(s->margin, lpy, 96);
    const int availW = s->rect.right - s->rect.left - 2 * mx, availH = s->rect.bottom - s->rect.top - 2 * my;
    // At 96 dpi both sides must exceed 12 pixels after the margins. This return comes before
    // anything is stored, so the rectangles keep the values of the previous layout. It also
    // guarantees that availW is positive for the division in the title step.
    if (availW <= MulDiv(12, lpx, 96) || availH <= MulDiv(12, lpy, 96)) return VSL_ERROR_WINDOW_TOO_SMALL;
    s->content = RECT{s->rect.left + mx, s->rect.top + my, s->rect.right - mx, s->rect.bottom - my};

    // Title.
    int titleH = 0;
    s->titleBox = TextBox{};
    if (s->titleVisible) {
        FontSpec flat = s->titleFont;
        flat.angle = 0;
        VslSelect font(dc, VSL_MakeScaledFont(dc, &flat, nullptr));
        TextBox box{};
        if (!s->title.empty() && VSL_GetTextBox(dc, s->title.c_str(), &box) == 0) {
            int h = box.cy;
            // Estimates the wrapped title's extra lines from its single-line width. A title 500
            // pixels wide in 200 available gives 500 / 200 = 2 further lines of cy - dy each.
            if (box.cx > availW) h += (box.cy - box.dy) * (box.cx / availW);
            const int extra = MulDiv(6, lpy, 96);
            // The extra 6/96 inch is padding, split above and below the text: at 96 dpi, (6 + 1) /
            // 2 = 3 pixels go above. TBL_Paint computes the same offset for the title's rectangle,
            // so the two must change together.
            s->titleBox = TextBox{availW, h + extra, box.dx, box.dy + (extra + 1) / 2};
        } else {
            s->titleBox = TextBox{availW, MulDiv(6, lpy, 96), 0, (MulDiv(6, lpy, 96) + 1) / 2};
        }
        titleH = s->titleBox.cy;
    }

    // Headers.
    s->colHdr.rect = RECT{s->content.left, s->content.top + titleH, s->content.right,
                          s->content.top + titleH + (s->colHdr.visible ? MulDiv(static_cast<int>(s->colHdr.size), lpy, 96) : 0)};
    // With numbered rows the header's width follows from the row count and overwrites the stored
    // size. 1500 rows are measured as "8888", so the width depends on the number of digits and
    // does not shift while scrolling. The pixels are converted back to 1/96 inch because size is
    // kept in that unit.
    if (s->rowCount && !(s->rowHdr.flags & THF_OWNTEXT)) {
        const std::wstring eights(static_cast<size_t>(TBL_Digits(s->rowCount)), L'8');
        const SIZE sz = TBL_TextSize(dc, s->rowHdr.font, eights.c_str());
        s->rowHdr.size = static_cast<uint32_t>(MulDiv(sz.cx, 96, lpx) + s->cellMargin.left + s->cellMargin.right + 1);
    }
    s->rowHdr.rect = RECT{s->content.left, s->colHdr.rect.bottom,
                          s->content.left + (s->rowHdr.visible ? MulDiv(static_cast<int>(s->rowHdr.size), lpx, 96) : 0),
                          s->content.bottom};

    // Column widths and row heights are summed only as far as they matter:
    // whether they pass the space (with a bar's room), and from the end back
    // to the largest first index, so that long tables cost their visible part.
    const int spaceW = s->content.right - s->rowHdr.rect.right, spaceH = s->content.bottom - s->colHdr.rect.bottom;
    const int bar = s->noScrollBars ? 0 : TBL_SCROLLBAR_SIZE;
    auto colPx = [&](uint32_t c) { return TBL_ColumnPixels(dc, s, c); };
    auto rowPx = [&](uint32_t r) { return TBL_RowPixels(dc, s, r); };
    // The cap leaves room for both tests below, the plain one and the one with a bar added, and
    // one pixel over. The sums are 64-bit, as the cap is.
    const int64_t capW = SumUpTo(s->columnCount, static_cast<int64_t>(spaceW) + bar + 1, colPx);
    const int64_t capH = SumUpTo(s->rowCount, static_cast<int64_t>(spaceH) + bar + 1, rowPx);
    // Exactly filling the space already calls for a bar, because the closing grid line needs one
    // more pixel. A bar also takes room from the other direction: with 200 pixels of height and
    // 185 of rows, a horizontal bar makes 185 + 17 = 202 and brings the vertical one too. After
    // that both are set or neither test can change, so one round is enough.
    bool needH = !s->noScrollBars && capW >= spaceW, needV = !s->noScrollBars && capH >= spaceH;
    if (needH && !needV) needV = !s->noScrollBars && capH + bar >= spaceH;
    if (needV && !needH) needH = !s->noScrollBars && capW + bar >= spaceW;
    s->hscroll.shown = needH;
    s->vscroll.shown = needV;
    s->hscroll.rect = RECT{s->content.left, s->content.bottom - bar, s->content.right - (needV ? bar : 0), s->content.bottom};
    s->vscroll.rect = RECT{s->content.right - bar, s->colHdr.rect.bottom + 1, s->content.right,
                           s->content.bottom - (needH ? bar : 0)};
    const int areaRight = needV ? s->vscroll.rect.left : s->content.right;
    const int areaBottom = needH ? s->hscroll.rect.top : s->content.bottom;

    // Largest first column and row: the first index from which the rest fits
    // into the area less one pixel (the running sum from the start reaching
    // the excess of the whole over the area, counted from the other end).
    s->hscroll.maxFirst = LargestFirst(s->columnCount, areaRight - s->rowHdr.rect.right - 1, colPx);
    // Hidden columns measure 0, so the backward sum can end on one. The limit moves on to the next
    // visible column; with none left it becomes the last index, or 0 in a table without columns.
    if (s->hscroll.maxFirst < s->columnCount) s->hscroll.maxFirst = NextVisible(s, s->hscroll.maxFirst);
    if (s->hscroll.maxFirst >= s->columnCount) s->hscroll.maxFirst = s->columnCount ? s->columnCount - 1 : 0;
    s->vscroll.maxFirst = LargestFirst(s->rowCount, areaBottom - s->colHdr.rect.bottom - 1, rowPx);
    // The table may have shrunk or the window grown since the last scroll, so the old positions
    // are pulled back to the new limits before anything is measured from them.
    s->hscroll.first = std::min(s->hscroll.first, s->hscroll.maxFirst);
    s->vscroll.first = std::min(s->vscroll.first, s->vscroll.maxFirst);

    // Both sums start at the first shown index and stop once past the space. columnsWidth and
    // rowsHeight thus cover what can be drawn from there, not the whole table.
    int64_t fromFirstW = 0, fromFirstH = 0;
    for (uint32_t c = s->hscroll.first; c < s->columnCount && fromFirstW <= spaceW; ++c) fromFirstW += colPx(c);
    for (uint32_t r = s->vscroll.first; r < s->rowCount && fromFirstH <= spaceH; ++r) fromFirstH += rowPx(r);
    s->columnsWidth = static_cast<int>(fromFirstW);
    s->rowsHeight = static_cast<int>(fromFirstH);
    // The row header was laid out down to the content's bottom; it ends with the last row when the
    // rows do not reach that far.
    if (s->colHdr.rect.bottom + s->rowsHeight < s->rowHdr.rect.bottom)
        s->rowHdr.rect.bottom = s->colHdr.rect.bottom + s->rowsHeight;

    if (!s->noScrollBars) {
        PlaceScrollBar(s->hscroll.hwnd, s->hscroll);
        PlaceScrollBar(s->vscroll.hwnd, s->vscroll);
    }

    // Visible cell area.
    s->cellArea.left = s->rowHdr.rect.right;
    s->cellArea.top = s->colHdr.rect.bottom;
    // The added pixel holds the closing grid line after the last column, and likewise after the
    // last row below.
    s->cellArea.right = std::min(s->cellArea.left + s->columnsWidth + 1, areaRight);
    s->cellArea.bottom = std::min(s->cellArea.top + s->rowsHeight + 1, areaBottom);

    // Fully visible columns and rows.
    s->hscroll.visible = 0;
    // Hidden columns add no width but are counted, so first + visible is the index just past the
    // last column that fits, not a number of columns on display.
    for (int x = s->cellArea.left, c = static_cast<int>(s->hscroll.first); c < static_cast<int>(s->columnCount); ++c) {
        x += TBL_ColumnPixels(dc, s, static_cast<uint32_t>(c));
        if (x > s->cellArea.right) break;
        ++s->hscroll.visible;
    }
    s->vscroll.visible = 0;
    for (int y = s->cellArea.top, r = static_cast<int>(s->vscroll.first); r < static_cast<int>(s->rowCount); ++r) {
        y += TBL_RowPixels(dc, s, static_cast<uint32_t>(r));
        if (y > s->cellArea.bottom) break;
        ++s->vscroll.visible;
    }

    // The current column and the selection's end column stay on visible ones.
    if (s->columnCount) {
        // A selection end of 0xFFFFFFFF is kept as it is; other columns are brought into range and
        // then onto a visible one, first looking right, then left. With columns 3 and 4 of five
        // hidden, column 3 finds nothing to the right and falls back to 2. If all are hidden the
        // result is column 0. Rows are not adjusted here.
        for (uint32_t* col : {&s->current.column, &s->selEnd.column}) {
            if (*col == 0xFFFFFFFF && col == &s->selEnd.column) continue;
            if (*col >= s->columnCount) *col = s->columnCount - 1;
            if (!s->columns[*col].visible) {
                uint32_t c = NextVisible(s, *col);
                if (c >= s->columnCount) {
                    c = *col;
                    while (c > 0 && !s->columns[c].visible) --c;
                }
                *col = c;
            }
        }
    }
    // Headers and title larger than the content leave an area of negative size. Reporting it as
    // too small makes TBL_Paint show the message instead of drawing cells into it.
    if (s->cellArea.right < s->cellArea.left || s->cellArea.bottom < s->cellArea.top) return VSL_ERROR_WINDOW_TOO_SMALL;
    return 0;
}

// The order of the steps decides the result: a row's own colour replaces the column's, emphasis is
// blended in, the selection inverts that blend, and greying comes last. Monochrome skips all of
// it, so selection and emphasis do not show there.
void TBL_CellColors(const TableState* s, uint32_t column, uint32_t row, bool greyed, COLORREF* text, COLORREF* back) {
    if (s->monochrome) {
        *text = 0;
        *back = 0xFFFFFF;
        return;
    }
    const TableColumnRec& c = s->columns[column];
    const TableRowRec& r = s->rows[row];
    COLORREF t = (r.colorFlags & TRC_TEXT) ? r.textColor : c.textColor;
    COLORREF b = (r.colorFlags & TRC_BK) ? r.bkColor : c.bkColor;
    // Row indexes count from 0, so emphasis 1 tints the second, fourth and further even-numbered
    // rows as the user counts them, and emphasis 2 the first, third and so on.
    if ((s->emphasis == 1 && (row & 1)) || (s->emphasis == 2 && !(row & 1))) b = VSL_AverageColor(b, s->emphColor);
    const bool isCurrent = column == s->current.column && row == s->current.row;
    // The current cell keeps its normal colours inside a selection, which sets it apart from the
    // inverted cells around it.
    if (!isCurrent && TBL_InSelection(s, column, row)) {
        t = VSL_InvertColor(t);
        b = VSL_InvertColor(b);
    }
    *text = VSL_DisabledTextColor(t, greyed);
    *back = VSL_DisabledColor(b, greyed);
}

// Draws only the contents. The caller has already filled the background, selected the column's
// font, set the text colour and taken the cell margins off rc.
void TBL_DrawCell(HDC dc, const TableState* s, uint32_t column, uint32_t row, RECT rc, bool greyed) {
    const TableColumnRec& col = s->columns[column];
    const TableValue& value = s->cells[row].cells[column].value;
    const TableValueSpec& spec = col.spec;
    switch (spec.display) {
        case TDK_CHECK: {
            const int size = VSL_ScaleX(dc, 16);
            DrawIconAligned(dc, TBL_LoadIcon(value.v.i ? kIconCheckSet : kIconCheckClear, size, greyed), rc, size, spec.align);
            return;
        }
        case TDK_ICONLIST: {
            const TableListItem* item = TBL_MatchListItem(&spec, &value);
            if (!item || !item->icon) return;
            const SIZE own = TBL_IconSize(item->icon);
            const int size = own.cx ? VSL_ScaleX(dc, own.cx) : VSL_ScaleX(dc, 16);
            DrawIconAligned(dc, item->icon, rc, size, spec.align);
            return;
        }
        case TDK_COLOR: {
            // For colour cells the list pointer leads to a TableColorSpec rather than to list
            // items. A null pointer means square corners.
            const auto* cs = static_cast<const TableColorSpec*>(spec.list);
            int corner = cs ? VSL_ScaleX(dc, static_cast<int>(cs->corner)) : 0;
            // The rounding is limited to the shorter side, so a low row cannot get corners larger
            // than the cell itself.
            corner = std::min<int>(corner, std::min(rc.right - rc.left, rc.bottom - rc.top));
            VslSelect pen(dc, CreatePen(PS_SOLID, 1, 0));
            VslSelect brush(dc, CreateSolidBrush(VSL_DisabledColor(value.v.u & 0xFFFFFF, greyed)));
            RoundRect(dc, rc.left, rc.top, rc.right, rc.bottom, corner, corner);
            return;
        }
        default: break;
    }
    std::wstring text;
    if (spec.display == TDK_LIST) {
        const TableListItem* item = TBL_MatchListItem(&spec, &value);
        if (item && item->text) text = item->text;
    } else {
        text = TBL_ValueToText(&spec, &value, true);
    }
    if (!text.empty()) DrawTextW(dc, text.c_str(), -1, &rc, AlignFlags(spec.align) | DT_NOPREFIX);
}

// Follows the same choice of display kinds as TBL_DrawCell, so a new kind has to be added to both.
// Texts are measured in the column's font whatever is selected on the DC. A list value without a
// matching item measures 0 x 0.
SIZE TBL_MeasureCell(HDC dc, const TableState* s, uint32_t column, uint32_t row) {
    const TableColumnRec& col = s->columns[column];
    const TableValue& value = s->cells[row].cells[column].value;
    switch (col.spec.display) {
        case TDK_CHECK: return SIZE{VSL_ScaleX(dc, 16), VSL_ScaleY(dc, 16)};
        case TDK_ICONLIST: {
            const TableListItem* item = TBL_MatchListItem(&col.spec, &value);
            if (!item || !item->icon) return SIZE{0, 0};
            const SIZE own = TBL_IconSize(item->icon);
            return SIZE{VSL_ScaleX(dc, own.cx), VSL_ScaleY(dc, own.cy)};
        }
        case TDK_COLOR: return SIZE{VSL_ScaleX(dc, 20), VSL_ScaleY(dc, 5)};
        case TDK_LIST: {
            const TableListItem* item = TBL_MatchListItem(&col.spec, &value);
            return TBL_TextSize(dc, col.font, item ? item->text : nullptr);
        }
        default: return TBL_TextSize(dc, col.font, TBL_ValueToText(&col.spec, &value, true).c_str());
    }
}

// Redraws just the parts named by the update flags. Without the layout flag it relies on the
// rectangles and the result of the previous layout, so a change of sizes, visibility or counts
// must set that flag first.
int TBL_Paint(HDC dc, TableState* s) {
    if (s->update & TUPD_LAYOUT) s->layoutResult = TBL_Layout(dc, s);
    if (s->update & TUPD_CLAMP) {
        TBL_ClampCells(s, 0xFFFFFFFF, 0xFFFFFFFF);
        // The clamp flag lies outside TUPD_ALL and would survive the clearing at the end, so it is
        // removed here. Clamping comes before the cells are drawn, so that the picture shows the
        // values as stored afterwards.
        s->update &= ~static_cast<uint32_t>(TUPD_CLAMP);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    if (s->layoutResult == VSL_ERROR_WINDOW_TOO_SMALL) {
        DrawEnlarge(dc, s);
        s->update &= ~static_cast<uint32_t>(TUPD_ALL);
        return s->layoutResult;
    }
    const bool mono = s->monochrome != 0;
    const BOOL disabled = s->disabled;
    HGDIOBJ oldPen = GetCurrentObject(dc, OBJ_PEN), oldBrush = GetCurrentObject(dc, OBJ_BRUSH);

    if (s->update & TUPD_FRAME) {
        // Without a border the outline is drawn in the background colour instead of being left
        // out, so the filled area stays the same size.
        COLORREF pen = mono ? (s->border ? 0 : 0xFFFFFF) : (s->border ? s->borderColor : s->bkColor);
        COLORREF fill = mono ? 0xFFFFFF : s->bkColor;
        Box(dc, s->rect, PS_SOLID, VSL_DisabledColor(pen, disabled), s->frameWidth, VSL_DisabledColor(fill, disabled));
        if (s->titleVisible) {
            VSL_ClipToRect(dc, &s->content, RGN_COPY);
            VslSelect font(dc, VSL_MakeScaledFont(dc, &s->titleFont, nullptr));
            SetTextColor(dc, VSL_DisabledTextColor(mono ? 0 : s->titleColor, disabled));
            RECT rc{s->content.left, s->content.top + (VSL_ScaleY(dc, 6) + 1) / 2, s->content.left + s->titleBox.cx,
                    s->content.top + s->titleBox.cy};
            DrawTextW(dc, s->title.c_str(), -1, &rc, DT_CENTER | DT_WORDBREAK | DT_NOCLIP | DT_NOPREFIX);
        }
    }

    if (s->update & TUPD_CELLS) {
        // Confines the cells to their area, so a last column or row that fits only in part is cut
        // there instead of running into the margin or the bars.
        VSL_ClipToRect(dc, &s->cellArea, RGN_COPY);
        int x = s->cellArea.left;
        // Columns form the outer loop because the font belongs to the column: it is created once
        // per column rather than once per cell.
        for (uint32_t c = s->hscroll.first; c < s->columnCount; ++c) {
            const TableColumnRec& col = s->columns[c];
            if (!col.visible) continue;
            const int w = TBL_ColumnPixels(dc, s, c);
            VslSelect font(dc, VSL_MakeScaledFont(dc, &col.font, nullptr));
            int y = s->cellArea.top;
            for (uint32_t r = s->vscroll.first; r < s->rowCount && y <= s->cellArea.bottom; ++r) {
                const int h = TBL_RowPixels(dc, s, r);
                const TableRowRec& row = s->rows[r];
                const bool greyed = disabled || col.disabled || row.disabled;
                COLORREF text, back;
                TBL_CellColors(s, c, r, greyed, &text, &back);
                Fill(dc, RECT{x, y, x + w, y + h}, back);
                SetTextColor(dc, text);
                if (s->focus && c == s->current.column && r == s->current.row) {
                    VslSelect pen(dc, CreatePen(PS_SOLID, VSL_PenWidth(dc, 0.4), 0));
                    // The null brush keeps Rectangle from painting over the background just
                    // filled. The frame lies one pixel inside the cell, clear of the grid lines to
                    // the left and above.
                    HGDIOBJ ob = SelectObject(dc, GetStockObject(NULL_BRUSH));
                    Rectangle(dc, x + 1, y + 1, x + w, y + h);
                    SelectObject(dc, ob);
                }
                if (!row.hide)
                    TBL_DrawCell(dc, s, c, r,
                                 RECT{x + VSL_ScaleX(dc, s->cellMargin.left), y + VSL_ScaleY(dc, s->cellMargin.top) + 1,
                                      x + w - VSL_ScaleX(dc, s->cellMargin.right), y + h - VSL_ScaleY(dc, s->cellMargin.bottom)},
                                 greyed);
                y += h;
            }
            x += w;
            if (x > s->cellArea.right) break;
        }
        // Grid lines.
        const int endX = std::min<int>(s->cellArea.left + s->columnsWidth + 1, s->cellArea.right);
        const int endY = std::min<int>(s->cellArea.top + s->rowsHeight + 1, s->cellArea.bottom);
        if (s->rowGrid.shown) {
            VslSelect pen(dc, CreatePen(s->rowGrid.style, VSL_PenWidth(dc, s->rowGrid.width),
                                        mono ? 0 : VSL_DisabledColor(s->rowGrid.color, disabled)));
            int y = s->cellArea.top;
            for (uint32_t r = s->vscroll.first; r < s->rowCount && y <= s->cellArea.bottom; ++r) {
                y += TBL_RowPixels(dc, s, r);
                MoveToEx(dc, s->cellArea.left, y, nullptr);
                VSL_LineTo(dc, endX, y);
            }
        }
        if (s->colGrid.shown) {
            VslSelect pen(dc, CreatePen(s->colGrid.style, VSL_PenWidth(dc, s->colGrid.width),
                                        mono ? 0 : VSL_DisabledColor(s->colGrid.color, disabled)));
            int x2 = s->cellArea.left;
            for (uint32_t c = s->hscroll.first; c < s->columnCount && x2 <= s->cellArea.right; ++c) {
                if (!s->columns[c].visible) continue;
                x2 += TBL_ColumnPixels(dc, s, c);
                MoveToEx(dc, x2, s->cellArea.top, nullptr);
                VSL_LineTo(dc, x2, endY);
            }
        }
    }

    // The clip to the cell area would suppress the headers and the corner, so it is widened to the
    // content before they are drawn.
    VSL_ClipToRect(dc, &s->content, RGN_COPY);
    if ((s->update & TUPD_COLHDR) && s->colHdr.visible) {
        const TableHeader& h = s->colHdr;
        const COLORREF pen = mono ? 0 : VSL_DisabledColor(h.frameColor, disabled);
        const COLORREF fill = mono ? 0xFFFFFF : VSL_DisabledColor(h.bkColor, disabled);
        // The strip is drawn in full first, so that the part beyond the last column is filled as
        // well; the single column boxes then go on top.
        Box(dc, h.rect, PS_SOLID, pen, h.frameWidth, fill);
        VslSelect font(dc, VSL_MakeScaledFont(dc, &h.font, nullptr));
        SetTextColor(dc, VSL_DisabledTextColor(mono ? 0 : h.textColor, disabled));
        int x = s->cellArea.left;
        for (uint32_t c = s->hscroll.first; c < s->columnCount; ++c) {
            if (!s->columns[c].visible) continue;
            const int w = TBL_ColumnPixels(dc, s, c);
            const RECT rc{x, h.rect.top, x + w + 1, h.rect.bottom};
            Box(dc, rc, PS_SOLID, pen, h.frameWidth, fill);
            DrawHeaderCaption(dc, s, rc, TBL_ColumnCaption(s, c).c_str(), DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
            if (static_cast<int32_t>(c) == s->sortColumn) {
                const int size = VSL_ScaleX(dc, 16);
                RECT cap{rc.left + VSL_ScaleX(dc, s->cellMargin.left), rc.top + VSL_ScaleY(dc, s->cellMargin.top),
                         rc.right - VSL_ScaleX(dc, s->cellMargin.right), rc.bottom};
                // Drawn after the caption, so the mark covers the text where the two meet. A
                // sortColumn of -1 matches no column and leaves the header without a mark.
                DrawIconAligned(dc, TBL_LoadIcon(s->sortDescending == 1 ? kIconSortDown : kIconSortUp, size, false), cap,
                                size, TAL_RIGHT);
            }
            x += w;
            if (x > h.rect.right) break;
        }
    }
    if ((s->update & TUPD_ROWHDR) && s->rowHdr.visible) {
        const TableHeader& h = s->rowHdr;
        const COLORREF pen = mono ? 0 : VSL_DisabledColor(h.frameColor, disabled);
        const COLORREF fill = mono ? 0xFFFFFF : VSL_DisabledColor(h.bkColor, disabled);
        Box(dc, h.rect, PS_SOLID, pen, h.frameWidth, fill);
        VslSelect font(dc, VSL_MakeScaledFont(dc, &h.font, nullptr));
        SetTextColor(dc, VSL_DisabledTextColor(mono ? 0 : h.textColor, disabled));
        int y = s->cellArea.top;
        for (uint32_t r = s->vscroll.first; r < s->rowCount; ++r) {
            const int rh = TBL_RowPixels(dc, s, r);
            const RECT rc{h.rect.left, y, h.rect.right, y + rh + 1};
            Box(dc, rc, PS_SOLID, pen, h.frameWidth, fill);
            DrawHeaderCaption(dc, s, rc, TBL_RowCaption(s, r).c_str(), DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
            y += rh;
            if (y > h.rect.bottom) break;
        }
    }
    // When both bars are shown, neither covers the square where they meet, and it is filled in the
    // system's button colour.
    if ((s->update & TUPD_FRAME) && s->hscroll.shown && s->vscroll.shown)
        Fill(dc, RECT{s->vscroll.rect.left, s->hscroll.rect.top, s->vscroll.rect.right, s->hscroll.rect.bottom},
             GetSysColor(COLOR_BTNFACE));

    VSL_ClipToRect(dc, nullptr, RGN_COPY);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    // With the flags cleared, a later paint that finds no new ones draws nothing into the memory
    // DC, and the window is restored from the existing picture.
    s->update &= ~static_cast<uint32_t>(TUPD_ALL);
    return s->layoutResult;
}

// BeginPaint and EndPaint run even when there is no memory DC; without them the update region
// would stay invalid and Windows would keep sending WM_PAINT.
int TBL_OnPaint(TableState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(s->hwnd, &ps);
    if (s->memDC && s->memBitmap) {
        HGDIOBJ old = SelectObject(s->memDC, s->memBitmap);
        const int result = TBL_Paint(s->memDC, s);
        // The bars are child windows, and the copy must not run over them. After a failed layout
        // they are hidden and the whole rectangle is copied.
        if (result == 0) {
            if (s->hscroll.shown) VSL_ClipToRect(dc, &s->hscroll.rect, RGN_DIFF);
            if (s->vscroll.shown) VSL_ClipToRect(dc, &s->vscroll.rect, RGN_DIFF);
        }
        BitBlt(dc, s->rect.left, s->rect.top, s->rect.right - s->rect.left, s->rect.bottom - s->rect.top, s->memDC,
               s->rect.left, s->rect.top, SRCCOPY);
        SelectObject(s->memDC, old);
    }
    EndPaint(s->hwnd, &ps);
    // The guide line is drawn straight onto the window and is not part of the memory picture, so
    // each copy wipes it out. During a column (4) or row (5) drag it has to be drawn again
    // afterwards.
    if (s->dragMode == 4 || s->dragMode == 5) TBL_DrawGuideLine(s);
    return 0;
}

void TBL_Invalidate(TableState* s) {
    HRGN rgn = CreateRectRgnIndirect(&s->rect);
    auto cut = [&](const RECT& rc) {
        HRGN part = CreateRectRgnIndirect(&rc);
        CombineRgn(rgn, rgn, part, RGN_DIFF);
        DeleteObject(part);
    };
    // With a layout pending, the bars may move or vanish, so their old rectangles must be
    // repainted too and are not cut out.
    if (!(s->update & TUPD_LAYOUT)) {
        if (s->hscroll.shown) cut(s->hscroll.rect);
        if (s->vscroll.shown) cut(s->vscroll.rect);
    }
    if (s->editor) cut(s->editRect);
    // No background erase is asked for, since the copy from the memory DC covers the area and
    // erasing first would flicker.
    InvalidateRgn(s->hwnd, rgn, FALSE);
    DeleteObject(rgn);
}

void TBL_DrawGuideLine(TableState* s) {
    HDC dc = GetDC(s->hwnd);
    if (!dc) return;
    {
        // The width is rounded to whole pixels. The default 0.4 gives 0, which GDI draws as a line
        // one pixel wide.
        VslSelect pen(dc, CreatePen(PS_SOLID, static_cast<int>(s->frameWidth + 0.5), s->borderColor));
        if (s->dragMode == 4 && s->dragColumn < s->columnCount) {
            int x = s->cellArea.left;
            // The dragged column is included, so the line marks its right edge: with first 2,
            // dragColumn 3 and widths 50 and 60 it stands 110 pixels into the cell area. Rows work
            // alike, with the line at the lower edge.
            for (uint32_t c = s->hscroll.first; c <= s->dragColumn; ++c) x += TBL_ColumnPixels(dc, s, c);
            MoveToEx(dc, x, s->cellArea.top, nullptr);
            VSL_LineTo(dc, x, s->cellArea.bottom);
        } else if (s->dragMode == 5 && s->dragRow < s->rowCount) {
            int y = s->cellArea.top;
            for (uint32_t r = s->vscroll.first; r <= s->dragRow; ++r) y += TBL_RowPixels(dc, s, r);
            MoveToEx(dc, s->cellArea.left, y, nullptr);
            VSL_LineTo(dc, s->cellArea.right, y);
        }
    }
    ReleaseDC(s->hwnd, dc);
}
