// The simulated diode-array detector: 824-byte frames both ways, its
// answers to reading everything, lamps and settings, the data frames at the
// rate asked for while it runs, and the faults of those frames.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/meters/yl9160_sim.h"
#include "sim/selftest/net_talk.h"

namespace vsim::meters {
namespace {

class Yl9160 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start("127.0.0.1", 0));
        talk = std::make_unique<test::TcpTalk>("127.0.0.1", sim.port());
        ASSERT_TRUE(talk->ok());
    }
    void Send(uint32_t cmd, std::vector<float> values = {}) {
        Yl9160Frame f;
        f.cmd = cmd;
        f.count = uint32_t(values.size());
        f.source = "0x00";
        f.destination = "0x20";
        std::copy(values.begin(), values.end(), f.values.begin());
        ASSERT_TRUE(talk->Write(EncodeYl9160(f)));
    }
    Yl9160Frame Take() {
        const std::string bytes = talk->Read(kYl9160FrameSize);
        EXPECT_EQ(bytes.size(), kYl9160FrameSize);
        return DecodeYl9160(bytes);
    }
    // The next frame of a command, others passed over.
    Yl9160Frame Next(uint32_t cmd) {
        for (int i = 0; i < 200; ++i) {
            Yl9160Frame f = Take();
            if (f.cmd == cmd || f.source.empty()) return f;
        }
        return {};
    }
    Yl9160Sim sim;
    std::unique_ptr<test::TcpTalk> talk;
};

TEST_F(Yl9160, ReadAllAnswersStateLampsFirmwareAndSettings) {
    sim.SetFirmware(2.5f);
    Send(38);
    const Yl9160Frame a = Take();
    EXPECT_EQ(a.cmd, 38u);
    EXPECT_EQ(a.count, 19u);
    EXPECT_EQ(a.source, "0x20");
    EXPECT_EQ(a.destination, "0x00");
    EXPECT_EQ(a.values[2], 1234.5f);
    EXPECT_EQ(a.values[3], 56.25f);
    EXPECT_EQ(a.values[4], 0.0f);
    EXPECT_EQ(a.values[17], 0.0f);
    EXPECT_EQ(a.values[18], 2.5f);
    const Yl9160Frame s = Take();
    EXPECT_EQ(s.cmd, 40u);
    EXPECT_EQ(s.count, 45u);
    EXPECT_EQ(s.values[24], 1.0f);
    EXPECT_EQ(s.values[26], 214.0f);
    EXPECT_EQ(s.values[33], 795.0f);
    EXPECT_EQ(s.values[34], 2.0f);
}

TEST_F(Yl9160, LampsWarmThenRunAndSettingsAreEchoed) {
    sim.SetWarmMs(100000);
    Send(15);
    Yl9160Frame f = Take();
    EXPECT_EQ(f.cmd, 43u);
    EXPECT_EQ(f.values[0], 2.0f);  // warming
    EXPECT_EQ(f.values[1], 0.0f);
    sim.SetWarmMs(0);
    Send(17);
    f = Take();
    EXPECT_EQ(f.values[0], 1.0f);
    EXPECT_EQ(f.values[1], 1.0f);
    Send(16);
    EXPECT_EQ(Take().values[0], 0.0f);

    Send(58, {4});
    EXPECT_EQ(Take().values[0], 4.0f);
    Send(55, {2.5f});
    EXPECT_EQ(Take().values[0], 2.5f);
    Send(56, {1});
    EXPECT_EQ(Take().cmd, 56u);
    Send(19, {3});
    EXPECT_EQ(Take().values[0], 3.0f);
    Send(57, {200, 210, 220, 230, 240, 250, 260, 270});
    f = Take();
    EXPECT_EQ(f.count, 8u);
    EXPECT_EQ(f.values[7], 270.0f);
    Send(59, {1, 600});
    EXPECT_EQ(Take().values[0], 1.0f);
    Send(11);
    Send(14);
    Send(78, {1});
    ASSERT_TRUE(sim.WaitForCommand(78));
    EXPECT_EQ(sim.Word(43), 4u);
    EXPECT_EQ(sim.Word(34), 1u);
    EXPECT_EQ(sim.Word(8), 3u);
    EXPECT_EQ(sim.Word(44), 1u);
    EXPECT_EQ(sim.ReferenceWavelength(), 600.0f);
    EXPECT_EQ(sim.ResponseTime(), 2.5f);
    EXPECT_EQ(sim.Wavelengths()[0], 200.0f);
    EXPECT_EQ(sim.Shutters(), 1);
    EXPECT_EQ(sim.Filters(), 1);
    EXPECT_EQ(sim.Autozeros(), 1);
}

TEST_F(Yl9160, RunningItSendsDataFramesAtTheRateAskedForAndStopsWhenStopped) {
    sim.SetClockScale(10);  // 10 a second in its clock: one every 10 ms here
    sim.SetAbsorbance(0, [](double) { return 0.125; });
    // Faults of the first frames, asked for before the run: the detector
    // makes its frames on its own clock, so a fault asked for during the run
    // could find a clean frame already on its way.
    sim.NextFrames({true, false, 0, 0});
    sim.NextFrames({false, true, 0, 0});
    sim.NextFrames({false, false, 0, 100});
    Send(48, {0});
    Yl9160Frame f = Take();
    EXPECT_EQ(f.cmd, 88u);
    EXPECT_EQ(f.values[0], 18.0f);
    f = Next(50);
    EXPECT_EQ(f.destination, "0x20");
    f = Next(50);
    EXPECT_EQ(f.count, 201u);
    f = Next(50);  // the split one, whole again
    EXPECT_EQ(f.count, 8u);
    for (int i = 0; i < 5; ++i) {
        f = Next(50);
        EXPECT_EQ(f.count, 8u);
        EXPECT_EQ(f.start, 0u);
        EXPECT_EQ(f.destination, "0x00");
        EXPECT_EQ(f.values[0], 0.125f);
    }
    EXPECT_GE(sim.DataFrames(), 8u);
    Send(48, {3});
    ASSERT_TRUE(sim.WaitForCommand(48, 2));
    EXPECT_FALSE(sim.Running());
    EXPECT_EQ(sim.State(), 0);
    f = Next(88);
    EXPECT_EQ(f.values[0], 0.0f);
    const size_t frames = sim.DataFrames();
    usleep(100000);
    EXPECT_EQ(sim.DataFrames(), frames);
}

TEST_F(Yl9160, StatusFramesWhenAskedForAndAnErrorState) {
    sim.SetStatusPeriodMs(20);
    Send(80, {3});
    Yl9160Frame f = Next(88);
    EXPECT_EQ(f.values[0], 33.0f);
    f = Next(91);
    EXPECT_EQ(f.count, 28u);
    EXPECT_EQ(f.values[25], 33.0f);
    EXPECT_EQ(f.values[10], 1234.5f);
    EXPECT_EQ(f.values[27], 1.0f);
    Send(80, {0});
    EXPECT_EQ(Next(88).values[0], 0.0f);
}

}  // namespace
}  // namespace vsim::meters
