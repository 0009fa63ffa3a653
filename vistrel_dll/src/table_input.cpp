// The table towards the user and its parent: current cell and selection,
// keyboard navigation, clicks and drags on cells and headers, scroll bars
// and the wheel, the stable row sort and the WM_NOTIFY records.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "vistrel_dll/src/table_internal.h"

namespace {

// Two meanings share this value. The lookups below return it for "nothing there", so a result must
// be compared with it before it is used as an index; in selEnd it stands for the open end of a
// whole-column or whole-row selection.
constexpr uint32_t kAll = 0xFFFFFFFF;

// kBorder means that a resize edge was grabbed: dragColumn or dragRow has been set, but the
// current cell, the selection and hitKind are unchanged. Anything other than kMiss ends the chain
// of hit tests.
enum HeaderHit { kMiss, kHit, kBorder };

// Cursor resources of the library by cursor kind (0 and 5: the arrow).
int CursorResource(int kind) {
    switch (kind) {
        case 1: return 5;
        case 2: return 6;
        case 3: return 7;
        case 4: return 8;
        case 6: return 10;
        default: return 0;
    }
}

int ColPx(const TableState* s, uint32_t c) { return TBL_ColumnPixels(s->memDC, s, c); }
int RowPx(const TableState* s, uint32_t r) { return TBL_RowPixels(s->memDC, s, r); }

// The left and top edges are outside, the right and bottom edges inside, the same convention as in
// ColumnAt and RowAt. With left at 100, x = 100 misses and x = 101 hits.
bool Inside(const RECT& rc, int x, int y) { return rc.left < x && x <= rc.right && rc.top < y && y <= rc.bottom; }

// The visible column whose span holds x (left < x <= right), counted from
// the first visible one; kAll when none.
uint32_t ColumnAt(const TableState* s, int x, int* left = nullptr) {
    // The walk adds up pixel widths from the first scrolled column. With the area starting at 0
    // and widths 50 and 30, x = 50 still belongs to the first column, while x = 51 gives the
    // second one and sets *left to 50.
    int edge = s->cellArea.left;
    for (uint32_t c = s->hscroll.first; c < s->columnCount; ++c) {
        if (!s->columns[c].visible) continue;
        const int w = ColPx(s, c);
        if (edge < x && x <= edge + w) {
            if (left) *left = edge;
            return c;
        }
        edge += w;
        // edge already includes w here, so this is true once the column just tested began beyond
        // the right side of the cell area. A column that is only partly in view is still found.
        if (edge > s->cellArea.right + w) break;
    }
    return kAll;
}

// The row counterpart of ColumnAt, except that rows have no visible flag to skip. Starting at
// vscroll.first ties the cost to the rows in view, not to the table size.
uint32_t RowAt(const TableState* s, int y, int* top = nullptr) {
    int edge = s->cellArea.top;
    for (uint32_t r = s->vscroll.first; r < s->rowCount; ++r) {
        const int h = RowPx(s, r);
        if (edge < y && y <= edge + h) {
            if (top) *top = edge;
            return r;
        }
        edge += h;
        if (edge > s->cellArea.bottom + h) break;
    }
    return kAll;
}

// The visible column whose right edge lies within one pixel of x, kAll when none.
uint32_t ColumnBorderAt(const TableState* s, int x) {
    int edge = s->cellArea.left;
    for (uint32_t c = s->hscroll.first; c < s->columnCount && edge <= x + 1; ++c) {
        if (!s->columns[c].visible) continue;
        edge += ColPx(s, c);
        // The first match wins, so between two close borders the left one is taken. With borders
        // at 50 and 52, x = 51 returns the column that ends at 50.
        if (x >= edge - 1 && x <= edge + 1) return c;
    }
    return kAll;
}

// Finds the row whose bottom edge lies within one pixel of y. The top edge of the first row in
// view is not a border, because the row's height is added before the comparison.
uint32_t RowBorderAt(const TableState* s, int y) {
    int edge = s->cellArea.top;
    for (uint32_t r = s->vscroll.first; r < s->rowCount && edge <= y + 1; ++r) {
        edge += RowPx(s, r);
        if (y >= edge - 1 && y <= edge + 1) return r;
    }
    return kAll;
}

// Returns 0 also when no column is visible or the table has none, so the result alone does not
// prove that a column can be used.
uint32_t LastVisibleColumn(const TableState* s) {
    // The decrement sits in the test so that the unsigned index runs from columnCount - 1 down to
    // 0 and the body never sees a wrapped value.
    for (uint32_t c = s->columnCount; c-- > 0;)
        if (s->columns[c].visible) return c;
    return 0;
}

// Turns a click into a current cell and selection. A miss returns false and leaves the state as it
// was, so the caller can go on to the headers. keys holds the MK_ flags of the mouse message;
// callers also pass made-up values to force one of the three cases below.
bool HitCell(TableState* s, int x, int y, WPARAM keys) {
    if (!Inside(s->cellArea, x, y)) return false;
    uint32_t c = ColumnAt(s, x), r = RowAt(s, y);
    if (c == kAll || r == kAll) return false;
    // Shift extends the selection on each axis only if that axis's header allows selecting;
    // otherwise the end is pinned to the current cell. With current {1, 2}, a click on {4, 5} and
    // only column selection enabled, selEnd becomes {4, 2}.
    if ((keys & MK_LBUTTON) && (keys & MK_SHIFT)) {
        s->selEnd.column = s->colHdr.select ? c : s->current.column;
        s->selEnd.row = s->rowHdr.select ? r : s->current.row;
    } else if ((keys & MK_RBUTTON) && TBL_InSelection(s, c, r)) {
    } else {
        s->current = s->selEnd = TableCellPos{c, r};
    }
    s->hitKind = THK_CELL;
    s->update |= TUPD_CELLS;
    return true;
}

// Tests a point against the column header and, on a hit, moves the current cell to row 0. A right
// click inside the selection is the exception: it changes only hitKind, so the selection survives
// for whatever acts on it.
HeaderHit HitColHeader(TableState* s, int x, int y, WPARAM keys) {
    const TableHeader& h = s->colHdr;
    if (!h.visible || y < h.rect.top || y > h.rect.bottom) return kMiss;
    // With resizing on, one extra pixel at the right is accepted, so that the border of a column
    // ending exactly at the area's edge can still be grabbed from its outer side.
    if (x <= s->cellArea.left || x > s->cellArea.right + (h.resize ? 1 : 0)) return kMiss;
    // The border must be tested before the column: border pixels also lie within a column's span,
    // and ColumnAt would claim them as a selecting click.
    if (h.resize) {
        const uint32_t border = ColumnBorderAt(s, x);
        if (border != kAll) {
            s->dragColumn = border;
            return kBorder;
        }
    }
    const uint32_t c = ColumnAt(s, x);
    if (c == kAll) return kMiss;
    const bool mode1 = h.select == 1;
    if ((keys & MK_LBUTTON) && (keys & MK_SHIFT)) {
        s->current.row = 0;
        // In select mode 1 the range runs from the current column to the clicked one over all
        // rows: current column 2 and a click on 4 give {2, 0} to {4, kAll}. In other modes the
        // selection collapses to the current column's cell in row 0.
        s->selEnd = mode1 ? TableCellPos{c, kAll} : TableCellPos{s->current.column, 0};
        s->hitKind = THK_CELL;
    } else if ((keys & MK_RBUTTON) && TBL_InSelection(s, c, s->current.row)) {
        s->hitKind = THK_CELL;
    } else {
        s->current = TableCellPos{c, 0};
        s->selEnd = mode1 ? TableCellPos{c, kAll} : TableCellPos{c, 0};
        s->hitKind = THK_COLHDR;
    }
    s->update |= TUPD_CELLS;
    return kHit;
}

// Mirrors HitColHeader with the axes exchanged: the current cell goes to column 0, and in select
// mode 1 selEnd.column is kAll, which marks whole rows.
HeaderHit HitRowHeader(TableState* s, int x, int y, WPARAM keys) {
    const TableHeader& h = s->rowHdr;
    if (!h.visible || x < h.rect.left || x > h.rect.right) return kMiss;
    if (y <= s->cellArea.top || y > s->cellArea.bottom + (h.resize ? 1 : 0)) return kMiss;
    if (h.resize) {
        const uint32_t border = RowBorderAt(s, y);
        if (border != kAll) {
            s->dragRow = border;
            return kBorder;
        }
    }
    const uint32_t r = RowAt(s, y);
    if (r == kAll) return kMiss;
    const bool mode1 = h.select == 1;
    if ((keys & MK_LBUTTON) && (keys & MK_SHIFT)) {
        s->current.column = 0;
        s->selEnd = mode1 ? TableCellPos{kAll, r} : TableCellPos{0, s->current.row};
        s->hitKind = THK_CELL;
    } else if ((keys & MK_RBUTTON) && TBL_InSelection(s, s->current.column, r)) {
        s->hitKind = THK_CELL;
    } else {
        s->current = TableCellPos{0, r};
        s->selEnd = mode1 ? TableCellPos{kAll, r} : TableCellPos{0, r};
        s->hitKind = THK_ROWHDR;
    }
    s->update |= TUPD_CELLS;
    return kHit;
}

// The corner between the two headers selects the entire table when either header is in select mode
// 1, and otherwise just the first cell. It needs both headers and at least one row and column,
// since it makes {0, 0} current.
bool HitCorner(TableState* s, int x, int y) {
    if (!s->colHdr.visible || !s->rowHdr.visible || !s->rowCount || !s->columnCount) return false;
    if (!(x > s->rowHdr.rect.left && x <= s->rowHdr.rect.right && y > s->colHdr.rect.top && y <= s->colHdr.rect.bottom))
        return false;
    s->current = TableCellPos{0, 0};
    s->selEnd = (s->colHdr.select == 1 || s->rowHdr.select == 1) ? TableCellPos{kAll, kAll} : TableCellPos{0, 0};
    s->update |= TUPD_CELLS;
    return true;
}

bool SameCell(const TableCellPos& a, const TableCellPos& b) { return a.column == b.column && a.row == b.row; }

void SetCursorKind(TableState* s, int kind) {
    // Mouse moves arrive in quick succession, so the cursor is loaded and set only when its kind
    // changes. LoadCursorW returns shared cursors, which need no destroying.
    if (kind == s->cursorKind) return;
    s->cursorKind = kind;
    const int id = CursorResource(kind);
    SetCursor(id ? LoadCursorW(VSL_LibraryInstance(), MAKEINTRESOURCEW(id)) : LoadCursorW(nullptr, IDC_ARROW));
}

// The cursor kind over a point when no drag is on.
int CursorKindAt(TableState* s, int x, int y) {
    const TableHeader& ch = s->colHdr;
    const TableHeader& rh = s->rowHdr;
    if (ch.visible && y >= ch.rect.top && y <= ch.rect.bottom && x > s->cellArea.left) {
        // Resize borders are checked before the selecting cursor, in the same order as the hit
        // tests, so the cursor shows what a press would do.
        if (ch.resize && ColumnBorderAt(s, x) != kAll) return 3;
        if (x <= s->cellArea.right && ch.select == 1) return 1;
    }
    if (rh.visible && x >= rh.rect.left && x <= rh.rect.right && y > s->cellArea.top) {
        if (rh.resize && RowBorderAt(s, y) != kAll) return 4;
        if (y <= s->cellArea.bottom && rh.select == 1) return 2;
    }
    if (ch.visible && rh.visible && x > rh.rect.left && x <= rh.rect.right && y > ch.rect.top && y <= ch.rect.bottom &&
        (ch.select || rh.select))
        return 6;
    if (Inside(s->cellArea, x, y)) return 5;
    return 0;
}

// Continues the drag that ButtonHitTests started: 1 and 2 extend a header selection over columns
// or rows, 3 extends a cell range, 4 and 5 resize a column or row. Without a drag it tracks the
// cell under the pointer. The button handlers call it too, to bring cursor and hover up to date.
void MouseMove(TableState* s, int x, int y) {
    int kind = 0;
    switch (s->dragMode) {
        case 1: {
            kind = 1;
            if (x > s->cellArea.left && x <= s->cellArea.right) {
                const uint32_t c = ColumnAt(s, x);
                // Flags are raised only when the end really moves to another column, so moving
                // within one column causes no repaint.
                if (c != kAll && c != s->selEnd.column) {
                    s->selEnd.column = c;
                    s->update |= TUPD_CELLS;
                }
            }
            break;
        }
        case 2: {
            kind = 2;
            const uint32_t r = RowAt(s, y);
            if (r != kAll && r != s->selEnd.row) {
                s->selEnd.row = r;
                s->update |= TUPD_CELLS;
            }
            break;
        }
        case 3: {
            kind = 5;
            // A cell drag starts when either header allows selecting, but the range grows only
            // when both do and the table is not read-only.
            if (!s->colHdr.select || !s->rowHdr.select || s->readOnly) break;
            // Outside the area the end sticks to the nearest side: the last visible column at the
            // right, column 0 at the left. The drag itself does not scroll.
            uint32_t c = x > s->cellArea.right ? LastVisibleColumn(s) : x <= s->cellArea.left ? 0 : ColumnAt(s, x);
            // Below the area the last row in view is taken: with first 10 and 8 visible rows, that
            // is row 17. The cap that follows covers a table that ends sooner.
            uint32_t r = y > s->cellArea.bottom ? (s->vscroll.first + (s->vscroll.visible ? s->vscroll.visible - 1 : 0))
                         : y <= s->cellArea.top ? 0
                                                : RowAt(s, y);
            if (y > s->cellArea.bottom) r = std::min(r, s->rowCount ? s->rowCount - 1 : 0);
            // The pointer can be inside the cell area yet past the last column or row when the
            // content does not fill it; the range then ends at the last one.
            if (c == kAll) c = LastVisibleColumn(s);
            if (r == kAll) r = s->rowCount ? s->rowCount - 1 : 0;
            if (c != s->selEnd.column || r != s->selEnd.row) {
                s->selEnd = TableCellPos{c, r};
                s->update |= TUPD_CELLS;
            }
            break;
        }
        case 4: {
            kind = 3;
            if (!s->colHdr.resize || !s->colHdr.visible || s->dragColumn >= s->columnCount) break;
            int left = s->cellArea.left;
            for (uint32_t c = s->hscroll.first; c < s->dragColumn; ++c) left += ColPx(s, c);
            const int limit = (s->vscroll.shown ? s->vscroll.rect.left : s->content.right) - left;
            // The width stays between 2 pixels and the room left before the scroll bar or content
            // edge. With left at 100 and the edge at 300, x = 350 gives 200 and x = 90 gives 2.
            // The inner maximum keeps the lower bound even when less than 2 pixels remain.
            const int px = std::min(std::max(2, x - left), std::max(2, limit));
            // Widths are stored in units of 1/96 inch, independent of the screen: 150 pixels at
            // 144 dpi are stored as 100.
            s->columns[s->dragColumn].width = static_cast<uint32_t>(MulDiv(px, 96, GetDeviceCaps(s->memDC, LOGPIXELSX)));
            s->update |= TUPD_LAYOUT | TUPD_COLHDR;
            break;
        }
        case 5: {
            kind = 4;
            if (!s->rowHdr.resize || s->dragRow >= s->rowCount) break;
            int top = s->cellArea.top;
            for (uint32_t r = s->vscroll.first; r < s->dragRow; ++r) top += RowPx(s, r);
            const int limit = (s->hscroll.shown ? s->hscroll.rect.top : s->content.bottom) - top;
            // The same limits as for columns, measured downwards: at least 2 pixels, at most the
            // space above the horizontal scroll bar or the content's bottom.
            const int px = std::min(std::max(2, y - top), std::max(2, limit));
            s->rows[s->dragRow].height = static_cast<uint32_t>(MulDiv(px, 96, GetDeviceCaps(s->memDC, LOGPIXELSY)));
            s->update |= TUPD_LAYOUT | TUPD_ROWHDR;
            break;
        }
        default: {
            kind = CursorKindAt(s, x, y);
            // Cleared first, so that outside the cells, or in a read-only table, the move
            // notification carries kAll for column and row.
            s->hover = TableCellPos{kAll, kAll};
            if (!s->readOnly && Inside(s->cellArea, x, y)) {
                const uint32_t c = ColumnAt(s, x), r = RowAt(s, y);
                if (c != kAll && r != kAll) s->hover = TableCellPos{c, r};
            }
            break;
        }
    }
    SetCursorKind(s, kind);
    // Clears the result of the last hit test. Notifications that report hitKind must therefore go
    // out before MouseMove is called.
    s->hitKind = THK_NONE;
    if (s->update & (TUPD_ALL | TUPD_CLAMP)) TBL_Repaint(s);
    // Move notifications are sent only to parents that asked for them by window style.
    if (GetWindowLongW(s->hwnd, GWL_STYLE) & VSLS_TABLE_NOTIFYMOVE)
        TBL_NotifyCell(s, VSLN_TABLE_MOUSEMOVE, s->hover.column, s->hover.row, x, y);
}

void TakeFocus(TableState* s) {
    if (GetFocus() != s->hwnd) SetFocus(s->hwnd);
}

// Runs the hit tests of a button-down; starts a drag for the left button.
void ButtonHitTests(TableState* s, int x, int y, WPARAM keys, bool left) {
    if (HitCell(s, x, y, keys)) {
        // The left button stays a plain click with dragMode 0 unless at least one header allows
        // selecting.
        if (left && (s->colHdr.select || s->rowHdr.select)) s->dragMode = 3;
        return;
    }
    HeaderHit h = HitColHeader(s, x, y, keys);
    if (h != kMiss) {
        // A border starts a resize whatever the select mode; a click on the header itself starts a
        // column drag only if selecting is on.
        if (left) s->dragMode = h == kBorder ? 4 : (s->colHdr.select ? 1 : 0);
        return;
    }
    h = HitRowHeader(s, x, y, keys);
    if (h != kMiss) {
        if (left) s->dragMode = h == kBorder ? 5 : (s->rowHdr.select ? 2 : 0);
        return;
    }
    if (left && HitCorner(s, x, y)) return;
    if (x >= s->rect.left && x < s->rect.right && y >= s->rect.top && y < s->rect.bottom) s->hitKind = THK_OTHER;
}

// Moves the view and the scroll bar control, but only raises update flags; the caller has to
// repaint. first is signed and 64 bits wide so that callers can step past either end: position 2
// minus a page of 10 arrives as -8 and becomes 0.
void ScrollTo(TableState* s, TableScroll* bar, int64_t first) {
    first = std::clamp<int64_t>(first, 0, bar->maxFirst);
    bar->first = static_cast<uint32_t>(first);
    if (bar->hwnd) SetScrollPos(bar->hwnd, SB_CTL, static_cast<int>(first), TRUE);
    s->update |= TUPD_ALL;
}

// The column's right edge when the view starts at first.
int ColumnRightFrom(const TableState* s, uint32_t first, uint32_t column) {
    int x = s->cellArea.left;
    for (uint32_t c = first; c <= column && c < s->columnCount; ++c) x += ColPx(s, c);
    return x;
}

int RowBottomFrom(const TableState* s, uint32_t first, uint32_t row) {
    int y = s->cellArea.top;
    for (uint32_t r = first; r <= row && r < s->rowCount; ++r) y += RowPx(s, r);
    return y;
}

// Scrolls as little as needed to bring column c into view. To the left of the view it becomes the
// first column; otherwise the start advances until the column's right edge fits.
void ShowColumn(TableState* s, uint32_t c) {
    if (c < s->hscroll.first) {
        ScrollTo(s, &s->hscroll, c);
        return;
    }
    const int right = s->vscroll.shown ? s->vscroll.rect.left : s->content.right;
    // Never advances beyond c, so a column wider than the view ends up starting at its left edge.
    // With columns of 100 pixels, 250 pixels of room and the view at 0, showing column 3 tries
    // right edges 400, 300 and 200 and settles on first = 2.
    uint32_t first = s->hscroll.first;
    while (first < c && first < s->hscroll.maxFirst && ColumnRightFrom(s, first, c) > right) ++first;
    if (first != s->hscroll.first) ScrollTo(s, &s->hscroll, first);
}

// The row version of ShowColumn, fitting the row's bottom edge above the horizontal scroll bar or
// the content's end.
void ShowRow(TableState* s, uint32_t r) {
    if (r < s->vscroll.first) {
        ScrollTo(s, &s->vscroll, r);
        return;
    }
    const int bottom = s->hscroll.shown ? s->hscroll.rect.top : s->content.bottom;
    uint32_t first = s->vscroll.first;
    while (first < r && first < s->vscroll.maxFirst && RowBottomFrom(s, first, r) > bottom) ++first;
    if (first != s->vscroll.first) ScrollTo(s, &s->vscroll, first);
}

// Looks strictly to the left of c; kAll tells the caller that there is nowhere to go.
uint32_t PrevVisibleColumn(const TableState* s, uint32_t c) {
    while (c > 0) {
        --c;
        if (s->columns[c].visible) return c;
    }
    return kAll;
}

// Looks strictly to the right of c. Passing kAll wraps the first increment to 0, which starts the
// search at the first column.
uint32_t NextVisibleColumn(const TableState* s, uint32_t c) {
    for (++c; c < s->columnCount; ++c)
        if (s->columns[c].visible) return c;
    return kAll;
}

// Returns true when the key has been used for navigation. False, also for an arrow key already at
// the table's edge, lets OnKeyDown try the key as an editing key.
bool KeyNavigate(TableState* s, WPARAM key) {
    // The empty-table check must come first: the clamping below subtracts 1 from unsigned counts,
    // which would wrap at 0.
    if (!s->focus || !s->columnCount || !s->rowCount) return false;
    const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    // Keyboard extension moves the current cell and leaves selEnd where it is, whereas mouse
    // dragging moves selEnd and keeps the current cell.
    const bool extend = shift && s->colHdr.select && s->rowHdr.select;
    TableCellPos& cur = s->current;
    // Clamped copies, because current may lie beyond the counts and the column searches index with
    // it: column 7 in a table of 5 becomes 4.
    const uint32_t col = std::min(cur.column, s->columnCount - 1), row = std::min(cur.row, s->rowCount - 1);
    auto moveColumn = [&](uint32_t c) {
        cur.column = c;
        ShowColumn(s, c);
    };
    auto moveRow = [&](uint32_t r) {
        cur.row = r;
        ShowRow(s, r);
    };
    switch (key) {
        case VK_LEFT: {
            const uint32_t c = PrevVisibleColumn(s, col);
            if (c == kAll) return false;
            moveColumn(c);
            break;
        }
        case VK_UP:
            if (row == 0) return false;
            moveRow(row - 1);
            break;
        case VK_RIGHT: {
            const uint32_t c = NextVisibleColumn(s, col);
            if (c == kAll) return false;
            moveColumn(c);
            break;
        }
        case VK_DOWN:
            if (row + 1 >= s->rowCount) return false;
            moveRow(row + 1);
            break;
        case VK_HOME:
            if (ctrl)
                moveRow(0);
            else
                moveColumn(NextVisibleColumn(s, kAll) == kAll ? 0 : 0);
            break;
        case VK_END:
            // With Ctrl, End goes to the last row, without it to the last visible column. The view
            // jumps straight to its end position instead of being advanced step by step.
            if (ctrl) {
                cur.row = s->rowCount - 1;
                ScrollTo(s, &s->vscroll, s->vscroll.maxFirst);
            } else {
                cur.column = LastVisibleColumn(s);
                ScrollTo(s, &s->hscroll, s->hscroll.maxFirst);
            }
            break;
        case VK_PRIOR:
        case VK_NEXT: {
            // Page keys scroll the view by the number of visible rows, at least one, and return
            // early: the current cell and selection stay put and may leave the view.
            const int64_t step = std::max<uint32_t>(1, s->vscroll.visible);
            ScrollTo(s, &s->vscroll, static_cast<int64_t>(s->vscroll.first) + (key == VK_PRIOR ? -step : step));
            return true;
        }
        case VK_TAB: {
            // With this style Tab is not used here, and WM_GETDLGCODE does not ask for it either,
            // so a dialog can use it to move between controls.
            if (GetWindowLongW(s->hwnd, GWL_STYLE) & VSLS_TABLE_NOTAB) return false;
            if (!extend) {
                // Tab goes to the next visible column; at the end of a row it continues at column
                // 0 of the next row with the horizontal scroll reset. In the last cell the key is
                // consumed without a move.
                const uint32_t c = NextVisibleColumn(s, col);
                if (c != kAll) {
                    moveColumn(c);
                } else if (row + 1 < s->rowCount) {
                    cur.column = NextVisibleColumn(s, kAll) == kAll ? 0 : 0;
                    ScrollTo(s, &s->hscroll, 0);
                    moveRow(row + 1);
                } else {
                    return true;
                }
            } else {
                const uint32_t c = PrevVisibleColumn(s, col);
                if (c != kAll) {
                    moveColumn(c);
                } else if (row > 0) {
                    moveColumn(LastVisibleColumn(s));
                    moveRow(row - 1);
                } else {
                    return true;
                }
            }
            break;
        }
        default: return false;
    }
    s->update |= TUPD_CELLS;
    // Without extension the selection collapses onto the new current cell.
    if (!extend) s->selEnd = cur;
    return true;
}

// Acts on the key first, then forwards it to the parent if the style asks for that, and sends the
// notifications last, when the table's state and picture are up to date.
LRESULT OnKeyDown(TableState* s, WPARAM key, LPARAM lParam) {
    const TableCellPos before = s->current;
    bool toggled = false;
    if (KeyNavigate(s, key)) {
        TBL_Repaint(s);
    } else if (TBL_IsEditable(s, s->current.column, s->current.row)) {
        const TableColumnRec& col = s->columns[s->current.column];
        if (col.spec.display == TDK_CHECK) {
            if (key == VK_SPACE) {
                toggled = TBL_ToggleCheck(s) == 1;
                TBL_Repaint(s);
            }
        } else if (SameCell(s->current, s->selEnd)) {
            if (key == VK_DELETE) {
                // Delete opens the editor and hands it the same keystroke, so the deletion is done
                // by the editor control. The handle is checked because TBL_BeginEdit may leave no
                // editor open.
                TBL_BeginEdit(s);
                if (s->editor) SendMessageW(s->editor, WM_KEYDOWN, VK_DELETE, lParam);
            } else if (key == VK_DECIMAL) {
                // The numeric keypad's decimal key is posted back as the character from
                // TBL_DecimalPoint and so reaches OnChar, which opens the editor with it.
                PostMessageW(s->hwnd, WM_CHAR, TBL_DecimalPoint(), 0);
            }
        }
    }
    if (GetWindowLongW(s->hwnd, GWL_STYLE) & VSLS_TABLE_FWDKEYS) SendMessageW(GetParent(s->hwnd), WM_KEYDOWN, key, lParam);
    // The cell is taken from edited, not from current: toggling re-sorts the table, and TBL_Sort
    // updates edited when the row moves.
    if (toggled) TBL_NotifyCell(s, VSLN_TABLE_CELLCHANGED, s->edited.column, s->edited.row);
    if (!SameCell(before, s->current)) TBL_Notify(s, VSLN_TABLE_SELCHANGED, 0, 0);
    return 0;
}

// Typing opens the editor on the current cell and passes the character on as its first input. It
// needs an editable cell and a selection of just that cell; check columns are left out, as the
// space bar is handled in OnKeyDown.
LRESULT OnChar(TableState* s, WPARAM ch) {
    if (!TBL_IsEditable(s, s->current.column, s->current.row) || !SameCell(s->current, s->selEnd)) return 0;
    if (s->columns[s->current.column].spec.display == TDK_CHECK || ch < 20) return 0;
    TBL_BeginEdit(s);
    TBL_EditorChar(s, ch);
    return 0;
}

void OnScroll(TableState* s, TableScroll* bar, WPARAM wParam) {
    const int code = LOWORD(wParam);
    // Codes above SB_THUMBTRACK, such as the end-of-scroll message, carry no new position for this
    // code and are ignored.
    if (code > SB_THUMBTRACK) return;
    // The page is a fifth of a power of ten that grows with the scroll range, at least 1. For
    // maxFirst 500, p climbs 1, 10, 100 and stops, giving a page of 20; for maxFirst 5, p stays 1
    // and 1 / 5 is 0, so the page becomes 1.
    const int64_t page = std::max<uint32_t>(1, [&] {
        uint32_t p = 1;
        while (p <= bar->maxFirst / 10) p *= 10;
        return bar->maxFirst ? p / 5 : 0;
    }());
    int64_t first = bar->first;
    switch (code) {
        case SB_LINEUP: --first; break;
        case SB_LINEDOWN: ++first; break;
        case SB_PAGEUP: first -= page; break;
        case SB_PAGEDOWN: first += page; break;
        default: {
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_TRACKPOS;
            int track = HIWORD(wParam);
            // The message carries 16 bits; longer tables ask the bar.
            if (bar->maxFirst > 0xFFFF && bar->hwnd && GetScrollInfo(bar->hwnd, SB_CTL, &si)) track = si.nTrackPos;
            // Dragging the thumb to within a page of the end snaps to the end. With maxFirst 500
            // and a page of 20, position 485 becomes 500, while 480 stays.
            first = static_cast<int64_t>(bar->maxFirst) - track < page ? bar->maxFirst : track;
            break;
        }
    }
    ScrollTo(s, bar, first);
    TakeFocus(s);
    TBL_Repaint(s);
}

}  // namespace

// UpdateWindow has the pending paint done before it returns, so callers that notify the parent
// afterwards do so with the new state already drawn.
void TBL_Repaint(TableState* s) {
    TBL_Invalidate(s);
    UpdateWindow(s->hwnd);
}

// Reports a cell chosen by the caller, independent of current; the selection end fields stay zero.
// Nothing is sent unless VSL_CanNotify agrees.
void TBL_NotifyCell(TableState* s, int code, uint32_t column, uint32_t row, int x, int y) {
    if (!VSL_CanNotify(s->hwnd)) return;
    TableNotify n{};
    n.x = x;
    n.y = y;
    n.hitKind = s->hitKind;
    n.rowCount = s->rowCount;
    n.columnCount = s->columnCount;
    n.row = row;
    n.column = column;
    VSL_SendNotifyRecord(s->hwnd, code, &n.hdr);
}

void TBL_Notify(TableState* s, int code, int x, int y) {
    if (!VSL_CanNotify(s->hwnd)) return;
    TableNotify n{};
    n.x = x;
    n.y = y;
    n.hitKind = s->hitKind;
    n.rowCount = s->rowCount;
    n.columnCount = s->columnCount;
    // The position is filled in only for hit kinds in this range. Otherwise the fields stay 0, so
    // a receiver has to look at hitKind before reading them as cell {0, 0}. The end fields may
    // hold kAll for whole columns or rows.
    if (s->hitKind >= THK_ROWHDR && s->hitKind <= THK_OTHER) {
        n.row = s->current.row;
        n.column = s->current.column;
        n.endRow = s->selEnd.row;
        n.endColumn = s->selEnd.column;
    }
    VSL_SendNotifyRecord(s->hwnd, code, &n.hdr);
}

// Flips the current cell if it exists and lies in a check column, returning 1; otherwise returns 0
// and changes nothing. Any nonzero value counts as checked and turns into 0.
int TBL_ToggleCheck(TableState* s) {
    const TableCellPos& p = s->current;
    if (p.column >= s->columnCount || p.row >= s->rowCount || s->columns[p.column].spec.display != TDK_CHECK) return 0;
    TableValue& v = s->cells[p.row].cells[p.column].value;
    v.v.i = v.v.i == 0 ? 1 : 0;
    s->update |= TUPD_CELLS;
    // Must be recorded before the sort, which rewrites edited.row to the row's new place. current
    // is not moved along, so afterwards the two can name different rows.
    s->edited = p;
    TBL_Sort(s, -1, -1);
    return 1;
}

// Reorders the rows by one column and returns 1, or 0 if there is nothing to sort by. A direction
// of -1 repeats the stored sort and ignores the column argument; 1 means descending. The stored
// sort settings are only read here.
int TBL_Sort(TableState* s, int direction, int column) {
    if (direction == -1) {
        column = s->sortColumn;
        direction = s->sortDescending;
    }
    // A negative column ends here, so a stored sortColumn below 0 makes the repeated sort do
    // nothing. The sign is tested before the cast, which would turn -1 into a huge index.
    if (!s->columnCount || !s->rowCount || column < 0 || static_cast<uint32_t>(column) >= s->columnCount) return 0;
    const bool descending = direction == 1;
    const int type = static_cast<int>(s->columns[column].spec.type);
    // The keys side by side with each row's index, so that comparing does not
    // chase row pointers; the rows follow in one pass.
    struct Key {
        TableValue value;
        uint32_t row;
    };
    std::vector<Key> keys(s->rowCount);
    for (uint32_t r = 0; r < s->rowCount; ++r) {
        // Each row takes along the position it had before this sort.
        s->cells[r].sortIndex = r;
        keys[r] = Key{s->cells[r].cells[column].value, r};
    }
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const int order = VSL_CompareValues(type, &a.value, &b.value);
        // Descending order reverses the comparison rather than the result, so equal rows keep
        // their order both ways: values 3, 1, 3 in rows 0, 1, 2 come out as rows 0, 2, 1.
        return descending ? order > 0 : order < 0;
    });
    // Cells and row records are parallel arrays and must be permuted alike, or heights would end
    // up on the wrong rows. Both are built aside, since each source row has to be read before its
    // slot is overwritten.
    std::vector<TableRowCells> cells(s->rowCount);
    std::vector<TableRowRec> rows(s->rowCount);
    bool editedMoved = false;
    for (uint32_t r = 0; r < s->rowCount; ++r) {
        const uint32_t from = keys[r].row;
        cells[r] = s->cells[from];
        rows[r] = s->rows[from];
        // The flag is needed because edited.row changes inside the loop. If row 5 lands at 2, the
        // later pass that places old row 2 would match the new value and move edited a second
        // time.
        if (!editedMoved && from == s->edited.row) {
            s->edited.row = r;
            editedMoved = true;
        }
    }
    s->cells.swap(cells);
    s->rows.swap(rows);
    s->update |= TUPD_LAYOUT | TUPD_ROWHDR;
    return 1;
}

// Sets *handled to true up front; the paths that leave the message to further processing set it
// back to false.
LRESULT TBL_InputMessage(TableState* s, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    // The casts to short keep the sign: during a captured drag the pointer can be left of or above
    // the window, and 0xFFFF must read as -1.
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    switch (msg) {
        case WM_GETDLGCODE:
            return (GetWindowLongW(s->hwnd, GWL_STYLE) & VSLS_TABLE_NOTAB) ? DLGC_WANTARROWS | DLGC_WANTCHARS
                                                                             : DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTTAB;
        case WM_KEYDOWN: return OnKeyDown(s, wParam, lParam);
        case WM_CHAR: return OnChar(s, wParam);
        // Stays unhandled even when forwarded to the parent, so that the system's own handling of
        // Alt combinations still takes place.
        case WM_SYSKEYDOWN:
            if (GetWindowLongW(s->hwnd, GWL_STYLE) & VSLS_TABLE_FWDSYSKEYS)
                SendMessageW(GetParent(s->hwnd), WM_SYSKEYDOWN, wParam, lParam);
            *handled = false;
            return 0;
        case WM_LBUTTONDOWN: {
            const TableCellPos before = s->current;
            ButtonHitTests(s, x, y, wParam, true);
            // Capture keeps the moves and the button's release coming here when the pointer leaves
            // the window during a drag.
            if (s->dragMode) SetCapture(s->hwnd);
            // Focus is taken after the hit tests, so the WM_SETFOCUS handled inside this call
            // already sees the new current cell.
            TakeFocus(s);
            TBL_Repaint(s);
            TBL_Notify(s, VSLN_TABLE_LBUTTONDOWN, x, y);
            if (!SameCell(before, s->current)) TBL_Notify(s, VSLN_TABLE_SELCHANGED, x, y);
            // Has to come after the notifications, since it resets the hitKind they report.
            MouseMove(s, x, y);
            return 0;
        }
        case WM_LBUTTONUP:
            if (s->dragMode) s->update |= TUPD_ALL;
            // Reset before MouseMove runs, so that the release point is treated as hovering and
            // not as another drag step.
            s->dragMode = 0;
            ReleaseCapture();
            MouseMove(s, x, y);
            return 0;
        case WM_LBUTTONDBLCLK: {
            const TableCellPos before = s->current;
            // Passing 0 for the keys ignores Shift and always collapses the selection onto the
            // clicked cell, which editing then works on.
            const bool onCell = HitCell(s, x, y, 0);
            if (!onCell || !TBL_IsEditable(s, s->current.column, s->current.row)) {
                TBL_Notify(s, VSLN_TABLE_LBUTTONDBLCLK, x, y);
            } else if (s->columns[s->current.column].spec.display == TDK_CHECK) {
                const bool toggled = TBL_ToggleCheck(s) == 1;
                TBL_Notify(s, VSLN_TABLE_LBUTTONDBLCLK, x, y);
                if (toggled) TBL_NotifyCell(s, VSLN_TABLE_CELLCHANGED, s->edited.column, s->edited.row);
            } else {
                const bool color = s->columns[s->current.column].spec.display == TDK_COLOR;
                TBL_BeginEdit(s);
                TBL_Notify(s, VSLN_TABLE_LBUTTONDBLCLK, x, y);
                // Colour columns report the change as soon as TBL_BeginEdit returns; for other
                // columns opening the editor sends no change from here.
                if (color) TBL_NotifyCell(s, VSLN_TABLE_CELLCHANGED, s->edited.column, s->edited.row);
            }
            if (!SameCell(before, s->current)) TBL_Notify(s, VSLN_TABLE_SELCHANGED, x, y);
            TBL_Repaint(s);
            return 0;
        }
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK: {
            const TableCellPos before = s->current;
            // The second press of a double click only notifies; it neither tests the point again
            // nor changes the selection.
            if (msg == WM_RBUTTONDOWN) {
                // The tests have side effects, and the chain relies on short-circuiting: the first
                // one that hits sets the state and keeps the others from running.
                if (!HitCell(s, x, y, wParam) && HitColHeader(s, x, y, wParam) == kMiss &&
                    HitRowHeader(s, x, y, wParam) == kMiss && x >= s->rect.left && x < s->rect.right &&
                    y >= s->rect.top && y < s->rect.bottom)
                    s->hitKind = THK_OTHER;
                TakeFocus(s);
                TBL_Repaint(s);
            }
            TBL_Notify(s, msg == WM_RBUTTONDOWN ? VSLN_TABLE_RBUTTONDOWN : VSLN_TABLE_RBUTTONDBLCLK, x, y);
            if (!SameCell(before, s->current)) TBL_Notify(s, VSLN_TABLE_SELCHANGED, x, y);
            return 0;
        }
        case WM_CONTEXTMENU: {
            int cx = 0, cy = 0;
            VSL_ScreenPointToClient(s->hwnd, lParam, &cx, &cy);
            // It follows the right button's release: tested as a right click,
            // so a click inside the selection keeps it here too.
            if (!HitCell(s, cx, cy, MK_RBUTTON) && HitColHeader(s, cx, cy, MK_RBUTTON) == kMiss &&
                HitRowHeader(s, cx, cy, MK_RBUTTON) == kMiss)
                s->hitKind = THK_OTHER;
            return 0;
        }
        case WM_MOUSEMOVE: MouseMove(s, x, y); return 0;
        case WM_HSCROLL: OnScroll(s, &s->hscroll, wParam); return 0;
        case WM_VSCROLL: OnScroll(s, &s->vscroll, wParam); return 0;
        case WM_MOUSEWHEEL: {
            if (!s->vscroll.shown) return 0;
            // An open editor is told that it lost the focus. Its resulting notification arrives in
            // the WM_COMMAND branch below, which posts the request to end the edit.
            if (s->editor) SendMessageW(s->editor, WM_KILLFOCUS, 0, 0);
            // One wheel notch is 120 and scrolls one row. Turning away from the user gives a
            // positive delta and so a smaller first row: 240 moves the view up by two.
            ScrollTo(s, &s->vscroll, static_cast<int64_t>(s->vscroll.first) - GET_WHEEL_DELTA_WPARAM(wParam) / 120);
            TBL_Repaint(s);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // KeyNavigate refuses to work while this flag is off.
            s->focus = msg == WM_SETFOCUS;
            s->update |= TUPD_CELLS;
            TBL_Invalidate(s);
            TBL_Notify(s, msg == WM_SETFOCUS ? VSLN_TABLE_SETFOCUS : VSLN_TABLE_KILLFOCUS, 0, 0);
            return 0;
        case WM_COMMAND: {
            const UINT id = LOWORD(wParam), code = HIWORD(wParam);
            // Only the open editor's: a closed one still reports losing the focus
            // while it is destroyed.
            if (lParam && reinterpret_cast<HWND>(lParam) == s->editor &&
                ((id == TBL_ID_EDIT && code == EN_KILLFOCUS) || (id == TBL_ID_LIST && code == CBN_KILLFOCUS))) {
                // Posted rather than sent, so that the edit ends only after the control has
                // finished its own notification and not while it is still running. hitKind is
                // passed along now, because mouse messages in between would reset it.
                PostMessageW(s->hwnd, VSLM_TABLE_ENDEDIT, s->hitKind, 0);
                return 0;
            }
            break;
        }
        default: break;
    }
    *handled = false;
    return 0;
}
