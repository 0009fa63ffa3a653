// fopen with the Windows C runtime's modes: text mode writes CR LF and drops
// the CR of a CR LF on reading, so the program's files stay byte-identical to
// those the Windows program writes and reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/core/fs_internal.h"
#include "platform/core/plt_files.h"

namespace {

struct OpenMode {
    int flags = 0;
    bool text = true;
    std::string stdioMode;  // "r", "w+", ... for the stream itself
};

bool ParseMode(const char* mode, OpenMode& out) {
    if (!mode) return false;
    while (*mode == ' ') ++mode;
    int access;
    int extra = 0;
    const char kind = *mode;
    switch (kind) {
        case 'r': access = O_RDONLY; break;
        case 'w': access = O_WRONLY; extra = O_CREAT | O_TRUNC; break;
        case 'a': access = O_WRONLY; extra = O_CREAT | O_APPEND; break;
        default: return false;
    }
    bool plus = false, binary = false, text = false;
    for (const char* p = mode + 1; *p && *p != ','; ++p) {  // ",ccs=..." is not used here
        switch (*p) {
            case '+': plus = true; break;
            case 'b': binary = true; break;
            case 't': text = true; break;
            case 'x':
                if (kind != 'w') return false;
                extra |= O_EXCL;
                break;
            // Windows-only hints (commit, no-inherit, caching, temporary,
            // delete-on-close) have no counterpart the program relies on.
            case 'e': case 'c': case 'n': case 'N': case 'S': case 'R': case 'T': case 'D': case ' ':
                break;
            default: return false;
        }
    }
    if (binary && text) return false;
    out.flags = (plus ? O_RDWR : access) | extra | O_CLOEXEC;
    out.text = !binary;
    out.stdioMode = std::string(1, kind) + (plus ? "+" : "");
    return true;
}

// ---- The text-mode stream -------------------------------------------------
struct TextFile {
    int fd = -1;
    // Raw bytes read ahead from the file and not yet handed out.
    char raw[4096];
    size_t rpos = 0;
    size_t rlen = 0;
};

ssize_t ReadSome(int fd, char* buf, size_t size) {
    ssize_t n;
    do n = ::read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

bool WriteAll(int fd, const char* buf, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, buf, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buf += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Puts the file position back to the first byte not yet handed out.
bool DropReadAhead(TextFile& t) {
    if (t.rpos < t.rlen) {
        if (lseek(t.fd, -static_cast<off_t>(t.rlen - t.rpos), SEEK_CUR) < 0) return false;
    }
    t.rpos = t.rlen = 0;
    return true;
}

ssize_t TextRead(void* cookie, char* buf, size_t size) {
    TextFile& t = *static_cast<TextFile*>(cookie);
    size_t out = 0;
    while (out < size) {
        if (t.rpos == t.rlen) {
            const ssize_t n = ReadSome(t.fd, t.raw, sizeof t.raw);
            if (n < 0) return out > 0 ? static_cast<ssize_t>(out) : -1;
            t.rpos = 0;
            t.rlen = static_cast<size_t>(n);
            if (n == 0) break;
        }
        const char c = t.raw[t.rpos];
        if (c != '\r') {
            buf[out++] = c;
            ++t.rpos;
            continue;
        }
        if (t.rpos + 1 == t.rlen) {
            // A CR at the end of what was read: look at the next byte first.
            t.raw[0] = '\r';
            t.rpos = 0;
            t.rlen = 1;
            const ssize_t n = ReadSome(t.fd, t.raw + 1, sizeof t.raw - 1);
            if (n < 0) return out > 0 ? static_cast<ssize_t>(out) : -1;
            t.rlen += static_cast<size_t>(n);
            if (n == 0) {  // the file ends in a lone CR
                buf[out++] = '\r';
                t.rpos = 1;
            }
            continue;
        }
        if (t.raw[t.rpos + 1] == '\n') {
            buf[out++] = '\n';
            t.rpos += 2;
        } else {
            buf[out++] = '\r';
            ++t.rpos;
        }
    }
    return static_cast<ssize_t>(out);
}

ssize_t TextWrite(void* cookie, const char* buf, size_t size) {
    TextFile& t = *static_cast<TextFile*>(cookie);
    if (!DropReadAhead(t)) return 0;
    char out[8192];
    size_t consumed = 0;
    while (consumed < size) {
        size_t n = 0, k = consumed;
        while (k < size && n + 2 <= sizeof out) {
            if (buf[k] == '\n') out[n++] = '\r';
            out[n++] = buf[k++];
        }
        if (!WriteAll(t.fd, out, n)) return static_cast<ssize_t>(consumed);
        consumed = k;
    }
    return static_cast<ssize_t>(size);
}

// Positions are raw byte offsets in the file, as the Windows runtime reports
// them; they are exact where the program uses them (start, end, after a seek).
int TextSeek(void* cookie, off64_t* offset, int whence) {
    TextFile& t = *static_cast<TextFile*>(cookie);
    if (!DropReadAhead(t)) return -1;
    const off64_t pos = lseek64(t.fd, *offset, whence);
    if (pos < 0) return -1;
    *offset = pos;
    return 0;
}

int TextClose(void* cookie) {
    std::unique_ptr<TextFile> t(static_cast<TextFile*>(cookie));
    return ::close(t->fd);
}

FILE* OpenUtf8(const std::string& path, const char* mode) {
    OpenMode m;
    if (!ParseMode(mode, m)) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int fd;
    do fd = ::open(path.c_str(), m.flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        plt_fs::SetPathError(errno, path);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        // Windows does not open a folder as a file.
        ::close(fd);
        errno = EACCES;
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    FILE* file;
    if (m.text) {
        auto* t = new TextFile;
        t->fd = fd;
        file = fopencookie(t, m.stdioMode.c_str(), cookie_io_functions_t{TextRead, TextWrite, TextSeek, TextClose});
        if (!file) delete t;
    } else {
        file = fdopen(fd, m.stdioMode.c_str());
    }
    if (!file) {
        const int err = errno;
        ::close(fd);
        errno = err;
        SetLastError(PLT_ErrnoToWin32(err));
    }
    return file;
}

}  // namespace

// whole-file: the C runtime's fopen itself; a caller that writes in place gives its own reason
FILE* PLT_fopen(const char* path, const char* mode) {
    if (!path) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return OpenUtf8(path, mode);
}

// whole-file: the C runtime's fopen itself; a caller that writes in place gives its own reason
FILE* PLT_wfopen(const wchar_t* path, const wchar_t* mode) {
    std::string utf8;
    if (!plt_fs::Utf8Path(path, utf8)) {
        errno = EINVAL;
        return nullptr;
    }
    if (!mode) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string narrowMode = PLT_WideToUtf8(mode);
    return OpenUtf8(utf8, narrowMode.c_str());
}
