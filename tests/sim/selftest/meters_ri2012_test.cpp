// The simulated RI2012 and RI2000 detectors: one-letter and three-letter
// commands without an end, CR LF replies, the set temperature walked by
// "U", and the event markers behind the values.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/ri2012_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// Runs one detector on a manual clock and talks to it through a port. The model number goes on to
// Ri2012Model, which lets a derived fixture run the same helpers against the other unit.
class Ri2012 : public ::testing::Test {
protected:
    explicit Ri2012(int model = 0) : sim(Ri2012Model(model)) {}
    void SetUp() override {
        sim.UseManualClock();
        ASSERT_TRUE(sim.Start());
        port = std::make_unique<test::PortTalk>(sim);
        ASSERT_TRUE(port->ok());
    }
    // Everything the unit says to a command ("" for nothing).
    std::string Say(const std::string& command) {
        // Commands have no end character, so the wait counts bytes instead of commands: "CP0CN0"
        // waits for six more. The count must be taken before the write, or bytes already read
        // would be missed.
        const size_t before = sim.KeyCount();
        port->Write(command);
        EXPECT_TRUE(sim.WaitForKeys(before + command.size()));
        sim.AdvanceClock(0);
        return port->Drain();
    }
    DollarSim sim;
    std::unique_ptr<test::PortTalk> port;
};

TEST_F(Ri2012, QueriesAndCommands) {
    EXPECT_EQ(Say("H"), "OK\r\n");
    EXPECT_EQ(Say("I"), "RI2012 V1.05 SN004711\r\n");
    EXPECT_EQ(Say(" "), "     123456\r\n");
    EXPECT_EQ(Say("T"), "   25000\r\n");
    EXPECT_EQ(Say("B"), "   50000\r\n");
    EXPECT_EQ(Say("CN1"), "");
    // CN1 turns the sign round. The value stays right-aligned in 11 characters, so the minus takes
    // the place of one space.
    EXPECT_EQ(Say(" "), "    -123456\r\n");
    EXPECT_EQ(Say("Z"), "");
    EXPECT_EQ(Say(" "), "          0\r\n");
    EXPECT_EQ(Say("CP1"), "");
    EXPECT_EQ(sim.Get("purge"), 1);
    // Two commands in one write, with nothing between them; both must take effect.
    EXPECT_EQ(Say("CP0CN0"), "");
    EXPECT_EQ(sim.Get("purge"), 0);
    EXPECT_EQ(sim.Get("inverse"), 0);
    EXPECT_EQ(sim.Get("autozeros"), 1);
}

TEST_F(Ri2012, UWalksTheSetTemperatureRoundAndOSwitchesOff) {
    EXPECT_EQ(Say("U"), "35\r\n");  // heating on at 35
    // The reply is in thousandths of a degree: 35 reads as 35000.
    EXPECT_EQ(Say("T"), "   35000\r\n");
    // Twenty more steps reach 55, and the next one goes back to 35.
    for (int t = 36; t <= 55; ++t) EXPECT_EQ(Say("U"), std::to_string(t) + "\r\n");
    EXPECT_EQ(Say("U"), "35\r\n");
    EXPECT_EQ(Say("O"), "Heating OFF\r\n");
    EXPECT_EQ(sim.Get("heat"), 0);
    EXPECT_EQ(Say("T"), "   25000\r\n");
}

TEST_F(Ri2012, EventMarkersRideBehindTheNextValues) {
    sim.SetText("event", "!SE");
    // Two markers are due, so the next two values carry one each, whichever query asks, and the
    // third is plain again.
    sim.Set("event_count", 2);
    EXPECT_EQ(Say(" "), "     123456 !SE\r\n");
    EXPECT_EQ(Say("T"), "   25000 !SE\r\n");
    EXPECT_EQ(Say(" "), "     123456\r\n");
    EXPECT_EQ(Say("H"), "OK\r\n");
}

class Ri2000 : public Ri2012 {
protected:
    // Only the model differs; the tests written for Ri2012 are not run again for this class.
    Ri2000() : Ri2012(1) {}
};

TEST_F(Ri2000, IdentifiesAsItsModel) { EXPECT_EQ(Say("I"), "RI2000 V1.05 SN004711\r\n"); }

}  // namespace
}  // namespace vsim::meters
