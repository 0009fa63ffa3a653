// Thread message queues: posting and sending within and across threads,
// retrieval and filters, quit, window timers, waits and the GUI hooks.
#include "platform/core/winuser.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kLongMs = 10000;  // bound for waits that must succeed

// Closes its handle at scope end. Locals are destroyed in reverse order, so an event declared
// before a WindowThread is closed only after that thread has been joined.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    operator HANDLE() const { return h; }
};

// Each window runs a test-supplied handler; the handler and a log of what it
// saw come in through the creation parameter.
struct Box {
    // Guards seen and threads, which the window's thread writes while the test may read. It does
    // not cover handle, which must be set before the first message that is meant to use it.
    std::mutex lock;
    std::vector<UINT> seen;
    // One entry for each logged message from WM_USER up. Timer messages go only into seen, so the
    // two lists need not match in length.
    std::vector<DWORD> threads;
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> handle;
    // Returns a copy, so the caller can compare it while the window goes on logging.
    std::vector<UINT> Seen() {
        std::lock_guard<std::mutex> l(lock);
        return seen;
    }
};

// Logs test messages and passes them to the box's handler, whose result becomes the answer to a
// send. Everything else gets default handling, so creation and destruction never show up in the
// log.
LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Stores the box pointer early in creation, then falls through to the default handling, whose
    // nonzero answer lets creation go on. Messages before this one find no box.
    if (msg == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (box && msg >= WM_USER) {
        {
            std::lock_guard<std::mutex> l(box->lock);
            box->seen.push_back(msg);
            box->threads.push_back(GetCurrentThreadId());
        }
        // Called after the lock is released, so a handler may block or send further messages while
        // the test still reads the log.
        if (box->handle) return box->handle(hwnd, msg, wParam, lParam);
        return 0;
    }
    // Only logged here; the message still goes on to the default handling below.
    if (box && msg == WM_TIMER) {
        std::lock_guard<std::mutex> l(box->lock);
        box->seen.push_back(msg);
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND MakeBoxWindow(Box* box) {
    // Windows are made on several threads, but the class must be registered once. Initialising a
    // static local runs a single time, and other threads wait for it.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = BoxProc;
        wc.lpszClassName = L"TestBox";
        return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    // HWND_MESSAGE makes a message-only window that never appears on screen. The box is passed as
    // creation parameter and must outlive the window.
    return CreateWindowExW(0, L"TestBox", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, box);
}

// A thread with a message-only window and a message loop; the loop ends on
// WM_QUIT (posted by Stop) and the window is destroyed then.
struct WindowThread {
    Box box;
    HWND hwnd = nullptr;
    DWORD tid = 0;
    std::thread thread;
    bool loop;

    // The body runs on the new thread, after the window exists and before the loop. With runLoop
    // false the thread ends as soon as the body returns. loop is set before the thread starts, so
    // the thread can read it.
    explicit WindowThread(bool runLoop = true, std::function<void(WindowThread&)> body = nullptr) : loop(runLoop) {
        Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // ready is taken by reference, which works because the constructor waits for it before
        // returning. body is copied, since it may still be running after that.
        thread = std::thread([this, &ready, body] {
            hwnd = MakeBoxWindow(&box);
            tid = GetCurrentThreadId();
            // hwnd and tid are written before this signal, so the creator can read them once its
            // wait is over.
            SetEvent(ready);
            if (body) body(*this);
            if (loop) {
                MSG m;
                while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
                // A window has to be destroyed by the thread that made it, so this cannot move
                // into Stop.
                DestroyWindow(hwnd);
            }
        });
        EXPECT_EQ(WaitForSingleObject(ready, kLongMs), WAIT_OBJECT_0);
    }
    void Stop() {
        // Without a loop nobody would take WM_QUIT; such a thread has to end by itself.
        if (loop) PostThreadMessageW(tid, WM_QUIT, 0, 0);
        // Tests may call Stop early and the destructor calls it again; the second time there is
        // nothing left to join.
        if (thread.joinable()) thread.join();
    }
    ~WindowThread() { Stop(); }
};

// Dispatches what is queued now and returns without waiting for more.
void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

TEST(Messages, SendIsDirectAndPostsKeepTheirOrder) {
    Box box;
    HWND w = MakeBoxWindow(&box);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(PostMessageW(w, WM_USER + 1, 0, 0));
    EXPECT_TRUE(PostMessageW(w, WM_USER + 2, 0, 0));
    // May be installed after the posts, since neither of them runs before Pump.
    box.handle = [](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT { return msg == WM_USER + 3 ? 33 : 0; };
    // A send within one thread calls the procedure directly, so message 3 is logged before 1 and 2
    // although they were posted first.
    EXPECT_EQ(SendMessageW(w, WM_USER + 3, 0, 0), 33);
    EXPECT_EQ(box.Seen(), (std::vector<UINT>{WM_USER + 3}));
    EXPECT_FALSE(InSendMessage());
    Pump();
    EXPECT_EQ(box.Seen(), (std::vector<UINT>{WM_USER + 3, WM_USER + 1, WM_USER + 2}));
    DestroyWindow(w);
}

TEST(Messages, GetMessageReturnsZeroOnQuitAfterPostedMessages) {
    Box box;
    HWND w = MakeBoxWindow(&box);
    // Quit is requested first, yet the message posted after it must still come out first.
    PostQuitMessage(7);
    PostMessageW(w, WM_USER + 1, 0, 0);
    MSG m;
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, UINT(WM_USER + 1));
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, WPARAM(7));
    // The quit was taken by the call above and is not reported a second time.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}

TEST(Messages, PeekFiltersByRangeAndWindow) {
    Box box;
    HWND w = MakeBoxWindow(&box);
    PostMessageW(w, WM_USER + 1, 1, 0);
    PostMessageW(w, WM_USER + 5, 5, 0);
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 9, 0);
    MSG m;
    // PM_NOREMOVE leaves the message queued, so the same filter finds it again in the next call.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 4, WM_USER + 6, PM_NOREMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 5));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 4, WM_USER + 6, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 5));
    // The other two messages are still queued but lie outside the range.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_USER + 4, WM_USER + 6, PM_REMOVE));
    // Thread messages only.
    ASSERT_TRUE(PeekMessageW(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_APP));
    EXPECT_EQ(m.hwnd, nullptr);
    // The window filter now yields the first post, which the range filter had passed over.
    ASSERT_TRUE(PeekMessageW(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 1));
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}

TEST(Messages, PostedMessagesOfADestroyedWindowAreDiscarded) {
    Box box;
    HWND w = MakeBoxWindow(&box);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(PostMessageW(w, WM_USER + i, 0, 0));
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    DestroyWindow(w);
    MSG m;
    // Of four queued messages only this one belongs to the thread rather than the window, so only
    // it survives.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_APP));
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(box.Seen().empty());
}

TEST(Messages, CrossThreadSendRunsOnTheOwnerAndReturnsItsResult) {
    WindowThread t;
    t.box.handle = [](HWND, UINT, WPARAM wParam, LPARAM lParam) -> LRESULT {
        return static_cast<LRESULT>(wParam) * 10 + lParam;
    };
    // The handler computes 4 * 10 + 2 = 42 on the other thread while this one waits.
    EXPECT_EQ(SendMessageW(t.hwnd, WM_USER + 1, 4, 2), 42);
    {
        std::lock_guard<std::mutex> l(t.box.lock);
        ASSERT_EQ(t.box.threads.size(), 1u);
        EXPECT_EQ(t.box.threads[0], t.tid);
    }
    DWORD_PTR result = 0;
    // The return value only says that an answer came; the answer itself, 1 * 10 + 1 = 11, arrives
    // through result.
    EXPECT_TRUE(SendMessageTimeoutW(t.hwnd, WM_USER + 2, 1, 1, SMTO_ABORTIFHUNG, kLongMs, &result));
    EXPECT_EQ(result, DWORD_PTR(11));
}

TEST(Messages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    Box mine;
    HWND local = MakeBoxWindow(&mine);
    mine.handle = [](HWND, UINT, WPARAM wParam, LPARAM) -> LRESULT { return static_cast<LRESULT>(wParam) + 1; };
    WindowThread other;
    // While this thread waits in its send, the other thread sends back here.
    other.box.handle = [local](HWND, UINT, WPARAM wParam, LPARAM) -> LRESULT {
        // True here because another thread's send is being handled.
        EXPECT_FALSE(InSendMessage() == FALSE);
        DWORD_PTR back = 0;
        // A failed send back gives -1, which cannot be mistaken for the expected answer.
        if (!SendMessageTimeoutW(local, WM_USER + 7, wParam, 0, SMTO_NORMAL, kLongMs, &back)) return -1;
        return static_cast<LRESULT>(back) * 2;
    };
    DWORD_PTR result = 0;
    // The value goes out as 20, comes back from this thread's window as 21, and is doubled to 42.
    // That works only if a waiting sender serves messages sent to it.
    ASSERT_TRUE(SendMessageTimeoutW(other.hwnd, WM_USER + 1, 20, 0, SMTO_NORMAL, kLongMs, &result));
    EXPECT_EQ(result, DWORD_PTR(42));
    EXPECT_EQ(mine.Seen(), (std::vector<UINT>{WM_USER + 7}));
    // Joined before local is destroyed, since the other window's handler sends to it.
    other.Stop();
    DestroyWindow(local);
}

TEST(Messages, SendNotifyIsSynchronousHereAndQueuedAheadOfPostsElsewhere) {
    Box mine;
    HWND local = MakeBoxWindow(&mine);
    // To a window of the calling thread this acts like a plain send, so it is handled before
    // returning.
    EXPECT_TRUE(SendNotifyMessageW(local, WM_USER + 1, 0, 0));
    EXPECT_EQ(mine.Seen(), (std::vector<UINT>{WM_USER + 1}));  // already handled

    Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    WindowThread t;
    HANDLE g = gate, f = finished;
    t.box.handle = [g, f](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        // Message 10 holds the thread until the gate opens, so the others pile up behind it;
        // message 99 tells the test that all have been handled.
        if (msg == WM_USER + 10) WaitForSingleObject(g, kLongMs);
        if (msg == WM_USER + 99) SetEvent(f);
        return 0;
    };
    ASSERT_TRUE(PostMessageW(t.hwnd, WM_USER + 10, 0, 0));  // holds the thread up
    ASSERT_TRUE(PostMessageW(t.hwnd, WM_USER + 11, 0, 0));
    // Returns while the target is still busy.
    ASSERT_TRUE(SendNotifyMessageW(t.hwnd, WM_USER + 12, 0, 0));
    ASSERT_TRUE(PostMessageW(t.hwnd, WM_USER + 99, 0, 0));
    SetEvent(gate);
    ASSERT_EQ(WaitForSingleObject(finished, kLongMs), WAIT_OBJECT_0);
    // Message 99 is logged before its handler signals finished, so the log is complete by now.
    const auto seen = t.box.Seen();
    // The notification either beat the first post (served before the thread
    // took it) or came right after it, but always ahead of later posts.
    const std::vector<UINT> a{WM_USER + 10, WM_USER + 12, WM_USER + 11, WM_USER + 99};
    const std::vector<UINT> b{WM_USER + 12, WM_USER + 10, WM_USER + 11, WM_USER + 99};
    EXPECT_TRUE(seen == a || seen == b);
    DestroyWindow(local);
}

TEST(Messages, SenderGetsZeroWhenTheTargetThreadEnds) {
    // The thread ends (without a loop) as soon as a sent message waits for it.
    WindowThread t(false, [](WindowThread&) {
        // Returns once a sent message is pending but does not handle it, so the thread ends with
        // the sender still waiting.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kLongMs, QS_SENDMESSAGE);
    });
    SetLastError(0);
    // Starts at a value that is not 0, to show that the failed send writes the result.
    DWORD_PTR result = 99;
    EXPECT_EQ(SendMessageTimeoutW(t.hwnd, WM_USER + 1, 0, 0, SMTO_NORMAL, kLongMs, &result), 0);
    EXPECT_EQ(result, DWORD_PTR(0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    t.Stop();
    // Windows go away together with the thread that owns them.
    EXPECT_FALSE(IsWindow(t.hwnd));
    EXPECT_TRUE(t.box.Seen().empty());
}

TEST(Messages, SenderGetsZeroWhenTheWindowIsDestroyed) {
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE d = done;
    WindowThread t(false, [d](WindowThread& self) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kLongMs, QS_SENDMESSAGE);
        DestroyWindow(self.hwnd);
        // Keeps the thread alive after the window is gone, so the sender is released by the
        // destruction and not by the thread ending.
        WaitForSingleObject(d, kLongMs);
    });
    EXPECT_EQ(SendMessageW(t.hwnd, WM_USER + 1, 0, 0), 0);
    EXPECT_FALSE(IsWindow(t.hwnd));
    SetEvent(done);
    t.Stop();
    EXPECT_TRUE(t.box.Seen().empty());
}

TEST(Messages, SendTimeoutTakesTheMessageBack) {
    Handle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE r = release;
    // The body blocks before the loop starts, so nothing can serve the send within its 50 ms.
    WindowThread t(true, [r](WindowThread&) { WaitForSingleObject(r, kLongMs); });
    SetLastError(0);
    DWORD_PTR result = 5;
    EXPECT_EQ(SendMessageTimeoutW(t.hwnd, WM_USER + 1, 0, 0, SMTO_NORMAL, 50, &result), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    SetEvent(release);
    // A later send is answered; the timed-out one never ran.
    EXPECT_EQ(SendMessageW(t.hwnd, WM_USER + 2, 0, 0), 0);
    EXPECT_EQ(t.box.Seen(), (std::vector<UINT>{WM_USER + 2}));
}

TEST(Messages, ReplyMessageReleasesTheSenderEarly) {
    Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE g = gate;
    // Outlives the window thread, which still writes it after the send returns.
    std::atomic<int> state{0};
    WindowThread t;
    t.box.handle = [g, &state](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        EXPECT_TRUE(InSendMessage());
        EXPECT_EQ(InSendMessageEx(nullptr), DWORD(ISMEX_SEND));
        // The sender continues with 5 from here; the 6 returned at the end reaches nobody.
        ReplyMessage(5);
        EXPECT_EQ(InSendMessageEx(nullptr), DWORD(ISMEX_SEND | ISMEX_REPLIED));
        WaitForSingleObject(g, kLongMs);
        state = 1;
        return 6;
    };
    EXPECT_EQ(SendMessageW(t.hwnd, WM_USER + 1, 0, 0), 5);
    // The gate is still closed, so the handler cannot have got past its wait: the reply alone
    // released the sender.
    EXPECT_EQ(state.load(), 0);
    // Lets the handler finish; otherwise joining the thread would have to sit out its long wait.
    SetEvent(gate);
}

TEST(Messages, PostThreadMessageNeedsAQueue) {
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD tid = 0;
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE g = go, rd = ready;
    // This thread makes no message call, so it has no queue and a post to it must be refused.
    std::thread plain([&tid, g, rd] {
        tid = GetCurrentThreadId();
        SetEvent(rd);
        WaitForSingleObject(g, kLongMs);
    });
    WaitForSingleObject(ready, kLongMs);
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(tid, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
    SetEvent(go);
    plain.join();
}

TEST(Messages, ThreadMessagesReachAWorkerLoop) {
    std::atomic<int> got{0};
    Handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD tid = 0;
    HANDLE rd = ready;
    std::thread worker([&] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        // Published only after the queue exists, so the posts below cannot come too early.
        tid = GetCurrentThreadId();
        SetEvent(rd);
        while (GetMessageW(&m, nullptr, 0, 0) > 0)
            if (m.message == WM_APP) got += static_cast<int>(m.wParam);
    });
    ASSERT_EQ(WaitForSingleObject(ready, kLongMs), WAIT_OBJECT_0);
    EXPECT_TRUE(PostThreadMessageW(tid, WM_APP, 2, 0));
    EXPECT_TRUE(PostThreadMessageW(tid, WM_APP, 3, 0));
    // Posted last, so both numbers are added before the loop ends: 2 + 3 = 5.
    EXPECT_TRUE(PostThreadMessageW(tid, WM_QUIT, 0, 0));
    worker.join();
    EXPECT_EQ(got.load(), 5);
}

TEST(Timers, WindowTimerDeliversWmTimerRepeatedly) {
    Box box;
    HWND w = MakeBoxWindow(&box);
    // For a window timer the given id is kept and returned.
    EXPECT_EQ(SetTimer(w, 5, 10, nullptr), UINT_PTR(5));
    int ticks = 0;
    MSG m;
    while (ticks < 3 && GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_TIMER) {
            EXPECT_EQ(m.hwnd, w);
            EXPECT_EQ(m.wParam, WPARAM(5));
            ++ticks;
        }
        // The loop counts what it retrieves, while dispatching lets BoxProc log it; both must come
        // to three.
        DispatchMessageW(&m);
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(KillTimer(w, 5));
    // The timer is already gone, so a second kill reports failure.
    EXPECT_FALSE(KillTimer(w, 5));
    EXPECT_EQ(box.Seen(), (std::vector<UINT>{WM_TIMER, WM_TIMER, WM_TIMER}));
    DestroyWindow(w);
}

std::atomic<int> g_timerProcCalls{0};
void CALLBACK CountingTimerProc(HWND hwnd, UINT msg, UINT_PTR, DWORD) {
    // A timer set without a window passes null here.
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(msg, UINT(WM_TIMER));
    ++g_timerProcCalls;
}

TEST(Timers, ThreadTimerCallsItsProcedureThroughDispatch) {
    g_timerProcCalls = 0;
    // Without a window the id argument is not used; the returned id is the one needed to kill the
    // timer.
    const UINT_PTR id = SetTimer(nullptr, 0, 10, CountingTimerProc);
    ASSERT_NE(id, UINT_PTR(0));
    MSG m;
    while (g_timerProcCalls < 2 && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_EQ(g_timerProcCalls.load(), 2);
    // A posted WM_TIMER carrying an address is not a live timer: not called.
    PostThreadMessageW(GetCurrentThreadId(), WM_TIMER, id, reinterpret_cast<LPARAM>(CountingTimerProc));
    // Dispatching the posted message must leave the count at 2, since its timer was killed above.
    Pump();
    EXPECT_EQ(g_timerProcCalls.load(), 2);
}

TEST(Waits, MsgWaitReturnsForHandlesQueueInputOrTimeout) {
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE h = e;
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
    SetEvent(e);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, kLongMs, QS_ALLINPUT), WAIT_OBJECT_0);

    MSG m;
    // Any look at the queue creates it, which has to happen before the other thread posts.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD me = GetCurrentThreadId();
    std::thread poster([me] {
        Sleep(20);
        PostThreadMessageW(me, WM_APP, 0, 0);
    });
    // With one handle, index 0 means the event and index 1 means queue input.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, kLongMs, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_APP));
    // The queue is empty again and there are no handles, so only the timeout can end this.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
}

TEST(Waits, ServingSentMessagesInsideMsgWaitThroughPeek) {
    Box mine;
    HWND local = MakeBoxWindow(&mine);
    mine.handle = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 9; };
    std::atomic<LRESULT> answer{0};
    // Blocks until this thread serves the message, which happens inside the peek below.
    std::thread sender([&] { answer = SendMessageW(local, WM_USER + 1, 0, 0); });
    // With no handles, index 0 already stands for queue input.
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kLongMs, QS_SENDMESSAGE), WAIT_OBJECT_0);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // serves the sent message
    sender.join();
    EXPECT_EQ(answer.load(), 9);
    DestroyWindow(local);
}

TEST(GuiHooks, WakeFdBecomesReadableOnPostAndIsDrainedByLooking) {
    const int fd = PLT_GetQueueWakeFd();
    ASSERT_GE(fd, 0);
    MSG m;
    // Looking at the queue clears any wake-up left from earlier, so the poll below starts from a
    // quiet fd.
    PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    const DWORD me = GetCurrentThreadId();
    // Posted from another thread, which is the case where a thread asleep in poll has to be woken.
    std::thread poster([me] { PostThreadMessageW(me, WM_APP, 1, 0); });
    EXPECT_EQ(poll(&p, 1, static_cast<int>(kLongMs)), 1);
    poster.join();
    EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    p.revents = 0;
    // The fd must be quiet again, or a loop polling it would spin without work.
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

// Posters write the wake fd once they have let go of the queue, so the
// owner may look in between: it finds the message, and the fd written
// afterwards is drained by its next look. Every post is still heard, and
// once all are taken the fd is no longer readable.
TEST(GuiHooks, WakeFdHearsEveryPostOfManyThreadsAndEndsDrained) {
    const int fd = PLT_GetQueueWakeFd();
    ASSERT_GE(fd, 0);
    MSG m;
    // Empties the queue of this thread first, since a leftover message would spoil the count.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    constexpr int kThreads = 4, kEach = 2000;
    const DWORD me = GetCurrentThreadId();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([me] {
            for (int i = 0; i < kEach; ++i)
                while (!PostThreadMessageW(me, WM_APP, 0, 0)) std::this_thread::yield();  // the quota is full
        });
    int taken = 0;
    while (taken < kThreads * kEach) {
        pollfd p{fd, POLLIN, 0};
        // Waits only when the last look found the queue empty. Each round then takes everything it
        // can, as one wake-up may stand for many posts. The goal is 4 * 2000 = 8000 messages.
        if (poll(&p, 1, static_cast<int>(kLongMs)) != 1) break;  // a post that woke nobody
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ++taken;
    }
    for (std::thread& t : posters) t.join();
    EXPECT_EQ(taken, kThreads * kEach);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

// Passed to the hook as its context pointer, so it has to stay alive until the hook is removed.
struct HookState {
    std::atomic<int> calls{0};
    int fd = -1;
};

// What the toolkit's loop does: wait on the wake fd (and its own events).
void PollingHook(void* context, DWORD ms, DWORD) {
    auto* s = static_cast<HookState*>(context);
    ++s->calls;
    pollfd p{s->fd, POLLIN, 0};
    // poll expects -1 for an endless wait. The hook only waits; taking the message stays with
    // GetMessageW.
    poll(&p, 1, ms == INFINITE ? -1 : static_cast<int>(ms));
}

TEST(GuiHooks, GetMessageWaitsThroughTheInstalledHook) {
    HookState state;
    state.fd = PLT_GetQueueWakeFd();
    // Returns the hook that was installed before; null shows that none was left over.
    EXPECT_EQ(PLT_SetQueueWaitHook(PollingHook, &state), nullptr);
    const DWORD me = GetCurrentThreadId();
    std::thread poster([me] {
        Sleep(20);
        PostThreadMessageW(me, WM_APP, 3, 0);
    });
    MSG m;
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, UINT(WM_APP));
    // The hook may return without a message being ready, so more than one call is allowed.
    EXPECT_GE(state.calls.load(), 1);
    poster.join();
    // Removes the hook while state still exists and confirms which one was installed.
    EXPECT_EQ(PLT_SetQueueWaitHook(nullptr, nullptr), &PollingHook);
}

std::atomic<int> g_lifeEvents{0};
// Creations add 1 and destructions 100, so one sum shows both counts.
void CountingLifeHook(HWND, BOOL created) { g_lifeEvents += created ? 1 : 100; }

TEST(GuiHooks, NativeSlotAndLifeHook) {
    g_lifeEvents = 0;
    PLT_SetWindowLifeHook(CountingLifeHook);
    Box box;
    HWND w = MakeBoxWindow(&box);
    // Only its address matters; the slot stores the pointer.
    int native = 0;
    EXPECT_TRUE(PLT_SetWindowNative(w, &native));
    EXPECT_EQ(PLT_GetWindowNative(w), &native);
    DestroyWindow(w);
    // The slot goes with the window, so the old handle no longer yields the pointer.
    EXPECT_EQ(PLT_GetWindowNative(w), nullptr);
    EXPECT_EQ(PLT_SetWindowLifeHook(nullptr), &CountingLifeHook);
    // 101 means exactly one creation and one destruction.
    EXPECT_EQ(g_lifeEvents.load(), 101);
}

}  // namespace
