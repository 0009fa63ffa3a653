/*
 * Checks a log that numbers its lines, writes a header at the top of each file and moves a full
 * file aside under a numbered name. Each test works in its own temporary folder and compares whole
 * files byte for byte, so header, numbering and line ends are checked together.
 */
#include "foundation/rotating_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

using vtest::ReadFileBytes;

TEST(RotatingLog, RotatedNames) {
    // The number goes before the last extension and is padded to two digits, but not cut: 123
    // stays whole. A dot in a folder name is no extension, with either kind of separator.
    const struct {
        const wchar_t* path;
        uint32_t number;
        const wchar_t* want;
    } cases[] = {
        {L"/a/comm.log", 0, L"/a/comm_00.log"},
        {L"/a/comm.log", 7, L"/a/comm_07.log"},
        {L"/a/comm.x.log", 123, L"/a/comm.x_123.log"},
        {L"/a.b/comm", 1, L"/a.b/comm_01"},
        {L"comm", 2, L"comm_02"},
        {L"C:\\x.y\\comm", 3, L"C:\\x.y\\comm_03"},
    };
    for (const auto& c : cases) EXPECT_EQ(RotatingLog::RotatedName(c.path, c.number), c.want) << c.path;
}

TEST(RotatingLog, NumberedLinesUnderTheHeaderInEitherLineEnd) {
    for (const bool text : {false, true}) {
        vtest::TempDir dir;
        RotatingLog log(10, 1000000, text);
        log.SetPath(dir.wfile(L"p.log"));
        log.SetHeader("Head\n");
        EXPECT_EQ(log.lineNo(), 0u);
        const char* first[] = {"a\n", nullptr, "b\n"};
        EXPECT_EQ(log.Append(first, 3), 2) << "a null line is skipped unnumbered";
        const char* second[] = {"c\n"};
        EXPECT_EQ(log.Append(second, 1), 1);
        // This is the number the next line will get: three lines were written, so it is 4. Before
        // the first write it is 0.
        EXPECT_EQ(log.lineNo(), 4u);
        const std::string want = text ? "Head\r\n1\ta\r\n2\tb\r\n3\tc\r\n" : "Head\n1\ta\n2\tb\n3\tc\n";
        EXPECT_EQ(ReadFileBytes(dir.file("p.log")), want);

        // A new run starts a new file and numbers from 1 again.
        log.Restart();
        EXPECT_EQ(log.Append(second, 1), 1);
        EXPECT_EQ(ReadFileBytes(dir.file("p.log")), text ? "Head\r\n1\tc\r\n" : "Head\n1\tc\n");
    }
}

TEST(RotatingLog, FileThatCannotBeWrittenKeepsTheNumbering) {
    vtest::TempDir dir;
    RotatingLog log(10, 1000000, false);
    const char* lines[] = {"a\n"};
    EXPECT_EQ(log.Append(lines, 1), -1) << "no path yet";
    log.SetPath(dir.wfile(L"missing/p.log"));
    EXPECT_FALSE(log.Prepare());
    EXPECT_EQ(log.Append(lines, 1), -1);
    EXPECT_EQ(log.lineNo(), 0u);
    // Once the folder exists, the same lines go in as the first ones.
    std::filesystem::create_directory(dir.file("missing"));
    EXPECT_EQ(log.Append(lines, 1), 1);
    EXPECT_EQ(ReadFileBytes(dir.file("missing/p.log")), "1\ta\n");
}

TEST(RotatingLog, FullFileMovesToTheNextFreeNumber) {
    vtest::TempDir dir;
    RotatingLog log(2, 10, false);
    log.SetPath(dir.wfile(L"p.log"));
    log.SetHeader("H\n");
    // Occupies the first free name beforehand; rotation has to pass over it to p_01 and leave its
    // contents alone.
    vtest::WriteFileBytes(dir.file("p_00.log"), "earlier run");
    const char* lines[] = {"0123456789\n", "x\n"};
    EXPECT_EQ(log.Append(lines, 2), 2);  // no check before line 2
    EXPECT_EQ(log.Append(lines + 1, 1), 1);  // line 3: checked, too large, moved aside
    EXPECT_EQ(ReadFileBytes(dir.file("p_00.log")), "earlier run");
    EXPECT_EQ(ReadFileBytes(dir.file("p_01.log")), "H\n1\t0123456789\n2\tx\n");
    // The new file repeats the header but the numbering runs on. The old one held 2 + 13 + 4 = 19
    // bytes, above the limit of 10.
    EXPECT_EQ(ReadFileBytes(dir.file("p.log")), "H\n3\tx\n");
}

}  // namespace
