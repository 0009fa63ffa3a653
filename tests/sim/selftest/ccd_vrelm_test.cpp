// The simulated VRELM DAD detectors and the VRELM-CCD test unit against
// their protocol: identification with the display unit, the one-channel
// forms, readings of the W channel, the status word, the register dump,
// scans, spectrum packets and the CCD test commands.
#include <gtest/gtest.h>

#include "sim/selftest/ccd_talk.h"

namespace vsim::ccd {
namespace {

using test::HexAt;
using test::SentSince;
using test::Sum;
using test::TakeRest;
using test::Tell;
using vsim::test::PortTalk;
using vsim::test::RunScript;

// A unit on its pty, on the test's clock; another variant brings its rate.
struct Unit {
    // A negative variant and a zero baud leave the model's own settings alone. Clock, variant and
    // rate are all set before Start, so the unit comes up with them already in force.
    explicit Unit(std::string_view name, long variant = -1, unsigned baud = 0) : sim(name) {
        sim.line().UseManualClock(0);
        if (variant >= 0) sim.Set("variant", double(variant));
        if (baud) sim.SetBauds(baud);
        started = sim.Start();
    }
    std::string Ask(PortTalk& port, const std::string& command) { return port.Ask(command + "\n"); }
    CcdSim sim;
    bool started = false;
};

TEST(Vrelm, IdentifiesItsTypeVariantAndDisplayUnit) {
    Unit u06("VRELM06DAD");
    ASSERT_TRUE(u06.started);
    PortTalk p06(u06.sim.line(), DollarLine{38400});
    RunScript(p06, {{"#DTr", "DTrVRELM06DAD"}, {"#MDr", "MDrE"}, {"#HWr", "HWr2.0"}, {"#SWr", "SWr160"},
                    {"#SNr", "SNr0012345"}, {"#XGr", "???"}});
    // Ask is meant for commands that get a reply. Tell returns once the unit has taken in the five
    // bytes, and TakeRest then reads up to what the unit has written, so an empty result shows
    // silence without a timed wait.
    Tell(u06.sim.line(), p06, "#XNr\n");
    EXPECT_EQ(TakeRest(u06.sim.line(), p06), "");  // no display unit: no answer at all
    Unit u10("VRELM10DAD");
    PortTalk p10(u10.sim.line(), DollarLine{38400});
    RunScript(p10, {{"#DTr", "DTrVRELM10DAD"}, {"#XNr", "XNrVRELM10DAD"}, {"#XGr", "XGr4"}});
    Unit u735("V-735");
    PortTalk p735(u735.sim.line(), DollarLine{38400});
    RunScript(p735, {{"#DTr", "DTrV-735"}, {"#XNr", "XNrV-735"}, {"#MDr", "MDrA"}});
    Unit u12("VRELM12DAD");
    PortTalk p12(u12.sim.line(), DollarLine{57600});
    RunScript(p12, {{"#DTr", "DTrVRELM06DAD"}, {"#MDr", "MDrH"}, {"#WRr", "WRrL190U850"}});
    // A rate the variant does not use gets nothing.
    PortTalk wrong(u06.sim.line(), DollarLine{19200});
    // The unit's record still holds its answers to the first script, so only what follows this
    // mark counts. Checking that record rather than the port shows that nothing was written at
    // all.
    const size_t mark = u06.sim.Sent().size();
    Tell(u06.sim.line(), wrong, "#DTr\n");
    EXPECT_EQ(SentSince(u06.sim.line(), mark), "");
}

TEST(Vrelm, OneChannelVariantSendsItsValuesWithoutLetters) {
    Unit u("VRELM06DAD", 1);  // B: one channel
    PortTalk port(u.sim.line(), DollarLine{38400});
    u.sim.Set("abs_a", 123.45);
    u.sim.Set("abs_status", 1);
    // With one channel the value stands bare: 280 is taken, A280 is refused, and the next reading
    // still gives 280.
    RunScript(port, {{"#WLr", "WLr254"}, {"#WLw280", "WLw280"}, {"#WLwA280", "WLwERR"}, {"#WLr", "WLr280"},
                     {"#ABr", "ABr12345   1"}, {"#ITr", "ITr8765  0"}, {"#WRr", "WRrL190U410"}});
    // 123.45 goes out as 12345, in hundredths. The echoed command fills indices 0 to 2 and the
    // value starts at 3, padded with spaces up to the status digit at index 11; atoi stops at the
    // first space.
    const std::string abr = u.Ask(port, "#ABr");
    EXPECT_EQ(std::atoi(abr.c_str() + 3), 12345);
    EXPECT_EQ(abr[11], '1');
}

TEST(Vrelm, MultiChannelAndTheWChannel) {
    Unit d("VRELM06DAD", 3, 19200);  // D: two channels
    PortTalk pd(d.sim.line(), DollarLine{19200});
    RunScript(pd, {{"#WLr", "WLrA254B254"}, {"#WLwA254B280", "WLwA254B280"}, {"#ABr", "ABrA1234    0B-567    0"},
                   {"#ITr", "ITrA8765  0B8010  0"}});
    Unit g("VRELM06DAD", 6, 19200);  // G: two channels and W
    PortTalk pg(g.sim.line(), DollarLine{19200});
    g.sim.Set("abs_status_w", 3);
    // The W entry follows the lettered channels and carries its own status, here the 3 from
    // abs_status_w, while A and B keep 0. Value, padding and status together fill nine characters
    // however long the number is.
    EXPECT_EQ(g.Ask(pg, "#ABr"), "ABrA1234    0B-567    0W321     3");
    Unit e("VRELM06DAD");  // E: four
    PortTalk pe(e.sim.line(), DollarLine{38400});
    EXPECT_EQ(e.Ask(pe, "#WLr"), "WLrA254B254C254D254");
}

TEST(Vrelm, CommandTable) {
    // The script runs in order on one unit, so a reading such as #LPr shows what the write before
    // it left behind. Values out of range answer ERR: 20 where 15 passed, and Y900 where Y850
    // passed.
    Unit u("VRELM10DAD");  // with the display unit
    PortTalk port(u.sim.line(), DollarLine{38400});
    RunScript(port, {{"#LPr", "LPrF"},
                     {"#LPwT", "LPwT"},
                     {"#LPr", "LPrT"},
                     {"#HFw15", "HFw15"},
                     {"#HFr", "HFr15"},
                     {"#HFw20", "HFwERR"},
                     {"#TCw8", "TCw8"},
                     {"#WSwX190Y850", "WSwX190Y850"},
                     {"#WSwX629Y630", "WSwX629Y630"},
                     {"#WSr", "WSrX629Y630"},
                     {"#WSwX190Y900", "WSwERR"},
                     {"#ODw6", "ODw6"},
                     {"#OTw00100", "OTw00100"},
                     {"#ALw1", "ALw1"},
                     {"#LLr", "LLrL01H123456"},
                     {"#XBw4", "XBw4"},
                     {"#XBr", "XBr4"},
                     {"#XGw7", "XGw7"},
                     {"#XOwA+000000B-002550C+000000D+000000", "XOwA+000000B-002550C+000000D+000000"},
                     {"#XOr", "XOrA+000000B-002550C+000000D+000000"},
                     {"#ZRw", "ZRw"},
                     {"#SGw3", "SGw3"},
                     {"#ABu", "ABu"},
                     {"#ITu", "ITu"},
                     {"#SAu", "SAu"},
                     {"#MSwS1A0I0Q0", "???"}});
    // The status word: state and ERR0..ERR3, no sum.
    u.sim.Set("error_word", 0x08000001);
    // After the state byte 02 the error word follows with its lowest byte first: 0x08000001 is
    // sent as 01 00 00 08.
    EXPECT_EQ(u.Ask(port, "#STr"), "STr0201000008");
    u.sim.Set("state", 3);
    EXPECT_EQ(u.Ask(port, "#STr"), "STr0301000008");
}

TEST(Vrelm, RegisterDumpHoldsBothCopies) {
    Unit u("VRELM06DAD");
    PortTalk port(u.sim.line(), DollarLine{38400});
    u.sim.SetText("register_extra", "XYZ:7");
    const std::string dump = u.Ask(port, "#ZIv");
    EXPECT_EQ(dump.substr(0, 35), "ZIvDEVICE_NAME:VRELM06DAD;MODEL:E;H");
    for (const char* item : {";F_CV_ABS:1.5;CV_ABS:1.5;", ";LV_ERRORS:00000000;F_LV_ERRORS_ARRAY:0,0;",
                             ";LIFE_TIME:1234.56;F_LV_LIFE_TIME_ARRAY:", ";F_IV_WL_MAX:850;WL_MAX:850;",
                             ";MV_U_DIG:3.3;F_SV_FWRSTR:5.9.1;XYZ:7"})
        EXPECT_NE(dump.find(item), std::string::npos) << item;
    // Each plain key first appears as its own item.
    EXPECT_LT(dump.find("LV_ERRORS:"), dump.find("F_LV_ERRORS_ARRAY"));
    // The registers text replaces the whole dump. register_extra is still set but is not appended
    // to it, and the two copies of a value may differ, here 1.5 and 1.4.
    u.sim.SetText("registers", "F_CV_ABS:1.5;CV_ABS:1.4;XYZ:7");
    EXPECT_EQ(u.Ask(port, "#ZIv"), "ZIvF_CV_ABS:1.5;CV_ABS:1.4;XYZ:7");
}

TEST(Vrelm, ScansAndSpectrumPackets) {
    Unit u("VRELM06DAD");
    PortTalk port(u.sim.line(), DollarLine{38400});
    u.sim.Set("sar_w", 4);
    RunScript(port, {{"#WSwX200Y202", "WSwX200Y202"}});
    std::string scan = u.Ask(port, "#SAr");
    // The limits are in hex, 0C8 for 200 and 0CA for 202, and Z4 goes with four hex digits per
    // point, as sar_w asks.
    ASSERT_EQ(scan.substr(0, 14), "SArX0C8Y0CAZ4:");
    // Three points of four digits make the 12. The other 29 characters are the 14 of the header, a
    // separator, six sum digits and eight more.
    EXPECT_EQ(scan.size(), 29 + 12u);
    // The sum runs over the digits as characters, not over the numbers they spell: the text 0000
    // would add 4 * 0x30 = 0xC0.
    EXPECT_EQ(HexAt(scan, 27, 6), Sum(scan.substr(14, 12)));
    // The spectrum packets: every 1200 ms on variant E, until switched off.
    EXPECT_EQ(u.Ask(port, "#SAs"), "SAs");
    // Moving the clock by nothing still lets the unit do what is due now, and the first packet is
    // due as soon as the output is switched on.
    u.sim.line().AdvanceClock(0);
    std::string sa = port.Line();
    ASSERT_EQ(sa.substr(0, 16), "SAsX0C8S1N003Z4:");
    // The header is two characters longer than that of SAr, and Line keeps the newline that Ask
    // drops, hence 32 instead of 29.
    ASSERT_EQ(sa.size(), 3 * 4 + 32u);
    std::vector<Point> sent = u.sim.Last("SAs");
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const unsigned v = HexAt(sa, 16 + 4 * i, 4);
        // Bit 13 is the sign and the 13 bits below it the magnitude, so 0x2005 reads as -5. This
        // is not two's complement.
        EXPECT_DOUBLE_EQ((v & 0x2000 ? -1.0 : 1.0) * double(v & 0x1FFF), sent[i].value);
        EXPECT_EQ(sent[i].x, 200.0 + double(i));
    }
    EXPECT_EQ(HexAt(sa, 29, 6), Sum(sa.substr(16, 12)));
    // One millisecond short of the period nothing may come; the single step after it completes the
    // 1200 ms and brings the packet.
    u.sim.line().AdvanceClock(1199);
    EXPECT_EQ(TakeRest(u.sim.line(), port), "");
    u.sim.line().AdvanceClock(1);
    EXPECT_EQ(port.Line().substr(0, 3), "SAs");
    // Both settings change while the output runs and show in the next packet, without switching it
    // off and on again.
    u.sim.Set("sas_step", 2);
    u.sim.Set("scan_to", 210);
    u.sim.line().AdvanceClock(1200);
    EXPECT_EQ(port.Line().substr(0, 16), "SAsX0C8S2N006Z4:");  // 200, 202 ... 210
    EXPECT_EQ(u.sim.Last("SAs").back().x, 210);
    EXPECT_EQ(u.Ask(port, "#SAu"), "SAu");
    // More than four periods pass, so a packet still scheduled after #SAu would show up here.
    u.sim.line().AdvanceClock(5000);
    EXPECT_EQ(TakeRest(u.sim.line(), port), "");
}

TEST(VrelmCcd, RawSpectrumAndTheTestCommands) {
    Unit u("VRELM-CCD");
    PortTalk port(u.sim.line(), DollarLine{57600});
    RunScript(port, {{"#DTr", "DTrVRELM06DAD"}, {"#MDr", "MDrI"}, {"#SAu", "SAu"}, {"#ABu", "ABu"}, {"#ITu", "ITu"},
                     {"#MFwT", "MFwT"}, {"#DLwT", "DLwT"}, {"#DLr", "DLrT"}, {"#EMw", "EMw"}, {"#GMw", "GMw"},
                     {"#EAw", "EAw"}, {"#GAw", "GAw"}, {"#STr", "STr0800000000"}, {"#MFwF", "MFwF"},
                     {"#STr", "STr0000000000"}});
    EXPECT_EQ(u.sim.Int("exp_mode"), 2);
    const std::string spr = u.Ask(port, "#SPr");
    // 256 pixels of 4 digits, ":", the sum and 8 more characters: 1053.
    EXPECT_EQ(spr.substr(0, 14), "SPrX000Y0FFZ4:");
    EXPECT_EQ(spr.size(), 1053u);
    // Pixel 128 starts 4 * 128 characters behind the 14 of the header.
    EXPECT_EQ(HexAt(spr, 14 + 4 * 128, 4), 31500u);
    // With this shape each pixel's value is its own index, so the last one must read 255. The
    // reply to the next #SPr is not needed; asking makes the unit record a new spectrum.
    u.sim.SetShape(Shape::Pixels, [](double x) { return x; });
    u.Ask(port, "#SPr");
    EXPECT_EQ(u.sim.Last("SPr")[255].value, 255);
    // One point more moves the upper limit from 0FF to 100 in hex, that is from 255 to 256.
    u.sim.Set("extra_points", 1);
    EXPECT_EQ(u.Ask(port, "#SPr").substr(0, 14), "SPrX000Y100Z4:");
}

}  // namespace
}  // namespace vsim::ccd
