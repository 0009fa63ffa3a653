// The PP03C-G driver against the simulated PP03 pump: whole-number hex
// fields, the status byte's two digits, the composition cut to 100 %, the
// 11-segment gradient block out and back, the model check at start-up and
// the keyboard lock around a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device_lifecycle.h"
#include "drivers/common/drv_describe.h"
#include "drivers/fluidics/fluidics_test_util.h"
#include "drivers/fluidics/pp03c_g.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/register_units.h"

namespace {

using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Each test calls StartPump first, because the helpers and the tests read through the device and
// the simulated pump it sets up.
class Pp03Test : public fluidtest::LineDriverTest {
protected:
    void StartPump(const char* id = "PUMP_P1") { Start(vsim::fluidics::Pp03Model(id), PP03C_G_Create); }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // This points into the parameter's own storage, so PP03C_G_PutSegment through it changes the
    // device's table in place and sends nothing to the pump.
    uint8_t* Block() { return static_cast<uint8_t*>(dev->params[PP03_TABLE].val.blob.data); }
    Pp03Segment Segment(int n) { return PP03C_G_GetSegment(Block(), n); }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Pp03Test, TablesAndModelLimits) {
    StartPump();
    DeviceInfo info{};
    EXPECT_EQ(PP03C_G_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"PP03C-G");
    EXPECT_STREQ(info.name, L"PP03");
    EXPECT_STREQ(info.version, L"1.6");
    EXPECT_NE(std::wcsstr(info.description, L"PP03 SA\t0.5--400.0 ml/min\t3--250 bar"), nullptr);
    EXPECT_EQ(PP03C_G_Info(nullptr, nullptr), 0);
    EXPECT_EQ(PP03C_G_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->interval, 300);
    ASSERT_EQ(dev->paramCount, PP03_PARAM_COUNT);
    EXPECT_EQ(dev->signalCount, 4);
    EXPECT_EQ(Param(PP03_SET_FLOW).flags, 0x38ABu);
    EXPECT_EQ(Param(PP03_PRESSURE).flags, 0xD00u);
    EXPECT_EQ(Param(PP03_TABLE).flags, 0x4083u);
    // Eleven segments of four bytes make 44: one byte for A, one for B and two for the time.
    EXPECT_EQ(Param(PP03_TABLE).val.blob.len, 44u);
    EXPECT_STREQ(Param(PP03_TABLE).guid, L"C3|A [%];1;1;%d|B [%];1;1;%d|Time [min];2;10;%.1f");
    EXPECT_STREQ(Param(PP03_CONC_B).suf, L" B");
    for (int n = 0; n < PP03_SEGMENTS; ++n) {
        // The fields are unsigned, so a sum of 0 proves that B and time are both 0.
        EXPECT_EQ(Segment(n).a, 100u);
        EXPECT_EQ(Segment(n).b + Segment(n).time, 0u);
    }
    struct Case {
        uint32_t model;
        double flowMin, flowMax, pressureMax;
        uint32_t decimals;
    } cases[] = {{0, 100, 3000, 70, 0}, {1, 25, 750, 250, 0}, {4, 0.5, 400, 250, 1},
                 {6, 200, 2000, 120, 0}, {7, 100, 3000, 70, 0}, {99, 100, 3000, 70, 0}};
    // Validation takes the limits from the model parameter. Model 99 has no limits of its own and
    // gets those of model 0. Only model 4, whose flow starts at 0.5, shows a decimal.
    for (const Case& c : cases) {
        dev->params[PP03_MODEL].val.u = c.model;
        // The result is 1 although the limits have just moved: 0 is for a value that validation
        // had to correct, as ValidationClampsSegments shows.
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1) << c.model;
        EXPECT_EQ(Param(PP03_SET_FLOW).min.d, c.flowMin) << c.model;
        EXPECT_EQ(Param(PP03_SET_FLOW).max.d, c.flowMax) << c.model;
        EXPECT_EQ(Param(PP03_HIGH_LIMIT).max.d, c.pressureMax) << c.model;
        EXPECT_EQ(Param(PP03_HIGH_LIMIT).min.d, 3.0);
        EXPECT_EQ(DPF_GETDECIMALS(Param(PP03_SET_FLOW).flags), c.decimals) << c.model;
    }
    // None of the calls up to the last check may reach the line: these parameters have nothing to
    // read and answer 1, and an action without a command answers 0.
    const size_t before = Commands().size();
    EXPECT_EQ(Read(PP03_MODEL), 1);
    for (int i : {11, 12, 14, 40}) EXPECT_EQ(Read(i), 1) << i;
    EXPECT_EQ(dev->ops.OpAction(dev, 5), 0);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(Pp03Test, ValidationClampsSegments) {
    StartPump();
    struct Case {
        Pp03Segment in, out;
    } cases[] = {
        {{40, 25, 125}, {40, 25, 125}}, {{120, 0, 5}, {100, 0, 5}}, {{0, 130, 5}, {0, 100, 5}},
        {{30, 130, 5}, {30, 70, 5}},    {{60, 50, 5}, {60, 40, 5}}, {{200, 200, 7}, {100, 0, 7}},
    };
    // A is cut to 100 first, then B to what A leaves: 60/50 becomes 60/40, and 200/200 becomes
    // 100/0. The time passes through unchanged.
    for (const Case& c : cases) {
        PP03C_G_PutSegment(Block(), 4, c.in);
        const bool changed = c.in.a != c.out.a || c.in.b != c.out.b;
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), changed ? 0 : 1) << c.in.a << "/" << c.in.b;
        EXPECT_EQ(Segment(4).a, c.out.a);
        EXPECT_EQ(Segment(4).b, c.out.b);
        EXPECT_EQ(Segment(4).time, c.out.time);
    }
}

TEST_F(Pp03Test, SetPointsAndOrders) {
    StartPump();
    // A set point goes out as its register and four hexadecimal digits: 1500 is 05DC behind P10.
    // The registers take whole numbers, so 0.5 is sent as 1 and 69.6 as 0046, which is 70.
    struct Case {
        int index;
        double value;
        const char* sent;
    } cases[] = {
        {PP03_SET_FLOW, 1500, "P1005DC"}, {PP03_SET_FLOW, 0.5, "P100001"}, {PP03_HIGH_LIMIT, 69.6, "P110046"},
        {PP03_HYSTERESIS, 10, "P12000A"}, {PP03_PUMP, 1, "P01"},          {PP03_PUMP, 0, "P00"},
        {PP03_GRADIENT, 1, "P04"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.index, c.value), 0) << c.sent;
        EXPECT_EQ(Commands().back(), c.sent);
    }
    // The simulator holds the last value sent for each register, so the flow is the rounded 0.5
    // and not the 1500 before it.
    EXPECT_EQ(sim->Get("flow"), 1);
    EXPECT_EQ(sim->Get("limit"), 70);
    size_t before = Commands().size();
    // Switching the gradient off takes P03 twice, the same pair that start-up sends.
    EXPECT_EQ(Write(PP03_GRADIENT, 0), 0);
    EXPECT_EQ(CommandsSince(before), (Cmds{"P03", "P03"}));
    before = Commands().size();
    // These two actions send the keyboard commands that OpInit and OpDeinit use around a session.
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(CommandsSince(before), (Cmds{"P05", "P06"}));
    // No refusal exists: "N", "ER" or anything but "OK" is unexpected.
    for (const char* reply : {"N", "ER", "OK ", ""}) {
        // The fault answers one command only, so each reply needs it set again. "OK " with its
        // trailing blank shows that the match must be exact.
        sim->SetFault("P10", DollarFault::Answer(reply).Times(1));
        EXPECT_EQ(Write(PP03_SET_FLOW, 200), DRV_UNEXPECTED) << reply;
    }
    EXPECT_EQ(Write(PP03_CONC_C, 3), 1);
}

TEST_F(Pp03Test, RegisterRepliesAndStatusDigits) {
    StartPump();
    struct Case {
        int index;
        const char* reg;
        const char* reply;
        int result;
        double value;
    } cases[] = {
        {PP03_PRESSURE, "P31", "P31002A", 0, 42},     {PP03_PRESSURE, "P31", "P32002A", 2, 42},
        {PP03_ACTUAL_FLOW, "P30", "P3005DC", 0, 1500}, {PP03_TIME, "P34", "P34007D", 0, 12.5},
        {PP03_SET_FLOW, "P20", "P2001F4", 0, 500},     {PP03_HIGH_LIMIT, "P21", "OK", 2, 70},
        {PP03_HYSTERESIS, "P22", "P22000f", 0, 15},
        // The fields have their fixed width: a reply longer or shorter than
        // its form, or with another character in a field, is no reading.
        {PP03_SET_FLOW, "P20", "P2001F4FF", 2, 500},   {PP03_SET_FLOW, "P20", "P2001F", 2, 500},
        {PP03_SET_FLOW, "P20", "P20 1F4", 2, 500},     {PP03_SET_FLOW, "P20", "P2001,4", 2, 500},
    };
    // The order of the rows matters, because a rejected reply must leave the value of an earlier
    // one. The second pressure row still expects 42, and the malformed P20 replies expect the 500
    // read from 01F4. The limit's 70 is what it held before its "OK" reply. Time counts in tenths:
    // 007D is 125, so 12.5.
    for (const Case& c : cases) {
        sim->SetFault(c.reg, DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(c.index), c.result) << c.reply;
        EXPECT_NEAR(Param(c.index).val.d, c.value, 1e-9) << c.reply;
        EXPECT_EQ(Param(c.index).status, static_cast<uint32_t>(c.result)) << c.reply;
    }
    // One status reply carries both states, the pump in the first digit and the gradient in the
    // second. Reading either parameter therefore updates both with one time stamp.
    sim->SetFault("P02", DollarFault::Answer("P0212").Times(1));
    EXPECT_EQ(Read(PP03_GRADIENT), 0);
    EXPECT_EQ(Param(PP03_PUMP).val.u, 1u);
    EXPECT_EQ(Param(PP03_GRADIENT).val.u, 2u);
    EXPECT_EQ(Param(PP03_GRADIENT).time, Param(PP03_PUMP).time);
    // A bad reply marks both parameters with status 2, whichever was asked for, and leaves their
    // values alone.
    sim->SetFault("P02", DollarFault::Answer("X").Times(1));
    EXPECT_EQ(Read(PP03_PUMP), 2);
    EXPECT_EQ(Param(PP03_GRADIENT).status, 2u);
    EXPECT_EQ(Param(PP03_GRADIENT).val.u, 2u);
    // The status 2 expected below comes from the rejected pressure reply in the table above. A
    // time-out is returned to the caller and moves the time stamp, but does not touch that status.
    sim->SetFault("P31", DollarFault::Silent().Times(1));
    const double before = Param(PP03_PRESSURE).time;
    EXPECT_EQ(Read(PP03_PRESSURE), ERROR_TIMEOUT);
    EXPECT_EQ(Param(PP03_PRESSURE).status, 2u) << "a lost reply keeps the status";
    EXPECT_GT(Param(PP03_PRESSURE).time, before);
}

TEST_F(Pp03Test, CompositionSharesTheStamp) {
    StartPump();
    struct Case {
        const char* reply;
        int result;
        double a, b, c;
        uint32_t index;
    } cases[] = {
        {"P33035050", 0, 80, 20, 0, 3},  // 0x50 + 0x50: B cut to 100 - A
        {"P3302503C", 0, 80, 20, 0, 2},
        {"P33012819", 0, 40, 25, 35, 1},
        {"P3300FF00", 0, 100, 0, 0, 0},
        {"P3301281", 2, 100, 0, 0, 0},   // eight characters are too few
        {"P34012819", 2, 100, 0, 0, 0},
    };
    // Behind P33 come two digits each for the index, A and B; C is the remainder. 01 28 19 gives
    // index 1, A 40, B 25 and C 35. The two rejected replies expect the values that the FF00 row
    // left, so they must stay last.
    for (const Case& c : cases) {
        sim->SetFault("P33", DollarFault::Answer(c.reply).Times(1));
        double value = -1, time = 0;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 3, &value, &time, nullptr), c.result) << c.reply;
        EXPECT_EQ(Param(PP03_CONC_A).val.d, c.a) << c.reply;
        EXPECT_EQ(Param(PP03_CONC_B).val.d, c.b) << c.reply;
        EXPECT_EQ(Param(PP03_CONC_C).val.d, c.c) << c.reply;
        EXPECT_EQ(Param(PP03_INDEX).val.u, c.index) << c.reply;
        // The signal is filled even when the reply was rejected: it then returns the kept B
        // instead of the -1 set above.
        EXPECT_EQ(value, c.b);
        for (int i : {PP03_CONC_A, PP03_CONC_C, PP03_INDEX}) {
            EXPECT_EQ(Param(i).time, Param(PP03_CONC_B).time);
            EXPECT_EQ(Param(i).status, static_cast<uint32_t>(c.result));
        }
    }
    sim->Set("composition_a", 10);
    sim->Set("composition_b", 30);
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 2, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(Commands().back(), "P33");
    const size_t before = Commands().size();
    // With 0 as the second argument the stored value is returned and nothing is sent. B is already
    // 30, because reading signal 2 for A took the whole reply.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 3, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 30);
    // The signals run from 0 to 3, so 4 is refused before any command goes out.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 4, &value, &time, nullptr), 1);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(Pp03Test, GradientBlockOutAndBack) {
    StartPump();
    PP03C_G_PutSegment(Block(), 3, {40, 25, 125});
    PP03C_G_PutSegment(Block(), 10, {0, 100, 1800});
    // Segment 3 starts at byte 12. The block holds the time low byte first, while the line carries
    // it high byte first, as 007D in the command below.
    EXPECT_EQ(Block()[14], 125);  // time little-endian at bytes 2-3 of segment 3
    EXPECT_EQ(Block()[15], 0);
    size_t before = Commands().size();
    ParamValue v{};
    v.blob.len = PP03_TABLE_BYTES;
    v.blob.data = Block();
    EXPECT_EQ(dev->ops.OpWrite(dev, PP03_TABLE, &v), 0);
    const Cmds sent = CommandsSince(before);
    ASSERT_EQ(sent.size(), 11u);
    // All eleven segments are sent, untouched ones too: this is the default 100/0/0. The two
    // digits behind P13 are the segment number in hexadecimal, so the last one is 0A.
    EXPECT_EQ(sent[0], "P130064000000");
    EXPECT_EQ(sent[3], "P13032819007D");
    EXPECT_EQ(sent[10], "P130A00640708");
    EXPECT_EQ(sim->Get("s3"), 125);
    EXPECT_EQ(sim->Get("b10"), 100);

    sim->Set("a5", 7);
    sim->Set("b5", 8);
    sim->Set("s5", 600);
    before = Commands().size();
    EXPECT_EQ(Read(PP03_TABLE), 0);
    EXPECT_EQ(CommandsSince(before).size(), 11u);
    EXPECT_EQ(CommandsSince(before)[10], "P230A");
    EXPECT_EQ(Segment(5).a, 7u);
    EXPECT_EQ(Segment(5).b, 8u);
    EXPECT_EQ(Segment(5).time, 600u);

    // The first bad segment ends the read; earlier ones keep their new values.
    sim->Set("a1", 11);
    sim->Set("a2", 22);
    // The reply is well formed but names segment 3 where 2 was asked for, so the driver has to
    // compare the number and not only the form.
    sim->SetFault("P2302", DollarFault::Answer("P230301020003").Times(1));
    EXPECT_EQ(Read(PP03_TABLE), DRV_UNEXPECTED);
    EXPECT_EQ(Segment(1).a, 11u);
    EXPECT_NE(Segment(2).a, 22u);
    // Two segments pass and the third is refused, hence the three commands counted below.
    sim->SetFault("P13", DollarFault::Answer("ER").Skip(2).Times(1));
    before = Commands().size();
    EXPECT_EQ(dev->ops.OpWrite(dev, PP03_TABLE, &v), DRV_UNEXPECTED);
    EXPECT_EQ(CommandsSince(before).size(), 3u) << "a rejected segment ends the load";
    v.blob.data = nullptr;
    EXPECT_EQ(dev->ops.OpWrite(dev, PP03_TABLE, &v), ERROR_INVALID_HANDLE);
}

TEST_F(Pp03Test, StartUpChecksTheModel) {
    // This pump's identity stands for model 1 while the parameter still says 0. The mismatch stops
    // the start-up, and the driver does not adopt the pump's model by itself.
    StartPump("PP03_A1");
    dev->params[PP03_INITIAL_STATE].val.u = 1;
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Param(PP03_MODEL).val.u, 0u) << "the method's model stays";
    dev->params[PP03_MODEL].val.u = 1;
    size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    // The order is fixed: identity, keyboard lock, gradient off, and the pump last. The closing
    // P01 comes from the initial state 1 set above.
    EXPECT_EQ(CommandsSince(before), (Cmds{"?", "?", "P05", "P03", "P03", "P01"}));
    wchar_t model[32] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    // The model text is the pump's identity without its first three characters.
    EXPECT_STREQ(model, L"3_A1");

    dev->params[PP03_FINAL_STATE].val.u = 2;
    before = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // Final state 2 stops the pump before the keyboard is released. With both parameters 0, as set
    // next, shutting down sends nothing at all.
    EXPECT_EQ(CommandsSince(before), (Cmds{"P00", "P06"}));
    dev->params[PP03_UNLOCK].val.u = 0;
    dev->params[PP03_FINAL_STATE].val.u = 0;
    before = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(CommandsSince(before).size(), 0u);

    sim->SetText("id", "PP04_X");
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
    EXPECT_EQ(Param(PP03_MODEL).val.u, 1u);
    sim->SetText("id", "PP03_ZZ");
    dev->params[PP03_MODEL].val.u = 0;
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0) << "an unknown PP03 counts as the first model";
}

TEST_F(Pp03Test, PauseResumeAndCriticalStop) {
    StartPump();
    // The parameter is set directly, without a command, because pausing looks at it to decide
    // whether a resume has to start the pump again.
    dev->params[PP03_PUMP].val.u = 1;
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(Commands().back(), "P00");
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(Commands().back(), "P01");
    dev->params[PP03_PUMP].val.u = 0;
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    // The count is taken after the pause, so only the resume and the call with 3 must stay silent.
    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 3), 0);
    EXPECT_EQ(Commands().size(), before);
    // The critical stop sends P00 even though the parameter says the pump is already off.
    EXPECT_EQ(dev->ops.OpCriticalStop(dev, 0), 0);
    EXPECT_EQ(Commands().back(), "P00");
    EXPECT_EQ(dev->ops.OpPause(nullptr, 0), ERROR_INVALID_HANDLE);
}

}  // namespace
