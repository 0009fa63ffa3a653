// The SKO202 column oven driver against the simulated oven.
#include <gtest/gtest.h>

#include <cwchar>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// These are indexes into the driver's parameter table, so their order must match it. An index
// beyond the table, such as 7, reads as 1.
enum { SET, TEMP, STATUS, ERR, CALIB };

class Sko202Test : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("SKO202", SKO202_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // The driver learns the firmware only by identifying, so setting the simulator's number alone
    // would not change its behaviour.
    void Identify(int firmware) {
        sim->Set("firmware", firmware);
        ASSERT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    }
};

TEST_F(Sko202Test, CreateKeepsTheCalibrationContract) {
    EXPECT_EQ(dev->link.baud, 2400u);
    EXPECT_EQ(dev->link.timeout, 3000u);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_OVEN));
    EXPECT_STREQ(Param(CALIB).label, L"Calib. const");
    EXPECT_EQ(Param(CALIB).type, static_cast<uint32_t>(DVT_UINT));
    EXPECT_TRUE(Param(CALIB).flags & DPF_RECORDED);
    EXPECT_EQ(Param(SET).val.d, 30.0);
    EXPECT_EQ(Param(SET).max.d, 99.9);
    EXPECT_STREQ(Param(SET).unit, L"\u00B0C");
    // A panel period below 200 is raised to 200 and a longer one is kept. The raise does not count
    // as a correction in the result, which is still 1.
    dev->panelPeriod1 = 125;
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_EQ(dev->panelPeriod1, 200u);
    dev->panelPeriod1 = 300;
    dev->ops.OpValidate(dev, -1);
    EXPECT_EQ(dev->panelPeriod1, 300u);
}

// The reply is split at the hyphens: T02 is the model, 41 the firmware, and the serial number
// loses its SN. Fields that are absent come back as n/a, but a model other than T02 fails the
// identification.
TEST_F(Sko202Test, IdentificationAndFirmwareGate) {
    sim->SetFault("$IT", DollarFault::Answer("$T02-41-SN1234"));
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"T02");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"41");
    EXPECT_STREQ(serial, L"1234");
    EXPECT_EQ(Commands(), (Cmds{"$IT", "$IT"}));

    sim->SetFault("$IT", DollarFault::Answer("$T02"));
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(model, L"T02");
    EXPECT_STREQ(firmware, L"n/a");
    // Skip(1) lets the first of the two $IT queries pass and spoils only the second.
    sim->SetFault("$IT", DollarFault::Answer("$T03-41").Skip(1).Times(1));
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0) << "only the second reply counts";
    EXPECT_EQ(dev->id[0], 0);
}

// $TAOFF goes out on firmware 41 but not on 39, and a status read on 39 returns 0 without any
// query. Both starts read the calibration constant last.
TEST_F(Sko202Test, InitStopsDebuggingOnNewFirmwareAndReadsTheConstant) {
    sim->Set("firmware", 41);
    sim->Set("calib", 0x0A1B2C3D);
    sim->Set("debug", 1);
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(Commands(), (Cmds{"$IT", "$IT", "$TAOFF", "$?CS"}));
    EXPECT_EQ(sim->Int("debug"), 0);
    EXPECT_EQ(Param(CALIB).val.u, 0x0A1B2C3Du);

    sim->Set("firmware", 39);
    // The log is not emptied between the two starts, so its length is taken here and only what
    // follows is compared.
    const size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    const Cmds all = Commands();
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(n), all.end()), (Cmds{"$IT", "$IT", "$?CS"}));
    EXPECT_EQ(Read(STATUS), 0);
    EXPECT_EQ(Commands().size(), all.size()) << "no status query on firmware 39";
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Commands().size(), all.size());
}

// Replies are in tenths: $305 is 30.5 and $-12 is -1.2. A missing dollar sign gives 2 and a
// refusal 1, and both still hand out the last good value, so those rows expect the -1.2 of the row
// before. A dollar sign alone counts as a valid zero.
TEST_F(Sko202Test, TemperatureReplies) {
    struct Case {
        const char* reply;
        int result;
        double value;
    } cases[] = {{"$305", 0, 30.5}, {"$-12", 0, -1.2}, {"305", 2, -1.2}, {"$N", 1, -1.2}, {"$", 0, 0}};
    for (const Case& c : cases) {
        sim->SetFault("$?TA", DollarFault::Answer(c.reply).Times(1));
        double value = 0;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), c.result) << c.reply;
        EXPECT_NEAR(value, c.value, 1e-9) << c.reply;
        EXPECT_EQ(Param(TEMP).status, static_cast<uint32_t>(c.result)) << c.reply;
    }
    sim->Set("set", 455);
    EXPECT_EQ(Read(SET), 0);
    EXPECT_NEAR(Param(SET).val.d, 45.5, 1e-9);
    sim->SetFault("$?TS", DollarFault::Answer("$N").Times(1));
    EXPECT_EQ(Read(SET), 1);
    EXPECT_NEAR(Param(SET).val.d, 45.5, 1e-9);
}

// The temperature goes out as three digits of tenths, padded with zeros: 5.5 becomes 055, and
// 0.04, less than half a tenth, becomes 000. The raw bytes are compared, which also proves that
// these writes cause no other traffic.
TEST_F(Sko202Test, SetTemperatureFormats) {
    struct Case {
        double value;
        const char* sent;
    } cases[] = {{99.9, "$T999\r"}, {0.04, "$T000\r"}, {5.5, "$T055\r"}, {30.0, "$T300\r"}};
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ(Write(SET, c.value), 0) << c.sent;
        expected += c.sent;
    }
    EXPECT_EQ(sim->Received(), expected);
    EXPECT_EQ(sim->Int("set"), 300);
    sim->SetFault("$T", DollarFault::Answer("$N").Times(1));
    EXPECT_EQ(Write(SET, 40), 1);
    // The measured temperature and the error byte cannot be written, so both answer 1.
    EXPECT_EQ(Write(TEMP, 40), 1);
    EXPECT_EQ(Write(ERR, 1), 1);
}

TEST_F(Sko202Test, StatusAndErrorBytes) {
    // Without this the status query might not be sent at all, as on firmware 39, and the prepared
    // replies would go unused.
    Identify(41);
    // The first hexadecimal pair is the error byte and the second the status, so $S0312 gives
    // error 03 and status 12. After a refusal or a wrong letter both keep the values of the row
    // before, and only the record's status follows the result.
    struct Case {
        const char* reply;
        int result;
        int status;
        uint32_t error;
    } cases[] = {{"$S0312", 0, 0x12, 0x03}, {"$S2000", 0, 0, 0x20}, {"$S0800", 0, 0, 0x08},
                 {"$N", 1, 0, 0x08},        {"$X0312", 2, 0, 0x08}};
    for (const Case& c : cases) {
        sim->SetFault("$?STA", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(STATUS), c.result) << c.reply;
        EXPECT_EQ(Param(STATUS).val.i, c.status) << c.reply;
        EXPECT_EQ(Param(ERR).val.u, c.error) << c.reply;
        EXPECT_EQ(Param(ERR).status, static_cast<uint32_t>(c.result)) << c.reply;
    }
    // The error byte has no query of its own; it is filled by reading the status.
    EXPECT_EQ(Read(ERR), 1);
}

TEST_F(Sko202Test, CalibrationConstantReadAndWritten) {
    // The eight hexadecimal digits are accepted with or without CS in front. A refusal or a
    // malformed reply leaves the constant as it was.
    struct Case {
        const char* reply;
        int result;
        uint32_t value;
    } cases[] = {{"$CS0A1B2C3D", 0, 0x0A1B2C3D}, {"$0A1B2C3D", 0, 0x0A1B2C3D}, {"$N", 1, 0x0A1B2C3D},
                 {"CS12", 2, 0x0A1B2C3D}};
    for (const Case& c : cases) {
        sim->SetFault("$?CS", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(CALIB), c.result) << c.reply;
        EXPECT_EQ(Param(CALIB).val.u, c.value) << c.reply;
    }
    sim->ClearFaults();
    const size_t before = sim->Received().size();
    FastRuleClock();
    // The write must take at least a second on the driver's clock, so both sides of the comparison
    // use that clock and its scaling, not real time.
    const double t0 = DRV_NowMs();
    EXPECT_EQ(Write(CALIB, 0x1234), 0);
    EXPECT_GE(DRV_NowMs() - t0, DRV_Ms(1000));
    // The constant is written in two parts: the command with its carriage return, then eight
    // hexadecimal digits with no terminator.
    EXPECT_EQ(sim->Received().substr(before), "$CS\r00001234");
    EXPECT_EQ(sim->Int("calib"), 0x1234);
    EXPECT_EQ(Read(CALIB), 0);
    EXPECT_EQ(Param(CALIB).val.u, 0x1234u);

    sim->SetFault("$CS", DollarFault::Answer("$N").Times(1));
    const size_t n = sim->Received().size();
    // A refused prompt gives 2 here, not the 1 that a refused set temperature gives.
    EXPECT_EQ(Write(CALIB, 0x99), 2);
    EXPECT_EQ(sim->Received().substr(n), "$CS\r") << "no digits without the prompt";
}

TEST_F(Sko202Test, ActionsAndMissingIndexes) {
    // All three actions succeed, but only two commands appear in the log: one action sends
    // nothing.
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    EXPECT_EQ(Commands(), (Cmds{"$BEEP", "$TST"}));
    EXPECT_EQ(sim->Int("beeps"), 1);
    EXPECT_EQ(sim->Int("tests"), 1);
    EXPECT_EQ(Read(7), 1);
    EXPECT_EQ(dev->ops.OpRead(nullptr, 0), 1);
    EXPECT_EQ(dev->ops.OpWrite(nullptr, 0, nullptr), 1);
    EXPECT_EQ(SKO202_GetSignal(nullptr, 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
