// Multimedia timers: periodic and one-shot firing, ids, and the kill rules.
#include "platform/core/mmsystem.h"
#include "platform/core/winuser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kLongMs = 10000;  // bound for waits that must succeed

// Closes its handle at scope exit and skips null. The implicit conversion lets it go straight into
// wait calls and into the plain HANDLE fields of the state structs, which borrow the handle and do
// not close it.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    operator HANDLE() const { return h; }
};

// State shared between a test and its timer callback. Only count is atomic, so target and reached
// must be set before timeSetEvent starts the timer.
struct Counter {
    std::atomic<int> count{0};
    int target = 0;
    HANDLE reached = nullptr;
};

void CALLBACK CountingCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* c = reinterpret_cast<Counter*>(user);
    // Testing for equality signals the event at one firing, and later firings just count. With
    // target left at 0 the first increment already gives 1, so the null event is not touched.
    if (++c->count == c->target) SetEvent(c->reached);
}

TEST(MmTimers, PeriodicFiresRepeatedlyUntilKilled) {
    Handle reached(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Counter c;
    c.target = 5;
    c.reached = reached;
    const UINT id = timeSetEvent(5, 1, CountingCallback, reinterpret_cast<DWORD_PTR>(&c),
                                 TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(reached, kLongMs), WAIT_OBJECT_0);
    EXPECT_EQ(timeKillEvent(id), MMRESULT(MMSYSERR_NOERROR));
    const int after = c.count.load();
    // Thirty milliseconds span about six 5 ms periods, so a timer that survived the kill would
    // raise the count.
    Sleep(30);
    EXPECT_EQ(c.count.load(), after);  // nothing runs once the kill returned
    EXPECT_EQ(timeKillEvent(id), MMRESULT(MMSYSERR_INVALPARAM));
}

TEST(MmTimers, OneShotFiresOnce) {
    Handle reached(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Counter c;
    c.target = 1;
    c.reached = reached;
    const UINT id = timeSetEvent(5, 1, CountingCallback, reinterpret_cast<DWORD_PTR>(&c), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(reached, kLongMs), WAIT_OBJECT_0);
    Sleep(40);
    EXPECT_EQ(c.count.load(), 1);
}

TEST(MmTimers, EventTimersSetTheirEvent) {
    // Auto-reset, so the first wait consumes the signal and the second succeeds only if the timer
    // fires again.
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // With the event flag, the callback parameter carries the event handle instead of a function
    // address.
    const UINT id = timeSetEvent(5, 1, reinterpret_cast<LPTIMECALLBACK>(e.h), 0,
                                 TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(e, kLongMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, kLongMs), WAIT_OBJECT_0);
    EXPECT_EQ(timeKillEvent(id), MMRESULT(MMSYSERR_NOERROR));
}

struct SelfKill {
    std::atomic<UINT> id{0};
    std::atomic<int> calls{0};
    // Starts at a value other than MMSYSERR_NOERROR, so a stored success can be told from no store
    // at all.
    std::atomic<MMRESULT> result{99};
    HANDLE done;
};

void CALLBACK SelfKillingCallback(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* s = reinterpret_cast<SelfKill*>(user);
    ++s->calls;
    // Runs before SetEvent so that the result is in place when the test wakes. A kill that waited
    // for its own callback would never reach SetEvent, and the test's wait would time out.
    s->result = timeKillEvent(timerId);
    SetEvent(s->done);
}

TEST(MmTimers, KillFromInsideTheCallbackReturnsAtOnce) {
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SelfKill s;
    s.done = done;
    const UINT id = timeSetEvent(5, 1, SelfKillingCallback, reinterpret_cast<DWORD_PTR>(&s),
                                 TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(done, kLongMs), WAIT_OBJECT_0);
    EXPECT_EQ(s.result.load(), MMRESULT(MMSYSERR_NOERROR));
    Sleep(30);
    EXPECT_EQ(s.calls.load(), 1);
}

struct Slow {
    HANDLE entered;
    HANDLE proceed;
    std::atomic<bool> finished{false};
};

void CALLBACK SlowCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* s = reinterpret_cast<Slow*>(user);
    if (s->finished) return;
    SetEvent(s->entered);
    // The test never sets proceed, so this wait simply runs out after 100 ms.
    WaitForSingleObject(s->proceed, 100);  // long enough for the kill to be waiting
    s->finished = true;
}

TEST(MmTimers, KillWaitsForARunningCallback) {
    Handle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle proceed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Slow s{entered, proceed};
    const UINT id = timeSetEvent(5, 1, SlowCallback, reinterpret_cast<DWORD_PTR>(&s), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(entered, kLongMs), WAIT_OBJECT_0);
    EXPECT_EQ(timeKillEvent(id), MMRESULT(MMSYSERR_NOERROR));
    // The flag turns true only at the callback's end, about 100 ms after entered was set. Seeing
    // it here shows that the kill waited, although the timer was created without
    // TIME_KILL_SYNCHRONOUS.
    EXPECT_TRUE(s.finished.load());
}

struct SendingCallback {
    HWND target;
    HANDLE entered;
    std::atomic<LRESULT> answer{0};
};

void CALLBACK CallbackThatSends(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* s = reinterpret_cast<SendingCallback*>(user);
    SetEvent(s->entered);
    // Blocks the timer's thread until the thread that owns the window has run AnswerProc.
    s->answer = SendMessageW(s->target, WM_USER + 1, 0, 0);
}

LRESULT CALLBACK AnswerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 1) return 77;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST(MmTimers, KillingThreadServesTheCallbacksSendMeanwhile) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = AnswerProc;
    wc.lpszClassName = L"TestMmAnswer";
    RegisterClassExW(&wc);
    // A message-only window belongs to the thread that creates it, so only the test thread can
    // answer the callback's send.
    HWND w = CreateWindowExW(0, L"TestMmAnswer", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    Handle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SendingCallback s{w, entered};
    const UINT id = timeSetEvent(5, 1, CallbackThatSends, reinterpret_cast<DWORD_PTR>(&s), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(entered, kLongMs), WAIT_OBJECT_0);
    // The callback now waits for this thread; the kill must not wait for it
    // without serving the send.
    timeKillEvent(id);
    // AnswerProc's 77 differs from the initial 0, so finding it proves that the send completed
    // before the kill returned.
    EXPECT_EQ(s.answer.load(), 77);
    DestroyWindow(w);
}

TEST(MmTimers, IdsAreNonZeroAndDistinct) {
    Counter c;
    std::set<UINT> ids;
    for (int i = 0; i < 20; ++i) {
        // A delay of 100 seconds keeps these timers pending for the whole test, so each kill meets
        // a live timer and the final count stays 0.
        const UINT id = timeSetEvent(100000, 10, CountingCallback, reinterpret_cast<DWORD_PTR>(&c), TIME_ONESHOT);
        ASSERT_NE(id, 0u);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 20u);
    for (UINT id : ids) EXPECT_EQ(timeKillEvent(id), MMRESULT(MMSYSERR_NOERROR));
    // Ids of killed timers are not handed out again at once.
    const UINT fresh = timeSetEvent(100000, 10, CountingCallback, reinterpret_cast<DWORD_PTR>(&c), TIME_ONESHOT);
    EXPECT_EQ(ids.count(fresh), 0u);
    timeKillEvent(fresh);
    EXPECT_EQ(c.count.load(), 0);
}

TEST(MmTimers, BadArgumentsAndTheClockCalls) {
    EXPECT_EQ(timeSetEvent(0, 1, CountingCallback, 0, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, nullptr, 0, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, CountingCallback, 0, 0x8000), 0u);
    EXPECT_EQ(timeKillEvent(0), MMRESULT(MMSYSERR_INVALPARAM));
    TIMECAPS caps{};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), MMRESULT(TIMERR_NOERROR));
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_GE(caps.wPeriodMax, 1000u);
    EXPECT_EQ(timeBeginPeriod(1), MMRESULT(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), MMRESULT(TIMERR_NOERROR));
    const DWORD a = timeGetTime();
    Sleep(5);
    const DWORD b = timeGetTime();
    // Unsigned subtraction gives the right distance even if the clock wraps between the readings.
    // The lower bound allows one millisecond of rounding on a 5 ms sleep, and the upper bound
    // would catch a clock that counts microseconds.
    EXPECT_GE(b - a, 4u);
    EXPECT_LT(b - a, 5000u);
}

struct Stall {
    std::mutex lock;
    std::vector<int64_t> starts;
    int64_t stallEnd = 0;
    HANDLE done;
};

int64_t MonoUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void CALLBACK StallingCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* s = reinterpret_cast<Stall*>(user);
    // Held through the stall, so a callback on another thread could not record its start until
    // stallEnd is stored.
    std::lock_guard<std::mutex> l(s->lock);
    s->starts.push_back(MonoUs());
    if (s->starts.size() == 1) {
        Sleep(60);  // six periods missed
        s->stallEnd = MonoUs();
    }
    if (s->starts.size() == 4) SetEvent(s->done);
}

TEST(MmTimers, MissedPeriodsAreMergedNotFiredInABurst) {
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Stall s;
    s.done = done;
    const UINT id = timeSetEvent(10, 1, StallingCallback, reinterpret_cast<DWORD_PTR>(&s), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(done, kLongMs), WAIT_OBJECT_0);
    timeKillEvent(id);
    std::lock_guard<std::mutex> l(s.lock);
    // Catching up would fire about six callbacks right after the stall; a
    // fixed grid with merged periods fires the one due slot there, and on a
    // loaded machine a late wake-up may bring the following slot close to it.
    int soon = 0;
    // Index 0 is the stalled call itself. With a stall from 0 to 60 ms, merged slots near 60, 70
    // and 80 ms lie 0, 10 and 20 ms past its end, so only one falls under the 5000 µs limit, half
    // a period. A burst would put at least three there and fail.
    for (size_t i = 1; i < s.starts.size(); ++i)
        if (s.starts[i] - s.stallEnd < 5000) ++soon;
    EXPECT_LE(soon, 2);
}

}  // namespace
