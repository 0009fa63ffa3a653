#include "services/aia_grid.h"

#include <gtest/gtest.h>

#include <netcdf.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/arrays.h"
#include "platform/core/winerror.h"
#include "services/aia_export.h"
#include "services/export_fixture.h"
#include "support/test_support.h"

namespace {

struct Signal {
    std::vector<double> x, y;
};

// What the grid must hold: the general resampler through the export's store
// callback, and the last sample's value where it stops short of `points`.
struct Expected {
    int result = 0;
    uint32_t written = 0;
    std::vector<float> values;
};

struct Counting {
    AiaValues buffer;
    uint32_t written = 0;
};

int CountingStore(int32_t index, double x, double y, void* user) {
    auto* c = static_cast<Counting*>(user);
    const int stored = EXP_StoreFloatCallback(index, x, y, &c->buffer);
    if (stored) c->written = static_cast<uint32_t>(index) + 1;
    return stored;
}

Expected Reference(const Signal& s, double step, uint32_t points, uint32_t capacity) {
    Expected e;
    std::vector<float> room(capacity, 0.0f);
    Counting c{{room.data(), capacity}};
    e.result = UTL_ResampleLinear(static_cast<UINT>(s.x.size()), s.x.data(), s.y.data(), 0.0, step, CountingStore, &c);
    e.written = c.written;
    e.values.assign(room.begin(), room.begin() + points);
    for (uint32_t k = e.written; k < points; ++k) e.values[k] = static_cast<float>(s.y.back());
    return e;
}

uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }
uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

// The grid as the writer uses it: parts copied out as Wait hands them over,
// all of it again when Finish says the values were redone.
struct Got {
    int result = 0;
    uint32_t written = 0;
    bool redone = false;
    std::vector<float> values;
    int extremes = 0;
    double mn = 0, mx = 0;
};

Got RunGrid(const Signal& s, double step, uint32_t points, uint32_t capacity, unsigned threads, uint32_t sharedFrom,
            uint32_t part = 40000) {
    std::vector<float> out(capacity, 0.0f);
    AiaGrid::Input in;
    in.count = static_cast<uint32_t>(s.x.size());
    in.x = s.x.data();
    in.y = s.y.data();
    in.step = step;
    in.out = out.data();
    in.points = points;
    in.capacity = capacity;
    Got g;
    g.values.resize(points);
    AiaGrid grid(in, threads, sharedFrom);
    for (uint32_t first = 0; first < points; first += part) {
        const uint32_t end = std::min(points, first + part);
        grid.Wait(end);
        std::copy(out.begin() + first, out.begin() + end, g.values.begin() + first);
    }
    g.result = grid.Finish(&g.written, &g.redone);
    if (g.redone) std::copy(out.begin(), out.begin() + points, g.values.begin());
    g.extremes = grid.Extremes(&g.mn, &g.mx);
    return g;
}

// Grid points from 0 up to the last sample, counted as the writer counts.
uint32_t PointsFor(const Signal& s, float step) {
    const float count = std::trunc(static_cast<float>(s.x.back()) / step) + 1;
    return count >= 1 ? static_cast<uint32_t>(count) : 0;
}

void ExpectSame(const Signal& s, double step, uint32_t points, uint32_t capacity, const char* what,
                unsigned threads = 4, uint32_t sharedFrom = AiaGrid::kSharedFrom) {
    SCOPED_TRACE(what);
    const Expected want = Reference(s, step, points, capacity);
    const Got got = RunGrid(s, step, points, capacity, threads, sharedFrom);
    EXPECT_EQ(want.result, got.result);
    EXPECT_EQ(want.written, got.written);
    ASSERT_EQ(want.values.size(), got.values.size());
    size_t differing = 0, first = 0;
    for (size_t k = 0; k < want.values.size(); ++k)
        if (Bits(want.values[k]) != Bits(got.values[k]) && differing++ == 0) first = k;
    EXPECT_EQ(0u, differing) << "first at point " << first << ": " << want.values[first] << " vs "
                             << got.values[first];
    double mn = 0, mx = 0;
    const int extremes = UTL_MinMaxMeanDouble(static_cast<UINT>(s.y.size()), s.y.data(), &mn, &mx, nullptr);
    EXPECT_EQ(extremes, got.extremes);
    EXPECT_EQ(Bits(mn), Bits(got.mn)) << mn << " vs " << got.mn;
    EXPECT_EQ(Bits(mx), Bits(got.mx)) << mx << " vs " << got.mx;
}

// Irregular but ordered times with runs of repeated ones, values with a
// little of everything.
Signal Irregular(uint32_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> gap(0.0002, 0.003);
    Signal s;
    s.x.resize(n);
    s.y.resize(n);
    double t = 0;
    for (uint32_t i = 0; i < n; ++i) {
        s.x[i] = t;
        s.y[i] = std::sin(i / 311.0) * 120 + (i % 13) * 0.37;
        if (random() % 9 != 0) t += gap(random);  // else the next x repeats this one
    }
    return s;
}

Signal Regular(uint32_t n) {
    Signal s;
    s.x.resize(n);
    s.y.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        s.x[i] = i / 600.0;
        s.y[i] = 30.0 + (i % 1000) * 0.05;
    }
    return s;
}

constexpr float kRate10 = 1.0f / 600.0f;

TEST(AiaGrid, IrregularOrderedTimesWithRepeatsMatchTheSingleLoop) {
    const Signal s = Irregular(400000, 7);
    const float step = 0.0009f;
    const uint32_t points = PointsFor(s, step);
    ASSERT_GE(points, AiaGrid::kSharedFrom);
    ExpectSame(s, step, points, points + 16, "irregular");
}

TEST(AiaGrid, GridRunningPastTheLastSampleTakesItsValue) {
    // The float run length rounds up past the last sample: the last grid
    // points lie beyond the data.
    Signal s = Regular(300001);
    const uint32_t points = PointsFor(s, kRate10);
    ASSERT_GT(static_cast<double>(points - 1) * static_cast<double>(kRate10), s.x.back());
    ExpectSame(s, kRate10, points, points + 16, "past the end");
    // The last sample exactly on a grid time.
    s.x.back() = static_cast<double>(points - 1) * static_cast<double>(kRate10);
    ExpectSame(s, kRate10, points, points + 16, "ends on the grid");
    // The room ends one point before that last grid time: the single loop
    // still finds a sample there and reports the room as too small.
    ExpectSame(s, kRate10, points - 1, points - 1, "room ends at the last grid time");
    ExpectSame(s, kRate10, points - 2, points - 2, "room ends before the last grid time");
}

TEST(AiaGrid, TimesGoingBackwardsGiveTheSingleLoopsValues) {
    Signal s = Regular(320000);
    // A stretch set back half a minute in the middle.
    for (uint32_t i = 150000; i < 150050; ++i) s.x[i] -= 0.5;
    const uint32_t points = PointsFor(s, kRate10);
    ExpectSame(s, kRate10, points, points + 16, "backwards in the middle");
    // A single step back by less than a grid step.
    Signal t = Regular(320000);
    t.x[200000] = t.x[199999] - 1e-9;
    ExpectSame(t, kRate10, PointsFor(t, kRate10), PointsFor(t, kRate10) + 16, "one step back");
    // The last sample far before the others: the single loop runs into the
    // end of the room.
    Signal u = Regular(320000);
    u.x.back() = 450.0;
    const uint32_t shortGrid = PointsFor(u, kRate10);
    ASSERT_GE(shortGrid, AiaGrid::kSharedFrom);
    ExpectSame(u, kRate10, shortGrid, shortGrid + 16, "last sample early");
    // Times running backwards all along but for the last: every block's
    // bisection lands astray.
    Signal w = Regular(320000);
    for (uint32_t i = 0; i + 1 < w.x.size(); ++i) w.x[i] = (w.x.size() - i) / 600.0;
    w.x.back() = 600.0;
    ExpectSame(w, kRate10, PointsFor(w, kRate10), PointsFor(w, kRate10) + 16, "reversed");
    // A NaN time has no order at all.
    Signal v = Regular(320000);
    v.x[1234] = std::numeric_limits<double>::quiet_NaN();
    ExpectSame(v, kRate10, PointsFor(v, kRate10), PointsFor(v, kRate10) + 16, "NaN time");
}

TEST(AiaGrid, RoomEndingBeforeTheDataIsReportedAsTheSingleLoopDoes) {
    const Signal s = Regular(400000);
    ExpectSame(s, kRate10, 300000, 300000, "room ends early");
    ExpectSame(s, kRate10, 300000, 300016, "room ends early with spare");
}

TEST(AiaGrid, ExtremesKeepNaNAndSignedZerosAsTheFourLanesDo) {
    Signal s = Regular(300003);  // leaves three values after the last four
    for (uint32_t i = 0; i < s.y.size(); ++i) s.y[i] = (i % 3 == 0) ? -0.0 : 0.0;
    const uint32_t points = PointsFor(s, kRate10);
    ExpectSame(s, kRate10, points, points + 16, "signed zeros");
    s.y[0] = 0.0;
    s.y[5] = -0.0;
    s.y[300002] = -0.0;
    ExpectSame(s, kRate10, points, points + 16, "signed zeros, positive first");
    s.y[0] = std::numeric_limits<double>::quiet_NaN();
    ExpectSame(s, kRate10, points, points + 16, "NaN first");
    s.y[0] = 1.0;
    s.y[777] = std::numeric_limits<double>::quiet_NaN();
    s.y[300002] = std::numeric_limits<double>::quiet_NaN();
    s.y[250001] = -5.0;
    ExpectSame(s, kRate10, points, points + 16, "NaN inside");
}

// With equal extremes the four lanes keep each their first one and lane 0
// wins; the stretches of irregular times start anywhere within a four, and
// the values after the last whole four belong to lane 0.
TEST(AiaGrid, ExtremesOfEqualZerosFollowTheLanes) {
    Signal s = Irregular(300003, 19);
    const float step = 0.0006f;
    const uint32_t points = PointsFor(s, step);
    ASSERT_GE(points, AiaGrid::kSharedFrom);
    for (double lane0 : {1.0, -1.0}) {
        for (size_t i = 0; i < s.y.size(); ++i) s.y[i] = i % 4 == 0 ? lane0 : 0.0;
        s.y[280000] = -0.0;
        ExpectSame(s, step, points, points + 16, lane0 > 0 ? "minimum in lane 0 late" : "maximum in lane 0 late");
    }
    for (size_t i = 0; i < s.y.size(); ++i) s.y[i] = 1.0;
    s.y[5] = 0.0;
    s.y[300001] = -0.0;
    ExpectSame(s, step, points, points + 16, "minimum after the last four");
}

TEST(AiaGrid, FewSamplesAndOddStartsMatchTheSingleLoop) {
    // Two samples stretched over a long grid.
    const Signal two{{0.0, 500.0}, {1.0, 3.0}};
    ExpectSame(two, kRate10, PointsFor(two, kRate10), PointsFor(two, kRate10) + 16, "two samples");
    // One sample: the single loop's own case.
    const Signal one{{0.5}, {7.25}};
    ExpectSame(one, kRate10, 301, 317, "one sample");
    // Times starting before 0 and after it (the first segment extended back).
    Signal early = Regular(300000);
    for (double& t : early.x) t -= 20.0;
    ExpectSame(early, kRate10, PointsFor(early, kRate10), PointsFor(early, kRate10) + 16, "negative start");
    Signal late = Regular(300000);
    for (double& t : late.x) t += 20.0;
    ExpectSame(late, kRate10, PointsFor(late, kRate10), PointsFor(late, kRate10) + 16, "late start");
    // Many samples to a grid point.
    const Signal dense = Irregular(600000, 3);
    const float coarse = 0.004f;
    ExpectSame(dense, coarse, PointsFor(dense, coarse), PointsFor(dense, coarse) + 16, "dense", 4, 1000);
}

TEST(AiaGrid, AnyThreadCountGivesTheSameGrid) {
    const Signal s = Irregular(120000, 11);
    const float step = 0.0005f;
    const uint32_t points = PointsFor(s, step);
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        const std::string what = std::to_string(threads) + " threads";
        ExpectSame(s, step, points, points + 16, what.c_str(), threads, 1);
    }
    Signal back = s;
    back.x[60000] = back.x[10];
    ExpectSame(back, step, PointsFor(back, step), PointsFor(back, step) + 16, "backwards, small blocks", 3, 1);
}

// Signals on which the walk steps one sample on per grid point, or nearly,
// with everything that breaks that stride somewhere in them: the resampler
// and the shared grid (in blocks from the first point on) give the general
// loop's values for each, whatever path a stretch takes.
struct Case {
    const char* what;
    Signal s;
    float step;
};

Signal AtRate(uint32_t n, double spacing) {
    Signal s;
    s.x.resize(n);
    s.y.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        s.x[i] = i * spacing;
        s.y[i] = std::sin(i / 17.0) * 40 + (i % 5) * 0.3;
    }
    return s;
}

std::vector<Case> StrideCases() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const uint32_t n = 5003;
    std::vector<Case> cases;
    cases.push_back({"at the data's rate, off the grid", AtRate(n, 1 / 600.0), kRate10});
    cases.push_back({"on the grid", AtRate(n, static_cast<double>(kRate10)), kRate10});
    cases.push_back({"grid a little slower than the data", AtRate(n, 1 / 600.0), kRate10 * 1.003f});
    cases.push_back({"grid a little faster than the data", AtRate(n, 1 / 600.0), kRate10 * 0.997f});
    cases.push_back({"grid at half the data's rate", AtRate(n, 1 / 600.0), 2 * kRate10});
    cases.push_back({"grid at twice the data's rate", AtRate(n, 1 / 600.0), kRate10 / 2});
    Signal values = AtRate(n, 1 / 600.0);
    const double odd[] = {1e300, -1e300, 1e-300, -0.0, 0.0, inf, -inf, nan, 3.0, -2.5e-310, 7e15, 1.0};
    for (uint32_t i = 0; i < n; i += 3) values.y[i] = odd[(i / 3) % std::size(odd)];
    cases.push_back({"values of every size, infinite and NaN", values, kRate10});
    Signal nanTimes = AtRate(n, 1 / 600.0);
    for (uint32_t i : {1u, 37u, 38u, 2000u, n - 2}) nanTimes.x[i] = nan;
    cases.push_back({"NaN times", nanTimes, kRate10});
    Signal repeats = AtRate(n, 1 / 600.0);
    for (uint32_t i = 0; i < n; ++i) repeats.x[i] = (i / 2) / 300.0;
    for (uint32_t i = 900; i < 1000; ++i) repeats.x[i] = repeats.x[899];
    cases.push_back({"repeated times", repeats, kRate10});
    Signal back = AtRate(n, 1 / 600.0);
    for (uint32_t i = 100; i < 111; ++i) back.x[i] = back.x[100] - (i - 100) * 1e-4;
    back.x[3001] = back.x[3000] - 1e-12;
    cases.push_back({"times going back", back, kRate10});
    Signal early = AtRate(n, 1 / 600.0);
    for (double& t : early.x) t -= 1.0;
    cases.push_back({"times from before 0", early, kRate10});
    // Few samples: the grid ends within the first few fours.
    for (uint32_t few = 2; few <= 13; ++few) cases.push_back({"few samples", AtRate(few, 1 / 600.0), kRate10});
    return cases;
}

TEST(AiaGrid, StridesAndWhatBreaksThemMatchTheGeneralLoop) {
    for (const Case& c : StrideCases()) {
        const uint32_t points = PointsFor(c.s, c.step);
        const uint32_t count = static_cast<uint32_t>(c.s.x.size());
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(count) + " samples");
        // Room to spare, and room ending at, before and within a few points
        // of the data's end.
        for (uint32_t capacity : {points + 16, points, points - 1, points - 3, points / 2 + 1}) {
            if (capacity == 0 || capacity > points + 16) continue;
            const Expected want = Reference(c.s, c.step, capacity, capacity);
            std::vector<float> out(capacity, 0.0f);
            uint32_t written = 0;
            EXPECT_EQ(want.result, EXP_ResampleFloats(count, c.s.x.data(), c.s.y.data(), c.step, out.data(),
                                                      capacity, &written))
                << "room " << capacity;
            ASSERT_EQ(want.written, written) << "room " << capacity;
            for (uint32_t k = 0; k < written; ++k)
                ASSERT_EQ(Bits(want.values[k]), Bits(out[k])) << "room " << capacity << ", point " << k;
        }
        ExpectSame(c.s, c.step, points, points + 16, "shared grid", 3, 1);
    }
}

// Where the grid keeps pace with the data between repeated times, the
// samples are looked at in runs of fours and singly in between: an extreme
// anywhere among them is found.
TEST(AiaGrid, AnExtremeAtAnySampleIsFound) {
    Signal s = AtRate(3000, 1 / 600.0);
    for (uint32_t i = 37; i < s.x.size(); i += 37) s.x[i] = s.x[i - 1];
    for (uint32_t at = 0; at < 160; ++at) {
        for (double spike : {1e6, -1e6}) {
            Signal t = s;
            t.y[at] = spike;
            const std::string what = "spike at " + std::to_string(at);
            ExpectSame(t, kRate10, PointsFor(t, kRate10), PointsFor(t, kRate10) + 16, what.c_str(), 2, 1);
        }
    }
}

// The extremes found in any order are the routine's but for the sign of a
// zero: with zeros of one sign only, that sign is the answer.
TEST(AiaGrid, ZeroExtremesOfOneSignNeedNoOrder) {
    Signal s = Regular(300003);
    const uint32_t points = PointsFor(s, kRate10);
    for (uint32_t i = 0; i < s.y.size(); ++i) s.y[i] = static_cast<double>(i % 7);
    ExpectSame(s, kRate10, points, points + 16, "minimum +0");
    for (double& v : s.y) v = -v;
    ExpectSame(s, kRate10, points, points + 16, "maximum -0");
    s.y[123456] = 0.0;
    ExpectSame(s, kRate10, points, points + 16, "maximum among -0 and one +0");
    s.y[200000] = -9.0;
    s.y[1] = 12.0;
    ExpectSame(s, kRate10, points, points + 16, "zeros of both signs, extremes beside them");
}

// Through the file: the shared grid of a large record gives the values and
// extremes the plain loops give.
TEST(AiaGrid, LargeExportWritesTheSingleLoopsValues) {
    vtest::TempDir tmp;
    Signal ordered = Irregular(300000, 5);
    Signal unordered = ordered;
    unordered.x[123456] = 1.0;
    for (const Signal* s : {&ordered, &unordered}) {
        exptest::Record r;
        r.SelectAll();
        r.Plot(L"RI", L"nRIU", s->x, s->y);
        const std::string path = tmp.file(s == &ordered ? "ordered.cdf" : "unordered.cdf");
        ASSERT_EQ(0, EXP_WriteAiaNetcdf(exptest::W(path).c_str(), &r.md, 1, 0.0005));

        int id = -1, var = -1, dim = -1;
        size_t n = 0;
        ASSERT_EQ(NC_NOERR, nc_open(path.c_str(), NC_NOWRITE, &id));
        ASSERT_EQ(NC_NOERR, nc_inq_varid(id, "ordinate_values", &var));
        ASSERT_EQ(NC_NOERR, nc_inq_vardimid(id, var, &dim));
        ASSERT_EQ(NC_NOERR, nc_inq_dimlen(id, dim, &n));
        std::vector<float> got(n);
        ASSERT_EQ(NC_NOERR, nc_get_var_float(id, var, got.data()));
        float mn = 0, mx = 0;
        ASSERT_EQ(NC_NOERR, nc_inq_varid(id, "detector_minimum_value", &var));
        ASSERT_EQ(NC_NOERR, nc_get_var_float(id, var, &mn));
        ASSERT_EQ(NC_NOERR, nc_inq_varid(id, "detector_maximum_value", &var));
        ASSERT_EQ(NC_NOERR, nc_get_var_float(id, var, &mx));
        nc_close(id);

        ASSERT_GE(n, AiaGrid::kSharedFrom);
        const Expected want = Reference(*s, static_cast<double>(0.0005f), static_cast<uint32_t>(n),
                                        static_cast<uint32_t>(n) + 16);
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(Bits(want.values[k]), Bits(got[k])) << "point " << k;
        double dmn = 0, dmx = 0;
        UTL_MinMaxMeanDouble(static_cast<UINT>(s->y.size()), s->y.data(), &dmn, &dmx, nullptr);
        EXPECT_EQ(Bits(static_cast<float>(dmn)), Bits(mn));
        EXPECT_EQ(Bits(static_cast<float>(dmx)), Bits(mx));
    }
}

}  // namespace
