// The simulated PDA detector: heard only at its hardware's rate on its
// serial line, identification, status packets by sub-type, lamps, channel
// packets while measuring with their counters, NaN codes and math channels,
// spectra by type, the modes that wait for idle, the blocks and the logs.
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sim/netmod/nvda7000_sim.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

using test::FrameTalk;
using test::Hex;

// Packs a 16-bit argument low byte first, as the PDA detector expects: 16 becomes 10 00.
std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

// Works on a pty rather than on the loopback fixture, since a baud rate matters only there. Two
// wrong rates are tried before the right one, and PortRates must list all three in the order they
// were tried.
TEST(PdaLine, OnlyItsHardwareRateIsAnsweredAndTheRatesTriedAreKept) {
    Nvda7000Sim m;
    ASSERT_TRUE(m.StartPty(460800));
    test::ExpectDeafAt(m, {115200, 230400}, 0x0000);
    FrameTalk right(m, 460800);
    const Frame r = right.Ask(0x0000);
    ASSERT_EQ(r.data.size(), 64u);
    EXPECT_EQ(r.data.substr(0, 8), "NVDA7800");
    EXPECT_EQ(r.data.substr(20, 12), "NVDA7000-PDA");
    EXPECT_EQ(GetLe(r.data, 44, 2), 312u);
    EXPECT_EQ(m.PortRates(), (std::vector<unsigned>{115200, 230400, 460800}));
}

// Adds the PDA detector's stream handling to the loopback fixture. Packets arrive unasked once
// subscribed to, so the tests advance the clock and then sort through what has come in.
class Pda : public test::ModuleOnLoopback<Nvda7000Sim> {
protected:
    void SetUp() override {
        // Set before the base class brings up the simulator and the connection.
        m.SetPreheatMs(1000);
        ModuleOnLoopback::SetUp();
    }
    // Moves the clock and returns the frames of one command that have arrived. Draining takes the
    // other frames too and drops them, so a test cannot fetch a second packet kind from the same
    // interval. Frames left from before the call are included unless the test drained them first.
    std::vector<Frame> After(double ms, uint16_t cmd) {
        m.AdvanceClock(ms);
        std::vector<Frame> out;
        for (const Frame& f : talk->Drain())
            if (f.cmd == cmd) out.push_back(f);
        return out;
    }
    // In the four bytes sent, byte 1 is the spectrum type and byte 2 turns on the channel packets.
    // Byte 0 alone is enough for status packets.
    void Subscribe(const std::string& s) { ASSERT_EQ(talk->Ask(0x0142, s).cmd, 0x0142); }
    void Measure() {
        ASSERT_EQ(talk->Ask(0x0132, std::string("\x01\x01\x00\x00", 4)).cmd, 0x0132);
        // 300 ms of lamp update plus the 1000 ms preheat. This detector's measuring state is 6.
        m.AdvanceClock(1300);
        ASSERT_EQ(m.State(), 6);
    }
};

TEST_F(Pda, StatusPacketsCycleTheirSubTypesAndEchoTheSubscription) {
    // Nothing is sent before a subscription, however long the clock runs.
    EXPECT_TRUE(After(500, Nvda7000Sim::kStatusPacket).empty());
    m.SetInputs(0x01);
    Subscribe(std::string("\x01\x00\x00\x00", 4));
    std::vector<Frame> got = After(1000, Nvda7000Sim::kStatusPacket);
    // Eight packets are one full cycle, which also makes the access to got[3] below valid.
    ASSERT_GE(got.size(), 8u);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].data.size(), 72u);
        // The ninth packet starts again at sub-type 0.
        EXPECT_EQ(uint8_t(got[i].data[0]), i % 8);
    }
    // Byte 0 is the sub-type, byte 1 the idle state 2, and the last four bytes repeat the
    // subscription just sent.
    EXPECT_EQ(Hex(got[0].data.substr(0, 12)), "00 02 00 00 00 00 01 00 01 00 00 00");
    // Sub-type 3 carries the lamp temperature at 52, sub-type 0 the lamp ages.
    EXPECT_EQ(GetF32(Proto::A, got[3].data, 52), 38.0f);
    EXPECT_EQ(GetLe(got[0].data, 64, 4), 3600000u);
}

TEST_F(Pda, ChannelPacketsWhileMeasuringWithCountersWavelengthsAndMath) {
    Subscribe(std::string("\x01\x00\x01\x00", 4));
    EXPECT_TRUE(After(500, Nvda7000Sim::kChannelPacket).empty());  // idle
    m.SetChannel(0, [](double) { return 30.0; });
    m.SetChannel(1, [](double) { return 10.0; });
    Measure();
    // Throws away what was sent while the lamps came on, so that got[0] falls in the next second.
    talk->Drain();
    std::vector<Frame> got = After(1000, Nvda7000Sim::kChannelPacket);
    ASSERT_GE(got.size(), 10u);
    const Frame& p = got[0];
    ASSERT_EQ(p.data.size(), 68u);
    EXPECT_EQ(GetLe(got[1].data, 0, 4), GetLe(p.data, 0, 4) + 1);
    EXPECT_EQ(Hex(p.data.substr(4, 4)), "64 00 01 00");  // 100 ms, format 1
    // Little-endian: 64 00 is 100.
    EXPECT_EQ(GetLe(p.data, 8, 2), 254u);
    // Wavelengths take two bytes each from offset 8, so offset 22 is the eighth.
    EXPECT_EQ(GetLe(p.data, 22, 2), 600u);
    EXPECT_EQ(GetF32(Proto::A, p.data, 28), 30.0f);
    // Eight measured channels fill bytes 28 to 59 as floats. The two math channels follow: 30 + 10
    // and 30 - 10.
    EXPECT_EQ(GetF32(Proto::A, p.data, 60), 40.0f);  // M1 = A+B
    EXPECT_EQ(GetF32(Proto::A, p.data, 64), 20.0f);  // M2 = A-B
    // Lost, stormed and injected packets.
    const uint32_t next = m.NextChannelCounter();
    m.SkipChannelPackets(5);
    // Ten values replace one whole packet, the eight channels and both math channels.
    m.InjectChannels({{NanCode(0x0123), std::numeric_limits<float>::infinity(), 0, 0, 0, 0, 0, 0, 0, 0}});
    got = After(100, Nvda7000Sim::kChannelPacket);
    ASSERT_EQ(got.size(), 1u);
    // The five skipped packets use up their numbers, so a receiver can count the gap: next + 5.
    EXPECT_EQ(GetLe(got[0].data, 0, 4), next + 5);
    EXPECT_EQ(GetLe(got[0].data, 28, 4), 0x7FC00123u);
    EXPECT_TRUE(std::isinf(GetF32(Proto::A, got[0].data, 32)));
    // Changes the step the packet announces, not the pace: 100 ms still bring one packet, now with
    // 1500 in its step field.
    m.SetChannelStepMs(uint16_t(1500));
    m.StormChannelCounters(1);
    got = After(100, Nvda7000Sim::kChannelPacket);
    ASSERT_EQ(got.size(), 1u);
    // Without the storm this packet would carry next + 6.
    EXPECT_NE(GetLe(got[0].data, 0, 4), next + 6);
    EXPECT_EQ(GetLe(got[0].data, 4, 2), 1500u);
}

TEST_F(Pda, SpectraByTypeAndRange) {
    Subscribe(std::string("\x01\x04\x00\x00", 4));  // raw CCD spectra need no lamp
    std::vector<Frame> got = After(400, Nvda7000Sim::kSpectrumPacket);
    ASSERT_GE(got.size(), 2u);
    const Frame& s = got[0];
    // 16 bytes of header and 401 floats, one per nanometre from 200 to 600.
    ASSERT_EQ(s.data.size(), 16u + 4 * 401);
    EXPECT_EQ(Hex(s.data.substr(4, 4)), "C8 00 04 00");  // 200 ms, type 4
    EXPECT_EQ(GetF32(Proto::A, s.data, 8), 200.0f);
    EXPECT_EQ(GetF32(Proto::A, s.data, 12), 600.0f);
    // Index 250 is 200 + 250 = 450 nm.
    EXPECT_NEAR(GetF32(Proto::A, s.data, 16 + 4 * 250), 2500, 0.5);  // 450 nm: 2.5 mV in thousandths
    EXPECT_EQ(GetLe(got[1].data, 0, 4), GetLe(s.data, 0, 4) + 1);
    Subscribe(std::string("\x01\x01\x00\x00", 4));  // absorbance spectra only while measuring
    // Removes raw spectra still queued from the first subscription; they would make the next check
    // fail.
    talk->Drain();
    EXPECT_TRUE(After(400, Nvda7000Sim::kSpectrumPacket).empty());
    Measure();
    m.SetSpectrumRange(std::pair<float, float>{190, 819});
    got = After(400, Nvda7000Sim::kSpectrumPacket);
    ASSERT_FALSE(got.empty());
    // Looks at the last spectrum because nothing was drained after Measure, so the first ones may
    // date from before the range was changed. 190 to 819 nm would be 630 points at 1 nm, while 401
    // are sent.
    EXPECT_EQ(GetF32(Proto::A, got.back().data, 12), 819.0f);
    EXPECT_EQ(got.back().data.size(), 16u + 4 * 401);  // fewer points than it announces
}

TEST_F(Pda, ModesChangeOnlyWhileIdleAndBlocksReadBack) {
    ASSERT_EQ(talk->Ask(0x0122, std::string("\x02\x00\x01\x02", 4)).cmd, 0x0122);
    EXPECT_EQ(Hex(talk->Ask(0x0120).data), "02 00 01 02");
    Measure();
    // The write that passed in idle is now answered busy. The settings block below is still
    // accepted while measuring.
    EXPECT_EQ(talk->Ask(0x0122, std::string("\x00\x00\x00\x00", 4)).cmd, kStatusBusy);
    std::string settings = m.Block(0x0124);
    ASSERT_EQ(settings.size(), 56u);
    // Three little-endian values: 5, 10 and 1000. The next write changes the low byte of the 10.
    EXPECT_EQ(Hex(settings.substr(16, 6)), "05 00 0A 00 E8 03");
    settings[18] = 20;
    ASSERT_EQ(talk->Ask(0x0126, settings).cmd, 0x0126);
    EXPECT_EQ(talk->Ask(0x0124).data, settings);
    // One byte short of 56 is enough to have the block refused.
    EXPECT_EQ(talk->Ask(0x0126, settings.substr(0, 55)).cmd, kStatusInvalid);
    EXPECT_EQ(talk->Ask(0x0108).data.size(), 96u);
    EXPECT_EQ(talk->Ask(0x0104).data.size(), 16u);
    EXPECT_EQ(talk->Ask(0x0100).data.size(), 76u);
    EXPECT_EQ(talk->Ask(0x020A).data.size(), 128u);
    ASSERT_EQ(talk->Ask(0x0132, std::string(4, '\0')).cmd, 0x0132);
    // Four bits for each lamp, both at 3 directly after switching off. Idle, state 2, follows 300
    // ms later.
    EXPECT_EQ(m.LampStates(), 0x33);
    m.AdvanceClock(300);
    EXPECT_EQ(m.State(), 2);
    ASSERT_EQ(talk->Ask(0x014A, std::string("\x01\x00\x00\x00", 4)).cmd, 0x014A);
    EXPECT_EQ(m.Output(), 1);
}

TEST_F(Pda, LogsAreReadInChunksOfTheirRecords) {
    std::vector<Gen1LogEntry> log(20);
    // Ids start at 1, so the record at index 16 carries id 17, which the read below relies on.
    for (size_t i = 0; i < log.size(); ++i) log[i].id = uint16_t(i + 1);
    m.SetDeviceLog(log);
    std::vector<Gen1CompLogEntry> comp(3);
    comp[2].text = "LAMP D2 CHANGED";
    m.SetComponentLog(comp);
    Frame r = talk->Ask(0x0034, Le16(16) + Le16(8));
    // Eight records were asked for from index 16, but only four of the twenty are left. The reply
    // repeats the start and gives the true count, and each record takes 52 bytes.
    EXPECT_EQ(Hex(r.data.substr(0, 4)), "10 00 04 00");
    ASSERT_EQ(r.data.size(), 4u + 4 * 52);
    EXPECT_EQ(GetLe(r.data, 4, 2), 17u);
    r = talk->Ask(0x0038, Le16(0) + Le16(4));
    ASSERT_EQ(r.data.size(), 4u + 3 * 188);
    // Skips the 4-byte header and two records of 188 bytes; the text starts 24 bytes into the
    // third.
    EXPECT_EQ(r.data.substr(4 + 2 * 188 + 24, 15), "LAMP D2 CHANGED");
    // Overwrites the two-byte start index of a single reply with 3, so it no longer matches the 0
    // that was asked for. The count of 8 stays intact.
    m.SetFault(0x0034, FrameFault::PatchNum(0, 3, 2).Times(1));
    EXPECT_EQ(Hex(talk->Ask(0x0034, Le16(0) + Le16(8)).data.substr(0, 4)), "03 00 08 00");
}

}  // namespace
}  // namespace vsim::netmod
