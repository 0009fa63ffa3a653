// The NVDC7000 conductivity detector against the simulated module on loopback
// TCP: its table, identification, the settings images sent whole, reads of a
// settings group, and, through the receive thread, the pushed packets: time
// base and resynchronisation, NaN-coded values, the spectrum's bounds, input
// edges and new error bits reported once.
#include "drivers/frame_a/nvdc7000.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/detector_fixture.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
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
using dettest::KindSim;
using dettest::Le16;
using dettest::Le32;
using dettest::U8;

// The payload is 28 bytes: two 16-bit words, then six floats. The resize fills channels the caller
// leaves out with 0.0 and drops values past the sixth, so a test can give just the channels it
// checks.
std::string SignalPacket(uint16_t counter, uint16_t seq, std::vector<float> values) {
    std::string d = Le16(counter) + Le16(seq);
    values.resize(6, 0.0f);
    for (float v : values) d += F32(v);
    return d;
}

// Starts from 40 zero bytes and overwrites fields at fixed offsets. Each replace swaps equal
// lengths, so the packet stays 40 bytes and later offsets do not move. The tests read byte 3 back
// as ADET_SUBS 7 and the word at 16 as an analog input of -1.234, so that word counts thousandths.
std::string StatusPacket(uint8_t state, uint32_t errors, uint16_t inputs) {
    std::string d(40, '\0');
    d[1] = static_cast<char>(state);
    d[3] = 7;
    d.replace(4, 4, Le32(errors));
    d.replace(14, 2, Le16(inputs));
    d.replace(16, 2, Le16(static_cast<uint16_t>(-1234)));
    return d;
}

// A 12-byte header is followed by n 16-bit points with the values 100, 101 and so on, which lets a
// test tell from a stored value which point it was. A full packet is 12 + 2 * n bytes long; the
// header's float arrives as the temperature.
std::string SpectrumPacket(uint16_t seq, uint16_t delta, uint16_t first, uint16_t n) {
    std::string d = Le16(seq) + Le16(delta) + Le16(first) + Le16(n) + F32(31.5f);
    for (unsigned k = 0; k < n; ++k) d += Le16(100 + k);
    return d;
}

// The decoder tests hand packets straight to the driver functions with made-up arrival times, so
// their results do not depend on real timing. Tests that call Open talk to the simulator, and
// those that also call Init get its pushed packets.
class Nvdc : public dettest::DetectorTest<KindSim<AdetKind::Conductivity>> {
protected:
    void SetUp() override { Connect(NVDC_Create); }
    void Init() {
        // ASSERT leaves just this helper when it fails, not the test that called it, so a failed
        // start shows up first here and then in the checks that follow.
        ASSERT_EQ(DEV_BuildSignals(dev), 0);
        ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, &progress), 0);
    }
    AdetState& S() { return *ADET_State(dev); }
    // The signals as the station makes them, with a queue each.
    void Signals() {
        ASSERT_EQ(DEV_BuildSignals(dev), 0);
        for (int i = 0; i < ADET_SIGNALS; ++i) dev->params[ADET_SIGNAL0 + i].queue = DEV_CreateDataQueue();
    }
};

TEST_F(Nvdc, FreshDeviceHasItsDefaults) {
    EXPECT_EQ(dev->paramCount, NVDC_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, ADET_ACTION_COUNT);
    struct Case {
        int index;
        double value;
    };
    const Case cases[] = {{NVDC_RATE, 3},          {NVDC_TIME_CONSTANT, 5}, {NVDC_SET_TEMP, 10.0},
                          {NVDC_TOLERANCE, 0.1},   {NVDC_TEMP_CONTROL, 1},  {NVDC_TEMP_REF, 20.0},
                          {NVDC_TEMP_COEF, 1.0},   {NVDC_CFG_DOUT, 1},      {NVDC_THRESHOLD1, 1000},
                          {NVDC_THRESHOLD2, 2000}, {ADET_RECORD_FORMAT, 2}, {ADET_T_TOPERROR, -1}};
    // DRV_LoadValue gives the value as a double whatever type the record has, so integer and
    // floating-point records share one table. The -1 for ADET_T_TOPERROR means that no error bit
    // is set; 0 would be a bit number.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(DRV_LoadValue(&Param(c.index)), c.value) << c.index;
    EXPECT_EQ(Param(NVDC_SCAN_RANGE).val.u, DPK_RANGE_MAKE(0, 1023));
    EXPECT_STREQ(Param(NVDC_RATE).guid, L"1");
    EXPECT_STREQ(Param(NVDC_TIME_CONSTANT).guid, L"0.02");
    EXPECT_STREQ(Param(ADET_RECORD_FORMAT).label, L"Record format");
    EXPECT_STREQ(Param(NVDC_LEAKAGE2).label, L"Leakage");
    EXPECT_STREQ(Param(NVDC_LEAKAGE2).suf, L" 2");
    EXPECT_EQ(Param(NVDC_CONDUCTIVITY).flags, 0x300110u);
    EXPECT_EQ(Param(ADET_STATUS).style, 1u);
    EXPECT_EQ(Param(1).label[0], L'\0');
    EXPECT_EQ(Param(NVDC_RATE).group, 1u);
    EXPECT_EQ(Param(NVDC_THRESHOLD2).group, 4u);
    EXPECT_STREQ(dev->actions[ADET_ACT_ZEROLEAK2].label, L"Zero leak sensor");
    EXPECT_STREQ(dev->actions[ADET_ACT_ZEROLEAK2].suf, L" 2");
    EXPECT_EQ(dev->link.type, COML_TCP);
    EXPECT_EQ(dev->link.timeout, 1000u);  // the fixture's; the driver's is 150
    EXPECT_EQ(dev->frameFlags, 1u);
    EXPECT_EQ(dev->selfTimed, 1);
    EXPECT_EQ(dev->readAllAtOnce, 1);
    // The fixture has already changed the link of its own device, so the driver's own link
    // defaults are checked on a second one, which this test must free itself.
    DeviceContext* fresh = DEV_Create(NVDC_Create);
    EXPECT_EQ(fresh->link.timeout, 150u);
    EXPECT_EQ(fresh->link.port, NVDC_PORT);
    EXPECT_EQ(fresh->link.connectTimeout, 3500u);
    DEV_Free(fresh);
    DeviceInfo info{};
    EXPECT_EQ(NVDC_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"NVDC7000");
    EXPECT_STREQ(info.title, L"CD detector");
    EXPECT_EQ(NVDC_Info(nullptr, nullptr), 0);
}

// The port is not open to the user's choice: validation overwrites 4242 and still reports success.
TEST_F(Nvdc, ValidationPutsThePortBack) {
    dev->link.port = 4242;
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_EQ(dev->link.port, 10001);
}

TEST_F(Nvdc, BitTexts) {
    EXPECT_STREQ(NVDC_ErrorText(1), L"Main board failure!");
    EXPECT_STREQ(NVDC_ErrorText(16), L"Conductivity calibration failed!");
    EXPECT_STREQ(NVDC_WarningText(8), L"Leakage (2).");
    // The bit numbers include gaps inside the tables (12 and 4), numbers past the last text and
    // -1. The lookup has to return the fallback text for them, because callers use the result as a
    // string.
    for (int bit : {12, 18, -1}) EXPECT_STREQ(NVDC_ErrorText(bit), L"Unknown error!") << bit;
    for (int bit : {4, 9}) EXPECT_STREQ(NVDC_WarningText(bit), L"Unknown warning.") << bit;
}

TEST_F(Nvdc, IdentifiesWithSubscriptionOffFirst) {
    Open();
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"NVDC7000-A");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"12.34");
    EXPECT_STREQ(serial, L"DC000777");
    const auto sent = sim.Requests();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].cmd, ADET_CMD_SUBSCRIBE);
    // Eight zero bytes are the form that switches the pushes off; the same block is expected after
    // DEV_Deinit. Sending it first keeps pushed packets from mixing with the identification
    // replies.
    EXPECT_EQ(sent[0].data, std::string(8, '\0'));
    EXPECT_EQ(sent[1].cmd, ADET_CMD_IDENTIFY);
    EXPECT_EQ(sent[2].cmd, ADET_CMD_LIMITS);
    // The limits block as the module gave it: the set temperature's maximum x 10.
    EXPECT_GT(LoadLE16(static_cast<const uint8_t*>(Param(ADET_LIMITS_INFO).val.blob.data) + 10), 0);
    // 64 bytes suffice, 63 do not.
    sim.SetIdentReplySize(63);
    // The earlier call filled dev->id, so the failed one must clear it, or the old identification
    // would seem to hold still. The null arguments show that a caller may leave out the texts it
    // does not want.
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
}

// The other module speaks the same frame protocol and answers, so the refusal has to come from
// what it says and not from a failed connection. The port must be changed before Open, which
// connects to it.
TEST_F(Nvdc, AnotherDetectorIsNotIdentified) {
    sim.Stop();
    KindSim<AdetKind::RefractiveIndex> ri;
    ASSERT_TRUE(ri.Start("127.0.0.1", 0));
    dev->link.port = ri.port();
    Open();
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    dev->ops.OpClose(dev);
    ri.Stop();
}

TEST_F(Nvdc, WritesSendTheWholeImage) {
    Open();
    ParamValue v{};
    v.u = 7;
    EXPECT_EQ(dev->ops.OpPreset(dev, NVDC_RATE, &v), 0);
    // Both presets succeed, yet the image holds 4 for the 7 and 8 for the 12: a value that is too
    // large is limited and not refused.
    EXPECT_EQ(S().measure[0], 4);
    v.u = 12;
    EXPECT_EQ(dev->ops.OpPreset(dev, NVDC_TIME_CONSTANT, &v), 0);
    EXPECT_EQ(S().measure[1], 8);
    EXPECT_TRUE(sim.Requests().empty());  // presets talk to nobody

    EXPECT_EQ(Write(NVDC_SET_TEMP, 25.25), 0);
    EXPECT_EQ(Write(NVDC_TEMP_COEF, -1.23456), 0);
    EXPECT_EQ(Write(NVDC_THRESHOLD1, -300), 0);
    EXPECT_EQ(Write(NVDC_SOUND, 9), 0);
    EXPECT_EQ(Write(ADET_DIG_OUT, 5), 0);
    const auto measure = Sent(0x0103);
    ASSERT_EQ(measure.size(), 1u);
    ASSERT_EQ(measure[0].data.size(), 20u);
    // The set temperature travels in tenths at offset 6: 25.25 becomes 252.5 and is rounded to
    // 253.
    EXPECT_EQ(vsim::netmod::GetLe(measure[0].data, 6, 2), 253u);
    // These two bytes are the presets from above. They were kept in the local image and reach the
    // module with the first write to the same group, here that of the set temperature.
    EXPECT_EQ(measure[0].data.substr(0, 2), std::string("\x04\x08", 2));
    const auto comp = Sent(0x0105);
    ASSERT_EQ(comp.size(), 1u);
    // The coefficient is a signed 32-bit count of ten-thousandths: -1.23456 gives -12345.6, which
    // rounds to -12346. Cutting off the fraction would give -12345.
    EXPECT_EQ(static_cast<int32_t>(vsim::netmod::GetLe(comp[0].data, 4, 4)), -12346);
    const auto io = Sent(0x0109);
    ASSERT_EQ(io.size(), 1u);
    ASSERT_EQ(io[0].data.size(), 16u);
    EXPECT_EQ(static_cast<int16_t>(vsim::netmod::GetLe(io[0].data, 4, 2)), -300);
    EXPECT_EQ(Sent(0x0107).at(0).data[3], 9);
    // The output is on or off, so the 5 is sent as 1, followed by a zero word.
    EXPECT_EQ(Sent(0x0151).at(0).data, Le16(1) + Le16(0));
    EXPECT_EQ(sim.Output(), 1u);
    // The group is written with command 0x0103 and read with 0x0102. The simulator keeps the image
    // under the read command, so what was written is what a later read returns.
    EXPECT_EQ(sim.Image(0x0102), measure[0].data);

    // Host-only records send nothing; the test action neither.
    const size_t before = sim.RequestCount();
    // A result of 1 means the record was not written to the module. The int{} around the constants
    // gives the list one element type, whichever enumeration a constant comes from.
    for (int i : {int{NVDC_MODEL}, int{NVDC_SCAN_RANGE}, int{NVDC_AUTOZERO_INJ}, int{ADET_ACT_DIN1}, int{ADET_RECORD_FORMAT}})
        EXPECT_EQ(Write(i, 1), 1) << i;
    EXPECT_EQ(dev->ops.OpRead(dev, NVDC_AUTOZERO_INJ), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, ADET_ACT_TEST), 0);
    EXPECT_EQ(sim.RequestCount(), before);
}

TEST_F(Nvdc, ReadingOneRecordRefreshesItsGroup) {
    Open();
    EXPECT_EQ(Write(NVDC_TEMP_REF, -0.5), 0);
    EXPECT_EQ(Write(NVDC_SET_TEMP, 33.3), 0);
    // Clearing the local value first proves that the 33.3 below came back from the module. The
    // read names another record, NVDC_TEMP_CONTROL, and one 0x0102 request brings the whole group.
    dev->params[NVDC_SET_TEMP].val.d = 0;
    EXPECT_EQ(dev->ops.OpRead(dev, NVDC_TEMP_CONTROL), 0);
    EXPECT_NEAR(Param(NVDC_SET_TEMP).val.d, 33.3, 1e-9);
    EXPECT_EQ(Sent(0x0102).size(), 1u);
    EXPECT_EQ(dev->ops.OpRead(dev, NVDC_TEMP_REF), 0);
    EXPECT_NEAR(Param(NVDC_TEMP_REF).val.d, -0.5, 1e-9);

    // The measure image is 20 bytes, so 19 are refused as a whole. The records of the group get
    // status 1 but keep their values, as a half-decoded image would mix old and new settings. The
    // loop relies on the group's indices being consecutive.
    sim.SetFault(0x0102, FrameFault::ShortData(19));
    EXPECT_EQ(dev->ops.OpRead(dev, NVDC_RATE), 1);
    for (int i = NVDC_RATE; i <= NVDC_TEMP_CONTROL; ++i) EXPECT_EQ(Param(i).status, 1u) << i;
    EXPECT_NEAR(Param(NVDC_SET_TEMP).val.d, 33.3, 1e-9);  // kept
    // A status the module answers with before the thread runs keeps its number.
    sim.SetFault(0x0104, FrameFault::Status(0x8001));
    EXPECT_EQ(dev->ops.OpRead(dev, NVDC_TEMP_COEF), 170);
}

TEST_F(Nvdc, ActionsAndTheModulesTexts) {
    sim.SetUserSpec("Column A, lab 3");
    sim.SetAdvSpec("ADVANCED-TEXT-12345X");
    Open();
    struct Case {
        int action;
        uint16_t cmd;
        std::string data;
    };
    // The payloads with zero bytes need an explicit length: without the 4, std::string would stop
    // at the first zero and hold a single byte. Both leak actions share one command and differ in
    // the sensor number in the first byte.
    const Case cases[] = {{ADET_ACT_AUTOZERO, ADET_CMD_AUTOZERO, ""},
                          {ADET_ACT_STOPSOUND, ADET_CMD_STOPSOUND, ""},
                          {ADET_ACT_BEEP, ADET_CMD_BEEP, Le16(3) + Le16(0)},
                          {ADET_ACT_KEEPREMOTE, ADET_CMD_KEEPREMOTE, ""},
                          {ADET_ACT_ZEROLEAK1, ADET_CMD_ZEROLEAK, std::string("\x01\0\0\0", 4)},
                          {ADET_ACT_ZEROLEAK2, ADET_CMD_ZEROLEAK, std::string("\x02\0\0\0", 4)}};
    for (const Case& c : cases) {
        const size_t before = sim.RequestCount();
        EXPECT_EQ(dev->ops.OpAction(dev, c.action), 0) << c.action;
        const auto sent = sim.Requests();
        // Exactly one more request per action, so neither a repeat nor an extra query can hide
        // behind a matching last frame.
        ASSERT_EQ(sent.size(), before + 1) << c.action;
        EXPECT_EQ(sent.back().cmd, c.cmd) << c.action;
        EXPECT_EQ(sent.back().data, c.data) << c.action;
    }
    EXPECT_EQ(sim.Beeps(), std::vector<unsigned>{3});
    EXPECT_EQ(sim.LeakZeros(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(sim.KeepRemotes(), 1);
    // Without a scan window the scan requests do nothing.
    EXPECT_EQ(dev->ops.OpAction(dev, ADET_ACT_SCAN_START), 0);
    // Index 0x7FFF does not read a record: it sends the keep-remote command, which takes the count
    // from 1 to 2.
    EXPECT_EQ(dev->ops.OpRead(dev, 0x7FFF), 0);
    EXPECT_EQ(sim.KeepRemotes(), 2);

    EXPECT_EQ(dev->ops.OpRead(dev, ADET_USER_SPEC), 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(Param(ADET_USER_SPEC).val.blob.data), L"Column A, lab 3");
    EXPECT_EQ(dev->ops.OpRead(dev, ADET_ADV_SPEC), 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(Param(ADET_ADV_SPEC).val.blob.data), L"ADVANCED-TEXT-12345X");
    EXPECT_EQ(dev->ops.OpRead(dev, ADET_ETHERNET_INFO), 0);
    EXPECT_EQ(Sent(ADET_CMD_ETHERNET).size(), 1u);
    sim.SetFault(ADET_CMD_ETHERNET, FrameFault::ShortData(31));
    EXPECT_EQ(dev->ops.OpRead(dev, ADET_ETHERNET_INFO), 1);
    // Reading the display and I/O groups back after writing them.
    EXPECT_EQ(Write(NVDC_BRIGHTNESS, 55), 0);
    EXPECT_EQ(Write(NVDC_THRESHOLD2, -1500), 0);
    // With the local copies at 0, the 55 and the -1500 can come only from the module. The reads
    // below name other records of the two groups, NVDC_LEAKAGE1 and NVDC_CFG_AIN, and still bring
    // these back.
    dev->params[NVDC_BRIGHTNESS].val.u = 0;
    dev->params[NVDC_THRESHOLD2].val.i = 0;
    EXPECT_EQ(dev->ops.OpRead(dev, NVDC_LEAKAGE1), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, NVDC_CFG_AIN), 0);
    EXPECT_EQ(Param(NVDC_BRIGHTNESS).val.u, 55u);
    EXPECT_EQ(Param(NVDC_THRESHOLD2).val.i, -1500);
    EXPECT_EQ(Param(NVDC_CFG_DOUT).val.u, 0u);  // the image held 0 there
    EXPECT_EQ(dev->ops.OpRead(dev, 13), 1);  // an empty record
}

// ---- Decoders on the reader's data (no link needed) ---------------------------------------

TEST_F(Nvdc, SignalCounterWrapAdvancesWithoutResync) {
    Signals();
    // The first packet after the initiation takes the arrival time.
    ASSERT_EQ(NVDC_OnSignalPacket(dev, U8(SignalPacket(65500, 7, {5.0f})), 1000), 0);
    EXPECT_DOUBLE_EQ(S().sigTime, 1000.0);
    EXPECT_EQ(Param(ADET_SYNC).val.u, 1u);
    ASSERT_EQ(NVDC_OnSignalPacket(dev, U8(SignalPacket(64, 8, {6.0f})), 1103), 0);
    // The counter is 16 bits wide, so the step is taken modulo 65536: from 65500 to 64 is 36 + 64
    // = 100 ms. The time becomes 1100 and not the arrival time 1103, since the module's clock
    // spaces the samples.
    EXPECT_DOUBLE_EQ(S().sigTime, 1100.0);
    EXPECT_EQ(Param(ADET_SYNC).val.u, 1u);
    // sigSeq holds the sequence number expected next, one more than that of the packet just taken.
    EXPECT_EQ(S().sigSeq, 9);
    const auto p = testkit::TakeQueuedPoints(&Param(NVDC_CONDUCTIVITY));
    ASSERT_EQ(p.t.size(), 2u);
    EXPECT_DOUBLE_EQ(p.t[1] - p.t[0], 100.0);
    EXPECT_DOUBLE_EQ(p.v[1], 6.0);
    // The single line belongs to the first packet, which counts as a synchronisation too. The wrap
    // must not add another.
    EXPECT_EQ(SyncLines().size(), 1u);
}

TEST_F(Nvdc, MissingOrLateSignalPacketResynchronises) {
    Signals();
    ASSERT_EQ(NVDC_OnSignalPacket(dev, U8(SignalPacket(0, 7, {1.0f})), 1000), 0);
    // Sequence 9 after 7: 8 expected, 9 received, "Sync" becomes 2.
    ASSERT_EQ(NVDC_OnSignalPacket(dev, U8(SignalPacket(100, 9, {1.0f})), 1100), 0);
    // A gap in the sequence makes the counter's step doubtful, so the time base is taken anew from
    // the arrival time, and the packet's own number sets the next expected one.
    EXPECT_EQ(Param(ADET_SYNC).val.u, 2u);
    EXPECT_EQ(S().sigSeq, 10);
    EXPECT_DOUBLE_EQ(S().sigTime, 1100.0);
    // Right sequence, but 400 ms later than the counter says (threshold 350).
    ASSERT_EQ(NVDC_OnSignalPacket(dev, U8(SignalPacket(200, 10, {1.0f})), 1600), 0);
    // The counter puts this sample at 1100 + 100 = 1200, but it arrived at 1600. The difference of
    // 400 is over 350, so the time jumps to the arrival.
    EXPECT_EQ(Param(ADET_SYNC).val.u, 3u);
    EXPECT_DOUBLE_EQ(S().sigTime, 1600.0);
    // 340 ms late is within the rule: the module's clock spaces the sample.
    ASSERT_EQ(NVDC_OnSignalPacket(dev, U8(SignalPacket(300, 11, {1.0f})), 2040), 0);
    EXPECT_EQ(Param(ADET_SYNC).val.u, 3u);
    // Here 1600 + 100 = 1700 against an arrival at 2040 is 340 late, within the limit. The time
    // stays with the counter, so network delay does not move the point.
    EXPECT_DOUBLE_EQ(S().sigTime, 1700.0);
    const auto lines = SyncLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "*** Sync Ch. 8 != 9 (2), 0ms ***");
    EXPECT_EQ(lines[2], "*** Sync Ch. 10 != 10 (3), 400ms ***");
}

TEST_F(Nvdc, ErrorValuesRepeatTheLastValidOne) {
    Signals();
    // A NaN carries the module's error code in its low bits: 0x7FC00123 must show up as status
    // 0x0123. bit_cast sets the exact pattern, which arithmetic on a NaN would not promise to
    // keep.
    const float nan = std::bit_cast<float>(0x7FC00123u);
    const float inf = std::numeric_limits<float>::infinity();
    S().sigSeq = 0;
    ASSERT_EQ(NVDC_OnSignalPacket(dev, U8(SignalPacket(0, 0, {4.5f, 20.0f, 1.0f})), 0), 0);
    ASSERT_EQ(NVDC_OnSignalPacket(dev, U8(SignalPacket(100, 1, {nan, inf, -inf})), 100), 0);
    EXPECT_EQ(S().sigStatus[0], 0x0123);
    // The infinities have no room for a code and get fixed ones, 3 for plus and 2 for minus. A
    // normal value, such as the padded 0.0 of channel 3, gives status 0.
    EXPECT_EQ(S().sigStatus[1], 3);
    EXPECT_EQ(S().sigStatus[2], 2);
    EXPECT_EQ(S().sigStatus[3], 0);
    EXPECT_DOUBLE_EQ(Param(NVDC_CONDUCTIVITY).val.d, 4.5);
    const auto p = testkit::TakeQueuedPoints(&Param(NVDC_CONDUCTIVITY));
    ASSERT_EQ(p.v.size(), 2u);  // still a point, with the last valid value
    EXPECT_DOUBLE_EQ(p.v[1], 4.5);
    // Temperature is switched off by default: nothing queued for it.
    EXPECT_TRUE(testkit::TakeQueuedPoints(&Param(NVDC_TEMPERATURE)).v.empty());
}

TEST_F(Nvdc, SpectrumPacketBoundsAndScanCommand) {
    struct Case {
        uint16_t first, n;
        int want;
    };
    // The spectrum has 1024 places, 0 to 1023. 1000 + 30 = 1030 runs past the end, 994 + 30 = 1024
    // just fits, and a packet without points is refused.
    for (const Case c : {Case{1000, 30, ERROR_INVALID_DATA}, Case{994, 30, 0}, Case{0, 0, ERROR_INVALID_DATA}})
        EXPECT_EQ(ADET_OnSpectrumPacket(dev, U8(SpectrumPacket(0, 50, c.first, c.n)), 12 + 2 * c.n, 0), c.want)
            << c.first;
    // The length received must agree with the count inside the packet: four points need 12 + 8
    // bytes, and 19 are one short. The 11 below do not even hold the header, so the count must not
    // be read from it.
    EXPECT_EQ(ADET_OnSpectrumPacket(dev, U8(SpectrumPacket(1, 50, 0, 4)), 12 + 7, 0), ERROR_INVALID_DATA);
    EXPECT_EQ(ADET_OnSpectrumPacket(dev, U8(SpectrumPacket(1, 50, 0, 4)), 11, 0), ERROR_INVALID_DATA);
    // The refused packets came after the good one, and its position and count are still there: a
    // packet is checked before anything is stored. The last point, 100 + 29 = 129, sits in the
    // last place, 1023.
    EXPECT_EQ(S().specIndex, 994u);
    EXPECT_EQ(S().specCount, 30u);
    EXPECT_DOUBLE_EQ(S().spectrum[994 + 29], 129.0);
    EXPECT_NEAR(Param(NVDC_TEMPERATURE).val.d, 31.5, 1e-6);
    EXPECT_EQ(ADET_DispatchPacket(dev, 0, 0x0999, 40, U8(std::string(40, '\0')), 0), ERROR_UNKNOWN_PROPERTY);
    // The buffer holds 40 bytes in both calls; the length argument alone is one short of the 40
    // and 28 bytes that the two packet kinds need.
    EXPECT_EQ(ADET_DispatchPacket(dev, 0, ADET_PKT_STATUS, 39, U8(std::string(40, '\0')), 0), ERROR_INVALID_DATA);
    EXPECT_EQ(ADET_DispatchPacket(dev, 0, ADET_PKT_SIGNAL, 27, U8(std::string(40, '\0')), 0), ERROR_INVALID_DATA);

    Open();
    EXPECT_EQ(ADET_Scan(dev, 5, 1020), 0);
    EXPECT_EQ(S().scanActive, 1);
    EXPECT_EQ(ADET_Scan(dev, 0, 7), 0);
    EXPECT_EQ(ADET_ScanStop(dev), 0);
    EXPECT_EQ(S().scanActive, 0);
    const auto scans = Sent(ADET_CMD_SCAN);
    ASSERT_EQ(scans.size(), 3u);
    // The limits go out widened to the module's steps: 5 is sent as 4, 1020 stays, and below 7 is
    // sent as 8. The pair 0, 0 is the stop request.
    EXPECT_EQ(scans[0].data, Le16(4) + Le16(1020));
    EXPECT_EQ(scans[1].data, Le16(0) + Le16(8));
    EXPECT_EQ(scans[2].data, Le16(0) + Le16(0));
}

TEST_F(Nvdc, StatusPacketSetsRecordsTriggersAndReportsOnce) {
    dev->notifyWnd = window.hwnd();
    // DIN1: edge down, action mark. The inputs start high (bits set).
    S().statusMarkTime = 0;
    // The first packet sets the level that later ones are compared with. Both inputs are high
    // here, so the low DIN1 in the next packet is a falling edge.
    ASSERT_EQ(ADET_OnStatusPacket(dev, U8(StatusPacket(5, 0, 0x3)), 100), 0);
    EXPECT_EQ(Param(ADET_STATUS).val.u, 5u);
    EXPECT_EQ(Param(ADET_T_TOPERROR).val.i, -1);
    EXPECT_NEAR(Param(ADET_ANALOG_IN).val.d, -1.234, 1e-9);
    EXPECT_EQ(Param(ADET_SUBS).val.u, 7u);
    // Bits 1 and 16; DIN1 goes low (bit 0 clear) and the output is on.
    ASSERT_EQ(ADET_OnStatusPacket(dev, U8(StatusPacket(6, (1u << 1) | (1u << 16), 0x12)), 200), 0);
    // With bits 1 and 16 set, the record shows the highest bit number.
    EXPECT_EQ(Param(ADET_T_TOPERROR).val.i, 16);
    // 0x12 is binary 10010: the low two bits are the inputs, giving 2, and bit 4 is the state of
    // the output.
    EXPECT_EQ(Param(ADET_DIG_IN).val.u, 2u);
    EXPECT_EQ(Param(ADET_DIG_OUT).val.u, 1u);
    EXPECT_EQ(S().seenErrors[0], (1u << 1) | (1u << 16));
    ASSERT_EQ(ADET_OnStatusPacket(dev, U8(StatusPacket(6, (1u << 1) | (1u << 16), 0x12)), 300), 0);
    // The reports arrive as window messages, so the test must pump the queue before it counts
    // them. It waits for both kinds, for at most a second.
    MessageWindow::PumpUntil([&] { return !actions.empty() && errors.size() >= 2; }, 1000);
    // DIN1 is still low in the repeated packet, and a level without a change makes no second mark.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], static_cast<UINT>(APPM_EXTMARK));
    // Each new bit reported once, though the packet came twice.
    ASSERT_EQ(errors.size(), 2u);
    for (const wchar_t* text : {L"Main board failure!", L"Conductivity calibration failed!"})
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                [&](const std::wstring& e) { return e.find(text) != std::wstring::npos; }),
                  1)
            << std::wstring(text).size();
    EXPECT_EQ(S().statusCount, 3u);
    // Rates after 1500 ms: 4 status packets in 1.6 s.
    ASSERT_EQ(ADET_OnStatusPacket(dev, U8(StatusPacket(6, 0, 0x12)), 1600), 0);
    // The mark was set to 0 at the start, so four packets in 1600 ms give 2.5 per second.
    EXPECT_DOUBLE_EQ(Param(ADET_FREQ_ST).val.d, 4 * 1000.0 / 1600);
    // A gone bit is reported again when it comes back.
    EXPECT_EQ(S().seenErrors[0], 0u);
}

// ---- Through the receive thread -------------------------------------------------------------

TEST_F(Nvdc, StreamsWhileCommandsRun) {
    // 123.25 is exact as a 32-bit float, so the checks below can compare without a tolerance after
    // the trip through the packet.
    sim.SetSignal(0, [](double) { return 123.25; });
    sim.SetReport({"Gen:CD;", "", "Cell:45.0[10_40];"});
    sim.SetTextLog(2, {"E1", "E2"});
    dev->link.timeout = 500;
    Open();
    Init();
    // The initiation sets the first three bytes of the block. DEV_Deinit must send eight zeros
    // again, or the module would go on pushing.
    EXPECT_EQ(sim.Subscription(), std::string("\x01\x01\x01\0\0\0\0\0", 8));
    // The module's report, read at the initiation through the thread.
    EXPECT_STREQ(static_cast<const wchar_t*>(Param(ADET_REPORT).val.blob.data), L"Gen:CD;||Cell:45.0[10_40];|||||");
    ADET_State(dev)->log.stepFlags = ALOG_STEP_ERRWARN | ALOG_STEP_RESTART;
    EXPECT_EQ(dev->ops.OpRead(dev, ADET_T_LOGS), 0);
    // Requests while the module pushes go out with sequence 0.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dev->ops.OpRead(dev, NVDC_TEMP_CONTROL), 0);
    for (const auto& f : Sent(0x0102)) EXPECT_EQ(f.seq, 0);
    // The condition is never true, so this pumps messages for the full 700 ms while packets
    // gather. At one per 100 ms about seven arrive, and asking for four leaves room for a slow
    // machine.
    MessageWindow::PumpUntil([] { return false; }, 700);
    const auto p = testkit::TakeQueuedPoints(&Param(NVDC_CONDUCTIVITY));
    ASSERT_GE(p.v.size(), 4u);
    for (double v : p.v) EXPECT_DOUBLE_EQ(v, 123.25);
    // The tight tolerance works because the times follow the module's counter; arrival times over
    // TCP would scatter by far more.
    for (size_t i = 1; i < p.t.size(); ++i) EXPECT_NEAR(p.t[i] - p.t[i - 1], 100.0, 1e-9) << i;
    EXPECT_EQ(Param(ADET_SYNC).val.u, 1u);  // only the first packet
    EXPECT_GE(DRV_PeekWord(&Param(ADET_PACKETS)), 5u);
    EXPECT_EQ(DRV_PeekWord(&Param(ADET_LOST)), 0u);
    EXPECT_EQ(Param(ADET_STATUS).status, 0u);
    EXPECT_EQ(dev->ops.OpRead(dev, ADET_STATUS), 0);
    double v = 0, t = 0;
    DataQueue* q = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &v, &t, &q), 0);
    EXPECT_DOUBLE_EQ(v, 123.25);
    EXPECT_EQ(q, Param(NVDC_CONDUCTIVITY).queue);
    // The signals are numbered 0 to 5, as in the packet, so 6 is the first number out of range.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 6, &v, &t, &q), ERROR_INVALID_PARAMETER);
    // While the thread reads, a status reply is not told apart.
    sim.SetFault(0x0104, FrameFault::Status(0x8001));
    // The same fault gave 170 in ReadingOneRecordRefreshesItsGroup, before the thread ran. Code
    // that looks at the error number must expect either.
    EXPECT_EQ(dev->ops.OpRead(dev, NVDC_TEMP_REF), 4317);
    EXPECT_EQ(dev->ops.OpAction(dev, ADET_ACT_AUTOZERO), 0);
    EXPECT_EQ(sim.Autozeros(), 1);
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    EXPECT_EQ(sim.Subscription(), std::string(8, '\0'));
    EXPECT_EQ(dev->frameFlags, 1u);
}

TEST_F(Nvdc, LostSignalPacketShowsInTheLog) {
    Open();
    Init();
    // The reader writes the count while the test waits: read it whole.
    MessageWindow::PumpUntil([&] { return DRV_PeekWord(&Param(ADET_SYNC)) >= 1; }, 2000);
    sim.SkipSignalPackets(1);
    MessageWindow::PumpUntil([&] { return DRV_PeekWord(&Param(ADET_SYNC)) >= 2; }, 3000);
    // One skipped packet costs one resynchronisation: the next packet sets the expected number,
    // and those after it fit again.
    EXPECT_EQ(DRV_PeekWord(&Param(ADET_SYNC)), 2u);
    // The stream is ended before the log is read, so no further line can be added while the two
    // are counted.
    ASSERT_EQ(DEV_Deinit(dev, &progress), 0);
    const auto lines = SyncLines();
    ASSERT_EQ(lines.size(), 2u);
    // The expected number is 0 on a fresh state, while the received one depends on when the stream
    // was joined, so just the start of the line is compared. rfind with position 0 tests for a
    // prefix.
    EXPECT_EQ(lines[0].rfind("*** Sync Ch. 0 != ", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("(2)"), std::string::npos) << lines[1];
}

TEST_F(Nvdc, SilentModuleEndsTheThread) {
    drvtest::TimeScale scale(0.01);  // 15 s of silence in 150 ms
    Open();
    Init();
    sim.StallOutput(5000, true);
    // The end of the thread is seen through the link's error count, which climbs to 10000 or more
    // when the thread gives up on the silent module.
    MessageWindow::PumpUntil([&] { return COM_GetErrors(&dev->link) >= 10000; }, 3000);
    EXPECT_GE(COM_GetErrors(&dev->link), 10000u);
}

TEST_F(Nvdc, SpectrumEventReachesThePanel) {
    // With DEVE_QUERY the call only asks whether the event is handled, so it returns 1 though no
    // panel is set yet. Event 3 is not handled and gives 0.
    EXPECT_EQ(ADET_Event(dev, DEVE_SPECTRUM | DEVE_QUERY, 0), 1);
    EXPECT_EQ(ADET_Event(dev, 3, 0), 0);
    std::vector<std::pair<WPARAM, LPARAM>> got;
    MessageWindow panel{[&](UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        if (msg == WM_COMMAND) got.push_back({w, l});
        return std::nullopt;
    }};
    S().panel = panel.hwnd();
    EXPECT_EQ(ADET_Event(dev, DEVE_SPECTRUM, 0), 1);
    // Nothing is pumped between the event and this check, so the message must reach the panel
    // within the ADET_Event call itself.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, static_cast<WPARAM>(ADET_DIAG_SCAN_BUTTON));
    EXPECT_EQ(got[0].second, 1);
    // The panel window ends with this scope, before the device does, so the state must not keep
    // its handle.
    S().panel = nullptr;
}

}  // namespace
