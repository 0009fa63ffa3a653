// CRITICAL_SECTION: a recursive pthread mutex kept inside the record's own
// storage, so records that embed one by value need no extra allocation.
#include "platform/core/win32.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <new>

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque),
              "the platform mutex must fit the critical section's storage");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION),
              "the critical section's storage is not aligned for the platform mutex");

namespace {

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION cs) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->opaque));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    if (!cs) return;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    auto* mutex = new (cs->opaque) pthread_mutex_t;
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
    if (!cs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    InitializeCriticalSection(cs);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs) pthread_mutex_lock(MutexOf(cs));
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return cs && pthread_mutex_trylock(MutexOf(cs)) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    // A leave by a thread that does not hold it is refused by the mutex
    // (EPERM) instead of unlocking someone else's section.
    if (cs) pthread_mutex_unlock(MutexOf(cs));
}

namespace {

pthread_cond_t* CondOf(PCONDITION_VARIABLE cv) { return std::launder(reinterpret_cast<pthread_cond_t*>(cv->opaque)); }

}  // namespace

static_assert(sizeof(pthread_cond_t) <= sizeof(CONDITION_VARIABLE::opaque),
              "the platform condition variable must fit its storage");

void InitializeConditionVariable(PCONDITION_VARIABLE cv) {
    if (cv) new (cv->opaque) pthread_cond_t(PTHREAD_COND_INITIALIZER);
}

BOOL SleepConditionVariableCS(PCONDITION_VARIABLE cv, LPCRITICAL_SECTION cs, DWORD milliseconds) {
    if (!cv || !cs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (milliseconds == INFINITE) {
        pthread_cond_wait(CondOf(cv), MutexOf(cs));
        return TRUE;
    }
    // Measured on the monotonic clock, so a change of the wall clock neither
    // cuts nor stretches the wait.
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    if (pthread_cond_clockwait(CondOf(cv), MutexOf(cs), CLOCK_MONOTONIC, &until) == ETIMEDOUT) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

void WakeConditionVariable(PCONDITION_VARIABLE cv) {
    if (cv) pthread_cond_signal(CondOf(cv));
}

void WakeAllConditionVariable(PCONDITION_VARIABLE cv) {
    if (cv) pthread_cond_broadcast(CondOf(cv));
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    if (!cs) return;
    pthread_mutex_destroy(MutexOf(cs));
}
