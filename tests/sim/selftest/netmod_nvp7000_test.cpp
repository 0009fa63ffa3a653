// The simulated gradient pump: identification and limits by model, the
// status, the flow and pressure model in both modes, the pressure limits
// that stop it, gradient and valves, purge, learning and learn tables,
// firmware gates, solvents and the FIFOs.
#include <cmath>

#include <gtest/gtest.h>

#include "sim/netmod/nvp7000_sim.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

using test::FrameTalk;
using test::Hex;

// Packs a value high byte first in the width its field needs, so that arguments can be joined with
// +. Be(2500, 4) gives 00 00 09 C4. Flows take four bytes, pressures and concentrations two.
std::string Be(uint64_t v, int bytes) {
    std::string d;
    PutBe(d, v, bytes);
    return d;
}

// Drives the pump through its wire commands on a manual clock and compares the replies with the
// simulator's accessors. In the flow model used here 1 ml/min builds about 5 MPa, and most numbers
// in these tests follow from that.
class Pump : public ::testing::Test {
protected:
    // The index selects the model: 0 is the NVP7010 and 7 the NVP7011P. The talker is dropped
    // before the simulator it was built on is replaced.
    void Begin(unsigned model = 0) {
        talk.reset();
        m = std::make_unique<Nvp7000Sim>(model);
        m->UseManualClock(0);
        ASSERT_TRUE(m->Start("127.0.0.2", 0));
        talk = std::make_unique<FrameTalk>(*m);
        ASSERT_TRUE(talk->ok());
    }
    void SetUp() override { Begin(); }
    // Sends an operation code that must be accepted. The code is streamed into the message because
    // the failing line is the same for all callers.
    void Op(uint8_t op) { ASSERT_EQ(talk->Ask(0x0123, std::string(1, char(op))).cmd, 0x0123) << int(op); }
    void Later(double ms) { m->AdvanceClock(ms); }
    Frame Status() { return talk->Ask(0x0120); }
    std::unique_ptr<Nvp7000Sim> m;
    std::unique_ptr<FrameTalk> talk;
};

TEST_F(Pump, IdentifiesByModelWithItsSubmodelDigitAtByte18) {
    Frame r = talk->Ask(0x0000);
    EXPECT_EQ(r.data.substr(0, 7), "NVP7010");
    // Byte 18 is the digit 0 in ASCII, 30, and becomes 1 once the submodel is set.
    EXPECT_EQ(Hex(r.data.substr(16, 4)), "41 20 30 00");
    EXPECT_EQ(GetBe(r.data, 36, 2), 698u);
    m->SetSubmodel(true);
    EXPECT_EQ(uint8_t(talk->Ask(0x0000).data[18]), '1');
    // The limits follow the model and the submodel.
    r = talk->Ask(0x0124);
    ASSERT_EQ(r.data.size(), 24u);
    // The highest flow is 10000, or 10 ml/min; the next test has 10001 refused. The 6000 belongs
    // to the submodel, since the plain pump already refuses a set pressure of 4100.
    EXPECT_EQ(GetBe(r.data, 0, 4), 10000u);
    EXPECT_EQ(GetBe(r.data, 12, 2), 6000u);
    Begin(7);
    EXPECT_EQ(talk->Ask(0x0000).data.substr(0, 8), "NVP7011P");
    EXPECT_EQ(uint8_t(talk->Ask(0x0162).data[0]), 0);  // a single-component pump
}

TEST_F(Pump, RunsAtItsSetFlowAndItsPressureFollows) {
    // Flow is sent in thousandths of a ml/min: 2500 is 2.5.
    ASSERT_EQ(talk->Ask(0x0181, Be(2500, 4)).cmd, 0x0181);
    Frame r = Status();
    ASSERT_EQ(r.data.size(), 36u);
    EXPECT_EQ(uint8_t(r.data[32]), 0x80);
    Op(1);
    // Time for the flow to reach its set value and for the pressure to follow.
    Later(4000);
    r = Status();
    EXPECT_EQ(uint8_t(r.data[32]), 0xC0);
    EXPECT_NEAR(double(GetBe(r.data, 16, 4)), 2500, 1);
    // 2.5 ml/min times 5 gives 12.5 MPa, sent as signed hundredths.
    EXPECT_NEAR(double(int16_t(GetBe(r.data, 28, 2))) / 100, 12.5, 0.45);
    // Concentrations are in tenths of a percent: 03 E8 is 1000, so all of the flow comes from the
    // first solvent.
    EXPECT_EQ(Hex(r.data.substr(20, 8)), "03 E8 00 00 00 00 00 00");
    Op(2);
    Later(4000);
    EXPECT_NEAR(m->Flow(), 0, 0.01);
    EXPECT_EQ(m->Operations(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(talk->Ask(0x0181, Be(10001, 4)).cmd, kStatusInvalid);
    EXPECT_EQ(talk->Ask(0x0123, std::string(1, char(50))).cmd, kStatusInvalid);
}

TEST_F(Pump, HoldsTheSetPressureInConstantPressureMode) {
    std::string mode = m->Block(0x0168);
    // Byte 8 of the mode block selects constant pressure.
    mode[8] = 1;
    ASSERT_EQ(talk->Ask(0x0169, mode).cmd, 0x0169);
    ASSERT_EQ(talk->Ask(0x0183, Be(2000, 2)).cmd, 0x0183);
    Op(1);
    Later(5000);
    // The set pressure of 20 MPa needs 20 / 5 = 4 ml/min.
    EXPECT_NEAR(m->Flow(), 4.0, 0.01);
    EXPECT_EQ(talk->Ask(0x0183, Be(4100, 2)).cmd, kStatusInvalid);
}

TEST_F(Pump, PressureLimitsStopTheRunWithTheirErrors) {
    // A limit of 0 is off, and error is the bit number expected in the 64-bit error field.
    struct Case {
        const char* name;
        uint16_t low, high;
        uint32_t flow;
        int error;
    };
    // The flows are chosen to cross one limit each: 3000 gives 15 MPa against 10, 9000 gives 45
    // against the model's own maximum, and 500 gives 2.5, which stays under 5.
    const Case cases[] = {
        {"over the high limit", 0, 1000, 3000, 41},
        {"over the model's maximum", 0, 0, 9000, 24},
        {"under the low limit", 500, 0, 500, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(talk->Ask(0x0185, Be(c.low, 2) + Be(c.high, 2)).cmd, 0x0185);
        ASSERT_EQ(talk->Ask(0x0181, Be(c.flow, 4)).cmd, 0x0181);
        Op(1);
        // Steps in tenths of a second and leaves as soon as the pump stops, with a cap of 4
        // seconds so that a missing stop fails instead of hanging.
        for (int i = 0; i < 40 && m->RunningNow(); ++i) Later(100);
        EXPECT_FALSE(m->RunningNow());
        const Frame r = Status();
        // The status sends the lower error word first, so the second word is shifted up; error 41
        // lies in it.
        EXPECT_TRUE(uint64_t(GetBe(r.data, 0, 4) | GetBe(r.data, 4, 4) << 32) & uint64_t(1) << c.error);
        EXPECT_EQ(uint8_t(r.data[32]), 0x80);
        Later(3000);  // the pressure falls
        // The limits go off and the flow down to about 5 MPa before the restart, or the next run
        // could trip again and hide that the error was cleared.
        ASSERT_EQ(talk->Ask(0x0185, Be(0, 4)).cmd, 0x0185);
        ASSERT_EQ(talk->Ask(0x0181, Be(1000, 4)).cmd, 0x0181);
        Op(1);  // the next run clears it
        EXPECT_FALSE(m->Errors() & uint64_t(1) << c.error);
        Op(2);
        Later(3000);
    }
}

TEST_F(Pump, GradientConcentrationsAndValves) {
    EXPECT_EQ(talk->Ask(0x0189, Be(700, 2) + Be(300, 2) + Be(0, 4)).cmd, 0x0189);
    EXPECT_EQ(Hex(Status().data.substr(20, 8)), "02 BC 01 2C 00 00 00 00");
    // The four shares must add up to 1000. These make 900, and the write is refused.
    EXPECT_EQ(talk->Ask(0x0189, Be(700, 2) + Be(200, 2) + Be(0, 4)).cmd, kStatusInvalid);
    ASSERT_EQ(talk->Ask(0x0163, std::string("\x00\x03\x04", 3)).cmd, 0x0163);
    // The first byte went out as 0 and comes back as 1: it is the pump's own, and only the other
    // two are taken over.
    EXPECT_EQ(Hex(talk->Ask(0x0162).data), "01 03 04");
    EXPECT_EQ(talk->Ask(0x0187, "\x02").cmd, kStatusInvalid);
    ASSERT_EQ(talk->Ask(0x0187, "\x01").cmd, 0x0187);
    // Choosing valve 1 puts the whole flow on the second solvent.
    EXPECT_EQ(m->Concentrations(), (std::array<uint16_t, 4>{0, 1000, 0, 0}));
    Op(111);
    // Operation 111 closes the valves, which shows as bit 3 of the state byte; 113 opens them
    // again.
    EXPECT_EQ(uint8_t(Status().data[32]) & 0x08, 0x08);
    Op(113);
    EXPECT_FALSE(m->ValvesClosed());
    EXPECT_EQ(Hex(talk->Ask(0x0172).data), "04 00 01 02 03 00 00 00");
    ASSERT_EQ(talk->Ask(0x0173, std::string("\x00\x03\x02\x01\x00\x00\x00\x00", 8)).cmd, 0x0173);
    EXPECT_EQ(Hex(talk->Ask(0x0172).data), "04 03 02 01 00 00 00 00");  // the count stays the pump's
    const std::vector<Gen2LogEntry> log = m->DeviceLog();
    ASSERT_GE(log.size(), 2u);
    // The second byte, 1E, is B's 30 percent.
    EXPECT_EQ(log[0].events, 0x8C1E0000u);  // A 70, B 30
    EXPECT_EQ(log[1].events, 0x90000001u);  // valve B
}

TEST_F(Pump, PurgesAtItsOwnFlowUntilItsTimeIsUp) {
    // The purge has its own flow of 2 ml/min, a pressure limit of 1 MPa and a duration of one
    // minute.
    ASSERT_EQ(talk->Ask(0x0161, Be(2000, 4) + Be(100, 2) + std::string(1, '\x01')).cmd, 0x0161);
    Op(101);
    Op(1);
    Later(3000);
    // C0 for running plus 20 for the purge.
    EXPECT_EQ(m->StateByte(), 0xE0);
    // The pressure limit wins over the 2 ml/min: 1 MPa / 5 is 0.2 ml/min.
    EXPECT_NEAR(m->Flow(), 0.2, 0.01);  // held at 1 MPa by the column
    Later(60000);
    EXPECT_FALSE(m->Purging());
    // When its minute is over the purge also stops the pump, rather than returning to the normal
    // flow.
    EXPECT_FALSE(m->RunningNow());
    // The shift is unsigned because 145 in the top byte does not fit a signed 32-bit value.
    EXPECT_EQ(m->DeviceLog().back().events, 145u << 24);
}

TEST_F(Pump, LearnsOnlyWhileRunningWithCompensationAndStoresItsTable) {
    // The pump stands still, so no learning starts and only a warning is left.
    Op(104);
    EXPECT_TRUE(m->Warnings() & 1u << 27);
    std::string mode = m->Block(0x0168);
    mode[10] = 2;  // learned table 1
    ASSERT_EQ(talk->Ask(0x0169, mode).cmd, 0x0169);
    m->SetLearnMs(10000);
    Op(1);
    Later(1000);
    Op(104);
    EXPECT_TRUE(m->Learning());
    // Learning shows as bit 13 of the lower warning word, which starts at byte 8.
    EXPECT_EQ(GetBe(Status().data, 8, 4) & (1u << 13), 1u << 13);
    Later(5000);
    ASSERT_EQ(talk->Ask(0x0181, Be(1500, 4)).cmd, 0x0181);  // a new flow starts it over
    EXPECT_TRUE(m->Warnings() & 1u << 25);
    // 12 seconds have passed since learning began but only 6 since the flow changed, so it is
    // still under way. The next 5 seconds complete the 10 set above.
    Later(6000);
    EXPECT_TRUE(m->Learning());
    Later(5000);
    EXPECT_FALSE(m->Learning());
    const NvpLearnTable t = m->LearnTable(1);
    EXPECT_EQ(t.points.size(), 64u);
    EXPECT_NEAR(t.flow, 1500, 5);
    const Frame r = talk->Ask(0x014A, "\x01");
    // 18 bytes of header and 64 points of two bytes.
    ASSERT_EQ(r.data.size(), 18u + 128u);
    EXPECT_EQ(GetBe(r.data, 16, 2), 64u);
}

TEST_F(Pump, LearnTablesAreWrittenOnlyWhenTheirLengthIsTrue) {
    // The 18-byte header in its parts, 2 + 2 + 4 + 8 + 2. It ends with the number of points, 3,
    // which must match the values appended next.
    std::string t = std::string("\x01\x00", 2) + Be(1500, 2) + Be(2500, 4) + std::string(8, '\0') + Be(3, 2);
    // The points are signed: the cast turns -3 into FF FD on the wire.
    for (int16_t v : {-3, 0, 7}) t += Be(uint16_t(v), 2);
    EXPECT_EQ(talk->Ask(0x014B, t).cmd, 0x014B);
    Frame r = talk->Ask(0x014A, "\x01");
    EXPECT_EQ(r.data, t);
    std::string lying = t;
    // Byte 17 is the low byte of the count. It now claims four points where three follow.
    lying[17] = 4;
    EXPECT_EQ(talk->Ask(0x014B, lying).cmd, kStatusInvalid);
    EXPECT_EQ(talk->Ask(0x014A, "\x02").cmd, kStatusInvalid);
    r = talk->Ask(0x014A, std::string(1, '\0'));
    // Table 0 is an empty one: the header alone, with a count of 0.
    EXPECT_EQ(Hex(r.data), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(Pump, OlderFirmwareKnowsOtherCommands) {
    // Command 0x0168 does not exist at this version; the shorter 0x0164 and 0x0165 serve instead.
    m->SetFirmware(147);
    EXPECT_EQ(talk->Ask(0x0168).cmd, kStatusInvalid);
    EXPECT_EQ(talk->Ask(0x0164).data.size(), 6u);
    ASSERT_EQ(talk->Ask(0x0165, std::string("\x00\x64\x01\x00\x00\x00", 6)).cmd, 0x0165);
    // The third byte of the short form ends up as byte 8 of the long block, so both commands work
    // on the same settings.
    EXPECT_EQ(uint8_t(m->Block(0x0168)[8]), 1);
    // 697 and 698 lie on both sides of the version from which 0x018C is answered.
    m->SetFirmware(697);
    EXPECT_EQ(talk->Ask(0x018C).cmd, kStatusInvalid);
    m->SetFirmware(698);
    EXPECT_EQ(Hex(talk->Ask(0x018C).data), "00 00 27 10");
}

TEST_F(Pump, SolventsRunLowWhileItPumps) {
    // The first solvent holds 3 ml and the others a litre each.
    ASSERT_EQ(talk->Ask(0x01A3, Be(3000, 4) + Be(1000000, 4) + Be(1000000, 4) + Be(1000000, 4)).cmd, 0x01A3);
    std::string mode = m->Block(0x0168);
    mode[11] = 2;  // as an error
    mode.replace(2, 3, std::string("\x00\x01\x00", 3));  // 1 ml
    ASSERT_EQ(talk->Ask(0x0169, mode).cmd, 0x0169);
    ASSERT_EQ(talk->Ask(0x0181, Be(1000, 4)).cmd, 0x0181);
    Op(1);
    // At 1 ml/min it takes about 120 seconds to get from 3 ml down to 1 ml. The cap of 200 steps
    // leaves room and still ends the loop if the pump never stops.
    for (int i = 0; i < 200 && m->RunningNow(); ++i) Later(1000);
    EXPECT_FALSE(m->RunningNow());
    EXPECT_TRUE(m->Errors() & uint64_t(1) << 37);
    EXPECT_LT(m->SolventMl(0), 1.0);
    // The second solvent is untouched, because the whole flow comes from the first.
    EXPECT_NEAR(double(GetBe(talk->Ask(0x01A2).data, 4, 4)), 1000000, 1);
}

TEST_F(Pump, PressureAndDiagnosticFifos) {
    ASSERT_EQ(talk->Ask(0x01A9, Be(20, 2)).cmd, 0x01A9);
    EXPECT_EQ(Hex(talk->Ask(0x01A8).data), "00 14");
    talk->Ask(0x01A5);
    // At 20 Hz the samples fall at 0, 50, ..., 450 ms, which makes ten. 495 ms stops just short of
    // the eleventh.
    Later(495);
    Frame r = talk->Ask(0x01A4);
    EXPECT_EQ(Hex(r.data.substr(0, 6)), "00 00 00 0A 00 14");
    EXPECT_EQ(r.data.size(), 6u + 20u);
    EXPECT_EQ(Hex(talk->Ask(0x0F02, "\x02").data), "00 0A");
    // Signal 2 goes from its default of 10 Hz to 50, which is 32 in hex.
    ASSERT_EQ(talk->Ask(0x0F03, std::string("\x02\x00\x32", 3)).cmd, 0x0F03);
    EXPECT_EQ(m->FifoSignalOf(2).rate, 50);
    for (uint16_t cmd : {0x01AA, 0x01AC, 0x01AE}) EXPECT_GE(talk->Ask(cmd).data.size(), 22u);
    EXPECT_EQ(talk->Ask(0x01AA).data.size(), 48u);
    EXPECT_EQ(talk->Ask(0x01AC).data.size(), 22u);
    EXPECT_EQ(talk->Ask(0x01AE).data.size(), 40u);
}

}  // namespace
}  // namespace vsim::netmod
