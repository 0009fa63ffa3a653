// The Ethernet A/D converter's packet decoder and the shared stream clock
// against hand-made packets, and one pass of the stream's processing on a
// real device context: blocks, records, multipliers and trigger actions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/frame/byte_peer.h"
#include "drivers/virtual/acquisition.h"
#include "drivers/virtual/ethernet_adc.h"
#include "platform/core/win32.h"
#include "platform/core/winuser.h"

using ftest::Hex;

namespace {

// What one call of the decoder gives: the samples it read and the bytes it left for a later call.
struct Decoded {
    W28Batch batch;
    std::string rest;
};

// The decoder works in place: held goes in as the number of bytes and comes back as the number
// left, which then stand at the front of the buffer. The mask picks the kinds: 7 takes A, B and
// digital, 3 leaves digital out.
Decoded Decode(const std::string& bytes, uint32_t kinds = 7) {
    Decoded d;
    std::vector<uint8_t> buf(bytes.begin(), bytes.end());
    uint32_t held = static_cast<uint32_t>(buf.size());
    W28_DecodeBuffer(buf.data(), &held, &d.batch, kinds);
    d.rest.assign(reinterpret_cast<char*>(buf.data()), held);
    return d;
}

}  // namespace

TEST(EthernetAdcPackets, AnalogPacketsOfTheTwoChannels) {
    // After the tag come one byte of range and rate, three of time and four of value, all BCD. The
    // time counts quarter milliseconds, so 00 04 00 is 400 ticks or 100 ms. The value 00 12 34 56
    // is 123456, times 0.0001 in range 1.
    const Decoded d = Decode(Hex("A1 18 00 04 00 00 12 34 56  B5 16 00 00 08 00 00 00 01"));
    ASSERT_EQ(d.batch.raw[W28_KIND_A].size(), 1u);
    EXPECT_DOUBLE_EQ(d.batch.raw[W28_KIND_A][0], 100.0);
    EXPECT_NEAR(d.batch.value[W28_KIND_A][0], 12.3456, 1e-9);
    EXPECT_EQ(d.batch.status[0], 1u);
    // The BCD byte 18 is first turned into the number 18, which is 0x12: range 1 in the upper
    // bits, rate 2 in the lower four. Reading the nibbles of the raw byte would give 1 and 8.
    EXPECT_EQ((d.batch.config[0] >> 4) & 3, 1u);
    EXPECT_EQ(d.batch.config[0] & 0xF, 2u);
    ASSERT_EQ(d.batch.raw[W28_KIND_B].size(), 1u);
    // The 4 in the tag's low digit is the sign, so B5 makes the value 1 negative; the two bits
    // below it are the status.
    EXPECT_NEAR(d.batch.value[W28_KIND_B][0], -0.0001, 1e-12);
    EXPECT_DOUBLE_EQ(d.batch.raw[W28_KIND_B][0], 2.0);
    EXPECT_TRUE(d.rest.empty());
}

TEST(EthernetAdcPackets, DigitalPacket) {
    // Bytes in order: tag, analog output, outputs, three of time, inputs. The outputs and inputs
    // carry two bits in each digit: 12 is 1 * 4 + 2 = 6 and 13 is 1 * 4 + 3 = 7. The time 00 00 40
    // is 40 ticks, 10 ms.
    const Decoded d = Decode(Hex("D2 50 12 00 00 40 13"));
    ASSERT_EQ(d.batch.raw[W28_KIND_D].size(), 1u);
    EXPECT_EQ(d.batch.analogOutMv, 2500u);
    EXPECT_EQ(d.batch.outputs[0], 6u);
    EXPECT_DOUBLE_EQ(d.batch.raw[W28_KIND_D][0], 10.0);
    EXPECT_DOUBLE_EQ(d.batch.value[W28_KIND_D][0], 7.0);
}

TEST(EthernetAdcPackets, RangeScales) {
    struct Case {
        const char* packet;
        double mv;
    };
    // The range is the second byte's number divided by 16: 0, 16, 32 and 48 are ranges 0 to 3. One
    // count is worth 0.00001, 0.0001 and 0.001 in ranges 0 to 2, and range 3 scales like range 2.
    // The last case has the largest value with the sign set.
    const Case cases[] = {
        {"A0 00 00 00 01 00 00 00 05", 0.00005},
        {"A0 16 00 00 01 00 00 00 05", 0.0005},
        {"A0 32 00 00 01 00 00 00 05", 0.005},
        {"A0 48 00 00 01 00 00 00 05", 0.005},
        {"A0 10 00 00 01 00 00 00 05", 0.00005},  // 10 is range 0 with rate 10
        {"A4 32 00 00 01 99 99 99 99", -99999.999},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(Hex(c.packet));
        ASSERT_EQ(d.batch.value[W28_KIND_A].size(), 1u) << c.packet;
        EXPECT_NEAR(d.batch.value[W28_KIND_A][0], c.mv, 1e-9) << c.packet;
    }
}

TEST(EthernetAdcPackets, ResyncAndHeldRest) {
    // a and d are the numbers of analog and digital packets expected, rest the bytes that must
    // stay in the buffer.
    struct Case {
        const char* name;
        std::string bytes;
        size_t a, d;
        std::string rest;
    };
    const std::string a = Hex("A0 10 00 00 04 00 00 01 00");
    const std::string dig = Hex("D0 00 00 00 00 08 01");
    // Bytes in which no tag is found are held up to 100 and thrown away at 101, so a stream of
    // noise cannot fill the buffer. A lone tag at the end is held, since the rest of its packet
    // may still come.
    const Case cases[] = {
        {"garbage between", Hex("01 02") + a + Hex("33") + dig, 1, 1, ""},
        // A tag whose packet is broken, with 9 or more bytes after it: skipped.
        {"broken tag skipped", Hex("A0 10 FF") + a, 1, 0, ""},
        // A cut packet at the end waits for the next pass, with what precedes
        // it since the last search began.
        {"cut packet held", a + Hex("05 A0 10 00 00"), 1, 0, Hex("05 A0 10 00 00")},
        {"tag at the very end", dig + Hex("B1"), 0, 1, Hex("B1")},
        {"short without tags", std::string(100, '\x11'), 0, 0, std::string(100, '\x11')},
        {"long without tags", std::string(101, '\x11'), 0, 0, ""},
        // Tags of kinds not decoded are skipped like broken ones (held near the end).
        {"digital not asked", a + dig, 1, 0, dig},
    };
    for (const Case& c : cases) {
        // One case leaves digital packets out of the mask, so the whole packet at its end is
        // neither decoded nor dropped.
        const Decoded d = Decode(c.bytes, std::string(c.name) == "digital not asked" ? 3u : 7u);
        EXPECT_EQ(d.batch.raw[W28_KIND_A].size(), c.a) << c.name;
        EXPECT_EQ(d.batch.raw[W28_KIND_D].size(), c.d) << c.name;
        EXPECT_EQ(ftest::ToHex(d.rest), ftest::ToHex(c.rest)) << c.name;
    }
}

TEST(EthernetAdcPackets, CheckPacket) {
    // 9 is the highest digit allowed in any place, the low half of the tag included, so this
    // packet passes and DA below fails on its tag alone. The checks between fail for one byte too
    // few and for a tag of another kind.
    const std::string p = Hex("D9 99 99 99 99 99 99");
    const auto* b = reinterpret_cast<const uint8_t*>(p.data());
    EXPECT_EQ(W28_CheckPacket(b, 7, 0xD, 7), 1);
    EXPECT_EQ(W28_CheckPacket(b, 6, 0xD, 7), 0);
    EXPECT_EQ(W28_CheckPacket(b, 7, 0xA, 7), 0);
    const std::string bad = Hex("DA 00 00 00 00 00 00");
    EXPECT_EQ(W28_CheckPacket(reinterpret_cast<const uint8_t*>(bad.data()), 7, 0xD, 7), 0);
}

TEST(EthernetAdcPackets, ChannelWord) {
    // The first two arguments are bits 0 and 1 of the low digit; the high digit is the third
    // argument plus one. So (1, 0, 2) gives 0x31.
    EXPECT_EQ(W28_ChannelWord(1, 1, 0), 0x13u);
    EXPECT_EQ(W28_ChannelWord(1, 0, 2), 0x31u);
    EXPECT_EQ(W28_ChannelWord(0, 0, 3), 0x10u);  // (3 + 1) & 3 is 0, taken as 1
}

// A clock holds the last counter value and the last time handed out. A batch is counted on from
// these, and when that strays too far from the computer's clock its last sample is set to now
// instead, with the gaps inside the batch kept.
TEST(StreamClockTimes, Reconstruction) {
    struct Case {
        const char* name;
        StreamClock clock;
        std::vector<double> raw;
        double now;
        std::vector<double> want;
        double wantPrev;
    };
    // Wrap between batches: 100 + 250000 - 249900 = 200, so 5000 becomes 5200. Drift kept: the
    // counter says 5100, the clock 5250, and 150 is below the limit of 200. Restart: from 120000
    // to 0 reads as a wrap of 130000 ms, far beyond the limit, so the sample gets 9000. In the
    // last case the tie would put the first sample at 8950, before the 9000 already given out, so
    // the batch starts at 9000.
    const Case cases[] = {
        {"first batch ties to the clock", {0, 0}, {10, 20, 30}, 5000, {4980, 4990, 5000}, 30},
        {"counter wrap between batches", {249900, 5000}, {100}, 5200, {5200}, 100},
        {"wrap inside a batch", {249000, 5000}, {249999.75, 0.25}, 5001.25, {5000.75, 5001.25}, 0.25},
        {"drift below the limit kept", {1000, 5000}, {1100}, 5250, {5100}, 1100},
        {"restart snaps to the clock", {120000, 5000}, {0}, 9000, {9000}, 0},
        // A batch whose counter ran 300 ms while the clock ran 100 is tied
        // back, but starts after the last time handed out (5000) by half
        // its gap from the batch before (100 ms).
        {"tied back no further than the last time", {1000, 5000}, {1100, 1200, 1300}, 5100, {5050, 5150, 5250}, 1300},
        {"tied back to the clock when that is later", {1000, 5000}, {1250, 1300}, 5095, {5045, 5095}, 1300},
        {"a restart tied back no further", {120000, 9000}, {0, 100}, 9050, {9000, 9100}, 100},
    };
    for (const Case& c : cases) {
        // The rebuild changes the clock it is given, so each case works on a copy.
        StreamClock clock = c.clock;
        std::vector<double> times(c.raw.size());
        // 250000 ms is the counter's period: six decimal digits of quarter milliseconds, 1000000 *
        // 0.25. The 200 is the drift allowed before a batch is tied to now.
        STC_RebuildTimes(&clock, c.raw.data(), times.data(), static_cast<int>(c.raw.size()), c.now, 250000, 200);
        for (size_t k = 0; k < times.size(); ++k) EXPECT_DOUBLE_EQ(times[k], c.want[k]) << c.name << " " << k;
        // The stored counter value is the raw one of the last sample, not one with wraps added, as
        // the next batch is compared with it.
        EXPECT_DOUBLE_EQ(clock.prev, c.wantPrev) << c.name;
    }
}

namespace {

// The window procedure is a plain function without access to the fixture, so what it receives goes
// to statics that outlive a test; SetUp must empty them.
std::vector<UINT>& Inbox() {
    static std::vector<UINT> inbox;
    return inbox;
}
std::vector<double>& InboxTimes() {
    static std::vector<double> times;
    return times;
}

// Records the program's own messages and answers them with 0; the system's messages go to the
// default procedure, without which the window could not be created.
LRESULT CALLBACK StationProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= WM_USER) {
        Inbox().push_back(msg);
        // For the three trigger messages lParam points to the time of the sample. A message
        // without one adds no time, so the two lists run in step just while all of them carry a
        // time.
        if ((msg == APPM_EXTSTART || msg == APPM_EXTMARK || msg == APPM_EXTSTOP) && lParam)
            InboxTimes().push_back(DEV_TakeEventTime(reinterpret_cast<double*>(lParam)));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Runs the processing step without a network or a thread: Pass hands over bytes and the time now,
// Take reads the queued blocks, Pump delivers the posted messages. The stream lives on between
// passes, so its clock and input filters carry over within a test.
class EthernetAdcPass : public ::testing::Test {
protected:
    void SetUp() override {
        // A window class can be registered once per process under its name, while SetUp runs for
        // each test, so the result is kept in a static.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = StationProc;
            wc.lpszClassName = L"AdcStation";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        station = CreateWindowExW(0, L"AdcStation", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        dev.reset(DEV_Create(W28_Create));
        ASSERT_NE(dev, nullptr);
        dev->notifyWnd = station;
        ASSERT_EQ(DEV_BuildSignals(dev.get()), 0);
        ASSERT_EQ(dev->signalCount, 3);
        // Take reads from these queues, so they are attached before the first pass.
        for (int r : {W28_SIGNAL_A, W28_SIGNAL_B, W28_DIG_IN}) DEV_AttachDataQueue(&dev->params[r]);
        stream = W28_NewStream(dev.get());
        Inbox().clear();
        InboxTimes().clear();
    }
    void TearDown() override {
        // The stream and the queues belong to the device's records, so they go before the device
        // itself.
        W28_FreeStream(stream);
        for (int r : {W28_SIGNAL_A, W28_SIGNAL_B, W28_DIG_IN}) DEV_DetachDataQueue(&dev->params[r]);
        dev.reset();
        DestroyWindow(station);
    }
    void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    // Bytes the decoder leaves over are lost with the local buffer, so a pass must be given whole
    // packets.
    int Pass(const std::string& bytes, double now) {
        std::vector<uint8_t> buf(bytes.begin(), bytes.end());
        uint32_t held = static_cast<uint32_t>(buf.size());
        W28_DecodeBuffer(buf.data(), &held, &batch, 7);
        return W28_ProcessBatch(dev.get(), stream, &batch, now);
    }
    // Empties the queue and hands the blocks to the caller, who must release them with
    // DEV_FreeDataBlock.
    std::vector<DataBlock> Take(int record) {
        std::vector<DataBlock> out;
        DataBlock b{};
        while (DEV_PopDataBlock(dev->params[record].queue, &b) == 1) out.push_back(b);
        return out;
    }
    HWND station = nullptr;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
    W28Stream* stream = nullptr;
    W28Batch batch;
};

// A digital packet at tick t (0.25 ms) with inputs word w (bits 0-3).
std::string Digital(uint32_t ticks, uint32_t inputs) {
    char hex[64];
    // Inputs 0 and 1 stay in the low digit, inputs 2 and 3 move up by two bits into the high one:
    // 0xF becomes 33, 0xE becomes 32 and 0xC becomes 30.
    const uint32_t b6 = (inputs & 3) | ((inputs & 0xC) << 2);
    // Decimal printing yields the BCD bytes: 440 ticks become 00 04 40. Ticks must stay below
    // 1000000, or the first field grows a third digit.
    std::snprintf(hex, sizeof hex, "D0 00 11 %02u %02u %02u %02X", ticks / 10000, ticks / 100 % 100, ticks % 100,
                  b6);
    return Hex(hex);
}

}  // namespace

TEST_F(EthernetAdcPass, AnalogBlocksRecordsAndCoefficients) {
    dev->params[W28_MULT_A].val.d = 2.0;
    dev->params[W28_OFFSET_A].val.d = 1.0;
    // Two samples at 400 and 800 ticks, 100 ms apart, must come out as one block. The later one is
    // tied to now, 10000, which puts the first at 9900.
    const std::string bytes = Hex("A1 18 00 04 00 00 12 34 56 A0 18 00 08 00 00 00 00 10");
    ASSERT_EQ(Pass(bytes, 10000.0), 0);
    auto blocks = Take(W28_SIGNAL_A);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].count, 2u);
    EXPECT_DOUBLE_EQ(blocks[0].times[1], 10000.0);
    EXPECT_DOUBLE_EQ(blocks[0].times[0], 9900.0);
    // The multiplier is applied before the offset: 12.3456 * 2 + 1 = 25.6912.
    EXPECT_NEAR(blocks[0].values[0], 12.3456 * 2 + 1, 1e-9);
    EXPECT_NEAR(blocks[0].values[1], 0.001 * 2 + 1, 1e-9);
    EXPECT_NEAR(dev->params[W28_SIGNAL_A].val.d, 0.001 * 2 + 1, 1e-9);
    EXPECT_EQ(dev->params[W28_RANGE_A].val.u, 1u);
    EXPECT_EQ(dev->params[W28_FREQ_A].val.u, 2u);
    // The records show the last sample of the pass: the first packet had status 1, the second has
    // 0.
    EXPECT_EQ(dev->params[W28_STATUS_A].val.u, 0u);
    EXPECT_DOUBLE_EQ(dev->params[W28_SIGNAL_A].time, 10000.0);
    for (DataBlock& b : blocks) DEV_FreeDataBlock(&b);
    EXPECT_TRUE(Take(W28_SIGNAL_B).empty());
}

TEST_F(EthernetAdcPass, TimesRunOnAcrossCounterWraps) {
    // 249 900 ms, then 100 ms after the wrap: the clock advances by 200 ms.
    ASSERT_EQ(Pass(Hex("A0 10 99 96 00 00 00 00 01"), 50000.0), 0);
    // The counter leads to 50200 while now is 50210. The 10 ms between them are within the drift
    // allowed, so the counter wins and the gap is exactly 200.
    ASSERT_EQ(Pass(Hex("A0 10 00 04 00 00 00 00 02"), 50210.0), 0);
    auto blocks = Take(W28_SIGNAL_A);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_DOUBLE_EQ(blocks[1].times[0] - blocks[0].times[0], 200.0);
    for (DataBlock& b : blocks) DEV_FreeDataBlock(&b);
}

TEST_F(EthernetAdcPass, DisabledSignalIsNotQueuedButRecordsFollow) {
    dev->signals[0].disabled = 1;
    ASSERT_EQ(Pass(Hex("A2 18 00 04 00 00 12 34 56"), 1000.0), 0);
    EXPECT_TRUE(Take(W28_SIGNAL_A).empty());
    // Disabling stops the queueing alone: status 2 from the tag A2 and the value still reach the
    // records.
    EXPECT_EQ(dev->params[W28_STATUS_A].val.u, 2u);
    EXPECT_NEAR(dev->params[W28_SIGNAL_A].val.d, 12.3456, 1e-9);
}

TEST_F(EthernetAdcPass, InputEdgesStartAndMarkWithTheSampleTime) {
    // Filters off so that every change counts at once.
    for (int j = 0; j < 4; ++j) dev->params[W28_CONFI0 + j].val.u &= ~0xFF00u;
    // The stream is made anew so that it starts with the filter settings just changed.
    W28_FreeStream(stream);
    stream = W28_NewStream(dev.get());
    // Inputs high at first: the first sample triggers nothing; input 1 falls
    // (start), then input 2 falls (mark).
    const std::string bytes = Digital(400, 0xF) + Digital(440, 0xE) + Digital(480, 0xC);
    ASSERT_EQ(Pass(bytes, 7000.0), 0);
    Pump();
    ASSERT_EQ(Inbox().size(), 2u);
    EXPECT_EQ(Inbox()[0], static_cast<UINT>(APPM_EXTSTART));
    EXPECT_EQ(Inbox()[1], static_cast<UINT>(APPM_EXTMARK));
    ASSERT_EQ(InboxTimes().size(), 2u);
    // 440 and 480 ticks are 110 and 120 ms. The last sample is tied to 7000, so the fall of input
    // 1 lies at 6990: each event carries the time of its own sample, not that of the pass.
    EXPECT_DOUBLE_EQ(InboxTimes()[0], 6990.0);
    EXPECT_DOUBLE_EQ(InboxTimes()[1], 7000.0);
    EXPECT_DOUBLE_EQ(dev->params[W28_DIG_IN].val.d, 12.0);
    EXPECT_EQ(dev->params[W28_DIG_OUT].val.u, 5u);
    EXPECT_DOUBLE_EQ(dev->params[W28_ANALOG_OUT].val.d, 0.0);
}

TEST_F(EthernetAdcPass, ShortPulseIsFilteredOut) {
    // 40 ms filter on input 1 (the default): a 20-ms low pulse never shows.
    std::string bytes;
    // 200, 240, 320 and 800 ticks are 50, 60, 80 and 200 ms. The last sample comes long after the
    // pulse, so a trigger that was merely delayed would show as well.
    bytes += Digital(0, 0xF);
    bytes += Digital(200, 0xF);
    bytes += Digital(240, 0xE);   // low at 60 ms
    bytes += Digital(320, 0xF);   // high again at 80 ms
    bytes += Digital(800, 0xF);
    ASSERT_EQ(Pass(bytes, 5000.0), 0);
    Pump();
    EXPECT_TRUE(Inbox().empty());
    // A level that lasts 40 ms does trigger.
    bytes = Digital(1000, 0xE) + Digital(1100, 0xE) + Digital(1200, 0xE);
    // Low from 250 ms on: 25 ms at the second sample are too short for the filter, 50 ms at the
    // third are enough, so exactly one start is expected. The same stream goes on here, with the
    // inputs high when the first pass ended.
    ASSERT_EQ(Pass(bytes, 5100.0), 0);
    Pump();
    ASSERT_EQ(Inbox().size(), 1u);
    EXPECT_EQ(Inbox()[0], static_cast<UINT>(APPM_EXTSTART));
}
