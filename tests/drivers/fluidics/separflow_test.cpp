// The SEPARFLOW FC 5-10 driver against the simulated collector: the valve
// table sent and read back, the program started and stopped, the register
// reads with their replies as a table, the vial count as a signal, the
// keyboard at start-up and end, and the collector running its own program.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/device_lifecycle.h"
#include "drivers/common/drv_describe.h"
#include "drivers/fluidics/fluidics_test_util.h"
#include "drivers/fluidics/separflow.h"
#include "foundation/bytes.h"
#include "platform/core/winerror.h"
#include "sim/fluidics/register_units.h"

namespace {

using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// The values index dev->params, so their order has to match the driver's parameter table.
// PARAM_COUNT comes out as 9, which the creation test compares with dev->paramCount.
enum { TYPE = 0, STATE, UNUSED, VALVE_TABLE, VIAL_POSITION, TIME, T_MODE, LOCK, UNLOCK, PARAM_COUNT };
enum { A_NEXT = 0, A_LOCK, A_UNLOCK };

class SeparflowTest : public fluidtest::LineDriverTest {
protected:
    void SetUp() override {
        LineDriverTest::SetUp();
        Start(vsim::fluidics::SeparflowModel(), SEPARFLOW5_10_Create);
    }
    // The table is 20 bytes long: ten little-endian 16-bit counts in tenths of a minute, with
    // entry n at byte offset 2 * (n - 1).
    uint8_t* Block() { return static_cast<uint8_t*>(dev->params[VALVE_TABLE].val.blob.data); }
    // Fills entries from the first on and leaves those past the list as they were. A list longer
    // than ten would run over the 20-byte block.
    void SetTimes(std::initializer_list<uint16_t> counts) {
        int i = 0;
        for (uint16_t c : counts) StoreLE16(Block() + 2 * i++, c);
    }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(SeparflowTest, CreateFollowsTheTables) {
    DeviceInfo info{};
    ASSERT_EQ(SEPARFLOW5_10_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"SEPARFLOW5-10");
    EXPECT_STREQ(info.version, L"1.5");
    EXPECT_STREQ(info.maker, L"Separlab s.r.o.");
    EXPECT_EQ(SEPARFLOW5_10_Info(nullptr, nullptr), 0);
    ASSERT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(Param(STATE).flags, DPF_PROGRAM | DPF_INITREAD);
    EXPECT_EQ(Param(STATE).guit, static_cast<uint32_t>(DPK_SWITCH));
    EXPECT_EQ(Param(UNUSED).label[0], 0);
    EXPECT_EQ(Param(VALVE_TABLE).flags, DPF_RECORDED | DPF_WRITABLE | DPF_INITWRITE | DPF_INTERNAL);
    EXPECT_EQ(Param(VALVE_TABLE).val.blob.len, 20u);
    EXPECT_STREQ(static_cast<const wchar_t*>(Param(VALVE_TABLE).guid), L"C1|Time [min];2;10;%.1f");
    EXPECT_EQ(Param(VIAL_POSITION).flags, DPF_SIGNAL | DPF_SIGNALOFF | DPF_INITREAD);
    EXPECT_STREQ(Param(TIME).unit, L"min");
    EXPECT_EQ(Param(LOCK).val.u, 1u);
    EXPECT_EQ(Param(UNLOCK).val.u, 1u);
    EXPECT_EQ(dev->link.baud, 9600u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->interval, 250);
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_EQ(dev->ops.OpFcInfo, nullptr) << "the collector runs its own program";
    EXPECT_EQ(dev->ops.OpFcStart, nullptr);
    EXPECT_EQ(dev->ops.OpValidate(dev, 0), 1);
    EXPECT_EQ(dev->signalCount, 1);
}

TEST_F(SeparflowTest, ValveTableGoesOutAndComesBack) {
    // A command is F1, the entry as three hex digits and the count as four: entry 1 with 25 gives
    // 001 and 0019, entry 10 with 1800 gives 00A and 0708.
    SetTimes({25, 50, 0, 0, 0, 0, 0, 0, 0, 1800});
    ASSERT_EQ(dev->ops.OpWrite(dev, VALVE_TABLE, &Param(VALVE_TABLE).val), 0);
    const Cmds sent = Commands();
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[0], "F10010019") << "entry 1, 2.5 min";
    EXPECT_EQ(sent[1], "F10020032");
    EXPECT_EQ(sent[9], "F100A0708") << "entry 10, 180.0 min";
    EXPECT_EQ(sim->Get("t10"), 1800);

    // Clearing the block first means the counts checked below can only have come from the
    // collector.
    SetTimes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(dev->ops.OpRead(dev, VALVE_TABLE), 0);
    EXPECT_EQ(LoadLE16(Block()), 25);
    EXPECT_EQ(LoadLE16(Block() + 2), 50);
    EXPECT_EQ(LoadLE16(Block() + 18), 1800);
    EXPECT_EQ(CommandsSince(10).front(), "F2001");

    // A short reply to entry 3 ends the read; entries 1 and 2 keep what came.
    SetTimes({0, 0, 7, 0, 0, 0, 0, 0, 0, 9});
    // The answer is the bare echo with no count behind it. Entry 3 sits at offset 4, so its 7
    // stays, and the 9 of entry 10 shows that nothing was stored after the failure.
    sim->SetFault("F2003", DollarFault::Answer("F2003").Times(1));
    EXPECT_EQ(dev->ops.OpRead(dev, VALVE_TABLE), DRV_UNEXPECTED);
    EXPECT_EQ(LoadLE16(Block() + 2), 50);
    EXPECT_EQ(LoadLE16(Block() + 4), 7);
    EXPECT_EQ(LoadLE16(Block() + 18), 9);
    // A refused entry ends the write.
    sim->SetFault("F10040000", DollarFault::Answer("ER").Times(1));
    // The block now begins 25, 50, 7, 0, so entry 4 goes out as F10040000 and meets the fault.
    // Four commands prove that entries 5 to 10 were not sent and the refused one was not repeated.
    const size_t before = Commands().size();
    EXPECT_EQ(SEPARFLOW5_10_SendTable(dev, Block()), DRV_UNEXPECTED);
    EXPECT_EQ(Commands().size() - before, 4u);
    ParamValue none{};
    EXPECT_EQ(dev->ops.OpWrite(dev, VALVE_TABLE, &none), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SEPARFLOW5_10_SendTable(dev, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SeparflowTest, RegisterRepliesAsATable) {
    // F0212 reads as state 2 and F0201 as 1, so only the last digit counts there. The other
    // registers need exactly four hex digits behind the echo: 000C is 12, and 0019 is 25 tenths or
    // 2.5. Missing, extra or blank digits give 2; the -1 in those rows is not compared.
    struct Case {
        int index;
        const char* key;
        const char* reply;
        int result;
        double value;
    } cases[] = {
        {STATE, "F02", "F0212", 0, 2},       {STATE, "F02", "F0201", 0, 1},     {STATE, "F02", "F03", 2, -1},
        {VIAL_POSITION, "F30", "F30000C", 0, 12}, {VIAL_POSITION, "F30", "F30FFFF", 0, 65535},
        {VIAL_POSITION, "F30", "OK", 2, -1}, {TIME, "F31", "F310019", 0, 2.5}, {TIME, "F31", "F31", 2, -1},
        {TIME, "F31", "F31001", 2, -1},   {TIME, "F31", "F3100190", 2, -1}, {TIME, "F31", "F31 019", 2, -1},
        {TIME, "F31", "ER", 2, -1},
    };
    for (const Case& c : cases) {
        // The odd 99 makes a status left unwritten show up, as the read is to store its own result
        // there.
        dev->params[c.index].status = 99;
        sim->SetFault(c.key, DollarFault::Answer(c.reply).Times(1));
        EXPECT_EQ(dev->ops.OpRead(dev, c.index), c.result) << c.reply;
        EXPECT_EQ(Param(c.index).status, static_cast<uint32_t>(c.result)) << c.reply;
        if (c.result) continue;
        if (c.index == STATE) EXPECT_EQ(Param(STATE).val.u, static_cast<uint32_t>(c.value)) << c.reply;
        else EXPECT_DOUBLE_EQ(Param(c.index).val.d, c.value) << c.reply;
    }
    // Silence differs from a malformed reply: the timeout is returned but not written to the
    // status, so the 5 planted here survives, while the zeroed time has to move.
    sim->SetFault("F30", DollarFault::Silent().Times(1));
    dev->params[VIAL_POSITION].status = 5;
    dev->params[VIAL_POSITION].time = 0;
    EXPECT_EQ(dev->ops.OpRead(dev, VIAL_POSITION), ERROR_TIMEOUT);
    EXPECT_EQ(Param(VIAL_POSITION).status, 5u) << "a failed read keeps the status";
    EXPECT_GT(Param(VIAL_POSITION).time, 0) << "and stores its time";
    // Reading TYPE and writing TIME are requests the driver does not carry out; it answers 1,
    // apart from 0 for done and 2 for a bad reply.
    EXPECT_EQ(dev->ops.OpRead(dev, TYPE), 1);
    EXPECT_EQ(dev->ops.OpWrite(dev, TIME, &Param(TIME).val), 1);
}

TEST_F(SeparflowTest, VialCountIsTheSignalWhateverItsNumber) {
    sim->Set("vial", 7);
    double value = 0, time = 0;
    // The arguments 1 and 3 make the driver ask F30, though signalCount is 1. The later call with
    // 0 and 0 sends nothing, so it still returns 7 while the simulator is already at 8.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 3, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(Commands(), Cmds{"F30"});
    sim->Set("vial", 8);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 7) << "another mode reports the stored value";
    EXPECT_EQ(Commands().size(), 1u);
}

TEST_F(SeparflowTest, InitLocksStopsAndDeinitUnlocks) {
    ASSERT_EQ(DEV_Init(dev, nullptr, 0, &progress), 0);
    const Cmds init = Commands();
    ASSERT_GE(init.size(), 5u);
    // Only the first five commands are compared, as more may follow. F05 locks, and the two F00
    // together are one stop, the same pair a STATE write of zero sends.
    EXPECT_EQ(Cmds(init.begin(), init.begin() + 5), (Cmds{"?", "?", "F05", "F00", "F00"}));
    EXPECT_EQ(sim->Get("locked"), 1);
    const size_t before = Commands().size();
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    EXPECT_EQ(CommandsSince(before), (Cmds{"F00", "F00", "F06"}));
    EXPECT_EQ(sim->Get("locked"), 0);

    // With LOCK at zero F05 drops out of the start-up, and the stop follows the two ? requests
    // directly.
    SetFlag(LOCK, 0);
    SetFlag(UNLOCK, 0);
    const size_t again = Commands().size();
    ASSERT_EQ(DEV_Init(dev, nullptr, 0, &progress), 0);
    const Cmds quiet = CommandsSince(again);
    EXPECT_EQ(Cmds(quiet.begin(), quiet.begin() + 4), (Cmds{"?", "?", "F00", "F00"}));
}

TEST_F(SeparflowTest, IdentificationWantsTheWholeReply) {
    struct Case {
        const char* id;
        int identified;
    } cases[] = {{"FLOW_5", 1}, {"FLOW_5 ", 0}, {"FLOW_", 0}, {"PUMP_P1", 0}};
    for (const Case& c : cases) {
        sim->SetText("id", c.id);
        wchar_t model[64] = {};
        EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), c.identified) << c.id;
        EXPECT_STREQ(model, c.identified ? L"SEPARFLOW5-10" : L"") << c.id;
    }
    sim->SetText("id", "FLOW_5 ");
    EXPECT_EQ(DEV_Init(dev, nullptr, 0, &progress), ERROR_FILE_INVALID);
    EXPECT_EQ(dev->ops.OpIdentify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(SeparflowTest, TheCollectorRunsItsOwnProgram) {
    // The counts are 1.0 and 2.0 min, and the zero ends the table. At 1.5 min the vial is 1, the
    // action makes it 2, and at 2.5 min the second time has passed, giving vial 3 and state 2.
    SetTimes({10, 20, 0});
    ASSERT_EQ(SEPARFLOW5_10_SendTable(dev, Block()), 0);
    ParamValue on{};
    on.u = 1;
    ASSERT_EQ(dev->ops.OpWrite(dev, STATE, &on), 0);
    ASSERT_EQ(dev->ops.OpRead(dev, STATE), 0);
    EXPECT_EQ(Param(STATE).val.u, 1u);
    sim->AdvanceClock(1.5 * 60000);  // 1.5 min: past the first valve time
    ASSERT_EQ(dev->ops.OpRead(dev, VIAL_POSITION), 0);
    EXPECT_EQ(Param(VIAL_POSITION).val.d, 1);
    ASSERT_EQ(dev->ops.OpRead(dev, TIME), 0);
    EXPECT_NEAR(Param(TIME).val.d, 1.5, 0.05);
    EXPECT_EQ(dev->ops.OpAction(dev, A_NEXT), 0) << "the next vial at once";
    sim->AdvanceClock(60000);  // past the second time and the table's end
    ASSERT_EQ(dev->ops.OpRead(dev, STATE), 0);
    EXPECT_EQ(Param(STATE).val.u, 2u) << "done";
    ASSERT_EQ(dev->ops.OpRead(dev, VIAL_POSITION), 0);
    EXPECT_EQ(Param(VIAL_POSITION).val.d, 3);
    on.u = 0x10000;  // only the low word counts: a stop
    const size_t before = Commands().size();
    EXPECT_EQ(dev->ops.OpWrite(dev, STATE, &on), 0);
    EXPECT_EQ(CommandsSince(before), (Cmds{"F00", "F00"}));
    EXPECT_EQ(dev->ops.OpAction(dev, A_UNLOCK), 0);
    // Action 3 lies past the three defined ones: it returns 0, and F06 from the unlock stays the
    // last command.
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(CommandsSince(before).back(), "F06");
}

}  // namespace
