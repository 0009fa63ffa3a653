// Every reply form the mixing unit sends to a read, read whole or not at all:
// each form reads as it should, and each copy of it cut, with a byte dropped
// or a byte replaced by a character of another kind reads the same or fails,
// never another value with success. What a form cannot tell is listed with
// the reason (support/reply_forms.h prints it).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/virtual/mixing_unit.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace mixing_reply_forms {

using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;

const std::string kWidth = "the number has no fixed width: a digit lost leaves another number";
const std::string kHex = "a hexadecimal digit garbled into another: the letter E and the digit 7 are digits too";

// The reply up to its LF (taken off by the line), read for record index.
auto Read(int index) {
    return [index](std::string_view r) -> std::optional<Values> {
        const auto line = vtest::LineOf(r, '\n');
        uint32_t value = 0;
        if (!line || KRM_DecodeReply(index, line->c_str(), &value) != 0) return std::nullopt;
        return Values{double(value)};
    };
}

TEST(MixingReplyForms, Valves) {
    vtest::ExpectReplyForms("KORMEL valve 1",
                            std::vector<Form>{
                                {"P1rC\n", Values{3}, "port C is 3"},
                                {"P1rA\n", Values{1}, "port A is 1"},
                                {"P1rERR\n", std::nullopt, "refused"},
                                {"P1rCX\n", std::nullopt, "a letter and more: not the unit's answer"},
                            },
                            Read(KRM_VALVE1));
    vtest::ExpectReplyForms("KORMEL valve 2",
                            std::vector<Form>{
                                {"P2r07\n", Values{7}, "port 7", {{Change::Drop, "07", kWidth}}},
                                {"P2r12\n", Values{12}, "port 12", {{Change::Drop, "12", kWidth}}},
                                {"P2rERR\n", std::nullopt, "refused"},
                            },
                            Read(KRM_VALVE2));
}

TEST(MixingReplyForms, OutputsAndStatus) {
    vtest::ExpectReplyForms("KORMEL outputs",
                            std::vector<Form>{
                                {"OXrTF\n", Values{1}, "output 1 on"},
                                {"OXrFT\n", Values{2}, "output 2 on"},
                                {"OXrFF\n", Values{0}, "both off"},
                                {"OXrTFT\n", std::nullopt, "three outputs: not the unit's answer"},
                            },
                            Read(KRM_OUTPUTS));
    vtest::ExpectReplyForms("KORMEL status",
                            std::vector<Form>{
                                {"STr80\n", Values{0x80}, "factory calibration, the Part's edge case",
                                 {{Change::Drop, "80", kWidth}, {Change::Replace, "80", kHex, ByteKind::Letter}}},
                                {"STr35\n", Values{0x35}, "mode 3, the Part's edge case",
                                 {{Change::Drop, "35", kWidth}, {Change::Replace, "35", kHex, ByteKind::Letter}}},
                                {"STr0\n", Values{0}, "normal", {{Change::Replace, "0", kHex, ByteKind::Letter}}},
                            },
                            Read(KRM_STATUS));
}

TEST(MixingReplyForms, PortLimits) {
    // Valve 1's ports are the letter (at most 4), valve 2's the number (at
    // most 12): a letter or a number past them counts as the most.
    vtest::ExpectReplyForms("KORMEL port limits",
                            std::vector<Form>{
                                {"PLrC6\n", Values{3 + 256 * 6}, "three and six ports"},
                                {"PLrD10\n", Values{4 + 256 * 10}, "four and ten ports",
                                 {{Change::Drop, "10", kWidth}}},
                                {"PLrE20\n", Values{4 + 256 * 12}, "E and 20: 4 and 12, the Part's edge case",
                                 {{Change::Drop, "20", kWidth}}},
                                {"PLr6\n", std::nullopt, "no letter: not a port count"},
                            },
                            Read(KRM_PORTSHI));
}

}  // namespace mixing_reply_forms
