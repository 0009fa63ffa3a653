// The digital source driver against the simulated unit on a pty: the
// identification, set-points byte for byte, the voltage the unit took, its
// error answers, garbage and silence.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/virtual/digital_source.h"
#include "platform/core/winerror.h"
#include "sim/digital_source_sim.h"
#include "support/test_support.h"
#include "testdrivers/hostile_lines.h"

namespace {

using Cmds = std::vector<std::string>;
constexpr int kComPort = 4;

// Each test gets its own simulated unit and its own device, so what the unit has received and the
// faults set on it start afresh every time. The tests call the driver's operations directly and
// compare three things: the result code, the device's record, and the bytes or values the unit
// holds.
class DigitalSourceTest : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The unit has to run first: the path handed to Create is the one it opened. ASSERT ends
        // the set-up here if the start fails, so no device is made on a dead path.
        ASSERT_TRUE(unit.Start());
        Create(DSRC_Create, kComPort, unit.path(), true);
    }
    void StopSimulator() override { unit.Stop(); }
    // Returns the driver's own result: in these tests 0 for a set-point taken, 1 for an error
    // answer, 2 for an answer that makes no sense, or ERROR_TIMEOUT.
    int Write(double mV) {
        ParamValue v{};
        v.d = mV;
        return dev->ops.OpWrite(dev, DSRC_SET_VOLTAGE, &v);
    }
    // Reads the record only and sends nothing, so it can be checked after a failure without
    // disturbing the unit's command log.
    double Value() const { return dev->params[DSRC_SET_VOLTAGE].val.d; }

    vsim::DigitalSourceSim unit;
};

TEST_F(DigitalSourceTest, DescribesAnInternalSource) {
    DeviceInfo info{};
    ASSERT_EQ(DSRC_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"PULDO-MOSK");
    EXPECT_STREQ(info.version, L"2.3");
    EXPECT_STREQ(info.category, L"TAVO_INTERNAL");
    EXPECT_EQ(info.typeMask, 0x800u);
    // 10 is the line feed that ends every command, as in "#VGw+01500\n".
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.baud, 9600u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->paramCount, 1);
    EXPECT_EQ(dev->params[0].flags, 0x38ABu);
    EXPECT_EQ(dev->params[0].min.d, -20000.0);
    EXPECT_EQ(dev->signalCount, 0);
    EXPECT_EQ(dev->ops.OpGetSignal, nullptr);
    // Listed only when the internal drivers are asked for.
    const DriverRegistryEntry table[] = {{DSRC_Info, DSRC_Create}, {nullptr, nullptr}};
    // The table is local to this test, so the previous registry must be put back before returning.
    // The checks in between are EXPECT, not ASSERT, so that a failure still reaches the restore.
    const DriverRegistryEntry* before = DEV_SetRegistry(table);
    DriverInfoFn* list = nullptr;
    EXPECT_EQ(DEV_ListDrivers(&list, nullptr), 0);
    DEV_FreeDriverList(&list);
    // The added L"\0" together with the literal's own terminator gives two zeros at the end, the
    // usual close of a list of strings.
    EXPECT_EQ(DEV_ListDrivers(&list, DEV_CATEGORY_INTERNAL L"\0"), 1);
    DEV_FreeDriverList(&list);
    DEV_SetRegistry(before);
}

TEST_F(DigitalSourceTest, IdentifiesTheUnitAndInitiates) {
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"PULDO_MOSK");
    EXPECT_STREQ(second, L"B3");
    EXPECT_STREQ(firmware, L"4.07");
    EXPECT_STREQ(serial, L"23A0117");
    // The log runs from the unit's start, so this also shows that creating the device sent
    // nothing.
    EXPECT_EQ(unit.Received(), "#DNr\n#DNr\n#HWr\n#SWr\n#SNr\n");
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    // Missing identity texts read "n/a"; the identification still holds.
    unit.SetText("hardware", "");
    unit.SetText("serial", "");
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"4.07");
    EXPECT_STREQ(serial, L"n/a");
}

TEST_F(DigitalSourceTest, AnotherNameOrSilenceFailsInitiation) {
    // One name too long, one too short, one unrelated: a comparison of only the common beginning
    // would let the first or second pass.
    for (const char* name : {"PULDO_MOSKX", "PULDO_MOS", "OTHER"}) {
        unit.SetText("name", name);
        EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID) << name;
        EXPECT_EQ(dev->id[0], 0);
    }
    // The right name goes back first; otherwise the next failure could come from "OTHER" and not
    // from the silence.
    unit.SetText("name", "PULDO_MOSK");
    unit.SetFault("#DNr", vsim::DollarFault::Silent());
    const Cmds before = unit.Commands();
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    const Cmds after = unit.Commands();
    EXPECT_EQ(after.size(), before.size() + 1) << "the first silent answer ends it";
    unit.ClearFaults();
    unit.SetFault("#DNr", vsim::DollarFault::Garbled());
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
}

TEST_F(DigitalSourceTest, SetPointsByteForByteAndTheVoltageTaken) {
    // 1500.4 goes out as +01500: a sign and five digits, padded with zeros, in whole millivolts.
    EXPECT_EQ(Write(1500.4), 0);
    EXPECT_EQ(Write(-250), 0);
    EXPECT_EQ(Write(-20000), 0);
    EXPECT_EQ(Write(0), 0);
    EXPECT_EQ(unit.Received(), "#VGw+01500\n#VGw-00250\n#VGw-20000\n#VGw+00000\n");
    EXPECT_EQ(unit.Int("writes"), 4);
    // The record keeps what the unit answers it took, not what was sent.
    unit.Set("trim", -1);
    // With a trim of -1 the unit takes 1499 for the 1500 sent, which tells the two values apart in
    // the record.
    EXPECT_EQ(Write(1500), 0);
    EXPECT_EQ(Value(), 1499);
    EXPECT_EQ(unit.Int("voltage"), 1499);
    EXPECT_EQ(dev->ops.OpRead(dev, DSRC_SET_VOLTAGE), 0);
    EXPECT_EQ(Value(), 1499);
    EXPECT_EQ(dev->params[0].status, 0u);
    EXPECT_GT(dev->params[0].time, 0);
    char text[32];
    // -5.6 must become -6; cutting off the fraction would give -5, which 1500.4 above could not
    // reveal.
    DSRC_FormatSetVoltage(-5.6, text, sizeof text);
    EXPECT_STREQ(text, "#VGw-00006\n");
    // The device has a single record, at index 0, so 1 and 3 lie outside it and are refused with
    // 1.
    EXPECT_EQ(dev->ops.OpWrite(dev, 1, nullptr), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, 3), 1);
}

TEST_F(DigitalSourceTest, ErrorAnswersGarbageAndSilence) {
    // 700 is the known good value that every failed read or write below must leave in the record.
    ASSERT_EQ(Write(700), 0);
    unit.SetFault("#VGw", vsim::DollarFault::Answer("VGwERR"));
    EXPECT_EQ(Write(800), 1);
    EXPECT_EQ(Value(), 700);
    unit.ClearFaults();
    unit.SetFault("#VGr", vsim::DollarFault::Answer("VGrERR"));
    EXPECT_EQ(dev->ops.OpRead(dev, DSRC_SET_VOLTAGE), 1);
    // The record's status takes the result of the read: 1 here for the error answer, 2 below for
    // "XYZ".
    EXPECT_EQ(dev->params[0].status, 1u);
    EXPECT_EQ(Value(), 700);
    unit.ClearFaults();
    unit.SetFault("#VGr", vsim::DollarFault::Answer("XYZ"));
    EXPECT_EQ(dev->ops.OpRead(dev, DSRC_SET_VOLTAGE), 2);
    EXPECT_EQ(dev->params[0].status, 2u);
    unit.ClearFaults();
    unit.SetFault("#VGw", vsim::DollarFault::Garbled());
    EXPECT_EQ(Write(900), 2);
    unit.ClearFaults();
    // No answer within 300 ms: the time-out, and the status of the last read stays.
    unit.SetFault("", vsim::DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpRead(dev, DSRC_SET_VOLTAGE), ERROR_TIMEOUT);
    EXPECT_EQ(dev->params[0].status, 2u);
    EXPECT_EQ(Write(900), ERROR_TIMEOUT);
    EXPECT_EQ(Value(), 700);
}

// Late, over-long and streamed replies on the unit's "#" line: the reading
// fails with the link's result and never takes a stale or cut reply.
TEST_F(DigitalSourceTest, HostileRepliesFailAndTheNextReadTakesItsOwnReply) {
    // Replaces the link's 300 ms so that the driver gives up at the limit the shared checks work
    // with.
    COM_SetLinkTimeout(&dev->link, hostile::kTimeoutMs);
    // The three callbacks prepare the unit, read through the driver, and name the value expected.
    // Each step has its own voltage, so at step 3 a reply left over from step 2 would show as 102
    // instead of 103.
    hostile::CheckExchange(unit, "#VGr",
                           {[this](int step) { unit.Set("voltage", 100 + step); },
                            [this](int, double* v) {
                                const int r = dev->ops.OpRead(dev, DSRC_SET_VOLTAGE);
                                *v = Value();
                                return r;
                            },
                            [](int step) { return 100.0 + step; }});
}

}  // namespace
