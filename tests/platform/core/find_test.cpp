/*
 * Runs FindFirstFileW, FindNextFileW and FindClose against a real temporary folder. The fixture
 * fills that folder with a small mix of files, a dot-file and a subfolder, and the tests append
 * patterns to its path. A helper collects the names of a whole search, while the detail and handle
 * tests call the functions directly to inspect one entry or an error. Result order and last-error
 * codes are part of what is checked, so a change in either one fails a test.
 */
#include "platform/core/plt_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Names are returned in the order delivered, without sorting, so callers also test the order. The
// optional error receives the code left by whichever call ended the search.
std::vector<std::wstring> FindAll(const std::wstring& pattern, DWORD* error = nullptr) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    SetLastError(0);
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return names;
    }
    // FindFirstFileW has already filled in the first entry, so it is stored before FindNextFileW
    // overwrites data.
    do names.push_back(data.cFileName);
    while (FindNextFileW(h, &data));
    // Read before FindClose, which could replace the code left by the last FindNextFileW.
    if (error) *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
}

class Find : public ::testing::Test {
protected:
    void SetUp() override {
        // The five-byte content is what the size check in EntryDetails expects.
        for (const char* name : {"a.txt", "B.TXT", "c.mxl", "ab.txt", "readme", ".hidden"})
            vtest::WriteFileBytes(dir.file(name), "12345");
        mkdir(dir.file("sub").c_str(), 0777);
    }
    vtest::TempDir dir;
};

TEST_F(Find, Wildcards) {
    using V = std::vector<std::wstring>;
    // Expected names are sorted without regard to case, so ab.txt comes before B.TXT. As on
    // Windows, *.* also matches names without a dot, such as readme.
    struct Case {
        std::wstring pattern;
        V names;
    } cases[] = {
        {L"*.txt", V{L"a.txt", L"ab.txt", L"B.TXT"}},
        {L"*.TXT", V{L"a.txt", L"ab.txt", L"B.TXT"}},
        {L"?.txt", V{L"a.txt", L"B.TXT"}},
        {L"a*", V{L"a.txt", L"ab.txt"}},
        {L"*", V{L".", L"..", L".hidden", L"a.txt", L"ab.txt", L"B.TXT", L"c.mxl", L"readme", L"sub"}},
        {L"*.*", V{L".", L"..", L".hidden", L"a.txt", L"ab.txt", L"B.TXT", L"c.mxl", L"readme", L"sub"}},
        {L"README", V{L"readme"}},
        {L"*e*", V{L".hidden", L"readme"}},
        {L"c.mx?", V{L"c.mxl"}},
        {L"s*b", V{L"sub"}},
    };
    for (const Case& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(FindAll(dir.wpath() + L"/" + c.pattern, &error), c.names) << c.pattern;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES)) << c.pattern;
    }
}

TEST_F(Find, EntryDetails) {
    struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001-09-09 01:46:40 UTC
    utimes(dir.file("c.mxl").c_str(), times);
    // Removing the write bits is what makes the entry read-only; the attribute check is for
    // equality, so no further flag may be set.
    chmod(dir.file("c.mxl").c_str(), 0444);
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((dir.wpath() + L"/c.mxl").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::wstring(data.cFileName), L"c.mxl");
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // FILETIME counts 100 ns steps from 1601, and 11644473600 seconds separate 1601 from 1970. The
    // sum is 12644473600 seconds, times 10000000 steps.
    const uint64_t written = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(written, (1000000000ULL + 11644473600ULL) * 10000000ULL);
    EXPECT_TRUE(FindClose(h));

    h = FindFirstFileW((dir.wpath() + L"/s?b").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(FindClose(h));
    h = FindFirstFileW((dir.wpath() + L"/.h*").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(FindClose(h));
}

TEST_F(Find, Failures) {
    // A missing name and a missing folder give different codes, and a file used as a folder counts
    // as a missing path. 0xD800 is a lone surrogate, which has no valid UTF-8 form.
    struct Case {
        std::wstring pattern;
        DWORD error;
    } cases[] = {
        {dir.wpath() + L"/*.xyz", ERROR_FILE_NOT_FOUND},
        {dir.wpath() + L"/", ERROR_FILE_NOT_FOUND},
        {dir.wpath() + L"/nodir/*", ERROR_PATH_NOT_FOUND},
        {dir.wpath() + L"/a.txt/*", ERROR_PATH_NOT_FOUND},
        {dir.wpath() + L"/" + static_cast<wchar_t>(0xD800), ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        DWORD error = 0;
        EXPECT_TRUE(FindAll(c.pattern, &error).empty());
        EXPECT_EQ(error, c.error);
    }
    WIN32_FIND_DATAW data;
    SetLastError(0);
    EXPECT_FALSE(FindNextFileW(reinterpret_cast<HANDLE>(0x4444), &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE h = FindFirstFileW((dir.wpath() + L"/*").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindNextFileW(h, &data));
}

TEST_F(Find, RelativePatternUsesTheCurrentFolder) {
    // The current folder belongs to the whole process, so it is saved here. The checks after the
    // change are EXPECTs, which let a failing test still reach the restoring call.
    wchar_t saved[4096];
    ASSERT_GT(GetCurrentDirectoryW(4096, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.wpath().c_str()));
    EXPECT_EQ(FindAll(L"*.mxl"), std::vector<std::wstring>{L"c.mxl"});
    EXPECT_EQ(FindAll(L"sub/*"), (std::vector<std::wstring>{L".", L".."}));
    SetCurrentDirectoryW(saved);
}

}  // namespace
