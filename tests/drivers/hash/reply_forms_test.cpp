// Every reply form, frame and stream line the "#" family reads, whole or
// not at all: each form reads as it should, and each copy of it cut, with a
// byte dropped or a byte replaced by a character of another kind reads the
// same or fails, never another value with success. What a form cannot tell
// is listed with the reason (support/reply_forms.h prints it). Replies of
// the polled lines are answered through the line's stand-in
// (drivers/dollar/stand_in.h), so each driver's own code reads them; frames,
// samples and stream lines go through the decoders the reader threads run.
// Lines and frames with a check carry the check computed here as the
// protocol gives it, and the sweep shows that the check tells every damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/dollar/stand_in.h"
#include "drivers/hash/dunok.h"
#include "drivers/hash/hash_drivers.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/pelo.h"
#include "drivers/hash/prsk.h"
#include "drivers/hash/stream_link.h"
#include "drivers/hash/vivo7000.h"
#include "drivers/hash/vrelm06_commands.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace hash_reply_forms {

using standin::g_reply;
using standin::StandIn;
using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<double>;
using Forms = vtest::ReplyForm<Values>;

// These reasons go with the changes a form lists as undetectable, so each one has to state a
// property of the reply format. A change that yields another value and has no such property behind
// it belongs in the driver, not in this list.
const std::string kWidth = "the number has no fixed width: a digit lost leaves a shorter number";
const std::string kSignFirst = "a sign in place of the first digit is a number of its own";
const std::string kDigitForSign = "the sign is not always sent: a digit in its place is a number of its own";
const std::string kHexDigit = "any hexadecimal digit is one of the word's; nothing checks the reply";
const std::string kNoCheck = "the bytes carry no check: any value of a data byte is a sample";

// The first argument is a piece of the reply's own text and marks which bytes the exception
// covers, so keep it as narrow as the format allows. Removing a byte needs no kind, because
// nothing is put in its place. The reason defaults to the missing fixed width, and callers with
// another cause pass their own, as the sound and auto start forms do.
CannotTell DropIn(const std::string& where, const std::string& reason = kWidth) {
    return {Change::Drop, where, reason};
}
// Covers a number such as "123" turning into "-23": the text is still well formed, so the parser
// has no ground to refuse it.
CannotTell SignFor(const std::string& where) { return {Change::Replace, where, kSignFirst, ByteKind::Sign}; }
// The reverse of SignFor: "-0000120" with a digit over the sign is still eight characters of
// number, so the value changes without a visible error.
CannotTell DigitFor(const std::string& where) { return {Change::Replace, where, kDigitForSign, ByteKind::Digit}; }
// The caller picks the kind that differs from what was sent: Letter where the reply holds 0 to 9,
// Digit where it holds A to F. A word mixing both, such as "1F", needs two entries.
CannotTell HexFor(const std::string& where, ByteKind kind) { return {Change::Replace, where, kHexDigit, kind}; }

// The 16-bit sum of the bytes, as the streaming units check their lines.
std::string Sum4(std::string_view bytes) {
    // The bytes are added as unsigned char, so one above 0x7F adds its full value instead of being
    // subtracted, and the total wraps at 16 bits. For "T-----" that is 0x54 + 5 * 0x2D = 0x135,
    // printed as "0135": four digits, upper case, with leading zeros.
    unsigned sum = 0;
    for (unsigned char b : bytes) sum = (sum + b) & 0xFFFF;
    char text[8];
    std::snprintf(text, sizeof text, "%04X", sum);
    return text;
}

// ---- Pumps ------------------------------------------------------------------------------------

TEST(HashReplyForms, DunraStatus) {
    // One device serves all three sweeps and keeps its parameters between replies, which is why
    // each reader sets the model again before it reads.
    StandIn dunra(DUNRA_Create);
    auto status = [&](uint32_t model) {
        return [&dunra, model](std::string_view r) -> std::optional<Values> {
            // The model decides which reply layout the status read expects: with 0 it is "STr" and
            // two digits, with 3 it is "SCr" and four. It has to be in place before Read runs.
            dunra.dev->params[DUNRA_MODEL].val.u = model;
            // A reply counts as read when both the status and the error parameter came through.
            // Checking the status alone would let a reply with an unreadable error digit pass with
            // whatever error value was there before.
            const auto s = dunra.Read(DUNRA_STATUS, r, '\n');
            if (!s || dunra.dev->params[DUNRA_ERROR].status != 0) return std::nullopt;
            return Values{*s, DRV_LoadValue(&dunra.dev->params[DUNRA_ERROR]),
                          DRV_LoadValue(&dunra.dev->params[DUNRA_PUMP])};
        };
    };
    // "STr25" gives state 2, error 5 and a running pump, and "STrA0" gives state 10, showing that
    // the state is a hexadecimal digit. The pump value has no digit of its own in the reply. The
    // second form needs two entries, since its state is a letter and its error a decimal digit.
    vtest::ExpectReplyForms("DUNRA status",
                            std::vector<Forms>{{"STr25\n", Values{2, 5, 1}, "state and error digits",
                                                {HexFor("25", ByteKind::Letter)}},
                                               {"STrA0\n", Values{10, 0, 0}, "a state above 9",
                                                {HexFor("A", ByteKind::Digit), HexFor("0", ByteKind::Letter)}}},
                            status(0));
    // The digits of "SCr3024" are state 3, mode 0, error 2 and flags 4, but the expected values
    // are state, error and pump. The mode and the flags are not compared here, so a change in the
    // mode digit may read the same.
    vtest::ExpectReplyForms("DUNRA10PP status",
                            std::vector<Forms>{{"SCr3024\n", Values{3, 2, 1}, "state, mode, error and flags",
                                                {HexFor("3024", ByteKind::Letter)}}},
                            status(3));
    // "123" is 12.3 MPa. With a digit lost, "12" would be 1.2 MPa, and with a sign over the first
    // digit "-23" would be -2.3 MPa; both are proper numbers, hence the two exceptions. The
    // refusal "PArERR" must give no value at all.
    vtest::ExpectReplyForms("DUNRA pressure",
                            std::vector<Form>{{"PAr123\n", 12.3, "tenths of a MPa", {DropIn("123"), SignFor("1")}},
                                              {"PArERR\n", std::nullopt, "refused"}},
                            [&](std::string_view r) {
                                dunra.dev->params[DUNRA_MODEL].val.u = 1;
                                return dunra.Read(DUNRA_PRESSURE, r, '\n');
                            });
}

TEST(HashReplyForms, PeloStatus) {
    StandIn pelo(PELO_Create);
    // Four digits fill five values: state 2, mode 0, error 3, flags 4, and the pump parameter,
    // which the driver works out itself. The order of the expected values must match the order in
    // which the reader collects the parameters below.
    vtest::ExpectReplyForms(
        "PELO status",
        std::vector<Forms>{{"SCr2034\n", Values{2, 0, 3, 4, 1}, "state, mode, error and flags",
                            {HexFor("2034", ByteKind::Letter)}},
                           {"SCrERR\n", std::nullopt, "refused"}},
        [&](std::string_view r) -> std::optional<Values> {
            // One read fills all the status parameters. The others are loaded after it has
            // succeeded, because after a failed one they may still hold the values of an earlier
            // reply.
            const auto s = pelo.Read(PELO_STATUS, r, '\n');
            if (!s) return std::nullopt;
            const ParamRecord* p = pelo.dev->params;
            return Values{*s, DRV_LoadValue(&p[PELO_MODE]), DRV_LoadValue(&p[PELO_ERROR]),
                          DRV_LoadValue(&p[PELO_FLAGS]), DRV_LoadValue(&p[PELO_PUMP])};
        });
}

// ---- The filter detectors' command set --------------------------------------------------------

std::optional<Values> Fields(std::string_view bytes, const char* code, int count, bool lettered, int width,
                             bool withFlag, double scale) {
    // The parser takes a C string, so the line is first cut out of the bytes at its LF. A reply
    // without a complete line gives no value and does not reach the parser.
    const auto line = vtest::LineOf(bytes, '\n');
    double v[2] = {};
    uint32_t flags = 0;
    if (!line || VRL_ParseValues(line->c_str(), code, count, lettered, width, withFlag, scale, v, &flags) != 0)
        return std::nullopt;
    // The second slot is left out for one channel, so the expected lists have two entries there
    // and three for two channels. The flags come last as a bit mask with channel A in bit 0 and
    // channel B in bit 1: a flag set on B alone reads as 2.
    return count == 2 ? Values{v[0], v[1], double(flags)} : Values{v[0], double(flags)};
}

TEST(HashReplyForms, Vrelm06Values) {
    // The exception is needed where the sent flag is "0", since any other character there sets the
    // bit. A flag sent as "1" needs none: replaced by a character of another kind it stays set and
    // reads the same.
    const std::string flag = "the flag is clear for \"0\" alone: any other character sets it";
    // After the code come a letter, eight characters of number and a flag for each channel. "A",
    // "00012345", "0" is 12345 * 0.01 = 123.45 with the flag clear; "B", "-0000120", "1" is -1.20
    // with the flag set, so the mask is 2. The numbers have a fixed width, so a dropped byte must
    // make the line fail and no DropIn is listed.
    vtest::ExpectReplyForms(
        "VRELM06 absorbance, two channels",
        std::vector<Forms>{{"ABrA000123450B-00001201\n", Values{123.45, -1.2, 2}, "channel letters, values, flags",
                            {{Change::Replace, "0B", flag}, SignFor("00012345"), DigitFor("-")}}},
        [](std::string_view r) { return Fields(r, "ABr", 2, true, 8, true, 0.01); });
    // Without channel letters the flag is the last character before the LF. That is why the
    // exception is tied to "0\n": a plain "0" would also fit the zeros within the number.
    vtest::ExpectReplyForms("VRELM06 absorbance, one channel",
                            std::vector<Forms>{{"ABr000123450\n", Values{123.45, 0}, "value and flag",
                                                {{Change::Replace, "0\n", flag}, SignFor("00012345")}}},
                            [](std::string_view r) { return Fields(r, "ABr", 1, false, 8, true, 0.01); });
    // The same layout with six characters a value: "005000" is 50.00 and "004900" is 49.00.
    // Passing the width 8 of the absorbance reply here would take the flag and the next channel's
    // letter into the number.
    vtest::ExpectReplyForms("VRELM06 intensities, two channels",
                            std::vector<Forms>{{"ITrA0050000B0049001\n", Values{50, 49, 2}, "six digits a value",
                                                {{Change::Replace, "0B", flag}, SignFor("005000"),
                                                 SignFor("004900")}}},
                            [](std::string_view r) { return Fields(r, "ITr", 2, true, 6, true, 0.01); });
    vtest::ExpectReplyForms("VRELM06 lamp voltage",
                            std::vector<Forms>{{"LUr0120001\n", Values{120, 1}, "value and flag", {SignFor("012000")}}},
                            [](std::string_view r) { return Fields(r, "LUr", 1, false, 6, true, 0.01); });
    // Wavelengths are three characters in whole units, so the scale is 1, and no flag follows
    // them. The mask in the expected values therefore stays 0.
    vtest::ExpectReplyForms("VRELM06 wavelengths",
                            std::vector<Forms>{{"WFrA254B280\n", Values{254, 280, 0}, "two channels",
                                                {SignFor("254"), SignFor("280")}}},
                            [](std::string_view r) { return Fields(r, "WFr", 2, true, 3, false, 1); });
    vtest::ExpectReplyForms("VRELM06 wavelength",
                            std::vector<Forms>{{"WFr254\n", Values{254, 0}, "one channel", {SignFor("254")}}},
                            [](std::string_view r) { return Fields(r, "WFr", 1, false, 3, false, 1); });
}

TEST(HashReplyForms, Vrelm06Settings) {
    // The lamp field is hexadecimal and the life time decimal: "02" is 2 and "012345" is 123.45
    // hours. A digit lost from the time leaves "01234", which is 12.34 hours. The second form has
    // X where the H belongs and must be refused although both numbers are readable.
    vtest::ExpectReplyForms("VRELM06 lamps and life time",
                            std::vector<Forms>{{"LLrL02H012345\n", Values{2, 123.45}, "hex lamps, hundredths of hours",
                                                {HexFor("02", ByteKind::Letter), DropIn("012345"),
                                                 SignFor("012345")}},
                                               {"LLrL02X012345\n", std::nullopt, "no H"}},
                            [](std::string_view r) -> std::optional<Values> {
                                const auto line = vtest::LineOf(r, '\n');
                                double lamps = 0, hours = 0;
                                if (!line || VRL_ParseLamps(line->c_str(), &lamps, &hours) != 0) return std::nullopt;
                                return Values{lamps, hours};
                            });
    // The eight digits are read as one 32-bit word, which a double holds exactly. Letters and
    // digits need separate exceptions because the word has both: a letter may replace one of its
    // decimal digits, and a digit its final A.
    vtest::ExpectReplyForms("VRELM06 status word",
                            std::vector<Form>{{"STr0300001A\n", double(0x0300001A), "state and error code",
                                               {DropIn("0300001A"), HexFor("0300001A", ByteKind::Letter),
                                                HexFor("A", ByteKind::Digit)}}},
                            [](std::string_view r) -> std::optional<double> {
                                const auto line = vtest::LineOf(r, '\n');
                                double word = 0;
                                if (!line || VRL_ParseStatus(line->c_str(), &word) != 0) return std::nullopt;
                                return word;
                            });
    // Builds a reader for one reply code. The lambda keeps the pointer and not a copy of the text,
    // so the code must be a string literal or otherwise outlive the sweep.
    auto setting = [](const char* code) {
        return [code](std::string_view r) -> std::optional<double> {
            const auto line = vtest::LineOf(r, '\n');
            double v = 0;
            if (!line || VRL_ParseSetting(line->c_str(), code, &v) != 0) return std::nullopt;
            return v;
        };
    };
    vtest::ExpectReplyForms("VRELM06 drift limiter",
                            std::vector<Form>{{"DLr2\n", 2.0, "a list index"},
                                              {"DLrERR\n", std::nullopt, "refused"}},
                            setting("DLr"));
    // The answer to a write has the code "TCw" and is read by the same parser as the answers to
    // queries, so the echoed index can be checked like any other setting.
    vtest::ExpectReplyForms("VRELM06 filter",
                            std::vector<Form>{{"TCw3\n", 3.0, "the echo of a write"}}, setting("TCw"));
    // The two switches fall to opposite sides when the character is unreadable. Here an empty
    // "SOr" reads as on, so the form ending in F carries the exceptions, the one for the lost
    // letter included.
    const std::string onlyF = "the sound is off for \"F\" alone: anything else is on";
    vtest::ExpectReplyForms("VRELM06 sound",
                            std::vector<Form>{{"SOrT\n", 1.0, "on"},
                                              {"SOrF\n", 0.0, "off", {{Change::Replace, "F", onlyF}, DropIn("F", onlyF)}}},
                            setting("SOr"));
    // With this code the unreadable case is off, so the T form carries the exceptions and the F
    // form needs none: damage to its letter reads as off, which is the value it had.
    const std::string onlyT = "the auto start is on for \"T\" alone: anything else is off";
    vtest::ExpectReplyForms("VRELM06 auto lamp start",
                            std::vector<Form>{{"ALrT\n", 1.0, "on", {{Change::Replace, "T", onlyT}, DropIn("T", onlyT)}},
                                              {"ALrF\n", 0.0, "off"}},
                            setting("ALr"));
}

TEST(HashReplyForms, Dunok02Scan) {
    // The head announces points 0 to 2 with two digits a value, so the data must hold three
    // groups: 0A, 0B and 0C. Changing the data means changing the Y or Z field with it.
    const std::string head = "SPrX000Y002Z2:", data = "0A0B0C";
    const std::string sum = [&] {
        int total = 0;
        // The characters themselves are summed, not the numbers they spell, and as signed bytes.
        // For "0A0B0C" that is 3 * 48 + 65 + 66 + 67 = 342, or 0x156, sent as "000156". The mask
        // keeps the total to the six digits of the field.
        for (char c : data) total += static_cast<signed char>(c);
        char text[8];
        std::snprintf(text, sizeof text, "%06X", total & 0xFFFFFF);
        return std::string(text);
    }();
    const std::string scan = head + data + ":" + sum + "00000000\n";
    // Guards the hand-built reply: 14 characters of head, 6 of data, a colon, 6 of sum, 8 zeros
    // and the LF make 36. A slip in one of the pieces would otherwise show up as a parser failure.
    ASSERT_EQ(scan.size(), 36u);
    // A group that is no hexadecimal number, sent under its right sum.
    const std::string odd = "0G0B0C";
    // The sum is computed over the damaged data, 348 or "00015C", so it agrees with the bytes. The
    // refusal then has to come from the check of the digits, and not from the check of the sum
    // that the swept copies exercise.
    int oddTotal = 0;
    for (char c : odd) oddTotal += static_cast<signed char>(c);
    char oddSum[8];
    std::snprintf(oddSum, sizeof oddSum, "%06X", oddTotal & 0xFFFFFF);
    // No exception is listed for the good scan: whatever byte is lost or replaced, it must read as
    // the same three points or fail. The expected values are pairs of index and value, so 0, 10
    // means point 0 has the value 0x0A.
    vtest::ExpectReplyForms("DUNOK02 scan",
                            std::vector<Forms>{{scan, Values{0, 10, 1, 11, 2, 12}, "three points of two digits"},
                                               {head + odd + ":" + oddSum + "00000000\n", std::nullopt,
                                                "a group with a letter beyond F"},
                                               {"SPrERR\n", std::nullopt, "refused"}},
                            [](std::string_view r) -> std::optional<Values> {
                                const auto line = vtest::LineOf(r, '\n');
                                // The one static result is reused for all replies and keeps what
                                // the last parse left in it. It may be read only after a parse
                                // that succeeded, and no further than its count.
                                static Dunok02Scan out;
                                if (!line || DUNOK02_ParseScan(line->data(), line->size(), &out) != 0)
                                    return std::nullopt;
                                Values v;
                                for (uint32_t k = 0; k < out.count; ++k) v.insert(v.end(), {out.indexes[k], out.values[k]});
                                return v;
                            });
}

// ---- Streaming test devices and the pressure sensor -------------------------------------------

std::string SampleBytes(std::initializer_list<int> bytes) {
    // Bytes are appended one at a time because samples contain zeros, at which a string built from
    // a C literal would end. The cast lets values above 0x7F be written as plain integers.
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

TEST(HashReplyForms, PrskSamples) {
    // Byte 0: the start bit, h in bits 6-1 and the low byte's bit 7 in bit
    // 0; byte 1 the low byte's bits 6-0; byte 2 (h + low byte) AND 0x7F.
    auto sample = [](unsigned value) {
        // The value has 14 bits: h holds the upper six and fits bits 6 to 1 beneath the start bit.
        // For 1234, or 0x4D2, h is 4 and low is 0xD2, which gives 0x89, 0x52 and the check 0x56.
        // Bytes 1 and 2 are masked to seven bits, so the start bit appears in byte 0 alone.
        const unsigned h = value >> 8, low = value & 0xFF;
        return SampleBytes({int(0x80 | (h << 1) | (low >> 7)), int(low & 0x7F), int((h + low) & 0x7F)});
    };
    // Checks the encoder against a sample worked out by hand, with h 0x3F and low 0xFF: their sum
    // 0x13E keeps 0x3E after the mask. Without this, a mistake in the lambda would be carried into
    // the replies of the sweep.
    ASSERT_EQ(sample(16383), SampleBytes({0xFF, 0x7F, 0x3E}));
    // The forms span the range, from all data bits clear to all set, plus a value between that
    // uses both parts. The check byte leaves no room for exceptions, so none is listed.
    vtest::ExpectReplyForms("PRSK samples",
                            std::vector<Forms>{{sample(0), Values{0}, "0.00 MPa"},
                                               {sample(16383), Values{16383 * 0.01}, "163.83 MPa"},
                                               {sample(1234), Values{1234 * 0.01}, "12.34 MPa"}},
                            [](std::string_view r) -> std::optional<Values> {
                                // The reader's framing, every sample kept.
                                uint8_t buffer[64];
                                // Buffer, scanner and decoder are new for each reply. Bytes left
                                // over from a cut sample could otherwise join the next reply and
                                // form a sample that was not sent.
                                DRV_FrameScanner scanner;
                                DRV_ScanInit(&scanner, buffer, sizeof buffer, nullptr, 0, PRSK_CheckSample, nullptr);
                                DRV_ScanFeed(&scanner, reinterpret_cast<const uint8_t*>(r.data()), r.size());
                                DataBlock block{};
                                if (DEV_NewDataBlock(4, &block) != 0) return std::nullopt;
                                PrskDecoder decoder;
                                const uint32_t kept = PRSK_TakeSamples(&scanner, decoder, 0, &block);
                                // The values are copied out before the block is freed, and the
                                // empty case is tested after that, so the block is released on
                                // both ways out. No sample kept counts as a failed read.
                                Values v;
                                for (uint32_t i = 0; i < kept; ++i) v.push_back(block.values[i]);
                                DEV_FreeDataBlock(&block);
                                if (v.empty()) return std::nullopt;
                                return v;
                            });
}

TEST(HashReplyForms, Dunok01Samples) {
    // The first byte gives the sign and the next three the size, high byte first: E0 01 02 03 is
    // 0x010203, and E1 00 00 10 is -16, not a two's complement number. The exceptions cover the
    // three data bytes for a replacement of any kind. A lost byte is not excepted, because the
    // sample is then incomplete.
    vtest::ExpectReplyForms(
        "DUNOK01 samples",
        std::vector<Forms>{{SampleBytes({0xE0, 0x01, 0x02, 0x03}), Values{0x010203}, "a positive sample",
                            {{Change::Replace, SampleBytes({0x01, 0x02, 0x03}), kNoCheck}}},
                           {SampleBytes({0xE1, 0x00, 0x00, 0x10}), Values{-16}, "a negative sample",
                            {{Change::Replace, SampleBytes({0x00, 0x00, 0x10}), kNoCheck}}}},
        [](std::string_view r) -> std::optional<Values> {
            DataBlock block{};
            if (DEV_NewDataBlock(4, &block) != 0) return std::nullopt;
            // Receives the decoder's account of the bytes to hold over for the next call. Each
            // reply is decoded by itself here, so it is not looked at afterwards.
            size_t keep = 0;
            const uint32_t n = DUNOK01_TakeSamples(reinterpret_cast<const uint8_t*>(r.data()), r.size(), 10, 1000,
                                                   &block, &keep);
            Values v(block.values, block.values + n);
            DEV_FreeDataBlock(&block);
            if (v.empty()) return std::nullopt;
            return v;
        });
}

TEST(HashReplyForms, Dunok03Frames) {
    // Two digits of counter are followed by six of sample: "#05ABCDEF" gives 0xABCDEF, and the 05
    // does not enter the value. In the last form an LF stands where the CR must be; the CR one
    // place later must not rescue the frame.
    vtest::ExpectReplyForms("DUNOK03 frames",
                            std::vector<Forms>{{"#00000010\r", Values{16}, "counter and sample",
                                                {HexFor("00000010", ByteKind::Letter)}},
                                               {"#05ABCDEF\r", Values{0xABCDEF}, "letters of either case",
                                                {HexFor("ABCDEF", ByteKind::Digit)}},
                                               {"#00ABCDEF\n\r", std::nullopt, "no CR at its place"}},
                            [](std::string_view r) -> std::optional<Values> {
                                DataBlock block{};
                                if (DEV_NewDataBlock(4, &block) != 0) return std::nullopt;
                                // A new decoder for each reply keeps the sweep independent of
                                // order: nothing taken from a damaged frame can influence how the
                                // next one is read.
                                Dunok03Decoder d;
                                size_t keep = 0;
                                const uint32_t n = DUNOK03_TakeFrames(reinterpret_cast<const uint8_t*>(r.data()),
                                                                      r.size(), d, 1, 0, 1000, &block, &keep);
                                Values v(block.values, block.values + n);
                                DEV_FreeDataBlock(&block);
                                if (v.empty()) return std::nullopt;
                                return v;
                            });
}

TEST(HashReplyForms, Dunok04Frames) {
    auto frames = [](std::string_view r) -> std::optional<Values> {
        // A frame fills one block per signal, so all of them must be allocated before the decoder
        // runs. They start zeroed.
        DataBlock blocks[DUNOK04_SIGNALS] = {};
        for (DataBlock& b : blocks)
            if (DEV_NewDataBlock(4, &b) != 0) return std::nullopt;
        Dunok04Decoder d;
        Dunok04Scaling s;
        std::string outside;
        size_t keep = 0;
        const uint32_t n =
            DUNOK04_TakeFrames(reinterpret_cast<const uint8_t*>(r.data()), r.size(), d, s, 1000, blocks, &outside, &keep);
        Values v;
        // The first entry of a block is meaningful only if a frame was decoded, so the blocks are
        // read for exactly one frame and freed in either case. The word count is added last, which
        // lets the sweep notice a frame read with the wrong number of words.
        if (n == 1)
            for (const DataBlock& b : blocks) v.push_back(b.values[0]);
        v.push_back(d.lastCount);
        for (DataBlock& b : blocks) DEV_FreeDataBlock(&b);
        if (n != 1) return std::nullopt;
        return v;
    };
    // Behind the format letter and "0010" the same 16 digits are two words in format U and four in
    // format X. Unused signals read 0, the fifth value is the sum of the first two (5 + 3 = 8, 1 +
    // 2 = 3), and the last is the word count. The A frame is 6 + 30 + 1 + 1 = 38 bytes long, one
    // short of the 39 it needs. CR and LF both occur as the end of a frame.
    vtest::ExpectReplyForms(
        "DUNOK04 frames",
        std::vector<Forms>{
            {"#U00100000000500000003\r", Values{5, 3, 0, 0, 8, 2}, "two unsigned words",
             {HexFor("00000005", ByteKind::Letter), HexFor("00000003", ByteKind::Letter)}},
            {"#X00100001000200030004\n", Values{1, 2, 3, 4, 3, 4}, "four 16-bit words",
             {HexFor("0001000200030004", ByteKind::Letter)}},
            {"#A0010" + std::string(30, '0') + "1\r", std::nullopt, "format A shorter than 39 bytes"},
        },
        frames);
}

// ---- The streaming detectors ------------------------------------------------------------------

TEST(HashReplyForms, Vivo7000Stream) {
    StandIn vivo(NVDM7_Create);
    // Each field has its own scale: "000012e3" is 12 thousandths, or 0.012, "07000" is 7.000 and
    // "-0250" is -2.50. The sum is taken over this payload alone, without the head before it or
    // the colons around it.
    const std::string payload = "A000012e3P07000T-0250";
    const std::string line = "RXs310:" + payload + ":" + Sum4(payload) + "\n";
    const std::string dashes = "T-----";
    const std::string invalid = "RXs311:" + dashes + ":" + Sum4(dashes) + "\n";
    auto sample = [&](std::string_view r) -> std::optional<Values> {
        const size_t lf = r.find('\n');
        if (lf == std::string_view::npos) return std::nullopt;
        ParamRecord* p = vivo.dev->params;
        // Marks all eight slots before the line is dispatched. A slot the line does not carry then
        // still shows -99 and 99, so a field stored in the wrong slot, or left from the previous
        // line, shows up in the comparison.
        for (int i = NVDM7_COND_A; i < NVDM7_COND_A + 8; ++i) p[i].val.d = -99, p[i].status = 99;
        // The length counts the LF, and the dispatcher gets the position in the view with that
        // length, not a string ended by zero. A reply without an LF has been turned away above,
        // since the reader threads pass on whole lines.
        if (NVDM7_DispatchLine(vivo.dev, r.data(), static_cast<uint32_t>(lf + 1)) != 0) return std::nullopt;
        Values v;
        for (int i = NVDM7_COND_A; i < NVDM7_COND_A + 8; ++i) v.insert(v.end(), {p[i].val.d, double(p[i].status)});
        return v;
    };
    const Values none = {-99, 99};
    // Builds the expected list of all eight slots, value and status in turn, from the few that a
    // line sets. The key is the offset from the first conductivity slot: 0 is channel A, 4 the pH
    // and 5 the temperature. Slots not named keep the marks set by the reader.
    auto fields = [&](std::initializer_list<std::pair<int, Values>> set) {
        Values v;
        for (int i = 0; i < 8; ++i) {
            Values f = none;
            for (const auto& [k, w] : set)
                if (k == i) f = w;
            v.insert(v.end(), f.begin(), f.end());
        }
        return v;
    };
    // No exceptions are listed: damage to the payload must be told by the sum, and damage to the
    // head or the sum itself must fail or leave the values as they are. The line of dashes has a
    // right sum and is accepted, with the temperature at 0 and status 2 to mark it as no
    // measurement.
    vtest::ExpectReplyForms("VIVO7000 sample lines",
                            std::vector<Forms>{{line, fields({{0, {0.012, 0}}, {4, {7.0, 0}}, {5, {-2.5, 0}}}),
                                                "conductivity, pH and temperature under their sum"},
                                               {invalid, fields({{5, {0, 2}}}), "a field of dashes"}},
                            sample);
}

// The status lines of both streaming detectors: hexadecimal bytes under
// their sum.
TEST(HashReplyForms, StatusLines) {
    {
        StandIn vivo(NVDM7_Create);
        // The 64 digits are 32 bytes, so an offset into the text is twice the byte number. The
        // flags at offset 28 are bytes 14 and 15, low byte first: "0500" is 0x0005. The sum is
        // taken over the characters and not over the bytes they spell.
        std::string bytes(64, '0');
        bytes.replace(0, 4, "0103");  // page 1, state 3
        bytes.replace(28, 4, "0500");  // flags 5, little-endian
        const std::string line = "STs" + bytes + ":" + Sum4(bytes) + "\n";
        vtest::ExpectReplyForms("VIVO7000 status lines",
                                std::vector<Forms>{{line, Values{3, 5}, "state and flags under their sum"}},
                                [&](std::string_view r) -> std::optional<Values> {
                                    const size_t lf = r.find('\n');
                                    if (lf == std::string_view::npos ||
                                        NVDM7_DispatchLine(vivo.dev, r.data(), static_cast<uint32_t>(lf + 1)) != 0)
                                        return std::nullopt;
                                    const ParamRecord* p = vivo.dev->params;
                                    return Values{DRV_LoadValue(&p[NVDM7_STATUS]), DRV_LoadValue(&p[NVDM7_FLAGS])};
                                });
    }
    {
        StandIn luma(LUMA20_Create);
        // This block is 96 digits, or 48 bytes. The state is its second byte, "02", and the LED
        // state its fourth, "01"; the zero byte between them is not compared.
        std::string bytes(96, '0');
        bytes.replace(0, 8, "07020001");  // page 7, state 2, LEDs on
        const std::string line = "SYs" + bytes + ":" + Sum4(bytes) + "\n";
        vtest::ExpectReplyForms("LUMA20 status blocks",
                                std::vector<Forms>{{line, Values{2, 1}, "state and LEDs under their sum"}},
                                [&](std::string_view r) -> std::optional<Values> {
                                    const size_t lf = r.find('\n');
                                    if (lf == std::string_view::npos ||
                                        LUMA20_DispatchLine(luma.dev, r.data(), static_cast<uint32_t>(lf + 1)) != 0)
                                        return std::nullopt;
                                    const ParamRecord* p = luma.dev->params;
                                    return Values{DRV_LoadValue(&p[LUMA20_STATUS]), DRV_LoadValue(&p[LUMA20_LEDS])};
                                });
    }
}

TEST(HashReplyForms, Vivo7000Commands) {
    StandIn vivo(NVDM7_Create);
    ParamRecord* p = vivo.dev->params;
    // Four of the six digits are 1, and 0xC5 has four bits set: 7, 6, 2 and 0. The bits thus do
    // not follow the order of the letters in the reply, and the driver's own assignment is what
    // this value pins down.
    vtest::ExpectReplyForms("VIVO7000 channels",
                            std::vector<Form>{{"CDrA0B1P0T1U1V1\n", double(0xC5), "a digit a channel"},
                                              {"CDrERR\n", std::nullopt, "refused"}},
                            [&](std::string_view r) {
                                return vivo.Reading(NVDM7_CHANNELS, r, '\n', NVDM7_ReadChannels);
                            });
    // One reply fills several parameters: Reading returns the one asked for and the pH rate is
    // loaded from the device afterwards. The pH rate 2 can come from the Y digit alone, since the
    // other three are 3.
    vtest::ExpectReplyForms("VIVO7000 sample rates",
                            std::vector<Forms>{{"SFrS3X3Y2Z3\n", Values{3, 2}, "a rate digit a stream"}},
                            [&](std::string_view r) -> std::optional<Values> {
                                const auto x = vivo.Reading(NVDM7_COND_RATE, r, '\n', NVDM7_ReadRates);
                                if (!x) return std::nullopt;
                                return Values{*x, DRV_LoadValue(&p[NVDM7_PH_RATE])};
                            });
    vtest::ExpectReplyForms("VIVO7000 time constants",
                            std::vector<Forms>{{"TCrA1B2P3\n", Values{1, 2, 3}, "a digit a channel"}},
                            [&](std::string_view r) -> std::optional<Values> {
                                const auto a = vivo.Reading(NVDM7_TC_A, r, '\n', NVDM7_ReadTimeConstants);
                                if (!a) return std::nullopt;
                                return Values{*a, DRV_LoadValue(&p[NVDM7_TC_B]), DRV_LoadValue(&p[NVDM7_TC_PH])};
                            });
    // The reference is in tenths and the coefficient in thousandths: "250" is 25.0 and "+2000" is
    // 2.0. A sign over the first digit makes "-50", or -5.0, and a digit over the plus makes for
    // instance "12000", or 12.0.
    vtest::ExpectReplyForms("VIVO7000 temperature compensation",
                            std::vector<Forms>{{"RArT250C+2000\n", Values{25.0, 2.0}, "reference and coefficient",
                                                {SignFor("250"), DigitFor("+")}}},
                            [&](std::string_view r) -> std::optional<Values> {
                                // The read function takes a second argument, so a lambda fits it
                                // to the one-argument call; 0 selects channel A, whose two
                                // parameters are then compared.
                                const auto t = vivo.Reading(NVDM7_TREF_A, r, '\n',
                                                            [](DeviceContext* d) { return NVDM7_ReadTempComp(d, 0); });
                                if (!t) return std::nullopt;
                                return Values{*t, DRV_LoadValue(&p[NVDM7_TCOEF_A])};
                            });
    // The reply gives seconds and the parameters hours: 0xE10 is 3600 s, or 1.0, and 0x1C20 is
    // 7200 s, or 2.0. E and C get entries of their own because a digit in place of a letter is
    // another kind of change.
    vtest::ExpectReplyForms("VIVO7000 times",
                            std::vector<Forms>{{"RTrR00000E10G00001C20\n", Values{1.0, 2.0}, "seconds in hexadecimal",
                                                {HexFor("00000E10", ByteKind::Letter), HexFor("E", ByteKind::Digit),
                                                 HexFor("00001C20", ByteKind::Letter), HexFor("C", ByteKind::Digit)}}},
                            [&](std::string_view r) -> std::optional<Values> {
                                const auto run = vivo.Reading(NVDM7_RUN_TIME, r, '\n', NVDM7_ReadTimes);
                                if (!run) return std::nullopt;
                                return Values{*run, DRV_LoadValue(&p[NVDM7_DEVICE_TIME])};
                            });
    // With a digit over the semicolon, "1;" becomes for instance "15", which reads as a complete
    // last entry. The hexadecimal form adds the same exception for letters, as "0x1F" followed by
    // A is a longer number too.
    const CannotTell lastEntry{Change::Replace, ";", "the last entry of a text may end without its \";\"",
                               ByteKind::Digit};
    vtest::ExpectReplyForms("VIVO7000 configuration flag",
                            std::vector<Form>{{"RF_ETHM_ALLOWED:1;\n", 1.0, "a flag entry", {lastEntry}},
                                              {"RF_CDA_INSTALLED:0x1F;\n", 31.0, "in hexadecimal",
                                               {DropIn("1F"), HexFor("1F", ByteKind::Letter),
                                                HexFor("1F", ByteKind::Digit), lastEntry,
                                                {Change::Replace, ";", lastEntry.reason, ByteKind::Letter}}}},
                            [](std::string_view r) -> std::optional<double> {
                                const auto line = vtest::LineOf(r, '\n');
                                if (!line) return std::nullopt;
                                const std::string& text = *line;
                                // One reader serves both forms, so the key is chosen from the
                                // start of the text. If damage there selects the wrong key, that
                                // key is not found in the text and the read fails as it should.
                                const char* key = text.rfind("RF_CDA", 0) == 0 ? "RF_CDA_INSTALLED:" : "RF_ETHM_ALLOWED:";
                                // The fallback -1 doubles as the sign of failure, which works
                                // because neither form carries -1 as its value. A form with that
                                // value would need another fallback.
                                const long v = NVDM7_ParseIntAfter(text.c_str(), key, -1);
                                if (v == -1) return std::nullopt;
                                return double(v);
                            });
    // The reader returns the value together with both limits, so damage to a limit is noticed even
    // when the value itself is intact. As with the codes above, the key is held by pointer and
    // must outlive the sweep.
    auto registerOf = [](const char* key) {
        return [key](std::string_view r) -> std::optional<Values> {
            const auto line = vtest::LineOf(r, '\n');
            if (!line) return std::nullopt;
            const std::string& text = *line;
            double v = 0, lo = 0, hi = 0;
            if (NVDM7_ParseRegister(text.c_str(), key, &v, &lo, &hi) != 0) return std::nullopt;
            return Values{v, lo, hi};
        };
    };
    const std::string decimals = "the decimals have no fixed count: a digit for the point moves it";
    const std::string noX = "a number without its \"0x\" is a decimal one";
    const std::string closing = "the \"]\" closing the limits may be left out";
    // The layout is value, "[", minimum, "_", maximum, and this form leaves out the closing
    // bracket. The minimum has no exception: "-80" cut to "-8" or "80" lies above the maximum -40,
    // and the sweep expects no such register to be returned. A digit over the point turns "-58.0"
    // into for instance "-5810".
    vtest::ExpectReplyForms("VIVO7000 calibration register",
                            std::vector<Forms>{{"RC_PHE_SLOPE:-58.0[-80_-40;\n", Values{-58, -80, -40},
                                                "value, minimum and maximum",
                                                {DropIn("-58.0"), DropIn("-40"), DigitFor("-58"), DigitFor("-40"),
                                                 {Change::Replace, ".0", decimals, ByteKind::Digit}}}},
                            registerOf("RC_PHE_SLOPE:"));
    // Losing the x of "0x64" leaves "064", which is 64 instead of 100; a digit over it gives for
    // instance 564, and a point gives 0.64. A digit or letter over the bracket lengthens the
    // maximum: 0xC8 becomes for instance 0xC81, or 3201.
    vtest::ExpectReplyForms("VIVO7000 calibration register in hexadecimal",
                            std::vector<Forms>{{"RC_CELL_CSTA:0x64[0x1_0xC8];\n", Values{100, 1, 200},
                                                "hexadecimal numbers",
                                                {DropIn("64"), DropIn("C8"), HexFor("64", ByteKind::Letter),
                                                 HexFor("1_", ByteKind::Letter), HexFor("C8", ByteKind::Letter),
                                                 HexFor("C8", ByteKind::Digit), {Change::Drop, "x64", noX},
                                                 {Change::Replace, "x64", noX, ByteKind::Digit},
                                                 {Change::Replace, "x64", noX, ByteKind::Point},
                                                 {Change::Replace, "x1", noX, ByteKind::Digit},
                                                 {Change::Replace, "x1", noX, ByteKind::Point},
                                                 {Change::Replace, "]", closing, ByteKind::Digit},
                                                 {Change::Replace, "]", closing, ByteKind::Letter}}}},
                            registerOf("RC_CELL_CSTA:"));
}

// A part of the stored-record report: its two digits must echo the part
// asked for; the text behind them is the units' own and not read here.
TEST(HashReplyForms, ReportParts) {
    {
        StandIn vivo(NVDM7_Create);
        vtest::ExpectReplyForms("VIVO7000 report part",
                                std::vector<Form>{{"ZIv00RG_Model:VARA7200;\n", 1.0, "the first part"}},
                                [&](std::string_view r) -> std::optional<double> {
                                    const auto line = vtest::LineOf(r, '\n');
                                    if (!line) return std::nullopt;
                                    // The part read takes an argument besides the device, so the
                                    // reply is placed in g_reply by hand and the driver function
                                    // is called directly. The call with 1 is answered by the part
                                    // digits "00" and leaves 1 in reportPart, which is the value
                                    // compared.
                                    g_reply = *line;
                                    if (NVDM7_ReadReportPart(vivo.dev, 1) != 0) return std::nullopt;
                                    return NVDM7_State(vivo.dev)->reportPart;
                                });
    }
    {
        StandIn luma(LUMA20_Create);
        vtest::ExpectReplyForms("LUMA20 report part",
                                std::vector<Form>{{"ZIv00RG_Model:LUMA20;\n", 1.0, "the first part"}},
                                [&](std::string_view r) -> std::optional<double> {
                                    const auto line = vtest::LineOf(r, '\n');
                                    if (!line) return std::nullopt;
                                    // The same steps as for the detector above: the reply must be
                                    // in place before the read function asks for it, and partIndex
                                    // is looked at only when the part was accepted.
                                    g_reply = *line;
                                    if (LUMA20_ReadReportPart(luma.dev, 1) != 0) return std::nullopt;
                                    return LUMA20_State(luma.dev)->partIndex;
                                });
    }
}

TEST(HashReplyForms, Luma20) {
    StandIn luma(LUMA20_Create);
    ParamRecord* p = luma.dev->params;
    // The model and the identification fields are set by hand because no identification runs in
    // this test. They have to be there before the first line is dispatched, as the forms below
    // expect the readings of a two-channel unit.
    p[LUMA20_MODEL].val.u = 1;  // two channels
    const char* const fields[4] = {"LUMA20", "n/a", "140", "n/a"};
    DRV_SetIdFields(luma.dev->id, DEV_ID_LEN, fields);
    // The literals are split to set the character after each number apart from it. The numbers are
    // nine characters in thousandths, "000123450" being 123.450 and "-00001200" being -1.200,
    // where the filter detectors send eight in hundredths.
    const std::string groups = "A000123450" "0" "B-00001200" "1";
    const std::string line = "AXs" + groups + ":" + Sum4(groups) + "\n";
    vtest::ExpectReplyForms("LUMA20 absorbance lines",
                            std::vector<Forms>{{line, Values{123.45, -1.2}, "two groups under their sum"}},
                            [&](std::string_view r) -> std::optional<Values> {
                                const size_t lf = r.find('\n');
                                if (lf == std::string_view::npos) return std::nullopt;
                                if (LUMA20_DispatchLine(luma.dev, r.data(), static_cast<uint32_t>(lf + 1)) != 0)
                                    return std::nullopt;
                                return Values{p[LUMA20_ABS_A].val.d, p[LUMA20_ABS_B].val.d};
                            });
    // Channel A takes exactly three digits, so a lost one is noticed and "1050" is refused. The B
    // number ends the line and has no such bound: "280" cut to "28" is still a number, which is
    // why DropIn names B alone.
    vtest::ExpectReplyForms("LUMA20 wavelengths",
                            std::vector<Forms>{{"WLrA254B280\n", Values{254, 280}, "two channels",
                                                {SignFor("254"), SignFor("280"), DropIn("280")}},
                                               {"WLrA1050B280\n", std::nullopt, "A of four digits"}},
                            [&](std::string_view r) -> std::optional<Values> {
                                const auto a = luma.Reading(LUMA20_WL_A, r, '\n', LUMA20_ReadWavelengths);
                                if (!a) return std::nullopt;
                                return Values{*a, p[LUMA20_WL_B].val.d};
                            });
    // The index is used twice, to choose the setting that the driver reads and the parameter whose
    // value is returned. It is captured by value because the inner lambda outlives this call; the
    // device is captured by reference.
    auto setting = [&](int index) {
        return [&luma, index](std::string_view r) {
            return luma.Reading(index, r, '\n', [index](DeviceContext* d) { return LUMA20_ReadSetting(d, index); });
        };
    };
    // The reply is in milliseconds and the parameter in seconds, so "01500" is 1.5. Cut to "0150"
    // it would be 0.15, and "-1500" would be -1.5.
    vtest::ExpectReplyForms("LUMA20 time constant",
                            std::vector<Form>{{"TCr01500\n", 1.5, "milliseconds", {DropIn("01500"), SignFor("0")}}},
                            setting(LUMA20_TIME_CONSTANT));
    // Losing the sign of "-0100" gives 100 instead of -100, so the DropIn covers the sign as well
    // as the digits.
    vtest::ExpectReplyForms("LUMA20 threshold",
                            std::vector<Form>{{"FTr-0100\n", -100.0, "signed mAU", {DropIn("-0100"), DigitFor("-")}}},
                            setting(LUMA20_THRESHOLD));
    vtest::ExpectReplyForms("LUMA20 LED life",
                            std::vector<Form>{{"LAr00000E10\n", 1.0, "seconds in hexadecimal",
                                               {HexFor("00000E10", ByteKind::Letter),
                                                HexFor("E", ByteKind::Digit)}}},
                            setting(LUMA20_LEDS_LIFE));
    vtest::ExpectReplyForms("LUMA20 line word",
                            std::vector<Forms>{{"FSr6001\n", Values{6, 1, 1}, "configuration and line state",
                                                {HexFor("6001", ByteKind::Letter)}}},
                            [&](std::string_view r) -> std::optional<Values> {
                                // The index returned differs from the one read: a single reply
                                // fills the configuration, the line state and the digital output,
                                // so the setting helper above does not fit. "6001" gives
                                // configuration 6 from its first digit, and 1 for the other two.
                                const auto config = luma.Reading(LUMA20_UIO_CONFIG, r, '\n', [](DeviceContext* d) {
                                    return LUMA20_ReadSetting(d, LUMA20_DIGITAL_OUT);
                                });
                                if (!config) return std::nullopt;
                                return Values{*config, DRV_LoadValue(&p[LUMA20_UIO_STATE]),
                                              DRV_LoadValue(&p[LUMA20_DIGITAL_OUT])};
                            });
    // The brightness digit is stored one lower than sent, 8 becoming 7, while the other five
    // digits are stored as they are. No exceptions are listed, so a lost or replaced digit must
    // fail or read the same.
    vtest::ExpectReplyForms("LUMA20 display",
                            std::vector<Forms>{{"DPrG8R0S1K0T2M1\n", Values{7, 0, 1, 0, 2, 1}, "six settings"}},
                            [&](std::string_view r) -> std::optional<Values> {
                                const auto g = luma.Reading(LUMA20_BRIGHTNESS, r, '\n', LUMA20_ReadDisplay);
                                if (!g) return std::nullopt;
                                Values v = {*g};
                                // Relies on the parameters from the numeric style to the view mode
                                // being numbered without a gap and in the order of the reply's
                                // letters. A parameter added between them would lengthen the list
                                // and break the comparison.
                                for (int i = LUMA20_NUMERIC_STYLE; i <= LUMA20_VIEW_MODE; ++i)
                                    v.push_back(DRV_LoadValue(&p[i]));
                                return v;
                            });
}

}  // namespace hash_reply_forms
