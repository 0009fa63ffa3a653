// Thread-local last error and the one errno <-> Windows error table.
#include "platform/core/win32.h"

#include <cerrno>
#include <cwchar>

namespace {

// Keeps one last-error value per thread, starting at ERROR_SUCCESS, and translates error numbers
// by linear search of two constant tables. The errno table is read in both directions and the
// first match wins, so the order of its rows decides the result wherever a number occurs twice.
// The two translators only return a value; a caller that wants it as the last error passes it to
// SetLastError. FormatMessageW searches the second table and sets the last error only when it
// fails.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// One pairing for both directions. Neither column is unique: a new row placed above an existing
// one with the same errno or Windows number changes what that number translates to.
struct ErrnoRow {
    int err;
    DWORD win32;
};

// The first row naming a Windows number is also its way back to errno.
constexpr ErrnoRow kErrnoRows[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EBUSY, ERROR_ACCESS_DENIED},
    // flock(LOCK_NB) on a port or lock file that someone else holds.
    {EWOULDBLOCK, ERROR_ACCESS_DENIED},
    // Windows refuses to open or delete a folder as a file with "access denied".
    {EISDIR, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_WRITE_PROTECT},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_OUTOFMEMORY},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EEXIST, ERROR_FILE_EXISTS},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EINVAL, ERROR_INVALID_NAME},
    {EINVAL, ERROR_BAD_PATHNAME},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENOSPC, ERROR_HANDLE_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EIO, ERROR_IO_DEVICE},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {ENXIO, ERROR_FILE_NOT_FOUND},
    {ENODEV, ERROR_FILE_NOT_FOUND},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {ERANGE, ERROR_INSUFFICIENT_BUFFER},
    {ECANCELED, ERROR_OPERATION_ABORTED},
    {EINTR, ERROR_OPERATION_ABORTED},
    {ECONNREFUSED, ERROR_CONNECTION_REFUSED},
    // EAGAIN is EWOULDBLOCK on Linux, so this row only leads back from 170.
    {EAGAIN, ERROR_BUSY},
};

}  // namespace

// Reading does not reset the value; it stays until the same thread sets another.
DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

// Takes the first row with this errno: EINVAL gives ERROR_INVALID_PARAMETER, and its later rows
// for ERROR_INVALID_NAME and ERROR_BAD_PATHNAME serve only the way back. An errno without a row
// becomes ERROR_GEN_FAILURE.
DWORD PLT_ErrnoToWin32(int err) {
    // Success has no row, so without this test it would come out as ERROR_GEN_FAILURE.
    if (err == 0) return ERROR_SUCCESS;
    for (const ErrnoRow& row : kErrnoRows)
        if (row.err == err) return row.win32;
    return ERROR_GEN_FAILURE;
}

// Not an exact inverse: EPERM becomes ERROR_ACCESS_DENIED, which comes back as EACCES because that
// row stands first. ERROR_GEN_FAILURE has no row, so an errno that was unknown on the way out
// returns as EINVAL.
int PLT_Win32ToErrno(DWORD error) {
    if (error == ERROR_SUCCESS) return 0;
    for (const ErrnoRow& row : kErrnoRows)
        if (row.win32 == error) return row.err;
    return EINVAL;
}

namespace {

// The text is stored without its line end, which FormatMessageW appends.
struct MessageRow {
    DWORD code;
    const wchar_t* text;
};

// The system's texts of the numbers the platform gives (every row of the
// errno table above) and of the program's write and read results.
constexpr MessageRow kMessages[] = {
    {ERROR_SUCCESS, L"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, L"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, L"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, L"Access is denied."},
    {ERROR_INVALID_HANDLE, L"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, L"The data is invalid."},
    {ERROR_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
    {ERROR_NOT_SAME_DEVICE, L"The system cannot move the file to a different disk drive."},
    {ERROR_WRITE_PROTECT, L"The media is write protected."},
    {ERROR_WRITE_FAULT, L"The system cannot write to the specified device."},
    {ERROR_READ_FAULT, L"The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, L"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, L"The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_DISK_FULL, L"The disk is full."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_FILE_EXISTS, L"The file exists."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, L"The pipe has been ended."},
    {ERROR_OPEN_FAILED, L"The system cannot open the device or file specified."},
    {ERROR_DISK_FULL, L"There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, L"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_DIR_NOT_EMPTY, L"The directory is not empty."},
    {ERROR_BAD_PATHNAME, L"The specified path is invalid."},
    {ERROR_BUSY, L"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, L"Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, L"The filename or extension is too long."},
    {ERROR_FILE_TOO_LARGE, L"The file size exceeds the limit allowed and cannot be saved."},
    {ERROR_DIRECTORY, L"The directory name is invalid."},
    {ERROR_OPERATION_ABORTED,
     L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_NO_UNICODE_TRANSLATION, L"No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_IO_DEVICE, L"The request could not be performed because of an I/O device error."},
    {ERROR_CONNECTION_REFUSED, L"The remote computer refused the network connection."},
    {ERROR_TIMEOUT, L"This operation returned because the timeout period expired."},
    {ERROR_CANT_RESOLVE_FILENAME, L"The name of the file cannot be resolved by the system."},
};

}  // namespace

// Handles system messages written into the caller's buffer and returns their length without the
// NUL, or 0 on failure. The source, language and argument parameters are ignored, so the texts
// must stay free of insert sequences.
DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, va_list*) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, Win32 callers pass the address of a pointer as buffer;
    // copying text there would overwrite that pointer and what follows it, so the flag is refused.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) ||
        (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER)) ||
        !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const MessageRow& row : kMessages) {
        if (row.code != messageId) continue;
        // The 2 is for the CR and LF. "Access is denied." has 17 characters, so length is 19 and
        // the buffer needs room for 20 with the NUL.
        const size_t length = std::wcslen(row.text) + 2;
        // size counts wide characters, not bytes. The test comes before any copying, so a buffer
        // that is too small is left untouched rather than given a cut text.
        if (length + 1 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::wmemcpy(buffer, row.text, length - 2);
        // Three characters are copied so that the literal's own NUL ends the string.
        std::wmemcpy(buffer + length - 2, L"\r\n", 3);
        return static_cast<DWORD>(length);
    }
    // No row has this number: the buffer has not been written, so callers must check for 0 before
    // reading it.
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}
