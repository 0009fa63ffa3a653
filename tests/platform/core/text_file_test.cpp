/*
 * Checks the Windows text-mode translation that the PLT open functions add to ordinary stdio
 * streams: LF becomes CR LF on the way to disk and CR LF becomes LF on the way back. Most tests
 * write through one side and compare with the raw bytes on the other, so that matching mistakes in
 * reading and writing cannot cancel out. The rest cover mode strings, the paired errno and Win32
 * error codes of failed opens, and wide paths.
 */
#include "platform/core/plt_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/test_support.h"

namespace {

// Appends by count, so zero bytes in the file survive.
std::string ReadAll(FILE* f) {
    std::string out;
    char buf[777];  // odd size: reads do not line up with the stream's buffers
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

// A failed open comes back as a marker text, so a comparison shows it as such instead of mistaking
// it for an empty file.
std::string ReadThrough(const std::string& path, const char* mode) {
    FILE* f = PLT_fopen(path.c_str(), mode);
    if (!f) return "<open failed>";
    std::string text = ReadAll(f);
    fclose(f);
    return text;
}

// fwrite must report the caller's count, not the bytes on disk: "y\n" counts as 2 although 3 are
// stored. The result of fclose matters because buffered text may only reach the file there. A
// failed ASSERT leaves this helper, not the calling test.
void WriteThrough(const std::string& path, const char* mode, const std::string& text) {
    FILE* f = PLT_fopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr) << mode;
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(fclose(f), 0);
}

TEST(TextMode, WritesCrLfAndReadsLf) {
    vtest::TempDir dir;
    const std::string path = dir.file("t.txt");
    WriteThrough(path, "w", "one\ntwo\n\nthree");
    EXPECT_EQ(vtest::ReadFileBytes(path), "one\r\ntwo\r\n\r\nthree");
    EXPECT_EQ(ReadThrough(path, "r"), "one\ntwo\n\nthree");
    EXPECT_EQ(ReadThrough(path, "rt"), "one\ntwo\n\nthree");
    EXPECT_EQ(ReadThrough(path, "rb"), "one\r\ntwo\r\n\r\nthree");
}

// In "a\r\r\nb" only the second CR goes. A CR at the very end has no next byte to decide its fate
// and must still be delivered.
TEST(TextMode, ReadingDropsOnlyTheCrBeforeALf) {
    vtest::TempDir dir;
    const std::string path = dir.file("t.txt");
    struct Case {
        std::string disk, read;
    } cases[] = {
        {"a\rb", "a\rb"},
        {"a\r\r\nb", "a\r\nb"},
        {"a\n\rb", "a\n\rb"},
        {"end\r", "end\r"},
        {"\r\n", "\n"},
        {"\r", "\r"},
        {"", ""},
    };
    for (const Case& c : cases) {
        vtest::WriteFileBytes(path, c.disk);
        EXPECT_EQ(ReadThrough(path, "r"), c.read) << c.disk;
    }
}

TEST(TextMode, CrLfAcrossReadBoundaries) {
    // Lines of every length around the internal buffer sizes, so that a CR
    // lands at the end of a read somewhere.
    std::string disk, expected;
    for (int len = 0; len < 300; ++len) {
        // Mixes the lengths irregularly: len 100 gives 26 + 50 = 76 characters.
        const std::string line(static_cast<size_t>(len % 37 + 4090 % (len + 1)), 'x');
        disk += line + "\r\n";
        expected += line + "\n";
        // A lone CR after every fifth line must come through unchanged, even when it falls at the
        // end of a read.
        if (len % 5 == 0) {
            disk += "\r";
            expected += "\r";
        }
    }
    vtest::TempDir dir;
    const std::string path = dir.file("big.txt");
    vtest::WriteFileBytes(path, disk);
    EXPECT_EQ(ReadThrough(path, "r"), expected);

    // Reading one character at a time must give the same text as the block reads above.
    FILE* f = PLT_fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string byChar;
    for (int c; (c = fgetc(f)) != EOF;) byChar += static_cast<char>(c);
    fclose(f);
    EXPECT_EQ(byChar, expected);

    WriteThrough(path, "w", expected);
    EXPECT_EQ(vtest::ReadFileBytes(path), [&] {
        std::string crlf;
        for (char c : expected) {
            // Every LF gains a CR, even one that already follows a CR: "\r\n" in the text is
            // stored as "\r\r\n".
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        return crlf;
    }());
}

TEST(TextMode, AppendAndUpdateModes) {
    vtest::TempDir dir;
    const std::string path = dir.file("t.txt");
    vtest::WriteFileBytes(path, "x\r\n");
    WriteThrough(path, "a", "y\n");
    EXPECT_EQ(vtest::ReadFileBytes(path), "x\r\ny\r\n");
    WriteThrough(path, "at+", "z\n");
    EXPECT_EQ(vtest::ReadFileBytes(path), "x\r\ny\r\nz\r\n");

    // w+: write, rewind, read back.
    FILE* f = PLT_fopen(path.c_str(), "w+");
    ASSERT_NE(f, nullptr);
    fputs("p\nq\n", f);
    // C requires a reposition or flush between writing and reading on the same stream; the fseek
    // calls below serve the same purpose.
    rewind(f);
    EXPECT_EQ(ReadAll(f), "p\nq\n");
    fclose(f);
    EXPECT_EQ(vtest::ReadFileBytes(path), "p\r\nq\r\n");

    // r+: read, seek, overwrite; positions are raw file offsets.
    f = PLT_fopen(path.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), 'p');
    EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
    // The disk holds "p\r\nq\r\n", six bytes, though a reader sees only four characters.
    EXPECT_EQ(ftell(f), 6);
    fputs("r\n", f);
    EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(ReadAll(f), "p\nq\nr\n");
    fclose(f);
    EXPECT_EQ(vtest::ReadFileBytes(path), "p\r\nq\r\nr\r\n");
}

TEST(TextMode, BinaryModeIsUntouched) {
    vtest::TempDir dir;
    const std::string path = dir.file("b.bin");
    // The length is given because the text contains a zero byte, where the plain constructor would
    // stop.
    const std::string bytes("a\nb\r\nc\0d\r", 9);
    WriteThrough(path, "wb", bytes);
    EXPECT_EQ(vtest::ReadFileBytes(path), bytes);
    EXPECT_EQ(ReadThrough(path, "rb"), bytes);
    EXPECT_EQ(ReadThrough(path, "rb,ccs=UTF-8"), bytes);
}

TEST(TextMode, WindowsOnlyModeLettersAreAccepted) {
    vtest::TempDir dir;
    const std::string path = dir.file("m.txt");
    for (const char* mode : {"wc", "wn", "wS", "wR", "wT", "wN", "w, ccs=UTF-8", "wt", "wbc"}) {
        FILE* f = PLT_fopen(path.c_str(), mode);
        // A refused mode must not end the loop, so this is not an ASSERT, and the close below
        // needs its own null check.
        EXPECT_NE(f, nullptr) << mode;
        if (f) fclose(f);
    }
}

TEST(TextMode, OpenFailures) {
    vtest::TempDir dir;
    // Both error channels are listed because one does not follow from the other: a missing file
    // and a missing folder share ENOENT but differ in their Win32 code. The folder case needs a
    // check of its own, as Linux lets a directory be opened for reading.
    struct Case {
        std::string path;
        const char* mode;
        int err;
        DWORD win32;
    } cases[] = {
        {dir.file("missing.txt"), "r", ENOENT, ERROR_FILE_NOT_FOUND},
        {dir.file("no/such/folder.txt"), "w", ENOENT, ERROR_PATH_NOT_FOUND},
        {dir.file("x.txt"), "q", EINVAL, ERROR_INVALID_PARAMETER},
        {dir.file("x.txt"), "rbt", EINVAL, ERROR_INVALID_PARAMETER},
        {dir.path(), "r", EACCES, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        // Cleared on each round so that a code left by the previous case cannot satisfy this one.
        errno = 0;
        SetLastError(0);
        EXPECT_EQ(PLT_fopen(c.path.c_str(), c.mode), nullptr) << c.path << " " << c.mode;
        EXPECT_EQ(errno, c.err) << c.path << " " << c.mode;
        EXPECT_EQ(GetLastError(), c.win32) << c.path << " " << c.mode;
    }
    vtest::WriteFileBytes(dir.file("there.txt"), "1");
    SetLastError(0);
    EXPECT_EQ(PLT_fopen(dir.file("there.txt").c_str(), "wx"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
}

TEST(TextMode, WidePathsAndModes) {
    vtest::TempDir dir;
    const std::wstring path = dir.wpath() + L"/M\u00e9thode.txt";
    FILE* f = PLT_wfopen(path.c_str(), L"w");
    ASSERT_NE(f, nullptr);
    fputs("a\n", f);
    fclose(f);
    // U+00E9 is stored as the UTF-8 bytes C3 A9 in the file's name.
    EXPECT_EQ(vtest::ReadFileBytes(dir.path() + "/M\xc3\xa9thode.txt"), "a\r\n");

    // A surrogate on its own has no UTF-8 form, so the name cannot be converted and the open must
    // fail.
    const std::wstring bad = dir.wpath() + L"/x" + static_cast<wchar_t>(0xDC00);
    SetLastError(0);
    EXPECT_EQ(PLT_wfopen(bad.c_str(), L"w"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

}  // namespace
