// The message loop with Qt inside it, the start of the GUI, and message
// boxes.
//
// The platform's per-thread queue stays the loop: GetMessageW on the GUI
// thread lets Qt process its events (blocking in Qt's own wait, woken by the
// queue's eventfd through a socket notifier) until the queue holds a
// message. When Qt runs a loop of its own instead (a QDialog, a message
// box, a menu, or plain QApplication::exec), the same wake-ups pump the
// queue there: sent messages are served and queued ones dispatched, as a
// Windows modal loop does.
//
// A termination request (PLT_SetTerminationWindow) closes its window only
// from the program's own loop: one that comes while modal loops run ends
// them first, each answered as its Cancel would answer it, and boxes or
// dialogs that their callers open meanwhile end the same way. The close
// itself runs without a hand too: a box it shows is answered at once.
#include <cstdlib>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSpacerItem>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/message_box.h"
#include "platform/core/plt_process.h"
#include "platform/gui/dlg_internal.h"
#include "platform/gui/qt_windows.h"
#include "platform/gui/winuser_ctl.h"

namespace plt_gui {

void InstallWindowHooks();

namespace {

QObject* g_pump = nullptr;
QTimer* g_timerKick = nullptr;  // the next window timer, for Qt's own loops
std::chrono::steady_clock::time_point g_kickDue;  // when g_timerKick fires, while it is active
QTimer* g_deadline = nullptr;   // ends a wait of GetMessageW for a timer
// The waits of the queue's own calls (GetMessageW, MsgWaitForMultipleObjects)
// that Qt's loop runs inside: its loop level, and whether a window timer
// falling due is to end it.
struct QueueWait {
    int level;
    bool timers;
};
std::vector<QueueWait> g_waitLevels;
std::atomic<bool> g_kickPending{false};
HWND g_helper = nullptr;

// Qt asks for a window's repaint with an event of low priority; another of
// that priority posted later is handled after it, so the message it carries
// is posted once the screen shows what was drawn before.
class AfterPaintEvent : public QEvent {
public:
    static QEvent::Type Kind() {
        static const int kind = QEvent::registerEventType();
        return static_cast<QEvent::Type>(kind);
    }
    explicit AfterPaintEvent(const MSG& m) : QEvent(Kind()), msg(m) {}
    MSG msg;
};

class AfterPaintPoster : public QObject {
public:
    using QObject::QObject;

protected:
    void customEvent(QEvent* e) override {
        if (e->type() != AfterPaintEvent::Kind()) return;
        const MSG& m = static_cast<AfterPaintEvent*>(e)->msg;
        PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
    }
};

AfterPaintPoster* g_afterPaint = nullptr;

constexpr UINT kShowMessageBox = WM_APP + 0x3F01;
constexpr UINT kTerminate = WM_APP + 0x3F02;  // lParam: the window to close
constexpr UINT_PTR kCloseTimer = 1;         // looks again whether the loops have ended
constexpr UINT kCloseTimerMs = 50;

// The window that a termination request closes once no modal loop runs.
HWND g_closing = nullptr;
// While the window that a termination request closes handles its close.
bool g_ending = false;

// Whole milliseconds from now, as the queue rounds a timer's delay up: two
// reckonings of one due time differ by less than a millisecond.
std::chrono::steady_clock::time_point DueIn(DWORD ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool SameDue(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return (a > b ? a - b : b - a) < std::chrono::milliseconds(1);
}

// True when the innermost loop is a waiting GetMessageW, which looks at the
// queue itself once Qt returns.
bool QueueWaitIsInnermost() {
    return !g_waitLevels.empty() && g_waitLevels.back().level == QThread::currentThread()->loopLevel();
}

void ScheduleTimer() {
    if (!g_timerKick) return;
    // A wait that asked for no timers (a pause serving only sent messages)
    // would otherwise be kicked at once, and again, by a timer already due.
    if (QueueWaitIsInnermost() && !g_waitLevels.back().timers) {
        g_timerKick->stop();
        return;
    }
    const DWORD delay = PLT_GetQueueTimerDelay();
    if (delay == INFINITE) {
        g_timerKick->stop();
        return;
    }
    // Every pass of the loop comes here, mostly with the same timer next:
    // starting Qt's timer again would cost more than the pass itself.
    const auto due = DueIn(delay);
    if (g_timerKick->isActive() && SameDue(due, g_kickDue)) return;
    g_timerKick->start(static_cast<int>(std::min<DWORD>(delay, 0x7FFFFFFF)));
    g_kickDue = due;
}

void Pump() {
    if (QueueWaitIsInnermost()) return;
    MSG m;
    int count = 0;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // Left for the program's own loop, which ends on it.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
        if (++count == 200) {
            // Let Qt's own events through too.
            Kick();
            break;
        }
    }
    GdiFlush();
    ScheduleTimer();
}

void WaitHook(void*, DWORD milliseconds, DWORD wakeMask) {
    // Lines drawn with a kept DC reach the screen before the thread sleeps.
    GdiFlush();
    g_waitLevels.push_back({QThread::currentThread()->loopLevel(), (wakeMask & QS_TIMER) != 0});
    // A kick whose time has passed was set for a timer that the queue's own
    // loop has taken since: left so, it would end this wait at once for
    // nothing, one more pass of both loops for every tick of a timer.
    if (g_timerKick->isActive() && (g_kickDue <= std::chrono::steady_clock::now() || !g_waitLevels.back().timers))
        ScheduleTimer();
    if (milliseconds == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } else {
        // The next window timer's kick ends the wait as well when it comes
        // no later: the wait's own deadline would be one more timer for Qt.
        const bool ownDeadline = milliseconds != INFINITE &&
                                 !(g_timerKick->isActive() && (g_kickDue < DueIn(milliseconds) ||
                                                               SameDue(g_kickDue, DueIn(milliseconds))));
        if (ownDeadline) g_deadline->start(static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (ownDeadline) g_deadline->stop();
    }
    g_waitLevels.pop_back();
    ScheduleTimer();
}

// ---- Closing for a termination request -----------------------------------------------------------
// A dialog box of ours, or a loop that Qt runs (a message box, a file,
// colour or print dialog, a pop-up menu).
bool ModalLoopRuns() {
    return plt_dlg::RunningDialogBoxes() > 0 || QThread::currentThread()->loopLevel() > 0;
}

void EndModalLoops() {
    for (int i = 0; i < 32; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) break;
        popup->close();
    }
    std::vector<QPointer<QDialog>> dialogs;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && !PLT_GetWidgetWindow(d)) dialogs.emplace_back(d);
    for (QPointer<QDialog>& d : dialogs)
        if (d) d->reject();
    plt_dlg::CloseDialogBoxes();
}

void AdvanceClose() {
    if (g_closing && ModalLoopRuns()) {
        EndModalLoops();
        SetTimer(g_helper, kCloseTimer, kCloseTimerMs, nullptr);
        return;
    }
    KillTimer(g_helper, kCloseTimer);
    // Only the program's own loop gets here: the window closes through its
    // normal path. Nobody answers what it asks on the way (a failed save's
    // report), so its boxes end at once; its dialogs run (a wait for the
    // devices ends by itself).
    const HWND target = std::exchange(g_closing, nullptr);
    if (target && IsWindow(target)) {
        const bool outer = std::exchange(g_ending, true);
        SendMessageW(target, WM_CLOSE, 0, 0);
        g_ending = outer;
    }
}

// Called on the thread that noticed the request.
BOOL TerminationHook(HWND window) {
    return PostMessageW(g_helper, kTerminate, 0, reinterpret_cast<LPARAM>(window));
}

// ---- Message boxes -------------------------------------------------------------------------------
// A box reacts only to keys pressed while it is shown: a key held down
// since it closed the box before must not answer this one. X reports a
// held key's repeats flagged as such, or as a release and a press with one
// time stamp, so each key's last release is kept, wherever it went.
class BoxKeys : public QObject {
public:
    // Watches the keys of a box from now until Forget.
    void Watch(QWidget* box) {
        if (!installed_) installed_ = (qApp->installEventFilter(this), true);
        boxes_.push_back(Box{box, {}});
    }
    void Forget(QWidget* box) {
        for (auto it = boxes_.begin(); it != boxes_.end(); ++it)
            if (it->widget == box) {
                boxes_.erase(it);
                break;
            }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        const QEvent::Type type = e->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        const int key = k->key();
        const auto last = released_.find(key);
        const bool repeat = k->isAutoRepeat() || (type != QEvent::KeyRelease && k->timestamp() != 0 &&
                                                  last != released_.end() && last->second == k->timestamp());
        if (type == QEvent::KeyRelease) released_[key] = k->timestamp();
        auto* w = qobject_cast<QWidget*>(watched);
        Box* box = nullptr;
        for (Box& b : boxes_)
            if (w && w->window() == b.widget) box = &b;
        if (!box) return false;
        if (box->pressed.count(key)) {
            if (type == QEvent::KeyRelease && !k->isAutoRepeat()) box->pressed.erase(key);
            return false;
        }
        if (!repeat && type != QEvent::KeyRelease) {
            if (type == QEvent::KeyPress) box->pressed.insert(key);
            return false;
        }
        // Taken here, so that no shortcut of the box fires on it either.
        if (type == QEvent::ShortcutOverride) e->accept();
        return true;
    }

private:
    struct Box {
        QWidget* widget;
        std::set<int> pressed;  // keys pressed while the box was shown
    };
    std::vector<Box> boxes_;
    std::map<int, quint64> released_;
    bool installed_ = false;
};

BoxKeys* g_boxKeys = nullptr;

// A title bar's window icon and its buttons, each as wide as a caption
// button (SM_CXSIZE): the room a caption's text does not have.
constexpr int kCaptionButtons = 3;

struct BoxRequest {
    HWND owner;
    LPCWSTR text;
    LPCWSTR caption;
    UINT type;
};

// The caption whole: a box at least as wide as its caption drawn in a bold
// title font beside the icon and buttons of a window manager's title bar,
// as Windows sizes a message box for its caption. Qt leaves the title 50
// pixels beyond its text in a plain font, and a short box's title came out
// cut ("M...e").
void FitCaption(QMessageBox* box) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid || box->windowTitle().isEmpty()) return;
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int need = QFontMetrics(font).horizontalAdvance(box->windowTitle()) + kCaptionButtons * GetSystemMetrics(SM_CXSIZE);
    // A row of no height over the whole width, under the layout's margins.
    grid->addItem(new QSpacerItem(need, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, 0, 1,
                  std::max(1, grid->columnCount()));
}

int ShowBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    struct Button {
        int id;
        const char* label;
        QMessageBox::ButtonRole role;
    };
    std::vector<Button> buttons;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: buttons = {{IDOK, "OK", QMessageBox::AcceptRole}, {IDCANCEL, "Cancel", QMessageBox::RejectRole}}; break;
        case MB_ABORTRETRYIGNORE:
            buttons = {{IDABORT, "&Abort", QMessageBox::RejectRole},
                       {IDRETRY, "&Retry", QMessageBox::AcceptRole},
                       {IDIGNORE, "&Ignore", QMessageBox::AcceptRole}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{IDYES, "&Yes", QMessageBox::YesRole},
                       {IDNO, "&No", QMessageBox::NoRole},
                       {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
            break;
        case MB_YESNO: buttons = {{IDYES, "&Yes", QMessageBox::YesRole}, {IDNO, "&No", QMessageBox::NoRole}}; break;
        case MB_RETRYCANCEL:
            buttons = {{IDRETRY, "&Retry", QMessageBox::AcceptRole}, {IDCANCEL, "Cancel", QMessageBox::RejectRole}};
            break;
        case MB_CANCELTRYCONTINUE:
            buttons = {{IDCANCEL, "Cancel", QMessageBox::RejectRole},
                       {IDTRYAGAIN, "&Try Again", QMessageBox::AcceptRole},
                       {IDCONTINUE, "&Continue", QMessageBox::AcceptRole}};
            break;
        default: buttons = {{IDOK, "OK", QMessageBox::AcceptRole}}; break;
    }
    // Ended without a click (a termination request, its owner destroyed):
    // what Esc answers, else 0, MessageBoxW's failure.
    auto unanswered = [&] {
        for (const Button& b : buttons)
            if (b.id == IDCANCEL) return IDCANCEL;
        return buttons.size() == 1 ? buttons.front().id : 0;
    };
    if (g_closing || g_ending) return unanswered();
    QWidget* parent = owner ? WidgetOf(GetAncestor(owner, GA_ROOT)) : nullptr;
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromWCharArray(caption));
    box.setText(QString::fromWCharArray(text ? text : L""));
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const int defaultId = PLT_MessageBoxDefaultButton(type);
    std::vector<std::pair<QAbstractButton*, int>> ids;
    QAbstractButton* escape = nullptr;
    for (const Button& b : buttons) {
        // Button texts in the program's language (PLT_SetUiTextTranslator).
        const std::wstring english = QString::fromUtf8(b.label).toStdWString();
        QPushButton* pb = box.addButton(QString::fromWCharArray(PLT_TranslateUiText(english.c_str())), b.role);
        ids.emplace_back(pb, b.id);
        if (b.id == defaultId) box.setDefaultButton(pb);
        if (b.id == IDCANCEL) escape = pb;
    }
    // Esc answers Cancel where there is one, OK for a lone OK, else nothing.
    if (!escape && buttons.size() == 1) escape = ids.front().first;
    if (escape) box.setEscapeButton(escape);
    FitCaption(&box);
    if (!g_boxKeys) g_boxKeys = new BoxKeys;
    g_boxKeys->Watch(&box);
    box.exec();
    g_boxKeys->Forget(&box);
    for (auto& [button, id] : ids)
        if (box.clickedButton() == button) return id;
    return unanswered();
}

// A worker's box is shown by the GUI thread through a sent message, so it is
// served in every wait of that thread, even one for the worker itself.
int BoxHandler(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    if (OnGuiThread()) return ShowBox(owner, text, caption, type);
    BoxRequest request{owner, text, caption, type};
    return static_cast<int>(SendMessageW(g_helper, kShowMessageBox, 0, reinterpret_cast<LPARAM>(&request)));
}

LRESULT CALLBACK HelperProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case kShowMessageBox: {
            auto* r = reinterpret_cast<const BoxRequest*>(lParam);
            return ShowBox(r->owner, r->text, r->caption, r->type);
        }
        case kTerminate:
            g_closing = reinterpret_cast<HWND>(lParam);
            AdvanceClose();
            return 0;
        case WM_TIMER:
            if (wParam == kCloseTimer) {
                AdvanceClose();
                return 0;
            }
            break;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

QPalette WindowsPalette() {
    QPalette p;
    const QColor face(0xF0, 0xF0, 0xF0), text(0, 0, 0), white(0xFF, 0xFF, 0xFF);
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, white);
    p.setColor(QPalette::AlternateBase, QColor(0xF7, 0xF7, 0xF7));
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x6D, 0x6D, 0x6D));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, face);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, white);
    p.setColor(QPalette::Light, white);
    p.setColor(QPalette::Midlight, QColor(0xE3, 0xE3, 0xE3));
    p.setColor(QPalette::Mid, QColor(0xA0, 0xA0, 0xA0));
    p.setColor(QPalette::Dark, QColor(0xA0, 0xA0, 0xA0));
    p.setColor(QPalette::Shadow, QColor(0x69, 0x69, 0x69));
    p.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xD7));
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Link, QColor(0x00, 0x66, 0xCC));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6D, 0x6D, 0x6D));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6D, 0x6D, 0x6D));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6D, 0x6D, 0x6D));
    return p;
}

// The user's settings folder as an absolute path. Qt finds the settings of
// its dialogs (the file dialog keeps its last folder and view) under HOME
// each time it writes them, and a relative HOME would follow the working
// folder, which the file dialogs move to the folder of the file chosen, as
// Windows' do: the settings would land beside the user's exported file.
// Done before the warm-up below reads the environment.
void PinHomeFolder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home || home[0] == '/') return;
    std::error_code ec;
    const std::filesystem::path pinned = std::filesystem::absolute(home, ec);
    if (!ec) setenv("HOME", pinned.lexically_normal().c_str(), 1);
}

// Two warm-ups run while the application object sets itself up, on one
// thread: a thread's start costs the GUI thread a few hundred microseconds
// on a virtual machine, and the first window waits for each.
//
// The session bus first. Qt's accessibility bridge (started in
// PLT_InitGui) joins it: some milliseconds of hand-shaking that the first
// window would wait for (of the bridge's 3-5 ms in the station's start, all
// but about 1.5). Asked for here, the connection is made by then; it is
// Qt's shared one, which any thread may ask for. Qt's bus thread, which
// makes the connection and carries every later call on it, is started by
// this thread and takes its priority, so the bus is asked for at the
// program's own priority: a bus thread at the idle priority would answer
// the bridge late, for good, whenever the machine is busy.
//
// Then the font configuration (a few dozen XML files, about 3 ms, which the
// first window that shows text would wait for), at the idle priority: Qt's
// set-up waits on the X server at every step, and on a machine of two cores
// a reader of equal rank takes the core the server needs to answer.
// fontconfig publishes the result atomically, so whoever asks first, it is
// read once or, in a race, read twice and one copy dropped.
//
// Both libraries read the environment as they go (and where no bus is named
// the bus library starts the program that looks for one), and getenv
// reading while setenv moves the table reads freed memory: the thread is
// joined before PLT_InitGui returns, after which the program may change its
// environment (its language; a test its settings folder). By then Qt's
// set-up, which takes longer than both, is done. Without the thread nothing
// is lost: Qt does the work itself when it first needs it.
class WarmUp {
public:
    WarmUp() {
        try {
            thread_ = std::thread([this] {
                QDBusConnection::sessionBus();
                busReady_.set_value();
                SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
                FcInit();
            });
        } catch (const std::system_error&) {
        }
    }
    ~WarmUp() { Join(); }
    WarmUp(const WarmUp&) = delete;
    WarmUp& operator=(const WarmUp&) = delete;

    void WaitForBus() {
        if (thread_.joinable()) bus_.wait();
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::promise<void> busReady_;
    std::future<void> bus_ = busReady_.get_future();
    std::thread thread_;
};

}  // namespace

void Kick() {
    if (!g_pump || g_kickPending.exchange(true)) return;
    QMetaObject::invokeMethod(
        g_pump,
        [] {
            g_kickPending = false;
            Pump();
        },
        Qt::QueuedConnection);
}

}  // namespace plt_gui

using namespace plt_gui;

BOOL PLT_GuiStarted() { return Started() ? TRUE : FALSE; }

BOOL PLT_PostMessageAfterPaint(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!g_afterPaint || !OnGuiThread()) return PostMessageW(hwnd, msg, wParam, lParam);
    QCoreApplication::postEvent(g_afterPaint, new AfterPaintEvent(MSG{hwnd, msg, wParam, lParam, 0, {0, 0}}),
                                Qt::LowEventPriority);
    return TRUE;
}

BOOL PLT_InitGui(int* argc, char** argv) {
    if (Started()) return TRUE;
    PinHomeFolder();
    std::optional<WarmUp> warmUp;
    if (!QCoreApplication::instance()) {
        // Qt takes the first thread that reaches it for its main thread, and
        // only that thread's objects pass through the application's event
        // filters (a box's guard against a held key among them): this thread
        // reaches it before the warm-up's can.
        QThread::currentThread();
        warmUp.emplace();
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        static int defaultArgc = 1;
        static char name[] = "veltar";
        static char* defaultArgv[] = {name, nullptr};
        if (!argc || !argv || *argc < 1) {
            argc = &defaultArgc;
            argv = defaultArgv;
        }
        new QApplication(*argc, argv);
        // Qt set the whole locale from the environment; numbers stay "C".
        setlocale(LC_NUMERIC, "C");
    } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // The first text field would start Qt's accessibility bridge, which
    // reaches for the session bus; where no bus is named, the bus library
    // forks the process to look for one. A fork makes every page written
    // before it copy-on-write, so each later write to one faults again:
    // started here, before the windows and their backings exist, it costs
    // the least (about a millisecond of the station's start, where it came
    // in the middle of its first window). The bus was joined meanwhile
    // (WarmUp).
    if (warmUp) warmUp->WaitForBus();
    QAccessible::isActive();
    // A screen and a half holds the first windows' backings and the bitmaps
    // they draw into; a small screen (the offscreen one is 800 x 600) still
    // gets room for a station window's.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize pixels = screen->size() * screen->devicePixelRatio();
        const size_t bytes = static_cast<size_t>(pixels.width()) * static_cast<size_t>(pixels.height()) * 4;
        StartBackingArena(std::max<size_t>(bytes / 2 * 3, 8u << 20));
    }
    QApplication::setStyle(NewApplicationStyle());
    SteadyCaretWithoutScreen();
    QApplication::setPalette(WindowsPalette());
    QApplication::setQuitOnLastWindowClosed(false);
    // A window's menu bar is its own (its non-client area counts one), so
    // no menu bar asks the session bus for the desktop's global menu, a call
    // every new menu bar would otherwise wait for.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);

    Gui().tid = GetCurrentThreadId();
    g_pump = new QObject;
    g_afterPaint = new AfterPaintPoster(g_pump);
    g_timerKick = new QTimer(g_pump);
    g_timerKick->setSingleShot(true);
    g_timerKick->setTimerType(Qt::PreciseTimer);
    QObject::connect(g_timerKick, &QTimer::timeout, g_pump, [] { Pump(); });
    g_deadline = new QTimer(g_pump);
    g_deadline->setSingleShot(true);
    g_deadline->setTimerType(Qt::PreciseTimer);
    const int fd = PLT_GetQueueWakeFd();
    if (fd >= 0) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, g_pump);
        QObject::connect(notifier, &QSocketNotifier::activated, g_pump, [] { Pump(); });
    }
    PLT_SetQueueWaitHook(WaitHook, nullptr);
    PLT_SetPaintSourceHook(PaintSource);
    PLT_SetTranslateHook(TranslateKey);
    InstallWindowHooks();
    plt_dlg::InstallDialogHooks();  // dialogs and menus chain onto the window hooks

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = HelperProc;
    wc.lpszClassName = L"PLT_GuiHelper";
    RegisterClassExW(&wc);
    g_helper = CreateWindowExW(0, L"PLT_GuiHelper", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    PLT_SetTerminationHook(TerminationHook);
    // Processes that a test starts answer their boxes on stderr with the
    // default button instead of waiting for a hand (VELTAR_MESSAGEBOX=stderr).
    const char* boxes = std::getenv("VELTAR_MESSAGEBOX");
    if (!boxes || std::strcmp(boxes, "stderr") != 0) PLT_SetMessageBoxHandler(BoxHandler);
    // The system control classes, once the window hooks are in place.
    PLT_RegisterStandardControls();
    if (warmUp) warmUp->Join();
    return TRUE;
}


