// "ListBox" over QListWidget: single, multiple and extended selection, tab
// stops in dialog units, the horizontal extent, WM_VKEYTOITEM, and the
// integral height Windows gives a list unless LBS_NOINTEGRALHEIGHT.
// Only the user's changes notify (LBN_SELCHANGE); LB_SETCURSEL and LB_SETSEL
// stay silent, as on Windows.
#include <QApplication>
#include <QFontMetrics>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextOption>

#include <algorithm>

#include "platform/gui/std_controls.h"

namespace plt_ctl {

namespace {

// Puts the behaviour of a Windows list box on a QListWidget: Build sets the widget up from the
// style bits, and Handle turns the LB_ messages into calls on it. Qt's selection signal is the
// source of LBN_SELCHANGE, so changes made for the program run inside Quiet, which holds the
// signal's handler back. TabDelegate draws and measures the rows from the control's tab stops,
// extent and item height, so a change of these needs a repaint or a new layout. The widget with
// its delegate can outlive the control, which clears the delegate's back pointer when it goes.
constexpr int kDataRole = Qt::UserRole + 1;

// TabDelegate holds a pointer to the control but uses its members, so its two methods are defined
// after the full class.
class ListControl;

// Qt lays out the items of a changed list when its event loop next turns,
// and a paint before that draws the list empty; a Windows list box paints
// the items it holds whenever it paints (a picture taken at once, a paint
// forced by UpdateWindow). So a paint lays out what is still pending first.
class ListWidget : public QListWidget {
protected:
    bool viewportEvent(QEvent* e) override {
        if (e->type() == QEvent::Paint) executeDelayedItemsLayout();
        return QListWidget::viewportEvent(e);
    }
};

// Draws the text itself because the normal item drawing knows no tab stops, and gives each row the
// height and width set through the control.
class TabDelegate : public QStyledItemDelegate {
public:
    explicit TabDelegate(ListControl* c) : control(c) {}
    // Null once the control is destroyed, so both methods test it before use.
    ListControl* control;
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& index) const override;
};

class ListControl : public Control {
public:
    using Control::Control;
    // The delegate is a child of the widget, so it may also be gone already; the QPointer is null
    // in that case.
    ~ListControl() override {
        // The widget outlives the record a little (deleteLater).
        if (delegate) delegate->control = nullptr;
    }

    QWidget* Build(const CREATESTRUCTW& cs) override {
        const DWORD style = static_cast<DWORD>(cs.style);
        list = new ListWidget;
        list->setFrameShape(QFrame::NoFrame);
        // Lets Qt measure one item instead of all of them, which fits because sizeHint gives each
        // row the same itemHeight.
        list->setUniformItemSizes(true);
        list->setFocusPolicy(Qt::StrongFocus);
        list->setTextElideMode(Qt::ElideNone);
        // The order decides when several bits are set: no selection wins over extended, and
        // extended over multiple.
        list->setSelectionMode(style & LBS_NOSEL            ? QAbstractItemView::NoSelection
                               : style & LBS_EXTENDEDSEL    ? QAbstractItemView::ExtendedSelection
                               : style & LBS_MULTIPLESEL    ? QAbstractItemView::MultiSelection
                                                            : QAbstractItemView::SingleSelection);
        // LBS_DISABLENOSCROLL keeps the bar in view when everything fits; otherwise it comes and
        // goes with the content.
        list->setVerticalScrollBarPolicy((style & WS_VSCROLL)
                                             ? ((style & LBS_DISABLENOSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                              : Qt::ScrollBarAsNeeded)
                                             : Qt::ScrollBarAlwaysOff);
        list->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // The delegate goes with the list widget; the record may go first.
        delegate = new TabDelegate(this);
        delegate->setParent(list);
        list->setItemDelegate(delegate);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        Watch(list->viewport());
        // Qt emits this signal for any change of selection, whoever made it. The flag set by Quiet
        // tells the program's changes apart, and the style bit says whether the parent wants to
        // hear of it at all.
        QObject::connect(list, &QListWidget::itemSelectionChanged, this, [this] {
            if (!programmatic && (Style() & LBS_NOTIFY)) Notify(LBN_SELCHANGE);
        });
        QObject::connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) {
            if (Style() & LBS_NOTIFY) Notify(LBN_DBLCLK);
        });
        itemHeight = QFontMetrics(Font()).height();
        return list;
    }

    // The row height follows the new font and replaces a height set earlier with LB_SETITEMHEIGHT.
    // The layout is done anew so that the delegate is asked for its sizes again.
    void ApplyFont(const QFont& f) override {
        Control::ApplyFont(f);
        itemHeight = QFontMetrics(f).height();
        if (list) list->doItemsLayout();
    }

    void Attached() override {
        if (Style() & LBS_NOINTEGRALHEIGHT) return;
        // Windows trims a list to whole items.
        const QSize client = plt_gui::ClientSize(hwnd);
        // Integer division rounds down to whole rows: a client height of 100 with rows of 13 gives
        // 91. The h > 0 test below leaves a list lower than one row alone, since trimming it would
        // leave nothing.
        const int h = itemHeight > 0 ? client.height() / itemHeight * itemHeight : client.height();
        if (h > 0 && h != client.height()) {
            RECT r;
            GetWindowRect(hwnd, &r);
            // Only the difference is taken off the window's outer height, so borders and a scroll
            // bar keep their size; in the example the window loses 9 pixels.
            SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top - (client.height() - h),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }

    UINT ColorMessage() const override { return WM_CTLCOLORLISTBOX; }

    void ApplyColors(const Colors& c) override {
        if (!list) return;
        // Starts from the application's palette each time, so colors set earlier do not linger
        // when the parent no longer supplies any. A transparent background keeps the default base
        // color.
        QPalette pal = QApplication::palette(list);
        if (c.set) {
            pal.setColor(QPalette::Text, c.text);
            if (!c.transparent) pal.setColor(QPalette::Base, c.back);
        }
        list->setPalette(pal);
    }

    QWidget* KeyWidget() const override { return list; }

    bool Multi() const { return Style() & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL); }
    int Count() const { return list ? list->count() : 0; }
    // The cast turns the -1 that programs pass as "no item" into a negative number, which is
    // refused like any index past the end. An empty list has no valid index.
    bool Valid(WPARAM i) const { return static_cast<int>(i) >= 0 && static_cast<int>(i) < Count(); }
    // False for an owner-drawn list without LBS_HASSTRINGS. Its items carry just the value from
    // lParam, which must then not be read as a string pointer.
    bool Strings() const { return !(Style() & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (Style() & LBS_HASSTRINGS); }

    template <class F>
    void Quiet(F&& f) {
        // The old value is restored, not cleared, so that a Quiet inside another does not let
        // notifications through too early. Qt emits its selection signals during f, while the flag
        // is still set.
        const bool was = programmatic;
        programmatic = true;
        f();
        programmatic = was;
    }

    // Inserts one item and returns its index. A negative position means the place the style calls
    // for, sorted or at the end; any other position is taken as given, even in a sorted list.
    int Add(int at, LPARAM lParam) {
        const QString text = Strings() ? ToQ(reinterpret_cast<LPCWSTR>(lParam)) : QString();
        if (at < 0) {
            at = Count();
            if ((Style() & LBS_SORT) && Strings()) {
                // Looks for the first item greater than the new one, so equal texts keep the order
                // they were added in. With "apple" and "pear" present, "banana" goes to index 1.
                // This relies on the items already being in order.
                at = 0;
                while (at < Count() && CompareText(list->item(at)->text(), text) <= 0) ++at;
            }
        }
        auto* item = new QListWidgetItem(text);
        // Without strings, the value passed in place of the text becomes the item's data, where
        // LB_GETTEXT and LB_GETITEMDATA find it.
        item->setData(kDataRole, QVariant::fromValue<qulonglong>(Strings() ? 0 : static_cast<ULONG_PTR>(lParam)));
        Quiet([&] { list->insertItem(at, item); });
        return at;
    }

    // Searches from the item after the given one, wraps around, and looks at the given one last:
    // with 4 items and after = 2 the order is 3, 0, 1, 2. An index outside the list, such as -1,
    // starts at the top. An empty list never enters the loop, so the remainder is not taken with
    // 0.
    int Find(WPARAM after, LPARAM lParam, bool exact) const {
        const QString key = ToQ(reinterpret_cast<LPCWSTR>(lParam));
        const int n = Count();
        const int start = (static_cast<int>(after) < 0 || static_cast<int>(after) >= n) ? 0 : static_cast<int>(after) + 1;
        for (int k = 0; k < n; ++k) {
            const int i = (start + k) % n;
            const QString t = list->item(i)->text();
            if (exact ? CompareText(t, key) == 0 : StartsWithText(t, key)) return i;
        }
        return LB_ERR;
    }

    // Moves the current row and, in a single-selection list, the selection with it, without
    // notifying. A negative index clears both; any other has to be valid, as the item is used
    // directly.
    void SetCurrent(int i) {
        Quiet([&] {
            if (i < 0) {
                list->clearSelection();
                // Clearing the selection leaves Qt's current row in place, so it is reset
                // separately.
                list->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
            } else {
                list->setCurrentRow(i, Multi() ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect);
                list->scrollToItem(list->item(i));
            }
        });
    }

    // Qt gives the rectangle relative to the viewport. Adding the viewport's position makes it
    // relative to the list widget, which is what the hit test and LB_GETITEMRECT work with.
    QRect ItemRect(int i) const {
        QRect r = list->visualItemRect(list->item(i));
        r.translate(list->viewport()->pos());
        return r;
    }

    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
            case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
            case WM_KEYDOWN: {
                if (Style() & LBS_WANTKEYBOARDINPUT) {
                    // The parent's handler may destroy the list, so the guard is asked before any
                    // member is used again.
                    Guard g(this);
                    const LRESULT r = SendMessageW(Parent(), WM_VKEYTOITEM,
                                                   MAKEWPARAM(static_cast<WORD>(wParam),
                                                              static_cast<WORD>(std::max(0, list->currentRow()))),
                                                   reinterpret_cast<LPARAM>(hwnd));
                    // The parent answers -2 when it has dealt with the key completely, and an
                    // index when that item is to be selected. With -1, or an index that does not
                    // exist, the key takes its normal effect below.
                    if (!g.Alive() || r == -2) return 0;
                    if (r >= 0 && Valid(static_cast<WPARAM>(r))) {
                        // Not inside Quiet: the selection follows from a key press, so the parent
                        // gets its LBN_SELCHANGE.
                        list->setCurrentRow(static_cast<int>(r));
                        return 0;
                    }
                }
                ReplayKey(msg, wParam, lParam);
                return 0;
            }
            case WM_KEYUP: ReplayKey(msg, wParam, lParam); return 0;
            case WM_CHAR: ReplayChar(static_cast<wchar_t>(wParam)); return 0;
            case WM_SETFOCUS: Notify(LBN_SETFOCUS); return 0;
            case WM_KILLFOCUS: Notify(LBN_KILLFOCUS); return 0;
            case LB_ADDSTRING: return Add(-1, lParam);
            case LB_INSERTSTRING: {
                const int at = static_cast<int>(wParam);
                if (at > Count()) return LB_ERR;
                // The end is passed as Count() and not as -1, because Add would take a negative
                // position as a request to sort.
                return Add(at < 0 ? Count() : at, lParam);
            }
            case LB_DELETESTRING:
                if (!Valid(wParam)) return LB_ERR;
                // takeItem hands the item over to the caller, so it has to be deleted here. The
                // selection may change along with it, and that must not notify.
                Quiet([&] { delete list->takeItem(static_cast<int>(wParam)); });
                return Count();
            case LB_RESETCONTENT: Quiet([&] { list->clear(); }); return 0;
            case LB_GETCOUNT: return Count();
            case LB_GETCURSEL:
                // With multiple selection there is no single selected item, so the row with the
                // caret is returned.
                if (Multi()) return list->currentRow() < 0 ? LB_ERR : list->currentRow();
                {
                    // The selected item counts here and not the current row, since
                    // LB_SETCARETINDEX can move the current row without selecting it.
                    const auto sel = list->selectedItems();
                    return sel.isEmpty() ? LB_ERR : list->row(sel.first());
                }
            case LB_SETCURSEL:
                if (Multi()) return LB_ERR;
                // An index of -1 is the way to remove the selection, and LB_ERR is the result even
                // though that worked.
                if (!Valid(wParam)) {
                    SetCurrent(-1);
                    return LB_ERR;
                }
                SetCurrent(static_cast<int>(wParam));
                return static_cast<LRESULT>(wParam);
            case LB_GETSEL:
                if (!Valid(wParam)) return LB_ERR;
                return list->item(static_cast<int>(wParam))->isSelected() ? 1 : 0;
            case LB_SETSEL: {
                if (!Multi()) return LB_ERR;
                // The roles are swapped compared with the other messages: lParam is the index,
                // with -1 for all items, and wParam the new state.
                const int i = static_cast<int>(lParam);
                if (i != -1 && !Valid(static_cast<WPARAM>(i))) return LB_ERR;
                Quiet([&] {
                    if (i == -1) {
                        for (int k = 0; k < Count(); ++k) list->item(k)->setSelected(wParam != 0);
                    } else {
                        list->item(i)->setSelected(wParam != 0);
                    }
                });
                return 0;
            }
            case LB_GETSELCOUNT:
                if (!Multi()) return LB_ERR;
                return list->selectedItems().size();
            case LB_GETSELITEMS: {
                if (!Multi()) return LB_ERR;
                auto* out = reinterpret_cast<int*>(lParam);
                int n = 0;
                // wParam is the number of entries the caller's array holds. Indexes are written in
                // ascending order until it is full, and the return value says how many there are.
                for (int k = 0; k < Count() && n < static_cast<int>(wParam); ++k)
                    if (list->item(k)->isSelected()) out[n++] = k;
                return n;
            }
            case LB_GETTEXT:
                if (!Valid(wParam)) return LB_ERR;
                if (!Strings()) {
                    *reinterpret_cast<ULONG_PTR*>(lParam) =
                        list->item(static_cast<int>(wParam))->data(kDataRole).value<qulonglong>();
                    return sizeof(ULONG_PTR);
                }
                // The message carries no buffer size, so the whole text is copied and the caller
                // has to make room beforehand, using LB_GETTEXTLEN.
                return CopyOut(list->item(static_cast<int>(wParam))->text(), reinterpret_cast<wchar_t*>(lParam),
                               0x7FFFFFFF);
            case LB_GETTEXTLEN:
                if (!Valid(wParam)) return LB_ERR;
                return Strings() ? list->item(static_cast<int>(wParam))->text().size() : sizeof(ULONG_PTR);
            case LB_FINDSTRING: return Find(wParam, lParam, false);
            case LB_FINDSTRINGEXACT: return Find(wParam, lParam, true);
            case LB_SELECTSTRING: {
                if (Multi()) return LB_ERR;
                const int i = Find(wParam, lParam, false);
                // A text that is not found leaves the selection as it was.
                if (i != LB_ERR) SetCurrent(i);
                return i;
            }
            case LB_SETITEMDATA:
                if (!Valid(wParam)) return LB_ERR;
                // In a list without strings this is also the item's own value, so LB_GETTEXT
                // returns the new one afterwards.
                list->item(static_cast<int>(wParam))->setData(kDataRole, QVariant::fromValue<qulonglong>(lParam));
                return 0;
            case LB_GETITEMDATA:
                if (!Valid(wParam)) return LB_ERR;
                return static_cast<LRESULT>(list->item(static_cast<int>(wParam))->data(kDataRole).value<qulonglong>());
            case LB_SETTABSTOPS: {
                tabStops.clear();
                const auto* stops = reinterpret_cast<const int*>(lParam);
                for (WPARAM i = 0; stops && i < wParam; ++i) tabStops.push_back(stops[i]);
                // Tab stops are read while painting and do not affect the row sizes, so a repaint
                // is enough.
                list->viewport()->update();
                return TRUE;
            }
            case LB_SETHORIZONTALEXTENT:
                extent = static_cast<int>(wParam);
                // The extent is the row width that sizeHint reports, so the layout has to be done
                // again for the horizontal scroll range to follow.
                list->doItemsLayout();
                return 0;
            case LB_GETHORIZONTALEXTENT: return extent;
            case LB_GETTOPINDEX: {
                // The row under a point just inside the upper left corner is the first one
                // visible; in an empty list there is none, and 0 is returned.
                const QModelIndex top = list->indexAt(QPoint(1, 1));
                return top.isValid() ? top.row() : 0;
            }
            case LB_SETTOPINDEX:
                // Index 0 is accepted even for an empty list, where nothing is scrolled.
                if (!Valid(wParam) && wParam != 0) return LB_ERR;
                if (Count()) list->scrollToItem(list->item(static_cast<int>(wParam)), QAbstractItemView::PositionAtTop);
                return 0;
            case LB_GETITEMRECT: {
                auto* r = reinterpret_cast<RECT*>(lParam);
                if (!r || !Valid(wParam)) return LB_ERR;
                const QRect q = ItemRect(static_cast<int>(wParam));
                *r = RECT{q.left(), q.top(), q.left() + std::max(q.width(), list->viewport()->width()), q.bottom() + 1};
                return 1;
            }
            case LB_ITEMFROMPOINT: {
                // No item to name, so the index is 0 and the high word says the point is outside.
                if (!Count()) return MAKELRESULT(0, 1);
                const QPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
                const QPoint vp = pt - list->viewport()->pos();
                const QModelIndex i = list->indexAt(vp);
                if (i.isValid() && list->viewport()->rect().contains(vp)) return MAKELRESULT(i.row(), 0);
                // Outside: the nearest item, with the high word set.
                int row = Count() - 1;
                // Takes the first row that ends at or below the point. A point below the last row
                // matches none and keeps the last row as the answer.
                for (int k = 0; k < Count(); ++k)
                    if (ItemRect(k).bottom() >= pt.y()) {
                        row = k;
                        break;
                    }
                return MAKELRESULT(row, 1);
            }
            case LB_SETCARETINDEX:
                if (!Valid(wParam)) return LB_ERR;
                // NoUpdate moves the caret without touching the selection.
                Quiet([&] { list->setCurrentRow(static_cast<int>(wParam), QItemSelectionModel::NoUpdate); });
                return 0;
            case LB_GETCARETINDEX: return list->currentRow() < 0 ? 0 : list->currentRow();
            case LB_SETITEMHEIGHT:
                // One height applies to all rows. At least 1 is kept, so that a row never has zero
                // height.
                itemHeight = std::max(1, static_cast<int>(LOWORD(lParam)));
                list->doItemsLayout();
                return 0;
            case LB_GETITEMHEIGHT: return itemHeight;
            default: return Common(msg, wParam, lParam);
        }
    }

    // Becomes null if Qt deletes the widget before the control goes; Count then reports 0.
    QPointer<QListWidget> list;
    QPointer<TabDelegate> delegate;
    bool programmatic = false;
    // In pixels. Build replaces the starting value with the height of the font.
    int itemHeight = 13;
    // In pixels; 0 means that no extent was set and rows take their natural width.
    int extent = 0;
    // In dialog units; paint converts them with the font of the item.
    std::vector<int> tabStops;
};

void TabDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const QString text = o.text;
    // With the text taken out, the style draws the rest of the row, such as the background and the
    // selection, and the text follows separately below.
    o.text.clear();
    const QWidget* w = o.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, p, w);
    // Without the control there are no settings to draw the text by, so a widget that outlived it
    // shows rows without text.
    if (!control) return;
    const QRect r = o.rect.adjusted(2, 0, -2, 0);
    QTextOption to(Qt::AlignLeft | Qt::AlignVCenter);
    to.setWrapMode(QTextOption::NoWrap);
    if (control->Style() & LBS_USETABSTOPS) {
        const int unit = BaseUnitX(o.font);
        // As in the edit control, several stops are positions and one stop is a repeated distance.
        // With a base unit of 6, a single stop of 20 gives a tab every 30 pixels, and no stop at
        // all means 32 units, or 48 pixels.
        if (control->tabStops.size() > 1) {
            QList<QTextOption::Tab> tabs;
            for (int dlu : control->tabStops) tabs.append(QTextOption::Tab(dlu * unit / 4.0, QTextOption::LeftTab));
            to.setTabs(tabs);
        } else {
            to.setTabStopDistance((control->tabStops.empty() ? 32 : control->tabStops[0]) * unit / 4.0);
        }
    }
    // The view uses the same painter for the next rows, so font and pen have to be put back.
    p->save();
    p->setFont(o.font);
    // The text needs its own choice of color, as the style no longer draws it: the group follows
    // the enabled state and the role the selection.
    p->setPen(o.palette.color(o.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
                              (o.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    p->drawText(QRectF(r), text, to);
    p->restore();
}

// The width is the program's extent if one is set, otherwise that of the text; the height is the
// control's itemHeight. Qt's own size serves once the control is gone.
QSize TabDelegate::sizeHint(const QStyleOptionViewItem& o, const QModelIndex& index) const {
    const int natural = QStyledItemDelegate::sizeHint(o, index).width();
    if (!control) return QStyledItemDelegate::sizeHint(o, index);
    return QSize(control->extent > 0 ? control->extent : natural, control->itemHeight);
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ClassProc<ListControl>(hwnd, msg, wParam, lParam);
}

}  // namespace plt_ctl
