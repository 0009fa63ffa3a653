// The digital pressure gauge driver against the simulated gauge on a loopback
// TCP port and on a pty: the register frames it sends, the stream it turns
// into timed samples, input edges as station actions, and what becomes of a
// unit that garbles, refuses or never answers.
#include "drivers/virtual/pressure_gauge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/quiet_probe.h"
#include "foundation/item_list.h"
#include "runtime/units.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/unit/gauge_sim.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"
#include "testdrivers/queued_points.h"

using testkit::MessageWindow;

namespace {

// Packs a value low byte first, as the gauge's registers carry it: Word(5) is the bytes 05 00 00
// 00, and 0x10011 would be 11 00 01 00.
std::string Word(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// Builds the expected bytes of a request with the simulator's encoder, so a comparison covers the
// entire frame and not just its register and data. The requests expected without data leave the
// last argument empty.
std::string Request(uint16_t seq, uint16_t reg, const std::string& data = "") {
    return vsim::netmod::EncodeA(DLA_MAGIC_REQ, seq, reg, data);
}

using Points = testkit::QueuedPoints;

// The rule waits at a tenth, the preparation's posts too, and the links'
// reply time-outs at a fifth (never below the kit's floor), for a wait on a
// gauge that is not known to stay silent (VELTAR_NO_QUIET, or one streaming).
void UseTestTimes() {
    DRV_SetTimeScale(0.1);
    DEV_SetPaceScale(0.1);
    COM_SetReplyTimeScale(0.2, drvtest::ReplyTimeScale::kReplyFloorMs);
}

// None of these calls names a device, so what UseTestTimes sets outlasts a fixture. Both TearDowns
// end with this, after the device is closed, so that a following test does not inherit the short
// waits.
void UseProgramTimes() {
    DRV_SetTimeScale(1.0);
    DEV_SetPaceScale(1.0);
    COM_SetReplyTimeScale(1.0, 0);
}

// Joins a driver instance, a simulated gauge on TCP and a message window. Members are destroyed in
// reverse order, so the device is freed while the gauge, the progress record and the window it was
// given still exist. A test calls Open, then Init if it needs the worker and the stream.
class Gauge : public ::testing::Test {
protected:
    // The gauge has to start first: port 0 lets the system pick a free port, and the device's link
    // can be filled in only once gauge.port() tells which.
    void SetUp() override {
        UseTestTimes();
        drvtest::UseQuietPeers();
        ASSERT_TRUE(gauge.Start("127.0.0.1", 0));
        gauge.TellSilences();
        // The gauge's own clock (its stream, late replies) four times
        // faster; the driver's time axis still runs by the samples' rate,
        // and drifts from the program clock too little in a test to be
        // realigned.
        gauge.SetClockScale(4);
        dev.reset(DEV_Create(BRV_Create));
        ASSERT_NE(dev, nullptr);
        // A new device is set for a serial line (GaugeStream checks this), so the link type has to
        // be changed along with the host and port.
        dev->link.type = COML_TCP;
        std::wcscpy(dev->link.host, L"127.0.0.1");
        dev->link.port = gauge.port();
        dev->link.connectTimeout = 1000;
    }
    // Runs even when an assertion in SetUp failed, hence the tests for a null device. The worker
    // is ended before the link under it is closed, and the close is also reached by tests that
    // never opened the link.
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev.get(), &progress);
        if (dev) dev->ops.OpClose(dev.get());
        UseProgramTimes();
    }
    // Reads a record through the driver's peek call, because after Init the driver's thread may be
    // writing it at the same moment.
    uint32_t Peek(int index) { return DRV_PeekWord(&dev->params[index]); }
    // The pressure's time, set with the first sample of the stream.
    double Sampled() { return std::atomic_ref<double>(dev->params[BRV_PRESSURE].time).load(); }
    // Counts the waiting points without taking them, so a wait condition can call it repeatedly
    // before Take collects them. The queue is held through DataQueueUse for the length of the
    // count, and a record with no queue counts as 0.
    size_t Queued() {
        DataQueueUse use(&dev->params[BRV_PRESSURE]);
        return use.queue() ? DEV_CountQueuedPoints(use.queue()) : 0;
    }
    void Open() { ASSERT_EQ(dev->ops.OpOpen(dev.get()), 0); }
    // Signals are built before the device starts, as the stream test reads its points from the
    // pressure record's queue. An ASSERT here leaves only this helper; the test body still goes on
    // after a failure.
    void Init() {
        ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
        ASSERT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, &progress), 0);
    }
    Points Take() { return testkit::TakeQueuedPoints(&dev->params[BRV_PRESSURE]); }
    std::vector<const vsim::netmod::Frame*> Of(const std::vector<vsim::netmod::Frame>& all, uint16_t reg) {
        std::vector<const vsim::netmod::Frame*> out;
        for (const auto& f : all)
            if (f.cmd == reg) out.push_back(&f);
        return out;
    }

    // Station messages in order of arrival. Declared before the window because the window's
    // handler appends to it and must not outlive it.
    std::vector<UINT> actions;
    // Records the three station actions and hands a time passed by pointer in lParam to
    // DEV_TakeEventTime. The tests see the actions once the window's messages have been pumped, so
    // they wait with PumpUntil before looking at the list.
    MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART || msg == APPM_EXTMARK || msg == APPM_EXTSTOP) {
            actions.push_back(msg);
            if (l) DEV_TakeEventTime(reinterpret_cast<double*>(l));
            return 0;
        }
        return std::nullopt;
    }};
    DeviceProgress progress{1, 0, nullptr};
    vsim::GaugeTcpSim gauge;
    // A function pointer as deleter has to be supplied even for an empty pointer; with no device
    // in it the deleter is not called.
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace

TEST_F(Gauge, TableAndDefaults) {
    EXPECT_EQ(dev->paramCount, BRV_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, BRV_ACTION_COUNT);
    EXPECT_STREQ(dev->params[BRV_RATE].label, L"Sample rate");
    EXPECT_STREQ(dev->params[BRV_RATE].guid, L"2");
    EXPECT_EQ(dev->params[BRV_RATE].val.u, 2u);
    EXPECT_EQ(dev->params[BRV_DIN1].val.u, 0x10011u);
    EXPECT_EQ(dev->params[BRV_SOUND].val.u, 14u);
    EXPECT_EQ(dev->params[0].label[0], L'\0');
    // Seven bars separate eight empty sections, which is the report's text before anything has
    // been read from a gauge.
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[BRV_REPORT].val.blob.data), L"|||||||");
    EXPECT_EQ(dev->frameFlags, 1u);
    EXPECT_EQ(dev->link.timeout, 1000u);
    // Found in the program's table by its id.
    const DriverRegistryEntry* before = DEV_SetRegistry(DriverRegistry);
    EXPECT_NE(DEV_FindDriver(L"BAROVEL1", nullptr), nullptr);
    DEV_SetRegistry(before);
    double v = 0, t = 0;
    DataQueue* q = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev.get(), 0, 1, &v, &t, &q), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(dev->ops.OpGetSignal(nullptr, 0, 0, &v, &t, &q), ERROR_INVALID_HANDLE);
}

// Checks the traffic request by request. Sequence numbers start at 0 with the identification and
// rise by one per request sent, so a call that sent one frame too many or too few would shift the
// numbers of those after it.
TEST_F(Gauge, IdentifiesAndSendsRegistersByteForByte) {
    Open();
    wchar_t model[64], second[64], firmware[64], serial[64];
    // Identification answers 1 for a gauge it accepts and 0 otherwise, unlike the other operations
    // here, where 0 is success.
    ASSERT_EQ(dev->ops.OpIdentify(dev.get(), model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"BAROVEL1-60-A1");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"2.17");
    EXPECT_STREQ(serial, L"00031337");

    ParamValue v{};
    v.u = 5;
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), BRV_RATE, &v), 0);
    v.u = 6;
    // The preset sends nothing: it only leaves the 6 in the display block. The block goes out with
    // the unit write below, which is why one request to register 275 carries both the unit 1 in
    // its first byte and the brightness 6 in its third.
    EXPECT_EQ(dev->ops.OpPreset(dev.get(), BRV_BRIGHTNESS, &v), 0);
    v.u = 1;
    dev->params[BRV_UNIT_MODE].val.u = 1;  // manual: the value itself
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), BRV_PUNIT, &v), 0);
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), BRV_DOUT, &v), 0);
    // The unit mode is a setting of the driver with no register behind it; the write is refused
    // and no request may appear for it in the list below.
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), BRV_UNIT_MODE, &v), ERROR_INVALID_FUNCTION);
    // Each action sends one request, in the order of the action numbers: these are sequences 4 to
    // 10 below.
    for (int a = 0; a < BRV_ACTION_COUNT; ++a) EXPECT_EQ(dev->ops.OpAction(dev.get(), a), 0) << a;
    // The rate is written to register 273 and read back from 272. The read is the last request,
    // sequence 11, and brings back the 5 written at the start.
    EXPECT_EQ(dev->ops.OpRead(dev.get(), BRV_RATE), 0);
    EXPECT_EQ(dev->params[BRV_RATE].val.u, 5u);

    const auto req = gauge.Requests();
    // One identification, three writes, seven actions and one read make twelve frames. The display
    // block's text needs its explicit length of 8, as it contains zero bytes that would otherwise
    // end it.
    const std::vector<std::string> want = {
        Request(0, 0),
        Request(1, 273, Word(5)),
        Request(2, 275, std::string("\x01\x00\x06\x00\x00\x00\x00\x00", 8)),
        Request(3, 281, Word(1)),
        Request(4, 305, Word(2)),
        Request(5, 306, Word(BRV_GUARD_QUICK_ZERO)),
        Request(6, 304),
        Request(7, 307, Word(BRV_GUARD_CLEAR_FIFO)),
        Request(8, 318, Word(BRV_GUARD_RESET)),
        Request(9, 312, Word(0)),
        Request(10, 312, Word(1)),
        Request(11, 272),
    };
    // Has to stop the test on a mismatch, since the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(req.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(req[i].bytes, want[i]) << i;
    EXPECT_EQ(gauge.Block(273)[0], 5);
    EXPECT_TRUE(gauge.Output());
}

// Follows one run from start to stop: sample times, the report, a jump of the sample counter, an
// input edge, a refused register and the end of the stream. The steps build on each other: the
// later counts of realignments assume the single one made by the first sample.
TEST_F(Gauge, StreamGivesTimedSamplesAndInputEdgesAct) {
    gauge.SetPressure([](double) { return 12.5; });
    gauge.SetReport({"Gen:1,2;", "", "Par;"});
    dev->params[BRV_RATE].val.u = 5;  // 100 samples/s, written at the start
    Open();
    // Taken before the start, so that with t1 it brackets the period in which the samples can have
    // arrived.
    const double t0 = CLK_NowMs();
    Init();
    EXPECT_TRUE(gauge.Streaming());
    // Waits for points and packets together, because the report and the counters checked below
    // come with the running stream. Running out of time is not an error here; the assertion on the
    // number of points catches it.
    MessageWindow::PumpUntil([&] { return Queued() > 30 && Peek(BRV_PACKETS) >= 5; }, 5000);
    const double t1 = CLK_NowMs();
    const Points p = Take();
    ASSERT_GT(p.t.size(), 30u);
    for (double v : p.v) EXPECT_NEAR(v, 12.5, 1e-6);
    // At 100 samples/s the step is 1000 / 100 = 10 ms. It holds although the gauge sends four
    // times faster, because the times come from the sample counter and the rate, not from the
    // arrival of the frames.
    for (size_t i = 1; i < p.t.size(); ++i) EXPECT_NEAR(p.t[i] - p.t[i - 1], 10.0, 1e-6) << i;
    // The frames arrive faster than their time axis advances, so the last sample may lie ahead of
    // the clock. The bounds therefore leave 1300 ms on either side.
    EXPECT_GT(p.t.front(), t0 - 1300);
    EXPECT_LT(p.t.back(), t1 + 1300);
    EXPECT_GE(DRV_PeekWord(&dev->params[BRV_PACKETS]), 5u);
    EXPECT_EQ(DRV_PeekWord(&dev->params[BRV_LOST]), 0u);
    // The first sample starts the time axis, and that start is itself counted as one
    // synchronisation.
    EXPECT_EQ(DRV_PeekWord(&dev->params[BRV_SYNC]), 1u);
    EXPECT_EQ(DRV_PeekWord(&dev->params[BRV_STATUS]), 4u);
    std::wstring report = static_cast<const wchar_t*>(dev->params[BRV_REPORT].val.blob.data);
    // The three sections given to the gauge, the empty one included, keep their places and the
    // remaining five stay empty: seven bars in all.
    EXPECT_EQ(report, L"Gen:1,2;||Par;|||||");

    // A counter jump realigns the axis once.
    gauge.SkipSamples(10);
    MessageWindow::PumpUntil([&] { return Peek(BRV_SYNC) >= 2; }, 3000);
    // Further frames keep the new axis.
    const uint32_t realigned = Peek(BRV_PACKETS);
    MessageWindow::PumpUntil([&] { return Peek(BRV_PACKETS) >= realigned + 2; }, 3000);
    EXPECT_EQ(DRV_PeekWord(&dev->params[BRV_SYNC]), 2u);

    // Input 1 closes then opens: the falling edge inserts a mark, read with
    // the status register through the thread.
    gauge.SetInputs(1);
    // This read makes the driver see the closed input. Without it both changes could fall between
    // two looks at the inputs, and there would be no edge to act on.
    EXPECT_EQ(dev->ops.OpRead(dev.get(), BRV_STATUS), 0);
    EXPECT_EQ(DRV_PeekWord(&dev->params[BRV_INPUTS]), 1u);
    gauge.SetInputs(0);
    EXPECT_EQ(dev->ops.OpRead(dev.get(), BRV_STATUS), 0);
    MessageWindow::PumpUntil([&] { return !actions.empty(); }, 1000);
    // Exactly one action: the closing of the input, seen by the first read, must not have caused
    // one.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], static_cast<UINT>(APPM_EXTMARK));

    // A register the gauge refuses comes back as its status reply.
    gauge.SetFrameFault(272, vsim::netmod::FrameFault::Status(0x8006).Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev.get(), BRV_RATE), ERROR_INVALID_OPERATION);
    EXPECT_EQ(dev->ops.OpRead(dev.get(), BRV_RATE), 0);
    EXPECT_EQ(dev->params[BRV_RATE].val.u, 5u);

    // Stopped here and not left to TearDown, so that the result and the end of the stream can be
    // checked.
    EXPECT_EQ(DEV_Deinit(dev.get(), &progress), 0);
    EXPECT_FALSE(gauge.Streaming());
}

TEST_F(Gauge, GarbageAndSpoiltFramesAreCountedAndSkipped) {
    gauge.SetPressure([](double) { return 3.0; });
    Open();
    Init();
    gauge.SpoilFrames(2);
    // The stray bytes begin and end with E1, the first byte on the line of a reply's magic 0x98E1.
    // The scanner thus meets false starts, the last one possibly right in front of a genuine
    // frame. The length 10 counts both of them.
    gauge.SendStray(std::string("\xE1\x01garbage\xE1", 10));
    MessageWindow::PumpUntil([&] { return Peek(BRV_LOST) > 0; }, 5000);
    EXPECT_GT(DRV_PeekWord(&dev->params[BRV_LOST]), 0u);
    // Taken after the loss was noticed, so a higher count later proves that frames are accepted
    // again and not just that some came before the damage.
    const uint32_t packets = DRV_PeekWord(&dev->params[BRV_PACKETS]);
    MessageWindow::PumpUntil([&] { return Peek(BRV_PACKETS) > packets && Sampled() > 0; }, 5000);
    EXPECT_GT(DRV_PeekWord(&dev->params[BRV_PACKETS]), packets);
    EXPECT_NEAR(DRV_PeekValue(&dev->params[BRV_PRESSURE]), 3.0, 1e-6);
    // A reply split in two still arrives whole (with the stream quiet, as a
    // frame is never cut by another).
    ParamValue off{};
    // A zero in this record ends the stream; the wait that follows is needed because frames may
    // still be under way when the write returns.
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), BRV_T_SUBS, &off), 0);
    MessageWindow::PumpUntil([&] { return !gauge.Streaming(); }, 2000);
    gauge.SetFrameFault(256, vsim::netmod::FrameFault::Split(5, 100).Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev.get(), BRV_STATUS), 0);
}

// The main thread reads board information while a second one beeps. The replies are judged by the
// return values, the requests by what the gauge received.
TEST_F(Gauge, RequestsFromTwoThreadsKeepTheirOwnDataAndReplies) {
    gauge.SetPressure([](double) { return 1.0; });
    Open();
    Init();
    // Two threads send at once (the worker its keep-alives too) while the
    // gauge streams: each request goes out with its own data and gets its
    // own reply.
    constexpr int kEach = 25;
    // Written by the second thread alone and read after the join, so a plain int is enough. The
    // main thread counts its own successes in boards.
    int beeps = 0;
    std::thread other([&] {
        for (int i = 0; i < kEach; ++i) beeps += dev->ops.OpAction(dev.get(), BRV_BEEP) == 0;
    });
    int boards = 0;
    for (int i = 0; i < kEach; ++i) {
        uint8_t info[60];
        boards += BRV_ReadBoardInfo(dev.get(), 1, info) == 0;
    }
    other.join();
    EXPECT_EQ(beeps, kEach);
    EXPECT_EQ(boards, kEach);
    int seenBeeps = 0;
    std::vector<uint16_t> sequences;
    for (const auto& f : gauge.Requests()) {
        sequences.push_back(f.seq);
        if (f.cmd == 305) {
            // The data is compared for each beep: a send buffer shared without a lock could put
            // the other thread's word into this frame.
            ++seenBeeps;
            EXPECT_EQ(f.data, Word(2));
        }
        if (f.cmd == BRV_REG_BOARD) {
            // Word 1 is what this test's loop asks for. Word 0 is accepted too, for board requests
            // that the loop did not send.
            EXPECT_TRUE(f.data == Word(1) || f.data == Word(0)) << f.seq;
        }
    }
    EXPECT_EQ(seenBeeps, kEach);
    // After sorting, equal numbers would stand side by side, so finding no adjacent pair means
    // that no sequence number was used twice, whichever thread sent it.
    std::sort(sequences.begin(), sequences.end());
    EXPECT_EQ(std::adjacent_find(sequences.begin(), sequences.end()), sequences.end());
}

TEST_F(Gauge, UnitThatNeverAnswers) {
    // With -1 in place of a register number the silence covers the requests to different registers
    // made below, not just one.
    gauge.SetFrameFault(-1, vsim::netmod::FrameFault::Silent());
    Open();
    const double t0 = CLK_NowMs();
    // The text buffers may be null when the caller only wants to know whether a gauge is there.
    EXPECT_EQ(dev->ops.OpIdentify(dev.get(), nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_LT(CLK_NowMs() - t0, 2500.0);  // TCP: one try at the link's time-out
    EXPECT_EQ(dev->ops.OpRead(dev.get(), BRV_ANALOG), ERROR_TIMEOUT);
    // The failure is kept in the record as well as returned, so a reader of the record can tell
    // that its value was not refreshed.
    EXPECT_EQ(dev->params[BRV_ANALOG].status, static_cast<uint32_t>(ERROR_TIMEOUT));
    // A start needs an identified gauge: the caller gets ERROR_FILE_INVALID here and not the
    // time-out underneath.
    EXPECT_EQ(DEV_Init(dev.get(), window.hwnd(), 1, &progress), ERROR_FILE_INVALID);
}

// The link is open but Init was never called, so each read runs its request and reply on the
// calling thread.
TEST_F(Gauge, ShortAndStatusRepliesWithoutTheThread) {
    Open();
    // The reply ends after the eight header bytes and four more, before the data and checksum its
    // header announces. Any error will do; the test asks only that such a reply is not taken as a
    // value.
    gauge.SetFrameFault(274, vsim::netmod::FrameFault::Truncated(8 + 4).Times(1));
    const int shortRead = dev->ops.OpRead(dev.get(), BRV_PUNIT);
    EXPECT_NE(shortRead, 0);
    // A whole frame that answers another request must be refused too, or a late reply could be
    // stored as this register's value.
    gauge.SetFrameFault(276, vsim::netmod::FrameFault::WrongSequence().Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev.get(), BRV_ANALOG), ERROR_INVALID_BLOCK);
    // Parameter 3 has no register to read, which is a different error from the missing device
    // below.
    EXPECT_EQ(dev->ops.OpRead(dev.get(), 3), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(dev->ops.OpRead(nullptr, BRV_RATE), ERROR_INVALID_HANDLE);
}

// Hands frames straight to the decoder with a chosen arrival time, with no gauge, thread or clock
// involved, so the sample times can be checked exactly.
TEST(GaugeStream, FramesDecodedByTheirCounter) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{DEV_Create(BRV_Create), DEV_Free};
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->link.type, static_cast<uint32_t>(COML_SERIAL));
    EXPECT_EQ(dev->link.baud, 115200u);
    EXPECT_EQ(dev->link.port, 10001);
    // Builds a frame in state 4 with flag bit 21 set, the bit that the decoder reports as input 1.
    // Rate, counter and samples are what the cases vary.
    auto frame = [](uint8_t rate, uint32_t counter, std::vector<float> samples) {
        return vsim::GaugeUnit::StreamFrame(0, 4, rate, 0, 1u << 8, 0, 1u << 21, rate, counter, samples);
    };
    // Exactly a header: status only.
    std::string f = frame(2, 0, {});
    const auto* p = reinterpret_cast<const uint8_t*>(f.data());
    EXPECT_EQ(BRV_HandleFrame(dev.get(), p, static_cast<uint32_t>(f.size()), 1000.0), 0);
    EXPECT_EQ(dev->params[BRV_INPUTS].val.u, 1u);
    // With no sample there is nothing to time: the record keeps its zero time and the axis is not
    // started.
    EXPECT_EQ(dev->params[BRV_PRESSURE].time, 0.0);
    EXPECT_EQ(dev->params[BRV_SYNC].val.u, 0u);
    // A rate byte above 9 counts as 1200 S/s; two frames in a row share one axis.
    f = frame(12, 100, {1.0f, 2.0f});
    // The pointer has to be taken again after each assignment to f, because the string may have
    // moved its bytes.
    p = reinterpret_cast<const uint8_t*>(f.data());
    EXPECT_EQ(BRV_HandleFrame(dev.get(), p, static_cast<uint32_t>(f.size()), 2000.0), 0);
    EXPECT_EQ(dev->params[BRV_SYNC].val.u, 1u);
    // The last sample of the first frame gets the arrival time. At 1200 S/s the one before it lies
    // 1000 / 1200 = 0.833 ms earlier.
    EXPECT_NEAR(dev->params[BRV_PRESSURE].time, 2000.0, 1e-9);
    f = frame(12, 102, {3.0f});
    p = reinterpret_cast<const uint8_t*>(f.data());
    EXPECT_EQ(BRV_HandleFrame(dev.get(), p, static_cast<uint32_t>(f.size()), 2001.0), 0);
    EXPECT_EQ(dev->params[BRV_SYNC].val.u, 1u);
    // Counter 102 follows 100 and 101, so the sample is placed one period after the last, at
    // 2000.833, and the arrival time 2001 is not used.
    EXPECT_NEAR(dev->params[BRV_PRESSURE].time, 2000.0 + 1000.0 / 1200, 1e-9);
    EXPECT_EQ(dev->params[BRV_PRESSURE].val.d, 3.0);
    // A skipped counter restarts the axis at now - span.
    f = frame(12, 200, {4.0f});
    p = reinterpret_cast<const uint8_t*>(f.data());
    EXPECT_EQ(BRV_HandleFrame(dev.get(), p, static_cast<uint32_t>(f.size()), 3000.0), 0);
    EXPECT_EQ(dev->params[BRV_SYNC].val.u, 2u);
    // Counter 103 was due and 200 came. The new frame holds a single sample, so its span is 0 and
    // the sample falls on the arrival time itself.
    EXPECT_NEAR(dev->params[BRV_PRESSURE].time, 3000.0, 1e-9);
    // Other registers and short frames.
    std::string other = vsim::netmod::EncodeA(DLA_MAGIC_REPLY, 0, 291, std::string(24, '\0'));
    EXPECT_EQ(BRV_HandleFrame(dev.get(), reinterpret_cast<const uint8_t*>(other.data()),
                              static_cast<uint32_t>(other.size()), 1.0),
              ERROR_UNKNOWN_PROPERTY);
    std::string shortFrame = vsim::netmod::EncodeA(DLA_MAGIC_REPLY, 0, 290, std::string(23, '\0'));
    EXPECT_EQ(BRV_HandleFrame(dev.get(), reinterpret_cast<const uint8_t*>(shortFrame.data()),
                              static_cast<uint32_t>(shortFrame.size()), 1.0),
              ERROR_INVALID_DATA);
}

TEST(GaugeReport, FieldsAreReplacedAndPadded) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{DEV_Create(BRV_Create), DEV_Free};
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(BRV_SetReportField(dev.get(), 2, "abc", 3), 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[BRV_REPORT].val.blob.data), L"||abc|||||");
    // Field 9 lies beyond the usual eight, so the text grows to nine bars. The given length 5 is
    // an upper limit: the text ends at its terminating zero after one character.
    EXPECT_EQ(BRV_SetReportField(dev.get(), 9, "z", 5), 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[BRV_REPORT].val.blob.data), L"||abc|||||||z");
    // The field number has an upper bound as well, since each further field would lengthen the
    // text by a bar.
    EXPECT_EQ(BRV_SetReportField(dev.get(), 999, "z", 1), ERROR_INVALID_PARAMETER);
}

// One thread replaces fields while the other copies the text. None of the fields written contains
// a bar, so a whole text has exactly seven, and any other number means the copy was made during a
// change.
TEST(GaugeReport, TheTextIsReadWholeWhileTheWorkerReplacesAField) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{DEV_Create(BRV_Create), DEV_Free};
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(BRV_SetReportField(dev.get(), 7, "", 0), 0);  // all eight sections
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread worker([&] {
        for (int i = 0; !stop.load(); ++i) {
            BRV_SetReportField(dev.get(), i % 8, i % 2 ? "A:1;" : "B:22;", 5);
            writes.fetch_add(1);
        }
    });
    int torn = 0;
    // Goes on until there have been at least 2000 reads and 2000 writes, so the test cannot finish
    // before the worker has really run alongside.
    for (int i = 0; i < 2000 || writes.load() < 2000; ++i) {
        const std::wstring text = BRV_ReportText(dev.get());
        if (std::count(text.begin(), text.end(), L'|') != 7) ++torn;
    }
    // The worker has to be stopped and joined before the function ends; destroying a thread that
    // is still joinable ends the program.
    stop = true;
    worker.join();
    EXPECT_EQ(torn, 0);
}

// Compares the rows made from a report with what is expected. Bars separate sections and
// semicolons end entries; a section without entries gets no heading, and headings are not counted
// in the result.
TEST(GaugeReport, RowsOfTheReportText) {
    struct Case {
        const wchar_t* report;
        int entries;
        std::vector<std::pair<uint32_t, std::wstring>> rows;
    };
    // Kept in a variable of its own because the case below stores only a pointer to its
    // characters. Its ten values show the line break after the eighth.
    const std::wstring many = L"V:1,2,3,4,5,6,7,8,9,10;";
    // In the second case, sections 0 and 2 hold two entries and one, giving 3. In the third, X
    // stands after ten bars, past the named sections, and so comes under "Other"; "trailing" has
    // no closing semicolon and is dropped.
    const Case cases[] = {
        {L"|||||||", 0, {{0x1011, L"Report list  (0)"}, {0x20000, L"3000\t5000"}}},
        {L"Name:1,2;Plain;||Cal;|", 3,
         {{0x1011, L"Report list  (3)"},
          {0x20000, L"3000\t5000"},
          {0x1000010, L"General"},
          {0, L"Name:\t1,2"},
          {0, L"Plain\t"},
          {0x1000010, L"Parameters"},
          {0, L"Cal\t"}}},
        {L"||||||||||X;trailing", 1,
         {{0x1011, L"Report list  (1)"}, {0x20000, L"3000\t5000"}, {0x1000010, L"Other"}, {0, L"X\t"}}},
        {many.c_str(), 1,
         {{0x1011, L"Report list  (1)"},
          {0x20000, L"3000\t5000"},
          {0x1000010, L"General"},
          {0, L"V:\t1,2,3,4,5,6,7,8,\n\t9,10"}}},
    };
    for (const Case& c : cases) {
        ItemList* list = LST_Create(DLA_CodeTextItemProc);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(BRV_BuildReportList(list, c.report), c.entries) << c.report;
        // Must end the test on a mismatch, as the loop below uses the list's count to index the
        // expected rows.
        ASSERT_EQ(LST_Count(list), c.rows.size()) << c.report;
        for (uint32_t i = 0; i < LST_Count(list); ++i) {
            void* data = nullptr;
            LST_GetData(LST_NodeAt(list, i), &data);
            const auto* row = static_cast<const DLA_CodeTextItem*>(data);
            EXPECT_EQ(row->code, c.rows[i].first) << i;
            EXPECT_EQ(std::wstring(row->text), c.rows[i].second) << i;
        }
        LST_Destroy(list);
    }
}

TEST(GaugeTexts, StatesErrorsAndWarnings) {
    EXPECT_STREQ(BRV_StateText(0), L"Bootloader");
    EXPECT_STREQ(BRV_StateText(4), L"Ready");
    // A state without a name shows its number, while unknown errors and warnings get a fixed text.
    EXPECT_STREQ(BRV_StateText(9), L"Unknown (9)");
    EXPECT_STREQ(BRV_ErrorText(8), L"Overpressure!");
    EXPECT_STREQ(BRV_ErrorText(6), L"Unknown error!");
    EXPECT_STREQ(BRV_WarningText(9), L"Analog output underflow.");
    EXPECT_STREQ(BRV_WarningText(0), L"Unknown warning!");
    // Six bits are set and the limit is five: the numbers are written from the highest down, 9, 8,
    // 4, 3, 2, and the dots stand for the remaining bit 1.
    const uint32_t bits[2] = {(1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 8) | (1u << 9), 0};
    wchar_t text[64];
    DLA_FormatBitNumbers(bits, text, 5);
    EXPECT_STREQ(text, L"9,8,4,3,2,...");
}

namespace {

// The same driver on a serial line: the simulated gauge sits on a pty, which is made known to the
// driver as a COM port.
class SerialGauge : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before COM_Startup, so that configuration looked up under this variable comes from
        // the temporary folder and not from the user's own.
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
        drvtest::UseQuietPeers();
        UseTestTimes();
        COM_Startup();
        ASSERT_TRUE(gauge.Start());
        gauge.SetClockScale(4);  // its stream four times faster, as on TCP
        // Possible only after the gauge has started, as the path of its pty is not known before.
        vtest::MapComPorts(tmp, {{kComPort, gauge.path()}});
        dev.reset(DEV_Create(BRV_Create));
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = kComPort;
    }
    void TearDown() override {
        if (dev) {
            if (dev->initialised) DEV_Deinit(dev.get(), &progress);
            dev->ops.OpClose(dev.get());
        }
        // Freed explicitly, before the gauge stops and the port layer shuts down; left to the
        // member's destructor, the device would outlive both.
        dev.reset();
        gauge.Stop();
        COM_Shutdown();
        UseProgramTimes();
    }
    static constexpr int kComPort = 6;
    vtest::TempDir tmp;
    vsim::GaugeSim gauge;
    DeviceProgress progress{1, 0, nullptr};
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

}  // namespace

TEST_F(SerialGauge, IdentificationTriesTwiceOnASerialLine) {
    ASSERT_EQ(dev->ops.OpOpen(dev.get()), 0);
    // Silent for the first identification request only. The second try is answered, so the call
    // succeeds and the gauge has counted two requests; over TCP there is a single try.
    gauge.SetFrameFault(0, vsim::netmod::FrameFault::Silent().Times(1));
    wchar_t model[64] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev.get(), model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"BAROVEL1-60-A1");
    EXPECT_EQ(gauge.Count(0), 2);
    // A gauge of another family is not taken.
    vsim::GaugeIdentity other;
    other.name = "MANOVEL";
    gauge.SetIdentity(other);
    EXPECT_EQ(dev->ops.OpIdentify(dev.get(), model, nullptr, nullptr, nullptr), 0);
}

TEST_F(SerialGauge, StreamsOverThePty) {
    // The pressure creeps up by 0.001 per 1000 ms, so the tolerance of 0.01 below covers the first
    // 10000 ms.
    gauge.SetPressure([](double ms) { return 1.0 + ms / 1e6; });
    ASSERT_EQ(dev->ops.OpOpen(dev.get()), 0);
    ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
    // Calls the driver's own start, without the window that DEV_Init takes, and is matched by
    // OpDeinit at the end.
    ASSERT_EQ(dev->ops.OpInit(dev.get(), &progress), 0);
    const double t0 = CLK_NowMs();
    // The receive thread publishes these records while the test reads them.
    while (CLK_NowMs() - t0 < 3000 && DRV_PeekStatus(&dev->params[BRV_PRESSURE]) != 0) Sleep(20);
    // Both loops measure from t0, so together they take about 5 s at most. The time is checked
    // besides the packets because it is set only when a sample has been stored.
    while (CLK_NowMs() - t0 < 5000 &&
           (DRV_PeekWord(&dev->params[BRV_PACKETS]) <= 1 ||
            std::atomic_ref<double>(dev->params[BRV_PRESSURE].time).load() == 0))
        Sleep(5);
    EXPECT_EQ(DRV_PeekStatus(&dev->params[BRV_PRESSURE]), 0u);
    EXPECT_NEAR(DRV_PeekValue(&dev->params[BRV_PRESSURE]), 1.0, 0.01);
    EXPECT_GT(DRV_PeekWord(&dev->params[BRV_PACKETS]), 1u);
    EXPECT_EQ(dev->ops.OpDeinit(dev.get(), &progress), 0);
    EXPECT_FALSE(gauge.Streaming());
}

TEST_F(Gauge, EmptyReportAndAutomaticUnit) {
    Open();
    // A header of zero lengths: done in one step, the text untouched.
    uint32_t done = 0;
    EXPECT_EQ(BRV_ReadReportStep(dev.get(), BRV_REPORT_READ | BRV_REPORT_RESTART, &done), 0);
    EXPECT_EQ(done, 1u);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[BRV_REPORT].val.blob.data), L"|||||||");
    // With nothing announced by the header, the register with the report's text must not be asked
    // for at all.
    EXPECT_EQ(gauge.Count(353), 0);

    // "Auto" follows the program's pressure unit: hPa sets the gauge to kPa.
    const DefaultUnits saved = DEV_GetDefaultUnits();
    DefaultUnits units = saved;
    units.index[UNIT_FindQuantity(L"pressure")] = 4;  // hPa
    DEV_SetDefaultUnits(&units);
    // Gives the driver a way to ask for the program's default unit. The hooks are taken out again
    // while this local structure still exists, and before the checks, so a failed check cannot
    // leave them set.
    DeviceUnitHooks hooks{};
    hooks.getDefaultUnit = UNIT_GetDefaultUnit;
    DEV_SetUnitHooks(&hooks);
    ParamValue v{};
    // The 1 is ignored in automatic mode: the gauge receives 3, the unit derived from hPa. In
    // manual mode below, the same 1 reaches the display block unchanged.
    v.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), BRV_PUNIT, &v), 0);
    DEV_SetDefaultUnits(&saved);
    DEV_SetUnitHooks(nullptr);
    EXPECT_EQ(gauge.Block(275)[0], 3);
    dev->params[BRV_UNIT_MODE].val.u = 1;
    // A preset changes only the driver's copy of the block, so it is checked in the device's state
    // and not at the gauge.
    EXPECT_EQ(dev->ops.OpPreset(dev.get(), BRV_PUNIT, &v), 0);
    EXPECT_EQ(BRV_State(dev.get())->displayBlock[0], 1);
}
