// Scroll bars: the "ScrollBar" control and the bars of any window with
// WS_VSCROLL/WS_HSCROLL, both over QScrollBar.
//
// A Windows scroll bar never moves by itself: it reports what the user did
// (WM_HSCROLL/WM_VSCROLL with an SB_ code) and the owner sets the new
// position. Qt's slider moves first, so each action is undone at once and
// the thumb shows the owner's position again; only while the thumb is
// dragged does it follow the mouse (SB_THUMBTRACK).
#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <unordered_map>

#include "platform/gui/gdi_internal.h"
#include "platform/gui/std_controls.h"

namespace plt_ctl {

namespace {

// One bar: the Windows numbers and the Qt widget showing them.
class Bar : public QObject {
public:
    Bar(HWND owner, bool vertical, bool control) : owner(owner), vertical(vertical), control(control) {
        if (!control) si.nMax = 100;  // a window's bars start with 0..100
    }

    // For a ScrollBar control this is the control's own window, and Report looks up its parent;
    // for a window's bar it is the scrolled window itself.
    HWND owner;
    bool vertical;
    bool control;  // a ScrollBar control: reports go to its parent
    // The owner's numbers; the slider is only a view of them. nPos changes in Set alone, never
    // because the slider moved, and nTrackPos holds the last position reported with SB_THUMBTRACK.
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    // A window's bar is a child widget of its host and dies with it. The QPointer then turns null,
    // Show and Action do nothing, and the next Sync builds a new slider.
    QPointer<QScrollBar> bar;
    // Set by Action and cleared by End, so a button held down through many repeated steps still
    // ends in a single SB_ENDSCROLL.
    bool acting = false;
    // While this is set, Show leaves the slider where it is and Get answers SIF_TRACKPOS with
    // nTrackPos instead of nPos.
    bool tracking = false;
    bool enabled = true;

    // The highest position still shows a full last page: range 0..100 with page 10 gives 100 - 9 =
    // 91. Page 0 counts like page 1 and gives 100, and the result never falls below nMin.
    int MaxPos() const { return std::max(si.nMin, si.nMax - std::max(static_cast<int>(si.nPage) - 1, 0)); }

    void Attach(QScrollBar* b) {
        bar = b;
        bar->setTracking(true);
        bar->installEventFilter(this);
        QObject::connect(bar, &QAbstractSlider::actionTriggered, this, [this](int a) { Action(a); });
        QObject::connect(bar, &QAbstractSlider::sliderReleased, this, [this] { Released(); });
        // Numbers may have been set before there was a slider, so they are copied into it now.
        Show();
    }

    void Show() {
        if (!bar) return;
        // These calls write the owner's numbers, not a user's change, so the slider must not
        // signal them to anyone.
        const QSignalBlocker block(bar);
        // Qt's maximum is the last position, not the end of the content, so it gets MaxPos() and
        // not nMax.
        bar->setRange(si.nMin, MaxPos());
        bar->setPageStep(std::max<int>(1, static_cast<int>(si.nPage)));
        bar->setSingleStep(1);
        // An owner that sets nPos in answer to SB_THUMBTRACK must not pull the thumb away from the
        // mouse; End calls Show again once tracking is off.
        if (!tracking) bar->setValue(si.nPos);
        bar->setEnabled(enabled && si.nMax > si.nMin);
    }

    // SendMessageW returns only after the owner has handled the report, so the owner usually calls
    // back into Set and Show from inside this call. Only 16 bits of the position fit into the
    // message: 70000 arrives as 4464, and the owner gets the full number by asking for
    // SIF_TRACKPOS during the drag.
    void Report(int code, int pos) {
        HWND target = control ? GetParent(owner) : owner;
        if (!target) return;
        const UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
        SendMessageW(target, msg, MAKEWPARAM(static_cast<WORD>(code), static_cast<WORD>(pos)),
                     control ? reinterpret_cast<LPARAM>(owner) : 0);
    }

    // Qt emits actionTriggered when the slider position has moved but the value has not followed
    // yet. Putting the position back at this point therefore cancels the move before it becomes
    // the value.
    void Action(int action) {
        if (!bar) return;
        int code = -1;
        switch (action) {
            // The SB_ codes for up and down have the same values as those for left and right, so
            // one table serves both directions.
            case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
            case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
            case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
            case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
            case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
            case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
            case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
            default: return;
        }
        std::unique_ptr<plt_gui::HandlerScope> scope;
        if (plt_gui::WindowWidget* host = plt_gui::WidgetOf(owner)) scope = std::make_unique<plt_gui::HandlerScope>(host);
        // Set before the report goes out, since End sends nothing unless an action is open.
        acting = true;
        if (code == SB_THUMBTRACK) {
            tracking = true;
            // The dragged position is kept in nTrackPos, and nPos stays as it was until the owner
            // calls Set. The slider is not put back here, so the thumb stays under the mouse.
            si.nTrackPos = bar->sliderPosition();
            Report(code, si.nTrackPos);
            return;
        }
        // The owner moves the bar, not Qt.
        bar->setSliderPosition(si.nPos);
        // The position sent is the one before the step; the owner works out the new one from the
        // code and sets it.
        Report(code, si.nPos);
    }

    void Released() {
        if (!tracking) return;
        // Cleared before the report, so that the position the owner sets in answer to
        // SB_THUMBPOSITION reaches the slider through Show.
        tracking = false;
        std::unique_ptr<plt_gui::HandlerScope> scope;
        if (plt_gui::WindowWidget* host = plt_gui::WidgetOf(owner)) scope = std::make_unique<plt_gui::HandlerScope>(host);
        Report(SB_THUMBPOSITION, si.nTrackPos);
        End();
    }

    // Closes an action, whether the mouse, a released thumb or a key began it. The final Show puts
    // the thumb on nPos: if it was dragged from 10 to 40 and the owner ignored the reports, it
    // goes back to 10.
    void End() {
        if (!acting) return;
        acting = false;
        Report(SB_ENDSCROLL, 0);
        Show();
    }

    // Ends clicks on the arrows and the trough; a dragged thumb ends in Released instead, hence
    // the test of tracking. It returns false so that the slider still gets the event.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
            acting && !tracking) {
            QPointer<Bar> self(this);
            // A filter sees the release before the slider does. Queuing the call lets the slider
            // finish with the button first, and SB_ENDSCROLL follows.
            QMetaObject::invokeMethod(this, [self] { if (self) self->End(); }, Qt::QueuedConnection);
        }
        return false;
    }

    // Without redraw the numbers change and the bar on screen keeps showing
    // the old ones until a later call redraws it, as Windows does.
    int Set(const SCROLLINFO& in, bool redraw = true) {
        if (in.fMask & SIF_RANGE) {
            si.nMin = in.nMin;
            // A maximum below the minimum gives an empty range at nMin.
            si.nMax = std::max(in.nMin, in.nMax);
        }
        // Range, page and position are taken in this order because each is limited by the one
        // before. With range 0..100 a page of 500 becomes 101, which leaves 0 as the only
        // position.
        if (in.fMask & SIF_PAGE) si.nPage = std::min<UINT>(in.nPage, static_cast<UINT>(si.nMax - si.nMin + 1));
        if (in.fMask & SIF_POS) si.nPos = in.nPos;
        // Done even without SIF_POS, since a new range or page can push the old position out:
        // position 80 becomes 50 when the range shrinks to 0..50 with no page.
        si.nPos = std::clamp(si.nPos, si.nMin, MaxPos());
        if (redraw) Show();
        return si.nPos;
    }

    // Writes just the fields that fMask asks for; the caller's other fields keep their contents.
    void Get(SCROLLINFO* out) const {
        if (out->fMask & SIF_RANGE) {
            out->nMin = si.nMin;
            out->nMax = si.nMax;
        }
        if (out->fMask & SIF_PAGE) out->nPage = si.nPage;
        if (out->fMask & SIF_POS) out->nPos = si.nPos;
        if (out->fMask & SIF_TRACKPOS) out->nTrackPos = tracking ? si.nTrackPos : si.nPos;
    }
};

// ---- The control ---------------------------------------------------------------------------------
class ScrollControl : public Control {
public:
    using Control::Control;

    QWidget* Build(const CREATESTRUCTW& cs) override {
        const bool vertical = cs.style & SBS_VERT;
        bar = std::make_unique<Bar>(hwnd, vertical, true);
        auto* q = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal);
        q->setFocusPolicy((cs.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
        bar->Attach(q);
        return q;
    }

    UINT ColorMessage() const override { return WM_CTLCOLORSCROLLBAR; }
    void ApplyColors(const Colors&) override {}

    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
            case WM_GETDLGCODE: return 0;
            case WM_KEYDOWN:
                ReplayKey(msg, wParam, lParam);
                return 0;
            // A held key can repeat its step many times; letting it go closes the action. End does
            // nothing if the key started none.
            case WM_KEYUP:
                bar->End();
                return 0;
            case WM_CHAR: return 0;
            case SBM_SETSCROLLINFO: {
                auto* in = reinterpret_cast<const SCROLLINFO*>(lParam);
                if (!in) return 0;
                if (in->fMask & SIF_DISABLENOSCROLL) bar->enabled = true;
                return bar->Set(*in, wParam != 0);
            }
            case SBM_GETSCROLLINFO: {
                auto* out = reinterpret_cast<SCROLLINFO*>(lParam);
                if (!out) return FALSE;
                bar->Get(out);
                return TRUE;
            }
            case SBM_SETPOS: {
                // SBM_SETPOS answers with the previous position, while SBM_SETSCROLLINFO answers
                // with the new, limited one, so the old value is read before Set.
                const int old = bar->si.nPos;
                SCROLLINFO in{sizeof in, SIF_POS, 0, 0, 0, static_cast<int>(wParam), 0};
                bar->Set(in, lParam != 0);
                return old;
            }
            case SBM_GETPOS: return bar->si.nPos;
            case SBM_SETRANGE:
            case SBM_SETRANGEREDRAW: {
                const int old = bar->si.nPos;
                SCROLLINFO in{sizeof in, SIF_RANGE, static_cast<int>(wParam), static_cast<int>(lParam), 0, 0, 0};
                bar->Set(in, msg == SBM_SETRANGEREDRAW);
                return old;
            }
            case SBM_GETRANGE:
                if (wParam) *reinterpret_cast<int*>(wParam) = bar->si.nMin;
                if (lParam) *reinterpret_cast<int*>(lParam) = bar->si.nMax;
                return 0;
            case SBM_ENABLE_ARROWS:
                // QScrollBar has one enabled state for the whole bar, so disabling a single arrow
                // leaves it enabled.
                bar->enabled = wParam != ESB_DISABLE_BOTH;
                bar->Show();
                return TRUE;
            default: return Common(msg, wParam, lParam);
        }
    }

    std::unique_ptr<Bar> bar;
};

// ---- The bars of windows ---------------------------------------------------------------------------
class WindowBars : public QObject {
public:
    // Both sets of numbers exist from the start, but a QScrollBar is made only when Sync first has
    // to show it. A window can thus be given a range before it has a bar.
    explicit WindowBars(HWND h) : hwnd(h), vert(h, true, false), horz(h, false, false) {}
    HWND hwnd;
    Bar vert;
    Bar horz;
    QPointer<QWidget> host;

    // Brings the sliders in line with the window's style and client area; it must run after either
    // changes. Without a host widget it does nothing.
    void Sync() {
        plt_gui::WindowWidget* w = plt_gui::WidgetOf(hwnd);
        if (!w) return;
        // The filter goes on once per host widget, and again when the window has a different one.
        if (host != w) {
            host = w;
            w->installEventFilter(this);
        }
        const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
        const QPoint off = w->ClientOffset();
        const QSize client = plt_gui::ClientSize(hwnd);
        auto place = [&](Bar& b, bool shown, const QRect& r) {
            if (shown && !b.bar) {
                auto* q = new QScrollBar(b.vertical ? Qt::Vertical : Qt::Horizontal, w);
                // A click on a window's bar must not take the keyboard focus from the window.
                q->setFocusPolicy(Qt::NoFocus);
                b.Attach(q);
            }
            if (!b.bar) return;
            b.bar->setGeometry(r);
            b.bar->setVisible(shown);
            b.Show();
        };
        // The bars lie just outside the client area. With a 200x100 client at offset (2,20), the
        // vertical bar starts at (202,20) and is 100 high, and the horizontal one starts at
        // (2,120) and is 200 wide.
        place(vert, style & WS_VSCROLL,
              QRect(off.x() + client.width(), off.y(), plt_gui::kScrollBar, client.height()));
        place(horz, style & WS_HSCROLL,
              QRect(off.x(), off.y() + client.height(), client.width(), plt_gui::kScrollBar));
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == host && e->type() == QEvent::Resize) Sync();
        return false;
    }
};

std::unordered_map<HWND, std::unique_ptr<WindowBars>>& Bars() {
    // Allocated and never freed, so no destructor touches Qt objects while the process exits.
    static auto* bars = new std::unordered_map<HWND, std::unique_ptr<WindowBars>>;
    return *bars;
}

WindowBars* BarsOf(HWND hwnd, bool make) {
    auto it = Bars().find(hwnd);
    if (it != Bars().end()) return it->second.get();
    // New bars are QObjects tied to widgets, so they are made on the GUI thread only. Elsewhere a
    // window without an entry gives null, which callers must check.
    if (!make || !IsWindow(hwnd) || !plt_gui::OnGuiThread()) return nullptr;
    auto* b = new WindowBars(hwnd);
    Bars()[hwnd].reset(b);
    return b;
}

// Shows or hides a window bar: the client area changes, WM_SIZE follows.
void SetShown(HWND hwnd, DWORD bit, bool show) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    // SetScrollInfo comes here on each range or page change, so an unchanged style must not cause
    // another frame change.
    if (bool(style & bit) == show) return;
    plt_gui::ChangeStyle(hwnd, show ? bit : 0, show ? 0 : bit);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (ControlOf(hwnd)) return;
    if (WindowBars* b = BarsOf(hwnd, true)) b->Sync();
}

// Anything but SB_VERT means the horizontal bar, so callers have to sort out SB_CTL and unknown
// values first.
Bar* WindowBar(HWND hwnd, int which) {
    WindowBars* b = BarsOf(hwnd, true);
    if (!b) return nullptr;
    return which == SB_VERT ? &b->vert : &b->horz;
}

}  // namespace

void WindowBarsCreated(HWND hwnd) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    if (!(style & (WS_VSCROLL | WS_HSCROLL))) return;
    if (WindowBars* b = BarsOf(hwnd, true)) b->Sync();
}

// Drops the numbers and the signal connections; the sliders themselves belong to the host widget.
void WindowBarsGone(HWND hwnd) { Bars().erase(hwnd); }

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ClassProc<ScrollControl>(hwnd, msg, wParam, lParam);
}

}  // namespace plt_ctl

using namespace plt_ctl;

int SetScrollInfo(HWND hwnd, int which, LPCSCROLLINFO info, BOOL redraw) {
    if (!info || !IsWindow(hwnd)) return 0;
    if (which == SB_CTL) return static_cast<int>(SendMessageW(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info)));
    if (which != SB_VERT && which != SB_HORZ) return 0;
    Bar* b = WindowBar(hwnd, which);
    if (!b) return 0;
    const int pos = b->Set(*info, redraw != FALSE);
    // A call that sets only the position skips this, so it neither shows nor hides the bar.
    if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
        // A bar with nothing to scroll goes away, or greys out when asked to
        // stay.
        const bool needed = b->si.nMax > b->si.nMin &&
                            (b->si.nPage == 0 || static_cast<int>(b->si.nPage) <= b->si.nMax - b->si.nMin);
        // With range 0..100 a page of 100 still leaves positions 0 and 1, so the bar is needed; a
        // page of 101 shows everything and it is not.
        b->enabled = needed;
        if (needed || !(info->fMask & SIF_DISABLENOSCROLL))
            SetShown(hwnd, which == SB_VERT ? WS_VSCROLL : WS_HSCROLL, needed);
        // SetShown stops early when the style already fits, so the new enabled state has to be
        // pushed to the slider here.
        if (redraw) b->Show();
    }
    return pos;
}

BOOL GetScrollInfo(HWND hwnd, int which, LPSCROLLINFO info) {
    if (!info || !IsWindow(hwnd)) return FALSE;
    if (which == SB_CTL) return static_cast<BOOL>(SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
    if (which != SB_VERT && which != SB_HORZ) return FALSE;
    Bar* b = WindowBar(hwnd, which);
    if (!b) return FALSE;
    b->Get(info);
    return TRUE;
}

int SetScrollPos(HWND hwnd, int which, int pos, BOOL redraw) {
    SCROLLINFO old{sizeof old, SIF_POS, 0, 0, 0, 0, 0};
    // Read before the write, because SetScrollInfo returns the new position and this function the
    // old one. If the read fails, the result stays 0.
    GetScrollInfo(hwnd, which, &old);
    SCROLLINFO in{sizeof in, SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(hwnd, which, &in, redraw);
    return old.nPos;
}

int GetScrollPos(HWND hwnd, int which) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(hwnd, which, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int which, int minPos, int maxPos, BOOL redraw) {
    SCROLLINFO in{sizeof in, SIF_RANGE, minPos, maxPos, 0, 0, 0};
    // Goes through SetScrollInfo, so equal limits also hide the bar.
    SetScrollInfo(hwnd, which, &in, redraw);
    return IsWindow(hwnd);
}

BOOL GetScrollRange(HWND hwnd, int which, int* minPos, int* maxPos) {
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(hwnd, which, &si)) return FALSE;
    if (minPos) *minPos = si.nMin;
    if (maxPos) *maxPos = si.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int which, BOOL show) {
    if (!IsWindow(hwnd)) return FALSE;
    if (which == SB_CTL) {
        ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
        return TRUE;
    }
    if (which == SB_VERT || which == SB_BOTH) SetShown(hwnd, WS_VSCROLL, show != FALSE);
    if (which == SB_HORZ || which == SB_BOTH) SetShown(hwnd, WS_HSCROLL, show != FALSE);
    return TRUE;
}

BOOL EnableScrollBar(HWND hwnd, UINT which, UINT arrows) {
    if (!IsWindow(hwnd)) return FALSE;
    if (which == SB_CTL) return static_cast<BOOL>(SendMessageW(hwnd, SBM_ENABLE_ARROWS, arrows, 0));
    for (int w : {SB_VERT, SB_HORZ}) {
        if (which != SB_BOTH && static_cast<int>(which) != w) continue;
        if (Bar* b = WindowBar(hwnd, w)) {
            // Holds until the next range or page given to SetScrollInfo, which decides enabled
            // anew.
            b->enabled = arrows != ESB_DISABLE_BOTH;
            b->Show();
        }
    }
    return TRUE;
}

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect,
                   UINT flags) {
    RECT client;
    if (!GetClientRect(hwnd, &client)) return ERROR;
    const QRect c = plt_gui::ToQRect(client);
    const QRect source = scroll ? plt_gui::ToQRect(*scroll).intersected(c) : c;
    const QRect bounds = clip ? plt_gui::ToQRect(*clip).intersected(c) : c;
    // Children move only with SW_SCROLLCHILDREN; ScrollWindow moves them
    // when given no rectangle.
    const RECT* rect = (flags & SW_SCROLLCHILDREN) ? scroll : (scroll ? scroll : &client);
    if (!ScrollWindow(hwnd, dx, dy, rect, clip)) return ERROR;
    // What the source covered and its moved copy does not. A 100x80 client scrolled by dy = -10
    // leaves the bottom strip, rows 70 to 79.
    const QRegion uncovered = QRegion(source).intersected(bounds) - QRegion(source.translated(dx, dy)).intersected(bounds);
    if (update) {
        HRGN r = PLT_CreateRegion(uncovered);
        // Copied into the caller's region so that its handle stays valid; the temporary one is
        // deleted here.
        CombineRgn(update, r, nullptr, RGN_COPY);
        DeleteObject(r);
    }
    if (updateRect) *updateRect = plt_gui::FromQRect(uncovered.boundingRect());
    if (uncovered.isEmpty()) return NULLREGION;
    // Scrolling along one axis leaves one strip, while a diagonal scroll leaves an L of two
    // rectangles.
    return uncovered.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
