/*
 * Checks how the platform layer turns errno values into Win32 error numbers and back, which
 * numbers the names stand for, and which texts FormatMessageW gives for them. The two directions
 * are separate tables and not inverses: EPERM becomes ERROR_ACCESS_DENIED, which comes back as
 * EACCES. The text test runs errno values through PLT_ErrnoToWin32 first, so a new row there also
 * needs a message text.
 */
#include "platform/core/win32.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cwchar>
#include <string>

namespace {

// Several errno values may share one Win32 number, as EACCES, EPERM, EBUSY and EWOULDBLOCK do, so
// the original errno can't be recovered from the result. A value the table lacks becomes
// ERROR_GEN_FAILURE, never ERROR_SUCCESS.
TEST(ErrnoTable, ErrnoToWin32) {
    struct Case {
        int err;
        DWORD win32;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EBUSY, ERROR_ACCESS_DENIED},
        {EWOULDBLOCK, ERROR_ACCESS_DENIED},
        {EBADF, ERROR_INVALID_HANDLE},
        {ENOMEM, ERROR_OUTOFMEMORY},
        {EEXIST, ERROR_FILE_EXISTS},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENOSPC, ERROR_DISK_FULL},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EIO, ERROR_IO_DEVICE},
        {ETIMEDOUT, ERROR_TIMEOUT},
        {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EXDEV, ERROR_NOT_SAME_DEVICE},
        {EHOSTDOWN, ERROR_GEN_FAILURE},  // no row of its own
    };
    for (const Case& c : cases) EXPECT_EQ(PLT_ErrnoToWin32(c.err), c.win32) << c.err;
}

// Here too numbers fold together: both the missing file and the missing path give ENOENT, although
// ENOTDIR leads to ERROR_PATH_NOT_FOUND the other way. An unknown number such as 999999 gives
// EINVAL, so a failure is not mistaken for 0.
TEST(ErrnoTable, Win32ToErrno) {
    struct Case {
        DWORD win32;
        int err;
    } cases[] = {
        {ERROR_SUCCESS, 0},
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_INVALID_HANDLE, EBADF},
        {ERROR_OUTOFMEMORY, ENOMEM},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {ERROR_FILE_EXISTS, EEXIST},
        {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_INVALID_PARAMETER, EINVAL},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
        {ERROR_TIMEOUT, ETIMEDOUT},
        {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
        {ERROR_BUSY, EAGAIN},
        {999999, EINVAL},
    };
    for (const Case& c : cases) EXPECT_EQ(PLT_Win32ToErrno(c.win32), c.err) << c.win32;
}

// Results and logged codes are compared with the numbers that older files,
// logs and instrument notes hold, so each name keeps Windows' value.
TEST(ErrorNumbers, KeepWindowsValues) {
    struct Case {
        DWORD name;
        DWORD windows;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, 2},      {ERROR_INVALID_HANDLE, 6},        {ERROR_BAD_FORMAT, 11},
        {ERROR_INVALID_DATA, 13},       {ERROR_OUTOFMEMORY, 14},          {ERROR_WRITE_FAULT, 29},
        {ERROR_INVALID_PARAMETER, 87},  {ERROR_DISK_FULL, 112},           {ERROR_INVALID_NAME, 123},
        {ERROR_MOD_NOT_FOUND, 126},     {ERROR_BAD_ARGUMENTS, 160},       {ERROR_PROCESS_ABORTED, 1067},
        {ERROR_CANCELLED, 1223},        {ERROR_INVALID_WINDOW_HANDLE, 1400}, {ERROR_MENU_ITEM_NOT_FOUND, 1456},
        {ERROR_RESOURCE_NAME_NOT_FOUND, 1814},
    };
    for (const Case& c : cases) EXPECT_EQ(c.name, c.windows);
}

// The system's texts: every number an errno value leads to has one (a box
// that tells a failed write shows it as the reason), ended as the system
// ends its messages; a number without one, a buffer too small and another
// source than the system fail as FormatMessageW does.
TEST(ErrorTexts, EveryNumberOfTheErrnoTableHasItsText) {
    wchar_t text[256];
    // Linux errno numbers end at 133; gaps in the range and 0 itself must have a text as well.
    for (int err = 0; err < 134; ++err) {
        const DWORD code = PLT_ErrnoToWin32(err);
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                       text, 256, nullptr);
        // This has to stop the test, since the next line reads from text + n - 2, which lies
        // before the buffer when n is 0.
        ASSERT_GT(n, 2u) << "errno " << err << " -> " << code;
        EXPECT_EQ(std::wstring(text + n - 2), L"\r\n") << code;
        // The returned length leaves out the terminating null.
        EXPECT_EQ(std::wcslen(text), n) << code;
    }
    struct Case {
        DWORD code;
        const wchar_t* text;
    } cases[] = {
        {ERROR_DISK_FULL, L"There is not enough space on the disk.\r\n"},
        {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified.\r\n"},
        {ERROR_FILE_TOO_LARGE, L"The file size exceeds the limit allowed and cannot be saved.\r\n"},
        {ERROR_WRITE_FAULT, L"The system cannot write to the specified device.\r\n"},
    };
    for (const Case& c : cases) {
        // Inserts are not ignored in this call, yet the texts come out unchanged because they hold
        // no % sequences.
        ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, c.code, 0, text, 256, nullptr), 0u);
        EXPECT_EQ(std::wstring(text), c.text);
    }

    // Clearing the last error keeps a code left by an earlier call from satisfying the check
    // below.
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 999999, 0, text, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // The text has 40 characters with its line end, so 10 are too few; the call returns 0 instead
    // of a shortened message.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, text, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"x", 0, 0, text, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
