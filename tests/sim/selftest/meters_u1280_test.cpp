// The simulated handheld multimeter: SCPI-style queries and their lines,
// the status string's positions, overload, and the unanswered commands.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/u1280_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// Sends each query as a line, waits until the meter has counted it and compares all it said.
// Settings changed through the simulator must show in the next reply, and commands that get no
// reply are checked by the counters they leave.
TEST(U1280, QueriesAndTheStatusString) {
    DollarSim sim(U1280Model());
    ASSERT_TRUE(sim.Start());
    test::PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    auto say = [&](const std::string& cmd) {
        // Read before the write, so that the wait is for this command and not an earlier one.
        const size_t before = sim.CommandCount();
        port.Write(cmd + "\r\n");
        EXPECT_TRUE(sim.WaitForCommands(before + 1));
        return port.Drain();
    };
    EXPECT_EQ(say("*IDN?"), "Keysight Technologies,U1282A,MY12345678,V1.05\r\n");
    EXPECT_EQ(say("FETC?"), "+1.23450000E+00\r\n");
    EXPECT_EQ(say("FETC? @2"), "+2.35000000E+01\r\n");
    EXPECT_EQ(say("CONF?"), "\"VOLT +1.000000E+00\"\r\n");
    EXPECT_EQ(say("CONF? @2"), "\"TEMP\"\r\n");
    EXPECT_EQ(say("SYST:BATT?"), "87\r\n");
    sim.Set("hold", 1);
    sim.Set("rotary", 7);
    sim.Set("low_battery", 1);
    const std::string stat = say("STAT?");
    // The opening quote takes index 0, so the status text starts at index 1; the 26 characters
    // include the CR LF.
    ASSERT_EQ(stat.size(), 26u);
    EXPECT_EQ(stat[0], '"');
    EXPECT_EQ(stat[8], '1');
    EXPECT_EQ(stat[16], '7');
    EXPECT_EQ(stat[18], '1');
    EXPECT_EQ(stat[1], '0');
    sim.Set("overload", 1);
    // An overload replaces the reading with this fixed large number; the line keeps its usual
    // form.
    EXPECT_EQ(say("FETC?"), "+9.90000000E+37\r\n");
    EXPECT_EQ(say("SYST:BEEP"), "");
    EXPECT_EQ(say("SYST:BLIT 1"), "");
    // An unknown query gets an error line, unlike the two silent commands above.
    EXPECT_EQ(say("FOO?"), "*E\r\n");
    EXPECT_EQ(sim.Get("beeps"), 1);
    EXPECT_EQ(sim.Get("backlight"), 1);
}

}  // namespace
}  // namespace vsim::meters
