#include "foundation/msg_queue.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

constexpr intptr_t kBlock = 50;        // the handler waits until released
constexpr intptr_t kPostAnother = 51;  // the handler posts p1 to its own queue
constexpr intptr_t kSelfDestroy = 52;  // the handler destroys its own queue

struct Call {
    intptr_t p0, p1, p2, p3, p4;
    int origin;
    bool operator==(const Call&) const = default;
};
struct Drop {
    intptr_t p0, p1, p2;
    uint32_t count, age;
    bool operator==(const Drop&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{" << c.p0 << "," << c.p1 << "," << c.p2 << "," << c.p3 << "," << c.p4 << " o" << c.origin << "}";
}
std::ostream& operator<<(std::ostream& os, const Drop& d) {
    return os << "{" << d.p0 << "," << d.p1 << "," << d.p2 << " n" << d.count << " age" << d.age << "}";
}

// What the handler and the overflow callback saw. The callbacks have no user
// pointer, so one recorder serves the test that runs.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Call> calls;
    std::vector<Drop> drops;
    bool blocked = false;
    bool release = false;
    bool releaseOnStop = false;
    MsgQueue* queue = nullptr;
    int selfDestroyResult = -1;
    long workerTid = 0;

    // Waits (bounded, so a fault fails instead of hanging) for a condition.
    template <class Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return pred(); });
    }
    bool Executed(intptr_t code) {
        for (const Call& c : calls)
            if (c.p0 == code && c.origin == MQF_EXECUTE) return true;
        return false;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
};
Recorder* g_rec = nullptr;

int Handler(intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, int origin) {
    Recorder& r = *g_rec;
    std::unique_lock<std::mutex> lock(r.m);
    r.calls.push_back({p0, p1, p2, p3, p4, origin});
    r.cv.notify_all();
    if (origin == MQF_STOP && r.releaseOnStop) {
        r.release = true;
        r.cv.notify_all();
    }
    if (origin != MQF_EXECUTE) return 1;
    if (p0 == kBlock) {
        r.blocked = true;
        r.cv.notify_all();
        r.cv.wait(lock, [&] { return r.release; });
        r.release = false;
        r.blocked = false;
    } else if (p0 == kPostAnother) {
        MQ_Post(r.queue, p1, 0, 0, 0, 0, 3);
    } else if (p0 == kSelfDestroy) {
        r.workerTid = syscall(SYS_gettid);
        lock.unlock();
        int result = MQ_Destroy(r.queue);
        lock.lock();
        r.selfDestroyResult = result;
        r.cv.notify_all();
    }
    return 1;
}

void Overflow(intptr_t p0, intptr_t p1, intptr_t p2, uint32_t count, uint32_t ageMs) {
    Recorder& r = *g_rec;
    std::lock_guard<std::mutex> lock(r.m);
    r.drops.push_back({p0, p1, p2, count, ageMs});
}

class MsgQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_rec = &rec;
        CLK_Init();
    }
    void TearDown() override {
        if (queue) {
            rec.Release();
            EXPECT_EQ(MQ_Destroy(queue), 0);
        }
        g_rec = nullptr;
    }
    void Create(intptr_t context = 0) {
        queue = MQ_Create(Handler, Overflow, context);
        ASSERT_NE(queue, nullptr);
        rec.queue = queue;
    }
    // Parks the worker inside the handler so that waiting items can be
    // arranged without it looking.
    void Block() {
        ASSERT_EQ(MQ_Post(queue, kBlock, 0, 0, 0, 0, 3), 1);
        ASSERT_TRUE(rec.WaitFor([&] { return rec.blocked; }));
    }
    // Sets the stamps of the waiting items, head first, under the queue's lock.
    void Stamp(const std::vector<double>& stamps) {
        EnterCriticalSection(&queue->lock);
        size_t i = 0;
        for (MsgQueueItem* it = queue->first; it && i < stamps.size(); it = it->next) it->stamp = stamps[i++];
        LeaveCriticalSection(&queue->lock);
        ASSERT_EQ(i, stamps.size());
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(rec.m);
        return rec.calls;
    }

    Recorder rec;
    MsgQueue* queue = nullptr;
};

}  // namespace

TEST_F(MsgQueueTest, StartIsTheFirstItemExecuted) {
    int context = 0;
    Create(reinterpret_cast<intptr_t>(&context));
    ASSERT_EQ(MQ_Post(queue, 10, 11, 12, 13, 14, 1), 1);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.Executed(10); }));
    std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (Call{MQM_START, 0, 0, 0, reinterpret_cast<intptr_t>(&context), MQF_EXECUTE}));
    EXPECT_EQ(calls[1], (Call{10, 11, 12, 13, 14, MQF_EXECUTE}));
    EXPECT_EQ(MQ_IsRunning(queue), 1);
}

TEST_F(MsgQueueTest, PointerWordsSurviveIntact) {
    Create();
    intptr_t big = static_cast<intptr_t>(0x7EDCBA9876543210);
    ASSERT_EQ(MQ_Post(queue, 20, big, -big, INTPTR_MAX, INTPTR_MIN, 3), 1);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.Executed(20); }));
    EXPECT_EQ(Calls().back(), (Call{20, big, -big, INTPTR_MAX, INTPTR_MIN, MQF_EXECUTE}));
}

TEST_F(MsgQueueTest, ManyPostersKeepTheirOrder) {
    Create();
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) MQ_Post(queue, 100 + t, i, 0, 0, 0, 3);
        });
    for (auto& p : posters) p.join();
    MQ_Post(queue, 99, 0, 0, 0, 0, 3);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.Executed(99); }));
    std::vector<int> next(kThreads, 0);
    for (const Call& c : Calls()) {
        if (c.p0 < 100) continue;
        EXPECT_EQ(c.p1, next[c.p0 - 100]) << "thread " << c.p0 - 100;
        next[c.p0 - 100] = static_cast<int>(c.p1) + 1;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
    EXPECT_TRUE(rec.drops.empty());
}

// Spent items are kept for the next burst and, after a second of idleness,
// given back down to a small reserve: bursts larger than the reserve, one
// before and one after that, each run whole and in order, with items taken
// out by MQ_Pop in between going back to the reserve as well.
TEST_F(MsgQueueTest, BurstsBeforeAndAfterTheIdleReturnOfSpentItemsRunInOrder) {
    Create();
    constexpr intptr_t kBurst = 3000;
    auto burst = [&](intptr_t code) {
        Block();
        for (intptr_t i = 0; i < kBurst; ++i) ASSERT_EQ(MQ_Post(queue, code, i, 0, 0, 0, 3), 1);
        MsgQueueItem popped{};
        ASSERT_EQ(MQ_Pop(queue, &popped, 3), 1);
        EXPECT_EQ(popped.p1, 0);
        ASSERT_EQ(MQ_Post(queue, code, kBurst, 0, 0, 0, 3), 1);
        rec.Release();
        ASSERT_TRUE(rec.WaitFor([&] { return rec.calls.back().p0 == code && rec.calls.back().p1 == kBurst; }));
        std::vector<intptr_t> seen;
        for (const Call& c : Calls())
            if (c.p0 == code) seen.push_back(c.p1);
        ASSERT_EQ(seen.size(), static_cast<size_t>(kBurst));
        for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<intptr_t>(i + 1));
    };
    burst(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    burst(61);
    burst(62);
}

TEST_F(MsgQueueTest, HandlerMayPostToItsOwnQueue) {
    Create();
    MQ_Post(queue, kPostAnother, 77, 0, 0, 0, 3);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.Executed(77); }));
}

TEST_F(MsgQueueTest, OverloadRule) {
    struct Case {
        const char* name;
        std::vector<uint32_t> levels;  // of the waiting items, head first
        std::vector<double> stamps;
        bool headPostedFront;
        std::vector<Drop> drops;  // p0, p1, p2, count and age before each drop
        std::vector<intptr_t> executed;
    };
    // Items are numbered by their place in the chain: code 100+i, p1 1000+i, p2 2000+i.
    auto D = [](intptr_t i, uint32_t n, uint32_t age) { return Drop{100 + i, 1000 + i, 2000 + i, n, age}; };
    const Case cases[] = {
        {"drops the oldest until the span is short enough",
         {1, 1, 1, 1, 1}, {0, 600, 1200, 1800, 2400}, false, {D(0, 5, 2400)}, {101, 102, 103, 104}},
        {"drops until four remain",
         {1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 3000}, false,
         {D(0, 7, 3000), D(1, 6, 2999), D(2, 5, 2998)}, {103, 104, 105, 106}},
        {"a head item of level 3 is executed, not dropped",
         {3, 1, 1, 1, 1}, {0, 600, 1200, 1800, 2400}, false, {}, {100, 101, 102, 103, 104}},
        {"a level-3 item reaching the head stops the dropping",
         {1, 3, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 2500}, false, {D(0, 6, 2500)}, {101, 102, 103, 104, 105}},
        // The items behind the head are taken without the posters' lock
        // once the head has gone: they still meet the rule one by one.
        {"the backlog behind an undroppable head is dropped once the head has run",
         {3, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 3000}, false, {D(1, 5, 3000)}, {100, 102, 103, 104, 105}},
        {"level 2 is not droppable",
         {2, 2, 2, 2, 2}, {0, 0, 0, 0, 9000}, false, {}, {100, 101, 102, 103, 104}},
        {"four items never drop", {1, 1, 1, 1}, {0, 0, 0, 50000}, false, {}, {100, 101, 102, 103}},
        {"a span of exactly 2000 ms does not drop",
         {1, 1, 1, 1, 1}, {0, 0, 0, 0, 2000}, false, {}, {100, 101, 102, 103, 104}},
        {"the span is truncated to whole ms",
         {1, 1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5, 2001.4}, false, {}, {100, 101, 102, 103, 104}},
        {"2001 ms drops",
         {1, 1, 1, 1, 1}, {0, 100, 100, 100, 2001}, false, {D(0, 5, 2001)}, {101, 102, 103, 104}},
        // The head came in through MQ_PostFront after the tail was stamped:
        // the newest-minus-oldest difference is negative and must not read
        // as a huge age. Once it has run, the real backlog counts again.
        {"a negative span does not drop",
         {1, 1, 1, 1, 1, 1}, {9000, 0, 0, 0, 0, 3000}, true, {D(1, 5, 3000)}, {100, 102, 103, 104, 105}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.calls.clear();
        rec.drops.clear();
        Create();
        Block();
        size_t n = c.levels.size();
        for (size_t i = c.headPostedFront ? 1 : 0; i < n; ++i) {
            ASSERT_EQ(MQ_Post(queue, 100 + i, 1000 + i, 2000 + i, 0, 0, c.levels[i]), 1);
        }
        if (c.headPostedFront) {
            ASSERT_EQ(MQ_PostFront(queue, 100, 1000, 2000, 0, 0, c.levels[0]), 1);
        }
        ASSERT_EQ(MQ_GetCount(queue), n);
        Stamp(c.stamps);
        rec.Release();
        ASSERT_TRUE(rec.WaitFor([&] { return rec.Executed(c.executed.back()); }));

        std::vector<Call> calls = Calls();
        std::vector<intptr_t> executed;
        for (size_t i = 2; i < calls.size(); ++i) executed.push_back(calls[i].p0);
        EXPECT_EQ(executed, c.executed);
        EXPECT_EQ(rec.drops, c.drops);
        EXPECT_EQ(MQ_Destroy(queue), 0);
        queue = nullptr;
    }
}

TEST_F(MsgQueueTest, AgeCountPopWhileTheWorkerIsBusy) {
    Create();
    Block();
    EXPECT_EQ(MQ_GetAgeMs(queue), 0u);
    MQ_Post(queue, 30, 0, 0, 0, 0, 3);
    EXPECT_EQ(MQ_GetAgeMs(queue), 0u);  // one item has no age
    MQ_Post(queue, 31, 0, 0, 0, 0, 1);
    MQ_Post(queue, 30, 0, 0, 0, 0, 1);
    Stamp({100.0, 200.0, 1334.9});
    EXPECT_EQ(MQ_GetAgeMs(queue), 1234u);
    EXPECT_EQ(MQ_CountMessages(queue, 30), 2u);
    EXPECT_EQ(MQ_CountMessages(queue, 31), 1u);
    EXPECT_EQ(MQ_CountMessages(queue, 32), 0u);

    MsgQueueItem item{};
    EXPECT_EQ(MQ_Pop(queue, &item, 1), 0);  // head is level 3
    EXPECT_EQ(MQ_GetCount(queue), 3u);
    EXPECT_EQ(MQ_Pop(queue, &item, 3), 1);
    EXPECT_EQ(item.p0, 30);
    EXPECT_EQ(item.next, nullptr);
    EXPECT_EQ(MQ_Pop(queue, nullptr, 1), 1);  // handed to the handler as discarded
    EXPECT_EQ(Calls().back(), (Call{31, 0, 0, 0, 0, MQF_DISCARD}));
    EXPECT_EQ(MQ_GetCount(queue), 1u);

    MQ_PostFront(queue, 33, 0, 0, 0, 0, 3);
    Stamp({5000.0, 1334.9});
    EXPECT_EQ(MQ_GetAgeMs(queue), 0u);
    EXPECT_EQ(queue->first->p0, 33);
}

// The worker takes a run of waiting items at once and then one by one
// without the posters' lock; parked in the middle of such a run, the items
// it has not reached are still the queue's: counted, popped, put behind a
// front post, executed or discarded in order.
TEST_F(MsgQueueTest, ItemsLeftInTheWorkersRunAreStillWaiting) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "released");
        rec.calls.clear();
        rec.releaseOnStop = false;
        Create();
        Block();
        // Taken together once the worker is released: 30 through the lock,
        // then 31 and the second block from the run that 30 leaves behind.
        for (intptr_t code : {intptr_t{30}, intptr_t{31}, kBlock, intptr_t{40}, intptr_t{41}, intptr_t{42}})
            ASSERT_EQ(MQ_Post(queue, code, 0, 0, 0, 0, 3), 1);
        rec.Release();
        ASSERT_TRUE(rec.WaitFor([&] { return rec.calls.size() == 5 && rec.blocked; }));
        ASSERT_EQ(Calls().back(), (Call{kBlock, 0, 0, 0, 0, MQF_EXECUTE}));

        EXPECT_EQ(MQ_GetCount(queue), 3u);
        ASSERT_EQ(MQ_PostFront(queue, 33, 0, 0, 0, 0, 3), 1);
        EXPECT_EQ(MQ_GetCount(queue), 4u);
        EXPECT_EQ(MQ_CountMessages(queue, 40), 1u);
        EXPECT_EQ(MQ_CountMessages(queue, 31), 0u);
        MsgQueueItem item{};
        for (intptr_t code : {intptr_t{33}, intptr_t{40}}) {
            ASSERT_EQ(MQ_Pop(queue, &item, 3), 1);
            EXPECT_EQ(item.p0, code);
        }
        EXPECT_EQ(MQ_GetCount(queue), 2u);
        ASSERT_EQ(MQ_PostFront(queue, 33, 0, 0, 0, 0, 3), 1);
        EXPECT_EQ(MQ_GetCount(queue), 3u);
        EXPECT_EQ(queue->first->p0, 33);

        std::vector<Call> expected;
        if (destroy) {
            rec.releaseOnStop = true;
            EXPECT_EQ(MQ_Destroy(queue), 0);
            queue = nullptr;
            expected = {{MQM_STOP, 0, 0, 0, 0, MQF_STOP},
                        {33, 0, 0, 0, 0, MQF_DISCARD},
                        {41, 0, 0, 0, 0, MQF_DISCARD},
                        {42, 0, 0, 0, 0, MQF_DISCARD}};
        } else {
            rec.Release();
            ASSERT_TRUE(rec.WaitFor([&] { return rec.Executed(42); }));
            expected = {{33, 0, 0, 0, 0, MQF_EXECUTE}, {41, 0, 0, 0, 0, MQF_EXECUTE}, {42, 0, 0, 0, 0, MQF_EXECUTE}};
            EXPECT_EQ(MQ_GetCount(queue), 0u);
        }
        std::vector<Call> calls = Calls();
        EXPECT_EQ(std::vector<Call>(calls.begin() + 5, calls.end()), expected);
        if (queue) {
            EXPECT_EQ(MQ_Destroy(queue), 0);
            queue = nullptr;
        }
    }
}

// A worker that runs dry goes to sleep while posters may be posting: bursts
// from several threads at once, each burst started as the worker finishes
// the one before, must all be executed (a post that slipped in as the worker
// went to sleep would wait for ever), each poster's items in its order.
TEST_F(MsgQueueTest, PostsRacingTheWorkerGoingToSleepAreNeverLost) {
    Create();
    ASSERT_TRUE(rec.WaitFor([&] { return rec.Executed(MQM_START); }));
    constexpr int kThreads = 4, kRounds = 400;
    std::barrier round(kThreads + 1);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            intptr_t next = 0;
            for (int r = 0; r < kRounds; ++r) {
                round.arrive_and_wait();
                // Bursts of one to three items, so the worker meets an empty
                // queue at every point of its way to sleep.
                for (int i = 0; i <= (r + t) % 3; ++i) MQ_Post(queue, 100 + t, next++, 0, 0, 0, 3);
                round.arrive_and_wait();
            }
        });
    // The rounds go on after a loss, so that the posters can end.
    size_t expected = 1;
    int lostIn = -1;
    for (int r = 0; r < kRounds; ++r) {
        round.arrive_and_wait();
        round.arrive_and_wait();
        for (int t = 0; t < kThreads; ++t) expected += 1 + (r + t) % 3;
        if (lostIn < 0 && !rec.WaitFor([&] { return rec.calls.size() == expected; })) lostIn = r;
    }
    for (auto& p : posters) p.join();
    ASSERT_EQ(lostIn, -1) << "items of this round were not executed";
    ASSERT_TRUE(rec.WaitFor([&] { return rec.calls.size() == expected; }));
    std::vector<intptr_t> next(kThreads, 0);
    for (const Call& c : Calls()) {
        if (c.p0 < 100) continue;
        EXPECT_EQ(c.p1, next[c.p0 - 100]) << "thread " << c.p0 - 100;
        next[c.p0 - 100] = c.p1 + 1;
    }
    EXPECT_EQ(MQ_GetCount(queue), 0u);
}

TEST_F(MsgQueueTest, DestroyStopsThenDiscardsInOrder) {
    Create();
    Block();
    for (intptr_t i = 0; i < 3; ++i) MQ_Post(queue, 40 + i, i, 0, 0, 0, i == 1 ? 3 : 1);
    rec.releaseOnStop = true;  // the stop notice lets the busy item finish
    MsgQueue* q = queue;
    queue = nullptr;
    EXPECT_EQ(MQ_Destroy(q), 0);
    std::vector<Call> calls = Calls();
    std::vector<Call> expected = {
        {MQM_START, 0, 0, 0, 0, MQF_EXECUTE}, {kBlock, 0, 0, 0, 0, MQF_EXECUTE}, {MQM_STOP, 0, 0, 0, 0, MQF_STOP},
        {40, 0, 0, 0, 0, MQF_DISCARD},        {41, 1, 0, 0, 0, MQF_DISCARD},     {42, 2, 0, 0, 0, MQF_DISCARD},
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(MsgQueueTest, SignalStopEndsTheWorkerAndDrainDiscards) {
    Create();
    ASSERT_TRUE(rec.WaitFor([&] { return rec.Executed(MQM_START); }));
    EXPECT_EQ(MQ_SignalStop(queue), 1);
    for (int i = 0; i < 3000 && MQ_IsRunning(queue); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(MQ_IsRunning(queue), 0);
    MQ_Post(queue, 60, 0, 0, 0, 0, 1);
    MQ_Post(queue, 61, 0, 0, 0, 0, 3);
    EXPECT_EQ(MQ_Drain(queue), 0);
    EXPECT_EQ(MQ_GetCount(queue), 0u);
    EXPECT_EQ(queue->first, nullptr);
    EXPECT_EQ(queue->last, nullptr);
    std::vector<Call> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], (Call{60, 0, 0, 0, 0, MQF_DISCARD}));
    EXPECT_EQ(calls[2], (Call{61, 0, 0, 0, 0, MQF_DISCARD}));
    MsgQueue* q = queue;
    queue = nullptr;
    EXPECT_EQ(MQ_Destroy(q), 0);
    EXPECT_EQ(Calls().back(), (Call{MQM_STOP, 0, 0, 0, 0, MQF_STOP}));
}

TEST_F(MsgQueueTest, DestroyFromItsOwnHandlerDoesNotFreeUnderTheWorker) {
    Create();
    // Both items wait behind a blocked one: posting to a queue whose worker
    // may already have destroyed it would itself touch freed memory.
    MQ_Post(queue, kBlock, 0, 0, 0, 0, 3);
    ASSERT_TRUE(rec.WaitFor([&] { return rec.blocked; }));
    MQ_Post(queue, kSelfDestroy, 0, 0, 0, 0, 3);
    MQ_Post(queue, 70, 0, 0, 0, 0, 3);
    rec.Release();
    ASSERT_TRUE(rec.WaitFor([&] { return rec.selfDestroyResult != -1; }));
    EXPECT_EQ(rec.selfDestroyResult, 1460);
    queue = nullptr;  // the worker frees it when it ends
    long tid;
    {
        std::lock_guard<std::mutex> lock(rec.m);
        tid = rec.workerTid;
        EXPECT_FALSE(rec.Executed(70));
    }
    // The worker ends (and frees the queue) once the handler has returned;
    // wait for its thread to go so nothing outlives the test.
    std::string task = "/proc/self/task/" + std::to_string(tid);
    for (int i = 0; i < 10000 && std::filesystem::exists(task); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(std::filesystem::exists(task));
    std::vector<Call> calls = Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], (Call{MQM_STOP, 0, 0, 0, 0, MQF_STOP}));
    EXPECT_EQ(calls.back(), (Call{70, 0, 0, 0, 0, MQF_DISCARD}));
}

TEST_F(MsgQueueTest, NullQueue) {
    EXPECT_EQ(MQ_Post(nullptr, 1, 0, 0, 0, 0, 1), 0);
    EXPECT_EQ(MQ_PostFront(nullptr, 1, 0, 0, 0, 0, 1), 0);
    EXPECT_EQ(MQ_Pop(nullptr, nullptr, 1), 0);
    EXPECT_EQ(MQ_GetCount(nullptr), 0u);
    EXPECT_EQ(MQ_GetAgeMs(nullptr), 0u);
    EXPECT_EQ(MQ_CountMessages(nullptr, 1), 0u);
    EXPECT_EQ(MQ_IsRunning(nullptr), 0);
    EXPECT_EQ(MQ_SignalStop(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MQ_Drain(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MQ_Destroy(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(MsgQueueTest, BrokenChainRefusesItems) {
    Create();
    Block();
    MQ_Post(queue, 80, 0, 0, 0, 0, 3);
    EnterCriticalSection(&queue->lock);
    MsgQueueItem* saved = queue->last;
    queue->last = nullptr;
    LeaveCriticalSection(&queue->lock);
    EXPECT_EQ(MQ_Post(queue, 81, 0, 0, 0, 0, 3), 0);
    EXPECT_EQ(MQ_PostFront(queue, 82, 0, 0, 0, 0, 3), 0);
    EnterCriticalSection(&queue->lock);
    queue->last = saved;
    LeaveCriticalSection(&queue->lock);
    EXPECT_EQ(MQ_GetCount(queue), 1u);
}

TEST_F(MsgQueueTest, LogFiles) {
    vtest::TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    MQ_LogText(7, "value %d", 42);
    MQ_LogText(7, "%s", "second");
    MsgQueueItem item{5, 0x1F, 0, 0, 0xABCDEF012345, CLK_NowMs(), 1, nullptr};
    MQ_LogItem(nullptr, "post", &item);
    MQ_LogItem(nullptr, "none", nullptr);
    ASSERT_EQ(chdir(old), 0);

    std::string text = vtest::ReadFileBytes(dir.file("thread_7.log"));
    EXPECT_EQ(text.rfind("Queue log file\r\n\r\nno.\ttime & date\tstring\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\tvalue 42\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tsecond\r\n"), std::string::npos) << text;

    std::string items = vtest::ReadFileBytes(dir.file("thread_0.log"));
    EXPECT_EQ(items.rfind("Queue log file\r\n\r\nno.\toper.\ttime & date\trtime\t(size)\tmsg\tdParam\tmParam\twParam\tlParam\r\n", 0),
              0u)
        << items;
    EXPECT_NE(items.find("\tpost\t"), std::string::npos);
    EXPECT_NE(items.find("\t(0)\t5\t1F\t0\t0\tABCDEF012345\r\n"), std::string::npos) << items;
    EXPECT_NE(items.find("\tnone\t"), std::string::npos);
    EXPECT_NE(items.find("\t(0)\t\t\t\t\t\r\n"), std::string::npos) << items;
}
