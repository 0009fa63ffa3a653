// DUNOK03, the internal test device's text frames: the frame check, the
// scaling and the times rebuilt from the device's counter on bytes of the
// test's own, the rate over the last cycles, then against the simulated
// device through the framework's initiation: identification by three
// frames, the scaled samples in the signal's queue, the rate, the raw
// command byte, a disabled signal and a silent device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/signals.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/dunok.h"
#include "drivers/hash/stream_test_util.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/hash/hash_models.h"
#include "testdrivers/probe_driver.h"

namespace {

using Points = std::vector<std::pair<double, double>>;

// One cycle's bytes decoded at now: the points and where the kept bytes start.
Points Decode(const std::string& bytes, Dunok03Decoder& d, double now, double multiplier = 1, double offset = 0,
              size_t* keepFrom = nullptr) {
    // The decoder object belongs to the caller because it carries the time of the last frame from
    // one call to the next. Tests of a single cycle pass a fresh one; the drift test passes the
    // same one throughout.
    Points out;
    const uint32_t room = static_cast<uint32_t>(bytes.size() / DUNOK03_FRAME_BYTES);
    size_t keep = 0;
    if (!room) {
        // Fewer bytes than one frame leave no room for a point, so the decoder gets a null block
        // and must return 0, yet still set the offset of the bytes to keep.
        EXPECT_EQ(DUNOK03_TakeFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d, multiplier,
                                     offset, now, nullptr, &keep),
                  0u);
    } else {
        DataBlock block{};
        EXPECT_EQ(DEV_NewDataBlock(room, &block), 0);
        const uint32_t n = DUNOK03_TakeFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d,
                                              multiplier, offset, now, &block, &keep);
        for (uint32_t i = 0; i < n; ++i) out.emplace_back(block.values[i], block.times[i]);
        DEV_FreeDataBlock(&block);
    }
    if (keepFrom) *keepFrom = keep;
    return out;
}

// The verdict is the frame's length, 10, when '#' and CR stand in their places; the digits between
// are not part of the check. Reading a number stops at the first character that is no hexadecimal
// digit: "#12345G78" gives the counter 0x12 and the sample 0x345, and the counter "0G" gives 0.
TEST(Dunok03Frames, CheckCounterAndSample) {
    struct Case {
        std::string bytes;
        long verdict;
        uint32_t counter, raw;
    } cases[] = {
        {"#00ABCDEF\r", 10, 0, 0xABCDEF},   {"#ffabcdef\r", 10, 255, 0xABCDEF}, {"#0G123456\r", 10, 0, 0x123456},
        {"#12345G78\r", 10, 0x12, 0x345},   {"#00ABCDEF\n", DRV_FRAME_BAD, 0, 0}, {"#00ABC", DRV_FRAME_MORE, 0, 0},
        {"X00ABCDEF\r", DRV_FRAME_BAD, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto* b = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(DUNOK03_CheckFrame(b, c.bytes.size(), nullptr), c.verdict);
        // Counter and sample are read without a length, so they may be asked for only once the
        // check has found a whole frame.
        if (c.verdict == 10) {
            EXPECT_EQ(DUNOK03_FrameCounter(b), c.counter);
            EXPECT_EQ(DUNOK03_FrameRaw(b), c.raw);
        }
    }
}

// A sample is raw * multiplier + offset: 0x10 is 16, and 16 * 2 + 1 = 33. The newest frame takes
// the cycle's time and the earlier ones go back by the counter's difference in milliseconds,
// modulo 256: from 0xFA to 0x03 is 9, so 991 comes before 1000.
TEST(Dunok03Frames, ScaledAndTimedByTheDeviceCounter) {
    struct Case {
        const char* name;
        std::string bytes;
        double multiplier, offset;
        Points points;
        size_t keepFrom;
    } cases[] = {
        {"scaled, 5 ms apart", "#00000010\r#05000020\r", 2, 1, {{33, 995}, {65, 1000}}, 20},
        {"counter wraps", "#FA000001\r#03000002\r", 1, 0, {{1, 991}, {2, 1000}}, 20},
        {"junk and a half frame", "xx#0A000003\r#0B00", 1, 0, {{3, 1000}}, 12},
        {"LF before CR is no frame", "#00ABCDEF\n\r#01000001\r", 1, 0, {{1, 1000}}, 21},
        {"no frame", "#00ABC", 1, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A decoder that had already seen a block would time the next one from it and not from the
        // 1000 passed in.
        Dunok03Decoder d;
        size_t keep = 0;
        EXPECT_EQ(Decode(c.bytes, d, 1000, c.multiplier, c.offset, &keep), c.points);
        // A broken frame is skipped, while one that may still be completed is kept. "xx" and a
        // whole frame make 12 bytes, so the half frame behind them starts the next cycle's bytes.
        EXPECT_EQ(keep, c.keepFrom);
    }
}

TEST(Dunok03Frames, BlocksFollowEachOtherByTheCounterUntilTheClockDrifts) {
    Dunok03Decoder d;
    auto points = Decode("#F0000001\r", d, 5000);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].second, 5000) << "the first block takes the clock";
    // The next block continues by the counter (0xF0 to 0x0A: 26 ms), though
    // the clock says 20 ms passed.
    points = Decode("#00000002\r#0A000003\r", d, 5020);
    ASSERT_EQ(points.size(), 2u);
    // The counter runs from 240 over 256 to 10, which is 26 ms after 5000. The first frame of the
    // block, at counter 0, lies 16 ms after it.
    EXPECT_EQ(points[1].second, 5026);
    EXPECT_EQ(points[0].second, 5016);
    // 99 ms apart is kept, 100 is pulled to the clock, either way.
    points = Decode("#14000004\r", d, 5036 - 99);
    // Counter 0x14 is 10 ms after 0x0A, which gives 5036. The clock says 4937, 99 ms away, so the
    // counter's time stands.
    EXPECT_EQ(points[0].second, 5036);
    points = Decode("#1E000005\r", d, 5046 + 100);
    // The counter would give 5046 and the clock says 5146. At a distance of 100 ms the clock wins,
    // and later blocks count on from there.
    EXPECT_EQ(points[0].second, 5146);
    points = Decode("#28000006\r", d, 5156 - 100);
    // The counter would give 5156, but the clock stands 100 ms behind it and pulls the block back
    // to 5056. This is earlier than the previous block's 5146, so times may step back at such a
    // correction.
    EXPECT_EQ(points[0].second, 5056);
}

TEST(Dunok03Frames, RateOverTheLastFifteenCycles) {
    Dunok03Decoder d;
    // The rate is the frames of all cycles in the ring over their total time: 8 in 80 ms are 100 a
    // second, and the empty cycle that follows halves it to 8 in 160 ms.
    EXPECT_DOUBLE_EQ(DUNOK03_CloseCycle(d, 8, 80), 100.0);
    EXPECT_DOUBLE_EQ(DUNOK03_CloseCycle(d, 0, 80), 50.0);
    for (int i = 0; i < 13; ++i) DUNOK03_CloseCycle(d, 0, 80);
    EXPECT_EQ(d.cycles, DUNOK03_RING);
    // Two cycles and the loop's 13 have filled the 15 places, so this one takes the place of the
    // first and its 8 frames. What is left is 12 frames in 15 * 80 = 1200 ms, or 10 a second.
    EXPECT_DOUBLE_EQ(DUNOK03_CloseCycle(d, 12, 80), 12 / 1.2) << "the first cycle has left the ring";
    for (int i = 0; i < 15; ++i) DUNOK03_CloseCycle(d, 0, 0);
    // The 15 cycles before it have emptied the ring of both frames and time, so without a special
    // case this would divide 5 by zero.
    EXPECT_EQ(DUNOK03_CloseCycle(d, 5, 0), 0.0) << "no time: no rate";
}

// ---- Against the simulated device --------------------------------------------------------

class Dunok03Test : public hashtest::StreamTest {
protected:
    Dunok03Test() : StreamTest("DUNOK03", DUNOK03_Create) {}
    // Hides the base's method to fill in this device's signal parameter. The blocks it returns are
    // popped from the queue, and the caller has to free them.
    std::vector<DataBlock> Blocks() { return StreamTest::Blocks(DUNOK03_SIGNAL); }
};

TEST_F(Dunok03Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, DUNOK03_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 1);
    EXPECT_STREQ(dev->actions[0].label, L"Make command");
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->selfTimed, 1u);
    const CommLink& l = dev->link;
    EXPECT_EQ(l.baud, 57600u);
    EXPECT_EQ(l.timeout, 2000u);
    EXPECT_EQ(l.terminator, 13u);
    EXPECT_EQ(l.inQueue, 30000u);
    EXPECT_EQ(l.outQueue, 512u);
    EXPECT_EQ(l.allowed[0], 0xFFFFFFFFu);
    const uint32_t flags[8] = {0x400003, 0x400003, 0x3, 0x400110, 0x1, 0x2003, DPF_INTERNAL, DPF_INTERNAL};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Param(i).flags, flags[i]) << i;
    EXPECT_EQ(Param(DUNOK03_MULTIPLIER).val.d, 1.0);
    EXPECT_EQ(Param(DUNOK03_COMMAND_BYTE).guit, static_cast<uint32_t>(DPK_HEX));
    EXPECT_EQ(Param(DUNOK03_COMMAND_BYTE).max.u, 255u);
    EXPECT_STREQ(static_cast<const wchar_t*>(Param(DUNOK03_UNIT).val.blob.data), L"mV");
    EXPECT_STREQ(Param(DUNOK03_FREQUENCY).unit, L"S/s");
    DeviceInfo info{};
    ASSERT_EQ(DUNOK03_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"DUNOK03");
    EXPECT_STREQ(info.version, L"2.4");
    EXPECT_STREQ(info.category, L"TAVO_INTERNAL");
    EXPECT_STREQ(info.description, L"");
    EXPECT_EQ(dev->ops.OpWrite(dev, DUNOK03_MULTIPLIER, nullptr), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK03_MULTIPLIER), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK03_FREQUENCY), 0);
    // The device has one action, with index 0, so 1 lies past the end and returns 0.
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(DUNOK03_Create(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DUNOK03_Identify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Validation gives the signal the unit, cut to seven characters.
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_STREQ(Param(DUNOK03_SIGNAL).unit, L"mV");
    ParamRecord& unit = dev->params[DUNOK03_UNIT];
    // The parameter owns its text, so the old one is released before the pointer is replaced;
    // wcsdup allocates the new one in a way that std::free can release later.
    std::free(unit.val.blob.data);
    unit.val.blob.data = wcsdup(L"Millivolts");
    // The length is in bytes and includes the terminator: 10 letters and one zero.
    unit.val.blob.len = static_cast<uint32_t>(11 * sizeof(wchar_t));
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_STREQ(Param(DUNOK03_SIGNAL).unit, L"Millivo");
}

TEST_F(Dunok03Test, IdentifiesByThreeFrames) {
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t model[64], serial[64];
    // Listening may begin in the middle of a frame. Even if 9 of the 40 bytes belong to a frame
    // that was cut, 31 are left, enough for three whole ones.
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, serial), 1);
    EXPECT_STREQ(model, L"DUNOK03");
    EXPECT_STREQ(serial, L"n/a");
    EXPECT_EQ(sim->Get("commands"), 0);
    const auto records = LogRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()[4], "r") << "the 40 bytes are logged as read";
    // Frames without their CR: no three frames in the forty bytes.
    sim->Set("bad_ends", 1e9);
    // The '#' and the digits still arrive, so this shows that the CR is required too. The identity
    // from the first call has to be cleared again.
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    sim->Set("bad_ends", 0);
    sim->Set("lower_case", 1);
    // The same device must be found when it writes its digits in lower case.
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    sim->Set("streaming", 0);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    COM_CloseLinkPort(&dev->link);
    EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), ERROR_FILE_INVALID);
}

TEST_F(Dunok03Test, ScaledSamplesTimedByTheCounterAndTheRate) {
    dev->params[DUNOK03_MULTIPLIER].val.d = 2;
    dev->params[DUNOK03_OFFSET].val.d = 1;
    sim->Set("raw", 100);
    // Frames step the counter by 10, so from 200 it reaches 250 and then wraps to 4, early enough
    // for the first points to cover the wrap.
    sim->Set("counter_start", 200);
    const double t0 = CLK_NowMs();
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    // The unit's own 100 frames a second set the pace, so this waits only
    // until the queue is past the counter's wrap (56 frames from 200) and the
    // rate's ring of cycles is whole. (Shortening the reader's cycles would
    // leave most of them without a frame: the unit would read as silent.)
    const auto ready = [&] {
        DataQueueUse use(&dev->params[DUNOK03_SIGNAL]);
        const double rate = DRV_PeekValue(&Param(DUNOK03_FREQUENCY));
        // The queue is tested before its points are counted, since it can be absent. The rate
        // needs a check of its own, as it settles only while the ring fills with cycles.
        return use.queue() && DEV_CountQueuedPoints(use.queue()) > 100 && rate > 70 && rate < 130;
    };
    for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ready());
    size_t count = 0;
    double previous = 0;
    for (DataBlock& b : Blocks()) {
        for (uint32_t i = 0; i < b.count; ++i) {
            // 100 * 2 + 1 = 201.
            EXPECT_EQ(b.values[i], 201.0);
            // 100 frames a second: the counter steps by 10 ms, across its wrap.
            if (i > 0) {
                // Within a block the spacing comes from the counter alone and is exact, also from
                // 250 to 4, where the difference is taken modulo 256.
                EXPECT_DOUBLE_EQ(b.times[i] - b.times[i - 1], 10.0);
            }
            if (count > 0) {
                // From one block to the next only the order is checked, because a start that is
                // pulled to the clock would make the gap differ from 10 ms.
                EXPECT_GT(b.times[i], previous);
            }
            EXPECT_GE(b.times[i], t0 - 100);
            previous = b.times[i];
            ++count;
        }
        DEV_FreeDataBlock(&b);
    }
    EXPECT_GT(count, 100u);
    EXPECT_NEAR(DRV_PeekValue(&Param(DUNOK03_FREQUENCY)), 100.0, 30.0);
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK03_SIGNAL), 0);
    double value = 0;
    DataQueue* fifo = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, &fifo), 0);
    EXPECT_EQ(value, 201.0);
    EXPECT_EQ(fifo, dev->params[DUNOK03_SIGNAL].queue);
    // The raw command byte.
    dev->params[DUNOK03_COMMAND_BYTE].val.u = 0x1B;
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    // The byte reaches the simulated device some time after OpAction has returned, so the test
    // waits for it, up to 1 s.
    for (int i = 0; i < 100 && sim->Get("commands") < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sim->Get("commands"), 1);
    // The value goes out as one raw byte, 0x1B, and not as its digits in text.
    EXPECT_EQ(sim->Get("last_command"), 0x1B);
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u) << "a stop is no failure";
}

TEST_F(Dunok03Test, DamagedFramesAndADisabledSignal) {
    dev->signals[0].disabled = 1;
    sim->Set("raw", 7);
    sim->Set("bad_hex", 5);
    sim->Set("junk_bytes", 4);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    // Long enough for about six of the reader's 80 ms cycles.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The queue stays empty because the signal is disabled, while the value below shows that
    // frames were still decoded in spite of the junk and the damaged ones.
    EXPECT_TRUE(Blocks().empty());
    EXPECT_EQ(DRV_PeekValue(&Param(DUNOK03_SIGNAL)), 7.0);
}

TEST_F(Dunok03Test, SilentDeviceShowsStatusTwoAfterAWholeRing) {
    // The 80 ms between cycles pass in 8.
    const drvtest::TimeScale fast(0.1);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    // Gives the reader some cycles with frames first, so that the rate has to fall to zero from a
    // running stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim->Set("streaming", 0);
    bool quiet = false;
    for (int i = 0; i < 300 && !quiet; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The rate reaches zero only when the last cycle with a frame has left the ring: 15 cycles
        // of 8 ms, about 120 ms at this time scale.
        quiet = DRV_PeekValue(&Param(DUNOK03_FREQUENCY)) == 0.0;
    }
    EXPECT_TRUE(quiet);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Silence is reported by the read of the signal alone. The rate still reads as 0, a success,
    // because zero frames a second is a valid result.
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK03_SIGNAL), 2);
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK03_FREQUENCY), 0);
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u) << "silence does not end this reader";
}

}  // namespace
