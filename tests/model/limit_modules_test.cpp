/*
 * Runs the limit and test control modules in a harness and checks what they put out. Parameters
 * are set by name, then Init is called, then samples are fed in; the harness records the output
 * after each call along with the marks and beeps sent to its window. Most expectations are lists
 * of the steps at which output 0 changes, so they depend on the exact shape of the triangle peak:
 * 10 at sample 10, 100 at 19, and down again by 10 per sample.
 */
#include "model/limit_modules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/control_module.h"
#include "module_harness.h"
#include "platform/core/winerror.h"

namespace {

using modtest::Changes;
using modtest::kStep;
using modtest::MarkMs;
using modtest::ModuleRun;
using modtest::TrianglePeak;
using Steps = std::vector<std::pair<int, double>>;

// Reduces the recorded marks to label and time, so that a whole run can be compared with one list.
std::vector<std::pair<std::wstring, double>> Marks(const ModuleRun& r) {
    std::vector<std::pair<std::wstring, double>> v;
    for (const auto& m : r.window.marks) v.push_back({m.label, m.time});
    return v;
}

using MarkList = std::vector<std::pair<std::wstring, double>>;

TEST(LimitControl, HighLimitMarksBeepsAndSetsTheAlarmOutput) {
    ModuleRun r(CMOD_ID_LIMIT);
    r.Set(L"Limit value 1", 50);
    // 7 sets all three alarm bits: the marks, the long beep when the alarm starts and the short
    // one when it ends.
    r.Set(L"Alarm 1", 7);
    ASSERT_EQ(r.Init(), 0);
    // Each call looks at the samples since the previous call's newest one:
    // 50 at sample 14 is not above the limit, 60 at 15 is; falling, sample
    // 24 still sees 60 beside 50, sample 25 sees 50 and 40.
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}, {15, 2}, {25, 1}}));
    EXPECT_EQ(Marks(r), (MarkList{{L"High On", MarkMs(15)}, {L"High Off", MarkMs(25)}}));
    ASSERT_EQ(r.window.beeps.size(), 2u);
    EXPECT_EQ(r.window.beeps[0].hz, 3000u);
    EXPECT_EQ(r.window.beeps[0].ms, 1000);
    EXPECT_EQ(r.window.beeps[1].hz, 3000u);
    EXPECT_EQ(r.window.beeps[1].ms, 500);
}

TEST(LimitControl, AlarmBitsChooseMarksAndBeeps) {
    struct Case {
        double alarm;
        size_t marks;
        std::vector<LPARAM> beeps;
    };
    // Bit 1 gives the two marks, bit 2 the beep of 1000 ms at the start of the alarm and bit 4 the
    // beep of 500 ms at its end. So 6 gives both beeps and no mark. The output is not part of this
    // choice.
    for (const Case& c : {Case{0, 0, {}}, Case{1, 2, {}}, Case{2, 0, {1000}}, Case{4, 0, {500}}, Case{6, 0, {1000, 500}}}) {
        ModuleRun r(CMOD_ID_LIMIT);
        r.Set(L"Limit value 1", 50);
        r.Set(L"Alarm 1", c.alarm);
        ASSERT_EQ(r.Init(), 0);
        r.Feed(TrianglePeak());
        EXPECT_EQ(r.window.marks.size(), c.marks) << c.alarm;
        std::vector<LPARAM> beeps;
        for (const auto& b : r.window.beeps) beeps.push_back(b.ms);
        EXPECT_EQ(beeps, c.beeps) << c.alarm;
    }
}

TEST(LimitControl, LowLimitAndEqualityIsNoAlarm) {
    ModuleRun r(CMOD_ID_LIMIT);
    // Mode 2 raises the alarm when a sample is below the limit instead of above it.
    r.Set(L"Limit mode 1", 2);
    r.Set(L"Limit value 1", 0);  // the baseline equals it: no alarm
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}}));
    EXPECT_TRUE(r.window.marks.empty());

    ModuleRun low(CMOD_ID_LIMIT);
    low.Set(L"Limit mode 1", 2);
    low.Set(L"Limit value 1", 25);
    low.Set(L"Alarm output 1", 6);
    ASSERT_EQ(low.Init(), 0);
    // Below 25 from the start; 30 at sample 12 sees 20 beside it, sample 13
    // sees 30 and 40. Falling, 20 arrives at sample 27.
    EXPECT_EQ(Changes(low.Feed(TrianglePeak())), (Steps{{0, 6}, {13, 1}, {27, 6}}));
    EXPECT_EQ(Marks(low), (MarkList{{L"Low On", MarkMs(0)}, {L"Low off", MarkMs(13)}, {L"Low On", MarkMs(27)}}));
}

TEST(LimitControl, AnAlarmPresentAtTheStartIsNotLostToTheDelay) {
    ModuleRun r(CMOD_ID_LIMIT);
    r.Set(L"Limit mode 1", 2);
    r.Set(L"Limit value 1", 25);
    r.Set(L"Alarm output 1", 6);
    r.Set(L"Time delay", 3 * kStep);
    ASSERT_EQ(r.Init(), 0);
    const auto seen = r.Feed(std::vector<double>(10, 0.0));
    // The zeros are below 25 from the first sample on, but the output keeps its default of 1 until
    // the delay of three steps has passed.
    EXPECT_EQ(Changes(seen), (Steps{{0, 1}, {3, 6}}));
}

TEST(LimitControl, TheHighestLimitInAlarmDecidesTheOutput) {
    ModuleRun r(CMOD_ID_LIMIT);
    r.Set(L"Number of limits", 2);
    r.Set(L"Limit value 1", 30);
    r.Set(L"Limit value 2", 70);
    ASSERT_EQ(r.Init(), 0);
    // Limit 1 sees the previous call's newest sample and the new one;
    // limit 2, evaluated after it in the same call, only the new one.
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}, {13, 2}, {17, 3}, {22, 2}, {27, 1}}));
    EXPECT_EQ(Marks(r), (MarkList{{L"High On", MarkMs(13)},
                                  {L"High On", MarkMs(17)},
                                  {L"High Off", MarkMs(22)},
                                  {L"High Off", MarkMs(27)}}));
}

TEST(LimitControl, NoLimitsKeepsTheDefaultOutput) {
    ModuleRun r(CMOD_ID_LIMIT);
    r.Set(L"Number of limits", 0);
    // The peak would cross this value, so an unchanged output shows that the limit count is
    // respected.
    r.Set(L"Limit value 1", 5);
    r.Set(L"Default output", 4);
    ASSERT_EQ(r.Init(), 0);
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 4}}));
    EXPECT_TRUE(r.window.marks.empty());
    EXPECT_TRUE(r.window.beeps.empty());
}

TEST(LimitControl, ALimitOutsideItsWindowOrOffIsNotEvaluated) {
    ModuleRun r(CMOD_ID_LIMIT);
    r.Set(L"Limit value 1", 50);
    r.Set(L"End time 1", 20 * kStep);  // ends while in alarm
    ASSERT_EQ(r.Init(), 0);
    // No "High Off": the alarm flag keeps its value, the output returns to
    // the default.
    EXPECT_EQ(Changes(r.Feed(TrianglePeak())), (Steps{{0, 1}, {15, 2}, {21, 1}}));
    EXPECT_EQ(Marks(r), (MarkList{{L"High On", MarkMs(15)}}));

    ModuleRun off(CMOD_ID_LIMIT);
    off.Set(L"Limit mode 1", 0);
    off.Set(L"Limit value 1", 5);
    ASSERT_EQ(off.Init(), 0);
    EXPECT_EQ(Changes(off.Feed(TrianglePeak())), (Steps{{0, 1}}));
}

TEST(LimitControl, AWindowWithoutSamplesDropsTheAlarmOutput) {
    ModuleRun r(CMOD_ID_LIMIT);
    r.Set(L"Limit value 1", 5);
    ASSERT_EQ(r.Init(), 0);
    r.Tick(10);
    EXPECT_EQ(r.out[0], 2);
    // Without samples the limit cannot be judged, so the output returns to the default, but no
    // "High Off" is marked.
    r.TickAt(2 * kStep, 3);  // the bound window is empty now
    EXPECT_EQ(r.out[0], 1);
    EXPECT_TRUE(r.window.marks.size() == 1);  // "High On" only
}

TEST(LimitControl, GroupCountHidesTheLaterLimits) {
    ModuleRun r(CMOD_ID_LIMIT);
    ControlModule* m = r.module;
    EXPECT_EQ(CMOD_CallParamChanged(m, 2, 2), 0);
    // Every parameter is checked, so one hidden by mistake outside 17 to 22 fails too.
    for (uint16_t i = 0; i < m->paramCount; ++i)
        EXPECT_EQ((m->params[i].flags & MPF_HIDDEN) != 0, i >= 17 && i < 23) << i;
    EXPECT_EQ(CMOD_CallParamChanged(m, 4, 2), 1);
    EXPECT_EQ(CMOD_CallParamChanged(m, 24, 2), 1);
}

// ---- Test Control ----------------------------------------------------------------------

TEST(TestControl, DoesNothingDuringARun) {
    ModuleRun r(CMOD_ID_TEST);
    ControlModule* m = r.module;
    EXPECT_EQ(m->paramCount, 5);
    EXPECT_EQ(m->init, nullptr);
    EXPECT_EQ(m->destroy, nullptr);
    EXPECT_EQ(m->process, nullptr);
    EXPECT_EQ(m->paramChanged, nullptr);
    // With no operations bound, each call through the harness is refused and the outputs keep
    // their starting value of -7.
    EXPECT_EQ(r.Init(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(r.Tick(1000), ERROR_INVALID_HANDLE);
    EXPECT_EQ(r.TickAt(-1), ERROR_INVALID_HANDLE);
    for (double o : r.out) EXPECT_EQ(o, -7);
    EXPECT_TRUE(r.window.marks.empty());
    EXPECT_EQ(CMOD_CallDestroy(m), ERROR_INVALID_HANDLE);
}

TEST(TestControl, ItsUnboundOperationsOnlyCheckArguments) {
    ModuleRun r(CMOD_ID_TEST);
    ControlModule* m = r.module;
    // -7 is a marker: it is still there after a successful TSTC_Process, so that call writes no
    // output.
    double out[5] = {-7, -7, -7, -7, -7};
    SignalWindow in[5]{};
    EXPECT_EQ(TSTC_Init(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(TSTC_Init(m), 0);
    // TSTC_Init gives the module a state, and TSTC_Destroy must set the pointer back to null after
    // releasing it.
    EXPECT_NE(m->state, nullptr);
    EXPECT_EQ(TSTC_Process(m, 1, 5, in, 5, out, nullptr), 0);
    EXPECT_EQ(TSTC_Process(m, 1, 0, in, 5, out, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(TSTC_Process(m, 1, 5, in, 5, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(TSTC_Destroy(m), 0);
    EXPECT_EQ(m->state, nullptr);
    EXPECT_EQ(TSTC_Destroy(nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
