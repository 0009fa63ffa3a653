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

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/meters/almemo.h"
#include "drivers/meters/balance.h"
#include "drivers/meters/bk1823a.h"
#include "drivers/meters/centor.h"
#include "drivers/meters/ctst40.h"
#include "drivers/meters/digimatic.h"
#include "drivers/meters/dt8852.h"
#include "drivers/meters/hm8135.h"
#include "drivers/meters/hp34401a.h"
#include "drivers/meters/lc7080.h"
#include "drivers/meters/ms8218.h"
#include "drivers/meters/rf10axl.h"
#include "drivers/meters/sedex.h"
#include "drivers/meters/ri2012.h"
#include "drivers/meters/ri700.h"
#include "drivers/meters/shodex.h"
#include "drivers/meters/tm917.h"
#include "drivers/meters/u1280.h"
#include "drivers/meters/usbph.h"
#include "drivers/meters/yl9160.h"
#include "sim/meters/ctst40_model.h"
#include "sim/meters/sedex_model.h"
#include "sim/meters/yl9160_sim.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace meters_reply_forms {

using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;

// The reasons the tables give most.
const std::string kWidth = "the number has no fixed width: a digit lost leaves another number";
// With "  12.345" a blank in front turned 9 gives 912.345, and the 1 turned blank gives 2.345.
// Both are well-formed right-aligned numbers, so no parser could refuse them.
const std::string kPadding =
    "the number stands right-aligned among blanks: a blank next to it turned digit or sign, or its first digit "
    "turned blank, leaves another number";

// A table's reader for a reply read up to its terminator (kept or not, as
// the driver's transaction leaves it) and then read by parse.
template <class Parse>
auto OnLine(char terminator, bool keep, Parse parse) {
    // The lambda captures terminator, keep and parse by value because it outlives this call: the
    // tables hand it on and it runs once per damaged copy.
    return [=](std::string_view r) -> std::optional<Values> {
        // The line comes back without its terminator, so a parser that wants to see it needs keep
        // set. With '\n' as the terminator, a CR in front of it stays in the line either way.
        const auto line = vtest::LineOf(r, terminator);
        // A copy cut before its terminator ends here and never reaches the parser, which is why
        // tables read through OnLine list no Cut among their exceptions.
        if (!line) return std::nullopt;
        return parse(keep ? *line + terminator : *line);
    };
}

// ---- Bench multimeters ------------------------------------------------------------------------

// The readings the reader thread takes from what came, in a buffer of exactly
// its bytes.
std::optional<Values> MeterReadings(int lan, std::string_view bytes) {
    // The vector holds no terminating zero, so a reader that runs on past the given length leaves
    // the buffer instead of stopping at a convenient 0. The copy is also needed because the
    // function takes a writable pointer. An empty copy arrives with length 0.
    std::vector<char> buffer(bytes.begin(), bytes.end());
    Values readings;
    // lan chooses the form: 0 for the comma-ended stream of the serial meters, 1 for blocks with a
    // length in front. Finished readings are put into the vector; what is incomplete must leave
    // nothing there.
    HP34401A_CutReadings(lan, buffer.data(), buffer.size(), readings);
    // No reading counts as a failed reply. That is what the empty block "#10" expects, and what a
    // copy cut in front of its comma has to give.
    if (readings.empty()) return std::nullopt;
    return readings;
}

// The same readings go through both forms, because they differ in what damage they can reveal. The
// stream has nothing but the comma to mark a reading's end, so it needs exceptions for lost
// digits; the blocks need none.
TEST(MeterReplyForms, Hp34401a) {
    // "+1.23456789E+00" with its 9 lost is still a proper reading of 1.2345678. Demanding eight
    // decimals would turn down models that send fewer, so a dropped decimal is accepted as
    // undetectable.
    const std::string decimals = "the models do not all send as many digits behind the point";
    const std::vector<Form> stream = {
        {"+1.23456789E+00,", Values{1.23456789}, "a reading of the 34401A's stream",
         {{Change::Drop, "23456789", decimals}}},
        {"-2.50000000E-03,", Values{-2.5e-3}, "a small negative reading", {{Change::Drop, "5", decimals}}},
        {"+9.90000000E+37,", Values{9.9e37}, "the overload", {{Change::Drop, "9000", decimals}}},
    };
    // Besides the listed decimals, a dropped sign, point, leading digit or exponent digit must
    // make the reading fail or leave its value unchanged.
    vtest::ExpectReplyForms("HP34401A stream", stream, [](std::string_view r) { return MeterReadings(0, r); });
    // A block's length tells a byte lost anywhere in it.
    const std::vector<Form> blocks = {
        {"#215+1.23456789E+00\n", Values{1.23456789}, "a LAN meter's block of one reading"},
        {"#231-2.50000000E-03,+1.00000000E+00\n", Values{-2.5e-3}, "a block of two: the first counts"},
        {"#215+9.90000000E+37\n", Values{9.9e37}, "the overload"},
        {"#10\n", std::nullopt, "the empty block carries no reading"},
    };
    // The first digit behind # says how many digits the length has: "#215" is two digits, 15
    // bytes, exactly "+1.23456789E+00". "#231" is 15 + 1 + 15 for two readings and the comma
    // between them, of which one value is expected back. "#10" is one digit, length 0.
    vtest::ExpectReplyForms("HP34401A LAN blocks", blocks, [](std::string_view r) { return MeterReadings(1, r); });
}

// ---- Test chamber -----------------------------------------------------------------------------

// The serial frame as the link reads it (up to its ETX), its text and the
// temperatures.
std::optional<Values> ChamberTemperatures(int framed, std::string_view bytes) {
    // The serial link stops reading at ETX, so the helper does the same before the driver's
    // function sees the bytes. Network replies have no such end mark and go in as they are.
    if (framed) {
        const size_t etx = bytes.find('\x03');
        // Without an ETX the link would still be waiting for the end of the frame; a cut frame
        // therefore counts as no reply.
        if (etx == std::string_view::npos) return std::nullopt;
        // The ETX itself stays in, as the frame is checked whole. Anything behind it belongs to no
        // reply and is left out.
        bytes = bytes.substr(0, etx + 1);
    }
    // The text cannot be longer than the bytes it comes from, so one more byte for the terminating
    // zero is enough for both forms. It also keeps the buffer non-empty when the copy is cut down
    // to nothing.
    std::vector<char> text(bytes.size() + 1);
    if (CTST40_ReplyText(framed, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text.data(),
                         text.size()) != 0)
        return std::nullopt;
    // Both start at 0, so the set point of 12.3 expected for "A0 012.3" has to come from the
    // parser, which gives the lone temperature for both. Were the second left untouched, the table
    // would see 12.3 and 0.
    double actual = 0, setPoint = 0;
    // The frame's check has already passed here; this step refuses a sound frame whose text is not
    // a temperature reply.
    if (CTST40_ParseTemperatures(text.data(), &actual, &setPoint) != 0) return std::nullopt;
    return Values{actual, setPoint};
}

// Takes the same way as ChamberTemperatures up to the text and parts from it only at the parser,
// so a change to how frames are cut has to be made in both.
std::optional<Values> ChamberStatus(int framed, std::string_view bytes) {
    if (framed) {
        // As with the temperatures, a frame without ETX never ended, and what follows the ETX is
        // dropped.
        const size_t etx = bytes.find('\x03');
        if (etx == std::string_view::npos) return std::nullopt;
        bytes = bytes.substr(0, etx + 1);
    }
    std::vector<char> text(bytes.size() + 1);
    if (CTST40_ReplyText(framed, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text.data(),
                         text.size()) != 0)
        return std::nullopt;
    // No form expects a 9. If the parser reported success without writing one of the two, the 9
    // would show up as a wrong value, where a 0 could pass for "stopped" or "no error".
    uint32_t running = 9, error = 9;
    if (CTST40_ParseStatus(text.data(), &running, &error) != 0) return std::nullopt;
    return Values{double(running), double(error)};
}

// The same texts are tried framed and bare. Over the serial line the frame's check must catch the
// damage, so those tables list no exceptions; over the network there is no check, and the
// exceptions show what is lost by that.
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
    // "S11" is framed correctly, so its refusal must come from the status parser and not from the
    // check byte.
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
    // Shared by the network tables below. A digit lost or a character replaced in "A0 023.5 025.0"
    // can leave a reply that still parses, and the driver has nothing to compare it with.
    const CannotTell dropped{Change::Drop, "", sent}, replaced{Change::Replace, "", sent};
    // "A0 023.5 025.0" cut behind "023.5" is "A0 023.5", which reads as 23.5 for both values
    // instead of 23.5 and 25.0. Refusing it would also refuse the genuine reply that carries one
    // temperature.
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
    // The error number runs to the end of the reply: "S0100000017" cut by one character ends in 1
    // and reads as error 1. The first form lists no cut or dropped byte, so such copies of it must
    // fail or still read as running without error.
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
    // Builds what Rf10axlText takes apart again. An empty text gives ENQ and EOT with no block
    // between them. A small block size forces a reply into several blocks: "12.345" by 3 becomes
    // "12." and "345", each with its own check byte.
    std::string out = "\x05";
    for (size_t at = 0; at < text.size(); at += block) {
        // The ETX is appended before summing because the check covers it; the STX is put in front
        // afterwards and stays out of the sum.
        const std::string body = text.substr(at, block) + "\x03";
        unsigned sum = 0;
        // Summing as unsigned char keeps bytes from 0x80 up positive where char is signed.
        for (unsigned char b : body) sum += b;
        // For "123.456" the characters add up to 355, with ETX 358, and 358 & 0x7F is 102, the
        // byte sent. A check byte can take the value of STX, ETX or EOT, so a reader must find it
        // by position and not by searching.
        out += "\x02" + body + char(sum & 0x7F);
    }
    return out + "\x04";
}

// The answer's text as the query takes it in: blocks read up to their ETX
// (at most 100 bytes) and their check byte; anything else fails the query.
std::optional<std::string> Rf10axlText(std::string_view bytes, uint32_t capacity) {
    // The answer has to open with ENQ; a copy that lost or changed its first byte fails here,
    // before a block is looked at.
    if (bytes.empty() || bytes[0] != '\x05') return std::nullopt;
    std::vector<char> output(capacity, 0);
    // Carried from block to block: RF10AXL_TakeBlock gets the same buffer and count each time, so
    // the pieces of a text split over blocks join up in order.
    uint32_t length = 0;
    // The loop has no condition of its own. Each pass takes at least one byte or returns, so it
    // ends at EOT, at a wrong byte or where the copy runs out.
    for (size_t at = 1;;) {
        if (at >= bytes.size()) return std::nullopt;  // the next byte never came
        const char b = bytes[at++];
        // Only EOT makes a complete answer. Blocks taken in before a missing EOT are thrown away,
        // so a scan cut between two blocks cannot pass for a shorter one.
        if (b == '\x04') return std::string(output.data(), length);
        // Between blocks nothing but STX or EOT may stand. When a block has lost its STX, its
        // first character arrives here and fails the answer.
        if (b != '\x02') return std::nullopt;
        // The 100 bytes include the ETX. at can equal the size when the copy ends on an STX;
        // substr then gives an empty view and the search finds nothing.
        const size_t etx = bytes.substr(at, 100).find('\x03');
        // etx counts from at, so the check byte stands at at + etx + 1, and it must exist before
        // it is read below. A copy cut right behind its ETX fails here.
        if (etx == std::string_view::npos || at + etx + 1 >= bytes.size()) return std::nullopt;
        const auto* block = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        // The length is etx + 1 because the sum includes the ETX. The capacity goes along so that
        // a text too long for the caller's buffer can be refused instead of written past its end.
        if (RF10AXL_TakeBlock(block, uint32_t(etx + 1), static_cast<unsigned char>(bytes[at + etx + 1]),
                              output.data(), capacity, &length) != 0)
            return std::nullopt;
        // Steps over the block, its ETX and the check byte. For "12." etx is 3: the check byte is
        // at at + 4 and the next STX at at + 5. Skipping by count keeps a check byte that looks
        // like STX or EOT from being taken for one.
        at += etx + 2;
    }
}

// The drivers' parsers see text only after Rf10axlText has accepted the whole answer. Neither
// table lists an exception, so a damaged copy has to fail there or in the parser.
TEST(MeterReplyForms, Rf10axl) {
    // The check byte of each block tells every damage in it, an ETX or
    // STX lost or the end never coming.
    vtest::ExpectReplyForms("RF-10AXL intensity",
                            std::vector<Form>{
                                {Rf10axlAnswer("123.456"), Values{123.456}, "the intensity"},
                                {Rf10axlAnswer("12.345", 3), Values{12.345}, "in two blocks, 12. and 345"},
                            },
                            [](std::string_view r) -> std::optional<Values> {
                                // 16 bytes are plenty for the forms here: "123.456" takes 7. The
                                // two-block form must come out as the single text "12.345" before
                                // it is parsed.
                                const auto text = Rf10axlText(r, 16);
                                double v = 0;
                                if (!text || RF10AXL_ParseIntensity(text->c_str(), &v) != 0) return std::nullopt;
                                return Values{v};
                            });
    // Flattens a scan into one list, the head's ten fields first and then a wavelength and value
    // for each point, so that a slip in any field shows up in a single comparison.
    auto scan = [](std::string_view r) -> std::optional<Values> {
        // 701 points of eight characters take 5608 bytes, so 8608 also leaves room for the head.
        const auto text = Rf10axlText(r, 8608);
        if (!text) return std::nullopt;
        // Both arrays must hold as many points as the 701 passed as their capacity below; change
        // the three together.
        std::vector<double> wl(701), val(701);
        uint32_t count = 0;
        RF10AXLScanInfo i{};
        if (RF10AXL_ParseScan(text->c_str(), 701, wl.data(), val.data(), &count, &i) != 0) return std::nullopt;
        // Some fields are not stored as sent: "S 1" gives type 0 and "S 2" type 1, and the speed
        // goes from 2 to 1 and from 9 to 8. The sensitivity keeps its number.
        Values v = {double(i.type), double(i.from), double(i.to), double(i.wlex), double(i.wlem), double(i.count),
                    double(i.Limit_u), double(i.Limit_d), double(i.speed), double(i.sensitivity)};
        // The reply carries no wavelengths. They follow from the range: 200 to 202 in three points
        // gives 200, 201 and 202, paired here with the values in order. Entries behind count are
        // unused and stay out.
        for (uint32_t k = 0; k < count; ++k) v.insert(v.end(), {wl[k], val[k]});
        return v;
    };
    // Values stand in fields of eight characters, not between blanks: "-1234.5612345.67" is
    // -1234.56 and 12345.67. Splitting at blanks would break on the second form. The third
    // promises 3 points and brings 2, in a sound frame, so the parser itself has to compare the
    // count with the text.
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

// ---- Polled meters with text replies ---------------------------------------------------------

const std::string kPoint = "a digit turned point, or the point turned digit: the number carries a point or none";
// "+021.35" with its 5 turned blank reads 21.3, like a channel with one decimal. The blank that
// follows is then taken as part of the text in front of the unit.
const std::string kLastBlank =
    "the last digit turned blank ends the number early: its decimals are not fixed, the unit behind is free text";
// "64" CR LF with the CR turned 0 becomes "640" LF, a line that reads 640.
const std::string kCrLf = "the CR in front of the LF turned digit: an LF alone ends a line too";

// Both units come in the same layout and length, told apart by the place of the point: seventh
// character in "01A+01.2345", eighth in "01A+012.345". Results are in millimetres, so the first
// reads 1.2345 * 25.4 = 31.3563.
TEST(MeterReplyForms, Digimatic) {
    vtest::ExpectReplyForms("DIGIMATIC",
                            std::vector<Form>{
                                {"01A+012.345\r", Values{12.345}, "millimetres", {{Change::Drop, "012.345", kWidth}}},
                                {"01A+01.2345\r", Values{1.2345 * 25.4}, "inches: the point the seventh character",
                                 {{Change::Drop, "01.2345", kWidth}}},
                                {"01A-000.010\r", Values{-0.01}, "below zero", {{Change::Drop, "000.010", kWidth}}},
                                {"02A+012.345\r", std::nullopt, "another reply"},
                            },
                            OnLine('\r', false, [](const std::string& t) -> std::optional<Values> {
                                // DIGIMATIC_ParseReading returns nonzero for success, while others
                                // in this file return 0 for it. Check which kind a parser is
                                // before copying one of these readers.
                                double mm = 0;
                                if (!DIGIMATIC_ParseReading(t.c_str(), &mm)) return std::nullopt;
                                return Values{mm};
                            }));
}

// One reply holds both channels, and each table reads it for one of them. Damage in the other
// channel's part must leave this one's value alone or fail the reading.
TEST(MeterReplyForms, Almemo) {
    // The literal is split behind \xB0 because a hex escape takes in every hex digit that follows,
    // and the C of the unit is one. Joined, it would be a single escape too large for a char. The
    // "\x02" and "\x13" literals further down are split for the same reason.
    const std::string reply = "s\r\n 00: +021.35 \xB0" "C\r\n 01: -003.50 \xB0" "C\r\n\x03";
    auto channel = [](const char* label) {
        // The text is taken by value because stripping the echo works on it in place; the reply
        // the table holds stays as it was.
        return OnLine('\x03', false, [label](std::string t) -> std::optional<Values> {
            // The reply opens with the echoed command "s", which has to go before the labels are
            // searched.
            ALMEMO_StripEcho(t.data(), "s");
            double v = 0;
            // The label finds the channel's value. If it is absent or damaged there must be no
            // value at all, as for channel B in a reply with A alone.
            if (!ALMEMO_ValueAfter(t.c_str(), label, &v)) return std::nullopt;
            return Values{v};
        });
    };
    vtest::ExpectReplyForms("ALMEMO channel A",
                            std::vector<Form>{
                                {reply, Values{21.35}, "both channels",
                                 {{Change::Drop, "+021.35", kWidth},
                                  {Change::Replace, " +0", kPadding},
                                  {Change::Replace, "35", kLastBlank, ByteKind::Blank}}},
                                {"s\r\n 00: 21.35 C\r\n\x03", Values{21.35}, "channel A alone, the Part's edge case",
                                 {{Change::Drop, "21.35", kWidth},
                                  {Change::Replace, " 2", kPadding},
                                  {Change::Replace, "35", kLastBlank, ByteKind::Blank}}},
                            },
                            channel(" 00:"));
    // Unlike channel A, no exception is needed for the last digit turned blank: "-003.50" without
    // its 0 is still -3.5.
    vtest::ExpectReplyForms("ALMEMO channel B",
                            std::vector<Form>{
                                {reply, Values{-3.5}, "both channels",
                                 {{Change::Drop, "-003.50", kWidth}, {Change::Replace, " -0", kPadding}}},
                                {"s\r\n 00: 21.35 C\r\n\x03", std::nullopt, "channel A alone: no B"},
                            },
                            channel(" 01:"));
}

// The two values are the state's code, 1 for S and 2 for D, and the weight. "S I" has a valid
// beginning but no weight, and must not come out as a weight of 0.
TEST(MeterReplyForms, Balance) {
    // This concerns the second letter, the S or D behind the first S. Losing or changing it gives
    // another state with the weight intact, which the driver cannot tell from a state it does not
    // know.
    const std::string state = "the state is one character; the balance's list reads any other as \"Unknown\"";
    vtest::ExpectReplyForms("PB3002 weight",
                            std::vector<Form>{
                                {"S S     12.345 g\r\n", Values{1, 12.345}, "stable, the Part's edge case",
                                 {{Change::Drop, "12.345", kWidth},
                                  {Change::Replace, " 12", kPadding},
                                  {Change::Replace, "12.345", kPoint, ByteKind::Digit},
                                  {Change::Replace, "45", kLastBlank, ByteKind::Blank},
                                  {Change::Replace, "S  ", state},
                                  {Change::Drop, "S  ", state}}},
                                {"S D     -0.02 g\r\n", Values{2, -0.02}, "not stable, below zero, the Part's edge case",
                                 {{Change::Drop, "-0.02", kWidth},
                                  {Change::Replace, " -0", kPadding},
                                  {Change::Replace, "0.02", kPoint, ByteKind::Digit},
                                  {Change::Replace, "02", kLastBlank, ByteKind::Blank},
                                  {Change::Replace, "D", state},
                                  {Change::Drop, "D", state}}},
                                {"S I\r\n", std::nullopt, "busy: no weight, the Part's edge case"},
                            },
                            OnLine('\n', true, [](const std::string& t) -> std::optional<Values> {
                                // The parser is given the line with its LF and its length. It
                                // returns nonzero for success, so a failure here is the negated
                                // result.
                                uint32_t code = 0;
                                double w = 0;
                                if (!PB3002_ParseWeight(t.data(), t.size(), &code, &w)) return std::nullopt;
                                return Values{double(code), w};
                            }));
}

// The mode decides which units count and what they are converted to: 0 reads frequencies in kHz, 1
// times in seconds, 2 plain counts. The reader therefore needs the mode as well as the text.
TEST(MeterReplyForms, Bk1823a) {
    auto mode = [](uint32_t m) {
        return OnLine('\r', false, [m](const std::string& t) -> std::optional<Values> {
            double v = 0;
            if (BK1823A_ReadDisplay(m, t.c_str(), &v) != 0) return std::nullopt;
            return Values{v};
        });
    };
    // "12.34567MHz" is 12345.67 in kHz. With the M turned blank it is a valid display of 12.34567
    // Hz, or 0.01234567 kHz, a million times less.
    const std::string unit = "a unit's first letter turned blank leaves another unit (MHz: Hz, mSEC: SEC, uSEC: SEC)";
    // The displays in these three tables are 14 characters long in front of their CR. No dropped
    // byte is listed as undetectable, so a shorter display must fail or keep its value.
    vtest::ExpectReplyForms("BK1823A frequency",
                            std::vector<Form>{
                                {"  12.34567MHz \r", Values{12.34567 * 1000}, "MHz in kHz",
                                 {{Change::Replace, "  12", kPadding},
                                  {Change::Replace, "12.34567", kPoint, ByteKind::Digit},
                                  {Change::Replace, "M", unit, ByteKind::Blank}}},
                                {" 999.00000Hz  \r", Values{999 * 0.001}, "Hz in kHz",
                                 {{Change::Replace, " 999", kPadding},
                                  {Change::Replace, "999.00000", kPoint, ByteKind::Digit}}},
                            },
                            mode(0));
    // Times come out in seconds: 2.5 mSEC is 0.0025 and 25 uSEC is 0.000025. Both units turn into
    // SEC when their first letter is blanked.
    vtest::ExpectReplyForms("BK1823A time",
                            std::vector<Form>{
                                {"   2.50000mSEC\r", Values{2.5 * 0.001}, "ms in s",
                                 {{Change::Replace, "  2", kPadding},
                                  {Change::Replace, "2.50000", kPoint, ByteKind::Digit},
                                  {Change::Replace, "m", unit, ByteKind::Blank}}},
                                {"  25.00000uSEC\r", Values{25 * 0.000001}, "us in s",
                                 {{Change::Replace, "  25", kPadding},
                                  {Change::Replace, "25.00000", kPoint, ByteKind::Digit},
                                  {Change::Replace, "u", unit, ByteKind::Blank}}},
                            },
                            mode(1));
    // In this mode the text behind the number is blank and plays no part, so digits and padding
    // are the whole of what can go wrong.
    vtest::ExpectReplyForms("BK1823A count",
                            std::vector<Form>{
                                {"      4711    \r", Values{4711}, "counts, the unit ignored",
                                 {{Change::Replace, " 4711", kPadding}}},
                            },
                            mode(2));
}

// Everything is converted to newtons: 10 kg gives 98.0665, 3.5 daN gives 35. A unit outside the
// table gives no value at all, not the bare number.
TEST(MeterReplyForms, Centor) {
    // "1.234kN" is 1234 N; without the k it is "1.234N", a correct frame for 1.234 N.
    const std::string lost = "a unit's first letter lost leaves another unit (kN: N)";
    // The seven characters are "  1.234" in one form and "  2.00 " in another. As blanks are
    // allowed on both sides, a digit turned blank at either end still leaves a permitted field.
    const std::string padded = "the gauge pads its number on either side in its seven characters";
    // Frames run from CR to TAB and are found by the driver's scanner, so the reader passes the
    // raw bytes instead of cutting a line first.
    vtest::ExpectReplyForms("CENTOR-EASY stream",
                            std::vector<Form>{
                                {"\r  1.234kN\t", Values{1.234 * 1000}, "kN, the Part's edge case",
                                 {{Change::Drop, "k", lost},
                                  {Change::Replace, "  1", padded},
                                  {Change::Replace, "234", padded, ByteKind::Blank}}},
                                {"\r 10.000kg\t", Values{10 * 9.80665}, "kg, the Part's edge case",
                                 {{Change::Replace, " 1", padded}}},
                                {"\r  2.00 lb\t", Values{2 * 4.4482216153}, "lb, the number padded behind",
                                 {{Change::Replace, "  2", padded}, {Change::Replace, "0 ", padded}}},
                                {"\r  3.500daN\t", Values{3.5 * 10}, "daN", {{Change::Replace, "  3", padded}}},
                                {"\r -0.250N\t", Values{-0.25}, "N below zero", {{Change::Replace, " -0", padded}}},
                                {"\r  1.234gf\t", std::nullopt, "a unit not in the table"},
                            },
                            [](std::string_view r) -> std::optional<Values> {
                                std::vector<char> text(r.begin(), r.end());
                                // The shortest frame here is ten bytes: CR, seven characters, a
                                // one-letter unit and TAB. Dividing by 9 and adding one leaves
                                // room for as many frames as the bytes can hold, and at least one
                                // place for an empty copy.
                                std::vector<double> values(text.size() / 9 + 1);
                                size_t count = 0;
                                CENTOR_Scan(text.data(), text.size(), values.data(), values.size(), &count);
                                // The scanner reports through count, not through a result code, so
                                // nothing found is turned into a failure here.
                                if (count == 0) return std::nullopt;
                                // Just the first count entries were written; the rest are the
                                // vector's zeros and would read as forces of 0.
                                return Values(values.begin(), values.begin() + long(count));
                            });
}

// A reply stands between 0x13 and 0x11, and may hold several fields parted by CR. Most tables name
// one record by its index; the last reads frequency, output and level from a single reply.
TEST(MeterReplyForms, Hm8135) {
    // index tells the parser which record the reply is for, and real which member of the value to
    // compare: d for a number with decimals, u for a switch or list entry.
    auto record = [](int index, bool real) {
        return OnLine('\x11', true, [=](const std::string& t) -> std::optional<Values> {
            ParamValue v{};
            // None of the u records expects 77, so a value the parser left alone is visible. It
            // matters for the FM shape, where an unknown name is accepted and the old value stays.
            v.u = 77;
            if (HM8135_ParseReply(index, t.c_str(), &v) != 0) return std::nullopt;
            return Values{real ? v.d : double(v.u)};
        });
    };
    // A garbled "SIN" succeeds and leaves the 77 from above instead of the 0 for sine. That is
    // another value with success, so the table has to name it.
    const std::string fmShape = "an FM shape it does not know leaves the value, as the generator's FM list allows";
    vtest::ExpectReplyForms("HM8135 RF output",
                            std::vector<Form>{{"\x13" "1\x11", Values{1}, "on"}, {"\x13" "0\x11", Values{0}, "off"}},
                            record(1, false));
    // The generator sends whole hertz and the record is in MHz: 123456789 * 0.000001 is
    // 123.456789. A point among the digits would still make a number, hence its exception.
    vtest::ExpectReplyForms("HM8135 frequency",
                            std::vector<Form>{{"\x13" "123456789\x11", Values{123456789 * 0.000001}, "Hz in MHz",
                                               {{Change::Drop, "123456789", kWidth},
                                                {Change::Replace, "123456789", kPoint, ByteKind::Point},
                                                {Change::Replace, "1", kPadding}}}},
                            record(2, true));
    vtest::ExpectReplyForms("HM8135 level",
                            std::vector<Form>{{"\x13" "-10.5\x11", Values{-10.5}, "dBm",
                                               {{Change::Drop, "-10.5", kWidth},
                                                {Change::Replace, "10.5", kPoint, ByteKind::Digit},
                                                {Change::Replace, "-", kPadding}}}},
                            record(3, true));
    // Two switches make one record: AM is the first field and gives 1, FM the second and gives 2,
    // and both off give 0. The order of the fields is all that tells AM from FM.
    vtest::ExpectReplyForms("HM8135 modulation",
                            std::vector<Form>{
                                {"\x13" "1\r0\x11", Values{1}, "AM"},
                                {"\x13" "0\r1\x11", Values{2}, "FM, the Part's edge case"},
                                {"\x13" "0\r0\x11", Values{0}, "none"},
                            },
                            record(4, false));
    vtest::ExpectReplyForms("HM8135 shapes",
                            std::vector<Form>{{"\x13" "SIN\x11", Values{0}, "FM sine",
                                               {{Change::Replace, "SIN", fmShape}, {Change::Drop, "SIN", fmShape}}}},
                            record(10, false));
    // The three fields are taken by their order. Each number starts behind a control character,
    // which turned digit or sign would join it; that is why the paddings name "\x13" and "\r" here
    // and not blanks.
    vtest::ExpectReplyForms("HM8135 signal",
                            std::vector<Form>{{"\x13" "1000000\r1\r-10.0\x11", Values{1.0, 1, -10.0},
                                               "frequency, RF on, level",
                                               {{Change::Drop, "1000000", kWidth},
                                                {Change::Drop, "-10.0", kWidth},
                                                {Change::Replace, "1000000", kPoint, ByteKind::Point},
                                                {Change::Replace, "10.0", kPoint, ByteKind::Digit},
                                                {Change::Replace, "\x13" "1", kPadding},
                                                {Change::Replace, "\r-", kPadding}}}},
                            OnLine('\x11', true, [](const std::string& t) -> std::optional<Values> {
                                double mhz = 0, dbm = 0;
                                uint32_t on = 0;
                                // One call fills all three values, so a reply with any unusable
                                // field is refused whole instead of giving a new frequency beside
                                // an old level.
                                if (HM8135_ParseSignal(t.c_str(), &mhz, &on, &dbm) != 0) return std::nullopt;
                                return Values{mhz, double(on), dbm};
                            }));
}

// Lines are cut at LF and handed over without it, but their CR is still there. The parsers must
// accept it behind the number and must not take other text in its place as harmless.
TEST(MeterReplyForms, U1280) {
    const std::string flags =
        "the status reads any character but '1' as a flag cleared and but '1'..'9' as the switch at 0, and has no "
        "fixed length";
    // The overload form lists no exception, so a damaged copy of it has to fail or still read
    // 9.9e37; an overload must not turn into an ordinary reading.
    vtest::ExpectReplyForms("U1280 readings",
                            std::vector<Form>{
                                {"+1.23450000E+00\r\n", Values{1.2345}, "a reading",
                                 {{Change::Drop, "23450000", kWidth}}},
                                {"-2.12500000E+01\r\n", Values{-21.25}, "below zero", {{Change::Drop, "125", kWidth}}},
                                {"+9.9E+37\r\n", Values{9.9e37}, "the overload, the Part's edge case"},
                                {"*E\r\n", std::nullopt, "the meter's error"},
                            },
                            OnLine('\n', false, [](const std::string& t) -> std::optional<Values> {
                                double v = 0;
                                if (U1280_ParseReading(t.c_str(), &v) != 0) return std::nullopt;
                                return Values{v};
                            }));
    // With two digits there is little to check: "64" with the 6 lost or blanked reads 4, and
    // nothing in the line says that a digit is missing.
    vtest::ExpectReplyForms("U1280 battery",
                            std::vector<Form>{{"64\r\n", Values{64}, "per cent",
                                               {{Change::Drop, "64", kWidth},
                                                {Change::Replace, "6", kPadding},
                                                {Change::Replace, "\r", kCrLf}}}},
                            OnLine('\n', false, [](const std::string& t) -> std::optional<Values> {
                                uint32_t v = 0;
                                if (U1280_ParseBattery(t.c_str(), &v) != 0) return std::nullopt;
                                return Values{double(v)};
                            }));
    // The four characters '1' in the text set the four bits expected, 0x20, 0x08, 0x04 and 0x02,
    // together 0x2E. The single 3 is the switch position. A byte dropped shifts those behind it to
    // other flags, which the parser cannot notice.
    vtest::ExpectReplyForms("U1280 status",
                            std::vector<Form>{{"\"0100100100000003010000\"\r\n", Values{0x20 | 0x08 | 0x04 | 0x02, 3},
                                               "flags and the switch",
                                               {{Change::Replace, "", flags}, {Change::Drop, "", flags}}}},
                            OnLine('\n', false, [](const std::string& t) -> std::optional<Values> {
                                uint32_t state = 0, rotary = 0;
                                if (!U1280_ParseStatus(t.c_str(), &state, &rotary)) return std::nullopt;
                                return Values{double(state), double(rotary)};
                            }));
}

// The pH reply has a fixed template, H and four digits in hundredths, so "H0702" is 7.02 and
// "H702" is refused. The other replies are free text around a number and need exceptions for lost
// digits and padding.
TEST(MeterReplyForms, UsbPh) {
    vtest::ExpectReplyForms("USB pH",
                            std::vector<Form>{{"H0702\r", Values{702 * 0.01}, "pH 7.02, the Part's edge case"},
                                              {"H702\r", std::nullopt, "three digits: not the template"}},
                            OnLine('\r', true, [](const std::string& t) -> std::optional<Values> {
                                double ph = 0;
                                if (!USBPH_ParsePh(t.c_str(), &ph)) return std::nullopt;
                                return Values{ph};
                            }));
    vtest::ExpectReplyForms("USB pH filter",
                            std::vector<Form>{{"IIRF:12\r", Values{12}, "the filter",
                                               {{Change::Drop, "12", kWidth}, {Change::Replace, "1", kPadding}}}},
                            OnLine('\r', true, [](const std::string& t) -> std::optional<Values> {
                                uint32_t n = 0;
                                if (USBPH_ParseFilter(t.c_str(), &n) != 0) return std::nullopt;
                                return Values{double(n)};
                            }));
    // The label names the limit that was asked for, and the 1 passed below selects the upper one,
    // so label and selector have to agree for the number to count.
    vtest::ExpectReplyForms("USB pH limit",
                            std::vector<Form>{{"pH upper limit: 7.25\r", Values{7.25}, "the upper limit",
                                               {{Change::Drop, "7.25", kWidth},
                                                {Change::Replace, " 7", kPadding},
                                                {Change::Replace, "7.25", kPoint}}}},
                            OnLine('\r', true, [](const std::string& t) -> std::optional<Values> {
                                double v = 0;
                                if (USBPH_ParseLimit(t.c_str(), 1, &v) != 0) return std::nullopt;
                                return Values{v};
                            }));
    // The calibration's two lines, the second read as the first is.
    vtest::ExpectReplyForms("USB pH calibration line",
                            std::vector<Form>{{"pH 1: 4.01  ADC 1: 1234\r", Values{4.01, 1234}, "a calibration point",
                                               {{Change::Drop, "4.01  ADC 1: 1234", kWidth},
                                                {Change::Replace, " 4", kPadding},
                                                {Change::Replace, ": 1", kPadding},
                                                {Change::Replace, "01 ", kPadding, ByteKind::Digit},
                                                {Change::Replace, "4.01", kPoint, ByteKind::Digit},
                                                {Change::Replace, "01  ADC 1: 1234", kLastBlank, ByteKind::Blank}}}},
                            OnLine('\r', true, [](const std::string& t) -> std::optional<Values> {
                                // The line under test still ends in its CR, so the second line can
                                // follow directly. That one is always intact; a failure or a wrong
                                // value therefore comes from the damage in the first.
                                const std::string both = t + "pH 2: 7.00  ADC 2: 2345\r";
                                UsbPhCalibration c{};
                                if (!USBPH_ParseCalibration(both.c_str(), &c)) return std::nullopt;
                                // Returns the first point alone, as the second is the same for
                                // every copy: 4.01 and 1234, not 7.00 and 2345.
                                return Values{c.ph1, double(c.adc1)};
                            }));
}

// Covers three detectors. The first two have parsers that work on text alone; the SHODEX converts
// its replies with settings kept in its records, so it needs a device, which lives to the end of
// the test.
TEST(MeterReplyForms, RefractiveIndexDetectors) {
    vtest::ExpectReplyForms(
        "RI2012 signal",
        std::vector<Form>{
            {"     123456\r\n", Values{123456 * 0.001}, "the Part's edge case",
             {{Change::Drop, "123456", kWidth}, {Change::Replace, " 123456", kPadding}, {Change::Replace, "\r", kCrLf}}},
            {"     -12345 !SE\r\n", Values{-12345 * 0.001}, "behind an event marker",
             {{Change::Drop, "-12345", kWidth}, {Change::Replace, " -12345 ", kPadding}}},
            {"12345678\r\n", std::nullopt, "eight characters: too short"},
        },
        OnLine('\n', true, [](const std::string& t) -> std::optional<Values> {
            // The reply counts in thousandths, so 123456 becomes 123.456. The event marker behind
            // "-12345" must neither spoil the number nor be read into it.
            double mv = 0;
            if (RI2012_SignalReply(t.c_str(), &mv) != 0) return std::nullopt;
            return Values{mv};
        }));
    // No dropped digit is listed, unlike for the signal: "   41900" with a digit lost must fail or
    // give the same 41.9, not 4.19.
    vtest::ExpectReplyForms("RI2012 temperature",
                            std::vector<Form>{{"   41900\r\n", Values{41900 * 0.001}, "41.9 degrees",
                                               {{Change::Replace, " 41900", kPadding}, {Change::Replace, "\r", kCrLf}}}},
                            OnLine('\n', true, [](const std::string& t) -> std::optional<Values> {
                                double v = 0;
                                if (RI2012_ReadingReply(t.c_str(), &v) != 0) return std::nullopt;
                                return Values{v};
                            }));
    // The prefix is part of what is checked: "is?x" fails for "is?t", so an answer to another
    // question cannot be taken for the signal.
    auto value = [](const char* prefix) {
        return OnLine('\n', true, [prefix](const std::string& t) -> std::optional<Values> {
            // The number stays as sent, in thousandths of a millivolt: "is?t12345" gives 12345
            // here, for 12.345 mV.
            long v = 0;
            if (RI700_ValueReply(t.c_str(), prefix, &v) != 0) return std::nullopt;
            return Values{double(v)};
        });
    };
    vtest::ExpectReplyForms("RI-700II signal",
                            std::vector<Form>{
                                {"is?t12345\r\n", Values{12345}, "12.345 mV, the Part's edge case",
                                 {{Change::Drop, "12345", kWidth},
                                  {Change::Replace, "1", kPadding},
                                  {Change::Replace, "\r", kCrLf}}},
                                {"is?t-500\r\n", Values{-500}, "-0.5 mV, the Part's edge case",
                                 {{Change::Drop, "-500", kWidth},
                                  {Change::Replace, "-", kPadding},
                                  {Change::Replace, "\r", kCrLf}}},
                                {"is?x\r\n", std::nullopt, "another reply, the Part's edge case"},
                            },
                            value("is?t"));
    // The flag is a single digit behind its prefix. Copies put a character of another kind in its
    // place, which must fail; one digit swapped for another is not among the changes tried.
    vtest::ExpectReplyForms("RI-700II flag",
                            std::vector<Form>{{"OK_p0\r\n", Values{0}, "polarity 0 confirmed, the Part's edge case"}},
                            OnLine('\n', true, [](const std::string& t) -> std::optional<Values> {
                                uint32_t flag = 0;
                                if (RI700_FlagReply(t.c_str(), "OK_p", &flag) != 0) return std::nullopt;
                                return Values{double(flag)};
                            }));
    DeviceContext* shodex = DEV_Create(SHODEX_RI10X_Create);
    ASSERT_NE(shodex, nullptr);
    // Makes a reader for one reply code and the records it fills. The device is captured as a
    // pointer, so the readers may run only until DEV_Free below; the list of records is copied.
    auto take = [shodex](const char* letters, std::vector<int> records) {
        return [=](std::string_view r) -> std::optional<Values> {
            const auto line = vtest::LineOf(r, '\x1A');
            if (!line) return std::nullopt;
            // The device is the same for all copies, so a value from the copy before would still
            // be there. Marking the records first keeps an unwritten one from passing as freshly
            // read.
            for (int i : records) shodex->params[i].val.d = -777;
            if (SHODEX_RI10X_TakeReply(shodex, letters, line->c_str()) != 0) return std::nullopt;
            Values v;
            // The record's own type says which member holds its value; reading the wrong one would
            // compare unrelated bits.
            for (int i : records)
                v.push_back(shodex->params[i].type == DVT_DOUBLE ? shodex->params[i].val.d
                                                                  : double(shodex->params[i].val.u));
            return v;
        };
    };
    // "40FF0" stays hexadecimal when a digit turns into a letter from A to F or a letter into a
    // digit, so a change of kind does not always show.
    const std::string hex = "a hexadecimal digit garbled into another (the letter E is one)";
    // The count cannot be converted without these four settings, so they must stand before the
    // first table runs. The DM table at the end marks and rewrites both constants, so the count
    // has to be tested ahead of it.
    shodex->params[SHODEX_MODEL].val.u = 1;
    shodex->params[SHODEX_INT_RANGE].val.u = 1;
    shodex->params[SHODEX_CONST_A].val.u = 262128;
    shodex->params[SHODEX_CONST_B].val.u = 178960;
    // 0x40FF0 is 266224. Less constant A, 262128, that leaves 4096; times 5120 and divided by
    // constant B, 178960, it gives about 117.19.
    vtest::ExpectReplyForms("SHODEX count",
                            std::vector<Form>{{"DC,40FF0\x1A", Values{(266224.0 - 262128) * 5120 / 178960},
                                               "the Part's edge case",
                                               {{Change::Drop, "40FF0", kWidth},
                                                {Change::Replace, "40FF0", hex, ByteKind::Letter},
                                                {Change::Replace, "40FF0", hex, ByteKind::Digit},
                                                {Change::Replace, "4", kPadding}}}},
                            take("DC", {SHODEX_REF_INDEX}));
    // One reply fills two records, and differently: the 25 for the set temperature is stored as 0,
    // while the actual temperature keeps its 31.
    vtest::ExpectReplyForms("SHODEX temperatures",
                            std::vector<Form>{{"CT,25,31\x1A", Values{0, 31}, "the Part's edge case",
                                               {{Change::Drop, "25,31", kWidth}, {Change::Replace, "3", kPadding}}}},
                            take("CT", {SHODEX_SET_TEMP, SHODEX_ACTUAL_TEMP}));
    // The offset is stored as ten times the number sent, 25 becoming 250.
    vtest::ExpectReplyForms("SHODEX offset",
                            std::vector<Form>{{"CB,25\x1A", Values{250}, "the Part's edge case",
                                               {{Change::Drop, "25", kWidth}, {Change::Replace, "2", kPadding}}}},
                            take("CB", {SHODEX_OFFSET}));
    // The word is hexadecimal, 000081 being 0x81 or 129, and the same reply also sets the control
    // record to 1. Both are compared, so neither can be left behind.
    vtest::ExpectReplyForms("SHODEX errors",
                            std::vector<Form>{{"ER,000081\x1A", Values{0x81, 1}, "an error word",
                                               {{Change::Drop, "000081", kWidth},
                                                {Change::Replace, "000081", hex}}}},
                            take("ER", {SHODEX_ERROR, SHODEX_CONTROL}));
    // The reply has three fields and the records come from the first and third: 3FFF0 is 262128
    // and 2BB10 is 178960, the constants set by hand above. The 0 between them has to be there but
    // is not compared.
    vtest::ExpectReplyForms("SHODEX constants",
                            std::vector<Form>{{"DM,3FFF0,0,2BB10\x1A", Values{0x3FFF0, 0x2BB10}, "A and B",
                                               {{Change::Drop, "3FFF0,0,2BB10", kWidth},
                                                {Change::Replace, "3FFF0,0,2BB10", hex, ByteKind::Letter},
                                                {Change::Replace, "3FFF0,0,2BB10", hex, ByteKind::Digit},
                                                {Change::Replace, "3FFF0,0,2", kPadding}}}},
                            take("DM", {SHODEX_CONST_A, SHODEX_CONST_B}));
    // Freed only here because the readers made by take hold the pointer.
    DEV_Free(shodex);
}

// A message runs from @ to / with four numbers between commas, returned in the order sent.
// "@504,0,10,1/" with the 0 of its 10 lost reads 1 as the third number, a message as valid as the
// first.
TEST(MeterReplyForms, Lc7080) {
    const std::string udp = "a datagram comes whole or not at all (its checksum); its numbers have no fixed width";
    vtest::ExpectReplyForms("LC-7080 message",
                            std::vector<Form>{
                                {"@506,0,1,3/", Values{506, 0, 1, 3}, "a tube, the Part's edge case",
                                 {{Change::Drop, "506", udp}, {Change::Replace, "5", kPadding}}},
                                {"@504,0,10,1/", Values{504, 0, 10, 1}, "the run's start",
                                 {{Change::Drop, "504,0,10", udp}, {Change::Replace, "5", kPadding},
                                  {Change::Replace, "10", kPadding}}},
                            },
                            [](std::string_view r) -> std::optional<Values> {
                                // The view has no terminating zero, so the parser works by pointer
                                // and size. A copy without its closing / has to end as no message,
                                // not run on into the bytes behind.
                                LC7080Message m{};
                                size_t length = 0;
                                if (!LC7080_ParseMessage(r.data(), r.size(), &m, &length)) return std::nullopt;
                                return Values{double(m.code), double(m.ack), double(m.sub), double(m.value)};
                            });
}

// ---- Binary frames --------------------------------------------------------------------------

std::string Bytes(std::initializer_list<int> list) {
    // Built byte by byte so that zeros can stand inside a frame; a string made from a plain
    // character pointer would end at the first one, as in the MS8218's frame. Values such as 0xA5
    // may turn negative as char, but the readers view them as uint8_t again.
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

// These meters send without being asked, so the first two readers let the driver's scanner find
// the frame in the bytes. The MS8218's reader is given one whole frame and tests the decoding
// alone.
TEST(MeterReplyForms, BinaryStreams) {
    // The TM917's text frame: STX "41", unit, sign, point, eight digits, CR.
    const std::string code =
        "the unit, sign and point are one character each, and the instrument's list reads any other as Celsius, "
        "positive or none";
    // In the first frame 2 places the point, so 00002345 is 23.45. In the second, unit 02 is
    // Fahrenheit: 77.00 becomes (77 - 32) * 5 / 9 = 25 degrees Celsius.
    vtest::ExpectReplyForms("TM917 frame",
                            std::vector<Form>{
                                {"\x02" "41010200002345\r", Values{23.45}, "23.45 C, the Part's edge case",
                                 {{Change::Replace, "0102", code}}},
                                {"\x02" "41020200007700\r", Values{25.0}, "77 F in C, the Part's edge case",
                                 {{Change::Replace, "0202", code}}},
                            },
                            [](std::string_view r) -> std::optional<Values> {
                                std::vector<uint8_t> bytes(r.begin(), r.end());
                                // One place per whole frame the bytes can hold and one more, so
                                // that a copy shorter than a frame does not leave an empty array.
                                std::vector<double> values(bytes.size() / TM917_FRAME + 1);
                                size_t count = 0, none = 0;
                                TM917_Scan(bytes.data(), bytes.size(), values.data(), values.size(), &count, &none);
                                // Success is told by the number of readings. A frame that was
                                // recognised but gave no reading must not come out as the 0 the
                                // array starts with.
                                if (count == 0) return std::nullopt;
                                return Values(values.begin(), values.begin() + long(count));
                            });
    // The DT8852's level: A5 0D, two BCD bytes, A5 0C.
    vtest::ExpectReplyForms("DT8852 level",
                            std::vector<Form>{{Bytes({0xA5, 0x0D, 0x06, 0x52, 0xA5, 0x0C}), Values{652}, "65.2 dB",
                                               {{Change::Replace, "\x06\x52", "the level's two BCD bytes carry no "
                                                                               "check: a byte turned another of two "
                                                                               "decimal nibbles is another level"}}}},
                            [](std::string_view r) -> std::optional<Values> {
                                Dt8852Pass pass{};
                                // The level's bytes 0x06 and 0x52 are two decimal digits each,
                                // giving 652 in tenths of a decibel. The marks A5 0D and A5 0C
                                // around them are what the scanner can check.
                                DT8852_Scan(reinterpret_cast<const uint8_t*>(r.data()), r.size(), &pass);
                                if (pass.count == 0) return std::nullopt;
                                return Values(pass.levels, pass.levels + pass.count);
                            });
    // The MS8218's 8-byte frame of its display.
    vtest::ExpectReplyForms("MS8218 frame",
                            std::vector<Form>{{Bytes({0xA1, 2, 0x20, 0, 1, 2, 3, 4}), Values{-1234, 2}, "DCV",
                                               {{Change::Replace, "", "the frame carries no check: its flag bytes "
                                                                      "and digit bytes (0 to 9) read as they come"}}}},
                            [](std::string_view r) -> std::optional<Values> {
                                // MS8218_DecodeFrame is given no length, so a copy with a byte cut
                                // or dropped has to be turned away here; otherwise it would read
                                // behind the end.
                                if (r.size() != 8) return std::nullopt;
                                Ms8218Reading reading;
                                if (MS8218_DecodeFrame(reinterpret_cast<const uint8_t*>(r.data()), &reading) != 0)
                                    return std::nullopt;
                                // The unit is compared beside the value because a changed function
                                // or range byte can leave the digits alone and still change what
                                // they mean. Here 0x20 makes 01234 negative, in unit 2.
                                return Values{reading.value, double(reading.unit)};
                            });
}

// One packet carries signal and temperature, and decoding writes both into the device's records.
// Each table watches one record, so the same damage can count for one and not for the other.
TEST(MeterReplyForms, Sedex) {
    DeviceContext* dev = DEV_Create(SEDEX_Create);
    ASSERT_NE(dev, nullptr);
    // One packet found by the scanner and decoded; the record's reading when
    // the packet wrote it.
    auto record = [dev](int index) {
        // The device is captured as a pointer and shared by both tables; it must not be freed
        // before the second has run.
        return [dev, index](std::string_view r) -> std::optional<Values> {
            SedexScan scan;
            SEDEX_ScanMessage(0, reinterpret_cast<const uint8_t*>(r.data()), r.size(), &scan);
            // The offset is meaningful only for a packet that was found, and only the code ST is
            // the one decoded below, so both are checked before the bytes are used.
            if (!scan.found || scan.code[0] != 'S' || scan.code[1] != 'T') return std::nullopt;
            ParamRecord& rec = dev->params[index];
            rec.val.d = -777;
            // Decoding sets the status to 0 when it accepts a value. Starting from 77 shows a
            // record the packet did not write, which would otherwise keep the 0 from the copy
            // before.
            rec.status = 77;
            SEDEX_DecodePacket(dev, reinterpret_cast<const uint8_t*>(r.data()) + scan.offset, 1000);
            // A refused or untouched record fails the reading, even when the packet as a whole was
            // found.
            if (rec.status != 0) return std::nullopt;
            return Values{rec.val.d};
        };
    };
    const std::string binary =
        "the signal's counter and magnitude bytes are binary and carry no check: every byte value is a number";
    const std::string packet = vsim::meters::SedexPacket(100, -1.0, 'T', 42);
    // The five bytes from index 3 hold the counter and the magnitude. Replacing one of them gives
    // another signal; damage in any other place must fail or leave -1.0.
    vtest::ExpectReplyForms("SEDEX signal",
                            std::vector<Form>{{packet, Values{-1.0}, "a packet of the stream",
                                               {{Change::Replace, packet.substr(3, 5), binary}}}},
                            record(SEDEX_SIGNAL));
    // The same packet without exceptions: the binary bytes of the signal may change freely, but
    // the temperature must read 42 or fail.
    vtest::ExpectReplyForms("SEDEX temperature",
                            std::vector<Form>{{packet, Values{42}, "its temperature"}}, record(SEDEX_TEMPERATURE));
    DEV_Free(dev);
}

// The frame is made by the simulator's encoder from a command, a count and two values, then read
// back by the driver, so the two sides have to agree on the layout.
TEST(MeterReplyForms, Yl9160) {
    vsim::meters::Yl9160Frame f;
    f.cmd = 43;
    f.count = 2;
    f.source = "0x20";
    f.destination = "0x00";
    f.values[0] = 1;
    f.values[1] = 0;
    const std::string frame = vsim::meters::EncodeYl9160(f);
    vtest::ExpectReplyForms("YL9160 frame",
                            std::vector<Form>{{frame, Values{43, 1, 0}, "the lamps' states",
                                               {{Change::Replace, "", "the frame carries no check of its own; the "
                                                                      "detector's TCP connection delivers it as "
                                                                      "sent"}}}},
                            [](std::string_view r) -> std::optional<Values> {
                                // YL9160_ParseFrame gets no length, so a cut or shortened copy is
                                // refused here, before it could be read past its end.
                                if (r.size() != YL9160_FRAME_SIZE) return std::nullopt;
                                Yl9160Status st{};
                                if (YL9160_ParseFrame(reinterpret_cast<const uint8_t*>(r.data()), &st) != 0)
                                    return std::nullopt;
                                // Command 43 brings the lamps' states; 1 and 0 differ so that a
                                // mix-up of the two lamps would show.
                                return Values{double(st.command), st.lampState[0], st.lampState[1]};
                            });
}

}  // namespace meters_reply_forms
