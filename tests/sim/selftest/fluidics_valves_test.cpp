// The simulated valve actuator modules: the id character before commands and
// replies, each family's version, position and port-count answers, and moves
// that take their time or never happen.
#include <string>

#include <gtest/gtest.h>

#include "sim/fluidics/valves.h"
#include "sim/selftest/port_talk.h"

namespace vsim::fluidics {
namespace {

// Drives a simulated valve module through its port and compares the replies character for
// character. Start puts the sim under a hand-turned clock at 0 before it opens the port, so a move
// ends only when a test advances the time. Say sends one command and returns what came back once
// the module has taken it in, so an empty string means that the module heard the command and kept
// silent.
class ValveActuator : public ::testing::Test {
protected:
    void Start(DollarModel model) {
        sim = std::make_unique<DollarSim>(std::move(model));
        sim->UseManualClock(0);
        ASSERT_TRUE(sim->Start());
        port = std::make_unique<test::PortTalk>(*sim);
        ASSERT_TRUE(port->ok());
    }
    // The count is read before the write, so that the wait is met by this command and not by an
    // earlier one.
    std::string Say(const std::string& cmd) {
        const size_t before = sim->CommandCount();
        port->Write(cmd + "\r");
        EXPECT_TRUE(sim->WaitForCommands(before + 1));
        return port->Drain();
    }
    // Declared ahead of port, and so destroyed after it: the port is built on this sim.
    std::unique_ptr<DollarSim> sim;
    std::unique_ptr<test::PortTalk> port;
};

TEST_F(ValveActuator, FamiliesAnswerInTheirOwnWords) {
    struct Case {
        int family, positions;
        const char* vr;
        const char* count;  // the "NP" or "RC" answer
        const char* cp;
    };
    const Case cases[] = {
        {0, 10, "I-PD-MTSNR2.15", "NP = 10", "Position is = 1"},
        {0, 2, "I-PD-MTSNR2.15", "NP = 2", "Position is = A"},
        {1, 6, "UA_MAIN_V1.12", "NP = 6", "CP01"},
        {2, 10, "C5x_ C6x_ 2.30 2010", "C55 multi-position, 10-port, SF mode", "01"},
        {2, 2, "C5x_ C6x_ 2.30 2010", "C52 two-position, E mode", "A"},
    };
    for (const Case& k : cases) {
        Start(ValveActuatorModel(k.family, k.positions, 0));
        EXPECT_EQ(Say("*VR"), std::string("0 ") + k.vr + "\r") << k.vr;
        EXPECT_EQ(Say("0VR"), std::string("0 ") + k.vr + "\r");
        EXPECT_EQ(Say(k.family == 2 ? "0RC" : "0NP"), std::string("0 ") + k.count + "\r");
        EXPECT_EQ(Say("0CP"), std::string("0 ") + k.cp + "\r");
        EXPECT_EQ(Say("CP"), std::string(k.cp) + "\r");
        // The port goes first. Start replaces the sim before the port, so an old port left here
        // would outlive the sim it was built on.
        port.reset();
        sim.reset();
    }
}

TEST_F(ValveActuator, AddressesMovesAndFaults) {
    Start(ValveActuatorModel(0, 10, 3));
    sim->Set("move_ms", 500);
    EXPECT_EQ(Say("1CP"), "");  // another module's id
    EXPECT_EQ(Say("3SN"), "3 SN = 40711\r");
    EXPECT_EQ(Say("3GO05"), "");
    EXPECT_EQ(Say("3CP"), "3 Position is = 1\r");
    sim->AdvanceClock(500);
    EXPECT_EQ(Say("3CP"), "3 Position is = 5\r");
    EXPECT_EQ(Say("3CC02"), "");
    sim->AdvanceClock(500);
    EXPECT_EQ(Say("3CP"), "3 Position is = 2\r");
    EXPECT_EQ(Say("3SMA"), "3 SM = A\r");
    EXPECT_EQ(Say("3XYZ"), "3 Bad command\r");
    // The 1 is a count of moves: the first GO07 is swallowed and the valve still stands at 2 after
    // 1000 ms, while the second brings it to 7 in 500.
    sim->Set("ignore_moves", 1);
    EXPECT_EQ(Say("3GO07"), "");
    sim->AdvanceClock(1000);
    EXPECT_EQ(Say("3CP"), "3 Position is = 2\r");
    EXPECT_EQ(Say("3GO07"), "");
    sim->AdvanceClock(500);
    EXPECT_EQ(Say("3CP"), "3 Position is = 7\r");
    sim->Set("id", -1);
    EXPECT_EQ(Say("*VR"), "Bad command\r");
    sim->Set("no_serial", 1);
    EXPECT_EQ(Say("SN"), "Bad command\r");
    EXPECT_EQ(Say("LG0"), "");
    EXPECT_EQ(Say("IFM1"), "IFM = 1\r");
    EXPECT_EQ(sim->Get("setups"), 2);
    // GO05, CC02 and both GO07: the ignored move is counted too.
    EXPECT_EQ(sim->Get("moves"), 4);
}

}  // namespace
}  // namespace vsim::fluidics
