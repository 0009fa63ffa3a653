// The diagnostic event log: entries copied, printed relative to the open,
// and dumped into a dated file in the current folder with CR LF line ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "drivers/meters/diag_log.h"
#include "foundation/item_list.h"
#include "support/test_support.h"

namespace {

// Takes one record through create, print and free in the order a list entry lives, and returns
// what print wrote. The slot starts out as the caller's record, which is also the source handed to
// create; after free it must be null.
std::string Printed(const DiagRecord& record) {
    void* slot = const_cast<DiagRecord*>(&record);
    EXPECT_EQ(DIAG_ItemProc(&slot, LSTOP_CREATE, slot), 1);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    DIAG_ItemProc(&slot, LSTOP_PRINT, out);
    // The stream has to be closed before text and size are read, since open_memstream brings them
    // up to date only on a flush or close. The buffer then belongs to the caller, hence the free
    // below.
    std::fclose(out);
    std::string printed(text, size);
    std::free(text);
    DIAG_ItemProc(&slot, LSTOP_FREE, nullptr);
    EXPECT_EQ(slot, nullptr);
    return printed;
}

TEST(DiagLog, EntriesPrintTheirTimeSinceTheOpenAndTheirText) {
    ASSERT_EQ(DIAG_Open(), 1);
    const double base = DIAG_BaseTime();
    // The time is padded to ten characters with three decimals: 12.5 becomes four blanks and
    // 12.500, while 123456.250 fills the width exactly. A null text prints as (null) without
    // quotes, which keeps it apart from an empty one.
    EXPECT_EQ(Printed({base + 12.5, "pump started"}), "    12.500ms, \"pump started\"");
    EXPECT_EQ(Printed({base + 123456.25, nullptr}), "123456.250ms, (null)");
    EXPECT_EQ(Printed({base, ""}), "     0.000ms, \"\"");
    void* slot = nullptr;
    EXPECT_EQ(DIAG_ItemProc(nullptr, LSTOP_CREATE, nullptr), 1);
    EXPECT_EQ(DIAG_ItemProc(&slot, LSTOP_COMPARE, nullptr), 0);
    EXPECT_EQ(DIAG_ItemProc(&slot, 9, nullptr), 1);
    EXPECT_GT(DIAG_Close(), 0);
    EXPECT_EQ(DIAG_Close(), 0) << "closed already";
}

// The dump goes into the current folder: the test's own for its duration.
class DiagDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        old = std::filesystem::current_path();
        // DIAG_Dump is given a name but no folder, so the current folder decides where the file
        // lands.
        std::filesystem::current_path(tmp.path());
    }
    void TearDown() override {
        // Closing is harmless for a test that never opened the log. The old folder is restored
        // here, while tmp still exists.
        DIAG_Close();
        std::filesystem::current_path(old);
    }
    // The one file the dump made, read whole.
    std::string Dumped(const std::string& prefix) {
        std::string found;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
            const std::string name = e.path().filename().string();
            // The 25 characters after the prefix are "_diag_" (6), the date (8), an underscore,
            // the time (6) and ".log" (4).
            if (name.rfind(prefix + "_diag_", 0) == 0 && name.size() == prefix.size() + 25 &&
                name.substr(name.size() - 4) == ".log")
                found = e.path().string();
        }
        EXPECT_FALSE(found.empty());
        return found.empty() ? "" : vtest::ReadFileBytes(found);
    }
    vtest::TempDir tmp;
    std::filesystem::path old;
};

TEST_F(DiagDumpTest, AnEmptyLogDumpsItsCountAndAnEmptyLine) {
    ASSERT_EQ(DIAG_Open(), 1);
    EXPECT_EQ(DIAG_Dump(L"empty"), 1);
    EXPECT_EQ(Dumped("empty"), "LIST (0)\r\n\r\n");
}

TEST_F(DiagDumpTest, EveryEntryIsNumberedInItsLine) {
    ASSERT_EQ(DIAG_Open(), 1);
    EXPECT_EQ(DIAG_Add("first"), 1);
    EXPECT_EQ(DIAG_Printf("value %d of %s", 7, "eight"), 1);
    EXPECT_EQ(DIAG_Add(nullptr), 1);
    EXPECT_EQ(DIAG_Dump(nullptr), 1);
    // A null name makes the dump use the prefix "app".
    const std::string text = Dumped("app");
    ASSERT_EQ(text.rfind("LIST (3)\r\n  |\r\n  +- 0000: ", 0), 0u) << text;
    // The times differ from run to run, so only the text around them is compared. Each search
    // spans the end of one entry and the number of the next, which also pins their order.
    EXPECT_NE(text.find("ms, \"first\"\r\n  +- 0001: "), std::string::npos) << text;
    EXPECT_NE(text.find("ms, \"value 7 of eight\"\r\n  +- 0002: "), std::string::npos) << text;
    EXPECT_NE(text.find("ms, (null)\r\n\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST_F(DiagDumpTest, WithoutAnOpenNothingIsAdded) {
    // SetUp opens no log, and an entry offered in that state is refused with 0.
    EXPECT_EQ(DIAG_Add("lost"), 0);
}

// The name a dump made at the second `at` takes.
std::string DumpName(const std::string& prefix, std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar numbers.
    std::snprintf(name, sizeof name, "%s_diag_%04d%02d%02d_%02d%02d%02d.log", prefix.c_str(), local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

TEST_F(DiagDumpTest, ADumpReplacesALinkAtItsNameAndAFullDiskIsNoDump) {
    ASSERT_EQ(DIAG_Open(), 1);
    ASSERT_EQ(DIAG_Add("entry"), 1);
    vtest::TempDir elsewhere;
    const std::string victim = elsewhere.file("someone else's file");
    vtest::WriteFileBytes(victim, "not yours");
    // Links at the names of the seconds the dump may fall in.
    const std::time_t now = std::time(nullptr);
    // Five links cover the seconds now to now + 4, so the dump still meets one if the clock moves
    // on before it runs.
    for (std::time_t t = now; t < now + 5; ++t) ASSERT_EQ(symlink(victim.c_str(), DumpName("linked", t).c_str()), 0);
    EXPECT_EQ(DIAG_Dump(L"linked"), 1);
    EXPECT_EQ(vtest::ReadFileBytes(victim), "not yours");
    int dumped = 0;
    for (std::time_t t = now; t < now + 5; ++t) {
        struct stat st{};
        // lstat looks at the name itself. A stat would follow the remaining links to the victim, a
        // regular file, and count all five.
        if (lstat(DumpName("linked", t).c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++dumped;
    }
    EXPECT_EQ(dumped, 1) << "the dump took a linked name's place";

    // The log is still open and holds its entry, so this dump has something to write when the file
    // cannot grow.
    EXPECT_EQ(vtest::RunWithFilesThatCannotGrow([] { return DIAG_Dump(L"full"); }), 0)
        << "a dump the disk could not take was reported as made";
}

}  // namespace
