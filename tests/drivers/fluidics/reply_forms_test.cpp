// Every reply form the fluidics instruments send, read whole or not at all:
// each form reads as it should, and each copy of it cut, with a byte dropped
// or a byte replaced by a character of another kind reads the same or fails,
// never another value with success. What a form cannot tell is listed with
// the reason (support/reply_forms.h prints it). Frames with a check are made
// here the way the instruments make them, and their check tells the damage.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "drivers/fluidics/ht3x0l.h"
#include "drivers/fluidics/linar1000.h"
#include "drivers/fluidics/modbus_master.h"
#include "drivers/fluidics/p6000.h"
#include "drivers/fluidics/pcpp2c.h"
#include "drivers/fluidics/pp03c_g.h"
#include "drivers/fluidics/register_line.h"
#include "drivers/fluidics/separ3.h"
#include "drivers/fluidics/separflow.h"
#include "drivers/fluidics/vici.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace fluidics_reply_forms {

using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;

// The reasons the tables give most.
const std::string kWidth = "the number has no fixed width: a digit lost leaves another number";
const std::string kHex = "a hexadecimal digit garbled into another: the letter E and the digit 7 are digits too";

// What a hexadecimal field cannot tell: a decimal digit turned letter, a
// letter turned decimal digit.
std::vector<CannotTell> HexDigits(const std::string& field) {
    // An entry is added only if the field has a digit it can apply to: "1A" gets both, "0" only
    // the one for a letter, and "FFFFFFFF" only the one for a decimal digit.
    std::vector<CannotTell> out;
    if (field.find_first_of("0123456789") != std::string::npos)
        out.push_back({Change::Replace, field, kHex, ByteKind::Letter});
    if (field.find_first_not_of("0123456789") != std::string::npos)
        out.push_back({Change::Replace, field, kHex, ByteKind::Digit});
    return out;
}
// Use this for numbers of varying length, where a lost digit still leaves a valid number. For a
// fixed width, or a single digit whose loss leaves nothing, HexDigits is enough, and a dropped
// digit then has to fail.
std::vector<CannotTell> HexNumber(const std::string& field) {
    std::vector<CannotTell> out = HexDigits(field);
    out.push_back({Change::Drop, field, kWidth});
    return out;
}

// A table's reader for a reply read up to its terminator (removed, as the
// line's transaction does) and then read by parse.
template <class Parse>
auto OnLine(char terminator, Parse parse) {
    // The terminator and the parser are captured by value, because the returned reader outlives
    // this call. A reply without its terminator is no reading, and parse never sees it.
    return [=](std::string_view r) -> std::optional<Values> {
        const auto line = vtest::LineOf(r, terminator);
        if (!line) return std::nullopt;
        return parse(*line);
    };
}

// ---- Fraction collectors --------------------------------------------------------------------------

TEST(FluidicsReplyForms, Fc20Status) {
    DeviceContext* dev = DEV_Create(FC20_Create);
    ASSERT_NE(dev, nullptr);
    constexpr int kPosition = 2, kMoving = 3;
    // The result, the position and the moving flag: "$N" and "$R" are
    // refusals that still say something.
    auto status = OnLine('\r', [dev](const std::string& t) -> std::optional<Values> {
        // The position is set to 77 before each reply, so a result of 77 proves that the parser
        // left it alone. The moving flag is not reset: "$N" expects 0 right after "$R" has set it
        // to 1, so the parser itself must clear it.
        dev->params[kPosition].val.i = 77;
        double position = -5;
        const int r = FC20_ParseStatus(dev, t.c_str(), &position);
        // A plain position comes back through the pointer. With result 1 it is read from the
        // parameter, since a refusal changes the device's state or keeps it. The leading 0 or 1
        // keeps the two cases apart in the comparison.
        if (r == 0) return Values{0, position, double(dev->params[kMoving].val.u)};
        if (r == 1) return Values{1, double(dev->params[kPosition].val.i), double(dev->params[kMoving].val.u)};
        return std::nullopt;
    });
    // The digits are hexadecimal: 1A is 16 + 10 = 26, and 3E8 is 1000. The "$0" kind of field has
    // one digit only, so losing it must fail and no dropped digit is listed for it.
    vtest::ExpectReplyForms("FC20 status",
                            std::vector<Form>{
                                {"$C1A\r", Values{0, 26, 0}, "tube 26, the Part's edge case", HexNumber("1A")},
                                {"$C3E8\r", Values{0, 1000, 0}, "the last tube of the largest rack", HexNumber("3E8")},
                                {"$C0\r", Values{0, 0, 0}, "the drain", HexDigits("0")},
                                {"$R\r", Values{1, 77, 1}, "moving: the position stays"},
                                {"$N\r", Values{1, -1, 0}, "the collector's error: position -1"},
                                {"$Y\r", std::nullopt, "another reply"},
                            },
                            status);
    DEV_Free(dev);
}

TEST(FluidicsReplyForms, Chf122scState) {
    const char* const words[] = {"NO", "READY", "SET", "RUN", "PAUSE", "NEXT", "MENU"};
    std::vector<Form> forms;
    // The expected state is the word's place in the array, so the order of the words is part of
    // the test. The words have no entries of what they cannot tell: a damaged word must not read
    // as another state.
    for (int i = 0; i < 7; ++i) forms.push_back({std::string(words[i]) + "\r", Values{double(i)}, words[i]});
    forms.push_back({"ER\r", std::nullopt, "a refusal"});
    vtest::ExpectReplyForms("CHF122SC state", forms, OnLine('\r', [](const std::string& t) -> std::optional<Values> {
                                const int state = CHF122SC_StateOf(t.c_str());
                                if (state < 0) return std::nullopt;
                                return Values{double(state)};
                            }));
}

// The unit's answers on the byte-by-byte line, one a byte written.
struct ByteScript {
    // This is a view, so the reply text must outlive the script.
    std::string_view answers;
    size_t at = 0;
    // The signature is the one FC203B_ImmediateOn calls back, with the script passed as the
    // untyped first argument. The byte written is ignored. Once the answers are used up each call
    // is a time-out, which is how a truncated reply looks to the driver.
    static int Next(void* self, uint8_t, uint8_t* in) {
        auto* s = static_cast<ByteScript*>(self);
        if (s->at >= s->answers.size()) return ERROR_TIMEOUT;
        *in = static_cast<uint8_t>(s->answers[s->at++]);
        return 0;
    }
};

TEST(FluidicsReplyForms, Fc203bTube) {
    // The unit at address 6 echoes its selection (0x86), then the reply's
    // characters, the last with bit 7 set; a byte that never comes is the
    // time-out, a reply without its closing byte too.
    auto tube = [](bool multiple) {
        return [multiple](std::string_view r) -> std::optional<Values> {
            // Every reply gets a new script, so reading starts at its first byte again.
            ByteScript script{r};
            char reply[64];
            // The echo the driver waits for is the address with bit 7 set: 0x80 + 6 = 0x86. A
            // wrong echo, a time-out and a reply that never closes all end here as no reading.
            if (FC203B_ImmediateOn(ByteScript::Next, &script, 6, 'T', reply, sizeof reply) != 0)
                return std::nullopt;
            uint32_t n = 0;
            if (FC203B_ParseTube(reply, multiple, &n) != 0) return std::nullopt;
            return Values{double(n)};
        };
    };
    // 0xB3 is the character 3 (0x33) with bit 7 set, so the digits read 123. The literal is split
    // behind \x86 because a hexadecimal escape would otherwise take in the digits that follow it.
    vtest::ExpectReplyForms("FC203B tube",
                            std::vector<Form>{
                                {"\x86" "12\xB3", Values{123}, "tube 123, the Part's edge case",
                                 {{Change::Drop, "12\xB3", kWidth}}},
                                {"\x86\xB0", Values{0}, "the drain"},
                            },
                            tube(false));
    // The same parser with its flag set converts the reported number: the digits 2 and 0 give tube
    // 5. Zero is exempt from the conversion.
    vtest::ExpectReplyForms("FC203B tube on 21LV racks",
                            std::vector<Form>{
                                {"\x86" "2\xB0", Values{5}, "20 is tube 5, the Part's edge case",
                                 {{Change::Drop, "2\xB0", kWidth}}},
                                {"\x86\xB0", Values{0}, "a reported 0 stays 0"},
                            },
                            tube(true));
}

// ---- Register-line pumps --------------------------------------------------------------------------

TEST(FluidicsReplyForms, Linar1000) {
    // The register name, the kind and the scale are bound here, so one reader serves both pressure
    // and flow. Any result other than 0 counts as no reading, so a refusal and a malformed reply
    // look the same in these tables.
    auto reading = [](const char* reg, RegisterKind kind, double scale) {
        return OnLine('\r', [=](const std::string& t) -> std::optional<Values> {
            double n = 0;
            if (REG_ParseReply(t.c_str(), reg, kind, scale, &n) != 0) return std::nullopt;
            return Values{n};
        });
    };
    // 01F4 is 500, and in steps of 0.1 that is 50. Eight digits are read as a signed 32-bit count:
    // FFFFFFFF is -1 and gives -0.1. As four and eight digits are both accepted, a lost digit
    // cannot be noticed.
    vtest::ExpectReplyForms("LINAR1000 pressure",
                            std::vector<Form>{
                                {"P5101F4\r", Values{50.0}, "50 MPa in 0.1 MPa", HexNumber("01F4")},
                                {"P51FFFFFFFF\r", Values{-0.1}, "a signed count", HexNumber("FFFFFFFF")},
                                {"N\r", std::nullopt, "a reading is never refused"},
                            },
                            reading("P51", REGK_READING, 0.1));
    // 03E8 is 1000 µl/min, which the scale of 0.001 turns into 1 ml/min.
    vtest::ExpectReplyForms("LINAR1000 flow read-back",
                            std::vector<Form>{
                                {"P6003E8\r", Values{1.0}, "1 ml/min in µl/min", HexNumber("03E8")},
                                {"N\r", std::nullopt, "refused"},
                            },
                            reading("P60", REGK_READBACK, 0.001));
    // The status is a single digit, and nothing is listed as undetectable: a missing digit or
    // another character in its place must be rejected.
    vtest::ExpectReplyForms("LINAR1000 status",
                            std::vector<Form>{
                                {"P021\r", Values{1}, "running"},
                                {"P020\r", Values{0}, "stopped"},
                            },
                            OnLine('\r', [](const std::string& t) -> std::optional<Values> {
                                int digit = 0;
                                if (LINAR1000_ParseStatus(t.c_str(), &digit) != 0) return std::nullopt;
                                return Values{double(digit)};
                            }));
}

TEST(FluidicsReplyForms, Pp03cG) {
    // Every number of this pump has its fixed width: a digit lost is a reply
    // too short.
    auto reg = [](const char* name, int digits) {
        return OnLine('\r', [=](const std::string& t) -> std::optional<Values> {
            int32_t count = 0;
            // The number of digits is passed in, so the parser can reject a reply that is too
            // short or too long. That is why the tables below use HexDigits and not HexNumber.
            if (PP03C_G_ParseRegister(t.c_str(), name, digits, &count) != 0) return std::nullopt;
            return Values{double(count)};
        });
    };
    vtest::ExpectReplyForms("PP03C-G pressure",
                            std::vector<Form>{{"P3100C8\r", Values{200}, "200 bar", HexDigits("00C8")}},
                            reg("P31", 4));
    // The register reader returns the raw byte, 0x12. Splitting it into the pump's and the
    // gradient's digit is left to the driver's status reading.
    vtest::ExpectReplyForms("PP03C-G status",
                            std::vector<Form>{{"P0212\r", Values{0x12}, "pump 1, gradient 2, the Part's edge case",
                                               HexDigits("12")}},
                            reg("P02", 2));
    // The digits are index 03, A 50 (80 %) and B 3C (60 %). The listed field stops before the
    // final C on purpose: B turned into 37 would be 55 %, which is still cut to 20, so the reading
    // does not change.
    vtest::ExpectReplyForms("PP03C-G composition",
                            std::vector<Form>{{"P3303503C\r", Values{3, 80, 20, 0},
                                               "A 80 %, B 60 % cut to 20 %, the Part's edge case",
                                               HexDigits("03503")}},
                            OnLine('\r', [](const std::string& t) -> std::optional<Values> {
                                uint32_t index = 0;
                                double a = 0, b = 0, c = 0;
                                if (PP03C_G_ParseComposition(t.c_str(), &index, &a, &b, &c) != 0)
                                    return std::nullopt;
                                return Values{double(index), a, b, c};
                            }));
    // Behind P23 come segment 05, A 32 (50), B 14 (20) and time 0064 (100). The segment number is
    // left out of the listed field, because the parser compares it with the 5 asked for and a
    // garbled one must fail.
    vtest::ExpectReplyForms("PP03C-G segment",
                            std::vector<Form>{{"P230532140064\r", Values{50, 20, 100}, "segment 5: A, B and time",
                                               HexDigits("32140064")}},
                            OnLine('\r', [](const std::string& t) -> std::optional<Values> {
                                Pp03Segment s{};
                                if (PP03C_G_ParseSegment(t.c_str(), 5, &s) != 0) return std::nullopt;
                                return Values{double(s.a), double(s.b), double(s.time)};
                            }));
}

TEST(FluidicsReplyForms, Separflow) {
    auto reg = [](const char* name, int digits) {
        return OnLine('\r', [=](const std::string& t) -> std::optional<Values> {
            double n = 0;
            if (SEPARFLOW5_10_ParseRegister(t.c_str(), name, digits, &n) != 0) return std::nullopt;
            return Values{n};
        });
    };
    // Here too the width is fixed at four digits: 0012 is 18, and a lost digit makes the reply too
    // short.
    vtest::ExpectReplyForms("SEPARFLOW vial",
                            std::vector<Form>{{"F300012\r", Values{18}, "vial 18", HexDigits("0012")}},
                            reg("F30", 4));
    vtest::ExpectReplyForms("SEPARFLOW status",
                            std::vector<Form>{{"F0212\r", Values{0x12}, "program done, the Part's edge case",
                                               HexDigits("12")}},
                            reg("F02", 2));
    vtest::ExpectReplyForms("SEPARFLOW valve time",
                            std::vector<Form>{{"F200A0064\r", Values{100}, "entry 10: 10 min", HexDigits("0064")}},
                            OnLine('\r', [](const std::string& t) -> std::optional<Values> {
                                uint16_t count = 0;
                                // The reply is checked against the request that caused it. The
                                // request is given with its CR, while the reply has already lost
                                // its own. Entry 0A is number 10, and the count 0064 is 100 tenths
                                // of a minute.
                                if (SEPARFLOW5_10_ParseEntry(t.c_str(), "F200A\r", &count) != 0) return std::nullopt;
                                return Values{double(count)};
                            }));
}

// ---- "$" hexadecimal pumps ------------------------------------------------------------------------

TEST(FluidicsReplyForms, SeparPumps) {
    // The three settings choose how the one parser reads a count: its scale, whether an over-range
    // answer is expected, and whether the count is signed. Note that the signed flag goes behind
    // the output pointer in the call.
    auto hex = [](double scale, bool overRange, bool signedCount) {
        return OnLine('\r', [=](const std::string& t) -> std::optional<Values> {
            double n = 0;
            if (SEP_ParseHex(t.c_str(), scale, overRange, &n, signedCount) != 0) return std::nullopt;
            return Values{n};
        });
    };
    // C8 is 200, and in steps of 0.1 it is 20 l/min. The single 0 may not lose its digit, so it
    // lists only the garbled one.
    vtest::ExpectReplyForms("SEPAR3 flow",
                            std::vector<Form>{
                                {"$C8\r", Values{20.0}, "20 l/min in 0.1 l/min", HexNumber("C8")},
                                {"$0\r", Values{0}, "no flow", HexDigits("0")},
                                {"$N\r", std::nullopt, "a refusal is no flow"},
                            },
                            hex(0.1, false, false));
    // An over-range answer yields no number, even where the reader is told to expect it.
    vtest::ExpectReplyForms("SEPAR3 pressure",
                            std::vector<Form>{
                                {"$1F4\r", Values{500}, "500 bar", HexNumber("1F4")},
                                {"$H\r", std::nullopt, "over range"},
                            },
                            hex(1, true, false));
    // With the signed flag FFFFFFFE reads as -2, while short counts such as 19, which is 25, stay
    // positive.
    vtest::ExpectReplyForms("SEPAR-T temperature",
                            std::vector<Form>{
                                {"$19\r", Values{25}, "25 degrees", HexNumber("19")},
                                {"$FFFFFFFE\r", Values{-2}, "a signed count", HexNumber("FFFFFFFE")},
                            },
                            hex(1, false, true));
    vtest::ExpectReplyForms("SEPAR head state",
                            std::vector<Form>{
                                {"$ON\r", Values{1}, "running"},
                                {"$OFF\r", Values{0}, "stopped"},
                            },
                            OnLine('\r', [](const std::string& t) -> std::optional<Values> {
                                // A negative state stands for a text that is neither answer, so a
                                // damaged ON must not pass as OFF or the other way round.
                                const int s = SEP_HeadState(t.c_str());
                                if (s < 0) return std::nullopt;
                                return Values{double(s)};
                            }));
    vtest::ExpectReplyForms("PCPP2C inlet",
                            std::vector<Form>{
                                {"$G32\r", Values{0, 0, 50, 50}, "a gradient of A 50 %", HexNumber("32")},
                                {"$S\r", Values{0, 100, 0, 0}, "the sample inlet"},
                                {"$W\r", Values{100, 0, 0, 0}, "the wash inlet"},
                            },
                            OnLine('\r', [](const std::string& t) -> std::optional<Values> {
                                double shares[4] = {};
                                // The four shares are the wash inlet, the sample inlet and the two
                                // gradient solvents, and they add up to 100 in each row. For
                                // "$G32", 0x32 is 50 for A in the third place, and the other 50 is
                                // in the fourth.
                                if (PCPP2C_ParseInlet(t.c_str(), shares) != 0) return std::nullopt;
                                return Values(shares, shares + 4);
                            }));
}

// ---- The preparative pump's frames ----------------------------------------------------------------

// "!", the address "%02u", the command "%03u", six data characters, the sum
// of those twelve bytes modulo 256 as "%03u", LF.
std::string P6000Frame(unsigned address, unsigned command, const std::string& data) {
    // The caller must pass exactly six data characters, an address of at most two digits and a
    // command of at most three. Nothing is padded or cut here, and only then does the frame have
    // its 16 bytes: 6 + 6 + 3 + 1.
    char head[16];
    std::snprintf(head, sizeof head, "!%02u%03u", address, command);
    std::string frame = head + data;
    unsigned sum = 0;
    // The bytes are added as unsigned values, so a character above 0x7F could not lower the sum.
    // For the run command the header gives 284 and six blanks give 192; 476 modulo 256 is 220.
    for (unsigned char c : frame) sum += c;
    char tail[8];
    std::snprintf(tail, sizeof tail, "%03u\n", sum % 256);
    return frame + tail;
}

TEST(FluidicsReplyForms, P6000) {
    // As the link takes it: one byte, "#" or "!" and fifteen more.
    auto frame = [](std::string_view r) -> std::optional<Values> {
        // The acknowledgement has no fields, so a lone -1 stands for it; a frame always gives
        // three values.
        if (r == "#") return Values{-1};
        // P6000_CheckFrame gets a pointer without a length. A truncated copy must therefore be
        // turned away before the call, or the check would read past its end.
        if (r.size() < P6000_FRAME_BYTES || r[0] != '!') return std::nullopt;
        unsigned address = 0, command = 0;
        char data[8] = {};
        // A good frame is 1 here, unlike the parsers above, where 0 is success.
        if (P6000_CheckFrame(reinterpret_cast<const uint8_t*>(r.data()), &address, &command, data) != 1)
            return std::nullopt;
        return Values{double(address), double(command), double(P6000_FieldNumber(data, 6))};
    };
    // This pins the helper to a known command first. A wrong sum in the helper would otherwise
    // show up as failures of the driver.
    EXPECT_EQ(P6000Frame(5, 15, "      "), "!05015      220\n") << "the Part's run command";
    // The six data characters are compared as one number, so 101234 holds the status 1 and the
    // flow 01234 together, and leading blanks do not count. No entry lists undetectable damage,
    // because the sum has to reveal it.
    vtest::ExpectReplyForms("P6000 frames",
                            std::vector<Form>{
                                {P6000Frame(5, 4, "101234"), Values{5, 4, 101234}, "status 1, flow 123.4"},
                                {P6000Frame(30, 90, "  1523"), Values{30, 90, 1523}, "a pressure report of 15.23 MPa"},
                                {P6000Frame(5, 1, "     5"), Values{5, 1, 5}, "the pump's address"},
                                {"#", Values{-1}, "the acknowledgement"},
                            },
                            frame);
}

// ---- Valve actuators ------------------------------------------------------------------------------

TEST(FluidicsReplyForms, Vici) {
    auto position = [](int family) {
        return OnLine('\r', [family](const std::string& t) -> std::optional<Values> {
            // Both numbers start at -7, a value no valve reports, so the result shows what the
            // parser wrote. A numeric answer leaves the count at -7; a letter sets it to 2.
            int pos = -7, positions = -7;
            if (VICI_ParsePosition(t.c_str(), family, &pos, &positions) != 0) return std::nullopt;
            return Values{double(pos), double(positions)};
        });
    };
    const std::string skipped = "the reading skips the blanks in front of the position: its first digit turned blank "
                                "leaves another number";
    const CannotTell letter{Change::Replace, "", "the position is a letter or a number: A or B turned digit is a number",
                            ByteKind::Digit};
    // "05" needs no exception: without its 0 it is still 5, and without its 5 it is 0, which is no
    // position. "12" does: a lost digit leaves 1 or 2, and a blank in place of the 1 leaves 2. A
    // reads as position 1 and B as 2.
    vtest::ExpectReplyForms("VICI position",
                            std::vector<Form>{
                                {"Position is 05\r", Values{5, -7}, "the Part's edge case"},
                                {"Position is 12\r", Values{12, -7}, "two digits",
                                 {{Change::Drop, "12", kWidth}, {Change::Replace, "1", skipped, ByteKind::Blank}}},
                                {"Position is B\r", Values{2, 2}, "a two-position valve, the Part's edge case",
                                 {{Change::Replace, "B", letter.reason, ByteKind::Digit}}},
                                {"CP07\r", Values{7, -7}, "the short answer, the Part's edge case"},
                                {"CP12\r", Values{12, -7}, "two digits", {{Change::Drop, "12", kWidth}}},
                                {"CPA\r", Values{1, 2}, "a two-position valve",
                                 {{Change::Replace, "A", letter.reason, ByteKind::Digit}}},
                            },
                            position(VICI_FAMILY_IPD));
    // For this family the answer is the bare position without any words in front, so the family
    // has to be passed to the parser.
    vtest::ExpectReplyForms("VICI C5x position",
                            std::vector<Form>{
                                {"12\r", Values{12, -7}, "the number alone", {{Change::Drop, "12", kWidth}}},
                                {"B\r", Values{2, 2}, "a two-position valve", {letter}},
                            },
                            position(VICI_FAMILY_C5X));
    // No exception is needed for 10: losing either digit leaves 0 or 1, and neither is a valid
    // count.
    vtest::ExpectReplyForms("VICI positions",
                            std::vector<Form>{
                                {"NP = 10\r", Values{10}, "the spaced answer: no valve has 0 or 1 positions"},
                                {"NP10\r", Values{10}, "the short answer"},
                                {"E2 NP\r", Values{2}, "a module without the command: two positions"},
                            },
                            OnLine('\r', [](const std::string& t) -> std::optional<Values> {
                                int n = -7;
                                if (VICI_ParseCount(t.c_str(), &n) != 0) return std::nullopt;
                                return Values{double(n)};
                            }));
    // A configuration text without a count of 2..12 ports in front of its
    // "-port," is a two-position valve, as the Part reads it; the position
    // read that follows and the initiation's check of "Total positions" tell
    // a valve taken for the wrong one.
    const std::string twoWay =
        "a configuration without a multi-position count of 2..12 ports reads as a two-position valve";
    // If the 0 of "10-port," is lost, the count is 1 and lies outside 2 to 12, so the text reads
    // as two positions with success instead of failing. The same goes for a damaged word in that
    // phrase.
    vtest::ExpectReplyForms("VICI configuration",
                            std::vector<Form>{
                                {"C55 multi-position 10-port, ver 2.1\r", Values{10}, "ten ports, the Part's edge case",
                                 {{Change::Drop, "multi-position 10-port,", twoWay},
                                  {Change::Replace, "multi-position 10-port,", twoWay}}},
                                {"C55 two-position\r", Values{2}, "two positions"},
                            },
                            OnLine('\r', [](const std::string& t) -> std::optional<Values> {
                                int n = -7;
                                if (VICI_ParseConfiguration(t.c_str(), &n) != 0) return std::nullopt;
                                return Values{double(n)};
                            }));
}

// ---- Modbus CPC systems ---------------------------------------------------------------------------

// The Modbus CRC-16 (polynomial 0xA001 reflected, start 0xFFFF), sent low
// byte first behind the frame.
std::string ModbusSealed(std::string frame) {
    // The frame is taken by value, so the caller's bytes stay as they are and the sealed copy is
    // returned.
    uint16_t crc = 0xFFFF;
    for (unsigned char b : frame) {
        crc ^= b;
        // Each of the eight steps shifts out the lowest bit and applies the polynomial only if
        // that bit was 1.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    frame += char(crc & 0xFF);
    frame += char(crc >> 8);
    return frame;
}

TEST(FluidicsReplyForms, CpcModbus) {
    // The helper is checked against a known request before its frames are used to judge the
    // driver. The length 6 is given explicitly, because the zero bytes would end a plain literal
    // early.
    EXPECT_EQ(ModbusSealed(std::string("\x01\x03\x00\x00\x00\x01", 6)).substr(6), "\x84\x0A")
        << "the CRC of a well-known request";
    // A reply is judged against the request it answers, so the three requests are built first. The
    // readers below keep only pointers to these buffers, which must stay alive and unchanged
    // through the loop.
    unsigned char read[MBM_MAX_FRAME], one[MBM_MAX_FRAME], many[MBM_MAX_FRAME];
    MBM_BuildRead(1, 0x2100, 2, read);
    MBM_BuildWriteOne(1, 0x2001, 0x0682, one);
    const uint16_t values[2] = {0x0102, 0x0304};
    MBM_BuildWriteMany(1, 0x0200, 2, values, many);
    // Both dialects have to accept the same good replies and reject the same damaged ones.
    for (MBM_Dialect dialect : {MBM_LINK, MBM_PORT}) {
        SCOPED_TRACE(dialect == MBM_LINK ? "the ICPC's dialect" : "the FCPC-A's dialect");
        // With registers 0 the request was a write: there is nothing to compare but success, which
        // a single 0 stands for.
        auto reply = [dialect](const unsigned char* request, int registers) {
            // These replies are binary and may hold any byte value, a CR included, so they are
            // passed with their length and not cut at a terminator as OnLine does.
            return [=](std::string_view r) -> std::optional<Values> {
                uint16_t got[2] = {};
                if (MBM_CheckReply(dialect, request, reinterpret_cast<const unsigned char*>(r.data()),
                                   uint32_t(r.size()), got) != 0)
                    return std::nullopt;
                return registers ? Values(got, got + registers) : Values{0};
            };
        };
        // After unit 1 and function 3 comes the byte count 4, then each register high byte first:
        // 12 34 is 0x1234. The CRC tells all damage, so no exceptions are listed.
        vtest::ExpectReplyForms("CPC read",
                                std::vector<Form>{{ModbusSealed(std::string("\x01\x03\x04\x12\x34\xAB\xCD", 7)),
                                                   Values{0x1234, 0xABCD}, "two registers"}},
                                reply(read, 2));
        // A good answer to this write repeats the request byte for byte: register 0x2001 and value
        // 0x0682.
        vtest::ExpectReplyForms("CPC write of one register",
                                std::vector<Form>{{ModbusSealed(std::string("\x01\x06\x20\x01\x06\x82", 6)), Values{0},
                                                   "the echo"}},
                                reply(one, 0));
        // The answer names only the first register, 0x0200, and the count 2. The values written do
        // not come back.
        vtest::ExpectReplyForms("CPC write of registers",
                                std::vector<Form>{{ModbusSealed(std::string("\x01\x10\x02\x00\x00\x02", 6)), Values{0},
                                                   "the first register and the count"}},
                                reply(many, 0));
    }
}

// ---- Autosampler ----------------------------------------------------------------------------------

// "$", then the bytes as two upper-case hexadecimal digits each: the
// command, two zeros, the status word low byte first, L = 2n + 16 high byte
// first, the data, and the XOR of those characters; CR.
std::string Ht3x0lReply(uint8_t command, uint16_t status, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {command, 0, 0, uint8_t(status & 0xFF), uint8_t(status >> 8)};
    // The length counts characters, without the "$" and the CR: seven header bytes and the check
    // byte take 16 digits, and each data byte takes two. Ten data bytes give 36, sent as 0024.
    const unsigned length = 2 * unsigned(data.size()) + 16;
    bytes.push_back(uint8_t(length >> 8));
    bytes.push_back(uint8_t(length & 0xFF));
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::string body;
    char pair[4];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        body += pair;
    }
    // The check runs over the hexadecimal characters and not over the bytes they stand for, and
    // the "$" is left out.
    uint8_t sum = 0;
    for (unsigned char c : body) sum ^= c;
    std::snprintf(pair, sizeof pair, "%02X", sum);
    return "$" + body + pair + "\r";
}

TEST(FluidicsReplyForms, Ht3x0l) {
    auto reply = [](uint8_t command) {
        return OnLine('\r', [command](const std::string& t) -> std::optional<Values> {
            uint8_t out[512] = {};
            uint16_t status = 0;
            int length = 0;
            // The command is passed in so that the answer to another command is rejected.
            if (HT3X0L_DecodeReply(t.c_str(), command, out, sizeof out, &status, &length) != 0) return std::nullopt;
            Values v = {double(status), double(length)};
            // The decoded bytes start with the seven header bytes, so the data begins at index 7.
            // The length returned counts the data bytes only.
            for (int i = 0; i < length; ++i) v.push_back(out[7 + i]);
            return v;
        });
    };
    const std::vector<uint8_t> status = {0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> config = {2, 40, 1, 0, 5, 30, 0, 0, 1, 0, 0, 0, 0, 0};
    // The expected values are built in the order the reader returns them: status word, number of
    // data bytes, then the data.
    auto values = [](uint16_t word, const std::vector<uint8_t>& data) {
        Values v = {double(word), double(data.size())};
        v.insert(v.end(), data.begin(), data.end());
        return v;
    };
    // The status word 0x0123 travels low byte first, as 23 01. Nothing is listed as undetectable,
    // because the length and the check together must reveal a lost or garbled character.
    vtest::ExpectReplyForms("HT3X0L status",
                            std::vector<Form>{{Ht3x0lReply(0x01, 0x0123, status), values(0x0123, status),
                                               "a status word and ten data bytes"}},
                            reply(0x01));
    // The same reader takes another command and another length: fourteen data bytes make L 44, or
    // 002C.
    vtest::ExpectReplyForms("HT3X0L configuration",
                            std::vector<Form>{{Ht3x0lReply(0x11, 0x0000, config), values(0, config),
                                               "fourteen configuration bytes"}},
                            reply(0x11));
}

}  // namespace fluidics_reply_forms
