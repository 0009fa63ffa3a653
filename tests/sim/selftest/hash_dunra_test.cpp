// The simulated DUNRA pumps against their protocol, and the engine's faults
// of the "#" line (refusal, "???", a spoilt check digit, a hang, a reset).
#include <gtest/gtest.h>

#include "sim/hash/hash_models.h"
#include "sim/selftest/hash_talk.h"

namespace vsim {
namespace {

using test::Exchange;
using test::PortTalk;

// Runs scripts of commands and expected replies against the simulated pumps, with fixtures that
// differ in the model they name. The sim keeps its state through a test, so the order within a
// script matters: a flow, a limit or an error set earlier decides the replies after it. Start-up
// and pressure follow a clock that the tests advance by hand. The last tests impose faults and
// then check what state the pump is left in.
class DunraTest : public test::HashLineTest {
protected:
    explicit DunraTest(const char* model = "DUNRA10P") : HashLineTest(model) {}
};

// One older model per case: its name, its flow ceiling and whether it has
// the pressure sensor.
struct OlderCase {
    const char* model;
    const char* flowMax;
    // One step above flowMax, the first flow the pump must refuse.
    const char* flowBeyond;
    bool sensor;
};

// DunraTest is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class DunraOlderTest : public DunraTest, public ::testing::WithParamInterface<OlderCase> {
protected:
    DunraOlderTest() : DunraTest(GetParam().model) {}
};

TEST_P(DunraOlderTest, IdentifiesAndTakesTheFlowOfItsModel) {
    const OlderCase& k = GetParam();
    const std::string sensorOnly = k.sensor ? "PAr000" : "???";
    // Each pair is a command and its reply. A flow needs four digits: 0250 is taken, 025 is
    // refused.
    Script({{"#DNr", std::string("DNr") + k.model},
            {"#HWr", "HWr1"},
            {"#SWr", "SWr2.15"},
            {"#SNr", "SNr10123"},
            {"#IDr", "???"},
            {"#FFr", "???"},
            {"#FLw0250", "FLw0250"},
            {"#FLr", "FLr0250"},
            {std::string("#FLw") + k.flowMax, std::string("FLw") + k.flowMax},
            {std::string("#FLw") + k.flowBeyond, "FLwERR"},
            {"#FLw025", "FLwERR"},
            {"#PAr", sensorOnly}});
    sim.SetText("model_text", std::string(k.model) + "X");
    Script({{"#DNr", std::string("DNr") + k.model + "X"}});
}

INSTANTIATE_TEST_SUITE_P(Models, DunraOlderTest,
                         ::testing::Values(OlderCase{"DUNRA10", "1000", "1001", false},
                                           OlderCase{"DUNRA10P", "0999", "1000", true},
                                           OlderCase{"DUNRA05", "0500", "0501", false}),
                         [](const auto& info) { return std::string(info.param.model); });

TEST_F(DunraTest, RunStateStatusWordAndPurge) {
    sim.Set("start_ms", 200);
    // MRwT is accepted at once, but for the 200 ms of the start the state digit is 7, MRr still
    // says F and AFr stays at 0000.
    Script({{"#STr", "STr00"}, {"#MRwT", "MRwT"}, {"#STr", "STr70"}, {"#MRr", "MRrF"}, {"#AFr", "AFr0000"}});
    sim.AdvanceClock(200);
    Script({{"#MRr", "MRrT"}, {"#STr", "STr20"}, {"#AFr", "AFr0100"}, {"#MRwF", "MRwF"}, {"#STr", "STr00"}});
    sim.Set("start_ms", 0);
    // State 3 can be entered from the purge (state 1) but not from rest (state 0), and the refused
    // STw9 leaves the state at 2.
    Script({{"#PGwT", "PGwT"}, {"#STr", "STr10"}, {"#STw3", "STw3"}, {"#STr", "STr30"}, {"#STw0", "STw0"},
            {"#STw3", "STwERR"}, {"#STw1", "STw1"}, {"#STw2", "STw2"}, {"#STr", "STr20"}, {"#STw9", "STwERR"},
            {"#STr", "STr20"}});
    sim.Set("error", 2);  // overcurrent: state 4, the motor stops
    Script({{"#STr", "STr42"}, {"#MRwT", "MRwERR"}, {"#STw2", "STwERR"}, {"#CEw", "CEw"}, {"#STr", "STr00"}});
}

TEST_F(DunraTest, PressureLimitsStopTheMotorUntilTheStatusIsCleared) {
    // 0.1 MPa per 0.01 ml/min x resistance 20 (0.1 MPa per ml/min): 1.00 ml/min, 2.0 MPa.
    sim.Set("offset", 3);
    Script({{"#PHw060", "PHw060"}, {"#PLw401", "PLwERR"}, {"#PHw401", "PHwERR"}, {"#PLr", "PLr000"},
            {"#PHr", "PHr060"}, {"#MRwT", "MRwT"}});
    sim.AdvanceClock(10);
    Script({{"#PAr", "PAr023"}, {"#PNw", "PNwT"}, {"#PAr", "PAr020"}, {"#FLw0400", "FLw0400"}});
    // 4.00 ml/min against resistance 20 makes 8.0 MPa, above the 6.0 MPa set with PHw060, so the
    // pump drops into state 5. From there STw2 is refused until STw0 has cleared the state.
    sim.AdvanceClock(10);
    Script({{"#STr", "STr51"}, {"#MRr", "MRrF"}, {"#STw2", "STwERR"}, {"#STw0", "STw0"}, {"#STr", "STr00"}});
    EXPECT_EQ(sim.Int("offset_clears"), 1);
}

class Dunra10PPTest : public DunraTest {
protected:
    Dunra10PPTest() : DunraTest("DUNRA10PP") {}
};

TEST_F(Dunra10PPTest, AnswersInThePeloFormatWithFineFlow) {
    // FF counts in 0.01 ml/min and FS in 0.1, both on the same flow: 0250 written to FF reads back
    // as 025 from FS.
    Script({{"#DNr", "???"},
            {"#IDr", "IDrDUNRA010PP-FW2.10-SN1234"},
            {"#FFr", "FFr1000"},
            {"#FFw0250", "FFw0250"},
            {"#FSr", "FSr025"},
            {"#FSw025", "FSw025"},
            {"#FFw1001", "FFwERR"},
            {"#FSw101", "FSwERR"},
            {"#PSw400", "PSw400"},
            {"#PSw401", "PSwERR"},
            {"#PSr", "PSr400"},
            {"#SCr", "SCr0000"},
            {"#PNw", "PNwT"},
            {"#STw0", "STw0"},
            {"#STw2", "STw2"},
            {"#SCr", "SCr2000"}});
    sim.AdvanceClock(10);
    // 2.5 ml/min against 2 MPa per ml/min: 5.0 MPa.
    Script({{"#FBr", "FBr0250"}, {"#FAr", "FAr025"}, {"#PAr", "PAr050"}});
    sim.Set("fine_flow", 0);
    Script({{"#FFr", "???"}, {"#FBr", "???"}});
    sim.SetText("id_text", "DUNRA010P");
    Script({{"#IDr", "IDrDUNRA010P-FW2.10-SN1234"}});
}

// The faults every "#" unit can be told to show.
TEST_F(DunraTest, RefusalsUnknownAnswersAndSpoiltCheckDigits) {
    // Times(1) uses a fault up on the first matching command, so asking again shows the normal
    // reply: STr01 with its last digit spoilt, then STr00.
    sim.SetFault("#FLr", DollarFault::Refused().Times(1));
    sim.SetFault("#SNr", DollarFault::Answer("???").Times(1));
    sim.SetFault("#STr", DollarFault::BadSum().Times(1));
    sim.SetFault("#FLw", DollarFault::Refused().Times(1));
    Script({{"#FLr", "FLrERR"}, {"#FLr", "FLr0100"}, {"#SNr", "???"}, {"#SNr", "SNr10123"}, {"#STr", "STr01"},
            {"#STr", "STr00"}, {"#FLw0200", "FLwERR"}, {"#FLr", "FLr0100"}});
    // A refusal stands for a command the pump did not take.
    EXPECT_EQ(sim.Int("flow"), 100);
}

TEST_F(DunraTest, HangsInTheMiddleOfAReplyAndComesBackOnlyWhenRevived) {
    // Held back long enough that the hang always comes first.
    sim.SetFault("#SNr", DollarFault::Late(5000));
    port.Write("#SNr\n");
    ASSERT_TRUE(sim.WaitForCommands(1));
    // Four characters of SNr10123 get out before the line goes quiet. The hung pump still takes in
    // and records the #DNr sent next, but does not answer it until Revive.
    sim.Hang(4);
    EXPECT_EQ(port.Drain(), "SNr1");
    port.Write("#DNr\n");
    ASSERT_TRUE(sim.WaitForCommands(2));
    EXPECT_EQ(port.Drain(), "");
    EXPECT_TRUE(sim.Hung());
    EXPECT_EQ(sim.Received(), "#SNr\n#DNr\n");
    sim.Revive();
    Script({{"#DNr", "DNrDUNRA10P"}});
}

TEST_F(DunraTest, APowerCycleCutsTheReplyAndRestoresThePowerOnState) {
    Script({{"#FLw0400", "FLw0400"}, {"#MRwT", "MRwT"}});
    sim.SetFault("#DNr", DollarFault::Late(5000));
    port.Write("#DNr\n");
    // The count runs from the start of the test: two commands of the script and this one make
    // three.
    ASSERT_TRUE(sim.WaitForCommands(3));
    // Two characters of the held reply go out and the rest is lost. The flow of 0400 and the
    // running motor are lost too: the pump is back at 0100 and stopped.
    sim.PowerCycle(2);
    EXPECT_EQ(port.Drain(), "DN");
    EXPECT_EQ(sim.PowerCycles(), 1u);
    Script({{"#FLr", "FLr0100"}, {"#MRr", "MRrF"}});
}

}  // namespace
}  // namespace vsim
