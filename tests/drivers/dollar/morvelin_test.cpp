// The MORVELIN driver against the simulated variable-wavelength detector:
// identification and model check, the start-up waits for lamp and ready
// state, the secondary lamp by model, the set commands' formats and the
// replies that make the driver do more (status 9, "$RNG").
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Indices in the order of the driver's table; PARAM_COUNT comes out as 24 and is compared with the
// driver's own count, so a record added there without a name here fails the first test.
enum {
    TYPE = 0, LAMP, SEC_CONTROL, SEC_LAMP, SOUND, DRIFT, FILTER, AO_OFFSET, WAVELENGTH, STATUS, ERROR_CODE,
    LIFETIME, CONTROL, ABS, SAMPLE, REFERENCE, T_EABS, I_REMOTE, I_LAMP, I_MABS, I_AZERO, I_AZDELAY, D_LAMP,
    D_LOCAL, PARAM_COUNT
};

class MorvelinTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("MORVELIN", MORVELIN_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    int Init() { return dev->ops.OpInit(dev, &progress); }
    // The commands sent from a given position on. The start is cut to the list's length, so too
    // few commands give an empty list instead of an iterator past the end. Initiation tests pass 2
    // to skip the two "$?IT".
    Cmds Since(size_t from) {
        const Cmds c = Commands();
        return Cmds(c.begin() + static_cast<long>(std::min(from, c.size())), c.end());
    }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(MorvelinTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 8);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->link.baud, 9600u);
    EXPECT_STREQ(Param(SEC_CONTROL).label, L"Control of sec. lamp");
    EXPECT_EQ(Param(AO_OFFSET).flags, 0x20388Bu);
    EXPECT_EQ(Param(AO_OFFSET).min.d, -50.0);
    EXPECT_EQ(Param(WAVELENGTH).val.d, 254.0);
    EXPECT_EQ(Param(WAVELENGTH).max.d, 800.0);
    EXPECT_EQ(Param(FILTER).val.u, 1u);
    EXPECT_EQ(Param(SAMPLE).flags, 0x100701u);
    EXPECT_STREQ(dev->actions[4].label, L"Zero analog offset output");
    EXPECT_NE(dev->ops.OpValidate, nullptr);
    EXPECT_NE(dev->ops.OpEvent, nullptr);
    DeviceInfo info{};
    ASSERT_EQ(MORVELIN_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.version, L"3.9");
    EXPECT_EQ(MORVELIN_Create(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(MorvelinTest, IdentificationSetsTheModelOnlyWithoutSecondOutput) {
    // The first and last rows differ in the serial number only, "SN77" and "SNA7", and that alone
    // turns the type from 1 to 0 while the second field stays "B": the type is not taken from the
    // second field. A bare "$MORVELIN" gives "n/a" and type 0.
    struct Case {
        const char* reply;
        const wchar_t* second;
        uint32_t type;
    } cases[] = {
        {"$MORVELIN-B-SW2.1-SN77", L"B", 1},
        {"$MORVELIN-A-SW2.1-SN77", L"A", 0},
        {"$MORVELIN", L"n/a", 0},
        {"$MORVELIN-B-SW2.1-SNA7", L"B", 0},
    };
    for (const Case& c : cases) {
        sim->SetFault("$?IT", DollarFault::Answer(c.reply));
        // 7 is no model, so it shows both whether the record was written and what was put there.
        SetFlag(TYPE, 7);
        wchar_t model[64], second[64];
        ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, nullptr, nullptr), 1) << c.reply;
        EXPECT_STREQ(model, L"MORVELIN");
        EXPECT_STREQ(second, c.second) << c.reply;
        EXPECT_EQ(Param(TYPE).val.u, 7u) << "a caller that wants the second field leaves the model";
        // The same reply, now without a buffer for the second field: this form of the call writes
        // the model record.
        ASSERT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(Param(TYPE).val.u, c.type) << c.reply;
    }
    sim->SetFault("$?IT", DollarFault::Answer("$ZELM-A"));
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(MorvelinTest, InitiationRefusesTheOtherModel) {
    // The simulated unit is a model A, type 0, until told otherwise, so configuring 1 makes a
    // mismatch. Initiation stops after the two identification queries, and the configured type is
    // still there afterwards.
    SetFlag(TYPE, 1);
    EXPECT_EQ(Init(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT"}));
    EXPECT_EQ(Param(TYPE).val.u, 1u);
    sim->SetFault("$?IT", DollarFault::Silent());
    // A unit that does not answer fails as not identified; the link's timeout code is not passed
    // on here.
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
    EXPECT_EQ(Param(TYPE).val.u, 1u);
}

TEST_F(MorvelinTest, InitTakesRemoteWaitsForLampAndReadyAndSetsTheSecondaryLamp) {
    FastRuleClock();
    // Warm-up and calibration take time on purpose: with a lamp and a unit that are ready at once,
    // the polling counted below would not be seen.
    sim->Set("lamp_warmup_ms", 400);
    sim->Set("calib_ms", 2000);
    // Manual control with the lamp on, which has to come out as "$ASOFF" followed by "$LSON".
    SetFlag(SEC_CONTROL, 0);
    SetFlag(SEC_LAMP, 1);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(progress.percent, 100);
    const Cmds c = Since(2);
    // The comparison below takes the first four commands by iterator, so a shorter list has to
    // stop the test here.
    ASSERT_GE(c.size(), 8u);
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 4), (Cmds{"$?CTRL", "$SOS", "$?L", "$LON"}));
    size_t i = 4;
    while (i < c.size() && c[i] == "$?L") ++i;
    // i starts at 4, behind "$LON", so more than 5 means at least two lamp queries after the lamp
    // was switched on.
    EXPECT_GT(i, 5u) << "the lamp is polled until it reads on";
    const size_t firstStatus = i;
    while (i < c.size() && c[i] == "$?STA") ++i;
    EXPECT_GT(i, firstStatus + 1) << "the optical calibration is waited out";
    // The status run above stops at "$ASOFF", so the "$?STA" in this tail belongs to a second
    // ready wait, made after the secondary lamp was set and before the measure mode.
    EXPECT_EQ(Cmds(c.begin() + static_cast<long>(i), c.end()), (Cmds{"$ASOFF", "$LSON", "$?STA", "$MA"}));
    EXPECT_EQ(sim->Int("sec_lamp"), 1);
    EXPECT_EQ(sim->Int("mode"), 4);
}

TEST_F(MorvelinTest, WithoutRemoteOnlyTheSecondaryLampOfModelAIsSet) {
    SetFlag(I_REMOTE, 0);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(progress.percent, 100);
    // No control query, lamp, status or mode command is sent. The two that remain show the default
    // settings: automatic control on, secondary lamp off.
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT", "$ASON", "$LSOFF"}));

    // Unit and configured type change together, otherwise initiation would end with the model
    // mismatch before it came to the lamp.
    sim->Set("model", 1);
    SetFlag(TYPE, 1);
    const size_t before = Commands().size();
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(Since(before), (Cmds{"$?IT", "$?IT"}));
}

TEST_F(MorvelinTest, ErrorConditionDuringTheReadyWaitFailsInitiation) {
    // Control and lamp are already as wanted, so neither "$SOS" nor "$LON" is sent and the fourth
    // command is the first status query.
    sim->Set("control", 1);
    sim->Set("lamp", 2);
    sim->Set("error", 0x4A);
    // The ready wait does not go on polling once the unit reports an error: it reads the code,
    // keeps it in the record and fails before the secondary lamp is set.
    EXPECT_EQ(Init(), ERROR_INVALID_DATA);
    EXPECT_EQ(Since(2), (Cmds{"$?CTRL", "$?L", "$?STA", "$?ERR"}));
    EXPECT_EQ(Param(ERROR_CODE).val.u, 0x4Au);

    sim->Set("error", 0);
    sim->SetFault("$?STA", DollarFault::Silent().Times(1));
    // A silent status query in this first wait ends initiation with the link's timeout code. In
    // the second wait, tested next, it does not.
    EXPECT_EQ(Init(), 1460);
}

TEST_F(MorvelinTest, FailedStatusInTheSecondWaitStillRunsModeAndAutozero) {
    sim->Set("control", 1);
    sim->Set("lamp", 2);
    SetFlag(I_AZERO, 1);
    // Skip(1) lets the status query of the first wait through and silences the one after the
    // secondary lamp.
    sim->SetFault("$?STA", DollarFault::Silent().Skip(1).Times(1));
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(Since(2), (Cmds{"$?CTRL", "$?L", "$?STA", "$ASON", "$LSOFF", "$?STA", "$MA", "$Z"}));
    EXPECT_EQ(progress.percent, 100) << "the autozero ends with Done";

    SetFlag(I_AZERO, 0);
    // Reset by hand because the run above left 100. Without the autozero nothing after the failed
    // wait brings it there, although initiation still gives 0.
    progress.percent = 0;
    sim->SetFault("$?STA", DollarFault::Silent().Skip(1).Times(1));
    EXPECT_EQ(Init(), 0);
    EXPECT_NE(progress.percent, 100);
}

TEST_F(MorvelinTest, DeinitPutsTheSecondaryLampBackToAutomatic) {
    sim->Set("control", 1);
    sim->Set("lamp", 2);
    // D_LAMP adds the lamp query and "$LOFF". They go out before "$SOKB", which gives control back
    // to the keypad and has to come last.
    SetFlag(D_LAMP, 1);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Commands(), (Cmds{"$?CTRL", "$ASON", "$?L", "$LOFF", "$SOKB"}));
    EXPECT_EQ(progress.percent, 100);
    const size_t before = Commands().size();
    // The release above left the unit under keypad control, so this stop ends after its first
    // query and still gives 0.
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Since(before), (Cmds{"$?CTRL"})) << "under keypad control nothing more is sent";
}

TEST_F(MorvelinTest, SetCommandsFormatTheirValues) {
    sim->Set("control", 1);
    // The wavelength is sent in whole nanometres, 600.4 as "600". The offset goes out signed in
    // hundredths with four digits: -12.5 becomes "-1250", and zero takes a plus sign.
    struct Case {
        int index;
        double value;
        const char* sent;
    } cases[] = {
        {WAVELENGTH, 254.0, "$WLG254"}, {WAVELENGTH, 600.4, "$WLG600"}, {AO_OFFSET, -12.5, "$PO-1250"},
        {AO_OFFSET, 0.0, "$PO+0000"},   {AO_OFFSET, 50.0, "$PO+5000"},  {DRIFT, 2, "$DLIMR2"},
        {FILTER, 0, "$RFILT0"},         {SOUND, 0, "$BPOFF"},           {SEC_CONTROL, 1, "$ASON"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.index, c.value), 0) << c.sent;
        EXPECT_EQ(Commands().back(), c.sent);
    }
    sim->SetFault("$?AOFS", DollarFault::Answer("$-1250").Times(1));
    EXPECT_EQ(Read(AO_OFFSET), 0);
    // Reading uses the same hundredths: -1250 comes back as -12.5.
    EXPECT_EQ(Param(AO_OFFSET).val.d, -12.5);
    const size_t before = Commands().size();
    EXPECT_EQ(Write(TYPE, 1), 1);
    EXPECT_EQ(Write(STATUS, 1), 1);
    EXPECT_EQ(Read(TYPE), 1);
    EXPECT_EQ(Read(T_EABS), 1);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(MorvelinTest, ModelBSendsNoSecondaryLampCommands) {
    SetFlag(TYPE, 1);
    const size_t before = Commands().size();
    // Model B has no command for the secondary lamp, but the calls give 0 and not the 1 of a
    // record without a command, so a caller that goes through the records sees no failure.
    EXPECT_EQ(Read(SEC_CONTROL), 0);
    EXPECT_EQ(Read(SEC_LAMP), 0);
    EXPECT_EQ(Write(SEC_CONTROL, 1), 0);
    EXPECT_EQ(Write(SEC_LAMP, 0), 0);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(MorvelinTest, StatusNineReadsTheErrorCodeAtOnce) {
    sim->SetFault("$?STA", DollarFault::Answer("$9").Times(1));
    sim->SetFault("$?ERR", DollarFault::Answer("$4A").Times(1));
    EXPECT_EQ(Read(STATUS), 0);
    // The error query belongs to the same read: one call sends both commands and fills two
    // records.
    EXPECT_EQ(Commands(), (Cmds{"$?STA", "$?ERR"}));
    EXPECT_EQ(Param(STATUS).val.i, 9);
    EXPECT_EQ(Param(ERROR_CODE).val.u, 0x4Au);
    sim->SetFault("$?STA", DollarFault::Answer("$9").Times(1));
    sim->SetFault("$?ERR", DollarFault::Silent().Times(1));
    EXPECT_EQ(Read(STATUS), 0) << "the error query's result is not the status query's";
}

TEST_F(MorvelinTest, AbsorbanceOverRangeIsFlaggedUntilTheNextNumber) {
    sim->SetFault("$?DA", DollarFault::Answer("$12345").Times(1));
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 12.345);
    sim->SetFault("$?DA", DollarFault::Answer("$RNG").Times(1));
    // "$RNG" fails the reading and sets T_EABS, but the caller's value stays at 12.345. A caller
    // that ignores the result would take the old number for a new one.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 1);
    EXPECT_EQ(value, 12.345);
    EXPECT_EQ(Param(T_EABS).val.u, 1u);
    sim->SetFault("$?DA", DollarFault::Answer("$N").Times(1));
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 1);
    EXPECT_EQ(Param(T_EABS).val.u, 1u) << "\"$N\" leaves the flag";
    sim->SetFault("$?DA", DollarFault::Answer("$-20").Times(1));
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    // -20 thousandths. A number, even a negative one, is what clears the flag.
    EXPECT_EQ(value, -0.02);
    EXPECT_EQ(Param(T_EABS).val.u, 0u);

    // Sample and reference are asked for each time; mode 0 only reports.
    sim->SetFault("$?DS", DollarFault::Answer("$421").Times(1));
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, nullptr, nullptr), 0);
    // Sample and reference come in tenths, 421 as 42.1, not in the thousandths of the absorbance.
    EXPECT_DOUBLE_EQ(value, 42.1);
    sim->SetFault("$?DR", DollarFault::Answer("$RNG").Times(1));
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 2, &value, nullptr, nullptr), 1);
    const size_t before = Commands().size();
    // The first argument is the mode: with 0 the call gives 0 and sends nothing. Signal 3 below
    // does not exist and gives 1 even in mode 1.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 1, &value, nullptr, nullptr), 0);
    EXPECT_EQ(Commands().size(), before);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 3, &value, nullptr, nullptr), 1);
}

TEST_F(MorvelinTest, ValidateLimitsTheWavelengthAndLightsTheSecondaryLamp) {
    SetFlag(TYPE, 1);
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    // The model sets the wavelength limit, 600 for type 1 and 800 for type 0, so it has to be
    // validated again after the type changes.
    EXPECT_EQ(Param(WAVELENGTH).max.d, 600.0);
    SetFlag(TYPE, 0);
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_EQ(Param(WAVELENGTH).max.d, 800.0);

    // The lamp record is switched on when control is manual and the wavelength is long enough: 450
    // lights it and 420 does not. Under automatic control 450 leaves it off.
    struct Case {
        double nm;
        uint32_t control, lit;
    } cases[] = {{450.0, 0, 1}, {420.0, 0, 0}, {450.0, 1, 0}};
    for (const Case& c : cases) {
        dev->params[WAVELENGTH].val.d = c.nm;
        SetFlag(SEC_CONTROL, c.control);
        SetFlag(SEC_LAMP, 0);
        EXPECT_EQ(dev->ops.OpValidate(dev, WAVELENGTH), 1);
        EXPECT_EQ(Param(SEC_LAMP).val.u, c.lit) << c.nm << " " << c.control;
    }
    // Validation changes records and sends nothing, so the lamp itself does not follow until the
    // record is written.
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(MORVELIN_Validate(nullptr, -1), 1);
}

TEST_F(MorvelinTest, AllLampsEventSwitchesOnlyTheMainLamp) {
    // With DEVE_QUERY the call answers whether the event is handled, 1 for the lamps and 0 for
    // stop or pause, and sends nothing: the "$LOFF" at the end is the single command.
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_QUERY | DEVE_LAMPS, 0), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_QUERY | DEVE_STOPPAUSE, 0), 0);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_STOPPAUSE, 0), 0);
    sim->SetFault("$LOFF", DollarFault::Answer("$N"));
    // The unit refuses "$LOFF" here, yet the result is 1: it says that the event was handled, not
    // that the lamp went out.
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_LAMPS, 0), 1);
    EXPECT_EQ(Commands(), (Cmds{"$LOFF"}));
}

TEST_F(MorvelinTest, AllLampsEventJoinsTheWorkersQueue) {
    // The fixture's port is closed first, because this test goes through DEV_Open instead of
    // talking over the link directly.
    ASSERT_EQ(COM_CloseLinkPort(&dev->link), 0);
    ASSERT_EQ(DEV_Open(dev), 0);
    sim->Set("control", 1);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_LAMPS, 1), 1);
    // The event call may return before its command is sent, so the list is read only after one
    // command has arrived.
    ASSERT_TRUE(sim->WaitForCommands(1));
    EXPECT_EQ(Commands(), (Cmds{"$LON"}));
    DEV_Close(dev);
}

TEST_F(MorvelinTest, ActionsSendTheirCommands) {
    sim->Set("control", 1);
    sim->Set("lamp", 2);
    // The place in this list is the action's index. The loop looks at the last command sent and
    // not at the result, since the unit may refuse some of them in this order.
    const char* expected[] = {"$Z", "$MA", "$MT", "$OPCAL", "$RSTO", "$SOS", "$SOKB", "$BEEP"};
    for (int i = 0; i < 8; ++i) {
        dev->ops.OpAction(dev, i);
        EXPECT_EQ(Commands().back(), expected[i]);
    }
    const size_t before = Commands().size();
    // 8 is one past the last action: the result is 0 and nothing is sent.
    EXPECT_EQ(dev->ops.OpAction(dev, 8), 0);
    EXPECT_EQ(Commands().size(), before);
    // The loop sent "$MT" after "$MA", which took the unit out of the mode an autozero needs.
    EXPECT_EQ(dev->ops.OpAutozero(dev), 1) << "the simulated unit refuses an autozero outside ABS mode";
}

TEST_F(MorvelinTest, BadLinesGiveTheLinkResultOrAnUnexpectedReply) {
    for (const auto& c : dollartest::StandardBadLines()) {
        sim->SetFault("$?WLG", c.fault);
        EXPECT_EQ(Read(WAVELENGTH), c.result) << c.name;
        // Even an overlong line has to leave a terminated text of at most 1024 characters in the
        // receive buffer.
        EXPECT_LE(std::strlen(dev->link.rxText), 1024u) << c.name;
        dollartest::Settle(*sim, dev);
        EXPECT_EQ(Read(WAVELENGTH), 0) << c.name << ": the next exchange is clean";
        EXPECT_EQ(Param(WAVELENGTH).val.d, 254.0) << c.name;
    }
}

}  // namespace
