// "ComboBox" over QComboBox: drop-down lists, drop-downs with an edit field,
// owner-drawn fixed items (WM_MEASUREITEM once at creation, WM_DRAWITEM for
// every item and the selection field, each drawn on a DC of the GDI layer).
//
// Qt changes the current item before it closes the list; the notifications
// of a closing list are sent once Qt is done, in the Windows order:
// CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE (or CBN_SELENDCANCEL, CBN_CLOSEUP).
#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "platform/gui/std_controls.h"

namespace plt_ctl {

namespace {

constexpr int kDataRole = Qt::UserRole + 1;

class ComboControl;

// The application's style, except that a dropped list opens below its field
// with the rows the window's height leaves for it, scrolling beyond them (the
// Fusion style would open a list of every row over the field, as tall as the
// screen).
class ListBelowStyle : public QProxyStyle {
public:
    explicit ListBelowStyle(QStyle* base) : QProxyStyle(base) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ComboBox_Popup) return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

QStyle* ComboStyle() {
    // Made again when the application's style changes (a test's second start).
    static QPointer<QStyle> style;
    static QString base;
    const QString name = plt_gui::StyleName(QApplication::style());
    if (!style || base != name) {
        style = new ListBelowStyle(QStyleFactory::create(name));
        style->setParent(qApp);
        base = name;
    }
    return style;
}

class WinCombo : public QComboBox {
public:
    explicit WinCombo(ComboControl* c) : control(c) {}
    ComboControl* control;
    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent* e) override;
};

class OwnerDelegate : public QAbstractItemDelegate {
public:
    explicit OwnerDelegate(ComboControl* c) : control(c) {}
    ComboControl* control;
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& index) const override;
};

class ComboControl : public Control {
public:
    using Control::Control;
    ~ComboControl() override {
        // The widget outlives the record a little (deleteLater).
        if (combo) combo->control = nullptr;
        if (delegate) delegate->control = nullptr;
    }

    DWORD Kind() const { return Style() & 3; }
    bool Owner() const { return Style() & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE); }
    bool Strings() const { return !Owner() || (Style() & CBS_HASSTRINGS); }

    QWidget* Build(const CREATESTRUCTW& cs) override {
        auto* c = new WinCombo(this);
        combo = c;
        c->setStyle(ComboStyle());
        const DWORD style = static_cast<DWORD>(cs.style);
        c->setEditable((style & 3) == CBS_DROPDOWN || (style & 3) == CBS_SIMPLE);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setMaxVisibleItems(30);
        c->setFocusPolicy(Qt::StrongFocus);
        if (QLineEdit* e = c->lineEdit()) {
            Watch(e);
            QObject::connect(e, &QLineEdit::textEdited, this, [this] {
                Guard g(this);
                Notify(CBN_EDITUPDATE);
                if (g.Alive()) Notify(CBN_EDITCHANGE);
            });
        }
        c->view()->setTextElideMode(Qt::ElideNone);
        QObject::connect(c, &QComboBox::currentIndexChanged, this, [this](int) {
            if (programmatic || dropped || closing) return;
            Notify(CBN_SELCHANGE);
        });
        QObject::connect(c, &QComboBox::activated, this, [this](int) { activated = true; });
        QAbstractItemModel* model = c->model();
        const auto remeasure = [this] { itemsWidth = -1; };
        QObject::connect(model, &QAbstractItemModel::rowsInserted, this, remeasure);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, this, remeasure);
        QObject::connect(model, &QAbstractItemModel::modelReset, this, remeasure);
        QObject::connect(model, &QAbstractItemModel::dataChanged, this, remeasure);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, this, remeasure);
        itemHeight = QFontMetrics(Font()).height() + 2;
        fieldHeight = itemHeight;
        if (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
            delegate = new OwnerDelegate(this);
            delegate->setParent(c);  // freed with the widget, which alone uses it
            c->setItemDelegate(delegate);
            // Asked once: the selection field (-1), then the list items.
            fieldHeight = Measure(static_cast<UINT>(-1), fieldHeight);
            itemHeight = Measure(0, itemHeight);
        }
        return c;
    }

    // A drop-down combo is one field high; the height its creator asks for
    // is that of the field with the dropped list, as on Windows.
    bool DropsDown() const { return Kind() != CBS_SIMPLE; }
    int FieldWindowHeight() const { return fieldHeight + 2 * kFieldBorder; }

    void Created(const CREATESTRUCTW& cs) override {
        created = true;
        if (!DropsDown()) return;
        droppedHeight = cs.cy;
        FitHeight();
    }

    // The rows the list shows before it scrolls: those the creator's height
    // leaves below the field. A height that leaves room for fewer than two
    // rows is the field's alone (a creator that forgot that a combo's height
    // holds its list); the list then shows up to kRepairedRows rows, the
    // minimum the Windows control shows of a list by default and what it
    // enlarges such a height to.
    int ListRows() const {
        const int rows = (droppedHeight - FieldWindowHeight()) / std::max(1, itemHeight);
        return rows >= kMinListRows ? rows : kRepairedRows;
    }

    // Puts the window at the field's height (its WM_WINDOWPOSCHANGING keeps
    // the dropped height) and sizes the list to match.
    void FitHeight() {
        if (!created || !DropsDown()) return;
        RECT r{};
        GetWindowRect(hwnd, &r);
        if (r.bottom - r.top != FieldWindowHeight())
            SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, FieldWindowHeight(),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (combo) combo->setMaxVisibleItems(ListRows());
    }

    void ApplyFont(const QFont& f) override {
        Control::ApplyFont(f);
        itemsWidth = -1;
        if (Owner()) return;
        itemHeight = QFontMetrics(f).height() + 2;
        fieldHeight = itemHeight;
        FitHeight();
    }

    int Measure(UINT item, int height) {
        MEASUREITEMSTRUCT mis{};
        mis.CtlType = ODT_COMBOBOX;
        mis.CtlID = static_cast<UINT>(Id());
        mis.itemID = item;
        mis.itemHeight = static_cast<UINT>(height);
        HWND parent = Parent();
        if (parent) SendMessageW(parent, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
        return static_cast<int>(mis.itemHeight);
    }

    UINT ColorMessage() const override { return combo && combo->isEditable() ? WM_CTLCOLOREDIT : WM_CTLCOLORLISTBOX; }

    void ApplyColors(const Colors& c) override {
        if (!combo) return;
        QPalette pal = QApplication::palette(combo);
        if (c.set) {
            pal.setColor(QPalette::Text, c.text);
            pal.setColor(QPalette::ButtonText, c.text);
            if (!c.transparent) pal.setColor(QPalette::Base, c.back);
        }
        combo->setPalette(pal);
    }

    // The dropped list is as wide as its field, or as CB_SETDROPPEDWIDTH
    // asks, and at least as wide as its widest item needs: the items were
    // chosen to fit the Windows control's narrower font, and an item cut in
    // the opened list can be read nowhere. Owner-drawn items size themselves.
    // The items' width is measured once and kept until the items or the
    // font change: measuring asks the style for every item, which on a long
    // list cost more than opening it.
    void FitListWidth() {
        QAbstractItemView* view = combo->view();
        int width = droppedWidth;
        if (!Owner() && Count() > 0) {
            if (itemsWidth < 0) itemsWidth = view->sizeHintForColumn(0);
            int need = itemsWidth + 2 * view->frameWidth();
            if (Count() > combo->maxVisibleItems())
                need += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
            width = std::max(width, need);
        }
        view->setMinimumWidth(width);
    }

    void OnDrop() {
        Guard g(this);
        Notify(CBN_DROPDOWN);
        dropped = true;
        activated = false;
        atDrop = combo ? combo->currentIndex() : -1;
    }

    void OnClose() {
        if (!dropped) return;
        dropped = false;
        closing = true;
        // Qt reports the chosen item after closing the list: decide later.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Guard g(this);
                const int now = combo ? combo->currentIndex() : -1;
                if (activated) {
                    Notify(CBN_SELENDOK);
                    if (g.Alive()) Notify(CBN_CLOSEUP);
                    if (g.Alive() && now != atDrop) Notify(CBN_SELCHANGE);
                } else {
                    Notify(CBN_SELENDCANCEL);
                    if (g.Alive()) Notify(CBN_CLOSEUP);
                }
                activated = false;
                closing = false;
            },
            Qt::QueuedConnection);
    }

    int Count() const { return combo ? combo->count() : 0; }
    bool Valid(WPARAM i) const { return static_cast<int>(i) >= 0 && static_cast<int>(i) < Count(); }
    QString ItemText(int i) const { return combo->itemText(i); }

    int Add(int at, LPARAM lParam) {
        QString text;
        ULONG_PTR data = 0;
        if (Strings())
            text = ToQ(reinterpret_cast<LPCWSTR>(lParam));
        else
            data = static_cast<ULONG_PTR>(lParam);
        if (at < 0) {
            at = Count();
            if ((Style() & CBS_SORT) && Strings()) {
                at = 0;
                while (at < Count() && CompareText(ItemText(at), text) <= 0) ++at;
            }
        }
        Quiet([&] {
            const QString edit = combo->isEditable() ? combo->lineEdit()->text() : QString();
            combo->insertItem(at, text);
            combo->setItemData(at, QVariant::fromValue<qulonglong>(data), kDataRole);
            // A Windows list has no selection until one is set.
            if (Count() == 1 && combo->currentIndex() == 0) {
                combo->setCurrentIndex(-1);
                if (combo->isEditable()) combo->lineEdit()->setText(edit);
            }
        });
        return at;
    }

    int Find(WPARAM after, LPARAM lParam, bool exact) const {
        const QString key = ToQ(reinterpret_cast<LPCWSTR>(lParam));
        const int n = Count();
        const int start = (static_cast<int>(after) < 0 || static_cast<int>(after) >= n) ? 0 : static_cast<int>(after) + 1;
        for (int k = 0; k < n; ++k) {
            const int i = (start + k) % n;
            const QString t = ItemText(i);
            if (exact ? CompareText(t, key) == 0 : StartsWithText(t, key)) return i;
        }
        return CB_ERR;
    }

    template <class F>
    void Quiet(F&& f) {
        const bool was = programmatic;
        programmatic = true;
        f();
        programmatic = was;
    }

    void Select(int i) {
        Quiet([&] { combo->setCurrentIndex(i); });
        if (combo->isEditable() && i >= 0) combo->lineEdit()->setText(ItemText(i));
        if (combo) combo->update();
    }

    QWidget* KeyWidget() const override { return combo; }

    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
            case WM_GETDLGCODE: {
                LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS;
                auto* m = reinterpret_cast<const MSG*>(lParam);
                if (dropped && m && m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE))
                    code |= DLGC_WANTALLKEYS;
                return code;
            }
            case WM_KEYDOWN:
                if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
                    if (dropped) combo->hidePopup();
                    return 0;
                }
                ReplayKey(msg, wParam, lParam);
                return 0;
            case WM_CHAR:
                if (combo->isEditable()) {
                    QLineEdit* e = combo->lineEdit();
                    if (wParam == 0x16) {
                        e->paste();
                    } else if (wParam == 0x03) {
                        e->copy();
                    } else if (wParam == 0x18) {
                        e->cut();
                    } else if (wParam == 0x08) {
                        QKeyEvent k(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
                        Deliver(e, &k);
                    } else if (wParam >= 0x20) {
                        QKeyEvent k(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                                    QString::fromUcs4(reinterpret_cast<const char32_t*>(&wParam), 1));
                        Deliver(e, &k);
                    }
                    return 0;
                }
                ReplayChar(static_cast<wchar_t>(wParam));
                return 0;
            case WM_SETFOCUS: Notify(CBN_SETFOCUS); return 0;
            case WM_KILLFOCUS:
                if (dropped) combo->hidePopup();
                Notify(CBN_KILLFOCUS);
                return 0;
            case WM_SETTEXT: {
                DefWindowProcW(hwnd, msg, wParam, lParam);
                if (combo->isEditable()) {
                    combo->lineEdit()->setText(ToQ(reinterpret_cast<LPCWSTR>(lParam)));
                    return TRUE;
                }
                const int i = Find(static_cast<WPARAM>(-1), lParam, true);
                if (i == CB_ERR) return CB_ERR;
                Select(i);
                return TRUE;
            }
            case WM_GETTEXT:
                return CopyOut(combo->currentText(), reinterpret_cast<wchar_t*>(lParam), static_cast<int>(wParam));
            case WM_GETTEXTLENGTH: return combo->currentText().size();
            case CB_ADDSTRING: return Add(-1, lParam);
            case CB_INSERTSTRING: {
                const int at = static_cast<int>(wParam);
                if (at > Count()) return CB_ERR;
                return Add(at < 0 ? Count() : at, lParam);
            }
            case CB_DELETESTRING:
                if (!Valid(wParam)) return CB_ERR;
                Quiet([&] { combo->removeItem(static_cast<int>(wParam)); });
                return Count();
            case CB_RESETCONTENT:
                Quiet([&] { combo->clear(); });
                if (combo->isEditable()) combo->lineEdit()->clear();
                return CB_OKAY;
            case CB_GETCOUNT: return Count();
            case CB_GETCURSEL: return combo->currentIndex() < 0 ? CB_ERR : combo->currentIndex();
            case CB_SETCURSEL:
                if (!Valid(wParam)) {
                    Select(-1);
                    return CB_ERR;
                }
                Select(static_cast<int>(wParam));
                return static_cast<LRESULT>(wParam);
            case CB_GETLBTEXT:
                if (!Valid(wParam)) return CB_ERR;
                if (!Strings()) {
                    *reinterpret_cast<ULONG_PTR*>(lParam) =
                        combo->itemData(static_cast<int>(wParam), kDataRole).value<qulonglong>();
                    return sizeof(ULONG_PTR);
                }
                return CopyOut(ItemText(static_cast<int>(wParam)), reinterpret_cast<wchar_t*>(lParam), 0x7FFFFFFF);
            case CB_GETLBTEXTLEN:
                if (!Valid(wParam)) return CB_ERR;
                return Strings() ? ItemText(static_cast<int>(wParam)).size() : sizeof(ULONG_PTR);
            case CB_FINDSTRING: return Find(wParam, lParam, false);
            case CB_FINDSTRINGEXACT: return Find(wParam, lParam, true);
            case CB_SELECTSTRING: {
                const int i = Find(wParam, lParam, false);
                if (i != CB_ERR) Select(i);
                return i;
            }
            case CB_SETITEMDATA:
                if (!Valid(wParam)) return CB_ERR;
                combo->setItemData(static_cast<int>(wParam), QVariant::fromValue<qulonglong>(lParam), kDataRole);
                return CB_OKAY;
            case CB_GETITEMDATA:
                if (!Valid(wParam)) return CB_ERR;
                return static_cast<LRESULT>(combo->itemData(static_cast<int>(wParam), kDataRole).value<qulonglong>());
            case CB_SETDROPPEDWIDTH:
                droppedWidth = static_cast<int>(wParam);
                combo->view()->setMinimumWidth(droppedWidth);
                return droppedWidth;
            case CB_GETDROPPEDWIDTH: {
                RECT r;
                GetWindowRect(hwnd, &r);
                return std::max<int>(droppedWidth, r.right - r.left);
            }
            case CB_SHOWDROPDOWN:
                if (wParam && !dropped) combo->showPopup();
                if (!wParam && dropped) combo->hidePopup();
                return TRUE;
            case CB_GETDROPPEDSTATE: return dropped ? TRUE : FALSE;
            case CB_GETDROPPEDCONTROLRECT: {
                // The field with its dropped list, in screen coordinates.
                auto* r = reinterpret_cast<RECT*>(lParam);
                if (!r) return CB_ERR;
                GetWindowRect(hwnd, r);
                if (DropsDown()) {
                    r->right = r->left + std::max<int>(r->right - r->left, droppedWidth);
                    r->bottom = r->top + std::max<int>(r->bottom - r->top, droppedHeight);
                }
                return CB_OKAY;
            }
            case CB_SETITEMHEIGHT:
                if (static_cast<int>(lParam) <= 0 || static_cast<int>(lParam) > 255) return CB_ERR;
                if (static_cast<int>(wParam) == -1)
                    fieldHeight = static_cast<int>(lParam);
                else
                    itemHeight = static_cast<int>(lParam);
                combo->view()->doItemsLayout();
                FitHeight();
                return CB_OKAY;
            case WM_WINDOWPOSCHANGING: {
                auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
                if (wp && DropsDown() && created && !(wp->flags & SWP_NOSIZE)) {
                    // A height given after creation (a layout that places its
                    // controls later) sets the list's rows as the first did.
                    if (wp->cy != FieldWindowHeight()) {
                        droppedHeight = wp->cy;
                        if (combo) combo->setMaxVisibleItems(ListRows());
                    }
                    wp->cy = FieldWindowHeight();
                }
                return Common(msg, wParam, lParam);
            }
            case CB_GETITEMHEIGHT: return static_cast<int>(wParam) == -1 ? fieldHeight : itemHeight;
            case CB_LIMITTEXT:
                if (combo->isEditable()) combo->lineEdit()->setMaxLength(wParam ? static_cast<int>(wParam) : 0x7FFFFFFE);
                return TRUE;
            case CB_GETEDITSEL: {
                if (!combo->isEditable()) return CB_ERR;
                QLineEdit* e = combo->lineEdit();
                const int s = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
                const int en = s + static_cast<int>(e->selectedText().size());
                if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s);
                if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(en);
                return MAKELRESULT(s, en);
            }
            case CB_SETEDITSEL: {
                if (!combo->isEditable()) return CB_ERR;
                QLineEdit* e = combo->lineEdit();
                const int s = static_cast<SHORT>(LOWORD(lParam));
                const int en = static_cast<SHORT>(HIWORD(lParam));
                if (s < 0)
                    e->deselect();
                else
                    e->setSelection(s, (en < 0 ? static_cast<int>(e->text().size()) : en) - s);
                return TRUE;
            }
            default: return Common(msg, wParam, lParam);
        }
    }

    QPointer<WinCombo> combo;
    QPointer<OwnerDelegate> delegate;
    bool programmatic = false;
    bool dropped = false;
    bool closing = false;  // the list closed, its notifications are pending
    bool activated = false;
    int atDrop = -1;
    int itemHeight = 16;
    int fieldHeight = 16;
    int droppedWidth = 0;
    int itemsWidth = -1;  // the widest item as the list draws it; -1 to be measured
    int droppedHeight = 0;  // field and list, as the creator or SetWindowPos gave it
    bool created = false;
    static constexpr int kFieldBorder = 3;
    static constexpr int kMinListRows = 2;
    static constexpr int kRepairedRows = 30;
};

void WinCombo::showPopup() {
    if (!control) return;
    control->OnDrop();
    if (!control || !control->combo) return;
    control->FitListWidth();
    QComboBox::showPopup();
}

void WinCombo::hidePopup() {
    QComboBox::hidePopup();
    if (control) control->OnClose();
}

void WinCombo::paintEvent(QPaintEvent* e) {
    if (!control || !control->Owner()) {
        QComboBox::paintEvent(e);
        return;
    }
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    UINT state = ODS_COMBOBOXEDIT;
    if (hasFocus() && !isEditable()) state |= ODS_SELECTED | ODS_FOCUS;
    if (!isEnabled()) state |= ODS_DISABLED;
    const int i = currentIndex();
    const ULONG_PTR data = i >= 0 ? itemData(i, kDataRole).value<qulonglong>() : 0;
    const QImage image = DrawItem(control, ODT_COMBOBOX, i < 0 ? static_cast<UINT>(-1) : static_cast<UINT>(i),
                                  ODA_DRAWENTIRE, state, field.size(), data, palette().color(QPalette::Base));
    p.drawImage(field.topLeft(), image);
}

void OwnerDelegate::paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const {
    if (!control) return;
    UINT state = 0;
    if (o.state & QStyle::State_Selected) state |= ODS_SELECTED;
    if (o.state & QStyle::State_HasFocus) state |= ODS_FOCUS;
    if (!(o.state & QStyle::State_Enabled)) state |= ODS_DISABLED;
    const ULONG_PTR data = index.data(kDataRole).value<qulonglong>();
    const QImage image = DrawItem(control, ODT_COMBOBOX, static_cast<UINT>(index.row()), ODA_DRAWENTIRE, state,
                                  o.rect.size(), data, o.palette.color(QPalette::Base));
    p->drawImage(o.rect.topLeft(), image);
}

QSize OwnerDelegate::sizeHint(const QStyleOptionViewItem& o, const QModelIndex&) const {
    return QSize(std::max(1, o.rect.width()), control ? control->itemHeight : 16);
}

}  // namespace

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ClassProc<ComboControl>(hwnd, msg, wParam, lParam);
}

}  // namespace plt_ctl
