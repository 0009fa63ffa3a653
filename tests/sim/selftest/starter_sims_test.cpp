// The serial starter and marker and the USB digital converter over their
// ptys: the byte stream, the "$" commands and answers, and the 7-byte
// frames taken apart by their layout.
#include <memory>

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"
#include "sim/unit/digital_io_sim.h"
#include "sim/unit/serial_starter_sim.h"

namespace vsim {
namespace {

using test::Hex;
using test::PortTalk;

TEST(SerialStarterSim, OneByteASampleAtItsRate) {
    SerialStarterSim unit;
    unit.UseManualClock(0);
    // The inputs before the start: the sample due at 0 may go out at once.
    unit.SetInputs([](double ms) { return ms < 40 ? 0x3 : 0x4; });
    ASSERT_TRUE(unit.Start());
    PortTalk port(unit);
    ASSERT_TRUE(port.ok());
    unit.AdvanceClock(100);  // 250 S/s: samples at 0, 4, ... 100 ms
    const std::string got = port.Read(26);
    ASSERT_EQ(got.size(), 26u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(uint8_t(got[i]), i * 4 < 40 ? 0x93 : 0x94) << i;
    EXPECT_EQ(port.Collect(50), "");
    EXPECT_EQ(unit.Int("samples"), 26);

    unit.Set("junk_every", 2);
    unit.AdvanceClock(8);
    EXPECT_EQ(Hex(port.Read(3)), "94 94 41");  // samples 27 and 28, then the foreign byte
    unit.Set("streaming", 0);
    unit.AdvanceClock(100);
    EXPECT_EQ(port.Collect(60), "");
    // Written bytes mean nothing to the unit.
    port.Write("ABCDE\r");
    EXPECT_EQ(port.Collect(60), "");
}

TEST(SerialStarterSim, RealClockRateAbove200) {
    SerialStarterSim unit;
    ASSERT_TRUE(unit.Start());
    PortTalk port(unit);
    const std::string got = port.Collect(400);
    EXPECT_GE(got.size(), 80u);   // 250 S/s over 0.4 s, with slack for a busy machine
    EXPECT_LE(got.size(), 130u);
    for (char b : got) EXPECT_EQ(uint8_t(b) & 0xF8, 0x90);
}

TEST(DigitalIoFrames, LayoutAndAnswers) {
    EXPECT_EQ(Hex(DigitalIoSim::Frame(0x1234, 3, 0x81, 0x05)), "21 12 34 03 81 05 F0");
    const std::string a = DigitalIoSim::Answer("FLT0A");
    EXPECT_EQ(a.substr(0, 7), "$FLT0A\r");
    unsigned sum = 0;
    for (unsigned char c : a.substr(0, 7)) sum += c;
    EXPECT_EQ(uint8_t(a[7]), sum & 0xFF);
}

class DigitalIoTest : public ::testing::Test {
protected:
    DigitalIoTest() {
        unit.UseManualClock(0);
        // Quiet from the start: a frame the unit sent before it was told
        // would wait on the line ahead of the first answer.
        unit.Set("streaming", 0);
        started = unit.Start();
        port = std::make_unique<PortTalk>(unit);
    }
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(port->ok());
    }
    DigitalIoSim unit;
    bool started = false;
    std::unique_ptr<PortTalk> port;
};

TEST_F(DigitalIoTest, CommandsSetClockRateOutputsAndFilters) {
    port->Write("$?IT\r");
    EXPECT_EQ(port->Read(26), DigitalIoSim::Answer("BREMO88-B-SW1.12-SN8802"));
    port->Write("$FLT0A0A0A0A0A0A0A0A\r");
    EXPECT_EQ(port->Read(22), DigitalIoSim::Answer("FLT0A0A0A0A0A0A0A0A"));
    unit.Set("filter_max", 100);
    port->Write("$FLTFF000102030405FF\r");
    EXPECT_EQ(port->Read(22), DigitalIoSim::Answer("FLT64000102030405" "64"));
    port->Write("$TFFF6\r$S4\r$O05\r");
    ASSERT_TRUE(unit.WaitForCommands(6));
    EXPECT_EQ(unit.Int("outputs"), 5);
    EXPECT_EQ(unit.Int("rate"), 4);
    EXPECT_EQ(unit.Int("clock_set"), 0xFFF6);
    // 100 frames/s from now: stamps FFF6, 0000 (wrapped), 000A.
    unit.Set("inputs", 0x81);
    unit.Set("streaming", 1);
    unit.AdvanceClock(20);
    EXPECT_EQ(Hex(port->Read(21)), Hex(DigitalIoSim::Frame(0xFFF6, 4, 0x81, 5) + DigitalIoSim::Frame(0x0000, 4, 0x81, 5) +
                                         DigitalIoSim::Frame(0x000A, 4, 0x81, 5)));
    EXPECT_EQ(port->Collect(50), "");
}

TEST_F(DigitalIoTest, KnobsSpoilAndSilence) {
    unit.Set("spoil_replies", 1);
    port->Write("$?IT\r");
    std::string bad = DigitalIoSim::Answer("BREMO88-B-SW1.12-SN8802");
    bad.back() = char(bad.back() ^ 0x55);
    EXPECT_EQ(port->Read(bad.size()), bad);
    unit.Set("answer_ident", 0);
    port->Write("$?IT\r");
    EXPECT_EQ(port->Collect(80), "");
    unit.Set("clock_ahead", 2);
    unit.Set("spoil_every", 2);
    unit.Set("next_due", 0);
    unit.Set("streaming", 1);
    unit.AdvanceClock(100);  // 10 frames/s: frames at 0 and 100 ms
    const std::string got = port->Read(14);
    EXPECT_EQ(Hex(got.substr(0, 7)), Hex(DigitalIoSim::Frame(2, 1, 0, 0)));
    std::string second = DigitalIoSim::Frame(102, 1, 0, 0);
    second.back() = char(second.back() ^ 0x55);
    EXPECT_EQ(Hex(got.substr(7)), Hex(second));
}

}  // namespace
}  // namespace vsim
