// Named locks and termination signals delivered as WM_CLOSE.
#include "platform/core/plt_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

// ThreadSanitizer does not follow the child of a multi-threaded fork.
#if defined(VTEST_TSAN)
constexpr bool kForkable = false;
#else
constexpr bool kForkable = true;
#endif

TEST(NamedLock, OneHolderMachineWideAndReleasedWithTheProcess) {
    const wchar_t* name = L"VeltarLockTest42";
    const int lock = PLT_TakeNamedLock(name);
    ASSERT_GE(lock, 0);
    // The refusal holds even for the process that already has the lock, so a holder cannot take it
    // twice by accident.
    EXPECT_EQ(PLT_TakeNamedLock(name), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Another process sees it taken too.
    if (kForkable) {
        const pid_t child = fork();
        // The verdict travels as an exit status, because a gtest failure noted in the child's copy
        // of memory would never reach the parent. _exit also skips the exit handlers and buffered
        // output the child inherited.
        if (child == 0) _exit(PLT_TakeNamedLock(name) == -1 && GetLastError() == ERROR_ALREADY_EXISTS ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    PLT_ReleaseNamedLock(lock);
    const int again = PLT_TakeNamedLock(name);
    EXPECT_GE(again, 0);
    PLT_ReleaseNamedLock(again);
    EXPECT_EQ(PLT_TakeNamedLock(L""), -1);
    EXPECT_EQ(PLT_TakeNamedLock(nullptr), -1);
    PLT_ReleaseNamedLock(-1);  // ignored
}

TEST(NamedLock, NamespacesKeepSetsOfProcessesApart) {
    const wchar_t* name = L"VeltarLockSpaceTest";
    const int outside = PLT_TakeNamedLock(name);
    ASSERT_GE(outside, 0);
    setenv("VELTAR_LOCK_NAMESPACE", "space-a/", 1);
    // The variable is set between two takes of one name in the same process, and the second
    // succeeds, so the namespace counts at the time of the take. The refusal that follows shows
    // the lock still excludes inside its namespace.
    const int inside = PLT_TakeNamedLock(name);
    EXPECT_GE(inside, 0);
    EXPECT_EQ(PLT_TakeNamedLock(name), -1);
    unsetenv("VELTAR_LOCK_NAMESPACE");
    PLT_ReleaseNamedLock(inside);
    PLT_ReleaseNamedLock(outside);
}

std::atomic<int> g_closes{0};
// Returning 0 for WM_CLOSE keeps the window alive: DefWindowProcW would destroy it, and the second
// signal needs it.
LRESULT CALLBACK CloseCounter(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) {
        ++g_closes;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// closes is a running total since the process began, not a number still to come, so the second
// wait asks for 2. Gives up after five seconds.
bool PumpUntil(int closes) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        if (g_closes.load() >= closes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(Termination, SignalsCloseTheNamedWindowAndWaitForOne) {
    if (!kForkable) GTEST_SKIP() << "unavailable here: needs a child process";
    // In a child: the handler stays installed for the rest of a process.
    const pid_t child = fork();
    if (child == 0) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = CloseCounter;
        wc.lpszClassName = L"TermTest";
        RegisterClassExW(&wc);
        HWND w = CreateWindowExW(0, L"TermTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        // Exit codes 10 to 14 tell which step failed. A repeated install must succeed as well.
        if (!PLT_InstallTerminationHandler() || !PLT_InstallTerminationHandler()) _exit(10);
        // No window yet: the request waits for one.
        raise(SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (g_closes.load() != 0) _exit(11);
        PLT_SetTerminationWindow(w);
        if (!PumpUntil(1)) _exit(12);
        raise(SIGINT);
        if (!PumpUntil(2)) _exit(13);
        _exit(PLT_TerminationRequests() == 2 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A SIGTERM that still had its default action would kill the child, and WIFEXITED would be
    // false.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
