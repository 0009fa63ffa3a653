// The scan windows' pieces without a window: the text export byte for byte,
// the flagged points, where a channel's label stands and what it says, and
// the repair of a typed scan range.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drivers/ccd/ccd_scan.h"
#include "support/test_support.h"

namespace {

TEST(ScanExport, WritesTheHeaderAndOnePointALineWithCrLf) {
    vtest::TempDir tmp;
    const double x[] = {200, 201, 202};
    const double y[] = {12.5, -0.25, 1000.125};
    const uint8_t flags[] = {0, 2, 3};
    // The user's decimal comma must not reach the file.
    {
        const vtest::ProcessNumericLocale comma("de_DE.UTF-8");
        ASSERT_EQ(MOLA_ExportScan(tmp.wfile(L"abs.txt").c_str(), 3, x, y, flags, 0), 0);
        ASSERT_EQ(MOLA_ExportScan(tmp.wfile(L"int.txt").c_str(), 1, x, y, flags, 1), 0);
        ASSERT_EQ(MOLA_ExportScan(tmp.wfile(L"none.txt").c_str(), 0, nullptr, nullptr, nullptr, 3), 0);
    }
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("abs.txt")),
              "Wavelength [nm]\tAbsorbance [mV]\terror\r\n"
              "200\t12.500000000000\t0\r\n"
              "201\t-0.250000000000\t2\r\n"
              "202\t1000.125000000000\t3\r\n");
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("int.txt")),
              "Wavelength [nm]\tIntensity [%]\terror\r\n200\t12.500000000000\t0\r\n");
    // A scan of no points is the header alone (bit 0 picks the kind).
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("none.txt")), "Wavelength [nm]\tIntensity [%]\terror\r\n");
    // A file that cannot be made: 2, nothing written.
    EXPECT_EQ(MOLA_ExportScan(tmp.wfile(L"no/such/folder.txt").c_str(), 3, x, y, flags, 0), 2);
    EXPECT_EQ(MOLA_ExportScan(nullptr, 3, x, y, flags, 0), 2);
}

TEST(ScanView, SplitsTheFlaggedPointsByFlag) {
    static ScanView view{};
    const double x[] = {190, 191, 192, 193, 194};
    const double y[] = {1, 2, 3, 4, 5};
    const uint8_t flags[] = {1, 0, 3, 1, 2};
    view.flagPoints[2].count = 99;  // a previous scan's points go
    view.count = 5;
    view.x = x;
    view.y = y;
    view.flags = flags;
    MOLA_ScanSplitFlags(&view);
    ASSERT_EQ(view.flagPoints[0].count, 2u);
    EXPECT_EQ(view.flagPoints[0].x[1], 193);
    EXPECT_EQ(view.flagPoints[0].y[1], 4);
    ASSERT_EQ(view.flagPoints[1].count, 1u);
    EXPECT_EQ(view.flagPoints[1].x[0], 194);
    ASSERT_EQ(view.flagPoints[2].count, 1u);
    EXPECT_EQ(view.flagPoints[2].y[0], 3);
    // No scan shown: no markers.
    view.count = 0;
    view.x = view.y = nullptr;
    view.flags = nullptr;
    MOLA_ScanSplitFlags(&view);
    for (const ScanFlagPoints& f : view.flagPoints) EXPECT_EQ(f.count, 0u);
}

struct LabelCase {
    const char* name;
    bool scan;             // a scan over 200..400 nm shows
    double wavelength, current;
    uint32_t showBy;
    int upper, intensity;
    const wchar_t* text;
    double y;
    int align, xOffset, yOffset;
};

TEST(ScanView, LabelsStandBesideTheirPoints) {
    static ScanView view{};
    static double x[201], y[201];
    for (int i = 0; i <= 200; ++i) {
        x[i] = 200 + i;
        y[i] = i * 10.0;  // 2000 mAU at 400 nm
    }
    const LabelCase cases[] = {
        {"value from the scan", true, 254.7, 5, 2, 400, 0, L"540.00", 540, 0, 15, 15},
        {"outside the scan: the current value", true, 450, 5, 3, 600, 0, L"450; 5.00", 5, 0, 15, 15},
        {"no scan shown", false, 254, 33.333, 2, 400, 1, L"33.33", 33.333, 0, 15, 15},
        {"near the right end: left of the point", true, 390, 0, 1, 400, 0, L"390", 1900, 2 + 6, -15, -15},
        {"above 960 mAU: below the point", true, 300, 0, 1, 800, 0, L"300", 1000, 6, 15, -15},
        {"intensity above 96 %", false, 300, 97, 1, 800, 1, L"300", 97, 6, 15, -15},
        {"intensity at 96 % stays above", false, 300, 96, 1, 800, 1, L"300", 96, 0, 15, 15},
        {"none hides the label", true, 254, 0, 0, 400, 0, L"", 540, 0, 15, 15},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        view.count = c.scan ? 201 : 0;
        view.x = c.scan ? x : nullptr;
        view.y = c.scan ? y : nullptr;
        ScanLabel label{};
        MOLA_ScanLabelFor(&view, c.wavelength, c.current, c.showBy, c.upper, c.intensity, &label);
        EXPECT_STREQ(label.text, c.text);
        EXPECT_DOUBLE_EQ(label.x, c.wavelength);
        EXPECT_DOUBLE_EQ(label.y, c.y);
        EXPECT_EQ(label.align, c.align);
        EXPECT_EQ(label.xOffset, c.xOffset);
        EXPECT_EQ(label.yOffset, c.yOffset);
    }
}

struct RangeCase {
    const char* name;
    int editedMax;
    uint32_t min, max;
    uint32_t wantMin, wantMax;
};

TEST(ScanView, TypedRangesKeepTheMinimumBelowTheMaximum) {
    // A DAD400 model: upper limit 400; the edits hold 200..400.
    const RangeCase cases[] = {
        {"already in order", 0, 250, 300, 250, 300},
        {"minimum typed equal to the maximum", 0, 300, 300, 300, 301},
        {"minimum typed above the maximum", 0, 350, 300, 350, 351},
        {"minimum typed at the top edge", 0, 400, 350, 399, 400},
        {"both at the upper limit, minimum typed", 0, 400, 400, 399, 400},
        {"maximum typed equal to the minimum", 1, 300, 300, 299, 300},
        {"maximum typed at the bottom edge", 1, 250, 200, 200, 201},
        // The edit cannot go above the limit: the detector sorts the pair out.
        {"both at the upper limit, maximum typed", 1, 400, 400, 400, 400},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t min = c.min, max = c.max;
        MOLA_ScanRangeFix(c.editedMax, &min, &max, 400, 200, 400);
        EXPECT_EQ(min, c.wantMin);
        EXPECT_EQ(max, c.wantMax);
    }
}

}  // namespace
