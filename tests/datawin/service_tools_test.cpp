// The service tools' shared finders, the row order and the thermometer spike
// filter on records built here with known devices, plots and marks.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "datawin/service_tools.h"
#include "datawin_support.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "platform/core/winerror.h"

namespace {

using dwtest::Record;

// Gives the record these devices (type mask, driver name, with recorded parameters).
struct Dev {
    uint32_t mask;
    const wchar_t* name;
    bool params;
};
// A device's place in the list becomes its device index, the number the tests later pass to Plot
// and expect back from the finders. The name is also written to the label with an unbounded copy,
// so it has to fit there.
void SetDevices(MeasData* md, const std::vector<Dev>& devs) {
    dwtest::SetDevices(md, static_cast<uint32_t>(devs.size()));
    for (uint32_t i = 0; i < devs.size(); i++) {
        DevSnapshot& d = dwtest::SetDevice(md, i, devs[i].mask, devs[i].name, L"", devs[i].params ? 1 : 0);
        std::wcscpy(d.label, devs[i].name);
    }
}

// Appends a plot of the device with n points (y = f(i)).
int Plot(MeasData* md, int device, const wchar_t* label, const wchar_t* suffix, uint32_t n, uint32_t type = 1,
         const wchar_t* quantity = L"voltage", const std::function<double(uint32_t)>& f = nullptr) {
    // Without f the values are simply 0, 1, 2 and so on, so a plot made with the defaults has no
    // step above 1.
    std::vector<double> x(n), y(n);
    for (uint32_t i = 0; i < n; i++) {
        x[i] = 0.1 * i;
        y[i] = f ? f(i) : i;
    }
    // An empty plot is added with null arrays instead of pointers into empty vectors. The check is
    // EXPECT because gtest's ASSERT macros return without a value and this function returns an
    // int.
    EXPECT_EQ(CH_AddPlot(md, label, suffix, label, quantity, L"V", nullptr, type, n, n ? x.data() : nullptr,
                         n ? y.data() : nullptr),
              0);
    // The new plot is taken to be the last one, so its index is the count less one. Its device is
    // assigned directly in the plot record, after the call that adds it.
    int index = static_cast<int>(md->plotSet.plotCount) - 1;
    md->plotSet.plots[index].deviceIndex = device;
    return index;
}

// The marks are numbered from 1 and spaced one apart, starting at 0.5. Tests call this again with
// a smaller n to take a record below what a finder requires: the thermometer finder accepts two
// marks but refuses one, while the Gantro1000 finder accepts one and refuses none.
void Marks(MeasData* md, int n) {
    std::vector<MarkRecord> m;
    for (int i = 0; i < n; i++) m.push_back(dwtest::Mark(MARK_NUMBERED, i + 1, 0.5 + i, 0xFF));
    dwtest::SetMarks(md, m);
}

TEST(ServiceToolFinders, Thermometer) {
    Record r;
    EXPECT_EQ(SVT_FindThermometer(nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SVT_FindThermometer(r.get(), nullptr, nullptr), ERROR_INVALID_HANDLE);  // no devices
    // The pump comes first so that the thermometer has index 1, which a finder merely returning 0
    // would miss.
    SetDevices(r.get(), {{DEVT_PUMP, L"P1", false}, {DEVT_THERMOMETER, L"T1", false}});
    Marks(r.get(), 2);
    Plot(r.get(), 0, L"Pressure", L"", 5);
    int empty = Plot(r.get(), 1, L"Temperature", L"", 0);
    Plot(r.get(), 1, L"Temperature", L"", 5);
    // The first plot of the thermometer decides, even when a later one has points.
    EXPECT_EQ(SVT_FindThermometer(r.get(), nullptr, nullptr), ERROR_NOT_FOUND);
    // Removing the empty plot moves the filled one down from index 2 to 1, the plot index expected
    // below.
    CH_RemovePlot(r.get(), empty);
    int dev = -1, plot = -1;
    EXPECT_EQ(SVT_FindThermometer(r.get(), &dev, &plot), 0);
    EXPECT_EQ(dev, 1);
    EXPECT_EQ(plot, 1);
    Marks(r.get(), 1);
    EXPECT_EQ(SVT_FindThermometer(r.get(), &dev, &plot), ERROR_INVALID_HANDLE);
    // The record still has only one mark here, yet the result changes from ERROR_INVALID_HANDLE to
    // ERROR_NOT_FOUND: a missing thermometer is reported ahead of too few marks.
    r->devices[1].model = DEVT_PUMP;
    EXPECT_EQ(SVT_FindThermometer(r.get(), &dev, &plot), ERROR_NOT_FOUND);
}

TEST(ServiceToolFinders, Gantro1000ComparesLabelsWithCase) {
    Record r;
    SetDevices(r.get(), {{DEVT_MULTIMETER, L"MM1", false},
                         {DEVT_CONVERTER, L"gantro1000", true},
                         {DEVT_CONVERTER, L"GANTRO1000", true}});
    Marks(r.get(), 1);
    Plot(r.get(), 1, L"Voltage", L"", 4);
    Plot(r.get(), 0, L"Voltage", L"", 4);
    Plot(r.get(), 1, L"range", L"", 4);
    Plot(r.get(), 1, L"Frequency", L"", 4);
    // The converter has voltage and frequency plots, but "range" in lower case does not count as
    // "Range", so the set is incomplete. Adding the exact label as plot 4 is all it takes for the
    // next call to succeed.
    EXPECT_EQ(SVT_FindGantro1000(r.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_NOT_FOUND);
    int range = Plot(r.get(), 1, L"Range", L"", 4);
    int c = -1, m = -1, cp = -1, mp = -1, rp = -1, fp = -1;
    ASSERT_EQ(SVT_FindGantro1000(r.get(), 0, &c, &m, &cp, &mp, &rp, &fp), 0);
    // The order is converter, multimeter, converter voltage plot, multimeter plot, range plot,
    // frequency plot. The multimeter is device 0 but owns plot 1, so swapped device and plot
    // results would show.
    EXPECT_EQ(std::vector<int>({c, m, cp, mp, rp, fp}), std::vector<int>({1, 0, 0, 1, range, 3}));
    // The second converter has no plots; a third does not exist.
    EXPECT_EQ(SVT_FindGantro1000(r.get(), 1, &c, &m, &cp, &mp, &rp, &fp), ERROR_NOT_FOUND);
    EXPECT_EQ(SVT_FindGantro1000(r.get(), 2, &c, &m, &cp, &mp, &rp, &fp), ERROR_NOT_FOUND);
    Marks(r.get(), 0);
    EXPECT_EQ(SVT_FindGantro1000(r.get(), 0, &c, &m, &cp, &mp, &rp, &fp), ERROR_INVALID_HANDLE);
}

TEST(ServiceToolFinders, Wezo2800ChannelB) {
    Record r;
    SetDevices(r.get(), {{DEVT_CONVERTER, L"Wezo2800", true}, {DEVT_MULTIMETER, L"MM1", false}});
    Marks(r.get(), 1);
    Plot(r.get(), 1, L"Signal", L"", 4);
    // Unlike the Gantro1000 labels, these match in any case, in the label as well as in the
    // channel suffix.
    Plot(r.get(), 0, L"voltage", L" a", 4);
    Plot(r.get(), 0, L"RANGE", L" A", 4);
    Plot(r.get(), 0, L"Frequency", L" A", 4);
    int out[9];
    ASSERT_EQ(SVT_FindWezo2800(r.get(), 0, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &out[7],
                               &out[8]),
              0);
    // Channel A alone is enough: the last three outputs, the channel B plots, are then -1 and the
    // call still succeeds.
    EXPECT_EQ(std::vector<int>(out, out + 9), std::vector<int>({0, 1, 0, 1, 2, 3, -1, -1, -1}));
    // Channel B is all or nothing. With voltage and range but no frequency the whole search fails,
    // even though channel A is complete; the third plot makes it succeed with plots 4, 5 and 6.
    Plot(r.get(), 0, L"Voltage", L" B", 4);
    Plot(r.get(), 0, L"Range", L" B", 4);
    EXPECT_EQ(SVT_FindWezo2800(r.get(), 0, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &out[7],
                               &out[8]),
              ERROR_NOT_FOUND);
    Plot(r.get(), 0, L"Frequency", L" B", 4);
    ASSERT_EQ(SVT_FindWezo2800(r.get(), 0, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &out[7],
                               &out[8]),
              0);
    EXPECT_EQ(std::vector<int>(out + 6, out + 9), std::vector<int>({4, 5, 6}));
}

TEST(ServiceToolFinders, Hm8135OtherPlotByOccurrence) {
    Record r;
    SetDevices(r.get(), {{DEVT_OTHER, L"hm8135", true}, {DEVT_DETECTOR, L"D1", false}, {DEVT_PUMP, L"P1", false}});
    Plot(r.get(), 0, L"Level", L"", 4, 1, L"level");
    Plot(r.get(), 0, L"Frequency", L"", 4, 1, L"Frequency");
    Plot(r.get(), 1, L"Absorbance", L"", 4);
    // This plot has type 2 and precedes the pump's type 1 plot, so a search that ignored the type
    // would return plot 3 where the cases expect 4.
    Plot(r.get(), 2, L"Flow", L"", 4, 2);
    Plot(r.get(), 2, L"Pressure", L"", 4);
    struct Case {
        int n, device, plot;
    } cases[] = {{0, 1, 2}, {3, 2, 4}, {-1, 1, 2}, {7, 1, 2}, {1, 2, 4}};
    for (const Case& c : cases) {
        int gen = -1, other = -1;
        int16_t gp = -1, op = -1;
        ASSERT_EQ(SVT_FindHm8135(r.get(), &gen, &gp, c.n, &other, &op), 0) << c.n;
        EXPECT_EQ(gen, 0);
        EXPECT_EQ(gp, 1);
        EXPECT_EQ(other, c.device) << c.n;
        EXPECT_EQ(op, c.plot) << c.n;
    }
    // Plot 1 is the generator's frequency plot; once it has no points the search fails, although
    // the other devices' plots are still there.
    r->plotSet.plots[1].count = 0;
    EXPECT_EQ(SVT_FindHm8135(r.get(), nullptr, nullptr, 0, nullptr, nullptr), ERROR_NOT_FOUND);
}

TEST(ServiceToolFinders, CompareByKeySortsOnFourthValue) {
    CalibRow rows[3] = {};
    const double keys[] = {3, 1, 2};
    for (int i = 0; i < 3; i++) {
        rows[i].value[3] = keys[i];
        // A second value tied to the key shows that whole rows move: the row with key 1 must still
        // carry 10 after sorting.
        rows[i].value[0] = 10 * keys[i];
    }
    std::qsort(rows, 3, sizeof(CalibRow), SVT_CompareByKey);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(rows[i].value[3], i + 1);
        EXPECT_EQ(rows[i].value[0], 10 * (i + 1));
    }
    EXPECT_EQ(sizeof(CalibRow), 72u);
}

// The count by the definition, recomputed from the original values for each
// position: the reference is the last earlier value that was left unchanged.
std::vector<double> Expected(std::vector<double> y, unsigned long* count) {
    *count = 0;
    // The reference has to come from the untouched values, because y is overwritten as the loop
    // advances.
    const std::vector<double> original = y;
    for (size_t i = 1; i < y.size(); i++) {
        double ref = original[0];
        for (size_t j = 1; j < i; j++) {
            // Walks the reference forward through the kept values. For 900, 20, 21, 899, 22 it
            // stays 900 past 20 and 21, moves to 899, and so 22 becomes 899; three values are
            // replaced.
            if (std::fabs(original[j] - ref) <= 111) ref = original[j];
        }
        if (std::fabs(y[i] - ref) > 111) {
            y[i] = ref;
            ++*count;
        }
    }
    return y;
}

TEST(ThermometerSpikes, RemovesOutliersAgainstTheLastKeptValue) {
    const std::vector<std::vector<double>> inputs = {
        {20, 131, 20, 131.01, 20.5, 500, 21},    // 111 away stays, 111.01 away goes
        {900, 20, 21, 899, 22},                  // the first value is kept even as an outlier
        {20, 200, 201, 202, 203},                // a lasting step is replaced to the end
        {25},                                    // one point
        {20, -91, 20, -91.01, 19},
    };
    const std::vector<std::vector<double>> wanted = {
        {20, 131, 20, 20, 20.5, 20.5, 21},
        {900, 900, 900, 899, 899},
        {20, 20, 20, 20, 20},
        {25},
        {20, -91, 20, 20, 19},
    };
    for (size_t k = 0; k < inputs.size(); k++) {
        std::vector<double> y = inputs[k];
        unsigned long expectedCount = 0;
        std::vector<double> expected = Expected(inputs[k], &expectedCount);
        // The helper is checked against the hand-written table first, so a wrong expectation is
        // not mistaken for a wrong filter.
        EXPECT_EQ(expected, wanted[k]) << k;
        EXPECT_EQ(SVT_RemoveSpikes(y.data(), static_cast<uint32_t>(y.size()), 111.0), expectedCount) << k;
        EXPECT_EQ(y, wanted[k]) << k;
        // Each replaced value equals its reference, so after one pass no value is more than 111
        // from the one before it.
        EXPECT_EQ(SVT_RemoveSpikes(y.data(), static_cast<uint32_t>(y.size()), 111.0), 0ul) << k;  // twice: nothing
    }
}

class ThermometerFilterTest : public dwtest::DataWinTest {};

TEST_F(ThermometerFilterTest, ReportsCountAndChangesOnlyTheThermometerPlot) {
    Record r;
    SetDevices(r.get(), {{DEVT_PUMP, L"P1", false}, {DEVT_THERMOMETER, L"T1", false}});
    Marks(r.get(), 2);
    // 400 is replaced by 21 and -300 by 22, the last kept values before them, which gives the two
    // spikes reported.
    const double temps[] = {20, 21, 400, 22, -300, 23};
    // Every step here is 1000, far over the limit, so filtering the wrong plot would flatten it
    // and the check for 5000 would fail.
    Plot(r.get(), 0, L"Pressure", L"", 6, 1, L"pressure", [](uint32_t i) { return 1000.0 * i; });
    Plot(r.get(), 1, L"Temperature", L"", 6, 1, L"temperature", [&](uint32_t i) { return temps[i]; });
    // Cleared after the record is built, so the check at the end sees only what the filter does to
    // the flag.
    r->modified = 0;
    EXPECT_EQ(SVT_FilterThermometerSpikes(nullptr, nullptr, r.get()), 0);
    ASSERT_EQ(uitest::Boxes().size(), 1u);
    EXPECT_EQ(uitest::Boxes()[0].text, L"Removed 2 data spikes.");
    EXPECT_EQ(uitest::Boxes()[0].caption, L"Result");
    const PlotRecord& t = r->plotSet.plots[1];
    EXPECT_EQ(std::vector<double>(t.y, t.y + 6), std::vector<double>({20, 21, 21, 22, 22, 23}));
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(t.x[i], 0.1 * i);
    const PlotRecord& p = r->plotSet.plots[0];
    EXPECT_EQ(p.y[5], 5000.0);
    EXPECT_EQ(r->modified, 0);
}

TEST_F(ThermometerFilterTest, UnsuitableRecordsShowInvalidInput) {
    Record noDevices;
    Record oneMark;
    SetDevices(oneMark.get(), {{DEVT_THERMOMETER, L"T1", false}});
    Marks(oneMark.get(), 1);
    // The values 0, 500, 1000 would be changed if the filter ran, so the final check proves that
    // the single mark stopped it before any write.
    Plot(oneMark.get(), 0, L"Temperature", L"", 3, 1, L"temperature", [](uint32_t i) { return i * 500.0; });
    Plot(oneMark.get(), 0, L"Temperature", L"", 3);
    struct Case {
        MeasData* md;
        int rc;
    } cases[] = {{nullptr, ERROR_INVALID_HANDLE}, {noDevices.get(), ERROR_INVALID_HANDLE},
                 {oneMark.get(), ERROR_INVALID_HANDLE}};
    for (const Case& c : cases) {
        // Boxes accumulate across calls, so each case starts from an empty list to count only its
        // own message.
        uitest::Boxes().clear();
        EXPECT_EQ(SVT_FilterThermometerSpikes(nullptr, nullptr, c.md), c.rc);
        ASSERT_EQ(uitest::Boxes().size(), 1u);
        EXPECT_EQ(uitest::Boxes()[0].text, L"Invalid input data.");
        EXPECT_EQ(uitest::Boxes()[0].caption, L"Error");
        EXPECT_TRUE(uitest::Boxes()[0].type & MB_ICONERROR);
    }
    EXPECT_EQ(oneMark->plotSet.plots[0].y[2], 1000.0);  // unchanged
}

}  // namespace
