// The simulated HT3X0L autosampler: hex frames with their XOR checksums and
// lengths, the replies' data, injections through the vial check and the
// GCREADY wait, and the faults a driver must refuse.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/fluidics/autosampler.h"
#include "sim/selftest/port_talk.h"

namespace vsim::fluidics {
namespace {

class Autosampler : public test::InstrumentTest {
protected:
    Autosampler() : InstrumentTest(Ht3x0lModel(1)) {}
    std::string Say(uint8_t cmd, const std::vector<uint8_t>& data = {}) {
        const size_t before = sim.CommandCount();
        port.Write(Ht3x0lFrame(cmd, 0, data) + "\r");
        EXPECT_TRUE(sim.WaitForCommands(before + 1));
        return port.Drain();
    }
    uint16_t Status() {
        const std::string r = Say(0x01);
        return uint16_t(std::stoul(r.substr(7, 2), nullptr, 16) | std::stoul(r.substr(9, 2), nullptr, 16) << 8);
    }
};

TEST_F(Autosampler, FramesAndTheirData) {
    // A request without data: 17 characters and CR.
    EXPECT_EQ(Ht3x0lFrame(0x01, 0, {}), "$0100000000001000");
    EXPECT_EQ(Say(0x03), Ht3x0lFrame(0x03, 0, {1, 1, ' ', '2', '.', '1', '4', 0, 0}) + "\r");
    EXPECT_EQ(Say(0x01), Ht3x0lFrame(0x01, 0, std::vector<uint8_t>(10, 0)) + "\r");
    EXPECT_EQ(Say(0x02, {1}), Ht3x0lFrame(0x02, 0x200, {}) + "\r");
    const std::string config = Say(0x11);
    EXPECT_EQ(config.size(), 17u + 28u + 1u);
    EXPECT_EQ(config.substr(15 + 4, 2), "01");  // the syringe (data from character 15)
    EXPECT_EQ(config.substr(15 + 16, 2), "40");  // the tray
    std::vector<uint8_t> block(29, 0);
    block[14] = 0x09;
    block[15] = 0xC4;
    EXPECT_EQ(Say(0x13, block), Ht3x0lFrame(0x13, 0x200, block) + "\r");
    EXPECT_EQ(Say(0x12, {0}), Ht3x0lFrame(0x12, 0x200, block) + "\r");
    const std::string serial = Say(0xFF, std::vector<uint8_t>(9, 0));
    EXPECT_EQ(serial, Ht3x0lFrame(0xFF, 0x200, {'S', 'N', ' ', 'H', '0', '6', '1', '2', '3', '4', '5'}) + "\r");
    // A wrong checksum or length: nothing.
    std::string bad = Ht3x0lFrame(0x01, 0, {});
    bad.back() = bad.back() == '0' ? '1' : '0';
    const size_t before = sim.CommandCount();
    port.Write(bad + "\r");
    port.Write("$01000000000012" "00\r");
    ASSERT_TRUE(sim.WaitForCommands(before + 2));
    EXPECT_EQ(port.Drain(), "");
    EXPECT_EQ(sim.Get("bad_requests"), 2);
}

TEST_F(Autosampler, InjectionsChecksAndGcReady) {
    sim.Set("check_ms", 100);
    sim.Set("inject_ms", 500);
    EXPECT_EQ(Say(0x06, {0, 11, 0, 1, 2}).substr(1, 2), "06");
    EXPECT_EQ(sim.Get("last_vial"), 11);
    EXPECT_EQ(Status(), 0x803);
    sim.AdvanceClock(100);
    EXPECT_EQ(Status(), 0x001);
    sim.AdvanceClock(500);
    EXPECT_EQ(Status(), 0x000);
    // Waiting for GCREADY after the check.
    Say(0x09, {0, 93, 0, 0, 0});
    sim.AdvanceClock(100);
    EXPECT_EQ(Status(), 0x002);
    sim.Set("gcready", 1);
    sim.AdvanceClock(10);
    EXPECT_EQ(Status(), 0x101);
    sim.AdvanceClock(500);
    EXPECT_EQ(Status(), 0x100);
    // A missing vial and a failed injection.
    sim.Set("vial_missing", 2);
    Say(0x06, {0, 5, 0, 0, 0});
    sim.AdvanceClock(100);
    EXPECT_EQ(Status(), 0x1100);
    sim.Set("vial_missing", 0);
    sim.Set("fail_injection", 1);
    Say(0x06, {0, 5, 0, 0, 0});
    sim.AdvanceClock(100);
    sim.AdvanceClock(500);
    EXPECT_EQ(Status(), 0x508);
    Say(0x0A);
    EXPECT_EQ(Status() & 0xFF, 0);
}

TEST_F(Autosampler, RepliesADriverMustRefuse) {
    struct Case {
        const char* fault;
        size_t size;  // of the reply with its CR
    };
    const Case cases[] = {{"echo_other", 38}, {"nonzero_byte", 38}, {"bad_sum", 38}, {"short_status", 36}};
    for (const Case& k : cases) {
        sim.Set(k.fault, 1);
        const std::string r = Say(0x01);
        EXPECT_EQ(r.size(), k.size) << k.fault;
        EXPECT_NE(r, Ht3x0lFrame(0x01, 0, std::vector<uint8_t>(10, 0)) + "\r") << k.fault;
    }
}

}  // namespace
}  // namespace vsim::fluidics
