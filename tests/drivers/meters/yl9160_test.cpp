// The YL9160 diode-array detector: frames decoded and applied on bytes of
// the test's own, the time base of the data frames; then against the
// simulated detector on loopback: initiation with its requests in order,
// the absorbance points, writes, rejected frames, and a detector that hangs
// up in the middle of a frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/meters/stream_device_test.h"
#include "drivers/meters/yl9160.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/meters/yl9160_sim.h"

namespace {

using meterstest::WaitFor;
using vsim::meters::Yl9160Frame;

// The count is given apart from the values so that a frame can claim more or fewer than it
// carries, as with 201 and a single value. By default the frame goes from the detector, 0x20, to
// the station, 0x00. Values past the 200th are dropped, since the loop stops there.
std::string Frame(uint32_t cmd, uint32_t count, std::vector<float> values, uint32_t start = 0,
                  const char* destination = "0x00") {
    Yl9160Frame f;
    f.cmd = cmd;
    f.count = count;
    f.start = start;
    f.source = "0x20";
    f.destination = destination;
    for (size_t i = 0; i < values.size() && i < 200; ++i) f.values[i] = values[i];
    return vsim::meters::EncodeYl9160(f);
}

// YL9160_ParseFrame is given no length, so the bytes must be a whole frame, such as Frame returns.
int Parse(const std::string& bytes, Yl9160Status* st) {
    return YL9160_ParseFrame(reinterpret_cast<const uint8_t*>(bytes.data()), st);
}

// The device is created but never connected. Frames go straight through the parser into its
// records, so these tests need neither a network nor the simulator running.
class Yl9160FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev = DEV_Create(YL9160_Create);
        ASSERT_NE(dev, nullptr);
        ASSERT_EQ(dev->signalCount, 8);
    }
    void TearDown() override { DEV_Free(dev); }
    int Apply(const std::string& bytes) {
        Yl9160Status st{};
        const int r = Parse(bytes, &st);
        // A frame is applied only after it parsed with 0, so a refused one can't reach the
        // records.
        if (r == 0) YL9160_ApplyFrame(dev, &st);
        return r;
    }
    DeviceContext* dev = nullptr;
};

TEST_F(Yl9160FrameTest, RepliesReachTheirRecordsAndBadFramesNone) {
    // The detector sends absorbance units and the record holds thousandths: 0.25 becomes 250. The
    // values chosen are exact in binary, so they can be compared without a tolerance.
    EXPECT_EQ(Apply(Frame(50, 8, {0.25f, 0.5f, 0, 0, 0, 0, 0, -0.125f})), 0);
    EXPECT_DOUBLE_EQ(dev->params[YL9160_ABSORBANCE].val.d, 250.0) << "the record holds mAU";
    EXPECT_DOUBLE_EQ(dev->params[YL9160_ABSORBANCE + 7].val.d, -125.0);

    // Counts that can't be right in themselves, above 200 or below the start, give
    // YL9160_TOO_MANY. A count too small for its command, or a foreign destination, gives
    // ERROR_INVALID_DATA. The value 9 would show up as 9000 in the record if such a frame were
    // applied.
    struct Rejected {
        const char* what;
        std::string frame;
        int result;
    } rejected[] = {
        {"another destination", Frame(50, 8, {9}, 0, "0x20"), ERROR_INVALID_DATA},
        {"201 values", Frame(50, 201, {9}), YL9160_TOO_MANY},
        {"a count below its start", Frame(50, 3, {9}, 5), YL9160_TOO_MANY},
        {"seven absorbances", Frame(50, 7, {9}), ERROR_INVALID_DATA},
        {"a short read-all", Frame(38, 18, {9}), ERROR_INVALID_DATA},
        {"a short settings reply", Frame(40, 44, {9}), ERROR_INVALID_DATA},
        {"a short status", Frame(91, 27, {9}), ERROR_INVALID_DATA},
    };
    for (const Rejected& r : rejected) {
        EXPECT_EQ(Apply(r.frame), r.result) << r.what;
        EXPECT_DOUBLE_EQ(dev->params[YL9160_ABSORBANCE].val.d, 250.0) << r.what;
    }
    EXPECT_EQ(Apply(Frame(92, 0, {})), 0) << "an unknown command is taken and changes nothing";
    // Command 93 is refused for its count of 300, although an unknown command with a fitting
    // count, like 92 above, is accepted.
    EXPECT_EQ(Apply(Frame(93, 300, {})), YL9160_TOO_MANY);

    // One array serves both long replies, since the count passed to Frame decides how much is
    // valid. With 19, the last value used is the firmware at index 18.
    std::vector<float> all(45, 0);
    all[2] = 120;    // deuterium minutes
    all[3] = 30;     // tungsten minutes
    all[4] = 2;      // warming
    all[5] = 1;
    all[17] = 18;    // running
    all[18] = 1.5f;  // firmware
    EXPECT_EQ(Apply(Frame(38, 19, all)), 0);
    EXPECT_EQ(dev->params[YL9160_DEUTERIUM].val.u, 2u);
    EXPECT_EQ(dev->params[YL9160_TUNGSTEN].val.u, 1u);
    // The detector counts lamp time in minutes and the records hold hours: 120 becomes 2 and 30
    // becomes 0.5.
    EXPECT_DOUBLE_EQ(dev->params[YL9160_DEUTERIUM_TIME].val.d, 2.0);
    EXPECT_DOUBLE_EQ(dev->params[YL9160_TUNGSTEN_TIME].val.d, 0.5);
    EXPECT_EQ(dev->params[YL9160_STATUS].val.u, 18u);

    std::fill(all.begin(), all.end(), 0.0f);
    all[24] = 2.5f;
    all[25] = 1;
    // The eight wavelengths fill indices 26 to 33, each with a value of its own, so a shift by one
    // would show: the last must read 207. The sampling frequency follows at 34.
    for (int i = 0; i < 8; ++i) all[26 + i] = 200.0f + i;
    all[34] = 4;
    all[35] = 1;
    all[37] = 600;
    EXPECT_EQ(Apply(Frame(40, 45, all)), 0);
    EXPECT_DOUBLE_EQ(dev->params[YL9160_RESPONSE].val.d, 2.5);
    EXPECT_EQ(dev->params[YL9160_FILTER_TYPE].val.u, 1u);
    EXPECT_DOUBLE_EQ(dev->params[YL9160_WAVELENGTH + 7].val.d, 207.0);
    EXPECT_EQ(dev->params[YL9160_FREQUENCY].val.u, 4u);
    EXPECT_EQ(dev->params[YL9160_REFERENCE].val.u, 1u);
    EXPECT_DOUBLE_EQ(dev->params[YL9160_REF_WL].val.d, 600.0);
    EXPECT_EQ(Apply(Frame(88, 1, {33})), 0);
    EXPECT_EQ(dev->params[YL9160_STATUS].val.u, 33u);
    // The second value is the tungsten lamp's time, again in minutes: 90 becomes 1.5 hours.
    EXPECT_EQ(Apply(Frame(61, 2, {0, 90})), 0);
    EXPECT_DOUBLE_EQ(dev->params[YL9160_TUNGSTEN_TIME].val.d, 1.5);
}

TEST(Yl9160Frames, RequestsCarryTheirValuesAsSingles) {
    // The array is left unset on purpose of the last check: the value after the two given must be
    // 0, so YL9160_BuildFrame has to fill the rest of the frame itself.
    uint8_t bytes[YL9160_FRAME_SIZE];
    const float values[2] = {1, 254};
    YL9160_BuildFrame(bytes, 59, values, 2);
    const Yl9160Frame f = vsim::meters::DecodeYl9160(std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
    EXPECT_EQ(f.cmd, 59u);
    EXPECT_EQ(f.count, 2u);
    EXPECT_EQ(f.start, 0u);
    EXPECT_EQ(f.source, "0x00");
    EXPECT_EQ(f.destination, "0x20");
    EXPECT_EQ(f.values[0], 1.0f);
    EXPECT_EQ(f.values[1], 254.0f);
    EXPECT_EQ(f.values[2], 0.0f);
}

// The next sample is due one period after the last, and the due time is kept while the frame
// arrives near it. At 100 ms, a frame 50 ms late arrives at 1150 and is stamped 1100; one 120 ms
// late arrives at 1220 and is stamped 1220. Being early by more than a period moves the time base
// too. Fast rates get more room than their period: at 20 ms a delay of 100 ms is still tolerated.
TEST(Yl9160Frames, DataFramesKeepTheirPaceUnlessTheyStrayAPeriod) {
    struct Case {
        uint32_t index;
        double late;
        bool reanchored;
    } cases[] = {
        {2, 300, true}, {2, 50, false}, {2, 99, false}, {2, 120, true}, {0, 100, false},  // 20 ms rate: 120 ms
        {0, 120, true}, {2, -150, true}, {9, 5000, false},
    };
    for (const Case& c : cases) {
        // The periods are written out for the three rate indices in the table, 0, 2 and 9. Another
        // index in a new case would be taken for 20000 ms.
        const double period = c.index == 0 ? 20 : c.index == 2 ? 100 : 20000;
        const double now = 1000 + period + c.late;
        EXPECT_DOUBLE_EQ(YL9160_NextSampleTime(1000, c.index, now), c.reanchored ? now : 1000 + period)
            << "rate " << c.index << ", " << c.late << " ms late";
    }
}

// ---- Against the simulated detector ----------------------------------------------------

class Yl9160DeviceTest : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        sim = std::make_unique<vsim::meters::Yl9160Sim>();
        // Port 0 lets the system choose a free port, so the real number can be read only after the
        // start.
        ASSERT_TRUE(sim->Start("127.0.0.1", 0));
        dev = DEV_Create(YL9160_Create);
        ASSERT_NE(dev, nullptr);
        std::wcscpy(dev->link.host, L"127.0.0.1");
        dev->link.port = sim->port();
        sim->SetWarmMs(0);
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    void Initiate() { meterstest::Initiate(dev); }
    void Deinitiate() { meterstest::Deinitiate(dev); }
    // Counting leaves the points in the queue, so the number keeps rising while the detector
    // streams unless a block is popped.
    uint32_t Points(int channel) { return DEV_CountQueuedPoints(dev->params[YL9160_ABSORBANCE + channel].queue); }
    std::unique_ptr<vsim::meters::Yl9160Sim> sim;
};

TEST_F(Yl9160DeviceTest, InitiationSendsItsRequestsInOrderAndStreams) {
    // Channels 0 and 2 are switched on with different values and channel 1 is left off, which
    // shows both that channels aren't mixed up and that a disabled one stays empty.
    dev->signals[0].disabled = 0;
    dev->signals[2].disabled = 0;
    sim->SetAbsorbance(0, [](double) { return 0.5; });
    sim->SetAbsorbance(2, [](double) { return -0.25; });
    Initiate();
    EXPECT_STREQ(DEV_GetFirmware(dev), L"1.23");
    const std::vector<uint32_t> expected = {38, 48, 58, 55, 56, 19, 57, 12, 14, 15, 17, 38, 48};
    std::vector<uint32_t> commands = sim->Commands();
    ASSERT_GE(commands.size(), expected.size());
    // More requests may follow once the detector runs, so just the opening sequence is compared.
    commands.resize(expected.size());
    EXPECT_EQ(commands, expected);
    const auto requests = sim->Requests();
    // Command 48 both stops and starts the detector: value 3 stops it before the settings are
    // sent, and 0 starts it after them.
    EXPECT_EQ(requests[1].values[0], 3.0f) << "stop first";
    EXPECT_EQ(requests[2].values[0], 2.0f) << "10 a second";
    EXPECT_EQ(requests[6].count, 8u);
    EXPECT_EQ(requests[6].values[1], 254.0f);
    EXPECT_EQ(requests[12].values[0], 0.0f) << "then start";

    ASSERT_TRUE(WaitFor([&] { return Points(0) >= 3 && Points(2) >= 3; }));
    EXPECT_EQ(Points(1), 0u) << "a disabled channel gets no points";
    DataBlock block{};
    // A popped block belongs to the caller, so it is freed below. The queue carries the detector's
    // own 0.5, while the record beside it holds 500.
    ASSERT_EQ(DEV_PopDataBlock(dev->params[YL9160_ABSORBANCE].queue, &block), 1);
    EXPECT_DOUBLE_EQ(block.values[0], 0.5) << "the point as the detector sent it";
    DEV_FreeDataBlock(&block);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&dev->params[YL9160_ABSORBANCE]), 500.0);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&dev->params[YL9160_ABSORBANCE + 2]), -250.0);
    EXPECT_GT(DRV_PeekWord(&dev->params[YL9160_PACKETS]), 0u);
    EXPECT_EQ(DRV_PeekWord(&dev->params[YL9160_STATUS]), 18u);

    // Frames the network cuts in two are put together again.
    const uint32_t whole = Points(2);
    sim->NextFrames({.splitAt = 500}, 4);
    // Six new points are more than the four cut frames, so the reader must also have found its
    // place in the whole frames after them.
    ASSERT_TRUE(WaitFor([&] { return Points(2) >= whole + 6; }));
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&dev->params[YL9160_ABSORBANCE + 2]), -250.0);

    // Frames for another station change nothing.
    sim->NextFrames({.wrongDestination = true}, 1000);
    // The value changes together with the address. A frame taken by mistake would move the record
    // from 500 to 750.
    sim->SetAbsorbance(0, [](double) { return 0.75; });
    // Frames sent before the change get time to arrive before the points are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint32_t before = Points(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(Points(0), before + 1) << "a frame already under way at most";
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&dev->params[YL9160_ABSORBANCE]), 500.0);
    Deinitiate();
    // The stop goes out as a frame without an answer: the detector takes it
    // when it reads it.
    EXPECT_TRUE(WaitFor([&] { return !sim->Running(); }));
}

TEST_F(Yl9160DeviceTest, WritesAndActionsSendTheirFrames) {
    // The connection is opened without initiation, so no setup requests come first and the
    // simulator's first request is the first write below.
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    struct Case {
        int index;
        double value;
        uint32_t cmd;
        std::vector<float> values;
    } writes[] = {
        {YL9160_FREQUENCY, 4, 58, {4}},       {YL9160_RESPONSE, 2.5, 55, {2.5f}},
        {YL9160_FILTER_TYPE, 1, 56, {1}},     {YL9160_HALF_WIDTH, 3, 19, {3}},
        {YL9160_WAVELENGTH + 1, 260.7, 57, {214, 260, 280, 313, 365, 436, 546, 795}},
        {YL9160_REF_WL, 600.9, 59, {0, 600}}, {YL9160_REFERENCE, 1, 59, {1, 600}},
        {YL9160_DEUTERIUM, 1, 15, {}},        {YL9160_TUNGSTEN, 0, 18, {}},
    };
    size_t n = 0;
    for (const Case& w : writes) {
        ASSERT_EQ(Write(w.index, w.value), 0) << w.index;
        // Two cases send command 59, so the lambda counts the earlier cases with the same command.
        // For the second the wait is for 1 + 1 = 2 frames; waiting for one would be met at once by
        // the first case's frame.
        ASSERT_TRUE(sim->WaitForCommand(w.cmd, 1 + [&] {
            size_t k = 0;
            for (const Case& earlier : writes) {
                if (&earlier == &w) break;
                if (earlier.cmd == w.cmd) ++k;
            }
            return k;
        }())) << w.index;
        const Yl9160Frame f = sim->Requests()[n++];
        EXPECT_EQ(f.cmd, w.cmd);
        EXPECT_EQ(f.count, w.values.size()) << w.index;
        for (size_t i = 0; i < w.values.size(); ++i) EXPECT_EQ(f.values[i], w.values[i]) << w.index << " " << i;
    }
    EXPECT_EQ(Write(YL9160_STATUS, 1), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, YL9160_ACT_AUTOZERO), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, YL9160_ACT_SET_ERROR), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, YL9160_ACT_SHUTTER_ON), 0);
    // Command 11 comes from the last of the three actions, so once it has arrived the two before
    // it are in the log as well, at n and n + 1.
    ASSERT_TRUE(sim->WaitForCommand(11));
    const auto requests = sim->Requests();
    EXPECT_EQ(requests[n].cmd, 78u);
    EXPECT_EQ(requests[n].values[0], 1.0f);
    EXPECT_EQ(requests[n + 1].cmd, 80u);
    EXPECT_EQ(requests[n + 1].values[0], 3.0f);
    double value = 0;
    // The channels run from 0 to 7, so 8 is the first one out of range.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 8, &value, nullptr, nullptr), ERROR_INVALID_DATA);
    EXPECT_EQ(dev->ops.OpRead(dev, 13), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, 14), 1);
    dev->link.port = 7;
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_EQ(dev->link.port, 1004) << "the port is fixed";
    dev->ops.OpClose(dev);
    EXPECT_EQ(Write(YL9160_FREQUENCY, 1), ERROR_INVALID_HANDLE) << "no connection, no settings";
}

TEST_F(Yl9160DeviceTest, ADetectorThatHangsUpMidFrameIsReported) {
    // The shortened times last as long as this object, which is to the end of the test.
    drvtest::TimeScale scale(0.01);
    dev->signals[0].disabled = 0;
    Initiate();
    // Points must be flowing first, so that the break falls into a running stream and not into the
    // connection's start.
    ASSERT_TRUE(WaitFor([&] { return Points(0) >= 2; }));
    sim->NextFrames({.splitAt = 300});
    sim->Hangup();
    EXPECT_TRUE(WaitFor([&] { return COM_GetErrors(&dev->link) == 10000; }));
    Deinitiate();
}

TEST_F(Yl9160DeviceTest, NoDetectorNoDevice) {
    sim->Stop();
    EXPECT_EQ(dev->ops.OpOpen(dev), 998);
    // Closing must also work after an open that failed.
    dev->ops.OpClose(dev);
}

}  // namespace
