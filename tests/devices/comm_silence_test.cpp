// A test's silence probe on the links: a wait on a peer known to stay quiet
// ends at once with the result its time-out gives, a reply the peer wrote
// before it fell quiet is still read, and every byte written to a port is
// reported to the probe.
#include "devices/comm_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "devices/comm_port.h"
#include "devices/comm_reply.h"
#include "devices/link_test_util.h"
#include "foundation/clock.h"
#include "platform/core/serial.h"
#include "platform/core/win32.h"

namespace {

// What the probe answers, and what it was told.
std::atomic<double> g_quietMs{0};
std::atomic<uintptr_t> g_sentHandle{0};
std::atomic<uint64_t> g_sentBytes{0};

void Sent(uintptr_t handle, uint32_t bytes) {
    g_sentHandle = handle;
    g_sentBytes += bytes;
}
double QuietMs(uintptr_t) { return g_quietMs.load(); }
const CommSilenceProbe kProbe{Sent, QuietMs, nullptr};

// A peer that holds one reply back until its own clock reaches `due`, and
// moves its clock ahead when a wait skips.
struct HeldReply {
    int master = -1;
    std::string bytes;
    double due = 0;      // on the peer's clock
    double skipped = 0;  // how far the peer's clock is ahead of CLK_NowMs
    bool pending = false;
    double Now() const { return CLK_NowMs() + skipped; }
};
HeldReply g_held;
double HeldQuietMs(uintptr_t) { return g_held.pending ? std::max(0.0, g_held.due - g_held.Now()) : 1e300; }
double HeldSkip(uintptr_t, double ms) {
    const double went = g_held.pending ? std::min(ms, std::max(0.0, g_held.due - g_held.Now())) : ms;
    g_held.skipped += went;
    if (g_held.pending && g_held.Now() >= g_held.due) {
        g_held.pending = false;
        EXPECT_EQ(write(g_held.master, g_held.bytes.data(), g_held.bytes.size()), ssize_t(g_held.bytes.size()));
    }
    return went;
}
const CommSilenceProbe kHeldProbe{Sent, HeldQuietMs, HeldSkip};

constexpr double kForever = 1e300;
// Far longer than a wait that ends at once takes even on a loaded machine.
constexpr uint32_t kLongMs = 8000;

class CommSilence : public linktest::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        path = ptsname(master);
        linktest::MapPort(5, path);
        link = linktest::DefaultLink(5);
        link.timeout = kLongMs;
        ASSERT_EQ(COM_Open(&link), 0);
        g_quietMs = kForever;
        g_sentBytes = 0;
        g_sentHandle = 0;
        COM_SetSilenceProbe(&kProbe);
    }
    void TearDown() override {
        COM_SetSilenceProbe(nullptr);
        COM_Close(&link);
        if (master >= 0) close(master);
        LoggedTest::TearDown();
    }
    // The peer's reply, written on the instrument's side of the pty.
    void Reply(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    int master = -1;
    std::string path;
    CommLink link = linktest::DefaultLink();
};

TEST_F(CommSilence, AWaitOnAQuietPeerEndsAtOnceAsItsTimeOutWould) {
    char buf[32];
    uint32_t got = 99;
    const double t0 = CLK_NowMs();
    EXPECT_EQ(COM_ReadSome(&link, buf, sizeof buf, &got, kLongMs), ERROR_TIMEOUT);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(COM_ReadUntil(&link, buf, sizeof buf, &got, kLongMs), ERROR_TIMEOUT);
    std::strcpy(link.txBuf, "ID?\r");
    EXPECT_EQ(COM_Query(&link), ERROR_TIMEOUT) << "a logged query, its line then suspect";
    EXPECT_EQ(COM_Query(&link), ERROR_TIMEOUT) << "the settling before it, and the owed line after it";

    // The port API's polled reads and its wait for input, on the port the
    // link gives up.
    COM_Close(&link);
    HANDLE port = nullptr;
    ASSERT_EQ(COM_PortOpen(L"COM5", &port), 0);
    ASSERT_EQ(COM_PortSetReadTimeout(port, kLongMs), 0);
    DWORD n = 0;
    EXPECT_EQ(COM_PortReadUntil(port, buf, sizeof buf, '\r', &n), ERROR_TIMEOUT);
    EXPECT_EQ(COM_PortWaitInput(port, &n), ERROR_TIMEOUT);
    COM_PortClose(&port);
    EXPECT_LT(CLK_NowMs() - t0, kLongMs / 2.0) << "six waits of " << kLongMs << " ms each";

    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][1], "*1460") << "logged as the time-out";
}

TEST_F(CommSilence, AReplyWrittenBeforeThePeerFellQuietIsStillRead) {
    // The pty hands bytes over on a kernel worker: a peer that wrote its
    // reply and then said it is quiet must not lose the reply to that.
    char buf[32];
    for (int i = 0; i < 300; ++i) {
        const std::string reply = "OK" + std::to_string(i) + "\r";
        Reply(reply);
        uint32_t got = 0;
        ASSERT_EQ(COM_ReadUntil(&link, buf, sizeof buf, &got, kLongMs), 0) << "round " << i;
        ASSERT_EQ(std::string(buf, got), reply);
    }
}

TEST_F(CommSilence, APeerThatMaySpeakBeforeTheDeadlineGetsTheWholeWait) {
    char buf[8];
    uint32_t got = 0;
    g_quietMs = 0;
    double t0 = CLK_NowMs();
    EXPECT_EQ(COM_ReadSome(&link, buf, sizeof buf, &got, 150), ERROR_TIMEOUT);
    EXPECT_GE(CLK_NowMs() - t0, 149.0) << "a peer that may speak";
    g_quietMs = 1000;
    t0 = CLK_NowMs();
    EXPECT_EQ(COM_ReadSome(&link, buf, sizeof buf, &got, 3000), ERROR_TIMEOUT);
    EXPECT_GE(CLK_NowMs() - t0, 1999.0) << "quiet for a second, from any moment on: the last second is skipped";
    COM_SetSilenceProbe(nullptr);
    t0 = CLK_NowMs();
    EXPECT_EQ(COM_ReadSome(&link, buf, sizeof buf, &got, 150), ERROR_TIMEOUT);
    EXPECT_GE(CLK_NowMs() - t0, 149.0) << "no probe";
}

// A reply held back for a known time: the wait skips to it instead of
// waiting it out, and the line's clock moves with the peer's, so that a
// time-out before it still comes first and the reply meets the next wait.
TEST_F(CommSilence, AWaitSkipsToAReplyHeldBackAndTheLineClockMovesWithIt) {
    COM_SetSilenceProbe(&kHeldProbe);
    const double wall0 = CLK_NowMs();
    const double line0 = COM_LineNowMs(link.handle);
    g_held = HeldReply{master, "LATE\r", CLK_NowMs() + 1500, 0, true};
    char buf[16];
    uint32_t got = 0;
    EXPECT_EQ(COM_ReadUntil(&link, buf, sizeof buf, &got, 1000), ERROR_TIMEOUT) << "due after the time-out";
    EXPECT_GE(COM_LineNowMs(link.handle) - line0, 1000.0);
    EXPECT_TRUE(g_held.pending);
    EXPECT_EQ(COM_ReadUntil(&link, buf, sizeof buf, &got, 1000), 0) << "due within the next wait";
    EXPECT_EQ(std::string(buf, got), "LATE\r");
    const double lineTook = COM_LineNowMs(link.handle) - line0;
    EXPECT_GE(lineTook, 1500.0);
    EXPECT_LT(lineTook, 1500.0 + kLongMs / 4.0);
    EXPECT_LT(CLK_NowMs() - wall0, 750.0) << "2 s of line time, skipped";

    // A closed line starts its clock afresh.
    const uintptr_t handle = link.handle;
    COM_Close(&link);
    EXPECT_NEAR(COM_LineNowMs(handle), CLK_NowMs(), 50.0);
}

TEST_F(CommSilence, EveryByteWrittenToThePortIsReported) {
    uint32_t written = 0;
    ASSERT_EQ(COM_Write(&link, "abc", 3, &written), 0);
    EXPECT_EQ(g_sentHandle.load(), link.handle);
    std::strcpy(link.txBuf, "DE\r");
    ASSERT_EQ(COM_WriteText(&link), 0);
    EXPECT_EQ(g_sentBytes.load(), 6u);

    COM_Close(&link);
    HANDLE port = nullptr;
    ASSERT_EQ(COM_PortOpen(L"COM5", &port), 0);
    DWORD n = 0;
    ASSERT_EQ(COM_PortWrite(port, "fghi", 4, &n), 0);
    EXPECT_EQ(g_sentHandle.load(), reinterpret_cast<uintptr_t>(port));
    EXPECT_EQ(g_sentBytes.load(), 10u);
    std::string devicePath;
    EXPECT_EQ(PLT_CommDevicePath(port, devicePath), 0u);
    EXPECT_EQ(devicePath, path) << "the probe finds the peer by the port's device";
    COM_PortClose(&port);
    EXPECT_EQ(PLT_CommDevicePath(port, devicePath), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
