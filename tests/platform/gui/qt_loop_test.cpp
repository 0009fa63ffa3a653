// The message loop with Qt inside: priorities of paints and timers, sent
// messages from workers served in every wait and in Qt's own loops, message
// boxes and their keys, and termination requests that come while modal
// loops run.
#include <sys/resource.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/core/message_box.h"
#include "platform/core/plt_process.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "window_test_support.h"

using namespace wtest;

namespace {

using LoopTest = GuiTest;

// Threads that start with the application object (the font configuration,
// the session bus) reach Qt before it exists: the application, its events
// and its windows still belong to the thread that started the GUI, which is
// Qt's main thread, so that the application's event filters see its objects'
// events (were the warm-up's thread Qt's main one, they would see none).
TEST_F(LoopTest, TheApplicationBelongsToTheThreadThatStartedTheGui) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(QCoreApplication::instance()->thread(), QThread::currentThread());
    EXPECT_TRUE(PLT_GuiStarted());
    struct Counter : QObject {
        int seen = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::User) ++seen;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    QObject target;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&target, &event);
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(counter.seen, 1);
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    ASSERT_TRUE(RunUntil([&] { return Find(h, WM_PAINT) != nullptr; }));
}

// Qt's bus thread, which the GUI's start asks for while Qt sets itself up,
// carries every later call on the bus (the accessibility bridge's among
// them): it runs at the program's priority, not at the idle one the start's
// font reading takes. Where another test of the process made the
// application before the GUI started, no warm-up ran and, offscreen, nothing
// asks for the bus: there is no bus thread to look at.
TEST_F(LoopTest, TheBusThreadRunsAtTheProgramsPriority) {
    int busThreads = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "QDBusConnection") continue;
        ++busThreads;
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename().string())));
        ASSERT_EQ(errno, 0);
        EXPECT_EQ(nice, getpriority(PRIO_PROCESS, 0));
    }
    EXPECT_LE(busThreads, 1);
}

TEST_F(LoopTest, PaintAndTimerComeOnlyWhenTheQueueIsOtherwiseEmpty) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    ASSERT_TRUE(RunUntil([&] { return Find(h, WM_PAINT) != nullptr; }));
    ASSERT_TRUE(SetTimer(h, 5, 10, nullptr));
    InvalidateRect(h, nullptr, FALSE);
    PostMessageW(h, WM_USER, 1, 0);
    PostMessageW(h, WM_USER, 2, 0);
    Sleep(30);  // the timer is due as well
    std::vector<UINT> order;
    for (int i = 0; i < 4; ++i) {
        MSG m;
        ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
        order.push_back(m.message);
        DispatchMessageW(&m);
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_USER, WM_PAINT, WM_TIMER}));
    KillTimer(h, 5);
}

// A wait of GetMessageW ends when the next window timer is due: by the timer
// that wakes Qt's own loops when it is due no later, by a deadline of the
// wait's own when that timer is set for a later one (a new, nearer timer).
// A post from a worker long after shows that no wait outlived its timer.
TEST_F(LoopTest, AWaitEndsWhenTheNextWindowTimerIsDue) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    ASSERT_TRUE(SetTimer(h, 1, 60000, nullptr));
    Settle();  // Qt's loops are now woken for that far timer
    ASSERT_TRUE(SetTimer(h, 2, 20, nullptr));
    std::atomic<bool> done{false};
    std::thread worker([h, &done] {
        for (int i = 0; i < 200 && !done; ++i) Sleep(10);
        PostMessageW(h, WM_USER + 5, 0, 0);
    });
    std::vector<UINT_PTR> timers;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0)) {
        if (m.message == WM_USER + 5) break;
        if (m.message == WM_TIMER && m.hwnd == h) timers.push_back(m.wParam);
        if (timers.size() == 3) break;
    }
    done = true;
    worker.join();
    KillTimer(h, 1);
    KillTimer(h, 2);
    EXPECT_EQ(timers, (std::vector<UINT_PTR>{2, 2, 2}));
}

// Each tick of a window timer ends one wait of GetMessageW, and the wait
// that follows sleeps until the next tick: the tick just taken leaves
// nothing behind that would end it at once.
TEST_F(LoopTest, EachTimerTickCostsOneWait) {
    HWND h = Make(WS_OVERLAPPEDWINDOW, 100, 100, 300, 200);
    Settle();
    ASSERT_TRUE(SetTimer(h, 3, 15, nullptr));
    int waits = 0;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] { ++waits; });
    // Other events may end a wait too (a real X server's for the new
    // window); a tick that cost two waits, the fault, doubles the count.
    constexpr int kTicks = 20;
    int ticks = 0;
    MSG m;
    while (ticks < kTicks && GetMessageW(&m, nullptr, 0, 0)) {
        if (m.message == WM_TIMER && m.hwnd == h) ++ticks;
        DispatchMessageW(&m);
    }
    QObject::disconnect(counting);
    KillTimer(h, 3);
    EXPECT_EQ(ticks, kTicks);
    EXPECT_LE(waits, kTicks + kTicks / 2);
}

// A wait that asks only for sent messages sleeps through a window timer
// that is due (it is not kicked awake by it again and again) and ends when
// a worker sends.
TEST_F(LoopTest, AWaitForSentMessagesSleepsThroughADueTimer) {
    HWND h = Make(WS_OVERLAPPEDWINDOW, 100, 100, 300, 200);
    Settle();
    ASSERT_TRUE(SetTimer(h, 6, 5, nullptr));
    Sleep(20);  // due, and left due: these waits do not take timers
    int waits = 0;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] { ++waits; });
    // A post it does not ask for wakes it once, as any event may, and it
    // goes on waiting.
    std::thread poster([h] {
        Sleep(20);
        PostMessageW(h, WM_USER + 8, 0, 0);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 150, QS_SENDMESSAGE), DWORD(WAIT_TIMEOUT));
    poster.join();
    const int timedOut = waits;
    std::thread worker([h] {
        Sleep(20);
        SendMessageW(h, WM_USER + 9, 0, 0);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_SENDMESSAGE), DWORD(WAIT_OBJECT_0));
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // serves the send
    worker.join();
    QObject::disconnect(counting);
    KillTimer(h, 6);
    EXPECT_LE(timedOut, 6);
    EXPECT_NE(Find(h, WM_USER + 9), nullptr);
}

TEST_F(LoopTest, WorkerSendIsServedWhileGetMessageWaits) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    Settle();
    std::atomic<LRESULT> answer{0};
    std::thread worker([&] {
        Sleep(20);
        answer = SendMessageW(h, WM_USER + 7, 3, 0);
        PostMessageW(h, WM_USER + 8, 0, 0);
    });
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0)) {
        DispatchMessageW(&m);
        if (m.message == WM_USER + 8) break;
    }
    worker.join();
    EXPECT_NE(Find(h, WM_USER + 7), nullptr);
    EXPECT_EQ(answer.load(), 0);  // DefWindowProcW's answer, delivered
}

TEST_F(LoopTest, WorkerSendIsServedInsideQtsOwnLoop) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    Settle();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        SendMessageW(h, WM_USER + 9, 0, 0);
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_NE(Find(h, WM_USER + 9), nullptr);
}

TEST_F(LoopTest, TimersAndPostsFlowInsideQtsOwnLoop) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    Settle();
    Log().clear();
    SetTimer(h, 9, 10, nullptr);
    PostMessageW(h, WM_USER + 3, 0, 0);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Count(h, WM_TIMER) >= 2) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    KillTimer(h, 9);
    EXPECT_GE(Count(h, WM_TIMER), 2);
    EXPECT_EQ(Count(h, WM_USER + 3), 1);
}

TEST_F(LoopTest, AMessagePostedAfterPaintComesOnceTheScreenShowsTheWindow) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    Settle();
    wtest::PaintWatch counter;
    W(h)->installEventFilter(&counter);
    Log().clear();
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);  // drawn into the backing image; the screen shows it later
    ASSERT_EQ(counter.paints, 0);
    ASSERT_TRUE(PLT_PostMessageAfterPaint(h, WM_USER + 20, 0, 0));
    PostMessageW(h, WM_USER + 21, 0, 0);
    int paintsThen = -1;
    std::vector<UINT> order;
    const bool came = RunUntil([&] {
        for (const Seen& s : Log())
            if (s.hwnd == h && s.msg == WM_USER + 20) return true;
        return false;
    });
    for (const Seen& s : Log()) {
        if (s.hwnd != h || (s.msg != WM_USER + 20 && s.msg != WM_USER + 21)) continue;
        order.push_back(s.msg);
        if (s.msg == WM_USER + 20 && paintsThen < 0) paintsThen = counter.paints;
    }
    W(h)->removeEventFilter(&counter);
    ASSERT_TRUE(came);
    EXPECT_GE(paintsThen, 1);
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 21, WM_USER + 20}));
}

TEST_F(LoopTest, AMessagePostedAfterPaintFromAWorkerIsPostedAtOnce) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    Settle();
    Log().clear();
    BOOL posted = FALSE;
    std::thread worker([&] { posted = PLT_PostMessageAfterPaint(h, WM_USER + 22, 5, 6); });
    worker.join();
    EXPECT_TRUE(posted);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, h, WM_USER + 22, WM_USER + 22, PM_REMOVE));
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(m.lParam, 6);
    SetLastError(0);
    EXPECT_FALSE(PLT_PostMessageAfterPaint(reinterpret_cast<HWND>(0x7FFF0001), WM_USER + 22, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// Presses a key on whatever modal box shows up.
void AnswerBoxWith(Qt::Key key) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, key] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            QTest::keyClick(box, key);
        }
    });
    timer->start(10);
}

TEST_F(LoopTest, MessageBoxOnTheUiThreadAnswersItsDefaultButton) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    AnswerBoxWith(Qt::Key_Return);
    EXPECT_EQ(MessageBoxW(h, L"Delete the method?", L"Method", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION), IDNO);
    AnswerBoxWith(Qt::Key_Escape);
    EXPECT_EQ(MessageBoxW(h, L"Stop the run?", L"Run", MB_OKCANCEL), IDCANCEL);
}

TEST_F(LoopTest, MessageBoxFromAWorkerIsShownByTheUiThread) {
    std::atomic<int> result{0};
    std::thread worker([&] { result = MessageBoxW(nullptr, L"Pump pressure", L"Device", MB_OK | MB_ICONWARNING); });
    AnswerBoxWith(Qt::Key_Return);
    EXPECT_TRUE(RunUntil([&] { return result.load() != 0; }));
    worker.join();
    EXPECT_EQ(result.load(), IDOK);
}

// A box is wide enough for its caption: the caption in a bold title font,
// beside the window icon and the close button a window manager puts in the
// title bar (a caption button's width each), also when its text is short.
TEST_F(LoopTest, AMessageBoxIsWideEnoughForItsCaption) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    const struct {
        const wchar_t* caption;
        const wchar_t* text;
        UINT type;
    } cases[] = {
        {L"Message", L"Done.", MB_OK},
        {L"Error", L"x", MB_OK | MB_ICONERROR},
        {L"Station error message", L"Invalid station number 9.", MB_OK | MB_ICONERROR},
        {L"Warning - the analysis was terminated abnormally", L"See the backup.", MB_YESNO | MB_ICONWARNING},
    };
    QFont title = QApplication::font("QMdiSubWindowTitleBar");
    title.setBold(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.caption).toStdString());
        int width = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* shown = QApplication::activeModalWidget();
            auto* box = shown && shown->isVisible() ? qobject_cast<QMessageBox*>(shown) : nullptr;
            if (!box) return;
            width = box->width();
            box->done(0);
        });
        timer.start(10);
        MessageBoxW(h, c.text, c.caption, c.type);
        timer.stop();
        const int need = QFontMetrics(title).horizontalAdvance(QString::fromWCharArray(c.caption)) +
                         2 * GetSystemMetrics(SM_CXSIZE);
        EXPECT_GE(width, need);
    }
}

// ---- Keys that close a box -------------------------------------------------------------------------
// A key event as the window system hands it over: to the focus widget,
// shortcuts first, with the system's time stamp.
void SystemKey(bool press, Qt::Key key, bool autoRepeat, ulong time) {
    QWidget* to = QApplication::focusWidget();
    if (!to) to = QApplication::activeModalWidget();
    if (!to) return;
    const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : QStringLiteral("\x1b");
    QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, text, autoRepeat);
    e.setTimestamp(time);
    QSpontaneKeyEvent::setSpontaneous(&e);
    if (press && qt_sendShortcutOverrideEvent(to, time, key, Qt::NoModifier, text, autoRepeat)) return;
    qApp->notify(to, &e);
}

QWidget* ShownBox() {
    QWidget* w = QApplication::activeModalWidget();
    return w && w->isVisible() && qobject_cast<QMessageBox*>(w) ? w : nullptr;
}

// Three error boxes in a row, as start-up shows them for unreadable files.
// The hand presses the key on the first and keeps it down while the next
// opens: X repeats a held key either flagged as a repeat or as a release
// and a press with one time stamp. Only a new press answers a box.
TEST_F(LoopTest, AKeyHeldFromOneBoxDoesNotAnswerTheNext) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Return");
        enum { kFirst, kHeld, kFresh } phase = kFirst;
        QPointer<QWidget> last;
        int seen = 0, presses = 0, heldTicks = 0, repeatsOnNext = 0;
        ulong time = 1000;
        QTimer hand;
        QObject::connect(&hand, &QTimer::timeout, [&] {
            time += 10;
            QWidget* box = ShownBox();
            const bool fresh = box && box != last.data();
            if (fresh) {
                ++seen;
                last = box;
            }
            switch (phase) {
                case kFirst:
                    if (!fresh) return;
                    ++presses;
                    SystemKey(true, key, false, time);
                    phase = kHeld;
                    return;
                case kHeld: {
                    const bool flagged = ++heldTicks % 2 == 0;
                    SystemKey(false, key, flagged, time);
                    SystemKey(true, key, flagged, time);
                    if (box && seen > 1) ++repeatsOnNext;
                    if (repeatsOnNext >= 6 || heldTicks > 100) {
                        SystemKey(false, key, false, time + 5);
                        phase = kFresh;
                    }
                    return;
                }
                case kFresh:
                    // Each box after the release needs a press of its own.
                    if (!box) return;
                    ++presses;
                    SystemKey(true, key, false, time);
                    SystemKey(false, key, false, time + 5);
                    return;
            }
        });
        hand.start(10);
        std::vector<int> answers;
        for (int i = 0; i < 3; ++i)
            answers.push_back(MessageBoxW(h, L"Error loading file. Bad format.", L"Error", MB_OK | MB_ICONERROR));
        hand.stop();
        EXPECT_EQ(answers, (std::vector<int>{IDOK, IDOK, IDOK}));
        EXPECT_EQ(seen, 3);
        EXPECT_EQ(presses, 3);
        EXPECT_GE(repeatsOnNext, 6);
    }
}

// ---- Termination requests ----------------------------------------------------------------------------
// The window that a termination request closes: it records whether its
// close came while a modal call of the test was still running.
struct Closing {
    int depth = 0;  // modal calls of the test running
    int closes = 0;
    bool insideLoop = false;
    bool dialogUp = false;
    int innerAnswer = -1;
};
Closing g_closing;

LRESULT CALLBACK CloserProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) {
        ++g_closing.closes;
        g_closing.insideLoop |= g_closing.depth > 0;
        DestroyWindow(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A class of test station windows; true when registered.
bool RegisterStationClass(const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc) != 0;
}

// The request as the signal watcher passes it on: from its own thread,
// through the hook that the GUI put in place.
void RequestTermination(HWND window) {
    const PLT_TerminationHook hook = PLT_SetTerminationHook(nullptr);
    PLT_SetTerminationHook(hook);
    ASSERT_NE(hook, nullptr);
    std::thread([&] { hook(window); }).join();
}

INT_PTR CALLBACK EndsOnCloseProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) g_closing.dialogUp = true;
    if (msg == WM_CLOSE) EndDialog(hwnd, IDCANCEL);
    return msg == WM_INITDIALOG || msg == WM_CLOSE;
}

// Takes no close box; only its buttons answer.
INT_PTR CALLBACK ButtonsOnlyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 80, 24, hwnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), nullptr, nullptr);
            g_closing.dialogUp = true;
            return TRUE;
        case WM_CLOSE: return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) EndDialog(hwnd, 42);
            return TRUE;
        default: return FALSE;
    }
}

// Like a wait dialog: its close stops the work, and the dialog ends a few
// ticks later, once the work has stopped.
INT_PTR CALLBACK EndsLaterProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(hwnd, DWLP_USER, 0);
            SetTimer(hwnd, 1, 20, nullptr);
            g_closing.dialogUp = true;
            return TRUE;
        case WM_CLOSE: SetWindowLongPtrW(hwnd, DWLP_USER, 1); return TRUE;
        case WM_TIMER: {
            const LONG_PTR stopping = GetWindowLongPtrW(hwnd, DWLP_USER);
            if (stopping && stopping < 4) SetWindowLongPtrW(hwnd, DWLP_USER, stopping + 1);
            if (stopping >= 4) {
                KillTimer(hwnd, 1);
                EndDialog(hwnd, ERROR_OPERATION_ABORTED);
            }
            return TRUE;
        }
        default: return FALSE;
    }
}

// A dialog that asks something in a box of its own.
INT_PTR CALLBACK AsksProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: PostMessageW(hwnd, WM_USER + 1, 0, 0); return TRUE;
        case WM_USER + 1:
            g_closing.innerAnswer = MessageBoxW(hwnd, L"Apply the changes?", L"Settings", MB_YESNOCANCEL);
            return TRUE;
        case WM_CLOSE: EndDialog(hwnd, IDCANCEL); return TRUE;
        default: return FALSE;
    }
}

class TerminationTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        static const bool registered = RegisterStationClass(L"WTestCloser", CloserProc);
        ASSERT_TRUE(registered);
        NewStation();
    }
    void NewStation() {
        g_closing = Closing{};
        station_ = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 400, 300, nullptr, 0, L"WTestCloser");
        Settle();
    }
    // Runs call as a modal call of the station window; once ready() holds,
    // a termination request comes from another thread. The call's result.
    INT_PTR RunAndTerminate(const std::function<INT_PTR(HWND)>& call, const std::function<bool()>& ready) {
        QTimer hand;
        QObject::connect(&hand, &QTimer::timeout, [&] {
            if (!ready()) return;
            hand.stop();
            requestedWhileShown_ = true;
            RequestTermination(station_);
        });
        hand.start(10);
        ++g_closing.depth;
        const INT_PTR r = call(station_);
        --g_closing.depth;
        hand.stop();
        return r;
    }
    HWND station_ = nullptr;
    bool requestedWhileShown_ = false;
    DLGTEMPLATE template_{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 0, 0, 160, 60, L"Dialog"};
};

TEST_F(TerminationTest, ModalLoopsEndFirstThenTheWindowClosesFromTheProgramsLoop) {
    const auto boxUp = [] { return ShownBox() != nullptr; };
    const auto dialogUp = [] { return g_closing.dialogUp; };
    const DLGTEMPLATE* t = &template_;
    const struct {
        const char* name;
        std::function<INT_PTR(HWND)> call;
        std::function<bool()> ready;
        INT_PTR answer;
        int inner = -1;  // the answer of a box the dialog asked
    } cases[] = {
        {"box with Cancel",
         [](HWND h) { return MessageBoxW(h, L"Method was modified!", L"Warning", MB_YESNOCANCEL | MB_ICONWARNING); },
         boxUp, IDCANCEL},
        {"box with a lone OK",
         [](HWND h) { return MessageBoxW(h, L"Last analysis was terminated abnormally!", L"Warning", MB_ICONWARNING); },
         boxUp, IDOK},
        {"box without Cancel",
         [](HWND h) { return MessageBoxW(h, L"Sequence is still running!", L"Warning", MB_YESNO | MB_ICONWARNING); },
         boxUp, 0},
        {"dialog", [t](HWND h) { return DialogBoxIndirectParamW(nullptr, t, h, EndsOnCloseProc, 0); }, dialogUp,
         IDCANCEL},
        {"dialog that takes no close box",
         [t](HWND h) { return DialogBoxIndirectParamW(nullptr, t, h, ButtonsOnlyProc, 0); }, dialogUp, 42},
        {"dialog that ends once its work stopped",
         [t](HWND h) { return DialogBoxIndirectParamW(nullptr, t, h, EndsLaterProc, 0); }, dialogUp,
         ERROR_OPERATION_ABORTED},
        {"box on a dialog", [t](HWND h) { return DialogBoxIndirectParamW(nullptr, t, h, AsksProc, 0); }, boxUp,
         IDCANCEL, IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!IsWindow(station_)) NewStation();
        requestedWhileShown_ = false;
        EXPECT_EQ(RunAndTerminate(c.call, c.ready), c.answer);
        EXPECT_TRUE(requestedWhileShown_);
        EXPECT_TRUE(IsWindow(station_)) << "closed inside the loop";
        EXPECT_EQ(g_closing.closes, 0);
        EXPECT_TRUE(RunUntil([&] { return !IsWindow(station_); }));
        EXPECT_EQ(g_closing.closes, 1);
        EXPECT_FALSE(g_closing.insideLoop);
        EXPECT_EQ(g_closing.innerAnswer, c.inner);
    }
}

// What the caller of an ended box opens before it gets back to the
// program's loop ends at once, and the window still closes after that.
TEST_F(TerminationTest, BoxesAndDialogsOpenedWhileTheCloseWaitsEndAtOnce) {
    std::vector<INT_PTR> later;
    const DLGTEMPLATE* t = &template_;
    QTimer stuck;  // answers a box that should not have been shown
    int answeredByHand = 0;
    QObject::connect(&stuck, &QTimer::timeout, [&] {
        if (QWidget* box = ShownBox(); box && g_closing.depth > 0 && requestedWhileShown_) {
            ++answeredByHand;
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    const INT_PTR first = RunAndTerminate(
        [&](HWND h) {
            const INT_PTR r = MessageBoxW(h, L"Error loading file.", L"Error", MB_OK | MB_ICONERROR);
            stuck.start(1000);
            later.push_back(MessageBoxW(h, L"Error loading file.", L"Error", MB_OK | MB_ICONERROR));
            later.push_back(MessageBoxW(h, L"Do you want to save it?", L"Warning", MB_YESNOCANCEL));
            g_closing.dialogUp = false;
            later.push_back(DialogBoxIndirectParamW(nullptr, t, h, EndsOnCloseProc, 0));
            stuck.stop();
            return r;
        },
        [] { return ShownBox() != nullptr; });
    EXPECT_EQ(first, IDOK);
    EXPECT_EQ(later, (std::vector<INT_PTR>{IDOK, IDCANCEL, IDCANCEL}));
    EXPECT_EQ(answeredByHand, 0);
    EXPECT_TRUE(IsWindow(station_));
    EXPECT_TRUE(RunUntil([&] { return !IsWindow(station_); }));
    EXPECT_EQ(g_closing.closes, 1);
    EXPECT_FALSE(g_closing.insideLoop);
    // Boxes after the close are asked as usual again.
    AnswerBoxWith(Qt::Key_Return);
    EXPECT_EQ(MessageBoxW(nullptr, L"Close anyway?", L"Warning", MB_YESNO), IDYES);
}

// A box ends with the window that owns it, as an owned dialog does; its
// caller, not the window, frees it.
TEST_F(TerminationTest, DestroyingTheOwnerEndsItsBox) {
    QTimer hand;
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (!ShownBox()) return;
        hand.stop();
        DestroyWindow(station_);
    });
    hand.start(10);
    EXPECT_EQ(MessageBoxW(station_, L"Stop the run?", L"Run", MB_OKCANCEL), IDCANCEL);
    EXPECT_FALSE(IsWindow(station_));
    Settle();
}

// A station whose close asks a question of its own (an unsaved method).
int g_closeAnswer = -1;
LRESULT CALLBACK AskingCloserProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) {
        g_closeAnswer = MessageBoxW(hwnd, L"Method was modified! Do you want to save it?", L"Warning",
                                    MB_YESNOCANCEL | MB_ICONWARNING);
        DestroyWindow(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The close that a termination request runs has no hand to answer either:
// what it asks is answered at once as the request's own boxes are, and
// boxes after the close are asked as usual again.
TEST_F(TerminationTest, WhatTheCloseAsksIsAnsweredAtOnce) {
    static const bool registered = RegisterStationClass(L"WTestAskingCloser", AskingCloserProc);
    ASSERT_TRUE(registered);
    const HWND asking = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 400, 300, nullptr, 0, L"WTestAskingCloser");
    Settle();
    g_closeAnswer = -1;
    int answeredByHand = 0;
    QTimer stuck;  // answers a box that should not have waited
    QObject::connect(&stuck, &QTimer::timeout, [&] {
        if (QWidget* box = ShownBox()) {
            ++answeredByHand;
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    stuck.start(1000);
    RequestTermination(asking);
    EXPECT_TRUE(RunUntil([&] { return !IsWindow(asking); }));
    stuck.stop();
    EXPECT_EQ(g_closeAnswer, IDCANCEL);
    EXPECT_EQ(answeredByHand, 0);
    AnswerBoxWith(Qt::Key_Return);
    EXPECT_EQ(MessageBoxW(nullptr, L"Close anyway?", L"Warning", MB_YESNO), IDYES);
}

}  // namespace
