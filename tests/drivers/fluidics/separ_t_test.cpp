// The SEPAR-T and SEPAR-T2 drivers against their simulated pump units: each
// channel switched and set on its own, flows cut and limits rounded, signed
// hex replies, "$H" over range on both pressures, the SEPAR-T's 55 bar bound
// on its two limits, pause and resume of channels A and B only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device_lifecycle.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/fluidics/separ_t.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/pumps.h"

namespace {

using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Positions in dev->params for both models, whose tables share this order. PARAM_COUNT is compared
// with the paramCount of the SEPAR-T.
enum {
    TYPE = 0, MF_STATE, MF_FLOW, SAMPLE_STATE, SAMPLE_FLOW, PF_STATE, PF_FLOW, HIGH_LIMIT, PISTON_LIMIT, MF_PRESSURE,
    PISTON_PRESSURE, TEMPERATURE, INITIAL_STATE, FINAL_STATE, T_MF_PAUSE, T_SA_PAUSE, PARAM_COUNT
};

// Starts the unit and the driver through StartModel, so that the fixture for the second model can
// reuse the helpers with another pair.
class SeparTTest : public dollartest::DriverTest {
protected:
    // The kind and the create function must belong together, since each driver rejects the other
    // model's identification. The simulator is started first because Create needs its path.
    void StartModel(int kind, DriverCreateFn create) {
        sim = std::make_unique<vsim::DollarSim>(vsim::fluidics::SeparPumpModel(kind));
        ASSERT_TRUE(sim->Start());
        Create(create, dollartest::kComPort, sim->path(), true);
    }
    void SetUp() override {
        DriverTest::SetUp();
        StartModel(1, SEPAR_T_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // The start mark must come from an earlier Commands().size(); the local copy keeps both
    // iterators in one vector.
    Cmds Since(size_t from) const {
        const Cmds all = Commands();
        return Cmds(all.begin() + static_cast<long>(from), all.end());
    }
    // A is bit 1, B bit 2 and C bit 4; the shifts bind tighter than the "|", so no brackets are
    // needed.
    unsigned Heads() const { return sim->Int("run_a") | sim->Int("run_b") << 1 | sim->Int("run_c") << 2; }
    DeviceProgress progress{1, 0, nullptr};
};

class SeparT2Test : public SeparTTest {
protected:
    // Calls the base DriverTest::SetUp directly. Going through SeparTTest::SetUp would first start
    // a SEPAR-T unit and create its driver.
    void SetUp() override {
        DriverTest::SetUp();
        StartModel(2, SEPAR_T2_Create);
    }
};

TEST_F(SeparTTest, TablesOfTheSeparT) {
    DeviceInfo info{};
    // The info call is reached through the device's table but takes a null device, as it only
    // fills in the structure.
    EXPECT_EQ(dev->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"SEPAR-T");
    EXPECT_STREQ(info.version, L"1.4");
    EXPECT_EQ(SEPAR_T_Info(nullptr, nullptr), 0);
    EXPECT_EQ(SEPAR_T_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    ASSERT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 1);
    EXPECT_EQ(dev->signalCount, 3);
    EXPECT_EQ(Param(MF_FLOW).flags, 0x10B8ABu);
    EXPECT_EQ(Param(HIGH_LIMIT).flags, 0x3883u);
    EXPECT_EQ(Param(TEMPERATURE).flags, 0xD00u);
    EXPECT_EQ(Param(PF_STATE).flags, 0x808u);
    EXPECT_EQ(Param(MF_FLOW).max.d, 28.0);
    EXPECT_EQ(Param(HIGH_LIMIT).val.d, 35.0);
    EXPECT_STREQ(Param(PISTON_LIMIT).label, L"Piston overpress.");
    EXPECT_STREQ(Param(PISTON_PRESSURE).label, L"Piston pressure");
    EXPECT_EQ(Param(T_SA_PAUSE).flags, 0u);
}

TEST_F(SeparT2Test, TablesOfTheSeparT2) {
    DeviceInfo info{};
    EXPECT_EQ(dev->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"SEPAR-T2");
    EXPECT_STREQ(info.version, L"1.0");
    EXPECT_EQ(Param(MF_FLOW).val.d, 10.0);
    EXPECT_EQ(Param(MF_FLOW).min.d, 2.0);
    EXPECT_EQ(Param(SAMPLE_FLOW).max.d, 10.0);
    EXPECT_EQ(Param(PF_FLOW).max.d, 8.0);
    EXPECT_EQ(Param(HIGH_LIMIT).max.d, 100.0);
    EXPECT_STREQ(Param(PISTON_LIMIT).label, L"Oil pressure");
    EXPECT_EQ(Param(PISTON_LIMIT).val.d, 20.0);
    EXPECT_STREQ(Param(PISTON_PRESSURE).label, L"Actual oil pressure");
    EXPECT_EQ(Param(MF_FLOW).flags, 0x10B8ABu);
    // No bound on the limits' sum.
    dev->params[HIGH_LIMIT].val.d = 90;
    // With the piston limit at 20 the two add up to 110, and still nothing is changed: the result
    // is 1 and the 90 stays.
    EXPECT_EQ(dev->ops.OpValidate(dev, HIGH_LIMIT), 1);
    EXPECT_EQ(Param(HIGH_LIMIT).val.d, 90.0);
}

// Only the high limit gives way; the piston limit stays as entered. 45 and 12 make 57, so the high
// limit drops to 55 - 12 = 43 and the result is 0. 43 and 12 make exactly 55, which is allowed and
// gives 1. Fractions count as well: 54.5 with 0.6 becomes 54.4.
TEST_F(SeparTTest, LimitsTogetherStayWithin55Bar) {
    struct Case {
        double high, piston;
        int result;
        double after;
    } cases[] = {{45, 12, 0, 43}, {43, 12, 1, 43}, {50, 15, 0, 40}, {35, 5, 1, 35}, {54.5, 0.6, 0, 54.4}};
    for (const Case& c : cases) {
        dev->params[HIGH_LIMIT].val.d = c.high;
        dev->params[PISTON_LIMIT].val.d = c.piston;
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), c.result) << c.high;
        EXPECT_NEAR(Param(HIGH_LIMIT).val.d, c.after, 1e-9) << c.high;
        EXPECT_EQ(Param(PISTON_LIMIT).val.d, c.piston);
    }
    EXPECT_EQ(SEPAR_T_Validate(nullptr, 0), 1);
}

TEST_F(SeparTTest, WritesPerChannel) {
    struct Case {
        int index;
        double value;
        const char* sent;
    } cases[] = {
        {MF_FLOW, 28.0, "$A0118"},   {SAMPLE_FLOW, 7.25, "$B0048"}, {PF_FLOW, 5.99, "$C003B"},
        {HIGH_LIMIT, 34.5, "$P23"},  {PISTON_LIMIT, 12.4, "$PD0C"}, {MF_STATE, 1, "$RUNA"},
        {PF_STATE, 1, "$RUNC"},      {SAMPLE_STATE, 1, "$RUNB"},    {MF_STATE, 0, "$STOPA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.index, c.value), 0) << c.sent;
        EXPECT_EQ(Commands().back(), c.sent);
    }
    // The rows switched A, C and B on and then A off, which leaves 2 + 4. No switch stopped
    // another channel.
    EXPECT_EQ(Heads(), 6u) << "channels switch on their own";
    EXPECT_EQ(sim->Int("flow_b"), 72);
    EXPECT_EQ(sim->Int("piston_limit"), 12);
    const double before = Param(MF_FLOW).val.d;
    EXPECT_EQ(Write(MF_FLOW, 20.0), 0);
    EXPECT_EQ(Param(MF_FLOW).val.d, before) << "a write does not store the value";

    sim->SetFault("$RUNA", DollarFault::Answer("$N").Times(1));
    // "$N" passes as success when switching a channel, but a blank behind the answer makes it an
    // odd one with result 2.
    EXPECT_EQ(Write(MF_STATE, 1), 0);
    sim->SetFault("$RUNA", DollarFault::Answer("$Y ").Times(1));
    EXPECT_EQ(Write(MF_STATE, 1), 2);
    sim->Set("refuse", 1);
    // For set points a refusal does count and gives 1, unlike the switching above. The command was
    // still sent: 20.0 is 200 tenths, or C8.
    EXPECT_EQ(Write(MF_FLOW, 20.0), 1);
    EXPECT_EQ(Commands().back(), "$A00C8");
    EXPECT_EQ(Write(PISTON_LIMIT, 5), 1);
    const size_t n = Commands().size();
    // These parameters have no command to write them, so the result is 1 and the log does not
    // grow.
    for (int i : {TYPE, MF_PRESSURE, TEMPERATURE, INITIAL_STATE, T_MF_PAUSE}) EXPECT_EQ(Write(i, 1), 1) << i;
    EXPECT_EQ(Commands().size(), n);
}

// The rows run in order and some lean on the value read before: the "N" without "$" leaves 20.0 in
// place, "$H" leaves the pressure at 30, and "$O" leaves the channel on. FFFFFFF6 is taken as a
// signed 32-bit number, -10 tenths, so -1.0.
TEST_F(SeparTTest, ReadsPerChannel) {
    struct Case {
        int index;
        const char* key;
        const char* reply;
        int result;
        double value;
    } cases[] = {
        {MF_FLOW, "$?FA", "$00C8", 0, 20.0},     {MF_FLOW, "$?FA", "N", 2, 20.0},
        {SAMPLE_FLOW, "$?FB", "$48", 0, 7.2},    {PF_FLOW, "$?FC", "$FFFFFFF6", 0, -1.0},
        {HIGH_LIMIT, "$?P", "$23", 0, 35},       {PISTON_LIMIT, "$?PP", "$0C", 0, 12},
        {MF_PRESSURE, "$?PA", "$1E", 0, 30},     {MF_PRESSURE, "$?PA", "$H", 1, 30},
        {PISTON_PRESSURE, "$?PPA", "$HIGH", 1, 0}, {TEMPERATURE, "$?TA", "$H", 2, 0},
        {TEMPERATURE, "$?TA", "$19", 0, 25},     {MF_STATE, "$?RA", "$ONX", 0, 1},
        {SAMPLE_STATE, "$?RB", "$OFF", 0, 0},    {PF_STATE, "$?RC", "$ON", 0, 1},
        {PF_STATE, "$?RC", "$O", 2, 1},
    };
    for (const Case& c : cases) {
        // The prepared answer serves one command only, so it is used up by its own row's read.
        sim->SetFault(c.key, DollarFault::Answer(c.reply).Times(1));
        // "$HIGH" counts as over range because it begins with "$H", but only for the pressures;
        // the temperature answers 2 to "$H". "$ONX" passes as on here, where the SEPAR3 driver
        // takes it as garbled.
        EXPECT_EQ(Read(c.index), c.result) << c.key << " " << c.reply;
        // DRV_LoadValue gives a double for states and numbers alike, so one table can cover both.
        EXPECT_NEAR(DRV_LoadValue(&Param(c.index)), c.value, 1e-9) << c.key << " " << c.reply;
        EXPECT_EQ(Param(c.index).status, static_cast<uint32_t>(c.result)) << c.key;
    }
    // The casts are needed because a braced list in a range-for must have a single type, and the
    // plain 99 is an int. That index lies beyond the table and must be turned down like the
    // others.
    for (int i : {int(TYPE), int(INITIAL_STATE), int(FINAL_STATE), int(T_MF_PAUSE), 99}) EXPECT_EQ(Read(i), 1) << i;
}

TEST_F(SeparTTest, SignalsByNumber) {
    sim->Set("pressure", 40);
    sim->Set("piston_pressure", 3);
    sim->Set("temperature", 24);
    const char* const sent[] = {"$?PA", "$?PPA", "$?TA"};
    const double want[] = {40, 3, 24};
    for (uint32_t k = 0; k < 3; ++k) {
        double value = -1, time = 0;
        // Only the low word of the signal number counts; the 5 in the high word is ignored.
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, k | 0x50000, &value, &time, nullptr), 0);
        EXPECT_EQ(Commands().back(), sent[k]);
        EXPECT_EQ(value, want[k]);
    }
    sim->Set("piston_over", 1);
    double value = 0;
    // Over range gives 1 and hands back the last good value, 3. The time pointer may be null.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, nullptr, nullptr), 1);
    EXPECT_EQ(value, 3.0);
    const size_t n = Commands().size();
    // A number past the three signals is turned down before anything is sent.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 3, &value, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    // With 0 as the second argument the stored reading is returned. The value held 3 until now, so
    // 24 shows that it was really filled in, and the log stays the same length.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 2, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 24.0);
    EXPECT_EQ(Commands().size(), n);
    DeviceContext* none = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(none, 1, 0, &value, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SeparTTest, IdentificationByModel) {
    wchar_t model[64] = {}, firmware[64] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(model, L"SEPAR-T");
    EXPECT_STREQ(firmware, L"1.10");
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT"}));
    sim->SetText("id", "$SEPAR-T-X");
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(firmware, L"n/a");
    // "SEPAR-T" is also the beginning of "SEPAR-T2", so comparing the start of the name alone
    // would accept the wrong unit. The mismatch empties the stored id and makes start-up fail too.
    sim->SetText("id", "$SEPAR-T2-SW1.12");
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
}

TEST_F(SeparT2Test, IdentificationByModel) {
    wchar_t model[64] = {}, firmware[64] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(model, L"SEPAR-T2");
    EXPECT_STREQ(firmware, L"1.12");
    // The same holds the other way round: the T2 driver does not settle for the shorter name.
    sim->SetText("id", "$SEPAR-T-SW1.10");
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(SeparTTest, StartUpStopAndPause) {
    SetFlag(INITIAL_STATE, 1);
    sim->Set("run_c", 1);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT", "$STOP"}));
    EXPECT_STREQ(progress.text, L"Done");
    // Channel C was running, so $STOP reaches all three channels, including the one that resuming
    // leaves out.
    EXPECT_EQ(Heads(), 0u);
    // This answer is still waiting after the first OpDeinit, which sends nothing. The second one
    // sends $STOP, uses it up and returns 2.
    sim->SetFault("$STOP", DollarFault::Answer("$Q").Times(1));
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0) << "final state 'Don't change' sends nothing";
    SetFlag(FINAL_STATE, 1);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 2);

    SetFlag(MF_STATE, 1);
    SetFlag(SAMPLE_STATE, 0);
    SetFlag(PF_STATE, 1);
    size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    // The state of channel C is on as well, yet no $RUNC follows. Resuming also sends no stops in
    // front of the runs, since the channels do not exclude each other.
    EXPECT_EQ(Since(n), (Cmds{"$STOP", "$RUNA"}));
    SetFlag(SAMPLE_STATE, 1);
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    sim->SetFault("$RUNA", DollarFault::Answer("$E").Times(1));
    n = Commands().size();
    // A bad answer to $RUNA does not hold back $RUNB, and the resume still reports 0. An argument
    // such as 7 adds no command.
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 7), 0);
    EXPECT_EQ(Since(n), (Cmds{"$RUNA", "$RUNB"}));
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(Commands().back(), "$STOP");
    n = Commands().size();
    // Only action 0 sends $STOP; another number returns 0 without a command.
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(Commands().size(), n);
    EXPECT_EQ(dev->ops.OpCriticalStop(dev, 0), 0);
    DeviceContext* none = nullptr;
    EXPECT_EQ(dev->ops.OpCriticalStop(none, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpPause(none, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpIdentify(none, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
