// FindFirstFileW/FindNextFileW/FindClose: a folder listing filtered by a
// Windows wildcard pattern.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <mutex>
#include <vector>

#include "platform/core/fs_internal.h"
#include "platform/core/kernel_object.h"
#include "platform/core/plt_files.h"

namespace {

// Lists a folder in one go and hands the result out entry by entry. FindFirstFileW splits the
// pattern into folder and name part, keeps the entries that Matches accepts and FillEntry can
// describe, sorts them with ListedBefore and stores them in a FindObject behind a handle.
// FindNextFileW only steps through that stored list, so changes in the folder after the first call
// do not show. FindClose gives the handle up.
struct FindObject : KernelObject {
    FindObject() : KernelObject(KernelType::Find) {}
    // Guards next while several threads step through one handle. FindFirstFileW needs no lock, as
    // it fills the object before a handle to it exists.
    std::mutex lock;
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

// Folds one character at a time by the C library's current locale.
wchar_t Fold(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }

// '*' = any run of characters, '?' = one character, letters without regard
// to case, as the Windows file system matches them.
bool Matches(const std::wstring& pattern, const std::wstring& name) {
    size_t p = 0, n = 0;
    size_t starP = std::wstring::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == L'?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::wstring::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    // The name is used up, and only stars may be left over: "a*" matches "a", "a?" does not.
    return p == pattern.size();
}

FILETIME ToFileTime(const statx_timestamp& t) {
    // 100 ns ticks since 1601-01-01; earlier times do not exist there.
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
    // The Unix epoch itself gives 116444736000000000 ticks; 250 ns later gives 2 more, as the rest
    // below 100 ns is dropped.
    int64_t ticks = (t.tv_sec + kSecondsFrom1601To1970) * 10000000LL + t.tv_nsec / 100;
    if (ticks < 0) ticks = 0;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

// Describes one name relative to the open folder, so the current directory plays no part. wide
// must be shorter than MAX_PATH, which the caller checks, to leave room for the terminator.
bool FillEntry(int dirFd, const std::string& name, const std::wstring& wide, WIN32_FIND_DATAW& data) {
    struct statx st;
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    // The first call follows links, so a link shows its target's size and times. The second
    // describes the link itself when the target is missing.
    if (statx(dirFd, name.c_str(), 0, mask, &st) != 0 &&
        statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, mask, &st) != 0)
        return false;  // gone since it was listed
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = plt_fs::AttributesFor(st.stx_mode, name);
    data.ftLastWriteTime = ToFileTime(st.stx_mtime);
    data.ftLastAccessTime = ToFileTime(st.stx_atime);
    // Not every file system records a creation time; the mask tells whether this one did, and the
    // last write stands in if not.
    data.ftCreationTime = ToFileTime((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime);
    if (!S_ISDIR(st.stx_mode)) {
        // The size is split into two 32-bit halves: 5 GiB gives high 1 and low 1073741824. Folders
        // keep the zeros set above.
        data.nFileSizeHigh = static_cast<DWORD>(st.stx_size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(st.stx_size & 0xFFFFFFFFu);
    }
    std::copy(wide.begin(), wide.end(), data.cFileName);
    data.cFileName[wide.size()] = L'\0';
    return true;
}

bool DotName(const wchar_t* name) { return !wcscmp(name, L".") || !wcscmp(name, L".."); }

// "." and ".." lead, then names go by folded letters. std::sort needs a strict order, so equal
// entries must give false both ways.
bool ListedBefore(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    const bool aDot = DotName(a.cFileName), bDot = DotName(b.cFileName);
    if (aDot != bDot) return aDot;
    const wchar_t* x = a.cFileName;
    const wchar_t* y = b.cFileName;
    for (; *x && *y; ++x, ++y)
        if (Fold(*x) != Fold(*y)) return Fold(*x) < Fold(*y);
    // One name is the beginning of the other and the shorter goes first: "ab" before "abc", "."
    // before "..".
    if (*x || *y) return *y != 0;
    // Names that differ in case only, which can share a folder here, still get a fixed order.
    return wcscmp(a.cFileName, b.cFileName) < 0;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    std::string utf8;
    // The conversion serves as a check: it refuses a null pattern before the std::wstring below is
    // built from it.
    if (!plt_fs::Utf8Path(pattern, utf8)) return INVALID_HANDLE_VALUE;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring wide = pattern;
    const size_t slash = wide.rfind(L'/');
    std::wstring namePattern = slash == std::wstring::npos ? wide : wide.substr(slash + 1);
    std::string folder;
    if (slash == std::wstring::npos)
        folder = ".";
    else if (slash == 0)
        folder = "/";
    else
        folder = PLT_WideToUtf8(wide.substr(0, slash).c_str());
    // A pattern ending in '/' names a folder but no entry in it.
    if (namePattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (namePattern == L"*.*") namePattern = L"*";  // every name, with a dot or not

    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) {
        const int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : PLT_ErrnoToWin32(err));
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        const std::wstring wname = PLT_Utf8ToWide(name.c_str());
        // A name that is not UTF-8 cannot be named again through a wide
        // path, so it is not reported at all rather than reported wrongly.
        if (PLT_WideToUtf8(wname.c_str()) != name || wname.size() >= MAX_PATH) continue;
        if (!Matches(namePattern, wname)) continue;
        WIN32_FIND_DATAW found;
        if (FillEntry(dirfd(dir.get()), name, wname, found)) find->entries.push_back(found);
    }
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Windows file systems list in name order; so do we, to be predictable.
    std::sort(find->entries.begin(), find->entries.end(), ListedBefore);
    *data = find->entries[0];
    // Entry 0 has just been given to the caller.
    find->next = 1;
    HANDLE handle = PLT_AddHandle(find);
    // A null handle is turned into the failure value that callers of this function test for.
    return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
    // The type check is what makes the cast to FindObject below valid.
    auto object = PLT_HandleObjectOf(handle, KernelType::Find);
    if (!object) return FALSE;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& find = static_cast<FindObject&>(*object);
    std::lock_guard<std::mutex> lock(find.lock);
    // next stays at the end, so further calls keep giving the same answer.
    if (find.next >= find.entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = find.entries[find.next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    if (!PLT_HandleObjectOf(handle, KernelType::Find)) return FALSE;
    // Another thread may have closed the handle since the check above, so removal can still fail.
    if (!PLT_RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
