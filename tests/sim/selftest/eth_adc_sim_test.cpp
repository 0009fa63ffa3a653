// The simulated Ethernet A/D converter over a real loopback connection:
// commands written by hand, the packet stream taken apart here with the
// packet layouts of its protocol description.
#include "sim/adc/eth_adc_sim.h"

#include <cmath>

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"

namespace vsim {
namespace {

using test::Bytes;
using test::Hex;
using test::TcpTalk;

// Checks the converter's packets byte by byte, then its commands and its live stream over a
// loopback connection. BcdNumber turns packed decimal bytes into a number, 12 34 giving 1234, and
// Split uses it to read the counter of the packets it cuts from the collected bytes. The stream
// tests send settings first and "#ETX" last, collect for a stretch of real time, and then compare
// counters exactly but packet counts only within a tolerance.
int BcdNumber(const std::string& s, size_t at, int bytes) {
    int v = 0;
    for (int i = 0; i < bytes; ++i) {
        const unsigned char b = static_cast<unsigned char>(s[at + size_t(i)]);
        v = v * 100 + (b >> 4) * 10 + (b & 15);
    }
    return v;
}

struct Packet {
    int kind;  // 0xA, 0xB, 0xD
    std::string bytes;
    // The stream counter, 4 ticks to a millisecond; it runs from 0 to 999999 and then starts
    // again.
    int ticks;
};

// Packets back to back; anything else fails the test.
std::vector<Packet> Split(const std::string& s) {
    std::vector<Packet> out;
    size_t i = 0;
    while (i < s.size()) {
        // The high nibble of the first byte tells the kind; in analog packets the low nibble
        // carries flags, in digital ones the first digit of the output voltage.
        const int kind = static_cast<unsigned char>(s[i]) >> 4;
        const size_t len = kind == 0xD ? 7 : 9;
        // Packets have no separator, so after an unknown first byte the next boundary can't be
        // found and the loop stops. A packet cut short at the end of the bytes fails as well.
        if ((kind != 0xA && kind != 0xB && kind != 0xD) || i + len > s.size()) {
            ADD_FAILURE() << "no packet at " << i << ": " << Hex(s.substr(i, 12));
            break;
        }
        const std::string p = s.substr(i, len);
        // The counter takes three bytes, from byte 3 in a digital packet and from byte 2 in an
        // analog one.
        out.push_back({kind, p, BcdNumber(p, kind == 0xD ? 3 : 2, 3)});
        i += len;
    }
    return out;
}

std::vector<Packet> Of(const std::vector<Packet>& all, int kind) {
    std::vector<Packet> out;
    for (const Packet& p : all)
        if (p.kind == kind) out.push_back(p);
    return out;
}

TEST(EthAdcPackets, AreLaidOutAsTheConverterSendsThem) {
    // The second byte is range * 16 + rate in decimal digits: 1 * 16 + 2 = 18. Range 1 counts in
    // 0.0001 mV, so 12.3456 becomes 00 12 34 56.
    EXPECT_EQ(Hex(EthAdcSim::AnalogPacket(0, 12.3456, 1, 2, 400)), "A0 18 00 04 00 00 12 34 56");
    // The value is sent without its sign, which is the 4 in the first byte.
    EXPECT_EQ(Hex(EthAdcSim::AnalogPacket(0, -0.0001, 1, 0, 0)), "A4 16 00 00 00 00 00 00 01");
    // 300 mV is beyond range 0, so the value stays at 250 mV and the first byte gets a 2. The
    // counter 1000400 wraps to 400.
    EXPECT_EQ(Hex(EthAdcSim::AnalogPacket(1, 300, 0, 10, 1000400)), "B2 10 00 04 00 25 00 00 00");
    // Below the range the flag is 1, added to the sign's 4 to make 5, and the digits are held at
    // the limit.
    EXPECT_EQ(Hex(EthAdcSim::AnalogPacket(1, -25000, 2, 3, 999999)), "B5 35 99 99 99 20 00 00 00");
    // 2500 mV goes out as 250, spread over the first two bytes. Four output or input bits are
    // split into two pairs, one to a nibble: 6 is 01 10, sent as 12, and 7 is 01 11, sent as 13.
    EXPECT_EQ(Hex(EthAdcSim::DigitalPacket(2500, 6, 40, 7)), "D2 50 12 00 00 40 13");
    EXPECT_EQ(Hex(EthAdcSim::DigitalPacket(5000, 15, 0, 0)), "D5 00 33 00 00 00 00");
}

class EthAdcTest : public ::testing::Test {
protected:
    EthAdcTest() : started(adc.Start("127.0.0.2", 0)), talk("127.0.0.2", adc.port()) {}
    // The ASSERT macros return from the function they stand in, which a constructor doesn't allow,
    // so the results of the constructor are checked here.
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(talk.ok());
    }
    EthAdcSim adc;
    // Members are initialised in the order of their declaration: adc has to be started before talk
    // asks it for its port.
    bool started;
    TcpTalk talk;
};

TEST_F(EthAdcTest, FramesCommandsWithoutTerminatorsAndKeepsItsSettings) {
    ASSERT_TRUE(talk.Write("#ETX00"));
    ASSERT_TRUE(talk.Write("#INTRO"));
    EXPECT_EQ(talk.Line(), "WEZO2800-HW1.2-FW3.4-SN123\r");
    // The last command is split over two writes, so the simulator has to keep "#SD" until "G33"
    // arrives. The CRs between commands are skipped.
    ASSERT_TRUE(talk.Write("#CFA23\r#SA250#SDG12#CFB99#CFC11#XYZ\r#SD"));
    ASSERT_TRUE(talk.Write("G33#CFB34"));
    // Nine known commands; "#XYZ" is not counted here but kept in the list of unknown ones.
    ASSERT_TRUE(adc.WaitForCommands(9));
    EXPECT_EQ(adc.Commands(), (std::vector<std::string>{"#ETX00", "#INTRO", "#CFA23", "#SA250", "#SDG12", "#CFB99",
                                                        "#CFC11", "#SDG33", "#CFB34"}));
    EXPECT_EQ(adc.Unknown(), (std::vector<std::string>{"#XYZ"}));
    const EthAdcState st = adc.State();
    // The digits of "#CFA23" are range * 16 + rate: 23 is range 1, rate 7, and "#CFB34" is range
    // 2, rate 2. "#CFB99" and "#CFC11" are logged but leave no trace in these settings.
    EXPECT_EQ(st.range[0], 1);
    EXPECT_EQ(st.rate[0], 7);
    EXPECT_EQ(st.range[1], 2);
    EXPECT_EQ(st.rate[1], 2);
    EXPECT_EQ(st.analogOut, 2500);
    EXPECT_EQ(st.outputs, 15);
    EXPECT_EQ(st.channelWord, 0);
    EXPECT_EQ(talk.Collect(100), "");  // nothing streams before "#ETX"
}

TEST_F(EthAdcTest, IdentityCanBeChangedSilencedOrDelayed) {
    adc.SetIdentity("WEZO2801-HW9");
    ASSERT_TRUE(talk.Write("#INTRO"));
    EXPECT_EQ(talk.Line(), "WEZO2801-HW9\r");
    adc.SetIntroSilent(true);
    ASSERT_TRUE(talk.Write("#INTRO"));
    EXPECT_EQ(talk.Collect(150), "");
    adc.SetIntroSilent(false);
    adc.SetIntroDelayMs(300);
    ASSERT_TRUE(talk.Write("#INTRO"));
    // The window of 150 ms ends before the delay of 300 ms does, so the reply is left for the next
    // read.
    EXPECT_EQ(talk.Collect(150), "");
    EXPECT_EQ(talk.Line(), "WEZO2801-HW9\r");
}

TEST_F(EthAdcTest, StreamsBothChannelsAndTheDigitalSamplesAtTheirRates) {
    adc.SetSignal(0, [](double ms) { return ms / 10; });  // 0.1 mV per ms
    adc.SetSignal(1, [](double) { return -3.5; });
    adc.SetInputs([](double ms) { return ms >= 300 ? 5 : 0; });
    ASSERT_TRUE(talk.Write("#CFA23#CFB02#SA120#SDG21"));  // A range 1 at 100 S/s, B range 0 at 10 S/s
    ASSERT_TRUE(adc.WaitForCommands(4));
    ASSERT_TRUE(talk.Write("#ETX13"));  // A, B, digital 10 S/s
    const std::vector<Packet> all = Split(talk.Collect(1000));
    ASSERT_TRUE(talk.Write("#ETX00"));
    const auto a = Of(all, 0xA), b = Of(all, 0xB), d = Of(all, 0xD);
    EXPECT_NEAR(double(a.size()), 100, 15);
    EXPECT_NEAR(double(b.size()), 10, 3);
    EXPECT_NEAR(double(d.size()), 10, 3);
    // 100 samples a second are 10 ms apart, which is 40 ticks; this holds exactly even when the
    // number of packets varies with the machine's load.
    for (size_t i = 1; i < a.size(); ++i) EXPECT_EQ(a[i].ticks - a[i - 1].ticks, 40) << i;
    for (size_t i = 1; i < b.size(); ++i) EXPECT_EQ(b[i].ticks - b[i - 1].ticks, 400) << i;
    ASSERT_GE(a.size(), 20u);
    // Channel A, range 1 (0.0001 mV): the value is the stream time / 10.
    EXPECT_EQ(static_cast<unsigned char>(a[10].bytes[0]), 0xA0);
    EXPECT_EQ(BcdNumber(a[10].bytes, 1, 1), 23);
    EXPECT_EQ(BcdNumber(a[10].bytes, 5, 4), 100000);  // 10 mV at 100 ms
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(Hex(b[0].bytes.substr(0, 2)), "B4 02");
    EXPECT_EQ(BcdNumber(b[0].bytes, 5, 4), 350000);  // 3.5 mV in 0.00001 mV
    ASSERT_GE(d.size(), 6u);
    // 1200 mV out (number 120), outputs 9 ("#SDG21": DOB and ACA).
    EXPECT_EQ(Hex(d[0].bytes.substr(0, 3)), "D1 20 21");
    EXPECT_EQ(static_cast<unsigned char>(d[0].bytes[6]), 0x00);
    // Sample 5 at 10 S/s lies at 500 ms, after the inputs changed; 5 is 01 01 in pairs, hence 11.
    EXPECT_EQ(static_cast<unsigned char>(d[5].bytes[6]), 0x11);  // inputs 1 and 3 from 300 ms
    // Packets go out in time order.
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i].ticks < all[i - 1].ticks) ADD_FAILURE() << "out of order at " << i;
    // Takes away what was still on its way when the stop command was sent.
    talk.Collect(100);
    EXPECT_EQ(talk.Collect(200), "");  // stopped
}

TEST_F(EthAdcTest, TheCounterWrapsAfterAMillionTicksAndCanJump) {
    // Leaves 1000 ticks, or 250 ms, before the wrap, well inside the 600 ms collected below.
    adc.SetCounterTicks(999000);
    ASSERT_TRUE(talk.Write("#CFA25#ETX01"));  // channel A alone at 400 S/s, no digital packets
    const auto a = Split(talk.Collect(600));
    ASSERT_GE(a.size(), 150u);
    EXPECT_EQ(a[0].ticks, 999000);
    bool wrapped = false;
    for (size_t i = 1; i < a.size(); ++i) {
        EXPECT_EQ(a[i].kind, 0xA);
        // Adding a million before the remainder keeps the step positive over the wrap: 0 - 999990
        // + 1000000 is 10.
        EXPECT_EQ((a[i].ticks - a[i - 1].ticks + 1000000) % 1000000, 10) << i;
        wrapped = wrapped || a[i].ticks < a[i - 1].ticks;
    }
    EXPECT_TRUE(wrapped);
    adc.JumpCounter(0);
    const auto after = Split(talk.Collect(100));
    ASSERT_FALSE(after.empty());
    // Without the jump the counter would stand near 1400 by now: 600 ms are 2400 ticks, of which
    // 1000 went before the wrap.
    EXPECT_LT(after.back().ticks, 1000);  // the first few may have been on their way
}

TEST_F(EthAdcTest, AStreamThatPausesSkipsItsSamplesAndOneThatIsResetEnds) {
    ASSERT_TRUE(talk.Write("#CFA23#ETX11"));
    EXPECT_FALSE(talk.Collect(200).empty());
    adc.PauseStream(true);
    talk.Collect(30);
    EXPECT_EQ(talk.Collect(300), "");
    adc.PauseStream(false);
    const auto resumed = Split(talk.Collect(200));
    ASSERT_FALSE(resumed.empty());
    // About 530 ms have passed, so the counter should be near 2120. A stream that went on where it
    // had paused would be near 900, below this limit of 1800.
    EXPECT_GT(resumed[0].ticks, 4 * 450);
    adc.Reset();
    talk.Collect(100);
    // The connection must break with a reset, not end with an orderly close.
    EXPECT_EQ(talk.ended(), ECONNRESET);
    EXPECT_EQ(adc.State().channelWord, 0);
}

TEST_F(EthAdcTest, SpoiltPacketsCarryANibbleAboveNine) {
    adc.SpoilEveryNth(3);
    ASSERT_TRUE(talk.Write("#CFA23#ETX01"));
    const std::string bytes = talk.Collect(300);
    ASSERT_GE(bytes.size(), 9u * 9);
    int spoilt = 0;
    // Only channel A streams, so the packets start at every ninth byte and the last byte of each
    // can be checked without Split.
    for (size_t i = 0; i + 9 <= bytes.size(); i += 9)
        if ((static_cast<unsigned char>(bytes[i + 8]) & 15) > 9) ++spoilt;
    EXPECT_NEAR(spoilt, int(bytes.size() / 9 / 3), 1);
    // Stray bytes among the packets, as a broken line would give them.
    adc.Send(Bytes("A1 18 00"));
    EXPECT_NE(talk.Collect(50).find(Bytes("A1 18 00")), std::string::npos);
}

}  // namespace
}  // namespace vsim
