// The RQ10+ sample concentrator driver against its simulator.
#include <gtest/gtest.h>

#include "devices/device_lifecycle.h"
#include "drivers/common/drv_clock.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/sko202.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Fixture for the RQ10+ driver. Its parameters are addressed with the SKO_ indices from sko202.h,
// as the driver uses that oven's tables.
class Rq10Test : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("RQ10+", RQ10_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
};

TEST_F(Rq10Test, TheOvenTablesOnItsOwnLine) {
    EXPECT_EQ(dev->paramCount, SKO_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 2);
    EXPECT_STREQ(Param(SKO_CALIB).label, L"Calib. const");
    EXPECT_EQ(Param(SKO_SET).val.d, 30.0);
    EXPECT_EQ(dev->link.baud, 9600u);
    EXPECT_EQ(dev->link.timeout, 2000u);
    EXPECT_EQ(dev->minInterval, 500);
    EXPECT_EQ(dev->interval, 500);
    // The driver has no validation step, so code that works on any device must test this pointer
    // before calling it.
    EXPECT_EQ(dev->ops.OpValidate, nullptr);
    DeviceInfo info{};
    ASSERT_EQ(RQ10_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"RQ10+");
    EXPECT_STREQ(info.title, L"Sample Concetrator");
    EXPECT_EQ(info.typeMask, static_cast<uint32_t>(DEVT_OVEN));
}

TEST_F(Rq10Test, IdentificationStopsTheUnaskedLinesFirst) {
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(RQ10_Identify(dev, model, second, firmware, serial), 1);
    // $TAOFF has to go first: an unasked temperature line arriving after $?IT could otherwise be
    // taken for its reply.
    EXPECT_EQ(sim->Received(), "$TAOFF\r$?IT\r$?IT\r");
    EXPECT_STREQ(model, L"RQ10+");
    EXPECT_STREQ(second, L"A");
    EXPECT_STREQ(firmware, L"1.2");
    EXPECT_STREQ(serial, L"77");
    // Fields absent from the reply come back as "n/a", and the SW prefix is removed from the
    // firmware.
    struct Case {
        const char* reply;
        const wchar_t *second, *firmware;
    } cases[] = {{"$RQ10+", L"n/a", L"n/a"}, {"$RQ10+ SW2.0", L"n/a", L"2.0"}};
    for (const Case& c : cases) {
        // The fault has no Times limit because the identification asks $?IT twice and both answers
        // must be the same.
        sim->SetFault("$?IT", DollarFault::Answer(c.reply));
        ASSERT_EQ(RQ10_Identify(dev, model, second, firmware, nullptr), 1) << c.reply;
        EXPECT_STREQ(model, L"RQ10+");
        EXPECT_STREQ(second, c.second);
        EXPECT_STREQ(firmware, c.firmware);
    }
    // A reply naming another model makes the identification return 0, which OpInit turns into
    // ERROR_FILE_INVALID.
    sim->SetFault("$?IT", DollarFault::Answer("$T02-41-SN1"));
    EXPECT_EQ(RQ10_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    EXPECT_EQ(RQ10_Identify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Rq10Test, InitStopsDebuggingAndReadsTheConstant) {
    sim->Set("calib", 0x0A1B2C3D);
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    // The first three commands belong to the identification. Init then sends $TAOFF again and
    // reads the constant; the count of 5 after OpDeinit shows that deinit adds nothing.
    EXPECT_EQ(Commands(), (Cmds{"$TAOFF", "$?IT", "$?IT", "$TAOFF", "$?CS"}));
    EXPECT_EQ(Param(SKO_CALIB).val.u, 0x0A1B2C3Du);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Commands().size(), 5u);
}

TEST_F(Rq10Test, ReadingsNeedTheirHeads) {
    // The rows depend on their order, because a failed read keeps the last good value: after 45.2,
    // both bad temperature replies still expect 45.2. Temperatures come in tenths, so 452 is 45.2.
    // A $N counts as a refusal (1) only for the set point; the other two readings treat it as
    // malformed (2).
    struct Case {
        int index;
        const char* command;
        const char* reply;
        int result;
        double value;
    } cases[] = {
        {SKO_TEMP, "$?TA", "$TA452", 0, 45.2}, {SKO_TEMP, "$?TA", "$452", 2, 45.2}, {SKO_TEMP, "$?TA", "$N", 2, 45.2},
        {SKO_SET, "$?TS", "$TS300", 0, 30.0},  {SKO_SET, "$?TS", "$N", 1, 30.0},    {SKO_SET, "$?TS", "$315", 2, 30.0},
        {SKO_CALIB, "$?CS", "$CS0000ABCD", 0, 0xABCD}, {SKO_CALIB, "$?CS", "$N", 2, 0xABCD},
        {SKO_CALIB, "$?CS", "$0000FFFF", 2, 0xABCD},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.command, DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(c.index), c.result) << c.reply;
        const ParamRecord& rec = Param(c.index);
        // The constant is held in the unsigned member and the temperatures in the double one, so
        // the index decides which to compare.
        EXPECT_NEAR(c.index == SKO_CALIB ? rec.val.u : rec.val.d, c.value, 1e-9) << c.reply;
        EXPECT_EQ(rec.status, static_cast<uint32_t>(c.result)) << c.reply;
    }
    // One reply fills two records: in "0312" the leading 03 is the error and the trailing 12 the
    // status, both hexadecimal. SKO_ERROR therefore has no query of its own, and reading it
    // returns 1.
    sim->SetFault("$?STA", DollarFault::Answer("$S0312").Times(1));
    EXPECT_EQ(Read(SKO_STATUS), 0) << "asked whatever the firmware";
    EXPECT_EQ(Param(SKO_STATUS).val.i, 0x12);
    EXPECT_EQ(Param(SKO_ERROR).val.u, 0x03u);
    EXPECT_EQ(Read(SKO_ERROR), 1);
    double value = 0, time = 0;
    EXPECT_EQ(RQ10_GetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_GT(time, 0);
}

TEST_F(Rq10Test, WritesAndActions) {
    EXPECT_EQ(Write(SKO_SET, 45.0), 0);
    EXPECT_EQ(sim->Received(), "$TS450\r");
    EXPECT_EQ(sim->Int("set"), 450);
    // Marks where the earlier traffic ends, so the check below sees only the bytes of the
    // constant.
    const size_t before = sim->Received().size();
    // The second's pause after the constant runs on the rule clock.
    FastRuleClock();
    const double t0 = DRV_NowMs();
    EXPECT_EQ(Write(SKO_CALIB, 0x1234), 0);
    EXPECT_GE(DRV_NowMs() - t0, DRV_Ms(1000));
    // The command ends with a carriage return, but the eight hexadecimal digits after it go out
    // without one.
    EXPECT_EQ(sim->Received().substr(before), "$CS\r00001234");
    EXPECT_EQ(sim->Int("calib"), 0x1234);
    // The rest on the real clock again: the unit's unasked lines keep to it,
    // so the links' waits know when the next one is due.
    fastClock.reset();
    sim->UseClock(nullptr);
    EXPECT_EQ(Write(SKO_TEMP, 1), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(Commands().back(), "$BEEP");
    // Debug mode makes the unit send unasked lines, so the test switches it off again before it
    // ends.
    EXPECT_EQ(RQ10_SetDebugMode(dev, 1), 0);
    EXPECT_EQ(Commands().back(), "$TAON");
    EXPECT_EQ(RQ10_SetDebugMode(dev, 0), 0);
}

}  // namespace
