// The PB3002 and PX5202 balances: the flow from weight differences and the
// weight line on their own, then the driver against the simulated balance:
// identification (with a balance switched off), start-up and stop, the
// weight reading with its flow, the actions' bytes and replies, and the
// writes that change the flow state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/meters/balance.h"
#include "drivers/meters/lab_meter_fixture.h"
#include "platform/core/winerror.h"
#include "sim/meters/balance_model.h"

namespace {

// Indexes into the parameter table shared by both balances. Slots 6 to 9 are left out, as
// SET_REMOTE is set to 10; T_ALL is 12 and PARAM_COUNT 13.
enum { WEIGHT = 0, FLOW, STATUS, DENSITY, FILTER, NEGATIVE_FLOW, SET_REMOTE = 10, SET_LOCAL, T_ALL, PARAM_COUNT };

// Lets the tests think in minutes and grams. The driver's function takes milliseconds, so 2
// minutes go in as 120000, and the flow comes out per minute.
struct Flow {
    BalanceFlowState state{};
    explicit Flow(uint32_t window, int32_t negative = 1, double density = 1.0) {
        PB3002_ResetFlow(&state, window, negative, density);
    }
    double Add(double minutes, double grams) { return PB3002_ComputeFlow(&state, minutes * 60000.0, grams); }
};

TEST(BalanceFlow, WindowOfThreeReadingsOneMinuteApart) {
    Flow f(3);
    // The first reading is measured against the empty slot (0 g at time 0).
    EXPECT_DOUBLE_EQ(f.Add(1, 0), 0.0);
    EXPECT_DOUBLE_EQ(f.Add(2, 1), 1.0) << "against the first reading";
    EXPECT_DOUBLE_EQ(f.Add(3, 2), 1.0);
    EXPECT_DOUBLE_EQ(f.Add(4, 3), 1.0);
    EXPECT_DOUBLE_EQ(f.Add(5, 4), 1.0) << "over readings 2 to 5";
    // The head stands at the newest reading and the tail one window behind it: 5 - 3 = 2. Reading
    // 2 weighed 1 g at minute 2, so the flow is (4 - 1) / (5 - 2) = 1.
    EXPECT_EQ(f.state.head, 5u);
    EXPECT_EQ(f.state.tail, 2u);
    // A jump shows over the last three intervals only.
    EXPECT_DOUBLE_EQ(f.Add(6, 10), (10.0 - 2.0) / 3.0);
    EXPECT_DOUBLE_EQ(f.state.lastFlow, 8.0 / 3.0);
}

TEST(BalanceFlow, DensitySignAndEqualTimes) {
    struct Case {
        const char* name;
        int32_t negative;
        double density;
        double grams1, grams2, minutes2;
        double flow;
    };
    // With a density of 0.8, 4 g in one minute are 4 / 0.8 = 5 ml/min. Where the time stands still
    // or runs back the flow is 0: the division would otherwise be by zero, or turn 10 g gained
    // over -0.5 minutes into -20.
    const Case cases[] = {
        {"density turns grams into millilitres", 1, 0.8, 10, 14, 2, 5.0},
        {"falling weight, negative flow off", 0, 1.0, 10, 6, 2, 0.0},
        {"falling weight, negative flow on", 1, 1.0, 10, 6, 2, -4.0},
        {"standing weight, negative flow off", 0, 1.0, 10, 10, 2, 0.0},
        {"same time stamp", 1, 1.0, 10, 20, 1, 0.0},
        {"time running back", 1, 1.0, 10, 20, 0.5, 0.0},
    };
    for (const Case& c : cases) {
        // A window of one compares just the last two readings. The first result is ignored, since
        // it is measured against the empty slot.
        Flow f(1, c.negative, c.density);
        f.Add(1, c.grams1);
        EXPECT_DOUBLE_EQ(f.Add(c.minutes2, c.grams2), c.flow) << c.name;
    }
}

TEST(BalanceFlow, FilterLimitsAndReset) {
    struct Case {
        uint32_t asked, window;
    };
    // The window is held between 1 and 1000: 0 would leave no interval to measure over, so it
    // becomes 1, and 5000 is cut to 1000.
    for (Case c : {Case{0, 1}, Case{1, 1}, Case{999, 999}, Case{1000, 1000}, Case{5000, 1000}}) {
        Flow f(20);
        PB3002_SetFilter(&f.state, c.asked);
        EXPECT_EQ(f.state.window, c.window) << c.asked;
    }
    // A smaller window moves the reference up to the newest readings.
    Flow f(20);
    // Ten readings put the head at 10, so a window of 4 moves the tail to 10 - 4 = 6. After the
    // eleventh reading a window of 50 would reach back before the start, and the tail stops at 0.
    for (int i = 1; i <= 10; ++i) f.Add(i, i);
    PB3002_SetFilter(&f.state, 4);
    EXPECT_EQ(f.state.tail, 6u);
    EXPECT_DOUBLE_EQ(f.Add(11, 11), 1.0);
    PB3002_SetFilter(&f.state, 50);
    EXPECT_EQ(f.state.tail, 0u) << "more than stored: back to the first";

    // An out-of-range density keeps 1.0; the given sign rule stays.
    BalanceFlowState s{};
    // 0.05 lies below the accepted range and is replaced by 1.0, while 1000.0 further down is the
    // upper limit itself and is kept. The window and the sign rule are taken over in both calls.
    PB3002_ResetFlow(&s, 7, 0, 0.05);
    EXPECT_EQ(s.density, 1.0);
    EXPECT_EQ(s.negativeFlow, 0);
    EXPECT_EQ(s.window, 7u);
    PB3002_ResetFlow(&s, 7, 1, 1000.0);
    EXPECT_EQ(s.density, 1000.0);
}

TEST(BalanceWeight, WeightLines) {
    struct Case {
        const char* reply;
        int weightLine;
        uint32_t state;
        double weight;
    };
    // The character after "S " picks the state: S, D, I, +, - and ? give 1 to 6. A number must
    // follow, so "S I" alone is no weight line, but the line end may be missing, as in "S S 7".
    const Case cases[] = {
        {"S S     12.345 g\r\n", 1, 1, 12.345},
        {"S D     -0.02 g\r\n", 1, 2, -0.02},
        {"S I      1.5 g\r\n", 1, 3, 1.5},
        {"S +   3100.001 g\r\n", 1, 4, 3100.001},
        {"S -     -1.0 g\r\n", 1, 5, -1.0},
        {"S ?     2.5 g\r\n", 1, 6, 2.5},
        {"S S 7", 1, 1, 7.0},
        {"S I\r\n", 0, 0, 0},
        {"EL\r\n", 0, 0, 0},
        {"S", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t state = 0;
        double weight = 0;
        EXPECT_EQ(PB3002_ParseWeight(c.reply, std::strlen(c.reply), &state, &weight), c.weightLine) << c.reply;
        // State and weight are compared only for weight lines; for other lines the test makes no
        // demand on the two outputs.
        if (!c.weightLine) continue;
        EXPECT_EQ(state, c.state) << c.reply;
        EXPECT_DOUBLE_EQ(weight, c.weight) << c.reply;
    }
}

class BalanceTest : public labmeters::MeterTest {
protected:
    void StartBalance(int model = 0) {
        // One number selects both the simulated balance and the driver row, so that the two match:
        // 1 is the PX5202, any other value uses the PB3002 row.
        Start(vsim::meters::BalanceModel(model), model == 1 ? PX5202_Create : PB3002_Create);
    }
    // The fields lie one behind the other as NUL-terminated strings: model, second text, firmware
    // and serial number at 0 to 3. An empty string ends the walk, so a later field then reads as
    // "".
    std::string Id(int field) const {
        const wchar_t* p = dev->id;
        for (int i = 0; i < field && *p; ++i) p += std::wcslen(p) + 1;
        return std::string(p, p + std::wcslen(p));
    }
    // Takes a reading with mode 1, the mode that asks the balance. The value starts at -1, so an
    // output the driver left untouched would show up in the comparison.
    double Signal(uint32_t signal, int* result, double* time = nullptr) {
        double v = -1;
        *result = dev->ops.OpGetSignal(dev, 1, signal, &v, time, nullptr);
        return v;
    }
};

TEST_F(BalanceTest, CreateFollowsTheTablesOfBothRows) {
    StartBalance();
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 6);
    EXPECT_EQ(dev->signalCount, 2);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_BALANCE));
    EXPECT_EQ(dev->readAllAtOnce, 1u);
    EXPECT_EQ(dev->link.baud, 2400u);
    EXPECT_EQ(dev->link.dataBits, 7u);
    EXPECT_EQ(dev->link.parity, 2u);
    EXPECT_EQ(dev->link.terminator, static_cast<uint32_t>('\n'));
    EXPECT_EQ(DRV_PeekValue(&Param(DENSITY)), 1.0);
    EXPECT_EQ(DRV_PeekWord(&Param(FILTER)), 20u);
    EXPECT_EQ(DRV_PeekWord(&Param(SET_REMOTE)), 1u);
    EXPECT_EQ(Param(T_ALL).val.blob.len, sizeof(BalanceFlowState));
    for (int empty = 6; empty <= 9; ++empty) EXPECT_EQ(Param(empty).label[0], L'\0') << empty;
    DeviceInfo info;
    ASSERT_EQ(dev->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"PB3002");
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(dev->ops.OpInfo(nullptr, nullptr), 0);

    // A second device is made just to compare its table with the first. It is never initialised,
    // and the test frees it itself.
    DeviceContext* other = DEV_Create(PX5202_Create);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->link.baud, 9600u);
    EXPECT_EQ(other->link.dataBits, 8u);
    EXPECT_EQ(other->link.parity, 0u);
    EXPECT_EQ(other->link.allowed[0], dev->link.allowed[0]) << "the same sets";
    ASSERT_EQ(other->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"PX5202");
    EXPECT_STREQ(info.maker, L"OHAUS");
    DEV_Free(other);
}

TEST_F(BalanceTest, IdentifiesAndStartsInRemoteControl) {
    StartBalance();
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"PB3002");
    EXPECT_STREQ(second, L"3100 g");
    EXPECT_STREQ(firmware, L"1.10");
    EXPECT_STREQ(serial, L"1234567890");

    // The filter is set before initialisation, which builds the flow state from the parameters;
    // the window checked below is therefore 5 and not the default 20.
    SetFlag(FILTER, 5);
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(sim->Int("locked"), 1);
    EXPECT_EQ(PB3002_FlowState(dev)->window, 5u);
    // The explicit identification sends the first three queries. Initialisation identifies again
    // with the same three and then locks the keys with "K 2".
    EXPECT_EQ(Commands(), (std::vector<std::string>{"I2\r", "I3\r", "I4\r", "I2\r", "I3\r", "I4\r", "K 2\r"}));
    dev->ops.OpDeinit(dev, nullptr);
    EXPECT_EQ(sim->Int("locked"), 0);

    // Neither flag: nothing but the identification goes out.
    SetFlag(SET_REMOTE, 0);
    SetFlag(SET_LOCAL, 0);
    const size_t before = Commands().size();
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    dev->ops.OpDeinit(dev, nullptr);
    // The three are I2, I3 and I4. With both flags off, neither the lock at the start nor the
    // release at the end is sent.
    EXPECT_EQ(Commands().size(), before + 3);
}

TEST_F(BalanceTest, IdentificationEdges) {
    StartBalance();
    struct Case {
        const char* name;
        const char* i2;
        int known;
        const char* model;
        const char* second;
    };
    // The quoted text is split at its first blank, so "XS205 220 g" gives "XS205" and "220 g";
    // without a blank the second part is "n/a". A refusal or a line of another kind means the
    // balance is not known.
    const Case cases[] = {
        {"model alone", "I2 A \"PX5202\"", 1, "PX5202", "n/a"},
        {"no closing quote", "I2 A \"XS205 220 g\r", 1, "XS205", "220 g"},
        {"refused", "I2 I", 0, "", ""},
        {"another line", "S S 1.0 g", 0, "", ""},
    };
    for (const Case& c : cases) {
        sim->SetFault("I2\r", vsim::DollarFault::Answer(c.i2));
        wchar_t model[64] = L"?", second[64] = L"?";
        EXPECT_EQ(PB3002_Identify(dev, model, second, nullptr, nullptr), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(std::wstring(model), std::wstring(c.model, c.model + std::strlen(c.model))) << c.name;
            EXPECT_EQ(std::wstring(second), std::wstring(c.second, c.second + std::strlen(c.second))) << c.name;
        } else {
            // The cases before this one succeeded and filled the identification, so an empty text
            // here shows that a failure clears it.
            EXPECT_EQ(dev->id[0], L'\0') << c.name;
        }
    }
    sim->ClearFaults();
    // A firmware or serial query that fails leaves "n/a".
    sim->SetFault("I4\r", vsim::DollarFault::Answer("ES"));
    // The four outputs may be null; the texts are still stored in the device, where the checks
    // below read them.
    ASSERT_EQ(PB3002_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Id(2), "1.10");
    EXPECT_EQ(Id(3), "n/a");
    // A silent balance is asked twice, then not identified: init fails.
    sim->ClearFaults();
    sim->SetFault("I2\r", vsim::DollarFault::Silent());
    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    // Both of the two requests are "I2": the firmware and serial number are not asked for once the
    // model query has failed.
    EXPECT_EQ(Commands().size(), before + 2);
}

TEST_F(BalanceTest, ABalanceSwitchedOffIsSwitchedOnAndAskedAgain) {
    drvtest::TimeScale fast(0.01);
    StartBalance();
    sim->Set("power", 0);
    ASSERT_EQ(PB3002_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(sim->Int("power"), 1);
    const std::vector<std::string> sent = Commands();
    // Guards the three indexes used below. More commands may follow, as the firmware and serial
    // number are still to be read.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], "I2\r");
    EXPECT_EQ(sent[1], "PWR 1\r");
    EXPECT_EQ(sent[2], "I2\r");
    EXPECT_EQ(Id(0), "PB3002");
}

TEST_F(BalanceTest, WeightReadingGivesWeightStateAndFlow) {
    StartBalance();
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    int r = -1;
    double t = 0;
    EXPECT_DOUBLE_EQ(Signal(0, &r, &t), 12.345);
    EXPECT_EQ(r, 0);
    EXPECT_GT(t, 0);
    EXPECT_EQ(DRV_PeekWord(&Param(STATUS)), 1u);
    // Weight and flow carry the same time stamp because one reply yields both.
    EXPECT_EQ(Param(FLOW).time, t);

    sim->Set("grams", 12.0);
    sim->Set("dynamic", 1);
    // Reading the flow asks the balance for a weight as well, so state and weight change with it.
    EXPECT_EQ(dev->ops.OpRead(dev, FLOW), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(STATUS)), 2u);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(WEIGHT)), 12.0);
    EXPECT_EQ(dev->ops.OpRead(dev, STATUS), 1) << "only the two signals are read";

    // Switched off: "EL", state Power off, the values stay.
    sim->Set("power", 0);
    EXPECT_DOUBLE_EQ(Signal(0, &r), 12.0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(DRV_PeekWord(&Param(STATUS)), 0u);
    EXPECT_EQ(DRV_PeekStatus(&Param(WEIGHT)), 1u);
    sim->Set("power", 1);

    // Lines that are no weight, and a silent balance.
    struct Case {
        const char* name;
        vsim::DollarFault fault;
        int result;
    };
    // Results 1 and 2 come from what the reply says and are stored as the weight's status. The
    // larger codes come from the link; they are returned, but the stored status stays as it was.
    const Case cases[] = {
        {"no weight after the state", vsim::DollarFault::Answer("S I"), 2},
        {"unknown command", vsim::DollarFault::Answer("ES"), 1},
        {"garbled", vsim::DollarFault::Garbled(), 2},
        {"silent", vsim::DollarFault::Silent(), ERROR_TIMEOUT},
        {"over-long", vsim::DollarFault::OverLong(1500), ERROR_MORE_DATA},
        {"NUL inside", vsim::DollarFault::WithNul(1), ERROR_INVALID_DATA},
        {"no line end", vsim::DollarFault::NoCr(), ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        sim->SetFault("SI\r", c.fault);
        // Carried over from the case before: after the garbled reply the status is 2, and it must
        // still be 2 after the silent one and those that follow.
        const uint32_t statusBefore = DRV_PeekStatus(&Param(WEIGHT));
        EXPECT_DOUBLE_EQ(Signal(1, &r), DRV_PeekValue(&Param(FLOW))) << c.name;
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(WEIGHT)), 12.0) << c.name;
        if (c.result > 2) EXPECT_EQ(DRV_PeekStatus(&Param(WEIGHT)), statusBefore) << "a link error leaves it";
        else EXPECT_EQ(DRV_PeekStatus(&Param(WEIGHT)), static_cast<uint32_t>(c.result)) << c.name;
        sim->ClearFaults();
        // What is left of a faulty reply could be taken for the answer to the next request. The
        // second call, 10 ms later, catches bytes that were still on their way during the first.
        sim->DropPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sim->DropPending();
    }
    // Other modes only hand out what is stored.
    const size_t before = Commands().size();
    double v = 0;
    // Mode 0 returns 0 and the stored 12.0 even though the last reading failed, and it sends
    // nothing.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &v, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(v, 12.0);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(BalanceTest, FlowFromAFillingVessel) {
    StartBalance();
    SetFlag(FILTER, 2);
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    // From here the simulated weight moves only with AdvanceClock. 600 g/min are 10 g/s, so each
    // step of 100 ms adds 1 g, however long the readings really take.
    sim->UseManualClock();
    sim->Set("grams", 100.0);
    sim->Set("flow_g_min", 600.0);  // 1 g every 100 ms of the balance's clock
    std::vector<double> weights, times;
    for (int i = 0; i < 5; ++i) {
        if (i) sim->AdvanceClock(100);
        int r = -1;
        double t = 0;
        weights.push_back(Signal(0, &r, &t));
        ASSERT_EQ(r, 0);
        times.push_back(t);
    }
    for (int i = 1; i < 5; ++i) EXPECT_NEAR(weights[i] - weights[i - 1], 1.0, 1e-3) << i;
    // The last reading against the one two intervals before it, on the
    // station's clock of the readings.
    const double expected = (weights[4] - weights[2]) / ((times[4] - times[2]) / 60000.0);
    // The driver divides by the station's own times, not by the simulated 100 ms, so the flow is
    // not 600. It is compared with a value worked out from the recorded times, within a millionth
    // of that value.
    EXPECT_NEAR(DRV_PeekValue(&Param(FLOW)), expected, 1e-6 * expected);
    EXPECT_GT(DRV_PeekValue(&Param(FLOW)), 0);
}

TEST_F(BalanceTest, ActionsSendTheirCommandsAndReadTheReplies) {
    StartBalance();
    struct Case {
        int action;
        const char* command;
        const char* reply;  // null: the balance's own
        int result;
    };
    // 0 means carried out, 1 that the balance refused, and 2 that the reply belongs to no such
    // command, such as "ES" or a "ZI S" after "TAC". "ZI D" also counts as carried out. The reply
    // to "@" is an I4 line, so "I4 I" is its refusal.
    const Case cases[] = {
        {0, "ZI\r", nullptr, 0},        {0, "ZI\r", "ZI D", 0},      {0, "ZI\r", "ZI I", 1},
        {0, "ZI\r", "ES", 2},           {1, "K 2\r", nullptr, 0},    {1, "K 2\r", "K L", 1},
        {2, "K 1\r", nullptr, 0},       {3, "@\r", nullptr, 0},      {3, "@\r", "I4 I", 1},
        {4, "TI\r", nullptr, 0},        {4, "TI\r", "TI +", 1},      {5, "TAC\r", nullptr, 0},
        {5, "TAC\r", "TAC I", 1},       {5, "TAC\r", "ZI S", 2},
    };
    for (const Case& c : cases) {
        if (c.reply) sim->SetFault(c.command, vsim::DollarFault::Answer(c.reply));
        const size_t before = Commands().size();
        EXPECT_EQ(dev->ops.OpAction(dev, c.action), c.result) << c.command << " " << (c.reply ? c.reply : "");
        ASSERT_EQ(Commands().size(), before + 1);
        EXPECT_EQ(Commands().back(), c.command);
        sim->ClearFaults();
    }
    // Just one zeroing and one tare are counted although their commands went out several times: a
    // prepared answer replaces the simulated balance's own handling.
    EXPECT_EQ(sim->Int("zeros"), 1);
    EXPECT_EQ(sim->Int("tares"), 1);
    const size_t before = Commands().size();
    // The six actions are numbered 0 to 5, so 6 is the first number past the end.
    EXPECT_EQ(dev->ops.OpAction(dev, 6), 0);
    EXPECT_EQ(Commands().size(), before) << "no such action: nothing sent";
    sim->SetFault("ZI\r", vsim::DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpAction(dev, 0), ERROR_TIMEOUT);
}

TEST_F(BalanceTest, WritesChangeTheFlowStateOnly) {
    StartBalance();
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    // The pointer stays in use across the writes below, so each check sees the driver's live flow
    // state and not a copy.
    BalanceFlowState* s = PB3002_FlowState(dev);
    const size_t before = Commands().size();
    EXPECT_EQ(Write(DENSITY, 0.05), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Write(DENSITY, 1000.5), ERROR_INVALID_PARAMETER);
    // A NaN compares false with both limits, so a test for "too small or too large" alone would
    // let it through.
    EXPECT_EQ(Write(DENSITY, std::nan("")), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(s->density, 1.0);
    EXPECT_EQ(Write(DENSITY, 0.79), 0);
    EXPECT_EQ(s->density, 0.79);
    // Unlike the density, a filter out of range is accepted and cut to the limit: 5000 becomes
    // 1000 and the result is 0.
    EXPECT_EQ(Write(FILTER, 5000), 0);
    EXPECT_EQ(s->window, 1000u);
    EXPECT_EQ(Write(NEGATIVE_FLOW, 0), 0);
    EXPECT_EQ(s->negativeFlow, 0);
    // The balance's state and the remote flag cannot be written through the device operation,
    // which answers 1 for both.
    EXPECT_EQ(Write(STATUS, 1), 1);
    EXPECT_EQ(Write(SET_REMOTE, 0), 1);
    EXPECT_EQ(Commands().size(), before) << "nothing goes to the balance";
}

}  // namespace
