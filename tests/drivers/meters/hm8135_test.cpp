// The RF generator driver: the sweep table block and profile on values of
// the test's own, then the simulated HM8135 through the device's request
// worker: identification, the signal exchange, and sweeps on the test clock
// giving the table's sequence of set-points, a mark at each start, and each
// stop mode's end (RF off, a restart, the analysis stopped 3 s later).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/station_messages.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/meters/hm8135.h"
#include "platform/core/winerror.h"
#include "sim/meters/hm8135_model.h"
#include "testdrivers/probe_driver.h"

namespace {

enum { RF = 1, FREQUENCY = 2, LEVEL = 3, MODULATION = 4, AM_SHAPE = 6, STATUS = 13, SIGNAL = 14, INITIAL_RF = 21,
       FINAL_RF = 22, STOP_MODE = 23, SWEEP_TIME = 24, TABLE = 25, PARAM_COUNT = 27 };

TEST(Hm8135Table, BlockProfileAndSweepTime) {
    const Hm8135Row rows[HM8135_ROWS] = {{100, 300, 5, 0.5}, {50, 40, 3, 2}, {1, 2, 0.3, 1}, {0, 5, 1, 1}, {9, 9, 1, 1}};
    uint8_t block[HM8135_TABLE_BYTES];
    HM8135_StoreTable(block, rows);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[7], 0x40) << "100.0 little-endian: 00 .. 00 59 40";
    EXPECT_EQ(block[6], 0x59);
    Hm8135Row back[HM8135_ROWS];
    HM8135_LoadTable(block, back);
    EXPECT_EQ(back[1].to, 40.0);
    EXPECT_EQ(back[2].step, 0.3);
    EXPECT_EQ(HM8135_UsedRows(back), 3) << "row 4's From is 0: it and the rest are not used";
    // 40 steps of 0.5 s, ceil(10 / 3) = 4 steps of 2 s, ceil(1 / 0.3) = 4 steps of 1 s.
    EXPECT_DOUBLE_EQ(HM8135_SweepTime(back), 20 + 8 + 4);
    Hm8135Sweep sweep{};
    HM8135_BuildProfile(back, &sweep);
    ASSERT_EQ(sweep.count, 6u);
    const double x[6] = {0, 20, 20, 28, 28, 32}, y[6] = {100, 300, 50, 40, 1, 2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(sweep.x[i], x[i]) << i;
        EXPECT_DOUBLE_EQ(sweep.y[i], y[i]) << i;
    }
}

// The modulation reply "AM CR FM" stands after the XOFF's place: the AM
// state at byte 1, the CR and the FM state at bytes 2 and 3, whatever byte 0
// holds (the XOFF is not insisted on). Each state is '0' or '1'; a reply
// without both in their places is no modulation (2, the value kept).
TEST(Hm8135Replies, ModulationIsReadAtItsPlacesWithOrWithoutTheXoff) {
    struct Case {
        std::string reply;
        int result;
        uint32_t modulation;  // 7: untouched
    };
    const Case cases[] = {
        {"\x13" "1\r0\x11", 0, 1}, {"\x13" "0\r1\x11", 0, 2}, {"\x13" "0\r0\x11", 0, 0}, {"\x13" "1\r1\x11", 0, 1},
        {"?0\r1", 0, 2},  // no XOFF: byte 0 is another byte, the states stay where they are
        {"?1\r0", 0, 1},
        {"1\r0", 2, 7},   // the AM state where the XOFF belongs: byte 1 is the CR
        {"0\r1", 2, 7},   // and byte 3 is the end
        {"\x13" "0\r", 2, 7}, {"\x13" "0", 2, 7}, {"\x13", 2, 7}, {"", 2, 7},
        {"\x13" "E\r0\x11", 2, 7}, {"\x13" "1\r-\x11", 2, 7}, {"\x13" "1 0\x11", 2, 7},  // garbled states
        {"\x13" "0\r10\x11", 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        // Exactly the reply and its NUL, so that a read past them shows.
        std::vector<char> text(c.reply.begin(), c.reply.end());
        text.push_back(0);
        ParamValue v{};
        v.u = 7;
        EXPECT_EQ(HM8135_ParseReply(MODULATION, text.data(), &v), c.result);
        EXPECT_EQ(v.u, c.modulation);
    }
}

class Hm8135Test : public dollartest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        scale.emplace(0.01);
        Start("", nullptr, false);
    }
    void TearDown() override {
        if (dev) HM8135_StopSweep(dev);
        DriverTest::TearDown();
    }
    void Start(const char*, DriverCreateFn, bool) {
        sim = std::make_unique<vsim::DollarSim>(vsim::meters::Hm8135Model());
        ASSERT_TRUE(sim->Start());
        Create(HM8135_Create, dollartest::kComPort, sim->path(), false);
        dev->notifyWnd = window.hwnd();
    }
    void SetTable(std::initializer_list<Hm8135Row> rows) {
        Hm8135Row table[HM8135_ROWS] = {};
        int i = 0;
        for (const Hm8135Row& r : rows) table[i++] = r;
        HM8135_StoreTable(static_cast<uint8_t*>(dev->params[TABLE].val.blob.data), table);
    }
    // The set-points and RF switchings the generator was given.
    std::vector<std::string> Settings() const {
        std::vector<std::string> out;
        for (const std::string& c : sim->Commands())
            if (c.rfind(":FREQ ", 0) == 0 || c.rfind(":OUTP ", 0) == 0) out.push_back(c);
        return out;
    }
    std::optional<drvtest::TimeScale> scale;
    probe::StationWindow window;
};

TEST_F(Hm8135Test, CreateIdentifyAndTheSignal) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->link.terminator, 0x11u);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(SWEEP_TIME)), 20.0);
    for (int empty : {15, 20}) EXPECT_EQ(Param(empty).label[0], 0) << empty;
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    sim->SetText("serial", "012345");
    sim->SetText("firmware", "1.03");
    wchar_t model[32], firmware[32], serial[32];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, serial), 1);
    EXPECT_STREQ(model, L"HM8135");
    EXPECT_STREQ(serial, L"012345");
    EXPECT_STREQ(firmware, L"1.03");
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"*IDN?", "*IDN?"}));

    sim->Set("freq_hz", 123456789);
    sim->Set("rf", 0);
    double value = -1;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 0.0) << "RF off";
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(FREQUENCY)), 123.456789);
    EXPECT_EQ(DRV_PeekWord(&Param(STATUS)), 0u);
    sim->Set("rf", 1);
    EXPECT_EQ(dev->ops.OpRead(dev, SIGNAL), 0);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(SIGNAL)), 123.456789);
    EXPECT_EQ(DRV_PeekWord(&Param(STATUS)), 1u);
    // Writes: the stop mode never reaches the generator.
    const size_t before = sim->Commands().size();
    EXPECT_EQ(Write(STOP_MODE, 2), 0);
    EXPECT_EQ(sim->Commands().size(), before);
    EXPECT_EQ(Write(LEVEL, -7.5), 0);
    EXPECT_EQ(sim->Commands().back(), ":POW -7.5");
    EXPECT_EQ(Write(MODULATION, 2), 0);
    EXPECT_EQ(sim->Commands().back(), ":AM:STAT 0; :FM:STAT 1");
    EXPECT_EQ(dev->ops.OpRead(dev, MODULATION), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(MODULATION)), 2u);
    EXPECT_EQ(Write(MODULATION, 5), 1) << "no command for it";
    dev->ops.OpClose(dev);
    EXPECT_EQ(sim->Commands().back(), "RM0");
}

TEST_F(Hm8135Test, SweepGivesTheTablesSetPointsAndSwitchesRfOff) {
    ASSERT_EQ(DEV_Open(dev), 0);
    // A row climbing to 110, then one whose To lies below its From: one step.
    SetTable({{100, 110, 5, 0.5}, {200, 190, 5, 0.2}});
    ASSERT_EQ(dev->ops.OpAction(dev, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return Settings().size() >= 6; }, 5000));
    EXPECT_EQ(Settings(), (std::vector<std::string>{":FREQ 100000000", ":OUTP 1", ":FREQ 105000000",
                                                    ":FREQ 110000000", ":FREQ 200000000", ":OUTP 0"}));
    EXPECT_EQ(HM8135_SweepOf(dev)->running.load(), 0);
    window.PumpFor(50);
    ASSERT_EQ(window.Count(APPM_EXTMARK), 1);
    EXPECT_EQ(window.Count(APPM_EXTSTOP), 0);
    DEV_Close(dev);
}

TEST_F(Hm8135Test, StopAnalysisModeStopsTheRunLater) {
    ASSERT_EQ(DEV_Open(dev), 0);
    SetTable({{10, 10, 1, 0.5}});
    ASSERT_EQ(Write(STOP_MODE, 3), 0);
    ASSERT_EQ(dev->ops.OpAction(dev, 0), 0);
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(APPM_EXTSTOP) == 1; }, 5000));
    EXPECT_EQ(Settings().back(), ":OUTP 0");
    DEV_Close(dev);
}

TEST_F(Hm8135Test, StartAgainModeRestartsWithANewMark) {
    ASSERT_EQ(DEV_Open(dev), 0);
    SetTable({{10, 11, 1, 0.5}});
    ASSERT_EQ(Write(STOP_MODE, 2), 0);
    ASSERT_EQ(dev->ops.OpAction(dev, 0), 0);
    ASSERT_TRUE(window.PumpUntil([&] { return window.Count(APPM_EXTMARK) >= 3; }, 5000));
    EXPECT_EQ(HM8135_SweepOf(dev)->running.load(), 1);
    ASSERT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(HM8135_SweepOf(dev)->running.load(), 0);
    EXPECT_EQ(HM8135_SweepOf(dev)->timer.load(), 0u);
    // Restarts send the first point again; this stop mode leaves RF on.
    ASSERT_TRUE(WaitFor([&] {
        const auto s = Settings();
        return std::count(s.begin(), s.end(), ":FREQ 10000000") >= 3;
    }));
    window.PumpFor(30);
    const auto settings = Settings();
    EXPECT_EQ(std::count(settings.begin(), settings.end(), ":OUTP 0"), 0);
    // A first row without From does not start.
    SetTable({{0, 11, 1, 0.5}});
    ASSERT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(HM8135_SweepOf(dev)->running.load(), 0);
    DEV_Close(dev);
}

TEST_F(Hm8135Test, ARowWithoutStepTimeLeavesNoSweepClaimingToRun) {
    ASSERT_EQ(DEV_Open(dev), 0);
    // No timer can hold a step of 0 s, nor one of less than nothing or of
    // no number (a method file may hold any double): the first point is
    // set, then the sweep is over instead of showing "Sweeping" with
    // nothing to come.
    for (double stepTime : {0.0, -0.5, -1e300, std::nan("")}) {
        SCOPED_TRACE(stepTime);
        const size_t before = Settings().size();
        SetTable({{10, 20, 1, stepTime}});
        ASSERT_EQ(dev->ops.OpAction(dev, 0), 0);
        EXPECT_EQ(HM8135_SweepOf(dev)->running.load(), 0);
        EXPECT_EQ(HM8135_SweepOf(dev)->timer.load(), 0u);
        ASSERT_TRUE(WaitFor([&] { return Settings().size() >= before + 2; }));
        const std::vector<std::string> settings = Settings();
        EXPECT_EQ(std::vector<std::string>(settings.begin() + static_cast<long>(before), settings.end()),
                  (std::vector<std::string>{":FREQ 10000000", ":OUTP 1"}));
    }
    DEV_Close(dev);
}

// A step time beyond the timer's range holds the step for the longest the
// timer takes, rather than for whatever an overflowing conversion made of
// it.
TEST(Hm8135Table, StepDelaysInWholeMilliseconds) {
    const struct {
        double stepTime;
        uint32_t delay;
    } cases[] = {{0.5, 500},     {0.0016, 1},           {0.0009, 0},          {0, 0},
                 {-2, 0},        {std::nan(""), 0},     {1e300, 4294967295u}, {HUGE_VAL, 4294967295u},
                 {4294967.2, 4294967200u}};
    for (const auto& c : cases) EXPECT_EQ(HM8135_StepDelayMs(c.stepTime), c.delay) << c.stepTime;
}

// Steps of 1 ms on the test's time scale: a stop or a free lands on a step
// in flight often enough for the address sanitizer to see a step that
// outlives its device.
constexpr Hm8135Row kFastRow = {10, 1000, 1, 0.1};

TEST_F(Hm8135Test, AStopWaitsForTheStepInFlightAndItsWritesComeLast) {
    ASSERT_EQ(DEV_Open(dev), 0);
    SetTable({kFastRow});
    Hm8135Sweep* s = HM8135_SweepOf(dev);
    for (int i = 0; i < 80; ++i) {
        ASSERT_EQ(dev->ops.OpAction(dev, 0), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(400 * (i % 6)));
        ASSERT_EQ(dev->ops.OpAction(dev, 1), 0);
        EXPECT_EQ(s->running.load(), 0) << i;
        EXPECT_EQ(s->timer.load(), 0u) << i;
        // No set-point of the stopped sweep may follow the stop's RF off.
        ASSERT_TRUE(WaitFor([&] {
            const auto set = Settings();
            return std::count(set.begin(), set.end(), ":OUTP 0") == i + 1 && set.back() == ":OUTP 0";
        })) << i << ": " << Settings().back();
    }
    DEV_Close(dev);
}

TEST_F(Hm8135Test, FreeingADeviceEndsItsSweep) {
    // A device freed while its sweep runs, stopped just before or not at
    // all: no step may run on it afterwards.
    for (int i = 0; i < 30; ++i) {
        DeviceContext* other = DEV_Create(HM8135_Create);
        ASSERT_NE(other, nullptr);
        other->link.comPort = dollartest::kComPort;
        ASSERT_EQ(DEV_Open(other), 0);
        Hm8135Row table[HM8135_ROWS] = {kFastRow};
        HM8135_StoreTable(static_cast<uint8_t*>(other->params[TABLE].val.blob.data), table);
        ASSERT_EQ(HM8135_StartSweep(other), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 8)));
        if (i % 2) HM8135_StopSweep(other);
        DEV_Free(other);
    }
    // A step left armed on a freed device would fire in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace
