/*
 * Checks the text importer end to end: literal bytes go into a file in a temporary folder, Load
 * passes it to IMP_LoadTextFile, and the plots are read back from the MeasData held by Imported.
 * The cases cover column splitting, number and time formats, headers, appending, growth and
 * malformed content. Time values are expected in minutes whatever the input unit. A result of 0
 * does not promise any plots, so result and plot count are checked separately.
 */
#include "services/text_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/winerror.h"
#include "services/export_fixture.h"
#include "support/test_support.h"

using exptest::W;

namespace {

// Owns what a load allocates. The record starts zeroed because CH_Free also runs on it when a load
// failed or gave no plots, and a second Load with append set can add to the same object.
struct Imported {
    MeasData md{};
    ~Imported() { CH_Free(&md); }
};

// Writes in binary mode so that line ends, odd bytes and zero bytes reach the importer unchanged.
// The default file name matters: the sample ID is expected to be its stem, "in" for in.txt.
int Load(const vtest::TempDir& tmp, const std::string& content, Imported& out, int append = 0,
         const char* name = "in.txt") {
    const std::string path = tmp.file(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the importer opens the file.
    std::ofstream(path, std::ios::binary) << content;
    return IMP_LoadTextFile(W(path).c_str(), &out.md, append);
}

TEST(TextImport, HeaderNamesUnitsAndSeparators) {
    vtest::TempDir tmp;
    Imported a;
    ASSERT_EQ(0, Load(tmp, "# comment\r\nTime [min];UV 254 [mAU]\r\n0.5;12.5\r\n1;13\r\n", a));
    ASSERT_EQ(1u, a.md.plotSet.plotCount);
    const PlotRecord& p = a.md.plotSet.plots[0];
    EXPECT_STREQ(L"UV", p.label);
    // The suffix keeps its leading blank, so that label and suffix joined give the legend: "UV"
    // and " 254" make "UV 254".
    EXPECT_STREQ(L" 254", p.suffix);
    EXPECT_STREQ(L"UV 254", p.legend);
    EXPECT_STREQ(L"mAU", p.unit);
    EXPECT_STREQ(UNIT_QuantityOfUnit(L"mAU"), p.quantity);
    EXPECT_EQ(2u, p.count);
    EXPECT_DOUBLE_EQ(13, p.y[1]);
    EXPECT_EQ(12u, a.md.plotSet.status);
    EXPECT_STREQ(L"in", a.md.analysis.SampleID);
    EXPECT_DOUBLE_EQ(1.0, a.md.analysisTime);

    Imported b;
    // With semicolons between the columns the comma is the decimal sign, so 0,5;12,3 is the pair
    // 0.5 and 12.3. Without a header the name falls back to "Signal" and " 2", the signal being
    // the second column.
    ASSERT_EQ(0, Load(tmp, "0,5;12,3\n1,5;13,3\n", b));
    ASSERT_EQ(1u, b.md.plotSet.plotCount);
    EXPECT_DOUBLE_EQ(1.5, b.md.plotSet.plots[0].x[1]);
    EXPECT_DOUBLE_EQ(12.3, b.md.plotSet.plots[0].y[0]);
    EXPECT_STREQ(L"Signal", b.md.plotSet.plots[0].label);
    EXPECT_STREQ(L" 2", b.md.plotSet.plots[0].suffix);

    Imported c;
    // With no semicolon or tab the comma separates columns, so each line has three of them: one
    // time and two signals.
    ASSERT_EQ(0, Load(tmp, "0.5,12.3,1\n1.5,13.3,2\n", c));
    ASSERT_EQ(2u, c.md.plotSet.plotCount);
    EXPECT_DOUBLE_EQ(13.3, c.md.plotSet.plots[0].y[1]);
    EXPECT_DOUBLE_EQ(2, c.md.plotSet.plots[1].y[1]);
}

TEST(TextImport, ClockTimesAndSeconds) {
    vtest::TempDir tmp;
    Imported a;
    ASSERT_EQ(0, Load(tmp, "1:30;1\n1:02:03;2\n0:01.250;3\n0:01.5;4\n", a));
    const PlotRecord& p = a.md.plotSet.plots[0];
    ASSERT_EQ(4u, p.count);
    EXPECT_DOUBLE_EQ(1.5, p.x[0]);
    EXPECT_DOUBLE_EQ(62.05, p.x[1]);
    // Digits after the point count as milliseconds: .250 adds 250/60000 min and .5 adds 5/60000
    // min.
    EXPECT_DOUBLE_EQ(1.0 / 60 + 250.0 / 60000, p.x[2]);
    EXPECT_DOUBLE_EQ(1.0 / 60 + 5.0 / 60000, p.x[3]);

    Imported s;
    ASSERT_EQ(0, Load(tmp, "Time [s]\tA [mV]\n30\t1\n90\t2\n", s));
    EXPECT_DOUBLE_EQ(0.5, s.md.plotSet.plots[0].x[0]);
    EXPECT_DOUBLE_EQ(1.5, s.md.plotSet.plots[0].x[1]);
}

// The header is the last line with text before the numbers and the data
// begin with the first agreeing numeric line: blank and comment lines, in
// any place and with either line end, count for neither.
TEST(TextImport, BlankAndCommentLinesCountForNeitherHeaderNorData) {
    vtest::TempDir tmp;
    struct Case {
        const char* name;
        std::string content;
        const wchar_t* label;
        const wchar_t* unit;
        // Expected values after conversion, so a file in seconds with 30 and 90 has x of 0.5 and
        // 1.5.
        std::vector<double> x, y;
    } cases[] = {
        {"blank between the first data lines", "Time [min];UV [mAU]\n0.5;1\n\n1;2\n1.5;3\n", L"UV", L"mAU",
         {0.5, 1, 1.5}, {1, 2, 3}},
        {"blank between header and data", "Time [s];A [mV]\n\n30;1\n90;2\n", L"A", L"mV", {0.5, 1.5}, {1, 2}},
        {"blanks in both places", "Time [s];A [mV]\n\n\n30;1\n\n90;2\n", L"A", L"mV", {0.5, 1.5}, {1, 2}},
        {"comment between the first data lines", "Time [s];A [mV]\n30;1\n# paused\n90;2\n120;3\n", L"A", L"mV",
         {0.5, 1.5, 2}, {1, 2, 3}},
        {"comment between header and data", "Time [s];A [mV]\n# as measured\n30;1\n90;2\n", L"A", L"mV",
         {0.5, 1.5}, {1, 2}},
        {"indented comment and blank of spaces", "Time [s];A [mV]\n  # note\n \t \n30;1\n90;2\n", L"A", L"mV",
         {0.5, 1.5}, {1, 2}},
        {"several header-like lines", "# run 7\nTime [min];B [uA]\nTime [s];A [mV]\n\n# end of header\n30;1\n90;2\n",
         L"A", L"mV", {0.5, 1.5}, {1, 2}},
        {"crlf with blanks and comments", "Time [s];A [mV]\r\n\r\n# c\r\n30;1\r\n\r\n90;2\r\n", L"A", L"mV",
         {0.5, 1.5}, {1, 2}},
        {"tabs and a comment between the data lines", "Time [s]\tA [mV]\n30\t1\n#\n90\t2\n", L"A", L"mV",
         {0.5, 1.5}, {1, 2}},
        // A line with text is the header even when it is no header at all:
        // its single cell does not fit, the defaults stay (minutes, "Signal").
        {"text line between header and data", "Time [s];A [mV]\nbench 2\n30;1\n90;2\n", L"Signal", L"mV",
         {30, 90}, {1, 2}},
    };
    for (const Case& c : cases) {
        Imported a;
        ASSERT_EQ(0, Load(tmp, c.content, a)) << c.name;
        ASSERT_EQ(1u, a.md.plotSet.plotCount) << c.name;
        const PlotRecord& p = a.md.plotSet.plots[0];
        EXPECT_STREQ(c.label, p.label) << c.name;
        EXPECT_STREQ(c.unit, p.unit) << c.name;
        EXPECT_EQ(c.x.size(), p.count) << c.name;
        // The count check above does not stop the test, so the loop is bounded by both sizes to
        // stay inside the imported arrays when they differ.
        for (size_t i = 0; i < c.x.size() && i < p.count; ++i) {
            EXPECT_DOUBLE_EQ(c.x[i], p.x[i]) << c.name << " " << i;
            EXPECT_DOUBLE_EQ(c.y[i], p.y[i]) << c.name << " " << i;
        }
    }
}

TEST(TextImport, AppendContinuesStyles) {
    vtest::TempDir tmp;
    Imported a;
    std::string many = "t";
    for (int i = 0; i < 16; ++i) many += ";c";
    many += "\n";
    // Two rows are needed, since a header with one data line gives no plots.
    for (int r = 0; r < 2; ++r) {
        many += std::to_string(r);
        for (int i = 0; i < 16; ++i) many += ";" + std::to_string(i);
        many += "\n";
    }
    ASSERT_EQ(0, Load(tmp, many, a));
    ASSERT_EQ(16u, a.md.plotSet.plotCount);
    ASSERT_EQ(0, Load(tmp, "0;1\n1;2\n", a, 1, "second.txt"));
    ASSERT_EQ(17u, a.md.plotSet.plotCount);
    // With 16 plots already there, the appended one gets index 16 and the same style as plot 0,
    // compared byte for byte.
    EXPECT_EQ(0, memcmp(&a.md.plotSet.plots[0].style, &a.md.plotSet.plots[16].style, sizeof(GraphPlotStyle)));
    EXPECT_DOUBLE_EQ(2, a.md.plotSet.plots[16].y[1]);
}

TEST(TextImport, GrowsPastTheFirstBuffer) {
    vtest::TempDir tmp;
    std::string text;
    for (int i = 0; i < 12000; ++i) text += std::to_string(i) + ";" + std::to_string(i * 2) + "\n";
    Imported a;
    ASSERT_EQ(0, Load(tmp, text, a));
    const PlotRecord& p = a.md.plotSet.plots[0];
    ASSERT_EQ(12000u, p.count);
    // x and y share one block with y directly behind the last x, so after growth the y values must
    // start at the final count, not at a spare capacity.
    EXPECT_EQ(p.x + p.count, p.y);
    EXPECT_DOUBLE_EQ(23998, p.y[11999]);
    EXPECT_DOUBLE_EQ(11999, p.x[11999]);
}

TEST(TextImport, BadInputGivesItsResultWithoutCrash) {
    vtest::TempDir tmp;
    struct Case {
        const char* name;
        // A std::string can hold zero bytes. The last case passes its length of 12, since building
        // it from the literal alone would stop at the first zero.
        std::string content;
        int result;
        uint32_t plots;
    } cases[] = {
        {"empty", "", 0, 0},
        {"single column", "1\n2\n3\n", IMP_ERROR_FORMAT, 0},
        {"header and one line", "Time;A\n1;2\n", 0, 0},
        {"missing columns", "0;1;2\n1;5\n2;6\n3;7;8\n", 0, 1},
        {"not numbers", "0;abc\n1;x1\n", 0, 1},
        {"mixed separators", "0;1\t2\n1,5\t3;4\n", 0, 1},
        // Pieces of 4095 bytes count as lines: two agree without a separator.
        {"huge line", std::string(20000, '7') + ";1\n" + std::string(9000, '1') + "\n", IMP_ERROR_FORMAT, 0},
        {"non utf-8 header", "T\xff [min];A\xfe\xfd [m\xc3V]\n0;1\n1;2\n", 0, 1},
        {"nul bytes", std::string("0;1\n\0;2\n1;3\n", 12), 0, 1},
    };
    for (const Case& c : cases) {
        Imported a;
        EXPECT_EQ(c.result, Load(tmp, c.content, a)) << c.name;
        EXPECT_EQ(c.plots, a.md.plotSet.plotCount) << c.name;
        for (uint32_t i = 0; i < a.md.plotSet.plotCount; ++i)
            EXPECT_GE(a.md.plotSet.plots[i].count, 1u) << c.name;
    }
    Imported a;
    EXPECT_EQ(2, IMP_LoadTextFile(W(tmp.file("none.txt")).c_str(), &a.md, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, IMP_LoadTextFile(nullptr, &a.md, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, IMP_LoadTextFile(L"x", nullptr, 0));
}

}  // namespace
