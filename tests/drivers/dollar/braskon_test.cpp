// The BRASKON detector driver against the simulated detector.
#include <gtest/gtest.h>

#include "devices/comm_log.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/zelm.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// The base fixture must be set up before Start attaches the BRASKON driver to the simulator.
class BraskonTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("BRASKON", BRASKON_Create);
    }
    // The commands sent after the first n. Take n from Commands().size() just before the step
    // under test.
    Cmds Since(size_t n) {
        const Cmds all = Commands();
        return Cmds(all.begin() + static_cast<long>(n), all.end());
    }
};

TEST_F(BraskonTest, OneSignalAndItsOwnIdentity) {
    EXPECT_EQ(dev->paramCount, 17);
    EXPECT_EQ(dev->actionCount, 6);
    EXPECT_EQ(Param(ZELM_ERROR).flags, 0x805u);
    EXPECT_EQ(Param(ZELM_SAMPLE).flags, 0x100001u);
    EXPECT_EQ(Param(ZELM_REFERENCE).flags, 0x100001u);
    EXPECT_EQ(Param(ZELM_ABS).flags, 0x300B00u);
    // Must hold before the next line may index the signal list.
    ASSERT_EQ(dev->signalCount, 1) << "the absorbance alone";
    EXPECT_EQ(dev->signals[0].pidx, ZELM_ABS);
    EXPECT_EQ(dev->ops.OpValidate, nullptr);
    EXPECT_EQ(dev->link.logStyle, static_cast<uint32_t>(COMLOG_TEXT));
    DeviceInfo info{};
    ASSERT_EQ(BRASKON_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"BRASKON");
    EXPECT_STREQ(info.title, L"UV-VIS Detector");
    EXPECT_EQ(info.flags, 1u);

    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"BRASKON");
    EXPECT_STREQ(second, L"2");
    EXPECT_STREQ(firmware, L"1.4");
    EXPECT_STREQ(serial, L"0301");
    // A reply with the name alone still identifies the detector; each missing field is reported as
    // "n/a".
    sim->SetFault("$?IT", DollarFault::Answer("$BRASKON"));
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"BRASKON");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"n/a");
    EXPECT_STREQ(serial, L"n/a");
    // Another family member's name is refused: identification returns 0, and the start-up ends
    // with ERROR_FILE_INVALID.
    sim->SetFault("$?IT", DollarFault::Answer("$ZELM-A"));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
}

// Whatever the signal number, the driver sends the same query. The reply counts thousandths, so
// "$12345" reads as 12.345.
TEST_F(BraskonTest, EverySignalNumberAsksForTheAbsorbance) {
    for (uint32_t signal : {0u, 1u, 2u, 9u}) {
        sim->SetFault("$?DA", DollarFault::Answer("$12345").Times(1));
        double value = 0, time = 0;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, signal, &value, &time, nullptr), 0) << signal;
        EXPECT_EQ(Commands().back(), "$?DA") << signal;
        EXPECT_NEAR(value, 12.345, 1e-9) << signal;
        EXPECT_GT(time, 0) << signal;
    }
    struct Case {
        const char* reply;
        int result;
    } cases[] = {{"$RNG", 1}, {"$N", 1}, {"X1", 2}};
    // A refused or unreadable reply still fills in the value: it starts at 0 here and comes back
    // as 12.345, the last good reading from the loop above. The result code alone tells that the
    // reading is old.
    for (const Case& c : cases) {
        sim->SetFault("$?DA", DollarFault::Answer(c.reply).Times(1));
        double value = 0;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 2, &value, nullptr, nullptr), c.result) << c.reply;
        EXPECT_NEAR(value, 12.345, 1e-9) << c.reply;
    }
    // With 0 as the second argument the call succeeds without sending anything, so the command
    // count stays, and null outputs are accepted.
    const size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Commands().size(), n);
    EXPECT_EQ(BRASKON_GetSignal(nullptr, 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(BraskonTest, ReadAndWriteSwitchesAnswerMissingIndexesDifferently) {
    sim->SetFault("$?ERR", DollarFault::Answer("$17").Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev, ZELM_ERROR), 0);
    // The error reply is read as hexadecimal: "$17" becomes 0x17, which is 23, not 17.
    EXPECT_EQ(Param(ZELM_ERROR).val.u, 0x17u);
    // An index the driver has no command for gives 0 from a write or an action but 1 from a read.
    // The six actions are 0 to 5, so 6 is the first one past the end.
    const size_t n = Commands().size();
    ParamValue v{};
    EXPECT_EQ(dev->ops.OpWrite(dev, ZELM_STATUS, &v), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, ZELM_I_REMOTE), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 6), 0);
    EXPECT_EQ(Commands().size(), n) << "nothing sent";
    // A null device follows the same split: 0 for a write, 1 for a read.
    EXPECT_EQ(dev->ops.OpWrite(nullptr, 0, &v), 0);
    EXPECT_EQ(dev->ops.OpRead(nullptr, 0), 1);
    sim->Set("control", 1);
    // The value is appended to the command as digits, so 2 goes out as "$DLIMR2".
    v.u = 2;
    EXPECT_EQ(dev->ops.OpWrite(dev, ZELM_DRIFT, &v), 0);
    EXPECT_EQ(Commands().back(), "$DLIMR2");
    EXPECT_EQ(dev->ops.OpAction(dev, 5), 0);
    EXPECT_EQ(Commands().back(), "$BEEP");
}

TEST_F(BraskonTest, StartUpAndStopAreTheFamilySequences) {
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 300);
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    const Cmds c = Commands();
    // Six opening commands and a closing one make seven. The check also guards the range below,
    // which would run past the end of a shorter list.
    ASSERT_GE(c.size(), 7u);
    // Only the head and the last command are compared, so the number of commands between them is
    // left open.
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 6), (Cmds{"$?IT", "$?IT", "$?CTRL", "$SOS", "$?L", "$LON"}));
    EXPECT_EQ(c.back(), "$MA");
    const size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // The stop sequence is compared in full, and giving up control at its end leaves the
    // simulator's control at 0.
    EXPECT_EQ(Since(n), (Cmds{"$?CTRL", "$?L", "$SOKB"}));
    EXPECT_EQ(sim->Int("control"), 0);
}

}  // namespace
