// A procedure of the program's that throws while it handles a message (a
// library call inside it failed by throwing) ends no further than the
// platform's dispatch: the exception is reported on stderr with the message
// and to the program's hook (its trail and process log), and the message
// fails there, whichever way it came (sent, posted, sent from another
// thread, created, a timer's). No exception reaches the caller of
// SendMessage or the event loop; a multimedia timer's callback that throws
// is reported and does not end the timer's thread.
#include "platform/core/winuser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/mmsystem.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

constexpr UINT kThrowStd = WM_USER + 10;
constexpr UINT kThrowOther = WM_USER + 11;
constexpr UINT kForward = WM_USER + 12;  // sends kThrowStd to the window in wParam
constexpr UINT kFine = WM_USER + 13;

// The creation parameter names the message the window throws on while it is
// being made (0: none).
LRESULT CALLBACK ThrowingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE || msg == WM_CREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (reinterpret_cast<UINT_PTR>(cs->lpCreateParams) == msg) throw std::runtime_error("no memory for the plot");
    }
    switch (msg) {
        case kThrowStd: throw std::runtime_error("error writing the picture");
        case kThrowOther: throw 42;
        case kForward: return 1000 + SendMessageW(reinterpret_cast<HWND>(wParam), kThrowStd, 0, 0);
        case kFine: return 7;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

const wchar_t* ThrowingClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ThrowingProc;
        wc.lpszClassName = L"TestThrowing";
        return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return L"TestThrowing";
}

HWND MakeThrowing(UINT throwWhileMade = 0) {
    return CreateWindowExW(0, ThrowingClass(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           reinterpret_cast<void*>(static_cast<UINT_PTR>(throwWhileMade)));
}

using vtest::StderrCapture;

TEST(DispatchExceptions, ASentMessageThatThrowsFailsAndIsReported) {
    HWND w = MakeThrowing();
    ASSERT_NE(w, nullptr);
    struct Case {
        UINT msg;
        const char* reported;
    };
    for (const Case& c : {Case{kThrowStd, "error writing the picture"}, Case{kThrowOther, "0x040b"}}) {
        SCOPED_TRACE(c.msg);
        StderrCapture err;
        LRESULT r = 0;
        EXPECT_NO_THROW(r = SendMessageW(w, c.msg, 0, 0));
        EXPECT_EQ(r, -1);
        EXPECT_NE(err.Text().find(c.reported), std::string::npos);
    }
    // The window goes on answering.
    EXPECT_EQ(SendMessageW(w, kFine, 0, 0), 7);
    DWORD_PTR result = 0;
    EXPECT_NO_THROW(SendMessageTimeoutW(w, kThrowStd, 0, 0, SMTO_NORMAL, 1000, &result));
    EXPECT_EQ(static_cast<LRESULT>(result), -1);
    EXPECT_NO_THROW(SendNotifyMessageW(w, kThrowStd, 0, 0));
    EXPECT_TRUE(DestroyWindow(w));
}

TEST(DispatchExceptions, AProcedureThatSendsOnGetsTheFailureOfTheInnerOne) {
    HWND outer = MakeThrowing(), inner = MakeThrowing();
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    StderrCapture err;
    LRESULT r = 0;
    EXPECT_NO_THROW(r = SendMessageW(outer, kForward, reinterpret_cast<WPARAM>(inner), 0));
    EXPECT_EQ(r, 1000 - 1);
    DestroyWindow(outer);
    DestroyWindow(inner);
}

TEST(DispatchExceptions, APostedMessageThatThrowsFailsInItsDispatch) {
    HWND w = MakeThrowing();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PostMessageW(w, kThrowStd, 0, 0));
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, w, kThrowStd, kThrowStd, PM_REMOVE));
    StderrCapture err;
    LRESULT r = 0;
    EXPECT_NO_THROW(r = DispatchMessageW(&msg));
    EXPECT_EQ(r, -1);
    EXPECT_NE(err.Text().find("error writing the picture"), std::string::npos);
    DestroyWindow(w);
}

TEST(DispatchExceptions, AMessageFromAnotherThreadFailsOnTheWindowsThread) {
    HWND w = MakeThrowing();
    ASSERT_NE(w, nullptr);
    std::atomic<bool> answered{false};
    std::atomic<LRESULT> r{0};
    std::atomic<LRESULT> sent{0};
    std::thread sender([&] {
        DWORD_PTR result = 0;
        sent = SendMessageTimeoutW(w, kThrowStd, 0, 0, SMTO_NORMAL, 10000, &result);
        r = static_cast<LRESULT>(result);
        answered = true;
    });
    StderrCapture err;
    // The sent message is served while this thread waits for its messages.
    const DWORD deadline = GetTickCount() + 10000;
    MSG msg{};
    while (!answered && GetTickCount() < deadline) {
        EXPECT_NO_THROW(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT));
        EXPECT_NO_THROW(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    }
    sender.join();
    EXPECT_EQ(sent.load(), TRUE);
    EXPECT_EQ(r.load(), -1);
    EXPECT_NE(err.Text().find("error writing the picture"), std::string::npos);
    DestroyWindow(w);
}

TEST(DispatchExceptions, AWindowWhoseCreationThrowsIsNotMade) {
    for (UINT when : {UINT(WM_NCCREATE), UINT(WM_CREATE)}) {
        SCOPED_TRACE(when);
        StderrCapture err;
        HWND w = reinterpret_cast<HWND>(1);
        EXPECT_NO_THROW(w = MakeThrowing(when));
        EXPECT_EQ(w, nullptr);
        EXPECT_NE(err.Text().find("no memory for the plot"), std::string::npos);
    }
}

// What the program's hook heard of the failures, in order.
std::vector<std::pair<std::string, std::string>> g_thrown;
bool g_hookThrows = false;

void RecordThrown(const char* failed, const char* what) {
    g_thrown.emplace_back(failed, what);
    if (g_hookThrows) throw std::runtime_error("the report failed too");
}

// The program's own records hear of every failure the dispatch ends, with
// what failed and the exception's text, besides stderr; a hook that throws
// itself ends there too.
TEST(DispatchExceptions, TheProgramsHookHearsOfEachFailure) {
    g_thrown.clear();
    g_hookThrows = false;
    const PLT_ThrownHook before = PLT_SetThrownHook(RecordThrown);
    StderrCapture err;
    HWND w = MakeThrowing();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SendMessageW(w, kThrowStd, 0, 0), -1);
    EXPECT_EQ(SendMessageW(w, kThrowOther, 0, 0), -1);
    EXPECT_EQ(MakeThrowing(WM_CREATE), nullptr);
    g_hookThrows = true;
    LRESULT r = 0;
    EXPECT_NO_THROW(r = SendMessageW(w, kThrowStd, 0, 0));
    EXPECT_EQ(r, -1);
    EXPECT_EQ(SendMessageW(w, kFine, 0, 0), 7);
    DestroyWindow(w);
    EXPECT_EQ(PLT_SetThrownHook(before), RecordThrown);
    char sent[32];
    std::snprintf(sent, sizeof sent, "message 0x%04x", kThrowStd);
    ASSERT_EQ(g_thrown.size(), 4u);
    EXPECT_EQ(g_thrown[0].first.rfind(sent, 0), 0u) << g_thrown[0].first;
    EXPECT_NE(g_thrown[0].first.find("failed: its procedure"), std::string::npos) << g_thrown[0].first;
    EXPECT_EQ(g_thrown[0].second, "error writing the picture");
    EXPECT_EQ(g_thrown[1].second, "not a standard exception");
    EXPECT_EQ(g_thrown[2].first.rfind("message 0x0001", 0), 0u) << g_thrown[2].first;  // WM_CREATE
    EXPECT_EQ(g_thrown[2].second, "no memory for the plot");
    EXPECT_EQ(g_thrown[3].second, "error writing the picture");
    const std::string text = err.Text();
    EXPECT_NE(text.find("no memory for the plot"), std::string::npos);
    EXPECT_NE(text.find("the report of that failure threw too"), std::string::npos);
}

void CALLBACK ThrowingTimer(HWND, UINT, UINT_PTR, DWORD) { throw std::runtime_error("timer fault"); }

TEST(DispatchExceptions, ATimerProcedureThatThrowsIsReported) {
    const UINT_PTR timer = SetTimer(nullptr, 0, 1, ThrowingTimer);
    ASSERT_NE(timer, 0u);
    StderrCapture err;
    MSG msg{};
    const DWORD deadline = GetTickCount() + 10000;
    bool dispatched = false;
    while (!dispatched && GetTickCount() < deadline) {
        if (!PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            continue;
        }
        if (msg.wParam != timer) continue;
        EXPECT_NO_THROW(DispatchMessageW(&msg));
        dispatched = true;
    }
    KillTimer(nullptr, timer);
    EXPECT_TRUE(dispatched);
    EXPECT_NE(err.Text().find("timer fault"), std::string::npos);
}

// A multimedia timer's callback runs on the platform's timer thread, where
// an exception would end the process: it is reported, and the timer goes
// on firing. Run in a child of its own, which the exception would end.
std::atomic<int> g_mmFired{0};

void CALLBACK ThrowingMultimediaTimer(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    if (++g_mmFired <= 2) throw std::runtime_error("sweep step fault");
}

int RunThrowingMultimediaTimer() {
    const UINT timer = timeSetEvent(1, 0, ThrowingMultimediaTimer, 0, TIME_PERIODIC);
    if (timer == 0) return 2;
    const DWORD deadline = GetTickCount() + 10000;
    while (g_mmFired < 3 && GetTickCount() < deadline) Sleep(1);
    timeKillEvent(timer);
    return g_mmFired >= 3 ? 0 : 3;
}

TEST(DispatchExceptions, AMultimediaTimerCallbackThatThrowsIsReportedAndTheTimerGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunThrowingMultimediaTimer()), ::testing::ExitedWithCode(0),
                "multimedia timer [0-9]+ failed: its callback threw \\(sweep step fault\\)");
}

}  // namespace
