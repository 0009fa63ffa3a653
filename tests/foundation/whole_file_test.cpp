// Files written whole: through a temporary beside the target that replaces
// it only when every byte reached the disk, never through a link. Every
// routine of the program that makes a file is held to a test like these, or
// to a reason why it writes in place, by scripts/check_whole_files.py.
#include "foundation/whole_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/ini.h"
#include "foundation/item_list.h"
#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"
#include "foundation/tree_file.h"
#include "foundation/xml.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

// Runs the saving routines on real files and judges them by what is left on disk.
// UTL_SaveWholeFile is tried directly, with a callback that fills the file and reports success;
// the other saves are wrapped in callbacks that take a path and return the save's result, and are
// handed to vtest::ExpectWholeFileWriter. Objects to be saved are built first and freed only after
// the last check that uses them. Narrow serves the saves that take a char path: it turns each wide
// character into one byte, so it suits ASCII paths only.
std::string Narrow(const wchar_t* path) { return std::string(path, path + std::wcslen(path)); }

TEST(WholeFile, AFillThatFailsLeavesTheTargetAndNoTemporary) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("t.txt"), "old");
    // The fill writes its line and then reports failure, so new bytes have already been produced
    // when the save is given up.
    EXPECT_EQ(UTL_SaveWholeFile(dir.wfile(L"t.txt").c_str(), true,
                                [](FILE* f) { return std::fputs("new\n", f) >= 0 && false; }),
              ERROR_WRITE_FAULT);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("t.txt")), "old");
    // One entry means the target alone; a forgotten temporary would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // With true as the second argument the file is written as text: the fill's "\n" reaches the
    // disk as "\r\n".
    EXPECT_EQ(UTL_SaveWholeFile(dir.wfile(L"t.txt").c_str(), true, [](FILE* f) { return std::fputs("new\n", f) >= 0; }),
              0);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("t.txt")), "new\r\n");
    // The fill would succeed, so the error comes from the folder that does not exist.
    EXPECT_EQ(UTL_SaveWholeFile(dir.wfile(L"no/such/folder.txt").c_str(), true, [](FILE*) { return true; }),
              ERROR_FILE_NOT_FOUND);
}

// A name of a descriptor the process holds (the temporary of a replacement
// its caller began, a file in memory) is what the caller means to write.
TEST(WholeFile, ADescriptorsNameIsWrittenThroughTheDescriptor) {
    // A file in memory has no folder entry that a finished temporary could be renamed over, so the
    // bytes have to go through the descriptor itself.
    const int fd = memfd_create("whole", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const std::wstring wide(name.begin(), name.end());
    EXPECT_EQ(UTL_SaveWholeFile(wide.c_str(), false, [](FILE* f) { return std::fputs("in memory", f) >= 0; }), 0);
    char back[16] = {};
    // Reading from offset 0 does not depend on where the write left the descriptor's position. One
    // byte of the zeroed buffer is held back, so the text stays terminated.
    EXPECT_EQ(pread(fd, back, sizeof back - 1, 0), 9);
    EXPECT_STREQ(back, "in memory");
    close(fd);
}

TEST(WholeFile, TheRoutineAndTheFoundationsSavesAreWrittenWhole) {
    vtest::ExpectWholeFileWriter("UTL_SaveWholeFile", [](const wchar_t* p) {
        return UTL_SaveWholeFile(p, true, [](FILE* f) { return std::fputs("a line\n", f) >= 0; });
    });

    XmlDocument doc{};
    ASSERT_EQ(XML_AddElement("UTF-8", &doc, nullptr, "Method", "text"), 0);
    vtest::ExpectWholeFileWriter("XML_SaveFile",
                                 [&](const wchar_t* p) { return XML_SaveFile(p, &doc, nullptr, nullptr, nullptr); });
    XML_FreeElements(&doc);

    int ini = INI_Create();
    ASSERT_EQ(INI_SetValue(ini, "Section", "Key", "value", 1), 0);
    vtest::ExpectWholeFileWriter("INI_Save", [&](const wchar_t* p) { return INI_Save(ini, p); });
    INI_Free(&ini);

    // Both wide saves use this one buffer, so it is freed after the second.
    StrBufW* wide = UTL_CreateStrBufW(L"wide text\n");
    vtest::ExpectWholeFileWriter("UTL_SaveStrBufW", [&](const wchar_t* p) { return UTL_SaveStrBufW(p, wide); });
    vtest::ExpectWholeFileWriter("UTL_SaveRtfStrBufW", [&](const wchar_t* p) { return UTL_SaveRtfStrBufW(p, wide); });
    UTL_FreeStrBufW(wide);
    StrBufA* narrow = UTL_CreateStrBufA("narrow text\n");
    vtest::ExpectWholeFileWriter("UTL_SaveStrBufA",
                                 [&](const wchar_t* p) { return UTL_SaveStrBufA(Narrow(p).c_str(), narrow); });
    UTL_FreeStrBufA(narrow);
    // The length is passed explicitly because these are raw bytes, not a terminated string.
    ByteBuf* bytes = UTL_CreateByteBuf("\x01\x02\n", 3);
    vtest::ExpectWholeFileWriter("UTL_SaveByteBuf",
                                 [&](const wchar_t* p) { return UTL_SaveByteBuf(Narrow(p).c_str(), bytes); });
    UTL_FreeByteBuf(bytes);

    TreeFile* tree = TTC_NewFile();
    ASSERT_EQ(TTC_InitHeader(TTCS_CH, TTC_VERSION, nullptr, nullptr, tree), 0);
    vtest::ExpectWholeFileWriter("TTC_SaveFile", [&](const wchar_t* p) { return TTC_SaveFile(p, tree); });
    TTC_FreeFile(tree);
}

// The list's self test writes "list.log" in the current folder.
TEST(WholeFile, TheListSelfTestsLogReplacesALinkAndFailsOnAFullDisk) {
    // The link and the file it points to lie in separate folders, so a log written through the
    // link would show up as changed content in the second one.
    vtest::TempDir dir, elsewhere;
    const std::string victim = elsewhere.file("someone else's file");
    vtest::WriteFileBytes(victim, "not yours");
    // The current folder belongs to the whole process. It is put back before the results are
    // judged, so a failed expectation cannot leave later tests in this folder.
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    ASSERT_EQ(symlink(victim.c_str(), "list.log"), 0);
    const int listed = LST_SelfTest();
    // The second run meets the log left by the first, this time with files that cannot grow. The
    // self test returns 1 for success and must return 0 here.
    const int full = vtest::RunWithFilesThatCannotGrow([] { return LST_SelfTest(); });
    std::filesystem::current_path(old);
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(vtest::ReadFileBytes(victim), "not yours");
    // symlink_status looks at the entry itself. A plain status would follow a surviving link and
    // report the regular file behind it.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file("list.log"))));
    EXPECT_EQ(full, 0) << "a log the disk could not take was reported as written";
}

}  // namespace
