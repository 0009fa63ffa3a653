// The simulated SKO202 column oven against its protocol.
#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::PortTalk;
using test::RunScript;

class Sko202Test : public test::InstrumentTest {
protected:
    Sko202Test() : InstrumentTest("SKO202") {}
};

TEST_F(Sko202Test, IdentifiesWithoutAQuestionMark) {
    // The question mark form used by the other "$" instruments is refused here.
    RunScript(port, {{"$IT", "$T02-41-SN1234"}, {"$?IT", "$N"}});
    sim.Set("firmware", 39);
    EXPECT_EQ(port.Ask("$IT\r"), "$T02-39-SN1234");
}

TEST_F(Sko202Test, SetTemperatureInTenthsWithThreeDigits) {
    // A set temperature needs exactly three decimal digits, so 5.5 °C is written 055, and 1000, 45
    // and 4a0 are refused. The last query shows that they left 999 in place.
    RunScript(port, {
                        {"$?TS", "$300"},
                        {"$T450", "$Y"},
                        {"$?TS", "$450"},
                        {"$T055", "$Y"},
                        {"$?TS", "$055"},
                        {"$T999", "$Y"},
                        {"$T1000", "$N"},
                        {"$T45", "$N"},
                        {"$T4a0", "$N"},
                        {"$?TS", "$999"},
                    });
}

TEST_F(Sko202Test, TheOvenHeatsTowardsItsSetTemperatureButCoolsNoLowerThanAmbient) {
    // 22.0 °C at power-up, 1 °C a second, 30.0 °C set.
    RunScript(port, {{"$?TA", "$220"}, {"$?STA", "$S0001"}});
    sim.AdvanceClock(5000);
    RunScript(port, {{"$?TA", "$270"}, {"$?STA", "$S0001"}});
    sim.AdvanceClock(5000);
    // Ten seconds would give 32.0 °C, but heating ends at the set 30.0 °C and the status changes
    // from 01 to 02.
    RunScript(port, {{"$?TA", "$300"}, {"$?STA", "$S0002"}, {"$T250", "$Y"}});
    sim.AdvanceClock(2000);
    // Cooling runs at the same 1 °C a second: 30.0 °C falls to 28.0 °C in two seconds.
    RunScript(port, {{"$?TA", "$280"}, {"$T100", "$Y"}});
    sim.AdvanceClock(60000);
    // The oven stays at 22.0 °C with 10.0 °C set, and the status still reads 02 although the set
    // value is not reached.
    RunScript(port, {{"$?TA", "$220"}, {"$?STA", "$S0002"}, {"$?TS", "$100"}});
}

TEST_F(Sko202Test, StatusCarriesTheErrorByteAndNeedsNewFirmware) {
    // This equals the default set temperature, so the low status byte is 02 from the start.
    sim.Set("actual", 300);
    sim.Set("error", 0x03);
    EXPECT_EQ(port.Ask("$?STA\r"), "$S0302");
    sim.Set("error", 0x20);
    // The error byte is printed as two hex digits ahead of the state: 0x20 gives S2002.
    EXPECT_EQ(port.Ask("$?STA\r"), "$S2002");
    sim.Set("firmware", 39);
    // Firmware 39 refuses the status query and also both debug output commands.
    RunScript(port, {{"$?STA", "$N"}, {"$TAOFF", "$N"}, {"$TAON", "$N"}});
}

TEST_F(Sko202Test, CalibrationConstantIsWrittenAsEightBareHexDigitsAfterThePrompt) {
    RunScript(port, {{"$?CS", "$CS00012345"}, {"$CS", "$?"}});
    // The digits have no CR behind them; the eighth one completes the entry and brings the answer.
    port.Write("00001234");
    EXPECT_EQ(port.Line(), "$Y\r");
    RunScript(port, {{"$?CS", "$CS00001234"}, {"$CS", "$?"}});
    port.Write("0a1b2c3d");
    EXPECT_EQ(port.Line(), "$Y\r");
    // Lowercase digits are accepted and read back in uppercase.
    RunScript(port, {{"$?CS", "$CS0A1B2C3D"}, {"$CS", "$?"}});
    port.Write("0000G234");
    EXPECT_EQ(port.Line(), "$N\r");
    // The G spoiled the whole entry, so the earlier constant is still there.
    EXPECT_EQ(port.Ask("$?CS\r"), "$CS0A1B2C3D");
    const std::vector<std::string> commands = sim.Commands();
    ASSERT_GE(commands.size(), 3u);
    // Entry 0 is $?CS, entry 1 is $CS and entry 2 the bare digits, which the log marks as Raw.
    EXPECT_EQ(commands[2], "00001234");
    EXPECT_EQ(sim.Log()[2].kind, DollarEvent::Kind::Raw);
}

TEST_F(Sko202Test, DigitsThatDoNotAllComeAreDropped) {
    sim.Set("calib_wait_ms", 150);
    EXPECT_EQ(port.Ask("$CS\r"), "$?");
    port.Write("0012");
    // The 150 ms wait for the digits runs out while this collects, and the sim sends nothing about
    // it.
    EXPECT_EQ(port.Collect(400), "");
    // A normal answer to $?TS shows that its characters were not taken as the missing digits.
    RunScript(port, {{"$?TS", "$300"}, {"$?CS", "$CS00012345"}});
    EXPECT_EQ(sim.Stray(), "0012");
}

TEST_F(Sko202Test, DebugOutputSendsTheTemperatureUnaskedUntilSwitchedOff) {
    EXPECT_EQ(port.Ask("$TAON\r"), "$Y");
    // The first line comes at once, and the next one after a second, when the oven is 1 °C warmer.
    EXPECT_EQ(port.Line(), "$220\r");
    sim.AdvanceClock(1000);
    EXPECT_EQ(port.Line(), "$230\r");
    EXPECT_EQ(port.Ask("$TAOFF\r"), "$Y");
    sim.AdvanceClock(3000);
    // The sim must have worked off the three seconds before silence proves that the output is off.
    ASSERT_TRUE(sim.WaitIdle());
    EXPECT_EQ(port.Collect(100), "");
}

TEST_F(Sko202Test, BeepDisplayTestAndItsLine) {
    RunScript(port, {{"$BEEP", "$Y"}, {"$TST", "$Y"}, {"$TST", "$Y"}});
    EXPECT_EQ(sim.Int("beeps"), 1);
    EXPECT_EQ(sim.Int("tests"), 2);
    PortTalk fast(sim, {9600});
    fast.Write("$?TS\r");
    // The script sent three commands, and the one at the wrong rate still counts as the fourth,
    // though it gets no answer.
    ASSERT_TRUE(sim.WaitForCommands(4));
    EXPECT_EQ(fast.Collect(150), "");
}

class Rq10Test : public test::InstrumentTest {
protected:
    Rq10Test() : InstrumentTest("RQ10+") {}
};

TEST_F(Rq10Test, AnswersWithItsHeadsAndSetsWithDollarTs) {
    // Temperature answers carry TS or TA, unlike the bare digits of the SKO202. The $T450 form of
    // that oven is refused here.
    RunScript(port, {{"$TAOFF", "$Y"}, {"$?IT", "$RQ10+-A-SW1.2-SN77"}, {"$IT", "$N"}, {"$?TS", "$TS300"},
                     {"$?TA", "$TA220"}, {"$TS450", "$Y"}, {"$T450", "$N"}, {"$TS45", "$N"}, {"$?TS", "$TS450"},
                     {"$?CS", "$CS00012345"}, {"$?STA", "$S0001"}});
    // From 22.0 to 45.0 °C at 1 °C a second takes exactly 23 seconds.
    sim.AdvanceClock(23000);
    EXPECT_EQ(port.Ask("$?TA\r"), "$TA450");
    sim.Set("error", 0x10);
    RunScript(port, {{"$?STA", "$S1002"}, {"$BEEP", "$Y"}, {"$TST", "$Y"}});
}

TEST_F(Rq10Test, TakesTheCalibrationConstantAfterItsPromptAndSendsTheTemperatureInDebugMode) {
    EXPECT_EQ(port.Ask("$CS\r"), "$?");
    // No CR is sent here either; the eighth digit ends the entry.
    EXPECT_EQ(port.Ask("0ABCDEF1"), "$Y");
    EXPECT_EQ(port.Ask("$?CS\r"), "$CS0ABCDEF1");
    sim.Set("debug_period_ms", 500);
    EXPECT_EQ(port.Ask("$TAON\r"), "$Y");
    // A step of 0 ms lets the first debug line out without warming the oven.
    sim.AdvanceClock(0);
    EXPECT_EQ(port.Line(), "$TA220\r");
    sim.AdvanceClock(500);  // warming at 1 °C a second
    EXPECT_EQ(port.Line(), "$TA225\r");
    EXPECT_EQ(port.Ask("$TAOFF\r"), "$Y");
    sim.AdvanceClock(2000);
    EXPECT_EQ(port.Collect(100), "");
}

}  // namespace
}  // namespace vsim
