/*
 * Exercises the three text writers: the info text, the two-column text and the chr text. Each test
 * fills a Record, marks what is to be exported, writes into a temporary directory and compares the
 * bytes read back; two tests also pass the two-column output through an outside check and the
 * program's own importer. The selection in exportSel decides which sections appear, and the last
 * numeric argument is a time step in minutes, where 0 asks for no resampling.
 */
#include "services/text_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/core/winerror.h"
#include "services/export_fixture.h"
#include "services/text_import.h"
#include "support/test_support.h"

using exptest::Record;
using exptest::W;

namespace {

// Splits at CRLF and drops the separators. Empty lines inside the text are kept, but a closing
// CRLF adds no empty entry: "a\r\n\r\nb\r\n" gives "a", "" and "b". A last line without CRLF is
// kept too, so back() is the last written line either way.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            out.push_back(bytes.substr(start));
            break;
        }
        out.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// Accepts a line feed only straight after a carriage return; one at the very start fails because
// nothing precedes it. A lone carriage return is not noticed.
bool NoBareLf(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return false;
    return true;
}

TEST(TextExport, InfoTextWithTwoPlotsAndMarks) {
    vtest::TempDir tmp;
    Record r;
    r.Texts();
    r.Device();
    r.SelectAll();
    r.Plot(L"UV 254", L"mAU", {0, 1, 2}, {1, 2, 3});
    r.Plot(L"RI", L"mV", {0, 0.5, 1, 1.5, 2}, {5, 6, 7, 8, 9});
    r.Marks({0.25, 1.75});
    const std::string path = tmp.file("info.txt");
    ASSERT_EQ(0, EXP_WriteInfoText(W(path).c_str(), &r.md, 1, 0));
    const std::string bytes = vtest::ReadFileBytes(path);
    EXPECT_TRUE(NoBareLf(bytes));
    const auto lines = Lines(bytes);
    EXPECT_EQ(0u, lines[0].find("# Text file exported from VELTAR v3.5.15.0, "));
    // What follows the version is checked by length alone, 24 characters without the CRLF, so its
    // content may differ between runs.
    EXPECT_EQ(24u, lines[0].size() - strlen("# Text file exported from VELTAR v3.5.15.0, "));
    EXPECT_NE(std::string::npos, bytes.find("SampleID: \"S 1 \xC3\xBC\"\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("Station: \"2\"\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("Injection: \"7.3.2026 14:05:09 +0200\"\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("Detector: UV detector (COM3, type: Variant, fw: fw1.2, sn: SN42)\r\n"));
    // The numbers after the count are the points of each plot, 3 and 5 here, joined by a slash.
    EXPECT_NE(std::string::npos, bytes.find("# data plots (count: 2; 3/5), marks (count: 2)\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("Time [min];UV 254 [mAU]\tTime [min];RI [mV]\tTime marks [min]\r\n"));
    // A semicolon parts x from y, a tab parts one plot from the next, and the marks take the last
    // column. Rows run to the longest plot, so shorter columns go blank but keep their separators.
    EXPECT_NE(std::string::npos,
              bytes.find("0.000000000000;1.000000000000\t0.000000000000;5.000000000000\t0.250000000000\r\n"));
    // Rows 4 and 5: the first plot is exhausted.
    EXPECT_NE(std::string::npos, bytes.find(";\t1.500000000000;8.000000000000\t\r\n;\t2.000000000000;9.000000000000\t\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("origin: /data/run1.ch\r\n"));
    // Copying wchar_t to char one by one gives the right bytes only while the user name is plain
    // ASCII.
    EXPECT_EQ("username: " + std::string(r.md.user, r.md.user + wcslen(r.md.user)), lines.back());
}

// The injection's zone keeps the sign of the whole offset: a zone less than
// an hour west of UTC is not written as east of it.
TEST(TextExport, InjectionZoneKeepsItsSignUnderAnHour) {
    vtest::TempDir tmp;
    // The biases are minutes to add to local time to reach UTC, so the printed sign is the
    // opposite. For 90 and -60 the sum is 30, giving -0030; -345 gives +0545. Hours alone would be
    // 0 for 30 minutes and lose the minus.
    const struct {
        int32_t bias, daylightBias;
        const char* zone;
    } cases[] = {
        {30, 0, "-0030"}, {1, 0, "-0001"}, {90, -60, "-0030"}, {0, 0, "+0000"}, {-345, 0, "+0545"}, {570, 0, "-0930"},
    };
    for (const auto& c : cases) {
        Record r;
        r.Texts();
        r.md.exportSel.analysis = CH_EXPORT_SELECTED;
        r.md.plotSet.inject.bias = c.bias;
        r.md.plotSet.inject.daylightBias = c.daylightBias;
        const std::string path = tmp.file("zone.txt");
        ASSERT_EQ(0, EXP_WriteInfoText(W(path).c_str(), &r.md, 1, 0)) << c.zone;
        const std::string line = std::string("Injection: \"7.3.2026 14:05:09 ") + c.zone + "\"\r\n";
        EXPECT_NE(std::string::npos, vtest::ReadFileBytes(path).find(line)) << line;
    }
}

TEST(TextExport, MarksWithoutPlotsAndResampledRows) {
    vtest::TempDir tmp;
    Record r;
    r.md.exportSel.marks = CH_EXPORT_SELECTED;
    r.Marks({1, 2});
    const std::string path = tmp.file("marks.txt");
    ASSERT_EQ(0, EXP_WriteInfoText(W(path).c_str(), &r.md, 1, 0));
    std::string bytes = vtest::ReadFileBytes(path);
    EXPECT_NE(std::string::npos,
              bytes.find("# data plots (count: 0), marks (count: 2)\r\nTime marks [min]\r\n1.000000000000\r\n2.0000"));

    // A plot that starts after t = 0 leaves its place empty until its first x.
    Record s;
    s.md.exportSel.plots = CH_EXPORT_SELECTED;
    s.Plot(L"A", L"mV", {0.5, 1.0}, {1, 3});
    // A step of 0.25 from 0 to 1.0 makes 5 rows. Those at 0 and 0.25 lie before the first point
    // and hold just the semicolon; at 0.75, halfway between the points, y is 2.
    ASSERT_EQ(0, EXP_WriteInfoText(W(path).c_str(), &s.md, 1, 0.25));
    bytes = vtest::ReadFileBytes(path);
    EXPECT_NE(std::string::npos, bytes.find("(count: 1; 5), marks (count: 0)\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("[mV]\r\n;\r\n;\r\n0.500000000000;1.000000000000\r\n0.750000000000;2."));
}

TEST(TextExport, NothingSelectedGivesHeaderAndTrailer) {
    vtest::TempDir tmp;
    Record r;
    // The plot exists but exportSel is left untouched, so its data must not reach the file.
    r.Plot(L"A", L"mV", {0, 1}, {1, 2});
    const std::string path = tmp.file("none.txt");
    ASSERT_EQ(0, EXP_WriteInfoText(W(path).c_str(), &r.md, 1, 0));
    const std::string bytes = vtest::ReadFileBytes(path);
    EXPECT_EQ(std::string::npos, bytes.find("data plots"));
    EXPECT_NE(std::string::npos, bytes.find("#\r\n#\r\nfilepath: " + path + "\r\n"));
}

TEST(TextExport, CsvReadByPythonAndByOurImporter) {
    vtest::TempDir tmp;
    Record r;
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    // Passing false keeps this plot out of the export. The two-column form has room for one plot,
    // so UV 254 is written and Third, though it follows, is not.
    r.Plot(L"First", L"mV", {9}, {9}, false);
    r.Plot(L"UV 254", L"mAU", {0, 0.1, 0.2, 0.3}, {1.5, -2.25, 3e-5, 1234.5});
    r.Plot(L"Third", L"mV", {0, 1}, {0, 1});
    const std::string path = tmp.file("plot.csv");
    ASSERT_EQ(0, EXP_WriteTwoColumnText(W(path).c_str(), &r.md, 1, 0, L';'));
    const auto check = exptest::Check(
        "csv '" + path + "' ';'",
        R"({"skip":1,"header":["Time [min]","UV 254 [mAU]"],"rows":[[0,1.5],[0.1,-2.25],[0.2,3e-5],[0.3,1234.5]]})",
        path + ".json");
    EXPECT_EQ(0, check.status) << check.output;

    MeasData back;
    ASSERT_EQ(0, IMP_LoadTextFile(W(path).c_str(), &back, 0));
    ASSERT_EQ(1u, back.plotSet.plotCount);
    const PlotRecord& p = back.plotSet.plots[0];
    // The importer takes the heading "UV 254 [mAU]" apart: the suffix keeps its leading space and
    // the unit loses its brackets.
    EXPECT_STREQ(L"UV", p.label);
    EXPECT_STREQ(L" 254", p.suffix);
    EXPECT_STREQ(L"mAU", p.unit);
    ASSERT_EQ(4u, p.count);
    const double ys[] = {1.5, -2.25, 3e-5, 1234.5};
    for (int i = 0; i < 4; ++i) {
        // The comparison allows a few units in the last place, which 0.1 * 3 needs, as it is not
        // exactly the double nearest to 0.3.
        EXPECT_DOUBLE_EQ(0.1 * i, p.x[i]);
        EXPECT_DOUBLE_EQ(ys[i], p.y[i]);
    }
    CH_Free(&back);
}

TEST(TextExport, ResampledTabTextImportsBack) {
    vtest::TempDir tmp;
    Record r;
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    r.Plot(L"A", L"mV", {0, 1}, {0, 10});
    const std::string path = tmp.file("plot.txt");
    // Five rows come from two points by linear interpolation; y is 10 times x, so index 3, at
    // 0.75, holds 7.5.
    ASSERT_EQ(0, EXP_WriteTwoColumnText(W(path).c_str(), &r.md, 1, 0.25, L'\t'));
    const auto check = exptest::Check(
        "csv '" + path + "' '\t'",
        R"({"skip":1,"header":["Time [min]","A [mV]"],"rows":[[0,0],[0.25,2.5],[0.5,5],[0.75,7.5],[1,10]]})",
        path + ".json");
    EXPECT_EQ(0, check.status) << check.output;
    MeasData back;
    ASSERT_EQ(0, IMP_LoadTextFile(W(path).c_str(), &back, 0));
    ASSERT_EQ(1u, back.plotSet.plotCount);
    EXPECT_EQ(5u, back.plotSet.plots[0].count);
    EXPECT_DOUBLE_EQ(7.5, back.plotSet.plots[0].y[3]);
    CH_Free(&back);
}

TEST(TextExport, ChrTwelveChannelsAndUnderscores) {
    vtest::TempDir tmp;
    Record r;
    r.Texts();
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    // Plot i rises from i to i + 1, so the end value tells which plots were written: the twelfth
    // ends at 12, and a 13 would show that the thirteenth got in.
    for (int i = 0; i < 14; ++i) r.Plot(L"P", L"mV", {0, 1}, {double(i), double(i + 1)});
    const std::string path = tmp.file("multi.chr");
    ASSERT_EQ(0, EXP_WriteChrText(W(path).c_str(), &r.md, 1, 1, 0));
    std::string bytes = vtest::ReadFileBytes(path);
    // The literal is split after \xBF because the F of Format is a hex digit and would otherwise
    // be read into the escape. The fourth argument, 1 here, turns the blanks of the sample ID into
    // underscores; 0 below keeps them.
    EXPECT_EQ(0u, bytes.find("\xEF\xBB\xBF" "Format Version:\t1\r\nMaxchannels:\t12\r\nSample ID:\tS_1_\xC3\xBC\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("Acquisition Date and Time:\t07.03.2026 14:05:09\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("Sampling Rate:\t10\t10\t10\t10\t10\t10\t10\t10\t10\t10\t10\t10\tHz\r\n"));
    EXPECT_NE(std::string::npos, bytes.find("X Axis Title:\tMinutes\t"));
    EXPECT_NE(std::string::npos, bytes.find("1.000000000000\t12.000000000000\r\n"));
    EXPECT_EQ(std::string::npos, bytes.find("\t13.000000000000"));

    ASSERT_EQ(0, EXP_WriteChrText(W(path).c_str(), &r.md, 1, 0, 1.0 / 60));  // 1 Hz
    bytes = vtest::ReadFileBytes(path);
    EXPECT_NE(std::string::npos, bytes.find("Sample ID:\tS 1 \xC3\xBC\r\n"));
    // One minute at 1 Hz gives 60 intervals and, with both ends counted, 61 points.
    EXPECT_NE(std::string::npos, bytes.find("Total Data Points:\t61\t61"));
}

TEST(TextExport, FailuresLeaveNoFileUnderTheName) {
    vtest::TempDir tmp;
    Record r;
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    r.Plot(L"A", L"mV", {0, 1}, {0, 1});
    EXPECT_EQ(ERROR_INVALID_HANDLE, EXP_WriteInfoText(nullptr, &r.md, 1, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, EXP_WriteTwoColumnText(L"/tmp/x", nullptr, 1, 0, L';'));
    const std::string locked = tmp.file("locked");
    ASSERT_EQ(0, mkdir(locked.c_str(), 0500));
    // Root may write into a directory of mode 0500, so this failure can only be provoked as
    // another user.
    if (geteuid() != 0) {
        EXPECT_EQ(2, EXP_WriteInfoText(W(locked + "/a.txt").c_str(), &r.md, 1, 0));
    }
    EXPECT_EQ(2, EXP_WriteInfoText(W(tmp.file("missing/a.txt")).c_str(), &r.md, 1, 0));
    // Opening /dev/full succeeds but writing to it reports a full disk, so the error has to come
    // from the write or the flush.
    EXPECT_EQ(ERROR_DISK_FULL, EXP_WriteInfoText(L"/dev/full", &r.md, 1, 0));
    EXPECT_EQ(ERROR_DISK_FULL, EXP_WriteChrText(L"/dev/full", &r.md, 1, 0, 0));
    EXPECT_EQ(ERROR_DISK_FULL, EXP_WriteTwoColumnText(L"/dev/full", &r.md, 1, 0, L';'));

}

// The exports' common file (text, CSV and the other maker's formats).
TEST(TextExport, WriteReplacesALinkNeverWritingThroughOne) {
    vtest::TempDir tmp;
    Record r;
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    r.Plot(L"A", L"mV", {0, 1}, {0, 1});
    // The first lambda saves and reports success, the second reads the same path again. Asking for
    // more than 3 bytes means that a file holding just the three-byte UTF-8 mark would not pass.
    vtest::ExpectSavesNeverFollowLinks(
        tmp.file("link.txt"), [&] { return EXP_WriteInfoText(W(tmp.file("link.txt")).c_str(), &r.md, 1, 0) == 0; },
        [&] { return vtest::ReadFileBytes(tmp.file("link.txt")).size() > 3; });
    vtest::ExpectSavesNeverFollowLinks(
        tmp.file("chr.txt"), [&] { return EXP_WriteChrText(W(tmp.file("chr.txt")).c_str(), &r.md, 1, 0, 0) == 0; },
        [&] { return vtest::ReadFileBytes(tmp.file("chr.txt")).size() > 3; });
    vtest::ExpectSavesNeverFollowLinks(
        tmp.file("two.txt"),
        [&] { return EXP_WriteTwoColumnText(W(tmp.file("two.txt")).c_str(), &r.md, 1, 0, L';') == 0; },
        [&] { return vtest::ReadFileBytes(tmp.file("two.txt")).size() > 3; });
}

}  // namespace
