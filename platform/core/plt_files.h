// Files, paths and the program's folders.
// Wide paths are converted to UTF-8 bytes; a path that does not convert
// fails with ERROR_INVALID_NAME (123). Files that Windows opens in text mode
// are written with CR LF and read with the CR before a LF dropped.
#pragma once

#include <cstdio>
#include <string>

#include "platform/core/win32.h"

// Wide path -> UTF-8 bytes. Returns false (last error 123) when it does not convert.
bool PLT_PathToUtf8(const wchar_t* path, std::string& out);
// UTF-8 bytes -> wide text; invalid bytes become U+FFFD.
std::wstring PLT_Utf8ToWide(const char* text);
std::string PLT_WideToUtf8(const wchar_t* text);

// Whether two paths name the same file. Linux file names differ by case, so
// unlike Windows the comparison keeps case; runs of '/' count as one. Two
// null paths are equal, a null and a non-null one are not.
bool PLT_PathsEqual(const wchar_t* a, const wchar_t* b);

// _wfopen/fopen semantics: a mode without 'b' opens in text mode (LF written
// as CR LF; on reading a CR before a LF is dropped), 'b' in binary mode.
// On failure: nullptr with errno set and the last error set from it.
FILE* PLT_wfopen(const wchar_t* path, const wchar_t* mode);
FILE* PLT_fopen(const char* path, const char* mode);

// The folder of the running program with a trailing '/', or the value of
// VELTAR_PROGRAM_DIR (a trailing '/' added) when that is set.
std::wstring PLT_GetProgramDir();
// The per-user application-data folder: $XDG_CONFIG_HOME (default
// ~/.config) + "/VELTAR/", with a trailing '/'. Not created here.
std::wstring PLT_GetUserDataDir();
// The per-user application-data root without "VELTAR/" (CSIDL_APPDATA).
std::wstring PLT_GetAppDataDir();

// ---- Win32 file-system calls over POSIX ----------------------------------
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

DWORD GetFileAttributesW(LPCWSTR path);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
// GetModuleFileNameW(nullptr, ...): the running program's path.
DWORD GetModuleFileNameW(HANDLE module, LPWSTR buffer, DWORD size);
DWORD GetTempPathW(DWORD size, LPWSTR buffer);

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;
// The pattern's last component may hold '*' and '?' (matched as Windows does,
// without regard to case); "." and ".." are listed as on Windows.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);

// ---- Replacing a file safely ----------------------------------------------
// A whole file written anew: the new contents go to a temporary file beside
// the target, which is flushed to the disk and renamed over the target only
// when complete, and the folder is flushed after the rename. A failure at any
// step leaves the target as it was and removes the temporary file.
//
// Program, data and backup folders are often shared by a group, whose members
// can put a link at any name in them. So no link is followed to write: a link
// at the target is replaced by the new file (its destination stays as it is,
// as a rename over a link does on Windows), and the temporary file is written
// only through the descriptor that created it, never by its name.
//   Begin: a folder, a device, a pipe, a read-only file (no owner write bit,
//     also for root) or a file the caller may not write is refused
//     (ERROR_ACCESS_DENIED) and left untouched. 0, or ERROR_INVALID_NAME
//     (path does not convert), ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND (no
//     such folder), ERROR_DISK_FULL.
//   The caller then writes the temporary file through fd(), or by the name
//     work() (workW()), which names the open descriptor (/proc/self/fd/N):
//     opening it reaches the temporary file even after someone renamed it or
//     put a link in its place, for writers that open a name themselves.
//   Commit: the new file takes the old file's permission bits (or those of
//     SetMode), is flushed (a file system that cannot flush, EINVAL, counts
//     as flushed) and renamed. When the temporary file's name no longer holds
//     the file written, nothing is renamed and ERROR_WRITE_FAULT is returned.
//     0, ERROR_DISK_FULL or ERROR_WRITE_FAULT.
//   SetNoReplace, before Begin: the file is to make a new name, in a folder
//     where others may make the same name at the same moment (stations
//     saving runs into one data folder). A name that is taken, by a file, a
//     link or a folder, is refused at Begin, and the commit gives the file
//     its name only while nothing holds it (atomically, also on file systems
//     without a no-replace rename): what appeared there meanwhile is never
//     replaced. Both give ERROR_FILE_EXISTS, and the temporary file is
//     removed.
//   TargetHolds(bytes), before writing: true when the target is a plain file
//     (not a link) of the owner, group and permission bits the new file
//     would have, holding exactly these bytes; writing and committing them
//     would change nothing but the file's time, and the caller may abandon
//     the replacement instead.
//   Abandon, and the destructor unless Commit succeeded, remove the
//     temporary file.
// The temporary file's name is "<target>.~<pid>.<serial>.<random>.<computer>":
// the process that writes it and the computer it runs on (the host's own
// label, other bytes than letters, digits, '-' and '_' as '_'), so that a
// later start can tell a crashed save's file from one still being written,
// also in a folder several computers share.

// Puts what was written to the file at path (UTF-8) on the disk, whoever
// wrote it and through whatever stream (a sync covers the file's data, not
// one descriptor's): for a file that grows in place (a log, a backup) whose
// lines must outlive a crash. A file system that cannot sync counts as
// synced. false when the file cannot be opened or the sync fails.
bool PLT_SyncFile(const char* path);

// Removes from folder the temporary files a replacement left behind when its
// process died before finishing: names of the pattern above whose computer
// is this one and whose process no longer runs here (also the earlier
// "<name>.~<pid>.<serial>[.<random>]", which name no computer), only plain
// files the caller owns. A file of a process that still runs, whichever
// program it is, and another computer's stay. With a temporary file goes
// the claim its writer made of the target's name on a file system without
// the no-replace rename and hard links, when that is provably the claim: a
// plain file of ours holding exactly the temporary file's name (a file the
// save was to replace is never one). The number of files removed.
int PLT_RemoveStaleTemporaries(const wchar_t* folder);

class PltReplaceFile {
public:
    PltReplaceFile() = default;
    PltReplaceFile(const PltReplaceFile&) = delete;
    PltReplaceFile& operator=(const PltReplaceFile&) = delete;
    ~PltReplaceFile();

    int Begin(const wchar_t* path);
    int Begin(const char* path);
    // The temporary file, open for writing; -1 once closed.
    int fd() const { return fd_; }
    // The name that opens the temporary file through fd(); for writers that
    // open a file by name.
    const std::string& work() const { return work_; }
    std::wstring workW() const { return PLT_Utf8ToWide(work_.c_str()); }
    // The temporary file's name in the target's folder (never to be opened).
    const std::string& temp() const { return temp_; }
    // The name that will be replaced (a link itself, not its destination).
    const std::string& target() const { return target_; }
    // Permission bits for the new file instead of the old file's.
    void SetMode(unsigned mode) { requestedMode_ = mode, modeRequested_ = true; }
    // Only a name that nobody holds is made (see above).
    void SetNoReplace() { noReplace_ = true; }
    bool TargetHolds(const std::string& bytes) const;
    int Commit();
    void Abandon();

private:
    std::string target_;
    std::string temp_;
    std::string work_;
    int fd_ = -1;
    unsigned requestedMode_ = 0;
    bool modeRequested_ = false;
    bool noReplace_ = false;
    unsigned mode_ = 0;
    bool setMode_ = false;
    bool pending_ = false;
};
