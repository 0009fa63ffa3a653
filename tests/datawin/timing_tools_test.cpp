// The timing tools on records whose intervals and lags are known: interval
// plots, pairing of the special plots with device plots, and the text file
// of a measured ramp that lags 250 ms behind its reference.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "datawin/timing_tools.h"
#include "datawin_support.h"
#include "platform/core/winerror.h"
#include "veltar/resources/datatools_res.h"

namespace {

using dwtest::Record;

// Returns the index of the plot just added, which relies on CH_AddPlot appending at the end of the
// set. The point count comes from x alone, so y must be at least as long. The quantity is the same
// for each plot, which leaves label, suffix, unit and type to decide the pairing below.
int AddXY(MeasData* md, const wchar_t* label, const wchar_t* suffix, const wchar_t* legend, const wchar_t* unit,
          uint32_t type, const std::vector<double>& x, const std::vector<double>& y) {
    EXPECT_EQ(CH_AddPlot(md, label, suffix, legend, L"voltage", unit, nullptr, type, static_cast<uint32_t>(x.size()),
                         x.empty() ? nullptr : x.data(), y.empty() ? nullptr : y.data()),
              0);
    return static_cast<int>(md->plotSet.plotCount) - 1;
}

TEST(TimeDifference, IntervalsInMillisecondsForSelectedPlots) {
    Record r;
    AddXY(r.get(), L"Pressure", L" A", L"Pump pressure", L"MPa", 1, {0, 1.0 / 60, 3.0 / 60}, {5, 6, 7});
    AddXY(r.get(), L"Flow", L"", L"Flow", L"ml/min", 1, {0, 1}, {1, 1});
    // Only the first of the two plots is marked, so one interval plot is added and the count goes
    // from 2 to 3.
    r->plotSet.plots[0].flags = SVT_PLOT_SELECTED;
    int rc = -1;
    EXPECT_EQ(SVT_AddTimeDifferencePlots(r.get(), &rc), 1u);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(r->plotSet.plotCount, 3u);
    const PlotRecord& td = r->plotSet.plots[2];
    EXPECT_STREQ(td.label, L"Td_Pressure");
    EXPECT_STREQ(td.legend, L"Td_Pump pressure");
    EXPECT_STREQ(td.suffix, L" A");
    EXPECT_STREQ(td.quantity, L"time");
    EXPECT_STREQ(td.unit, L"ms");
    EXPECT_EQ(td.deviceIndex, 0);
    EXPECT_EQ(td.style.lineWidth, 0.5);
    EXPECT_EQ(td.style.pointSize, 1.0);
    ASSERT_EQ(td.count, 3u);
    // The x values are minutes. The first point has no predecessor and gets 0, then 1/60 min is
    // 1000 ms, and 3/60 - 1/60 = 2/60 min is 2000 ms.
    const double want[] = {0, 1000, 2000};
    for (int i = 0; i < 3; i++) {
        // The x values are carried over unchanged and can be compared exactly, while the intervals
        // come from fractions that binary cannot hold exactly and need a tolerance.
        EXPECT_EQ(td.x[i], r->plotSet.plots[0].x[i]);
        EXPECT_NEAR(td.y[i], want[i], 1e-9);
    }
    // A record without plots adds nothing, and the reason comes back through rc, replacing the 0
    // left by the call above.
    Record empty;
    EXPECT_EQ(SVT_AddTimeDifferencePlots(empty.get(), &rc), 0u);
    EXPECT_EQ(rc, ERROR_INVALID_HANDLE);
}

TEST(PlotPairs, RolesFollowTheSpecialPlotsType) {
    Record r;
    dwtest::SetDevices(r.get(), 1);
    // Label and suffix joined, "Sig" and "1", give the "Sig1" that the special plots carry as
    // their label.
    int d1 = AddXY(r.get(), L"Sig", L"1", L"Device 1", L"mV", 1, {0, 1}, {0, 1});
    int p1 = AddXY(r.get(), L"Sig1", L"", L"Special 1", L"mV", 11, {0, 1}, {0, 1});
    int p2 = AddXY(r.get(), L"Sig1", L"", L"Special 2", L"mV", 11, {0, 1}, {0, 1});  // no free partner left
    int d2 = AddXY(r.get(), L"Flow", L"", L"Device 2", L"ml", 1, {0, 1}, {0, 1});
    // Same label as Device 2, but l instead of ml, so it is passed over and the pair goes to
    // Special 3.
    AddXY(r.get(), L"Flow", L"", L"Other unit", L"l", 12, {0, 1}, {0, 1});
    int p3 = AddXY(r.get(), L"Flow", L"", L"Special 3", L"ml", 12, {0, 1}, {0, 1});
    (void)p2;
    PlotRecord* plots = r->plotSet.plots;
    PlotRecord *ref = nullptr, *meas = nullptr;
    // For type 11 the special plot is the reference and the device plot the measured one. Type 12,
    // checked next, turns the roles round.
    ASSERT_EQ(SVT_FindPlotPair(r->plotSet.plotCount, plots, &ref, &meas, 0), 1);
    EXPECT_EQ(ref, &plots[p1]);
    EXPECT_EQ(meas, &plots[d1]);
    ASSERT_EQ(SVT_FindPlotPair(r->plotSet.plotCount, plots, &ref, &meas, 1), 1);
    EXPECT_EQ(ref, &plots[d2]);
    EXPECT_EQ(meas, &plots[p3]);
    // Pair numbers start at 0, so with two pairs number 2 is past the end and yields 0.
    EXPECT_EQ(SVT_FindPlotPair(r->plotSet.plotCount, plots, &ref, &meas, 2), 0);
    EXPECT_EQ(SVT_FindPlotPairChecked(0, plots, &ref, &meas, 0), 0);
    uint32_t count = 0;
    EXPECT_EQ(SVT_CountPlotPairs(r.get(), &count), 0);
    EXPECT_EQ(count, 2u);
    // The labels agree but the units V and mV do not. Finding no pair is reported as an error
    // code, not as success with a count of 0.
    Record none;
    dwtest::SetDevices(none.get(), 1);
    AddXY(none.get(), L"A", L"", L"A", L"V", 1, {0, 1}, {0, 1});
    AddXY(none.get(), L"A", L"", L"A", L"mV", 11, {0, 1}, {0, 1});
    EXPECT_EQ(SVT_CountPlotPairs(none.get(), &count), ERROR_INVALID_DATA);
    EXPECT_EQ(SVT_CountPlotPairs(nullptr, &count), ERROR_INVALID_HANDLE);
}

// Keeps empty pieces, so "a\t" gives "a" and "", and text without the separator comes back as one
// piece. At the last piece next is npos and substr cuts the oversized length at the end of the
// text. The separator must not be empty, or pos would never advance.
std::vector<std::string> Split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t next = s.find(sep, pos);
        out.push_back(s.substr(pos, next - pos));
        if (next == std::string::npos) return out;
        pos = next + sep.size();
    }
}

// The export is given no folder and writes into the current one, so each test runs inside its own
// temporary folder and goes back before the base class cleans up.
class FulcroTest : public dwtest::DataWinTest {
protected:
    void SetUp() override {
        DataWinTest::SetUp();
        // Another test may have left the process in a folder that is gone.
        std::error_code ec;
        old_ = std::filesystem::current_path(ec);
        if (ec) old_ = std::filesystem::temp_directory_path();
        // This overload throws on failure, so a test cannot go on and write its files into some
        // other folder.
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override {
        std::error_code ec;
        // With the error code a failed return does not throw, and the base class teardown still
        // runs.
        std::filesystem::current_path(old_, ec);
        DataWinTest::TearDown();
    }
    std::filesystem::path old_;
};

// 250 ms divided by 60000 ms per minute, about 0.00417 min, because the x axis counts minutes.
constexpr double kLag = 250.0 / 60000.0;  // minutes
// Flat at 0, a ramp of 10 per minute from 1 to 2 min, flat at 10.
double Reference(double x) { return x < 1 ? 0 : (x > 2 ? 10 : 10 * (x - 1)); }

// The reference sampled every 0.01 min, the special plot (type 12, the
// measured one) every 0.1 min from 0.05 min, lagging by 250 ms, with one
// value at 0.55 min that the reference never reaches.
void FillRamp(MeasData* md, std::vector<double>* mx, std::vector<double>* my) {
    dwtest::SetDevices(md, 1);
    std::vector<double> rx, ry;
    for (int i = 0; i <= 300; i++) {
        rx.push_back(i / 100.0);
        ry.push_back(Reference(i / 100.0));
    }
    // The points run from 0.05 to 2.95 min. At 1.05 min the value is that of the reference at
    // 1.04583 min, 0.4583 instead of 0.5. Index 5 is the 0.55 min point. Both vectors must arrive
    // empty, since they are passed on whole as plot data.
    for (int k = 0; k < 30; k++) {
        mx->push_back(0.05 + 0.1 * k);
        my->push_back(k == 5 ? 50.0 : Reference(mx->back() - kLag));
    }
    // The order matters: later tests address the device plot as plots[0] and the special plot as
    // plots[1].
    AddXY(md, L"Ramp", L"", L"Ramp device", L"V", 1, rx, ry);
    AddXY(md, L"Ramp", L"", L"Ramp special", L"V", 12, *mx, *my);
}

TEST_F(FulcroTest, FileComparesPointsAndFindsTheLag) {
    Record r;
    std::vector<double> mx, my;
    FillRamp(r.get(), &mx, &my);
    EXPECT_EQ(SVT_FulcroValidation(nullptr, nullptr, r.get()), 0);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].text, L"Processed 1 plots, 1 saved sucessfully.");
    EXPECT_EQ(uitest::Boxes()[0].caption, L"FULCRO-1 Results");

    std::string text = dwtest::ReadBytes(dir_.file("fulcro1_Ramp_test.txt"));
    std::vector<std::string> lines = Split(text, "\r\n");
    // One heading, 30 points, an empty line, the statistics title, its column heading and three
    // property rows make 37.
    ASSERT_GE(lines.size(), 37u);
    EXPECT_EQ(lines[0], "Index\tTime [min]\tRamp special [V]\tRamp device [V]\tydiff\ttdiff [ms]\ttdelay\tnote");
    double delaySum = 0, ydiffSum = 0;
    for (int k = 0; k < 30; k++) {
        std::vector<std::string> f = Split(lines[1 + k], "\t");
        ASSERT_EQ(f.size(), 8u) << k;
        double yref = Reference(mx[k]);
        // Ten points, 1.05 to 1.95 min, lie on the slope and show the lag. On the flat parts the
        // values agree at once and the delay is 0.
        bool onSlope = mx[k] > 1 + kLag && mx[k] < 2;
        // On the slope the value difference is still 0, because the reference did have that value
        // 250 ms earlier. Only the 50 at index 5 has no match in time, so it shows up as a value
        // difference with delay 0.
        double ydiff = k == 5 ? 50 - yref : 0;
        double delay = onSlope ? 250 : 0;
        EXPECT_EQ(std::stoi(f[0]), k);
        EXPECT_NEAR(std::stod(f[1]), mx[k], 1e-4);
        EXPECT_NEAR(std::stod(f[2]), my[k], 1e-6) << k;
        EXPECT_NEAR(std::stod(f[3]), yref, 1e-6) << k;
        EXPECT_NEAR(std::stod(f[4]), ydiff, 1e-6) << k;
        // The first point has no predecessor; after it the spacing of 0.1 min is 6000 ms.
        EXPECT_EQ(f[5], k == 0 ? "NAN" : "6000") << k;
        EXPECT_EQ(std::stod(f[6]), delay) << k;
        EXPECT_EQ(f[7], "") << k;
        // The averages leave out the first point and divide by 29: 50 / 29 prints as 1.72414, and
        // ten delays of 250 give 2500 / 29, printed as 86.
        if (k > 0) {
            delaySum += delay;
            ydiffSum += ydiff;
        }
    }
    EXPECT_EQ(lines[31], "");
    EXPECT_EQ(lines[32], "------ Statisctics results ------");
    char want[160];
    std::snprintf(want, sizeof want, "%-30s:\tminimum\tmaximum\taverage", "Property [unit]");
    EXPECT_EQ(lines[33], want);
    std::snprintf(want, sizeof want, "%-30s:\t6000\t6000\t6000", "Time diff. [ms]");
    EXPECT_EQ(lines[34], want);
    std::snprintf(want, sizeof want, "%-30s:\t%g\t%g\t%g", "Ramp diff. [V]", 0.0, 50.0, ydiffSum / 29);
    EXPECT_EQ(lines[35], want);
    std::snprintf(want, sizeof want, "%-30s:\t0\t250\t%.0f", "Delay [ms]", delaySum / 29);
    EXPECT_EQ(lines[36], want);
}

TEST_F(FulcroTest, TheFileReplacesALinkAtItsName) {
    Record r;
    std::vector<double> mx, my;
    FillRamp(r.get(), &mx, &my);
    const std::string target = dir_.file("fulcro1_Ramp_test.txt");
    // The first callback saves and reports success, the second accepts the result only if the file
    // begins with the column heading.
    vtest::ExpectSavesNeverFollowLinks(
        target, [&] { return SVT_WriteFulcroFile(&r->plotSet.plots[0], &r->plotSet.plots[1], 0.01) == 0; },
        [&] { return dwtest::ReadBytes(target).rfind("Index\t", 0) == 0; }, "not yours", 20);
}

TEST_F(FulcroTest, UnwritableFileAndRecordWithoutPairs) {
    Record r;
    std::vector<double> mx, my;
    FillRamp(r.get(), &mx, &my);
    // A folder that already has the file's name makes the save fail. The pair still counts as
    // processed and the call still returns 0, so only the message tells of the failure.
    std::filesystem::create_directory(dir_.path() + "/fulcro1_Ramp_test.txt");
    EXPECT_EQ(SVT_FulcroValidation(nullptr, nullptr, r.get()), 0);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].text, L"Processed 1 plots, 0 saved sucessfully.");

    // Boxes pile up across calls, so they are emptied before the next one is counted.
    uitest::Boxes().clear();
    // With both plots of type 1 there is no special plot left to pair.
    r->plotSet.plots[1].type = 1;
    EXPECT_EQ(SVT_FulcroValidation(nullptr, nullptr, r.get()), ERROR_INVALID_DATA);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].text, L"Invalid input data.");
    EXPECT_EQ(SVT_FulcroValidation(nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace

namespace {

class TimeDifferenceDialogTest : public dwtest::DataWinTest {};

TEST_F(TimeDifferenceDialogTest, ChosenPlotsGetIntervalPlots) {
    Record r;
    AddXY(r.get(), L"A", L"", L"Plot A", L"V", 1, {0, 0.5, 1.5}, {1, 2, 3});
    AddXY(r.get(), L"B", L"", L"Plot B", L"V", 1, {0, 1}, {1, 1});
    AddXY(r.get(), L"C", L"", L"Plot C", L"V", 1, {0, 1}, {1, 1});
    r->plotSet.plots[2].flags = SVT_PLOT_SELECTED;  // cleared by the new choice
    // The handler has to be in place before the call below, because the dialog opens and closes
    // inside that call.
    dwtest::OnDialog(L"Add time difference", [&](HWND d) {
        HWND list = GetDlgItem(d, IDC_SP_LIST);
        EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
        EXPECT_GT(SendMessageW(list, LB_GETSEL, 0, 0), 0);  // the first entry starts selected
        dwtest::Click(d, IDOK);
    });
    EXPECT_EQ(SVT_AddTimeDifference(nullptr, nullptr, r.get()), 0);
    ASSERT_EQ(r->plotSet.plotCount, 4u);
    EXPECT_STREQ(r->plotSet.plots[3].label, L"Td_A");
    // The last step, from 0.5 to 1.5 min, is one minute or 60000 ms.
    EXPECT_NEAR(r->plotSet.plots[3].y[2], 60000.0, 1e-6);
    EXPECT_EQ(r->plotSet.plots[2].flags & SVT_PLOT_SELECTED, 0u);

    // Cancelling also returns 0, so the unchanged plot count is what shows that nothing was added.
    dwtest::OnDialog(L"Add time difference", [&](HWND d) { dwtest::Click(d, IDCANCEL); });
    EXPECT_EQ(SVT_AddTimeDifference(nullptr, nullptr, r.get()), 0);
    EXPECT_EQ(r->plotSet.plotCount, 4u);
    EXPECT_EQ(SVT_AddTimeDifference(nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
