/*
 * Checks the UTL_ helpers for text, escapes, multi-strings, bytes and bits against tables of
 * inputs and exact expected results. Expected strings are built with explicit lengths, because
 * many hold NULs that a plain literal conversion would cut at. Target buffers are often prefilled
 * with '#', so a write past the allowed range, or a missing terminator, shows up in the
 * comparison. One table of bounded cases feeds both the copy test and the zero-filling field test.
 * Blocks that a helper allocates are released with std::free, either directly or through a small
 * deleter.
 */
#include "foundation/str_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/winerror.h"

namespace {

// A block of the C allocator handed out by the routines under test.
struct Freer {
    // A unique_ptr's default deleter would call delete, which must not be mixed with memory from
    // the C allocator.
    void operator()(void* p) const { std::free(p); }
};

// The list as one string of its length + 2 characters.
std::wstring Block(const wchar_t* list) { return std::wstring(list, UTL_MultiStrLenW(list) + 2); }

// ---- Bounded copies ------------------------------------------------------------

// What a bounded copy leaves in an 8-character buffer filled with '#'.
struct BoundedCase {
    const wchar_t* text;  // may be NULL
    // Can be smaller than the real 8 characters, so a write past the told size lands in the buffer
    // and is seen, not lost in foreign memory.
    size_t size;          // the size the copy is told
    // The return value expected: characters copied, without the terminator.
    size_t copied;
    std::wstring after;
};

// The rule behind the rows: with a size above zero at most size - 1 characters are copied and one
// terminator follows. With "abcdefghijk" and size 4 that gives 3 characters, a NUL at index 3, and
// '#' still in indexes 4 to 7.
const std::vector<BoundedCase> kBoundedCases = {
    {L"abc", 8, 3, std::wstring(L"abc\0####", 8)},        // fits: ended right after, rest untouched
    {L"abcdefg", 8, 7, std::wstring(L"abcdefg\0", 8)},    // exact fit: the last slot holds the end
    {L"abcdefgh", 8, 7, std::wstring(L"abcdefg\0", 8)},   // one too long: cut, still ended
    {L"abcdefghijk", 4, 3, std::wstring(L"abc\0####", 8)}, // cut well short; nothing written past size
    {L"abc", 1, 0, std::wstring(L"\0#######", 8)},        // room for the end only
    {L"abc", 0, 0, L"########"},                          // zero size: nothing written
    {L"", 8, 0, std::wstring(L"\0#######", 8)},
    {nullptr, 8, 0, std::wstring(L"\0#######", 8)},       // no text: an empty buffer
};

// Runs each row through the pointer, view and narrow forms, so a change to one that is not made in
// the others fails here.
TEST(StrUtil, BoundedCopyCutsAndEndsRightAfterTheText) {
    for (const BoundedCase& c : kBoundedCases) {
        const std::wstring label = c.text ? c.text : L"(null)";
        std::wstring buffer(8, L'#');
        EXPECT_EQ(UTL_CopyTextW(buffer.data(), c.size, c.text), c.copied) << label << " " << c.size;
        EXPECT_EQ(buffer, c.after) << label << " " << c.size;

        // A fresh buffer is needed, since the first copy has already replaced some of the '#'
        // marks.
        std::wstring viewed(8, L'#');
        // A default view has a null data pointer, so this covers the view form's counterpart of a
        // NULL text.
        const std::wstring_view view = c.text ? std::wstring_view(c.text) : std::wstring_view();
        EXPECT_EQ(UTL_CopyTextW(viewed.data(), c.size, view), c.copied) << label << " " << c.size;
        EXPECT_EQ(viewed, c.after) << label << " " << c.size;

        // The narrow copy follows the same rules byte for byte.
        std::string narrow(8, '#');
        // Narrowing character by character is lossless here because the texts in the table are
        // plain ASCII.
        const std::string text = c.text ? std::string(label.begin(), label.end()) : std::string();
        EXPECT_EQ(UTL_CopyTextA(narrow.data(), c.size, c.text ? text.c_str() : nullptr), c.copied) << text;
        EXPECT_EQ(std::wstring(narrow.begin(), narrow.end()), c.after) << text << " " << c.size;
    }
    // A null target reports 0 copied even though size and text are valid.
    EXPECT_EQ(UTL_CopyTextW(static_cast<wchar_t*>(nullptr), 8, L"abc"), 0u);
    EXPECT_EQ(UTL_CopyTextA(nullptr, 8, "abc"), 0u);
}

TEST(StrUtil, BoundedCopyReadsNoFurtherThanTheBufferTakes) {
    // An unterminated source (a full fixed field) is read up to size only.
    const wchar_t field[4] = {L'w', L'x', L'y', L'z'};
    wchar_t out[4];
    // Size 4 leaves room for 3 characters and the end, so 'z' is dropped although the source has
    // it.
    EXPECT_EQ(UTL_CopyTextW(out, 4, field), 3u);
    EXPECT_STREQ(out, L"wxy");
    // A text with an embedded NUL passed as a view is copied as it is.
    wchar_t view[8];
    EXPECT_EQ(UTL_CopyTextW(view, 8, std::wstring_view(L"a\0b", 3)), 3u);
    // Four characters are compared to include the terminator at index 3, behind the NUL that
    // belongs to the text.
    EXPECT_EQ(std::wstring(view, 4), std::wstring(L"a\0b\0", 4));
    // A field copied onto its own tail moves, not smears.
    wchar_t self[8] = L"abcdef";
    // Source and target overlap here: the text at index 2 is written to index 0 of the same array.
    // A plain memcpy or wcscpy has undefined behaviour for such ranges.
    UTL_CopyTextW(self, 8, self + 2);
    EXPECT_STREQ(self, L"cdef");
}

// Differs from the bounded copy only in what follows the text, so the expected value is derived
// from the same table.
TEST(StrUtil, FieldCopyZeroesTheRestOfTheField) {
    for (const BoundedCase& c : kBoundedCases) {
        std::wstring field(8, L'#');
        EXPECT_EQ(UTL_CopyFieldW(field.data(), c.size, c.text), c.copied);
        std::wstring expected = c.after;
        // For "abc" with size 8 this zeroes indexes 3 to 7. For the cut text with size 4 only
        // index 3 is zeroed and the '#' from index 4 on must survive. With size 0 the loop does
        // not run.
        for (size_t i = c.copied; i < c.size; ++i) expected[i] = L'\0';
        EXPECT_EQ(field, expected) << (c.text ? c.text : L"(null)") << " " << c.size;
    }
}

TEST(StrUtil, FieldTextStopsAtTheEndOrTheFieldsSize) {
    const wchar_t ended[6] = L"ab";
    EXPECT_EQ(UTL_FieldViewW(ended, 6), L"ab");
    const wchar_t full[3] = {L'x', L'y', L'z'};  // no terminator: all of it, nothing beyond
    EXPECT_EQ(UTL_FieldViewW(full, 3), L"xyz");
    // The size wins over the content: two characters are taken although a third is there.
    EXPECT_EQ(UTL_FieldTextW(full, 2), L"xy");
    EXPECT_EQ(UTL_FieldViewW(nullptr, 8), L"");
    EXPECT_EQ(UTL_FieldTextW(ended, 0), L"");
}

// ---- Narrow and wide copies -------------------------------------------------

TEST(StrUtil, CopiesWidenAndNarrowByteForByte) {
    wchar_t w[16];
    EXPECT_EQ(UTL_CopyAToW(w, "a\xC8z"), w);
    // 0xC8 is negative where char is signed. Widening it without going through unsigned char would
    // sign-extend it and not give 200.
    EXPECT_EQ(std::wstring(w), std::wstring({L'a', wchar_t(200), L'z'}));  // unsigned byte value
    UTL_AppendAToW(w, "!?");
    EXPECT_EQ(std::wstring(w).substr(3), L"!?");

    char a[16];
    // Narrowing keeps the low byte: 0x141 becomes 0x41, which is 'A', and 0xE9 stays 0xE9.
    // Characters above 0xFF therefore lose information.
    const wchar_t wide[] = {L'A', wchar_t(0x141), wchar_t(0xE9), 0};
    EXPECT_EQ(UTL_CopyWToA(a, wide), a);
    EXPECT_STREQ(a, "AA\xE9");

    // A missing argument copies nothing.
    wchar_t keep[2] = {L'k', 0};
    // The target is still returned, and its old content stays as it was.
    EXPECT_EQ(UTL_CopyAToW(keep, nullptr), keep);
    EXPECT_STREQ(keep, L"k");
}

TEST(StrUtil, CountedCopiesFollowStrncpy) {
    struct Case {
        const char* text;
        // Counts the terminator as well: "abc" needs n = 4 to be ended.
        size_t n;
        std::wstring written;  // what the target holds afterwards ('#' untouched)
    };
    const std::vector<Case> cases = {
        {"abc", 2, L"ab######"},            // no terminator when n were copied
        {"abc", 3, L"abc#####"},
        {"abc", 4, std::wstring(L"abc\0####", 8)},  // stops after the terminator
        {"abc", 8, std::wstring(L"abc\0####", 8)},
        {"", 5, std::wstring(L"\0#######", 8)},
    };
    for (const auto& c : cases) {
        // The '#' after the text also shows that the target is not padded with zeros up to n,
        // which is where these copies part from the standard strncpy.
        std::wstring target(8, L'#');
        UTL_CopyAToWLen(target.data(), c.text, c.n);
        EXPECT_EQ(target, c.written) << c.text << " " << c.n;

        std::string narrow(8, '#');
        const std::wstring src(c.text, c.text + std::strlen(c.text));
        UTL_CopyWToALen(narrow.data(), src.c_str(), c.n);
        EXPECT_EQ(std::wstring(narrow.begin(), narrow.end()), c.written);
    }

    // The append starts on the old terminator at index 2. With n = 2 it writes 'a' and 'b' to
    // indexes 2 and 3 and no end, so the target is no longer a terminated string.
    std::wstring target(L"xy\0#####", 8);
    UTL_AppendAToWLen(target.data(), "abc", 2);
    EXPECT_EQ(target, std::wstring(L"xyab####", 8));  // terminator only when the text ends within n
    // The target must be rebuilt first: the call before left it without a terminator, and the next
    // append has to find one.
    target = std::wstring(L"xy\0#####", 8);
    UTL_AppendAToWLen(target.data(), "abc", 5);
    EXPECT_EQ(target, std::wstring(L"xyabc\0##", 8));
}

TEST(StrUtil, DuplicatesAllocateTheAskedSize) {
    wchar_t* w = nullptr;
    ASSERT_EQ(UTL_DupAToWLen("abcdef", 3, &w), 0);
    EXPECT_STREQ(w, L"abc");
    std::free(w);
    // The result has n + 1 = 5 characters, so all of indexes 0 to 4 can be read.
    ASSERT_EQ(UTL_DupAToWLen("ab", 4, &w), 0);  // shorter text: zero up to index n
    EXPECT_EQ(std::wstring(w, 5), std::wstring(L"ab\0\0\0", 5));
    std::free(w);
    EXPECT_EQ(UTL_DupAToWLen(nullptr, 3, &w), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_DupAToWLen("a", 3, nullptr), ERROR_INVALID_HANDLE);

    // Three characters, four extra and the terminator make room for eight, which is exactly what
    // "helpful" with its end takes up below.
    std::unique_ptr<wchar_t, Freer> d(UTL_DupWLen(L"hello", 3, 4));
    ASSERT_TRUE(d);
    EXPECT_STREQ(d.get(), L"hel");
    wcscat(d.get(), L"pful");  // the extra room is there
    EXPECT_STREQ(d.get(), L"helpful");
    // A count of -1 takes the whole text.
    d.reset(UTL_DupWLen(L"hello", -1, 0));
    EXPECT_STREQ(d.get(), L"hello");
    // A count beyond the text reads no further than its terminator.
    d.reset(UTL_DupWLen(L"hi", 50, 0));
    EXPECT_STREQ(d.get(), L"hi");
    EXPECT_EQ(UTL_DupWLen(nullptr, 1, 0), nullptr);

    wchar_t* field = nullptr;
    // The returned size is in bytes and includes the terminator: three letters and the end give 4
    // characters.
    EXPECT_EQ(UTL_DupStringW(L"one", &field, 0), 4 * sizeof(wchar_t));
    // The last argument set to 1 releases the block that the field held before. It must then hold
    // either a block of the C allocator or null.
    EXPECT_EQ(UTL_DupStringW(L"three", &field, 1), 6 * sizeof(wchar_t));  // old block freed (ASan checks leaks)
    EXPECT_STREQ(field, L"three");
    // A null source returns 0 and leaves the old block in place, even with the release flag set,
    // so the field stays usable and still has to be freed.
    EXPECT_EQ(UTL_DupStringW(nullptr, &field, 1), 0u);
    EXPECT_STREQ(field, L"three");
    std::free(field);

    void* mem = nullptr;
    // Memory is copied by count, so the NUL in the middle does not end it.
    EXPECT_EQ(UTL_DupMemory("a\0b", &mem, 3, 0), 3u);
    EXPECT_EQ(std::memcmp(mem, "a\0b", 3), 0);
    EXPECT_EQ(UTL_DupMemory("xy", &mem, 2, 1), 2u);
    EXPECT_EQ(std::memcmp(mem, "xy", 2), 0);
    std::free(mem);
}

// ---- Escapes ----------------------------------------------------------------

struct UnescapeCase {
    std::string text;
    // Number of characters to decode; -1 means up to the terminator.
    int n;
    std::string decoded;
};

// Hex escapes take one or two digits, octal ones up to three. Octal values keep their low byte:
// \400 is 256 and gives 0, \777 is 511 and gives 0xFF. In \1234 the first three digits make 0x53,
// 'S', and the 4 stays text. Unknown escapes, \x without a digit and a lone last backslash are
// kept as written.
const std::vector<UnescapeCase> kUnescape = {
    {R"(A\x41\101\q\)", -1, R"(AAA\q\)"},
    {R"(\x4)", -1, "\x04"},
    {R"(\x4G)", -1, "\x04G"},
    {R"(\X7f\x123)", -1, "\x7f\x12" "3"},
    {R"(\a\b\f\n\r\t\v)", -1, "\a\b\f\n\r\t\v"},
    {R"(\"\'\\)", -1, "\"'\\"},
    {R"(\x)", -1, R"(\x)"},
    {R"(\xg)", -1, R"(\xg)"},
    {R"(\)", -1, R"(\)"},
    {R"(a\0b)", -1, std::string("a\0b", 3)},
    {R"(\400\777\1234)", -1, std::string("\0\xFFS4", 4)},
    {R"(\x41)", 3, "\x04"},  // the count cuts the escape
    {R"(\n)", 1, R"(\)"},
    {"abc", 0, ""},
    {std::string("a\0\\n", 4), 4, std::string("a\0\n", 3)},  // counted text may hold NULs
};

TEST(StrUtil, UnescapeC) {
    for (const auto& c : kUnescape) {
        char* out = nullptr;
        ASSERT_EQ(UTL_UnescapeC(c.text.data(), c.n, &out), 0) << c.text;
        // Compared by length, because decoded text may hold NULs; the terminator behind it is
        // checked separately.
        EXPECT_EQ(std::string(out, c.decoded.size()), c.decoded) << c.text;
        EXPECT_EQ(out[c.decoded.size()], 0) << c.text;
        std::free(out);
    }
    char* out = nullptr;
    EXPECT_EQ(UTL_UnescapeC(nullptr, -1, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_UnescapeC("x", -1, nullptr), ERROR_INVALID_HANDLE);
}

TEST(StrUtil, EscapeC) {
    struct Case {
        std::string bytes;
        std::string escaped;
    };
    // Control bytes below 0x20 get a short escape if they have one and otherwise \x with two
    // upper-case digits. Quotes and the backslash are escaped too, while 0x7F and higher bytes
    // pass through unchanged.
    const std::vector<Case> cases = {
        {std::string("a\x09\x1B\xC8", 4), "a\\t\\x1B\xC8"},
        {"\a\b\t\n\v\f\r", R"(\a\b\t\n\v\f\r)"},
        {"\"'\\", R"(\"\'\\)"},
        {std::string("\0\x1F\x20\x7F\xFF", 5), "\\x00\\x1F \x7F\xFF"},
    };
    for (const auto& c : cases) {
        char* out = nullptr;
        ASSERT_EQ(UTL_EscapeC(c.bytes.data(), int(c.bytes.size()), &out), 0);
        // Reading up to the first NUL is enough here: a zero byte in the input becomes the four
        // characters \x00.
        EXPECT_EQ(std::string(out), c.escaped);
        std::free(out);
    }
    char* out = nullptr;
    ASSERT_EQ(UTL_EscapeC("x\ny", -1, &out), 0);  // -1: up to the terminator
    EXPECT_STREQ(out, R"(x\ny)");
    std::free(out);
    EXPECT_EQ(UTL_EscapeC(nullptr, 1, &out), ERROR_INVALID_HANDLE);
}

TEST(StrUtil, EscapeThenUnescapeGivesEveryByteBack) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(char(i));
    // 0x1B followed by 'A' is escaped as \x1BA, which comes back correctly only because decoding
    // stops after two hex digits. The literal text \x41 must return as four characters, not as
    // 'A', so its backslash has to be escaped.
    all += "\x1B" "A\x01" "7\\x41";  // escaped bytes followed by digits
    char* escaped = nullptr;
    ASSERT_EQ(UTL_EscapeC(all.data(), int(all.size()), &escaped), 0);
    char* back = nullptr;
    // The escaped text contains no raw NUL, so decoding up to the terminator covers all of it.
    ASSERT_EQ(UTL_UnescapeC(escaped, -1, &back), 0);
    EXPECT_EQ(std::string(back, all.size()), all);
    std::free(escaped);
    std::free(back);
}

TEST(StrUtil, UnescapedNumbers) {
    struct Case {
        const char* text;
        int n;
        int value;
    };
    // Escapes are decoded before the number is read, so \x31\x32 becomes "12" and then 12. In
    // "0X10" reading stops at the X and leaves 0. Decimal values are clamped to the int range,
    // while eight hex digits fill all 32 bits, so 0xFFFFFFFF reads as -1.
    const std::vector<Case> cases = {
        {"0x1F", -1, 31},
        {R"(\n\r 0x10)", -1, 16},  // escaped line ends are skipped after decoding
        {"  42", -1, 42},
        {"-7", -1, -7},
        {"0X10", -1, 0},  // only a lower-case x introduces hex
        {"0xFFFFFFFF", -1, -1},
        {"0x123456789", -1, 0x12345678},  // at most 8 digits
        {"0x", -1, 0},
        {"12", 1, 1},
        {"12", 0, 0},
        {"99999999999", -1, 2147483647},  // saturates instead of wrapping
        {"-99999999999", -1, -2147483647 - 1},
        {R"(\x31\x32)", -1, 12},
    };
    for (const auto& c : cases) EXPECT_EQ(UTL_UnescapeIntC(c.text, c.n), c.value) << c.text;
    EXPECT_EQ(UTL_UnescapeIntC(nullptr, -1), 0);
    // The unsigned form returns the same 32 bits that the signed one shows as -1.
    EXPECT_EQ(UTL_UnescapeUIntC("0xFFFFFFFF", -1), 0xFFFFFFFFu);

    char ch = 'z';
    EXPECT_EQ(UTL_UnescapeCharC(R"(\r)", -1, &ch), 0);
    EXPECT_EQ(ch, '\r');
    // A count of 0 still succeeds and overwrites the '\r' from the call before with a NUL.
    EXPECT_EQ(UTL_UnescapeCharC("abc", 0, &ch), 0);
    EXPECT_EQ(ch, '\0');
    EXPECT_EQ(UTL_UnescapeCharC(nullptr, -1, &ch), ERROR_INVALID_HANDLE);
}

TEST(StrUtil, HexText) {
    char* out = nullptr;
    // The count is needed because the first byte is zero.
    ASSERT_EQ(UTL_EncodeHex("\x00\xAB\x7F", 3, &out), 0);
    EXPECT_STREQ(out, "00AB7F");
    std::free(out);

    struct Case {
        const char* text;
        int n;
        std::string bytes;
    };
    // Digits are taken in pairs, high half first. "zz1g" gives 0x00 and 0x10, as the g counts as 0
    // in the low half. A single digit left at the end becomes the low half: "ABC" gives 0xAB and
    // 0x0C.
    const std::vector<Case> cases = {
        {"00ab7F", -1, std::string("\x00\xAB\x7F", 3)},
        {"zz1g", -1, std::string("\x00\x10", 2)},  // non-digits count as 0
        {"ABC", -1, "\xAB\x0C"},                    // a lone last digit is a byte of its own
        {"ABCD", 3, "\xAB\x0C"},                    // the count is honoured
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(UTL_DecodeHex(c.text, c.n, &out), 0);
        EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes) << c.text;
        EXPECT_EQ(out[c.bytes.size()], 0);
        std::free(out);
    }
    EXPECT_EQ(UTL_DecodeHex(nullptr, 2, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_EncodeHex(nullptr, 2, &out), ERROR_INVALID_HANDLE);
}

// ---- Multi-strings ----------------------------------------------------------

TEST(StrUtil, MultiStrLengthCountAndItems) {
    struct Case {
        std::wstring list;
        // Characters up to the end of the last item, with the NULs between items but not the
        // closing pair: "abc", a NUL and "def" make 7.
        size_t len;
        int count;
    };
    const std::vector<Case> cases = {
        {std::wstring(L"\0\0", 2), 0, 0},
        {std::wstring(L"abc\0\0", 5), 3, 1},
        {std::wstring(L"abc\0def\0\0", 9), 7, 2},
        {std::wstring(L"\0abc\0def\0\0", 10), 8, 3},  // the leading empty item counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UTL_MultiStrLenW(c.list.c_str()), c.len);
        EXPECT_EQ(UTL_MultiStrCountW(c.list.c_str()), c.count);
    }
    EXPECT_EQ(UTL_MultiStrLenW(nullptr), 0u);
    EXPECT_EQ(UTL_MultiStrCountW(nullptr), 0);

    const std::wstring list(L"abc\0de\0\0", 8);
    EXPECT_STREQ(UTL_MultiStrItemW(list.c_str(), 0), L"abc");
    EXPECT_STREQ(UTL_MultiStrItemW(list.c_str(), 1), L"de");
    // The items take up indexes 0 to 2 and 4 to 5, each followed by a NUL, so the empty item that
    // ends the list is at index 7. Larger item numbers stop there too and do not run past the
    // list.
    EXPECT_EQ(UTL_MultiStrItemW(list.c_str(), 2), list.c_str() + 7);  // the terminating empty item
    EXPECT_EQ(UTL_MultiStrItemW(list.c_str(), 9), list.c_str() + 7);

    wchar_t target[16] = {};
    // Index 15 stays zero, so the array remains a terminated string whatever the copy writes.
    std::wmemset(target, L'#', 15);
    UTL_CopyMultiStrW(target, list.c_str());
    EXPECT_EQ(std::wstring(target, 8), std::wstring(L"abc\0de##", 8));  // no terminator written
}

// Only whole items match, so "de" does not find "def", and an empty item is reported as not found.
TEST(StrUtil, MultiStrFind) {
    const std::wstring list(L"\0abc\0def\0\0", 10);
    struct Case {
        const wchar_t* item;
        int noCase;
        int found;
        // The leading empty item is not counted here: "abc" has index 0, although the count
        // function does include that empty item.
        int index;
    };
    const std::vector<Case> cases = {
        {L"abc", 0, 1, 0}, {L"def", 0, 1, 1}, {L"DEF", 0, 0, -1}, {L"DEF", 1, 1, 1},
        {L"de", 1, 0, -1}, {L"", 0, 0, -1},
    };
    for (const auto& c : cases) {
        // Preset to -1, so for an item that is not found the check holds whether the call stores
        // -1 or leaves the variable alone.
        int index = -1;
        EXPECT_EQ(UTL_MultiStrFindW(list.c_str(), c.item, c.noCase, &index), c.found) << c.item;
        EXPECT_EQ(index, c.index) << c.item;
    }
    // The index is optional; null may be passed when only presence matters.
    EXPECT_EQ(UTL_MultiStrFindW(list.c_str(), L"abc", 0, nullptr), 1);
    EXPECT_EQ(UTL_MultiStrFindW(nullptr, L"abc", 0, nullptr), 0);
}

// The steps work on one growing and shrinking list, so their order matters: each expected block is
// also the input of the next step.
TEST(StrUtil, MultiStrAddAndRemove) {
    struct Step {
        const wchar_t* item;
        // 0 adds and 1 removes, both ignoring case. Another value leaves the list as it is and
        // still returns 0.
        int mode;
        std::wstring after;
    };
    const std::vector<Step> steps = {
        {L"abc", 0, std::wstring(L"\0abc\0\0", 6)},
        {L"ABC", 0, std::wstring(L"\0abc\0\0", 6)},  // already there, regardless of case
        {L"def", 0, std::wstring(L"\0abc\0def\0\0", 10)},
        {L"def", 1, std::wstring(L"\0abc\0\0", 6)},
        {L"def", 0, std::wstring(L"\0abc\0def\0\0", 10)},
        {L"ABC", 1, std::wstring(L"\0def\0\0", 6)},
        {L"xyz", 1, std::wstring(L"\0def\0\0", 6)},  // nothing to remove
        {L"xyz", 7, std::wstring(L"\0def\0\0", 6)},  // unknown mode
        {L"", 0, std::wstring(L"\0def\0\0", 6)},     // an empty item would end the list
        {L"def", 1, std::wstring(L"\0\0", 2)},
    };
    // Starting from null lets the first add create the list, which then begins with an empty item.
    wchar_t* list = nullptr;
    for (const auto& s : steps) {
        ASSERT_EQ(UTL_MultiStrAddRemoveW(s.item, s.mode, &list), 0) << s.item << " " << s.mode;
        // Stops the test before the block is measured and read through a null pointer.
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(Block(list), s.after) << s.item << " " << s.mode;
    }
    EXPECT_EQ(UTL_MultiStrLenW(list), 0u);
    std::free(list);

    EXPECT_EQ(UTL_MultiStrAddRemoveW(nullptr, 0, &list), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_MultiStrAddRemoveW(L"a", 0, nullptr), ERROR_INVALID_HANDLE);
}

TEST(StrUtil, MultiStrRemovingTheOnlyItemKeepsTheTerminatingPair) {
    const std::wstring start(L"abc\0\0", 5);
    // The list is passed by address and the final block is released with std::free, so the
    // starting block has to come from malloc as well.
    auto* list = static_cast<wchar_t*>(std::malloc(start.size() * sizeof(wchar_t)));
    std::wmemcpy(list, start.data(), start.size());
    ASSERT_EQ(UTL_MultiStrAddRemoveW(L"abc", 1, &list), 0);
    EXPECT_EQ(Block(list), std::wstring(L"\0\0", 2));
    ASSERT_EQ(UTL_MultiStrAddRemoveW(L"x", 0, &list), 0);
    // Adding to a list with no items puts the empty item in front, as when starting from null.
    EXPECT_EQ(Block(list), std::wstring(L"\0x\0\0", 4));
    std::free(list);

    const std::wstring plain(L"abc\0def\0\0", 9);
    list = static_cast<wchar_t*>(std::malloc(plain.size() * sizeof(wchar_t)));
    std::wmemcpy(list, plain.data(), plain.size());
    ASSERT_EQ(UTL_MultiStrAddRemoveW(L"ghi", 0, &list), 0);
    // A list that already has items keeps its form: the new one goes to the end and no leading
    // empty item is added.
    EXPECT_EQ(Block(list), std::wstring(L"abc\0def\0ghi\0\0", 13));
    ASSERT_EQ(UTL_MultiStrAddRemoveW(L"def", 1, &list), 0);
    EXPECT_EQ(Block(list), std::wstring(L"abc\0ghi\0\0", 9));
    std::free(list);
}

// ---- Wide text edits and searches ---------------------------------------------

TEST(StrUtil, InPlaceEdits) {
    std::wstring t = L"MiXed 1";
    UTL_ToLowerW(t.data());
    EXPECT_EQ(t, L"mixed 1");
    UTL_ToUpperW(t.data());
    EXPECT_EQ(t, L"MIXED 1");
    UTL_ReplaceCharW(t.data(), L'X', L'_');
    EXPECT_EQ(std::wstring(t.c_str()), L"MI_ED 1");

    std::wstring s = L" a\tb\r\nc  ";
    EXPECT_EQ(UTL_StripSpacesW(s.data()), 0);
    // Read through c_str() because the edit shortens the text inside the buffer, while the string
    // object keeps its old size.
    EXPECT_STREQ(s.c_str(), L"abc");
    EXPECT_EQ(UTL_StripSpacesW(nullptr), ERROR_INVALID_HANDLE);

    struct Case {
        const wchar_t* text;
        const wchar_t* part;
        const wchar_t* result;
    };
    // A removal can form a new match, which is removed as well: "aabb" without its inner "ab" is
    // "ab" again, and then empty. An empty part changes nothing.
    const std::vector<Case> cases = {
        {L"aabb", L"ab", L""}, {L"hello world", L"o", L"hell wrld"}, {L"abc", L"", L"abc"},
        {L"abc", L"abcd", L"abc"}, {L"xxabcabcxx", L"abc", L"xxxx"},
    };
    for (const auto& c : cases) {
        std::wstring x = c.text;
        EXPECT_EQ(UTL_RemoveSubstrW(x.data(), c.part), x.data());
        EXPECT_STREQ(x.c_str(), c.result) << c.text;
    }
}

TEST(StrUtil, CaseConversionUsesTheWideCharacterTables) {
    // Case mapping of non-ASCII wide characters depends on the process locale, so the test is
    // skipped where this one is not installed.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    std::wstring t = L"\u00c4\u0141b";
    UTL_ToLowerW(t.data());
    EXPECT_EQ(t, L"\u00e4\u0142b");
    const std::wstring list(L"\0\u00c4pfel\0\0", 9);
    int index = -1;
    EXPECT_EQ(UTL_MultiStrFindW(list.c_str(), L"\u00e4PFEL", 1, &index), 1);
    EXPECT_EQ(index, 0);
    // The locale is global to the process; leaving it changed would affect the tests that run
    // afterwards.
    std::setlocale(LC_CTYPE, "C");
}

TEST(StrUtil, TextSearches) {
    const char* text = "Hello World";
    EXPECT_EQ(UTL_FindTextNoCaseA(text, "WORLD"), text + 6);
    EXPECT_EQ(UTL_FindTextNoCaseA(text, "hello"), text);
    EXPECT_EQ(UTL_FindTextNoCaseA(text, ""), text);
    EXPECT_EQ(UTL_FindTextNoCaseA(text, "worlds"), nullptr);
    EXPECT_EQ(UTL_FindTextNoCaseA("", "a"), nullptr);

    struct Last {
        const char* text;
        const char* pattern;
        int at;  // -1: none
    };
    // The last start position counts even if matches overlap: "aa" is in "aaa" at 0 and at 1, and
    // 1 is the answer.
    const std::vector<Last> last = {
        {"aaa", "aa", 1}, {"abcabc", "bc", 4}, {"abc", "x", -1}, {"ab", "abc", -1}, {"abc", "abc", 0},
    };
    for (const auto& c : last) {
        const char* r = UTL_FindLastTextA(c.text, c.pattern);
        EXPECT_EQ(r ? int(r - c.text) : -1, c.at) << c.text << "/" << c.pattern;
        const std::wstring wt(c.text, c.text + std::strlen(c.text));
        const std::wstring wp(c.pattern, c.pattern + std::strlen(c.pattern));
        const wchar_t* w = UTL_FindLastTextW(wt.c_str(), wp.c_str());
        EXPECT_EQ(w ? int(w - wt.c_str()) : -1, c.at) << c.text << "/" << c.pattern;
    }

    const char* reply = "abc;def,g";
    EXPECT_EQ(UTL_FindAnyCharA(reply, 9, ",;"), reply + 3);
    // The separator is at index 3, just outside a count of 3.
    EXPECT_EQ(UTL_FindAnyCharA(reply, 3, ",;"), nullptr);
    EXPECT_EQ(UTL_FindAnyCharA(reply, 0, ",;"), nullptr);
    EXPECT_EQ(UTL_FindAnyCharA("", 5, ",;"), nullptr);
    const char* shortText = "ab";
    EXPECT_EQ(UTL_FindAnyCharA(shortText, 50, "b"), shortText + 1);  // the terminator ends the text
}

// A result of 0 is a match and -1 a mismatch. Characters below 0x07 in the template act as classes
// and others stand for themselves: \x02 takes a digit, and \x05 takes 'A' but not 'a'. After \x06,
// "name" is skipped together with the \x01 that ends it, so the next class is tested against the
// '5'.
TEST(StrUtil, MatchTextTemplate) {
    struct Case {
        std::string text;
        int n;
        std::string templ;
        int result;
    };
    const std::vector<Case> cases = {
        {"A5", -1, "\x05\x02", 0},
        {"a5", -1, "\x05\x02", -1},
        {"Z9", -1, "\x05\x02", 0},
        {"F0", -1, "\x03\x03", 0},
        {"G0", -1, "\x03\x03", -1},
        {"x", -1, "\x04", -1},
        {"?", -1, "\x01", 0},
        {"OK12", -1, "OK\x02\x02", 0},
        {"OX12", -1, "OK\x02\x02", -1},
        {"A", -1, "\x05\x02\x02", 0},    // shorter text passes as far as it goes
        {"A5xyz", -1, "\x05\x02", 0},    // so does a longer one
        {"Ax", 1, "\x05\x02", 0},        // the count ends the text
        {"name\x01" "5", -1, "\x06\x02", 0},     // the run consumes the first other character
        {"name\x01x", -1, "\x06\x02", -1},
        {"a b~\x7f\x80" "7", -1, "\x06\x02", 0},  // 127 still belongs to the run
        {"", -1, "\x04", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UTL_MatchTextTemplate(c.text.c_str(), c.n, c.templ.c_str()), c.result) << c.text;
    EXPECT_EQ(UTL_MatchTextTemplate(nullptr, -1, "\x01"), -1);
}

// The widest field of each column, a field counting only where a field end
// follows it on its line (a line's last field runs on), measured here by
// its length.
TEST(StrUtil, WidestFields) {
    struct Case {
        const wchar_t* text;
        const wchar_t* lineEnd;
        const wchar_t* fieldEnd;
        std::vector<int> widest;
    };
    // In the third row the first line gives 2 for "ab", and its "c" does not count, having no
    // field end. The second line gives 4 and 2, so the maxima are 4 and 2. An empty line end makes
    // the text a single line, and an empty field end gives no columns.
    const Case cases[] = {
        {L"", L"\r\n", L"\t", {}},
        {L"no fields at all", L"\r\n", L"\t", {}},
        {L"ab\tc\r\nabcd\tcc\tlast runs on", L"\r\n", L"\t", {4, 2}},
        {L"x\r\n\r\n\tlong heading\tz\r\n", L"\r\n", L"\t", {0, 12}},
        {L"Name: \\tab No.  \\tab Wide heading\\par   \\tab 1  \\tab 0\\par ", L"\\par ", L"\\tab ", {6, 5}},
        {L"a\tbb\tccc", L"", L"\t", {1, 2}},
        {L"a\tb", L"\r\n", L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
        EXPECT_EQ(UTL_WidestFields(c.text, c.lineEnd, c.fieldEnd,
                                   [](std::wstring_view field, void*) { return static_cast<int>(field.size()); }, nullptr),
                  c.widest);
    }
    // Without a function to measure with, the result is empty even though the text has a field.
    EXPECT_EQ(UTL_WidestFields(L"a\tb", L"\r\n", L"\t", nullptr, nullptr), std::vector<int>{});
}

// ---- Bytes and bits ---------------------------------------------------------

TEST(StrUtil, ByteSearches) {
    const unsigned char block[] = {0x10, 0xE1, 0x20, 0xE0, 0x20, 0x30};
    // Both sides of the mask matter: 0xE1 & 0xFE is 0xE0, so index 1 matches first. With mask 0xFF
    // only the exact byte at index 3 does.
    EXPECT_EQ(UTL_FindMaskedByte(block, 0xE0, 0xFE, 6), block + 1);
    EXPECT_EQ(UTL_FindMaskedByte(block, 0xE0, 0xFE, 1), nullptr);
    EXPECT_EQ(UTL_FindMaskedByte(block, 0xE0, 0xFF, 6), block + 3);

    struct Case {
        std::string pattern;
        size_t n;
        int at;
    };
    // The pair 0x20 0x30 starts at index 4, so five bytes are too few to hold it, and the 0x20 at
    // index 2 is only a false start. An empty pattern finds nothing here, unlike in the
    // case-insensitive text search.
    const std::vector<Case> cases = {
        {"\x20\x30", 6, 4}, {"\x20", 6, 2}, {"\x20\x30", 5, -1}, {"", 6, -1},
        {"\x20", 0, -1}, {std::string(7, '\x10'), 6, -1}, {"\x10\xE1\x20\xE0\x20\x30", 6, 0},
    };
    for (const auto& c : cases) {
        const void* r = UTL_FindBytes(block, c.n, c.pattern.data(), c.pattern.size());
        EXPECT_EQ(r ? int(static_cast<const unsigned char*>(r) - block) : -1, c.at);
    }

    EXPECT_EQ(UTL_FindLastByte(block, 0x20, 6), block + 4);
    // Four bytes cover indexes 0 to 3, which leaves out the later match at 4.
    EXPECT_EQ(UTL_FindLastByte(block, 0x20, 4), block + 2);
    EXPECT_EQ(UTL_FindLastByte(block, 0x99, 6), nullptr);
    EXPECT_EQ(UTL_FindLastByte(block, 0x10, 0), nullptr);
}

TEST(StrUtil, BitHelpers) {
    EXPECT_EQ(UTL_LogicalXor(0, 0), 0);
    EXPECT_EQ(UTL_LogicalXor(5, 0), 1);
    EXPECT_EQ(UTL_LogicalXor(0, -3), 1);
    // Only zero or non-zero counts: both are set, so the result is 0, where a bitwise 2 ^ 7 would
    // be 5.
    EXPECT_EQ(UTL_LogicalXor(2, 7), 0);

    EXPECT_EQ(UTL_CountBits(0), 0);
    EXPECT_EQ(UTL_CountBits(0xFFFFFFFFu), 32);
    EXPECT_EQ(UTL_CountBits(0x80000001u), 2);

    struct Low {
        int n;
        uint32_t value;
        int count;
    };
    // n is held to the range 0 to 31, so bit 31 is not counted even for n = 40, and a negative n
    // counts nothing. With n = 3, the value 5 has bits 0 and 2 set, which makes 2.
    const std::vector<Low> low = {
        {0, 0xFF, 0}, {4, 0xFF, 4}, {31, 0xFFFFFFFFu, 31}, {40, 0xFFFFFFFFu, 31}, {-2, 0xFF, 0}, {3, 0x5, 2},
    };
    for (const auto& c : low) EXPECT_EQ(UTL_CountLowBits(c.n, c.value), c.count) << c.n;

    struct Nth {
        int n;
        uint32_t value;
        int pos;
    };
    // n counts set bits from 0. 0xA has bits 1 and 3, so n = 0 gives 1 and n = 1 gives 3. Past the
    // last set bit the result is one above it, 4 here and 32 for the top bit, so a caller must not
    // shift by it unchecked. n = 40 on a full value gives 31, the same as n = 31.
    const std::vector<Nth> nth = {
        {0, 0, 0}, {0, 0xA, 1}, {1, 0xA, 3}, {2, 0xA, 4}, {0, 0x80000000u, 31},
        {1, 0x80000000u, 32}, {31, 0xFFFFFFFFu, 31}, {40, 0xFFFFFFFFu, 31}, {5, 0x1, 1},
    };
    for (const auto& c : nth) EXPECT_EQ(UTL_FindNthSetBit(c.n, c.value), c.pos) << c.n << " " << c.value;
}

}  // namespace
