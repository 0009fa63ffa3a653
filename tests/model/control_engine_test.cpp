// The control engine driven tick by tick with chosen run times: rows apply
// at their times through the devices' request workers, gradients
// interpolate, write groups go out as one write, repeat blocks run, action
// codes reach the station window, the control module is fed; and once with
// the real 20 ms multimedia timer.
#include "model/control_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "model/station_commands.h"
#include "testdrivers/control_test_device.h"
#include "devices/device_params.h"
#include "devices/station_messages.h"
#include "methoddlg/method_services.h"
#include "model/control_config.h"
#include "model/control_validation.h"

namespace {

using namespace ctltest;
using Lines = std::vector<std::string>;

uint64_t D(double v) {
    uint64_t c;
    std::memcpy(&c, &v, sizeof c);
    return c;
}

// A pump, a configuration bound to it and a station window.
struct Engine : ::testing::Test {
    Recorder r;
    Devices devs;
    DeviceContext* pump = nullptr;
    ControlConfig c;
    Window w;

    void SetUp() override {
        CTL_Init(&c);
        pump = devs.Add(MakePump(r, L"Pump"));
        ASSERT_NE(nullptr, pump);
        ASSERT_NE(nullptr, w.hwnd());
    }
    void TearDown() override {
        CTL_Stop(&c);
        CTL_Clear(&c, 0);
    }
    void Column(uint32_t fidx, uint32_t type, uint32_t mode = 0, uint8_t prec = 0) {
        TableColumn col{};
        col.didx = 0;
        col.fidx = fidx;
        col.vartype = type;
        col.varmode = mode;
        col.varprec = prec;
        ASSERT_EQ(0, CTL_InsertColumn(&c, 0xFFFFFFFFu, &col));
    }
    // A row with its cells (doubles for double columns, else the low word).
    void Row(double t, std::vector<double> cells, uint32_t kind = CTLROW_NORMAL, uint32_t action = 0,
             const wchar_t* note = L"") {
        ASSERT_EQ(0, CTL_InsertRow(&c, 0xFFFFFFFFu, t, kind, action, note));
        const uint32_t row = c.rowCount - 1;
        for (uint32_t i = 0; i < cells.size() && i < c.columnCount; ++i) {
            const uint64_t x = c.columns[i].vartype == DVT_DOUBLE ? D(cells[i])
                                                                  : static_cast<uint32_t>(static_cast<int64_t>(cells[i]));
            ASSERT_EQ(0, CTL_SetCell(&c, row, i, static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32)));
        }
    }
    void Bind() { ASSERT_EQ(1, CTL_BindColumns(&c, &devs.list, nullptr)); }
    void Run() {
        CTL_Start(&c, &devs.list, 0, nullptr);
        CTL_Restart(&c, &devs.list);
    }
    int Tick(double t) { return CTL_Tick(&c, t, &devs.list, w.hwnd(), MDL_PostControlAction); }
    Lines Sent() {
        EXPECT_TRUE(Drain(pump));
        return r.Take();
    }
};

TEST_F(Engine, GradientInterpolatesAndStairsHold) {
    Column(kFlow, DVT_DOUBLE, CTL_MODE_GRADIENT);
    Column(kValve, DVT_UINT);
    Row(0, {1, 3});
    Row(10, {2, 4});
    Bind();
    Run();
    EXPECT_EQ(0, Tick(0.0));  // nothing due yet: the first row is due after 0
    EXPECT_EQ(Lines{}, Sent());
    EXPECT_EQ(1, Tick(1e-9));
    EXPECT_EQ((Lines{"w 0 1", "r 0", "w 1 3", "r 1"}), Sent());
    EXPECT_EQ(1, Tick(5));
    EXPECT_EQ((Lines{"w 0 1.5", "r 0"}), Sent());  // the stairs column holds 3
    EXPECT_EQ(1, Tick(7.5));
    EXPECT_EQ((Lines{"w 0 1.75", "r 0"}), Sent());
    EXPECT_EQ(1, Tick(10.5));
    EXPECT_EQ((Lines{"w 0 2", "r 0", "w 1 4", "r 1"}), Sent());
    EXPECT_EQ(0, Tick(11));  // the table is finished
    EXPECT_EQ(Lines{}, Sent());
}

TEST_F(Engine, GradientRoundsToItsDecimals) {
    Column(kFlow, DVT_DOUBLE, CTL_MODE_GRADIENT, 1);
    Row(0, {1});
    Row(3, {2});
    Bind();
    Run();
    Tick(1e-9);
    Sent();
    Tick(1);
    EXPECT_EQ((Lines{"w 0 1.3", "r 0"}), Sent());
}

TEST_F(Engine, RowsOfTheSameTimeRunInSuccessiveTicks) {
    Column(kValve, DVT_UINT);
    Row(1, {5});
    Row(1, {6});
    Row(1, {7}, CTLROW_QUICK);
    Row(2, {8});
    Bind();
    Run();
    Tick(1.5);
    EXPECT_EQ((Lines{"w 1 5", "r 1"}), Sent());
    Tick(1.51);
    EXPECT_EQ((Lines{"w 1 6", "r 1"}), Sent());
    Tick(1.52);  // the quick row is never run by time
    EXPECT_EQ(Lines{}, Sent());
    Tick(2.5);
    EXPECT_EQ((Lines{"w 1 8", "r 1"}), Sent());
}

TEST_F(Engine, NoWriteJobTextAndUnknownActionsSendNothing) {
    Column(kLocked, DVT_DOUBLE);
    Column(kName, DVT_TEXT);  // not bindable; the engine must still not send it
    Column(CTL_ACTION_COLUMN, DVT_UINT);
    Row(0, {5, 3, 9});
    Row(1, {6, 4, 2});
    c.columns[2].flags = 0;
    Run();
    Tick(0.5);
    EXPECT_EQ(Lines{}, Sent());
    Tick(1.5);
    EXPECT_EQ(Lines{"a 1"}, Sent());
}

TEST_F(Engine, WriteGroupGoesOutThroughItsLeader) {
    Column(kConcA, DVT_DOUBLE);
    Column(kConcB, DVT_DOUBLE);
    Column(kConcC, DVT_DOUBLE);
    Row(0, {10, 20, 70});
    Row(1, {15, 20, 70});
    Bind();
    Run();
    Tick(0.5);
    EXPECT_EQ((Lines{"p 2 10", "p 3 20", "w 4 70", "r 4"}), Sent());
    Tick(0.6);  // between rows nothing differs
    EXPECT_EQ(Lines{}, Sent());
    Tick(1.5);
    EXPECT_EQ((Lines{"p 2 15", "w 4 70", "r 4"}), Sent());
}

int CountMarks(Window& w) { return w.Count(APPM_EXTMARK); }

void RunRepeat(double following, int passes) {
    Recorder r;
    Devices devs;
    devs.Add(MakePump(r, L"Pump"));
    Window w;
    ControlConfig c;
    CTL_Init(&c);
    CTL_InsertRow(&c, 9, 0, CTLROW_NORMAL, 0, nullptr);
    CTL_InsertRow(&c, 9, 1, CTLROW_LOOPSTART, MDL_ACTION_MARK, L"pass");
    CTL_InsertRow(&c, 9, 3, CTLROW_LOOPEND, 0, nullptr);
    CTL_InsertRow(&c, 9, following, CTLROW_NORMAL, MDL_ACTION_AUTOZERO, nullptr);
    CTL_Start(&c, &devs.list, 0, nullptr);
    CTL_Restart(&c, &devs.list);
    for (int k = 1; k <= 1200; ++k) CTL_Tick(&c, k * 0.01, &devs.list, w.hwnd(), MDL_PostControlAction);
    w.Pump();
    EXPECT_EQ(passes, CountMarks(w)) << following;
    EXPECT_EQ(1, w.CountCommand(IDM_AUTOZERO));
    ASSERT_FALSE(w.received.empty());
    EXPECT_EQ(L"pass", w.received[0].label);
    CTL_Stop(&c);
    CTL_Clear(&c, 0);
}

TEST(EngineRepeat, BlockRunsWhileWholePeriodsFit) {
    RunRepeat(10, 4);  // 1-3, 3-5, 5-7, 7-9
    RunRepeat(8, 3);
    RunRepeat(4, 1);
}

TEST_F(Engine, ReadyAppliesNegativeRowsOnePerTickWithoutActions) {
    Column(kValve, DVT_UINT);
    Row(-2, {1}, CTLROW_NORMAL, MDL_ACTION_AUTOZERO);
    Row(-1, {2}, CTLROW_QUICK);
    Row(-0.5, {3});
    Row(0, {4});
    Bind();
    CTL_Start(&c, &devs.list, 0, nullptr);
    EXPECT_EQ(1, Tick(-1));
    EXPECT_EQ((Lines{"w 1 1", "r 1"}), Sent());
    EXPECT_EQ(0, Tick(-1));  // the quick row is passed over
    EXPECT_EQ(1, Tick(-1));
    EXPECT_EQ((Lines{"w 1 3", "r 1"}), Sent());
    EXPECT_EQ(0, Tick(-1));
    EXPECT_EQ(0, Tick(-1));
    EXPECT_EQ(Lines{}, Sent());
    w.Pump();
    EXPECT_EQ(0, w.CountCommand(IDM_AUTOZERO));
}

TEST_F(Engine, ReadyWithFirstRowAtZeroAppliesNothing) {
    Column(kValve, DVT_UINT);
    Row(0, {4});
    Bind();
    CTL_Start(&c, &devs.list, 0, nullptr);
    EXPECT_EQ(0, Tick(-1));
    EXPECT_EQ(Lines{}, Sent());
}

TEST_F(Engine, GradientDoesNotOvershootItsTarget) {
    Column(kFlow, DVT_DOUBLE, CTL_MODE_GRADIENT);
    Row(-5, {1});
    Row(-3, {2});
    Bind();
    CTL_Start(&c, &devs.list, 0, nullptr);
    Tick(-1);
    EXPECT_EQ((Lines{"w 0 2", "r 0"}), Sent());
}

TEST_F(Engine, ActionCodesReachTheWindow) {
    Row(0, {}, CTLROW_NORMAL, MDL_ACTION_AUTOZERO);
    Row(1, {}, CTLROW_NORMAL, MDL_ACTION_STOP);
    Row(2, {}, CTLROW_NORMAL, MDL_ACTION_MARK, L"Inject");
    Run();
    for (double t : {0.5, 1.5, 2.5, 3.0}) Tick(t);
    w.Pump();
    EXPECT_EQ(1, w.CountCommand(IDM_AUTOZERO));
    ASSERT_EQ(1, w.CountCommand(IDM_STOP));
    for (const Message& m : w.received) {
        if (m.msg == WM_COMMAND && LOWORD(m.wParam) == IDM_STOP) {
            EXPECT_EQ(RUNST_INTSTOPPED, HIWORD(m.wParam));
        }
    }
    ASSERT_EQ(1, w.Count(APPM_EXTMARK));
    EXPECT_EQ(L"Inject", w.received.back().label);
}

TEST_F(Engine, SeekReplaysWithoutSendingAndTheNextTickResends) {
    Column(kValve, DVT_UINT);
    Row(0, {1}, CTLROW_NORMAL, MDL_ACTION_AUTOZERO);
    Row(1, {2});
    Row(2, {3});
    Bind();
    Run();
    Tick(0.5);
    Tick(1.5);
    Sent();
    CTL_Suspend(&c);
    EXPECT_EQ(0, c.running);
    EXPECT_EQ(1, Tick(1.6));  // paused: nothing runs
    EXPECT_EQ(1, CTL_SeekTime(&c, 1.5));
    EXPECT_EQ(1, c.currentRow);
    EXPECT_EQ(2u, c.nextRow);
    EXPECT_EQ(Lines{}, Sent());
    pump->params[kValve].val.u = 0;  // the device was changed meanwhile
    Tick(1.5);
    EXPECT_EQ((Lines{"w 1 2", "r 1"}), Sent());
    w.Pump();
    EXPECT_EQ(1, w.CountCommand(IDM_AUTOZERO));  // only from the run, not from the replay
}

// Between rows a column is resent at its device's control interval, and only
// then: within the interval neither a gradient step nor a device that drifted
// from the table makes a job. Times are far from the interval either way, so
// a slow machine cannot move a tick to the other side of it.
TEST_F(Engine, ColumnsAreResentAtTheDevicesControlInterval) {
    struct Case {
        int32_t controlMs;
        bool resent;
    } cases[] = {{3600000, false}, {1, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.controlMs);
        Recorder rec;
        Devices timed;
        DeviceContext* dev = timed.Add(MakePump(rec, L"Pump", true, k.controlMs));
        ASSERT_NE(nullptr, dev);
        ControlConfig cfg;
        CTL_Init(&cfg);
        for (uint32_t fidx : {uint32_t{kFlow}, uint32_t{kValve}}) {
            TableColumn col{};
            col.fidx = fidx;
            col.vartype = fidx == kFlow ? DVT_DOUBLE : DVT_UINT;
            col.varmode = fidx == kFlow ? CTL_MODE_GRADIENT : 0;
            ASSERT_EQ(0, CTL_InsertColumn(&cfg, 0xFFFFFFFFu, &col));
        }
        for (const auto& [t, flow, valve] : {std::tuple{0.0, 1.0, 3u}, std::tuple{10.0, 2.0, 4u}}) {
            ASSERT_EQ(0, CTL_InsertRow(&cfg, 0xFFFFFFFFu, t, CTLROW_NORMAL, 0, L""));
            const uint64_t f = D(flow);
            ASSERT_EQ(0, CTL_SetCell(&cfg, cfg.rowCount - 1, 0, static_cast<uint32_t>(f), static_cast<uint32_t>(f >> 32)));
            ASSERT_EQ(0, CTL_SetCell(&cfg, cfg.rowCount - 1, 1, valve, 0));
        }
        ASSERT_EQ(1, CTL_BindColumns(&cfg, &timed.list, nullptr));
        CTL_Start(&cfg, &timed.list, 0, nullptr);
        CTL_Restart(&cfg, &timed.list);
        auto tick = [&](double t) { return CTL_Tick(&cfg, t, &timed.list, w.hwnd(), MDL_PostControlAction); };
        auto sent = [&] {
            EXPECT_TRUE(Drain(dev));
            return rec.Take();
        };
        // A row that falls due is sent whatever the interval.
        EXPECT_EQ(1, tick(1e-9));
        EXPECT_EQ((Lines{"w 0 1", "r 0", "w 1 3", "r 1"}), sent());
        Sleep(20);
        dev->params[kValve].val.u = 9;  // the device was changed meanwhile
        EXPECT_EQ(1, tick(5));
        if (k.resent)
            EXPECT_EQ((Lines{"w 0 1.5", "r 0", "w 1 3", "r 1"}), sent());
        else
            EXPECT_EQ(Lines{}, sent());
        // The next row is sent at once again.
        EXPECT_EQ(1, tick(10.5));
        EXPECT_EQ((Lines{"w 0 2", "r 0", "w 1 4", "r 1"}), sent());
        CTL_Stop(&cfg);
        CTL_Clear(&cfg, 0);
    }
}

TEST_F(Engine, ApplyRowSendsEverythingAtOnce) {
    Column(kFlow, DVT_DOUBLE);
    Column(kConcA, DVT_DOUBLE);
    Column(kConcB, DVT_DOUBLE);
    Column(CTL_ACTION_COLUMN, DVT_UINT);
    Row(5, {3, 40, 60, 2}, CTLROW_QUICK, MDL_ACTION_SNAPSHOT);
    Bind();
    pump->params[kFlow].val.d = 3;  // equal values are sent all the same
    EXPECT_EQ(1, CTL_ApplyRow(&c, 0, &devs.list, w.hwnd(), MDL_PostControlAction));
    // The preset is stored at once; the rest goes through the worker in order.
    Lines sent = Sent();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ((Lines{"a 1", "p 2 40", "r 0", "r 3", "w 0 3", "w 3 60"}), sent);
    w.Pump();
    EXPECT_EQ(1, w.CountCommand(IDM_SNAPSHOT));
    EXPECT_EQ(0, CTL_ApplyRow(&c, 1, &devs.list, w.hwnd(), nullptr));
    EXPECT_EQ(0, CTL_ApplyRow(&c, -1, &devs.list, w.hwnd(), nullptr));
    EXPECT_EQ(-1, c.currentRow);
}

struct ModuleSpy {
    static inline std::atomic<int> calls{0};
    static inline uint32_t seenCount = 0;
    static inline double lastT = 0;
    static int Process(ControlModule*, double t, uint16_t, SignalWindow* in, uint16_t, double* out, HWND) {
        ++calls;
        seenCount = in[0].count;
        lastT = t;
        out[0] = t < 0 ? 0.25 : t * 2;
        out[1] = 7.6;
        return 0;
    }
};

TEST_F(Engine, ModuleIsFedAndItsOutputsReachTheDevice) {
    auto* m = static_cast<ControlModule*>(std::calloc(1, sizeof(ControlModule)));
    m->id = 1;
    m->process = ModuleSpy::Process;
    c.module = m;
    c.outputs[0] = {1, 0, kFlow, 8, DVT_DOUBLE};
    c.outputs[1] = {1, 0, kValve, 4, DVT_UINT};
    c.outputs[2] = {1, 3, kValve, 4, DVT_UINT};  // no such device: skipped
    const double times[3] = {0, 0.1, 0.2}, values[3] = {1, 2, 3};
    ModuleSpy::calls = 0;
    CTL_Start(&c, &devs.list, 0, nullptr);
    c.inputWindows[0] = {3, times, values, 1000};
    EXPECT_EQ(1, CTL_FeedModule(&c, -1, &devs.list, w.hwnd()));
    EXPECT_EQ(1, ModuleSpy::calls);
    EXPECT_EQ(3u, ModuleSpy::seenCount);
    EXPECT_EQ((Lines{"w 0 0.25", "r 0", "w 1 8", "r 1"}), Sent());
    EXPECT_EQ(1, CTL_FeedModule(&c, -1, &devs.list, w.hwnd()));  // once while ready
    EXPECT_EQ(1, ModuleSpy::calls);
    CTL_Restart(&c, &devs.list);
    EXPECT_EQ(1, CTL_FeedModule(&c, 1.0, &devs.list, w.hwnd()));
    EXPECT_EQ(2, ModuleSpy::calls);
    EXPECT_EQ(1, CTL_FeedModule(&c, 1.001, &devs.list, w.hwnd()));  // within 40 ms
    EXPECT_EQ(2, ModuleSpy::calls);
    EXPECT_EQ((Lines{"w 0 2", "r 0"}), Sent());  // the valve already holds 8
    EXPECT_EQ(0, CTL_FeedModule(nullptr, 1, &devs.list, w.hwnd()));
}

TEST_F(Engine, SetDeviceValueSendsOnlyDifferences) {
    pump->params[kValve].val.u = 3;
    EXPECT_EQ(1, CTL_SetDeviceValue(pump, kValve, 3, nullptr));
    EXPECT_EQ(1, CTL_SetDeviceValue(pump, kValve, 4, nullptr));
    EXPECT_EQ(1, CTL_SetDeviceValue(pump, kLocked, D(1), nullptr));
    EXPECT_EQ(0, CTL_SetDeviceValue(pump, kName, 5, nullptr));
    EXPECT_EQ(0, CTL_SetDeviceValue(pump, kParamCount, 5, nullptr));
    EXPECT_EQ(0, CTL_SetDeviceValue(nullptr, 0, 5, nullptr));
    EXPECT_EQ((Lines{"w 1 4", "r 1", "r 6"}), Sent());
}

TEST_F(Engine, BadArgumentsAndStates) {
    EXPECT_EQ(0, CTL_Tick(nullptr, 0, &devs.list, nullptr, nullptr));
    EXPECT_EQ(0, CTL_Tick(&c, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, CTL_Tick(&c, 0, &devs.list, nullptr, nullptr));  // no rows
    Column(kValve, DVT_UINT);
    Row(0, {1});
    EXPECT_EQ(1, Tick(1));  // not running
    TableRow* rows = c.rows;
    c.rows = nullptr;
    EXPECT_EQ(0, Tick(1));
    c.rows = rows;
    // A column whose device is not in the list ends the walk quietly.
    c.columns[0].didx = 5;
    Run();
    EXPECT_EQ(1, Tick(1));
    EXPECT_EQ(Lines{}, Sent());
    EXPECT_EQ(0, CTL_Start(nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(0, CTL_Stop(nullptr));
    EXPECT_EQ(0, CTL_SeekTime(nullptr, 1));
    uint32_t jump = 0;
    EXPECT_EQ(0, CTL_CheckRepeat(&c, 0, 1, &jump));
}

// The multimedia timer's procedure as the main window uses it: it only posts
// the tick message.
void CALLBACK TickProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    PostMessageW(reinterpret_cast<HWND>(user), APPM_CONTROLTICK, 0, 0);
}

struct TimerRun {
    ControlConfig* c;
    DeviceList* list;
    int ticks = 0;
    bool doze = false;          // the ready station's window lets the timer doze
    double minutes = -1;        // the run time of each tick (-1: ready)
    bool dozeFinished = false;  // the running station's window lets it doze
};

// Runs the table on each posted tick, as the main window does.
void OnTick(Window& win, UINT msg) {
    if (msg != APPM_CONTROLTICK) return;
    auto* tr = static_cast<TimerRun*>(win.user);
    ++tr->ticks;
    CTL_Tick(tr->c, tr->minutes, tr->list, win.hwnd(), MDL_PostControlAction);
    if (tr->doze) CTL_Doze(tr->c);
    if (tr->dozeFinished) CTL_DozeFinished(tr->c);
}

// A dozing timer posts nothing: the count stays over a few of its periods.
void ExpectNoTickWhileDozing(Window& w, const TimerRun& run) {
    w.Pump();
    const int after = run.ticks;
    Sleep(60);
    w.Pump();
    EXPECT_EQ(after, run.ticks);
}

TEST_F(Engine, RealTimerPostsTicksThatRunTheTable) {
    Column(kValve, DVT_UINT);
    Row(-1, {2});
    Row(-0.5, {3});
    Bind();
    TimerRun run{&c, &devs.list};
    w.user = &run;
    w.onMessage = OnTick;
    ASSERT_EQ(1, CTL_Start(&c, &devs.list, reinterpret_cast<DWORD_PTR>(w.hwnd()), TickProc));
    EXPECT_NE(0u, c.timerId);
    EXPECT_TRUE(w.PumpUntil([](Window& win) { return static_cast<TimerRun*>(win.user)->ticks >= 4; }, 20000));
    EXPECT_EQ(1, CTL_Stop(&c));
    EXPECT_EQ(0u, c.timerId);
    EXPECT_EQ(0, c.running);
    w.Pump();
    const int after = run.ticks;
    Sleep(60);
    w.Pump();
    EXPECT_EQ(after, run.ticks);  // no tick after the stop
    EXPECT_EQ((Lines{"w 1 2", "r 1", "w 1 3", "r 1"}), Sent());
    w.onMessage = nullptr;
}

// A ready station's ticks stop once the pre-run rows are out (never while
// one is pending, fraction collection runs or a module is fed) and start
// again when the table is rewound for the run.
TEST_F(Engine, ReadyTimerDozesWhenNothingIsLeftAndWakesOnRestart) {
    Column(kValve, DVT_UINT);
    Row(-1, {2});
    Row(0.5, {3});
    Bind();
    TimerRun run{&c, &devs.list};
    run.doze = true;
    w.user = &run;
    w.onMessage = OnTick;
    EXPECT_EQ(0, CTL_Doze(nullptr));
    ASSERT_EQ(1, CTL_Start(&c, &devs.list, reinterpret_cast<DWORD_PTR>(w.hwnd()), TickProc));
    // The pre-run row is still to be sent; other work keeps the ticks too.
    EXPECT_EQ(0, CTL_Doze(&c));
    c.nextRow = 1;
    for (int fraction : {1, 0}) {
        c.fraction.active = fraction;
        EXPECT_EQ(fraction ? 0 : 1, CTL_Doze(&c)) << fraction;
    }
    EXPECT_EQ(0u, c.timerId);
    c.nextRow = 0;
    // A restart rewinds the table and wakes the timer; the pre-run row goes
    // out and the timer dozes again by itself.
    ASSERT_EQ(1, CTL_Restart(&c, &devs.list));
    EXPECT_NE(0u, c.timerId);
    EXPECT_TRUE(w.PumpUntil([](Window& win) { return static_cast<TimerRun*>(win.user)->c->timerId == 0; }, 20000));
    EXPECT_EQ((Lines{"w 1 2", "r 1"}), Sent());
    ExpectNoTickWhileDozing(w, run);
    run.ticks = 0;
    ASSERT_EQ(1, CTL_SeekTime(&c, -1));
    EXPECT_TRUE(w.PumpUntil([](Window& win) { return static_cast<TimerRun*>(win.user)->ticks > 0; }, 20000));
    EXPECT_EQ(1, CTL_Stop(&c));
    EXPECT_EQ(0u, c.timerId);
    EXPECT_EQ(1, CTL_Restart(&c, &devs.list));
    EXPECT_EQ(0u, c.timerId);  // a stopped engine stays without a timer
    w.onMessage = nullptr;
}

// A running station's ticks stop once the table is finished, its last row
// sent (never while a row is still to come, fraction collection runs or a
// module is fed; at once for a table without rows), and start again when a
// resume seeks the table.
TEST_F(Engine, RunningTimerDozesOnceTheTableIsFinished) {
    Column(kValve, DVT_UINT);
    Row(0, {2});
    Row(0.5, {3});
    Bind();
    TimerRun run{&c, &devs.list};
    run.minutes = 0.25;
    run.dozeFinished = true;
    w.user = &run;
    w.onMessage = OnTick;
    EXPECT_EQ(0, CTL_DozeFinished(nullptr));
    ASSERT_EQ(1, CTL_Start(&c, &devs.list, reinterpret_cast<DWORD_PTR>(w.hwnd()), TickProc));
    EXPECT_TRUE(w.PumpUntil([](Window& win) { return static_cast<TimerRun*>(win.user)->ticks >= 3; }, 20000));
    EXPECT_NE(0u, c.timerId);  // the second row is still to come
    EXPECT_EQ(0, CTL_DozeFinished(&c));
    run.minutes = 1;
    EXPECT_TRUE(w.PumpUntil([](Window& win) { return static_cast<TimerRun*>(win.user)->c->timerId == 0; }, 20000));
    EXPECT_EQ((Lines{"w 1 2", "r 1", "w 1 3", "r 1"}), Sent());
    ExpectNoTickWhileDozing(w, run);
    run.ticks = 0;
    ASSERT_EQ(1, CTL_SeekTime(&c, 1));
    EXPECT_NE(0u, c.timerId);
    EXPECT_TRUE(w.PumpUntil([](Window& win) { return static_cast<TimerRun*>(win.user)->c->timerId == 0; }, 20000));
    EXPECT_GT(run.ticks, 0);
    EXPECT_EQ(1, CTL_Stop(&c));
    w.onMessage = nullptr;

    // A table without rows has nothing to wait for, unless other work needs
    // the ticks.
    ControlConfig empty;
    CTL_Init(&empty);
    ASSERT_EQ(1, CTL_Start(&empty, &devs.list, reinterpret_cast<DWORD_PTR>(w.hwnd()), TickProc));
    for (int fraction : {1, 0}) {
        empty.fraction.active = fraction;
        EXPECT_EQ(fraction ? 0 : 1, CTL_DozeFinished(&empty)) << fraction;
    }
    EXPECT_EQ(0u, empty.timerId);
    CTL_Stop(&empty);
    CTL_Clear(&empty, 0);
    w.Pump();
}

}  // namespace
