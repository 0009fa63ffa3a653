// The SELKOTE detector driver against the simulated detector.
#include <gtest/gtest.h>

#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/zelm.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Indices below 10 are the ZELM_ ones from zelm.h, and this driver's own follow them. D_LOCAL
// comes to 17, the last of the 18 parameters; the I_ entries steer init and the D_ entries belong
// to deinit.
enum { WAVELENGTH = 10, I_REMOTE, I_LAMP, I_MABS, I_AZERO, I_AZDELAY, D_LAMP, D_LOCAL };

// Fixture for the SELKOTE driver. The progress record is shared by all calls within one test, so a
// test must zero percent itself before checking a run that should stop short of 100.
class SelkoteTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("SELKOTE", SELKOTE_Create);
    }
    Cmds Since(size_t n) {
        const Cmds all = Commands();
        return Cmds(all.begin() + static_cast<long>(n), all.end());
    }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(SelkoteTest, TablesFollowTheZelmWithTheWavelengthAdded) {
    EXPECT_EQ(dev->paramCount, 18);
    EXPECT_EQ(dev->actionCount, 4);
    EXPECT_STREQ(dev->actions[3].label, L"Make a beep");
    EXPECT_STREQ(Param(WAVELENGTH).label, L"Wavelength");
    EXPECT_EQ(Param(WAVELENGTH).flags, 0x805u);
    EXPECT_STREQ(Param(ZELM_STATUS).guid, L"Lamp off");
    EXPECT_STREQ(Param(ZELM_CONTROL).guid, L"Keyboard");
    EXPECT_STREQ(Param(I_REMOTE).label, L"i_remote");
    EXPECT_EQ(Param(I_REMOTE).val.u, 1u);
    EXPECT_STREQ(Param(D_LOCAL).label, L"d_local");
    EXPECT_EQ(Param(D_LOCAL).val.u, 0u);
    EXPECT_EQ(dev->signalCount, 3);
    DeviceInfo info{};
    ASSERT_EQ(SELKOTE_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.version, L"1.9");
    wchar_t model[64], second[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"SELKOT");
    EXPECT_STREQ(second, L"F");
}

TEST_F(SelkoteTest, TheWavelengthMustBeADollarAndADigit) {
    // The cases run in order on one device, so each rejected reply must leave the 254 from the
    // first read until "$280" replaces it. A null reply lets the simulator answer for itself.
    struct Case {
        const char* reply;
        int result;
        double nm;
    } cases[] = {{nullptr, 0, 254}, {"$N", 2, 254}, {"$-5", 2, 254}, {"X280", 2, 254},
                 {"$280nm", 2, 254},  // a tail behind the digits: no wavelength
                 {"$280", 0, 280}};
    for (const Case& c : cases) {
        if (c.reply) sim->SetFault("$?WLFLT", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(dev->ops.OpRead(dev, WAVELENGTH), c.result) << (c.reply ? c.reply : "sim");
        EXPECT_EQ(Param(WAVELENGTH).val.d, c.nm);
        EXPECT_EQ(Param(WAVELENGTH).status, static_cast<uint32_t>(c.result));
        EXPECT_EQ(Commands().back(), "$?WLFLT");
    }
    // The preceding case left status 0, so a timeout written into the record would show here.
    sim->SetFault("$?WLFLT", DollarFault::Silent().Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev, WAVELENGTH), ERROR_TIMEOUT);
    EXPECT_EQ(Param(WAVELENGTH).status, 0u) << "the status is stored only after an exchange";
    EXPECT_EQ(SELKOTE_QueryWavelength(nullptr, 1, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SelkoteTest, InitNeverTakesControl) {
    // Even with the lamp step switched off, init still queries the lamp and sends $MA.
    SetFlag(I_LAMP, 0);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT", "$?L", "$MA"}));

    SetFlag(I_LAMP, 1);
    SetFlag(I_AZERO, 1);
    // The lamp wait runs on the rule clock, so the simulated warm-up need not pass in real time.
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 500);
    size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    Cmds c = Since(n);
    // The number of $?L polls depends on the warm-up, so only the fixed ends are compared: five
    // commands in front and two behind. At least seven are needed to keep those slices apart. The
    // autozero comes last, once the lamp is on.
    ASSERT_GE(c.size(), 7u);
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 5), (Cmds{"$?IT", "$?IT", "$?L", "$LON", "$?L"}));
    EXPECT_EQ(Cmds(c.end() - 2, c.end()), (Cmds{"$MA", "$Z"}));
    // I_REMOTE is 1 by default, yet neither control command may appear.
    for (const std::string& s : c) EXPECT_TRUE(s != "$SOS" && s != "$?CTRL") << s;

    sim->Set("lamp", 0);
    // Skip(1) lets the first lamp query through, so the silence hits the one inside the wait after
    // $LON. Init still goes on to $MA and returns 0.
    sim->SetFault("$?L", DollarFault::Silent().Skip(1).Times(1));
    n = Commands().size();
    progress.percent = 0;
    SetFlag(I_AZERO, 0);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(Since(n), (Cmds{"$?IT", "$?IT", "$?L", "$LON", "$?L", "$MA"}));
    EXPECT_LT(progress.percent, 100) << "a failed lamp query in the wait ends without Done";
    dollartest::Settle(*sim, dev);

    // Here the very first lamp query fails: init stops after it, sending neither $LON nor $MA, but
    // still returns 0.
    sim->SetFault("$?L", DollarFault::Silent().Times(1));
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(Since(n), (Cmds{"$?IT", "$?IT", "$?L"}));
    dollartest::Settle(*sim, dev);
    // A refused $LON, by contrast, is returned to the caller as 1.
    sim->SetFault("$LON", DollarFault::Answer("$N").Times(1));
    sim->Set("lamp", 0);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 1);
    sim->SetFault("$?IT", DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
    EXPECT_EQ(dev->ops.OpInit(nullptr, &progress), ERROR_INVALID_HANDLE);
}

TEST_F(SelkoteTest, DeinitSendsNothingAndActionsHaveNoControlSwitch) {
    // Both deinit options are switched on, so the empty command log proves that they have no
    // effect here.
    SetFlag(D_LAMP, 1);
    SetFlag(D_LOCAL, 1);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_TRUE(Commands().empty());
    // The actions end at index 3; index 4 is accepted with 0 and sends nothing.
    EXPECT_EQ(dev->ops.OpAction(dev, 4), 0);
    EXPECT_TRUE(Commands().empty());
    const char* expected[] = {"$Z", "$MA", "$MT", "$BEEP"};
    for (int i = 0; i < 4; ++i) {
        dev->ops.OpAction(dev, i);
        EXPECT_EQ(Commands().back(), expected[i]);
    }
    EXPECT_EQ(sim->Int("beeps"), 1);
    ParamValue v{};
    v.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev, ZELM_SOUND, &v), 0);
    EXPECT_EQ(Commands().back(), "$BPON");
    // The status cannot be written, and WAVELENGTH + 1 is I_REMOTE, a driver setting with nothing
    // to ask the detector; both return 1.
    EXPECT_EQ(dev->ops.OpWrite(dev, ZELM_STATUS, &v), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, WAVELENGTH + 1), 1);
    EXPECT_EQ(dev->ops.OpDeinit(nullptr, &progress), ERROR_INVALID_HANDLE);
}

}  // namespace
