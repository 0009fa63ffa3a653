// "Button": push buttons, check boxes, radio buttons, group boxes and
// owner-drawn buttons over QPushButton, QCheckBox, QRadioButton and
// QGroupBox. Qt's own check logic and radio exclusivity are replaced by the
// Windows rules: only the automatic kinds change state when clicked, and an
// automatic radio button clears the others of its WS_GROUP group.
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include "platform/gui/std_controls.h"

namespace plt_ctl {

namespace {

// The type is a number in the low style bits, not a set of flags, so it is masked out and compared
// whole: BS_AUTORADIOBUTTON | BS_MULTILINE is 0x2009 and gives 9.
DWORD TypeOf(DWORD style) { return style & BS_TYPEMASK; }

bool IsPush(DWORD type) {
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_PUSHBOX || type == BS_USERBUTTON;
}
// Covers the manual kinds as well as the automatic ones; Advance is what tells them apart.
bool IsCheck(DWORD type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}
bool IsRadio(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

class ButtonControl;

// The state change a click makes, for the automatic kinds only.
void Advance(ButtonControl* c);

// Qt calls nextCheckState when the widget itself is clicked, before it emits clicked. Overriding
// it swaps Qt's toggle for Advance, so manual kinds keep their state and the program already reads
// the new one when BN_CLICKED arrives.
template <class Base>
class WinButton : public Base {
public:
    explicit WinButton(ButtonControl* c) : control(c) {}
    ButtonControl* control;

protected:
    void nextCheckState() override { Advance(control); }
};

class OwnerDrawButton : public QPushButton {
public:
    explicit OwnerDrawButton(Control* c) : control(c) {}
    Control* control;

protected:
    // The base paintEvent is not called, so the whole face is the image DrawItem returns for the
    // current down, focus and enabled state.
    void paintEvent(QPaintEvent*) override {
        UINT state = 0;
        if (isDown()) state |= ODS_SELECTED;
        if (hasFocus()) state |= ODS_FOCUS;
        if (!isEnabled()) state |= ODS_DISABLED;
        const QImage image =
            DrawItem(control, ODT_BUTTON, 0, ODA_DRAWENTIRE, state, size(), 0, ToQColor(GetSysColor(COLOR_BTNFACE)));
        QPainter p(this);
        p.drawImage(0, 0, image);
    }
};

class ButtonControl : public Control {
public:
    using Control::Control;

    QWidget* Build(const CREATESTRUCTW& cs) override {
        // lpszName may hold a small resource number instead of a pointer, which must not be read
        // as a string.
        text = (cs.lpszName && !IS_INTRESOURCE(cs.lpszName)) ? ToQ(cs.lpszName) : QString();
        const DWORD type = TypeOf(static_cast<DWORD>(cs.style));
        QAbstractButton* b = nullptr;
        if (type == BS_GROUPBOX) {
            auto* g = new QGroupBox;
            g->setFocusPolicy(Qt::NoFocus);
            // A group box usually surrounds other controls, so clicks have to pass through it.
            // Attached does the same for the host window's widget, and WM_NCHITTEST answers
            // HTTRANSPARENT.
            g->setAttribute(Qt::WA_TransparentForMouseEvents);
            group = g;
            SetText();
            return g;
        }
        if (type == BS_OWNERDRAW) {
            b = new OwnerDrawButton(this);
        } else if (IsCheck(type)) {
            auto* box = new WinButton<QCheckBox>(this);
            box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            b = box;
        } else if (IsRadio(type)) {
            auto* radio = new WinButton<QRadioButton>(this);
            // With Qt's exclusivity on, setChecked(false) on the checked button of a set is
            // ignored, and ClearGroup could not clear it.
            radio->setAutoExclusive(false);
            b = radio;
        } else {
            auto* push = new QPushButton;
            // An auto-default button would become the default by taking focus; here only the style
            // and BM_SETSTYLE decide that.
            push->setAutoDefault(false);
            push->setDefault(type == BS_DEFPUSHBUTTON);
            b = push;
        }
        b->setFocusPolicy(Qt::StrongFocus);
        button = b;
        SetText();
        // Serves clicks that Qt makes itself. Click() notifies directly and doesn't go through
        // this signal, so each click is reported once.
        QObject::connect(b, &QAbstractButton::clicked, this, [this] { Notify(BN_CLICKED); });
        return b;
    }

    void Attached() override {
        if (group)
            if (QWidget* host = plt_gui::WidgetOf(hwnd)) host->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    UINT ColorMessage() const override {
        const DWORD type = TypeOf(Style());
        return IsPush(type) || type == BS_OWNERDRAW ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC;
    }

    void ApplyColors(const Colors& c) override {
        // Push buttons keep the button face, as themed Windows buttons do.
        if (ColorMessage() == WM_CTLCOLORBTN) return;
        Control::ApplyColors(c);
    }

    // Wrapping depends on the font's metrics, so the text is laid out again after the new font is
    // set.
    void ApplyFont(const QFont& f) override {
        Control::ApplyFont(f);
        SetText();
    }

    QWidget* KeyWidget() const override { return button; }

    // Text as shown: BS_MULTILINE wraps at the control's width.
    void SetText() {
        // Starts from the unwrapped text each time, so line breaks from an earlier layout don't
        // pile up.
        QString shown = text;
        if ((Style() & BS_MULTILINE) && widget) {
            const QFontMetrics fm(widget->font());
            // Leaves out room for the frame, or for the larger check mark of the other kinds; the
            // floor of 8 keeps the width positive in a tiny control.
            const int width = std::max(8, widget->width() - (IsPush(TypeOf(Style())) ? 8 : 24));
            QString out, line;
            for (const QString& word : text.split(QLatin1Char(' '))) {
                const QString tryLine = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                // The & that marks a shortcut letter isn't counted. At a width of 60, if "Use
                // large" measures 50 and "Use large icons" 75, the result is "Use large" and
                // "icons" on two lines. A single word that is too wide stays whole on its own
                // line.
                if (!line.isEmpty() && fm.horizontalAdvance(QString(tryLine).remove(QLatin1Char('&'))) > width) {
                    out += line + QLatin1Char('\n');
                    line = word;
                } else {
                    line = tryLine;
                }
            }
            shown = out + line;
        }
        if (group) group->setTitle(shown);
        if (button) button->setText(shown);
    }

    int Check() const {
        if (auto* box = qobject_cast<QCheckBox*>(button.data())) {
            switch (box->checkState()) {
                case Qt::Checked: return BST_CHECKED;
                case Qt::PartiallyChecked: return BST_INDETERMINATE;
                default: return BST_UNCHECKED;
            }
        }
        if (auto* radio = qobject_cast<QRadioButton*>(button.data())) return radio->isChecked() ? BST_CHECKED : 0;
        return BST_UNCHECKED;
    }

    void SetCheck(int state) {
        if (auto* box = qobject_cast<QCheckBox*>(button.data())) {
            // Qt turns a box tristate when it is set to PartiallyChecked, so a two-state box takes
            // the plain check instead.
            if (state == BST_INDETERMINATE && !box->isTristate()) state = BST_CHECKED;
            box->setCheckState(state == BST_CHECKED         ? Qt::Checked
                               : state == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                            : Qt::Unchecked);
        } else if (auto* radio = qobject_cast<QRadioButton*>(button.data())) {
            radio->setChecked(state == BST_CHECKED);
        }
    }

    // The other automatic radio buttons between the WS_GROUP marks lose
    // their check.
    void ClearGroup() {
        // Among siblings A (WS_GROUP), B, C, D (WS_GROUP), a click on C walks back to A, then
        // clears A and B, skips C and stops at D. Without a parent there is no group to walk.
        HWND parent = GetParent(hwnd);
        if (!parent) return;
        HWND first = hwnd;
        while (!(GetWindowLongW(first, GWL_STYLE) & WS_GROUP)) {
            HWND prev = GetWindow(first, GW_HWNDPREV);
            if (!prev) break;
            first = prev;
        }
        for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
            // The first window carries the mark that opens the group, so only a later mark ends
            // it.
            if (h != first && (GetWindowLongW(h, GWL_STYLE) & WS_GROUP)) break;
            if (h == hwnd) continue;
            // The dialog code is asked first because the low style bits mean something else in
            // other window classes, where they could equal BS_AUTORADIOBUTTON by chance.
            if ((SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) &&
                TypeOf(static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE))) == BS_AUTORADIOBUTTON)
                SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }

    // The state advances before the notification, so a handler that sends BM_GETCHECK sees the
    // result of the click.
    void Click() {
        if (!IsWindowEnabled(hwnd)) return;
        if (button) {
            const DWORD type = TypeOf(Style());
            if (IsCheck(type) || IsRadio(type)) Advance(this);
        }
        Notify(BN_CLICKED);
    }

    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        const DWORD type = TypeOf(Style());
        switch (msg) {
            case WM_GETDLGCODE:
                if (type == BS_GROUPBOX) return DLGC_STATIC;
                if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                if (IsPush(type)) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
                if (IsRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
                return DLGC_BUTTON;
            case WM_NCHITTEST: return type == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
            case WM_SETTEXT: {
                // The window's own text is stored first, then the copy that SetText lays out.
                const LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
                text = ToQ(reinterpret_cast<LPCWSTR>(lParam));
                SetText();
                return r;
            }
            case BM_GETCHECK: return Check();
            // Sends no BN_CLICKED, since Qt's clicked signal is not emitted for a state set by
            // code; ClearGroup relies on this to clear siblings silently.
            case BM_SETCHECK: SetCheck(static_cast<int>(wParam)); return 0;
            // Adds the pushed and focus bits to the check state: a checked box with the focus
            // gives 1 | 8 = 9.
            case BM_GETSTATE: {
                LRESULT s = Check();
                if (button && button->isDown()) s |= BST_PUSHED;
                if (GetFocus() == hwnd) s |= BST_FOCUS;
                return s;
            }
            case BM_SETSTATE:
                if (button) button->setDown(wParam != 0);
                return 0;
            case BM_SETSTYLE: {
                const DWORD now = Style();
                // Only the low word is replaced, which holds the BS_ bits; WS_GROUP and the other
                // window styles lie above it. The Qt widget stays the one Build made.
                plt_gui::ChangeStyle(hwnd, LOWORD(wParam), now & 0xFFFF);
                if (auto* push = qobject_cast<QPushButton*>(button.data()))
                    push->setDefault(TypeOf(static_cast<DWORD>(wParam)) == BS_DEFPUSHBUTTON);
                if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
                return 0;
            }
            case BM_CLICK:
                // As Windows does: the button gets the mouse messages, so a
                // subclass sees them, and the button clicks on the release.
                SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
                SendMessageW(hwnd, WM_LBUTTONUP, 0, 0);
                return 0;
            case WM_LBUTTONDOWN:
                if (type == BS_GROUPBOX) return 0;
                pressed = true;
                if (button) button->setDown(true);
                return 0;
            case WM_LBUTTONUP:
                // A release counts only after a press on this control, so a button let go here
                // after being pressed elsewhere does nothing.
                if (!pressed) return 0;
                pressed = false;
                if (button) button->setDown(false);
                // Comes last because the notification runs program code; pressed and the down look
                // are already reset by then.
                Click();
                return 0;
            case WM_SETFOCUS:
                if (Style() & BS_NOTIFY) Notify(BN_SETFOCUS);
                return 0;
            case WM_KILLFOCUS:
                if (Style() & BS_NOTIFY) Notify(BN_KILLFOCUS);
                if (button && button->isDown()) button->setDown(false);
                return 0;
            // The replayed space bar makes Qt click the widget, so the state changes through
            // nextCheckState and the notification through the clicked signal, not through Click().
            case WM_KEYDOWN:
            case WM_KEYUP:
                // The space bar presses the button; Enter is the dialog's.
                if (wParam == VK_SPACE) ReplayKey(msg, wParam, lParam);
                return 0;
            case WM_CHAR: return 0;
            default: return Common(msg, wParam, lParam);
        }
    }

    // The text as the program gave it, with & marks and no added line breaks.
    QString text;
    // Build sets either this or group, never both, so code that uses one must allow for null.
    QPointer<QAbstractButton> button;
    QPointer<QGroupBox> group;
    bool pressed = false;
};

void Advance(ButtonControl* c) {
    const DWORD type = TypeOf(c->Style());
    const int now = c->Check();
    switch (type) {
        case BS_AUTOCHECKBOX: c->SetCheck(now == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED); break;
        case BS_AUTO3STATE:
            // Cycles unchecked, checked, indeterminate and back to unchecked.
            c->SetCheck(now == BST_UNCHECKED ? BST_CHECKED : now == BST_CHECKED ? BST_INDETERMINATE : BST_UNCHECKED);
            break;
        case BS_AUTORADIOBUTTON:
            // ClearGroup skips the clicked button, so its own check is set here; clicking one that
            // is already checked leaves it checked.
            c->SetCheck(BST_CHECKED);
            c->ClearGroup();
            break;
        default: break;  // the program decides
    }
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ClassProc<ButtonControl>(hwnd, msg, wParam, lParam);
}

}  // namespace plt_ctl
