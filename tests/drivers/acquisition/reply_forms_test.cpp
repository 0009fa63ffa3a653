// Every packet and frame the A/D converters stream, read whole or not at all:
// each reads as it should, and each copy of it cut, with a byte dropped or a
// byte replaced by one of another value reads the same or fails, never
// another value with success. What a form cannot tell is listed with the
// reason (support/reply_forms.h prints it). The USB converter's frames carry
// a check byte, made here as the converter makes it; the Ethernet
// converter's packets carry none.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/virtual/ethernet_adc.h"
#include "drivers/virtual/usb_adc.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace acquisition_reply_forms {

using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;

// ---- Ethernet A/D converter -----------------------------------------------------------------------

// One packet as the stream thread (and the resistor tester) decode it: the
// kind, the value, the raw time and what the packet says of its channel.
std::optional<Values> W28Packet(std::string_view r) {
    std::vector<uint8_t> buf(r.begin(), r.end());
    buf.resize(W28_BUFFER_SIZE);
    uint32_t held = uint32_t(r.size());
    W28Batch batch;
    W28_DecodeBuffer(buf.data(), &held, &batch, 7);
    for (int kind = 0; kind < W28_KINDS; ++kind) {
        if (batch.value[kind].size() != 1) continue;
        if (kind == W28_KIND_D)
            return Values{double(kind), batch.value[kind][0], batch.raw[kind][0], double(batch.outputs[0]),
                          double(batch.analogOutMv)};
        return Values{double(kind), batch.value[kind][0], batch.raw[kind][0], double(batch.config[kind]),
                      double(batch.status[kind])};
    }
    return std::nullopt;
}

TEST(AcquisitionReplyForms, EthernetConverterPackets) {
    // Behind the tag every byte is two BCD digits and nothing checks them: a
    // byte turned into another that is two BCD digits too (a digit, the
    // letter E, a blank, a NUL: 0x37, 0x45, 0x20, 0x00) is another number.
    // One whose digit is no decimal digit breaks the packet, and a byte lost
    // leaves a packet too short.
    const std::string bcd = "the packets carry no check: a BCD byte garbled into another BCD byte is another number";
    auto unchecked = [&](const std::string& data) {
        std::vector<CannotTell> out = {{Change::Replace, data, bcd, ByteKind::Digit},
                                       {Change::Replace, data, bcd, ByteKind::Letter},
                                       {Change::Replace, data, bcd, ByteKind::Blank}};
        // A NUL only where it replaces a byte of another kind than a control.
        for (unsigned char c : data)
            if (vtest::KindOf(c) != ByteKind::Control) {
                out.push_back({Change::Replace, data, bcd, ByteKind::Control});
                break;
            }
        return out;
    };
    const std::string a("\x18\x00\x04\x00\x00\x12\x34\x56", 8), b("\x16\x00\x00\x08\x00\x00\x00\x01", 8),
        d("\x50\x12\x00\x00\x40\x13", 6);
    vtest::ExpectReplyForms("WEZO2800 packets",
                            std::vector<Form>{
                                {"\xA1" + a, Values{0, 123456 * 0.0001, 100, 18, 1},
                                 "channel A, underflow, range 1, rate 2, the Part's edge case", unchecked(a)},
                                {"\xB5" + b, Values{1, -(1 * 0.0001), 2, 16, 1}, "channel B below zero, the Part's edge case",
                                 unchecked(b)},
                                {"\xD2" + d, Values{2, 7, 10, 6, 2500}, "digital, the Part's edge case", unchecked(d)},
                            },
                            W28Packet);
}

// ---- USB A/D converter ----------------------------------------------------------------------------

// A frame: "!", the time (ms, big-endian), the state byte, the magnitude
// (three bytes, big-endian), then the low byte of the sum of those seven.
std::string G1kFrame(uint16_t ms, uint8_t state, uint32_t magnitude) {
    std::string f = {'!', char(ms >> 8), char(ms & 0xFF), char(state), char(magnitude >> 16),
                     char((magnitude >> 8) & 0xFF), char(magnitude & 0xFF)};
    unsigned sum = 0;
    for (unsigned char c : f) sum += c;
    return f + char(sum & 0xFF);
}

TEST(AcquisitionReplyForms, UsbConverterFrames) {
    vtest::ExpectReplyForms("GANTRO1000 frames",
                            std::vector<Form>{
                                {G1kFrame(1000, 0x12, 123456), Values{1000, 123456 * 0.0001, 0x12},
                                 "range 1, rate 2, the Part's edge case"},
                                {G1kFrame(65535, 0xC7, 1), Values{65535, -(1 * 0.00001), 0xC7}, "below zero and over range"},
                            },
                            [](std::string_view r) -> std::optional<Values> {
                                std::vector<uint8_t> buf(r.begin(), r.end());
                                uint32_t held = uint32_t(buf.size());
                                std::vector<G1KFrame> frames;
                                G1K_DecodeBuffer(buf.data(), &held, &frames);
                                if (frames.size() != 1) return std::nullopt;
                                return Values{frames[0].rawMs, frames[0].mv, double(frames[0].state)};
                            });
    // The identification frame: "$", the text (every byte above 13), CR,
    // and the low byte of the sum from "$" to CR.
    auto identity = [](const std::string& text) {
        std::string f = "$" + text + "\r";
        unsigned sum = 0;
        for (unsigned char c : f) sum += c;
        return f + char(sum & 0xFF);
    };
    using TextForm = vtest::ReplyForm<std::string>;
    vtest::ExpectReplyForms("GANTRO1000 identification",
                            std::vector<TextForm>{{identity("GANTRO1000-A-SW1.20-SN004711"),
                                                   std::string("GANTRO1000-A-SW1.20-SN004711"), "model, variant, firmware, serial"}},
                            [](std::string_view r) -> std::optional<std::string> {
                                const int at =
                                    G1K_FindIdentity(reinterpret_cast<const uint8_t*>(r.data()), uint32_t(r.size()));
                                if (at < 0) return std::nullopt;
                                const std::string_view text = r.substr(size_t(at) + 1);
                                return std::string(text.substr(0, text.find('\r')));
                            });
}

}  // namespace acquisition_reply_forms
