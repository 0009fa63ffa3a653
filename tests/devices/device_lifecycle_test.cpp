// Initiation, preparation and deinitiation of devices, alone and the way the
// station runs them (all devices in parallel, the first failure cancelling
// and deinitiating the rest), read-all and write-all, and the commands over
// all devices.
#include "devices/device_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "foundation/clock.h"
#include "foundation/str_buf.h"
#include "platform/core/winuser.h"
#include "testdrivers/probe_driver.h"

namespace {

using probe::Probe;
using probe::StationWindow;

// Drain counts arrivals of this message, so no job, result or signal under test may use the same
// number.
constexpr UINT kMarkerMsg = WM_USER + 201;

// The lines of a log that start with one of the prefixes, in order.
std::vector<std::string> Only(const std::vector<std::string>& log, std::initializer_list<const char*> prefixes) {
    // A prefix has to match at the very start of the line, so "fc" picks "fcinfo" and "fcstart 5",
    // while "write" does not pick "preset 1 254".
    std::vector<std::string> out;
    for (const std::string& l : log)
        for (const char* p : prefixes)
            if (l.rfind(p, 0) == 0) {
                out.push_back(l);
                // Ends the search over the prefixes; without it a line that fits two prefixes
                // would be listed twice.
                break;
            }
    return out;
}

// Reads the blob as zero-terminated wide text and ignores its length field. A blob without data
// gives an empty string, which a comparison cannot tell from an empty text.
std::wstring Text(const ParamValue& v) {
    return v.blob.data ? std::wstring(static_cast<const wchar_t*>(v.blob.data)) : std::wstring();
}

// Read atomically because StationInit polls the number while DEV_Init runs on another thread.
// Relaxed order is enough, as no other data is read on the strength of it.
int Percent(const DeviceProgress& p) { return __atomic_load_n(&p.percent, __ATOMIC_RELAXED); }

// Keeps probes and devices in parallel vectors: P(i) is the probe behind the device D(i). Tests
// steer a driver through its probe and read back from the probe's log what reached the driver.
class DeviceLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        CLK_Init();
        // A fatal failure here keeps the test body from running, so the tests use the window
        // handle without checking it.
        ASSERT_NE(window_.hwnd(), nullptr);
    }
    void TearDown() override {
        // Opens every gate before the devices go, so that no driver call is still parked when its
        // device is freed.
        for (Probe* p : probes_) p->Release();
        devices_.clear();
    }
    // A new device bound to a new probe; signals off unless asked, so that no
    // measurement jobs mix with the jobs under test.
    DeviceContext* Add(DriverCreateFn create = probe::Create, bool measure = false) {
        // Nothing is stored until the device exists. A failed creation therefore returns null and
        // leaves all three vectors alone, which keeps the indices of P and D in step.
        auto p = std::make_unique<Probe>();
        probe::DevicePtr d = probe::Make(*p, create);
        if (!d) return nullptr;
        if (!measure)
            for (int i = 0; i < d->signalCount; ++i) d->signals[i].disabled = 1;
        // The raw pointer has to be taken before the move in the next line, which leaves p empty.
        probes_.push_back(p.get());
        owned_.push_back(std::move(p));
        devices_.push_back(std::move(d));
        return devices_.back().get();
    }
    // Neither P nor D checks the index; it counts the successful Add calls from 0.
    Probe& P(size_t i) { return *probes_[i]; }
    DeviceContext* D(size_t i) { return devices_[i].get(); }
    // Everything the device's worker was given has run.
    bool Drain(DeviceContext* dev) {
        // Posts a marker job behind the jobs already queued and pumps the window until the
        // marker's message arrives. The count is taken before posting, so markers from earlier
        // calls do not end the wait too soon. The result is false if the marker cannot be posted
        // or PumpUntil gives up.
        const int before = window_.Count(kMarkerMsg);
        if (!DEV_PostCall(dev, probe::Marker, window_.hwnd(), kMarkerMsg, 0, L"marker")) return false;
        return window_.PumpUntil([&] { return window_.Count(kMarkerMsg) > before; });
    }

    // Declared before the devices and so destroyed after them, since an initiated device keeps
    // this window's handle in notifyWnd.
    StationWindow window_;
    // Each probe is a separate heap object, so the reference its device was made with stays good
    // when the vectors grow.
    std::vector<std::unique_ptr<Probe>> owned_;
    std::vector<Probe*> probes_;
    std::vector<probe::DevicePtr> devices_;
};

// ---- Progress ---------------------------------------------------------------------------------

TEST(DeviceProgressRecord, SetAndAsk) {
    // The fields are go, percent and text, in this order; go is 1 as long as the work may
    // continue.
    DeviceProgress p{1, 0, nullptr};
    EXPECT_EQ(DEV_SetProgress(40, nullptr, &p), 1);
    EXPECT_EQ(p.percent, 40);
    // A null text is stored as an empty one, so a reader of the record finds a string after each
    // DEV_SetProgress.
    ASSERT_NE(p.text, nullptr);
    EXPECT_STREQ(p.text, L"");
    EXPECT_EQ(DEV_SetProgress(50, L"Lamp", &p), 1);
    // Changes the number alone: the text "Lamp" from the call before has to survive it.
    EXPECT_EQ(DEV_SetProgressPercent(60, &p), 1);
    EXPECT_EQ(p.percent, 60);
    EXPECT_STREQ(p.text, L"Lamp");
    EXPECT_EQ(DEV_SetProgress(1, L"x", nullptr), 0);
    EXPECT_EQ(DEV_SetProgressPercent(1, nullptr), 0);
    EXPECT_EQ(DEV_ProgressGoesOn(&p), 1);
    p.go = 0;
    EXPECT_EQ(DEV_ProgressGoesOn(&p), 0);
    // Without a record there is nobody who could cancel, so the answer is "go on". The setters
    // above, in contrast, report 0 for a null record because they stored nothing.
    EXPECT_EQ(DEV_ProgressGoesOn(nullptr), 1);
}

// ---- Initiation and deinitiation ----------------------------------------------------------------

TEST_F(DeviceLifecycleTest, InitOpensPresetsGroupsInitiatesAndStartsTheTimer) {
    // Signals stay enabled here, because the timer and the signal data checked below depend on
    // measuring.
    DeviceContext* dev = Add(probe::Create, true);
    // Left-overs of an earlier run, which the initiation has to clear.
    dev->link.errors = 5;
    dev->lastError = 9;
    DeviceProgress progress{1, 0, nullptr};
    // The third argument asks for a preparation afterwards; 0 leaves it out, so no "write" may
    // show up in the log.
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 0, &progress), 0);
    EXPECT_EQ(dev->initialised, 1u);
    EXPECT_EQ(dev->link.errors, 0u);
    EXPECT_EQ(dev->lastError, 0u);
    EXPECT_EQ(dev->notifyWnd, window_.hwnd());
    EXPECT_NE(dev->queue, nullptr);
    EXPECT_NE(dev->timerId, 0u);
    // Grouped adjustable values are preset directly, before the driver's
    // initiation and without talking to the device.
    EXPECT_EQ(Only(P(0).Log(), {"open", "preset", "init", "write"}),
              (std::vector<std::string>{"open", "preset 1 254", "preset 2 280", "preset 3 2", "init"}));
    EXPECT_EQ(Percent(progress), 100);
    // Start-up values saved; a text gets a copy of its own.
    EXPECT_EQ(dev->params[probe::kRate].preset.u, 10u);
    // The pointers must differ: with a shared buffer, a change of the value would change the saved
    // start-up text too.
    EXPECT_NE(dev->params[probe::kNote].preset.blob.data, dev->params[probe::kNote].val.blob.data);
    EXPECT_EQ(Text(dev->params[probe::kNote].preset), L"abc");
    EXPECT_NE(dev->params[probe::kSigA].queue, nullptr);
    // Of these two signal parameters just kSigA is streamed through a data queue, so the
    // initiation creates none for kSigB.
    EXPECT_EQ(dev->params[probe::kSigB].queue, nullptr);
    // The signal data comes as window messages, so the window has to be pumped for them to be
    // counted.
    ASSERT_TRUE(window_.PumpUntil([&] { return window_.Count(APPM_SIGNALDATA) >= 3; }));
}

TEST_F(DeviceLifecycleTest, InitWithPrepareRunsThePreparation) {
    DeviceContext* dev = Add();
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 1, nullptr), 0);
    // The preparation's jobs may still be waiting in the device's queue when DEV_Init returns, so
    // they are drained before the log is counted.
    ASSERT_TRUE(Drain(dev));
    // The three writes are parameters 0, 2 and 8. Parameter 1 is only preset, because the write of
    // its group partner 2 sends both.
    EXPECT_EQ(P(0).Count("write"), 3);
    EXPECT_EQ(P(0).Count("action"), 2);
}

TEST_F(DeviceLifecycleTest, InitWithGoClearedDoesNothing) {
    DeviceContext* dev = Add();
    // The first field is go, already cleared before the start.
    DeviceProgress progress{0, 0, nullptr};
    // A cancelled initiation is no error: the result is 0 although initialised stays 0. A caller
    // that needs to know has to look at initialised.
    EXPECT_EQ(DEV_Init(dev, window_.hwnd(), 1, &progress), 0);
    EXPECT_EQ(dev->initialised, 0u);
    EXPECT_TRUE(P(0).Log().empty());
    EXPECT_EQ(DEV_Init(nullptr, nullptr, 0, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceLifecycleTest, DriverWithoutInitIsInitiatedAfterOpenAndPresets) {
    // This driver has no initiation function of its own. The device still has to be opened, get
    // its three presets and its timer, and count as initiated, so that DEV_Deinit works on it as
    // on any other.
    DeviceContext* dev = Add(probe::CreateNoInit, true);
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 0, nullptr), 0);
    EXPECT_EQ(dev->initialised, 1u);
    EXPECT_NE(dev->timerId, 0u);
    EXPECT_EQ(P(0).Count("init"), 0);
    EXPECT_EQ(P(0).Count("preset"), 3);
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    EXPECT_EQ(dev->initialised, 0u);
}

TEST_F(DeviceLifecycleTest, OpenErrorEndsTheInitiation) {
    DeviceContext* dev = Add();
    // The driver's open error is handed back unchanged, and the initiation ends before the
    // driver's init is called.
    P(0).openResult = 5;
    EXPECT_EQ(DEV_Init(dev, window_.hwnd(), 0, nullptr), 5);
    EXPECT_EQ(dev->initialised, 0u);
    // Neither the job queue nor a data queue may be left behind, since a device that never became
    // initiated gets no work from DEV_Deinit.
    EXPECT_EQ(dev->queue, nullptr);
    EXPECT_EQ(dev->params[probe::kSigA].queue, nullptr);
    EXPECT_EQ(P(0).Count("init"), 0);
}

TEST_F(DeviceLifecycleTest, FailedInitiationClosesTheDeviceAndCanBeRepeated) {
    // With signals on, the failure also has a data queue and a timer to account for, which the
    // checks below look for.
    DeviceContext* dev = Add(probe::Create, true);
    P(0).initResult = 1006;
    // Preparation is asked for here, so the missing writes show that a failed initiation never
    // reaches it.
    EXPECT_EQ(DEV_Init(dev, window_.hwnd(), 1, nullptr), 1006);
    EXPECT_EQ(dev->initialised, 0u);
    EXPECT_EQ(dev->isOpen, 0u);
    EXPECT_EQ(dev->queue, nullptr);
    EXPECT_EQ(dev->timerId, 0u);
    EXPECT_EQ(dev->params[probe::kSigA].queue, nullptr);
    // The initiation closes the device itself when the driver fails; it does not leave that to a
    // later DEV_Deinit.
    EXPECT_EQ(P(0).Count("close"), 1);
    EXPECT_EQ(P(0).Count("write"), 0);  // not prepared
    // Deinitiating a device that is not initiated does nothing.
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    EXPECT_EQ(P(0).Count("deinit"), 0);

    // The same context is initiated again without being recreated, which works only if the failed
    // attempt left no half-built state.
    P(0).initResult = 0;
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 0, nullptr), 0);
    EXPECT_EQ(dev->initialised, 1u);
    EXPECT_NE(dev->params[probe::kSigA].queue, nullptr);
}

// The station pops a streamed signal's points on its own thread while a
// deinitiation on the device's lifecycle thread frees the queue: a reader
// holding the queue keeps it, a reader after it finds none.
TEST_F(DeviceLifecycleTest, DeinitWaitsForReadersOfTheDataQueue) {
    DeviceContext* dev = Add(probe::Create, true);
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 0, nullptr), 0);
    // stop ends the reader; reads and empty count its rounds with and without a queue, and the
    // main thread times its steps by them.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, empty{0};
    std::thread reader([&] {
        while (!stop) {
            {
                // Holds the queue for as long as the object lives. The surrounding block ends that
                // hold before the yield; held across it, the queue would hardly ever be free for
                // the deinitiation.
                DataQueueUse use(&dev->params[probe::kSigA]);
                if (!use.queue()) {
                    ++empty;
                } else {
                    DataBlock block{};
                    // A block the queue has taken belongs to the queue. If the push fails it still
                    // belongs to this thread, which has to free it.
                    if (DEV_NewDataBlock(2, &block) == 0 && DEV_PushDataBlock(use.queue(), &block) != 0)
                        DEV_FreeDataBlock(&block);
                    // Takes one block out for each one pushed, so the queue does not fill up while
                    // the loop spins.
                    DEV_PopDataBlock(use.queue(), nullptr);
                    ++reads;
                }
            }
            std::this_thread::yield();  // lets the deinitiation take the queue
        }
    });
    while (reads < 50) std::this_thread::yield();
    // Called once the reader has finished 50 rounds and is still running, so the deinitiation
    // really competes with it.
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    // Ten more empty rounds after DEV_Deinit has returned show that the reader goes on working
    // against a freed queue and is told there is none.
    const int before = empty;
    while (empty < before + 10) std::this_thread::yield();
    // Must come before the join, because the reader's loop ends on nothing else.
    stop = true;
    reader.join();
    EXPECT_EQ(dev->params[probe::kSigA].queue, nullptr);
    DataQueueUse after(&dev->params[probe::kSigA]);
    EXPECT_EQ(after.queue(), nullptr);
}

TEST_F(DeviceLifecycleTest, DeinitStopsRestoresFreesAndCloses) {
    DeviceContext* dev = Add(probe::Create, true);
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 0, nullptr), 0);
    // Values changed while initiated go back to what they were at start-up.
    dev->params[probe::kRate].val.u = 99;
    ParamValue note{};
    // The length is in bytes and includes the terminator: three letters and the zero make 4 *
    // sizeof(wchar_t).
    note.blob.len = 4 * sizeof(wchar_t);
    note.blob.data = const_cast<wchar_t*>(L"xyz");
    ASSERT_EQ(DEV_SetParamValue(dev, probe::kNote, &note), 0);
    // This block is never popped, so the deinitiation meets a queue that still holds data.
    DataBlock block{};
    ASSERT_EQ(DEV_NewDataBlock(4, &block), 0);
    ASSERT_EQ(DEV_PushDataBlock(dev->params[probe::kSigA].queue, &block), 0);

    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    EXPECT_EQ(dev->initialised, 0u);
    EXPECT_EQ(dev->timerId, 0u);
    EXPECT_EQ(dev->queue, nullptr);
    EXPECT_EQ(dev->isOpen, 0u);
    EXPECT_EQ(dev->params[probe::kSigA].queue, nullptr);
    EXPECT_EQ(dev->params[probe::kRate].val.u, 10u);
    EXPECT_EQ(Text(dev->params[probe::kNote].val), L"abc");
    // The saved start-up text goes with the deinitiation; a pointer left here would point to freed
    // memory at the next initiation.
    EXPECT_EQ(dev->params[probe::kNote].preset.blob.data, nullptr);
    // The order matters: the driver's deinit may still talk to the device, so the close has to
    // follow it.
    EXPECT_EQ(Only(P(0).Log(), {"deinit", "close"}), (std::vector<std::string>{"deinit", "close"}));
    // A second call finds the device not initiated and returns 0 without calling the driver again,
    // so the count stays at 1.
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    EXPECT_EQ(P(0).deinitCount.load(), 1);
    EXPECT_EQ(DEV_Deinit(nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// ---- The station's parallel initiation ---------------------------------------------------------

// What the station's wait dialog does with the devices of a method: one
// thread per device, progress averaged, the first failure (device number in
// the top byte) cancels the others, and after a failure every device is
// deinitiated.
class StationInit {
public:
    explicit StationInit(std::vector<DeviceContext*> devices) : devices_(std::move(devices)) {}
    // Cleared by a test to cancel, or by Run itself at the first failure. Run passes it on to
    // every device's progress record in its next round.
    std::atomic<int> go{1};
    // A copy of the newest average that other threads may read while Run is going; -1 until the
    // first round has been averaged.
    std::atomic<int> lastAverage{-1};
    // Not protected against concurrent use, so tests look at it only after the thread in Run has
    // been joined.
    std::vector<int> averages;

    // Starts one thread per device, then polls about every 2 ms: pass on a cancel, join the
    // finished threads, note the first failure, record the average. Returns 0 or the first
    // failure's code with its device number.
    int Run(HWND window) {
        const size_t n = devices_.size();
        // Sized once and never grown, because each thread holds the address of its own record.
        std::vector<DeviceProgress> progress(n, DeviceProgress{1, 0, nullptr});
        // Atomics can be neither copied nor moved, so both vectors get their full size at
        // construction.
        std::vector<std::atomic<int>> done(n), codes(n);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                // The code is stored before done is set; the polling loop reads codes[i] only
                // after it has seen done[i].
                codes[i] = DEV_Init(devices_[i], window, 0, &progress[i]);
                done[i] = 1;
            });
        std::vector<bool> reaped(n, false);
        int result = 0;
        for (;;) {
            // Done again in each round, so a failure noted further down reaches the other devices
            // one round later.
            if (!go)
                for (auto& p : progress) __atomic_store_n(&p.go, 0, __ATOMIC_RELEASE);
            bool all = true;
            for (size_t i = 0; i < n; ++i) {
                if (reaped[i]) continue;
                if (!done[i]) {
                    all = false;
                    continue;
                }
                // done is the thread's last act, so this join hardly waits and does not hold up
                // the polling of the others.
                threads[i].join();
                reaped[i] = true;
                // Only the first failure counts. If two devices fail within one round, the lower
                // index wins, as the scan goes upward.
                if (!result && codes[i]) {
                    // Device numbers start at 1. Index 1 failing with 1006 gives (2 << 24) | 1006,
                    // which is 33555438. The mask keeps a large code out of the number's byte.
                    result = static_cast<int>(((i + 1) << 24) | (codes[i] & 0xFFFFFF));
                    go = 0;
                }
            }
            // Leaves before averaging, so the final state of the devices is not in averages.
            if (all) break;
            int sum = 0;
            for (auto& p : progress) sum += Percent(p);
            // Whole-number division drops the fraction: percentages of 10, 10 and 0 are recorded
            // as 6, and 10 is reached only when all three are there.
            averages.push_back(sum / static_cast<int>(n));
            lastAverage = averages.back();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // All threads are joined by now, so no DEV_Deinit can overlap a DEV_Init. The device that
        // failed is in the loop as well; for it the call does nothing.
        if (result)
            for (DeviceContext* d : devices_) DEV_Deinit(d, nullptr);
        return result;
    }

private:
    std::vector<DeviceContext*> devices_;
};

TEST_F(DeviceLifecycleTest, DevicesInitiateInParallelAndReportProgress) {
    for (int i = 0; i < 3; ++i) {
        Add();
        // The gate has to be closed before the threads start, or a quick device could run past it.
        P(i).initGate = 1;
    }
    StationInit station({D(0), D(1), D(2)});
    int result = -1;
    std::thread runner([&] { result = station.Run(window_.hwnd()); });
    // All three are inside their initiation at the same time.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(P(i).WaitParked());
    // Each reports its first step while it waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (station.lastAverage != 10 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(station.lastAverage.load(), 10);
    // The gates have to open before the join, as Run does not return while a device is parked.
    for (int i = 0; i < 3; ++i) P(i).Release();
    runner.join();
    EXPECT_EQ(result, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(D(i)->initialised, 1u);
    ASSERT_FALSE(station.averages.empty());
    // Each device's percentage only rises, so the average may stand still between two rounds but
    // must not drop.
    EXPECT_TRUE(std::is_sorted(station.averages.begin(), station.averages.end()));
    EXPECT_NE(std::find(station.averages.begin(), station.averages.end(), 10), station.averages.end());
}

TEST_F(DeviceLifecycleTest, OneFailingDeviceFailsTheInitiationAndAllAreDeinitiated) {
    for (int i = 0; i < 3; ++i) Add(probe::Create, true);
    // Devices 0 and 2 stay in their initiation until go is cleared, which here only device 1's
    // failure brings about. If the cancel were not passed on, the test would hang.
    P(0).initWaitsForCancel = true;
    P(1).initResult = 1006;
    // Parks device 1 before it fails, so the helper thread below decides when the failure happens.
    P(1).initGate = 1;
    P(2).initWaitsForCancel = true;
    // The failure comes once the others are inside their initiation, however
    // slowly their threads start.
    std::thread release([&] {
        while (P(0).Count("init") == 0 || P(2).Count("init") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        P(1).Release();
    });
    StationInit station({D(0), D(1), D(2)});
    const int result = station.Run(window_.hwnd());
    release.join();
    // Index 1 is device number 2, which stands in the top byte.
    EXPECT_EQ(result, (2 << 24) | 1006);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(D(i)->initialised, 0u) << i;
        EXPECT_EQ(D(i)->isOpen, 0u) << i;
        EXPECT_EQ(D(i)->queue, nullptr) << i;
        EXPECT_EQ(D(i)->timerId, 0u) << i;
    }
    // The two cancelled devices did get through their driver's init, so Run's DEV_Deinit reaches
    // their drivers. Device 1 had already been closed by its failed initiation and gets a close
    // but no deinit.
    EXPECT_EQ(P(0).deinitCount.load(), 1);
    EXPECT_EQ(P(1).deinitCount.load(), 0);
    EXPECT_EQ(P(1).Count("close"), 1);
    EXPECT_EQ(P(2).deinitCount.load(), 1);
    window_.PumpFor(20);
}

TEST_F(DeviceLifecycleTest, CancelEndsEveryDevicesInitiation) {
    for (int i = 0; i < 2; ++i) {
        Add();
        P(i).initWaitsForCancel = true;
    }
    StationInit station({D(0), D(1)});
    int result = -1;
    std::thread runner([&] { result = station.Run(window_.hwnd()); });
    // "init" as the last log line shows that the driver is inside its initiation; a cancel sent
    // earlier could stop a device before it had begun.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(P(i).WaitFor([&] { return !P(i).log.empty() && P(i).log.back() == "init"; }));
    // Plays the user's cancel: Run copies it into the progress records on its next round.
    station.go = 0;
    runner.join();
    // Every device ended its wait; none failed, so none was deinitiated here.
    EXPECT_EQ(result, 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(P(i).deinitCount.load(), 0);
}

// ---- Preparation --------------------------------------------------------------------------------------

TEST_F(DeviceLifecycleTest, PreparationWritesReadsAndActsInOrder) {
    // Signals are off, so the reads in the log come from the preparation and not from measuring.
    DeviceContext* dev = Add();
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 0, nullptr), 0);
    // The 9 differs from the start-up value 2. The check for 2 below shows that the preparation
    // puts the value back, although no write for it is logged.
    dev->params[probe::kMode].val.u = 9;  // an adjustable value without start-up write
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(DEV_Prepare(dev, 1, &progress), 0);
    ASSERT_TRUE(Drain(dev));
    // Wavelength A waits for its group partner: only preset, the partner's
    // write sends both.
    EXPECT_EQ(Only(P(0).Log(), {"write", "read", "action"}),
              (std::vector<std::string>{"write 0 10", "write 2 280", "write 8 abc", "read 4", "read 9", "action 0",
                                        "action 3"}));
    EXPECT_EQ(P(0).Count("preset 1 254"), 2);  // once at initiation, once here
    EXPECT_EQ(dev->params[probe::kMode].val.u, 2u);
    EXPECT_EQ(Percent(progress), 100);
}

TEST_F(DeviceLifecycleTest, DriversOwnPreparationUnlessDefaultIsForced) {
    // This driver brings a preparation function that returns 5, which DEV_Prepare hands back as
    // its own result.
    DeviceContext* dev = Add(probe::CreateWithPrepare);
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 0, nullptr), 0);
    EXPECT_EQ(DEV_Prepare(dev, 1, nullptr), 5);
    EXPECT_EQ(P(0).Count("prepare"), 1);
    // With 3 in place of 1 the driver's function is passed over: its count stays at 1 and the
    // three default writes appear.
    EXPECT_EQ(DEV_Prepare(dev, 3, nullptr), 0);
    ASSERT_TRUE(Drain(dev));
    EXPECT_EQ(P(0).Count("prepare"), 1);
    EXPECT_EQ(P(0).Count("write"), 3);
    EXPECT_EQ(DEV_Prepare(nullptr, 1, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceLifecycleTest, GroupMembersApartArePresetUntilTheLastWhileWriteAllWritesBoth) {
    // In this driver the members of the group do not stand next to each other in the parameter
    // table.
    DeviceContext* dev = Add(probe::CreateSpread);
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 0, nullptr), 0);
    ASSERT_EQ(DEV_Prepare(dev, 1, nullptr), 0);
    ASSERT_TRUE(Drain(dev));
    EXPECT_EQ(Only(P(0).Log(), {"write"}), (std::vector<std::string>{"write 0 10", "write 2 280", "write 8 abc"}));
    // Write-all opens and closes the device by itself, so it is tried on one that is no longer
    // initiated.
    ASSERT_EQ(DEV_Deinit(dev, nullptr), 0);

    P(0).log.clear();
    int failed = -1;
    EXPECT_EQ(DEV_WriteAllParams(dev, &failed, nullptr), 0);
    EXPECT_EQ(failed, 0);
    // Parameter 1 is written here, where the adjacent layout would only preset it: write-all looks
    // no further than the next parameter for a group partner.
    EXPECT_EQ(Only(P(0).Log(), {"write", "preset"}),
              (std::vector<std::string>{"write 0 10", "write 1 254", "write 2 280", "write 8 abc"}));
}

TEST_F(DeviceLifecycleTest, ClearingGoDuringTheWritePassSkipsTheRest) {
    DeviceContext* dev = Add();
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 0, nullptr), 0);
    DeviceProgress progress{1, 0, nullptr};
    // Set after DEV_Init, because the initiation presets the same parameter. The callback fires
    // within the write pass, after parameter 0 was written and before 2, so "write 0 10" is all
    // that remains.
    P(0).onPreset = [&](int index) {
        if (index == probe::kWlA) __atomic_store_n(&progress.go, 0, __ATOMIC_RELEASE);
    };
    EXPECT_EQ(DEV_Prepare(dev, 1, &progress), 0);
    ASSERT_TRUE(Drain(dev));
    EXPECT_EQ(Only(P(0).Log(), {"write", "read", "action"}), (std::vector<std::string>{"write 0 10"}));
    // A cancelled preparation still ends at 100 and returns 0, so neither of them tells whether it
    // was complete.
    EXPECT_EQ(Percent(progress), 100);
}

TEST_F(DeviceLifecycleTest, DeviceWithActionsOnlyPreparesItsActions) {
    DeviceContext* dev = Add();
    ASSERT_EQ(DEV_Init(dev, window_.hwnd(), 0, nullptr), 0);
    const uint16_t n = dev->paramCount;
    // Makes the parameters invisible for the one call, which leaves the preparation just the
    // actions. The count is put back right after, so that later work on the device sees its full
    // table again.
    dev->paramCount = 0;
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(DEV_Prepare(dev, 1, &progress), 0);
    dev->paramCount = n;
    ASSERT_TRUE(Drain(dev));
    EXPECT_EQ(Only(P(0).Log(), {"write", "read", "action"}), (std::vector<std::string>{"action 0", "action 3"}));
    EXPECT_EQ(Percent(progress), 100);
}

// ---- Read-all and write-all -----------------------------------------------------------------------

TEST_F(DeviceLifecycleTest, ReadAllCountsAndListsFailures) {
    // The device is neither opened nor initiated beforehand; read-all opens, identifies and closes
    // it itself, as the log below shows.
    DeviceContext* dev = Add();
    P(0).readResults[probe::kStatus] = 1460;
    P(0).readResults[probe::kQuiet] = 1460;  // not reported
    P(0).actionResults[1] = 2;
    StrBufW* list = UTL_CreateStrBufW(L"");
    int failed = -1;
    // Failed parameters do not make the call fail: the result stays 0, and only the count and the
    // list tell of them.
    EXPECT_EQ(DEV_ReadAllParams(dev, &failed, list), 0);
    EXPECT_EQ(failed, 2);
    // Each entry starts with a line break and a running number. The quiet parameter fails as well
    // but is neither counted nor listed, so the numbers have no gap.
    EXPECT_STREQ(UTL_GetStrBufTextW(list), L"\n1: Status\n2: Lamp test 1");
    EXPECT_EQ(P(0).Log(), (std::vector<std::string>{"open", "identify", "read 4", "read 9", "action 1", "close"}));
    EXPECT_EQ(dev->isOpen, 0u);
    EXPECT_EQ(dev->queue, nullptr);
    UTL_FreeStrBufW(list);
}

TEST_F(DeviceLifecycleTest, ReadAllOfADeviceThatDoesNotIdentify) {
    DeviceContext* dev = Add();
    // An unidentified device is opened and closed again with result 2, but nothing is read and the
    // failure count is set to 0.
    P(0).identify = 0;
    int failed = -1;
    EXPECT_EQ(DEV_ReadAllParams(dev, &failed, nullptr), 2);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(P(0).Count("read"), 0);
    EXPECT_EQ(dev->isOpen, 0u);
    P(0).openResult = 5;
    // The odd start value shows that the count is left untouched when the open itself fails, so a
    // caller must check the result first.
    failed = -7;
    EXPECT_EQ(DEV_ReadAllParams(dev, &failed, nullptr), 5);
    EXPECT_EQ(failed, -7);
    EXPECT_EQ(DEV_ReadAllParams(nullptr, &failed, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceLifecycleTest, WriteAllWritesStartUpValuesAndPresetsAdjacentGroupMembers) {
    DeviceContext* dev = Add();
    // The failed write of parameter 0 is counted, and the pass goes on to the parameters after it.
    P(0).writeResults[probe::kRate] = 2;
    StrBufW* list = UTL_CreateStrBufW(L"");
    int failed = -1;
    EXPECT_EQ(DEV_WriteAllParams(dev, &failed, list), 0);
    EXPECT_EQ(failed, 1);
    EXPECT_STREQ(UTL_GetStrBufTextW(list), L"\n1: Rate");
    // Parameters 1 and 2 are adjacent members of one group: 1 is only preset, and the write of 2
    // sends both.
    EXPECT_EQ(Only(P(0).Log(), {"write", "preset", "open", "close", "identify"}),
              (std::vector<std::string>{"open", "identify", "write 0 10", "preset 1 254", "write 2 280",
                                        "write 8 abc", "close"}));
    UTL_FreeStrBufW(list);
    P(0).identify = 0;
    // The count still holds 1 from the call before, so the 0 below shows that it is reset.
    EXPECT_EQ(DEV_WriteAllParams(dev, &failed, nullptr), 2);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(dev->isOpen, 0u);
}

TEST_F(DeviceLifecycleTest, PresetParamGoesToTheDriver) {
    DeviceContext* dev = Add();
    ParamValue v{};
    v.u = 17;
    EXPECT_EQ(DEV_PresetParam(dev, probe::kRate, &v), 0);
    EXPECT_EQ(P(0).Count("preset 0 17"), 1);
    // A driver without a preset function is no error: there is nothing to do and the result is 0.
    dev->ops.OpPreset = nullptr;
    EXPECT_EQ(DEV_PresetParam(dev, probe::kRate, &v), 0);
    EXPECT_EQ(DEV_PresetParam(nullptr, 0, &v), ERROR_INVALID_HANDLE);
    // The version number reaches the driver as the argument of event 2.
    EXPECT_EQ(DEV_NotifyLoaded(dev, 305), 0);
    EXPECT_EQ(P(0).Count("event 2 305"), 1);
    EXPECT_EQ(DEV_NotifyLoaded(nullptr, 1), ERROR_INVALID_HANDLE);
}

// ---- Commands -------------------------------------------------------------------------------------------

TEST_F(DeviceLifecycleTest, CommandsOverAllDevices) {
    DeviceContext* a = Add();
    DeviceContext* b = Add();
    // The commands are posted as jobs, so both devices need to be open before any is sent.
    ASSERT_EQ(DEV_Open(a), 0);
    ASSERT_EQ(DEV_Open(b), 0);
    // Device b cannot autozero, so it has to be left out of that command and of the count further
    // down.
    b->ops.OpAutozero = nullptr;
    P(0).events = probe::kEvSpectrum | probe::kEvLamps;
    P(1).events = probe::kEvStopPause;
    // An empty slot between two devices must be stepped over and must not end the loop.
    DeviceContext* items[] = {a, nullptr, b};
    DeviceList list{};
    list.count = 3;
    list.items = items;

    EXPECT_EQ(DEV_AutozeroAll(&list), 0);
    EXPECT_EQ(DEV_CriticalStopAll(&list), 0);
    EXPECT_EQ(DEV_PauseAll(&list), 0);
    EXPECT_EQ(DEV_ResumeAll(&list), 0);
    EXPECT_EQ(DEV_ActionAll(&list, 3), 0);
    // Neither an index past the last action nor a negative one reaches a driver; both calls still
    // return 0.
    EXPECT_EQ(DEV_ActionAll(&list, 4), 0);  // beyond their actions
    EXPECT_EQ(DEV_ActionAll(&list, -1), 0);
    ASSERT_TRUE(Drain(a));
    ASSERT_TRUE(Drain(b));
    EXPECT_EQ(Only(P(0).Log(), {"autozero", "critstop", "pause", "action"}),
              (std::vector<std::string>{"autozero", "critstop 0", "pause 0", "pause 1", "action 3"}));
    EXPECT_EQ(Only(P(1).Log(), {"autozero", "critstop", "pause", "action"}),
              (std::vector<std::string>{"critstop 0", "pause 0", "pause 1", "action 3"}));
    // The posted jobs have no result window.
    EXPECT_EQ(window_.received.size(), 2u);

    EXPECT_EQ(DEV_CountAutozero(&list), 1);
    EXPECT_EQ(DEV_CountSpectrum(&list), 1);
    EXPECT_EQ(DEV_CountLamps(&list), 1);
    EXPECT_EQ(DEV_ShowSpectra(&list), 0);
    // Any lamp value other than 0 reaches the driver as 1: the 5 becomes "event 11 1".
    EXPECT_EQ(DEV_SetAllLamps(&list, 5), 0);
    // Both devices are asked, as "event 12 0" in both logs shows, but only b answers yes.
    EXPECT_EQ(DEV_AskStopPause(&list), 1);
    EXPECT_EQ(Only(P(0).Log(), {"event"}), (std::vector<std::string>{"event 9 0", "event 11 1", "event 12 0"}));
    EXPECT_EQ(Only(P(1).Log(), {"event"}), (std::vector<std::string>{"event 12 0"}));

    // The 6 is ERROR_INVALID_HANDLE. The counting functions below answer a null list with 0
    // instead, since they return a number and no error code.
    for (auto fn : {DEV_AutozeroAll, DEV_CriticalStopAll, DEV_PauseAll, DEV_ResumeAll, DEV_ShowSpectra})
        EXPECT_EQ(fn(nullptr), 6);
    EXPECT_EQ(DEV_ActionAll(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_SetAllLamps(nullptr, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_CountAutozero(nullptr), 0);
    EXPECT_EQ(DEV_CountSpectrum(nullptr), 0);
    EXPECT_EQ(DEV_AskStopPause(nullptr), 0);
}

TEST_F(DeviceLifecycleTest, FractionCollectorCommands) {
    DeviceContext* dev = Add();
    ASSERT_EQ(DEV_Open(dev), 0);
    EXPECT_EQ(DEV_FractionCommand(dev, DEV_FC_INFO, 0), 0);
    // Checked before Drain on purpose: the info call runs on the caller's thread, while the other
    // commands are queued.
    EXPECT_EQ(P(0).Count("fcinfo"), 1);  // answered at once
    EXPECT_EQ(DEV_FractionCommand(dev, DEV_FC_START, 5), 0);
    EXPECT_EQ(DEV_FractionCommand(dev, DEV_FC_COLLECT, 0), 0);
    EXPECT_EQ(DEV_FractionCommand(dev, DEV_FC_WASTE, 0), 0);
    EXPECT_EQ(DEV_FractionCommand(dev, DEV_FC_NEXT, 0), 0);
    EXPECT_EQ(DEV_FractionCommand(dev, DEV_FC_STOP, 0), 0);
    // An unknown command number is refused and leaves no line in the log.
    EXPECT_EQ(DEV_FractionCommand(dev, 7, 0), ERROR_INVALID_DATA);
    ASSERT_TRUE(Drain(dev));
    // Collect and waste share one driver function and differ only in its argument, 1 or 0.
    EXPECT_EQ(Only(P(0).Log(), {"fc"}), (std::vector<std::string>{"fcinfo", "fcstart 5", "fccollect 1",
                                                                  "fccollect 0", "fcnext", "fcstop"}));
    dev->ops.OpFcInfo = nullptr;
    dev->ops.OpFcStart = nullptr;
    // A missing info function is an error, because the caller waits for the answer. A missing
    // start function is passed over with 0.
    EXPECT_EQ(DEV_FractionCommand(dev, DEV_FC_INFO, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_FractionCommand(dev, DEV_FC_START, 1), 0);
    EXPECT_EQ(DEV_FractionCommand(nullptr, DEV_FC_STOP, 0), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceLifecycleTest, AutosamplerCommands) {
    DeviceContext* dev = Add();
    ASSERT_EQ(DEV_Open(dev), 0);
    uint32_t record[2] = {};
    // The last argument carries a pointer for the info command and a plain number for the inject
    // command.
    EXPECT_EQ(DEV_AutosamplerCommand(dev, DEV_AS_INFO, reinterpret_cast<intptr_t>(record)), 0);
    // Accepted without reaching the driver: the log below holds no line for it.
    EXPECT_EQ(DEV_AutosamplerCommand(dev, DEV_AS_NONE, 0), 0);
    EXPECT_EQ(DEV_AutosamplerCommand(dev, DEV_AS_INJECT, 12), 0);
    EXPECT_EQ(DEV_AutosamplerCommand(dev, DEV_AS_STOP, 0), 0);
    EXPECT_EQ(DEV_AutosamplerCommand(dev, 9, 0), ERROR_INVALID_DATA);
    ASSERT_TRUE(Drain(dev));
    EXPECT_EQ(Only(P(0).Log(), {"as"}), (std::vector<std::string>{"asinfo", "asinject 12", "asstop"}));
    dev->ops.OpAsInfo = nullptr;
    dev->ops.OpAsInject = nullptr;
    // As with the fraction collector, only the info command fails when the driver lacks the
    // function.
    EXPECT_EQ(DEV_AutosamplerCommand(dev, DEV_AS_INFO, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_AutosamplerCommand(dev, DEV_AS_INJECT, 1), 0);
    EXPECT_EQ(DEV_AutosamplerCommand(nullptr, DEV_AS_STOP, 0), ERROR_INVALID_HANDLE);
}

}  // namespace
