// The simulated thermometer: its 16-byte frames in Celsius and Fahrenheit,
// signs and decimals, and the frames a station must pass over.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/tm917_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// Steps a manual clock one period at a time and compares each whole frame, first for ordinary
// readings and then for one with another code and no digits. Settings are changed between steps,
// so each frame shows the values set just before it.
TEST(Tm917, SendsOneFrameAPeriod) {
    DollarSim sim(Tm917Model());
    sim.UseManualClock(0);
    ASSERT_TRUE(sim.Start());
    test::PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    sim.AdvanceClock(0);
    // After STX and "41" come 01 for Celsius or 02 for Fahrenheit, a sign digit, the decimals and
    // eight digits. 25.0 C is 77.00 F, sent as 02 0 2 00007700; -5.5 without decimals rounds to 6
    // with sign 1.
    const struct {
        double celsius;
        int fahrenheit, decimals;
        const char* frame;
    } cases[] = {{23.45, 0, 2, "\x02" "41010200002345\r"},
                 {-23.45, 0, 2, "\x02" "41011200002345\r"},
                 {25.0, 1, 2, "\x02" "41020200007700\r"},
                 {-5.5, 0, 0, "\x02" "41011000000006\r"}};
    for (const auto& c : cases) {
        sim.Set("celsius", c.celsius);
        sim.Set("fahrenheit", c.fahrenheit);
        sim.Set("decimals", c.decimals);
        sim.AdvanceClock(1000);
        EXPECT_EQ(port.Drain(), c.frame) << c.celsius;
    }
    sim.Set("fahrenheit", 0);
    sim.Set("decimals", 2);
    sim.Set("no_reading", 1);
    sim.Set("other_frames", 1);
    sim.AdvanceClock(1000);
    const std::string odd = port.Drain();
    ASSERT_EQ(odd.size(), 16u);
    EXPECT_EQ(odd.substr(1, 2), "42");
    EXPECT_EQ(odd.substr(7, 8), std::string(8, '\x18'));
    // Four cases and the odd frame; the clock step of 0 at the start sent none.
    EXPECT_EQ(sim.Get("frames"), 5);
}

}  // namespace
}  // namespace vsim::meters
