// The RI2012/RI2000 driver against the simulated detectors and, for the
// exact reply forms of the signal, against a scripted line: replies by
// length, event markers turned into station marks with the resynchronising
// "H" and the repeated query, the heating walked by "U", readings handed to
// their signals, the computed status, and identification with the model
// check of the two rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/kit/scripted_link.h"
#include "drivers/meters/detector_line_fixture.h"
#include "drivers/meters/ri2012.h"
#include "platform/core/winerror.h"
#include "sim/meters/ri2012_model.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"

namespace {

using metertest::DetectorTest;

// Tests call Open first, then drive the device through dev->ops and compare two sides: the records
// the driver filled and the keys the simulated detector took. Event marks arrive separately as
// window messages, so they are counted by the station window and not by any return value.
class Ri2012Test : public DetectorTest {
protected:
    // The ASSERT here ends only this helper, not the calling test, so after a failed open the test
    // body still runs with notifyWnd unset.
    void Open(int model = 0, DriverCreateFn create = RI2012_Create) {
        Start(vsim::meters::Ri2012Model(model), create, false);
        FastRuleClock();
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
        dev->notifyWnd = station.hwnd();
    }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // The key bytes the detector took since the last call.
    std::string Sent() {
        // Keys() holds the whole log, and seen is the position reached by the previous call. Each
        // call therefore hands out a key once, and a bare Sent() discards what came before the
        // step under test.
        const std::string keys = sim->Keys();
        std::string fresh = keys.substr(seen);
        seen = keys.size();
        return fresh;
    }
    // The counter moves only when the window handler runs, so waiting messages are pumped before
    // it is read.
    int Marks() {
        testkit::MessageWindow::Pump();
        return marks;
    }

    // The status test also uses this offset to wait for a number of new keys.
    size_t seen = 0;
    int marks = 0;
    DeviceProgress progress{1, 0, nullptr};
    // Declared after marks because the handler captures this and changes the counter: members are
    // built in order of declaration and destroyed in reverse, so marks outlives the window. The
    // lParam carries a pointer to the event time, which the handler takes over through
    // DEV_TakeEventTime.
    testkit::MessageWindow station{[this](UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == APPM_EXTMARK) {
            ++marks;
            DEV_TakeEventTime(reinterpret_cast<double*>(lParam));
            return 0;
        }
        return std::nullopt;
    }};
};

TEST_F(Ri2012Test, CreateFollowsTheTablesOfBothRows) {
    Open();
    EXPECT_EQ(dev->paramCount, RI2012_PARAM_COUNT);
    EXPECT_EQ(dev->readAllAtOnce, 1u);
    EXPECT_EQ(dev->interval, 100);
    EXPECT_EQ(dev->minInterval, 50);
    EXPECT_EQ(dev->link.timeout, 500u);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.dynBuffers, 0);
    // The event marker test later sets 0x10001, which is this default without bit 0x10; that bit
    // decides whether a marker makes a mark.
    EXPECT_EQ(DRV_PeekWord(&Param(RI2012_TRIGGER)), 0x10011u);
    EXPECT_STREQ(Param(RI2012_TRIGGER).suf, L" DIN1");
    EXPECT_EQ(Param(RI2012_HEAT).group, 1u);
    // The unused rows are written out by number, so moving a row in the parameter table means
    // changing this list too.
    for (int empty : {5, 7, 8, 9, 14, 19}) EXPECT_EQ(Param(empty).label[0], 0) << empty;
    // The mask is compared with both flags together, as a plain truth test would pass with one of
    // them set.
    EXPECT_EQ(Param(RI2012_TEMPERATURE).flags & (DPF_FIFO | DPF_SIGNALOFF), DPF_FIFO | DPF_SIGNALOFF);
    ASSERT_NE(RI2012_State(dev), nullptr);
    EXPECT_EQ(DRV_PeekWord(&Param(RI2012_MODEL)), 0u);

    // A second device made from the other row, separate from the fixture's dev, so the test frees
    // it itself.
    DeviceContext* twin = DEV_Create(RI2000_Create);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->params[RI2012_MODEL].val.u, 1u);
    DeviceInfo info{};
    // OpInfo answers 1 on success, unlike the operations that answer 0.
    EXPECT_EQ(twin->ops.OpInfo(twin, &info), 1);
    EXPECT_STREQ(info.id, L"RI2000");
    EXPECT_STREQ(info.name, L"RI2000");
    DEV_Free(twin);
}

TEST_F(Ri2012Test, SignalAndReadings) {
    Open();
    double value = 0, time = 0;
    ASSERT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    EXPECT_EQ(value, 123.456);
    EXPECT_GT(time, 0);
    EXPECT_EQ(Sent(), " ");
    sim->Set("temp_actual", 41.9);
    sim->Set("balance", 51234);
    EXPECT_EQ(Read(RI2012_TEMPERATURE), 0);
    EXPECT_EQ(Read(RI2012_BALANCE), 0);
    EXPECT_EQ(Sent(), "TB");
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(RI2012_TEMPERATURE)), 41.9);
    // The detector sends the balance in thousandths: 51234 is stored as 51.234.
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(RI2012_BALANCE)), 51.234);
    // The other channels are answered from the records, without traffic.
    DataQueue* queue = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 1, &value, nullptr, &queue), 0);
    EXPECT_DOUBLE_EQ(value, 41.9);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 2, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 51.234);
    // Channel 7 has no reading of its own here and answers with the signal's last value.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 7, &value, nullptr, nullptr), 0);
    EXPECT_EQ(value, 123.456);
    EXPECT_EQ(Sent(), "");
    // An index outside the table and a setting that cannot be read back both answer 1, which
    // differs from the 2 of a bad reply.
    EXPECT_EQ(Read(0xFFFF), 1);
    EXPECT_EQ(Read(RI2012_POLARITY), 1);
}

TEST_F(Ri2012Test, ReadingsGoToTheirQueueWhileTheSignalIsOn) {
    Open();
    SignalRecord* signal = nullptr;
    // The signal is found through its parameter index, so the test does not depend on the order of
    // the signal table.
    for (uint16_t i = 0; i < dev->signalCount; ++i)
        if (dev->signals[i].pidx == RI2012_TEMPERATURE) signal = &dev->signals[i];
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(signal->disabled, 1u) << "the temperature starts switched off";
    ASSERT_NE(DEV_AttachDataQueue(&dev->params[RI2012_TEMPERATURE]), nullptr);
    sim->Set("temp_actual", 36.5);
    DataBlock block{};
    ASSERT_EQ(Read(RI2012_TEMPERATURE), 0);
    // The read succeeds while the signal is disabled, yet nothing reaches the queue; OpRead's
    // result alone does not tell whether a value was queued.
    EXPECT_EQ(DEV_PopDataBlock(dev->params[RI2012_TEMPERATURE].queue, &block), 0);
    signal->disabled = 0;
    ASSERT_EQ(Read(RI2012_TEMPERATURE), 0);
    ASSERT_EQ(DEV_PopDataBlock(dev->params[RI2012_TEMPERATURE].queue, &block), 1);
    EXPECT_EQ(block.count, 1u);
    EXPECT_DOUBLE_EQ(block.values[0], 36.5);
    // Block and record must carry the same time, so the reading is stamped once and not again when
    // it is queued.
    EXPECT_EQ(block.times[0], Param(RI2012_TEMPERATURE).time);
    DEV_FreeDataBlock(&block);
    DEV_DetachDataQueue(&dev->params[RI2012_TEMPERATURE]);
}

// Keys and marks are checked apart, because a marker can cause the repeat without making a mark:
// "!SQ" gives " H " and no mark.
TEST_F(Ri2012Test, EventMarkersMakeMarksAndTheQueryIsRepeated) {
    Open();
    struct Case {
        const char* marker;
        // "!X7 !MR" expects one mark, so the search has to go on past a first marker that means
        // nothing.
        int marks;
    } cases[] = {{"!SE", 1}, {"!MR", 1}, {"!X7 !MR", 1}, {"!SQ", 0}, {"!X7 !XS", 0}};
    for (const Case& c : cases) {
        sim->SetText("event", c.marker);
        // One reply carries the marker. The repeated query then gets a plain reply, and the value
        // is still 123.456.
        sim->Set("event_count", 1);
        const int before = Marks();
        double value = 0;
        ASSERT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), 0) << c.marker;
        EXPECT_EQ(value, 123.456) << c.marker;
        // With no marks expected the condition holds at once. The Marks() call that follows pumps
        // again, so a surplus mark that is already waiting still fails the case.
        EXPECT_TRUE(testkit::MessageWindow::PumpUntil([&] { return marks - before >= c.marks; }, 1000));
        EXPECT_EQ(Marks() - before, c.marks) << c.marker;
        // Without "!S"/"!M" the query is not repeated.
        const bool repeated = std::string(c.marker) != "!X7 !XS";
        EXPECT_EQ(Sent(), repeated ? " H " : " ") << c.marker;
    }
    // A trigger word without an action makes no mark, but the query is still repeated.
    SetFlag(RI2012_TRIGGER, 0x10001);
    sim->SetText("event", "!SE");
    sim->Set("event_count", 1);
    const int before = Marks();
    ASSERT_EQ(Read(RI2012_TEMPERATURE), 0);
    // A reading resynchronises in the same way as the signal: query, "H", and the same query
    // again.
    EXPECT_EQ(Sent(), "THT");
    EXPECT_EQ(Marks(), before);
}

TEST_F(Ri2012Test, HeatingWalksTheSetTemperature) {
    Open();
    RI2012State* s = RI2012_State(dev);
    ASSERT_NE(s, nullptr);
    // The state's heat flag decides what a write of the set temperature does: walk the detector to
    // the value, or switch the heating off.
    s->heat = 1;
    ParamValue v{};
    v.d = 40;
    EXPECT_EQ(dev->ops.OpWrite(dev, RI2012_SET_TEMP, &v), 0);
    EXPECT_EQ(Sent(), std::string(6, 'U')) << "on at 35, then 36 to 40";
    EXPECT_EQ(sim->Get("temp_set"), 40);
    EXPECT_EQ(DRV_PeekValue(&Param(RI2012_SET_TEMP)), 40.0);
    EXPECT_EQ(DRV_PeekWord(&Param(RI2012_HEAT)), 1u);
    // With heating off the same write switches it off.
    s->heat = 0;
    v.d = 45;
    EXPECT_EQ(dev->ops.OpWrite(dev, RI2012_SET_TEMP, &v), 0);
    EXPECT_EQ(Sent(), "O");
    EXPECT_EQ(sim->Get("heat"), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(RI2012_HEAT)), 0u);
    // Outside 35 to 55: nothing is sent; the write answers 0, the records carry 87.
    s->heat = 1;
    v.d = 60;
    EXPECT_EQ(dev->ops.OpWrite(dev, RI2012_SET_TEMP, &v), 0);
    EXPECT_EQ(DRV_PeekStatus(&Param(RI2012_SET_TEMP)), 87u);
    EXPECT_EQ(DRV_PeekStatus(&Param(RI2012_HEAT)), 87u);
    EXPECT_EQ(Sent(), "");
    // "Heat" 0 sends "O"; "Heat" 1 with 35 stored walks to 35.
    s->setTemp = 35;
    ParamValue off{};
    EXPECT_EQ(dev->ops.OpWrite(dev, RI2012_HEAT, &off), 0);
    EXPECT_EQ(Sent(), "O");
    ParamValue on{};
    on.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev, RI2012_HEAT, &on), 0);
    EXPECT_EQ(sim->Get("temp_set"), 35);
    EXPECT_EQ(sim->Get("heat"), 1);
    // The detector still stands at 40, as the writes of 45 and 60 did not move it. One "U"
    // switches on, 15 lead from 40 to 55 and one more wraps to 35, which makes 17.
    EXPECT_EQ(Sent(), std::string(17, 'U')) << "on at 40, up to 55 and round to 35";
    // Presets only store.
    ParamValue preset{};
    preset.d = 50;
    EXPECT_EQ(dev->ops.OpPreset(dev, RI2012_SET_TEMP, &preset), 0);
    EXPECT_EQ(s->setTemp, 50.0);
    EXPECT_EQ(Sent(), "");
}

// Purge outranks the rest and gives 3, and heating off gives 0. With heating on, a temperature
// within the tolerance gives 2, otherwise 1.
TEST_F(Ri2012Test, StatusFollowsPurgeHeatAndTemperature) {
    Open();
    RI2012State* s = RI2012_State(dev);
    dev->params[RI2012_TOLERANCE].val.d = 2.0;
    dev->params[RI2012_SET_TEMP].val.d = 40.0;
    struct Case {
        int purge, heat;
        double temperature;
        uint32_t status;
    } cases[] = {{1, 1, 80, 3}, {1, 0, 40, 3}, {0, 0, 40, 0}, {0, 1, 41.9, 2}, {0, 1, 42.1, 1}, {0, 1, 38.0, 2}};
    for (const Case& c : cases) {
        // The inputs are set directly in the state and the records. The status is computed from
        // them, which is why no keys are expected after the loop.
        s->purge = c.purge;
        s->heat = c.heat;
        dev->params[RI2012_TEMPERATURE].val.d = c.temperature;
        EXPECT_EQ(Read(RI2012_STATUS), 0);
        EXPECT_EQ(DRV_PeekWord(&Param(RI2012_STATUS)), c.status) << c.temperature;
    }
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(s->purge, 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    EXPECT_EQ(s->purge, 0);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    ParamValue inverse{};
    inverse.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev, RI2012_POLARITY, &inverse), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(RI2012_POLARITY)), 1u);
    // The ten keys are "CP1", "CP0", "Z" and "CN1". They may arrive after the calls have returned,
    // so the test waits for the count; another command in this sequence changes the number.
    EXPECT_TRUE(WaitFor([&] { return sim->Keys().size() >= seen + 10; }));
    EXPECT_EQ(Sent(), "CP1CP0ZCN1");
    // Once the last command has taken effect, the autozero sent before it can be counted.
    EXPECT_TRUE(WaitFor([&] { return sim->Get("inverse") == 1; }));
    EXPECT_EQ(sim->Get("autozeros"), 1);
}

TEST_F(Ri2012Test, IdentificationAndTheModelCheck) {
    // The detector is an RI2012 while the device is created from the RI2000 row, the mismatch this
    // test needs.
    Open(0, RI2000_Create);
    wchar_t model[32] = {}, second[32] = {}, firmware[32] = {}, serial[32] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"RI2012");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"V1.05");
    EXPECT_STREQ(serial, L"SN004711");
    // Identification overwrites "Model" with what it found, so the flag is set back to 1 before
    // the model check.
    EXPECT_EQ(DRV_PeekWord(&Param(RI2012_MODEL)), 0u);
    SetFlag(RI2012_MODEL, 1);
    Sent();
    // The RI2000 row with an RI2012 detector: 87, and "Model" stays 1.
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DRV_PeekWord(&Param(RI2012_MODEL)), 1u);
    EXPECT_EQ(Sent(), "HI");
    SetFlag(RI2012_MODEL, 0);
    SetFlag(RI2012_INITIAL_HEAT, 1);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(RI2012_State(dev)->heat, 0);
    EXPECT_EQ(progress.percent, 100);
    sim->SetText("serial", "");
    sim->SetText("firmware", "");
    // The second output is optional and may be null.
    EXPECT_EQ(RI2012_Identify(dev, model, nullptr, firmware, serial), 1);
    EXPECT_STREQ(firmware, L"n/a");
    EXPECT_STREQ(serial, L"n/a");
    // Deinitiation switches the heating off only when asked to.
    Sent();
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Sent(), "");
    SetFlag(RI2012_FINAL_HEAT, 1);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(Sent(), "O");
}

// ---- Reply forms, on a scripted line ---------------------------------------------------------

class Ri2012ScriptTest : public drvtest::DriverFixture {
protected:
    // The script must be running before Create, which takes its path. Each call replaces the
    // previous script, so a test that plays several stops the old one and frees its device first.
    void Play(std::vector<drvtest::ScriptStep> steps) {
        script = std::make_unique<drvtest::ScriptedLink>(std::move(steps));
        ASSERT_TRUE(script->Start());
        COM_SetReplyTimeScale(0.1, drvtest::ReplyTimeScale::kReplyFloorMs);
        Create(RI2012_Create, metertest::kComPort, script->path(), false);
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    }
    // The pointer is still null when a test ends without having called Play.
    void StopSimulator() override {
        if (script) script->Stop();
    }
    std::unique_ptr<drvtest::ScriptedLink> script;
};

TEST_F(Ri2012ScriptTest, SignalRepliesByLength) {
    struct Case {
        const char* name;
        std::vector<drvtest::ScriptStep> steps;
        int result;
        double value;
    } cases[] = {
        {"five spaces and six digits", {{" ", "     123456\r\n"}}, 0, 123.456},
        {"eight characters", {{" ", "123456\r\n"}}, 2, 0},
        {"long with a marker", {{" ", "  -1000 !XXXXXXXXXXXXX\r\n"}}, 0, -1.0},
        {"long without a marker", {{" ", "    123456 XXXXXXXXXXXXX\r\n"}, {"H", "OK\r\n"}}, 2, 0},
        {"silent", {{" ", ""}}, ERROR_TIMEOUT, 0},
        // The right length without a number, or with one no reading can be.
        {"eleven letters", {{" ", "ABCDEFGHIJK\r\n"}}, 2, 0},
        {"spaces and a sign", {{" ", "          -\r\n"}}, 2, 0},
        {"seventeen digits", {{" ", "99999999999999999\r\n"}}, 2, 0},
    };
    for (const Case& c : cases) {
        Play(c.steps);
        double value = 0;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, nullptr), c.result) << c.name;
        // Each case has a new device whose signal was never read, so a failed reading leaves 0.
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(DRV_PeekStatus(&Param(RI2012_SIGNAL)), uint32_t(c.result)) << c.name;
        // An unused step, such as a missing "H", would leave the script unfinished.
        EXPECT_TRUE(script->WaitDone(1000)) << c.name;
        // The text behind the check is evaluated only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(script->Mismatches().empty()) << c.name << ": " << script->Mismatches().front();
        DEV_Free(dev);
        dev = nullptr;
        script->Stop();
    }
}

TEST_F(Ri2012ScriptTest, TemperatureTooShortAndHeatingNotOff) {
    // The first temperature reply has ten characters with its line end, the second nine. Both hold
    // the same number, so the length alone makes the second fail with 2.
    Play({{"T", "   35000\r\n"}, {"T", "  35000\r\n"}, {"O", "HEAT ON\r\n"}, {"O", "Heating OFF\r\n"}});
    EXPECT_EQ(dev->ops.OpRead(dev, RI2012_TEMPERATURE), 0);
    EXPECT_EQ(DRV_PeekValue(&Param(RI2012_TEMPERATURE)), 35.0);
    EXPECT_EQ(dev->ops.OpRead(dev, RI2012_TEMPERATURE), 2);
    EXPECT_EQ(DRV_PeekValue(&Param(RI2012_TEMPERATURE)), 35.0);
    // Setting 0 sends "O", and the reply has to confirm it: "HEAT ON" gives 2, "Heating OFF" gives
    // 0.
    EXPECT_EQ(RI2012_SetTemperature(dev, 0), 2);
    EXPECT_EQ(RI2012_SetTemperature(dev, 0), 0);
    // 34.9 is below the range and is refused before anything is sent; the script has no step left
    // for it.
    EXPECT_EQ(RI2012_SetTemperature(dev, 34.9), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(script->Mismatches().empty());
}

}  // namespace
