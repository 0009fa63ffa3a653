// The simulated force gauge: reading lines at its pace, in every unit,
// and the faults of the stream.
#include <string>

#include <gtest/gtest.h>

#include "sim/meters/centor_model.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

TEST(Centor, SendsAReadingLineEveryPeriodInItsUnit) {
    DollarSim sim(CentorModel());
    sim.UseManualClock(0);
    ASSERT_TRUE(sim.Start());
    test::PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    sim.AdvanceClock(0);  // the stream's pace counts from here
    sim.AdvanceClock(100);
    EXPECT_EQ(port.Drain(), "\r  1.234kN\t\r  1.234kN\t");
    const struct {
        int unit;
        double force;
        const char* line;
    } cases[] = {{1, 12.5, "\r 12.500daN\t"}, {2, -3, "\r -3.000N\t"},   {3, 10, "\r 10.000kg\t"},
                 {4, 2, "\r  2.000lb\t"},     {5, 0.25, "\r  0.250oz\t"}};
    for (const auto& c : cases) {
        sim.Set("unit", c.unit);
        sim.Set("force", c.force);
        sim.AdvanceClock(50);
        EXPECT_EQ(port.Drain(), c.line);
    }
    sim.Set("junk_bytes", 3);
    sim.Set("short_lines", 1);
    sim.AdvanceClock(50);
    EXPECT_EQ(port.Drain(), "###\r  0.250oz");
    sim.Set("streaming", 0);
    sim.AdvanceClock(500);
    EXPECT_EQ(port.Drain(), "");
    EXPECT_EQ(sim.Get("lines"), 8);
}

}  // namespace
}  // namespace vsim::meters
