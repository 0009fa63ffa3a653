// The simulated "#"-line pumps against their protocol: SOLKA and
// RIZUVI_ZERE.
#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::PortTalk;
using test::RunScript;


class SolkaTest : public test::InstrumentTest {
protected:
    SolkaTest() : InstrumentTest("SOLKA") {}
    // Entries are written without a line end; where a test writes to the port itself it adds the
    // LF that ends a "#" command.
    void Script(const std::vector<test::Exchange>& script) { RunScript(port, script); }
};

TEST_F(SolkaTest, IdentifiesWithModelHardwareFirmwareAndSerial) {
    Script({{"#DNr", "DNrSOLKA50"}, {"#HWr", "HWr3"}, {"#SWr", "SWr1.07"}, {"#SNr", "SNr4711"}});
    sim.Set("model", 2);
    Script({{"#DNr", "DNrSOLKA250"}});
    sim.SetText("model_text", "SOLKA 250");
    Script({{"#DNr", "DNrSOLKA 250"}});
}

TEST_F(SolkaTest, FlowIsWrittenInTheModelsStepsAndEchoed) {
    // Model 0 refuses 0004 and anything above 5000, and a value must have exactly four digits.
    // After the refusals the flow is still 0500.
    Script({{"#FLw0500", "FLw0500"}, {"#FLr", "FLr0500"}, {"#FLw0004", "FLwERR"}, {"#FLw5001", "FLwERR"},
            {"#FLw500", "FLwERR"},   {"#FLwABCD", "FLwERR"}, {"#FLr", "FLr0500"}});
    sim.Set("model", 1);
    // Model 1 has a lower top, 1000, but takes values as fine as 0001 and 0995.
    Script({{"#FLw1000", "FLw1000"}, {"#FLw1001", "FLwERR"}, {"#FLw0001", "FLw0001"}, {"#FLw0995", "FLw0995"}});
}

TEST_F(SolkaTest, TheMotorStartsAfterItsInitAndDeliversTheSetFlow) {
    sim.Set("start_ms", 700);
    // During the start time the motor still reads F, while the status already shows 70.
    Script({{"#MRr", "MRrF"}, {"#STr", "STr00"}, {"#AFr", "AFr0000"}, {"#MRwT", "MRwT"}, {"#MRr", "MRrF"},
            {"#STr", "STr70"}});
    sim.AdvanceClock(700);
    sim.Set("warning", 3);
    // The first status digit is the state and the second carries the warning: running (2) with
    // warning 3 gives 23.
    Script({{"#STr", "STr23"}});
    sim.Set("warning", 0);
    // Purge and motor are switched separately. Running gives 20, running with purge 30, purge
    // alone 10 and neither 00, so stopping the motor does not end the purge.
    Script({{"#MRr", "MRrT"}, {"#STr", "STr20"}, {"#AFr", "AFr0500"}, {"#PGwT", "PGwT"}, {"#STr", "STr30"},
            {"#MRwF", "MRwF"}, {"#STr", "STr10"}, {"#PGwF", "PGwF"}, {"#STr", "STr00"}, {"#MRwX", "MRwERR"}});
}

TEST_F(SolkaTest, AnErrorStopsTheMotorUntilCleared) {
    Script({{"#MRwT", "MRwT"}});
    sim.Set("error", 3);
    // State 4 with error 3 reads 43. Both the motor and the purge are refused until #CEw, which
    // also leaves the motor off.
    Script({{"#STr", "STr43"}, {"#MRr", "MRrF"}, {"#MRwT", "MRwERR"}, {"#PGwT", "PGwERR"}, {"#CEw", "CEw"},
            {"#STr", "STr00"}, {"#SGw2", "SGw2"}});
    // The sim counts the signals in one value and keeps the last signal's number in the other.
    EXPECT_EQ(sim.Int("signals"), 1);
    EXPECT_EQ(sim.Int("signal"), 2);
    // Unknown commands and "$" lines get nothing.
    port.Write("#XXr\n$?IT\r");
    EXPECT_EQ(port.Collect(150), "");
}

// The faults of the "$" line work on the "#" line alike, its LF in place of CR.
TEST_F(SolkaTest, FaultsOnTheHashLine) {
    // Every fault here is tied to one command and lasts for one answer, so repeating the command
    // shows the normal reply.
    sim.SetFault("#FLr", DollarFault::Answer("FLrERR").Times(1));
    sim.SetFault("#AFr", DollarFault::Split(3, 30).Times(1));
    sim.SetFault("#STr", DollarFault::NoCr().Times(1));
    sim.SetFault("#MRr", DollarFault::Silent().Times(1));
    Script({{"#FLr", "FLrERR"}, {"#FLr", "FLr0500"}, {"#AFr", "AFr0000"}});
    // Split(3, 30) sends "AFr" on its own, so the last write holds just the remaining digits and
    // the LF.
    EXPECT_EQ(sim.Writes().back(), "0000\n");
    port.Write("#STr\n");
    // Without its LF the answer is no complete line, so it is collected as raw bytes instead of
    // going through Script.
    EXPECT_EQ(port.Collect(150), "STr00");
    port.Write("#MRr\n");
    EXPECT_EQ(port.Collect(150), "");
    Script({{"#MRr", "MRrF"}});
}

TEST_F(SolkaTest, IsDeafAtTheDollarDetectorsRate) {
    PortTalk slow(sim, {9600});
    slow.Write("#DNr\n");
    // Waiting for the command first proves that the sim received it; the empty answer then means
    // it was ignored, not that it was still on its way.
    ASSERT_TRUE(sim.WaitForCommands(1));
    EXPECT_EQ(slow.Collect(150), "");
    EXPECT_EQ(sim.LineMismatches(), 1u);
}

class RizuviZereTest : public test::InstrumentTest {
protected:
    RizuviZereTest() : InstrumentTest("RIZUVI_ZERE") {}
    void Script(const std::vector<test::Exchange>& script) { RunScript(port, script); }
};

TEST_F(RizuviZereTest, TheHardwareFieldTellsTheModels) {
    // Model 0 answers ERR to the pressure query and to the pressure limit, while model 1 takes
    // both.
    Script({{"#DNr", "DNrRIZUVIZERE"}, {"#HWr", "HWr1"}, {"#SWr", "SWr2.5"}, {"#PAr", "PArERR"}, {"#PLw100", "PLwERR"}});
    sim.Set("model", 1);
    Script({{"#HWr", "HWr2"}, {"#PAr", "PAr000"}, {"#PHw400", "PHw400"}, {"#PHw401", "PHwERR"}, {"#PLw399", "PLw399"},
            {"#PLr", "PLr399"}, {"#PHr", "PHr400"}});
}

TEST_F(RizuviZereTest, PressureFollowsTheFlowAndALimitStopsThePump) {
    sim.Set("model", 1);
    // Flow 0250 builds pressure 050, which stays under the limit of 060 set here, so the pump
    // keeps running.
    Script({{"#FLw0250", "FLw0250"}, {"#FLw1001", "FLwERR"}, {"#PHw060", "PHw060"}, {"#MRwT", "MRwT"}});
    sim.AdvanceClock(10);
    // The new flow is accepted although its pressure will pass the limit; the stop comes with the
    // next clock step.
    Script({{"#PAr", "PAr050"}, {"#STr", "STr20"}, {"#FLw1000", "FLw1000"}});
    sim.AdvanceClock(10);
    // Status 50 blocks a restart until #CEw clears it, as with an error on the SOLKA.
    Script({{"#MRr", "MRrF"}, {"#STr", "STr50"}, {"#MRwT", "MRwERR"}, {"#CEw", "CEw"}, {"#STr", "STr00"}});
    sim.Set("cal", 8);
    Script({{"#STr", "STr80"}});
}

}  // namespace
}  // namespace vsim
