#include "foundation/text_conv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Owned {
    void* p = nullptr;
    ~Owned() { free(p); }
};

TEST(TextConv, Cp1250SingleBytes) {
    struct Case {
        const char* utf8;
        const char* cp1250;
    };
    const Case cases[] = {
        {"\xE2\x82\xAC", "\x80"},                 // euro
        {"\xC5\x99", "\xF8"},                     // r with caron
        {"\xC5\xA1\xC4\x8D\xC5\xBE", "\x9A\xE8\x9E"},  // s, c, z with caron
        {"abc", "abc"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buf[16];
        const int n = ICV_Utf8ToCp1250(c.utf8, buf, sizeof buf);
        EXPECT_EQ(n, static_cast<int>(strlen(c.cp1250) + 1)) << c.utf8;
        EXPECT_STREQ(buf, c.cp1250);
        char back[16];
        EXPECT_EQ(ICV_Cp1250ToUtf8(buf, back, sizeof back), static_cast<int>(strlen(c.utf8) + 1));
        EXPECT_STREQ(back, c.utf8);
    }
}

TEST(TextConv, Cp1252ThroughGeneralRoutine) {
    // Older files: CP1252 0x80 is the euro, 0x9C the oe ligature.
    const char src[] = "\x80\x9C";
    char out[16];
    ASSERT_EQ(ICV_ConvertToBuffer(ICV_ENC_CP1252, ICV_ENC_UTF8, src, sizeof src, out, sizeof out), 6);
    EXPECT_STREQ(out, "\xE2\x82\xAC\xC5\x93");
}

TEST(TextConv, WideRoundTrips) {
    const wchar_t* texts[] = {L"", L"plain", L"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD \u20AC",
                              L"\U0001F600 outside the BMP", L"\u03B1\u03B2 Greek"};
    for (const wchar_t* t : texts) {
        Owned u;
        const int n = ICV_WideToUtf8Alloc(t, reinterpret_cast<char**>(&u.p));
        ASSERT_GT(n, 0);
        EXPECT_EQ(static_cast<size_t>(n), strlen(static_cast<char*>(u.p)) + 1);
        Owned w;
        const int m = ICV_Utf8ToWideAlloc(static_cast<char*>(u.p), reinterpret_cast<wchar_t**>(&w.p));
        EXPECT_EQ(static_cast<size_t>(m), (wcslen(t) + 1) * sizeof(wchar_t));
        EXPECT_STREQ(static_cast<wchar_t*>(w.p), t);

        wchar_t buf[64];
        EXPECT_EQ(ICV_Utf8ToWide(static_cast<char*>(u.p), buf, 64), m);
        EXPECT_STREQ(buf, t);
    }
}

TEST(TextConv, Cp1250WidePairs) {
    const wchar_t text[] = L"\u010Cesk\u00E1 \u20AC";
    char narrow[16];
    ASSERT_EQ(ICV_WideToCp1250(text, narrow, sizeof narrow), 8);
    EXPECT_STREQ(narrow, "\xC8" "esk\xE1 \x80");
    wchar_t wide[16];
    EXPECT_EQ(ICV_Cp1250ToWide(narrow, wide, 16), 8 * static_cast<int>(sizeof(wchar_t)));
    EXPECT_STREQ(wide, text);

    Owned a, b;
    EXPECT_EQ(ICV_WideToCp1250Alloc(text, reinterpret_cast<char**>(&a.p)), 8);
    EXPECT_EQ(ICV_Cp1250ToWideAlloc(static_cast<char*>(a.p), reinterpret_cast<wchar_t**>(&b.p)), 32);
    EXPECT_STREQ(static_cast<wchar_t*>(b.p), text);
    Owned c, d;
    EXPECT_EQ(ICV_Cp1250ToUtf8Alloc(narrow, reinterpret_cast<char**>(&c.p)), 12);
    EXPECT_EQ(ICV_Utf8ToCp1250Alloc(static_cast<char*>(c.p), reinterpret_cast<char**>(&d.p)), 8);
    EXPECT_STREQ(static_cast<char*>(d.p), narrow);
}

TEST(TextConv, InvalidInputIsDropped) {
    struct Case {
        const char* name;
        const char* src;
        const wchar_t* wide;
    };
    const Case cases[] = {
        {"stray byte 176", "25\xB0" "C", L"25C"},
        {"truncated sequence at end", "ab\xC5", L"ab"},
        {"lone continuation", "\x80x\x80", L"x"},
        {"overlong", "a\xC0\xAF" "b", L"ab"},
    };
    for (const Case& c : cases) {
        wchar_t buf[16];
        EXPECT_GT(ICV_Utf8ToWide(c.src, buf, 16), 0) << c.name;
        EXPECT_STREQ(buf, c.wide) << c.name;
    }
    // A source without a terminator whose last byte is invalid keeps what
    // was converted before it.
    char raw[8];
    EXPECT_EQ(ICV_ConvertToBuffer(ICV_ENC_UTF8, ICV_ENC_CP1250, "ab\xC5", 3, raw, sizeof raw), 2);
    EXPECT_EQ(std::string(raw, 2), "ab");
    // Undefined CP1250 bytes (0x81, 0x83) are dropped on the way to UTF-8.
    char out[16];
    EXPECT_EQ(ICV_Cp1250ToUtf8("a\x81" "b\x83", out, sizeof out), 3);
    EXPECT_STREQ(out, "ab");
}

TEST(TextConv, UnrepresentableWideCharactersDropped) {
    char out[16];
    EXPECT_EQ(ICV_WideToCp1250(L"a\u03B1b\U0001F600c", out, sizeof out), 4);
    EXPECT_STREQ(out, "abc");
    // Invalid code points in a wide source skip a whole 4-byte unit, so the
    // rest stays aligned.
    const wchar_t bad[] = {L'x', static_cast<wchar_t>(0xD800), L'y', 0};
    EXPECT_EQ(ICV_WideToUtf8(bad, out, sizeof out), 3);
    EXPECT_STREQ(out, "xy");
    // A UTF-8 Greek letter is dropped from a CP1250 result.
    EXPECT_EQ(ICV_Utf8ToCp1250("x\xCE\xB1y", out, sizeof out), 3);
    EXPECT_STREQ(out, "xy");
}

TEST(TextConv, WideSourceWithPartialLastUnit) {
    // An odd byte count must not read past the source or misalign the text.
    const wchar_t src[] = L"ab";
    char out[8];
    EXPECT_EQ(ICV_ConvertToBuffer(ICV_ENC_WIDE, ICV_ENC_UTF8, src, 2 * sizeof(wchar_t) + 2, out, sizeof out), 2);
    EXPECT_EQ(std::string(out, 2), "ab");
}

TEST(TextConv, CutIntoSmallBuffer) {
    char buf[10];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(ICV_ConvertToBuffer(ICV_ENC_UTF8, ICV_ENC_CP1250, "abcdefghijklmnopqrst", 21, buf, 10), -10);
    EXPECT_STREQ(buf, "abcdefghi");

    wchar_t wbuf[5];
    const int r = ICV_Utf8ToWide("abcdefghij", wbuf, 5);
    EXPECT_EQ(r, -5 * static_cast<int>(sizeof(wchar_t)));
    EXPECT_STREQ(wbuf, L"abcd");

    // A character that does not fit at all: nothing written, a failure.
    char one[1];
    EXPECT_EQ(ICV_WideToUtf8(L"\u20AC", one, 1), 0);
}

// A cut text ends right behind its last whole character: no stale bytes or
// half a UTF-8 sequence stand between the text and the terminator.
TEST(TextConv, CutTextEndsRightAfterItsLastWholeCharacter) {
    const struct {
        size_t room;
        const char* text;
        int result;
    } cases[] = {
        {6, "ab\xE2\x82\xAC", 6},  // fits with its terminator
        {5, "ab", -3},                // the euro sign is written, then dropped for the terminator
        {4, "ab", -3},                // the euro sign does not fit
        {3, "ab", -3},
        {2, "a", -2},
    };
    for (const auto& c : cases) {
        char buf[8];
        memset(buf, 'X', sizeof buf);
        EXPECT_EQ(ICV_WideToUtf8(L"ab\u20AC", buf, c.room), c.result) << c.room;
        EXPECT_STREQ(buf, c.text) << c.room;
        EXPECT_EQ(buf[c.room], 'X') << c.room;  // nothing beyond the room
    }
    // A wide target cut the same way ends on a whole wide terminator.
    wchar_t wbuf[4];
    wmemset(wbuf, L'X', 4);
    EXPECT_EQ(ICV_ConvertToBuffer(ICV_ENC_UTF8, ICV_ENC_WIDE, "abcdef", 7, wbuf, 3 * sizeof(wchar_t) + 2),
              -3 * static_cast<int>(sizeof(wchar_t)));
    EXPECT_STREQ(wbuf, L"ab");
}

TEST(TextConv, AllocGrowsByDoubling) {
    std::wstring w(300, L'x');
    Owned u;
    EXPECT_EQ(ICV_WideToUtf8Alloc(w.c_str(), reinterpret_cast<char**>(&u.p)), 301);
    EXPECT_EQ(std::string(static_cast<char*>(u.p)), std::string(300, 'x'));

    // Wide target: the 100-byte start holds 25 characters.
    std::string n(24, 'y');
    Owned a;
    EXPECT_EQ(ICV_Utf8ToWideAlloc(n.c_str(), reinterpret_cast<wchar_t**>(&a.p)), 100);
    n += 'y';
    Owned b;
    EXPECT_EQ(ICV_Utf8ToWideAlloc(n.c_str(), reinterpret_cast<wchar_t**>(&b.p)), 104);
    EXPECT_EQ(std::wstring(static_cast<wchar_t*>(b.p)), std::wstring(25, L'y'));

    std::string big(100000, 'z');
    Owned c;
    EXPECT_EQ(ICV_Utf8ToWideAlloc(big.c_str(), reinterpret_cast<wchar_t**>(&c.p)), 400004);
}

TEST(TextConv, Failures) {
    char buf[8];
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(ICV_ConvertToBuffer("NO-SUCH-ENC", ICV_ENC_UTF8, "a", 2, buf, 8), 0);
    EXPECT_EQ(ICV_ConvertAlloc("NO-SUCH-ENC", ICV_ENC_UTF8, "a", 2, &p), 0);
    EXPECT_EQ(p, reinterpret_cast<void*>(1));
    EXPECT_EQ(ICV_ConvertToBuffer(ICV_ENC_UTF8, ICV_ENC_UTF8, nullptr, 2, buf, 8), 0);
    EXPECT_EQ(ICV_ConvertToBuffer(ICV_ENC_UTF8, ICV_ENC_UTF8, "a", 0, buf, 8), 0);
    EXPECT_EQ(ICV_ConvertToBuffer(ICV_ENC_UTF8, ICV_ENC_UTF8, "a", 2, nullptr, 8), 0);
    EXPECT_EQ(ICV_ConvertToBuffer(ICV_ENC_UTF8, ICV_ENC_UTF8, "a", 2, buf, 0), 0);
    EXPECT_EQ(ICV_ConvertAlloc(ICV_ENC_UTF8, ICV_ENC_UTF8, "a", 2, nullptr), 0);
    // A source that converts to nothing is a failure and leaves nothing.
    EXPECT_EQ(ICV_ConvertAlloc(ICV_ENC_UTF8, ICV_ENC_WIDE, "\xFF\xFE", 2, &p), 0);
    EXPECT_EQ(p, reinterpret_cast<void*>(1));
    EXPECT_EQ(ICV_Utf8ToWide(nullptr, reinterpret_cast<wchar_t*>(buf), 2), 0);
    EXPECT_EQ(ICV_WideToUtf8Alloc(nullptr, reinterpret_cast<char**>(&p)), 0);
    EXPECT_EQ(ICV_Utf8ToWideAlloc("a", nullptr), 0);
}

// A conversion cut short leaves its converter in the middle of a text (a
// shifted state of a stateful encoding); the next conversion of the pair on
// the same thread starts a text of its own, as one on another thread does.
TEST(TextConv, EachConversionStartsInTheInitialState) {
    const auto plainA = [] {
        char buf[16];
        memset(buf, 'X', sizeof buf);
        const int n = ICV_ConvertToBuffer(ICV_ENC_UTF8, "ISO-2022-JP", "A", 2, buf, sizeof buf);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    };
    ASSERT_EQ(plainA(), std::string("A", 2));
    // Two kanji into room for the shift sequence and the first one only.
    char cut[5];
    EXPECT_LT(ICV_ConvertToBuffer(ICV_ENC_UTF8, "ISO-2022-JP", "\xE6\x97\xA5\xE6\x9C\xAC", 7, cut, sizeof cut), 0);
    EXPECT_EQ(plainA(), std::string("A", 2));
    // Nor does one that fails on bad input after a kanji.
    void* p = nullptr;
    if (ICV_ConvertAlloc(ICV_ENC_UTF8, "ISO-2022-JP", "\xE6\x97\xA5\xFF", 4, &p) > 0) free(p);
    EXPECT_EQ(plainA(), std::string("A", 2));
    std::string onOther;
    std::thread([&] { onOther = plainA(); }).join();
    EXPECT_EQ(onOther, std::string("A", 2));
}

TEST(TextConv, SelfTest) { EXPECT_EQ(ICV_SelfTest(), 1); }

}  // namespace
