// The DUNRA pump driver against the simulated pumps on the "#" line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <cwchar>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "foundation/clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/hash/hash_drivers.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/hash/hash_test_util.h"
#include "platform/core/winerror.h"

namespace {

using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Drives a DUNRA device against a simulated pump. The pump and the model the driver is set to are
// chosen separately, because several tests need them to differ.
class DunraTest : public hashtest::DriverTest {
protected:
    // The pump `model` of the simulator with the driver configured as
    // `configured` (the Model list's index) and validated.
    void StartPump(const char* model, uint32_t configured) {
        // The order matters: creation comes first, then the model is set, and the validation
        // derives the flow range, the decimals and the pressure signal from it. Without that last
        // step the device would keep what creation gave it.
        StartHash(model, DUNRA_Create);
        SetFlag(DUNRA_MODEL, configured);
        dev->ops.OpValidate(dev, -1);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    int Init() {
        // Calls the driver's initiation directly, so its own result comes back to the test.
        DeviceProgress progress{1, 0, nullptr};
        return dev->ops.OpInit(dev, &progress);
    }
};

TEST_F(DunraTest, CreateSetsTablesLinkAndInfo) {
    StartPump("DUNRA10", DUNRA_10);
    EXPECT_EQ(dev->paramCount, 13);
    EXPECT_EQ(dev->actionCount, 4);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->link.retries, 0u);
    EXPECT_EQ(dev->color, 0x0000FFu);
    EXPECT_EQ(dev->minInterval, 100);
    EXPECT_EQ(dev->interval, 500);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_PUMP));
    // The flags as the table lists them. The decimals stand in the digit before the last five:
    // 0x2038AB has two and 0x1038AB has one.
    const uint32_t flags[13] = {0x808, 0x2038AB, 0x1038AB, 0x1038AB, 0x100900, 0x100801,
                                0x805, 0x1,      0x3,      0x3,      0x3,      0,        0};
    // DUNRA10's validation cut Pressure's signal bit and the flows' decimals to 1.
    for (int i = 0; i < 13; ++i) {
        // Pressure loses its lowest bit, from 0x100801 to 0x100800, because this model offers no
        // signal. The flow goes from two decimals to one with its other bits unchanged.
        const uint32_t expected = i == DUNRA_PRESSURE   ? 0x100800u
                                  : i == DUNRA_FLOW     ? 0x1038ABu
                                  : flags[i];
        EXPECT_EQ(Param(i).flags, expected) << i;
    }
    EXPECT_STREQ(Param(DUNRA_T_FLOWPREC).label, L"t_flowprec");
    EXPECT_STREQ(Param(DUNRA_INITIAL).label, L"Initial pump state");
    EXPECT_EQ(Param(DUNRA_FLOW).val.d, 1.0);
    EXPECT_EQ(Param(DUNRA_HIGH).val.d, 40.0);
    // The low limit may go up to 0.1 below the 40.0 that the high limit starts with.
    EXPECT_EQ(Param(DUNRA_LOW).max.d, 39.9);
    DeviceInfo info{};
    EXPECT_EQ(DUNRA_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"DUNRA");
    EXPECT_STREQ(info.version, L"2.8");
    EXPECT_STREQ(info.title, L"Isocratic pump");
    // The searched text runs across a paragraph break, so it is found only if both parts are
    // joined with one empty line between them.
    EXPECT_NE(std::wcsstr(info.description, L"diameter of 1/8\".\r\n\r\nModel DUNRA10P"), nullptr);
    // Compares the last seven characters, the CR LF included, so a missing or doubled line end
    // would show.
    EXPECT_EQ(std::wcscmp(info.description + std::wcslen(info.description) - 7, L"2 mm.\r\n"), 0);
    EXPECT_EQ(DUNRA_Create(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(DunraTest, ValidationFollowsTheModelTable) {
    StartPump("DUNRA10", DUNRA_10);
    struct Case {
        // Model 7 is not in the list and is expected to get the same limits as model 0.
        uint32_t model;
        double max;
        uint32_t decimals;
        bool signal;
    } cases[] = {{0, 10.0, 1, false}, {1, 9.99, 2, true}, {2, 5.0, 2, false}, {3, 10.0, 2, true}, {7, 10.0, 1, false}};
    for (const Case& c : cases) {
        // All cases run on one device, so a validation must also undo the one before it: the
        // signal goes off, on, off, on and off again.
        SetFlag(DUNRA_MODEL, c.model);
        EXPECT_EQ(dev->ops.OpValidate(dev, 1), 1);
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_EQ(Param(DUNRA_FLOW).min.d, 0.0) << c.model;
        EXPECT_EQ(Param(DUNRA_FLOW).max.d, c.max) << c.model;
        EXPECT_EQ(DPF_GETDECIMALS(Param(DUNRA_FLOW).flags), c.decimals) << c.model;
        EXPECT_EQ(DPF_GETDECIMALS(Param(DUNRA_ACTUAL).flags), c.decimals) << c.model;
        EXPECT_EQ((Param(DUNRA_PRESSURE).flags & DPF_SIGNAL) != 0, c.signal) << c.model;
        // The driver's signal function is there only while the pressure is a signal. Callers have
        // to test it for null, and again after a change of model.
        EXPECT_EQ(dev->ops.OpGetSignal != nullptr, c.signal) << c.model;
        // Only the decimals are replaced; the lower bits of the flags must survive.
        EXPECT_EQ(Param(DUNRA_FLOW).flags & 0x38ABu, 0x38ABu) << "other bits kept";
    }
    EXPECT_EQ(DUNRA_Validate(nullptr, -1), 1);
}

TEST_F(DunraTest, FixedRepliesAreWholeLines) {
    StartPump("DUNRA10P", DUNRA_10P);
    struct Case {
        const char* reply;
        // The results used throughout: 0 for a good reply, 1 for a refusal with "ERR", 2 for any
        // other text. An empty line is such a text and not a timeout.
        int result;
        // The run state expected afterwards. Replies with extra characters, such as "MRrT " or
        // "MRrTT", must not be taken for "MRrT".
        uint32_t pump;
    } cases[] = {{"MRrT", 0, 1}, {"MRrF", 0, 0}, {"MRrT ", 2, 0}, {"MRrTT", 2, 0},
                 {"MRrERR", 1, 0}, {"???", 2, 0}, {"", 2, 0},   {"MRr", 2, 0}};
    for (const Case& c : cases) {
        // Back to 0 before each case, so the 1 from "MRrT" cannot make a later case look as if it
        // had set the value.
        SetFlag(DUNRA_PUMP, 0);
        sim->SetFault("#MRr", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(DUNRA_PUMP), c.result) << c.reply;
        EXPECT_EQ(Param(DUNRA_PUMP).val.u, c.pump) << c.reply;
        EXPECT_EQ(Param(DUNRA_PUMP).status, static_cast<uint32_t>(c.result)) << c.reply;
    }
    // Purge and offset replies likewise.
    struct Plain {
        int action;
        const char* reply;
        int result;
    } plain[] = {{1, "PGwT", 0}, {1, "PGwF", 2}, {1, "PGwTx", 2}, {2, "PGwF", 0}, {2, "PGwERR", 1},
                 {3, "PNwT", 0}, {3, "PNw", 2},  {3, "PNwERRx", 1}, {0, "CEwanything", 0}, {0, "CEwERR", 1},
                 {0, "???", 2}};
    for (const Plain& p : plain) {
        // Purge on and purge off share the letters "PGw", so the fault needs the whole command to
        // hit the right one.
        sim->SetFault(p.action == 3 ? "#PNw" : p.action == 0 ? "#CEw" : p.action == 1 ? "#PGwT" : "#PGwF",
                      DollarFault::Answer(p.reply).Times(1));
        EXPECT_EQ(dev->ops.OpAction(dev, p.action), p.result) << p.reply;
    }
}

TEST_F(DunraTest, RefusalKeepsTheValueAndStampsTheMidpoint) {
    StartPump("DUNRA10P", DUNRA_10P);
    ASSERT_EQ(Read(DUNRA_FLOW), 0);
    EXPECT_DOUBLE_EQ(Param(DUNRA_FLOW).val.d, 1.0);
    sim->SetFault("#FLr", DollarFault::Refused().Times(1));
    // The exact time of the exchange is unknown here, so the stamp is checked against two clock
    // readings taken around it. A refusal moves the time but not the value.
    const double before = CLK_NowMs();
    EXPECT_EQ(Read(DUNRA_FLOW), 1);
    const double after = CLK_NowMs();
    EXPECT_EQ(Param(DUNRA_FLOW).status, 1u);
    EXPECT_DOUBLE_EQ(Param(DUNRA_FLOW).val.d, 1.0);
    EXPECT_GE(Param(DUNRA_FLOW).time, before);
    EXPECT_LE(Param(DUNRA_FLOW).time, after);
    // A well-formed number under the letters of another command. It must not be taken as the flow:
    // the result is 2.
    sim->SetFault("#FLr", DollarFault::Answer("FSr0300").Times(1));
    EXPECT_EQ(Read(DUNRA_FLOW), 2);
    EXPECT_EQ(Param(DUNRA_FLOW).status, 2u);
    sim->SetFault("#PAr", DollarFault::Answer("PArERR").Times(1));
    EXPECT_EQ(Read(DUNRA_PRESSURE), 1);
    // Pressure comes in tenths: 123 is 12.3. This is also the value the failing replies below have
    // to leave alone.
    sim->SetFault("#PAr", DollarFault::Answer("PAr123").Times(1));
    EXPECT_EQ(Read(DUNRA_PRESSURE), 0);
    EXPECT_DOUBLE_EQ(Param(DUNRA_PRESSURE).val.d, 12.3);
    // The letters alone, letters or thirty digits: no pressure, 12.3 kept.
    for (const std::string& reply : {std::string("PAr"), std::string("PArXYZ"), "PAr" + std::string(30, '9')}) {
        // Each of these replies has the right letters but no usable number. Thirty digits are
        // refused as well, not cut or wrapped to some value that would look plausible.
        sim->SetFault("#PAr", DollarFault::Answer(reply.c_str()).Times(1));
        EXPECT_EQ(Read(DUNRA_PRESSURE), 2) << reply;
        EXPECT_EQ(Param(DUNRA_PRESSURE).status, 2u) << reply;
        EXPECT_DOUBLE_EQ(Param(DUNRA_PRESSURE).val.d, 12.3) << reply;
    }
    // A NUL inside the digits: read up to it the pressure would be 1.2. The
    // line is garbled, every attempt of it, and the pressure stays.
    sim->SetFault("#PAr", DollarFault::Answer(std::string("PAr12\0" "3", 6)));
    EXPECT_EQ(Read(DUNRA_PRESSURE), ERROR_INVALID_DATA);
    EXPECT_DOUBLE_EQ(Param(DUNRA_PRESSURE).val.d, 12.3);
    // The fault before was set without Times(1) and would answer every further query, so it has to
    // go before the next exchange.
    sim->ClearFaults();
    dollartest::Settle(*sim, dev);
    sim->SetFault("#PAr", DollarFault::Answer("PAr456").Times(1));
    EXPECT_EQ(Read(DUNRA_PRESSURE), 0) << "the next exchange gets its own reply";
    EXPECT_DOUBLE_EQ(Param(DUNRA_PRESSURE).val.d, 45.6);
}

TEST_F(DunraTest, SilenceIsRetriedAndEachAttemptLoggedAsAFailedLine) {
    StartPump("DUNRA10P", DUNRA_10P);
    // The simulator holds the flow in hundredths: 250 reads as 2.5.
    sim->Set("flow", 250);
    ASSERT_EQ(Read(DUNRA_FLOW), 0);
    const uint32_t status = Param(DUNRA_FLOW).status;
    for (uint32_t retries : {0u, 2u}) {
        // With retries at 0 the command goes out once, with 2 three times; the setting counts the
        // repeats, not the attempts.
        dev->link.retries = retries;
        const size_t logged = LogRecords().size();
        const size_t sent = Commands().size();
        // Set without a limit, so the repeats stay unanswered too.
        sim->SetFault("#FLr", DollarFault::Silent());
        EXPECT_EQ(Read(DUNRA_FLOW), ERROR_TIMEOUT) << retries;
        sim->ClearFaults();
        EXPECT_EQ(Since(sent), Cmds(retries + 1, "#FLr")) << retries;
        const auto records = LogRecords();
        // One record per attempt and not one per read. The count is asserted because the loop
        // below indexes from the old end of the log.
        ASSERT_EQ(records.size(), logged + retries + 1) << retries;
        for (size_t i = logged; i < records.size(); ++i) {
            ASSERT_GE(records[i].size(), 6u);
            // Field 4 names the kind of exchange and field 5 holds the command with its line end
            // escaped.
            EXPECT_EQ(records[i][4], "wri");
            EXPECT_EQ(records[i][5], "#FLr\\n");
            // 1460 is the number of ERROR_TIMEOUT.
            EXPECT_NE(records[i][1].find("1460"), std::string::npos) << records[i][1];
        }
        // A timeout leaves both the status and the value as they were, unlike a refusal or a wrong
        // reply, which set the status to 1 or 2.
        EXPECT_EQ(Param(DUNRA_FLOW).status, status);
        EXPECT_DOUBLE_EQ(Param(DUNRA_FLOW).val.d, 2.5);
        dollartest::Settle(*sim, dev);
    }
}

TEST_F(DunraTest, IdentificationNamedAndIdForms) {
    // The driver is set to another model than the simulated pump on purpose, so the change of the
    // Model parameter at the end can be seen.
    StartPump("DUNRA10P", DUNRA_10);
    wchar_t model[DEV_ID_LEN], second[DEV_ID_LEN], firmware[DEV_ID_LEN], serial[DEV_ID_LEN];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    // "#DNr" goes out twice: the first has to be answered before anything else is asked, as the
    // timeout case below shows. Hardware, firmware and serial number follow, one command each.
    EXPECT_EQ(Commands(), (Cmds{"#DNr", "#DNr", "#HWr", "#SWr", "#SNr"}));
    EXPECT_STREQ(model, L"DUNRA10P");
    EXPECT_STREQ(second, L"1");
    EXPECT_STREQ(firmware, L"2.15");
    EXPECT_STREQ(serial, L"10123");
    EXPECT_EQ(Param(DUNRA_MODEL).val.u, static_cast<uint32_t>(DUNRA_10P));

    // "#HWr" failing: "n/a", firmware and serial still asked for.
    size_t n = Commands().size();
    // Only the hardware query stays silent. The identification still succeeds, and the missing
    // text is replaced by "n/a".
    sim->SetFault("#HWr", DollarFault::Silent().Times(1));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_EQ(Since(n), (Cmds{"#DNr", "#DNr", "#HWr", "#SWr", "#SNr"}));
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(serial, L"10123");
    dollartest::Settle(*sim, dev);

    // The first type query times out: empty list, nothing more sent.
    n = Commands().size();
    sim->SetFault("#DNr", DollarFault::Silent().Times(1));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 0);
    // A pump that does not answer the first query costs one timeout and not five.
    EXPECT_EQ(Since(n), Cmds{"#DNr"});
    EXPECT_EQ(dev->id[0], 0);
    dollartest::Settle(*sim, dev);

    // A model text that is not exactly a known one counts as DUNRA10.
    sim->SetText("model_text", "DUNRA10Px");
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    // The text is passed on as the pump gave it, while the Model parameter gets the nearest safe
    // choice the driver has, DUNRA_10.
    EXPECT_STREQ(model, L"DUNRA10Px");
    EXPECT_EQ(Param(DUNRA_MODEL).val.u, static_cast<uint32_t>(DUNRA_10));
    // Neither "DNrDUNRA" nor "IDrDUNRA010PP": not identified.
    n = Commands().size();
    sim->SetText("model_text", "OTHER");
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    // The name did not begin with "DUNRA", so the driver tries the other form, "#IDr", before it
    // gives up.
    EXPECT_EQ(Since(n), (Cmds{"#DNr", "#DNr", "#IDr"}));
    EXPECT_EQ(DUNRA_Identify(nullptr, model, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(DunraTest, LaterFirmwareIdentifiesByTheIdForm) {
    StartPump("DUNRA10PP", DUNRA_10PP);
    wchar_t model[DEV_ID_LEN], second[DEV_ID_LEN], firmware[DEV_ID_LEN], serial[DEV_ID_LEN];
    EXPECT_EQ(DUNRA_Identify(dev, model, second, firmware, serial), 1);
    // This pump does not give a usable answer to "#DNr", so the model is taken from "#IDr". No
    // separate queries for hardware, firmware or serial number follow.
    EXPECT_EQ(Commands(), (Cmds{"#DNr", "#DNr", "#IDr"}));
    EXPECT_STREQ(model, L"DUNRA010PP");
    EXPECT_STREQ(second, L"n/a");
    // The firmware comes out of the same "#IDr" reply; its exact text is left open, it only has to
    // be there.
    EXPECT_NE(firmware[0], 0);
    EXPECT_STRNE(firmware, L"n/a");
    EXPECT_EQ(Param(DUNRA_MODEL).val.u, static_cast<uint32_t>(DUNRA_10PP));
    // The model text alone with nothing after it: still identified, but with "n/a" as the
    // firmware.
    sim->SetFault("#IDr", DollarFault::Answer("IDrDUNRA010PP").Times(1));
    EXPECT_EQ(DUNRA_Identify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"DUNRA010PP");
    EXPECT_STREQ(firmware, L"n/a");
}

TEST_F(DunraTest, ModelSubstitutionAtInitiation) {
    struct Case {
        const char* pump;
        uint32_t configured;
        // A DUNRA10P may stand in for a configured DUNRA10. The reverse is refused, and so is a
        // DUNRA05 where a DUNRA10P is configured.
        int result;
    } cases[] = {{"DUNRA10P", DUNRA_10, 0},   {"DUNRA05", DUNRA_10P, ERROR_INVALID_PARAMETER},
                 {"DUNRA10", DUNRA_10P, ERROR_INVALID_PARAMETER}, {"DUNRA10PP", DUNRA_10PP, 0},
                 {"DUNRA05", DUNRA_05, 0}};
    for (const Case& c : cases) {
        StartPump(c.pump, c.configured);
        EXPECT_EQ(Init(), c.result) << c.pump;
        // Identification writes the model it found into this parameter, so the initiation has to
        // end with the configured one in place, whether it succeeded or not.
        EXPECT_EQ(Param(DUNRA_MODEL).val.u, c.configured) << c.pump;
        // StartPump creates a new device in each round, so the old one has to be released first.
        FreeDevice();
    }
    // A silent pump is not identified.
    StartPump("DUNRA10", DUNRA_10);
    sim->SetFault("#DNr", DollarFault::Silent());
    // No answer is a different error from a wrong model: the caller can tell a missing pump from
    // an unsuitable one.
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
    EXPECT_EQ(Param(DUNRA_MODEL).val.u, static_cast<uint32_t>(DUNRA_10));
}

TEST_F(DunraTest, SubstitutedPumpIsDrivenAsTheConfiguredModel) {
    StartPump("DUNRA10P", DUNRA_10);
    ASSERT_EQ(Init(), 0);
    const size_t n = Commands().size();
    EXPECT_EQ(Write(DUNRA_FLOW, 2.5), 0);
    EXPECT_DOUBLE_EQ(Param(DUNRA_FLOW).val.d, 2.5);
    EXPECT_EQ(Param(DUNRA_FLOW).status, 0u);
    // The limits are accepted and read back with 0 but never reach the line. The pump connected
    // has them, yet it is driven as the configured model, which has not.
    EXPECT_EQ(Write(DUNRA_LOW, 5.0), 0) << "no limits on DUNRA10";
    EXPECT_EQ(Write(DUNRA_HIGH, 5.0), 0);
    EXPECT_EQ(Read(DUNRA_LOW), 0);
    // The flow goes out in hundredths as four digits: 2.5 is 0250. It is the only command of the
    // four calls.
    EXPECT_EQ(Since(n), Cmds{"#FLw0250"});
    EXPECT_EQ(dev->ops.OpGetSignal, nullptr);
    EXPECT_EQ(sim->Int("flow"), 250);
}

TEST_F(DunraTest, FlowEncodingsByModelAndFineFlow) {
    struct Case {
        const char* pump;
        uint32_t model;
        // Whether the simulated pump offers the finer flow commands; only the DUNRA10PP cases set
        // it.
        int fineFlow;  // -1: the simulator's own
        double flow;
        // The same 2.5 is "025" in tenths with the "FS" letters and "0250" in hundredths with
        // "FF". The wrong pairing would be off by a factor of ten, so letters, width and scale
        // must change together.
        const char* write;
        const char* read;
        const char* actual;
    } cases[] = {
        {"DUNRA10", DUNRA_10, -1, 2.5, "#FLw0250", "#FLr", "#AFr"},
        {"DUNRA05", DUNRA_05, -1, 4.99, "#FLw0499", "#FLr", "#AFr"},
        {"DUNRA10PP", DUNRA_10PP, 0, 2.5, "#FSw025", "#FSr", "#FAr"},
        {"DUNRA10PP", DUNRA_10PP, 1, 2.5, "#FFw0250", "#FFr", "#FBr"},
    };
    for (const Case& c : cases) {
        StartPump(c.pump, c.model);
        if (c.fineFlow >= 0) sim->Set("fine_flow", c.fineFlow);
        ASSERT_EQ(Init(), 0) << c.pump;
        // The initiation finds out about the fine flow and keeps the answer here; the flow
        // commands then follow it.
        EXPECT_EQ(Param(DUNRA_T_FLOWPREC).val.u, c.fineFlow == 1 ? 1u : 0u) << c.pump;
        const size_t n = Commands().size();
        EXPECT_EQ(Write(DUNRA_FLOW, c.flow), 0) << c.write;
        // The value has been scaled to whole hundredths or tenths and back, and 4.99 has no exact
        // binary form, so a small tolerance is needed.
        EXPECT_NEAR(Param(DUNRA_FLOW).val.d, c.flow, 1e-9) << c.write;
        EXPECT_EQ(Read(DUNRA_FLOW), 0) << c.read;
        EXPECT_NEAR(Param(DUNRA_FLOW).val.d, c.flow, 1e-9) << c.read;
        EXPECT_EQ(Read(DUNRA_ACTUAL), 0) << c.actual;
        // Exactly three commands: a write is not followed by a read of its own.
        EXPECT_EQ(Since(n), (Cmds{c.write, c.read, c.actual}));
        FreeDevice();
    }
}

TEST_F(DunraTest, FineFlowProbeTakesAnyEchoedReply) {
    StartPump("DUNRA10PP", DUNRA_10PP);
    // Even a refusal counts as support, because the reply repeats the letters "FFr"; the probe
    // looks at the echo and not at the number.
    sim->SetFault("#FFr", DollarFault::Answer("FFrERR").Times(1));
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Param(DUNRA_T_FLOWPREC).val.u, 1u);
    // Once set it stays, whatever a later initiation hears.
    sim->SetFault("#FFr", DollarFault::Answer("???"));
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Param(DUNRA_T_FLOWPREC).val.u, 1u);
}

TEST_F(DunraTest, StatusFillsStatusErrorAndRunState) {
    StartPump("DUNRA10P", DUNRA_10P);
    struct Case {
        const char* reply;
        int result;
        // The two characters after "STr" are hex digits, status and then error: "STr9F" is status
        // 9 and error 15. The pump counts as running for status 2 and 3 in these cases and as
        // standing for 1, 9 and 15.
        uint32_t status, error, pump;
    } cases[] = {{"STr21", 0, 2, 1, 1}, {"STr30", 0, 3, 0, 1}, {"STr15", 0, 1, 5, 0},
                 {"STr9F", 0, 9, 15, 0}, {"STrF0", 0, 15, 0, 0}, {"STrERR", 1, 15, 0, 0},
                 {"STr2", 2, 15, 0, 0},  {"SCr20", 2, 15, 0, 0}};
    for (const Case& c : cases) {
        // An impossible time first, so that a positive one afterwards proves a new stamp and not a
        // leftover.
        for (int i : {DUNRA_STATUS, DUNRA_ERROR, DUNRA_PUMP}) dev->params[i].time = -1;
        sim->SetFault("#STr", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(DUNRA_STATUS), c.result) << c.reply;
        // The failing replies at the end of the table must leave the values of the last good one,
        // "STrF0": status 15, error 0, standing.
        EXPECT_EQ(Param(DUNRA_STATUS).val.u, c.status) << c.reply;
        EXPECT_EQ(Param(DUNRA_ERROR).val.u, c.error) << c.reply;
        EXPECT_EQ(Param(DUNRA_PUMP).val.u, c.pump) << c.reply;
        for (int i : {DUNRA_STATUS, DUNRA_ERROR, DUNRA_PUMP}) {
            EXPECT_EQ(Param(i).status, static_cast<uint32_t>(c.result)) << c.reply;
            EXPECT_GT(Param(i).time, 0) << c.reply;
        }
    }
    // A failed exchange still moves all three times.
    for (int i : {DUNRA_STATUS, DUNRA_ERROR, DUNRA_PUMP}) dev->params[i].time = -1;
    sim->SetFault("#STr", DollarFault::Silent().Times(1));
    EXPECT_EQ(Read(DUNRA_STATUS), ERROR_TIMEOUT);
    for (int i : {DUNRA_STATUS, DUNRA_ERROR, DUNRA_PUMP}) EXPECT_GT(Param(i).time, 0);
    // Still the 2 from the last wrong reply: a timeout moves the times but not the status.
    EXPECT_EQ(Param(DUNRA_STATUS).status, 2u);
}

TEST_F(DunraTest, LaterFirmwareRunsThroughStatusWrites) {
    StartPump("DUNRA10PP", DUNRA_10PP);
    ASSERT_EQ(Init(), 0);
    size_t n = Commands().size();
    EXPECT_EQ(Read(DUNRA_PUMP), 0);
    EXPECT_EQ(Since(n), Cmds{}) << "the run state comes with the status";
    // The start goes back to status 0 first and then on to 2, after an "#SCr". The status
    // parameter follows the write without being read.
    EXPECT_EQ(Write(DUNRA_PUMP, 1), 0);
    EXPECT_EQ(Since(n), (Cmds{"#SCr", "#STw0", "#STw2"}));
    EXPECT_EQ(Param(DUNRA_STATUS).val.u, 2u);
    n = Commands().size();
    EXPECT_EQ(Read(DUNRA_STATUS), 0);
    EXPECT_EQ(Param(DUNRA_PUMP).val.u, 1u);
    // Stopping uses the same "#SCr" and then ends at status 0.
    EXPECT_EQ(Write(DUNRA_PUMP, 0), 0);
    EXPECT_EQ(Since(n), (Cmds{"#SCr", "#STw0"}));
    // From purge ready the run is a purge run.
    n = Commands().size();
    // Purge goes through status 0 to status 1, which is purge ready. A start from there must not
    // pass through 0 again, or the purge would be lost; it goes straight to 3.
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(Write(DUNRA_PUMP, 1), 0);
    EXPECT_EQ(Since(n), (Cmds{"#STw0", "#STw1", "#SCr", "#STw3"}));
    EXPECT_EQ(Param(DUNRA_STATUS).val.u, 3u);
    n = Commands().size();
    // Purge off and action 0 both become a write of status 0 on this model, while the offset keeps
    // its own command.
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(Since(n), (Cmds{"#STw0", "#STw0", "#PNw"}));
    EXPECT_EQ(sim->Int("offset_clears"), 1);
    sim->SetFault("#STw", DollarFault::Refused().Times(1));
    EXPECT_EQ(Write(DUNRA_STATUS, 2), 1);
    // A reply with the letters of another command is no confirmation: result 2, where the refusal
    // before it gave 1.
    sim->SetFault("#STw", DollarFault::Answer("SCr2").Times(1));
    EXPECT_EQ(Write(DUNRA_STATUS, 2), 2);
    // The high limit is "PS" here; there is no low one.
    n = Commands().size();
    // Limits go out in tenths: 25.0 is 250. The low limit is accepted with 0 and nothing is sent
    // for it.
    EXPECT_EQ(Write(DUNRA_HIGH, 25.0), 0);
    EXPECT_EQ(Write(DUNRA_LOW, 5.0), 0);
    EXPECT_EQ(Read(DUNRA_HIGH), 0);
    EXPECT_EQ(Since(n), (Cmds{"#PSw250", "#PSr"}));
    EXPECT_DOUBLE_EQ(Param(DUNRA_HIGH).val.d, 25.0);
}

TEST_F(DunraTest, OlderModelsCommandsAndLimits) {
    StartPump("DUNRA10P", DUNRA_10P);
    size_t n = Commands().size();
    EXPECT_EQ(Write(DUNRA_PUMP, 1), 0);
    EXPECT_EQ(Param(DUNRA_PUMP).val.u, 1u);
    // Three digits in tenths: 5.0 becomes 050 and 30.0 becomes 300.
    EXPECT_EQ(Write(DUNRA_LOW, 5.0), 0);
    EXPECT_EQ(Write(DUNRA_HIGH, 30.0), 0);
    EXPECT_EQ(Read(DUNRA_LOW), 0);
    EXPECT_EQ(Read(DUNRA_HIGH), 0);
    EXPECT_DOUBLE_EQ(Param(DUNRA_HIGH).val.d, 30.0);
    EXPECT_EQ(Write(DUNRA_STATUS, 0), 0);
    EXPECT_EQ(Since(n), (Cmds{"#MRwT", "#PLw050", "#PHw300", "#PLr", "#PHr", "#STw0"}));
    // Writes to readings and unknown indexes send nothing.
    n = Commands().size();
    // Readings cannot be written. The result 1 comes from the driver itself, as the empty command
    // list below shows.
    for (int i : {DUNRA_PRESSURE, DUNRA_ACTUAL, DUNRA_ERROR}) EXPECT_EQ(Write(i, 1.0), 1) << i;
    ParamValue any{};
    EXPECT_EQ(dev->ops.OpWrite(dev, 99, &any), 1);
    // Indexes outside the table, a negative one among them, have to be turned away before they are
    // used to reach a parameter.
    for (int i : {int{DUNRA_ERROR}, 0xFFFF, -1}) EXPECT_EQ(Read(i), 1) << i;
    // An unknown action is ignored with 0, unlike an unknown parameter, which gives 1.
    EXPECT_EQ(dev->ops.OpAction(dev, 4), 0);
    EXPECT_EQ(Since(n), Cmds{});
    n = Commands().size();
    // The order of the actions: clear error, purge on, purge off, clear offset.
    for (int a = 0; a < 4; ++a) EXPECT_EQ(dev->ops.OpAction(dev, a), 0) << a;
    EXPECT_EQ(Since(n), (Cmds{"#CEw", "#PGwT", "#PGwF", "#PNw"}));
}

TEST_F(DunraTest, PauseAndResumeKeepTheRunState) {
    StartPump("DUNRA10", DUNRA_10);
    // Resuming a pump that stood sends nothing.
    size_t n = Commands().size();
    // The pause sends its stop even to a pump that already stands, but remembers that it stood, so
    // the resume has nothing to restore.
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(Since(n), Cmds{"#MRwF"});
    ASSERT_EQ(Write(DUNRA_PUMP, 1), 0);
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    // The run state from before the pause is kept here, because the stop itself sets the pump
    // parameter to standing.
    EXPECT_EQ(Param(DUNRA_T_PAUSE).val.u, 1u);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    // A code other than 0 and 1 is accepted without a command.
    EXPECT_EQ(dev->ops.OpPause(dev, 2), 0);
    EXPECT_EQ(Since(n), (Cmds{"#MRwF", "#MRwT"}));
    EXPECT_EQ(Param(DUNRA_PUMP).val.u, 1u);
    n = Commands().size();
    // The critical stop is the same plain stop command, sent at once and without conditions.
    EXPECT_EQ(dev->ops.OpCriticalStop(dev, 0), 0);
    EXPECT_EQ(Since(n), Cmds{"#MRwF"});
    EXPECT_EQ(DUNRA_Pause(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(DunraTest, DeinitiationAppliesTheFinalState) {
    StartPump("DUNRA10", DUNRA_10);
    struct Case {
        // The state to leave the pump in: 0 leaves it as it is and sends nothing, 1 starts it, 2
        // stops it.
        uint32_t final;
        Cmds sent;
    } cases[] = {{0, {}}, {1, {"#MRwT"}}, {2, {"#MRwF"}}};
    for (const Case& c : cases) {
        SetFlag(DUNRA_FINAL, c.final);
        const size_t n = Commands().size();
        DeviceProgress progress{1, 0, nullptr};
        // Called directly on the same device for each case, so every round begins with the link
        // still usable.
        EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
        // The progress has to reach 100 also in the case where there is nothing to send.
        EXPECT_EQ(progress.percent, 100);
        EXPECT_EQ(Since(n), c.sent) << c.final;
    }
}

// Preparation runs on the device's worker: the status taken first, the pump
// set idle, the start-up writes and reads, then the initial pump state.
TEST_F(DunraTest, PreparationStopsThenAppliesTheInitialState) {
    struct Case {
        // What the preparation should end with: 0 restores the state found at its beginning, 1
        // starts the pump, 2 leaves it standing.
        uint32_t initial;
        bool running;
        const char* last;  // the final command, null: the start-up reads end it
    } cases[] = {{0, true, "#STw2"}, {0, false, nullptr}, {1, false, "#MRwT"}, {2, true, nullptr}};
    for (const Case& c : cases) {
        StartHash("DUNRA10P", DUNRA_Create, false);
        // Opening takes the values from the presets: the settings come after.
        ASSERT_EQ(DEV_Open(dev), 0);
        SetFlag(DUNRA_MODEL, DUNRA_10P);
        dev->ops.OpValidate(dev, -1);
        SetFlag(DUNRA_INITIAL, c.initial);
        // These give the start-up commands checked below: 1.0 is "#FLw0100" in hundredths and 40.0
        // is "#PHw400" in tenths.
        dev->params[DUNRA_FLOW].val.d = 1.0;
        dev->params[DUNRA_HIGH].val.d = 40.0;
        // The method's values are the presets the start-up writes.
        for (int i : {int{DUNRA_FLOW}, int{DUNRA_LOW}, int{DUNRA_HIGH}, int{DUNRA_MODEL}, int{DUNRA_INITIAL}})
            DEV_SavePreset(&dev->params[i]);
        if (c.running) {
            // Sent before the commands are counted, so this start cannot be mistaken for the one
            // at the end of the preparation.
            ASSERT_EQ(Write(DUNRA_PUMP, 1), 0);
        }
        const size_t n = Commands().size();
        DeviceProgress progress{1, 0, nullptr};
        EXPECT_EQ(dev->ops.OpPrepare(dev, &progress), 0);
        // The posted jobs run on the worker after the return.
        const Cmds sent = SettledSince(n);
        const std::string all = Joined(sent);
        SCOPED_TRACE(std::to_string(c.initial) + (c.running ? " running: " : " standing: ") + all);
        // Asserted because the next lines index into the list.
        ASSERT_GE(sent.size(), 3u) << c.initial;
        // The status has to be read before the pump is set idle; afterwards a running pump would
        // look like a standing one and could not be restored.
        EXPECT_EQ(sent[0], "#STr") << c.initial;
        EXPECT_EQ(sent[1], "#STw0") << c.initial;
        // Only the presence of these commands is checked, not their order among each other.
        for (const char* startUp : {"#FLw0100", "#PLw000", "#PHw400", "#FLr", "#PAr", "#AFr"})
            EXPECT_NE(std::find(sent.begin(), sent.end(), startUp), sent.end()) << startUp;
        if (c.last) {
            EXPECT_EQ(sent.back(), c.last) << c.initial;
        } else {
            // Both ways of starting are excluded: "#STw2", which restores a run, and "#MRwT",
            // which begins one.
            EXPECT_EQ(std::count(sent.begin(), sent.end(), "#MRwT"), 0) << c.initial;
            EXPECT_EQ(std::count(sent.begin(), sent.end(), "#STw2"), 0) << c.initial;
        }
        DEV_Close(dev);
        FreeDevice();
    }
}

// The link-level query, for links a driver opens itself: one attempt,
// logged "wr", and a link with buffers of its own still sends the command
// and hands the reply to the line.
TEST_F(DunraTest, LinkQueryThroughBuffersOfTheLinksOwn) {
    StartHash("DUNRA10P", DUNRA_Create, false);
    // The buffer choice and the sizes are read when the link is opened, so they have to be set
    // before it.
    dev->link.dynBuffers = 1;
    dev->link.txSize = 2048;
    dev->link.rxSize = 4096;
    ASSERT_EQ(COM_Open(&dev->link), 0);
    // Makes sure that the link really has a buffer apart from its built-in one; otherwise the test
    // would pass without touching that path.
    ASSERT_NE(dev->link.rxBuf, dev->link.rxText);
    sim->Set("flow", 250);
    // Set to show that this query ignores it: the silent exchange below is still sent only once.
    dev->link.retries = 2;
    // The factor 0.01 turns the reply "FLr0250" into 2.5.
    EXPECT_EQ(HSH_TimedQuery(dev, DUNRA_FLOW, "#FLr\n", HASHK_DECIMAL, 0.01, 1, nullptr, nullptr, HSHV_QUERY), 0);
    EXPECT_DOUBLE_EQ(Param(DUNRA_FLOW).val.d, 2.5);
    sim->SetFault("#FLr", DollarFault::Silent());
    EXPECT_EQ(HSH_TimedQuery(dev, DUNRA_FLOW, "#FLr\n", HASHK_DECIMAL, 0.01, 1, nullptr, nullptr, HSHV_QUERY),
              ERROR_TIMEOUT);
    sim->ClearFaults();
    // One command from the answered query and one from the silent one.
    EXPECT_EQ(Commands(), (Cmds{"#FLr", "#FLr"})) << "no retries";
    const auto records = LogRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][4], "wr");
    EXPECT_EQ(records[0][6], "FLr0250\\n") << "the query logs the reply as it came";
    // The test opened this link itself with COM_Open, so it also closes it.
    COM_Close(&dev->link);
}

TEST(DunraTexts, StatusAndErrorsByModel) {
    // Codes without a name are written into this buffer as decimal numbers, as with status 9 and
    // 15, so the caller has to provide it even when a fixed text comes back.
    wchar_t buffer[16];
    EXPECT_STREQ(DUNRA_StatusText(0, buffer, 16), L"Idle");
    EXPECT_STREQ(DUNRA_StatusText(5, buffer, 16), L"Limit error");
    EXPECT_STREQ(DUNRA_StatusText(7, buffer, 16), L"Init motor");
    EXPECT_STREQ(DUNRA_StatusText(8, buffer, 16), L"Factory cal.");
    EXPECT_STREQ(DUNRA_StatusText(9, buffer, 16), L"9");
    EXPECT_STREQ(DUNRA_StatusText(15, buffer, 16), L"15");
    struct Case {
        // The same number means different things by model: error 4 is "Purge pres. limit" on the
        // DUNRA_10PP and "Motor reg." on the DUNRA_05. Error 1 has a text on the DUNRA_10 but is
        // shown as a bare number on the DUNRA_10PP.
        uint32_t model, error;
        const wchar_t* text;
    } cases[] = {{DUNRA_10PP, 0, L"None"},  {DUNRA_10PP, 1, L"1"},           {DUNRA_10PP, 2, L"Pres. limit"},
                 {DUNRA_10PP, 4, L"Purge pres. limit"}, {DUNRA_10PP, 9, L"Motor slip"},
                 {DUNRA_10PP, 10, L"10"}, {DUNRA_10, 0, L"None"},         {DUNRA_10, 1, L"Pres. limit"},
                 {DUNRA_10P, 6, L"Overcurrent"}, {DUNRA_05, 4, L"Motor reg."}, {DUNRA_10, 8, L"Power supply"},
                 {DUNRA_10, 16, L"16"}};
    for (const Case& c : cases) EXPECT_STREQ(DUNRA_ErrorText(c.model, c.error, buffer, 16), c.text) << c.error;
}

}  // namespace
