// The simulated frame-A conductivity and refractive-index detectors: the
// pushed status, signal, settings and spectrum packets once subscribed, the
// device counter and its wrap, lost, late and stormed packets, NaN-coded
// values, the thermostat's states, the images and the scan.
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sim/netmod/adet_sim.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

using test::FrameTalk;
using test::Hex;

// Low byte first: 994 is 0x03E2 and becomes E2 03. The value must fit in 16 bits, as higher bits
// do not survive the conversion to char.
std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
// The length is given because the text holds zero bytes; without it the string would end after the
// three ones.
const std::string kAllOn = std::string("\x01\x01\x01\x00\x00\x00\x00\x00", 8);
const std::string kAllOff = std::string(8, '\0');

class Adet : public ::testing::TestWithParam<AdetKind> {
protected:
    void SetUp() override {
        m = std::make_unique<AdetSim>(GetParam());
        // The clock is put under the test's hand before the start, so packets fall due by
        // AdvanceClock and not by how long the test takes.
        m->UseManualClock(0);
        ASSERT_TRUE(m->Start("127.0.0.2", 0));
        talk = std::make_unique<FrameTalk>(*m);
        ASSERT_TRUE(talk->ok());
    }
    // Frames pushed once the clock has moved on by ms.
    std::vector<Frame> After(double ms, uint16_t cmd) {
        // Drain takes everything that has come in, and frames with another command are thrown away
        // here. A test that wants both signal and status packets from the same stretch of time
        // cannot get them from two calls.
        m->AdvanceClock(ms);
        std::vector<Frame> out;
        for (const Frame& f : talk->Drain())
            if (f.cmd == cmd) out.push_back(f);
        return out;
    }
    std::unique_ptr<AdetSim> m;
    std::unique_ptr<FrameTalk> talk;
};

TEST_P(Adet, IdentifiesByItsStem) {
    const Frame r = talk->Ask(0x0000);
    ASSERT_EQ(r.data.size(), 64u);
    EXPECT_EQ(r.data.substr(0, 5), GetParam() == AdetKind::Conductivity ? "NVDC7" : "NVDR7");
    EXPECT_EQ(GetLe(r.data, 44, 2), 1234u);
    EXPECT_EQ(talk->Ask(0x0100).data.size(), 40u);
    EXPECT_EQ(talk->Ask(0x0012, Le16(4) + Le16(0)).data.size(), 60u);
    // Image 4 exists and has 60 bytes; 5 is refused with the status command in place of a data
    // reply.
    EXPECT_EQ(talk->Ask(0x0012, Le16(5) + Le16(0)).cmd, kStatusInvalid);
    EXPECT_EQ(talk->Ask(0x0022).data.size(), 32u);
}

TEST_P(Adet, PushesItsPacketsOnlyOnceSubscribed) {
    // A full second of module time passes first, so the emptiness comes from the missing
    // subscription and not from packets that are not due yet.
    EXPECT_TRUE(After(1000, AdetSim::kSignalPacket).empty());
    ASSERT_EQ(talk->Ask(0x0141, kAllOn).cmd, 0x0141);
    // The settings packet may arrive on either side of the reply to the subscription. Frames that
    // Ask passed over and those still to be read are joined, so the search does not depend on that
    // order.
    std::vector<Frame> got = talk->Pushed();  // what came before the reply
    for (const Frame& f : talk->Drain()) got.push_back(f);
    // The settings packet at once, with the measurement image.
    const auto settings = std::find_if(got.begin(), got.end(), [](const Frame& f) { return f.cmd == 0x0148; });
    ASSERT_NE(settings, got.end());
    EXPECT_EQ(settings->data, m->Image(0x0102));
    got = After(1000, AdetSim::kSignalPacket);
    ASSERT_GE(got.size(), 10u);
    for (const Frame& f : got) {
        ASSERT_EQ(f.data.size(), 28u);
        EXPECT_EQ(f.seq, GetLe(f.data, 2, 2));  // the header carries the packet's number too
    }
    // The counter moves by 100 from one signal packet to the next. The difference is cut to 16
    // bits, so it stays 100 even if the counter wraps between the two.
    EXPECT_EQ(uint16_t(GetLe(got[1].data, 0, 2) - GetLe(got[0].data, 0, 2)), 100u);
    const std::vector<Frame> status = After(1000, AdetSim::kStatusPacket);
    // Status packets come every 500 ms of module time, so one second brings two.
    ASSERT_EQ(status.size(), 2u);
    ASSERT_EQ(status[0].data.size(), 40u);
    EXPECT_EQ(uint8_t(status[0].data[3]), 7);
    ASSERT_EQ(talk->Ask(0x0141, kAllOff).cmd, 0x0141);
    // Frames sent before the subscription ended may still be waiting. They are cleared away so
    // that the next check sees new ones alone.
    talk->Drain();
    EXPECT_TRUE(After(1000, AdetSim::kSignalPacket).empty());
}

TEST_P(Adet, TheDeviceCounterWrapsAndLostLateAndStormedPacketsShow) {
    ASSERT_EQ(talk->Ask(0x0141, kAllOn).cmd, 0x0141);
    // Takes away what falls due right after subscribing. From here on a step of 100 ms brings one
    // signal packet, which the exact counts below rely on.
    After(10, AdetSim::kSignalPacket);
    m->SetNextSignalSequence(7);
    m->SetNextDeviceCounter(65500);
    std::vector<Frame> got = After(200, AdetSim::kSignalPacket);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(GetLe(got[0].data, 0, 2), 65500u);
    EXPECT_EQ(GetLe(got[0].data, 2, 2), 7u);
    // 65500 + 100 = 65600, which wraps at 65536 to 64. The packet number is counted separately and
    // simply goes from 7 to 8.
    EXPECT_EQ(GetLe(got[1].data, 0, 2), 64u);
    EXPECT_EQ(GetLe(got[1].data, 2, 2), 8u);
    m->SkipSignalPackets(1);
    got = After(100, AdetSim::kSignalPacket);
    ASSERT_EQ(got.size(), 1u);
    // Number 9 was used up by the skipped packet, so the next one seen is 10. The skip shows as a
    // gap in the numbers.
    EXPECT_EQ(GetLe(got[0].data, 2, 2), 10u);
    m->StormSignalSequences(1);
    got = After(200, AdetSim::kSignalPacket);
    ASSERT_EQ(got.size(), 2u);
    // The stormed packet carries some other number in place of 11, but the true count runs on
    // beneath it, so the next packet is 12.
    EXPECT_NE(GetLe(got[0].data, 2, 2), 11u);
    EXPECT_EQ(GetLe(got[1].data, 2, 2), 12u);
    // A packet held back keeps its number and holds back those behind it.
    m->SetStreamFault(AdetSim::kSignalPacket, FrameFault::Late(60).Times(1));
    // The delay of a late packet runs in real time even with the module clock under manual
    // control. The time is read before the clock moves, so the whole delay falls inside the
    // measured span.
    const double made = m->RealNowMs();
    got = After(100, AdetSim::kSignalPacket);
    EXPECT_GE(m->RealNowMs() - made, 60);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(GetLe(got[0].data, 2, 2), 13u);
}

TEST_P(Adet, SignalsCarryNanCodesAndInfinitiesAsGiven) {
    ASSERT_EQ(talk->Ask(0x0141, kAllOn).cmd, 0x0141);
    After(10, AdetSim::kSignalPacket);
    const float inf = std::numeric_limits<float>::infinity();
    m->InjectSignals({{NanCode(0x0123), 1, 2, 3, 4, 5}, {inf, -inf, 0, 0, 0, 0}});
    const std::vector<Frame> got = After(200, AdetSim::kSignalPacket);
    ASSERT_EQ(got.size(), 2u);
    // A NaN does not equal itself, so the code is compared as raw bits: 0x7FC00000 with 0x0123 in
    // the low part. The six values start at byte 4 and take four bytes each, which puts the last
    // one at 4 + 5 * 4 = 24.
    EXPECT_EQ(GetLe(got[0].data, 4, 4), 0x7FC00123u);
    EXPECT_EQ(GetF32(Proto::A, got[0].data, 24), 5.0f);
    EXPECT_TRUE(std::isinf(GetF32(Proto::A, got[1].data, 4)));
    EXPECT_LT(GetF32(Proto::A, got[1].data, 8), 0);
}

TEST_P(Adet, TheThermostatIsNotReadyUntilItsTemperatureIsThere) {
    m->SetThermostatTauMs(1000);
    EXPECT_EQ(m->StateByte(), 4);
    // Ten times the constant set above, long enough to settle within the 0.01 allowed below.
    m->AdvanceClock(10000);
    EXPECT_EQ(m->StateByte(), 5);
    EXPECT_NEAR(m->Temperature(), 35, 0.01);
    m->SetErrors(1u << 3);
    // An error takes precedence over readiness: the temperature is still there, but the state is 6
    // and not 5.
    EXPECT_EQ(m->StateByte(), 6);
    m->SetErrors(0);
    // The settings are written as a whole image, so the present one is read, one byte changed and
    // all of it sent back. The thermostat switch lies at a different offset in each detector.
    std::string image = m->Image(0x0102);
    image[GetParam() == AdetKind::Conductivity ? 3 : 7] = 0;  // thermostat off
    ASSERT_EQ(talk->Ask(0x0103, image).cmd, 0x0103);
    EXPECT_EQ(m->StateByte(), 5);
    // One command takes the whole image, and 19 bytes are too few. The refused write leaves the
    // thermostat off, which the fall to 25 afterwards confirms.
    EXPECT_EQ(talk->Ask(0x0103, image.substr(0, 19)).cmd, kStatusInvalid);
    m->AdvanceClock(10000);
    EXPECT_NEAR(m->Temperature(), 25, 0.01);
}

TEST_P(Adet, AutozeroPolarityAndOutputs) {
    m->SetSignal(0, [](double) { return 120.0; });
    ASSERT_EQ(talk->Ask(0x0141, kAllOn).cmd, 0x0141);
    After(10, AdetSim::kSignalPacket);
    EXPECT_EQ(GetF32(Proto::A, After(100, AdetSim::kSignalPacket).back().data, 4), 120.0f);
    // Autozero takes the present signal, 120, as the new zero. The later 125 is then sent as 5,
    // and as -5 once the polarity is inverse, so the sign is applied after the zero is taken off.
    ASSERT_EQ(talk->Ask(0x0130).cmd, 0x0130);
    m->SetSignal(0, [](double) { return 125.0; });
    EXPECT_EQ(GetF32(Proto::A, After(100, AdetSim::kSignalPacket).back().data, 4), 5.0f);
    std::string image = m->Image(0x0102);
    image[2] = 1;  // inverse
    ASSERT_EQ(talk->Ask(0x0103, image).cmd, 0x0103);
    EXPECT_EQ(GetF32(Proto::A, After(100, AdetSim::kSignalPacket).back().data, 4), -5.0f);
    ASSERT_EQ(talk->Ask(0x0151, Le16(1) + Le16(0)).cmd, 0x0151);
    m->SetInputs(0x02);
    const std::vector<Frame> status = After(500, AdetSim::kStatusPacket);
    ASSERT_FALSE(status.empty());
    // The status word holds both directions: output 1 shows as 0x10 beside the inputs 0x02,
    // together 0x12.
    EXPECT_EQ(GetLe(status.back().data, 14, 2), 0x12u);
    ASSERT_EQ(talk->Ask(0x0160, std::string("\x02\x00\x00\x00", 4)).cmd, 0x0160);
    EXPECT_EQ(talk->Ask(0x0160, std::string("\x03\x00\x00\x00", 4)).cmd, kStatusInvalid);
    ASSERT_EQ(talk->Ask(0x0090).cmd, 0x0090);
    EXPECT_EQ(m->KeepRemotes(), 1);
    // The request with 3 was refused and left no trace in the list; the accepted 2 is its one
    // entry.
    EXPECT_EQ(m->LeakZeros(), std::vector<uint8_t>{2});
}

TEST_P(Adet, ScansItsSensorInPacketsOfAtMost64Points) {
    const bool dc = GetParam() == AdetKind::Conductivity;
    ASSERT_EQ(talk->Ask(0x0141, kAllOn).cmd, 0x0141);
    // The start and the number of points are checked together. For the conductivity detector 1000
    // + 30 = 1030 is too far, while 994 + 30 = 1024 in the next request still fits. The other
    // detector has a longer sensor, so it needs a higher start to be refused.
    EXPECT_EQ(talk->Ask(0x0152, Le16(dc ? 1000 : 4090) + Le16(30)).cmd, kStatusInvalid);
    ASSERT_EQ(talk->Ask(0x0152, Le16(994) + Le16(30)).cmd, 0x0152);
    EXPECT_TRUE(m->Scanning());
    std::vector<Frame> got = After(100, AdetSim::kSpectrumPacket);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(Hex(got[0].data.substr(4, 4)), "E2 03 1E 00");  // first 994, 30 points
    // Twelve bytes of header and two for each of the 30 points.
    EXPECT_EQ(got[0].data.size(), 12u + 60u);
    EXPECT_EQ(GetLe(got[1].data, 0, 2), uint16_t(GetLe(got[0].data, 0, 2) + 1));
    EXPECT_EQ(GetLe(got[1].data, 2, 2), 50u);
    EXPECT_EQ(GetLe(got[1].data, 4, 2), 994u);  // it starts over
    ASSERT_EQ(talk->Ask(0x0152, Le16(0) + Le16(200)).cmd, 0x0152);
    got = After(50, AdetSim::kSpectrumPacket);
    ASSERT_FALSE(got.empty());
    // 200 points were asked for, but one packet carries 64 at most.
    EXPECT_EQ(GetLe(got.back().data, 6, 2), 64u);
    // Asking for zero points is the way to end a scan; the command is accepted and not treated as
    // an error.
    ASSERT_EQ(talk->Ask(0x0152, Le16(0) + Le16(0)).cmd, 0x0152);
    EXPECT_FALSE(m->Scanning());
}

TEST_P(Adet, TheRefractiveIndexDetectorPurgesAndOnlyTheConductivityOneCompensates) {
    const bool dc = GetParam() == AdetKind::Conductivity;
    // Each detector refuses the other's own command, so the expected answer is either the command
    // itself or the invalid status, turned round between the two lines.
    EXPECT_EQ(talk->Ask(0x0153, Le16(1) + Le16(0)).cmd, dc ? kStatusInvalid : 0x0153);
    EXPECT_EQ(talk->Ask(0x0104).cmd, dc ? 0x0104 : kStatusInvalid);
    if (dc) {
        // Low byte first, C8 is 200 and 10 27 is 10000.
        EXPECT_EQ(Hex(talk->Ask(0x0104).data.substr(0, 8)), "C8 00 00 00 10 27 00 00");
        return;
    }
    EXPECT_TRUE(m->Purging());
    ASSERT_EQ(talk->Ask(0x0141, kAllOn).cmd, 0x0141);
    const std::vector<Frame> status = After(10, AdetSim::kStatusPacket);
    ASSERT_FALSE(status.empty());
    // The purge started by the first command shows as 0x400 in the status word at byte 10.
    EXPECT_EQ(GetLe(status[0].data, 10, 2), 0x400u);
    EXPECT_EQ(Hex(m->Image(0x0102).substr(4, 6)), "D2 04 02 01 5E 01");  // 12.34 mA, 0.2 °C, on, 35.0 °C
}

// The suffix becomes part of the test name, where the framework wants letters and digits and no
// two alike.
INSTANTIATE_TEST_SUITE_P(Netmod, Adet, ::testing::Values(AdetKind::Conductivity, AdetKind::RefractiveIndex),
                         [](const auto& info) { return info.param == AdetKind::Conductivity ? "Nvdc" : "Nvdr"; });

}  // namespace
}  // namespace vsim::netmod
