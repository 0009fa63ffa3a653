// What the stream decoders read from the lines the simulated detectors
// build: absorbance samples in both forms, spectra in the long and short form
// with every point encoding, status records, and the lines they refuse
// (wrong sums and sum widths, lying counts, misplaced tails, other letters).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/ccd/ccd_stream.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_lines.h"

namespace {

namespace sl = vsim::ccd;

// The length goes along explicitly, so a test can hand over exactly the bytes of one line. 0 means
// decoded; the refusals below expect ERROR_INVALID_DATA.
int Decode(const std::string& line, int channels, CcdAbsorbance* out) {
    return CCDD_DecodeAbsorbanceLine(line.data(), uint32_t(line.size()), channels, out);
}

// Each channel's flag takes two bits of the packed flags, channel 0 lowest: flags 1 and 2 give 1 |
// 2 << 2 = 9, and flags 0 to 3 on four channels give 4 + 32 + 192 = 228.
TEST(CcdAbsorbanceLine, ReadsBothFormsAndRefusesBadOnes) {
    const std::vector<sl::ChannelValue> two{{-1234, 1}, {56789, 2}};
    const std::vector<sl::ChannelValue> four{{1, 0}, {-2, 1}, {300, 2}, {4000000, 3}};
    const std::string fields2 = sl::ChannelFields(two, 10, sl::Pad::Left);
    // The summed form must carry exactly four sum digits, and the fields must be as many as the
    // channels asked for, lettered A, B and so on. With a single channel the plain line passes on
    // its one field, but a line without a field is still refused.
    struct Case {
        const char* what;
        std::string line;
        int channels;
        int result;
    } cases[] = {
        {"summed, 2 channels", sl::AbsorbanceLine(true, fields2), 2, 0},
        {"plain, 2 channels", sl::AbsorbanceLine(false, fields2), 2, 0},
        {"summed, wrong sum", sl::AbsorbanceLine(true, fields2, 4, true), 2, ERROR_INVALID_DATA},
        {"summed, 3-digit sum", sl::AbsorbanceLine(true, fields2, 3), 2, ERROR_INVALID_DATA},
        {"summed, 5-digit sum", sl::AbsorbanceLine(true, fields2, 5), 2, ERROR_INVALID_DATA},
        {"plain, zero-padded", sl::AbsorbanceLine(false, sl::ChannelFields(two, 10, sl::Pad::ZeroSigned)), 2, 0},
        {"plain, right-aligned", sl::AbsorbanceLine(false, sl::ChannelFields(two, 10, sl::Pad::Right)), 2, 0},
        {"plain, 4 channels", sl::AbsorbanceLine(false, sl::ChannelFields(four, 10, sl::Pad::Left)), 4, 0},
        {"2 channels where 4 are due", sl::AbsorbanceLine(false, fields2), 4, ERROR_INVALID_DATA},
        {"letters out of order", "ABsA    1   0C    2   0\n", 2, ERROR_INVALID_DATA},
        {"one channel without letter test", "ABsA    17  1\n", 1, 0},
        {"letters only", "ABs\n", 1, ERROR_INVALID_DATA},
        {"other letters", "AYsA    17  1\n", 1, ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        CcdAbsorbance a{};
        EXPECT_EQ(Decode(c.line, c.channels, &a), c.result) << c.what;
        // Only the accepted two-channel lines carry the values of the first vector; the
        // four-channel and one-channel lines are checked for their values after the loop.
        if (c.result != 0 || c.channels != 2 || c.line == "ABsA    17  1\n") continue;
        EXPECT_EQ(a.value[0], -1234) << c.what;
        EXPECT_EQ(a.value[1], 56789) << c.what;
        EXPECT_EQ(a.flags, 1u | 2u << 2) << c.what;
    }
    // Four channels in the summed form, zero-padded with signs: the widest line here, and the one
    // that shows a seven-digit value and all four flag pairs.
    CcdAbsorbance a{};
    ASSERT_EQ(Decode(sl::AbsorbanceLine(true, sl::ChannelFields(four, 10, sl::Pad::ZeroSigned)), 4, &a), 0);
    EXPECT_TRUE(a.summed);
    EXPECT_EQ(a.value[2], 300);
    EXPECT_EQ(a.value[3], 4000000);
    EXPECT_EQ(a.flags, 0u | 1u << 2 | 2u << 4 | 3u << 6);
    ASSERT_EQ(Decode("ABsA    17  1\n", 1, &a), 0);
    EXPECT_EQ(a.value[0], 17);
}

// A spectrum of n points from a shape, encoded one way; the values the
// receiver must decode come back in *sent.
std::string Points(int n, std::vector<double>* sent, const std::function<std::string(double, double*)>& enc) {
    std::string out;
    for (int j = 0; j < n; ++j) {
        double s = 0;
        out += enc(std::sin(j * 0.3) * 900.0 - 20.0 * j, &s);
        // What is kept is the encoder's own rounded value, not the sine, so a coarse encoding is
        // not taken for a decoding error. Values are appended: a caller that reuses its vector
        // must clear it first.
        sent->push_back(s);
    }
    return out;
}

// The result starts at -1, which no test expects, and the spectrum lives on the heap because its
// point arrays are large. The unique_ptr makes the struct move-only, so helpers take it by
// reference.
struct Decoded {
    std::unique_ptr<CcdSpectrum> s = std::make_unique<CcdSpectrum>();
    bool bad = false;
    int result = -1;
};

// Every line gets a new spectrum and a new bad flag, so nothing decoded from an earlier line can
// make a later check pass.
Decoded DecodeSpectrum(const std::string& line) {
    Decoded d;
    d.result = CCDD_DecodeSpectrumLine(line.data(), uint32_t(line.size()), d.s.get(), &d.bad);
    return d;
}

// Wavelengths are rebuilt from the start and step: from 200 by 2, point 49 stands at 298. A failed
// ASSERT leaves only this helper, and the calling test goes on with its next line.
void ExpectPoints(const Decoded& d, const std::vector<double>& sent, double first, double step, const char* what) {
    ASSERT_EQ(d.result, 0) << what;
    ASSERT_EQ(d.s->stored, std::min<size_t>(sent.size(), CCDD_SPECTRUM_POINTS)) << what;
    for (uint32_t j = 0; j < d.s->stored; ++j) {
        EXPECT_DOUBLE_EQ(d.s->x[j], first + j * step) << what << " " << j;
        EXPECT_NEAR(d.s->y[j], sent[j], 1e-9) << what << " " << j;
    }
}

// The long form is tried at point widths 6, 4 and 3 and with tails of six and eight characters,
// the short form with and without a tail. A line without a state decodes to state -1, and consumed
// must reach the end of the line so that the next one starts in the right place.
TEST(CcdSpectrumLine, DecodesEveryPointEncoding) {
    std::vector<double> sent;
    std::string pts = Points(50, &sent, [](double v, double* s) { return sl::EncodeHex13Point(v, 0, 6, s); });
    std::string line = sl::SpectrumLongLine(200, 2, 50, 6, pts, 0x14, "ABCDEF");
    Decoded d = DecodeSpectrum(line);
    ExpectPoints(d, sent, 200, 2, "SAs w=6");
    EXPECT_EQ(d.s->state, 0x14);
    EXPECT_EQ(d.s->consumed, line.size());

    sent.clear();
    pts = Points(40, &sent, [](double v, double* s) { return sl::EncodeHex13Point(v, 1, 4, s); });
    d = DecodeSpectrum(sl::SpectrumLongLine(190, 1, 40, 4, pts, 2, "12345678"));
    ExpectPoints(d, sent, 190, 1, "SAs w=4, 8-character tail");
    EXPECT_EQ(d.s->flag[0], 1);

    sent.clear();
    pts = Points(30, &sent, [](double v, double* s) { return sl::EncodeSa3Point(v, 2, s); });
    d = DecodeSpectrum(sl::SpectrumLongLine(300, 5, 30, 3, pts, 0, "ABCDEF"));
    ExpectPoints(d, sent, 300, 5, "SAs w=3");
    EXPECT_EQ(d.s->flag[3], 2);

    sent.clear();
    pts = Points(60, &sent, sl::EncodeSzPoint);
    line = sl::SpectrumShortLine(250, 60, 3, 77, pts, -1, "");
    d = DecodeSpectrum(line);
    ExpectPoints(d, sent, 250, 1, "SZs short tail");
    EXPECT_EQ(d.s->seq, 77u);
    EXPECT_EQ(d.s->state, -1);
    EXPECT_EQ(d.s->consumed, line.size());

    d = DecodeSpectrum(sl::SpectrumShortLine(250, 60, 3, 78, pts, 8, "ABCDEF"));
    ExpectPoints(d, sent, 250, 1, "SZs long tail");
    EXPECT_EQ(d.s->state, 8);

    // A full-scale short point is flagged by its sign.
    double s = 0;
    // The positive point must come back with flag 1 and the negative one with flag 2.
    const std::string high = sl::EncodeSzPoint(5200, &s) + sl::EncodeSzPoint(-5200, &s);
    d = DecodeSpectrum(sl::SpectrumShortLine(200, 2, 3, 1, high, -1, ""));
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.s->flag[0], 1);
    EXPECT_EQ(d.s->flag[1], 2);
}

// The count keeps what the line announced while stored stops at the array size, so of 1100 points
// the last 76 are dropped without the line being refused. Loops over the arrays must therefore run
// to stored, not to count.
TEST(CcdSpectrumLine, StoresAtMostItsArraysOfPoints) {
    std::vector<double> sent;
    const std::string pts = Points(1100, &sent, sl::EncodeSzPoint);
    const Decoded d = DecodeSpectrum(sl::SpectrumShortLine(190, 1100, 3, 5, pts, -1, ""));
    ExpectPoints(d, sent, 190, 1, "1100 points");
    EXPECT_EQ(d.s->count, 1100u);
    EXPECT_EQ(d.s->stored, 1024u);
}

TEST(CcdSpectrumLine, RefusesBadLines) {
    std::vector<double> sent;
    const std::string pts = Points(20, &sent, [](double v, double* s) { return sl::EncodeHex13Point(v, 0, 6, s); });
    const std::string good = sl::SpectrumLongLine(200, 1, 20, 6, pts, 0, "ABCDEF");
    std::string noMarker = good;
    // In a header such as SAsX0C8S1N014Z6: the character at index 7 is the S before the step, so
    // only a marker is spoilt here.
    noMarker[7] = 'T';
    // 24 with bad unset means the line may still be incomplete: a count of 25 over 20 points of 6
    // characters leaves 30 characters to wait for. A count of 15 looks for the tail 30 characters
    // too early, which more bytes cannot mend, so bad is set. A wrong sum has its own code, 23,
    // and foreign letters are refused without setting bad.
    struct Case {
        const char* what;
        std::string line;
        int result;
        bool bad;
    } cases[] = {
        {"wrong sum", sl::SpectrumLongLine(200, 1, 20, 6, pts, 0, "ABCDEF", 6, true), 23, true},
        {"5-digit sum, LF misplaced", sl::SpectrumLongLine(200, 1, 20, 6, pts, 0, "ABCDEFGH", 5), ERROR_INVALID_DATA,
         true},
        {"5-digit sum, a byte short", sl::SpectrumLongLine(200, 1, 20, 6, pts, 0, "ABCDEF", 5), 24, false},
        {"count says more", sl::SpectrumLongLine(200, 1, 25, 6, pts, 0, "ABCDEF"), 24, false},
        {"count says less", sl::SpectrumLongLine(200, 1, 15, 6, pts, 0, "ABCDEF"), ERROR_INVALID_DATA, true},
        {"longer than its count", sl::SpectrumShortLine(200, 3, 3, 1, std::string(30, 'A'), -1, ""),
         ERROR_INVALID_DATA, true},
        {"marker missing", noMarker, ERROR_INVALID_DATA, true},
        {"short point width", sl::SpectrumShortLine(200, 2, 2, 1, "AAAA", -1, ""), ERROR_INVALID_DATA, true},
        {"header only", "SAsX0C8S1N014Z6:\n", 24, false},
        {"two bytes", "SA", 24, false},
        {"other letters", "SBs" + good.substr(3), ERROR_INVALID_DATA, false},
    };
    for (const Case& c : cases) {
        const Decoded d = DecodeSpectrum(c.line);
        EXPECT_EQ(d.result, c.result) << c.what;
        EXPECT_EQ(d.bad, c.bad) << c.what;
    }
    // The unspoilt line decodes, so the refusals of its variants come from the one thing changed
    // in each.
    EXPECT_EQ(DecodeSpectrum(good).result, 0);
}

TEST(CcdStatusLine, ReadsTheRecordAndRefusesBadLines) {
    sl::StatusRecord rec;
    rec.SetHeader(4, 8, 1, 0, 2, 1, 0x01020304, (1ull << 3) | (1ull << 57), 0x00A5);
    rec.PutFloat(24, 23.5f);
    const std::string line = sl::StatusLine("STs", rec, true);
    // 3 letters, 96 hex digits for 48 bytes, a colon, 4 sum digits and the LF make 105.
    ASSERT_EQ(line.size(), 105u);
    uint8_t got[CCDD_STATUS_RECORD] = {};
    ASSERT_EQ(CCDD_DecodeStatusLine(line.data(), uint32_t(line.size()), got), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 48), std::vector<uint8_t>(rec.bytes.begin(), rec.bytes.end()));

    const std::string reply = sl::StatusLine("SYr", rec, false);
    EXPECT_EQ(CCDD_DecodeStatusLine(reply.data(), uint32_t(reply.size()), got), 0);
    // An error line is a valid answer without a record, so it gives 1 and not ERROR_INVALID_DATA.
    const std::string err = sl::StatusErrLine("STs", true);
    EXPECT_EQ(CCDD_DecodeStatusLine(err.data(), uint32_t(err.size()), got), 1);
    const std::string spoilt = sl::StatusLine("STs", rec, true, 4, true);
    EXPECT_EQ(CCDD_DecodeStatusLine(spoilt.data(), uint32_t(spoilt.size()), got), ERROR_INVALID_DATA);
    const std::string wide = sl::StatusLine("STs", rec, true, 5);
    EXPECT_EQ(CCDD_DecodeStatusLine(wide.data(), uint32_t(wide.size()), got), ERROR_INVALID_DATA);
    // A lower-case digit with a sum that matches it is still no hex digit.
    std::string lower = line.substr(0, 99);
    // The sum is taken again after the change, over the 96 digits behind the three letters, so the
    // digit's case is the only thing left to refuse. The mask keeps the sum at four digits, as the
    // line form demands.
    lower[5] = 'a';
    char sum[8];
    std::snprintf(sum, sizeof sum, ":%04X\n", sl::ByteSum(lower.substr(3)) & 0xFFFF);
    lower += sum;
    EXPECT_EQ(CCDD_DecodeStatusLine(lower.data(), uint32_t(lower.size()), got), ERROR_INVALID_DATA);
    // A length of 103 cuts off the LF and the last sum digit.
    EXPECT_EQ(CCDD_DecodeStatusLine(line.data(), 103, got), ERROR_INVALID_DATA);
}

TEST(CcdLineChecks, SumsLettersAndHex) {
    // 'A' is 0x41 and 'B' is 0x42, together 0x83. These two checks answer 1 for a match, the
    // reverse of the decoders, where 0 is success.
    EXPECT_EQ(CCDD_CheckLineSum("AB:0083", 2), 1);
    EXPECT_EQ(CCDD_CheckLineSum("AB:0084", 2), 0);
    EXPECT_EQ(CCDD_CheckLineSum("AB:008g", 2), 0);
    // The letters must stand at every third position and go up by one from 'A'. A run of no
    // letters holds, even on an empty string.
    EXPECT_EQ(CCDD_CheckLetterRun("A..B..C", 3, 3, 'A'), 1);
    EXPECT_EQ(CCDD_CheckLetterRun("A..C", 2, 3, 'A'), 0);
    EXPECT_EQ(CCDD_CheckLetterRun("", 0, 3, 'A'), 1);
    uint8_t b[3] = {};
    EXPECT_EQ(CCDD_HexToBytes("00FF7A", b, 3), 0);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(b[2], 0x7A);
    EXPECT_EQ(CCDD_HexToBytes("00fF", b, 2), ERROR_INVALID_DATA);
    EXPECT_EQ(CCDD_HexToBytesW(L"1A2B", b, 2), 0);
    EXPECT_EQ(b[1], 0x2B);
    EXPECT_EQ(CCDD_HexToBytesW(L"1\u0100", b, 1), ERROR_INVALID_DATA);
    // The index is the model number. The pattern 1, 2, 4, 4 holds only for the first twelve
    // models, so the count cannot be worked out from the number alone.
    const int channels[] = {1, 2, 4, 4, 1, 2, 4, 4, 1, 2, 4, 4, 1, 2, 1, 2, 1};
    for (uint32_t m = 0; m < 17; ++m) EXPECT_EQ(CCDD_ModelChannels(m), channels[m]) << m;
}

}  // namespace
