// The simulated RF generator: every command answered between XOFF and XON,
// queries joined by CR on one line, settings read back.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/hm8135_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// Sends commands to the simulated generator and checks that each reply is enclosed by XOFF (13
// hex) and XON (11 hex), even when there is nothing between them. Settings made by one line are
// read back by a later one, so the order counts.
TEST(Hm8135, AnswersBetweenXoffAndXon) {
    DollarSim sim(Hm8135Model());
    ASSERT_TRUE(sim.Start());
    test::PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    auto say = [&](const std::string& cmd) {
        const size_t before = sim.CommandCount();
        port.Write(cmd + "\n");
        EXPECT_TRUE(sim.WaitForCommands(before + 1));
        return port.Drain();
    };
    EXPECT_EQ(say("*IDN?"), "\x13HAMEG,HM8135,012345678,V1.03\x11");
    EXPECT_EQ(say("RM1"), "\x13\x11");
    // The literal is split because a hex escape takes in every hex digit that follows, here the 0.
    EXPECT_EQ(say(":SYST:ERR?"), "\x13" "0,\"No error\"\x11");
    EXPECT_EQ(say(":FREQ 433920000"), "\x13\x11");
    EXPECT_EQ(say(":OUTP 1"), "\x13\x11");
    EXPECT_EQ(say(":POW -3.5"), "\x13\x11");
    // Three queries on one line share a single XOFF and XON, with their answers separated by CR.
    EXPECT_EQ(say(":FREQ?; :OUTP?; :POW?"), "\x13" "433920000\r1\r-3.5\x11");
    EXPECT_EQ(say(":FM:STAT 0; :AM:STAT 1"), "\x13\x11");
    EXPECT_EQ(say(":AM:STAT?; :FM:STAT?"), "\x13" "1\r0\x11");
    EXPECT_EQ(say(":AM:INT:SHAP SQU"), "\x13\x11");
    EXPECT_EQ(say(":AM:INT:SHAP?"), "\x13SQU\x11");
    EXPECT_EQ(say(":FM:DEV 25000"), "\x13\x11");
    EXPECT_EQ(say(":FM:DEV?"), "\x13" "25000\x11");
    EXPECT_EQ(say(":XYZ 1"), "\x13" "ERR\x11");
    EXPECT_EQ(sim.Get("remote"), 1);
}

}  // namespace
}  // namespace vsim::meters
