/*
 * Checks the UTL_ path helpers against tables of literal paths and against real files in temporary
 * folders, looking at both the return value and the text left in the buffer. The sense of 0
 * differs between groups: path building, program folder lookup and name fixing return 0 for
 * success and an ERROR_ code otherwise, while checking, creating, copying, matching and appending
 * return 0 for failure or no. Most tests run a table first and then try null, empty or overlong
 * input by hand. Tests that touch the disk make their own temporary folder, and those about the
 * program folder share a fixture that redirects an environment variable and restores it
 * afterwards.
 */
#include "foundation/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>

#include "platform/core/win32.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// One row for both path-building tables. A row with an error code expects an empty text, since a
// failed conversion of two non-null paths clears the output.
struct PathCase {
    const wchar_t* base;
    const wchar_t* path;
    int result;
    const wchar_t* expected;
};

TEST(Paths, MakeAbsolutePathTable)
{
    // The base is first cut after its last '/', then each leading "../" removes one more folder.
    // For "/data/m/run.mxl" and "../f.ch" that gives "/data/m/", then "/data/", then "/data/f.ch".
    // With the relative base "data/m/" climbing stops at "data/", because no earlier '/' is left
    // to cut at. Only leading "../" parts are worked off here; "./f" is joined as it stands. A
    // path that mixes '/' and '\\' is refused, while one with backslashes alone is passed through.
    const PathCase cases[] = {
        {L"/data/m/", L"x/f.ch", 0, L"/data/m/x/f.ch"},
        {L"/data/m/", L"../f.ch", 0, L"/data/f.ch"},
        {L"/data/m/", L"../../f.ch", 0, L"/f.ch"},
        {L"/data/m/", L"../../../../f.ch", 0, L"/f.ch"},  // climbing stops at '/'
        {L"/data/m", L"f.ch", 0, L"/data/f.ch"},          // a base without '/' at its end is its folder
        {L"/data/m/run.mxl", L"../f.ch", 0, L"/data/f.ch"},
        {L"/data/m/", L"", 0, L"/data/m/"},
        {L"/", L"a/b", 0, L"/a/b"},
        {L"/data/m/", L"/other/f.ch", 0, L"/other/f.ch"},      // absolute already
        {L"/data/m/", L"D:\\other\\f.ch", 0, L"D:\\other\\f.ch"},  // Windows paths kept as text
        {L"/data/m/", L"C:f.ch", 0, L"C:f.ch"},
        {L"/data/m/", L"\\\\server\\share\\f", 0, L"\\\\server\\share\\f"},
        {L"/data/m/", L"x\\y", 0, L"x\\y"},
        {L"/data/m/", L"x/y\\z", ERROR_BAD_PATHNAME, L""},
        {L"/data/m/", L"..\\f/g", ERROR_BAD_PATHNAME, L""},
        {L"/data/m/", L"ab:c/d", 0, L"/data/m/ab:c/d"},  // only a drive colon makes a path complete
        {L"", L"x/f.ch", 0, L"x/f.ch"},
        {L"C:\\data\\", L"x/f.ch", 0, L"x/f.ch"},
        {L"data/m/", L"../../../f", 0, L"data/f"},
        {L"/data/m/", L"./f", 0, L"/data/m/./f"},
    };
    for (const auto& c : cases) {
        // The buffer starts with other text so that a row expecting an empty result passes only if
        // the call really wrote the terminator.
        wchar_t out[MAX_PATH] = L"junk";
        EXPECT_EQ(c.result, UTL_MakeAbsolutePath(c.base, c.path, out)) << c.base << L" + " << c.path;
        EXPECT_STREQ(c.expected, out) << c.base << L" + " << c.path;
    }
}

TEST(Paths, MakeRelativePathTable)
{
    // Only whole folders up to a common '/' are shared. "/data/m/" and "/data" have just "/" in
    // common, because "data" in the path has no '/' after it and counts as a file name; the two
    // base folders left over become "../../", giving "../../data". When the base is empty or not
    // absolute there is nothing to measure from, and the path comes back unchanged.
    const PathCase cases[] = {
        {L"/data/m/", L"/data/x/f.ch", 0, L"../x/f.ch"},
        {L"/data/", L"/data/f.ch", 0, L"f.ch"},
        {L"/data/m/", L"/data", 0, L"../../data"},
        {L"/data/m", L"/data/x/f.ch", 0, L"x/f.ch"},  // base without '/' at its end: its folder
        {L"/data/m/", L"/data/m/f.ch", 0, L"f.ch"},
        {L"/data/m/", L"/Data/m/f.ch", 0, L"../../Data/m/f.ch"},  // case counts
        {L"/a/b/c/", L"/x", 0, L"../../../x"},
        {L"/data/m/", L"x/f.ch", 0, L"x/f.ch"},            // relative already
        {L"/data/m/", L"x/y\\z", ERROR_BAD_PATHNAME, L""},
        {L"/data/m/", L"C:\\data\\f.ch", 0, L"C:\\data\\f.ch"},
        {L"/data/m/", L"/data/\\\\odd", 0, L"/data/\\\\odd"},  // two backslashes: copied
        {L"", L"/data/f.ch", 0, L"/data/f.ch"},
        {L"rel/base/", L"/data/f.ch", 0, L"/data/f.ch"},
    };
    for (const auto& c : cases) {
        wchar_t out[MAX_PATH] = L"junk";
        EXPECT_EQ(c.result, UTL_MakeRelativePath(c.base, c.path, out)) << c.base << L" + " << c.path;
        EXPECT_STREQ(c.expected, out) << c.base << L" + " << c.path;
    }
}

TEST(Paths, RelativeAndAbsoluteRoundTrip)
{
    // Every base is paired with every path, 25 pairs in all. The last base ends in a file name, so
    // both calls have to drop "run.mxl" in the same way for the trip to close. From "/a/b/c/d/",
    // for example, "/a/b/x/y/z.sxl" becomes "../../x/y/z.sxl" and then itself again.
    const wchar_t* bases[] = {L"/data/m/", L"/data/", L"/", L"/a/b/c/d/", L"/data/m/run.mxl"};
    const wchar_t* paths[] = {L"/data/x/f.ch", L"/data/f.ch", L"/f", L"/a/b/x/y/z.sxl", L"/data/m/sub/f.ch"};
    for (const wchar_t* base : bases) {
        for (const wchar_t* path : paths) {
            wchar_t rel[MAX_PATH], back[MAX_PATH];
            // A fatal check, because rel is uninitialised and must not be passed on if this call
            // fails.
            ASSERT_EQ(0, UTL_MakeRelativePath(base, path, rel));
            ASSERT_EQ(0, UTL_MakeAbsolutePath(base, rel, back));
            EXPECT_STREQ(path, back) << base << L" via " << rel;
        }
    }
}

TEST(Paths, MissingArgumentsAndLongResults)
{
    // A null argument leaves the output as it was, unlike the overlong results further down, which
    // empty it. Callers can't rely on the buffer being cleared after ERROR_INVALID_HANDLE.
    wchar_t out[MAX_PATH] = L"keep";
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_MakeAbsolutePath(nullptr, L"x", out));
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_MakeAbsolutePath(L"/", nullptr, out));
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_MakeRelativePath(L"/", nullptr, out));
    EXPECT_STREQ(L"keep", out);
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_MakeAbsolutePath(L"/", L"x", nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_MakeRelativePath(L"/", L"/x", nullptr));

    // The base has 202 characters and the relative part 100, so each would fit alone but the
    // joined 302 do not. The result is an error and an empty text, not a shortened path.
    const std::wstring longBase = L"/" + std::wstring(200, L'b') + L"/";
    const std::wstring longRel(100, L'r');
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, UTL_MakeAbsolutePath(longBase.c_str(), longRel.c_str(), out));
    EXPECT_STREQ(L"", out);
    const std::wstring longPath = L"/" + std::wstring(300, L'p');
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, UTL_MakeRelativePath(L"/x/", longPath.c_str(), out));
    EXPECT_STREQ(L"", out);
    // The longest text that still fits. It is absolute already, so the base adds nothing to its
    // length.
    const std::wstring fits = L"/" + std::wstring(258, L'p');  // 259 characters and the terminator
    EXPECT_EQ(0, UTL_MakeAbsolutePath(L"/x/", fits.c_str(), out));
    EXPECT_EQ(fits, std::wstring(out));
}

// ---- The program folder ----------------------------------------------------

class ProgramDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("VELTAR_PROGRAM_DIR");
        hadOld_ = old != nullptr;
        // The text is copied before setenv runs, since the pointer from getenv may no longer be
        // valid once the variable changes.
        if (old) old_ = old;
        setenv("VELTAR_PROGRAM_DIR", dir_.path().c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was not set is removed again instead of being set to an empty text,
        // which is a different state. That is why hadOld_ is kept apart from old_.
        if (hadOld_)
            setenv("VELTAR_PROGRAM_DIR", old_.c_str(), 1);
        else
            unsetenv("VELTAR_PROGRAM_DIR");
    }
    vtest::TempDir dir_;
    std::string old_;
    bool hadOld_ = false;
};

TEST_F(ProgramDir, ModuleDirFollowsTheOverride)
{
    // The override is set without a '/' at its end and the result must carry one, so that a
    // relative path can be appended directly.
    const std::wstring expected = dir_.wpath() + L"/";
    wchar_t w[MAX_PATH];
    ASSERT_EQ(0, UTL_GetModuleDirW(w, MAX_PATH));
    EXPECT_EQ(expected, std::wstring(w));
    char a[MAX_PATH];
    ASSERT_EQ(0, UTL_GetModuleDirA(a, MAX_PATH));
    EXPECT_EQ(dir_.path() + "/", std::string(a));

    // The size is counted in characters, not bytes. Four cannot hold the temporary folder, its '/'
    // and the terminator, and the call must say so with its own error code.
    wchar_t small[4];
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, UTL_GetModuleDirW(small, 4));
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_GetModuleDirW(nullptr, MAX_PATH));
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_GetModuleDirA(nullptr, MAX_PATH));
}

TEST_F(ProgramDir, PathsAgainstTheProgramFolder)
{
    wchar_t out[MAX_PATH];
    ASSERT_EQ(0, UTL_AbsPathFromModule(L"methods/a.mxl", out));
    EXPECT_EQ(dir_.wpath() + L"/methods/a.mxl", std::wstring(out));
    // The file is never created: the conversion works on the text alone, and dropping the program
    // folder from the front leaves "data/x.ch".
    const std::wstring inside = dir_.wpath() + L"/data/x.ch";
    ASSERT_EQ(0, UTL_RelPathToModule(inside.c_str(), out));
    EXPECT_STREQ(L"data/x.ch", out);
    EXPECT_EQ(ERROR_BAD_PATHNAME, UTL_AbsPathFromModule(L"a/b\\c", out));
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_RelPathToModule(nullptr, out));
}

// ---- Folder and file tests ---------------------------------------------------------

TEST(Paths, CheckPathModes)
{
    vtest::TempDir tmp;
    vtest::WriteFileBytes(tmp.file("f.txt"), "x");
    fs::create_directory(tmp.path() + "/sub");
    const std::wstring root = tmp.wpath();
    const struct {
        std::wstring path;
        // Expected answers for modes 0 to 3. By these rows, mode 0 asks whether the folder holding
        // the name exists, mode 1 whether a file is there, mode 2 whether that folder exists and
        // no plain file has the name, and mode 3 whether the path is a folder. So "new.txt" gives
        // 1, 0, 1, 0, and "f.txt/inner" fails throughout because a file stands where its folder
        // would be.
        int m0, m1, m2, m3;
    } cases[] = {
        {root + L"/f.txt", 1, 1, 0, 0},
        {root + L"/new.txt", 1, 0, 1, 0},
        {root + L"/sub", 1, 0, 1, 1},
        {root + L"/sub/", 1, 0, 1, 1},
        {root + L"/missing/f.txt", 0, 0, 0, 0},
        {root + L"/f.txt/inner", 0, 0, 0, 0},
        {L"/", 1, 0, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.m0, UTL_CheckPath(c.path.c_str(), 0)) << c.path;
        EXPECT_EQ(c.m1, UTL_CheckPath(c.path.c_str(), 1)) << c.path;
        EXPECT_EQ(c.m2, UTL_CheckPath(c.path.c_str(), 2)) << c.path;
        EXPECT_EQ(c.m3, UTL_CheckPath(c.path.c_str(), 3)) << c.path;
        // A mode outside 0 to 3 answers 0, even for a path that exists.
        EXPECT_EQ(0, UTL_CheckPath(c.path.c_str(), 4)) << c.path;
    }
    EXPECT_EQ(0, UTL_CheckPath(nullptr, 0));
    EXPECT_EQ(0, UTL_CheckPath(L"", 3));
    // Too long for the buffer: never the answer for some shorter path.
    const std::wstring longPath = root + L"/" + std::wstring(300, L'a');
    // Modes 0 and 2 are the ones that would show a cut path: a shortened name in the existing root
    // would look like the "new.txt" row and answer 1.
    EXPECT_EQ(0, UTL_CheckPath(longPath.c_str(), 0));
    EXPECT_EQ(0, UTL_CheckPath(longPath.c_str(), 2));
}

TEST(Paths, CreateDirTree)
{
    vtest::TempDir tmp;
    // The doubled '/' must not count as a folder with an empty name, and the '/' at the end makes
    // "c" a folder to create as well.
    const std::wstring deep = tmp.wpath() + L"/a/b//c/";
    EXPECT_EQ(1, UTL_CreateDirTree(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(tmp.path() + "/a/b/c"));
    EXPECT_EQ(1, UTL_CreateDirTree(deep.c_str()));  // all there already

    // The text after the last '/' is a file name, not a folder.
    const std::wstring withFile = tmp.wpath() + L"/x/y/file.ch";
    EXPECT_EQ(1, UTL_CreateDirTree(withFile.c_str()));
    EXPECT_TRUE(fs::is_directory(tmp.path() + "/x/y"));
    EXPECT_FALSE(fs::exists(tmp.path() + "/x/y/file.ch"));

    // A file standing where a folder should be.
    vtest::WriteFileBytes(tmp.file("plain"), "x");
    const std::wstring blocked = tmp.wpath() + L"/plain/sub/";
    EXPECT_EQ(0, UTL_CreateDirTree(blocked.c_str()));

    const std::wstring tooLong = tmp.wpath() + L"/" + std::wstring(600, L'd') + L"/";
    EXPECT_EQ(0, UTL_CreateDirTree(tooLong.c_str()));
    EXPECT_EQ(0, UTL_CreateDirTree(nullptr));
}

TEST(Paths, BackupCopyTakesTheFirstFreeNumber)
{
    vtest::TempDir tmp;
    const std::string file = tmp.file("run.ch");
    vtest::WriteFileBytes(file, "original");
    // Permissions other than the usual defaults, so that the check on the copy shows they were
    // carried over from the source.
    chmod(file.c_str(), 0640);
    vtest::WriteFileBytes(file + ".1", "older backup");
    fs::create_directory(file + ".2");  // a folder also takes the name

    const std::wstring wfile = tmp.wfile(L"run.ch");
    // Numbers 1 and 2 are taken, by a file and by a folder, so the copy goes to ".3" and nothing
    // existing is overwritten. The second call below finds ".3" taken as well and moves on to
    // ".4".
    EXPECT_NE(0, UTL_BackupCopy(wfile.c_str()));
    EXPECT_EQ("original", vtest::ReadFileBytes(file + ".3"));
    EXPECT_EQ("older backup", vtest::ReadFileBytes(file + ".1"));
    struct stat info {};
    ASSERT_EQ(0, stat((file + ".3").c_str(), &info));
    // The mask drops the file type bits, which st_mode holds together with the permissions.
    EXPECT_EQ(0640u, info.st_mode & 0777);

    EXPECT_NE(0, UTL_BackupCopy(wfile.c_str()));
    EXPECT_EQ("original", vtest::ReadFileBytes(file + ".4"));

    const std::wstring missing = tmp.wfile(L"none.ch");
    EXPECT_EQ(0, UTL_BackupCopy(missing.c_str()));
    // A failed backup must not leave an empty numbered file behind, as it would take that number
    // from a later copy.
    EXPECT_FALSE(fs::exists(tmp.path() + "/none.ch.1"));
    EXPECT_EQ(0, UTL_BackupCopy(tmp.wpath().c_str()));  // a folder is not copied
    EXPECT_EQ(0, UTL_BackupCopy(nullptr));
}

TEST(Paths, BackupCopyOfALargerFile)
{
    vtest::TempDir tmp;
    std::string bytes(200000, '\0');
    // Since 7 is odd, the low byte of i * 7 runs through all 256 values before it repeats. The
    // data therefore holds zero bytes from the start, and a copy that treated it as text would
    // stop early.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    vtest::WriteFileBytes(tmp.file("big.ch"), bytes);
    EXPECT_NE(0, UTL_BackupCopy(tmp.wfile(L"big.ch").c_str()));
    EXPECT_EQ(bytes, vtest::ReadFileBytes(tmp.file("big.ch.1")));
}

TEST(Paths, DiskSpaceWalksUpToAnExistingFolder)
{
    vtest::TempDir tmp;
    // Negative start values make the range checks below fail if the call reports success without
    // filling in the results.
    double freeBytes = -1, totalBytes = -1;
    // None of "no", "such" and "file.ch" exists, so the lookup has to climb to the temporary
    // folder to find a file system to ask.
    const std::wstring missing = tmp.wpath() + L"/no/such/file.ch";
    ASSERT_EQ(1, UTL_GetDiskSpace(missing.c_str(), &freeBytes, &totalBytes));
    EXPECT_GT(totalBytes, 0);
    EXPECT_GE(freeBytes, 0);
    EXPECT_LE(freeBytes, totalBytes);
    EXPECT_EQ(1, UTL_GetDiskSpace(tmp.wpath().c_str(), nullptr, nullptr));
    // A bare relative name has no '/' and so no parent folder in its text to climb to; the call
    // fails instead of falling back on the current folder.
    EXPECT_EQ(0, UTL_GetDiskSpace(L"no-such-relative-name", &freeBytes, nullptr));
    EXPECT_EQ(0, UTL_GetDiskSpace(nullptr, &freeBytes, &totalBytes));
    EXPECT_EQ(0, UTL_GetDiskSpace(L"", &freeBytes, &totalBytes));
}

// ---- Names and extensions --------------------------------------------------------------

TEST(Paths, AddBackslash)
{
    // What gets added is '/', whatever the function name suggests. A text already ending in either
    // separator is kept and still counts as success, while an empty one is refused, as adding '/'
    // would turn it into the root.
    const struct {
        const wchar_t* in;
        int result;
        const wchar_t* out;
    } cases[] = {{L"/data", 1, L"/data/"}, {L"/data/", 1, L"/data/"}, {L"C:\\data\\", 1, L"C:\\data\\"}, {L"", 0, L""}};
    for (const auto& c : cases) {
        wchar_t buffer[MAX_PATH];
        std::wcscpy(buffer, c.in);
        EXPECT_EQ(c.result, UTL_AddBackslash(buffer)) << c.in;
        EXPECT_STREQ(c.out, buffer);
    }
    EXPECT_EQ(0, UTL_AddBackslash(nullptr));
    wchar_t full[MAX_PATH];
    // With 259 characters and the terminator the buffer is full. The call passes no size, so
    // callers must hand over a buffer of MAX_PATH characters.
    std::wmemset(full, L'a', MAX_PATH - 1);
    full[MAX_PATH - 1] = L'\0';
    EXPECT_EQ(0, UTL_AddBackslash(full));
    EXPECT_EQ(size_t{MAX_PATH - 1}, std::wcslen(full));
}

TEST(Paths, FileNameAndExtension)
{
    // The name starts after the last '/' or '\\', whichever comes later. The extension is the text
    // after the last '.' of the whole path, folders included, so "/data.v2/run" gives "v2/run".
    const struct {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* ext;
    } cases[] = {
        {L"/data/m/run.ch", L"run.ch", L"ch"},    {L"run", L"run", L""},
        {L"C:\\data\\x.mxl", L"x.mxl", L"mxl"},   {L"/data.v2/run", L"run", L"v2/run"},
        {L"/data/", L"", L""},                     {L"a/b\\c.d.e", L"c.d.e", L"e"},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.name, UTL_GetFileNamePtr(c.path)) << c.path;
        EXPECT_STREQ(c.ext, UTL_FindExtension(c.path)) << c.path;
        // wcscpy checks no size, so every path in the table must stay below 64 characters.
        wchar_t writable[64];
        std::wcscpy(writable, c.path);
        EXPECT_STREQ(c.ext, UTL_FindExtension(writable));
        EXPECT_STREQ(c.name, UTL_GetFileNamePtr(writable));
    }
    // The cast picks the const overload, as a plain nullptr would fit both. A null path gives a
    // null name but an empty extension.
    EXPECT_EQ(nullptr, UTL_GetFileNamePtr(static_cast<const wchar_t*>(nullptr)));
    EXPECT_STREQ(L"", UTL_FindExtension(static_cast<const wchar_t*>(nullptr)));
    // The writable form too: callers take the result for a text.
    const wchar_t* none = UTL_FindExtension(static_cast<wchar_t*>(nullptr));
    ASSERT_NE(nullptr, none);
    EXPECT_STREQ(L"", none);
}

TEST(Paths, AddExtension)
{
    // The extension is compared without regard to case and together with its dot: "data.CH" is
    // left alone, but "xch" becomes "xch.ch". A different extension is kept and the new one goes
    // after it. An empty path stays empty, and that still returns 1.
    const struct {
        const wchar_t* path;
        const wchar_t* ext;
        const wchar_t* out;
    } cases[] = {
        {L"data.CH", L".ch", L"data.CH"}, {L"data", L".ch", L"data.ch"},   {L"data.mxl", L".ch", L"data.mxl.ch"},
        {L"a", L".long", L"a.long"},       {L"", L".ch", L""},               {L"xch", L".ch", L"xch.ch"},
    };
    for (const auto& c : cases) {
        wchar_t buffer[MAX_PATH];
        std::wcscpy(buffer, c.path);
        EXPECT_EQ(1, UTL_AddExtension(c.ext, buffer)) << c.path;
        EXPECT_STREQ(c.out, buffer);
    }
    wchar_t buffer[MAX_PATH] = L"x";
    EXPECT_EQ(0, UTL_AddExtension(nullptr, buffer));
    EXPECT_EQ(0, UTL_AddExtension(L".ch", nullptr));
    wchar_t full[MAX_PATH];
    // 258 characters leave room for one more, while ".ch" needs three. The text must stay whole,
    // with no part of the extension added.
    std::wmemset(full, L'a', MAX_PATH - 2);
    full[MAX_PATH - 2] = L'\0';
    EXPECT_EQ(0, UTL_AddExtension(L".ch", full));
    EXPECT_EQ(size_t{MAX_PATH - 2}, std::wcslen(full));
}

TEST(Paths, FileNameValidationAndFixing)
{
    // Each bad character is replaced by one '_', so the length never changes and fixing can be
    // done in place: the six characters of the fifth row become six underscores. An empty name
    // passes as valid, whereas a null one does not.
    const struct {
        const wchar_t* in;
        int valid;
        const wchar_t* fixedName;
        const wchar_t* fixedPath;
    } cases[] = {
        // A typed '/' is a character of the name, never a folder of its own;
        // the path form keeps '\\', the separator of templates from Windows.
        {L"run 1: A/B", 0, L"run 1_ A_B", L"run 1_ A_B"},
        {L"a\\b", 0, L"a_b", L"a\\b"},
        {L"ok name-1.ch", 1, L"ok name-1.ch", L"ok name-1.ch"},
        {L"", 1, L"", L""},
        {L"<>?|\"*", 0, L"______", L"______"},
        {L"tab\there", 0, L"tab_here", L"tab_here"},
        {L"\u00e9t\u00e9", 1, L"\u00e9t\u00e9", L"\u00e9t\u00e9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, UTL_IsValidFileName(c.in)) << c.in;
        wchar_t name[64], path[64];
        std::wcscpy(name, c.in);
        std::wcscpy(path, c.in);
        EXPECT_EQ(0, UTL_FixFileName(name));
        EXPECT_STREQ(c.fixedName, name);
        // Whatever the input row held, a fixed name must pass the validation, so the two functions
        // have to agree on which characters are refused. The path form is not checked this way
        // because it may keep '\\'.
        EXPECT_EQ(1, UTL_IsValidFileName(name));
        EXPECT_EQ(0, UTL_FixFilePath(path));
        EXPECT_STREQ(c.fixedPath, path);
    }
    EXPECT_EQ(0, UTL_IsValidFileName(nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_FixFileName(nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, UTL_FixFilePath(nullptr));
}

// ---- Wildcards --------------------------------------------------------------------------

TEST(Paths, MatchWildcardTable)
{
    // The pattern has to cover the whole text, and case counts. The row "x*yz" against "xyzyz"
    // needs a second try: stopping at the first "yz" leaves another "yz" over, so the '*' has to
    // take in "yz" before the end can match.
    const struct {
        const wchar_t* pattern;
        const wchar_t* text;
        int expected;
    } cases[] = {
        {L"*.ch", L"a.ch", 1},      {L"*.ch", L"a.chx", 0},     {L"*.ch", L".ch", 1},     {L"*.ch", L"ch", 0},
        {L"COM?", L"COM3", 1},      {L"COM?", L"COM12", 0},     {L"COM?", L"COM", 0},     {L"*a?", L"aab", 0},
        {L"?", L"", 0},             {L"*", L"", 1},             {L"*", L"anything", 1},   {L"**", L"x", 1},
        {L"a*", L"abc", 1},         {L"a*", L"bac", 0},         {L"*b*", L"abc", 1},      {L"*B*", L"abc", 0},
        {L"ttyUSB*", L"ttyUSB0", 1}, {L"a?c", L"abc", 1},       {L"a?c", L"abd", 0},      {L"??", L"ab", 1},
        {L"??", L"a", 0},           {L"?*", L"a", 0},           {L"?*", L"ab", 1},        {L"a*c*e", L"abcde", 1},
        {L"a*c*e", L"abcdef", 0},   {L"abc", L"abc", 1},        {L"abc", L"ABC", 0},      {L"a*x", L"ax", 1},
        {L"*abc", L"ab", 0},        {L"x*yz", L"xyzyz", 1},     {L"", L"", 1},            {L"", L"a", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, UTL_MatchWildcard(c.pattern, c.text)) << c.pattern << L" ~ " << c.text;
    EXPECT_EQ(0, UTL_MatchWildcard(nullptr, L"a"));
    EXPECT_EQ(0, UTL_MatchWildcard(L"a", nullptr));

    // Runs are not limited to the size of some working buffer.
    const std::wstring longRun(2000, L'q');
    // The '*' takes the single "x", and the 2000 characters after it must all be compared.
    const std::wstring pattern = L"*" + longRun;
    EXPECT_EQ(1, UTL_MatchWildcard(pattern.c_str(), (L"x" + longRun).c_str()));
}

TEST(Paths, MatchWildcardList)
{
    // An empty list matches nothing, not even an empty text, though a single empty pattern does
    // match one. Empty pieces inside a list do count: "a;;b" and "x;" both accept the empty text,
    // the second through the piece after its last separator.
    const struct {
        const wchar_t* list;
        const wchar_t* text;
        wchar_t separator;
        int expected;
    } cases[] = {
        {L"*.ch;*.mxl", L"a.mxl", L';', 1}, {L"*.ch;*.mxl", L"a.sxl", L';', 0}, {L"COM?", L"COM1", L';', 1},
        {L"", L"", L';', 0},                {L"a|b|c", L"c", L'|', 1},          {L"a;;b", L"", L';', 1},
        {L"x;", L"", L';', 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, UTL_MatchWildcardList(c.list, c.text, c.separator)) << c.list << L" ~ " << c.text;
    EXPECT_EQ(0, UTL_MatchWildcardList(nullptr, L"a", L';'));
}

}  // namespace
