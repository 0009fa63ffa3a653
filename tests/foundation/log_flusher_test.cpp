// The logs' flush thread: no wake-ups while nothing is queued, a flush a
// whole number of periods after the last one, within one period of a line
// being queued,
// never two flushes closer than a period, nothing stranded by lines queued
// during a flush or by a failed write, and a prompt stop. Lower bounds on
// times are exact (a sleep never ends early); upper bounds only catch a
// flush that never comes, so a busy machine cannot fail them.
#include "foundation/log_flusher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPeriod(150);
constexpr auto kNever = std::chrono::seconds(20);  // a flush this late is a lost one

// Records when the flushes came; the test decides what each one leaves.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Clock::time_point> flushes;
    std::function<bool()> step = [] { return false; };

    LogFlusher::FlushProc Proc() {
        return [this] {
            bool left;
            {
                std::lock_guard<std::mutex> hold(lock);
                flushes.push_back(Clock::now());
                left = step();
            }
            changed.notify_all();
            return left;
        };
    }
    // Waits for the nth flush (1-based); its time, or nothing after kNever.
    bool WaitFor(size_t n, Clock::time_point* at = nullptr) {
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, kNever, [&] { return flushes.size() >= n; })) return false;
        if (at) *at = flushes[n - 1];
        return true;
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return flushes.size();
    }
};

TEST(LogFlusher, AnIdleLogNeverWakesItsThread) {
    Recorder r;
    LogFlusher flusher(kPeriod);
    ASSERT_TRUE(flusher.Start(r.Proc()));
    std::this_thread::sleep_for(kPeriod * 4);
    EXPECT_EQ(flusher.Wakeups(), 0u);
    EXPECT_EQ(r.Count(), 0u);
    EXPECT_TRUE(flusher.Stop(milliseconds(5000)));
    EXPECT_FALSE(flusher.Running());
}

TEST(LogFlusher, QueuedWorkIsFlushedOnTheGridWithinOnePeriod) {
    Recorder r;
    LogFlusher flusher(kPeriod);
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(flusher.Start(r.Proc()));
    // Right after the start: the first flush time is one period on.
    flusher.Notify();
    flusher.Notify();  // the thread already knows: one flush
    Clock::time_point first{};
    ASSERT_TRUE(r.WaitFor(1, &first));
    EXPECT_GE(first - start, kPeriod);
    // After an idle spell, a line waits for the next point of the grid.
    std::this_thread::sleep_for(kPeriod * 5 / 2);
    EXPECT_EQ(r.Count(), 1u);
    const Clock::time_point queued = Clock::now();
    flusher.Notify();
    Clock::time_point second{};
    ASSERT_TRUE(r.WaitFor(2, &second));
    EXPECT_GE(second - first, kPeriod * 2);
    EXPECT_LE(second - queued, kNever);
    // Flushes keep at least a period apart however often lines come.
    for (int i = 0; i < 40; ++i) {
        flusher.Notify();
        std::this_thread::sleep_for(kPeriod / 10);
    }
    ASSERT_TRUE(r.WaitFor(4));
    flusher.Stop(milliseconds(5000));
    std::lock_guard<std::mutex> hold(r.lock);
    for (size_t i = 1; i < r.flushes.size(); ++i) EXPECT_GE(r.flushes[i] - r.flushes[i - 1], kPeriod) << i;
}

TEST(LogFlusher, WorkQueuedDuringAFlushAndFailedWritesAreFlushedAPeriodLater) {
    Recorder r;
    LogFlusher flusher(kPeriod);
    // The first flush gets a line queued while it writes; the second fails
    // and leaves its lines queued; the third succeeds.
    int calls = 0;
    r.step = [&] {
        ++calls;
        if (calls == 1) flusher.Notify();
        return calls == 2;
    };
    ASSERT_TRUE(flusher.Start(r.Proc()));
    flusher.Notify();
    Clock::time_point first{}, second{}, third{};
    ASSERT_TRUE(r.WaitFor(1, &first));
    ASSERT_TRUE(r.WaitFor(2, &second));
    ASSERT_TRUE(r.WaitFor(3, &third));
    EXPECT_GE(second - first, kPeriod);
    EXPECT_GE(third - second, kPeriod);
    // Then nothing is left: the thread goes idle again.
    std::this_thread::sleep_for(kPeriod * 3);
    EXPECT_EQ(r.Count(), 3u);
    flusher.Stop(milliseconds(5000));
}

TEST(LogFlusher, StopIsPromptAndAHangingFlushIsLeftBehind) {
    // A long period: a stop that waited for it would be noticed.
    const milliseconds longPeriod(20000);
    {
        Recorder r;
        LogFlusher flusher(longPeriod);
        ASSERT_TRUE(flusher.Start(r.Proc()));
        flusher.Notify();  // waiting for its flush time
        std::this_thread::sleep_for(milliseconds(50));
        const Clock::time_point asked = Clock::now();
        EXPECT_TRUE(flusher.Stop(milliseconds(15000)));
        EXPECT_LT(Clock::now() - asked, longPeriod / 2);
        EXPECT_EQ(r.Count(), 0u);
        EXPECT_TRUE(flusher.Stop(milliseconds(15000)));  // again: nothing runs
    }
    // A flush that hangs is left to end by itself; the flusher starts again.
    // What the hanging flush uses outlives the test (the thread is detached).
    struct Hang {
        std::mutex gate;
        std::atomic<int> calls{0};
    };
    auto hang = std::make_shared<Hang>();
    hang->gate.lock();
    Recorder r;
    LogFlusher flusher(milliseconds(20));
    ASSERT_TRUE(flusher.Start([hang] {
        hang->calls.fetch_add(1);
        std::lock_guard<std::mutex> wait(hang->gate);
        return false;
    }));
    flusher.Notify();
    while (hang->calls.load() == 0) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_FALSE(flusher.Stop(milliseconds(50)));
    EXPECT_FALSE(flusher.Running());
    ASSERT_TRUE(flusher.Start(r.Proc()));
    hang->gate.unlock();  // the old thread ends without flushing again
    flusher.Notify();
    ASSERT_TRUE(r.WaitFor(1));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(hang->calls.load(), 1);
    EXPECT_EQ(r.Count(), 1u);
    EXPECT_TRUE(flusher.Stop(milliseconds(5000)));
}

}  // namespace
