// Menus: HMENU objects kept here, shown through QMenu (pop-ups) and
// QMenuBar (a top-level window's menu bar, in its non-client area).
//
// The model is the truth: the widgets are rebuilt from it when a menu is
// about to show (after WM_INITMENUPOPUP, where the program updates checks
// and grays) and when DrawMenuBar or SetMenu is called, as Windows redraws
// a menu bar only then. Choices come back as WM_COMMAND with high word 0.
// The menu bar registers no shortcuts of its own: Alt+letter reaches the
// program's accelerators first, and only DefWindowProc's WM_SYSCHAR opens a
// menu by its mnemonic. Alt pressed and released alone (or F10 that no
// accelerator took) selects the bar from the keyboard as on Windows: the
// first item highlighted, the arrows moving along the bar, Down or Enter
// opening the item, Esc leaving; the bar takes the keys meanwhile.
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QFont>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionMenuItem>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/dlg_internal.h"
#include "platform/gui/qt_windows.h"

namespace plt_dlg {

namespace {

// Plain value type: the fill routines copy the items out of the model and build widgets from the
// copy, so nothing in here may own what it points to. A submenu is named by its handle and looked
// up again when needed.
struct Item {
    UINT type = 0;
    UINT state = 0;
    // Stays 0 for submenus added with MF_POPUP, where the caller's argument holds the submenu
    // handle instead.
    UINT id = 0;
    HMENU sub = nullptr;
    std::wstring text;
    ULONG_PTR data = 0;
    HBITMAP bitmap = nullptr;
};

// Held through a unique_ptr in the map, so a Menu keeps its address while other menus are created
// or destroyed.
struct Menu {
    bool popup = false;
    std::vector<Item> items;
    HWND window = nullptr;  // whose menu bar this is
};

// Guards g_menus and the items inside. Find, FindOrFail, Locate, FillFromFlags and Destroy do not
// take it themselves, so their callers must hold it, for as long as they use a pointer got from
// them. It is released before messages go to the program.
std::recursive_mutex g_lock;
std::map<HMENU, std::unique_ptr<Menu>> g_menus;
// Make adds 8 before using it, so the first handle is 0x4D0008. The counter only rises: a
// destroyed menu's handle is not given to a later menu and simply fails to be found.
uintptr_t g_next = 0x4D0000;
// Atomic because it is exchanged and loaded without g_lock.
std::atomic<PLT_PopupMenuHook> g_popupHook{nullptr};

// A window's menu bar; the item the keyboard selected is drawn highlighted.
class MenuBar : public QMenuBar {
public:
    using QMenuBar::QMenuBar;
    int keyboardItem = -1;  // index among the actions; -1: none

protected:
    // Draws the highlight through the style state alone. Making the action active in Qt, as
    // OpenItem does, would open its pop-up, while a keyboard selection must be able to rest on a
    // closed item.
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        QMenuBar::initStyleOption(option, action);
        const QList<QAction*> items = actions();
        // The bar may have been refilled with fewer items since the index was set, hence the upper
        // bound.
        if (keyboardItem >= 0 && keyboardItem < items.size() && items[keyboardItem] == action)
            option->state |= QStyle::State_Selected | QStyle::State_Sunken;
    }
};

class BarKeeper;
// Menu bars by window; touched on the GUI thread only.
struct Bar {
    // Turns null by itself when the bar is deleted along with its window's widget, so it is tested
    // before use.
    QPointer<MenuBar> bar;
    BarKeeper* keeper = nullptr;  // a child of the bar
};
// Keyed by the top-level window. SyncMenuBar adds and drops entries, ForgetWindowMenu drops the
// one of a window that goes away.
std::map<HWND, Bar> g_bars;

// The menu bar selected from the keyboard (GUI thread only).
struct KeyboardBar {
    HWND window = nullptr;  // its top-level window; null: none selected
    QPointer<MenuBar> bar;
    bool altDown = false;  // Alt pressed meanwhile: its release leaves
};
// Filled in by SelectMenuBar, and reset as a whole by Unselect or ForgetWindowMenu; a non-null
// window is what marks a selection as active.
KeyboardBar g_keyboard;
// Ends the selection on a click or a lost activation while one is made;
// installed on the application only meanwhile.
QObject* g_watch = nullptr;

// Leaves the last error alone, for callers to whom an unknown handle is a normal answer;
// FindOrFail is the variant that reports it.
Menu* Find(HMENU h) {
    auto it = g_menus.find(h);
    return it == g_menus.end() ? nullptr : it->second.get();
}

Menu* FindOrFail(HMENU h) {
    Menu* m = Find(h);
    if (!m) SetLastError(ERROR_INVALID_MENU_HANDLE);
    return m;
}

// The new menu belongs to nobody yet. It goes away through DestroyMenu, or together with a parent
// it was inserted into.
HMENU Make(bool popup) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    auto h = reinterpret_cast<HMENU>(g_next += 8);
    auto m = std::make_unique<Menu>();
    m->popup = popup;
    g_menus[h] = std::move(m);
    return h;
}

// The menu and index of an item; by command, submenus are searched depth
// first, as Windows does.
bool Locate(HMENU h, UINT item, UINT flags, Menu** menu, size_t* index) {
    // On success the menu handed back may be a submenu of h, and callers must edit that one. On
    // failure the two outputs are left untouched.
    Menu* m = Find(h);
    if (!m) return false;
    // A position counts in h itself and is not carried into submenus: with 5 items, 0 to 4 are
    // valid and 5 fails.
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return false;
        *menu = m;
        *index = item;
        return true;
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        // Separators are passed over because they usually carry id 0 and would answer a search for
        // command 0.
        if (!it.sub && !(it.type & MFT_SEPARATOR) && it.id == item) {
            *menu = m;
            *index = i;
            return true;
        }
        // A submenu entry can be found by its own id, but not by 0, which is what entries added
        // with MF_POPUP hold.
        if (it.sub && it.id == item && item != 0) {
            *menu = m;
            *index = i;
            return true;
        }
        // The search goes down here, before the next sibling, so with duplicate ids the one nested
        // in an earlier submenu wins over a later item of this menu.
        if (it.sub && Locate(it.sub, item, flags, menu, index)) return true;
    }
    return false;
}

void Destroy(HMENU h) {
    auto it = g_menus.find(h);
    if (it == g_menus.end()) return;
    std::unique_ptr<Menu> m = std::move(it->second);
    // The entry leaves the map before the recursion. Should a submenu be reachable twice, or lead
    // back here, the second visit finds nothing and returns.
    g_menus.erase(it);
    for (const Item& i : m->items)
        if (i.sub) Destroy(i.sub);
}

// MF_ flags of the old calls to an item.
bool FillFromFlags(Item* it, UINT flags, UINT_PTR idOrSub, LPCWSTR text) {
    // One flag word carries both kinds of bits; they are split here into type and state and joined
    // again by GetMenuState.
    it->type = flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBARBREAK | MF_MENUBREAK | MF_RIGHTJUSTIFY);
    it->state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    it->sub = nullptr;
    it->id = 0;
    if (flags & MF_POPUP) {
        auto sub = reinterpret_cast<HMENU>(idOrSub);
        // At this point the item is already partly overwritten, so callers pass a local Item and
        // store it only after success.
        if (!Find(sub)) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return false;
        }
        it->sub = sub;
    } else {
        it->id = static_cast<UINT>(idOrSub);
    }
    // Cleared first, so that a separator, bitmap or owner-drawn item does not keep the text it had
    // before ModifyMenuW.
    it->text.clear();
    it->bitmap = nullptr;
    // The text argument changes its meaning with the flags: a bitmap handle, the owner's data
    // value, or a string that is copied. A null string leaves the text empty.
    if (flags & MF_BITMAP)
        it->bitmap = reinterpret_cast<HBITMAP>(const_cast<LPWSTR>(text));
    else if (flags & MF_OWNERDRAW)
        it->data = reinterpret_cast<ULONG_PTR>(text);
    else if (!(flags & MF_SEPARATOR) && text)
        it->text = text;
    return true;
}

bool InsertAt(HMENU h, UINT position, UINT flags, UINT_PTR idOrSub, LPCWSTR text) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* target = FindOrFail(h);
    if (!target) return false;
    size_t index = target->items.size();
    // A position of -1 means append, so nothing is looked up and the index stays at the end.
    if (position != static_cast<UINT>(-1)) {
        Menu* where = nullptr;
        size_t at = 0;
        // By command, the item found may sit in a submenu; the new one then goes in front of it
        // there, not into h.
        if (Locate(h, position, flags, &where, &at)) {
            target = where;
            index = at;
        } else if (!(flags & MF_BYPOSITION)) {
            // An unknown command fails, but a position past the end appends: position 9 in a menu
            // of 3 items inserts at index 3.
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
    }
    Item it;
    // Built completely before the insertion, so a bad submenu handle leaves the menu as it was.
    if (!FillFromFlags(&it, flags, idOrSub, text)) return false;
    target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(index), it);
    return true;
}

// ---- Widgets -----------------------------------------------------------------------------------------
QString ToQt(const std::wstring& s) { return QString::fromStdWString(s); }

void Fill(QMenu* qm, HMENU h, HWND owner);

void InitPopup(QMenu* qm, HMENU h, HWND owner, int index, bool notify) {
    // The message is sent first and the widgets are filled afterwards, so what the program changes
    // in its handler is already visible in this showing. The low word of lParam is the position in
    // the parent, the high word FALSE says it is not the system menu.
    if (notify && IsWindow(owner))
        SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(h), MAKELPARAM(index, FALSE));
    Fill(qm, h, owner);
}

QAction* MakeAction(QObject* parent, const Item& it) {
    auto* a = new QAction(ToQt(it.text), parent);
    // The command id travels with the action; the bar's triggered handler and TrackPopupMenuEx
    // read it back from here.
    a->setData(static_cast<uint>(it.id));
    // Windows tells grayed from disabled by looks; here either bit turns the action off.
    a->setEnabled(!(it.state & (MF_GRAYED | MF_DISABLED)));
    // Made checkable only while checked, so that unchecked items show no empty box. Qt toggles
    // such an action when it is chosen, but the model does not change, and the next fill takes the
    // state from there.
    if (it.state & MF_CHECKED) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    if (it.state & MF_DEFAULT) {
        QFont f = a->font();
        f.setBold(true);
        a->setFont(f);
    }
    // Shortcut texts after the tab are only shown; the keys belong to the
    // program's accelerator tables.
    a->setShortcutContext(Qt::WidgetShortcut);
    return a;
}

void Fill(QMenu* qm, HMENU h, HWND owner) {
    std::vector<Item> items;
    {
        // Copied under the lock and built without it, so g_lock is not held while Qt works on the
        // widgets. If the menu is gone, the widget keeps what it shows.
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        Menu* m = Find(h);
        if (!m) return;
        items = m->items;
    }
    // The list returned is a copy, so removing actions inside the loop does not disturb it.
    for (QAction* a : qm->actions()) {
        qm->removeAction(a);
        // Deletion waits for the event loop, since this runs from aboutToShow handlers, while Qt
        // is still busy with the menus.
        if (a->menu()) a->menu()->deleteLater();
        a->deleteLater();
    }
    // Counts separators too, so the index sent with WM_INITMENUPOPUP is the position in the model.
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.type & MFT_SEPARATOR) {
            qm->addSeparator();
        } else if (it.sub) {
            auto* sub = new QMenu(ToQt(it.text), qm);
            sub->setEnabled(!(it.state & (MF_GRAYED | MF_DISABLED)));
            HMENU subH = it.sub;
            const int index = static_cast<int>(i);
            // The submenu stays empty until it opens. It captures the handle, not a Menu pointer,
            // because the program may destroy that menu before then.
            QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, subH, owner, index] {
                InitPopup(sub, subH, owner, index, true);
            });
            qm->addMenu(sub);
        } else {
            qm->addAction(MakeAction(qm, it));
        }
    }
}

// Keeps the bar across the top of the window's widget.
class BarKeeper : public QObject {
public:
    // A child of the bar, so it is deleted with it, and Qt then drops the event filter on the host
    // by itself.
    BarKeeper(QMenuBar* bar, QWidget* host) : QObject(bar), bar_(bar) { host->installEventFilter(this); }
    void Place(QWidget* host) {
        if (!bar_) return;
        // The client offset is where the client area begins inside the widget; the bar fills the
        // strip directly above it. The left inset is taken off on both sides: with an offset of 4
        // and a width of 400 the bar is 392 wide.
        const QPoint client = static_cast<plt_gui::WindowWidget*>(host)->ClientOffset();
        bar_->setGeometry(client.x(), client.y() - plt_gui::kMenuHeight,
                          host->width() - 2 * client.x(), plt_gui::kMenuHeight);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Other changes of the client offset are not noticed here; SyncMenuBar calls Place itself
        // for those.
        if (e->type() == QEvent::Resize || e->type() == QEvent::Show) Place(static_cast<QWidget*>(o));
        return false;
    }

private:
    QPointer<QMenuBar> bar_;
};

void FillBar(QMenuBar* bar, HMENU h, HWND owner) {
    std::vector<Item> items;
    {
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        Menu* m = Find(h);
        // Unlike Fill, an unknown handle ends in an empty bar, as the old actions are removed in
        // either case.
        if (m) items = m->items;
    }
    for (QAction* a : bar->actions()) {
        bar->removeAction(a);
        if (a->menu()) a->menu()->deleteLater();
        a->deleteLater();
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        // Separators get no action on the bar, so positions among the actions and positions in the
        // model can differ. The keyboard code counts actions; the index passed on below counts
        // model items.
        if (it.type & MFT_SEPARATOR) continue;
        if (it.sub) {
            auto* sub = new QMenu(ToQt(it.text), bar);
            sub->setEnabled(!(it.state & (MF_GRAYED | MF_DISABLED)));
            HMENU subH = it.sub;
            const int index = static_cast<int>(i);
            // A pop-up is filled as it opens (it is filled again there anyway):
            // a station's whole menu tree built up front costs its start a
            // millisecond and more.
            QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, subH, owner, index] {
                // The whole-menu notice goes out before the one for the pop-up, in the order
                // Windows uses. The menu is asked for at that moment, as the window may have been
                // given another since the fill.
                if (IsWindow(owner)) SendMessageW(owner, WM_INITMENU, reinterpret_cast<WPARAM>(GetMenu(owner)), 0);
                InitPopup(sub, subH, owner, index, true);
            });
            bar->addMenu(sub);
        } else {
            bar->addAction(MakeAction(bar, it));
        }
    }
}

}  // namespace

// Gives the raw state bits of a command, found depth first, or -1 when the menu has no such item.
// A grayed and checked item gives 1 + 8 = 9.
int MenuCommandState(HMENU menu, UINT id) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = nullptr;
    size_t index = 0;
    if (!Locate(menu, id, MF_BYCOMMAND, &m, &index)) return -1;
    return static_cast<int>(m->items[index].state);
}

void SyncMenuBar(HWND hwnd) {
    // Qt widgets may be touched on the GUI thread only; elsewhere the call leaves the bar as it
    // is.
    if (!plt_gui::OnGuiThread()) return;
    plt_gui::WindowWidget* host = plt_gui::WidgetOf(hwnd);
    HMENU h = GetMenu(hwnd);
    auto it = g_bars.find(hwnd);
    MenuBar* bar = it != g_bars.end() ? it->second.bar.data() : nullptr;
    // Without a menu or a widget there is nothing to show, and a bar left from before is removed.
    // DestroyMenu and SetMenu with a null menu get rid of the bar this way.
    if (!h || !host) {
        if (bar) bar->deleteLater();
        g_bars.erase(hwnd);
        return;
    }
    // One bar is kept for the window and refilled. It is also made anew when the pointer turned
    // null because the old bar was deleted.
    if (!bar) {
        bar = new MenuBar(host);
        // Keeps the bar inside the window on desktops that would otherwise move it to a global
        // menu bar.
        bar->setNativeMenuBar(false);
        // Clicking the bar must not take the keyboard focus from the program's own window.
        bar->setFocusPolicy(Qt::NoFocus);
        auto* keeper = new BarKeeper(bar, host);
        keeper->Place(host);
        // This signal also reports actions chosen in the submenus, so one connection serves the
        // whole tree. With the bar as context, the connection ends when the bar does.
        QObject::connect(bar, &QMenuBar::triggered, bar, [hwnd](QAction* a) {
            const UINT id = a->data().toUInt();
            // Id 0 stands for no command. The message is posted, so the program handles it from
            // its message loop and not inside Qt's signal.
            if (id && IsWindow(hwnd)) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        });
        g_bars[hwnd] = Bar{bar, keeper};
        bar->show();
    }
    FillBar(bar, h, hwnd);
    // Placed again even for an existing bar, since the client offset may have changed without a
    // resize.
    g_bars[hwnd].keeper->Place(host);
}

void ForgetWindowMenu(HWND hwnd) {
    if (g_keyboard.window == hwnd) {
        // Reset directly and not through Unselect, which would send WM_EXITMENULOOP to a window
        // that is going away.
        g_keyboard = KeyboardBar{};
        if (g_watch) qApp->removeEventFilter(g_watch);
    }
    auto it = g_bars.find(hwnd);
    if (it != g_bars.end()) {
        if (QMenuBar* bar = it->second.bar.data()) bar->deleteLater();
        g_bars.erase(it);
    }
    // GetMenu answers null for child windows, so there is no menu to destroy. For the others
    // DestroyMenu clears the window's menu and calls SyncMenuBar, which finds the bar already
    // dropped.
    if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) return;
    // A window's menu goes with the window.
    if (HMENU h = GetMenu(hwnd)) DestroyMenu(h);
}

namespace {

// The item of the bar whose mnemonic ("&F") is ch, -1 when none is.
int MnemonicItem(const QMenuBar* bar, QChar ch) {
    const QChar wanted = ch.toUpper();
    const QList<QAction*> items = bar->actions();
    for (int k = 0; k < items.size(); ++k) {
        const QString t = items[k]->text();
        for (int i = 0; i + 1 < t.size(); ++i) {
            if (t[i] != QLatin1Char('&')) continue;
            // A doubled ampersand is a literal one and is skipped as a pair: in "R&&D &File" the
            // mnemonic is F, not D.
            if (t[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            // Case does not matter. The first single ampersand decides for an item; when that
            // letter differs or the item is off, the search goes on with the next item.
            if (t[i + 1].toUpper() == wanted && items[k]->isEnabled()) return k;
            break;
        }
    }
    return -1;
}

void Unselect();

// While a bar is selected: a click anywhere, or its window losing the
// activation, ends the selection (the click then goes where it went).
class SelectionWatch : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::NonClientAreaMouseButtonPress: Unselect(); break;
            case QEvent::WindowDeactivate:
                // Other windows of the application lose activation too; only the one that holds
                // the selected bar counts.
                if (g_keyboard.bar && o == g_keyboard.bar->window()) Unselect();
                break;
            default: break;
        }
        // The event is watched, not consumed, so the click still reaches its target.
        return false;
    }
};

void Unselect() {
    if (!g_keyboard.window) return;
    const HWND window = g_keyboard.window;
    MenuBar* bar = g_keyboard.bar.data();
    // The state is copied out and cleared before the message is sent: a handler that comes back
    // here finds nothing selected, and WM_EXITMENULOOP is not sent twice.
    g_keyboard = KeyboardBar{};
    if (g_watch) qApp->removeEventFilter(g_watch);
    if (bar) {
        bar->keyboardItem = -1;
        bar->update();
    }
    // Balances the WM_ENTERMENULOOP of SelectMenuBar; wParam FALSE says the loop was that of a
    // menu bar, not of a tracked pop-up.
    if (IsWindow(window)) SendMessageW(window, WM_EXITMENULOOP, FALSE, 0);
}

// Opens the item as the keyboard does, ending the selection: a pop-up with
// its first item highlighted; a command item is chosen.
void OpenItem(MenuBar* bar, int index) {
    const QList<QAction*> items = bar->actions();
    // Comes before the checks, so the selection ends and the program hears of it even when the
    // item is off and nothing opens.
    Unselect();
    if (index < 0 || index >= items.size() || !items[index]->isEnabled()) return;
    QAction* item = items[index];
    QMenu* popup = item->menu();
    if (!popup) {
        // Goes through the bar's triggered signal, which posts the WM_COMMAND.
        item->trigger();
        return;
    }
    // Opens the pop-up, and its aboutToShow handler fills it. The loop below has to come
    // afterwards, because the actions made by an earlier fill have been replaced by then.
    bar->setActiveAction(item);
    for (QAction* a : popup->actions())
        if (!a->isSeparator() && a->isVisible()) {
            popup->setActiveAction(a);
            break;
        }
}

}  // namespace

bool OpenMenuByMnemonic(HWND hwnd, WCHAR ch) {
    // Bars are kept by top-level window, while the key may have come to a child.
    HWND top = GetAncestor(hwnd, GA_ROOT);
    auto it = g_bars.find(top);
    if (it == g_bars.end() || !it->second.bar) return false;
    const int item = MnemonicItem(it->second.bar, QChar(static_cast<char16_t>(ch)));
    // False tells the caller that no enabled item has this mnemonic and nothing was opened.
    if (item < 0) return false;
    it->second.bar->setActiveAction(it->second.bar->actions()[item]);
    return true;
}

bool SelectMenuBar(HWND hwnd) {
    if (!plt_gui::OnGuiThread()) return false;
    HWND top = GetAncestor(hwnd, GA_ROOT);
    auto it = g_bars.find(top);
    if (it == g_bars.end() || !it->second.bar || it->second.bar->actions().isEmpty() || !IsWindowEnabled(top))
        return false;
    // An earlier selection is closed first, so its window gets WM_EXITMENULOOP before a new loop
    // is announced.
    Unselect();
    SendMessageW(top, WM_ENTERMENULOOP, FALSE, 0);
    SendMessageW(top, WM_INITMENU, reinterpret_cast<WPARAM>(GetMenu(top)), 0);
    // The program may have changed or dropped its menu meanwhile.
    it = g_bars.find(top);
    MenuBar* bar = it != g_bars.end() ? it->second.bar.data() : nullptr;
    if (!bar || bar->actions().isEmpty()) {
        // WM_ENTERMENULOOP has already been sent, so the loop must be closed even though nothing
        // gets selected.
        SendMessageW(top, WM_EXITMENULOOP, FALSE, 0);
        return false;
    }
    g_keyboard = KeyboardBar{top, bar, false};
    bar->keyboardItem = 0;
    bar->update();
    // Created once and kept for later selections; just its installation on the application comes
    // and goes.
    if (!g_watch) g_watch = new SelectionWatch;
    qApp->installEventFilter(g_watch);
    return true;
}

// True means the key was used up by the bar and must not reach the program. Without a selection it
// returns false at once, so it can be asked about each key.
bool MenuBarTakesKey(HWND target, QKeyEvent* key, bool up) {
    if (!g_keyboard.window) return false;
    MenuBar* bar = g_keyboard.bar.data();
    // Keys meant for another window (a box that came up meanwhile) end it.
    if (!bar || !target || GetAncestor(target, GA_ROOT) != g_keyboard.window || !IsWindowEnabled(g_keyboard.window)) {
        // The selection ends, and false lets the key go on to the window it was meant for.
        Unselect();
        return false;
    }
    const int k = key->key();
    if (up) {
        // Only an Alt pressed during the selection ends it on release. A release whose press came
        // earlier is swallowed and the bar stays selected.
        if (k == Qt::Key_Alt && g_keyboard.altDown) Unselect();
        return true;
    }
    const int count = static_cast<int>(bar->actions().size());
    switch (k) {
        case Qt::Key_Left:
        case Qt::Key_Right:
            if (count > 0) {
                // Moves with wrap-around; adding count - 1 steps left without going negative. With
                // 5 items, Left from 0 gives (0 + 4) % 5 = 4 and Right from 4 gives 0. Disabled
                // items are stepped on too, but OpenItem does not open them.
                bar->keyboardItem = (bar->keyboardItem + (k == Qt::Key_Left ? count - 1 : 1)) % count;
                bar->update();
            }
            return true;
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Return:
        case Qt::Key_Enter: OpenItem(bar, bar->keyboardItem); return true;
        case Qt::Key_Escape:
        case Qt::Key_F10: Unselect(); return true;
        // Merely noted here; the matching release above is what leaves the bar.
        case Qt::Key_Alt: g_keyboard.altDown = true; return true;
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta: return true;
        default: break;
    }
    const QString text = key->text();
    // A letter opens the item with that mnemonic. When none matches it beeps and the selection
    // stays.
    if (text.size() == 1 && text[0].isPrint()) {
        const int item = MnemonicItem(bar, text[0]);
        if (item >= 0)
            OpenItem(bar, item);
        else
            QApplication::beep();
    }
    // Keys without a meaning for the bar are swallowed as well, so the program does not act on
    // them meanwhile.
    return true;
}

}  // namespace plt_dlg

using namespace plt_dlg;

// ---- Creation --------------------------------------------------------------------------------------------
HMENU CreateMenu() { return Make(false); }
HMENU CreatePopupMenu() { return Make(true); }

BOOL DestroyMenu(HMENU menu) {
    HWND window = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        Menu* m = FindOrFail(menu);
        if (!m) return FALSE;
        // Read before Destroy, which frees the Menu this pointer leads to.
        window = m->window;
        Destroy(menu);
    }
    // Runs after g_lock is released. The window noted in the menu may have been given a different
    // menu since, so it is compared before the window is touched.
    if (window && IsWindow(window) && GetMenu(window) == menu) {
        auto w = plt_wm::LookupWindow(window);
        if (w) {
            std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
            // Must be cleared before SyncMenuBar, which asks GetMenu and removes the bar on
            // finding none.
            w->menu = nullptr;
        }
        SyncMenuBar(window);
    }
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return Find(menu) ? TRUE : FALSE;
}

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
    auto res = static_cast<const PLT_ResMenu*>(PLT_FindResource(instance, RT_MENU, name));
    if (!res) return nullptr;
    HMENU bar = CreateMenu();
    // The chain of open menus from the bar down to the current one; an item of depth d goes into
    // entry d.
    std::vector<HMENU> stack{bar};
    for (WORD i = 0; i < res->count; ++i) {
        const PLT_ResMenuItem& r = res->items[i];
        // Closes the deeper menus. For File (depth 0, popup), Open (1), Help (0): File goes into
        // the bar and is pushed, Open keeps two entries and lands in File, Help cuts back to one
        // and lands in the bar. This relies on depth growing by one at a time, right after a
        // popup.
        stack.resize(static_cast<size_t>(r.depth) + 1);
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        info.fType = r.type;
        // The classic script's GRAYED is MF_GRAYED alone; either way the item is off.
        info.fState = r.state;
        info.wID = r.id;
        info.dwTypeData = const_cast<LPWSTR>(r.text);
        if (r.popup) {
            info.fMask |= MIIM_SUBMENU;
            info.hSubMenu = CreatePopupMenu();
        }
        // Position -1 lies past the end, which InsertMenuItemW takes as append. The text is copied
        // into the item there.
        InsertMenuItemW(stack.back(), static_cast<UINT>(-1), TRUE, &info);
        if (r.popup) stack.push_back(info.hSubMenu);
    }
    return bar;
}

// ---- Items ----------------------------------------------------------------------------------------------
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR item) {
    return InsertAt(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, idOrSubmenu, item) ? TRUE : FALSE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR item) {
    return InsertAt(menu, position, flags, idOrSubmenu, item) ? TRUE : FALSE;
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR item) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = nullptr;
    size_t index = 0;
    if (!FindOrFail(menu)) return FALSE;
    if (!Locate(menu, position, flags, &m, &index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Worked on as a copy, so a failed call leaves the item unchanged. Its data value survives
    // unless the new flags make it owner-drawn.
    Item it = m->items[index];
    const HMENU oldSub = it.sub;
    if (!FillFromFlags(&it, flags, idOrSubmenu, item)) return FALSE;
    // A submenu replaced by another is destroyed, as Windows does.
    if (oldSub && oldSub != it.sub) Destroy(oldSub);
    m->items[index] = it;
    return TRUE;
}

static BOOL RemoveItem(HMENU menu, UINT position, UINT flags, bool destroy) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = nullptr;
    size_t index = 0;
    if (!FindOrFail(menu)) return FALSE;
    if (!Locate(menu, position, flags, &m, &index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Taken before the erase, after which the item can no longer be read.
    const HMENU sub = m->items[index].sub;
    m->items.erase(m->items.begin() + static_cast<std::ptrdiff_t>(index));
    // DeleteMenu takes the submenu down with its item. RemoveMenu leaves it alive, and its handle
    // is again the caller's to reuse or destroy.
    if (destroy && sub) Destroy(sub);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return RemoveItem(menu, position, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return RemoveItem(menu, position, flags, false); }

HMENU GetSubMenu(HMENU menu, int position) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = FindOrFail(menu);
    // An ordinary item has no submenu, so it gives null just as a bad position does.
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
    return m->items[static_cast<size_t>(position)].sub;
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = FindOrFail(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = Find(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
    const Item& it = m->items[static_cast<size_t>(position)];
    // Submenus have no command id of their own to report, so they give -1, as on Windows.
    return it.sub ? static_cast<UINT>(-1) : it.id;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
    if (!info || info->cbSize < sizeof(MENUITEMINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* target = FindOrFail(menu);
    if (!target) return FALSE;
    // The default place is the end; a position out of range keeps it, whereas an unknown command
    // is refused below.
    size_t index = target->items.size();
    Menu* where = nullptr;
    size_t at = 0;
    if (Locate(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND, &where, &at)) {
        target = where;
        index = at;
    } else if (!byPosition) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Item it;
    // Fields whose mask bit is not set keep the zero defaults of Item.
    if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) it.type = info->fType;
    if (info->fMask & MIIM_STATE) it.state = info->fState;
    if (info->fMask & MIIM_ID) it.id = info->wID;
    if (info->fMask & MIIM_SUBMENU) {
        if (info->hSubMenu && !Find(info->hSubMenu)) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
        it.sub = info->hSubMenu;
    }
    if (info->fMask & MIIM_DATA) it.data = info->dwItemData;
    if (info->fMask & MIIM_BITMAP) it.bitmap = info->hbmpItem;
    // Text is given either by MIIM_STRING, or by the older MIIM_TYPE, where dwTypeData is a string
    // only if the type is not bitmap, separator or owner-drawn.
    if (((info->fMask & MIIM_STRING) || ((info->fMask & MIIM_TYPE) && !(info->fType & (MFT_BITMAP | MFT_SEPARATOR | MFT_OWNERDRAW)))) &&
        info->dwTypeData)
        it.text = info->dwTypeData;
    target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(index), it);
    return TRUE;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
    if (!info || info->cbSize < sizeof(MENUITEMINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = nullptr;
    size_t index = 0;
    if (!FindOrFail(menu)) return FALSE;
    if (!Locate(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND, &m, &index)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    const Item& it = m->items[index];
    if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = it.type;
    if (info->fMask & MIIM_STATE) info->fState = it.state;
    if (info->fMask & MIIM_ID) info->wID = it.id;
    if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it.sub;
    if (info->fMask & MIIM_DATA) info->dwItemData = it.data;
    if (info->fMask & MIIM_BITMAP) info->hbmpItem = it.bitmap;
    if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
        // The length goes out without the terminator. "Open" with cch 3 yields "Op" and cch 2;
        // without a buffer cch becomes 4, and the caller needs room for 5.
        const UINT length = static_cast<UINT>(it.text.size());
        if (info->dwTypeData && info->cch > 0) {
            const UINT n = std::min(length, info->cch - 1);
            it.text.copy(info->dwTypeData, n);
            info->dwTypeData[n] = L'\0';
            info->cch = n;
        } else {
            info->cch = length;
        }
    }
    return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
    if (!info || info->cbSize < sizeof(MENUITEMINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = nullptr;
    size_t index = 0;
    if (!FindOrFail(menu)) return FALSE;
    if (!Locate(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND, &m, &index)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    // Edited in place: fields whose mask bit is not set keep their value.
    Item& it = m->items[index];
    if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) it.type = info->fType;
    if (info->fMask & MIIM_STATE) it.state = info->fState;
    if (info->fMask & MIIM_ID) it.id = info->wID;
    if (info->fMask & MIIM_SUBMENU) it.sub = info->hSubMenu;
    if (info->fMask & MIIM_DATA) it.data = info->dwItemData;
    if (info->fMask & MIIM_BITMAP) it.bitmap = info->hbmpItem;
    // The same rule for text as in InsertMenuItemW, except that a null string empties the existing
    // text.
    if ((info->fMask & MIIM_STRING) || ((info->fMask & MIIM_TYPE) && !(info->fType & (MFT_BITMAP | MFT_SEPARATOR | MFT_OWNERDRAW))))
        it.text = info->dwTypeData ? info->dwTypeData : L"";
    return TRUE;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int maxCount, UINT flags) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = nullptr;
    size_t index = 0;
    if (!Locate(menu, item, flags, &m, &index)) {
        // The buffer is made an empty string even on failure, for callers that use it without
        // looking at the result.
        if (text && maxCount > 0) text[0] = L'\0';
        return 0;
    }
    const std::wstring& s = m->items[index].text;
    // Without a usable buffer the answer is the full length, so the caller can size one.
    if (!text || maxCount <= 0) return static_cast<int>(s.size());
    // One place is kept for the terminator: "Options" with maxCount 5 gives "Opti" and returns 4.
    const size_t n = std::min(s.size(), static_cast<size_t>(maxCount - 1));
    s.copy(text, n);
    text[n] = L'\0';
    return static_cast<int>(n);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = nullptr;
    size_t index = 0;
    if (!Locate(menu, item, flags, &m, &index)) return static_cast<UINT>(-1);
    const Item& it = m->items[index];
    UINT state = it.state | it.type;
    if (it.sub) {
        Menu* sub = Find(it.sub);
        // For a submenu the low byte holds the flags and the next one the number of its items: 3
        // items and no other flags give 0x10 | 0x300 = 0x310.
        state = (state & 0xFF) | MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
    }
    return state;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = nullptr;
    size_t index = 0;
    // The check argument carries both how the item is addressed and the new mark, so the
    // addressing bit is picked out for the search.
    if (!Locate(menu, item, check & MF_BYPOSITION, &m, &index)) return static_cast<DWORD>(-1);
    UINT& state = m->items[index].state;
    const DWORD old = state & MF_CHECKED;
    // MF_UNCHECKED is 0, so leaving out MF_CHECKED clears the mark. Other state bits are kept.
    state = (state & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = nullptr;
    size_t index = 0;
    // Finding the first item tells which menu holds the group, possibly a submenu. The loop then
    // stays within that menu.
    if (!Locate(menu, first, flags, &m, &index)) return FALSE;
    bool found = false;
    for (Item& it : m->items) {
        if (it.sub || (it.type & MFT_SEPARATOR)) continue;
        size_t pos = static_cast<size_t>(&it - m->items.data());
        // The range test below works on positions or command ids, depending on how the caller
        // addresses the items.
        const UINT key = (flags & MF_BYPOSITION) ? static_cast<UINT>(pos) : it.id;
        // Both ends belong to the group: with first 10, last 12 and check 11, items 10 and 12 lose
        // their mark and 11 gets it.
        if (key < first || key > last) continue;
        if (key == check) {
            it.state |= MF_CHECKED;
            it.type |= MFT_RADIOCHECK;
            found = true;
        } else {
            it.state &= ~MF_CHECKED;
        }
    }
    // False when the item to check is not in the range, although the others have been unchecked by
    // then.
    return found ? TRUE : FALSE;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = nullptr;
    size_t index = 0;
    if (!Locate(menu, item, enable & MF_BYPOSITION, &m, &index)) return -1;
    UINT& state = m->items[index].state;
    const BOOL old = static_cast<BOOL>(state & (MF_GRAYED | MF_DISABLED));
    // MF_ENABLED is 0, so passing it clears both bits. The old bits are returned, and 0 means the
    // item was enabled.
    state = (state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = FindOrFail(menu);
    if (!m) return static_cast<UINT>(-1);
    // Looks at this menu alone, not into submenus, and takes the first marked item.
    for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].state & MF_DEFAULT) return byPosition ? static_cast<UINT>(i) : m->items[i].id;
    return static_cast<UINT>(-1);
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    Menu* m = FindOrFail(menu);
    if (!m) return FALSE;
    // -1 asks for no default item: the loop then takes the mark off and the call still succeeds.
    bool found = item == static_cast<UINT>(-1);
    for (size_t i = 0; i < m->items.size(); ++i) {
        const bool hit = byPosition ? i == item : m->items[i].id == item;
        if (hit) found = true;
        m->items[i].state = hit ? (m->items[i].state | MF_DEFAULT) : (m->items[i].state & ~MF_DEFAULT);
    }
    return found ? TRUE : FALSE;
}

// ---- Menu bars -----------------------------------------------------------------------------------------
BOOL SetMenu(HWND hwnd, HMENU menu) {
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return FALSE;
    // A null menu is allowed and takes the bar away. The menu set before is not destroyed and
    // stays the caller's.
    if (menu && !IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    {
        // Held in a block of its own: SyncMenuBar calls GetMenu, which takes this same
        // non-recursive mutex and would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
        if (w->style & WS_CHILD) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        w->menu = menu;
    }
    if (menu) {
        std::lock_guard<std::recursive_mutex> lock(g_lock);
        // The link back lets DestroyMenu find the window whose bar has to go.
        if (Menu* m = Find(menu)) m->window = hwnd;
    }
    SyncMenuBar(hwnd);
    // The client area changed: the window hears of its new size.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

HMENU GetMenu(HWND hwnd) {
    auto w = plt_wm::LookupWindow(hwnd);
    if (!w) return nullptr;
    std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
    return (w->style & WS_CHILD) ? nullptr : w->menu;
}

BOOL DrawMenuBar(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    SyncMenuBar(hwnd);
    return TRUE;
}

namespace plt_gui {
int MenuBarHeight(HWND hwnd) {
    HMENU h = GetMenu(hwnd);
    // A handle whose menu was destroyed counts as no menu, so no space is reserved for it.
    return h && IsMenu(h) ? kMenuHeight : 0;
}
}  // namespace plt_gui

// ---- Pop-ups ------------------------------------------------------------------------------------------
PLT_PopupMenuHook PLT_SetPopupMenuHook(PLT_PopupMenuHook hook) { return g_popupHook.exchange(hook); }

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS) {
    if (!IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (!IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    UINT chosen = 0;
    // An installed hook makes the choice in place of a shown menu, and works on threads other than
    // the GUI thread too. The owner still gets WM_INITMENUPOPUP, but no menu loop messages.
    if (PLT_PopupMenuHook hook = g_popupHook.load()) {
        if (!(flags & TPM_NONOTIFY)) SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
        chosen = hook(menu, flags, x, y, owner);
    } else if (plt_gui::OnGuiThread()) {
        SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
        QMenu qm;
        const bool notify = !(flags & TPM_NONOTIFY);
        QObject::connect(&qm, &QMenu::aboutToShow, &qm, [&qm, menu, owner, notify] {
            InitPopup(&qm, menu, owner, 0, notify);
        });
        // Filled ahead of showing because the alignment needs a size. It is filled again by
        // aboutToShow after the program has been notified.
        Fill(&qm, menu, owner);
        QPoint at(x, y);
        const QSize size = qm.sizeHint();
        // Alignment moves the top left corner: with x 500 and a width of 120, right alignment
        // starts at 380 and centering at 440.
        if (flags & TPM_RIGHTALIGN) at.rx() -= size.width();
        else if (flags & TPM_CENTERALIGN) at.rx() -= size.width() / 2;
        if (flags & TPM_BOTTOMALIGN) at.ry() -= size.height();
        else if (flags & TPM_VCENTERALIGN) at.ry() -= size.height() / 2;
        // Blocks in an event loop of its own until an item is chosen, also one in a submenu, or
        // the menu is dismissed, which gives null.
        QAction* a = qm.exec(at);
        chosen = a ? a->data().toUInt() : 0;
        // The owner may have been destroyed while the menu was open.
        if (IsWindow(owner)) SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
    } else {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    // The command goes back as the result, 0 for none, and no WM_COMMAND is posted. Without this
    // flag the result tells just that the menu was shown.
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    if (chosen && IsWindow(owner)) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}
