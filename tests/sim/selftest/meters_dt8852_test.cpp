// The simulated sound level meter: its bursts of marked messages, the key
// bytes that change its settings, and a level with a bad digit.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/dt8852_model.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

using test::Hex;

TEST(Dt8852, StreamsBurstsAndFollowsItsKeys) {
    DollarSim sim(Dt8852Model());
    sim.UseManualClock(0);
    ASSERT_TRUE(sim.Start());
    test::PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    sim.AdvanceClock(0);
    sim.AdvanceClock(100);
    EXPECT_EQ(Hex(port.Drain()), "A5 0D 06 52 A5 0C A5 1B 00 A5 02 A5 40 A5 06 00 00 00 A5 0E");
    port.Write(std::string("\x99\x77\x88\x88", 4));
    ASSERT_TRUE(sim.WaitForKeys(4));
    sim.Set("clock", 0);
    sim.Set("level_db", 101.7);
    sim.AdvanceClock(100);
    EXPECT_EQ(Hex(port.Drain()), "A5 0D 10 17 A5 0C A5 1C 00 A5 03 A5 4B A5 0E");
    sim.Set("bad_bcd", 1);
    sim.AdvanceClock(100);
    EXPECT_EQ(Hex(port.Drain()).substr(0, 17), "A5 0D 10 1A A5 0C");
    sim.Set("streaming", 0);
    sim.AdvanceClock(1000);
    EXPECT_EQ(port.Drain(), "");
    EXPECT_EQ(sim.Get("bursts"), 3);
}

}  // namespace
}  // namespace vsim::meters
