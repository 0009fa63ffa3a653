// The simulated MOLA family detectors against their protocol: identification,
// the command table and its firmware and board gates, the stream word's
// lines, status records, spectra, scans, memory blocks, the report, and the
// faults a test can ask for.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>

#include "sim/selftest/ccd_talk.h"

namespace vsim::ccd {
namespace {

using test::CcdLineTest;
using test::HexAt;
using test::SentSince;
using test::Sum;
using test::Tell;
using vsim::test::Exchange;
using vsim::test::PortTalk;
using vsim::test::RunScript;

// A status reply or line read as the host reads it: 48 bytes from the hex digits at 3.
std::vector<unsigned> RecordOf(const std::string& line) {
    std::vector<unsigned> bytes;
    // Byte i sits at characters 3 + 2i and 4 + 2i, so byte 47 ends at character 98, just before
    // the ":" at 99. The length is not checked here; the tests that rely on it assert the size
    // first, 104 for a reply and 105 for a line with its LF.
    for (size_t i = 0; i < 48; ++i) bytes.push_back(HexAt(line, 3 + 2 * i, 2));
    return bytes;
}

// Reads a float sent high byte first: 41 C0 14 7B gives 24.01. The bytes are held as unsigned so
// that the shift by 24 cannot run into a sign bit. The caller must keep at + 3 inside the record.
float FloatAt(const std::vector<unsigned>& r, size_t at) {
    return std::bit_cast<float>(uint32_t(r[at] << 24 | r[at + 1] << 16 | r[at + 2] << 8 | r[at + 3]));
}

// Same byte order as FloatAt, but the bits are a plain integer. Not every field of the record is
// sent this way round: the flags at 22 and 23 come low byte first.
uint32_t WordAt(const std::vector<unsigned>& r, size_t at) {
    return uint32_t(r[at] << 24 | r[at + 1] << 16 | r[at + 2] << 8 | r[at + 3]);
}

class Mola18 : public CcdLineTest {
protected:
    Mola18() : CcdLineTest("MOLA18") {}
};

TEST_F(Mola18, IdentifiesItselfByNameAndVariant) {
    RunScript(port, {{"#DTr", "DTrMOLA18DAD400"}, {"#MDr", "MDrS"}, {"#SWr", "SWr160"}, {"#HWr", "HWr2.0"},
                     {"#SNr", "SNr0012345"}});
    // The model is changed on a running unit: the name is put together from the current settings
    // at each query, so no restart is needed.
    det.Set("model", 7);
    RunScript(port, {{"#DTr", "DTrMOLA18DAD600"}, {"#MDr", "MDrS"}});
    det.Set("model", 13);
    RunScript(port, {{"#DTr", "DTrMOLA18FIX400"}, {"#MDr", "MDr2"}});
    // Another detector's name, refusals and unknown commands.
    det.SetText("name", "QOZ20DAD");
    det.SetText("firmware", "ERR");
    det.SetText("hardware", "???");
    RunScript(port, {{"#DTr", "DTrQOZ20DAD"}, {"#SWr", "SWrERR"}, {"#HWr", "???"}, {"#XYr", "???"}});
}

TEST_F(Mola18, AnswersTheCommandTableInItsFormats) {
    // The order matters, since the reads return what earlier writes left behind: "#LPr" is F
    // before "#LPwT" and T after it. A refused write must also leave the old value in place.
    RunScript(port, {
                        {"#LPr", "LPrF"},
                        {"#LPwT", "LPwT"},
                        {"#LPr", "LPrT"},
                        {"#LPwX", "LPwERR"},
                        {"#WLr", "WLrA254B254C254D254"},
                        {"#WLwA254B280C300D320", "WLwA254B280C300D320"},
                        {"#WLr", "WLrA254B280C300D320"},
                        {"#WLwA254B280", "WLwERR"},          // four channels on this model
                        {"#WLwA150B280C300D320", "WLwERR"},  // below 200 nm
                        {"#BWw08", "BWw08"},
                        {"#BWr", "BWr08"},
                        {"#TCw7", "TCw7"},
                        {"#TCr", "TCr7"},
                        {"#SFw05", "SFw05"},
                        {"#SFr", "SFr05"},
                        {"#SFw07", "SFwERR"},
                        {"#WRr", "WRrL200U400"},
                        {"#WSwX210Y390", "WSwX210Y390"},
                        {"#WSr", "WSrX210Y390"},
                        {"#WSwX190Y600", "WSwERR"},
                        {"#OTw00100", "OTw00100"},
                        {"#OTr", "OTr00100"},
                        {"#OMw-00500", "OMw-00500"},
                        {"#OMr", "OMr-00500"},
                        {"#OOw+00015", "OOw+00015"},
                        {"#OOr", "OOr+00015"},
                        {"#ODw3", "ODw3"},
                        {"#ODr", "ODr3"},
                        {"#ALw1", "ALw1"},
                        {"#ALr", "ALr1"},
                        {"#BMw0E", "BMw0E"},
                        {"#BMr", "BMr0E"},
                        {"#DSwB4W1R2", "DSwB4W1R2"},
                        {"#DSr", "DSrB4W1R2"},
                        {"#FGwI12O34", "FGwI12O34"},
                        {"#FGr", "FGrI12O34"},
                        {"#FTwA+0005B-0020", "FTwA+0005B-0020"},
                        {"#FTr", "FTrA+0005B-0020"},
                        {"#PLwS04Z008M3", "PLwS04Z008M3"},
                        {"#PLr", "PLrS04Z008M3"},
                        {"#AGwA1B2C3D4", "AGwA1B2C3D4"},
                        {"#AGr", "AGrA1B2C3D4"},
                        {"#AOwA+010B-020C+000D+999", "AOwA+010B-020C+000D+999"},
                        {"#AOr", "AOrA+010B-020C+000D+999"},
                        {"#FSwC0", "FSwC0"},
                        {"#RSw1", "RSw1"},
                        {"#RSr", "RSr1"},
                        {"#LUw1", "LUw1"},
                        {"#LMw3", "LMw3"},
                        {"#RKw2", "RKw2"},
                        {"#NRw2", "NRw2"},
                        {"#LLr", "LLrL01H123456"},
                        {"#RTr", "RTr0036EE80"},
                        {"#EXwABCDEFGHIJKLMNOP", "EXwABCDEFGHIJKLMNOP"},
                        {"#EXr", "EXrABCDEFGHIJKLMNOP"},
                        {"#EXwSHORT", "EXwERR"},
                        {"#ASr", "ASrADV SPEC"},
                        {"#LNr", "LNrD2-0042"},
                        {"#DOr", "DOrMOLA18DAD400"},
                        {"#SGw2", "SGw2"},
                        {"#HCw", "HCw"},
                        {"#BEw", "BEw"},
                        {"#DHwT", "DHwT"},
                        {"#GDw", "GDw"},
                        {"#ZRw", "ZRw"},
                        {"#MFwT", "MFwT"},
                        {"#HSwT", "HSwT"},
                        {"#MFwF", "MFwF"},
                        {"#MSwS0A0I0Q0", "MSwS0A0I0Q0"},
                    });
    EXPECT_EQ(det.Int("outputs"), 3);
    EXPECT_EQ(det.Int("keep_remote"), 1);
    EXPECT_EQ(det.Int("sound"), 2);
    // Still the 05 that was accepted; the refused "#SFw07" came later and must not have changed
    // it. The same holds for user_spec below, where the sixteen letters outlive "#EXwSHORT".
    EXPECT_EQ(det.Int("rate"), 5);
    EXPECT_EQ(det.Text("user_spec"), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(det.Int("shutter_open"), 1);
}

TEST_F(Mola18, KnowsOnlyTheCommandsOfItsFirmware) {
    struct Gate {
        const char* firmware;
        std::vector<Exchange> script;
    };
    const std::vector<Gate> gates = {
        {"132", {{"#OMr", "???"}, {"#PLr", "???"}, {"#RSr", "???"}, {"#LUr", "???"}, {"#DSwB4W1R2", "DSwERR"},
                 {"#DSwB4W1R0", "DSwB4W1R0"}}},
        {"133", {{"#OMr", "OMr+01000"}, {"#PLr", "???"}}},
        {"136", {{"#PLr", "PLrS04Z008M0"}, {"#RSr", "???"}, {"#DSwB4W1R2", "DSwERR"}}},
        {"147", {{"#RSr", "RSr0"}, {"#LUr", "???"}, {"#DSwB4W1R2", "DSwB4W1R2"}}},
        {"151", {{"#LUr", "LUr0"}}},
    };
    for (const Gate& g : gates) {
        // The scripts all run from the one call below, so a failure needs the firmware number to
        // show which row it came from.
        SCOPED_TRACE(g.firmware);
        det.SetText("firmware", g.firmware);
        RunScript(port, g.script);
    }
}

TEST(CcdBoards, BoardsWithoutIoOrShutterDoNotKnowThoseCommands) {
    CcdSim qoz25("QOZ25");
    // On MOLA18 "#OMr" is still unknown at firmware 132, yet this board answers it at 100. Its
    // command set therefore does not follow the MOLA18 firmware steps.
    qoz25.SetText("firmware", "100");
    ASSERT_TRUE(qoz25.Start());
    PortTalk a(qoz25.line());
    RunScript(a, {{"#DTr", "DTrQOZ25DAD400"}, {"#AGr", "???"}, {"#FGr", "???"}, {"#FTr", "???"}, {"#LMr", "???"},
                  {"#RSr", "???"}, {"#LUr", "???"}, {"#FSw40", "???"}, {"#OMr", "OMr+01000"},
                  {"#PLr", "PLrS04Z008M0"}, {"#DSwB1W0R1", "DSwB1W0R1"}, {"#HSwT", "???"}});
    CcdSim qoz18("QOZ18");
    ASSERT_TRUE(qoz18.Start());
    PortTalk b(qoz18.line());
    RunScript(b, {{"#TSw", "???"}, {"#TSr", "???"}, {"#AGr", "AGrA0B0C0D0"}});
    CcdSim tal("TALBOARD");
    ASSERT_TRUE(tal.Start());
    PortTalk c(tal.line());
    RunScript(c, {{"#DTr", "DTrTALBOARD"}, {"#MDr", "MDr1"}, {"#WLr", "WLrA254"}});
    CcdSim lt("QOZ18LT");
    ASSERT_TRUE(lt.Start());
    PortTalk d(lt.line());
    RunScript(d, {{"#DTr", "DTrQOZ18LTDAD800"}, {"#MDr", "MDrS"}, {"#WRr", "WRrL200U800"}});
    CcdSim m20("MOLA20");
    ASSERT_TRUE(m20.Start());
    PortTalk e(m20.line());
    // Both ends of the range are themselves allowed: X190 and Y400 equal the limits just reported.
    RunScript(e, {{"#WRr", "WRrL190U400"}, {"#WSwX190Y400", "WSwX190Y400"}});
}

TEST_F(Mola18, StreamWordStartsStatusAndAbsorbanceLines) {
    det.Set("abs_period_ms", 100);
    EXPECT_EQ(Ask("#MSwS1A0I0Q0"), "MSwS1A0I0Q0");
    // No time passes here: the first line of each stream is due as soon as the word is accepted,
    // absorbance ahead of status.
    std::vector<std::string> lines = LinesAfter(0, 2);
    ASSERT_EQ(lines.size(), 2u);
    // Four channels, summed: "AXs", fields of ten, ":" at 43, the sum, LF.
    const std::string& abs = lines[0];
    ASSERT_EQ(abs.size(), 3 + 40 + 1 + 4 + 1u);
    EXPECT_EQ(abs.substr(0, 4), "AXsA");
    EXPECT_EQ(abs[43], ':');
    // The sum covers the fields alone, from the "A" on, without the "AXs" head or the ":". It is
    // cut to 16 bits because only four hex digits are sent.
    EXPECT_EQ(HexAt(abs, 44, 4), Sum(abs.substr(3, 40)) & 0xFFFF);
    // A field is a letter, a value in eight characters and a status digit, as in "A1234    0".
    // atoi starts after the letter and stops at the padding, so the status digit does not get into
    // the number.
    EXPECT_EQ(std::atoi(abs.c_str() + 4), 1234);    // abs_a 12.34 mAU in 0.01 mAU
    EXPECT_EQ(std::atoi(abs.c_str() + 14), -567);   // channel B
    EXPECT_EQ(abs[13], 'B');
    EXPECT_EQ(abs[33], 'D');
    const std::string& status = lines[1];
    ASSERT_EQ(status.size(), 105u);
    EXPECT_EQ(status.substr(0, 3), "STs");
    std::vector<unsigned> r = RecordOf(status);
    EXPECT_EQ(r[0], 0u);  // sub-record 0
    EXPECT_EQ(r[8], 1u);  // the status word: S
    EXPECT_EQ(r[9], 2u);  // absorbance running, summed
    EXPECT_FLOAT_EQ(FloatAt(r, 24), 87.65f);  // Its_a
    // A second of lines: ten absorbance lines and the next sub-record.
    lines = LinesAfter(1000, 11);
    ASSERT_EQ(lines.size(), 11u);
    // The tenth absorbance line and the status line have both gone out by the 1000 ms mark, and
    // the status line comes last, in the same order as at the start.
    EXPECT_EQ(lines.back().substr(0, 3), "STs");
    EXPECT_EQ(RecordOf(lines.back())[0], 1u);
    EXPECT_EQ(det.Int("abs_lines"), 11);
    EXPECT_EQ(det.Int("status_lines"), 2);
    // Streams off: nothing more.
    EXPECT_EQ(Ask("#MSwS0A0I0Q0"), "MSwS0A0I0Q0");
    EXPECT_TRUE(LinesAfter(2000, 0).empty());
}

TEST_F(Mola18, AbsorbanceLinesTakeTheFormTheWordAsksFor) {
    det.Set("abs_period_ms", 100);
    det.Set("model", 1);  // two channels
    // A1 asks for the plain form: head "ABs", no ":" and no sum. A2, or S1 with A0 as in the test
    // above, gives the summed "AXs" form.
    EXPECT_EQ(Ask("#MSwS0A1I0Q0"), "MSwS0A1I0Q0");
    EXPECT_EQ(LinesAfter(0, 1), (std::vector<std::string>{"ABsA1234    0B-567    0\n"}));
    // Two bits per channel, A lowest: 0x9 is binary 1001, so A gets 01 and B gets 10.
    det.Set("abs_status", 0x9);  // A: 1, B: 2
    // Padding fills the eight characters with a sign and seven digits, so no space parts the value
    // from the status digit: "A+00012341" is 1234 with status 1, not 12341.
    det.Set("abs_pad", 1);
    EXPECT_EQ(LinesAfter(100, 1), (std::vector<std::string>{"ABsA+00012341B-00005672\n"}));
    det.Set("abs_pad", 0);
    det.Set("abs_form", 0);
    EXPECT_EQ(Ask("#MSwS1A0I0Q0"), "MSwS1A0I0Q0");
    det.Set("status_period_ms", 100000);
    std::vector<std::string> lines = LinesAfter(100, 2);
    // Counting leaves the order of the two lines open: one must be plain absorbance, and neither
    // may be the summed form, which abs_form 0 has turned off.
    size_t plain = 0;
    for (const std::string& l : lines) {
        plain += l.compare(0, 4, "ABsA") == 0;
        EXPECT_NE(l.substr(0, 3), "AXs");
    }
    EXPECT_EQ(plain, 1u);
}

TEST_F(Mola18, StatusRecordsCarryTheUnitsState) {
    RunScript(port, {{"#LPwT", "LPwT"}});
    det.SetText("error_bits", "3,57");
    det.Set("inputs", 2);
    det.Set("outputs", 1);
    det.Set("flags", 0x0103);
    std::string reply = Ask("#SYr4");
    ASSERT_EQ(reply.size(), 104u);
    EXPECT_EQ(reply[99], ':');
    EXPECT_EQ(HexAt(reply, 100, 4), Sum(reply.substr(3, 96)) & 0xFFFF);
    std::vector<unsigned> r = RecordOf(reply);
    EXPECT_EQ(r[0], 4u);
    EXPECT_EQ(r[1], 2u);  // measuring
    EXPECT_EQ(r[3], 1u);  // D2 lamp on
    EXPECT_EQ(r[5], 0x42u);
    // Error bit n is bit n % 8 of byte 12 + n / 8. Bit 3 gives 0x08 in byte 12; bit 57 is 7 * 8 +
    // 1, which gives 0x02 in byte 19.
    EXPECT_EQ(r[12], 0x08u);
    EXPECT_EQ(r[19], 0x02u);
    EXPECT_EQ(r[22] | r[23] << 8, 0x0103u);
    EXPECT_FLOAT_EQ(FloatAt(r, 24), 24.01f);  // Vsys
    EXPECT_FLOAT_EQ(FloatAt(r, 44), 0.31f);   // Id2
    // What the later bytes mean depends on the sub-record asked for: byte 24 starts Vsys in
    // sub-record 4 and Its_a in sub-record 0. A field must be read from the reply to its own
    // number.
    r = RecordOf(Ask("#SYr1"));
    EXPECT_EQ(WordAt(r, 40), 4444416u);  // D2 age: 1234.56 h in s
    r = RecordOf(Ask("#SYr2"));
    EXPECT_EQ(r[38], 1u);                 // lamps
    // High byte first, unlike the flags above: 2400 is 0x0960, so byte 34 is 0x09 and byte 35 is
    // 0x60.
    EXPECT_EQ(r[34] << 8 | r[35], 2400u);  // fan 1
    det.Set("status_err", 1);
    reply = Ask("#SYr0");
    // ERR overwrites the first characters of the record, but the length and the sum still fit. A
    // host that checks only the sum would take this reply for a good one.
    EXPECT_EQ(reply.substr(0, 6), "SYrERR");
    EXPECT_EQ(HexAt(reply, 100, 4), Sum(reply.substr(3, 96)) & 0xFFFF);
    // The states the unit goes through.
    auto state = [&] { return RecordOf(Ask("#SYr0"))[1]; };
    EXPECT_EQ(Ask("#MFwT"), "MFwT");
    EXPECT_EQ(state(), 8u);
    EXPECT_EQ(Ask("#TSw"), "TSwT");
    EXPECT_EQ(state(), 20u);
    det.line().AdvanceClock(500);
    // Back to 8, not 2: "#TSw" is a passing state on top of "#MFwT", which stays in force until
    // "#MFwF" below.
    EXPECT_EQ(state(), 8u);
    EXPECT_EQ(Ask("#MFwF"), "MFwF");
    EXPECT_EQ(Ask("#GDw"), "GDw");
    EXPECT_EQ(state(), 10u);
    det.line().AdvanceClock(300);
    EXPECT_EQ(state(), 2u);
    EXPECT_EQ(Ask("#DRw"), "DRwT");
    EXPECT_EQ(state(), 17u);
    det.line().AdvanceClock(2000);
    EXPECT_EQ(state(), 0u);  // reset leaves the lamp off
    EXPECT_EQ(Ask("#LPr"), "LPrF");
    // Twelve groups of four digits, 48 characters, which agrees with 06 times 02 in the head. The
    // sum covers this table alone and is sent in eight digits.
    const std::string table = "0023002A0024002B0025002C0026002D0027002E0028002F";
    EXPECT_EQ(Ask("#TSr"), "TSrR06C02Z4Z4:" + table + ":" + HexN(Sum(table), 8) + ":");
}

// The points of a spectrum line or scan as the host decodes them, against
// what the unit says it sent.
void ExpectSame(const std::vector<Point>& decoded, const std::vector<Point>& sent) {
    // A fatal failure leaves only this helper, not the test that called it. It has to come first,
    // because the loop indexes decoded by the size of sent.
    ASSERT_EQ(decoded.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(decoded[i].x, sent[i].x) << i;
        EXPECT_DOUBLE_EQ(decoded[i].value, sent[i].value) << i;
        EXPECT_EQ(decoded[i].flag, sent[i].flag) << i;
    }
}

TEST_F(Mola18, SpectrumLinesInEachForm) {
    det.Set("spec_period_ms", 200);
    EXPECT_EQ(Ask("#MSwS0A0I0Q1"), "MSwS0A0I0Q1");
    std::vector<std::string> lines = LinesAfter(0, 1);
    ASSERT_EQ(lines.size(), 1u);
    std::string sa = lines[0];
    // 400-nm model: 211 points from 190 nm, 6 hex digits each.
    ASSERT_EQ(sa.substr(0, 16), "SAsX0BES1N0D3Z6:");
    // The header is in hex: X0BE is 190 and N0D3 is 211, with Z6 for the digits per point. Around
    // the data stand 32 characters: 16 of header, the ":", six of sum, eight more and the LF.
    const size_t nw = 211 * 6;
    ASSERT_EQ(sa.size(), 32 + nw);
    EXPECT_EQ(sa[16 + nw], ':');
    EXPECT_EQ(HexAt(sa, 17 + nw, 6), Sum(sa.substr(16, nw)) & 0xFFFFFF);
    EXPECT_EQ(sa.substr(23 + nw, 2), "00");  // idle: lamp off
    std::vector<Point> decoded;
    for (size_t i = 0; i < 211; ++i) {
        // Bits 0 to 12 are the size in whole mAU, bit 13 the sign, bits 14 and 15 the flag. 405
        // mAU is sent as 000195.
        const unsigned v = HexAt(sa, 16 + 6 * i, 6);
        decoded.push_back({190.0 + double(i), (v & 0x2000 ? -1.0 : 1.0) * double(v & 0x1FFF), int((v >> 14) & 3)});
    }
    ExpectSame(decoded, det.Last("SAs"));
    EXPECT_DOUBLE_EQ(det.Last("SAs")[70].value, 405);  // 260 nm: 5 + 400 mAU
    // The short form numbers its spectra.
    det.Set("spec_form", 3);
    lines = LinesAfter(200, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 19), "SZsX0BEN0D3Z3I0001:");
    EXPECT_EQ(lines[0].size(), 27 + 211 * 3u);
    det.Set("seq_jump", 5);
    // The last spectrum was 0001, so 0002 was due; the jump of 5 is added to that and makes 0007.
    EXPECT_EQ(LinesAfter(200, 1)[0].substr(14, 4), "0007");
    det.Set("spec_form", 4);
    EXPECT_EQ(LinesAfter(200, 1)[0].size(), 27 + 211 * 3u + 8);  // LF 15 characters after the ":"
    // Longer than the sensor, a header that lies, a spoilt sum.
    det.Set("spec_form", 0);
    det.Set("extra_points", 900);
    sa = LinesAfter(200, 1)[0];
    EXPECT_EQ(sa.substr(9, 4), "N457");  // 1111 points
    EXPECT_EQ(sa.size(), 32 + 1111 * 6u);
    det.Set("extra_points", 0);
    // Only the header lies: it says 0x0D6, which is 214, while the data stay at 211 points. That
    // is why the length checked below is unchanged.
    det.Set("lie_count", 3);
    det.Set("bad_sum_lines", 1);
    sa = LinesAfter(200, 1)[0];
    EXPECT_EQ(sa.substr(9, 4), "N0D6");
    EXPECT_EQ(sa.size(), 32 + nw);
    EXPECT_EQ(HexAt(sa, 17 + nw, 6), (Sum(sa.substr(16, nw)) + 1) & 0xFFFFFF);
}

TEST_F(Mola18, ScansOverTheScanRangeAndTheSensor) {
    // Both ends are scanned, so 250 to 260 makes 11 points. The header repeats them in hex, X0FA
    // and Y104.
    EXPECT_EQ(Ask("#WSwX250Y260"), "WSwX250Y260");
    std::string scan = Ask("#SAr");
    // 11 points of 6 digits: the header, 66 data characters, ":", the sum, 8 more.
    ASSERT_EQ(scan.substr(0, 14), "SArX0FAY104Z6:");
    ASSERT_EQ(scan.size(), 29 + 66u);
    EXPECT_EQ(scan[14 + 66], ':');
    EXPECT_EQ(HexAt(scan, 15 + 66, 6), Sum(scan.substr(14, 66)));
    std::vector<Point> decoded;
    for (size_t i = 0; i < 11; ++i) {
        // The scan's layout is not that of the stream: bits 0 to 20 are the size in 0.01 mAU, bit
        // 21 the sign, bits 22 and 23 the flag. Decoding one with the other's masks gives wrong
        // values.
        const unsigned v = HexAt(scan, 14 + 6 * i, 6);
        decoded.push_back({250.0 + double(i), (v & (1u << 21) ? -0.01 : 0.01) * double(v & 0x1FFFFF),
                           int((v >> 22) & 3)});
    }
    ExpectSame(decoded, det.Last("SAr"));
    scan = Ask("#SIr");
    EXPECT_EQ(scan.substr(0, 14), "SIrX0FAY104Z4:");
    EXPECT_EQ(HexAt(scan, 14, 4) * 0.01, det.Last("SIr")[0].value);
    scan = Ask("#SPr");
    // The pixel scan ignores the range set by "#WSw": it runs over pixels 000 to 3FF, 1024 of them
    // at four digits each, hence 4096 characters.
    EXPECT_EQ(scan.substr(0, 14), "SPrX000Y3FFZ4:");
    EXPECT_EQ(scan.size(), 29 + 4096u);
    EXPECT_EQ(det.Last("SPr").size(), 1024u);
    // Faults: more points than the range, a last point that lies, a bad sum.
    det.Set("extra_points", 2);
    // Here the extra points are really there, so the end moves with them from 104 to 106. With
    // lie_count below the header says 105, but only the 11 points are sent.
    EXPECT_EQ(Ask("#SAr").substr(0, 14), "SArX0FAY106Z6:");
    det.Set("extra_points", 0);
    det.Set("lie_count", 1);
    det.Set("bad_sum_replies", 1);
    scan = Ask("#SAr");
    EXPECT_EQ(scan.substr(0, 14), "SArX0FAY105Z6:");
    EXPECT_EQ(scan.size(), 29 + 66u);
    EXPECT_EQ(HexAt(scan, 15 + 66, 6), Sum(scan.substr(14, 66)) + 1);
    det.Set("lie_count", 0);
    det.Set("scan_tail", 0);
    // Without the tail the reply ends at the sum: 14 of header, the ":" and six digits make 21.
    EXPECT_EQ(Ask("#SAr").size(), 21 + 66u);
}

TEST_F(Mola18, MemoryBlocksAndTheReport) {
    std::string block = Ask("#FMr07C0");
    ASSERT_EQ(block.size(), 41u);
    // Byte k of a block stands at character 7 + 2k, behind the command and the echoed address.
    // Numbers of two bytes come low byte first, so 42 is sent as 2A00.
    EXPECT_EQ(HexAt(block, 7 + 24, 2) | HexAt(block, 7 + 26, 2) << 8, 42u);  // board serial, bytes 12-13
    block = Ask("#FMr07C1");
    EXPECT_EQ(HexAt(block, 7 + 16, 2) | HexAt(block, 7 + 18, 2) << 8, 2021u);
    EXPECT_EQ(HexAt(block, 7 + 20, 2), 6u);
    EXPECT_EQ(HexAt(block, 7 + 22, 2), 15u);
    det.Set("fmr_other_block", 1);
    // The data arrive under the next block's address, so a host has to compare the echoed address
    // with the one it asked for.
    EXPECT_EQ(Ask("#FMr07C0").substr(0, 7), "FMr07C1");
    det.SetText("error_bits", "45,57");
    const std::string report = Ask("#ZIv");
    ASSERT_EQ(report.substr(0, 3), "ZIv");
    // The report has dashes for the board serial although block 07C0 holds 42. RS_ERRORS lists its
    // bytes in the order of the status record: bit 45 is 5 * 8 + 5, so byte 5 is 20, and bit 57
    // makes byte 7 02.
    for (const char* item : {"FG_DEVICE_NAME:MOLA18DAD400-S;", "FG_BOARD_SERIAL_NUMBER:-----;",
                             "FG_BOARD_TEST_DATE:----/--/--;", "RS_ERRORS:0x0000000000200002;",
                             "FS_ERRORS_LOG:0x00000E1000021E110000000000000002,0x", "FS_ACTIONS_LOG:0x00000E1000A0000101000000,0x",
                             "FL_TEMP_LIMIT:45.0[0_60];"})
        EXPECT_NE(report.find(item), std::string::npos) << item;
    det.SetText("report", "PP_A:1;PP_B:2");
    EXPECT_EQ(Ask("#ZIv"), "ZIvPP_A:1;PP_B:2");
}

TEST_F(Mola18, UnaskedLineFaults) {
    det.Set("abs_period_ms", 100);
    det.Set("model", 0);
    EXPECT_EQ(Ask("#MSwS0A2I0Q0"), "MSwS0A2I0Q0");
    const std::string good = LinesAfter(0, 1).at(0);
    EXPECT_EQ(good, "AXsA1234    0:" + HexN(Sum("A1234    0"), 4) + "\n");
    // This fault counts lines and is used up by one: the line after it has its right sum again
    // with no reset. sum_width_delta and lie_count last until they are set back to 0.
    det.Set("bad_sum_lines", 1);
    EXPECT_EQ(LinesAfter(100, 1).at(0), "AXsA1234    0:" + HexN(Sum("A1234    0") + 1, 4) + "\n");
    det.Set("sum_width_delta", 1);
    EXPECT_EQ(LinesAfter(100, 1).at(0), "AXsA1234    0:" + HexN(Sum("A1234    0"), 5) + "\n");
    det.Set("sum_width_delta", 0);
    det.Set("lie_count", 1);
    // The model has one channel, and the lie adds a second field, B, to the line.
    EXPECT_EQ(LinesAfter(100, 1).at(0).substr(0, 24), "AXsA1234    0B-567    0:");
    det.Set("lie_count", 0);
    det.Set("short_lines", 2);
    det.Set("junk_bytes", 3);
    // The two faults do not mix: the short lines go out first as they are, and the junk waits for
    // the next whole line.
    EXPECT_EQ(LinesAfter(100, 3), (std::vector<std::string>{"??\n", "??\n", "JJJ" + good}));
    // Split lines go out in two writes; a stall holds the second half back.
    det.Set("split_lines", 1);
    const size_t before = det.line().Writes().size();
    EXPECT_EQ(LinesAfter(100, 1), (std::vector<std::string>{good}));
    EXPECT_EQ(det.line().Writes().size(), before + 2);
    det.Set("split_lines", 0);
    // The second half cannot come before the stall is over.
    det.Set("stall_ms", 100);
    // The stall runs in real time, not on the clock the test advances, so it is measured with
    // steady_clock and the test really waits 100 ms.
    const auto stalled = std::chrono::steady_clock::now();
    EXPECT_EQ(LinesAfter(100, 1), (std::vector<std::string>{good}));
    EXPECT_GE(std::chrono::steady_clock::now() - stalled, std::chrono::milliseconds(100));
    // Two writes for the split line and two for the stalled one: a stall cuts the line in half
    // even with split_lines off.
    EXPECT_EQ(det.line().Writes().size(), before + 4);
    EXPECT_EQ(det.line().Writes().back(), good.substr(good.size() / 2));
    // A reset in the middle of a line: half a line, then nothing; the unit
    // is resetting with its streams off.
    det.Set("reset", 1);
    EXPECT_EQ(LinesAfter(100, 0), (std::vector<std::string>{good.substr(0, good.size() / 2)}));
    // 3000 ms is longer than the 2000 ms a reset takes, so this also shows that the stream does
    // not come back by itself afterwards.
    EXPECT_TRUE(LinesAfter(3000, 0).empty());
    EXPECT_EQ(det.Int("sub_a"), 0);
    det.Set("streaming", 0);
    EXPECT_EQ(Ask("#MSwS0A2I0Q0"), "MSwS0A2I0Q0");
    EXPECT_TRUE(LinesAfter(1000, 0).empty());
    det.Set("streaming", 1);
    // The line comes without a new "#MSw": with streaming off the unit had accepted the word and
    // kept it, but sent nothing.
    EXPECT_EQ(LinesAfter(0, 1).size(), 1u);
}

TEST_F(Mola18, LampWarmUpPointFlagsAndTheOtherLineForms) {
    det.Set("lamp_warmup_ms", 1000);
    EXPECT_EQ(Ask("#LPwT"), "LPwT");
    EXPECT_EQ(RecordOf(Ask("#SYr0"))[1], 1u);  // warming up
    // The switch-on was acknowledged, but the lamp reads as off until the warm-up is over.
    EXPECT_EQ(Ask("#LPr"), "LPrF");
    det.line().AdvanceClock(1000);
    EXPECT_EQ(RecordOf(Ask("#SYr0"))[1], 2u);
    EXPECT_EQ(Ask("#LPr"), "LPrT");
    // Every point carries the flag; the scan's flag sits in bits 22-23.
    det.Set("point_flag", 2);
    EXPECT_EQ(Ask("#WSwX254Y254"), "WSwX254Y254");
    const std::string scan = Ask("#SAr");
    // The point is 24 bits wide, so the shift leaves just the two flag bits.
    EXPECT_EQ(HexAt(scan, 14, 6) >> 22, 2u);
    EXPECT_EQ(det.Last("SAr").at(0).flag, 2);
    // Status lines as "SYs"; spectra with 4 hex digits, and with 3 characters.
    det.Set("point_flag", 0);
    det.Set("status_sy", 1);
    det.Set("spec_form", 1);
    // Such long periods give exactly one status line and one spectrum per step, so the lines can
    // be taken by index.
    det.Set("spec_period_ms", 100000);
    det.Set("status_period_ms", 100000);
    det.Set("abs_with_status", 0);  // the word's S alone: status lines only
    EXPECT_EQ(Ask("#MSwS1A0I0Q1"), "MSwS1A0I0Q1");
    std::vector<std::string> lines = LinesAfter(0, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 3), "SYs");
    EXPECT_EQ(lines[1].substr(0, 16), "SAsX0BES1N0D3Z4:");
    det.Set("spec_form", 2);
    lines = LinesAfter(100000, 2);
    ASSERT_EQ(lines.size(), 2u);
    const std::string& sa3 = lines[1];
    ASSERT_EQ(sa3.substr(0, 16), "SAsX0BES1N0D3Z3:");
    // Point 70 (260 nm): 7 bits a character plus 64, 0.02 mAU steps.
    const size_t at = 16 + 3 * 70;
    // The first character holds the highest bits. 405 mAU is 20250 steps of 0.02, which splits
    // into 1, 30 and 26 and is sent as "A^Z". Characters can reach 191, so they are made unsigned
    // before the 64 is taken off.
    const uint32_t v = uint32_t((uint8_t(sa3[at]) - 64) & 0x7F) << 14 | uint32_t((uint8_t(sa3[at + 1]) - 64) & 0x7F) << 7 |
                       uint32_t((uint8_t(sa3[at + 2]) - 64) & 0x7F);
    EXPECT_DOUBLE_EQ(double(v & 0x3FFFF) * 0.02, det.Last("SAs").at(70).value);
}

TEST_F(Mola18, EngineFaultsApplyToItsReplies) {
    // The fault changes one reply, not the unit: the lamp stays off, and the second "#LPr" says F
    // again.
    det.SetFault("#LPr", DollarFault::Answer("LPrT ").Times(1));
    det.SetFault("#DTr", DollarFault::Answer("??").Times(1));
    RunScript(port, {{"#LPr", "LPrT "}, {"#LPr", "LPrF"}, {"#DTr", "??"}, {"#DTr", "DTrMOLA18DAD400"}});
    det.SetFault("#SNr", DollarFault::Silent());
    const size_t mark = det.Sent().size();
    // Tell is used because no reply will come. The command still counts as received, as the last
    // check shows.
    Tell(det.line(), port, "#SNr\n");
    EXPECT_EQ(SentSince(det.line(), mark), "");
    EXPECT_EQ(det.Received(), "#LPr\n#LPr\n#DTr\n#DTr\n#SNr\n");
}

TEST(CcdMolaLine, AnswersAtItsOwnRatesOnly) {
    CcdSim det("MOLA18");
    ASSERT_TRUE(det.Start());
    for (unsigned baud : {57600u, 460800u}) {
        PortTalk port(det.line(), DollarLine{baud});
        EXPECT_EQ(port.Ask("#LPr\n"), "LPrF") << baud;
    }
    PortTalk slow(det.line(), DollarLine{115200});
    size_t mark = det.Sent().size();
    Tell(det.line(), slow, "#DTr\n");
    EXPECT_EQ(SentSince(det.line(), mark), "");
    // The new rate replaces the old set instead of adding to it, so 57600, which worked above, now
    // gets no answer.
    det.SetBauds(230400);
    PortTalk fast(det.line(), DollarLine{230400});
    EXPECT_EQ(fast.Ask("#DTr\n"), "DTrMOLA18DAD400");
    PortTalk old(det.line(), DollarLine{57600});
    mark = det.Sent().size();
    Tell(det.line(), old, "#DTr\n");
    EXPECT_EQ(SentSince(det.line(), mark), "");
    // One for the try at 115200 and one for the late try at 57600; the exchanges at accepted rates
    // add none.
    EXPECT_EQ(det.line().LineMismatches(), 2u);
}

}  // namespace
}  // namespace vsim::ccd
