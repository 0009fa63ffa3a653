/*
 * Checks the conversions between wide strings and UTF-8 through tables of pairs. The path form is
 * strict: it returns false and sets ERROR_INVALID_NAME for text with no UTF-8 form, while the two
 * general forms put U+FFFD in its place and go on. One wide character holds a whole code point
 * here, so the tables need a wchar_t that can hold 0x10FFFF.
 */
#include "platform/core/plt_files.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, PathConversionTable) {
    struct Case {
        std::wstring wide;
        bool converts;
        std::string utf8;
    } cases[] = {
        {L"", true, ""},
        {L"/tmp/a.txt", true, "/tmp/a.txt"},
        {L"M\u00e9thode \u00b5L", true, "M\xc3\xa9thode \xc2\xb5L"},
        {L"\u20ac\u4e2d", true, "\xe2\x82\xac\xe4\xb8\xad"},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), true, "\xf0\x9f\x98\x80"},
        {std::wstring(1, static_cast<wchar_t>(0x10FFFF)), true, "\xf4\x8f\xbf\xbf"},
        {std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b", false, ""},   // lone surrogate
        {std::wstring(L"a") + static_cast<wchar_t>(0xDFFF), false, ""},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), false, ""},            // beyond Unicode
        {std::wstring(1, static_cast<wchar_t>(-1)), false, ""},
    };
    for (const Case& c : cases) {
        // Starts from junk, so an output that the call leaves untouched shows up as a mismatch.
        std::string out = "junk";
        SetLastError(0);
        EXPECT_EQ(PLT_PathToUtf8(c.wide.c_str(), out), c.converts);
        EXPECT_EQ(out, c.utf8);
        if (c.converts) {
            EXPECT_EQ(PLT_Utf8ToWide(c.utf8.c_str()), c.wide);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
        }
    }
    std::string out;
    EXPECT_FALSE(PLT_PathToUtf8(nullptr, out));
}

// A byte that belongs to no valid sequence gives one U+FFFD of its own, and decoding resumes at
// the next byte: ED A0 80 gives three, while C3 before '(' gives one and keeps the '('.
TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    struct Case {
        const char* utf8;
        std::wstring wide;
    } cases[] = {
        {"ab", L"ab"},
        {"\xff", L"\ufffd"},
        {"a\x80z", L"a\ufffdz"},
        {"\xc3", L"\ufffd"},                  // cut short at the end
        {"\xc3(", L"\ufffd("},
        {"\xc0\xaf", L"\ufffd\ufffd"},        // overlong '/'
        {"\xed\xa0\x80", L"\ufffd\ufffd\ufffd"},  // encoded surrogate
        {"\xf4\x90\x80\x80", L"\ufffd\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
        {"\xe2\x82\xac", L"\u20ac"},
    };
    for (const Case& c : cases) EXPECT_EQ(PLT_Utf8ToWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(PLT_Utf8ToWide(nullptr), L"");
}

TEST(Utf8, WideToUtf8ReplacesWhatDoesNotConvert) {
    const std::wstring bad = std::wstring(L"x") + static_cast<wchar_t>(0xD800) + L"y";
    EXPECT_EQ(PLT_WideToUtf8(bad.c_str()), "x\xef\xbf\xbdy");
    EXPECT_EQ(PLT_WideToUtf8(L"\u00e9"), "\xc3\xa9");
    EXPECT_EQ(PLT_WideToUtf8(nullptr), "");
}

}  // namespace
