/*
 * Exercises the Win32-style calls for events, mutexes, semaphores, threads, handles and the last
 * error. A wait with a zero timeout reads an object's state without blocking, and a long bounded
 * wait is used where another thread has to act first. Such a successful wait can also change the
 * object, so the order of the checks inside a test matters. std::thread supplies a second caller,
 * while CreateThread is used where the thread's own handle, code or id is under test. Tests about
 * closing keep raw handles; the others leave that to a small owner type.
 */
#include "platform/core/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Long enough for a thread on a loaded machine to get to its wait; the
// results never depend on it, only how much is exercised.
constexpr DWORD kSettleMs = 20;
// Bound for waits that must succeed: generous, never reached when correct.
constexpr DWORD kLongMs = 10000;

// Closes its handle at scope end, even when an ASSERT leaves the test early. The conversion
// operator lets it stand wherever a HANDLE is expected.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() {
        // A failed create leaves null here. Closing null would itself fail and replace the last
        // error with ERROR_INVALID_HANDLE.
        if (h) CloseHandle(h);
    }
    operator HANDLE() const { return h; }
};

TEST(Events, ManualResetStaysSignalledUntilReset) {
    Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(e.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // The second wait shows that the first one did not consume the signal.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, AutoResetIsConsumedByOneWait) {
    // Created already signalled (third argument TRUE), so the first wait succeeds without a
    // SetEvent.
    Handle e(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, TimeoutWhenNeverSignalled) {
    Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
    // A wait for any object accepts the same handle twice; only the wait for all of them refuses
    // duplicates.
    HANDLE both[2] = {e, e};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), WAIT_TIMEOUT);
}

TEST(Events, AutoResetWakesExactlyOneOfSeveralWaiters) {
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // Only a real release is counted, so a waiter that times out leaves the total short
            // and fails the test.
            if (WaitForSingleObject(e, kLongMs) == WAIT_OBJECT_0) ++woken;
        });
    // A waiter that arrives after the set still finds the event signalled and takes it, so the
    // count comes out the same.
    Sleep(kSettleMs);
    SetEvent(e);
    // Each further set releases one more; the three end exactly when three
    // sets have been made, and no set is lost or doubled.
    for (int i = 0; i < 2; ++i) {
        // The previous set must be consumed before the next one, because setting an event that is
        // already signalled adds nothing. With i = 0 this waits for one wake and then makes the
        // second set; with i = 1 it waits for two and makes the third.
        for (DWORD waited = 0; woken.load() < i + 1 && waited < kLongMs; ++waited) Sleep(1);
        EXPECT_EQ(woken.load(), i + 1);
        SetEvent(e);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
    // Three sets were used up by three waits, so no signal may be left over.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, ManualResetReleasesAllWaiters) {
    Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(e, kLongMs) == WAIT_OBJECT_0) ++woken;
        });
    Sleep(kSettleMs);
    SetEvent(e);
    // One set is enough for all four: no wait resets a manual-reset event, so even a late thread
    // passes.
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 4);
}

TEST(Events, PulseWithoutWaitersLeavesEventReset) {
    for (BOOL manual : {TRUE, FALSE}) {
        Handle e(CreateEventW(nullptr, manual, FALSE, nullptr));
        EXPECT_TRUE(PulseEvent(e));
        // The streamed value tells which reset kind failed.
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << manual;
    }
}

TEST(Events, PulseReleasesAThreadAlreadyWaiting) {
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // WAIT_FAILED marks "not finished yet"; both a release and a timeout store something else and
    // end the loop below.
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(e, kLongMs); });
    // Pulse until the waiter has been released; a pulse before it waits is lost.
    while (result.load() == WAIT_FAILED) {
        PulseEvent(e);
        Sleep(1);
    }
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    // The pulse that released the waiter must not leave the event signalled behind it.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Waits, WaitAnyReturnsIndexOfSignalledObject) {
    Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle b(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The only auto-reset event of the three: a wait that returns its index also resets it, which
    // is why it is set again below.
    Handle c(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE all[3] = {a, b, c};
    SetEvent(c);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
    SetEvent(b);
    SetEvent(c);
    // The lowest index wins when several are signalled.
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);

    // The last wait stopped at b, which is manual-reset, and never consumed c. Both are still
    // signalled and would otherwise end the next wait before a is set.
    ResetEvent(b);
    ResetEvent(c);
    std::thread setter([&] {
        Sleep(kSettleMs);
        SetEvent(a);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, kLongMs), WAIT_OBJECT_0);
    // The setter uses a by reference, so it has to finish before a is closed.
    setter.join();
}

TEST(Waits, WaitAllTakesEverythingAtOnceOrNothing) {
    Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE both[2] = {a, b};
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
    // The failed wait-all must not have consumed the auto-reset event.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);

    // The check above consumed the signal, so a has to be set again before the second attempt.
    SetEvent(a);
    std::thread setter([&] {
        Sleep(kSettleMs);
        SetEvent(b);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, kLongMs), WAIT_OBJECT_0);
    setter.join();
    // A successful wait for all resets every auto-reset event it covered, not just the last one to
    // arrive.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
}

TEST(Waits, WaitAllRefusesTheSameObjectTwice) {
    // Created signalled, so the failure below can only come from the repeated handle and not from
    // the event's state.
    Handle a(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE twice[2] = {a, a};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Waits, BadArgumentsFailWithLastError) {
    Handle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    // One entry more than the limit, so that the oversized count still describes a real array.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (auto& h : many) h = e;
    struct Case {
        DWORD count;
        const HANDLE* handles;
        DWORD error;
    } cases[] = {
        {0, many, ERROR_INVALID_PARAMETER},
        {MAXIMUM_WAIT_OBJECTS + 1, many, ERROR_INVALID_PARAMETER},
        {1, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Cleared first, so the code read afterwards must have been set by this call.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The limit itself is accepted. Every entry is the same signalled event, so the lowest index,
    // 0, is returned.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_OBJECT_0);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The pointer argument carries a plain number, never an address to follow; the cast to DWORD keeps
// its low 32 bits.
DWORD ReturnParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// The parameter is the event handle itself. The code is 42 whether the wait succeeds or times out,
// so callers must check the timing separately.
DWORD WaitThenReturn(LPVOID p) {
    WaitForSingleObject(static_cast<HANDLE>(p), kLongMs);
    return 42;
}

DWORD CallExitThread(LPVOID) {
    // ExitThread does not come back, so no return statement follows.
    ExitThread(7);
}

TEST(Threads, ExitCodeAndSignalledHandle) {
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD id = 0;
    // The thread blocks on go, which keeps it running for the checks below without a race.
    Handle t(CreateThread(nullptr, 0, WaitThenReturn, go.h, 0, &id));
    ASSERT_NE(t.h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(t), id);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    // STILL_ACTIVE is what a running thread reports in place of an exit code.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, kLongMs), WAIT_OBJECT_0);
    // A finished thread stays signalled and keeps its code.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
}

TEST(Threads, ExitThreadSetsTheCode) {
    Handle t(CreateThread(nullptr, 0, CallExitThread, nullptr, 0, nullptr));
    // An exit code counts only once the thread has ended, hence the ASSERT before reading it.
    ASSERT_EQ(WaitForSingleObject(t, kLongMs), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<int> ran{0};
    // A lambda without captures converts to the plain function pointer CreateThread needs, so the
    // counter travels through the parameter.
    auto body = [](LPVOID p) -> DWORD {
        ++*static_cast<std::atomic<int>*>(p);
        return 5;
    };
    DWORD id = 0;
    Handle t(CreateThread(nullptr, 64 * 1024, body, &ran, CREATE_SUSPENDED, &id));
    ASSERT_NE(t.h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(t, kSettleMs), WAIT_TIMEOUT);
    EXPECT_EQ(ran.load(), 0);
    // ResumeThread returns the suspend count from before the call: 1 here, which drops to 0 and
    // lets the thread run.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, kLongMs), WAIT_OBJECT_0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ResumeThread(t), 0u);
}

TEST(Threads, ClosingARunningThreadsHandleDetachesIt) {
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Lives on the test's stack and is read by the thread after its handle is closed. The final
    // wait on done keeps it alive until the thread has read both members.
    struct Args {
        HANDLE go, done;
    } args{go, done};
    auto body = [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        WaitForSingleObject(a->go, kLongMs);
        SetEvent(a->done);
        return 0;
    };
    HANDLE t = CreateThread(nullptr, 0, body, &args, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(CloseHandle(t));
    SetEvent(go);
    // With the thread's handle gone, this event is the only sign that the thread kept running.
    EXPECT_EQ(WaitForSingleObject(done, kLongMs), WAIT_OBJECT_0);
}

TEST(Threads, ManyShortThreadsKeepTheirOwnCodes) {
    std::vector<HANDLE> threads;
    // Sixteen handles fit into one wait for all. Thread i returns i + 100, so i = 3 must give 103
    // and a mixed-up code would show.
    for (uintptr_t i = 0; i < 16; ++i)
        threads.push_back(CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(i + 100), 0, nullptr));
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, kLongMs),
              WAIT_OBJECT_0);
    for (size_t i = 0; i < threads.size(); ++i) {
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(threads[i], &code));
        EXPECT_EQ(code, i + 100);
        EXPECT_TRUE(CloseHandle(threads[i]));
    }
}

TEST(Threads, CurrentThreadIdIsStableAndDistinct) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    DWORD other = 0;
    // Joined before other is read, so a plain DWORD is enough.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
    // GetCurrentThread gives a pseudo handle for the caller, which must resolve to the real id and
    // needs no closing.
    EXPECT_EQ(GetThreadId(GetCurrentThread()), mine);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(Threads, PriorityIsBestEffort) {
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    // Raising may be refused by the system; the call still succeeds.
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
    SetLastError(0);
    // 7 is not an accepted level, so unlike a refused raise this must be reported as a failure.
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Handles, StaleAndUnknownHandlesAreRefused) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    // Three kinds of bad value: closed already, null, and one that no create call returned.
    const HANDLE bad[] = {e, nullptr, reinterpret_cast<HANDLE>(0x12345)};
    for (HANDLE h : bad) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h)) << h;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << h;
    }
    SetLastError(0);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A new object never takes over the closed handle's value.
    HANDLE next = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(next, e);
    // The old value must stay refused even while a newer event exists.
    EXPECT_FALSE(SetEvent(e));
    EXPECT_TRUE(CloseHandle(next));
}

TEST(Handles, WrongTypeIsRefused) {
    // The handle is live, so the refusals below come from the object's type alone.
    Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(e));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(e, &code));
}

TEST(Handles, DuplicateKeepsTheObjectAlive) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_NE(copy, e);
    // Gives up one of two references; the event lives on through the copy until that is closed
    // too.
    EXPECT_TRUE(CloseHandle(e));
    EXPECT_TRUE(SetEvent(copy));
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_FALSE(CloseHandle(copy));
}

TEST(Handles, NamedEventIsSharedWithinTheProcess) {
    Handle a(CreateEventW(nullptr, TRUE, FALSE, L"VeltarTestEvent"));
    // A successful create also sets the last error, which is how the caller tells a new object
    // from an existing one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    Handle b(CreateEventA(nullptr, TRUE, FALSE, "VeltarTestEvent"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    // Object types share one set of names, so a mutex cannot take a name an event holds.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"VeltarTestEvent"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Follows the ownership count: created owned (1), waited on again (2), released (1), released (0),
// and a further release is refused. The attempts by others run on separate threads because
// ownership belongs to a thread.
TEST(Mutexes, OwnerMayReenterOthersWait) {
    Handle m(CreateMutexW(nullptr, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion
    DWORD other = WAIT_FAILED;
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    std::thread([&] {
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
}

TEST(Mutexes, OwnerEndingAbandonsTheMutex) {
    Handle m(CreateMutexW(nullptr, FALSE, nullptr));
    // The thread ends while it owns the mutex, without releasing it.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    // WAIT_ABANDONED_0 still grants ownership, so a release must follow. The abandoned state is
    // reported once; the next wait is an ordinary success.
    EXPECT_EQ(WaitForSingleObject(m, kLongMs), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Semaphores, CountsAndLimits) {
    // Starts at 1 with a limit of 2. The first wait takes it to 0, and releasing 2 brings it to 2
    // and reports the previous 0.
    Handle s(CreateSemaphoreW(nullptr, 1, 2, nullptr));
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    SetLastError(0);
    // 2 + 1 would pass the limit. The refused release changes nothing: exactly two more waits
    // succeed afterwards.
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(1234);
    DWORD seen = 0;
    std::thread([&] {
        seen = GetLastError();
        SetLastError(99);
    }).join();
    // A new thread starts with 0, and the 99 it set must not replace the 1234 here.
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Sleep, ZeroAndShortSleepsReturn) {
    // Only the return is checked; actual sleep times depend on the machine's load.
    Sleep(0);
    Sleep(1);
    SUCCEED();
}

}  // namespace
