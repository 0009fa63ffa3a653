/*
 * Checks the Win32-style file calls of the platform layer (attributes, folders, delete, move,
 * copy) and PltReplaceFile against real files in a temporary folder. The plain tests walk tables
 * of paths, clearing the last error before a call and comparing the result and the error code
 * after it. The later tests run the calls inside fstest::RunLimited, where the no-replace rename
 * is unavailable, and check that a taken name survives. One of them installs a hook through
 * plt_fs::SetNamingMeanwhile to act at an exact step of a call, and another races threads for one
 * name. Strays then looks at what remains in the folder, so a leftover temporary file fails the
 * test even when the calls returned the right values.
 */
#include "platform/core/plt_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/fs_internal.h"
#include "rename_limits.h"
#include "support/test_support.h"

namespace {

TEST(FileSystem, Attributes) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("plain"), "x");
    vtest::WriteFileBytes(dir.file(".hidden"), "x");
    vtest::WriteFileBytes(dir.file("locked"), "x");
    // Mode 0444 takes away the write bits, which is what the expected FILE_ATTRIBUTE_READONLY
    // stands on.
    chmod(dir.file("locked").c_str(), 0444);
    // The error rows tell two kinds of absence apart: in "missing" the last component is absent,
    // giving ERROR_FILE_NOT_FOUND, while in "missing/x" the parent is, giving
    // ERROR_PATH_NOT_FOUND. The last row ends in 0xD800, a lone surrogate that has no valid UTF-8
    // form, so the name itself is rejected.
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
        // Cleared for each row, so that an error left by the row before cannot satisfy the check
        // below.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()), c.attributes);
        // After a success the last error is not compared; only the failing rows state one.
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

TEST(FileSystem, CreateAndRemoveDirectory) {
    vtest::TempDir dir;
    const std::wstring sub = dir.wfile(L"sub");
    EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    // The file makes "sub" non-empty, which the ERROR_DIR_NOT_EMPTY row needs; it has to be there
    // before the table runs.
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
        // All rows are failures; the create flag picks which of the two calls is made on the path.
        EXPECT_FALSE(c.create ? CreateDirectoryW(c.path.c_str(), nullptr) : RemoveDirectoryW(c.path.c_str()));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The folder can go only after its content, so the same RemoveDirectoryW that was refused
    // above now succeeds.
    EXPECT_TRUE(DeleteFileW(dir.wfile(L"sub/f").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(sub.c_str()));
    EXPECT_EQ(GetFileAttributesW(sub.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(FileSystem, DeleteFile) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("f"), "x");
    vtest::WriteFileBytes(dir.file("ro"), "x");
    // On POSIX, removing a name depends on the rights of the folder, not on the mode of the file,
    // so a bare unlink would delete this one. The ERROR_ACCESS_DENIED row therefore needs
    // DeleteFileW to look at the file's mode itself.
    chmod(dir.file("ro").c_str(), 0444);
    // Runs before the table because its first row expects "f" to be gone already.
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
    // An error code alone would not show that the read-only file survived, so its content is read
    // back.
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("ro")), "x");
}

TEST(FileSystem, MoveFile) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("a"), "A");
    vtest::WriteFileBytes(dir.file("b"), "B");
    SetLastError(0);
    // Without a replace flag both forms of the move must refuse a taken target, where a plain
    // POSIX rename would silently overwrite "b".
    EXPECT_FALSE(MoveFileW(dir.wfile(L"a").c_str(), dir.wfile(L"b").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(MoveFileExW(dir.wfile(L"a").c_str(), dir.wfile(L"b").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("b")), "B");

    // From here the steps build on each other: the content "A" goes from "a" to "b", then from "b"
    // to "c", and the table below uses "c" as its source.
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
    // These moves all fail, so "c" must still hold "A" after the loop; a row that succeeded would
    // also spoil the ones after it.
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
    // Equal st_dev values mean both folders are on one file system, where a rename would work and
    // ERROR_NOT_SAME_DEVICE could not be provoked.
    if (stat("/dev/shm", &b) != 0 || stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "unavailable here: no second file system at hand";
    const std::string src = dir.file("src");
    vtest::WriteFileBytes(src, "payload");
    // The target lies outside the TempDir, in a folder shared with other processes, so the process
    // id keeps parallel runs from using the same name.
    const std::string dst = "/dev/shm/veltar-move-" + std::to_string(getpid());
    const std::wstring wdst = PLT_Utf8ToWide(dst.c_str());
    SetLastError(0);
    EXPECT_FALSE(MoveFileExW(dir.wfile(L"src").c_str(), wdst.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
    // With the copy flag the same move succeeds, and it must still behave as a move: the content
    // arrives and the source is gone.
    EXPECT_TRUE(MoveFileExW(dir.wfile(L"src").c_str(), wdst.c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(vtest::ReadFileBytes(dst), "payload");
    EXPECT_EQ(GetFileAttributesW(dir.wfile(L"src").c_str()), INVALID_FILE_ATTRIBUTES);
    // The TempDir does not cover this path, so it is removed by hand. The EXPECT checks above do
    // not end the test when they fail, so this line is still reached.
    unlink(dst.c_str());
}

TEST(FileSystem, CopyFile) {
    vtest::TempDir dir;
    // The explicit length 3 keeps the embedded zero byte; built from the literal alone the string
    // would end after "A". A copy that treated the content as text would be caught by this.
    vtest::WriteFileBytes(dir.file("a"), std::string("A\0a", 3));
    vtest::WriteFileBytes(dir.file("b"), "B");
    SetLastError(0);
    // TRUE asks the copy to fail if the target exists. The same pair is then copied with FALSE,
    // which replaces "b", and TRUE is used once more on a free name, where it must not get in the
    // way.
    EXPECT_FALSE(CopyFileW(dir.wfile(L"a").c_str(), dir.wfile(L"b").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("b")), "B");
    EXPECT_TRUE(CopyFileW(dir.wfile(L"a").c_str(), dir.wfile(L"b").c_str(), FALSE));
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("b")), std::string("A\0a", 3));
    EXPECT_TRUE(CopyFileW(dir.wfile(L"a").c_str(), dir.wfile(L"new").c_str(), TRUE));
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("new")), std::string("A\0a", 3));

    vtest::WriteFileBytes(dir.file("ro"), "R");
    // The read-only target must be refused although FALSE permits replacing. A copy that writes a
    // temporary file and renames it over the target would not be stopped by the mode alone.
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
    // The pattern selects names that start with a dot, so a hidden temporary file would be counted
    // beside the two standard entries.
    HANDLE h = FindFirstFileW(dir.wfile(L".*").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at 1 because FindFirstFileW has already delivered an entry; one further entry from
    // FindNextFileW gives the expected 2.
    int count = 1;
    while (FindNextFileW(h, &fd)) ++count;
    FindClose(h);
    EXPECT_EQ(count, 2);  // "." and ".."
}

// The names in a folder that are not among keep: temporary files or
// claims left behind.
std::vector<std::string> Strays(const std::string& folder, const std::vector<std::string>& keep) {
    std::vector<std::string> strays;
    // The iterator leaves out "." and ".." and does not descend into subfolders. A name in keep
    // that does not exist is not reported, so callers check the presence of files separately.
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        bool kept = false;
        for (const std::string& k : keep) kept = kept || k == name;
        if (!kept) strays.push_back(name);
    }
    return strays;
}

// A move or copy that must not replace, on a file system that has no
// no-replace rename: a free name is made, a taken one (a file, a folder, a
// dangling link) is left as it is, and nothing is left behind.
TEST(FileSystem, MovesAndCopiesThatMustNotReplaceWithoutTheNoReplaceRename) {
    // The whole set runs once per limit, each time in a new folder, because the successful cases
    // use up their sources.
    for (const fstest::Limits limits :
         {fstest::Limits::kNoNoReplaceRename, fstest::Limits::kNoNoReplaceRenameNoLinks}) {
        SCOPED_TRACE(fstest::LimitsName(limits));
        vtest::TempDir dir;
        const auto file = [&](const char* name) { return dir.wfile(PLT_Utf8ToWide(name)); };
        vtest::WriteFileBytes(dir.file("src"), "mine");
        vtest::WriteFileBytes(dir.file("taken"), "theirs");
        std::filesystem::create_directory(dir.file("folder"));
        vtest::WriteFileBytes(dir.file("folder/inner"), "inside");
        std::filesystem::create_directory(dir.file("taken_folder"));
        // "nothing" is never created. An existence check that follows links would call this name
        // free, so the link shows whether the name itself is examined.
        ASSERT_EQ(symlink(dir.file("nothing").c_str(), dir.file("dangling").c_str()), 0);
        // The order matters. The refused calls come first and must leave "src" and "folder" in
        // place for the later ones, and the copy to a free name precedes the move that takes "src"
        // away.
        struct Case {
            const char* what;
            std::function<BOOL()> call;
            DWORD error;  // 0: done
        } cases[] = {
            {"a file onto a file", [&] { return MoveFileW(file("src").c_str(), file("taken").c_str()); },
             ERROR_ALREADY_EXISTS},
            {"a file onto a dangling link", [&] { return MoveFileW(file("src").c_str(), file("dangling").c_str()); },
             ERROR_ALREADY_EXISTS},
            {"a file onto a folder", [&] { return MoveFileW(file("src").c_str(), file("taken_folder").c_str()); },
             ERROR_ALREADY_EXISTS},
            {"a folder onto a folder", [&] { return MoveFileW(file("folder").c_str(), file("taken_folder").c_str()); },
             ERROR_ALREADY_EXISTS},
            {"a folder onto a file", [&] { return MoveFileW(file("folder").c_str(), file("taken").c_str()); },
             ERROR_ALREADY_EXISTS},
            {"a copy onto a file", [&] { return CopyFileW(file("src").c_str(), file("taken").c_str(), TRUE); },
             ERROR_FILE_EXISTS},
            {"a copy onto a dangling link",
             [&] { return CopyFileW(file("src").c_str(), file("dangling").c_str(), TRUE); }, ERROR_FILE_EXISTS},
            {"a copy to a free name", [&] { return CopyFileW(file("src").c_str(), file("copy").c_str(), TRUE); }, 0},
            {"a file to a free name", [&] { return MoveFileW(file("src").c_str(), file("moved").c_str()); }, 0},
            {"a folder to a free name", [&] { return MoveFileW(file("folder").c_str(), file("moved_folder").c_str()); },
             0},
        };
        // The calls are made inside the limited body, while the files were set up and are checked
        // outside it.
        ASSERT_TRUE(fstest::RunLimited(limits, [&] {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                SetLastError(0);
                EXPECT_EQ(c.call(), c.error ? FALSE : TRUE);
                // Here the successful cases are compared too: the call must leave the last error
                // at 0, so a refused rename followed by a working fallback must not leave its
                // error behind.
                EXPECT_EQ(GetLastError(), c.error);
            }
        })) << "no seccomp filter here";
        EXPECT_EQ(vtest::ReadFileBytes(dir.file("taken")), "theirs");
        // is_symlink looks at the link itself, so it holds even though the target does not exist.
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling")));
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("taken_folder")));
        EXPECT_EQ(vtest::ReadFileBytes(dir.file("copy")), "mine");
        EXPECT_EQ(vtest::ReadFileBytes(dir.file("moved")), "mine");
        EXPECT_EQ(vtest::ReadFileBytes(dir.file("moved_folder/inner")), "inside");
        // "src" and "folder" are not in the list, so a source that outlived its move is reported
        // as a stray just like a temporary file.
        EXPECT_EQ(Strays(dir.path(), {"taken", "dangling", "taken_folder", "copy", "moved", "moved_folder"}),
                  std::vector<std::string>{});
    }
}

// The moment another writer may act while a move, copy or save makes a name
// it must not replace, on such a file system: after the no-replace rename was
// refused and before the name is made (where a look at the name followed by
// a rename lost the other's file), and while the call holds the name but its
// source is not yet gone. Whatever the other made first stays and the call
// is told the name is taken; a name the call holds is refused to the other.
TEST(FileSystem, MovesCopiesAndSavesThatMustNotReplaceLeaveWhatAnotherMadeMeanwhile) {
    using plt_fs::NamingStep;
    // The ways the tested call can make the name; they are crossed below with what the other
    // writer does, giving 4 x 5 = 20 combinations per limit.
    enum class Call { kMoveFile, kCopy, kMoveFolder, kSave };
    // The expected code depends on the call: moves report ERROR_ALREADY_EXISTS, while the copy and
    // the save report ERROR_FILE_EXISTS.
    const struct {
        const char* what;
        Call call;
        DWORD taken;  // the call's error when the other made the name first
    } calls[] = {
        {"a file moved", Call::kMoveFile, ERROR_ALREADY_EXISTS},
        {"a file copied", Call::kCopy, ERROR_FILE_EXISTS},
        {"a folder moved", Call::kMoveFolder, ERROR_ALREADY_EXISTS},
        {"a file saved", Call::kSave, ERROR_FILE_EXISTS},
    };
    enum class Other { kMoves, kWritesAFile, kMakesAFolder, kPutsALink };
    // Against a held name the other writer uses a move, since that goes through MoveFileW, which
    // can refuse it and give an error to compare.
    const struct {
        const char* what;
        NamingStep step;
        Other other;
    } others[] = {
        {"another's move before the name is made", NamingStep::kBeforeNaming, Other::kMoves},
        {"another's file written before the name is made", NamingStep::kBeforeNaming, Other::kWritesAFile},
        {"another's folder made before the name is made", NamingStep::kBeforeNaming, Other::kMakesAFolder},
        {"another's link put before the name is made", NamingStep::kBeforeNaming, Other::kPutsALink},
        {"another's move while the name is held", NamingStep::kNameHeld, Other::kMoves},
    };
    for (const fstest::Limits limits :
         {fstest::Limits::kNoNoReplaceRename, fstest::Limits::kNoNoReplaceRenameNoLinks}) {
        for (const auto& call : calls) {
            for (const auto& other : others) {
                SCOPED_TRACE(std::string(fstest::LimitsName(limits)) + ", " + call.what + ", " + other.what);
                vtest::TempDir dir;
                const std::string target = dir.file("run.ch");
                const std::string theirs = dir.file("theirs");
                if (call.call == Call::kMoveFolder) {
                    std::filesystem::create_directory(dir.file("src"));
                    vtest::WriteFileBytes(dir.file("src/inner"), "mine");
                } else {
                    vtest::WriteFileBytes(dir.file("src"), "mine");
                }
                vtest::WriteFileBytes(theirs, "theirs");
                // These three are filled in by the hook while the tested call is still running and
                // are checked after it returns.
                int acted = 0;
                BOOL otherDone = FALSE;
                DWORD otherError = 0;
                // The hook plays the other writer on the path of the tested call, so the meeting
                // happens in every run instead of by chance. It ignores other steps and other
                // names, and captures by reference, so the locals must outlive its installation.
                const plt_fs::NamingMeanwhile meanwhile = [&](NamingStep step, const std::string& to) {
                    if (step != other.step || to != target) return;
                    // Counted before acting. The other's MoveFileW aims at the same target from
                    // within the hook, so a final count of 1 also shows that it did not lead back
                    // here at this step.
                    ++acted;
                    switch (other.other) {
                    case Other::kMoves:
                        otherDone = MoveFileW(PLT_Utf8ToWide(theirs.c_str()).c_str(), PLT_Utf8ToWide(to.c_str()).c_str());
                        // Read at once, before the tested call resumes and can change the last
                        // error.
                        otherError = otherDone ? 0 : GetLastError();
                        break;
                    case Other::kWritesAFile: vtest::WriteFileBytes(to, "theirs"); break;
                    case Other::kMakesAFolder: std::filesystem::create_directory(to); break;
                    // A failed ASSERT leaves only this lambda, not the test, so the tested call
                    // would still go on.
                    case Other::kPutsALink: ASSERT_EQ(symlink(theirs.c_str(), to.c_str()), 0); break;
                    }
                };
                // The hook is handed over as a pointer to a local of this pass, and the earlier
                // one is kept so that it can be put back.
                const plt_fs::NamingMeanwhile* before = plt_fs::SetNamingMeanwhile(&meanwhile);
                BOOL done = FALSE;
                DWORD error = 0;
                ASSERT_TRUE(fstest::RunLimited(limits, [&] {
                    const std::wstring src = dir.wfile(L"src"), to = PLT_Utf8ToWide(target.c_str());
                    SetLastError(0);
                    switch (call.call) {
                    case Call::kMoveFile:
                    case Call::kMoveFolder: done = MoveFileW(src.c_str(), to.c_str()); break;
                    case Call::kCopy: done = CopyFileW(src.c_str(), to.c_str(), TRUE); break;
                    // The save writes "mine" through its own descriptor and does not use "src".
                    // Commit returns its error code, 0 for success, so the code is passed through
                    // SetLastError to reach the same reading of the error as the other calls. The
                    // block ends the life of r before the folder is searched for strays.
                    case Call::kSave: {
                        PltReplaceFile r;
                        r.SetNoReplace();
                        if (r.Begin(target.c_str()) != 0 || write(r.fd(), "mine", 4) != 4) break;
                        const int rc = r.Commit();
                        done = rc == 0;
                        SetLastError(static_cast<DWORD>(rc));
                        break;
                    }
                    }
                    error = done ? 0 : GetLastError();
                })) << "no seccomp filter here";
                // Done while meanwhile still exists, and before the checks, so that nothing later
                // calls into it.
                plt_fs::SetNamingMeanwhile(before);
                EXPECT_EQ(acted, 1) << "the other writer acted once, at its step";
                // For a moved folder the payload lies one level down, so the same checks read
                // "src/inner" and "run.ch/inner" there, and "src" and "run.ch" otherwise.
                const std::string inner = call.call == Call::kMoveFolder ? "/inner" : "";
                // The other came first: the call must fail with its own code for a taken name, and
                // the target must be exactly what the other made.
                if (other.step == NamingStep::kBeforeNaming) {
                    EXPECT_FALSE(done);
                    EXPECT_EQ(error, call.taken);
                    if (other.other == Other::kMakesAFolder) {
                        EXPECT_TRUE(std::filesystem::is_directory(target));
                        // POSIX rename lets a folder replace an empty one, so the target being a
                        // folder would not prove enough; finding it empty shows that "src" was not
                        // moved over it.
                        EXPECT_TRUE(std::filesystem::is_empty(target));
                    } else if (other.other == Other::kPutsALink) {
                        EXPECT_TRUE(std::filesystem::is_symlink(target));
                    } else {
                        // symlink_status does not follow links, so a link leading to a regular
                        // file would not pass for one.
                        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
                        EXPECT_EQ(vtest::ReadFileBytes(target), "theirs");
                    }
                    if (other.other == Other::kMoves) {
                        EXPECT_TRUE(otherDone);
                    }
                    if (call.call != Call::kSave) {
                        EXPECT_EQ(vtest::ReadFileBytes(dir.file("src" + inner)), "mine");
                    }
                } else {
                    // The call held the name first: it succeeds, and the other's move is refused
                    // with its source unharmed.
                    EXPECT_TRUE(done) << error;
                    EXPECT_FALSE(otherDone);
                    EXPECT_EQ(otherError, DWORD{ERROR_ALREADY_EXISTS});
                    EXPECT_EQ(vtest::ReadFileBytes(target + inner), "mine");
                    EXPECT_EQ(vtest::ReadFileBytes(theirs), "theirs");
                }
                std::vector<std::string> keep = {"run.ch", "theirs"};
                // "src" is expected when the call failed, copied, or saved without touching it.
                // After a successful move it is left out of the list, so a remaining source counts
                // as a stray. "theirs" is always listed, though it is gone where the other's move
                // succeeded.
                if (!done || call.call == Call::kCopy || call.call == Call::kSave) keep.push_back("src");
                EXPECT_EQ(Strays(dir.path(), keep), std::vector<std::string>{});
            }
        }
    }
}

// Moves and copies that all found one name free place their files at the
// same moment on such a file system: one file takes the name, every other
// call is told the name is taken and its source stays. A soak beside the
// case above, which meets the moment every time: threads meet there only now
// and then.
TEST(FileSystem, MovesAndCopiesRacingForOneNameWithoutTheNoReplaceRenameKeepEveryFile) {
    constexpr int kWriters = 8;
    constexpr int kRounds = 20;
    for (const fstest::Limits limits :
         {fstest::Limits::kNoNoReplaceRename, fstest::Limits::kNoNoReplaceRenameNoLinks}) {
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(std::string(fstest::LimitsName(limits)) + (copy ? ", copies" : ", moves"));
            vtest::TempDir dir;
            int lost = 0;
            ASSERT_TRUE(fstest::RunLimited(limits, [&] {
                for (int round = 0; round < kRounds; ++round) {
                    // A new target for each round, "race0" to "race19", since the winner of a
                    // round keeps its name taken.
                    const std::wstring target = dir.wfile(L"race" + std::to_wstring(round));
                    std::vector<std::wstring> sources;
                    for (int w = 0; w < kWriters; ++w) {
                        // The content of a source is its own name, such as "src3_5", so reading
                        // the target tells which writer won.
                        const std::string name = "src" + std::to_string(round) + "_" + std::to_string(w);
                        vtest::WriteFileBytes(dir.file(name), name);
                        sources.push_back(dir.wfile(PLT_Utf8ToWide(name.c_str())));
                    }
                    // Sized before the threads start and not resized while they run. Thread w
                    // writes only element w, and the results are read after the join, so no lock
                    // is needed.
                    std::vector<BOOL> placed(kWriters, FALSE);
                    std::vector<DWORD> errors(kWriters, 0);
                    std::atomic<int> ready{0};
                    std::vector<std::thread> writers;
                    // The index is captured by value because the loop moves on while the thread
                    // runs; the rest is shared by reference and outlives the threads through the
                    // join.
                    for (int w = 0; w < kWriters; ++w)
                        writers.emplace_back([&, w] {
                            // A start gate: each thread reports in and then yields until all 8
                            // have, which brings the calls close together.
                            ++ready;
                            while (ready.load() < kWriters) std::this_thread::yield();
                            placed[w] = copy ? CopyFileW(sources[w].c_str(), target.c_str(), TRUE)
                                             : MoveFileW(sources[w].c_str(), target.c_str());
                            // Read in the thread that made the call, directly after it.
                            errors[w] = placed[w] ? 0 : GetLastError();
                        });
                    for (std::thread& t : writers) t.join();
                    int winners = 0;
                    for (int w = 0; w < kWriters; ++w) {
                        const std::string source = PLT_WideToUtf8(sources[w].c_str());
                        const std::string name = std::filesystem::path(source).filename().string();
                        if (placed[w]) {
                            ++winners;
                            // If two calls claimed success, the single target could match just one
                            // of their names, so this check fails as well as the count of winners.
                            EXPECT_EQ(vtest::ReadFileBytes(PLT_WideToUtf8(target.c_str())), name);
                        } else {
                            EXPECT_EQ(errors[w], copy ? DWORD{ERROR_FILE_EXISTS} : DWORD{ERROR_ALREADY_EXISTS});
                        }
                        // A source that was not placed is still there, as is a copied one.
                        if (!placed[w] || copy) {
                            EXPECT_EQ(vtest::ReadFileBytes(source), name);
                        }
                    }
                    // Counts rounds with no winner as well as those with more than one.
                    if (winners != 1) ++lost;
                }
            })) << "no seccomp filter here";
            EXPECT_EQ(lost, 0) << "rounds in which a file took the name another had taken";
            // With an empty keep list every name in the folder is returned, and rfind with
            // position 0 tests for a prefix: "race7" and "src3_5" pass, while a name starting with
            // a dot would fail.
            for (const std::string& name : Strays(dir.path(), {}))
                EXPECT_TRUE(name.rfind("race", 0) == 0 || name.rfind("src", 0) == 0) << name;
        }
    }
}

}  // namespace
