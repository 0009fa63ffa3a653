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
#include "drivers/meters/rf10axl.h"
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

// ---- Fluorescence detector --------------------------------------------------------------------

// The answer as the detector sends it: ENQ, blocks of STX, text, ETX and
// the check byte (the sum after STX up to ETX, seven bits), EOT.
std::string Rf10axlAnswer(const std::string& text, size_t block = 40) {
    std::string out = "\x05";
    for (size_t at = 0; at < text.size(); at += block) {
        const std::string body = text.substr(at, block) + "\x03";
        unsigned sum = 0;
        for (unsigned char b : body) sum += b;
        out += "\x02" + body + char(sum & 0x7F);
    }
    return out + "\x04";
}

// The answer's text as the query takes it in: blocks read up to their ETX
// (at most 100 bytes) and their check byte; anything else fails the query.
std::optional<std::string> Rf10axlText(std::string_view bytes, uint32_t capacity) {
    if (bytes.empty() || bytes[0] != '\x05') return std::nullopt;
    std::vector<char> output(capacity, 0);
    uint32_t length = 0;
    for (size_t at = 1;;) {
        if (at >= bytes.size()) return std::nullopt;  // the next byte never came
        const char b = bytes[at++];
        if (b == '\x04') return std::string(output.data(), length);
        if (b != '\x02') return std::nullopt;
        const size_t etx = bytes.substr(at, 100).find('\x03');
        if (etx == std::string_view::npos || at + etx + 1 >= bytes.size()) return std::nullopt;
        const auto* block = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        if (RF10AXL_TakeBlock(block, uint32_t(etx + 1), static_cast<unsigned char>(bytes[at + etx + 1]),
                              output.data(), capacity, &length) != 0)
            return std::nullopt;
        at += etx + 2;
    }
}

TEST(MeterReplyForms, Rf10axl) {
    // The check byte of each block tells every damage in it, an ETX or
    // STX lost or the end never coming.
    vtest::ExpectReplyForms("RF-10AXL intensity",
                            std::vector<Form>{
                                {Rf10axlAnswer("123.456"), Values{123.456}, "the intensity"},
                                {Rf10axlAnswer("12.345", 3), Values{12.345}, "in two blocks, 12. and 345"},
                            },
                            [](std::string_view r) -> std::optional<Values> {
                                const auto text = Rf10axlText(r, 16);
                                double v = 0;
                                if (!text || RF10AXL_ParseIntensity(text->c_str(), &v) != 0) return std::nullopt;
                                return Values{v};
                            });
    auto scan = [](std::string_view r) -> std::optional<Values> {
        const auto text = Rf10axlText(r, 8608);
        if (!text) return std::nullopt;
        std::vector<double> wl(701), val(701);
        uint32_t count = 0;
        RF10AXLScanInfo i{};
        if (RF10AXL_ParseScan(text->c_str(), 701, wl.data(), val.data(), &count, &i) != 0) return std::nullopt;
        Values v = {double(i.type), double(i.from), double(i.to), double(i.wlex), double(i.wlem), double(i.count),
                    double(i.Limit_u), double(i.Limit_d), double(i.speed), double(i.sensitivity)};
        for (uint32_t k = 0; k < count; ++k) v.insert(v.end(), {wl[k], val[k]});
        return v;
    };
    vtest::ExpectReplyForms(
        "RF-10AXL scan",
        std::vector<Form>{
            {Rf10axlAnswer("S 1 200 202 350 450 003 10000 -1000 2 1  100.00 -101.50  102.25"),
             Values{0, 200, 202, 350, 450, 3, 10000, -1000, 1, 1, 200, 100, 201, -101.5, 202, 102.25},
             "an EX-scan of three points"},
            {Rf10axlAnswer("S 2 200 201  35 450   2  1000   -50 9 0-1234.5612345.67"),
             Values{1, 200, 201, 35, 450, 2, 1000, -50, 8, 0, 200, -1234.56, 201, 12345.67},
             "an EM-scan, fields padded with blanks, speed 9, values filling their fields"},
            {Rf10axlAnswer("S 1 200 202 350 450 003 10000 -1000 2 1  100.00 -101.50"), std::nullopt,
             "one point short of its count"},
        },
        scan);
}

}  // namespace
