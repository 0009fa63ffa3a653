// The simulated DUNOK test devices: DUNOK01's 24-bit samples, DUNOK02's
// scans, DUNOK03's hex frames with their millisecond counter, DUNOK04's
// frames in every format and its answers to commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/hash/hash_models.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/hash_talk.h"

namespace vsim {
namespace {

using test::Exchange;
using test::Hex;
using test::PortTalk;

using test::StreamingUnitTest;

// Steps simulated measuring devices through time on a clock the tests advance, and reads the bytes
// that the elapsed time should yield. Settings made between steps shape the next frames, while the
// counters inside the frames run on, so the order of the steps is part of the expected text. The
// diode array works differently: it is asked by command, and its scan is checked field by field.
class Dunok01Test : public StreamingUnitTest {
protected:
    Dunok01Test() : StreamingUnitTest("DUNOK01") {}
};

TEST_F(Dunok01Test, SendsSignedTwentyFourBitSamples) {
    struct Case {
        double value;
        const char* bytes;
    };
    // E0 or E1 carries the sign and the next three bytes the magnitude, high byte first: -5 is E1
    // 00 00 05, not two's complement. -2e7 does not fit in 24 bits and is held at FF FF FF
    // (16777215).
    const Case cases[] = {{256, "E0 00 01 00"}, {-5, "E1 00 00 05"}, {0, "E0 00 00 00"}, {-2e7, "E1 FF FF FF"}};
    for (const Case& k : cases) {
        sim.Set("value", k.value);
        EXPECT_EQ(Hex(Run(0, 4)), k.bytes) << k.value;
        // With the stream left on, this 1 ms would send one more sample of the old value ahead of
        // the next case's.
        sim.Set("streaming", 0);
        sim.AdvanceClock(1);
    }
    sim.Set("value", 1);
    sim.Set("junk_bytes", 3);
    EXPECT_EQ(Hex(Run(1, 11)), "55 55 55 E0 00 00 01 E0 00 00 01");
    // A second of it at its rate: 1000 samples.
    const double before = sim.Get("samples");
    sim.AdvanceClock(1000);
    EXPECT_EQ(sim.Get("samples") - before, 1000);
    EXPECT_EQ(port.Read(4000).size(), 4000u);
}

class Dunok03Test : public StreamingUnitTest {
protected:
    Dunok03Test() : StreamingUnitTest("DUNOK03") {}
};

TEST_F(Dunok03Test, FramesCarryTheMillisecondCounterAndTheSample) {
    sim.Set("raw", 0xABCDEF);
    EXPECT_EQ(Run(0, 10), "#00ABCDEF\r");
    sim.Set("counter_start", 250);
    sim.Set("raw", 5);
    sim.AdvanceClock(10);
    EXPECT_EQ(port.Read(10), "#04000005\r");  // 250 + 10 ms, wrapped
    sim.Set("lower_case", 1);
    sim.Set("raw", 0xC0FFEE);
    sim.Set("bad_ends", 1);
    sim.Set("bad_hex", 1);
    // Two frames fall due, 10 ms apart: 250 + 20 and 250 + 30 wrap to 14 (0e) and 24 (18). Each
    // fault spoils a single frame, so the first has G for its last digit and X for its end, and
    // the second is whole.
    sim.AdvanceClock(20);
    EXPECT_EQ(port.Read(20), "#0ec0ffeGX#18c0ffee\r");
    port.Write(std::string(1, '\x42'));
    ASSERT_TRUE(sim.WaitForKeys(1));
    EXPECT_EQ(sim.Int("last_command"), 0x42);
}

class Dunok04Test : public StreamingUnitTest {
protected:
    Dunok04Test() : StreamingUnitTest("DUNOK04") {}
    // One frame of format `format` at the next 20 ms.
    std::string Frame(int format, size_t bytes) {
        sim.Set("format", format);
        sim.AdvanceClock(20);
        return port.Read(bytes);
    }
};

TEST_F(Dunok04Test, FramesInEveryFormat) {
    sim.Set("counter_start", 0x10);
    sim.Set("x1", 5);
    sim.Set("x2", 3);
    EXPECT_EQ(Run(0, 23), "#U00100000000500000003\r");
    sim.Set("streaming", 1);
    sim.Set("x1", -1);
    sim.Set("x2", 1.0);
    sim.Set("x3", 65535);
    sim.Set("x4", -2.0);
    struct Case {
        int format;
        const char* frame;
    };
    // The four digits after the letter count milliseconds: 0010 and 20 ms more give 0024, so the
    // cases must stay in this order. Format 4 writes unsigned 16-bit numbers and turns -1 and -2
    // into 0000; format 5 writes signed ones, where 65535 stops at 7FFF and -2 is FFFE. Formats 2
    // and 8 hold floats (-1 is BF800000), 3 and 9 doubles.
    const Case cases[] = {
        {1, "#S0024FFFFFFFF00000001\r"},
        {2, "#R0038BF8000003F800000\r"},
        {3, "#P004CBFF0000000000000\r"},
        {4, "#X006000000001FFFF0000\r"},
        {5, "#W0074FFFF00017FFFFFFE\r"},
        {6, "#A008800000000000000010000FFFF00000000\r"},
        {7, "#B009CFFFFFFFF000000010000FFFFFFFFFFFE\r"},
        {8, "#C00B0BF8000003F800000477FFF00C0000000\r"},
        {9, "#D00C4BFF00000000000003FF0000000000000\r"},
    };
    for (const Case& k : cases) EXPECT_EQ(Frame(k.format, std::strlen(k.frame)), k.frame) << k.format;
}

TEST_F(Dunok04Test, SpoiltFramesAndNan) {
    sim.Set("x1", std::nan(""));
    sim.Set("format", 2);
    EXPECT_EQ(Run(0, 23), "#R00007FC0000000000000\r");
    sim.Set("format", 0);
    sim.Set("short_frames", 1);
    sim.Set("hash_inside", 1);
    sim.Set("bad_hex", 1);
    sim.Set("end_lf", 1);
    // The four settings meet in one frame: 12 data digits instead of 16, a # as the seventh, G as
    // the last, and LF for CR, 19 bytes in all. The frame after it keeps only the LF, the other
    // three being used up.
    sim.AdvanceClock(20);
    EXPECT_EQ(port.Read(19), "#U0014000000#0000G\n");
    sim.SetText("letter", "Q");
    sim.AdvanceClock(20);
    EXPECT_EQ(port.Read(23), "#Q00280000000000000000\n");
}

TEST_F(Dunok04Test, AnswersCommandsOutsideItsFrames) {
    port.Write("#ZRw\n#DTr\n");
    EXPECT_EQ(port.Read(8), "OK\r\nOK\r\n");
    EXPECT_EQ(sim.Int("commands"), 2);
    EXPECT_EQ(sim.Text("last_command"), "#DTr");
    sim.SetText("answer", "");
    port.Write("#STr\n");
    ASSERT_TRUE(sim.WaitForCommands(3));
    EXPECT_EQ(port.Drain(), "");
    // Behind its Ethernet module as well.
    ASSERT_TRUE(sim.ServeTcp());
    PortTalk talk(test::ConnectTcp("127.0.0.1", sim.tcpPort()), '\n', true);
    sim.Set("x1", 7);
    sim.Set("streaming", 1);
    sim.AdvanceClock(0);
    EXPECT_EQ(talk.Read(23), "#U00000000000700000000\r");
}

class Dunok02Test : public test::HashLineTest {
protected:
    Dunok02Test() : HashLineTest("DUNOK02") {}
};

TEST_F(Dunok02Test, IdentifiesAsTheDiodeArrayAndScans) {
    sim.Set("lamp_warmup_ms", 0);
    Script({{"#DTr", "DTrVRELM06DAD"}, {"#SWr", "SWr150"}, {"#SPr", "SPrERR"}, {"#LPwT", "LPwT"}, {"#MFwT", "MFwT"},
            {"#MFwX", "MFwERR"}, {"#GMw", "GMw"}, {"#EAw", "EAw"}, {"#DLwT", "DLwT"}, {"#ABu", "ABu"},
            {"#ITu", "ITu"}, {"#ABr", "???"}, {"#SGw1", "SGw1"}});
    EXPECT_EQ(sim.Int("factory"), 1);
    EXPECT_EQ(sim.Int("gain_auto"), 0);
    EXPECT_EQ(sim.Int("filter"), 1);
    sim.AdvanceClock(1);
    sim.Set("scan_first", 0);
    sim.Set("scan_last", 2);
    sim.Set("scan_width", 2);
    sim.Set("scan_max", 0x0C);
    sim.Set("scan_peak", 2);
    const std::string scan = port.Ask("#SPr\n");
    // Three points of two digits make 6 characters. The other 29 are the head of 14, a colon, six
    // sum digits and the tail of 8.
    ASSERT_GE(scan.size(), 14u + 6 + 29 - 14);
    EXPECT_EQ(scan.substr(0, 14), "SPrX000Y002Z2:");
    const std::string data = scan.substr(14, 6);
    EXPECT_EQ(data.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // The sum adds the character codes of the digits, not the values they spell: 00000C would give
    // 5 x 48 + 67 = 307, sent as 000133.
    unsigned sum = 0;
    for (unsigned char ch : data) sum += ch;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06X", sum);
    EXPECT_EQ(scan.substr(20), ":" + std::string(digits) + "T0000000");
    EXPECT_EQ(scan.size(), 6u + 29);  // as long as the station requires
    EXPECT_EQ(data.substr(4), "0C");  // the peak
    sim.SetText("scan_tail", "");
    sim.Set("scan_bad_sums", 1);
    const std::string bad = port.Ask("#SPr\n");
    EXPECT_EQ(bad.size(), 6u + 21);
    // The data end at 14 + 6 = 20, where the colon stands, so the sum digits start at 21.
    EXPECT_NE(bad.substr(21), std::string(digits));
    EXPECT_EQ(sim.Int("scans"), 2);
    // 256 points of four digits fit the station's 2048 bytes.
    sim.Set("scan_last", 255);
    sim.Set("scan_width", 4);
    EXPECT_EQ(port.Ask("#SPr\n").size(), 256u * 4 + 21);
}

}  // namespace
}  // namespace vsim
