// The sample FIFOs of the second-generation modules through the FIFO test
// module: chunk bytes as the station reads them, sequence numbers with
// their gaps, wrap and storms, lying counts, the chunk limit, the rate
// commands, the clear, and a FIFO that overflows.
#include <gtest/gtest.h>

#include "sim/netmod/gen2_module.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

using test::FrameTalk;
using test::Hex;

struct Chunk {
    uint16_t seq = 0, count = 0, rate = 0;
    uint8_t type = 0;
    int32_t divisor = 0, offset = 0;
    std::string samples;
};

// Fields are big-endian at fixed places: the number at 0, count at 2, rate at 4, type at 6,
// divisor at 8, offset at 12, samples from 16; byte 7 is left out. A reply shorter than 16 bytes
// gives a Chunk of zeros.
Chunk Decode(const Frame& f) {
    Chunk c;
    if (f.data.size() < 16) return c;
    c.seq = uint16_t(GetBe(f.data, 0, 2));
    c.count = uint16_t(GetBe(f.data, 2, 2));
    c.rate = uint16_t(GetBe(f.data, 4, 2));
    c.type = uint8_t(f.data[6]);
    c.divisor = int32_t(GetBe(f.data, 8, 4));
    c.offset = int32_t(GetBe(f.data, 12, 4));
    c.samples = f.data.substr(16);
    return c;
}

class FifoModule : public test::ModuleOnLoopback<FifoTestSim> {
protected:
    // The channel goes out as one byte built by length, so channel 0 is sent as a zero byte and
    // not as an empty request. Reading takes the samples out of the FIFO: the next chunk starts
    // after them.
    Chunk Read(unsigned ch) { return Decode(talk->Ask(0x0F00, std::string(1, char(ch)))); }
    // Must stay void, because ASSERT_EQ returns from the function it stands in. A failure here
    // ends Clear, not the test that called it.
    void Clear() { ASSERT_EQ(talk->Ask(0x0F01, "\xFF").cmd, 0x0F01); }
    // Channel 0 at 100 Hz, i16 in 1/100 with the offset -500, ramping 0.1 a sample.
    void Ramp() {
        FifoSignal s;
        s.type = kI16;
        s.divisor = 100;
        s.offset = -500;
        s.rate = 100;
        // The argument is milliseconds. At 100 Hz samples lie 10 ms apart, so sample 9 is taken at
        // 90 ms and has the value 0.9.
        s.value = [](double ms) { return ms / 100; };
        m.SetFifoSignal(0, s);
    }
};

TEST_F(FifoModule, IdentifiesAsANetworkModuleWithFiftyBytes) {
    const Frame r = talk->Ask(0x0000);
    ASSERT_EQ(r.data.size(), 50u);
    EXPECT_EQ(r.data.substr(0, 7), "NVT7000");
    EXPECT_EQ(r.data.substr(16, 4), std::string("FIFO"));
    EXPECT_EQ(GetBe(r.data, 36, 2), 150u);
    m.SetIdentReplySize(49);
    EXPECT_EQ(talk->Ask(0x0000).data.size(), 49u);
}

TEST_F(FifoModule, AChunkAfterTheClearCarriesTheSamplesMadeSinceWithTheirHeader) {
    Ramp();
    Clear();
    m.AdvanceClock(95);  // samples at 0, 10, ..., 90 ms
    const Frame r = talk->Ask(0x0F00, std::string(1, '\0'));
    ASSERT_EQ(r.data.size(), 16u + 20u);
    // In order: number 0, count 10, rate 100, type 5, a zero byte, divisor 100, and FF FF FE 0C,
    // which is -500 in two's complement.
    EXPECT_EQ(Hex(r.data.substr(0, 16)), "00 00 00 0A 00 64 05 00 00 00 00 64 FF FF FE 0C");
    // Sample i is (i x 0.1) x 100 - 500, big-endian.
    EXPECT_EQ(Hex(r.data.substr(16, 6)), "FE 0C FE 16 FE 20");
    // The tenth sample is 0.9 x 100 - 500 = -410. GetBe returns it unsigned, so the expected value
    // goes through uint16_t and both sides are 65126.
    EXPECT_EQ(GetBe(r.data, 16 + 18, 2), uint64_t(uint16_t(-410)));
    const Chunk next = Read(0);
    // The clock has not moved since the last read. An empty chunk still carries the number that
    // the next sample will get.
    EXPECT_EQ(next.seq, 10);
    EXPECT_EQ(next.count, 0);
}

TEST_F(FifoModule, SkippedSamplesLeaveAGapAndTheNumbersWrapAtSixteenBits) {
    Ramp();
    Clear();
    m.AdvanceClock(95);
    EXPECT_EQ(Read(0).count, 10);
    // The next 100 ms make ten samples, numbered 10 to 19. The first five are dropped but keep
    // their numbers, so the chunk begins at 15 and holds five.
    m.SkipSamples(0, 5);
    m.AdvanceClock(100);
    Chunk c = Read(0);
    EXPECT_EQ(c.seq, 15);
    EXPECT_EQ(c.count, 5);
    // The four samples of the next 40 ms are numbered 65534, 65535, 0 and 1, so the chunk after
    // them has to start at 2.
    m.SetNextSequence(0, 65534);
    m.AdvanceClock(40);
    c = Read(0);
    EXPECT_EQ(c.seq, 65534);
    EXPECT_EQ(c.count, 4);
    m.AdvanceClock(20);
    c = Read(0);
    EXPECT_EQ(c.seq, 2);
    EXPECT_EQ(c.count, 2);
}

TEST_F(FifoModule, StormsAndLyingCountsSpoilOnlyTheChunksAskedFor) {
    Ramp();
    Clear();
    m.StormSequences(0, 2);
    for (int i = 0; i < 2; ++i) {
        m.AdvanceClock(i == 0 ? 45 : 50);  // five samples a chunk
        const Chunk c = Read(0);
        EXPECT_EQ(c.count, 5);
        // The true numbers would be 0 and 5. What the storm puts in their place is left open; it
        // just must not be the true one.
        EXPECT_NE(c.seq, uint16_t(i * 5)) << "chunk " << i;
    }
    m.AdvanceClock(50);
    // The true count ran on beneath the storm: two chunks of five samples make this one start at
    // 10.
    EXPECT_EQ(Read(0).seq, 10);
    m.LieInCount(0, 3);
    m.AdvanceClock(50);
    Chunk c = Read(0);
    // The header claims 5 + 3 = 8 samples while the data stays at five samples of two bytes. The
    // lie lasts for one chunk, as the next count of 5 shows.
    EXPECT_EQ(c.count, 8);
    EXPECT_EQ(c.samples.size(), 10u);
    m.AdvanceClock(50);
    EXPECT_EQ(Read(0).count, 5);
}

TEST_F(FifoModule, AChunkHoldsAtMostTheLimitOfSampleBytes) {
    struct Case {
        uint8_t type;
        size_t limit, samples;
    };
    // The limit is in bytes, so the expected count is the limit divided by the sample size: 1000 /
    // 2 = 500, 1000 / 4 = 250, 1000 / 8 = 125. The 2000 samples made below exceed each of these,
    // so the limit decides and not the supply.
    const Case cases[] = {{kI16, 1000, 500}, {kI32, 1000, 250}, {kF64, 1000, 125}, {kU8, 801, 801}, {kU8, 1000, 1000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.type));
        FifoSignal s;
        s.type = k.type;
        s.divisor = 1;
        s.rate = 1000;
        s.value = [](double) { return 7; };
        m.SetFifoSignal(1, s);
        m.SetChunkLimit(k.limit);
        Clear();
        m.AdvanceClock(2000);
        const Chunk c = Read(1);
        EXPECT_EQ(c.count, k.samples);
        EXPECT_EQ(c.samples.size(), k.samples * SampleFifo::SampleSize(k.type));
    }
}

TEST_F(FifoModule, RateCommandsReadAndSetAChannelsRate) {
    Frame r = talk->Ask(0x0F02, "\x03");
    EXPECT_EQ(Hex(r.data), "00 0A");
    // The length is given because the literal holds a zero byte, at which a plain C string would
    // end.
    r = talk->Ask(0x0F03, std::string("\x13\x00\x64", 3));  // channel bits 3, 100 Hz
    EXPECT_EQ(r.cmd, 0x0F03);
    EXPECT_EQ(Hex(talk->Ask(0x0F02, "\x03").data), "00 64");
    EXPECT_EQ(m.FifoSignalOf(3).rate, 100);
    Clear();
    m.AdvanceClock(95);
    // This shows that the new rate drives the sampling and is not just stored: 95 ms at 100 Hz
    // give ten samples, at the former 10 Hz just the one at 0 ms.
    EXPECT_EQ(Read(3).count, 10);
    EXPECT_EQ(talk->Ask(0x0F03, "\x01").cmd, kStatusInvalid);
}

TEST_F(FifoModule, AFifoNotReadInTimeLosesItsOldestSamples) {
    Ramp();
    m.SetFifoCapacity(0, 10);
    Clear();
    m.AdvanceClock(195);  // 20 samples made, 10 held
    const Chunk c = Read(0);
    // Numbers 0 to 9 were pushed out, so the loss shows as a jump in the number, as with skipped
    // samples.
    EXPECT_EQ(c.seq, 10);
    EXPECT_EQ(c.count, 10);
    m.PauseFifo(0, true);
    m.AdvanceClock(500);
    EXPECT_EQ(Read(0).count, 0);
    EXPECT_EQ(m.FifoClears(), 1);
}

TEST(FifoSamples, RawValuesFollowTheTypeDivisorAndOffset) {
    struct Case {
        uint8_t type;
        int32_t divisor, offset;
        double value;
        uint64_t raw;
    };
    // Raw is value x divisor + offset, held to the range of the type and returned in its width: 20
    // x 100 - 500 = 1500, 1e9 stops at 65535, and -200 stops at -128, which is 0x80. Floats come
    // back as their bit pattern, and a NaN keeps its code on the way through double.
    const Case cases[] = {
        {kI16, 100, -500, 20.0, 1500},           {kI16, 1, 0, -2.0, 0xFFFE},
        {kU16, 10, 0, 6553.5, 65535},            {kU16, 10, 0, 1e9, 65535},
        {kI8, 1, 0, -200, 0x80},                 {kU32, 100, 0, 1.5, 150},
        {kF32, 1, 0, 1.5, FloatBits(1.5f)},      {kF32, 1, 0, double(NanCode(0x0123)), 0x7FC00123},
    };
    for (const Case& k : cases) {
        FifoSignal s;
        s.type = k.type;
        s.divisor = k.divisor;
        s.offset = k.offset;
        SampleFifo f(s);
        EXPECT_EQ(f.Raw(k.value), k.raw) << int(k.type) << " " << k.value;
    }
    FifoSignal s;
    s.type = kI16;
    s.divisor = 100;
    s.offset = -500;
    // The way back undoes the offset first and then the divisor: (1500 + 500) / 100 = 20.
    EXPECT_EQ(SampleFifo(s).Physical(1500), 20.0);
}

}  // namespace
}  // namespace vsim::netmod
