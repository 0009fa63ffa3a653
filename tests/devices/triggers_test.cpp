// Trigger words of device inputs: names, the input filter, the edge
// evaluation and the station messages that the actions send.
#include "devices/triggers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/station_messages.h"
#include "platform/core/winuser.h"

namespace {

constexpr UINT kExtStart = APPM_EXTSTART;
constexpr UINT kExtStop = APPM_EXTSTOP;
constexpr UINT kExtMark = APPM_EXTMARK;
constexpr UINT kAutozero = APPM_AUTOZERO;
constexpr UINT kMakeCW = APPM_MAKECW;
constexpr UINT kMakeNext = APPM_MAKENEXT;
constexpr UINT kPauseReq = APPM_PAUSEREQ;
constexpr UINT kCriticalStop = APPM_CRITICALSTOP;

// Builds one trigger record per word, in the given order. The position matters to
// DEV_EvalTriggers, where record 0 belongs to bit 0, while DEV_EvalTriggersEx reads the input from
// the word itself.
std::vector<ParamRecord> Words(std::initializer_list<TriggerWord> words) {
    std::vector<ParamRecord> recs(words.size());
    size_t i = 0;
    for (TriggerWord w : words) {
        // Clears the remaining fields, so a test depends only on the type, key and word set here.
        recs[i] = ParamRecord{};
        recs[i].type = DVT_UINT;
        recs[i].guit = DPK_TRIGGER;
        recs[i].val.u = w;
        ++i;
    }
    return recs;
}

TEST(TriggerNames, ActionsEdgesAndMaskBits) {
    struct Case {
        uint32_t action;
        const wchar_t* name;
        uint32_t mask;
    };
    const Case cases[] = {
        {0, L"none", 0},           {1, L"mark", TRIGA_MARK},         {2, L"start", TRIGA_START},
        {3, L"stop", TRIGA_STOP},  {4, L"zero", TRIGA_ZERO},         {5, L"C/W", TRIGA_CW},
        {6, L"spec", TRIGA_SPEC},  {7, L"pause", TRIGA_PAUSE},       {8, L"crit. stop", TRIGA_CRITSTOP},
        {9, L"next", TRIGA_NEXT},  {10, L"next", 0},                 {15, L"next", 0},
    };
    // The numbers 10 to 15 are named like 9 but have no mask bit, so a name alone doesn't mean
    // that an action will run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_STREQ(DEV_TriggerActionName(c.action), c.name);
        EXPECT_EQ(DEV_TriggerActionMask(c.action), c.mask);
    }
    EXPECT_EQ(DEV_TriggerActionMask(99), 0u);
    // Edge 0 is shown as "down" although the evaluation below never fires on it.
    EXPECT_STREQ(DEV_TriggerEdgeName(0), L"down");
    EXPECT_STREQ(DEV_TriggerEdgeName(1), L"down");
    EXPECT_STREQ(DEV_TriggerEdgeName(2), L"up");
    EXPECT_STREQ(DEV_TriggerEdgeName(3), L"both");
    EXPECT_STREQ(DEV_TriggerEdgeName(15), L"both");
}

TEST(TriggerWord, FieldsPackAndUnpack) {
    const TriggerWord w = TRIGW_MAKE(TRIG_EDGE_UP, TRIG_ACTION_STOP, 200, 7);
    // Read from the right: 2 is the edge, 3 the action, c8 the filter of 200, and 7 the input.
    EXPECT_EQ(w, 0x7C832u);
    EXPECT_EQ(TRIGW_EDGE(w), 2u);
    EXPECT_EQ(TRIGW_ACTION(w), 3u);
    EXPECT_EQ(TRIGW_FILTER(w), 200u);
    EXPECT_EQ(TRIGW_INPUT(w), 7u);
}

TEST(DebounceInput, FirstCallTakesTheLevel) {
    InputFilterState st{};
    // A zeroed state means no call so far, so the first level is taken at once instead of after 20
    // ms.
    EXPECT_EQ(DEV_DebounceInput(5.0, 1, &st, 20), 1u);
    // Still high a moment later: no spurious drop although the clock is
    // still near its origin.
    EXPECT_EQ(DEV_DebounceInput(8.0, 1, &st, 20), 1u);
    // Without a state there is nothing to compare with, and the input comes back unchanged.
    EXPECT_EQ(DEV_DebounceInput(9.0, 7, nullptr, 20), 7u);
}

TEST(DebounceInput, ShortPulseIsIgnoredLongLevelPasses) {
    // A new level must last 20 ms. The pulse from 1100 to 1110 lasts 10 and leaves no trace; the
    // level from 1200 counts its time anew and passes at 1220, so the minimum itself is enough.
    InputFilterState st{};
    EXPECT_EQ(DEV_DebounceInput(1000, 0, &st, 20), 0u);
    EXPECT_EQ(DEV_DebounceInput(1100, 1, &st, 20), 0u);  // pulse starts
    EXPECT_EQ(DEV_DebounceInput(1105, 1, &st, 20), 0u);
    EXPECT_EQ(DEV_DebounceInput(1110, 0, &st, 20), 0u);  // 10 ms pulse ends
    EXPECT_EQ(DEV_DebounceInput(1140, 0, &st, 20), 0u);
    EXPECT_EQ(DEV_DebounceInput(1200, 1, &st, 20), 0u);  // level starts
    EXPECT_EQ(DEV_DebounceInput(1210, 1, &st, 20), 0u);
    EXPECT_EQ(DEV_DebounceInput(1220, 1, &st, 20), 1u);  // lasted 20 ms
    EXPECT_EQ(st.filtered, 1u);
}

TEST(DebounceInput, ZeroMinimumPassesEveryChange) {
    InputFilterState st{};
    EXPECT_EQ(DEV_DebounceInput(0, 0, &st, 0), 0u);
    EXPECT_EQ(DEV_DebounceInput(1, 1, &st, 0), 1u);
    // Even two changes at the same time stamp pass when the minimum is 0.
    EXPECT_EQ(DEV_DebounceInput(1, 0, &st, 0), 0u);
}

TEST(EvalTriggers, TwoInputsOppositeEdges) {
    auto recs = Words({TRIGW_MAKE(TRIG_EDGE_DOWN, TRIG_ACTION_STOP, 0, 0),
                       TRIGW_MAKE(TRIG_EDGE_UP, TRIG_ACTION_START, 0, 0)});
    // Junk beforehand, to show that the levels are replaced and not merged.
    uint32_t levels = 0xDEAD;
    // The first argument is the old state, the second the new one. Bit 0 falls and its word wants
    // down; bit 1 rises and its word wants up, so both actions fire.
    EXPECT_EQ(DEV_EvalTriggers(0b01, 0b10, recs.data(), 2, &levels), TRIGA_STOP | TRIGA_START);
    // The levels hold only those fired actions whose input is now high. The stop came from an
    // input that went low.
    EXPECT_EQ(levels, TRIGA_START);
}

TEST(EvalTriggers, BothEdgesFireOnEveryChangeLevelOnlyWhileHigh) {
    auto recs = Words({TRIGW_MAKE(TRIG_EDGE_BOTH, TRIG_ACTION_CW, 0, 0)});
    uint32_t levels = 0;
    EXPECT_EQ(DEV_EvalTriggers(0, 1, recs.data(), 1, &levels), TRIGA_CW);
    EXPECT_EQ(levels, TRIGA_CW);
    // The falling edge fires the action as well, but its level is now 0, which is how a caller
    // tells the two edges apart.
    EXPECT_EQ(DEV_EvalTriggers(1, 0, recs.data(), 1, &levels), TRIGA_CW);
    EXPECT_EQ(levels, 0u);
}

TEST(EvalTriggers, EdgeZeroNeverTriggersAndUnchangedBitsLeaveLevels) {
    auto recs = Words({TRIGW_MAKE(TRIG_EDGE_NONE, TRIG_ACTION_MARK, 0, 0),
                       TRIGW_MAKE(TRIG_EDGE_UP, TRIG_ACTION_MARK, 0, 0)});
    // A marker value that tells "written as 0" from "left alone" in the calls below.
    uint32_t levels = 0x55;
    EXPECT_EQ(DEV_EvalTriggers(0, 1, recs.data(), 2, &levels), 0u);
    EXPECT_EQ(levels, 0u);  // written although nothing matched
    levels = 0x55;
    // With no changed bit the function leaves the levels alone, so the caller's previous levels
    // stay valid. A null record list behaves the same.
    EXPECT_EQ(DEV_EvalTriggers(3, 3, recs.data(), 2, &levels), 0u);
    EXPECT_EQ(levels, 0x55u);
    EXPECT_EQ(DEV_EvalTriggers(0, 3, nullptr, 2, &levels), 0u);
    EXPECT_EQ(levels, 0x55u);
    // The wrong edge: input 1 went down, its word wants up.
    EXPECT_EQ(DEV_EvalTriggers(2, 0, recs.data(), 2, nullptr), 0u);
    // Inputs beyond the count are not looked at.
    EXPECT_EQ(DEV_EvalTriggers(0, 2, recs.data(), 1, nullptr), 0u);
}

TEST(EvalTriggers, ActionsWithoutMaskBitAndManyInputs) {
    std::vector<ParamRecord> recs(40);
    // Action 12 has no mask bit, so these inputs contribute nothing although their edge matches.
    for (auto& r : recs) r.val.u = TRIGW_MAKE(TRIG_EDGE_BOTH, 12, 0, 0);
    // Placed on the last bit of the input word, to show that bit 31 is still evaluated.
    recs[31].val.u = TRIGW_MAKE(TRIG_EDGE_UP, TRIG_ACTION_NEXT, 0, 0);
    uint32_t levels = 0;
    // A count beyond the 32 bits of the input word stops at bit 31.
    EXPECT_EQ(DEV_EvalTriggers(0, 0xFFFFFFFFu, recs.data(), 40, &levels), TRIGA_NEXT);
    EXPECT_EQ(levels, TRIGA_NEXT);
}

TEST(EvalTriggersEx, RecordsNameTheirInputs) {
    // Inputs are numbered from 1 here, so input 2 is bit 1 and 0 means none. Several records may
    // share an input, as the first two do with opposite edges.
    auto recs = Words({
        TRIGW_MAKE(TRIG_EDGE_UP, TRIG_ACTION_MARK, 0, 2),    // input 2
        TRIGW_MAKE(TRIG_EDGE_DOWN, TRIG_ACTION_PAUSE, 0, 2), // input 2, other edge
        TRIGW_MAKE(TRIG_EDGE_UP, TRIG_ACTION_ZERO, 0, 0),    // no input: skipped
        TRIGW_MAKE(TRIG_EDGE_UP, TRIG_ACTION_STOP, 0, 5),    // beyond the count: skipped
        TRIGW_MAKE(TRIG_EDGE_BOTH, TRIG_ACTION_CRITSTOP, 0, 1),
    });
    uint32_t levels = 0;
    // Five bits rise but the input count is 4, so the stop on input 5 is skipped. Input 2 rose,
    // which fires its mark and not its pause.
    EXPECT_EQ(DEV_EvalTriggersEx(0, 0b11111, recs.data(), 5, 4, &levels), TRIGA_MARK | TRIGA_CRITSTOP);
    EXPECT_EQ(levels, TRIGA_MARK | TRIGA_CRITSTOP);
    // Only input 2 falls. That fires the pause, and the level is 0 because the input is now low.
    EXPECT_EQ(DEV_EvalTriggersEx(0b10, 0b00, recs.data(), 5, 4, &levels), TRIGA_PAUSE);
    EXPECT_EQ(levels, 0u);
    levels = 9;
    EXPECT_EQ(DEV_EvalTriggersEx(1, 1, recs.data(), 5, 4, &levels), 0u);
    EXPECT_EQ(levels, 9u);
}

// ---- Dispatch to the station window ---------------------------------------------------

struct Received {
    UINT msg;
    WPARAM wParam;
    // Tells whether a time came with the message; the time field means something only when this is
    // true.
    bool hasTime;
    double time;
};

// Shared by the window procedure and the tests without a lock. That works because a window
// procedure runs on the thread that created the window, which is the test's own thread.
std::vector<Received>& Inbox() {
    static std::vector<Received> inbox;
    return inbox;
}

// The messages whose lParam may point to an event time; the others must carry 0 there.
bool IsTimed(UINT msg) { return msg == kExtStart || msg == kExtStop || msg == kExtMark || msg == kPauseReq; }

LRESULT CALLBACK StationProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Records application messages only. Those from creating and destroying the window lie below
    // WM_USER and get the default handling.
    if (msg >= WM_USER) {
        Received r{msg, wParam, false, 0};
        if (IsTimed(msg) && lParam) {
            r.hasTime = true;
            r.time = DEV_TakeEventTime(reinterpret_cast<double*>(lParam));  // the receiver frees the time
        } else {
            // A pointer in a message without a time would have no receiver to free it.
            EXPECT_EQ(lParam, 0);
        }
        Inbox().push_back(r);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class TriggerActions : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs once per process, because registering the same class name again would fail for the
        // later tests.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = StationProc;
            wc.lpszClassName = L"TriggerStation";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        // A message-only window: it receives messages but is never shown.
        station = CreateWindowExW(0, L"TriggerStation", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(station, nullptr);
        dev = std::make_unique<DeviceContext>();
        dev->notifyWnd = station;
        Inbox().clear();
    }
    void TearDown() override {
        // Expects a live handle, so a test that destroys the window has to put a new one in its
        // place.
        DestroyWindow(station);
        Inbox().clear();
    }
    HWND station = nullptr;
    std::unique_ptr<DeviceContext> dev;
};

TEST_F(TriggerActions, EveryActionInItsOrder) {
    const uint32_t all = TRIGA_MARK | TRIGA_START | TRIGA_STOP | TRIGA_ZERO | TRIGA_CW | TRIGA_PAUSE | TRIGA_SPEC |
                         TRIGA_CRITSTOP | TRIGA_NEXT;
    // The caller is on the window's own thread here, so the messages have arrived when the call
    // returns and no message loop is needed.
    EXPECT_EQ(DEV_RunTriggerActions(dev.get(), all, 1234.5), 1);
    // The order is fixed by the function, not by the mask: start comes before mark, and mark
    // before stop. Nine bits give eight messages, since TRIGA_SPEC sends none.
    const UINT expected[] = {kExtStart, kExtMark, kExtStop, kAutozero, kMakeCW, kPauseReq, kCriticalStop, kMakeNext};
    ASSERT_EQ(Inbox().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Inbox()[i].msg, expected[i]);
        EXPECT_EQ(Inbox()[i].wParam, 0u);  // marks carry no label
        EXPECT_EQ(Inbox()[i].hasTime, IsTimed(expected[i]));
        if (Inbox()[i].hasTime) {
            EXPECT_EQ(Inbox()[i].time, 1234.5);
        }
    }
}

TEST_F(TriggerActions, SingleActions) {
    struct Case {
        uint32_t mask;
        UINT msg;
    };
    const Case cases[] = {{TRIGA_NEXT, kMakeNext}, {TRIGA_CW, kMakeCW},         {TRIGA_ZERO, kAutozero},
                          {TRIGA_STOP, kExtStop},  {TRIGA_PAUSE, kPauseReq},    {TRIGA_CRITSTOP, kCriticalStop},
                          {TRIGA_MARK, kExtMark},  {TRIGA_START, kExtStart}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        // Emptied per case, so the size check proves that one bit sends exactly one message.
        Inbox().clear();
        EXPECT_EQ(DEV_RunTriggerActions(dev.get(), c.mask, 7.0), 1);
        ASSERT_EQ(Inbox().size(), 1u);
        EXPECT_EQ(Inbox()[0].msg, c.msg);
    }
}

TEST_F(TriggerActions, EmptyMaskSpecNullDeviceAndNoWindow) {
    // Only an empty mask gives 0. The cases after it give 1 although nothing is delivered, so the
    // result says that there were actions, not that a message arrived.
    EXPECT_EQ(DEV_RunTriggerActions(dev.get(), 0, 1.0), 0);
    EXPECT_EQ(DEV_RunTriggerActions(dev.get(), TRIGA_SPEC, 1.0), 1);
    EXPECT_EQ(DEV_RunTriggerActions(nullptr, TRIGA_START, 1.0), 1);
    dev->notifyWnd = nullptr;
    EXPECT_EQ(DEV_RunTriggerActions(dev.get(), TRIGA_START | TRIGA_ZERO, 1.0), 1);
    EXPECT_TRUE(Inbox().empty());
}

TEST_F(TriggerActions, DestroyedWindowDoesNotLeakTheTime) {
    // The device context still holds the old handle, so sending fails and the event time has to be
    // freed on the sending side.
    DestroyWindow(station);
    // Under ASan a time that nobody received would show as a leak.
    EXPECT_EQ(DEV_RunTriggerActions(dev.get(), TRIGA_START | TRIGA_STOP, 1.0), 1);
    EXPECT_TRUE(Inbox().empty());
    // Gives TearDown a valid window to destroy.
    station = CreateWindowExW(0, L"TriggerStation", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

TEST_F(TriggerActions, FromAReaderThreadWithoutWaiting) {
    std::thread reader([this] {
        auto recs = Words({TRIGW_MAKE(TRIG_EDGE_UP, TRIG_ACTION_START, 0, 0),
                           TRIGW_MAKE(TRIG_EDGE_DOWN, TRIG_ACTION_MARK, 0, 0)});
        // Bit 0 rises and fires the start; bit 1 falls and fires the mark.
        const uint32_t mask = DEV_EvalTriggers(0b10, 0b01, recs.data(), 2, nullptr);
        EXPECT_EQ(DEV_RunTriggerActions(dev.get(), mask, 42.0), 1);
    });
    // If the reader waited for an answer, this join would never end, because the thread that had
    // to answer is the one blocked here.
    reader.join();  // returns although the station thread has not looked yet
    EXPECT_TRUE(Inbox().empty());
    MSG m;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Messages from another thread are handled only while this thread asks for messages.
    // PeekMessageW can run the window procedure itself and still return 0, so the loop watches the
    // inbox instead of the return value, for 5 s at most.
    while (Inbox().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Inbox().size(), 2u);
    EXPECT_EQ(Inbox()[0].msg, kExtStart);
    EXPECT_EQ(Inbox()[1].msg, kExtMark);
    EXPECT_EQ(Inbox()[1].time, 42.0);
}

}  // namespace
