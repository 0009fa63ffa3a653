// "msctls_progress32": a range, a position and a bar painted to match.
#include <algorithm>

#include "platform/gui/cc_internal.h"

namespace {

// Draws a progress bar and answers the PBM_ messages that drive it. Each window has its own
// Progress record, attached at WM_NCCREATE and detached at WM_NCDESTROY, and the window procedure
// is where its values change. A new position passes through Clamp, then the window is invalidated
// so that Paint redraws the bar from the record.
struct Progress {
    int low = 0, high = 100, pos = 0, step = 10;
    COLORREF bar = CLR_DEFAULT, bk = CLR_DEFAULT;
};

// Sorts the bounds first because std::clamp is undefined when the lower bound exceeds the upper,
// and a program may set low above high.
int Clamp(const Progress& p, int v) {
    const int lo = std::min(p.low, p.high), hi = std::max(p.low, p.high);
    return std::clamp(v, lo, hi);
}

void Paint(HWND hwnd, Progress& p) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    plt_cc::Frame3D(dc, r, plt_cc::SysColor(COLOR_BTNSHADOW), plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
    InflateRect(&r, -1, -1);
    plt_cc::Fill(dc, r, p.bk == CLR_DEFAULT ? plt_cc::SysColor(COLOR_BTNFACE) : p.bk);
    const int span = p.high - p.low;
    // An empty range would divide by zero below; a reversed one shows just the background.
    if (span > 0 && p.pos > p.low) {
        const bool vertical = GetWindowLongW(hwnd, GWL_STYLE) & PBS_VERTICAL;
        const int extent = vertical ? r.bottom - r.top : r.right - r.left;
        // Multiplied in 64 bits, since extent times position can exceed an int in a large range.
        // With 198 pixels, range 0 to 100 and position 25, the bar is 49 pixels long, rounded
        // down.
        const int filled = static_cast<int>(static_cast<long long>(extent) * (p.pos - p.low) / span);
        RECT b = r;
        if (vertical)
            b.top = b.bottom - filled;
        else
            b.right = b.left + filled;
        plt_cc::Fill(dc, b, p.bar == CLR_DEFAULT ? plt_cc::SysColor(COLOR_HIGHLIGHT) : p.bar);
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT CALLBACK plt_cc::ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Progress* p = DataOf<Progress>(hwnd);
    // WM_GETMINMAXINFO can arrive before WM_NCCREATE, when no record is attached yet.
    if (!p && msg != WM_NCCREATE) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // No erase is requested, as Paint covers the whole client area.
    auto changed = [&] { InvalidateRect(hwnd, nullptr, FALSE); };
    switch (msg) {
        case WM_NCCREATE:
            Attach(hwnd, new Progress);
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_NCDESTROY:
            Detach<Progress>(hwnd);
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(hwnd, *p); return 0;
        case PBM_SETRANGE:
        case PBM_SETRANGE32: {
            const LRESULT old = MAKELONG(static_cast<WORD>(p->low), static_cast<WORD>(p->high));
            if (msg == PBM_SETRANGE) {
                // The short casts keep the sign of each packed half: 0xFFF6 becomes -10, not
                // 65526.
                p->low = static_cast<short>(LOWORD(lParam));
                p->high = static_cast<short>(HIWORD(lParam));
            } else {
                p->low = static_cast<int>(wParam);
                p->high = static_cast<int>(lParam);
            }
            p->pos = Clamp(*p, p->pos);
            changed();
            return old;
        }
        case PBM_GETRANGE: {
            if (auto* r = reinterpret_cast<PBRANGE*>(lParam)) {
                r->iLow = p->low;
                r->iHigh = p->high;
            }
            return wParam ? p->low : p->high;
        }
        case PBM_SETPOS: {
            const int old = p->pos;
            p->pos = Clamp(*p, static_cast<int>(wParam));
            if (old != p->pos) changed();
            return old;
        }
        case PBM_DELTAPOS: {
            const int old = p->pos;
            // A negative delta arrives as a large WPARAM and the cast restores it. Unlike
            // PBM_STEPIT, this stops at the ends.
            p->pos = Clamp(*p, p->pos + static_cast<int>(wParam));
            if (old != p->pos) changed();
            return old;
        }
        case PBM_SETSTEP: {
            const int old = p->step;
            p->step = static_cast<int>(wParam);
            return old;
        }
        case PBM_GETSTEP: return p->step;
        case PBM_STEPIT: {
            const int old = p->pos;
            // In 0 to 100 with step 10, position 95 gives 105 and wraps to 5, while 90 lands on
            // 100 and stays there until the next step.
            int next = p->pos + p->step;
            // Past the end the bar starts over, as a busy indicator does.
            if (next > std::max(p->low, p->high)) next = p->low + (next - std::max(p->low, p->high));
            if (next < std::min(p->low, p->high)) next = p->high;
            p->pos = Clamp(*p, next);
            changed();
            return old;
        }
        case PBM_GETPOS: return p->pos;
        case PBM_SETBARCOLOR: {
            const COLORREF old = p->bar;
            p->bar = static_cast<COLORREF>(lParam);
            changed();
            return old;
        }
        case PBM_GETBARCOLOR: return p->bar;
        case PBM_SETBKCOLOR: {
            const COLORREF old = p->bk;
            p->bk = static_cast<COLORREF>(lParam);
            changed();
            return old;
        }
        case PBM_GETBKCOLOR: return p->bk;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
