// The static text control: one text in a frame, with its own background,
// font, colour and alignment in 96-dpi units, and the library's disabled
// look. Dialog templates place it for message and value fields.
#include <new>

#include "vistrel_dll/src/vsl_small.h"

namespace {

// Keeps one StaticState per window and runs it from creation to destruction. WM_CREATE allocates
// the state with its paint buffer and attaches it to the window; WM_DESTROY frees both. Property,
// info and text messages write into the state and set bits in update, and Paint uses those bits to
// decide whether the text rectangle must be worked out again before it draws. SetProp and SetInfo
// do not invalidate the window, so a caller who wants the change on screen at once follows them
// with VSLM_REDRAW. WM_SETTEXT invalidates by itself.
struct StaticState {
    HWND hwnd = nullptr;
    RECT client{};
    int focus = 0;
    // Starts with the layout bit set, because textRect is empty until the first Paint has run
    // Layout.
    uint32_t update = VSLU_ALL;
    VslBuffer buffer;
    int disabled = 0;
    int32_t frameVisible = 1;
    int32_t frameStyle = PS_SOLID;
    COLORREF frameColor = 0;
    double frameWidth = 0.6;
    COLORREF bkColor = 0xFFFFFF;
    // Left, top, right, bottom, in the order Layout reads them. They are stored unscaled and
    // scaled for the DC at each layout.
    int32_t margins[4] = {2, 2, 2, 2};
    int32_t textVisible = 1;
    COLORREF textColor = 0;
    // Code 10 is centred both ways: 10 / 3 = 3 picks DT_VCENTER and 10 % 3 = 1 picks DT_CENTER.
    int32_t align = 10;
    FontSpec font = VSL_Font(14, FW_BOLD, 0);
    std::optional<std::wstring> text;
    int32_t multiLine = 0;
    RECT textRect{};
    uint32_t userValue = 0;
};

// Derives textRect from the client rectangle and the margins. Both rectangles are kept from
// turning inside out: with a client width of 100 and side margins of 60 at scale 1, left is 60 and
// right would be 40, so right is raised to 60 and the text area is empty.
void Layout(HDC dc, StaticState* s) {
    RECT& c = s->client;
    c.right = std::max(c.right, c.left);
    c.bottom = std::max(c.bottom, c.top);
    RECT& t = s->textRect;
    // The sums are made in 64 bits so that a large margin cannot overflow before VSL_Coord brings
    // the result back to a coordinate.
    t.left = VSL_Coord(static_cast<int64_t>(c.left) + VSL_ScaleX(dc, s->margins[0]));
    t.top = VSL_Coord(static_cast<int64_t>(c.top) + VSL_ScaleY(dc, s->margins[1]));
    t.right = std::max<int>(t.left, VSL_Coord(static_cast<int64_t>(c.right) - VSL_ScaleX(dc, s->margins[2])));
    t.bottom = std::max<int>(t.top, VSL_Coord(static_cast<int64_t>(c.bottom) - VSL_ScaleY(dc, s->margins[3])));
}

// DrawTextW flags of an alignment code: code / 3 the vertical place,
// code mod 3 the horizontal one; codes past 11 centre both ways.
UINT AlignFlags(int32_t code) {
    // Negative codes leave here too, which keeps both lookups below in range: the highest code,
    // 11, gives 11 / 3 = 3 and 11 % 3 = 2.
    if (code < 0 || code > 11) return DT_CENTER | DT_VCENTER;
    // Rows 0 and 3 both centre vertically, so codes 1 and 10 give the same flags. Code 5 gives 5 /
    // 3 = 1 and 5 % 3 = 2: bottom right.
    static constexpr UINT kVertical[] = {DT_VCENTER, DT_BOTTOM, DT_TOP, DT_VCENTER};
    static constexpr UINT kHorizontal[] = {DT_LEFT, DT_CENTER, DT_RIGHT};
    return kVertical[code / 3] | kHorizontal[code % 3];
}

// Dereferences the optional text without a test, so the caller must have checked that there is
// one, as Paint does.
void PaintText(HDC dc, const StaticState* s) {
    VslSelect font(dc, VSL_MakeScaledFont(dc, &s->font, nullptr));
    SetTextColor(dc, VSL_DisabledTextColor(s->textColor, s->disabled));
    const UINT place = AlignFlags(s->align);
    // A copy, because the multi-line branch moves the top edge while textRect has to stay valid
    // until the next layout.
    RECT r = s->textRect;
    if (!s->multiLine) {
        DrawTextW(dc, s->text->c_str(), -1, &r, place | DT_SINGLELINE | DT_NOPREFIX);
        return;
    }
    // Without DT_SINGLELINE DrawTextW places lines only from the top: the
    // block is placed here.
    RECT measure{0, 0, 0, 0};
    // DT_CALCRECT measures and draws nothing. Without DT_WORDBREAK lines end only at the line
    // breaks in the text, so the zero width of this rectangle does not affect the height.
    DrawTextW(dc, s->text->c_str(), -1, &measure, DT_CALCRECT | DT_NOPREFIX);
    const int h = measure.bottom - measure.top;
    // For a rectangle from 2 to 52 and a block 20 high, top becomes 2 + (50 - 20) / 2 = 17. A
    // block taller than the rectangle gives a negative offset and starts above it. DT_TOP is zero,
    // matches neither test and leaves top alone.
    if (place & DT_VCENTER)
        r.top += ((r.bottom - r.top) - h) / 2;
    else if (place & DT_BOTTOM)
        r.top = r.bottom - h;
    DrawTextW(dc, s->text->c_str(), -1, &r, place | DT_NOPREFIX);
}

// Layout has to come first, since both the inner fill and the text use textRect. The DC state is
// saved before any mode or clip is changed and restored at the end, after the selected brush and
// pens have gone out of scope.
void Paint(HDC dc, StaticState* s) {
    if (s->update & VSLU_LAYOUT) Layout(dc, s);
    const int saved = SaveDC(dc);
    SetTextAlign(dc, TA_TOP | TA_LEFT);
    SetBkMode(dc, TRANSPARENT);
    VSL_ClipToRect(dc, &s->client, RGN_COPY);
    {
        const COLORREF bk = VSL_DisabledColor(s->bkColor, s->disabled);
        VslSelect brush(dc, VSL_MakeBrush(bk));
        {
            VslSelect pen(dc, VSL_MakePen(dc, s->frameVisible ? s->frameStyle : PS_NULL, s->frameWidth,
                                          VSL_DisabledColor(s->frameColor, s->disabled)));
            // With a null pen Rectangle paints one pixel less at the right and bottom, so without
            // a frame the rectangle grows by one to fill the whole client area.
            const int grow = s->frameVisible ? 0 : 1;
            Rectangle(dc, s->client.left, s->client.top, s->client.right + grow, s->client.bottom + grow);
        }
        // The background brush is still selected, so this outline-free rectangle repaints the text
        // area over whatever part of a wide frame line reaches into it.
        VslSelect pen(dc, CreatePen(PS_NULL, 0, bk));
        const RECT& t = s->textRect;
        Rectangle(dc, t.left, t.top, t.right, t.bottom);
    }
    if (s->textVisible && s->text) PaintText(dc, s);
    VSL_ClipToRect(dc, nullptr, RGN_COPY);
    RestoreDC(dc, saved);
    // Clears the low eight bits; higher ones passed in through VSLM_REDRAW stay set.
    s->update &= ~0xFFu;
}

// ---- Properties and info ------------------------------------------------------------------------

LRESULT SetText(StaticState* s, const wchar_t* text) {
    // Marked before the copy is tried, so the update bits are set even when the result is
    // kVslNoMemory.
    s->update |= VSLU_ALL;
    return VSL_SetOwnedText(&s->text, text) ? kVslOk : kVslNoMemory;
}

// The value is either the number itself or the address of a record, depending on the property.
// Frame width, margins and font are copied out of the caller's memory. Early returns for bad input
// skip the update mark at the end.
LRESULT SetProp(StaticState* s, WPARAM wParam, LPARAM value) {
    const WORD id = LOWORD(wParam);
    const auto v = static_cast<int32_t>(value);
    const void* p = reinterpret_cast<const void*>(value);
    switch (id) {
        case VSLP_STATIC_FRAME: s->frameVisible = v; break;
        case VSLP_STATIC_FRAMECOLOR: s->frameColor = static_cast<COLORREF>(value); break;
        case VSLP_STATIC_FRAMESTYLE: s->frameStyle = v; break;
        case VSLP_STATIC_FRAMEWIDTH:
            if (!p) return kVslBadRecord;
            s->frameWidth = *static_cast<const double*>(p);
            break;
        case VSLP_STATIC_BKCOLOR: s->bkColor = static_cast<COLORREF>(value); break;
        case VSLP_STATIC_MARGINS:
            if (!p) return kVslBadRecord;
            std::copy_n(static_cast<const int32_t*>(p), 4, s->margins);
            break;
        case VSLP_STATIC_TEXTVISIBLE: s->textVisible = v; break;
        case VSLP_STATIC_TEXTCOLOR: s->textColor = static_cast<COLORREF>(value); break;
        case VSLP_STATIC_ALIGN: s->align = v; break;
        case VSLP_STATIC_FONT:
            if (!p) return kVslBadRecord;
            s->font = *static_cast<const FontSpec*>(p);
            break;
        case VSLP_STATIC_TEXT:
            // A null text keeps the current one and counts as success, whereas the other pointer
            // properties answer kVslBadRecord.
            if (!p) return kVslOk;
            return SetText(s, static_cast<const wchar_t*>(p));
        case VSLP_STATIC_MULTILINE: s->multiLine = v; break;
        case VSLP_STATIC_USERVALUE: s->userValue = static_cast<uint32_t>(value); break;
        default: return kVslUnknownProp;
    }
    s->update |= VSLU_ALL;
    return kVslOk;
}

// The caller's storage must match the property: a double for the frame width, four int32_t for the
// margins, a FontSpec for the font, characters for the text, and 32 bits for the rest.
LRESULT GetProp(const StaticState* s, WPARAM wParam, LPARAM out) {
    void* p = reinterpret_cast<void*>(out);
    if (!p) return kVslNoState;
    auto* u = static_cast<uint32_t*>(p);
    switch (LOWORD(wParam)) {
        case VSLP_STATIC_FRAME: *u = static_cast<uint32_t>(s->frameVisible); break;
        case VSLP_STATIC_FRAMECOLOR: *u = s->frameColor; break;
        case VSLP_STATIC_FRAMESTYLE: *u = static_cast<uint32_t>(s->frameStyle); break;
        case VSLP_STATIC_FRAMEWIDTH: *static_cast<double*>(p) = s->frameWidth; break;
        case VSLP_STATIC_BKCOLOR: *u = s->bkColor; break;
        case VSLP_STATIC_MARGINS: std::copy_n(s->margins, 4, static_cast<int32_t*>(p)); break;
        case VSLP_STATIC_TEXTVISIBLE: *u = static_cast<uint32_t>(s->textVisible); break;
        case VSLP_STATIC_TEXTCOLOR: *u = s->textColor; break;
        case VSLP_STATIC_ALIGN: *u = static_cast<uint32_t>(s->align); break;
        case VSLP_STATIC_FONT: *static_cast<FontSpec*>(p) = s->font; break;
        // No buffer size is passed, so the caller provides room for the length from
        // VSLP_STATIC_TEXTLENGTH plus one: "abc" reports 3 and needs 4 characters.
        case VSLP_STATIC_TEXT: {
            auto* buffer = static_cast<wchar_t*>(p);
            const std::wstring& t = s->text ? *s->text : std::wstring();
            t.copy(buffer, t.size());
            buffer[t.size()] = 0;
            break;
        }
        case VSLP_STATIC_TEXTLENGTH: *u = s->text ? static_cast<uint32_t>(s->text->size()) : 0; break;
        case VSLP_STATIC_MULTILINE: *u = static_cast<uint32_t>(s->multiLine); break;
        case VSLP_STATIC_USERVALUE: *u = s->userValue; break;
        default: return kVslUnknownProp;
    }
    return kVslOk;
}

// Takes over just the fields named in the mask. A failed text copy is reported in the result, but
// the other fields have been applied by then.
LRESULT SetInfo(StaticState* s, const StaticInfo* info) {
    if (!info) return kVslNoState;
    const uint32_t m = info->mask;
    LRESULT result = kVslOk;
    if (m & VSLSI_RECT) s->client = VSL_TakeRect(info);
    if (m & VSLSI_FRAME) s->frameVisible = info->frameVisible;
    if (m & VSLSI_FRAMEPEN) {
        s->frameStyle = info->frameStyle;
        s->frameColor = info->frameColor;
        s->frameWidth = info->frameWidth;
    }
    if (m & VSLSI_BKCOLOR) s->bkColor = info->bkColor;
    if (m & VSLSI_MARGINS) std::copy_n(info->margins, 4, s->margins);
    if (m & VSLSI_TEXTVISIBLE) s->textVisible = info->textVisible;
    if (m & VSLSI_TEXTCOLOR) s->textColor = info->textColor;
    if (m & VSLSI_ALIGN) s->align = info->align;
    if (m & VSLSI_FONT) s->font = info->font;
    if (m & VSLSI_TEXT) result = SetText(s, info->text);
    s->update |= VSLU_ALL;
    return result;
}

LRESULT GetInfo(const StaticState* s, StaticInfo* info) {
    if (!info) return kVslNoState;
    info->mask = 0xFFFF;
    VSL_PutRect(info, s->client);
    info->frameVisible = s->frameVisible;
    info->frameStyle = s->frameStyle;
    info->frameColor = s->frameColor;
    info->frameWidth = s->frameWidth;
    info->bkColor = s->bkColor;
    std::copy_n(s->margins, 4, info->margins);
    info->textVisible = s->textVisible;
    info->textColor = s->textColor;
    info->align = s->align;
    info->font = s->font;
    // textLength goes in as an argument and is overwritten with the result, so the caller must set
    // it, along with the text pointer, before asking.
    info->textLength = VSL_CopyOutText(s->text, info->text, info->textLength);
    info->userValue = s->userValue;
    return kVslOk;
}

// ---- Life ---------------------------------------------------------------------------------------------

StaticState* Create(HWND hwnd, const CREATESTRUCTW* cs) {
    auto* s = new (std::nothrow) StaticState;
    if (!s) return nullptr;
    s->hwnd = hwnd;
    GetClientRect(hwnd, &s->client);
    // A window name may be an ordinal packed into the pointer; such a value must not be read as a
    // string.
    const bool named = cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName);
    if ((named && !VSL_SetOwnedText(&s->text, cs->lpszName)) || !s->buffer.Make(hwnd, s->client.right, s->client.bottom)) {
        delete s;
        return nullptr;
    }
    return s;
}

LRESULT CALLBACK STATIC_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        StaticState* s = Create(hwnd, reinterpret_cast<const CREATESTRUCTW*>(lParam));
        // Returning -1 from WM_CREATE makes the window creation fail. Create has already released
        // the half-built state.
        if (!s) return -1;
        VSL_SetState(hwnd, s);
        return 0;
    }
    auto* s = VSL_GetState<StaticState>(hwnd);
    LRESULT common = 0;
    // The shared handler goes first; a message it answers does not get to the switch below.
    if (VSL_CommonMessage(hwnd, s, msg, wParam, VSLU_ALL, &common)) return common;
    switch (msg) {
        case WM_DESTROY:
            if (s) {
                s->buffer.Free();
                delete s;
            }
            // Messages still arrive after WM_DESTROY, WM_NCDESTROY among them, and must not find
            // the freed state.
            VSL_SetState(hwnd, nullptr);
            return 0;
        case WM_SIZE:
            if (VSL_Resized(s, wParam, lParam, VSLU_ALL)) s->buffer.Make(hwnd, LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (s) VSL_FocusChanged(hwnd, &s->focus, msg == WM_SETFOCUS, VSLN_SETFOCUS, VSLN_KILLFOCUS);
            return 0;
        case WM_PAINT: VSL_OnPaintBuffered(hwnd, s, [s](HDC dc) { Paint(dc, s); }); return 0;
        case WM_MOUSEMOVE: VSL_ShowCursor(IDC_ARROW); return 0;
        // After storing the text the message goes on to DefWindowProcW, which keeps the window's
        // own copy.
        case WM_SETTEXT:
            if (s) {
                SetText(s, reinterpret_cast<const wchar_t*>(lParam));
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            break;
        case WM_GETTEXTLENGTH:
            if (s) return s->text ? static_cast<LRESULT>(s->text->size()) : 0;
            break;
        case VSLM_SETPROP: return s ? SetProp(s, wParam, lParam) : kVslNoState;
        case VSLM_GETPROP: return s ? GetProp(s, wParam, lParam) : kVslNoState;
        case VSLM_SETINFO: return s ? SetInfo(s, reinterpret_cast<const StaticInfo*>(lParam)) : kVslNoState;
        case VSLM_GETINFO: return s ? GetInfo(s, reinterpret_cast<StaticInfo*>(lParam)) : kVslNoState;
        case VSLM_REDRAW:
            if (!s) return kVslNoState;
            s->update |= static_cast<uint32_t>(wParam);
            return InvalidateRect(hwnd, nullptr, FALSE);
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

ATOM STATIC_Register(HINSTANCE instance) { return VSL_RegisterClass(instance, L"VslStaticClass", STATIC_WndProc); }
