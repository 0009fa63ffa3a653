// The TM917 thermometer: frames checked and decoded on bytes of the test's
// own, the stream scan, then the driver against the simulated thermometer:
// identification by listening, temperatures reaching the queue with their
// frame rate, frames without a reading, a disabled signal, and a
// thermometer that falls silent.
#include <gtest/gtest.h>

#include <cstring>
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
#include "drivers/meters/lab_meter_fixture.h"
#include "drivers/meters/tm917.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/meters/tm917_model.h"
#include "testdrivers/probe_driver.h"

namespace {

// Exercises the TM917 thermometer's frame check, decoder and stream scan on bytes built here, then
// the driver fed by a simulated thermometer that sends frames unasked. The pure tests go from a
// single frame to a stream holding several. In the driver tests the fixture creates the device; a
// test sets up the simulator, initiates the device and polls until the reader thread has
// delivered, because frames arrive at their own pace. Results come out three ways: the last value
// in a parameter, blocks in its queue, and the measured frame rate. The index names must keep the
// order of the driver's parameter table.
enum { TEMPERATURE = 0, FREQUENCY, T_EVENT, T_THREAD, PARAM_COUNT };

// Builds a 16-byte frame: STX at 0, kind at 1-2, unit at 3-4, sign at 5, decimal point at 6, eight
// digits at 7-14 and CR at 15. The positions hold only if digits has exactly eight characters.
std::string Frame(const char* unit, char sign, char point, const char* digits, const char* kind = "41") {
    return std::string("\x02") + kind + unit + sign + point + digits + "\r";
}

TEST(Tm917Frames, DecodedInCelsius) {
    struct Case {
        std::string frame;
        int valid, reading;
        double celsius;
    };
    // The point digit counts decimals: 00002345 with '2' is 23.45, and sign '1' makes it negative.
    // Unit 02 is Fahrenheit, so 77.00 gives (77 - 32) * 5 / 9 = 25. Point '7' is taken as no
    // decimals. Valid and reading are separate: a frame may be well formed yet hold no number,
    // whereas a wrong kind, a wrong last byte or a length of 15 fails the check itself.
    const Case cases[] = {
        {Frame("01", '0', '2', "00002345"), 1, 1, 23.45},
        {Frame("01", '1', '2', "00002345"), 1, 1, -23.45},
        {Frame("02", '0', '2', "00007700"), 1, 1, 25.0},
        {Frame("01", '0', '3', "00012345"), 1, 1, 12.345},
        {Frame("01", '0', '1', "00000215"), 1, 1, 21.5},
        {Frame("01", '0', '0', "00000021"), 1, 1, 21.0},
        {Frame("01", '0', '7', "00000021"), 1, 1, 21.0},
        {Frame("01", '0', '2', "\x18\x18\x18\x18\x18\x18\x18\x18"), 1, 0, 0},
        {Frame("01", '0', '2', "0000\x19" "000"), 1, 0, 0},
        {Frame("01", '0', '2', "00002X45"), 1, 0, 0},  // garbled behind its first digits: no reading of them
        {Frame("01", '0', '2', "0000234 "), 1, 0, 0},
        {Frame("01", '0', '2', "00002345", "42"), 0, 0, 0},
        {Frame("01", '0', '2', "00002345").substr(0, 15) + "X", 0, 0, 0},
        {Frame("01", '0', '2', "00002345").substr(0, 15), 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The check writes into the frame, so it gets a copy and the case keeps its text for the
        // messages.
        std::vector<uint8_t> bytes(c.frame.begin(), c.frame.end());
        ASSERT_EQ(TM917_CheckFrame(bytes.data(), bytes.size()), c.valid) << c.frame;
        if (!c.valid) continue;
        EXPECT_EQ(bytes[15], 0) << "the CR becomes a NUL";
        double t = -1;
        EXPECT_EQ(TM917_DecodeFrame(bytes.data(), &t), c.reading) << c.frame;
        if (c.reading) {
            EXPECT_NEAR(t, c.celsius, 1e-9) << c.frame;
        }
    }
}

TEST(Tm917Frames, ScanSkipsOtherFramesAndKeepsACutOne) {
    const std::string good = Frame("01", '0', '2', "00002000");
    // Two stray STX bytes, a frame of kind 42, a good frame, one without a reading, another good
    // one and nine bytes of a cut one: 2 + 4 * 16 + 9 = 75 bytes, so the scan must ask to keep
    // from 66.
    std::string stream = "\x02\x02" + Frame("01", '0', '2', "00002345", "42") + good +
                         Frame("01", '0', '2', "\x18\x18\x18\x18\x18\x18\x18\x18") + good + good.substr(0, 9);
    std::vector<uint8_t> bytes(stream.begin(), stream.end());
    double values[8];
    size_t count = 0, noReading = 0;
    const size_t keep = TM917_Scan(bytes.data(), bytes.size(), values, 8, &count, &noReading);
    ASSERT_EQ(count, 2u);
    EXPECT_DOUBLE_EQ(values[0], 20.0);
    EXPECT_DOUBLE_EQ(values[1], 20.0);
    EXPECT_EQ(noReading, 1u);
    EXPECT_EQ(keep, bytes.size() - 9) << "the cut frame waits for its rest";
    // Bytes with no STX are used up whole, so the result is the full size 2. The count left at 2
    // by the first scan must be set back to 0.
    std::vector<uint8_t> none = {'a', 'b'};
    EXPECT_EQ(TM917_Scan(none.data(), none.size(), values, 8, &count, &noReading), 2u);
    EXPECT_EQ(count, 0u);
}

class Tm917Test : public labmeters::StreamMeterTest {
protected:
    void SetUp() override {
        StreamMeterTest::SetUp();
        Start(vsim::meters::Tm917Model(), TM917_Create, false);
        // One frame per 40 ms is 1000 / 40 = 25 a second, the rate the frequency test expects.
        sim->Set("period_ms", 40);
    }
};

TEST_F(Tm917Test, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_THERMOMETER));
    EXPECT_EQ(dev->selfTimed, 1u);
    EXPECT_EQ(dev->link.inQueue, 1600u);
    EXPECT_EQ(dev->link.timeout, 3000u);
    EXPECT_EQ(dev->interval, 500);
    // Index 2 is the event record, which has no read of its own, and the temperature cannot be
    // written; both are answered with 1.
    EXPECT_EQ(dev->ops.OpRead(dev, 2), 1);
    EXPECT_EQ(Write(TEMPERATURE, 1), 1);
}

TEST_F(Tm917Test, IdentifiesByListening) {
    // No initiation runs here, so the test opens and closes the port around the identification
    // itself.
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t model[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"TM917");
    // The thermometer talks unasked, and identifying it must not send a byte.
    EXPECT_TRUE(sim->Received().empty());
    sim->Set("other_frames", 1000);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0) << "frames of another kind";
    EXPECT_EQ(dev->id[0], L'\0');
    COM_CloseLinkPort(&dev->link);
}

TEST_F(Tm917Test, TemperaturesAndFrameRate) {
    sim->Set("celsius", -5.25);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return Queued(TEMPERATURE) >= 3; }));
    // Thirty more frames, about 1.2 s, give the rate time to settle before it is compared.
    const long started = sim->Int("frames");
    ASSERT_TRUE(WaitFor([&] { return sim->Int("frames") >= started + 30; }));
    EXPECT_NEAR(DRV_PeekValue(&Param(FREQUENCY)), 25.0, 8.0) << "a frame every 40 ms";
    // A counted run of frames between two pauses, one of them cut in two
    // and one without a reading.
    const auto pause = [&] {
        sim->Set("streaming", 0);
        ASSERT_TRUE(sim->WaitIdle(3000));
        // An idle simulator has sent its last byte, but the reader thread may still be decoding
        // it; the 200 ms let it finish, so that the counts on both sides agree.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    pause();
    // Empties the queue of earlier points, which would spoil the count below. Whoever takes blocks
    // has to free them.
    for (DataBlock& b : TakeBlocks(TEMPERATURE)) DEV_FreeDataBlock(&b);
    const long frames = sim->Int("frames");
    sim->Set("split_at", 7);
    sim->Set("no_reading", 1);
    sim->Set("streaming", 1);
    ASSERT_TRUE(WaitFor([&] { return sim->Int("frames") >= frames + 25; }));
    pause();
    const long sent = sim->Int("frames") - frames;
    double value = 0;
    DataQueue* fifo = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, &fifo), 0);
    EXPECT_NEAR(value, -5.25, 1e-9);
    EXPECT_EQ(fifo, dev->params[TEMPERATURE].queue);
    EXPECT_EQ(dev->ops.OpRead(dev, FREQUENCY), 0);
    size_t points = 0;
    // Kept outside the block loop, so times must rise from one block to the next as well as within
    // a block.
    double previous = 0;
    for (DataBlock& b : TakeBlocks(TEMPERATURE)) {
        for (uint32_t i = 0; i < b.count; ++i, ++points) {
            EXPECT_NEAR(b.values[i], -5.25, 1e-9);
            EXPECT_GT(b.times[i], previous);
            previous = b.times[i];
        }
        DEV_FreeDataBlock(&b);
    }
    EXPECT_EQ(points, static_cast<size_t>(sent - 1)) << "every frame but the one without a reading";
}

TEST_F(Tm917Test, ADisabledSignalStillShowsTheTemperature) {
    dev->signals[0].disabled = 1;
    sim->Set("celsius", 30.5);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekValue(&Param(TEMPERATURE)) == 30.5; }));
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekValue(&Param(FREQUENCY)) > 0; }));
    // Checked last: by now frames have been decoded and a rate computed, so an empty queue means
    // the points were held back, not that none had come.
    EXPECT_EQ(Queued(TEMPERATURE), 0u);
}

TEST_F(Tm917Test, AFrameEveryFewHundredMillisecondsKeepsTheReaderAlive) {
    // A hundred passes of about a millisecond see no frame between two of
    // these: that is no silence.
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    sim->Set("period_ms", 300);
    ASSERT_TRUE(WaitFor([&] { return Queued(TEMPERATURE) >= 1; }));
    // Drops what came at the faster pace, so the five points awaited next arrive 300 ms apart.
    for (DataBlock& b : TakeBlocks(TEMPERATURE)) DEV_FreeDataBlock(&b);
    ASSERT_TRUE(WaitFor([&] { return Queued(TEMPERATURE) >= 5; }, 5000));
    // A thread handle is signalled once its thread ends, so a timeout on a zero wait means the
    // reader still runs.
    EXPECT_EQ(WaitForSingleObject(DEV_GetHandleParam(&dev->params[T_THREAD]), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
}

TEST_F(Tm917Test, SilenceEndsTheReaderAndReportsTheDevice) {
    ExpectSilenceEndsTheReader(TEMPERATURE, T_THREAD, {TEMPERATURE, FREQUENCY});
}

}  // namespace
