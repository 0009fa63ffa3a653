// Property values as text: every value type and presentation kind, the
// display conversion, labels, number lists, list items, and the info and
// table descriptors of binary blocks including malformed ones.
#include "devices/property_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_params.h"
#include "devices/triggers.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Everything not passed in stays zero, so the unit is empty and the display conversion is not
// valid. The guid pointer carries the item list or the descriptor, depending on the kind, and is
// borrowed from the caller.
ParamRecord Rec(uint32_t type, uint32_t kind = 0, const wchar_t* guid = nullptr, uint32_t flags = 0) {
    ParamRecord r{};
    r.type = type;
    r.guit = kind;
    r.guid = guid;
    r.flags = flags;
    return r;
}

// Also used for DVT_BOOL and DVT_INT records, which works because the value members share their
// storage.
ParamValue U(uint32_t u) {
    ParamValue v{};
    v.u = u;
    return v;
}

ParamValue D(double d) {
    ParamValue v{};
    v.d = d;
    return v;
}

// The value only points into the vector, so the vector must live, and must not be resized, until
// the formatting is done. The const_cast merely fits the field's type.
ParamValue Block(const Bytes& bytes) {
    ParamValue v{};
    v.blob.len = static_cast<uint32_t>(bytes.size());
    v.blob.data = const_cast<unsigned char*>(bytes.data());
    return v;
}

// The length is in bytes and includes the terminator: with a four-byte wchar_t, "abc" gives 16. A
// literal passed here makes a temporary string that dies at the end of the full expression, so the
// value has to be consumed in that same expression.
ParamValue Text(const std::wstring& text) {
    ParamValue v{};
    v.blob.len = static_cast<uint32_t>((text.size() + 1) * sizeof(wchar_t));
    v.blob.data = const_cast<wchar_t*>(text.c_str());
    return v;
}

// Turns a null result into a visible marker, so that a refused format cannot be mistaken for an
// empty text, and copies the text before another call is made.
std::wstring Value(const ParamRecord& rec, const ParamValue& v) {
    const wchar_t* t = DEV_FormatValue(&rec, &v);
    return t ? std::wstring(t) : std::wstring(L"<null>");
}

std::wstring Typed(const ParamRecord& rec, const ParamValue& v, int translate = 1) {
    // The filler leaves no zero in the buffer beforehand, so the terminator found on return was
    // written by the formatter.
    std::vector<wchar_t> buf(DEV_VALUE_TEXT_LEN, L'#');
    EXPECT_EQ(DEV_FormatTypedValue(buf.data(), &rec, &v, translate), 1);
    return buf.data();
}

// ---- Values by type ----------------------------------------------------------------

TEST(FormatTypedValue, EveryType) {
    struct Case {
        ParamRecord rec;
        ParamValue val;
        const wchar_t* text;
    };
    // These three need members that U does not set: the full 64 bits, or a negative int.
    ParamValue i64{}, u64{}, neg{};
    i64.i64 = -1234567890123LL;
    u64.u64 = UINT64_MAX;
    neg.i = -5;
    // Up to 5 decimals are printed in fixed form; 6 and 15 switch to the general form, which gives
    // 1.23457 and 1e-05. 2.5 without decimals becomes 2, because printf rounds an exact half to
    // the even digit. Types the formatter does not know give an empty text, not a failure.
    const Case cases[] = {
        {Rec(DVT_BOOL), U(0), L"Off"},
        {Rec(DVT_BOOL), U(7), L"On"},
        {Rec(DVT_INT), neg, L"-5"},
        {Rec(DVT_UINT), U(4000000000u), L"4000000000"},
        {Rec(DVT_HEX), U(255), L"255"},
        {Rec(DVT_DOUBLE, 0, nullptr, DPF_MAKEDECIMALS(2)), D(1.23456), L"1.23"},
        {Rec(DVT_DOUBLE, 0, nullptr, DPF_MAKEDECIMALS(0)), D(2.5), L"2"},
        {Rec(DVT_DOUBLE, 0, nullptr, DPF_MAKEDECIMALS(5)), D(0.1), L"0.10000"},
        {Rec(DVT_DOUBLE, 0, nullptr, DPF_MAKEDECIMALS(6)), D(1.23456789), L"1.23457"},
        {Rec(DVT_DOUBLE, 0, nullptr, DPF_MAKEDECIMALS(15)), D(1e-5), L"1e-05"},
        {Rec(DVT_INT64), i64, L"-1234567890123"},
        {Rec(DVT_UINT64), u64, L"18446744073709551615"},
        {Rec(9), U(1), L""},
        {Rec(200), U(1), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Typed(c.rec, c.val), c.text);
        // Kinds without a text form of their own fall back to the type.
        ParamRecord spin = c.rec;
        spin.guit = DPK_SPIN;
        EXPECT_EQ(Value(spin, c.val), c.text);
    }
}

TEST(FormatTypedValue, BlocksAndTexts) {
    Bytes forty(40), four{1, 2, 3, 4};
    // Rising byte values make the order and the cutting point of the dump visible.
    for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<unsigned char>(i);
    std::wstring hex32;
    // Builds the expected dump of the first 32 bytes, from 00 to 1F. Longer blocks end in "..."
    // and are followed by the full length, here 40. The small buffer fits two digits and the
    // terminator.
    for (int i = 0; i < 32; ++i) {
        wchar_t b[3];
        std::swprintf(b, 3, L"%02X", i);
        hex32 += b;
    }
    EXPECT_EQ(Typed(Rec(DVT_BLOB), Block(forty)), L" '" + hex32 + L"...' (40)");
    EXPECT_EQ(Typed(Rec(DVT_BLOB), Block(four)), L" '01020304'");
    // An empty block gives no text at all, whereas an empty text below still shows its pair of
    // quotes.
    EXPECT_EQ(Typed(Rec(DVT_BLOB), ParamValue{}), L"");
    EXPECT_EQ(Typed(Rec(DVT_TEXT), Text(L"abc")), L"'abc'");
    EXPECT_EQ(Typed(Rec(DVT_TEXT), ParamValue{}), L"''");
    // A stored length shorter than the text bounds what is read.
    const std::wstring unterminated = L"abcdef";
    ParamValue cut{};
    // The length covers three characters while the string goes on with "def", so a reader that
    // looked only for the terminator would show too much.
    cut.blob.len = 3 * sizeof(wchar_t);
    cut.blob.data = const_cast<wchar_t*>(unterminated.c_str());
    EXPECT_EQ(Typed(Rec(DVT_TEXT), cut), L"'abc'");
    // A text longer than the value buffer is cut to fit it.
    const std::wstring huge(40000, L'x');
    const std::wstring shown = Typed(Rec(DVT_TEXT), Text(huge));
    // The cut leaves room for both the closing quote and the terminator, so even a shortened text
    // stays quoted.
    EXPECT_EQ(shown.size(), size_t(DEV_VALUE_TEXT_LEN - 1));
    EXPECT_EQ(shown.back(), L'\'');
}

TEST(FormatTypedValue, NullArguments) {
    wchar_t buf[8];
    ParamRecord r = Rec(DVT_INT);
    ParamValue v{};
    EXPECT_EQ(DEV_FormatTypedValue(nullptr, &r, &v, 1), 0);
    EXPECT_EQ(DEV_FormatTypedValue(buf, nullptr, &v, 1), 0);
    EXPECT_EQ(DEV_FormatTypedValueChecked(buf, &r, nullptr, 1), 0);
    EXPECT_EQ(DEV_FormatValue(nullptr, &v), nullptr);
    EXPECT_EQ(DEV_FormatValue(&r, nullptr), nullptr);
    EXPECT_EQ(DEV_FormatParamValue(nullptr), nullptr);
}

// ---- Display conversion ----------------------------------------------------------------

ParamRecord Converted(double factor, double offset, int shift, const wchar_t* unit, uint32_t decimals = 1) {
    ParamRecord r = Rec(DVT_DOUBLE, 0, nullptr, DPF_MAKEDECIMALS(decimals));
    // The record's own unit is an array inside it, whereas the conversion's unit is a pointer that
    // must stay valid as long as the record is used.
    std::wcscpy(r.unit, L"ml");
    r.conversion.valid = 1;
    r.conversion.factor = factor;
    r.conversion.offset = offset;
    r.conversion.shift = shift;
    r.conversion.unit = unit;
    return r;
}

TEST(DisplayConversion, ScaleBothWaysOnlyForValidDoubles) {
    ParamRecord r = Converted(1.8, 32, 0, L"F");
    double v = 100;
    EXPECT_EQ(DEV_ScaleToDisplay(&r, &v), 1);
    // To display is value times factor plus offset: 100 * 1.8 + 32 = 212. The way back subtracts
    // first and then divides: (212 - 32) / 1.8 = 100.
    EXPECT_DOUBLE_EQ(v, 212);
    EXPECT_EQ(DEV_ScaleFromDisplay(&r, &v), 1);
    EXPECT_DOUBLE_EQ(v, 100);

    ParamRecord off = r;
    off.conversion.valid = 0;
    ParamRecord integer = r;
    integer.type = DVT_INT;
    // Either a conversion not marked valid or a type other than double is enough to refuse. The
    // value is set anew each round, so the 3 read at the end shows that neither call touched it.
    for (ParamRecord* p : {&off, &integer}) {
        v = 3;
        EXPECT_EQ(DEV_ScaleToDisplay(p, &v), 0);
        EXPECT_EQ(DEV_ScaleFromDisplay(p, &v), 0);
        EXPECT_EQ(v, 3);
    }
    EXPECT_EQ(DEV_ScaleToDisplay(nullptr, &v), 0);
    EXPECT_EQ(DEV_ScaleToDisplay(&r, nullptr), 0);
    // A factor of 0 cannot be undone by division, so the way back is refused and the value stays
    // as it was.
    ParamRecord zero = Converted(0, 1, 0, L"x");
    v = 5;
    EXPECT_EQ(DEV_ScaleFromDisplay(&zero, &v), 0);
    EXPECT_EQ(v, 5);
}

TEST(DisplayConversion, DecimalsAndUnit) {
    ParamRecord r = Converted(1000, 0, -3, L"ul");
    int d = 2;
    EXPECT_EQ(DEV_AdjustDecimals(&r, &d), 1);
    // The shift is added to the decimals and the sum is held between 0 and 5: 2 - 3 = -1 becomes
    // 0, and below 1 + 9 = 10 becomes 5.
    EXPECT_EQ(d, 0);
    r.conversion.shift = 9;
    d = 1;
    EXPECT_EQ(DEV_AdjustDecimals(&r, &d), 1);
    EXPECT_EQ(d, 5);
    r.conversion.valid = 0;
    d = 1;
    EXPECT_EQ(DEV_AdjustDecimals(&r, &d), 0);
    EXPECT_EQ(d, 1);
    EXPECT_STREQ(DEV_GetDisplayUnit(&r), L"ml");
    r.conversion.valid = 1;
    EXPECT_STREQ(DEV_GetDisplayUnit(&r), L"ul");
    // Once the conversion is valid its unit counts even when missing: the result is empty and does
    // not fall back to "ml", which would be wrong for a converted number.
    r.conversion.unit = nullptr;
    EXPECT_STREQ(DEV_GetDisplayUnit(&r), L"");
    EXPECT_EQ(DEV_GetDisplayUnit(nullptr), nullptr);
}

TEST(DisplayConversion, DoubleShownConvertedWithOwnDecimals) {
    ParamRecord r = Converted(1000, 0, -3, L"ul", 1);
    // 0.5 * 1000 is shown with the record's own single decimal. The shift of -3 plays no part
    // here, or the text would be "500".
    EXPECT_EQ(Value(r, D(0.5)), L"500.0");
    // This variant takes the value stored in the record itself instead of a separate one.
    r.val.d = 0.25;
    EXPECT_STREQ(DEV_FormatParamValue(&r), L"250.0");
}

// ---- Labels ------------------------------------------------------------------------------

TEST(ParamLabel, NameSuffixUnitColon) {
    ParamRecord r = Rec(DVT_DOUBLE);
    std::wcscpy(r.label, L"Flow");
    // The suffix brings its own leading space, since the label code joins name and suffix without
    // one. That is why the case with an emptied name further down begins with a blank.
    std::wcscpy(r.suf, L" A");
    std::wcscpy(r.unit, L"ml/min");
    wchar_t out[DEV_PARAM_LABEL_LEN];
    struct Case {
        int flags;
        const wchar_t* text;
    };
    for (const Case& c : {Case{0, L"Flow A"}, Case{DEV_LABEL_UNIT, L"Flow A [ml/min]"},
                          Case{DEV_LABEL_COLON, L"Flow A:"}, Case{DEV_LABEL_UNIT | DEV_LABEL_COLON, L"Flow A [ml/min]:"}}) {
        EXPECT_EQ(DEV_FormatParamLabel(&r, out, c.flags), 1);
        EXPECT_STREQ(out, c.text);
    }
    // A valid conversion replaces the unit in the brackets, so the label agrees with the converted
    // number shown beside it.
    r.conversion.valid = 1;
    r.conversion.unit = L"l/h";
    DEV_FormatParamLabel(&r, out, DEV_LABEL_UNIT);
    EXPECT_STREQ(out, L"Flow A [l/h]");
    r.conversion.unit = nullptr;  // a valid conversion without a unit name adds nothing
    DEV_FormatParamLabel(&r, out, DEV_LABEL_UNIT);
    EXPECT_STREQ(out, L"Flow A");
    r.label[0] = 0;
    r.conversion.valid = 0;
    DEV_FormatParamLabel(&r, out, DEV_LABEL_UNIT | DEV_LABEL_COLON);
    EXPECT_STREQ(out, L" A [ml/min]:");
    EXPECT_EQ(DEV_FormatParamName(&r, out), 1);
    EXPECT_STREQ(out, L" A");
    EXPECT_EQ(DEV_FormatParamLabel(nullptr, out, 0), 0);
    EXPECT_EQ(DEV_FormatParamLabel(&r, nullptr, 0), 0);
}

// ---- Values by kind ----------------------------------------------------------------------

const wchar_t kThree[] = L"a\0b\0c\0";
const wchar_t kWithGap[] = L"a\0\0";  // one item: bit 1 has no text
// The position is the switch state: item 0 is the text for off, item 1 the text for on.
const wchar_t kSwitch[] = L"Closed\0Open\0";

TEST(FormatValue, ListKinds) {
    struct Case {
        uint32_t kind;
        const wchar_t* list;
        uint32_t value;
        const wchar_t* text;
    };
    // Lists clamp the index to the last item and treat it as unsigned, so 0xFFFFFFFF also gives
    // "c". Bits name each set bit by its item and show the others in hex: 0b100101 has bits 0, 2
    // and 5, hence a, c and 0x20. Without any items the value falls back to its type, except that
    // a switch always reads On or Off.
    const Case cases[] = {
        {DPK_LIST, kThree, 1, L"b"},
        {DPK_LIST, kThree, 3, L"c"},  // past the last item: the last
        {DPK_LIST, kThree, 0xFFFFFFFFu, L"c"},
        {DPK_READOUT, kThree, 0, L"a"},
        {DPK_ONOFF, kThree, 2, L"c"},
        {DPK_LIST, L"", 2, L"2"},  // no items: by type
        {DPK_LIST, nullptr, 2, L"2"},
        {DPK_BITS, kThree, 0, L"---"},
        {DPK_BITS, kThree, 0b100101, L"a|c|0x20"},
        {DPK_BITS, kThree, 0x80000000u, L"0x80000000"},
        {DPK_BITS, kWithGap, 0b11, L"a|0x2"},
        {DPK_BITS, nullptr, 5, L"5"},
        {DPK_SWITCH, kSwitch, 1, L"Open"},
        {DPK_SWITCH, kSwitch, 0, L"Closed"},
        {DPK_SWITCH, nullptr, 3, L"On"},
        {DPK_SWITCH, L"", 0, L"Off"},
        {DPK_SWITCH, L"Closed\0", 1, L"On"},  // no item 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Value(Rec(DVT_UINT, c.kind, c.list), U(c.value)), c.text);
    }
}

// The second argument asks for short texts only, the third is the state. "Open" and "Shut" with
// four letters pass, while "Closed" with six is replaced by the plain "Off". An empty item is
// replaced in the same way.
TEST(SwitchText, ShortOnlyAndEmptyItems) {
    EXPECT_STREQ(DEV_SwitchText(kSwitch, 1, 1), L"Open");
    EXPECT_STREQ(DEV_SwitchText(L"Shut\0Open\0", 1, 1), L"Open");
    EXPECT_STREQ(DEV_SwitchText(L"Shut\0Open\0", 1, 0), L"Shut");
    EXPECT_STREQ(DEV_SwitchText(kSwitch, 1, 0), L"Off");
    EXPECT_STREQ(DEV_SwitchText(L"x\0\0", 0, 1), L"On");
}

TEST(FormatValue, RangesHexAndTriggers) {
    struct Case {
        ParamRecord rec;
        ParamValue val;
        const wchar_t* text;
    };
    // A range packs two unsigned 16-bit halves, so all bits set reads 65535 twice even for a
    // signed type. DPK_HEX prints the bytes in memory order, lowest first, and DPK_HEXREV prints
    // them highest first, as a number is written. For triggers the first argument picks the word
    // in parentheses (2 is up, 3 both) and the second the action.
    const Case cases[] = {
        {Rec(DVT_INT, DPK_RANGE), U(DPK_RANGE_MAKE(10, 20)), L"10--20"},
        {Rec(DVT_INT, DPK_RANGE), U(0xFFFFFFFFu), L"65535--65535"},
        {Rec(DVT_UINT, DPK_RANGE), U(DPK_RANGE_MAKE(0, 300)), L"0--300"},
        {Rec(DVT_UINT, DPK_HEX), U(0x12345678), L"78563412h"},
        {Rec(DVT_UINT, DPK_HEXREV), U(0x12345678), L"12345678h"},
        {Rec(DVT_DOUBLE, DPK_HEX), D(1.0), L"000000000000F03Fh"},
        {Rec(DVT_DOUBLE, DPK_HEXREV), D(1.0), L"3FF0000000000000h"},
        {Rec(DVT_UINT, DPK_TRIGGER), U(TRIGW_MAKE(2, 3, 0, 0)), L"stop (up)"},
        {Rec(DVT_UINT, DPK_TRIGGER), U(TRIGW_MAKE(0, 0, 0, 0)), L"none (down)"},
        {Rec(DVT_UINT, DPK_TRIGGER), U(TRIGW_MAKE(1, 5, 0, 0)), L"C/W (down)"},
        {Rec(DVT_UINT, DPK_TRIGGER), U(TRIGW_MAKE(3, 8, 0, 0)), L"crit. stop (both)"},
        {Rec(DVT_UINT, DPK_TRIGGER), U(TRIGW_MAKE(15, 14, 255, 15)), L"next (both)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Value(c.rec, c.val), c.text);
    }
    // The 64-bit types dump all eight bytes, so no leading zero digit may be dropped.
    ParamValue big{};
    big.u64 = 0x0102030405060708ULL;
    EXPECT_EQ(Value(Rec(DVT_UINT64, DPK_HEX), big), L"0807060504030201h");
    EXPECT_EQ(Value(Rec(DVT_INT64, DPK_HEXREV), big), L"0102030405060708h");
}

TEST(FormatValue, HexOfBlocksAndTextsAsUtf16) {
    Bytes empty, hundred(100, 0xAB);
    EXPECT_EQ(Value(Rec(DVT_BLOB, DPK_HEX), Block(empty)), L"h");
    std::wstring eighty;
    for (int i = 0; i < 80; ++i) eighty += L"AB";
    // At most 80 bytes are dumped, and unlike the typed form nothing marks the cut. An empty block
    // leaves just the closing "h".
    EXPECT_EQ(Value(Rec(DVT_BLOB, DPK_HEX), Block(hundred)), eighty + L"h");
    Bytes three{1, 2, 3};
    EXPECT_EQ(Value(Rec(DVT_BLOB, DPK_HEXREV), Block(three)), L"030201h");
    // Texts show the bytes the device and the Windows program have: UTF-16LE
    // with the terminator.
    EXPECT_EQ(Value(Rec(DVT_TEXT, DPK_HEX), Text(L"Ab")), L"410062000000h");
    // The reversal works on single bytes and not on characters: 41 00 62 00 00 00 becomes 00 00 00
    // 62 00 41, with the terminator in front.
    EXPECT_EQ(Value(Rec(DVT_TEXT, DPK_HEXREV), Text(L"Ab")), L"000000620041h");
    // A character beyond the 16-bit range is first split into the surrogates D83D and DE00, each
    // then stored low byte first.
    EXPECT_EQ(Value(Rec(DVT_TEXT, DPK_HEX), Text(L"\U0001F600")), L"3DD800DE0000h");
    EXPECT_EQ(Value(Rec(DVT_TEXT, DPK_HEX), ParamValue{}), L"h");
    const std::wstring longText(60, L'z');  // 122 bytes as UTF-16: 80 shown
    EXPECT_EQ(Value(Rec(DVT_TEXT, DPK_HEX), Text(longText)).size(), 161u);

    // Room for the longest dump: 80 bytes as 160 digits, the "h" and the terminator.
    wchar_t out[162];
    ParamRecord r = Rec(DVT_UINT);
    ParamValue v = U(0xA1B2);
    // The last argument selects the highest byte first. In memory order the same value would read
    // B2A10000h.
    EXPECT_EQ(DEV_FormatHexValue(out, &r, &v, 1), 1);
    EXPECT_STREQ(out, L"0000A1B2h");
    EXPECT_EQ(DEV_FormatHexValue(nullptr, &r, &v, 0), 0);
}

// ---- Number lists and list items ---------------------------------------------------------

std::vector<std::wstring> Items(const wchar_t* list) {
    std::vector<std::wstring> items;
    // Steps over each item and its terminator until an empty item ends the list, so an empty item
    // in the middle would hide everything after it. The list must not be null.
    for (const wchar_t* p = list; *p; p += std::wcslen(p) + 1) items.emplace_back(p);
    return items;
}

TEST(Lists, MultiStrLength) {
    EXPECT_EQ(DEV_MultiStrLength(nullptr), 0);
    EXPECT_EQ(DEV_MultiStrLength(L""), 1);
    // Counts characters including every terminator: three items of two characters and the final
    // null make 7. An empty list still has that one null, while a null pointer has length 0.
    EXPECT_EQ(DEV_MultiStrLength(kThree), 7);
    EXPECT_EQ(DEV_MultiStrLength(kSwitch), 13);
}

TEST(Lists, MakeNumberList) {
    wchar_t out[128];
    const int values[] = {50, 100, 0, 7};
    // A count of -1 reads up to the first zero in the array, so the 7 is never reached. 50 and 100
    // times 0.1 give "5" and "10", which take 2 + 3 + 1 = 6 characters in all.
    EXPECT_EQ(DEV_MakeNumberList(out, -1, values, 0.1), 0);
    EXPECT_EQ(Items(out), (std::vector<std::wstring>{L"5", L"10"}));
    EXPECT_EQ(DEV_MultiStrLength(out), 6);
    // With an explicit count a zero is an ordinary value and is listed.
    EXPECT_EQ(DEV_MakeNumberList(out, 4, values, 1), 0);
    EXPECT_EQ(Items(out), (std::vector<std::wstring>{L"50", L"100", L"0", L"7"}));
    // A terminator in first place must still leave a well-formed empty list behind, not an
    // untouched buffer.
    const int zeroFirst[] = {0, 5};
    EXPECT_EQ(DEV_MakeNumberList(out, -1, zeroFirst, 1), 0);
    EXPECT_EQ(DEV_MultiStrLength(out), 1);
    // Null values are accepted only because the count is 0. With a count of 2 the same pointer is
    // an error further down.
    EXPECT_EQ(DEV_MakeNumberList(out, 0, nullptr, 1), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(DEV_MakeNumberList(nullptr, 0, values, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_MakeNumberList(out, 2, nullptr, 1), ERROR_INVALID_HANDLE);
    // Only 0.0 ends the array; the negative number does not. Factor 2 turns 1e-6 into 2e-06.
    const double rates[] = {0.5, 1e-6, -1e300, 0.0};
    EXPECT_EQ(DEV_MakeNumberListF(out, -1, rates, 2), 0);
    EXPECT_EQ(Items(out), (std::vector<std::wstring>{L"1", L"2e-06", L"-2e+300"}));
}

TEST(Lists, FindListItem) {
    struct Case {
        const wchar_t* text;
        int length;
        int index;
        const wchar_t* item;  // null: not found
    };
    // A length of -1 means up to the terminator; otherwise the text ends early, so length 3 leaves
    // "a,b" and item 1 is "b". A negative index gives the first item. Empty items between or
    // beside separators are found with length 0, but an empty text has no items at all.
    const Case cases[] = {
        {L"a,bb,ccc", -1, 0, L"a"},  {L"a,bb,ccc", -1, 1, L"bb"}, {L"a,bb,ccc", -1, 2, L"ccc"},
        {L"a,bb,ccc", -1, 3, nullptr}, {L"a,bb,ccc", -1, -4, L"a"}, {L"a,bb,ccc", 4, 1, L"bb"},
        {L"a,bb,ccc", 3, 1, L"b"},   {L"a,bb,ccc", 2, 2, nullptr}, {L"", -1, 0, nullptr},
        {nullptr, -1, 0, nullptr},   {L",x", -1, 0, L""},          {L"x,", -1, 1, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        int len = -7;
        const wchar_t* p = DEV_FindListItem(c.text, c.length, L',', c.index, &len);
        if (!c.item) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        // The result points into the original text and is not terminated at the item's end, so the
        // length must be used to read it.
        EXPECT_EQ(std::wstring(p, static_cast<size_t>(len)), c.item);
    }
    EXPECT_NE(DEV_FindListItem(L"a;b", -1, L';', 1, nullptr), nullptr);
}

// ---- Info descriptors ---------------------------------------------------------------------

std::wstring InfoLine(const wchar_t* desc, const Bytes& block, bool rich = false) {
    StrBufW* buf = UTL_CreateStrBufW(nullptr);
    const int r = rich ? DEV_FormatInfoRtf(buf, desc, block.data(), static_cast<uint32_t>(block.size()))
                       : DEV_FormatInfoList(buf, desc, block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(r, 1);
    // The buffer may have no text yet, hence the null check. The copy has to be made before the
    // buffer is freed.
    std::wstring text = UTL_GetStrBufTextW(buf) ? UTL_GetStrBufTextW(buf) : L"";
    UTL_FreeStrBufW(buf);
    return text;
}

Bytes Device() {
    // Bytes not set below stay zero, which the tests rely on for the end of "D2 lamp" and for the
    // empty bit field at offset 2.
    Bytes b(80, 0);
    b[0] = 0xE7;  // 231
    b[4] = 192, b[5] = 168, b[6] = 1, b[7] = 10;
    b[8] = 'D', b[9] = '2', b[10] = ' ', b[11] = 'l', b[12] = 'a', b[13] = 'm', b[14] = 'p';
    b[16] = 0x00, b[17] = 0x1B, b[18] = 0x2C, b[19] = 0x3D, b[20] = 0x4E, b[21] = 0xFF;
    b[24] = 0x20, b[25] = 0x1C;  // 7200
    b[28] = 3;
    b[30] = 'A', b[32] = 'B', b[36] = 0x3D, b[37] = 0xD8, b[38] = 0x00, b[39] = 0xDE;  // "AB", U+1F600
    b[40] = 0xFF, b[41] = 0xFF;                                                        // -1 as i16
    // The floating-point fields go in by memcpy, which needs no alignment. They are stored in the
    // byte order of the host.
    const float f = 1.5f;
    std::memcpy(&b[44], &f, 4);
    const double d = 2.25;
    std::memcpy(&b[48], &d, 8);
    b[56] = 0x34, b[57] = 0x12;
    b[64] = 9;
    // The last two bytes of the block. Fields that start here and run over the end test the bounds
    // check.
    b[78] = 7, b[79] = 8;
    return b;
}

TEST(InfoDescriptor, FieldsAsDriversWriteThem) {
    const Bytes b = Device();
    Bytes temp{0xE7, 0x00};
    struct Case {
        const wchar_t* desc;
        const wchar_t* text;
    };
    // The parts are name, code, offset, scale, items and form, with x before a hex number. The
    // upper half of the code is a repeat count: x60000 reads six bytes, x30009 three 16-bit
    // characters. The raw value is divided by the scale, so 7200 with 3600 gives 2.0000, and the
    // scale also sets the decimals. Elements outside the block each show as "?", even after
    // readable ones: offset 78 with three bytes gives 7, 8, ?.
    const Case cases[] = {
        {L"|IP;2;4;1;;3", L"IP: 192.168.1.10"},
        {L"|Rev0;1;56;1;;4", L"Rev0: 0x1234"},
        {L"|Run_time[h;2;24;3600", L"Run_time: 2.0000 h"},
        {L"|Run time [h];2;24;3600", L"Run time: 2.0000 h"},
        {L"|Cg0;0;28;1;Off,0.25x,0.5x,1x,2x,4x,8x,16x", L"Cg0: 1x"},
        {L"|Cg0;0;64;1;Off,0.25x,0.5x,1x,2x,4x,8x,16x", L"Cg0: 9"},  // no item 9: the number
        {L"|OptoSwitch;0;28;1;X-closed,Y-closed;2", L"OptoSwitch: X-closed|Y-closed"},
        {L"|OptoSwitch;0;64;1;X-closed,Y-closed;2", L"OptoSwitch: X-closed|0x8"},
        {L"|OptoSwitch;0;2;1;X-closed,Y-closed;2", L"OptoSwitch: ---"},
        {L"|D2_name;x140008;8;1", L"D2_name: D2 lamp"},
        {L"|MAC;x60000;16;1;;4", L"MAC: 0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0xFF"},
        {L"|Chars;x30009;30", L"Chars: AB"},
        {L"|Face;x20009;36", L"Face: \U0001F600"},
        {L"|T;5;40", L"T: -1"},
        {L"|U;1;40", L"U: 65535"},
        {L"|F;10;44", L"F: 1.5"},
        {L"|D;11;48", L"D: 2.25"},
        {L"|Min;2;24;60", L"Min: 120.00"},
        {L"|Ten;0;28;10", L"Ten: 0.3"},
        {L"|Z;0;0;0", L"Z: 231"},  // a zero scale shows the raw value
        {L"|Name;1", L"Name: 231"},  // no offset: the first byte
        {L"|Name;1;", L"Name: 231"},
        {L"|;1;2", L"?: 231"},       // no name
        {L"|Name", L"?: 231"},
        {L"|A|B;0;79", L"?: 231; B: 8"},
        {L"|X;x30001;100", L"X: ???"},
        {L"|X;1;79", L"X: ?"},
        {L"|X;1;-2", L"X: ?"},
        {L"|X;1;x80000000", L"X: ?"},
        {L"|P;x30000;78", L"P: 7, 8, ?"},
        {L"|IPs;x20002;4;1;;3", L"IPs: 192.168.1.10, 68.50.32.108"},
        {L"|Neg;6;40;1;;3", L"Neg: 65535"},  // the address form is for code 2 only
        {L"|H;0;0;1;;4", L"H: 0xE7"},
        {L"|Odd;14;0", L"Odd: 231"},  // unknown codes read a byte
        {L"|V[V];0;0;1;;7", L"V: 231 V"},
        {L"no fields at all", L""},
        {L"|IP;2;4;1;;3|Cg0;0;28;1;Off,0.25x,0.5x,1x", L"IP: 192.168.1.10; Cg0: 1x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(InfoLine(c.desc, b), c.text);
    }
    // Bytes E7 00 are 231, low byte first; divided by 10 that is 23.1. The unit is taken although
    // its bracket is never closed.
    EXPECT_EQ(InfoLine(L"|Temp[\u00B0C;1;0;10", temp), L"Temp: 23.1 \u00B0C");
}

TEST(InfoDescriptor, RichTextForm) {
    const Bytes b = Device();
    // Rich text ends each field with a paragraph mark instead of joining them by semicolons, and
    // writes hex with a trailing "h" where the plain form has a leading 0x.
    EXPECT_EQ(InfoLine(L"|Temp[C;0;0;10|Rev0;1;56;1;;4|F;10;44", b, true),
              L"Temp: \\tab 23.1 C\\par Rev0: \\tab 1234h\\par F: \\tab 1.5\\par ");
    // Braces and backslashes are control characters in RTF, so each gets a backslash in front. The
    // plain form leaves them alone.
    Bytes braces{'a', '{', '\\', '}', 0};
    EXPECT_EQ(InfoLine(L"|S;x50008;0", braces, true), L"S: \\tab a\\{\\\\\\}\\par ");
    EXPECT_EQ(InfoLine(L"|S;x50008;0", braces, false), L"S: a{\\}");
}

TEST(InfoDescriptor, NullAndEmptyArguments) {
    // The starting text shows that a refused call leaves the buffer untouched and that an accepted
    // one adds to what is there.
    StrBufW* buf = UTL_CreateStrBufW(L"keep");
    const Bytes b{1};
    EXPECT_EQ(DEV_FormatInfoList(nullptr, L"|A;0;0", b.data(), 1), 0);
    EXPECT_EQ(DEV_FormatInfoList(buf, nullptr, b.data(), 1), 0);
    EXPECT_EQ(DEV_FormatInfoList(buf, L"|A;0;0", nullptr, 1), 0);
    EXPECT_EQ(DEV_FormatInfoRtf(buf, L"|A;0;0", b.data(), 0), 0);
    EXPECT_STREQ(UTL_GetStrBufTextW(buf), L"keep");
    EXPECT_EQ(DEV_FormatInfoList(buf, L"|A;0;0", b.data(), 1), 1);
    EXPECT_STREQ(UTL_GetStrBufTextW(buf), L"keepA: 1");  // appended
    UTL_FreeStrBufW(buf);
}

TEST(InfoDescriptor, AsValueOfABlockRecord) {
    const Bytes b = Device();
    ParamRecord r = Rec(DVT_BLOB, DPK_INFOLIST, L"|IP;2;4;1;;3|H;0;0;1;;4");
    EXPECT_EQ(Value(r, Block(b)), L"IP: 192.168.1.10; H: 0xE7");
    // An empty block gives an empty text and not null, although the list function itself refuses a
    // length of 0.
    EXPECT_EQ(Value(r, ParamValue{}), L"");
    r.type = DVT_UINT;  // not a block: by type
    EXPECT_EQ(Value(r, U(3)), L"3");
}

// ---- Table descriptors --------------------------------------------------------------------

const wchar_t kBus[] =
    L"C4;A;2;2,4,4,1|Bus address;4;1;%.0f;|Subdevice;4;1;%.0f;CB:----,Pres. sensor DCT531i|Label;48;1;%s|"
    L"Reserve;16;1;%.0f;HIDDEN";
// No fields follow the column count, so rows are numbered, headerLines is 0 and every column gets
// width 1. One row takes 4 * 8 = 32 bytes.
const wchar_t kSweep[] = L"C4|From [MHz];8;6;%.6f|To [MHz];8;6;%.6f|Step [MHz];8;6;%.6f|Step time [s];8;1;%.1f";
const wchar_t kButtons[] = L"C2;;1|Button name;64;1;%s|Command (C-string);256;1;%s";

TEST(TableDescriptor, ParsesTheDriversExamples) {
    InfoTableDesc d;
    ASSERT_EQ(DEV_ParseTableDesc(kBus, &d), 1);
    EXPECT_EQ(d.columnCount, 4u);
    // 4 + 4 + 48 + 16. The hidden column counts as well, since its bytes still lie in each row and
    // would otherwise shift the next one.
    EXPECT_EQ(d.rowSize, 72u);
    EXPECT_EQ(d.rowLabel, uint32_t(L'A'));
    EXPECT_EQ(d.headerLines, 2);
    // The head lists the widths as 2,4,4,1, one for each column, the hidden one included.
    EXPECT_EQ(d.widthSum, 11);
    EXPECT_STREQ(d.columns[0].name, L"Bus address");
    EXPECT_EQ(d.columns[0].values, nullptr);
    EXPECT_EQ(d.columns[0].width, 2);
    ASSERT_NE(d.columns[1].values, nullptr);
    EXPECT_EQ(Items(d.columns[1].values), (std::vector<std::wstring>{L"----", L"Pres. sensor DCT531i"}));
    EXPECT_EQ(DEV_IsTextColumn(&d.columns[2]), 1);
    EXPECT_EQ(DEV_IsTextColumn(&d.columns[1]), 0);
    EXPECT_EQ(d.columns[3].hidden, 1);
    EXPECT_EQ(d.columns[3].size, 16);
    EXPECT_EQ(DEV_CountVisibleColumns(&d), 3);
    DEV_FreeTableDesc(&d);
    // Freeing also resets the pointer, so the same descriptor can be filled again by the next
    // parse.
    EXPECT_EQ(d.columns, nullptr);

    ASSERT_EQ(DEV_ParseTableDesc(kSweep, &d), 1);
    EXPECT_EQ(d.rowLabel, 0u);
    EXPECT_EQ(d.headerLines, 0);
    EXPECT_STREQ(d.columns[0].name, L"From");
    EXPECT_STREQ(d.columns[0].unit, L"MHz");
    EXPECT_STREQ(d.columns[3].unit, L"s");
    EXPECT_EQ(d.columns[0].divisor, 6);
    EXPECT_EQ(d.columns[3].width, 1);
    EXPECT_EQ(d.widthSum, 4);
    DEV_FreeTableDesc(&d);

    ASSERT_EQ(DEV_ParseTableDesc(kButtons, &d), 1);
    EXPECT_EQ(d.rowLabel, 0u);
    EXPECT_EQ(d.headerLines, 1);
    EXPECT_EQ(d.rowSize, 320u);
    // Only square brackets split off a unit; round ones remain part of the name.
    EXPECT_STREQ(d.columns[1].name, L"Command (C-string)");
    DEV_FreeTableDesc(&d);
}

TEST(TableDescriptor, MalformedAndEdgeCases) {
    InfoTableDesc d;
    // Refused are a missing, zero or too large column count, a first letter other than capital C,
    // and row sizes that add up too high, as the two sizes of 2147483647 do.
    for (const wchar_t* bad : {L"C0|A;4;1;%d", L"C", L"C;A|x;1;1;%d", L"X2|A;4;1;%d", L"", L"c2|A;1;1;%d",
                               L"C1025", L"C99999999999999999999", L"C2|A;2147483647;1;%d|B;2147483647;1;%d"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(DEV_ParseTableDesc(bad, &d), 0);
        // A failed parse leaves the descriptor cleared, so there is nothing to free on this path.
        EXPECT_EQ(d.columns, nullptr);
        EXPECT_EQ(d.columnCount, 0u);
    }
    EXPECT_EQ(DEV_ParseTableDesc(nullptr, &d), 0);
    EXPECT_EQ(DEV_ParseTableDesc(L"C1", nullptr), 0);

    // Only one of the three columns is described. The others get a name from their position and
    // size 0, so the row stays 4 bytes long. Widths 0,5 become 1, 5, 5, which sum to 11.
    ASSERT_EQ(DEV_ParseTableDesc(L"C3;;-4;0,5|A;4;1;%d", &d), 1);
    EXPECT_EQ(d.headerLines, 1);  // negative counts as one
    EXPECT_STREQ(d.columns[1].name, L"Col2");
    EXPECT_STREQ(d.columns[2].name, L"Col3");
    EXPECT_EQ(d.columns[1].size, 0);
    EXPECT_EQ(d.columns[0].width, 1);  // below 1 taken as 1
    EXPECT_EQ(d.columns[1].width, 5);
    EXPECT_EQ(d.columns[2].width, 5);  // the last repeated
    EXPECT_EQ(d.widthSum, 11);
    EXPECT_EQ(d.rowSize, 4u);
    DEV_FreeTableDesc(&d);

    // Each part is longer than its field: 100 letters of name, 20 of unit and 100 of format. They
    // must be cut to 63, 7 and 64 characters and still be terminated.
    const std::wstring longName = L"C1|" + std::wstring(100, L'n') + L" [" + std::wstring(20, L'u') + L"];-8;1;" +
                                  std::wstring(100, L'f') + L";CB:";
    ASSERT_EQ(DEV_ParseTableDesc(longName.c_str(), &d), 1);
    EXPECT_EQ(std::wcslen(d.columns[0].name), 63u);
    EXPECT_EQ(std::wcslen(d.columns[0].unit), 7u);
    EXPECT_EQ(std::wcslen(d.columns[0].format), 64u);
    EXPECT_EQ(d.columns[0].size, 0);  // a negative size reads nothing
    // "CB:" without items gives an empty list and not null, so the column still counts as one with
    // a value list.
    ASSERT_NE(d.columns[0].values, nullptr);
    EXPECT_EQ(d.columns[0].values[0], 0);
    DEV_FreeTableDesc(&d);

    InfoTableColumn c{};
    // A doubled percent sign prints a literal one, so the "s" behind it is plain text and the
    // column is no text column.
    std::wcscpy(c.format, L"%%s");
    EXPECT_EQ(DEV_IsTextColumn(&c), 0);
    std::wcscpy(c.format, L"[%s]");
    EXPECT_EQ(DEV_IsTextColumn(&c), 1);
    EXPECT_EQ(DEV_IsTextColumn(nullptr), 0);
    // The result is the number of whole powers of ten in the divisor: 99 still gives 1 and 100
    // gives 2. Divisors below 10, negative ones included, give 0.
    for (auto [div, dec] : std::initializer_list<std::pair<int, int>>{
             {0, 0}, {1, 0}, {9, 0}, {10, 1}, {99, 1}, {100, 2}, {1000000, 6}, {-100, 0}})
        EXPECT_EQ(DEV_DivisorDecimals(div), dec) << div;
}

// Writes 16-bit units low byte first, whatever the host's order or width of wchar_t. No terminator
// is written, so the block must already hold zeros behind the text, and the caller must leave room
// for two bytes per unit.
void PutUtf16(Bytes& b, size_t at, const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        b[at + 2 * i] = static_cast<unsigned char>(s[i] & 0xFF);
        b[at + 2 * i + 1] = static_cast<unsigned char>(s[i] >> 8);
    }
}

// Stores the lowest n bytes of v, low byte first. n may be at most 8, as a shift by the full width
// is undefined.
void PutLE(Bytes& b, size_t at, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

std::wstring Table(const wchar_t* desc, const Bytes& block, int rich = 0, int size = DEV_VALUE_TEXT_LEN) {
    // The filler makes a missing terminator show up, and the exact size handed on is the room that
    // the formatter may use.
    std::vector<wchar_t> out(static_cast<size_t>(size), L'#');
    EXPECT_EQ(DEV_FormatInfoTable(out.data(), size, desc, block.data(), static_cast<uint32_t>(block.size()), rich), 1);
    return out.data();
}

TEST(TableText, RowsWithLabelsListsTextsAndHiddenColumns) {
    // Two rows of 72 bytes. In each row the columns start at 0, 4, 8 and 56, so the second row's
    // fields are at 72, 76, 80 and 128.
    Bytes b(144, 0);
    PutLE(b, 0, 5, 4);
    PutLE(b, 4, 1, 4);
    PutUtf16(b, 8, u"Pump");
    PutLE(b, 56, 0xFFFFFFFF, 4);  // hidden: never shown
    PutLE(b, 72, 6, 4);
    PutLE(b, 76, 0, 4);
    PutLE(b, 76 + 4, 0, 4);
    const std::wstring header = L"No.  \tBus address  \tSubdevice   \tLabel     \r\n";
    EXPECT_EQ(Table(kBus, b), header +
                                  L"  \tA  \t5  \tPres. sensor DCT531i  \t\"Pump\"\r\n"
                                  L"  \tB  \t6  \t----  \t\"\"\r\n");
    EXPECT_EQ(Table(kBus, b, 1),
              L"No.  \\tab Bus address  \\tab Subdevice  \\tab Label\\par "
              L"  \\tab A  \\tab 5  \\tab Pres. sensor DCT531i  \\tab \"Pump\"\\par "
              L"  \\tab B  \\tab 6  \\tab ----  \\tab \"\"\\par ");
    // A value past the end of the list shows nothing.
    PutLE(b, 76, 7, 4);
    // This differs from the info lines, where a value without an item is shown as a number; here
    // the cell stays empty.
    EXPECT_NE(Table(kBus, b).find(L"  \t6  \t  \t\"\""), std::wstring::npos);
}

TEST(TableText, PartialRowsAndNumberForms) {
    const wchar_t* desc = L"C3|Raw;2;1;%.0f|Scaled [bar];4;100;%.2f|Double;8;3;%.3f";
    // A row takes 2 + 4 + 8 = 14 bytes, so 35 bytes hold two rows and 7 bytes of a third.
    Bytes b(14 * 2 + 7, 0);  // two and a half rows
    PutLE(b, 0, 0xFFFF, 2);  // -1
    // Shown as 12345 / 100 = 123.45. The 8-byte column is read as a double and not divided, so its
    // divisor of 3 leaves 3.14159 to be rounded to 3.142.
    PutLE(b, 2, 12345, 4);
    const double v = 3.14159;
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    PutLE(b, 6, bits, 8);
    PutLE(b, 14, 7, 2);
    // The second row starts at 14, its scaled column at 16. The stored bits are read back as
    // signed: -250 / 100 = -2.50.
    PutLE(b, 16, static_cast<uint32_t>(-250), 4);
    const std::wstring two = L"No.  \tRaw         \tScaled [bar]  \tDouble    \r\n"
                             L"  \t1  \t-1  \t123.45  \t3.142\r\n"
                             L"  \t2  \t7  \t-2.50  \t0.000\r\n";
    EXPECT_EQ(Table(desc, b), two + L"\t...\r\n");
    b.resize(28);  // exactly two rows: no "..." line
    EXPECT_EQ(Table(desc, b), two);
    EXPECT_EQ(Table(desc, b, 1).substr(Table(desc, b, 1).size() - 5), L"\\par ");
}

TEST(TableText, UnicodeTextCells) {
    Bytes b(8, 0);
    PutUtf16(b, 0, u"\u00E9\U0001F600");  // é and a surrogate pair
    EXPECT_EQ(Table(L"C1|T;8;1;%s", b), L"No.  \tT         \r\n  \t1  \t\"\u00E9\U0001F600\"\r\n");
    // Overwrites the same three units, and the zero in the fourth still ends the text. A surrogate
    // without its partner is no character and becomes U+FFFD, while the letters around it survive.
    PutUtf16(b, 0, u"a\xD800z");  // a lone surrogate
    EXPECT_EQ(Table(L"C1|T;8;1;%s", b), L"No.  \tT         \r\n  \t1  \t\"a\uFFFDz\"\r\n");
}

TEST(TableText, RoomRunsOutAndEveryEnd) {
    Bytes b(4 * 1000, 1);
    // A thousand rows cannot fit in 200 characters. The output has to stop after a whole line and
    // still keep room for the "..." line and the terminator.
    const std::wstring small = Table(L"C1|V;4;1;%d", b, 0, 200);
    EXPECT_LT(small.size(), 200u);
    EXPECT_NE(small.find(L"\t...\r\n"), std::wstring::npos);
    // A buffer too small for the header is cut and terminated.
    std::vector<wchar_t> tiny(5, L'#');
    EXPECT_EQ(DEV_FormatInfoTable(tiny.data(), 5, L"C1|V;4;1;%d", b.data(), 4, 0), 1);
    // Four characters and the terminator fill the five places. With room for one, only the
    // terminator is written, and the call still succeeds.
    EXPECT_STREQ(tiny.data(), L"No. ");
    EXPECT_EQ(DEV_FormatInfoTable(tiny.data(), 1, L"C1|V;4;1;%d", b.data(), 4, 0), 1);
    EXPECT_STREQ(tiny.data(), L"");
    // Cells of no size never use a block up: no rows, and the loop ends.
    EXPECT_EQ(Table(L"C2", b), L"No.  \tCol1        \tCol2      \r\n\t...\r\n");
}

TEST(TableText, RefusedArguments) {
    wchar_t out[64];
    const Bytes b(8, 0);
    EXPECT_EQ(DEV_FormatInfoTable(nullptr, 64, kSweep, b.data(), 8, 0), 0);
    EXPECT_EQ(DEV_FormatInfoTable(out, 64, nullptr, b.data(), 8, 0), 0);
    EXPECT_EQ(DEV_FormatInfoTable(out, 64, kSweep, nullptr, 8, 0), 0);
    EXPECT_EQ(DEV_FormatInfoTable(out, 64, kSweep, b.data(), 0, 0), 0);
    EXPECT_EQ(DEV_FormatInfoTable(out, 0, kSweep, b.data(), 8, 0), 0);
    // The block and the buffer are in order here, so it is the descriptor without columns that
    // makes the call fail.
    EXPECT_EQ(DEV_FormatInfoTable(out, 64, L"C0", b.data(), 8, 0), 0);
}

TEST(TableText, AsValueOfABlockRecord) {
    // Exactly one row of four doubles, all zero, so no "..." line follows.
    Bytes b(32, 0);
    ParamRecord r = Rec(DVT_BLOB, DPK_INFO, kSweep);
    const std::wstring text = Value(r, Block(b));
    EXPECT_EQ(text.substr(0, 3), L"No.");
    EXPECT_NE(text.find(L"  \t1  \t0.000000  \t0.000000  \t0.000000  \t0.0\r\n"), std::wstring::npos);
    r.guid = L"C0|broken";
    const ParamValue v = Block(b);
    // A descriptor that cannot be parsed gives null and does not fall back to the type. Only a
    // missing descriptor does that, as the next lines show.
    EXPECT_EQ(DEV_FormatValue(&r, &v), nullptr);
    r.guid = nullptr;  // no descriptor: by type
    // The 32 zero bytes are just at the limit of the typed dump: 64 digits, with neither "..." nor
    // a length behind them.
    EXPECT_EQ(Value(r, v), L" '" + std::wstring(64, L'0') + L"'");
}

}  // namespace
