// The CHF122SC driver against the simulated collector: the tube count the
// driver keeps, the replayed moves that reach a requested tube, the state
// words, the buzzer and the start-up from each state.
#include <gtest/gtest.h>

#include <optional>

#include "devices/device_lifecycle.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "drivers/fluidics/fluidics_test_util.h"
#include "model/fraction_table.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/collectors.h"

namespace {

using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Runs the CHF122SC driver's operations against a simulated collector and compares the commands
// sent with the count and status left in the device's parameters. SetUp starts the model and the
// driver for each test; a test then plants replies by command name, calls an operation through
// dev->ops and looks at the commands heard since a mark. The enumerators index dev->params, so
// their order must follow the driver's parameter table, and PARAM_COUNT must stay last because it
// is compared with paramCount.
enum { MODE = 0, TOTAL_VIALS, VIAL_POSITION, VALVE, LOGIC, SOUND, STATUS, T_CFG, PARAM_COUNT };

class Chf122scTest : public fluidtest::LineDriverTest {
protected:
    void SetUp() override {
        LineDriverTest::SetUp();
        Start(vsim::fluidics::Chf122scModel(), CHF122SC_Create);
        // The waits' 250 ms steps and 5/10 s limits keep their counts but
        // pass in a fiftieth of the time.
        fastClock.emplace(0.02);
    }
    void TearDown() override {
        // The base tear-down still runs on the fast clock; normal time comes back only after it.
        LineDriverTest::TearDown();
        fastClock.reset();
    }
    // The commands without the state queries between them.
    Cmds Moves(size_t from = 0) const {
        // How often the driver asks for the state depends on timing, so dropping those queries
        // lets a test compare the moves exactly.
        Cmds out;
        for (const std::string& c : CommandsSince(from))
            if (c != "STATE?") out.push_back(c);
        return out;
    }
    DeviceProgress progress{1, 0, nullptr};
    // Optional, so that the speed-up can begin after Start and end inside TearDown.
    std::optional<drvtest::FastClock> fastClock;
};

TEST_F(Chf122scTest, CreateFollowsTheTables) {
    DeviceInfo info{};
    ASSERT_EQ(CHF122SC_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"CHF122SC");
    EXPECT_STREQ(info.version, L"3.4");
    EXPECT_STREQ(info.maker, L"Advantec");
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(Param(TOTAL_VIALS).val.u, 120u);
    EXPECT_EQ(Param(TOTAL_VIALS).max.u, 10000u);
    EXPECT_EQ(Param(SOUND).flags, DPF_RECORDED | DPF_WRITABLE | DPF_INITWRITE);
    EXPECT_EQ(Param(STATUS).flags, DPF_RECORDED | 0x4u | DPF_INITREAD);
    EXPECT_EQ(Param(VIAL_POSITION).flags, 0u);
    EXPECT_EQ(dev->link.baud, 4800u);
    EXPECT_EQ(dev->link.stopBits, 2u);
    EXPECT_EQ(dev->link.timeout, 1000u);
    EXPECT_EQ(dev->minInterval, 20);
    EXPECT_EQ(dev->actionCount, 5);
    EXPECT_STREQ(dev->actions[4].label, L"Set stop");
    EXPECT_EQ(dev->ops.OpGetSignal, nullptr);
    FractionCollectorInfo fi{};
    EXPECT_EQ(dev->ops.OpFcInfo(dev, &fi), 0);
    EXPECT_EQ(fi.lastVial, 120u);
    EXPECT_EQ(fi.cwMode, 2u);
    EXPECT_EQ(dev->ops.OpFcInfo(nullptr, &fi), ERROR_INVALID_HANDLE);
}

TEST_F(Chf122scTest, StateWords) {
    // The status is the word's place in the list, NO = 0 to MENU = 6. A refusal (ER) gives 1 and
    // an unknown word 2, and both leave the last good status, so the final three rows rely on the
    // 6 that MENU left. "READY!" shows that the whole word must match.
    struct Case {
        const char* reply;
        int result;
        uint32_t status;
    } cases[] = {{"NO", 0, 0},    {"READY", 0, 1}, {"SET", 0, 2},  {"RUN", 0, 3},    {"PAUSE", 0, 4},
                 {"NEXT", 0, 5},  {"MENU", 0, 6},  {"ER", 1, 6},   {"READY!", 2, 6}, {"", 2, 6}};
    for (const Case& c : cases) {
        sim->SetFault("STATE?", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(dev->ops.OpRead(dev, STATUS), c.result) << c.reply;
        EXPECT_EQ(Param(STATUS).val.u, c.status) << c.reply;
        EXPECT_EQ(Param(STATUS).status, static_cast<uint32_t>(c.result)) << c.reply;
    }
    // Silence is not an empty reply: it gives the time-out error 1460, where the empty one above
    // gave 2.
    sim->SetFault("STATE?", DollarFault::Silent().Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev, STATUS), 1460);
    EXPECT_EQ(dev->ops.OpRead(dev, SOUND), 1);
}

TEST_F(Chf122scTest, StartAtTubeFourReplaysTheMoves) {
    EXPECT_EQ(dev->ops.OpFcStart(dev, 4), 0);
    // To fill tube 4 next, the collector must pause at 3: END clears the position, START goes to
    // 1, two ADVANCEs reach 3, and PAUSE holds it there.
    EXPECT_EQ(Moves(), (Cmds{"END", "START", "ADVANCE", "ADVANCE", "PAUSE"}));
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 3u);
    EXPECT_EQ(sim->Get("tube"), 3);
    EXPECT_EQ(Param(T_CFG).val.u & 0x80u, 0u);

    // Already paused before tube 4: only the state is asked.
    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpFcStart(dev, 4), 0);
    EXPECT_EQ(CommandsSince(before), (Cmds{"STATE?"}));

    // Collect, next and waste keep the count; stop clears it.
    EXPECT_EQ(dev->ops.OpFcCollect(dev, 1), 0);
    // Collecting from the pause steps into the requested tube, 3 to 4.
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 4u);
    EXPECT_EQ(dev->ops.OpFcNext(dev), 0);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 5u);
    EXPECT_EQ(dev->ops.OpFcCollect(dev, 0), 0);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 5u);
    // Waste is the PAUSE state, 4 in the StateWords table.
    EXPECT_EQ(Param(STATUS).val.u, 4u);
    EXPECT_EQ(dev->ops.OpFcStop(dev), 0);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 0u);

    // Tube 1 and tubes past the last only stop; tube 0 is a stop.
    for (uint32_t tube : {1u, 121u, 0u}) {
        const size_t from = Commands().size();
        // After a stop the count is 0, which already lies before tube 1, so no replay follows. 121
        // exceeds the 120 tubes and still returns 0.
        EXPECT_EQ(dev->ops.OpFcStart(dev, tube), 0) << tube;
        EXPECT_EQ(Moves(from), (Cmds{"END"})) << tube;
    }
}

TEST_F(Chf122scTest, RefusalsAndTimeOuts) {
    sim->SetFault("START", DollarFault::Answer("ER").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 1);
    // A refused START must not be counted as a move.
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 0u);
    sim->SetFault("PAUSE", DollarFault::Answer("HUH").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 2);
    sim->SetFault("START", DollarFault::Silent().Times(1));
    size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpFcCollect(dev, 1), 1460);
    EXPECT_EQ(CommandsSince(before), (Cmds{"START"})) << "a link error ends it at once";

    // "Set next" past the last tube sends nothing.
    dev->params[VIAL_POSITION].val.u = 121;
    before = Commands().size();
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 1);
    EXPECT_EQ(Commands().size(), before);

    // A stop whose READY never comes: END twice when refused, then the wait's 1.
    sim->SetFault("END", DollarFault::Answer("ER"));
    sim->SetFault("STATE?", DollarFault::Answer("RUN"));
    before = Commands().size();
    EXPECT_EQ(dev->ops.OpFcStop(dev), 1);
    EXPECT_EQ(Moves(before), (Cmds{"END", "END"}));
    EXPECT_GE(CommandsSince(before).size(), 40u) << "a state query each 250 ms for 10 s";
    // The count is cleared even though the stop failed; it was 121 before.
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 0u);
    EXPECT_EQ(dev->ops.OpFcNext(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpFcStop(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Chf122scTest, SoundSettings) {
    // Value less one acts as two bits, the low one for CSE and the high one for CSM: 3 gives
    // binary 10, so CSE0 and CSM1. 0 sends nothing.
    struct Case {
        uint32_t value;
        Cmds sent;
    } cases[] = {{0, {}},
                 {1, {"CSE0", "CSM0"}},
                 {2, {"CSE1", "CSM0"}},
                 {3, {"CSE0", "CSM1"}},
                 {4, {"CSE1", "CSM1"}}};
    for (const Case& c : cases) {
        const size_t before = Commands().size();
        EXPECT_EQ(Write(SOUND, c.value), 0) << c.value;
        EXPECT_EQ(CommandsSince(before), c.sent) << c.value;
    }
    sim->SetFault("CSE", DollarFault::Answer("ER").Times(1));
    const size_t before = Commands().size();
    EXPECT_EQ(Write(SOUND, 4), 1);
    // The refused CSE ends the write, so CSM is not sent.
    EXPECT_EQ(CommandsSince(before).size(), 1u);
    EXPECT_EQ(Write(TOTAL_VIALS, 50), 1);
}

TEST_F(Chf122scTest, InitFromEachState) {
    // READY (1) goes straight to the set-up, MENU (6) takes a second CMSIGN and PAUSE (4) an END
    // first; the same five settings follow.
    struct Case {
        int state;
        Cmds moves;
    } cases[] = {
        {1, {"CMSIGN", "CPC1", "CPS0010", "CPN000", "CPA0000", "CPM0"}},
        {6, {"CMSIGN", "CMSIGN", "CPC1", "CPS0010", "CPN000", "CPA0000", "CPM0"}},
        {4, {"END", "CMSIGN", "CPC1", "CPS0010", "CPN000", "CPA0000", "CPM0"}},
    };
    for (const Case& c : cases) {
        // Set for each case, so that none depends on the state the previous initiation left.
        sim->Set("state", c.state);
        const size_t before = Commands().size();
        EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0) << c.state;
        EXPECT_EQ(Moves(before), c.moves) << c.state;
        EXPECT_EQ(progress.percent, 100);
    }
    EXPECT_EQ(dev->id[0], L'C');
    sim->SetFault("CMSIGN", DollarFault::Answer("ER"));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_INVALID_DATA);
    sim->SetFault("STATE?", DollarFault::Answer("WHAT"));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
    // The id filled by the good initiations above is empty after the failed ones.
    EXPECT_EQ(dev->id[0], 0);
    // Replaces the lasting WHAT, so that the state reads READY again for the stop in OpDeinit.
    sim->SetFault("STATE?", DollarFault::Answer("READY"));
    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Moves(before), (Cmds{"END"}));
}

}  // namespace
