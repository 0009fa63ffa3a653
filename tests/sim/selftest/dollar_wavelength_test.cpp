// The simulated variable-wavelength detectors against their protocol:
// MORVELIN and its twin DRAV2600.
#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::PortTalk;
using test::RunScript;

class MorvelinTest : public test::InstrumentTest {
protected:
    MorvelinTest() : InstrumentTest("MORVELIN") {}
    // Remote control, lamp burning, calibration over: ABS mode.
    void Ready() {
        // Sets the end state directly, so that tests of other commands need neither "$SOS" nor the
        // warm-up and calibration times.
        sim.Set("control", 1);
        sim.Set("lamp", 2);
    }
};

TEST_F(MorvelinTest, IdentifiesWithItsModelLetterAndTakesRemoteControl) {
    // The order matters: a setting is refused while the keyboard has control, the first "$SOS"
    // takes control, and a second one is refused because it is already taken.
    RunScript(port, {
                        {"$?IT", "$MORVELIN-A-SW2.1-SN77"},
                        {"$?CTRL", "$KEYB"},
                        {"$WLG300", "$N"},
                        {"$SOS", "$Y"},
                        {"$?CTRL", "$R232"},
                        {"$SOS", "$N"},
                    });
    sim.Set("model", 1);
    EXPECT_EQ(port.Ask("$?IT\r"), "$MORVELIN-B-SW2.1-SN77");
}

TEST_F(MorvelinTest, TheLampWarmsUpThenCalibratesBeforeTheAbsMode) {
    sim.Set("control", 1);
    sim.Set("lamp_warmup_ms", 2000);
    sim.Set("calib_ms", 1000);
    // The lamp reports "$OFF" until its warm-up is over, though "$LON" was accepted. The status
    // then goes from 2 through 3, calibrating, to 4, and absorbance is refused before that.
    // "$OPCAL" goes back to 3.
    RunScript(port, {{"$?STA", "$0"}, {"$LON", "$Y"}, {"$?L", "$OFF"}, {"$?STA", "$2"}});
    sim.AdvanceClock(2000);
    RunScript(port, {{"$?L", "$ON"}, {"$?STA", "$3"}, {"$?DA", "$N"}});
    sim.AdvanceClock(1000);
    RunScript(port, {{"$?STA", "$4"}, {"$MT", "$Y"}, {"$?STA", "$5"}, {"$OPCAL", "$Y"}, {"$?STA", "$3"}});
}

TEST_F(MorvelinTest, WavelengthOffsetFilterAndDriftAreSetAndReadBack) {
    Ready();
    sim.Set("wl_ms", 500);
    // The new wavelength reads back at once, while status 8 lasts for the 500 ms of the move.
    // Values are tried on both sides of a limit: 800 and 801, +5000 and +5001. An offset needs its
    // sign and four digits, so "$PO1250" is refused, and a refused offset leaves the old one
    // standing.
    RunScript(port, {
                        {"$WLG254", "$Y"},
                        {"$?STA", "$8"},
                        {"$?WLG", "$254"},
                        {"$WLG800", "$Y"},
                        {"$WLG801", "$N"},
                        {"$WLG189", "$N"},
                        {"$WLG54", "$N"},
                        {"$PO-1250", "$Y"},
                        {"$?AOFS", "$-1250"},
                        {"$PO+0000", "$Y"},
                        {"$PO+5001", "$N"},
                        {"$PO1250", "$N"},
                        {"$?AOFS", "$0"},
                        {"$PO+5000", "$Y"},
                        {"$RSTO", "$Y"},
                        {"$?AOFS", "$0"},
                        {"$RFILT2", "$Y"},
                        {"$RFILT3", "$N"},
                        {"$?RFI", "$2"},
                        {"$DLIMR3", "$Y"},
                        {"$?DLI", "$3"},
                    });
    sim.AdvanceClock(500);
    EXPECT_EQ(port.Ask("$?STA\r"), "$4");
}

TEST_F(MorvelinTest, AbsorbanceInThousandthsOfMilliAbsorbanceOrRange) {
    Ready();
    // The reply is the value times 1000 as a whole number: 12.345 gives 12345 and -0.02 gives -20.
    // Too large a value gives "$RNG" instead of a number.
    const std::vector<std::pair<double, std::string>> cases = {
        {12.345, "$12345"}, {-0.02, "$-20"}, {0, "$0"}, {4000.5, "$RNG"},
    };
    for (const auto& [mau, reply] : cases) {
        sim.Set("absorbance", mau);
        EXPECT_EQ(port.Ask("$?DA\r"), reply) << mau;
    }
    sim.Set("absorbance", 20);
    // "$Z" makes the present 20 the zero, so the next reading is 0 though the value set in the
    // simulator has not changed.
    RunScript(port, {{"$Z", "$Y"}, {"$?DA", "$0"}, {"$?DS", "$0315"}, {"$?DR", "$0472"}});
}

TEST_F(MorvelinTest, AnErrorShowsAsStatusNineWithItsCode) {
    Ready();
    sim.Set("error", 0x4A);
    // The error outranks the ABS mode that Ready() set up: status 9 replaces 4 and absorbance is
    // refused. The code is sent as bare hex digits.
    RunScript(port, {{"$?STA", "$9"}, {"$?ERR", "$4A"}, {"$?DA", "$N"}, {"$?XYZ", "$N"}});
}

TEST_F(MorvelinTest, TheSecondaryLampFollowsTheWavelengthUnlessManual) {
    Ready();
    // In automatic mode the lamp is on at 450 nm and off at 400, and switching it by hand is
    // refused. Only after "$ASOFF" does "$LSON" work, at the same 400 nm.
    RunScript(port, {{"$?AS", "$ON"}, {"$WLG450", "$Y"}, {"$?LSEC", "$ON"}, {"$LSOFF", "$N"}, {"$WLG400", "$Y"},
                     {"$?LSEC", "$OFF"}, {"$ASOFF", "$Y"}, {"$LSON", "$Y"}, {"$?LSEC", "$ON"}});
    // The 600 nm model has no secondary lamp and no wavelength above 600 nm.
    sim.Set("model", 1);
    RunScript(port, {{"$?AS", "$N"}, {"$ASON", "$N"}, {"$?LSEC", "$N"}, {"$LSOFF", "$N"}, {"$WLG601", "$N"},
                     {"$WLG600", "$Y"}});
}

TEST(Drav2600Test, AnswersAsMorvelinWithItsRangeInTheIdentification) {
    DollarSim sim("DRAV2600");
    ASSERT_TRUE(sim.Start());
    PortTalk port(sim);
    RunScript(port, {{"$?IT", "$DRAV-800-SW1.0-SN12"}, {"$SOS", "$Y"}, {"$?AS", "$ON"}, {"$PO+0150", "$Y"},
                     {"$?AOFS", "$150"}});
    sim.Set("model", 1);
    RunScript(port, {{"$?IT", "$DRAV-600-SW1.0-SN12"}, {"$?LSEC", "$N"}});
    // The fault is used up by one query. Listening for silence first shows that the answer to the
    // second query is not a late one to the first.
    sim.SetFault("$?IT", DollarFault::Silent().Times(1));
    port.Write("$?IT\r");
    EXPECT_EQ(port.Collect(150), "");
    EXPECT_EQ(port.Ask("$?IT\r"), "$DRAV-600-SW1.0-SN12");
}

}  // namespace
}  // namespace vsim
