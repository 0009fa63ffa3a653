/*
 * Runs the four peak collection modules and the dialog's group rule against a synthetic signal and
 * checks when the collected output changes. A test sets parameters by name, calls Init, then feeds
 * one sample a tick; Changes reduces the recorded output to the samples at which it switched, and
 * ExpectMarks compares the marks the station window received. In these runs the output is 1 for
 * waste unless set otherwise, and group or fraction n collects on n + 1. Times are written as
 * multiples of kStep, so they fall exactly on samples.
 */
#include "model/peak_modules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/control_module.h"
#include "module_harness.h"

namespace {

using modtest::Changes;
using modtest::kOneStepTimeBase;
using modtest::kStep;
using modtest::MarkMs;
using modtest::ModuleRun;
using modtest::TrianglePeak;
using Steps = std::vector<std::pair<int, double>>;

struct Expected {
    const wchar_t* label;  // null: unlabelled
    int sample;
};

void ExpectMarks(const ModuleRun& r, const std::vector<Expected>& want) {
    // Stops this helper on a count mismatch, which keeps the indexing below within the marks.
    ASSERT_EQ(r.window.marks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& m = r.window.marks[i];
        if (want[i].label) {
            EXPECT_TRUE(m.hasLabel) << i;
            EXPECT_EQ(m.label, want[i].label) << i;
        } else {
            EXPECT_FALSE(m.hasLabel) << i;
        }
        EXPECT_EQ(m.time, MarkMs(want[i].sample)) << i;
    }
}

// Slope = difference of the last two samples; the triangle peak rises and
// falls by 10 a sample.
void OneStepSlope(ModuleRun& r, double ascending = 5) {
    r.Set(L"Time base", kOneStepTimeBase);
    // Sets the first group alone; tests with further groups give those their own tangents.
    r.Set(L"Ascending tangent 1", ascending);
}

// ---- PCC I ---------------------------------------------------------------------------------

TEST(PeakCollectionI, CollectsFromTheRiseToTheGivenPercentOfTheHeight) {
    ModuleRun r(CMOD_ID_PEAK_I);
    OneStepSlope(r);
    r.Set(L"Peak perc. height 1", 50);
    ASSERT_EQ(r.Init(), 0);
    const auto seen = r.Feed(TrianglePeak());
    // Rise seen at sample 10 (start level 10); the first falling slope at
    // sample 20 takes 90 as apex, so the stop level is 50, reached exactly
    // at sample 24.
    EXPECT_EQ(Changes(seen), (Steps{{0, 1}, {10, 2}, {24, 1}}));
    ExpectMarks(r, {{L"Collect", 10}, {L"Waste", 24}});  // "Marks" 5: labels only
    EXPECT_TRUE(r.window.beeps.empty());
}

// The rise is seen at sample 10 with level 10, and the falling side is back at 10 at sample 28,
// one sample before it reaches 0.
TEST(PeakCollectionI, WithDefaultHeightEndsBackAtTheStartLevel) {
    ModuleRun r(CMOD_ID_PEAK_I);
    OneStepSlope(r);
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}, {10, 2}, {28, 1}}));
}

// The triangle rises by exactly 10 a sample, so a tangent of 10 is met but not exceeded. The
// comparison has to be strict.
TEST(PeakCollectionI, ASlopeEqualToTheTangentStartsNothing) {
    ModuleRun r(CMOD_ID_PEAK_I);
    OneStepSlope(r, 10);
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}}));
    EXPECT_TRUE(r.window.marks.empty());
}

TEST(PeakCollectionI, TimeDelayMovesTheSwitchesButNotTheLabelledMarks) {
    ModuleRun r(CMOD_ID_PEAK_I);
    OneStepSlope(r);
    r.Set(L"Peak perc. height 1", 50);
    r.Set(L"Time delay", 4 * kStep);
    r.Set(L"Marks", 15);
    ASSERT_EQ(r.Init(), 0);
    // The decisions still fall at samples 10 and 24; the output follows four samples later, at 14
    // and 28. Labelled marks carry the decision time and unlabelled ones the time of the switch.
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}, {14, 2}, {28, 1}}));
    ExpectMarks(r, {{L"Collect", 10}, {nullptr, 14}, {L"Waste", 24}, {nullptr, 28}});
}

TEST(PeakCollectionI, AGroupEndingWhileCollectingClosesAndTheNextOneBeginsAtOnce) {
    ModuleRun r(CMOD_ID_PEAK_I);
    OneStepSlope(r);
    r.Set(L"Number of peaks", 2);
    // Sample 20 lies exactly on the end time and still belongs to the window, so the group closes
    // at sample 21, before the signal falls to its stop level at 24.
    r.Set(L"End time 1", 20 * kStep);
    r.Set(L"Peak perc. height 1", 50);
    // 0.3 min is 19.2 samples, so the second window is already open when the first group closes.
    // The signal is falling or flat from there until the second triangle rises at sample 50, 40
    // samples after the first; its stop level of 50 is reached at 64.
    r.Set(L"Begin time 2", 0.3);
    r.Set(L"Ascending tangent 2", 5);
    r.Set(L"Peak perc. height 2", 50);
    ASSERT_EQ(r.Init(), 0);
    auto samples = TrianglePeak(40);
    const auto second = TrianglePeak(40);
    samples.insert(samples.end(), second.begin(), second.end());
    EXPECT_EQ(Changes(r.Feed(samples)), (Steps{{0, 1}, {10, 2}, {21, 1}, {50, 3}, {64, 1}}));
    ExpectMarks(r, {{L"Collect", 10}, {L"Waste", 21}, {L"Collect", 50}, {L"Waste", 64}});
}

TEST(PeakCollectionI, GroupsWhoseWindowHasPassedAreSkippedInOneCall) {
    ModuleRun r(CMOD_ID_PEAK_I);
    r.Set(L"Time base", kOneStepTimeBase);
    r.Set(L"Number of peaks", 3);
    // Both windows are over by sample 1, long before the rise at sample 10, so the third group
    // takes the peak and the output is 4.
    r.Set(L"End time 1", 0);
    r.Set(L"End time 2", 0);
    r.Set(L"Ascending tangent 3", 5);
    r.Set(L"Peak perc. height 3", 50);
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}, {10, 4}, {24, 1}}));
}

TEST(PeakCollectionI, NoPeaksKeepsTheWasteOutput) {
    ModuleRun r(CMOD_ID_PEAK_I);
    OneStepSlope(r);
    r.Set(L"Number of peaks", 0);
    r.Set(L"Waste output", 9);
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 9}}));
    EXPECT_TRUE(r.window.marks.empty());
}

TEST(PeakCollectionI, AnEmptyWindowLeavesItWaiting) {
    ModuleRun r(CMOD_ID_PEAK_I);
    OneStepSlope(r);
    ASSERT_EQ(r.Init(), 0);
    for (int k = 0; k < 5; ++k) r.TickAt(k * kStep, 2);  // samples arrive on another window
    EXPECT_EQ(r.out[0], 1);
    // Arrays missing despite a count: read as no samples.
    SignalWindow in[5]{};
    // The pointers stay null from the value initialisation, so a module that relied on the count
    // alone would read through them.
    in[0].count = 10;
    EXPECT_EQ(CMOD_CallProcess(r.module, 0.2, 5, in, 5, r.out, r.window.hwnd), 0);
    EXPECT_EQ(r.out[0], 1);
    EXPECT_TRUE(r.window.marks.empty());
}

TEST(PeakCollectionI, OutsideARunTheOutputIsWaste) {
    ModuleRun r(CMOD_ID_PEAK_I);
    r.Set(L"Waste output", 3);
    r.Set(L"OUTx", 4);
    ASSERT_EQ(r.Init(), 0);
    // A negative run time means no run is active. "OUTx" counts from 1, so 4 selects out[3];
    // out[0] keeps the -7 the harness put there, which shows that the other output is left alone.
    EXPECT_EQ(r.TickAt(-1), 0);
    EXPECT_EQ(r.out[3], 3);
    EXPECT_EQ(r.out[0], -7);
}

// ---- PCC II --------------------------------------------------------------------------------

TEST(PeakCollectionII, CollectsBetweenTheStartAndStopHeights) {
    ModuleRun r(CMOD_ID_PEAK_II);
    r.Set(L"Time base", kOneStepTimeBase);
    r.Set(L"Start height 1", 30);
    r.Set(L"Stop height 1", 40);
    ASSERT_EQ(r.Init(), 0);
    // 30 is reached rising at sample 12; 40 falling (exactly) at sample 25.
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}, {12, 2}, {25, 1}}));
    ExpectMarks(r, {{L"Collect", 12}, {L"Waste", 25}});
}

// A constant 50 has slope 0 throughout, so height alone must not start a collection; the signal
// also has to be rising.
TEST(PeakCollectionII, AFlatSignalAboveTheStartHeightStartsNothing) {
    ModuleRun r(CMOD_ID_PEAK_II);
    r.Set(L"Time base", kOneStepTimeBase);
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(std::vector<double>(20, 50.0))), (Steps{{0, 1}}));
}

// ---- PCC III -------------------------------------------------------------------------------

TEST(PeakCollectionIII, CollectsFromTheRiseUntilTheTailFlattens) {
    ModuleRun r(CMOD_ID_PEAK_III);
    OneStepSlope(r);
    r.Set(L"Descending tangent 1", -5);
    // The slope of +10 on the way up is also above -5, so flattening may count only after a
    // steeper fall has been seen. Otherwise collection would end right after it began.
    ASSERT_EQ(r.Init(), 0);
    // Falling steeply from sample 20 on; flat (slope 0 > -5) at sample 30.
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}, {10, 2}, {30, 1}}));
    ExpectMarks(r, {{L"Collect", 10}, {L"Waste", 30}});
}

TEST(PeakCollectionIII, AMinimalWidthBeyondTheFallRunsToTheEndOfTheWindow) {
    ModuleRun r(CMOD_ID_PEAK_III);
    OneStepSlope(r);
    r.Set(L"Descending tangent 1", -5);
    // Collection starts at sample 10, so the minimal width lasts until sample 32. The fall is over
    // at 29 and the slope is 0 by then, so no steep descent is left to arm the flattening test.
    // The end of the window at sample 40 closes the group instead, at the first tick beyond it,
    // 41.
    r.Set(L"Minimal width 1", 22 * kStep);
    r.Set(L"End time 1", 40 * kStep);
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(TrianglePeak(45))), (Steps{{0, 1}, {10, 2}, {41, 1}}));
    ExpectMarks(r, {{L"Collect", 10}, {L"Waste", 41}});
}

// ---- PCC IV --------------------------------------------------------------------------------

TEST(PeakCollectionIV, StepsThroughTheFractionsAfterTheRise) {
    ModuleRun r(CMOD_ID_PEAK_IV);
    r.Set(L"Time base", kOneStepTimeBase);
    r.Set(L"Ascending tangent", 5);
    r.Set(L"Number of fractions", 3);
    // The first fraction runs from sample 10 to 12. The second has no length, so the output goes
    // straight from 2 to 4 there, and the third lasts three samples, to 15.
    r.Set(L"Duration of fraction 1", 2 * kStep);
    r.Set(L"Duration of fraction 2", 0);  // passed without switching to it
    r.Set(L"Duration of fraction 3", 3 * kStep);
    r.Set(L"End time", 40 * kStep);
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(TrianglePeak(45))), (Steps{{0, 1}, {10, 2}, {12, 4}, {15, 1}}));
    // The return to waste after the last fraction is labelled like the steps;
    // the end of the window queues one more, labelled "Waste".
    ExpectMarks(r, {{L"Collect", 10}, {L"Collect", 12}, {L"Collect", 15}, {L"Waste", 41}});
}

TEST(PeakCollectionIV, RunsOncePerControlRun) {
    ModuleRun r(CMOD_ID_PEAK_IV);
    r.Set(L"Time base", kOneStepTimeBase);
    r.Set(L"Ascending tangent", 5);
    r.Set(L"Number of fractions", 1);
    r.Set(L"Duration of fraction 1", 2 * kStep);
    r.Set(L"Marks", 3);
    ASSERT_EQ(r.Init(), 0);
    auto samples = TrianglePeak(40);
    const auto second = TrianglePeak(40);
    samples.insert(samples.end(), second.begin(), second.end());
    // The second triangle rises at sample 50, but the fractions have already been used up, so
    // neither the output nor the marks change again.
    EXPECT_EQ(Changes(r.Feed(samples)), (Steps{{0, 1}, {10, 2}, {12, 1}}));
    ExpectMarks(r, {{L"Collect", 10}, {nullptr, 10}, {L"Collect", 12}, {nullptr, 12}});
}

TEST(PeakCollectionIV, NoFractionsKeepsTheWasteOutput) {
    ModuleRun r(CMOD_ID_PEAK_IV);
    r.Set(L"Time base", kOneStepTimeBase);
    r.Set(L"Ascending tangent", 5);
    r.Set(L"Number of fractions", 0);
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}}));
    EXPECT_TRUE(r.window.marks.empty());
}

// ---- Group rule of the dialog --------------------------------------------------------------

TEST(PeakModules, GroupCountHidesTheLaterGroups) {
    // Layout of the group parameters in a module: index of the first one, parameters per group,
    // and number of groups.
    struct Case {
        uint16_t id;
        uint16_t first;
        uint16_t size;
        uint16_t groups;
    };
    for (const Case& c : {Case{CMOD_ID_PEAK_I, 7, 5, 10}, Case{CMOD_ID_PEAK_II, 7, 5, 10},
                          Case{CMOD_ID_PEAK_III, 7, 6, 10}, Case{CMOD_ID_PEAK_IV, 10, 2, 11}}) {
        ModuleRun r(c.id);
        ControlModule* m = r.module;
        // Parameter 2 holds the group count. The dialog rule cuts 3.9 down to 3 groups, whereas
        // Init rounds its count.
        EXPECT_EQ(CMOD_CallParamChanged(m, 2, 3.9), 0) << c.id;
        for (uint16_t i = 0; i < m->paramCount; ++i) {
            const bool inGroup = i >= c.first && i < c.first + c.size * c.groups;
            // Integer division gives the zero-based group. For the first case, index 21 gives 14 /
            // 5 = 2 and stays visible, while 22 gives 15 / 5 = 3 and is hidden.
            const bool hidden = inGroup && (i - c.first) / c.size >= 3;
            EXPECT_EQ((m->params[i].flags & MPF_HIDDEN) != 0, hidden) << c.id << " " << i;
        }
        // A count of 0 hides even the first group, and one above the maximum shows all groups up
        // to the last parameter of the last one. The flags must therefore be cleared again as well
        // as set.
        EXPECT_EQ(CMOD_CallParamChanged(m, 2, 0), 0);
        EXPECT_TRUE(m->params[c.first].flags & MPF_HIDDEN);
        EXPECT_EQ(CMOD_CallParamChanged(m, 2, 99), 0);
        EXPECT_FALSE(m->params[c.first + c.size * c.groups - 1].flags & MPF_HIDDEN);
        // Parameters other than the count are answered with 1 instead of 0.
        EXPECT_EQ(CMOD_CallParamChanged(m, 3, 1), 1);
        EXPECT_EQ(CMOD_CallParamChanged(m, 200, 1), 1);
    }
}

TEST(PeakModules, InitTakesTheGroupCountRounded) {
    ModuleRun r(CMOD_ID_PEAK_I);
    OneStepSlope(r);
    r.Set(L"Number of peaks", 0.6);  // rounds to one group
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}, {10, 2}, {28, 1}}));
}

TEST(PeakModules, RestartEvaluatesEveryGroupAgain) {
    ModuleRun r(CMOD_ID_PEAK_I);
    OneStepSlope(r);
    ASSERT_EQ(r.Init(), 0);
    r.Feed(TrianglePeak());
    ASSERT_EQ(CMOD_CallDestroy(r.module), 0);
    ASSERT_EQ(r.Init(), 0);
    // Tick derives the run time from the number of stored samples, so emptying the list restarts
    // the clock at 0. Both lists are cleared together because one count describes them to the
    // module.
    r.times.clear();
    r.values.clear();
    r.window.marks.clear();
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}, {10, 2}, {28, 1}}));
}

}  // namespace
