// The handheld multimeter driver: the status string and function replies on
// texts of the test's own, then against the simulated U1282A: identification,
// the first reads at start-up, the scaled reading with its overload, the
// function asked only after the switch moved, the meter's error replies and
// the actions that read no reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/meters/u1280.h"
#include "platform/core/winerror.h"
#include "sim/meters/u1280_model.h"

namespace {

// Checks the parsing of the meter's replies on plain texts, then the driver's operations against a
// simulated U1282A by the commands they send and the parameters they leave. The fixture starts the
// simulator, creates the device on its path and opens the link without initiating it, so the
// command list starts empty. A status read yields the switch position and the state flags, and a
// moved switch makes the driver ask for the function too, which is how the unit gets its value.
// Tests therefore compare command lists exactly and depend on what earlier reads left in the
// device.
enum { MODEL = 0, ROTARY, UNIT, STATE, SIGNAL, TEMPERATURE, BATTERY, T_DATA = 10, PARAM_COUNT };

TEST(U1280Replies, StatusStringByPosition) {
    struct Case {
        const char* reply;
        uint32_t stateBefore;
        uint32_t state;
        uint32_t rotary;
    };
    // Bit 0x01 belongs to the overload found by a reading, not to this string: a state of 0x3F
    // parsed with all zeros drops to 0x01. The closing quote and the CR may be absent.
    const Case cases[] = {
        {"\"0000000000000000000000\"\r", 0x3F, 0x01, 0},  // only the overload bit stays
        {"\"1000000000000003000000\"", 0, 0x10, 3},
        {"\"0100100100000009010000\"", 0, 0x20 | 0x08 | 0x04 | 0x02, 9},
        {"\"00000000000000000000000", 0, 0, 0},
        {"\"000000000000000A0000000", 0, 0, 0},  // a letter is position 0
    };
    for (const Case& c : cases) {
        // 77 is a position no case expects, so a parser that leaves rotary unwritten is noticed.
        uint32_t state = c.stateBefore, rotary = 77;
        ASSERT_TRUE(U1280_ParseStatus(c.reply, &state, &rotary)) << c.reply;
        EXPECT_EQ(state, c.state) << c.reply;
        EXPECT_EQ(rotary, c.rotary) << c.reply;
    }
    uint32_t state = 5, rotary = 7;
    // A text that is too short, one without its opening quote, an empty one and the error reply
    // are refused, and both outputs must keep their 5 and 7.
    for (const char* bad : {"\"000000000000000000000", "0000000000000000000000000", "", "*E"}) {
        EXPECT_FALSE(U1280_ParseStatus(bad, &state, &rotary)) << bad;
        EXPECT_EQ(state, 5u);
        EXPECT_EQ(rotary, 7u);
    }
    EXPECT_FALSE(U1280_ParseStatus(nullptr, &state, &rotary));
}

TEST(U1280Replies, FunctionNamesByPrefix) {
    // VOLT:AC also begins with VOLT, so the longer name has to win: 1, not 0. Zero is also the
    // answer for names not known and for text without the opening quote, so it does not prove that
    // the meter said VOLT.
    const std::pair<const char*, uint32_t> cases[] = {
        {"\"VOLT:AC +1\"", 1}, {"\"VOLT +1\"", 0}, {"\"CURR:AC\"", 3}, {"\"CURR\"", 2}, {"\"RES\"", 4},
        {"\"CONT\"", 5},       {"\"DIOD\"", 6},    {"\"CAP\"", 7},     {"\"TEMP\"", 8}, {"\"FREQ\"", 0},
        {"VOLT:AC", 0},        {"", 0}};
    for (auto [reply, unit] : cases) EXPECT_EQ(U1280_FunctionOf(reply), unit) << reply;
    EXPECT_EQ(U1280_FunctionOf(nullptr), 0u);
}

class U1280Test : public dollartest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        sim = std::make_unique<vsim::DollarSim>(vsim::meters::U1280Model());
        ASSERT_TRUE(sim->Start());
        Create(U1280_Create, dollartest::kComPort, sim->path(), false);
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    }
    // The commands sent after the first ones counted by before, which must not exceed the number
    // sent so far.
    std::vector<std::string> Since(size_t before) const {
        const auto all = sim->Commands();
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }
};

TEST_F(U1280Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_STREQ(dev->actions[1].label, L"Backligh on");
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->link.baud, 9600u);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.kinds & COMK_TCP, 0u);
    EXPECT_EQ(dev->interval, 200);
    EXPECT_EQ(dev->minInterval, 100);
    // The indices between BATTERY and T_DATA are unused places in the table; they count towards
    // paramCount and have empty labels.
    for (int empty : {7, 8, 9}) EXPECT_EQ(Param(empty).label[0], 0) << empty;
    EXPECT_EQ(Write(MODEL, 1), 1) << "nothing can be written";
    // The unit has no read of its own; it follows from reading ROTARY.
    EXPECT_EQ(dev->ops.OpRead(dev, UNIT), 1);
}

TEST_F(U1280Test, InitIdentifiesAndTakesTheFirstReadings) {
    sim->Set("rotary", 3);
    sim->Set("function", 1);
    sim->Set("battery", 64);
    sim->Set("temperature", 21.25);
    sim->Set("low_battery", 1);
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    // CONF? follows STAT? because no switch position is known yet. CONF? @2 comes before FETC? @2
    // because the second display is read only if it shows a temperature.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"*IDN?\r", "STAT?\r", "CONF?\r", "SYST:BATT?\r", "CONF? @2\r",
                                                    "FETC? @2\r"}));
    EXPECT_STREQ(dev->id, L"U1282A");
    EXPECT_EQ(DRV_PeekWord(&Param(ROTARY)), 3u);
    EXPECT_EQ(DRV_PeekWord(&Param(UNIT)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(STATE)), 0x2u);
    EXPECT_EQ(DRV_PeekWord(&Param(BATTERY)), 64u);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(TEMPERATURE)), 21.25);
    EXPECT_GT(Param(TEMPERATURE).time, 0);

    // No temperature on the second display: not read.
    sim->Set("second_temp", 0);
    const size_t before = Commands().size();
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(Since(before), (std::vector<std::string>{"*IDN?\r", "STAT?\r", "SYST:BATT?\r", "CONF? @2\r"}))
        << "the switch stayed: no function asked";

    // Another model is refused, and the identifier from the earlier initiation must not remain.
    sim->SetText("model", "U1733C");
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    EXPECT_EQ(dev->id[0], 0);
}

TEST_F(U1280Test, ReadingsAreScaledAndOverloadKeepsTheLastValue) {
    sim->Set("reading", 1.5);
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    // The reply is in base units and the parameter in thousandths: 1.5 becomes 1500, and -0.002
    // below becomes -2.
    EXPECT_DOUBLE_EQ(value, 1500.0);
    EXPECT_GT(time, 0);
    sim->Set("overload", 1);
    // An overload is a successful read: the result is 0, the old value stays and bit 0 of the
    // state tells of it. The next normal reading clears the bit.
    EXPECT_EQ(dev->ops.OpRead(dev, SIGNAL), 0);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(SIGNAL)), 1500.0);
    EXPECT_EQ(DRV_PeekWord(&Param(STATE)) & 1, 1u) << "Over";
    sim->Set("overload", 0);
    sim->Set("reading", -0.002);
    EXPECT_EQ(dev->ops.OpRead(dev, SIGNAL), 0);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(SIGNAL)), -2.0);
    EXPECT_EQ(DRV_PeekWord(&Param(STATE)) & 1, 0u);
    // Mode 0 copies the last value out without asking.
    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, -2.0);
    EXPECT_EQ(Commands().size(), before);

    // The meter's error, and a reading without its sign: 2, the value kept.
    const std::pair<int, const char*> bad[] = {{SIGNAL, "*E\r"}, {SIGNAL, "1.0E+00\r"}, {TEMPERATURE, "*E\r"},
                                               {BATTERY, "*E\r"}, {ROTARY, "\"0000\"\r"},
                                               {BATTERY, "\r"}, {BATTERY, "OK\r"}, {BATTERY, "99999999999\r"}};
    for (auto [index, reply] : bad) {
        const double kept = DRV_LoadValue(&Param(index));
        // Each parameter asks with its own command, so the fault is put on that one, for a single
        // reply.
        sim->SetFault(index == SIGNAL ? "FETC?\r" : index == TEMPERATURE ? "FETC? @2\r"
                      : index == BATTERY ? "SYST:BATT?\r" : "STAT?\r",
                      vsim::DollarFault::Answer(reply).Times(1));
        EXPECT_EQ(dev->ops.OpRead(dev, index), 2) << reply;
        EXPECT_EQ(DRV_LoadValue(&Param(index)), kept) << reply;
        EXPECT_EQ(Param(index).status, 2u) << reply;
    }
    // The unit comes from the same status read as the switch, so the short status reply marks it
    // too.
    EXPECT_EQ(DRV_PeekStatus(&Param(UNIT)), 2u);
    // No reply at all: the link's error, the status left alone.
    sim->SetFault("FETC?\r", vsim::DollarFault::Silent().Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev, SIGNAL), ERROR_TIMEOUT);
    // Still the 2 from the bad replies above: a timeout does not touch it.
    EXPECT_EQ(DRV_PeekStatus(&Param(SIGNAL)), 2u);
}

TEST_F(U1280Test, FunctionIsAskedOnlyAfterTheSwitchMoved) {
    sim->Set("rotary", 2);
    sim->Set("function", 0);
    EXPECT_EQ(dev->ops.OpRead(dev, ROTARY), 0);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"STAT?\r", "CONF?\r"})) << "the first status asks it";
    EXPECT_EQ(DRV_PeekWord(&Param(ROTARY)), 2u);
    EXPECT_EQ(dev->ops.OpRead(dev, ROTARY), 0);
    // Two commands before and one more STAT? make three; an unmoved switch adds no CONF?.
    EXPECT_EQ(Commands().size(), 3u) << "switch unchanged";
    sim->Set("rotary", 3);
    sim->Set("function", 0);
    EXPECT_EQ(dev->ops.OpRead(dev, ROTARY), 0);
    // The function is the same 0 as before, yet it is asked again: the move of the switch decides,
    // not the function.
    EXPECT_EQ(Since(3), (std::vector<std::string>{"STAT?\r", "CONF?\r"}));
    sim->Set("rotary", 0);
    sim->Set("function", 4);
    EXPECT_EQ(dev->ops.OpRead(dev, ROTARY), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(ROTARY)), 0u) << "ACV";
    // Position 0 with function 4: the unit follows the meter's answer, not the switch position.
    EXPECT_EQ(DRV_PeekWord(&Param(UNIT)), 4u);
}

TEST_F(U1280Test, ActionsReadNoReply) {
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    // There are three actions, 0 to 2; index 3 is answered with 0 but sends nothing, as the list
    // below shows.
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    // Without a reply to wait for, the actions can return before the simulator has seen their
    // commands.
    ASSERT_TRUE(WaitFor([&] { return Commands().size() == 3; }));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SYST:BEEP\r", "SYST:BLIT 1\r", "SYST:BLIT 0\r"}));
    EXPECT_EQ(sim->Int("beeps"), 1);
    EXPECT_EQ(sim->Int("backlight"), 0);
}

}  // namespace
