/*
 * Tests the measured-data record from creation to release: adding, appending, moving and removing
 * plot points, numbering marks, merging records and filling one from a run. A Record initialises
 * its data with CH_Init and releases it with CH_Free, and the tests in between call the CH_
 * functions and look at the fields directly. The run tests use a Station and show two ways to read
 * a view: CH_BuildFromRun takes its blocks away, while CH_TakeSnapshot copies the points and
 * shares the marks and the method's strings.
 */
#include "model/measured_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "foundation/clock.h"
#include "model/meas_station.h"
#include "model/sequence.h"
#include "model/station_commands.h"
#include "platform/core/winerror.h"

using meastest::SettingsScope;
using meastest::Station;

namespace {

// A record released when the test ends.
struct Record {
    std::unique_ptr<MeasData> md = std::make_unique<MeasData>();
    Record() {
        *md = MeasData{};
        EXPECT_EQ(CH_Init(md.get()), 0);
    }
    // Runs even where the test has already freed the record, so it relies on CH_Free accepting a
    // freed one.
    ~Record() { CH_Free(md.get()); }
    MeasData* operator->() { return md.get(); }
    MeasData* get() { return md.get(); }
};

void AddPoints(MeasData* md, std::initializer_list<double> xs) {
    std::vector<double> x(xs), y(x.size(), 1.0);
    // A failing ASSERT_EQ leaves only this helper, not the test that called it; the test goes on
    // with the plot missing.
    ASSERT_EQ(CH_AddPlot(md, L"p", nullptr, nullptr, nullptr, nullptr, nullptr, 1, static_cast<uint32_t>(x.size()),
                         x.data(), y.data()),
              0);
}

}  // namespace

TEST(MeasuredData, InitFillsTheProgramFactsAndFreeSetsTheAnalysisDefaults) {
    Record r;
    EXPECT_STREQ(r->programVersion, L"3.5.15.0");
    EXPECT_NE(r->programPath[0], 0);
    EXPECT_NE(r->user[0], 0);
    EXPECT_EQ(r->fromRun, 0);
    EXPECT_EQ(r->plotSet.plotCount, 0u);
    EXPECT_NE(r->control.fraction.entries, nullptr);
    // Gives CH_Free a plot with points to release, so the null check on plots below means
    // something.
    AddPoints(r.get(), {1, 2, 3});
    EXPECT_EQ(CH_Free(r.get()), 0);
    EXPECT_EQ(r->plotSet.plots, nullptr);
    EXPECT_EQ(r->programVersion[0], 0);
    // Freeing does not leave the analysis part all zero: the autostop time goes back to 10.0 and
    // two of the flags to 1.
    EXPECT_EQ(r->analysis.AutostopEnable, 0);
    EXPECT_EQ(r->analysis.AutostopTime, 10.0);
    EXPECT_EQ(r->analysis.ExStartEnable, 1);
    EXPECT_EQ(r->analysis.MarkEnable, 1);
    EXPECT_EQ(CH_Free(r.get()), 0);  // twice is harmless
    EXPECT_EQ(CH_Init(nullptr), ERROR_INVALID_HANDLE);
}

TEST(MeasuredData, AppendPointsContinuesAfterTheLastPoint) {
    Record r;
    AddPoints(r.get(), {4.8, 4.9, 5.0});
    const double xs[] = {0.0, 0.1, 0.2}, ys[] = {7, 8, 9};
    double offset = 0.0;
    ASSERT_EQ(CH_AppendPoints(r.get(), 0, 3, xs, ys, &offset), 0);
    // The new block starts one step of 0.1 after the last point: 5.0 + 0.1 = 5.1.
    EXPECT_NEAR(offset, 5.1, 1e-12);
    const double xs2[] = {0.3, 0.4, 0.5};
    // The offset from the first call is handed in again and stays at 5.1, so 0.3 lands at 5.4. The
    // x values of later blocks thus count from the start of the whole appended run, not from the
    // block before.
    ASSERT_EQ(CH_AppendPoints(r.get(), 0, 3, xs2, ys, &offset), 0);
    EXPECT_NEAR(offset, 5.1, 1e-12);
    const PlotRecord& p = r->plotSet.plots[0];
    ASSERT_EQ(p.count, 9u);
    // The block is packed again after growing: with 9 points y starts at x + 9, so a y pointer
    // kept from before the call is no longer valid.
    EXPECT_EQ(p.y, p.x + 9);
    const double want[] = {4.8, 4.9, 5.0, 5.1, 5.2, 5.3, 5.4, 5.5, 5.6};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(p.x[k], want[k], 1e-12) << k;
    EXPECT_EQ(p.y[3], 7.0);
    EXPECT_EQ(p.y[8], 9.0);
    EXPECT_EQ(r->modified, 1);
}

TEST(MeasuredData, AppendingOnePointToOnePointUsesATenthOfASecond) {
    Record r;
    AddPoints(r.get(), {2.0});
    const double x = 0.0, y = 1.0;
    double offset = 0.0;
    ASSERT_EQ(CH_AppendPoints(r.get(), 0, 1, &x, &y, &offset), 0);
    // One point on each side gives no spacing to measure, so a tenth of a second is used. With x
    // in minutes that is 0.1 / 60 = 1/600.
    EXPECT_NEAR(r->plotSet.plots[0].x[1], 2.0 + 1.0 / 600, 1e-12);
    // Without an offset the first block is taken as it is.
    ASSERT_EQ(CH_AddPlot(r.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(CH_AppendPoints(r.get(), 1, 1, &x, &y, nullptr), 0);
    EXPECT_EQ(r->plotSet.plots[1].x[0], 0.0);
    // The null texts passed to CH_AddPlot turn into defaults, and a plot without a device has the
    // index -1, as 0 is a real device.
    EXPECT_STREQ(r->plotSet.plots[1].label, L"New plot");
    EXPECT_STREQ(r->plotSet.plots[1].unit, L"mV");
    EXPECT_EQ(r->plotSet.plots[1].deviceIndex, -1);
    // Refused in turn: a plot index equal to the plot count, a count of zero, and a null x array.
    EXPECT_EQ(CH_AppendPoints(r.get(), 2, 1, &x, &y, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CH_AppendPoints(r.get(), 0, 0, &x, &y, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CH_AppendPoints(r.get(), 0, 1, nullptr, &y, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(MeasuredData, MarksAreNumberedInTimeOrder) {
    Record r;
    // The third argument does not become the mark's number. In time order these marks were given
    // 2, 3 and 1, yet param must read 1, 2, 3.
    ASSERT_EQ(CH_InsertMark(r.get(), 3.0, 1, L"c"), 0);
    ASSERT_EQ(CH_InsertMark(r.get(), 1.0, 2, L"a"), 0);
    ASSERT_EQ(CH_InsertMark(r.get(), 2.0, 3, nullptr), 0);
    ASSERT_EQ(r->plotSet.markCount, 3u);
    for (uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(r->plotSet.marks[j].time, 1.0 + j);
        EXPECT_EQ(r->plotSet.marks[j].param, j + 1);
        EXPECT_EQ(r->plotSet.marks[j].type, 1u);
    }
    // An equal time goes behind the mark already there.
    ASSERT_EQ(CH_InsertMark(r.get(), 2.0, 99, L"second"), 0);
    EXPECT_STREQ(r->plotSet.marks[2].comment, L"second");
    // The newcomer takes number 3, and the mark at 3.0 moves up from 3 to 4.
    EXPECT_EQ(r->plotSet.marks[2].param, 3u);
    EXPECT_EQ(r->plotSet.marks[3].param, 4u);
    // A long comment is cut to its field.
    const std::wstring longText(200, L'x');
    ASSERT_EQ(CH_InsertMark(r.get(), 9.0, 0, longText.c_str()), 0);
    EXPECT_EQ(std::wcslen(r->plotSet.marks[4].comment), 63u);
}

// The comment a run gives a mark carries its number after a "-"
// ("Manual-1"); when an inserted mark renumbers the marks after it, that
// comment follows the number. Comments of the user's own stay as written.
TEST(MeasuredData, RenumberedMarksCommentsFollowTheirNumbers) {
    const std::wstring long60(60, L'x');
    // The number after the dash must match the mark's number as a whole: "Step-11" on mark 1
    // stays, although it ends in a 1. In the long case 60 + 2 = 62 characters turn into 59 + 3 =
    // 62, so the label gives up one character for the extra digit and the number stays complete.
    const struct {
        const char* what;
        std::wstring comment;
        std::wstring after;  // the comment once the mark went from 1 to 2 (or 9 to 10)
        uint32_t number;
    } cases[] = {
        {"a run's manual mark", L"Manual-1", L"Manual-2", 1},
        {"a translated label", L"Ruční-1", L"Ruční-2", 1},
        {"a comment of the user's own", L"Peak", L"Peak", 1},
        {"another number after the dash", L"Step-11", L"Step-11", 1},
        {"digits without the dash", L"Mark 1", L"Mark 1", 1},
        {"a number growing a digit", L"Manual-9", L"Manual-10", 9},
        {"a long label cut for the longer number", long60 + L"-9", long60.substr(0, 59) + L"-10", 9},
        {"the dash alone", L"-1", L"-2", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        // Fills the places before the mark under test, at times from 2.0 on. For number 9 the last
        // of them sits at 9.0, still ahead of the mark at 10.0.
        for (uint32_t n = 1; n < c.number; ++n) ASSERT_EQ(CH_InsertMark(r.get(), 1.0 + n, 0, L""), 0);
        ASSERT_EQ(CH_InsertMark(r.get(), 10.0, 0, c.comment.c_str()), 0);
        ASSERT_EQ(r->plotSet.marks[c.number - 1].param, c.number);
        // A mark inserted before all of them, with a comment of the same form.
        ASSERT_EQ(CH_InsertMark(r.get(), 0.5, 0, L"Manual-1"), 0);
        // The insertion at 0.5 moved everything back by one, so the mark under test is now at
        // index c.number instead of c.number - 1.
        const MarkRecord& m = r->plotSet.marks[c.number];
        EXPECT_EQ(m.param, c.number + 1);
        EXPECT_EQ(std::wstring(m.comment), c.after);
        // The new mark is number 1 itself, so the renumbering must leave its own comment alone.
        EXPECT_STREQ(r->plotSet.marks[0].comment, L"Manual-1");
    }
}

TEST(MeasuredData, PlotsMoveSwapAndGo) {
    Record r;
    // Each plot has one point whose x is its first position, so x[0] tells the plots apart after
    // they move.
    for (int i = 0; i < 4; ++i) AddPoints(r.get(), {double(i)});
    uint32_t at = 99;
    // A step past the front stops at index 0: the order 0, 1, 2, 3 becomes 2, 0, 1, 3, and at
    // receives the place reached.
    ASSERT_EQ(CH_MovePlot(r.get(), 2, -5, &at), 0);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(r->plotSet.plots[0].x[0], 2.0);
    EXPECT_EQ(r->plotSet.plots[1].x[0], 0.0);
    // A step past the end stops at the last index: 2, 0, 1, 3 becomes 0, 1, 3, 2.
    ASSERT_EQ(CH_MovePlot(r.get(), 0, 10, &at), 0);
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(r->plotSet.plots[3].x[0], 2.0);
    // Exchanges the two ends, giving 2, 1, 3, 0. Unlike a move, a swap does not clamp: index 4
    // below is an error.
    ASSERT_EQ(CH_SwapPlots(r.get(), 0, 3), 0);
    EXPECT_EQ(r->plotSet.plots[0].x[0], 2.0);
    EXPECT_EQ(CH_SwapPlots(r.get(), 0, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CH_RemovePlot(r.get(), 4), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(CH_RemovePlot(r.get(), 0), 0);
    EXPECT_EQ(r->plotSet.plotCount, 3u);
    // Only three plots are left, so index 3, valid before the removal, is now refused. The null
    // last argument shows that the new place need not be asked for.
    EXPECT_EQ(CH_MovePlot(r.get(), 3, 1, nullptr), ERROR_INVALID_PARAMETER);
    // Clearing the points keeps the plot itself in the record, with a null x and a count of 0.
    ASSERT_EQ(CH_ClearPlotPoints(r.get(), 0), 0);
    EXPECT_EQ(r->plotSet.plots[0].count, 0u);
    EXPECT_EQ(r->plotSet.plots[0].x, nullptr);
}

TEST(MeasuredData, RemovePointsKeepsTheRestInOrder) {
    Record r;
    AddPoints(r.get(), {0, 1, 2, 3, 4});
    // The count comes before the first index: two points from index 1 on, so 1 and 2 go.
    ASSERT_EQ(CH_RemovePoints(r.get(), 0, 2, 1), 0);
    const PlotRecord& p = r->plotSet.plots[0];
    ASSERT_EQ(p.count, 3u);
    EXPECT_EQ(p.x[0], 0.0);
    EXPECT_EQ(p.x[1], 3.0);
    EXPECT_EQ(p.x[2], 4.0);
    EXPECT_EQ(p.y, p.x + 3);
    ASSERT_EQ(CH_RemovePoints(r.get(), 0, 10, 5), 0);  // nothing from beyond the end
    EXPECT_EQ(r->plotSet.plots[0].count, 3u);
    // A count larger than what is left is cut down: 10 from index 0 removes the 3 remaining
    // points.
    ASSERT_EQ(CH_RemovePoints(r.get(), 0, 10, 0), 0);
    EXPECT_EQ(r->plotSet.plots[0].count, 0u);
}

TEST(MeasuredData, CountsScalesAndEndTime) {
    Record r;
    // A plot set without plots and a null one both end at 0.0, so callers need no check of their
    // own.
    EXPECT_EQ(CH_GetEndTime(&r->plotSet), 0.0);
    EXPECT_EQ(CH_GetEndTime(nullptr), 0.0);
    EXPECT_EQ(CH_HasDefaultScales(nullptr), 1);
    AddPoints(r.get(), {0, 7.5});
    AddPoints(r.get(), {1, 2});
    // The latest end over all plots counts, not that of the last plot, which stops at 2.
    EXPECT_EQ(CH_GetEndTime(&r->plotSet), 7.5);
    r->plotSet.plots[1].hidden = 1;
    EXPECT_EQ(CH_CountVisiblePlots(&r->plotSet), 1u);
    EXPECT_EQ(CH_CountHiddenPlots(&r->plotSet), 1u);
    EXPECT_EQ(CH_ShowAllPlots(r.get()), 1);
    EXPECT_EQ(CH_CountHiddenPlots(&r->plotSet), 0u);
    EXPECT_EQ(CH_HasDefaultScales(&r->plotSet), 1);
    // One changed scale on one plot is enough for the whole set to stop counting as default.
    r->plotSet.plots[0].sc_yo = 3;
    EXPECT_EQ(CH_HasDefaultScales(&r->plotSet), 0);
    EXPECT_EQ(CH_ResetScales(r.get()), 1);
    EXPECT_EQ(CH_HasDefaultScales(&r->plotSet), 1);
}

TEST(MeasuredData, CopyPlotTakesTheNextDefaultStyle) {
    SettingsScope settings;
    Record a, b;
    AddPoints(a.get(), {1, 2});
    // At 62 characters the legend has room for just one more: the copy adds "_" at index 62 and
    // reaches 63.
    std::wcscpy(a->plotSet.plots[0].legend, std::wstring(62, L'L').c_str());
    AddPoints(b.get(), {5});
    ASSERT_EQ(CH_CopyPlot(a.get(), 0, b.get()), 0);
    ASSERT_EQ(b->plotSet.plotCount, 2u);
    const PlotRecord& p = b->plotSet.plots[1];
    EXPECT_EQ(std::wcslen(p.legend), 63u);
    EXPECT_EQ(p.legend[62], L'_');
    // The record b already held one plot, so the copy becomes plot 1 and takes entry 1 of the
    // current settings' styles, not the style it had in a. This is why the test needs a
    // SettingsScope.
    EXPECT_EQ(p.style.lineColor, settings.get().DefPlotStyle[1].lineColor);
    EXPECT_EQ(p.count, 2u);
    // The copy owns its points; a shared block would be freed by both records.
    EXPECT_NE(p.x, a->plotSet.plots[0].x);
    // A source index past the end is not an error here: the call returns 0 and adds nothing.
    EXPECT_EQ(CH_CopyPlot(a.get(), 5, b.get()), 0);
    EXPECT_EQ(b->plotSet.plotCount, 2u);
}

TEST(MeasuredData, MergeAppendsPointsAndMarksWithTheOffset) {
    Record a, b;
    AddPoints(a.get(), {0, 1});
    AddPoints(b.get(), {0, 1});
    ASSERT_EQ(CH_InsertMark(b.get(), 0.5, 0, nullptr), 0);
    b->plotSet.status = RUNST_MANUAL;
    // The offset is added to the times from b: points 0 and 1 land at 10 and 11, and the mark at
    // 0.5 lands at 10.5. The status of b replaces that of a.
    ASSERT_EQ(CH_Merge(a.get(), b.get(), 10.0), 0);
    const PlotRecord& p = a->plotSet.plots[0];
    ASSERT_EQ(p.count, 4u);
    EXPECT_EQ(p.x[2], 10.0);
    EXPECT_EQ(p.x[3], 11.0);
    ASSERT_EQ(a->plotSet.markCount, 1u);
    EXPECT_EQ(a->plotSet.marks[0].time, 10.5);
    EXPECT_EQ(a->plotSet.status, uint32_t(RUNST_MANUAL));
    AddPoints(b.get(), {3});
    // Now b has two plots against one in a, so the merge is refused. It must fail before touching
    // a, whose count stays 4.
    EXPECT_EQ(CH_Merge(a.get(), b.get(), 0), ERROR_BAD_FORMAT);
    EXPECT_EQ(a->plotSet.plots[0].count, 4u);
}

TEST(MeasuredData, MarkColoursFollowTheSettings) {
    SettingsScope scope;
    ProgramSettings& s = scope.get();
    // The type picks the style: 1 and 9 have their own, while 0 and 7 both fall back to
    // MarkStyleExt.
    EXPECT_EQ(CH_MarkColorRaw(1, 0, &s, nullptr), s.MarkStyleMan.color);
    EXPECT_EQ(CH_MarkColorRaw(9, 0, &s, nullptr), s.MarkStyleRec.color);
    EXPECT_EQ(CH_MarkColorRaw(0, 0, &s, nullptr), s.MarkStyleExt.color);
    EXPECT_EQ(CH_MarkColorRaw(7, 0, &s, nullptr), s.MarkStyleExt.color);
    // Distinct values make the result show which entry was read. Param counts from 1, so param 3
    // reads entry 2 (0x102), and param 0 goes round to entry 7 (0x107).
    for (uint32_t k = 0; k < 8; ++k) s.MarkFCColor[k] = 0x100 + k;
    EXPECT_EQ(CH_MarkColorRaw(4, 3, &s, nullptr), 0x102u);
    EXPECT_EQ(CH_MarkColorRaw(4, 0, &s, nullptr), 0x107u);  // no reading before the table
    uint32_t counter = 0;
    // In this mode the counter picks the colour instead of param. The calls for types 4 and 5
    // share entry 0, and the counter goes up by one over the pair.
    s.MarkFCColorMode = 1;
    EXPECT_EQ(CH_MarkColorRaw(4, 0, &s, &counter), 0x100u);
    EXPECT_EQ(CH_MarkColorRaw(5, 0, &s, &counter), 0x100u);
    EXPECT_EQ(counter, 1u);
    s.MarkFCColorMode = 0;
    // Type 6 goes by the counter even with the mode back at 0: it ends at 2 and entry 2 is used,
    // although param is 0.
    EXPECT_EQ(CH_MarkColorRaw(6, 0, &s, &counter), 0x102u);
    EXPECT_EQ(counter, 2u);
    MarkRecord m{};
    m.type = 1;
    EXPECT_EQ(CH_MarkColor(&m, nullptr, nullptr), 0);  // the current settings
    EXPECT_EQ(m.color, s.MarkStyleMan.color);
    EXPECT_EQ(CH_MarkColor(nullptr, &s, nullptr), ERROR_INVALID_HANDLE);
}

TEST(MeasuredData, BuildFromRunTakesThePlotsAndMarksOver) {
    SettingsScope settings;
    // Default counts from 1, so station 3 is described by Config[2].
    settings.get().Default = 3;
    std::wcscpy(settings.get().Config[2].name, L"HPLC bench");
    Station st;
    // The name from MTH_Init is released before the new one goes in. The replacement is heap
    // memory from wcsdup, so that clearing the method can free it.
    MTH_FreeNameDescr(&st.method->info);
    st.method->info.name = wcsdup(L"Gradient A");
    std::wcscpy(st.method->analysis.SampleID, L"S-17");
    std::wcscpy(st.method->analysis.Analyst, L"Kim");
    st.AddPlot(L"Pressure", 1, 5, 100.0);
    st.AddPlot(L"Curve", -1, 0, 0.0);
    st.AddMark(1, 1, 0.02);
    st.AddMark(4, 2, 0.03);
    st.view.graph = st.graph.hwnd();
    st.view.inject = meastest::Stamp(2024, 3, 2, 5, 7, 8, 9, 10, -60, -60);
    st.view.status = RUNST_AUTOSTOPPED;
    // Clock values in milliseconds. The run spans 126000, of which 6000 were paused, so the
    // analysis time is 120000 / 60000 = 2.0 minutes and the pause time 0.1.
    st.view.runStart = 1000.0;
    st.view.pausedTotal = 6000.0;
    st.view.runStop = 1000.0 + 6000.0 + 120000.0;
    CTL_InsertRow(&st.method->control, 0, 1.0, 0, 0, L"row");

    Record r;
    ASSERT_EQ(CH_BuildFromRun(&settings.get(), st.method.get(), &st.view, r.get()), 0);
    EXPECT_EQ(r->fromRun, 1);
    EXPECT_EQ(r->modified, 1);
    EXPECT_EQ(r->unsaved, 1);
    EXPECT_STREQ(r->methodPath, L"/methods/test.mxl");
    EXPECT_STREQ(r->method.name, L"Gradient A");
    // Compares pointers, not text: the record must have its own string, as the method goes on
    // living and frees its own.
    EXPECT_NE(r->method.name, st.method->info.name);
    EXPECT_STREQ(r->analysis.SampleID, L"S-17");
    EXPECT_STREQ(r->analysis.Analyst, L"Kim");
    EXPECT_EQ(r->analysisTime, 2.0);
    EXPECT_EQ(r->pauseTime, 0.1);
    EXPECT_EQ(r->control.rowCount, 1u);
    EXPECT_EQ(r->plotSet.station, 3u);
    EXPECT_STREQ(r->plotSet.stationName, L"HPLC bench");
    EXPECT_EQ(r->plotSet.status, uint32_t(RUNST_AUTOSTOPPED));
    EXPECT_EQ(r->plotSet.inject.time.wYear, 2024);
    EXPECT_EQ(r->plotSet.inject.bias, -60);

    // Plots: y directly behind x, the view's block taken over, the graph let go.
    ASSERT_EQ(r->plotSet.plotCount, 2u);
    const PlotRecord& p = r->plotSet.plots[0];
    EXPECT_EQ(p.count, 5u);
    // The view's capacity was 5 + 3 = 8 with y at x + 8. The record drops the spare slots, so y
    // has to move down to x + 5.
    EXPECT_EQ(p.capacity, 5u);
    EXPECT_EQ(p.y, p.x + 5);
    for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(p.x[k], k / 60.0);
        EXPECT_EQ(p.y[k], 100.0 + k);
    }
    // These two fields mean something only to the view, where they were 100 and 7, so the record
    // must have them at zero.
    EXPECT_EQ(p.graphObject, 0u);
    EXPECT_EQ(p.viewState, 0u);
    EXPECT_EQ(p.deviceIndex, 1);
    // The idx field counts from 1, while deviceIndex counts from 0 and uses -1 for none. For the
    // first plot both happen to be 1.
    EXPECT_EQ(p.idx, 1);
    EXPECT_EQ(r->plotSet.plots[1].deviceIndex, -1);
    EXPECT_EQ(r->plotSet.plots[1].idx, 2);
    // The view had allocated spare slots even for this empty plot; the record holds no block for
    // it.
    EXPECT_EQ(r->plotSet.plots[1].x, nullptr);
    // The view must let go of the block, or FreeView in the Station destructor would free memory
    // the record owns.
    EXPECT_EQ(st.view.plots[0].x, nullptr);
    EXPECT_EQ(st.view.plots[0].count, 0u);
    // The graph is told to drop its data for both plots, the empty one too, so it does not go on
    // drawing from a block it no longer shares. The stub finds indices 0 and 1 from the ids 100
    // and 101.
    ASSERT_EQ(st.graph.setData.size(), 2u);
    EXPECT_EQ(st.graph.setData[0].index, 0u);
    EXPECT_EQ(st.graph.setData[0].data.count, 0u);
    EXPECT_EQ(st.graph.setData[0].data.x, nullptr);
    EXPECT_EQ(st.graph.setData[1].index, 1u);

    ASSERT_EQ(r->plotSet.markCount, 2u);
    EXPECT_EQ(r->plotSet.marks[1].type, 4u);
    // The mark array changes owner as a whole, so the view is left with null and a count of 0.
    EXPECT_EQ(st.view.marks, nullptr);
    EXPECT_EQ(st.view.markCount, 0u);

    // Device snapshots: recorded and signal parameters with owned copies.
    ASSERT_EQ(r->deviceCount, 2u);
    const DevSnapshot& d = r->devices[0];
    EXPECT_STREQ(d.label, L"Det1");
    EXPECT_STREQ(d.id, L"TD-1");
    // The embedded terminators survive the copy: "TD-1" and its terminator take 5 characters, so
    // the next string starts at 5.
    EXPECT_STREQ(d.id + 5, L"rev B");
    EXPECT_STREQ(d.cid, L"COM3:9600:8:None:1");
    EXPECT_EQ(d.tdelay, 250u);
    EXPECT_NE(d.name, nullptr);
    const DeviceContext* dev = st.method->devices.items[0];
    uint32_t recorded = 0;
    // Works out from the live device how many parameters carry either flag; the snapshot must hold
    // exactly that many.
    for (uint16_t i = 0; i < dev->paramCount; ++i)
        recorded += (dev->params[i].flags & (DPF_RECORDED | DPF_SIGNAL)) != 0;
    ASSERT_EQ(d.propertyCount, recorded);
    bool sawBlob = false, sawList = false;
    for (uint16_t k = 0; k < d.propertyCount; ++k) {
        const ParamRecord& q = d.properties[k];
        // The queue belongs to the live device and must not be reachable from the record.
        EXPECT_EQ(q.queue, nullptr);
        if (q.type == DVT_BLOB) {
            sawBlob = true;
            ASSERT_EQ(q.val.blob.len, 4u);
            EXPECT_EQ(std::memcmp(q.val.blob.data, "\x01\x02\x03\x04", 4), 0);
            EXPECT_NE(q.val.blob.data, dev->params[tdrv::kBlob].val.blob.data);
        }
        if (q.guit == DPK_LIST) {
            sawList = true;
            EXPECT_NE(q.guid, dev->params[tdrv::kList].guid);
            // The list is several strings in a row. Finding the second one at offset 4 shows that
            // the copy did not stop at the first terminator.
            EXPECT_STREQ(q.guid + 4, L"Medium");
        }
    }
    // Without these flags the checks in the loop would pass unnoticed if no blob or list parameter
    // had been recorded.
    EXPECT_TRUE(sawBlob);
    EXPECT_TRUE(sawList);
}

TEST(MeasuredData, SnapshotCopiesPointsAndCountsTheOngoingPause) {
    Station st;
    st.AddPlot(L"A", 0, 4, 10.0);
    st.AddMark(0, 0, 0.01);
    // A snapshot measures up to the present, so the times are set back from now. The tolerance of
    // 0.01 minutes, 0.6 seconds, covers the time the test itself takes.
    const double now = CLK_NowMs();
    st.view.runStart = now - 600000.0;  // ten minutes ago
    st.view.pausedTotal = 60000.0;
    st.view.lastResume = now - 300000.0;
    st.view.pauseStart = now - 120000.0;  // paused for two minutes now
    // No Record here: the snapshot borrows from the view and the method, so it must be released
    // with CH_FreeSnapshot and not with CH_Free.
    MeasData md{};
    ASSERT_EQ(CH_TakeSnapshot(nullptr, st.method.get(), &st.view, &md), 0);
    // Finished pauses of 60000 ms plus the 120000 ms since pauseStart make 3 minutes. Ten minutes
    // since the start less these 3 leave 7.
    EXPECT_NEAR(md.pauseTime, 3.0, 0.01);
    EXPECT_NEAR(md.analysisTime, 7.0, 0.01);
    ASSERT_EQ(md.plotSet.plotCount, 1u);
    EXPECT_NE(md.plotSet.plots[0].x, st.view.plots[0].x);
    EXPECT_EQ(md.plotSet.plots[0].y, md.plotSet.plots[0].x + 4);
    EXPECT_EQ(md.plotSet.plots[0].y[3], 13.0);
    // Equal pointers: the marks, the name and the fraction entries are shared, so the snapshot may
    // not outlive the view or the method.
    EXPECT_EQ(md.plotSet.marks, st.view.marks);
    EXPECT_EQ(md.method.name, st.method->info.name);
    EXPECT_EQ(md.control.fraction.entries, st.method->control.fraction.entries);
    // The view keeps everything.
    EXPECT_EQ(st.view.plots[0].count, 4u);
    EXPECT_EQ(st.view.markCount, 1u);
    EXPECT_EQ(CH_FreeSnapshot(&md), 0);
    // Freeing the snapshot must leave what it borrowed, which the Station destructor still
    // releases.
    EXPECT_NE(st.method->info.name, nullptr);
    EXPECT_NE(st.method->control.fraction.entries, nullptr);
    EXPECT_EQ(CH_FreeSnapshot(nullptr), ERROR_INVALID_HANDLE);
}

TEST(MeasuredData, SequenceRowGivesSampleAndCounters) {
    AnalysisSettings a{};
    ANL_InitSettings(&a);
    std::wcscpy(a.SampleID, L"plain");
    std::wcscpy(a.Description, L"described");
    wchar_t sample[] = L"row-7";
    SeqRunInfo run{};
    run.V = 4;
    run.I = 2;
    run.N = 9;
    run.sampleId = sample;
    // A null text in a valid row gives an empty one in the record; it does not fall back to
    // "described".
    run.description = nullptr;
    run.valid = 1;
    a.runInfo = &run;
    Record r;
    ASSERT_EQ(CH_SetAnalysis(&a, r.get()), 0);
    EXPECT_STREQ(r->analysis.SampleID, L"row-7");
    EXPECT_STREQ(r->analysis.Description, L"");
    EXPECT_EQ(r->analysis.vial, 4u);
    EXPECT_EQ(r->analysis.injection, 2u);
    EXPECT_EQ(r->analysis.sample, 9u);
    // The run info belongs to the caller, here a local variable, so the record takes its values
    // but drops the pointer.
    EXPECT_EQ(r->analysis.runInfo, nullptr);
    // An invalid row is passed over although the pointer is still set, and the texts of the
    // settings come back.
    run.valid = 0;
    ASSERT_EQ(CH_SetAnalysis(&a, r.get()), 0);
    EXPECT_STREQ(r->analysis.SampleID, L"plain");
    EXPECT_STREQ(r->analysis.Description, L"described");
    EXPECT_EQ(CH_SetAnalysis(nullptr, r.get()), ERROR_INVALID_HANDLE);
}

TEST(MeasuredData, UnitConversionOfPlots) {
    PlotRecord p{};
    std::wcscpy(p.quantity, L"pressure");
    std::wcscpy(p.unit, L"MPa");
    DefaultUnits units{{-1, 1, -1, -1, -1, -1, -1, -1}};
    EXPECT_EQ(ACQ_SetupUnitConversion(&p, &units), 1);
    EXPECT_EQ(ACQ_SetupUnitConversion(nullptr, &units), 0);
    PlotRecord kept{};
    // With this flag set the call still returns 1 but leaves the existing conversion alone, so the
    // factor stays 42.
    kept.flags = 0x80000;
    kept.display.factor = 42;
    EXPECT_EQ(ACQ_SetupUnitConversion(&kept, &units), 1);
    EXPECT_EQ(kept.display.factor, 42);
}
