/*
 * Checks how folders and names are derived from the environment, the running executable and the
 * system, and how the calls report buffer sizes. Expected values are obtained independently
 * through readlink, gethostname and getpwuid, or written out as literals. Environment values are
 * overridden within a scope, so the block structure decides which value a check sees. The length
 * conventions differ between the functions: some count the terminator on success, others only when
 * the buffer is too small.
 */
#include "platform/core/plt_files.h"
#include "platform/core/computer_names.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Sets or clears an environment variable for one test and puts it back.
std::wstring ExeDir() {
    char buf[4096];
    // readlink does not terminate the buffer, so the string is built from the returned length; a
    // failure gives an empty string.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    // The cut is after the last slash, so /a/b/test becomes /a/b/.
    return PLT_Utf8ToWide(exe.substr(0, exe.rfind('/') + 1).c_str());
}

TEST(Folders, ProgramDir) {
    {
        vtest::ScopedEnv unset("VELTAR_PROGRAM_DIR", nullptr);
        EXPECT_EQ(PLT_GetProgramDir(), ExeDir());
    }
    // The result ends in one slash whether or not the value has one. The last case checks that the
    // two UTF-8 bytes c3 a9 become a single wide character.
    struct Case {
        const char* env;
        std::wstring expected;
    } cases[] = {
        {"/opt/veltar", L"/opt/veltar/"},
        {"/opt/veltar/", L"/opt/veltar/"},
        {"/srv/M\xc3\xa9thodes", L"/srv/M\u00e9thodes/"},
    };
    for (const Case& c : cases) {
        vtest::ScopedEnv set("VELTAR_PROGRAM_DIR", c.env);
        EXPECT_EQ(PLT_GetProgramDir(), c.expected) << c.env;
    }
    // An empty value counts like an unset one and falls back to the folder of the executable.
    vtest::ScopedEnv empty("VELTAR_PROGRAM_DIR", "");
    EXPECT_EQ(PLT_GetProgramDir(), ExeDir());
}

TEST(Folders, UserAndAppDataDirs) {
    // Without a usable XDG_CONFIG_HOME the folder is .config below HOME, and a slash already at
    // the end of HOME is not doubled.
    struct Case {
        const char* xdg;
        const char* home;
        std::wstring appData;
    } cases[] = {
        {"/x/conf", "/home/u", L"/x/conf/"},
        {"/x/conf/", "/home/u", L"/x/conf/"},
        {nullptr, "/home/u", L"/home/u/.config/"},
        {"", "/home/u/", L"/home/u/.config/"},
        {"relative/conf", "/home/u", L"/home/u/.config/"},  // relative values are ignored
    };
    for (const Case& c : cases) {
        vtest::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        vtest::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(PLT_GetAppDataDir(), c.appData);
        EXPECT_EQ(PLT_GetUserDataDir(), c.appData + L"VELTAR/");
    }
}

TEST(Folders, ModuleFileName) {
    wchar_t buf[4096];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
    ASSERT_GT(n, 0u);
    const std::wstring path(buf, n);
    EXPECT_EQ(path.substr(0, path.rfind(L'/') + 1), ExeDir());
    EXPECT_EQ(wcslen(buf), n);

    // Too small: cut and terminated, returns the size, last error 122.
    wchar_t small[5] = {L'#', L'#', L'#', L'#', L'#'};
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Five places hold four characters of the path and the terminator.
    EXPECT_EQ(std::wstring(small), path.substr(0, 4));
    // Exactly the length without room for the terminator is still too small.
    std::vector<wchar_t> exact(n, L'#');
    EXPECT_EQ(GetModuleFileNameW(nullptr, exact.data(), n), n);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The terminator takes the last place, so the final character of the path is lost although n
    // is returned.
    EXPECT_EQ(exact[n - 1], L'\0');
}

TEST(Folders, CurrentDirectory) {
    vtest::TempDir dir;
    wchar_t saved[4096];
    ASSERT_GT(GetCurrentDirectoryW(4096, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.wpath().c_str()));
    const std::wstring cwd = dir.wpath();
    const DWORD len = static_cast<DWORD>(cwd.size());
    // Success returns the length without the terminator, a short buffer the size needed with it.
    // For a 10-character path, sizes 0 and 10 return 11, and size 11 returns 10.
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), len + 1);
    std::vector<wchar_t> buf(len + 1);
    EXPECT_EQ(GetCurrentDirectoryW(len, buf.data()), len + 1);  // no room for the terminator
    EXPECT_EQ(GetCurrentDirectoryW(len + 1, buf.data()), len);
    EXPECT_EQ(std::wstring(buf.data()), cwd);

    vtest::WriteFileBytes(dir.file("file"), "x");
    // The code tells a missing last component from a missing parent, and both from a path that
    // exists but is no folder.
    struct Case {
        std::wstring path;
        DWORD error;
    } cases[] = {
        {dir.wfile(L"missing"), ERROR_FILE_NOT_FOUND},
        {dir.wfile(L"missing/deeper"), ERROR_PATH_NOT_FOUND},
        {dir.wfile(L"file"), ERROR_DIRECTORY},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(SetCurrentDirectoryW(c.path.c_str()));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(SetCurrentDirectoryW(saved));
}

TEST(Folders, TempPath) {
    {
        vtest::ScopedEnv tmp("TMPDIR", "/var/tmp");
        wchar_t buf[64];
        // The added slash makes /var/tmp/ nine characters long. A buffer of nine therefore lacks
        // room for the terminator, and the call below returns the ten needed.
        EXPECT_EQ(GetTempPathW(64, buf), 9u);
        EXPECT_EQ(std::wstring(buf), L"/var/tmp/");
        EXPECT_EQ(GetTempPathW(9, buf), 10u);
    }
    vtest::ScopedEnv none("TMPDIR", nullptr);
    wchar_t buf[64];
    EXPECT_EQ(GetTempPathW(64, buf), 5u);
    EXPECT_EQ(std::wstring(buf), L"/tmp/");
}

}  // namespace

TEST(Folders, ComputerAndUserNames) {
    char host[256] = {};
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    std::string shortHost = host;
    // Only the part before the first dot is compared; without a dot, find returns npos and substr
    // keeps the whole name.
    shortHost = shortHost.substr(0, shortHost.find('.'));
    wchar_t name[128];
    DWORD size = 128;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(PLT_Utf8ToWide(shortHost.c_str()), std::wstring(name));
    EXPECT_EQ(shortHost.size(), size);  // without the NUL
    // Exactly the name length, so only the terminator fails to fit; the call then writes the
    // needed size back.
    DWORD tiny = static_cast<DWORD>(shortHost.size());
    EXPECT_FALSE(GetComputerNameW(name, &tiny));
    EXPECT_EQ(DWORD(ERROR_BUFFER_OVERFLOW), GetLastError());
    EXPECT_EQ(shortHost.size() + 1, tiny);

    // Unlike GetComputerNameW, this call counts the terminator in the size on success, and it
    // reports a short buffer with a different error code.
    size = 128;
    ASSERT_TRUE(GetUserNameW(name, &size));
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(nullptr, pw);
    EXPECT_EQ(PLT_Utf8ToWide(pw->pw_name), std::wstring(name));
    EXPECT_EQ(std::strlen(pw->pw_name) + 1, size);  // the NUL counted
    tiny = 1;
    EXPECT_FALSE(GetUserNameW(name, &tiny));
    EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(std::strlen(pw->pw_name) + 1, tiny);
    EXPECT_FALSE(GetUserNameW(name, nullptr));
}
