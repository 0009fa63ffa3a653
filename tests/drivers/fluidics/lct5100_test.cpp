// The LCT5100 column oven on the simulated module bus: its tables, the
// identification text, tenths of a degree both ways, the state words, the
// heating loops of initiation and deinitiation on the kit's clock, the bus
// search, and the missing bus ending everything at its first open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_lifecycle.h"
#include "devices/device_search.h"
#include "drivers/common/drv_clock.h"
#include "drivers/fluidics/lct5100.h"
#include "drivers/fluidics/uln_bus.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"

namespace {

using Requests = std::vector<std::string>;
// The link the driver creates carries the user id "3", so its requests land in the simulated bus's
// log for this address. Scripted replies and failures must be set at the same address to take
// effect.
constexpr int kOven = 3;

// Every test starts with a created but unconnected driver on a freshly reset simulated bus. Tests
// that need a connection call Open(), and TearDown fails any test that leaves one behind.
class Lct5100Test : public drvtest::DriverFixture {
protected:
    // The simulated bus goes in before the driver is created, and the table it displaces is kept
    // so that TearDown can put it back for later tests.
    void SetUp() override {
        DriverFixture::SetUp();
        previous_ = ULN_SetBackend(&ULN_SimBackend);
        ULN_SimReset();
        dev = DEV_Create(LCT5100_Create);
        ASSERT_NE(dev, nullptr);
    }
    // Order matters: the driver closes while dev still exists and the bus is still installed, and
    // the open count is taken before the reset can influence it.
    void TearDown() override {
        // Several tests have closed the driver themselves by now, so a second close has to do no
        // harm.
        if (dev) LCT5100_Close(dev);
        DriverFixture::TearDown();
        EXPECT_EQ(ULN_SimOpenCount(), 0) << "every connection is closed again";
        ULN_SetBackend(previous_);
        ULN_SimReset();
    }
    void Open() {
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
        ASSERT_NE(dev->link.handle, 0u);
        // Whatever the opening itself exchanged is dropped, so a test's expected list starts with
        // its own first request.
        ULN_SimClearRequests(kOven);
    }
    // Entries read as a letter and an object number: "I" asks for the identification, "R321" reads
    // object 321, "W311=375" writes 375 to object 311, "C331" sends a command. A trailing "!"
    // marks a request that was made to fail.
    Requests Asked(int address = kOven) { return ULN_SimRequests(address); }
    int Read(int index) { return dev->ops.OpRead(dev, index); }

    // go is 1, percent 0 and there is no text yet. Clearing go is how a test cancels the run.
    DeviceProgress progress{1, 0, nullptr};

private:
    const ULN_Backend* previous_ = nullptr;
};

TEST_F(Lct5100Test, CreateFollowsTheTables) {
    DeviceInfo info{};
    // The first argument may be null, but without a DeviceInfo to fill the answer is 0 instead of
    // 1.
    ASSERT_EQ(LCT5100_Info(nullptr, &info), 1);
    EXPECT_EQ(LCT5100_Info(nullptr, nullptr), 0);
    EXPECT_STREQ(info.id, L"LCT5100");
    EXPECT_STREQ(info.version, L"1.5");
    EXPECT_STREQ(info.title, L"Column Oven");
    EXPECT_STREQ(info.maker, L"INGOS s.r.o.");
    EXPECT_EQ(info.url, nullptr);
    EXPECT_EQ(info.typeMask, DEVT_OVEN);
    EXPECT_EQ(info.flags, 0u);

    EXPECT_EQ(dev->link.type, COML_USERID);
    // Masked, so the link may offer further kinds besides the user id without failing here.
    EXPECT_EQ(dev->link.kinds & COMK_USERID, COMK_USERID);
    EXPECT_STREQ(dev->link.userId, L"3");
    EXPECT_EQ(dev->link.handle, 0u);
    EXPECT_EQ(dev->link.errors, 0u);
    EXPECT_EQ(dev->minInterval, 200);
    EXPECT_EQ(dev->interval, 500);
    EXPECT_EQ(dev->interval2, 500);

    ASSERT_EQ(dev->paramCount, LCT_PARAM_COUNT);
    // Flags are compared as whole words, so an extra flag fails just as a missing one does. Two
    // records share the label "Status": LCT_STATUS_WORD holds the integer from object 30,
    // LCT_STATE the state word from object 321.
    struct Row {
        int index;
        const wchar_t* label;
        const wchar_t* suffix;
        uint32_t flags;
        uint32_t type;
        uint32_t kind;
    } rows[] = {
        {LCT_HEAT, L"Heat", L" A", DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITREAD, DVT_BOOL, DPK_SWITCH},
        {LCT_SET_TEMPERATURE, L"Set temperature", L" A",
         DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD | DPF_HASMIN | DPF_HASMAX |
             DPF_MAKEDECIMALS(1),
         DVT_DOUBLE, 0},
        {LCT_TEMPERATURE, L"Temperature", L" A", DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(1), DVT_DOUBLE, 0},
        {LCT_STATUS_WORD, L"Status", L"", 0, DVT_INT, 0},
        {LCT_STATE, L"Status", L" A", DPF_RECORDED | 0x4u | DPF_INITREAD, DVT_UINT, DPK_READOUT},
        {LCT_I_HEAT, L"i_heat_a", L"", DPF_RECORDED | DPF_WRITABLE, DVT_BOOL, 0},
        {LCT_D_HEAT, L"d_heat_a", L"", DPF_RECORDED | DPF_WRITABLE, DVT_BOOL, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_STREQ(Param(r.index).label, r.label);
        EXPECT_STREQ(Param(r.index).suf, r.suffix);
        EXPECT_EQ(Param(r.index).flags, r.flags);
        EXPECT_EQ(Param(r.index).type, r.type);
        EXPECT_EQ(Param(r.index).guit, r.kind);
    }
    EXPECT_STREQ(Param(LCT_TEMPERATURE).quant, L"temperature");
    EXPECT_STREQ(Param(LCT_SET_TEMPERATURE).unit, L"\u00B0C");
    EXPECT_DOUBLE_EQ(Param(LCT_SET_TEMPERATURE).val.d, 25.0);
    EXPECT_DOUBLE_EQ(Param(LCT_SET_TEMPERATURE).min.d, 0.0);
    EXPECT_DOUBLE_EQ(Param(LCT_SET_TEMPERATURE).max.d, 80.0);
    EXPECT_EQ(Param(LCT_I_HEAT).val.u, 1u);
    EXPECT_EQ(Param(LCT_D_HEAT).val.u, 0u);
    ASSERT_EQ(dev->actionCount, 1);
    EXPECT_STREQ(dev->actions[0].label, L"Clear errors");

    EXPECT_NE(dev->ops.OpSearch, nullptr);
    EXPECT_NE(dev->ops.OpGetSignal, nullptr);
    EXPECT_EQ(dev->ops.OpPrepare, nullptr);
    EXPECT_EQ(dev->ops.OpPreset, nullptr);
    EXPECT_EQ(dev->ops.OpFcStart, nullptr);
}

// The reply must contain ".mt LCT5100" in this exact case, though not necessarily at its start.
// The firmware follows the first "v" after that name and runs to the next blank: "rev7 x" gives
// "7". The character right after the "v" is taken even when it is a blank, hence " " for "v
// later". A "v" in front of the name does not count, a zero byte ends the text, and a name that
// starts only after 120 characters is not found.
TEST_F(Lct5100Test, IdentificationTextRules) {
    const std::string longPrefix(120, 'x');
    struct Case {
        std::string reply;
        int found;
        const wchar_t* firmware;
    } cases[] = {
        {".mt LCT5100 v2.1 .dy column oven", 1, L"2.1"},
        {".mt LCT5100 v2.1", 1, L"2.1"},
        {".mt LCT5100 2.1 .dy", 1, L"n/a"},
        {".mt LCT5100", 1, L"n/a"},
        {".mt LCT5100 v", 1, L"n/a"},
        {".mt LCT5100 v  later", 1, L" "},
        {"ab.mt LCT5100 rev7 x", 1, L"7"},
        {"v.mt LCT5100", 1, L"n/a"},
        {std::string(".mt LCT5100 v3.0") + '\0' + "v9 more", 1, L"3.0"},
        {".mt LCT5090 v2.1", 0, L""},
        {".MT LCT5100 v2.1", 0, L""},
        {"", 0, L""},
        {longPrefix + ".mt LCT5100 v1", 0, L""},
        {std::string(1, '\0') + ".mt LCT5100 v1", 0, L""},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ULN_SimSetIdent(kOven, c.reply);
        // The "x" in each buffer lets the unrecognised cases tell an output that was never written
        // from one that was written empty.
        wchar_t model[64] = L"x", second[64] = L"x", firmware[64] = L"x", serial[64] = L"x";
        ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), c.found);
        if (c.found) {
            EXPECT_STREQ(model, L"LCT5100");
            EXPECT_STREQ(second, L"n/a");
            EXPECT_STREQ(firmware, c.firmware);
            EXPECT_STREQ(serial, L"n/a");
            EXPECT_STREQ(dev->id, L"LCT5100");
        } else {
            EXPECT_EQ(dev->id[0], L'\0') << "the list is emptied";
            EXPECT_STREQ(model, L"x") << "outputs are left alone";
        }
    }
    EXPECT_EQ(Asked().front(), "I");

    // A failed query and a device without connection are not recognised either.
    ULN_SimSetIdent(kOven, ".mt LCT5100 v2.1");
    // The outputs may all be null. This success also fills dev->id again, so the empty id after
    // the failed query shows that it was cleared and not merely still empty.
    ASSERT_EQ(LCT5100_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    // The last argument limits the failure to one request; the identification after it succeeds
    // again.
    ULN_SimFail(kOven, ULN_SIM_IDENT, 1);
    EXPECT_EQ(LCT5100_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    ASSERT_EQ(LCT5100_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    LCT5100_Close(dev);
    EXPECT_EQ(LCT5100_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
}

TEST_F(Lct5100Test, SetpointGoesOutInTenthsTruncatedTowardZero) {
    struct Case {
        double celsius;
        const char* sent;
        double stored;
    } cases[] = {
        {37.55, "W311=375", 37.5}, {25.0, "W311=250", 25.0}, {80.0, "W311=800", 80.0}, {0.19, "W311=1", 0.1},
        {-0.05, "W311=0", 0.0},    {-12.34, "W311=-123", -12.3}, {5000.0, "W311=32767", 3276.7},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.celsius);
        ULN_SimClearRequests(kOven);
        ASSERT_EQ(Write(LCT_SET_TEMPERATURE, c.celsius), 0);
        EXPECT_EQ(Asked(), Requests{c.sent});
        // The record takes the value that was sent, not the one asked for: 375 tenths are stored
        // as 37.5.
        EXPECT_DOUBLE_EQ(Param(LCT_SET_TEMPERATURE).val.d, c.stored);
        EXPECT_EQ(Param(LCT_SET_TEMPERATURE).status, 0u);
        EXPECT_EQ(Read(LCT_SET_TEMPERATURE), 0) << "the stored status, no exchange";
    }
    // A refused write keeps the value but stamps the time and the status.
    Write(LCT_SET_TEMPERATURE, 37.55);
    // Zeroed so that the later check on the time can only pass if the refused write set it.
    dev->params[LCT_SET_TEMPERATURE].time = 0;
    ULN_SimFail(kOven, 311, 1);
    EXPECT_EQ(Write(LCT_SET_TEMPERATURE, 60.0), 2);
    EXPECT_DOUBLE_EQ(Param(LCT_SET_TEMPERATURE).val.d, 37.5);
    EXPECT_EQ(Param(LCT_SET_TEMPERATURE).status, 2u);
    EXPECT_GT(Param(LCT_SET_TEMPERATURE).time, 0.0);
    ULN_SimClearRequests(kOven);
    // Reading the setpoint never asks the oven. It repeats the status of the last write, here the
    // refusal's 2.
    EXPECT_EQ(Read(LCT_SET_TEMPERATURE), 2);
    EXPECT_TRUE(Asked().empty());
}

// Heat is bit 1 of the state word: 0x0006 has it set, while 0xFFFD has every bit but that one. The
// text goes by the whole word, so a value without a name of its own, such as 0x0006, is shown as
// its decimal number even though the heat bit is set.
TEST_F(Lct5100Test, StateWordsGiveHeatAndText) {
    struct Case {
        uint16_t word;
        uint32_t heat;
        const wchar_t* text;
    } cases[] = {
        {0x0042, 1, L"Not ready"}, {0x0040, 0, L"Idle"}, {0x0000, 0, L"Idle"},
        {0x0002, 1, L"Ready"},     {0x0006, 1, L"6"},    {0xFFFD, 0, L"65533"},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        ULN_SimSetObject(kOven, 321, c.word);
        // A leftover status is planted so that the successful read has to clear it.
        dev->params[LCT_HEAT].status = 9;
        ASSERT_EQ(Read(LCT_HEAT), 0);
        EXPECT_EQ(Param(LCT_HEAT).val.u, c.heat);
        EXPECT_EQ(Param(LCT_STATE).val.u, c.word);
        EXPECT_EQ(Param(LCT_HEAT).status, 0u);
        wchar_t text[32];
        EXPECT_STREQ(LCT5100_StateText(Param(LCT_STATE).val.u, text, 32), c.text);
    }
    EXPECT_EQ(Asked().back(), "R321");
    // A failed read keeps what was read before.
    ULN_SimFail(kOven, 321, 1);
    // The record still holds 0xFFFD, the word of the last table row, because a failed read leaves
    // it alone.
    EXPECT_EQ(Read(LCT_HEAT), ERROR_TIMEOUT);
    EXPECT_EQ(Param(LCT_STATE).val.u, 0xFFFDu);
}

TEST_F(Lct5100Test, TemperatureSignalAndStatusWord) {
    Open();
    // As an unsigned word -55 is 0xFFC9 (65481). The driver has to take object 301 as signed
    // before dividing by ten, or it would show 6548.1 instead of -5.5.
    ULN_SimSetObject(kOven, 301, static_cast<uint16_t>(-55));
    double value = 0, time = 0;
    ASSERT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, -5.5);
    EXPECT_DOUBLE_EQ(time, Param(LCT_TEMPERATURE).time);
    EXPECT_GT(time, 0.0);
    // Another mode makes no exchange and hands out what is stored.
    ULN_SimClearRequests(kOven);
    // Cleared so that the -5.5 below must have been handed out again and is not left over from the
    // first call.
    value = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &value, &time, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, -5.5);
    EXPECT_TRUE(Asked().empty());
    // A failed read repeats the value at the new read time.
    ULN_SimSetObject(kOven, 301, 412);
    // The 412 is already waiting in the object, but this one read fails, so the old -5.5 is
    // returned. The next read then picks up 41.2.
    ULN_SimFail(kOven, 301, 1);
    const double before = time;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), ERROR_TIMEOUT);
    EXPECT_DOUBLE_EQ(value, -5.5);
    EXPECT_GT(time, before);
    ASSERT_EQ(Read(LCT_TEMPERATURE), 0);
    EXPECT_DOUBLE_EQ(Param(LCT_TEMPERATURE).val.d, 41.2);

    ULN_SimSetObject(kOven, 30, 0x8001);
    ASSERT_EQ(Read(LCT_STATUS_WORD), 0);
    // Unlike the temperature, the status word is not sign-extended: 0x8001 is kept as 32769, not
    // as -32767.
    EXPECT_EQ(Param(LCT_STATUS_WORD).val.i, 0x8001);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(Asked().back(), "C31");
    EXPECT_EQ(ULN_SimObject(kOven, 30), 0) << "the module's errors are cleared";
    ULN_SimFail(kOven, 31, 1);
    // A command that fails answers 2, where a failed read answers ERROR_TIMEOUT. An action past
    // the single one in the table answers 0, while an index with nothing to read answers 1.
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 2);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(Read(7), 1);
    EXPECT_EQ(Read(-1), 1);
}

// On and off are two separate commands without a value, 331 and 341. The heat record follows only
// from reading the state word, so a caller that needs it up to date must read after switching.
TEST_F(Lct5100Test, HeatSwitchSendsItsCommands) {
    Open();
    EXPECT_EQ(Write(LCT_HEAT, 1), 0);
    EXPECT_EQ(Write(LCT_HEAT, 0), 0);
    EXPECT_EQ(Asked(), (Requests{"C331", "C341"}));
    EXPECT_EQ(Param(LCT_HEAT).val.u, 0u) << "no record changes before the state is read";
    ULN_SimFail(kOven, 331, 1);
    EXPECT_EQ(Write(LCT_HEAT, 1), 2);
    EXPECT_EQ(Write(LCT_I_HEAT, 0), 1) << "only the heat and the setpoint go to the oven";
}

TEST_F(Lct5100Test, WithoutConnectionEveryExchangeAnswers6) {
    double value = 0;
    EXPECT_EQ(Read(LCT_HEAT), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Read(LCT_TEMPERATURE), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Read(LCT_STATUS_WORD), ERROR_INVALID_HANDLE);
    // The one read that succeeds without a connection, since it reports the stored status and
    // makes no exchange. It stands before the setpoint write below, whose failure could change
    // that status.
    EXPECT_EQ(Read(LCT_SET_TEMPERATURE), 0);
    EXPECT_EQ(Write(LCT_HEAT, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Write(LCT_SET_TEMPERATURE, 30), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(Asked().empty());
    // Closing a driver that was never opened counts as success.
    EXPECT_EQ(dev->ops.OpClose(dev), 0);
}

// Periods below 200 ms, the same figure as minInterval, are raised to it: 125 becomes 200 and 250
// stays. Zero gets no special meaning and is raised too.
TEST_F(Lct5100Test, ValidationRaisesTheFastPanelPeriod) {
    const std::pair<uint32_t, uint32_t> cases[] = {{125, 200}, {200, 200}, {250, 250}, {0, 200}};
    for (auto [given, kept] : cases) {
        dev->panelPeriod1 = given;
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_EQ(dev->panelPeriod1, kept);
    }
}

TEST_F(Lct5100Test, InitiationSwitchesHeatingOnOnlyWhenAsked) {
    drvtest::FastClock clock(0.01);
    // Initiation identifies the oven, reads the state and sends C331 only if i_heat_a is set and
    // the oven is not heating yet. The second R321 is the look that sees the heating come on and
    // ends the loop.
    struct Case {
        uint32_t iHeat;
        bool heatingBefore;
        Requests asked;
    } cases[] = {
        {1, false, {"I", "R321", "C331", "R321"}},
        {0, false, {"I", "R321"}},
        {1, true, {"I", "R321"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iHeat * 10 + c.heatingBefore);
        // The first case leaves the simulated oven heating, and the second expects it off, so each
        // round needs the bus reset.
        ULN_SimReset();
        Open();
        if (c.heatingBefore) {
            ASSERT_EQ(LCT5100_SetHeat(dev, true), 0);
        }
        // Drops the C331 that SetHeat sent to prepare the case; otherwise it would look like a
        // command from the initiation.
        ULN_SimClearRequests(kOven);
        SetFlag(LCT_I_HEAT, c.iHeat);
        progress = {1, 0, nullptr};
        ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
        EXPECT_EQ(progress.percent, 100);
        EXPECT_STREQ(progress.text, L"Done");
        EXPECT_EQ(Asked(), c.asked);
        // Heat ends up on if it was asked for or was on before. A cleared i_heat_a leaves heating
        // as it is and does not switch it off.
        EXPECT_EQ(Param(LCT_HEAT).val.u, c.iHeat || c.heatingBefore ? 1u : 0u);
        LCT5100_Close(dev);
    }
}

// A bus of the test's own over the simulated one: each heating command notes
// the progress the driver had shown before it.
std::atomic<DeviceProgress*> g_watched{nullptr};
std::vector<int> g_percents;
// Only sendCommand is replaced, so state reads are not noted. While g_watched is null the command
// simply passes through to the simulated bus.
int NotingCommand(void* conn, int object, const void* data, int size) {
    if (DeviceProgress* p = g_watched.load()) g_percents.push_back(p->percent);
    return ULN_SimBackend.sendCommand(conn, object, data, size);
}

TEST_F(Lct5100Test, HeatingThatNeverComesOnIsAskedForFiveSeconds) {
    drvtest::FastClock clock(0.01);
    ULN_Backend noting = ULN_SimBackend;
    noting.sendCommand = NotingCommand;
    // Installed before Open(), because a connection stays with the table it was opened on and
    // would otherwise bypass NotingCommand.
    ULN_SetBackend(&noting);
    Open();
    // The simulated oven now takes C331 but its state word never shows heating, so the loop can
    // end only by its time limit.
    ULN_SimHoldHeat(kOven, true);
    g_percents.clear();
    g_watched = &progress;
    const double start = DRV_NowMs();
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    const double took = DRV_NowMs() - start;
    g_watched = nullptr;
    const Requests asked = Asked();
    const auto commands = std::count(asked.begin(), asked.end(), "C331");
    // One every 250 ms for 5000 ms.
    EXPECT_GE(commands, 18);
    EXPECT_LE(commands, 21);
    EXPECT_GE(took, 5000.0);
    EXPECT_LT(took, 5600.0);
    ASSERT_GE(g_percents.size(), 3u);
    // Entry 0 was noted at the first command, before the loop had shown a figure of its own. Entry
    // 1 belongs to the second command and so holds what the first step displayed.
    EXPECT_EQ(g_percents[1], 50) << "the first step shows 50";
    EXPECT_GE(g_percents.back(), 77);
    EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
    EXPECT_EQ(progress.percent, 100) << "heating that does not follow is no failure";
    EXPECT_EQ(Param(LCT_HEAT).val.u, 0u);
    LCT5100_Close(dev);  // before the bus table it was made on goes
}

TEST_F(Lct5100Test, InitiationEndsEarlyOnCancelOrFailedRead) {
    drvtest::FastClock clock(0.01);
    Open();
    ULN_SimHoldHeat(kOven, true);
    progress.go = 0;
    // Cancelling is not an error: the oven is still identified and its state read once, the result
    // is 0 and the progress still runs to 100.
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(Asked(), (Requests{"I", "R321"})) << "a cancelled step sends nothing";
    EXPECT_EQ(progress.percent, 100);

    progress = {1, 0, nullptr};
    ULN_SimClearRequests(kOven);
    ULN_SimFail(kOven, 321, 1);
    // A failed state read also answers 0. Only the progress, left at 0, shows that the initiation
    // did not run to its end, so the result alone does not prove the oven is heating.
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(Asked(), (Requests{"I", "R321!"}));
    EXPECT_EQ(progress.percent, 0) << "no further step after a failed state read";

    ULN_SimSetIdent(kOven, "nothing here");
    // An oven that is not recognised does fail the initiation, unlike a failed state read or
    // heating that never comes on.
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
    LCT5100_Close(dev);
    ULN_SimSetIdent(kOven, ".mt LCT5100 v2.1");
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID) << "no connection, nothing identified";
}

TEST_F(Lct5100Test, DeinitiationSwitchesHeatingOffWhenAsked) {
    drvtest::FastClock clock(0.01);
    Open();
    ASSERT_EQ(LCT5100_SetHeat(dev, true), 0);
    ULN_SimClearRequests(kOven);
    // Deinitiation does not identify the oven first, so its log starts with the state read and has
    // no "I".
    ASSERT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Asked(), Requests{"R321"}) << "d_heat_a is off by default";
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(Param(LCT_HEAT).val.u, 1u);

    SetFlag(LCT_D_HEAT, 1);
    ULN_SimClearRequests(kOven);
    ASSERT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // The heating was still on, so the first read leads to C341 and the second confirms that it
    // went off.
    EXPECT_EQ(Asked(), (Requests{"R321", "C341", "R321"}));
    EXPECT_EQ(Param(LCT_HEAT).val.u, 0u);

    LCT5100_Close(dev);
    // Starts again from 0, since the 100 of the runs before would hide where this one stops.
    progress = {1, 0, nullptr};
    ASSERT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 50) << "without a connection it stops after its first steps";
}

TEST_F(Lct5100Test, SearchFindsTheModulesAndKeepsTheAddress) {
    ItemList* list = LST_Create(DEV_SearchEntryProc);
    ASSERT_NE(list, nullptr);
    // Address 3 already answers as an LCT5100, so this adds a second module. The result is the
    // number found, and the entries come in address order, 3 before 17.
    ULN_SimSetIdent(17, ".mt LCT5100 v1.9 .dy other");
    EXPECT_EQ(dev->ops.OpSearch(dev, list), 2);
    ASSERT_EQ(LST_Count(list), 2u);
    const auto* first = static_cast<DeviceSearchEntry*>(LST_NodeAt(list, 0)->data);
    const auto* second = static_cast<DeviceSearchEntry*>(LST_NodeAt(list, 1)->data);
    EXPECT_EQ(first->linkType, COML_USERID);
    EXPECT_STREQ(first->userId, L"3");
    EXPECT_STREQ(second->userId, L"17");
    EXPECT_EQ(first->state, 1);
    EXPECT_STREQ(first->id, L"LCT5100");
    // The id is a list of zero-terminated items. Past "LCT5100" and its zero (7 + 1) comes "n/a"
    // with its zero (4), so the firmware starts at character 12.
    EXPECT_STREQ(second->id + std::wcslen(second->id) + 1 + 4, L"1.9") << "the firmware item of its list";
    // The search must leave the driver's own link as it was: the configured address still there
    // and no connection held.
    EXPECT_STREQ(dev->link.userId, L"3");
    EXPECT_EQ(dev->link.handle, 0u);
    EXPECT_EQ(ULN_SimOpenCount(), 0);
    LST_Destroy(list);
}

// A bus of the test's own that cannot be opened, counting the attempts.
std::atomic<int> g_opens{0};
void* CountedFailingOpen(const char*, int, int, int, int) {
    ++g_opens;
    return nullptr;
}

TEST_F(Lct5100Test, MissingBusEndsTheSearchAtItsFirstOpen) {
    ULN_SetBackend(&ULN_MissingBackend);
    EXPECT_EQ(dev->ops.OpOpen(dev), 2);
    EXPECT_EQ(dev->link.handle, 0u);
    ItemList* list = LST_Create(DEV_SearchEntryProc);
    EXPECT_EQ(dev->ops.OpSearch(dev, list), 0);
    EXPECT_EQ(LST_Count(list), 0u);
    EXPECT_STREQ(dev->link.userId, L"3");

    ULN_Backend counting = ULN_MissingBackend;
    // Only the open entry is replaced in a copy of the missing bus, so the search fails as before
    // but its attempts can be counted.
    counting.open = CountedFailingOpen;
    ULN_SetBackend(&counting);
    g_opens = 0;
    EXPECT_EQ(dev->ops.OpSearch(dev, list), 0);
    EXPECT_EQ(g_opens.load(), 1) << "the other 63 addresses are not tried";
    LST_Destroy(list);
    EXPECT_EQ(DEV_Open(dev), 2) << "the framework's open fails with it";
}

TEST_F(Lct5100Test, BackendFollowsTheEnvironmentUntilOneIsSet) {
    // Setting a backend returns the one it replaces, and setting null hands the choice back to the
    // environment variable.
    const ULN_Backend* mine = ULN_SetBackend(nullptr);
    EXPECT_EQ(mine, &ULN_SimBackend);
    unsetenv("VELTAR_ULAN");
    EXPECT_EQ(ULN_CurrentBackend(), &ULN_MissingBackend);
    setenv("VELTAR_ULAN", "sim", 1);
    EXPECT_EQ(ULN_CurrentBackend(), &ULN_SimBackend);
    // Only "sim" selects the simulated bus; any other value tried here gives the missing one, as
    // an unset variable does. The variable is looked at again on each call, so the changes take
    // effect at once.
    setenv("VELTAR_ULAN", "native", 1);
    EXPECT_EQ(ULN_CurrentBackend(), &ULN_MissingBackend);
    unsetenv("VELTAR_ULAN");
    ULN_SetBackend(&ULN_MissingBackend);
    EXPECT_EQ(ULN_CurrentBackend(), &ULN_MissingBackend);
    // A connection goes back to the bus that made it, whatever is installed now.
    ULN_SetBackend(&ULN_SimBackend);
    Open();
    ULN_SetBackend(&ULN_MissingBackend);
    // The missing bus is installed by now, so this read can succeed only through the simulated bus
    // that opened the connection.
    EXPECT_EQ(Read(LCT_HEAT), 0);
    EXPECT_EQ(dev->ops.OpClose(dev), 0);
    EXPECT_EQ(dev->link.handle, 0u);
    EXPECT_EQ(ULN_SimOpenCount(), 0);
}

TEST_F(Lct5100Test, FrameworkOpenReadsAndClosesThroughTheBus) {
    ASSERT_EQ(DEV_Open(dev), 0);
    EXPECT_NE(dev->link.handle, 0u);
    EXPECT_EQ(ULN_SimOpenCount(), 1);
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(DEV_Close(dev), 0);
    EXPECT_EQ(dev->link.handle, 0u);
    EXPECT_EQ(ULN_SimOpenCount(), 0);
    // Opening again over a held connection does not leak it.
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    // The handle from the first open is still held here. The count must stay at 1, so the driver
    // has to release the old connection when it takes the new one.
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    EXPECT_EQ(ULN_SimOpenCount(), 1);
}

}  // namespace
