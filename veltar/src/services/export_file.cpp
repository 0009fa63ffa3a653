#include "services/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <cstring>
#include <ctime>

#include "foundation/numbers.h"
#include "foundation/text_conv.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"

namespace {

std::atomic<unsigned> g_exportCounter{0};

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

}  // namespace

int ExportFile::WriteError(int err) { return (err == ENOSPC || err == EDQUOT) ? ERROR_DISK_FULL : ERROR_WRITE_FAULT; }

ExportFile::~ExportFile() { Abandon(); }

int ExportFile::Prepare(const wchar_t* path) {
    if (!PLT_PathToUtf8(path, target_) || target_.empty()) return ERROR_INVALID_NAME;
    struct stat st{};
    const bool exists = stat(target_.c_str(), &st) == 0;
    direct_ = exists && !S_ISREG(st.st_mode);
    keepMode_ = exists && S_ISREG(st.st_mode);
    mode_ = st.st_mode & 07777;
    if (!direct_)
        temp_ = target_ + ".part" + std::to_string(getpid()) + "-" + std::to_string(g_exportCounter++);
    return 0;
}

int ExportFile::Open(const wchar_t* path, bool text) {
    if (int rc = Prepare(path)) return rc;
    if (direct_) {
        fp_ = PLT_fopen(target_.c_str(), text ? "w" : "wb");
    } else {
        for (int attempt = 0; attempt < 100 && !fp_; ++attempt) {
            fp_ = PLT_fopen(temp_.c_str(), text ? "wx" : "wbx");
            if (fp_ || errno != EEXIST) break;
            temp_ = target_ + ".part" + std::to_string(getpid()) + "-" + std::to_string(g_exportCounter++);
        }
        // Overwriting keeps the old file's permissions, as truncating it would.
        if (fp_ && keepMode_) chmod(temp_.c_str(), mode_);
    }
    if (!fp_) return ERROR_FILE_NOT_FOUND;
    pending_ = !direct_;
    return 0;
}

int ExportFile::Reserve(const wchar_t* path) {
    if (int rc = Prepare(path)) return rc;
    pending_ = !direct_;
    return 0;
}

int ExportFile::Commit() {
    int rc = 0;
    if (fp_) {
        if (fflush(fp_) != 0 || ferror(fp_)) rc = WriteError(errno);
        if (rc == 0 && !direct_) {
            const int fd = fileno(fp_);
            // A text-mode stream has no descriptor of its own; reopen to sync.
            if (fd >= 0) {
                if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) rc = WriteError(errno);
            } else {
                const int sfd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
                if (sfd >= 0) {
                    if (fsync(sfd) != 0 && errno != EINVAL && errno != EROFS) rc = WriteError(errno);
                    close(sfd);
                }
            }
        }
        if (fclose(fp_) != 0 && rc == 0 && errno != EINTR) rc = WriteError(errno);
        fp_ = nullptr;
    } else if (pending_) {
        // Written by a library through WorkName(); make sure it reached the disk.
        const int sfd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        if (sfd < 0) {
            rc = ERROR_FILE_NOT_FOUND;
        } else {
            if (fsync(sfd) != 0 && errno != EINVAL && errno != EROFS) rc = WriteError(errno);
            close(sfd);
        }
        if (rc == 0 && keepMode_) chmod(temp_.c_str(), mode_);
    }
    if (!pending_) return rc;
    if (rc == 0 && rename(temp_.c_str(), target_.c_str()) != 0) rc = ERROR_FILE_NOT_FOUND;
    if (rc != 0) {
        unlink(temp_.c_str());
    } else {
        SyncFolderOf(target_);
    }
    pending_ = false;
    return rc;
}

void ExportFile::Abandon() {
    if (fp_) {
        fclose(fp_);
        fp_ = nullptr;
    }
    if (pending_) {
        unlink(temp_.c_str());
        pending_ = false;
    }
}

std::string EXP_AscTimeNow() {
    char stamp[32] = {};
    const time_t now = time(nullptr);
    struct tm tm{};
    localtime_r(&now, &tm);
    asctime_r(&tm, stamp);
    return std::string(stamp, strnlen(stamp, 24));
}

std::string EXP_Utf8(const wchar_t* text, const char* fallback) {
    if (!text) return "";
    char* utf8 = nullptr;
    if (ICV_WideToUtf8Alloc(text, &utf8) <= 0 || !utf8) {
        free(utf8);
        return fallback ? fallback : "";
    }
    std::string s(utf8);
    free(utf8);
    return s;
}
