// The absorbance validation on a recorded copy of the built-in pattern with a
// known offset, marks a known time after the pattern times, and records the
// tool must refuse.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datawin/absorbance_validation.h"
#include "datawin_support.h"
#include "devices/driver_registry.h"
#include "platform/core/winerror.h"

namespace {

using dwtest::Record;

// A ZELM detector of model "X" (second identification item) and a pump.
void ZelmDevices(MeasData* md, const wchar_t* model = L"x") {
    // The pump takes index 0 and the detector index 1, so a signal belongs to the detector only
    // when its plot carries device index 1. UnsuitableRecordsShowInvalidInput depends on this by
    // placing a signal on index 0.
    dwtest::SetDevices(md, 2);
    dwtest::SetDevice(md, 0, DEVT_PUMP, L"P1", L"");
    DevSnapshot& zelm = dwtest::SetDevice(md, 1, DEVT_DETECTOR, L"zelm", L"");
    // The model varies per test, so the list cannot be a literal.
    std::wstring id = std::wstring(L"ZELM 2") + L'\0' + model + L'\0' + L"1.2" + L'\0';
    // The identification is a list of zero-terminated items, so a plain string copy would stop
    // after "ZELM 2". The byte count covers the embedded zeros, and the extra character is the
    // string's own terminator, which closes the list with an empty item.
    std::memcpy(zelm.id, id.c_str(), (id.size() + 1) * sizeof(wchar_t));
}

// The recorded signal: the pattern plus 0.5 mV, one point per pattern time.
void AddSignal(MeasData* md, int device) {
    // Times are in minutes, so i / 60.0 puts the points one second apart, the last one at 299 /
    // 60.
    std::vector<double> x, y;
    for (int i = 0; i < SVT_PATTERN_COUNT; i++) {
        x.push_back(i / 60.0);
        y.push_back(SVT_PatternValue(i) + 0.5);
    }
    // A failing ASSERT here leaves only this helper. The calling test would go on with a record
    // that lacks the signal.
    ASSERT_EQ(CH_AddPlot(md, L"Absorbance", L"", L"Absorbance", L"absorbance", L"mV", nullptr, 1, x.size(), x.data(),
                         y.data()),
              0);
    // The new plot is the last one in the set, so it is reached through the count after the add
    // succeeded.
    md->plotSet.plots[md->plotSet.plotCount - 1].deviceIndex = device;
}

// Splits at each CR LF and keeps empty lines, so the indices used by the tests count blank lines
// too. Text after the last line end is dropped: "a\r\nb" gives only "a".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0, next;
    while ((next = text.find("\r\n", pos)) != std::string::npos) {
        out.push_back(text.substr(pos, next - pos));
        pos = next + 2;
    }
    return out;
}

// The format has to consume exactly one double. A result longer than 127 characters is cut to fit
// the buffer.
std::string Format(const char* format, double v) {
    char b[128];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

// Population-free spread of the values around their mean over divisor.
double Spread(const std::vector<double>& v, double divisor) {
    // The mean is taken over the number of values, while the divisor applies only to the squared
    // deviations. For 0.5 and 0.1 with divisor 1 the mean is 0.3, the squares add up to 0.08 and
    // the result is about 0.283. The list must not be empty.
    double mean = 0;
    for (double d : v) mean += d;
    mean /= v.size();
    double sq = 0;
    for (double d : v) sq += (d - mean) * (d - mean);
    return std::sqrt(sq / divisor);
}

TEST(AbsorbanceStats, IntervalsAndOffsets) {
    const double values[] = {0, 1, 3, 6};
    double mn, mx, mean, sd;
    ASSERT_EQ(SVT_IntervalStatsChecked(4, values, &mn, &mx, &mean, &sd), 1);
    EXPECT_EQ(mn, 1);
    EXPECT_EQ(mx, 3);
    EXPECT_EQ(mean, 2);
    EXPECT_DOUBLE_EQ(sd, 1.0);  // intervals 1, 2, 3 around 2 over n - 2
    // A single value has no interval, so the call reports 0, as it does for a null array.
    EXPECT_EQ(SVT_IntervalStatsChecked(1, values, &mn, &mx, &mean, &sd), 0);
    EXPECT_EQ(SVT_IntervalStatsChecked(4, nullptr, &mn, &mx, &mean, &sd), 0);

    std::vector<MarkRecord> marks(3);
    const double ref[] = {1, 2};
    // The offsets are 1.5 - 1 = 0.5 and 2.1 - 2, about 0.1. The expected values repeat the
    // subtraction because EXPECT_EQ compares exactly and 2.1 - 2 is not the double nearest to 0.1.
    marks[0].time = 1.5;
    marks[1].time = 2.1;
    marks[2].time = 99;  // beyond the reference times: not compared
    ASSERT_EQ(SVT_OffsetStatsChecked(3, marks.data(), 2, ref, &mn, &mx, &mean, &sd), 1);
    EXPECT_EQ(mn, 2.1 - 2);
    EXPECT_EQ(mx, 0.5);
    EXPECT_DOUBLE_EQ(mean, (0.5 + (2.1 - 2)) / 2);
    EXPECT_DOUBLE_EQ(sd, Spread({0.5, 2.1 - 2}, 1));
    EXPECT_EQ(SVT_OffsetStatsChecked(0, marks.data(), 2, ref, &mn, &mx, &mean, &sd), 0);
}

TEST(AbsorbanceStats, PatternAndStaircase) {
    EXPECT_EQ(SVT_PatternValue(97), 1098.24);
    EXPECT_EQ(SVT_PatternValue(200), 405.123);
    EXPECT_EQ(SVT_PatternValue(237), 687.687);
    EXPECT_EQ(SVT_PatternValue(286), -22.033);
    // Index 300 lies just past the steps 0 to 299 and reads as 0.
    EXPECT_EQ(SVT_PatternValue(300), 0);
    std::vector<double> t(600), v(600);
    SVT_PatternStaircase(t.data(), v.data());
    for (int i = 0; i < 300; i++) {
        // Each step yields two points with the same value, one at its start and one at its end.
        // Step 97 runs from 1.61667 to 1.63333 min at 1098.24, and step 98 starts at the time
        // where it ends.
        EXPECT_EQ(t[2 * i], i / 60.0);
        EXPECT_EQ(t[2 * i + 1], (i + 1) / 60.0);
        EXPECT_EQ(v[2 * i], SVT_PatternValue(i));
        EXPECT_EQ(v[2 * i + 1], SVT_PatternValue(i));
    }
}

class ZelmTest : public dwtest::DataWinTest {};

TEST_F(ZelmTest, FileSectionsAndPatternPlot) {
    Record r;
    ZelmDevices(r.get());
    AddSignal(r.get(), 1);
    std::vector<MarkRecord> marks;
    // Marks 0 to 300 trail their reference times by 50 ms, which is 50 / 60000 min. Mark 301 at
    // 100 min has no reference time, and the expected offsets below leave it out; counting it
    // would push the maximum far above 50.
    for (int i = 0; i < 302; i++) marks.push_back(dwtest::Mark(MARK_EXTERNAL, i, i == 301 ? 100.0 : i / 60.0 + 50.0 / 60000, 0));
    dwtest::SetMarks(r.get(), marks);
    // Cleared so that the check after the write shows that adding the pattern plot marks the
    // record as changed.
    r->modified = 0;
    std::wstring path = dir_.wfile(L"zelmx_20240306.txt");
    ASSERT_EQ(SVT_WriteZelmFile(path.c_str(), r.get()), 0);
    std::vector<std::string> lines = Lines(dwtest::ReadBytes(dir_.file("zelmx_20240306.txt")));
    ASSERT_EQ(lines.size(), 328u + 301u);
    EXPECT_EQ(lines[0].rfind("# ZELM-X procession text file exported from VELTAR v3.5.15.0, ", 0), 0u);
    EXPECT_EQ(lines[1], "");  // ctime's own line end
    EXPECT_EQ(lines[2], "# Interval time statistics:");
    std::vector<double> intervals;
    for (int i = 1; i < SVT_PATTERN_COUNT; i++) intervals.push_back(i / 60.0 - (i - 1) / 60.0);
    EXPECT_EQ(lines[3], "Min.     [ms]: \t1000");
    EXPECT_EQ(lines[4], "Max.     [ms]: \t1000");
    EXPECT_EQ(lines[5], "Average  [ms]: \t1000");
    // Differences of sixtieths carry rounding errors, so the spread is tiny but not zero, and ceil
    // lifts it to a whole millisecond. The expectation therefore repeats the calculation instead
    // of stating 0. The factor 60000 turns minutes into milliseconds.
    EXPECT_EQ(lines[6], Format("Variance [ms]: \t%.0f", std::ceil(Spread(intervals, 299) * 60000)));
    EXPECT_EQ(lines[8], "# Mark offset statistics:");
    std::vector<double> offsets;
    for (int i = 0; i < 301; i++) offsets.push_back(marks[i].time - i / 60.0);
    EXPECT_EQ(lines[9], "Min.     [ms]: \t50");
    EXPECT_EQ(lines[10], "Max.     [ms]: \t50");
    EXPECT_EQ(lines[11], "Average  [ms]: \t50");
    EXPECT_EQ(lines[12], Format("Variance [ms]: \t%.0f", std::ceil(Spread(offsets, 300) * 60000)));
    EXPECT_EQ(lines[14], "# Absorbance comparison:");
    EXPECT_EQ(lines[19], "No.\tt [min]\tA [mV]\tAs [mV]\tdA [mV]");
    double largest = 0;
    for (int k = 0; k < SVT_PATTERN_COUNT; k++) {
        // A point at pattern time k compares with the value held up to it.
        double as = SVT_PatternValue(k == 0 ? 0 : k - 1);
        double a = SVT_PatternValue(k) + 0.5;
        char want[160];
        std::snprintf(want, sizeof want, "%d\t%7.5f\t%8.3f\t%8.3f\t%6.3f", k + 1, k / 60.0, a, as, a - as);
        EXPECT_EQ(lines[20 + k], want) << k;
        largest = std::fmax(largest, std::fabs(a - as));
    }
    EXPECT_EQ(lines[321], Format("Maximal abs. differance [mV]:\t%.3f", largest));
    EXPECT_EQ(lines[323], "# Simulated table (pattern):");
    EXPECT_EQ(lines[327], "I [1]\tt [min]\tAs [mV]");
    // This table counts from 0, unlike the comparison above, whose first row is number 1. Row 97
    // is at 97 / 60 = 1.61667 min.
    EXPECT_EQ(lines[328 + 97], "97\t1.61667\t1098.240");

    ASSERT_EQ(r->plotSet.plotCount, 2u);
    const PlotRecord& sim = r->plotSet.plots[1];
    EXPECT_STREQ(sim.label, L"Simul_absorbance");
    EXPECT_STREQ(sim.suffix, L"Simul_a");
    EXPECT_STREQ(sim.quantity, L"sim_voltage");
    EXPECT_STREQ(sim.unit, L"mV");
    EXPECT_EQ(sim.count, 600u);
    EXPECT_EQ(sim.style.lineColor, 0xFF0000u);
    EXPECT_EQ(sim.y[599], SVT_PatternValue(299));
    EXPECT_NE(r->modified, 0);

    // Again: the file, but no second pattern plot.
    ASSERT_EQ(SVT_WriteZelmFile(path.c_str(), r.get()), 0);
    EXPECT_EQ(r->plotSet.plotCount, 2u);
}

TEST_F(ZelmTest, TheFileReplacesALinkAndAFullDiskIsAnError) {
    Record r;
    ZelmDevices(r.get());
    AddSignal(r.get(), 1);
    // On Linux /dev/full can be opened but refuses written data for lack of space, so the failure
    // has to be noticed while writing or closing.
    EXPECT_NE(SVT_WriteZelmFile(L"/dev/full", r.get()), 0);
    const std::string target = dir_.file("zelmx.txt");
    const std::wstring wide(target.begin(), target.end());
    vtest::ExpectSavesNeverFollowLinks(
        target, [&] { return SVT_WriteZelmFile(wide.c_str(), r.get()) == 0; },
        [&] { return dwtest::ReadBytes(target).rfind("# ZELM-X", 0) == 0; }, "not yours", 20);
}

TEST_F(ZelmTest, NoMarksAndUnwritableFolder) {
    Record r;
    ZelmDevices(r.get());
    AddSignal(r.get(), 1);
    std::wstring bad = dir_.wfile(L"missing/zelmx.txt");
    EXPECT_EQ(SVT_WriteZelmFile(bad.c_str(), r.get()), ERROR_FILE_NOT_FOUND);
    // A file that cannot be opened also leaves the record without the pattern plot.
    EXPECT_EQ(r->plotSet.plotCount, 1u);
    std::wstring path = dir_.wfile(L"z.txt");
    ASSERT_EQ(SVT_WriteZelmFile(path.c_str(), r.get()), 0);
    std::vector<std::string> lines = Lines(dwtest::ReadBytes(dir_.file("z.txt")));
    EXPECT_EQ(lines[8], "# Mark offset statistics:");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "# Absorbance comparison:");
}

TEST_F(ZelmTest, UnsuitableRecordsShowInvalidInput) {
    Record otherModel, noPlot, emptyPlot;
    ZelmDevices(otherModel.get(), L"Y");
    AddSignal(otherModel.get(), 1);
    ZelmDevices(noPlot.get());
    // This signal sits on the pump, so the detector itself has no plot to validate.
    AddSignal(noPlot.get(), 0);
    ZelmDevices(emptyPlot.get());
    AddSignal(emptyPlot.get(), 1);
    emptyPlot->plotSet.plots[0].count = 0;
    struct Case {
        MeasData* md;
        int rc;
    } cases[] = {{nullptr, ERROR_INVALID_HANDLE},
                 {otherModel.get(), ERROR_NOT_FOUND},
                 {noPlot.get(), ERROR_NOT_FOUND},
                 {emptyPlot.get(), ERROR_NOT_FOUND}};
    for (const Case& c : cases) {
        // Boxes collect across calls, so they are emptied to count one per case. The null record
        // brings up the message as well, although its return code differs.
        uitest::Boxes().clear();
        EXPECT_EQ(SVT_ZelmValidation(nullptr, nullptr, c.md), c.rc);
        ASSERT_EQ(uitest::Boxes().size(), 1u);
        EXPECT_EQ(uitest::Boxes()[0].text, L"Invalid input data.");
    }
    emptyPlot->plotSet.plots[0].count = SVT_PATTERN_COUNT;  // restored for the release
}

}  // namespace
