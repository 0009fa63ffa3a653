// The FC20 driver against the simulated collector: its tables, the hex tube
// number, the moves a fraction table asks for, and the identification text.
#include <gtest/gtest.h>

#include <cwchar>

#include "devices/device_lifecycle.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "drivers/fluidics/fluidics_test_util.h"
#include "model/fraction_table.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/collectors.h"

namespace {

using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Checks the FC20 driver through its operation table, with a simulated collector that can be told
// to answer a given command differently or not at all. The collector knows only "go to the
// beginning" and "one tube on", so the driver reaches a tube by counting its own moves in the
// position record, and a status read later replaces that count with the tube reported. Many tests
// therefore set the record and the simulated tube separately before they act. Results follow one
// pattern: 0 for done, 1 for refused or busy, 2 for a reply that makes no sense, otherwise the
// link's error.
enum { EMPTY = 0, TOTAL_VIALS, VIAL_POSITION, T_MOVING, T_CFG, PARAM_COUNT };

class Fc20Test : public fluidtest::LineDriverTest {
protected:
    void SetUp() override {
        LineDriverTest::SetUp();
        Start(vsim::fluidics::Fc20Model(), FC20_Create);
    }
    // The position is the one parameter the driver can read; this sends $?C and updates the moving
    // flag as well.
    int Read() { return dev->ops.OpRead(dev, VIAL_POSITION); }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Fc20Test, CreateFollowsTheTables) {
    DeviceInfo info{};
    ASSERT_EQ(FC20_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"FC20");
    EXPECT_STREQ(info.version, L"2.3");
    EXPECT_STREQ(info.maker, L"Labio");
    EXPECT_EQ(info.typeMask, DEVT_FRACTION);
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    // Slot 0 is an empty row, which is why the real parameters start at index 1.
    EXPECT_EQ(Param(EMPTY).label[0], 0);
    EXPECT_EQ(Param(EMPTY).flags, 0u);
    EXPECT_STREQ(Param(TOTAL_VIALS).label, L"Total vials");
    EXPECT_EQ(Param(TOTAL_VIALS).flags, DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX);
    EXPECT_EQ(Param(TOTAL_VIALS).val.u, 19u);
    EXPECT_EQ(Param(TOTAL_VIALS).min.u, 3u);
    EXPECT_EQ(Param(TOTAL_VIALS).max.u, 1000u);
    EXPECT_EQ(Param(VIAL_POSITION).flags, DPF_RECORDED | DPF_INITREAD);
    EXPECT_EQ(Param(T_MOVING).flags, 0u);
    EXPECT_STREQ(Param(T_CFG).label, L"t_cfg");
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_STREQ(dev->actions[2].label, L"Set stop");
    EXPECT_EQ(dev->link.baud, 9600u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->interval, 500);
    EXPECT_EQ(dev->minInterval, 100);
    EXPECT_EQ(dev->selfTimed, 1u);
    EXPECT_EQ(dev->ops.OpFcCollect, nullptr) << "no valve: no collect operation";
    EXPECT_EQ(dev->ops.OpGetSignal, nullptr);
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    ParamValue v{};
    v.u = 40;
    EXPECT_EQ(dev->ops.OpWrite(dev, TOTAL_VIALS, &v), 1) << "nothing goes to the collector";
    EXPECT_TRUE(Commands().empty());
}

TEST_F(Fc20Test, StatusRepliesSetPositionMovingAndResult) {
    // The tube is hexadecimal: "$C1A" is 1 * 16 + 10 = 26. "$N" stores -1 as position, and "$R"
    // only sets the moving flag. Replies that cannot be read keep the 5 but still clear the flag.
    struct Case {
        const char* reply;
        int result;
        int32_t position;  // the stored value after the read (starting at 5)
        uint32_t moving;
    } cases[] = {
        // The tube is the whole rest of the reply: one garbled behind its
        // first digit, or none at all, is no tube.
        {"$C1A", 0, 26, 0}, {"$C0", 0, 0, 0},   {"$C7g9", 2, 5, 0}, {"$C", 2, 5, 0},
        {"$C 1A", 2, 5, 0}, {"$C1A,", 2, 5, 0},
        {"$N", 1, -1, 0},   {"$R", 1, 5, 1},    {"$Y", 2, 5, 0},    {"C12", 2, 5, 0},
        {"$NX", 2, 5, 0},   {"$Rx", 2, 5, 0},
    };
    for (const Case& c : cases) {
        dev->params[VIAL_POSITION].val.i = 5;
        // Preset to the opposite of what is expected, so a read that forgot to write the flag
        // would fail.
        dev->params[T_MOVING].val.u = c.moving ? 0 : 1;
        sim->SetFault("$?C", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(), c.result) << c.reply;
        EXPECT_EQ(Param(VIAL_POSITION).val.i, c.position) << c.reply;
        EXPECT_EQ(Param(VIAL_POSITION).status, static_cast<uint32_t>(c.result)) << c.reply;
        EXPECT_EQ(Param(T_MOVING).val.u, c.moving) << c.reply;
        EXPECT_EQ(Commands().back(), "$?C");
    }
    // A silent collector: the link's error, and the records stay as they were.
    dev->params[VIAL_POSITION].val.i = 5;
    dev->params[T_MOVING].val.u = 1;
    sim->SetFault("$?C", DollarFault::Silent().Times(1));
    // 1460 is ERROR_TIMEOUT. Without a reply nothing is known about the arm, so neither the
    // position nor the moving flag may change.
    EXPECT_EQ(Read(), 1460);
    EXPECT_EQ(Param(VIAL_POSITION).val.i, 5);
    EXPECT_EQ(Param(T_MOVING).val.u, 1u);
    EXPECT_GT(Param(VIAL_POSITION).time, 0.0);

    const size_t before = Commands().size();
    for (int other : {EMPTY, TOTAL_VIALS, T_MOVING, T_CFG}) EXPECT_EQ(dev->ops.OpRead(dev, other), 1) << other;
    // The refused reads caused no traffic on the line.
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(Fc20Test, TheSimulatedTubeIsReadBack) {
    sim->Set("tube", 11);
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 11u);
    sim->Set("move_ms", 400);
    // The accepted move raises the record from 11 to 12 by itself, before any status read.
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    // The arm is under way, so the reply is "$R" and the result 1, although nothing is wrong.
    EXPECT_EQ(Read(), 1);
    EXPECT_EQ(Param(T_MOVING).val.u, 1u);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 12u) << "the move's own count stands while the arm moves";
    sim->AdvanceClock(400);
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(Param(T_MOVING).val.u, 0u);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 12u);
}

TEST_F(Fc20Test, FractionTableOperations) {
    // Filled with 9s to show that all four fields are written.
    FractionCollectorInfo info{9, 9, 9, 9};
    dev->params[TOTAL_VIALS].val.u = 60;
    EXPECT_EQ(dev->ops.OpFcInfo(dev, &info), 0);
    EXPECT_EQ(info.firstVial, 1u);
    EXPECT_EQ(info.lastVial, 60u);
    EXPECT_EQ(info.vialStep, 1u);
    EXPECT_EQ(info.cwMode, 0u);
    EXPECT_EQ(FC20_FcInfo(dev, nullptr), 0);
    EXPECT_EQ(FC20_FcInfo(nullptr, &info), ERROR_INVALID_HANDLE);

    // $BEGIN does not reset the record, so the count needs a known start: 0 and three accepted
    // moves give 3.
    dev->params[VIAL_POSITION].val.u = 0;
    EXPECT_EQ(dev->ops.OpFcStart(dev, 3), 0);
    EXPECT_EQ(Commands(), (Cmds{"$BEGIN", "$NEXT", "$NEXT", "$NEXT"}));
    EXPECT_EQ(sim->Get("tube"), 3);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 3u);
    EXPECT_EQ(dev->ops.OpFcNext(dev), 0);
    EXPECT_EQ(sim->Get("tube"), 4);
    EXPECT_EQ(dev->ops.OpFcStop(dev), 0);
    EXPECT_EQ(sim->Get("tube"), 0);
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 4u) << "begin leaves the record to the next status read";

    size_t before = Commands().size();
    // Tube 0 is the beginning itself and needs no further move.
    EXPECT_EQ(dev->ops.OpFcStart(dev, 0), 0);
    EXPECT_EQ(CommandsSince(before), (Cmds{"$BEGIN"}));

    // A refused move in the middle: the rest are still sent, the last result counts.
    dev->params[VIAL_POSITION].val.u = 0;
    sim->SetFault("$NEXT", DollarFault::Answer("$N").Times(1));
    before = Commands().size();
    // The first $NEXT is refused and the second accepted, and the result is that of the second. A
    // start that returns 0 can therefore have ended one tube short.
    EXPECT_EQ(dev->ops.OpFcStart(dev, 2), 0);
    EXPECT_EQ(CommandsSince(before), (Cmds{"$BEGIN", "$NEXT", "$NEXT"}));
    EXPECT_EQ(Param(VIAL_POSITION).val.u, 1u) << "only the done move counts";
    sim->SetFault("$NEXT", DollarFault::Answer("$Q").Times(1));
    // An answer that is neither an acceptance nor "$N" gives 2.
    EXPECT_EQ(dev->ops.OpFcNext(dev), 2);
    EXPECT_EQ(FC20_FcNext(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FC20_FcStop(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FC20_FcStart(nullptr, 1), ERROR_INVALID_HANDLE);
}

TEST_F(Fc20Test, NextStopsPastTheLastTube) {
    dev->params[TOTAL_VIALS].val.u = 19;
    // With 19 tubes, 19 itself is still moved on from, to a place past the last tube, and only 20
    // and above are refused. The -1 of an unknown position has to be compared as a signed number;
    // taken as unsigned it would be far above 19 and block the move.
    struct Case {
        int32_t position;
        bool sent;
    } cases[] = {{20, false}, {19, true}, {-1, true}, {1000, false}};
    for (const Case& c : cases) {
        dev->params[VIAL_POSITION].val.i = c.position;
        const size_t before = Commands().size();
        const int r = dev->ops.OpAction(dev, 1);
        EXPECT_EQ(Commands().size() - before, c.sent ? 1u : 0u) << c.position;
        // A move that is sent has the collector's own result, so 1 is expected only for those held
        // back.
        if (!c.sent) {
            EXPECT_EQ(r, 1) << c.position;
        }
    }
}

TEST_F(Fc20Test, ActionsSendBeginOrNext) {
    sim->Set("tube", 5);
    dev->params[VIAL_POSITION].val.u = 5;
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    // 3 is one past the last action: it gives 0, and the command list below shows that nothing was
    // sent for it.
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(Commands(), (Cmds{"$BEGIN", "$NEXT", "$BEGIN"}));
    sim->SetFault("$BEGIN", DollarFault::Answer("$N").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 1);
    // A missing device gives 0 here, where the fraction table operations give
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(FC20_Action(nullptr, 0), 0);
}

TEST_F(Fc20Test, IdentificationTexts) {
    // The model runs from "FC20" up to a dash or a space, and the firmware is what follows "SW" up
    // to the next dash: "$FC20-SW1.4-2" gives FC20 and 1.4. Text in front of the "$" is skipped,
    // and a reply without "SW" has "n/a" as firmware.
    struct Case {
        const char* reply;
        int known;
        const wchar_t* model;
        const wchar_t* firmware;
    } cases[] = {
        {"$FC20-SW1.4-2", 1, L"FC20", L"1.4"},
        {"$FC20", 1, L"FC20", L"n/a"},
        {"$FC20X-SW2.0", 1, L"FC20X", L"2.0"},
        {"x$FC20 SW3", 1, L"FC20", L"3"},
        {"$FC2", 0, L"", L""},
        {"$N", 0, L"", L""},
    };
    for (const Case& c : cases) {
        // Set without Times, so the answer holds for every $?IT until the next case replaces it.
        sim->SetFault("$?IT", DollarFault::Answer(c.reply));
        // The question marks would show up in the checks below if a text were not written.
        wchar_t model[64] = L"?", second[64] = L"?", firmware[64] = L"?", serial[64] = L"?";
        EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), c.known) << c.reply;
        if (c.known) {
            EXPECT_STREQ(model, c.model) << c.reply;
            EXPECT_STREQ(second, L"n/a") << c.reply;
            EXPECT_STREQ(firmware, c.firmware) << c.reply;
            EXPECT_STREQ(serial, L"n/a") << c.reply;
        } else {
            EXPECT_EQ(dev->id[0], 0) << c.reply;
        }
    }
}

TEST_F(Fc20Test, InitIdentifiesAndGoesToTheDrain) {
    sim->Set("tube", 7);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    // Two identification requests come before the arm is moved, so a collector that is not
    // recognised is never sent to the drain.
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT", "$BEGIN"}));
    EXPECT_EQ(sim->Get("tube"), 0);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Commands().back(), "$BEGIN");

    sim->SetFault("$BEGIN", DollarFault::Answer("$N"));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0) << "the begin's result is not checked";
    sim->SetFault("$?IT", DollarFault::Answer("$XYZ"));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
    // The silence lasts for one request only, so a driver that asked again would show a second
    // $?IT in the list below.
    sim->SetFault("$?IT", DollarFault::Silent().Times(1));
    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
    EXPECT_EQ(CommandsSince(before), (Cmds{"$?IT"})) << "a failed first ask ends it";
}

}  // namespace
