#include "platform/core/plt_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.h"

namespace {

TEST(FileSystem, Attributes) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("plain"), "x");
    vtest::WriteFileBytes(dir.file(".hidden"), "x");
    vtest::WriteFileBytes(dir.file("locked"), "x");
    chmod(dir.file("locked").c_str(), 0444);
    struct Case {
        std::wstring path;
        DWORD attributes;
        DWORD error;
    } cases[] = {
        {dir.wpath(), FILE_ATTRIBUTE_DIRECTORY, 0},
        {dir.wpath() + L"/", FILE_ATTRIBUTE_DIRECTORY, 0},
        {dir.wfile(L"plain"), FILE_ATTRIBUTE_NORMAL, 0},
        {dir.wfile(L".hidden"), FILE_ATTRIBUTE_HIDDEN, 0},
        {dir.wfile(L"locked"), FILE_ATTRIBUTE_READONLY, 0},
        {dir.wfile(L"missing"), INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {dir.wfile(L"missing/x"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {dir.wfile(L"x") + static_cast<wchar_t>(0xD800), INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()), c.attributes);
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

TEST(FileSystem, CreateAndRemoveDirectory) {
    vtest::TempDir dir;
    const std::wstring sub = dir.wfile(L"sub");
    EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    vtest::WriteFileBytes(dir.file("sub/f"), "x");
    vtest::WriteFileBytes(dir.file("file"), "x");
    struct Case {
        bool create;
        std::wstring path;
        DWORD error;
    } cases[] = {
        {true, sub, ERROR_ALREADY_EXISTS},
        {true, dir.wfile(L"a/b"), ERROR_PATH_NOT_FOUND},
        {false, sub, ERROR_DIR_NOT_EMPTY},
        {false, dir.wfile(L"missing"), ERROR_FILE_NOT_FOUND},
        {false, dir.wfile(L"file"), ERROR_DIRECTORY},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.create ? CreateDirectoryW(c.path.c_str(), nullptr) : RemoveDirectoryW(c.path.c_str()));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(DeleteFileW(dir.wfile(L"sub/f").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(sub.c_str()));
    EXPECT_EQ(GetFileAttributesW(sub.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(FileSystem, DeleteFile) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("f"), "x");
    vtest::WriteFileBytes(dir.file("ro"), "x");
    chmod(dir.file("ro").c_str(), 0444);
    EXPECT_TRUE(DeleteFileW(dir.wfile(L"f").c_str()));
    struct Case {
        std::wstring path;
        DWORD error;
    } cases[] = {
        {dir.wfile(L"f"), ERROR_FILE_NOT_FOUND},
        {dir.wfile(L"nodir/f"), ERROR_PATH_NOT_FOUND},
        {dir.wpath(), ERROR_ACCESS_DENIED},
        {dir.wfile(L"ro"), ERROR_ACCESS_DENIED},  // Windows keeps read-only files
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(DeleteFileW(c.path.c_str()));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("ro")), "x");
}

TEST(FileSystem, MoveFile) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("a"), "A");
    vtest::WriteFileBytes(dir.file("b"), "B");
    SetLastError(0);
    EXPECT_FALSE(MoveFileW(dir.wfile(L"a").c_str(), dir.wfile(L"b").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(MoveFileExW(dir.wfile(L"a").c_str(), dir.wfile(L"b").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("b")), "B");

    EXPECT_TRUE(MoveFileExW(dir.wfile(L"a").c_str(), dir.wfile(L"b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("b")), "A");
    EXPECT_EQ(GetFileAttributesW(dir.wfile(L"a").c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_TRUE(MoveFileW(dir.wfile(L"b").c_str(), dir.wfile(L"c").c_str()));
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("c")), "A");

    struct Case {
        std::wstring from, to;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {dir.wfile(L"missing"), dir.wfile(L"d"), 0, ERROR_FILE_NOT_FOUND},
        {dir.wfile(L"c"), dir.wfile(L"nodir/d"), 0, ERROR_PATH_NOT_FOUND},
        {dir.wfile(L"c"), dir.wpath(), MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(MoveFileExW(c.from.c_str(), c.to.c_str(), c.flags));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("c")), "A");
}

TEST(FileSystem, MoveFileAcrossFileSystemsCopies) {
    // /dev/shm is a separate tmpfs on Linux; skip where it is not.
    vtest::TempDir dir;
    struct stat a, b;
    if (stat("/dev/shm", &b) != 0 || stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "unavailable here: no second file system at hand";
    const std::string src = dir.file("src");
    vtest::WriteFileBytes(src, "payload");
    const std::string dst = "/dev/shm/veltar-move-" + std::to_string(getpid());
    const std::wstring wdst = PLT_Utf8ToWide(dst.c_str());
    SetLastError(0);
    EXPECT_FALSE(MoveFileExW(dir.wfile(L"src").c_str(), wdst.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
    EXPECT_TRUE(MoveFileExW(dir.wfile(L"src").c_str(), wdst.c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(vtest::ReadFileBytes(dst), "payload");
    EXPECT_EQ(GetFileAttributesW(dir.wfile(L"src").c_str()), INVALID_FILE_ATTRIBUTES);
    unlink(dst.c_str());
}

TEST(FileSystem, CopyFile) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("a"), std::string("A\0a", 3));
    vtest::WriteFileBytes(dir.file("b"), "B");
    SetLastError(0);
    EXPECT_FALSE(CopyFileW(dir.wfile(L"a").c_str(), dir.wfile(L"b").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("b")), "B");
    EXPECT_TRUE(CopyFileW(dir.wfile(L"a").c_str(), dir.wfile(L"b").c_str(), FALSE));
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("b")), std::string("A\0a", 3));
    EXPECT_TRUE(CopyFileW(dir.wfile(L"a").c_str(), dir.wfile(L"new").c_str(), TRUE));
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("new")), std::string("A\0a", 3));

    vtest::WriteFileBytes(dir.file("ro"), "R");
    chmod(dir.file("ro").c_str(), 0444);
    struct Case {
        std::wstring from, to;
        DWORD error;
    } cases[] = {
        {dir.wfile(L"missing"), dir.wfile(L"x"), ERROR_FILE_NOT_FOUND},
        {dir.wfile(L"a"), dir.wfile(L"nodir/x"), ERROR_PATH_NOT_FOUND},
        {dir.wpath(), dir.wfile(L"x"), ERROR_ACCESS_DENIED},
        {dir.wfile(L"a"), dir.wfile(L"ro"), ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CopyFileW(c.from.c_str(), c.to.c_str(), FALSE));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("ro")), "R");
    // No temporary files are left behind by the failures.
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(dir.wfile(L".*").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int count = 1;
    while (FindNextFileW(h, &fd)) ++count;
    FindClose(h);
    EXPECT_EQ(count, 2);  // "." and ".."
}

}  // namespace
