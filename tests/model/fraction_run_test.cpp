// Fraction collection during a run, on simulated run time: each test ticks
// the collection every 0.01 min over a synthetic signal, lets the test
// collector's worker run what was sent, and compares the collector commands
// (with the tick that dispatched them) and the fraction marks the station
// window received (with the tick that decided them).
#include "model/fraction_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "devices/device_lifecycle.h"
#include "devices/station_messages.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "model/fraction_table.h"
#include "platform/core/winuser.h"
#include "testdrivers/test_collector.h"

namespace {

using Lines = std::vector<std::string>;

// One mark as RecordProc received it. The label is copied into a string, so the record does not
// depend on the sender's memory after the call.
struct MarkSeen {
    int kind;
    int id;
    std::wstring label;  // "-" for a null label
    double tick;         // run minutes of the tick that sent it
    double time;         // the notice's program-clock time
};

// What the recording window saw; the window runs on the test's thread and
// marks are sent synchronously, so no lock is needed.
std::vector<MarkSeen>* g_marks = nullptr;
// Run minutes of the tick in progress. Tick() sets it before calling FRC_Tick, so that a mark sent
// from inside that call gets the right tick. It keeps its last value when a test calls FRC_End
// directly.
double g_now = -1;

// wParam carries a pointer to the notice. While g_marks is null, as it is after TearDown, the
// message goes to the default handler and nothing is recorded.
LRESULT CALLBACK RecordProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == APPM_FRACTIONMARK && g_marks) {
        const auto* n = reinterpret_cast<const MarkNotice*>(wParam);
        g_marks->push_back({n->kind, n->id, n->label ? n->label : L"-", g_now, n->time});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

std::string Fmt(double t) {
    char b[32];
    // Two decimals match the 0.01 min tick spacing, so different ticks give different texts.
    std::snprintf(b, sizeof b, "%.2f", t);
    return b;
}

// Signal value at tick k: a triangle 0.5 * tri(k), 0 outside [from, from + 2 * half].
double Triangle(int k, int from, int half) {
    // With from 200 and half 100, tick 260 has d = 60 and gives 30, tick 300 gives the peak of 50,
    // and tick 340 (d = 140) gives 30 again.
    const int d = k - from;
    if (d <= 0 || d >= 2 * half) return 0;
    return 0.5 * (d <= half ? d : 2 * half - d);
}

// Drives one FractionConfig through a simulated run. Rows are added first, then Start() and Run()
// feed samples and ticks; commands end up in sent_ and marks in marks_, both turned into text
// lines so a test can compare a whole run at once.
class FractionRun : public ::testing::Test {
protected:
    void SetUp() override {
        CLK_Init();
        // A window class name can be registered once per process, so the static keeps the result
        // for the tests that follow.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = RecordProc;
            wc.lpszClassName = L"FractionMarkRecorder";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        wnd_ = CreateWindowExW(0, L"FractionMarkRecorder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                               nullptr);
        ASSERT_NE(wnd_, nullptr);
        g_marks = &marks_;
        g_now = -1;
        ASSERT_EQ(FRC_Init(&fc_), 0);
        // The device is built on col_, so a test sets the collector's answers in col_ and reads
        // back there what was sent.
        dev_ = devs_.Add(fctest::MakeCollector(col_));
        ASSERT_NE(dev_, nullptr);
        // Selects the device just added; the test with ids -1 and 5 shows what happens when no
        // collector is found.
        fc_.FCID = 0;
    }
    void TearDown() override {
        FRC_Free(&fc_);
        // Cleared before the window goes, because marks_ dies with the fixture and a late message
        // must not write to it.
        g_marks = nullptr;
        if (wnd_) DestroyWindow(wnd_);
    }

    // Times are run minutes. By default the row works in time mode with no fraction limit; sval
    // and pval are the start and stop thresholds of the level and slope modes. Rows are used in
    // the order they are appended.
    void Row(const wchar_t* name, double stime, double ptime, double vol, uint32_t mode = FRC_MODE_TIME,
             double sval = 100, double pval = 100, int32_t flimit = 0) {
        FractionEntry e;
        FRC_InitEntry(&e);
        UTL_CopyFieldW(e.name, FRC_NAME_LEN, name);
        e.stime = stime;
        e.ptime = ptime;
        e.vol = vol;
        e.mode = mode;
        e.sval = sval;
        e.pval = pval;
        e.flimit = flimit;
        ASSERT_EQ(LST_Append(fc_.entries, &e), 1);
    }

    // FRC_Start, with what it sent recorded at tick "start".
    void Start() {
        ASSERT_EQ(FRC_Start(&fc_, &devs_.list), 0);
        Collect("start");
        // A second Start() must begin a new signal. Sample(0) then gives the first tick a sample
        // to look back on.
        times_.clear();
        values_.clear();
        Sample(0);
    }
    void Sample(int k) {
        times_.push_back(k / 100.0);
        values_.push_back(signal_ ? signal_(k) : 0.0);
        // Rebuilt for each sample because push_back may move the vectors' storage, which would
        // leave the old pointers dangling.
        fc_.window = SignalWindow{static_cast<uint32_t>(times_.size()), times_.data(), values_.data(), 0};
    }
    // One tick at t = k / 100 min over the signal, then whatever it sent runs.
    void Tick(int k, const std::function<void()>& before = nullptr) {
        // The order matters: the tick has to see its own sample, g_now has to be set before marks
        // are sent, and before() has to place its request ahead of FRC_Tick so that it is served
        // in this same tick.
        Sample(k);
        g_now = k / 100.0;
        if (before) before();
        ASSERT_EQ(FRC_Tick(&fc_, k / 100.0, &devs_.list, wnd_), 1);
        Collect(Fmt(k / 100.0));
    }
    // Ticks k = from .. to; before(k) runs ahead of each tick.
    void Run(int from, int to, const std::function<void(int)>& before = nullptr) {
        for (int k = from; k <= to; ++k) {
            Tick(k, before ? std::function<void()>([&] { before(k); }) : nullptr);
            // A failed ASSERT in Tick() only returns from Tick(), so the loop has to check for it
            // and stop by itself.
            if (HasFatalFailure()) return;
        }
    }
    void Collect(const std::string& when) {
        // Commands run on the collector's worker; draining after each tick is what lets every line
        // be tagged with the tick that dispatched it.
        ASSERT_TRUE(fctest::Drain(dev_));
        for (const std::string& line : col_.Take()) sent_.push_back(when + " " + line);
    }
    Lines Marks() const {
        Lines out;
        // Indexed by the mark kind: 4 is start, 5 is end, 6 is next.
        static const char* kinds[] = {"?", "?", "?", "?", "start", "end", "next"};
        for (const MarkSeen& m : marks_) {
            // Narrows character by character, which is enough for the plain ASCII row names used
            // here.
            std::string label(m.label.begin(), m.label.end());
            out.push_back(Fmt(m.tick) + " " + (m.kind >= 4 && m.kind <= 6 ? kinds[m.kind] : "?") + " " +
                          std::to_string(m.id) + " " + label);
        }
        return out;
    }

    fctest::Collector col_;
    // Declared after col_ and so destroyed before it: the devices are gone before the collector
    // they were built on.
    fctest::Devices devs_;
    DeviceContext* dev_ = nullptr;
    FractionConfig fc_{};
    HWND wnd_ = nullptr;
    std::vector<MarkSeen> marks_;
    Lines sent_;
    // fc_.window points into these two vectors, so they must not change between Sample() and the
    // tick that reads them.
    std::vector<double> times_, values_;
    // Maps a tick number to a signal value; left empty, the signal is flat 0.
    std::function<double(int)> signal_;
};

// ---- Time mode -------------------------------------------------------------------------------

TEST_F(FractionRun, TimeModeMovesOnEveryVolume) {
    // With WasteMove the valve goes to waste before each move and back to collect after it. At the
    // flow of 1 a volume of 1 takes one minute, so the vial fills at 2.00 and 3.00. At 4.00 it is
    // full and the row is over as well: the end wins, and the collector still moves on, leaving
    // vial 4.
    fc_.WasteMove = 1;
    Row(L"A", 1, 4, 1);
    Start();
    EXPECT_EQ(fc_.active, 1);
    Run(1, 500);
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 collect", "2.00 waste", "2.00 next", "2.00 collect",
                            "3.00 waste", "3.00 next", "3.00 collect", "4.00 waste", "4.00 next"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 A", "2.00 next 2 A", "3.00 next 3 A", "4.00 end 3 A"}));
    EXPECT_EQ(fc_.currentRow, nullptr);
    EXPECT_EQ(fc_.vial, 4u);
    EXPECT_EQ(fc_.valveCollecting, 0u);
}

TEST_F(FractionRun, WithoutWasteMoveTheValveStaysOpen) {
    // The same kind of row without WasteMove: at 2.00 there is just the move, and the valve closes
    // only when the row ends.
    Row(L"A", 1, 3, 1);
    Start();
    Run(1, 400);
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 collect", "2.00 next", "3.00 waste", "3.00 next"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 A", "2.00 next 2 A", "3.00 end 2 A"}));
}

TEST_F(FractionRun, CommandsWaitForTheTubingDelayMarksDoNot) {
    // 0.5 volume at flow 1 is 0.5 min of delay, so the collect decided at 1.00 is sent at 1.50.
    // The run goes on to 4.00 so that the last commands, due at 3.50, still go out.
    fc_.DelayVolume = 0.5;
    Row(L"A", 1, 3, 1);
    Start();
    Run(1, 400);
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.50 collect", "2.50 next", "3.50 waste", "3.50 next"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 A", "2.00 next 2 A", "3.00 end 2 A"}));
    EXPECT_EQ(FRC_DelayedTime(&fc_, 2.0), 2.5);
    // A flow of zero cannot be turned into a delay time, so the time comes back unchanged, as it
    // does for a null configuration.
    fc_.FlowRate = 0;
    EXPECT_EQ(FRC_DelayedTime(&fc_, 2.0), 2.0);
    EXPECT_EQ(FRC_DelayedTime(nullptr, 2.0), 2.0);
}

TEST_F(FractionRun, MarksCarryTheClockOfTheDecision) {
    Row(L"", 1, 3, 1);
    Start();
    // Stops one tick short, so that the two clock readings enclose just the tick that decides the
    // start.
    Run(1, 99);
    const double before = CLK_NowMs();
    Tick(100);
    const double after = CLK_NowMs();
    ASSERT_EQ(marks_.size(), 1u);
    EXPECT_GE(marks_[0].time, before);
    EXPECT_LE(marks_[0].time, after);
    // An unnamed row leaves the label to the station's default.
    EXPECT_EQ(marks_[0].label, L"-");
}

TEST_F(FractionRun, LimitHandsOverToTheNextRow) {
    // The limit of 2 ends row A when its second vial is full at 3.00, long before its stop time of
    // 10. Row B, due since 1.00, takes over one tick later with vial 3.
    Row(L"A", 1, 10, 1, FRC_MODE_TIME, 100, 100, 2);
    Row(L"B", 1, 10, 1);
    Start();
    Run(1, 350);
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 collect", "2.00 next", "3.00 waste", "3.00 next",
                            "3.01 collect"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 A", "2.00 next 2 A", "3.00 end 2 A", "3.01 start 3 B"}));
}

TEST_F(FractionRun, VialsRunningOutStopTheCollector) {
    // Vials 1 to 3 are full at 4.00 and there is no fourth, so a single stop replaces waste and
    // next, and the rest of the row's time is given up.
    fc_.VialTo = 3;
    Row(L"A", 1, 10, 1);
    Start();
    Run(1, 600);
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 collect", "2.00 next", "3.00 next", "4.00 stop"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 A", "2.00 next 2 A", "3.00 next 3 A", "4.00 end 3 A"}));
    EXPECT_EQ(fc_.currentRow, nullptr);
    EXPECT_EQ(fc_.valveCollecting, 0u);
}

TEST_F(FractionRun, VialStepFromTheCollector) {
    // The third value is the vial step: the fractions go to vials 1 and 3, and the move at the end
    // leaves 5.
    col_.info = {1, 100, 2, 1};
    Row(L"A", 1, 3, 1);
    Start();
    EXPECT_EQ(fc_.VialStep, 2u);
    Run(1, 300);
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 A", "2.00 next 3 A", "3.00 end 3 A"}));
    EXPECT_EQ(fc_.vial, 5u);
}

// ---- Without the collect/waste valve ------------------------------------------------------------

TEST_F(FractionRun, WithoutValveTheCollectorMovesByVolumeUntilAGap) {
    // Without a valve the collector is started at the first fraction and stopped at the first gap.
    // R2 begins the moment R1 ends, so 3.00 is just a next mark under the new name. R3 begins a
    // minute after R2, so the stop at 4.00 is final and R3 is never collected.
    fc_.UseCW = 0;
    fc_.ContinualMode = 1;
    // FRC_Start clears a saved vial even in continual mode; carrying on from it is left to
    // FRC_Restart.
    fc_.savedVial = 7;
    Row(L"R1", 1, 3, 1);
    Row(L"R2", 3, 4, 1);
    Row(L"R3", 5, 6, 1);
    Start();
    EXPECT_EQ(fc_.savedVial, 0u);
    EXPECT_EQ(fc_.vial, 1u);
    Run(1, 700);
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 start 1", "1.00 collect", "2.00 next", "3.00 next",
                            "4.00 stop"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 R1", "2.00 next 2 R1", "3.00 next 3 R2", "4.00 end 3 R2"}));
    EXPECT_EQ(fc_.currentRow, nullptr);
}

TEST_F(FractionRun, ACollectorWithoutValveSwitchesUseCWOff) {
    // FRC_CW_NONE as the fourth value reports a collector without the valve, which overrides the
    // configured UseCW.
    col_.info = {1, 100, 1, FRC_CW_NONE};
    Row(L"A", 1, 10, 1);
    Start();
    EXPECT_EQ(fc_.UseCW, 0);
    Run(1, 100);
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 start 1", "1.00 collect"}));
    EXPECT_EQ(fc_.continuous, 1u);
}

// ---- Level and slope modes ------------------------------------------------------------------------

struct DetectCase {
    // One detector setting and the ticks, in 0.01 min, at which the fraction must start and end.
    uint32_t mode;
    double sval, pval;
    int startK, endK;
};

class FractionDetect : public FractionRun, public ::testing::WithParamInterface<DetectCase> {};

// One triangular peak from 2.00 to 4.00 min, rising 0.5 a tick (50 a minute,
// 0.833 a second) to 50 at 3.00. With TimeBase 1 s the tail fit spans the
// last three samples, so the slope reads 0.417 a second at 2.01 and 0.833
// from 2.02 on.
TEST_P(FractionDetect, MarksWhereTheSignalCrossesItsThresholds) {
    const DetectCase& c = GetParam();
    signal_ = [](int k) { return Triangle(k, 200, 100); };
    // The long time span and the volume of 1000 keep time and volume out of play, so the signal
    // alone decides both marks.
    Row(L"P", 0, 10, 1000, c.mode, c.sval, c.pval);
    Start();
    Run(1, 500);
    const std::string s = Fmt(c.startK / 100.0), e = Fmt(c.endK / 100.0);
    EXPECT_EQ(sent_, (Lines{"start start 1", s + " collect", e + " waste", e + " next"}));
    EXPECT_EQ(Marks(), (Lines{s + " start 1 P", e + " end 1 P"}));
    EXPECT_EQ(fc_.slopePhase, 0u);
}

// Level 30 is reached at 260 and still held at 340 (d = 140), so the end comes at 341 with 29.5.
// Slope 0.3 already starts at 201 from level 0.5, which returns at 399. Level 10 on the way down
// is tick 380 (0.5 * 20). In the last case the samples at 399 to 401 are 0.5, 0 and 0: the slope
// is back at -0.417, above -0.6, so the fraction ends at 401.
INSTANTIATE_TEST_SUITE_P(Modes, FractionDetect,
                         ::testing::Values(DetectCase{FRC_MODE_LEVEL, 30, 0, 260, 341},
                                           // back to the level it started from (1.0 at 2.02)
                                           DetectCase{FRC_MODE_SLOPE, 0.6, 0, 202, 398},
                                           DetectCase{FRC_MODE_SLOPE, 0.3, 0, 201, 399},
                                           // rising through 30, down to 10
                                           DetectCase{FRC_MODE_SLOPE_LEVEL, 30, 10, 260, 380},
                                           // slope above 0.6, then below -0.6 and back above it
                                           DetectCase{FRC_MODE_SLOPE_SLOPE, 0.6, -0.6, 202, 401}));

TEST_F(FractionRun, ANegativeLimitLetsDetectionsPassToWaste) {
    // Two equal peaks, from 1.00 to 3.00 and from 4.00 to 6.00. The limit of -1 lets the first one
    // pass without command or mark, then the next row takes the second. No vial was used up, so
    // that fraction still gets vial 1.
    signal_ = [](int k) { return Triangle(k, 100, 100) + Triangle(k, 400, 100); };
    Row(L"skip", 0, 10, 1000, FRC_MODE_LEVEL, 30, 0, -1);
    Row(L"take", 0, 10, 1000, FRC_MODE_LEVEL, 30, 0, 0);
    Start();
    Run(1, 700);
    EXPECT_EQ(sent_, (Lines{"start start 1", "4.60 collect", "5.41 waste", "5.41 next"}));
    EXPECT_EQ(Marks(), (Lines{"4.60 start 1 take", "5.41 end 1 take"}));
}

TEST_F(FractionRun, LevelModeFullFractionsMoveOn) {
    signal_ = [](int k) { return Triangle(k, 100, 100); };
    // 0.5 volume is half a minute, so the vial that started at 1.60 is full at 2.10. The next
    // would be full at 2.60, but the signal falls below 30 at 2.41 and ends it early.
    Row(L"L", 0, 10, 0.5, FRC_MODE_LEVEL, 30);
    Start();
    Run(1, 400);
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.60 collect", "2.10 next", "2.41 waste", "2.41 next"}));
    EXPECT_EQ(Marks(), (Lines{"1.60 start 1 L", "2.10 next 2 L", "2.41 end 2 L"}));
}

TEST_F(FractionRun, AnEmptyWindowNeverStartsALevelRow) {
    // A flat signal of 0 would already exceed a threshold of -5, so only the empty window can keep
    // this row from starting.
    Row(L"L", 0, 10, 1, FRC_MODE_LEVEL, -5);
    Start();
    for (int k = 1; k <= 100; ++k) {
        // Calls FRC_Tick directly, since Tick() would put a sample back into the window.
        fc_.window = SignalWindow{};
        g_now = k / 100.0;
        ASSERT_EQ(FRC_Tick(&fc_, k / 100.0, &devs_.list, wnd_), 1);
    }
    EXPECT_TRUE(marks_.empty());
}

// ---- Manual requests ------------------------------------------------------------------------------

TEST_F(FractionRun, MakeCWTogglesAManualRow) {
    Row(L"M", 0, 10, 1000, FRC_MODE_MANUAL);
    Start();
    Run(1, 350, [&](int k) {
        // Each request toggles: collect in vial 1, waste and move on, then collect in vial 2. A
        // served request is cleared, so it acts in one tick only.
        if (k == 100 || k == 200 || k == 300) fc_.manualCW = 1;
    });
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 collect", "2.00 waste", "2.00 next", "3.00 collect"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 M", "2.00 end 1 M", "3.00 start 2 M"}));
    EXPECT_EQ(fc_.manualCW, 0u);
}

TEST_F(FractionRun, MakeCWForcesTheNextVialWithoutValve) {
    // With no valve to toggle, the same request moves to the next vial at 2.00, far ahead of the
    // volume of 1000.
    fc_.UseCW = 0;
    Row(L"C", 1, 10, 1000);
    Start();
    Run(1, 250, [&](int k) {
        if (k == 200) fc_.manualCW = 1;
    });
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 start 1", "1.00 collect", "2.00 next"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 C", "2.00 next 2 C"}));
}

TEST_F(FractionRun, MakeNextMovesTheCollector) {
    fc_.WasteMove = 1;
    Row(L"N", 1, 10, 1000);
    Start();
    Run(1, 250, [&](int k) {
        // The request at 0.50 moves from vial 1 to 2 without a mark, which is why the first
        // fraction carries id 2. The one at 2.00 falls into a fraction and gives the full waste,
        // next, collect sequence.
        if (k == 50 || k == 200) fc_.manualNext = 1;
    });
    // Between fractions the collector only moves; during one the fraction
    // goes on in the next vial.
    EXPECT_EQ(sent_, (Lines{"start start 1", "0.50 next", "1.00 collect", "2.00 waste", "2.00 next",
                            "2.00 collect"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 2 N", "2.00 next 3 N"}));
    EXPECT_EQ(fc_.vial, 3u);
}

TEST_F(FractionRun, MakeNextWithoutVialsLeftStops) {
    // There is no second vial, so the request at 2.00 stops the collector and ends the fraction.
    // The request at 2.50 then finds no current row and sends nothing.
    fc_.VialTo = 1;
    Row(L"N", 1, 10, 1000);
    Start();
    Run(1, 300, [&](int k) {
        if (k == 200 || k == 250) fc_.manualNext = 1;
    });
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 collect", "2.00 stop"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 N", "2.00 end 1 N"}));
    EXPECT_EQ(fc_.currentRow, nullptr);
}

TEST_F(FractionRun, MakeNextInTheTickThatEndedCollectionDoesNothing) {
    fc_.VialTo = 1;
    Row(L"N", 1, 10, 1);
    Start();
    // At 2.00 the only vial is full: stop, and collection is over.
    Run(1, 250, [&](int k) {
        if (k == 200) fc_.manualNext = 1;
    });
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 collect", "2.00 stop"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 N", "2.00 end 1 N"}));
}

// ---- Ticks ----------------------------------------------------------------------------------------

TEST_F(FractionRun, TicksCloserThan40msAreSkipped) {
    // 0.03 / 60 min is 30 ms. The row falls due exactly at the tick that comes too early, so the
    // missing mark shows that the tick was skipped; 50 ms after the first tick the row starts. A
    // skipped tick still returns 1 and leaves lastTick alone.
    Row(L"A", 1.0 + 0.03 / 60, 10, 1);
    Start();
    ASSERT_EQ(FRC_Tick(&fc_, -1, &devs_.list, wnd_), 1);  // ready, not running
    EXPECT_EQ(fc_.lastTick, 0.0);
    ASSERT_EQ(FRC_Tick(&fc_, 1.0, &devs_.list, wnd_), 1);
    EXPECT_EQ(fc_.lastTick, 1.0);
    ASSERT_EQ(FRC_Tick(&fc_, 1.0 + 0.03 / 60, &devs_.list, wnd_), 1);
    EXPECT_EQ(fc_.lastTick, 1.0);
    EXPECT_TRUE(marks_.empty());
    ASSERT_EQ(FRC_Tick(&fc_, 1.0 + 0.05 / 60, &devs_.list, wnd_), 1);
    EXPECT_EQ(marks_.size(), 1u);
    EXPECT_EQ(FRC_Tick(nullptr, 1.0, &devs_.list, wnd_), 0);
}

// With or without a collector the collection decides and marks alike; only
// the commands need the collector.
TEST_F(FractionRun, WithoutACollectorDecisionsAndMarksRunAndNothingIsSent) {
    for (const int fcid : {0, -1, 5}) {
        SCOPED_TRACE(fcid);
        // Each id needs a fresh configuration, freed before it is initialised again, and empty
        // records, or the marks of the previous round would be counted too.
        FRC_Free(&fc_);
        ASSERT_EQ(FRC_Init(&fc_), 0);
        marks_.clear();
        sent_.clear();
        fc_.FCID = fcid;
        Row(L"A", 1, 3, 1);
        Start();
        EXPECT_EQ(fc_.active, 1);
        EXPECT_EQ(fc_.collector, fcid == 0 ? dev_ : nullptr);
        EXPECT_NE(fc_.currentRow, nullptr);
        Run(1, 400);
        EXPECT_EQ(Marks(), (Lines{"1.00 start 1 A", "2.00 next 2 A", "3.00 end 2 A"}));
        EXPECT_EQ(fc_.currentRow, nullptr);
        EXPECT_EQ(fc_.vial, 3u);
        if (fcid == 0)
            EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 collect", "2.00 next", "3.00 waste", "3.00 next"}));
        else
            EXPECT_TRUE(sent_.empty());
        EXPECT_EQ(FRC_End(&fc_, 4.0, 0, wnd_), 0);
    }
}

TEST_F(FractionRun, AnEmptyTableIsNotActive) {
    // No rows were added: FRC_Start still returns 0, but it takes no collector and sends no start
    // command.
    Start();
    EXPECT_EQ(fc_.active, 0);
    EXPECT_EQ(fc_.collector, nullptr);
    EXPECT_TRUE(sent_.empty());
}

// ---- Start, end, restart, abort ---------------------------------------------------------------------

TEST_F(FractionRun, StartTakesNoZeroStepFromTheCollector) {
    // A reported step of 0 would never advance the vial, so the configured 3 is kept; if that is 0
    // as well, the step becomes 1.
    col_.info = {1, 100, 0, 1};
    fc_.VialStep = 3;
    Row(L"A", 1, 3, 1);
    Start();
    EXPECT_EQ(fc_.VialStep, 3u);
    fc_.VialStep = 0;
    Start();
    EXPECT_EQ(fc_.VialStep, 1u);
}

TEST_F(FractionRun, AFailedInfoQueryLeavesTheSettings) {
    // A nonzero result marks the query as failed. The step of 5 and the missing valve reported
    // with it must then not reach the configuration.
    col_.infoResult = 1;
    col_.info = {1, 100, 5, FRC_CW_NONE};
    Row(L"A", 1, 3, 1);
    Start();
    EXPECT_EQ(fc_.UseCW, 1);
    EXPECT_EQ(fc_.VialStep, 1u);
    EXPECT_EQ(col_.infoCalls, 1);
}

TEST_F(FractionRun, EndClosesTheFractionAtOnceAndDropsWhatIsNotDue) {
    // One minute of delay puts the collect decided at 1.00 at 2.00. Ending at 1.50 drops it from
    // the queue, while the closing waste and next go out at once instead of waiting for the delay.
    fc_.DelayVolume = 1;
    Row(L"A", 1, 10, 1000);
    Start();
    Run(1, 150);
    ASSERT_EQ(LST_Count(fc_.events), 1u);  // the collect, due at 2.00
    g_now = 1.5;
    // The time passed in here becomes the time of the end mark, as the check on 12345.0 below
    // shows.
    ASSERT_EQ(FRC_End(&fc_, 12345.0, 0, wnd_), 0);
    Collect("end");
    EXPECT_EQ(sent_, (Lines{"start start 1", "end waste", "end next"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 A", "1.50 end 1 A"}));
    EXPECT_EQ(marks_.back().time, 12345.0);
    EXPECT_EQ(fc_.active, 0);
    EXPECT_EQ(fc_.events, nullptr);
    EXPECT_EQ(fc_.collector, nullptr);
    EXPECT_EQ(fc_.vial, 2u);
    EXPECT_EQ(FRC_End(nullptr, 0, 0, wnd_), ERROR_INVALID_HANDLE);
}

TEST_F(FractionRun, EndLeavesTheValveAtWaste) {
    fc_.VialTo = 1;
    Row(L"A", 1, 10, 1);
    Start();
    Run(1, 150);
    // Collecting in the last vial: waste, then stop.
    ASSERT_EQ(FRC_End(&fc_, 1.0, 0, wnd_), 0);
    Collect("end");
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 collect", "end waste", "end stop"}));
}

TEST_F(FractionRun, EndStopsAValvelessCollection) {
    // With no valve to set to waste, ending takes a single stop. The end mark reads 1.50 because
    // g_now still holds the last tick.
    fc_.UseCW = 0;
    Row(L"A", 1, 10, 1000);
    Start();
    Run(1, 150);
    ASSERT_EQ(FRC_End(&fc_, 1.0, 0, wnd_), 0);
    Collect("end");
    EXPECT_EQ(sent_, (Lines{"start start 1", "1.00 start 1", "1.00 collect", "end stop"}));
    EXPECT_EQ(Marks(), (Lines{"1.00 start 1 A", "1.50 end 1 A"}));
    EXPECT_EQ(fc_.continuous, 0u);
}

TEST_F(FractionRun, EndDuringADetectionThatGoesToWasteSendsNothing) {
    signal_ = [](int k) { return Triangle(k, 100, 100); };
    Row(L"skip", 0, 10, 1000, FRC_MODE_LEVEL, 30, 0, -1);
    Start();
    Run(1, 200);
    // collecting is set even though this detection goes to waste, so FRC_End has to tell the two
    // apart: no command, no mark, and vial 1 stays unused.
    ASSERT_EQ(fc_.collecting, 1u);
    ASSERT_EQ(FRC_End(&fc_, 1.0, 0, wnd_), 0);
    Collect("end");
    EXPECT_EQ(sent_, (Lines{"start start 1"}));
    EXPECT_TRUE(marks_.empty());
    EXPECT_EQ(fc_.vial, 1u);
}

TEST_F(FractionRun, RestartGoesOnAfterTheLastVialInContinualMode) {
    fc_.ContinualMode = 1;
    Row(L"A", 1, 10, 1);
    Start();
    // At 2.50 vial 2 is being filled; ending moves on to 3, and the restart saves that number and
    // starts the collector there.
    Run(1, 250);
    ASSERT_EQ(FRC_End(&fc_, 1.0, 0, wnd_), 0);
    EXPECT_EQ(fc_.vial, 3u);
    ASSERT_EQ(FRC_Restart(&fc_, &devs_.list), 0);
    Collect("restart");
    EXPECT_EQ(fc_.savedVial, 3u);
    EXPECT_EQ(fc_.vial, 3u);
    EXPECT_EQ(fc_.active, 1);
    EXPECT_EQ(sent_.back(), "restart start 3");

    // Without continual mode a restart forgets the saved vial and begins at 1 again. It comes
    // straight after the previous restart, with no FRC_End between.
    fc_.ContinualMode = 0;
    ASSERT_EQ(FRC_Restart(&fc_, &devs_.list), 0);
    Collect("again");
    EXPECT_EQ(fc_.savedVial, 0u);
    EXPECT_EQ(fc_.vial, 1u);
    EXPECT_EQ(sent_.back(), "again start 1");
    EXPECT_EQ(FRC_Restart(nullptr, &devs_.list), ERROR_INVALID_HANDLE);
}

TEST_F(FractionRun, AbortStopsAtOnce) {
    fc_.DelayVolume = 1;
    Row(L"A", 1, 10, 1);
    Start();
    // The collect decided at 1.00 is still waiting for 2.00. Aborting drops it and sends a bare
    // stop, without the waste and next that FRC_End would send.
    Run(1, 120);
    ASSERT_EQ(FRC_Abort(&fc_), 0);
    Collect("abort");
    EXPECT_EQ(sent_, (Lines{"start start 1", "abort stop"}));
    EXPECT_EQ(fc_.active, 0);
    EXPECT_EQ(fc_.events, nullptr);
    EXPECT_EQ(fc_.collector, nullptr);
    EXPECT_EQ(FRC_Abort(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FRC_Start(nullptr, &devs_.list), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FRC_Start(&fc_, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(FractionRun, StartingTwiceKeepsOneQueue) {
    Row(L"A", 1, 10, 1);
    // Puts the collect at 6.00, so that it is still queued when the second start comes and must be
    // discarded with the old queue.
    fc_.DelayVolume = 5;
    Start();
    Run(1, 120);
    ASSERT_EQ(LST_Count(fc_.events), 1u);
    Start();  // the sanitizer reports the first queue if it leaks
    EXPECT_EQ(LST_Count(fc_.events), 0u);
}

// Needs no fixture: with a null window there is nothing to send to, and the call returns 0.
TEST(FractionMarks, SendWithoutAWindowDoesNothing) {
    EXPECT_EQ(ACQ_SendFractionMark(nullptr, MARK_FRACSTART, 1, L"x", 0), 0);
}

}  // namespace
