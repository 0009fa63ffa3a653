// The rack view: the rack of a fraction collector as a grid of round tube
// positions, each with a number or label and a fill colour, so the user sees
// which tubes a run filled and with which fraction.
#include <limits>
#include <stdexcept>
#include <new>
#include <vector>

#include "platform/core/plt_printf.h"
#include "vistrel_dll/src/vsl_small.h"

namespace {

// One tube position's own data. While state is 0 the tube is painted with its own fill and text
// colour; any other state makes PaintTube use the shared brush and the blended text colour
// instead, and the item's colours stay stored but unseen.
struct Item {
    wchar_t label[32] = {};
    COLORREF textColor = 0;
    COLORREF fillColor = 0x00FF00;
    uint32_t state = 0;
    uint32_t userValue = 0;
};

// Everything one window keeps between messages: made in WM_CREATE, deleted in WM_DESTROY. The
// setters change fields and raise bits in update; Layout then derives inner and, under automatic
// layout, down and across, so those two are both settings and results.
struct FCViewState {
    HWND hwnd = nullptr;
    RECT client{};
    int focus = 0;
    uint32_t update = VSLU_ALL;
    int disabled = 0;
    int32_t frameVisible = 1;
    int32_t frameStyle = PS_SOLID;
    COLORREF frameColor = 0;
    double frameWidth = 0.6;
    COLORREF bkColor = 0xFFFFFF;
    int32_t margins[4] = {4, 4, 4, 4};
    int32_t down = 8, across = 5, corner = 0, order = 0, storedFlag = 1, autoLayout = 1;
    uint32_t storedWord = 0;
    int32_t diameter = 23;
    int32_t gap = 2;
    FCViewPen pen{PS_SOLID, 0, 1.0};
    FCViewBrush brush{BS_SOLID, 0xFFFFFF, 0};
    FontSpec font = VSL_Font(14, FW_BOLD, 0);
    int32_t labelMode = 1;
    std::vector<Item> items;
    uint32_t userValue = 0;
    RECT inner{};
};

// Diameter plus gap, in 64 bits: both may be as large as an i32 holds.
int64_t Pitch(const FCViewState* s) { return static_cast<int64_t>(s->diameter) + s->gap; }

// Turns the settings into geometry: the inner rectangle from the client area less the scaled
// margins, then the grid counts. It needs the target DC because the margins are scaled for that
// device. The sums run in 64 bits, since a margin may be any 32-bit number.
void Layout(HDC dc, FCViewState* s) {
    RECT& c = s->client;
    c.right = std::max(c.right, c.left);
    c.bottom = std::max(c.bottom, c.top);
    RECT& in = s->inner;
    in.left = VSL_Coord(static_cast<int64_t>(c.left) + VSL_ScaleX(dc, s->margins[0]));
    in.top = VSL_Coord(static_cast<int64_t>(c.top) + VSL_ScaleY(dc, s->margins[1]));
    // An edge is not allowed to pass its opposite, so margins wider than the window give an empty
    // inner rectangle instead of an inverted one.
    in.right = std::max<int>(in.left, VSL_Coord(static_cast<int64_t>(c.right) - VSL_ScaleX(dc, s->margins[2])));
    in.bottom = std::max<int>(in.top, VSL_Coord(static_cast<int64_t>(c.bottom) - VSL_ScaleY(dc, s->margins[3])));
    // These limits are written back to the state, so a later query returns the corrected values.
    // They also keep the pitch at 2 or more, which the divisions below rely on.
    s->diameter = std::max(s->diameter, 2);
    s->gap = std::max(s->gap, 0);
    // With manual layout the stored counts stand as they are, even when the grid is larger than
    // the inner rectangle; the clipping in Paint cuts it.
    if (s->autoLayout == 0) return;
    const int64_t pitch = Pitch(s);
    // One gap comes before the first column, hence the subtraction. With diameter 23, gap 2 and an
    // inner width of 192 this is (192 - 2) / 25 = 7 columns.
    s->across = static_cast<int32_t>(std::max<int64_t>(0, (in.right - in.left - s->gap) / pitch));
    // Mode 1 grows downwards to hold all items, rounding up: 40 items in 7 columns give (40 + 6) /
    // 7 = 6 rows. Other nonzero modes, and a window too narrow for one column, take the rows from
    // the height instead.
    if (s->autoLayout == 1 && s->across > 0)
        s->down = static_cast<int32_t>((s->items.size() + static_cast<size_t>(s->across) - 1) / static_cast<size_t>(s->across));
    else
        s->down = static_cast<int32_t>(std::max<int64_t>(0, (in.bottom - in.top - s->gap) / pitch));
}

// Draws the cell in column x and row y, which stands for the tube with zero-based index m. A cell
// without an item still gets its circle and number, so the whole rack shows even when the list is
// shorter than the grid.
void PaintTube(HDC dc, const FCViewState* s, int64_t x, int64_t y, int64_t m, COLORREF defaultText) {
    const int64_t pitch = Pitch(s);
    const int64_t left = s->inner.left + s->gap + x * pitch, top = s->inner.top + s->gap + y * pitch;
    RECT cell{VSL_Coord(left), VSL_Coord(top), VSL_Coord(left + s->diameter), VSL_Coord(top + s->diameter)};
    // The unsigned cast makes a negative index fail the same test as one past the end.
    const bool exists = static_cast<uint64_t>(m) < s->items.size();
    const Item* item = exists ? &s->items[static_cast<size_t>(m)] : nullptr;
    const bool own = item && item->state == 0;
    const BOOL off = s->disabled;
    {
        // This block ends the life of both selections before the text is drawn; the pen is shared
        // by the whole rack, while the fill depends on the item.
        VslSelect pen(dc, VSL_MakePen(dc, s->pen.style, s->pen.width, VSL_DisabledColor(s->pen.color, off)));
        LOGBRUSH lb{};
        lb.lbStyle = s->brush.style;
        lb.lbColor = VSL_DisabledColor(own ? item->fillColor : s->brush.color, off);
        lb.lbHatch = static_cast<ULONG_PTR>(s->brush.hatch);
        VslSelect brush(dc, CreateBrushIndirect(&lb));
        Ellipse(dc, cell.left, cell.top, cell.right, cell.bottom);
    }
    wchar_t number[24];
    const wchar_t* text = number;
    // The number is one-based and follows the tube order, not the place on screen. A label is used
    // only with labelMode 0 and an existing item.
    if (s->labelMode || !item)
        PLT_swprintf(number, 24, L"%lld", static_cast<long long>(m + 1));
    else
        text = item->label;
    SetTextColor(dc, VSL_DisabledTextColor(own ? item->textColor : defaultText, off));
    // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand in a
    // label from turning into an underline. Text wider than the circle's square is clipped to it.
    DrawTextW(dc, text, -1, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// Draws the whole view: layout if it is due, then frame and background, then the tubes that can
// show. The DC is saved and restored around the drawing because the caller owns it.
void Paint(HDC dc, FCViewState* s) {
    if (s->update & VSLU_LAYOUT) Layout(dc, s);
    const int saved = SaveDC(dc);
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_TOP | TA_LEFT);
    VSL_ClipToRect(dc, &s->client, RGN_COPY);
    {
        // A hidden frame is drawn with a null pen, not skipped, because the same Rectangle call
        // also fills the background.
        VslSelect pen(dc, VSL_MakePen(dc, s->frameVisible ? s->frameStyle : PS_NULL, s->frameWidth,
                                      VSL_DisabledColor(s->frameColor, s->disabled)));
        VslSelect brush(dc, VSL_MakeBrush(VSL_DisabledColor(s->bkColor, s->disabled)));
        Rectangle(dc, s->client.left, s->client.top, s->client.right, s->client.bottom);
    }
    // From here on the tubes are held to the inner rectangle, so partly fitting ones do not run
    // into the margins.
    VSL_ClipToRect(dc, &s->inner, RGN_COPY);
    const COLORREF defaultText = VSL_BlendColors(s->brush.color, 0, 0.5);
    VslSelect font(dc, VSL_MakeScaledFont(dc, &s->font, nullptr));
    // Only the cells that can show (inside the inner rectangle and the
    // client area) are visited, so a rack of any size paints in bounded time.
    const int64_t across = std::max(0, s->across), down = std::max(0, s->down);
    // Kept positive here as well, since the limits in Layout apply only when the layout step has
    // run.
    const int64_t pitch = std::max<int64_t>(1, Pitch(s));
    RECT seen{};
    if (!IntersectRect(&seen, &s->inner, &s->client)) seen = RECT{};
    const auto first = [&](int64_t from, int64_t origin) {
        // Index of the first cell whose far edge reaches the visible part. With origin 4, gap 2,
        // diameter 23 and from 104 it is (104 - 4 - 2 - 23) / 25 = 3, the cell that ends at 104.
        // It is above 0 only when the inner rectangle starts outside the client area.
        return std::max<int64_t>(0, (from - origin - s->gap - s->diameter) / pitch);
    };
    const auto last = [&](int64_t to, int64_t origin, int64_t count) {
        // One past the last cell to visit, capped at the grid. With origin 4, gap 2, pitch 25 and
        // to 196 it is 190 / 25 + 1 = 8, which takes in cell 7 starting at 181 although it does
        // not fit whole.
        return std::min<int64_t>(count, (to - origin - s->gap) / pitch + 1);
    };
    const int64_t x0 = first(seen.left, s->inner.left), x1 = last(seen.right, s->inner.left, across);
    const int64_t y0 = first(seen.top, s->inner.top), y1 = last(seen.bottom, s->inner.top, down);
    // The loops go over places on screen, and FCVIEW_TubeAt tells which tube belongs in each, so
    // the filling order does not affect how many cells are visited.
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            PaintTube(dc, s, x, y, FCVIEW_TubeAt(x, y, across, down, s->corner, s->order), defaultText);
    VSL_ClipToRect(dc, nullptr, RGN_COPY);
    RestoreDC(dc, saved);
    // Clears only the low eight bits; a flag kept above them survives painting.
    s->update &= ~0xFFu;
}

// ---- Items ----------------------------------------------------------------------------------------------

void ApplyItem(Item* item, const FCViewItem* r) {
    // Copies only the fields named in the mask, so a caller can change one and leave the others.
    // The label is cut to 31 characters to leave room for the terminator.
    if (r->mask & VSLFI_LABEL) VSL_CopyCut(item->label, r->label, 31);
    if (r->mask & VSLFI_TEXTCOLOR) item->textColor = r->textColor;
    if (r->mask & VSLFI_FILLCOLOR) item->fillColor = r->fillColor;
    if (r->mask & VSLFI_STATE) item->state = r->state;
    if (r->mask & VSLFI_USERVALUE) item->userValue = r->userValue;
}

// Adds n items in front of position. A record, when given, is applied to every new item; without
// one they keep the default colours and a number as label.
LRESULT InsertItems(FCViewState* s, WPARAM position, size_t n, const FCViewItem* record) {
    const size_t count = s->items.size();
    // Keeps the total within 32 bits. Subtracting from the limit, and not adding the two counts,
    // means the test itself cannot overflow.
    if (n > std::numeric_limits<uint32_t>::max() - count) return kVslBadRecord;
    size_t at = static_cast<size_t>(position);
    // A negative or too large position appends, so -1 is a way to say "at the end".
    if (static_cast<INT_PTR>(position) < 0 || at > count) at = count;
    try {
        // The new items are built aside first; when memory runs out here or in the insert, the
        // stored list is unchanged.
        std::vector<Item> added(n);
        for (size_t k = 0; k < n; ++k) {
            // The label is the place at the time of insertion and is not renumbered later. Two
            // items inserted at 3 are called "4" and "5", while the old item "4" moves to index 5
            // and keeps its label.
            PLT_swprintf(added[k].label, 32, L"%lu", static_cast<unsigned long>(at + k + 1));
            if (record) ApplyItem(&added[k], record);
        }
        s->items.insert(s->items.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    } catch (const std::bad_alloc&) {
        return kVslNoMemory;
    } catch (const std::length_error&) {
        return kVslNoMemory;
    }
    s->update |= VSLU_ALL;
    return kVslOk;
}

// Removes up to count items from first on. A count of 0 succeeds before first is looked at, so it
// works on an empty list too.
LRESULT DeleteItems(FCViewState* s, WPARAM first, LPARAM count) {
    if (count == 0) return kVslOk;
    if (first >= s->items.size()) return kVslBadRecord;
    // A negative count becomes a huge unsigned one and is cut to what is left: -1 from index 4 of
    // 10 removes 6.
    const size_t n = std::min<size_t>(static_cast<size_t>(count), s->items.size() - first);
    s->items.erase(s->items.begin() + static_cast<std::ptrdiff_t>(first),
                   s->items.begin() + static_cast<std::ptrdiff_t>(first + n));
    s->items.shrink_to_fit();
    s->update |= VSLU_ALL;
    return kVslOk;
}

// ---- Properties and info ------------------------------------------------------------------------

int32_t* ScalarOf(FCViewState* s, WORD id) {
    switch (id) {
        case VSLP_FCV_FRAME: return &s->frameVisible;
        case VSLP_FCV_FRAMECOLOR: return reinterpret_cast<int32_t*>(&s->frameColor);
        case VSLP_FCV_FRAMESTYLE: return &s->frameStyle;
        case VSLP_FCV_BKCOLOR: return reinterpret_cast<int32_t*>(&s->bkColor);
        case VSLP_FCV_DOWN: return &s->down;
        case VSLP_FCV_ACROSS: return &s->across;
        case VSLP_FCV_CORNER: return &s->corner;
        case VSLP_FCV_ORDER: return &s->order;
        case VSLP_FCV_STOREDFLAG: return &s->storedFlag;
        case VSLP_FCV_AUTOLAYOUT: return &s->autoLayout;
        case VSLP_FCV_STOREDWORD: return reinterpret_cast<int32_t*>(&s->storedWord);
        case VSLP_FCV_DIAMETER: return &s->diameter;
        case VSLP_FCV_GAP: return &s->gap;
        case VSLP_FCV_LABELMODE: return &s->labelMode;
        case VSLP_FCV_USERVALUE: return reinterpret_cast<int32_t*>(&s->userValue);
        default: return nullptr;
    }
}

// The id decides how value is read: as a pointer to a record that is copied, or as the number
// itself. Numbers are stored unchecked; Layout corrects a bad diameter or gap later. Nothing is
// repainted until the window is invalidated.
LRESULT SetProp(FCViewState* s, WPARAM wParam, LPARAM value) {
    const WORD id = LOWORD(wParam);
    const void* p = reinterpret_cast<const void*>(value);
    switch (id) {
        case VSLP_FCV_FRAMEWIDTH:
            if (!p) return kVslNoState;
            s->frameWidth = *static_cast<const double*>(p);
            break;
        case VSLP_FCV_MARGINS:
            if (!p) return kVslBadRecord;
            std::copy_n(static_cast<const int32_t*>(p), 4, s->margins);
            break;
        case VSLP_FCV_TUBEPEN:
            if (!p) return kVslBadRecord;
            s->pen = *static_cast<const FCViewPen*>(p);
            break;
        case VSLP_FCV_TUBEBRUSH:
            if (!p) return kVslBadRecord;
            s->brush = *static_cast<const FCViewBrush*>(p);
            break;
        case VSLP_FCV_FONT:
            if (!p) return kVslBadRecord;
            s->font = *static_cast<const FontSpec*>(p);
            break;
        case VSLP_FCV_DOWN:
        case VSLP_FCV_ACROSS:
            // Under automatic layout the counts come from the layout.
            if (s->autoLayout == 0) *ScalarOf(s, id) = static_cast<int32_t>(value);
            break;
        default: {
            int32_t* v = ScalarOf(s, id);
            if (!v) return kVslUnknownProp;
            *v = static_cast<int32_t>(value);
            break;
        }
    }
    s->update |= VSLU_ALL;
    return kVslOk;
}

// The caller's buffer must fit the property: a double, four 32-bit margins, a whole record, or one
// 32-bit value. Under automatic layout the grid counts are those of the latest layout.
LRESULT GetProp(FCViewState* s, WPARAM wParam, LPARAM out) {
    void* p = reinterpret_cast<void*>(out);
    if (!p) return kVslNoState;
    const WORD id = LOWORD(wParam);
    switch (id) {
        case VSLP_FCV_FRAMEWIDTH: *static_cast<double*>(p) = s->frameWidth; return kVslOk;
        case VSLP_FCV_MARGINS: std::copy_n(s->margins, 4, static_cast<int32_t*>(p)); return kVslOk;
        case VSLP_FCV_TUBEPEN: *static_cast<FCViewPen*>(p) = s->pen; return kVslOk;
        case VSLP_FCV_TUBEBRUSH: *static_cast<FCViewBrush*>(p) = s->brush; return kVslOk;
        case VSLP_FCV_FONT: *static_cast<FontSpec*>(p) = s->font; return kVslOk;
        default: break;
    }
    const int32_t* v = ScalarOf(s, id);
    if (!v) return kVslUnknownProp;
    *static_cast<int32_t*>(p) = *v;
    return kVslOk;
}

// Applies the groups named in the mask. Unlike SetProp it stores the grid counts even under
// automatic layout, where the next layout replaces them.
LRESULT SetInfo(FCViewState* s, const FCViewInfo* info) {
    if (!info) return kVslNoState;
    const uint32_t m = info->mask;
    if (m & VSLFV_RECT) s->client = VSL_TakeRect(info);
    if (m & VSLFV_FRAME) s->frameVisible = info->frameVisible;
    if (m & VSLFV_FRAMEPEN) {
        s->frameStyle = info->frameStyle;
        s->frameColor = info->frameColor;
        s->frameWidth = info->frameWidth;
    }
    if (m & VSLFV_BKCOLOR) s->bkColor = info->bkColor;
    if (m & VSLFV_MARGINS) std::copy_n(info->margins, 4, s->margins);
    if (m & VSLFV_GRID) {
        s->down = info->down;
        s->across = info->across;
        s->corner = info->corner;
        s->order = info->order;
        s->storedFlag = info->storedFlag;
        s->autoLayout = info->autoLayout;
    }
    if (m & VSLFV_TUBES) {
        s->storedWord = info->storedWord;
        s->diameter = info->diameter;
        s->gap = info->gap;
        s->pen = info->pen;
        s->brush = info->brush;
        s->font = info->font;
        s->labelMode = info->labelMode;
    }
    if (m & VSLFV_USERVALUE) s->userValue = info->userValue;
    // A change of the user value alone cannot be seen, so it requests no redraw.
    if (m & ~static_cast<uint32_t>(VSLFV_USERVALUE)) s->update |= VSLU_ALL;
    return kVslOk;
}

// Fills the complete record whatever mask came in; the mask it returns makes the record usable
// with SetInfo as it is.
LRESULT GetInfo(const FCViewState* s, FCViewInfo* info) {
    if (!info) return kVslNoState;
    *info = FCViewInfo{};
    info->mask = 0xFFFF;
    VSL_PutRect(info, s->client);
    info->frameVisible = s->frameVisible;
    info->frameStyle = s->frameStyle;
    info->frameColor = s->frameColor;
    info->frameWidth = s->frameWidth;
    info->bkColor = s->bkColor;
    std::copy_n(s->margins, 4, info->margins);
    info->down = s->down;
    info->across = s->across;
    info->corner = s->corner;
    info->order = s->order;
    info->storedFlag = s->storedFlag;
    info->autoLayout = s->autoLayout;
    info->storedWord = s->storedWord;
    info->diameter = s->diameter;
    info->gap = s->gap;
    info->pen = s->pen;
    info->brush = s->brush;
    info->font = s->font;
    info->labelMode = s->labelMode;
    info->userValue = s->userValue;
    return kVslOk;
}

LRESULT ItemMessage(FCViewState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case VSLM_FCV_DELETEALL:
            s->items.clear();
            s->items.shrink_to_fit();
            s->update |= VSLU_ALL;
            return kVslOk;
        case VSLM_FCV_INSERTITEM: return InsertItems(s, wParam, 1, reinterpret_cast<const FCViewItem*>(lParam));
        case VSLM_FCV_INSERTITEMS: return InsertItems(s, wParam, static_cast<size_t>(lParam), nullptr);
        case VSLM_FCV_DELETEITEMS: return DeleteItems(s, wParam, lParam);
        case VSLM_FCV_SETITEM:
        case VSLM_FCV_GETITEM: {
            // Both item messages share this check; being unsigned, wParam also rejects -1.
            if (wParam >= s->items.size()) return kVslNoState;
            Item& item = s->items[wParam];
            // With no record the call only tells whether the item exists.
            if (!lParam) return kVslOk;
            if (msg == VSLM_FCV_SETITEM) {
                ApplyItem(&item, reinterpret_cast<const FCViewItem*>(lParam));
                s->update |= VSLU_ALL;
                return kVslOk;
            }
            auto* r = reinterpret_cast<FCViewItem*>(lParam);
            // Reading ignores the caller's mask and returns every field.
            r->mask = 0xFFFF;
            VSL_CopyCut(r->label, item.label, 31);
            r->textColor = item.textColor;
            r->fillColor = item.fillColor;
            r->state = item.state;
            r->userValue = item.userValue;
            return kVslOk;
        }
        default: return kVslOk;
    }
}

LRESULT CALLBACK FCVIEW_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        auto* s = new (std::nothrow) FCViewState;
        // Returning -1 from WM_CREATE makes the window creation fail, so no window lives on
        // without a state.
        if (!s) return -1;
        s->hwnd = hwnd;
        GetClientRect(hwnd, &s->client);
        VSL_SetState(hwnd, s);
        return 0;
    }
    auto* s = VSL_GetState<FCViewState>(hwnd);
    LRESULT common = 0;
    // The shared handling goes first, and s may still be null here for messages outside the span
    // from WM_CREATE to WM_DESTROY; the cases below test it where they use it.
    if (VSL_CommonMessage(hwnd, s, msg, wParam, VSLU_ALL, &common)) return common;
    switch (msg) {
        case WM_DESTROY:
            delete s;
            // The pointer is cleared at once, because the window still receives messages after
            // WM_DESTROY.
            VSL_SetState(hwnd, nullptr);
            return 0;
        case WM_SIZE:
            if (VSL_Resized(s, wParam, lParam, VSLU_ALL)) InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (s) VSL_FocusChanged(hwnd, &s->focus, msg == WM_SETFOCUS, VSLN_SETFOCUS, VSLN_KILLFOCUS);
            return 0;
        case WM_PAINT: VSL_OnPaintDirect(hwnd, s, [s](HDC dc) { Paint(dc, s); }); return 0;
        case WM_MOUSEMOVE: VSL_ShowCursor(IDC_ARROW); return 0;
        case VSLM_SETPROP: return s ? SetProp(s, wParam, lParam) : kVslNoState;
        case VSLM_GETPROP: return s ? GetProp(s, wParam, lParam) : kVslNoState;
        case VSLM_SETINFO: return s ? SetInfo(s, reinterpret_cast<const FCViewInfo*>(lParam)) : kVslNoState;
        case VSLM_GETINFO: return s ? GetInfo(s, reinterpret_cast<FCViewInfo*>(lParam)) : kVslNoState;
        case VSLM_REDRAW:
            if (!s) return kVslNoState;
            // The caller chooses which update bits to add. The answer is the result of
            // InvalidateRect, not one of the kVsl codes.
            s->update |= static_cast<uint32_t>(wParam);
            return InvalidateRect(hwnd, nullptr, FALSE);
        case VSLM_FCV_DELETEALL:
        case VSLM_FCV_INSERTITEM:
        case VSLM_FCV_INSERTITEMS:
        case VSLM_FCV_DELETEITEMS:
        case VSLM_FCV_SETITEM:
        case VSLM_FCV_GETITEM: return s ? ItemMessage(s, msg, wParam, lParam) : kVslNoState;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

// Gives column and row of tube m. Orders 0 and 1 run back and forth by rows or columns, 2 runs by
// rows and the rest by columns in one direction. With 5 across, order 0 and corner 0, tube 6 is in
// row 1 at column 1, turned round to 5 - 1 - 1 = 3.
void FCVIEW_TubePosition(int m, int across, int down, int corner, int order, int* x, int* y) {
    // At least 1 each, so that the divisions below have a valid divisor on an empty grid.
    const int a = std::max(across, 1), d = std::max(down, 1);
    int cx = 0, cy = 0;
    switch (order) {
        case 0:
            cy = m / a;
            cx = m % a;
            if (cy % 2) cx = a - 1 - cx;
            break;
        case 1:
            cx = m / d;
            cy = m % d;
            if (cx % 2) cy = d - 1 - cy;
            break;
        case 2:
            cy = m / a;
            cx = m % a;
            break;
        default:
            cx = m / d;
            cy = m % d;
            break;
    }
    // The path is worked out from the top left and only then mirrored: corner 1 swaps left and
    // right, 2 top and bottom, 3 both.
    if (corner == 1 || corner == 3) cx = a - 1 - cx;
    if (corner == 2 || corner == 3) cy = d - 1 - cy;
    *x = cx;
    *y = cy;
}

// The inverse of FCVIEW_TubePosition, so the mirroring is undone first. Column 3, row 1 with 5
// across, order 0 and corner 0 gives 1 * 5 + (5 - 1 - 3) = 6. The cell must lie inside the grid; a
// change to one function has to be made in both.
int64_t FCVIEW_TubeAt(int64_t x, int64_t y, int64_t across, int64_t down, int corner, int order) {
    if (corner == 1 || corner == 3) x = across - 1 - x;
    if (corner == 2 || corner == 3) y = down - 1 - y;
    switch (order) {
        case 0: return y * across + (y % 2 ? across - 1 - x : x);
        case 1: return x * down + (x % 2 ? down - 1 - y : y);
        case 2: return y * across + x;
        default: return x * down + y;
    }
}

ATOM FCVIEW_Register(HINSTANCE instance) { return VSL_RegisterClass(instance, L"VslFCViewClass", FCVIEW_WndProc); }
