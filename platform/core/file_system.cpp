// The Win32 file-system calls over POSIX, with Windows' answers and errors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/core/fs_internal.h"
#include "platform/core/plt_files.h"

namespace plt_fs {

// Answers Win32 file calls with POSIX ones. The public calls turn their wide paths into UTF-8
// through Utf8Path and work on those strings; on failure errno becomes a Windows error through
// SetPathError, or through Fail where the case has its own number. MoveFileExW tries a rename
// first and falls back to CopyIntoPlace between devices, while CopyFileW goes straight to
// CopyIntoPlace. An errno value has to be saved before the next system call, since cleaning up or
// looking at the path again can change it.
bool Utf8Path(LPCWSTR path, std::string& out) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return PLT_PathToUtf8(path, out);
}

namespace {
// Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b". A bare name such as "b" gives
// an empty string, which PathError takes as "no folder to check".
std::string FolderPart(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : p.substr(0, slash);
}
}  // namespace

DWORD PathError(int err, const std::string& path) {
    if (err == ENOENT) {
        const std::string folder = FolderPart(path);
        struct stat st;
        // The folder is looked at only after the call has failed. For "/a/b" with no "/a" the
        // answer is path not found; with "/a" present it is file not found.
        if (!folder.empty() && (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            return ERROR_PATH_NOT_FOUND;
        return ERROR_FILE_NOT_FOUND;
    }
    return PLT_ErrnoToWin32(err);
}

void SetPathError(int err, const std::string& path) {
    // PathError may call stat, which can overwrite errno, so errno is set after it and not before.
    SetLastError(PathError(err, path));
    errno = err;
}

DWORD AttributesFor(unsigned mode, const std::string& name) {
    DWORD attributes = 0;
    if (S_ISDIR(mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    // "." and ".." are the folder itself and its parent, not dot files. A read-only ".profile"
    // gets both READONLY and HIDDEN.
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    // NORMAL stands alone: it is given only when no other bit is set.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

std::string BaseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    // For "/" the slash is the last character, so the result is empty and AttributesFor does not
    // take the root for a dot file.
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace plt_fs

namespace {

using plt_fs::PathError;
using plt_fs::SetPathError;
using plt_fs::Utf8Path;

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Windows refuses to overwrite or delete a read-only file.
bool IsReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

// rename(2), or the rename that never replaces a name that is taken: 0 or
// an errno value.
int Rename(const std::string& from, const std::string& to, bool replace) {
    // Both ways report the error as a value, so callers need not read errno, which the no-replace
    // helper is not bound to set.
    if (!replace) return plt_fs::RenameWithoutReplacing(from, to);
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Filled in whenever CopyIntoPlace returns false. The path points at one of the caller's own
// strings, so those must outlive this object.
struct CopyError {
    int err = 0;
    const std::string* path = nullptr;  // the path the error is about
};

// write may take fewer bytes than asked, so the loop moves on by what was taken: 65536 bytes with
// 40000 written leaves 25536 for the next turn. On false, errno still holds the reason.
bool WriteAll(int fd, const char* buf, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, buf, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buf += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies a file into a temporary file beside the target and renames it into
// place, so the target is never left half-written: it is either the old file
// or the complete copy.
bool CopyIntoPlace(const std::string& from, const std::string& to, bool replace, bool sync, CopyError& error) {
    auto fail = [&](int err, const std::string& path) {
        error.err = err;
        error.path = &path;
        return false;
    };
    const int src = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0) return fail(errno, from);
    struct stat st;
    // The open descriptor is asked, not the path, so mode and times belong to the very file being
    // read even if the name is given to another one meanwhile.
    if (fstat(src, &st) != 0) {
        const int err = errno;
        close(src);
        return fail(err, from);
    }
    if (!S_ISREG(st.st_mode)) {
        // Windows copies files only; a folder is "access denied".
        close(src);
        return fail(EISDIR, from);
    }
    struct stat target;
    // An early look that saves copying data for nothing. It does not settle the matter for replace
    // == false: a target that appears during the copy is caught by the rename at the end. lstat
    // makes a dangling link count as a taken name.
    if (lstat(to.c_str(), &target) == 0) {
        if (!replace || S_ISDIR(target.st_mode)) {
            close(src);
            return fail(S_ISDIR(target.st_mode) ? EISDIR : EEXIST, to);
        }
        // rename needs write permission on the folder only and would replace a read-only file
        // without complaint, so the Windows rule has to be checked here.
        if (IsReadOnlyFile(target)) {
            close(src);
            return fail(EACCES, to);
        }
    }
    // Named as a replacement's temporary file, so that one a crash left
    // behind is cleared at the next start.
    std::string temp;
    const int dst = plt_fs::CreateTemporaryBeside(to, temp);
    if (dst < 0) {
        const int err = errno;
        close(src);
        return fail(err, to);
    }
    bool ok = true;
    int err = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(src, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !WriteAll(dst, buf, static_cast<size_t>(n)))) {
            ok = false;
            // Either read or WriteAll failed last, and nothing has been called since, so errno
            // belongs to that failure.
            err = errno;
            break;
        }
        if (n == 0) break;
    }
    close(src);
    if (ok) {
        // Mode and times are set after the data: a later write would move the modification time
        // again. The descriptor is already open for writing, so a read-only mode does not get in
        // the way. Failures of these two calls do not fail the copy.
        fchmod(dst, st.st_mode & 07777);
        // Windows keeps the source's last-write time on the copy.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(dst, times);
        // The flush comes before the rename, so the new name is not given to data that has yet to
        // reach the disk.
        if (sync && fsync(dst) != 0) ok = false, err = errno;
    }
    // close can report a write error that was held back, as on network file systems. It runs in
    // either case, but its error counts only if nothing failed earlier.
    if (close(dst) != 0 && ok) ok = false, err = errno;
    if (ok) {
        err = Rename(temp, to, replace);
        ok = err == 0;
    }
    if (!ok) {
        // err was saved before this, so unlink cannot disturb it. A failed rename leaves the
        // temporary file under its own name, and it is removed here too.
        unlink(temp.c_str());
        return fail(err, to);
    }
    return true;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR path) {
    std::string utf8;
    if (!Utf8Path(path, utf8)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(utf8.c_str(), &st) != 0) {
        const int err = errno;
        // stat follows links and fails on a dangling one; lstat then describes the link itself. If
        // both fail, the first error is the one reported.
        if (lstat(utf8.c_str(), &st) != 0) {  // a dangling link still exists
            SetPathError(err, utf8);
            return INVALID_FILE_ATTRIBUTES;
        }
    }
    return plt_fs::AttributesFor(st.st_mode, plt_fs::BaseName(utf8));
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
    std::string utf8;
    if (!Utf8Path(path, utf8)) return FALSE;
    // 0777 is narrowed by the process's umask. The security attributes are not used.
    if (mkdir(utf8.c_str(), 0777) != 0) {
        const int err = errno;
        if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
        if (err == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);  // a parent folder is missing
        SetPathError(err, utf8);
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    std::string utf8;
    if (!Utf8Path(path, utf8)) return FALSE;
    if (rmdir(utf8.c_str()) != 0) {
        const int err = errno;
        struct stat st;
        // POSIX lets rmdir report a folder with entries by either value.
        if (err == ENOTEMPTY || err == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
        // ENOTDIR can also mean that a component before the last is a file. Only when stat reaches
        // the path and finds no folder is the name itself at fault.
        if (err == ENOTDIR && stat(utf8.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
        SetPathError(err, utf8);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    std::string utf8;
    if (!Utf8Path(path, utf8)) return FALSE;
    struct stat st;
    // lstat judges a link as a link, so one that points to a folder or a read-only file can still
    // be deleted, and unlink leaves its target alone.
    if (lstat(utf8.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)))
        return Fail(ERROR_ACCESS_DENIED);
    if (unlink(utf8.c_str()) != 0) {
        SetPathError(errno, utf8);
        return FALSE;
    }
    return TRUE;
}

// Without MOVEFILE_REPLACE_EXISTING a taken target name makes the move fail with
// ERROR_ALREADY_EXISTS.
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    std::string src, dst;
    if (!Utf8Path(from, src)) return FALSE;
    if (!to) return Fail(ERROR_INVALID_PARAMETER);  // no delete-at-reboot here
    if (!Utf8Path(to, dst)) return FALSE;
    struct stat srcStat;
    if (lstat(src.c_str(), &srcStat) != 0) {
        SetPathError(errno, src);
        return FALSE;
    }
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    struct stat dstStat;
    const bool exists = lstat(dst.c_str(), &dstStat) == 0;
    if (exists && replace) {
        // Device and inode together identify a file. Moving something onto itself is let through
        // even for folders and read-only files, as nothing would be lost.
        const bool same = srcStat.st_dev == dstStat.st_dev && srcStat.st_ino == dstStat.st_ino;
        // Replacing works for files only, and never over a read-only file.
        if (!same && (S_ISDIR(srcStat.st_mode) || S_ISDIR(dstStat.st_mode) || IsReadOnlyFile(dstStat)))
            return Fail(ERROR_ACCESS_DENIED);
    }
    const int err = Rename(src, dst, replace);
    if (err == 0) return TRUE;
    if (err == EEXIST || (err == ENOTEMPTY && !replace)) return Fail(ERROR_ALREADY_EXISTS);
    if (err != EXDEV) {
        // The source was found above, so the error is laid to the target: ENOENT here usually
        // means that dst's folder is missing, and PathError then gives path not found.
        SetPathError(err, dst);
        return FALSE;
    }
    // rename cannot cross file systems. From here on only a copy helps, and it is made for regular
    // files only, if the caller allowed it.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(srcStat.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    CopyError error;
    if (!CopyIntoPlace(src, dst, replace, (flags & MOVEFILE_WRITE_THROUGH) != 0, error)) {
        if (error.err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
        SetPathError(error.err, *error.path);
        return FALSE;
    }
    // The source goes only after the complete copy holds the target name.
    if (unlink(src.c_str()) != 0) {
        // The copy is in place; the source stays too rather than losing either.
        SetPathError(errno, src);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    std::string src, dst;
    if (!Utf8Path(from, src) || !Utf8Path(to, dst)) return FALSE;
    CopyError error;
    if (!CopyIntoPlace(src, dst, !failIfExists, false, error)) {
        // The same EEXIST is ERROR_ALREADY_EXISTS when moving, so each caller of CopyIntoPlace
        // translates it for itself.
        if (error.err == EEXIST) return Fail(ERROR_FILE_EXISTS);
        SetPathError(error.err, *error.path);
        return FALSE;
    }
    return TRUE;
}
