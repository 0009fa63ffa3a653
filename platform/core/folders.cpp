// The program's folders and the Win32 calls that name folders.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/core/fs_internal.h"
#include "platform/core/computer_names.h"
#include "platform/core/plt_files.h"

namespace {

// Finds the folders a program asks for and hands them out as wide strings. The PLT_ functions
// return strings that end in '/', built from environment variables with system lookups as
// fallback. The Win32 calls copy into the caller's buffer, and their rules for a short buffer
// differ: CopyOut serves the current and temporary folder, GiveName the computer and user name,
// and GetModuleFileNameW has its own. Folders are only named here, not created.
std::wstring WithSlash(std::wstring dir) {
    if (dir.empty() || dir.back() != L'/') dir += L'/';
    return dir;
}

// A variable that is set but empty counts as not set.
const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The running binary's path, or "" with the last error set.
std::string ExePath() {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            SetLastError(PLT_ErrnoToWin32(errno));
            return {};
        }
        // readlink cuts a long path without saying so and adds no terminator. A completely filled
        // buffer may therefore hold a cut path, and the read is repeated with twice the room: 256,
        // 512 and so on.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

// Win32's convention for calls that copy a string out: the length without
// the terminator when it fits, else the size needed with the terminator.
DWORD CopyOut(const std::wstring& text, DWORD size, LPWSTR buffer) {
    // For "/tmp/", 5 characters, a size of 6 copies the text and returns 5; a size of 5 copies
    // nothing and returns 6. A result below size thus means success.
    if (buffer && size > text.size()) {
        std::wmemcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<DWORD>(text.size());
    }
    return static_cast<DWORD>(text.size() + 1);
}

}  // namespace

std::wstring PLT_GetProgramDir() {
    // The variable takes precedence over the binary's own folder.
    if (const char* dir = NonEmptyEnv("VELTAR_PROGRAM_DIR")) return WithSlash(PLT_Utf8ToWide(dir));
    const std::string exe = ExePath();
    const size_t slash = exe.rfind('/');
    // ExePath gives "" on failure, which has no slash, so the caller gets an empty string and the
    // last error stays set.
    if (slash == std::string::npos) return {};
    return PLT_Utf8ToWide(exe.substr(0, slash + 1).c_str());
}

std::wstring PLT_GetAppDataDir() {
    // A relative XDG_CONFIG_HOME is to be ignored, as the XDG rules say.
    if (const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return WithSlash(PLT_Utf8ToWide(xdg));
    std::string home;
    if (const char* h = NonEmptyEnv("HOME")) {
        home = h;
    } else {
        // The strings of the passwd entry live in buf, so pw_dir is copied to home before buf goes
        // out of scope.
        std::vector<char> buf(16384);
        passwd pw;
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    // Neither HOME nor the user database gave a folder. This also keeps back() below from being
    // called on an empty string.
    if (home.empty()) home = "/tmp";
    if (home.back() != '/') home += '/';
    return PLT_Utf8ToWide((home + ".config/").c_str());
}

std::wstring PLT_GetUserDataDir() { return PLT_GetAppDataDir() + L"VELTAR/"; }

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    std::vector<char> buf(512);
    // ERANGE only means that the buffer is too small, so it is doubled and the call repeated.
    // Other errors end the call with 0.
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) {
            SetLastError(PLT_ErrnoToWin32(errno));
            return 0;
        }
        buf.resize(buf.size() * 2);
    }
    return CopyOut(PLT_Utf8ToWide(buf.data()), size, buffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
    std::string utf8;
    if (!plt_fs::Utf8Path(path, utf8)) return FALSE;
    if (chdir(utf8.c_str()) != 0) {
        const int err = errno;
        struct stat st;
        // ENOTDIR also comes up when a component before the last is a file. stat then fails too,
        // and SetPathError handles the case.
        if (err == ENOTDIR && stat(utf8.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);  // names a file, not a folder
        } else {
            plt_fs::SetPathError(err, utf8);
        }
        return FALSE;
    }
    return TRUE;
}

DWORD GetModuleFileNameW(HANDLE, LPWSTR buffer, DWORD size) {
    // There are no separately loaded modules to ask about: every module
    // handle names the running program.
    const std::string exe = ExePath();
    if (exe.empty()) return 0;
    const std::wstring path = PLT_Utf8ToWide(exe.c_str());
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equal length is too long as well, for want of room for the terminator. With "/a/bc" and size
    // 5 the buffer gets "/a/b" and the result is 5; size 6 holds it all. Unlike CopyOut, this call
    // does fill a short buffer.
    if (path.size() >= size) {
        std::wmemcpy(buffer, path.c_str(), size - 1);
        buffer[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::wmemcpy(buffer, path.c_str(), path.size() + 1);
    // Clears an older error, so that a last error left from before is not taken for a cut path.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
    const char* dir = NonEmptyEnv("TMPDIR");
    return CopyOut(WithSlash(PLT_Utf8ToWide(dir ? dir : "/tmp")), size, buffer);
}

namespace {

// Copies name into the caller's buffer by the Win32 rules of the two name
// calls; nulCounted says whether the length given back counts it.
BOOL GiveName(const std::wstring& name, LPWSTR buffer, LPDWORD size, DWORD overflowError, bool nulCounted) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Counted with the terminator. A short or null buffer gets this number back through size, so
    // the caller can allocate and ask again.
    const DWORD need = static_cast<DWORD>(name.size() + 1);
    if (buffer == nullptr || *size < need) {
        *size = need;
        SetLastError(overflowError);
        return FALSE;
    }
    std::wmemcpy(buffer, name.c_str(), need);
    *size = nulCounted ? need : need - 1;
    return TRUE;
}

}  // namespace

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    char host[256] = {};
    // The last byte is kept out of the call and stays zero, so host is terminated even if the name
    // was cut.
    if (::gethostname(host, sizeof host - 1) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // Only the part before the first dot is given: "alpha.lan" becomes "alpha", which needs a
    // buffer of 6 and reports 5.
    if (char* dot = std::strchr(host, '.')) *dot = 0;
    return GiveName(PLT_Utf8ToWide(host), buffer, size, ERROR_BUFFER_OVERFLOW, false);
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no figure to offer, and 1024 is the start then.
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        const int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found);
        // Doubling stops once the buffer has reached 1 MiB; a further ERANGE then falls through to
        // the failure below.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // A result of 0 with found still null means that the user id has no entry, which is no
        // error to getpwuid_r.
        if (rc != 0 || found == nullptr || found->pw_name == nullptr) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        // pw_name points into buf, so it is converted while buf is alive. The terminator is
        // counted here: "user" reports 5.
        return GiveName(PLT_Utf8ToWide(found->pw_name), buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
    }
}
