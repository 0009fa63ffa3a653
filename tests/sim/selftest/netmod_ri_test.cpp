// The simulated CCD test devices: scan and auxiliary packets as the wire
// carries them, the picture each holds (one edge, or peaks on a base), the
// wake-up bytes, the commands that are never answered, and the knobs that
// make the stream's odd cases.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/netmod/ri_sim.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

// Drives the simulated CCD device over loopback and compares the frames on the wire with the
// simulator's own counters. The fixture holds the edge kind; After moves the clock, empties the
// connection and keeps the frames of one command, and Parse turns a scan frame into a Scan. Since
// scans follow the test's clock, one each 20 ms, exact packet counts can be asserted. The two
// tests at the end build their own module: one has to set the wake-up rule before the start, the
// other reads a picture without any connection.
struct Scan {
    uint32_t counter = 0;
    float period = 0, from = 0, to = 0;
    std::vector<float> samples;
};

Scan Parse(const Frame& f) {
    Scan s;
    s.counter = uint32_t(GetLe(f.data, 0, 4));
    s.period = GetF32(Proto::A, f.data, 4);
    s.from = GetF32(Proto::A, f.data, 8);
    s.to = GetF32(Proto::A, f.data, 12);
    // Samples start after the 16 header bytes and run to the end of the data, so their count comes
    // from the packet's length; one to three odd bytes at the end would be ignored.
    for (size_t at = 16; at + 4 <= f.data.size(); at += 4) s.samples.push_back(GetF32(Proto::A, f.data, at));
    return s;
}

template <RiKind K>
struct KindSim : RiSim {
    KindSim() : RiSim(K) {}
};

class RiEdgeDevice : public test::ModuleOnLoopback<KindSim<RiKind::Edge>> {
protected:
    // Drains every waiting frame and drops those of other commands, so a second call cannot find
    // what an earlier one filtered out. Clock time adds up across calls.
    std::vector<Frame> After(double ms, uint16_t cmd) {
        m.AdvanceClock(ms);
        std::vector<Frame> out;
        for (const Frame& f : talk->Drain())
            if (f.cmd == cmd) out.push_back(f);
        return out;
    }
};

TEST_F(RiEdgeDevice, StreamsScanPacketsWithCountersPeriodAndRangeAndAuxiliaryPacketsBeside) {
    const std::vector<Frame> scans = After(100, RiSim::kScanPacket);
    ASSERT_EQ(scans.size(), 5u);
    for (size_t i = 0; i < scans.size(); ++i) {
        EXPECT_EQ(scans[i].magic, kMagicReplyA);
        EXPECT_TRUE(scans[i].crcOk);
        ASSERT_EQ(scans[i].dataLen, 16u + 4u * 2048u);
        const Scan s = Parse(scans[i]);
        EXPECT_EQ(s.counter, 1u + i);
        EXPECT_EQ(s.period, 20.0f);
        EXPECT_EQ(s.from, 0.0f);
        EXPECT_EQ(s.to, 2047.0f);
    }
    // This drain covers 100 to 1100 ms, in which one auxiliary packet falls due at 1000; the 50
    // scans that come along are filtered out.
    const std::vector<Frame> aux = After(1000, RiSim::kAuxPacket);
    ASSERT_EQ(aux.size(), 1u);
    ASSERT_EQ(aux[0].data.size(), 24u);
    EXPECT_EQ(GetLe(aux[0].data, 0, 4), 1u);
    EXPECT_EQ(GetF32(Proto::A, aux[0].data, 4), 1000.0f);
    EXPECT_EQ(GetF32(Proto::A, aux[0].data, 8), 35.5f);
    EXPECT_EQ(GetF32(Proto::A, aux[0].data, 12), 24.25f);
    // 1100 ms at 20 ms a scan is 55, and as counters start at 1 the last counter equals the number
    // sent.
    EXPECT_EQ(m.ScansSent(), 55u);
    EXPECT_EQ(m.LastCounter(), 55u);
}

TEST_F(RiEdgeDevice, TheLineHoldsOneEdgeWhereItWasPutFallingOrRising) {
    struct Case {
        bool rising;
        float before, after;
    };
    m.SetNoise(0);
    for (const Case c : {Case{false, 3000, 200}, Case{true, 200, 3000}}) {
        SCOPED_TRACE(c.rising ? "rising" : "falling");
        m.SetEdge(RiEdge{700, 10, c.rising, 200, 3000, 0});
        const std::vector<Frame> scans = After(20, RiSim::kScanPacket);
        ASSERT_EQ(scans.size(), 1u);
        const Scan s = Parse(scans[0]);
        ASSERT_EQ(s.samples.size(), 2048u);
        EXPECT_NEAR(s.samples[100], c.before, 5);
        EXPECT_NEAR(s.samples[1500], c.after, 5);
        // At the edge itself the line is halfway between its levels: (200 + 3000) / 2 = 1600.
        EXPECT_NEAR(s.samples[700], 1600, 5);
        // The steepest step is at the edge.
        size_t steepest = 1;
        for (size_t i = 1; i < s.samples.size(); ++i)
            if (std::fabs(s.samples[i] - s.samples[i - 1]) > std::fabs(s.samples[steepest] - s.samples[steepest - 1]))
                steepest = i;
        // Index i stands for the step from i - 1 to i, so an edge centred on 700 has its two
        // steepest steps at 700 and 701, hence 700.5.
        EXPECT_NEAR(double(steepest), 700.5, 2);
    }
}

TEST_F(RiEdgeDevice, CommandsAreTakenAndNeverAnsweredTheLampDarkensTheLine) {
    m.SetNoise(0);
    talk->Request(RiSim::kCmdAutozero);
    talk->Request(RiSim::kCmdStatus);
    talk->Request(0x7777);  // unknown to it: no answer either
    std::string off;
    PutLe(off, 0, 4);
    talk->Request(RiSim::kCmdLamp, off);
    // With no answers to wait for, the module's request count shows that the commands have
    // arrived; the unknown one counts too. The count runs on through the test, so later waits ask
    // for 5 and 6.
    ASSERT_TRUE(m.WaitForRequests(4));
    m.AdvanceClock(20);
    for (const Frame& f : talk->Drain())
        if (f.cmd != RiSim::kScanPacket && f.cmd != RiSim::kAuxPacket) ADD_FAILURE() << "an answer " << f.cmd;
    EXPECT_EQ(m.Autozeros(), 1);
    EXPECT_EQ(m.StatusRequests(), 1);
    EXPECT_FALSE(m.LampOn());
    const std::vector<Frame> dark = After(20, RiSim::kScanPacket);
    ASSERT_EQ(dark.size(), 1u);
    // With the lamp off the edge is gone and each sample sits at 200; the noise was set to 0, so
    // the comparison can be exact.
    for (float v : Parse(dark[0]).samples) ASSERT_EQ(v, 200.0f);
    std::string on;
    PutLe(on, 1, 4);
    talk->Request(RiSim::kCmdLamp, on);
    ASSERT_TRUE(m.WaitForRequests(5));
    EXPECT_TRUE(m.LampOn());
    // The station's button text: a request header written as hex, CRC added.
    std::string button = test::Bytes("CDF1000000000120");
    // The CRC is computed over the eight header bytes before PutLe appends its four, so it does
    // not cover itself.
    PutLe(button, CrcA(button, button.size()), 4);
    talk->Write(button);
    ASSERT_TRUE(m.WaitForRequests(6));
    EXPECT_TRUE(m.Requests().back().crcOk);
    EXPECT_EQ(m.Autozeros(), 2);
}

TEST_F(RiEdgeDevice, KnobsMakeTheStreamsOddCases) {
    m.SetNoise(0);
    m.SetSamples(4);
    m.SetXRange(10.0f, 40.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The injected scan takes the place of one picture: of the two scans in the next 40 ms the
    // first carries these values.
    m.InjectScans({{1.0f, nan, inf, -inf}});
    m.SetNextCounter(100);
    // Changes the field in the packet and not the pace: 40 ms still bring two scans.
    m.SetPeriodField(0.0f);
    std::vector<Frame> got = After(40, RiSim::kScanPacket);
    ASSERT_EQ(got.size(), 2u);
    Scan a = Parse(got[0]), b = Parse(got[1]);
    EXPECT_EQ(a.counter, 100u);
    EXPECT_EQ(b.counter, 101u);
    EXPECT_EQ(a.period, 0.0f);
    EXPECT_EQ(a.from, 10.0f);
    EXPECT_EQ(a.to, 40.0f);
    ASSERT_EQ(a.samples.size(), 4u);
    EXPECT_EQ(a.samples[0], 1.0f);
    // NaN is unequal even to itself, so EXPECT_EQ could not pass here.
    EXPECT_TRUE(std::isnan(a.samples[1]));
    EXPECT_EQ(a.samples[2], inf);
    EXPECT_EQ(a.samples[3], -inf);
    EXPECT_EQ(b.samples, m.Picture(40));  // the picture again after the injection

    m.SetNextCounter(5);  // a step back
    got = After(20, RiSim::kScanPacket);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Parse(got[0]).counter, 5u);

    m.SetScansEnabled(false);
    m.AdvanceClock(2000);
    size_t scans = 0, aux = 0;
    // The conditional picks which counter to raise; whatever is not a scan counts as auxiliary.
    for (const Frame& f : talk->Drain()) (f.cmd == RiSim::kScanPacket ? scans : aux) += 1;
    EXPECT_EQ(scans, 0u);
    EXPECT_EQ(aux, 2u);

    m.SetScene([](unsigned i, double, double) { return float(i * 2); });
    m.SetScansEnabled(true);
    // The 2000 ms with scans off leave no backlog: one period after enabling brings one scan.
    got = After(20, RiSim::kScanPacket);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Parse(got[0]).samples, (std::vector<float>{0, 2, 4, 6}));
}

TEST(RiDevice, WithTheWakeUpRequiredItStreamsOnlyAfterTheFourBytes) {
    RiSim m(RiKind::Edge);
    m.UseManualClock(0);
    m.SetWakeRequired(true);
    ASSERT_TRUE(m.Start("127.0.0.2", 0));
    test::FrameTalk talk(m);
    ASSERT_TRUE(talk.ok());
    m.AdvanceClock(200);
    EXPECT_TRUE(talk.Drain().empty());
    talk.Write("4762");
    // The bytes must be in before the clock moves, or the next step would still find the device
    // asleep.
    ASSERT_TRUE(m.WaitReceived(4));
    m.AdvanceClock(0);  // woken now: the stream starts a period later
    m.AdvanceClock(40);
    EXPECT_EQ(talk.Drain().size(), 2u);
    EXPECT_EQ(m.Probes(), 1u);
    EXPECT_EQ(m.Stray(), "4762");
}

TEST(RiDevice, VantuRiHoldsItsPeaksOnTheBase) {
    RiSim m(RiKind::Peaks);
    m.SetNoise(0);
    m.SetPeaks({{500, 1000, 10}, {1500, 400, 30}}, 250);
    const std::vector<float> line = m.Picture(0);
    ASSERT_EQ(line.size(), 2048u);
    EXPECT_NEAR(line[0], 250, 1e-3);
    EXPECT_NEAR(line[500], 1250, 1e-3);
    EXPECT_NEAR(line[1500], 650, 1e-3);
    // Ten samples from the centre of a peak of width 10 is one standard deviation: 250 + 1000 x
    // 0.6065 = 856.5. The other peak is 33 of its widths away and adds nothing visible.
    EXPECT_NEAR(line[510], 250 + 1000 * std::exp(-0.5), 1e-2);
}

}  // namespace
}  // namespace vsim::netmod
