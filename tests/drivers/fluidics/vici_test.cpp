// The valve actuators against the simulated control modules: the two rows'
// tables, the position and configuration replies, the identification of the
// three families with and without an address character, moves (nothing
// sent to the position it stands on, one resend, the 15 s limit), the
// fraction steps with alternating waste positions and the initiation's
// check of the number of positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_lifecycle.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/fluidics/fluidics_test_util.h"
#include "drivers/fluidics/vici.h"
#include "model/fraction_table.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/valves.h"
#include "testdrivers/probe_driver.h"

namespace {

using Cmds = std::vector<std::string>;

class ViciTest : public fluidtest::LineDriverTest {
protected:
    // The framework's open: the driver opens its own link (COM_Open).
    void Start(int family, int positions, int id = 0, DriverCreateFn create = VICI_Create) {
        sim = std::make_unique<vsim::DollarSim>(vsim::fluidics::ValveActuatorModel(family, positions, id));
        sim->UseManualClock(0);
        ASSERT_TRUE(sim->Start());
        // No test here waits for a silent module: the full reply time-out
        // keeps a loaded machine from failing an answer that comes late.
        COM_SetReplyTimeScale(1.0, 0);
        Create(create, fluidtest::kComPort, sim->path(), false);
        ASSERT_EQ(DEV_Open(dev), 0);
        seen_ = 0;
    }
    // The commands since the last call, without the moves' position polls
    // when asked.
    Cmds Since(bool withPolls = true) {
        Cmds out = CommandsSince(seen_);
        seen_ = Commands().size();
        if (!withPolls) {
            const auto poll = [](const std::string& c) { return c.size() >= 2 && c.substr(c.size() - 2) == "CP"; };
            out.erase(std::remove_if(out.begin(), out.end(), poll), out.end());
        }
        return out;
    }
    void Identified() {
        ASSERT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
        Since();
    }
    uint32_t& Word(int index) { return dev->params[index].val.u; }
    // The moves since the last call, a move said twice in a row counted
    // once: the driver says a move again when the valve has not arrived
    // 2.8 s after it, and on the test clock that is 28 ms, which a loaded
    // machine can take between two polls (the resend has its own test).
    Cmds Moves() {
        Cmds out = Since(false);
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    DeviceProgress progress{1, 0, nullptr};

private:
    size_t seen_ = 0;
};

TEST_F(ViciTest, BothRowsBuildTheSameDevice) {
    Start(0, 10, 0, NVV7000_Create);
    DeviceInfo info{};
    ASSERT_EQ(dev->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"NVV7000");
    EXPECT_STREQ(info.maker, L"TAVO s.r.o.");
    ASSERT_EQ(VICI_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"VICI-ACTUATOR");
    EXPECT_STREQ(info.version, L"2.6");
    EXPECT_STREQ(info.title, L"Valve Actuator");
    EXPECT_STREQ(info.maker, L"Valco Instruments Co. Inc.");
    EXPECT_EQ(info.typeMask, DEVT_VALVE);
    EXPECT_NE(std::wstring(info.description).find(L"module.\r\nSupported models: I-PD-AMTX88RD1"), std::wstring::npos);
    EXPECT_EQ(VICI_Info(nullptr, nullptr), 0);

    const CommLink& l = dev->link;
    EXPECT_EQ(l.kinds & (COMK_SERIAL | COMK_TCP), static_cast<uint32_t>(COMK_SERIAL | COMK_TCP));
    EXPECT_EQ(l.baud, 9600u);
    EXPECT_EQ(l.port, 10001);
    EXPECT_EQ(l.connectTimeout, 3500u);
    EXPECT_EQ(l.timeout, 1000u);
    EXPECT_EQ(l.terminator, 13u);
    EXPECT_EQ(dev->minInterval, 100);
    EXPECT_EQ(dev->interval, 100);
    EXPECT_EQ(dev->interval2, 500);
    EXPECT_EQ(dev->selfTimed, 1u);
    ASSERT_EQ(dev->paramCount, VICI_PARAM_COUNT);
    struct Row {
        int index;
        const wchar_t* label;
        uint32_t flags;
        double value;
    } rows[] = {
        {VICI_ADDRESS, L"Address", 0x3005, 0},       {VICI_TOTAL, L"Total positions", 0x3003, 10},
        {VICI_STEP, L"Position step", 0x3, 1},       {VICI_POSITION, L"Position", 0x808, 1},
        {VICI_ROTATION, L"Rotation", 0xB, 0},        {VICI_PAUSE_MOVE, L"Pause during move", 0x3, 1},
        {VICI_ENABLE_ONLINE, L"Enable Online", 0x3, 0}, {VICI_PAUSE_DELAY, L"Pause delay", 0x83003, 300},
        {VICI_COLLECTION, L"Collection", 0, 0},      {VICI_ACTUAL, L"Actual position", 0x510, 0},
        {VICI_T_VIAL, L"t_vial", 0, 0},              {VICI_T_MOVING, L"t_moving", 0, 0},
        {VICI_T_MODEL, L"t_model", 0, 0},            {9, L"", 0, 0},
        {23, L"", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_STREQ(Param(r.index).label, r.label);
        EXPECT_EQ(Param(r.index).flags, r.flags);
        if (r.index != VICI_ACTUAL) {
            EXPECT_EQ(Param(r.index).val.u, static_cast<uint32_t>(r.value));
        }
    }
    ASSERT_EQ(dev->actionCount, 5);
    EXPECT_STREQ(dev->actions[3].label, L"Set next");
    EXPECT_NE(dev->ops.OpFcCollect, nullptr);
    EXPECT_EQ(dev->ops.OpStartStopPage, nullptr);
    EXPECT_EQ(dev->ops.OpPrepare, nullptr);
}

TEST_F(ViciTest, PositionRepliesTable) {
    struct Case {
        const char* reply;
        int family;
        int result, position, positions;
    } cases[] = {
        {"Position is 05", 0, 0, 5, 10},  {"Position is B", 0, 0, 2, 2},  {"Position is = A\r", 0, 0, 1, 2},
        {"Position is = 12", 0, 0, 12, 10}, {"CP07", 1, 0, 7, 10},
        {"CPA", 1, 0, 1, 2},              {"CPB\r", 1, 0, 2, 2},          {"05", 2, 0, 5, 10},
        {"A", 2, 0, 1, 2},                {"05", 0, 2, 9, 10},            {"XYZ", 2, 2, 9, 10},
        {"Bad command", 1, 2, 9, 10},     {"", 2, 2, 9, 10},
        // A field with a sign or without a digit is no position.
        {"CP-5", 1, 2, 9, 10},            {"CP\t-2344", 1, 2, 9, 10},    {"CP +3", 1, 2, 9, 10},
        {"CP", 1, 2, 9, 10},              {"CPx", 0, 2, 9, 10},           {"-3", 2, 2, 9, 10},
        // The number fills the rest of the line: a blank in front of it or
        // anything behind it is a garbled reply, not the number of its digits.
        {"CP\t07", 1, 2, 9, 10},          {"CP 2", 1, 2, 9, 10},          {"CP1,", 1, 2, 9, 10},
        {"Position is 1E", 0, 2, 9, 10},  {"Position is ,2", 0, 2, 9, 10}, {"CPAB", 1, 2, 9, 10},
        // Nothing after the words, a sign, a number no valve has (0, past the
        // most positions a valve may have, past 32 bits): no position.
        {"Position is", 0, 2, 9, 10},     {"Position is = ", 0, 2, 9, 10}, {"Position is -3", 0, 2, 9, 10},
        {"Position is = +3", 0, 2, 9, 10}, {"CP00", 1, 2, 9, 10},         {"00", 2, 2, 9, 10},
        {"Position is 99", 0, 2, 9, 10},  {"CP98", 1, 0, 98, 10},         {"CP4294967298", 1, 2, 9, 10},
        {"CP123456789012345678901234567890", 1, 2, 9, 10},
        {"123456789012345678901234567890", 2, 2, 9, 10},
        {"Position is 2147483647", 0, 2, 9, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        int position = 9, positions = 10;
        EXPECT_EQ(VICI_ParsePosition(c.reply, c.family, &position, &positions), c.result);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(positions, c.positions);
    }
}

// A position reply the valve could not have given is a failed read: the
// stored position stays, the read gives the error and its status. The valve
// has six positions here.
TEST_F(ViciTest, AGarbledOrImpossiblePositionIsNoReading) {
    drvtest::FastClock clock(0.01);
    Start(1, 6, 0);
    Identified();
    ASSERT_EQ(Word(VICI_TOTAL), 6u);
    const struct Case {
        const char* reply;
        int result;
        uint32_t position;  // stored afterwards (4 before each case)
    } cases[] = {
        {"Position is", 2, 4},
        {"Position is -3", 2, 4},
        {"CP4294967298", 2, 4},
        {"CP123456789012345678901234567890", 2, 4},
        {"CP07", 2, 4},  // beyond the valve's six
        {"Position is = 12", 2, 4},
        {"CP00", 2, 4},  // positions start at 1
        {"CP-5", 2, 4},
        {"CP05", 0, 5},
        {"0 CP06", 0, 6},
        {"Position is = 3", 0, 3},
        {"CPB", 0, 2},
        {"CP01", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Word(VICI_POSITION) = 4;
        sim->SetFault("0CP", vsim::DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(VICI_ReadActual(dev), c.result);
        EXPECT_EQ(Word(VICI_POSITION), c.position);
        EXPECT_EQ(Param(VICI_POSITION).status, static_cast<uint32_t>(c.result));
        EXPECT_EQ(Param(VICI_ACTUAL).status, static_cast<uint32_t>(c.result));
        EXPECT_EQ(Param(VICI_ACTUAL).val.d, static_cast<double>(c.position));
    }
    // A move meets the same: a valve that says it stands where it cannot
    // has not arrived.
    sim->SetFault("0CP", vsim::DollarFault::Answer("CP4294967298"));
    SetFlag(VICI_PAUSE_MOVE, 0);
    Word(VICI_POSITION) = 4;
    EXPECT_EQ(VICI_MoveTo(dev, 3, 0), 2);
    EXPECT_EQ(Word(VICI_POSITION), 4u);
}

// The number of positions of the I-PD and UA_MAIN modules: a count without
// its digits, with a sign, or one no valve has (the "Total positions"
// record holds 2..98) is no count; the read fails and gives 2.
TEST_F(ViciTest, AGarbledPositionCountIsNoCount) {
    drvtest::FastClock clock(0.01);
    Start(1, 6, 0);
    Identified();
    const struct Case {
        const char* reply;
        int result, count;
    } cases[] = {
        {"NP = 8", 0, 8},      {"NP08", 0, 8},          {"E2 NP", 0, 2},         {"NP = Bad command", 0, 2},
        {"NP = 98", 0, 98},    {"NP = ", 2, 2},         {"NP = -8", 2, 2},       {"NP+8", 2, 2},
        {"NP = 99", 2, 2},     {"NP = 1", 2, 2},        {"NP = 4294967304", 2, 2},
        {"NP = 123456789012345678901234567890", 2, 2}, {"Something", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        sim->SetFault("0NP", vsim::DollarFault::Answer(c.reply).Times(1));
        int count = 0;
        double time = 0;
        EXPECT_EQ(VICI_ReadPositions(dev, &count, &time), c.result);
        EXPECT_EQ(count, c.count);
    }
}

TEST_F(ViciTest, ConfigurationRepliesTable) {
    struct Case {
        const char* reply;
        int result, count;
    } cases[] = {
        {"C55 multi-position, 10-port, SF mode", 0, 10}, {"C55 multi-position, 1-port, SF", 0, 2},
        {"C56 Multi-Position, 6-port,", 0, 6},           {"C55 multi-position, 14-port,", 0, 2},
        {"C55 multi-position, -port,", 0, 2},           {"C52 two-position, E mode", 0, 2},
        {"C55 something", 0, 2},                         {"Bad command", 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        int count = 7;
        EXPECT_EQ(VICI_ParseConfiguration(c.reply, &count), c.result);
        EXPECT_EQ(count, c.count);
    }
}

TEST_F(ViciTest, IdentificationOfEachFamily) {
    drvtest::FastClock clock(0.01);
    struct Case {
        int family, positions, id;
        const wchar_t* model;
        const wchar_t* second;
        const wchar_t* firmware;
        uint32_t address;
        long setups;
    } cases[] = {
        {0, 10, 0, L"MTSN", L"NP10", L"R2.15", 1, 0},
        {1, 8, 3, L"UA_MAIN_V1.12", L"NP8", L"UA_MAIN_V1.12", 4, 2},
        {2, 6, 9, L"C5x_C6x", L"NP6", L"2.30", 10, 3},
        {2, 2, -1, L"C5x_C6x", L"NP2", L"2.30", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family * 100 + c.id);
        if (dev) DEV_Free(dev);
        dev = nullptr;
        if (sim) sim->Stop();
        Start(c.family, c.positions, c.id);
        wchar_t model[64] = {}, second[64] = {}, firmware[64] = {}, serial[64] = {};
        ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
        EXPECT_STREQ(model, c.model);
        EXPECT_STREQ(second, c.second);
        EXPECT_STREQ(firmware, c.firmware);
        EXPECT_STREQ(serial, L"40711");
        EXPECT_EQ(Word(VICI_ADDRESS), c.address);
        EXPECT_EQ(Word(VICI_T_MODEL), static_cast<uint32_t>(c.family));
        EXPECT_EQ(Word(VICI_TOTAL), static_cast<uint32_t>(c.positions));
        // The set-up commands want no answer: the count follows once the
        // module has taken the last of them.
        for (int ms = 0; ms < 2000 && sim->Int("setups") != c.setups; ms += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Cmds asked = Since();
        EXPECT_EQ(sim->Int("setups"), c.setups) << ::testing::PrintToString(asked);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), "*VR") << "never with an address";
        const std::string prefix = c.address ? std::string(1, static_cast<char>('0' + c.address - 1)) : "";
        EXPECT_NE(std::find(asked.begin(), asked.end(), prefix + "SN"), asked.end());
    }
    sim->Set("no_serial", 1);
    wchar_t serial[64] = {};
    ASSERT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, serial), 1);
    EXPECT_STREQ(serial, L"n/a");
}

TEST_F(ViciTest, AddressedMovesAndReplies) {
    drvtest::FastClock clock(0.01);
    Start(1, 10, 3);
    Identified();
    SetFlag(VICI_PAUSE_MOVE, 0);
    ASSERT_EQ(VICI_MoveTo(dev, 7, 1), 0);
    EXPECT_EQ(Since(false), Cmds{"3CW07"});
    EXPECT_EQ(Word(VICI_POSITION), 7u) << "'3 CP07' read as position 7";
    EXPECT_DOUBLE_EQ(Param(VICI_ACTUAL).val.d, 7.0);
    ASSERT_EQ(VICI_MoveTo(dev, 7, 0), 0);
    EXPECT_EQ(Since(), Cmds{"3CP"}) << "the position it stands on: nothing sent";
    ASSERT_EQ(VICI_MoveTo(dev, 2, 2), 0);
    EXPECT_EQ(Since(false), Cmds{"3CC02"});
    EXPECT_EQ(VICI_MoveChecked(dev, 11, 0), 1);
    EXPECT_EQ(VICI_MoveChecked(dev, 0, 0), 1);
    EXPECT_TRUE(Since().empty());
    ParamValue v{};
    v.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev, VICI_ROTATION, &v), 0);
    EXPECT_EQ(sim->Int("rotation"), 0);
    v.u = 0;
    EXPECT_EQ(dev->ops.OpWrite(dev, VICI_ROTATION, &v), 0);
    EXPECT_EQ(Since(), (Cmds{"3SMF", "3SMA"}));
    EXPECT_EQ(Word(VICI_ROTATION), 0u) << "the mode is not stored";
}

TEST_F(ViciTest, TwoPositionValveResendsOnceAndMovesGiveUp) {
    drvtest::FastClock clock(0.01);
    Start(0, 2, 0);
    Identified();
    SetFlag(VICI_PAUSE_MOVE, 0);
    sim->Set("ignore_moves", 1);
    const double start = DRV_NowMs();
    ASSERT_EQ(VICI_MoveTo(dev, 2, 0), 0);
    EXPECT_GT(DRV_NowMs() - start, 2800.0);
    EXPECT_EQ(Since(false), (Cmds{"0GOB", "0GOB"}));
    EXPECT_EQ(Word(VICI_POSITION), 2u);

    sim->Set("stuck", 1);
    ASSERT_EQ(VICI_MoveTo(dev, 1, 0), 2);
    EXPECT_EQ(Since(false), (Cmds{"0GOA", "0GOA"})) << "one resend only";
    EXPECT_EQ(Word(VICI_T_MOVING), 0u);
    EXPECT_GE(DRV_NowMs() - start, 15000.0);
}

TEST_F(ViciTest, FractionStepsWithWastePositionsBetween) {
    drvtest::FastClock clock(0.01);
    Start(0, 10, 0);
    Identified();
    SetFlag(VICI_PAUSE_MOVE, 0);
    Word(VICI_STEP) = 1;  // "2"
    EXPECT_EQ(dev->ops.OpFcStart(dev, 2), 0);
    EXPECT_EQ(Since(false), Cmds{}) << "already at 1";
    EXPECT_EQ(dev->ops.OpFcCollect(dev, 1), 0);
    EXPECT_EQ(Since(false), Cmds{"0GO02"});
    EXPECT_EQ(dev->ops.OpFcCollect(dev, 1), 0);
    EXPECT_TRUE(Since().empty()) << "collecting already";
    EXPECT_EQ(dev->ops.OpFcCollect(dev, 0), 0);
    EXPECT_EQ(Since(false), Cmds{"0CW03"});
    EXPECT_EQ(dev->ops.OpFcNext(dev), 0);
    EXPECT_EQ(Since(false), Cmds{}) << "already at the waste position 3";
    EXPECT_EQ(Word(VICI_T_VIAL), 4u);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(Since(false), Cmds{"0GO04"});
    EXPECT_EQ(dev->ops.OpFcNext(dev), 0);
    EXPECT_EQ(Since(false), Cmds{"0CW06"});
    Word(VICI_T_VIAL) = 9;
    EXPECT_EQ(dev->ops.OpFcNext(dev), 1) << "beyond the last position";
    EXPECT_TRUE(Since().empty());
    EXPECT_EQ(Word(VICI_T_VIAL), 9u);
    EXPECT_EQ(dev->ops.OpFcStop(dev), 0);
    EXPECT_EQ(Since(false), Cmds{"0GO01"}) << "\"Rotation\" Auto";
    EXPECT_EQ(Word(VICI_T_VIAL), 2u);
    EXPECT_EQ(Word(VICI_COLLECTION), 0u);

    FractionCollectorInfo info{};
    ASSERT_EQ(dev->ops.OpFcInfo(dev, &info), 0);
    EXPECT_EQ(info.firstVial, 2u);
    EXPECT_EQ(info.lastVial, 10u);
    EXPECT_EQ(info.vialStep, 2u);
    EXPECT_EQ(info.cwMode, 1u);
}

TEST_F(ViciTest, StepOneNextOnlyCountsWhileDraining) {
    drvtest::FastClock clock(0.01);
    Start(0, 10, 0);
    Identified();
    SetFlag(VICI_PAUSE_MOVE, 0);
    Word(VICI_STEP) = 0;
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(Moves(), Cmds{}) << "the valve stays at the drain";
    EXPECT_EQ(Word(VICI_T_VIAL), 3u);
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    EXPECT_EQ(Moves(), (Cmds{"0GO03", "0CW04", "0GO01"}));
    EXPECT_EQ(dev->ops.OpAction(dev, 7), 0);
}

TEST_F(ViciTest, InitiationChecksThePositionCount) {
    drvtest::FastClock clock(0.01);
    Start(0, 6, 0);
    SetFlag(VICI_PAUSE_MOVE, 0);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Word(VICI_TOTAL), 10u) << "the configured number stays";
    Word(VICI_TOTAL) = 6;
    sim->Set("position", 4);
    progress = {1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(Since(false).back(), "0GO01") << "to the drain, the shorter way from below 2 only";
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);

    sim->SetFault("0VR", vsim::DollarFault::Answer("Something else").Times(1));
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
}

// The configuration query of the C5x units waits for the unit to think
// before it reads. A line that is not its answer (one the unit sent late for
// the query before, one it sent unasked behind its answer) must never be
// read as the next query's configuration: that one reads the unit's own 6
// positions or fails.
TEST_F(ViciTest, ThinkingUnitsQueriesTakeOnlyTheirOwnAnswer) {
    drvtest::FastClock clock(0.01);
    const std::string other = "C55 multi-position, 10-port,";
    auto late = vsim::DollarFault::Answer(other);
    late.delayMs = 1250;  // past the reply time-out (1 s), inside the quiet span behind it
    const std::string own = "C56 Multi-Position, 6-port,";
    auto unasked = vsim::DollarFault::Answer(own + "\r" + other);
    unasked.splitAt = own.size() + 1;
    unasked.splitGapMs = 150;
    const struct Case {
        const char* name;
        vsim::DollarFault fault;
        std::vector<int> first;  // what the faulty query may give
    } cases[] = {
        {"late", late.Times(1), {ERROR_TIMEOUT}},
        {"a line unasked 150 ms behind the answer", unasked.Times(1), {0}},
    };
    Start(2, 6, 0);
    Identified();
    const std::string prefix = std::string(1, static_cast<char>('0' + Word(VICI_ADDRESS) - 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->SetFault(prefix + "RC", c.fault);
        int count = 0;
        double time = 0;
        const int first = VICI_ReadPositions(dev, &count, &time);
        EXPECT_NE(std::find(c.first.begin(), c.first.end(), first), c.first.end()) << first;
        if (first == 0) {
            EXPECT_EQ(count, 6);
        }
        sim->ClearFaults();
        for (int i = 0; i < 2; ++i) {
            const int next = VICI_ReadPositions(dev, &count, &time);
            EXPECT_EQ(next, 0) << i;
            if (next == 0) {
                EXPECT_EQ(count, 6) << i << ": another line taken for the answer";
            }
        }
    }
}

// Once the valve has shown it talks unasked (a line of its own came a
// little after a position reply and was dropped before the next command),
// a line that comes while a thinking unit's query pauses, with the answer
// behind it, is never taken for the configuration: the read fails or
// reads the valve's own 6 positions, and the next read gets them.
TEST_F(ViciTest, AStrayLineDuringTheThinkingPauseIsNoAnswerOnALineThatTalks) {
    drvtest::FastClock clock(0.01);
    const std::string other = "C55 multi-position, 10-port,";
    const std::string own = "C56 Multi-Position, 6-port,";
    Start(2, 6, 0);
    Identified();
    const std::string prefix = std::string(1, static_cast<char>('0' + Word(VICI_ADDRESS) - 1));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sim->SetFault(prefix + "CP", vsim::DollarFault::LineAfter(40, other).Times(1));
        // On a line still suspect from the round before, the line of its own
        // behind the reply refuses the reply.
        const int shown = VICI_ReadActual(dev);
        EXPECT_TRUE(shown == 0 || (round > 0 && shown == ERROR_INVALID_DATA)) << shown;
        ASSERT_TRUE(sim->WaitIdle()) << "the line of its own is out before the next command";
        // And on the port: a pty hands bytes over on a kernel worker, and a
        // line that got there only after the next command's purge had run
        // would go unseen.
        for (int ms = 0; shown == 0 && ms < 5000 && COM_Available(&dev->link) <= 0; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (shown == 0) {
            ASSERT_GT(COM_Available(&dev->link), 0);
        }
        auto ahead = vsim::DollarFault::Answer(other + "\r" + own);
        ahead.splitAt = other.size() + 1;
        ahead.splitGapMs = 150;
        sim->SetFault(prefix + "RC", ahead.Times(1));
        int count = 0;
        double time = 0;
        const int first = VICI_ReadPositions(dev, &count, &time);
        EXPECT_NE(count, 10) << "the line sent during the pause read as the configuration";
        if (first == 0) {
            EXPECT_EQ(count, 6);
        }
        sim->ClearFaults();
        EXPECT_EQ(VICI_ReadPositions(dev, &count, &time), 0);
        EXPECT_EQ(count, 6);
    }
}

TEST_F(ViciTest, MovesAskTheStationToPauseAroundThem) {
    drvtest::FastClock clock(0.01);
    probe::StationWindow station;
    Start(0, 10, 0);
    Identified();
    dev->notifyWnd = station.hwnd();
    const double start = DRV_NowMs();
    ASSERT_EQ(VICI_MoveTo(dev, 5, 0), 0);
    EXPECT_GE(DRV_NowMs() - start, 300.0 + 200.0) << "the pause delay, then the command's settling";
    ASSERT_TRUE(station.PumpUntil([&] { return station.received.size() >= 2; }, 5000));
    ASSERT_EQ(station.received.size(), 2u);
    EXPECT_EQ(station.received[0].msg, static_cast<UINT>(APPM_PAUSEREQ));
    EXPECT_EQ(station.received[1].msg, static_cast<UINT>(APPM_RESUMEREQ));
    EXPECT_LE(station.received[0].time, station.received[1].time);
    ASSERT_EQ(VICI_MoveTo(dev, 5, 0), 0);
    station.PumpFor(50);
    EXPECT_EQ(station.received.size(), 2u) << "no move, no pause";
    // A move that never ends still resumes the station.
    sim->Set("stuck", 1);
    EXPECT_EQ(VICI_MoveTo(dev, 6, 0), 2);
    ASSERT_TRUE(station.PumpUntil([&] { return station.received.size() >= 4; }, 5000));
    EXPECT_EQ(station.received[3].msg, static_cast<UINT>(APPM_RESUMEREQ));
    SetFlag(VICI_PAUSE_MOVE, 0);
    sim->Set("stuck", 0);
    ASSERT_EQ(VICI_MoveTo(dev, 7, 0), 0);
    station.PumpFor(50);
    EXPECT_EQ(station.received.size(), 4u);
    dev->notifyWnd = nullptr;
}

TEST_F(ViciTest, EventsValidationAndSignal) {
    Start(0, 10, 0);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_STOPPAUSE, 0), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_STOPPAUSE | DEVE_QUERY, 0), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_LAMPS, 0), 0);
    SetFlag(VICI_PAUSE_MOVE, 0);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_STOPPAUSE, 0), 0);

    struct Case {
        uint32_t given, kept;
        int result;
    } cases[] = {{0, 1, 0}, {5, 5, 1}, {10, 10, 1}, {11, 10, 0}};
    for (const Case& c : cases) {
        Word(VICI_POSITION) = c.given;
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), c.result);
        EXPECT_EQ(Word(VICI_POSITION), c.kept);
    }
    dev->params[VICI_ACTUAL].val.d = 3;
    dev->params[VICI_ACTUAL].time = 1234;
    dev->params[VICI_ACTUAL].status = 0;
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 3.0);
    EXPECT_EQ(time, 1234.0);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, &time, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(Commands().empty()) << "the signal makes no exchange";
    EXPECT_EQ(dev->ops.OpRead(dev, VICI_STEP), 1);
}

}  // namespace
