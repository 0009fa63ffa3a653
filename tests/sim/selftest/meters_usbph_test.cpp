// The simulated USB pH monitor: its CR-ended commands and reply lines.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/usbph_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// Sends each command with its CR, waits until the monitor has counted it, then compares everything
// it wrote. Draining instead of reading one line matters for replies of several lines, such as
// those to P3 and V.
TEST(UsbPh, CommandsAndTheirLines) {
    DollarSim sim(UsbPhModel());
    ASSERT_TRUE(sim.Start());
    test::PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    auto say = [&](const std::string& cmd) {
        const size_t before = sim.CommandCount();
        port.Write(cmd + "\r");
        EXPECT_TRUE(sim.WaitForCommands(before + 1));
        return port.Drain();
    };
    EXPECT_EQ(say("PH"), "H0712\r");
    EXPECT_EQ(say("A1"), "Analog output: 1400 mV range\r");
    EXPECT_EQ(say("S3025"), "IIRF:25\r");
    // Limits are sent in hundredths of a pH: 0250 is 2.50.
    EXPECT_EQ(say("PL0250"), "pH lower limit: 2.50\r");
    EXPECT_EQ(say("PU1175"), "pH upper limit: 11.75\r");
    EXPECT_EQ(say("P3"), "CALIBRATION\rpH 1: 4.00  ADC 1: 1234\rpH 2: 7.00  ADC 2: 2345\r");
    EXPECT_EQ(say("V"), "SISW pH Monitor Rev. 1.02\r(c) SISw\r");
    EXPECT_EQ(say("N"), "S/N: 000123\r");
    EXPECT_EQ(say("XY"), "?\r");
    // The upper limit is stored as well as echoed: 1175 / 100 = 11.75.
    EXPECT_EQ(sim.Get("high"), 11.75);
}

}  // namespace
}  // namespace vsim::meters
