// The mark table's values and copied text on a record with two plots, one of
// them converted to its display unit and scaled, and marks around the ends
// of the other.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "datawin/mark_table.h"
#include "datawin_support.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"

namespace {

using dwtest::Record;

// A table is built from a record, its numbers are checked against hand-worked values, and its text
// is then compared as a whole. The values lie mark by mark, with one entry per plot, so plot j of
// mark i is at i * plotCount + j. The expected text takes its numbers from the table, so the text
// comparison tests only layout and formatting. Each table that was built and each string buffer is
// freed at the end.
TEST(MarkTable, ValuesAndCopiedText) {
    Record r;
    std::wcscpy(r->path, L"/data/run 7.ch");
    dwtest::AddPlot(r.get(), L"Signal A", L"absorbance", L"AU", 21, 1.0, 0.1, [](double x) { return 10 * x; });
    dwtest::AddPlot(r.get(), L"Signal B", L"voltage", L"V", 6, 0.0, 1.0, [](double x) { return x; });
    PlotRecord& b = r->plotSet.plots[1];
    // The unit conversion comes first and the scaling second: the mark at 0.8 min reads 0.8 V,
    // becomes 800 mV and then 2 * 800 + 1 = 1601.
    b.display = UnitConversion{1, L"mV", 1000.0, 0.0, -3};
    b.sc_ym = 2;
    b.sc_yo = 1;
    // The first plot runs from 1.0 to 3.0 min. Marks at 0.95 and 3.05 lie 0.05 outside and take
    // its end values 10 and 30, while those at 0.8 and 3.2 lie 0.2 outside and get no value.
    dwtest::SetMarks(r.get(), {dwtest::Mark(MARK_EXTERNAL, 1, 0.8, 0x123456, L"far before"),
                               dwtest::Mark(2, 7, 0.95, 0x00FF00, L"near before"),
                               dwtest::Mark(MARK_NUMBERED, 2, 2.5, 0xFF, L"inside"),
                               dwtest::Mark(9, 12, 3.05, 0xABCDEF, L"near after"),
                               dwtest::Mark(9, 13, 3.2, 0, L"far after")});
    MarkTable t;
    ASSERT_EQ(SVT_BuildMarkTable(r.get(), &t), 0);
    ASSERT_EQ(t.markCount, 5u);
    ASSERT_EQ(t.plotCount, 2u);
    const double nan = std::nan("");
    const std::vector<double> wantA = {nan, 10, 25, 30, nan};  // end values hold for 0.1 min
    for (uint32_t i = 0; i < 5; i++) {
        double a = t.values[i * 2];
        // NaN stands for no value and compares unequal even to itself, so it needs its own test.
        if (std::isnan(wantA[i])) {
            EXPECT_TRUE(std::isnan(a)) << i;
        } else {
            EXPECT_NEAR(a, wantA[i], 1e-9) << i;
        }
        EXPECT_NEAR(t.values[i * 2 + 1], 2 * (r->plotSet.marks[i].time * 1000) + 1, 1e-6) << i;
    }
    StrBufW* text = UTL_CreateStrBufW(L"");
    ASSERT_EQ(SVT_MarkTableText(&t, text), 0);
    std::wstring want = L"Filename: /data/run 7.ch\r\n\r\nNo.\tTime\tType\tIndex\tColor\tComment\tSignal A\tSignal B\r\n";
    const wchar_t* types[] = {L"Ext", L"???", L"Man", L"Recycle-stop", L"Recycle-stop"};
    for (uint32_t i = 0; i < 5; i++) {
        const MarkRecord& m = r->plotSet.marks[i];
        wchar_t line[256];
        std::swprintf(line, 256, L"%u\t%.4f\t%ls\t%03u\t%06Xh\t%ls", i + 1, m.time, types[i], m.param, m.color,
                      m.comment);
        want += line;
        for (int j = 0; j < 2; j++) {
            double v = t.values[i * 2 + j];
            if (std::isnan(v)) {
                want += L"\t---";
            } else {
                std::swprintf(line, 256, L"\t%+.8f", v);
                want += line;
            }
        }
        want += L"\r\n";
    }
    EXPECT_EQ(std::wstring(UTL_GetStrBufTextW(text)), want);
    // Eight tab-separated columns per mark line with two plots.
    size_t line3 = want.find(L"3\t2.5000");
    std::wstring third = want.substr(line3, want.find(L"\r\n", line3) - line3);
    EXPECT_EQ(std::count(third.begin(), third.end(), L'\t'), 7);
    UTL_FreeStrBufW(text);
    SVT_FreeMarkTable(&t);
}

TEST(MarkTable, EmptyPartsAndNoRecord) {
    Record noMarks;
    dwtest::AddPlot(noMarks.get(), L"A", L"voltage", L"V", 3, 0, 1, [](double x) { return x; });
    MarkTable t;
    // A record without marks is not an error: the table succeeds with no value array, and its text
    // still has the file name line and the column headings.
    ASSERT_EQ(SVT_BuildMarkTable(noMarks.get(), &t), 0);
    EXPECT_EQ(t.markCount, 0u);
    EXPECT_EQ(t.values, nullptr);
    StrBufW* text = UTL_CreateStrBufW(L"");
    SVT_MarkTableText(&t, text);
    EXPECT_EQ(std::wstring(UTL_GetStrBufTextW(text)), L"Filename: \r\n\r\nNo.\tTime\tType\tIndex\tColor\tComment\tA\r\n");
    UTL_FreeStrBufW(text);
    SVT_FreeMarkTable(&t);
    EXPECT_EQ(SVT_BuildMarkTable(nullptr, &t), ERROR_INVALID_HANDLE);
    // Types without a name give the placeholder text, not a null pointer, so the result can go
    // straight into a row.
    const uint32_t unknown[] = {2, 3, 7, 11};
    for (uint32_t type : unknown) EXPECT_STREQ(SVT_MarkTypeText(type), L"???");
    EXPECT_STREQ(SVT_MarkTypeText(6), L"Frac-next");
    EXPECT_STREQ(SVT_MarkTypeText(10), L"Recycle-next");
}

}  // namespace
