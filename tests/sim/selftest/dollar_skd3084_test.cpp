// The simulated SKD3084 UV-VIS detector against its protocol: the status
// line, the toggles, the intensities, and its front panel (display and keys).
#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::RunScript;

// Each test talks to the unit two ways: through the port, as the program would, and through sim,
// which sets state and moves the clock behind the protocol's back. The helpers keep their results
// whole, so a test can check columns.
class Skd3084Test : public test::InstrumentTest {
protected:
    Skd3084Test() : InstrumentTest("SKD3084") {}
    std::string Status() { return port.Ask("$M\r"); }
    std::string Display() { return port.Ask("$D\r"); }
    void Key(const std::string& keys) {
        // Read the count before writing: the simulator may take the keys at once, and a count read
        // afterwards would make the wait ask for keys that nobody sends. The wait also lets the
        // next status or display query see the keys' effect.
        const size_t before = sim.KeyCount();
        port.Write(keys);
        ASSERT_TRUE(sim.WaitForKeys(before + keys.size()));
    }
};

TEST_F(Skd3084Test, IdentifiesWithItsVariantAndFirmware) {
    EXPECT_EQ(port.Ask("$V\r"), "$V2084.1 V1.30");
    sim.Set("type", 1);
    EXPECT_EQ(port.Ask("$V\r"), "$V2084.2 V1.30");
}

TEST_F(Skd3084Test, TheStatusLineHoldsEveryFieldAtItsColumn) {
    // One count of the "a" field is 1/262144, so this value is minus one count and must come out
    // as FFFFFFFF, eight hex digits in two's complement.
    sim.Set("absorbance", -1.0 / 262144.0);
    sim.Set("range", 8);
    sim.Set("filter", 2);
    const std::string line = Status();
    ASSERT_EQ(line.size(), 80u);
    EXPECT_EQ(line.substr(0, 4), "$Ml0");
    EXPECT_EQ(line.substr(line.find("Eff=") + 4, 3), "087");
    EXPECT_EQ(line.substr(line.find("nm") + 2, 4), "0254");
    // From here the fields abut: 54+2, 56+6, 62+9, 71+5 and 76+4 end at 80, the size asserted
    // above. A field that changes its width shifts the ones behind it.
    EXPECT_EQ(line.substr(54, 2), "o0");
    EXPECT_EQ(line.substr(56, 6), "sSTDBY");
    EXPECT_EQ(line.substr(62, 9), "aFFFFFFFF");
    EXPECT_EQ(line.substr(71, 5), "r.005");
    EXPECT_EQ(line.substr(76, 4), "f2.0");
    sim.Set("effectivity", -1);
    sim.Set("wavelength", -1);
    const std::string blank = Status();
    EXPECT_EQ(blank.substr(blank.find("Eff=") + 4, 3), "###");
    EXPECT_EQ(blank.substr(blank.find("nm") + 2, 4), "####");
}

TEST_F(Skd3084Test, TogglesOnLineAndTheLampWhichWarmsUp) {
    sim.Set("lamp_warmup_ms", 1000);
    // Off line, both the lamp and the "$X" toggles are refused; "$O" has to come first. The lamp's
    // acknowledgement starts with "$O" here, not "$L", until lamp_ack_letter is changed below.
    RunScript(port, {{"$L", "$O$N"}, {"$X", "$X$N"}, {"$O", "$O$Y"}, {"$L", "$O$Y"}});
    std::string line = Status();
    EXPECT_EQ(line.substr(54, 2), "o1");
    EXPECT_EQ(line.substr(56, 5), "sWAIT");
    EXPECT_EQ(line[3], '0');
    sim.AdvanceClock(1000);
    line = Status();
    EXPECT_EQ(line[3], '1');
    EXPECT_EQ(line.substr(56, 6), "sREADY");
    sim.Set("absorbance", 0.5);
    RunScript(port, {{"$X", "$X$Y"}});
    // Unzeroed, 0.5 would be 131072 counts, or 00020000; all zeros show that "$X" took the present
    // absorbance as its zero.
    EXPECT_EQ(Status().substr(62, 9), "a00000000");
    RunScript(port, {{"$L", "$O$Y"}, {"$O", "$O$Y"}});
    EXPECT_EQ(Status().substr(0, 4), "$Ml0");
    sim.Set("lamp_ack_letter", 'L');
    sim.Set("online", 1);
    EXPECT_EQ(port.Ask("$L\r"), "$L$Y");
}

TEST_F(Skd3084Test, IntensitiesCarryTheirGainDigit) {
    EXPECT_EQ(port.Ask("$I\r"), "$IM1234R2345*1");
    sim.Set("sample", -1);
    sim.Set("gain", 7);
    EXPECT_EQ(port.Ask("$I\r"), "$IM####R2345*7");
}

TEST_F(Skd3084Test, TheFrontPanelKeysWorkItsMenusAndTheDisplayFollows) {
    std::string d = Display();
    // "$D" and two rows of 40 characters make 82, so the second row starts at 42. Short text is
    // padded: "HELLO" below needs 75 blanks.
    ASSERT_EQ(d.size(), 82u);
    EXPECT_EQ(d.substr(0, 2), "$D");
    EXPECT_EQ(d.substr(2, 40).substr(0, 24), "SKD3084.1 254nm 1.28AU 0");
    EXPECT_EQ(d.substr(42, 5), "STDBY");
    // Lambda, Up twice, Enter: the wavelength moves by 2 nm.
    Key("1");
    EXPECT_EQ(Display().substr(42, 14), "Lambda: 254 nm");
    EXPECT_EQ(Status().substr(56, 6), "sSETUP");
    Key("BBF");
    EXPECT_EQ(Status().substr(Status().find("nm") + 2, 4), "0256");
    // Func: Down the range, Right the filter, ESC.
    Key("0CDA");
    // The range goes one step down, from the 1.28 that the display showed at the start to 0.64.
    const std::string line = Status();
    EXPECT_EQ(line.substr(71, 5), "r0.64");
    EXPECT_EQ(line.substr(76, 4), "f1.0");
    EXPECT_EQ(line.substr(56, 6), "sSTDBY");
    // Lamp, Run, Mark, Stop.
    sim.Set("lamp_warmup_ms", 0);
    Key("7");
    sim.AdvanceClock(1);
    Key("58");
    EXPECT_EQ(Status().substr(56, 4), "sRUN");
    Key("9");
    EXPECT_EQ(Status().substr(56, 6), "sREADY");
    EXPECT_EQ(sim.Int("marks"), 1);
    EXPECT_EQ(sim.Keys(), "1BBF0CDA7589");
    sim.SetText("display", "HELLO");
    EXPECT_EQ(Display(), "$DHELLO" + std::string(75, ' '));
}

}  // namespace
}  // namespace vsim
