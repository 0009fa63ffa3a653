// "tooltips_class32": a pop-up that shows a tool's text after the pointer
// rests on the tool. Mouse messages reach it relayed, either by the
// program (TTM_RELAYEVENT) or by subclassing the tool's window
// (TTF_SUBCLASS). Texts may come back from the owner through
// TTN_GETDISPINFOW when asked.
#include <algorithm>
#include <vector>

#include "platform/gui/cc_internal.h"

namespace {

// The first timer waits until the pointer has rested long enough, the second takes the tip away
// again after a while.
constexpr UINT_PTR kShowTimer = 1, kPopTimer = 2;
// Window property under which a watched window carries its Relay.
constexpr wchar_t kRelayProp[] = L"PLT_TooltipRelay";

// A tool is identified by hwnd and id together. With TTF_IDISHWND the id is itself a window handle
// and the whole window is the tool, so rect plays no part in finding it.
struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE hinst = nullptr;
    std::wstring text;
    // Set when the owner supplies the text on request; the stored text is then empty.
    bool callback = false;
    LPARAM lParam = 0;
};

// State of one tooltip window. The pointer's tool and the visible tip are kept apart: current can
// name a tool while nothing is shown, during the delay or after a click has hidden the tip.
struct Tip {
    std::vector<Tool> tools;
    bool active = true;
    int current = -1;    // the tool the pointer is on
    bool shown = false;
    // While the program places the tip itself, relayed mouse messages are ignored.
    bool tracking = false;
    POINT trackPos{0, 0};
    // A negative value means a single line of any length; from 0 on, text is wrapped at that width
    // in pixels.
    int maxWidth = -1;
    // Delays in milliseconds: before the first tip, until it goes away, and when moving from one
    // shown tip to the next tool.
    int initial = 500, autopop = 5000, reshow = 100;
    HFONT font = nullptr;
    // CLR_DEFAULT is resolved when painting, so a tip without colours of its own follows the
    // system colours.
    COLORREF bk = CLR_DEFAULT, fg = CLR_DEFAULT;
    RECT margin{0, 0, 0, 0};
    // The text as last fetched. Painting uses this copy, so it does not have to ask the owner and
    // matches the size that was measured.
    std::wstring showing;
};

// The windows a tooltip watches by subclassing, with their own procedure.
struct Relay {
    // One record serves a watched window however many tooltips watch it, so the procedure is
    // replaced only once and this remains the real previous one.
    WNDPROC old = nullptr;
    std::vector<HWND> tips;
};

HWND ToolWindow(const Tool& t) { return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd; }

// At most one entry can match, since TTM_ADDTOOLW refuses a pair that is already there.
int Find(const Tip& tip, HWND hwnd, UINT_PTR id) {
    for (size_t i = 0; i < tip.tools.size(); ++i)
        if (tip.tools[i].hwnd == hwnd && tip.tools[i].id == id) return static_cast<int>(i);
    return -1;
}

// The tool under a point given in the window's client coordinates.
int ToolAt(const Tip& tip, HWND window, POINT pt) {
    for (size_t i = 0; i < tip.tools.size(); ++i) {
        const Tool& t = tip.tools[i];
        // Tracked tools appear only on TTM_TRACKACTIVATE, not by hovering.
        if (t.flags & TTF_TRACK) continue;
        if (t.flags & TTF_IDISHWND) {
            if (reinterpret_cast<HWND>(t.id) == window) return static_cast<int>(i);
        } else if (t.hwnd == window && PtInRect(&t.rect, pt)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Fills the common header and sends it to the tool's owner window. A tool without an owner yields
// 0, which Show takes as leave to place the tip itself.
LRESULT NotifyOwner(HWND tipWnd, const Tool& t, UINT code, NMHDR* h) {
    h->hwndFrom = tipWnd;
    h->idFrom = t.id;
    h->code = code;
    return t.hwnd ? SendMessageW(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(h)) : 0;
}

// Gets the text to display, asking the owner if the tool is a callback. An owner that fills in
// nothing yields an empty text, since the structure starts zeroed, and Show then displays nothing.
std::wstring TextOf(HWND tipWnd, Tool& t) {
    if (!t.callback) return t.text;
    NMTTDISPINFOW di{};
    di.lParam = t.lParam;
    di.uFlags = t.flags;
    di.hinst = t.hinst;
    NotifyOwner(tipWnd, t, TTN_GETDISPINFOW, &di.hdr);
    std::wstring text;
    // A real pointer wins; if the field is null or a resource number, the small buffer inside the
    // structure is used.
    if (di.lpszText && di.lpszText != LPSTR_TEXTCALLBACKW && !IS_INTRESOURCE(di.lpszText))
        text = di.lpszText;
    else if (!di.lpszText || IS_INTRESOURCE(di.lpszText))
        text = di.szText;
    // The owner asks for its answer to be kept, so later calls return the stored text without
    // asking again.
    if (di.uFlags & TTF_DI_SETITEM) {
        t.text = text;
        t.callback = false;
    }
    return text;
}

void Hide(HWND hwnd, Tip& tip) {
    // Both timers stop even if nothing is visible, which is how a tip still waiting for its delay
    // gets cancelled.
    KillTimer(hwnd, kShowTimer);
    KillTimer(hwnd, kPopTimer);
    if (!tip.shown) return;
    // Cleared before the owner is told, so a Hide triggered from its TTN_POP handler returns early
    // and does not notify twice.
    tip.shown = false;
    ShowWindow(hwnd, SW_HIDE);
    if (tip.current >= 0 && tip.current < static_cast<int>(tip.tools.size())) {
        NMHDR h{};
        NotifyOwner(hwnd, tip.tools[tip.current], TTN_POP, &h);
    }
}

// Measure and Paint both take their flags from here; if they differed, the text would not fit the
// window measured for it.
UINT TextFormat(HWND hwnd, const Tip& tip) {
    UINT f = DT_LEFT | DT_EXPANDTABS;
    if (GetWindowLongW(hwnd, GWL_STYLE) & TTS_NOPREFIX) f |= DT_NOPREFIX;
    f |= tip.maxWidth >= 0 ? DT_WORDBREAK : DT_SINGLELINE;
    return f;
}

SIZE Measure(HWND hwnd, const Tip& tip, const std::wstring& text) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, tip.font ? tip.font : GetStockObject(DEFAULT_GUI_FONT));
    // Without a maximum width the rectangle is made so wide that the line is not cut; DT_CALCRECT
    // then shrinks it to the text.
    RECT r{0, 0, tip.maxWidth >= 0 ? tip.maxWidth : 32767, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, TextFormat(hwnd, tip) | DT_CALCRECT);
    SelectObject(dc, old);
    DeleteDC(dc);
    const bool balloon = GetWindowLongW(hwnd, GWL_STYLE) & TTS_BALLOON;
    // These paddings and the 10 pixels for the balloon's stem must match the insets in Paint. With
    // no margins, text of 60 x 13 gives a plain tip of 66 x 19 and a balloon of 76 x 39.
    const int pad = balloon ? 8 : 3;
    return SIZE{r.right - r.left + 2 * pad + tip.margin.left + tip.margin.right,
                r.bottom - r.top + 2 * pad + tip.margin.top + tip.margin.bottom + (balloon ? 10 : 0)};
}

// Fetches the text, measures it, finds the place, tells the owner and only then makes the window
// visible. A non-null point gives a fixed screen position, as tracking uses.
void Show(HWND hwnd, Tip& tip, int index, const POINT* at) {
    if (index < 0 || index >= static_cast<int>(tip.tools.size())) return;
    tip.current = index;
    Tool& t = tip.tools[index];
    tip.showing = TextOf(hwnd, t);
    if (tip.showing.empty()) return;
    const SIZE s = Measure(hwnd, tip, tip.showing);
    POINT pos;
    if (at) {
        pos = *at;
    } else if (t.flags & TTF_CENTERTIP) {
        // Centres the tip below the tool: for a tool from 100 to 140 in screen x and a tip 60
        // wide, the middle is 120 and the tip starts at 90.
        RECT r = t.rect;
        if (t.flags & TTF_IDISHWND) GetClientRect(ToolWindow(t), &r);
        POINT c{(r.left + r.right) / 2, r.bottom};
        ClientToScreen(ToolWindow(t), &c);
        pos = POINT{c.x - s.cx / 2, c.y + 2};
    } else {
        GetCursorPos(&pos);
        // Keeps the tip below the pointer instead of under it.
        pos.y += 20;
    }
    NMHDR h{};
    // A non-zero answer means the owner placed the tip itself.
    if (!NotifyOwner(hwnd, t, TTN_SHOW, &h))
        SetWindowPos(hwnd, HWND_TOPMOST, pos.x, pos.y, s.cx, s.cy, SWP_NOACTIVATE);
    else
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, s.cx, s.cy, SWP_NOACTIVATE | SWP_NOMOVE);
    // The owner has had its chance to move the window by now, so the tip does not flash up in a
    // wrong place first.
    tip.shown = true;
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    InvalidateRect(hwnd, nullptr, TRUE);
    // A tracked tip has no time limit; it stays until the program ends the tracking.
    if (!(t.flags & TTF_TRACK)) SetTimer(hwnd, kPopTimer, static_cast<UINT>(tip.autopop), nullptr);
}

// Without TTS_ALWAYSTIP, tips appear only for tools whose top-level window is the active one.
bool MayShow(HWND hwnd, const Tool& t) {
    if (GetWindowLongW(hwnd, GWL_STYLE) & TTS_ALWAYSTIP) return true;
    HWND top = GetAncestor(ToolWindow(t), GA_ROOT);
    return top && GetActiveWindow() == top;
}

void Relayed(HWND hwnd, Tip& tip, const MSG& m) {
    if (!tip.active || tip.tracking) return;
    switch (m.message) {
        case WM_MOUSEMOVE: {
            const POINT pt{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
            const int hit = ToolAt(tip, m.hwnd, pt);
            // Nothing to do while the pointer stays on a tool with its tip up, or stays off all
            // tools. Moving on a tool whose tip is not up goes on and restarts the delay, so the
            // pointer has to rest.
            if (hit == tip.current && (tip.shown || hit < 0)) return;
            if (hit < 0) {
                Hide(hwnd, tip);
                tip.current = -1;
                return;
            }
            // Read before Hide clears it. Coming from a visible tip, the next one appears after
            // the short reshow delay, by default 100 instead of 500.
            const bool wasShown = tip.shown;
            Hide(hwnd, tip);
            tip.current = hit;
            if (!MayShow(hwnd, tip.tools[hit])) return;
            SetTimer(hwnd, kShowTimer, static_cast<UINT>(wasShown ? tip.reshow : tip.initial), nullptr);
            return;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
        case WM_MOUSELEAVE:
            // After a click the tool stays current but hidden, so the next move on it starts the
            // delay again; leaving the window forgets the tool.
            Hide(hwnd, tip);
            if (m.message == WM_MOUSELEAVE) tip.current = -1;
            return;
        default: return;
    }
}

// Stands in front of a watched window's own procedure: it shows mouse messages to each tooltip and
// then passes them on unchanged.
LRESULT CALLBACK RelayProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* relay = static_cast<Relay*>(GetPropW(hwnd, kRelayProp));
    if (!relay) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Kept in a local because the record may be deleted before the final call.
    const WNDPROC old = relay->old;
    if ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || msg == WM_MOUSELEAVE) {
        if (msg == WM_MOUSEMOVE) {
            // The leave message comes once per request, and the watched window may not ask for it
            // itself, so each move asks again.
            TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd, 0};
            TrackMouseEvent(&tme);
        }
        MSG m{hwnd, msg, wParam, lParam, GetMessageTime(), {0, 0}};
        // A copy, because handling the event can reach the program, which may add or delete tools
        // and so change the list during the loop. The same calls can destroy a tooltip, hence the
        // window test.
        const std::vector<HWND> tips = relay->tips;
        for (HWND tip : tips)
            if (IsWindow(tip)) SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    }
    // The last message the window gets: its record is removed and freed here, and the old
    // procedure still sees the message below.
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kRelayProp);
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        delete relay;
    }
    return CallWindowProcW(old, hwnd, msg, wParam, lParam);
}

void Subclass(HWND window, HWND tip) {
    if (!IsWindow(window)) return;
    auto* relay = static_cast<Relay*>(GetPropW(window, kRelayProp));
    if (!relay) {
        relay = new Relay;
        relay->old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
        // The property must be in place before the procedure is swapped, since RelayProc looks up
        // its record there.
        SetPropW(window, kRelayProp, relay);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RelayProc));
    }
    if (std::find(relay->tips.begin(), relay->tips.end(), tip) == relay->tips.end()) relay->tips.push_back(tip);
}

// The tool must already be out of the tooltip's list when this is called, or the search below
// finds it and keeps the watch.
void Unsubclass(HWND window, HWND tip, const Tip& data) {
    auto* relay = IsWindow(window) ? static_cast<Relay*>(GetPropW(window, kRelayProp)) : nullptr;
    if (!relay) return;
    for (const Tool& t : data.tools)
        if ((t.flags & TTF_SUBCLASS) && ToolWindow(t) == window) return;  // still watched
    relay->tips.erase(std::remove(relay->tips.begin(), relay->tips.end(), tip), relay->tips.end());
    // The old procedure goes back only if ours is still the outermost. If something else
    // subclassed the window later, it may call RelayProc, so the record stays with an empty list
    // and merely passes messages on.
    if (relay->tips.empty() && reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == RelayProc) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(relay->old));
        RemovePropW(window, kRelayProp);
        delete relay;
    }
}

void Store(Tool& t, const TTTOOLINFOW* ti, bool withText) {
    t.flags = ti->uFlags;
    t.hwnd = ti->hwnd;
    t.id = ti->uId;
    t.rect = ti->rect;
    t.hinst = ti->hinst;
    t.lParam = ti->lParam;
    if (withText) {
        t.callback = ti->lpszText == LPSTR_TEXTCALLBACKW;
        // A null pointer counts as a resource number in this test, so it gives an empty text and
        // does not reach the string constructor.
        t.text = (t.callback || IS_INTRESOURCE(ti->lpszText)) ? std::wstring() : std::wstring(ti->lpszText);
    }
}

void Load(const Tool& t, TTTOOLINFOW* ti) {
    ti->uFlags = t.flags;
    ti->hwnd = t.hwnd;
    ti->uId = t.id;
    ti->rect = t.rect;
    ti->hinst = t.hinst;
    ti->lParam = t.lParam;
    // A callback tool reports the marker, not a text. Otherwise the text is copied only if the
    // caller supplied a buffer, and that buffer must hold 80 characters.
    if (t.callback)
        ti->lpszText = LPSTR_TEXTCALLBACKW;
    else if (ti->lpszText && ti->lpszText != LPSTR_TEXTCALLBACKW)
        plt_cc::CopyOut(t.text, ti->lpszText, 80);
}

void Paint(HWND hwnd, Tip& tip) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT c;
    GetClientRect(hwnd, &c);
    const COLORREF bk = tip.bk == CLR_DEFAULT ? plt_cc::SysColor(COLOR_INFOBK) : tip.bk;
    const COLORREF fg = tip.fg == CLR_DEFAULT ? plt_cc::SysColor(COLOR_INFOTEXT) : tip.fg;
    RECT text = c;
    if (GetWindowLongW(hwnd, GWL_STYLE) & TTS_BALLOON) {
        // A rounded bubble with its stem on the upper left, pointing at the tool.
        plt_cc::Fill(dc, c, plt_cc::SysColor(COLOR_BTNFACE));
        HBRUSH b = CreateSolidBrush(bk);
        HPEN pen = CreatePen(PS_SOLID, 1, plt_cc::SysColor(COLOR_WINDOWFRAME));
        HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, pen);
        RoundRect(dc, c.left, c.top + 10, c.right, c.bottom, 12, 12);
        // The stem's base lies one pixel inside the bubble, whose top edge is at 10, so its fill
        // joins the two shapes.
        POINT stem[3] = {{c.left + 12, c.top + 11}, {c.left + 12, c.top}, {c.left + 26, c.top + 11}};
        Polygon(dc, stem, 3);
        // GDI objects must be out of the device context before they are deleted.
        SelectObject(dc, ob);
        SelectObject(dc, op);
        DeleteObject(b);
        DeleteObject(pen);
        text.top += 10;
        InflateRect(&text, -8, -8);
    } else {
        plt_cc::Fill(dc, c, bk);
        plt_cc::Frame3D(dc, c, plt_cc::SysColor(COLOR_WINDOWFRAME), plt_cc::SysColor(COLOR_WINDOWFRAME));
        InflateRect(&text, -3, -3);
    }
    text.left += tip.margin.left;
    text.top += tip.margin.top;
    plt_cc::Text(dc, tip.showing, text, TextFormat(hwnd, tip), tip.font, fg);
    EndPaint(hwnd, &ps);
}

}  // namespace

// Helper for other controls, such as the toolbar: adds a tool, moves the one that exists, or
// removes it. Text comes by callback, and with no flags set the owner has to relay its mouse
// messages itself.
void plt_cc::TooltipSetTool(HWND tooltip, HWND owner, UINT_PTR id, const RECT& rect, bool add) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = owner;
    ti.uId = id;
    ti.rect = rect;
    ti.lpszText = LPSTR_TEXTCALLBACKW;
    if (!add) {
        SendMessageW(tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        return;
    }
    // The query writes the stored tool into the structure it is given, so a copy is used;
    // otherwise the old rectangle would replace the new one in ti.
    TTTOOLINFOW probe = ti;
    probe.lpszText = nullptr;
    if (SendMessageW(tooltip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&probe)))
        SendMessageW(tooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
    else
        SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

LRESULT CALLBACK plt_cc::TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Tip* tip = DataOf<Tip>(hwnd);
    if (!tip && msg != WM_NCCREATE) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Only meaningful for messages that carry a tool; the others must not read through it, as
    // their lParam is something else.
    const auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lParam);
    switch (msg) {
        case WM_NCCREATE: {
            Attach(hwnd, new Tip);
            // Always a pop-up above everything, whatever the program passed.
            SetWindowLongW(hwnd, GWL_STYLE, (GetWindowLongW(hwnd, GWL_STYLE) & ~WS_CHILD) | WS_POPUP);
            SetWindowLongW(hwnd, GWL_EXSTYLE, GetWindowLongW(hwnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
        case WM_DESTROY: {
            // The list is emptied before the watches are released, because Unsubclass leaves a
            // window alone while the list still names it. The copy keeps the tools for the loop.
            const std::vector<Tool> tools = tip->tools;
            tip->tools.clear();
            for (const Tool& t : tools)
                if (t.flags & TTF_SUBCLASS) Unsubclass(ToolWindow(t), hwnd, *tip);
            return 0;
        }
        case WM_NCDESTROY: Detach<Tip>(hwnd); return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(hwnd, *tip); return 0;
        case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
        // The tip is invisible to the mouse, so the pointer keeps acting on what lies beneath it.
        case WM_NCHITTEST: return HTTRANSPARENT;
        case WM_SETFONT: tip->font = reinterpret_cast<HFONT>(wParam); return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(tip->font);
        case WM_TIMER:
            if (wParam == kShowTimer) {
                // Windows timers repeat, so the delay is stopped by hand after its first tick.
                KillTimer(hwnd, kShowTimer);
                Show(hwnd, *tip, tip->current, nullptr);
            } else if (wParam == kPopTimer) {
                Hide(hwnd, *tip);
            }
            return 0;
        case TTM_ADDTOOLW: {
            if (!ti) return FALSE;
            if (Find(*tip, ti->hwnd, ti->uId) >= 0) return FALSE;
            Tool t;
            Store(t, ti, true);
            tip->tools.push_back(t);
            if (t.flags & TTF_SUBCLASS) Subclass(ToolWindow(t), hwnd);
            return TRUE;
        }
        case TTM_DELTOOLW: {
            if (!ti) return 0;
            const int i = Find(*tip, ti->hwnd, ti->uId);
            if (i < 0) return 0;
            // The current tool is hidden while its entry still exists, because Hide sends TTN_POP
            // using it. For an earlier entry the index follows the shift: deleting 2 turns a
            // current 4 into 3.
            if (i == tip->current) {
                Hide(hwnd, *tip);
                tip->current = -1;
            } else if (i < tip->current) {
                --tip->current;
            }
            // The copy outlives the erase, which has to come before Unsubclass.
            const Tool gone = tip->tools[i];
            tip->tools.erase(tip->tools.begin() + i);
            if (gone.flags & TTF_SUBCLASS) Unsubclass(ToolWindow(gone), hwnd, *tip);
            return 0;
        }
        case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(tip->tools.size());
        case TTM_GETTOOLINFOW:
        case TTM_GETCURRENTTOOLW: {
            auto* out = reinterpret_cast<TTTOOLINFOW*>(lParam);
            const int i = msg == TTM_GETTOOLINFOW ? (out ? Find(*tip, out->hwnd, out->uId) : -1)
                                                  : (tip->shown ? tip->current : -1);
            // Without a structure the message only asks whether a tip is showing.
            if (msg == TTM_GETCURRENTTOOLW && !out) return i >= 0;
            if (i < 0 || !out) return FALSE;
            Load(tip->tools[i], out);
            return TRUE;
        }
        case TTM_SETTOOLINFOW: {
            if (!ti) return 0;
            const int i = Find(*tip, ti->hwnd, ti->uId);
            if (i >= 0) Store(tip->tools[i], ti, true);
            return 0;
        }
        case TTM_NEWTOOLRECTW: {
            if (!ti) return 0;
            const int i = Find(*tip, ti->hwnd, ti->uId);
            if (i >= 0) tip->tools[i].rect = ti->rect;
            return 0;
        }
        case TTM_UPDATETIPTEXTW: {
            if (!ti) return 0;
            const int i = Find(*tip, ti->hwnd, ti->uId);
            if (i < 0) return 0;
            Tool& t = tip->tools[i];
            t.callback = ti->lpszText == LPSTR_TEXTCALLBACKW;
            t.text = (t.callback || IS_INTRESOURCE(ti->lpszText)) ? std::wstring() : std::wstring(ti->lpszText);
            // A visible tip takes the new text at once and is resized, but stays where it is.
            if (tip->shown && i == tip->current) {
                tip->showing = TextOf(hwnd, t);
                const SIZE s = Measure(hwnd, *tip, tip->showing);
                SetWindowPos(hwnd, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        }
        case TTM_GETTEXTW: {
            auto* out = reinterpret_cast<TTTOOLINFOW*>(lParam);
            const int i = out ? Find(*tip, out->hwnd, out->uId) : -1;
            if (i < 0 || !out->lpszText) return 0;
            // wParam is the size of the caller's buffer in characters, with 80 assumed for 0. For
            // a callback tool this asks the owner.
            plt_cc::CopyOut(TextOf(hwnd, tip->tools[i]), out->lpszText, wParam ? static_cast<int>(wParam) : 80);
            return 0;
        }
        case TTM_HITTESTW: {
            auto* h = reinterpret_cast<TTHITTESTINFOW*>(lParam);
            if (!h) return FALSE;
            const int i = ToolAt(*tip, h->hwnd, h->pt);
            if (i < 0) return FALSE;
            Load(tip->tools[i], &h->ti);
            return TRUE;
        }
        case TTM_RELAYEVENT:
            if (const auto* m = reinterpret_cast<const MSG*>(lParam)) Relayed(hwnd, *tip, *m);
            return 0;
        case TTM_ACTIVATE:
            tip->active = wParam != 0;
            if (!tip->active) Hide(hwnd, *tip);
            return 0;
        case TTM_POP: Hide(hwnd, *tip); return 0;
        case TTM_POPUP:
            if (tip->current >= 0) Show(hwnd, *tip, tip->current, nullptr);
            return 0;
        case TTM_SETMAXTIPWIDTH: {
            const int old = tip->maxWidth;
            tip->maxWidth = static_cast<int>(lParam);
            return old;
        }
        case TTM_GETMAXTIPWIDTH: return tip->maxWidth;
        case TTM_SETDELAYTIME: {
            // The delay is a signed 16-bit number, and a negative one restores the default.
            const int ms = static_cast<short>(LOWORD(lParam));
            switch (wParam) {
                // The other two delays follow from the first: 500 gives 5000 for the display time
                // and 100 for the reshow delay, the same as the defaults.
                case TTDT_AUTOMATIC:
                    tip->initial = ms < 0 ? 500 : ms;
                    tip->autopop = ms < 0 ? 5000 : ms * 10;
                    tip->reshow = ms < 0 ? 100 : ms / 5;
                    break;
                case TTDT_INITIAL: tip->initial = ms < 0 ? 500 : ms; break;
                case TTDT_AUTOPOP: tip->autopop = ms < 0 ? 5000 : ms; break;
                case TTDT_RESHOW: tip->reshow = ms < 0 ? 100 : ms; break;
                default: break;
            }
            return 0;
        }
        case TTM_GETDELAYTIME:
            switch (wParam) {
                case TTDT_INITIAL: return tip->initial;
                case TTDT_AUTOPOP: return tip->autopop;
                case TTDT_RESHOW: return tip->reshow;
                default: return tip->initial;
            }
        case TTM_TRACKPOSITION:
            // Remembered even while nothing is tracked, so a program can set the position first
            // and then activate the tip there.
            tip->trackPos = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (tip->tracking && tip->shown) {
                POINT p = tip->trackPos;
                SetWindowPos(hwnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        case TTM_TRACKACTIVATE: {
            const int i = ti ? Find(*tip, ti->hwnd, ti->uId) : -1;
            if (wParam && i >= 0) {
                tip->tracking = true;
                // Takes down the tip shown before, so its owner gets TTN_POP before Show makes the
                // new tool current.
                Hide(hwnd, *tip);
                Show(hwnd, *tip, i, &tip->trackPos);
            } else if (!wParam) {
                tip->tracking = false;
                Hide(hwnd, *tip);
            }
            return 0;
        }
        case TTM_SETTIPBKCOLOR: tip->bk = static_cast<COLORREF>(wParam); return 0;
        case TTM_SETTIPTEXTCOLOR: tip->fg = static_cast<COLORREF>(wParam); return 0;
        case TTM_GETTIPBKCOLOR: return tip->bk == CLR_DEFAULT ? plt_cc::SysColor(COLOR_INFOBK) : tip->bk;
        case TTM_GETTIPTEXTCOLOR: return tip->fg == CLR_DEFAULT ? plt_cc::SysColor(COLOR_INFOTEXT) : tip->fg;
        case TTM_SETMARGIN:
            if (lParam) tip->margin = *reinterpret_cast<const RECT*>(lParam);
            return 0;
        case TTM_GETMARGIN:
            if (lParam) *reinterpret_cast<RECT*>(lParam) = tip->margin;
            return 0;
        case TTM_UPDATE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
