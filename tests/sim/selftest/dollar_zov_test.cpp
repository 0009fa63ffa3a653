// The simulated ZOV-ARORUZ test detector against its protocol, in both line
// forms.
#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::PortTalk;
using test::RunScript;

// Drives the simulated detector through scripted command and reply pairs. The fixture's instrument
// speaks the "$" form and takes some "#" commands behind it, while the parameterised suite builds
// one instrument for each "#" rate. Both walk the detector through its states in order, with
// AdvanceClock supplying the 500 ms that a state change needs, so moving a step changes the later
// replies.
class ZovDollarTest : public test::InstrumentTest {
protected:
    ZovDollarTest() : InstrumentTest("ZOV-ARORUZ") {}
};

TEST_F(ZovDollarTest, SpeaksTheDollarLineAndTakesTheHashModeCommandsBehind) {
    RunScript(port, {{"$?L", "$OFF"}, {"$?IT", "$ZOV-T1-SW3.3-SN0042"}, {"$?CTRL", "$KEYB"}, {"$LON", "$N"},
                     {"$SOS", "$Y"}, {"$LON", "$Y"}, {"$?STA", "$1"}, {"$?DS", "$N"}});
    // The mode command fails while the state is still 1; the same bytes succeed once 500 ms have
    // passed.
    EXPECT_EQ(port.Ask("#MDw2\n"), "MDwERR");
    sim.AdvanceClock(500);
    RunScript(port, {{"$?L", "$ON"}, {"$?STA", "$2"}, {"$?DS", "$500"}, {"$?DR", "$625"}, {"$MT", "$Y"}});
    EXPECT_EQ(port.Ask("#MDw2\n"), "MDw2");
    RunScript(port, {{"$?STA", "$3"}, {"$BEEP", "$Y"}});
    EXPECT_EQ(port.Ask("#SGw2\n"), "SGw2");
    EXPECT_EQ(sim.Int("tone"), 2);
    sim.Set("sample", 101);
    RunScript(port, {{"$?DS", "$RNG"}, {"$?T", "$123"}, {"$SOKB", "$Y"}, {"$LOFF", "$N"}});
    // The first script fills entries 0 to 7 of the log, so entry 8 is the first "#MDw2": refused
    // commands are logged too, without their line end.
    EXPECT_EQ(sim.Commands()[8], "#MDw2");
}

TEST_F(ZovDollarTest, IsDeafAtTheHashRates) {
    for (unsigned baud : {19200u, 38400u}) {
        PortTalk other(sim, {baud});
        other.Write("#DTr\n");
        EXPECT_EQ(other.Collect(150), "") << baud;
    }
    // One mismatch for each of the two rates tried.
    EXPECT_EQ(sim.LineMismatches(), 2u);
}

class ZovHashTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ZovHashTest, SpeaksTheHashLineAtItsRate) {
    DollarSim sim(GetParam());
    ASSERT_TRUE(sim.Start());
    sim.UseManualClock();
    PortTalk port(sim);
    auto script = [&](const std::vector<test::Exchange>& s) { RunScript(port, s); };
    script({{"#DTr", "DTrZOVAR"}, {"#HWr", "HWr2"}, {"#SWr", "SWr3.3"}, {"#SNr", "SNr0042"}, {"#LPr", "LPrF"},
            {"#STr", "STr00000000"}, {"#ITr", "ITrERR"}, {"#LLr", "LLrL01H12345"}, {"#LPwX", "LPwERR"},
            {"#LPwT", "LPwT"}, {"#STr", "STr01000000"}});
    sim.AdvanceClock(500);
    script({{"#LPr", "LPrT"}, {"#STr", "STr02000000"}, {"#ITr", "ITr05000 0"}, {"#MDw2", "MDw2"},
            {"#STr", "STr04000000"}, {"#MDw3", "MDwERR"}, {"#SGw2", "SGw2"}});
    sim.Set("sample_flag", 1);
    // 18 is 0x12, which comes back as the last two digits of the "#STr" reply.
    sim.Set("error", 18);
    script({{"#ITr", "ITr05000 1"}, {"#STr", "STr05000012"}});
    // "$" lines and unknown commands get nothing.
    port.Write("$?L\r#XXr\n");
    EXPECT_EQ(port.Collect(150), "");
}

INSTANTIATE_TEST_SUITE_P(BothRates, ZovHashTest, ::testing::Values("ZOV-ARORUZ#19200", "ZOV-ARORUZ#38400"));

}  // namespace
}  // namespace vsim
