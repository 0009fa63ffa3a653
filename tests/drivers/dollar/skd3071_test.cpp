// The SKD3071.x driver against the simulated detector: the tagged data
// reply routed by its tag, identification with and without the version
// query, and the lamp-led start-up and stop.
#include <gtest/gtest.h>

#include <cwchar>

#include "devices/device_lifecycle.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/dollar_test_util.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Record indexes in the order of the driver's parameter table. They are passed straight to OpRead
// and Param, so a record added or moved in the driver must be added or moved here too;
// PARAM_COUNT, 11, is checked against the device.
enum {
    LAMP = 0, STATUS, LIFETIME, ABS, SAMPLE, REFERENCE, I_LAMP, I_MABS, I_AZERO, I_AZDELAY, D_LAMP, PARAM_COUNT
};

// Runs each test on a device built by SKD3071_Create and wired to the simulated detector. Replies
// are scripted per command through sim; the tests then check the result code, the record the reply
// ended up in and the order of the commands sent.
class Skd3071Test : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("SKD3071.x", SKD3071_Create);
    }
    // Returns the result code only; the value read is left in the record.
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // Uses the fixture's progress, so a test can see afterwards how far initiation got.
    int Init() { return dev->ops.OpInit(dev, &progress); }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Skd3071Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 4);
    EXPECT_EQ(dev->interval, 100);
    EXPECT_EQ(Param(SAMPLE).flags, 0x100005u);
    EXPECT_EQ(Param(I_LAMP).val.u, 1u);
    EXPECT_STREQ(Param(D_LAMP).label, L"d_lamp");
    EXPECT_STREQ(dev->actions[2].label, L"Set SAMPLE mode");
    EXPECT_EQ(dev->ops.OpParamPage, nullptr);
}

TEST_F(Skd3071Test, DataReplyGoesWhereItsTagSays) {
    sim->SetFault("$?D", DollarFault::Answer("$A1234").Times(1));
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 5, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 1234.0);

    sim->SetFault("$?D", DollarFault::Answer("$S421").Times(1));
    double later = 0;
    // The query is answered with a sample reading although the absorbance was asked for. The
    // result is 1, and the 421 is stored in the sample record in tenths, as 42.1, whereas the
    // absorbance 1234 above was taken unscaled.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &later, nullptr), 1);
    EXPECT_EQ(value, 1234.0) << "the absorbance keeps its value";
    EXPECT_EQ(Param(ABS).status, 1u);
    EXPECT_DOUBLE_EQ(Param(SAMPLE).val.d, 42.1);
    EXPECT_EQ(Param(SAMPLE).time, later) << "with the absorbance's time stamp";

    struct Case {
        const char* reply;
        int asked, result;
    } cases[] = {{"$R500", REFERENCE, 0}, {"$N", SAMPLE, 1}, {"$X12", ABS, 2}, {"A12", ABS, 2}};
    for (const Case& c : cases) {
        sim->SetFault("$?D", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(c.asked), c.result) << c.reply;
        EXPECT_EQ(Param(c.asked).status, static_cast<uint32_t>(c.result)) << c.reply;
    }
    EXPECT_EQ(Param(REFERENCE).val.d, 50.0);
}

TEST_F(Skd3071Test, ModeAndLifeTimeReplies) {
    struct Case {
        const char* command;
        const char* reply;
        // Rows build on each other, since a failed read must keep the record's value: "$N" and
        // "T12" leave the life time at 1234, and "$ONX" leaves the lamp at 1. "$N" is a valid
        // mode, 0, but for the life time it means no value and gives 1.
        int index, result, value;
    } cases[] = {
        {"$?M", "$S", STATUS, 0, 2},   {"$?M", "$N", STATUS, 0, 0},        {"$?M", "XA", STATUS, 2, 0},
        {"$?T", "$T1234", LIFETIME, 0, 1234}, {"$?T", "$N", LIFETIME, 1, 1234}, {"$?T", "T12", LIFETIME, 2, 1234},
        {"$?L", "$ON", LAMP, 0, 1},    {"$?L", "$ONX", LAMP, 2, 1},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.command, DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(c.index), c.result) << c.reply;
        EXPECT_EQ(static_cast<int>(DRV_LoadValue(&Param(c.index))), c.value) << c.reply;
    }
    EXPECT_EQ(Read(D_LAMP), 1);
}

TEST_F(Skd3071Test, IdentificationWithAndWithoutTheVersionQuery) {
    wchar_t model[64], second[64], firmware[64], serial[64];
    sim->SetText("id", "$SKD3071.2-SW1.4");
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_EQ(Commands(), (Cmds{"$?L", "$?IT"}));
    EXPECT_STREQ(model, L"SKD3071.2");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"1.4");
    EXPECT_STREQ(serial, L"n/a");

    // With the version query out of use, the answer to the lamp query is enough: identification
    // succeeds with the general model name and no firmware.
    sim->Set("no_ident", 1);
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, serial), 1);
    EXPECT_STREQ(model, L"SKD3071.x");
    EXPECT_STREQ(firmware, L"n/a");

    sim->Set("no_ident", 0);
    // A well-formed answer that names another model fails identification; it does not fall back to
    // the general name.
    sim->SetText("id", "$SKD3070-SW1.4");
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    // Here the lamp query itself is refused, so identification fails at its first step.
    sim->SetFault("$?L", DollarFault::Answer("$N"));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
}

TEST_F(Skd3071Test, InitSwitchesTheLampOnSetsAbsModeAndZeroes) {
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 500);
    SetFlag(I_AZERO, 1);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(progress.percent, 100);
    const Cmds c = Commands();
    // Four commands at the start and two at the end are compared below, so seven means at least
    // one more was sent between them, while the lamp warms up.
    ASSERT_GE(c.size(), 7u);
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 4), (Cmds{"$?L", "$?IT", "$?L", "$LON"}));
    // The mode is set before zeroing, so the zero is taken in absorbance mode.
    EXPECT_EQ(Cmds(c.end() - 2, c.end()), (Cmds{"$MA", "$Z"}));
    EXPECT_EQ(sim->Int("zeroes"), 1);

    SetFlag(D_LAMP, 1);
    // Marks where initiation's commands end, so that the slice below holds only those of
    // deinitiation.
    const size_t before = c.size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    const Cmds all = Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()), (Cmds{"$?L", "$LOFF"}));
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Commands().back(), "$?L") << "a lamp already off is left alone";
}

TEST_F(Skd3071Test, WithoutTheLampChoiceInitiationOnlyLooks) {
    SetFlag(I_LAMP, 0);
    EXPECT_EQ(Init(), 0);
    // The third command is initiation's own lamp read after the two of identification. Neither the
    // mode nor the zero command follows.
    EXPECT_EQ(Commands(), (Cmds{"$?L", "$?IT", "$?L"}));
    // The lamp query is sent twice, first by identification. Skip(1) lets that one through and
    // silences the second, which ends initiation early but still with result 0.
    sim->SetFault("$?L", DollarFault::Silent().Skip(1).Times(1));
    progress.percent = 0;
    EXPECT_EQ(Init(), 0);
    EXPECT_NE(progress.percent, 100) << "a failed lamp read ends initiation at once";
    sim->SetFault("$?L", DollarFault::Silent());
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
}

TEST_F(Skd3071Test, WritesAndActions) {
    sim->Set("lamp", 2);
    EXPECT_EQ(Write(LAMP, 5), 1) << "the simulated lamp is on already";
    // The command goes out even though the write returns 1, and the value 5 is sent as plain "on".
    EXPECT_EQ(Commands().back(), "$LON");
    EXPECT_EQ(Write(STATUS, 1), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    EXPECT_EQ(Commands().back(), "$MS");
    // Index 4 is one past the last of the four actions and still returns 0.
    EXPECT_EQ(dev->ops.OpAction(dev, 4), 0);
    sim->SetFault("$Z", DollarFault::Answer("$YES"));
    EXPECT_EQ(dev->ops.OpAutozero(dev), 2);
}

TEST_F(Skd3071Test, BadLinesGiveTheLinkResultOrAnUnexpectedReply) {
    sim->Set("lamp", 2);
    for (const auto& c : dollartest::StandardBadLines()) {
        sim->SetFault("$?T", c.fault);
        EXPECT_EQ(Read(LIFETIME), c.result) << c.name;
        dollartest::Settle(*sim, dev);
        // A good read after each bad line shows that nothing left over from it spoils the next
        // exchange; Settle comes first for that reason.
        EXPECT_EQ(Read(LIFETIME), 0) << c.name;
    }
}

}  // namespace
