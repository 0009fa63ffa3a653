// The simulated fraction collector: status, tubes across two racks, busy
// moves, a run with its valve, its own next tube, the rack definitions and
// their lying count, the settings, the calibration and the FIFOs.
#include <gtest/gtest.h>

#include "sim/netmod/zez7000_sim.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

using test::FrameTalk;
using test::Hex;

// Drives the simulated fraction collector by numbered commands and checks its replies, its status
// block and the state it keeps. Accepted commands are answered under their own number, refused
// ones with a busy or invalid status. Do sends a command, requires that echo and moves the clock
// past the movement; tests that look at a move under way use Ask and advance the clock themselves.
// Numbers in commands and status are big-endian, which is what Be16 is for.
std::string Be16(unsigned v) { return std::string{char(v >> 8), char(v & 0xFF)}; }

class Collector : public test::ModuleOnLoopback<Zez7000Sim> {
protected:
    Frame Status() { return talk->Ask(256); }
    uint8_t State() { return uint8_t(Status().data[0]); }
    // A command, then the clock past its move.
    void Do(uint16_t cmd, const std::string& data = {}) {
        // A failed ASSERT leaves Do and not the calling test, which then goes on without the clock
        // having moved.
        ASSERT_EQ(talk->Ask(cmd, data).cmd, cmd) << cmd;
        m.AdvanceClock(1600);
    }
};

TEST_F(Collector, StatusAtHomeWhileIdle) {
    EXPECT_EQ(talk->Ask(0).data.substr(0, 7), "NVF7096");
    m.SetErrors(uint64_t(1) << 62 | 1 << 19);
    m.SetInputs(0x05);
    m.SetAnalogInputMv(800);
    const Frame r = Status();
    ASSERT_EQ(r.data.size(), 48u);
    EXPECT_EQ(Hex(r.data.substr(0, 16)), "01 00 00 00 00 00 00 00 00 00 00 32 00 00 00 32");
    EXPECT_EQ(Hex(r.data.substr(16, 6)), "00 00 03 20 05 00");
    // The error word is eight bytes, highest first: bit 62 is the 40 in the first byte, bit 19 the
    // 08 in the sixth.
    EXPECT_EQ(Hex(r.data.substr(24, 8)), "40 00 00 00 00 08 00 00");
    EXPECT_EQ(uint8_t(r.data[45]), 0);
}

TEST_F(Collector, TubesCountThroughRackAThenRackB) {
    m.SetRacks(0, 1);  // RK8 (6 x 8) and RK21 (6 x 6)
    EXPECT_EQ(m.TubeCount(), 84u);
    struct Case {
        unsigned tube;
        uint8_t rack, inRack;
    };
    // Tube numbers run on across the racks: rack A holds 48, so tube 49 is place 1 of rack B and
    // tube 84 is place 84 - 48 = 36.
    for (const Case& c : {Case{1, 1, 1}, Case{48, 1, 48}, Case{49, 2, 1}, Case{84, 2, 36}}) {
        Do(779, Be16(c.tube));
        const Frame r = Status();
        EXPECT_EQ(GetBe(r.data, 2, 2), c.tube);
        EXPECT_EQ(uint8_t(r.data[4]), c.rack) << c.tube;
        EXPECT_EQ(uint8_t(r.data[5]), c.inRack) << c.tube;
    }
    EXPECT_EQ(talk->Ask(779, Be16(85)).cmd, kStatusInvalid);
    // Tube 9 is the first of the second column; rack B stands a gap further.
    Do(779, Be16(9));
    EXPECT_EQ(m.Needle(), (std::pair<int32_t, int32_t>{150 + 220, 120}));
    Do(779, Be16(49));
    EXPECT_EQ(m.Needle(), (std::pair<int32_t, int32_t>{160 + 100, 130}));
    // The explicit length 8 keeps the zero bytes, at the first of which a plain literal would end.
    // After this move the status has no tube to name: tube, rack and place all read FF.
    Do(263, std::string("\x00\x00\x01\x00\x00\x00\x00\x80", 8));
    EXPECT_EQ(Hex(Status().data.substr(2, 4)), "FF FF FF FF");
}

TEST_F(Collector, AMovingPlotterIsBusyAndRefusesTheNextMove) {
    ASSERT_EQ(talk->Ask(779, Be16(5)).cmd, 779);
    EXPECT_EQ(State(), Zez7000Sim::kBusy);
    EXPECT_EQ(talk->Ask(265).cmd, kStatusBusy);
    EXPECT_EQ(talk->Ask(268, "\x01").cmd, 268);  // the valve is no movement
    m.AdvanceClock(400);
    EXPECT_EQ(State(), Zez7000Sim::kIdle);
    // Neither the refused 265 nor the valve command enters the list of moves.
    EXPECT_EQ(m.Moves(), (std::vector<uint16_t>{779}));
}

TEST_F(Collector, ARunCollectsTubeByTubeAndStopsAtHome) {
    Do(273);
    Frame r = Status();
    EXPECT_EQ(uint8_t(r.data[0]), Zez7000Sim::kRunning);
    EXPECT_EQ(GetBe(r.data, 2, 2), 1u);
    ASSERT_EQ(talk->Ask(268, "\x01").cmd, 268);
    EXPECT_TRUE(m.Collecting());
    // A literal "\0" would become an empty string; this form sends the one zero byte that shuts
    // the valve.
    ASSERT_EQ(talk->Ask(268, std::string(1, '\0')).cmd, 268);
    Do(265);
    EXPECT_EQ(m.Tube(), 2u);
    Do(274);
    EXPECT_EQ(State(), Zez7000Sim::kPaused);
    // 277 takes the needle off the tubes, so the tube reads 0, yet the paused run remembers its
    // place: 276 brings it back to tube 2.
    Do(277);
    EXPECT_EQ(m.Tube(), 0u);
    Do(276);
    EXPECT_EQ(m.Tube(), 2u);
    Do(275);
    EXPECT_EQ(State(), Zez7000Sim::kRunning);
    ASSERT_EQ(talk->Ask(268, "\x01").cmd, 268);
    // Ending the run also shuts the valve opened just before, as status byte 16 shows below.
    Do(272);
    r = Status();
    EXPECT_EQ(Hex(r.data.substr(0, 6)), "01 00 00 00 00 00");
    EXPECT_EQ(uint8_t(r.data[16]), 0);
}

TEST_F(Collector, WithAutoNextTheWasteOfAFractionMovesItOn) {
    Do(365, "\x01");
    Do(273);
    ASSERT_EQ(talk->Ask(268, "\x01").cmd, 268);
    ASSERT_EQ(talk->Ask(268, std::string(1, '\0')).cmd, 268);
    // Shutting the valve has started a move by itself; it is recorded as 265, as if the host had
    // asked for the next tube.
    EXPECT_EQ(State(), Zez7000Sim::kBusy);
    m.AdvanceClock(400);
    EXPECT_EQ(m.Tube(), 2u);
    EXPECT_EQ(m.Moves(), (std::vector<uint16_t>{273, 265}));
}

TEST_F(Collector, PastTheLastTubeTheRunIsFinishedAtHome) {
    m.SetRacks(4, 0xFF);  // RX12 alone: 12 tubes
    Do(273);
    Do(779, Be16(12));
    // From tube 12 of 12 there is no next one, so the run ends as finished and the tube reads 0.
    Do(265);
    const Frame r = Status();
    EXPECT_EQ(uint8_t(r.data[0]), Zez7000Sim::kFinished);
    EXPECT_EQ(GetBe(r.data, 2, 2), 0u);
}

TEST_F(Collector, TheValveWastesWhileTheNeedleMovesWhenAsked) {
    Do(273);
    ASSERT_EQ(talk->Ask(268, "\x01").cmd, 268);
    ASSERT_EQ(talk->Ask(779, Be16(3)).cmd, 779);
    EXPECT_EQ(uint8_t(Status().data[16]), 0);
    m.AdvanceClock(400);
    EXPECT_EQ(uint8_t(Status().data[16]), 1);
    // Setting 370 starts at 1, which shuts the valve during a move and reopens it on arrival. At 0
    // the valve stays open while the needle travels to tube 4.
    Do(370, std::string(1, '\0'));
    ASSERT_EQ(talk->Ask(779, Be16(4)).cmd, 779);
    EXPECT_EQ(uint8_t(Status().data[16]), 1);
}

TEST_F(Collector, RackDefinitionsAndARackCountThatLies) {
    EXPECT_EQ(Hex(talk->Ask(769).data), "05 00");
    Frame r = talk->Ask(770, std::string(1, '\0'));
    ASSERT_EQ(r.data.size(), 56u);
    EXPECT_EQ(uint8_t(r.data[2]), 0);
    EXPECT_EQ(r.data.substr(28, 5), std::string("RK8\0\0", 5));
    // Big-endian pairs: 0x0096 = 150 and 0x0078 = 120 are the place of tube 1, and 0x04E2 = 1250
    // is 150 + 5 x 220, the sixth column.
    EXPECT_EQ(Hex(r.data.substr(40, 16)), "00 96 00 78 04 E2 00 78 06 08 00 50 00 A0 00 00");
    r = talk->Ask(770, "\x04");
    EXPECT_EQ(Hex(r.data.substr(50, 6)), "00 64 01 4A 00 03");  // 100 x 0.1 x 10^3 ml
    EXPECT_EQ(talk->Ask(770, "\x05").cmd, kStatusInvalid);
    m.LieAboutRackCount(9);
    EXPECT_EQ(Hex(talk->Ask(769).data), "09 00");
    EXPECT_EQ(Hex(talk->Ask(774).data), "00 00 00");
    EXPECT_EQ(talk->Ask(775, std::string("\x02\xFF\x00", 3)).cmd, 775);
    EXPECT_EQ(Hex(talk->Ask(774).data), "02 FF 00");
    // Rack 7 is refused although the count now claims nine: the lie changes the answer to 769 and
    // not which racks can be chosen.
    EXPECT_EQ(talk->Ask(775, std::string("\x07\x00\x00", 3)).cmd, kStatusInvalid);
    m.SetRackDefs({{"LST", 1, 100, 100}});
    EXPECT_EQ(talk->Ask(770, std::string(1, '\0')).data.size(), 48u);
}

TEST_F(Collector, SettingsReadBackAndHaveTheirRules) {
    Do(321, std::string("\x00\x00\x00\x7B", 4));  // 12.3 ml/min
    EXPECT_EQ(Hex(talk->Ask(320).data), "00 00 00 7B");
    EXPECT_EQ(talk->Ask(343, "\x01").cmd, kStatusInvalid);  // a u16 needs two bytes
    EXPECT_EQ(Hex(talk->Ask(344).data), "04");
    EXPECT_EQ(talk->Ask(369, "\x02").cmd, 369);
    Do(273);
    // The same setting was accepted while idle; during a run it is refused and the stored 02
    // stays.
    EXPECT_EQ(talk->Ask(369, std::string(1, '\0')).cmd, kStatusBusy);
    EXPECT_EQ(Hex(m.Setting(368)), "02");
    EXPECT_EQ(Hex(talk->Ask(370).data), "01");
    Gen2Ident old = m.Ident();
    old.firmware = 133;
    m.SetIdent(old);
    // The setting answered a moment ago; with firmware 133 in the ident the same command is
    // invalid.
    EXPECT_EQ(talk->Ask(370).cmd, kStatusInvalid);
    EXPECT_EQ(Hex(talk->Ask(288).data), "00");
    EXPECT_EQ(talk->Ask(289, "\x05").cmd, 289);
    m.SetDeviceMode(1);  // somebody at its keyboard
    EXPECT_EQ(uint8_t(Status().data[45]), 1);
    // With the device mode at 1, the setting that was accepted just before is refused.
    EXPECT_EQ(talk->Ask(289, "\x06").cmd, kStatusInvalid);
}

TEST_F(Collector, CalibrationStepsAndConstants) {
    Do(779, Be16(1));  // 15.0 mm, 12.0 mm
    Frame r = talk->Ask(515);
    // 15.0 x 80 = 1200 = 0x04B0 and 12.0 x 80 = 960 = 0x03C0.
    EXPECT_EQ(Hex(r.data), "00 00 04 B0 00 00 03 C0");  // x 80 steps/mm
    EXPECT_EQ(GetF32(Proto::B, talk->Ask(608).data, 0), 80.0f);
    EXPECT_EQ(talk->Ask(606).data.size(), 4u);
    for (uint16_t cmd : {513, 592, 594, 596, 598, 600, 602, 604}) EXPECT_EQ(talk->Ask(cmd).data.size(), 8u) << cmd;
    std::string steps;
    for (uint32_t v : {1600u, 960u, 14000u, 1040u, 22000u, 1040u}) PutBe(steps, v, 4);
    EXPECT_EQ(talk->Ask(512, "\xFF").cmd, 512);
    EXPECT_EQ(talk->Ask(624, steps).cmd, 624);
    EXPECT_EQ(m.StoredCalibration(), (std::vector<uint32_t>{1600, 960, 14000, 1040, 22000, 1040}));
    // The constants are written in steps and read back here in millimetres: 1600 / 80 = 20.0.
    EXPECT_EQ(GetF32(Proto::B, talk->Ask(513).data, 0), 20.0f);
    EXPECT_EQ(talk->Ask(736).data.size(), 56u);
}

TEST_F(Collector, FifosFollowTheValveTheTubeAndTheCollectedVolume) {
    Do(273);  // tube 1
    ASSERT_EQ(talk->Ask(0xF01, "\xFF").cmd, 0xF01);
    ASSERT_EQ(talk->Ask(268, "\x01").cmd, 268);
    for (int i = 0; i < 60; ++i) m.AdvanceClock(100);  // 6 s at 100 ml/min: 10 ml
    Frame r = talk->Ask(0xF00, "\x03");
    ASSERT_GE(r.data.size(), 16u);
    const size_t n = GetBe(r.data, 2, 2);
    ASSERT_GT(n, 50u);
    // Volume entries are four bytes each after a 16-byte header, so the last of n starts at 16 + 4
    // x (n - 1), for n = 60 at 252. They count thousandths of a millilitre: 10 ml reads as about
    // 10000.
    EXPECT_NEAR(double(GetBe(r.data, 16 + 4 * (n - 1), 4)) / 1000, 10, 0.2);
    r = talk->Ask(0xF00, "\x02");
    // Tube entries are two bytes wide and valve entries, below, one; the first tube entry is tube
    // 1 and the last valve entry is open.
    EXPECT_EQ(GetBe(r.data, 16, 2), 1u);
    r = talk->Ask(0xF00, "\x01");
    EXPECT_EQ(uint8_t(r.data.back()), 1);
}

}  // namespace
}  // namespace vsim::netmod
