// The CCD family's line form against the protocol's own examples and
// layouts: sums, point encodings read back the way the host reads them, the
// status record, the memory block's CRC-8, the log records.
#include <gtest/gtest.h>

#include <bit>

#include "sim/ccd/ccd_lines.h"
#include "sim/selftest/ccd_talk.h"

namespace vsim::ccd {
namespace {

using test::HexAt;
using test::Sum;

// The host's readings of the point encodings, as the protocol states them.
struct Decoded {
    double value;
    int flag;
};

Decoded ReadSz(const std::string& p) {
    const uint32_t v = uint32_t((uint8_t(p[0]) - 64) & 0x7F) << 14 | uint32_t((uint8_t(p[1]) - 64) & 0x7F) << 7 |
                       uint32_t((uint8_t(p[2]) - 64) & 0x7F);
    double value = double(v & 0xFFFFF) * 0.005;
    if (v & (1u << 20)) value = -value;
    return {value, value >= 5190 ? 1 : value <= -5190 ? 2 : 0};
}

Decoded ReadSa3(const std::string& p) {
    const uint32_t v = uint32_t((uint8_t(p[0]) - 64) & 0x7F) << 14 | uint32_t((uint8_t(p[1]) - 64) & 0x7F) << 7 |
                       uint32_t((uint8_t(p[2]) - 64) & 0x7F);
    double value = double(v & 0x3FFFF) * 0.02;
    if (v & (1u << 18)) value = -value;
    return {value, int((v >> 19) & 3)};
}

Decoded ReadShortHex(const std::string& p) {
    const uint32_t v = uint32_t(std::strtoul(p.c_str(), nullptr, 16));
    double value = double(v & 0x1FFF);
    if (v & (1u << 13)) value = -value;
    return {value, int((v >> 14) & 3)};
}

Decoded ReadLongHex(const std::string& p) {
    const uint32_t v = uint32_t(std::strtoul(p.c_str(), nullptr, 16));
    double value = double(v & 0x1FFFFF) * 0.01;
    if (v & (1u << 21)) value = -value;
    return {value, int((v >> 22) & 3)};
}

TEST(CcdLines, SumsAreByteSumsCutToTheirWidth) {
    EXPECT_EQ(SumText("AB", 4), "0083");
    EXPECT_EQ(SumText("AB", 4, true), "0084");
    EXPECT_EQ(SumText(std::string(300, 'z'), 4), "8EF8");  // 300 x 0x7A = 0x8EF8
    EXPECT_EQ(SumText(std::string(700, 'z'), 4), "4D98");  // 0x14D98 cut to 16 bits
    EXPECT_EQ(SumText(std::string(700, 'z'), 6), "014D98");
    EXPECT_EQ(SumText("\x80", 2), "80");  // bytes count unsigned
    EXPECT_EQ(HexN(0xABC, 2), "BC");
    EXPECT_EQ(HexN(5, 4), "0005");
}

TEST(CcdLines, NumbersFillTheirFieldsSoThatAnIntegerParseStopsAtTheFieldEnd) {
    EXPECT_EQ(PaddedNumber(-1234, 8, Pad::Left), "-1234   ");
    EXPECT_EQ(PaddedNumber(1234, 8, Pad::ZeroSigned), "+0001234");
    EXPECT_EQ(PaddedNumber(-1234, 8, Pad::Right), "   -1234");
    // A field too small loses the number's end rather than growing.
    EXPECT_EQ(PaddedNumber(123456789, 8, Pad::Left), "12345678");
    const std::string fields = ChannelFields({{1234, 1}, {-567, 6}}, 10, Pad::Left);
    EXPECT_EQ(fields, "A1234    1B-567    6");
    // The host reads the value at field + 1 with atoi and the digit at field + 9.
    EXPECT_EQ(std::atoi(fields.c_str() + 1), 1234);
    EXPECT_EQ(std::atoi(fields.c_str() + 11), -567);
    EXPECT_EQ(fields[19] - '0', 6);
    EXPECT_EQ(ChannelFields({{12345, 1}}, 9, Pad::Left, false), "12345   1");
}

TEST(CcdLines, AbsorbanceLinesInBothForms) {
    const std::string fields = ChannelFields({{1234, 1}, {-567, 2}}, 10, Pad::Left);
    const std::string summed = AbsorbanceLine(true, fields);
    // "AXs", F = 20 field characters, ":" at 3 + F, the sum of the F characters, LF.
    ASSERT_EQ(summed.size(), 3 + 20 + 1 + 4 + 1u);
    EXPECT_EQ(summed.substr(0, 4), "AXsA");
    EXPECT_EQ(summed[23], ':');
    EXPECT_EQ(HexAt(summed, 24, 4), Sum(summed.substr(3, 20)) & 0xFFFF);
    EXPECT_EQ(summed.back(), '\n');
    EXPECT_EQ(AbsorbanceLine(false, fields), "ABs" + fields + "\n");
    EXPECT_EQ(HexAt(AbsorbanceLine(true, fields, 4, true), 24, 4), (Sum(fields) + 1) & 0xFFFF);
    EXPECT_EQ(AbsorbanceLine(true, fields, 3).size(), summed.size() - 1);
    EXPECT_EQ(SummedReply("IXr", "A8765  0"), "IXrA8765  0:" + HexN(Sum("A8765  0"), 4));
}

TEST(CcdLines, PointEncodingsReadBackAsTheHostReadsThem) {
    for (double v : {0.0, 0.005, 1.234, 250.0, 5189.99, 5190.0, -3.5, -5200.0}) {
        double sent = 0;
        const std::string p = EncodeSzPoint(v, &sent);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p.find('\n'), std::string::npos);
        const Decoded d = ReadSz(p);
        EXPECT_DOUBLE_EQ(d.value, sent) << v;
        EXPECT_NEAR(d.value, v, 0.0025) << v;
    }
    EXPECT_EQ(ReadSz(EncodeSzPoint(5190, nullptr)).flag, 1);
    EXPECT_EQ(ReadSz(EncodeSzPoint(-5190, nullptr)).flag, 2);
    for (int flag = 0; flag < 4; ++flag) {
        double sent = 0;
        const Decoded d = ReadSa3(EncodeSa3Point(-12.34, flag, &sent));
        EXPECT_DOUBLE_EQ(d.value, sent);
        EXPECT_NEAR(d.value, -12.34, 0.01);
        EXPECT_EQ(d.flag, flag);
    }
    double sent = 0;
    Decoded d = ReadLongHex(EncodeHex21Point(-123.45, 2, 6, &sent));
    EXPECT_DOUBLE_EQ(d.value, -123.45);
    EXPECT_EQ(d.flag, 2);
    EXPECT_EQ(EncodeIntensityPoint(87.65, 1, 4, &sent), "A23D");  // 0x8000 | 8765
    EXPECT_EQ(EncodePixelPoint(70000, 4, &sent), "FFFF");
    EXPECT_EQ(sent, 65535);
}

TEST(CcdLines, TheScanExampleOfThePolledSpectrumRequest) {
    // X = 200, Y = 202, W = 4, data "200140100002": the values -1, 16 and 2
    // with the flags 0, 1 and 0.
    const std::string data =
        EncodeHex13Point(-1, 0, 4, nullptr) + EncodeHex13Point(16, 1, 4, nullptr) + EncodeHex13Point(2, 0, 4, nullptr);
    EXPECT_EQ(data, "200140100002");
    const std::string reply = ScanReply("SAr", 200, 202, 4, data, "02000001");
    EXPECT_EQ(reply, "SArX0C8Y0CAZ4:200140100002:00024A02000001");
    // 29 + D characters: the header, the data, ":", the sum and eight more.
    EXPECT_EQ(reply.size(), 29 + 12u);
    EXPECT_EQ(ReadShortHex("2001").value, -1);
    EXPECT_EQ(ReadShortHex("4010").flag, 1);
}

TEST(CcdLines, SpectrumLinesHaveTheirMarksAndTails) {
    const std::string points = EncodeHex13Point(5, 0, 4, nullptr) + EncodeHex13Point(6, 0, 4, nullptr);
    const std::string sa = SpectrumLongLine(190, 1, 2, 4, points, 2, "000000");
    // "SAs" X S N Z ":" at 3, 7, 9, 13, 15; the points; ":" at 16 + nw; the
    // 24-bit sum; 2 hex digits of state; 6 characters; LF at 31 + nw.
    ASSERT_EQ(sa.size(), 32 + 8u);
    EXPECT_EQ(sa.substr(0, 16), "SAsX0BES1N002Z4:");
    EXPECT_EQ(sa[24], ':');
    EXPECT_EQ(HexAt(sa, 25, 6), Sum(points));
    EXPECT_EQ(sa.substr(31, 2), "02");
    EXPECT_EQ(sa[39], '\n');
    const std::string sz = SpectrumShortLine(190, 2, 3, 0x1234, EncodeSzPoint(1, nullptr) + EncodeSzPoint(2, nullptr),
                                             -1, "");
    // "SZs" X N Z I ":" at 3, 7, 11, 13, 18; LF 7 characters after the second ":".
    EXPECT_EQ(sz.substr(0, 19), "SZsX0BEN002Z3I1234:");
    EXPECT_EQ(sz[25], ':');
    EXPECT_EQ(sz.size(), 27 + 6u);
    EXPECT_EQ(sz[32], '\n');
    // The long tail: LF 17 characters after the second ":".
    EXPECT_EQ(SpectrumShortLine(190, 2, 3, 1, std::string(6, '@'), 3, "00000000").size(), 25 + 17 + 1u);
}

TEST(CcdLines, StatusRecordAndItsLine) {
    StatusRecord r;
    r.SetHeader(4, 2, 1, 0, 3, 2, 0x01020304, uint64_t(1) << 57 | 1u << 3, 0x8003);
    r.PutFloat(24, 24.5f);
    const std::string line = StatusLine("STs", r, true);
    ASSERT_EQ(line.size(), 105u);
    EXPECT_EQ(line[99], ':');
    EXPECT_EQ(HexAt(line, 100, 4), Sum(line.substr(3, 96)) & 0xFFFF);
    auto byte = [&](size_t i) { return HexAt(line, 3 + 2 * i, 2); };
    EXPECT_EQ(byte(0), 4u);
    EXPECT_EQ(byte(1), 2u);
    EXPECT_EQ(byte(3), 1u);
    EXPECT_EQ(byte(5), 0x83u);                                                    // DIN bits 0-1, DOUT bits 6-7
    EXPECT_EQ(byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24, 0x01020304u);  // little-endian
    EXPECT_EQ(byte(12), 0x08u);                                                   // error 3
    EXPECT_EQ(byte(19), 0x02u);                                                   // error 57
    EXPECT_EQ(byte(22) | byte(23) << 8, 0x8003u);
    const uint32_t f = byte(24) << 24 | byte(25) << 16 | byte(26) << 8 | byte(27);  // big-endian float
    EXPECT_EQ(std::bit_cast<float>(f), 24.5f);
    const std::string err = StatusErrLine("SYr", false);
    EXPECT_EQ(err.substr(0, 6), "SYrERR");
    EXPECT_EQ(err.size(), 104u);
    EXPECT_EQ(HexAt(err, 100, 4), Sum(err.substr(3, 96)));
}

TEST(CcdLines, StatusWordsOfTheErrorRegisterUnits) {
    EXPECT_EQ(StrReply(2, 0), "STr0200000000");
    EXPECT_EQ(StrReply(3, 0x08000001), "STr0301000008");
    EXPECT_EQ(StrReply(0, 0x80000001), "STr0001000080");
    const std::string sx = SxrReply(1, 0x0201);
    EXPECT_EQ(sx.substr(0, 14), "SXr0101020000:");
    EXPECT_EQ(HexAt(sx, 14, 4), Sum(sx.substr(3, 10)));
    EXPECT_EQ(HistoryRecord(1, 0) + HistoryRecord(3, 1), "x0100000000x0301000000");
}

TEST(CcdLines, MemoryBlockCarriesACheckByteThatZeroesTheCrc) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc8Maxim(check, sizeof check), 0xA1);  // the CRC's check value
    std::array<uint8_t, 16> data{};
    data[12] = 42;
    const std::string reply = FmrReply(0x07C0, data);
    ASSERT_EQ(reply.size(), 7 + 34u);
    EXPECT_EQ(reply.substr(0, 7), "FMr07C0");
    std::vector<uint8_t> bytes = {0x07, 0xC0};
    for (size_t i = 0; i < 17; ++i) bytes.push_back(uint8_t(HexAt(reply, 7 + 2 * i, 2)));
    EXPECT_EQ(Crc8Maxim(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(bytes[2 + 12], 42);
    const std::string bad = FmrReply(0x07C0, data, true);
    bytes.back() = uint8_t(HexAt(bad, 39, 2));
    EXPECT_NE(Crc8Maxim(bytes.data(), bytes.size()), 0);
}

TEST(CcdLines, ShutterTableLayout) {
    const std::string t = TsrReply({{35, 42}, {36, 43}}, {4, 4});
    EXPECT_EQ(t, "TSrR02C02Z4Z4:0023002A0024002B:" + HexN(Sum("0023002A0024002B"), 8) + ":");
    EXPECT_EQ(t[3], 'R');
    EXPECT_EQ(t[6], 'C');
}

TEST(CcdLines, LogRecordsAndErrorSets) {
    // The action record of the decoder's example: power on from "automatic".
    EXPECT_EQ(ActionLogRecord(3600, 0, 0xA0, 0, 1, {1, 0, 0, 0}), "00000E1000A0000101000000");
    EXPECT_EQ(ErrorLogRecord(3600, 2, 3, 500, 0x51, ErrorBits("0,63")), "00000E1002037D510100000000000080");
    EXPECT_EQ(ErrorSetHex(uint64_t(1) << 45), "0000000000200000");
    EXPECT_EQ(ErrorBits("3, 57,x,64"), (uint64_t(1) << 3) | (uint64_t(1) << 57));
}

}  // namespace
}  // namespace vsim::ccd
