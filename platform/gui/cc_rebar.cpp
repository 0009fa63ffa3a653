// "ReBarWindow32": bands in rows, each with an optional gripper, label and
// child window that the rebar places. The bar keeps itself across the top
// of its parent and tells the parent when its height changes.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/gui/cc_internal.h"

namespace {

// Arranges bands into rows inside a bar and moves their child windows to match. Messages that
// alter the bands, the font or the size go through Place, which fits the window to its parent,
// runs Layout and reports a changed height; dragging, minimizing and maximizing call Layout
// directly, since they change just the requested widths. Layout turns styles, minimums and
// requested widths into a rect and row per band, and painting, hit testing and the geometry
// queries read those results. They are therefore current only once a layout has followed the last
// change.
constexpr int kGripper = 10;
constexpr int kEdge = 2;     // around a child with RBBS_CHILDEDGE
constexpr int kBorder = 2;   // between bands and rows with RBS_BANDBORDERS

struct Band {
    UINT style = 0;
    COLORREF fore = CLR_DEFAULT, back = CLR_DEFAULT;
    std::wstring text;
    int image = -1;
    HWND child = nullptr;
    UINT cxMinChild = 0, cyMinChild = 0;
    // The requested width, gripper and label included. Layout raises it to MinWidth, so 0 means
    // "as narrow as possible".
    UINT cx = 0;
    UINT id = 0;
    UINT cyChild = 0, cyMaxChild = 0, cyIntegral = 0, cxIdeal = 0;
    LPARAM lParam = 0;
    UINT cxHeader = 0;
    // Set once a program supplies cxHeader; from then on Header returns that value, even 0,
    // instead of measuring.
    bool headerSet = false;
    // Client coordinates of the bar, written by Layout; empty while the band is hidden.
    RECT rect{};  // laid out
    // Index into Rebar::rowHeights. Layout leaves it untouched for hidden bands, so it can be
    // stale and needs a bounds check.
    int row = 0;
};

struct Rebar {
    std::vector<Band> bands;
    // Rebuilt by each Layout, one entry per row that has a visible band.
    std::vector<int> rowHeights;
    int height = 0;
    COLORREF bk = CLR_DEFAULT, fg = CLR_DEFAULT;
    HFONT font = nullptr;
    // Index of the band whose gripper is held, or -1 when no drag is under way.
    int dragBand = -1;
    int dragStartX = 0;
    UINT dragStartCx = 0;
    // True while Place moves the window, so that the WM_SIZE this causes does not start another
    // Place.
    bool placing = false;
};

DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)); }
bool Visible(const Band& b) { return !(b.style & RBBS_HIDDEN); }
// Room for the two divider lines that Paint draws at y 0 and 1.
int TopPad(HWND h) { return (Style(h) & CCS_NODIVIDER) ? 0 : 2; }
int Between(HWND h) { return (Style(h) & RBS_BANDBORDERS) ? kBorder : 0; }

// Width in front of the child: gripper plus label. A label 40 pixels wide behind a gripper gives
// 10 + 40 + 4 = 54. The result depends on how many bands are visible, so showing or hiding one
// band can change the header of another.
int Header(const Rebar& r, const Band& b) {
    if (b.headerSet) return static_cast<int>(b.cxHeader);
    int h = 0;
    int shown = 0;
    for (const Band& o : r.bands) shown += Visible(o) ? 1 : 0;
    // A lone visible band has nothing to be dragged against, so it gets gripper space only with
    // RBBS_GRIPPERALWAYS.
    const bool grip = !(b.style & RBBS_NOGRIPPER) && !(b.style & RBBS_FIXEDSIZE) &&
                      ((b.style & RBBS_GRIPPERALWAYS) || shown > 1);
    if (grip) h += kGripper;
    if (!b.text.empty() && !(b.style & RBBS_HIDETITLE)) h += plt_cc::TextSize(r.font, b.text).cx + 4;
    return h;
}

// The floor that Layout, dragging and RB_MAXIMIZEBAND share. Row breaks are decided from this
// value alone, not from cx.
int MinWidth(const Rebar& r, const Band& b) {
    return Header(r, b) + static_cast<int>(b.cxMinChild) + ((b.style & RBBS_CHILDEDGE) ? 2 * kEdge : 0);
}

int BandHeight(const Band& b) {
    const int h = static_cast<int>(std::max(b.cyMinChild, b.cyChild));
    return h + ((b.style & RBBS_CHILDEDGE) ? 2 * kEdge : 0);
}

// Works in passes: assign visible bands to rows, settle row heights and widths, then move the
// children. It reads the current client width, so the window must have its final width beforehand.
// It neither resizes the bar nor repaints it; callers do that.
void Layout(HWND hwnd, Rebar& r) {
    RECT c;
    GetClientRect(hwnd, &c);
    const int width = c.right;
    // Rows: a band with RBBS_BREAK, or one that no longer fits, starts a new one.
    std::vector<std::vector<int>> rows;
    int used = 0;
    for (size_t i = 0; i < r.bands.size(); ++i) {
        Band& b = r.bands[i];
        if (!Visible(b)) continue;
        const int want = MinWidth(r, b);
        // With a width of 200 and no borders, minimums of 120 and 90 add up to 210, so the second
        // band opens a new row.
        if (rows.empty() || (b.style & RBBS_BREAK) || (used + want > width && !rows.back().empty())) {
            rows.emplace_back();
            used = 0;
        }
        rows.back().push_back(static_cast<int>(i));
        used += want + Between(hwnd);
    }
    // Without RBS_VARHEIGHT, rows share the height of the tallest visible band.
    int common = 0;
    for (const Band& b : r.bands)
        if (Visible(b)) common = std::max(common, BandHeight(b));
    r.rowHeights.clear();
    int y = TopPad(hwnd);
    for (size_t ri = 0; ri < rows.size(); ++ri) {
        int h = 0;
        if (Style(hwnd) & RBS_VARHEIGHT) {
            for (int i : rows[ri]) h = std::max(h, BandHeight(r.bands[i]));
        } else {
            h = common;
        }
        r.rowHeights.push_back(h);
        // Widths: what each band asks for, at least its minimum; the last one
        // takes what is left; when too wide, bands give back down to minimum.
        std::vector<int> w;
        int total = 0;
        for (int i : rows[ri]) {
            const Band& b = r.bands[i];
            // Compared as signed, so a cx of (UINT)-1 counts as -1 and falls back to the minimum.
            const int x = std::max<int>(static_cast<int>(b.cx), MinWidth(r, b));
            w.push_back(x);
            total += x;
        }
        // A row is created together with its first band, so the size is at least 1 and the
        // subtraction cannot wrap.
        total += Between(hwnd) * static_cast<int>(rows[ri].size() - 1);
        // Shrinks from the right. Two bands asking for 200 each, with minimums of 50, in a bar 300
        // wide: the last gives min(100, 150) = 100, which leaves 200 and 100. A band already at
        // its minimum gives 0 and the loop moves left. A row of several bands fits in the end,
        // because its minimums were checked when it was built; a single band wider than the bar
        // still sticks out.
        for (int k = static_cast<int>(w.size()) - 1; k >= 0 && total > width; --k) {
            const int give = std::min(total - width, w[k] - MinWidth(r, r.bands[rows[ri][k]]));
            w[k] -= give;
            total -= give;
        }
        if (total < width && !w.empty()) w.back() += width - total;
        int x = 0;
        for (size_t k = 0; k < rows[ri].size(); ++k) {
            Band& b = r.bands[rows[ri][k]];
            b.row = static_cast<int>(ri);
            b.rect = RECT{x, y, x + w[k], y + h};
            x += w[k] + Between(hwnd);
        }
        y += h + Between(hwnd);
    }
    for (Band& b : r.bands)
        if (!Visible(b)) b.rect = RECT{0, 0, 0, 0};
    // Drops the gap added after the last row. One row of 22 with the divider and borders gives y =
    // 2 + 22 + 2 = 26 and a height of 24.
    r.height = rows.empty() ? 0 : y - Between(hwnd);
    for (const Band& b : r.bands) {
        // The program may have destroyed the child while the band still holds its handle.
        if (!b.child || !IsWindow(b.child)) continue;
        if (!Visible(b)) {
            ShowWindow(b.child, SW_HIDE);
            continue;
        }
        const int edge = (b.style & RBBS_CHILDEDGE) ? kEdge : 0;
        const int left = b.rect.left + Header(r, b) + edge;
        int ch = static_cast<int>(b.cyMinChild);
        // Only RBBS_VARIABLEHEIGHT stretches the child to the row. Otherwise it keeps cyMinChild
        // and is centred: a child of 22 in a band of 26 starts 2 pixels down.
        if (b.style & RBBS_VARIABLEHEIGHT) ch = b.rect.bottom - b.rect.top - 2 * edge;
        const int top = b.rect.top + (b.rect.bottom - b.rect.top - ch) / 2;
        // This moves and sizes but does not show the child, so a band that becomes visible again
        // needs its own ShowWindow. The width is held at 0 or more for bands narrower than their
        // header and edges.
        SetWindowPos(b.child, nullptr, left, top, std::max<int>(0, b.rect.right - edge - left), ch,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Fits the bar to its parent; a new height goes to the parent.
void Place(HWND hwnd, Rebar& r) {
    // SetWindowPos sends WM_SIZE before it returns, which would come straight back here.
    if (r.placing) return;
    r.placing = true;
    const int oldHeight = r.height;
    RECT wr;
    GetWindowRect(hwnd, &wr);
    HWND parent = GetParent(hwnd);
    const DWORD style = Style(hwnd);
    // With CCS_NORESIZE, or without a parent, the program decides the size and only the inside is
    // arranged.
    if (parent && !(style & CCS_NORESIZE)) {
        RECT pr;
        GetClientRect(parent, &pr);
        // Lay out once at the parent's width to learn the height.
        SetWindowPos(hwnd, nullptr, 0, 0, pr.right, std::max<int>(1, wr.bottom - wr.top),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The height depends on how the rows break, which depends on the width, so this must sit
        // between the two SetWindowPos calls: the first sets the width, the second applies the
        // resulting height.
        Layout(hwnd, r);
        if (style & CCS_NOPARENTALIGN)
            SetWindowPos(hwnd, nullptr, 0, 0, pr.right, r.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        else
            SetWindowPos(hwnd, nullptr, 0, (style & CCS_BOTTOM) == CCS_BOTTOM ? pr.bottom - r.height : 0, pr.right,
                         r.height, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        Layout(hwnd, r);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    // Cleared before the notification so that a parent that resizes the bar in its handler gets a
    // proper new layout. Such a nested call ends by itself once the height stops changing.
    r.placing = false;
    if (oldHeight != r.height) plt_cc::NotifySimple(hwnd, RBN_HEIGHTCHANGE);
}

// Copies just the fields that fMask names and leaves the others alone. An insert therefore starts
// from the Band defaults, while RB_SETBANDINFOW can change one property and keep the rest.
void Store(Band& b, const REBARBANDINFOW* in) {
    const UINT m = in->fMask;
    if (m & RBBIM_STYLE) b.style = in->fStyle;
    if (m & RBBIM_COLORS) b.fore = in->clrFore, b.back = in->clrBack;
    if (m & RBBIM_TEXT) b.text = plt_cc::FromText(in->lpText);
    if (m & RBBIM_IMAGE) b.image = in->iImage;
    if (m & RBBIM_CHILD) b.child = in->hwndChild;
    if (m & RBBIM_CHILDSIZE) {
        b.cxMinChild = in->cxMinChild;
        b.cyMinChild = in->cyMinChild;
        // Callers built for an older, shorter structure end before these fields; cbSize tells
        // whether they exist, and if not the old values stay.
        if (in->cbSize >= offsetof(REBARBANDINFOW, cxIdeal)) {
            b.cyChild = in->cyChild;
            b.cyMaxChild = in->cyMaxChild;
            b.cyIntegral = in->cyIntegral;
        }
    }
    if (m & RBBIM_SIZE) b.cx = in->cx;
    if (m & RBBIM_ID) b.id = in->wID;
    if (m & RBBIM_IDEALSIZE) b.cxIdeal = in->cxIdeal;
    if (m & RBBIM_LPARAM) b.lParam = in->lParam;
    if (m & RBBIM_HEADERSIZE) {
        b.cxHeader = in->cxHeader;
        b.headerSet = true;
    }
}

// The reverse of Store, with two differences: the width is the one laid out, not the one
// requested, and the header is computed when none was set. A hidden band reports a width of 0.
void Load(const Rebar& r, const Band& b, REBARBANDINFOW* out) {
    const UINT m = out->fMask;
    if (m & RBBIM_STYLE) out->fStyle = b.style;
    if (m & RBBIM_COLORS) out->clrFore = b.fore, out->clrBack = b.back;
    if (m & RBBIM_TEXT) plt_cc::CopyOut(b.text, out->lpText, static_cast<int>(out->cch));
    if (m & RBBIM_IMAGE) out->iImage = b.image;
    if (m & RBBIM_CHILD) out->hwndChild = b.child;
    if (m & RBBIM_CHILDSIZE) {
        out->cxMinChild = b.cxMinChild;
        out->cyMinChild = b.cyMinChild;
        out->cyChild = b.cyChild;
        out->cyMaxChild = b.cyMaxChild;
        out->cyIntegral = b.cyIntegral;
    }
    if (m & RBBIM_SIZE) out->cx = static_cast<UINT>(b.rect.right - b.rect.left);
    if (m & RBBIM_ID) out->wID = b.id;
    if (m & RBBIM_IDEALSIZE) out->cxIdeal = b.cxIdeal;
    if (m & RBBIM_LPARAM) out->lParam = b.lParam;
    if (m & RBBIM_HEADERSIZE) out->cxHeader = static_cast<UINT>(Header(r, b));
}

void Paint(HWND hwnd, Rebar& r) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT c;
    GetClientRect(hwnd, &c);
    plt_cc::Fill(dc, c, r.bk == CLR_DEFAULT ? plt_cc::SysColor(COLOR_BTNFACE) : r.bk);
    if (!(Style(hwnd) & CCS_NODIVIDER)) {
        plt_cc::Fill(dc, RECT{0, 0, c.right, 1}, plt_cc::SysColor(COLOR_BTNSHADOW));
        plt_cc::Fill(dc, RECT{0, 1, c.right, 2}, plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
    }
    // The separators go into the gaps that Between leaves in Layout, so both must follow
    // RBS_BANDBORDERS and use kBorder.
    const bool borders = Style(hwnd) & RBS_BANDBORDERS;
    for (const Band& b : r.bands) {
        if (!Visible(b)) continue;
        if (b.back != CLR_DEFAULT) plt_cc::Fill(dc, b.rect, b.back);
        int x = b.rect.left;
        const int hdr = Header(r, b);
        if (hdr >= kGripper && !(b.style & (RBBS_NOGRIPPER | RBBS_FIXEDSIZE))) {
            plt_cc::Frame3D(dc, RECT{x + 2, b.rect.top + 2, x + 5, b.rect.bottom - 2},
                            plt_cc::SysColor(COLOR_BTNHIGHLIGHT), plt_cc::SysColor(COLOR_BTNSHADOW));
            x += kGripper;
        }
        if (!b.text.empty() && !(b.style & RBBS_HIDETITLE))
            plt_cc::Text(dc, b.text, RECT{x, b.rect.top, b.rect.left + hdr, b.rect.bottom},
                         DT_LEFT | DT_VCENTER | DT_SINGLELINE,
                         r.font, b.fore != CLR_DEFAULT ? b.fore : plt_cc::SysColor(COLOR_BTNTEXT));
        if (borders) {
            // The last band of a row normally reaches the right edge, where there is no gap to
            // draw in.
            if (b.rect.right < c.right)
                plt_cc::Frame3D(dc, RECT{b.rect.right, b.rect.top, b.rect.right + kBorder, b.rect.bottom},
                                plt_cc::SysColor(COLOR_BTNSHADOW), plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
            if (b.rect.bottom < c.bottom)
                plt_cc::Frame3D(dc, RECT{b.rect.left, b.rect.bottom, b.rect.right, b.rect.bottom + kBorder},
                                plt_cc::SysColor(COLOR_BTNSHADOW), plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
        }
        if ((b.style & RBBS_CHILDEDGE) && b.child) {
            // Starts at the header, while Layout insets the child by kEdge, which keeps the frame
            // clear of the child at the sides.
            RECT e{b.rect.left + hdr, b.rect.top, b.rect.right, b.rect.bottom};
            plt_cc::Frame3D(dc, e, plt_cc::SysColor(COLOR_BTNSHADOW), plt_cc::SysColor(COLOR_BTNHIGHLIGHT));
        }
    }
    EndPaint(hwnd, &ps);
}

// Returns the index of the visible band whose leftmost kGripper pixels contain the point, or -1.
// Bands without a gripper style, or with a header too narrow to hold one, are passed over.
int GripperAt(const Rebar& r, POINT pt) {
    for (size_t i = 0; i < r.bands.size(); ++i) {
        const Band& b = r.bands[i];
        if (!Visible(b) || (b.style & (RBBS_NOGRIPPER | RBBS_FIXEDSIZE))) continue;
        RECT g{b.rect.left, b.rect.top, b.rect.left + kGripper, b.rect.bottom};
        if (PtInRect(&g, pt) && Header(r, b) >= kGripper) return static_cast<int>(i);
    }
    return -1;
}

// The index must be valid, as the band is read unchecked. dwMask tells the receiver which fields
// are filled in. The receiver's answer is returned, and RBN_BEGINDRAG uses it as a veto.
LRESULT NotifyBand(HWND hwnd, const Rebar& r, UINT code, int index) {
    NMREBAR nm{};
    nm.dwMask = RBNM_ID | RBNM_STYLE | RBNM_LPARAM;
    nm.uBand = static_cast<UINT>(index);
    nm.fStyle = r.bands[index].style;
    nm.wID = r.bands[index].id;
    nm.lParam = r.bands[index].lParam;
    return plt_cc::Notify(hwnd, code, &nm.hdr);
}

}  // namespace

LRESULT CALLBACK plt_cc::RebarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Rebar* r = DataOf<Rebar>(hwnd);
    if (!r && msg != WM_NCCREATE) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Taken before the message is handled, so it is the band count before any insert or delete
    // below.
    const int count = r ? static_cast<int>(r->bands.size()) : 0;
    switch (msg) {
        case WM_NCCREATE: Attach(hwnd, new Rebar); return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_NCDESTROY: Detach<Rebar>(hwnd); return DefWindowProcW(hwnd, msg, wParam, lParam);
        // Paint fills the whole client area, so erasing first would only add flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(hwnd, *r); return 0;
        case WM_SIZE:
            // Either the parent forwarded its own WM_SIZE or we were moved.
            if (!r->placing) Place(hwnd, *r);
            return 0;
        case WM_SETFONT:
            r->font = reinterpret_cast<HFONT>(wParam);
            // The label widths follow the font, so headers, row breaks and the height may all
            // change.
            Place(hwnd, *r);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(r->font);
        case WM_NOTIFY:
        case WM_COMMAND:
            // Bands' children talk to the program, not to us.
            return SendMessageW(NotifyTarget(hwnd), msg, wParam, lParam);
        case WM_LBUTTONDOWN: {
            const int i = GripperAt(*r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            if (i < 0) return 0;
            // A nonzero answer from the parent refuses the drag before any state or capture is
            // set.
            if (NotifyBand(hwnd, *r, RBN_BEGINDRAG, i)) return 0;
            r->dragBand = i;
            r->dragStartX = GET_X_LPARAM(lParam);
            // Dragging a gripper moves the band's left edge: the band before it
            // in the row grows or shrinks.
            int prev = -1;
            for (int k = i - 1; k >= 0; --k)
                if (Visible(r->bands[k]) && r->bands[k].row == r->bands[i].row) {
                    prev = k;
                    break;
                }
            // For the first band of a row there is no neighbour to resize; the capture is still
            // taken, but mouse moves then change nothing.
            r->dragStartCx = prev >= 0 ? static_cast<UINT>(r->bands[prev].rect.right - r->bands[prev].rect.left) : 0;
            SetCapture(hwnd);
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (r->dragBand < 0) return 0;
            const int i = r->dragBand;
            for (int k = i - 1; k >= 0; --k)
                if (Visible(r->bands[k]) && r->bands[k].row == r->bands[i].row) {
                    // Measured from where the drag began, not from the last move, so rounding and
                    // clamping do not add up. A start width of 120 with the press at x 130 and the
                    // mouse now at 150 gives 140.
                    const int cx = static_cast<int>(r->dragStartCx) + GET_X_LPARAM(lParam) - r->dragStartX;
                    // The maximum is taken while the value is signed; a negative width turned into
                    // UINT first would look huge.
                    r->bands[k].cx = static_cast<UINT>(std::max(cx, MinWidth(*r, r->bands[k])));
                    // The dragged band gives up what the other one gains.
                    r->bands[i].cx = 0;
                    // Layout is enough here: row breaks and heights do not use cx, so the height
                    // of the bar cannot change.
                    Layout(hwnd, *r);
                    InvalidateRect(hwnd, nullptr, TRUE);
                    break;
                }
            return 0;
        }
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED: {
            if (r->dragBand < 0) return 0;
            const int i = r->dragBand;
            // Reset before ReleaseCapture, which sends WM_CAPTURECHANGED at once. That message
            // then finds no drag and returns, so the parent gets one RBN_ENDDRAG. Losing the
            // capture in another way ends the drag through the same path.
            r->dragBand = -1;
            if (msg == WM_LBUTTONUP && GetCapture() == hwnd) ReleaseCapture();
            // Bands may have been deleted during the drag, so the index is checked again.
            if (i < static_cast<int>(r->bands.size())) NotifyBand(hwnd, *r, RBN_ENDDRAG, i);
            return 0;
        }
        case RB_INSERTBANDW: {
            const auto* in = reinterpret_cast<const REBARBANDINFOW*>(lParam);
            if (!in) return FALSE;
            // A negative or too large index appends. With 3 bands, -1 and 5 both become 3, and 1
            // inserts before the second band.
            const int at = static_cast<int>(wParam) < 0 || static_cast<int>(wParam) > count ? count : static_cast<int>(wParam);
            Band b;
            Store(b, in);
            r->bands.insert(r->bands.begin() + at, b);
            if (b.child && IsWindow(b.child)) ShowWindow(b.child, (b.style & RBBS_HIDDEN) ? SW_HIDE : SW_SHOWNA);
            Place(hwnd, *r);
            return TRUE;
        }
        case RB_SETBANDINFOW: {
            const auto* in = reinterpret_cast<const REBARBANDINFOW*>(lParam);
            const int i = static_cast<int>(wParam);
            if (!in || i < 0 || i >= count) return FALSE;
            Store(r->bands[i], in);
            Place(hwnd, *r);
            return TRUE;
        }
        case RB_GETBANDINFOW: {
            auto* out = reinterpret_cast<REBARBANDINFOW*>(lParam);
            const int i = static_cast<int>(wParam);
            if (!out || i < 0 || i >= count) return FALSE;
            Load(*r, r->bands[i], out);
            return TRUE;
        }
        case RB_DELETEBAND: {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= count) return FALSE;
            // The child is hidden, not destroyed; it stays with the program. This has to come
            // before the erase, which drops the handle.
            if (r->bands[i].child && IsWindow(r->bands[i].child)) ShowWindow(r->bands[i].child, SW_HIDE);
            r->bands.erase(r->bands.begin() + i);
            Place(hwnd, *r);
            return TRUE;
        }
        case RB_SHOWBAND: {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= count) return FALSE;
            if (lParam)
                r->bands[i].style &= ~RBBS_HIDDEN;
            else
                r->bands[i].style |= RBBS_HIDDEN;
            // Layout hides children of hidden bands but does not show the others again, so the
            // change is made here.
            if (r->bands[i].child && IsWindow(r->bands[i].child)) ShowWindow(r->bands[i].child, lParam ? SW_SHOWNA : SW_HIDE);
            Place(hwnd, *r);
            return TRUE;
        }
        case RB_GETBANDCOUNT: return count;
        case RB_GETROWCOUNT: return static_cast<LRESULT>(r->rowHeights.size());
        // wParam is a band index, not a row index; the answer is the height of the row that holds
        // the band.
        case RB_GETROWHEIGHT: {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= count) return 0;
            const int row = r->bands[i].row;
            return row < static_cast<int>(r->rowHeights.size()) ? r->rowHeights[row] : 0;
        }
        case RB_GETBARHEIGHT: return r->height;
        case RB_GETRECT: {
            const int i = static_cast<int>(wParam);
            auto* out = reinterpret_cast<RECT*>(lParam);
            if (i < 0 || i >= count || !out) return FALSE;
            *out = r->bands[i].rect;
            return TRUE;
        }
        case RB_GETBANDBORDERS: {
            const int i = static_cast<int>(wParam);
            auto* out = reinterpret_cast<RECT*>(lParam);
            if (i < 0 || i >= count || !out) return 0;
            const int edge = (r->bands[i].style & RBBS_CHILDEDGE) ? kEdge : 0;
            *out = RECT{Header(*r, r->bands[i]) + edge, edge, edge, edge};
            return 0;
        }
        // With duplicate ids the first band wins.
        case RB_IDTOINDEX:
            for (int i = 0; i < count; ++i)
                if (r->bands[i].id == static_cast<UINT>(wParam)) return i;
            return -1;
        case RB_MAXIMIZEBAND:
        case RB_MINIMIZEBAND: {
            const int i = static_cast<int>(wParam);
            if (i < 0 || i >= count) return 0;
            Band& b = r->bands[i];
            if (msg == RB_MINIMIZEBAND) {
                // The band falls to its minimum, though the last band of a row still takes any
                // space left over.
                b.cx = 0;
            } else {
                // Every other band of the row goes down to its minimum.
                for (Band& o : r->bands)
                    if (&o != &b && o.row == b.row) o.cx = static_cast<UINT>(MinWidth(*r, o));
                RECT c;
                GetClientRect(hwnd, &c);
                // cxIdeal covers the child alone, so the header is added. Without an ideal width
                // the band asks for the whole bar and Layout trims it: 300 beside a minimum of 50
                // in a bar of 300, without borders, ends at 250.
                b.cx = (lParam && b.cxIdeal) ? b.cxIdeal + static_cast<UINT>(Header(*r, b)) : static_cast<UINT>(c.right);
            }
            Layout(hwnd, *r);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case RB_SETBKCOLOR: {
            const COLORREF old = r->bk;
            r->bk = static_cast<COLORREF>(lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        // Reports the colour that Paint really uses, so CLR_DEFAULT comes back as the system face
        // colour.
        case RB_GETBKCOLOR: return r->bk == CLR_DEFAULT ? SysColor(COLOR_BTNFACE) : r->bk;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
