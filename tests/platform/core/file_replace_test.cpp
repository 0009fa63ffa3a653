#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/fs_internal.h"
#include "platform/core/plt_files.h"
#include "rename_limits.h"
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

// A process id that no process has: a child that has been waited for.
pid_t DeadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return child;
}

// Gives the calling process a host name of its own (a namespace of its own,
// entered as the same user): false when that cannot be had here.
bool EnterOwnHostName(const char* name) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWUTS) != 0) return false;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0) return false;
        // Files made inside belong to the same user as outside.
        const auto put = [](const char* file, const std::string& text) {
            FILE* f = std::fopen(file, "w");
            if (!f) return false;
            const bool ok = std::fputs(text.c_str(), f) >= 0;
            return std::fclose(f) == 0 && ok;
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    return sethostname(name, std::strlen(name)) == 0;
}

// This computer as a save's temporary file names it: the last part of the
// name a replacement begun in folder takes.
std::string ThisComputersName(const std::string& folder) {
    PltReplaceFile r;
    if (r.Begin((folder + "/probe").c_str()) != 0) return "";
    return r.temp().substr(r.temp().rfind('.') + 1);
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

TEST(ReplaceFile, TargetHoldsOnlyTheSameBytesInAPlainFileOfTheSameMode) {
    vtest::TempDir dir;
    const std::string target = dir.file("a.txt");
    WriteFileBytes(target, "same bytes");
    auto holds = [&](const std::string& bytes) {
        PltReplaceFile r;
        EXPECT_EQ(r.Begin(target.c_str()), 0);
        return r.TargetHolds(bytes);
    };
    EXPECT_TRUE(holds("same bytes"));
    EXPECT_FALSE(holds("same bytez"));
    EXPECT_FALSE(holds("same bytes and more"));
    EXPECT_FALSE(holds(""));
    EXPECT_EQ(ReadFileBytes(target), "same bytes");
    EXPECT_EQ(Leftovers(dir.path(), "a.txt"), 0);
    // A new mode asked for would change the file.
    {
        PltReplaceFile r;
        r.SetMode(0600);
        ASSERT_EQ(r.Begin(target.c_str()), 0);
        EXPECT_FALSE(r.TargetHolds("same bytes"));
    }
    // A link to a file of the same bytes is replaced, never kept.
    const std::string other = dir.file("other.txt");
    WriteFileBytes(other, "same bytes");
    std::filesystem::remove(target);
    ASSERT_EQ(symlink(other.c_str(), target.c_str()), 0);
    EXPECT_FALSE(holds("same bytes"));
    // No file at the target: there is nothing to keep.
    std::filesystem::remove(target);
    EXPECT_FALSE(holds("same bytes"));
}

TEST(ReplaceFile, NewFileByNameAndSetMode) {
    vtest::TempDir dir;
    const std::wstring target = dir.wfile(L"new \u00e9.ini");
    PltReplaceFile r;
    r.SetMode(0600);
    ASSERT_EQ(r.Begin(target.c_str()), 0);
    // Writers that open the file by name themselves.
    WriteFileBytes(r.work(), "by name");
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

// Anyone who may write the folder can put a link at the target: the new file
// takes the link's place, and whatever the link aims at (a file, a file yet
// to come, a device) stays as it was.
TEST(ReplaceFile, LinkAtTheTargetIsReplacedNotFollowed) {
    vtest::TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    const std::string real = dir.file("real/data.bin");
    WriteFileBytes(real, "old");
    ASSERT_EQ(chmod(real.c_str(), 0604), 0);
    const std::string devNode = "/dev/null";
    const unsigned long long nullNode = vtest::InodeOf(devNode);
    const struct {
        const char* name;
        std::string aim;
    } links[] = {{"link.bin", "real/data.bin"}, {"dangling", dir.file("real/later.bin")}, {"null-link", devNode}};
    for (const auto& l : links) {
        const std::string link = dir.file(l.name);
        ASSERT_EQ(symlink(l.aim.c_str(), link.c_str()), 0);
        PltReplaceFile r;
        ASSERT_EQ(r.Begin(link.c_str()), 0) << l.name;
        EXPECT_EQ(r.target(), link);
        EXPECT_EQ(r.temp().rfind(link + ".~", 0), 0u) << "the temporary file lies beside the link";
        ASSERT_TRUE(WriteAll(r.fd(), "new"));
        ASSERT_EQ(r.Commit(), 0) << l.name;
        EXPECT_FALSE(std::filesystem::is_symlink(link)) << l.name;
        EXPECT_EQ(ReadFileBytes(link), "new");
    }
    EXPECT_EQ(ReadFileBytes(real), "old");
    EXPECT_EQ(ModeOf(real), 0604u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("real/later.bin")));
    EXPECT_TRUE(vtest::IsCharDevice(devNode));
    EXPECT_EQ(vtest::InodeOf(devNode), nullNode);
    EXPECT_EQ(Leftovers(dir.path(), "real"), 3) << "the three new files and nothing else";
}

TEST(ReplaceFile, DevicesPipesAndFoldersAreRefusedAndLeftAlone) {
    vtest::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    struct stat before{};
    ASSERT_EQ(stat("/dev/null", &before), 0);
    for (const std::string& path : {std::string("/dev/null"), fifo, folder}) {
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
    if (rc == vtest::kNoSmallFs) GTEST_SKIP() << "unavailable here: no mount namespace here";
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
    if (rc == vtest::kNoSmallFs) GTEST_SKIP() << "unavailable here: no mount namespace here";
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
    const std::string here = ThisComputersName(dir.path());
    ASSERT_FALSE(here.empty());
    // The earlier forms name no computer.
    WriteFileBytes(dir.file("veltar.ini.~" + dead + ".3"), "left by a crash");
    WriteFileBytes(dir.file("m.mxl.~" + dead + ".0.1a2b3c4d"), "left by a crash");
    WriteFileBytes(dir.file("setup.ini.~" + dead + ".5.1a2b3c4d." + here), "left by a crash");
    WriteFileBytes(dir.file("run.ch.~" + alive + ".1.00000000"), "still being written");
    WriteFileBytes(dir.file("run2.ch.~" + alive + ".2.00000000." + here), "still being written");
    WriteFileBytes(dir.file("notes.~" + dead + ".x"), "not one of ours");
    WriteFileBytes(dir.file("notes.~" + dead + ".1.0a1b.lab pc"), "not one of ours");
    WriteFileBytes(dir.file("notes.~" + dead + ".1..labpc"), "not one of ours");
    WriteFileBytes(dir.file("veltar.ini"), "kept");
    ASSERT_EQ(symlink(dir.file("veltar.ini").c_str(), dir.file("link.~" + dead + ".4").c_str()), 0);
    EXPECT_EQ(PLT_RemoveStaleTemporaries(dir.wpath().c_str()), 3);
    EXPECT_FALSE(std::filesystem::exists(dir.file("veltar.ini.~" + dead + ".3")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("m.mxl.~" + dead + ".0.1a2b3c4d")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("setup.ini.~" + dead + ".5.1a2b3c4d." + here)));
    EXPECT_TRUE(std::filesystem::exists(dir.file("run.ch.~" + alive + ".1.00000000")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("run2.ch.~" + alive + ".2.00000000." + here)));
    EXPECT_TRUE(std::filesystem::exists(dir.file("notes.~" + dead + ".x")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("notes.~" + dead + ".1.0a1b.lab pc")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("notes.~" + dead + ".1..labpc")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.~" + dead + ".4")));
    EXPECT_EQ(ReadFileBytes(dir.file("veltar.ini")), "kept");
    EXPECT_EQ(PLT_RemoveStaleTemporaries(nullptr), 0);
    EXPECT_EQ(PLT_RemoveStaleTemporaries(L"/nonexistent/folder"), 0);
}

}  // namespace

namespace {

// A writer that opens the temporary file by name (as the INI, XML and tree
// file writers and netCDF do) and one that writes through the descriptor,
// while another member of the folder's group swaps links in.
TEST(ReplaceFile, WritersByNameAndByDescriptorNeverReachALink) {
    vtest::TempDir dir;
    const std::string target = dir.file("veltar.ini");
    for (const bool byName : {true, false}) {
        const std::string text = byName ? "[by name]\n" : "[by descriptor]\n";
        vtest::ExpectSavesNeverFollowLinks(
            target,
            [&] {
                PltReplaceFile r;
                if (r.Begin(target.c_str()) != 0) return false;
                if (byName) {
                    FILE* f = PLT_fopen(r.work().c_str(), "w");
                    if (!f) return false;
                    const bool put = std::fputs(text.c_str(), f) >= 0;
                    if (std::fclose(f) != 0 || !put) return false;
                } else if (!WriteAll(r.fd(), text)) {
                    return false;
                }
                return r.Commit() == 0;
            },
            [&] { return ReadFileBytes(target) == (byName ? "[by name]\r\n" : text); });
    }
}

// The temporary file moved away and a link put at its name between the
// writing and the rename: what was written went to the moved file, and the
// commit fails instead of renaming the link over the target.
TEST(ReplaceFile, CommitRefusesATemporaryNameThatNoLongerHoldsTheFile) {
    vtest::TempDir dir, elsewhere;
    const std::string target = dir.file("m.mxl"), victim = elsewhere.file("victim");
    WriteFileBytes(target, "old");
    WriteFileBytes(victim, "mine");
    PltReplaceFile r;
    ASSERT_EQ(r.Begin(target.c_str()), 0);
    const std::string moved = r.temp() + ".moved";
    ASSERT_EQ(rename(r.temp().c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), r.temp().c_str()), 0);
    WriteFileBytes(r.work(), "new");
    EXPECT_EQ(r.Commit(), ERROR_WRITE_FAULT);
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(ReadFileBytes(victim), "mine");
    EXPECT_EQ(ReadFileBytes(moved), "new");
    EXPECT_FALSE(std::filesystem::exists(r.temp()) || std::filesystem::is_symlink(r.temp()));
}

// A new name in a folder that others write to: whatever holds the name when
// the save begins, or takes it while the file is written, stays as it is
// and the save reports the name taken.
TEST(ReplaceFile, NoReplaceLeavesWhateverHoldsTheName) {
    vtest::TempDir dir;
    WriteFileBytes(dir.file("victim"), "theirs");
    const struct {
        const char* what;
        bool later;  // taken after Begin, before Commit
        std::function<void(const std::string&)> take;
    } cases[] = {
        {"a file", false, [](const std::string& p) { WriteFileBytes(p, "theirs"); }},
        {"a file made meanwhile", true, [](const std::string& p) { WriteFileBytes(p, "theirs"); }},
        {"a link", false, [&](const std::string& p) { ASSERT_EQ(symlink(dir.file("victim").c_str(), p.c_str()), 0); }},
        {"a link made meanwhile", true,
         [&](const std::string& p) { ASSERT_EQ(symlink(dir.file("victim").c_str(), p.c_str()), 0); }},
        {"a dangling link made meanwhile", true,
         [&](const std::string& p) { ASSERT_EQ(symlink(dir.file("nothing").c_str(), p.c_str()), 0); }},
        {"a folder made meanwhile", true, [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "run" + std::to_string(n++) + ".ch";
        const std::string target = dir.file(name);
        if (!c.later) c.take(target);
        PltReplaceFile r;
        r.SetNoReplace();
        const int begun = r.Begin(target.c_str());
        if (!c.later) {
            EXPECT_EQ(begun, ERROR_FILE_EXISTS);
            EXPECT_EQ(r.fd(), -1);
        } else {
            ASSERT_EQ(begun, 0);
            ASSERT_TRUE(WriteAll(r.fd(), "mine"));
            c.take(target);
            EXPECT_EQ(r.Commit(), ERROR_FILE_EXISTS);
        }
        if (std::filesystem::is_symlink(target)) {
            EXPECT_NE(std::filesystem::read_symlink(target).string().find(dir.path()), std::string::npos);
        } else if (!std::filesystem::is_directory(target)) {
            EXPECT_EQ(ReadFileBytes(target), "theirs");
        }
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
    }
    EXPECT_EQ(ReadFileBytes(dir.file("victim")), "theirs");
    // A free name is made as by a plain commit.
    PltReplaceFile r;
    r.SetNoReplace();
    r.SetMode(0640);
    ASSERT_EQ(r.Begin(dir.file("free.ch").c_str()), 0);
    ASSERT_TRUE(WriteAll(r.fd(), "mine"));
    ASSERT_EQ(r.Commit(), 0);
    EXPECT_EQ(ReadFileBytes(dir.file("free.ch")), "mine");
    EXPECT_EQ(ModeOf(dir.file("free.ch")), 0640u);
}

// Writers that all found the name free commit at the same moment: one file
// takes the name, whole, and every other writer is told the name is taken.
void RaceToOneName() {
    constexpr int kWriters = 8;
    constexpr int kRounds = 10;
    vtest::TempDir dir;
    for (int round = 0; round < kRounds; ++round) {
        const std::string target = dir.file("race" + std::to_string(round) + ".ch");
        std::vector<int> results(kWriters, -1);
        std::vector<std::thread> writers;
        std::atomic<int> ready{0};
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                PltReplaceFile r;
                r.SetNoReplace();
                if (r.Begin(target.c_str()) != 0) {
                    results[w] = ERROR_FILE_EXISTS;  // the name was taken before this writer began
                    ++ready;
                    return;
                }
                const bool written = WriteAll(r.fd(), std::string(16 * 1024, static_cast<char>('a' + w)));
                ++ready;
                while (ready.load() < kWriters) std::this_thread::yield();
                results[w] = written ? r.Commit() : -2;
            });
        for (std::thread& t : writers) t.join();
        int winners = 0;
        for (int w = 0; w < kWriters; ++w) {
            EXPECT_TRUE(results[w] == 0 || results[w] == ERROR_FILE_EXISTS) << results[w];
            if (results[w] == 0) {
                ++winners;
                EXPECT_EQ(ReadFileBytes(target), std::string(16 * 1024, static_cast<char>('a' + w)));
            }
        }
        EXPECT_EQ(winners, 1) << "round " << round;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
        EXPECT_EQ(e.path().filename().string().rfind("race", 0), 0u) << e.path();
    }
}

TEST(ReplaceFile, NoReplaceWritersRacingToOneNameLeaveOneWholeFile) { RaceToOneName(); }

// The same on file systems without the no-replace rename, and without hard
// links as well.
TEST(ReplaceFile, NoReplaceWritersRacingToOneNameLeaveOneWholeFileWithoutTheNoReplaceRename) {
    for (const fstest::Limits limits :
         {fstest::Limits::kNoNoReplaceRename, fstest::Limits::kNoNoReplaceRenameNoLinks}) {
        SCOPED_TRACE(fstest::LimitsName(limits));
        EXPECT_TRUE(fstest::RunLimited(limits, RaceToOneName)) << "no seccomp filter here";
    }
}

// Only our own plain files go: a file of the same name pattern and a dead
// process that another user owns stays, as does one of a running process.
TEST(ReplaceFile, StaleTemporariesOfOtherUsersStay) {
    if (geteuid() != 0) GTEST_SKIP() << "unavailable here: giving a file away needs root";
    vtest::TempDir dir;
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string theirs = dir.file("veltar.ini.~" + std::to_string(child) + ".0.0123abcd");
    const std::string ours = dir.file("setup.ini.~" + std::to_string(child) + ".1.0123abcd");
    WriteFileBytes(theirs, "another user's save");
    WriteFileBytes(ours, "ours");
    ASSERT_EQ(chown(theirs.c_str(), 4242, 4242), 0);
    EXPECT_EQ(PLT_RemoveStaleTemporaries(dir.wpath().c_str()), 1);
    EXPECT_TRUE(std::filesystem::exists(theirs));
    EXPECT_FALSE(std::filesystem::exists(ours));
}

// Saves that must not replace, of processes that died at either step of the
// naming on file systems without the no-replace rename (and without hard
// links as well): the next start's sweep leaves nothing of them under the
// run's name but what the save had made whole. Without hard links a save
// that died holding the name held it by an empty file of its own, which the
// next save to that name was refused by.
TEST(ReplaceFile, SavesThatDiedWhileNamingTheirFileLeaveNothingBehindTheSweep) {
    using plt_fs::NamingStep;
    constexpr int kSaves = 5;
    for (const fstest::Limits limits :
         {fstest::Limits::kNoNoReplaceRename, fstest::Limits::kNoNoReplaceRenameNoLinks}) {
        for (const NamingStep step : {NamingStep::kBeforeNaming, NamingStep::kNameHeld}) {
            const bool held = step == NamingStep::kNameHeld;
            SCOPED_TRACE(std::string(fstest::LimitsName(limits)) + (held ? ", name held" : ", before the naming"));
            vtest::TempDir dir;
            for (int n = 0; n < kSaves; ++n) {
                const std::string target = dir.file("run" + std::to_string(n) + ".ch");
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    // The process dies at the step, as by a crash or a power cut.
                    const plt_fs::NamingMeanwhile die = [step](NamingStep at, const std::string&) {
                        if (at == step) _exit(0);
                    };
                    plt_fs::SetNamingMeanwhile(&die);
                    // On the child's one thread: ThreadSanitizer cannot start
                    // a thread in a child of a program that has several.
                    if (!fstest::Limit(limits)) _exit(4);
                    PltReplaceFile r;
                    r.SetNoReplace();
                    if (r.Begin(target.c_str()) != 0 || !WriteAll(r.fd(), "whole save")) _exit(2);
                    r.Commit();
                    _exit(3);
                }
                int status = -1;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not reach its step";
            }
            // Before the sweep: each save's temporary file, and under the run's
            // name what the step had left there.
            EXPECT_EQ(Leftovers(dir.path(), ""), held ? 2 * kSaves : kSaves);
            // The claim of a save without hard links is gone with its
            // temporary file; a save whose second link held the name had made
            // its file whole under it, which stays.
            const bool claims = held && limits == fstest::Limits::kNoNoReplaceRenameNoLinks;
            EXPECT_EQ(PLT_RemoveStaleTemporaries(dir.wpath().c_str()), claims ? 2 * kSaves : kSaves);
            for (int n = 0; n < kSaves; ++n) {
                const std::string target = dir.file("run" + std::to_string(n) + ".ch");
                if (held && !claims) {
                    EXPECT_EQ(ReadFileBytes(target), "whole save");
                } else {
                    EXPECT_FALSE(std::filesystem::exists(target)) << target;
                    // The run's name is free for the next save again.
                    PltReplaceFile r;
                    r.SetNoReplace();
                    EXPECT_EQ(r.Begin(target.c_str()), 0);
                }
            }
            EXPECT_EQ(Leftovers(dir.path(), ""), held && !claims ? kSaves : 0);
        }
    }
}

// What stands under the name of a dead writer's temporary file is removed
// with it only when it is that writer's claim: a plain file of ours of one
// name holding exactly the temporary file's name. A file the save was to
// replace, empty or not, another writer's claim, a link to a claim, a claim
// with a second name and an earlier version's empty claim all stay.
TEST(ReplaceFile, TheSweepRemovesOnlyTheClaimOfTheDeadWriter) {
    vtest::TempDir dir;
    const std::string dead = std::to_string(DeadPid()), alive = std::to_string(getppid());
    ASSERT_NE(dead, "-1");
    const std::string here = ThisComputersName(dir.path());
    const auto temp = [&](const std::string& run, const std::string& pid, int serial) {
        return run + ".~" + pid + "." + std::to_string(serial) + ".0a1b2c3d." + here;
    };
    const struct {
        const char* run;
        std::function<void(const std::string& path, const std::string& deadTemp)> make;
        bool removed;
    } cases[] = {
        {"claim.ch", [](const std::string& p, const std::string& t) { WriteFileBytes(p, t); }, true},
        {"empty.ch", [](const std::string& p, const std::string&) { WriteFileBytes(p, ""); }, false},
        {"saved.ch", [](const std::string& p, const std::string&) { WriteFileBytes(p, "a run saved before"); },
         false},
        {"longer.ch", [](const std::string& p, const std::string& t) { WriteFileBytes(p, t + "\n"); }, false},
        {"other.ch",
         [&](const std::string& p, const std::string&) {
             // A writer that still runs holds the name.
             const std::string theirs = temp("other.ch", alive, 9);
             WriteFileBytes(dir.file(theirs), "being written");
             WriteFileBytes(p, theirs);
         },
         false},
        {"link.ch",
         [&](const std::string& p, const std::string& t) {
             WriteFileBytes(dir.file("aimed"), t);
             ASSERT_EQ(symlink(dir.file("aimed").c_str(), p.c_str()), 0);
         },
         false},
        {"twice.ch",
         [&](const std::string& p, const std::string& t) {
             WriteFileBytes(p, t);
             ASSERT_EQ(link(p.c_str(), dir.file("second").c_str()), 0);
         },
         false},
    };
    std::vector<std::string> kept = {"aimed", "second", "other.ch.~" + alive + ".9.0a1b2c3d." + here};
    for (const auto& c : cases) {
        const std::string deadTemp = temp(c.run, dead, 1);
        WriteFileBytes(dir.file(deadTemp), "the dead writer's save");
        c.make(dir.file(c.run), deadTemp);
        if (!c.removed) kept.push_back(c.run);
    }
    // An earlier version's claim was empty: nothing tells it from an empty
    // file the save was to replace.
    WriteFileBytes(dir.file("earlier.ch.~" + dead + ".2.0a1b2c3d"), "the dead writer's save");
    WriteFileBytes(dir.file("earlier.ch"), "");
    kept.push_back("earlier.ch");
    const int temporaries = static_cast<int>(std::size(cases)) + 1;
    EXPECT_EQ(PLT_RemoveStaleTemporaries(dir.wpath().c_str()), temporaries + 1) << "the temporaries and one claim";
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    EXPECT_EQ(ReadFileBytes(dir.file("saved.ch")), "a run saved before");
}

// A save in progress on another computer of a shared data folder: its
// process is no process of this computer, and this computer's start leaves
// its temporary file (and so the save) alone. The other computer is a
// process with a host name of its own.
TEST(ReplaceFile, AnotherComputersSaveInProgressIsLeftAlone) {
    constexpr int kSaves = 10;
    vtest::TempDir dir;
    constexpr int kUnavailable = 77;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static const char kOther[] = "labpc-other";
        if (!EnterOwnHostName(kOther)) _exit(kUnavailable);
        // Saves begun and still being written when this computer looks.
        for (int n = 0; n < kSaves; ++n) {
            auto* r = new PltReplaceFile;  // never ended: the save goes on
            r->SetNoReplace();
            if (r->Begin(dir.file("run" + std::to_string(n) + ".ch").c_str()) != 0 || !WriteAll(r->fd(), "half"))
                _exit(2);
        }
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kUnavailable) GTEST_SKIP() << "unavailable here: no host name of a process's own";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(Leftovers(dir.path(), ""), kSaves);
    // The other computer's process ids mean nothing here: whether one runs
    // here or not, its saves stay.
    EXPECT_EQ(PLT_RemoveStaleTemporaries(dir.wpath().c_str()), 0);
    EXPECT_EQ(Leftovers(dir.path(), ""), kSaves);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(ReadFileBytes(e.path().string()), "half") << e.path();
}

// A file that grows in place is synced by its name, whatever stream wrote
// it; a missing file and a null path are no file to sync.
TEST(SyncFile, AFileIsSyncedByNameAndNothingElse) {
    vtest::TempDir dir;
    const std::string log = dir.file("trail.csv");
    FILE* text = PLT_fopen(log.c_str(), "a");  // the text mode's own stream
    ASSERT_NE(text, nullptr);
    std::fputs("line\n", text);
    ASSERT_EQ(std::fclose(text), 0);
    EXPECT_TRUE(PLT_SyncFile(log.c_str()));
    EXPECT_EQ(vtest::ReadFileBytes(log), "line\r\n");
    EXPECT_FALSE(PLT_SyncFile(dir.file("missing").c_str()));
    EXPECT_FALSE(PLT_SyncFile(nullptr));
}

}  // namespace
