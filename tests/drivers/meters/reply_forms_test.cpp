// Every reply form the meters send, read whole or not at all: each form reads
// as it should, and each copy of it cut, with a byte dropped or a byte
// replaced by a character of another kind reads the same or fails, never
// another value with success. What a form cannot tell is listed with the
// reason (support/reply_forms.h prints it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/meters/ctst40.h"
#include "drivers/meters/hp34401a.h"
#include "sim/meters/ctst40_model.h"
#include "support/reply_forms.h"

namespace {

using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;

// ---- Bench multimeters ------------------------------------------------------------------------

// The readings the reader thread takes from what came, in a buffer of exactly
// its bytes.
std::optional<Values> MeterReadings(int lan, std::string_view bytes) {
    std::vector<char> buffer(bytes.begin(), bytes.end());
    Values readings;
    HP34401A_CutReadings(lan, buffer.data(), buffer.size(), readings);
    if (readings.empty()) return std::nullopt;
    return readings;
}

TEST(MeterReplyForms, Hp34401a) {
    const std::string decimals = "the models do not all send as many digits behind the point";
    const std::vector<Form> stream = {
        {"+1.23456789E+00,", Values{1.23456789}, "a reading of the 34401A's stream",
         {{Change::Drop, "23456789", decimals}}},
        {"-2.50000000E-03,", Values{-2.5e-3}, "a small negative reading", {{Change::Drop, "5", decimals}}},
        {"+9.90000000E+37,", Values{9.9e37}, "the overload", {{Change::Drop, "9000", decimals}}},
    };
    vtest::ExpectReplyForms("HP34401A stream", stream, [](std::string_view r) { return MeterReadings(0, r); });
    // A block's length tells a byte lost anywhere in it.
    const std::vector<Form> blocks = {
        {"#215+1.23456789E+00\n", Values{1.23456789}, "a LAN meter's block of one reading"},
        {"#231-2.50000000E-03,+1.00000000E+00\n", Values{-2.5e-3}, "a block of two: the first counts"},
        {"#215+9.90000000E+37\n", Values{9.9e37}, "the overload"},
        {"#10\n", std::nullopt, "the empty block carries no reading"},
    };
    vtest::ExpectReplyForms("HP34401A LAN blocks", blocks, [](std::string_view r) { return MeterReadings(1, r); });
}

// ---- Test chamber -----------------------------------------------------------------------------

// The serial frame as the link reads it (up to its ETX), its text and the
// temperatures.
std::optional<Values> ChamberTemperatures(int framed, std::string_view bytes) {
    if (framed) {
        const size_t etx = bytes.find('\x03');
        if (etx == std::string_view::npos) return std::nullopt;
        bytes = bytes.substr(0, etx + 1);
    }
    std::vector<char> text(bytes.size() + 1);
    if (CTST40_ReplyText(framed, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text.data(),
                         text.size()) != 0)
        return std::nullopt;
    double actual = 0, setPoint = 0;
    if (CTST40_ParseTemperatures(text.data(), &actual, &setPoint) != 0) return std::nullopt;
    return Values{actual, setPoint};
}

std::optional<Values> ChamberStatus(int framed, std::string_view bytes) {
    if (framed) {
        const size_t etx = bytes.find('\x03');
        if (etx == std::string_view::npos) return std::nullopt;
        bytes = bytes.substr(0, etx + 1);
    }
    std::vector<char> text(bytes.size() + 1);
    if (CTST40_ReplyText(framed, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text.data(),
                         text.size()) != 0)
        return std::nullopt;
    uint32_t running = 9, error = 9;
    if (CTST40_ParseStatus(text.data(), &running, &error) != 0) return std::nullopt;
    return Values{double(running), double(error)};
}

TEST(MeterReplyForms, CtsT40) {
    using vsim::meters::CtsT40Frame;
    // The frame's check byte tells every damage on the serial line.
    vtest::ExpectReplyForms("CTS T-40 serial temperatures",
                            std::vector<Form>{
                                {CtsT40Frame("A0 023.5 025.0"), Values{23.5, 25.0}, "temperature and set point"},
                                {CtsT40Frame("A0 -05.0 -10.0"), Values{-5.0, -10.0}, "below zero"},
                                {CtsT40Frame("A0 012.3"), Values{12.3, 12.3}, "the temperature alone is both"},
                            },
                            [](std::string_view r) { return ChamberTemperatures(1, r); });
    vtest::ExpectReplyForms("CTS T-40 serial status",
                            std::vector<Form>{
                                {CtsT40Frame("S100000000"), Values{1, 0}, "running, no error"},
                                {CtsT40Frame("S0100000017"), Values{0, 17}, "stopped, error 17"},
                                {CtsT40Frame("S11"), std::nullopt, "a status of three characters"},
                            },
                            [](std::string_view r) { return ChamberStatus(1, r); });
    // The network port delivers the bytes as they were sent: only a pause
    // past the quiet span cuts a reply, and nothing in it checks its bytes.
    const std::string sent = "the network port delivers what was sent; no check byte to tell another";
    const CannotTell dropped{Change::Drop, "", sent}, replaced{Change::Replace, "", sent};
    const std::string alone = "a reply cut behind its temperature is the reply of the temperature alone";
    vtest::ExpectReplyForms("CTS T-40 network temperatures",
                            std::vector<Form>{
                                {"A0 023.5 025.0", Values{23.5, 25.0}, "temperature and set point",
                                 {{Change::Cut, "023.5 ", alone}, dropped, replaced}},
                                {"A0 -05.0 -10.0", Values{-5.0, -10.0}, "below zero",
                                 {{Change::Cut, "-05.0 ", alone}, dropped, replaced}},
                                {"A0 012.3", Values{12.3, 12.3}, "the temperature alone", {dropped, replaced}},
                            },
                            [](std::string_view r) { return ChamberTemperatures(0, r); });
    vtest::ExpectReplyForms(
        "CTS T-40 network status",
        std::vector<Form>{
            {"S100000000", Values{1, 0}, "running, no error", {replaced}},
            {"S0100000017", Values{0, 17}, "stopped, error 17",
             {{Change::Cut, "17", "the error number has no fixed width"}, dropped, replaced}},
        },
        [](std::string_view r) { return ChamberStatus(0, r); });
}

}  // namespace
