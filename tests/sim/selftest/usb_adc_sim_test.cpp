// The simulated USB A/D converter over its pty: single characters written
// by hand, the 8-byte frames taken apart here with the frame layout of its
// protocol description.
#include "sim/adc/usb_adc_sim.h"

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"

namespace vsim {
namespace {

using test::Hex;
using test::PortTalk;

struct Sample {
    int counter;
    int state;
    double mv;
    bool checkOk;
};

std::vector<Sample> Frames(const std::string& s) {
    std::vector<Sample> out;
    if (s.size() % 8 != 0) ADD_FAILURE() << "not whole frames: " << s.size() << " bytes";
    for (size_t i = 0; i + 8 <= s.size(); i += 8) {
        const auto b = [&](size_t k) { return int(static_cast<unsigned char>(s[i + k])); };
        EXPECT_EQ(b(0), '!') << i;
        unsigned sum = 0;
        for (size_t k = 0; k < 7; ++k) sum += unsigned(b(k));
        const int state = b(3);
        const double scale[4] = {0.00001, 0.0001, 0.001, 0.001};
        double mv = double(b(4) << 16 | b(5) << 8 | b(6)) * scale[(state >> 4) & 3];
        if (state & 0x40) mv = -mv;
        out.push_back({b(1) << 8 | b(2), state, mv, (sum & 0xFF) == unsigned(b(7))});
    }
    return out;
}

TEST(UsbAdcFrames, AreLaidOutAsTheConverterSendsThem) {
    const std::string f = UsbAdcSim::DataFrame(1000, 1, 2, 12.3456);
    EXPECT_EQ(Hex(f.substr(0, 7)), "21 03 E8 12 01 E2 40");
    EXPECT_EQ(static_cast<unsigned char>(f[7]), (0x21 + 0x03 + 0xE8 + 0x12 + 0x01 + 0xE2 + 0x40) & 0xFF);
    EXPECT_EQ(Hex(UsbAdcSim::DataFrame(1000, 1, 2, -12.3456).substr(3, 1)), "52");
    EXPECT_EQ(Hex(UsbAdcSim::DataFrame(65535, 1, 2, 1300).substr(1, 6)), "FF FF 92 BE BC 20");
    EXPECT_EQ(Hex(UsbAdcSim::DataFrame(0, 0, 7, -0.00001).substr(3, 4)), "47 00 00 01");
    const std::string id = UsbAdcSim::IdentFrame("GANTRO1000-V2");
    EXPECT_EQ(id.substr(0, 15), "$GANTRO1000-V2\r");
    unsigned sum = 0;
    for (unsigned char c : id.substr(0, 15)) sum += c;
    EXPECT_EQ(static_cast<unsigned char>(id[15]), sum & 0xFF);
}

// The converter's clock stands at 0 until a test moves it, and its first
// frame is due at 0: a test sets what that frame must already show before
// it switches the converter on, since from then on the converter's own
// thread may send it at any moment.
class UsbAdcTest : public ::testing::Test {
protected:
    UsbAdcTest() { adc.UseManualClock(0); }
    bool SwitchOn() {
        if (!adc.Start()) return false;
        port = std::make_unique<PortTalk>(adc);
        return port->ok();
    }
    UsbAdcSim adc;
    std::unique_ptr<PortTalk> port;
};

TEST_F(UsbAdcTest, StreamsFramesAtItsRateOnTheInstrumentClock) {
    adc.SetSignal([](double ms) { return ms / 100; });  // 1 mV per 100 ms
    ASSERT_TRUE(SwitchOn());
    adc.AdvanceClock(1000);
    const auto frames = Frames(port->Read(11 * 8));
    ASSERT_EQ(frames.size(), 11u);  // 10 S/s: 0, 100, ... 1000 ms
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].counter, int(i) * 100);
        EXPECT_EQ(frames[i].state, 0x21);  // range 2, rate 1
        EXPECT_NEAR(frames[i].mv, double(i), 1e-9);
        EXPECT_TRUE(frames[i].checkOk);
    }
    EXPECT_EQ(port->Collect(50), "");
    EXPECT_EQ(adc.Int("frames"), 11);
}

TEST_F(UsbAdcTest, TakesRangeRateAndQueryCharacters) {
    adc.Set("signal_mv", -12.3456);
    ASSERT_TRUE(SwitchOn());
    adc.AdvanceClock(0);
    port->Read(8);  // the frame at 0 ms
    port->Write("B3Qz");
    ASSERT_TRUE(adc.WaitForKeys(2));
    EXPECT_EQ(adc.Int("range"), 1);
    EXPECT_EQ(adc.Int("rate"), 3);
    adc.AdvanceClock(40);  // 50 S/s: frames at 20 and 40 ms
    const auto frames = Frames(port->Read(16));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].state, 0x53);
    EXPECT_NEAR(frames[0].mv, -12.3456, 1e-9);
    port->Write("X");
    ASSERT_TRUE(adc.WaitForKeys(3));
    const std::string ident = UsbAdcSim::IdentFrame("GANTRO1000-V2-SW1.07-SN4711");
    EXPECT_EQ(port->Read(ident.size()), ident);
    EXPECT_EQ(adc.Keys(), "B3X");
    EXPECT_EQ(adc.Stray(), "Qz");
}

TEST_F(UsbAdcTest, TheCounterWrapsAfter65536Ms) {
    adc.Set("counter_start", 65400);
    adc.Set("rate", 4);  // 100 S/s (set directly: sampling keeps its start)
    ASSERT_TRUE(SwitchOn());
    adc.AdvanceClock(200);
    const auto frames = Frames(port->Read(21 * 8));
    ASSERT_EQ(frames.size(), 21u);
    EXPECT_EQ(frames[0].counter, 65400);
    EXPECT_EQ(frames[13].counter, 65530);
    EXPECT_EQ(frames[14].counter, 4);
    EXPECT_EQ(frames[20].counter, 64);
}

TEST_F(UsbAdcTest, KnobsSilenceTheStreamOrTheQueryAndSpoilFrames) {
    adc.Set("streaming", 0);
    ASSERT_TRUE(SwitchOn());
    adc.AdvanceClock(500);
    EXPECT_EQ(port->Collect(100), "");
    adc.Set("streaming", 1);
    adc.Set("answer_query", 0);
    adc.Set("spoil_every", 2);
    port->Write("X");
    ASSERT_TRUE(adc.WaitForKeys(1));
    adc.AdvanceClock(300);  // the samples of the silent time are not sent late
    const auto frames = Frames(port->Read(4 * 8));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].counter, 500);
    EXPECT_TRUE(frames[0].checkOk);
    EXPECT_FALSE(frames[1].checkOk);
    EXPECT_TRUE(frames[2].checkOk);
    EXPECT_FALSE(frames[3].checkOk);
    EXPECT_EQ(port->Collect(50), "");
}

TEST(UsbAdcRealTime, StreamsOnItsOwnAtTheHighestRate) {
    UsbAdcSim adc;
    ASSERT_TRUE(adc.Start());
    PortTalk port(adc);
    ASSERT_TRUE(port.ok());
    port.Write("7");
    ASSERT_TRUE(adc.WaitForKeys(1));
    port.Collect(50);
    const auto frames = Frames(port.Collect(400));
    EXPECT_NEAR(double(frames.size()), 400, 80);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ((frames[i].counter - frames[i - 1].counter + 65536) % 65536, 1);
}

}  // namespace
}  // namespace vsim
