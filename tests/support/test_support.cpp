/*
 * Puts tests into real operating-system conditions: throwaway folders, changed environment and
 * locale, pseudo-terminals, tiny or read-only file systems, files that cannot grow, and links
 * swapped in under a running save. Much of this is process-wide state, so it is either put back by
 * a destructor or changed in a forked child whose exit status carries the verdict home;
 * MapComPorts is the exception and leaves its variables set. ExpectWholeFileWriter builds on the
 * rest: it saves inside a TempDir, repeats the save under RunWithFilesThatCannotGrow, then hands
 * the writer to ExpectSavesNeverFollowLinks. That one runs a TemporaryLinkRacer against the saves
 * and compares Fingerprint values to show whether the file behind the links was touched.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/core/plt_locale.h"

namespace vtest {

std::string TestTmpRoot() {
    const char* base = std::getenv("VELTAR_TEST_TMP");
#ifdef VELTAR_TEST_TMP_DEFAULT
    // A variable that is set but empty counts as unset, here and in the fallback to /tmp below.
    if (!base || !*base) base = VELTAR_TEST_TMP_DEFAULT;
#endif
    return (base && *base) ? base : "/tmp";
}

namespace {

// The working folder the test program started in, taken before any test could
// move it (the file dialogs move it to the folder of the file chosen, as the
// platform's dialogs do).
const std::string& StartFolder() {
    static const std::string start = [] {
        std::error_code ec;
        return std::filesystem::current_path(ec).string();
    }();
    return start;
}

}  // namespace

TempDir::TempDir() {
    // Called for its effect: the first call fixes the folder the destructor goes back to, so it
    // has to come before the test body gets a chance to change it.
    StartFolder();
    const std::string root = TestTmpRoot();
    std::filesystem::create_directories(root);
    std::string templ = root + "/vt-XXXXXX";
    // mkdtemp replaces the six X in place, so templ holds the real path only after the call.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed under " + root);
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A working folder inside the folder about to go would leave later tests
    // of the program in a folder that no longer exists.
    const std::string cwd = std::filesystem::current_path(ec).string();
    // An error here means the current folder can no longer be named, which also calls for going
    // back. rfind at position 0 is a prefix test, and the added slash keeps a neighbour out: for
    // /tmp/vt-abc, /tmp/vt-abc/x matches but /tmp/vt-abcd does not.
    if (ec || cwd == path_ || cwd.rfind(path_ + "/", 0) == 0) std::filesystem::current_path(StartFolder(), ec);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::wstring TempDir::wpath() const {
    // Test folders are ASCII.
    return std::wstring(path_.begin(), path_.end());
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int ThreadCount() {
#if defined(VTEST_TSAN)
    // ThreadSanitizer starts a thread of its own with the program's first
    // one; start it before anything is counted, so that it never counts as a
    // thread of the code under test.
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)started;
#endif
    // The kernel lists one numeric entry per thread under /proc/self/task, so the calling thread
    // is counted too; only "." and ".." are left out. The result is 0 when the folder cannot be
    // opened.
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

bool ThreadsBackTo(int count, int timeoutMs) {
    // Time is counted in sleeps, not by a clock, so a loaded machine may wait longer than
    // timeoutMs. With 2000 there are up to 401 checks (0, 5, ... 2000), and with 0 there is still
    // one.
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        if (ThreadCount() <= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

ProcessNumericLocale::ProcessNumericLocale(const char* name) {
    const char* had = std::setlocale(LC_NUMERIC, nullptr);
    // With nullptr setlocale only reports the current name, in storage that a later call may
    // overwrite, hence the copy before the change.
    saved_ = had ? had : "C";
    ok_ = std::setlocale(LC_NUMERIC, name) != nullptr;
}

ProcessNumericLocale::~ProcessNumericLocale() {
    PLT_SetThreadNumericLocale(nullptr);
    std::setlocale(LC_NUMERIC, saved_.c_str());
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv can invalidate the pointer. had_ tells a variable that
    // was empty from one that was not set, so the destructor knows whether to restore or remove
    // it.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

Pty::Pty() {
    // Leaving early keeps path empty, which makes ok() false; the same happens when the slave's
    // name cannot be found.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    char name[256] = {};
    if (ttyname_r(slave, name, sizeof name) == 0) path = name;
}

Pty::~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

bool Pty::Send(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from where the last one
        // stopped.
        const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Pty::Receive(size_t want, int timeoutMs) const {
    std::string got;
    // Each round counts as 10 ms whether or not poll returned sooner, so the default of 2000 gives
    // at most 200 reads. The result can be shorter than want after a time-out, or longer, since
    // one read takes up to 256 bytes.
    for (int waited = 0; waited < timeoutMs && got.size() < want; waited += 10) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
    }
    return got;
}

void MapComPorts(const TempDir& tmp, const std::vector<std::pair<int, std::string>>& ports) {
    // The variables point into tmp and stay set after this returns, so tmp has to outlive whatever
    // reads them.
    setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
    mkdir(tmp.file("sys").c_str(), 0700);
    mkdir(tmp.file("dev").c_str(), 0700);
    setenv("VELTAR_SERIAL_SYSFS", tmp.file("sys").c_str(), 1);
    setenv("VELTAR_SERIAL_DEVDIR", tmp.file("dev").c_str(), 1);
    std::string table;
    for (const auto& [com, path] : ports) {
        if (!table.empty()) table += ';';
        // Two ports give, for example, "COM3=/dev/pts/4;COM7=/dev/pts/5".
        table += "COM" + std::to_string(com) + "=" + path;
    }
    setenv("VELTAR_COMPORTS", table.c_str(), 1);
}

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The text goes out in a single write because the kernel does not accept an id map delivered
    // in pieces; a short write counts as failure.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool EnterOwnMounts() {
    // Both ids are read before unshare: inside a new user namespace without a map they would read
    // as the overflow id.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // Without privileges the kernel refuses a gid_map until setgroups is denied, so this comes
        // first; if it did not take effect, the gid_map write below fails and reports it.
        WriteProcFile("/proc/self/setgroups", "deny");
        // For user 1000 the line is "0 1000 1": one id, 1000 outside, appears as 0 inside.
        // Mounting needs the rights that come with the new user namespace.
        if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // Mounts are often shared between namespaces; making the whole tree private keeps the child's
    // tmpfs from appearing in the parent's.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

unsigned long long InodeOf(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

bool IsCharDevice(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

int RunOnSmallFs(const std::string& mountPoint, size_t bytes, bool readOnly,
                 const std::function<int(const std::string&)>& prepare,
                 const std::function<int(const std::string&)>& body) {
    const pid_t child = fork();
    if (child < 0) return kNoSmallFs;
    if (child == 0) {
        // The child leaves through _exit on each path here, so it does not run the exit handlers
        // or the destructors of objects copied from the parent, such as a TempDir that would
        // delete the parent's folder.
        if (!EnterOwnMounts()) _exit(kNoSmallFs);
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) _exit(kNoSmallFs);
        if (prepare) {
            // A non-zero result of prepare becomes the child's exit status and body does not run.
            if (const int rc = prepare(mountPoint)) _exit(rc);
        }
        if (readOnly && mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            _exit(kNoSmallFs);
        // An exit status carries only the low eight bits, so body should answer 0 to 255 and keep
        // clear of kNoSmallFs.
        _exit(body(mountPoint));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by a signal answers as a shell would report it: signal 9 gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string FixturesDir(const std::string& area) {
    return std::string(VELTAR_SOURCE_DIR) + "/tests/fixtures/" + area;
}

std::string PdfText(const std::string& pdf) {
    std::string text;
    FILE* p = popen(("pdftotext -layout '" + pdf + "' - 2>/dev/null").c_str(), "r");
    if (p == nullptr) return text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    pclose(p);
    return text;
}

size_t PdfPageCount(const std::string& pdf) {
    const std::string b = ReadFileBytes(pdf);
    size_t pages = 0;
    // The page tree's "/Type /Pages" nodes begin with the same text, so the twelve-character
    // compare leaves them out: one such node and two "/Type /Page" objects count as 2. Only
    // objects stored uncompressed and spelled with this single space are seen.
    for (size_t at = b.find("/Type /Page"); at != std::string::npos; at = b.find("/Type /Page", at + 1))
        if (b.compare(at, 12, "/Type /Pages") != 0) ++pages;
    return pages;
}

// What the racer's thread and its owner share. The strings and descriptors are set before the
// thread starts, swaps is atomic because it is read while the thread runs, and the stop eventfd
// wakes the thread out of its endless poll.
struct TemporaryLinkRacer::State {
    std::string folder, victim;
    int inotify = -1, stop = -1;
    std::atomic<int> swaps{0};
    std::thread thread;
    std::vector<std::string> planted;  // the racer's thread only, until it is joined

    void Run() {
        // One read can return several events, and they are read in place through a cast, hence the
        // alignment.
        alignas(inotify_event) char buf[8192];
        for (;;) {
            pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            const ssize_t n = read(inotify, buf, sizeof buf);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // Events vary in length: the fixed part plus len bytes of NUL-padded name, so the
                // next one starts after both.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const std::string name = e->len ? e->name : "";
                // Moving a file aside raises an event of its own for a name that still holds ".~";
                // skipping ".taken" keeps the racer from chasing its own renames.
                if (name.find(".~") == std::string::npos || name.find(".taken") != std::string::npos) continue;
                const std::string path = folder + "/" + name;
                struct stat st{};
                // lstat looks at the name itself: the link just planted also raises an event and
                // must not be swapped again. A temporary that has already gone is passed over as
                // well.
                if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
                // A descriptor the saver holds open follows the moved file, while anything that
                // opens the name again now meets the link. The swap counts only when both steps
                // worked.
                if (rename(path.c_str(), (path + ".taken").c_str()) == 0 && symlink(victim.c_str(), path.c_str()) == 0) {
                    planted.push_back(path);
                    ++swaps;
                }
            }
        }
    }
};

TemporaryLinkRacer::TemporaryLinkRacer(const std::string& folder, const std::string& victim) : state_(new State) {
    state_->folder = folder;
    state_->victim = victim;
    state_->inotify = inotify_init1(IN_CLOEXEC);
    state_->stop = eventfd(0, EFD_CLOEXEC);
    // The watch is in place before the constructor returns, so files created afterwards are queued
    // even if the thread has not run yet.
    if (state_->inotify < 0 || inotify_add_watch(state_->inotify, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        throw std::runtime_error("no inotify watch on " + folder);
    state_->thread = std::thread([s = state_] { s->Run(); });
}

TemporaryLinkRacer::~TemporaryLinkRacer() {
    const uint64_t one = 1;
    // An eventfd takes exactly eight bytes. If the stop cannot be signalled, the join below would
    // wait forever, so the process ends instead.
    if (write(state_->stop, &one, sizeof one) != sizeof one) std::abort();
    state_->thread.join();
    for (const std::string& path : state_->planted) {
        struct stat st{};
        // Only a name that is still a link is removed; a regular file now standing there is left
        // alone.
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(path.c_str());
    }
    close(state_->inotify);
    close(state_->stop);
    delete state_;
}

int TemporaryLinkRacer::swaps() const { return state_->swaps.load(); }

namespace {

// What shows that a file was touched.
std::string Fingerprint(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return "gone";
    // The access time is left out on purpose of the comparison's use: a save may read the file
    // through a link, but may not change it.
    return "inode " + std::to_string(st.st_ino) + ", mode " + std::to_string(st.st_mode) + ", written " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ", " +
           std::to_string(st.st_size) + " bytes hashing to " + std::to_string(std::hash<std::string>{}(ReadFileBytes(path)));
}

}  // namespace

void ExpectSavesNeverFollowLinks(const std::string& target, const std::function<bool()>& save,
                                 const std::function<bool()>& saved, const std::string& victimBytes, int rounds) {
    TempDir elsewhere;
    const std::string victim = elsewhere.file("someone else's file");
    WriteFileBytes(victim, victimBytes);
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    // A write time of its own, so that a copy made now could not pass for it.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), past, 0), 0);
    const std::string before = Fingerprint(victim);

    // symlink fails on a name that exists, so the old target has to go first.
    std::filesystem::remove(target);
    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    EXPECT_TRUE(save()) << "a save over a link at " << target;
    struct stat st{};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link at the target is replaced by the saved file";
    EXPECT_TRUE(saved()) << target;
    EXPECT_EQ(Fingerprint(victim), before) << "written through the link planted at the target";

    // The race on its own, from a target that is no link, whatever the save
    // above made of it.
    if (std::filesystem::is_symlink(target)) std::filesystem::remove(target);
    // Taken afresh, so damage done in the first part is not reported a second time as the race's
    // doing.
    const std::string raced = Fingerprint(victim);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    int swaps = 0;
    {
        TemporaryLinkRacer racer(folder, victim);
        // A loaded machine may not wake the racer while a temporary lives;
        // more saves give it the chances the race needs to be shown at all.
        for (int i = 0; i < rounds || (racer.swaps() == 0 && i < 10 * rounds); ++i) save();
        // The count is read while the racer lives; the block then ends and joins its thread, so
        // nothing is still being swapped when the fingerprints are compared.
        swaps = racer.swaps();
    }
    EXPECT_GT(swaps, 0) << "the racing thread never saw a temporary file";
    EXPECT_EQ(Fingerprint(victim), raced) << "written through a link put at a temporary file's name";
}

}  // namespace vtest

namespace vtest {

int RunWithFilesThatCannotGrow(const std::function<int()>& body, unsigned long limitBytes) {
    // Buffered output would otherwise be copied into the child and could appear twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // A write past the limit fails with EFBIG instead of ending the
        // process, as a full disk fails it with ENOSPC.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // The hard limit is read and kept; only the soft one is lowered.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limitBytes;
        // Masking keeps body's result within 0 to 127, so 0xff is free to mean that the limit
        // could not be set; a result of 128 would arrive as 0.
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 ? body() & 0x7f : 0xff);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 0xff) return -1;
    return WEXITSTATUS(status);
}

void ExpectWholeFileWriter(const std::string& name, const WholeFileWriter& write) {
    SCOPED_TRACE(name);
    TempDir dir;
    const auto wide = [](const std::string& path) { return std::wstring(path.begin(), path.end()); };
    const std::string plain = dir.file("plain.txt");
    ASSERT_EQ(write(wide(plain).c_str()), 0) << "a save to a new file";
    // These bytes are the model for the last check, so the writer has to produce the same content
    // on each call.
    const std::string bytes = ReadFileBytes(plain);
    ASSERT_FALSE(bytes.empty()) << "the writer wrote nothing to tell its file by";

    // /dev/full can be opened but fails writes with ENOSPC; the check is skipped where the device
    // is not available.
    if (access("/dev/full", W_OK) == 0) EXPECT_NE(write(L"/dev/full"), 0) << "a save onto a full disk";

    // The disk fills while the temporary file is written: a file-size limit
    // refuses every byte past the first, in a child so that the limit stays
    // there; the file the save was to replace keeps what it held.
    const std::string kept = dir.file("kept.txt");
    const std::string before = "what the file held before";
    WriteFileBytes(kept, before);
    // A failed expectation in the child would not reach the parent's test result, so the child
    // answers by number: 1 for claimed success, 2 for a changed file, 0 when both are as they
    // should be.
    const int verdict = RunWithFilesThatCannotGrow([&] {
        const int rc = write(wide(kept).c_str());
        return rc == 0 ? 1 : ReadFileBytes(kept) != before ? 2 : 0;
    });
    EXPECT_NE(verdict, -1) << "no child with a file-size limit";
    EXPECT_NE(verdict, 1) << "a save that could not write its file answered success";
    EXPECT_NE(verdict, 2) << "a failed save changed the file it was to replace";

    ExpectSavesNeverFollowLinks(
        dir.file("target.txt"), [&] { return write(wide(dir.file("target.txt")).c_str()) == 0; },
        [&] { return ReadFileBytes(dir.file("target.txt")) == bytes; });
}

}  // namespace vtest
