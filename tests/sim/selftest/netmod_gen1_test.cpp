// The simulated first-generation leakage module and valve: identification,
// boards, the leakage module's sensors, bits, outputs and sound on its
// serial line, the valve's moves, encoder, calibration and inputs, and the
// text report and logs the valve keeps.
#include <cmath>

#include <gtest/gtest.h>

#include "sim/netmod/nvlm7000_sim.h"
#include "sim/netmod/nvva7000_sim.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

using test::FrameTalk;
using test::Hex;

// Low byte first. The braces build the string from two characters, so Le16(0) is two zero bytes
// and not an empty string. Values must fit in 16 bits, as higher bits are lost.
std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

class Leakage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m.StartPty(115200));
        talk = std::make_unique<FrameTalk>(m);
        ASSERT_TRUE(talk->ok());
    }
    Nvlm7000Sim m;
    // Declared after the module so that it is destroyed first, while the module still exists.
    std::unique_ptr<FrameTalk> talk;
};

TEST_F(Leakage, IdentifiesAndGivesItsBoardOnItsSerialLine) {
    Frame r = talk->Ask(0x0000);
    ASSERT_EQ(r.data.size(), 64u);
    EXPECT_EQ(r.data.substr(0, 8), "NVLM7004");
    EXPECT_EQ(r.data.substr(36, 8), "LM000123");
    EXPECT_EQ(GetLe(r.data, 44, 2), 108u);
    m.SetIdentReplySize(63);
    EXPECT_EQ(talk->Ask(0x0000).data.size(), 63u);
    // The request is two 16-bit numbers, the first of them the index of the board. This module has
    // one board, so index 1 is refused below.
    r = talk->Ask(0x0012, Le16(0) + Le16(0));
    ASSERT_EQ(r.data.size(), 60u);
    EXPECT_EQ(r.data.substr(0, 7), "LEAKAGE");
    EXPECT_EQ(GetLe(r.data, 44, 2), 108u);
    EXPECT_EQ(talk->Ask(0x0012, Le16(1) + Le16(0)).cmd, kStatusInvalid);
    EXPECT_EQ(m.PortRates(), std::vector<unsigned>{115200});
}

TEST_F(Leakage, SensorsSetBitsOutputsAndTheSound) {
    // A wet and counted as error, B connected, C and D disconnected (D in use).
    std::string cfg = m.Config();
    // The test starts from the module's own configuration and changes single bytes, so the bytes
    // it does not name keep valid values.
    cfg[3] = 1;        // D used, not autodetected
    cfg[10] = 6;       // DOUT1: any leakage
    cfg[11] = 3;       // DOUT2: leakage of B
    cfg[12] = 2;       // sound on leakage counted as error
    ASSERT_EQ(talk->Ask(0x0804, cfg).cmd, 0x0804);
    m.SetSensor(0, true, true);
    m.SetSensor(2, false, false);
    m.SetSensor(3, false, false);
    m.SetSensorVoltages(1, 250.0, 247.5);
    m.SetInputs(0x02);
    const Frame r = talk->Ask(0x0802);
    ASSERT_EQ(r.data.size(), 44u);
    EXPECT_EQ(Hex(r.data.substr(0, 10)), "01 01 00 00 01 02 01 00 00 02");
    EXPECT_EQ(GetLe(r.data, 10, 2), 2500u);
    // Voltages are sent in tenths of a millivolt: 247.5 - 250.0 = -2.5 becomes -25. GetLe returns
    // it unsigned, and the cast brings the sign back.
    EXPECT_EQ(int16_t(GetLe(r.data, 28, 2)), -25);  // B: -2.5 mV
    // The word at 36 holds errors and the one at 40 warnings. Once sensor A only warns, its bit 1
    // moves from the first word to the second, as checked further down.
    EXPECT_EQ(GetLe(r.data, 36, 4), (1u << 1) | (1u << 8));
    EXPECT_EQ(GetLe(r.data, 40, 4), 0u);
    EXPECT_TRUE(m.Sounding());
    EXPECT_EQ(talk->Ask(0x0806).cmd, 0x0806);
    // The command silences the sound although sensor A is still wet.
    EXPECT_FALSE(m.Sounding());
    cfg[4] = 0;  // A only warns
    ASSERT_EQ(talk->Ask(0x0804, cfg).cmd, 0x0804);
    EXPECT_EQ(GetLe(talk->Ask(0x0802).data, 40, 4), 1u << 1);
    EXPECT_EQ(talk->Ask(0x0804, cfg.substr(0, 15)).cmd, kStatusInvalid);
    EXPECT_EQ(talk->Ask(0x0807).cmd, 0x0807);
    EXPECT_EQ(m.Beeps7(), 1);
}

class Valve : public test::ModuleOnLoopback<Nvva7000Sim> {
protected:
    Frame Status() { return talk->Ask(0x080); }
};

TEST_F(Valve, IdentifiesAndDescribesItself) {
    const Frame r = talk->Ask(0x0000);
    EXPECT_EQ(r.data.substr(0, 5), "NVVA7");
    EXPECT_EQ(r.data.substr(20, 12), "NVVA7000-M10");
    const Frame info = talk->Ask(0x100);
    ASSERT_EQ(info.data.size(), 28u);
    // The second byte is the number of positions, 10 here and 2 after SetPositions. The first byte
    // changes along with it.
    EXPECT_EQ(Hex(info.data.substr(0, 2)), "02 0A");
    m.SetPositions(2);
    EXPECT_EQ(Hex(talk->Ask(0x100).data.substr(0, 2)), "01 02");
}

TEST_F(Valve, MovesTakeTimeTheEncoderFollowsAndABusyValveRefuses) {
    // The first byte is the target position. The length is given because the request ends in zero
    // bytes.
    ASSERT_EQ(talk->Ask(0x103, std::string("\x04\x02\x00\x00", 4)).cmd, 0x103);
    Frame r = Status();
    ASSERT_EQ(r.data.size(), 32u);
    // Position, a zero byte, direction and state. While the valve moves, the position is still the
    // old one and the state is 6; on arrival the state is 5.
    EXPECT_EQ(Hex(r.data.substr(0, 4)), "01 00 00 06");
    EXPECT_EQ(talk->Ask(0x104).cmd, kStatusBusy);
    // The valve takes 150 ms a position, so going from 1 to 4 ends exactly here.
    m.AdvanceClock(450);  // three positions
    r = Status();
    EXPECT_EQ(Hex(r.data.substr(0, 4)), "04 00 00 05");
    // Position 1 is zero on the encoder, and ten positions share 4096 counts. Position 4 is three
    // steps on: 1228.8, rounded to 1229.
    EXPECT_EQ(GetLe(r.data, 4, 2), uint64_t(std::lround(3 * 409.6)));
    // The shorter way from 4 to 10 is backwards.
    ASSERT_EQ(talk->Ask(0x103, std::string("\x0A\x02\x00\x00", 4)).cmd, 0x103);
    EXPECT_EQ(uint8_t(Status().data[2]), 1);
    // Backwards it is four positions, 600 ms; forwards it would be six, 900 ms. The valve is ready
    // for the moves below only if it took the shorter way.
    m.AdvanceClock(750);
    ASSERT_EQ(talk->Ask(0x103, std::string("\x0B\x00\x00\x00", 4)).cmd, kStatusInvalid);
    for (uint16_t cmd : {0x104, 0x105, 0x106}) {
        ASSERT_EQ(talk->Ask(cmd).cmd, cmd);
        // Long enough for any of these moves, as even nine positions take 1350 ms. Without the
        // wait the next command would be answered as busy.
        m.AdvanceClock(2000);
    }
    EXPECT_EQ(m.Position(), 1u);  // 10 -> 1 -> 10 -> 1
    // This stores position 3 without moving; command 0x107 then goes there.
    ASSERT_EQ(talk->Ask(0x109, std::string("\x03\x00\x00\x00", 4)).cmd, 0x109);
    ASSERT_EQ(talk->Ask(0x107, std::string(4, '\0')).cmd, 0x107);
    m.AdvanceClock(2000);
    EXPECT_EQ(m.Position(), 3u);
    ASSERT_EQ(talk->Ask(0x10C).cmd, 0x10C);
    m.AdvanceClock(2000);
    EXPECT_EQ(m.Position(), 0u);
    // The list holds accepted moves. The 0x104 refused as busy, the 0x103 to position 11 and the
    // storing 0x109 are not in it.
    EXPECT_EQ(m.Movements(), (std::vector<uint16_t>{0x103, 0x103, 0x104, 0x105, 0x106, 0x107, 0x10C}));
}

TEST_F(Valve, CalibrationStuckMotorAndInputs) {
    ASSERT_EQ(talk->Ask(0x102).cmd, 0x102);
    // State 4 means that the calibration is running, 5 that it is done. A failed one ends in state
    // 3 and sets error bit 5.
    EXPECT_EQ(uint8_t(Status().data[3]), 4);
    m.AdvanceClock(3000);
    EXPECT_EQ(uint8_t(Status().data[3]), 5);
    m.FailCalibration(true);
    ASSERT_EQ(talk->Ask(0x102).cmd, 0x102);
    m.AdvanceClock(3000);
    Frame r = Status();
    EXPECT_EQ(uint8_t(r.data[3]), 3);
    EXPECT_EQ(GetLe(r.data, 12, 4), 1u << 5);
    m.SetStuck(true);
    ASSERT_EQ(talk->Ask(0x103, std::string("\x05\x02\x00\x00", 4)).cmd, 0x103);
    m.AdvanceClock(2000);
    r = Status();
    EXPECT_EQ(uint8_t(r.data[0]), 1);
    // Just bit 3 is tested, since other error bits, such as the one from the failed calibration,
    // may stand beside it.
    EXPECT_TRUE(GetLe(r.data, 12, 4) & (1u << 3));
    m.SetInputLevels(false, true);
    EXPECT_EQ(GetLe(Status().data, 20, 4), 0x40u);
    ASSERT_EQ(talk->Ask(0x10B, std::string("\x02\x0B\x00\x00", 4)).cmd, 0x10B);
    EXPECT_EQ(Hex(talk->Ask(0x10A).data), "02 0B 00 00");
}

TEST_F(Valve, KeepsATextReportAndThreeTextLogs) {
    m.SetReport({"Type:NVVA7000;", "", "", "Offset:45.0[10_40];", "", "", "", "Last:1;"});
    m.SetTextLog(2, {});
    for (int i = 0; i < 20; ++i) m.AddTextLogEntry(2, "2_" + std::to_string(i) + "_0:00:0" + std::to_string(i % 10) +
                                                          "_3_5_0_0_0_17_Err" + std::to_string(i));
    Frame r = talk->Ask(0x10D);
    // Three 16-bit counts, 1, 1 and 20 (14 hex), followed by two zero bytes.
    EXPECT_EQ(Hex(r.data), "01 00 01 00 14 00 00 00");
    r = talk->Ask(0x10F);
    ASSERT_EQ(r.data.size(), 20u);
    // The 16-bit lengths of the eight report parts: "Type:NVVA7000;" has 14 characters (0E), the
    // offset text 19 (13) and "Last:1;" 7. Empty parts keep their place with length 0, so a part's
    // index stays its position in the list.
    EXPECT_EQ(Hex(r.data.substr(0, 16)), "0E 00 00 00 00 00 13 00 00 00 00 00 00 00 07 00");
    EXPECT_EQ(talk->Ask(0x110, Le16(3) + Le16(0)).data, "Offset:45.0[10_40];");
    EXPECT_EQ(talk->Ask(0x110, Le16(1) + Le16(0)).data, "");
    // Log 2, from entry 16, at most 8 entries. Only 16 to 19 exist, so four come back, each closed
    // by a semicolon.
    r = talk->Ask(0x10E, Le16(2) + Le16(16) + Le16(8) + Le16(0));
    EXPECT_EQ(r.data, "2_16_0:00:06_3_5_0_0_0_17_Err16;2_17_0:00:07_3_5_0_0_0_17_Err17;"
                      "2_18_0:00:08_3_5_0_0_0_17_Err18;2_19_0:00:09_3_5_0_0_0_17_Err19;");
    m.LieAboutLogCounts(std::array<uint16_t, 3>{1, 1, 30});
    EXPECT_EQ(GetLe(talk->Ask(0x10D).data, 4, 2), 30u);
    // The module claims 30 entries but holds 20. Asking from the 21st on gives an empty reply and
    // no error status.
    EXPECT_EQ(talk->Ask(0x10E, Le16(2) + Le16(20) + Le16(8) + Le16(0)).data, "");
}

}  // namespace
}  // namespace vsim::netmod
