// The NVLM7000 leakage module against the simulated module on its serial
// line: tables, identification, the status (sensor states, voltages as
// signals), errors reaching the station once per appearance, the
// configuration image sent whole, and the inputs' triggers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "devices/triggers.h"
#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/gen1_device.h"
#include "drivers/frame_a/nvlm7000.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"
#include "sim/netmod/nvlm7000_sim.h"
#include "testdrivers/queued_points.h"

using vsim::netmod::FrameFault;
using vsim::netmod::Nvlm7000Sim;
using vsim::netmod::Reply;

namespace {

// The simulator has to run before the device is created, because its terminal path is the device's
// address. SetUp opens the link but does not initialise the device; tests that need this call
// Init() first.
class Leakage : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        ASSERT_TRUE(module.StartPty(115200));
        Create(NVLM_Create, 7, module.path(), false);
        dev->notifyWnd = station.window.hwnd();
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    }
    void StopSimulator() override { module.Stop(); }
    void TearDown() override {
        // TearDown also runs when an ASSERT ended SetUp early, and then there may be no device
        // yet. The link is closed before the base class takes its parts down.
        if (dev) dev->ops.OpClose(dev);
        DriverFixture::TearDown();
    }
    int Init() { return gen1test::Init(dev); }
    // Returns the data of every recorded request with this command, in the order sent, so a test
    // can check both how many frames went out and what they held.
    std::vector<std::string> Sent(uint16_t cmd) {
        std::vector<std::string> out;
        for (const auto& f : module.Requests())
            if (f.cmd == cmd) out.push_back(f.data);
        return out;
    }
    Nvlm7000Sim module;
    gen1test::Station station;
};

}  // namespace

TEST(LeakageTables, RowLinkAndRecords) {
    DeviceInfo info{};
    EXPECT_EQ(NVLM_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"NVLM7000");
    EXPECT_STREQ(info.version, L"1.8");
    EXPECT_EQ(info.typeMask, DEVT_OTHER);
    // The smart pointer frees the device with DEV_Free even when an ASSERT leaves the test early.
    gen1test::DevicePtr dev(DEV_Create(NVLM_Create), DEV_Free);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->link.type, COML_SERIAL);
    EXPECT_EQ(dev->link.kinds, COMK_SERIAL);
    EXPECT_EQ(dev->link.baud, 115200u);
    EXPECT_EQ(dev->link.timeout, 500u);
    EXPECT_EQ(dev->link.inQueue, 16396u);
    EXPECT_EQ(dev->frameFlags, 0u);
    EXPECT_EQ(dev->paramCount, NVLM_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, NVLM_ACTION_COUNT);
    struct Case {
        int index;
        uint32_t flags, type, value, group, former;
    };
    // The rows pick out the ends of the settings group: 3 and 6 are the first and last sensor
    // setting, 7 the first leakage setting, 12 the second output and 15 the sound. The last column
    // is the formerIndex expected in the record.
    const Case cases[] = {{3, 0x88B, DVT_UINT, 2, 1, 0},     {6, 0x8B, DVT_UINT, 2, 1, 0},
                          {7, 0x8B, DVT_UINT, 1, 1, 11},     {12, 0x8B, DVT_UINT, 0, 1, 20},
                          {15, 0x8B, DVT_UINT, 1, 1, 27},    {28, 0x3, DVT_UINT, 0x10001, 0, 0},
                          {29, 0x3, DVT_UINT, 0x20001, 0, 0}, {40, 0x5, DVT_UINT, 0, 0, 0}};
    for (const Case& c : cases) {
        const ParamRecord& p = dev->params[c.index];
        EXPECT_EQ(p.flags, c.flags) << c.index;
        EXPECT_EQ(p.type, c.type) << c.index;
        EXPECT_EQ(p.val.u, c.value) << c.index;
        EXPECT_EQ(p.group, c.group) << c.index;
        EXPECT_EQ(p.formerIndex, c.former) << c.index;
    }
    EXPECT_STREQ(dev->params[81].label, L"VDiff");
    EXPECT_STREQ(dev->params[81].suf, L"_A");
    EXPECT_EQ(dev->params[81].flags, 0x100510u);
    EXPECT_EQ(dev->params[20].label[0], 0);
    ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
    // Thirteen signals are spread over the records 44 to 84, so a signal's number is not its
    // record's offset; pidx has to be used to get from one to the other.
    ASSERT_EQ(dev->signalCount, 13);
    EXPECT_EQ(dev->signals[0].pidx, 44);
    EXPECT_EQ(dev->signals[12].pidx, 84);
    EXPECT_EQ(dev->ops.OpSearch, nullptr);
}

TEST_F(Leakage, IdentifiesOnlyItsOwnCode) {
    wchar_t model[64], second[64], fw[64], sn[64];
    EXPECT_EQ(NVLM_Identify(dev, model, second, fw, sn), 1);
    EXPECT_STREQ(model, L"NVLM7000-A");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(fw, L"1.08");
    EXPECT_STREQ(sn, L"LM000123");
    // Each type misses the right one narrowly: another last digit, another first letter, or one
    // character too few. The model text stays correct, which shows that the type decides and not
    // the model.
    for (const char* type : {"NVLM7005", "MVLM7004", "NVLM700"}) {
        vsim::netmod::Gen1Identity id;
        id.type = type;
        id.model = "NVLM7000";
        module.SetIdentity(id);
        EXPECT_EQ(NVLM_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0) << type;
    }
    // The simulator still carries the last wrong identity here, and initialisation must stop with
    // this error instead of going on with a foreign module.
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
}

TEST_F(Leakage, ShortIdentificationIsRejectedAfterOneRetry) {
    drvtest::FastClock fast(0.05);
    module.SetIdentReplySize(63);
    EXPECT_EQ(NVLM_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    module.SetIdentReplySize(64);
    // The first request of the next call gets no answer, so the call can only succeed by asking
    // again.
    module.SetFault(0x0000, FrameFault::Silent().Times(1));
    // Created only now, so the scaled reply time applies to the call with the lost reply and not
    // to the short reply before it.
    drvtest::ReplyTimeScale quick(dev, 0.2);
    EXPECT_EQ(NVLM_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(module.Count(0x0000), 3u);
}

TEST_F(Leakage, InitReadsBoardZero) {
    ASSERT_EQ(Init(), 0);
    const auto* b = static_cast<const uint8_t*>(dev->params[NVLM_BOARDS_INFO].val.blob.data);
    // Exactly seven characters are compared, so it does not matter what follows the name in its
    // field. The next text starts at offset 16 and is made of narrow characters too.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 7), "LEAKAGE");
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 16), "n/a");  // the module leaves it empty
}

TEST_F(Leakage, StatusGivesSensorStatesAndVoltages) {
    ASSERT_EQ(DEV_BuildSignals(dev), 0);
    // The digital outputs get a queue although their signal is switched off below. An empty queue
    // at the end then proves the effect of the flag and not merely a missing queue.
    for (int i : {NVLM_VDIFF_A, NVLM_DIG_OUT}) dev->params[i].queue = DEV_CreateDataQueue();
    // The numbers 9 and 0 count in the signal table, not in the parameter records.
    dev->signals[9].disabled = 0;   // VDiff A
    dev->signals[0].disabled = 1;   // digital outputs
    ASSERT_EQ(Init(), 0);
    module.SetSensor(0, true, true);
    module.SetSensor(1, true, false);
    module.SetSensor(2, false, false);
    module.SetSensor(3, true, false);
    module.SetSensorVoltages(0, 250.0, 247.5);
    // Byte 3 says 2, which is not "connected".
    module.SetFault(0x0802, FrameFault::Patch(3, std::string(1, '\x02')));
    // The caller's buffer receives the raw reply besides the records being updated. Other tests
    // pass null when they do not need the bytes.
    uint8_t raw[NVLM_STATUS_SIZE] = {};
    ASSERT_EQ(NVLM_ReadStatus(dev, raw), 0);
    EXPECT_EQ(raw[4] & 1, 1);
    // Wet is 2, dry is 1 and disconnected is 0. The last sensor is connected in the simulator as
    // well, but its patched byte makes it count as disconnected.
    const uint32_t want[4] = {2, 1, 0, 0};
    for (int n = 0; n < 4; ++n) EXPECT_EQ(dev->params[NVLM_LEAK_A + n].val.u, want[n]) << n;
    // The difference is the measured voltage minus the reference, 247.5 - 250.0 = -2.5, so its
    // sign must survive.
    EXPECT_DOUBLE_EQ(dev->params[NVLM_VDIFF_A].val.d, -2.5);
    EXPECT_DOUBLE_EQ(dev->params[NVLM_VREF_A].val.d, 250.0);
    EXPECT_EQ(dev->params[NVLM_STATUS].val.u, 2u);
    EXPECT_STREQ(NVLM_StateText(2), L"Measure");
    EXPECT_STREQ(NVLM_SensorStateText(7), L"Unknown (7)");
    const testkit::QueuedPoints diff = testkit::TakeQueuedPoints(&dev->params[NVLM_VDIFF_A]);
    ASSERT_EQ(diff.v.size(), 1u);
    EXPECT_DOUBLE_EQ(diff.v[0], -2.5);
    // The queued point carries the time of the status it came from, which keeps the values of one
    // reply together.
    EXPECT_DOUBLE_EQ(diff.t[0], dev->params[NVLM_STATUS].time);
    EXPECT_TRUE(testkit::TakeQueuedPoints(&dev->params[NVLM_DIG_OUT]).v.empty());
    double value = 0, time = 0;
    EXPECT_EQ(NVLM_GetSignal(dev, 1, 9, &value, &time, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, -2.5);
    // With thirteen signals the last valid number is 12, so 13 is the first to be refused.
    EXPECT_EQ(NVLM_GetSignal(dev, 1, 13, &value, &time, nullptr), ERROR_INVALID_PARAMETER);
    // Only as signals: reading the difference voltage is refused.
    EXPECT_EQ(NVLM_Read(dev, NVLM_VDIFF_A), 1);
    EXPECT_EQ(NVLM_Read(dev, NVLM_VREF_A), 0);
}

TEST_F(Leakage, ErrorsReachTheStationOncePerAppearance) {
    ASSERT_EQ(Init(), 0);
    struct Step {
        uint32_t errors;
        std::vector<std::wstring> reported;
    };
    // Only bits that were not set in the previous status are reported. From 0x02 to 0x22 just 0x20
    // is new, the repeated 0x22 reports nothing, and after 0x00 the old 0x02 counts as new again.
    const Step steps[] = {
        {0x02, {L"Leakage sensor A is active, please check the liquid leaks!"}},
        {0x22, {L"Sensor A is disconnected, please check the connection!"}},
        {0x22, {}},
        {0x00, {}},
        {0x02, {L"Leakage sensor A is active, please check the liquid leaks!"}},
    };
    for (const Step& s : steps) {
        // Events are dropped before each step, so the list compared below belongs to a single
        // status.
        station.events.clear();
        // Replaces the four error bytes at offset 36 for one reply only; each step sets its own
        // value again.
        module.SetFault(0x0802, FrameFault::PatchNum(36, s.errors, 4).Times(1));
        ASSERT_EQ(NVLM_ReadStatus(dev, nullptr), 0);
        std::vector<std::wstring> got;
        for (const auto& e : station.Of(APPM_DEVICEERROR)) {
            got.push_back(e.text);
            EXPECT_EQ(e.id, 3);  // severity
        }
        EXPECT_EQ(got, s.reported) << s.errors;
    }
}

TEST_F(Leakage, WetSensorReachesTheStationAsAnError) {
    ASSERT_EQ(Init(), 0);
    module.SetSensor(2, true, true);  // counted as error by default
    ASSERT_EQ(NVLM_Read(dev, NVLM_STATUS), 0);
    ASSERT_EQ(station.Of(APPM_DEVICEERROR).size(), 1u);
    EXPECT_EQ(station.Of(APPM_DEVICEERROR)[0].text, L"Leakage sensor C is active, please check the liquid leaks!");
    const auto* errors = static_cast<const uint32_t*>(dev->params[NVLM_ERRORS].val.blob.data);
    // Sensor A's leak is bit 1 (0x02), so C, two places further, is bit 3 (0x08).
    EXPECT_EQ(errors[0], 0x8u);
}

TEST_F(Leakage, FailedStatusKeepsValuesAndGreysThem) {
    ASSERT_EQ(Init(), 0);
    module.SetSensor(0, true, true);
    // A good status comes first, so that there is a value to keep: the state 2 must still be there
    // after the failed read, with status 1 marking it as out of date.
    ASSERT_EQ(NVLM_ReadStatus(dev, nullptr), 0);
    module.SetFault(0x0802, FrameFault::ShortData(43).Times(1));
    EXPECT_EQ(NVLM_ReadStatus(dev, nullptr), 1);
    EXPECT_EQ(dev->params[NVLM_LEAK_A].val.u, 2u);
    EXPECT_EQ(dev->params[NVLM_LEAK_A].status, 1u);
    EXPECT_EQ(dev->params[NVLM_ERRORS].status, 1u);
    // A reply that carries an error status gives the same result as one that is too short.
    module.SetFault(0x0802, FrameFault::Status(0x8009).Times(1));
    EXPECT_EQ(NVLM_ReadStatus(dev, nullptr), 1);
}

TEST_F(Leakage, TheGroupGoesOutAsOneImage) {
    ASSERT_EQ(Init(), 0);
    ParamValue v{};
    // Each record gets its index modulo 3, which makes neighbouring bytes differ, so a setting
    // that lands in the wrong place of the image shows up. Presets only fill the image and send
    // nothing.
    for (int i = NVLM_SENSOR_A; i <= NVLM_SOUND; ++i) {
        v.u = static_cast<uint32_t>(i % 3);
        EXPECT_EQ(NVLM_Preset(dev, i, &v), 0);
    }
    EXPECT_TRUE(Sent(0x0804).empty());
    // Replaces the 2 that the loop left for this record (11 % 3). This one write must bring all
    // the earlier presets to the module with it.
    v.u = 6;
    EXPECT_EQ(NVLM_Write(dev, NVLM_CFG_DOUT1, &v), 0);
    ASSERT_EQ(Sent(0x0804).size(), 1u);
    // Bytes: sensors 3-6, leakage 7-10, DIN1 (13), DIN2 (14), DOUT1 (11) = 6, DOUT2 (12), sound (15), 3 zeros.
    const std::string want = {0, 1, 2, 0, 1, 2, 0, 1, 1, 2, 6, 0, 0, 0, 0, 0};
    // The image does not follow the order of the records: the two inputs (13 % 3 = 1 and 14 % 3 =
    // 2) stand before the two outputs, although their indexes are higher.
    EXPECT_EQ(Sent(0x0804)[0], want);
    EXPECT_EQ(module.Config(), want);
    EXPECT_EQ(NVLM_Write(dev, NVLM_STATUS, &v), 1);
    // Reading the sound fetches the whole image, so the settings of the other records can be
    // checked after this one call.
    ASSERT_EQ(NVLM_Read(dev, NVLM_SOUND), 0);
    EXPECT_EQ(dev->params[NVLM_CFG_DOUT1].val.u, 6u);
    EXPECT_EQ(dev->params[NVLM_CFG_DIN2].val.u, 2u);
    EXPECT_EQ(dev->params[NVLM_SENSOR_A].val.u, 0u);
    EXPECT_EQ(NVLM_SetOutputConfig(dev, 0, 2, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(NVLM_SetSound(dev, 1, 2), 0);
    // Byte 12 is the sound's place in the image, as in the layout above.
    EXPECT_EQ(module.Config()[12], 2);
}

TEST_F(Leakage, ActionsAndTheDescription) {
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(NVLM_Action(dev, NVLM_ACT_STOPSOUND), 0);
    EXPECT_EQ(NVLM_Action(dev, NVLM_ACT_BEEP), 0);
    EXPECT_EQ(NVLM_Action(dev, NVLM_ACT_TEST), 0);
    // An action number other than the three above also returns 0, so the result does not tell
    // whether anything was done. The simulator's counters show that: one stop and a single beep
    // after four calls.
    EXPECT_EQ(NVLM_Action(dev, 9), 0);
    EXPECT_EQ(module.SoundStops(), 1);
    EXPECT_EQ(module.Beeps7(), 1);
    module.SetUserSpec("Bench 3");
    EXPECT_EQ(NVLM_Read(dev, NVLM_USER_SPEC), 0);
    // The description is wide text, unlike the board information. Only the seven characters that
    // were set are compared.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(dev->params[NVLM_USER_SPEC].val.blob.data)).substr(0, 7),
              L"Bench 3");
    EXPECT_EQ(NVLM_Read(dev, 33), 1);
}

TEST_F(Leakage, InputEdgesRunTheirActions) {
    ASSERT_EQ(Init(), 0);
    // The trigger reacts to both directions, so the falling edge used below is enough to raise a
    // mark.
    dev->params[NVLM_ACT_DIN1].val.u = TRIGW_MAKE(TRIG_EDGE_BOTH, TRIG_ACTION_MARK, 0, 1);
    // The first status gives the levels to compare with, both inputs high (3). Events up to this
    // point are dropped, so that only the later change is counted.
    ASSERT_EQ(NVLM_ReadStatus(dev, nullptr), 0);
    EXPECT_EQ(dev->params[NVLM_DIG_IN].val.u, 3u);
    station.events.clear();
    module.SetInputs(0x02);  // input 1 changes
    ASSERT_EQ(NVLM_ReadStatus(dev, nullptr), 0);
    // From 3 to 2 only bit 0 changes, so exactly one mark is expected.
    EXPECT_EQ(dev->params[NVLM_DIG_IN].val.u, 2u);
    EXPECT_EQ(station.Of(APPM_EXTMARK).size(), 1u);
    // A failed read leaves the inputs as they were: no edge.
    station.events.clear();
    // This would be a rising edge of input 1, but the reply that carries it is refused, so the
    // driver must not act on it.
    module.SetInputs(0x03);
    module.SetFault(0x0802, FrameFault::Status(0x8009).Times(1));
    EXPECT_EQ(NVLM_ReadStatus(dev, nullptr), 1);
    EXPECT_TRUE(station.Of(APPM_EXTMARK).empty());
}
