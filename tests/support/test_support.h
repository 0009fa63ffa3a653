// Small helpers shared by the test programs.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Defined in a ThreadSanitizer build: g++ says so with __SANITIZE_THREAD__,
// clang with __has_feature.
#if defined(__SANITIZE_THREAD__)
#define VTEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VTEST_TSAN 1
#endif
#endif

namespace vtest {

// A fresh, empty folder for one test, removed with everything in it when the
// object goes. Lives under TestTmpRoot().
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }      // no trailing '/'
    std::wstring wpath() const;                              // same, wide
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::wstring wfile(const std::wstring& name) const { return wpath() + L"/" + name; }

private:
    std::string path_;
};

// The folder that holds the test programs' temporary files.
std::string TestTmpRoot();

// The checked-in fixtures, "<source>/tests/fixtures/<area>" (no trailing
// '/'). Compiled in, so it holds whatever the working folder and however the
// compiler was handed the source paths (a compiler cache may make __FILE__
// relative).
std::string FixturesDir(const std::string& area);

// The text of a PDF file as pdftotext lays it out (pages separated by form
// feeds; "" without the tool), and its number of pages.
std::string PdfText(const std::string& pdf);
size_t PdfPageCount(const std::string& pdf);

// Whole file as bytes ("" when it cannot be read).
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Threads of this process now, and a wait (up to timeoutMs) until no more
// than `count` remain: for checking that fire-and-forget threads end.
int ThreadCount();
bool ThreadsBackTo(int count, int timeoutMs = 2000);

// Sets (or, with nullptr, removes) an environment variable for the life of
// the object, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// Gives the process the numeric locale `name` for the life of the object.
// On leaving, the calling thread goes back to following the process's
// locale (a function under test may have left it on a locale of its own,
// which no later setlocale would reach) before the old name is put back,
// so no decimal comma outlives the test that asked for it.
class ProcessNumericLocale {
public:
    explicit ProcessNumericLocale(const char* name);
    ~ProcessNumericLocale();
    ProcessNumericLocale(const ProcessNumericLocale&) = delete;
    ProcessNumericLocale& operator=(const ProcessNumericLocale&) = delete;
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// A pseudo-terminal pair: the program opens `path` (the slave) as its serial
// port, the test plays the instrument on `master`.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return master >= 0 && !path.empty(); }
    // Writes all bytes to the master side; false when it could not.
    bool Send(const std::string& bytes) const;
    // What the port sent, waiting up to timeoutMs for `want` bytes.
    std::string Receive(size_t want, int timeoutMs = 2000) const;
};

// Points the serial port table at test ptys: COM numbers map to the given
// device paths, and the machine's own ports (sysfs, /dev) are hidden behind
// empty folders under `tmp`, as is the per-user folder.
void MapComPorts(const TempDir& tmp, const std::vector<std::pair<int, std::string>>& ports);

// The inode of path, 0 when it does not exist: a node that was renamed over
// or replaced has another one. And whether path is a character device.
unsigned long long InodeOf(const std::string& path);
bool IsCharDevice(const std::string& path);

// Runs body in a child process that sees a small tmpfs of `bytes` mounted
// at the empty folder `mountPoint` (a private mount namespace, a user
// namespace as well when not root), for real full-disk and read-only cases.
// prepare, when given, runs first on the writable file system; readOnly then
// remounts it read-only before body runs. Returns body's result (0 for
// success by convention), or kNoSmallFs when the namespace or the mount is
// not allowed here.
constexpr int kNoSmallFs = 77;
int RunOnSmallFs(const std::string& mountPoint, size_t bytes, bool readOnly,
                 const std::function<int(const std::string&)>& prepare,
                 const std::function<int(const std::string&)>& body);

// A member of a shared folder's group at work while the program saves: from
// a thread of its own, every temporary file of a replacement that appears
// in `folder` (a name holding ".~") is at once moved aside and a link to
// `victim` put at its name, until the object goes. Links of its own that
// are still there when it goes are taken away: a save that finds its
// temporary file gone removes nothing, and the link may come after that.
class TemporaryLinkRacer {
public:
    TemporaryLinkRacer(const std::string& folder, const std::string& victim);
    ~TemporaryLinkRacer();
    TemporaryLinkRacer(const TemporaryLinkRacer&) = delete;
    TemporaryLinkRacer& operator=(const TemporaryLinkRacer&) = delete;
    // Links put in place so far.
    int swaps() const;

private:
    struct State;
    State* state_;
};

// Saves to `target` through `save` while links aim at a file elsewhere that
// no save may touch (its bytes, mode, inode and write time are compared):
// first a link planted at the target itself, which the save replaces with a
// file of its own (`saved` then tells whether the target holds what was
// saved), then `rounds` saves under a TemporaryLinkRacer on the target's
// folder, where a save may fail but nothing is written through a link. The
// other file holds victimBytes (a save that reads its target first reads it
// through the planted link).
void ExpectSavesNeverFollowLinks(const std::string& target, const std::function<bool()>& save,
                                 const std::function<bool()>& saved, const std::string& victimBytes = "not yours",
                                 int rounds = 60);

// Runs body in a child process whose files cannot grow past their first byte
// (a disk that fills while a file is written), or past limitBytes, and
// answers body's result (0 to 127), -1 when the child could not run or was
// ended by a signal.
int RunWithFilesThatCannotGrow(const std::function<int()>& body, unsigned long limitBytes = 1);

// A writer of a whole file at the path it is given: its result, 0 when saved.
using WholeFileWriter = std::function<int(const wchar_t* path)>;

// What every writer of a whole file holds to, `name` telling it in messages:
// onto /dev/full it answers an error; when the file cannot grow (a disk
// that fills while the file is written, shown by a file-size limit in a
// child process) it answers an error and the file it was to replace keeps
// its bytes; and ExpectSavesNeverFollowLinks holds for it, the saved file
// holding what the writer writes to a plain new file.
void ExpectWholeFileWriter(const std::string& name, const WholeFileWriter& write);

}  // namespace vtest
