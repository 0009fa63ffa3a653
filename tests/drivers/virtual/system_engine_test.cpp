// The system device's signal engine on hand-computed tables: the math
// functions with their memory, the filters, the threshold frequency, the
// grid resampler and the merge of two inputs on different time axes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "devices/signals.h"
#include "drivers/virtual/system_engine.h"
#include "foundation/random.h"

namespace {

// Stands for a result that cannot be computed and is fed straight to the hold below. NaN compares
// unequal to itself, so a plain comparison would not catch it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds an engine input from two vectors; v must be at least as long as t, since t alone sets the
// count. The test owns the arrays until DEV_FreeDataBlock or an engine call that uses the block
// up. The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
DataBlock MakeBlock(const std::vector<double>& t, const std::vector<double>& v) {
    DataBlock b{};
    EXPECT_EQ(DEV_NewDataBlock(static_cast<uint32_t>(t.size()), &b), 0);
    for (size_t i = 0; i < t.size(); ++i) {
        b.times[i] = t[i];
        b.values[i] = v[i];
    }
    return b;
}

// These copy the points out, so the result outlives the block, and a block of count 0 gives an
// empty vector.
std::vector<double> Times(const DataBlock& b) { return std::vector<double>(b.times, b.times + b.count); }
std::vector<double> Values(const DataBlock& b) { return std::vector<double>(b.values, b.values + b.count); }

struct MathCase {
    uint32_t code;
    double A, B, x, y, expected;
};

TEST(SystemEngineMath, EveryStatelessFunctionOfTheTable) {
    // Inputs and constants are picked so that each result is easy to work out by hand. Code 1
    // gives 3 * 5 + 7 = 22. Codes 22 and 23 both fit log10((101 - 1) / (11 - 1)) = 1, with the 11
    // in B for the first and in x for the second. Codes 24 to 26 are missing because they depend
    // on an earlier point or on random numbers.
    const MathCase cases[] = {
        {0, 3, 2, 5, 7, 3},
        {1, 3, 2, 5, 7, 22},
        {2, -3, 2, 5, 7, 22},
        {3, 2, 0, 3, 0, 8},
        {4, 3, 0, 2, 0, 8},
        {5, 3, 2, 0, 0, 5},
        {6, 3, 2, 0, 0, 1},
        {7, 3, 2, 0, 0, 6},
        {8, 3, 2, 0, 0, 1.5},
        {9, 3, 2, 0, 0, 2.5},
        {10, 3, 2, 0, 0, 0.5},
        {11, 3, 2, 2, 1, 11},
        {12, 3, 2, 2, 1, 3},
        {13, 3, 1, 2, 1, 2},   // (2/4)*2+1
        {14, 3, 1, 2, 1, 5},   // (4/2)*2+1
        {15, 3, 1, 2, 0, 16},
        {16, 3, 1, 3, 0, 8},
        {17, 3, 2, 2, 0, 5},
        {18, 1000, 0, 2, 0, 6},
        {19, 1000, 10, 2, 0, 4},
        {20, 110, 10, 3, 0, 6},
        {21, 3, 2, 42, 0, 42},
        {22, 101, 11, 0, 1, 1},
        {23, 101, 0, 11, 1, 1},
        {99, 3, 2, 5, 7, 3},  // unknown code: A
    };
    for (const MathCase& c : cases) {
        // A fresh memory for each row keeps one function's point from reaching the next.
        SysMathState s{};
        EXPECT_NEAR(SYSD_MathFunction(c.code, 0, c.A, c.B, c.x, c.y, &s), c.expected, 1e-12) << "code " << c.code;
        // Functions without memory still record their point, so that a later switch to a slope or
        // difference has something to compare with.
        EXPECT_EQ(s.count, 1);
        EXPECT_EQ(s.A_prev, c.A);
        EXPECT_EQ(s.B_prev, c.B);
    }
}

TEST(SystemEngineMath, TableTextsAndTheUseOfInputB) {
    EXPECT_STREQ(SYSD_MathTable[24].text, L"slope(A)*x+y [/s]");
    EXPECT_EQ(SYSD_MathTable[SYSD_MATH_COUNT].text, nullptr);
    int usesB = 0;
    for (uint32_t c = 0; c < SYSD_MATH_COUNT; ++c) {
        // The code must equal the row index, because the table is also read directly by code, as
        // in SYSD_MathTable[24].
        EXPECT_EQ(SYSD_MathTable[c].code, c);
        usesB += SYSD_MathUsesB(c);
    }
    // The rows above whose result needs B are 5 to 17, 19, 20 and 22, which makes 16.
    EXPECT_EQ(usesB, 16);
    EXPECT_EQ(SYSD_MathUsesB(22), 1);
    EXPECT_EQ(SYSD_MathUsesB(23), 0);
    wchar_t list[64];
    EXPECT_EQ(SYSD_BuildFunctionList(SYSD_MeasureTable, list, 64), 2);
    // The length is given because the text contains zeros, at which the plain constructor would
    // stop: "E" and its zero take 2 characters, "Freq(E,th)" and its zero 11. Index 13 then holds
    // the second zero that ends the list.
    EXPECT_EQ(std::wstring(list, 13), std::wstring(L"E\0Freq(E,th)\0", 13));
    EXPECT_EQ(list[13], 0);
    EXPECT_EQ(SYSD_BuildFunctionList(SYSD_FilterTableD, list, 8), 0);  // does not fit
    EXPECT_STREQ(SYSD_FilterTableD[4].text, L"EWMA(D,m,g)");
}

TEST(SystemEngineMath, SlopeAndDifferenceRememberThePreviousPoint) {
    SysMathState s{};
    // A rises by 1 every 100 ms: the slope is 10 per second from the second point on.
    EXPECT_EQ(SYSD_MathFunction(24, 0, 5, 0, 1, 0, &s), 5);
    // (6 - 5) over 100 ms is 0.01 per ms, and the function reports it per second, hence 10.
    EXPECT_DOUBLE_EQ(SYSD_MathFunction(24, 100, 6, 0, 1, 0, &s), 10);
    EXPECT_DOUBLE_EQ(SYSD_MathFunction(24, 200, 7, 0, 1, 0, &s), 10);
    // A change of function compares with the previous function's last point.
    EXPECT_DOUBLE_EQ(SYSD_MathFunction(25, 300, 10, 0, 2, 1, &s), 7);
    SYSD_ResetMath(&s);
    EXPECT_EQ(s.count, 0);
    // Without a previous point A comes back unchanged; x and y are not applied, or this would be 4
    // * 2 + 1 = 9.
    EXPECT_EQ(SYSD_MathFunction(25, 0, 4, 0, 2, 1, &s), 4);
}

TEST(SystemEngineMath, NoiseStaysWithinHalfTheAmplitude) {
    // A fixed seed repeats the same draws, so the spread checks below cannot fail by chance from
    // run to run.
    UTL_Srand(1);
    SysMathState s{};
    double lo = 1e9, hi = -1e9;
    for (int i = 0; i < 2000; ++i) {
        const double v = SYSD_MathFunction(26, i, 100, 0, 10, 1, &s);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // The amplitude x = 10 spreads 5 to either side of A + y = 101, so values lie in 96 to 106,
    // with a little room for rounding. The two checks after these limits demand values near both
    // ends, which noise that is too weak or one-sided would fail.
    EXPECT_GE(lo, 100 + 1 - 5.0001);
    EXPECT_LE(hi, 100 + 1 + 5.0001);
    EXPECT_LT(lo, 97);
    EXPECT_GT(hi, 105);
}

TEST(SystemEngineMath, InvalidResultsHoldThePreviousValue) {
    SysHold hold{};
    SysMathState s{};
    // With no valid value yet, the hold hands out its initial 0 and still raises the flag.
    EXPECT_EQ(SYSD_Hold(&hold, SYSD_MathFunction(8, 0, 1, 0, 0, 0, &s)), 0);  // A/B with B = 0 before any value
    EXPECT_EQ(hold.held, 1);
    EXPECT_EQ(SYSD_Hold(&hold, SYSD_MathFunction(8, 0, 6, 3, 0, 0, &s)), 2);
    // A valid result clears the flag again, so it describes the latest point and not the history.
    EXPECT_EQ(hold.held, 0);
    EXPECT_EQ(SYSD_Hold(&hold, SYSD_MathFunction(8, 0, 6, 0, 0, 0, &s)), 2);
    EXPECT_EQ(hold.held, 1);
    EXPECT_EQ(SYSD_Hold(&hold, SYSD_MathFunction(18, 0, -1, 0, 1, 0, &s)), 2);  // log of a negative value
    EXPECT_EQ(SYSD_Hold(&hold, kNaN), 2);
}

// ---- Filters ----------------------------------------------------------------------

struct FilterCase {
    const char* name;
    uint32_t code;
    uint32_t n;
    double f;
    // Times are in ms. The three vectors must have equal length, as the loop runs over v and
    // indexes the other two with the same i.
    std::vector<double> t, v, expected;
};

TEST(SystemEngineFilter, HandComputedOutputs) {
    // The gain for a window of n is 1 - exp(-1/n), about 0.283 for n = 3, and a step moves the
    // output by that share of the remaining distance: 10 goes to about 12.83 on an input of 20,
    // then to about 20.54 on 40.
    const double g3 = 1 - std::exp(-1.0 / 3);
    const double e2 = 10 + (20 - 10) * g3;
    const double e3 = e2 + (40 - e2) * g3;
    // EWMA with f = 10 Hz (period 100 ms): 50 ms weighs half, 200 ms whole.
    const double w2 = 10 + (20 - 10) * g3 * 0.5;
    const double w3 = w2 + (40 - w2) * g3;
    // The first value fills the whole window. For the SMA of five that means 10 * 4 + 20 = 60, so
    // 12, then 70 / 5 = 14, and the final 0 leaves 10, 10, 20, 20, 0, so 12 again. The median of
    // four takes the lower of the two middle values: 1, 1, 2, 3 gives 1 and 1, 2, 3, 4 gives 2.
    const FilterCase cases[] = {
        {"none", 0, 5, 10, {0, 1, 2}, {1, 7, 3}, {1, 7, 3}},
        {"reserve", 3, 5, 10, {0, 1}, {4, 5}, {4, 5}},
        {"SMA primes its window", 1, 5, 10, {0, 1, 2, 3}, {10, 20, 20, 0}, {10, 12, 14, 12}},
        {"SMA of one", 1, 1, 10, {0, 1, 2}, {3, 9, -1}, {3, 9, -1}},
        {"EMA", 2, 3, 10, {0, 1, 2}, {10, 20, 40}, {10, e2, e3}},
        {"EMA of one", 2, 1, 10, {0, 1}, {3, 9}, {3, 9}},
        {"EWMA", 4, 3, 10, {0, 50, 250}, {10, 20, 40}, {10, w2, w3}},
        {"median of four", 5, 4, 10, {0, 1, 2, 3}, {1, 2, 3, 4}, {1, 1, 1, 2}},
        {"median of three drops a spike", 5, 3, 10, {0, 1, 2, 3, 4, 5}, {5, 5, 100, 5, 6, 7}, {5, 5, 5, 5, 6, 6}},
        {"window 0 works as 1", 1, 0, 10, {0, 1}, {2, 8}, {2, 8}},
    };
    for (const FilterCase& c : cases) {
        auto f = std::make_unique<SysFilter>();
        SYSD_InitFilter(f.get(), c.n, c.f);
        for (size_t i = 0; i < c.v.size(); ++i)
            EXPECT_NEAR(SYSD_FilterStep(c.code, f.get(), c.v[i], c.t[i]), c.expected[i], 1e-12)
                << c.name << " point " << i;
    }
}

TEST(SystemEngineFilter, InitialisationLimitsTheWindowAndPeriod) {
    auto f = std::make_unique<SysFilter>();
    // Both arguments are beyond their limits: 0.0001 Hz would be a period of 10,000,000 ms and is
    // cut to 1,000,000.
    SYSD_InitFilter(f.get(), 10000, 0.0001);
    EXPECT_EQ(f->n, 8192u);
    EXPECT_EQ(f->medianN, 8192);
    EXPECT_DOUBLE_EQ(f->gain, 1 - std::exp(-1.0 / 8192));
    EXPECT_EQ(f->period, 1000000.0);
    SYSD_InitFilter(f.get(), 1, 4);
    // A window of one must follow its input exactly, so its gain is 1 and not the formula's 1 -
    // exp(-1), about 0.63.
    EXPECT_EQ(f->gain, 1.0);
    EXPECT_EQ(f->period, 250.0);
    // The moving average over a long run stays the mean of the last window.
    SYSD_InitFilter(f.get(), 8192, 10);
    double r = 0;
    // The ramp passes through the window more than twice, so errors that build up as values leave
    // it would show. The last 8192 values are 11808 to 19999, with mean 15903.5.
    for (int i = 0; i < 20000; ++i) r = SYSD_FilterStep(1, f.get(), i, i);
    EXPECT_NEAR(r, (20000 - 8192 + 19999) / 2.0, 1e-6);
    // The median of a full window of falling values: the lower middle of
    // what it holds, while the oldest values keep leaving it.
    SYSD_InitFilter(f.get(), 256, 10);
    // The window ends up holding 745 to 1000; the 128th smallest of these 256 is 872.
    for (int i = 0; i < 256; ++i) r = SYSD_FilterStep(5, f.get(), 1000 - i, i);
    EXPECT_EQ(r, 1000 - 128);
    // The 100 small values fill the lowest ranks, so rank 128 is the 28th of the remaining falls,
    // 745 + 27 = 772.
    for (int i = 0; i < 100; ++i) r = SYSD_FilterStep(5, f.get(), i, i);
    // Held now: 0..99 and the newest 156 of the falls, 745..900.
    EXPECT_EQ(r, 745 + 27);
}

// ---- Measure ----------------------------------------------------------------------

TEST(SystemEngineMeasure, FrequencyOfASquareWave) {
    SysMeasState s{};
    // The threshold is 1000. A frequency needs two falls through it: those at 100 and 300 ms are
    // 200 ms apart, so 5 Hz appears from the fourth point on, and 0 before that.
    SYSD_ResetMeasure(&s, 1000);
    // 0 and 2000 alternating every 100 ms: period 200 ms, falling at 100, 300, 500...
    std::vector<double> out, raws;
    for (int k = 0; k < 8; ++k) {
        double raw = (k % 2 == 0) ? 2000 : 0;
        out.push_back(SYSD_MeasureStep(1, &s, &raw, SysScale{1, 0}, k * 100.0));
        // Stored after the step on purpose: the step limits the raw value in place to threshold +
        // 1, so 2000 becomes 1001.
        raws.push_back(raw);
    }
    EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 5, 5, 5, 5, 5}));
    EXPECT_EQ(raws, (std::vector<double>{1001, 0, 1001, 0, 1001, 0, 1001, 0}));
    // Code 0 passes the (limited and scaled) value.
    double raw = 1500;
    // The limit comes before the scale: 1500 is cut to 1001, then 1001 * 2 + 1 = 2003.
    EXPECT_EQ(SYSD_MeasureStep(0, &s, &raw, SysScale{2, 1}, 0), 2003);
    raw = 7;
    EXPECT_EQ(SYSD_MeasureStep(0, &s, &raw, SysScale{2, 1}, 0), 15);
}

// ---- Resampling ----------------------------------------------------------------------

TEST(SystemEngineResample, PointsEvery250MsOntoATenHertzGrid) {
    SysResampler r{0, 1000, 100, 1000, 0};
    DataBlock b = MakeBlock({1000, 1250, 1500}, {0, 25, 50});
    // The call replaces the block's points with the grid's, so the same variable is read and freed
    // afterwards.
    ASSERT_EQ(SYSD_Resample(&b, &r), 1);
    EXPECT_EQ(Times(b), (std::vector<double>{1100, 1200, 1300, 1400, 1500}));
    EXPECT_EQ(Values(b), (std::vector<double>{10, 20, 30, 40, 50}));
    DEV_FreeDataBlock(&b);
    // The next block continues the line from the previous block's last point.
    b = MakeBlock({1750}, {0});
    // The line runs from (1500, 50) to (1750, 0) and falls 20 per 100 ms, giving 30 at 1600 and 10
    // at 1700.
    ASSERT_EQ(SYSD_Resample(&b, &r), 1);
    EXPECT_EQ(Times(b), (std::vector<double>{1600, 1700}));
    EXPECT_EQ(Values(b), (std::vector<double>{30, 10}));
    DEV_FreeDataBlock(&b);
    // Grid points 1 to 7 were 1100 to 1700, so 8 belongs to 1800, which the input has not reached.
    EXPECT_EQ(r.n, 8);
}

TEST(SystemEngineResample, GridPointsBeforeTheFirstInputTakeItsValue) {
    SysResampler r{0, 0, 100, 0, 0};
    DataBlock b = MakeBlock({250, 260}, {7, 9});
    // The resampler's initial 0 at time 0 must not count as a point; a line from there would give
    // 2.8 at 100 instead of 7.
    ASSERT_EQ(SYSD_Resample(&b, &r), 1);
    EXPECT_EQ(Times(b), (std::vector<double>{100, 200}));
    EXPECT_EQ(Values(b), (std::vector<double>{7, 7}));
    DEV_FreeDataBlock(&b);
}

TEST(SystemEngineResample, EmptyAndTooShortBlocksGiveNothing) {
    SysResampler r{0, 1000, 100, 1000, 0};
    DataBlock empty{};
    EXPECT_EQ(SYSD_Resample(&empty, &r), 0);
    EXPECT_EQ(r.n, 0);
    DataBlock one = MakeBlock({1050}, {4});
    // No grid point lies in reach, so the block is released and there is nothing to free, but its
    // point is kept. The next block needs it: halfway from (1050, 4) to (1150, 14) is 9.
    EXPECT_EQ(SYSD_Resample(&one, &r), 0);
    EXPECT_EQ(one.count, 0u);
    EXPECT_EQ(one.times, nullptr);
    EXPECT_EQ(r.xPrev, 1050);
    EXPECT_EQ(r.yPrev, 4);
    DataBlock later = MakeBlock({1150}, {14});
    ASSERT_EQ(SYSD_Resample(&later, &r), 1);
    EXPECT_EQ(Times(later), (std::vector<double>{1100}));
    EXPECT_EQ(Values(later), (std::vector<double>{9}));
    DEV_FreeDataBlock(&later);
}

// ---- Merge --------------------------------------------------------------------------------

struct MergeRig {
    // Both streams, the start flag, the memory and the hold carry over from one merge to the next,
    // so a sequence of calls must use one rig and a new sequence a new one.
    SysStream sa{-1, 0}, sb{-1, 0};
    SysMathState state{};
    SysHold hold{};
    int started = 0;
    // The call holds pointers into this rig, which therefore must outlive it.
    SysMathCall Call(uint32_t code, double x = 1, double y = 0) { return SysMathCall{code, x, y, &state, &hold}; }
};

TEST(SystemEngineMerge, UnionOfBothTimeAxesUpToTheEarlierEnd) {
    MergeRig rig;
    DataBlock a = MakeBlock({0, 100, 200}, {0, 10, 20});
    DataBlock b = MakeBlock({50, 150}, {1, 3});
    DataBlock out{};
    // Output stops at 150, where B ends, since B at 200 cannot be interpolated until its next
    // block arrives.
    ASSERT_EQ(SYSD_MergeInputs(&a, &b, &rig.sa, &rig.sb, {1, 0}, {1, 0}, rig.Call(5), &rig.started, &out), 1);
    EXPECT_EQ(Times(out), (std::vector<double>{0, 50, 100, 150}));
    // B before its first point takes its first value; A is interpolated at B's times.
    EXPECT_EQ(Values(out), (std::vector<double>{0 + 1, 5 + 1, 10 + 2, 15 + 3}));
    DEV_FreeDataBlock(&out);
    EXPECT_EQ(b.count, 0u);  // consumed and released
    ASSERT_EQ(a.count, 3u);  // A's point at 200 waits
    // B's next block, out of step: 180 and 260.
    DataBlock b2 = MakeBlock({180, 260}, {6, 10});
    // At 180, A lies between its points at 100 and 200 and gives 18; at 200, B lies between 6 at
    // 180 and 10 at 260 and gives 7.
    ASSERT_EQ(SYSD_MergeInputs(&a, &b2, &rig.sa, &rig.sb, {1, 0}, {1, 0}, rig.Call(6), &rig.started, &out), 1);
    EXPECT_EQ(Times(out), (std::vector<double>{180, 200}));
    EXPECT_DOUBLE_EQ(out.values[0], 18 - 6);
    EXPECT_DOUBLE_EQ(out.values[1], 20 - 7);
    DEV_FreeDataBlock(&out);
    EXPECT_EQ(a.count, 0u);
    ASSERT_EQ(b2.count, 2u);
    // A block with nothing new makes nothing; the exhausted one goes.
    DataBlock a2 = MakeBlock({150}, {1});
    // The output has already reached 200, so a point at 150 is too old. b2 still has its point at
    // 260 and stays with the test, which frees it.
    EXPECT_EQ(SYSD_MergeInputs(&a2, &b2, &rig.sa, &rig.sb, {1, 0}, {1, 0}, rig.Call(6), &rig.started, &out), 0);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(a2.count, 0u);
    DEV_FreeDataBlock(&b2);
}

TEST(SystemEngineMerge, EqualTimesScaleAfterInterpolationAndSameInputsCancel) {
    MergeRig rig;
    DataBlock a = MakeBlock({10, 20}, {1, 2});
    DataBlock b = MakeBlock({10, 20}, {1, 2});
    DataBlock out{};
    // Points at equal times join into one output point. Scaling gives 3 * 1 + 1 = 4 on both sides,
    // so the difference is 0.
    ASSERT_EQ(SYSD_MergeInputs(&a, &b, &rig.sa, &rig.sb, {3, 1}, {3, 1}, rig.Call(6), &rig.started, &out), 1);
    EXPECT_EQ(Values(out), (std::vector<double>{0, 0}));
    DEV_FreeDataBlock(&out);
    DataBlock a2 = MakeBlock({30}, {5});
    DataBlock b2 = MakeBlock({30}, {1});
    ASSERT_EQ(SYSD_MergeInputs(&a2, &b2, &rig.sa, &rig.sb, {2, 1}, {1, 0}, rig.Call(5), &rig.started, &out), 1);
    EXPECT_EQ(Values(out), (std::vector<double>{11 + 1}));
    DEV_FreeDataBlock(&out);
    // Division by zero holds the previous value.
    DataBlock a3 = MakeBlock({40}, {5});
    DataBlock b3 = MakeBlock({40}, {0});
    // The 12 comes from the preceding merge, although that used another function: the hold belongs
    // to the rig and not to the function code.
    ASSERT_EQ(SYSD_MergeInputs(&a3, &b3, &rig.sa, &rig.sb, {1, 0}, {1, 0}, rig.Call(8), &rig.started, &out), 1);
    EXPECT_EQ(Values(out), (std::vector<double>{12}));
    EXPECT_EQ(rig.hold.held, 1);
    DEV_FreeDataBlock(&out);
}

}  // namespace
