// The signal statistics of the "Signal info" page against values the test
// works out itself from the same points: extremes and average with the
// interpolated view ends, the least-squares line's residual band (noise)
// and slope (drift), the ASTM E685 noise of windows that share their
// boundary points, the trapezoid integral with its end pieces, and the
// display-unit, plot-scale and time-unit conversions on top.
#include <cmath>
#include <cwchar>
#include <map>

#include "datawin/data_window_messages.h"
#include "datawin/dw_dialogs.h"
#include "datawin/info_tabs.h"
#include "datawin/plot_helpers.h"
#include "datawin/signal_info.h"
#include "datawin_support.h"
#include "runtime/units.h"

namespace {

using dwtest::Record;

// The page's lines as label -> value text.
std::map<std::wstring, std::wstring> Lines(const std::wstring& text) {
    std::map<std::wstring, std::wstring> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L"\r\n", pos);
        std::wstring line = text.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos);
        size_t colon = line.find(L":\t");
        if (colon != std::wstring::npos && line.size() > 1) out[line.substr(1, colon - 1)] = line.substr(colon + 2);
        if (end == std::wstring::npos) break;
        pos = end + 2;
    }
    return out;
}

double Number(const std::wstring& value) { return std::wcstod(value.c_str(), nullptr); }

// Least squares by the normal equations, and the band of residuals around
// the line (both limits start at 0).
struct Fit {
    double slope, intercept, band;
};
Fit FitLine(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); i++) sx += x[i], sy += y[i], sxx += x[i] * x[i], sxy += x[i] * y[i];
    Fit f{};
    f.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    f.intercept = (sy - f.slope * sx) / n;
    double hi = 0, lo = 0;
    for (size_t i = 0; i < x.size(); i++) {
        double r = y[i] - (f.intercept + f.slope * x[i]);
        hi = std::max(hi, r);
        lo = std::min(lo, r);
    }
    f.band = hi - lo;
    return f;
}

// ASTM E685 noise as the page defines it: consecutive windows of the given
// width from the first point, each ending at the first point at or beyond
// its end, sharing boundary points, weighted by their real widths.
double AstmNoise(const std::vector<double>& x, const std::vector<double>& y, double window) {
    double sum = 0, total = 0;
    size_t s = 0;
    for (int k = 1;; k++) {
        size_t e = s;
        while (e < x.size() && x[e] < x[0] + k * window) e++;
        if (e >= x.size()) e = x.size() - 1;
        if (e <= s) break;
        std::vector<double> wx(x.begin() + s, x.begin() + e + 1), wy(y.begin() + s, y.begin() + e + 1);
        double w = (x[e] - x[s]) / window;
        sum += w;
        total += w * FitLine(wx, wy).band;
        s = e;
        if (e == x.size() - 1) break;
    }
    return total / sum;
}

class SignalInfoTest : public dwtest::DataWinTest {
protected:
    void SetUp() override {
        DataWinTest::SetUp();
        graph_ = Ctl(L"VslGraphClass", L"", 0, 0, 0, 400, 300, 77);
        // 1000 points over about 1 minute: a slope, a wave and a peak.
        dwtest::AddPlot(rec_.get(), L"UV 254", L"absorbance", L"mAU", 1000, 0.0, 1.0 / 999.0, [](double x) {
            return 3.0 + 2.0 * x + 0.3 * std::sin(53.0 * x) + 8.0 * std::exp(-std::pow((x - 0.55) / 0.03, 2));
        });
        const PlotRecord& p = rec_->plotSet.plots[0];
        x_.assign(p.x, p.x + p.count);
        y_.assign(p.y, p.y + p.count);
        settings_.ASTMNoiseInterval = 0.1;
        PSEL_InsertRecordPlots(graph_, rec_.get());
    }
    void View(double x0, double x1) {
        PSEL_SetAxisRange(graph_, 1, &x0, &x1);
        double y0 = -10, y1 = 20;
        PSEL_SetAxisRange(graph_, 2, &y0, &y1);
    }
    double Interpolate(double at) const {
        size_t k = 0;
        while (x_[k + 1] < at) k++;
        return y_[k] + (y_[k + 1] - y_[k]) * (at - x_[k]) / (x_[k + 1] - x_[k]);
    }
    Record rec_;
    HWND graph_ = nullptr;
    std::vector<double> x_, y_;
};

TEST_F(SignalInfoTest, StatisticsOfTheVisiblePartMatchIndependentFormulas) {
    const double v0 = 0.20037, v1 = 0.70051;
    View(v0, v1);
    auto lines = Lines(DW_BuildSignalInfoText(rec_.get(), graph_, &settings_));

    size_t i0 = 0;
    while (x_[i0] < v0) i0++;
    size_t i1 = x_.size() - 1;
    while (x_[i1] > v1) i1--;
    std::vector<double> xi(x_.begin() + i0, x_.begin() + i1 + 1), yi(y_.begin() + i0, y_.begin() + i1 + 1);
    const double yS = Interpolate(v0), yE = Interpolate(v1);
    double lo = std::min(yS, yE), hi = std::max(yS, yE), sum = yS + yE;
    for (double v : yi) lo = std::min(lo, v), hi = std::max(hi, v), sum += v;
    const double average = sum / (yi.size() + 2);
    Fit fit = FitLine(xi, yi);
    double integral = (xi.front() - v0) * (yS + yi.front()) / 2 + (v1 - xi.back()) * (yE + yi.back()) / 2;
    for (size_t i = 1; i < xi.size(); i++) integral += (xi[i] - xi[i - 1]) * (yi[i] + yi[i - 1]) / 2;

    EXPECT_EQ(lines[L"Legend"], L"UV 254");
    EXPECT_EQ(lines[L"Points"], L"1000 (16.7 Hz)");
    EXPECT_EQ(lines[L"Unit"], L"mAU");
    EXPECT_EQ(lines[L"Point range"], std::to_wstring(xi.size()));
    EXPECT_EQ(lines[L"Time range"], L"0.200 - 0.701 (0.500) min");
    EXPECT_NEAR(Number(lines[L"Minimum"]), lo, 0.0005);
    EXPECT_NEAR(Number(lines[L"Maximum"]), hi, 0.0005);
    EXPECT_NEAR(Number(lines[L"Difference"]), hi - lo, 0.0005);
    EXPECT_NEAR(Number(lines[L"Average"]), average, 0.0005);
    EXPECT_NEAR(Number(lines[L"Noise"]), fit.band, 0.00005);
    EXPECT_NEAR(Number(lines[L"Drift"]), 60 * fit.slope, 0.00005);
    EXPECT_NEAR(Number(lines[L"ASTM noise"]), AstmNoise(xi, yi, 0.1), 0.00005);
    EXPECT_NEAR(Number(lines[L"Integral"]), integral, 0.000005);
    EXPECT_NE(lines[L"Minimum"].find(L" mAU"), std::wstring::npos);
    EXPECT_NE(lines[L"Drift"].find(L" mAU/h"), std::wstring::npos);
    EXPECT_NE(lines[L"Integral"].find(L" mAU.min"), std::wstring::npos);
    // An ASTM window wider than the view gives the band of the whole view.
    settings_.ASTMNoiseInterval = 5.0;
    lines = Lines(DW_BuildSignalInfoText(rec_.get(), graph_, &settings_));
    EXPECT_NEAR(Number(lines[L"ASTM noise"]), fit.band, 0.00005);
}

TEST_F(SignalInfoTest, AViewBetweenTwoSamplesUsesTheInterpolatedEndsOnly) {
    const double v0 = x_[500] + 0.0001, v1 = x_[500] + 0.0008;
    View(v0, v1);
    auto lines = Lines(DW_BuildSignalInfoText(rec_.get(), graph_, &settings_));
    const double yS = Interpolate(v0), yE = Interpolate(v1);
    EXPECT_EQ(lines[L"Point range"], L"0");
    EXPECT_NEAR(Number(lines[L"Minimum"]), std::min(yS, yE), 0.0005);
    EXPECT_NEAR(Number(lines[L"Maximum"]), std::max(yS, yE), 0.0005);
    EXPECT_NEAR(Number(lines[L"Average"]), (yS + yE) / 2, 0.0005);
    EXPECT_NEAR(Number(lines[L"Integral"]), (v1 - v0) * (yS + yE) / 2, 0.000005);
    EXPECT_EQ(lines[L"Noise"], L"n/a mAU");
    EXPECT_EQ(lines[L"ASTM noise"], L"n/a mAU");
    EXPECT_EQ(lines[L"Drift"], L"n/a mAU/h");
}

TEST_F(SignalInfoTest, ConversionScaleAndViewOutsideTheData) {
    // A view starting before the first sample starts at the first sample.
    View(-0.5, 0.25);
    auto lines = Lines(DW_BuildSignalInfoText(rec_.get(), graph_, &settings_));
    EXPECT_EQ(lines[L"Time range"].substr(0, 8), L"0.000 - ");
    std::vector<double> xi, yi;
    for (size_t i = 0; x_[i] <= 0.25; i++) xi.push_back(x_[i]), yi.push_back(y_[i]);
    const double noise = FitLine(xi, yi).band;
    const double minimum = Number(lines[L"Minimum"]);
    const double difference = Number(lines[L"Difference"]);

    // Display conversion x1000 + 5: extremes and average move, noise only scales.
    PlotRecord& p = rec_->plotSet.plots[0];
    p.display.valid = 1;
    p.display.unit = L"uAU";
    p.display.factor = 1000.0;
    p.display.offset = 5.0;
    p.display.shift = -3;
    lines = Lines(DW_BuildSignalInfoText(rec_.get(), graph_, &settings_));
    EXPECT_EQ(lines[L"Unit"], L"uAU (mAU)");
    EXPECT_NEAR(Number(lines[L"Minimum"]), minimum * 1000 + 5, 0.5);
    EXPECT_NEAR(Number(lines[L"Difference"]), difference * 1000, 1.0);
    EXPECT_NEAR(Number(lines[L"Noise"]), noise * 1000, 0.05);
    p.display.valid = 0;

    // A view wholly after the data: nothing to show.
    View(2.0, 3.0);
    lines = Lines(DW_BuildSignalInfoText(rec_.get(), graph_, &settings_));
    EXPECT_EQ(lines[L"Point range"], L"0");
    EXPECT_EQ(lines[L"Minimum"], L"n/a mAU");

    // A scaled plot: "*" after the legend, values in scaled units.
    p.sc_ym = 2.0;
    p.sc_yo = 1.0;
    View(-0.5, 0.25);
    lines = Lines(DW_BuildSignalInfoText(rec_.get(), graph_, &settings_));
    EXPECT_EQ(lines[L"Legend"], L"UV 254*");
    EXPECT_EQ(lines[L"Scale & offset"], L"2y+1; 1x+0");
    EXPECT_NEAR(Number(lines[L"Minimum"]), minimum * 2 + 1, 0.002);
    EXPECT_NEAR(Number(lines[L"Noise"]), noise * 2, 0.0002);

    // With the time unit in seconds the range is in seconds.
    p.sc_ym = 1.0;
    p.sc_yo = 0.0;
    settings_.Units.index[0] = UNIT_FindTimeUnit(L"s");
    lines = Lines(DW_BuildSignalInfoText(rec_.get(), graph_, &settings_));
    EXPECT_NE(lines[L"Time range"].find(L"s"), std::wstring::npos);
    EXPECT_EQ(lines[L"Time range"].substr(0, 1), L"0");
}

TEST(SignalStatistics, BadInputGivesResultsWithoutCrashing) {
    double drift = 7, noise = 7, area = 7;
    const double x[] = {1.0, 1.0, 1.0}, y[] = {2.0, 3.0, 4.0};
    EXPECT_EQ(DW_CalcNoiseDrift(1, x, y, 60, &drift, &noise), 0);
    EXPECT_EQ(DW_CalcNoiseDrift(3, x, y, 60, &drift, &noise), 0);  // all x equal
    EXPECT_EQ(drift, 7);
    EXPECT_EQ(DW_CalcAstmNoise(3, x, y, 0.5, &noise), 0);
    EXPECT_EQ(DW_CalcAstmNoise(2, nullptr, y, 0.5, &noise), 0);
    EXPECT_EQ(DW_CalcIntegral(1, x, y, 0, &area), 0);
    EXPECT_EQ(area, 7);
    EXPECT_STREQ(DW_FormatNumber(std::nan(""), 3), L"n/a");
    EXPECT_STREQ(DW_FormatNumber(1.23456, 3), L"1.235");
    EXPECT_STREQ(DW_FormatNumber(1.5e-12, 3), L"1.5e-12");
    EXPECT_STREQ(DW_FormatNumber(2.5e20, 2), L"2.5e+20");
    EXPECT_STREQ(DW_FormatNumber(12.5, 40), L"12.500000000000000");

    // A record without plots, a plot of one point, NaN values.
    Record r;
    EXPECT_EQ(DW_BuildSignalInfoText(r.get(), nullptr, nullptr), L"");
    const double one = 1.0, nan = std::nan("");
    ASSERT_EQ(CH_AddPlot(r.get(), L"One", L"", L"One", L"pressure", L"MPa", nullptr, 1, 1, &one, &one), 0);
    auto lines = Lines(DW_BuildSignalInfoText(r.get(), nullptr, nullptr));
    EXPECT_EQ(lines[L"Points"], L"1 (0.0 Hz)");
    EXPECT_EQ(lines[L"Noise"], L"n/a MPa");
    EXPECT_EQ(lines[L"Minimum"], L"1.000 MPa");
    const double xs[] = {0, 1, 2}, ys[] = {1, nan, 3};
    ASSERT_EQ(CH_AddPlot(r.get(), L"NaN", L"", L"NaN", L"pressure", L"MPa", nullptr, 1, 3, xs, ys), 0);
    r->currentPlot = 1;
    EXPECT_FALSE(DW_BuildSignalInfoText(r.get(), nullptr, nullptr).empty());
    r->currentPlot = 5;
    EXPECT_EQ(DW_BuildSignalInfoText(r.get(), nullptr, nullptr), L"");
}

TEST_F(SignalInfoTest, ThePageFollowsTheViewOnRefresh) {
    DW_SetInfoGraph(graph_);
    View(0.0, 0.5);
    HWND page = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(2600), parent, DW_SignalInfoPageProc,
                                   reinterpret_cast<LPARAM>(rec_.get()));
    ASSERT_NE(page, nullptr);
    HWND edit = GetDlgItem(page, IDC_DW_PAGETEXT);
    ASSERT_NE(edit, nullptr);
    std::wstring before = Text(edit);
    EXPECT_NE(before.find(L"Time range:\t0.000 - 0.500"), std::wstring::npos) << before;
    View(0.25, 0.75);
    SendMessageW(page, DWM_REFRESH, 0, 0);
    EXPECT_NE(Text(edit).find(L"Time range:\t0.250 - 0.750"), std::wstring::npos);
    DestroyWindow(page);
    DW_SetInfoGraph(nullptr);
}

TEST(AnalysisInfo, LinesMarksAndZone) {
    Record r;
    dwtest::FillSample(r.get());
    std::wcscpy(r->analysis.Description, L"A description much longer than forty characters in all");
    r->plotSet.station = 3;
    std::wcscpy(r->plotSet.stationName, L"Bench");
    r->plotSet.inject.bias = -60;
    r->plotSet.inject.daylightBias = -30;
    r->analysisTime = 12.5;
    std::wstring text = DW_BuildAnalysisInfoText(r.get(), nullptr);
    EXPECT_NE(text.find(L" Method:\tGradient 5-95\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L" Description:\tA description much longer than forty cha\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L" Station:\t3 \"Bench\"\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L" Injection time:\t2.3.2024 05:07:08 +0130\r\n"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L" Analysis time:\t12.500 min\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L" ============================\r\n Signals:\t3\r\n"), std::wstring::npos);
    // Fraction start and next count, ends do not.
    EXPECT_NE(text.find(L" Marks:\t1-Man, 1-Ext, 2-Frac, 1-Rec\r\n"), std::wstring::npos);
    r->plotSet.inject.bias = 300;
    r->plotSet.inject.daylightBias = 0;
    EXPECT_NE(DW_BuildAnalysisInfoText(r.get(), nullptr).find(L" -0500\r\n"), std::wstring::npos);
}

// Both texts that show the injection time, the analysis page's and the data
// information report's, keep the sign of a zone less than an hour off UTC.
TEST(AnalysisInfo, InjectionZoneKeepsItsSignUnderAnHour) {
    Record r;
    dwtest::FillSample(r.get());
    const struct {
        int32_t bias, daylightBias;
        const wchar_t* zone;
    } cases[] = {
        {30, 0, L"-0030"}, {1, 0, L"-0001"}, {59, 0, L"-0059"}, {90, -60, L"-0030"},
        {0, 0, L"+0000"},  {-30, 0, L"+0030"}, {-345, 0, L"+0545"}, {570, 0, L"-0930"}, {-840, 0, L"+1400"},
    };
    for (const auto& c : cases) {
        r->plotSet.inject.bias = c.bias;
        r->plotSet.inject.daylightBias = c.daylightBias;
        const std::wstring stamp = std::wstring(L"2.3.2024 05:07:08 ") + c.zone + L"\r\n";
        const std::wstring page = DW_BuildAnalysisInfoText(r.get(), nullptr);
        EXPECT_NE(page.find(L" Injection time:\t" + stamp), std::wstring::npos) << c.zone << page;
        const std::wstring report = DW_BuildDataInfoText(r.get());
        EXPECT_NE(report.find(L"  Injection time:\t" + stamp), std::wstring::npos) << c.zone << report;
    }
}

}  // namespace
