// "SysListView32": items with sub-items in report, icon, small-icon and list
// views. State changes go through LVN_ITEMCHANGING/LVN_ITEMCHANGED (ranges
// of a virtual list through LVN_ODSTATECHANGED), painting through the
// custom-draw stages, so the parent may colour rows and cells.
#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/gui/cc_internal.h"

namespace {

constexpr int kBar = 17;  // our own vertical scroll bar

// One row of an ordinary list, which owns its texts. Lists with LVS_OWNERDATA have no Item records
// and ask the parent for text and image through Query.
struct Item {
    std::wstring text;
    bool textCallback = false;
    // Grown on demand by StoreItem, so it may be shorter than the number of columns. Sub-item n
    // sits at index n - 1.
    std::vector<std::wstring> sub;  // sub-items 1..n
    int image = -1;
    LPARAM param = 0;
    UINT state = 0;
    int indent = 0;
};

// A column's position in the vector is what cells, hit tests and queries use as the sub-item
// number.
struct Column {
    int fmt = LVCFMT_LEFT;
    int cx = 50;
    std::wstring text;
    int subItem = 0;
    int image = -1;
};

// The record behind one window, allocated in WM_NCCREATE and freed in WM_NCDESTROY. Messages
// change it, the geometry helpers derive rectangles from it afresh each time, and Paint draws from
// those, so no layout is cached. A notification may run parent code that destroys the window and
// this record with it, so IsWindow has to be asked before the record is used again.
struct ListView {
    std::vector<Item> items;     // ordinary lists
    // Kept at odCount entries by LVM_SETITEMCOUNT and the delete messages, since StateOf checks
    // against odCount and then indexes this.
    std::vector<UINT> odState;   // virtual lists (LVS_OWNERDATA): states only
    int odCount = 0;
    std::vector<Column> columns;
    DWORD exStyle = 0;
    HIMAGELIST images[3] = {nullptr, nullptr, nullptr};
    // No defaults here; WM_NCCREATE sets the three from the system colours.
    COLORREF bk, text, textBk;
    // Zero means unset, and Spacing then picks its own value.
    int spaceCx = 0, spaceCy = 0;
    int top = 0;  // first row (report, list) or pixel offset (icon views)
    HFONT font = nullptr;
    int mark = -1;  // selection mark, the anchor of shift ranges
    UINT callbackMask = 0;
    // A column resize in progress: the column, where the mouse went down and the width at that
    // moment. A column of -1 means no drag.
    int dragColumn = -1, dragStartX = 0, dragStartCx = 0;
    // Follows WM_SETFOCUS and WM_KILLFOCUS. It picks the highlight colours and decides whether a
    // selection is shown without LVS_SHOWSELALWAYS.
    bool focused = false;
    int pressedHeader = -1;
};

DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)); }
// The view is a number within the type bits, and LVS_ICON is 0, so it must be compared for
// equality and not tested as a flag.
DWORD View(HWND h) { return Style(h) & LVS_TYPEMASK; }
bool Virtual(HWND h) { return Style(h) & LVS_OWNERDATA; }
int Count(HWND h, const ListView& lv) { return Virtual(h) ? lv.odCount : static_cast<int>(lv.items.size()); }

UINT StateOf(HWND h, const ListView& lv, int i) {
    // Out-of-range indexes read as state 0, which lets LVM_GETITEMSTATE pass its index straight
    // through.
    if (i < 0 || i >= Count(h, lv)) return 0;
    return Virtual(h) ? lv.odState[i] : lv.items[i].state;
}

int HeaderHeight(HWND h, const ListView& lv) {
    // Zero doubles as "no header", so the hit tests that compare y with this height need no extra
    // check for the view.
    if (View(h) != LVS_REPORT || (Style(h) & LVS_NOCOLUMNHEADER)) return 0;
    return plt_cc::FontHeight(lv.font) + 8;
}

int RowHeight(const ListView& lv) {
    int cx = 0, cy = 0;
    if (lv.images[LVSIL_SMALL]) plt_cc::ImageSize(lv.images[LVSIL_SMALL], &cx, &cy);
    // The tallest part sets the height: with a 13-pixel font and 16-pixel icons it is max(16, 17)
    // = 17. Check boxes need at least 17 so that the 13-pixel box fits with a margin.
    int h = std::max(plt_cc::FontHeight(lv.font) + 3, cy + 1);
    if (lv.exStyle & LVS_EX_CHECKBOXES) h = std::max(h, 17);
    return h;
}

SIZE Spacing(HWND h, const ListView& lv) {
    if (View(h) == LVS_ICON)
        return SIZE{lv.spaceCx > 0 ? lv.spaceCx : GetSystemMetrics(SM_CXICONSPACING),
                    lv.spaceCy > 0 ? lv.spaceCy : GetSystemMetrics(SM_CYICONSPACING)};
    // The small-icon and list views use cells one text row high and at least 120 wide, even when a
    // smaller spacing was set.
    return SIZE{std::max(120, lv.spaceCx), RowHeight(lv)};
}

RECT Body(HWND h, const ListView& lv, bool withBar = false) {
    RECT c;
    GetClientRect(h, &c);
    // The area below the header. The scroll bar's width is not taken off; the bar is painted over
    // the right edge.
    c.top = HeaderHeight(h, lv);
    (void)withBar;
    return c;
}

int PerPage(HWND h, const ListView& lv) {
    const RECT b = Body(h, lv);
    // Counts fully visible rows: 100 pixels with 17-pixel rows give 5. The minimum of 1 keeps
    // paging and MaxTop meaningful when the window is lower than one row.
    return std::max(1, static_cast<int>((b.bottom - b.top) / RowHeight(lv)));
}

bool NeedsBar(HWND h, const ListView& lv) {
    if (Style(h) & LVS_NOSCROLL) return false;
    // In report view the bar appears once the rows no longer fit on one page.
    if (View(h) == LVS_REPORT) return Count(h, lv) > PerPage(h, lv);
    return false;
}

// The highest first row that still fills the page: 100 rows with 10 per page give 90. It is 0 when
// everything fits.
int MaxTop(HWND h, const ListView& lv) { return std::max(0, Count(h, lv) - PerPage(h, lv)); }

int TotalWidth(const ListView& lv) {
    int w = 0;
    for (const Column& c : lv.columns) w += c.cx;
    return w;
}

// Cells per row in the icon views.
int PerRow(HWND h, const ListView& lv) {
    RECT c;
    GetClientRect(h, &c);
    // A 300-pixel window with cells 75 wide holds 4. At least one cell is reported, because
    // ItemBounds divides by this.
    return std::max(1, static_cast<int>(c.right / Spacing(h, lv).cx));
}

RECT ItemBounds(HWND h, const ListView& lv, int i) {
    const RECT body = Body(h, lv);
    if (View(h) == LVS_REPORT) {
        // Here lv.top counts rows. Items scrolled off above get a y above the body, and the
        // rectangle is returned all the same.
        const int y = body.top + (i - lv.top) * RowHeight(lv);
        return RECT{0, y, TotalWidth(lv), y + RowHeight(lv)};
    }
    const SIZE s = Spacing(h, lv);
    if (View(h) == LVS_LIST) {
        // The list view fills downwards and then moves right: with 10 rows to a column, item 23
        // lands in column 2, row 3.
        const int rows = std::max(1, static_cast<int>((body.bottom - body.top) / s.cy));
        const int x = (i / rows) * s.cx, y = (i % rows) * s.cy;
        return RECT{x, y, x + s.cx, y + s.cy};
    }
    const int per = PerRow(h, lv);
    // Here lv.top counts pixels. With 4 cells per row, item 9 is in column 1 of row 2, moved up by
    // the scroll offset.
    const int x = (i % per) * s.cx, y = (i / per) * s.cy - lv.top;
    return RECT{x, y, x + s.cx, y + s.cy};
}

// Column positions in report view, in client coordinates.
RECT CellRect(HWND h, const ListView& lv, int i, int column) {
    // The row gives top and bottom, and the widths of the earlier columns give the left edge. A
    // column past the last one gets zero width at the right end.
    RECT r = ItemBounds(h, lv, i);
    int x = 0;
    for (int c = 0; c < column && c < static_cast<int>(lv.columns.size()); ++c) x += lv.columns[c].cx;
    r.left = x;
    r.right = x + (column < static_cast<int>(lv.columns.size()) ? lv.columns[column].cx : 0);
    return r;
}

int StateImageWidth(const ListView& lv) {
    // Check boxes take a fixed 16 pixels and win over a state image list.
    if (lv.exStyle & LVS_EX_CHECKBOXES) return 16;
    int cx = 0, cy = 0;
    if (lv.images[LVSIL_STATE] && plt_cc::ImageSize(lv.images[LVSIL_STATE], &cx, &cy)) return cx;
    return 0;
}

int SmallIconWidth(const ListView& lv) {
    int cx = 0, cy = 0;
    return (lv.images[LVSIL_SMALL] && plt_cc::ImageSize(lv.images[LVSIL_SMALL], &cx, &cy)) ? cx : 0;
}

// The parts of an item: 1 icon, 2 label, 3 select bounds, 0 bounds;
// 8 state icon (check box).
RECT PartRect(HWND h, const ListView& lv, int i, int code) {
    RECT b = ItemBounds(h, lv, i);
    if (View(h) == LVS_ICON) {
        int cx = 32, cy = 32;
        if (lv.images[LVSIL_NORMAL]) plt_cc::ImageSize(lv.images[LVSIL_NORMAL], &cx, &cy);
        const int mid = (b.left + b.right) / 2;
        // The icon box is the image plus a small margin: a 32-pixel image in a 75-pixel cell has
        // its middle at 37 and gets x 19 to 55. The label takes the rest of the cell below it.
        RECT icon{mid - cx / 2 - 2, b.top + 2, mid + cx / 2 + 2, b.top + cy + 6};
        RECT label{b.left + 2, icon.bottom, b.right - 2, b.bottom - 2};
        if (code == LVIR_ICON) return icon;
        if (code == LVIR_LABEL) return label;
        // In icon view the bounds and select bounds are the icon and label boxes together, not the
        // whole cell.
        RECT u;
        UnionRect(&u, &icon, &label);
        return u;
    }
    RECT first = View(h) == LVS_REPORT ? CellRect(h, lv, i, 0) : b;
    if (View(h) != LVS_REPORT) first.right = first.left + Spacing(h, lv).cx;
    const int stateW = StateImageWidth(lv);
    // The parts follow one another from the left. With a check box and 16-pixel icons the state
    // box is x 2 to 18, the icon 18 to 34, and the label starts at 36. Missing parts have zero
    // width, so the label moves left.
    RECT state{first.left + 2, first.top, first.left + 2 + stateW, first.bottom};
    RECT icon{state.right, first.top, state.right + SmallIconWidth(lv), first.bottom};
    RECT label{icon.right + 2, first.top, first.right, first.bottom};
    switch (code) {
        case 8: return state;
        case LVIR_ICON: return icon;
        case LVIR_LABEL: return label;
        case LVIR_SELECTBOUNDS:
            // With full-row select the selection runs across the columns, but it still starts at
            // the icon and leaves the check box out.
            if (lv.exStyle & LVS_EX_FULLROWSELECT && View(h) == LVS_REPORT) return RECT{icon.left, b.top, b.right, b.bottom};
            return RECT{icon.left, first.top, first.right, first.bottom};
        default: return View(h) == LVS_REPORT ? b : first;
    }
}

// Returns the item under the point or -1, with the reason in flags. A caller that passes sub wants
// the column too, and that also lets a point beyond the first column count as a hit without
// full-row select.
int HitItem(HWND h, const ListView& lv, POINT pt, UINT* flags, int* sub) {
    const int n = Count(h, lv);
    *flags = LVHT_NOWHERE;
    if (sub) *sub = 0;
    if (pt.y < HeaderHeight(h, lv)) {
        *flags = LVHT_ABOVE;
        return -1;
    }
    int first = 0, last = n - 1;
    if (View(h) == LVS_REPORT) {
        // Rows have one height, so the row comes from a division and the loop below looks at just
        // that one: with top 5 and 17-pixel rows, a point 40 pixels below the header is in row 7.
        const int row = lv.top + (pt.y - HeaderHeight(h, lv)) / RowHeight(lv);
        first = last = row;
    }
    for (int i = std::max(0, first); i <= last && i < n; ++i) {
        const RECT b = ItemBounds(h, lv, i);
        // The other views test the cells one by one. In report view the row is already known, and
        // only x remains to be checked.
        if (!PtInRect(&b, pt) && View(h) != LVS_REPORT) continue;
        if (View(h) == LVS_REPORT && (pt.x >= TotalWidth(lv) || pt.x < 0)) {
            *flags = pt.x < 0 ? LVHT_TOLEFT : LVHT_NOWHERE;
            return -1;
        }
        if (sub) {
            int x = 0;
            for (int c = 0; c < static_cast<int>(lv.columns.size()); ++c) {
                // The range is half open, so a pixel on a border belongs to the right-hand column
                // and a column of width 0 is not hit.
                if (pt.x >= x && pt.x < x + lv.columns[c].cx) *sub = c;
                x += lv.columns[c].cx;
            }
        }
        const RECT st = PartRect(h, lv, i, 8), icon = PartRect(h, lv, i, LVIR_ICON), label = PartRect(h, lv, i, LVIR_LABEL);
        // The state box is tested first and only if it has a width, since it decides whether a
        // click toggles the check mark.
        if (StateImageWidth(lv) && PtInRect(&st, pt))
            *flags = LVHT_ONITEMSTATEICON;
        else if (PtInRect(&icon, pt))
            *flags = LVHT_ONITEMICON;
        else if (PtInRect(&label, pt) || View(h) == LVS_REPORT)
            *flags = LVHT_ONITEMLABEL;
        else
            continue;
        // Without full-row select only the first column's parts count.
        if (View(h) == LVS_REPORT && !(lv.exStyle & LVS_EX_FULLROWSELECT) && pt.x >= CellRect(h, lv, i, 0).right &&
            !sub) {
            *flags = LVHT_NOWHERE;
            return -1;
        }
        return i;
    }
    // The row computed from y lies past the last item.
    if (n > 0 && View(h) == LVS_REPORT && first >= n) *flags = LVHT_BELOW;
    return -1;
}

// The text and image the program gave, asking it when it keeps them itself.
void Query(HWND h, ListView& lv, int i, int sub, std::wstring* text, int* image, LPARAM* param) {
    // Null pointers mark what the caller does not want, which also avoids asking the parent for
    // it. The index must be in range for an ordinary list, as the item is accessed directly.
    const bool virt = Virtual(h);
    Item* it = virt ? nullptr : &lv.items[i];
    bool askText = false, askImage = false;
    if (text) {
        if (virt)
            askText = true;
        else if (sub == 0)
            askText = it->textCallback, *text = it->text;
        else
            *text = sub - 1 < static_cast<int>(it->sub.size()) ? it->sub[sub - 1] : std::wstring();
    }
    if (image) {
        if (virt)
            askImage = sub == 0;
        else
            *image = sub == 0 ? it->image : -1, askImage = sub == 0 && it->image == I_IMAGECALLBACK;
    }
    if (param && it) *param = it->param;
    if (!askText && !askImage) return;
    NMLVDISPINFOW di{};
    wchar_t buf[260] = {};
    di.item.iItem = i;
    di.item.iSubItem = sub;
    di.item.mask = (askText ? LVIF_TEXT : 0) | (askImage ? LVIF_IMAGE : 0);
    // The parent may write into this buffer or point pszText at a string of its own, so the answer
    // is read through the pointer and copied at once.
    di.item.pszText = buf;
    di.item.cchTextMax = 260;
    di.item.lParam = it ? it->param : 0;
    // Afterwards the function reads the local record and no longer touches lv or the item, as the
    // handler may have changed or destroyed them.
    plt_cc::Notify(h, LVN_GETDISPINFOW, &di.hdr);
    if (askText) *text = di.item.pszText ? std::wstring(di.item.pszText) : std::wstring();
    if (askImage) *image = di.item.iImage;
}

NMLISTVIEW ChangeRecord(HWND h, const ListView& lv, int i, UINT oldState, UINT newState) {
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.uChanged = LVIF_STATE;
    nm.uOldState = oldState;
    nm.uNewState = newState;
    // Item -1 stands for a change to the whole list and has no lParam; virtual lists store none.
    if (i >= 0 && !Virtual(h)) nm.lParam = lv.items[i].param;
    return nm;
}

void InvalidateItem(HWND h, const ListView& lv, int i) {
    RECT r = ItemBounds(h, lv, i);
    RECT c;
    GetClientRect(h, &c);
    // A report row is repainted over the full client width, since its bounds end with the last
    // column.
    if (View(h) == LVS_REPORT) r.left = 0, r.right = c.right;
    InvalidateRect(h, &r, TRUE);
}

// Writes the state with no notification and no redraw. The index must be valid; ChangeState is the
// route for changes the parent should hear about.
void SetStateRaw(HWND h, ListView& lv, int i, UINT state) {
    if (Virtual(h))
        lv.odState[i] = state;
    else
        lv.items[i].state = state;
}

// One item's state change with its notifications; false when the parent
// refused it.
bool ChangeState(HWND h, ListView& lv, int i, UINT state, UINT mask);

// The single-item rules: one focused item, one selected with LVS_SINGLESEL.
void Exclusive(HWND h, ListView& lv, int keep, UINT bits) {
    const int n = Count(h, lv);
    // Clearing bits cannot gain focus or selection, so the ChangeState called here does not come
    // back into Exclusive.
    for (int k = 0; k < n; ++k)
        if (k != keep && (StateOf(h, lv, k) & bits)) ChangeState(h, lv, k, 0, bits);
}

bool ChangeState(HWND h, ListView& lv, int i, UINT state, UINT mask) {
    if (i < 0 || i >= Count(h, lv)) return false;
    const UINT old = StateOf(h, lv, i);
    // Bits outside the mask stay. With focused as 1 and selected as 2, old 1, state 2 and mask 3
    // give 2: the focus goes and the selection comes.
    const UINT next = (old & ~mask) | (state & mask);
    // No change means success with no notifications, so repeating a request is quiet.
    if (next == old) return true;
    const UINT gained = next & ~old;
    // Other items give up the bit before this one takes it, so the parent hears of the losses
    // before the gain.
    if (gained & LVIS_FOCUSED) Exclusive(h, lv, i, LVIS_FOCUSED);
    if ((gained & LVIS_SELECTED) && (Style(h) & LVS_SINGLESEL)) Exclusive(h, lv, i, LVIS_SELECTED);
    if (!Virtual(h)) {
        NMLISTVIEW nm = ChangeRecord(h, lv, i, old, next);
        // A nonzero answer forbids the change to this item. Virtual lists skip the question and
        // report the result alone.
        if (plt_cc::Notify(h, LVN_ITEMCHANGING, &nm.hdr)) return false;
        // The handler may have destroyed the window or removed items, so both are checked again
        // before the state is written.
        if (!IsWindow(h) || i >= Count(h, lv)) return false;
    }
    SetStateRaw(h, lv, i, next);
    // Gaining the selection moves the anchor here. Code that selects a range has to put its own
    // anchor back afterwards.
    if (gained & LVIS_SELECTED) lv.mark = i;
    InvalidateItem(h, lv, i);
    NMLISTVIEW nm = ChangeRecord(h, lv, i, old, next);
    plt_cc::Notify(h, LVN_ITEMCHANGED, &nm.hdr);
    return true;
}

// All items at once (LVM_SETITEMSTATE with -1, clearing a selection).
void ChangeAll(HWND h, ListView& lv, UINT state, UINT mask, int except) {
    const int n = Count(h, lv);
    if (Virtual(h)) {
        // A virtual list reports one change for everything, item -1.
        bool any = false;
        for (int k = 0; k < n; ++k) {
            if (k == except) continue;
            const UINT next = (lv.odState[k] & ~mask) | (state & mask);
            any |= next != lv.odState[k];
            lv.odState[k] = next;
        }
        if (!any) return;
        InvalidateRect(h, nullptr, TRUE);
        NMLISTVIEW nm = ChangeRecord(h, lv, -1, 0, state & mask);
        // One record speaks for items with differing old states, so the old value is given as the
        // opposite within the mask: clearing the selection reports old LVIS_SELECTED and new 0.
        nm.uOldState = (~state) & mask;
        plt_cc::Notify(h, LVN_ITEMCHANGED, &nm.hdr);
        return;
    }
    // The count is read again on each step because a handler may delete items during the loop.
    for (int k = 0; k < n && k < Count(h, lv); ++k)
        if (k != except) ChangeState(h, lv, k, state, mask);
}

// A range selected by shift and the mouse or keys.
void SelectRange(HWND h, ListView& lv, int from, int to) {
    // The anchor can lie below the target; the rest works on from <= to, both ends included.
    if (from > to) std::swap(from, to);
    if (Virtual(h)) {
        // The old selection is cleared first, which may send its own LVN_ITEMCHANGED for item -1.
        // The range is then set directly and reported in one LVN_ODSTATECHANGED instead of one
        // message per row.
        ChangeAll(h, lv, 0, LVIS_SELECTED, -1);
        for (int k = from; k <= to; ++k) lv.odState[k] |= LVIS_SELECTED;
        InvalidateRect(h, nullptr, TRUE);
        NMLVODSTATECHANGE nm{};
        nm.iFrom = from;
        nm.iTo = to;
        nm.uNewState = LVIS_SELECTED;
        nm.uOldState = 0;
        plt_cc::Notify(h, LVN_ODSTATECHANGED, &nm.hdr);
        return;
    }
    const int n = Count(h, lv);
    // Items outside the range are deselected before those inside are selected. Items already in
    // the wanted state send nothing.
    for (int k = 0; k < n; ++k)
        if (k < from || k > to) ChangeState(h, lv, k, 0, LVIS_SELECTED);
    for (int k = from; k <= to && k < Count(h, lv); ++k) ChangeState(h, lv, k, LVIS_SELECTED, LVIS_SELECTED);
}

void EnsureVisible(HWND h, ListView& lv, int i) {
    if (i < 0 || i >= Count(h, lv)) return;
    if (View(h) == LVS_REPORT) {
        const int page = PerPage(h, lv);
        // Scrolls by the least amount: a row above the page becomes the first, one below it the
        // last. With top 0 and a page of 10, row 12 gives top 3.
        if (i < lv.top) lv.top = i;
        else if (i >= lv.top + page) lv.top = i - page + 1;
        lv.top = std::clamp(lv.top, 0, MaxTop(h, lv));
    } else if (View(h) != LVS_LIST) {
        RECT c;
        GetClientRect(h, &c);
        RECT b = ItemBounds(h, lv, i);
        // The bounds already include the scroll offset, so a negative top is exactly the distance
        // to scroll back, and the overshoot at the bottom is the distance to scroll on.
        if (b.top < 0) lv.top += b.top;
        else if (b.bottom > c.bottom) lv.top += b.bottom - c.bottom;
        lv.top = std::max(0, lv.top);
    }
    InvalidateRect(h, nullptr, TRUE);
}

void Scroll(HWND h, ListView& lv, int rows) {
    const int old = lv.top;
    // A positive count moves towards the end. At either limit nothing changes and no repaint is
    // requested.
    lv.top = std::clamp(lv.top + rows, 0, MaxTop(h, lv));
    if (old != lv.top) InvalidateRect(h, nullptr, TRUE);
}

// A user moving the focus to an item: selection follows unless ctrl.
void UserFocus(HWND h, ListView& lv, int i, bool shift, bool ctrl) {
    if (i < 0 || i >= Count(h, lv)) return;
    const bool single = Style(h) & LVS_SINGLESEL;
    if (shift && !single && lv.mark >= 0) {
        // SelectRange moves the mark as items become selected, so the anchor is saved and
        // restored. Otherwise a second shift-click would extend from the wrong row.
        const int anchor = lv.mark;
        SelectRange(h, lv, anchor, i);
        lv.mark = anchor;
        ChangeState(h, lv, i, LVIS_FOCUSED, LVIS_FOCUSED);
    } else if (ctrl && !single) {
        // With ctrl just the focus moves, which lets the user walk to another item and keep the
        // selection.
        ChangeState(h, lv, i, LVIS_FOCUSED, LVIS_FOCUSED);
    } else {
        // The old selection goes first, then the new item gets both bits.
        ChangeAll(h, lv, 0, LVIS_SELECTED, i);
        ChangeState(h, lv, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        lv.mark = i;
    }
    EnsureVisible(h, lv, i);
}

// Finds the focus by scanning the states, so no separate index has to be kept in step with inserts
// and deletes. -1 means no item has it.
int FocusIndex(HWND h, const ListView& lv) {
    const int n = Count(h, lv);
    for (int k = 0; k < n; ++k)
        if (StateOf(h, lv, k) & LVIS_FOCUSED) return k;
    return -1;
}

void ToggleCheck(HWND h, ListView& lv, int i) {
    const UINT s = StateOf(h, lv, i) & LVIS_STATEIMAGEMASK;
    // State image 1 is unchecked and 2 is checked. An item without a state image counts as
    // unchecked and becomes checked.
    const UINT next = s == INDEXTOSTATEIMAGEMASK(2) ? INDEXTOSTATEIMAGEMASK(1) : INDEXTOSTATEIMAGEMASK(2);
    ChangeState(h, lv, i, next, LVIS_STATEIMAGEMASK);
}

NMITEMACTIVATE Activation(HWND h, ListView& lv, LPARAM lParam) {
    NMITEMACTIVATE nm{};
    nm.ptAction = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    UINT flags = 0;
    int sub = 0;
    // The hit test runs again at the point of this message, so the item reported can differ from
    // the one pressed. On empty space iItem is -1, and the notification is still sent.
    nm.iItem = HitItem(h, lv, nm.ptAction, &flags, &sub);
    nm.iSubItem = nm.iItem >= 0 ? sub : 0;
    if (nm.iItem >= 0 && !Virtual(h)) nm.lParam = lv.items[nm.iItem].param;
    if (GetKeyState(VK_SHIFT) < 0) nm.uKeyFlags |= LVKF_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0) nm.uKeyFlags |= LVKF_CONTROL;
    if (GetKeyState(VK_MENU) < 0) nm.uKeyFlags |= LVKF_ALT;
    return nm;
}

// ---- Painting -----------------------------------------------------------------------------
struct DrawCtx {
    HWND h;
    ListView* lv;
    HDC dc;
    bool itemNotify = false;
    bool postPaint = false;
};

LRESULT CustomDraw(DrawCtx& d, DWORD stage, const RECT& rc, int item, int sub, UINT itemState, LPARAM param,
                   COLORREF* text, COLORREF* textBk) {
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = stage;
    cd.nmcd.hdc = d.dc;
    cd.nmcd.rc = rc;
    cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(item);
    cd.nmcd.uItemState = itemState;
    cd.nmcd.lItemlParam = param;
    cd.iSubItem = sub;
    // Null colour pointers mean the list's defaults are shown to the handler and its changes are
    // ignored. With pointers, whatever it leaves in the record goes back to the caller.
    cd.clrText = text ? *text : d.lv->text;
    cd.clrTextBk = textBk ? *textBk : d.lv->textBk;
    cd.clrFace = CLR_DEFAULT;
    cd.rcText = rc;
    const LRESULT r = plt_cc::Notify(d.h, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    if (text) *text = cd.clrText;
    if (textBk) *textBk = cd.clrTextBk;
    return r;
}

void DrawCheck(HDC dc, const RECT& r, bool checked) {
    const int s = 13;
    // The box is centred in its rectangle: 16 by 17 pixels leave an offset of 1 across and 2 down.
    RECT box{r.left + (r.right - r.left - s) / 2, r.top + (r.bottom - r.top - s) / 2, 0, 0};
    box.right = box.left + s;
    box.bottom = box.top + s;
    plt_cc::Fill(dc, box, plt_cc::SysColor(COLOR_WINDOW));
    plt_cc::Frame3D(dc, box, plt_cc::SysColor(COLOR_BTNSHADOW), plt_cc::SysColor(COLOR_BTNSHADOW));
    if (checked) {
        HPEN pen = CreatePen(PS_SOLID, 2, plt_cc::SysColor(COLOR_WINDOWTEXT));
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, box.left + 3, box.top + 6, nullptr);
        LineTo(dc, box.left + 5, box.top + 9);
        LineTo(dc, box.left + 10, box.top + 3);
        // The pen must leave the DC before it is deleted.
        SelectObject(dc, old);
        DeleteObject(pen);
    }
}

void DrawReportItem(DrawCtx& d, int i) {
    HWND h = d.h;
    ListView& lv = *d.lv;
    const UINT state = StateOf(h, lv, i);
    // Without focus the selection is hidden unless the style asks to keep it. The focus rectangle
    // needs the window to have the focus.
    const bool showSel = lv.focused || (Style(h) & LVS_SHOWSELALWAYS);
    UINT cdState = 0;
    if ((state & LVIS_SELECTED) && showSel) cdState |= CDIS_SELECTED;
    if ((state & LVIS_FOCUSED) && lv.focused) cdState |= CDIS_FOCUS;
    LPARAM param = Virtual(h) ? 0 : lv.items[i].param;
    const RECT bounds = ItemBounds(h, lv, i);
    COLORREF itemText = lv.text, itemBk = lv.textBk;
    LRESULT itemResult = CDRF_DODEFAULT;
    HGDIOBJ fontBefore = nullptr;
    UINT stateForDraw = cdState;
    if (d.itemNotify) {
        // The handler may clear CDIS_SELECTED to keep its colours on a
        // selected row, as on Windows.
        NMLVCUSTOMDRAW cd{};
        cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        cd.nmcd.hdc = d.dc;
        cd.nmcd.rc = bounds;
        cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(i);
        cd.nmcd.uItemState = cdState;
        cd.nmcd.lItemlParam = param;
        cd.clrText = itemText;
        cd.clrTextBk = itemBk;
        cd.clrFace = CLR_DEFAULT;
        cd.rcText = bounds;
        // A handler hands over a font by selecting it into the DC and returning CDRF_NEWFONT. The
        // font from before is remembered so that it can be put back.
        fontBefore = GetCurrentObject(d.dc, OBJ_FONT);
        itemResult = plt_cc::Notify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr);
        // If the handler destroyed the window, lv is gone as well and nothing more may be read
        // from it.
        if (!IsWindow(h)) return;
        itemText = cd.clrText;
        itemBk = cd.clrTextBk;
        stateForDraw = cd.nmcd.uItemState;
        if (itemResult & CDRF_SKIPDEFAULT) return;
    }
    // Read now, before the cell loop puts the old font back into the DC.
    HFONT itemFont = (itemResult & CDRF_NEWFONT) ? static_cast<HFONT>(GetCurrentObject(d.dc, OBJ_FONT)) : lv.font;
    const bool full = lv.exStyle & LVS_EX_FULLROWSELECT;
    const bool selected = stateForDraw & CDIS_SELECTED;
    // A selection in a list without focus is drawn in the button face colour with normal text.
    const COLORREF selBk = lv.focused ? plt_cc::SysColor(COLOR_HIGHLIGHT) : plt_cc::SysColor(COLOR_BTNFACE);
    const COLORREF selText = lv.focused ? plt_cc::SysColor(COLOR_HIGHLIGHTTEXT) : plt_cc::SysColor(COLOR_WINDOWTEXT);
    const int columns = std::max<int>(1, static_cast<int>(lv.columns.size()));
    for (int c = 0; c < columns; ++c) {
        RECT cell = lv.columns.empty() ? bounds : CellRect(h, lv, i, c);
        if (cell.right <= cell.left) continue;
        COLORREF text = itemText, bk = itemBk;
        HFONT font = itemFont;
        if (d.itemNotify && (itemResult & CDRF_NOTIFYSUBITEMDRAW)) {
            // Each cell's handler starts from the same font, so one chosen for a cell does not
            // carry over to the next. A cell whose handler gives no new font is drawn in the row's
            // font.
            if (fontBefore) SelectObject(d.dc, fontBefore);
            const LRESULT r = CustomDraw(d, CDDS_ITEMPREPAINT | CDDS_SUBITEM, cell, i, c, stateForDraw, param, &text, &bk);
            if (!IsWindow(h)) return;
            // The handler drew this cell itself. The remaining cells go on as usual.
            if (r & CDRF_SKIPDEFAULT) continue;
            if (r & CDRF_NEWFONT) font = static_cast<HFONT>(GetCurrentObject(d.dc, OBJ_FONT));
        }
        std::wstring s;
        int image = -1;
        Query(h, lv, i, c, &s, c == 0 ? &image : nullptr, nullptr);
        // Query may have sent a notification, so the window is checked before lv is used again.
        if (!IsWindow(h)) return;
        RECT textRect = cell;
        if (c == 0) {
            if (lv.exStyle & LVS_EX_CHECKBOXES)
                DrawCheck(d.dc, PartRect(h, lv, i, 8), (StateOf(h, lv, i) & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2));
            else if (lv.images[LVSIL_STATE] && (StateOf(h, lv, i) & LVIS_STATEIMAGEMASK)) {
                const RECT st = PartRect(h, lv, i, 8);
                // The state image number sits in bits 12 to 15 and counts from 1, with 0 for none.
                // State 0x2000 is number 2 and so image 1 of the list.
                ImageList_Draw(lv.images[LVSIL_STATE], static_cast<int>((StateOf(h, lv, i) >> 12) & 15) - 1, d.dc,
                               st.left, st.top, ILD_TRANSPARENT);
            }
            const RECT icon = PartRect(h, lv, i, LVIR_ICON);
            if (image >= 0 && lv.images[LVSIL_SMALL]) {
                int cx, cy;
                plt_cc::ImageSize(lv.images[LVSIL_SMALL], &cx, &cy);
                ImageList_Draw(lv.images[LVSIL_SMALL], image, d.dc, icon.left, icon.top + (icon.bottom - icon.top - cy) / 2,
                               selected && !full ? ILD_SELECTED : ILD_TRANSPARENT);
            }
            // Text and fill start to the right of the icon, so the highlight does not cover the
            // check box or the icon.
            textRect.left = icon.right;
        }
        // Without full-row select just the first cell shows the selection; the others keep their
        // own colours.
        const bool highlight = selected && (full || c == 0);
        RECT fill = textRect;
        if (highlight) {
            plt_cc::Fill(d.dc, fill, selBk);
            text = selText;
        } else if (bk != CLR_NONE && bk != CLR_DEFAULT) {
            plt_cc::Fill(d.dc, fill, bk);
        }
        // CLR_DEFAULT is no real colour and has to be resolved before drawing.
        if (text == CLR_DEFAULT) text = plt_cc::SysColor(COLOR_WINDOWTEXT);
        RECT tr = textRect;
        // Four pixels are left free on both sides of the text. The fill above used the full width.
        InflateRect(&tr, -4, 0);
        const int fmt = lv.columns.empty() ? LVCFMT_LEFT : (lv.columns[c].fmt & LVCFMT_JUSTIFYMASK);
        const UINT align = fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
        plt_cc::Text(d.dc, s, tr, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS, font, text);
    }
    if (fontBefore) SelectObject(d.dc, fontBefore);
    if ((stateForDraw & CDIS_FOCUS)) {
        RECT f = full ? RECT{PartRect(h, lv, i, LVIR_ICON).left, bounds.top, bounds.right, bounds.bottom}
                      : PartRect(h, lv, i, LVIR_LABEL);
        DrawFocusRect(d.dc, &f);
    }
    // Sent once the row is complete, and only if the handler asked for it at the item stage.
    if (d.itemNotify && (itemResult & CDRF_NOTIFYPOSTPAINT)) CustomDraw(d, CDDS_ITEMPOSTPAINT, bounds, i, 0, cdState, param, nullptr, nullptr);
}

void DrawIconItem(DrawCtx& d, int i) {
    HWND h = d.h;
    ListView& lv = *d.lv;
    const UINT state = StateOf(h, lv, i);
    const bool showSel = lv.focused || (Style(h) & LVS_SHOWSELALWAYS);
    UINT cdState = 0;
    if ((state & LVIS_SELECTED) && showSel) cdState |= CDIS_SELECTED;
    if ((state & LVIS_FOCUSED) && lv.focused) cdState |= CDIS_FOCUS;
    const LPARAM param = Virtual(h) ? 0 : lv.items[i].param;
    const RECT bounds = PartRect(h, lv, i, LVIR_BOUNDS);
    COLORREF text = lv.text, bk = lv.textBk;
    LRESULT res = 0;
    HFONT font = lv.font;
    if (d.itemNotify) {
        HGDIOBJ before = GetCurrentObject(d.dc, OBJ_FONT);
        // The item stage here offers text and background colours. A font comes back through the
        // DC, as in report view.
        res = CustomDraw(d, CDDS_ITEMPREPAINT, bounds, i, 0, cdState, param, &text, &bk);
        if (!IsWindow(h) || (res & CDRF_SKIPDEFAULT)) return;
        if (res & CDRF_NEWFONT) font = static_cast<HFONT>(GetCurrentObject(d.dc, OBJ_FONT));
        // The handle is already saved in font, and Text selects it again for the label, so the DC
        // can return to its earlier font at once.
        SelectObject(d.dc, before);
    }
    std::wstring s;
    int image = -1;
    Query(h, lv, i, 0, &s, &image, nullptr);
    const bool selected = cdState & CDIS_SELECTED;
    const bool border = lv.exStyle & LVS_EX_BORDERSELECT;
    const RECT icon = PartRect(h, lv, i, LVIR_ICON);
    HIMAGELIST list = View(h) == LVS_ICON ? lv.images[LVSIL_NORMAL] : lv.images[LVSIL_SMALL];
    if (image >= 0 && list) {
        int cx, cy;
        plt_cc::ImageSize(list, &cx, &cy);
        // In icon view the image is centred across its box and 2 pixels down from the top. The
        // small views put it at the left and centre it by height.
        const int x = View(h) == LVS_ICON ? (icon.left + icon.right - cx) / 2 : icon.left;
        const int y = View(h) == LVS_ICON ? icon.top + 2 : icon.top + (icon.bottom - icon.top - cy) / 2;
        ImageList_Draw(list, image, d.dc, x, y, selected && !border ? ILD_SELECTED : ILD_TRANSPARENT);
    }
    if (selected && border) {
        // Border select: a frame round the icon instead of a tinted icon.
        RECT f = icon;
        HBRUSH b = CreateSolidBrush(plt_cc::SysColor(COLOR_HIGHLIGHT));
        FrameRect(d.dc, &f, b);
        // Two frames, one inside the other, make a border 2 pixels thick.
        InflateRect(&f, -1, -1);
        FrameRect(d.dc, &f, b);
        DeleteObject(b);
    }
    RECT label = PartRect(h, lv, i, LVIR_LABEL);
    // Labels under large icons may wrap over several lines; those beside small icons stay on one.
    const UINT fmt = View(h) == LVS_ICON ? (DT_CENTER | DT_WORDBREAK | DT_END_ELLIPSIS) : (DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    // With border select the label keeps its normal colours, because the frame alone shows the
    // selection.
    if (selected && !border) {
        plt_cc::Fill(d.dc, label, lv.focused ? plt_cc::SysColor(COLOR_HIGHLIGHT) : plt_cc::SysColor(COLOR_BTNFACE));
        text = lv.focused ? plt_cc::SysColor(COLOR_HIGHLIGHTTEXT) : plt_cc::SysColor(COLOR_WINDOWTEXT);
    } else if (bk != CLR_NONE && bk != CLR_DEFAULT) {
        plt_cc::Fill(d.dc, label, bk);
    }
    plt_cc::Text(d.dc, s, label, fmt | DT_NOPREFIX, font, text == CLR_DEFAULT ? plt_cc::SysColor(COLOR_WINDOWTEXT) : text);
    if (cdState & CDIS_FOCUS) DrawFocusRect(d.dc, &label);
    if (d.itemNotify && (res & CDRF_NOTIFYPOSTPAINT)) CustomDraw(d, CDDS_ITEMPOSTPAINT, bounds, i, 0, cdState, param, nullptr, nullptr);
}

void DrawHeader(HWND h, ListView& lv, HDC dc) {
    const int hh = HeaderHeight(h, lv);
    // Height 0 means another view or LVS_NOCOLUMNHEADER.
    if (!hh) return;
    RECT c;
    GetClientRect(h, &c);
    // The strip is filled over the full width first, so the part right of the last column is
    // covered too. Edge draws just the borders.
    plt_cc::Fill(dc, RECT{0, 0, c.right, hh}, plt_cc::SysColor(COLOR_BTNFACE));
    int x = 0;
    for (size_t k = 0; k < lv.columns.size(); ++k) {
        const Column& col = lv.columns[k];
        RECT r{x, 0, x + col.cx, hh};
        // The column held down by the mouse looks sunken.
        plt_cc::Edge(dc, r, static_cast<int>(k) == lv.pressedHeader);
        RECT tr = r;
        InflateRect(&tr, -6, 0);
        const int fmt = col.fmt & LVCFMT_JUSTIFYMASK;
        plt_cc::Text(dc, col.text, tr,
                     (fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT) | DT_SINGLELINE |
                         DT_VCENTER | DT_END_ELLIPSIS,
                     lv.font, plt_cc::SysColor(COLOR_BTNTEXT));
        x += col.cx;
    }
}

void DrawBar(HWND h, ListView& lv, HDC dc) {
    RECT c;
    GetClientRect(h, &c);
    const int top = HeaderHeight(h, lv);
    RECT track{c.right - kBar, top, c.right, c.bottom};
    plt_cc::Fill(dc, track, plt_cc::SysColor(COLOR_3DLIGHT));
    RECT up{track.left, track.top, track.right, track.top + kBar}, down{track.left, track.bottom - kBar, track.right, track.bottom};
    for (const RECT& b : {up, down}) {
        plt_cc::Fill(dc, b, plt_cc::SysColor(COLOR_BTNFACE));
        plt_cc::Edge(dc, b, false);
    }
    plt_cc::Arrow(dc, up, 0, plt_cc::SysColor(COLOR_BTNTEXT));
    plt_cc::Arrow(dc, down, 1, plt_cc::SysColor(COLOR_BTNTEXT));
    const int n = Count(h, lv), page = PerPage(h, lv);
    const int room = (down.top - up.bottom);
    // The thumb takes the share of the track that one page has of the list, at least 8 pixels: 200
    // pixels of room, 10 rows per page and 100 rows give 20.
    const int thumb = std::max(8, room * page / std::max(1, n));
    // The travel is the room without the thumb. In that example top 90 of 90 gives 180 * 90 / 90 =
    // 180, so the thumb ends at the down arrow. The divisor is kept at 1 or more.
    const int y = up.bottom + (room - thumb) * lv.top / std::max(1, MaxTop(h, lv));
    RECT t{track.left, y, track.right, y + thumb};
    plt_cc::Fill(dc, t, plt_cc::SysColor(COLOR_BTNFACE));
    plt_cc::Edge(dc, t, false);
}

void Paint(HWND h, ListView& lv) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT c;
    GetClientRect(h, &c);
    DrawCtx d{h, &lv, dc};
    // Selected before the first custom-draw stage, so handlers find the list's font in the DC.
    HGDIOBJ oldFont = SelectObject(dc, lv.font ? lv.font : GetStockObject(DEFAULT_GUI_FONT));
    // WM_ERASEBKGND does nothing here, so the whole client area gets its background now. CLR_NONE
    // falls back to the window colour.
    plt_cc::Fill(dc, c, lv.bk == CLR_NONE ? plt_cc::SysColor(COLOR_WINDOW) : lv.bk);
    const LRESULT pre = CustomDraw(d, CDDS_PREPAINT, c, 0, 0, 0, 0, nullptr, nullptr);
    // Each stage can run parent code that destroys the window; from then on neither lv nor the
    // paint session may be used.
    if (!IsWindow(h)) return;
    // A handler that skips the default at this stage also suppresses the header, the scroll bar
    // and the post-paint stage.
    if (!(pre & CDRF_SKIPDEFAULT)) {
        d.itemNotify = pre & CDRF_NOTIFYITEMDRAW;
        d.postPaint = pre & CDRF_NOTIFYPOSTPAINT;
        const int n = Count(h, lv);
        const RECT body = Body(h, lv);
        if (View(h) == LVS_REPORT) {
            // PerPage counts whole rows, so one more is drawn for the row cut off at the bottom:
            // top 5 and a page of 10 draw rows 5 to 15.
            const int last = std::min(n - 1, lv.top + PerPage(h, lv));
            for (int i = lv.top; i <= last && IsWindow(h); ++i) DrawReportItem(d, i);
            if (!IsWindow(h)) return;
            if (lv.exStyle & LVS_EX_GRIDLINES) {
                HPEN pen = CreatePen(PS_SOLID, 1, plt_cc::SysColor(COLOR_BTNFACE));
                HGDIOBJ op = SelectObject(dc, pen);
                const int rh = RowHeight(lv);
                // The line runs along the last pixel of each row and goes on below the last item,
                // so an empty part of the list shows the grid too.
                for (int y = body.top + rh - 1; y < body.bottom; y += rh) {
                    MoveToEx(dc, 0, y, nullptr);
                    LineTo(dc, TotalWidth(lv), y);
                }
                int x = 0;
                for (const Column& col : lv.columns) {
                    x += col.cx;
                    // The divider is the last pixel inside the column, which matches the right
                    // edge of its header.
                    MoveToEx(dc, x - 1, body.top, nullptr);
                    LineTo(dc, x - 1, body.bottom);
                }
                SelectObject(dc, op);
                DeleteObject(pen);
            }
        } else {
            for (int i = 0; i < n && IsWindow(h); ++i) {
                RECT b = ItemBounds(h, lv, i);
                RECT x;
                // Cells outside the client area are skipped, which saves their notifications and
                // text queries.
                if (IntersectRect(&x, &b, &c)) DrawIconItem(d, i);
            }
            if (!IsWindow(h)) return;
        }
        // The header and bar come after the rows and cover whatever reaches under them.
        DrawHeader(h, lv, dc);
        if (NeedsBar(h, lv)) DrawBar(h, lv, dc);
        if (d.postPaint) CustomDraw(d, CDDS_POSTPAINT, c, 0, 0, 0, 0, nullptr, nullptr);
    }
    SelectObject(dc, oldFont);
    EndPaint(h, &ps);
}

// ---- Items ----------------------------------------------------------------------------------
void StoreItem(HWND h, ListView& lv, Item& it, const LVITEMW* in, bool isNew) {
    (void)h;
    (void)lv;
    if (in->mask & LVIF_TEXT) {
        if (in->iSubItem == 0) {
            // The marker is recorded as a flag, because FromText turns it into an empty string.
            it.textCallback = in->pszText == LPSTR_TEXTCALLBACKW;
            it.text = plt_cc::FromText(in->pszText);
        } else if (in->iSubItem > 0) {
            // Gaps are filled with empty texts: setting sub-item 3 on an item that has one makes
            // the vector 3 long, with sub-item 2 empty.
            if (static_cast<int>(it.sub.size()) < in->iSubItem) it.sub.resize(in->iSubItem);
            it.sub[in->iSubItem - 1] = plt_cc::FromText(in->pszText);
        }
    }
    if (in->mask & LVIF_IMAGE && in->iSubItem == 0) it.image = in->iImage;
    if (in->mask & LVIF_PARAM) it.param = in->lParam;
    if (in->mask & LVIF_INDENT) it.indent = in->iIndent;
    // State is taken over directly for new items. For existing ones LVM_SETITEMW goes through
    // ChangeState, so the parent is asked and told.
    if (isNew && (in->mask & LVIF_STATE)) it.state = in->state & in->stateMask;
}

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
        const wint_t x = std::towupper(a[k]), y = std::towupper(b[k]);
        // The first differing character decides after upper-casing, so "abc" comes before "ABD".
        // If one text is a prefix of the other, the shorter comes first.
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int InsertItem(HWND h, ListView& lv, const LVITEMW* in) {
    if (!in || in->iSubItem != 0) return -1;
    // A virtual list has no items to insert; its length comes from LVM_SETITEMCOUNT.
    if (Virtual(h)) return -1;
    Item it;
    StoreItem(h, lv, it, in, true);
    // An index past the end appends: 99 in a list of 3 becomes 3. A negative index inserts at the
    // front.
    int at = std::clamp(in->iItem, 0, static_cast<int>(lv.items.size()));
    const DWORD style = Style(h);
    if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        // A sorting style overrides the requested index. The search stops at the first item that
        // belongs after the new one, so equal texts keep the order in which they were inserted.
        at = 0;
        while (at < static_cast<int>(lv.items.size())) {
            const int cmp = CompareNoCase(lv.items[at].text, it.text);
            if ((style & LVS_SORTASCENDING) ? cmp > 0 : cmp < 0) break;
            ++at;
        }
    }
    lv.items.insert(lv.items.begin() + at, it);
    // The anchor stays on the same item when that item moves down.
    if (lv.mark >= at) ++lv.mark;
    NMLISTVIEW nm{};
    nm.iItem = at;
    nm.lParam = it.param;
    plt_cc::Notify(h, LVN_INSERTITEM, &nm.hdr);
    InvalidateRect(h, nullptr, TRUE);
    return at;
}

}  // namespace

// Looks up the window's record and handles each message through the helpers above. Mouse and
// keyboard input ends in UserFocus or ChangeState, while the LVM messages read or write the record
// directly. Cases that notify the parent and then go on check the window first, because the record
// is freed along with it.
LRESULT CALLBACK plt_cc::ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ListView* lv = DataOf<ListView>(hwnd);
    // Messages can arrive before WM_NCCREATE has made the record and after WM_NCDESTROY has freed
    // it; these go to the default handling.
    if (!lv && msg != WM_NCCREATE) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Taken once at entry. A case that lets the parent run before it uses an index has to call
    // Count again.
    const int count = lv ? Count(hwnd, *lv) : 0;
    auto redraw = [&] { InvalidateRect(hwnd, nullptr, TRUE); };
    switch (msg) {
        case WM_NCCREATE: {
            auto* data = new ListView;
            data->bk = GetSysColor(COLOR_WINDOW);
            data->text = GetSysColor(COLOR_WINDOWTEXT);
            data->textBk = GetSysColor(COLOR_WINDOW);
            Attach(hwnd, data);
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
        // This is the last message a window gets, so the record stays available through WM_DESTROY
        // and the messages in between.
        case WM_NCDESTROY: Detach<ListView>(hwnd); return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_DESTROY:
            // The control owns its image lists unless the style says they are shared. A list set
            // in two slots is destroyed once, as the second call finds the handle unknown and
            // returns FALSE.
            if (!(Style(hwnd) & LVS_SHAREIMAGELISTS))
                for (HIMAGELIST& l : lv->images)
                    if (l) ImageList_Destroy(l), l = nullptr;
            return 0;
        // Claims the background is erased; Paint fills it itself, which avoids a flash between
        // erasing and drawing.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(hwnd, *lv); return 0;
        case WM_SIZE:
            // A taller window fits more rows, so in report view the first row may have to move
            // back. In the other views the offset stays as it is.
            lv->top = std::clamp(lv->top, 0, View(hwnd) == LVS_REPORT ? MaxTop(hwnd, *lv) : lv->top);
            redraw();
            return 0;
        case WM_SETFONT:
            lv->font = reinterpret_cast<HFONT>(wParam);
            redraw();
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(lv->font);
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            lv->focused = msg == WM_SETFOCUS;
            redraw();
            NotifySimple(hwnd, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
            return 0;
        case WM_GETDLGCODE: return 0x0001 | 0x0080;  // arrows and characters
        case WM_MOUSEWHEEL:
            if (View(hwnd) == LVS_REPORT)
                Scroll(hwnd, *lv, -3 * GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA);
            else
                lv->top = std::max(0, lv->top - GET_WHEEL_DELTA_WPARAM(wParam) / 2), redraw();
            return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // Focus comes first, so that the click's selection is painted in the focused colours.
            if (GetFocus() != hwnd) SetFocus(hwnd);
            RECT c;
            GetClientRect(hwnd, &c);
            // The bar lies over the rows, so it is tested before the items. Without this a click
            // on it would select the row beneath.
            if (NeedsBar(hwnd, *lv) && pt.x >= c.right - kBar && pt.y >= HeaderHeight(hwnd, *lv)) {
                const int top = HeaderHeight(hwnd, *lv);
                if (pt.y < top + kBar) Scroll(hwnd, *lv, -1);
                else if (pt.y >= c.bottom - kBar) Scroll(hwnd, *lv, 1);
                else {
                    const int room = c.bottom - top - 2 * kBar;
                    const int thumbY = top + kBar + room * lv->top / std::max(1, count);
                    // A click in the track above the top of the thumb goes back a page, and one
                    // further down goes forward a page.
                    Scroll(hwnd, *lv, pt.y < thumbY ? -PerPage(hwnd, *lv) : PerPage(hwnd, *lv));
                }
                return 0;
            }
            if (pt.y < HeaderHeight(hwnd, *lv) && msg == WM_LBUTTONDOWN) {
                int x = 0;
                for (size_t k = 0; k < lv->columns.size(); ++k) {
                    x += lv->columns[k].cx;
                    // Dividers are tested before the columns themselves, so the 3 pixels on either
                    // side resize and do not press the header.
                    if (std::abs(pt.x - x) <= 3) {  // on a divider: resize
                        lv->dragColumn = static_cast<int>(k);
                        lv->dragStartX = pt.x;
                        lv->dragStartCx = lv->columns[k].cx;
                        // Capture keeps the mouse messages coming when the pointer leaves the
                        // window during the drag.
                        SetCapture(hwnd);
                        return 0;
                    }
                }
                x = 0;
                for (size_t k = 0; k < lv->columns.size(); ++k) {
                    if (pt.x >= x && pt.x < x + lv->columns[k].cx) {
                        // Pressing only marks the column; LVN_COLUMNCLICK follows when the button
                        // is released.
                        lv->pressedHeader = static_cast<int>(k);
                        SetCapture(hwnd);
                        redraw();
                    }
                    x += lv->columns[k].cx;
                }
                return 0;
            }
            UINT flags = 0;
            const int i = HitItem(hwnd, *lv, pt, &flags, nullptr);
            const bool shift = wParam & MK_SHIFT, ctrl = wParam & MK_CONTROL;
            if (i < 0) {
                // A plain left click on empty space clears the selection. With ctrl or shift held
                // it stays.
                if (!ctrl && !shift && msg == WM_LBUTTONDOWN) ChangeAll(hwnd, *lv, 0, LVIS_SELECTED, -1);
                return 0;
            }
            // Toggling a check box leaves selection and focus alone.
            if (msg == WM_LBUTTONDOWN && (flags & LVHT_ONITEMSTATEICON) && (lv->exStyle & LVS_EX_CHECKBOXES)) {
                ToggleCheck(hwnd, *lv, i);
                return 0;
            }
            // A right click on a selected item keeps the whole selection, so that a context menu
            // can act on several items.
            if (msg == WM_RBUTTONDOWN && (StateOf(hwnd, *lv, i) & LVIS_SELECTED)) {
                ChangeState(hwnd, *lv, i, LVIS_FOCUSED, LVIS_FOCUSED);
                return 0;
            }
            if (ctrl && !(Style(hwnd) & LVS_SINGLESEL) && msg == WM_LBUTTONDOWN) {
                const UINT sel = StateOf(hwnd, *lv, i) & LVIS_SELECTED;
                // Ctrl-click flips this item's selection and gives it the focus in one change; the
                // other items keep their selection.
                ChangeState(hwnd, *lv, i, (sel ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                if (!sel) lv->mark = i;
                return 0;
            }
            // Shift extends the range for the left button. A right click on an unselected item
            // selects it alone.
            UserFocus(hwnd, *lv, i, shift && msg == WM_LBUTTONDOWN, false);
            return 0;
        }
        case WM_MOUSEMOVE:
            // The column is checked again because the program may delete columns while the mouse
            // is down.
            if (lv->dragColumn >= 0 && lv->dragColumn < static_cast<int>(lv->columns.size())) {
                // The width is worked out from the start of the drag, not from the last move.
                // Start width 100 at x 200 with the mouse at x 80 gives -20, held at 0, and it
                // grows again correctly on the way back.
                lv->columns[lv->dragColumn].cx = std::max(0, lv->dragStartCx + GET_X_LPARAM(lParam) - lv->dragStartX);
                redraw();
            }
            return 0;
        case WM_LBUTTONUP: {
            if (lv->dragColumn >= 0) {
                // Cleared before the capture is released, because ReleaseCapture sends
                // WM_CAPTURECHANGED straight away.
                lv->dragColumn = -1;
                ReleaseCapture();
                return 0;
            }
            if (lv->pressedHeader >= 0) {
                // The column is saved first: the release of the capture below runs the
                // WM_CAPTURECHANGED case, which resets the field.
                const int col = lv->pressedHeader;
                lv->pressedHeader = -1;
                ReleaseCapture();
                redraw();
                const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                // The click counts if the button comes up at header height, and it reports the
                // column that was pressed.
                if (pt.y >= 0 && pt.y < HeaderHeight(hwnd, *lv)) {
                    NMLISTVIEW nm{};
                    nm.iItem = -1;
                    nm.iSubItem = col;
                    nm.ptAction = pt;
                    Notify(hwnd, LVN_COLUMNCLICK, &nm.hdr);
                }
                return 0;
            }
            // Releases over the header are not item clicks.
            if (GET_Y_LPARAM(lParam) < HeaderHeight(hwnd, *lv)) return 0;
            NMITEMACTIVATE nm = Activation(hwnd, *lv, lParam);
            Notify(hwnd, NM_CLICK, &nm.hdr);
            return 0;
        }
        case WM_RBUTTONUP: {
            if (GET_Y_LPARAM(lParam) < HeaderHeight(hwnd, *lv)) return 0;
            NMITEMACTIVATE nm = Activation(hwnd, *lv, lParam);
            Notify(hwnd, NM_RCLICK, &nm.hdr);
            return 0;
        }
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK: {
            if (GET_Y_LPARAM(lParam) < HeaderHeight(hwnd, *lv)) return 0;
            NMITEMACTIVATE nm = Activation(hwnd, *lv, lParam);
            Notify(hwnd, msg == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_RDBLCLK, &nm.hdr);
            // The double-click handler may have closed the window, so it is checked before the
            // second notification. Activation needs an item under the mouse.
            if (msg == WM_LBUTTONDBLCLK && nm.iItem >= 0 && IsWindow(hwnd)) {
                NMITEMACTIVATE act = nm;
                Notify(hwnd, LVN_ITEMACTIVATE, &act.hdr);
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window took the capture or the control released it, so a resize or header
            // press ends here without a click.
            lv->dragColumn = -1;
            if (lv->pressedHeader >= 0) lv->pressedHeader = -1, redraw();
            return 0;
        case WM_KEYDOWN: {
            NMLVKEYDOWN nm{};
            nm.wVKey = static_cast<WORD>(wParam);
            nm.flags = 0;
            // The parent sees the key before the list acts on it, and may destroy the window in
            // reply.
            Notify(hwnd, LVN_KEYDOWN, &nm.hdr);
            if (!IsWindow(hwnd)) return 0;
            const int focus = FocusIndex(hwnd, *lv);
            const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
            const int per = View(hwnd) == LVS_REPORT ? 1 : PerRow(hwnd, *lv);
            int target = -1;
            switch (wParam) {
                // Without a focused item the first arrow key goes to item 0. Steps beyond the
                // start stop there: focus 2 with 4 cells per row gives 0.
                case VK_UP: target = focus < 0 ? 0 : std::max(0, focus - per); break;
                case VK_DOWN: target = focus < 0 ? 0 : std::min(count - 1, focus + per); break;
                case VK_LEFT: if (View(hwnd) != LVS_REPORT) target = std::max(0, focus - 1); break;
                case VK_RIGHT: if (View(hwnd) != LVS_REPORT) target = std::min(count - 1, focus + 1); break;
                case VK_HOME: target = 0; break;
                case VK_END: target = count - 1; break;
                case VK_PRIOR: target = std::max(0, focus - PerPage(hwnd, *lv)); break;
                case VK_NEXT: target = std::min(count - 1, focus + PerPage(hwnd, *lv)); break;
                case VK_SPACE:
                    // With check boxes space toggles the mark; otherwise ctrl and space flip the
                    // selection of the focused item.
                    if (focus >= 0 && (lv->exStyle & LVS_EX_CHECKBOXES)) ToggleCheck(hwnd, *lv, focus);
                    else if (focus >= 0 && ctrl) ChangeState(hwnd, *lv, focus, StateOf(hwnd, *lv, focus) ^ LVIS_SELECTED, LVIS_SELECTED);
                    return 0;
                case VK_RETURN:
                    if (focus >= 0) {
                        NMITEMACTIVATE act{};
                        act.iItem = focus;
                        Notify(hwnd, LVN_ITEMACTIVATE, &act.hdr);
                    }
                    // Sent after the activation, and also when no item has the focus.
                    NotifySimple(hwnd, NM_RETURN);
                    return 0;
                default: return 0;
            }
            // An empty list makes some keys yield 0 or -1 as a target, so both the target and the
            // count are tested.
            if (target >= 0 && count > 0) UserFocus(hwnd, *lv, target, shift, ctrl);
            return 0;
        }
        // ---- Columns
        case LVM_INSERTCOLUMNW: {
            const auto* in = reinterpret_cast<const LVCOLUMNW*>(lParam);
            if (!in) return -1;
            Column c;
            if (in->mask & LVCF_FMT) c.fmt = in->fmt;
            if (in->mask & LVCF_WIDTH) c.cx = in->cx;
            if (in->mask & LVCF_TEXT) c.text = FromText(in->pszText);
            if (in->mask & LVCF_SUBITEM) c.subItem = in->iSubItem;
            if (in->mask & LVCF_IMAGE) c.image = in->iImage;
            // The first column is always left-aligned.
            const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(lv->columns.size()));
            // Alignment bits are removed from a column that becomes the first; its other format
            // bits stay.
            if (at == 0) c.fmt &= ~LVCFMT_JUSTIFYMASK;
            lv->columns.insert(lv->columns.begin() + at, c);
            redraw();
            return at;
        }
        case LVM_SETCOLUMNW:
        case LVM_GETCOLUMNW: {
            auto* io = reinterpret_cast<LVCOLUMNW*>(lParam);
            const int i = static_cast<int>(wParam);
            if (!io || i < 0 || i >= static_cast<int>(lv->columns.size())) return FALSE;
            Column& c = lv->columns[i];
            if (msg == LVM_SETCOLUMNW) {
                if (io->mask & LVCF_FMT) c.fmt = i == 0 ? (io->fmt & ~LVCFMT_JUSTIFYMASK) : io->fmt;
                if (io->mask & LVCF_WIDTH) c.cx = io->cx;
                if (io->mask & LVCF_TEXT) c.text = FromText(io->pszText);
                if (io->mask & LVCF_SUBITEM) c.subItem = io->iSubItem;
                if (io->mask & LVCF_IMAGE) c.image = io->iImage;
                redraw();
            } else {
                if (io->mask & LVCF_FMT) io->fmt = c.fmt;
                if (io->mask & LVCF_WIDTH) io->cx = c.cx;
                if (io->mask & LVCF_TEXT) CopyOut(c.text, io->pszText, io->cchTextMax);
                if (io->mask & LVCF_SUBITEM) io->iSubItem = c.subItem;
                if (io->mask & LVCF_IMAGE) io->iImage = c.image;
            }
            // Fields not named in the mask are left alone in both directions.
            return TRUE;
        }
        case LVM_DELETECOLUMN: {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= static_cast<int>(lv->columns.size())) return FALSE;
            lv->columns.erase(lv->columns.begin() + i);
            redraw();
            return TRUE;
        }
        case LVM_GETCOLUMNWIDTH: {
            const int i = static_cast<int>(wParam);
            if (View(hwnd) != LVS_REPORT) return Spacing(hwnd, *lv).cx;
            return i >= 0 && i < static_cast<int>(lv->columns.size()) ? lv->columns[i].cx : 0;
        }
        case LVM_SETCOLUMNWIDTH: {
            const int i = static_cast<int>(wParam);
            // The width is the low word read as signed, because the two automatic sizes are
            // negative values and would otherwise look like large widths.
            int cx = static_cast<short>(LOWORD(lParam));
            if (View(hwnd) == LVS_LIST) {
                // The list view has one width for its columns, so it is stored as the horizontal
                // spacing.
                lv->spaceCx = cx;
                redraw();
                return TRUE;
            }
            if (i < 0 || i >= static_cast<int>(lv->columns.size())) return FALSE;
            if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
                int w = cx == LVSCW_AUTOSIZE_USEHEADER ? TextSize(lv->font, lv->columns[i].text).cx + 12 : 0;
                // Every row is measured, and a virtual list is asked for each text, so the cost
                // grows with the number of items.
                for (int k = 0; k < count; ++k) {
                    std::wstring s;
                    Query(hwnd, *lv, k, i, &s, nullptr, nullptr);
                    // The extra 12 pixels cover the text margins, 4 on either side in a cell and 6
                    // in the header. The first column adds room for the parts before its label: a
                    // text of 50 with check box and 16-pixel icon gives 50 + 12 + 16 + 16 + 2 =
                    // 96.
                    w = std::max<int>(w, TextSize(lv->font, s).cx + 12 + (i == 0 ? SmallIconWidth(*lv) + StateImageWidth(*lv) + 2 : 0));
                }
                if (cx == LVSCW_AUTOSIZE_USEHEADER && i == static_cast<int>(lv->columns.size()) - 1) {
                    // The last column fills what is left of the width.
                    RECT c;
                    GetClientRect(hwnd, &c);
                    // With a client width of 500 and other columns of 100 and 150, 250 are left.
                    // The column takes this if its texts need less.
                    const int rest = c.right - (TotalWidth(*lv) - lv->columns[i].cx);
                    w = std::max(w, rest);
                }
                cx = w;
            }
            lv->columns[i].cx = cx;
            redraw();
            return TRUE;
        }
        case LVM_GETHEADER: return 0;
        // ---- Items
        case LVM_GETITEMCOUNT: return count;
        case LVM_SETITEMCOUNT: {
            if (Virtual(hwnd)) {
                const int n = std::max(0, static_cast<int>(wParam));
                lv->odCount = n;
                // Rows that remain keep their state and new ones start at 0. The size has to match
                // odCount.
                lv->odState.resize(static_cast<size_t>(n), 0);
                // The anchor may not point past the new end.
                if (lv->mark >= n) lv->mark = -1;
                if (!(lParam & LVSICF_NOSCROLL) && View(hwnd) == LVS_REPORT) lv->top = std::clamp(lv->top, 0, MaxTop(hwnd, *lv));
                if (!(lParam & LVSICF_NOINVALIDATEALL) || true) redraw();
            } else {
                // For an ordinary list the count is a hint that reserves memory; no items appear.
                lv->items.reserve(wParam);
            }
            return TRUE;
        }
        case LVM_INSERTITEMW: return InsertItem(hwnd, *lv, reinterpret_cast<const LVITEMW*>(lParam));
        case LVM_SETITEMW: {
            const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
            if (!in || in->iItem < 0 || in->iItem >= count) return FALSE;
            // A virtual list accepts just the state part of the record, as its texts and images
            // belong to the parent.
            if (!Virtual(hwnd)) {
                StoreItem(hwnd, *lv, lv->items[in->iItem], in, false);
                InvalidateItem(hwnd, *lv, in->iItem);
            }
            if (in->mask & LVIF_STATE) ChangeState(hwnd, *lv, in->iItem, in->state, in->stateMask);
            return TRUE;
        }
        case LVM_GETITEMW: {
            auto* io = reinterpret_cast<LVITEMW*>(lParam);
            if (!io || io->iItem < 0 || io->iItem >= count) return FALSE;
            const int i = io->iItem;
            if (io->mask & (LVIF_TEXT | LVIF_IMAGE)) {
                std::wstring s;
                int image = -1;
                // Fields that were not asked for are passed as null, so the parent gets no
                // needless callback.
                Query(hwnd, *lv, i, io->iSubItem, (io->mask & LVIF_TEXT) ? &s : nullptr,
                      (io->mask & LVIF_IMAGE) ? &image : nullptr, nullptr);
                if (io->mask & LVIF_TEXT) CopyOut(s, io->pszText, io->cchTextMax);
                if (io->mask & LVIF_IMAGE) io->iImage = image;
            }
            if ((io->mask & LVIF_PARAM) && !Virtual(hwnd)) io->lParam = lv->items[i].param;
            if (io->mask & LVIF_STATE) io->state = StateOf(hwnd, *lv, i) & io->stateMask;
            if ((io->mask & LVIF_INDENT) && !Virtual(hwnd)) io->iIndent = lv->items[i].indent;
            return TRUE;
        }
        case LVM_SETITEMTEXTW: {
            const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
            const int i = static_cast<int>(wParam);
            if (!in || i < 0 || i >= count || Virtual(hwnd)) return FALSE;
            LVITEMW copy = *in;
            // The message implies a text change whatever the caller put in the mask, so the mask
            // is set on a copy and the caller's record stays untouched.
            copy.mask = LVIF_TEXT;
            StoreItem(hwnd, *lv, lv->items[i], &copy, false);
            InvalidateItem(hwnd, *lv, i);
            return TRUE;
        }
        case LVM_GETITEMTEXTW: {
            auto* io = reinterpret_cast<LVITEMW*>(lParam);
            const int i = static_cast<int>(wParam);
            if (!io || i < 0 || i >= count || !io->pszText || io->cchTextMax <= 0) return 0;
            std::wstring s;
            Query(hwnd, *lv, i, io->iSubItem, &s, nullptr, nullptr);
            CopyOut(s, io->pszText, io->cchTextMax);
            // Returns the characters copied without the terminator: a text of 10 in a buffer of 5
            // gives 4.
            return static_cast<LRESULT>(std::min<size_t>(s.size(), static_cast<size_t>(io->cchTextMax - 1)));
        }
        case LVM_DELETEITEM: {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= count) return FALSE;
            NMLISTVIEW nm{};
            nm.iItem = i;
            if (!Virtual(hwnd)) nm.lParam = lv->items[i].param;
            // Sent before the item goes, so the parent can still read it and release what its
            // lParam refers to.
            Notify(hwnd, LVN_DELETEITEM, &nm.hdr);
            // The handler may have closed the window or shortened the list, so the index is
            // checked against the present count.
            if (!IsWindow(hwnd) || i >= Count(hwnd, *lv)) return FALSE;
            if (Virtual(hwnd)) {
                lv->odState.erase(lv->odState.begin() + i);
                --lv->odCount;
            } else {
                lv->items.erase(lv->items.begin() + i);
            }
            // Deleting the anchor item forgets the anchor; deleting one above it moves it up with
            // its item.
            if (lv->mark == i) lv->mark = -1;
            else if (lv->mark > i) --lv->mark;
            lv->top = std::clamp(lv->top, 0, View(hwnd) == LVS_REPORT ? MaxTop(hwnd, *lv) : lv->top);
            redraw();
            return TRUE;
        }
        case LVM_DELETEALLITEMS: {
            NMLISTVIEW nm{};
            nm.iItem = -1;
            // FALSE from the parent asks for LVN_DELETEITEM per item as well.
            const bool quiet = Notify(hwnd, LVN_DELETEALLITEMS, &nm.hdr) != 0;
            if (!IsWindow(hwnd)) return FALSE;
            if (!quiet && !Virtual(hwnd)) {
                // The items are still in place during these notifications, and the size is read on
                // each step in case a handler changes the list.
                for (int i = 0; i < static_cast<int>(lv->items.size()); ++i) {
                    NMLISTVIEW d{};
                    d.iItem = i;
                    d.lParam = lv->items[i].param;
                    Notify(hwnd, LVN_DELETEITEM, &d.hdr);
                    if (!IsWindow(hwnd)) return FALSE;
                }
            }
            lv->items.clear();
            lv->odState.clear();
            lv->odCount = 0;
            // Scroll position and anchor refer to items that are gone, so they start afresh.
            lv->top = 0;
            lv->mark = -1;
            redraw();
            return TRUE;
        }
        case LVM_SETITEMSTATE: {
            const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
            if (!in) return FALSE;
            const int i = static_cast<int>(static_cast<INT_PTR>(wParam));
            // Index -1 applies the change to the whole list and returns TRUE. For a single item
            // the result tells whether the parent allowed it.
            if (i == -1) {
                ChangeAll(hwnd, *lv, in->state, in->stateMask, -1);
                return TRUE;
            }
            if (i < 0 || i >= count) return FALSE;
            return ChangeState(hwnd, *lv, i, in->state, in->stateMask);
        }
        case LVM_GETITEMSTATE: return StateOf(hwnd, *lv, static_cast<int>(wParam)) & static_cast<UINT>(lParam);
        case LVM_GETSELECTEDCOUNT: {
            int n = 0;
            for (int i = 0; i < count; ++i) n += (StateOf(hwnd, *lv, i) & LVIS_SELECTED) ? 1 : 0;
            return n;
        }
        case LVM_GETNEXTITEM: {
            const int start = static_cast<int>(static_cast<INT_PTR>(wParam));
            const UINT flags = LOWORD(lParam);
            const UINT want = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
            const bool up = flags & (LVNI_ABOVE | LVNI_TOLEFT);
            int i = start;
            for (;;) {
                // The start item itself is not looked at, and -1 starts before the first. With
                // items 2 and 5 selected, a start of -1 finds 2, then 2 finds 5, and 5 finds -1.
                i = up ? i - 1 : i + 1;
                if (up && start < 0) return -1;
                if (i < 0 || i >= count) return -1;
                // The item must have every requested state bit. With none requested the
                // neighbouring item matches at once.
                if ((StateOf(hwnd, *lv, i) & want) == want) return i;
            }
        }
        case LVM_GETSELECTIONMARK: return lv->mark;
        case LVM_SETSELECTIONMARK: {
            const int old = lv->mark;
            lv->mark = static_cast<int>(lParam);
            return old;
        }
        case LVM_SETCALLBACKMASK: lv->callbackMask = static_cast<UINT>(wParam); return TRUE;
        case LVM_GETCALLBACKMASK: return lv->callbackMask;
        // ---- Geometry
        case LVM_ENSUREVISIBLE: EnsureVisible(hwnd, *lv, static_cast<int>(wParam)); return TRUE;
        case LVM_GETTOPINDEX: return View(hwnd) == LVS_REPORT ? lv->top : 0;
        case LVM_GETCOUNTPERPAGE: return View(hwnd) == LVS_REPORT ? PerPage(hwnd, *lv) : count;
        case LVM_SCROLL:
            if (View(hwnd) == LVS_REPORT)
                Scroll(hwnd, *lv, static_cast<int>(lParam) / RowHeight(*lv));
            else
                lv->top = std::max(0, lv->top + static_cast<int>(lParam)), redraw();
            return TRUE;
        case LVM_REDRAWITEMS:
        case LVM_UPDATE:
        case LVM_ARRANGE: redraw(); return TRUE;
        case LVM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            const int i = static_cast<int>(wParam);
            // On input r->left holds the code of the wanted part; the answer overwrites it.
            if (!r || i < 0 || i >= count) return FALSE;
            *r = PartRect(hwnd, *lv, i, r->left);
            return TRUE;
        }
        case LVM_GETSUBITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            const int i = static_cast<int>(wParam);
            if (!r || i < 0 || i >= count || View(hwnd) != LVS_REPORT) return FALSE;
            // The rectangle carries the request in its top and left fields, so both are read
            // before the answer is written over them.
            const int sub = r->top, code = r->left;
            if (sub < 0 || sub >= std::max<int>(1, static_cast<int>(lv->columns.size()))) return FALSE;
            if (sub == 0) {
                *r = PartRect(hwnd, *lv, i, code);
                return TRUE;
            }
            *r = CellRect(hwnd, *lv, i, sub);
            // Columns after the first have no icon, so the icon part is an empty rectangle at the
            // cell's left edge.
            if (code == LVIR_ICON) r->right = r->left;
            return TRUE;
        }
        case LVM_HITTEST:
        case LVM_SUBITEMHITTEST: {
            auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
            if (!info) return -1;
            int sub = 0;
            // Passing the sub pointer changes the rule for hits as well: without it a point beyond
            // the first column misses unless full-row select is on.
            info->iItem = HitItem(hwnd, *lv, info->pt, &info->flags, msg == LVM_SUBITEMHITTEST ? &sub : nullptr);
            if (msg == LVM_SUBITEMHITTEST) info->iSubItem = info->iItem >= 0 ? sub : 0;
            return info->iItem;
        }
        case LVM_GETITEMSPACING: {
            const SIZE s = Spacing(hwnd, *lv);
            return MAKELONG(s.cx, s.cy);
        }
        case LVM_SETICONSPACING: {
            const SIZE old = Spacing(hwnd, *lv);
            const int cx = static_cast<short>(LOWORD(lParam)), cy = static_cast<short>(HIWORD(lParam));
            // Negative values reset to 0, which Spacing reads as "use the default".
            lv->spaceCx = cx < 0 ? 0 : cx;
            lv->spaceCy = cy < 0 ? 0 : cy;
            redraw();
            return MAKELONG(old.cx, old.cy);
        }
        // ---- Looks
        case LVM_SETIMAGELIST: {
            // The value indexes an array of three, so larger numbers are refused.
            if (wParam > LVSIL_STATE) return 0;
            HIMAGELIST old = lv->images[wParam];
            lv->images[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
            redraw();
            // The previous list is returned and not destroyed, so it is in the caller's hands
            // again.
            return reinterpret_cast<LRESULT>(old);
        }
        case LVM_GETIMAGELIST: return wParam <= LVSIL_STATE ? reinterpret_cast<LRESULT>(lv->images[wParam]) : 0;
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            const DWORD old = lv->exStyle;
            // A mask of 0 means that the whole style is replaced. Otherwise just the bits in the
            // mask change.
            const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
            lv->exStyle = (lv->exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
            // Runs when check boxes are switched on, not when they already were. Items that have a
            // state image keep it, and the others are set without notifications.
            if ((lv->exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES)) {
                // Check boxes start out unchecked on every item.
                for (int i = 0; i < count; ++i)
                    if (!(StateOf(hwnd, *lv, i) & LVIS_STATEIMAGEMASK))
                        SetStateRaw(hwnd, *lv, i, StateOf(hwnd, *lv, i) | INDEXTOSTATEIMAGEMASK(1));
            }
            redraw();
            return old;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE: return lv->exStyle;
        case LVM_SETBKCOLOR: lv->bk = static_cast<COLORREF>(lParam); redraw(); return TRUE;
        case LVM_GETBKCOLOR: return lv->bk;
        case LVM_SETTEXTCOLOR: lv->text = static_cast<COLORREF>(lParam); redraw(); return TRUE;
        case LVM_GETTEXTCOLOR: return lv->text;
        case LVM_SETTEXTBKCOLOR: lv->textBk = static_cast<COLORREF>(lParam); redraw(); return TRUE;
        case LVM_GETTEXTBKCOLOR: return lv->textBk;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
