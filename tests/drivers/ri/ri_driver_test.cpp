// The CCD test devices' driver on the simulated devices over loopback TCP:
// the wake-up probe, the hex commands and buttons byte for byte, reads and
// signal numbers, and through the reader thread the edge and peaks reaching
// the station's queues with the stream's statistics, frame faults and their
// log lines, a recording made while scans arrive, and the end after a
// silence.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/ri/ri.h"
#include "drivers/ri/ri_test_util.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"
#include "sim/netmod/frames.h"
#include "sim/netmod/ri_sim.h"
#include "support/test_support.h"
#include "testdrivers/queued_points.h"
#include "testdrivers/recording_window.h"

using testkit::MessageWindow;
using vsim::netmod::FrameFault;
using vsim::netmod::RiKind;
using vsim::netmod::RiSim;

namespace {

template <RiKind K>
class RiDevice : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        ASSERT_TRUE(sim.Start("127.0.0.1", 0));
        dev = DEV_Create(K == RiKind::Edge ? DUNOKRI_Create : VANTURI_Create);
        ASSERT_NE(dev, nullptr);
        CommLink& l = dev->link;
        l.type = COML_TCP;
        std::wcscpy(l.host, L"127.0.0.1");
        l.port = sim.port();
        l.connectTimeout = 1000;
        sim.SetNoise(0);
        RI_SetRecordFolder(tmp.wpath().c_str());
    }
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev, &progress);
        if (dev) dev->ops.OpClose(dev);
        RI_SetRecordFolder(nullptr);
        DriverFixture::TearDown();
    }
    void StopSimulator() override { sim.Stop(); }
    void Open() { ASSERT_EQ(dev->ops.OpOpen(dev), 0); }
    // Opened, signals built and enabled, initiated, every signal with a queue.
    void Start() {
        Open();
        ASSERT_EQ(DEV_BuildSignals(dev), 0);
        for (int i = 0; i < dev->signalCount; ++i) dev->signals[i].disabled = 0;
        ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, &progress), 0);
        for (int i = 0; i < dev->paramCount; ++i)
            if ((dev->params[i].flags & DPF_FIFO) && !dev->params[i].queue)
                dev->params[i].queue = DEV_CreateDataQueue();
    }
    // Points queued for a record, gathered until there are at least n.
    testkit::QueuedPoints Gather(int index, size_t n, int limitMs = 5000) {
        testkit::QueuedPoints got;
        MessageWindow::PumpUntil(
            [&] {
                const auto p = testkit::TakeQueuedPoints(&dev->params[index]);
                got.v.insert(got.v.end(), p.v.begin(), p.v.end());
                got.t.insert(got.t.end(), p.t.begin(), p.t.end());
                return got.v.size() >= n;
            },
            limitMs);
        return got;
    }
    std::vector<std::string> LogOps() {
        std::vector<std::string> ops;
        for (const auto& r : LogRecords())
            for (const auto& f : r)
                if (f.rfind("_skip_", 0) == 0 || f.rfind("_play", 0) == 0) ops.push_back(f);
        return ops;
    }

    struct Sim : RiSim {
        Sim() : RiSim(K) {}
    } sim;
    testkit::MessageWindow window{[](UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return std::nullopt; }};
    DeviceProgress progress{1, 0, nullptr};
};

using DunokRi = RiDevice<RiKind::Edge>;
using VantuRi = RiDevice<RiKind::Peaks>;

TEST_F(DunokRi, WakesTheDeviceAndWaitsForAScanPacket) {
    sim.SetWakeRequired(true);
    Open();
    // On the rule's own clock: the probe ends at the first scan packet, and
    // cut short it would give up while a loaded machine still carries the
    // device's first scans.
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"DUNOKRI");
    EXPECT_STREQ(serial, L"n/a");
    EXPECT_EQ(sim.Probes(), 1u);
    EXPECT_EQ(sim.Received().substr(0, 4), "4762");
    // Only auxiliary packets: no scan within the probe's time.
    sim.SetScansEnabled(false);
    sim.SetAuxPeriodMs(20);
    // Scans still on their way before the switch are no part of this case:
    // the device makes no more once its thread has passed the switch, and
    // what it made is on the link once its queue is written out.
    ASSERT_TRUE(sim.WaitTicks());
    ASSERT_TRUE(sim.WaitIdle());
    std::vector<uint8_t> junk(1 << 16);
    for (uint32_t got = 1; got;)
        if (COM_Read(&dev->link, junk.data(), static_cast<uint32_t>(junk.size()), &got)) break;
    // The refusals take the probe's whole ten seconds each: on a clock cut
    // to a twentieth.
    const drvtest::TimeScale fast(0.05);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    DeviceProgress p{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &p), ERROR_FILE_INVALID);
}

TEST_F(VantuRi, IdentifiesWithoutAnExchange) {
    wchar_t model[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"VANTURI");
    EXPECT_EQ(dev->ops.OpIdentify(nullptr, model, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Signal numbers: six signals, then the temperatures.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 5, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 8, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(DunokRi, HexCommandsGoOutWithTheirCrc) {
    Open();
    auto expect = [](const std::string& bytes) {
        std::string out = bytes;
        vsim::netmod::PutLe(out, vsim::netmod::CrcA(bytes, bytes.size()), 4);
        return out;
    };
    const size_t before = sim.Received().size();
    RI_SetCommandText(dev, L"CDF1000000000120");
    EXPECT_EQ(dev->ops.OpAction(dev, RI_ACT_COMMAND), 0);
    ASSERT_TRUE(sim.WaitReceived(before + 12));
    EXPECT_EQ(sim.Received().substr(before), expect(std::string("\xCD\xF1\x00\x00\x00\x00\x01\x20", 8)));
    ASSERT_TRUE(sim.WaitForCommand(RiSim::kCmdAutozero));
    EXPECT_EQ(sim.Autozeros(), 1);
    // Seven characters hold three bytes: nothing goes out.
    RI_SetCommandText(dev, L"CDF1000");
    EXPECT_EQ(dev->ops.OpAction(dev, RI_ACT_COMMAND), ERROR_INVALID_DATA);
    EXPECT_EQ(DUNOKRI_SendHexCommand(dev, L"C"), ERROR_INVALID_DATA);
    // Nine: four bytes and their CRC, the ninth character ignored.
    const size_t at = sim.Received().size();
    EXPECT_EQ(DUNOKRI_SendHexCommand(dev, L"0102030405"), 0);
    EXPECT_EQ(DUNOKRI_SendHexCommand(dev, L"A1B2C3D4E"), 0);
    ASSERT_TRUE(sim.WaitReceived(at + 9 + 8));
    EXPECT_EQ(sim.Received().substr(at, 9), expect(std::string("\x01\x02\x03\x04\x05", 5)));
    EXPECT_EQ(sim.Received().substr(at + 9), expect(std::string("\xA1\xB2\xC3\xD4", 4)));
    // Buttons send their texts as they stand. The default lamp texts carry
    // their 4 where the replies' header has the sequence number, so the
    // simulated device does not take them as lamp commands; a text in the
    // header's layout switches its lamp.
    size_t from = sim.Received().size();
    EXPECT_EQ(dev->ops.OpAction(dev, RI_ACT_BUTTON + 2), 0);
    ASSERT_TRUE(sim.WaitReceived(from + 16));
    EXPECT_EQ(sim.Received().substr(from),
              expect(std::string("\xCD\xF1\x04\x00\x00\x00\x01\x21\x00\x00\x00\x00", 12)));
    EXPECT_TRUE(sim.LampOn());
    RI_SetButtonRow(dev, 6, L"Dark", L"CDF100000400012100000000");
    EXPECT_EQ(dev->ops.OpAction(dev, RI_ACT_BUTTON + 6), 0);
    ASSERT_TRUE(sim.WaitForCommand(RiSim::kCmdLamp, 1));
    EXPECT_FALSE(sim.LampOn());
    EXPECT_EQ(dev->ops.OpAction(dev, RI_ACT_BUTTON + 3), 0);
    ASSERT_TRUE(sim.WaitForCommand(RiSim::kCmdStatus));
    EXPECT_EQ(sim.StatusRequests(), 1);
    const size_t quiet = sim.Received().size();
    RI_SetButtonRow(dev, 5, L"Named", L"");
    EXPECT_EQ(dev->ops.OpAction(dev, RI_ACT_BUTTON + 5), 0);
    EXPECT_EQ(dev->ops.OpAction(dev, RI_ACT_BUTTON + 10), 0);
    EXPECT_EQ(DUNOKRI_SendButton(dev, 11), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(dev->ops.OpAction(dev, 20), 0);
    Sleep(50);
    EXPECT_EQ(sim.Received().size(), quiet);
    // Without the table's block a button has nothing to send.
    ParamRecord& buttons = dev->params[RI_BUTTONS];
    void* block = buttons.val.blob.data;
    buttons.val.blob.data = nullptr;
    EXPECT_EQ(dev->ops.OpAction(dev, RI_ACT_BUTTON), ERROR_INVALID_HANDLE);
    buttons.val.blob.data = block;
}

TEST_F(DunokRi, ReadsAnswerTheStoredStatusOfTheirRecords) {
    dev->params[RI_SIGNAL + 2].status = 77;
    dev->params[RI_EDGE].status = 5;
    EXPECT_EQ(dev->ops.OpRead(dev, RI_SIGNAL + 2), 77);
    EXPECT_EQ(dev->ops.OpRead(dev, RI_EDGE), 5);
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOKRI_TEMPERATURE), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, RI_MULTIPLIER), 1);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 5, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    ParamValue v{};
    v.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev, RI_NORMALIZE, &v), 0);
    EXPECT_EQ(dev->params[RI_NORMALIZE].val.u, 1u);
    EXPECT_EQ(dev->params[RI_NORMALIZE].status, 0u);
    EXPECT_EQ(dev->ops.OpWrite(dev, RI_RECORD_FORMAT, &v), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_QUERY | DEVE_SPECTRUM, 0), 1);
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_SPECTRUM, 0), 0);  // no panel open
    EXPECT_EQ(dev->ops.OpEvent(dev, DEVE_QUERY | 3, 0), 0);
    // Validation hands the unit and decimals to the signals.
    RI_SetCommandText(dev, L"");
    std::wcscpy(static_cast<wchar_t*>(dev->params[RI_UNIT].val.blob.data), L"nRIU");
    dev->params[RI_DECIMALS].val.u = 6;
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_STREQ(dev->params[RI_SIGNAL + 1].unit, L"nRIU");
    EXPECT_EQ(DPF_GETDECIMALS(dev->params[RI_SIGNAL + 1].flags), 6u);
}

TEST_F(DunokRi, TheEdgeReachesTheStationThroughTheReader) {
    // Short scans at a calm pace, so that a slow (sanitised) evaluation keeps up
    // and no scan is lost to the device's output limit.
    vsim::netmod::RiEdge edge;
    edge.position = 200.3;
    edge.width = 15;
    sim.SetEdge(edge);
    sim.SetSamples(512);
    sim.SetScanPeriodMs(50);
    sim.SetAuxPeriodMs(100);
    Start();
    const auto a = Gather(RI_SIGNAL, 5);
    ASSERT_GE(a.v.size(), 5u);
    // The simulator's own picture, searched the way the evaluation says.
    double ext = 0;
    const int idx = ritest::SteepestIndex(sim.Picture(0), 50, false, &ext);
    EXPECT_NEAR(a.v.back(), idx, 1e-9);
    // Spaced by the packets' period; a slow machine may lose a scan to the
    // device's output limit, and each such loss is one more "Sync".
    size_t restarts = 0;
    for (size_t i = 1; i < a.t.size(); ++i) restarts += std::fabs(a.t[i] - a.t[i - 1] - 50.0) > 1e-3;
    EXPECT_LE(restarts + 1, DRV_PeekWord(&dev->params[RI_SYNC]));
    EXPECT_NEAR(Gather(RI_SIGNAL + 1, 1).v.back(), 200.3, 0.5);
    EXPECT_NEAR(Gather(RI_SIGNAL + 2, 1).v.back(), 200.3, 0.05);
    const auto temp = Gather(DUNOKRI_TEMPERATURE, 1);
    ASSERT_FALSE(temp.v.empty());
    EXPECT_DOUBLE_EQ(temp.v.back(), 35.5);
    // Temperature B is off by default: its record is kept, nothing queued.
    EXPECT_TRUE(MessageWindow::PumpUntil(
        [&] { return DRV_PeekValue(&dev->params[DUNOKRI_TEMPERATURE + 1]) == 24.25; }, 3000));
    EXPECT_GE(DRV_PeekWord(&dev->params[RI_SYNC]), 1u);
    // The reader counts its scans once per pass over what it read, after the
    // points of that pass are queued: a loaded reader's pass may hold several.
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return DRV_PeekWord(&dev->params[RI_TOTAL_SCANS]) > 4u; }, 3000))
        << DRV_PeekWord(&dev->params[RI_TOTAL_SCANS]);
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return DRV_PeekValue(&dev->params[RI_FREQUENCY]) > 12; }, 4000));
    EXPECT_GT(DRV_PeekValue(&dev->params[RI_TRANSMIT]), 20);  // 2 kB a scan, 20 a second
    // "Make a reset" restarts the scan count.
    const uint32_t total = DRV_PeekWord(&dev->params[RI_TOTAL_SCANS]);
    EXPECT_EQ(dev->ops.OpAction(dev, RI_ACT_RESET), 0);
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return DRV_PeekWord(&dev->params[RI_TOTAL_SCANS]) < total; }, 2000));
    double v = 0, t = 0;
    DataQueue* q = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 3, &v, &t, &q), 0);
    EXPECT_EQ(q, dev->params[DUNOKRI_TEMPERATURE].queue);
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
}

TEST_F(DunokRi, FrameFaultsArePassedOverAndCounterJumpsResynchronise) {
    // Short scans at a calm pace: full-size scans every 20 ms outrun a
    // sanitised reader on a loaded machine, which then lags seconds behind
    // the device, and the device drops what waits too long for it, a counter
    // gap that is one more "Sync" than the test makes.
    sim.SetSamples(512);
    sim.SetScanPeriodMs(50);
    Start();
    // The reader starts in the middle of the stream: passed over.
    Gather(RI_SIGNAL, 2);
    // A fault set for the scans replaces the one before it, used or not, so
    // the next is set only once the device has sent the scans that took this
    // one. The points gathered after a fault do not tell that: a loaded
    // machine's reader may still be handing out scans from before it, while
    // the device's thread has not yet made its next scan.
    auto spoil = [&](const FrameFault& fault, size_t scans) {
        sim.SetStreamFault(RiSim::kScanPacket, fault);
        // Counted after the setting: a scan made in between took the fault,
        // and the wait is one scan longer than it need be.
        const size_t from = sim.ScansSent();
        ASSERT_TRUE(MessageWindow::PumpUntil([&] { return sim.ScansSent() >= from + scans; }, 5000));
        Gather(RI_SIGNAL, 3);
    };
    ASSERT_NO_FATAL_FAILURE(spoil(FrameFault::Stray(std::string(10, 'x')).Times(1), 1));
    ASSERT_NO_FATAL_FAILURE(spoil(FrameFault::BadCrc().Times(1), 1));
    ASSERT_NO_FATAL_FAILURE(spoil(FrameFault::Split(100, 30).Times(2), 2));
    const uint32_t syncs = DRV_PeekWord(&dev->params[RI_SYNC]);
    // Each step is waited for in two parts: the device sending the scan that
    // carries it (its own clock and queue), then the reader counting it.
    // "Sync" only grows, so the reader's wait asks for at least the count and
    // the count is checked exactly after it.
    auto resync = [&](auto step, uint32_t want) {
        step();
        // Counted after the step: a scan made in between carried it, and the
        // wait is one scan longer than it need be.
        const size_t from = sim.ScansSent();
        ASSERT_TRUE(MessageWindow::PumpUntil([&] { return sim.ScansSent() > from; }, 5000));
        EXPECT_TRUE(MessageWindow::PumpUntil([&] { return DRV_PeekWord(&dev->params[RI_SYNC]) >= want; }, 5000));
        EXPECT_EQ(DRV_PeekWord(&dev->params[RI_SYNC]), want);
    };
    ASSERT_NO_FATAL_FAILURE(resync([&] { sim.SkipCounters(11); }, syncs + 1));  // a step of 12
    // A step back over the wrap, then counting on across it.
    ASSERT_NO_FATAL_FAILURE(resync([&] { sim.SetNextCounter(0xFFFFFFF0u); }, syncs + 2));
    Gather(RI_SIGNAL, 25);
    EXPECT_EQ(DRV_PeekWord(&dev->params[RI_SYNC]), syncs + 2);
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    const auto ops = LogOps();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "_skip_10"), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), "_skip_1"), ops.end());
}

TEST_F(DunokRi, ARecordingMadeWhileScansArrive) {
    Start();
    Gather(RI_SIGNAL, 2);
    // The reader reads the range at every scan: written as the page's values would be.
    DRV_PutWord(&dev->params[RI_RECORD_FROM], 1000);
    DRV_PutWord(&dev->params[RI_RECORD_TO], 1003);
    DRV_PutWord(&dev->params[RI_RECORD_FORMAT], 3);
    ASSERT_EQ(dev->ops.OpAction(dev, RI_ACT_RUN_RECORD), 0);
    RecordState* r = RI_Record(dev);
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return std::atomic_ref<uint32_t>(r->lines).load() >= 5; }, 3000));
    ASSERT_EQ(dev->ops.OpAction(dev, RI_ACT_STOP_RECORD), 0);
    const uint32_t lines = std::atomic_ref<uint32_t>(r->lines).load();
    const std::string b = vtest::ReadFileBytes(PLT_WideToUtf8(r->path));
    char field[32];
    std::snprintf(field, sizeof field, "#Samples: %-8u\r\n", lines);
    EXPECT_NE(b.find(field), std::string::npos);
    // Six header lines and the channel row, then one line a scan.
    EXPECT_EQ(static_cast<size_t>(std::count(b.begin(), b.end(), '\n')), 7 + lines);
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
}

TEST_F(DunokRi, ASilentDeviceEndsTheReaderAndIsReported) {
    // Identified and streaming on the rule's own clock (the identification
    // ends at the first scan packet); only the silence, ten seconds on that
    // clock, is waited out on one cut to a fiftieth.
    Start();
    Gather(RI_SIGNAL, 2);
    sim.SetScansEnabled(false);
    sim.SetAuxPeriodMs(1e9);
    const drvtest::TimeScale fast(0.02);
    EXPECT_TRUE(MessageWindow::PumpUntil([&] { return COM_GetErrors(&dev->link) == 10000; }, 5000));
    EXPECT_EQ(DRV_PeekStatus(&dev->params[RI_SIGNAL]), static_cast<uint32_t>(ERROR_TIMEOUT));
    EXPECT_EQ(DRV_PeekStatus(&dev->params[RI_FREQUENCY]), static_cast<uint32_t>(ERROR_TIMEOUT));
    EXPECT_EQ(dev->ops.OpRead(dev, RI_SIGNAL + 1), ERROR_TIMEOUT);
}

TEST_F(DunokRi, APlayFileStandsInForTheDevicesSamples) {
    const std::string path = tmp.file("play.csv");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::string text = "#Channels: 300\r\n#Rate: 50\r\n#From: 0\r\n#To: 299\r\n#Index";
    for (int c = 1; c <= 300; ++c) text += ";Ch";
    text += "\r\n0";
    const std::vector<float> line = ritest::Scan(300, ritest::Step(120.3, 8, false));
    for (float v : line) text += ";" + std::to_string(v);
    text += "\r\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // Stored absolute; a relative one is taken against the program folder.
    RI_SetPlayPath(dev, tmp.wfile(L"play.csv").c_str());
    Start();
    const auto a = Gather(RI_SIGNAL, 3);
    ASSERT_GE(a.v.size(), 3u);
    double ext = 0;
    EXPECT_DOUBLE_EQ(a.v.back(), ritest::SteepestIndex(line, 50, false, &ext));
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    EXPECT_EQ(RI_Scan(dev)->n, 300u);
    EXPECT_EQ(RI_Scan(dev)->play.file, nullptr);
    // A file that is no record leaves the device's samples and says so.
    RI_SetPlayPath(dev, tmp.wfile(L"none.csv").c_str());
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 1, &progress), 0);
    EXPECT_EQ(dev->params[RI_PLAY_FILE].status, static_cast<uint32_t>(ERROR_INVALID_DATA));
    EXPECT_EQ(RI_Scan(dev)->play.file, nullptr);
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
    const auto ops = LogOps();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "_play_file_not_valid"), ops.end());
}

TEST_F(VantuRi, PeaksReachTheStationThroughTheReader) {
    sim.SetPeaks({{500.4, 2000, 10}, {1200.6, 3500, 12}}, 300);
    Start();
    const auto a1 = Gather(RI_SIGNAL, 3);
    ASSERT_GE(a1.v.size(), 3u);
    EXPECT_NEAR(a1.v.back(), 1200.6, 0.3);
    EXPECT_NEAR(Gather(RI_SIGNAL + 1, 1).v.back(), 1200.6, 0.3);
    EXPECT_NEAR(Gather(RI_SIGNAL + 2, 1).v.back(), 500.4, 0.3);
    // 3A and 3B are off by default; their records still read 0.
    EXPECT_EQ(DRV_PeekValue(&dev->params[RI_SIGNAL + 4]), 0);
    EXPECT_EQ(DEV_Deinit(dev, &progress), 0);
}

}  // namespace
