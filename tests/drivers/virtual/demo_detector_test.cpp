// The demo detector: its description and tables, writes and their ranges,
// autozero, signal queries, dynamic names, the simulated values, and the
// generator thread run by the framework's initiation with real queues, run
// clock events, a disabled channel and deinitiation.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/virtual/demo_detector.h"
#include "foundation/clock.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"

namespace {

struct DeviceDeleter {
    void operator()(DeviceContext* dev) const {
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        DEV_Free(dev);
    }
};
using DevicePtr = std::unique_ptr<DeviceContext, DeviceDeleter>;

// The generator's clock: it stands still until the test moves it on. Reads
// from any thread but the test's are counted, so that the test knows when
// the generator has run a whole pass at the time it set.
std::atomic<double> g_now{0};
std::atomic<int> g_generatorReads{0};
std::thread::id g_testThread;

double SteppedNow() {
    // Counted before the time is read: a read counted after the test moved
    // the clock sees the new time.
    if (std::this_thread::get_id() != g_testThread) g_generatorReads.fetch_add(1);
    return g_now.load();
}

class DemoDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        CLK_Init();
        // The generator's passes 1 ms apart instead of 60 to 100, and the
        // preparation's posts at a tenth of their pace; the points keep
        // their rate on the stepped clock.
        DRV_SetTimeScale(0.01);
        DEV_SetPaceScale(0.1);
        g_testThread = std::this_thread::get_id();
        g_now = 1000000.0;
        DEMO_SetClock(SteppedNow);
        dev.reset(DEV_Create(DEMO_Create));
        ASSERT_NE(dev, nullptr);
        st = DEMO_GetState(dev.get());
        ASSERT_NE(st, nullptr);
    }
    int Write(int index, double d) {
        ParamValue v{};
        v.d = d;
        return dev->ops.OpWrite(dev.get(), index, &v);
    }
    int WriteU(int index, uint32_t u) {
        ParamValue v{};
        v.u = u;
        return dev->ops.OpWrite(dev.get(), index, &v);
    }
    void TearDown() override {
        dev.reset();
        DEMO_SetClock(nullptr);
        DRV_SetTimeScale(1.0);
        DEV_SetPaceScale(1.0);
    }
    // Moves the generator's clock on by ms and waits until the generator has
    // run a whole pass at the new time: a pass reads the clock as it starts
    // and again after it has queued its points, so the third read after the
    // move ends a pass that started after it.
    void Step(double ms) {
        g_now.store(g_now.load() + ms);
        const int from = g_generatorReads.load();
        const double end = CLK_NowMs() + 5000;
        while (g_generatorReads.load() - from < 3 && CLK_NowMs() < end) Sleep(1);
    }
    // Every point queued for a channel, in queue order.
    std::vector<std::pair<double, double>> Drain(int channel) {
        std::vector<std::pair<double, double>> out;
        DataQueueUse use(&dev->params[DEMO_SIGNAL_A + channel]);
        DataBlock b{};
        while (use.queue() && DEV_PopDataBlock(use.queue(), &b)) {
            for (uint32_t i = 0; i < b.count; ++i) out.emplace_back(b.times[i], b.values[i]);
            DEV_FreeDataBlock(&b);
        }
        return out;
    }
    // Drains both channels, channel 0 first, onto a and b, moving the
    // generator's clock on by 250 ms after each drain, until a holds more
    // than `points` points or limitMs of real time passed.
    void DrainUntil(std::vector<std::pair<double, double>>& a, std::vector<std::pair<double, double>>& b,
                    size_t points, double limitMs = 5000) {
        const double end = CLK_NowMs() + limitMs;
        for (;;) {
            for (const auto& p : Drain(0)) a.push_back(p);
            for (const auto& p : Drain(1)) b.push_back(p);
            if (a.size() > points || CLK_NowMs() > end) return;
            Step(250);
        }
    }
    DevicePtr dev;
    DemoState* st = nullptr;
};

TEST_F(DemoDetectorTest, DescribesItselfAndIdentifies) {
    DeviceInfo info{};
    ASSERT_EQ(DEV_CallInfo(DEMO_Info, &info), 1);
    EXPECT_STREQ(info.id, L"DEMO-DETECTOR");
    EXPECT_STREQ(info.name, L"DEMO-DETECTOR");  // no name of its own
    EXPECT_STREQ(info.version, L"1.0");
    EXPECT_STREQ(info.title, L"Demo Device");
    EXPECT_STREQ(info.maker, L"Tavo");
    EXPECT_EQ(info.typeMask, 0x3000001u);
    EXPECT_EQ(DEMO_Info(nullptr, nullptr), 0);
    EXPECT_EQ(DEMO_Create(nullptr, 0), ERROR_INVALID_HANDLE);

    wchar_t model[64] = L"", second[64] = L"", firmware[64] = L"", serial[64] = L"";
    EXPECT_EQ(dev->ops.OpIdentify(dev.get(), model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"DEMO-DETECTOR");
    EXPECT_STREQ(second, L"demo");
    EXPECT_STREQ(firmware, L"1.0");
    EXPECT_STREQ(serial, L"n/a");
    EXPECT_STREQ(DEV_GetSerial(dev.get()), L"n/a");
    EXPECT_EQ(dev->ops.OpIdentify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);

    EXPECT_EQ(dev->link.type, COML_USERID);
    EXPECT_TRUE(dev->link.kinds & COMK_USERID);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_STREQ(dev->link.userId, L"#1");
    EXPECT_EQ(dev->color, 255u);
    EXPECT_EQ(dev->interval, 100);
    EXPECT_EQ(dev->interval2, 500);
    EXPECT_EQ(dev->minInterval, 5);
    EXPECT_EQ(dev->selfTimed, 1u);
    EXPECT_EQ(dev->readAllAtOnce, 1u);
    EXPECT_STREQ(dev->dnFormat, L"Abs {wl}");
    ASSERT_EQ(dev->actionCount, 2);
    EXPECT_STREQ(dev->actions[0].label, L"Make autozero");
    EXPECT_STREQ(dev->actions[1].label, L"Make a test");
    EXPECT_EQ(dev->ops.OpSearch, nullptr);
    EXPECT_EQ(dev->ops.OpOpen, nullptr);
    EXPECT_EQ(dev->ops.OpPrepare, nullptr);
}

TEST_F(DemoDetectorTest, FortyOneRecordsWithTheNamedOnesAtTheirIndices) {
    ASSERT_EQ(dev->paramCount, 41);
    struct Named {
        int index;
        const wchar_t* name;
        const wchar_t* suffix;
        uint32_t flags;
        uint32_t type;
    };
    const Named named[] = {
        {1, L"Simulation mode", L"", 0x3, DVT_UINT},     {4, L"Sample rate", L"", 0x203083, DVT_DOUBLE},
        {5, L"Lamp", L"", 0x8, DVT_BOOL},                 {11, L"Wavelength", L" A", 0x10308B, DVT_DOUBLE},
        {12, L"Wavelength", L" B", 0x10308B, DVT_DOUBLE}, {21, L"Signal", L" A", 0x300110, DVT_DOUBLE},
        {22, L"Signal", L" B", 0x300110, DVT_DOUBLE},     {31, L"Status", L"", 0x805, DVT_UINT},
        {35, L"Initial lamp state", L"", 0x2003, DVT_UINT}, {40, L"t_all", L"", 0x4000, DVT_BLOB},
    };
    for (int i = 0; i < 41; ++i) {
        const ParamRecord& r = dev->params[i];
        const Named* n = nullptr;
        for (const Named& k : named)
            if (k.index == i) n = &k;
        SCOPED_TRACE(i);
        if (!n) {
            EXPECT_STREQ(r.label, L"");
            EXPECT_EQ(r.flags, 0u);
            continue;
        }
        EXPECT_STREQ(r.label, n->name);
        EXPECT_STREQ(r.suf, n->suffix);
        EXPECT_EQ(r.flags, n->flags);
        EXPECT_EQ(r.type, n->type);
    }
    EXPECT_DOUBLE_EQ(dev->params[4].val.d, 10.0);
    EXPECT_DOUBLE_EQ(dev->params[11].val.d, 254.0);
    EXPECT_DOUBLE_EQ(dev->params[12].val.d, 280.0);
    EXPECT_EQ(dev->params[35].val.u, 1u);
    EXPECT_STREQ(dev->params[21].unit, L"mAU");
    EXPECT_STREQ(dev->params[21].quant, L"absorbance");
    ASSERT_EQ(dev->signalCount, 2);
    EXPECT_EQ(dev->signals[0].pidx, 21);
    EXPECT_EQ(dev->signals[1].pidx, 22);
    // A fresh state: rate 0, lamp off.
    EXPECT_EQ(st->rate.load(), 0.0);
    EXPECT_EQ(st->lampOn.load(), 0);
}

TEST_F(DemoDetectorTest, WritesKeepTheirRangesAndRefuseTheRest) {
    struct Case {
        int index;
        double value;
        int result;
    };
    const Case cases[] = {
        {DEMO_RATE, 0.01, 0},      {DEMO_RATE, 10000.0, 0},  {DEMO_RATE, 0.0099, 2},
        {DEMO_RATE, 10000.1, 2},   {DEMO_WAVELENGTH_A, 200, 0}, {DEMO_WAVELENGTH_B, 800, 0},
        {DEMO_WAVELENGTH_A, 199.9, 2}, {DEMO_WAVELENGTH_B, 800.01, 2}, {13, 1, 87},
        {14, 1, 87},                {DEMO_SIMMODE, 1, 1},     {DEMO_STATUS, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        SCOPED_TRACE(c.value);
        const double rateBefore = st->rate.load();
        const double wlBefore[2] = {st->wavelength[0].load(), st->wavelength[1].load()};
        EXPECT_EQ(Write(c.index, c.value), c.result);
        if (c.result == 0 && c.index == DEMO_RATE) {
            EXPECT_EQ(st->rate.load(), c.value);
        } else if (c.result == 0) {
            EXPECT_EQ(st->wavelength[c.index - DEMO_WAVELENGTH_A].load(), c.value);
        }
        if (c.result != 0) {
            EXPECT_EQ(st->rate.load(), rateBefore);
            EXPECT_EQ(st->wavelength[0].load(), wlBefore[0]);
            EXPECT_EQ(st->wavelength[1].load(), wlBefore[1]);
        }
    }
    // The lamp takes the low word of the value.
    EXPECT_EQ(WriteU(DEMO_LAMP, 0x10000), 0);
    EXPECT_EQ(st->lampOn.load(), 0);
    EXPECT_EQ(WriteU(DEMO_LAMP, 1), 0);
    EXPECT_EQ(st->lampOn.load(), 1);

    // Reads refresh the records from the state.
    EXPECT_EQ(dev->ops.OpRead(dev.get(), DEMO_STATUS), 0);
    EXPECT_EQ(dev->params[DEMO_STATUS].val.u, 1u);
    EXPECT_EQ(dev->params[DEMO_LAMP].val.u, 1u);
    EXPECT_EQ(dev->params[DEMO_WAVELENGTH_B].val.d, st->wavelength[1].load());
    EXPECT_EQ(dev->ops.OpRead(dev.get(), 23), 87);
    EXPECT_EQ(dev->ops.OpRead(dev.get(), 24), 87);
    EXPECT_EQ(dev->ops.OpRead(dev.get(), 35), 1);
    dev->params[DEMO_SIGNAL_A].status = 5;
    EXPECT_EQ(dev->ops.OpRead(dev.get(), DEMO_SIGNAL_A), 5);
}

TEST_F(DemoDetectorTest, AutozeroNeedsTheLampAndTakesTheLastValues) {
    dev->params[DEMO_SIGNAL_A].val.d = 12.5;
    dev->params[DEMO_SIGNAL_B].val.d = -3.25;
    EXPECT_EQ(dev->ops.OpAutozero(dev.get()), 1);
    EXPECT_EQ(dev->ops.OpAction(dev.get(), 0), 1);
    EXPECT_EQ(st->zero[0].load(), 0.0);
    st->lampOn = 1;
    EXPECT_EQ(dev->ops.OpAction(dev.get(), 0), 0);
    EXPECT_EQ(st->zero[0].load(), 12.5);
    EXPECT_EQ(st->zero[1].load(), -3.25);
    EXPECT_EQ(dev->ops.OpAction(dev.get(), 1), 2);  // "Make a test"
    EXPECT_EQ(dev->ops.OpAction(dev.get(), 7), 0);
    // Every operation answers 6 for a null device.
    EXPECT_EQ(dev->ops.OpAutozero(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpRead(nullptr, DEMO_RATE), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpWrite(nullptr, DEMO_RATE, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpAction(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpValidate(nullptr, -1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpInit(nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpDeinit(nullptr, nullptr), ERROR_INVALID_HANDLE);
    // The spectrum command is offered and does nothing.
    EXPECT_EQ(dev->ops.OpEvent(dev.get(), DEVE_SPECTRUM | DEVE_QUERY, 0), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev.get(), DEVE_SPECTRUM, 0), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev.get(), DEVE_LAMPS, 1), 0);
}

TEST_F(DemoDetectorTest, GetSignalReportsTheRecordState) {
    double v = 0, t = 0;
    DataQueue* q = reinterpret_cast<DataQueue*>(1);
    EXPECT_EQ(dev->ops.OpGetSignal(dev.get(), 0, 2, &v, &t, &q), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(dev->ops.OpGetSignal(nullptr, 0, 0, &v, &t, &q), ERROR_INVALID_HANDLE);
    dev->params[DEMO_SIGNAL_B].val.d = 7.5;
    dev->params[DEMO_SIGNAL_B].time = 1234;
    dev->params[DEMO_SIGNAL_B].status = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev.get(), 0, 0x30001, &v, &t, &q), 0);  // the low 16 bits count
    EXPECT_EQ(v, 7.5);
    EXPECT_EQ(t, 1234);
    EXPECT_EQ(q, nullptr);  // not initialised: no queue yet
    EXPECT_EQ(dev->ops.OpGetSignal(dev.get(), 0, 0, nullptr, nullptr, nullptr), 0);
}

TEST_F(DemoDetectorTest, DynamicNamesFromTheFormat) {
    EXPECT_EQ(dev->dnAvailable, 1u);
    dev->dnUse = 0;
    EXPECT_EQ(dev->ops.OpValidate(dev.get(), -1), 1);
    EXPECT_STREQ(dev->signals[0].label, L"");
    dev->dnUse = 1;
    EXPECT_EQ(dev->ops.OpValidate(dev.get(), -1), 1);
    EXPECT_STREQ(dev->signals[0].label, L"Abs 254nm");
    EXPECT_STREQ(dev->signals[1].label, L"Abs 280nm");
    // Every placeholder, and an empty format falling back to the default.
    DEV_SetLabel(dev.get(), L"Bench 2");
    std::wcscpy(dev->dnFormat, L"{ch}|{dl}|{sn}|{wl}");
    dev->ops.OpValidate(dev.get(), -1);
    EXPECT_STREQ(dev->signals[1].label, L"B|Bench 2|<sn>|280nm");
    dev->ops.OpIdentify(dev.get(), nullptr, nullptr, nullptr, nullptr);
    dev->label[0] = 0;
    dev->ops.OpValidate(dev.get(), -1);
    EXPECT_STREQ(dev->signals[0].label, L"A|DEMO-DETECTOR|n/a|254nm");
    dev->dnFormat[0] = 0;
    dev->params[DEMO_WAVELENGTH_A].val.d = 487.6;
    dev->ops.OpValidate(dev.get(), -1);
    EXPECT_STREQ(dev->signals[0].label, L"Abs 488nm");

    wchar_t buffer[4];
    EXPECT_EQ(DEMO_NamePart(dev.get(), 2, 0, buffer, 4), 0);
    EXPECT_EQ(DEMO_NamePart(dev.get(), 0, 0, nullptr, 4), 0);
    EXPECT_EQ(DEMO_NamePart(dev.get(), 1, 1, buffer, 4), 1);
    EXPECT_STREQ(buffer, L"280");  // cut to the buffer, always terminated
}

TEST_F(DemoDetectorTest, SimulatedValuesFollowThePeakProgramAndTheLamp) {
    st->wavelength[0] = 254.0;
    st->wavelength[1] = 280.0;
    // Lamp off: only the noise steps.
    for (int i = 0; i < 200; ++i) {
        const double v = DEMO_SignalValue(st, i & 1, 3.0);
        ASSERT_GE(v, -0.005 - 1e-12);
        ASSERT_LE(v, 0.005 + 1e-12);
        ASSERT_NEAR(std::round(v * 1000), v * 1000, 1e-9);  // eleven equal steps
    }
    st->lampOn = 1;
    st->clockMode = DEMOCLK_RUNNING;
    EXPECT_NEAR(DEMO_SignalValue(st, 0, 3.0), 537.73, 0.005 + 1e-9);
    EXPECT_NEAR(DEMO_SignalValue(st, 1, 3.0), 1373.9, 0.005 + 1e-9);
    st->zero[0] = 37.73;
    EXPECT_NEAR(DEMO_SignalValue(st, 0, 3.0), 500.0, 0.005 + 1e-9);
    st->zero[0] = 0.0;
    // Idle: the slow baseline wave.
    st->clockMode = DEMOCLK_IDLE;
    EXPECT_NEAR(DEMO_SignalValue(st, 0, 0.5), 0.003, 0.005 + 1e-9);
    EXPECT_NEAR(DEMO_SignalValue(st, 1, 1.5), -0.003, 0.005 + 1e-9);
    // The spectrum's landmarks and its ends.
    EXPECT_DOUBLE_EQ(DEMO_LampFactor(199.4), 989.57);
    EXPECT_DOUBLE_EQ(DEMO_LampFactor(253.6), 537.73);
    EXPECT_DOUBLE_EQ(DEMO_LampFactor(284), 1401.67);
    EXPECT_DOUBLE_EQ(DEMO_LampFactor(224), 36.29);
    EXPECT_DOUBLE_EQ(DEMO_LampFactor(732), -0.36);
    EXPECT_DOUBLE_EQ(DEMO_LampFactor(950), 0.0);
    // A window bound belongs to the window; outside every window nothing.
    EXPECT_NEAR(DEMO_PeakSum(60.0), 0.1, 1e-12);
    EXPECT_NEAR(DEMO_PeakSum(10.05), 0.2 * std::exp(-0.125), 1e-12);
    EXPECT_EQ(DEMO_PeakSum(65.01), 0.0);
}

TEST_F(DemoDetectorTest, RunClockCountsWithoutPauses) {
    DEMO_ClockStart(dev.get(), 1000.0);
    EXPECT_DOUBLE_EQ(DEMO_RunMinutes(st, 61000.0), 1.0);
    DEMO_ClockPause(dev.get(), 61000.0);
    EXPECT_DOUBLE_EQ(DEMO_RunMinutes(st, 200000.0), 1.0);
    DEMO_ClockResume(dev.get(), 121000.0);
    EXPECT_DOUBLE_EQ(DEMO_RunMinutes(st, 181000.0), 2.0);
    DEMO_ClockEnd(dev.get(), 181000.0);
    EXPECT_EQ(st->clockMode.load(), DEMOCLK_IDLE);
    EXPECT_DOUBLE_EQ(DEMO_RunMinutes(st, 61000.0), 1.0);  // idle counts from the origin
    DEMO_ClockReady(dev.get(), 500.0);
    EXPECT_EQ(st->pausedTotal.load(), 0.0);
    EXPECT_DOUBLE_EQ(DEMO_RunMinutes(st, 60500.0), 1.0);
    DEMO_ClockStart(nullptr, 1.0);  // no device: nothing happens
}

TEST_F(DemoDetectorTest, GeneratorFillsBothQueuesEvenlyAndStopsAtDeinit) {
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 1, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(st->lampOn.load(), 1);  // "Initial lamp state" On
    EXPECT_EQ(st->rate.load(), 10.0); // prepared from the records
    // The preparation's start-up writes go through the request worker.
    for (int i = 0; i < 1000 && st->wavelength[1].load() != 280.0; ++i) Sleep(1);
    EXPECT_EQ(st->wavelength[1].load(), 280.0);
    ASSERT_EQ(Write(DEMO_RATE, 1000.0), 0);
    Drain(0);
    Drain(1);
    const double t0 = g_now.load();
    std::vector<std::pair<double, double>> a, b;
    DrainUntil(a, b, 200);
    const double elapsed = g_now.load() - t0;
    ASSERT_GT(a.size(), 200u);
    // At most one pass of the generator (its catch-up on a loaded machine)
    // beyond the points the elapsed time holds.
    EXPECT_LT(a.size(), static_cast<size_t>(elapsed * 1.0) + 200);
    // Queue 1 is drained a moment after queue 0, so it may hold the points
    // of that moment too; the points both hold are the same points.
    ASSERT_GE(b.size() + 2, a.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) ASSERT_EQ(a[i].first, b[i].first) << i;
    for (size_t i = 1; i < a.size(); ++i) ASSERT_NEAR(a[i].first - a[i - 1].first, 1.0, 1e-6);
    // The records carry the newest point.
    double v = 0, t = 0;
    DataQueue* q = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev.get(), 0, 0, &v, &t, &q), 0);
    EXPECT_NE(q, nullptr);
    EXPECT_GE(t, a.back().first);

    // Paused: nothing is produced, and the resume does not catch up.
    DEMO_ClockStart(dev.get(), g_now.load());
    DEMO_ClockPause(dev.get(), g_now.load());
    Step(0);  // the pass under way ends
    Drain(0);
    // Long enough for a generator that ignored the pause to give more points
    // than the bound.
    Step(120);
    EXPECT_LE(Drain(0).size(), 70u);  // at most the pass that was under way
    const double resumed = g_now.load();
    DEMO_ClockResume(dev.get(), resumed);
    std::vector<std::pair<double, double>> after, unused;
    DrainUntil(after, unused, 0);
    ASSERT_FALSE(after.empty());
    EXPECT_GE(after.front().first, resumed - 70);

    // A disabled channel gets no blocks.
    std::atomic_ref<uint32_t>(dev->signals[1].disabled).store(1);
    Step(0);  // a pass that saw the channel still enabled ends
    Drain(1);
    // Channel 0 shows the passes ran.
    std::vector<std::pair<double, double>> a2, b2;
    DrainUntil(a2, b2, 0);
    EXPECT_TRUE(b2.empty());
    EXPECT_FALSE(a2.empty());

    DeviceProgress down{1, 0, nullptr};
    EXPECT_EQ(DEV_Deinit(dev.get(), &down), 0);
    EXPECT_EQ(st->stream.thread, nullptr);
    EXPECT_EQ(st->stream.stop, nullptr);
}

TEST_F(DemoDetectorTest, InitialLampOffGivesOnlyNoise) {
    dev->params[DEMO_INITLAMP].val.u = 0;
    ASSERT_EQ(DEV_Init(dev.get(), nullptr, 1, nullptr), 0);
    std::vector<std::pair<double, double>> a, b;
    DrainUntil(a, b, 1);
    ASSERT_FALSE(a.empty());
    for (const auto& p : a) EXPECT_LE(std::fabs(p.second), 0.005 + 1e-12);
    EXPECT_EQ(dev->ops.OpAutozero(dev.get()), 1);
    EXPECT_EQ(DEV_Deinit(dev.get(), nullptr), 0);
}

}  // namespace
