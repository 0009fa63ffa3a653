// Every reply the Modbus sensors send, read whole or not at all: each reply
// reads as it should, and each copy of it cut, with a byte dropped or a byte
// replaced by one of another value reads the same or fails. The replies are
// sealed here with the CRC-16 as Modbus defines it, and the CRC tells every
// such damage.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/virtual/modbus_sensors.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace modbus_reply_forms {

using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;

// The frame and its CRC-16 (start 0xFFFF, each byte into the low byte, eight
// shifts right with 0xA001 for a bit shifted out), low byte first.
std::string Sealed(std::string frame) {
    uint16_t crc = 0xFFFF;
    for (unsigned char b : frame) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    frame += char(crc & 0xFF);
    frame += char(crc >> 8);
    return frame;
}

// A read reply of the slave at 1: address, function, byte count, the
// registers high byte first.
std::string ReadReply(uint8_t function, const std::vector<uint16_t>& registers) {
    std::string f = {char(1), char(function), char(2 * registers.size())};
    for (uint16_t r : registers) {
        f += char(r >> 8);
        f += char(r & 0xFF);
    }
    return Sealed(f);
}

auto Reply(uint8_t function, uint16_t count) {
    return [=](std::string_view r) -> std::optional<Values> {
        std::vector<uint16_t> values(count);
        if (MODB_CheckReply(reinterpret_cast<const unsigned char*>(r.data()), uint32_t(r.size()), 1, function, count,
                            values.data()) != 0)
            return std::nullopt;
        return Values(values.begin(), values.end());
    };
}

TEST(ModbusReplyForms, Sensors) {
    EXPECT_EQ(Sealed(std::string("\x01\x03\x00\x00\x00\x01", 6)).substr(6), "\x84\x0A")
        << "the CRC of a well-known request";
    // The pressure 1.5 (0x3FC00000) and the temperature 21.25 (0x41AA0000)
    // as singles, the high word first, between the registers the driver
    // reads but does not use.
    const std::vector<uint16_t> values = {0x3FC0, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0, 0x41AA, 0x0000};
    vtest::ExpectReplyForms("Modbus sensors values",
                            std::vector<Form>{{ReadReply(0x04, values), Values(values.begin(), values.end()),
                                               "input registers 8-19: pressure and temperature"}},
                            Reply(0x04, 12));
    vtest::ExpectReplyForms("Modbus sensors setup",
                            std::vector<Form>{{ReadReply(0x03, {0x0700, 0x0100, 0, 0, 0}), Values{0x0700, 0x0100, 0, 0, 0},
                                               "holding registers 0-4: the unit codes"}},
                            Reply(0x03, 5));
}

}  // namespace modbus_reply_forms
