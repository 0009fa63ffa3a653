// The simulated Modbus RTU bus over its pty: requests encoded here byte by
// byte (with a CRC routine of the test's own), the replies taken apart by
// the frame layout, exceptions, faults and broken frames.
#include "sim/unit/modbus_sim.h"

#include <cstring>

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::Bytes;
using test::Hex;
using test::PortTalk;

// The CRC as the bus defines it, written out here a second time on purpose.
std::string Crc(std::string b) {
    // The register starts at all ones and each byte is shifted out low bit first, hence the
    // reversed polynomial 0xA001 and the right shifts.
    unsigned crc = 0xFFFF;
    for (unsigned char x : b) {
        crc ^= x;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    // The low byte goes on the wire first: a CRC of 0x0BC4 is sent as C4 0B. The frame bytes
    // before it are sent high byte first, so the two orders must not be mixed up.
    b += char(crc & 0xFF);
    b += char(crc >> 8);
    return b;
}

// Takes four bytes, high byte first, from offset at, which counts from the start of the frame; at
// + 3 must lie inside it. Each char goes through uint8_t because a signed char above 0x7F would
// otherwise spread its sign over the upper bits. For example, 41 48 00 00 gives 12.5.
float FloatOf(const std::string& r, size_t at) {
    const uint32_t bits = uint32_t(uint8_t(r[at])) << 24 | uint32_t(uint8_t(r[at + 1])) << 16 |
                          uint32_t(uint8_t(r[at + 2])) << 8 | uint8_t(r[at + 3]);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

class ModbusSimTest : public ::testing::Test {
protected:
    // As unit members are initialised in declaration order, the bus runs before the port is opened
    // on it, and SetUp then checks both.
    ModbusSimTest() : started(bus.Start()), port(bus) {}
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(port.ok());
    }
    ModbusSim bus;
    bool started;
    PortTalk port;
};

TEST(ModbusCrc, KnownFrames) {
    // A read of holding registers 0-1 of address 1: CRC C4 0B on the wire.
    EXPECT_EQ(Hex(ModbusSim::Request(1, 3, 0, 2)), Hex(Bytes("01 03 00 00 00 02 C4 0B")));
    EXPECT_EQ(Hex(ModbusSim::Request(1, 4, 0, 1)), Hex(Bytes("01 04 00 00 00 01 31 CA")));
    // The frames above pin the result to fixed bytes; this one holds the simulator's CRC against
    // the routine written out in this test.
    EXPECT_EQ(Hex(Crc(Bytes("01 04 00 08 00 0C"))), Hex(ModbusSim::WithCrc(Bytes("01 04 00 08 00 0C"))));
}

TEST_F(ModbusSimTest, SensorsAnswerHoldingAndInputRegistersAtTheirAddresses) {
    // Address 124 is 7C in the hex frames below. It keeps its default values, while address 2 is
    // given its own.
    for (int a : {1, 2, 3, 124}) bus.AddSensor(a);
    bus.SetUnits(2, 7, 1);
    bus.SetPressure(2, 12.5f);
    bus.SetTemperature(2, 300.0f);
    bus.SetSerial(2, 0x00ABCDEF);

    port.Write(Crc(Bytes("02 03 00 00 00 05")));
    // Five registers make 10 data bytes, stated as 0A, and with address, function, count and CRC
    // the reply is 15 bytes. The units 7 and 1 stand in the high bytes of the first two registers.
    EXPECT_EQ(Hex(port.Read(15)), Hex(Crc(Bytes("02 03 0A 07 00 01 00 00 00 00 00 00 00"))));

    port.Write(Crc(Bytes("02 04 00 00 00 18")));
    // 0x18 is 24 registers, so 48 data bytes and 5 bytes around them.
    const std::string all = port.Read(5 + 48);
    ASSERT_EQ(all.size(), 53u);
    EXPECT_EQ(Hex(all.substr(0, 7)), Hex(Bytes("02 04 30 00 AB CD EF")));
    // Data starts at byte 3 and a register takes two bytes, so 16 bytes in is register 8, the
    // pressure, and 36 bytes in is register 18, the temperature.
    EXPECT_FLOAT_EQ(FloatOf(all, 3 + 16), 12.5f);
    EXPECT_FLOAT_EQ(FloatOf(all, 3 + 36), 300.0f);
    EXPECT_EQ(all, Crc(all.substr(0, 51)));

    port.Write(Crc(Bytes("7C 04 00 08 00 0C")));
    const std::string values = port.Read(29);
    ASSERT_EQ(values.size(), 29u);
    EXPECT_EQ(Hex(values.substr(0, 3)), Hex(Bytes("7C 04 18")));
    // This read began at register 8, so register 18 now lies (18 - 8) * 2 = 20 bytes into the data
    // instead of 36.
    EXPECT_FLOAT_EQ(FloatOf(values, 3 + 20), 20.0f);  // registers 18-19 of the sensor's defaults

    // Nobody at address 9: silence.
    port.Write(Crc(Bytes("09 03 00 00 00 05")));
    EXPECT_EQ(port.Collect(120), "");
    // The unanswered request to address 9 counts too, which makes four. Its entry has a good CRC
    // and an empty reply, so the silence came from the address and not from a damaged frame.
    ASSERT_TRUE(bus.WaitForRequests(4));
    const auto rq = bus.Requests();
    EXPECT_EQ(Hex(rq[0].bytes), Hex(Crc(Bytes("02 03 00 00 00 05"))));
    EXPECT_TRUE(rq[3].crcOk);
    EXPECT_EQ(rq[3].reply, "");
}

TEST_F(ModbusSimTest, ExceptionRepliesAndCrcErrors) {
    bus.AddSensor(1);
    struct Case {
        const char* request;
        const char* reply;
    };
    // An exception reply is the address, the function with 0x80 added and a code: 06 comes back as
    // 86. The read of registers 4 and 5 fails on its second register, since 0-4 exist. 0x7E asks
    // for 126 registers, one more than the 125 Modbus allows.
    const Case cases[] = {
        {"01 06 00 00 00 01", "01 86 01"},  // a function it does not have
        {"01 03 00 04 00 02", "01 83 02"},  // beyond the holding registers
        {"01 04 00 00 00 00", "01 84 03"},  // no registers
        {"01 04 00 00 00 7E", "01 84 03"},  // too many
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        port.Write(Crc(Bytes(k.request)));
        EXPECT_EQ(Hex(port.Read(5)), Hex(Crc(Bytes(k.reply))));
    }
    // A request with a wrong CRC is not answered.
    std::string bad = Crc(Bytes("01 03 00 00 00 02"));
    // One flipped bit is enough to make the CRC wrong while the length and the rest stay as they
    // were.
    bad.back() ^= 1;
    port.Write(bad);
    EXPECT_EQ(port.Collect(120), "");
    // The four cases above are requests 0 to 3, so the damaged one is number 4. It is recorded
    // although it got no reply.
    ASSERT_TRUE(bus.WaitForRequests(5));
    EXPECT_FALSE(bus.Requests()[4].crcOk);
}

TEST_F(ModbusSimTest, FaultsPerAddress) {
    bus.AddSensor(1);
    const std::string rq = Crc(Bytes("01 03 00 00 00 02"));
    const std::string good = Crc(Bytes("01 03 04 06 00 00 00"));
    struct Case {
        ModbusFault fault;
        std::string reply;
    };
    std::string badCrc = good;
    badCrc.back() = char(badCrc.back() ^ 0x5A);
    // Besides the bad CRC, the faults that change the reply carry a CRC that fits the false
    // contents, so a reader has to check address, function and count as well. The wrong count
    // states 3 while four data bytes follow; the garbage goes in front of an intact reply.
    const Case cases[] = {
        {ModbusFault::Exception(4), Crc(Bytes("01 83 04"))},
        {ModbusFault::WrongAddress(), Crc(Bytes("02 03 04 06 00 00 00"))},
        {ModbusFault::WrongFunction(), Crc(Bytes("01 04 04 06 00 00 00"))},
        {ModbusFault::WrongCount(), Crc(Bytes("01 03 03 06 00 00 00"))},
        {ModbusFault::Short(), Crc(Bytes("01 03 02 06 00"))},
        {ModbusFault::BadCrc(), badCrc},
        {ModbusFault::Garbage(Bytes("FF 00")), Bytes("FF 00") + good},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Hex(k.reply));
        // The fault is armed for one reply. The second request of the round must get the good
        // reply, which also leaves the address without a fault for the next case.
        bus.SetFault(1, ModbusFault(k.fault).Times(1));
        port.Write(rq);
        EXPECT_EQ(Hex(port.Read(k.reply.size())), Hex(k.reply));
        port.Write(rq);
        EXPECT_EQ(Hex(port.Read(good.size())), Hex(good));
    }
    bus.SetFault(1, ModbusFault::Silent().Times(1));
    port.Write(rq);
    EXPECT_EQ(port.Collect(120), "");
    // The first 100 ms must be silent, half of the delay, and the same reply then has to arrive
    // whole within the longer limit.
    bus.SetFault(1, ModbusFault::Late(200).Times(1));
    port.Write(rq);
    EXPECT_EQ(port.Collect(100), "");
    EXPECT_EQ(Hex(port.Read(good.size(), 1000)), Hex(good));
}

TEST_F(ModbusSimTest, APauseEndsABrokenFrame) {
    bus.AddSensor(1);
    // Three bytes are too few for a request, so what ends this frame is the pause after it. It is
    // recorded with crcOk false and gets no reply.
    port.Write(Bytes("01 03 00"));
    ASSERT_TRUE(bus.WaitForRequests(1, 1000));
    EXPECT_FALSE(bus.Requests()[0].crcOk);
    EXPECT_EQ(Hex(bus.Requests()[0].bytes), Hex(Bytes("01 03 00")));
    // If the broken bytes were still held, they would stand in front of this request and spoil its
    // CRC. The proper reply shows that a new frame was begun.
    port.Write(Crc(Bytes("01 03 00 00 00 01")));
    EXPECT_EQ(Hex(port.Read(7)), Hex(Crc(Bytes("01 03 02 06 00"))));
}

}  // namespace
}  // namespace vsim
