// The GRESK and Z3150 drivers against the simulated dual-wavelength
// detector: two signals by two exchanges, "$H" as a refusal (and as the
// autozero mode), the older unit's fallback, and the lamp-led start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "devices/device_lifecycle.h"
#include "drivers/common/drv_clock.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Drives two related drivers through their operation tables against the simulated detector,
// checking results, records and the commands that reached the unit. The enumerators index
// dev->params for both drivers, so they must keep the order of the drivers' tables. A test sets
// the unit's state with sim->Set or replaces a reply with SetFault, runs an operation, and
// compares the commands framed since SetUp created the simulator. A fault with Times(1) covers one
// reply; without it the fault stays for later commands. Results recur throughout: 0 for done, 1
// for refused or not available, 2 for an unexpected reply.
enum {
    LAMP = 0, WL_A, WL_B, STATUS, LIFETIME, ABS_A, ABS_B, SAMPLE, REFERENCE, I_LAMP, I_MABS, I_AZERO, I_AZDELAY,
    D_LAMP, PARAM_COUNT
};

class GreskTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("GRESK", GRESK_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    int Init() { return dev->ops.OpInit(dev, &progress); }
    // Shared by the initiations and deinitiations of a test, so percent holds what the latest of
    // them reported.
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(GreskTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_EQ(dev->interval, 300);
    EXPECT_EQ(dev->minInterval, 300);
    // The two wavelengths share one label, and the suffix alone tells them apart.
    EXPECT_STREQ(Param(WL_B).label, L"Wavelength");
    EXPECT_STREQ(Param(WL_B).suf, L" B");
    EXPECT_STREQ(Param(ABS_A).suf, L" A");
    EXPECT_EQ(Param(ABS_A).flags, 0xB00u);
    EXPECT_EQ(Param(WL_A).max.d, 320.0);
    EXPECT_EQ(Param(SAMPLE).flags, 0x100701u);
    EXPECT_EQ(Param(I_LAMP).val.u, 1u);
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    DeviceInfo info{};
    ASSERT_EQ(GRESK_Info(nullptr, &info), 1);
    // Compares the first 19 characters only, the length of the quoted opening.
    EXPECT_EQ(std::wcsncmp(info.description, L"Gresk is a new type", 19), 0);
    EXPECT_NE(std::wcsstr(info.description, L"RS232 interface."), nullptr);
}

TEST_F(GreskTest, AbsorbanceIsWholeMauAndBusyIsARefusal) {
    sim->Set("lamp", 2);
    sim->Set("mode", 1);
    sim->SetFault("$?DA", DollarFault::Answer("$1234").Times(1));
    double a = 0, ta = 0, b = 0, tb = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &a, &ta, nullptr), 0);
    // The number is taken as it stands, with no decimal shift: "$1234" is 1234.0.
    EXPECT_EQ(a, 1234.0);
    sim->SetFault("$?DA", DollarFault::Answer("$H").Times(1));
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &a, nullptr, nullptr), 1);
    // A refusal leaves the caller's value as it was and marks the record's status instead, so a
    // caller has to check the result before using the value.
    EXPECT_EQ(a, 1234.0);
    EXPECT_EQ(Param(ABS_A).status, 1u);
    sim->Set("abs_b", 77);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &b, &tb, nullptr), 0);
    EXPECT_EQ(b, 77.0);
    EXPECT_GT(tb, ta) << "each wavelength carries the time of its own exchange";
    // Signals 2 and 3 are fetched with $?DS and $?DR; the expected 42.7 and 55.1 are the
    // simulator's own settings, as the test sets neither.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 2, &a, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(a, 42.7);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 3, &a, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(a, 55.1);
    EXPECT_EQ(Commands(), (Cmds{"$?DA", "$?DA", "$?DB", "$?DS", "$?DR"}));
    // Neither signal 4, which does not exist, nor a call with 0 as its second argument sends a
    // command; the count stays at the five exchanges listed above.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 4, &a, nullptr, nullptr), 1);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 1, &b, nullptr, nullptr), 0);
    EXPECT_EQ(Commands().size(), 5u);
}

TEST_F(GreskTest, ModeQueryReadsBusyAsAutozero) {
    struct Case {
        const char* reply;
        int result;
        int mode;
    } cases[] = {{"$A", 0, 1}, {"$N", 0, 0}, {"$H", 0, 3}, {"$T", 0, 2}, {"$X", 2, 2}};
    // The order of the cases matters: "$X" is unexpected and must leave the mode alone, so its
    // expected 2 is the value stored by "$T" just before.
    for (const Case& c : cases) {
        sim->SetFault("$?M", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(STATUS), c.result) << c.reply;
        EXPECT_EQ(Param(STATUS).val.i, c.mode) << c.reply;
    }
    // The same "$H" that counts as a mode in the status query is a refusal in the lifetime and
    // lamp queries.
    sim->SetFault("$?T", DollarFault::Answer("$H").Times(1));
    EXPECT_EQ(Read(LIFETIME), 1);
    sim->SetFault("$?L", DollarFault::Answer("$H").Times(1));
    EXPECT_EQ(Read(LAMP), 1);
    // An initiation or deinitiation choice has nothing to read from the unit, so the call gives 1.
    EXPECT_EQ(Read(D_LAMP), 1);
}

TEST_F(GreskTest, WritesAndActions) {
    sim->Set("lamp", 2);
    EXPECT_EQ(Write(WL_B, 254.4), 0);
    EXPECT_EQ(Write(WL_A, 199.0), 1) << "the simulated unit refuses the range's outside";
    EXPECT_EQ(Write(LAMP, 0), 0);
    // Wavelengths are sent in whole nanometres, 254.4 as 254. The 199 is in the list as well: the
    // driver passes it on and returns the unit's refusal.
    EXPECT_EQ(Commands(), (Cmds{"$WB254", "$WA199", "$LOFF"}));
    EXPECT_EQ(Write(STATUS, 1), 1);
    sim->SetFault("$MT", DollarFault::Answer("$H").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 1);
    // The three actions have indexes 0 to 2. Index 3 gives 0, and the last command is still the
    // $MT of the action before.
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(Commands().back(), "$MT");
    // An acknowledgement has to match: "$YES" is neither the expected answer nor "$H", so the
    // result is 2 and not 1.
    sim->SetFault("$Z", DollarFault::Answer("$YES").Times(1));
    EXPECT_EQ(dev->ops.OpAutozero(dev), 2);
}

TEST_F(GreskTest, OlderUnitIsFoundByItsLampReply) {
    sim->Set("old", 1);
    wchar_t model[64], second[64], firmware[64], serial[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    // The older unit gives no usable identity, so the driver asks for the lamp next and takes a
    // valid lamp reply as the sign of the model.
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?L"}));
    EXPECT_STREQ(model, L"RUD3073");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(serial, L"n/a");
    // The fallback needs a real lamp state. "$H" is not enough, and the failed identification also
    // leaves the device's id empty.
    sim->SetFault("$?L", DollarFault::Answer("$H"));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    sim->Set("old", 0);
    sim->SetFault("$?IT", DollarFault::Answer("$ZELM-A"));
    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Commands().size(), before + 2) << "a wrong reply gets no fallback";
}

TEST_F(GreskTest, WithoutTheLampChoiceInitiationOnlyLooks) {
    SetFlag(I_LAMP, 0);
    // Autozero is chosen but must not run: without I_LAMP initiation ends after the lamp query,
    // with neither $MA nor $Z.
    SetFlag(I_AZERO, 1);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT", "$?L"}));
    // Closes both ways to an identity, the query and the lamp fallback, so initiation has no unit
    // to go on with.
    sim->SetFault("$?IT", DollarFault::Silent());
    sim->SetFault("$?L", DollarFault::Answer("$X"));
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
}

TEST_F(GreskTest, InitSwitchesTheLampOnSetsTheModeAndZeroes) {
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 500);
    SetFlag(I_AZERO, 1);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(progress.percent, 100);
    const Cmds c = Commands();
    // Four opening commands, at least one lamp poll and two closing ones make seven; fewer would
    // make the slices below overlap or run out of range.
    ASSERT_GE(c.size(), 7u);
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 4), (Cmds{"$?IT", "$?IT", "$?L", "$LON"}));
    EXPECT_EQ(Cmds(c.end() - 2, c.end()), (Cmds{"$MA", "$Z"}));
    // Everything between the opening four and the closing two is lamp polling; with seven commands
    // that is index 4 alone.
    for (size_t i = 4; i + 2 < c.size(); ++i) EXPECT_EQ(c[i], "$?L");
    EXPECT_EQ(sim->Int("mode"), 1);

    sim->SetFault("$Z", DollarFault::Answer("$H"));
    EXPECT_EQ(Init(), 1) << "a refused autozero ends initiation";
}

TEST_F(GreskTest, LampThatNeverComesOnIsAwaitedFifteenSeconds) {
    // Fifteen seconds on the rule clock, most of the sleeps skipped.
    drvtest::FastClock clock(0.001);
    sim->Set("lamp_warmup_ms", -1);
    SetFlag(I_AZERO, 1);
    // The limits below are on the driver's clock: more than 15,000 ms must pass there, though the
    // test itself takes far less.
    const double t0 = DRV_NowMs();
    EXPECT_EQ(Init(), 0);
    const double took = DRV_NowMs() - t0;
    EXPECT_GT(took, 15000);
    EXPECT_LT(took, 17500);
    // A lamp that stays off is no error: initiation still returns 0 and reaches 100 percent, and
    // only the autozero is left out.
    EXPECT_EQ(progress.percent, 100);
    const Cmds c = Commands();
    EXPECT_EQ(c.back(), "$MA") << "no autozero while the lamp reads off";
    // Fifty looks in some 15,000 ms put them about 300 ms apart or closer, so a lamp that comes on
    // is noticed soon.
    EXPECT_GE(std::count(c.begin(), c.end(), "$?L"), 50);
}

TEST_F(GreskTest, DeinitTrustsTheLastLampRead) {
    SetFlag(D_LAMP, 1);
    // The simulator has not been asked yet and the record does not show a burning lamp, so D_LAMP
    // alone sends nothing.
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_TRUE(Commands().empty());
    sim->Set("lamp", 2);
    ASSERT_EQ(Read(LAMP), 0);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // The only $?L is the explicit read above. Deinitiation does not ask again, so it acts on the
    // record even if the unit has changed since.
    EXPECT_EQ(Commands(), (Cmds{"$?L", "$LOFF"}));
    EXPECT_EQ(progress.percent, 100);
}

TEST_F(GreskTest, BadLinesGiveTheLinkResultOrAnUnexpectedReply) {
    for (const auto& c : dollartest::StandardBadLines()) {
        sim->SetFault("$?WA", c.fault);
        EXPECT_EQ(Read(WL_A), c.result) << c.name;
        // Clears the fault and drains the line first; otherwise the read below could take a late
        // or split reply for its own.
        dollartest::Settle(*sim, dev);
        EXPECT_EQ(Read(WL_A), 0) << c.name;
        EXPECT_EQ(Param(WL_A).val.d, 254.0) << c.name;
    }
}

// Runs the second driver on its own simulator model, with the same record positions as above.
class Z3150Test : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("Z3150", Z3150_Create);
    }
};

TEST_F(Z3150Test, DiffersInIdentitySignalsAndMissingIndexes) {
    EXPECT_EQ(Param(SAMPLE).flags, 0x100001u);
    EXPECT_EQ(Param(STATUS).guit, 0u);
    // This driver leaves the validation entry empty, so code that works on any driver has to test
    // it before calling.
    EXPECT_EQ(dev->ops.OpValidate, nullptr);
    DeviceInfo info{};
    ASSERT_EQ(Z3150_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.version, L"3.2");
    EXPECT_NE(std::wcsstr(info.description, L"interface,\r\n  - this unit is an OEM aplication of GRESK"), nullptr);
    wchar_t model[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"Z3150");
    sim->SetFault("$?IT", DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    // The first query is the successful identification; the silent one is tried twice, and $?L
    // never follows.
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT", "$?IT"})) << "no fallback";

    ParamValue v{};
    // Writing the status gives 0 here, where the GRESK driver gives 1; in both cases a caller must
    // not take the result as proof that the unit was told.
    EXPECT_EQ(dev->ops.OpWrite(dev, STATUS, &v), 0);
    EXPECT_EQ(Commands().size(), 3u);

    sim->Set("lamp", 2);
    sim->Set("mode", 1);
    // Two different values, so that the signals below show which absorbance was really fetched.
    sim->Set("abs_a", 5);
    sim->Set("abs_b", 9);
    double value = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 9.0);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 3, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 5.0) << "any other signal is absorbance A";
    EXPECT_EQ(Commands().back(), "$?DA");
}

}  // namespace
