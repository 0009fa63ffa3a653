// Measurement timers post get-signal jobs whose results reach the station
// window; the station notifications reach it from other threads with their
// heap doubles handed over and freed by the receiver.
#include "devices/device_timers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/station_messages.h"
#include "foundation/clock.h"
#include "foundation/msg_queue.h"
#include "platform/core/mmsystem.h"
#include "platform/core/plt_files.h"
#include "platform/core/winuser.h"
#include "testdrivers/probe_driver.h"
#include "runtime/process_log.h"
#include "support/test_support.h"

namespace {

using probe::Probe;
using probe::StationWindow;

class DeviceTimersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock comes first because the event times checked in these tests are compared with
        // CLK_NowMs.
        CLK_Init();
        dev_ = probe::Make(probe_);
        ASSERT_NE(dev_, nullptr);
        ASSERT_NE(window_.hwnd(), nullptr);
        ASSERT_EQ(dev()->signalCount, 3);
    }
    void TearDown() override {
        // The probe is released before the device is freed: a test may end early with the device's
        // thread still parked in probe::Park, and freeing the device must not have to wait for a
        // job that cannot finish.
        probe_.Release();
        dev_.reset();
    }
    DeviceContext* dev() { return dev_.get(); }
    HWND wnd() { return window_.hwnd(); }

    // Runs fn on another thread and serves the window until it has returned.
    template <typename Fn>
    void FromOtherThread(Fn fn) {
        // The window is pumped while the worker runs because a synchronous call such as
        // DEV_ReportError returns only once this thread has answered it; a bare join would
        // deadlock. The flag is atomic since one thread sets it and the other polls it.
        std::atomic<bool> done{false};
        std::thread t([&] {
            fn();
            done = true;
        });
        EXPECT_TRUE(window_.PumpUntil([&] { return done.load(); }));
        t.join();
        // Messages that were only posted may still be queued when fn returns, so the window is
        // served a little longer.
        window_.PumpFor(20);
    }

    // Members are destroyed in reverse order, so the device goes before the window it notifies and
    // the probe it was made with.
    Probe probe_;
    StationWindow window_;
    probe::DevicePtr dev_;
};

// ---- Measurement timers ------------------------------------------------------------------

TEST_F(DeviceTimersTest, TimerPostsGetSignalJobsForEnabledSignals) {
    dev()->signals[1].disabled = 1;
    dev()->interval = 10;
    ASSERT_EQ(DEV_Init(dev(), wnd(), 0, nullptr), 0);
    ASSERT_NE(dev()->timerId, 0u);
    // lParam holds the signal index. Everything other than 0 is counted as s2 here; the loop after
    // the stop then proves that those were really all index 2 and none came from the disabled
    // signal 1.
    ASSERT_TRUE(window_.PumpUntil([&] {
        int s0 = 0, s2 = 0;
        for (const auto& r : window_.Of(APPM_SIGNALDATA)) (r.lParam == 0 ? s0 : s2)++;
        return s0 >= 3 && s2 >= 3;
    }));
    ASSERT_EQ(DEV_StopMeasureTimer(dev()), 0);
    EXPECT_EQ(dev()->timerId, 0u);
    for (const auto& r : window_.Of(APPM_SIGNALDATA)) {
        EXPECT_EQ(r.wParam, reinterpret_cast<WPARAM>(dev()));
        EXPECT_TRUE(r.lParam == 0 || r.lParam == 2) << r.lParam;
    }
    EXPECT_EQ(window_.Count(APPM_DEVICEDATA), 0);
    // The probe keeps its own record of requests, so this shows that signal 1 was never asked for,
    // not merely that its result was not delivered.
    EXPECT_EQ(probe_.Count("getsignal 1 1"), 0);
}

TEST_F(DeviceTimersTest, ReadAllAtOnceAsksForTheFirstEnabledSignalOnly) {
    dev()->readAllAtOnce = 1;
    dev()->signals[0].disabled = 1;
    dev()->signals[1].disabled = 1;
    dev()->interval = 10;
    ASSERT_EQ(DEV_Init(dev(), wnd(), 0, nullptr), 0);
    // In this mode the results arrive as APPM_DEVICEDATA instead of APPM_SIGNALDATA. With signals
    // 0 and 1 disabled the first enabled index is 2, so that is the lParam expected below.
    ASSERT_TRUE(window_.PumpUntil([&] { return window_.Count(APPM_DEVICEDATA) >= 3; }));
    DEV_StopMeasureTimer(dev());
    for (const auto& r : window_.Of(APPM_DEVICEDATA)) EXPECT_EQ(r.lParam, 2);
    EXPECT_EQ(window_.Count(APPM_SIGNALDATA), 0);
    EXPECT_EQ(probe_.Count("getsignal 1 0") + probe_.Count("getsignal 1 1"), 0);
}

TEST_F(DeviceTimersTest, AllSignalsDisabledMeansNoTimer) {
    for (int i = 0; i < dev()->signalCount; ++i) dev()->signals[i].disabled = 1;
    // Having nothing to measure is not an error: both the init and the explicit start return 0 and
    // simply leave timerId at 0.
    ASSERT_EQ(DEV_Init(dev(), wnd(), 0, nullptr), 0);
    EXPECT_EQ(dev()->timerId, 0u);
    EXPECT_EQ(DEV_StartMeasureTimer(dev()), 0);
    EXPECT_EQ(dev()->timerId, 0u);
}

TEST_F(DeviceTimersTest, TimerTickPostsOneDroppableJobPerEnabledSignal) {
    ASSERT_EQ(DEV_Open(dev()), 0);
    dev()->notifyWnd = wnd();
    // The parked job keeps the device's thread busy, so jobs posted afterwards stay in the queue
    // and can be counted.
    ASSERT_EQ(DEV_PostCall(dev(), probe::Park, nullptr, 0, 0, L"park"), 1);
    // Waiting until the job is running matters for the total count at the end: while still queued,
    // the park job itself would be included in it.
    ASSERT_TRUE(probe_.WaitParked());
    MsgQueue* q = dev()->queue;
    dev()->signals[2].disabled = 1;
    // The timer procedure is called by hand, so exactly one tick happens. With signal 2 disabled,
    // signals 0 and 1 give 2 jobs.
    DEV_MeasureTimerProc(1, 0, reinterpret_cast<DWORD_PTR>(dev()), 0, 0);
    EXPECT_EQ(MQ_CountMessages(q, DJOB_GETSIGNAL), 2u);
    // The queue's own lock is held during the walk, since other threads may add or remove items
    // and so change the links.
    EnterCriticalSection(&q->lock);
    for (MsgQueueItem* it = q->first; it; it = it->next) {
        EXPECT_EQ(it->dropLevel, 1u);
        EXPECT_EQ(it->p3, reinterpret_cast<intptr_t>(wnd()));
        // Only the low 16 bits of p4 carry the message that the result is to be sent with, so the
        // rest is masked off; p3 holds the target window.
        EXPECT_EQ(it->p4 & 0xFFFF, APPM_SIGNALDATA);
    }
    LeaveCriticalSection(&q->lock);
    // Held measurements post nothing; neither does a device without signals.
    dev()->measureHold = 1;
    DEV_MeasureTimerProc(1, 0, reinterpret_cast<DWORD_PTR>(dev()), 0, 0);
    // A user value of 0 means no device, and the tick has to return without using it.
    DEV_MeasureTimerProc(1, 0, 0, 0, 0);
    // This counts all messages, not just DJOB_GETSIGNAL, so the last two ticks are shown to have
    // added nothing of any kind.
    EXPECT_EQ(MQ_GetCount(q), 2u);
    probe_.Release();
}

TEST_F(DeviceTimersTest, StartingAgainReplacesTheTimer) {
    dev()->interval = 50;
    ASSERT_EQ(DEV_StartMeasureTimer(dev()), 0);
    // The id is saved because the second start overwrites timerId, and the old timer could not be
    // checked without it.
    const UINT first = dev()->timerId;
    ASSERT_NE(first, 0u);
    ASSERT_EQ(DEV_StartMeasureTimer(dev()), 0);
    EXPECT_NE(dev()->timerId, 0u);
    EXPECT_NE(dev()->timerId, first);
    // The first one is gone: killing it again is refused.
    EXPECT_NE(timeKillEvent(first), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    // Stopping twice gives 0 both times: a stop without a running timer counts as success, and
    // only a null device is refused.
    EXPECT_EQ(DEV_StopMeasureTimer(dev()), 0);
    EXPECT_EQ(DEV_StopMeasureTimer(dev()), 0);
    EXPECT_EQ(DEV_StartMeasureTimer(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_StopMeasureTimer(nullptr), ERROR_INVALID_HANDLE);
}

// A device freed without being deinitialised must not leave its timer
// ticking on freed memory.
TEST_F(DeviceTimersTest, FreeingTheDeviceStopsItsTimer) {
    dev()->interval = 1;
    ASSERT_EQ(DEV_StartMeasureTimer(dev()), 0);
    const UINT id = dev()->timerId;
    ASSERT_NE(id, 0u);
    // release() gives up ownership, so the reset in TearDown finds an empty pointer and does not
    // free the device twice. The timer id was copied beforehand because it cannot be read from the
    // device after this call.
    EXPECT_EQ(DEV_Free(dev_.release()), 0);
    // Already gone: killing it again is refused.
    EXPECT_EQ(timeKillEvent(id), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
}

TEST_F(DeviceTimersTest, TimerStartsAndStopsAreLogged) {
    vtest::TempDir dir;
    // Logging is switched off and stopped before it is pointed at the temporary file, so that no
    // earlier log stays open. The same two calls at the end let go of that file before the
    // directory object is destroyed.
    PLOG_SetEnabled(0);
    PLOG_Stop();
    PLOG_Configure(dir.wfile(L"process.log").c_str(), 1);
    DEV_SetLabel(dev(), L"UV 1");
    dev()->interval = 0;  // no timer can run at that period
    DEV_StartMeasureTimer(dev());
    EXPECT_EQ(dev()->timerId, 0u);
    dev()->interval = 100;
    DEV_StartMeasureTimer(dev());
    // Taken while the timer runs, because stopping sets timerId back to 0 and both the start and
    // the stop line contain this number.
    const UINT id = dev()->timerId;
    DEV_StopMeasureTimer(dev());
    // The file is read directly below, so everything logged so far must have been written to it
    // first.
    PLOG_Flush();
    const std::string text = vtest::ReadFileBytes(dir.file("process.log"));
    const std::string link = PLT_WideToUtf8(DEV_GetLinkText(dev(), 0));
    // A line holds the function name, then the label with the link text in brackets, then the
    // timer id. A failed start is written as "0!", so it differs from a start with a real id.
    EXPECT_NE(text.find("\ttimeSetEvent\tUV 1 (" + link + ") 0!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ttimeSetEvent\tUV 1 (" + link + ") " + std::to_string(id) + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\ttimeKillEvent\tUV 1 (" + link + ") " + std::to_string(id) + "\n"), std::string::npos)
        << text;
    PLOG_SetEnabled(0);
    PLOG_Stop();
}

TEST_F(DeviceTimersTest, StopTimerSendsExternalStop) {
    dev()->notifyWnd = wnd();
    const double before = CLK_NowMs();
    // Here 1 means started and 0 refused, the reverse of DEV_StartMeasureTimer, where 0 is
    // success. A null device and a delay of 0 are both refused.
    ASSERT_EQ(DEV_StartStopTimer(dev(), 5), 1);
    ASSERT_TRUE(window_.PumpUntil([&] { return window_.Count(APPM_EXTSTOP) == 1; }));
    EXPECT_GE(window_.Of(APPM_EXTSTOP)[0].time, before);
    EXPECT_EQ(DEV_StartStopTimer(nullptr, 5), 0);
    EXPECT_EQ(DEV_StartStopTimer(dev(), 0), 0);
}

// ---- Notifications ---------------------------------------------------------------------------

TEST_F(DeviceTimersTest, TimedNotificationsCarryTheirTimeFromAnotherThread) {
    dev()->notifyWnd = wnd();
    FromOtherThread([&] {
        EXPECT_EQ(DEV_NotifyExtStart(dev(), 100.0), 1);
        EXPECT_EQ(DEV_NotifyExtStop(dev(), 200.0), 1);
        EXPECT_EQ(DEV_NotifyPause(dev(), 300.0), 1);
        EXPECT_EQ(DEV_NotifyResume(dev(), 400.0), 1);
        EXPECT_EQ(DEV_NotifyDeviceMark(dev(), 500.0, L"Inject"), 1);
        EXPECT_EQ(DEV_NotifyMark(wnd(), 600.0, nullptr), 1);
    });
    // All six come from one thread and go to one window, so they are expected in sending order and
    // can be compared by index.
    ASSERT_TRUE(window_.PumpUntil([&] { return window_.received.size() == 6; }));
    const std::vector<std::pair<UINT, double>> want = {{APPM_EXTSTART, 100.0}, {APPM_EXTSTOP, 200.0},
                                                       {APPM_PAUSEREQ, 300.0}, {APPM_RESUMEREQ, 400.0},
                                                       {APPM_EXTMARK, 500.0},  {APPM_EXTMARK, 600.0}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(window_.received[i].msg, want[i].first) << i;
        EXPECT_EQ(window_.received[i].time, want[i].second) << i;
        // The handler must run on the window's thread, not on the one that called the notify
        // function.
        EXPECT_EQ(window_.received[i].thread, GetCurrentThreadId()) << i;
    }
    EXPECT_EQ(window_.received[4].label, L"Inject");
    // A mark without a label arrives with a wParam of 0, so the receiver has no text to read.
    EXPECT_EQ(window_.received[5].wParam, 0u);
}

TEST_F(DeviceTimersTest, PlainNotificationsReachTheWindow) {
    dev()->notifyWnd = wnd();
    FromOtherThread([&] {
        EXPECT_EQ(DEV_NotifyAutozero(dev()), 1);
        EXPECT_EQ(DEV_NotifyMakeCW(dev()), 1);
        EXPECT_EQ(DEV_NotifyMakeNext(dev()), 1);
        EXPECT_EQ(DEV_NotifyCriticalStop(dev()), 1);
        EXPECT_EQ(DEV_NotifyMethodModified(dev()), 1);
        EXPECT_EQ(DEV_NotifySignalsChanged(dev()), 1);
    });
    ASSERT_TRUE(window_.PumpUntil([&] { return window_.received.size() == 6; }));
    const UINT want[] = {APPM_AUTOZERO,  APPM_MAKECW,         APPM_MAKENEXT,
                         APPM_CRITICALSTOP, APPM_METHODMODIFIED, APPM_SIGNALSCHANGED};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(window_.received[i].msg, want[i]);
        // These messages carry no time, so lParam is 0 and the receiver has no double to free.
        // Only the signals message names its device, in wParam.
        EXPECT_EQ(window_.received[i].lParam, 0);
    }
    EXPECT_EQ(window_.received[5].wParam, reinterpret_cast<WPARAM>(dev()));
    EXPECT_EQ(window_.received[0].wParam, 0u);
}

TEST_F(DeviceTimersTest, NotificationsWithoutDeviceOrWindowAreNotSent) {
    EXPECT_EQ(DEV_NotifyExtStart(nullptr, 1.0), 0);
    EXPECT_EQ(DEV_NotifyExtStart(dev(), 1.0), 0);  // no notify window
    EXPECT_EQ(DEV_NotifyAutozero(dev()), 0);
    EXPECT_EQ(DEV_NotifySignalsChanged(nullptr), 0);
    EXPECT_EQ(DEV_NotifyMark(nullptr, 1.0, L"x"), 0);
    EXPECT_EQ(DEV_NotifyDeviceMark(nullptr, 1.0, L"x"), 0);
    EXPECT_EQ(DEV_NotifyDeviceMark(dev(), 1.0, L"x"), 0);
    // A message sent by mistake could still be in the queue, so the window is served briefly
    // before the list is checked.
    window_.PumpFor(10);
    EXPECT_TRUE(window_.received.empty());
}

TEST_F(DeviceTimersTest, DoubleForAWindowThatIsGoneIsFreedBySender) {
    // Made on the heap so that it can be destroyed in the middle of the test. The handle is copied
    // first, which leaves a value that no longer names a window.
    StationWindow* gone = new StationWindow;
    HWND stale = gone->hwnd();
    delete gone;
    // The window refuses the message; the leak checker sees the double
    // otherwise.
    EXPECT_EQ(DEV_NotifyMark(stale, 5.0, nullptr), 1);
    dev()->notifyWnd = stale;
    // The call still returns 1, so that value does not prove that the message was delivered.
    EXPECT_EQ(DEV_NotifyPause(dev(), 5.0), 1);
}

TEST_F(DeviceTimersTest, ErrorReportIsSynchronousAndAnswered) {
    dev()->notifyWnd = wnd();
    // The window procedure returns this value, and it travels back through the synchronous send as
    // the result of DEV_ReportError. The starting -1 shows that the answer was really set.
    window_.errorAnswer = 42;
    int answer = -1;
    FromOtherThread([&] { answer = DEV_ReportError(dev(), 4, 1460, L"No response"); });
    EXPECT_EQ(answer, 42);
    ASSERT_EQ(window_.Count(APPM_DEVICEERROR), 1);
    const auto r = window_.Of(APPM_DEVICEERROR)[0];
    EXPECT_EQ(r.wParam, 0u);
    EXPECT_EQ(r.report.device, dev());
    EXPECT_EQ(r.report.severity, 4);
    EXPECT_EQ(r.report.code, 1460);
    EXPECT_EQ(r.reportText, L"No response");
    EXPECT_GE(r.report.time.wYear, 2020);
    EXPECT_EQ(dev()->lastError, 1460u);
}

TEST_F(DeviceTimersTest, ErrorReportWithoutWindow) {
    // Without a window there is nobody to answer, so the result is 0, but the code is still stored
    // in lastError. Only a null device gives an error code.
    EXPECT_EQ(DEV_ReportError(dev(), 3, 13, nullptr), 0);
    EXPECT_EQ(dev()->lastError, 13u);
    EXPECT_EQ(DEV_ReportError(nullptr, 3, 13, nullptr), ERROR_INVALID_HANDLE);
}

// ---- Event times -------------------------------------------------------------------------------

TEST(EventTime, TakeFreesTheDoubleAndNullIsNow) {
    CLK_Init();
    // DEV_TakeEventTime takes ownership and frees the pointer, so the double comes from malloc and
    // the test must not free or read it afterwards.
    auto* heap = static_cast<double*>(std::malloc(sizeof(double)));
    *heap = 1234.5;
    EXPECT_EQ(DEV_TakeEventTime(heap), 1234.5);
    const double before = CLK_NowMs();
    const double now = DEV_TakeEventTime(nullptr);
    EXPECT_GE(now, before);
    EXPECT_LE(now, CLK_NowMs());
}

TEST(EventTime, FixReplacesOnlyFarTimes) {
    CLK_Init();
    // Times 2000 ms off in either direction are replaced by the current time and give 1; one about
    // 1000 ms old is kept and gives 0. The limit thus lies between the two. The 100 ms allowance
    // covers the time that passes between the calls.
    double far = CLK_NowMs() + 2000.0;
    EXPECT_EQ(DEV_FixEventTime(&far), 1);
    EXPECT_LE(std::fabs(far - CLK_NowMs()), 100.0);
    double past = CLK_NowMs() - 2000.0;
    EXPECT_EQ(DEV_FixEventTime(&past), 1);
    // Kept in a second variable so that the comparison below can demand the identical value, not
    // just a close one.
    const double nearValue = CLK_NowMs() - 1000.0;
    double near = nearValue;
    EXPECT_EQ(DEV_FixEventTime(&near), 0);
    EXPECT_EQ(near, nearValue);
    EXPECT_EQ(DEV_FixEventTime(nullptr), 0);
}

TEST(EventTime, InitStartTimeIsKept) {
    // The start time is set and read without a device, so it is one value shared by the whole
    // process.
    DEV_SetInitStartTime(4321.0);
    EXPECT_EQ(DEV_GetInitStartTime(), 4321.0);
}

}  // namespace
