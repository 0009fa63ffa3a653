// The simulated column oven and sample concentrator: identification by
// model, the status bytes, the heating model with its log entries, the
// temperature and diagnostic FIFOs, the settings blocks, the safety cut-out
// and the leak, on the loopback and on a pty.
#include <cmath>

#include <gtest/gtest.h>

#include "sim/netmod/nvo7000_sim.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

using test::FrameTalk;
using test::Hex;

// Packs a 16-bit argument high byte first. Temperatures travel in hundredths of a degree, so 40 °C
// is 4000, sent as 0F A0.
std::string Be16(unsigned v) { return std::string{char(v >> 8), char(v & 0xFF)}; }

// Gives each test a fresh module on a manual clock, so that heating over many seconds is computed
// from AdvanceClock and takes no real time.
class Oven : public ::testing::Test {
protected:
    // A second call within a test starts another kind of module, with its log and settings back at
    // their defaults. The clock is made manual before Start so that no real time slips into the
    // temperature model.
    void Begin(NvoKind kind = NvoKind::Oven) {
        m = std::make_unique<Nvo7000Sim>(kind);
        m->UseManualClock(0);
        ASSERT_TRUE(m->Start("127.0.0.2", 0));
        talk = std::make_unique<FrameTalk>(*m);
        ASSERT_TRUE(talk->ok());
    }
    void SetUp() override { Begin(); }
    std::unique_ptr<Nvo7000Sim> m;
    std::unique_ptr<FrameTalk> talk;
};

TEST_F(Oven, IdentifiesItselfAndItsVariantByName) {
    Frame r = talk->Ask(0x0000);
    ASSERT_EQ(r.data.size(), 50u);
    EXPECT_EQ(r.data.substr(0, 12), "NVO7_RUR7080");
    Begin(NvoKind::Rq12);
    r = talk->Ask(0x0000);
    // Ten bytes are compared to take in the zero after the nine letters.
    EXPECT_EQ(r.data.substr(0, 10), std::string("NVO7_RQ12\0", 10));
    struct Case {
        const char* name;
        double low, high;
    };
    // The range is found by name, with or without the NVO7_ prefix.
    for (const Case& c : {Case{"RUR7080", 0, 80}, Case{"NVO7_QM3300", 10, 60}, Case{"VUD7099", 20, 99.9},
                          Case{"NVO7_RQ12", 20, 99.9}}) {
        // Neither limit is ever expected to be -1, so a name that RangeOf leaves unanswered fails
        // the checks.
        double lo = -1, hi = -1;
        Nvo7000Sim::RangeOf(c.name, lo, hi);
        EXPECT_EQ(lo, c.low) << c.name;
        EXPECT_EQ(hi, c.high) << c.name;
    }
}

TEST_F(Oven, StatusCarriesBitsStateInputsAnalogInputAndTemperature) {
    m->SetErrors(uint64_t(1) << 40 | 2);
    m->SetWarnings(uint64_t(1) << 33 | 1);
    m->SetInputs(0x02);
    m->SetAnalogInputMv(5000.08);
    m->SetTemperature(35.27);
    const Frame r = talk->Ask(0x0220);
    ASSERT_EQ(r.data.size(), 24u);
    // Both 64-bit fields send their lower word first, unlike the UV detector's status: bit 1 of
    // the errors shows in byte 3 and bit 40 in byte 6. The warnings follow from byte 8 in the same
    // order.
    EXPECT_EQ(Hex(r.data.substr(0, 16)), "00 00 00 02 00 00 01 00 00 00 00 01 00 00 00 02");
    // 5000.08 mV reads as 32768, so one step is about 0.1526 mV. The temperature is 35.27 in
    // hundredths.
    EXPECT_EQ(Hex(r.data.substr(16)), "83 00 02 00 80 00 0D C7");  // 32768, 3527
}

TEST_F(Oven, HeatsTowardsTheSetPointAndLogsWhatItDoes) {
    m->SetTimeConstantMs(10000);
    EXPECT_EQ(talk->Ask(0x0281, Be16(4000)).cmd, 0x0281);
    EXPECT_EQ(talk->Ask(0x0223, "\x01").cmd, 0x0223);
    // Heating adds bit 6 to the state byte: 83 becomes C3.
    EXPECT_EQ(uint8_t(talk->Ask(0x0220).data[16]), 0xC3);
    m->AdvanceClock(10000);
    // One time constant after the start at 22.5: 40 - 17.5 * 0.368 = 33.56.
    EXPECT_NEAR(m->Temperature(), 40 + (22.5 - 40) * std::exp(-1.0), 0.01);
    m->AdvanceClock(50000);
    // After six time constants only 17.5 * e^-6, about 0.04 degrees, is missing.
    EXPECT_NEAR(m->Temperature(), 40, 0.2);
    EXPECT_EQ(talk->Ask(0x0223, "\x02").cmd, 0x0223);
    EXPECT_EQ(talk->Ask(0x0223, "\x03").cmd, kStatusInvalid);
    const std::vector<Gen2LogEntry> log = m->DeviceLog();
    std::vector<uint32_t> events;
    for (const Gen2LogEntry& e : log) events.push_back(e.events);
    ASSERT_EQ(events.size(), 5u);
    // The top byte of an entry tells its kind and the rest carries its values. The set point entry
    // ends in FA0, which is 4000. Start and stop carry the state bytes, C3 83 C3 when heating
    // begins and 83 C3 83 when it ends.
    EXPECT_EQ(events[0], 0x91000000u);
    EXPECT_EQ(events[1], 0xA0000FA0u);
    EXPECT_EQ(events[2], 0x8CC383C3u);
    EXPECT_EQ(events[3] >> 24, 0xA4u);
    // The lower 24 bits are a signed number. Shifting left and back as a signed value drops the
    // kind byte and extends the sign; the result is within a degree of 39.00.
    EXPECT_NEAR(int32_t(events[3] << 8) >> 8, 3900, 100);
    EXPECT_EQ(events[4], 0x8C83C383u);
    EXPECT_EQ(log[4].id, 5);
    // The device log reads back in chunks (service command 52).
    const Frame chunk = talk->Ask(52, Be16(3) + Be16(8));
    // Eight records from index 3 were asked for. The log has five, so two come back, 28 bytes
    // each.
    EXPECT_EQ(Hex(chunk.data.substr(0, 4)), "00 03 00 02");
    EXPECT_EQ(chunk.data.size(), 4u + 2 * 28);
}

TEST_F(Oven, RefusesASetPointOutsideItsModelsRange) {
    EXPECT_EQ(talk->Ask(0x0281, Be16(8100)).cmd, kStatusInvalid);
    EXPECT_EQ(Hex(talk->Ask(0x0280).data), "0B B8");  // 30.00 stays
    Gen2Ident id = m->Ident();
    // The limits follow the name in the identification, so a rename is enough to narrow them to 10
    // to 60 degrees. 9.00 is now refused, while 60.00, the limit itself, is accepted.
    id.name = "NVO7_QM3300";
    m->SetIdent(id);
    EXPECT_EQ(talk->Ask(0x0281, Be16(900)).cmd, kStatusInvalid);
    EXPECT_EQ(talk->Ask(0x0281, Be16(6000)).cmd, 0x0281);
    EXPECT_EQ(m->SetPoint(), 60);
}

TEST_F(Oven, KeepsItsSettingsBlocksAndOutput) {
    EXPECT_EQ(talk->Ask(0x0263, std::string("\x08\x0F\x02\x02\x01", 5)).cmd, 0x0263);
    EXPECT_EQ(Hex(talk->Ask(0x0262).data), "08 0F 02 02 01");
    EXPECT_EQ(talk->Ask(0x0265, std::string("\x01\x02\x00\x03", 4)).cmd, 0x0265);
    EXPECT_EQ(Hex(m->IoBlock()), "01 02 00 03");
    EXPECT_EQ(talk->Ask(0x0261, Be16(150)).cmd, 0x0261);
    // The tolerance is sent in hundredths too: 150 is 1.5 degrees.
    EXPECT_EQ(m->Tolerance(), 1.5);
    EXPECT_EQ(talk->Ask(0x02A3, std::string("\x00\x01\x00\x00", 4)).cmd, 0x02A3);
    EXPECT_EQ(m->Output(), 1);
    // One byte for a block of five is refused.
    EXPECT_EQ(talk->Ask(0x0263, "\x01").cmd, kStatusInvalid);
}

TEST_F(Oven, TheTemperatureFifoStreamsHundredthsOfADegreeAtItsRate) {
    EXPECT_EQ(talk->Ask(0x02A7, Be16(5)).cmd, 0x02A7);
    EXPECT_EQ(Hex(talk->Ask(0x02A6).data), "00 05");
    m->SetTemperature(30);
    // Sent just before the clock moves. The read that follows starts at sequence 0 with the sample
    // of 0 ms.
    talk->Ask(0x02A5);
    m->AdvanceClock(1900);  // samples at 0, 200, ..., 1800 ms
    const Frame r = talk->Ask(0x02A4);
    ASSERT_EQ(r.data.size(), 6u + 20u);
    // Sequence 0, ten samples, 5 Hz. Each sample takes two bytes, which gives the 20 after the
    // header.
    EXPECT_EQ(Hex(r.data.substr(0, 6)), "00 00 00 0A 00 05");
    EXPECT_NEAR(double(int16_t(GetBe(r.data, 6, 2))), 3000, 2);
    m->SetNextSequence(0, 0);  // the diagnostic FIFOs stay apart from it
    const Frame next = talk->Ask(0x02A4);
    // The sequence has moved on by the ten samples read, and the count is 0 because the clock
    // stood still.
    EXPECT_EQ(Hex(next.data), "00 0A 00 00 00 05");
    EXPECT_EQ(talk->Ask(0x02A7, Be16(0)).cmd, kStatusInvalid);
}

TEST_F(Oven, DiagnosticFifosFollowTheCompartment) {
    m->SetTemperature(50);
    ASSERT_EQ(talk->Ask(0x0F01, "\xFF").cmd, 0x0F01);
    m->AdvanceClock(450);
    const Frame r = talk->Ask(0x0F00, std::string(1, '\0'));
    ASSERT_GE(r.data.size(), 16u);
    // Five samples in 450 ms, one each 100 ms with the first at 0.
    EXPECT_EQ(GetBe(r.data, 2, 2), 5u);
    EXPECT_EQ(uint8_t(r.data[6]), kI16);
    // This signal reads 0.3 degrees above the compartment's 50.
    EXPECT_NEAR(double(int16_t(GetBe(r.data, 16, 2))) / 100, 50.3, 0.1);
    EXPECT_EQ(talk->Ask(0x0F00, "\x07").cmd, kStatusInvalid);
}

TEST_F(Oven, ARunawayHeaterIsCutPastItsLimitWithASafetyError) {
    // A short time constant lets the heater pass its limit within the first second.
    m->SetTimeConstantMs(1000);
    m->SetHeaterRunaway(true);
    m->AdvanceClock(1000);
    EXPECT_TRUE(m->Errors() & (uint64_t(1) << 17));
    EXPECT_FALSE(m->Heating());
    m->AdvanceClock(3000);
    // The cut-out stays in force for three more time constants, so the compartment cools even
    // though the runaway is still set.
    EXPECT_LT(m->Temperature(), 30);
    talk->Ask(0x0223, "\x01");
    // Switching the heating on again clears the error.
    EXPECT_FALSE(m->Errors() & (uint64_t(1) << 17));
    m->LogSafetyTest(2, 4, true);
    // The test's arguments 2 and 4 are the two halves of the second byte, 24. The failed test also
    // sets error bit 52.
    EXPECT_EQ(m->DeviceLog().back().events, 0xC8248000u);
    EXPECT_TRUE(m->Errors() & (uint64_t(1) << 52));
}

TEST_F(Oven, ALeakIsAWarningOrAnErrorByTheLeakageUse) {
    m->SetLeak(true);
    // Byte 3 of this block decides what a leak counts as: 1 for a warning, 2 for an error.
    talk->Ask(0x0263, std::string("\x04\x0E\x00\x01\x00", 5));
    // The leak is evaluated in the simulator's own ticks. The manual clock is not moved here, so
    // the test waits for them before it looks.
    ASSERT_TRUE(m->WaitTicks());
    EXPECT_TRUE(m->Warnings() & (1u << 4));
    talk->Ask(0x0263, std::string("\x04\x0E\x00\x02\x00", 5));
    ASSERT_TRUE(m->WaitTicks());
    // Changing the use withdraws the warning as well as raising the error, so a leak is reported
    // in one place.
    EXPECT_FALSE(m->Warnings() & (1u << 4));
    EXPECT_TRUE(m->Errors() & (uint64_t(1) << 42));
}

// Uses no fixture, since that would start the module on the loopback.
TEST(OvenPty, TheSameOvenAnswersOnItsSerialLine) {
    Nvo7000Sim m(NvoKind::Rq12);
    ASSERT_TRUE(m.StartPty(115200));
    FrameTalk talk(m);
    ASSERT_TRUE(talk.ok());
    // The reply must repeat the sequence number of its request, here 3.
    EXPECT_EQ(talk.Ask(0x0000, "", 3).seq, 3);
    EXPECT_EQ(talk.Ask(0x0220).data.size(), 24u);
    EXPECT_EQ(m.PortRates(), std::vector<unsigned>{115200});
}

}  // namespace
}  // namespace vsim::netmod
