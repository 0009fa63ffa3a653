// The bytes of the RTF documents built as wide text: plain characters as
// they are, code-page letters as "\'hh", the rest as "\uN?", and the saved
// file in text mode, read back byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"
#include "support/test_support.h"

namespace {

std::string Bytes(const std::wstring& text) {
    StrBufA* out = UTL_CreateStrBufA("");
    EXPECT_EQ(UTL_AppendRtfBytesW(out, text.c_str(), static_cast<uint32_t>(text.size())), 0);
    std::string bytes(UTL_GetStrBufTextA(out), static_cast<size_t>(UTL_GetStrBufLenA(out)));
    UTL_FreeStrBufA(out);
    return bytes;
}

TEST(RtfBytes, CharactersBecomeTheirCodePageForms) {
    struct Case {
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {L"{\\rtf1\\ansi\\ansicpg1250 A-z 0~}\n", "{\\rtf1\\ansi\\ansicpg1250 A-z 0~}\n"},
        // c with caron: its low byte would be a carriage return.
        {L"\u010D", "\\'e8"},
        {L"\u00E9\u0159\u20AC\u00B0", "\\'e9\\'f8\\'80\\'b0"},
        // Not in the code page: the UTF-16 unit as a signed number.
        {L"\u4E2D", "\\u20013?"},
        {L"\u8A9E", "\\u-30050?"},
        {L"\U0001F600", "\\u-10179?\\u-8704?"},
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(Bytes(c.text), c.bytes);
    }
    // A long plain run next to escapes keeps its order across the chunks.
    const std::wstring run(1000, L'x');
    EXPECT_EQ(Bytes(run + L"\u010D" + run), std::string(1000, 'x') + "\\'e8" + std::string(1000, 'x'));
    EXPECT_EQ(UTL_AppendRtfBytesW(nullptr, L"x", 1), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(RtfBytes, SavedDocumentReadsBackByteForByte) {
    vtest::TempDir dir;
    StrBufW* doc = UTL_CreateStrBufW(L"{\\rtf1\\ansi\\ansicpg1250\n{\\b Teplota \u010Didla:}\\tab 25\u00B0C\\par\n}");
    ASSERT_NE(doc, nullptr);
    const std::string path = dir.file("report.rtf");
    ASSERT_EQ(UTL_SaveRtfStrBufW(dir.wfile(L"report.rtf").c_str(), doc), 0);
    EXPECT_EQ(vtest::ReadFileBytes(path),
              "{\\rtf1\\ansi\\ansicpg1250\r\n{\\b Teplota \\'e8idla:}\\tab 25\\'b0C\\par\r\n}");
    // The low-byte copy of the same document carries a CR inside the word.
    ASSERT_EQ(UTL_SaveStrBufW(dir.wfile(L"low.rtf").c_str(), doc), 0);
    EXPECT_NE(vtest::ReadFileBytes(dir.file("low.rtf")).find("Teplota \ridla"), std::string::npos);

    // A full disk and a missing folder are no saved file.
    EXPECT_EQ(UTL_SaveRtfStrBufW(L"/dev/full", doc), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(UTL_SaveRtfStrBufW(dir.wfile(L"missing/report.rtf").c_str(), doc), -1);
    EXPECT_EQ(UTL_SaveRtfStrBufW(nullptr, doc), -1);
    UTL_FreeStrBufW(doc);
}

}  // namespace
