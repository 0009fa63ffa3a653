// The SHODEX-RI10X driver against the simulated RI-101/102/104: the
// queries and the records they fill, the set commands' formats and the
// objection found waiting afterwards, the signal from the raw count and the
// calibration constants, identification and the start-up and stop steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "drivers/common/drv_clock.h"
#include "drivers/meters/detector_line_fixture.h"
#include "drivers/meters/shodex.h"
#include "platform/core/winerror.h"
#include "sim/meters/shodex_model.h"

namespace {

using metertest::DetectorTest;
using vsim::DollarFault;

// Every test gets its own simulator and device, so faults, flags and the command list do not carry
// over from one test to the next.
class ShodexTest : public DetectorTest {
protected:
    void SetUp() override {
        DetectorTest::SetUp();
        Start(vsim::meters::ShodexRiModel(), SHODEX_RI10X_Create);
    }
    // Answers 0 for a reply taken, 1 for a refusal or a record without a query, 2 for a reply that
    // could not be used, or a system error code such as ERROR_TIMEOUT.
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // Gives an empty string as long as nothing was sent, since back() on an empty list would be
    // undefined.
    std::string LastCommand() const {
        const auto c = sim->Commands();
        return c.empty() ? std::string() : c.back();
    }
    // Shared by the start-up and stop calls of a test. Clearing go cancels a wait, and it stays
    // cleared for later calls until set again.
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(ShodexTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, SHODEX_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_EQ(dev->link.terminator, 0x1Au);
    // One repeat after a time-out, which is why the time-out test further down needs two silent
    // answers.
    EXPECT_EQ(dev->link.retries, 1u);
    EXPECT_EQ(dev->link.timeout, 1800u);
    EXPECT_EQ(dev->link.stopBits, 2u);
    EXPECT_EQ(dev->interval, 200);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_REC_RANGE)), 11u);
    // The two constants turn the raw count into the signal; validation puts these same defaults
    // back.
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_CONST_A)), 262128u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_CONST_B)), 178960u);
    EXPECT_STREQ(Param(SHODEX_CONST_B).suf, L" B");
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_I_REMOTE)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_D_LOCAL)), 1u);
    EXPECT_EQ(DRV_PeekValue(&Param(SHODEX_SAMPLING)), 0.1);
    EXPECT_STREQ(dev->actions[1].label, L"Set remote control");
}

TEST_F(ShodexTest, SetCommandsFormatTheirValues) {
    // The detector refuses set commands under keyboard control, so remote control comes first.
    sim->Set("remote", 1);
    struct Case {
        int index;
        // The value as the record holds it; the driver converts it. Sampling goes in whole tenths
        // (0.15 gives 1, 2.0 gives 20), the offset in whole tens (255 gives 25), the recorder
        // range as index + 1 in hexadecimal (11 gives c), and the response as index + 1 (7 gives
        // 8). A temperature of 25 is sent as 0.
        double value;
        const char* sent;
    } cases[] = {
        {SHODEX_SET_TEMP, 25, "TS,0"},    {SHODEX_SET_TEMP, 45.4, "TS,45"}, {SHODEX_SAMPLING, 0.15, "SS,1"},
        {SHODEX_SAMPLING, 2.0, "SS,20"},  {SHODEX_OFFSET, 255, "BL,25"},    {SHODEX_REC_RANGE, 11, "RG,c"},
        {SHODEX_INT_RANGE, 1, "IG,1"},    {SHODEX_POLARITY, 1, "PL,-"},     {SHODEX_PURGE, 1, "SV,1"},
        {SHODEX_RESPONSE, 7, "RP,8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.index, c.value), 0) << c.sent;
        EXPECT_EQ(LastCommand(), c.sent);
    }
    EXPECT_EQ(sim->Get("offset"), 25);
    const size_t before = sim->Commands().size();
    // Records without a set command answer 1, and the unchanged command count shows that nothing
    // went out for them.
    for (int index : {SHODEX_MODEL, SHODEX_STATUS, SHODEX_REF_INDEX, SHODEX_I_REMOTE}) EXPECT_EQ(Write(index, 1), 1);
    EXPECT_EQ(sim->Commands().size(), before);
}

// A set command is not acknowledged; the driver just looks whether a NAK is waiting. The result
// therefore speaks of the line's state and can blame a command for an older objection.
TEST_F(ShodexTest, AnObjectionFoundWaitingIsARefusal) {
    // Under keyboard control the detector answers every set but "IR" with NAK.
    EXPECT_EQ(Write(SHODEX_SET_TEMP, 40), 1);
    // The objection stays waiting until a query discards it: a set command
    // in between still finds it.
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 1);
    // The driver's look for an objection is a fixed 55 ms: a loaded machine
    // may not have let the detector read the command by then.
    ASSERT_TRUE(sim->WaitTaken());
    // The action reported 1 although the detector obeyed: the NAK it found belonged to the
    // temperature command before.
    EXPECT_EQ(sim->Get("remote"), 1);
    // This query discards the waiting NAK, so the next set command is judged on its own. Its reply
    // also fills SHODEX_CONTROL.
    EXPECT_EQ(Read(SHODEX_ERROR), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_CONTROL)), 1u);
    EXPECT_EQ(Write(SHODEX_SET_TEMP, 40), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    // Action 2 has handed control back to the keyboard, so the command that just succeeded is
    // refused again.
    EXPECT_EQ(Write(SHODEX_SET_TEMP, 40), 1);
}

TEST_F(ShodexTest, QueriesFillTheirRecords) {
    sim->SetFault("CT", DollarFault::Answer("CT,25,31").Times(1));
    EXPECT_EQ(Read(SHODEX_SET_TEMP), 0);
    // A set temperature of 25 in the reply is stored as 0, the counterpart of sending 25 as 0. The
    // actual temperature from the same reply is stored unchanged.
    EXPECT_EQ(DRV_PeekValue(&Param(SHODEX_SET_TEMP)), 0.0);
    EXPECT_EQ(DRV_PeekValue(&Param(SHODEX_ACTUAL_TEMP)), 31.0);
    sim->SetFault("CB", DollarFault::Answer("CB,25").Times(1));
    EXPECT_EQ(Read(SHODEX_OFFSET), 0);
    // The detector counts the offset in tens: 25 * 10 = 250.
    EXPECT_EQ(DRV_PeekValue(&Param(SHODEX_OFFSET)), 250.0);

    // One reply fills five records. The recorder range is hexadecimal and counts from 1, so 0C is
    // 12 and index 11; response 04 becomes index 3 in the same way, and '-' is polarity 1.
    sim->SetFault("CP", DollarFault::Answer("CP,01,0C,-,1,04,02").Times(1));
    EXPECT_EQ(Read(SHODEX_STATUS), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_INT_RANGE)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_REC_RANGE)), 11u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_POLARITY)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_PURGE)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_RESPONSE)), 3u);
    // A polarity character other than '+' or '-' leaves the record as it was.
    sim->SetFault("CP", DollarFault::Answer("CP,00,01,?,0,01,02").Times(1));
    EXPECT_EQ(Read(SHODEX_POLARITY), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_POLARITY)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_REC_RANGE)), 0u);
    // Short replies and missing commas.
    sim->SetFault("CP", DollarFault::Answer("CP,00,01,+").Times(1));
    // A reply cut off after the polarity is refused with 2, which is also left as the record's
    // status.
    EXPECT_EQ(Read(SHODEX_PURGE), 2);
    EXPECT_EQ(DRV_PeekStatus(&Param(SHODEX_PURGE)), 2u);
    // As long as a full reply, so it is accepted although two commas are wrong. The fields before
    // the first wrong one are stored (05 gives 4); the response keeps its earlier 0 instead of
    // taking 6 from 07.
    sim->SetFault("CP", DollarFault::Answer("CP,01,05,+;1;07;02").Times(1));
    EXPECT_EQ(Read(SHODEX_STATUS), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_REC_RANGE)), 4u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_POLARITY)), 0u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_RESPONSE)), 0u) << "parsing stops at the first missing comma";

    sim->Set("errors", 0x104);
    sim->Set("remote", 1);
    EXPECT_EQ(Read(SHODEX_CONTROL), 0);
    // The error word also carries the control state: 0x104 from the errors and 0x80 for remote
    // control make 0x184. That is why 0x80 alone reads as "None" below.
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_ERROR)), 0x184u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_CONTROL)), 1u);
    EXPECT_STREQ(SHODEX_RI10X_ErrorText(0x184), L"Termistor burned");
    EXPECT_STREQ(SHODEX_RI10X_ErrorText(0x6), L"Heat");
    EXPECT_STREQ(SHODEX_RI10X_ErrorText(0x80), L"None");
    // Some of these records are filled by another record's query, as the response is by the status
    // query and constant B by that of constant A. Reading them directly answers 1.
    for (int index : {SHODEX_MODEL, SHODEX_RESPONSE, SHODEX_SAMPLING, SHODEX_CONST_B, SHODEX_D_LOCAL})
        EXPECT_EQ(Read(index), 1) << index;
}

TEST_F(ShodexTest, RepliesThatFailKeepTheValues) {
    sim->SetFault("CB", DollarFault::Answer("CB,25").Times(1));
    // Puts a known 250 into the record, which every failing reply below has to leave alone.
    ASSERT_EQ(Read(SHODEX_OFFSET), 0);
    struct Case {
        const char* name;
        DollarFault fault;
        // The call's result and the status left in the record are checked separately, because they
        // can differ: a time-out returns ERROR_TIMEOUT but leaves status 2.
        int result;
        uint32_t status;
    } cases[] = {
        {"NAK", DollarFault::Answer("\x15"), 1, 1},
        {"other letters", DollarFault::Answer("CP,01"), 2, 2},
        {"silent twice", DollarFault::Silent().Times(2), ERROR_TIMEOUT, 2},
        {"garbled", DollarFault::Garbled(), 2, 2},
        {"no number", DollarFault::Answer("CB,"), 2, 2},
        {"letters", DollarFault::Answer("CB,xx"), 2, 2},
        {"thirty digits", DollarFault::Answer("CB,999999999999999999999999999999"), 2, 2},
    };
    for (const Case& c : cases) {
        sim->SetFault("CB", c.fault);
        const double before = Param(SHODEX_OFFSET).time;
        EXPECT_EQ(Read(SHODEX_OFFSET), c.result) << c.name;
        EXPECT_EQ(DRV_PeekValue(&Param(SHODEX_OFFSET)), 250.0) << c.name;
        EXPECT_EQ(DRV_PeekStatus(&Param(SHODEX_OFFSET)), c.status) << c.name;
        // The time moves on even when the reply fails. It tells when the record was last tried,
        // not how old its value is.
        EXPECT_GT(Param(SHODEX_OFFSET).time, before) << c.name;
        sim->ClearFaults();
        // Drops what is still waiting to be sent, so that a leftover reply cannot answer the next
        // case's query.
        sim->DropPending();
    }
    // One time-out is repeated once.
    sim->SetFault("CB", DollarFault::Silent().Times(1));
    EXPECT_EQ(Read(SHODEX_OFFSET), 0);
}

// Every query's number fields: one without its number leaves every record
// the reply fills as it was.
TEST_F(ShodexTest, FieldsWithoutTheirNumberTakeNothing) {
    const int records[] = {SHODEX_REF_INDEX, SHODEX_SET_TEMP, SHODEX_ACTUAL_TEMP, SHODEX_INT_RANGE,
                           SHODEX_REC_RANGE, SHODEX_PURGE, SHODEX_RESPONSE, SHODEX_ERROR,
                           SHODEX_CONST_A, SHODEX_CONST_B};
    // Writes the raw integer member of each record, and the same member is compared afterwards, so
    // no conversion hides a change.
    for (int index : records) dev->params[index].val.u = 7;
    dev->params[SHODEX_CONST_B].val.u = 100;
    // Every reply has one unusable number: missing, not a number, too large (nine hexadecimal
    // digits do not fit 32 bits) or negative. In some the bad field comes last, so all the numbers
    // have to be checked before the first is stored: "CT,40," must not store the 40.
    const struct {
        const char* letters;
        const char* reply;
    } cases[] = {{"DC", "DC,"},          {"DC", "DC,zz"},           {"DC", "DC,123456789"},
                 {"CT", "CT,x,35"},      {"CT", "CT,40,"},          {"CP", "CP,,2,+,1,3     "},
                 {"CP", "CP,1,2,+,1,xx   "}, {"ER", "ER,"},         {"DM", "DM,10,0,"},
                 {"DM", "DM,-1,0,5"}};
    for (const auto& c : cases) {
        // Calls the parser directly, without the link, so timing and repeats play no part.
        EXPECT_EQ(SHODEX_RI10X_TakeReply(dev, c.letters, c.reply), 2) << c.reply;
        for (int index : records)
            EXPECT_EQ(dev->params[index].val.u, index == SHODEX_CONST_B ? 100u : 7u) << c.reply << " " << index;
    }
}

// The signal is (count - constant A) * full scale / constant B, with the count in hexadecimal.
// 40FF0 is 266224, which lies 4096 above 262128; with a full scale of 5120 that gives 4096 * 5120
// / 178960, about 117.19. The full scale depends on model and range: model 1 has ten times that of
// model 0, and range 1 four times that of range 0.
TEST_F(ShodexTest, SignalFromTheCountAndTheConstants) {
    struct Case {
        uint32_t model, range;
        const char* reply;
        double riu;
    } cases[] = {
        {1, 1, "DC,40FF0", (266224.0 - 262128) * 5120 / 178960},
        {1, 0, "DC,40FF0", (266224.0 - 262128) * 1280 / 178960},
        {0, 1, "DC,40FF0", (266224.0 - 262128) * 512 / 178960},
        {2, 0, "DC,3FFF0", 0.0},
        {0, 0, "DC,3E000", (253952.0 - 262128) * 128 / 178960},
    };
    for (const Case& c : cases) {
        SetFlag(SHODEX_MODEL, c.model);
        SetFlag(SHODEX_INT_RANGE, c.range);
        sim->SetFault("DC", DollarFault::Answer(c.reply).Times(1));
        // Starts at -1 so that a call that leaves the output untouched is noticed, even where 0 is
        // expected.
        double value = -1, time = 0;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0) << c.reply;
        EXPECT_NEAR(value, c.riu, 1e-9) << c.reply;
        EXPECT_GT(time, 0);
    }
    EXPECT_NEAR((266224.0 - 262128) * 5120 / 178960, 117.19, 0.01);
    // The simulated detector's own count for a known signal.
    SetFlag(SHODEX_MODEL, 0);
    SetFlag(SHODEX_INT_RANGE, 1);
    sim->Set("riu", 100);
    double value = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), 0);
    // The count is a whole number, and one count is worth 512 / 178960, about 0.003, so the signal
    // cannot come back exactly.
    EXPECT_NEAR(value, 100, 0.01);
    // A zero count per full scale gives no value instead of an infinite one.
    SetFlag(SHODEX_CONST_B, 0);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), ERROR_INVALID_DATA);
    // The failed call has not touched the output: the value from the call before is still there.
    EXPECT_NEAR(value, 100, 0.01);
}

TEST_F(ShodexTest, ValidationPutsBackConstantsOutsideTheirWindows) {
    SetFlag(SHODEX_CONST_A, 0);
    // The largest value the window for constant B lets through; 180224 below is the first to be
    // replaced.
    SetFlag(SHODEX_CONST_B, 180223);
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_CONST_A)), 262128u);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_CONST_B)), 180223u);
    SetFlag(SHODEX_CONST_B, 180224);
    // The index passed does not narrow the check: with 0, as with -1 above, constants outside
    // their windows are put back.
    SHODEX_RI10X_Validate(dev, 0);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_CONST_B)), 178960u);
    // Read from the detector: the window is not checked until the next validation.
    sim->Set("const_a", 0);
    EXPECT_EQ(Read(SHODEX_CONST_A), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_CONST_A)), 0u);
    SHODEX_RI10X_Validate(dev, 0);
    EXPECT_EQ(DRV_PeekWord(&Param(SHODEX_CONST_A)), 262128u);
}

// The error query decides whether a detector is there. The version query only adds the firmware
// text, so a poor answer to it gives "n/a" but still counts as found.
TEST_F(ShodexTest, IdentificationNeedsANineCharacterErrorReply) {
    wchar_t model[32] = {}, second[32] = {}, firmware[32] = {}, serial[32] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"SHODEX-RI10X");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"V2.10");
    EXPECT_STREQ(serial, L"n/a");
    const auto commands = sim->Commands();
    // Looks at the last three commands, leaving open what was sent before them: the error query
    // goes out twice, then the version query.
    EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
              (std::vector<std::string>{"ER", "ER", "CV"}));

    struct Case {
        const char* name;
        // A null reply leaves the simulator's own answer in place, so each case disturbs one of
        // the two queries.
        const char* er;
        const char* cv;
        int result;
        // In the last case the version is the text after the seventh comma, up to the carriage
        // return; what follows is dropped. Null means the text is not compared.
        const wchar_t* firmware;
    } cases[] = {
        {"ER of 10 characters", "ER,0000800", nullptr, 0, nullptr},
        {"CV without CR", nullptr, "CV,a,b,c,d,e,f,V9", 1, L"n/a"},
        {"CV with five commas", nullptr, "CV,a,b,c,d,e\r", 1, L"n/a"},
        {"other reply to CV", nullptr, "XX,1", 1, L"n/a"},
        {"CV", nullptr, "CV,a,b,c,d,e,f,V3.1\r,rest", 1, L"V3.1"},
    };
    for (const Case& c : cases) {
        if (c.er) sim->SetFault("ER", DollarFault::Answer(c.er));
        if (c.cv) sim->SetFault("CV", DollarFault::Answer(c.cv));
        // Cleared so that the text of the case before cannot pass for this one's.
        firmware[0] = 0;
        EXPECT_EQ(SHODEX_RI10X_Identify(dev, nullptr, nullptr, firmware, nullptr), c.result) << c.name;
        if (c.firmware) {
            EXPECT_STREQ(firmware, c.firmware) << c.name;
        }
        if (!c.result) {
            // A failed identification leaves the device's id empty, so no earlier one lingers.
            EXPECT_EQ(dev->id[0], 0) << c.name;
        }
        sim->ClearFaults();
    }
}

TEST_F(ShodexTest, StartUpTakesRemoteControlAndZeroesAfterTheDelay) {
    FastRuleClock();
    SetFlag(SHODEX_I_AZERO, 1);
    SetFlag(SHODEX_I_AZDELAY, 2);
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(sim->Get("remote"), 1);
    EXPECT_EQ(sim->Get("autozeros"), 1);
    std::vector<std::string> commands = sim->Commands();
    // The first three commands are the identification. The next "ER" finds keyboard control,
    // "IR,1" takes remote control and another "ER" confirms it. "DM" fetches the constants, and
    // "AZ" follows once the delay is over.
    const std::vector<std::string> expected = {"ER", "ER", "CV", "ER", "IR,1", "ER", "DM", "AZ"};
    EXPECT_EQ(commands, expected);

    // Cancelled while it waits: the autozero is still sent.
    sim->Set("remote", 1);
    SetFlag(SHODEX_I_AZDELAY, 60);
    progress.go = 0;
    const double t0 = DRV_NowMs();
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    // The 60 s delay is cut short by the cleared go flag, yet the start-up still returns 0.
    EXPECT_LT(DRV_NowMs() - t0, 60000);
    EXPECT_EQ(sim->Get("autozeros"), 2);

    // Local control at the stop.
    ASSERT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(sim->Commands().back(), "IR,0");
    EXPECT_EQ(sim->Get("remote"), 0);
    SetFlag(SHODEX_D_LOCAL, 0);
    const size_t n = sim->Commands().size();
    ASSERT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // With SHODEX_D_LOCAL off, the stop leaves the detector under remote control and sends nothing
    // at all.
    EXPECT_EQ(sim->Commands().size(), n);
}

TEST_F(ShodexTest, StartUpFailures) {
    FastRuleClock();
    sim->SetFault("", DollarFault::Silent());
    // With no detector answering, the start-up ends at the identification with its own error code,
    // not with the 1 of the later steps.
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
    sim->ClearFaults();
    // Remote control never confirmed: the third failed "ER" ends the start-up.
    sim->SetFault("ER", DollarFault::Answer("\x15").Skip(3));
    // The three skipped "ER" are the two of the identification and the first look at the control
    // state. The refusals thus begin with the query that should confirm "IR,1".
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 1);
    sim->ClearFaults();
    // An autozero refused.
    sim->Set("remote", 1);
    SetFlag(SHODEX_I_AZERO, 1);
    sim->SetFault("AZ", DollarFault::Answer("\x15"));
    // A refused autozero fails the whole start-up, even though remote control was already in
    // place.
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 1);
}

}  // namespace
