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

int ExportFile::WriteError(int err) { return (err == ENOSPC || err == EDQUOT) ? ERROR_DISK_FULL : ERROR_WRITE_FAULT; }

ExportFile::~ExportFile() { Abandon(); }

int ExportFile::Prepare(const wchar_t* path) {
    Abandon();
    if (!PLT_PathToUtf8(path, target_) || target_.empty()) return ERROR_INVALID_NAME;
    struct stat st{};
    direct_ = lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    if (!direct_ && replace_.Begin(target_.c_str()) != 0) return ERROR_FILE_NOT_FOUND;
    return 0;
}

int ExportFile::Open(const wchar_t* path, bool text) {
    if (int rc = Prepare(path)) return rc;
    std::string work = replace_.work();
    int node = -1;
    if (direct_) {
        // The device as checked: a link put at the name since then is not
        // followed.
        node = open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        work = "/proc/self/fd/" + std::to_string(node);
    }
    fp_ = node >= 0 || !direct_ ? PLT_fopen(work.c_str(), text ? "w" : "wb") : nullptr;
    if (node >= 0) close(node);
    if (!fp_) {
        replace_.Abandon();
        return ERROR_FILE_NOT_FOUND;
    }
    return 0;
}

int ExportFile::Reserve(const wchar_t* path) { return Prepare(path); }

int ExportFile::Commit() {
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
    return committed == 0 ? 0 : committed == ERROR_DISK_FULL ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

void ExportFile::Abandon() {
    if (fp_) {
        fclose(fp_);
        fp_ = nullptr;
    }
    replace_.Abandon();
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
