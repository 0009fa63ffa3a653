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
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "support/reply_forms.h"

namespace {

using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<double>;
using Forms = vtest::ReplyForm<Values>;

const std::string kWidth = "the number has no fixed width: a digit lost leaves a shorter number";
const std::string kSignFirst = "a sign in place of the first digit is a number of its own";
const std::string kDigitForSign = "the sign is not always sent: a digit in its place is a number of its own";
const std::string kHexDigit = "any hexadecimal digit is one of the word's; nothing checks the reply";

CannotTell DropIn(const std::string& where, const std::string& reason = kWidth) {
    return {Change::Drop, where, reason};
}
CannotTell SignFor(const std::string& where) { return {Change::Replace, where, kSignFirst, ByteKind::Sign}; }
CannotTell DigitFor(const std::string& where) { return {Change::Replace, where, kDigitForSign, ByteKind::Digit}; }
CannotTell HexFor(const std::string& where, ByteKind kind) { return {Change::Replace, where, kHexDigit, kind}; }

// ---- The "$" line's number replies ------------------------------------------------------------

std::optional<double> DollarReading(std::string_view bytes, DollarKind kind, double scale,
                                    const char* refusal = nullptr) {
    const auto line = vtest::LineOf(bytes, '\r');
    double v = 0;
    if (!line || DOL_ParseReply(line->c_str(), kind, scale, &v, refusal) != 0) return std::nullopt;
    return v;
}

TEST(DollarReplyForms, Numbers) {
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
    vtest::ExpectReplyForms("\"$\" numbers",
                            std::vector<Form>{
                                {"$999\r", 999.0, "a count", {DropIn("999"), SignFor("9")}},
                                {"$7\r", 7.0, "a state", {DropIn("7")}},
                                {"$-1250\r", -1250.0, "an offset below zero", {DropIn("-1250"), DigitFor("-")}},
                                {"$IGN\r", std::nullopt, "a second refusal beside \"$N\""},
                            },
                            [](std::string_view r) { return DollarReading(r, DOLK_NUMBER, 1, "$IGN"); });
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
    vtest::ExpectReplyForms("\"$\" switches",
                            std::vector<Form>{{"$ON\r", 1.0, "on"}, {"$OFF\r", 0.0, "off"}},
                            [](std::string_view r) { return DollarReading(r, DOLK_SWITCH, 1); });
    vtest::ExpectReplyForms("\"$\" control source",
                            std::vector<Form>{{"$R232\r", 1.0, "the serial line"}, {"$KEYB\r", 0.0, "the keypad"}},
                            [](std::string_view r) { return DollarReading(r, DOLK_CONTROL, 1); });
}

// ---- The "#" line's replies -------------------------------------------------------------------

std::optional<double> HashReading(std::string_view bytes, const char* command, HashKind kind, double step) {
    const auto line = vtest::LineOf(bytes, '\n');
    double v = 0;
    if (!line || HSH_Parse(line->c_str(), command, kind, step, &v) != 0) return std::nullopt;
    return v;
}

TEST(HashReplyForms, Values) {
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
    vtest::ExpectReplyForms("\"#\" pressures",
                            std::vector<Form>{
                                {"PAr123\n", 123 * 0.1, "a pressure in tenths", {DropIn("123"), SignFor("1")}},
                                {"PAr-012\n", -12 * 0.1, "below zero", {DropIn("-012"), DigitFor("-")}},
                            },
                            [](std::string_view r) { return HashReading(r, "#PAr\n", HASHK_DECIMAL, 0.1); });
    vtest::ExpectReplyForms("\"#\" status words",
                            std::vector<Form>{
                                {"STr25\n", 37.0, "state and error digits",
                                 {DropIn("25"), HexFor("25", ByteKind::Letter)}},
                                {"STrA0\n", 160.0, "a state above 9",
                                 {DropIn("A0"), HexFor("A0", ByteKind::Digit), HexFor("0", ByteKind::Letter)}},
                            },
                            [](std::string_view r) { return HashReading(r, "#STr\n", HASHK_HEX, 1); });
    vtest::ExpectReplyForms("\"#\" states",
                            std::vector<Form>{{"MRrT\n", 1.0, "running"}, {"MRrF\n", 0.0, "stopped"}},
                            [](std::string_view r) { return HashReading(r, "#MRr\n", HASHK_STATE, 1); });
}

}  // namespace
