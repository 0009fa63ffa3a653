// The simulated dial indicator: one request, one reading, in mm or inches.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/digimatic_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// Requests readings from the simulated indicator and checks channel, sign and digits, which change
// from three decimals in mm to four in inches.
TEST(Digimatic, AnswersTheRequestWithTheReadingInMmOrInches) {
    DollarSim sim(DigimaticModel());
    ASSERT_TRUE(sim.Start());
    test::PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    EXPECT_EQ(port.Ask("1\r"), "01A+012.345");
    sim.Set("mm", -0.5);
    EXPECT_EQ(port.Ask("1\r"), "01A-000.500");
    // 31.3563 / 25.4 = 1.2345, which needs all four decimals.
    sim.Set("mm", 31.3563);
    sim.Set("inch", 1);
    EXPECT_EQ(port.Ask("1\r"), "01A+01.2345");
    sim.Set("channel", 2);
    EXPECT_EQ(port.Ask("1\r").substr(0, 3), "02A");
    port.Write("2\r");
    // Four requests were sent before, so this is the fifth command; it is heard but not counted as
    // a request.
    ASSERT_TRUE(sim.WaitForCommands(5));
    EXPECT_EQ(port.Drain(), "");
    EXPECT_EQ(sim.Get("requests"), 4);
}

}  // namespace
}  // namespace vsim::meters
