#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/fs_internal.h"
#include "platform/core/plt_files.h"

namespace {

std::atomic<unsigned> g_serial{0};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int CreateError(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    default: return ERROR_ACCESS_DENIED;
    }
}

std::string RandomHex() {
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
        r = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&r)) ^ static_cast<uint32_t>(g_serial.load() * 2654435761u);
    static const char kHex[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, r >>= 4) out[static_cast<size_t>(i)] = kHex[r & 15];
    return out;
}

bool IsComputerChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// This computer as its temporary files name it: the host's own label (up
// to its first '.'), its letters, digits, '-' and '_' as they are and any
// other byte as '_', at most 63 of them; "_" for a host without a name.
// Asked each time: a host renamed while the program runs names its saves by
// the new name, as the next start looks for them.
std::string ThisComputer() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    std::string out;
    for (const char* p = host; *p && *p != '.' && out.size() < 63; ++p) out += IsComputerChar(*p) ? *p : '_';
    return out.empty() ? std::string("_") : out;
}

// Who made a temporary file of ours, from its name
// "<target>.~<pid>.<serial>.<random>.<computer>", or one of an earlier
// version's, "<target>.~<pid>.<serial>[.<random>]", which names no computer.
struct TemporaryName {
    size_t at = 0;  // where ".~" begins: the target's name is before it
    pid_t pid = 0;
    std::string computer;  // empty: an earlier version's name
};

// False when the name is not one of ours.
bool ParseTemporary(const std::string& name, TemporaryName& out) {
    const size_t at = name.rfind(".~");
    if (at == std::string::npos || at == 0) return false;
    const char* p = name.c_str() + at + 2;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    const long pid = std::strtol(p, &end, 10);
    if (*end != '.' || pid <= 0 || pid > INT32_MAX) return false;
    p = end + 1;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    std::strtoul(p, &end, 10);
    out = TemporaryName{at, static_cast<pid_t>(pid), {}};
    if (!*end) return true;
    if (*end != '.') return false;
    const char* hex = ++end;
    while (std::isxdigit(static_cast<unsigned char>(*end))) ++end;
    if (!*end) return true;
    if (*end != '.' || end == hex) return false;
    for (const char* c = ++end; *c; ++c)
        if (!IsComputerChar(*c)) return false;
    if (!*end) return false;
    out.computer = end;
    return true;
}

int WriteError(int err) { return err == ENOSPC || err == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT; }

// A file that cannot be flushed (EINVAL, or EROFS for some special files,
// as fsync(2) documents both) has nothing to wait for.
bool Flushed(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::atomic<const plt_fs::NamingMeanwhile*> g_meanwhile{nullptr};
// The action runs once on the way: a call of it that makes a name itself
// (another writer's move) goes straight on.
thread_local bool tl_inMeanwhile = false;

void Meanwhile(plt_fs::NamingStep step, const std::string& to) {
    const plt_fs::NamingMeanwhile* action = g_meanwhile.load();
    if (!action || tl_inMeanwhile) return;
    tl_inMeanwhile = true;
    (*action)(step, to);
    tl_inMeanwhile = false;
}

// The claim holds the name of the file that is to take its place: a claim
// that a crash left behind is then known for its writer's by the start-up
// sweep, which an empty file would not be (a save may replace an empty file
// of the same name).
void MarkClaim(int claim, const std::string& from) {
    const std::string mark = plt_fs::BaseName(from);
    for (size_t done = 0; done < mark.size();) {
        const ssize_t n = write(claim, mark.data() + done, mark.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the rename replaces the claim all the same
        done += static_cast<size_t>(n);
    }
}

}  // namespace

const plt_fs::NamingMeanwhile* plt_fs::SetNamingMeanwhile(const NamingMeanwhile* action) {
    return g_meanwhile.exchange(action);
}

// whole-file: claims a new name only (O_EXCL, never through a link), for the rename that then replaces the claim
int plt_fs::RenameWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without the no-replace rename (network shares). A look
    // at the name followed by a rename would let a second writer that looked
    // at the same moment replace the first one's file.
    Meanwhile(NamingStep::kBeforeNaming, to);
    struct stat source{};
    if (lstat(from.c_str(), &source) != 0) return errno;
    const bool folder = S_ISDIR(source.st_mode);
    if (!folder) {
        // A second name, which link(2) makes only where none is; then the
        // first name goes. A first name that stays would leave the file
        // under both, so the new one goes again.
        if (link(from.c_str(), to.c_str()) == 0) {
            Meanwhile(NamingStep::kNameHeld, to);
            if (unlink(from.c_str()) == 0) return 0;
            const int err = errno;
            struct stat named{};
            if (lstat(to.c_str(), &named) == 0 && SameFile(named, source)) unlink(to.c_str());
            return err;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return errno;
    }
    // Nor hard links (FAT, some shares; never for folders): the name is
    // claimed by an empty folder or a file of ours holding the source's
    // name, made exclusively, which only the rename then replaces.
    if (folder) {
        if (mkdir(to.c_str(), 0700) != 0) return errno;
    } else {
        const int claim = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (claim < 0) return errno;
        MarkClaim(claim, from);
        close(claim);
    }
    struct stat claimed{};
    const bool known = lstat(to.c_str(), &claimed) == 0;
    Meanwhile(NamingStep::kNameHeld, to);
    if (rename(from.c_str(), to.c_str()) == 0) return 0;
    const int err = errno;
    // The claim goes again; whatever took its place meanwhile stays.
    struct stat named{};
    if (known && lstat(to.c_str(), &named) == 0 && SameFile(named, claimed)) {
        if (folder)
            rmdir(to.c_str());
        else
            unlink(to.c_str());
    }
    return err;
}

// whole-file: creates the replacement's temporary file, a new name only (O_EXCL), never through a link
int plt_fs::CreateTemporaryBeside(const std::string& target, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process, a serial and a random part: a name nobody can plant a
        // link at in advance; O_EXCL and O_NOFOLLOW refuse one anyway. The
        // computer: on a folder that several computers share, only the one
        // that runs the process can tell whether it still does.
        temp = target + ".~" + std::to_string(getpid()) + "." + std::to_string(g_serial++) + "." + RandomHex() + "." +
               ThisComputer();
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

PltReplaceFile::~PltReplaceFile() { Abandon(); }

int PltReplaceFile::Begin(const wchar_t* path) {
    std::string utf8;
    if (!path || !PLT_PathToUtf8(path, utf8)) return ERROR_INVALID_NAME;
    return Begin(utf8.c_str());
}

int PltReplaceFile::Begin(const char* path) {
    Abandon();
    if (!path || !*path) return ERROR_INVALID_NAME;
    target_ = path;
    mode_ = requestedMode_;
    setMode_ = modeRequested_;
    struct stat st{};
    if (noReplace_ && lstat(target_.c_str(), &st) == 0) return ERROR_FILE_EXISTS;
    // A link is a name like any other here: the new file takes its place.
    if (lstat(target_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        // Renaming over a device node would replace the node, not write the
        // device; a folder or a file the caller may not write stays as it is,
        // as opening it for writing would fail.
        // A file without the owner's write bit carries the read-only
        // attribute and is kept even from root, as Windows keeps it.
        if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR) || access(target_.c_str(), W_OK) != 0)
            return ERROR_ACCESS_DENIED;
        if (!setMode_) mode_ = st.st_mode & 07777;
        setMode_ = true;
    }
    fd_ = plt_fs::CreateTemporaryBeside(target_, temp_);
    if (fd_ < 0) return errno == EEXIST ? ERROR_ACCESS_DENIED : CreateError(errno);
    pending_ = true;
    // Writers that open a name get the descriptor's own file through /proc;
    // where that does not lead to it, there is no safe name to give them.
    work_ = "/proc/self/fd/" + std::to_string(fd_);
    struct stat mine{}, named{};
    if (fstat(fd_, &mine) != 0 || stat(work_.c_str(), &named) != 0 || !SameFile(mine, named)) {
        Abandon();
        return ERROR_ACCESS_DENIED;
    }
    return 0;
}

int PltReplaceFile::Commit() {
    if (!pending_) return ERROR_INVALID_PARAMETER;
    // A file system without permission bits (FAT) refuses the change; the
    // file is written all the same.
    if (setMode_) fchmod(fd_, mode_);
    int rc = Flushed(fd_) ? 0 : WriteError(errno);
    // Someone who moved the temporary file away or put something else at its
    // name would have that renamed over the target, not what was written.
    struct stat mine{}, named{};
    if (rc == 0 && (fstat(fd_, &mine) != 0 || lstat(temp_.c_str(), &named) != 0 || !SameFile(mine, named)))
        rc = ERROR_WRITE_FAULT;
    if (close(fd_) != 0 && rc == 0 && errno != EINTR) rc = WriteError(errno);
    fd_ = -1;
    if (rc == 0 && !noReplace_ && rename(temp_.c_str(), target_.c_str()) != 0) rc = WriteError(errno);
    if (rc == 0 && noReplace_) {
        const int err = plt_fs::RenameWithoutReplacing(temp_, target_);
        if (err) rc = err == EEXIST ? ERROR_FILE_EXISTS : WriteError(err);
    }
    if (rc != 0) {
        Abandon();
        return rc;
    }
    pending_ = false;
    // The rename itself must reach the disk, or a crash could bring the old
    // file back.
    const int dfd = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

bool PltReplaceFile::TargetHolds(const std::string& bytes) const {
    // Begin saw no file at the target (setMode_ unset without SetMode): one
    // that appeared since is somebody else's.
    if (!pending_ || fd_ < 0 || !setMode_) return false;
    struct stat old{}, mine{};
    if (lstat(target_.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || fstat(fd_, &mine) != 0) return false;
    if ((old.st_mode & 07777) != mode_ || old.st_uid != mine.st_uid || old.st_gid != mine.st_gid ||
        static_cast<size_t>(old.st_size) != bytes.size())
        return false;
    const int present = open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (present < 0) return false;
    struct stat opened{};
    bool same = fstat(present, &opened) == 0 && SameFile(opened, old);
    char chunk[4096];
    for (size_t at = 0; same && at < bytes.size();) {
        const ssize_t n = pread(present, chunk, std::min(sizeof chunk, bytes.size() - at), static_cast<off_t>(at));
        same = n > 0 && std::memcmp(chunk, bytes.data() + at, static_cast<size_t>(n)) == 0;
        at += n > 0 ? static_cast<size_t>(n) : 0;
    }
    close(present);
    return same;
}

void PltReplaceFile::Abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    work_.clear();
    // Removes the name only: a link someone put there is not followed.
    if (pending_) unlink(temp_.c_str());
    pending_ = false;
}

bool PLT_SyncFile(const char* path) {
    if (!path) return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = Flushed(fd);
    close(fd);
    return ok;
}

namespace {

// The claim a writer made of its target's name on a file system without the
// no-replace rename and hard links, when the writer died before its rename:
// a plain file of ours, of one name only, that holds exactly the name of the
// writer's temporary file beside it. Anything else at the name (a file the
// writer was to replace, another writer's claim, a link) is not it. True
// when removed.
bool RemoveDeadClaim(const std::string& claim, const std::string& tempName) {
    struct stat st{};
    if (lstat(claim.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        static_cast<size_t>(st.st_size) != tempName.size())
        return false;
    const int fd = open(claim.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat opened{};
    std::string held(tempName.size() + 1, '\0');
    const bool same = fstat(fd, &opened) == 0 && SameFile(opened, st) &&
                      pread(fd, held.data(), held.size(), 0) == static_cast<ssize_t>(tempName.size());
    close(fd);
    held.resize(tempName.size());
    if (!same || held != tempName) return false;
    struct stat named{};
    return lstat(claim.c_str(), &named) == 0 && SameFile(named, st) && unlink(claim.c_str()) == 0;
}

}  // namespace

int PLT_RemoveStaleTemporaries(const wchar_t* folder) {
    std::string dir;
    if (!folder || !PLT_PathToUtf8(folder, dir) || dir.empty()) return 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    const std::string prefix = dir + (dir.back() == '/' ? "" : "/");
    const std::string computer = ThisComputer();
    int removed = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        TemporaryName temp;
        if (!ParseTemporary(name, temp)) continue;
        // Another computer's process is no process of this one: that
        // computer's own start clears its crashed saves.
        if (!temp.computer.empty() && temp.computer != computer) continue;
        // A writer that still runs may be in the middle of its save.
        if (temp.pid == getpid() || kill(temp.pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = prefix + name;
        struct stat st{};
        // Only our own plain files: never a link, never someone else's file.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        // The claim first: once its temporary file is gone nothing names it.
        if (RemoveDeadClaim(prefix + name.substr(0, temp.at), name)) ++removed;
        if (unlink(path.c_str()) == 0) ++removed;
    }
    closedir(d);
    return removed;
}
