// The simulated multimeter: 8-byte frames back to back with the range,
// function, flags and digits in their bits, and the faults of the stream.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/ms8218_model.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

using test::Hex;

TEST(Ms8218, FramesCarryRangeFunctionFlagsAndDigits) {
    DollarSim sim(Ms8218Model());
    sim.UseManualClock(0);
    ASSERT_TRUE(sim.Start());
    test::PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    sim.AdvanceClock(0);
    sim.AdvanceClock(800);
    EXPECT_EQ(Hex(port.Drain()), "A1 02 10 00 01 02 03 04 A1 02 10 00 01 02 03 04");
    sim.Set("function", 7);
    sim.Set("range", 5);
    sim.Set("display", 12345);
    sim.Set("negative", 1);
    sim.Set("hold", 1);
    sim.Set("overload", 1);
    sim.Set("auto_range", 0);
    sim.Set("maxmin", 3);
    sim.Set("relative", 1);
    sim.Set("low_battery", 1);
    sim.AdvanceClock(400);
    EXPECT_EQ(Hex(port.Drain()), "A5 67 2F 01 02 03 04 05");
    sim.Set("bad_digits", 1);
    sim.Set("junk_bytes", 2);
    sim.AdvanceClock(400);
    EXPECT_EQ(Hex(port.Drain()), "55 55 A5 67 2F 01 02 03 04 0A");
    sim.Set("streaming", 0);
    sim.AdvanceClock(4000);
    EXPECT_EQ(port.Drain(), "");
}

}  // namespace
}  // namespace vsim::meters
