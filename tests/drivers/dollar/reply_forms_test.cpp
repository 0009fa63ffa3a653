// Every reply form the "$"-line family reads, whole or not at all: each form
// reads as it should, and each copy of it cut, with a byte dropped or a byte
// replaced by a character of another kind reads the same or fails, never
// another value with success. What a form cannot tell is listed with the
// reason (support/reply_forms.h prints it). The line readers shared by the
// family have a table each; a driver with a reading of its own is answered
// through the line's stand-in (DOL_SetAnswer), so its own code reads the
// reply as it would the instrument's, without a port.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/dollar/skd3083sm.h"
#include "drivers/dollar/skd3084.h"
#include "drivers/dollar/stand_in.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace dollar_reply_forms {

using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<double>;
using Forms = vtest::ReplyForm<Values>;

// "$12345" with its 5 lost is "$1234", a well-formed reply that reads 12.34 instead of 12.345.
const std::string kWidth = "the number has no fixed width: a digit lost leaves a shorter number";
// "$12345" with "-" for the 1 is "$-2345", which reads -2.345 in thousandths. A sign further
// inside the digits is not covered by this reason.
const std::string kSignFirst = "a sign in place of the first digit is a number of its own";
// "$-20" with a 5 for the sign is "$520", which reads 0.52 in place of -0.02, and the reply holds
// nothing to tell the two apart.
const std::string kDigitForSign = "the sign is not always sent: a digit in its place is a number of its own";
// With "$1F", a 7 for the F gives 0x17 and a C for the 1 gives 0xCF: both are well-formed words
// with values other than 31.
const std::string kHexDigit = "any hexadecimal digit is one of the word's; nothing checks the reply";

// Excuses the loss of a byte within the given piece of the reply. The piece should be no wider
// than the reason holds, because a change excused here is one the test no longer catches.
CannotTell DropIn(const std::string& where, const std::string& reason = kWidth) {
    return {Change::Drop, where, reason};
}
// The kind narrows the excuse to a sign, so a letter in the same place must still fail or read the
// same.
CannotTell SignFor(const std::string& where) { return {Change::Replace, where, kSignFirst, ByteKind::Sign}; }
// The reverse of SignFor, for forms whose number is sent with a sign in front. A letter there
// stays a change the reader has to catch.
CannotTell DigitFor(const std::string& where) { return {Change::Replace, where, kDigitForSign, ByteKind::Digit}; }
// The kind is a parameter because a byte is replaced by one of another kind: a digit of the word
// turns into a letter and a letter into a digit. A word that mixes both, such as "1F", therefore
// needs two entries, one for each direction.
CannotTell HexFor(const std::string& where, ByteKind kind) { return {Change::Replace, where, kHexDigit, kind}; }

// ---- The "$" line's number replies ------------------------------------------------------------

std::optional<double> DollarReading(std::string_view bytes, DollarKind kind, double scale,
                                    const char* refusal = nullptr) {
    // Two failures end in the same nullopt: bytes that give no line up to the CR, and a line the
    // parser answers with anything but 0. The forms table then compares one optional, whichever
    // step refused.
    const auto line = vtest::LineOf(bytes, '\r');
    // 0 is also a true reading, since "$" alone reads 0. Success is therefore told by the parser's
    // return value and not by what v holds.
    double v = 0;
    if (!line || DOL_ParseReply(line->c_str(), kind, scale, &v, refusal) != 0) return std::nullopt;
    return v;
}

// A form gives the reply, the value it must read or nullopt where it must fail, a note, and the
// changes it cannot tell. A change that is not excused there has to fail or read the same value,
// so the lists are as much a part of the test as the values.
TEST(DollarReplyForms, Numbers) {
    // The scale of 0.001 turns 12345 into 12.345 and -20 into -0.02. In "$+0012345" the plus or a
    // leading zero can go without changing the value, but losing the 1 leaves 2345 and reads
    // 2.345, so the whole number is listed.
    vtest::ExpectReplyForms("\"$\" measured values",
                            std::vector<Form>{
                                {"$12345\r", 12.345, "an absorbance in thousandths",
                                 {DropIn("12345"), SignFor("1")}},
                                {"$-20\r", -0.02, "a negative absorbance", {DropIn("-20"), DigitFor("-")}},
                                {"$+0012345\r", 12.345, "a sign and leading zeros",
                                 {DropIn("+0012345"), DigitFor("+")}},
                                {"$\r", 0.0, "\"$\" alone reads 0"},
                                {"$RNG\r", std::nullopt, "out of range"},
                                {"$N\r", std::nullopt, "refused"},
                            },
                            [](std::string_view r) { return DollarReading(r, DOLK_MEASURED, 0.001); });
    // "$7" with its digit lost is "$", which reads 0, hence its DropIn. It has no SignFor: a sign
    // in place of the only digit leaves "$-", which must fail. "$999" has digits left behind the
    // sign and would read -99.
    vtest::ExpectReplyForms("\"$\" numbers",
                            std::vector<Form>{
                                {"$999\r", 999.0, "a count", {DropIn("999"), SignFor("9")}},
                                {"$7\r", 7.0, "a state", {DropIn("7")}},
                                {"$-1250\r", -1250.0, "an offset below zero", {DropIn("-1250"), DigitFor("-")}},
                                {"$IGN\r", std::nullopt, "a second refusal beside \"$N\""},
                            },
                            [](std::string_view r) { return DollarReading(r, DOLK_NUMBER, 1, "$IGN"); });
    // 0x1F is 31 and 0x4A is 74. In "$1F" the digit entry matters for the F and the letter entry
    // for the 1; a dropped F leaves 0x1, which is a code too.
    vtest::ExpectReplyForms("\"$\" error codes",
                            std::vector<Form>{
                                {"$1F\r", 31.0, "an error code in hexadecimal",
                                 {DropIn("1F"), HexFor("1F", ByteKind::Digit), HexFor("1", ByteKind::Letter)}},
                                {"$4A\r", 74.0, "another", {DropIn("4A"), HexFor("4A", ByteKind::Digit),
                                                            HexFor("4", ByteKind::Letter)}},
                            },
                            [](std::string_view r) { return DollarReading(r, DOLK_HEX, 1); });
}

TEST(DollarReplyForms, Words) {
    // The words carry no excuses, so a damaged word must not pass for the other one: "$OF", an
    // "$OFF" with a letter lost, may fail or read 0, but not 1.
    vtest::ExpectReplyForms("\"$\" switches",
                            std::vector<Form>{{"$ON\r", 1.0, "on"}, {"$OFF\r", 0.0, "off"}},
                            [](std::string_view r) { return DollarReading(r, DOLK_SWITCH, 1); });
    // "$R232" contains digits but is matched as a word here. A copy such as "$R23" must not come
    // out as the keypad's 0.
    vtest::ExpectReplyForms("\"$\" control source",
                            std::vector<Form>{{"$R232\r", 1.0, "the serial line"}, {"$KEYB\r", 0.0, "the keypad"}},
                            [](std::string_view r) { return DollarReading(r, DOLK_CONTROL, 1); });
}

// ---- The "#" line's replies -------------------------------------------------------------------

std::optional<double> HashReading(std::string_view bytes, const char* command, HashKind kind, double step) {
    // The "#" replies end in LF where the "$" ones end in CR. The parser is also handed the
    // command that was sent, because these replies begin with the command's own letters, as "FLr"
    // does for "#FLr".
    const auto line = vtest::LineOf(bytes, '\n');
    double v = 0;
    // As with the "$" reader, 0 means success; v is looked at only then, so its starting 0 cannot
    // be taken for a reading.
    if (!line || HSH_Parse(line->c_str(), command, kind, step, &v) != 0) return std::nullopt;
    return v;
}

TEST(HashReplyForms, Values) {
    // The expected flow is written as 995 * 0.01 because a product in double need not be the same
    // number as the literal 9.95. With its last digit lost, "0995" is 099 and reads 0.99.
    vtest::ExpectReplyForms(
        "\"#\" scaled decimals",
        std::vector<Form>{
            {"FLr0995\n", 995 * 0.01, "a flow in hundredths", {DropIn("0995"), SignFor("0")}},
            {"FLr1000\n", 10.0, "a flow of four digits", {DropIn("1000"), SignFor("1")}},
            {"FLw0250\n", 2.5, "the echo of a write", {DropIn("0250"), SignFor("0")}},
            {"FLrERR\n", std::nullopt, "refused"},
            {"???\n", std::nullopt, "an unknown command"},
        },
        [](std::string_view r) {
            return HashReading(r, r[2] == 'w' ? "#FLw0250\n" : "#FLr\n", HASHK_DECIMAL, 0.01);
        });
    // The step is 0.1, so "-012" is -12 steps, about -1.2. A 5 in place of its sign gives "5012",
    // which reads 501.2.
    vtest::ExpectReplyForms("\"#\" pressures",
                            std::vector<Form>{
                                {"PAr123\n", 123 * 0.1, "a pressure in tenths", {DropIn("123"), SignFor("1")}},
                                {"PAr-012\n", -12 * 0.1, "below zero", {DropIn("-012"), DigitFor("-")}},
                            },
                            [](std::string_view r) { return HashReading(r, "#PAr\n", HASHK_DECIMAL, 0.1); });
    // 0x25 is 37 and 0xA0 is 160. "25" holds digits alone and needs only the letter entry, while
    // "A0" needs one entry for each of its two characters.
    vtest::ExpectReplyForms("\"#\" status words",
                            std::vector<Form>{
                                {"STr25\n", 37.0, "state and error digits",
                                 {DropIn("25"), HexFor("25", ByteKind::Letter)}},
                                {"STrA0\n", 160.0, "a state above 9",
                                 {DropIn("A0"), HexFor("A0", ByteKind::Digit), HexFor("0", ByteKind::Letter)}},
                            },
                            [](std::string_view r) { return HashReading(r, "#STr\n", HASHK_HEX, 1); });
    // One letter holds the whole answer and nothing is excused, so a digit or a sign in place of
    // the T must fail and not read as stopped.
    vtest::ExpectReplyForms("\"#\" states",
                            std::vector<Form>{{"MRrT\n", 1.0, "running"}, {"MRrF\n", 0.0, "stopped"}},
                            [](std::string_view r) { return HashReading(r, "#MRr\n", HASHK_STATE, 1); });
}

// ---- Drivers with a reading of their own ------------------------------------------------------

using standin::g_reply;
using standin::StandIn;

TEST(DollarReplyForms, DetectorsOnTheSharedReader) {
    // The "$" detectors read their numbers through the line's reader; what
    // differs is the scale, a second refusal and a few words of their own.
    {
        StandIn gresk(GRESK_Create);
        // The suffix is part of the search: the absorbance is looked up as "Absorbance" with " A"
        // behind it, while the status is found by its label alone.
        const int abs = gresk.Record(L"Absorbance", L" A"), status = gresk.Record(L"Status");
        vtest::ExpectReplyForms("GRESK absorbance",
                                std::vector<Form>{
                                    {"$1234\r", 1234.0, "in whole mAU", {DropIn("1234"), SignFor("1")}},
                                    {"$H\r", std::nullopt, "busy"},
                                },
                                [&](std::string_view r) { return gresk.Read(abs, r); });
        // The same bytes mean different things by record: "$N" is idle here but a refusal to the
        // shared number reader, and "$H" is mode 3 here but no reading when the absorbance is
        // asked for. The mode letters must therefore not be routed through the number reader.
        vtest::ExpectReplyForms("GRESK mode",
                                std::vector<Form>{{"$N\r", 0.0, "idle"},
                                                  {"$A\r", 1.0, "absorbance"},
                                                  {"$H\r", 3.0, "autozero"},
                                                  {"$X\r", std::nullopt, "no mode"}},
                                [&](std::string_view r) { return gresk.Read(status, r); });
    }
    {
        StandIn kran(KRAN_Create);
        const int ri = kran.Record(L"Ref. index"), status = kran.Record(L"Status");
        // 12345 in thousandths is 12.345. "$IGN" is this driver's refusal beside the "$N" of the
        // line, so the driver has to hand it to the reader for the reply to fail.
        vtest::ExpectReplyForms("KRAN",
                                std::vector<Form>{
                                    {"$12345\r", 12.345, "the signal in thousandths", {DropIn("12345"), SignFor("1")}},
                                    {"$IGN\r", std::nullopt, "the second refusal"},
                                },
                                [&](std::string_view r) { return kran.Read(ri, r); });
        // 0x8A is 138. The letter entry covers the 8 and the digit entry the A, so "$CA" and "$81"
        // are both accepted as other status words.
        vtest::ExpectReplyForms("KRAN status",
                                std::vector<Form>{{"$8A\r", 138.0, "the status word in hexadecimal",
                                                   {DropIn("8A"), HexFor("8A", ByteKind::Letter),
                                                    HexFor("A", ByteKind::Digit)}}},
                                [&](std::string_view r) { return kran.Read(status, r); });
    }
    {
        StandIn morvelin(MORVELIN_Create);
        const int abs = morvelin.Record(L"Absorbance"), offset = morvelin.Record(L"AO offset");
        // "$-1250" reads -12.5 through the driver's scale of 0.01, where the plain number table
        // above reads the same bytes as -1250.
        vtest::ExpectReplyForms(
            "MORVELIN",
            std::vector<Form>{
                {"$-1250\r", -12.5, "the analogue offset in hundredths", {DropIn("-1250"), DigitFor("-")}},
            },
            [&](std::string_view r) { return morvelin.Read(offset, r); });
        vtest::ExpectReplyForms("MORVELIN absorbance",
                                std::vector<Form>{{"$12345\r", 12.345, "an absorbance", {DropIn("12345"), SignFor("1")}},
                                                  {"$RNG\r", std::nullopt, "out of range"}},
                                [&](std::string_view r) { return morvelin.Read(abs, r); });
    }
    {
        StandIn selkote(SELKOTE_Create);
        const int wl = selkote.Record(L"Wavelength");
        // A lost digit is excused, since "$25" is a number as well, but a sign is not: "$-54" must
        // fail, so a wavelength below zero may not be reported.
        vtest::ExpectReplyForms("SELKOTE wavelength",
                                std::vector<Form>{{"$254\r", 254.0, "the filter's wavelength", {DropIn("254")}},
                                                  {"$N\r", std::nullopt, "refused"}},
                                [&](std::string_view r) { return selkote.Read(wl, r); });
    }
}

// The twins and the other detectors of the ZELM kind read their measured
// value through the same reader: one form each shows they do.
TEST(DollarReplyForms, TwinsOnTheSharedReader) {
    // One row is one driver. The reply is the same in each row, so the expected value shows the
    // scale: 12.345 for thousandths, 12345 for whole units and 1234.5 for tenths.
    struct Twin {
        const char* name;
        DriverCreateFn create;
        const wchar_t* label;
        const wchar_t* suffix;
        const char* reply;
        double value;
    } twins[] = {
        {"ZELM", ZELM_Create, L"Absorbance", L"", "$12345\r", 12.345},
        {"VORNATIN", VORNATIN_Create, L"Absorbance", L"", "$12345\r", 12.345},
        {"BRASKON", BRASKON_Create, L"Absorbance", L"", "$12345\r", 12.345},
        {"DRAV2600", DRAV2600_Create, L"Absorbance", L"", "$12345\r", 12.345},
        {"Z3150", Z3150_Create, L"Absorbance", L" A", "$12345\r", 12345},
        {"HVR", HVR_Create, L"Low press. limit", L"", "$12345\r", 1234.5},
    };
    for (const Twin& t : twins) {
        StandIn twin(t.create);
        const int record = twin.Record(t.label, t.suffix);
        vtest::ExpectReplyForms(t.name, std::vector<Form>{{t.reply, t.value, "a reading", {DropIn("12345"), SignFor("1")}}},
                                [&](std::string_view r) { return twin.Read(record, r); });
    }
}

TEST(DollarReplyForms, PumpsOnTheSharedReader) {
    StandIn zanto(ZANTO_Create);
    const int pressure = zanto.Record(L"Pressure"), flow = zanto.Record(L"Set flow"),
              comp = zanto.Record(L"Compensation"), control = zanto.Record(L"Control");
    // "$123" is 12.3 in tenths. The two limit replies are words and not numbers, so they must give
    // no reading rather than a pressure of 0.
    vtest::ExpectReplyForms("ZANTO pressure",
                            std::vector<Form>{{"$123\r", 12.3, "a pressure in tenths", {DropIn("123"), SignFor("1")}},
                                              {"$LHI\r", std::nullopt, "over the high limit"},
                                              {"$LLO\r", std::nullopt, "under the low limit"}},
                            [&](std::string_view r) {
                                // The pressure is taken by the driver's signal call and not by a
                                // read of the record. Reading runs the given call against the
                                // reply and then looks at the record named first.
                                return zanto.Reading(pressure, r, '\r', [](DeviceContext* d) {
                                    return ZANTO_GetSignal(d, 1, 0, nullptr, nullptr, nullptr);
                                });
                            });
    // 1000 steps of 0.01 make 10.0. The step depends on the pump's type, and the value expected
    // here holds for Type 0.
    vtest::ExpectReplyForms("ZANTO flow",
                            std::vector<Form>{{"$1000\r", 10.0, "Type 0 in hundredths", {DropIn("1000"), SignFor("1")}}},
                            [&](std::string_view r) { return zanto.Read(flow, r); });
    vtest::ExpectReplyForms("ZANTO words",
                            std::vector<Form>{{"$ON\r", 1.0, "compensation on"}, {"$OFF\r", 0.0, "off"}},
                            [&](std::string_view r) { return zanto.Read(comp, r); });
    // A single letter selects one of three sources, and no change is excused: a character of
    // another kind must fail and not fall back to internal, which is 0.
    vtest::ExpectReplyForms("ZANTO control",
                            std::vector<Form>{{"$I\r", 0.0, "internal"}, {"$S\r", 1.0, "serial"}, {"$E\r", 2.0, "external"}},
                            [&](std::string_view r) { return zanto.Read(control, r); });
}

TEST(DollarReplyForms, Skd3070) {
    StandIn skd(SKD3070_Create);
    // The reply has no "$" and is four characters long, sign included. That fixed width is why no
    // DropIn appears: a copy with a byte lost has three characters and must fail, as "12" and
    // "01234" do. A sign for the leading 0 still fits the width and turns 123 into -123.
    vtest::ExpectReplyForms("SKD3070",
                            std::vector<Form>{
                                {"0123\r", 123.0, "four digits", {SignFor("0")}},
                                {"-012\r", -12.0, "a sign and three digits", {DigitFor("-")}},
                                {"12\r", std::nullopt, "two characters"},
                                {"01234\r", std::nullopt, "five characters"},
                            },
                            [&](std::string_view r) {
                                return skd.Reading(0, r, '\r', [](DeviceContext* d) {
                                    return SKD3070_GetSignal(d, 1, 0, nullptr, nullptr, nullptr);
                                });
                            });
}

TEST(DollarReplyForms, Skd3071) {
    StandIn skd(SKD3071_Create);
    const int lamp = skd.Record(L"Lamp"), mode = skd.Record(L"Status"), hours = skd.Record(L"Life time"),
              abs = skd.Record(L"Absorbance"), sample = skd.Record(L"Sample"), reference = skd.Record(L"Reference");
    vtest::ExpectReplyForms("SKD3071 lamp", std::vector<Form>{{"$ON\r", 1.0, "on"}, {"$OFF\r", 0.0, "off"}},
                            [&](std::string_view r) { return skd.Read(lamp, r); });
    // For this record the reader has no failure for an odd character: "$5" reads mode 0, and so
    // does the bare "$" left when the letter is dropped. Both changes are therefore excused for A
    // and R.
    const std::string anyMode = "any character but A, S and R is mode 0, as \"$N\" is";
    // "$N" needs no entry, because another character that falls to mode 0 gives the value the form
    // already has.
    vtest::ExpectReplyForms("SKD3071 mode",
                            std::vector<Form>{{"$A\r", 1.0, "ABS mode", {{Change::Replace, "A", anyMode}, DropIn("A", anyMode)}},
                                              {"$R\r", 3.0, "REF mode", {{Change::Replace, "R", anyMode}, DropIn("R", anyMode)}},
                                              {"$N\r", 0.0, "\"$N\" reads as mode 0"}},
                            [&](std::string_view r) { return skd.Read(mode, r); });
    // Dropping the 1 leaves "032" and reads 32, which is excused. A sign for the first digit is
    // not: "$T-321" must fail, so the hours cannot come out negative.
    vtest::ExpectReplyForms("SKD3071 life time",
                            std::vector<Form>{{"$T0321\r", 321.0, "hours behind a letter", {DropIn("0321")}}},
                            [&](std::string_view r) { return skd.Read(hours, r); });
    // The letter behind the "$" says which quantity the reply carries and must belong to the
    // record asked for. "$S612" is a good sample reply, yet it must not be stored as an
    // absorbance. The absorbance is taken in whole steps, -20 for "-20".
    vtest::ExpectReplyForms(
        "SKD3071 data",
        std::vector<Form>{{"$A-20\r", -20.0, "the absorbance's tag", {DropIn("-20"), DigitFor("-")}},
                          {"$S612\r", std::nullopt, "asked for the absorbance, the sample's tag answers"}},
        [&](std::string_view r) { return skd.Read(abs, r); });
    // Unlike the absorbance, the two beams are in tenths: 612 reads 61.2 here and 704 reads 70.4
    // below.
    vtest::ExpectReplyForms("SKD3071 beams",
                            std::vector<Form>{{"$S612\r", 61.2, "the sample in tenths", {DropIn("612"), SignFor("6")}}},
                            [&](std::string_view r) { return skd.Read(sample, r); });
    vtest::ExpectReplyForms("SKD3071 reference",
                            std::vector<Form>{{"$R704\r", 70.4, "the reference in tenths", {DropIn("704"), SignFor("7")}}},
                            [&](std::string_view r) { return skd.Read(reference, r); });
}

// One streamed line of the four-cell detectors as the reader takes it: cut
// at its CR, at least seven characters, then the model's parser.
std::optional<Values> Skd3083Line(std::string_view bytes, int (*parse)(const char*, uint32_t*, int*, double*)) {
    const auto line = vtest::LineOf(bytes, '\r');
    // The length is tested before the parser runs. "X1-00042" has eight characters, so a copy with
    // one dropped still has seven and gets through to the parser, which is why such a loss needs
    // an entry in the table.
    if (!line || line->size() < 7) return std::nullopt;
    uint32_t state = 0;
    int channel = 0;
    double value = 0;
    // The model's parser returns nonzero for success, the opposite of the "$" and "#" line parsers
    // above.
    if (!parse(line->c_str(), &state, &channel, &value)) return std::nullopt;
    // State, channel and value are compared together, so damage to the first two characters of the
    // line shows just as damage to the number does.
    return Values{double(state), double(channel), value};
}

TEST(DollarReplyForms, Skd3083) {
    // "0.0125" with an E for its 2 is "0.01E5", which reads 1000.
    const std::string exponent = "the value may carry an exponent: an E for a digit or the point makes one";
    // "-0.0125" with a 7 for the point is "-070125", which reads -70125.
    const std::string point = "the value has no fixed number of decimals: a digit for the point moves it";
    // "A2-0.0125" splits into A for state 0, 2 for channel 1, and the number; in the other form U
    // is state 1 and R is channel 4. The exponent entries start one character after the first
    // digit, because an E with no digit before it does not begin a number.
    vtest::ExpectReplyForms(
        "SKD3083.6 lines",
        std::vector<Forms>{
            {"A2-0.0125\r", Values{0, 1, -0.0125}, "cell B in ABS mode",
             {DropIn("-0.0125"), DigitFor("-"), {Change::Replace, ".0125", exponent, ByteKind::Letter},
              {Change::Replace, ".", point, ByteKind::Digit}}},
            {"UR0070.5000\r", Values{1, 4, 70.5}, "the reference in TEST mode, zero-padded",
             {DropIn("0070.5000"), SignFor("0"), {Change::Replace, "070.5000", exponent, ByteKind::Letter},
              {Change::Replace, ".", point, ByteKind::Digit}}},
        },
        [](std::string_view r) { return Skd3083Line(r, SKD3083_ParseLine6); });
    // The letters count differently from the .6 lines: U is state 2 here and 1 there. The number
    // is a whole one, so neither an exponent nor a moved point is excused, and an E among the six
    // characters must fail.
    vtest::ExpectReplyForms("SKD3083.7 lines",
                            std::vector<Forms>{
                                {"U3000123\r", Values{2, 2, 123}, "cell C in TEST mode", {DropIn("000123"), SignFor("0")}},
                                {"X1-00042\r", Values{0, 0, -42}, "cell A, the lamp off", {DropIn("-00042"), DigitFor("-")}},
                            },
                            [](std::string_view r) { return Skd3083Line(r, SKD3083_ParseLine7); });
}

// The starter-and-marker box's frames as the reader cuts them.
std::optional<Values> SmFrames(std::string_view bytes) {
    static const uint8_t kStart[] = {SKD3083SM_FRAME_START};
    // The scanner works in this buffer, so the buffer has to live as long as the scanner does.
    // Both are made anew on each call, which keeps the bytes of one damaged copy from completing a
    // frame in the next.
    uint8_t buffer[64];
    DRV_FrameScanner scanner;
    DRV_ScanInit(&scanner, buffer, sizeof buffer, kStart, 1, SKD3083SM_CheckFrame, nullptr);
    std::vector<SmFrame> frames;
    DRV_ScanFeed(&scanner, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    SKD3083SM_TakeFrames(&scanner, frames);
    // A frame that fails the check and one of another type that is skipped look the same here: no
    // frame comes out, and that counts as no reading.
    if (frames.empty()) return std::nullopt;
    Values v;
    // Each frame adds three values, so a copy that were to yield two frames would give six and
    // could not match a form that expects three.
    for (const SmFrame& f : frames) v.insert(v.end(), {double(f.counter), double(f.state), double(f.word)});
    return v;
}

TEST(DollarReplyForms, Skd3083Sm) {
    // 0x1A is the counter, 3 the state, and 0xC8 >> 3 is 25. The shift drops the low three bits,
    // so C8 to CF all give 25, and a letter for the last digit reads the same and needs no entry.
    // The state's digit has none either, so a letter there must fail. No loss is excused, as the
    // frame has to be whole.
    vtest::ExpectReplyForms("SKD3083.x-SM frames",
                            std::vector<Forms>{
                                {"*G1A3C8\r", Values{0x1A, 3, 0xC8 >> 3}, "a \"G\" frame",
                                 {HexFor("1A", ByteKind::Letter), HexFor("A", ByteKind::Digit),
                                  HexFor("C", ByteKind::Digit)}},
                                {"*S1A300\r", std::nullopt, "another type, skipped"},
                            },
                            SmFrames);
}

// The SKD3084's status line as its layout gives it: "M" at 1, the lamp at
// 2-3, "Eff=" and "nm" fields, the on-line flag at 54-55, the state word
// at 56.., the absorbance at 62-70, the range at 71-75, the filter at 76-79.
std::string Skd3084Line(const std::string& eff, const std::string& nm, const std::string& state,
                        const std::string& abs) {
    std::string s = "$Ml1 Eff=" + eff + " nm" + nm;
    // Padding to 54 puts the "o" of the on-line flag at its column whatever the lengths of the two
    // fields before it, provided they end by then; longer text would be cut.
    s.resize(54, ' ');
    std::string word = state;
    // The word takes exactly five columns: "RUN" gains two spaces and a longer word is cut.
    // Without this the absorbance, range and filter behind it would shift.
    word.resize(5, ' ');
    return s + "o1s" + word + "a" + abs + "r.005f2.0\r";
}

TEST(DollarReplyForms, Skd3084) {
    StandIn skd(SKD3084_Create);
    const std::string line = Skd3084Line("087", "0254", "READY", "FFFFFFFF");
    // 54 columns, 3 for the flag and "s", 5 for the state, 9 for the absorbance, 5 for the range,
    // 4 for the filter and the CR make 81. An absorbance text of another length than eight would
    // move the fields behind it and make the tables below test the wrong columns.
    ASSERT_EQ(line.size(), 81u);
    auto field = [&](int record) {
        return [&skd, record](std::string_view r) {
            return skd.Reading(record, r, '\r', [](DeviceContext* d) { return SKD3084_ReadStatusLine(d); });
        };
    };
    const std::string onlyOne = "the flag is on for \"1\" alone: any other character reads off";
    // The line has a "1" for the lamp and another for the on-line flag. The text behind it tells
    // which one is meant: "1 Eff" is the lamp's and "1sREADY" in the next table the flag's.
    vtest::ExpectReplyForms("SKD3084 lamp",
                            std::vector<Form>{{line, 1.0, "the lamp on", {{Change::Replace, "1 Eff", onlyOne}}}},
                            field(SKD3084_LAMP));
    vtest::ExpectReplyForms("SKD3084 on-line",
                            std::vector<Form>{{line, 1.0, "on-line", {{Change::Replace, "1sREADY", onlyOne}}}},
                            field(SKD3084_LINE));
    // No damage to the digits is excused: "087" with its 7 lost must fail and not read 8. The
    // fixed columns make that possible where the free-length "$" numbers cannot. "###" in the
    // field gives no reading.
    vtest::ExpectReplyForms("SKD3084 effectivity",
                            std::vector<Form>{{line, 87.0, "the lamp's effectivity"},
                                              {Skd3084Line("###", "0254", "RUN", "00000000"), std::nullopt,
                                               "not available"}},
                            field(SKD3084_EFFECTIVITY));
    vtest::ExpectReplyForms("SKD3084 wavelength",
                            std::vector<Form>{{line, 254.0, "the wavelength"},
                                              {Skd3084Line("087", "####", "RUN", "00000000"), std::nullopt,
                                               "not available"}},
                            field(SKD3084_WAVELENGTH));
    const std::string unknown = "a state word none of the list begins with is state 9, the unknown state";
    // "READY" is state 2 and "RUN" state 3. In "RUNX" only the first three letters are listed,
    // because a change to the X leaves a word that still begins with RUN and reads the same.
    vtest::ExpectReplyForms("SKD3084 state",
                            std::vector<Form>{{line, 2.0, "READY", {{Change::Replace, "READY", unknown}}},
                                              {Skd3084Line("087", "0254", "RUNX", "00000000"), 3.0,
                                               "RUN and any letter", {{Change::Replace, "RUN", unknown}}}},
                            field(SKD3084_STATUS));
    // The eight digits are a signed 32-bit number in steps of 1/262144: FFFFFFFF is -1 and gives
    // -1/262144, while 00040000 is 262144 and gives 1.0. Only a digit for an F or a letter for a
    // digit is excused; a lost character is not.
    vtest::ExpectReplyForms("SKD3084 absorbance",
                            std::vector<Form>{{line, -1.0 / 262144.0, "eight F digits",
                                               {HexFor("FFFFFFFF", ByteKind::Digit)}},
                                              {Skd3084Line("087", "0254", "RUN", "00040000"), 1.0, "one AU",
                                               {HexFor("00040000", ByteKind::Letter)}}},
                            field(SKD3084_ABS));
    const std::string noneMatches = "a text none of the list matches reads index 0";
    // The value is a position in the driver's list of ranges, 8 for ".005", and not the range
    // itself. Since a text that is not in the list gives index 0, a damaged one yields a wrong
    // value with success.
    vtest::ExpectReplyForms("SKD3084 range",
                            std::vector<Form>{{line, 8.0, "\".005\"", {{Change::Replace, ".005", noneMatches}}}},
                            field(SKD3084_RANGE));
    // Again a list position: "2.0" is entry 2. The CR in the excused text ties it to the filter at
    // the very end of the line.
    vtest::ExpectReplyForms("SKD3084 filter",
                            std::vector<Form>{{line, 2.0, "\"2.0\"", {{Change::Replace, "2.0\r", noneMatches}}}},
                            field(SKD3084_FILTER));
    // The same shape as the reader above, but with the driver's other call: the beams come in a
    // "$IM" reply of their own and not in the status line.
    auto beam = [&](int record) {
        return [&skd, record](std::string_view r) {
            return skd.Reading(record, r, '\r', [](DeviceContext* d) { return SKD3084_ReadIntensities(d); });
        };
    };
    // 0x1A2B is 6699; divided by the factor 9.947369 that goes with the gain digit 2 and taken in
    // tenths, it is about 67.34. The gain digit is not among the excused places, so a letter for
    // it must fail rather than pick another factor.
    vtest::ExpectReplyForms("SKD3084 sample beam",
                            std::vector<Form>{{"$IM1A2BR0C3D*2\r", 0x1A2B / 9.947369 * 0.1, "gain 2",
                                               {HexFor("1A2B", ByteKind::Letter), HexFor("A", ByteKind::Digit),
                                                HexFor("B", ByteKind::Digit)}},
                                              {"$IM####R0C3D*0\r", std::nullopt, "not available"}},
                            beam(SKD3084_SAMPLE));
    // 0x0C3D is 3133, and gain 0 divides by 1, so the reading is 313.3. The reference has its own
    // four digits behind the R; damage to the sample's digits must not alter it.
    vtest::ExpectReplyForms("SKD3084 reference beam",
                            std::vector<Form>{{"$IM1A2BR0C3D*0\r", 0x0C3D / 1.0 * 0.1, "gain 0",
                                               {HexFor("0C3D", ByteKind::Letter), HexFor("C", ByteKind::Digit),
                                                HexFor("D", ByteKind::Digit)}}},
                            beam(SKD3084_REFERENCE));
}

// The pumps' status line, field by field: each record takes its field or
// keeps its reading.
TEST(DollarReplyForms, SkpStatusLine) {
    const std::string line = "$M54 C=1 F0050 P0123 MIN0000 MAX0280 A0100 B0000 C0000\r";
    // Type 0: 0.1 ml/min steps on the SKP5050, 0.01 on the SKP5100 and VIRKA 10.
    for (DriverCreateFn create : {SKP5050_Create, SKP5100_Create, VIRKA_Create}) {
        StandIn skp(create);
        // The flow field "0050" is 50 steps: 5 ml/min on the SKP5050 and 0.5 on the other two.
        const double flowStep = create == SKP5050_Create ? 0.1 : 0.01;
        // One row is one record fed by the line. Fields that hold "0000" have no SignFor, because
        // "-000" is still 0. No row excuses a lost digit, so a field cut to three digits must not
        // pass for a shorter number.
        struct Field {
            const wchar_t* label;
            const wchar_t* suffix;
            double value;
            std::vector<CannotTell> cannotTell;
        } fields[] = {
            {L"Line", L"", 1, {}},
            {L"Status", L"", 4, {}},
            {L"Pump", L"", 1, {}},
            {L"Compensation", L"", 1, {}},
            {L"Set flow", L"", 50 * flowStep, {SignFor("0050")}},
            {L"Pressure", L"", 12.3, {SignFor("0123")}},
            {L"Low press. limit", L"", 0, {}},
            {L"High press. limit", L"", 28, {SignFor("0280")}},
            {L"Concentration", L" A", 100, {SignFor("0100")}},
            {L"Concentration", L" B", 0, {}},
            {L"Concentration", L" C", 0, {}},
        };
        for (const Field& f : fields) {
            const int record = skp.Record(f.label, f.suffix);
            std::string title = "status line: ";
            // The labels are wide strings while the title is a narrow one. Casting character by
            // character is enough because the labels in the table are plain ASCII.
            for (const wchar_t* w : {f.label, f.suffix})
                for (; *w; ++w) title += static_cast<char>(*w);
            vtest::ExpectReplyForms(title.c_str(),
                                    std::vector<Form>{{line, f.value, "a field of the line", f.cannotTell}},
                                    [&](std::string_view r) {
                                        // The whole line is the answer to each read, and only the
                                        // record under test is looked at afterwards. Record 10 is
                                        // filled by the read of record 1, so that one is asked for
                                        // while the value is still taken from record 10.
                                        return skp.Reading(record, r, '\r', [record](DeviceContext* d) {
                                            return d->ops.OpRead(d, record == 10 ? 1 : record);
                                        });
                                    });
        }
    }
}

TEST(DollarReplyForms, OvenAndConcentrator) {
    {
        StandIn oven(SKO202_Create);
        // The reply has to be in place before the identification, which reads it. The status and
        // error tables below depend on this step, since the driver must know the firmware before
        // it can use the status query.
        g_reply = "$T02-41-SN1234";  // a firmware that has the status query
        ASSERT_EQ(oven.dev->ops.OpIdentify(oven.dev, nullptr, nullptr, nullptr, nullptr), 1);
        const int temp = oven.Record(L"Temperature"), set = oven.Record(L"Set temperature"),
                  status = oven.Record(L"Status"), error = oven.Record(L"Error"), calib = oven.Record(L"Calib. const");
        // "$305" is 30.5 and "$-12" about -1.2 in tenths. The measured temperature goes through
        // the signal call, while the set temperature in the next table is read as a plain record.
        vtest::ExpectReplyForms("SKO202 temperature",
                                std::vector<Form>{{"$305\r", 30.5, "tenths of a degree", {DropIn("305"), SignFor("3")}},
                                                  {"$-12\r", -12 * 0.1, "below zero", {DropIn("-12"), DigitFor("-")}}},
                                [&](std::string_view r) {
                                    return oven.Reading(temp, r, '\r', [](DeviceContext* d) {
                                        return SKO202_GetSignal(d, 1, 0, nullptr, nullptr, nullptr);
                                    });
                                });
        vtest::ExpectReplyForms("SKO202 set temperature",
                                std::vector<Form>{{"$300\r", 30.0, "tenths of a degree", {DropIn("300"), SignFor("3")}},
                                                  {"$N\r", std::nullopt, "refused"}},
                                [&](std::string_view r) { return oven.Read(set, r); });
        // Both tables below read the same reply "$S0312", so they share one list of excuses. The
        // word splits into two bytes: the high one, 0x03, is the error and the low one, 0x12, the
        // status.
        const std::vector<CannotTell> word = {DropIn("0312"), HexFor("0312", ByteKind::Letter)};
        vtest::ExpectReplyForms("SKO202 status", std::vector<Form>{{"$S0312\r", 0x12, "status byte", word}},
                                [&](std::string_view r) { return oven.Read(status, r); });
        vtest::ExpectReplyForms("SKO202 error", std::vector<Form>{{"$S0312\r", 0x03, "error byte", word}},
                                [&](std::string_view r) {
                                    // The error has no query of its own here: reading the status
                                    // record fills both, so the call asks for the status and
                                    // Reading looks at the error.
                                    return oven.Reading(error, r, '\r',
                                                        [status](DeviceContext* d) { return d->ops.OpRead(d, status); });
                                });
        // The oven takes the constant with or without the "CS" head, and both forms must give the
        // same number. The letter entry covers the digits 0, 1, 2 and 3, the other one the letters
        // A to D.
        vtest::ExpectReplyForms("SKO202 calibration constant",
                                std::vector<Form>{{"$CS0A1B2C3D\r", 0x0A1B2C3D, "behind its head",
                                                   {DropIn("0A1B2C3D"), HexFor("0A1B2C3D", ByteKind::Letter),
                                                    HexFor("A1B2C3D", ByteKind::Digit)}},
                                                  {"$0A1B2C3D\r", 0x0A1B2C3D, "without its head",
                                                   {DropIn("0A1B2C3D"), HexFor("0A1B2C3D", ByteKind::Letter),
                                                    HexFor("A1B2C3D", ByteKind::Digit)}}},
                                [&](std::string_view r) { return oven.Read(calib, r); });
    }
    {
        StandIn rq(RQ10_Create);
        const int temp = rq.Record(L"Temperature"), set = rq.Record(L"Set temperature"),
                  calib = rq.Record(L"Calib. const");
        // This driver insists on the head: "$452" must fail, although the oven's reader above
        // takes a bare number such as "$305". The head keeps a set temperature, sent behind "TS",
        // from being taken for the measured one behind "TA".
        vtest::ExpectReplyForms("RQ10+ temperature",
                                std::vector<Form>{{"$TA452\r", 45.2, "behind its head", {DropIn("452"), SignFor("4")}},
                                                  {"$452\r", std::nullopt, "without its head"}},
                                [&](std::string_view r) {
                                    return rq.Reading(temp, r, '\r', [](DeviceContext* d) {
                                        return RQ10_GetSignal(d, 1, 0, nullptr, nullptr, nullptr);
                                    });
                                });
        vtest::ExpectReplyForms("RQ10+ set temperature",
                                std::vector<Form>{{"$TS300\r", 30.0, "behind its head", {DropIn("300"), SignFor("3")}},
                                                  {"$N\r", std::nullopt, "refused"}},
                                [&](std::string_view r) { return rq.Read(set, r); });
        vtest::ExpectReplyForms("RQ10+ calibration constant",
                                std::vector<Form>{{"$CS0A1B2C3D\r", 0x0A1B2C3D, "behind its head",
                                                   {DropIn("0A1B2C3D"), HexFor("0A1B2C3D", ByteKind::Letter),
                                                    HexFor("A1B2C3D", ByteKind::Digit)}}},
                                [&](std::string_view r) { return rq.Read(calib, r); });
    }
}

TEST(DollarReplyForms, TestDetectorBothForms) {
    StandIn zov(AAASAMPLE_Create);
    const int lamp = zov.Record(L"Lamp"), status = zov.Record(L"Status"), hours = zov.Record(L"Life time"),
              sample = zov.Record(L"Sample"), form = zov.Record(L"t_type"), edat = zov.Record(L"t_edat");
    // This parameter selects the form the driver speaks, 0 for "$" and 1 for "#", so it has to be
    // set before the reads that follow. Setting it to 1 further down switches the remaining tables
    // over.
    zov.dev->params[form].val.u = 0;
    vtest::ExpectReplyForms("ZOV-ARORUZ \"$\" sample",
                            std::vector<Form>{{"$555\r", 55.5, "tenths of a percent", {DropIn("555"), SignFor("5")}},
                                              {"$RNG\r", std::nullopt, "out of range"}},
                            [&](std::string_view r) { return zov.Read(sample, r); });
    zov.dev->params[form].val.u = 1;
    // The "#" replies end in LF, so the end character is passed to Read; the "$" table above
    // leaves it at the default.
    vtest::ExpectReplyForms("ZOV-ARORUZ \"#\" lamp", std::vector<Form>{{"LPrT\n", 1.0, "on"}, {"LPrF\n", 0.0, "off"}},
                            [&](std::string_view r) { return zov.Read(lamp, r, '\n'); });
    // The word has 32 bits and a double holds such a number exactly, so comparing as double loses
    // nothing. A lost character is excused here although eight are sent.
    vtest::ExpectReplyForms("ZOV-ARORUZ \"#\" status",
                            std::vector<Form>{{"STr0400002A\n", double(0x0400002A), "state word",
                                               {DropIn("0400002A"), HexFor("0400002A", ByteKind::Letter),
                                                HexFor("A", ByteKind::Digit)}}},
                            [&](std::string_view r) { return zov.Read(status, r, '\n'); });
    // 12345 hundredths are 123.45 hours. The sign's excuse names the whole number, because a bare
    // "1" also occurs in the "L01" before it. The H is required: with an X in its place the reply
    // must fail.
    vtest::ExpectReplyForms("ZOV-ARORUZ \"#\" life time",
                            std::vector<Form>{{"LLrL01H12345\n", 123.45, "hundredths of an hour",
                                               {DropIn("12345"), SignFor("12345")}},
                                              {"LLrL01X12345\n", std::nullopt, "no H"}},
                            [&](std::string_view r) { return zov.Read(hours, r, '\n'); });
    // The sample and the flag character behind it.
    const std::string flag = "the flag is clear for \"0\" alone: any other character sets it";
    // "05000" is 50.00 in hundredths, and the flag adds 2 to the second value when set. The "1"
    // needs no entry, since another character but "0" sets the flag as well. The "0" does, as a
    // changed one turns the pair {50, 0} into {50, 2}.
    vtest::ExpectReplyForms(
        "ZOV-ARORUZ \"#\" sample",
        std::vector<Forms>{
            {"ITr05000 0\n", Values{50, 0}, "the flag clear", {{Change::Replace, "0\n", flag}, SignFor("05000")}},
            {"ITr05000 1\n", Values{50, 2}, "the flag set", {SignFor("05000")}},
        },
        [&](std::string_view r) -> std::optional<Values> {
            // The flag word is put back to 4 before each read, so a flag set by the copy before
            // cannot show in this one. The 4 is masked off again below, which leaves 0 or 2 from
            // the flag character.
            zov.dev->params[edat].val.u = 4;
            const auto v = zov.Read(sample, r, '\n');
            if (!v) return std::nullopt;
            return Values{*v, double(zov.dev->params[edat].val.u & ~4u)};
        });
}

TEST(DollarReplyForms, HashPumps) {
    {
        StandIn solka(SOLKA_Create);
        const int flow = solka.Record(L"Set flow"), status = solka.Record(L"Status");
        // 995 steps of 0.01 on Model 0, read through the driver itself; the parser alone was given
        // the same reply in the "#" table above.
        vtest::ExpectReplyForms("SOLKA flow",
                                std::vector<Form>{{"FLr0995\n", 995 * 0.01, "Model 0 in hundredths",
                                                   {DropIn("0995"), SignFor("0")}}},
                                [&](std::string_view r) { return solka.Read(flow, r, '\n'); });
        // 0x2A is 42. State and error stay together in the one value compared, so a change to
        // either digit shows.
        vtest::ExpectReplyForms("SOLKA status",
                                std::vector<Form>{{"STr2A\n", 0x2A, "state and error",
                                                   {DropIn("2A"), HexFor("2", ByteKind::Letter),
                                                    HexFor("A", ByteKind::Digit)}}},
                                [&](std::string_view r) { return solka.Read(status, r, '\n'); });
    }
    {
        StandIn wash(COLWASH_Create);
        const int high = wash.Record(L"High press. limit");
        // "399" in tenths is about 39.9 and is written as a product, as the flow is. A sign for
        // the 3 leaves "-99", a limit of -9.9, which the reply itself cannot rule out.
        vtest::ExpectReplyForms("RIZUVI_ZERE limit",
                                std::vector<Form>{{"PHr399\n", 399 * 0.1, "tenths of a MPa", {DropIn("399"), SignFor("3")}}},
                                [&](std::string_view r) { return wash.Read(high, r, '\n'); });
    }
}

}  // namespace dollar_reply_forms
