#include "foundation/rotating_log.h"

#include <cstdio>
#include <memory>

#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"

namespace {

// Rotated names left by an earlier run (whose numbering also began at 00)
// are skipped rather than overwritten; this bounds the search.
constexpr uint32_t kMaxRotationTries = 10000;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// -1 when the file cannot be opened.
long long FileSize(const std::wstring& path) {
    FilePtr f(PLT_wfopen(path.c_str(), L"rb"));
    if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return -1;
    return static_cast<long long>(ftello(f.get()));
}

}  // namespace

RotatingLog::RotatingLog(uint32_t sizeCheckLines, long long rotateBytes, bool text)
    : sizeCheckLines_(sizeCheckLines ? sizeCheckLines : 1),
      rotateBytes_(rotateBytes),
      text_(text),
      nextSizeCheck_(sizeCheckLines_) {}

void RotatingLog::Restart() {
    lineNo_ = 0;
    rotation_ = 0;
    nextSizeCheck_ = sizeCheckLines_;
}

std::wstring RotatingLog::RotatedName(const std::wstring& path, uint32_t number) {
    wchar_t tag[16];
    PLT_swprintf(tag, 16, L"_%02u", number);
    const size_t slash = path.find_last_of(L"/\\");
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return path + tag;
    return path.substr(0, dot) + tag + path.substr(dot);
}

// whole-file: a log that grows while the program runs
bool RotatingLog::StartFile() const {
    FilePtr f(PLT_wfopen(path_.c_str(), text_ ? L"w" : L"wb"));
    if (!f) return false;
    const bool ok = std::fputs(header_.c_str(), f.get()) >= 0;
    return std::fclose(f.release()) == 0 && ok;
}

// A file that cannot be renamed keeps growing rather than being cut.
void RotatingLog::Rotate() {
    for (uint32_t tries = 0; tries < kMaxRotationTries; ++tries) {
        const std::wstring target = RotatedName(path_, rotation_);
        if (MoveFileW(path_.c_str(), target.c_str())) {  // never replaces a file
            ++rotation_;
            StartFile();
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return;
        ++rotation_;
    }
}

bool RotatingLog::Prepare() {
    if (path_.empty()) return false;
    if (lineNo_ == 0) {
        // Numbering starts only once the file exists, so a file that cannot
        // be created now is created, with its header, by a later call.
        if (!StartFile()) return false;
        lineNo_ = 1;
    } else if (lineNo_ >= nextSizeCheck_) {
        nextSizeCheck_ = (lineNo_ / sizeCheckLines_ + 1) * sizeCheckLines_;
        if (FileSize(path_) > rotateBytes_) Rotate();
    }
    return true;
}

// whole-file: a log that grows while the program runs
long RotatingLog::Append(const char* const* lines, size_t count) {
    if (!Prepare()) return -1;
    FilePtr f(PLT_wfopen(path_.c_str(), text_ ? L"a" : L"ab"));
    if (!f) return -1;
    const uint32_t firstNo = lineNo_;
    bool ok = true;
    long written = 0;
    for (size_t i = 0; i < count && ok; ++i) {
        if (!lines[i]) continue;
        if (PLT_fprintf(f.get(), "%lu\t", lineNo_) < 0 || std::fputs(lines[i], f.get()) < 0) {
            ok = false;
            break;
        }
        ++lineNo_;
        ++written;
    }
    if (std::fclose(f.release()) != 0) ok = false;
    if (!ok) {
        lineNo_ = firstNo;
        return -1;
    }
    return written;
}
