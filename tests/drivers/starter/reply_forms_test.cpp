// Every sample, report, frame and reply the starter, marker and digital units
// send, read whole or not at all: each reads as it should, and each copy of
// it cut, with a byte dropped or a byte replaced by one of another value
// reads the same or fails, never another value with success. What a form
// cannot tell is listed with the reason (support/reply_forms.h prints it).
// The digital converter's frames and replies carry a check byte, made here as
// the unit makes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/virtual/hid_starter.h"
#include "drivers/virtual/serial_starter.h"
#include "drivers/virtual/usb_digital.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace starter_reply_forms {

using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;

TEST(StarterReplyForms, SerialStarterSamples) {
    // One byte a sample, 0x90..0x97 with the three inputs in its low bits;
    // any other byte is no sample, so a garbled one is a sample lost.
    std::vector<Form> forms;
    for (int inputs : {0, 3, 7}) forms.push_back({std::string(1, char(0x90 | inputs)), Values{double(inputs)}, "a sample"});
    vtest::ExpectReplyForms("BREMO30 samples", forms, [](std::string_view r) -> std::optional<Values> {
        std::vector<double> values(r.size() + 1);
        const uint32_t n =
            B30_DecodeStream(reinterpret_cast<const uint8_t*>(r.data()), uint32_t(r.size()), values.data());
        if (n == 0) return std::nullopt;
        return Values(values.begin(), values.begin() + n);
    });
}

TEST(StarterReplyForms, HidStarterReports) {
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{DEV_Create(B30H_Create), DEV_Free};
    ASSERT_NE(dev, nullptr);
    // A measurement report of 8 bytes: the report number, the kind 3, the
    // counter (ms modulo 256, big-endian), inputs 1 and 2 (on when not 0), the
    // analog input in mV (big-endian). The reading: the voltage.
    auto report = [&](std::string_view r) -> std::optional<Values> {
        DeviceContext* d = dev.get();
        d->params[B30H_VOLTAGE].val.d = -1;
        if (B30H_DecodeReports(d, reinterpret_cast<const uint8_t*>(r.data()), uint32_t(r.size()), 8, 1000.0) != 0 ||
            d->params[B30H_VOLTAGE].val.d < 0)
            return std::nullopt;
        return Values{d->params[B30H_VOLTAGE].val.d};
    };
    const std::string usb =
        "a HID report carries no check of its own (USB's CRC guards it on the wire): a byte of the analog value "
        "garbled is another voltage";
    const std::string value("\x07\xD0", 2);
    vtest::ExpectReplyForms("BREMO30HID reports",
                            std::vector<Form>{
                                {std::string("\x00\x03\x00\x2A\x01\x00", 6) + value, Values{2000}, "2000 mV, input 1 on",
                                 {{Change::Replace, value, usb, ByteKind::Digit},
                                  {Change::Replace, value, usb, ByteKind::Letter},
                                  {Change::Replace, value, usb, ByteKind::Blank},
                                  {Change::Replace, value, usb, ByteKind::Separator},
                                  {Change::Replace, value, usb, ByteKind::Sign},
                                  {Change::Replace, value, usb, ByteKind::Point},
                                  {Change::Replace, value, usb, ByteKind::Control}}},
                                {std::string("\x00\x04\x00\x2A\x01\x00\x07\xD0", 8), std::nullopt, "a report of another kind"},
                            },
                            report);
}

// A frame: "!", the unit's time (ms, big-endian), the rate index, the
// inputs, the outputs, and the low byte of the sum of those six.
std::string B88Frame(uint16_t ms, uint8_t rate, uint8_t inputs, uint8_t outputs) {
    std::string f = {'!', char(ms >> 8), char(ms & 0xFF), char(rate), char(inputs), char(outputs)};
    unsigned sum = 0;
    for (unsigned char c : f) sum += c;
    return f + char(sum & 0xFF);
}

// A reply: "$", the text, CR, and the low byte of the sum from "$" to CR.
std::string B88Reply(const std::string& text) {
    std::string f = "$" + text + "\r";
    unsigned sum = 0;
    for (unsigned char c : f) sum += c;
    return f + char(sum & 0xFF);
}

TEST(StarterReplyForms, DigitalConverter) {
    vtest::ExpectReplyForms("BREMO88 frames",
                            std::vector<Form>{
                                {B88Frame(1000, 3, 0x05, 0x80), Values{1000, 3, 5, 0x80}, "inputs 1 and 3, output 8"},
                                {B88Frame(65535, 7, 0xFF, 0), Values{65535, 7, 0xFF, 0}, "every input"},
                            },
                            [](std::string_view r) -> std::optional<Values> {
                                std::vector<uint8_t> buf(r.begin(), r.end());
                                uint32_t held = uint32_t(buf.size());
                                std::vector<::B88Frame> frames;
                                B88_DecodeBuffer(buf.data(), &held, &frames);
                                if (frames.size() != 1) return std::nullopt;
                                const ::B88Frame& f = frames[0];
                                return Values{double(f.raw), double(f.rate & 7), double(f.inputs), double(f.outputs)};
                            });
    using TextForm = vtest::ReplyForm<std::string>;
    vtest::ExpectReplyForms("BREMO88 replies",
                            std::vector<TextForm>{
                                {B88Reply("FLT2828280000000000"), std::string("$FLT2828280000000000"),
                                 "the filter times the unit took"},
                                {B88Reply("BREMO88-D8-SW1.02-SN000123"), std::string("$BREMO88-D8-SW1.02-SN000123"),
                                 "the identity"},
                            },
                            [](std::string_view r) -> std::optional<std::string> {
                                std::vector<uint8_t> bytes(r.begin(), r.end());
                                if (B88_CheckFrame(bytes.data(), uint32_t(bytes.size()), 1) != 1) return std::nullopt;
                                return std::string(reinterpret_cast<const char*>(bytes.data()));
                            });
}

}  // namespace starter_reply_forms
