/*
 * Converts wide-character paths between absolute and relative form, tests and creates folders,
 * makes numbered backups, edits names, matches wildcards and reads free disk space. '/' is the
 * working separator, while text that looks like a Windows path is mostly passed through unchanged.
 * The two conversion routines build their result in a std::wstring and hand it to Emit, and the
 * module variants first fetch the program folder and use it as the base. Two result styles live
 * side by side: conversions, folder queries and name repairs give 0 or an error number, whereas
 * tests, creation, copying and matching give 1 for success and 0 for failure. Nothing is
 * remembered between calls.
 */
#include "foundation/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/core/plt_files.h"
#include "platform/core/win32.h"

namespace {

constexpr size_t kPathChars = MAX_PATH;      // result buffers, terminator included
// UTL_CreateDirTree accepts paths up to this length, twice what the result buffers hold, because
// it writes no path back to its caller.
constexpr size_t kDirTreeChars = 2 * MAX_PATH;

bool IsAbsolute(std::wstring_view p) { return !p.empty() && p[0] == L'/'; }

// True for an ASCII letter followed by a colon, whatever comes next, so both "C:\x" and "C:x"
// count as Windows paths.
bool HasDriveColon(std::wstring_view p)
{
    return p.size() >= 2 && p[1] == L':' &&
           ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z'));
}

bool Has(std::wstring_view p, wchar_t c) { return p.find(c) != std::wstring_view::npos; }

// Writes a result that must fit a MAX_PATH buffer; an empty output and 206
// otherwise, so that a cut path never names some other file.
int Emit(const std::wstring& text, wchar_t* out)
{
    if (text.size() >= kPathChars) {
        out[0] = L'\0';
        return ERROR_FILENAME_EXCED_RANGE;
    }
    // The extra character is the terminator; the length test above leaves room for it.
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

bool ToUtf8(const std::wstring& path, std::string& out) { return PLT_PathToUtf8(path.c_str(), out); }

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool IsFolder(const std::wstring& path)
{
    const DWORD a = Attributes(path);
    // The invalid value has all bits set, the directory bit included, so it must be ruled out
    // before the bit is tested.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Control characters and the characters Windows reserves in names. Both separators are in the set,
// so this judges a single name and not a whole path.
bool IsForbiddenInName(wchar_t c)
{
    return c < 32 || std::wcschr(L"<>\\/?:|\"*", c) != nullptr;
}

// Copies an open file into a new one that must not exist yet; O_EXCL makes
// "free name" and "create" one step, so a concurrent backup never overwrites.
// Returns 1 on success, 0 when the name is taken, -1 on any other failure.
// whole-file: creates a new name only (O_EXCL), never an existing file or link
int CopyToNewFile(int source, const struct stat& info, const std::string& target)
{
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) return errno == EEXIST ? 0 : -1;
    // The descriptor is the caller's and its offset may be anywhere, so each copy rewinds it
    // first.
    bool ok = ::lseek(source, 0, SEEK_SET) == 0;
    char block[65536];
    while (ok) {
        const ssize_t n = ::read(source, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so the loop goes on from done until the whole
        // block is out. An error clears ok, which also ends the outer loop.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, block + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += w;
        }
    }
    // Done after the last write, since writing would set the modification time anew. A failure to
    // set the times does not fail the copy.
    if (ok) {
        // Keep the original's modification time, as a Windows file copy does.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(out, times);
    }
    // Some file systems report a failed write only on close, so its result counts as well.
    if (::close(out) != 0) ok = false;
    // The target was created by this call, as O_EXCL guarantees, so removing the partial copy
    // cannot delete somebody else's file.
    if (!ok) {
        ::unlink(target.c_str());
        return -1;
    }
    return 1;
}

// What precedes the current literal run in UTL_MatchWildcard: after Star the run may be searched
// for further on, after Start or Question it must stand exactly at the current position.
enum class Before { Start, Star, Question };

}  // namespace

// ---- Relative and absolute paths ----------------------------------------------

int UTL_MakeAbsolutePath(const wchar_t* base, const wchar_t* relative, wchar_t* out)
{
    if (!base || !relative || !out) return ERROR_INVALID_HANDLE;
    // Cleared before base and relative are read, so out must not share storage with either of
    // them.
    out[0] = L'\0';
    const std::wstring_view rel(relative);
    const bool slash = Has(rel, L'/');
    const bool backslash = Has(rel, L'\\');

    // Complete already: our own absolute paths, and paths written on Windows
    // (drive letter, network share, backslash separators) kept as text.
    if (IsAbsolute(rel) || HasDriveColon(rel) || rel.starts_with(L"\\\\") || (backslash && !slash))
        return Emit(std::wstring(rel), out);
    if (backslash && slash) return ERROR_BAD_PATHNAME;

    // Only "../" groups at the very front are resolved; later ones stay in the result as text.
    size_t groups = 0;
    std::wstring_view rest = rel;
    while (rest.starts_with(L"../")) {
        rest.remove_prefix(3);
        ++groups;
    }

    const std::wstring_view b(base);
    size_t slashes = 0;
    for (wchar_t c : b)
        if (c == L'/') ++slashes;
    std::wstring result;
    // A base without any '/' has no folder part, so the result is then just the rest of relative.
    if (slashes > 0) {
        // Climbing stops at the first '/': the root, or the top folder of a
        // relative base.
        const size_t keep = slashes > groups ? slashes - groups : 1;
        size_t seen = 0, end = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            if (b[i] == L'/' && ++seen == keep) {
                end = i + 1;
                break;
            }
        }
        result.assign(b.substr(0, end));
    }
    result.append(rest);
    return Emit(result, out);
}

// Replaces the shared leading folders by one "../" for each folder left in base. From base
// "/opt/app/bin/" to "/opt/data/x.txt" the shared head is "/opt/", two slashes remain in base, and
// the result is "../../data/x.txt".
int UTL_MakeRelativePath(const wchar_t* base, const wchar_t* path, wchar_t* out)
{
    if (!base || !path || !out) return ERROR_INVALID_HANDLE;
    out[0] = L'\0';
    const std::wstring_view p(path);
    if (p.find(L"\\\\") != std::wstring_view::npos) return Emit(std::wstring(p), out);
    if (!IsAbsolute(p)) {
        if (Has(p, L'/') && Has(p, L'\\')) return ERROR_BAD_PATHNAME;
        return Emit(std::wstring(p), out);  // relative already, or a Windows path kept as text
    }

    const std::wstring_view b(base);
    size_t head = 0;  // just after the last '/' both share
    // The head moves only at a '/', so "/opt/app/" and "/opt/apple/" share "/opt/" and not the
    // partial name "app".
    for (size_t i = 0; i < p.size() && i < b.size() && p[i] == b[i]; ++i)
        if (p[i] == L'/') head = i + 1;
    // The path begins with '/', so this happens only when base does not: no relative form exists
    // and the absolute path is returned.
    if (head == 0) return Emit(std::wstring(p), out);

    std::wstring result;
    for (size_t i = head; i < b.size(); ++i)
        if (b[i] == L'/') result += L"../";
    result.append(p.substr(head));
    return Emit(result, out);
}

// ---- The program folder ------------------------------------------------------------

int UTL_GetModuleDirW(wchar_t* buffer, int size)
{
    if (!buffer) return ERROR_INVALID_HANDLE;
    if (size <= 0) return ERROR_INSUFFICIENT_BUFFER;
    buffer[0] = L'\0';
    // Clears an older error, so that the code read below cannot stem from an unrelated earlier
    // call.
    SetLastError(0);
    std::wstring dir = PLT_GetProgramDir();
    if (dir.empty()) {
        const DWORD e = GetLastError();
        return e ? static_cast<int>(e) : ERROR_FILE_NOT_FOUND;
    }
    const size_t cut = dir.find_last_of(L'/');
    // Keeps the trailing '/' that UTL_MakeAbsolutePath and UTL_MakeRelativePath need to treat the
    // last name as a folder.
    dir.resize(cut == std::wstring::npos ? 0 : cut + 1);
    if (dir.size() >= static_cast<size_t>(size)) return ERROR_INSUFFICIENT_BUFFER;
    std::wmemcpy(buffer, dir.c_str(), dir.size() + 1);
    return 0;
}

int UTL_GetModuleDirA(char* buffer, int size)
{
    if (!buffer) return ERROR_INVALID_HANDLE;
    if (size <= 0) return ERROR_INSUFFICIENT_BUFFER;
    buffer[0] = '\0';
    wchar_t wide[MAX_PATH];
    const int r = UTL_GetModuleDirW(wide, MAX_PATH);
    if (r) return r;
    const std::string narrow = PLT_WideToUtf8(wide);
    // size counts UTF-8 bytes here, and a non-ASCII character takes several, so a folder that fits
    // in wide form may still be refused.
    if (narrow.size() >= static_cast<size_t>(size)) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return 0;
}

int UTL_AbsPathFromModule(const wchar_t* relative, wchar_t* out)
{
    if (!relative || !out) return ERROR_INVALID_HANDLE;
    wchar_t dir[MAX_PATH];
    const int r = UTL_GetModuleDirW(dir, MAX_PATH);
    if (r) {
        out[0] = L'\0';
        return r;
    }
    return UTL_MakeAbsolutePath(dir, relative, out);
}

int UTL_RelPathToModule(const wchar_t* path, wchar_t* out)
{
    if (!path || !out) return ERROR_INVALID_HANDLE;
    wchar_t dir[MAX_PATH];
    const int r = UTL_GetModuleDirW(dir, MAX_PATH);
    if (r) {
        out[0] = L'\0';
        return r;
    }
    return UTL_MakeRelativePath(dir, path, out);
}

// ---- Folder and file tests -----------------------------------------------------------

int UTL_CheckPath(const wchar_t* path, int mode)
{
    if (!path || !*path) return 0;
    const std::wstring p(path);
    // A longer path would be tested cut short, which names another file.
    if (p.size() >= kPathChars) return 0;
    // A folder is tested directly; the other modes first demand that the parent folder exists.
    if (mode == 3) return IsFolder(p) ? 1 : 0;

    const size_t cut = p.find_last_of(L'/');
    // The '/' stays on the tested part so that the parent of "/x" is "/" and not an empty path. A
    // bare name has no parent to test.
    if (cut != std::wstring::npos && !IsFolder(p.substr(0, cut + 1))) return 0;
    const DWORD a = Attributes(p);
    const bool exists = a != INVALID_FILE_ATTRIBUTES;
    const bool folder = exists && (a & FILE_ATTRIBUTE_DIRECTORY);
    // Mode 0 asks only for the parent, mode 1 for an existing entry that is not a folder, and mode
    // 2 for a name not taken by such an entry.
    switch (mode) {
    case 0: return 1;
    case 1: return exists && !folder ? 1 : 0;
    case 2: return !exists || folder ? 1 : 0;
    default: return 0;
    }
}

// Creates each missing folder that is followed by a '/'. For "/a/b/c.txt" these are "/a" and
// "/a/b"; the last name is taken as a file, so a folder path must end in '/'. Folders made before
// a failure stay.
int UTL_CreateDirTree(const wchar_t* path)
{
    if (!path) return 0;
    const std::wstring p(path);
    if (p.size() >= kDirTreeChars) return 0;
    // The walk starts after a leading '/': the root always exists.
    for (size_t i = IsAbsolute(p) ? 1 : 0; i < p.size(); ++i) {
        if (p[i] != L'/') continue;
        const std::wstring prefix = p.substr(0, i);
        if (prefix.empty() || prefix.back() == L'/') continue;  // "a//b"
        const DWORD a = Attributes(prefix);
        if (a != INVALID_FILE_ATTRIBUTES) {
            if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return 0;
            continue;
        }
        // Another process may create it between the test and here.
        if (!CreateDirectoryW(prefix.c_str(), nullptr) && !IsFolder(prefix)) return 0;
    }
    return 1;
}

// Copies a file to the first free name among path.1, path.2 and so on.
int UTL_BackupCopy(const wchar_t* path)
{
    if (!UTL_CheckPath(path, 1)) return 0;
    std::string source;
    if (!PLT_PathToUtf8(path, source)) return 0;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    struct stat info {};
    int result = 0;
    // Asked of the open descriptor, so type, mode and times belong to the very file being copied.
    if (::fstat(in, &info) == 0 && S_ISREG(info.st_mode)) {
        for (unsigned n = 1; n != 0; ++n) {
            const std::string target = source + "." + std::to_string(n);
            const int r = CopyToNewFile(in, info, target);
            // Only a taken name moves on to the next number. Other failures, such as a full disk,
            // would recur with every number, so they end the search.
            if (r == 0) continue;
            result = r > 0 ? 1 : 0;
            break;
        }
    }
    ::close(in);
    return result;
}

// ---- Names and extensions ---------------------------------------------------------------

int UTL_AddBackslash(wchar_t* path)
{
    if (!path || !*path) return 0;
    const size_t n = std::wcslen(path);
    if (path[n - 1] == L'/' || path[n - 1] == L'\\') return 1;
    // Room is needed for the '/' and the terminator; the caller's buffer must hold MAX_PATH
    // characters.
    if (n + 1 >= kPathChars) return 0;
    path[n] = L'/';
    path[n + 1] = L'\0';
    return 1;
}

const wchar_t* UTL_GetFileNamePtr(const wchar_t* path)
{
    if (!path) return nullptr;
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'/' || *p == L'\\') name = p + 1;
    return name;
}

wchar_t* UTL_GetFileNamePtr(wchar_t* path)
{
    return const_cast<wchar_t*>(UTL_GetFileNamePtr(static_cast<const wchar_t*>(path)));
}

// Gives the text after the last dot, without the dot, or an empty text when there is none.
const wchar_t* UTL_FindExtension(const wchar_t* path)
{
    static const wchar_t kEmpty[1] = {L'\0'};
    if (!path) return kEmpty;
    const wchar_t* dot = std::wcsrchr(path, L'.');
    return dot ? dot + 1 : kEmpty;
}

wchar_t* UTL_FindExtension(wchar_t* path)
{
    // The empty text of the const form: a caller may write through neither.
    if (!path) return const_cast<wchar_t*>(UTL_FindExtension(static_cast<const wchar_t*>(nullptr)));
    wchar_t* dot = std::wcsrchr(path, L'.');
    // Without a dot this is the path's own terminator, so the result still points into the
    // caller's buffer.
    return dot ? dot + 1 : path + std::wcslen(path);
}

// The extension is appended as given, so it must bring its own dot. The comparison ignores case:
// "A.TXT" with ".txt" stays as it is. An empty path is left empty and counts as success.
int UTL_AddExtension(const wchar_t* extension, wchar_t* path)
{
    if (!extension || !path) return 0;
    const size_t n = std::wcslen(path);
    if (n == 0) return 1;
    const size_t e = std::wcslen(extension);
    if (e <= n && wcscasecmp(path + n - e, extension) == 0) return 1;
    if (n + e >= kPathChars) return 0;
    std::wmemcpy(path + n, extension, e + 1);
    return 1;
}

// Checks characters only, so an empty name passes.
int UTL_IsValidFileName(const wchar_t* name)
{
    if (!name) return 0;
    for (; *name; ++name)
        if (IsForbiddenInName(*name)) return 0;
    return 1;
}

int UTL_FixFileName(wchar_t* name)
{
    if (!name) return ERROR_INVALID_HANDLE;
    for (; *name; ++name)
        if (IsForbiddenInName(*name)) *name = L'_';
    return 0;
}

int UTL_FixFilePath(wchar_t* path)
{
    if (!path) return ERROR_INVALID_HANDLE;
    for (; *path; ++path)
        if (*path != L'\\' && IsForbiddenInName(*path)) *path = L'_';
    return 0;
}

// ---- Wildcards -------------------------------------------------------------------------------

int UTL_MatchWildcard(const wchar_t* pattern, const wchar_t* text)
{
    if (!pattern || !text) return 0;
    if (!std::wcspbrk(pattern, L"*?")) return std::wcscmp(pattern, text) == 0 ? 1 : 0;

    const std::wstring_view t(text);
    size_t pos = 0;
    const wchar_t* p = pattern;
    Before before = Before::Start;
    while (*p) {
        if (*p == L'*') {
            before = Before::Star;
            ++p;
            continue;
        }
        if (*p == L'?') {
            if (pos >= t.size()) return 0;
            // Taking the text's last character while the pattern goes on fails.
            if (pos + 1 == t.size() && p[1] != L'\0') return 0;
            ++pos;
            ++p;
            before = Before::Question;
            continue;
        }
        const size_t runLength = std::wcscspn(p, L"*?");
        const std::wstring_view run(p, runLength);
        p += runLength;
        // Keeps the tail comparison below from reusing characters already matched: "ab*ba" fails
        // on "aba", since only one character is left for a run of two.
        if (runLength > t.size() - pos) return 0;
        if (before == Before::Star) {
            if (*p == L'\0') {
                // The last run after '*' can only stand at the end.
                if (t.substr(t.size() - runLength) != run) return 0;
                pos = t.size();
            } else {
                const size_t found = t.find(run, pos);
                if (found == std::wstring_view::npos) return 0;
                pos = found + runLength;
            }
        } else {
            if (t.substr(pos, runLength) != run) return 0;
            pos += runLength;
        }
        before = Before::Start;
    }
    // A closing '*' accepts whatever remains, including nothing.
    if (before == Before::Star) return 1;
    return pos == t.size() ? 1 : 0;
}

// Tries the patterns in turn until one matches. Spaces around a separator belong to the pattern,
// and an empty item matches only an empty text.
int UTL_MatchWildcardList(const wchar_t* patterns, const wchar_t* text, wchar_t separator)
{
    if (!patterns || !*patterns || !text) return 0;
    const std::wstring list(patterns);
    size_t start = 0;
    while (true) {
        const size_t end = list.find(separator, start);
        const std::wstring one = list.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (UTL_MatchWildcard(one.c_str(), text)) return 1;
        if (end == std::wstring::npos) return 0;
        start = end + 1;
    }
}

// ---- Free space ----------------------------------------------------------------------------

int UTL_GetDiskSpace(const wchar_t* path, double* freeBytes, double* totalBytes)
{
    if (!path) return 0;
    std::wstring p(path);
    if (p.size() >= kPathChars) p.resize(kPathChars - 1);
    while (!p.empty()) {
        std::string bytes;
        struct statvfs info {};
        if (ToUtf8(p, bytes) && ::statvfs(bytes.c_str(), &info) == 0) {
            // The block counts are in units of f_frsize. Multiplying as doubles avoids integer
            // overflow on large volumes.
            const double unit = static_cast<double>(info.f_frsize);
            // f_bavail leaves out blocks reserved for privileged users, so this is what an
            // ordinary process can fill.
            if (freeBytes) *freeBytes = unit * static_cast<double>(info.f_bavail);
            if (totalBytes) *totalBytes = unit * static_cast<double>(info.f_blocks);
            return 1;
        }
        // Up to the parent folder, keeping its trailing '/'.
        if (!p.empty() && p.back() == L'/') p.pop_back();
        // The trailing '/' had to go first, or this search would find it again and the loop would
        // never move up.
        const size_t cut = p.find_last_of(L'/');
        if (cut == std::wstring::npos)
            p.clear();
        else
            p.resize(cut + 1);
    }
    return 0;
}
