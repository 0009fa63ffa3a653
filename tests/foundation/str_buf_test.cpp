/*
 * Pins down the growable wide, narrow and byte buffers: how much they reserve, how edits and
 * copies treat lengths and terminators, and how they report failure. Tests create a buffer, change
 * it through the UTL_ functions, look at both the returned values and the record's fields, and
 * free it. Failing calls return -1 with the reason in errno, which is cleared beforehand where an
 * old value could mislead. The growth, copy and printf tables are shared by the wide and narrow
 * tests, so a change to one affects both.
 */
#include "foundation/str_buf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The wide record keeps its capacity in bytes but its length in characters, so expected capacities
// are multiplied by this size.
constexpr uint32_t W = sizeof(wchar_t);

// ---- Creation, growth -------------------------------------------------------

TEST(StrBufW, CreatedFromNullHoldsOnlyTheTerminator) {
    StrBufW* b = UTL_CreateStrBufW(nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->magic, STRBUFW_MAGIC);
    EXPECT_EQ(b->length, 0u);
    EXPECT_EQ(b->capacity, W);  // one terminator's worth
    EXPECT_STREQ(UTL_GetStrBufTextW(b), L"");
    // Room leaves out the terminator, so a buffer that holds nothing else has none.
    EXPECT_EQ(UTL_GetStrBufRoomW(b), 0);
    EXPECT_EQ(UTL_FreeStrBufW(b), 0);

    StrBufA* a = UTL_CreateStrBufA(nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->capacity, 1u);
    EXPECT_STREQ(UTL_GetStrBufTextA(a), "");
    EXPECT_EQ(UTL_FreeStrBufA(a), 0);

    // A byte buffer has no terminator, so an empty one reserves nothing at all.
    ByteBuf* y = UTL_CreateByteBuf(nullptr, 0);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->capacity, 0u);
    EXPECT_EQ(UTL_GetByteBufLen(y), 0);
    EXPECT_EQ(UTL_FreeByteBuf(y), 0);
}

// Counts are in elements so that one table fits both text types: the wide test multiplies capItems
// by W, the narrow one uses it as it is.
struct GrowthStep {
    uint32_t add;       // elements appended
    uint32_t capItems;  // capacity afterwards, in elements (text: terminator included)
};

// Growth is the need plus 128 elements of headroom, never doubling.
const std::vector<GrowthStep> kTextGrowth = {
    {3, 3 + 128 + 1},     // empty buffer: reserves 3 + 128 characters
    {100, 132},           // fits in the headroom
    {28, 132},            // fills the room exactly
    {1, 132 + 128 + 1},   // 131 + 1 + 128 characters
    {0, 261},             // nothing to add changes nothing
};

TEST(StrBufW, GrowsByNeedPlusHeadroom) {
    StrBufW* b = UTL_CreateStrBufW(nullptr);
    std::wstring expect;
    for (const auto& step : kTextGrowth) {
        const std::wstring piece(step.add, L'x');
        // A length of -1 means up to the terminator.
        ASSERT_EQ(UTL_AppendStrBufW(b, piece.c_str(), -1), 0);
        expect += piece;
        EXPECT_EQ(b->capacity, step.capItems * W) << "after adding " << step.add;
        EXPECT_EQ(UTL_GetStrBufTextW(b), expect);
        // New space is zeroed beyond the terminator.
        for (uint32_t i = b->length; i < b->capacity / W; ++i) ASSERT_EQ(b->text[i], 0);
    }
    // The steps add 3 + 100 + 28 + 1 = 132 characters; of 261 elements one is the terminator,
    // which leaves room for 128.
    EXPECT_EQ(UTL_GetStrBufRoomW(b), int(261 - 1 - expect.size()));
    UTL_FreeStrBufW(b);
}

TEST(StrBufA, GrowsByNeedPlusHeadroom) {
    StrBufA* b = UTL_CreateStrBufA(nullptr);
    std::string expect;
    for (const auto& step : kTextGrowth) {
        const std::string piece(step.add, 'x');
        ASSERT_EQ(UTL_AppendStrBufA(b, piece.c_str(), -1), 0);
        expect += piece;
        EXPECT_EQ(b->capacity, step.capItems) << "after adding " << step.add;
        EXPECT_EQ(UTL_GetStrBufTextA(b), expect);
    }
    UTL_FreeStrBufA(b);
}

TEST(ByteBuf, GrowsByNeedPlusHeadroomWithoutTerminator) {
    // The same steps as for text without the extra element: 3 + 128 = 131, full after 131 bytes,
    // then 132 + 128 = 260.
    const std::vector<GrowthStep> steps = {{3, 131}, {100, 131}, {28, 131}, {1, 260}, {0, 260}};
    ByteBuf* b = UTL_CreateByteBuf(nullptr, 0);
    std::string expect;
    for (const auto& step : steps) {
        // The pieces consist of zero bytes, so the length can come only from the count passed in.
        const std::string piece(step.add, '\0');
        ASSERT_EQ(UTL_AppendByteBuf(b, piece.data(), step.add), 0);
        expect += piece;
        EXPECT_EQ(b->capacity, step.capItems) << "after adding " << step.add;
        EXPECT_EQ(UTL_GetByteBufRoom(b), int(step.capItems - expect.size()));
    }
    UTL_FreeByteBuf(b);
}

TEST(StrBufW, ReserveIsExactZeroesAndNeverShrinks) {
    StrBufW* b = UTL_CreateStrBufW(L"ab");
    ASSERT_EQ(UTL_ReserveStrBufW(b, 10), 0);
    EXPECT_EQ(b->capacity, (2 + 128 + 1) * W);  // larger already: the first append's headroom
    StrBufW* c = UTL_CreateStrBufW(nullptr);
    // An explicit reservation adds the terminator but no headroom: 10 + 1 = 11 characters. The
    // smaller request that follows changes nothing.
    ASSERT_EQ(UTL_ReserveStrBufW(c, 10), 0);
    EXPECT_EQ(c->capacity, 11 * W);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(c->text[i], 0);
    ASSERT_EQ(UTL_ReserveStrBufW(c, 5), 0);
    EXPECT_EQ(c->capacity, 11 * W);
    UTL_FreeStrBufW(b);
    UTL_FreeStrBufW(c);
}

TEST(StrBufW, ReserveBeyondTheRecordsSizeFailsAndKeepsTheBuffer) {
    StrBufW* b = UTL_CreateStrBufW(L"keep");
    const uint32_t cap = b->capacity;
    errno = 0;
    // In 32 bits the size would wrap to 4 bytes, which looks as if the present block were large
    // enough; the overflow has to be noticed before that comparison.
    EXPECT_EQ(UTL_ReserveStrBufW(b, 0x40000000u), -1);  // (n + 1) * 4 bytes exceeds 32 bits
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(b->capacity, cap);
    EXPECT_STREQ(UTL_GetStrBufTextW(b), L"keep");
    UTL_FreeStrBufW(b);

    // Growth whose size does not fit the record fails before reading the source.
    StrBufW* g = UTL_CreateStrBufW(L"keep");
    // The unary plus turns each lambda into a plain function pointer. Without it the three have
    // different types and cannot share one initializer list. The source is a single character, so
    // reading INT_MAX of them would run far past its end.
    for (auto grow : {+[](StrBufW* x) { return UTL_AppendStrBufW(x, L"x", INT_MAX); },
                      +[](StrBufW* x) { return UTL_PrependStrBufW(x, L"x", INT_MAX); },
                      +[](StrBufW* x) { return UTL_SetStrBufW(x, L"x", INT_MAX); }}) {
        errno = 0;
        EXPECT_EQ(grow(g), -1);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_STREQ(UTL_GetStrBufTextW(g), L"keep");
        EXPECT_EQ(g->length, 4u);
    }
    UTL_FreeStrBufW(g);
    ByteBuf* y = UTL_CreateByteBuf("keep", 4);
    errno = 0;
    // The four bytes held plus UINT32_MAX do not fit in 32 bits. As the source has just two bytes,
    // the failure must come before any copying.
    EXPECT_EQ(UTL_AppendByteBuf(y, "x", UINT32_MAX), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(UTL_SetByteBuf(y, "x", UINT32_MAX), -1);
    EXPECT_EQ(UTL_GetByteBufLen(y), 4);
    UTL_FreeByteBuf(y);

    StrBufA* a = UTL_CreateStrBufA("keep");
    errno = 0;
    // Adding the terminator to UINT32_MAX would wrap the size to 0.
    EXPECT_EQ(UTL_ReserveStrBufA(a, UINT32_MAX), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_STREQ(UTL_GetStrBufTextA(a), "keep");
    UTL_FreeStrBufA(a);
}

// ---- Editing ----------------------------------------------------------------

TEST(StrBufW, EditsKeepLengthAndTerminator) {
    StrBufW* b = UTL_CreateStrBufW(L"world");
    ASSERT_EQ(UTL_PrependStrBufW(b, L"hello ", -1), 0);
    EXPECT_STREQ(b->text, L"hello world");
    // The count cuts the source: one of the three exclamation marks is added.
    ASSERT_EQ(UTL_AppendStrBufW(b, L"!!!", 1), 0);
    EXPECT_STREQ(b->text, L"hello world!");
    EXPECT_EQ(UTL_GetStrBufLenW(b), 12);
    EXPECT_EQ(UTL_TruncateStrBufW(b, 5), 5);
    EXPECT_STREQ(b->text, L"hello");
    // Truncation returns the length that results; asking for more than is held leaves the text as
    // it is.
    EXPECT_EQ(UTL_TruncateStrBufW(b, 50), 5);
    ASSERT_EQ(UTL_SetStrBufW(b, L"abc", 2), 0);
    EXPECT_STREQ(b->text, L"ab");
    // Clearing empties the text but keeps the block, so later appends can reuse it.
    const uint32_t cap = b->capacity;
    ASSERT_EQ(UTL_ClearStrBufW(b), 0);
    EXPECT_STREQ(b->text, L"");
    EXPECT_EQ(b->capacity, cap);
    ASSERT_EQ(UTL_AppendStrBufW(b, nullptr, 7), 0);  // only the terminator
    EXPECT_EQ(b->length, 0u);
    UTL_FreeStrBufW(b);
}

TEST(StrBufW, CountedAppendKeepsEmbeddedNuls) {
    StrBufW* b = UTL_CreateStrBufW(nullptr);
    // The array has no terminator, so the count alone says where it ends; a length of -1 would
    // stop after the first letter.
    const wchar_t piece[] = {L'a', 0, L'b'};
    ASSERT_EQ(UTL_AppendStrBufW(b, piece, 3), 0);
    EXPECT_EQ(b->length, 3u);
    EXPECT_EQ(std::wmemcmp(b->text, piece, 3), 0);
    EXPECT_EQ(b->text[3], 0);
    UTL_FreeStrBufW(b);
}

TEST(StrBufA, OwnTextAsSourceSurvivesGrowth) {
    // Here the source points into the buffer itself. When the block moves or its contents shift,
    // that pointer goes stale, so the functions must cope with overlap.
    StrBufA* b = UTL_CreateStrBufA("abc");
    // Each pass doubles the text, so the block moves several times.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(UTL_AppendStrBufA(b, b->text, -1), 0);
    // Eight doublings of three characters: 3 * 256 = 768.
    EXPECT_EQ(b->length, 3u << 8);
    EXPECT_EQ(std::string(b->text, 6), "abcabc");
    // Two characters from offset 1 are "bc", and they have to be the old ones even though making
    // space in front shifts them.
    ASSERT_EQ(UTL_PrependStrBufA(b, b->text + 1, 2), 0);
    EXPECT_EQ(std::string(b->text, 5), "bcabc");
    // The text now starts "bcabc", so three characters from offset 2 are "abc": the buffer is
    // replaced by a part of itself.
    ASSERT_EQ(UTL_SetStrBufA(b, b->text + 2, 3), 0);
    EXPECT_STREQ(b->text, "abc");
    UTL_FreeStrBufA(b);
}

TEST(ByteBuf, EditsAndCopies) {
    ByteBuf* b = UTL_CreateByteBuf("cd", 2);
    ASSERT_EQ(UTL_PrependByteBuf(b, "ab", 2), 0);
    // The count of 2 carries the zero byte in as data; the comparison below gives its length for
    // the same reason.
    ASSERT_EQ(UTL_AppendByteBuf(b, "\0e", 2), 0);
    EXPECT_EQ(std::string(static_cast<char*>(UTL_GetByteBufData(b)), 6), std::string("abcd\0e", 6));
    char out[8] = {};
    EXPECT_EQ(UTL_CopyByteBufData(b, out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "abcd");
    // Asking for 8 of 6 bytes copies 6 and returns that number.
    EXPECT_EQ(UTL_CopyByteBufData(b, out, 8), 6);
    EXPECT_EQ(UTL_CopyByteBufData(b, out, 0), 0);
    EXPECT_EQ(UTL_TruncateByteBuf(b, 1), 1);
    ASSERT_EQ(UTL_SetByteBuf(b, "xyz", 3), 0);
    EXPECT_EQ(UTL_GetByteBufLen(b), 3);
    ASSERT_EQ(UTL_ClearByteBuf(b), 0);
    EXPECT_EQ(UTL_GetByteBufLen(b), 0);
    UTL_FreeByteBuf(b);
}

// Length decides first, so "zz" sorts before "aaa", the reverse of dictionary order. Bytes are
// compared between equal lengths, zero bytes included.
TEST(ByteBuf, CompareOrdersByLengthThenBytes) {
    struct Case {
        std::string a, b;
        int sign;
    };
    const std::vector<Case> cases = {
        {"", "", 0}, {"", "a", -1}, {"zz", "aaa", -1}, {"aaa", "zz", 1},
        {"abc", "abd", -1}, {"abd", "abc", 1}, {std::string("a\0", 2), std::string("a\0", 2), 0},
    };
    for (const auto& c : cases) {
        ByteBuf* x = UTL_CreateByteBuf(c.a.data(), uint32_t(c.a.size()));
        ByteBuf* y = UTL_CreateByteBuf(c.b.data(), uint32_t(c.b.size()));
        const int r = UTL_CompareByteBufs(x, y);
        // Reduced to -1, 0 or 1, because the test relies on the sign of the result and not on its
        // size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        UTL_FreeByteBuf(x);
        UTL_FreeByteBuf(y);
    }
}

// ---- Copy-out ---------------------------------------------------------------

struct CopyCase {
    // Size of the target including its terminator; -1 asks for the text's length alone.
    int size;
    // The smaller of size and text length, not the number of characters written. Size 5 and size 6
    // both return 5, yet the first stores "hell" and the second "hello", so the result does not
    // tell whether the text was cut.
    int result;
    const char* written;  // nullptr: target untouched
};

const std::vector<CopyCase> kCopyCases = {
    {3, 3, "he"}, {10, 5, "hello"}, {-1, 5, nullptr}, {0, 0, nullptr},
    {5, 5, "hell"}, {6, 5, "hello"}, {1, 1, ""},
};

TEST(StrBufW, CopyOutSizes) {
    StrBufW* b = UTL_CreateStrBufW(L"hello");
    for (const auto& c : kCopyCases) {
        wchar_t target[16];
        // The marker shows whether the target was touched; 16 elements are more than the largest
        // size in the table.
        std::wmemset(target, L'#', 16);
        EXPECT_EQ(UTL_CopyStrBufTextW(b, target, c.size), c.result) << "size " << c.size;
        if (c.written) {
            // The expected texts are plain ASCII, so they can be widened character by character.
            const std::string w(c.written);
            EXPECT_EQ(std::wstring(target), std::wstring(w.begin(), w.end())) << "size " << c.size;
        } else {
            EXPECT_EQ(target[0], L'#');
        }
    }
    errno = 0;
    EXPECT_EQ(UTL_CopyStrBufTextW(b, nullptr, 4), -1);
    EXPECT_EQ(errno, EINVAL);
    UTL_FreeStrBufW(b);
}

TEST(StrBufA, CopyOutSizes) {
    StrBufA* b = UTL_CreateStrBufA("hello");
    for (const auto& c : kCopyCases) {
        char target[16];
        std::memset(target, '#', 16);
        EXPECT_EQ(UTL_CopyStrBufTextA(b, target, c.size), c.result) << "size " << c.size;
        if (c.written) EXPECT_STREQ(target, c.written) << "size " << c.size;
        else EXPECT_EQ(target[0], '#');
    }
    UTL_FreeStrBufA(b);
}

// ---- Missing buffers and the magic --------------------------------------------

TEST(StrBuf, NullBufferIsRefusedWithEinval) {
    // Lambdas without captures convert to one function pointer type, so calls with different
    // arguments fit in one table. Each returns an int; the text getter returns a pointer and is
    // checked separately below.
    const std::vector<std::pair<const char*, int (*)()>> calls = {
        {"FreeW", [] { return UTL_FreeStrBufW(nullptr); }},
        {"ReserveW", [] { return UTL_ReserveStrBufW(nullptr, 1); }},
        {"AppendW", [] { return UTL_AppendStrBufW(nullptr, L"x", -1); }},
        {"PrependW", [] { return UTL_PrependStrBufW(nullptr, L"x", -1); }},
        {"PrintfW", [] { return UTL_PrintfStrBufW(nullptr, L"x"); }},
        {"ClearW", [] { return UTL_ClearStrBufW(nullptr); }},
        {"SetW", [] { return UTL_SetStrBufW(nullptr, L"x", -1); }},
        {"TruncateW", [] { return UTL_TruncateStrBufW(nullptr, 1); }},
        {"LenW", [] { return UTL_GetStrBufLenW(nullptr); }},
        {"RoomW", [] { return UTL_GetStrBufRoomW(nullptr); }},
        {"CopyW", [] { return UTL_CopyStrBufTextW(nullptr, nullptr, -1); }},
        {"SaveW", [] { return UTL_SaveStrBufW(L"/tmp/x", nullptr); }},
        {"FreeA", [] { return UTL_FreeStrBufA(nullptr); }},
        {"AppendA", [] { return UTL_AppendStrBufA(nullptr, "x", -1); }},
        {"PrintfA", [] { return UTL_PrintfStrBufA(nullptr, "x"); }},
        {"LenA", [] { return UTL_GetStrBufLenA(nullptr); }},
        {"FreeB", [] { return UTL_FreeByteBuf(nullptr); }},
        {"AppendB", [] { return UTL_AppendByteBuf(nullptr, "x", 1); }},
        {"CompareB", [] { return UTL_CompareByteBufs(nullptr, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
        // Cleared before each call, or the EINVAL left by the previous row would let a function
        // pass that sets nothing.
        errno = 0;
        EXPECT_EQ(call(), -1) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
    errno = 0;
    EXPECT_EQ(UTL_GetStrBufTextW(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    StrBufW* b = UTL_CreateStrBufW(L"x");
    errno = 0;
    EXPECT_EQ(UTL_PrintfStrBufW(b, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    UTL_FreeStrBufW(b);
}

// Each type is freed by its own function, and the magic in the record tells them apart. Passing
// the wrong type must be refused before anything is released.
TEST(StrBuf, FreeWithTheWrongMagicFreesNothing) {
    StrBufW* w = UTL_CreateStrBufW(L"still here");
    StrBufA* a = UTL_CreateStrBufA("still here");
    ByteBuf* y = UTL_CreateByteBuf("x", 1);
    errno = 0;
    EXPECT_EQ(UTL_FreeStrBufA(reinterpret_cast<StrBufA*>(w)), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(UTL_FreeStrBufW(reinterpret_cast<StrBufW*>(a)), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(UTL_FreeByteBuf(reinterpret_cast<ByteBuf*>(a)), -1);
    EXPECT_EQ(UTL_FreeStrBufA(reinterpret_cast<StrBufA*>(y)), -1);
    // Nothing was freed: the buffers still work (ASan would see a use after free).
    EXPECT_EQ(UTL_AppendStrBufW(w, L"!", -1), 0);
    EXPECT_STREQ(w->text, L"still here!");
    EXPECT_STREQ(a->text, "still here");
    EXPECT_EQ(UTL_FreeStrBufW(w), 0);
    EXPECT_EQ(UTL_FreeStrBufA(a), 0);
    EXPECT_EQ(UTL_FreeByteBuf(y), 0);
}

// ---- Formatted append -------------------------------------------------------

struct PrintfCase {
    size_t chars;       // length of the formatted text
    uint32_t capItems;  // capacity afterwards in characters, terminator included
};

// First try offers 128 characters; each retry 1024 more than the last room.
const std::vector<PrintfCase> kPrintfCases = {
    {0, 129}, {127, 129}, {128, 1153}, {1151, 1153}, {1152, 2177}, {3000, 3201},
};

// Text that fills the offered room exactly is tried again, so 127 characters fit the first 128 but
// 128 do not. The next room is 128 + 1024 = 1152, capacity 1153 with the terminator; 1152
// characters need 2176, and 3000 need 3200.
TEST(StrBufW, PrintfRetriesWithGrowingRoom) {
    for (const auto& c : kPrintfCases) {
        StrBufW* b = UTL_CreateStrBufW(nullptr);
        const std::wstring text(c.chars, L'q');
        ASSERT_EQ(UTL_PrintfStrBufW(b, L"%s", text.c_str()), 0) << c.chars;
        EXPECT_EQ(b->length, c.chars);
        EXPECT_EQ(b->capacity, c.capItems * W) << c.chars;
        EXPECT_EQ(std::wstring(b->text), text);
        UTL_FreeStrBufW(b);
    }
}

TEST(StrBufA, PrintfRetriesWithGrowingRoom) {
    for (const auto& c : kPrintfCases) {
        StrBufA* b = UTL_CreateStrBufA(nullptr);
        const std::string text(c.chars, 'q');
        ASSERT_EQ(UTL_PrintfStrBufA(b, "%s", text.c_str()), 0) << c.chars;
        EXPECT_EQ(b->length, c.chars);
        EXPECT_EQ(b->capacity, c.capItems) << c.chars;
        EXPECT_EQ(std::string(b->text), text);
        UTL_FreeStrBufA(b);
    }
}

TEST(StrBufW, PrintfAppendsWithWindowsFormats) {
    StrBufW* b = UTL_CreateStrBufW(L"pre:");
    // Long enough to fail the first tries, with another argument after it. An argument list that
    // has been read cannot be read again, so each retry needs a fresh copy or the 42 would come
    // out wrong.
    const std::wstring longText(2000, L'z');
    // Every argument must survive the retries.
    ASSERT_EQ(UTL_PrintfStrBufW(b, L"%s|%ld|%S|%s|%d", L"wide", long(-5), "narrow", longText.c_str(), 42), 0);
    EXPECT_EQ(std::wstring(b->text), L"pre:wide|-5|narrow|" + longText + L"|42");
    EXPECT_EQ(b->length, wcslen(b->text));
    UTL_FreeStrBufW(b);
}

TEST(StrBufA, PrintfAppendsWithWindowsFormats) {
    StrBufA* b = UTL_CreateStrBufA("x=");
    const std::string longText(1500, 'k');
    // In the narrow function %s takes narrow text and %S wide text, the reverse of the wide
    // function. The wide letter comes out as its two UTF-8 bytes, C3 A9.
    ASSERT_EQ(UTL_PrintfStrBufA(b, "%d;%s;%S;%s", 7, "ab", L"w\u00e9", longText.c_str()), 0);
    EXPECT_EQ(std::string(b->text), "x=7;ab;w\xC3\xA9;" + longText);
    UTL_FreeStrBufA(b);
}

// ---- Saving -----------------------------------------------------------------

TEST(StrBufW, SaveWritesLowBytesInTextMode) {
    vtest::TempDir dir;
    // Each character is cut to its low byte: 0x0141 becomes 0x41, the letter A, and 0x2603 becomes
    // 0x03. Text mode puts a CR before every LF, even where one already stands, so the last row
    // ends in two.
    struct Case {
        std::wstring text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {L"", ""},
        {L"a\nb\n", "a\r\nb\r\n"},
        {std::wstring(L"A\u0141Z") + wchar_t(0x2603), "A\x41Z\x03"},
        {L"\u00e9\r\n", "\xE9\r\r\n"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::wstring path = dir.wfile(L"w" + std::to_wstring(i));
        StrBufW* b = UTL_CreateStrBufW(c.text.c_str());
        ASSERT_EQ(UTL_SaveStrBufW(path.c_str(), b), 0);
        EXPECT_EQ(vtest::ReadFileBytes(dir.file("w" + std::to_string(i))), c.bytes) << i;
        UTL_FreeStrBufW(b);
        ++i;
    }
}

TEST(StrBufW, SaveIntoAMissingFolderFailsWithEnoent) {
    vtest::TempDir dir;
    StrBufW* b = UTL_CreateStrBufW(L"x");
    errno = 0;
    EXPECT_EQ(UTL_SaveStrBufW(dir.wfile(L"no/such/file").c_str(), b), -1);
    EXPECT_EQ(errno, ENOENT);
    StrBufA* a = UTL_CreateStrBufA("x");
    errno = 0;
    EXPECT_EQ(UTL_SaveStrBufA(dir.file("no/such/file").c_str(), a), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(UTL_SaveStrBufW(nullptr, b), -1);
    EXPECT_EQ(errno, EINVAL);
    UTL_FreeStrBufW(b);
    UTL_FreeStrBufA(a);
}

TEST(StrBufW, SaveToAFullDeviceIsReportedAsFailure) {
    StrBufW* b = UTL_CreateStrBufW(nullptr);
    ASSERT_EQ(UTL_AppendStrBufW(b, std::wstring(100000, L'x').c_str(), -1), 0);
    errno = 0;
    // The device can be opened but refuses the data, so the failure shows while writing or
    // flushing; a save that checked the opening alone would report success.
    EXPECT_EQ(UTL_SaveStrBufW(L"/dev/full", b), -1);
    EXPECT_EQ(errno, ENOSPC);
    UTL_FreeStrBufW(b);
}

TEST(StrBufA, SaveIsTextModeAndByteBufIsBinary) {
    vtest::TempDir dir;
    StrBufA* a = UTL_CreateStrBufA("one\ntwo\xE9\n");
    ASSERT_EQ(UTL_SaveStrBufA(dir.file("a.txt").c_str(), a), 0);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("a.txt")), "one\r\ntwo\xE9\r\n");
    // The length is given explicitly because the data contain a zero byte. The bytes also mix LF
    // and CR LF, which a text-mode save would change.
    const std::string raw("x\ny\0\r\n", 6);
    ByteBuf* y = UTL_CreateByteBuf(raw.data(), uint32_t(raw.size()));
    ASSERT_EQ(UTL_SaveByteBuf(dir.file("b.bin").c_str(), y), 0);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("b.bin")), raw);
    // An empty buffer gives an empty file, replacing the old contents.
    UTL_ClearStrBufA(a);
    ASSERT_EQ(UTL_SaveStrBufA(dir.file("a.txt").c_str(), a), 0);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("a.txt")), "");
    UTL_FreeStrBufA(a);
    UTL_FreeByteBuf(y);
}

// ---- Debug writers ----------------------------------------------------------

TEST(StrBuf, DebugWritersAppendWithOptionalStamp) {
    vtest::TempDir dir;
    const std::string path = dir.file("debug.log");
    EXPECT_EQ(UTL_AppendToFileA(path.c_str(), "a=%d\n", 5), 0);
    EXPECT_EQ(UTL_LogToFileA(path.c_str(), 1, " %s", "stamped"), 0);
    EXPECT_EQ(UTL_LogToFileA(path.c_str(), 2, "|%ld", long(9)), 0);  // only 1 stamps
    // The stamp depends on the clock, so its form is matched, not its value: day and month have
    // one or two digits, the time is padded and ends in milliseconds. The "|9" follows directly,
    // which shows that the writers add no line end of their own.
    const std::string text = vtest::ReadFileBytes(path);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(a=5\r\n\d{1,2}\.\d{1,2}\.\d{4}_\d\d:\d\d:\d\d\.\d{3} stamped\|9)")))
        << text;
    // The folder does not exist, yet the call returns 0: a debug write that fails is not reported
    // to the caller.
    EXPECT_EQ(UTL_AppendToFileA(dir.file("no/such/dir").c_str(), "x"), 0);
}

}  // namespace
