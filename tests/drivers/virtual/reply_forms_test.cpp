// Every reply form the digital source and the ping tester's hosts send, read
// whole or not at all: each form reads as it should, and each copy of it cut,
// with a byte dropped or a byte replaced by a character of another kind reads
// the same or fails, never another value with success. What a form cannot
// tell is listed with the reason (support/reply_forms.h prints it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/virtual/digital_source.h"
#include "drivers/virtual/ping_tester.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace virtual_reply_forms {

using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;

const std::string kWidth = "the number has no fixed width: a digit lost leaves another number";

TEST(VirtualReplyForms, DigitalSource) {
    // The answer up to its LF, which the line takes off.
    auto voltage = [](const char* letters) {
        return [letters](std::string_view r) -> std::optional<Values> {
            const auto line = vtest::LineOf(r, '\n');
            double mV = 0;
            if (!line || DSRC_ParseVoltageReply(line->c_str(), letters, &mV) != 0) return std::nullopt;
            return Values{mV};
        };
    };
    const std::string sign = "the number carries a sign only below zero: its first digit turned sign, or the sign "
                             "turned digit, leaves another number";
    vtest::ExpectReplyForms("PULDO-MOSK read",
                            std::vector<Form>{
                                {"VGr1500\n", Values{1500}, "1500 mV",
                                 {{Change::Drop, "1500", kWidth}, {Change::Replace, "1", sign, ByteKind::Sign}}},
                                {"VGr-250\n", Values{-250}, "below zero",
                                 {{Change::Drop, "-250", kWidth}, {Change::Replace, "-", sign, ByteKind::Digit}}},
                                {"VGr0\n", Values{0}, "no voltage"},
                                {"VGrERR\n", std::nullopt, "the unit's error, the Part's edge case"},
                            },
                            voltage("VGr"));
    vtest::ExpectReplyForms("PULDO-MOSK write",
                            std::vector<Form>{
                                {"VGw1499\n", Values{1499}, "the voltage the unit took, the Part's edge case",
                                 {{Change::Drop, "1499", kWidth}, {Change::Replace, "1", sign, ByteKind::Sign}}},
                                {"VGw-20000\n", Values{-20000}, "the lowest voltage",
                                 {{Change::Drop, "-20000", kWidth}, {Change::Replace, "-", sign, ByteKind::Digit}}},
                            },
                            voltage("VGw"));
}

// The Internet checksum of RFC 1071 over the bytes, as the header stores it.
uint16_t InternetSum(const std::string& b) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        sum += uint32_t(uint8_t(b[i])) | uint32_t(uint8_t(b[i + 1])) << 8;
    if (b.size() % 2) sum += uint8_t(b.back());
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// An echo reply as the host's IP layer hands it over: a 20-byte IP header,
// then type 0, code 0, the checksum, the identifier and sequence number
// little-endian as the request had them, and the request's 32 data bytes.
std::string EchoReply(uint16_t id, uint16_t seq) {
    std::string ip("\x45\x00\x00\x3C\x00\x00\x00\x00\x40\x01\x00\x00\x7F\x00\x00\x01\x7F\x00\x00\x01", 20);
    std::string icmp(8, '\0');
    icmp[4] = char(id & 0xFF);
    icmp[5] = char(id >> 8);
    icmp[6] = char(seq & 0xFF);
    icmp[7] = char(seq >> 8);
    std::string data = "Here is my ping text.";
    data.resize(32, '\0');
    icmp += data;
    const uint16_t sum = InternetSum(icmp);
    icmp[2] = char(sum & 0xFF);
    icmp[3] = char(sum >> 8);
    return ip + icmp;
}

TEST(VirtualReplyForms, PingTester) {
    // An echo reply carries no reading: the round trip is the station's own
    // clock, and the sequence number is not compared (the first datagram
    // decides). A damaged reply can only be taken or refused.
    vtest::ExpectReplyForms("PING echo",
                            std::vector<Form>{
                                {EchoReply(0x1234, 7), Values{1}, "the echo of this process's request"},
                                {EchoReply(0x4321, 7), std::nullopt, "another program's echo"},
                            },
                            [](std::string_view r) -> std::optional<Values> {
                                if (PING_CheckReply(reinterpret_cast<const unsigned char*>(r.data()), int(r.size()),
                                                    0x1234) != 0)
                                    return std::nullopt;
                                return Values{1};
                            });
}

}  // namespace virtual_reply_forms
