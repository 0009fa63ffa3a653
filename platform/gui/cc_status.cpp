// "msctls_statusbar32": parts with texts and icons along the bottom of the
// parent, placed again whenever the parent forwards its WM_SIZE.
#include <algorithm>
#include <vector>

#include "platform/gui/cc_internal.h"

namespace {

// Keeps a bar of text and icon parts in a Status object that is attached to the window on
// WM_NCCREATE and detached on WM_NCDESTROY. Messages change that state and invalidate the window,
// and WM_PAINT then draws from it. Part rectangles are not stored: PartRect works them out from
// the stored right edges and the current client size, so drawing, click reports and partial
// invalidation agree. The bar's own place comes from Place, which runs on creation and on each
// WM_SIZE.
constexpr int kBorderY = 2;    // above and below the parts
constexpr int kGap = 2;        // between parts
constexpr int kGrip = 16;      // the size grip's square

// A right of -1 means the part runs to the bar's right edge. flags holds the SBT_ bits, and
// ownerData the caller's value for an owner-drawn part, whose text is then kept empty. The icon
// handle is only stored; nothing here destroys it.
struct Part {
    int right = -1;
    std::wstring text;
    UINT flags = 0;
    HICON icon = nullptr;
    LPARAM ownerData = 0;
};

// parts starts with one entry and SB_SETPARTS refuses a count below one, so parts[0] exists at any
// time, which WM_NCCREATE and WM_SETTEXT rely on. simplePart is held apart from parts, so
// switching simple mode on and off loses no text.
struct Status {
    std::vector<Part> parts{Part{}};
    Part simplePart;
    bool simple = false;
    int minHeight = 0;
    HFONT font = nullptr;
    COLORREF bk = CLR_DEFAULT;
};

// The minimum height applies to the parts without the borders. A 16 pixel font gives max(20, 0) +
// 4 = 24; with a minimum of 30 the bar is 34 high.
int Height(const Status& s) {
    return std::max(plt_cc::FontHeight(s.font) + 4, s.minHeight) + 2 * kBorderY;
}

// Puts the bar along the bottom (or top) of its parent's client area.
void Place(HWND hwnd, Status& s) {
    const DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
    HWND parent = GetParent(hwnd);
    const int h = Height(s);
    if (!parent || (style & CCS_NORESIZE)) return;
    RECT pr;
    GetClientRect(parent, &pr);
    RECT wr;
    GetWindowRect(hwnd, &wr);
    // CCS_BOTTOM covers two bits and CCS_TOP is one of them, so both bits are masked out before
    // comparing. Testing CCS_TOP alone would also match a bottom bar. A bar with neither style
    // goes to the bottom.
    const int y = (style & CCS_BOTTOM) == CCS_TOP ? 0 : pr.bottom - h;
    // A changed size makes the system send this window WM_SIZE, which leads back here. The second
    // call asks for the size already set, so the recursion ends.
    SetWindowPos(hwnd, nullptr, 0, y, pr.right, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Walks the parts from the left, each starting kGap after the previous right edge. In a 300 pixel
// client area, right edges 100, 200 and -1 give 0..100, 102..200 and 202..300. An index outside
// the parts gives an empty rectangle; in simple mode the index is ignored and the whole width is
// returned.
RECT PartRect(HWND hwnd, const Status& s, int index) {
    RECT c;
    GetClientRect(hwnd, &c);
    RECT r{0, kBorderY, 0, c.bottom - kBorderY};
    if (s.simple) {
        r.right = c.right;
        return r;
    }
    int left = 0;
    for (int i = 0; i <= index && i < static_cast<int>(s.parts.size()); ++i) {
        const int right = s.parts[i].right < 0 ? c.right : std::min<int>(s.parts[i].right, c.right);
        if (i == index) {
            r.left = left;
            // Keeps a part that no longer fits from getting a negative width. With right edges 100
            // and 200 in an 80 pixel bar, the second part starts at 82 but ends at 80, so it
            // becomes the empty 82..82, which Paint skips.
            r.right = std::max(left, right);
            return r;
        }
        left = right + kGap;
    }
    return RECT{0, 0, 0, 0};
}

int PartAt(HWND hwnd, const Status& s, POINT pt) {
    if (s.simple) return SB_SIMPLEID;
    for (int i = 0; i < static_cast<int>(s.parts.size()); ++i) {
        RECT r = PartRect(hwnd, s, i);
        // Stretches the part vertically so that a click on the border above or below still counts.
        // The gaps between parts stay outside and give -1.
        r.top = 0;
        r.bottom = 32767;
        if (PtInRect(&r, pt)) return i;
    }
    return -1;
}

void DrawPart(HDC dc, const Part& p, RECT r, HFONT font) {
    if (!(p.flags & SBT_NOBORDERS)) {
        // A popped-out part has the two frame colours swapped, so it looks raised instead of
        // sunken.
        if (p.flags & SBT_POPOUT)
            plt_cc::Frame3D(dc, r, plt_cc::SysColor(COLOR_BTNHIGHLIGHT), plt_cc::SysColor(COLOR_BTNSHADOW));
        else
            plt_cc::Frame3D(dc, r, plt_cc::SysColor(COLOR_BTNSHADOW), plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
    }
    InflateRect(&r, -2, -1);
    if (p.icon) {
        // The icon shrinks when the part is low. In a 24 pixel bar the part is 20 high and 18
        // after the inset, so the icon gets its full 16 pixels and sits 1 pixel down.
        const int size = std::min<int>(16, r.bottom - r.top);
        DrawIconEx(dc, r.left, r.top + (r.bottom - r.top - size) / 2, p.icon, size, size, 0, nullptr, DI_NORMAL);
        r.left += size + 2;
    }
    if (p.flags & SBT_OWNERDRAW) return;
    // Tabs split the text into left, centred and right-aligned pieces.
    std::wstring pieces[3];
    int n = 0;
    // Only the first two tabs separate pieces; later ones stay in the right-aligned text.
    // "a\tb\tc\td" becomes "a", "b" and "c\td", and a text with one leading tab is simply centred.
    for (wchar_t ch : p.text) {
        if (ch == L'\t' && !(p.flags & SBT_NOTABPARSING) && n < 2)
            ++n;
        else
            pieces[n] += ch;
    }
    static const UINT align[3] = {DT_LEFT, DT_CENTER, DT_RIGHT};
    for (int i = 0; i < 3; ++i)
        if (!pieces[i].empty())
            plt_cc::Text(dc, pieces[i], r, align[i] | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, font,
                         plt_cc::SysColor(COLOR_BTNTEXT));
}

void Paint(HWND hwnd, Status& s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT c;
    GetClientRect(hwnd, &c);
    // Fills the whole client area because WM_ERASEBKGND reports the background as done without
    // drawing it.
    plt_cc::Fill(dc, c, s.bk == CLR_DEFAULT ? plt_cc::SysColor(COLOR_BTNFACE) : s.bk);
    if (s.simple) {
        DrawPart(dc, s.simplePart, PartRect(hwnd, s, 0), s.font);
    } else {
        // A part outside the area to paint would be drawn only to be clipped.
        for (int i = 0; i < static_cast<int>(s.parts.size()); ++i) {
            const RECT r = PartRect(hwnd, s, i);
            RECT shown;
            if (r.right > r.left && IntersectRect(&shown, &r, &ps.rcPaint)) DrawPart(dc, s.parts[i], r, s.font);
        }
    }
    if (GetWindowLongW(hwnd, GWL_STYLE) & SBARS_SIZEGRIP) {
        // Three diagonal ridges in the corner.
        for (int k = 0; k < 3; ++k) {
            // Each ridge is a shadow line with a highlight line one pixel beside it, 4, 8 and 12
            // pixels from the corner.
            const int off = 4 + k * 4;
            for (int d = 0; d < 2; ++d) {
                HPEN pen = CreatePen(PS_SOLID, 1, plt_cc::SysColor(d ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW));
                HGDIOBJ old = SelectObject(dc, pen);
                MoveToEx(dc, c.right - off + d, c.bottom - 1, nullptr);
                LineTo(dc, c.right, c.bottom - off - 1 + d);
                // The old pen goes back first, since a pen must not be deleted while it is
                // selected into a device context.
                SelectObject(dc, old);
                DeleteObject(pen);
            }
        }
    }
    EndPaint(hwnd, &ps);
}

void Click(HWND hwnd, Status& s, UINT code, LPARAM lParam) {
    NMMOUSE nm{};
    nm.pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    const int part = PartAt(hwnd, s, nm.pt);
    // The cast through LONG_PTR sign-extends, so a click outside the parts is reported as -1 at
    // full pointer width.
    nm.dwItemSpec = static_cast<DWORD_PTR>(static_cast<LONG_PTR>(part));
    nm.dwHitInfo = 0;
    // The range test keeps -1, and SB_SIMPLEID when there is no part with that index, from being
    // used as an index; dwItemData then stays zero.
    if (part >= 0 && part < static_cast<int>(s.parts.size())) nm.dwItemData = static_cast<DWORD_PTR>(s.parts[part].ownerData);
    plt_cc::Notify(hwnd, code, &nm.hdr);
}

}  // namespace

LRESULT CALLBACK plt_cc::StatusProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Status* s = DataOf<Status>(hwnd);
    // Messages can arrive before WM_NCCREATE has attached the state or after WM_NCDESTROY has
    // removed it; they get the default handling.
    if (!s && msg != WM_NCCREATE) return DefWindowProcW(hwnd, msg, wParam, lParam);
    auto redraw = [&] { InvalidateRect(hwnd, nullptr, FALSE); };
    // The low byte of wParam picks the part, with SB_SIMPLEID standing for the simple-mode part.
    // An index past the end gives null, which callers must check.
    auto partOf = [&](WPARAM w) -> Part* {
        const int i = static_cast<int>(w & 0xFF);
        if (i == SB_SIMPLEID) return &s->simplePart;
        return i < static_cast<int>(s->parts.size()) ? &s->parts[i] : nullptr;
    };
    switch (msg) {
        case WM_NCCREATE: {
            Attach(hwnd, new Status);
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            // s was read before Attach and is still null here, so the state has to be fetched
            // again.
            if (cs->lpszName) DataOf<Status>(hwnd)->parts[0].text = cs->lpszName;
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
        case WM_CREATE: Place(hwnd, *s); return 0;
        case WM_NCDESTROY: Detach<Status>(hwnd); return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(hwnd, *s); return 0;
        case WM_SIZE:
            // The parent forwards its own WM_SIZE; the bar then takes its place.
            Place(hwnd, *s);
            redraw();
            return 0;
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) redraw();
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
        case WM_SETTEXT:
            s->parts[0].text = FromText(reinterpret_cast<LPCWSTR>(lParam));
            redraw();
            // The default procedure stores the text too, so the window's own text matches the
            // first part.
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_LBUTTONUP: Click(hwnd, *s, NM_CLICK, lParam); return 0;
        case WM_LBUTTONDBLCLK: Click(hwnd, *s, NM_DBLCLK, lParam); return 0;
        case WM_RBUTTONUP: Click(hwnd, *s, NM_RCLICK, lParam); return 0;
        case WM_RBUTTONDBLCLK: Click(hwnd, *s, NM_RDBLCLK, lParam); return 0;
        case SB_SETPARTS: {
            const int n = static_cast<int>(wParam);
            const int* rights = reinterpret_cast<const int*>(lParam);
            if (n <= 0 || n > 256 || !rights) return FALSE;
            // Parts that remain keep their text, icon and flags; parts beyond the new count are
            // dropped, and added ones start empty.
            s->parts.resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) s->parts[i].right = rights[i];
            redraw();
            return TRUE;
        }
        case SB_GETPARTS: {
            int* rights = reinterpret_cast<int*>(lParam);
            // Returns the full count even when fewer edges are copied: with 5 parts and wParam 2,
            // two edges are written and 5 is returned. A null lParam just asks for the count.
            const int n = static_cast<int>(s->parts.size());
            if (rights)
                for (int i = 0; i < n && i < static_cast<int>(wParam); ++i) rights[i] = s->parts[i].right;
            return n;
        }
        case SB_GETBORDERS: {
            if (int* b = reinterpret_cast<int*>(lParam)) {
                b[0] = 0;
                b[1] = kBorderY;
                b[2] = kGap;
            }
            return TRUE;
        }
        case SB_SETTEXTW: {
            Part* p = partOf(wParam);
            if (!p) return FALSE;
            // The second byte carries the drawing flags: wParam 0x0201 means part 1 with
            // SBT_POPOUT.
            const UINT flags = static_cast<UINT>(wParam & 0xFF00);
            if (flags & SBT_OWNERDRAW) {
                p->flags = flags;
                p->ownerData = lParam;
                p->text.clear();
            } else {
                // A clock or state shown every tick is mostly the text already
                // there: the part would be drawn again pixel for pixel.
                std::wstring text = FromText(reinterpret_cast<LPCWSTR>(lParam));
                // A part that was owner-drawn does not stop here, because its stored flags hold
                // SBT_OWNERDRAW and the new ones do not.
                if (flags == p->flags && text == p->text) return TRUE;
                p->flags = flags;
                p->text = std::move(text);
            }
            // Only the part shows the change (all of the bar in simple mode).
            const int index = static_cast<int>(wParam & 0xFF);
            RECT r{};
            // The last test also fills r, which the else branch uses. An empty rectangle, as for a
            // part squeezed out of view, falls back to redrawing the whole bar.
            if (s->simple || index == SB_SIMPLEID || (r = PartRect(hwnd, *s, index)).right <= r.left)
                redraw();
            else
                InvalidateRect(hwnd, &r, FALSE);
            return TRUE;
        }
        case SB_GETTEXTW:
        case SB_GETTEXTLENGTHW: {
            Part* p = partOf(wParam);
            if (!p) return 0;
            if (p->flags & SBT_OWNERDRAW) return p->ownerData;
            if (msg == SB_GETTEXTW && lParam) {
                // The message carries no buffer size, so the caller must supply room for the
                // length from SB_GETTEXTLENGTHW plus the terminating zero.
                auto* out = reinterpret_cast<LPWSTR>(lParam);
                p->text.copy(out, p->text.size());
                out[p->text.size()] = 0;
            }
            // Length in the low word, flags in the high word: five characters with SBT_POPOUT
            // return 0x02000005.
            return MAKELONG(static_cast<WORD>(p->text.size()), static_cast<WORD>(p->flags));
        }
        case SB_SETICON: {
            Part* p = partOf(wParam);
            if (!p) return FALSE;
            p->icon = reinterpret_cast<HICON>(lParam);
            redraw();
            return TRUE;
        }
        case SB_GETICON: {
            Part* p = partOf(wParam);
            return p ? reinterpret_cast<LRESULT>(p->icon) : 0;
        }
        case SB_GETRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            const int i = static_cast<int>(wParam);
            if (!r || (!s->simple && i >= static_cast<int>(s->parts.size()))) return FALSE;
            *r = PartRect(hwnd, *s, s->simple ? 0 : i);
            return TRUE;
        }
        // Only stores the value; the bar takes its new height the next time Place runs, normally
        // on the parent's next WM_SIZE.
        case SB_SETMINHEIGHT: s->minHeight = static_cast<int>(wParam); return 0;
        case SB_SIMPLE: {
            const bool simple = wParam != 0;
            if (simple != s->simple) {
                s->simple = simple;
                // Sent after the mode has changed, so a handler that asks SB_ISSIMPLE gets the new
                // answer.
                NotifySimple(hwnd, SBN_SIMPLEMODECHANGE);
                redraw();
            }
            return 0;
        }
        case SB_ISSIMPLE: return s->simple;
        case SB_SETBKCOLOR: {
            const COLORREF old = s->bk;
            // CLR_DEFAULT brings back the button face colour in Paint.
            s->bk = static_cast<COLORREF>(lParam);
            redraw();
            return old;
        }
        case WM_NCHITTEST: {
            LRESULT hit = DefWindowProcW(hwnd, msg, wParam, lParam);
            (void)kGrip;
            return hit;
        }
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
