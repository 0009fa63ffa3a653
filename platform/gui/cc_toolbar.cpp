// "ToolbarWindow32": a row of image buttons (push, check, check groups)
// and separators. A click ends in WM_COMMAND to the parent; tooltips come
// from the parent through TTN_GETDISPINFOW. Separators may carry a width,
// so the program can put its own child windows (a combo box) over them.
#include <algorithm>
#include <vector>

#include "platform/gui/cc_internal.h"

namespace {

// Separators share this type with real buttons. The rect is worked out by Layout in client
// coordinates, so it is stale after any change to widths, visibility or order until Layout has run
// again.
struct Btn {
    // For a separator this is a width in pixels, not an image index. The default is negative,
    // which Paint takes as "no picture" and Layout as "use the standard gap".
    int image = I_IMAGENONE;
    int cmd = 0;
    BYTE state = TBSTATE_ENABLED;
    BYTE style = TBSTYLE_BUTTON;
    DWORD_PTR data = 0;
    // The button's own copy. TB_GETBUTTON hands out a pointer into it, which holds only until the
    // button list changes.
    std::wstring text;
    RECT rect{};
};

struct Toolbar {
    std::vector<Btn> buttons;
    // Step in bytes between records in the caller's TB_ADDBUTTONSW array, as declared through
    // TB_BUTTONSTRUCTSIZE.
    UINT structSize = sizeof(TBBUTTON);
    int bmpCx = 16, bmpCy = 15;
    // Read only once btnSizeSet is true. Until then ButtonSize adds 7 to each side of the image,
    // which for a 16 x 15 image gives the same 23 x 22.
    int btnCx = 23, btnCy = 22;
    bool btnSizeSet = false;
    int indent = 0;
    // The lists are borrowed: a replaced list is returned to the caller and not destroyed here.
    HIMAGELIST images = nullptr, disabled = nullptr, hot = nullptr;
    HWND tooltip = nullptr;
    HWND parent = nullptr;  // TB_SETPARENT may point notifications elsewhere
    HFONT font = nullptr;
    DWORD exStyle = 0;
    // Works together with hotIndex: the button looks sunk only while both name the same index, so
    // dragging off it lifts it again without ending the press.
    int pressed = -1;   // index held down by the mouse
    int hotIndex = -1;
    bool tracking = false;
};

DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)); }
bool IsSep(const Btn& b) { return b.style & TBSTYLE_SEP; }

// Room for the two divider lines that Paint draws in pixel rows 0 and 1.
int TopPad(HWND h) { return (Style(h) & CCS_NODIVIDER) ? 0 : 2; }

// Text can only enlarge a button, never shrink it below the set or derived base size.
SIZE ButtonSize(HWND hwnd, Toolbar& t, const Btn& b) {
    int w = t.btnCx, h = t.btnCy;
    if (!t.btnSizeSet) {
        w = t.bmpCx + 7;
        h = t.bmpCy + 7;
    }
    if (!b.text.empty()) {
        const SIZE s = plt_cc::TextSize(t.font, b.text);
        // In list style the text stands beside the image, so only the width grows: a 16-pixel
        // image with 30 pixels of text needs 16 + 30 + 14 = 60.
        if (Style(hwnd) & TBSTYLE_LIST) {
            w = std::max(w, t.bmpCx + s.cx + 14);
        } else {
            // Here the text stands below the image, so both sides may grow. Text of 30 x 13 under
            // a 16 x 15 image gives max(23, 38) = 38 wide and max(22, 37) = 37 high.
            w = std::max(w, s.cx + 8);
            h = std::max(h, t.bmpCy + s.cy + 9);
        }
    }
    return SIZE{w, h};
}

// All buttons share the height of the tallest visible one. Starting from the base height means
// that a toolbar with no buttons still gets a usable row, 22 pixels with the default image size.
int RowHeight(HWND hwnd, Toolbar& t) {
    int h = t.btnSizeSet ? t.btnCy : t.bmpCy + 7;
    for (const Btn& b : t.buttons)
        if (!IsSep(b) && !(b.state & TBSTATE_HIDDEN)) h = std::max<int>(h, ButtonSize(hwnd, t, b).cy);
    return h;
}

// Places the buttons from left to right in a single row and then passes the new rectangles to the
// tooltip. It has to run after each change that moves buttons, since painting, hit testing and
// TB_GETRECT all read the stored rects.
void Layout(HWND hwnd, Toolbar& t) {
    int x = t.indent;
    const int y = TopPad(hwnd);
    const int h = RowHeight(hwnd, t);
    for (Btn& b : t.buttons) {
        if (b.state & TBSTATE_HIDDEN) {
            // An empty rect at the current x: the next button closes the gap, and the tooltip
            // cannot match the hidden one because PtInRect fails on zero width.
            b.rect = RECT{x, y, x, y + h};
            continue;
        }
        // A separator with a positive image value is that many pixels wide, otherwise 8. A value
        // of 120 leaves a 120-pixel gap for a child window.
        const int w = IsSep(b) ? (b.image > 0 ? b.image : 8) : ButtonSize(hwnd, t, b).cx;
        b.rect = RECT{x, y, x + w, y + h};
        x += w;
    }
    // Tools are keyed by command id, so repeating this on each layout moves the existing tools
    // instead of adding new ones.
    if (t.tooltip)
        for (const Btn& b : t.buttons)
            if (!IsSep(b)) plt_cc::TooltipSetTool(t.tooltip, hwnd, static_cast<UINT_PTR>(b.cmd), b.rect, true);
}

void Changed(HWND hwnd, Toolbar& t) {
    Layout(hwnd, t);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// With duplicate command ids the lowest index wins. Separators are searched too, so their ids take
// part in the match.
int IndexOf(const Toolbar& t, WPARAM cmd) {
    for (size_t i = 0; i < t.buttons.size(); ++i)
        if (t.buttons[i].cmd == static_cast<int>(cmd)) return static_cast<int>(i);
    return -1;
}

// Takes client coordinates and reports separators as well, so callers that want a real button must
// test for that. PtInRect leaves out the right and bottom edges, so a point on the border of two
// neighbours belongs to the right-hand one.
int HitTest(const Toolbar& t, POINT pt) {
    for (size_t i = 0; i < t.buttons.size(); ++i)
        if (!(t.buttons[i].state & TBSTATE_HIDDEN) && PtInRect(&t.buttons[i].rect, pt)) return static_cast<int>(i);
    return -1;
}

// The window that gets WM_COMMAND and the notifications: the one set by TB_SETPARENT if there is
// one, otherwise the default choice of NotifyTarget.
HWND Target(HWND hwnd, const Toolbar& t) { return t.parent ? t.parent : plt_cc::NotifyTarget(hwnd); }

// Copies the text into the button, so the caller may release its record and string afterwards.
Btn FromRecord(const Toolbar& t, const TBBUTTON* in) {
    (void)t;
    Btn b;
    b.image = in->iBitmap;
    b.cmd = in->idCommand;
    b.state = in->fsState;
    b.style = in->fsStyle;
    b.data = in->dwData;
    // Small numbers index a string pool that is not kept; anything else is text.
    if (in->iString && !IS_INTRESOURCE(in->iString)) b.text = reinterpret_cast<LPCWSTR>(in->iString);
    return b;
}

// A check button in a group: checking one releases the others next to it.
void CheckInGroup(Toolbar& t, int index) {
    Btn& b = t.buttons[index];
    // TBSTYLE_CHECKGROUP is made of two bits, so the whole mask must be compared; a plain check
    // button has just one of them and simply toggles.
    if ((b.style & TBSTYLE_CHECKGROUP) != TBSTYLE_CHECKGROUP) {
        b.state ^= TBSTATE_CHECKED;
        return;
    }
    // Clicking the checked member again changes nothing, so a click cannot leave the group without
    // a checked button.
    if (b.state & TBSTATE_CHECKED) return;
    // A group is an unbroken run of such buttons and ends at the first other entry, for instance a
    // separator. With members at 2, 3 and 4, checking 3 clears 2 and then 4.
    for (int i = index - 1; i >= 0 && (t.buttons[i].style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP; --i)
        t.buttons[i].state &= ~TBSTATE_CHECKED;
    for (size_t i = index + 1; i < t.buttons.size() && (t.buttons[i].style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP; ++i)
        t.buttons[i].state &= ~TBSTATE_CHECKED;
    b.state |= TBSTATE_CHECKED;
}

void Paint(HWND hwnd, Toolbar& t) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT c;
    GetClientRect(hwnd, &c);
    const DWORD style = Style(hwnd);
    // The whole client area is filled here because WM_ERASEBKGND does nothing.
    plt_cc::Fill(dc, c, plt_cc::SysColor(COLOR_BTNFACE));
    if (!(style & CCS_NODIVIDER)) {
        plt_cc::Fill(dc, RECT{0, 0, c.right, 1}, plt_cc::SysColor(COLOR_BTNSHADOW));
        plt_cc::Fill(dc, RECT{0, 1, c.right, 2}, plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
    }
    const bool flat = style & TBSTYLE_FLAT;
    for (size_t i = 0; i < t.buttons.size(); ++i) {
        const Btn& b = t.buttons[i];
        if (b.state & TBSTATE_HIDDEN) continue;
        RECT r = b.rect;
        if (IsSep(b)) {
            // Only separators without a width of their own get a line, since the others may have a
            // child window over them. For a gap from 100 to 108 the dark line is at x 103 and the
            // light one at 104.
            if (flat && b.image <= 0) {
                const int x = (r.left + r.right) / 2 - 1;
                plt_cc::Fill(dc, RECT{x, r.top + 2, x + 1, r.bottom - 2}, plt_cc::SysColor(COLOR_BTNSHADOW));
                plt_cc::Fill(dc, RECT{x + 1, r.top + 2, x + 2, r.bottom - 2}, plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
            }
            continue;
        }
        const bool enabled = b.state & TBSTATE_ENABLED;
        // Sunk either because the program or a check set the state, or because the mouse holds the
        // button down and is still over it.
        const bool down = (b.state & (TBSTATE_PRESSED | TBSTATE_CHECKED)) ||
                          (static_cast<int>(i) == t.pressed && t.hotIndex == t.pressed);
        if (b.state & TBSTATE_CHECKED && !(b.state & TBSTATE_PRESSED))
            plt_cc::Fill(dc, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, plt_cc::SysColor(COLOR_3DLIGHT));
        // A sunk frame wins over the others. A flat toolbar otherwise shows a frame only on the
        // enabled button under the pointer, a normal one on every button that is up.
        if (down)
            plt_cc::Frame3D(dc, r, plt_cc::SysColor(COLOR_BTNSHADOW), plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
        else if (!flat)
            plt_cc::Edge(dc, r, false);
        else if (enabled && static_cast<int>(i) == t.hotIndex)
            plt_cc::Frame3D(dc, r, plt_cc::SysColor(COLOR_BTNHIGHLIGHT), plt_cc::SysColor(COLOR_BTNSHADOW));
        // Image and text move by one pixel right and down together, which makes the button look
        // pushed in.
        const int shift = down ? 1 : 0;
        const bool list = style & TBSTYLE_LIST;
        int ix = list ? r.left + 4 : (r.left + r.right - t.bmpCx) / 2;
        // Centred vertically unless text follows below; then the image starts 3 pixels from the
        // top, which fits the 9 spare pixels that ButtonSize adds to the height.
        int iy = list || b.text.empty() ? (r.top + r.bottom - t.bmpCy) / 2 : r.top + 3;
        ix += shift;
        iy += shift;
        if (b.image >= 0 && t.images) {
            // A disabled button uses the program's own disabled images if there are any, and
            // otherwise the normal list through DrawDisabled.
            if (enabled)
                ImageList_Draw(t.images, b.image, dc, ix, iy, ILD_TRANSPARENT);
            else if (t.disabled)
                ImageList_Draw(t.disabled, b.image, dc, ix, iy, ILD_TRANSPARENT);
            else
                plt_cc::DrawDisabled(t.images, b.image, dc, ix, iy);
        }
        if (!b.text.empty()) {
            // The text gets what is left of the button beyond the image, to its right in list
            // style and below it otherwise.
            RECT tr = r;
            OffsetRect(&tr, shift, shift);
            if (list)
                tr.left = ix + t.bmpCx + 3;
            else
                tr.top = iy + t.bmpCy + 1;
            plt_cc::Text(dc, b.text, tr, (list ? DT_LEFT | DT_VCENTER : DT_CENTER | DT_TOP) | DT_SINGLELINE, t.font,
                         plt_cc::SysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        }
    }
    EndPaint(hwnd, &ps);
}

// The toolbar's tools are registered without TTF_SUBCLASS, so the tooltip sees the mouse only
// through these forwarded messages. The position travels in lParam, which is why the point in MSG
// stays zero.
void Relay(HWND hwnd, Toolbar& t, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!t.tooltip) return;
    MSG m{hwnd, msg, wParam, lParam, GetMessageTime(), {0, 0}};
    SendMessageW(t.tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
}

void SetHot(HWND hwnd, Toolbar& t, int index) {
    // Mouse moves arrive in great numbers; without this test each of them would repaint the
    // toolbar.
    if (index == t.hotIndex) return;
    t.hotIndex = index;
    InvalidateRect(hwnd, nullptr, FALSE);
}

}  // namespace

LRESULT CALLBACK plt_cc::ToolbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Toolbar* t = DataOf<Toolbar>(hwnd);
    if (!t && msg != WM_NCCREATE) return DefWindowProcW(hwnd, msg, wParam, lParam);
    const int count = t ? static_cast<int>(t->buttons.size()) : 0;
    // The pointer leads into the vector and must not be kept across an insertion or deletion.
    auto byCmd = [&](WPARAM cmd) -> Btn* {
        const int i = IndexOf(*t, cmd);
        return i < 0 ? nullptr : &t->buttons[i];
    };
    // Shared by the messages that switch one state bit. It answers TRUE for a known command even
    // if nothing changed, but repaints only on a real change, and lays out again only for the
    // hidden bit, the one that moves other buttons.
    auto setState = [&](WPARAM cmd, BYTE bit, bool on) -> LRESULT {
        Btn* b = byCmd(cmd);
        if (!b) return FALSE;
        const BYTE old = b->state;
        b->state = on ? (b->state | bit) : (b->state & ~bit);
        if (old != b->state) {
            if (bit == TBSTATE_HIDDEN) Layout(hwnd, *t);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return TRUE;
    };
    switch (msg) {
        case WM_NCCREATE: Attach(hwnd, new Toolbar); return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_CREATE:
            // The style is looked at only here, so setting TBSTYLE_TOOLTIPS later through
            // TB_SETSTYLE does not create a tooltip.
            if (Style(hwnd) & TBSTYLE_TOOLTIPS) {
                t->tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0,
                                             0, GetAncestor(hwnd, GA_ROOT), nullptr, nullptr, nullptr);
            }
            return 0;
        case WM_DESTROY:
            // The tooltip is owned by the root window and may already be gone by now. One passed
            // in through TB_SETTOOLTIPS is destroyed here as well.
            if (t->tooltip && IsWindow(t->tooltip)) DestroyWindow(t->tooltip);
            t->tooltip = nullptr;
            return 0;
        case WM_NCDESTROY: Detach<Toolbar>(hwnd); return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(hwnd, *t); return 0;
        case WM_SETFONT:
            t->font = reinterpret_cast<HFONT>(wParam);
            Changed(hwnd, *t);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(t->font);
        case WM_NOTIFY: {
            // Our tooltip asks us; the program answers through the parent.
            auto* h = reinterpret_cast<NMHDR*>(lParam);
            // The same structure is passed on by a synchronous send, so whatever text the program
            // writes into it is there when the tooltip's own send returns.
            if (h && h->hwndFrom == t->tooltip && t->tooltip)
                return SendMessageW(Target(hwnd, *t), WM_NOTIFY, wParam, lParam);
            return 0;
        }
        case WM_MOUSEMOVE: {
            Relay(hwnd, *t, msg, wParam, lParam);
            // Windows reports the pointer leaving only once per request, so the request is renewed
            // on the first move after each WM_MOUSELEAVE.
            if (!t->tracking) {
                TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd, 0};
                t->tracking = TrackMouseEvent(&tme);
            }
            SetHot(hwnd, *t, HitTest(*t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
            return 0;
        }
        case WM_MOUSELEAVE:
            Relay(hwnd, *t, msg, wParam, lParam);
            t->tracking = false;
            SetHot(hwnd, *t, -1);
            return 0;
        case WM_LBUTTONDOWN:
        // The second press of a fast pair can come as a double click; handling it as a press keeps
        // quick repeated clicks working.
        case WM_LBUTTONDBLCLK: {
            Relay(hwnd, *t, msg, wParam, lParam);
            const int i = HitTest(*t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            if (i < 0 || IsSep(t->buttons[i]) || !(t->buttons[i].state & TBSTATE_ENABLED)) return 0;
            // Both are set because Paint shows the mouse press only where they agree.
            t->pressed = t->hotIndex = i;
            // With the capture the release reaches the toolbar even when the pointer has left it.
            SetCapture(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        case WM_LBUTTONUP: {
            Relay(hwnd, *t, msg, wParam, lParam);
            // Saved and cleared first, because ReleaseCapture sends WM_CAPTURECHANGED at once and
            // that handler resets the press as well.
            const int was = t->pressed;
            t->pressed = -1;
            if (GetCapture() == hwnd) ReleaseCapture();
            const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            const int i = HitTest(*t, pt);
            InvalidateRect(hwnd, nullptr, FALSE);
            // Letting go over another button, or outside, cancels the click.
            if (was < 0 || i != was) return 0;
            // The check changes before WM_COMMAND goes out, so the program reads the new state in
            // its handler.
            if (t->buttons[i].style & TBSTYLE_CHECK) CheckInGroup(*t, i);
            // Copied before the send, since the program's handler may delete buttons or destroy
            // the toolbar.
            const int cmd = t->buttons[i].cmd;
            SendMessageW(Target(hwnd, *t), WM_COMMAND, MAKEWPARAM(cmd, 0), reinterpret_cast<LPARAM>(hwnd));
            // After the handler destroyed the window, its state must not be touched any more.
            if (IsWindow(hwnd)) {
                NMMOUSE nm{};
                nm.dwItemSpec = static_cast<DWORD_PTR>(cmd);
                nm.pt = pt;
                Notify(hwnd, NM_CLICK, &nm.hdr, Target(hwnd, *t));
            }
            return 0;
        }
        case WM_RBUTTONUP: {
            NMMOUSE nm{};
            nm.pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            const int i = HitTest(*t, nm.pt);
            // Empty space is reported as item -1, while a separator reports its own command id.
            nm.dwItemSpec = i >= 0 ? static_cast<DWORD_PTR>(t->buttons[i].cmd) : static_cast<DWORD_PTR>(-1);
            Notify(hwnd, NM_RCLICK, &nm.hdr, Target(hwnd, *t));
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window took the mouse, so no release will come and the press is dropped
            // without a command.
            if (t->pressed >= 0) {
                t->pressed = -1;
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            return 0;
        case WM_SIZE: InvalidateRect(hwnd, nullptr, FALSE); return 0;
        case TB_BUTTONSTRUCTSIZE: t->structSize = static_cast<UINT>(wParam); return 0;
        case TB_ADDBUTTONSW:
        case TB_INSERTBUTTONW: {
            const auto* in = reinterpret_cast<const TBBUTTON*>(lParam);
            if (!in) return FALSE;
            if (msg == TB_ADDBUTTONSW) {
                for (WPARAM k = 0; k < wParam; ++k) {
                    // The step is the caller's record size and not sizeof, hence the byte pointer:
                    // with a size of 32, record 2 starts at byte 64.
                    const auto* rec = reinterpret_cast<const TBBUTTON*>(reinterpret_cast<const BYTE*>(in) + k * t->structSize);
                    t->buttons.push_back(FromRecord(*t, rec));
                }
            } else {
                // An index outside the row appends: with 3 buttons both -1 and 7 become 3.
                const int at = static_cast<int>(wParam) < 0 || static_cast<int>(wParam) > count ? count : static_cast<int>(wParam);
                t->buttons.insert(t->buttons.begin() + at, FromRecord(*t, in));
            }
            Changed(hwnd, *t);
            return TRUE;
        }
        case TB_DELETEBUTTON: {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= count) return FALSE;
            // The tool has to go while the command id is still at hand; Layout adds and moves
            // tools but does not remove any.
            if (t->tooltip && !IsSep(t->buttons[i]))
                TooltipSetTool(t->tooltip, hwnd, static_cast<UINT_PTR>(t->buttons[i].cmd), RECT{}, false);
            t->buttons.erase(t->buttons.begin() + i);
            // Later buttons move down by one, so remembered indices could now point to the wrong
            // button.
            t->pressed = t->hotIndex = -1;
            Changed(hwnd, *t);
            return TRUE;
        }
        case TB_BUTTONCOUNT: return count;
        case TB_COMMANDTOINDEX: return IndexOf(*t, wParam);
        case TB_GETBUTTON: {
            const int i = static_cast<int>(wParam);
            auto* out = reinterpret_cast<TBBUTTON*>(lParam);
            if (i < 0 || i >= count || !out) return FALSE;
            const Btn& b = t->buttons[i];
            *out = TBBUTTON{};
            out->iBitmap = b.image;
            out->idCommand = b.cmd;
            out->fsState = b.state;
            out->fsStyle = b.style;
            out->dwData = b.data;
            out->iString = b.text.empty() ? 0 : reinterpret_cast<INT_PTR>(b.text.c_str());
            return TRUE;
        }
        case TB_ENABLEBUTTON: return setState(wParam, TBSTATE_ENABLED, LOWORD(lParam) != 0);
        case TB_CHECKBUTTON: {
            const int i = IndexOf(*t, wParam);
            if (i < 0) return FALSE;
            // Checking a group member must release its neighbours. Unchecking one, and any plain
            // check button, goes through setState instead, because CheckInGroup would toggle
            // rather than set.
            if (LOWORD(lParam) && (t->buttons[i].style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
                CheckInGroup(*t, i);
                InvalidateRect(hwnd, nullptr, TRUE);
                return TRUE;
            }
            return setState(wParam, TBSTATE_CHECKED, LOWORD(lParam) != 0);
        }
        case TB_PRESSBUTTON: return setState(wParam, TBSTATE_PRESSED, LOWORD(lParam) != 0);
        case TB_HIDEBUTTON: return setState(wParam, TBSTATE_HIDDEN, LOWORD(lParam) != 0);
        case TB_ISBUTTONENABLED:
        case TB_ISBUTTONCHECKED:
        case TB_ISBUTTONPRESSED:
        case TB_ISBUTTONHIDDEN: {
            Btn* b = byCmd(wParam);
            if (!b) return -1;
            const BYTE bit = msg == TB_ISBUTTONENABLED   ? TBSTATE_ENABLED
                             : msg == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                             : msg == TB_ISBUTTONPRESSED ? TBSTATE_PRESSED
                                                         : TBSTATE_HIDDEN;
            // The answer is the bit itself, not 1, so callers should test for non-zero; -1 above
            // means an unknown command.
            return b->state & bit;
        }
        case TB_SETSTATE: {
            Btn* b = byCmd(wParam);
            if (!b) return FALSE;
            // The exclusive or leaves the hidden bit set only if it differs between old and new
            // state, so a mere enable or check does not cause a new layout.
            const bool layout = (b->state ^ LOWORD(lParam)) & TBSTATE_HIDDEN;
            b->state = static_cast<BYTE>(LOWORD(lParam));
            if (layout) Layout(hwnd, *t);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case TB_GETSTATE: {
            Btn* b = byCmd(wParam);
            return b ? b->state : -1;
        }
        case TB_CHANGEBITMAP: {
            Btn* b = byCmd(wParam);
            if (!b) return FALSE;
            // The cast to short keeps negative values such as I_IMAGENONE negative; otherwise they
            // would look like large image indices.
            b->image = static_cast<short>(LOWORD(lParam));
            InvalidateRect(hwnd, &b->rect, TRUE);
            return TRUE;
        }
        case TB_GETBITMAP: {
            Btn* b = byCmd(wParam);
            return b ? b->image : -1;
        }
        case TB_SETCMDID: {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= count) return FALSE;
            t->buttons[i].cmd = static_cast<int>(lParam);
            return TRUE;
        }
        case TB_GETITEMRECT:
        case TB_GETRECT: {
            // One message names the button by command id and the other by index; an unknown
            // command becomes -1 and fails the range test below.
            const int i = msg == TB_GETRECT ? IndexOf(*t, wParam) : static_cast<int>(wParam);
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (i < 0 || i >= count || !r || (t->buttons[i].state & TBSTATE_HIDDEN)) return FALSE;
            *r = t->buttons[i].rect;
            return TRUE;
        }
        case TB_HITTEST: {
            const auto* pt = reinterpret_cast<const POINT*>(lParam);
            if (!pt) return -1;
            const int i = HitTest(*t, *pt);
            // Separators answer with their index negated, as Windows does.
            if (i < 0) return -1;
            // The extra -1 keeps a separator at index 0 from answering 0, which would mean button
            // 0. A separator at index 2 answers -3.
            return IsSep(t->buttons[i]) ? -i - 1 : i;
        }
        case TB_SETBUTTONSIZE:
            t->btnCx = std::max<int>(LOWORD(lParam), 1);
            t->btnCy = std::max<int>(HIWORD(lParam), 1);
            t->btnSizeSet = true;
            Changed(hwnd, *t);
            return TRUE;
        case TB_GETBUTTONSIZE: {
            // A default button without text yields the plain base width; the height is that of the
            // real row, which text may have raised.
            Btn probe;
            const SIZE s = ButtonSize(hwnd, *t, probe);
            return MAKELONG(s.cx, RowHeight(hwnd, *t) > s.cy ? RowHeight(hwnd, *t) : s.cy);
        }
        case TB_SETBITMAPSIZE:
            t->bmpCx = LOWORD(lParam);
            t->bmpCy = HIWORD(lParam);
            Changed(hwnd, *t);
            return TRUE;
        case TB_SETBUTTONWIDTH: return TRUE;
        case TB_SETINDENT:
            t->indent = static_cast<int>(wParam);
            Changed(hwnd, *t);
            return TRUE;
        case TB_SETIMAGELIST:
        case TB_SETDISABLEDIMAGELIST:
        case TB_SETHOTIMAGELIST: {
            HIMAGELIST& slot = msg == TB_SETIMAGELIST ? t->images : msg == TB_SETDISABLEDIMAGELIST ? t->disabled : t->hot;
            HIMAGELIST old = slot;
            slot = reinterpret_cast<HIMAGELIST>(lParam);
            // Only the normal list sets the image size used for layout; the disabled and hot lists
            // are expected to match it.
            if (msg == TB_SETIMAGELIST && slot) {
                int cx, cy;
                if (ImageSize(slot, &cx, &cy)) t->bmpCx = cx, t->bmpCy = cy;
            }
            Changed(hwnd, *t);
            return reinterpret_cast<LRESULT>(old);
        }
        case TB_GETIMAGELIST: return reinterpret_cast<LRESULT>(t->images);
        case TB_GETDISABLEDIMAGELIST: return reinterpret_cast<LRESULT>(t->disabled);
        case TB_GETHOTIMAGELIST: return reinterpret_cast<LRESULT>(t->hot);
        case TB_GETTOOLTIPS: return reinterpret_cast<LRESULT>(t->tooltip);
        case TB_SETTOOLTIPS:
            t->tooltip = reinterpret_cast<HWND>(wParam);
            // Registers the present buttons with the new tooltip, which knows none of them yet.
            Layout(hwnd, *t);
            return 0;
        case TB_SETPARENT: {
            // Answers with the window that was really in use, even if none had been set
            // explicitly.
            HWND old = Target(hwnd, *t);
            t->parent = reinterpret_cast<HWND>(wParam);
            return reinterpret_cast<LRESULT>(old);
        }
        case TB_GETMAXSIZE: {
            auto* s = reinterpret_cast<SIZE*>(lParam);
            if (!s) return FALSE;
            int right = 0;
            // Right edges are measured from the client's left side, so the indent is part of the
            // width.
            for (const Btn& b : t->buttons) right = std::max<int>(right, b.rect.right);
            *s = SIZE{right, RowHeight(hwnd, *t)};
            return TRUE;
        }
        case TB_GETROWS: return 1;
        case TB_SETSTYLE:
            // The low word holds the control's own styles and is replaced; the high word with the
            // general window styles stays as it was. List and divider styles affect sizes, hence
            // the new layout.
            SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>((Style(hwnd) & 0xFFFF0000u) | (lParam & 0xFFFF)));
            Changed(hwnd, *t);
            return 0;
        case TB_GETSTYLE: return Style(hwnd) & 0xFFFF;
        case TB_SETEXTENDEDSTYLE: {
            const DWORD old = t->exStyle;
            t->exStyle = static_cast<DWORD>(lParam);
            return old;
        }
        case TB_GETEXTENDEDSTYLE: return t->exStyle;
        case TB_AUTOSIZE: {
            // Across the top of the parent, as tall as one row of buttons.
            const DWORD style = Style(hwnd);
            HWND parent = GetParent(hwnd);
            // With the default sizes this is 22 for the row, 2 for the divider and 2 below, 26 in
            // all.
            const int h = RowHeight(hwnd, *t) + TopPad(hwnd) + 2;
            if (!parent || (style & CCS_NORESIZE)) return 0;
            RECT pr;
            GetClientRect(parent, &pr);
            // The toolbar keeps its place and takes only the parent's width and the row height.
            if (style & CCS_NOPARENTALIGN) {
                RECT wr;
                GetWindowRect(hwnd, &wr);
                SetWindowPos(hwnd, nullptr, 0, 0, pr.right, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            } else {
                // CCS_BOTTOM contains the CCS_TOP bit, so testing for any bit would also send a
                // top toolbar to the bottom.
                const int y = (style & CCS_BOTTOM) == CCS_BOTTOM ? pr.bottom - h : 0;
                SetWindowPos(hwnd, nullptr, 0, y, pr.right, h, SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        }
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
