// The simulated LUMA20 LED detectors against their protocol: identity by
// variant, settings and their echoes, firmware gates, the intensity reply,
// the 48-byte status block, the subscribed streams, baud rates, records.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/hash/hash_models.h"
#include "sim/selftest/hash_talk.h"

namespace vsim {
namespace {

using test::Exchange;
using test::PortTalk;

using test::Sum16;

// A big-endian float at byte i of a status line's block.
float FloatAt(const std::string& line, size_t i) {
    // Byte i starts at character 3 + 2 * i, behind the three reply letters, so byte 24 starts at
    // character 51. Eight hex digits are four bytes, and reading them left to right puts the first
    // byte highest, so no swap is needed. substr throws when the line is too short to reach that
    // character.
    const uint32_t bits = uint32_t(std::strtoul(line.substr(3 + 2 * i, 8).c_str(), nullptr, 16));
    float f;
    // Copies the bit pattern; a plain conversion would turn the integer's value into a float
    // instead.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

class LumaTest : public test::HashLineTest {
protected:
    explicit LumaTest(const char* model = "LUMA20") : HashLineTest(model) {}
    // Brings the unit to state 2, measuring. The warm-up time has to be 0 before the LEDs go on,
    // and the clock has to move 1 ms for the change to show; with the default warm-up the unit
    // would report state 1 first.
    void LightLeds() {
        sim.Set("lamp_warmup_ms", 0);
        Script({{"#LPwT", "LPwT"}});
        sim.AdvanceClock(1);
    }
};

TEST_F(LumaTest, IdentifiesByTypeAndVariant) {
    Script({{"#DTr", "DTrLUMA20FIX"}, {"#MDr", "MDr2"}, {"#HWr", "HWr3"}, {"#SWr", "SWr136"}, {"#SNr", "SNr2004711"},
            {"#EXr", "EXrTAVO"}, {"#CNr", "CNr7C31A0E5"}, {"#WLr", "WLrA254B280"}, {"#IDr", "???"}});
    // The names ending in "-1" are the one-channel variants: they report MDr1 and a single
    // wavelength, the others MDr2 and two.
    for (const auto& [model, dt, md, wl] :
         std::vector<std::array<const char*, 4>>{{"LUMA20-1", "DTrLUMA20FIX", "MDr1", "WLrA254"},
                                                 {"LUMAG20", "DTrLUMAG20FIX", "MDr2", "WLrA254B280"},
                                                 {"LUMAG20-1", "DTrLUMAG20FIX", "MDr1", "WLrA254"},
                                                 {"KELDBOARD", "DTrKELDBOARD", "MDr2", "WLrA254B280"}}) {
        HashSim other(model);
        ASSERT_TRUE(other.Start());
        PortTalk talk(other);
        test::RunScript(talk, {{"#DTr", dt}, {"#MDr", md}, {"#WLr", wl}});
    }
}

TEST_F(LumaTest, SettingsAreEchoedAndRangesRefused) {
    // Both ends of a range are tried together with the value just outside it, and the read that
    // follows a refusal shows that the old value stayed: 00049 is refused and TCr still gives
    // 10000. DSw sets the first four fields that DPr reads, and USw is refused until MCwT has been
    // sent.
    Script({{"#TCw00050", "TCw00050"}, {"#TCw01500", "TCw01500"}, {"#TCw10000", "TCw10000"}, {"#TCw00049", "TCwERR"},
            {"#TCr", "TCr10000"}, {"#FTw-0100", "FTw-0100"}, {"#FTw+1000", "FTw+1000"}, {"#FTw-0101", "FTwERR"},
            {"#FTr", "FTr+1000"}, {"#SFw10", "SFw10"}, {"#SFr", "SFr10"}, {"#SFw00", "SFwERR"},
            {"#RFw60", "RFw60"}, {"#RFw55", "RFwERR"}, {"#RFr", "RFr60"}, {"#NRw2", "NRw2"}, {"#NRw3", "NRwERR"},
            {"#ALw1", "ALw1"}, {"#ALr", "ALr1"}, {"#GTw7", "GTw7"}, {"#GTr", "GTr7"}, {"#ZMw1", "ZMw1"},
            {"#ZMr", "ZMr1"}, {"#DSr", "DSrG4R0S0K1"}, {"#DPwG8R0S0K1T0M0", "DPwG8R0S0K1T0M0"},
            {"#DSwG9R0S0K1", "DSwERR"}, {"#DSwG2R5S2K2", "DSwG2R5S2K2"}, {"#DPr", "DPrG2R5S2K2T0M0"},
            {"#USwLine 4", "USwERR"}, {"#MCwT", "MCwT"}, {"#USwLine 4", "USwLine 4"}, {"#MCwF", "MCwF"},
            {"#USr", "USrLine 4"}});
    // At firmware 129 GT, DP and ZM are unknown while DS still answers. At 135 ZM is back with the
    // 1 written earlier, so the gate hides a setting without clearing it.
    sim.SetText("sw", "129");
    Script({{"#GTr", "???"}, {"#DPr", "???"}, {"#DSr", "DSrG2R5S2K2"}, {"#ZMr", "???"}});
    sim.SetText("sw", "135");
    Script({{"#ZMr", "ZMr1"}});
}

TEST_F(LumaTest, TheUioLineFollowsItsFunction) {
    // The top digit of the FS word is the function in hex and the lower three are its value.
    // Writing 0001 is refused under function 01, but under 06 it is accepted and echoed as 6001.
    Script({{"#FGr", "FGr01"}, {"#FSr", "FSr1000"}, {"#FSw0001", "FSwERR"}, {"#FGw06", "FGw06"},
            {"#FSw0001", "FSw6001"}, {"#FSr", "FSr6001"}, {"#FGw12", "FGwERR"}, {"#FGw11", "FGw11"}});
    // Function 11 is hex B, so an input of 0x7FF reads as B7FF.
    sim.Set("ain_mv", 0x7FF);
    Script({{"#FSr", "FSrB7FF"}, {"#FGw03", "FGw03"}});
    sim.Set("din", 1);
    Script({{"#FSr", "FSr3001"}});
}

TEST_F(LumaTest, IntensitiesCarryTheirSum) {
    sim.Set("int_flags", 0x6);  // A measuring, B reference
    // Intensities are in thousandths, so 085500 is 85.5. The digit after each blank is one bit of
    // int_flags, from bit 0 up in this order: 0x6 sets bits 1 and 2, which are AM and BR. The sum
    // covers these groups, without "IXr" or the colon.
    const std::string groups = "AR085500 0AM084250 1BR080125 1BM079500 0";
    Script({{"#IXr", "IXr" + groups + ":" + Sum16(groups)}});
    HashSim single("LUMA20-1");
    ASSERT_TRUE(single.Start());
    PortTalk talk(single);
    test::RunScript(talk, {{"#IXr", "IXrAR085500 0AM084250 0:" + Sum16("AR085500 0AM084250 0")}});
}

TEST_F(LumaTest, TheStatusBlockFieldByField) {
    // Two single bits fit a double exactly. The block sends the mask low byte first, so bit 3 is
    // 08 in the first byte and bit 40 is 01 in the sixth.
    sim.Set("errors", double(1ULL << 40 | 1ULL << 3));
    sim.Set("warnings", 0x0102);
    sim.Set("fg", 6);
    sim.Set("dout", 1);
    const std::string page0 = port.Ask("#SYr0\n");
    // Three letters, 48 bytes as 96 hex digits, then a colon and four sum digits make 104; Ask has
    // already dropped the LF.
    ASSERT_EQ(page0.size(), 104u);
    EXPECT_EQ(page0.substr(0, 3), "SYr");
    EXPECT_EQ(page0.substr(99), ":" + Sum16(page0.substr(3, 96)));
    EXPECT_EQ(test::BlockByte(page0, 0), 0u);
    EXPECT_EQ(test::BlockByte(page0, 1), 0u);  // idle, LEDs off
    EXPECT_EQ(test::BlockByte(page0, 3), 0u);
    EXPECT_EQ(page0.substr(3 + 8, 4), "6001");                    // UIO word
    EXPECT_EQ(page0.substr(3 + 28, 12), "080000000001");          // errors 3 and 40
    EXPECT_EQ(page0.substr(3 + 40, 4), "0201");                   // warnings
    EXPECT_EQ(test::BlockByte(page0, 22), 0x07u);  // power good, remote, supervision off
    EXPECT_FLOAT_EQ(FloatAt(page0, 24), 85.5f);
    EXPECT_FLOAT_EQ(FloatAt(page0, 28), 84.25f);
    EXPECT_FLOAT_EQ(FloatAt(page0, 32), 80.125f);
    LightLeds();
    Script({{"#SFw20", "SFw20"}, {"#TCw01500", "TCw01500"}, {"#FTw-0100", "FTw-0100"}, {"#RFw60", "RFw60"}});
    const std::string page4 = port.Ask("#SYr4\n");
    EXPECT_EQ(test::BlockByte(page4, 1), 2u);  // measuring
    EXPECT_EQ(test::BlockByte(page4, 3), 1u);
    EXPECT_EQ(test::BlockByte(page4, 11), 0u);  // measuring, but the absorbance lines not subscribed
    // From byte 24 on the content depends on the page: floats on page 0, settings here. They are
    // big-endian, unlike the error masks: 0x14 is 20, 0x3C is 60, 0x05DC is 1500 and 0xFF9C is
    // -100 in two's complement.
    EXPECT_EQ(page4.substr(3 + 48, 20), "00000014003C05DCFF9C");
    // The line rate and the index that page 2 reports are set separately. A second port at the new
    // rate does the talking, since a port at another rate gets no answer.
    sim.SetLine({230400});
    sim.Set("baud_idx", 2);
    PortTalk fast(sim, {230400});
    fast.Write("#SYr2\n");
    const std::string page2 = fast.Line();
    EXPECT_EQ(test::BlockByte(page2, 26), 2u);
    EXPECT_FLOAT_EQ(FloatAt(page2, 44), 41.5f);
}

TEST_F(LumaTest, AnswersOnlyAtItsOwnRate) {
    sim.SetLine({460800});
    size_t heard = 0;
    for (unsigned baud : {57600u, 115200u, 230400u}) {
        PortTalk talk(sim, {baud});
        talk.Write("#DTr\n");
        // Commands at a wrong rate are counted too. Waiting for the count first gives the empty
        // Drain its meaning; otherwise the command might just not have arrived yet.
        ASSERT_TRUE(sim.WaitForCommands(++heard)) << baud;
        EXPECT_EQ(talk.Drain(), "") << baud;
    }
    PortTalk talk(sim, {460800});
    test::RunScript(talk, {{"#DTr", "DTrLUMA20FIX"}});
}

class LumaOneTest : public LumaTest {
protected:
    LumaOneTest() : LumaTest("LUMA20-1") {}
};

// The absorbance lines of the protocol's own examples.
TEST_F(LumaOneTest, StreamsStatusAndAbsorbanceLines) {
    LightLeds();
    sim.Set("abs_a", 12.345);
    sim.Set("flag_a", 1);
    Script({{"#MSwS1A1I0", "MSw"}});
    const std::string first = Next();
    EXPECT_EQ(first.substr(0, 5), "SYs00");
    EXPECT_EQ(test::BlockByte(first, 11), 1u) << "the absorbance lines run";
    // 12.345 is sent as 12345 thousandths in eight places. The bytes of "A00012345 1" add up to
    // 545, which is 0x0221.
    EXPECT_EQ(Next(), "AXsA00012345 1:0221");
    sim.AdvanceClock(1000);
    int status = 0, abs = 0;
    // Status lines come every 200 ms and absorbance lines every 100 ms, so a second holds 5 and
    // 10. They are counted by kind, which leaves their order open.
    for (int i = 0; i < 15; ++i) {
        const std::string line = Next();
        status += line.rfind("SYs", 0) == 0;
        abs += line.rfind("AXsA00012345 1:0221", 0) == 0;
    }
    EXPECT_EQ(status, 5);
    EXPECT_EQ(abs, 10);
    // The incomplete MSw is refused and must not switch the status stream on again; the silent
    // second afterwards covers both commands.
    Script({{"#MSwS0A0I0", "MSw"}, {"#MSwS1A", "MSwERR"}});
    sim.AdvanceClock(1000);
    EXPECT_EQ(port.Drain(), "");
}

TEST_F(LumaTest, TwoChannelLinesAndStreamFaults) {
    LightLeds();
    sim.Set("abs_a", 12.345);
    sim.Set("flag_a", 1);
    sim.Set("abs_b", -0.21);
    sim.Set("fragments", 1);
    Script({{"#MSwS0A1I0", "MSw"}});
    // Line keeps the LF, so the stray two bytes can be compared whole; Next would strip it.
    EXPECT_EQ(port.Line(), "\r\n");
    EXPECT_EQ(Next(), "AXsA00012345 1B-0000210 0:0433");
    sim.Set("bad_sums", 1);
    sim.AdvanceClock(100);
    EXPECT_EQ(Next(), "AXsA00012345 1B-0000210 0:0430");
    sim.Set("data_before_reply", 1);
    sim.Set("status_errs", 1);
    // Written by hand, because a data line is expected ahead of the reply. The sum is right again
    // here, so bad_sums spoiled one line.
    port.Write("#MSwS1A0I0\n");
    EXPECT_EQ(Next(), "AXsA00012345 1B-0000210 0:0433");
    EXPECT_EQ(Next(), "MSw");
    const std::string report = Next();
    EXPECT_EQ(report.substr(0, 99), "SYsERR" + std::string(93, '0'));
    EXPECT_EQ(report.substr(99), ":" + Sum16(report.substr(3, 96)));
}

TEST_F(LumaTest, LedsAutozeroSupervisionAndRecords) {
    // Autozero is refused while the LEDs are off.
    Script({{"#ZRw", "ZRwERR"}, {"#LPwT", "LPwT"}, {"#LPr", "LPrT"}});
    EXPECT_EQ(test::BlockByte(port.Ask("#SYr0\n"), 1), 1u);  // LEDs warming
    sim.AdvanceClock(1000);
    sim.Set("abs_a", 3);
    Script({{"#ZRw", "ZRw"}});
    EXPECT_EQ(test::BlockByte(port.Ask("#SYr0\n"), 1), 3u);  // autozero
    sim.Set("errors", 0x10);
    Script({{"#BEw", "BEw"}, {"#GCw", "GCw"}, {"#SGw2", "SGw"}, {"#HCw", "HCw"}, {"#DHwF", "DHw"},
            {"#MSwS1A1I0", "MSw"}});
    EXPECT_EQ(sim.Int("errors"), 0);
    // DHwF switched supervision on, so 5001 ms without a command end both streams. The first Drain
    // throws away what was sent before that; the next second has to be silent.
    sim.AdvanceClock(5001);
    port.Drain();
    sim.AdvanceClock(1000);
    EXPECT_EQ(port.Drain(), "");
    EXPECT_EQ(sim.Int("sub_s") + sim.Int("sub_a"), 0);
    sim.Set("errors", double(1ULL << 40));
    // Gives the unit a tick with the new error. Bit 40 then reads as 01 in the last of six bytes.
    sim.AdvanceClock(1);
    const std::string part = port.Ask("#ZIv05\n");
    EXPECT_EQ(part.rfind("ZIv05RS_STATE:2;RS_ERRORS:000000000001;RS_WARNINGS:0000;FZ_ERWG_LOG:0x", 0), 0u) << part;
    EXPECT_NE(port.Ask("#ZIv\n").find("RG_Model:LUMA20FIX-2;"), std::string::npos);
    Script({{"#ZIv06", "ZIvERR"}});
}

}  // namespace
}  // namespace vsim
