// The SEPAR3 driver against the simulated pump unit: heads switched so that
// the mobile phase and the sample never run together, the flows split over
// heads A and B, the state and flow reads over two heads, "$H" over range,
// the stop-only start-up and stop, pause and resume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/fluidics/separ3.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/pumps.h"

namespace {

using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Positions in dev->params, used by Param, Read, Write and OpValidate alike. The order has to
// follow the driver's own table; PARAM_COUNT is compared with dev->paramCount, but a swap of two
// entries would show only in the tests that use them.
enum {
    TYPE = 0, MF_STATE, MF_FLOW, SAMPLE_STATE, SAMPLE_FLOW, HIGH_LIMIT, STATUS, PRESSURE, INITIAL_STATE, FINAL_STATE,
    T_MF_PAUSE, T_SA_PAUSE, PARAM_COUNT
};

// Each test gets a fresh simulated unit and a driver opened on it, so a test may rely on the
// command log holding only what it caused itself.
class Separ3Test : public dollartest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The simulator must run before Create, which is given its path to connect to. If Start
        // fails, the assertion leaves SetUp before Create, and GoogleTest skips the test body, so
        // dev is not used.
        sim = std::make_unique<vsim::DollarSim>(vsim::fluidics::SeparPumpModel(0));
        ASSERT_TRUE(sim->Start());
        Create(SEPAR3_Create, dollartest::kComPort, sim->path(), true);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // Gives the commands logged after an earlier Commands().size(). The log is copied into one
    // local vector so that both iterators belong to the same container; from must not exceed its
    // present length.
    Cmds Since(size_t from) const {
        const Cmds all = Commands();
        return Cmds(all.begin() + static_cast<long>(from), all.end());
    }
    // The heads the unit runs, as the Status bits.
    unsigned Heads() const { return sim->Int("run_a") | sim->Int("run_b") << 1 | sim->Int("run_c") << 2; }
    // The text starts as null, so a later L"Done" can only have been put there by the driver.
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Separ3Test, CreateSetsTheLinkAndTables) {
    DeviceInfo info{};
    // The info call needs no device, only somewhere to write: a null device gives 1, a null info
    // gives 0.
    EXPECT_EQ(SEPAR3_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.name, L"SEPAR-3");
    EXPECT_STREQ(info.maker, L"Separlab s.r.o.");
    EXPECT_EQ(SEPAR3_Info(nullptr, nullptr), 0);
    EXPECT_EQ(SEPAR3_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->interval, 200);
    ASSERT_EQ(dev->paramCount, PARAM_COUNT);
    ASSERT_EQ(dev->actionCount, 1);
    EXPECT_EQ(Param(MF_FLOW).flags, 0x1038A3u);
    EXPECT_EQ(Param(HIGH_LIMIT).flags, 0x3883u);
    EXPECT_EQ(Param(PRESSURE).flags, 0xD00u);
    EXPECT_EQ(Param(STATUS).guit, static_cast<uint32_t>(DPK_READOUT));
    EXPECT_EQ(Param(SAMPLE_FLOW).max.d, 9.0);
    EXPECT_EQ(Param(HIGH_LIMIT).val.d, 80.0);
}

// The rows run in order on one unit, so each starts from the heads the row before left running.
// Turning one phase on first stops the heads of the other; turning either phase off stops all
// three heads.
TEST_F(Separ3Test, StatesSwitchHeadsStopsFirst) {
    struct Case {
        int index;
        uint32_t on;
        Cmds sent;
        unsigned heads;
    } cases[] = {
        {MF_STATE, 1, {"$STOPC", "$RUNA", "$RUNB"}, 3},
        {SAMPLE_STATE, 1, {"$STOPA", "$STOPB", "$RUNC"}, 4},
        {MF_STATE, 0, {"$STOPA", "$STOPB", "$STOPC"}, 0},
        {SAMPLE_STATE, 0x10000, {"$STOPA", "$STOPB", "$STOPC"}, 0},  // only the low word counts
    };
    for (const Case& c : cases) {
        const size_t before = Commands().size();
        ParamValue v{};
        // The number is set through the union's integer member, so 0x10000 reaches the driver with
        // its high word intact. Its low word is 0, and the driver treats it as off.
        v.u = c.on;
        EXPECT_EQ(dev->ops.OpWrite(dev, c.index, &v), 0);
        EXPECT_EQ(Since(before), c.sent);
        EXPECT_EQ(Heads(), c.heads);
    }
    // "$N" is taken; an odd answer is remembered while the rest goes on.
    sim->SetFault("$STOPA", DollarFault::Answer("$N").Times(1));
    // The second argument picks the phase, 0 for the mobile phase on A and B and 1 for the sample
    // on C; the third turns it on.
    EXPECT_EQ(SEPAR3_SetPumps(dev, 1, 1), 0);
    sim->SetFault("$STOPA", DollarFault::Answer("$?").Times(1));
    size_t before = Commands().size();
    // The odd answer to the first stop gives 2 at the end, yet $STOPB and $RUNC still go out.
    EXPECT_EQ(SEPAR3_SetPumps(dev, 1, 1), 2);
    EXPECT_EQ(Since(before), (Cmds{"$STOPA", "$STOPB", "$RUNC"}));
    sim->SetFault("$RUNA", DollarFault::Silent().Times(1));
    before = Commands().size();
    // A timeout is handled differently from an odd answer: $STOPC has already gone, $RUNA gets no
    // reply, and $RUNB is not sent.
    EXPECT_EQ(SEPAR3_SetPumps(dev, 0, 1), ERROR_TIMEOUT);
    EXPECT_EQ(Since(before), (Cmds{"$STOPC", "$RUNA"})) << "a lost line ends the switching";
}

// Flows go out in tenths as four hex digits, and the mobile phase is halved between the heads
// first: 12.5 gives 6.25 a head, 62.5 tenths, rounded up to 63, or 3F. The sample goes whole to C,
// so 2.5 is 25, or 19. The limit is rounded to a whole number in two digits: 1.4 becomes 01.
TEST_F(Separ3Test, SetPointsGoOutAsHex) {
    struct Case {
        int index;
        double value;
        Cmds sent;
    } cases[] = {
        {MF_FLOW, 12.5, {"$A003F", "$B003F"}}, {MF_FLOW, 0.0, {"$A0000", "$B0000"}},
        {SAMPLE_FLOW, 2.5, {"$C0019"}},        {HIGH_LIMIT, 80, {"$P50"}},
        {HIGH_LIMIT, 1.4, {"$P01"}},
    };
    for (const Case& c : cases) {
        const size_t before = Commands().size();
        EXPECT_EQ(Write(c.index, c.value), 0) << c.sent[0];
        EXPECT_EQ(Since(before), c.sent);
    }
    EXPECT_EQ(sim->Int("flow_c"), 25);
    sim->SetFault("$A", DollarFault::Answer("$N").Times(1));
    sim->SetFault("$B", DollarFault::Answer("$X").Times(1));
    // A refusal counts as 1 and an odd answer as 2. Head B is still sent its flow after A refuses,
    // and the two results join to 3.
    EXPECT_EQ(Write(MF_FLOW, 1.0), 3) << "the two heads' answers combine";
    sim->Set("refuse", 1);
    EXPECT_EQ(Write(SAMPLE_FLOW, 1.0), 1);
    sim->SetFault("$A", DollarFault::Silent().Times(1));
    const size_t before = Commands().size();
    // With no reply from A the write ends there, so B keeps its former flow. 1.0 is 5 tenths a
    // head, hence 0005.
    EXPECT_EQ(Write(MF_FLOW, 1.0), ERROR_TIMEOUT);
    EXPECT_EQ(Since(before), (Cmds{"$A0005"}));
    // Parameters that are not settings of the unit answer a write with 1.
    EXPECT_EQ(Write(STATUS, 1), 1);
    EXPECT_EQ(Write(TYPE, 1), 1);
}

TEST_F(Separ3Test, ReadsOverHeads) {
    // The mobile phase flow is the sum of both heads: 3C is 60 and 3E is 62, together 122 tenths,
    // or 12.2.
    sim->Set("flow_a", 0x3C);
    sim->Set("flow_b", 0x3E);
    sim->Set("flow_c", 25);
    sim->Set("limit", 0x50);
    EXPECT_EQ(Read(MF_FLOW), 0);
    EXPECT_NEAR(Param(MF_FLOW).val.d, 12.2, 1e-9);
    EXPECT_EQ(Read(SAMPLE_FLOW), 0);
    EXPECT_NEAR(Param(SAMPLE_FLOW).val.d, 2.5, 1e-9);
    EXPECT_EQ(Read(HIGH_LIMIT), 0);
    EXPECT_EQ(Param(HIGH_LIMIT).val.d, 80.0);
    // The answer lacks its leading "$". One bad head spoils the whole sum, so the old 12.2 stays
    // and only the parameter's status changes to 2.
    sim->SetFault("$?FA", DollarFault::Answer("12").Times(1));
    EXPECT_EQ(Read(MF_FLOW), 2);
    EXPECT_NEAR(Param(MF_FLOW).val.d, 12.2, 1e-9);
    EXPECT_EQ(Param(MF_FLOW).status, 2u);

    // In order; a garbled head answer changes neither head's bit.
    struct Case {
        const char* a;
        const char* b;
        const char* c;
        int mfResult;
        uint32_t mf, status;
    } cases[] = {
        {"$ON", "$OFF", "$OFF", 0, 1, 1}, {"$OFF", "$ON", "$ON", 0, 1, 6},   {"$OFF", "$OFFLINE", "$OFF", 0, 0, 0},
        {"$ON", "$ON", "$ON", 0, 1, 7},   {"$ONX", "$OFF", "$OFF", 2, 1, 3}, {"$OFF", "$N", "$ON", 2, 1, 7},
    };
    // The rows build on each other, as STATUS keeps its bits between reads. Row five starts from
    // 7: the garbled A answer leaves bits A and B alone, even though B said off, and C going off
    // gives 3. Row six keeps those two bits and adds C's 4, giving 7 again.
    for (const Case& c : cases) {
        sim->SetFault("$?RA", DollarFault::Answer(c.a).Times(1));
        sim->SetFault("$?RB", DollarFault::Answer(c.b).Times(1));
        sim->SetFault("$?RC", DollarFault::Answer(c.c).Times(1));
        // Reading the mobile phase state updates the bits of A and B, and reading the sample state
        // updates that of C. STATUS is then compared without a read of its own.
        EXPECT_EQ(Read(MF_STATE), c.mfResult) << c.a << c.b;
        EXPECT_EQ(Read(SAMPLE_STATE), 0) << c.c;
        EXPECT_EQ(Param(MF_STATE).val.u, c.mf) << c.a << c.b;
        EXPECT_EQ(Param(MF_STATE).status, static_cast<uint32_t>(c.mfResult)) << c.a << c.b;
        EXPECT_EQ(Param(STATUS).val.u, c.status) << c.a << c.b << c.c;
        // Drops any prepared answer that was not asked for, which would otherwise turn up in the
        // next row.
        sim->ClearFaults();
    }
    // A leftover error on STATUS is cleared by reading it.
    dev->params[STATUS].status = 2;
    EXPECT_EQ(Read(STATUS), 0);
    EXPECT_EQ(Param(STATUS).status, 0u);
    EXPECT_EQ(Read(TYPE), 1);
    EXPECT_EQ(Read(T_SA_PAUSE), 1);
}

TEST_F(Separ3Test, PressureOverRangeKeepsTheLastValue) {
    sim->Set("pressure", 0x2A);
    double value = 0, time = 0;
    // The signal number plays no part here: 3 and, further down, 0 both deliver the pressure. 2A
    // is 42.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 3, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 42.0);
    sim->Set("over_range", 1);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 1);
    EXPECT_EQ(value, 42.0);
    EXPECT_EQ(Param(PRESSURE).status, 1u);
    // Without the "$" this is not the over-range reply, so the result is 2 rather than 1.
    sim->SetFault("$?PA", DollarFault::Answer("H").Times(1));
    EXPECT_EQ(Read(PRESSURE), 2);
    const size_t before = Commands().size();
    // With 0 as the second argument the call succeeds without sending anything to the unit.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &value, &time, nullptr), 0);
    EXPECT_EQ(Commands().size(), before);
}

// Both states are set before each row, and the index tells which one was changed last and so stays
// on. With -1 there is no such choice and the mobile phase wins. The result is 0 when a state had
// to be cleared and 1 when nothing changed.
TEST_F(Separ3Test, ValidateKeepsOneStateOn) {
    struct Case {
        int index;
        int result;
        uint32_t mf, sample;
    } cases[] = {{SAMPLE_STATE, 0, 0, 1}, {MF_STATE, 0, 1, 0}, {-1, 0, 1, 0}};
    for (const Case& c : cases) {
        SetFlag(MF_STATE, 1);
        SetFlag(SAMPLE_STATE, 1);
        EXPECT_EQ(dev->ops.OpValidate(dev, c.index), c.result);
        EXPECT_EQ(Param(MF_STATE).val.u, c.mf);
        EXPECT_EQ(Param(SAMPLE_STATE).val.u, c.sample);
    }
    EXPECT_EQ(dev->ops.OpValidate(dev, SAMPLE_STATE), 1) << "one state on is consistent";
    EXPECT_EQ(SEPAR3_Validate(nullptr, 0), 1);
}

TEST_F(Separ3Test, IdentificationTakesTheFirmwareAfterSw) {
    wchar_t model[64] = {}, second[64] = {}, firmware[64] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, nullptr), 1);
    EXPECT_STREQ(model, L"SEPAR3");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"2.03");
    // The identification is asked for twice in a row. As this is the entire log, creating the
    // driver has sent nothing.
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT"}));
    // The model name is enough for success; without an "SW" part only the firmware text falls back
    // to n/a.
    sim->SetText("id", "$PSEPAR3-200");
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(firmware, L"n/a");
    sim->SetText("id", "$SEPAR-T-SW1.10");
    // Another model's reply fails and leaves the stored id empty. All the output pointers may be
    // null.
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    EXPECT_EQ(SEPAR3_Create(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(Separ3Test, StartUpAndStopOnlyStop) {
    sim->Set("run_a", 1);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_STREQ(progress.text, L"Done");
    // With the initial state left at 0, start-up only identifies the unit and does not touch its
    // heads.
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT"}));
    SetFlag(INITIAL_STATE, 1);
    size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(Since(before), (Cmds{"$?IT", "$?IT", "$STOP"}));
    EXPECT_EQ(Heads(), 0u);
    sim->SetFault("$STOP", DollarFault::Answer("$N").Times(1));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0) << "a refused stop is no failure";
    sim->SetFault("$STOP", DollarFault::Answer("$E").Times(1));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 2);
    sim->SetText("id", "$PUMP");
    // A unit that does not identify itself as this model makes start-up fail with an error code of
    // its own.
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);

    before = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_TRUE(Since(before).empty());
    SetFlag(FINAL_STATE, 1);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // The mark was taken before both calls, so the single $STOP comes from the second one, after
    // the final state was set to 1.
    EXPECT_EQ(Since(before), (Cmds{"$STOP"}));
    EXPECT_STREQ(progress.text, L"Done");
    DeviceContext* none = nullptr;
    EXPECT_EQ(dev->ops.OpInit(none, &progress), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpCriticalStop(none, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpPause(none, 0), ERROR_INVALID_HANDLE);
}

// Only head C runs when the pause comes, but both state parameters are on, and resuming sends both
// switching sequences. It therefore goes by the parameters and not by the heads. The sample's
// sequence comes last and stops A and B again, which leaves bit 4 alone.
TEST_F(Separ3Test, ResumeRunsWhatPauseSaw) {
    SetFlag(MF_STATE, 1);
    SetFlag(SAMPLE_STATE, 1);
    sim->Set("run_c", 1);
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(Commands().back(), "$STOP");
    EXPECT_EQ(Heads(), 0u);
    size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(Since(before),
              (Cmds{"$STOPC", "$RUNA", "$RUNB", "$STOPA", "$STOPB", "$RUNC"}));
    EXPECT_EQ(Heads(), 4u) << "the sample head alone runs in the end";
    SetFlag(MF_STATE, 0);
    SetFlag(SAMPLE_STATE, 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    before = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    // An argument other than 0 or 1 is accepted and does nothing.
    EXPECT_EQ(dev->ops.OpPause(dev, 2), 0);
    EXPECT_TRUE(Since(before).empty());
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(Commands().back(), "$STOP");
    before = Commands().size();
    // Action 0 stops the unit; a number past the one action is quietly accepted without a command.
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_TRUE(Since(before).empty());
    EXPECT_EQ(dev->ops.OpCriticalStop(dev, 0), 0);
    EXPECT_EQ(Commands().back(), "$STOP");
}

TEST(SeparReplies, HexAndHeadState) {
    struct Case {
        const char* reply;
        bool overRange;
        int result;
        double number;
    } cases[] = {
        {"$3C", false, 0, 60}, {"$H", true, 1, -1}, {"3C", false, 2, -1},
        {"", false, 2, -1},    {"$ff", true, 0, 255},
        // The number fills the rest of the reply: a reply without digits, a
        // refusal, or one garbled behind or in front of its digits is none.
        {"$H", false, 2, -1},  {"$", false, 2, -1}, {"$N", false, 2, -1}, {"$3C,", false, 2, -1},
        {"$ 3C", false, 2, -1},
    };
    for (const Case& c : cases) {
        // The start value of -1 shows that a failed parse leaves the caller's number alone. "$H"
        // gives 1 only where over range is allowed, and small hex letters are taken too.
        double n = -1;
        EXPECT_EQ(SEP_ParseHex(c.reply, 1, c.overRange, &n), c.result) << c.reply;
        EXPECT_EQ(n, c.number) << c.reply;
    }
    EXPECT_EQ(SEP_ParseHex(nullptr, 1, false, nullptr), 2);
    // "$ON" must match to the last character, while "$OFF" may have more behind it. Anything else,
    // null included, is -1, so a garbled reply cannot pass for a running head.
    EXPECT_EQ(SEP_HeadState("$ON"), 1);
    EXPECT_EQ(SEP_HeadState("$ON "), -1);
    EXPECT_EQ(SEP_HeadState("$OFF?"), 0);
    EXPECT_EQ(SEP_HeadState("$OF"), -1);
    EXPECT_EQ(SEP_HeadState(nullptr), -1);
}

}  // namespace
