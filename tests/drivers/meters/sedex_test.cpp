// The SEDEX light-scattering detector: the message scanner and the packet
// decoding on bytes of the test's own; then against the simulated detector
// on a pty: identification, queries and settings before and through the
// reader thread, the stream's points, garbage and silence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/meters/stream_device_test.h"
#include "drivers/meters/sedex.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/meters/sedex_model.h"

namespace {

using meterstest::WaitFor;
constexpr int kCom = 3;

// Passes the length along with the data, so the zero bytes a packet can hold do not cut the
// message short. One call makes one scan: a second message in the same bytes would need another
// call from behind offset + length.
SedexScan Scan(const std::string& bytes, uint32_t mode = 0) {
    SedexScan s;
    SEDEX_ScanMessage(mode, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &s);
    return s;
}

// Takes exactly two characters and so does not depend on a terminator behind the code.
std::string Code(const SedexScan& s) { return std::string(s.code, 2); }

// Each row gives the bytes, the scan mode and the expected result. Three outcomes must stay apart:
// a message found at an offset, the start of a message that has to wait for more bytes (found 0,
// nothing to skip), and bytes that can begin no message (found 0, with the offset behind them).
TEST(SedexScanner, RecognisesEachMessageByItsShape) {
    const std::string packet = vsim::meters::SedexPacket(100, -1.0, 'T', 42);
    struct Case {
        std::string bytes;
        // With mode 1 "S005678" is the device hours reply; with mode 0 the same seven bytes are no
        // message, because a leading 'S' also starts a data packet.
        uint32_t mode;
        int found;
        const char* code;
        size_t offset, length;
    } cases[] = {
        {packet, 0, 1, "ST", 0, 12},
        {packet.substr(0, 10), 0, 0, "", 0, 0},  // a packet on its way waits
        {"xyz" + packet, 0, 1, "ST", 3, 12},
        {"S005678", 1, 1, "SL", 0, 7},            // device hours only while asked
        {"S005678", 0, 0, "", 0, 0},
        {"SI012345", 0, 1, "SI", 0, 8},
        {"TO035", 0, 1, "TO", 0, 5},
        {"TO03", 0, 0, "", 0, 0},
        {"TV123", 0, 1, "TV", 0, 5},
        {"T123", 0, 1, "T?", 0, 4},
        {"PON", 0, 1, "PV", 0, 3},
        {"POFF", 0, 1, "PV", 0, 4},
        {"PWDM", 0, 1, "PW", 0, 4},
        {"PXYZ", 0, 1, "P?", 0, 4},
        {"POF", 0, 0, "", 0, 0},
        {std::string("ID100LT SX24-000123") + std::string(5, ' '), 0, 1, "ID", 0, 24},
        {"ID100LT", 0, 0, "", 0, 0},
        {"IN1x", 0, 1, "IN", 0, 4},
        {"VER0424123", 0, 1, "VE", 0, 10},
        {"VOPEN", 0, 1, "V?", 0, 5},
        {"VCLOSED", 0, 1, "V?", 0, 7},
        {"VCLO", 0, 0, "", 0, 0},
        {"READY!", 0, 1, "RE", 0, 6},
        {"O1-005", 0, 1, "O1", 0, 6},
        {"LON", 0, 1, "L?", 0, 3},
        {"LOFF", 0, 1, "L?", 0, 4},
        {"LOF", 0, 0, "", 0, 0},
        {"F05000", 0, 1, "F?", 0, 6},
        {"GDY", 0, 1, "G?", 0, 3},
        {"G09", 0, 1, "G?", 0, 3},
        {"01234H", 0, 1, "LL", 0, 6},
        {"\xA5\xA5" "01234H", 0, 1, "LL", 2, 6},
        {"zz!", 0, 0, "", 3, 0},  // nothing: the whole run
        {"", 0, 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        const SedexScan s = Scan(c.bytes, c.mode);
        EXPECT_EQ(s.found, c.found) << c.bytes;
        // Code and length are compared only for rows that expect a message; for the others the
        // scanner may leave them as it likes.
        if (c.found) {
            EXPECT_EQ(Code(s), c.code) << c.bytes;
            EXPECT_EQ(s.length, c.length) << c.bytes;
        }
        // The offset counts for a found message and for a run to be skipped, such as "zz!" with
        // offset 3. Rows with found 0 and offset 0 do not look at it.
        if (c.found || c.offset) {
            EXPECT_EQ(s.offset, c.offset) << c.bytes;
        }
    }
}

// The two conversions do not mirror each other: a reply in milliseconds is rounded up to the next
// index, while an index is sent as one fixed time. Index 1 stands for replies of 1 to 700 ms but
// is sent as 500.
TEST(SedexValues, FilterRepliesAndSettings) {
    // The pairs sit on the edges of the steps: 700 still gives 1 and 701 gives 2, 10000 gives 11
    // and 10001 gives 12. Zero and negative times both give index 0.
    const std::pair<int, uint32_t> replies[] = {{0, 0}, {-3, 0}, {1, 1}, {700, 1}, {701, 2}, {3000, 4}, {10000, 11},
                                                {10001, 12}};
    for (auto [ms, index] : replies) EXPECT_EQ(SEDEX_FilterIndex(ms), index) << ms;
    // From index 2 to 12 the listed times are (index - 1) * 1000, so 4 gives 3000 and 12 gives
    // 11000. Index 13, past the end, falls back to 10000.
    const std::pair<uint32_t, int> sent[] = {{0, 0}, {1, 500}, {2, 1000}, {4, 3000}, {11, 10000}, {12, 11000},
                                             {13, 10000}};
    for (auto [index, ms] : sent) EXPECT_EQ(SEDEX_FilterMs(index), ms) << index;
    EXPECT_STREQ(SEDEX_StateName(2, 1), L"Measure");
    // The name is looked up by the low byte: 0x1A5 is reported as 0xA5.
    EXPECT_STREQ(SEDEX_StateName(0x1A5, 1), L"Unknown 0xA5");
}

// A detector context without a link: the packets go straight to the decoder.
class SedexPacketTest : public ::testing::Test {
protected:
    // The decoder writes to the records' queues and looks at the signals' disabled flags, so both
    // must be ready before the first packet.
    void SetUp() override {
        dev = DEV_Create(SEDEX_Create);
        ASSERT_NE(dev, nullptr);
        ASSERT_EQ(dev->signalCount, 3);
        // Counts through the record numbers, both ends included, and so relies on signal,
        // temperature and pressure being numbered without a gap.
        for (int i = SEDEX_SIGNAL; i <= SEDEX_PRESSURE; ++i) ASSERT_NE(DEV_AttachDataQueue(&dev->params[i]), nullptr);
        for (int i = 0; i < 3; ++i) dev->signals[i].disabled = 0;
    }
    void TearDown() override { DEV_Free(dev); }
    // The decoder gets no length, so the string must hold a whole 12-byte packet. The time of
    // arrival in milliseconds is handed in, which makes the time base tests independent of the
    // real clock.
    void Decode(const std::string& packet, double now) {
        SEDEX_DecodePacket(dev, reinterpret_cast<const uint8_t*>(packet.data()), now);
    }
    // Points into the device's own blob, not at a copy: setting packets or resync through it
    // changes what the next Decode does.
    SedexState* State() { return static_cast<SedexState*>(dev->params[SEDEX_T_ALL].val.blob.data); }
    // Takes a record index such as SEDEX_SIGNAL, not the index into dev->signals.
    uint32_t Points(int record) { return DEV_CountQueuedPoints(dev->params[record].queue); }
    // The caller has to release the block with DEV_FreeDataBlock. It starts out zeroed, so a pop
    // that delivers nothing shows as count 0.
    DataBlock Pop(int record) {
        DataBlock b{};
        DEV_PopDataBlock(dev->params[record].queue, &b);
        return b;
    }
    DeviceContext* dev = nullptr;
};

TEST_F(SedexPacketTest, TheExamplePacketGivesMinusOneMillivoltAndFortyTwoDegrees) {
    const uint8_t bytes[12] = {'S', 0x00, 0x64, '-', 0x00, 0x00, 0x01, 0xD0, 'T', '0', '4', '2'};
    SEDEX_DecodePacket(dev, bytes, 500.0);
    EXPECT_DOUBLE_EQ(dev->params[SEDEX_SIGNAL].val.d, -1.0);
    EXPECT_DOUBLE_EQ(dev->params[SEDEX_TEMPERATURE].val.d, 42.0);
    EXPECT_EQ(dev->params[SEDEX_SYNC].val.u, 1u) << "the first packet anchors the time base";
    DataBlock signal = Pop(SEDEX_SIGNAL);
    ASSERT_EQ(signal.count, 1u);
    EXPECT_DOUBLE_EQ(signal.values[0], -1.0);
    // The first packet has no predecessor to measure from, so its point carries the time of
    // arrival, whatever its counter says.
    EXPECT_DOUBLE_EQ(signal.times[0], 500.0);
    DEV_FreeDataBlock(&signal);
    DataBlock temperature = Pop(SEDEX_TEMPERATURE);
    ASSERT_EQ(temperature.count, 1u);
    EXPECT_DOUBLE_EQ(temperature.values[0], 42.0);
    DEV_FreeDataBlock(&temperature);
    // A packet carries one reading beside the signal, marked 'T' or 'P'; a temperature packet must
    // leave the pressure queue empty.
    EXPECT_EQ(Points(SEDEX_PRESSURE), 0u);

    // The pressure comes in tenths: 35 is stored as 3.5, whereas the temperature 42 above was
    // taken as it stands.
    Decode(vsim::meters::SedexPacket(200, 2.5, 'P', 35), 600.0);
    EXPECT_DOUBLE_EQ(dev->params[SEDEX_PRESSURE].val.d, 3.5);
    EXPECT_DOUBLE_EQ(dev->params[SEDEX_SIGNAL].val.d, 2.5);
    EXPECT_EQ(State()->packets, 2u);
}

// The counter has 16 bits, so the step is taken modulo 65536: 65536 - 65500 + 36 = 72. Added to
// the anchor at 10000 this gives 10072, 18 ms before the packet's arrival and close enough to keep
// the anchor.
TEST_F(SedexPacketTest, TheDeviceCounterTimesThePacketsAcrossItsWrap) {
    Decode(vsim::meters::SedexPacket(65500, 1, 'T', 40), 10000.0);
    Decode(vsim::meters::SedexPacket(36, 1, 'P', 10), 10090.0);
    EXPECT_DOUBLE_EQ(State()->packetTime, 10072.0) << "65500 to 36 is 72 ms";
    // The signal record is stamped with the time worked out from the counter, which evens out
    // delays on the line.
    EXPECT_DOUBLE_EQ(dev->params[SEDEX_SIGNAL].time, 10072.0);
    EXPECT_DOUBLE_EQ(dev->params[SEDEX_PRESSURE].time, 10090.0) << "readings of the pair are taken at arrival";
    EXPECT_EQ(dev->params[SEDEX_SYNC].val.u, 1u);
}

TEST_F(SedexPacketTest, AStrayTimeBaseIsReanchoredOnlyPastTwelveHundredMilliseconds) {
    Decode(vsim::meters::SedexPacket(1000, 1, 'T', 40), 5000.0);
    // The counter moved by 100, so the packet is due at 5100; it arrives at 6300, exactly 1200 ms
    // later, and the limit itself still passes.
    Decode(vsim::meters::SedexPacket(1100, 1, 'T', 40), 5100.0 + 1200.0);
    EXPECT_DOUBLE_EQ(State()->packetTime, 5100.0) << "1200 ms apart is still in step";
    EXPECT_EQ(dev->params[SEDEX_SYNC].val.u, 1u);
    // Due at 5200 and arriving at 6401, the packet is 1201 ms off. The time base moves to the
    // arrival time and SEDEX_SYNC, which counts the anchorings, goes up.
    Decode(vsim::meters::SedexPacket(1200, 1, 'T', 40), 5200.0 + 1201.0);
    EXPECT_DOUBLE_EQ(State()->packetTime, 6401.0);
    EXPECT_EQ(dev->params[SEDEX_SYNC].val.u, 2u);
    // A new subscription re-anchors whatever the counter says.
    State()->resync = 1;
    // By the counter this packet is due at 6501, 1 ms from its arrival, so nothing but the resync
    // flag can cause the new anchor.
    Decode(vsim::meters::SedexPacket(1300, 1, 'T', 40), 6500.0);
    EXPECT_DOUBLE_EQ(State()->packetTime, 6500.0);
    EXPECT_EQ(dev->params[SEDEX_SYNC].val.u, 3u);
}

TEST_F(SedexPacketTest, TheSampleRateKeepsEveryNthSignalPoint) {
    // The counts match keeping one packet in 10, 5, 2 and 1, beginning with the first: at rate
    // index 1 packets 0, 5 and 10 remain, which makes 3 of 11.
    const std::pair<uint32_t, uint32_t> rates[] = {{0, 2}, {1, 3}, {2, 6}, {3, 11}};  // of 11 packets
    for (auto [rate, kept] : rates) {
        DEV_ClearDataQueue(dev->params[SEDEX_SIGNAL].queue);
        DEV_ClearDataQueue(dev->params[SEDEX_TEMPERATURE].queue);
        // Thinning goes by the running packet count, so each round restarts it; otherwise the
        // first packet of a round could fall between two kept ones.
        State()->packets = 0;
        dev->params[SEDEX_SAMPLE_RATE].val.u = rate;
        for (int i = 0; i < 11; ++i) Decode(vsim::meters::SedexPacket(uint16_t(100 * i), 1, 'T', 40), 100.0 * i);
        EXPECT_EQ(Points(SEDEX_SIGNAL), kept) << "rate index " << rate;
        EXPECT_EQ(Points(SEDEX_TEMPERATURE), 11u) << "temperatures are never thinned";
    }
    // A disabled signal gets no points, though its record is kept up.
    dev->signals[0].disabled = 1;
    DEV_ClearDataQueue(dev->params[SEDEX_SIGNAL].queue);
    // The rate index is still 3 from the last round, which keeps every packet. The empty queue
    // therefore comes from the disabled flag and not from thinning.
    Decode(vsim::meters::SedexPacket(5000, 7, 'T', 40), 5000.0);
    EXPECT_EQ(Points(SEDEX_SIGNAL), 0u);
    EXPECT_DOUBLE_EQ(dev->params[SEDEX_SIGNAL].val.d, 7.0);
}

// ---- Against the simulated detector ---------------------------------------------------

class SedexDeviceTest : public drvtest::DriverFixture {
protected:
    // The simulator has to run before the device is created, because its path is what the driver's
    // port is connected to.
    void SetUp() override {
        DriverFixture::SetUp();
        sim = std::make_unique<vsim::DollarSim>(vsim::meters::SedexModel());
        ASSERT_TRUE(sim->Start());
        Create(SEDEX_Create, kCom, sim->path(), false);
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    void Initiate() { meterstest::Initiate(dev); }
    void Deinitiate() { meterstest::Deinitiate(dev); }
    // Whether the bytes of the command reached the detector.
    bool Sent(const std::string& command) { return sim->Received().find(command) != std::string::npos; }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    // The packets the reader thread decoded so far.
    uint32_t Packets() {
        auto* s = static_cast<SedexState*>(dev->params[SEDEX_T_ALL].val.blob.data);
        // The reader thread raises this plain integer while the test reads it; the atomic
        // reference keeps that from being a data race.
        return std::atomic_ref<uint32_t>(s->packets).load();
    }
    std::unique_ptr<vsim::DollarSim> sim;
};

// OpIdentify answers 1 for a detector found and 0 for none, the reverse of the other operations
// here, where 0 means success.
TEST_F(SedexDeviceTest, IdentificationReadsModelSerialAndFirmware) {
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"SEDEX-100LT");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"1.2.3 (4/2024)");
    EXPECT_STREQ(serial, L"SX24-000123     ") << "the blanks that pad the reply belong to it";
    EXPECT_EQ(DRV_PeekWord(&dev->params[SEDEX_STATUS]), 2u);

    // A detector that does not answer: two attempts, then not found.
    sim->Stop();
    drvtest::ReplyTimeScale fast(dev, 0.1);
    // Callers may pass null for the texts they do not want.
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    dev->ops.OpClose(dev);
}

TEST_F(SedexDeviceTest, QueriesAndSettingsThroughTheReaderThread) {
    Initiate();
    EXPECT_TRUE(Sent("ID?A"));
    EXPECT_TRUE(Sent("VER?A"));
    EXPECT_TRUE(Sent("PWD?A"));

    struct ReadCase {
        const char* name;
        // What the detector holds and what the record shows can differ: a filter time becomes its
        // index (700 ms gives 1), and a gain of 9 ends up as 8.
        double simValue;
        int index;
        double expect;
    } reads[] = {
        {"filter_ms", 700, SEDEX_FILTER, 1},       {"filter_ms", 10001, SEDEX_FILTER, 12},
        {"temp_set", 42, SEDEX_SET_TEMPERATURE, 42}, {"offset", -5, SEDEX_OFFSET, -5},
        {"gain", 9, SEDEX_GAIN, 8},                 {"gain", 0, SEDEX_GAIN, 0},
        {"light", 0, SEDEX_LIGHT, 0},               {"valve", 1, SEDEX_VALVE, 1},
        {"light_hours", 1234, SEDEX_LIGHT_TIME, 1234}, {"device_hours", 5678, SEDEX_DEVICE_TIME, 5678},
    };
    for (const ReadCase& c : reads) {
        // The simulator is changed before each read, so the expected value has to come from a
        // fresh reply.
        sim->Set(c.name, c.simValue);
        ASSERT_EQ(Read(c.index), 0) << c.name;
        EXPECT_DOUBLE_EQ(DRV_LoadValue(&dev->params[c.index]), c.expect) << c.name;
        EXPECT_EQ(dev->params[c.index].status, 0u) << c.name;
    }
    EXPECT_EQ(Read(SEDEX_SIGNAL), 0) << "a streamed record answers its stored status";
    EXPECT_EQ(Read(50), 1);

    // The values are record values, turned into the detector's form on the way out: filter index 4
    // goes as 3000 ms in "F03000A", offset -5 as a sign and three digits, and gain 0 as "GDYA"
    // instead of a number.
    struct WriteCase {
        int index;
        double value;
        const char* command;
    } writes[] = {
        {SEDEX_FILTER, 1, "F00500A"}, {SEDEX_FILTER, 4, "F03000A"}, {SEDEX_OFFSET, -5, "O1-005A"},
        {SEDEX_SET_TEMPERATURE, 40, "TO040A"}, {SEDEX_GAIN, 0, "GDYA"}, {SEDEX_GAIN, 3, "G03A"},
        {SEDEX_LIGHT, 1, "LONA"}, {SEDEX_VALVE, 0, "VCLOSEA"},
    };
    for (const WriteCase& w : writes) {
        ASSERT_EQ(Write(w.index, w.value), 0) << w.command;
        // Write may return before the simulator has taken the bytes, hence the waiting.
        EXPECT_TRUE(WaitFor([&] { return Sent(w.command); })) << w.command;
    }
    // Sent shows that the bytes arrived; this shows that the detector acted on them.
    EXPECT_TRUE(WaitFor([&] { return sim->Get("offset") == -5 && sim->Get("valve") == 0; }));
    // The valid rate indices are 0 to 3. A value outside is refused with an error code.
    EXPECT_EQ(Write(SEDEX_SAMPLE_RATE, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Write(SEDEX_SAMPLE_RATE, 2), 0);
    EXPECT_EQ(DRV_PeekWord(&dev->params[SEDEX_SAMPLE_RATE]), 2u);

    // Standby: the queries stay at home, only the state is asked.
    ASSERT_EQ(dev->ops.OpAction(dev, SEDEX_ACT_STANDBY), 0);
    ASSERT_EQ(Read(SEDEX_STATUS), 0);
    EXPECT_EQ(DRV_PeekWord(&dev->params[SEDEX_STATUS]), 0u);
    // Taken after the status query, so that the comparison below covers the filter read alone.
    const size_t before = sim->Received().size();
    EXPECT_EQ(Read(SEDEX_FILTER), 1);
    EXPECT_EQ(sim->Received().size(), before);
    ASSERT_EQ(dev->ops.OpAction(dev, SEDEX_ACT_WAKEUP), 0);
    EXPECT_EQ(Read(0x7FFF), 0);
    EXPECT_EQ(DRV_PeekWord(&dev->params[SEDEX_STATUS]), 2u);

    Deinitiate();
    EXPECT_TRUE(Sent("STP0A"));
    EXPECT_TRUE(Sent("EA"));
}

TEST_F(SedexDeviceTest, TheStreamFillsTheQueuesWhileCommandsGetTheirReplies) {
    Initiate();
    // Index 3 keeps every packet, so the signal queue fills as fast as the detector sends.
    DRV_PutWord(&dev->params[SEDEX_SAMPLE_RATE], 3);
    ASSERT_EQ(Write(SEDEX_T_SUBS, 1), 0);
    EXPECT_TRUE(Sent("STP3A"));
    ASSERT_TRUE(WaitFor([&] { return DEV_CountQueuedPoints(dev->params[SEDEX_SIGNAL].queue) >= 5; }));
    // Replies among the packets: each query gets its own message.
    for (int i = 0; i < 5; ++i) {
        // A different filter time in each round exposes a reply that belongs to the round before;
        // 3000 ms, for example, must read as index 4.
        sim->Set("filter_ms", 1000 * i);
        ASSERT_EQ(Read(SEDEX_FILTER), 0) << i;
        EXPECT_EQ(DRV_PeekWord(&dev->params[SEDEX_FILTER]), SEDEX_FilterIndex(1000 * i)) << i;
        // The hardest reply to pick out of the stream, since it begins with 'S' as the packets do.
        ASSERT_EQ(Read(SEDEX_DEVICE_TIME), 0);
        EXPECT_DOUBLE_EQ(DRV_PeekValue(&dev->params[SEDEX_DEVICE_TIME]), 5678);
    }
    double value = 0, time = 0;
    DataQueue* fifo = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, &fifo), 0);
    EXPECT_DOUBLE_EQ(value, 1.5);
    // The caller is handed the device's own queue, not a copy of it.
    EXPECT_EQ(fifo, dev->params[SEDEX_SIGNAL].queue);
    // Signals count from 0 to 2, so 3 is the first invalid index.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 3, &value, &time, &fifo), ERROR_INVALID_PARAMETER);

    // Garbage before a packet is counted in bytes and logged as skipped.
    sim->Set("junk_bytes", 3);
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekWord(&dev->params[SEDEX_LOST_PACKETS]) >= 3; }));
    // The wait above ends at 3 or more; the exact comparison catches bytes of good packets being
    // counted as lost.
    EXPECT_EQ(DRV_PeekWord(&dev->params[SEDEX_LOST_PACKETS]), 3u);
    EXPECT_GT(DRV_PeekWord(&dev->params[SEDEX_TOTAL_PACKETS]), 5u);
    // A packet that comes in two parts still counts once.
    const uint32_t packets = Packets();
    sim->Set("split_packets", 2);
    ASSERT_TRUE(WaitFor([&] {
        return Packets() >= packets + 4;
    }));
    // Had the first part of a split packet been thrown away as garbage instead of kept for the
    // rest, this count would have risen.
    EXPECT_EQ(DRV_PeekWord(&dev->params[SEDEX_LOST_PACKETS]), 3u);

    Deinitiate();
    EXPECT_EQ(sim->Get("stream"), 0) << "deinitiation ends the subscription";
    bool skippedLogged = false;
    // The fifth field tells the kind of entry; the size check keeps shorter records from being
    // read past their end.
    for (const auto& record : LogRecords())
        if (record.size() > 4 && record[4] == "re") skippedLogged = true;
    EXPECT_TRUE(skippedLogged);
}

TEST_F(SedexDeviceTest, ASilentDetectorEndsTheReaderAndMarksTheLink) {
    // The silence runs on a clock the test moves: a machine that holds the
    // initiation up between the reader's start and its last query must not
    // end the reader before that query (whose exchange would then count on
    // the link after the reader's mark).
    drvtest::StillClock clock;
    Initiate();
    clock.Advance(14900);
    // A real pause, giving the reader thread time to look at the moved clock. Without it the check
    // below could pass before the reader had noticed the 14.9 s.
    Sleep(100);
    EXPECT_NE(COM_GetErrors(&dev->link), 10000u) << "ended before 15 s of silence";
    // Brings the silence to 15.1 s, just past the limit. The reader then leaves 10000 as the
    // link's error count, which is its mark for a lost detector.
    clock.Advance(200);
    EXPECT_TRUE(WaitFor([&] { return COM_GetErrors(&dev->link) == 10000; }));
    DeviceProgress progress{1, 0, nullptr};
    DEV_Deinit(dev, &progress);
}

}  // namespace
