#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/core/plt_files.h"
#include "support/test_support.h"

namespace {

using vtest::ReadFileBytes;
using vtest::WriteFileBytes;

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Names in a folder that are not `keep`: temporary files left behind.
int Leftovers(const std::string& folder, const std::string& keep) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename() != keep) ++n;
    return n;
}

unsigned ModeOf(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ReplaceFile, NewContentsReplaceTheOldKeepingPermissions) {
    vtest::TempDir dir;
    const std::string target = dir.file("a.txt");
    WriteFileBytes(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    PltReplaceFile r;
    ASSERT_EQ(r.Begin(target.c_str()), 0);
    EXPECT_EQ(r.target(), target);
    EXPECT_NE(r.temp(), target);
    EXPECT_EQ(r.temp().rfind(dir.path() + "/", 0), 0u) << "the new file lies beside the target";
    ASSERT_TRUE(WriteAll(r.fd(), "new contents"));
    EXPECT_EQ(ReadFileBytes(target), "old") << "nothing changes before the commit";
    ASSERT_EQ(r.Commit(), 0);
    EXPECT_EQ(ReadFileBytes(target), "new contents");
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(Leftovers(dir.path(), "a.txt"), 0);
}

TEST(ReplaceFile, NewFileByNameAndSetMode) {
    vtest::TempDir dir;
    const std::wstring target = dir.wfile(L"new \u00e9.ini");
    PltReplaceFile r;
    r.SetMode(0600);
    ASSERT_EQ(r.Begin(target.c_str()), 0);
    // Writers that open the file by name themselves.
    WriteFileBytes(r.temp(), "by name");
    ASSERT_EQ(r.Commit(), 0);
    const std::string utf8 = PLT_WideToUtf8(target.c_str());
    EXPECT_EQ(ReadFileBytes(utf8), "by name");
    EXPECT_EQ(ModeOf(utf8), 0600u);
}

TEST(ReplaceFile, AbandonAndDestructorLeaveTheTargetAndNoTemporaryFile) {
    vtest::TempDir dir;
    const std::string target = dir.file("a.txt");
    WriteFileBytes(target, "old");
    {
        PltReplaceFile r;
        ASSERT_EQ(r.Begin(target.c_str()), 0);
        ASSERT_TRUE(WriteAll(r.fd(), "half"));
        r.Abandon();
        EXPECT_EQ(r.Commit(), ERROR_INVALID_PARAMETER);
    }
    {
        PltReplaceFile r;
        ASSERT_EQ(r.Begin(target.c_str()), 0);
        ASSERT_TRUE(WriteAll(r.fd(), "half"));
    }
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(Leftovers(dir.path(), "a.txt"), 0);
}

TEST(ReplaceFile, LinkTargetReplacesTheFileItPointsTo) {
    vtest::TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    const std::string real = dir.file("real/data.bin");
    WriteFileBytes(real, "old");
    ASSERT_EQ(chmod(real.c_str(), 0604), 0);
    const std::string link = dir.file("link.bin");
    ASSERT_EQ(symlink("real/data.bin", link.c_str()), 0);
    PltReplaceFile r;
    ASSERT_EQ(r.Begin(link.c_str()), 0);
    EXPECT_EQ(r.target(), dir.path() + "/real/data.bin");
    ASSERT_TRUE(WriteAll(r.fd(), "through the link"));
    ASSERT_EQ(r.Commit(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(ReadFileBytes(real), "through the link");
    EXPECT_EQ(ModeOf(real), 0604u);

    // A link whose file does not exist yet: the file is made where it points.
    const std::string dangling = dir.file("dangling");
    ASSERT_EQ(symlink(dir.file("real/later.bin").c_str(), dangling.c_str()), 0);
    PltReplaceFile d;
    ASSERT_EQ(d.Begin(dangling.c_str()), 0);
    ASSERT_TRUE(WriteAll(d.fd(), "later"));
    ASSERT_EQ(d.Commit(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(ReadFileBytes(dir.file("real/later.bin")), "later");
}

TEST(ReplaceFile, DevicesPipesAndFoldersAreRefusedAndLeftAlone) {
    vtest::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    const std::string devLink = dir.file("null-link");
    ASSERT_EQ(symlink("/dev/null", devLink.c_str()), 0);
    struct stat before{};
    ASSERT_EQ(stat("/dev/null", &before), 0);
    for (const std::string& path : {std::string("/dev/null"), devLink, fifo, folder}) {
        PltReplaceFile r;
        EXPECT_EQ(r.Begin(path.c_str()), ERROR_ACCESS_DENIED) << path;
        EXPECT_EQ(r.fd(), -1);
    }
    struct stat after{};
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the device node was not replaced";
    for (const auto& e : std::filesystem::directory_iterator("/dev"))
        EXPECT_EQ(e.path().filename().string().rfind("null.~", 0), std::string::npos) << e.path();
    struct stat st{};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_symlink(devLink));
}

TEST(ReplaceFile, BadPathsAndMissingFolders) {
    vtest::TempDir dir;
    PltReplaceFile r;
    EXPECT_EQ(r.Begin(static_cast<const char*>(nullptr)), ERROR_INVALID_NAME);
    EXPECT_EQ(r.Begin(""), ERROR_INVALID_NAME);
    EXPECT_EQ(r.Begin(static_cast<const wchar_t*>(nullptr)), ERROR_INVALID_NAME);
    EXPECT_EQ(r.Begin(dir.file("no/such/folder/x").c_str()), ERROR_PATH_NOT_FOUND);
}

// Real file systems: a tmpfs of a few pages in a mount namespace of its own.
TEST(ReplaceFile, FullDiskLeavesTheOldFileAndNoTemporaryFile) {
    vtest::TempDir dir;
    const int rc = vtest::RunOnSmallFs(
        dir.path(), 64 * 1024, false,
        [](const std::string& fs) {
            WriteFileBytes(fs + "/a.dat", "old");
            return ReadFileBytes(fs + "/a.dat") == "old" ? 0 : 1;
        },
        [](const std::string& fs) {
            const std::string target = fs + "/a.dat";
            PltReplaceFile r;
            if (r.Begin(target.c_str()) != 0) return 2;
            if (WriteAll(r.fd(), std::string(256 * 1024, 'x'))) return 3;  // must not fit
            r.Abandon();
            if (ReadFileBytes(target) != "old") return 4;
            if (Leftovers(fs, "a.dat") != 0) return 5;
            // What fits still goes in afterwards: nothing was left taking space.
            if (r.Begin(target.c_str()) != 0 || !WriteAll(r.fd(), std::string(32 * 1024, 'y'))) return 6;
            if (r.Commit() != 0) return 7;
            return ReadFileBytes(target) == std::string(32 * 1024, 'y') ? 0 : 8;
        });
    if (rc == vtest::kNoSmallFs) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 0);
}

TEST(ReplaceFile, ReadOnlyFolderIsRefusedAndLeftAlone) {
    vtest::TempDir dir;
    const int rc = vtest::RunOnSmallFs(
        dir.path(), 64 * 1024, true,
        [](const std::string& fs) {
            WriteFileBytes(fs + "/a.dat", "old");
            return 0;
        },
        [](const std::string& fs) {
            PltReplaceFile r;
            if (r.Begin((fs + "/a.dat").c_str()) != ERROR_ACCESS_DENIED) return 1;
            if (r.Begin((fs + "/new.dat").c_str()) != ERROR_ACCESS_DENIED) return 2;
            if (ReadFileBytes(fs + "/a.dat") != "old") return 3;
            return Leftovers(fs, "a.dat") == 0 ? 0 : 4;
        });
    if (rc == vtest::kNoSmallFs) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

TEST(ReplaceFile, ReadOnlyFileIsKeptEvenFromRoot) {
    vtest::TempDir dir;
    const std::string target = dir.file("a.txt");
    WriteFileBytes(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    PltReplaceFile r;
    EXPECT_EQ(r.Begin(target.c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(Leftovers(dir.path(), "a.txt"), 0);
}

}  // namespace

namespace {

// A member of a shared folder's group plants links at the names the next
// save's temporary file could take: the save neither follows one nor touches
// the file it points to.
TEST(ReplaceFile, LinksPlantedAtTemporaryNamesAreNeverFollowed) {
    vtest::TempDir dir, elsewhere;
    const std::string target = dir.file("veltar.ini");
    const std::string victim = elsewhere.file("victim.txt");
    WriteFileBytes(target, "old");
    WriteFileBytes(victim, "mine");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    // Every name of the old scheme for this process's next serials.
    for (int serial = 0; serial < 200; ++serial) {
        const std::string planted = target + ".~" + std::to_string(getpid()) + "." + std::to_string(serial);
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    }
    PltReplaceFile r;
    ASSERT_EQ(r.Begin(target.c_str()), 0);
    struct stat st{};
    ASSERT_EQ(lstat(r.temp().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a fresh file, not a planted link";
    ASSERT_TRUE(WriteAll(r.fd(), "new"));
    ASSERT_EQ(r.Commit(), 0);
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_EQ(ReadFileBytes(victim), "mine");
    EXPECT_EQ(ModeOf(victim), 0600u);
}

// Temporary files of a process that died mid-save are removed at the next
// start; those of a running process, other names and links are left.
TEST(ReplaceFile, StaleTemporariesOfDeadProcessesAreRemoved) {
    vtest::TempDir dir;
    // A pid that is certainly gone: a child that has been waited for.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string dead = std::to_string(child), alive = std::to_string(getppid());
    WriteFileBytes(dir.file("veltar.ini.~" + dead + ".3"), "left by a crash");
    WriteFileBytes(dir.file("m.mxl.~" + dead + ".0.1a2b3c4d"), "left by a crash");
    WriteFileBytes(dir.file("run.ch.~" + alive + ".1.00000000"), "still being written");
    WriteFileBytes(dir.file("notes.~" + dead + ".x"), "not one of ours");
    WriteFileBytes(dir.file("veltar.ini"), "kept");
    ASSERT_EQ(symlink(dir.file("veltar.ini").c_str(), dir.file("link.~" + dead + ".4").c_str()), 0);
    EXPECT_EQ(PLT_RemoveStaleTemporaries(dir.wpath().c_str()), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("veltar.ini.~" + dead + ".3")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("m.mxl.~" + dead + ".0.1a2b3c4d")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("run.ch.~" + alive + ".1.00000000")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("notes.~" + dead + ".x")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.~" + dead + ".4")));
    EXPECT_EQ(ReadFileBytes(dir.file("veltar.ini")), "kept");
    EXPECT_EQ(PLT_RemoveStaleTemporaries(nullptr), 0);
    EXPECT_EQ(PLT_RemoveStaleTemporaries(L"/nonexistent/folder"), 0);
}

}  // namespace
