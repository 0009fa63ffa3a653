// "SysTabControl32": a row (or rows) of tabs or buttons above a display
// area the program fills with its own pages.
//
// A single row that holds more tabs than its width shows a pair of arrows
// (an up-down control of its own) at its right end; they scroll the row a
// tab at a time. A selection made by the keyboard, a click or the program
// scrolls the row so that the selected tab is in view.
#include <algorithm>
#include <vector>

#include "platform/gui/cc_internal.h"

namespace {

// Lays out, draws and switches a set of tabs or buttons held in a Tab object attached to the
// window. Layout computes each item's rectangle, and Paint, HitTest and TCM_GETITEMRECT read the
// result, so a change to items, font, padding, sizes or selection must run Layout before it is
// shown. For a single row Layout ends in Scroll, which shifts the rectangles and manages the
// arrows. Clicks and keys go through UserSelect, which asks the parent first and tells it
// afterwards, while TCM_SETCURSEL changes the selection without notifying.
struct Item {
    std::wstring text;
    int image = -1;
    LPARAM param = 0;
    DWORD state = 0;
    RECT rect{};  // laid out, client coordinates, unselected size
    int row = 0;
};

// cur and focus are -1 when no tab is selected, and the code moves them together. cur must be a
// valid index or -1 whenever Layout runs, because Layout uses it to index items. A fixedCx or
// fixedCy of zero means the size is measured, and minWidth counts only when above zero. first is
// zero unless a single row is scrolled.
struct Tab {
    std::vector<Item> items;
    int cur = -1;
    int focus = -1;
    int padX = 6, padY = 3;
    int fixedCx = 0, fixedCy = 0;
    int minWidth = -1;
    int rows = 1;
    int rowHeight = 0;
    HFONT font = nullptr;
    HIMAGELIST images = nullptr;
    int first = 0;            // the first tab in view of a scrolled single row
    HWND arrows = nullptr;    // the up-down control scrolling it, made on the first overflow
    int room = 0;             // the row's width left of the arrows while they show
};

constexpr int kArrowsId = 1;

DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)); }
bool Buttons(HWND h) { return Style(h) & TCS_BUTTONS; }
// Buttons stand 3 pixels apart; tabs touch each other.
int Gap(HWND h) { return Buttons(h) ? 3 : 0; }

// The arrows are hidden rather than destroyed when the row fits again, so a non-null handle does
// not mean they are showing.
bool ArrowsShown(const Tab& t) { return t.arrows && IsWindowVisible(t.arrows); }

// The arrows' size for a row of the given height: two square buttons side by side.
SIZE ArrowsSize(int rowHeight) {
    // A 20 pixel row gives 16 pixel buttons, 32 by 16 together; rows of 24 pixels and more stop at
    // 20 pixel buttons.
    const int h = std::clamp(rowHeight - 4, 10, 20);
    return SIZE{2 * h, h};
}

// A single row wider than the control scrolls: the tabs from t.first on are
// laid out from the left edge, the arrows take the right end. show >= 0 is a
// tab that must end up in view (a new selection); otherwise the row keeps
// its place as far as its new extent allows.
void Scroll(HWND hwnd, Tab& t, const RECT& c, int left0, int show) {
    const int count = static_cast<int>(t.items.size());
    // Reads the rectangles as Layout has just placed them, starting at left0. They must not be
    // shifted yet, or the row's width would come out too small.
    const bool overflow = count > 0 && t.items.back().rect.right > c.right - (Buttons(hwnd) ? 0 : 2);
    if (!overflow) {
        t.first = 0;
        t.room = c.right;
        if (t.arrows) ShowWindow(t.arrows, SW_HIDE);
        return;
    }
    const SIZE a = ArrowsSize(t.rowHeight);
    // Example used below: a 200 pixel control with 20 pixel rows leaves 168 pixels beside the
    // arrows. Five 60 pixel tabs from x = 2 end at 302; tabs 3 and 4 need 120 of the 166 usable
    // pixels, tabs 2 to 4 would need 180, so last is 3.
    t.room = std::max(0, static_cast<int>(c.right - a.cx));
    // The last first tab: the one from which the rest of the row fits.
    int last = count - 1;
    while (last > 0 && t.items.back().rect.right - t.items[last - 1].rect.left <= t.room - left0) --last;
    if (show >= 0 && show < count) {
        // A tab left of the view becomes the first one. A tab to the right moves the view only as
        // far as needed: showing tab 2 from first = 0 takes 180 pixels, too many, so first becomes
        // 1, where it takes 120. The loop stops at the tab itself, so one wider than the room is
        // shown from its left edge.
        if (show < t.first) t.first = show;
        while (t.first < show && t.items[show].rect.right - t.items[t.first].rect.left > t.room - left0) ++t.first;
    }
    // Pulls the row back after tabs were deleted or the control grew, so no needless blank is left
    // at the right end. It cannot hide a tab just brought into view, since all tabs from last on
    // fit when last is below the final index.
    t.first = std::clamp(t.first, 0, last);
    // In the example first = 1 gives a shift of 60, which moves tab 2 from 122..182 to 62..122.
    // Tabs before first end up left of the visible row.
    const int shift = t.items[t.first].rect.left - left0;
    for (Item& it : t.items) OffsetRect(&it.rect, -shift, 0);
    // Created without WS_VISIBLE so that it first appears at its proper place, through
    // SetWindowPos below. As a child window it is destroyed together with the tab control.
    if (!t.arrows)
        t.arrows = CreateWindowExW(0, UPDOWN_CLASSW, nullptr, WS_CHILD | UDS_HORZ, 0, 0, a.cx, a.cy, hwnd,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(kArrowsId)), nullptr, nullptr);
    if (!t.arrows) return;  // no up-down class: the keyboard still reaches every tab
    // The range comes before the position because the up-down control limits a position to its
    // range. Ending at last keeps the arrows from scrolling past the end of the row, and setting
    // the position keeps them in step with scrolling done by a selection.
    SendMessageW(t.arrows, UDM_SETRANGE32, 0, last);
    SendMessageW(t.arrows, UDM_SETPOS32, 0, t.first);
    const int top = (Buttons(hwnd) ? 0 : 2) + (t.rowHeight - a.cy) / 2;
    SetWindowPos(t.arrows, HWND_TOP, t.room, top, a.cx, a.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// Works in passes: first widths and row numbers from left to right, then the vertical place of
// each row, then scrolling for a single row. It starts from scratch each time, so earlier shifts
// do not add up. show is passed on to Scroll; -1 keeps the present scroll position where possible.
// Repainting is left to the caller.
void Layout(HWND hwnd, Tab& t, int show = -1) {
    RECT c;
    GetClientRect(hwnd, &c);
    const DWORD style = Style(hwnd);
    int icx = 0, icy = 0;
    if (t.images) plt_cc::ImageSize(t.images, &icx, &icy);
    const int textH = plt_cc::FontHeight(t.font);
    // A fixed height overrides the measured one. A 16 pixel font without images and the default
    // padding gives 16 + 6 + 1 = 23.
    t.rowHeight = t.fixedCy > 0 ? t.fixedCy : std::max(textH, icy) + 2 * t.padY + 1;
    const int left0 = Buttons(hwnd) ? 0 : 2, top0 = Buttons(hwnd) ? 0 : 2;
    const int avail = c.right - (Buttons(hwnd) ? 0 : 2);
    int x = left0, row = 0;
    for (Item& it : t.items) {
        int w;
        if (t.fixedCx > 0 && (style & TCS_FIXEDWIDTH)) {
            w = t.fixedCx;
        } else {
            // With the default padding a 40 pixel text gives 52, and a 16 pixel image adds 16 + 3
            // for a total of 71. Paint advances by the same amounts, so the two must change
            // together.
            w = plt_cc::TextSize(t.font, it.text).cx + 2 * t.padX;
            if (it.image >= 0 && icx) w += icx + t.padX / 2;
        }
        if (t.minWidth > 0) w = std::max(w, t.minWidth);
        // The x > left0 test keeps a tab wider than the control from wrapping off a row that is
        // still empty; it gets that row to itself.
        if ((style & TCS_MULTILINE) && x > left0 && x + w > avail) {
            ++row;
            x = left0;
        }
        it.row = row;
        it.rect = RECT{x, 0, x + w, t.rowHeight};
        x += w + Gap(hwnd);
    }
    t.rows = t.items.empty() ? 1 : row + 1;
    // The row of the current tab sits next to the display area, as Windows
    // rotates them; buttons stay where they are.
    const int curRow = (t.cur >= 0 && !Buttons(hwnd)) ? t.items[t.cur].row : t.rows - 1;
    for (Item& it : t.items) {
        // Rotates the rows so that the current one comes last. With 3 rows and the current tab in
        // row 0, rows 0, 1 and 2 are shown at 2, 0 and 1. Adding 2 * rows keeps the left side of %
        // from going negative. For buttons curRow is the last row, which leaves the order
        // unchanged.
        const int shown = (it.row - curRow - 1 + 2 * t.rows) % t.rows;
        const int top = top0 + shown * (t.rowHeight + Gap(hwnd));
        it.rect.top = top;
        it.rect.bottom = top + t.rowHeight;
    }
    if (style & TCS_MULTILINE) {
        // Wrapped rows do not scroll, so a position left over from single-row use is cleared;
        // otherwise Paint and HitTest would skip the first tabs.
        t.first = 0;
        t.room = c.right;
        if (t.arrows) ShowWindow(t.arrows, SW_HIDE);
    } else {
        Scroll(hwnd, t, c, left0, show);
    }
}

// Height taken by the rows, above which no page content belongs. Two rows of 20 give 42 for tabs
// and 43 for buttons, which have a gap between rows. Without items a tab control still reserves
// one row, while buttons take nothing. Uses rows and rowHeight from the last Layout.
int BandHeight(HWND hwnd, const Tab& t) {
    if (t.items.empty()) return Buttons(hwnd) ? 0 : 2 + t.rowHeight;
    return (Buttons(hwnd) ? 0 : 2) + t.rows * t.rowHeight + (t.rows - 1) * Gap(hwnd);
}

// Tabs scrolled off the row's left end and the part under the arrows are
// not there to be hit.
int HitTest(const Tab& t, POINT pt) {
    if (ArrowsShown(t) && pt.x >= t.room) return -1;
    // The rectangles have the unselected size, so the margin by which Paint enlarges the selected
    // tab still belongs to its neighbours.
    for (size_t i = static_cast<size_t>(t.first); i < t.items.size(); ++i)
        if (PtInRect(&t.items[i].rect, pt)) return static_cast<int>(i);
    return -1;
}

// A change the user makes: asked first, told after.
void UserSelect(HWND hwnd, Tab& t, int index) {
    // Callers may pass any index: a missed hit test, or one step past either end from the arrow
    // keys, is dropped here. Choosing the current tab again sends no notification.
    if (index < 0 || index >= static_cast<int>(t.items.size()) || index == t.cur) return;
    // A nonzero answer from the parent vetoes the change, and nothing has been altered at this
    // point.
    if (plt_cc::NotifySimple(hwnd, TCN_SELCHANGING)) return;
    t.cur = t.focus = index;
    Layout(hwnd, t, index);
    InvalidateRect(hwnd, nullptr, TRUE);
    // Sent last, so that a handler asking for the current tab or its rectangle gets the new state.
    plt_cc::NotifySimple(hwnd, TCN_SELCHANGE);
}

void Paint(HWND hwnd, Tab& t) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT c;
    GetClientRect(hwnd, &c);
    plt_cc::Fill(dc, c, plt_cc::SysColor(COLOR_BTNFACE));
    const DWORD style = Style(hwnd);
    const bool buttons = Buttons(hwnd);
    if (!buttons) {
        // The display area's edge is drawn before the tabs, so that the selected tab, one pixel
        // taller at the bottom, covers the edge beneath it and looks joined to the page.
        RECT body{0, BandHeight(hwnd, t), c.right, c.bottom};
        plt_cc::Edge(dc, body, false);
    }
    int icx = 0, icy = 0;
    if (t.images) plt_cc::ImageSize(t.images, &icx, &icy);
    for (size_t i = static_cast<size_t>(t.first); i < t.items.size(); ++i) {
        const Item& it = t.items[i];
        const bool sel = static_cast<int>(i) == t.cur;
        RECT r = it.rect;
        if (buttons) {
            // Selected and pressed buttons share one look. A flat button that is neither gets no
            // edge, just a divider inside the 3 pixel gap to its right, and the last button has
            // none.
            if (sel || (it.state & TCIS_BUTTONPRESSED))
                plt_cc::Edge(dc, r, true);
            else if (!(style & TCS_FLATBUTTONS))
                plt_cc::Edge(dc, r, false);
            else if (i + 1 < t.items.size())
                plt_cc::Frame3D(dc, RECT{r.right + 1, r.top + 2, r.right + 3, r.bottom - 2},
                                plt_cc::SysColor(COLOR_BTNSHADOW), plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
        } else {
            // The selected tab grows by 2 pixels at the sides and top. The margin of 2 that Layout
            // leaves at the left and top makes room for this.
            if (sel) InflateRect(&r, 2, 0), r.top -= 2, r.bottom += 1;
            plt_cc::Fill(dc, r, plt_cc::SysColor(COLOR_BTNFACE));
            plt_cc::Fill(dc, RECT{r.left, r.top + 1, r.left + 1, r.bottom}, plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
            // The top line stops one pixel short at both ends, and the side lines start one pixel
            // lower, which rounds the corners.
            plt_cc::Fill(dc, RECT{r.left + 1, r.top, r.right - 1, r.top + 1}, plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
            plt_cc::Fill(dc, RECT{r.right - 1, r.top + 1, r.right, r.bottom}, plt_cc::SysColor(COLOR_3DDKSHADOW));
            plt_cc::Fill(dc, RECT{r.right - 2, r.top + 1, r.right - 1, r.bottom}, plt_cc::SysColor(COLOR_BTNSHADOW));
        }
        RECT tr = r;
        // A selected button's content moves one pixel right and down, so that it looks pressed.
        if (sel && buttons) OffsetRect(&tr, 1, 1);
        tr.left += t.padX;
        if (it.image >= 0 && t.images) {
            ImageList_Draw(t.images, it.image, dc, tr.left, tr.top + (tr.bottom - tr.top - icy) / 2, ILD_TRANSPARENT);
            tr.left += icx + t.padX / 2;
        }
        plt_cc::Text(dc, it.text, tr, DT_LEFT | DT_SINGLELINE | DT_VCENTER, t.font,
                     plt_cc::SysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        // Depends on the keyboard focus as well as on the focused tab, which is why WM_SETFOCUS
        // and WM_KILLFOCUS repaint the control.
        if (static_cast<int>(i) == t.focus && GetFocus() == hwnd) {
            RECT f = r;
            InflateRect(&f, -3, -3);
            DrawFocusRect(dc, &f);
        }
    }
    EndPaint(hwnd, &ps);
}

// Fills just the fields named in the mask and leaves the others as the caller had them. For the
// state, dwStateMask is input too: it picks the bits to report.
void ReadItem(const Item& it, TCITEMW* out) {
    if (out->mask & TCIF_TEXT) plt_cc::CopyOut(it.text, out->pszText, out->cchTextMax);
    if (out->mask & TCIF_IMAGE) out->iImage = it.image;
    if (out->mask & TCIF_PARAM) out->lParam = it.param;
    if (out->mask & TCIF_STATE) out->dwState = it.state & out->dwStateMask;
}

void WriteItem(Item& it, const TCITEMW* in) {
    if (in->mask & TCIF_TEXT) it.text = plt_cc::FromText(in->pszText);
    if (in->mask & TCIF_IMAGE) it.image = in->iImage;
    if (in->mask & TCIF_PARAM) it.param = in->lParam;
    // Bits outside the mask survive: state 0x3 with mask 0x2 and a new value of 0 becomes 0x1.
    if (in->mask & TCIF_STATE) it.state = (it.state & ~in->dwStateMask) | (in->dwState & in->dwStateMask);
}

}  // namespace

LRESULT CALLBACK plt_cc::TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Tab* t = DataOf<Tab>(hwnd);
    if (!t && msg != WM_NCCREATE) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Passes no tab to show, so the row stays where it was scrolled to, even if the current tab is
    // out of view.
    auto relayout = [&] {
        Layout(hwnd, *t);
        InvalidateRect(hwnd, nullptr, TRUE);
    };
    // Taken once on entry: after an insertion or deletion below it is the old count.
    const int count = t ? static_cast<int>(t->items.size()) : 0;
    switch (msg) {
        case WM_NCCREATE: Attach(hwnd, new Tab); return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_CREATE: Layout(hwnd, *t); return 0;
        case WM_NCDESTROY: Detach<Tab>(hwnd); return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(hwnd, *t); return 0;
        case WM_SIZE: relayout(); return 0;
        case WM_SETFONT:
            t->font = reinterpret_cast<HFONT>(wParam);
            relayout();
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(t->font);
        case WM_SETFOCUS:
        case WM_KILLFOCUS: InvalidateRect(hwnd, nullptr, FALSE); return 0;
        case WM_GETDLGCODE: return 0x0001;  // the arrow keys are ours
        case WM_LBUTTONDOWN: {
            const int hit = HitTest(*t, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            // Tabs take the focus on a click, but buttons do so only with TCS_FOCUSONBUTTONDOWN;
            // TCS_FOCUSNEVER overrides both.
            if (hit >= 0 && !(Style(hwnd) & TCS_FOCUSNEVER) &&
                ((Style(hwnd) & TCS_FOCUSONBUTTONDOWN) || !Buttons(hwnd)))
                SetFocus(hwnd);
            UserSelect(hwnd, *t, hit);
            return 0;
        }
        case WM_HSCROLL:
            // The arrows' position is the first tab in view.
            if (t->arrows && reinterpret_cast<HWND>(lParam) == t->arrows && LOWORD(wParam) == SB_THUMBPOSITION) {
                // The position arrives in 16 bits of wParam. Layout limits it to the valid range
                // and hands it back to the arrows.
                t->first = static_cast<short>(HIWORD(wParam));
                relayout();
            }
            return 0;
        case WM_LBUTTONUP: NotifySimple(hwnd, NM_CLICK); return 0;
        case WM_RBUTTONUP: NotifySimple(hwnd, NM_RCLICK); return 0;
        case WM_KEYDOWN: {
            NMTCKEYDOWN nm{};
            nm.wVKey = static_cast<WORD>(wParam);
            nm.flags = static_cast<UINT>(lParam);
            // The parent hears of the key before the selection moves.
            Notify(hwnd, TCN_KEYDOWN, &nm.hdr);
            // There is no wrapping at the ends, as UserSelect drops an index out of range. With no
            // current tab, Right goes from -1 to the first tab and Left does nothing.
            if (wParam == VK_LEFT || wParam == VK_UP) UserSelect(hwnd, *t, t->cur - 1);
            if (wParam == VK_RIGHT || wParam == VK_DOWN) UserSelect(hwnd, *t, t->cur + 1);
            if (wParam == VK_HOME) UserSelect(hwnd, *t, 0);
            if (wParam == VK_END) UserSelect(hwnd, *t, count - 1);
            return 0;
        }
        case TCM_GETITEMCOUNT: return count;
        case TCM_INSERTITEMW: {
            const auto* in = reinterpret_cast<const TCITEMW*>(lParam);
            if (!in) return -1;
            // An index past the end appends, and a negative one inserts at the front.
            const int at = std::clamp(static_cast<int>(wParam), 0, count);
            Item it;
            WriteItem(it, in);
            t->items.insert(t->items.begin() + at, it);
            // The first tab becomes the current one; later ones keep it pointing
            // at the same tab.
            if (t->cur < 0)
                t->cur = t->focus = 0;
            else if (at <= t->cur)
                ++t->cur, t->focus = t->cur;
            relayout();
            return at;
        }
        case TCM_SETITEMW:
        case TCM_GETITEMW: {
            const int i = static_cast<int>(wParam);
            auto* io = reinterpret_cast<TCITEMW*>(lParam);
            if (i < 0 || i >= count || !io) return FALSE;
            if (msg == TCM_GETITEMW) {
                ReadItem(t->items[i], io);
            } else {
                WriteItem(t->items[i], io);
                relayout();
            }
            return TRUE;
        }
        case TCM_DELETEITEM: {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= count) return FALSE;
            t->items.erase(t->items.begin() + i);
            // Deleting the current tab leaves none selected, and deleting an earlier one moves the
            // index down: current 3 becomes 2 when tab 1 goes. This must come before relayout,
            // because Layout indexes items with cur, which could now lie past the end. No
            // notification is sent.
            if (i == t->cur)
                t->cur = -1;
            else if (i < t->cur)
                --t->cur;
            t->focus = t->cur;
            relayout();
            return TRUE;
        }
        case TCM_DELETEALLITEMS:
            t->items.clear();
            t->cur = t->focus = -1;
            relayout();
            return TRUE;
        case TCM_GETCURSEL: return t->cur;
        case TCM_SETCURSEL: {
            const int i = static_cast<int>(wParam);
            // An index out of range returns -1 and leaves the selection as it is.
            if (i < 0 || i >= count) return -1;
            const int old = t->cur, first = t->first;
            t->cur = t->focus = i;
            Layout(hwnd, *t, i);
            // Choosing the current tab again can still scroll it back into view, so a changed
            // first also calls for a repaint.
            if (old != i || first != t->first) InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        case TCM_GETCURFOCUS: return t->focus;
        case TCM_SETCURFOCUS: {
            const int i = static_cast<int>(wParam);
            // Unlike TCM_SETCURSEL this acts as a user's choice: the parent is notified and may
            // refuse it.
            if (i >= 0 && i < count) UserSelect(hwnd, *t, i);
            return 0;
        }
        case TCM_GETITEMRECT: {
            const int i = static_cast<int>(wParam);
            auto* r = reinterpret_cast<RECT*>(lParam);
            // The rectangle of a tab scrolled off to the left is returned as well, with
            // coordinates left of the visible row.
            if (i < 0 || i >= count || !r) return FALSE;
            *r = t->items[i].rect;
            return TRUE;
        }
        case TCM_HITTEST: {
            auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
            if (!info) return -1;
            const int hit = HitTest(*t, info->pt);
            info->flags = hit < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
            return hit;
        }
        case TCM_GETROWCOUNT: return t->rows;
        case TCM_SETPADDING:
            t->padX = LOWORD(lParam);
            t->padY = HIWORD(lParam);
            relayout();
            return 0;
        case TCM_SETITEMSIZE: {
            // The old size is read before relayout replaces it; without items its width is
            // reported as 0.
            const LRESULT old = MAKELONG(t->items.empty() ? 0 : t->items[0].rect.right - t->items[0].rect.left,
                                         t->rowHeight);
            // The width takes effect only with TCS_FIXEDWIDTH, the height in any style. Zero goes
            // back to the measured size.
            t->fixedCx = LOWORD(lParam);
            t->fixedCy = HIWORD(lParam);
            relayout();
            return old;
        }
        case TCM_SETMINTABWIDTH: {
            const int old = t->minWidth;
            t->minWidth = static_cast<int>(lParam);
            relayout();
            return old;
        }
        case TCM_ADJUSTRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r) return 0;
            const int band = BandHeight(hwnd, *t);
            const int edge = Buttons(hwnd) ? 0 : 2;
            // One row of 20 pixel tabs has a band of 22, so top is 24 and a window rectangle of 0,
            // 0, 300, 200 gives the display area 2, 24, 298, 198. The other direction adds the
            // same amounts back. Buttons have no side edges, just 3 pixels below the band.
            const int top = Buttons(hwnd) ? band + 3 : band + edge;
            if (wParam) {  // display rectangle -> window rectangle
                r->left -= edge;
                r->right += edge;
                r->top -= top;
                r->bottom += edge;
            } else {
                r->left += edge;
                r->right -= edge;
                r->top += top;
                r->bottom -= edge;
            }
            return 0;
        }
        case TCM_SETIMAGELIST: {
            HIMAGELIST old = t->images;
            // The previous list is returned to the caller and not destroyed here. The relayout is
            // needed because the image size affects tab widths and the row height.
            t->images = reinterpret_cast<HIMAGELIST>(lParam);
            relayout();
            return reinterpret_cast<LRESULT>(old);
        }
        case TCM_GETIMAGELIST: return reinterpret_cast<LRESULT>(t->images);
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
