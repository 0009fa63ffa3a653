// The scan evaluations of the CCD test devices on scans whose answers the
// test knows: DUNOK-RI's edge (steepest slope, centroid, sigmoid) on
// logistic steps with the axes and edge direction turned every way, flat and
// saturated scans, noise; the signal output's zero, scale and filter;
// VANTU-RI's peaks (the three highest in their order, kept over flat scans,
// the difference scan); the packets' time base; and the frame cutter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "drivers/ri/ri.h"
#include "drivers/ri/ri_test_util.h"
#include "foundation/numerics.h"
#include "platform/core/winerror.h"
#include "sim/netmod/frames.h"

using namespace ritest;

namespace {

constexpr uint32_t kN = 2048;
constexpr uint32_t kHalf = 50;  // "50-1-50", the default regression window

class Edge : public ::testing::Test {
protected:
    DevicePtr dev = Make(DUNOKRI_Create);
    ScanState* S() { return RI_Scan(dev.get()); }
};

TEST(RiTables, DefaultsListsAndFactors) {
    DevicePtr dev(DEV_Create(DUNOKRI_Create), DEV_Free);
    EXPECT_EQ(dev->paramCount, RI_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, RI_ACTION_COUNT);
    EXPECT_EQ(dev->params[RI_TIME_CONSTANT].val.u, 2u);
    EXPECT_EQ(dev->params[RI_REGRESSION].val.u, 5u);
    EXPECT_EQ(dev->params[RI_RECORD_TO].val.u, 4095u);
    EXPECT_DOUBLE_EQ(dev->params[RI_MULTIPLIER].val.d, 1.0);
    EXPECT_STREQ(dev->params[RI_SIGNAL + 2].suf, L" C");
    EXPECT_STREQ(dev->params[DUNOKRI_TEMPERATURE + 1].suf, L" B");
    EXPECT_TRUE(dev->params[DUNOKRI_TEMPERATURE + 1].flags & DPF_SIGNALOFF);
    for (int i : {5, 9, 21, 24, 29, 30, 34, 37, 40}) EXPECT_EQ(dev->params[i].label[0], L'\0') << i;
    EXPECT_EQ(dev->link.port, 10001);
    EXPECT_EQ(dev->link.baud, 230400u);
    EXPECT_EQ(dev->link.tcpFlags & 0x4u, 0x4u);
    EXPECT_EQ(dev->color, 0x0000FFu);
    EXPECT_STREQ(dev->actions[RI_ACT_BUTTON + 10].suf, L" 11");
    EXPECT_STREQ(dev->actions[RI_ACT_ERROR].label, L"Make an error");
    wchar_t name[40], command[140];
    ASSERT_TRUE(RI_ButtonRow(dev.get(), 2, name, 40, command, 140));
    EXPECT_STREQ(name, L"Lamp OFF");
    EXPECT_STREQ(command, L"CDF104000000012100000000");
    ASSERT_TRUE(RI_ButtonRow(dev.get(), 4, name, 40, command, 140));
    EXPECT_STREQ(name, L"");
    // The button table as the method file keeps it: UTF-16LE rows of 320 bytes.
    const auto* block = static_cast<const uint8_t*>(dev->params[RI_BUTTONS].val.blob.data);
    EXPECT_EQ(dev->params[RI_BUTTONS].val.blob.len, 3520u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 320), 8), std::string("L\0a\0m\0p\0", 8));
    EXPECT_EQ(block[320 + 64], 'C');
    EXPECT_EQ(block[320 + 65], 0);

    DevicePtr vantu(DEV_Create(VANTURI_Create), DEV_Free);
    EXPECT_STREQ(vantu->params[RI_SIGNAL + 3].suf, L" 2B");
    EXPECT_TRUE(vantu->params[RI_SIGNAL + 4].flags & DPF_SIGNALOFF);
    EXPECT_FALSE(vantu->params[RI_SIGNAL + 3].flags & DPF_SIGNALOFF);
    EXPECT_STREQ(vantu->params[VANTURI_TEMPERATURE].label, L"Temperature");
    EXPECT_EQ(vantu->params[34].flags & DPF_SIGNAL, DPF_SIGNAL);

    // Lists: texts in order, double-NUL ended.
    auto items = [](const wchar_t* list) {
        std::vector<std::wstring> out;
        for (const wchar_t* p = list; *p; p += std::wcslen(p) + 1) out.push_back(p);
        return out;
    };
    const auto filters = items(RI_FilterTexts());
    ASSERT_EQ(filters.size(), 21u);
    EXPECT_EQ(filters[0], L"1");
    EXPECT_EQ(filters[16], L"201");
    EXPECT_EQ(filters[17], L"1-2-1");
    EXPECT_EQ(filters[19], L"1-3-7-15-7-3-1");
    EXPECT_EQ(filters[20], L"15 gaus");
    const auto regression = items(RI_RegressionTexts());
    ASSERT_EQ(regression.size(), 15u);
    EXPECT_EQ(regression[5], L"50-1-50");
    EXPECT_EQ(regression[14], L"500-1-500");
    const auto times = items(RI_TimeConstantTexts());
    ASSERT_EQ(times.size(), 7u);
    EXPECT_EQ(times[0], L"0.2");
    EXPECT_EQ(times[6], L"16");
    EXPECT_EQ(RI_RegressionWindow(14), 1001u);
    EXPECT_DOUBLE_EQ(RI_FilterFactor(0), 1.0);
    EXPECT_DOUBLE_EQ(RI_FilterFactor(9), 1 - std::exp(-1.0 / 80));
}

TEST(RiTables, SamplesAreCleaned) {
    struct Case {
        double in, out;
        int result;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{std::nan(""), 0, 1}, {inf, 1e6, 3}, {-inf, -1e6, 3}, {-2.5, -2.5, 0}, {1e300, 1e300, 0}};
    for (const Case& c : cases) {
        double v = c.in;
        EXPECT_EQ(DUNOKRI_CleanSample(&v), c.result) << c.in;
        EXPECT_EQ(v, c.out) << c.in;
    }
}

// The four settings of axis and direction on the same edge: the evaluation
// must find it where the test's own slope search does.
TEST_F(Edge, FindsTheStepWhereTheSteepestSlopeIs) {
    struct Case {
        bool rising;     // "Edge detection"
        bool upside;     // "CCD y-axis"
        bool reverse;    // "CCD x-axis"
        bool scanRises;  // the step as the device sends it
    };
    const Case cases[] = {{false, false, false, false}, {true, false, false, true}, {true, true, false, false},
                          {false, false, true, true},   {false, true, false, true}};
    const double p = 1000.3, w = 15;
    for (const Case& c : cases) {
        dev->params[RI_EDGE].val.u = c.rising;
        dev->params[RI_Y_AXIS].val.u = c.upside;
        dev->params[RI_X_AXIS].val.u = c.reverse;
        const std::vector<float> scan = Scan(kN, Step(p, w, c.scanRises));
        Evaluate(dev.get(), scan);
        // What the evaluation works on: flipped about min + max, reversed.
        std::vector<float> seen(kN);
        float lo = scan[0], hi = scan[0];
        for (float v : scan) lo = std::min(lo, v), hi = std::max(hi, v);
        const double flip = std::round(static_cast<float>(double(lo) + double(hi)));
        for (uint32_t i = 0; i < kN; ++i)
            seen[c.reverse ? kN - 1 - i : i] = static_cast<float>(c.upside ? flip - scan[i] : double(scan[i]));
        double ext = 0;
        const int idx = SteepestIndex(seen, kHalf, c.rising, &ext);
        const double truth = c.reverse ? kN - 1 - p : p;
        SCOPED_TRACE(testing::Message() << c.rising << c.upside << c.reverse);
        ASSERT_EQ(S()->edgeNotFound, 0);
        EXPECT_DOUBLE_EQ(S()->rawSignal[0], idx);
        EXPECT_NEAR(S()->rawSignal[1], truth, 0.5);
        EXPECT_NEAR(S()->rawSignal[2], truth, 0.05);
        EXPECT_EQ(S()->sigmoidNotFitted, 0);
        EXPECT_EQ(S()->centroidNotComputed, 0);
        EXPECT_NEAR(S()->edgeValue, seen[idx], 1e-3);
        EXPECT_LT(std::fabs(S()->sigmoidValue - 1600), 1.0);
        // The tangent spans the window around the edge.
        EXPECT_DOUBLE_EQ(S()->tangent[0], idx - double(kHalf));
        EXPECT_DOUBLE_EQ(S()->tangent[1], idx + double(kHalf));
    }
}

// The centroid weighs every point of the edge's run below half the
// steepest slope; the test sums it up over the same slopes.
TEST_F(Edge, CentroidWeighsTheEdgeRegion) {
    Evaluate(dev.get(), Scan(kN, Step(700.6, 25, false)));
    ScanState* s = S();
    double ext = 0;
    const int p = NUM_FindMin(kN, s->slope, 0, &ext);
    const double t = ext / 2;
    int lo = p, hi = p;
    while (lo - 1 >= 1 && s->slope[lo - 1] < t) --lo;
    while (hi + 1 <= int(kN) - 2 && s->slope[hi + 1] < t) ++hi;
    double w = 0, wx = 0;
    for (int k = lo; k <= hi; ++k) {
        w += t - s->slope[k];
        wx += (t - s->slope[k]) * k;
    }
    EXPECT_NEAR(s->rawSignal[1], wx / w, 1e-9);
    EXPECT_DOUBLE_EQ(s->centroidRegion[0], lo);
    EXPECT_DOUBLE_EQ(s->centroidRegion[1], hi);
}

TEST(RiCentroid, ASideRunOutweighingTheEdgeMovesTheBound) {
    // slopes: the edge's run at 5..6, a gap, a heavier run at 1..2.
    const std::vector<double> x = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<double> slope = {0, -9, -9, 0, 0, -4, -6, 0, 0};
    int lo = -1, hi = -1;
    double centroid = 0, mean = 0;
    ASSERT_EQ(DUNOKRI_EdgeCentroidFalling(9, x.data(), slope.data(), 6, -3, 200, &lo, &hi, &centroid, &mean), 1);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 6);
    // Weights t - s: 6, 6 at 1, 2 and 1, 3 at 5, 6.
    EXPECT_NEAR(centroid, (6 * 1 + 6 * 2 + 1 * 5 + 3 * 6) / 16.0, 1e-12);
    EXPECT_NEAR(mean, (6 * -9 + 6 * -9 + 1 * -4 + 3 * -6) / 16.0, 1e-12);
    // A gap of 2 stops the walk before the side run.
    ASSERT_EQ(DUNOKRI_EdgeCentroidFalling(9, x.data(), slope.data(), 6, -3, 2, &lo, &hi, &centroid, &mean), 1);
    EXPECT_EQ(lo, 5);
    const std::vector<double> up = {0, 9, 9, 0, 0, 4, 6, 0, 0};
    ASSERT_EQ(DUNOKRI_EdgeCentroidRising(9, x.data(), up.data(), 6, 3, 200, &lo, &hi, &centroid, &mean), 1);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(DUNOKRI_EdgeCentroidFalling(9, x.data(), slope.data(), 9, -3, 200, &lo, &hi, &centroid, &mean), 0);
    EXPECT_EQ(DUNOKRI_EdgeCentroidFalling(0, x.data(), slope.data(), 0, -3, 200, &lo, &hi, &centroid, &mean), 0);
}

TEST_F(Edge, NoEdgeGivesTheDefaultPositionAndTheFlags) {
    struct Case {
        bool rising, upside;
        double want;
        std::vector<float> scan;
    };
    const std::vector<float> flat(kN, 1500.0f), saturated(kN, 65535.0f);
    std::vector<float> gentle(kN);
    for (uint32_t i = 0; i < kN; ++i) gentle[i] = 3000 - 0.4f * i;  // slope -0.4 never reaches -0.5
    const Case cases[] = {{false, false, 2047, gentle}, {true, false, 0, gentle},   {false, true, 0, flat},
                          {true, true, 2047, saturated}, {false, false, 2047, flat}};
    for (const Case& c : cases) {
        dev->params[RI_EDGE].val.u = c.rising;
        dev->params[RI_Y_AXIS].val.u = c.upside;
        Evaluate(dev.get(), c.scan);
        SCOPED_TRACE(testing::Message() << c.rising << c.upside);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(S()->rawSignal[k], c.want) << k;
        EXPECT_EQ(S()->edgeNotFound, 1);
        EXPECT_EQ(S()->centroidNotComputed, 1);
        EXPECT_EQ(S()->sigmoidNotFitted, 1);
        EXPECT_EQ(S()->sigmoidPoints, 0u);
        EXPECT_EQ(S()->edgeValue, 0);
    }
}

TEST_F(Edge, NoiseMovesTheEstimatesLittle) {
    uint32_t seed = 12345;
    auto noisy = Step(1234.7, 20, false);
    std::vector<float> scan(kN);
    for (uint32_t i = 0; i < kN; ++i) {
        seed = seed * 1103515245u + 12345u;
        scan[i] = static_cast<float>(noisy(i) + ((seed >> 16) % 21) - 10.0);
    }
    dev->params[RI_FILTER].val.u = 5;  // 11-point average
    Evaluate(dev.get(), scan);
    EXPECT_NEAR(S()->rawSignal[0], 1234.7, 3);
    EXPECT_NEAR(S()->rawSignal[1], 1234.7, 2);
    EXPECT_NEAR(S()->rawSignal[2], 1234.7, 1);
}

TEST_F(Edge, ZeroScaleAndFilterOfTheSignals) {
    dev->params[RI_MULTIPLIER].val.d = 2;
    dev->params[RI_OFFSET].val.d = 5;
    Evaluate(dev.get(), Scan(kN, Step(800, 15, false)));
    const double a1 = S()->rawSignal[0];
    EXPECT_DOUBLE_EQ(S()->signal[0], 5 + 2 * a1);
    EXPECT_DOUBLE_EQ(dev->params[RI_SIGNAL].val.d, 5 + 2 * a1);
    EXPECT_EQ(dev->params[RI_SIGNAL].status, 0u);
    EXPECT_DOUBLE_EQ(dev->params[RI_SIGNAL].time, 1000);
    ASSERT_EQ(dev->ops.OpAutozero(dev.get()), 0);
    Evaluate(dev.get(), Scan(kN, Step(800, 15, false)), 1020);
    EXPECT_DOUBLE_EQ(S()->signal[0], 5);
    // "Make origin": zero offsets back to 0, the filter goes on.
    EXPECT_EQ(dev->ops.OpAction(dev.get(), RI_ACT_ORIGIN), 0);
    // Time constant "1" (5 scans): the next value moves by k of the way.
    ParamValue v{};
    v.u = 2;
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), RI_TIME_CONSTANT, &v), 0);
    Evaluate(dev.get(), Scan(kN, Step(900, 15, false)), 1040);
    const double a2 = S()->rawSignal[0];
    const double k = 1 - std::exp(-1.0 / 5);
    EXPECT_NEAR(S()->signal[0], 5 + (5 + 2 * a2 - 5) * k, 1e-9);
    // A write of 9 stores 6 and the 80-scan factor.
    v.u = 9;
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), RI_TIME_CONSTANT, &v), 0);
    EXPECT_EQ(dev->params[RI_TIME_CONSTANT].val.u, 6u);
    EXPECT_DOUBLE_EQ(S()->filter[0].k, 1 - std::exp(-1.0 / 80));
    v.u = 0;
    EXPECT_EQ(dev->ops.OpWrite(dev.get(), RI_TIME_CONSTANT, &v), 0);
    EXPECT_DOUBLE_EQ(S()->filter[2].k, 1.0);
}

TEST_F(Edge, NormalizeClipsTheThirdsAndTheReferenceIsSubtracted) {
    dev->params[RI_NORMALIZE].val.u = 1;
    std::vector<float> scan(100, 0.0f);
    for (int i = 50; i < 100; ++i) scan[i] = 1000;
    scan[10] = -500;
    Evaluate(dev.get(), scan);
    // min -500, max 1000: clipped to -50 .. 550.
    EXPECT_DOUBLE_EQ(S()->corrected[10], -50);
    EXPECT_DOUBLE_EQ(S()->corrected[60], 550);
    EXPECT_DOUBLE_EQ(S()->corrected[20], 0);
    dev->params[RI_NORMALIZE].val.u = 0;
    for (int i = 0; i < 100; ++i) S()->reference[i] = i;
    Evaluate(dev.get(), scan);
    EXPECT_DOUBLE_EQ(S()->corrected[60], 940);
    EXPECT_DOUBLE_EQ(S()->processed[60], 1000);
}

// ---- The packets' time base ----------------------------------------------------------------------

TEST_F(Edge, TheTimeBaseFollowsCountersAndPeriods) {
    ScanState* s = S();
    s->resync = 1;
    const std::vector<float> samples(64, 100.0f);
    struct Step {
        uint32_t counter;
        float period;
        double receive;
        double wantTime;
        uint32_t wantSync;
    };
    // First scan: resync at its receive time; then spaced by periods; a jump
    // of 10 keeps the base, 11 or a step back restart it; period 0 adds nothing.
    const Step steps[] = {{7, 20, 5000, 5000, 1},  {8, 20, 5100, 5020, 1},  {18, 20, 5200, 5040, 1},
                          {29, 20, 5300, 5300, 2}, {28, 20, 5400, 5400, 3}, {29, 0, 5500, 5420, 3},
                          {30, 20, 5600, 5420, 3}};
    for (const Step& st : steps) {
        const std::string d = ScanData(st.counter, st.period, 0, 63, samples);
        DUNOKRI_OnScanPacket(dev.get(), st.receive, static_cast<uint32_t>(d.size()), U8(d));
        EXPECT_DOUBLE_EQ(dev->params[RI_SIGNAL].time, st.wantTime) << st.counter;
        EXPECT_EQ(s->resyncCount, st.wantSync) << st.counter;
    }
    EXPECT_EQ(s->scans, 7u);
    EXPECT_DOUBLE_EQ(s->packetRate, 50);
    EXPECT_EQ(s->n, 64u);
    EXPECT_DOUBLE_EQ(s->x[63], 63);
    // Auxiliary packets: the temperatures at their own time base.
    s->auxResync = 1;
    std::string a = AuxData(3, 1000, 35.5f, 24.25f);
    DUNOKRI_OnAuxPacket(dev.get(), 7000, static_cast<uint32_t>(a.size()), U8(a));
    a = AuxData(4, 1000, 36.0f, 24.0f);
    DUNOKRI_OnAuxPacket(dev.get(), 9000, static_cast<uint32_t>(a.size()), U8(a));
    EXPECT_DOUBLE_EQ(dev->params[DUNOKRI_TEMPERATURE].val.d, 36.0);
    EXPECT_DOUBLE_EQ(dev->params[DUNOKRI_TEMPERATURE].time, 8000);
    EXPECT_DOUBLE_EQ(dev->params[DUNOKRI_TEMPERATURE + 1].val.d, 24.0);
    EXPECT_EQ(s->auxPackets, 2u);
    // Short packets are left alone.
    DUNOKRI_OnScanPacket(dev.get(), 9000, 12, U8(a));
    DUNOKRI_OnAuxPacket(dev.get(), 9000, 20, U8(a));
    EXPECT_EQ(s->scans, 7u);
    EXPECT_EQ(s->auxPackets, 2u);
}

TEST(RiFrames, FramesAreCutWholeAndNoiseIsPassedOver) {
    using vsim::netmod::EncodeA;
    using vsim::netmod::kMagicReplyA;
    const std::string scan = EncodeA(kMagicReplyA, 1, RI_SCAN_PACKET, ScanData(1, 20, 0, 9, std::vector<float>(10, 1)));
    const std::string aux = EncodeA(kMagicReplyA, 2, RI_AUX_PACKET, AuxData(1, 1000, 1, 2));
    std::string bad = scan;
    bad[bad.size() - 1] ^= 0x55;
    struct Case {
        std::string bytes;
        uint32_t frames;
        size_t kept;
    };
    const Case cases[] = {
        {scan + aux, 2, 0},
        {std::string(10, 'x') + scan, 1, 0},
        {scan + aux.substr(0, 20), 1, 20},              // a frame still arriving is kept from its start
        {scan + aux.substr(0, 30), 1, 30},
        {bad + aux, 1, 0},                              // a bad CRC is passed over byte by byte
        {std::string(40, 'x'), 0, 40},                  // no start byte: kept
        {std::string(5, 'x') + "\xE1" + std::string(40, 'y'), 0, 40},  // a start that is no frame: passed
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(c.bytes.begin(), c.bytes.end());
        uint32_t frames = 0;
        EXPECT_EQ(RI_CutFrames(nullptr, buf.data(), buf.size(), 0, &frames), c.kept) << c.bytes.size();
        EXPECT_EQ(frames, c.frames) << c.bytes.size();
    }
    // A frame split at every byte is taken once, when whole.
    for (size_t cut = 1; cut < scan.size(); ++cut) {
        std::vector<uint8_t> buf(scan.begin(), scan.begin() + static_cast<long>(cut));
        uint32_t frames = 0;
        size_t held = RI_CutFrames(nullptr, buf.data(), buf.size(), 0, &frames);
        buf.resize(held);
        buf.insert(buf.end(), scan.begin() + static_cast<long>(cut), scan.end());
        held = RI_CutFrames(nullptr, buf.data(), buf.size(), 0, &frames);
        EXPECT_EQ(frames, 1u) << cut;
        EXPECT_EQ(held, 0u) << cut;
    }
}

// ---- VANTU-RI ---------------------------------------------------------------------------------------

class Peaks : public ::testing::Test {
protected:
    DevicePtr dev = Make(VANTURI_Create);
    ScanState* S() { return RI_Scan(dev.get()); }
};

TEST_F(Peaks, TheThreeHighestPeaksGiveSixSignals) {
    // Heights 1000, 4000, 2000, 3000 in this order along the line.
    const std::vector<std::pair<double, double>> peaks = {{300.25, 1000}, {700.5, 4000}, {1100.75, 2000},
                                                          {1500.4, 3000}};
    Evaluate(dev.get(), Scan(kN, Gauss(peaks, 12)));
    ScanState* s = S();
    EXPECT_EQ(s->peakCount, 3u);
    const double want[3] = {700.5, 1500.4, 1100.75};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s->peaks[k].state, 2);
        EXPECT_NEAR(s->rawSignal[2 * k], want[k], 0.3);      // parabola vertex
        EXPECT_NEAR(s->rawSignal[2 * k + 1], want[k], 0.3);  // half-height centre
        EXPECT_EQ(s->slotFlags[k][0], 0);
        EXPECT_GT(s->curvePoints[k], 3u);
        // Fitted points lie at or above the half-height level (or its nearer neighbour).
        EXPECT_LE(s->peaks[k].lo, static_cast<int>(want[k]));
        EXPECT_GE(s->peaks[k].hi, static_cast<int>(want[k]));
    }
    EXPECT_GT(s->peaks[0].height, s->peaks[1].height);
    EXPECT_GT(s->peaks[1].height, s->peaks[2].height);
    EXPECT_EQ(s->curveCount, 3u);
    EXPECT_DOUBLE_EQ(dev->params[RI_SIGNAL + 2].val.d, s->signal[2]);
}

TEST_F(Peaks, AFlatScanReportsTheLastPeaksAndAShortOneSkipsTheSearch) {
    Evaluate(dev.get(), Scan(1024, Gauss({{300.5, 2000}, {700.5, 1500}}, 10)));
    const double first[4] = {S()->rawSignal[0], S()->rawSignal[1], S()->rawSignal[2], S()->rawSignal[3]};
    EXPECT_NEAR(first[0], 300.5, 0.3);
    EXPECT_NEAR(first[2], 700.5, 0.3);
    EXPECT_EQ(S()->rawSignal[4], 0);
    EXPECT_EQ(S()->slotFlags[2][0], 1);
    // Flat: the maximum stays less than 100 above the base.
    Evaluate(dev.get(), Scan(1024, Gauss({{500, 60}}, 10)));
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(S()->rawSignal[k], first[k]) << k;
    // 19 samples: the base is not a number, no search.
    Evaluate(dev.get(), Scan(19, Gauss({{9, 5000}}, 2)));
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(S()->rawSignal[k], first[k]) << k;
    // An empty scan as well.
    Evaluate(dev.get(), {});
    EXPECT_DOUBLE_EQ(S()->rawSignal[0], first[0]);
}

TEST_F(Peaks, TheDifferenceScanNeedsTwoScansOfOneLength) {
    Evaluate(dev.get(), Scan(1024, Gauss({{300, 2000}}, 10)));
    EXPECT_EQ(S()->differenceCount, 0u);
    Evaluate(dev.get(), Scan(1024, Gauss({{300, 2500}}, 10)));
    EXPECT_EQ(S()->differenceCount, 1024u);
    EXPECT_NEAR(S()->difference[300], 500, 1e-3);
    Evaluate(dev.get(), Scan(1000, Gauss({{300, 2500}}, 10)));
    EXPECT_EQ(S()->differenceCount, 0u);
    EXPECT_EQ(S()->previousCount, 1000u);
}

TEST_F(Peaks, ARiseWithoutAQualifyingPeakReportsZeros) {
    Evaluate(dev.get(), Scan(1024, Gauss({{300.5, 2000}}, 10)));
    EXPECT_NE(S()->rawSignal[0], 0);
    // A ramp: the maximum lies 100 above the base, yet nothing falls after it.
    std::vector<float> ramp(1024);
    for (uint32_t i = 0; i < 1024; ++i) ramp[i] = static_cast<float>(i);
    Evaluate(dev.get(), ramp);
    EXPECT_EQ(S()->peakCount, 0u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(S()->rawSignal[k], 0) << k;
}

}  // namespace
