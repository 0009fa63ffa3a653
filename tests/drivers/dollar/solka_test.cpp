// The SOLKA pump driver against the simulated pump on the "#" line.
#include <gtest/gtest.h>

#include <cstring>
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

// Drives the driver's operations against a simulated pump and judges each call by its return code,
// the parameter record it leaves and the command lines the simulator logged. The fixture starts
// simulator and driver before each test; a test then sets the pump's state or a faulty reply on
// `sim`, calls the driver through `dev`, and compares. Records and log persist through a test, so
// later steps build on earlier ones, and the log's size is taken before a step to isolate its
// traffic. Indexes 5 to 7 have no name because those records are blank.
enum { MODEL, PUMP, FLOW, ACTUAL, STATUS, I_PUMP = 8, D_PUMP, T_PAUSE };

class SolkaTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("SOLKA", SOLKA_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // `n` is a log size taken earlier with Commands().size(), so it can't exceed the present
    // count. The log is fetched once because both iterators must belong to the same vector.
    Cmds Since(size_t n) {
        const Cmds all = Commands();
        return Cmds(all.begin() + static_cast<long>(n), all.end());
    }
};

TEST_F(SolkaTest, CreateSetsTheLineAndValidateFollowsTheModel) {
    EXPECT_EQ(dev->paramCount, 11);
    EXPECT_EQ(dev->actionCount, 4);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->color, 0x0000FFu);
    EXPECT_EQ(dev->minInterval, 100);
    EXPECT_EQ(Param(FLOW).flags, 0x2038ABu);
    EXPECT_EQ(Param(ACTUAL).flags, 0x200F01u);
    EXPECT_EQ(Param(FLOW).val.d, 5.0);
    // The OR is zero only when flags, value and type are all zero, so one expectation covers the
    // whole blank record.
    for (int i = 5; i <= 7; ++i) EXPECT_EQ(Param(i).flags | Param(i).val.u | Param(i).type, 0u) << i;
    EXPECT_STREQ(Param(T_PAUSE).label, L"t_pause");
    EXPECT_EQ(dev->ops.OpAutozero, nullptr);
    // Model 0 has the finest step, two decimals from 0.05 to 50. Model 9, which is beyond the
    // named ones, must get the same limits as model 3.
    struct Case {
        uint32_t model;
        double min, max;
        uint32_t decimals;
    } cases[] = {{0, 0.05, 50, 2}, {1, 0.1, 100, 1}, {2, 0.1, 250, 1}, {3, 0.1, 300, 1}, {9, 0.1, 300, 1}};
    for (const Case& c : cases) {
        SetFlag(MODEL, c.model);
        // OpValidate is expected to return 1 every time, even for a null device, so the real check
        // is on the limits it leaves in the FLOW record.
        EXPECT_EQ(dev->ops.OpValidate(dev, 2), 1);
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_EQ(Param(FLOW).min.d, c.min) << c.model;
        EXPECT_EQ(Param(FLOW).max.d, c.max) << c.model;
        EXPECT_EQ(DPF_GETDECIMALS(Param(FLOW).flags), c.decimals) << c.model;
    }
    EXPECT_EQ(dev->ops.OpValidate(nullptr, -1), 1);
}

TEST_F(SolkaTest, FlowCommandsScaleByModelAndTakeTheEcho) {
    // The model is set on both sides: the driver scales by its own record, the pump by its own
    // setting. With model 1 a flow goes out in tenths, so 100.0 becomes 1000; with model 0 it goes
    // out in hundredths, so 5.0 becomes 0500.
    SetFlag(MODEL, 1);
    sim->Set("model", 1);
    EXPECT_EQ(Write(FLOW, 100.0), 0);
    EXPECT_EQ(Param(FLOW).val.d, 100.0);
    // The reply differs from the flow just written, so 99.5 (0995 in tenths) can only have come
    // from the reply and not from the earlier write.
    sim->SetFault("#FLr", DollarFault::Answer("FLr0995").Times(1));
    EXPECT_EQ(Read(FLOW), 0);
    EXPECT_NEAR(Param(FLOW).val.d, 99.5, 1e-9);
    SetFlag(MODEL, 0);
    sim->Set("model", 0);
    EXPECT_EQ(Write(FLOW, 5.0), 0);
    EXPECT_NEAR(Param(FLOW).val.d, 5.0, 1e-9);
    EXPECT_EQ(sim->Received(), "#FLw1000\n#FLr\n#FLw0500\n");
    // The simulator keeps the raw number of the command, here 5.0 in hundredths.
    EXPECT_EQ(sim->Int("flow"), 500);
    // Beyond the model's range the pump refuses, and the record keeps its value.
    EXPECT_EQ(Write(FLOW, 60.0), 1);
    EXPECT_NEAR(Param(FLOW).val.d, 5.0, 1e-9);
    // An echo with the wrong letters gives 2, while a refusal by the pump gives 1, so a caller can
    // tell a misread line from a rejected value.
    sim->SetFault("#FLw", DollarFault::Answer("XFLw6000").Times(1));
    EXPECT_EQ(Write(FLOW, 40.0), 2);
    // A model above the table steps in hundredths.
    SetFlag(MODEL, 7);
    // 1.25 needs the second decimal: in hundredths it is 0125, while tenths would lose the last
    // digit.
    EXPECT_EQ(Write(FLOW, 1.25), 0);
    EXPECT_EQ(Commands().back(), "#FLw0125");

    // Writing the model or the status, and reading the model or a blank record, must fail with 1
    // before anything is sent.
    const size_t before = Commands().size();
    EXPECT_EQ(Write(MODEL, 2), 1);
    EXPECT_EQ(Write(STATUS, 1), 1);
    EXPECT_EQ(Read(MODEL), 1);
    EXPECT_EQ(Read(5), 1);
    EXPECT_EQ(Commands().size(), before) << "no traffic for records without a command";
}

TEST_F(SolkaTest, RepliesAreReadOnlyWithTheCommandsLetters) {
    // The rows depend on their order. A failed reply must leave the last good value, so its
    // `value` repeats the one above: AFr0420 gives 4.2, which then survives four bad replies, and
    // MRrF gives the 0 that MRrERR keeps. ERR after the right letters gives 1; wrong letters,
    // missing digits or an extra character give 2. Status digits are hexadecimal, so STr95 is
    // 0x95.
    struct Case {
        int index;
        const char* command;
        const char* reply;
        int result;
        double value;
    } cases[] = {
        {ACTUAL, "#AFr", "AFr0420", 0, 4.2},  {ACTUAL, "#AFr", "AFrERR", 1, 4.2}, {ACTUAL, "#AFr", "XYZ", 2, 4.2},
        {ACTUAL, "#AFr", "FLr0100", 2, 4.2},  {ACTUAL, "#AFr", "AFr", 2, 4.2},    {PUMP, "#MRr", "MRrT", 0, 1},
        {PUMP, "#MRr", "MRrTT", 2, 1},        {PUMP, "#MRr", "MRrF", 0, 0},       {PUMP, "#MRr", "MRrERR", 1, 0},
        {STATUS, "#STr", "STr23", 0, 0x23},   {STATUS, "#STr", "STr95", 0, 0x95}, {STATUS, "#STr", "STrERR", 1, 0x95},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.command, DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(c.index), c.result) << c.reply;
        EXPECT_NEAR(DRV_LoadValue(&Param(c.index)), c.value, 1e-9) << c.reply;
        // The record's status repeats the return code, which marks a kept value as stale.
        EXPECT_EQ(Param(c.index).status, static_cast<uint32_t>(c.result)) << c.reply;
        EXPECT_EQ(Commands().back(), c.command);
    }
    // Both start at -1 so that an output the call never filled would show.
    double value = -1, time = -1;
    sim->SetFault("#AFr", DollarFault::Answer("AFr0150").Times(1));
    EXPECT_EQ(SOLKA_GetSignal(dev, 1, 7, &value, &time, nullptr), 0);
    EXPECT_NEAR(value, 1.5, 1e-9);
    EXPECT_GT(time, 0);
    const size_t before = Commands().size();
    // A null time pointer is accepted here, and mode 0 succeeds without an exchange.
    EXPECT_EQ(SOLKA_GetSignal(dev, 0, 0, &value, nullptr, nullptr), 0);
    EXPECT_EQ(Commands().size(), before) << "only mode 1 asks";
    EXPECT_EQ(SOLKA_GetSignal(nullptr, 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SolkaTest, PumpAndPurgeRepliesMustMatchWhatWasSent) {
    // A purge reply must carry the letter that was sent: after action 1, PGwT passes and PGwF
    // gives 2, while for action 2 PGwF is right. The pump switch is looser, as either letter is
    // accepted and the record follows the echo. `head` leaves out the argument letter, so one
    // fault key serves both on and off.
    struct Case {
        int action;  // -1 pump on, -2 pump off
        const char* head;
        const char* reply;
        int result;
    } cases[] = {
        {1, "#PGw", "PGwT", 0},    {1, "#PGw", "PGwF", 2},  {2, "#PGw", "PGwF", 0},  {1, "#PGw", "PGwERR", 1},
        {1, "#PGw", "PGwTX", 2},   {0, "#CEw", "CEw", 0},   {0, "#CEw", "CEwERR", 1}, {0, "#CEw", "MRw", 2},
        {-1, "#MRw", "MRwT", 0},   {-1, "#MRw", "MRwF", 0}, {-1, "#MRw", "MRwERR", 1}, {-2, "#MRw", "MRwX", 2},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.head, DollarFault::Answer(c.reply).Times(1));
        if (c.action >= 0) EXPECT_EQ(dev->ops.OpAction(dev, c.action), c.result) << c.reply;
        else EXPECT_EQ(Write(PUMP, c.action == -1 ? 1 : 0), c.result) << c.reply;
    }
    // The two rows after MRwF end in errors and must not touch the record, so the 0 from that echo
    // is still there.
    EXPECT_EQ(Param(PUMP).val.u, 0u) << "the echo MRwF set the pump off";
    sim->ClearFaults();
    sim->Set("signals", 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(sim->Int("signals"), 1);
    EXPECT_EQ(sim->Int("signal"), 2);
    EXPECT_EQ(Commands().back(), "#SGw2");
    // actionCount is 4, so action 3 is the last one and 4 lies just past it: it returns 0 and the
    // last logged line is still the one from action 3.
    EXPECT_EQ(dev->ops.OpAction(dev, 4), 0);
    EXPECT_EQ(Commands().back(), "#SGw2");
}

TEST_F(SolkaTest, IdentificationGivesTheListAndTheModel) {
    sim->SetText("model_text", "SOLKA250");
    wchar_t model[64], second[64], firmware[64], serial[64];
    // Success is 1 here and an unrecognised unit gives 0, the reverse of the read and write
    // operations.
    ASSERT_EQ(SOLKA_Identify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"SOLKA250");
    EXPECT_STREQ(second, L"3");
    EXPECT_STREQ(firmware, L"1.07");
    EXPECT_STREQ(serial, L"4711");
    // Identification also overwrites the MODEL record with the model it recognised, here 2 for
    // SOLKA250.
    EXPECT_EQ(Param(MODEL).val.u, 2u);
    EXPECT_EQ(sim->Received(), "#DNr\n#DNr\n#HWr\n#SWr\n#SNr\n");

    // The name must match exactly: a space before the number, or SOLKA1000, which merely begins
    // like SOLKA100, falls back to model 0. MODEL is preset to 3 before each row, so a 0 must have
    // been written by the driver.
    struct Case {
        const char* text;
        uint32_t model;
    } cases[] = {{"SOLKA 250", 0}, {"SOLKA50", 0}, {"SOLKA300", 3}, {"SOLKA1000", 0}, {"SOLKA100", 1}};
    for (const Case& c : cases) {
        SetFlag(MODEL, 3);
        sim->SetText("model_text", c.text);
        ASSERT_EQ(SOLKA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1) << c.text;
        EXPECT_EQ(Param(MODEL).val.u, c.model) << c.text;
    }
    // A silent firmware query and a serial reply with another command's letters each cost only
    // their own field, which becomes "n/a"; the identification still succeeds.
    sim->SetFault("#SWr", DollarFault::Silent().Times(1));
    sim->SetFault("#SNr", DollarFault::Answer("SWr9").Times(1));
    ASSERT_EQ(SOLKA_Identify(dev, nullptr, nullptr, firmware, serial), 1);
    EXPECT_STREQ(firmware, L"n/a");
    EXPECT_STREQ(serial, L"n/a");

    sim->SetText("model_text", "ZANTO");
    EXPECT_EQ(SOLKA_Identify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(DEV_GetModel(dev)[0], 0);
    sim->SetText("model_text", "");
    sim->SetFault("#DNr", DollarFault::Silent().Times(1));
    const size_t before = Commands().size();
    EXPECT_EQ(SOLKA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Since(before), Cmds{"#DNr"}) << "a silent first exchange ends it";
    EXPECT_EQ(SOLKA_Identify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SolkaTest, InitChecksTheModelAndSwitchesThePumpOnUntilItRuns) {
    sim->Set("model", 1);
    SetFlag(MODEL, 0);
    // The pump reports model 1 while 0 is configured. Identification alone would overwrite the
    // MODEL record, so a refused init has to leave the configured value in place.
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Param(MODEL).val.u, 0u) << "the configured model is kept";
    EXPECT_EQ(Commands(), (Cmds{"#DNr", "#DNr", "#HWr", "#SWr", "#SNr"}));

    SetFlag(MODEL, 1);
    size_t n = Commands().size();
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(Since(n), (Cmds{"#DNr", "#DNr", "#HWr", "#SWr", "#SNr", "#MRr"})) << "i_pump off";

    FastRuleClock();
    // With a start-up time the first query after the on command still finds the pump stopped, so
    // the driver has to repeat the pair.
    sim->Set("start_ms", 600);
    SetFlag(I_PUMP, 1);
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    Cmds c = Since(n);
    // Five identification lines and one query make six; at least two on-and-query pairs bring the
    // total to ten.
    ASSERT_GE(c.size(), 10u);
    EXPECT_EQ(Cmds(c.begin(), c.begin() + 8),
              (Cmds{"#DNr", "#DNr", "#HWr", "#SWr", "#SNr", "#MRr", "#MRwT", "#MRr"}));
    // The on commands sit at 6, 8, 10 and so on, each followed by its query, which is why the
    // total must be even.
    for (size_t i = 6; i < c.size(); i += 2) EXPECT_EQ(c[i], "#MRwT") << i;
    EXPECT_EQ(c.size() % 2, 0u) << "each on command followed by a query";
    EXPECT_EQ(Param(PUMP).val.u, 1u);

    n = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(Since(n).back(), "#MRr") << "no on command to a running pump";

    sim->SetFault("#DNr", DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    EXPECT_EQ(Param(MODEL).val.u, 1u);
}

TEST_F(SolkaTest, InitEndsQuietlyWhenThePumpQueryFails) {
    // A failed pump query does not fail the init or the deinit: both return 0, and the percentage
    // left at 0 is the only sign.
    sim->SetFault("#MRr", DollarFault::Silent());
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 0) << "no Done after a failed pump query";
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 0);
    // A pump that will not start (an error) is tried until the user cancels.
    sim->ClearFaults();
    sim->Set("error", 3);
    SetFlag(I_PUMP, 1);
    // The cancel is already set before the call, so the wait for the pump ends, yet the init
    // returns 0 and reports 100.
    progress.go = 0;
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(Commands().back(), "#MRr");
    EXPECT_EQ(dev->ops.OpInit(nullptr, &progress), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpDeinit(nullptr, &progress), ERROR_INVALID_HANDLE);
}

TEST_F(SolkaTest, DeinitSwitchesOffPauseRemembersCriticalStopStops) {
    // The switch wait's polls on the rule clock.
    FastRuleClock();
    sim->Set("running", 1);
    // The read brings the running state into the driver's record, which the resume relies on.
    EXPECT_EQ(Read(PUMP), 0);
    size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    // Each line is six bytes with its newline, so the last twelve are exactly the two commands.
    EXPECT_EQ(sim->Received().substr(sim->Received().size() - 12), "#MRwF\n#MRwT\n");
    EXPECT_EQ(Since(n), (Cmds{"#MRwF", "#MRwT"}));
    // The critical stop clears the PUMP record. The next pause still sends its off command, but
    // the resume then sends nothing.
    EXPECT_EQ(dev->ops.OpCriticalStop(dev, 0), 0);
    EXPECT_EQ(Param(PUMP).val.u, 0u);
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 2), 0);
    EXPECT_EQ(Since(n), Cmds{"#MRwF"}) << "a stopped pump is not started by the resume";
    EXPECT_EQ(dev->ops.OpPause(nullptr, 0), ERROR_INVALID_HANDLE);

    sim->Set("running", 1);
    SetFlag(D_PUMP, 1);
    n = Commands().size();
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    // The driver asks for the state, switches off and asks again to confirm. Without d_pump only
    // the first query goes out, even to a running pump.
    EXPECT_EQ(Since(n), (Cmds{"#MRr", "#MRwF", "#MRr"}));
    EXPECT_EQ(sim->Int("running"), 0);
    SetFlag(D_PUMP, 0);
    sim->Set("running", 1);
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Since(n), Cmds{"#MRr"});
}

TEST_F(SolkaTest, BadLinesGiveTheLinkResultsAndTheLogShowsTheLine) {
    for (const auto& c : dollartest::StandardBadLines()) {
        sim->SetFault("#FLr", c.fault);
        EXPECT_EQ(Read(FLOW), c.result) << c.name;
        // The received text must stay within 1024 characters, even for an overlong line.
        EXPECT_LE(std::strlen(dev->link.rxText), 1024u) << c.name;
        // The line has to settle before the next read, otherwise the bad exchange could spoil the
        // result of the good one.
        dollartest::Settle(*sim, dev);
        EXPECT_EQ(Read(FLOW), 0) << c.name << ": the next exchange is clean";
        EXPECT_NEAR(Param(FLOW).val.d, 5.0, 1e-9) << c.name;
    }
    sim->SetFault("#FLr", DollarFault::WithNul(3).Times(1));
    EXPECT_EQ(Read(FLOW), ERROR_INVALID_DATA) << "a NUL inside the line garbles it, whatever comes before it";
    EXPECT_NEAR(Param(FLOW).val.d, 5.0, 1e-9);
    dollartest::Settle(*sim, dev);

    const auto before = LogRecords().size();
    EXPECT_EQ(Read(FLOW), 0);
    const auto records = LogRecords();
    ASSERT_EQ(records.size(), before + 1);
    // The fields are indexed up to 6 below, so a shorter record must stop the test here.
    ASSERT_GE(records.back().size(), 7u);
    EXPECT_EQ(records.back()[3], "COM3/19200");
    // The sent line is logged with its newline written out as an escape, the reply without a
    // terminator.
    EXPECT_EQ(records.back()[5], "#FLr\\n");
    EXPECT_EQ(records.back()[6], "FLr0500");
}

TEST_F(SolkaTest, FoundInTheRegistryWithItsDescription) {
    DeviceInfo info{};
    EXPECT_EQ(SOLKA_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"SOLKA");
    EXPECT_STREQ(info.version, L"2.0");
    EXPECT_STREQ(info.title, L"Preparative pump");
    EXPECT_STREQ(info.description, L"OEM preparative pump.");
    EXPECT_EQ(info.typeMask, static_cast<uint32_t>(DEVT_PUMP));
    // Without a structure to fill the call returns 0. The first argument is null in both calls and
    // isn't needed.
    EXPECT_EQ(SOLKA_Info(nullptr, nullptr), 0);
}

}  // namespace
