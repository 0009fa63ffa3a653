// The simulated detectors against their protocol: SKD3070 (two-byte
// commands), ZELM and VORNATIN ("$" lines), SKD3071.x (one tagged data query).
#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::Exchange;
using test::PortTalk;
using test::RunScript;

class Skd3070Test : public test::InstrumentTest {
protected:
    Skd3070Test() : InstrumentTest("SKD3070") {}
};

TEST_F(Skd3070Test, AnswersDollarDWithFourCharactersNeverNegative) {
    const std::vector<std::pair<double, std::string>> cases = {
        {123, "0123\r"}, {0, "0000\r"}, {12.6, "0013\r"}, {-12, "0000\r"}, {12345, "9999\r"},
    };
    // The value is rounded to a whole number (12.6 gives 0013) and held between 0 and 9999, so the
    // reply keeps its four digits.
    for (const auto& [mau, reply] : cases) {
        sim.Set("absorbance", mau);
        port.Write("$D");
        EXPECT_EQ(port.Line(), reply) << mau << " mAU";
    }
}

TEST_F(Skd3070Test, TakesTwoByteCommandsAndSaysNothingElse) {
    sim.Set("absorbance", 42);
    // Identification asks twice; a CR behind a command is noise; "$Y", "$N"
    // or a "$?" query get no answer at all.
    port.Write("$D$D\r$Y$N$?");
    EXPECT_EQ(port.Line(), "0042\r");
    EXPECT_EQ(port.Line(), "0042\r");
    // Commands are cut after two bytes without any line end, so the run yields five. The lone CR
    // belongs to none of them and is kept as stray.
    ASSERT_TRUE(sim.WaitForCommands(5));
    EXPECT_EQ(port.Collect(150), "");
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"$D", "$D", "$Y", "$N", "$?"}));
    EXPECT_EQ(sim.Stray(), "\r");
}

TEST_F(Skd3070Test, DollarEStopsTheAutomaticOutputWithoutAReply) {
    sim.Set("absorbance", 7);
    sim.Set("auto_period_ms", 20);
    sim.Set("auto", 1);
    // Switching the output on brings the first value at once; the next one needs a full period on
    // the clock.
    EXPECT_EQ(port.Line(), "0007\r");
    sim.AdvanceClock(20);
    EXPECT_EQ(port.Line(), "0007\r");
    port.Write("$E");
    // The unit must have taken in the command before the clock moves, or it could still write
    // values for the time that passes. The 100 ms afterwards would cover five periods.
    ASSERT_TRUE(sim.WaitForCommands(1));
    sim.AdvanceClock(100);
    ASSERT_TRUE(sim.WaitIdle());
    EXPECT_EQ(port.Collect(150), "");
    EXPECT_EQ(sim.Int("auto"), 0);
    EXPECT_EQ(sim.Int("stops"), 1);
}

TEST_F(Skd3070Test, IsDeafAtAnyRateButItsOwn) {
    PortTalk fast(sim, {9600});
    fast.Write("$D");
    // The unit records the command even at the wrong rate, so this wait ends; it only withholds
    // the answer and counts a mismatch.
    ASSERT_TRUE(sim.WaitForCommands(1));
    EXPECT_EQ(fast.Collect(150), "");
    EXPECT_EQ(sim.LineMismatches(), 1u);
}

class ZelmTest : public test::InstrumentTest {
protected:
    ZelmTest() : InstrumentTest("ZELM") {}
    // Remote control, lamp burning, absorbance mode.
    void Ready() {
        // Setting the state directly skips $SOS, $LON and the warm-up, so tests that use this
        // start from a burning lamp without moving the clock.
        sim.Set("control", 1);
        sim.Set("lamp", 2);
    }
};

TEST_F(ZelmTest, IdentifiesAndMovesBetweenKeypadAndRemoteControl) {
    // Asking for the side that already has control is refused, which is why $SOKB fails at first
    // and the second $SOS fails too.
    RunScript(port, {
                        {"$?IT", "$ZELM-A-SW1.2-SN0815"},
                        {"$?CTRL", "$KEYB"},
                        {"$SOKB", "$N"},
                        {"$SOS", "$Y"},
                        {"$?CTRL", "$R232"},
                        {"$SOS", "$N"},
                        {"$SOKB", "$Y"},
                        {"$?CTRL", "$KEYB"},
                    });
}

TEST_F(ZelmTest, UnderKeypadControlRefusesEverySettingButAnswersQueries) {
    // With the lamp burning, commands such as $LOFF or $Z would be possible under remote control,
    // so their refusal comes from the keypad having control.
    sim.Set("lamp", 2);
    const std::vector<std::string> settings = {"$LON", "$LOFF", "$BPON", "$BPOFF", "$DLIMR2", "$Z", "$MA", "$MT"};
    for (const std::string& c : settings) EXPECT_EQ(port.Ask(c + "\r"), "$N") << c;
    RunScript(port, {{"$?L", "$ON"}, {"$?BP", "$ON"}, {"$?DLI", "$0"}, {"$?STA", "$2"}, {"$BEEP", "$Y"}});
    // A refusal must also leave the state alone: the lamp still burns and the drift setting is
    // still 0. $BEEP is the one action that gets through.
    EXPECT_EQ(sim.Int("lamp"), 2);
    EXPECT_EQ(sim.Int("drift"), 0);
    EXPECT_EQ(sim.Int("beeps"), 1);
}

TEST_F(ZelmTest, TheLampWarmsUpBeforeItReportsOn) {
    sim.Set("control", 1);
    sim.Set("lamp_warmup_ms", 5000);
    // While warming up, the lamp query still says off but the state is already 1, and a second
    // $LON is refused.
    RunScript(port, {{"$?L", "$OFF"}, {"$?STA", "$0"}, {"$LON", "$Y"}, {"$?L", "$OFF"}, {"$?STA", "$1"}, {"$LON", "$N"}});
    // One millisecond before the end the lamp is still reported off; the next step completes the
    // 5000 ms. Switching off takes effect at once, with no such delay.
    sim.AdvanceClock(4999);
    EXPECT_EQ(port.Ask("$?L\r"), "$OFF");
    sim.AdvanceClock(1);
    RunScript(port, {{"$?L", "$ON"}, {"$?STA", "$2"}, {"$LOFF", "$Y"}, {"$?L", "$OFF"}, {"$?STA", "$0"}, {"$LOFF", "$N"}});
}

TEST_F(ZelmTest, ALampThatNeverLightsStaysOff) {
    sim.Set("control", 1);
    // A negative warm-up time means the lamp never gets there: even after a minute the state stays
    // at 1 and autozero is refused.
    sim.Set("lamp_warmup_ms", -1);
    EXPECT_EQ(port.Ask("$LON\r"), "$Y");
    sim.AdvanceClock(60000);
    RunScript(port, {{"$?L", "$OFF"}, {"$?STA", "$1"}, {"$Z", "$N"}});
}

TEST_F(ZelmTest, LampHoursGrowOnlyWhileTheLampBurns) {
    // Two hours with the lamp off add nothing to the count.
    sim.AdvanceClock(2 * 3600000.0);
    EXPECT_EQ(port.Ask("$?T\r"), "$1234");
    Ready();
    // The count rises only with a full hour of burning: one millisecond short still reads 1234,
    // and the next one makes it 1235.
    sim.AdvanceClock(3600000.0 - 1);
    EXPECT_EQ(port.Ask("$?T\r"), "$1234");
    sim.AdvanceClock(1);
    EXPECT_EQ(port.Ask("$?T\r"), "$1235");
}

TEST_F(ZelmTest, AbsorbanceReadsInThousandthsOfMilliAbsorbance) {
    Ready();
    // The reply is a sign and seven digits in thousandths: 12.345 becomes +0012345 and -0.02
    // becomes -0000020. 3999.999 still fits, while values beyond the range on either side give
    // $RNG.
    const std::vector<std::pair<double, std::string>> cases = {
        {12.345, "$+0012345"}, {-0.02, "$-0000020"}, {0, "$+0000000"}, {3999.999, "$+3999999"}, {4000.5, "$RNG"},
        {-5000, "$RNG"},
    };
    for (const auto& [mau, reply] : cases) {
        sim.Set("absorbance", mau);
        EXPECT_EQ(port.Ask("$?DA\r"), reply) << mau << " mAU";
    }
}

TEST_F(ZelmTest, AutozeroTakesTheCurrentAbsorbanceAsZero) {
    Ready();
    sim.Set("absorbance", 250.5);
    sim.Set("autozero_ms", 400);
    // During the 400 ms the state is 4, and both a reading and a second autozero are refused.
    RunScript(port, {{"$Z", "$Y"}, {"$?STA", "$4"}, {"$?DA", "$N"}, {"$Z", "$N"}});
    sim.AdvanceClock(400);
    RunScript(port, {{"$?STA", "$2"}, {"$?DA", "$+0000000"}});
    sim.Set("absorbance", 251);
    // The zero is now 250.5, so 251 leaves 0.5, which is 500 thousandths.
    EXPECT_EQ(port.Ask("$?DA\r"), "$+0000500");
}

TEST_F(ZelmTest, TestModeGivesSampleAndReferenceInsteadOfAbsorbance) {
    Ready();
    // Sample and reference are answered only in test mode, and absorbance and autozero only
    // outside it, so the same query changes its answer with the mode.
    RunScript(port, {
                        {"$?DS", "$N"},
                        {"$?DR", "$N"},
                        {"$MT", "$Y"},
                        {"$?STA", "$3"},
                        {"$?DA", "$N"},
                        {"$?DS", "$0203"},
                        {"$?DR", "$0436"},
                        {"$Z", "$N"},
                    });
    sim.Set("sample", 100.5);
    RunScript(port, {{"$?DS", "$RNG"}, {"$MA", "$Y"}, {"$?STA", "$2"}, {"$?DS", "$N"}});
    // Without the lamp, test mode cannot be entered and absorbance is refused as well.
    sim.Set("lamp", 0);
    RunScript(port, {{"$MT", "$N"}, {"$?DA", "$N"}, {"$?STA", "$0"}});
}

TEST_F(ZelmTest, SoundDriftLimiterErrorAndBeep) {
    Ready();
    // The limiter takes exactly one digit. 4, a missing digit and 22 are refused, and the 2 set
    // before them stays in force.
    RunScript(port, {
                        {"$DLIMR2", "$Y"},
                        {"$?DLI", "$2"},
                        {"$DLIMR4", "$N"},
                        {"$DLIMR", "$N"},
                        {"$DLIMR22", "$N"},
                        {"$?DLI", "$2"},
                        {"$BPOFF", "$Y"},
                        {"$?BP", "$OFF"},
                        {"$BPON", "$Y"},
                        {"$?BP", "$ON"},
                        {"$?ERR", "$00"},
                        {"$BEEP", "$Y"},
                        {"$?XYZ", "$N"},
                    });
    // The code is answered as two hex digits, and any state the lamp gave, 2 here, gives way to 5.
    sim.Set("error", 0x1F);
    RunScript(port, {{"$?ERR", "$1F"}, {"$?STA", "$5"}});
    EXPECT_EQ(sim.Int("beeps"), 1);
}

TEST(VornatinTest, IsAZelmThatNamesItselfOtherwise) {
    DollarSim sim("VORNATIN");
    ASSERT_TRUE(sim.Start());
    PortTalk port(sim);
    RunScript(port, {
                        {"$?IT", "$VORNATIN-A-SW1.0-SN0421"},
                        {"$?CTRL", "$KEYB"},
                        {"$SOS", "$Y"},
                        {"$LON", "$Y"},
                        {"$?STA", "$1"},
                    });
    // The id text is the whole reply, with its leading dollar sign, so a name without version or
    // serial number can be tried.
    sim.SetText("id", "$VORNATIN");
    EXPECT_EQ(port.Ask("$?IT\r"), "$VORNATIN");
}

TEST(BraskonTest, IsAZelmUnderItsOwnName) {
    DollarSim sim("BRASKON");
    ASSERT_TRUE(sim.Start());
    PortTalk port(sim);
    // $LON is refused until $SOS hands over control, then the same command is accepted and the
    // lamp begins to warm up.
    RunScript(port, {{"$?IT", "$BRASKON-2-SW1.4-SN0301"}, {"$?CTRL", "$KEYB"}, {"$LON", "$N"}, {"$SOS", "$Y"},
                     {"$LON", "$Y"}, {"$?STA", "$1"}});
    sim.Set("error", 0x17);
    RunScript(port, {{"$?ERR", "$17"}, {"$?STA", "$5"}});
}

TEST(SelkoteTest, ReadsItsFilterWavelengthAndTakesSettingsFromPowerUp) {
    DollarSim sim("SELKOTE");
    ASSERT_TRUE(sim.Start());
    // The clock is stopped before the lamp is switched on, so the warm-up ends only when the test
    // moves time on.
    sim.UseManualClock();
    PortTalk port(sim);
    // This unit reports remote control from the start, so $LON works without $SOS; $MA must still
    // wait until the lamp is on.
    RunScript(port, {{"$?IT", "$SELKOT-F-SW1.9-SN0101"}, {"$?WLFLT", "$254"}, {"$?CTRL", "$R232"}, {"$?L", "$OFF"},
                     {"$LON", "$Y"}, {"$MA", "$N"}});
    sim.AdvanceClock(500);
    RunScript(port, {{"$?L", "$ON"}, {"$MA", "$Y"}, {"$Z", "$Y"}, {"$BEEP", "$Y"}});
    sim.Set("filter_nm", 280);
    EXPECT_EQ(port.Ask("$?WLFLT\r"), "$280");
}

class Skd3071Test : public test::InstrumentTest {
protected:
    Skd3071Test() : InstrumentTest("SKD3071.x") {}
};

TEST_F(Skd3071Test, IdentifiesAfterTheLampQueryOrStaysSilent) {
    // With the lamp off there is no mode to report and no data to give, so both queries answer $N.
    RunScript(port, {{"$?L", "$OFF"}, {"$?IT", "$SKD3071.2-SW1.1-SN0099"}, {"$?M", "$N"}, {"$?D", "$N"},
                     {"$?T", "$T0321"}, {"$SOS", "$N"}});
    // Only a timed wait can show this silence, since the identity query simply gets no reply.
    sim.Set("no_ident", 1);
    port.Write("$?IT\r");
    EXPECT_EQ(port.Collect(150), "");
}

TEST_F(Skd3071Test, TheDataQueryAnswersWhatTheModeSelectsWithItsTag) {
    sim.Set("lamp_warmup_ms", 2000);
    // Until the warm-up ends, selecting a mode and autozero are both refused, although switching
    // the lamp on was accepted.
    RunScript(port, {{"$MA", "$N"}, {"$LON", "$Y"}, {"$?L", "$OFF"}, {"$Z", "$N"}});
    sim.AdvanceClock(2000);
    sim.Set("absorbance", 123.4);
    // The tag follows the selected mode: 123.4 reads A123 in whole units, and A0 after autozero.
    // Mode A is active once the lamp is on, even though $MA was refused earlier. Autozero fails in
    // mode S, and switching the lamp off leaves no mode at all.
    RunScript(port, {
                        {"$?L", "$ON"},    {"$?M", "$A"},     {"$?D", "$A123"}, {"$Z", "$Y"},   {"$?D", "$A0"},
                        {"$MS", "$Y"},     {"$?M", "$S"},     {"$?D", "$S612"}, {"$Z", "$N"},   {"$MR", "$Y"},
                        {"$?M", "$R"},     {"$?D", "$R704"},  {"$MA", "$Y"},    {"$LOFF", "$Y"}, {"$?M", "$N"},
                        {"$LOFF", "$N"},
                    });
}

}  // namespace
}  // namespace vsim
