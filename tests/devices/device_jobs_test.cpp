// The request worker: jobs run in posting order on the device's worker,
// results reach the caller's window, droppable jobs go under overload and
// their records are freed, and a worker going away discards its jobs.
#include "devices/device_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_log.h"
#include "devices/device_timers.h"
#include "foundation/clock.h"
#include "foundation/msg_queue.h"
#include "platform/core/winuser.h"
#include "testdrivers/probe_driver.h"
#include "runtime/process_log.h"
#include "support/test_support.h"

namespace {

using probe::Probe;
using probe::StationWindow;

// Two separate messages keep the results a test looks for apart from the marker that Drain sends,
// so waiting for the worker does not change a count of kResult.
constexpr UINT kResult = WM_USER + 200;
constexpr UINT kMarkerMsg = WM_USER + 201;

class DeviceJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CLK_Init();
        dev_ = probe::Make(probe_);
        ASSERT_NE(dev_, nullptr);
        ASSERT_NE(window_.hwnd(), nullptr);
        ASSERT_EQ(DEV_Open(dev_.get()), 0);
        ASSERT_NE(dev_->queue, nullptr);
        // Cleared last, so that anything recorded while the device opened is absent from the logs
        // that tests compare as a whole.
        probe_.log.clear();
    }
    void TearDown() override {
        // A test that ended early may have left the worker parked; it has to be let go before the
        // device is destroyed.
        probe_.Release();
        dev_.reset();
    }
    DeviceContext* dev() { return dev_.get(); }
    HWND wnd() { return window_.hwnd(); }

    // Posts a marker call and serves the window until its result is back:
    // everything posted before it has run.
    bool Drain() { return PostMarker() && WaitMarker(); }
    // The count is taken before posting, so a marker that comes back at once is still seen as new.
    // Posting and waiting are separate steps because a test with a parked worker must put the
    // marker in the queue, arrange the items and release the worker before it can wait.
    bool PostMarker() {
        markers_ = window_.Count(kMarkerMsg);
        return DEV_PostCall(dev(), probe::Marker, wnd(), kMarkerMsg, 5, L"marker") == 1;
    }
    bool WaitMarker() {
        return window_.PumpUntil([&] { return window_.Count(kMarkerMsg) > markers_; });
    }
    // Parks the worker inside a job so that items can be arranged.
    void Park() {
        // A successful post is not enough: until the worker has taken this job, it would itself be
        // one of the waiting items. A test that parks must call probe_.Release() before waiting
        // for a marker, which sits behind the parked job.
        ASSERT_EQ(DEV_PostCall(dev(), probe::Park, nullptr, 0, 0, L"park"), 1);
        ASSERT_TRUE(probe_.WaitParked());
    }
    // Sets the stamps of the waiting items, head first.
    void Stamp(const std::vector<double>& offsets) {
        MsgQueue* q = dev()->queue;
        // In the past, so that nothing posted later shortens the span.
        const double base = CLK_NowMs() - 10000.0;
        // The list is shared with the worker and with posting threads, so it is walked under the
        // queue's own lock. Fewer items than offsets fails the assertion below; surplus items at
        // the tail keep their real stamps.
        EnterCriticalSection(&q->lock);
        size_t i = 0;
        for (MsgQueueItem* it = q->first; it && i < offsets.size(); it = it->next) it->stamp = base + offsets[i++];
        LeaveCriticalSection(&q->lock);
        ASSERT_EQ(i, offsets.size());
    }
    ParamValue Uint(uint32_t u) {
        ParamValue v{};
        v.u = u;
        return v;
    }

    // The probe and the window are declared before the device, so they are destroyed after it and
    // outlive the jobs that use them.
    Probe probe_;
    StationWindow window_;
    probe::DevicePtr dev_;
    int markers_ = 0;
};

TEST_F(DeviceJobsTest, JobsRunInPostingOrderAndReportToTheWindow) {
    ParamValue rate = Uint(25);
    ParamValue wl{};
    wl.d = 300.5;
    // The lambda captures nothing, so it converts to a plain function pointer; it finds the probe
    // through the device's driver state instead. The values 9 here and 4 below are distinct so
    // that each can be recognised in its result message.
    const auto callIndex = [](DeviceContext* d, int index, uint32_t value) {
        DEV_DriverState<probe::State>(d)->probe->Record("callindex " + std::to_string(index) + " " +
                                                                std::to_string(value));
        return 9;
    };
    const auto callData = [](DeviceContext* d, uint32_t data) {
        DEV_DriverState<probe::State>(d)->probe->Record("calldata " + std::to_string(data));
        return 4;
    };
    ASSERT_EQ(DEV_PostRead(dev(), dev()->ops.OpRead, probe::kStatus, wnd(), kResult), 1);
    ASSERT_EQ(DEV_PostWrite(dev(), dev()->ops.OpWrite, probe::kRate, &rate, wnd(), kResult), 1);
    ASSERT_EQ(DEV_PostWriteEx(dev(), dev()->ops.OpWrite, probe::kWlA, &wl, wnd(), kResult, DJOB_KEEP), 1);
    ASSERT_EQ(DEV_PostAction(dev(), dev()->ops.OpAction, 3, wnd(), kResult), 1);
    ASSERT_EQ(DEV_PostCallIndex(dev(), callIndex, 2, 99, wnd(), kResult), 1);
    ASSERT_EQ(DEV_PostCallData(dev(), callData, 123, wnd(), kResult, 0, L"data"), 1);
    ASSERT_EQ(DEV_PostGetSignal(dev(), 1, wnd(), APPM_SIGNALDATA), 1);
    ASSERT_TRUE(Drain());

    // One entry for each job, in posting order. The posted signal read reaches the driver in mode
    // 1, hence "getsignal 1 1" for signal 1.
    const std::vector<std::string> expected = {"read 4",     "write 0 25",     "write 1 300.5", "action 3",
                                               "callindex 2 99", "calldata 123", "getsignal 1 1", "marker"};
    EXPECT_EQ(probe_.Log(), expected);

    const auto results = window_.Of(kResult);
    ASSERT_EQ(results.size(), 6u);
    // wParam tells which item the job was for and lParam is what its function returned. The
    // indexed call reports index 2 and result 9, while its value 99 is not sent back; the data
    // call reports its data 123 and result 4. There are six, as the signal read and the marker use
    // other messages.
    const std::vector<std::pair<WPARAM, LPARAM>> words = {{4, 0}, {0, 0}, {1, 0}, {3, 0}, {2, 9}, {123, 4}};
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(results[i].wParam, words[i].first) << i;
        EXPECT_EQ(results[i].lParam, words[i].second) << i;
    }
    const auto data = window_.Of(APPM_SIGNALDATA);
    ASSERT_EQ(data.size(), 1u);
    // A signal message has another layout: the device pointer in wParam and the signal number in
    // lParam.
    EXPECT_EQ(data[0].wParam, reinterpret_cast<WPARAM>(dev()));
    EXPECT_EQ(data[0].lParam, 1);
    // The call's wParam rides in the high word of the message word.
    const auto marker = window_.Of(kMarkerMsg);
    ASSERT_EQ(marker.size(), 1u);
    EXPECT_EQ(marker[0].wParam, 5u);
    EXPECT_EQ(marker[0].lParam, 77);
}

TEST_F(DeviceJobsTest, OperationErrorsComeBackAsTheResult) {
    // The probe is told to fail these two operations, and its codes must arrive unchanged in
    // lParam. A failed job still reports, and results[0] is the read because it was posted first.
    probe_.readResults[probe::kStatus] = 1460;
    probe_.writeResults[probe::kRate] = 2;
    ParamValue v = Uint(99);
    DEV_PostRead(dev(), dev()->ops.OpRead, probe::kStatus, wnd(), kResult);
    DEV_PostWrite(dev(), dev()->ops.OpWrite, probe::kRate, &v, wnd(), kResult);
    ASSERT_TRUE(Drain());
    const auto results = window_.Of(kResult);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].lParam, 1460);
    EXPECT_EQ(results[1].lParam, 2);
}

TEST_F(DeviceJobsTest, GetSignalWithoutNewValueSendsNothing) {
    probe_.noValueSignal = 2;
    DEV_PostGetSignal(dev(), 2, wnd(), APPM_SIGNALDATA);
    // Signal 0 does have a value, so its message shows that delivery works and that the silence
    // about signal 2 is due to the missing value. The log entry checked below proves signal 2 was
    // really read.
    DEV_PostGetSignal(dev(), 0, wnd(), APPM_SIGNALDATA);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(probe_.Count("getsignal 1 2"), 1);
    const auto data = window_.Of(APPM_SIGNALDATA);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].lParam, 0);
}

TEST_F(DeviceJobsTest, DeviceWithoutGetSignalIsStillNotified) {
    // Without the operation there is nothing to read, yet the window gets its message, unlike a
    // read that finds no new value.
    dev()->ops.OpGetSignal = nullptr;
    DEV_PostGetSignal(dev(), 1, wnd(), APPM_DEVICEDATA);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(probe_.Count("getsignal"), 0);
    EXPECT_EQ(window_.Count(APPM_DEVICEDATA), 1);
}

TEST_F(DeviceJobsTest, CallWithMessageZeroRunsAndSendsNothing) {
    ASSERT_EQ(DEV_PostCall(dev(), probe::Marker, wnd(), 0, 3, L"quiet"), 1);
    // No message will announce this job, so the wait watches the probe's log. Drain then runs the
    // same function again, which is why the log holds two markers but the window only one
    // kMarkerMsg.
    ASSERT_TRUE(probe_.WaitFor([&] { return std::count(probe_.log.begin(), probe_.log.end(), "marker") == 1; }));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(probe_.Count("marker"), 2);
    EXPECT_EQ(window_.Count(0), 0);
    EXPECT_EQ(window_.Count(kMarkerMsg), 1);
}

TEST_F(DeviceJobsTest, NoWindowMeansNoResult) {
    ParamValue v = Uint(5);
    DEV_PostWrite(dev(), dev()->ops.OpWrite, probe::kRate, &v, nullptr, kResult);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(probe_.Count("write 0 5"), 1);
    EXPECT_EQ(window_.Count(kResult), 0);
}

TEST_F(DeviceJobsTest, MissingArgumentsPostNothing) {
    ParamValue v = Uint(5);
    // The post functions return 1 for a queued job and 0 when a device, function or value pointer
    // is null. DEV_GetSignal, called directly in the last line, returns an error code instead.
    EXPECT_EQ(DEV_PostRead(nullptr, dev()->ops.OpRead, 0, wnd(), kResult), 0);
    EXPECT_EQ(DEV_PostRead(dev(), nullptr, 0, wnd(), kResult), 0);
    EXPECT_EQ(DEV_PostWrite(dev(), dev()->ops.OpWrite, 0, nullptr, wnd(), kResult), 0);
    EXPECT_EQ(DEV_PostWrite(dev(), nullptr, 0, &v, wnd(), kResult), 0);
    EXPECT_EQ(DEV_PostAction(dev(), nullptr, 0, wnd(), kResult), 0);
    EXPECT_EQ(DEV_PostCall(dev(), nullptr, wnd(), kResult, 0, L"x"), 0);
    EXPECT_EQ(DEV_PostCallData(dev(), nullptr, 1, wnd(), kResult, 0, L"x"), 0);
    EXPECT_EQ(DEV_PostCallIndex(dev(), nullptr, 1, 1, wnd(), kResult), 0);
    EXPECT_EQ(DEV_PostGetSignal(nullptr, 0, wnd(), kResult), 0);
    EXPECT_EQ(DEV_GetSignal(nullptr, 0, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceJobsTest, PostingToAClosedDevicePostsNothing) {
    // The device object and its operation table outlive the close, so every argument below is
    // valid and the 0 is due to the closed device alone.
    ASSERT_EQ(DEV_Close(dev()), 0);
    ParamValue v{};
    v.blob.len = 8;
    v.blob.data = const_cast<wchar_t*>(L"x");
    EXPECT_EQ(DEV_PostWrite(dev(), dev()->ops.OpWrite, probe::kNote, &v, wnd(), kResult), 0);
    EXPECT_EQ(DEV_PostRead(dev(), dev()->ops.OpRead, 0, wnd(), kResult), 0);
    EXPECT_EQ(DEV_PostGetSignal(dev(), 0, wnd(), kResult), 0);
    EXPECT_EQ(DEV_PostCall(dev(), probe::Marker, wnd(), kResult, 0, L"x"), 0);
}

TEST_F(DeviceJobsTest, WriteFirstOvertakesWaitingJobs) {
    // With the worker held, both writes are waiting when the second is put in front. Otherwise the
    // first could run before the second was posted, and the order would prove nothing.
    Park();
    ParamValue a = Uint(1), b = Uint(2);
    DEV_PostWrite(dev(), dev()->ops.OpWrite, probe::kRate, &a, nullptr, 0);
    DEV_PostWriteFirst(dev(), dev()->ops.OpWrite, probe::kRate, &b, nullptr, 0, DJOB_KEEP);
    probe_.Release();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(probe_.Log(), (std::vector<std::string>{"write 0 2", "write 0 1", "marker"}));
}

TEST_F(DeviceJobsTest, WrittenTextIsTheJobsOwnCopy) {
    Park();
    uint32_t len = 0;
    auto* text = static_cast<wchar_t*>(std::malloc(6 * sizeof(wchar_t)));
    std::wcscpy(text, L"hello");
    // The length is in bytes and includes the terminator: five letters and the zero make six
    // characters.
    len = 6 * sizeof(wchar_t);
    ParamValue v{};
    v.blob.len = len;
    v.blob.data = text;
    ASSERT_EQ(DEV_PostWrite(dev(), dev()->ops.OpWrite, probe::kNote, &v, wnd(), kResult), 1);
    // The caller's buffer changes and goes before the job runs.
    std::wcscpy(text, L"HELLO");
    std::free(text);
    probe_.Release();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(probe_.Count("write 8 hello"), 1);
}

TEST_F(DeviceJobsTest, DroppableJobsAreDroppedFromTheHeadUnderOverload) {
    vtest::TempDir dir;
    // The dropped jobs can be identified by their log lines, so the process log is pointed at a
    // file of this test. It is stopped again at the end, before the temporary directory goes out
    // of scope.
    PLOG_SetEnabled(0);
    PLOG_Stop();
    PLOG_Configure(dir.wfile(L"process.log").c_str(), 1);

    Park();
    ParamValue v = Uint(33);
    for (int i = 0; i < 4; ++i) DEV_PostRead(dev(), dev()->ops.OpRead, i, wnd(), kResult);
    DEV_PostWrite(dev(), dev()->ops.OpWrite, probe::kRate, &v, wnd(), kResult);
    DEV_PostWriteEx(dev(), dev()->ops.OpWrite, probe::kRate, &v, wnd(), kResult, DJOB_KEEP);
    ASSERT_TRUE(PostMarker());
    // Seven waiting, the newest 2600 ms after the oldest: the first two
    // droppable items go (after the first the span is still 2100 ms).
    Stamp({0, 500, 1000, 1500, 2000, 2600, 2600});
    probe_.Release();
    ASSERT_TRUE(WaitMarker());

    // After the two drops five items wait, from 1000 to 2600, a span of 1600 ms, and dropping
    // ends. The two reads left and the two writes make the four results counted below.
    EXPECT_EQ(probe_.Log(), (std::vector<std::string>{"read 2", "read 3", "write 0 33", "write 0 33", "marker"}));
    // Dropped jobs send no result.
    EXPECT_EQ(window_.Count(kResult), 4);
    PLOG_Flush();
    const std::string text = vtest::ReadFileBytes(dir.file("process.log"));
    // The line gives the kind and index of the job, then the number waiting and the span in ms,
    // both taken with the dropped item still in the queue.
    EXPECT_NE(text.find("\tRemoved q-item (r, 0); 7, 2600\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\tRemoved q-item (r, 1); 6, 2100\t"), std::string::npos) << text;
    PLOG_SetEnabled(0);
    PLOG_Stop();
}

TEST_F(DeviceJobsTest, NeverDroppedJobAtTheHeadStopsDropping) {
    Park();
    ParamValue v = Uint(7);
    // Six items spanning 2500 ms would be enough to drop a read at the head, as the test above
    // drops one at 6 and 2100. The kept write stands in the way. Once it has run, five items
    // remain with a span of 2500 - 600 = 1900 ms, so the reads survive too.
    DEV_PostWriteEx(dev(), dev()->ops.OpWrite, probe::kRate, &v, wnd(), kResult, DJOB_KEEP);
    for (int i = 0; i < 4; ++i) DEV_PostRead(dev(), dev()->ops.OpRead, i, wnd(), kResult);
    ASSERT_TRUE(PostMarker());
    Stamp({0, 600, 1200, 1800, 2500, 2500});
    probe_.Release();
    ASSERT_TRUE(WaitMarker());
    EXPECT_EQ(probe_.Count("read"), 4);
    EXPECT_EQ(probe_.Count("write"), 1);
    EXPECT_EQ(window_.Count(kResult), 5);
}

TEST_F(DeviceJobsTest, DropTextsByJobKind) {
    vtest::TempDir dir;
    PLOG_SetEnabled(0);
    PLOG_Stop();
    PLOG_Configure(dir.wfile(L"process.log").c_str(), 1);
    // The procedure is called directly, with the count and span as its last two arguments. It
    // takes over the record and frees it, so the record comes from calloc and is not freed here.
    auto* idx = static_cast<IndexJob*>(std::calloc(1, sizeof(IndexJob)));
    idx->index = 12;
    DEV_JobDropProc(DJOB_ACTION, reinterpret_cast<intptr_t>(dev()), reinterpret_cast<intptr_t>(idx), 7, 3001);
    auto* data = static_cast<CallDataJob*>(std::calloc(1, sizeof(CallDataJob)));
    DEV_JobDropProc(DJOB_CALLDATA, reinterpret_cast<intptr_t>(dev()), reinterpret_cast<intptr_t>(data), 5, 2001);
    // A signal job has no record; its number travels in the item's parameter itself. The next two
    // calls cover a read with a null record, logged with index -1, and an unknown code, logged as
    // the bare number.
    DEV_JobDropProc(DJOB_GETSIGNAL, reinterpret_cast<intptr_t>(dev()), 3, 6, 2500);
    DEV_JobDropProc(DJOB_READ, reinterpret_cast<intptr_t>(dev()), 0, 6, 2500);
    DEV_JobDropProc(99, reinterpret_cast<intptr_t>(dev()), 0, 6, 2500);
    PLOG_Flush();
    const std::string text = vtest::ReadFileBytes(dir.file("process.log"));
    for (const char* want : {"\tRemoved q-item (o, 12); 7, 3001\t", "\tRemoved q-item (m); 5, 2001\t",
                             "\tRemoved q-item (rv, 3); 6, 2500\t", "\tRemoved q-item (r, -1); 6, 2500\t",
                             "\tRemoved q-item (99); 6, 2500\t"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    PLOG_SetEnabled(0);
    PLOG_Stop();
}

TEST_F(DeviceJobsTest, UnknownCodesAreNotJobs) {
    EXPECT_EQ(DEV_JobProc(MQM_START, 0, 0, 0, 0, MQF_EXECUTE), 0);
    EXPECT_EQ(DEV_JobProc(MQM_STOP, 0, 0, 0, 0, MQF_STOP), 0);
    // A discarded job is not run, but its record is freed (the leak checker
    // would see it otherwise).
    auto* job = static_cast<IndexJob*>(std::calloc(1, sizeof(IndexJob)));
    // A real function is set, so that running the job by mistake would leave a "read" in the log.
    job->fn = dev()->ops.OpRead;
    EXPECT_EQ(DEV_JobProc(DJOB_READ, reinterpret_cast<intptr_t>(dev()), reinterpret_cast<intptr_t>(job),
                          reinterpret_cast<intptr_t>(wnd()), kResult, MQF_DISCARD),
              1);
    window_.PumpFor(0);
    EXPECT_EQ(probe_.Count("read"), 0);
    EXPECT_EQ(window_.Count(kResult), 0);
}

TEST_F(DeviceJobsTest, ClosingFreesQueuedJobsWithoutRunningThem) {
    Park();
    ParamValue text{};
    text.blob.len = 4 * sizeof(wchar_t);
    text.blob.data = const_cast<wchar_t*>(L"xyz");
    for (int i = 0; i < 3; ++i) DEV_PostWriteEx(dev(), dev()->ops.OpWrite, probe::kNote, &text, wnd(), kResult, 3);
    DEV_PostCallData(dev(), [](DeviceContext*, uint32_t) { return 0; }, 1, wnd(), kResult, 0, L"x");
    // Kept in a local because stopping sets dev()->queue to null. The pointer stays usable while
    // the worker is parked, since the stop cannot finish before the worker does.
    MsgQueue* q = dev()->queue;
    // The stopping thread sets the worker's stop event before it waits for
    // the worker; once it is set the parked job may end and the worker
    // stops without taking the next item.
    std::thread stopper([&] { EXPECT_EQ(DEV_StopWorker(dev()), 0); });
    while (WaitForSingleObject(q->stopEvent, 1) != WAIT_OBJECT_0) {
    }
    // Without setting it again the worker would miss the stop and could go on to run the queued
    // writes. It must therefore come before the release.
    SetEvent(q->stopEvent);  // the wait above consumed it
    probe_.Release();
    stopper.join();
    EXPECT_EQ(dev()->queue, nullptr);
    window_.PumpFor(0);
    EXPECT_EQ(probe_.Count("write"), 0);
    EXPECT_EQ(window_.Count(kResult), 0);
}

TEST_F(DeviceJobsTest, PostersRacingAStoppingWorkerNeverReachAFreedQueue) {
    std::atomic<bool> go{true};
    std::atomic<int> posted{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&] {
            ParamValue v{};
            v.u = 1;
            while (go) {
                // Each post adds 1 if it was accepted and 0 if it met a stopped worker, so the sum
                // counts accepted posts. The null window keeps result messages from piling up.
                posted += DEV_PostWrite(dev(), dev()->ops.OpWrite, probe::kRate, &v, nullptr, 0);
                posted += DEV_PostGetSignal(dev(), 0, nullptr, 0);
                std::this_thread::yield();
            }
        });
    // Enough rounds, each after some posts have landed, so that stops meet
    // posters in every phase.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 20 && std::chrono::steady_clock::now() < until; ++round) {
        // At least ten more posts must be accepted before each stop, which shows that the worker
        // reopened in the last round is taking jobs. The deadline bounds this wait if they are
        // not.
        const int before = posted.load();
        while (posted.load() < before + 10 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_EQ(DEV_StopWorker(dev()), 0);
        ASSERT_EQ(DEV_Open(dev()), 0);
    }
    go = false;
    // The posters use the device and this function's locals by reference, so they must be finished
    // before either goes away.
    for (auto& p : posters) p.join();
    EXPECT_GT(posted.load(), 0);
}

TEST_F(DeviceJobsTest, GetSignalInModeZeroIsNotLogged) {
    double value = 0;
    // The signal number 0x10002 is recorded as 2, its low word. Mode 0 also appears in the entry,
    // where posted reads show mode 1.
    EXPECT_EQ(DEV_GetSignal(dev(), 0, 0x10002, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 1.25);
    EXPECT_EQ(probe_.Count("getsignal 0 2"), 1);
    dev()->ops.OpGetSignal = nullptr;
    // A direct call reports the missing operation as an error, whereas a posted signal read still
    // notifies its window.
    EXPECT_EQ(DEV_GetSignal(dev(), 1, 0, &value, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
