// Multimedia timers on one timer thread.
//
// The thread waits once per tick on a condition variable with the absolute
// CLOCK_MONOTONIC deadline (a futex wait, as precise as clock_nanosleep), so a
// new, nearer timer can still wake it and the firing times keep to the
// timer's fixed grid, which settles on its period's grid of the clock
// (timer_phase.h).
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/mmsystem.h"
#include "platform/core/timer_phase.h"
#include "platform/core/window_internal.h"

namespace {

constexpr UINT kMinDelay = 1;
constexpr UINT kMaxDelay = 1000000;

struct MmTimer {
    UINT id;
    UINT period;
    UINT resolution;  // ms its caller allows it to be late by
    UINT flags;
    LPTIMECALLBACK callback;
    DWORD_PTR user;
    int64_t dueNs;
};

struct Manager {
    std::mutex lock;
    std::condition_variable wake;  // the timer thread: timers changed
    std::condition_variable done;  // killers: a callback finished
    std::map<UINT, MmTimer> timers;
    UINT nextId = 1;
    bool started = false;
    DWORD threadTid = 0;
    std::atomic<UINT> running{0};     // id whose callback runs now
    std::vector<DWORD> queueWaiters;  // killers waiting while serving messages
};

// Never destroyed: the timer thread runs until the process ends.
Manager& Timers() {
    static Manager* manager = new Manager;
    return *manager;
}

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::chrono::steady_clock::time_point SteadyAt(int64_t ns) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

void Fire(const MmTimer& t) {
    if (t.flags & TIME_CALLBACK_EVENT_SET) {
        SetEvent(reinterpret_cast<HANDLE>(t.callback));
        return;
    }
    if (t.flags & TIME_CALLBACK_EVENT_PULSE) {
        PulseEvent(reinterpret_cast<HANDLE>(t.callback));
        return;
    }
    // The timer thread is the platform's: an exception that left the
    // callback would end the process there. It is reported, and a periodic
    // timer keeps firing.
    plt_wm::Guard([&] { t.callback(t.id, 0, t.user, 0, 0); },
                  [&] { plt_wm::ReportThrown("multimedia timer " + std::to_string(t.id) + " failed: its callback"); });
}

void* TimerThread(void*) {
    Manager& m = Timers();
    std::unique_lock<std::mutex> lock(m.lock);
    m.threadTid = GetCurrentThreadId();
    for (;;) {
        if (m.timers.empty()) {
            m.wake.wait(lock);
            continue;
        }
        auto next = std::min_element(m.timers.begin(), m.timers.end(),
                                     [](auto& a, auto& b) { return a.second.dueNs < b.second.dueNs; });
        const int64_t due = next->second.dueNs;
        int64_t now = NowNs();
        if (due > now) {
            m.wake.wait_until(lock, SteadyAt(due));
            continue;  // the timer may have been killed meanwhile
        }
        const MmTimer t = next->second;
        if (t.flags & TIME_PERIODIC) {
            // Fixed rate: the next slot still ahead, late by no more than
            // the resolution asked for.
            const int64_t period = static_cast<int64_t>(t.period) * 1000000;
            next->second.dueNs =
                plt_timer::NextPeriodicDue(due, period, now, plt_timer::MultimediaTimerTolerance(period, t.resolution));
        } else {
            m.timers.erase(next);
        }
        m.running = t.id;
        lock.unlock();
        Fire(t);
        lock.lock();
        m.running = 0;
        m.done.notify_all();
        if (!m.queueWaiters.empty()) {
            const std::vector<DWORD> waiters = m.queueWaiters;
            lock.unlock();
            for (DWORD tid : waiters) PLT_WakeThreadQueue(tid);
            lock.lock();
        }
    }
    return nullptr;
}

struct KillWait {
    Manager* manager;
    UINT id;
};

bool CallbackOver(void* context) {
    auto* k = static_cast<KillWait*>(context);
    return k->manager->running.load() != k->id;
}

}  // namespace

DWORD timeGetTime() { return GetTickCount(); }

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_STRUCT;
    caps->wPeriodMin = kMinDelay;
    caps->wPeriodMax = kMaxDelay;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }
MMRESULT timeEndPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

UINT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    constexpr UINT known = TIME_PERIODIC | TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE | TIME_KILL_SYNCHRONOUS;
    if (delay < kMinDelay || delay > kMaxDelay || !callback || (flags & ~known) ||
        ((flags & TIME_CALLBACK_EVENT_SET) && (flags & TIME_CALLBACK_EVENT_PULSE)))
        return 0;
    Manager& m = Timers();
    std::lock_guard<std::mutex> lock(m.lock);
    if (!m.started) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int rc = pthread_create(&thread, &attr, TimerThread, nullptr);
        pthread_attr_destroy(&attr);
        if (rc != 0) return 0;
        m.started = true;
    }
    UINT id;
    do {
        id = m.nextId++;
    } while (id == 0 || m.timers.count(id));
    m.timers.emplace(id,
                     MmTimer{id, delay, resolution, flags, callback, user, NowNs() + static_cast<int64_t>(delay) * 1000000});
    m.wake.notify_one();
    return id;
}

MMRESULT timeKillEvent(UINT timerId) {
    if (timerId == 0) return MMSYSERR_INVALPARAM;  // 0 also means "no callback running"
    Manager& m = Timers();
    std::unique_lock<std::mutex> lock(m.lock);
    if (m.timers.erase(timerId) == 0 && m.running.load() != timerId) return MMSYSERR_INVALPARAM;
    // A one-shot timer is already out of the table while its callback runs;
    // killing it then still waits for the callback, as for a periodic one.
    if (m.running.load() != timerId || GetCurrentThreadId() == m.threadTid) return MMSYSERR_NOERROR;
    if (PLT_ThreadHasQueue()) {
        const DWORD me = GetCurrentThreadId();
        m.queueWaiters.push_back(me);
        lock.unlock();
        KillWait k{&m, timerId};
        PLT_WaitServingSent(CallbackOver, &k, INFINITE);
        lock.lock();
        m.queueWaiters.erase(std::find(m.queueWaiters.begin(), m.queueWaiters.end(), me));
    } else {
        m.done.wait(lock, [&] { return m.running.load() != timerId; });
    }
    return MMSYSERR_NOERROR;
}
