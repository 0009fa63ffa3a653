// The simulated dual-wavelength detectors against their protocol: GRESK and
// Z3150.
#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::PortTalk;
using test::RunScript;

// The model name goes to the InstrumentTest base, and the tests use the sim and port they inherit
// from it.
class GreskTest : public test::InstrumentTest {
protected:
    GreskTest() : InstrumentTest("GRESK") {}
};

TEST_F(GreskTest, IdentifiesAndSwitchesTheLampWithoutRemoteControl) {
    sim.Set("lamp_warmup_ms", 1000);
    // The first $LON starts the warm-up. Until it ends the lamp still reads $OFF, a second $LON is
    // refused and no measuring mode can be chosen.
    RunScript(port, {{"$?IT", "$GRESK-D-SW1.3-SN0412"}, {"$?L", "$OFF"}, {"$?M", "$N"}, {"$MA", "$N"}, {"$LON", "$Y"},
                     {"$LON", "$N"}, {"$?L", "$OFF"}});
    sim.AdvanceClock(1000);
    RunScript(port, {{"$?L", "$ON"}, {"$?M", "$A"}, {"$MT", "$Y"}, {"$?M", "$T"}, {"$LOFF", "$Y"}, {"$?M", "$N"}});
}

TEST_F(GreskTest, TwoWavelengthsAndTwoAbsorbancesInWholeMilliAbsorbance) {
    // Setting the lamp and mode directly skips the warm-up; with the lamp off, $?DA would answer
    // $N.
    sim.Set("lamp", 2);
    sim.Set("mode", 1);
    // The fraction is dropped in the answer: 1234.4 reads back as $1234.
    sim.Set("abs_a", 1234.4);
    sim.Set("abs_b", -7);
    RunScript(port, {
                        {"$WA254", "$Y"},
                        {"$WB320", "$Y"},
                        {"$WB321", "$N"},
                        {"$WA199", "$N"},
                        {"$WA25", "$N"},
                        {"$?WA", "$254"},
                        {"$?WB", "$320"},
                        {"$?DA", "$1234"},
                        {"$?DB", "$-7"},
                        {"$?DS", "$427"},
                        {"$?DR", "$551"},
                        {"$?T", "$87"},
                    });
}

TEST_F(GreskTest, AnAutozeroAnswersBusyUntilItEnds) {
    sim.Set("lamp", 2);
    sim.Set("mode", 1);
    sim.Set("abs_a", 100);
    sim.Set("autozero_ms", 300);
    // While busy, even plain queries such as $?L get $H instead of their value.
    RunScript(port, {{"$Z", "$Y"}, {"$?M", "$H"}, {"$?DA", "$H"}, {"$Z", "$H"}, {"$WA230", "$H"}, {"$?L", "$H"}});
    sim.AdvanceClock(300);
    // The old reading of 100 is now the zero. In the mode chosen by $MT an autozero is refused
    // with $N, not $H.
    RunScript(port, {{"$?M", "$A"}, {"$?DA", "$0"}, {"$MT", "$Y"}, {"$Z", "$N"}, {"$?XX", "$N"}});
}

TEST_F(GreskTest, AnOlderUnitIgnoresTheIdentificationQueryButAnswersTheLamp) {
    sim.Set("old", 1);
    port.Write("$?IT\r");
    EXPECT_EQ(port.Collect(150), "");
    // The lamp answer shows that the line works, so the silence before it belongs to $?IT alone.
    EXPECT_EQ(port.Ask("$?L\r"), "$OFF");
}

TEST(Z3150Test, IsAGreskUnderItsOwnName) {
    DollarSim sim("Z3150");
    ASSERT_TRUE(sim.Start());
    PortTalk port(sim);
    RunScript(port, {{"$?IT", "$Z3150-D-SW1.3-SN0412"}, {"$?L", "$OFF"}, {"$?DA", "$N"}, {"$WB230", "$Y"},
                     {"$?WB", "$230"}, {"$WB330", "$N"}});
    // The fault is used up by one answer, so the second $?DA is normal again.
    sim.SetFault("$?DA", DollarFault::Garbled().Times(1));
    sim.Set("lamp", 2);
    sim.Set("mode", 1);
    const std::string garbled = port.Ask("$?DA\r");
    // An empty answer must end the test here, because the next line reads its first character.
    ASSERT_FALSE(garbled.empty());
    EXPECT_NE(garbled[0], '$');
    EXPECT_EQ(port.Ask("$?DA\r"), "$0");
}

}  // namespace
}  // namespace vsim
