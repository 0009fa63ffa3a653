// The module signal FIFOs: chunks decoded and refused (lying counts, the
// chunk limit, a rate of 0), the time base of the stamps (gaps, the 16-bit
// wrap, the resynchronisation to the clock, storms of made-up numbers), and
// the FIFO test device on a simulated sixteen-channel module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/frame_b/dlb_fifo.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/gen2_device.h"
#include "drivers/frame_b/nvfifo.h"
#include "foundation/byte_order.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"
#include "testdrivers/queued_points.h"

using vsim::netmod::FifoSignal;
using vsim::netmod::FifoTestSim;
using vsim::netmod::FrameFault;
using vsim::netmod::Reply;

namespace {

// A chunk's bytes as a module sends them.
std::string ChunkBytes(uint16_t seq, uint16_t count, uint16_t rate, uint8_t type, int32_t divisor, int32_t offset,
                       const std::string& samples) {
    std::string s;
    // Writes the lowest bytes of v with the most significant first, the module's byte order:
    // put(1500, 2) appends 05 DC.
    auto put = [&s](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(seq, 2);
    put(count, 2);
    put(rate, 2);
    s.push_back(static_cast<char>(type));
    // This filler byte brings the header to 2 + 2 + 2 + 1 + 1 + 4 + 4 = 16 bytes, which is why a
    // reply cut to 15 is refused below.
    s.push_back('\0');
    put(static_cast<uint32_t>(divisor), 4);
    put(static_cast<uint32_t>(offset), 4);
    return s + samples;
}

int Decode(std::string bytes, uint32_t limit, FifoChunk** out = nullptr) {
    // The buffer is static so that the chunk handed out through out can still be read after the
    // return. The next call refills it, so a chunk must be used before Decode is called again.
    static std::vector<uint8_t> keep;
    keep.assign(bytes.begin(), bytes.end());
    FifoChunk* c = nullptr;
    const int r = DLB_DecodeFifoChunk(keep.data(), static_cast<uint32_t>(keep.size()), limit, &c);
    if (out) *out = c;
    return r;
}

// Holds just the fields the time base is tested with, in the host's byte order and with no samples
// behind them; the rest stays zero.
FifoChunk Header(uint16_t seq, uint16_t count, uint16_t rate) {
    FifoChunk c{};
    c.sequence = seq;
    c.count = count;
    c.rate = rate;
    return c;
}

}  // namespace

TEST(FifoChunks, DecodedInPlaceOrRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        // The limit counts sample bytes without the header: 500 samples of two bytes are 1000 and
        // pass a limit of 1000, although the whole reply has 1016 bytes. A want of 1 means
        // refused.
        uint32_t limit;
        int want;
    };
    const std::string two(4, '\x01');
    const Case cases[] = {
        {"two i16", ChunkBytes(1, 2, 10, SMP_I16, 100, 0, two), 1000, 0},
        {"nothing new", ChunkBytes(1, 0, 10, SMP_I16, 100, 0, ""), 1000, 0},
        {"shorter than a header", ChunkBytes(1, 0, 10, SMP_I16, 100, 0, "").substr(0, 15), 1000, 1},
        {"count says 3, two held", ChunkBytes(1, 3, 10, SMP_I16, 100, 0, two), 1000, 1},
        {"count says 1, two held", ChunkBytes(1, 1, 10, SMP_I16, 100, 0, two), 1000, 1},
        {"count that wraps a 32-bit size", ChunkBytes(1, 0xFFFF, 10, SMP_F64, 1, 0, two), 1000, 1},
        {"1000 bytes: the test device's limit", ChunkBytes(1, 500, 10, SMP_I16, 1, 0, std::string(1000, '\0')),
         1000, 0},
        {"801 bytes over the collector's limit", ChunkBytes(1, 801, 10, SMP_U8, 1, 0, std::string(801, '\0')), 800,
         1},
        {"a rate of 0", ChunkBytes(1, 2, 0, SMP_I16, 100, 0, two), 1000, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes, c.limit), c.want) << c.name;
    // A null buffer is refused even though the stated length would hold a header.
    EXPECT_EQ(DLB_DecodeFifoChunk(nullptr, 20, 1000, nullptr), 1);

    // i16 1500 with divisor 100 and offset -500 is 20.0.
    FifoChunk* chunk = nullptr;
    ASSERT_EQ(Decode(ChunkBytes(0xFFFE, 1, 100, SMP_I16, 100, -500, std::string("\x05\xDC", 2)), 1000, &chunk), 0);
    EXPECT_EQ(chunk->sequence, 0xFFFE);
    EXPECT_EQ(chunk->rate, 100);
    EXPECT_EQ(chunk->divisor, 100);
    EXPECT_EQ(chunk->offset, -500);
    double v = 0;
    // The offset is subtracted before scaling: (1500 - (-500)) * 0.01 = 20.0.
    UTL_ConvertSample(0, chunk->type, DLB_ChunkSamples(chunk), 1.0 / chunk->divisor, chunk->offset, &v);
    EXPECT_DOUBLE_EQ(v, 20.0);
}

TEST(FifoChunks, TheTimeBaseFollowsTheSequenceNumbers) {
    const double clear = 5000;
    // The fields are the time due for the next sample, its sequence number and the running count
    // of lost samples. All times are in milliseconds.
    FifoState st{clear, 0, 0};
    double first = 0, step = 0;
    // Sequence 0, ten samples at 100 Hz: clear + 0 .. 90 ms.
    FifoChunk c = Header(0, 10, 100);
    DLB_StampChunk(&st, &c, clear + 95, &first, &step);
    EXPECT_DOUBLE_EQ(first, clear);
    EXPECT_DOUBLE_EQ(step, 10);
    // The next time is the first stamp plus count times step, 10 * 10 ms, and so does not depend
    // on the request time while the two stay close.
    EXPECT_DOUBLE_EQ(st.nextTime, clear + 100);
    EXPECT_EQ(st.nextSeq, 10);
    EXPECT_EQ(st.lost, 0);
    // 15 instead of 10: five lost, the first stamped 50 ms late.
    c = Header(15, 10, 100);
    DLB_StampChunk(&st, &c, clear + 250, &first, &step);
    EXPECT_EQ(st.lost, 5);
    EXPECT_DOUBLE_EQ(first, clear + 150);
    EXPECT_EQ(st.nextSeq, 25);
    // 65534 + 4 wraps to 2, and 2 goes on without a gap.
    st = {clear, 65534, 0};
    // Setting the state anew also put the lost count back to 0, so the check below sees only what
    // the wrap causes.
    c = Header(65534, 4, 100);
    DLB_StampChunk(&st, &c, clear, &first, &step);
    EXPECT_EQ(st.nextSeq, 2);
    c = Header(2, 3, 100);
    DLB_StampChunk(&st, &c, clear, &first, &step);
    EXPECT_EQ(st.lost, 0);
    // The four samples before the wrap took 40 ms, so the time runs on although the number started
    // again.
    EXPECT_DOUBLE_EQ(first, clear + 40);
    // A gap that would put the last sample 1.5 s off the request time: the
    // last sample takes the request time.
    st = {clear, 0, 0};
    c = Header(150, 10, 100);  // last at clear + 1590
    DLB_StampChunk(&st, &c, clear + 90, &first, &step);
    // nextTime - step is the stamp of the last sample. By its number it would be clear + 1590,
    // 1500 ms off the request, so it moves to clear + 90; the first lies nine steps of 10 ms
    // earlier, at clear.
    EXPECT_DOUBLE_EQ(st.nextTime - step, clear + 90);
    EXPECT_DOUBLE_EQ(first, clear);
    // Within a second the gap's time stays.
    st = {clear, 0, 0};
    c = Header(50, 10, 100);  // last at clear + 590
    DLB_StampChunk(&st, &c, clear, &first, &step);
    // The last sample lies 590 ms from the request, under the limit of a second, so the 50 missing
    // samples still count as 500 ms.
    EXPECT_DOUBLE_EQ(first, clear + 500);
}

TEST(FifoChunks, AStormOfSequenceNumbersKeepsTheStampsNearTheClock) {
    FifoState st{0, 0, 0};
    uint32_t prng = 0x1234567;
    double request = 0;
    for (int i = 0; i < 100000; ++i) {
        prng = prng * 1103515245u + 12345u;
        // The middle bits are taken because the low bits of such a generator repeat after a short
        // period. The fixed seed makes each run see the same numbers.
        FifoChunk c = Header(static_cast<uint16_t>(prng >> 8), 5, 1000);
        // Five samples at 1000 Hz last 5 ms, so clock and samples keep pace and only the jumping
        // numbers can pull them apart.
        request += 5;
        double first = 0, step = 0;
        DLB_StampChunk(&st, &c, request, &first, &step);
        ASSERT_LE(std::fabs(st.nextTime - step - request), 1000.0 + 5 * step) << i;
    }
    // The count of lost samples wraps rather than overflowing.
    EXPECT_NE(st.lost, 0);
}

namespace {

// Runs the FIFO device against a simulated module whose first two channels send ramps. SetUp only
// opens the device; a test that reads samples calls Init first, which clears the FIFOs and sets
// the time base.
class FifoDevice : public ::testing::Test {
protected:
    void SetUp() override {
        FifoSignal s;
        s.type = vsim::netmod::kI16;
        s.divisor = 100;
        s.offset = -500;
        s.rate = 100;
        // The ramp gives 0.1 per sample at 100 Hz, so a value tells which sample it came from.
        s.value = [](double ms) { return ms / 100; };
        m.module.SetFifoSignal(0, s);
        // Signal B runs the other way, so mixing up the two channels shows as a wrong sign.
        s.value = [](double ms) { return -ms / 100; };
        m.module.SetFifoSignal(1, s);
        ASSERT_EQ(DEV_BuildSignals(m.get()), 0);
        for (int n = 0; n < NVFIFO_CHANNELS; ++n) m->params[NVFIFO_SIGNAL0 + n].queue = DEV_CreateDataQueue();
        m->link.timeout = 1000;
        ASSERT_EQ(m->ops.OpOpen(m.get()), 0);
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT has ended SetUp early, hence the check.
        if (m.get()) m->ops.OpClose(m.get());
    }
    void Init() {
        DeviceProgress progress{1, 0, nullptr};
        ASSERT_EQ(m->ops.OpInit(m.get(), &progress), 0);
    }
    FifoState State(int ch) {
        FifoState st{};
        // The block holds one array per field, not one record per channel: sixteen 8-byte times
        // from 0, sixteen 2-byte numbers from 128 and sixteen 4-byte lost counts from 160, 224
        // bytes in all. Channel 15 is thus at 120, 158 and 220.
        const auto* b = static_cast<const uint8_t*>(m->params[NVFIFO_STATE].val.blob.data);
        std::memcpy(&st.nextTime, b + 8 * ch, 8);
        std::memcpy(&st.nextSeq, b + 128 + 2 * ch, 2);
        std::memcpy(&st.lost, b + 160 + 4 * ch, 4);
        return st;
    }
    // Taking the points empties the queue, so a second call returns only what later reads have
    // added.
    testkit::QueuedPoints Take(int ch) { return testkit::TakeQueuedPoints(&m->params[NVFIFO_SIGNAL0 + ch]); }

    gen2test::OnLoopback<FifoTestSim> m{NVFIFO_Create};
};

}  // namespace

TEST_F(FifoDevice, TablesAndIdentification) {
    EXPECT_EQ(m->paramCount, NVFIFO_PARAM_COUNT);
    EXPECT_EQ(m->signalCount, 16);
    EXPECT_FALSE(m->signals[1].disabled);
    EXPECT_TRUE(m->signals[2].disabled);
    EXPECT_STREQ(m->params[NVFIFO_RATE0 + 15].suf, L" P");
    EXPECT_EQ(m->params[NVFIFO_RATE0].val.u, 6u);
    EXPECT_EQ(m->params[NVFIFO_STATE].val.blob.len, 224u);
    EXPECT_EQ(m->typeMask, 0x1000010u);
    NVFIFO_Validate(m.get(), 0);
    EXPECT_EQ(m->link.port, 10001);
    // Validate has left port 10001 in the link, so the simulator's own port is put back before the
    // requests below.
    m->link.port = m.module.port();

    wchar_t model[64] = {}, second[64] = {}, fw[64] = {}, serial[64] = {};
    ASSERT_EQ(NVFIFO_Identify(m.get(), model, second, fw, serial), 1);
    EXPECT_STREQ(model, L"NVT7000-FIFO");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(fw, L"1.50");
    vsim::netmod::Gen2Ident other = m.module.Ident();
    other.name = "ZEZ7000";
    m.module.SetIdent(other);
    EXPECT_EQ(NVFIFO_Identify(m.get(), model, nullptr, nullptr, nullptr), 0);
    m.module.SetIdent(m.module.Ident());
    other.name = "NVT7000";
    m.module.SetIdent(other);
    m.module.SetIdentReplySize(49);
    EXPECT_EQ(NVFIFO_Identify(m.get(), nullptr, nullptr, nullptr, nullptr), 0);
    DeviceProgress progress{1, 0, nullptr};
    // Initialisation reports a failed identification as ERROR_FILE_INVALID.
    EXPECT_EQ(m->ops.OpInit(m.get(), &progress), ERROR_FILE_INVALID);
}

// The clear's time is the program clock when the test runs, below a
// millisecond when it runs first: the stamps, sums of 10 ms steps, are then
// exact to far below a microsecond but not to a few units of the last place.
constexpr double kStampToleranceMs = 1e-9;

TEST_F(FifoDevice, SamplesAreStampedFromTheClear) {
    Init();
    EXPECT_EQ(m.module.FifoClears(), 1);
    EXPECT_EQ(m.module.Requests().back().data, std::string("\xFF", 1));
    // Right after the clear, the next time is the stamp the very first sample will get.
    const double clear = State(0).nextTime;
    // At 95 ms the samples due at 0, 10, ... 90 ms are there, which makes ten.
    m.module.AdvanceClock(95);
    ASSERT_EQ(NVFIFO_ReadChannel(m.get(), 0, 0, NVFIFO_SIGNAL0), 0);
    auto p = Take(0);
    ASSERT_EQ(p.t.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(p.t[i], clear + 10.0 * i, kStampToleranceMs);
        EXPECT_NEAR(p.v[i], 0.1 * i, 1e-9);
    }
    EXPECT_NEAR(State(0).nextTime, clear + 100, kStampToleranceMs);
    EXPECT_EQ(State(0).nextSeq, 10);
    // The record's time is that of the next expected sample, while its value is that of the last
    // one received, 0.9 from 90 ms.
    EXPECT_NEAR(m->params[NVFIFO_SIGNAL0].time, clear + 100, kStampToleranceMs);
    EXPECT_NEAR(m->params[NVFIFO_SIGNAL0].val.d, 0.9, 1e-9);

    // Five samples lost at the module: the rest keeps its own times.
    m.module.SkipSamples(0, 5);
    // Samples 10 to 19 fall due in these 100 ms. The first five are skipped, so 15 to 19 arrive,
    // beginning at 150 ms.
    m.module.AdvanceClock(100);
    ASSERT_EQ(NVFIFO_ReadChannel(m.get(), 0, 0, NVFIFO_SIGNAL0), 0);
    p = Take(0);
    ASSERT_EQ(p.t.size(), 5u);
    EXPECT_NEAR(p.t[0], clear + 150, kStampToleranceMs);
    EXPECT_EQ(State(0).lost, 5);

    // Nothing new changes nothing.
    ASSERT_EQ(NVFIFO_ReadChannel(m.get(), 0, 0, NVFIFO_SIGNAL0), 0);
    EXPECT_TRUE(Take(0).t.empty());
    // An empty chunk is a success and leaves the next time where the 20 samples so far, lost ones
    // included, have put it.
    EXPECT_NEAR(State(0).nextTime, clear + 200, kStampToleranceMs);
}

TEST_F(FifoDevice, BadChunksLeaveTheTimeBase) {
    Init();
    const FifoState before = State(0);
    m.module.AdvanceClock(95);
    m.module.LieInCount(0, 3);
    // ERROR_INVALID_FUNCTION is 1, the same value with which the decoder refuses a chunk.
    EXPECT_EQ(NVFIFO_ReadChannel(m.get(), 0, 0, NVFIFO_SIGNAL0), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(m->params[NVFIFO_SIGNAL0].status, 1u);
    EXPECT_EQ(State(0).nextSeq, before.nextSeq);
    // A failed read marks the record's status but gives it the unchanged next time, so the
    // following good chunk goes on from there.
    EXPECT_DOUBLE_EQ(m->params[NVFIFO_SIGNAL0].time, before.nextTime);
    // The fault is limited to one reply so that the storm below is answered normally.
    m.module.SetFault(DLB_CMD_FIFO_READ, FrameFault::Status(0x8001).Times(1));
    EXPECT_EQ(NVFIFO_ReadChannel(m.get(), 0, 0, NVFIFO_SIGNAL0), ERROR_BUSY);
    EXPECT_TRUE(Take(0).t.empty());

    // A storm of made-up numbers: every stamp stays within a second of the clock.
    m.module.StormSequences(0, 20);
    for (int i = 0; i < 20; ++i) {
        m.module.AdvanceClock(50);
        NVFIFO_ReadChannel(m.get(), 0, 0, NVFIFO_SIGNAL0);
    }
    const double now = CLK_NowMs();
    // The bound is wider than the one second of the resynchronisation, as the clock is read after
    // the loop and a chunk's first samples lie before the one that is set to the clock.
    for (double t : Take(0).t) EXPECT_LT(std::fabs(t - now), 1500.0);
}

TEST_F(FifoDevice, OnlyEnabledSignalsAreReadAndADisabledOneQueuesNothing) {
    Init();
    m.module.AdvanceClock(95);
    const size_t before = m.module.Count(DLB_CMD_FIFO_READ);
    double value = 0, time = 0;
    DataQueue* queue = nullptr;
    ASSERT_EQ(NVFIFO_GetSignal(m.get(), 1, 1, &value, &time, &queue), 0);
    // Asking for one signal reads both enabled ones, hence two requests; the fourteen disabled
    // channels cost none.
    EXPECT_EQ(m.module.Count(DLB_CMD_FIFO_READ) - before, 2u);
    EXPECT_EQ(queue, m->params[NVFIFO_SIGNAL0 + 1].queue);
    EXPECT_NEAR(value, -0.9, 1e-9);
    EXPECT_EQ(Take(1).t.size(), 10u);
    // Signals above 15 answer with signal A.
    ASSERT_EQ(NVFIFO_GetSignal(m.get(), 0, 40, &value, nullptr, &queue), 0);
    EXPECT_EQ(queue, m->params[NVFIFO_SIGNAL0].queue);

    // Signal B disabled but asked for directly: value and time, no block.
    m->signals[1].disabled = 1;
    m.module.AdvanceClock(100);
    ASSERT_EQ(NVFIFO_ReadChannel(m.get(), 1, 1, NVFIFO_SIGNAL0 + 1), 0);
    EXPECT_TRUE(Take(1).t.empty());
    // The module's clock stands at 195 ms, so the newest sample is that of 190 ms, -1.9.
    EXPECT_NEAR(m->params[NVFIFO_SIGNAL0 + 1].val.d, -1.9, 1e-9);
}

TEST_F(FifoDevice, RatesByTheirTable) {
    struct Case {
        uint16_t moduleRate;
        uint32_t index;
    };
    // Both ends are clamped: 0 shares index 0 with 1 Hz, and 2000 gets the last index, 9, like
    // 1000.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {30, 5}, {100, 6}, {1000, 9}, {2000, 9}};
    uint16_t rate = 0;
    // The handler refers to rate itself, so each assignment in the loop changes the next answer.
    // The rate travels high byte first, 1000 as 03 E8.
    m.module.On(DLB_CMD_FIFO_RATE, [&rate](const vsim::netmod::Frame&) {
        return Reply::Data(std::string{static_cast<char>(rate >> 8), static_cast<char>(rate)});
    });
    for (const Case& c : cases) {
        rate = c.moduleRate;
        int32_t index = -1;
        double time = 0;
        const double before = CLK_NowMs();
        ASSERT_EQ(NVFIFO_ReadRate(m.get(), 1, 3, &index, &time), 0) << c.moduleRate;
        EXPECT_EQ(index, static_cast<int32_t>(c.index)) << c.moduleRate;
        EXPECT_GE(time, before);
    }
    EXPECT_EQ(m.module.Requests().back().data, std::string("\x03", 1));
    ASSERT_EQ(NVFIFO_Read(m.get(), 3), 0);
    // Channels run from 0 to 15, so 16 is refused.
    EXPECT_EQ(NVFIFO_Read(m.get(), 16), 1);

    // Index 12 sends 1000 Hz and keeps 9.
    ParamValue v{};
    v.u = 12;
    ASSERT_EQ(NVFIFO_Write(m.get(), 2, &v), 0);
    // The request is the channel number followed by the rate in hertz, not by the index: 02, then
    // 03 E8 for 1000.
    EXPECT_EQ(m.module.Requests().back().data, std::string("\x02\x03\xE8", 3));
    EXPECT_EQ(m->params[NVFIFO_RATE0 + 2].val.u, 9u);
    m.module.SetFault(DLB_CMD_FIFO_SETRATE, FrameFault::Status(0x8003));
    v.u = 1;
    EXPECT_EQ(NVFIFO_Write(m.get(), 2, &v), 1);
    // The record takes a new index only when the module accepts it, so the refused 1 leaves 9 in
    // place.
    EXPECT_EQ(m->params[NVFIFO_RATE0 + 2].val.u, 9u);
    m.module.SetFault(DLB_CMD_FIFO_RATE, FrameFault::ShortData(1));
    EXPECT_EQ(NVFIFO_Read(m.get(), 2), 1);
    EXPECT_EQ(m->params[NVFIFO_RATE0 + 2].status, 1u);
}

TEST_F(FifoDevice, ActionsStopTheSoundAndClear) {
    Init();
    // Half a second of samples piles up so that the clear has something to remove.
    m.module.AdvanceClock(500);
    EXPECT_EQ(NVFIFO_Action(m.get(), NVFIFO_ACT_STOPSOUND), 0);
    EXPECT_EQ(m.module.StopSounds(), 1);
    const double before = State(0).nextTime;
    EXPECT_EQ(NVFIFO_Action(m.get(), NVFIFO_ACT_CLEAR), 0);
    // The first of the two clears came from Init.
    EXPECT_EQ(m.module.FifoClears(), 2);
    EXPECT_GE(State(0).nextTime, before);
    EXPECT_LE(m.module.FifoLevel(0), 1u);  // the sample due at the clear itself
    EXPECT_EQ(NVFIFO_Action(m.get(), NVFIFO_ACT_TEST), 0);
    // A refused clear leaves the time base.
    FifoState st{1.0, 7, 3};
    // Channel 0's time is at the start of the block. 1.0 serves as a mark: a clear that took
    // effect would replace it with the current time.
    std::memcpy(m->params[NVFIFO_STATE].val.blob.data, &st.nextTime, 8);
    m.module.SetFault(DLB_CMD_FIFO_CLEAR, FrameFault::Status(0x8006));
    EXPECT_EQ(NVFIFO_ClearFifo(m.get()), ERROR_INVALID_OPERATION);
    EXPECT_DOUBLE_EQ(State(0).nextTime, 1.0);
}

TEST(FifoChunks, RandomRepliesAreDecodedOrRefusedWithinTheirBytes) {
    // Headers made plausible half of the time, so that the length checks
    // and not only the first refusal are reached.
    uint32_t prng = 99;
    auto next = [&prng] { return prng = prng * 1664525u + 1013904223u; };
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        const size_t len = (next() >> 16) % 64;
        std::vector<uint8_t> bytes(len);
        for (auto& b : bytes) b = static_cast<uint8_t>(next() >> 24);
        if (len >= 16 && (i & 1)) {
            const uint8_t type = static_cast<uint8_t>((next() >> 16) % 12);
            // The low two bits of the type give the sample size as a power of two. With 40 bytes
            // and low bits 2, (40 - 16) >> 2 is 6 samples; with 41 bytes one is left over, and the
            // chunk must still be refused.
            const uint16_t count = static_cast<uint16_t>((len - 16) >> (type & 3));
            bytes[2] = static_cast<uint8_t>(count >> 8);
            bytes[3] = static_cast<uint8_t>(count);
            bytes[6] = type;
        }
        FifoChunk* c = nullptr;
        if (DLB_DecodeFifoChunk(bytes.data(), static_cast<uint32_t>(len), 1000, &c) == 0) {
            ++accepted;
            // An accepted chunk has to fill the reply exactly, otherwise the conversion below
            // would read past its end or leave bytes unread.
            ASSERT_EQ(DLB_FIFO_HEADER + (static_cast<size_t>(c->count) << (c->type & 3)), len);
            // A reply has at most 63 bytes, so at most 47 one-byte samples follow the header and
            // 64 places are enough.
            double v[64];
            UTL_ConvertSamples(c->count, c->type, DLB_ChunkSamples(c), 1.0, 0.0, v);
        }
        for (int component : {0, 1}) {
            ItemList* list = component ? DLB_NewCompLogList() : DLB_NewLogList();
            const uint16_t first = len >= 2 ? static_cast<uint16_t>((bytes[0] << 8) | bytes[1]) : 0;
            const int r = DLB_TakeLogChunk(list, component, bytes.data(), static_cast<uint32_t>(len), first, 8);
            // No bytes at all is no reply (an empty vector holds no buffer).
            if (bytes.empty()) EXPECT_EQ(r, ERROR_INVALID_HANDLE);
            else EXPECT_TRUE(r == 0 || r == 1 || r == 2) << r;
            // A refused log reply must not leave part of its entries in the list.
            if (r == 1) {
                EXPECT_EQ(LST_Count(list), 0u);
            }
            DLB_FreeList(&list);
        }
    }
    // Makes sure that enough replies got past the checks; otherwise the test could pass without
    // converting a single sample.
    EXPECT_GT(accepted, 100);
}
