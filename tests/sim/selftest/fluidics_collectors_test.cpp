// The simulated CHF122SC and FC20 fraction collectors: their words, states
// and tube moves.
#include <string>

#include <gtest/gtest.h>

#include "sim/fluidics/collectors.h"
#include "sim/selftest/port_talk.h"

namespace vsim::fluidics {
namespace {

class PlainCollector : public ::testing::Test {
protected:
    void Start(DollarModel model) {
        sim = std::make_unique<DollarSim>(std::move(model));
        sim->UseManualClock(0);
        ASSERT_TRUE(sim->Start());
        port = std::make_unique<test::PortTalk>(*sim);
        ASSERT_TRUE(port->ok());
    }
    std::string Say(const std::string& cmd) {
        const size_t before = sim->CommandCount();
        port->Write(cmd + "\r");
        EXPECT_TRUE(sim->WaitForCommands(before + 1));
        return port->Drain();
    }
    std::unique_ptr<DollarSim> sim;
    std::unique_ptr<test::PortTalk> port;
};

TEST_F(PlainCollector, Chf122scStatesAndTubes) {
    Start(Chf122scModel());
    sim->Set("state", 6);
    sim->Set("move_ms", 500);
    EXPECT_EQ(Say("STATE?"), "MENU\r");
    EXPECT_EQ(Say("START"), "ER\r");
    EXPECT_EQ(Say("CMSIGN"), "OK\r");
    for (const char* c : {"CPC1", "CPS0010", "CPN000", "CPA0000", "CPM0"}) EXPECT_EQ(Say(c), "OK\r");
    EXPECT_EQ(Say("STATE?"), "READY\r");
    EXPECT_EQ(Say("START"), "OK\r");
    EXPECT_EQ(Say("STATE?"), "NEXT\r");
    sim->AdvanceClock(500);
    EXPECT_EQ(Say("STATE?"), "RUN\r");
    EXPECT_EQ(Say("PAUSE"), "OK\r");
    EXPECT_EQ(Say("STATE?"), "PAUSE\r");
    EXPECT_EQ(Say("ADVANCE"), "OK\r");
    sim->AdvanceClock(500);
    EXPECT_EQ(Say("STATE?"), "PAUSE\r");
    EXPECT_EQ(sim->Get("tube"), 2);
    EXPECT_EQ(Say("CSE1"), "OK\r");
    EXPECT_EQ(Say("END"), "OK\r");
    sim->AdvanceClock(500);
    EXPECT_EQ(Say("STATE?"), "READY\r");
    EXPECT_EQ(Say("FOO"), "ER\r");
    EXPECT_EQ(sim->Get("setups"), 5);
    EXPECT_EQ(sim->Get("sound_end"), 1);
}

TEST_F(PlainCollector, Fc20TubesInHex) {
    Start(Fc20Model());
    EXPECT_EQ(Say("$?IT"), "$FC20-SW1.4-2\r");
    EXPECT_EQ(Say("$?C"), "$C0\r");
    sim->Set("tube", 9);
    EXPECT_EQ(Say("$NEXT"), "$Y\r");
    EXPECT_EQ(Say("$?C"), "$CA\r");
    sim->Set("move_ms", 300);
    EXPECT_EQ(Say("$BEGIN"), "$Y\r");
    EXPECT_EQ(Say("$?C"), "$R\r");
    sim->AdvanceClock(300);
    EXPECT_EQ(Say("$?C"), "$C0\r");
    sim->Set("tube", 80);
    EXPECT_EQ(Say("$NEXT"), "$N\r");
    sim->Set("error", 1);
    EXPECT_EQ(Say("$?C"), "$N\r");
    EXPECT_EQ(Say("$XX"), "$N\r");
}

}  // namespace
}  // namespace vsim::fluidics
