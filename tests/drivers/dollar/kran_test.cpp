// The KRAN driver against the simulated refractive-index detector: "$IGN"
// as a refusal, the set commands' formats, the status word in hexadecimal,
// a purge's elapsed time, and the lamp-less start-up and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <thread>

#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Indices in the order of the driver's table. UNUSED holds a place: without it I_AZERO and the
// names behind it would each be one too low. PARAM_COUNT comes out as 20 and is checked against
// the driver's own count.
enum {
    HEAT = 0, SET_TEMP, SOUND, POLARITY, PURGE, PURGE_TIME, FILTER, GAIN, AO_OFFSET, STATUS, ERROR_CODE, CONTROL,
    REF_INDEX, ACTUAL_TEMP, PURGE_ELAPSED, I_REMOTE, UNUSED, I_AZERO, I_AZDELAY, D_LOCAL, PARAM_COUNT
};

class KranTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("KRAN", KRAN_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // Initiation reports into the fixture's progress record, which the tests read afterwards to
    // see whether it came to 100.
    int Init() { return dev->ops.OpInit(dev, &progress); }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(KranTest, CreateFollowsTheTablesAndKeepsTheDroppedRecord) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 5);
    EXPECT_EQ(dev->interval, 140);
    EXPECT_EQ(dev->minInterval, 140);
    EXPECT_STREQ(Param(SET_TEMP).unit, L"\u00B0C");
    EXPECT_EQ(Param(SET_TEMP).flags, 0x2038ABu);
    EXPECT_EQ(Param(SET_TEMP).max.d, 95.5);
    EXPECT_EQ(Param(PURGE_TIME).val.u, 120u);
    EXPECT_EQ(Param(PURGE_TIME).min.u, 10u);
    EXPECT_EQ(Param(PURGE_TIME).max.u, 999u);
    // The dropped record still takes up index 16, with an empty label and no flags, so the records
    // behind it keep their numbers.
    EXPECT_EQ(Param(UNUSED).label[0], 0);
    EXPECT_EQ(Param(UNUSED).flags, 0u);
    EXPECT_STREQ(Param(I_AZERO).label, L"i_azero");
    EXPECT_STREQ(Param(D_LOCAL).label, L"d_local");
    EXPECT_EQ(Param(D_LOCAL).val.u, 1u);
    EXPECT_STREQ(dev->actions[1].label, L"Set measure mode");
}

TEST_F(KranTest, IgnoredRepliesAreRefusals) {
    // The reply is in thousandths, so 12345 reads as 12.345. Times(1) limits the planted answer to
    // one exchange.
    sim->SetFault("$?DI", DollarFault::Answer("$12345").Times(1));
    double value = 0;
    // The signal number does not matter to this driver: 7 here and 0 below both send "$?DI".
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 7, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 12.345);
    sim->SetFault("$?DI", DollarFault::Answer("$IGN").Times(1));
    // "$IGN" gives 1, marks the record's status and leaves the caller's value at the last reading.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), 1);
    EXPECT_EQ(value, 12.345);
    EXPECT_EQ(Param(REF_INDEX).status, 1u);
    sim->SetFault("$Z", DollarFault::Answer("$IGN").Times(1));
    EXPECT_EQ(dev->ops.OpAutozero(dev), 1);
    // The refusal has to be the whole line: one letter more makes it an unexpected reply, 2
    // instead of 1.
    sim->SetFault("$BEEP", DollarFault::Answer("$IGNX").Times(1));
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 2);
}

TEST_F(KranTest, SetCommandsFormatTheirValues) {
    sim->Set("control", 1);
    // The temperature goes out signed in hundredths with four digits, 95.5 as "+9550"; the offset
    // signed in tenths with three, -12.3 as "-123". Zero takes a plus sign, and the purge time is
    // padded, 45 to "045".
    struct Case {
        int index;
        double value;
        const char* sent;
    } cases[] = {
        {SET_TEMP, 95.5, "$ST+9550"}, {SET_TEMP, 35.0, "$ST+3500"}, {AO_OFFSET, -12.3, "$PO-123"},
        {AO_OFFSET, 0.0, "$PO+000"},  {AO_OFFSET, -50.0, "$PO-500"}, {HEAT, 1, "$HON"},
        {POLARITY, 0, "$POL0"},       {PURGE_TIME, 45, "$TPUR045"},  {FILTER, 3, "$RFILT3"},
        {GAIN, 2, "$GAIN2"},          {SOUND, 0, "$BPOFF"},          {PURGE, 0, "$PUROFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.index, c.value), 0) << c.sent;
        EXPECT_EQ(Commands().back(), c.sent);
    }
    const size_t before = Commands().size();
    // No set command exists for the status and no query for I_REMOTE: both calls give 1 before
    // anything goes out.
    EXPECT_EQ(Write(STATUS, 0), 1);
    EXPECT_EQ(Read(I_REMOTE), 1);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(KranTest, StatusWordIsHexadecimal) {
    sim->SetFault("$?STA", DollarFault::Answer("$8A").Times(1));
    EXPECT_EQ(Read(STATUS), 0);
    // 8 * 16 + 10 = 138. The one-digit "$6" below shows that the length of the word is not fixed.
    EXPECT_EQ(Param(STATUS).val.i, 138);
    sim->SetFault("$?STA", DollarFault::Answer("$6").Times(1));
    EXPECT_EQ(Read(STATUS), 0);
    EXPECT_EQ(Param(STATUS).val.i, 6);
    sim->Set("control", 1);
    ASSERT_EQ(Write(HEAT, 1), 0);
    EXPECT_EQ(Read(STATUS), 0);
    EXPECT_EQ(Param(STATUS).val.i & 8, 8) << "heating shows in the status word";
}

TEST_F(KranTest, PurgeShowsItsElapsedSeconds) {
    // The unit's clock is the test's: 1.2 s pass at once.
    sim->UseManualClock();
    sim->Set("control", 1);
    ASSERT_EQ(Write(PURGE_TIME, 120), 0);
    ASSERT_EQ(Write(PURGE, 1), 0);
    sim->AdvanceClock(1200);
    EXPECT_EQ(Read(PURGE), 0);
    EXPECT_EQ(Param(PURGE).val.u, 1u);
    EXPECT_EQ(Read(PURGE_ELAPSED), 0);
    // With 1.2 s gone of 120, these bounds take 1, 1.2 or 2 but would refuse the remaining time,
    // about 119.
    EXPECT_GE(Param(PURGE_ELAPSED).val.d, 1.0);
    EXPECT_LE(Param(PURGE_ELAPSED).val.d, 3.0);
    EXPECT_EQ(Read(STATUS), 0);
    // A running purge shows as the bit of value 2, next to the 8 that stands for heating.
    EXPECT_EQ(Param(STATUS).val.i & 2, 2);
}

TEST_F(KranTest, InitTakesRemoteSetsTheMeasureModeAndZeroes) {
    SetFlag(I_AZERO, 1);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(progress.percent, 100);
    // Identification asks twice, then control is queried and taken, the measure mode is set, and
    // the autozero comes last because I_AZERO is on.
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT", "$?CTRL", "$SOS", "$MI", "$Z"}));

    const size_t before = Commands().size();
    EXPECT_EQ(Init(), 0);
    const Cmds all = Commands();
    // The simulator keeps the remote control it was given in the first run, so the second skips
    // "$SOS" and repeats the rest.
    EXPECT_EQ(Cmds(all.begin() + static_cast<long>(before), all.end()),
              (Cmds{"$?IT", "$?IT", "$?CTRL", "$MI", "$Z"}))
        << "under remote control no takeover";
}

TEST_F(KranTest, RemoteRefusedThreeTimesEndsInitiation) {
    // Without Times the refusal stands for each attempt. After the third, initiation gives up and
    // "$MI" is not sent.
    sim->SetFault("$SOS", DollarFault::Answer("$IGN"));
    EXPECT_EQ(Init(), 1);
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT", "$?CTRL", "$SOS", "$SOS", "$SOS"}));
    sim->SetFault("$?CTRL", DollarFault::Silent());
    // A silent control query ends initiation with the link's timeout code, not with the 1 of a
    // refusal.
    EXPECT_EQ(Init(), 1460);
}

TEST_F(KranTest, WithoutRemoteTheMeasureModeIsStillSetAndStopSendsNothing) {
    SetFlag(I_REMOTE, 0);
    SetFlag(I_AZERO, 1);
    // The refused "$MI" does not fail initiation, but no "$Z" follows although I_AZERO is set.
    sim->SetFault("$MI", DollarFault::Answer("$N"));
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT", "$MI"}));
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // Still the three commands of the initiation: with I_REMOTE off the stop has no control to
    // give back, yet it reports 100 percent.
    EXPECT_EQ(Commands().size(), 3u);
    EXPECT_EQ(progress.percent, 100);

    SetFlag(I_REMOTE, 1);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Commands().back(), "$SOKB") << "the release is sent without asking first";
}

TEST_F(KranTest, BadLinesGiveTheLinkResultOrAnUnexpectedReply) {
    // The unit's number is in hundredths of a degree: 4000 is the 40.0 expected after each bad
    // line.
    sim->Set("set_temp", 4000);
    for (const auto& c : dollartest::StandardBadLines()) {
        sim->SetFault("$?ST", c.fault);
        EXPECT_EQ(Read(SET_TEMP), c.result) << c.name;
        // Each fault has to be over before the second read, which must then succeed and give the
        // unit's value again.
        dollartest::Settle(*sim, dev);
        EXPECT_EQ(Read(SET_TEMP), 0) << c.name;
        EXPECT_DOUBLE_EQ(Param(SET_TEMP).val.d, 40.0) << c.name;
    }
    // A missing device gives a different result by function: 1 for read and write, 0 for an
    // action, an invalid handle for initiation and autozero.
    EXPECT_EQ(KRAN_Read(nullptr, 0), 1);
    EXPECT_EQ(KRAN_Write(nullptr, 0, nullptr), 1);
    EXPECT_EQ(KRAN_Action(nullptr, 0), 0);
    EXPECT_EQ(KRAN_Init(nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(KRAN_Autozero(nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
