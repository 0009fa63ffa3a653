/*
 * Runs sequences through the runner against a simulated station window and autosampler, then
 * compares row states, counters and the messages the station recorded. The fixture writes method
 * files, binds the sequence to the station's window and adds rows; SEQ_Start works through them in
 * the background while the test waits for the finish. The station's preset decision, run time and
 * start delay steer the outcome. The sampler is one shared object, which the fixture resets and
 * the tests set up under its mutex before starting.
 */
#include "model/sequence_runner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "devices/device_list.h"
#include "devices/station_messages.h"
#include "platform/core/winerror.h"
#include "testdrivers/test_driver.h"
#include "foundation/item_list.h"
#include "model/method.h"
#include "model/sequence_station.h"
#include "support/test_support.h"

namespace {

// The runner polls in 100 ms steps and pauses 500 ms around each injection,
// so every sequence here is a few rows of one or two injections.
constexpr int kLong = 30000;

// Members are destroyed in reverse order of declaration, so the registry scope and the temporary
// folder outlast the station, the sequence and the method.
class SequenceRunner : public ::testing::Test {
protected:
    void SetUp() override {
        seqtest::ResetSampler();
        MTH_Init(method.get());
        ASSERT_EQ(SEQ_Init(&seq), 0);
        folder = tmp.wpath() + L"/";
        WriteMethod(L"m.mxl", false);
        WriteMethod(L"m2.mxl", false);
        WriteMethod(L"as.mxl", true);
        station = std::make_unique<seqtest::Station>(&seq, method.get());
        ASSERT_NE(station->hwnd(), nullptr);
        // Binding needs the station's window, so the station is created first. The method names in
        // the rows are looked up in the folder given here.
        SEQ_Bind(&seq, station->hwnd(), APPM_SEQREQUEST, method.get(), folder.c_str());
        seqtest::TheSampler().startWindow = station->hwnd();
    }
    void TearDown() override {
        SEQ_Free(&seq);  // stops the runner while the station still answers
        station.reset();
        MTH_Clear(method.get());
    }

    void WriteMethod(const wchar_t* name, bool sampler) {
        auto m = std::make_unique<MethodRecord>();
        MTH_Init(m.get());
        m->analysis.AutostopEnable = 1;
        if (sampler) DEV_AddToList(DEV_Create(seqtest::CreateSampler), &m->devices);
        ASSERT_EQ(MTH_Save((folder + name).c_str(), m.get(), MTHS_FILE), 0);
        MTH_Clear(m.get());
    }

    // Appends a row for vials s to e, both included, with injs injections per vial, and returns
    // the stored record. The list keeps its own copy: validation and the state update come before
    // the append because what they write into r would not reach that copy afterwards, and later
    // changes must go through the returned pointer.
    SequenceEntry* Add(const wchar_t* metname, uint32_t s, uint32_t e, uint32_t injs, uint32_t smode,
                       const wchar_t* samid = L"smp") {
        SequenceEntry r{};
        r.svial = s;
        r.evial = e;
        r.vinjs = injs;
        r.smode = smode;
        std::wcscpy(r.samid, samid);
        std::wcscpy(r.fname, L"%i_%2V_%2I");
        std::wcscpy(r.metname, metname);
        SEQ_ValidateEntry(&seq, &r, -1);
        SEQ_UpdateEntryState(&r, 0);
        LST_Append(seq.entries, &r);
        return At(SEQ_GetCount(&seq) - 1);
    }
    SequenceEntry* At(uint32_t i) {
        void* data = nullptr;
        LST_GetData(LST_NodeAt(seq.entries, i), &data);
        return static_cast<SequenceEntry*>(data);
    }

    tdrv::RegistryScope registry{seqtest::kRegistry};
    vtest::TempDir tmp;
    std::wstring folder;
    std::unique_ptr<MethodRecord> method = std::make_unique<MethodRecord>();
    SequenceRecord seq{};
    std::unique_ptr<seqtest::Station> station;
};

}  // namespace

TEST_F(SequenceRunner, RequestedStartsWalkEveryVialAndInjection) {
    Add(L"m.mxl", 1, 2, 2, SEQMODE_WAIT, L"caf");
    ASSERT_EQ(SEQ_Start(&seq), 0);
    EXPECT_EQ(station->Count(SEQREQ_STARTED), 1);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_EQ(station->finishedCode(), 0);
    const auto runs = station->Analyses();
    ASSERT_EQ(runs.size(), 4u);
    // Vial, injection within the vial, and a number that runs on across vials: 2 vials with 2
    // injections give 1 to 4.
    const uint32_t expect[4][3] = {{1, 1, 1}, {1, 2, 2}, {2, 1, 3}, {2, 2, 4}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].V, expect[i][0]);
        EXPECT_EQ(runs[i].I, expect[i][1]);
        EXPECT_EQ(runs[i].N, expect[i][2]);
        EXPECT_TRUE(runs[i].valid);
        EXPECT_EQ(runs[i].sampleId, L"caf");
        EXPECT_EQ(runs[i].method, folder + L"m.mxl");
    }
    // The method was loaded once and the devices initialised for it.
    EXPECT_EQ(station->Loaded().size(), 1u);
    EXPECT_EQ(station->Count(SEQREQ_INIT), 1);
    EXPECT_EQ(station->Count(SEQREQ_START), 4);
    EXPECT_EQ(At(0)->state, static_cast<uint32_t>(SEQST_DONE));
    EXPECT_EQ(At(0)->lock, SEQLOCK_PASSED);
    EXPECT_EQ(seq.statDone, 4u);
    // A completed run ends with 2; an aborted one leaves 3.
    EXPECT_EQ(seq.runnerState, 2);
    EXPECT_EQ(seq.runFlag, 2);
    EXPECT_EQ(SEQ_IsRunning(&seq), 0);
    SeqRunInfo info{};
    EXPECT_EQ(SEQ_GetRunInfo(&seq, &info), 0);  // past the last row
    EXPECT_EQ(info.valid, 0);
}

// Rows in this mode start nothing and wait for nothing: the 2 + 1 = 3 injections are counted as
// done without a start request or an analysis.
TEST_F(SequenceRunner, NoWaitRowsCountAtOnce) {
    Add(L"m.mxl", 1, 2, 1, SEQMODE_NOWAIT);
    Add(L"m.mxl", 3, 3, 1, SEQMODE_NOWAIT);
    ASSERT_EQ(SEQ_Start(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_TRUE(station->Analyses().empty());
    EXPECT_EQ(seq.statDone, 3u);
    EXPECT_EQ(At(0)->state, static_cast<uint32_t>(SEQST_DONE));
    EXPECT_EQ(At(1)->state, static_cast<uint32_t>(SEQST_DONE));
    EXPECT_EQ(station->Count(SEQREQ_START), 0);
}

TEST_F(SequenceRunner, TheAutosamplerInjectsEveryVial) {
    // The method decides how this mode injects: with a sampler among its devices the runner drives
    // the sampler; without one, as in WaitsForAnExternalStart, it waits for a start from outside.
    Add(L"as.mxl", 3, 4, 1, SEQMODE_TEST, L"as");
    ASSERT_EQ(SEQ_Start(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_EQ(station->finishedCode(), 0);
    EXPECT_EQ(seqtest::TheSampler().Injected(), (std::vector<uint32_t>{3, 4}));
    const auto runs = station->Analyses();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].V, 3u);
    EXPECT_EQ(runs[1].V, 4u);
    EXPECT_EQ(At(0)->state, static_cast<uint32_t>(SEQST_DONE));
    EXPECT_EQ(seq.statDone, 2u);
    EXPECT_EQ(seq.status, static_cast<uint32_t>(SEQSTATUS_INJECTED));
    EXPECT_TRUE(station->SamplerErrors().empty());
}

TEST_F(SequenceRunner, AnEarlyAutosamplerErrorIsAskedAgain) {
    {
        std::lock_guard<std::mutex> lock(seqtest::TheSampler().m);
        seqtest::TheSampler().errorCode = 2;
        // The first two queries answer with the error, the later ones do not. Both fall early in
        // the injection, so the runner asks again instead of reporting.
        seqtest::TheSampler().errorCount = 2;
    }
    Add(L"as.mxl", 1, 1, 1, SEQMODE_TEST);
    ASSERT_EQ(SEQ_Start(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_TRUE(station->SamplerErrors().empty());
    EXPECT_EQ(seqtest::TheSampler().Injected().size(), 1u);
    EXPECT_EQ(At(0)->state, static_cast<uint32_t>(SEQST_DONE));
}

// ---- Autosampler limits on the runner's clock --------------------------------------------
// The clock moves on by a fixed step at every autosampler query, so minutes
// of the autosampler's time pass in a few of the runner's polls.

std::atomic<double> g_stepMs{0};

// Time is the number of queries so far times the step, so it stands still between queries and the
// limits do not depend on machine speed. The mutex guards the query counter; the step is atomic
// because the test writes it outside that lock.
double QueryClock() {
    std::lock_guard<std::mutex> lock(seqtest::TheSampler().m);
    return seqtest::TheSampler().queries * g_stepMs.load();
}

class SamplerLimits : public SequenceRunner {
protected:
    void SetUp() override {
        SequenceRunner::SetUp();
        SEQ_SetClock(QueryClock);
    }
    void TearDown() override {
        // The base TearDown stops the runner first, so the clock is not switched while a sequence
        // still reads it.
        SequenceRunner::TearDown();
        SEQ_SetClock(nullptr);
    }
    // Runs one autosampler row to its end with every error skipped.
    void RunRow(double stepMs) {
        g_stepMs = stepMs;
        // A reported error needs an answer; skipping lets the row end so that the wait below can
        // finish.
        station->decision = SEQDEC_SKIP;
        Add(L"as.mxl", 1, 1, 1, SEQMODE_TEST);
        ASSERT_EQ(SEQ_Start(&seq), 0);
        ASSERT_TRUE(station->WaitFinished(kLong));
    }
};

TEST_F(SamplerLimits, BusyForAMinuteBeforeInjectingIsError4) {
    {
        // The lock is confined to this block because QueryClock takes the same mutex: held across
        // RunRow, it would block the runner until the wait ran out. 1000 busy answers are far more
        // than the four queries made, so the sampler does not turn idle first.
        std::lock_guard<std::mutex> lock(seqtest::TheSampler().m);
        seqtest::TheSampler().pendingBusy = 1000;
    }
    RunRow(25000);
    EXPECT_EQ(station->SamplerErrors(), (std::vector<uint32_t>{4}));
    EXPECT_TRUE(seqtest::TheSampler().Injected().empty());
    EXPECT_EQ(At(0)->error, static_cast<uint32_t>(SEQERR_SKIPPED));
    // Asked at 0, 25, 50 and 75 s: the answer at 75 s is the one past the minute.
    std::lock_guard<std::mutex> lock(seqtest::TheSampler().m);
    EXPECT_EQ(seqtest::TheSampler().queries, 4);
}

TEST_F(SamplerLimits, AnInjectionThatNeverStartsIsError5) {
    {
        // The injection is accepted, so vial 1 is recorded, but the sampler is idle at once and
        // has no window to send a start to. The wait for the start is then what ends the row.
        std::lock_guard<std::mutex> lock(seqtest::TheSampler().m);
        seqtest::TheSampler().busyAfterInject = 0;  // idle at once, and no start comes
        seqtest::TheSampler().startWindow = nullptr;
    }
    RunRow(25000);
    EXPECT_EQ(station->SamplerErrors(), (std::vector<uint32_t>{5}));
    EXPECT_EQ(seqtest::TheSampler().Injected(), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(station->Analyses().empty());
    EXPECT_EQ(At(0)->error, static_cast<uint32_t>(SEQERR_SKIPPED));
}

// An error the autosampler still shows from before is asked again for 20 s
// from the start of the injection; one that lasts longer is reported. The
// clock steps 5 s a query: errors at 0, 5, 10 and 15 s are early, the one at
// 20 s is not.
class EarlyErrors : public SamplerLimits {
protected:
    // The argument is the number of queries that answer with the error. At 5 s a query it also
    // sets how long the error lasts: 4 cover 0 to 15 s, 5 reach the 20 s mark.
    void RunWithErrors(int errors) {
        {
            std::lock_guard<std::mutex> lock(seqtest::TheSampler().m);
            seqtest::TheSampler().errorCode = 2;  // vial not found
            seqtest::TheSampler().errorCount = errors;
        }
        RunRow(5000);
    }
};

TEST_F(EarlyErrors, WithinTheWindowTheyAreAskedAgain) {
    RunWithErrors(4);
    EXPECT_TRUE(station->SamplerErrors().empty());
    EXPECT_EQ(seqtest::TheSampler().Injected().size(), 1u);
    EXPECT_EQ(At(0)->state, static_cast<uint32_t>(SEQST_DONE));
}

TEST_F(EarlyErrors, AtTheEndOfTheWindowTheyAreReported) {
    RunWithErrors(5);
    EXPECT_EQ(station->SamplerErrors(), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(seqtest::TheSampler().Injected().empty());
    EXPECT_EQ(At(0)->error, static_cast<uint32_t>(SEQERR_SKIPPED));
}

TEST_F(SequenceRunner, ASkippedInjectionMarksTheRow) {
    {
        std::lock_guard<std::mutex> lock(seqtest::TheSampler().m);
        // The station gets a translated code: the 4 set here arrives as 6, and the 9 of the abort
        // test as 255.
        seqtest::TheSampler().errorOnInject = 4;  // a communication error
        seqtest::TheSampler().errorOnInjectCount = 1;
    }
    station->decision = SEQDEC_SKIP;
    Add(L"as.mxl", 1, 2, 1, SEQMODE_TEST);
    ASSERT_EQ(SEQ_Start(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_EQ(station->SamplerErrors(), (std::vector<uint32_t>{6}));
    // The sampler records the failed injection too, hence two entries but one analysis. One
    // skipped vial puts the whole row in error, while the counters keep the two injections apart.
    EXPECT_EQ(seqtest::TheSampler().Injected().size(), 2u);
    EXPECT_EQ(station->Analyses().size(), 1u);
    EXPECT_EQ(At(0)->state, static_cast<uint32_t>(SEQST_ERROR));
    EXPECT_EQ(At(0)->error, static_cast<uint32_t>(SEQERR_SKIPPED));
    EXPECT_EQ(seq.statFailed, 1u);
    EXPECT_EQ(seq.statDone, 1u);
}

TEST_F(SequenceRunner, ErrorAutoSkipDoesNotAsk) {
    {
        std::lock_guard<std::mutex> lock(seqtest::TheSampler().m);
        seqtest::TheSampler().errorOnInject = 3;
        seqtest::TheSampler().errorOnInjectCount = 1;
    }
    // With this set the runner skips without sending SEQREQ_SAMPLERERROR, so the station's
    // decision plays no part.
    seq.ErrorAutoSkip = 1;
    Add(L"as.mxl", 1, 1, 1, SEQMODE_TEST);
    ASSERT_EQ(SEQ_Start(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_TRUE(station->SamplerErrors().empty());
    EXPECT_EQ(station->Count(SEQREQ_SAMPLERERROR), 0);
    EXPECT_EQ(At(0)->error, static_cast<uint32_t>(SEQERR_SKIPPED));
    EXPECT_EQ(seq.statFailed, 1u);
}

TEST_F(SequenceRunner, AbortDecisionEndsTheSequence) {
    {
        std::lock_guard<std::mutex> lock(seqtest::TheSampler().m);
        seqtest::TheSampler().errorOnInject = 9;
        seqtest::TheSampler().errorOnInjectCount = 1;
    }
    station->decision = SEQDEC_ABORT;
    Add(L"as.mxl", 1, 1, 1, SEQMODE_TEST);
    Add(L"m.mxl", 1, 1, 1, SEQMODE_NOWAIT);
    ASSERT_EQ(SEQ_Start(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_EQ(station->finishedCode(), 1067);
    EXPECT_EQ(station->SamplerErrors(), (std::vector<uint32_t>{255}));
    // The abort also reaches a row that has not started: the second one needs no sampler and is
    // still marked aborted.
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(At(i)->state, static_cast<uint32_t>(SEQST_ERROR)) << i;
        EXPECT_EQ(At(i)->error, static_cast<uint32_t>(SEQERR_ABORTED)) << i;
    }
    EXPECT_EQ(seq.runnerState, 3);
}

TEST_F(SequenceRunner, WaitsForAnExternalStart) {
    station->externalStartDelayMs = 300;
    Add(L"m.mxl", 1, 1, 2, SEQMODE_TEST);
    ASSERT_EQ(SEQ_Start(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_EQ(station->Analyses().size(), 2u);
    EXPECT_EQ(station->Count(SEQREQ_START), 0);
    EXPECT_EQ(seq.statDone, 2u);
    EXPECT_EQ(At(0)->state, static_cast<uint32_t>(SEQST_DONE));
}

TEST_F(SequenceRunner, StopWhileAnAnalysisRunsAbortsTheRest) {
    // This is longer than kLong, so the analysis cannot end by itself, and a finish within 2 s
    // must come from SEQ_Stop.
    station->runMs = 60000;
    Add(L"m.mxl", 1, 2, 1, SEQMODE_WAIT);
    Add(L"m.mxl", 3, 3, 1, SEQMODE_WAIT);
    ASSERT_EQ(SEQ_Start(&seq), 0);
    EXPECT_EQ(SEQ_IsRunning(&seq), 1);
    ASSERT_TRUE(station->WaitAnalyses(1, kLong));
    SeqRunInfo info{};
    EXPECT_EQ(SEQ_GetRunInfo(&seq, &info), 1);
    EXPECT_EQ(info.V, 1u);
    EXPECT_EQ(SEQ_GetRunInjections(&seq), 1u);
    ASSERT_EQ(SEQ_Stop(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(2000));
    EXPECT_EQ(station->finishedCode(), 1067);
    EXPECT_GE(station->Count(SEQREQ_SAMPLERSTOP), 1);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(At(i)->state, static_cast<uint32_t>(SEQST_ERROR)) << i;
        EXPECT_EQ(At(i)->error, static_cast<uint32_t>(SEQERR_ABORTED)) << i;
    }
    EXPECT_EQ(seq.runnerState, 3);
    EXPECT_EQ(seq.thread, nullptr);
    EXPECT_EQ(SEQ_IsRunning(&seq), 0);
    // A stopped sequence starts again from its first row.
    station->runMs = 20;
    ASSERT_EQ(SEQ_Reset(&seq), 0);
    EXPECT_EQ(At(0)->state, static_cast<uint32_t>(SEQST_READY));
}

TEST_F(SequenceRunner, TheSameMethodIsNotLoadedAgain) {
    Add(L"m.mxl", 1, 1, 1, SEQMODE_WAIT);
    Add(L"m.mxl", 2, 2, 1, SEQMODE_WAIT);
    // Another file that differs only by case is another method here.
    std::filesystem::copy_file(tmp.file("m.mxl"), tmp.file("M.mxl"));
    Add(L"M.mxl", 3, 3, 1, SEQMODE_WAIT);
    ASSERT_EQ(SEQ_Start(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_EQ(station->Loaded(), (std::vector<std::wstring>{folder + L"m.mxl", folder + L"M.mxl"}));
    EXPECT_EQ(station->Count(SEQREQ_DEINIT), 1);
    EXPECT_EQ(station->Analyses().size(), 3u);
}

TEST_F(SequenceRunner, DisabledRowsAreIgnoredAndInvalidRowsFail) {
    SequenceEntry* off = Add(L"m.mxl", 1, 3, 2, SEQMODE_NOWAIT);
    // Set through the pointer into the list after Add has worked out the state, so the state is
    // set by hand as well. The row's 3 * 2 = 6 injections then count as ignored.
    off->disabled = 1;
    off->state = SEQST_VALID;
    // No such file is written by the fixture, so this row fails with a method error, and the run
    // goes on to the next row.
    Add(L"missing.mxl", 1, 1, 1, SEQMODE_NOWAIT);
    Add(L"m.mxl", 1, 1, 1, SEQMODE_NOWAIT);
    ASSERT_EQ(SEQ_Start(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_EQ(At(0)->state, static_cast<uint32_t>(SEQST_IGNORED));
    EXPECT_EQ(seq.statIgnored, 6u);
    EXPECT_EQ(At(1)->state, static_cast<uint32_t>(SEQST_ERROR));
    EXPECT_EQ(At(1)->error, static_cast<uint32_t>(SEQERR_METHOD));
    EXPECT_EQ(At(2)->state, static_cast<uint32_t>(SEQST_DONE));
    EXPECT_EQ(seq.statDone, 1u);
}

TEST_F(SequenceRunner, NothingToRun) {
    EXPECT_EQ(SEQ_Start(&seq), ERROR_INVALID_DATA);
    EXPECT_EQ(SEQ_Start(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SEQ_Stop(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SEQ_SignalStart(nullptr), 0);
    EXPECT_EQ(SEQ_IsRunning(nullptr), 0);
    EXPECT_EQ(SEQ_AutosamplerInject(nullptr, 1), ERROR_INVALID_HANDLE);
    // The list holds no sampler: injecting and stopping return 1, whereas the query returns 0.
    EXPECT_EQ(SEQ_AutosamplerInject(&method->devices, 1), 1);
    EXPECT_EQ(SEQ_AutosamplerStop(&method->devices), 1);
    AutosamplerQuery q{};
    EXPECT_EQ(SEQ_CallAutosamplerQuery(&method->devices, &q), 0);
    // By default the two time limits, 4 and 5, skip the injection, while 6 aborts the sequence.
    EXPECT_EQ(SEQ_DefaultSamplerDecision(4), static_cast<uint32_t>(SEQDEC_SKIP));
    EXPECT_EQ(SEQ_DefaultSamplerDecision(5), static_cast<uint32_t>(SEQDEC_SKIP));
    EXPECT_EQ(SEQ_DefaultSamplerDecision(6), static_cast<uint32_t>(SEQDEC_ABORT));
    EXPECT_STREQ(SEQ_SamplerErrorText(2), L"Autosampler didn't find vial on tray!");
    EXPECT_STREQ(SEQ_SamplerErrorText(255), L"Unknown error occured on autosampler!");
}
