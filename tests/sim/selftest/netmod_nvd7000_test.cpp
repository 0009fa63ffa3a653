// The simulated UV detector: identification by model, the status reply and
// its shorter forms, lamps through their states, the wavelength with its
// autozero, the absorbance FIFO while measuring, the settings blocks and
// the intensity and energy scans read block by block.
#include <cmath>

#include <gtest/gtest.h>

#include "sim/netmod/nvd7000_sim.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

using test::FrameTalk;
using test::Hex;

// Packs a 16-bit argument high byte first, as this detector expects: 280 becomes 01 18. The braces
// choose the initializer-list constructor, so the result holds exactly two bytes even when one of
// them is zero.
std::string Be16(unsigned v) { return std::string{char(v >> 8), char(v & 0xFF)}; }

// Runs each test against a fresh simulator on a manual clock. Lamp, wavelength and scan delays
// therefore pass by AdvanceClock, and a state can be checked at a chosen millisecond without real
// waiting.
class Detector : public ::testing::Test {
protected:
    // Can be called again inside a test to switch the model, which is fixed at construction. The
    // talker goes first because it was built on the simulator that the next line replaces. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void Begin(NvdModel model = NvdModel::Nvd7800) {
        talk.reset();
        m = std::make_unique<Nvd7000Sim>(model);
        m->UseManualClock(0);
        m->SetPreheatMs(1000);
        ASSERT_TRUE(m->Start("127.0.0.2", 0));
        talk = std::make_unique<FrameTalk>(*m);
        ASSERT_TRUE(talk->ok());
    }
    void SetUp() override { Begin(); }
    // Byte 0 of the status reply. The cast keeps values above 127 positive, and an empty reply
    // reads as 0, a state no test here expects.
    uint8_t State() { return uint8_t(talk->Ask(0x0080).data[0]); }
    // Lamps on and through their preheat: the detector measures.
    void Measure(const std::string& lamps = std::string("\x01\x01", 2)) {
        ASSERT_EQ(talk->Ask(0x0121, lamps).cmd, 0x0121);
        // 300 ms for the lamp update and then the 1000 ms preheat set in Begin.
        m->AdvanceClock(1300);
        ASSERT_EQ(State(), 8);
    }
    // Declared before the talker, so it is destroyed after it: members go in reverse order.
    std::unique_ptr<Nvd7000Sim> m;
    std::unique_ptr<FrameTalk> talk;
};

TEST_F(Detector, IdentifiesByModel) {
    // The length of 8 takes in the zero byte after the seven letters, so a longer name would fail
    // here.
    EXPECT_EQ(talk->Ask(0x0000).data.substr(0, 8), std::string("NVD7800\0", 8));
    Begin(NvdModel::Nvd7400);
    EXPECT_EQ(talk->Ask(0x0000).data.substr(0, 7), "NVD7400");
}

TEST_F(Detector, StatusHasTheFieldsAtTheirPlacesAndCanComeShort) {
    // The reply sends the upper word first: this error value becomes 80 00 00 00 00 01 00 00 at
    // byte 28, and the warnings follow at byte 36 as 00 00 01 00 00 00 00 20.
    m->SetErrors(uint64_t(0x80000000) << 32 | 0x00010000);
    m->SetWarnings(uint64_t(1) << 40 | 1 << 5);
    m->SetInputs(0x01);
    m->SetAnalogInputMv(1234);
    const Frame r = talk->Ask(0x0080);
    ASSERT_EQ(r.data.size(), 60u);
    EXPECT_EQ(uint8_t(r.data[0]), 2);                   // idle
    EXPECT_EQ(Hex(r.data.substr(2, 2)), "00 00");        // both lamps off
    EXPECT_EQ(GetBe(r.data, 4, 4), 3600000u);            // D2 seconds lit
    EXPECT_EQ(GetBe(r.data, 12, 2), 250u);               // 25.0 °C
    EXPECT_EQ(GetBe(r.data, 16, 2), 254u);
    EXPECT_EQ(GetBe(r.data, 24, 2), 1234u);
    EXPECT_EQ(uint8_t(r.data[26]), 1);
    EXPECT_EQ(Hex(r.data.substr(28, 16)), "80 00 00 00 00 01 00 00 00 00 01 00 00 00 00 20");
    EXPECT_TRUE(std::isnan(GetF32(Proto::B, r.data, 52)));  // no light without a lamp
    // 52 bytes end just before the float at offset 52, and 59 cut the full reply by a single byte.
    for (size_t len : {52u, 59u}) {
        m->SetStatusLength(len);
        EXPECT_EQ(talk->Ask(0x0080).data.size(), len);
    }
}

TEST_F(Detector, LampsPassThroughUpdatePreheatAndDeinit) {
    ASSERT_EQ(talk->Ask(0x0121, std::string("\x01\x01", 2)).cmd, 0x0121);
    Frame r = talk->Ask(0x0080);
    // Byte 0 is the detector's state and bytes 2 and 3 are the two lamps. Both lamps show 2 until
    // they burn, then 1.
    EXPECT_EQ(Hex(r.data.substr(0, 4)), "03 00 02 02");
    m->AdvanceClock(300);
    EXPECT_EQ(State(), 4);
    m->AdvanceClock(1000);
    r = talk->Ask(0x0080);
    EXPECT_EQ(Hex(r.data.substr(0, 4)), "08 00 01 01");
    EXPECT_GT(GetF32(Proto::B, r.data, 52), 1.0f);
    ASSERT_EQ(talk->Ask(0x0121, std::string("\x00\x00", 2)).cmd, 0x0121);
    // Switching off goes through state 3 as well, but with 3 in the lamp bytes, and reaches idle
    // after the same 300 ms.
    EXPECT_EQ(Hex(talk->Ask(0x0080).data.substr(0, 4)), "03 00 03 03");
    m->AdvanceClock(300);
    EXPECT_EQ(Hex(talk->Ask(0x0080).data.substr(0, 4)), "02 00 00 00");
    // The same request for both lamps is refused by this model.
    Begin(NvdModel::Nvd7600);
    EXPECT_EQ(talk->Ask(0x0121, std::string("\x01\x01", 2)).cmd, kStatusInvalid);
}

TEST_F(Detector, TheWavelengthIsSetWithinTheModelsRangeWithAnAutozeroWhenAsked) {
    Measure();
    m->SetAbsorbance([](double) { return 0.5; });
    std::string basic = m->Block(0x0100);
    // Only one byte of the current block is changed, so the write carries the other settings back
    // as they were.
    basic[4] = 1;  // autozero at a wavelength change
    ASSERT_EQ(talk->Ask(0x0101, basic).cmd, 0x0101);
    ASSERT_EQ(talk->Ask(0x0123, Be16(280)).cmd, 0x0123);
    // The change shows as state 6, then as 7 for the autozero, and 750 ms after the command the
    // detector measures again.
    EXPECT_EQ(State(), 6);
    m->AdvanceClock(250);
    EXPECT_EQ(State(), 7);
    m->AdvanceClock(500);
    EXPECT_EQ(State(), 8);
    EXPECT_EQ(m->Wavelength(), 280u);
    // The values just outside the range on both sides. The scan test meets the same limits: 611
    // points from 190 nm end at 800.
    EXPECT_EQ(talk->Ask(0x0123, Be16(801)).cmd, kStatusInvalid);
    EXPECT_EQ(talk->Ask(0x0123, Be16(189)).cmd, kStatusInvalid);
    // The absorbance now reads from the new zero.
    talk->Ask(0x0124, Be16(200));
    m->AdvanceClock(1000);
    // The signal is a constant 0.5 and the autozero took that value as its zero, so the difference
    // is exactly 0 and needs no tolerance. The read before the clock step discards samples taken
    // earlier.
    const Frame r = talk->Ask(0x0124, Be16(200));
    ASSERT_GE(r.data.size(), 12u);
    EXPECT_EQ(GetF32(Proto::B, r.data, 8), 0.0f);
}

TEST_F(Detector, TheAbsorbanceFifoFillsOnlyWhileMeasuring) {
    m->SetAbsorbance([](double ms) { return ms / 1e6; });
    m->AdvanceClock(1000);
    Frame r = talk->Ask(0x0124, Be16(200));
    // A second in idle leaves the sequence and the count at 0. The last field, 00 0A, is the rate
    // of 10 Hz.
    EXPECT_EQ(Hex(r.data), "00 00 00 04 00 00 00 0A");  // idle: nothing
    Measure();
    // Empties the FIFO of what was collected since the lamps came on, so that the next count is
    // exactly ten.
    talk->Ask(0x0124, Be16(200));
    m->AdvanceClock(1000);  // ten samples at 10 Hz
    r = talk->Ask(0x0124, Be16(200));
    ASSERT_EQ(r.data.size(), 8u + 40u);
    EXPECT_EQ(GetBe(r.data, 4, 2), 10u);
    // Kept to show that the numbering continues over reads. The sum further down is cast back to
    // 16 bits so that it wraps as the field does.
    const uint16_t seq = uint16_t(GetBe(r.data, 0, 2));
    m->InjectSamples({NanCode(0x0042), std::numeric_limits<float>::infinity()});
    m->AdvanceClock(200);
    // Two samples are waiting but only one is asked for: 8 bytes of header and one float. The
    // infinity stays queued for the next read.
    r = talk->Ask(0x0124, Be16(1));
    ASSERT_EQ(r.data.size(), 12u);
    EXPECT_EQ(GetBe(r.data, 0, 2), uint16_t(seq + 10));
    // Compared as bits, because a NaN equals nothing, itself included, and the code sits in its
    // low bits.
    EXPECT_EQ(GetBe(r.data, 8, 4), 0x7FC00042u);
    r = talk->Ask(0x0124, Be16(200));
    EXPECT_TRUE(std::isinf(GetF32(Proto::B, r.data, 8)));
    // 300 ms give three samples, the header claims 3 + 2 = 5, and the data still holds three
    // floats, 12 bytes.
    m->LieInCount(Nvd7000Sim::kAbsChannel, 2);
    m->AdvanceClock(300);
    r = talk->Ask(0x0124, Be16(200));
    EXPECT_EQ(GetBe(r.data, 4, 2), 5u);
    EXPECT_EQ(r.data.size(), 8u + 12u);
}

TEST_F(Detector, ABlockIsTakenWholeAndTheLampBlockOnlyWhileIdle) {
    // The length is spelled out because the block starts with a zero byte, at which a plain
    // literal would end.
    const std::string lamp = std::string("\x00\x05\x02\x01\x01\x00\x00\x00", 8);
    EXPECT_EQ(talk->Ask(0x0103, lamp).cmd, 0x0103);
    EXPECT_EQ(talk->Ask(0x0102).data, lamp);
    // The second lamp alone is enough to reach the measuring state. From there the lamp block is
    // refused, while block 0x0105 is still taken.
    Measure(std::string("\x00\x01", 2));
    EXPECT_EQ(talk->Ask(0x0103, lamp).cmd, kStatusBusy);
    EXPECT_EQ(talk->Ask(0x0105, std::string("\x08\x00\x01\x00", 4)).cmd, 0x0105);
    EXPECT_EQ(Hex(m->Block(0x0104)), "08 00 01 00");
    EXPECT_EQ(talk->Ask(0x0107, std::string(7, '\0')).cmd, kStatusInvalid);
    for (uint16_t read : {0x0100, 0x0106, 0x0108, 0x010C}) EXPECT_EQ(talk->Ask(read).data, m->Block(read));
    // Pairs a read command with the size of its reply. The command is streamed into the message so
    // that a failure names its row.
    struct Info {
        uint16_t cmd;
        size_t size;
    };
    for (const Info& i : {Info{0x0140, 28}, Info{0x0142, 40}, Info{0x0144, 16}, Info{0x0146, 72}, Info{0x0148, 6},
                          Info{0x014A, 16}, Info{0x014C, 28}, Info{0x014D, 8}})
        EXPECT_EQ(talk->Ask(i.cmd).data.size(), i.size) << i.cmd;
}

TEST_F(Detector, ScansNeedALampAndAreReadInBlocksOfTwoHundredValues) {
    EXPECT_EQ(talk->Ask(0x012D, Be16(1)).cmd, kStatusInvalid);
    EXPECT_EQ(GetBe(talk->Ask(0x012F, Be16(0) + Be16(200)).data, 0, 2), 0u);  // nothing held
    Measure();
    ASSERT_EQ(talk->Ask(0x012D, Be16(1)).cmd, 0x012D);
    EXPECT_EQ(State(), 10);
    // The scan must be over before it can be read; until then the request is answered with
    // kStatusLevel.
    EXPECT_EQ(talk->Ask(0x012F, Be16(0) + Be16(200)).cmd, kStatusLevel);
    m->AdvanceClock(2000);
    Frame r = talk->Ask(0x012F, Be16(0) + Be16(200));
    ASSERT_EQ(r.data.size(), 16u + 800u);
    // The header starts with the scan kind, 1, and the first wavelength, 00 BE or 190 nm, and ends
    // with the number of values, 00 C8 or 200.
    EXPECT_EQ(Hex(r.data.substr(0, 16)), "00 01 00 BE 00 00 00 01 00 00 00 02 00 00 00 C8");
    // A full block holds 100 REF values and then 100 SAM values, so 250 nm is index 250 - 190 = 60
    // for REF and 160 for SAM.
    const float ref = GetF32(Proto::B, r.data, 16 + 4 * 60);   // REF at 250 nm
    const float sam = GetF32(Proto::B, r.data, 16 + 4 * 160);  // SAM at 250 nm
    // About 95 + 80 * 0.0225 = 96.80, which puts SAM near 90.03. The divisor has to be a double,
    // or the quotient would be cut to a whole number.
    EXPECT_NEAR(ref, 95 + 80 * std::exp(-std::pow((250 - 620) / 190.0, 2)), 0.01);
    EXPECT_NEAR(sam, ref * 0.93, 0.01);
    // 611 points a channel: the last block holds the rest, then no data.
    r = talk->Ask(0x012F, Be16(1200) + Be16(200));
    // Two channels of 611 points are 1222 values, so 22 remain from 1200 on: 88 bytes after the
    // header.
    EXPECT_EQ(GetBe(r.data, 14, 2), 22u);
    EXPECT_EQ(r.data.size(), 16u + 88u);
    r = talk->Ask(0x012F, Be16(1222) + Be16(200));
    EXPECT_EQ(Hex(r.data.substr(0, 2)), "00 00");
    ASSERT_EQ(talk->Ask(0x012D, Be16(2)).cmd, 0x012D);
    m->AdvanceClock(2000);
    r = talk->Ask(0x012F, Be16(0) + Be16(200));
    EXPECT_EQ(GetBe(r.data, 0, 2), 2u);
    // Kind 2 returns 12 times the value of kind 1 at the same wavelength, hence the wider
    // tolerance.
    EXPECT_NEAR(GetF32(Proto::B, r.data, 16 + 4 * 60), ref * 12, 0.1);
    // Lamps off during a scan end it without data.
    ASSERT_EQ(talk->Ask(0x012D, Be16(1)).cmd, 0x012D);
    talk->Ask(0x0121, std::string("\x00\x00", 2));
    m->AdvanceClock(300);
    EXPECT_EQ(State(), 2);
    EXPECT_EQ(m->ScanKind(), 0u);
}

TEST_F(Detector, WarnsOfAWavelengthWhoseLampIsOff) {
    Measure(std::string("\x01\x00", 2));
    ASSERT_EQ(talk->Ask(0x0123, Be16(500)).cmd, 0x0123);
    m->AdvanceClock(300);
    // The first lamp burns and the second is off. 500 nm raises bit 1 in the lower warning word at
    // byte 40, and going back to 254 nm clears it.
    EXPECT_EQ(GetBe(talk->Ask(0x0080).data, 40, 4), 1u << 1);
    ASSERT_EQ(talk->Ask(0x0123, Be16(254)).cmd, 0x0123);
    m->AdvanceClock(300);
    EXPECT_EQ(GetBe(talk->Ask(0x0080).data, 40, 4), 0u);
    EXPECT_EQ(talk->Ask(0x012A, std::string("\xFD\x05", 2)).cmd, 0x012A);
    // The offsets are signed bytes, so FD reads back as -3.
    EXPECT_EQ(m->OpticalOffsets(), (std::vector<int8_t>{-3, 5}));
    EXPECT_EQ(State(), 5);
}

}  // namespace
}  // namespace vsim::netmod
