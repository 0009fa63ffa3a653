// The input processing shared by the starter and marker drivers, as a table:
// filtering per trigger row, edges to actions at the samples' own times, the
// first sample of a run, the carry-over between blocks, rows without an
// input and rows that share one.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/virtual/hid_starter.h"
#include "drivers/virtual/starter_inputs.h"
#include "testdrivers/recording_window.h"

using testkit::MessageWindow;

namespace {

struct Action {
    UINT msg;
    double time;
    // Times are compared exactly. This holds because they are whole multiples of 10 ms, which a
    // double stores without rounding.
    bool operator==(const Action& o) const { return msg == o.msg && time == o.time; }
};

// Raw bit sets of one input pattern, sampled every 10 ms from 0.
std::vector<std::pair<double, int>> Samples(int count, int (*bits)(double)) {
    // The samples lie at 0, 10, 20 and so on, so 30 of them end at 290 ms and a change at 100 ms
    // is index 10. The pattern is a plain function pointer, so the lambdas passed in cannot
    // capture anything.
    std::vector<std::pair<double, int>> s;
    for (int i = 0; i < count; ++i) s.emplace_back(i * 10.0, bits(i * 10.0));
    return s;
}

struct Case {
    const char* name;
    std::vector<std::pair<double, int>> samples;
    uint32_t words[5];
    // With 1 a row takes its input number from bits 16 and up of its word; with 0 the row's
    // position decides.
    int named;
    // With 0 the filter time in a word is ignored: 0x2811 asks for 40 ms, yet its mark is expected
    // at 50, the very sample where the input falls.
    int filter;
    int split;  // the samples go in two blocks, the second from this index (0: one block)
    std::vector<Action> actions;
    int lastValue;
};

// The case's name stands for it in the test's name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A word holds the input number from bit 16 up, the filter time in ms in bits 8 to 15 (0x28 is
// 40), the action in bits 4 to 7 (1 mark, 2 start, 3 stop) and the edge in bits 0 to 3 (1 falling,
// 2 rising, 3 both). So 0x31433 is input 3, 20 ms, stop on both edges.
constexpr uint32_t kStart1 = 0x12821;  // input 1, down, start, 40 ms
constexpr uint32_t kMark2 = 0x22811;   // input 2, down, mark, 40 ms

std::vector<Case> Cases() {
    return {
        {"falling input 1 starts once it has lasted 40 ms", Samples(30, [](double t) { return t < 100 ? 3 : 2; }),
         {kStart1, kMark2, 0x32800, 0x2800, 0x2800}, 1, 1, 0, {{APPM_EXTSTART, 140}}, 2},
        {"a 30 ms pulse does nothing",
         Samples(30, [](double t) { return t >= 100 && t < 130 ? 2 : 3; }),
         {kStart1, kMark2, 0x32800, 0x2800, 0x2800}, 1, 1, 0, {}, 3},
        {"input 2 falling marks, at the filtered change",
         Samples(30, [](double t) { return t < 50 ? 3 : 1; }),
         {kStart1, kMark2, 0x32800, 0x2800, 0x2800}, 1, 1, 0, {{APPM_EXTMARK, 90}}, 1},
        {"the first sample makes no edge", Samples(10, [](double) { return 0; }),
         {kStart1, kMark2, 0x32800, 0x2800, 0x2800}, 1, 1, 0, {}, 0},
        {"the previous block's last value carries over",
         Samples(20, [](double t) { return t < 100 ? 1 : 0; }),
         {0x10021, 0, 0, 0, 0}, 1, 1, 10, {{APPM_EXTSTART, 100}}, 0},
        {"a row without an input neither filters nor triggers; its bit reads 0",
         Samples(20, [](double t) { return t < 100 ? 7 : 0; }),
         {0x2021, 0x10031, 0, 0, 0}, 1, 1, 0, {{APPM_EXTSTOP, 100}}, 0},
        {"two rows of one input are both applied",
         Samples(20, [](double t) { return t < 100 ? 1 : 0; }),
         {0x10021, 0x10011, 0, 0, 0}, 1, 1, 0, {{APPM_EXTSTART, 100}, {APPM_EXTMARK, 100}}, 0},
        {"both edges with the filter at work",
         Samples(40, [](double t) { return t >= 100 && t < 200 ? 4 : 0; }),
         {0, 0, 0x31433, 0, 0}, 1, 1, 0, {{APPM_EXTSTOP, 120}, {APPM_EXTSTOP, 220}}, 0},
        {"unnamed rows: row r is input r + 1, host filter off",
         Samples(20, [](double t) { return t < 50 ? 3 : t < 120 ? 1 : 0; }),
         {0x2822, 0x2811, 0, 0, 0}, 0, 0, 0, {{APPM_EXTMARK, 50}}, 0},
        {"unnamed rows pass raw bits through when the host does not filter",
         Samples(10, [](double t) { return t < 50 ? 0 : 1; }),
         {0x2822, 0, 0, 0, 0}, 0, 0, 0, {{APPM_EXTSTART, 50}}, 1},
    };
}

class StarterInputs : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        dev.reset(DEV_Create(B30H_Create));
        ASSERT_NE(dev, nullptr);
        dev->notifyWnd = window.hwnd();
    }
    // Feeds samples from up to, but not including, to as one block. The block counts from 0 while
    // the samples keep their own times, so a second block continues the first one's timeline.
    void Run(const Case& c, int from, int to) {
        DataBlock b{};
        ASSERT_EQ(DEV_NewDataBlock(static_cast<uint32_t>(to - from), &b), 0);
        b.count = static_cast<uint32_t>(to - from);
        for (int i = from; i < to; ++i) {
            b.times[i - from] = c.samples[static_cast<size_t>(i)].first;
            b.values[i - from] = c.samples[static_cast<size_t>(i)].second;
        }
        STM_ProcessInputBlock(dev.get(), &b, &dev->params[B30H_CONFI0], 5, 3, c.named, c.filter, &state);
        // Read after the processing and before the block is freed, so it is the filtered value,
        // not the raw sample. When a case is split, the parameter holds the first block's last
        // value while the second is processed.
        dev->params[B30H_INPUTS].val.d = b.values[b.count - 1];
        DEV_FreeDataBlock(&b);
    }
    std::vector<Action> got;
    MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART || msg == APPM_EXTSTOP || msg == APPM_EXTMARK) {
            // A message without a time is recorded as -1, which matches no expected action.
            got.push_back({msg, l ? DEV_TakeEventTime(reinterpret_cast<double*>(l)) : -1});
            return 0;
        }
        return std::nullopt;
    }};
    StarterInputState state{};
    // Declared last and so destroyed first, while the window it notifies still exists.
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
};

TEST_P(StarterInputs, EdgesBecomeActionsAtTheirSampleTimes) {
    const Case& c = GetParam();
    for (int r = 0; r < 5; ++r) dev->params[B30H_CONFI0 + r].val.u = c.words[r];
    STM_ResetInputState(&state, B30H_INPUTS);
    const int n = static_cast<int>(c.samples.size());
    if (c.split) {
        Run(c, 0, c.split);
        Run(c, c.split, n);
    } else {
        Run(c, 0, n);
    }
    MessageWindow::PumpUntil([&] { return got.size() >= c.actions.size(); }, 500);
    // The wait above ends once enough actions have come, at once when none are expected. This pump
    // collects whatever is still queued, so a surplus action fails the comparison.
    MessageWindow::Pump();
    EXPECT_EQ(got, c.actions) << c.name;
    EXPECT_EQ(dev->params[B30H_INPUTS].val.d, c.lastValue) << c.name;
}

// Each row runs as a test with a fixture of its own, so no state or recorded action passes from
// one case to the next.
INSTANTIATE_TEST_SUITE_P(Table, StarterInputs, ::testing::ValuesIn(Cases()));

TEST(StarterInputsBounds, EmptyOrMissingArgumentsChangeNothing) {
    StarterInputState s{};
    STM_ResetInputState(&s, 1);
    DataBlock empty{};
    ParamRecord rows[1]{};
    STM_ProcessInputBlock(nullptr, &empty, rows, 1, 3, 1, 1, &s);
    STM_ProcessInputBlock(nullptr, nullptr, rows, 1, 3, 1, 1, &s);
    // The reset leaves firstBlock at 1, and it must still be 1 here: a call with nothing to
    // process may not use up the first block of a run.
    EXPECT_EQ(s.firstBlock, 1);
}

}  // namespace
