// The simulated CCD test fixtures against their frames: the DUNOK-CCD scan
// frames after the trigger, the ORVAN-KESTREL requests, replies, scans and
// status frames, and the faults of both (CRCs, counters, bursts, lengths,
// NaN samples, stray bytes, resets).
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>

#include "sim/ccd/ccd_frames.h"
#include "sim/netmod/frames.h"
#include "sim/selftest/ccd_talk.h"
#include "sim/selftest/net_talk.h"

namespace vsim::ccd {
namespace {

using netmod::GetLe;
using test::SentSince;
using test::TakeRest;
using test::Tell;
using vsim::test::PortTalk;

// A whole number of tester periods, a hair more so that the last one is due.
constexpr double Periods(int n) { return 49.931429 * n + 0.001; }

// Rebuilds the float from its four bytes, low byte first, with its bit pattern unchanged, so NaN
// and infinity come through as sent.
float FloatAt(const std::string& f, size_t at) { return std::bit_cast<float>(uint32_t(GetLe(f, at, 4))); }

// One DUNOK-CCD frame as the host checks it: magic, dataLen, CRC over 8 + dataLen.
struct Scan {
    uint16_t dataLen = 0, cmd = 0;
    uint32_t counter = 0;
    bool crcOk = false;
    std::string bytes;
};

// Reads the 8-byte header first, because its length field decides how much follows: dataLen 80
// means 80 + 4 more bytes, 92 in all. A read that times out returns early with crcOk false and
// counter 0, so a counter of 0 alone does not prove that a scan came.
Scan ReadScan(PortTalk& port) {
    Scan s;
    std::string head = port.Read(8, 2000);
    if (head.size() < 8) return s;
    s.dataLen = uint16_t(GetLe(head, 4, 2));
    s.cmd = uint16_t(GetLe(head, 6, 2));
    s.bytes = head + port.Read(size_t(s.dataLen) + 4, 2000);
    if (s.bytes.size() < 12u + s.dataLen) return s;
    s.counter = uint32_t(GetLe(s.bytes, 8, 4));
    s.crcOk = uint32_t(GetLe(s.bytes, 8 + s.dataLen, 4)) == netmod::CrcA(s.bytes, 8 + s.dataLen);
    return s;
}

// The order of the members matters: unit is built first, then started runs Prepare(), which
// configures and starts it, and then port is opened on the running line. SetUp reports a failure
// of either step before a test body runs.
class DunokCcd : public ::testing::Test {
protected:
    DunokCcd() : started(Prepare()) {}
    bool Prepare() {
        unit.line().UseManualClock(0);
        // Sixteen samples make a frame of 92 bytes: 8 of header, 16 of counter, period and x
        // range, 64 of floats and 4 of CRC.
        unit.Set("samples", 16);
        return unit.Start();
    }
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(port.ok());
    }
    CcdSim unit{"DUNOK-CCD"};
    bool started;
    PortTalk port{unit.line()};
};

TEST_F(DunokCcd, StreamsScanFramesOnceTriggered) {
    unit.line().AdvanceClock(500);
    EXPECT_EQ(TakeRest(unit.line(), port), "");  // silent until "1234"
    port.Write("1234");
    // The trigger has to reach the unit before the clock moves, or the scan would not be due yet.
    // The count runs from the start of the unit, hence 4 + 16 further down.
    ASSERT_TRUE(unit.line().WaitForKeys(4));
    unit.line().AdvanceClock(0);
    Scan s = ReadScan(port);
    ASSERT_EQ(s.bytes.size(), 12 + 16 + 64u);
    EXPECT_EQ(uint8_t(s.bytes[0]), 0xE1);
    EXPECT_EQ(uint8_t(s.bytes[1]), 0x98);
    EXPECT_EQ(s.dataLen, 16 + 64);
    EXPECT_EQ(s.cmd, 0x0400);
    EXPECT_TRUE(s.crcOk);
    EXPECT_EQ(s.counter, 0u);
    EXPECT_FLOAT_EQ(FloatAt(s.bytes, 12), 50.0f);  // period
    EXPECT_FLOAT_EQ(FloatAt(s.bytes, 16), 0.0f);   // x of the first sample
    EXPECT_FLOAT_EQ(FloatAt(s.bytes, 20), 15.0f);  // and of the last
    const std::vector<Point> sent = unit.Last("frame");
    ASSERT_EQ(sent.size(), 16u);
    // Compared without tolerance, which holds because the unit's record keeps each value as the
    // float that went out.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(double(FloatAt(s.bytes, 24 + 4 * i)), sent[i].value);
    // One a period, counting.
    unit.line().AdvanceClock(50);
    EXPECT_EQ(ReadScan(port).counter, 1u);
    EXPECT_EQ(TakeRest(unit.line(), port), "");
    // Host frames are taken and kept, not answered.
    port.Write(netmod::EncodeA(netmod::kMagicRequestA, 0, 0x1234, "ABCD"));
    EXPECT_TRUE(unit.line().WaitForKeys(4 + 16));
    EXPECT_EQ(unit.Int("raw_frames"), 1);
    // The header in hex as it crossed the line: four bytes of magic, the length 4 as 0400 and the
    // command 0x1234 as 3412, low byte first.
    EXPECT_EQ(unit.Text("last_raw").substr(0, 16), "CDF1000004003412");
}

TEST_F(DunokCcd, CountersBurstsAndBrokenFrames) {
    unit.Set("autostart", 1);
    unit.line().AdvanceClock(0);
    EXPECT_EQ(ReadScan(port).counter, 0u);
    unit.Set("counter_jump", 10);
    unit.line().AdvanceClock(50);
    // The jump comes on top of the normal step: 0 + 1 + 10 = 11. The next scan repeats 11 and the
    // burst then counts on from 12, so neither fault outlasts its scan.
    EXPECT_EQ(ReadScan(port).counter, 11u);
    unit.Set("counter_repeat", 1);
    unit.line().AdvanceClock(50);
    EXPECT_EQ(ReadScan(port).counter, 11u);
    // Three scans in one write, every three periods.
    unit.Set("burst", 3);
    const size_t writes = unit.line().Writes().size();
    // Three periods of 50 ms make the burst due; the count of writes below shows that its scans
    // left together.
    unit.line().AdvanceClock(150);
    for (uint32_t n = 12; n < 15; ++n) EXPECT_EQ(ReadScan(port).counter, n);
    EXPECT_EQ(unit.line().Writes().size(), writes + 1);
    unit.Set("burst", 1);
    unit.Set("other_cmd", 1);
    unit.line().AdvanceClock(50);
    EXPECT_EQ(ReadScan(port).cmd, 0x0401);
    unit.Set("bad_crc", 1);
    unit.line().AdvanceClock(50);
    EXPECT_FALSE(ReadScan(port).crcOk);
    unit.Set("short_frames", 1);
    unit.line().AdvanceClock(50);
    Scan s = ReadScan(port);
    // A short frame is consistent in itself: the header says 8 and the CRC covers those 16 bytes,
    // so the length is all a host can object to.
    EXPECT_EQ(s.dataLen, 8);
    EXPECT_TRUE(s.crcOk);
    unit.Set("nan_samples", 2);
    unit.Set("inf_samples", 3);
    unit.line().AdvanceClock(50);
    s = ReadScan(port);
    // Samples start at offset 24, four bytes each. The first two are NaN and the third is
    // infinite; the fourth is not, so the 3 of inf_samples does not count on from the NaN ones.
    EXPECT_TRUE(std::isnan(FloatAt(s.bytes, 24)));
    EXPECT_TRUE(std::isnan(FloatAt(s.bytes, 28)));
    EXPECT_TRUE(std::isinf(FloatAt(s.bytes, 32)));
    EXPECT_FALSE(std::isinf(FloatAt(s.bytes, 36)));
    // A header that claims more than the frame holds.
    unit.Set("len_lie", 100);
    unit.line().AdvanceClock(50);
    // Read by its true size. ReadScan would believe the header's 180 and wait for 184 more bytes
    // when just 84 follow.
    const std::string lying = port.Read(92, 2000);
    EXPECT_EQ(GetLe(lying, 4, 2), 80u + 100);
    unit.Set("bad_magic", 1);
    unit.Set("junk_bytes", 5);
    unit.line().AdvanceClock(50);
    // The stray bytes come before the frame and begin with E1 98, as a real magic does, so a host
    // cannot find the frame by those two bytes alone. The frame itself then starts with E2.
    EXPECT_EQ(port.Read(5), std::string("\xE1\x98\x10\x32\xCD", 5));
    EXPECT_EQ(uint8_t(port.Read(1)[0]), 0xE2);
}

TEST_F(DunokCcd, ResetBreaksAFrameOffAndWaitsForTheNextTrigger) {
    port.Write("1234");
    ASSERT_TRUE(unit.line().WaitForKeys(4));
    unit.line().AdvanceClock(0);
    ReadScan(port);
    unit.Set("reset", 1);
    unit.line().AdvanceClock(50);
    EXPECT_EQ(TakeRest(unit.line(), port).size(), 46u);  // half of 92 bytes
    unit.line().AdvanceClock(5000);
    EXPECT_EQ(TakeRest(unit.line(), port), "");
    port.Write("1234");
    // Eight keys since the start: four from the first trigger and four from this one.
    ASSERT_TRUE(unit.line().WaitForKeys(8));
    unit.line().AdvanceClock(0);
    EXPECT_TRUE(ReadScan(port).crcOk);
    EXPECT_EQ(unit.Int("triggers"), 2);
}

TEST_F(DunokCcd, StatedPeriodAndRangeSplitStalledAndSilentFrames) {
    // The frame's settings before the start, which may send a scan at once.
    unit.Set("frame_period_ms", 12.5);
    unit.Set("x0", 190);
    unit.Set("x1", 800);
    unit.Set("autostart", 1);
    unit.line().AdvanceClock(0);
    Scan s = ReadScan(port);
    EXPECT_FLOAT_EQ(FloatAt(s.bytes, 12), 12.5f);
    EXPECT_FLOAT_EQ(FloatAt(s.bytes, 16), 190.0f);
    EXPECT_FLOAT_EQ(FloatAt(s.bytes, 20), 800.0f);
    EXPECT_DOUBLE_EQ(unit.Last("frame").at(15).x, 800.0);
    unit.Set("split_frames", 1);
    const size_t writes = unit.line().Writes().size();
    unit.line().AdvanceClock(50);
    EXPECT_TRUE(ReadScan(port).crcOk);
    // One frame in two writes, yet ReadScan joins them, since it reads by length and not by write.
    EXPECT_EQ(unit.line().Writes().size(), writes + 2);
    unit.Set("split_frames", 0);
    // The second half cannot come before the stall is over.
    unit.Set("stall_ms", 100);
    // The stall passes in real time although the line runs on the manual clock, so it is measured
    // with steady_clock.
    const auto stalled = std::chrono::steady_clock::now();
    unit.line().AdvanceClock(50);
    EXPECT_EQ(TakeRest(unit.line(), port).size(), 92u);
    EXPECT_GE(std::chrono::steady_clock::now() - stalled, std::chrono::milliseconds(100));
    // Two writes from the split frame and two from the stalled one, whose halves are 46 bytes
    // each.
    EXPECT_EQ(unit.line().Writes().size(), writes + 4);
    EXPECT_EQ(unit.line().Writes().back().size(), 46u);
    unit.Set("streaming", 0);
    unit.line().AdvanceClock(1000);
    EXPECT_EQ(TakeRest(unit.line(), port), "");
}

// The tester behind its module: request frames over TCP.
class OrvanKestrel : public ::testing::Test {
protected:
    OrvanKestrel() : started(Prepare()) {}
    bool Prepare() {
        tester.line().UseManualClock(0);
        // With the periodic status frames off, Next() meets just the replies and scans that a test
        // has caused.
        tester.Set("status_period_ms", 0);
        return tester.StartTcp("127.0.0.1");
    }
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(link.ok());
    }
    // A request, once the tester has taken it in.
    void Request(uint16_t cmd, const std::string& data = "", bool badCrc = false) {
        Tell(tester.line(), link, OrvkFrame(kOrvkRequestMagic, cmd, data, std::nullopt, badCrc));
    }
    // The next frame from the tester (-1 result: none complete in time).
    int Next(OrvkParsed& f, int ms = 2000) {
        const std::string head = link.Read(8, ms);
        if (head.size() < 8) return -1;
        // The length field counts the data alone, so the CRC's four bytes are added: an
        // identification is 8 + 60 + 4 = 72 bytes.
        const std::string rest = link.Read(size_t(GetLe(head, 4, 2)) + 4, ms);
        return TakeOrvkFrame(head + rest, kOrvkReplyMagic, f);
    }
    CcdSim tester{"ORVAN-KESTREL"};
    bool started;
    // Declared after started, because connecting needs the listener that Prepare() opens and the
    // port it got.
    PortTalk link{vsim::test::ConnectTcp("127.0.0.1", tester.port()), '\n', true};
};

TEST_F(OrvanKestrel, AnswersIdentificationStreamAndLed) {
    Request(kOrvkIdentify);
    OrvkParsed f;
    ASSERT_EQ(Next(f), 1);
    EXPECT_EQ(f.magic, kOrvkReplyMagic);
    EXPECT_EQ(f.cmd, kOrvkIdentify);
    EXPECT_TRUE(f.crcOk);
    ASSERT_EQ(f.data.size(), 60u);
    // The explicit length keeps the nine padding zeros; without it the string would end at the
    // first one.
    EXPECT_EQ(f.data.substr(0, 16), std::string("TRM-384\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(f.data.substr(16, 9), "TK-000123");
    EXPECT_EQ(GetLe(f.data, 44, 2), 102u);
    // The LED request goes unanswered; the stream switch is echoed.
    Request(kOrvkLed, Le32(1));
    Request(kOrvkStream, Le32(1));
    // Had the LED request been answered, its reply would arrive here first.
    ASSERT_EQ(Next(f), 1);
    EXPECT_EQ(f.cmd, kOrvkStream);
    EXPECT_EQ(GetLe(f.data, 0, 4), 1u);
    EXPECT_EQ(tester.Int("led"), 1);
    // Subscribed: a scan now and one every 49.931429 ms.
    tester.line().AdvanceClock(0);
    ASSERT_EQ(Next(f), 1);
    EXPECT_EQ(f.cmd, kOrvkScan);
    ASSERT_EQ(f.data.size(), 8 + 512 * 4u);
    EXPECT_EQ(GetLe(f.data, 0, 4), 0u);
    const std::vector<Point> sent = tester.Last("frame");
    ASSERT_EQ(sent.size(), 512u);
    EXPECT_EQ(double(FloatAt(f.data, 8 + 4 * 256)), sent[256].value);
    EXPECT_EQ(sent[256].value, 205000.0);  // uV at the line's centre
    // Twenty periods are 998.63 ms. A tester running at a round 50 ms would have sent 19 scans by
    // then, so the loop also checks the exact period.
    tester.line().AdvanceClock(Periods(20));
    for (uint32_t n = 1; n <= 20; ++n) {
        ASSERT_EQ(Next(f), 1);
        EXPECT_EQ(GetLe(f.data, 0, 4), n);
    }
    EXPECT_EQ(TakeRest(tester.line(), link), "");
    // Unsubscribed: no more scans.
    Request(kOrvkStream, Le32(0));
    // Switching off is echoed too; the echo is read here so that the silence check below concerns
    // scans alone.
    ASSERT_EQ(Next(f), 1);
    tester.line().AdvanceClock(1000);
    EXPECT_EQ(TakeRest(tester.line(), link), "");
}

TEST_F(OrvanKestrel, StatusFramesCarryTheModuleSerialAndLed) {
    Request(kOrvkLed, Le32(1));
    EXPECT_EQ(tester.Int("led"), 1);
    tester.Set("status_period_ms", 1000);
    tester.line().AdvanceClock(0);
    OrvkParsed f;
    ASSERT_EQ(Next(f), 1);
    EXPECT_EQ(f.cmd, kOrvkStatus);
    // Sixteen bytes: the serial with its closing zero fills the first eight, the LED state is the
    // ninth and the rest are zero.
    EXPECT_EQ(f.data, std::string("0012345\0\x01\0\0\0\0\0\0\0", 16));
    // Stopping 1 ms short and then stepping over the edge pins the period to 1000 ms from both
    // sides.
    tester.line().AdvanceClock(999);
    EXPECT_EQ(TakeRest(tester.line(), link), "");
    tester.line().AdvanceClock(1);
    EXPECT_EQ(Next(f), 1);
}

TEST_F(OrvanKestrel, ReplyFaults) {
    OrvkParsed f;
    tester.Set("reply_status", 0x8001);
    Request(kOrvkIdentify);
    ASSERT_EQ(Next(f), 1);
    // The status code takes the place of the command, and no data follows. The test never sets it
    // back, yet the next reply carries another command, so it is spent on one reply.
    EXPECT_EQ(f.cmd, 0x8001);
    EXPECT_TRUE(f.data.empty());
    tester.Set("reply_cmd", kOrvkStreamAlt);
    Request(kOrvkStream, Le32(0));
    ASSERT_EQ(Next(f), 1);
    EXPECT_EQ(f.cmd, kOrvkStreamAlt);
    tester.Set("reply_bad_crc", 1);
    Request(kOrvkIdentify);
    ASSERT_EQ(Next(f), 1);
    EXPECT_FALSE(f.crcOk);
    tester.Set("reply_short", 1);
    Request(kOrvkIdentify);
    ASSERT_EQ(Next(f), 1);
    // One byte less than the usual 60, with a header that agrees: Next() reads by the length field
    // and still finds a complete frame.
    EXPECT_EQ(f.data.size(), 59u);
    tester.Set("reply_silent", 1);
    Request(kOrvkIdentify);
    EXPECT_EQ(TakeRest(tester.line(), link), "");
    // A request with a bad CRC is not answered; an unknown one gets 0x8006.
    Request(kOrvkIdentify, "", true);
    EXPECT_EQ(TakeRest(tester.line(), link), "");
    // Silence alone would not tell a rejected request from a lost one; the count shows that it
    // arrived.
    EXPECT_EQ(tester.Int("bad_requests"), 1);
    Request(0x4299);
    ASSERT_EQ(Next(f), 1);
    EXPECT_EQ(f.cmd, 0x8006);
    tester.Set("led_reply", 1);
    Request(kOrvkLed, Le32(0));
    ASSERT_EQ(Next(f), 1);
    EXPECT_EQ(f.cmd, kOrvkLed);
    // A late reply cannot come before its delay is over.
    tester.Set("reply_delay_ms", 100);
    // Taken before the request is sent, so a slow machine can only lengthen the measured time and
    // not fail the check.
    const auto asked = std::chrono::steady_clock::now();
    Request(kOrvkIdentify);
    EXPECT_EQ(Next(f), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100));
}

TEST_F(OrvanKestrel, ScanStreamFaults) {
    OrvkParsed f;
    tester.Set("burst", 4);
    tester.Set("counter_repeat", 1);
    // Set directly instead of by a stream request, so no echo stands ahead of the first scan.
    tester.Set("subscribed", 1);
    tester.line().AdvanceClock(0);  // the first scan now, the burst's others later
    tester.line().AdvanceClock(Periods(3));
    std::vector<uint32_t> counters;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Next(f), 1);
        counters.push_back(uint32_t(GetLe(f.data, 0, 4)));
    }
    // Counter 0 goes out twice and the count then resumes from it: 0, 0, 1, 2, not 0, 0, 2, 3.
    EXPECT_EQ(counters, (std::vector<uint32_t>{0, 0, 1, 2}));
    tester.Set("burst", 1);
    tester.Set("nan_samples", 1);
    tester.Set("nan_code", 0xBEEF);
    tester.Set("bad_crc", 1);
    tester.Set("other_frames", 1);
    tester.Set("junk_bytes", 3);
    tester.line().AdvanceClock(Periods(1));
    // One period brings three stray bytes, a frame with another command and then the faulty scan.
    // The stray bytes must be read off first, or Next() would take its length from the wrong
    // place.
    EXPECT_EQ(link.Read(3), std::string("\xE1\x98\x10", 3));
    ASSERT_EQ(Next(f), 1);
    EXPECT_EQ(f.cmd, 0x5F81);
    ASSERT_EQ(Next(f), 1);
    EXPECT_FALSE(f.crcOk);
    // Compared as an integer, since a NaN equals nothing, itself included. The code 0xBEEF sits in
    // the low bits of the quiet NaN 0x7FC00000.
    EXPECT_EQ(GetLe(f.data, 8, 4), 0x7FC0BEEFu);
    tester.Set("short_scans", 1);
    tester.line().AdvanceClock(Periods(1));
    ASSERT_EQ(Next(f), 1);
    // A full scan holds 8 + 512 * 4 = 2056 bytes of data; this one lacks the last.
    EXPECT_EQ(f.data.size(), 2055u);
    // A reset of the connection in the middle of the stream.
    tester.ResetConnection();
    link.Collect(300);
    // ECONNRESET tells a TCP reset from an orderly close, which a read would report as plain end
    // of file.
    EXPECT_EQ(link.ended(), ECONNRESET);
}

TEST(OrvanKestrelSerial, AnswersOnItsLineAtItsRate) {
    CcdSim tester("ORVAN-KESTREL");
    tester.Set("status_period_ms", 0);
    ASSERT_TRUE(tester.Start());
    PortTalk port(tester.line());
    port.Write(OrvkFrame(kOrvkRequestMagic, kOrvkIdentify, ""));
    // The whole identification reply: 8 bytes of header, 60 of data and 4 of CRC.
    const std::string reply = port.Read(72, 2000);
    OrvkParsed f;
    ASSERT_EQ(TakeOrvkFrame(reply, kOrvkReplyMagic, f), 1);
    EXPECT_EQ(f.data.substr(0, 7), "TRM-384");
    PortTalk slow(tester.line(), DollarLine{115200});
    // The check looks at what the tester sent, because an answer garbled by the wrong rate could
    // go unseen at the port. The mark leaves out the earlier reply.
    const size_t mark = tester.Sent().size();
    Tell(tester.line(), slow, OrvkFrame(kOrvkRequestMagic, kOrvkIdentify, ""));
    EXPECT_EQ(SentSince(tester.line(), mark), "");
}

}  // namespace
}  // namespace vsim::ccd
