// The ZANTO pump driver against the simulated pump.
#include <gtest/gtest.h>

#include <cwchar>

#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Tests a pump driver through its operation table and its exported functions, against a simulator
// that logs the commands it gets. The enumerators index the driver's parameter records, so their
// order must match the driver's table of 16. Type selects the limits and the flow scale. The
// simulator's control source and running state decide which commands initiation and deinitiation
// send, and the source that initiation finds is stored for deinitiation to restore. Faults supply
// replies the simulated pump would not give by itself.
enum { TYPE, PUMP, COMP, FLOW, LOW, HIGH, STATUS, PURGE, CONTROL, PRESSURE, I_CTRL, I_REMOTE, I_PUMP, D_PUMP, D_BACK,
       T_PAUSE };

class ZantoTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("ZANTO", ZANTO_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // The log is not cleared between steps, so tests note its length first and look at what was
    // added. The given length must not exceed the current one.
    Cmds Since(size_t n) {
        const Cmds all = Commands();
        return Cmds(all.begin() + static_cast<long>(n), all.end());
    }
};

TEST_F(ZantoTest, CreateAndValidateFollowTheType) {
    EXPECT_EQ(dev->paramCount, 16);
    EXPECT_EQ(dev->actionCount, 5);
    EXPECT_EQ(dev->color, 0xFF0000u);
    EXPECT_EQ(Param(FLOW).flags, 0x2038ABu);
    EXPECT_EQ(Param(HIGH).val.d, 40.0);
    EXPECT_EQ(Param(HIGH).min.d, 0.1);
    EXPECT_EQ(Param(COMP).val.u, 1u);
    EXPECT_EQ(Param(D_BACK).val.u, 1u);
    // Type 7 is outside the table and falls back to the limits of Type 0.
    struct Case {
        uint32_t type;
        double flow, low, high;
    } cases[] = {{0, 10, 39.9, 40}, {1, 50, 29.9, 30}, {2, 100, 14.9, 20}, {3, 5, 68.9, 69}, {4, 250, 9.9, 7.5},
                 {7, 10, 39.9, 40}};
    for (const Case& c : cases) {
        SetFlag(TYPE, c.type);
        // Index 3 is the flow record. Validating one record and validating with -1 both return 1,
        // as does a null device further down.
        EXPECT_EQ(dev->ops.OpValidate(dev, 3), 1);
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_EQ(Param(FLOW).max.d, c.flow) << c.type;
        EXPECT_EQ(Param(LOW).max.d, c.low) << c.type;
        EXPECT_EQ(Param(HIGH).max.d, c.high) << c.type;
    }
    EXPECT_EQ(dev->ops.OpValidate(nullptr, -1), 1);
}

TEST_F(ZantoTest, FlowAndLimitCommandsScaleByType) {
    sim->Set("control", 1);
    EXPECT_EQ(Write(FLOW, 0.5), 0);
    EXPECT_EQ(Write(HIGH, 7.5), 0);
    EXPECT_EQ(Write(LOW, 3.9), 0);
    // The driver and the simulator each keep their own type, so both are changed together to agree
    // on the flow scale.
    SetFlag(TYPE, 2);
    sim->Set("type", 2);
    EXPECT_EQ(Write(FLOW, 55.5), 0);
    // On Type 0 the flow goes out in hundredths, 0.5 as 0050, and on Type 2 in tenths, 55.5 as
    // 0555. Pressure limits are in tenths, 7.5 as 075.
    EXPECT_EQ(sim->Received(), "$F0050\r$PH075\r$PL039\r$F0555\r");
    EXPECT_EQ(sim->Int("flow"), 555);
    EXPECT_EQ(Read(FLOW), 0);
    EXPECT_NEAR(Param(FLOW).val.d, 55.5, 1e-9);
    // This fault has no repeat limit, so the same reply serves two reads: 1000 is 100.0 in tenths
    // on Type 2 and 10.0 in hundredths on Type 0.
    sim->SetFault("$?F", DollarFault::Answer("$1000"));
    EXPECT_EQ(Read(FLOW), 0);
    EXPECT_NEAR(Param(FLOW).val.d, 100.0, 1e-9);
    SetFlag(TYPE, 0);
    EXPECT_EQ(Read(FLOW), 0);
    EXPECT_NEAR(Param(FLOW).val.d, 10.0, 1e-9);
    EXPECT_EQ(Read(HIGH), 0);
    EXPECT_NEAR(Param(HIGH).val.d, 7.5, 1e-9);

    const size_t before = Commands().size();
    // For these records a write reports success and a read returns 1, both without sending
    // anything.
    EXPECT_EQ(Write(TYPE, 3), 0);
    EXPECT_EQ(Write(STATUS, 1), 0);
    EXPECT_EQ(Read(STATUS), 1);
    EXPECT_EQ(Read(TYPE), 1);
    EXPECT_EQ(Commands().size(), before) << "no traffic for records without a command";
}

TEST_F(ZantoTest, PressureRepliesAndTheLimitStatus) {
    // The rows build on each other. After $123 the pressure stays 12.3 through the replies without
    // a number, until $0 resets it. $LLO, $LHI and $LPU set the status to 1, 2 and 3, a number
    // clears it, and $N or an unreadable reply keeps it. Result 1 means an answer without a
    // number, 2 an unreadable one.
    struct Case {
        const char* reply;
        int result;
        double pressure;
        uint32_t status;
    } cases[] = {
        {"$123", 0, 12.3, 0}, {"$LHI", 1, 12.3, 2}, {"$N", 1, 12.3, 2}, {"X12", 2, 12.3, 2},
        {"$LLO", 1, 12.3, 1}, {"$LPU", 1, 12.3, 3}, {"$0", 0, 0, 0},
        {"$LHI ", 2, 0, 0},  // no limit word and no number: the pressure and the status stay
    };
    for (const Case& c : cases) {
        sim->SetFault("$?P", DollarFault::Answer(c.reply).Times(1));
        // Starts at a value no row expects, which shows that the last known pressure is handed out
        // even when the query fails.
        double value = -1;
        EXPECT_EQ(ZANTO_GetSignal(dev, 1, 0, &value, nullptr, nullptr), c.result) << c.reply;
        EXPECT_NEAR(value, c.pressure, 1e-9) << c.reply;
        EXPECT_EQ(Param(STATUS).val.u, c.status) << c.reply;
        // The result of the signal query is also kept as the status of the pressure record.
        EXPECT_EQ(Param(PRESSURE).status, static_cast<uint32_t>(c.result)) << c.reply;
    }
    EXPECT_EQ(ZANTO_GetSignal(nullptr, 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(ZantoTest, SwitchAndControlRepliesMustBeExact) {
    // Order matters here too: after a failed read the expected value is the one left by an earlier
    // row. CONTROL goes through 2, 1 and 0, then $R232 and $N leave it at 0. A trailing blank is
    // enough to make $ON unreadable.
    struct Case {
        int index;
        const char* command;
        const char* reply;
        int result;
        uint32_t value;
    } cases[] = {
        {COMP, "$?CM", "$ON", 0, 1},     {COMP, "$?CM", "$ON ", 2, 1},  {PURGE, "$?MP", "$ON", 0, 1},
        {PURGE, "$?MP", "$OFF", 0, 0},   {PUMP, "$?ER", "$YES", 2, 0},  {CONTROL, "$?SO", "$E", 0, 2},
        {CONTROL, "$?SO", "$S", 0, 1},   {CONTROL, "$?SO", "$I", 0, 0}, {CONTROL, "$?SO", "$R232", 2, 0},
        {CONTROL, "$?SO", "$N", 1, 0},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.command, DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(c.index), c.result) << c.reply;
        EXPECT_EQ(Param(c.index).val.u, c.value) << c.reply;
        EXPECT_EQ(Commands().back(), c.command);
    }
}

TEST_F(ZantoTest, IdentificationSetsTheTypeFromTheCodes) {
    // The code is searched for in the whole reply, whereas the second field is simply the text
    // after the first dash. So XYZ is returned as the variant although it matches no code and
    // gives Type 0.
    struct Case {
        const char* reply;
        uint32_t type;
        const wchar_t* second;
    } cases[] = {
        {"$ZANTO-100-SW2.10-SN12345", 2, L"100"},
        {"$ZANTO", 0, L"n/a"},
        {"$ZANTO-250", 4, L"250"},
        {"$ZANTO-050-SW1-SN7", 1, L"050"},
        {"$ZANTO-100-SW2.10-SN20107", 0, L"100"},  // the serial's 010 comes first in the search
        {"$ZANTO-XYZ", 0, L"XYZ"},
    };
    for (const Case& c : cases) {
        sim->SetFault("$?IT", DollarFault::Answer(c.reply));
        // None of the replies leads to 3, so the record shows whether the call wrote it.
        SetFlag(TYPE, 3);
        ASSERT_EQ(ZANTO_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1) << c.reply;
        EXPECT_EQ(Param(TYPE).val.u, c.type) << c.reply;
        EXPECT_STREQ(DEV_GetModelVariant(dev), c.second) << c.reply;
        wchar_t second[64];
        SetFlag(TYPE, 3);
        ASSERT_EQ(ZANTO_Identify(dev, nullptr, second, nullptr, nullptr), 1);
        EXPECT_EQ(Param(TYPE).val.u, 3u) << "left alone when the second field is asked for";
    }
    wchar_t model[64], firmware[64], serial[64];
    sim->SetFault("$?IT", DollarFault::Answer("$ZANTO-100-SW2.10-SN12345"));
    ASSERT_EQ(ZANTO_Identify(dev, model, nullptr, firmware, serial), 1);
    EXPECT_STREQ(model, L"ZANTO");
    EXPECT_STREQ(firmware, L"2.10");
    EXPECT_STREQ(serial, L"12345");
    // Silent for one exchange only: identification gives up at once, although a second query would
    // have been answered.
    sim->SetFault("$?IT", DollarFault::Silent().Times(1));
    EXPECT_EQ(ZANTO_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0) << "the first exchange must answer";
    EXPECT_EQ(ZANTO_Identify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(ZantoTest, InitChecksTheModelTakesControlAndStartsThePump) {
    // The serial contains 010, so the unit identifies as Type 0 against the configured 2.
    // Initiation stops after the two identification queries, before it touches the control source.
    sim->SetText("id", "$ZANTO-100-SW2.10-SN20107");
    sim->Set("type", 2);
    SetFlag(TYPE, 2);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Param(TYPE).val.u, 2u) << "the configured type is kept";
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT"}));

    sim->SetText("id", "");
    FastRuleClock();
    // The pump reports running only after a delay, so initiation has to keep asking with $?ER
    // after $RUN.
    sim->Set("start_ms", 400);
    SetFlag(I_PUMP, 1);
    size_t n = Commands().size();
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    Cmds c = Since(n);
    ASSERT_GE(c.size(), 7u);
    // The first six commands are fixed, while the number of status polls behind them depends on
    // timing, so the rest is checked one by one.
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 6), (Cmds{"$?IT", "$?IT", "$?SO", "$SOS", "$?ER", "$RUN"}));
    for (size_t i = 6; i < c.size(); ++i) EXPECT_EQ(c[i], "$?ER");
    // Holds the control source found before the take-over: 0, the keyboard, on this first run, and
    // 1 on the next, when the serial line already has control.
    EXPECT_EQ(Param(I_CTRL).val.u, 0u);
    EXPECT_EQ(Param(PUMP).val.u, 1u);

    n = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(Since(n), (Cmds{"$?IT", "$?IT", "$?SO", "$?ER"})) << "no $RUN to a running pump";
    EXPECT_EQ(Param(I_CTRL).val.u, 1u);

    // Without the remote option neither the control source nor the pump is touched, although the
    // option to start the pump is still set.
    SetFlag(I_REMOTE, 0);
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(Since(n), (Cmds{"$?IT", "$?IT"}));

    sim->SetFault("$?IT", DollarFault::Silent());
    SetFlag(TYPE, 2);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
}

TEST_F(ZantoTest, InitRefusedRemoteAndFailedQueries) {
    // A refused take-over is tried three times in all, then its result 1 becomes the result of
    // initiation. The first two commands skipped below are the identification queries.
    sim->SetFault("$SOS", DollarFault::Answer("$N"));
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), 1);
    EXPECT_EQ(Since(2), (Cmds{"$?SO", "$SOS", "$SOS", "$SOS"}));
    sim->ClearFaults();
    sim->SetFault("$?SO", DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_TIMEOUT);
    sim->ClearFaults();
    // Unlike a silent control query, which ends initiation with a timeout, a silent pump query
    // still returns 0; only the progress, left at 10, shows that the end was not reached.
    sim->SetFault("$?ER", DollarFault::Silent());
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 10) << "no \"Done\" after a failed pump query";
}

TEST_F(ZantoTest, DeinitHandsControlBackToItsFormerSource) {
    EXPECT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    EXPECT_EQ(Commands(), (Cmds{"$?SO"})) << "a pump under keyboard control is left alone";

    // The stored source picks the last command: 2 hands over to $SOEX, 0 to $SOKB, and 1 needs
    // none because the serial line had control before. $STOP goes first, while the line is still
    // in control.
    struct Case {
        uint32_t before;
        Cmds tail;
    } cases[] = {{2, {"$STOP", "$SOEX"}}, {0, {"$STOP", "$SOKB"}}, {1, {"$STOP"}}};
    for (const Case& c : cases) {
        // Set again for each case, because the previous deinitiation stopped the pump and may have
        // given control away.
        sim->Set("control", 1);
        sim->Set("running", 1);
        sim->Set("start_ms", 0);
        SetFlag(D_PUMP, 1);
        SetFlag(I_CTRL, c.before);
        const size_t n = Commands().size();
        EXPECT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
        Cmds expected{"$?SO", "$?ER"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(Since(n), expected) << c.before;
    }
}

TEST_F(ZantoTest, PauseRemembersThePumpForTheResume) {
    sim->Set("control", 1);
    // The pump record is still 0, so the pause stores 0 and the resume sends nothing, although
    // $STOP goes out regardless. With the record at 1 the resume sends $RUN. No $?ER appears, so
    // the state comes from the record and not from the pump.
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(Param(T_PAUSE).val.u, 0u);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(Commands(), (Cmds{"$STOP"})) << "nothing on resume";
    SetFlag(PUMP, 1);
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    // A code other than 0 or 1 is accepted and sends nothing.
    EXPECT_EQ(dev->ops.OpPause(dev, 5), 0);
    EXPECT_EQ(Commands(), (Cmds{"$STOP", "$STOP", "$RUN"}));
    EXPECT_EQ(dev->ops.OpCriticalStop(dev, 0), 0);
    EXPECT_EQ(Commands().back(), "$STOP");
    EXPECT_EQ(dev->ops.OpPause(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(ZantoTest, ActionsSendTheirCommands) {
    sim->Set("control", 1);
    // Listed in the order of the action indexes, 0 to 4. Index 5 is past the last action and
    // returns 0 without traffic.
    const char* expected[] = {"$MPUR", "$STOP", "$SOS", "$SOKB", "$SOEX"};
    for (int i = 0; i < 5; ++i) {
        dev->ops.OpAction(dev, i);
        EXPECT_EQ(Commands().back(), expected[i]);
    }
    const size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpAction(dev, 5), 0);
    EXPECT_EQ(Commands().size(), n);
}

}  // namespace
