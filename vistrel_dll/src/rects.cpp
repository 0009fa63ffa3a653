// The labelled boxes control: row-wrapped boxes with a caption, a legend
// sample and a value text each. Built for a signal panel whose values change
// many times a second: a value update repaints only the value areas of the
// memory bitmap, and the parent hears when the boxes want another row count.
#include <cwchar>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "vistrel_dll/src/vsl_small.h"

namespace {

// One box of the panel. RectsState holds it through a unique_ptr, so its address stays the same
// when the vector grows; the tooltip control knows the box by that address, and tooltipText may
// point into the box's own tooltipCopy.
struct Box {
    int32_t visible = 1;
    int32_t valueWidth = 50;
    int32_t legendStyle = PS_SOLID;
    COLORREF legendColor = 0xFF0000;
    double legendWidth = 0.6;
    int32_t markerType = VSLMK_CIRCLE;
    COLORREF markerPen = 0xFF0000;
    COLORREF markerBrush = 0xFF0000;
    double markerSize = 4.0;
    COLORREF bkColor = 0xFFFFFF;
    COLORREF frameColor = 0;
    COLORREF valueColor = 0;
    FontSpec valueFont = VSL_Font(14, FW_NORMAL, 0);
    // Room for 31 characters and the closing zero; the copies into it pass 31 as their limit.
    wchar_t value[32] = {};
    // Holds the caller's wish until a layout, then the outcome: UpdateTooltips clears it when it
    // deletes the tool or cannot add it.
    int32_t tooltipOn = 0;
    int32_t tooltipOwned = 0;
    const wchar_t* tooltipText = nullptr;  // the owned copy's or the caller's
    std::wstring tooltipCopy;
    int32_t captionVisible = 0;
    std::optional<std::wstring> caption;
    COLORREF captionColor = 0;
    FontSpec captionFont{};
    // Layout writes both rectangles, in the coordinates of the memory bitmap, and empties them for
    // a hidden box.
    RECT captionRect{};
    RECT boxRect{};
    uint32_t userValue = 0;
    bool valueChanged = false;  // a new value text not painted yet
};

// One per window: made on WM_CREATE, reached through the window's state pointer and deleted on
// WM_DESTROY. Setters change it and add bits to update; the drawing itself waits for the next
// paint.
struct RectsState {
    HWND hwnd = nullptr;
    RECT client{};
    VslBuffer buffer;
    int focus = 0;
    // Marks for what the next paint must redo. It starts full so that the first paint fills the
    // new bitmap, and Paint clears the low eight bits.
    uint32_t update = VSLU_ALL;
    int disabled = 0;
    int32_t frameVisible = 1;
    COLORREF frameColor = 0;
    COLORREF bkColor = 0;
    int32_t margin = 0;
    double frameWidth = 0.6;
    // Set by the parent alone: the control reports that the boxes need another count but never
    // changes it by itself.
    int32_t rows = 1;
    std::vector<std::unique_ptr<Box>> boxes;
    uint32_t userValue = 0;
    HWND tooltip = nullptr;
};

constexpr uint32_t kLookBits = VSLRB_VALUE | VSLRB_LEGEND | VSLRB_MARKER | VSLRB_BKCOLOR | VSLRB_FRAMECOLOR |
                               VSLRB_VALUECOLOR | VSLRB_VALUEFONT;
// A caption counts as shape because its height is taken from the box below it. Tooltip and user
// value are in neither set, so a record with just those marks nothing for repainting.
constexpr uint32_t kShapeBits = VSLRB_VISIBLE | VSLRB_WIDTH | VSLRB_CAPTION;

// As long as there is no memory bitmap to ask, 96 dots per inch are assumed.
int Dpi(const RectsState* s) { return s->buffer.dc ? GetDeviceCaps(s->buffer.dc, LOGPIXELSX) : 96; }

// Width of a box: the legend sample's room plus its value width.
// Sums in 64 bits, so that extreme widths and margins cannot overflow.
int64_t BoxWidth(int dpi, const Box& b) { return MulDiv(25, dpi, 96) + static_cast<int64_t>(b.valueWidth); }

// Places the visible boxes from left to right with one pixel between them and the margin kept free
// at both ends. With width 200, margin 5 and three boxes of 75, x goes 5, 81, 157; the third would
// need 157 + 75 + 5 = 237, so the answer is 2 rows.
int RowsNeeded(const RectsState* s, int64_t width) {
    int64_t x = s->margin;
    int rows = 1;
    for (const auto& b : s->boxes) {
        if (!b->visible) continue;
        const int64_t g = BoxWidth(Dpi(s), *b);
        if (width >= x + g + s->margin) {
            x += g + 1;
        } else {
            ++rows;
            x = s->margin + g + 1;
        }
    }
    return rows;
}

// Tells the parent something, provided the window style asks for it: mouse moves pass with either
// notify style, the other codes need VSLS_NOTIFY. Without the style the result is 0, as if the
// parent had nothing to say.
LRESULT Notify(HWND hwnd, const RectsState* s, int code, int x, int y) {
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    const bool allowed = code == VSLN_RECTS_MOUSEMOVE ? (style & (VSLS_NOTIFY | VSLS_NOTIFYMOVE)) != 0
                                                      : (style & VSLS_NOTIFY) != 0;
    if (!allowed) return 0;
    RectsNotify n{};
    n.value1 = x;
    n.value2 = y;
    // This is the row count in force, not the one wanted; a parent that hears
    // VSLN_RECTS_ROWSCHANGED gets the wanted count with VSLM_RECTS_GETROWSNEEDED.
    n.rows = s->rows;
    return VSL_SendNotifyRecord(hwnd, code, &n.hdr);
}

// Called after changes to the boxes, the margin or the size. It leaves s->rows alone, so the
// notice comes again at each check until the parent sets the needed count.
void CheckRows(RectsState* s) {
    const int needed = s->boxes.empty() ? 1 : RowsNeeded(s, s->client.right - s->client.left);
    if (needed != s->rows) Notify(s->hwnd, s, VSLN_RECTS_ROWSCHANGED, 0, 0);
}

// Builds the key of a box's tool: the tooltip control finds a tool by window and id, and the id is
// the box's address. TTF_SUBCLASS lets the tooltip control watch this window's mouse messages by
// itself.
TOOLINFOW ToolOf(const RectsState* s, const Box* b) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = s->hwnd;
    ti.uId = reinterpret_cast<UINT_PTR>(b);
    return ti;
}

// Has to run before the box is freed: a later box could get the same address and would then be
// taken for the old tool.
void RemoveTool(RectsState* s, Box* b) {
    if (!s->tooltip) return;
    TOOLINFOW ti = ToolOf(s, b);
    SendMessageW(s->tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

// Brings the tooltip control in line with the boxes: a known tool is updated or deleted, an
// unknown one is added if wanted. It uses boxRect, so it runs at the end of Layout, once the
// rectangles are new.
void UpdateTooltips(RectsState* s) {
    if (!s->tooltip) return;
    for (auto& b : s->boxes) {
        TOOLINFOW ti = ToolOf(s, b.get());
        const bool wanted = b->visible && b->tooltipOn;
        // Asked just to learn whether the tool exists; the text pointer is null, so no text is
        // copied out.
        if (SendMessageW(s->tooltip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&ti))) {
            // The query has filled the record with the tool's old data, so it is built afresh
            // before use.
            ti = ToolOf(s, b.get());
            if (wanted) {
                ti.rect = b->boxRect;
                ti.lpszText = const_cast<LPWSTR>(b->tooltipText);
                SendMessageW(s->tooltip, TTM_SETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&ti));
            } else {
                SendMessageW(s->tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
                b->tooltipOn = 0;
            }
        } else if (wanted) {
            ti.rect = b->boxRect;
            ti.lpszText = const_cast<LPWSTR>(b->tooltipText);
            // If adding fails the flag drops to 0, and later layouts do not try again until a
            // record turns the tooltip on.
            b->tooltipOn = SendMessageW(s->tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)) ? 1 : 0;
        }
    }
}

// Divides the client area into rows of equal height and gives each visible box its cell, split
// into caption above and box below. It needs a device context to measure captions and read the
// resolution.
void Layout(HDC dc, RectsState* s) {
    // The parent may set 0 or a negative count; at least 1 keeps the division below valid.
    const int rows = s->rows > 0 ? s->rows : 1;
    const int width = s->client.right - s->client.left;
    const int height = s->client.bottom - s->client.top;
    // Row height after both margins and the one-pixel gaps. With height 100, margin 4 and 3 rows
    // it is (100 - 8 - 2) / 3 = 30, so the rows start at 4, 35 and 66 and the last ends at 96. A
    // panel too low for its rows gets height 0, not a negative one.
    const int64_t d = std::max<int64_t>(0, (height - 2 * static_cast<int64_t>(s->margin) - (rows - 1)) / rows);
    int64_t x = s->margin, row = 0;
    // True until the first visible box is placed. A box that wraps opens its new row and is placed
    // there at once, so the flag need not be set again.
    bool firstInRow = true;
    for (auto& b : s->boxes) {
        if (!b->visible) {
            // A hidden box takes no room, and empty rectangles keep its old place from being used.
            b->captionRect = b->boxRect = RECT{};
            continue;
        }
        const int64_t g = BoxWidth(GetDeviceCaps(dc, LOGPIXELSX), *b);
        // The first box of a row never moves down, however wide it is.
        if (width < x + g + s->margin && row < rows - 1 && !firstInRow) {
            // Reached while rows are left; on the last row boxes go on to the right, beyond the
            // client area if need be.
            ++row;
            x = s->margin;
        }
        firstInRow = false;
        const int64_t top = s->margin + row * (d + 1);
        const RECT cell{VSL_Coord(x), VSL_Coord(top), VSL_Coord(x + g), VSL_Coord(top + d)};
        // Caption height; it stays 0 without a caption or when the text cannot be measured, and
        // then the box fills the whole cell.
        int h = 0;
        if (b->captionVisible && b->caption) {
            FontSpec font = b->captionFont;
            // Captions are laid out level, whatever angle the font record carries; PaintFace does
            // the same, so measure and drawing agree.
            font.angle = 0;
            VslSelect select(dc, VSL_MakeScaledFont(dc, &font, nullptr));
            TextBox tb{};
            // Capped at the row height, so that boxRect never turns upside down: a caption 25 high
            // in a row of 20 leaves an empty box.
            if (VSL_GetTextBox(dc, b->caption->c_str(), &tb) == 0) h = static_cast<int>(std::min<int64_t>(tb.cy, d));
        }
        b->captionRect = RECT{cell.left, cell.top, cell.right, cell.top + h};
        b->boxRect = RECT{cell.left, cell.top + h, cell.right, cell.bottom};
        x += g + 1;
    }
    UpdateTooltips(s);
}

// Draws all of a box except its value text, which PaintValue adds afterwards on top of the
// background filled here.
void PaintFace(HDC dc, const RectsState* s, const Box& b) {
    const BOOL off = s->disabled;
    if (b.captionVisible && b.caption) {
        FontSpec font = b.captionFont;
        font.angle = 0;
        VslSelect select(dc, VSL_MakeScaledFont(dc, &font, nullptr));
        SetTextColor(dc, VSL_DisabledTextColor(b.captionColor, off));
        RECT r = b.captionRect;
        // Layout gives a caption the width of its box, so a longer text is cut at the right edge
        // of that rectangle.
        DrawTextW(dc, b.caption->c_str(), -1, &r, DT_NOPREFIX | DT_SINGLELINE);
    }
    const RECT& r = b.boxRect;
    {
        VslSelect pen(dc, VSL_MakePen(dc, PS_SOLID, 0.6, VSL_DisabledColor(b.frameColor, off)));
        VslSelect brush(dc, VSL_MakeBrush(b.bkColor));
        Rectangle(dc, r.left, r.top, r.right, r.bottom);
    }
    // In units that VSL_ScaleX scales, the sample line runs from 3 to 19 and the marker sits at
    // its middle. The value text starts at 22, and the 25 of BoxWidth leaves the last 3 free at
    // the right.
    const int x0 = r.left + VSL_ScaleX(dc, 3), y = (r.top + r.bottom) / 2, x1 = x0 + VSL_ScaleX(dc, 16);
    {
        VslSelect pen(dc, VSL_MakePen(dc, b.legendStyle, b.legendWidth, VSL_DisabledColor(b.legendColor, off)));
        MoveToEx(dc, x0, y, nullptr);
        VSL_LineTo(dc, x1, y);
    }
    if (b.markerType != VSLMK_NONE) {
        VslSelect pen(dc, VSL_MakePen(dc, PS_SOLID, 0.6, VSL_DisabledColor(b.markerPen, off)));
        const bool filled = b.markerType == VSLMK_FCIRCLE || b.markerType == VSLMK_FSQUARE;
        LOGBRUSH lb{};
        // Markers that are not of a filled type get a hollow brush, so the box background and the
        // sample line show through them; the colour below then has no effect.
        lb.lbStyle = filled ? BS_SOLID : BS_HOLLOW;
        lb.lbColor = b.markerBrush;
        VslSelect brush(dc, CreateBrushIndirect(&lb));
        VSL_DrawMarker(dc, (x0 + x1) / 2, y, VSL_SaneSize(b.markerSize), b.markerType);
    }
}

// Where a box's value text goes, right of its legend sample.
RECT ValueRect(HDC dc, const Box& b) {
    // Both PaintValue and InvalidateValues use this rectangle, so what is filled and what is shown
    // again stay the same. It keeps clear of the box's top and bottom edges, so filling it does
    // not wipe out the frame.
    const RECT& br = b.boxRect;
    const int left = br.left + VSL_ScaleX(dc, 22);
    return RECT{left, br.top + 1, VSL_Coord(static_cast<int64_t>(left) + b.valueWidth), br.bottom - 2};
}

// Writes the value text. With overOldPicture the face was not drawn in this pass, so the former
// text is still in the bitmap.
void PaintValue(HDC dc, const RectsState* s, const Box& b, bool overOldPicture) {
    RECT r = ValueRect(dc, b);
    if (overOldPicture) {
        HBRUSH brush = VSL_MakeBrush(b.bkColor);
        // Text is drawn with a transparent background, so without this fill the new value would
        // appear over the old one.
        FillRect(dc, &r, brush);
        // This brush went straight to FillRect and is not held by a VslSelect, so it is deleted
        // here.
        DeleteObject(brush);
    }
    FontSpec font = b.valueFont;
    font.angle = 0;
    VslSelect select(dc, VSL_MakeScaledFont(dc, &font, nullptr));
    SetTextColor(dc, VSL_DisabledTextColor(b.valueColor, s->disabled));
    // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand in the
    // value as a plain character.
    DrawTextW(dc, b.value, -1, &r, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
}

// Redoes in the memory bitmap what the marks ask for, in a fixed order: layout, panel background,
// box faces, values. Each step draws over the one before it or needs its rectangles.
void Paint(HDC dc, RectsState* s) {
    const uint32_t update = s->update;
    if (update & VSLRU_LAYOUT) Layout(dc, s);
    const int saved = SaveDC(dc);
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_TOP | TA_LEFT);
    const int width = s->client.right - s->client.left, height = s->client.bottom - s->client.top;
    if (update & VSLRU_FACE) {
        // Rectangle draws an outline in any case; with the frame switched off it takes the
        // background colour and so disappears.
        VslSelect pen(dc, VSL_MakePen(dc, PS_SOLID, s->frameWidth,
                                      VSL_DisabledColor(s->frameVisible ? s->frameColor : s->bkColor, s->disabled)));
        VslSelect brush(dc, VSL_MakeBrush(s->bkColor));
        Rectangle(dc, 0, 0, width, height);
    }
    VSL_ClipToRect(dc, &s->client, RGN_COPY);
    // Asked for values alone, the picture already shows every value that
    // has not changed since.
    const bool everyValue = (update & 0xFFu & ~static_cast<uint32_t>(VSLRU_VALUES)) != 0;
    // The flag is taken and cleared before the test for visibility, so a hidden box does not keep
    // an old mark. Showing the box again marks VSLU_ALL.
    for (const auto& b : s->boxes) {
        const bool changed = std::exchange(b->valueChanged, false);
        if (!b->visible) continue;
        if (update & VSLRU_FACE) PaintFace(dc, s, *b);
        if ((update & VSLRU_VALUES) && (everyValue || changed)) PaintValue(dc, s, *b, !(update & VSLRU_FACE));
    }
    VSL_ClipToRect(dc, nullptr, RGN_COPY);
    RestoreDC(dc, saved);
    // Done last, because Layout and the drawing go by these marks. Bits above the low eight are
    // left as they are.
    s->update &= ~0xFFu;
}

// ---- Boxes ---------------------------------------------------------------------------------------

LRESULT ApplyBox(RectsState* s, Box* b, const RectsBox* r) {
    // Just the fields whose bit is set in the mask are read, so a caller may leave the rest of the
    // record unfilled.
    const uint32_t m = r->mask;
    // Running out of memory for a text does not stop the work: the other fields are still applied
    // and the code is returned at the end.
    LRESULT result = kVslOk;
    if (m & VSLRB_VISIBLE) b->visible = r->visible;
    if (m & VSLRB_WIDTH) b->valueWidth = r->valueWidth;
    if (m & VSLRB_VALUE) VSL_CopyCut(b->value, r->value, 31);
    if (m & VSLRB_LEGEND) {
        b->legendStyle = r->legendStyle;
        b->legendColor = r->legendColor;
        b->legendWidth = r->legendWidth;
    }
    if (m & VSLRB_MARKER) {
        b->markerType = r->markerType;
        b->markerPen = r->markerPen;
        b->markerBrush = r->markerBrush;
        b->markerSize = r->markerSize;
    }
    if (m & VSLRB_BKCOLOR) b->bkColor = r->bkColor;
    if (m & VSLRB_FRAMECOLOR) b->frameColor = r->frameColor;
    if (m & VSLRB_VALUECOLOR) b->valueColor = r->valueColor;
    if (m & VSLRB_VALUEFONT) b->valueFont = r->valueFont;
    if (m & VSLRB_TOOLTIP) {
        b->tooltipOn = r->tooltipOn;
        b->tooltipCopy.clear();
        b->tooltipOwned = r->tooltipCopy ? 1 : 0;
        // Cleared first, so that a failed copy leaves no text rather than a pointer to the former
        // one.
        b->tooltipText = nullptr;
        if (r->tooltipCopy) {
            if (r->tooltipText) {
                try {
                    b->tooltipCopy = r->tooltipText;
                    b->tooltipText = b->tooltipCopy.c_str();
                } catch (const std::bad_alloc&) {
                    result = kVslNoMemory;
                }
            }
        } else {
            // Without a copy the caller's pointer is kept as it is, so that text has to stay in
            // memory for as long as the box may use it.
            b->tooltipText = r->tooltipText;
        }
    }
    if (m & VSLRB_CAPTION) {
        b->captionVisible = r->captionVisible;
        if (!VSL_SetOwnedText(&b->caption, r->caption)) result = kVslNoMemory;
        b->captionColor = r->captionColor;
        b->captionFont = r->captionFont;
    }
    if (m & VSLRB_USERVALUE) b->userValue = r->userValue;
    // A record that changes where boxes go lays them out again; one that
    // changes only their look repaints them in place.
    if (m & kShapeBits)
        s->update |= VSLU_ALL;
    else if (m & kLookBits)
        s->update |= 0x16;
    return result;
}

// The reverse of ApplyBox: fills a whole record from a box, whatever mask the caller had set.
void FillBox(const Box& b, RectsBox* r) {
    r->mask = 0xFFFF;
    r->visible = b.visible;
    r->valueWidth = b.valueWidth;
    r->legendStyle = b.legendStyle;
    r->legendColor = b.legendColor;
    r->legendWidth = b.legendWidth;
    r->markerType = b.markerType;
    r->markerPen = b.markerPen;
    r->markerBrush = b.markerBrush;
    r->markerSize = b.markerSize;
    r->bkColor = b.bkColor;
    r->frameColor = b.frameColor;
    r->valueColor = b.valueColor;
    r->valueFont = b.valueFont;
    VSL_CopyCut(r->value, b.value, 31);
    r->tooltipOn = b.tooltipOn;
    r->tooltipCopy = b.tooltipOwned;
    // Handed out as a pointer, not copied. If it points to the box's own copy, it is good until
    // the tooltip is changed or the box deleted.
    r->tooltipText = b.tooltipText;
    r->captionVisible = b.captionVisible;
    // The caller's captionLength and caption go in as arguments, so both must be set before the
    // call; the length is then replaced by the result.
    r->captionLength = VSL_CopyOutText(b.caption, r->caption, r->captionLength);
    r->captionColor = b.captionColor;
    r->captionFont = b.captionFont;
    r->userValue = b.userValue;
}

// The index is unsigned, so a negative number from a caller turns into a huge one and also gives
// null.
Box* BoxAt(RectsState* s, WPARAM index) { return index < s->boxes.size() ? s->boxes[index].get() : nullptr; }

// Returns the new box's index, or -1 with the reason in GetLastError when memory runs out.
LRESULT InsertBox(RectsState* s, WPARAM position, const RectsBox* record) {
    size_t at = static_cast<size_t>(position);
    // A negative position or one past the end means append; FromGraph relies on this by passing
    // -1.
    if (static_cast<INT_PTR>(position) < 0 || at > s->boxes.size()) at = s->boxes.size();
    try {
        auto box = std::make_unique<Box>();
        // The default text counts boxes, not positions: a box put at the front of two others shows
        // Box3, unless the record brings its own value.
        PLT_swprintf(box->value, 32, L"%s%lu", L"Box", static_cast<unsigned long>(s->boxes.size() + 1));
        // Taken before the move below, which leaves the unique_ptr empty.
        Box* b = box.get();
        s->boxes.insert(s->boxes.begin() + static_cast<std::ptrdiff_t>(at), std::move(box));
        if (record) ApplyBox(s, b, record);
    } catch (const std::bad_alloc&) {
        SetLastError(kVslNoMemory);
        return -1;
    }
    // Boxes after the new one move along, so the whole panel is laid out and drawn again.
    s->update |= VSLU_ALL;
    CheckRows(s);
    return static_cast<LRESULT>(at);
}

LRESULT DeleteBoxes(RectsState* s, WPARAM first, LPARAM count) {
    if (count == 0) return kVslOk;
    if (first >= s->boxes.size()) return kVslBadRecord;
    // The count is cut to what is there: with 5 boxes, first 3 and count 10, two go. A negative
    // count becomes huge as unsigned and so deletes to the end. The check above keeps the
    // subtraction from wrapping.
    const size_t n = std::min<size_t>(static_cast<size_t>(count), s->boxes.size() - first);
    // Tools go first, while the box addresses that identify them still belong to these boxes.
    for (size_t i = first; i < first + n; ++i) RemoveTool(s, s->boxes[i].get());
    s->boxes.erase(s->boxes.begin() + static_cast<std::ptrdiff_t>(first),
                   s->boxes.begin() + static_cast<std::ptrdiff_t>(first + n));
    s->update |= VSLU_ALL;
    CheckRows(s);
    return kVslOk;
}

LRESULT FromGraph(RectsState* s, WPARAM valueWidth, HWND graph) {
    // The old boxes are dropped before the graph is checked, so a bad window handle leaves the
    // panel empty.
    DeleteBoxes(s, 0, static_cast<LPARAM>(s->boxes.size()));
    if (!graph || !IsWindow(graph)) return kVslNoState;
    GraphInfo gi{};
    LRESULT r = SendMessageW(graph, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&gi));
    if (r != 0) return r;
    const LRESULT plots = SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0);
    for (LRESULT i = 0; i < plots; ++i) {
        // A new zeroed record for each plot, so nothing from the previous plot shows through. A
        // plot that cannot be read is skipped.
        auto plot = std::make_unique<GraphPlotInfo>();
        if (SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(plot.get())) != 0)
            continue;
        RectsBox box{};
        box.mask = 0xDFB;
        box.visible = plot->visible;
        box.valueWidth = static_cast<int32_t>(valueWidth);
        // The name serves as first value text, caption and tooltip; in the value field it is cut
        // to 31 characters.
        VSL_CopyCut(box.value, plot->name, 31);
        box.tooltipOn = 1;
        // The copy is needed because the plot record holding the name is freed at the end of this
        // round.
        box.tooltipCopy = 1;
        box.tooltipText = plot->name;
        box.captionVisible = 1;
        box.caption = plot->name;
        box.legendStyle = plot->lineStyle;
        box.legendColor = plot->lineColor;
        box.legendWidth = plot->lineWidth;
        box.markerType = plot->markerCode;
        box.markerPen = plot->markerLine;
        box.markerBrush = plot->markerFill;
        box.markerSize = plot->markerSize;
        box.bkColor = gi.legendBkColor;
        box.frameColor = box.valueColor = box.captionColor = gi.legendColor;
        box.captionFont = VSL_Font(12, FW_NORMAL, 0);
        // InsertBox gives just -1, so the reason is fetched from GetLastError. The boxes made so
        // far remain.
        if (InsertBox(s, static_cast<WPARAM>(-1), &box) < 0) return GetLastError();
    }
    return kVslOk;
}

// ---- Properties and info ------------------------------------------------------------------------

LRESULT SetProp(RectsState* s, WPARAM id, LPARAM value) {
    const auto v = static_cast<int32_t>(value);
    switch (id) {
        case VSLP_RECTS_FRAME: s->frameVisible = v; break;
        case VSLP_RECTS_FRAMECOLOR: s->frameColor = static_cast<COLORREF>(value); break;
        case VSLP_RECTS_BKCOLOR: s->bkColor = static_cast<COLORREF>(value); break;
        // The margin changes how many boxes fit in a row, so the row count is checked here and the
        // shared ending is skipped.
        case VSLP_RECTS_MARGIN:
            s->margin = v;
            s->update |= VSLU_ALL;
            CheckRows(s);
            return kVslOk;
        case VSLP_RECTS_IGNORED: return kVslOk;
        // No row check here, so a parent can set the count from within its VSLN_RECTS_ROWSCHANGED
        // handler without causing another notice. Layout reads values below 1 as 1.
        case VSLP_RECTS_ROWS: s->rows = v; break;
        case VSLP_RECTS_USERVALUE: s->userValue = static_cast<uint32_t>(value); break;
        default: return kVslUnknownProp;
    }
    s->update |= VSLU_ALL;
    return kVslOk;
}

LRESULT GetProp(const RectsState* s, WPARAM id, LPARAM out) {
    auto* p = reinterpret_cast<uint32_t*>(out);
    // A null target is answered with the same code as a missing state.
    if (!p) return kVslNoState;
    switch (id) {
        case VSLP_RECTS_FRAME: *p = static_cast<uint32_t>(s->frameVisible); break;
        case VSLP_RECTS_FRAMECOLOR: *p = s->frameColor; break;
        case VSLP_RECTS_BKCOLOR: *p = s->bkColor; break;
        case VSLP_RECTS_MARGIN: *p = static_cast<uint32_t>(s->margin); break;
        case VSLP_RECTS_IGNORED: break;
        case VSLP_RECTS_ROWS: *p = static_cast<uint32_t>(s->rows); break;
        // Can be read but not set; SetProp answers kVslUnknownProp for it.
        case VSLP_RECTS_COUNT: *p = static_cast<uint32_t>(s->boxes.size()); break;
        case VSLP_RECTS_USERVALUE: *p = s->userValue; break;
        default: return kVslUnknownProp;
    }
    return kVslOk;
}

LRESULT SetInfo(RectsState* s, const RectsInfo* info) {
    if (!info) return kVslNoState;
    const uint32_t m = info->mask;
    // Changes the area that layout and drawing work with; the window and its bitmap keep their
    // size.
    if (m & VSLRI_RECT) s->client = VSL_TakeRect(info);
    // These four fields share one bit, so a caller changing one of them must fill in all four.
    if (m & VSLRI_FRAME) {
        s->frameVisible = info->frameVisible;
        s->frameColor = info->frameColor;
        s->bkColor = info->bkColor;
        s->margin = info->margin;
    }
    if (m & VSLRI_FRAMEWIDTH) s->frameWidth = info->frameWidth;
    if (m & VSLRI_ROWS) s->rows = info->rows;
    if (m & VSLRI_USERVALUE) s->userValue = info->userValue;
    // A user value alone changes nothing visible, so it neither repaints nor checks the rows.
    if (m & ~static_cast<uint32_t>(VSLRI_USERVALUE)) {
        s->update |= VSLU_ALL;
        CheckRows(s);
    }
    return kVslOk;
}

LRESULT GetInfo(const RectsState* s, RectsInfo* info) {
    if (!info) return kVslNoState;
    info->mask = 0xFFFF;
    VSL_PutRect(info, s->client);
    info->frameVisible = s->frameVisible;
    info->frameColor = s->frameColor;
    info->bkColor = s->bkColor;
    info->margin = s->margin;
    info->frameWidth = s->frameWidth;
    info->rows = s->rows;
    info->userValue = s->userValue;
    return kVslOk;
}

// Tests against the whole client area, not single boxes. PtInRect leaves out the right and bottom
// edges: in an area 100 wide, x = 99 is inside and 100 is not.
LRESULT HitTest(HWND hwnd, const RectsState* s, const POINT* p, bool screen) {
    if (!s || !p) return 0;
    POINT q = *p;
    if (screen) ScreenToClient(hwnd, &q);
    return PtInRect(&s->client, q) ? 1 : 0;
}

// ---- Life ---------------------------------------------------------------------------------------------

RectsState* Create(HWND hwnd) {
    // A null result makes WM_CREATE return -1, and the window is then not created.
    auto* s = new (std::nothrow) RectsState;
    if (!s) return nullptr;
    s->hwnd = hwnd;
    GetClientRect(hwnd, &s->client);
    s->bkColor = GetSysColor(COLOR_BTNFACE);
    // The bitmap is required and the tooltip is not: without a tooltip window the tooltip
    // functions return at once.
    if (!s->buffer.Make(hwnd, s->client.right, s->client.bottom)) {
        delete s;
        return nullptr;
    }
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    s->tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr, nullptr, nullptr);
    if (s->tooltip) {
        SendMessageW(s->tooltip, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        SendMessageW(s->tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
        // Setting a width also makes the tooltip wrap long texts and honour line breaks.
        SendMessageW(s->tooltip, TTM_SETMAXTIPWIDTH, 0, 300);
    }
    return s;
}

// The tools are removed while both the tooltip window and the boxes still exist; the state itself
// goes last.
void Destroy(RectsState* s) {
    for (auto& b : s->boxes) RemoveTool(s, b.get());
    s->boxes.clear();
    if (s->tooltip) DestroyWindow(s->tooltip);
    s->buffer.Free();
    delete s;
}

// Values alone to repaint: only the areas of those that changed are shown
// again, not the whole panel.
LRESULT InvalidateValues(HWND hwnd, const RectsState* s) {
    if (!s->buffer.dc) return InvalidateRect(hwnd, nullptr, FALSE);
    // The box rectangles here are those of the last layout. They still hold, because the caller
    // comes here only when nothing but values is marked.
    for (const auto& b : s->boxes)
        if (b->visible && b->valueChanged) {
            // Measured with the bitmap's device context, as in painting, so the area matches what
            // PaintValue fills.
            const RECT r = ValueRect(s->buffer.dc, *b);
            InvalidateRect(hwnd, &r, FALSE);
        }
    return TRUE;
}

LRESULT StateMessage(HWND hwnd, RectsState* s, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    // With no state to work on, each message still gets an answer in its own form: an error code,
    // -1, a count of 0 or one row.
    if (!s) {
        switch (msg) {
            case VSLM_SETPROP: case VSLM_GETPROP: case VSLM_SETINFO: case VSLM_GETINFO: case VSLM_REDRAW:
            case VSLM_RECTS_DELETEBOXES: case VSLM_RECTS_SETBOX: case VSLM_RECTS_GETBOX: case VSLM_RECTS_SETVALUE:
            case VSLM_RECTS_FROMGRAPH:
                return kVslNoState;
            case VSLM_RECTS_INSERTBOX: SetLastError(kVslNoState); return -1;
            case VSLM_RECTS_GETCOUNT: case VSLM_RECTS_HITTEST: case VSLM_RECTS_HITTESTSCREEN: return 0;
            case VSLM_RECTS_GETROWSNEEDED: return 1;
            default: *handled = false; return 0;
        }
    }
    switch (msg) {
        case VSLM_SETPROP: return SetProp(s, wParam, lParam);
        case VSLM_GETPROP: return GetProp(s, wParam, lParam);
        case VSLM_SETINFO: return SetInfo(s, reinterpret_cast<const RectsInfo*>(lParam));
        case VSLM_GETINFO: return GetInfo(s, reinterpret_cast<RectsInfo*>(lParam));
        case VSLM_REDRAW:
            s->update |= static_cast<uint32_t>(wParam);
            // The whole word is compared, so a single further mark leads to a full repaint. With
            // no marks at all nothing is invalidated.
            return s->update == VSLRU_VALUES ? InvalidateValues(hwnd, s)
                                             : s->update ? InvalidateRect(hwnd, nullptr, FALSE) : 0;
        case VSLM_RECTS_GETCOUNT: return static_cast<LRESULT>(s->boxes.size());
        case VSLM_RECTS_INSERTBOX: return InsertBox(s, wParam, reinterpret_cast<const RectsBox*>(lParam));
        case VSLM_RECTS_DELETEBOXES: return DeleteBoxes(s, wParam, lParam);
        case VSLM_RECTS_SETBOX: {
            Box* b = BoxAt(s, wParam);
            if (!b) return kVslNoState;
            return lParam ? ApplyBox(s, b, reinterpret_cast<const RectsBox*>(lParam)) : kVslOk;
        }
        case VSLM_RECTS_GETBOX: {
            Box* b = BoxAt(s, wParam);
            if (!b || !lParam) return kVslNoState;
            FillBox(*b, reinterpret_cast<RectsBox*>(lParam));
            return kVslOk;
        }
        case VSLM_RECTS_SETVALUE: {
            Box* b = BoxAt(s, wParam);
            if (!b || !lParam) return kVslNoState;
            // The text is cut before it is compared, so one that differs from the shown value only
            // after its 31st character counts as unchanged.
            wchar_t value[32];
            VSL_CopyCut(value, reinterpret_cast<const wchar_t*>(lParam), 31);
            if (std::wcscmp(value, b->value) != 0) {
                std::wcscpy(b->value, value);
                b->valueChanged = true;
            }
            // Nothing is invalidated here: a caller can set many values and then send one
            // VSLM_REDRAW, which shows the changed ones together.
            s->update |= VSLRU_VALUES;
            return kVslOk;
        }
        case VSLM_RECTS_FROMGRAPH: return FromGraph(s, wParam, reinterpret_cast<HWND>(lParam));
        case VSLM_RECTS_GETROWSNEEDED:
            if (s->boxes.empty()) return 1;
            // With a nonzero wParam the width comes from lParam, so a parent can try out a width
            // before giving it to the panel.
            return RowsNeeded(s, wParam ? static_cast<int>(lParam) : s->client.right - s->client.left);
        case VSLM_RECTS_HITTEST:
        case VSLM_RECTS_HITTESTSCREEN:
            // The point comes in wParam here, not in lParam as the records do.
            return HitTest(hwnd, s, reinterpret_cast<const POINT*>(wParam), msg == VSLM_RECTS_HITTESTSCREEN);
        default: *handled = false; return 0;
    }
}

LRESULT CALLBACK RECTS_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Handled ahead of everything else because the state fetched below does not exist yet.
    if (msg == WM_CREATE) {
        RectsState* s = Create(hwnd);
        if (!s) return -1;
        VSL_SetState(hwnd, s);
        return 0;
    }
    auto* s = VSL_GetState<RectsState>(hwnd);
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    LRESULT common = 0;
    if (VSL_CommonMessage(hwnd, s, msg, wParam, VSLU_ALL, &common)) return common;
    switch (msg) {
        case WM_DESTROY:
            if (s) Destroy(s);
            // Messages that arrive after WM_DESTROY then find null instead of the deleted state.
            VSL_SetState(hwnd, nullptr);
            return 0;
        case WM_SIZE:
            if (VSL_Resized(s, wParam, lParam, VSLU_ALL)) {
                // The bitmap must have the new size before the repaint; the row check follows
                // because another width may need another row count.
                s->buffer.Make(hwnd, LOWORD(lParam), HIWORD(lParam));
                CheckRows(s);
            }
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (!s) return 0;
            s->focus = msg == WM_SETFOCUS;
            s->update |= VSLU_ALL;
            InvalidateRect(hwnd, nullptr, FALSE);
            Notify(hwnd, s, msg == WM_SETFOCUS ? VSLN_RECTS_SETFOCUS : VSLN_RECTS_KILLFOCUS, 0, 0);
            return 0;
        case WM_PAINT:
            // The picture stays between paints: without marks it is only shown.
            VSL_OnPaintBuffered(hwnd, s, [s](HDC dc) {
                // Paint runs just for marks in the low eight bits, the ones it clears.
                if (s->update & 0xFF) Paint(dc, s);
            });
            return 0;
        case WM_SETTEXT:
            if (s) s->update |= VSLU_ALL;
            break;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            if (!s) return 0;
            // Taking the focus sends WM_SETFOCUS at once, so the parent hears of a focus change
            // before it hears of the click.
            SetFocus(hwnd);
            Notify(hwnd, s, msg == WM_LBUTTONDOWN ? VSLN_RECTS_LBUTTONDOWN : VSLN_RECTS_RBUTTONDOWN, x, y);
            return 0;
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
            if (s) Notify(hwnd, s, msg == WM_LBUTTONDBLCLK ? VSLN_RECTS_LBUTTONDBLCLK : VSLN_RECTS_RBUTTONDBLCLK, x, y);
            return 0;
        case WM_LBUTTONUP:
        // Answered here so that DefWindowProc does not pass the wheel on to the parent.
        case WM_MOUSEWHEEL: return 0;
        case WM_MOUSEMOVE:
            VSL_ShowCursor(IDC_ARROW);
            if (!s) return 0;
            // Setters mark without invalidating, so marks still waiting are painted at the latest
            // when the mouse moves over the panel.
            if (s->update) InvalidateRect(hwnd, nullptr, FALSE);
            Notify(hwnd, s, VSLN_RECTS_MOUSEMOVE, x, y);
            return 0;
        default: {
            bool handled = false;
            const LRESULT r = StateMessage(hwnd, s, msg, wParam, lParam, &handled);
            if (handled) return r;
            break;
        }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

ATOM RECTS_Register(HINSTANCE instance) { return VSL_RegisterClass(instance, L"VslRectsClass", RECTS_WndProc); }

// The device context belongs to the control's buffer, so the caller must not delete it; it is null
// without a state.
HDC RECTS_MemoryDC(HWND boxes) {
    auto* s = VSL_GetState<RectsState>(boxes);
    return s ? s->buffer.dc : nullptr;
}

// Null without a state, and also when the tooltip window could not be created.
HWND RECTS_Tooltip(HWND boxes) {
    auto* s = VSL_GetState<RectsState>(boxes);
    return s ? s->tooltip : nullptr;
}
