// The simulated balances: MT-SICS commands and replies, the weight with its
// state, zero and tare, the load that grows with a flow, and a balance that
// is switched off.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/balance_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// Sends text commands to a simulated balance on a manual clock and compares whole reply lines,
// including the padding of the weight. Each test gets a freshly started sim with its own port, and
// Say pairs one command with what comes back. Weight, tare and power state live in the sim, so the
// lines of a test build on each other.
class Balance : public ::testing::Test {
protected:
    explicit Balance(int model = 0) : sim(BalanceModel(model)) {}
    void SetUp() override {
        sim.UseManualClock();
        ASSERT_TRUE(sim.Start());
        port = std::make_unique<test::PortTalk>(sim);
        ASSERT_TRUE(port->ok());
    }
    std::string Say(const std::string& cmd) {
        const size_t before = sim.CommandCount();
        port->Write(cmd + "\r\n");
        // Waiting for the count to rise before draining keeps a slow reply from being taken for no
        // reply.
        EXPECT_TRUE(sim.WaitForCommands(before + 1));
        return port->Drain();
    }
    // Declared before the port, so that the port, which was built on it, is destroyed first.
    DollarSim sim;
    std::unique_ptr<test::PortTalk> port;
};

TEST_F(Balance, CommandsAndTheWeight) {
    EXPECT_EQ(Say("I2"), "I2 A \"PB3002 3100 g\"\r\n");
    EXPECT_EQ(Say("I3"), "I3 A \"1.10\"\r\n");
    EXPECT_EQ(Say("I4"), "I4 A \"1234567890\"\r\n");
    EXPECT_EQ(Say("SI"), "S S     12.345 g\r\n");
    sim.Set("dynamic", 1);
    EXPECT_EQ(Say("SI"), "S D     12.345 g\r\n");
    // With the load still moving, the immediate tare answers D, and the next weight reads 0.000.
    EXPECT_EQ(Say("TI"), "TI D\r\n");
    EXPECT_EQ(Say("SI"), "S D      0.000 g\r\n");
    EXPECT_EQ(Say("TAC"), "TAC A\r\n");
    EXPECT_EQ(Say("K 1"), "K A\r\n");
    EXPECT_EQ(Say("XX"), "ES\r\n");
    sim.Set("overload", 1);
    EXPECT_EQ(Say("SI").substr(0, 4), "S + ");
}

TEST_F(Balance, AFlowFillsThePanAsTheClockRuns) {
    sim.Set("grams", 0);
    sim.Set("flow_g_min", 6);
    sim.AdvanceClock(0);
    // 6 g per minute over 60000 ms adds 6.000 g to the empty pan.
    sim.AdvanceClock(60000);
    EXPECT_EQ(Say("SI"), "S S      6.000 g\r\n");
}

TEST_F(Balance, SwitchedOffItAnswersEL) {
    EXPECT_EQ(Say("PWR 0"), "PWR A\r\n");
    EXPECT_EQ(Say("SI"), "EL\r\n");
    EXPECT_EQ(Say("I2"), "EL\r\n");
    // PWR is still accepted while the balance is off; the weight is then back at 12.345 g.
    EXPECT_EQ(Say("PWR 1"), "PWR A\r\n");
    EXPECT_EQ(Say("SI"), "S S     12.345 g\r\n");
}

class Px5202 : public Balance {
protected:
    Px5202() : Balance(1) {}
};

TEST_F(Px5202, ItsLineAndName) {
    EXPECT_EQ(sim.model().line.baud, 9600u);
    EXPECT_EQ(Say("I2"), "I2 A \"PX5202 5200 g\"\r\n");
}

}  // namespace
}  // namespace vsim::meters
