// The simulated pressure gauge over its pty and over a loopback connection:
// register requests in frame A, the replies taken apart by the register
// layouts, the unasked sample stream and the faults.
#include "sim/unit/gauge_sim.h"

#include <cstring>

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using netmod::EncodeA;
using netmod::Frame;
using netmod::FrameFault;
using netmod::GetLe;
using test::Bytes;
using test::Hex;
using test::PortTalk;
using test::TcpTalk;

constexpr uint16_t kAsk = 0xF1CD;

std::string U16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

float FloatAt(const std::string& d, size_t at) {
    const uint32_t bits = uint32_t(GetLe(d, at, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// One reply frame as a reader of the line takes it: header, then what the
// header announces and the CRC.
template <class Talk>
Frame ReadFrame(Talk& talk, int timeoutMs = 2000) {
    Frame f;
    std::string got = talk.Read(8, timeoutMs);
    if (got.size() < 8) {
        f.bytes = got;
        return f;
    }
    got += talk.Read(size_t(GetLe(got, 4, 2)) + 4, timeoutMs);
    if (netmod::TakeFrame(netmod::Proto::A, netmod::kMagicReplyA, got, 0xFFFF, f) != 1) f.bytes = got;
    return f;
}

template <class Talk>
Frame Ask(Talk& talk, uint16_t seq, uint16_t reg, const std::string& data = {}) {
    talk.Write(EncodeA(kAsk, seq, reg, data));
    return ReadFrame(talk);
}

class GaugeSimTest : public ::testing::Test {
protected:
    GaugeSimTest() : started(gauge.Start()), port(gauge) {}
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(port.ok());
    }
    GaugeSim gauge;
    bool started;
    PortTalk port;
};

TEST_F(GaugeSimTest, IdentityBoardsAndStatusRegisters) {
    // A request written out byte by byte: register 0, sequence 5, no data.
    const std::string rq = EncodeA(kAsk, 5, 0, "");
    EXPECT_EQ(Hex(rq.substr(0, 8)), "CD F1 05 00 00 00 00 00");
    port.Write(rq);
    Frame r = ReadFrame(port);
    ASSERT_TRUE(r.crcOk) << Hex(r.bytes);
    EXPECT_EQ(Hex(r.bytes.substr(0, 8)), "E1 98 05 00 40 00 00 00");
    ASSERT_EQ(r.data.size(), 64u);
    EXPECT_EQ(r.data.substr(0, 7), "BAROVEL");
    EXPECT_EQ(r.data.substr(16, 2), "A1");
    EXPECT_EQ(r.data.substr(20, 11), "BAROVEL1-60");
    EXPECT_EQ(r.data.substr(36, 8), "00031337");
    EXPECT_EQ(GetLe(r.data, 44, 2), 217u);
    EXPECT_EQ(GetLe(r.data, 50, 2), 3u);

    r = Ask(port, 6, 18, U16(1) + U16(0));
    ASSERT_EQ(r.data.size(), 60u);
    EXPECT_EQ(r.data.substr(0, 7), "DISPLAY");
    EXPECT_EQ(r.data.substr(16, 10), "BAROVEL-DB");
    EXPECT_EQ(GetLe(r.data, 44, 2), 105u);
    r = Ask(port, 7, 18, U16(2) + U16(0));
    EXPECT_EQ(r.cmd, 0x8006);
    EXPECT_TRUE(r.data.empty());

    gauge.SetInputs(2);
    gauge.SetErrors(1u << 8);
    gauge.SetWarnings(1u << 9);
    gauge.SetPressure([](double) { return 12.25; });
    r = Ask(port, 8, 256);
    ASSERT_GE(r.data.size(), 39u);
    EXPECT_EQ(Hex(r.data.substr(0, 4)), "04 02 00 00");
    EXPECT_EQ(GetLe(r.data, 4, 4), 1u << 8);
    EXPECT_EQ(GetLe(r.data, 8, 4), 1u << 9);
    EXPECT_EQ(GetLe(r.data, 12, 4), 1u << 22);
    EXPECT_FLOAT_EQ(FloatAt(r.data, 24), 12.25f);
}

TEST_F(GaugeSimTest, BlocksWritesActionsAndReport) {
    Frame r = Ask(port, 1, 273, std::string("\x05\0\0\0", 4));
    EXPECT_EQ(r.cmd, 273);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(Hex(Ask(port, 2, 272).data), "05 00 00 00");
    r = Ask(port, 3, 275, Bytes("03 0E 04 01 00 02 00 00"));
    EXPECT_EQ(r.cmd, 275);
    EXPECT_EQ(Hex(Ask(port, 4, 274).data), "03 0E 04 01 00 02 00 00");
    EXPECT_EQ(Hex(Ask(port, 5, 276).data), "01 00 00 00");
    EXPECT_EQ(Hex(Ask(port, 6, 278).data), "01 00 00 00 00 00 00 00");
    EXPECT_EQ(Ask(port, 7, 281, std::string("\x01\0\0\0", 4)).cmd, 281);
    EXPECT_TRUE(gauge.Output());
    r = Ask(port, 8, 256);
    EXPECT_EQ(Hex(r.data.substr(0, 3)), "04 05 03");
    EXPECT_EQ(GetLe(r.data, 12, 4), 1u << 20);
    for (uint16_t reg : {304, 305, 306, 307, 312, 318}) EXPECT_EQ(Ask(port, 9, reg, U32(2)).cmd, reg);
    EXPECT_EQ(gauge.Count(305), 1);
    EXPECT_EQ(Ask(port, 10, 999).cmd, 0x8006);

    gauge.SetReport({"Config: A", "", "Limits 0-60 MPa"});
    r = Ask(port, 11, 352);
    EXPECT_EQ(Hex(r.data), "09 00 00 00 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(Ask(port, 12, 353, U16(2) + U16(0)).data, "Limits 0-60 MPa");
    r = Ask(port, 13, 353, U16(1) + U16(0));
    EXPECT_EQ(r.cmd, 353);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(Ask(port, 14, 353, U16(8) + U16(0)).cmd, 0x8006);
    EXPECT_EQ(gauge.Block(275).substr(0, 2), Bytes("03 0E"));
}

// Stream frames of 100 samples/s: counters in a row, samples by the rate,
// the header's fields; a skipped counter and a spoilt CRC on request.
TEST_F(GaugeSimTest, StreamsTheSamplesWhileRegister289IsOn) {
    gauge.SetRateIndex(5);
    gauge.SetPressure([](double) { return 3.5; });
    gauge.SetInputs(1);
    EXPECT_EQ(Ask(port, 1, 289, U32(1)).cmd, 289);
    std::vector<Frame> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(ReadFrame(port));
    uint32_t expect = 0;
    size_t total = 0;
    for (const Frame& f : frames) {
        ASSERT_TRUE(f.crcOk) << Hex(f.bytes);
        EXPECT_EQ(f.cmd, 290);
        ASSERT_GE(f.data.size(), 24u);
        EXPECT_EQ((f.data.size() - 24) % 4, 0u);
        EXPECT_EQ(uint8_t(f.data[16]), 5);
        EXPECT_EQ(GetLe(f.data, 12, 4), 1u << 21);
        EXPECT_EQ(GetLe(f.data, 20, 4), expect);
        const size_t n = (f.data.size() - 24) / 4;
        if (n > 0) {
            EXPECT_FLOAT_EQ(FloatAt(f.data, 24), 3.5f);
        }
        expect += uint32_t(n);
        total += n;
    }
    // Eight frames of 50 ms at 100 samples/s: about 40 samples.
    EXPECT_GE(total, 25u);
    EXPECT_LE(total, 60u);
    // The gauge streams on its own clock: frames made before the skip or the
    // spoiling may still be on their way, and go on as before.
    gauge.SkipSamples(100);
    Frame next = ReadFrame(port);
    for (int i = 0; i < 20 && next.crcOk && next.data.size() >= 24 && GetLe(next.data, 20, 4) == expect; ++i) {
        expect += uint32_t((next.data.size() - 24) / 4);
        next = ReadFrame(port);
    }
    ASSERT_TRUE(next.crcOk) << Hex(next.bytes);
    EXPECT_GE(GetLe(next.data, 20, 4), expect + 100) << "a jump of 100 after the samples sent";
    gauge.SpoilFrames(1);
    bool spoilt = false;
    for (int i = 0; i < 20 && !spoilt; ++i) spoilt = !ReadFrame(port).crcOk;
    EXPECT_TRUE(spoilt);
    // Stopping: the reply may follow a frame or two still on the way.
    port.Write(EncodeA(kAsk, 2, 289, U32(0)));
    EXPECT_TRUE(gauge.WaitForRequests(2));
    port.Collect(120);
    EXPECT_EQ(port.Collect(150), "");
    EXPECT_FALSE(gauge.Streaming());
}

TEST_F(GaugeSimTest, FaultsAndBadRequests) {
    gauge.SetFrameFault(256, FrameFault::Silent().Times(1));
    port.Write(EncodeA(kAsk, 1, 256, ""));
    EXPECT_EQ(port.Collect(120), "");
    gauge.SetFrameFault(0, FrameFault::WrongSequence().Times(1));
    EXPECT_EQ(Ask(port, 3, 0).seq, 4);
    gauge.SetFrameFault(0, FrameFault::Status(0x8001).Times(1));
    EXPECT_EQ(Ask(port, 4, 0).cmd, 0x8001);
    gauge.SetFrameFault(-1, FrameFault::BadCrc().Times(1));
    EXPECT_FALSE(Ask(port, 5, 0).crcOk);
    gauge.SetFrameFault(0, FrameFault::Late(200).Times(1));
    port.Write(EncodeA(kAsk, 6, 0, ""));
    EXPECT_EQ(port.Collect(100), "");
    EXPECT_TRUE(ReadFrame(port).crcOk);
    // A request with a bad CRC is not answered; noise before a request is stray.
    std::string bad = EncodeA(kAsk, 7, 0, "");
    bad.back() = char(bad.back() ^ 1);
    port.Write(bad);
    EXPECT_EQ(port.Collect(120), "");
    port.Write(Bytes("00 FF CD"));
    EXPECT_EQ(Ask(port, 8, 0).seq, 8);
    EXPECT_EQ(gauge.StrayBytes(), Bytes("00 FF CD"));
    const auto rq = gauge.Requests();
    ASSERT_EQ(rq.size(), 7u);
    EXPECT_FALSE(rq[5].crcOk);
}

TEST(GaugeTcpSim, AnswersAndStreamsOverTheLoopback) {
    GaugeTcpSim gauge;
    ASSERT_TRUE(gauge.Start("127.0.0.3", 0));
    TcpTalk talk(gauge.address(), gauge.port());
    ASSERT_TRUE(talk.ok());
    Frame r = Ask(talk, 9, 0);
    EXPECT_EQ(r.seq, 9);
    EXPECT_EQ(r.data.substr(0, 7), "BAROVEL");
    gauge.SetStreamAlways(true);
    r = ReadFrame(talk);
    EXPECT_TRUE(r.crcOk);
    EXPECT_EQ(r.cmd, 290);
    EXPECT_EQ(gauge.Received(), EncodeA(kAsk, 9, 0, ""));
}

}  // namespace
}  // namespace vsim
