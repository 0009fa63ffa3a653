#include "platform/core/win32.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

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

}  // namespace
