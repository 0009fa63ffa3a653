#include "foundation/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"

namespace {

// "/proc/self/fd/N": one of this process's open descriptors.
bool NamesOwnDescriptor(const std::string& path) {
    static const char kPrefix[] = "/proc/self/fd/";
    const size_t n = sizeof kPrefix - 1;
    if (path.size() <= n || path.compare(0, n, kPrefix) != 0) return false;
    return path.find_first_not_of("0123456789", n) == std::string::npos;
}

}  // namespace

int WholeFile::WriteError(int err) {
    SetLastError(PLT_ErrnoToWin32(err));
    return (err == ENOSPC || err == EDQUOT) ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

WholeFile::~WholeFile() { Abandon(); }

int WholeFile::Prepare(const wchar_t* path) {
    Abandon();
    if (!PLT_PathToUtf8(path, target_) || target_.empty()) return ERROR_INVALID_NAME;
    struct stat st{};
    const bool own = NamesOwnDescriptor(target_);
    direct_ = own ? stat(target_.c_str(), &st) == 0
                  : lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    if (!direct_) {
        if (const int rc = replace_.Begin(target_.c_str())) {
            SetLastError(static_cast<DWORD>(rc));
            return ERROR_FILE_NOT_FOUND;
        }
    }
    return 0;
}

// whole-file: a device, a pipe or a descriptor's name, which renaming would not write
int WholeFile::Open(const wchar_t* path, bool text) {
    if (int rc = Prepare(path)) return rc;
    std::string work = replace_.work();
    int node = -1;
    if (direct_) {
        // The device as checked: a link put at the name since then is not
        // followed. A descriptor's name is such a link by nature, and only
        // this process can change what it leads to.
        node = open(target_.c_str(), O_WRONLY | O_CLOEXEC | (NamesOwnDescriptor(target_) ? 0 : O_NOFOLLOW));
        work = "/proc/self/fd/" + std::to_string(node);
    }
    fp_ = node >= 0 || !direct_ ? PLT_fopen(work.c_str(), text ? "w" : "wb") : nullptr;
    const int err = errno;
    if (node >= 0) close(node);
    if (!fp_) {
        SetLastError(PLT_ErrnoToWin32(err));
        replace_.Abandon();
        return ERROR_FILE_NOT_FOUND;
    }
    return 0;
}

int WholeFile::Reserve(const wchar_t* path) { return Prepare(path); }

int WholeFile::Commit() {
    int rc = 0;
    if (fp_) {
        if (fflush(fp_) != 0 || ferror(fp_)) rc = WriteError(errno);
        if (fclose(fp_) != 0 && rc == 0 && errno != EINTR) rc = WriteError(errno);
        fp_ = nullptr;
    }
    if (direct_) return rc;
    if (rc != 0) {
        replace_.Abandon();
        return rc;
    }
    // Also a file a library wrote through WorkName() must reach the disk.
    const int committed = replace_.Commit();
    if (committed != 0) SetLastError(static_cast<DWORD>(committed));
    return committed == 0 ? 0 : committed == ERROR_DISK_FULL ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

void WholeFile::Abandon() {
    if (fp_) {
        fclose(fp_);
        fp_ = nullptr;
    }
    replace_.Abandon();
}

// whole-file test: foundation/whole_file_test.cpp WholeFile.TheRoutineAndTheFoundationsSavesAreWrittenWhole
int UTL_SaveWholeFile(const wchar_t* path, bool text, const std::function<bool(FILE*)>& fill) {
    WholeFile file;
    if (const int rc = file.Open(path, text)) return rc;
    if (!fill(file.fp())) {
        // A device or pipe written directly has taken what it took.
        const int rc = ferror(file.fp()) ? WholeFile::WriteError(errno) : ERROR_WRITE_FAULT;
        file.Abandon();
        return rc;
    }
    return file.Commit();
}
