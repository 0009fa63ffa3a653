// The simulated counter: its display in the units of each function, the
// hold, and the set commands that get no reply.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/bk1823a_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// Reads the simulated counter's display with D1 after changing its function, hold or input values.
// The set commands are silent, so the helper waits for the command count before it drains the
// port, and an empty string then means that the command was taken without a reply.
TEST(Bk1823a, DisplaysEachFunctionInItsUnitAndHolds) {
    DollarSim sim(Bk1823aModel());
    ASSERT_TRUE(sim.Start());
    test::PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    auto say = [&](const std::string& cmd) {
        const size_t before = sim.CommandCount();
        port.Write(cmd + "\r");
        EXPECT_TRUE(sim.WaitForCommands(before + 1));
        return port.Drain();
    };
    EXPECT_EQ(say("D1"), "  12.34567MHz \r");
    sim.Set("hz", 1500);
    EXPECT_EQ(say("D1"), "   1.50000kHz \r");
    EXPECT_EQ(say("F3"), "");
    EXPECT_EQ(say("D1"), "   2.50000mSEC\r");
    // The unit follows the size of the value: 0.0000125 s is shown as 12.5 uSEC, where 0.0025 s
    // was shown in mSEC.
    sim.Set("seconds", 0.0000125);
    EXPECT_EQ(say("D1"), "  12.50000uSEC\r");
    EXPECT_EQ(say("F5"), "");
    EXPECT_EQ(say("D1"), "      4711    \r");
    EXPECT_EQ(say("H2"), "");
    // The display is held at 4711, so the new count shows only after H0 releases it.
    sim.Set("count", 1);
    EXPECT_EQ(say("D1"), "      4711    \r");
    EXPECT_EQ(say("H0"), "");
    EXPECT_EQ(say("D1"), "         1    \r");
    EXPECT_EQ(say("R1"), "");
    EXPECT_EQ(say("G9"), "");
    EXPECT_EQ(sim.Get("remote"), 1);
    EXPECT_EQ(sim.Get("gate"), 2);
    EXPECT_EQ(say("D1").size(), 15u);
}

}  // namespace
}  // namespace vsim::meters
