// The RIZUVI_ZERE column-wash pump driver against the simulated pump.
#include <gtest/gtest.h>

#include <cwchar>

#include "devices/device_lifecycle.h"
#include "devices/driver_registry.h"
#include "devices/device_signals.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/dollar_test_util.h"
#include "platform/core/winerror.h"

namespace {

using dollartest::DriverTest;
using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// These values index the driver's parameter table, so their order must match it. They run from
// PUMP = 0 to T_PAUSE = 11, which agrees with the paramCount of 12 checked below; an entry
// inserted in the middle would shift every later test access.
enum { PUMP, FLOW, LOW, HIGH, PRESSURE, ACTUAL, STATUS, ERROR, MODEL, INITIAL, FINAL, T_PAUSE };
// The commands a successful identification sends, in order. The init tests compare against this
// list as a prefix and append what the initial state adds.
const Cmds kIdent = {"#DNr", "#DNr", "#HWr", "#SWr", "#SNr"};

// Fixture that starts the driver on the simulated pump before each test. DriverTest supplies dev,
// sim and the command log that the helpers here build on.
class ColwashTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start("RIZUVI_ZERE", COLWASH_Create);
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // Returns the commands logged after a count taken earlier with Commands().size(). The log is
    // copied once, so both iterators belong to the same container; n must not exceed its size.
    Cmds Since(size_t n) {
        const Cmds all = Commands();
        return Cmds(all.begin() + static_cast<long>(n), all.end());
    }
    // Puts the simulated hardware and the driver's Model setting in step, then validates so that
    // the pressure signal follows. Value 1 is the 10P and 0 the smaller pump. Tests that need the
    // two to disagree call SetFlag(MODEL, ...) afterwards.
    void UseModel(uint32_t model) {
        sim->Set("model", model);
        SetFlag(MODEL, model);
        dev->ops.OpValidate(dev, -1);
    }
};

TEST_F(ColwashTest, CreateAndTheInternalRow) {
    EXPECT_EQ(dev->paramCount, 12);
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->minInterval, 200);
    EXPECT_EQ(dev->interval, 500);
    EXPECT_EQ(Param(PRESSURE).flags, 0x100801u);
    EXPECT_EQ(Param(HIGH).val.d, 40.0);
    // No model has been validated yet, so the driver offers no signal; OpValidate is what sets
    // this pointer.
    EXPECT_EQ(dev->ops.OpGetSignal, nullptr);
    EXPECT_EQ(dev->signalCount, 0);
    DeviceInfo info{};
    ASSERT_EQ(COLWASH_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"RIZUVI_ZERE");
    EXPECT_STREQ(info.maker, L"Corvane");
    EXPECT_STREQ(info.category, DEV_CATEGORY_INTERNAL);
    EXPECT_STREQ(info.description, L"");
    // The registry setting outlives the test, so the previous one is kept here and put back at the
    // end. The second filter below carries an explicit null besides the literal's own, which
    // closes it as a list of strings.
    const DriverRegistryEntry* before = DEV_SetRegistry(DriverRegistry);
    // Listed only where the internal category is.
    for (const wchar_t* filter : {static_cast<const wchar_t*>(nullptr), DEV_CATEGORY_INTERNAL L"\0"}) {
        DriverInfoFn* list = nullptr;
        const int n = DEV_ListDrivers(&list, filter);
        bool found = false;
        for (int i = 0; i < n; ++i) found |= list[i] == COLWASH_Info;
        EXPECT_EQ(found, filter != nullptr);
        DEV_FreeDriverList(&list);
    }
    DEV_SetRegistry(before);
}

TEST_F(ColwashTest, ValidationMakesPressureTheSignalOfThe10P) {
    UseModel(1);
    EXPECT_TRUE(Param(PRESSURE).flags & DPF_SIGNAL);
    ASSERT_NE(dev->ops.OpGetSignal, nullptr);
    ASSERT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->signals[0].pidx, PRESSURE);
    EXPECT_EQ(dev->signals[0].disabled, 0);
    sim->Set("running", 1);
    // Both outputs start at -1, a value no good reading gives here, so an untouched output would
    // show.
    double value = -1, time = -1;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_EQ(Commands().back(), "#PAr");
    EXPECT_NEAR(value, 2.0, 1e-9) << "1.00 ml/min through 2 MPa per ml/min";
    // Leaving the 10P keeps signal row 0 and only marks it disabled. Returning to it must enable
    // the same row, so signalCount stays 1 instead of growing with each change of model.
    UseModel(0);
    EXPECT_FALSE(Param(PRESSURE).flags & DPF_SIGNAL);
    EXPECT_EQ(dev->ops.OpGetSignal, nullptr);
    EXPECT_EQ(dev->signals[0].disabled, 1);
    UseModel(1);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->signals[0].disabled, 0);
    // Clamped to the records' own limits, whatever the index.
    dev->params[FLOW].val.d = 12.0;
    // The values go straight into the records, past OpWrite, so only validation can correct them:
    // 12.0 comes down to 10.0 and -3.0 up to 0.0. Index 5 is ACTUAL, neither of the two changed
    // records.
    dev->params[HIGH].val.d = -3.0;
    EXPECT_EQ(dev->ops.OpValidate(dev, 5), 1);
    EXPECT_EQ(Param(FLOW).val.d, 10.0);
    EXPECT_EQ(Param(HIGH).val.d, 0.0);
    EXPECT_EQ(dev->ops.OpValidate(nullptr, -1), 1);
}

TEST_F(ColwashTest, FlowAndLimitsInFixedSteps) {
    UseModel(1);
    EXPECT_EQ(Write(FLOW, 2.5), 0);
    EXPECT_NEAR(Param(FLOW).val.d, 2.5, 1e-9);
    EXPECT_EQ(Write(HIGH, 40.0), 0);
    EXPECT_EQ(Write(LOW, 39.9), 0);
    EXPECT_NEAR(Param(LOW).val.d, 39.9, 1e-9);
    // Flow travels in hundredths with four digits, so 2.5 becomes 0250. Pressure limits travel in
    // tenths with three digits, so 40.0 becomes 400 and 39.9 becomes 399.
    EXPECT_EQ(sim->Received(), "#FLw0250\n#PHw400\n#PLw399\n");
    EXPECT_EQ(Read(HIGH), 0);
    EXPECT_NEAR(Param(HIGH).val.d, 40.0, 1e-9);
    EXPECT_EQ(Read(FLOW), 0);
    EXPECT_NEAR(Param(FLOW).val.d, 2.5, 1e-9);
    // The smaller model refuses the pressure commands.
    UseModel(0);
    // A refusal returns 1 and must leave the stored limit as it was; for a read, the same code
    // also lands in the record's status.
    EXPECT_EQ(Write(LOW, 1.0), 1);
    EXPECT_NEAR(Param(LOW).val.d, 39.9, 1e-9);
    EXPECT_EQ(Read(PRESSURE), 1);
    EXPECT_EQ(Param(PRESSURE).status, 1u);
    // The reply carries the head of a read, FLr, where a write expects its own. That counts as a
    // malformed answer, code 2, and the record keeps 2.5 instead of taking 3.0.
    sim->SetFault("#FLw", DollarFault::Answer("FLr0250").Times(1));
    EXPECT_EQ(Write(FLOW, 3.0), 2);
    EXPECT_NEAR(Param(FLOW).val.d, 2.5, 1e-9);
    // The two characters are read as hexadecimal: "85" is stored as 0x85, not as decimal 85.
    sim->SetFault("#STr", DollarFault::Answer("STr85").Times(1));
    EXPECT_EQ(Read(STATUS), 0);
    EXPECT_EQ(Param(STATUS).val.u, 0x85u);
    // The limit still stands at 39.9 from the write above, while 2.5 ml/min builds only about 5
    // MPa.
    sim->Set("low", 0);  // a pressure below the low limit would stop the motor
    sim->Set("running", 1);
    EXPECT_EQ(Read(ACTUAL), 0);
    EXPECT_NEAR(Param(ACTUAL).val.d, 2.5, 1e-9);

    // These accesses must be turned down inside the driver. The unchanged command count shows that
    // nothing reached the pump.
    const size_t before = Commands().size();
    EXPECT_EQ(Read(ERROR), 1);
    EXPECT_EQ(Read(MODEL), 1);
    EXPECT_EQ(Write(MODEL, 1), 1);
    EXPECT_EQ(Write(STATUS, 1), 1);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(ColwashTest, ActionsAndPurgeReplies) {
    // Both T and F are good answers to a purge, ERR is a refusal (1) and a cut-off reply is
    // malformed (2). The null reply marks an index past the three actions, which must return 0 and
    // send nothing.
    struct Case {
        int action;
        const char* reply;
        int result;
    } cases[] = {{0, "CEw", 0}, {1, "PGwT", 0}, {1, "PGwF", 0}, {1, "PGwERR", 1}, {2, "PG", 2}, {3, nullptr, 0}};
    for (const Case& c : cases) {
        // Actions 1 and 2 share the #PGw command, so one fault key covers both; action 0 uses
        // #CEw.
        if (c.reply) sim->SetFault(c.action ? "#PGw" : "#CEw", DollarFault::Answer(c.reply).Times(1));
        const size_t n = Commands().size();
        EXPECT_EQ(dev->ops.OpAction(dev, c.action), c.result) << c.action << " " << (c.reply ? c.reply : "");
        if (!c.reply) {
            EXPECT_EQ(Commands().size(), n) << "no beep on this pump";
        }
    }
}

TEST_F(ColwashTest, HardwareFieldDecidesTheModel) {
    // The first digit alone does not settle the model, since "12" gives 1 while "1" gives 0. A
    // silent hardware query falls back to 0 and does not fail the identification.
    struct Case {
        const char* hw;
        DollarFault fault;
        uint32_t model;
    } cases[] = {
        {"1", DollarFault{}, 0},
        {"2", DollarFault{}, 1},
        {"12", DollarFault{}, 1},
        {"1", DollarFault::Silent(), 0},
    };
    for (const Case& c : cases) {
        sim->SetText("hw", c.hw);
        if (c.fault.silent) sim->SetFault("#HWr", c.fault);
        // Starting from the opposite value proves that the identification wrote the Model itself.
        SetFlag(MODEL, 1 - c.model);
        ASSERT_EQ(COLWASH_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1) << c.hw;
        EXPECT_EQ(Param(MODEL).val.u, c.model) << c.hw;
        dollartest::Settle(*sim, dev);
    }
    sim->SetText("hw", "2");
    wchar_t model[64], second[64], firmware[64], serial[64];
    // Hardware "2" would set the Model to 1, so a 0 that survives the call shows it was not
    // written.
    SetFlag(MODEL, 0);
    ASSERT_EQ(COLWASH_Identify(dev, model, second, firmware, serial), 1);
    EXPECT_EQ(Param(MODEL).val.u, 0u) << "a search with a model output leaves the Model alone";
    EXPECT_STREQ(model, L"RIZUVIZERE");
    EXPECT_STREQ(second, L"2");
    EXPECT_STREQ(firmware, L"2.5");
    EXPECT_STREQ(serial, L"0815");
    sim->SetText("model_text", "RIZUVIZERE2");
    EXPECT_EQ(COLWASH_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0) << "the whole reply must match";
    EXPECT_EQ(COLWASH_Identify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(ColwashTest, InitChecksOnlyAConfigured10PAndSetsTheInitialState) {
    UseModel(1);
    // Only the driver's setting changes; the simulated hardware remains a 10P.
    SetFlag(MODEL, 0);
    size_t n = Commands().size();
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(Param(MODEL).val.u, 0u) << "a pump configured as 10 runs on 10P hardware";
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(Since(n), kIdent) << "Don't change sends nothing";

    // The reverse mismatch is an error: a pump configured as 10P needs pressure commands that the
    // smaller one refuses. Init reports it and keeps the configured Model, where a bare
    // COLWASH_Identify would overwrite it.
    UseModel(0);
    SetFlag(MODEL, 1);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Param(MODEL).val.u, 1u);

    UseModel(1);
    // INITIAL 2 stops the pump and 1 starts it. Setting the simulator running first makes the stop
    // visible.
    SetFlag(INITIAL, 2);
    sim->Set("running", 1);
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    Cmds expected = kIdent;
    expected.push_back("#MRwF");
    EXPECT_EQ(Since(n), expected);
    EXPECT_EQ(sim->Int("running"), 0);
    EXPECT_EQ(Param(PUMP).val.u, 0u);

    SetFlag(INITIAL, 1);
    // A refused start is tolerated, with result 0 and progress left at 50, but a missing reply is
    // passed on as ERROR_TIMEOUT.
    sim->SetFault("#MRw", DollarFault::Answer("MRwERR").Times(1));
    progress.percent = 0;
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 50) << "a refusal ends without Done";
    sim->SetFault("#MRw", DollarFault::Silent().Times(1));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_TIMEOUT);
    dollartest::Settle(*sim, dev);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(sim->Int("running"), 1);

    // Silence during identification is reported as ERROR_FILE_INVALID, unlike the timeout of the
    // start command above, and the Model survives it.
    sim->SetFault("#DNr", DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    EXPECT_EQ(Param(MODEL).val.u, 1u);
    EXPECT_EQ(dev->ops.OpInit(nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(ColwashTest, DeinitPauseAndCriticalStop) {
    // FINAL selects nothing (0), a start (1) or a stop (2). Unlike in init, a refusal still brings
    // progress to 100; only silence leaves it at 0 and returns an error.
    struct Case {
        uint32_t final;
        DollarFault fault;
        int result;
        int percent;
        Cmds sent;
    } cases[] = {
        {0, DollarFault{}, 0, 100, {}},
        {2, DollarFault{}, 0, 100, {"#MRwF"}},
        {1, DollarFault{}, 0, 100, {"#MRwT"}},
        {1, DollarFault::Answer("MRwERR"), 0, 100, {"#MRwT"}},
        {2, DollarFault::Silent(), ERROR_TIMEOUT, 0, {"#MRwF"}},
    };
    for (const Case& c : cases) {
        SetFlag(FINAL, c.final);
        sim->SetFault("#MRw", c.fault);
        const size_t n = Commands().size();
        DeviceProgress progress{1, 0, nullptr};
        EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), c.result) << c.final;
        EXPECT_EQ(progress.percent, c.percent) << c.final;
        EXPECT_EQ(Since(n), c.sent) << c.final;
        dollartest::Settle(*sim, dev);
    }
    sim->Set("running", 1);
    // The simulator was started behind the driver's back. This read brings the running state into
    // the PUMP record, on which the pause depends.
    EXPECT_EQ(Read(PUMP), 0);
    size_t n = Commands().size();
    // The pause stops the pump and notes in T_PAUSE that it was running; the resume call, with
    // argument 1, starts it again because of that note.
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(Param(T_PAUSE).val.u, 1u);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(Since(n), (Cmds{"#MRwF", "#MRwT"}));
    // After a critical stop, a pause still sends the stop, but the resume must stay silent, or it
    // would restart a pump that was stopped deliberately.
    EXPECT_EQ(dev->ops.OpCriticalStop(dev, 0), 0);
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(Since(n), Cmds{"#MRwF"});
    EXPECT_EQ(dev->ops.OpDeinit(nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dev->ops.OpCriticalStop(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(ColwashTest, BadLinesOnThePressure) {
    UseModel(1);
    // Each bad line gets its own expected result, then a normal read must succeed, so no leftover
    // bytes may spoil the following exchange. The pump is not running here, hence the pressure of
    // 0.0.
    for (const auto& c : dollartest::StandardBadLines()) {
        sim->SetFault("#PAr", c.fault);
        EXPECT_EQ(Read(PRESSURE), c.result) << c.name;
        dollartest::Settle(*sim, dev);
        EXPECT_EQ(Read(PRESSURE), 0) << c.name << ": the next exchange is clean";
        EXPECT_EQ(Param(PRESSURE).val.d, 0.0) << c.name;
    }
}

}  // namespace
