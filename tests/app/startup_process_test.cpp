// The built program as a process of its own: start, the shown window in the
// process log, SIGTERM through the normal close, the station lock between
// two processes, and start-up's exit codes for bad input. Message boxes
// are answered on stderr (VELTAR_MESSAGEBOX=stderr) with their default button.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "model/station_commands.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_process.h"
#include "services/user_accounts.h"
#include "support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class Program {
public:
    explicit Program(const vtest::TempDir& dir, std::string programDir = {})
        : dir_(dir), programDir_(programDir.empty() ? dir.path() : programDir) {}
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Boxes answered on stderr, or, with realBoxes, shown and left waiting
    // for a hand that never comes.
    void Start(const std::vector<std::string>& args, const std::string& stderrName = "stderr.txt",
               bool realBoxes = false) {
        stderr_ = dir_.file(stderrName);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "VELTAR_PROGRAM_DIR=" + programDir_,
                                        "XDG_CONFIG_HOME=" + dir_.file("config"), "HOME=" + dir_.file("home"),
                                        "LANG=C.UTF-8", "VELTAR_LOCK_NAMESPACE=" + dir_.path() + "/"};
        if (!realBoxes) env.push_back("VELTAR_MESSAGEBOX=stderr");
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("UBSAN_OPTIONS=", 0) == 0 || v.rfind("PATH=", 0) == 0)
                env.push_back(v);
        }
        // The font library's caches live until exit, as in the GUI tests.
        env.push_back(std::string("LSAN_OPTIONS=suppressions=") + VELTAR_LSAN_SUPPRESSIONS);
        std::vector<char*> envp, argv;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = VELTAR_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // The exit status, or -1 when the process did not end in time.
    int Wait(int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    void Signal(int sig) { kill(pid_, sig); }
    // The files the process has mapped, one per line of /proc's map.
    std::string Maps() const { return vtest::ReadFileBytes("/proc/" + std::to_string(pid_) + "/maps"); }
    std::string Stderr() const { return vtest::ReadFileBytes(stderr_); }

private:
    const vtest::TempDir& dir_;
    std::string programDir_;
    std::string stderr_;
    pid_t pid_ = -1;
};

// Text of the first file in folder whose name holds part, or "".
std::string FileWith(const std::string& folder, const std::string& part) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().find(part) != std::string::npos) return vtest::ReadFileBytes(e.path().string());
    return {};
}

bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool Clean(const std::string& err) {
    return err.find("ERROR: AddressSanitizer") == std::string::npos &&
           err.find("ERROR: LeakSanitizer") == std::string::npos && err.find("runtime error") == std::string::npos;
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        lockSpace_ = std::make_unique<vtest::ScopedEnv>("VELTAR_LOCK_NAMESPACE", dir_.path() + "/");
        fs::create_directories(dir_.file("config/VELTAR"));
        fs::create_directories(dir_.file("home"));
        UserDb db{};
        db.lastUser = -1;
        ASSERT_EQ(USR_SaveDb(PLT_Utf8ToWide(dir_.file(".passwd").c_str()).c_str(), &db), 0);
        USR_FreeDb(&db);
        // A saved method, so that closing has nothing to ask.
        MethodRecord m{};
        MTH_Init(&m);
        method_ = dir_.file("ready method.mxl");
        ASSERT_EQ(MTH_Save(PLT_Utf8ToWide(method_.c_str()).c_str(), &m, 0xFFFF), 0);
        MTH_Clear(&m);
        vtest::WriteFileBytes(dir_.file("config/VELTAR/veltar.ini"),
                              "[Miscellaneous]\r\nProcessLogging = True\r\n[Network]\r\nCheckLatestVersion = False\r\n");
    }
    std::string Audit() { return FileWith(dir_.file("backup"), "audit_"); }
    // An empty backup file of the station's, as an analysis leaves it; its path.
    std::wstring WriteBackup(int station) {
        fs::create_directories(dir_.file("backup"));
        const std::wstring path =
            PLT_Utf8ToWide(dir_.file("backup/~" + std::to_string(station) + "backup.ch").c_str());
        MeasData md{};
        CH_Init(&md);
        EXPECT_EQ(CH_WriteFile(path.c_str(), &md), 0);
        CH_Free(&md);
        return path;
    }
    std::string ProcessLog() { return FileWith(dir_.file("backup"), "process"); }
    vtest::TempDir dir_;
    std::unique_ptr<vtest::ScopedEnv> lockSpace_;
    std::string method_;
};

TEST_F(StartUp, ShowsTheWindowAndClosesOnSigterm) {
    Program p(dir_);
    p.Start({"-i", "2", "-m", method_});
    ASSERT_TRUE(WaitFor([&] { return ProcessLog().find("main window\tshown") != std::string::npos; }))
        << p.Stderr();
    EXPECT_EQ(PLT_TakeNamedLock(L"VELTARControl2"), -1);  // held by the program
    // Printing's libraries are opened when the station first prints.
    const std::string maps = p.Maps();
    EXPECT_NE(maps.find("libveltar_platform_gui"), std::string::npos);
    EXPECT_EQ(maps.find("libQt6PrintSupport"), std::string::npos);
    EXPECT_EQ(maps.find("libveltar_platform_print"), std::string::npos);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    const std::string audit = Audit();
    EXPECT_NE(audit.find("Close system"), std::string::npos);
    EXPECT_NE(audit.find("Loaded method"), std::string::npos);
    const int lock = PLT_TakeNamedLock(L"VELTARControl2");
    EXPECT_GE(lock, 0);
    PLT_ReleaseNamedLock(lock);
    EXPECT_TRUE(Clean(p.Stderr())) << p.Stderr();
}

// A logout or service stop while the program is still starting Qt (its
// platform plugin is loaded, the fonts and styles are not ready yet): the
// station ends as a close ends it, never by the signal's default action.
TEST_F(StartUp, SigtermWhileQtStartsEndsTheStationAsItsCloseDoes) {
    Program p(dir_);
    p.Start({"-i", "2", "-m", method_});
    // Looked for closely: the rest of Qt's start can take less than a tenth of a second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool loaded = false;
    while (!loaded && std::chrono::steady_clock::now() < until) {
        loaded = p.Maps().find("libqoffscreen") != std::string::npos;
        if (!loaded) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(loaded) << p.Stderr();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    const std::string audit = Audit();
    EXPECT_NE(audit.find("Close system"), std::string::npos) << audit;
    // The start ended before the station's own; were it written, its close would follow it.
    const size_t start = audit.find("Start system");
    EXPECT_TRUE(start == std::string::npos || start < audit.rfind("Close system")) << audit;
    EXPECT_TRUE(Clean(p.Stderr())) << p.Stderr();
}

TEST_F(StartUp, SecondProcessFindsTheStationHeld) {
    Program first(dir_);
    first.Start({"-i", "2", "-m", method_});
    ASSERT_TRUE(WaitFor([&] { return first.Stderr().find("station 2 ready") != std::string::npos; }))
        << first.Stderr();
    Program second(dir_);
    second.Start({"-i", "2"}, "second.txt");
    EXPECT_EQ(second.Wait(), 11);
    EXPECT_NE(second.Stderr().find("Station 2 already exists."), std::string::npos) << second.Stderr();
    EXPECT_NE(second.Stderr().find("error 183"), std::string::npos);
    EXPECT_TRUE(Clean(second.Stderr())) << second.Stderr();
    first.Signal(SIGINT);  // Ctrl+C closes the same way
    EXPECT_EQ(first.Wait(), 0) << first.Stderr();
}

TEST_F(StartUp, StationNumbersOutOfRange) {
    fs::create_directories(dir_.file("backup"));  // so that the audit trail of a refused start has a home
    const struct {
        std::string value, text;
    } cases[] = {
        {"9", "Station number (9) exceeds maximum number of stations (8)."},
        {"-3", "Station number (-3) exceeds maximum number of stations (8)."},
        {"99999999999", "Station number (2147483647) exceeds maximum number of stations (8)."},
        {"two", "Station number exceeds maximum number of stations (8)."},
    };
    for (const auto& c : cases) {
        Program p(dir_);
        p.Start({"-i", c.value});
        EXPECT_EQ(p.Wait(), 10) << c.value;
        const std::string err = p.Stderr();
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_NE(err.find("error 1152"), std::string::npos) << err;
        EXPECT_TRUE(Clean(err)) << err;
        // "Close system" ends the audit trail of a refused start too.
        EXPECT_NE(Audit().find("Close system"), std::string::npos);
    }
}

TEST_F(StartUp, UsersFileMissingOrCorruptEndsWithFive) {
    for (const char* content : {"", "not a users file at all"}) {
        if (*content)
            vtest::WriteFileBytes(dir_.file(".passwd"), content);
        else
            fs::remove(dir_.file(".passwd"));
        Program p(dir_);
        p.Start({"-i", "3"});
        EXPECT_EQ(p.Wait(), 5);
        EXPECT_NE(p.Stderr().find("User file is missing, corrupted or it was unauthorizedly modified!"),
                  std::string::npos)
            << p.Stderr();
    }
}

TEST_F(StartUp, OlderSettingsFileMovesIntoTheUserFolder) {
    fs::remove(dir_.file("config/VELTAR/veltar.ini"));
    vtest::WriteFileBytes(dir_.file("home/veltar.ini"),
                          "[Miscellaneous]\r\nProcessLogging = True\r\n[Network]\r\nCheckLatestVersion = False\r\n");
    Program p(dir_);
    p.Start({"-i", "4", "-m", method_});
    ASSERT_TRUE(WaitFor([&] { return p.Stderr().find("station 4 ready") != std::string::npos; })) << p.Stderr();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    EXPECT_FALSE(fs::exists(dir_.file("home/veltar.ini")));
    EXPECT_TRUE(fs::exists(dir_.file("config/VELTAR/veltar.ini")));
    EXPECT_TRUE(fs::exists(dir_.file("config/VELTAR/veltar.ini.old")));
    // The moved file was the one read: process logging is on.
    EXPECT_NE(ProcessLog().find("main window\tshown"), std::string::npos);
}

TEST_F(StartUp, AbnormalEndOfTheLastAnalysisIsReported) {
    const std::wstring backup = WriteBackup(5);
    const struct {
        int status;  // -1: no backup file
        bool warned;
    } cases[] = {{1, true}, {0, true}, {4, false}, {-1, false}};
    for (const auto& c : cases) {
        if (c.status < 0)
            fs::remove(dir_.file("backup/~5backup.ch"));
        else
            ASSERT_EQ(CH_WriteStatus(backup.c_str(), static_cast<uint32_t>(c.status)), 0);
        Program p(dir_);
        p.Start({"-i", "5", "-m", method_});
        ASSERT_TRUE(WaitFor([&] { return p.Stderr().find("station 5 ready") != std::string::npos; })) << p.Stderr();
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(), 0);
        EXPECT_EQ(p.Stderr().find("Last analysis was terminated abnormally!") != std::string::npos, c.warned)
            << c.status << p.Stderr();
    }
}

// A station killed in the middle of saves leaves temporary files in every
// folder it writes whole files to; the next start clears those of dead
// processes that are ours, and leaves what only looks like them.
TEST_F(StartUp, StaleTemporariesAreClearedInEveryFolderAtStartUp) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), alive = std::to_string(getpid());
    const std::vector<std::string> configured = {"my backup/", "my data/", "my methods/", "my sequences/", "exports/"};
    auto quoted = [&](const std::string& folder) { return "\"" + dir_.file(folder) + "\"\r\n"; };
    vtest::WriteFileBytes(dir_.file("config/VELTAR/veltar.ini"),
                          "[Directories]\r\nBackup = " + quoted(configured[0]) + "Data = " + quoted(configured[1]) +
                              "Methods = " + quoted(configured[2]) + "Sequences = " + quoted(configured[3]) +
                              "[Miscellaneous]\r\nLastSaveDirPath = " + quoted(configured[4]) +
                              "[Network]\r\nCheckLatestVersion = False\r\n");
    std::vector<std::string> folders = {"", "config/VELTAR/", "backup/", "data/", "methods/", "sequences/"};
    folders.insert(folders.end(), configured.begin(), configured.end());
    struct Planted {
        std::string path;
        bool stays;
    };
    std::vector<Planted> planted;
    for (const std::string& folder : folders) {
        fs::create_directories(dir_.file(folder));
        const std::string at = dir_.file(folder);
        planted.push_back({at + "~7backup.ch.~" + dead + ".12.0a1b2c3d", false});
        planted.push_back({at + "veltar.ini.~" + dead + ".3", false});  // the older naming
        planted.push_back({at + "run.ch.~" + alive + ".1.0a1b2c3d", true});  // a save still going on
        planted.push_back({at + "notes.~" + dead + ".draft", true});         // not one of ours
        planted.push_back({at + "run.ch.~" + dead + ".x.0a1b2c3d", true});
    }
    for (const Planted& p : planted) vtest::WriteFileBytes(p.path, std::string(4096, 'x'));
    if (geteuid() == 0) {  // another user's crashed save
        const std::string theirs = dir_.file("my data/m.mxl.~" + dead + ".2.0a1b2c3d");
        vtest::WriteFileBytes(theirs, "theirs");
        ASSERT_EQ(chown(theirs.c_str(), 4242, 4242), 0);
        planted.push_back({theirs, true});
    }

    Program p(dir_);
    p.Start({"-i", "7", "-m", method_});
    ASSERT_TRUE(WaitFor([&] { return p.Stderr().find("station 7 ready") != std::string::npos; })) << p.Stderr();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    for (const Planted& t : planted) EXPECT_EQ(fs::exists(t.path), t.stays) << t.path;
    EXPECT_TRUE(Clean(p.Stderr())) << p.Stderr();
}

// A desktop logout while the start-up warning waits for its answer: the box
// ends first, then the station closes as usual and the audit trail is whole.
TEST_F(StartUp, SigtermWhileTheStartUpWarningIsOpen) {
    ASSERT_EQ(CH_WriteStatus(WriteBackup(7).c_str(), RUNST_RUNNING), 0);
    Program p(dir_);
    p.Start({"-i", "7", "-m", method_}, "stderr.txt", true);
    // The box's line reaches the file with the trail's next flush, while
    // the box waits.
    ASSERT_TRUE(WaitFor([&] { return Audit().find("Last analysis was terminated abnormally!") != std::string::npos; }))
        << p.Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    EXPECT_NE(Audit().find("Close system"), std::string::npos) << Audit();
    EXPECT_TRUE(Clean(p.Stderr())) << p.Stderr();
}

TEST_F(StartUp, ReadOnlyProgramFolderStillStarts) {
    const std::string mount = dir_.file("ro");
    fs::create_directories(mount);
    const std::string passwd = dir_.file(".passwd");
    const int rc = vtest::RunOnSmallFs(
        mount, 1 << 20, true,
        [&](const std::string& m) {
            // The users file's recorded change must match its file's time,
            // which a copy would set afresh (a minute later when it falls on
            // the turn of one).
            fs::copy_file(passwd, m + "/.passwd");
            fs::last_write_time(m + "/.passwd", fs::last_write_time(passwd));
            fs::copy_file(method_, m + "/ro.mxl");
            return 0;
        },
        [&](const std::string& m) {
            Program p(dir_, m);
            p.Start({"-i", "6", "-m", m + "/ro.mxl"}, "ro.txt");
            if (!WaitFor([&] { return p.Stderr().find("station 6 ready") != std::string::npos; }, 60)) return 1;
            p.Signal(SIGTERM);
            if (p.Wait() != 0) return 2;
            const std::string err = p.Stderr();
            // The backup and data folders cannot be made: said, and start-up went on.
            if (err.find("Application cannot create or access directory \"" + m + "/backup/\".") == std::string::npos)
                return 3;
            if (err.find("Application cannot create or access directory \"" + m + "/data/\".") == std::string::npos)
                return 4;
            return Clean(err) ? 0 : 5;
        });
    if (rc == vtest::kNoSmallFs) GTEST_SKIP() << "unavailable here: no private mounts here";
    EXPECT_EQ(rc, 0) << vtest::ReadFileBytes(dir_.file("ro.txt"));
}

}  // namespace
