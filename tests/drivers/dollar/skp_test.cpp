// The SKP5050 and SKP5100 gradient pump drivers against the simulated pumps:
// the status line, the step command, the key bytes and the on-line toggle.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/skp.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// The first digit after $M tells whether the pump is on-line, the second is the status. Flow and
// pressures are in tenths, so F0050 is 5.0 and P0123 is 12.3; the A, B and C shares are whole
// percent.
const char kRunningLine[] = "$M54 C=1 F0050 P0123 MIN0000 MAX0280 A0100 B0000 C0000";

class SkpTest : public DriverTest {
protected:
    void Open(const char* model, DriverCreateFn create) { Start(model, create); }
    // The start-up values into the step record, as initiation does.
    void FillStep() {
        // The step command carries every setting at once, so the step record must be complete
        // before a single value is written. The flag test compares the whole mask, because a
        // parameter counts only if it has all of its bits.
        for (int i = 0; i < dev->paramCount; ++i)
            if ((Param(i).flags & DPF_ADJUSTABLE) == DPF_ADJUSTABLE) DEV_SavePreset(&dev->params[i]);
        // With this flag off, initiation does not take the line, so the on-line state chosen by
        // the test survives. It is set again afterwards for the writes that follow.
        SetFlag(SKP_I_ONLINE, 0);
        ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
        SetFlag(SKP_I_ONLINE, 1);
    }
    // Initiation leaves its own queries in the log, so the step tests look at the last entry only.
    // The log must not be empty here.
    std::string LastCommand() { return Commands().back(); }
};

TEST_F(SkpTest, StatusLineFillsEveryRecord) {
    Open("SKP5050", SKP5050_Create);
    sim->SetFault("$M", DollarFault::Answer(kRunningLine));
    double value = 0;
    ASSERT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), 0);
    EXPECT_NEAR(value, 12.3, 1e-9);
    EXPECT_EQ(Param(SKP_LINE).val.u, 1u);
    EXPECT_EQ(Param(SKP_STATUS).val.u, 4u);
    EXPECT_EQ(Param(SKP_PUMP).val.u, 1u);
    EXPECT_EQ(Param(SKP_COMP).val.u, 1u);
    EXPECT_NEAR(Param(SKP_FLOW).val.d, 5.0, 1e-9);
    EXPECT_NEAR(Param(SKP_LOW).val.d, 0.0, 1e-9);
    EXPECT_NEAR(Param(SKP_HIGH).val.d, 28.0, 1e-9);
    EXPECT_EQ(Param(SKP_CONC_A).val.d, 100);
    EXPECT_EQ(Param(SKP_CONC_B).val.d, 0);
    EXPECT_EQ(Param(SKP_CONC_C).val.d, 0);

    // The fields after the two digits are optional: $M08 alone is a valid line, and $M03 F0010
    // updates the flow to 1.0 as well. The pump flag follows from the status digit: 3, 4 and 8
    // mean running, 9 means standing.
    struct Case {
        const char* line;
        uint32_t lineOn, status, pump;
    } cases[] = {{"$M08", 0, 8, 1}, {"$M59", 1, 9, 0}, {"$M03 F0010", 0, 3, 1}};
    for (const Case& c : cases) {
        sim->SetFault("$M", DollarFault::Answer(c.line));
        ASSERT_EQ(dev->ops.OpRead(dev, SKP_PUMP), 0) << c.line;
        EXPECT_EQ(Param(SKP_LINE).val.u, c.lineOn) << c.line;
        EXPECT_EQ(Param(SKP_STATUS).val.u, c.status) << c.line;
        EXPECT_EQ(Param(SKP_PUMP).val.u, c.pump) << c.line;
    }
    EXPECT_NEAR(Param(SKP_FLOW).val.d, 1.0, 1e-9);
    const double before = Param(SKP_STATUS).time;
    sim->SetFault("$M", DollarFault::Answer("$M5"));
    EXPECT_EQ(dev->ops.OpRead(dev, SKP_PUMP), 0);
    EXPECT_EQ(Param(SKP_STATUS).time, before) << "three characters change nothing";
    sim->SetFault("$M", DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpRead(dev, SKP_FLOW), ERROR_TIMEOUT);
    EXPECT_EQ(Param(SKP_STATUS).time, before);
    // The seven are one signal query, three table rows, the line that was too short, and the
    // silent query sent twice.
    EXPECT_EQ(Commands().size(), 7u) << "one retry of the silent status query";
}

// The same F0050 is 0.50 in hundredths for type 0 and 5.0 in tenths for type 1. The type is looked
// up at each read, so changing it needs no new identification.
TEST_F(SkpTest, Skp5100ScalesTheFlowByItsType) {
    Open("SKP5100", SKP5100_Create);
    sim->SetFault("$M", DollarFault::Answer(kRunningLine));
    ASSERT_EQ(dev->ops.OpRead(dev, SKP_FLOW), 0);
    EXPECT_NEAR(Param(SKP_FLOW).val.d, 0.5, 1e-9);
    SetFlag(SKP_TYPE, 1);
    ASSERT_EQ(dev->ops.OpRead(dev, SKP_FLOW), 0);
    EXPECT_NEAR(Param(SKP_FLOW).val.d, 5.0, 1e-9);
}

TEST_F(SkpTest, SimulatedPumpsIdentify) {
    for (const char* model : {"SKP5050", "SKP5100"}) {
        SCOPED_TRACE(model);
        // The loop opens two pumps within one test, so the first device and its simulator must be
        // gone before Open starts the next pair. On the first pass there is nothing to release.
        if (dev) DEV_Free(dev), dev = nullptr;
        if (sim) sim->Stop();
        Open(model, std::strcmp(model, "SKP5050") == 0 ? SKP5050_Create : SKP5100_Create);
        wchar_t m[64];
        EXPECT_EQ(dev->ops.OpIdentify(dev, m, nullptr, nullptr, nullptr), 1);
        // The names are plain ASCII and seven characters long, so widening them character by
        // character is enough.
        EXPECT_EQ(std::wstring(m), std::wstring(model, model + 7));
        EXPECT_EQ(Commands(), (Cmds{"$V", "$V"}));
    }
}

// The digit after the point is the second field, and the firmware is what follows the V, however
// many spaces precede it. Missing parts read n/a. Another model number fails the identification
// and empties the id.
TEST_F(SkpTest, IdentificationFields) {
    Open("SKP5050", SKP5050_Create);
    struct Case {
        const char* reply;
        const wchar_t* second;
        const wchar_t* firmware;
    } cases[] = {{"$V5050.1  V3.3", L"1", L"3.3"}, {"$V5050.1", L"1", L"n/a"}, {"$V5050", L"n/a", L"n/a"}};
    for (const Case& c : cases) {
        sim->SetFault("$V", DollarFault::Answer(c.reply));
        wchar_t model[64], second[64], firmware[64], serial[64];
        ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1) << c.reply;
        EXPECT_STREQ(model, L"SKP5050");
        EXPECT_STREQ(second, c.second) << c.reply;
        EXPECT_STREQ(firmware, c.firmware) << c.reply;
        EXPECT_STREQ(serial, L"n/a");
    }
    sim->SetFault("$V", DollarFault::Answer("$V5100.0 V3.4"));
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
}

// Flow and pressure limits go out as three digits of tenths and the shares as three digits of
// percent: 12.5 becomes F125 and 7.5 becomes MAX075. A is never sent; it is what B and C leave of
// 100.
TEST_F(SkpTest, StepCommandCarriesEverySetting) {
    Open("SKP5050", SKP5050_Create);
    sim->Set("online", 1);
    FillStep();
    EXPECT_EQ(Write(SKP_FLOW, 12.5), 0);
    EXPECT_EQ(LastCommand(), "$JF125C1MIN000MAX280VB000VC000");
    EXPECT_EQ(sim->Int("flow"), 125);

    double b = 50;
    ASSERT_EQ(dev->ops.OpPreset(dev, SKP_CONC_B, reinterpret_cast<const ParamValue*>(&b)), 0);
    // The preset of B has already taken its 50 from A in the step record. Writing A = 70 then
    // leaves only 30 for B, hence VB030.
    EXPECT_EQ(SKP_Step(dev)->a, 50);
    EXPECT_EQ(Write(SKP_CONC_A, 70), 0);
    EXPECT_EQ(LastCommand(), "$JF125C1MIN000MAX280VB030VC000");
    EXPECT_EQ(SKP_Step(dev)->a, 70);
    EXPECT_EQ(SKP_Step(dev)->b, 30);
    // A share above 100 is cut to 100, which leaves nothing for A.
    EXPECT_EQ(Write(SKP_CONC_B, 150), 0);
    EXPECT_EQ(SKP_Step(dev)->a, 0);
    EXPECT_EQ(SKP_Step(dev)->b, 100);
    EXPECT_EQ(LastCommand(), "$JF125C1MIN000MAX280VB100VC000");
    EXPECT_EQ(Write(SKP_COMP, 0), 0);
    EXPECT_EQ(Write(SKP_HIGH, 7.5), 0);
    EXPECT_EQ(LastCommand(), "$JF125C0MIN000MAX075VB100VC000");

    sim->Set("online", 0);
    EXPECT_EQ(Write(SKP_FLOW, 1), 1) << "an off-line pump refuses the step";
    SetFlag(SKP_T_RUN, 1);
    const size_t n = Commands().size();
    EXPECT_EQ(Write(SKP_FLOW, 1), 0) << "during a run the pump is put on-line first";
    const Cmds all = Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(n), all.end()),
              (Cmds{"$M", "$O", "$JF010C0MIN000MAX075VB100VC000"}));
}

TEST_F(SkpTest, Skp5100FlowInHundredths) {
    Open("SKP5100", SKP5100_Create);
    sim->Set("online", 1);
    FillStep();
    EXPECT_EQ(Write(SKP_FLOW, 2.5), 0);
    // For this model the flow is in hundredths, so 2.5 becomes F250, while the upper limit stays
    // in tenths.
    EXPECT_EQ(LastCommand(), "$JF250C1MIN000MAX400VB000VC000");
}

// The shares must add up to 100. The value set is cut to 100, the others then keep what still
// fits, A before B, and C takes the rest. Setting A to 70 in 30/50/20 leaves 30 for B and 0 for C.
// Setting C to 50 in 10/20/70 changes nothing, because C must still fill up to 100. A negative
// value is ignored.
TEST_F(SkpTest, CompositionRule) {
    struct Case {
        double cur[3];
        int first;
        double value;
        double want[3];
    } cases[] = {
        {{30, 50, 20}, 0, 70, {70, 30, 0}},   {{80, 0, 20}, 1, 30, {70, 30, 0}},  {{50, 50, 0}, 2, 100, {0, 0, 100}},
        {{100, 0, 0}, 1, 150, {0, 100, 0}},   {{40, 40, 20}, 0, -5, {40, 40, 20}}, {{10, 20, 70}, 2, 50, {10, 20, 70}},
    };
    for (const Case& c : cases) {
        double t[3] = {c.cur[0], c.cur[1], c.cur[2]};
        ASSERT_EQ(SKP5050_NormalizeConcentrations(t, c.first, 1, &c.value), 0);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(t[j], c.want[j], 1e-9) << c.first << " " << c.value << " " << j;
    }
    double t[3] = {};
    // An index past C and a null pointer are both refused, the null array even with no values to
    // apply.
    EXPECT_EQ(SKP5050_NormalizeConcentrations(t, 3, 1, t), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SKP5050_NormalizeConcentrations(t, 0, 1, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SKP5050_NormalizeConcentrations(nullptr, 0, 0, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SkpTest, KeyBytesReachThePumpBeforeTheNextExchange) {
    Open("SKP5050", SKP5050_Create);
    sim->Set("online", 1);
    // Every key is followed at once by a status read, the moment at which clearing the input could
    // destroy a byte still on its way. Twenty alternating starts and stops give the race many
    // chances.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Write(SKP_PUMP, i % 2 ? 0 : 1), 0);
        ASSERT_EQ(dev->ops.OpRead(dev, SKP_PUMP), 0);
    }
    ASSERT_TRUE(sim->WaitForKeys(20, 3000));
    EXPECT_EQ(sim->KeyCount(), 20u) << "the exchange's purge must not throw a key byte away";
    // 8 starts the pump and 9 stops it; the first write is a start.
    EXPECT_EQ(sim->Keys().substr(0, 2), "89");
}

TEST_F(SkpTest, PauseResumeAndCriticalStopByKeys) {
    Open("SKP5050", SKP5050_Create);
    sim->Set("online", 1);
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    ASSERT_TRUE(sim->WaitForKeys(1));
    EXPECT_EQ(sim->Keys(), "9") << "a standing pump is not restarted";
    // The driver decides by its own pump record, not by asking the pump. Now that it says running,
    // the pause sends 9 and sets SKP_T_PAUSE, the resume sends 8 and the critical stop another 9,
    // which makes 9989 with the first key.
    SetFlag(SKP_PUMP, 1);
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(Param(SKP_T_PAUSE).val.u, 1u);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpCriticalStop(dev, 0), 0);
    ASSERT_TRUE(sim->WaitForKeys(4));
    EXPECT_EQ(sim->Keys(), "9989");
    EXPECT_TRUE(Commands().empty()) << "keys only, no command lines";
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    ASSERT_TRUE(sim->WaitForKeys(5));
}

TEST_F(SkpTest, LineToggleOnlyWhenNeeded) {
    Open("SKP5050", SKP5050_Create);
    sim->Set("online", 1);
    EXPECT_EQ(Write(SKP_LINE, 1), 0);
    EXPECT_EQ(Commands(), (Cmds{"$M"}));
    // Action 5 takes the pump off-line and action 4 brings it on-line. The two faults below
    // therefore meet a pump that is off-line, where the toggle really is sent.
    EXPECT_EQ(dev->ops.OpAction(dev, 5), 0);
    EXPECT_EQ(Commands(), (Cmds{"$M", "$M", "$O"}));
    EXPECT_EQ(sim->Int("online"), 0);
    sim->SetFault("$O", DollarFault::Answer("$O$N").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 4), 1);
    sim->SetFault("$O", DollarFault::Answer("$Y").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 4), 2);
}

TEST_F(SkpTest, InitTakesTheLineAndStartsThePump) {
    Open("SKP5050", SKP5050_Create);
    FastRuleClock();
    sim->Set("start_ms", 300);
    SetFlag(SKP_I_PUMP, 1);
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    const Cmds c = Commands();
    ASSERT_GE(c.size(), 6u);
    // Later status polls depend on how long the pump takes to start, so only the first six
    // commands are fixed. The start itself is a key and does not show in this list.
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 6), (Cmds{"$V", "$V", "$M", "$M", "$O", "$M"}));
    EXPECT_EQ(sim->Keys(), "8");
    EXPECT_EQ(Param(SKP_PUMP).val.u, 1u);
    EXPECT_EQ(Param(SKP_I_LINE).val.u, 0u);
    EXPECT_EQ(sim->Int("online"), 1);

    SetFlag(SKP_D_PUMP, 1);
    const size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    const Cmds all = Commands();
    // The stop is a key as well and appears only in Keys(). The final $O puts the pump back
    // off-line, as SKP_I_LINE recorded before the start.
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(n), all.end()), (Cmds{"$M", "$M", "$M", "$O"}));
    ASSERT_TRUE(sim->WaitForKeys(2));
    EXPECT_EQ(sim->Keys(), "89");
    EXPECT_EQ(sim->Int("online"), 0);
}

TEST_F(SkpTest, InitFailures) {
    Open("SKP5100", SKP5100_Create);
    // The digit after the point says type 1 while the parameter says 0. Initiation stops on the
    // mismatch and leaves the parameter alone; with the matching type it gets as far as the
    // refused $O.
    sim->SetFault("$V", DollarFault::Answer("$V5100.1 V3.4"));
    SetFlag(SKP_TYPE, 0);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Param(SKP_TYPE).val.u, 0u);
    SetFlag(SKP_TYPE, 1);
    sim->SetFault("$O", DollarFault::Answer("$O$N"));
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), 1);
    sim->SetFault("$V", DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    EXPECT_EQ(Param(SKP_TYPE).val.u, 1u);
}

TEST_F(SkpTest, ValidationClampsCompositionAndRaisesPeriods) {
    Open("SKP5050", SKP5050_Create);
    dev->link.baud = 2400;
    dev->interval = 500;
    dev->params[SKP_CONC_A].val.d = 80;
    dev->params[SKP_CONC_B].val.d = 50;
    SetFlag(SKP_TYPE, 2);
    // A result of 0 means something was corrected, 1 that all was in order. Checking everything
    // lets A keep its 80 and cuts B to 20.
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 0);
    EXPECT_EQ(dev->interval, 1500);
    EXPECT_EQ(Param(SKP_FLOW).max.d, 100.0);
    EXPECT_EQ(Param(SKP_CONC_B).val.d, 20);
    EXPECT_EQ(Param(SKP_CONC_C).val.d, 0);
    dev->params[SKP_CONC_B].val.d = 50;
    // Naming B gives B priority: it keeps its 50 and A gives way, from 80 to 50. The second call
    // finds nothing left to correct.
    EXPECT_EQ(dev->ops.OpValidate(dev, SKP_CONC_B), 0);
    EXPECT_EQ(Param(SKP_CONC_A).val.d, 50);
    EXPECT_EQ(dev->ops.OpValidate(dev, SKP_CONC_B), 1);

    DEV_Free(dev);
    dev = DEV_Create(SKP5100_Create);
    dev->params[SKP_FLOW].val.d = 20;
    dev->params[SKP_LOW].val.d = 45;
    // Both values are corrected though one index is named. 9.99 is 999 in hundredths, the most
    // that three digits can carry, and the lower pressure limit is held a tenth below the upper
    // one of 40.0.
    EXPECT_EQ(dev->ops.OpValidate(dev, 4), 0);
    EXPECT_EQ(Param(SKP_FLOW).val.d, 9.99);
    EXPECT_NEAR(Param(SKP_LOW).val.d, 39.9, 1e-9);
    EXPECT_EQ(dev->ops.OpValidate(dev, 4), 1);
}

TEST_F(SkpTest, DisplayAndReadsWithoutTraffic) {
    Open("SKP5050", SKP5050_Create);
    const std::string line1(40, 'a'), line2(40, 'b');
    // The 80 characters arrive without a break, and the driver puts CR LF between the two halves.
    // A reply that is too short gives 2 as the result and as the status.
    sim->SetFault("$D", DollarFault::Answer("$D" + line1 + line2).Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev, SKP_DISPLAY), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(Param(SKP_DISPLAY).val.blob.data)), line1 + "\r\n" + line2);
    sim->SetFault("$D", DollarFault::Answer("$Dshort").Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev, SKP_DISPLAY), 2);
    EXPECT_EQ(Param(SKP_DISPLAY).status, 2u);
    const size_t n = Commands().size();
    // The status is filled by the reads that send $M, so reading it on its own returns 0 without a
    // query. Writing the type is local too, while a key character goes out but is not logged as a
    // command.
    EXPECT_EQ(dev->ops.OpRead(dev, SKP_STATUS), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, SKP_PURGE), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, SKP_CHAR), 1);
    EXPECT_EQ(Write(SKP_TYPE, 1), 0);
    EXPECT_EQ(Commands().size(), n);
    EXPECT_EQ(Write(SKP_CHAR, 'A'), 0);
    ASSERT_TRUE(sim->WaitForKeys(1));
    EXPECT_EQ(sim->Keys(), "A");
}

}  // namespace
