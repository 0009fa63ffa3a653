// Per-thread message queues: posting, sending across threads, retrieval,
// window timers and the waits that serve sent messages.
//
// A thread only ever blocks on its own queue's condition variable: replies to
// its sends, messages sent to it and posts all arrive there, so a sender that
// waits for a reply serves whatever is sent to it meanwhile, and two threads
// sending to each other cannot deadlock. No two queue locks are ever held
// together; a queue lock may be held while the window lock is taken, never
// the other way round.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <unordered_map>

#include "platform/core/timer_phase.h"
#include "platform/core/window_internal.h"

using Clock = std::chrono::steady_clock;

namespace plt_wm {

struct SentMessage {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<ThreadQueue> sender;  // null for a notification nobody waits on
    // Guarded by sender->lock.
    bool done = false;
    bool failed = false;  // the window or its thread went away first
    LRESULT result = 0;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    Clock::time_point due;
};

struct ThreadQueue {
    DWORD tid = 0;
    std::mutex lock;
    std::condition_variable cv;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool dead = false;
    int wakeFd = -1;
    bool fdSignalled = false;
    HANDLE wakeEvent = nullptr;  // made for MsgWaitForMultipleObjects with handles
    bool eventArmed = false;
    bool idleWait = false;  // the owner is waiting for input, hence not hung
    Clock::time_point lastLook = Clock::now();
    PLT_QueueWaitHook hook = nullptr;
    void* hookContext = nullptr;

    ~ThreadQueue() {
        if (wakeFd >= 0) close(wakeFd);
        if (wakeEvent) CloseHandle(wakeEvent);
    }
};

}  // namespace plt_wm

using plt_wm::SentMessage;
using plt_wm::ThreadQueue;
using plt_wm::Timer;
using plt_wm::Window;

namespace {

// Windows' default per-queue limit on posted messages.
constexpr size_t kPostQuota = 10000;
// A thread that has not looked at its queue for this long counts as hung.
constexpr auto kHungAfter = std::chrono::milliseconds(5000);

struct Registry {
    std::mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> byTid;
};

Registry& Queues() {
    static Registry* registry = new Registry;
    return *registry;
}

void ShutdownQueue(const std::shared_ptr<ThreadQueue>& q);

thread_local bool t_slotGone = false;
struct QueueSlot {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueSlot() {
        t_slotGone = true;
        if (queue) ShutdownQueue(queue);
    }
};
thread_local QueueSlot t_slot;

// Window procedure calls in progress on this thread, innermost last: the
// sent message being served, or null for a call of the thread's own.
thread_local std::vector<std::shared_ptr<SentMessage>> t_calls;
thread_local DWORD t_lastMessageTime = 0;

std::atomic<UINT_PTR> g_nextThreadTimer{1};
std::atomic<PLT_PaintSourceHook> g_paintHook{nullptr};
std::atomic<PLT_TranslateHook> g_translateHook{nullptr};

// What a queue's owner is to be woken with once the lock is released.
struct Arrival {
    HANDLE event = nullptr;
    int fd = -1;  // the wake fd, when this arrival makes it readable
};

// Called with q.lock held when new input arrived. The fd is written only
// after the lock is released: written under it, the owner woke at once only
// to wait for the lock the writer still held, and was woken a second time.
Arrival Arrived(ThreadQueue& q) {
    Arrival a;
    if (q.wakeFd >= 0 && !q.fdSignalled) {
        q.fdSignalled = true;
        a.fd = q.wakeFd;
    }
    a.event = q.eventArmed ? q.wakeEvent : nullptr;
    return a;
}

bool WriteWakeFd(int fd) {
    const uint64_t one = 1;
    return write(fd, &one, sizeof one) == sizeof one;
}

void Wake(ThreadQueue& q, const Arrival& a) {
    if (a.fd >= 0 && !WriteWakeFd(a.fd)) {
        // Not readable after all: the next arrival tries again.
        std::lock_guard<std::mutex> lock(q.lock);
        q.fdSignalled = false;
    }
    q.cv.notify_all();
    if (a.event) SetEvent(a.event);
}

// The owner looks at its queue: the wake fd is drained, so it becomes
// readable again only for input that arrives after this look.
void Look(ThreadQueue& q) {
    if (q.fdSignalled) {
        // Nothing to read yet: the thread that claimed the wake has still to
        // write it, and the fd stays ours to drain once it has.
        uint64_t value;
        if (read(q.wakeFd, &value, sizeof value) == sizeof value || errno != EAGAIN) q.fdSignalled = false;
    }
    q.lastLook = Clock::now();
}

void Complete(const std::shared_ptr<SentMessage>& s, LRESULT result, bool failed) {
    if (!s->sender) return;
    {
        std::lock_guard<std::mutex> lock(s->sender->lock);
        if (s->done) return;
        s->done = true;
        s->failed = failed;
        s->result = result;
    }
    s->sender->cv.notify_all();
}

// Serves the oldest message sent to the calling thread; false when none.
bool ServeOne(const std::shared_ptr<ThreadQueue>& q) {
    std::shared_ptr<SentMessage> s;
    {
        std::lock_guard<std::mutex> lock(q->lock);
        if (q->incoming.empty()) return false;
        s = std::move(q->incoming.front());
        q->incoming.pop_front();
    }
    auto w = plt_wm::LookupWindow(s->hwnd);
    if (!w || w->tid != q->tid) {
        Complete(s, 0, true);
        return true;
    }
    t_calls.push_back(s);
    const LRESULT r = plt_wm::CallProc(w, s->msg, s->wParam, s->lParam);
    t_calls.pop_back();
    Complete(s, r, false);
    return true;
}

bool InRange(UINT message, UINT min, UINT max) {
    if (min == 0 && max == 0) return true;
    if (min <= max) return message >= min && message <= max;
    return message >= min || message <= max;
}

// Called with q.lock held: a window of the GUI layer that waits for WM_PAINT.
HWND PaintDue(HWND filter, UINT min, UINT max) {
    if (!InRange(WM_PAINT, min, max)) return nullptr;
    PLT_PaintSourceHook hook = g_paintHook.load();
    return hook ? hook(filter) : nullptr;
}

// A window filter: null = every window of the thread and thread messages,
// (HWND)-1 = thread messages only, else the window and its descendants.
bool WindowMatches(HWND filter, HWND hwnd) {
    if (!filter) return true;
    if (filter == reinterpret_cast<HWND>(-1)) return hwnd == nullptr;
    return hwnd && plt_wm::IsSelfOrDescendant(filter, hwnd);
}

// Called with q.lock held.
Timer* DueTimer(ThreadQueue& q, HWND filter, UINT min, UINT max, Clock::time_point now) {
    if (!InRange(WM_TIMER, min, max)) return nullptr;
    Timer* best = nullptr;
    for (Timer& t : q.timers)
        if (t.due <= now && (!best || t.due < best->due) && WindowMatches(filter, t.hwnd)) best = &t;
    return best;
}

// Called with q.lock held.
std::optional<Clock::time_point> NextTimer(ThreadQueue& q, HWND filter, UINT min, UINT max) {
    std::optional<Clock::time_point> next;
    if (!InRange(WM_TIMER, min, max)) return next;
    for (Timer& t : q.timers)
        if ((!next || t.due < *next) && WindowMatches(filter, t.hwnd)) next = t.due;
    return next;
}

enum class Got { None, Message };

// Posted messages first, then a pending quit, then paints, then timers. Called with
// q.lock held and no sent message waiting.
Got TryTake(ThreadQueue& q, MSG* out, HWND filter, UINT min, UINT max, bool remove) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        // WM_QUIT passes every filter.
        if (it->message != WM_QUIT && (!InRange(it->message, min, max) || !WindowMatches(filter, it->hwnd)))
            continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return Got::Message;
    }
    if (q.quit) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
        if (remove) q.quit = false;
        return Got::Message;
    }
    // A paint stays due until the window validates its update region.
    if (HWND h = PaintDue(filter, min, max)) {
        *out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
        return Got::Message;
    }
    const auto now = Clock::now();
    if (Timer* t = DueTimer(q, filter, min, max, now)) {
        *out = MSG{t->hwnd, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc), GetTickCount(), {0, 0}};
        if (remove) t->due = plt_timer::NextWindowTimerDue(t->due, std::chrono::milliseconds(t->period), now);
        return Got::Message;
    }
    return Got::None;
}

// Blocks the owner until something arrives or the deadline passes. Called
// with the lock held; spurious returns are fine, callers look again.
void IdleWait(ThreadQueue& q, std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> deadline,
              DWORD wakeMask = QS_ALLINPUT) {
    q.idleWait = true;
    if (q.hook) {
        DWORD ms = INFINITE;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            ms = left <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(left, INFINITE - 1));
        }
        PLT_QueueWaitHook hook = q.hook;
        void* context = q.hookContext;
        lock.unlock();
        hook(context, ms, wakeMask);
        lock.lock();
    } else if (deadline) {
        q.cv.wait_until(lock, *deadline);
    } else {
        q.cv.wait(lock);
    }
    q.idleWait = false;
}

bool HasInput(ThreadQueue& q, DWORD mask) {
    if ((mask & QS_SENDMESSAGE) && !q.incoming.empty()) return true;
    if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!q.posted.empty() || q.quit)) return true;
    if ((mask & QS_PAINT) && PaintDue(nullptr, 0, 0)) return true;
    if (mask & QS_TIMER) {
        const auto now = Clock::now();
        for (Timer& t : q.timers)
            if (t.due <= now) return true;
    }
    return false;
}

BOOL Retrieve(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT flags, bool wait) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return wait ? -1 : FALSE;
    }
    if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !plt_wm::WindowOrFail(hwnd)) return wait ? -1 : FALSE;
    auto q = plt_wm::CurrentQueue();
    for (;;) {
        while (ServeOne(q)) {
        }
        std::unique_lock<std::mutex> lock(q->lock);
        Look(*q);
        if (!q->incoming.empty()) continue;
        if (TryTake(*q, msg, hwnd, min, max, wait || (flags & PM_REMOVE)) == Got::Message) {
            t_lastMessageTime = msg->time;
            return wait && msg->message == WM_QUIT ? FALSE : TRUE;
        }
        if (!wait) return FALSE;
        const DWORD wanted = InRange(WM_TIMER, min, max) ? QS_ALLINPUT : QS_ALLINPUT & ~QS_TIMER;
        IdleWait(*q, lock, NextTimer(*q, hwnd, min, max), wanted);
    }
}

BOOL PostTo(const std::shared_ptr<ThreadQueue>& q, Window* w, const MSG& m) {
    Arrival event;
    {
        std::lock_guard<std::mutex> lock(q->lock);
        if (q->dead || (w && w->dead)) {
            SetLastError(w ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        if (q->posted.size() >= kPostQuota) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        q->posted.push_back(m);
        event = Arrived(*q);
    }
    Wake(*q, event);
    return TRUE;
}

// Hands a message to another thread's window; with a sender, waits for the
// reply while serving messages sent to the calling thread. False with
// *error set when it was not handled.
bool SendAcross(const std::shared_ptr<Window>& w, UINT msg, WPARAM wParam, LPARAM lParam, bool wait, UINT flags,
                DWORD timeout, LRESULT* result, DWORD* error) {
    auto target = w->queue;
    auto s = std::make_shared<SentMessage>();
    s->hwnd = w->hwnd;
    s->msg = msg;
    s->wParam = wParam;
    s->lParam = lParam;
    std::shared_ptr<ThreadQueue> me;
    if (wait) {
        me = plt_wm::CurrentQueue();
        s->sender = me;
    }
    Arrival event;
    {
        std::lock_guard<std::mutex> lock(target->lock);
        if (target->dead || w->dead) {
            *error = ERROR_INVALID_WINDOW_HANDLE;
            return false;
        }
        if (wait && (flags & SMTO_ABORTIFHUNG) && !target->idleWait && Clock::now() - target->lastLook > kHungAfter) {
            *error = ERROR_TIMEOUT;
            return false;
        }
        target->incoming.push_back(s);
        event = Arrived(*target);
    }
    Wake(*target, event);
    if (!wait) return true;

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    std::unique_lock<std::mutex> lock(me->lock);
    while (!s->done) {
        if (!(flags & SMTO_BLOCK) && !me->incoming.empty()) {
            lock.unlock();
            ServeOne(me);
            lock.lock();
            continue;
        }
        if (timeout == INFINITE) {
            me->cv.wait(lock);
            continue;
        }
        if (me->cv.wait_until(lock, deadline) != std::cv_status::timeout || s->done) continue;
        // Timed out: take the message back if the target has not started on
        // it, so it never runs with the caller's arguments gone.
        lock.unlock();
        {
            std::lock_guard<std::mutex> targetLock(target->lock);
            auto& in = target->incoming;
            in.erase(std::remove(in.begin(), in.end(), s), in.end());
        }
        lock.lock();
        if (s->done) break;
        s->done = true;
        s->failed = true;
        *error = ERROR_TIMEOUT;
        return false;
    }
    if (s->failed) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        *result = 0;
        return false;
    }
    *result = s->result;
    return true;
}

void ShutdownQueue(const std::shared_ptr<ThreadQueue>& q) {
    {
        Registry& r = Queues();
        std::lock_guard<std::mutex> lock(r.lock);
        auto it = r.byTid.find(q->tid);
        if (it != r.byTid.end() && it->second == q) r.byTid.erase(it);
    }
    plt_wm::DropThreadWindows(q->tid);
    std::deque<std::shared_ptr<SentMessage>> unserved;
    {
        std::lock_guard<std::mutex> lock(q->lock);
        q->dead = true;
        unserved.swap(q->incoming);
        q->posted.clear();  // heap payloads leak, as on Windows
        q->timers.clear();
    }
    for (auto& s : unserved) Complete(s, 0, true);
}

std::shared_ptr<ThreadQueue> QueueOfThread(DWORD tid) {
    Registry& r = Queues();
    std::lock_guard<std::mutex> lock(r.lock);
    auto it = r.byTid.find(tid);
    return it == r.byTid.end() ? nullptr : it->second;
}

}  // namespace

// ---- Internal interface ---------------------------------------------------------
namespace plt_wm {

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!t_slotGone && t_slot.queue) return t_slot.queue;
    auto q = std::make_shared<ThreadQueue>();
    q->tid = GetCurrentThreadId();
    if (t_slotGone) {
        // Called while the thread ends: a queue nobody will look at again.
        q->dead = true;
        return q;
    }
    t_slot.queue = q;
    Registry& r = Queues();
    std::lock_guard<std::mutex> lock(r.lock);
    r.byTid[q->tid] = q;
    return q;
}

void ForgetWindowMessages(Window& window) {
    auto q = window.queue;
    std::vector<std::shared_ptr<SentMessage>> unserved;
    {
        std::lock_guard<std::mutex> lock(q->lock);
        window.dead = true;
        const HWND h = window.hwnd;
        auto& p = q->posted;
        p.erase(std::remove_if(p.begin(), p.end(), [&](const MSG& m) { return m.hwnd == h; }), p.end());
        auto& in = q->incoming;
        for (auto it = in.begin(); it != in.end();) {
            if ((*it)->hwnd == h) {
                unserved.push_back(std::move(*it));
                it = in.erase(it);
            } else {
                ++it;
            }
        }
        auto& t = q->timers;
        t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == h; }), t.end());
    }
    for (auto& s : unserved) Complete(s, 0, true);
}

void EnterOwnCall() { t_calls.push_back(nullptr); }
void LeaveOwnCall() { t_calls.pop_back(); }

}  // namespace plt_wm

bool PLT_WaitServingSent(bool (*done)(void*), void* context, DWORD milliseconds) {
    auto q = plt_wm::CurrentQueue();
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(q->lock);
    for (;;) {
        if (done(context)) return true;
        if (!q->incoming.empty()) {
            lock.unlock();
            ServeOne(q);
            lock.lock();
            continue;
        }
        if (milliseconds == INFINITE) {
            q->cv.wait(lock);
        } else if (q->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            return done(context);
        }
    }
}

bool PLT_ThreadHasQueue() { return !t_slotGone && t_slot.queue != nullptr; }

void PLT_WakeThreadQueue(DWORD tid) {
    auto q = QueueOfThread(tid);
    if (!q) return;
    { std::lock_guard<std::mutex> lock(q->lock); }  // orders the wake after the waiter's check
    q->cv.notify_all();
}

// ---- Posting and sending ------------------------------------------------------------
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), msg, wParam, lParam);
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : plt_wm::BroadcastTargets()) PostMessageW(h, msg, wParam, lParam);
        return TRUE;
    }
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return FALSE;
    return PostTo(w->queue, w.get(), MSG{hwnd, msg, wParam, lParam, GetTickCount(), {0, 0}});
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto q = threadId == GetCurrentThreadId() ? plt_wm::CurrentQueue() : QueueOfThread(threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return PostTo(q, nullptr, MSG{nullptr, msg, wParam, lParam, GetTickCount(), {0, 0}});
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : plt_wm::BroadcastTargets()) SendMessageW(h, msg, wParam, lParam);
        return 0;
    }
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return 0;
    if (w->tid == GetCurrentThreadId()) {
        plt_wm::EnterOwnCall();
        const LRESULT r = plt_wm::CallProc(w, msg, wParam, lParam);
        plt_wm::LeaveOwnCall();
        return r;
    }
    LRESULT result = 0;
    DWORD error = 0;
    if (!SendAcross(w, msg, wParam, lParam, true, SMTO_NORMAL, INFINITE, &result, &error)) {
        SetLastError(error);
        return 0;
    }
    return result;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result) {
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : plt_wm::BroadcastTargets()) SendMessageTimeoutW(h, msg, wParam, lParam, flags, timeout, nullptr);
        return TRUE;
    }
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return 0;
    LRESULT r = 0;
    if (w->tid == GetCurrentThreadId()) {
        plt_wm::EnterOwnCall();
        r = plt_wm::CallProc(w, msg, wParam, lParam);
        plt_wm::LeaveOwnCall();
    } else {
        DWORD error = 0;
        if (!SendAcross(w, msg, wParam, lParam, true, flags, timeout, &r, &error)) {
            if (result) *result = 0;
            SetLastError(error);
            return 0;
        }
    }
    if (result) *result = static_cast<DWORD_PTR>(r);
    return TRUE;
}

BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : plt_wm::BroadcastTargets()) SendNotifyMessageW(h, msg, wParam, lParam);
        return TRUE;
    }
    auto w = plt_wm::WindowOrFail(hwnd);
    if (!w) return FALSE;
    if (w->tid == GetCurrentThreadId()) {
        plt_wm::EnterOwnCall();
        plt_wm::CallProc(w, msg, wParam, lParam);
        plt_wm::LeaveOwnCall();
        return TRUE;
    }
    LRESULT unused = 0;
    DWORD error = 0;
    if (!SendAcross(w, msg, wParam, lParam, false, 0, 0, &unused, &error)) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL InSendMessage() { return !t_calls.empty() && t_calls.back() ? TRUE : FALSE; }

DWORD InSendMessageEx(LPVOID) {
    if (t_calls.empty() || !t_calls.back()) return ISMEX_NOSEND;
    const auto& s = t_calls.back();
    if (!s->sender) return ISMEX_NOTIFY;
    std::lock_guard<std::mutex> lock(s->sender->lock);
    return ISMEX_SEND | (s->done ? ISMEX_REPLIED : 0);
}

BOOL ReplyMessage(LRESULT result) {
    if (t_calls.empty() || !t_calls.back() || !t_calls.back()->sender) return FALSE;
    Complete(t_calls.back(), result, false);
    return TRUE;
}

// ---- Retrieval ---------------------------------------------------------------------------
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    return Retrieve(msg, hwnd, filterMin, filterMax, PM_REMOVE, true);
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    return Retrieve(msg, hwnd, filterMin, filterMax, removeFlags, false);
}

BOOL WaitMessage() {
    auto q = plt_wm::CurrentQueue();
    if (ServeOne(q)) {
        while (ServeOne(q)) {
        }
        return TRUE;
    }
    std::unique_lock<std::mutex> lock(q->lock);
    Look(*q);
    if (HasInput(*q, QS_ALLINPUT)) return TRUE;
    IdleWait(*q, lock, NextTimer(*q, nullptr, 0, 0));
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a procedure of a live timer is called, never an address that
        // someone merely posted.
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        auto q = plt_wm::CurrentQueue();
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(q->lock);
            for (const Timer& t : q->timers)
                if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc) known = true;
        }
        if (known) {
            plt_wm::Dispatch(msg->hwnd, WM_TIMER, [&] {
                proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
                return LRESULT(0);
            });
        }
        return 0;
    }
    if (!msg->hwnd) return 0;
    auto w = plt_wm::WindowOrFail(msg->hwnd);
    if (!w) return 0;
    if (w->tid != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    plt_wm::EnterOwnCall();
    const LRESULT r = plt_wm::CallProc(w, msg->message, msg->wParam, msg->lParam);
    plt_wm::LeaveOwnCall();
    return r;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg) return FALSE;
    const bool key = msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_SYSKEYDOWN ||
                     msg->message == WM_SYSKEYUP;
    PLT_TranslateHook hook = g_translateHook.load();
    if (!key || !hook) return key ? TRUE : FALSE;
    MSG chars[8];
    const int n = std::clamp(hook(msg, chars, 8), 0, 8);
    if (n > 0) {
        auto q = plt_wm::CurrentQueue();
        std::lock_guard<std::mutex> lock(q->lock);
        q->posted.insert(q->posted.begin(), chars, chars + n);
    }
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    auto q = plt_wm::CurrentQueue();
    std::lock_guard<std::mutex> lock(q->lock);
    q->quit = true;
    q->quitCode = exitCode;
}

DWORD GetQueueStatus(UINT flags) {
    auto q = plt_wm::CurrentQueue();
    std::lock_guard<std::mutex> lock(q->lock);
    DWORD state = 0;
    if (!q->incoming.empty()) state |= QS_SENDMESSAGE;
    if (!q->posted.empty() || q->quit) state |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (HasInput(*q, QS_TIMER)) state |= QS_TIMER;
    if (HasInput(*q, QS_PAINT)) state |= QS_PAINT;
    state &= flags;
    return (state << 16) | state;
}

DWORD GetMessageTime() { return t_lastMessageTime; }

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
    if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (count > 0 && (flags & MWMO_WAITALL)) return WaitForMultipleObjects(count, handles, TRUE, milliseconds);
    auto q = plt_wm::CurrentQueue();
    std::optional<Clock::time_point> deadline;
    if (milliseconds != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    auto earlier = [](std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
        if (!a) return b;
        if (!b) return a;
        return std::min(a, b);
    };
    std::vector<HANDLE> all(handles, handles + count);
    for (;;) {
        std::unique_lock<std::mutex> lock(q->lock);
        Look(*q);
        if (HasInput(*q, wakeMask)) return WAIT_OBJECT_0 + count;
        if (deadline && Clock::now() >= *deadline) {
            lock.unlock();
            return count ? WaitForMultipleObjects(count, handles, FALSE, 0) : WAIT_TIMEOUT;
        }
        const auto until =
            earlier(deadline, (wakeMask & QS_TIMER) ? NextTimer(*q, nullptr, 0, 0) : std::nullopt);
        if (count == 0) {
            IdleWait(*q, lock, until, wakeMask);
            continue;
        }
        if (q->hook) {
            // The toolkit cannot watch kernel objects: look at them between
            // short turns of its loop.
            lock.unlock();
            const DWORD r = WaitForMultipleObjects(count, handles, FALSE, 0);
            if (r != WAIT_TIMEOUT) return r;
            lock.lock();
            auto slice = Clock::now() + std::chrono::milliseconds(10);
            IdleWait(*q, lock, earlier(until, slice), wakeMask);
            continue;
        }
        if (!q->wakeEvent) {
            q->wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!q->wakeEvent) return WAIT_FAILED;
        }
        q->eventArmed = true;
        ResetEvent(q->wakeEvent);
        all.resize(count);
        all.push_back(q->wakeEvent);
        lock.unlock();
        DWORD ms = INFINITE;
        if (until) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
            ms = left <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(left, INFINITE - 1));
        }
        const DWORD r = WaitForMultipleObjects(count + 1, all.data(), FALSE, ms);
        lock.lock();
        q->eventArmed = false;
        lock.unlock();
        if (r == WAIT_FAILED) return r;
        if (r < WAIT_OBJECT_0 + count || (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count)) return r;
        // Queue input or a timer: look again.
    }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
    return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

// ---- Window timers ----------------------------------------------------------------------------
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    std::shared_ptr<Window> w;
    if (hwnd) {
        w = plt_wm::WindowOrFail(hwnd);
        if (!w) return 0;
        if (w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    auto q = plt_wm::CurrentQueue();
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    const auto due = Clock::now() + std::chrono::milliseconds(elapse);
    UINT_PTR answer;
    Arrival event;
    {
        std::lock_guard<std::mutex> lock(q->lock);
        if (w && w->dead) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        auto existing = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) {
            return t.hwnd == hwnd && t.id == id && (hwnd || id != 0);
        });
        if (existing != q->timers.end()) {
            existing->period = elapse;
            existing->proc = proc;
            existing->due = due;
            answer = hwnd ? (id ? id : 1) : id;
        } else {
            UINT_PTR newId = id;
            if (!hwnd) {
                // A thread timer gets an id of its own.
                do {
                    newId = g_nextThreadTimer.fetch_add(1);
                } while (newId == 0 || std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) {
                             return !t.hwnd && t.id == newId;
                         }));
            }
            q->timers.push_back(Timer{hwnd, newId, elapse, proc, due});
            answer = hwnd ? (id ? id : 1) : newId;
        }
        // A waiting toolkit loop must learn the new deadline.
        event = Arrived(*q);
    }
    Wake(*q, event);
    return answer;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<ThreadQueue> q;
    if (hwnd) {
        auto w = plt_wm::WindowOrFail(hwnd);
        if (!w) return FALSE;
        q = w->queue;
    } else {
        q = plt_wm::CurrentQueue();
    }
    std::lock_guard<std::mutex> lock(q->lock);
    auto& t = q->timers;
    auto it = std::find_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
    if (it == t.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t.erase(it);
    return TRUE;
}

// ---- GUI-layer hooks -----------------------------------------------------------------------------
int PLT_GetQueueWakeFd() {
    auto q = plt_wm::CurrentQueue();
    std::lock_guard<std::mutex> lock(q->lock);
    if (q->wakeFd < 0) {
        q->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (q->wakeFd < 0) {
            SetLastError(PLT_ErrnoToWin32(errno));
            return -1;
        }
        // Input that came before the fd existed must not be missed.
        if (!q->posted.empty() || !q->incoming.empty() || q->quit) q->fdSignalled = WriteWakeFd(q->wakeFd);
    }
    return q->wakeFd;
}

PLT_QueueWaitHook PLT_SetQueueWaitHook(PLT_QueueWaitHook hook, void* context) {
    auto q = plt_wm::CurrentQueue();
    std::lock_guard<std::mutex> lock(q->lock);
    PLT_QueueWaitHook previous = q->hook;
    q->hook = hook;
    q->hookContext = context;
    return previous;
}

PLT_PaintSourceHook PLT_SetPaintSourceHook(PLT_PaintSourceHook hook) { return g_paintHook.exchange(hook); }

PLT_TranslateHook PLT_SetTranslateHook(PLT_TranslateHook hook) { return g_translateHook.exchange(hook); }

DWORD PLT_GetQueueTimerDelay() {
    auto q = plt_wm::CurrentQueue();
    std::lock_guard<std::mutex> lock(q->lock);
    auto next = NextTimer(*q, nullptr, 0, 0);
    if (!next) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(left, INFINITE - 1));
}
