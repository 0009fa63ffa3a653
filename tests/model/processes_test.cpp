/*
 * Checks an XML section, a list of numbered steps and the numeric routines that find peaks, smooth
 * data and compute slopes. The step tests use a fixture that owns a list; PRC_AddStep and
 * PRC_FindPeakSteps fill it, and the tests read it back as copies. The signal tests need no
 * fixture, since those functions work on plain arrays with a count in front. Success is 0 for some
 * functions and 1 for others, so an expected code has to be read against its own function.
 */
#include "model/processes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/item_list.h"
#include "foundation/xml.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

std::vector<double> Range(uint32_t n) {
    std::vector<double> x(n);
    for (uint32_t i = 0; i < n; ++i) x[i] = i;
    return x;
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "at " << i;
}

// ---- Processes section -------------------------------------------------------------

// The section takes the method's other options but never looks inside.
OthersSettings* AnyRecord() {
    alignas(8) static unsigned char storage[64];
    return reinterpret_cast<OthersSettings*>(storage);
}

TEST(ProcessesSection, RecordOperationsTouchNothing) {
    EXPECT_EQ(PRC_InitSection(AnyRecord()), 1);
    EXPECT_EQ(PRC_InitSection(nullptr), 0);
    EXPECT_EQ(PRC_CopySection(AnyRecord(), AnyRecord()), 0);
    EXPECT_EQ(PRC_CopySection(nullptr, AnyRecord()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PRC_CopySection(AnyRecord(), nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PRC_SectionDiffers(AnyRecord(), AnyRecord()), 0);
    EXPECT_EQ(PRC_SectionDiffers(nullptr, AnyRecord()), 1);
    EXPECT_EQ(PRC_SectionDiffers(AnyRecord(), nullptr), 1);
}

TEST(ProcessesSection, WritesAnEmptyElementAndReadsItBack) {
    vtest::TempDir tmp;
    XmlDocument doc{};
    XmlElement* root = nullptr;
    ASSERT_EQ(XML_AddElement("UTF-8", &doc, &root, "Method", nullptr), 0);
    ASSERT_EQ(PRC_WriteXml("UTF-8", root, AnyRecord()), 0);
    ASSERT_EQ(XML_SaveFile(tmp.wfile(L"m.mxl").c_str(), &doc, nullptr, nullptr, nullptr), 0);
    XML_FreeElements(&doc);
    const std::string bytes = vtest::ReadFileBytes(tmp.file("m.mxl"));
    EXPECT_NE(bytes.find("<Processes"), std::string::npos);
    EXPECT_NE(bytes.find("\r\n"), std::string::npos);

    XmlDocument in{};
    const char* enc = nullptr;
    ASSERT_EQ(XML_LoadFile(tmp.wfile(L"m.mxl").c_str(), &in, &enc), 0);
    XmlElement* process = XML_FindChild(XML_GetRoot(&in), "Processes");
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(XML_GetChildCount(process), 0);
    EXPECT_EQ(PRC_ReadXml(enc, XML_GetRoot(&in), AnyRecord()), 0);
    XML_FreeElements(&in);

    EXPECT_EQ(PRC_WriteXml("UTF-8", nullptr, AnyRecord()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PRC_WriteXml("UTF-8", root, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PRC_ReadXml("UTF-8", nullptr, AnyRecord()), ERROR_INVALID_HANDLE);
}

// ---- Step list ---------------------------------------------------------------------------

class Steps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(PRC_InitStepList(&list), 0); }
    void TearDown() override { EXPECT_EQ(PRC_FreeStepList(&list), 0); }
    // Copies the steps out in list order, so the result stays usable after the list is cleared or
    // filled again. The walk continues from the node it last returned until that yields null.
    std::vector<ProcStep> All() {
        std::vector<ProcStep> out;
        for (ItemNode* n = LST_Walk(list.items, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
            void* data = nullptr;
            LST_GetData(n, &data);
            out.push_back(*static_cast<ProcStep*>(data));
        }
        return out;
    }
    ProcStepList list{};
};

// The caller's record is both input and output: PRC_AddStep writes the id into it and stores a
// copy. Changing the first index from 4 to 9 between the calls must leave the stored step at 4.
TEST_F(Steps, IdsComeFromTheListAndItemsAreCopies) {
    EXPECT_EQ(list.nextId, 1u);
    ProcStep s{};
    s.first.index = 4;
    EXPECT_EQ(PRC_AddStep(&list, &s), 1);
    EXPECT_EQ(s.id, 1);
    s.first.index = 9;
    EXPECT_EQ(PRC_AddStep(&list, &s), 1);
    EXPECT_EQ(s.id, 2);
    EXPECT_EQ(list.nextId, 3u);
    // The count field stays 0 with two steps stored; the number of steps comes from the list
    // itself.
    EXPECT_EQ(list.count, 0u);
    const auto steps = All();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].first.index, 4u);
    EXPECT_EQ(steps[1].id, 2);

    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    LST_Dump(list.items, f);
    // Closing comes before reading: open_memstream sets the pointer and size on a flush or close.
    // The buffer then belongs to the caller, hence the free below.
    std::fclose(f);
    EXPECT_NE(std::string(text).find("  +- 0000: \"1\"\n  +- 0001: \"2\"\n"), std::string::npos);
    std::free(text);

    // Clearing removes the steps but leaves nextId at 3, so an id handed out earlier is not used
    // again.
    EXPECT_EQ(PRC_ClearSteps(&list), 1);
    EXPECT_EQ(LST_Count(list.items), 0u);
    EXPECT_EQ(list.nextId, 3u);
}

TEST_F(Steps, NullArguments) {
    ProcStep s{};
    EXPECT_EQ(PRC_AddStep(nullptr, &s), 0);
    EXPECT_EQ(PRC_AddStep(&list, nullptr), 0);
    EXPECT_EQ(PRC_ClearSteps(nullptr), 0);
    EXPECT_EQ(PRC_InitStepList(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PRC_FreeStepList(nullptr), ERROR_INVALID_HANDLE);
}

// The needed height is the first setting times the span of y: 0.5 * (6 - 0) = 3. The peaks of 4
// and 6 both reach it. Between them y falls by 4 and climbs by 6, which makes a valley, and the
// first of its two equal zeros, index 4, is taken.
TEST_F(Steps, PeakStepsWithTheirValleys) {
    const std::vector<double> y = {0, 1, 4, 1, 0, 0, 2, 6, 2, 0, 0};
    const std::vector<double> x = Range(11);
    const ProcPeakSettings half{0.5, 0.0};  // h = 3
    ASSERT_EQ(PRC_FindPeakSteps(11, x.data(), y.data(), &half, &list), 0);
    const auto steps = All();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].id, 1);
    EXPECT_EQ(steps[0].first.index, 2u);
    EXPECT_EQ(steps[0].first.y, 4.0);
    EXPECT_EQ(steps[0].second.index, 4u);  // valley after the peak
    EXPECT_EQ(steps[0].third.index, 0u);   // none before it: the first point
    EXPECT_EQ(steps[1].id, 2);
    EXPECT_EQ(steps[1].first.index, 7u);
    EXPECT_EQ(steps[1].first.x, 7.0);
    EXPECT_EQ(steps[1].second.index, 10u);  // no valley after it: the last point
    EXPECT_EQ(steps[1].third.index, 0u);

    // Without settings the whole span is needed: only the second peak.
    ASSERT_EQ(PRC_FindPeakSteps(11, x.data(), y.data(), nullptr, &list), 0);
    // A search replaces the list's contents, so one step is left, not three. The height is now 6,
    // which the peak of 4 misses and the peak of 6 just reaches. Its id is 3 because emptying the
    // list does not restart the numbering.
    ASSERT_EQ(All().size(), 1u);
    EXPECT_EQ(All()[0].first.index, 7u);
    EXPECT_EQ(All()[0].id, 3);
    // A minimal height above any rise finds nothing and empties the list.
    const ProcPeakSettings high{0.0, 7.0};
    // The second setting is a height in units of y, not a fraction: 7 exceeds the span of 6.
    ASSERT_EQ(PRC_FindPeakSteps(11, x.data(), y.data(), &high, &list), 0);
    EXPECT_TRUE(All().empty());
}

// The dip at index 1 falls by 6 - 1 = 5 and climbs by 9 - 1 = 8, both above 4.5, so it is the
// valley before the peak. After the peak y stays at 0 without climbing again, so the last point,
// index 5, is used and not index 4.
TEST_F(Steps, ValleyBeforeThePeak) {
    const std::vector<double> y = {6, 1, 6, 9, 0, 0};
    const std::vector<double> x = Range(6);
    const ProcPeakSettings s{0.5, 0.0};  // h = 4.5
    ASSERT_EQ(PRC_FindPeakSteps(6, x.data(), y.data(), &s, &list), 0);
    const auto steps = All();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].first.index, 3u);
    EXPECT_EQ(steps[0].third.index, 1u);
    EXPECT_EQ(steps[0].third.y, 1.0);
    EXPECT_EQ(steps[0].second.index, 5u);
}

TEST_F(Steps, PeakStepArguments) {
    const double y[] = {1, 1, 1};
    const double x[] = {0, 1, 2};
    EXPECT_EQ(PRC_FindPeakSteps(3, x, y, nullptr, &list), 0);  // flat: no step
    EXPECT_TRUE(All().empty());
    EXPECT_EQ(PRC_FindPeakSteps(1, x, y, nullptr, &list), ERROR_INVALID_DATA);
    // The count is tested before the arrays: null pointers with zero points give invalid data, not
    // an invalid handle.
    EXPECT_EQ(PRC_FindPeakSteps(0, nullptr, nullptr, nullptr, &list), ERROR_INVALID_DATA);
    EXPECT_EQ(PRC_FindPeakSteps(3, x, nullptr, nullptr, &list), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PRC_FindPeakSteps(3, nullptr, y, nullptr, &list), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PRC_FindPeakSteps(3, x, y, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// ---- Signal routines --------------------------------------------------------------------

TEST(SignalRoutines, MaxMeanAndSlope) {
    const double v[] = {1, 3, 3, 2};
    double top = 0;
    // Returns the index of the first maximum: 3 stands at 1 and 2, and 1 comes back. The value
    // goes out through the optional pointer.
    EXPECT_EQ(PRC_FindMax(4, v, &top), 1);
    EXPECT_EQ(top, 3.0);
    EXPECT_EQ(PRC_FindMax(4, v, nullptr), 1);
    EXPECT_EQ(PRC_FindMax(0, v, &top), -1);
    EXPECT_EQ(PRC_FindMax(4, nullptr, &top), -1);
    EXPECT_EQ(PRC_Mean(4, v), 2.25);
    EXPECT_EQ(PRC_Mean(0, v), 0.0);
    EXPECT_EQ(PRC_Mean(4, nullptr), 0.0);
    const double x[] = {0, 1, 2};
    const double y[] = {1, 3, 5};
    EXPECT_DOUBLE_EQ(PRC_RegressSlope(3, x, y), 2.0);
    EXPECT_EQ(PRC_RegressSlope(1, x, y), 1.0);  // zero denominator
    EXPECT_EQ(PRC_RegressSlope(0, x, y), 1.0);
    EXPECT_EQ(PRC_RegressSlope(3, nullptr, y), 1.0);
}

// The window reaches k points to both sides and is cut to the shorter side, so it stays symmetric.
// With k = 1, out[1] = (1 + 2 + 6) / 3 = 3 and the ends keep their values. With width 100 the
// middle averages 18 / 5 = 3.6, but out[1] has one point on its left and stays at 3.
TEST(SignalRoutines, MovingAverage) {
    const std::vector<double> x = Range(5);
    const std::vector<double> y = {1, 2, 6, 4, 5};
    std::vector<double> out(5);
    ASSERT_EQ(PRC_MovingAverage(5, x.data(), y.data(), 1.0, out.data()), 1);  // k = 1
    ExpectNear(out, {1, 3, 4, 5, 5});
    ASSERT_EQ(PRC_MovingAverage(5, x.data(), y.data(), 100.0, out.data()), 1);  // wider than the data
    ExpectNear(out, {1, 3, 3.6, 5, 5});
    ASSERT_EQ(PRC_MovingAverage(5, x.data(), y.data(), 0.1, out.data()), 1);  // k = 0 -> 1
    ExpectNear(out, {1, 3, 4, 5, 5});
    EXPECT_EQ(PRC_MovingAverage(0, x.data(), y.data(), 1.0, out.data()), 0);
    EXPECT_EQ(PRC_MovingAverage(5, nullptr, y.data(), 1.0, out.data()), 0);
    // In place.
    std::vector<double> z = y;
    // Input and output are one array, so the sums must use the original values. Picking up the
    // result already written at index 1 would give (3 + 6 + 4) / 3 = 4.33 at index 2 instead of 4.
    ASSERT_EQ(PRC_MovingAverage(5, x.data(), z.data(), 1.0, z.data()), 1);
    ExpectNear(z, {1, 3, 4, 5, 5});
}

// With three points the middle one has a single neighbour on either side, and k is at least 1, so
// its window is the whole array whatever the width turns into. That fixes the mean at 2 and the
// slope at 1.
TEST(SignalRoutines, DegenerateWindowsStayBounded) {
    const double flatX[] = {2, 2, 2};
    const double y[] = {1, 2, 3};
    double out[3];
    // x without extent, negative and NaN widths: a defined window, no crash.
    ASSERT_EQ(PRC_MovingAverage(3, flatX, y, 1.0, out), 1);
    EXPECT_DOUBLE_EQ(out[1], 2.0);
    const double x[] = {0, 1, 2};
    ASSERT_EQ(PRC_MovingAverage(3, x, y, -5.0, out), 1);
    EXPECT_DOUBLE_EQ(out[1], 2.0);
    ASSERT_EQ(PRC_LocalSlope(3, x, y, std::nan(""), out), 1);
    EXPECT_DOUBLE_EQ(out[1], 1.0);
}

TEST(SignalRoutines, LocalLineSmooth) {
    const double x[] = {0, 1, 3};
    const double y[] = {0, 1, 5};
    double out[3];
    ASSERT_EQ(PRC_LocalLineSmooth(3, x, y, 1.0, out), 1);  // k = 1
    EXPECT_EQ(out[0], 0.0);   // one point: no line, the value itself
    // The fitted line has slope 8 / (14 / 3) = 12 / 7 through the means x = 4 / 3, y = 2. At x = 1
    // it gives 2 - 4 / 7 = 10 / 7.
    EXPECT_NEAR(out[1], 10.0 / 7.0, 1e-12);
    EXPECT_EQ(out[2], 5.0);
    EXPECT_EQ(PRC_LocalLineSmooth(3, x, nullptr, 1.0, out), 0);
}

TEST(SignalRoutines, LocalSlopeOfAStraightLine) {
    const std::vector<double> x = Range(5);
    std::vector<double> y(5);
    for (int i = 0; i < 5; ++i) y[i] = 2.0 * i;
    std::vector<double> out(5);
    ASSERT_EQ(PRC_LocalSlope(5, x.data(), y.data(), 1.0, out.data()), 1);
    // The ends are not alike: the first value is 0, the last is 1, which is also what
    // PRC_RegressSlope returns for a single point.
    ExpectNear(out, {0, 2, 2, 2, 1});
    EXPECT_EQ(PRC_LocalSlope(0, x.data(), y.data(), 1.0, out.data()), 0);
}

// A value is the difference to the point before it, so the first is 0. At index 3 that is (7 - 3)
// / (3 - 1) = 2; at index 2 x does not move, and 1 / 1e-10 gives 1e10.
TEST(SignalRoutines, Derivative) {
    const double x[] = {0, 1, 1, 3};
    const double y[] = {0, 2, 3, 7};
    double out[4];
    ASSERT_EQ(PRC_Derivative(4, x, y, out), 1);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 2.0);
    EXPECT_DOUBLE_EQ(out[2], 1e10);  // no x step: 1e-10 stands in
    EXPECT_EQ(out[3], 2.0);
    EXPECT_EQ(PRC_Derivative(1, x, y, out), 0);
    EXPECT_EQ(PRC_Derivative(4, x, nullptr, out), 0);
}

// A peak needs a rise before it and a fall after it of at least the given height: 5 meets 5, 6
// does not. On a miss the index is left alone, hence the marker 99. A rising series has no fall,
// so height 0 finds nothing either.
TEST(SignalRoutines, PeakAndValleyScans) {
    uint32_t at = 99;
    const double peak[] = {0, 5, 0};
    EXPECT_EQ(PRC_ScanPeak(3, peak, &at, 5.0), 1);
    EXPECT_EQ(at, 1u);
    at = 99;
    EXPECT_EQ(PRC_ScanPeak(3, peak, &at, 6.0), 0);
    EXPECT_EQ(at, 99u);
    const double rising[] = {0, 1, 2, 3};
    EXPECT_EQ(PRC_ScanPeak(4, rising, &at, 0.0), 0);

    const double valley[] = {5, 0, 5};
    EXPECT_EQ(PRC_ScanValley(3, valley, &at, 5.0), 1);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(PRC_ScanValley(3, valley, &at, 5.5), 0);

    const double two[] = {5, 0, 5, 1, 5};
    EXPECT_EQ(PRC_ScanValley(5, two, &at, 4.0), 1);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(PRC_ScanValleyBack(5, two, &at, 4.0), 1);
    EXPECT_EQ(at, 3u);

    // The checked forms, and no reads for empty or missing data.
    EXPECT_EQ(PRC_FindPeak(3, peak, 5.0, &at), 1);
    EXPECT_EQ(PRC_FindValley(3, valley, 5.0, &at), 1);
    EXPECT_EQ(PRC_FindValleyBack(5, two, 4.0, &at), 1);
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(PRC_FindPeak(1, peak, 0.0, &at), 0);
    EXPECT_EQ(PRC_FindValley(3, nullptr, 0.0, &at), 0);
    EXPECT_EQ(PRC_FindPeak(3, peak, 5.0, nullptr), 1);
    EXPECT_EQ(PRC_ScanPeak(0, peak, &at, 0.0), 0);
    EXPECT_EQ(PRC_ScanValleyBack(0, nullptr, &at, 0.0), 0);
}

// The scan looks for the rise, the top and the end of the fall in that order. In d the slope jumps
// to 2 at 1, turns negative at 3 and, after -2 and -3, is back at -0.5 at 6. The fields are used
// the other way round than in PRC_FindPeakSteps: here second lies before the peak and third after
// it.
TEST(SignalRoutines, LocatePeakByDerivative) {
    const std::vector<double> x = Range(8);
    const std::vector<double> y = {0, 1, 4, 6, 5, 2, 1, 1};
    const double d[] = {0, 2, 3, -0.5, -2, -3, -0.5, 0};
    ProcStep s{};
    EXPECT_EQ(PRC_LocatePeakByDerivative(8, x.data(), y.data(), d, nullptr, &s), 0);
    EXPECT_EQ(s.second.index, 1u);  // rise starts
    EXPECT_EQ(s.first.index, 3u);   // top
    EXPECT_EQ(s.first.y, 6.0);
    EXPECT_EQ(s.third.index, 6u);   // fall ends
    EXPECT_EQ(s.third.x, 6.0);

    // Stops where the derivative ends: only what was found is written.
    const double noFall[] = {0, 2, 3, -0.5, -0.5, 0, 0, 0};
    ProcStep t{};
    t.third.index = 77;
    PRC_LocatePeakByDerivative(8, x.data(), y.data(), noFall, nullptr, &t);
    EXPECT_EQ(t.second.index, 1u);
    EXPECT_EQ(t.first.index, 3u);
    EXPECT_EQ(t.third.index, 77u);
    const double flat[8] = {};
    ProcStep u{};
    u.second.index = 55;
    PRC_LocatePeakByDerivative(8, x.data(), y.data(), flat, nullptr, &u);
    EXPECT_EQ(u.second.index, 55u);
    // Rejected arguments return 0, just like the complete peak above, so the result does not tell
    // whether a peak was found.
    EXPECT_EQ(PRC_LocatePeakByDerivative(2, x.data(), y.data(), d, nullptr, &u), 0);
    EXPECT_EQ(PRC_LocatePeakByDerivative(8, x.data(), y.data(), d, nullptr, nullptr), 0);
}

}  // namespace
