// The simulated PRSK pressure sensor: 3-byte samples with their check
// bits at the sensor's rate, and the stream faults a reader must survive.
#include <gtest/gtest.h>

#include "sim/hash/hash_models.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/hash_talk.h"

namespace vsim {
namespace {

using test::Bytes;
using test::Hex;
using test::PortTalk;

class PrskTest : public test::StreamingUnitTest {
protected:
    PrskTest() : StreamingUnitTest("PRSK") {}
};

TEST_F(PrskTest, EncodesValueAndCheckBits) {
    struct Case {
        double mpa;
        const char* bytes;
    };
    const Case cases[] = {{0.0, "80 00 00"}, {163.83, "FF 7F 3E"}, {1.28, "81 00 00"}, {1.27, "80 7F 7F"},
                          {12.34, "89 52 56"}, {200.0, "FF 7F 3E"}};
    for (const Case& k : cases) {
        sim.Set("pressure", k.mpa);
        EXPECT_EQ(Hex(Run(0, 3)), k.bytes) << k.mpa << " MPa";
        sim.Set("streaming", 0);
        sim.AdvanceClock(10);
    }
}

TEST_F(PrskTest, SendsAtTheConfiguredRate) {
    sim.Set("rate", 500);
    const std::string bytes = Run(1000, 3 * 501);
    EXPECT_EQ(bytes.size(), 3u * 501);
    EXPECT_EQ(sim.Int("samples"), 501);
    EXPECT_EQ(port.Drain(), "");
    // The real sensor's rate: 485 samples in every second.
    sim.Set("rate", 485);
    sim.AdvanceClock(2000);
    EXPECT_NEAR(sim.Get("samples") - 501, 970, 1);
}

TEST_F(PrskTest, SpoilsChecksAddsFalseStartsAndJunk) {
    sim.Set("pressure", 1.28);
    sim.Set("bad_checks", 1);
    sim.Set("false_starts", 1);
    sim.Set("junk_bytes", 2);
    sim.Set("rate", 1000);
    EXPECT_EQ(Hex(Run(2, 12)), "55 55 81 81 00 01 81 00 00 81 00 00");
}

TEST_F(PrskTest, SplitsWritesInsideASampleAndFallsSilentForAGap) {
    sim.Set("rate", 1000);
    sim.Set("split_at", 1);
    sim.Set("split_gap_ms", 5);
    EXPECT_EQ(Run(3, 12).size(), 12u);
    // Each tick's bytes went out as one byte, a pause, the rest.
    const std::vector<std::string> writes = sim.Writes();
    ASSERT_EQ(writes.size() % 2, 0u);
    for (size_t i = 0; i < writes.size(); i += 2) EXPECT_EQ(writes[i].size(), 1u) << "write " << i;
    sim.Set("split_at", 0);
    sim.Set("gap_ms", 100);
    sim.AdvanceClock(0);  // the gap runs from 3 to 103 ms
    sim.AdvanceClock(99);
    EXPECT_EQ(port.Drain(), "");
    const double before = sim.Get("samples");
    sim.AdvanceClock(2);  // the gap is over: samples from its end on, at 103 and 104 ms
    EXPECT_EQ(sim.Get("samples") - before, 2);
    EXPECT_EQ(port.Read(6).size(), 6u);
    sim.Set("streaming", 0);
    sim.AdvanceClock(500);
    EXPECT_EQ(port.Drain(), "");
}

TEST_F(PrskTest, TakesTheCommandByteWithoutAnswering) {
    port.Write(Bytes("5A"));
    ASSERT_TRUE(sim.WaitForKeys(1));
    EXPECT_EQ(sim.Int("commands"), 1);
    EXPECT_EQ(sim.Int("last_command"), 0x5A);
    EXPECT_EQ(port.Drain(), "");
}

TEST_F(PrskTest, APortAtAnotherRateHearsNoise) {
    PortTalk fast(sim, {38400});
    sim.Set("streaming", 1);
    sim.AdvanceClock(10);
    const std::string noise = fast.Read(6);
    ASSERT_EQ(noise.size(), 6u);
    for (unsigned char b : noise) EXPECT_GE(b, 0x80);
}

}  // namespace
}  // namespace vsim
