// The simulated pumps against their protocol: ZANTO ("$" lines, model
// types) and the SKP5050/SKP5100 gradient pumps (status line, step command,
// on-line toggle, key bytes).
#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::Exchange;
using test::PortTalk;
using test::RunScript;

class ZantoTest : public test::InstrumentTest {
protected:
    ZantoTest() : InstrumentTest("ZANTO") {}
};

TEST_F(ZantoTest, IdentificationNamesTheModel) {
    // The model codes do not rise with the type number: type 3 is the 005 and type 4 the 250.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "$ZANTO-010-SW2.10-SN20417"}, {1, "$ZANTO-050-SW2.10-SN20417"}, {2, "$ZANTO-100-SW2.10-SN20417"},
        {3, "$ZANTO-005-SW2.10-SN20417"}, {4, "$ZANTO-250-SW2.10-SN20417"},
    };
    for (const auto& [type, id] : cases) {
        sim.Set("type", type);
        EXPECT_EQ(port.Ask("$?IT\r"), id);
    }
    // The serial number is set as text, so its leading zero survives.
    sim.SetText("serial", "01010");
    sim.Set("type", 2);
    EXPECT_EQ(port.Ask("$?IT\r"), "$ZANTO-100-SW2.10-SN01010");
}

TEST_F(ZantoTest, ControlMovesBetweenKeyboardRs232AndExternal) {
    // Under keyboard control $RUN and $F are refused, but $STOP is always accepted here. External
    // control refuses settings too, as $CMOFF shows.
    RunScript(port, {
                        {"$?SO", "$I"},
                        {"$RUN", "$N"},
                        {"$F0050", "$N"},
                        {"$STOP", "$Y"},
                        {"$SOS", "$Y"},
                        {"$?SO", "$S"},
                        {"$SOEX", "$Y"},
                        {"$?SO", "$E"},
                        {"$CMOFF", "$N"},
                        {"$SOKB", "$Y"},
                        {"$?SO", "$I"},
                    });
    // Flow and compensation still have their defaults, so the refused commands changed nothing.
    EXPECT_EQ(sim.Int("flow"), 100);
    EXPECT_EQ(sim.Int("comp"), 1);
}

TEST_F(ZantoTest, FlowAndLimitsAreTakenInTheModelsStepsAndRanges) {
    sim.Set("control", 1);
    struct Case {
        int type;
        std::string command, reply;
    };
    // Flow takes exactly four digits and a limit exactly three. The low limit has its own range:
    // type 0 stops at 399 where the high limit reaches 400, and type 4 takes PL099 although its
    // high limit ends at 075.
    const std::vector<Case> cases = {
        {0, "$F0050", "$Y"}, {0, "$F1000", "$Y"}, {0, "$F1001", "$N"}, {0, "$F50", "$N"},
        {0, "$F00500", "$N"}, {1, "$F5000", "$Y"}, {1, "$F5001", "$N"}, {2, "$F0555", "$Y"},
        {2, "$F1001", "$N"}, {3, "$F0501", "$N"}, {4, "$F2500", "$Y"}, {0, "$PL399", "$Y"},
        {0, "$PL400", "$N"}, {0, "$PH400", "$Y"}, {0, "$PH401", "$N"}, {2, "$PL149", "$Y"},
        {2, "$PL150", "$N"}, {2, "$PH200", "$Y"}, {4, "$PH075", "$Y"}, {4, "$PH076", "$N"},
        {4, "$PL099", "$Y"}, {3, "$PH690", "$Y"}, {0, "$PH75", "$N"}, {0, "$PHX75", "$N"},
    };
    for (const Case& c : cases) {
        // One sim serves the whole table, so the type is set before each command; the message
        // names the row that failed.
        sim.Set("type", c.type);
        EXPECT_EQ(port.Ask(c.command + "\r"), c.reply) << c.command << " on type " << c.type;
    }
    sim.Set("type", 2);
    // Answers keep their leading zeros, in the same widths as the commands.
    RunScript(port, {{"$F0555", "$Y"}, {"$?F", "$0555"}, {"$PH075", "$Y"}, {"$?PH", "$075"}, {"$PL012", "$Y"},
                     {"$?PL", "$012"}});
}

TEST_F(ZantoTest, RunsAfterItsStartTimeAndBuildsPressureFromTheFlow) {
    sim.Set("control", 1);
    sim.Set("start_ms", 1000);
    // $RUN is accepted at once, but the pump reads as off and builds no pressure until the start
    // time is over.
    RunScript(port, {{"$?ER", "$OFF"}, {"$RUN", "$Y"}, {"$?ER", "$OFF"}, {"$?P", "$000"}});
    sim.AdvanceClock(1000);
    // 1.00 ml/min at 1 MPa per ml/min.
    RunScript(port, {{"$?ER", "$ON"}, {"$?P", "$010"}, {"$RUN", "$Y"}, {"$F0250", "$Y"}});
    sim.AdvanceClock(10);
    // 2.50 ml/min gives 2.5 MPa, read as 025. After $STOP the pressure is 0 without any further
    // clock step.
    RunScript(port, {{"$?P", "$025"}, {"$STOP", "$Y"}, {"$?ER", "$OFF"}, {"$?P", "$000"}});
    // A test may hold the pressure itself.
    sim.Set("resistance", -1);
    // The negative resistance set above switches off the pressure computed from the flow;
    // otherwise this value would not stay.
    sim.Set("pressure", 123);
    EXPECT_EQ(port.Ask("$?P\r"), "$123");
}

TEST_F(ZantoTest, APressureLimitStopsThePumpAndThePressureQueryNamesIt) {
    sim.Set("control", 1);
    struct Case {
        const char* name;
        double low, high;
        bool purge;
        const char* code;
    };
    // The default flow builds 10 tenths of a MPa. That is above a high limit of 5 and below a low
    // limit of 20, so the first two rows stop the pump. The third stops on the purge pressure of
    // 60, although the high limit is 400.
    const std::vector<Case> cases = {
        {"high", 0, 5, false, "$LHI"},
        {"low", 20, 400, false, "$LLO"},
        {"purge", 0, 400, true, "$LPU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.Set("low", c.low);
        sim.Set("high", c.high);
        sim.Set("purge_pressure", c.purge ? 60 : 5);
        // The pump stopped by the previous row starts again without any command to clear the
        // limit.
        EXPECT_EQ(port.Ask(c.purge ? "$MPUR\r" : "$RUN\r"), "$Y");
        sim.AdvanceClock(10);
        // The code is asked for twice because reading it does not clear it.
        RunScript(port, {{"$?ER", "$OFF"}, {"$?MP", "$OFF"}, {"$?P", c.code}, {"$?P", c.code}});
        // The limit value is 1 for low, 2 for high and 3 for purge; a high limit below 10 marks
        // the high row.
        EXPECT_EQ(sim.Int("limit"), c.purge ? 3 : c.high < 10 ? 2 : 1);
    }
    sim.Set("low", 0);
    sim.Set("high", 400);
    EXPECT_EQ(port.Ask("$RUN\r"), "$Y");
    sim.AdvanceClock(10);
    // With limits the pressure fits between, a new run replaces the code with a normal reading.
    RunScript(port, {{"$?ER", "$ON"}, {"$?P", "$010"}});
}

TEST_F(ZantoTest, CompensationAndPurge) {
    sim.Set("control", 1);
    // Running and purging exclude each other: each is refused while the other is on, and $STOP
    // ends either one.
    RunScript(port, {
                        {"$?CM", "$ON"},   {"$CMOFF", "$Y"}, {"$?CM", "$OFF"}, {"$CMON", "$Y"}, {"$?CM", "$ON"},
                        {"$?MP", "$OFF"},  {"$MPUR", "$Y"},  {"$?MP", "$ON"},  {"$RUN", "$N"},  {"$STOP", "$Y"},
                        {"$?MP", "$OFF"},  {"$RUN", "$Y"},   {"$MPUR", "$N"},  {"$STOP", "$Y"}, {"$CMX", "$N"},
                    });
}

TEST(HvrTest, IsAZantoWithItsOwnPrefixAndModels) {
    DollarSim sim("HVR2010_2100");
    ASSERT_TRUE(sim.Start());
    PortTalk port(sim);
    // Its type 0 matches the ZANTO 010 in flow and limits, and a high limit of 000 is accepted.
    RunScript(port, {{"$?IT", "$HVR-010-SW2.10-SN20417"}, {"$SOS", "$Y"}, {"$F0550", "$Y"}, {"$F1001", "$N"},
                     {"$PL399", "$Y"}, {"$PL400", "$N"}, {"$PH400", "$Y"}, {"$PH000", "$Y"}, {"$?F", "$0550"}});
    sim.Set("type", 1);
    // Types are numbered differently from the ZANTO: here 1 is the 100 and 2 the 050.
    RunScript(port, {{"$?IT", "$HVR-100-SW2.10-SN20417"}, {"$F0555", "$Y"}, {"$PH200", "$Y"}, {"$PH201", "$N"},
                     {"$PL150", "$N"}});
    sim.Set("type", 2);
    RunScript(port, {{"$?IT", "$HVR-050-SW2.10-SN20417"}, {"$F5000", "$Y"}, {"$F5001", "$N"}});
}

class SkpTest : public ::testing::Test {
protected:
    // The model is chosen in the test, so one test can start several pumps in turn. It returns
    // void because ASSERT_TRUE leaves the function with a plain return.
    void Start(const char* model) {
        sim = std::make_unique<DollarSim>(model);
        ASSERT_TRUE(sim->Start());
        // From here simulated time moves with AdvanceClock, which makes start times and pressure
        // steps exact.
        sim->UseManualClock();
        port = std::make_unique<PortTalk>(*sim);
        ASSERT_TRUE(port->ok());
    }
    std::unique_ptr<DollarSim> sim;
    std::unique_ptr<PortTalk> port;
};

TEST_F(SkpTest, IdentificationAndStatusLineAtPowerUp) {
    // Pads a display line with spaces to its fixed width of 40.
    auto line = [](std::string text) {
        text.resize(40, ' ');
        return text;
    };
    Start("SKP5050");
    // Flow is in tenths of ml/min and pressure in tenths of a MPa: F0050 is 5.0 ml/min and MAX0280
    // is 28.0 MPa. A is the share left over by B and C.
    RunScript(*port, {{"$V", "$V5050.1 V3.3"},
                      {"$M", "$M00 C=1 F0050 P0000 MIN0000 MAX0280 A0100 B0000 C0000"},
                      {"$D", "$D" + line("SKP5050 F=5.00 ml/min P=0.0 MPa") + line("Standby Off-Line")}});
    Start("SKP5100");
    // The same field counts in hundredths on this model, so F0100 is 1.00 ml/min.
    RunScript(*port, {{"$V", "$V5100.0 V3.4"},
                      {"$M", "$M00 C=1 F0100 P0000 MIN0000 MAX0400 A0100 B0000 C0000"}});
}

TEST_F(SkpTest, DollarOTogglesOnLineAndTheStateCodeShowsIt) {
    Start("SKP5050");
    EXPECT_EQ(port->Ask("$O\r"), "$O$Y");
    // The first digit of the state is 5 on-line and 0 off-line; the second is what the pump is
    // doing.
    EXPECT_EQ(port->Ask("$M\r").substr(0, 4), "$M50");
    EXPECT_EQ(port->Ask("$O\r"), "$O$Y");
    EXPECT_EQ(port->Ask("$M\r").substr(0, 4), "$M00");
}

TEST_F(SkpTest, StepCommandsSetEverythingAtOnceOnLineOnly) {
    Start("SKP5050");
    EXPECT_EQ(port->Ask("$JF125C1MIN000MAX280VB000VC000\r"), "$J$N");  // off-line
    sim->Set("online", 1);
    // A is not sent but worked out: B at 30 and C at 0 leave A0070. Values go in with three digits
    // and come back with four.
    RunScript(*port, {
                         {"$JF125C0MIN010MAX250VB030VC000", "$J$Y"},
                         {"$M", "$M50 C=0 F0125 P0000 MIN0010 MAX0250 A0070 B0030 C0000"},
                         {"$JF050C1MIN000MAX280VB100VC000", "$J$Y"},
                         {"$M", "$M50 C=1 F0050 P0000 MIN0000 MAX0280 A0000 B0100 C0000"},
                     });
    const std::vector<std::string> refused = {
        "$JF501C1MIN000MAX280VB000VC000",   // faster than 50.0 ml/min
        "$JF050C1MIN000MAX281VB000VC000",   // above 28.0 MPa
        "$JF050C1MIN000MAX280VB060VC041",   // B + C above 100 %
        "$JF050C2MIN000MAX280VB000VC000",   // compensation neither 0 nor 1
        "$JF50C1MIN000MAX280VB000VC000",    // two flow digits
        "$JF050C1MIN000MAX280VB000",        // no C
        "$JF050C1MIN000MAX280VB000VC000X",  // something behind
        "$J",
    };
    for (const std::string& c : refused) EXPECT_EQ(port->Ask(c + "\r"), "$J$N") << c;
    // A refused step changes none of its fields, even those that were valid: the state is that of
    // the last accepted step.
    EXPECT_EQ(port->Ask("$M\r"), "$M50 C=1 F0050 P0000 MIN0000 MAX0280 A0000 B0100 C0000");
}

TEST_F(SkpTest, TheSkp5100TakesItsFlowInHundredths) {
    Start("SKP5100");
    sim->Set("online", 1);
    // Three digits reach at most 9.99 ml/min; a fourth one spoils the command's form.
    RunScript(*port, {
                         {"$JF250C1MIN000MAX400VB000VC000", "$J$Y"},
                         {"$JF1000C1MIN000MAX400VB000VC000", "$J$N"},
                         {"$JF999C1MIN395MAX400VB000VC000", "$J$Y"},
                         {"$M", "$M50 C=1 F0999 P0000 MIN0395 MAX0400 A0100 B0000 C0000"},
                     });
    sim->Set("type", 1);  // the coarse variant: 0.1 ml/min up to 50.0
    // The second step fails on its pressure: 400 is too high for this variant, while its flow of
    // 050 is well within range.
    RunScript(*port, {{"$JF500C1MIN000MAX280VB000VC000", "$J$Y"}, {"$JF050C1MIN000MAX400VB000VC000", "$J$N"}});
}

TEST_F(SkpTest, KeyBytesBetweenCommandsWorkThePump) {
    Start("SKP5050");
    sim->Set("online", 1);
    sim->Set("start_ms", 500);
    port->Write("8");
    // A key byte gets no answer, so the test waits until the sim has counted it before asking for
    // the state.
    ASSERT_TRUE(sim->WaitForKeys(1));
    EXPECT_EQ(port->Ask("$M\r").substr(0, 4), "$M52");  // Starting...
    sim->AdvanceClock(500);
    // 5.0 ml/min at 1 MPa per ml/min.
    EXPECT_EQ(port->Ask("$M\r"), "$M54 C=1 F0050 P0050 MIN0000 MAX0280 A0100 B0000 C0000");
    // The 9 stops the pump, the x is no key and is set aside, and the command behind them is still
    // read whole.
    port->Write("9x$M\r");
    EXPECT_EQ(port->Line().substr(0, 5), "$M50 ");
    port->Write("7");
    // The count is 3, not 4, because the x is not among the keys: 8, 9 and 7.
    ASSERT_TRUE(sim->WaitForKeys(3));
    // Key 7 purges, which shows as state 1 with a pressure of 0.5 MPa.
    EXPECT_EQ(port->Ask("$M\r").substr(0, 20), "$M51 C=1 F0050 P0005");
    port->Write("A");
    ASSERT_TRUE(sim->WaitForKeys(4));
    EXPECT_EQ(sim->Keys(), "897A");
    EXPECT_EQ(sim->Stray(), "x");
    EXPECT_EQ(sim->Text("last_key"), "A");
    EXPECT_NE(port->Ask("$D\r").find("Key A"), std::string::npos);
}

TEST_F(SkpTest, APressureLimitPassedWhileRunningIsAnError) {
    Start("SKP5050");
    sim->Set("online", 1);
    sim->Set("high", 40);  // 4.0 MPa, under the 5.0 MPa that 5.0 ml/min builds
    port->Write("8");
    ASSERT_TRUE(sim->WaitForKeys(1));
    sim->AdvanceClock(10);
    // The second digit 9 is the error state; the pump stays on-line and its pressure falls to 0.
    EXPECT_EQ(port->Ask("$M\r").substr(0, 10), "$M59 C=1 F");
    EXPECT_EQ(sim->Int("pressure"), 0);
}

TEST_F(SkpTest, PurgeThroughOneOfThreeValvesOnLine) {
    Start("SKP5050");
    EXPECT_EQ(port->Ask("$UVA\r"), "$U$N");
    sim->Set("online", 1);
    // An unknown valve letter is refused with the $U echo, while a command of the wrong length
    // gets a bare $N.
    RunScript(*port, {{"$UVB", "$U$Y"}, {"$UVD", "$U$N"}, {"$UV", "$N"}, {"$UVBB", "$N"}});
    // Valve B is stored as 1, and the status of 1 is the purge state also reached with key 7.
    EXPECT_EQ(sim->Int("valve"), 1);
    EXPECT_EQ(sim->Int("status"), 1);
}

TEST_F(SkpTest, DisplayIsTwoLinesOfFortyCharacters) {
    Start("SKP5100");
    const std::string shown = port->Ask("$D\r");
    // Two characters of "$D" and two lines of 40 make 82, so the second line starts at 42.
    EXPECT_EQ(shown.size(), 82u);
    EXPECT_EQ(shown.substr(0, 9), "$DSKP5100");
    EXPECT_EQ(shown.substr(42, 16), "Standby Off-Line");
    sim->SetText("display", "MENU");
    // Text set by a test replaces both lines and is padded to the full 80 characters.
    EXPECT_EQ(port->Ask("$D\r"), "$DMENU" + std::string(76, ' '));
}

// The front panel: every key byte reaches the pump, and the display shows
// its menus and what they changed.
TEST_F(SkpTest, FrontPanelKeysWorkTheMenusShownOnTheDisplay) {
    Start("SKP5050");
    auto key = [&](const std::string& k) {
        // The count is taken before writing, so the wait covers exactly the bytes of this call.
        const size_t before = sim->KeyCount();
        port->Write(k);
        ASSERT_TRUE(sim->WaitForKeys(before + k.size()));
    };
    // Skips "$D" and the first line, leaving the line that shows the menus.
    auto bottom = [&] { return port->Ask("$D\r").substr(42); };
    key("0");
    EXPECT_EQ(bottom().substr(0, 5), "Func ");
    key("A");
    EXPECT_EQ(bottom().substr(0, 16), "Standby Off-Line");
    // Edit: Up twice, Down once moves the flow one 0.1 ml/min step.
    key("4BBC");
    EXPECT_EQ(bottom().substr(0, 19), "Edit F=5.10 ml/min ");
    key("F");
    // Enter takes over the edited flow: 5.10 ml/min is F0051 in tenths.
    EXPECT_EQ(port->Ask("$M\r").substr(0, 15), "$M00 C=1 F0051 ");
    // Prog, Enter: the program starts, Pause pauses and resumes it.
    sim->Set("start_ms", 100);
    key("5F");
    EXPECT_EQ(port->Ask("$M\r").substr(0, 4), "$M05");
    sim->AdvanceClock(100);
    EXPECT_EQ(port->Ask("$M\r").substr(0, 4), "$M07");
    key("6");
    EXPECT_EQ(bottom().substr(0, 12), "Prog. paused");
    key("6");
    EXPECT_EQ(port->Ask("$M\r").substr(0, 4), "$M07");
    key("123DE");
    // Every key is recorded in order, including those that changed nothing checked here.
    EXPECT_EQ(sim->Keys(), "0A4BBCF5F66123DE");
}

TEST_F(SkpTest, VirkaIdentifiesWithItsCodeAndReadsFlowInItsSteps) {
    Start("VIRKA");
    // $O must come before the steps, since they are refused off-line. F123 is 1.23 ml/min, and a
    // low limit of 396 under a high one of 400 is refused.
    RunScript(*port, {{"$V", "$VVIRKA 010  V3.05"},
                      {"$M", "$M00 C=1 F0100 P0000 MIN0000 MAX0400 A0100 B0000 C0000"},
                      {"$O", "$O$Y"},
                      {"$JF123C1MIN000MAX400VB000VC000", "$J$Y"},
                      {"$JF100C1MIN396MAX400VB000VC000", "$J$N"},
                      {"$M", "$M50 C=1 F0123 P0000 MIN0000 MAX0400 A0100 B0000 C0000"}});
    sim->Set("type", 1);
    // Type 1 reads its flow in tenths, up to 50.0 ml/min, and allows no more than 28.0 MPa.
    RunScript(*port, {{"$V", "$VVIRKA 050  V3.05"}, {"$JF500C1MIN000MAX280VB000VC000", "$J$Y"},
                      {"$JF501C1MIN000MAX280VB000VC000", "$J$N"}, {"$JF100C1MIN000MAX281VB000VC000", "$J$N"}});
}

}  // namespace
}  // namespace vsim
