// The NVDR7000 refractive-index detector against the simulated module on
// loopback TCP: its table and defaults, validation of the scan range, the
// measurement image's scaling, reads and writes, identification, and through
// the receive thread the six signals reaching the station's queues, with
// the signal packet's time base, resynchronisation and error codes.
#include "drivers/frame_a/nvdr7000.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/detector_fixture.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/bytes.h"
#include "platform/core/winerror.h"
#include "sim/netmod/adet_sim.h"
#include "testdrivers/queued_points.h"
#include "testdrivers/recording_window.h"

using testkit::MessageWindow;
using vsim::netmod::AdetKind;
using vsim::netmod::AdetSim;
using vsim::netmod::FrameFault;

namespace {

using dettest::F32;
using dettest::Le16;
using dettest::U8;

// The list is taken by value and brought to exactly six floats: missing ones become 0 and surplus
// ones are dropped. SignalPacket(65500, 7, {5.0f}) therefore carries 5, 0, 0, 0, 0, 0 behind its
// two 16-bit header words.
std::string SignalPacket(uint16_t counter, uint16_t seq, std::vector<float> values) {
    std::string d = Le16(counter) + Le16(seq);
    values.resize(6, 0.0f);
    for (float v : values) d += F32(v);
    return d;
}

// SetUp only attaches the device to the simulated module. A test that needs the link calls Open()
// itself, while the others hand packets or records straight to the driver functions.
class Nvdr : public dettest::DetectorTest<dettest::KindSim<AdetKind::RefractiveIndex>> {
protected:
    void SetUp() override { Connect(NVDR_Create); }
    // Gives direct access to driver state that has no parameter record, such as the measurement
    // image, the signal time and the expected sequence number.
    AdetState& S() { return *ADET_State(dev); }
    // Lets packets be fed to the handler without a receive thread: the signal table is built
    // first, then each signal record gets a queue. A failed ASSERT in here ends only this helper,
    // not the test that called it.
    void Signals() {
        ASSERT_EQ(DEV_BuildSignals(dev), 0);
        for (int i = 0; i < ADET_SIGNALS; ++i) dev->params[ADET_SIGNAL0 + i].queue = DEV_CreateDataQueue();
    }
};

TEST_F(Nvdr, FreshDeviceHasItsDefaults) {
    EXPECT_EQ(dev->paramCount, NVDR_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, ADET_ACTION_COUNT);
    struct Case {
        int index;
        double value;
    };
    // DRV_LoadValue turns integer and floating-point records alike into a double, so one table can
    // hold both kinds, from the rate's 3 to the tolerance's 0.1.
    const Case cases[] = {{NVDR_RATE, 3},         {NVDR_TIME_CONSTANT, 5},  {NVDR_SET_TEMP, 35.0},
                          {NVDR_LED_CURRENT, 4.0}, {NVDR_TOLERANCE, 0.1},   {NVDR_TEMP_CONTROL, 1},
                          {NVDR_CFG_DOUT, 1},      {NVDR_THRESHOLD1, 1000}, {NVDR_THRESHOLD2, 2000},
                          {ADET_RECORD_FORMAT, 2}, {NVDR_SOUND, 14},        {ADET_T_TOPERROR, -1}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(DRV_LoadValue(&Param(c.index)), c.value) << c.index;
    // Both ends of the range share one unsigned value, so they are compared in packed form.
    EXPECT_EQ(Param(NVDR_SCAN_RANGE).val.u, DPK_RANGE_MAKE(0, 4095));
    EXPECT_STREQ(Param(NVDR_RATE).guid, L"1");
    EXPECT_STREQ(Param(NVDR_TIME_CONSTANT).guid, L"0.02");
    EXPECT_STREQ(Param(NVDR_LED_VOLTAGE).label, L"LED voltage");
    EXPECT_EQ(Param(NVDR_LED_VOLTAGE).flags, 0x320510u);
    EXPECT_EQ(Param(NVDR_REF_INDEX).style, 1u);
    EXPECT_STREQ(Param(ADET_SIGNAL0 + 5).suf, L" 2");
    // These indexes must stay without a label. Naming one of them, or shifting the table by a row,
    // makes this loop fail.
    for (int i : {1, 11, 13, 20, 33, 38, 49, 58, 67, 79, 83, 93, 107, 113}) EXPECT_EQ(Param(i).label[0], L'\0') << i;
    EXPECT_EQ(Param(NVDR_SET_TEMP).group, 1u);
    EXPECT_EQ(Param(NVDR_BRIGHTNESS).group, 3u);
    EXPECT_EQ(Param(NVDR_THRESHOLD2).group, 4u);
    EXPECT_EQ(dev->frameFlags, 1u);
    // The link defaults are taken from a second device that was never attached to the simulator.
    // The test owns it and has to free it itself.
    DeviceContext* fresh = DEV_Create(NVDR_Create);
    EXPECT_EQ(fresh->link.timeout, 150u);
    EXPECT_EQ(fresh->link.baud, 115200u);
    EXPECT_EQ(fresh->link.port, NVDR_PORT);
    DEV_Free(fresh);
    DeviceInfo info{};
    EXPECT_EQ(NVDR_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"NVDR7000");
    EXPECT_STREQ(info.version, L"1.4");
    EXPECT_STREQ(info.title, L"RI detector");
}

TEST_F(Nvdr, ValidationCorrectsTheScanRangeAndThePort) {
    struct Case {
        uint32_t from, to;
        int result;
        uint32_t wantTo;
    };
    // A range running backwards is repaired by raising its upper end to the lower one: 3000 to 100
    // becomes 3000 to 3000, and the result is 0. An ordered range stays as it is and gives 1, and
    // so does one with equal ends.
    const Case cases[] = {{3000, 100, 0, 3000}, {100, 3000, 1, 3000}, {5, 5, 1, 5}};
    for (const Case& c : cases) {
        dev->params[NVDR_SCAN_RANGE].val.u = DPK_RANGE_MAKE(c.from, c.to);
        // A wrong port is set again in each round, because validation puts 10001 back every time.
        // The two ordered ranges still return 1, so correcting the port alone does not turn the
        // result into 0.
        dev->link.port = 4242;
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), c.result) << c.from;
        EXPECT_EQ(dev->link.port, 10001);
        EXPECT_EQ(Param(NVDR_SCAN_RANGE).val.u, DPK_RANGE_MAKE(c.from, c.wantTo)) << c.from;
    }
}

TEST_F(Nvdr, TextsOfBitsAndStates) {
    EXPECT_STREQ(NVDR_ErrorText(9), L"LED source failure!");
    // Bits 9 and 10 share one text. The numbers in the loop below, the negative one included, must
    // fall back to the unknown text.
    EXPECT_STREQ(NVDR_ErrorText(10), L"LED source failure!");
    EXPECT_STREQ(NVDR_ErrorText(16), L"Ref. index calibration failed!");
    for (int bit : {14, 18, -1}) EXPECT_STREQ(NVDR_ErrorText(bit), L"Unknown error!") << bit;
    EXPECT_STREQ(NVDR_WarningText(9), L"Board temperature.");
    for (int bit : {6, 10}) EXPECT_STREQ(NVDR_WarningText(bit), L"Unknown warning.") << bit;
    EXPECT_STREQ(NVDR_StateText(5), L"Ready");
    // A state without a name shows its number, so that it can still be reported. 255 is the
    // exception and shows dashes instead of "Unknown (255)".
    EXPECT_STREQ(NVDR_StateText(3), L"Unknown (3)");
    EXPECT_STREQ(NVDR_StateText(255), L"---");
}

TEST_F(Nvdr, IdentifiesAndRefusesOtherModules) {
    Open();
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"NVDR7000-A");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"12.34");
    EXPECT_STREQ(serial, L"DR000888");
    // The order on the wire matters here: a subscription of eight zero bytes comes first, which
    // asks for no signals, then the identification, then the limits. Further requests may follow,
    // hence the "at least three".
    const auto sent = sim.Requests();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].cmd, ADET_CMD_SUBSCRIBE);
    EXPECT_EQ(sent[0].data, std::string(8, '\0'));
    EXPECT_EQ(sent[1].cmd, ADET_CMD_IDENTIFY);
    EXPECT_EQ(sent[2].cmd, ADET_CMD_LIMITS);
    // After a reply that is too short the identification fails and the stored id must be empty, so
    // that an earlier module's id is not taken for the present one.
    sim.SetIdentReplySize(63);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    dev->ops.OpClose(dev);
    // A conductivity module answers on a port of its own, read back after the start. The device
    // was closed before, so the next Open() makes a new connection to this module. It is closed
    // again before the module stops.
    AdetSim cd(AdetKind::Conductivity);
    ASSERT_TRUE(cd.Start("127.0.0.1", 0));
    dev->link.port = cd.port();
    Open();
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    dev->ops.OpClose(dev);
    cd.Stop();
}

TEST_F(Nvdr, MeasurementImageScalingAndWrites) {
    Open();
    ParamValue v{};
    // A rate of 7 does not reach the image as it stands: byte 0 holds 4 afterwards.
    v.u = 7;
    EXPECT_EQ(dev->ops.OpPreset(dev, NVDR_RATE, &v), 0);
    EXPECT_EQ(S().measure[0], 4);
    // The temperature is stored in tenths: 35.25 gives 352.5 and is rounded to 353. The value has
    // an exact binary form, so this is a true tie, and rounding to even would give 352.
    v.d = 35.25;
    EXPECT_EQ(dev->ops.OpPreset(dev, NVDR_SET_TEMP, &v), 0);
    EXPECT_EQ(LoadLE16(S().measure + 8), 353u);  // halves away from zero
    EXPECT_TRUE(sim.Requests().empty());         // presets talk to nobody
    // Two more ties follow: 0.25 in tenths is 2.5 and becomes 3, and 4.125 in hundredths is 412.5
    // and becomes 413.
    EXPECT_EQ(Write(NVDR_TOLERANCE, 0.25), 0);
    EXPECT_EQ(Write(NVDR_LED_CURRENT, 4.125), 0);
    // Each write sends the whole 20-byte image. The second frame must therefore also hold the
    // tolerance of the first write and the temperature that had only been preset.
    const auto measure = Sent(0x0103);
    ASSERT_EQ(measure.size(), 2u);
    ASSERT_EQ(measure[1].data.size(), 20u);
    EXPECT_EQ(measure[1].data[6], 3);
    EXPECT_EQ(vsim::netmod::GetLe(measure[1].data, 4, 2), 413u);
    EXPECT_EQ(vsim::netmod::GetLe(measure[1].data, 8, 2), 353u);
    EXPECT_EQ(sim.Image(0x0102), measure[1].data);
    // Thresholds are signed 16-bit words: -1500 travels as 0xFA24, and without the cast the
    // comparison would see 64036.
    EXPECT_EQ(Write(NVDR_THRESHOLD2, -1500), 0);
    EXPECT_EQ(static_cast<int16_t>(vsim::netmod::GetLe(Sent(0x0109).at(0).data, 6, 2)), -1500);
    EXPECT_EQ(Write(NVDR_LEAKAGE2, 2), 0);
    EXPECT_EQ(Sent(0x0107).at(0).data[7], 2);
    EXPECT_EQ(Write(NVDR_PURGE, 1), 0);
    EXPECT_EQ(Sent(NVDR_CMD_PURGE).at(0).data, Le16(1) + Le16(0));
    EXPECT_TRUE(sim.Purging());
    // Writing 5 leaves the output at 1, so the value is not passed on unchanged.
    EXPECT_EQ(Write(ADET_DIG_OUT, 5), 0);
    EXPECT_EQ(sim.Output(), 1u);
    // Host-only records send nothing.
    const size_t before = sim.RequestCount();
    // A braced list in a range-based for needs a single element type, so each index is turned into
    // an int.
    for (int i : {int{NVDR_MODEL}, int{NVDR_SCAN_RANGE}, int{NVDR_AUTOZERO_INJ}, int{ADET_ACT_DIN1},
                  int{ADET_RECORD_FORMAT}})
        EXPECT_EQ(Write(i, 1), 1) << i;
    EXPECT_EQ(sim.RequestCount(), before);
}

TEST_F(Nvdr, ReadingTheMeasurementGroup) {
    Open();
    // The image is laid out by hand: byte 1 is the time constant, bytes 4 and 5 the current in
    // hundredths (1234 is 12.34), byte 6 the tolerance in tenths, byte 7 the temperature control
    // and bytes 8 and 9 the temperature in tenths.
    std::string image(20, '\0');
    image[0] = 2;
    image[1] = 6;
    image[2] = 1;
    image.replace(4, 2, Le16(1234));
    image[6] = 4;
    image[7] = 0;
    // The negative temperature checks the sign: the two bytes hold 65481, which must come back as
    // -5.5 and not as 6548.1.
    image.replace(8, 2, Le16(uint16_t(-55)));
    sim.On(0x0102, [image](const vsim::netmod::Frame&) { return vsim::netmod::Reply::Data(image); });
    // Reading one member of the group refreshes the others too, so the read of the polarity is
    // enough for all the values checked below.
    EXPECT_EQ(dev->ops.OpRead(dev, NVDR_POLARITY), 0);
    EXPECT_DOUBLE_EQ(Param(NVDR_LED_CURRENT).val.d, 12.34);
    EXPECT_DOUBLE_EQ(Param(NVDR_TOLERANCE).val.d, 0.4);
    EXPECT_DOUBLE_EQ(Param(NVDR_SET_TEMP).val.d, -5.5);
    EXPECT_EQ(Param(NVDR_TIME_CONSTANT).val.u, 6u);
    EXPECT_EQ(Param(NVDR_TEMP_CONTROL).val.u, 0u);
    // With one byte missing the whole group is marked with status 1, not just the rate that was
    // asked for. The loop relies on the group's records having consecutive indexes.
    sim.SetFault(0x0102, FrameFault::ShortData(19));
    EXPECT_EQ(dev->ops.OpRead(dev, NVDR_RATE), 1);
    for (int i = NVDR_RATE; i <= NVDR_TEMP_CONTROL; ++i) EXPECT_EQ(Param(i).status, 1u) << i;
    EXPECT_DOUBLE_EQ(Param(NVDR_LED_CURRENT).val.d, 12.34);  // kept
    // Index 13 is one of the records without a label, and reading it fails.
    EXPECT_EQ(dev->ops.OpRead(dev, 13), 1);
}

// ---- Signal packets (no link needed) --------------------------------------------------------

TEST_F(Nvdr, SignalCounterWrapAndResynchronisation) {
    Signals();
    ASSERT_EQ(NVDR_OnSignalPacket(dev, U8(SignalPacket(65500, 7, {5.0f})), 1000), 0);
    EXPECT_EQ(Param(ADET_SYNC).val.u, 1u);  // the first packet takes the arrival time
    // The counter has 16 bits and wraps: from 65500 to 64 is 100 ms, so the time becomes 1000 +
    // 100 = 1100. The packet arrived at 1103, but the small difference is ignored and the counter
    // keeps setting the time.
    ASSERT_EQ(NVDR_OnSignalPacket(dev, U8(SignalPacket(64, 8, {6.0f})), 1103), 0);
    EXPECT_DOUBLE_EQ(S().sigTime, 1100.0);
    EXPECT_EQ(Param(ADET_SYNC).val.u, 1u);
    // Sequence 10 after 8: 9 expected.
    ASSERT_EQ(NVDR_OnSignalPacket(dev, U8(SignalPacket(164, 10, {6.0f})), 1200), 0);
    EXPECT_EQ(Param(ADET_SYNC).val.u, 2u);
    // The expected number is taken from the packet just received, 10 + 1, so one gap causes one
    // resynchronisation and not a series of them.
    EXPECT_EQ(S().sigSeq, 11);
    // 450 ms late is within this detector's rule; 600 ms is not.
    ASSERT_EQ(NVDR_OnSignalPacket(dev, U8(SignalPacket(264, 11, {6.0f})), 1750), 0);
    EXPECT_EQ(Param(ADET_SYNC).val.u, 2u);
    EXPECT_DOUBLE_EQ(S().sigTime, 1300.0);
    // The counter puts this packet at 1300 + 100 = 1400 while it arrives at 2000. The sequence is
    // right, so the delay alone forces the new time base.
    ASSERT_EQ(NVDR_OnSignalPacket(dev, U8(SignalPacket(364, 12, {6.0f})), 2000), 0);
    EXPECT_EQ(Param(ADET_SYNC).val.u, 3u);
    const auto lines = SyncLines();
    ASSERT_EQ(lines.size(), 3u);
    // The line gives the expected and the received sequence number, the count of synchronisations
    // and the delay. Here the counter time was 1200, equal to the arrival, hence 0ms; in the next
    // line the numbers agree and only the delay explains it.
    EXPECT_EQ(lines[1], "*** Sync Ch. 9 != 10 (2), 0ms ***");
    EXPECT_EQ(lines[2], "*** Sync Ch. 12 != 12 (3), 600ms ***");
}

TEST_F(Nvdr, ErrorValuesAndDisabledSignals) {
    Signals();
    dev->signals[1].disabled = 1;
    for (int i = 2; i < ADET_SIGNALS; ++i) dev->signals[i].disabled = 0;
    // The bit pattern is set directly because the low bits of the NaN carry the error code:
    // 0x7FC00123 must be reported as status 0x0123. Positive infinity is reported as 3 and
    // negative infinity as 2.
    const float nan = std::bit_cast<float>(0x7FC00123u);
    const float inf = std::numeric_limits<float>::infinity();
    ASSERT_EQ(NVDR_OnSignalPacket(dev, U8(SignalPacket(0, 0, {4.5f, 20.0f, 1.0f, 2, 3, 4})), 0), 0);
    ASSERT_EQ(NVDR_OnSignalPacket(dev, U8(SignalPacket(100, 1, {nan, inf, -inf, 2, 3, 4})), 100), 0);
    EXPECT_EQ(S().sigStatus[0], 0x0123);
    EXPECT_EQ(S().sigStatus[1], 3);
    EXPECT_EQ(S().sigStatus[2], 2);
    // An error value does not replace the last good one. The queue still gets a point for that
    // packet, with 4.5 repeated, so the series has no hole.
    EXPECT_DOUBLE_EQ(Param(NVDR_REF_INDEX).val.d, 4.5);
    const auto p = testkit::TakeQueuedPoints(&Param(NVDR_REF_INDEX));
    ASSERT_EQ(p.v.size(), 2u);
    EXPECT_DOUBLE_EQ(p.v[1], 4.5);
    // A disabled signal queues nothing, although its status was still updated to 3 above.
    EXPECT_TRUE(testkit::TakeQueuedPoints(&Param(NVDR_TEMPERATURE)).v.empty());
    for (int i = 2; i < ADET_SIGNALS; ++i) EXPECT_EQ(testkit::TakeQueuedPoints(&Param(ADET_SIGNAL0 + i)).v.size(), 2u);
}

TEST_F(Nvdr, StatusFlagsCarryThePurge) {
    std::string d(40, '\0');
    d[1] = 5;
    // Flags are a little-endian word at offset 10. Bit 10 is 0x0400, so only the byte at offset 11
    // is set, and the purge record must follow it both on and off.
    d.replace(10, 2, Le16(1u << 10));
    ASSERT_EQ(ADET_OnStatusPacket(dev, U8(d), 100), 0);
    EXPECT_EQ(Param(NVDR_PURGE).val.u, 1u);
    EXPECT_EQ(Param(ADET_FLAGS).val.u, 1u << 10);
    EXPECT_DOUBLE_EQ(Param(NVDR_PURGE).time, 100);
    d.replace(10, 2, Le16(0));
    ASSERT_EQ(ADET_OnStatusPacket(dev, U8(d), 200), 0);
    EXPECT_EQ(Param(NVDR_PURGE).val.u, 0u);
}

// ---- A station's run: the six signals through the receive thread ----------------------------

TEST_F(Nvdr, SixSignalsReachTheStationQueues) {
    for (unsigned i = 0; i < 6; ++i) sim.SetSignal(i, [i](double) { return 10.0 * (i + 1); });
    dev->link.timeout = 500;
    Open();
    ASSERT_EQ(DEV_BuildSignals(dev), 0);
    for (int i = 0; i < ADET_SIGNALS; ++i) dev->signals[i].disabled = 0;
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, &progress), 0);
    // Queues that already exist after DEV_Init are kept; only the missing ones are created.
    for (int i = 0; i < ADET_SIGNALS; ++i)
        if (!dev->params[ADET_SIGNAL0 + i].queue) dev->params[ADET_SIGNAL0 + i].queue = DEV_CreateDataQueue();
    // The length is given because the text contains zero bytes. Without it the string would end
    // after the three ones.
    EXPECT_EQ(sim.Subscription(), std::string("\x01\x01\x01\0\0\0\0\0", 8));
    std::vector<testkit::QueuedPoints> got(ADET_SIGNALS);
    ASSERT_TRUE(MessageWindow::PumpUntil(
        [&] {
            bool all = true;
            // The loop does not stop at the first signal that is short of points: every queue is
            // emptied into its list on each pass, and only then is the minimum of three checked.
            for (int i = 0; i < ADET_SIGNALS; ++i) {
                const auto p = testkit::TakeQueuedPoints(&Param(ADET_SIGNAL0 + i));
                got[i].v.insert(got[i].v.end(), p.v.begin(), p.v.end());
                got[i].t.insert(got[i].t.end(), p.t.begin(), p.t.end());
                all = all && got[i].v.size() >= 3;
            }
            return all;
        },
        5000));
    for (int i = 0; i < ADET_SIGNALS; ++i) {
        // The temperature follows the module's thermostat.
        if (i != 1) {
            EXPECT_DOUBLE_EQ(got[i].v.back(), 10.0 * (i + 1)) << i;
        }
        double v = 0, t = 0;
        DataQueue* q = nullptr;
        // Signal numbers run from 0 to 5, and each must hand back the queue of its own record. 6
        // is the first one refused, even though no result is asked for.
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, static_cast<uint32_t>(i), &v, &t, &q), 0) << i;
        EXPECT_EQ(q, Param(ADET_SIGNAL0 + i).queue);
    }
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 6, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    // While the thread reads, a status reply is not told apart.
    sim.SetFault(0x0102, FrameFault::Status(0x8001));
    // This read has to come before DEV_Deinit, since the case depends on the receive thread still
    // running.
    EXPECT_EQ(dev->ops.OpRead(dev, NVDR_RATE), 4317);
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    // Shutting down must withdraw the subscription, which leaves the eight zero bytes of a module
    // that sends no signals.
    EXPECT_EQ(sim.Subscription(), std::string(8, '\0'));
}

}  // namespace
