// The reply classification, the number replies and the identification list,
// without a line.
#include "drivers/dollar/dollar_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "devices/device_context.h"

namespace {

// One reply with the way it is to be read. The results are 0 for a value, 1 for a refusal and 2
// for text that is no valid reply of that kind.
struct ParseCase {
    const char* reply;
    DollarKind kind;
    double scale;
    int result;
    double value;  // when result is 0
};

TEST(DollarReplies, NumbersSwitchesAndControlByKind) {
    // Some replies depend on the kind: a bare "$" is zero as a measured value but invalid as
    // hexadecimal, and "$RNG" is a refusal only for a measured value. Decimal numbers must fit a
    // signed 32-bit integer, so -2147483648 passes and 2147483648 does not. The scale multiplies
    // the number: 999 at 0.1 gives 99.9.
    const ParseCase cases[] = {
        {"$12345", DOLK_MEASURED, 0.001, 0, 12.345},
        {"$-20", DOLK_MEASURED, 0.001, 0, -0.02},
        {"$", DOLK_MEASURED, 0.001, 0, 0},
        {"$RNG", DOLK_MEASURED, 0.001, 1, 0},
        {"$RNG", DOLK_NUMBER, 1, 2, 0},  // only measured values are refused by it; it is no number
        {"$N", DOLK_NUMBER, 1, 1, 0},
        {"$N", DOLK_SWITCH, 1, 1, 0},
        // The whole text after "$" is the number: letters, a blank in front
        // or a tail behind the digits make no reading.
        {"$ABC", DOLK_NUMBER, 1, 2, 0},
        {"$ 42", DOLK_NUMBER, 1, 2, 0},
        {"$42x", DOLK_NUMBER, 1, 2, 0},
        {"$4 2", DOLK_NUMBER, 1, 2, 0},
        {"$-", DOLK_NUMBER, 1, 2, 0},
        {"$+7", DOLK_NUMBER, 1, 0, 7},
        {"$999", DOLK_MEASURED, 0.1, 0, 99.9},
        {"X12", DOLK_NUMBER, 1, 2, 0},
        {"", DOLK_NUMBER, 1, 2, 0},
        {"$99999999999999999999", DOLK_NUMBER, 1, 2, 0},  // past 32 bits
        {"$-2147483648", DOLK_NUMBER, 1, 0, -2147483648.0},
        {"$2147483648", DOLK_NUMBER, 1, 2, 0},
        {"$1F", DOLK_HEX, 1, 0, 31},
        {"$ff", DOLK_HEX, 1, 0, 255},
        {"1F", DOLK_HEX, 1, 2, 0},
        {"$1FX", DOLK_HEX, 1, 2, 0},
        {"$", DOLK_HEX, 1, 2, 0},
        {"$ON", DOLK_SWITCH, 1, 0, 1},
        {"$OFF", DOLK_SWITCH, 1, 0, 0},
        {"$ON ", DOLK_SWITCH, 1, 2, 0},
        {"$on", DOLK_SWITCH, 1, 2, 0},
        {"$R232", DOLK_CONTROL, 1, 0, 1},
        {"$KEYB", DOLK_CONTROL, 1, 0, 0},
        {"$KEYBOARD", DOLK_CONTROL, 1, 2, 0},
        {"$1", DOLK_CONTROL, 1, 2, 0},
    };
    for (const ParseCase& c : cases) {
        // No case yields -777, so finding it afterwards proves that a failed parse left the
        // caller's variable alone.
        double value = -777;
        EXPECT_EQ(DOL_ParseReply(c.reply, c.kind, c.scale, &value), c.result) << c.reply;
        if (c.result == 0) EXPECT_NEAR(value, c.value, 1e-9) << c.reply;
        else EXPECT_EQ(value, -777) << c.reply << ": the value stays";
    }
}

// Only the exact texts "$Y" and "$N" count as yes and no. Anything longer or shorter is 2, and so
// is a null pointer.
TEST(DollarReplies, ClassificationOverTheWholeText) {
    EXPECT_EQ(DOL_Classify("$Y"), 0);
    EXPECT_EQ(DOL_Classify("$N"), 1);
    EXPECT_EQ(DOL_Classify("$YES"), 2);
    EXPECT_EQ(DOL_Classify("$NO"), 2);
    EXPECT_EQ(DOL_Classify("$"), 2);
    EXPECT_EQ(DOL_Classify(""), 2);
    EXPECT_EQ(DOL_Classify(nullptr), 2);
}

// Splits a list of zero-terminated strings that ends at an empty one. For "ZELM" and "A" the
// position goes from 0 to 5 to 7, where the closing zero stops it. An empty field would therefore
// hide those behind it. The size bounds where a field may start.
std::vector<std::wstring> Fields(const wchar_t* list, size_t size) {
    std::vector<std::wstring> out;
    size_t at = 0;
    while (at < size && list[at]) {
        std::wstring f(list + at);
        out.push_back(f);
        at += f.size() + 1;
    }
    return out;
}

TEST(DollarIdentification, FieldsOfTheReply) {
    // Dashes separate the fields, blanks do not: in "$ZELM SW2.0 SN77" the version runs on to the
    // end as "2.0 SN77", while the serial number is still found by its "SN". The name in front may
    // have a character before it, as "#$ZELM-X" shows; the first field then keeps the dollar sign.
    struct Case {
        const char* reply;
        std::vector<std::wstring> fields;
    } cases[] = {
        {"$ZELM-A-SW1.2-SN0815", {L"ZELM", L"A", L"1.2", L"0815"}},
        {"$ZELM", {L"ZELM", L"n/a", L"n/a", L"n/a"}},
        {"$ZELM-B", {L"ZELM", L"B", L"n/a", L"n/a"}},
        {"$ZELM SW2.0 SN77", {L"ZELM", L"n/a", L"2.0 SN77", L"77"}},
        {"#$ZELM-X", {L"$ZELM", L"X", L"n/a", L"n/a"}},
        {"$ZELM--SW2-SN", {L"ZELM", L"n/a", L"2", L"n/a"}},  // empty fields would end the list
    };
    for (const Case& c : cases) {
        wchar_t list[DEV_ID_LEN];
        ASSERT_EQ(DOL_BuildIdList(c.reply, "$ZELM", L"ZELM", list, DEV_ID_LEN), 1) << c.reply;
        EXPECT_EQ(Fields(list, DEV_ID_LEN), c.fields) << c.reply;
    }
    wchar_t list[DEV_ID_LEN];
    // Dirtied first, so the zeros below show that a foreign reply empties the list and does not
    // merely leave it as it was.
    list[0] = L'x';
    EXPECT_EQ(DOL_BuildIdList("$VORNATIN-A", "$ZELM", L"ZELM", list, DEV_ID_LEN), 0);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 0);
}

TEST(DollarIdentification, LongRepliesAreCutToTheListWithBothTerminators) {
    // The pieces add up to 1012 characters, meant to be more than the list can hold.
    const std::string reply = "$ZELM-" + std::string(300, 'A') + "-SW" + std::string(200, '1') + "-SN" +
                              std::string(500, '9');
    // The four extra characters lie behind the size passed to the call; filled with a marker, they
    // reveal a write past the end.
    wchar_t list[DEV_ID_LEN + 4];
    for (wchar_t& c : list) c = L'#';
    ASSERT_EQ(DOL_BuildIdList(reply.c_str(), "$ZELM", L"ZELM", list, DEV_ID_LEN), 1);
    // Two zeros are needed at the end: one closes the last field that was cut, the other closes
    // the list.
    EXPECT_EQ(list[DEV_ID_LEN - 1], 0);
    EXPECT_EQ(list[DEV_ID_LEN - 2], 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list[DEV_ID_LEN + i], L'#') << "nothing written past the list";
    const auto fields = Fields(list, DEV_ID_LEN);
    // Where the cut falls among the later fields is left open; only the name in front must survive
    // whole.
    ASSERT_GE(fields.size(), 2u);
    EXPECT_EQ(fields[0], L"ZELM");
}

}  // namespace
