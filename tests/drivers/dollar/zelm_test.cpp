// The ZELM and VORNATIN drivers against the simulated detectors: the
// exchanges of every operation byte for byte, the reply edge cases, the
// start-up and stop sequences and bad lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <thread>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/dollar/zelm.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Runs the two serial drivers against a simulator that records the commands it receives and can be
// told, through SetFault, to answer a given command wrongly, late or not at all. A test sets the
// simulator's state, calls an operation and compares the result, the parameter records and the
// recorded commands. Results fall into three groups: 0 for success, 1 for a refusal and 2 for an
// unexpected reply, with larger numbers such as 1460 coming from the link. The command list grows
// through a test, so later checks look at its end or at the part after a remembered size.
class ZelmTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("ZELM", ZELM_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    int Init(DeviceProgress* progress = nullptr) { return dev->ops.OpInit(dev, progress); }
    // Commands after the two identification queries.
    Cmds AfterIdentification() {
        // Drops the first two commands of the whole list, so it fits only a test whose first
        // traffic is the identification, and only until a second OpInit adds more.
        Cmds c = Commands();
        EXPECT_GE(c.size(), 2u);
        EXPECT_EQ(c[0], "$?IT");
        EXPECT_EQ(c[1], "$?IT");
        return Cmds(c.begin() + 2, c.end());
    }
    // Kept across the OpInit calls of a test: percent and go hold what the previous run left, and
    // tests set them again where that matters.
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(ZelmTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, ZELM_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, ZELM_ACTION_COUNT);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->link.baud, 9600u);
    EXPECT_EQ(dev->link.reserved, 1u);
    EXPECT_EQ(dev->interval, 200);
    EXPECT_STREQ(Param(ZELM_DRIFT).label, L"Drift limiter");
    EXPECT_EQ(Param(ZELM_ABS).flags, 0x300B00u);
    EXPECT_EQ(Param(ZELM_SOUND).val.u, 1u);
    EXPECT_EQ(Param(ZELM_D_LOCAL).val.u, 1u);
    EXPECT_EQ(Param(ZELM_I_AZERO).val.u, 0u);
    EXPECT_STREQ(dev->actions[5].label, L"Make a beep");
    EXPECT_EQ(dev->ops.OpPreset, nullptr);
    EXPECT_EQ(ZELM_Create(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(ZelmTest, IdentificationAsksTwiceAndParsesTheSecondReply) {
    // Skip(1) lets the first query have the simulator's normal answer, so the fields checked below
    // can come only from the second. The prefixes "SW" and "SN" are stripped: "SW1.2" gives "1.2"
    // and "SN0815" gives "0815".
    sim->SetFault("$?IT", DollarFault::Answer("$ZELM-A-SW1.2-SN0815").Skip(1));
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_EQ(sim->Received(), "$?IT\r$?IT\r");
    EXPECT_STREQ(model, L"ZELM");
    EXPECT_STREQ(second, L"A");
    EXPECT_STREQ(firmware, L"1.2");
    EXPECT_STREQ(serial, L"0815");
    EXPECT_STREQ(DEV_GetSerial(dev), L"0815");

    // A reply from another model and no reply at all both give 0, and the stored identity is
    // emptied when the model does not match.
    sim->SetFault("$?IT", DollarFault::Answer("$VORNATIN-A"));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    sim->SetFault("$?IT", DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->ops.OpIdentify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(ZelmTest, TheSimulatedUnitIdentifiesAsItsOwnModel) {
    wchar_t model[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"ZELM");
}

TEST_F(ZelmTest, WithoutRemoteInitiationOnlyIdentifies) {
    SetFlag(ZELM_I_REMOTE, 0);
    EXPECT_EQ(Init(&progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(Commands(), (Cmds{"$?IT", "$?IT"}));
    sim->SetFault("$?IT", DollarFault::Silent());
    // Even with the remote flag off the unit has to identify itself; 1006 is ERROR_FILE_INVALID.
    EXPECT_EQ(Init(&progress), 1006);
}

TEST_F(ZelmTest, InitTakesRemoteSwitchesTheLampOnAndSetsTheMode) {
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 600);
    ASSERT_EQ(sim->Int("control"), 0);
    EXPECT_EQ(Init(&progress), 0);
    EXPECT_EQ(progress.percent, 100);
    const Cmds c = AfterIdentification();
    ASSERT_GE(c.size(), 6u);
    EXPECT_EQ(c[0], "$?CTRL");
    EXPECT_EQ(c[1], "$SOS");
    EXPECT_EQ(c[2], "$?L");
    EXPECT_EQ(c[3], "$LON");
    // How many polls fit into the warm-up depends on timing, so only their kind is checked, not
    // their number.
    for (size_t i = 4; i + 1 < c.size(); ++i) EXPECT_EQ(c[i], "$?L") << i;
    EXPECT_EQ(c.back(), "$MA");
    EXPECT_EQ(Param(ZELM_LAMP).val.u, 1u);
    EXPECT_EQ(Param(ZELM_CONTROL).val.u, 0u) << "the stored control is the one read before the takeover";
    EXPECT_EQ(sim->Int("control"), 1);
}

TEST_F(ZelmTest, RemoteControlSkipsTheTakeover) {
    sim->Set("control", 1);
    // In the simulator, lamp 0 is off, 1 is warming up and 2 is on. With 2 the first query already
    // reads "$ON", so no "$LON" is sent.
    sim->Set("lamp", 2);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(AfterIdentification(), (Cmds{"$?CTRL", "$?L", "$MA"}));
}

TEST_F(ZelmTest, RemoteRefusedThreeTimesEndsInitiation) {
    struct Case {
        const char* reply;
        // "$N" is a refusal and gives 1; "$YES" is neither "$Y" nor "$N" and gives 2. Both are
        // tried three times before OpInit gives up, and the result of the attempts becomes its
        // own.
        int result;
    } cases[] = {{"$N", 1}, {"$YES", 2}};
    // The lamp's warm-up after the third attempt runs on the rule clock.
    FastRuleClock();
    for (const Case& c : cases) {
        sim->SetFault("$SOS", DollarFault::Answer(c.reply));
        const size_t before = Commands().size();
        EXPECT_EQ(Init(), c.result) << c.reply;
        const Cmds all = Commands();
        EXPECT_EQ(Cmds(all.begin() + before, all.end()), (Cmds{"$?IT", "$?IT", "$?CTRL", "$SOS", "$SOS", "$SOS"}))
            << c.reply;
    }
    // The fault is used up after two answers, so the third "$SOS" reaches the simulator's normal
    // reply.
    sim->SetFault("$SOS", DollarFault::Answer("$N").Times(2));
    EXPECT_EQ(Init(), 0) << "the third attempt takes";
}

TEST_F(ZelmTest, FailedControlOrLampQueryEndsInitiation) {
    sim->SetFault("$?CTRL", DollarFault::Silent().Times(1));
    // 1460 is ERROR_TIMEOUT. A failed control query is passed on as the result of OpInit, whereas
    // a failed lamp query below ends the sequence early but still returns 0.
    EXPECT_EQ(Init(&progress), 1460);
    sim->Set("control", 1);
    sim->SetFault("$?L", DollarFault::Silent().Times(1));
    // Reset so that a 100 seen afterwards could come only from the second run.
    progress.percent = 0;
    EXPECT_EQ(Init(&progress), 0);
    EXPECT_NE(progress.percent, 100) << "no \"Done\" after a failed lamp query";
    const Cmds c = Commands();
    EXPECT_EQ(c.back(), "$?L");
}

TEST_F(ZelmTest, LampThatNeverComesOnIsAwaitedJustOverTenSeconds) {
    // The instrument stamps the polls on the rule clock.
    FastRuleClock();
    sim->StampWith(DRV_NowMs);
    sim->Set("control", 1);
    // A negative warm-up keeps the lamp at 1, so the poll loop can end only by its time limit.
    sim->Set("lamp_warmup_ms", -1);
    const double t0 = DRV_NowMs();
    EXPECT_EQ(Init(&progress), 0);
    const double took = DRV_NowMs() - t0;
    EXPECT_GE(took, DRV_Ms(10000));
    std::vector<double> polls;
    for (const vsim::DollarEvent& e : sim->Log())
        if (e.text == "$?L") polls.push_back(e.ms);
    ASSERT_GE(polls.size(), 3u);
    // polls[0] is the query made before "$LON" and polls[1] the first one after it, so the spacing
    // is measured from the third entry on. The 245 leaves 5 ms of tolerance.
    for (size_t i = 2; i < polls.size(); ++i)
        EXPECT_GE(polls[i] - polls[i - 1], DRV_Ms(245)) << "polls every 250 ms";
    // Ten seconds hold 40 polls of 250 ms; with the two queries before them and one to spare the
    // limit is 43.
    EXPECT_LE(polls.size(), 2u + 10000 / 250 + 1);
    // The wait ends at the first look past ten seconds: its last poll went
    // out less than one poll's spacing (and that poll's own exchange) before.
    EXPECT_GT(polls.back() - polls[1], DRV_Ms(10000 - 250));
    // The lamp's failure to come on does not stop the start-up: the mode is still set and OpInit
    // returns 0.
    EXPECT_EQ(Commands().back(), "$MA");
    EXPECT_EQ(sim->Get("lamp"), 1) << "still warming";
    const Cmds all = Commands();
    EXPECT_EQ(std::count(all.begin(), all.end(), "$Z"), 0);
}

TEST_F(ZelmTest, AutozeroAfterTheDelayOrAtOnceOnCancel) {
    sim->Set("control", 1);
    sim->Set("lamp", 2);
    SetFlag(ZELM_I_AZERO, 1);
    SetFlag(ZELM_I_AZDELAY, 0);
    EXPECT_EQ(Init(&progress), 0);
    EXPECT_EQ(AfterIdentification(), (Cmds{"$?CTRL", "$?L", "$MA", "$Z"}));

    {
        // The delay in full on the rule clock, its polls' sleeps skipped.
        drvtest::FastClock clock(0.001);
        // The delay is given in seconds: 1 here is the 1000 ms checked below, and 60 further down
        // is a minute.
        SetFlag(ZELM_I_AZDELAY, 1);
        const double t0 = DRV_NowMs();
        EXPECT_EQ(Init(&progress), 0);
        EXPECT_GE(DRV_NowMs() - t0, DRV_Ms(1000));
    }
    EXPECT_EQ(Commands().back(), "$Z");

    // At 0.6 the minute's delay still lasts 36 s, beyond what the check
    // allows, while the cancel is seen within a poll of 150 ms.
    drvtest::TimeScale scale(0.6);
    SetFlag(ZELM_I_AZDELAY, 60);
    std::atomic<bool> done{false};
    // Waits until OpInit has reported 70 percent and then clears go, which is how a user's cancel
    // arrives. Two threads share the progress fields, hence the atomic accesses. The done flag
    // ends the loop if OpInit finishes without reaching 70.
    std::thread cancel([&] {
        while (!done && __atomic_load_n(&progress.percent, __ATOMIC_RELAXED) < 70)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        __atomic_store_n(&progress.go, 0, __ATOMIC_RELEASE);
    });
    const double t0 = CLK_NowMs();
    EXPECT_EQ(Init(&progress), 0);
    // Set before the join; otherwise a thread still waiting for 70 percent would keep join from
    // returning.
    done = true;
    cancel.join();
    EXPECT_LT(CLK_NowMs() - t0, 30000) << "the cancel cut the delay short";
    // Cancelling shortens the wait but does not skip the autozero: "$Z" is still sent and OpInit
    // returns 0.
    EXPECT_EQ(Commands().back(), "$Z");

    // The cancel left go at 0, and the next OpInit must not start out cancelled.
    progress.go = 1;
    sim->SetFault("$Z", DollarFault::Answer("$N"));
    SetFlag(ZELM_I_AZDELAY, 0);
    EXPECT_EQ(Init(&progress), 1);
}

TEST_F(ZelmTest, DeinitGivesControlBackOnlyUnderRemote) {
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // Under keypad control there is nothing to give back, so the sequence ends after the query,
    // with success and full progress.
    EXPECT_EQ(Commands(), (Cmds{"$?CTRL"}));
    EXPECT_EQ(progress.percent, 100);

    sim->Set("control", 1);
    sim->Set("lamp", 2);
    SetFlag(ZELM_D_LAMP, 1);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    const Cmds all = Commands();
    // The first entry belongs to the earlier OpDeinit and is skipped. "$SOKB" comes last because
    // the lamp command needs remote control, which "$SOKB" gives up.
    EXPECT_EQ(Cmds(all.begin() + 1, all.end()), (Cmds{"$?CTRL", "$?L", "$LOFF", "$SOKB"}));
    EXPECT_EQ(sim->Int("control"), 0);
    EXPECT_EQ(sim->Int("lamp"), 0);
    EXPECT_EQ(dev->ops.OpDeinit(nullptr, &progress), ERROR_INVALID_HANDLE);
}

TEST_F(ZelmTest, WritesSendTheirCommandsAndClassifyTheReply) {
    sim->Set("control", 1);
    EXPECT_EQ(Write(ZELM_DRIFT, 2), 0);
    EXPECT_EQ(sim->Int("drift"), 2);
    // A lamp value other than 0 means on, so 5 sends "$LON".
    EXPECT_EQ(Write(ZELM_LAMP, 5), 0);
    EXPECT_EQ(Write(ZELM_SOUND, 0), 0);
    EXPECT_EQ(Write(ZELM_LAMP, 0), 0);
    EXPECT_EQ(sim->Received(), "$DLIMR2\r$LON\r$BPOFF\r$LOFF\r");
    EXPECT_EQ(Write(ZELM_STATUS, 1), 1) << "no set command";
    EXPECT_EQ(Write(0x10000 | ZELM_DRIFT, 1), 0) << "only the low 16 bits count";
    sim->Set("control", 0);
    EXPECT_EQ(Write(ZELM_SOUND, 1), 1) << "refused under keypad control";
    sim->SetFault("$BPON", DollarFault::Answer("$YES"));
    sim->Set("control", 1);
    EXPECT_EQ(Write(ZELM_SOUND, 1), 2);
    // The earlier write of 0 was accepted and sent "$BPOFF", yet the record still holds its
    // default of 1; it takes a read to update it.
    EXPECT_EQ(Param(ZELM_SOUND).val.u, 1u) << "a set changes no record";
}

TEST_F(ZelmTest, ActionsAndAutozero) {
    sim->Set("control", 1);
    const char* expected[] = {"$Z", "$MA", "$MT", "$SOS", "$SOKB", "$BEEP"};
    for (int i = 0; i < ZELM_ACTION_COUNT; ++i) {
        const size_t before = Commands().size();
        // The result is ignored because this loop is about the command sent: action 4, "$SOKB",
        // returns control to the keypad before action 5 runs.
        dev->ops.OpAction(dev, i);
        ASSERT_EQ(Commands().size(), before + 1) << i;
        EXPECT_EQ(Commands().back(), expected[i]) << i;
    }
    // Index 6 is one past the last action and gives 0.
    EXPECT_EQ(dev->ops.OpAction(dev, 6), 0);
    EXPECT_EQ(sim->Int("beeps"), 1);
    // Remote control is needed again after the "$SOKB" sent in the loop.
    sim->Set("control", 1);
    sim->Set("lamp", 2);
    EXPECT_EQ(dev->ops.OpAutozero(dev), 0);
    EXPECT_EQ(Commands().back(), "$Z");
}

TEST_F(ZelmTest, ReadsFillValueTimeAndStatus) {
    // The rows depend on their order, because a reply that is refused or not understood keeps the
    // previous value: the last row expects the 7 read by the second. Absorbance counts
    // thousandths, so "$12345" is 12.345, and the sample signal counts tenths, so "$555" is 55.5.
    // "$RNG" is a refusal for the absorbance but an unexpected reply for the status.
    struct Case {
        int index;
        const char* command;
        const char* reply;
        int result;
        double value;
    } cases[] = {
        {ZELM_ERROR, "$?ERR", "$1F", 0, 31},      {ZELM_STATUS, "$?STA", "$7", 0, 7},
        {ZELM_LIFETIME, "$?T", "$1234", 0, 1234}, {ZELM_DRIFT, "$?DLI", "$3", 0, 3},
        {ZELM_LAMP, "$?L", "$ON", 0, 1},          {ZELM_LAMP, "$?L", "$ON ", 2, 1},
        {ZELM_SOUND, "$?BP", "$OFF", 0, 0},       {ZELM_CONTROL, "$?CTRL", "$R232", 0, 1},
        {ZELM_CONTROL, "$?CTRL", "X12", 2, 1},    {ZELM_ABS, "$?DA", "$12345", 0, 12.345},
        {ZELM_ABS, "$?DA", "$-20", 0, -0.02},     {ZELM_ABS, "$?DA", "$", 0, 0},
        {ZELM_ABS, "$?DA", "$RNG", 1, 0},         {ZELM_SAMPLE, "$?DS", "$555", 0, 55.5},
        {ZELM_REFERENCE, "$?DR", "$N", 1, 0},     {ZELM_STATUS, "$?STA", "$RNG", 2, 7},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.command, DollarFault::Answer(c.reply).Times(1));
        const double t0 = CLK_NowMs();
        EXPECT_EQ(Read(c.index), c.result) << c.command << " " << c.reply;
        EXPECT_EQ(Commands().back(), c.command);
        EXPECT_EQ(Param(c.index).status, static_cast<uint32_t>(c.result)) << c.reply;
        EXPECT_NEAR(DRV_LoadValue(&Param(c.index)), c.value, 1e-9) << c.reply;
        // The time is stamped for refused and unexpected replies too, not only for good ones.
        EXPECT_GE(Param(c.index).time, t0);
    }
    const size_t before = Commands().size();
    EXPECT_EQ(Read(ZELM_I_REMOTE), 1);
    EXPECT_EQ(Read(1000), 1);
    EXPECT_EQ(Commands().size(), before) << "no traffic for an index without a query";
}

TEST_F(ZelmTest, TimeOutKeepsTheReadingAndStampsTheMidpoint) {
    // Stores a good 0.5 first, so that the value and status left after the time-out can be
    // recognised.
    sim->SetFault("$?DA", DollarFault::Answer("$500").Times(1));
    ASSERT_EQ(Read(ZELM_ABS), 0);
    sim->SetFault("$?DA", DollarFault::Silent());
    sim->HideSilences();
    const double t0 = CLK_NowMs();
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), ERROR_TIMEOUT);
    const double t1 = CLK_NowMs();
    EXPECT_EQ(value, 0.5);
    EXPECT_EQ(Param(ZELM_ABS).status, 0u);
    const double wait = COM_ReplyTimeout(dev->link.timeout);
    // 140/300 is slightly less than half the wait. A stamp taken when the command was sent would
    // fall short of it; one at the midpoint passes with some tolerance.
    EXPECT_GE(time, t0 + wait * 140 / 300);
    EXPECT_LE(time, t1);
    EXPECT_LT(t1 - t0, 2 * wait) << "one attempt of the time-out, no retries";
    EXPECT_EQ(dev->link.errors, 1u);
    sim->HideSilences(false);  // the next wait is not measured
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr), ERROR_TIMEOUT);
    EXPECT_EQ(dev->link.errors, 2u);
}

TEST_F(ZelmTest, DiagnosticSignalsGiveTheirLastGoodRead) {
    double value = -1, time = -1;
    // Signals 1 and 2 are served from the records that OpRead fills, without asking the
    // instrument. Before any read the record gives 0 with a good status.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(Commands().empty());
    sim->SetFault("$?DS", DollarFault::Answer("$N").Times(1));
    Read(ZELM_SAMPLE);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, &time, nullptr), DEV_NOVALUE);
    sim->SetFault("$?DS", DollarFault::Silent().Times(1));
    EXPECT_EQ(Read(ZELM_SAMPLE), 1460);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, &time, nullptr), DEV_NOVALUE) << "a time-out changes nothing";
    sim->SetFault("$?DS", DollarFault::Answer("$421").Times(1));
    Read(ZELM_SAMPLE);
    // Only the low 16 bits select the signal: 0x10001 is signal 1, and "$421" is 42.1.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0x10001, &value, &time, nullptr), 0);
    EXPECT_NEAR(value, 42.1, 1e-9);
    sim->SetFault("$?DR", DollarFault::Answer("$RNG").Times(1));
    Read(ZELM_REFERENCE);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 2, &value, &time, nullptr), DEV_NOVALUE);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 3, &value, &time, nullptr), DEV_NOVALUE);
    const size_t before = Commands().size();
    // In mode 0 even the absorbance comes from its record, without a query.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &value, &time, nullptr), 0);
    EXPECT_EQ(Commands().size(), before) << "mode 0 only reports";
}

TEST_F(ZelmTest, BadLinesGiveTheLinkResultOrAnUnexpectedReply) {
    // Twice the time-out, so the reply is sure to come after the driver has stopped waiting.
    const int late = 2 * static_cast<int>(COM_ReplyTimeout(dev->link.timeout));
    sim->SetFault("$?STA", DollarFault::Answer("$3").Times(1));
    ASSERT_EQ(Read(ZELM_STATUS), 0);
    sim->Set("lamp", 2);
    sim->Set("mode", 3);
    // A reply that begins with "$" is a number whatever follows; one with a
    // NUL inside is garbled. An over-long line is cut, and a cut
    // reply is no reply.
    struct Case {
        const char* name;
        DollarFault fault;
        int result;
        int value;
    } cases[] = {
        {"late", DollarFault::Late(late), 1460, 3},
        {"split", DollarFault::Split(2, 10), 0, 3},
        {"garbled", DollarFault::Garbled(), 2, 3},
        {"over-long", DollarFault::OverLong(1500), ERROR_MORE_DATA, 3},
        {"NUL-holding", DollarFault::WithNul(1), ERROR_INVALID_DATA, 3},
        {"no CR", DollarFault::NoCr(), 1460, 3},
        {"odd line", DollarFault::Answer("STATUS 2"), 2, 3},
    };
    for (const Case& c : cases) {
        // Bytes left over from the previous case would be taken for this case's reply, so the line
        // has to be quiet and the port empty first.
        sim->WaitIdle(3000);
        COM_DrainPort(&dev->link);
        sim->SetFault("$?STA", c.fault);
        EXPECT_EQ(Read(ZELM_STATUS), c.result) << c.name;
        // A failed exchange keeps the status; the parser's verdicts set it.
        EXPECT_EQ(Param(ZELM_STATUS).status, static_cast<uint32_t>(c.result > 2 ? 0 : c.result)) << c.name;
        EXPECT_EQ(Param(ZELM_STATUS).val.i, c.value) << c.name;
        EXPECT_LE(std::strlen(dev->link.rxText), 1024u) << c.name;
        sim->ClearFaults();
        // The late reply arrives after its time-out; the next exchange's
        // purge throws it away.
        if (c.result == 1460) sim->WaitIdle(3000);
        // Besides showing that the link has recovered, this good read puts the status back to 0,
        // which the next case relies on.
        sim->SetFault("$?STA", DollarFault::Answer("$3").Times(1));
        EXPECT_EQ(Read(ZELM_STATUS), 0) << c.name << ": the next exchange is clean";
    }
}

TEST_F(ZelmTest, CommunicationLogRecordsEachExchange) {
    sim->SetFault("$?DA", DollarFault::Answer("$12345").Times(1));
    ASSERT_EQ(Read(ZELM_ABS), 0);
    sim->SetFault("$?DA", DollarFault::Silent().Times(1));
    ASSERT_EQ(Read(ZELM_ABS), 1460);
    const auto records = LogRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][4], "wri");
    // The command is logged with its carriage return written out, the reply without its
    // terminator. For the time-out, the error code is in field 1.
    EXPECT_EQ(records[0][5], "$?DA\\r");
    EXPECT_EQ(records[0][6], "$12345");
    EXPECT_NE(records[1][1].find("1460"), std::string::npos) << records[1][1];
}

TEST_F(ZelmTest, MissingTablesAndContexts) {
    // Without a context both calls return the 1 given as their last argument, which is also what
    // ZELM reports for an index with no command.
    EXPECT_EQ(ZELM_ReadWith(nullptr, 0, 1), 1);
    EXPECT_EQ(ZELM_WriteWith(nullptr, 0, nullptr, 1), 1);
    EXPECT_EQ(ZELM_Action(nullptr, 0), 0);
    EXPECT_EQ(ZELM_GetSignal(nullptr, 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ZELM_Autozero(nullptr), ERROR_INVALID_HANDLE);
    // A zeroed context has no parameter table; the shared start and stop sequences reject it just
    // as they would a null one.
    DeviceContext bare{};
    EXPECT_EQ(DOL_DetectorInit(&bare, nullptr, ZELM_Detector("$ZELM", L"ZELM")), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DOL_DetectorDeinit(&bare, nullptr, ZELM_Detector("$ZELM", L"ZELM")), ERROR_INVALID_HANDLE);
}

class VornatinTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("VORNATIN", VORNATIN_Create);
    }
};

TEST_F(VornatinTest, DiffersInIdentityAndMissingIndexResult) {
    wchar_t model[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"VORNATIN");
    sim->SetFault("$?IT", DollarFault::Answer("$ZELM-A"));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    const size_t before = Commands().size();
    // An index without a command gives 0 here, where ZELM gives 1; in both drivers nothing is
    // sent.
    EXPECT_EQ(dev->ops.OpRead(dev, ZELM_I_REMOTE), 0);
    ParamValue v{};
    EXPECT_EQ(dev->ops.OpWrite(dev, ZELM_STATUS, &v), 0);
    EXPECT_EQ(Commands().size(), before);
    DeviceInfo info{};
    ASSERT_EQ(VORNATIN_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.title, L"UV LED Fixed Wavelength Detector");
    sim->SetFault("$?DA", DollarFault::Answer("$2000").Times(1));
    double value = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), 0);
    // The absorbance scale is the one ZELM uses: "$2000" counts thousandths and gives 2.0.
    EXPECT_EQ(value, 2.0);
}

}  // namespace
