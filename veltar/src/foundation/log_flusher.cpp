#include "foundation/log_flusher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

// One per flusher, shared with its threads: a thread left inside a hanging
// flush by Stop still finds it when the flush returns.
struct LogFlusher::Shared {
    std::mutex lock;
    std::condition_variable wake;
    // Set by producers, cleared by the thread before each flush: a line
    // queued after the flush took its lines sets it again.
    std::atomic<bool> work{false};
    // The generation of the thread that should run; Stop and Start advance
    // it, and a thread of an older one ends at its next look.
    uint64_t generation = 0;
    uint64_t ended = 0;  // the last generation whose thread has ended
    std::chrono::steady_clock::duration period{};
    std::atomic<uint64_t> wakeups{0};
};

LogFlusher::LogFlusher(std::chrono::milliseconds period) : period_(period), shared_(std::make_shared<Shared>()) {
    shared_->period = period;
}

LogFlusher::~LogFlusher() { Stop(period_); }

bool LogFlusher::Start(FlushProc flush) {
    Stop(period_);
    uint64_t generation;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        generation = ++shared_->generation;
        shared_->wakeups = 0;
    }
    try {
        thread_ = std::thread(Main, shared_, generation, std::move(flush));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void LogFlusher::Notify() {
    Shared& s = *shared_;
    if (s.work.load(std::memory_order_relaxed) || s.work.exchange(true)) return;
    // Under the lock, so the wake-up cannot fall between the thread's look
    // at the flag and its sleep.
    std::lock_guard<std::mutex> hold(s.lock);
    s.wake.notify_all();
}

bool LogFlusher::Stop(std::chrono::milliseconds wait) {
    if (!thread_.joinable()) return true;
    bool ended;
    {
        std::unique_lock<std::mutex> hold(shared_->lock);
        const uint64_t generation = shared_->generation++;
        shared_->wake.notify_all();
        ended = shared_->wake.wait_for(hold, wait, [&] { return shared_->ended >= generation; });
    }
    if (ended)
        thread_.join();
    else
        thread_.detach();
    return ended;
}

uint64_t LogFlusher::Wakeups() const { return shared_->wakeups.load(); }

void LogFlusher::Main(std::shared_ptr<Shared> shared, uint64_t generation, FlushProc flush) {
    Shared& s = *shared;
    using Clock = std::chrono::steady_clock;
    // The start counts as a flush: the first comes a period later.
    Clock::time_point last = Clock::now();
    std::unique_lock<std::mutex> hold(s.lock);
    const auto stopped = [&] { return s.generation != generation; };
    for (;;) {
        // Idle: nothing queued, no timer.
        s.wake.wait(hold, [&] { return stopped() || s.work.load(); });
        if (stopped()) break;
        ++s.wakeups;
        // A period after the last flush; after a longer idle spell, the
        // next whole period after it, as a thread looking every period
        // since would have flushed.
        Clock::time_point next = last + s.period;
        if (const Clock::time_point now = Clock::now(); next < now) next += s.period * ((now - next) / s.period + 1);
        if (s.wake.wait_until(hold, next, stopped)) break;
        ++s.wakeups;
        last = Clock::now();
        s.work.store(false);
        hold.unlock();
        const bool left = flush();
        hold.lock();
        if (left) s.work.store(true);
    }
    s.ended = std::max(s.ended, generation);
    s.wake.notify_all();
}
