// The DT8852 sound level meter: the BCD levels and the stream scan on bytes
// of the test's own, the levels' time stamps, then the driver against the
// simulated meter: identification by listening, levels reaching the queue,
// settings followed from the stream and changed by key bytes, a disabled
// signal, and a meter that falls silent.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/meters/dt8852.h"
#include "drivers/meters/lab_meter_fixture.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/meters/dt8852_model.h"
#include "testdrivers/probe_driver.h"

namespace {

// Position 5 has no name here: STATUS is 4 and T_EVENT is set to 6. CreateFollowsTheTables expects
// the label at 5 to be empty.
enum { LEVEL = 0, MODE, FILTER, RANGE, STATUS, T_EVENT = 6, T_THREAD, PARAM_COUNT };

std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

TEST(Dt8852Bcd, DigitsHighNibbleFirst) {
    struct Case {
        std::vector<uint8_t> bytes;
        int valid;
        uint32_t value;
    };
    // Each nibble is one decimal digit: 0x06 0x52 reads 0, 6, 5, 2 and gives 652. A single nibble
    // above 9, such as the A in 0x5A, rejects the whole number. One to three bytes are tried.
    const Case cases[] = {
        {Bytes({0x06, 0x52}), 1, 652},  {Bytes({0x99, 0x99}), 1, 9999}, {Bytes({0x00, 0x00}), 1, 0},
        {Bytes({0x13, 0x00}), 1, 1300}, {Bytes({0x06, 0x5A}), 0, 0},    {Bytes({0xA0, 0x00}), 0, 0},
        {Bytes({0x12}), 1, 12},         {Bytes({0x12, 0x34, 0x56}), 1, 123456},
    };
    for (const Case& c : cases) {
        // 77 is none of the expected values, so a write to the output on a rejected number would
        // show.
        uint32_t value = 77;
        EXPECT_EQ(DT8852_DecodeBcd(c.bytes.data(), c.bytes.size(), &value), c.valid);
        EXPECT_EQ(value, c.valid ? c.value : 77u) << "an invalid number leaves the output";
    }
}

// Levels in tenths of a dB, as the stream carries them.
struct Scanned {
    std::vector<uint32_t> levels;
    // Each of these is -1 when the scanned bytes carried no such setting, which keeps "not seen"
    // apart from the valid setting 0.
    int mode, filter, range;
    // Number of bytes the scan is finished with. Those from this position on must be put in front
    // of the next bytes received.
    size_t keep;
};
Scanned Scan(const std::vector<uint8_t>& bytes) {
    auto pass = std::make_unique<Dt8852Pass>();
    Scanned s;
    s.keep = DT8852_Scan(bytes.data(), bytes.size(), pass.get());
    for (size_t i = 0; i < pass->count; ++i) s.levels.push_back(pass->levels[i]);
    s.mode = pass->mode;
    s.filter = pass->filter;
    s.range = pass->range;
    return s;
}

// A level takes six bytes: A5 0D, two BCD bytes, then A5 0C. A weighting takes three, a filter or
// range setting two, and the clock five. An incomplete message at the end is left for the next
// scan, while noise and unknown types are passed over.
TEST(Dt8852Stream, MessagesOfABurst) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> levels;
        int mode, filter, range;
        size_t keep;
    };
    // In the clock case the bytes A5 0D 01 belong to the clock and must not be taken for the start
    // of a level. In the case without closing bytes the scan drops only A5 0D and looks again from
    // the third byte, which is how it finds the weighting A5 1C 00 inside. A lone A5 at the end is
    // not consumed, since it may begin a message.
    const Case cases[] = {
        {"a level", Bytes({0xA5, 0x0D, 0x06, 0x52, 0xA5, 0x0C}), {652}, -1, -1, -1, 6},
        {"a nibble above 9", Bytes({0xA5, 0x0D, 0x06, 0x5A, 0xA5, 0x0C}), {}, -1, -1, -1, 6},
        {"weighting C", Bytes({0xA5, 0x1C, 0x00}), {}, 1, -1, -1, 3},
        {"weighting waiting for its third byte", Bytes({0xA5, 0x1C}), {}, -1, -1, -1, 0},
        {"slow, then range 80-130", Bytes({0xA5, 0x03, 0xA5, 0x4C}), {}, -1, 1, 3, 4},
        {"the last of two settings counts", Bytes({0xA5, 0x02, 0xA5, 0x03, 0xA5, 0x30, 0xA5, 0x4B}), {}, -1, 1, 2, 8},
        {"level cut after its fourth byte", Bytes({0xA5, 0x1B, 0x00, 0xA5, 0x0D, 0x06, 0x52}), {}, 0, -1, -1, 3},
        {"clock and status skipped", Bytes({0xA5, 0x06, 0xA5, 0x0D, 0x01, 0xA5, 0x0E, 0xA5, 0x40}), {}, -1, -1, 0, 9},
        {"clock cut", Bytes({0xA5, 0x06, 0x12, 0x30}), {}, -1, -1, -1, 0},
        {"noise and an unknown type", Bytes({0x00, 0x31, 0xA5, 0x77, 0xA5, 0x0D, 0x01, 0x00, 0xA5, 0x0C}), {100}, -1, -1,
         -1, 10},
        {"a level without its closing bytes", Bytes({0xA5, 0x0D, 0xA5, 0x1C, 0x00, 0x00}), {}, 1, -1, -1, 6},
        {"a lone marker", Bytes({0x11, 0xA5}), {}, -1, -1, -1, 1},
        {"no marker", Bytes({0x11, 0x22, 0x33}), {}, -1, -1, -1, 3},
        {"nothing", Bytes({}), {}, -1, -1, -1, 0},
    };
    for (const Case& c : cases) {
        const Scanned s = Scan(c.bytes);
        EXPECT_EQ(s.levels, c.levels) << c.name;
        EXPECT_EQ(s.mode, c.mode) << c.name;
        EXPECT_EQ(s.filter, c.filter) << c.name;
        EXPECT_EQ(s.range, c.range) << c.name;
        EXPECT_EQ(s.keep, c.keep) << c.name;
    }
}

TEST(Dt8852Stream, ACutLevelIsDecodedOnceWithTheNextBytes) {
    std::vector<uint8_t> first = Bytes({0xA5, 0x02, 0xA5, 0x0D, 0x07, 0x01});
    const Scanned a = Scan(first);
    EXPECT_TRUE(a.levels.empty());
    // The setting A5 02 is done with; the four bytes of the cut level are not.
    ASSERT_EQ(a.keep, 2u);
    std::vector<uint8_t> second(first.begin() + static_cast<long>(a.keep), first.end());
    // The first two bytes close the cut level, giving 701, and the other six are a whole level,
    // 702. All twelve bytes are then consumed.
    for (int b : {0xA5, 0x0C, 0xA5, 0x0D, 0x07, 0x02, 0xA5, 0x0C}) second.push_back(static_cast<uint8_t>(b));
    const Scanned b = Scan(second);
    EXPECT_EQ(b.levels, (std::vector<uint32_t>{701, 702}));
    EXPECT_EQ(b.keep, second.size());
}

TEST(Dt8852Stream, AtMostFiveHundredLevelsAPass) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 502; ++i)
        for (int b : {0xA5, 0x0D, 0x05, 0x00, 0xA5, 0x0C}) bytes.push_back(static_cast<uint8_t>(b));
    auto pass = std::make_unique<Dt8852Pass>();
    // Of the 3012 bytes 3000 are consumed. The last two levels are neither decoded nor lost,
    // because the returned position stops in front of them.
    EXPECT_EQ(DT8852_Scan(bytes.data(), bytes.size(), pass.get()), 500u * 6u) << "the rest waits for the next pass";
    EXPECT_EQ(pass->count, 500u);
}

TEST(Dt8852Stream, LevelsAreTimedByTheRing) {
    double items[10];
    RingBuffer ring;
    RBUF_Init(&ring, items, 10, 100);
    double times[3];
    // Three levels between 1000 and 1080 are 80 / 3 = 26.667 ms apart, and the last falls on the
    // end of the pass.
    DT8852_TimeLevels(&ring, 1000.0, 1080.0, 3, times);
    // Evenly spread raw times; the ring predicts the third from the first two.
    EXPECT_NEAR(times[0], 1026.667, 1e-3);
    EXPECT_NEAR(times[1], 1053.333, 1e-3);
    EXPECT_NEAR(times[2], 1080.0, 1e-9);
    EXPECT_EQ(RBUF_Count(&ring), 3u);
    // An uneven pass: the predictions follow the earlier pace, not the lump.
    DT8852_TimeLevels(&ring, 1080.0, 1100.0, 2, times);
    // Spread evenly, this pass would start at 1090. The ring holds to the earlier pace instead:
    // 1080 + 26.667 = 1106.667, even though that lies beyond the end of the pass.
    EXPECT_NEAR(times[0], 1106.667, 1e-3) << "the first two passes' pace";
    EXPECT_GT(times[1], times[0]);
}

class Dt8852Test : public labmeters::StreamMeterTest {
protected:
    void SetUp() override {
        StreamMeterTest::SetUp();
        // With false the port stays closed after Start, so each test that needs the stream opens
        // it, either directly or through DEV_Init.
        Start(vsim::meters::Dt8852Model(), DT8852_Create, false);
        sim->Set("period_ms", 20);
    }
};

TEST_F(Dt8852Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 0);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_MULTIMETER));
    EXPECT_EQ(dev->selfTimed, 1u);
    EXPECT_EQ(dev->link.inQueue, 2000u);
    EXPECT_EQ(dev->link.timeout, 2000u);
    // The level is kept with one decimal, matching the tenths of a dB in the stream.
    EXPECT_EQ(Param(LEVEL).flags, static_cast<uint32_t>(DPF_FIFO | DPF_SIGNAL | 0x200 | DPF_MAKEDECIMALS(1)));
    EXPECT_EQ(Param(5).label[0], L'\0');
    DeviceInfo info;
    ASSERT_EQ(dev->ops.OpInfo(nullptr, &info), 1);
    EXPECT_EQ(info.typeMask, static_cast<uint32_t>(DEVT_CONVERTER));
    EXPECT_EQ(dev->ops.OpRead(dev, STATUS), 1);
    EXPECT_EQ(Write(STATUS, 1), 1);
}

TEST_F(Dt8852Test, IdentifiesByListening) {
    // Only the port is opened and DEV_Init is left out, so identification is tried on its own.
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t model[64], serial[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, serial), 1);
    EXPECT_STREQ(model, L"DT8852");
    EXPECT_STREQ(serial, L"n/a");
    EXPECT_TRUE(sim->Received().empty()) << "nothing is sent";
    // The order matters: stop the stream, let the simulator finish, then discard what has already
    // arrived. Levels still waiting in the port would identify the meter once more.
    sim->Set("streaming", 0);
    sim->WaitIdle(3000);
    COM_DrainPort(&dev->link);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    COM_CloseLinkPort(&dev->link);
}

TEST_F(Dt8852Test, LevelsAndSettingsFollowTheStream) {
    sim->Set("weighting", 1);
    sim->Set("range", 2);
    sim->Set("level_db", 71.4);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    // Three queued levels show that the stream is being read, so the settings can be checked next.
    ASSERT_TRUE(WaitFor([&] { return Queued(LEVEL) >= 3; }));
    EXPECT_EQ(DRV_PeekWord(&Param(MODE)), 1u);
    EXPECT_EQ(DRV_PeekWord(&Param(RANGE)), 2u);
    EXPECT_EQ(DRV_PeekWord(&Param(FILTER)), 0u);
    sim->Set("bad_bcd", 3);
    sim->Set("split_at", 3);
    // The simulator counts bad_bcd down as it sends spoilt levels, so 0 means that all three are
    // out.
    ASSERT_TRUE(WaitFor([&] { return sim->Int("bad_bcd") == 0; }));
    const long bursts = sim->Int("bursts");
    // Five more bursts let good levels follow the spoilt ones; the status must then return to 0
    // before the value is read.
    ASSERT_TRUE(WaitFor([&] { return sim->Int("bursts") >= bursts + 5; }));
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekStatus(&Param(LEVEL)) == 0; }));
    double value = 0;
    DataQueue* fifo = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, &fifo), 0);
    EXPECT_DOUBLE_EQ(value, 71.4);
    EXPECT_EQ(fifo, dev->params[LEVEL].queue);
    // The driver is shut down before the queue is emptied, so the blocks are counted after its
    // work has ended. The call goes straight to the driver, which is why the flag is cleared by
    // hand below.
    EXPECT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    dev->initialised = 0;

    std::vector<DataBlock> blocks = TakeBlocks(LEVEL);
    size_t points = 0;
    double previous = 0;
    for (DataBlock& b : blocks) {
        for (uint32_t i = 0; i < b.count; ++i, ++points) {
            EXPECT_DOUBLE_EQ(b.values[i], 71.4) << "spoilt levels are dropped";
            // A time may step back by less than 50 ms, because the ring's predictions can run
            // ahead of the next pass.
            EXPECT_GT(b.times[i], previous - 50.0) << "times go forward (within the ring's smoothing)";
            previous = b.times[i];
        }
        // Blocks taken from the queue belong to the test, which has to free each one.
        DEV_FreeDataBlock(&b);
    }
    // Every burst but the three spoilt ones gave its level.
    EXPECT_GE(points + 3, static_cast<size_t>(bursts + 5) / 2);
}

TEST_F(Dt8852Test, KeyBytesChangeASettingUntilTheStreamShowsIt) {
    sim->Set("weighting", 1);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekWord(&Param(MODE)) == 1; }));
    EXPECT_EQ(Write(MODE, 0), 0);
    // No wait is needed here: the write returns after the meter has changed, and the parameter
    // already shows the new weighting.
    EXPECT_EQ(sim->Int("weighting"), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(MODE)), 0u);
    EXPECT_EQ(sim->Keys(), std::string(1, '\x99'));
    // The range goes round its four: two presses from auto to 50-100.
    EXPECT_EQ(Write(RANGE, 2), 0);
    EXPECT_EQ(sim->Int("range"), 2);
    // The first key byte belongs to the weighting change above, so it is skipped.
    EXPECT_EQ(sim->Keys().substr(1), std::string("\x88\x88"));
    EXPECT_EQ(Write(FILTER, 1), 0);
    EXPECT_EQ(sim->Int("slow"), 1);
    EXPECT_EQ(Write(FILTER, 1), 0);
    // One press for the weighting, two for the range and one for the filter make four; the
    // repeated filter write adds none.
    EXPECT_EQ(sim->KeyCount(), 4u) << "a setting already shown sends nothing";
}

TEST_F(Dt8852Test, AMeterThatDoesNotFollowIsGivenUpOnQuietly) {
    drvtest::TimeScale scale(0.1);
    sim->Set("weighting", 1);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekWord(&Param(MODE)) == 1; }));
    // A meter that stopped sending never shows the new weighting.
    sim->Set("streaming", 0);
    const double t0 = DRV_NowMs();
    EXPECT_EQ(Write(MODE, 0), 0) << "the time-out is not reported";
    const double took = DRV_NowMs() - t0;
    // The limit is passed through DRV_Ms so that it follows the time scale set above, while the
    // extra 1000 ms below is unscaled slack for a slow machine.
    EXPECT_GE(took, DRV_Ms(5000));
    EXPECT_LT(took, DRV_Ms(5000) + 1000);
    EXPECT_GE(sim->KeyCount(), 2u);
    // 5000 / 200 gives 25 intervals, and with the press at the start that makes 26. The lower
    // bound of 2 only asks that the key is repeated.
    EXPECT_LE(sim->KeyCount(), 26u) << "one press every 200 ms";
    // The parameter keeps what the stream last showed, not the value that was asked for.
    EXPECT_EQ(DRV_PeekWord(&Param(MODE)), 1u);
}

TEST_F(Dt8852Test, DisabledLevelStillFollowsTheSettings) {
    ASSERT_GE(dev->signalCount, 1);
    // The signal is disabled before DEV_Init, so no level can be queued ahead of it.
    dev->signals[0].disabled = 1;
    sim->Set("level_db", 80.0);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    const long bursts = sim->Int("bursts");
    // Levels must really have been sent first, or an empty queue would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return sim->Int("bursts") >= bursts + 5; }));
    sim->Set("slow", 1);
    // The filter change arrives in the same stream, which shows that it is still being read while
    // its levels are ignored.
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekWord(&Param(FILTER)) == 1; }));
    EXPECT_EQ(Queued(LEVEL), 0u);
    EXPECT_EQ(DRV_PeekValue(&Param(LEVEL)), 0.0) << "the level is not updated";
}

TEST_F(Dt8852Test, SilenceEndsTheReaderAndReportsTheDevice) {
    // The shared fixture makes the check. It is given the records LEVEL to STATUS, without the
    // unnamed position 5 and the two T_ entries, and T_THREAD separately.
    ExpectSilenceEndsTheReader(LEVEL, T_THREAD, {LEVEL, MODE, FILTER, RANGE, STATUS});
}

}  // namespace
