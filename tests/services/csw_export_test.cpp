/*
 * Builds measurement records in memory, exports them through the raw and text writers, and checks
 * the bytes read back from a temporary directory. The raw test asserts the file size first, so the
 * fixed offsets it then decodes with U32 lie inside the data. Range classes, rate classes and the
 * six-byte real encoding are called directly, without a file.
 */
#include "services/csw_export.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/winerror.h"
#include "services/export_fixture.h"
#include "support/test_support.h"

using exptest::Record;
using exptest::W;

namespace {

// Joins four bytes, lowest first, so neither host byte order nor an unaligned offset such as 26
// matters. The uint8_t casts keep a signed char of 0x80 or more from spreading its sign over the
// higher bytes.
uint32_t U32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

TEST(CswExport, RawFileOfTenHertzPlot) {
    vtest::TempDir tmp;
    Record r;
    r.Texts();
    wcscpy(r.md.analysis.SampleID, L"A sample id of thirty chars!!!");
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    std::vector<double> x(6001), y(6001);
    for (int i = 0; i <= 6000; ++i) {
        x[i] = i / 600.0;
        y[i] = (i % 100) * 1.5;  // largest 148.5: range 156
    }
    r.Plot(L"A", L"mV", x, y);
    const std::string path = tmp.file("run.raw");
    ASSERT_EQ(0, EXP_WriteCswRaw(W(path).c_str(), &r.md));
    const std::string b = vtest::ReadFileBytes(path);
    // 256 header bytes plus 6000 four-byte samples, one fewer than the 6001 points passed in.
    ASSERT_EQ(256u + 24000u, b.size());
    uint32_t sum = 0;
    // The 64 header words must add up to zero modulo 2^32.
    for (int i = 0; i < 64; ++i) sum += U32(b, 4 * i);
    EXPECT_EQ(0u, sum);
    EXPECT_EQ(0x0410A55Au, U32(b, 0));
    EXPECT_EQ(uint32_t(-100), U32(b, 16));
    EXPECT_EQ(10u, U32(b, 26));
    EXPECT_EQ(std::string("\x81\0\0\0\0\0", 6), b.substr(50, 6));
    // A length byte precedes the text; the 30-character id is cut to 20.
    EXPECT_EQ(20, b[157]);
    EXPECT_EQ("A sample id of thirt", b.substr(158, 20));
    EXPECT_EQ(7, b[8]);
    EXPECT_EQ(0x7FFFFu, U32(b, 256));  // y = 0
    // Sample 1 = 1.5 mV at range 156.
    EXPECT_EQ(0x7FFFFu + uint32_t(1.5 / (156 * 1.9073486328125e-6) + 0.5), U32(b, 260));
}

TEST(CswExport, ClassesAndReal48) {
    const double a[] = {156.0}, b[] = {-156.1}, c[] = {2000};
    EXPECT_EQ(156, EXP_CswRangeClass(1, a));
    // The sign is ignored, and a magnitude just over 156 moves up to class 1250.
    EXPECT_EQ(1250, EXP_CswRangeClass(1, b));
    EXPECT_EQ(10000, EXP_CswRangeClass(1, c));
    EXPECT_EQ(1250, EXP_CswRangeClass(0, nullptr));
    const double x[] = {0, 1.0 / 60};  // 2 points in 1 s
    EXPECT_EQ(10, EXP_CswRateClass(2, x));
    uint8_t out[8];
    EXPECT_EQ(0, EXP_DoubleToReal48(1.0, out));
    EXPECT_EQ(0, memcmp(out, "\x81\0\0\0\0\0", 6));
    EXPECT_EQ(0, EXP_DoubleToReal48(-3.0, out));  // 1.5 * 2^1
    EXPECT_EQ(0x82, out[0]);
    // Sign bit 0x80 plus 0x40, the half in 1.5.
    EXPECT_EQ(0xC0, out[5]);
    EXPECT_EQ(1, EXP_DoubleToReal48(0.5, out));
}

TEST(CswExport, TextUsesLastSelectedPlot) {
    vtest::TempDir tmp;
    Record r;
    r.Texts();
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    r.Plot(L"one", L"mV", {0, 1}, {1, 1});
    r.Plot(L"two", L"mV", {0, 1}, {2, 2}, false);
    r.Plot(L"three", L"mV", {0, 1}, {3, 4});
    const std::string path = tmp.file("csw.txt");
    ASSERT_EQ(0, EXP_WriteCswText(W(path).c_str(), &r.md, 1, 0));
    const std::string t = vtest::ReadFileBytes(path);
    EXPECT_EQ(0u, t.find("Analyst : Jo Doe\r\nSampleID : S 1 \xFC\r\nSample : Blank run\r\n"
                         "Sample Injected : 7.3.2026 14:05:09\r\nRetention Unit : Seconds\r\n"));
    EXPECT_NE(std::string::npos, t.find("[Min.]\t[mV]\r\n0.000000000000\t3.000000000000\r\n1.000000000000\t4.0"));
    // /dev/full opens normally but refuses the data, so the error has to come from writing, not
    // opening.
    EXPECT_EQ(ERROR_DISK_FULL, EXP_WriteCswText(L"/dev/full", &r.md, 1, 0));
    EXPECT_EQ(2, EXP_WriteCswRaw(W(tmp.file("no/x.raw")).c_str(), &r.md));
}

TEST(CswExport, BothFilesReplaceALinkAtTheTarget) {
    vtest::TempDir tmp;
    Record r;
    r.Texts();
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    r.Plot(L"three", L"mV", {0, 1}, {3, 4});
    const std::string text = tmp.file("csw.txt"), raw = tmp.file("csw.raw");
    vtest::ExpectSavesNeverFollowLinks(
        text, [&] { return EXP_WriteCswText(W(text).c_str(), &r.md, 1, 0) == 0; },
        [&] { return vtest::ReadFileBytes(text).rfind("Analyst : ", 0) == 0; });
    vtest::ExpectSavesNeverFollowLinks(
        raw, [&] { return EXP_WriteCswRaw(W(raw).c_str(), &r.md) == 0; },
        [&] { return vtest::ReadFileBytes(raw).size() > 256; });
    EXPECT_EQ(ERROR_DISK_FULL, EXP_WriteCswRaw(L"/dev/full", &r.md));
}

}  // namespace
