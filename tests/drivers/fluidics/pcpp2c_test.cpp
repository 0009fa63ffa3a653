// The PCPP2C driver against the simulated gradient pump: the inlet shares
// that always add up to 100 % (writes, replies and validation), flow and
// limit formats, "$N" and "$H" answers, the start-up's wait for the pump,
// pause and resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/com_enum.h"
#include "devices/device_lifecycle.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/fluidics/pcpp2c.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/pumps.h"

namespace {

using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// Record indexes in the order of the driver's table. The four CONC_ entries must stay next to each
// other in the order W, S, A, B, because the helpers and loops below reach them as CONC_W + i.
enum {
    TYPE = 0, PUMP, SET_FLOW, HIGH_LIMIT, CONC_W, CONC_S, CONC_A, CONC_B, STATUS, PRESSURE, I_PUMP, D_PUMP, T_PAUSE,
    PARAM_COUNT
};

class Pcpp2cTest : public dollartest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The simulator must be running before Create, which needs the path of its line.
        sim = std::make_unique<vsim::DollarSim>(vsim::fluidics::Pcpp2cModel());
        ASSERT_TRUE(sim->Start());
        Create(PCPP2C_Create, dollartest::kComPort, sim->path(), true);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // Takes a command count noted earlier and returns what was sent after it, so a test can
    // compare a whole sequence and also show that nothing was sent.
    Cmds Since(size_t from) const {
        const Cmds all = Commands();
        return Cmds(all.begin() + static_cast<long>(from), all.end());
    }
    // Writes the records directly, past the driver's validation, so a test can start from shares
    // that do not add up to 100.
    void Shares(double w, double s, double a, double b) {
        const double v[] = {w, s, a, b};
        for (int i = 0; i < 4; ++i) dev->params[CONC_W + i].val.d = v[i];
    }
    std::vector<double> Shares() const {
        return {Param(CONC_W).val.d, Param(CONC_S).val.d, Param(CONC_A).val.d, Param(CONC_B).val.d};
    }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Pcpp2cTest, TablesAndLink) {
    DeviceInfo info{};
    EXPECT_EQ(PCPP2C_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"PCPP2C");
    EXPECT_STREQ(info.title, L"Gradient pump");
    EXPECT_EQ(PCPP2C_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    ASSERT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 0);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_STREQ(Param(CONC_S).label, L"Concentration");
    EXPECT_STREQ(Param(CONC_S).suf, L" S");
    EXPECT_EQ(Param(CONC_W).flags, 0x38ABu);
    EXPECT_EQ(Param(CONC_A).flags, 0x30ABu);
    EXPECT_EQ(Param(CONC_B).flags, 0x306Bu);
    EXPECT_EQ(Param(CONC_W).val.d, 100.0);
    EXPECT_EQ(Param(SET_FLOW).max.d, 1500.0);
    // The mask must offer 4800 and 9600 baud and leave out 19200.
    EXPECT_NE(dev->link.allowed[0] & COM_BaudToMask(4800), 0u) << "4800 baud may be chosen";
    EXPECT_NE(dev->link.allowed[0] & COM_BaudToMask(9600), 0u);
    EXPECT_EQ(dev->link.allowed[0] & COM_BaudToMask(19200), 0u);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
}

// Flow goes out as four hexadecimal digits after rounding: 499.5 becomes 500, which is 01F4. The
// limit is sent in tenths with two digits: 0.25 is 2.5 tenths, rounded to 03, and 15.0 is 150, or
// 96.
TEST_F(Pcpp2cTest, ValuesGoOutRounded) {
    struct Case {
        int index;
        double value;
        const char* sent;
    } cases[] = {
        {SET_FLOW, 100.0, "$F0064"}, {SET_FLOW, 1500.0, "$F05DC"}, {SET_FLOW, 499.5, "$F01F4"},
        {HIGH_LIMIT, 0.25, "$P03"},  {HIGH_LIMIT, 15.0, "$P96"},   {PUMP, 1, "$RUN"},
        {PUMP, 0, "$STOP"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.index, c.value), 0) << c.sent;
        EXPECT_EQ(Commands().back(), c.sent);
    }
    sim->Set("refuse", 1);
    EXPECT_EQ(Write(SET_FLOW, 100), 1);
    const size_t n = Commands().size();
    // CONC_B cannot be written, as it is the rest that A leaves. It is refused by the driver
    // itself, without a command.
    EXPECT_EQ(Write(CONC_B, 50), 1);
    EXPECT_EQ(Write(STATUS, 1), 1);
    EXPECT_EQ(Commands().size(), n);
}

// Inlets W and S are all or nothing, so a share above 0 for either selects it whole: 55 for S
// sends "$SAMP". Otherwise "$G" carries the share of A in hexadecimal percent, 30 as 1E, and B
// gets the rest. Values are held to 0 to 100, so 120 goes out as 64 and -5 counts as 0.
TEST_F(Pcpp2cTest, ShareWritesPickTheInlet) {
    struct Case {
        double w, s, a, b;  // the records before
        int index;
        double value;
        const char* sent;
    } cases[] = {
        {100, 0, 0, 0, CONC_A, 30, "$G1E"},  {0, 0, 50, 50, CONC_W, 100, "$WASH"},
        {100, 0, 0, 0, CONC_S, 0, "$WASH"},  {0, 100, 0, 0, CONC_W, 0, "$SAMP"},
        {0, 0, 40, 60, CONC_W, 0, "$G28"},   {0, 0, 40, 60, CONC_S, 55, "$SAMP"},
        {0, 0, 40, 60, CONC_A, 120, "$G64"}, {100, 0, 0, 0, CONC_A, 29.5, "$G1E"},
        {0, 0, 70, 30, CONC_W, -5, "$G46"},
    };
    for (const Case& c : cases) {
        Shares(c.w, c.s, c.a, c.b);
        EXPECT_EQ(Write(c.index, c.value), 0) << c.sent;
        EXPECT_EQ(Commands().back(), c.sent);
    }
    double v = 30;
    // The inlet index ends at 3, and values may be null when their count is 0, in which case
    // nothing is sent.
    EXPECT_EQ(PCPP2C_SetGradient(dev, 4, 1, &v), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PCPP2C_SetGradient(dev, 0, 1, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(PCPP2C_SetGradient(nullptr, 0, 1, &v), ERROR_INVALID_HANDLE);
    const size_t n = Commands().size();
    EXPECT_EQ(PCPP2C_SetGradient(dev, 0, 0, nullptr), 0);
    EXPECT_EQ(Commands().size(), n);
    sim->Set("refuse", 1);
    EXPECT_EQ(Write(CONC_A, 10), 1);
}

// The cases build on each other: the two unreadable replies at the end must leave the shares that
// "$S" set. In "$G7F" the 7F is 127, which is cut to 100 for A and leaves 0 for B.
TEST_F(Pcpp2cTest, InletRepliesSetAllFourShares) {
    struct Case {
        const char* reply;
        int result;
        std::vector<double> shares;
    } cases[] = {
        {"$G1E", 0, {0, 0, 30, 70}}, {"$G7F", 0, {0, 0, 100, 0}}, {"$W", 0, {100, 0, 0, 0}},
        {"$S", 0, {0, 100, 0, 0}},   {"$S ", 2, {0, 100, 0, 0}},  {"$N", 2, {0, 100, 0, 0}},
    };
    int index = CONC_W;
    for (const Case& c : cases) {
        sim->SetFault("$?V", DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(index), c.result) << c.reply;
        EXPECT_EQ(Shares(), c.shares) << c.reply;
        EXPECT_EQ(Param(index).status, static_cast<uint32_t>(c.result)) << c.reply;
        for (int i = CONC_W; i <= CONC_B; ++i) EXPECT_EQ(Param(i).time, Param(index).time) << c.reply;
        // Moves on to the next share record, because a read of any of the four asks the same "$?V"
        // and must update them all.
        index = index == CONC_B ? CONC_W : index + 1;
    }
}

// A result of 0 means the shares were corrected, 1 that they were already whole. The record just
// edited decides: A at 60 clears W and sets B to 40, while W at 50 takes all 100. With index -1
// and both W and S at 100, W wins.
TEST_F(Pcpp2cTest, ValidationKeepsTheSharesWhole) {
    struct Case {
        double w, s, a, b;
        int index;
        int result;
        std::vector<double> after;
    } cases[] = {
        {100, 0, 60, 0, CONC_A, 0, {0, 0, 60, 40}}, {0, 0, 60, 40, CONC_A, 1, {0, 0, 60, 40}},
        {50, 0, 60, 0, CONC_W, 0, {100, 0, 0, 0}},  {0, 30, 20, 50, CONC_S, 0, {0, 100, 0, 0}},
        {100, 100, 0, 0, -1, 0, {100, 0, 0, 0}},    {0, 0, 130, 0, CONC_A, 0, {0, 0, 100, 0}},
        {0, 0, 30, 10, CONC_A, 0, {0, 0, 30, 70}},
    };
    for (const Case& c : cases) {
        Shares(c.w, c.s, c.a, c.b);
        EXPECT_EQ(dev->ops.OpValidate(dev, c.index), c.result) << c.w << " " << c.s << " " << c.a;
        EXPECT_EQ(Shares(), c.after) << c.w << " " << c.s << " " << c.a;
    }
    EXPECT_EQ(PCPP2C_Validate(nullptr, 0), 1);
}

// The cases run in order and share the records. "$H" sets Status to 1, and the unusable pressure
// replies after it leave both that and the old value of 10; the valid "$0" clears it. Flow reads
// as hexadecimal, 1F4 being 500, and pressure and limit as tenths, 96 being 150 and so 15.
TEST_F(Pcpp2cTest, ReadingsAndTheirRefusals) {
    struct Case {
        int index;
        const char* key;
        const char* reply;
        int result;
        double value;
        uint32_t status;  // the Status record afterwards
    } cases[] = {
        {SET_FLOW, "$?F", "$1F4", 0, 500, 0},      {SET_FLOW, "$?F", "$N", 1, 500, 0},
        {SET_FLOW, "$?F", "1F4", 2, 500, 0},       {HIGH_LIMIT, "$?P", "$96", 0, 15, 0},
        {PRESSURE, "$?PA", "$64", 0, 10, 0},       {PRESSURE, "$?PA", "$H", 1, 10, 1},
        // A reply that is neither "$H" nor "$" and hexadecimal digits to its
        // end is no pressure (it once read as 0).
        {PRESSURE, "$?PA", "$N", 1, 10, 1},        {PRESSURE, "$?PA", "$HI", 2, 10, 1},
        {PRESSURE, "$?PA", "$6,", 2, 10, 1},       {PRESSURE, "$?PA", "$", 2, 10, 1},
        {PRESSURE, "$?PA", "$0", 0, 0, 0},
        {PUMP, "$?PU", "$ON", 0, 1, 0},            {PUMP, "$?PU", "$ONE", 2, 1, 0},
        {PUMP, "$?PU", "$OFF", 0, 0, 0},
    };
    for (const Case& c : cases) {
        sim->SetFault(c.key, DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(Read(c.index), c.result) << c.key << " " << c.reply;
        EXPECT_NEAR(c.index == PUMP ? Param(PUMP).val.u : Param(c.index).val.d, c.value, 1e-9) << c.reply;
        EXPECT_EQ(Param(STATUS).val.u, c.status) << c.key << " " << c.reply;
    }
    sim->Set("pressure", 77);
    double value = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 9, &value, nullptr, nullptr), 0);
    EXPECT_NEAR(value, 7.7, 1e-9);
    dev->params[STATUS].status = 2;
    const size_t n = Commands().size();
    // Status has no command of its own: the read sends nothing, returns 0 and clears the record's
    // error.
    EXPECT_EQ(Read(STATUS), 0);
    EXPECT_EQ(Param(STATUS).status, 0u);
    EXPECT_EQ(Read(TYPE), 1);
    EXPECT_EQ(Read(I_PUMP), 1);
    EXPECT_EQ(Commands().size(), n);
}

TEST_F(Pcpp2cTest, IdentificationFields) {
    wchar_t model[64] = {}, firmware[64] = {}, serial[64] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, serial), 1);
    EXPECT_STREQ(model, L"PCPP2C");
    EXPECT_STREQ(firmware, L"1.2");
    EXPECT_STREQ(serial, L"n/a");
    sim->SetText("id", "$PCPP2C");
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(model, L"PCPP2C");
    EXPECT_STREQ(firmware, L"n/a");
    sim->SetText("id", "X$PCPP2CB-SW3");
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, nullptr), 1);
    // The first character of the reply is dropped whatever it is, so a stray X in front leaves the
    // "$" in the model name. The firmware is the text after "-SW", or "n/a" without it.
    EXPECT_STREQ(model, L"$PCPP2CB");
    EXPECT_STREQ(firmware, L"3");
    sim->SetText("id", "$PCPP3-SW1");
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    // A pump of another type stops the start-up as well, since it identifies the device first.
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
}

TEST_F(Pcpp2cTest, InitWaitsTenSecondsForThePump) {
    FastRuleClock();
    SetFlag(I_PUMP, 1);
    // The answer stays in force for the whole start-up, so the pump never reports that it runs.
    // The wait must then end by itself, and still with 0 and "Done".
    sim->SetFault("$?PU", DollarFault::Answer("$OFF"));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_STREQ(progress.text, L"Done");
    const Cmds sent = Commands();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(Cmds(sent.begin(), sent.begin() + 5), (Cmds{"$?IT", "$?IT", "$?PU", "$RUN", "$?PU"}));
    // Counting starts after "$RUN", leaving out the poll that came before it. About 40 polls in
    // the ten seconds make one every quarter of a second.
    const auto polls = std::count(sent.begin() + 4, sent.end(), std::string("$?PU"));
    EXPECT_GE(polls, 40);
    EXPECT_LE(polls, 42);

    sim->ClearFaults();
    sim->Set("pump", 0);
    size_t n = Commands().size();
    SetFlag(I_PUMP, 0);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    // The pump already is in the wanted state, so one poll is enough and no command follows.
    EXPECT_EQ(Since(n), (Cmds{"$?IT", "$?IT", "$?PU"}));
    sim->SetFault("$?PU", DollarFault::Answer("$?").Times(1));
    SetFlag(I_PUMP, 1);
    // Reset so that the check for a percent other than 100 cannot be decided by what an earlier
    // start-up left there.
    progress = {1, 0, nullptr};
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(Since(n), (Cmds{"$?IT", "$?IT", "$?PU"})) << "an unreadable pump ends the start-up";
    EXPECT_NE(progress.percent, 100);
    sim->Set("refuse", 1);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 1);
}

TEST_F(Pcpp2cTest, StopAndPause) {
    sim->Set("pump", 1);
    // Brings the running state into the PUMP record, which the resume further down relies on.
    ASSERT_EQ(Read(PUMP), 0);
    SetFlag(D_PUMP, 1);
    size_t n = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Since(n), (Cmds{"$STOP"}));
    SetFlag(D_PUMP, 0);
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_TRUE(Since(n).empty());

    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    // The count was taken before the second OpDeinit, so this also shows that a stop with D_PUMP
    // off adds no command.
    EXPECT_EQ(Since(n), (Cmds{"$STOP", "$RUN"}));
    SetFlag(PUMP, 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    // Counted after the pause, so the check below covers the resume and the unknown value 3, and
    // not what the pause may send.
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 3), 0);
    EXPECT_TRUE(Since(n).empty());
    sim->Set("refuse", 1);
    EXPECT_EQ(dev->ops.OpCriticalStop(dev, 0), 1);
    DeviceContext* none = nullptr;
    EXPECT_EQ(dev->ops.OpCriticalStop(none, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpPause(none, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpIdentify(none, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
