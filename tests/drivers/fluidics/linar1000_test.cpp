// The LINAR1000 driver against the simulated pump: the register commands'
// hexadecimal values, "OK"/"N" and register replies, the status digit, the
// twice-asked identification, the start-up and stop with their pump waits,
// pause and resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/fluidics/linar1000.h"
#include "drivers/fluidics/register_line.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/pumps.h"

namespace {

using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// The test's own copy of the record indexes. It has to follow the order of the driver's table,
// since the names select records by position; PARAM_COUNT comes out as 13 and is checked against
// the driver's count.
enum {
    TYPE = 0, PUMP, SET_FLOW, HIGH_LIMIT, HYSTERESIS, STATUS, VOLUME, PRESSURE, ACTUAL_FLOW, INITIAL_STATE,
    FINAL_STATE, CONTROL, T_PAUSE, PARAM_COUNT
};

// Runs the driver over a real link to a simulated pump. Tests script single replies with SetFault,
// set the pump's state with Set and judge the driver by its records and the commands it framed.
class Linar1000Test : public dollartest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The simulated pump must be running before Create, which needs its path for the driver's
        // port.
        sim = std::make_unique<vsim::DollarSim>(vsim::fluidics::Linar1000Model());
        ASSERT_TRUE(sim->Start());
        Create(LINAR1000_Create, dollartest::kComPort, sim->path(), true);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    int Init() { return dev->ops.OpInit(dev, &progress); }
    int Deinit() { return dev->ops.OpDeinit(dev, &progress); }
    // The commands framed since `from`.
    Cmds Since(size_t from) const {
        // Taken once into a local, so that both iterators below belong to the same vector. A test
        // notes Commands().size() beforehand and passes it as the start.
        const Cmds all = Commands();
        return Cmds(all.begin() + static_cast<long>(from), all.end());
    }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Linar1000Test, CreateSetsTheLinkAndTables) {
    DeviceInfo info{};
    EXPECT_EQ(LINAR1000_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"LINAR1000");
    EXPECT_STREQ(info.maker, L"Labio");
    EXPECT_EQ(info.typeMask, static_cast<uint32_t>(DEVT_PUMP));
    EXPECT_EQ(LINAR1000_Info(nullptr, nullptr), 0);
    EXPECT_EQ(LINAR1000_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->link.timeout, 300u);
    // Without retries a silent pump is asked once per command, which is why the lists of sent
    // commands below show no repeats.
    EXPECT_EQ(dev->link.retries, 0u);
    // 13 is the carriage return that ends each line.
    EXPECT_EQ(dev->link.terminator, 13u);
    EXPECT_EQ(dev->minInterval, 100);
    EXPECT_EQ(dev->interval, 200);
    EXPECT_EQ(dev->interval2, 500);
    ASSERT_EQ(dev->paramCount, PARAM_COUNT);
    ASSERT_EQ(dev->actionCount, 5);
    EXPECT_STREQ(dev->actions[4].label, L"Drain cyclinder");
    EXPECT_EQ(Param(SET_FLOW).flags, 0x3038ABu);
    EXPECT_EQ(Param(HIGH_LIMIT).flags, 0x103883u);
    EXPECT_EQ(Param(STATUS).flags, 0x805u);
    EXPECT_EQ(Param(PRESSURE).flags, 0x100900u);
    EXPECT_EQ(Param(SET_FLOW).val.d, 1.0);
    EXPECT_EQ(Param(SET_FLOW).min.d, 0.001);
    EXPECT_EQ(Param(HYSTERESIS).max.d, 3.0);
    EXPECT_EQ(dev->signalCount, 2);
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
}

// A set point goes out as its register followed by four upper-case hexadecimal digits. Flow is
// scaled by 1000, so 1.5 is 1500 or 05DC; the limit and the hysteresis are scaled by 10, so 100 is
// 1000 or 03E8. A hysteresis of 0.04 comes to 0.4 and is sent as 0.
TEST_F(Linar1000Test, SetPointsGoOutAsScaledHex) {
    struct Case {
        int index;
        double value;
        const char* sent;
        double stored;  // what the simulated pump holds afterwards
        const char* name;
    } cases[] = {
        {SET_FLOW, 1.5, "P1005DC", 1500, "flow_ul"},  {SET_FLOW, 0.001, "P100001", 1, "flow_ul"},
        {HIGH_LIMIT, 100, "P1103E8", 1000, "high10"}, {HYSTERESIS, 0.5, "P120005", 5, "hyst10"},
        {HYSTERESIS, 0.04, "P120000", 0, "hyst10"},   {SET_FLOW, 5.0, "P101388", 5000, "flow_ul"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.index, c.value), 0) << c.sent;
        EXPECT_EQ(Commands().back(), c.sent);
        EXPECT_EQ(sim->Get(c.name), c.stored) << c.sent;
    }
    sim->Set("refuse", 1);
    EXPECT_EQ(Write(SET_FLOW, 2.0), 1);
    // The writes that follow answer 1, just as the refused one did, so only the unchanged command
    // count shows that nothing was sent.
    const size_t before = Commands().size();
    EXPECT_EQ(Write(VOLUME, 1.0), 1);
    EXPECT_EQ(Write(TYPE, 1.0), 1);
    EXPECT_EQ(Commands().size(), before) << "records without a command send nothing";
}

TEST_F(Linar1000Test, RepliesByRegisterKind) {
    // The rows build on each other, since a failed reply keeps the record's last value: after
    // P5104D2 (0x04D2 is 1234, so 123.4) two bad replies still show 123.4. "N" answers 2 for a
    // measured value but 1 for a set point read back. Digits may be lower case and fewer than
    // four, yet the register name must match in case. Eight digits are a signed 32-bit number, so
    // FFFFFFFF is -1 and reads as -0.1. Volume is scaled by 100: 0x64 gives 1.0.
    struct Case {
        int index;
        const char* reg;
        const char* reply;
        int result;
        double value;  // the record's value afterwards
    } cases[] = {
        {PRESSURE, "P51", "P5104D2", 0, 123.4},    {PRESSURE, "P51", "N", 2, 123.4},
        {PRESSURE, "P51", "P61 0010", 2, 123.4},   {PRESSURE, "P51", "P511f", 0, 3.1},
        // The count fills the rest of the reply: blanks in front of it, a
        // character behind it or no digit at all is no reading.
        {PRESSURE, "P51", "P51  1f", 2, 3.1},      {PRESSURE, "P51", "P5101F,", 2, 3.1},
        {SET_FLOW, "P60", "N", 1, 1.0},            {SET_FLOW, "P60", "P6005DC", 0, 1.5},
        {SET_FLOW, "P60", "OK", 2, 1.5},           {HIGH_LIMIT, "P61", "P61FFFFFFFF", 0, -0.1},
        {VOLUME, "P53", "P530064", 0, 1.0},        {ACTUAL_FLOW, "P50", "P500000", 0, 0.0},
        {ACTUAL_FLOW, "P50", "P50", 2, 0.0},
        {HYSTERESIS, "P62", "p620005", 2, 0.5},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.reg, DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(c.index), c.result) << c.reply;
        EXPECT_NEAR(Param(c.index).val.d, c.value, 1e-9) << c.reply;
        EXPECT_EQ(Param(c.index).status, static_cast<uint32_t>(c.result)) << c.reply;
    }
    EXPECT_EQ(Read(TYPE), 1);
    EXPECT_EQ(Read(T_PAUSE), 1);
    // Reading STATUS only clears its stored status and sends nothing; the digit itself arrives
    // with a read of PUMP.
    dev->params[STATUS].status = 2;
    const size_t before = Commands().size();
    EXPECT_EQ(Read(STATUS), 0);
    EXPECT_EQ(Param(STATUS).status, 0u);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(Linar1000Test, SilentPumpKeepsTheValueAndStampsTheTime) {
    sim->SetFault("P51", DollarFault::Answer("P510010").Times(1));
    ASSERT_EQ(Read(PRESSURE), 0);
    const double firstTime = Param(PRESSURE).time;
    sim->SetFault("P51", DollarFault::Silent());
    double value = 0, time = 0;
    // Silence differs from a bad reply: the caller gets ERROR_TIMEOUT, but the record's own status
    // stays 0. The value is still the 0x0010, or 1.6, read before, under a newer time.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), ERROR_TIMEOUT);
    EXPECT_NEAR(value, 1.6, 1e-9);
    EXPECT_EQ(Param(PRESSURE).status, 0u);
    EXPECT_GT(time, firstTime);
}

TEST_F(Linar1000Test, SignalsReadPressureAndFlow) {
    sim->Set("pressure10", 57);
    sim->Set("pump", 1);
    sim->Set("flow_ul", 2500);
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_NEAR(value, 5.7, 1e-9);
    EXPECT_EQ(Commands().back(), "P51");
    // 0x30001 is answered as signal 1, the flow, so the upper half of the number does not take
    // part in the choice.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0x30001, &value, &time, nullptr), 0);
    EXPECT_NEAR(value, 2.5, 1e-9);
    EXPECT_EQ(Commands().back(), "P50");
    const size_t before = Commands().size();
    // With mode 0 the stored value and its time are handed out and the pump is not asked.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &value, &time, nullptr), 0);
    EXPECT_NEAR(value, 5.7, 1e-9);
    EXPECT_EQ(time, Param(PRESSURE).time);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(Linar1000Test, StatusDigitDrivesPump) {
    // In order: a refused or garbled status keeps what the last one said.
    struct Case {
        const char* reply;
        int result;
        uint32_t status, pump;
    } cases[] = {
        {"P021", 0, 1, 1}, {"P020", 0, 0, 0}, {"P023", 0, 3, 1}, {"P02", 2, 3, 1}, {"N", 2, 3, 1}, {"P020", 0, 0, 0},
    };
    for (const Case& c : cases) {
        sim->SetFault("P02", DollarFault::Answer(c.reply).Times(1));
        // One P02 fills two records: STATUS takes the digit and PUMP becomes 1 for the digits 1
        // and 3 and 0 for 0. The garbled "P02" and the "N" must both leave the 3 and 1 that came
        // just before them.
        EXPECT_EQ(Read(PUMP), c.result) << c.reply;
        EXPECT_EQ(Param(STATUS).val.u, c.status) << c.reply;
        EXPECT_EQ(Param(PUMP).val.u, c.pump) << c.reply;
        EXPECT_EQ(Param(PUMP).status, static_cast<uint32_t>(c.result)) << c.reply;
    }
}

TEST_F(Linar1000Test, ActionsAndControl) {
    struct Case {
        int action;
        const char* sent;
        uint32_t control;
    } cases[] = {{0, "P07", 0}, {1, "P03", 1}, {3, "P05", 1}, {4, "P06", 1}, {2, "P04", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(dev->ops.OpAction(dev, c.action), 0) << c.sent;
        EXPECT_EQ(Commands().back(), c.sent);
        EXPECT_EQ(Param(CONTROL).val.u, c.control) << c.sent;
    }
    EXPECT_EQ(sim->Int("pulses"), 1);
    EXPECT_EQ(sim->Int("fills"), 1);
    EXPECT_EQ(sim->Int("drains"), 1);
    sim->Set("refuse", 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 1);
    EXPECT_EQ(Param(CONTROL).val.u, 0u) << "a refused takeover leaves local control";
    // The acknowledgement has to be exactly "OK"; a longer word that begins with it is an
    // unreadable reply and gives 2.
    sim->SetFault("P07", DollarFault::Answer("OKAY").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 2);
    const size_t before = Commands().size();
    // Numbers outside the five actions answer 0 without a command, so a result of 0 does not prove
    // that something was sent.
    EXPECT_EQ(dev->ops.OpAction(dev, 7), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 5), 0);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(Linar1000Test, IdentificationReadsTheSecondAnswer) {
    wchar_t model[64] = L"x", firmware[64] = L"x";
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(model, L"LINAR-1000");
    EXPECT_STREQ(firmware, L"n/a");
    EXPECT_EQ(Commands(), (Cmds{"?", "?"}));
    // A pump that answers only the first query is not the one.
    sim->SetFault("?", DollarFault::Silent().Skip(1).Times(1));
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    sim->SetFault("?", DollarFault::Answer("LINAR-2000").Skip(1).Times(1));
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    sim->SetFault("?", DollarFault::Silent().Times(1));
    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Since(before), (Cmds{"?"})) << "a failed first query ends the identification";
}

TEST_F(Linar1000Test, InitStartsThePumpAndWaitsForIt) {
    FastRuleClock();
    // After P01 the simulated pump takes 1000 ms to report that it is running, which forces the
    // driver to wait.
    sim->Set("start_ms", 1000);
    SetFlag(INITIAL_STATE, 1);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_STREQ(progress.text, L"Done");
    EXPECT_EQ(Param(PUMP).val.u, 1u);
    EXPECT_EQ(Param(CONTROL).val.u, 1u);
    const Cmds sent = Commands();
    ASSERT_GE(sent.size(), 7u);
    // The fixed opening: identify twice, take remote control, read the status, order the start and
    // look once straight away. The looks after that depend on timing, so only their number is
    // bounded: 6 plus about 1000 / 250 makes 10.
    EXPECT_EQ(Cmds(sent.begin(), sent.begin() + 6), (Cmds{"?", "?", "P03", "P02", "P01", "P02"}));
    // 1 s at 250 ms a look: about four more status reads, far fewer than 3 s would make.
    EXPECT_GE(sent.size(), 8u);
    EXPECT_LE(sent.size(), 12u);

    // Running already, or "Stop"/"Don't change": no order.
    for (uint32_t state : {1u, 2u, 0u}) {
        SetFlag(INITIAL_STATE, state);
        const size_t before = Commands().size();
        EXPECT_EQ(Init(), 0);
        EXPECT_EQ(Since(before), (Cmds{"?", "?", "P03", "P02"})) << state;
    }
}

TEST_F(Linar1000Test, InitGivesUpWaitingAfterThreeSeconds) {
    FastRuleClock();
    sim->Set("start_ms", 60000);
    SetFlag(INITIAL_STATE, 1);
    // A pump that never reports running is no failure. The start-up answers 0 and shows "Done",
    // and only the PUMP record, still 0, tells the difference.
    EXPECT_EQ(Init(), 0);
    EXPECT_STREQ(progress.text, L"Done");
    EXPECT_EQ(Param(PUMP).val.u, 0u);
    const Cmds sent = Commands();
    // Counting starts behind P01, which is command 4, so the status read that came before the
    // order is left out. 3000 / 250 is 12, plus the immediate look makes 13.
    const auto polls = std::count(sent.begin() + 5, sent.end(), std::string("P02"));
    EXPECT_GE(polls, 12);  // 3000 ms at 250 ms a look, and the first at once
    EXPECT_LE(polls, 15);
}

TEST_F(Linar1000Test, InitFailures) {
    // Times(2) covers both queries, so the second answer is wrong as well and the start-up stops
    // before any order.
    sim->SetFault("?", DollarFault::Answer("PUMP").Times(2));
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
    // A failed status read ends the start-up early, yet successfully.
    sim->SetFault("P02", DollarFault::Silent().Times(1));
    SetFlag(INITIAL_STATE, 1);
    size_t before = Commands().size();
    progress = {1, 0, nullptr};
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(Since(before), (Cmds{"?", "?", "P03", "P02"}));
    // The result is 0 as for a full start-up; the progress that never reached 100 is the only sign
    // that it ended early.
    EXPECT_NE(progress.percent, 100);
    // A refused pump-on is the start-up's result.
    dollartest::Settle(*sim, dev);
    sim->SetFault("P01", DollarFault::Answer("N").Times(1));
    before = Commands().size();
    // A refused P01 ends the start-up at once with the refusal's 1, without waiting for a pump
    // that was not told to run.
    EXPECT_EQ(Init(), 1);
    EXPECT_EQ(Since(before), (Cmds{"?", "?", "P03", "P02", "P01"}));
    // The remote order's answer does not matter.
    sim->SetFault("P03", DollarFault::Answer("N").Times(1));
    SetFlag(INITIAL_STATE, 0);
    EXPECT_EQ(Init(), 0);
    // The operations come from the live device's table but receive a null context, which each must
    // reject before using it.
    DeviceContext* none = nullptr;
    EXPECT_EQ(dev->ops.OpInit(none, &progress), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpDeinit(none, &progress), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpPause(none, 0), ERROR_INVALID_HANDLE);
}

TEST_F(Linar1000Test, DeinitStopsThePumpAndHandsBackControl) {
    FastRuleClock();
    sim->Set("pump", 1);
    sim->Set("stop_ms", 500);
    // 2 asks for the pump to be stopped. With a stop time of 500 ms the driver has to keep reading
    // the status before it gives control back.
    SetFlag(FINAL_STATE, 2);
    EXPECT_EQ(Deinit(), 0);
    EXPECT_STREQ(progress.text, L"Done");
    EXPECT_EQ(Param(PUMP).val.u, 0u);
    EXPECT_EQ(Param(CONTROL).val.u, 0u);
    EXPECT_EQ(sim->Int("control"), 0);
    const Cmds sent = Commands();
    // No identification here, unlike the start-up: remote control is taken first, and P04 must
    // come last, after the pump has been seen to stop.
    EXPECT_EQ(Cmds(sent.begin(), sent.begin() + 4), (Cmds{"P03", "P02", "P00", "P02"}));
    EXPECT_EQ(sent.back(), "P04");

    sim->Set("pump", 1);
    // Both states leave the running pump alone, yet control is still taken for the status read and
    // returned with P04.
    for (uint32_t state : {0u, 1u}) {
        SetFlag(FINAL_STATE, state);
        const size_t before = Commands().size();
        EXPECT_EQ(Deinit(), 0);
        EXPECT_EQ(Since(before), (Cmds{"P03", "P02", "P04"})) << state;
    }
    sim->SetFault("P02", DollarFault::Silent().Times(1));
    const size_t before = Commands().size();
    EXPECT_EQ(Deinit(), 0);
    EXPECT_EQ(Since(before), (Cmds{"P03", "P02"})) << "no status: control stays remote";
}

TEST_F(Linar1000Test, PauseRemembersWhetherThePumpRan) {
    sim->Set("pump", 1);
    // Pausing goes by the PUMP record, so the driver must have read the running pump before the
    // pause can remember it.
    ASSERT_EQ(Read(PUMP), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(Commands().back(), "P00");
    // The pause keeps the pump's state in T_PAUSE, and the resume sends P01 only if a 1 is found
    // there.
    EXPECT_EQ(Param(T_PAUSE).val.u, 1u);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(Commands().back(), "P01");

    ASSERT_EQ(dev->ops.OpCriticalStop(dev, 0), 0);
    EXPECT_EQ(Commands().back(), "P00");
    // Refreshes the record after the critical stop; the pause that follows then remembers a
    // stopped pump.
    ASSERT_EQ(Read(PUMP), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 5), 0);
    EXPECT_EQ(Commands().size(), before) << "a stopped pump is not started by resume";
    EXPECT_EQ(Write(PUMP, 1), 0);
    EXPECT_EQ(Commands().back(), "P01");
    ParamValue v{};
    // The low word of 0x10000 is 0, so the pump is ordered off although the whole value is not
    // zero.
    v.u = 0x10000;  // only the low word counts
    EXPECT_EQ(dev->ops.OpWrite(dev, PUMP, &v), 0);
    EXPECT_EQ(Commands().back(), "P00");
}

TEST(RegisterLine, ParsesEachKind) {
    // -7 is a mark: it must survive all the failing parses below, which shows that the output is
    // written only on success.
    double n = -7;
    EXPECT_EQ(REG_ParseReply(nullptr, "P51", REGK_READING, 1, &n), 2);
    EXPECT_EQ(REG_ParseReply("", "P51", REGK_READING, 1, &n), 2);
    EXPECT_EQ(REG_ParseReply("P5", "P51", REGK_READING, 1, &n), 2);
    EXPECT_EQ(REG_ParseReply("N", "P60", REGK_READBACK, 1, &n), 1);
    EXPECT_EQ(REG_ParseReply("N", "P60", REGK_ORDER, 1, &n), 1);
    // For an order even a blank behind "OK" makes the reply unreadable, which is 2, while a plain
    // "N" is a refusal, which is 1.
    EXPECT_EQ(REG_ParseReply("OK ", "P60", REGK_ORDER, 1, &n), 2);
    EXPECT_EQ(REG_ParseReply("P60x", "P60", REGK_READBACK, 1, &n), 2);
    EXPECT_EQ(n, -7);
    EXPECT_EQ(REG_ParseReply("P6080000000", "P60", REGK_READBACK, 1, &n), 0);
    // 80000000 is the lowest signed 32-bit number, so the top bit of a full eight-digit reply is
    // its sign.
    EXPECT_EQ(n, -2147483648.0);
    int digit = 9;
    EXPECT_EQ(LINAR1000_ParseStatus("P02", &digit), 2);
    EXPECT_EQ(LINAR1000_ParseStatus(nullptr, &digit), 2);
    // The status is its one digit, nothing else in its place or behind it.
    EXPECT_EQ(LINAR1000_ParseStatus("P02E", &digit), 2);
    EXPECT_EQ(LINAR1000_ParseStatus("P021,", &digit), 2);
    EXPECT_EQ(digit, 9);
    EXPECT_EQ(LINAR1000_ParseStatus("P023", &digit), 0);
    EXPECT_EQ(digit, 3);
}

}  // namespace
