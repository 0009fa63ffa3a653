#include "platform/core/win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(CriticalSection, OwnerMayReenter) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    BOOL other = TRUE;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);  // still entered once
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        if (other) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, ExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    // A non-atomic read-modify-write with a yield inside: any overlap between
    // threads loses increments.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                EnterCriticalSection(&cs);
                const long seen = counter;
                if (i % 50 == 0) Sleep(0);
                counter = seen + 1;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 2000);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, LeaveByAnotherThreadDoesNotUnlock) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    BOOL entered = TRUE;
    std::thread([&] {
        LeaveCriticalSection(&cs);
        entered = TryEnterCriticalSection(&cs);
    }).join();
    EXPECT_FALSE(entered);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

// A time-out is reported as such, lasts at least its time, and hands the
// section back entered; zero-filled storage is a usable variable.
TEST(ConditionVariable, SleepTimesOutWithTheSectionEnteredAgain) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    CONDITION_VARIABLE cv{};
    EnterCriticalSection(&cs);
    SetLastError(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SleepConditionVariableCS(&cv, &cs, 30));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    BOOL other = TRUE;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(SleepConditionVariableCS(nullptr, &cs, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DeleteCriticalSection(&cs);
}

// The condition is changed under the section and the sleepers woken: one
// wake-up per change ends one sleeper, a wake-all ends the rest, and none
// misses a change made between its test and its sleep.
TEST(ConditionVariable, WakeOneAndWakeAllEndSleepersWaitingForAChange) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    CONDITION_VARIABLE cv;
    InitializeConditionVariable(&cv);
    int tokens = 0;
    bool closing = false;
    int served = 0;
    std::vector<std::thread> sleepers;
    for (int t = 0; t < 3; ++t)
        sleepers.emplace_back([&] {
            EnterCriticalSection(&cs);
            for (;;) {
                while (tokens == 0 && !closing) SleepConditionVariableCS(&cv, &cs, INFINITE);
                if (tokens == 0) break;
                --tokens;
                ++served;
            }
            LeaveCriticalSection(&cs);
        });
    for (int i = 0; i < 1000; ++i) {
        EnterCriticalSection(&cs);
        ++tokens;
        LeaveCriticalSection(&cs);
        WakeConditionVariable(&cv);
    }
    EnterCriticalSection(&cs);
    closing = true;
    LeaveCriticalSection(&cs);
    WakeAllConditionVariable(&cv);
    for (auto& t : sleepers) t.join();
    EXPECT_EQ(served, 1000);
    EXPECT_EQ(tokens, 0);
    DeleteCriticalSection(&cs);
}

}  // namespace
