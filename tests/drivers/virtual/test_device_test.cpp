// The test device: the play-file reader on exported and odd files, the
// playback against the run clock (pause, resume, time scale, the file's
// ends), the collector and pump stand-ins, and the set-points it sends to the
// simulated digital source on a pty.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/virtual/test_device.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/digital_source_sim.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"

namespace {

using testkit::MessageWindow;

struct Point {
    double t, v;
    bool operator==(const Point& o) const { return t == o.t && v == o.v; }
};

std::vector<Point> Read(const std::string& bytes, double scale = 1.0, int* result = nullptr) {
    TwoColumnData d{};
    const int r = TSTD_ReadTextBytes(bytes.data(), bytes.size(), &d, scale);
    if (result) *result = r;
    std::vector<Point> out;
    for (uint32_t i = 0; i < d.count; ++i) out.push_back({d.times[i], d.values[i]});
    TSTD_FreeTextFile(&d);
    return out;
}

TEST(TestDeviceFile, ExportedFileAndOddLines) {
    // The export's comment line, its column headings (a point 0, 0), data.
    EXPECT_EQ(Read("# exported\r\nTime [min]\tSignal [mV]\r\n0.000000000000\t1.500000000000\r\n"
                   "0.500000000000\t2.500000000000\r\n"),
              (std::vector<Point>{{0, 0}, {0, 1.5}, {0.5, 2.5}}));
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Point> points;
    };
    const std::string longCell(140, '7');
    const Case cases[] = {
        {"empty lines skipped", "\n1\t2\n\r\n3\t4\n", {{1, 2}, {3, 4}}},
        {"last line without its end loses its value", "1\t2\n3\t4", {{1, 2}, {3, 0}}},
        {"a line without a tab", "5\n", {{5, 0}}},
        {"neither tab nor line end", "5", {{0, 0}}},
        {"text cells read 0", "abc\tdef\n2\txyz\n", {{0, 0}, {2, 0}}},
        {"further columns ignored", "1\t2\t3\t4\n", {{1, 2}}},
        {"comma stops the number", "1,5\t2,5\n", {{1, 2}}},
        {"numbers stop at the first odd character", "1.5e1x\t-2.25 mV\n", {{15, -2.25}}},
        {"a long line is read as pieces", longCell + "\t1\n", {{0, 0}, {7777777777777.0, 1}}},
        {"non-rising times are kept as read", "2\t1\n1\t2\n3\t3\n", {{2, 1}, {1, 2}, {3, 3}}},
        {"empty file", "", {}},
        {"comments only", "#a\n#b\n", {}},
    };
    for (const Case& c : cases) {
        int r = -1;
        EXPECT_EQ(Read(c.bytes, 1.0, &r), c.points) << c.name;
        EXPECT_EQ(r, 0) << c.name;
    }
    // The time scale stretches the file's minutes.
    EXPECT_EQ(Read("1\t2\n3\t4\n", 2.0), (std::vector<Point>{{2, 2}, {6, 4}}));
}

TEST(TestDeviceFile, MissingFileLeavesTheDataAsTheyWere) {
    vtest::TempDir tmp;
    TwoColumnData d{};
    ASSERT_EQ(TSTD_ReadTextBytes("1\t2\n", 4, &d, 1), 0);
    EXPECT_EQ(TSTD_ReadTextFile(tmp.wfile(L"nothing.txt").c_str(), &d, 1), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(d.count, 1u);
    EXPECT_EQ(d.values[0], 2);
    vtest::WriteFileBytes(tmp.file("play.txt"), "0\t5\r\n1\t6\r\n");
    ASSERT_EQ(TSTD_ReadTextFile(tmp.wfile(L"play.txt").c_str(), &d, 1), 0);
    ASSERT_EQ(d.count, 2u);
    EXPECT_EQ(d.values[1], 6);
    TSTD_FreeTextFile(&d);
    EXPECT_EQ(d.count, 0u);
}

double g_now = 0;
double FakeNow() { return g_now; }

// The playback's clock running a hundred times as fast as the program's from
// g_fastOrigin on: the station's timer jobs stay as they are, each one
// finding a hundred times the points due.
double g_fastOrigin = 0;
double FastNow() { return g_fastOrigin + (CLK_NowMs() - g_fastOrigin) * 100; }

class TestDeviceTest : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The settle pause after the source's identification and the output
        // thread's pace are rule waits.
        DRV_SetTimeScale(0.01);
        dev = DEV_Create(TSTD_Create);
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override {
        TSTD_SetClock(nullptr);
        if (dev) {
            if (dev->initialised) DEV_Deinit(dev, nullptr);
            else dev->ops.OpDeinit(dev, nullptr);
            if (attached) DEV_DetachDataQueue(&dev->params[TSTD_SIGNAL]);
        }
        DriverFixture::TearDown();
    }
    void UseFile(const std::string& bytes) {
        vtest::WriteFileBytes(tmp.file("play.txt"), bytes);
        const std::wstring path = tmp.wfile(L"play.txt");
        ParamValue v{};
        v.blob.len = static_cast<uint32_t>((path.size() + 1) * sizeof(wchar_t));
        v.blob.data = const_cast<wchar_t*>(path.c_str());
        ASSERT_EQ(DEV_SetParamValue(dev, TSTD_PATH, &v), 0);
    }
    // Runs the playback on the fake clock; the points it pushed.
    std::vector<Point> PlayUntil(double now) {
        g_now = now;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr), 0);
        std::vector<Point> got;
        DataBlock b{};
        while (DEV_PopDataBlock(dev->params[TSTD_SIGNAL].queue, &b)) {
            for (uint32_t k = 0; k < b.count; ++k) got.push_back({b.times[k], b.values[k]});
            DEV_FreeDataBlock(&b);
        }
        return got;
    }
    void StartFakeClock() {
        g_now = 1000000;
        TSTD_SetClock(FakeNow);
        ASSERT_NE(DEV_AttachDataQueue(&dev->params[TSTD_SIGNAL]), nullptr);
        attached = true;
    }
    uint32_t& U(int index) { return dev->params[index].val.u; }
    double& D(int index) { return dev->params[index].val.d; }

    bool attached = false;
};

TEST_F(TestDeviceTest, DescribesItsTables) {
    DeviceInfo info{};
    ASSERT_EQ(TSTD_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"TEST-DEVICE");
    EXPECT_STREQ(info.version, L"3.2");
    EXPECT_EQ(info.typeMask, 0x3000009u);
    EXPECT_NE(std::wstring(info.description).find(L"\"Two-columns text file\""), std::wstring::npos);
    EXPECT_EQ(dev->paramCount, 34);
    EXPECT_EQ(dev->actionCount, 10);
    EXPECT_STREQ(dev->actions[9].suf, L" 2");
    EXPECT_EQ(dev->link.type, COML_SERIAL);
    EXPECT_EQ(dev->link.terminator, 13u);
    EXPECT_EQ(dev->minInterval, 5);
    EXPECT_EQ(dev->color, 255u);
    EXPECT_EQ(dev->params[TSTD_SETFLOW].flags, 0x2030A8u);
    EXPECT_EQ(dev->params[TSTD_DECIMALS].max.u, 6u);
    EXPECT_EQ(D(TSTD_RATE), 10.0);
    ASSERT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->params[TSTD_PUMP].guit, static_cast<uint32_t>(DPK_SWITCH));
    // Quantity, unit and decimals of the signal come from their records.
    U(TSTD_DECIMALS) = 5;
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_STREQ(dev->params[TSTD_SIGNAL].quant, L"voltage");
    EXPECT_EQ(DPF_GETDECIMALS(dev->params[TSTD_SIGNAL].flags), 5u);
    EXPECT_EQ(dev->params[TSTD_SIGNAL].flags & ~DPF_DECIMALS, 0x110u);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_SPECTRUM, 0), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_SPECTRUM | DEVE_QUERY, 0), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_LAMPS, 1), 0);
}

TEST_F(TestDeviceTest, PlaybackFollowsTheRunClock) {
    // Ten minutes rising by 10 a minute; played times 2 plus 1.
    std::string file = "# test\nTime\tValue\n";
    for (int m = 0; m <= 10; ++m) file += std::to_string(m) + "\t" + std::to_string(10 * m) + "\n";
    UseFile(file);
    D(TSTD_MULTIPLIER) = 2;
    D(TSTD_OFFSET) = 1;
    StartFakeClock();
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    ASSERT_EQ(TSTD_GetState(dev)->file.count, 12u);

    // The first job delivers one point at once; before the run the file's
    // first value is held.
    auto pts = PlayUntil(1000000);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0], (Point{1000000, 1}));
    pts = PlayUntil(1000350);  // 10 Hz: three more points
    EXPECT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts.back().t, 1000300);

    const double start = 1000300;
    TSTD_ClockStart(dev, start);
    EXPECT_EQ(U(TSTD_PUMP), 1u);
    pts = PlayUntil(start + 60000);
    ASSERT_EQ(pts.size(), 600u);
    EXPECT_NEAR(pts.back().v, 10 * 2 + 1, 1e-9);
    EXPECT_NEAR(pts[299].v, 5 * 2 + 1, 1e-9);  // half a minute in
    // A pause of two minutes holds the value and delays the rest.
    TSTD_ClockPause(dev, start + 60000);
    EXPECT_EQ(U(TSTD_PUMP), 0u);
    pts = PlayUntil(start + 180000);
    EXPECT_NEAR(pts.back().v, 21, 1e-9);
    EXPECT_NEAR(pts.front().v, 21, 1e-9);
    TSTD_ClockResume(dev, start + 180000);
    pts = PlayUntil(start + 240000);
    EXPECT_NEAR(pts.back().v, 41, 1e-9);
    EXPECT_NEAR(TSTD_RunMinutes(dev, start + 240000), 2, 1e-12);
    // After the file's end its last value stays; nothing loops.
    pts = PlayUntil(start + 60000 * 14);
    EXPECT_NEAR(pts.back().v, 201, 1e-9);
    double value = 0, time = 0;
    DataQueue* fifo = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 7, &value, &time, &fifo), 0);
    EXPECT_NEAR(value, 201, 1e-9);
    EXPECT_EQ(time, start + 60000 * 14);
    EXPECT_EQ(fifo, dev->params[TSTD_SIGNAL].queue);
    TSTD_ClockEnd(dev);
    EXPECT_EQ(TSTD_RunMinutes(dev, start + 60000 * 15), 0);
    pts = PlayUntil(start + 60000 * 15);
    EXPECT_NEAR(pts.back().v, 1, 1e-9) << "idle again: the first value";
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    EXPECT_EQ(TSTD_GetState(dev)->file.count, 0u);
}

TEST_F(TestDeviceTest, TimeScaleAndSampleRate) {
    UseFile("0\t0\n1\t60\n");
    D(TSTD_TIMESCALE) = 2;
    D(TSTD_RATE) = 20000;
    StartFakeClock();
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    PlayUntil(g_now);
    TSTD_ClockStart(dev, g_now);
    const double start = g_now;
    // A job every 100 ms at 20000 Hz makes 2000 points.
    auto pts = PlayUntil(start + 100);
    EXPECT_NEAR(static_cast<double>(pts.size()), 2000, 1);
    // Two run minutes for each file minute: run minute 1 is file minute 0.5.
    // The rest of the minute at 20 Hz: at 20000 Hz it would be 1.2 million
    // points, and the factor shows as well in the point that falls on the
    // minute (the sum of 2000 periods of 0.05 ms leaves it a hair short, so
    // the clock goes 1 ms past it; the next point is 50 ms on).
    D(TSTD_RATE) = 20;
    pts = PlayUntil(start + 60001);
    EXPECT_NEAR(pts.back().t, start + 60000, 1e-6);
    EXPECT_NEAR(pts.back().v, 30, 1e-4);
}

TEST_F(TestDeviceTest, MissingOrEmptyFileDeliversNothing) {
    UseFile("");
    StartFakeClock();
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_TRUE(PlayUntil(g_now + 1000).empty());
    ASSERT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    std::remove(tmp.file("play.txt").c_str());
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0) << "the device is initiated without data";
    EXPECT_TRUE(PlayUntil(g_now + 2000).empty());
    EXPECT_EQ(dev->ops.OpRead(dev, TSTD_SIGNAL), 0);
}

TEST_F(TestDeviceTest, CollectorAndPumpStandIns) {
    struct Step {
        int action;
        uint32_t valve, vial;
        int result;
    };
    U(TSTD_VIAL) = 3;
    U(TSTD_VALVE) = 1;
    const Step steps[] = {
        {8, 0, 4, 0},  // C/W N while collecting: waste, next vial
        {8, 1, 4, 0},  // while at waste: collect, same vial
        {7, 0, 4, 0}, {7, 1, 4, 0}, {4, 0, 4, 0}, {3, 1, 4, 0}, {5, 1, 5, 0},
        {6, 0, 0, 0}, {2, 0, 1, 0}, {0, 0, 1, 2}, {9, 0, 1, 0}, {42, 0, 1, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(dev->ops.OpAction(dev, s.action), s.result) << "action " << s.action;
        EXPECT_EQ(U(TSTD_VALVE), s.valve) << "action " << s.action;
        EXPECT_EQ(U(TSTD_VIAL), s.vial) << "action " << s.action;
    }
    uint32_t info[4] = {};
    EXPECT_EQ(dev->ops.OpFcInfo(dev, reinterpret_cast<FractionCollectorInfo*>(info)), 0);
    EXPECT_EQ(info[0], 1u);
    EXPECT_EQ(info[1], 0xFFFFFFFFu);
    EXPECT_EQ(info[2], 1u);
    EXPECT_EQ(info[3], 1u);
    EXPECT_EQ(dev->ops.OpFcStart(dev, 7), 0);
    EXPECT_EQ(U(TSTD_VIAL), 7u);
    EXPECT_EQ(dev->ops.OpFcCollect(dev, 1), 0);
    EXPECT_EQ(U(TSTD_VALVE), 1u);
    EXPECT_EQ(dev->ops.OpFcNext(dev), 0);
    EXPECT_EQ(U(TSTD_VIAL), 8u);
    EXPECT_EQ(dev->ops.OpFcStop(dev), 0);
    EXPECT_EQ(U(TSTD_VIAL) + U(TSTD_VALVE), 0u);
    EXPECT_EQ(dev->ops.OpFcNext(nullptr), ERROR_INVALID_HANDLE);

    // The pump: "Flow" follows "Set flow" while "Pump" is on.
    ParamValue v{};
    v.d = 2.5;
    EXPECT_EQ(dev->ops.OpWrite(dev, TSTD_SETFLOW, &v), 0);
    EXPECT_EQ(D(TSTD_FLOW), 0);
    v = ParamValue{};
    v.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev, TSTD_PUMP, &v), 0);
    EXPECT_EQ(D(TSTD_FLOW), 2.5);
    v.u = 0x10002;
    EXPECT_EQ(dev->ops.OpWrite(dev, TSTD_OUTPUT, &v), 0);
    EXPECT_EQ(U(TSTD_OUTPUT), 2u);
    EXPECT_EQ(dev->ops.OpWrite(dev, TSTD_RATE, &v), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, TSTD_OUTPUT), 0);
    EXPECT_GT(dev->params[TSTD_OUTPUT].time, 0);
    EXPECT_EQ(dev->ops.OpRead(dev, TSTD_FLOW), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, TSTD_RATE), 1);
}

TEST_F(TestDeviceTest, InitiatedByTheStationDeliversOnItsTimer) {
    UseFile("0\t4\n100\t4\n");
    std::vector<UINT> got;
    MessageWindow window{[&](UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        got.push_back(msg);
        return std::nullopt;
    }};
    g_fastOrigin = CLK_NowMs();
    TSTD_SetClock(FastNow);
    // The station's timer at the device's shortest interval: its second job
    // already finds the points due.
    dev->interval = dev->minInterval;
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    TSTD_ClockStart(dev, FastNow());
    size_t points = 0;
    ASSERT_TRUE(MessageWindow::PumpUntil(
        [&] {
            DataQueueUse use(&dev->params[TSTD_SIGNAL]);
            points = use.queue() ? DEV_CountQueuedPoints(use.queue()) : 0;
            return points >= 5;
        },
        5000));
    EXPECT_EQ(dev->params[TSTD_SIGNAL].val.d, 4);
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
}

class TestDeviceSourceTest : public TestDeviceTest {
protected:
    void SetUp() override {
        TestDeviceTest::SetUp();
        ASSERT_TRUE(unit.Start());
        vtest::MapComPorts(tmp, {{5, unit.path()}});
        dev->link.comPort = 5;
        U(TSTD_DEVICE) = 1;
    }
    void StopSimulator() override { unit.Stop(); }
    vsim::DigitalSourceSim unit;
};

TEST_F(TestDeviceSourceTest, SendsThePlayedValueAfterTheIdentityCheck) {
    UseFile("0\t-5.6\n100\t-5.6\n");
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(MessageWindow::PumpUntil([&] { return unit.Int("voltage") == -6; }, 3000));
    const std::string bytes = unit.Received();
    EXPECT_EQ(bytes.substr(0, 10), "#DNr\n#DNr\n");
    EXPECT_NE(bytes.find("#VGw-00006\n"), std::string::npos);
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    const size_t sent = unit.Commands().size();
    // Ten of the output thread's pauses between set-points, on the rule clock.
    Sleep(10 * DRV_Ms(5));
    EXPECT_EQ(unit.Commands().size(), sent) << "nothing is sent after deinitiation";
}

TEST_F(TestDeviceSourceTest, WrongSilentOrGarbledUnitFailsInitiation) {
    unit.SetText("name", "OTHER_UNIT");
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_NOT_FOUND);
    unit.SetText("name", "PULDO_MOSK");
    unit.SetFault("#DNr", vsim::DollarFault::Garbled());
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_NOT_FOUND);
    unit.ClearFaults();
    unit.SetFault("#DNr", vsim::DollarFault::Silent());
    const double t0 = CLK_NowMs();
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_TIMEOUT);
    EXPECT_LT(CLK_NowMs() - t0, 2000) << "no hang";
    unit.ClearFaults();
    // The port closed after each failure: a good start now works, and a
    // second one replaces the first one's thread and link.
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    EXPECT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    EXPECT_EQ(TSTD_GetState(dev)->stream.thread, nullptr);
}

}  // namespace
