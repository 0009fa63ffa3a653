// "msctls_updown32": two arrow buttons stepping a position, optionally
// written into a buddy window as an integer. Each step asks the parent with
// UDN_DELTAPOS first and reports with WM_VSCROLL/WM_HSCROLL afterwards.
#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/gui/cc_internal.h"

namespace {

// Runs an up-down control: two arrow buttons that move a position within a range and can mirror it
// as text in a buddy window. UpDownProc owns the state and turns mouse, timer and UDM_ messages
// into calls on the helpers. Mouse and key input from the control, and arrow keys caught in the
// hooked buddy, meet in Step, which reads the buddy, asks the parent, moves the position, writes
// the buddy and reports. Hooking stores the buddy's former procedure and its owner as window
// properties, so those must be set before BuddyProc is installed and stay until it is removed.
constexpr UINT_PTR kRepeatTimer = 1;
constexpr wchar_t kBuddyProp[] = L"PLT_UpDownBuddyProc";
constexpr wchar_t kBuddyOwner[] = L"PLT_UpDownOwner";

struct UpDown {
    // low may exceed high, so code that needs ordered bounds takes the min and max of the two
    // first.
    int low = 100, high = 0, pos = 0;  // the Windows default range runs backwards
    HWND buddy = nullptr;
    int base = 10;
    std::vector<UDACCEL> accel{UDACCEL{0, 1}};
    int pressed = 0;  // 1 the up (right) button, -1 the down (left) one
    DWORD pressStart = 0;
};

bool Horizontal(HWND h) { return GetWindowLongW(h, GWL_STYLE) & UDS_HORZ; }

// Grouping inserts commas from the right: 1234567 becomes 1234,567 and then 1,234,567. The start
// index keeps a comma from following the minus sign, so -123456 gives -123,456.
std::wstring Format(HWND hwnd, const UpDown& u, int v) {
    wchar_t buf[40];
    if (u.base == 16) {
        swprintf(buf, 40, L"0x%X", static_cast<unsigned>(v));
        return buf;
    }
    swprintf(buf, 40, L"%d", v);
    std::wstring s = buf;
    if (!(GetWindowLongW(hwnd, GWL_STYLE) & UDS_NOTHOUSANDS)) {
        const size_t start = (s[0] == L'-') ? 1 : 0;
        for (int i = static_cast<int>(s.size()) - 3; i > static_cast<int>(start); i -= 3) s.insert(i, 1, L',');
    }
    return s;
}

// Reads the buddy's text back, the way a position typed by the user counts.
bool ReadBuddy(HWND hwnd, UpDown& u) {
    // Without a buddy that holds the number, the stored position is the only source, and that
    // counts as success.
    if (!u.buddy || !(GetWindowLongW(hwnd, GWL_STYLE) & UDS_SETBUDDYINT)) return true;
    wchar_t buf[64] = {};
    GetWindowTextW(u.buddy, buf, 64);
    std::wstring digits;
    for (const wchar_t* p = buf; *p; ++p)
        if (*p != L',' && *p != L' ') digits += *p;
    if (digits.empty()) return false;
    wchar_t* end = nullptr;
    const long v = wcstol(digits.c_str(), &end, u.base == 16 ? 16 : 10);
    // Anything left after the number, as in "12a", rejects the whole text. On every failure pos
    // keeps its last value.
    if (!end || *end) return false;
    const int lo = std::min(u.low, u.high), hi = std::max(u.low, u.high);
    if (v < lo || v > hi) return false;
    u.pos = static_cast<int>(v);
    return true;
}

void WriteBuddy(HWND hwnd, const UpDown& u) {
    if (u.buddy && (GetWindowLongW(hwnd, GWL_STYLE) & UDS_SETBUDDYINT))
        SetWindowTextW(u.buddy, Format(hwnd, u, u.pos).c_str());
}

// std::clamp requires its lower bound not to exceed the upper one, hence the min and max for a
// backward range.
int Clamp(const UpDown& u, int v) { return std::clamp(v, std::min(u.low, u.high), std::max(u.low, u.high)); }

// The last entry whose time has passed wins, so the table is expected in rising order of nSec.
// With {0,1} and {2,5}, a button held for 2500 ms steps by 5, and one held for 1000 ms steps by 1.
int Increment(const UpDown& u) {
    const DWORD held = GetTickCount() - u.pressStart;
    UINT inc = u.accel.empty() ? 1 : u.accel[0].nInc;
    for (const UDACCEL& a : u.accel)
        if (held >= a.nSec * 1000u) inc = a.nInc;
    return static_cast<int>(inc);
}

// One step up (direction 1) or down (-1).
void Step(HWND hwnd, UpDown& u, int direction) {
    // The result is ignored: if the text can't be read, the step starts from the last good
    // position.
    ReadBuddy(hwnd, u);
    int delta = direction * Increment(u);
    // With low 100 and high 0, pressing up at 50 gives a delta of -1 and moves to 49, towards
    // high.
    if (u.low > u.high) delta = -delta;  // "up" always heads for the maximum
    NMUPDOWN nm{};
    nm.iPos = u.pos;
    nm.iDelta = delta;
    if (plt_cc::Notify(hwnd, UDN_DELTAPOS, &nm.hdr)) return;  // the parent said no
    // Read back because the parent may have changed the delta while handling the notification.
    delta = nm.iDelta;
    const int lo = std::min(u.low, u.high), hi = std::max(u.low, u.high);
    // Summed in 64 bits, since the parent's delta could push an int past its limits.
    long long next = static_cast<long long>(u.pos) + delta;
    if (next > hi || next < lo) {
        // Wrapping lands on the opposite bound and drops the excess: in 0 to 100, 98 plus 5 gives
        // 0, not 2.
        if (GetWindowLongW(hwnd, GWL_STYLE) & UDS_WRAP)
            next = next > hi ? lo : hi;
        else
            next = std::clamp<long long>(next, lo, hi);
    }
    const bool changed = next != u.pos;
    u.pos = static_cast<int>(next);
    if (changed) WriteBuddy(hwnd, u);
    // Sent even when the position stayed at a bound. Only 16 bits fit in the message, so 70000
    // arrives as 4464; UDM_GETPOS32 returns the full value.
    SendMessageW(plt_cc::NotifyTarget(hwnd), Horizontal(hwnd) ? WM_HSCROLL : WM_VSCROLL,
                 MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(u.pos)), reinterpret_cast<LPARAM>(hwnd));
}

void EndSteps(HWND hwnd) {
    SendMessageW(plt_cc::NotifyTarget(hwnd), Horizontal(hwnd) ? WM_HSCROLL : WM_VSCROLL,
                 MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(hwnd));
}

// The arrow keys of the buddy step the control (UDS_ARROWKEYS).
LRESULT CALLBACK BuddyProc(HWND buddy, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Both properties are fetched before any handling, because WM_NCDESTROY removes them below
    // while the former procedure still has to receive that message.
    auto old = reinterpret_cast<WNDPROC>(GetPropW(buddy, kBuddyProp));
    HWND owner = static_cast<HWND>(GetPropW(buddy, kBuddyOwner));
    if (msg == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN) && IsWindow(owner)) {
        UpDown* u = plt_cc::DataOf<UpDown>(owner);
        if (u) {
            // Restarting the clock on every key message, repeats included, keeps the held time
            // near zero, so keys don't accelerate as a held button does.
            u->pressStart = GetTickCount();
            Step(owner, *u, wParam == VK_UP ? 1 : -1);
            // The key stops here, so an edit control doesn't also move its caret.
            return 0;
        }
    }
    if (msg == WM_KEYUP && (wParam == VK_UP || wParam == VK_DOWN) && IsWindow(owner)) EndSteps(owner);
    if (msg == WM_NCDESTROY) {
        RemovePropW(buddy, kBuddyProp);
        RemovePropW(buddy, kBuddyOwner);
        SetWindowLongPtrW(buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    }
    return old ? CallWindowProcW(old, buddy, msg, wParam, lParam) : DefWindowProcW(buddy, msg, wParam, lParam);
}

// The stored procedure doubles as the mark of a hooked window, so a null, destroyed or never
// hooked buddy is left alone.
void Unhook(HWND buddy) {
    if (!IsWindow(buddy) || !GetPropW(buddy, kBuddyProp)) return;
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(buddy, GWLP_WNDPROC)) == BuddyProc)
        SetWindowLongPtrW(buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GetPropW(buddy, kBuddyProp)));
    RemovePropW(buddy, kBuddyProp);
    RemovePropW(buddy, kBuddyOwner);
}

HWND SetBuddy(HWND hwnd, UpDown& u, HWND buddy) {
    HWND old = u.buddy;
    // Must come before the new hook. If the same buddy is set again, the code below would
    // otherwise save BuddyProc as its own predecessor, and it would call itself without end.
    Unhook(old);
    u.buddy = IsWindow(buddy) ? buddy : nullptr;
    if (!u.buddy) return old;
    const DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
    if (style & UDS_ARROWKEYS) {
        SetPropW(buddy, kBuddyOwner, hwnd);
        SetPropW(buddy, kBuddyProp, reinterpret_cast<HANDLE>(GetWindowLongPtrW(buddy, GWLP_WNDPROC)));
        SetWindowLongPtrW(buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BuddyProc));
    }
    if (style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
        // The arrows sit against the buddy, which gives up their width.
        RECT br, me;
        GetWindowRect(buddy, &br);
        GetWindowRect(hwnd, &me);
        POINT tl{br.left, br.top};
        // GetWindowRect gives screen coordinates, while SetWindowPos places a child relative to
        // its parent's client area.
        ScreenToClient(GetParent(buddy), &tl);
        const int w = me.right - me.left, h = br.bottom - br.top, bw = br.right - br.left;
        // For a buddy 100 wide at x 10 and arrows 16 wide, right alignment leaves the buddy 84
        // wide at 10 and puts the arrows at 94. Left alignment puts the arrows at 10 and the buddy
        // at 26.
        if (style & UDS_ALIGNRIGHT) {
            SetWindowPos(buddy, nullptr, 0, 0, bw - w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            SetWindowPos(hwnd, nullptr, tl.x + bw - w, tl.y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            SetWindowPos(buddy, nullptr, tl.x + w, tl.y, bw - w, h, SWP_NOZORDER | SWP_NOACTIVATE);
            SetWindowPos(hwnd, nullptr, tl.x, tl.y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    WriteBuddy(hwnd, u);
    return old;
}

// Which button a point is on: 1 up/right, -1 down/left.
int ButtonAt(HWND hwnd, POINT pt) {
    RECT c;
    GetClientRect(hwnd, &c);
    // The split is the same half of the client area that Paint uses, so clicks match the drawn
    // buttons.
    if (Horizontal(hwnd)) return pt.x >= c.right / 2 ? 1 : -1;
    return pt.y < c.bottom / 2 ? 1 : -1;
}

void Paint(HWND hwnd, UpDown& u) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT c;
    GetClientRect(hwnd, &c);
    const bool horz = Horizontal(hwnd), enabled = IsWindowEnabled(hwnd);
    RECT up = c, down = c;
    if (horz) {
        down.right = up.left = c.right / 2;
    } else {
        up.bottom = down.top = c.bottom / 2;
    }
    for (int b : {1, -1}) {
        RECT r = b == 1 ? up : down;
        plt_cc::Fill(dc, r, plt_cc::SysColor(COLOR_BTNFACE));
        plt_cc::Edge(dc, r, u.pressed == b);
        const int dir = horz ? (b == 1 ? 3 : 2) : (b == 1 ? 0 : 1);
        // Shifted after the edge is drawn, so only the arrow moves when pressed.
        if (u.pressed == b) OffsetRect(&r, 1, 1);
        plt_cc::Arrow(dc, r, dir, plt_cc::SysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT CALLBACK plt_cc::UpDownProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    UpDown* u = DataOf<UpDown>(hwnd);
    // Messages can arrive before WM_NCCREATE attaches the state; they get default handling.
    if (!u && msg != WM_NCCREATE) return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_NCCREATE: Attach(hwnd, new UpDown); return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_CREATE:
            if (GetWindowLongW(hwnd, GWL_STYLE) & UDS_AUTOBUDDY) SetBuddy(hwnd, *u, GetWindow(hwnd, GW_HWNDPREV));
            return 0;
        // Unhooked while the state still exists, so the buddy is not left calling into a control
        // that is gone.
        case WM_DESTROY: Unhook(u->buddy); return 0;
        case WM_NCDESTROY: Detach<UpDown>(hwnd); return DefWindowProcW(hwnd, msg, wParam, lParam);
        // Paint fills both halves itself; erasing first would only add flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(hwnd, *u); return 0;
        case WM_LBUTTONDOWN: {
            if (!IsWindowEnabled(hwnd)) return 0;
            u->pressed = ButtonAt(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            u->pressStart = GetTickCount();
            // Capture brings the button release here even when the pointer has left the control.
            SetCapture(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
            Step(hwnd, *u, u->pressed);
            SetTimer(hwnd, kRepeatTimer, 400, nullptr);
            return 0;
        }
        case WM_TIMER:
            // A tick already queued when the timer is killed can still arrive, so pressed is
            // checked too.
            if (wParam == kRepeatTimer && u->pressed) {
                Step(hwnd, *u, u->pressed);
                // Setting the same timer again replaces its interval: 400 ms before the first
                // repeat, 100 ms afterwards.
                SetTimer(hwnd, kRepeatTimer, 100, nullptr);
            }
            return 0;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED: {
            if (!u->pressed) return 0;
            // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once. That nested
            // call then returns early, and the end of scrolling is reported once.
            u->pressed = 0;
            KillTimer(hwnd, kRepeatTimer);
            if (msg == WM_LBUTTONUP && GetCapture() == hwnd) ReleaseCapture();
            InvalidateRect(hwnd, nullptr, FALSE);
            EndSteps(hwnd);
            return 0;
        }
        case WM_KEYDOWN:
            if ((GetWindowLongW(hwnd, GWL_STYLE) & UDS_ARROWKEYS) &&
                (wParam == VK_UP || wParam == VK_DOWN || wParam == VK_LEFT || wParam == VK_RIGHT)) {
                u->pressStart = GetTickCount();
                Step(hwnd, *u, (wParam == VK_UP || wParam == VK_RIGHT) ? 1 : -1);
                return 0;
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case UDM_SETRANGE: {
            // The maximum travels in the low word and the minimum in the high word, both signed 16
            // bits. The current position is not clamped to the new range here.
            u->high = static_cast<short>(LOWORD(lParam));
            u->low = static_cast<short>(HIWORD(lParam));
            return 0;
        }
        case UDM_GETRANGE: return MAKELONG(static_cast<WORD>(u->high), static_cast<WORD>(u->low));
        case UDM_SETRANGE32:
            u->low = static_cast<int>(wParam);
            u->high = static_cast<int>(lParam);
            return 0;
        case UDM_GETRANGE32:
            if (wParam) *reinterpret_cast<int*>(wParam) = u->low;
            if (lParam) *reinterpret_cast<int*>(lParam) = u->high;
            return 0;
        case UDM_SETPOS:
        case UDM_SETPOS32: {
            const int old = u->pos;
            const int v = msg == UDM_SETPOS ? static_cast<short>(LOWORD(lParam)) : static_cast<int>(lParam);
            u->pos = Clamp(*u, v);
            WriteBuddy(hwnd, *u);
            return old;
        }
        case UDM_GETPOS: {
            const bool ok = ReadBuddy(hwnd, *u);
            // A high word of 1 tells the caller that the buddy's text was unusable and the
            // position is the last known one.
            return MAKELONG(static_cast<WORD>(u->pos), ok ? 0 : 1);
        }
        case UDM_GETPOS32: {
            const bool ok = ReadBuddy(hwnd, *u);
            // The flag reports an error, so TRUE means the read failed.
            if (lParam) *reinterpret_cast<BOOL*>(lParam) = ok ? FALSE : TRUE;
            return u->pos;
        }
        case UDM_SETBUDDY: return reinterpret_cast<LRESULT>(SetBuddy(hwnd, *u, reinterpret_cast<HWND>(wParam)));
        case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(u->buddy);
        case UDM_SETACCEL: {
            const auto* a = reinterpret_cast<const UDACCEL*>(lParam);
            if (!a || wParam == 0) return FALSE;
            u->accel.assign(a, a + wParam);
            return TRUE;
        }
        case UDM_GETACCEL: {
            auto* a = reinterpret_cast<UDACCEL*>(lParam);
            const size_t n = std::min<size_t>(wParam, u->accel.size());
            if (a) std::copy(u->accel.begin(), u->accel.begin() + static_cast<long>(n), a);
            // Returns the full table size even when fewer entries were copied, so a caller can
            // learn how much room it needs.
            return static_cast<LRESULT>(u->accel.size());
        }
        case UDM_SETBASE: {
            // An unsupported base returns 0 and changes nothing; otherwise the previous base is
            // returned.
            if (wParam != 10 && wParam != 16) return 0;
            const int old = u->base;
            u->base = static_cast<int>(wParam);
            WriteBuddy(hwnd, *u);
            return old;
        }
        case UDM_GETBASE: return u->base;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
