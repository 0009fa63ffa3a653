#include "model/audit_trail.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dates.h"
#include "foundation/item_list.h"
#include "foundation/log_flusher.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "runtime/process_log.h"
#include "runtime/settings.h"

namespace {

constexpr auto kFlushPeriod = std::chrono::milliseconds(5000);
constexpr auto kStopWait = std::chrono::milliseconds(5000);
// The close, which no window waits for any more, gives a station that holds
// the trail's file for its own write this long before the entries go to
// stderr.
constexpr auto kCloseLockWait = std::chrono::milliseconds(2000);
// Flushes in a row that leave entries waiting before the user is told.
constexpr uint32_t kFaultFlushes = 3;
constexpr size_t kMaxPath = 259;
constexpr size_t kMaxPcUser = 256;
constexpr size_t kMaxPcName = 15;
constexpr int kTextCount = 6;

constexpr const char kFileHeader[] =
    "Audit trail text file v1.0\n"
    "\n"
    "Id;Date & time;Operation;Area;MStatus;Station;Severity"
    ";Username;PC_user;PC_name;Source;Description_en;Description"
    ";Len;Crc\n";

struct TrailState {
    // Start and stop; never held while logging.
    std::mutex life;
    bool started = false;
    // Loggers only notify it.
    LogFlusher flusher{kFlushPeriod};

    // The audit critical section: creating and writing the file, its path,
    // and swapping the queue out at the close.
    std::mutex file;
    std::wstring path;

    // Read once at start, copied into every entry.
    std::mutex names;
    std::wstring pcUser;
    std::wstring pcName;

    // Advanced under the queue's own lock, so that ids, time stamps and the
    // order of the lines in the file always agree.
    uint32_t nextId = 0;

    // Lines the periodic flush wrote that the disk may not hold yet (under
    // the file lock).
    bool unsynced = false;

    // Under the file lock: flushes in a row that left entries waiting,
    // whether the process log has heard that another station holds the
    // file, and whether the user is to hear of this fault already.
    uint32_t failedFlushes = 0;
    bool busyLogged = false;
    bool faultRaised = false;
};

TrailState g_trail;

// Loggers hold the guard shared, so the queue cannot be freed under an
// append. The pointer changes only under both the guard and the file lock,
// so the flush may read it under the file lock alone.
std::shared_mutex g_queueGuard;
ItemList* g_queue = nullptr;

// For the app, which asks without waiting for a flush: what the last flush
// left (AUDFILE_) and a lasting fault not told yet (0: none).
std::atomic<int> g_fileState{AUDFILE_WRITTEN};
std::atomic<int> g_faultToTell{0};

std::atomic<int> g_localized{0};
std::atomic<AUD_RunStateProc> g_runState{nullptr};

struct StrBufWFree {
    void operator()(StrBufW* b) const { UTL_FreeStrBufW(b); }
};
using StrBufWPtr = std::unique_ptr<StrBufW, StrBufWFree>;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

const wchar_t* DefaultSource(uint32_t area, wchar_t (&number)[16]) {
    switch (area) {
    case AUDAREA_NONE: return L"---";
    case AUDAREA_SYSTEM: return L"System";
    case AUDAREA_DEVICE: return L"Device";
    default: PLT_swprintf(number, 16, L"%u", area); return number;
    }
}

// Every entry must stay one line: control characters (line breaks, tabs)
// become spaces. Anything else is the regulated wording and stays as it is.
void CleanText(wchar_t* text) {
    for (; *text; ++text)
        if (*text >= 1 && *text <= 31) *text = L' ';
}

// A text column as CSV: a text holding the separator or a quote is quoted
// with its quotes doubled, so the line keeps its fifteen columns and a CSV
// reader gets the text back exactly.
std::wstring Column(const wchar_t* text) {
    if (!std::wcspbrk(text, L";\"")) return text;
    std::wstring quoted = L"\"";
    for (; *text; ++text) {
        if (*text == L'"') quoted += L'"';
        quoted += *text;
    }
    quoted += L'"';
    return quoted;
}

// One line of the file, ending with a line feed (written as CR LF).
std::string FormatLine(const AuditEntry& e) {
    const SYSTEMTIME& s = e.time.time;
    return PLT_FormatA("%lu;%02d.%02d.%04d %02d:%02d:%02d %s;%u;%u;%u;%u;%u;%S;%S;%S;%S;%S;%S;%u;%u\n",
                       e.id, int(s.wDay), int(s.wMonth), int(s.wYear), int(s.wHour), int(s.wMinute),
                       int(s.wSecond), UTL_ZoneText(e.time).c_str(), e.operation, e.area, e.runState, e.station, e.severity,
                       Column(e.username).c_str(), Column(e.pcUser).c_str(), Column(e.pcName).c_str(),
                       Column(e.source).c_str(), Column(e.descriptionEn).c_str(), Column(e.description).c_str(),
                       e.len, e.crc);
}

// The trail file of a day is shared: every station started from one program
// folder writes into it (its name holds the global default station, which
// the "-i" option does not change). A flush therefore writes only under the
// file's own lock, which every station's flush takes: its lines go in whole
// at the end, after a torn line a crash may have left, and a failed write is
// cut off again without touching lines of another station, which cannot be
// appending meanwhile. A station that holds the lock (for its own write, or
// stopped while it held it: in a debugger, on a dead share) is not waited
// for: the entries stay queued for the next flush. The kernel drops a dead
// station's lock. Where the file system has no such locks, there is no
// holder to wait for; a failed write is then left as it is rather than
// cutting another station's lines.
// whole-file: the shared trail file opened to be locked and cut back after a failed append (created empty when missing)
class TrailFileLock {
public:
    enum Result { kHeld, kBusy, kNoLocks, kNotOpened };

    // Opens (creating it empty when needed) and locks the file, without
    // waiting. Opened for appending, as an append-only file (the usual
    // hardening of an audit file) allows; for writing, as cutting it back
    // needs; and for reading where the file allows it, to look at its last
    // byte.
    Result Take(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno == EACCES) fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return kNotOpened;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return kHeld;
            }
            if (errno == EWOULDBLOCK) return kBusy;
            if (errno != EINTR) return kNoLocks;
        }
    }
    ~TrailFileLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    // The file's size, or -1.
    off_t Size() const {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
    }
    // Whether the file ends inside a line (a writer died in the middle of
    // one). A file this station may not read is taken to end with a line.
    bool EndsInsideALine(off_t size) const {
        char last = '\n';
        return size > 0 && ::pread(fd_, &last, 1, size - 1) == 1 && last != '\n';
    }
    // Puts what was written to the file on the disk (a sync covers the
    // file, whichever descriptor wrote). A file system that cannot sync
    // counts as synced.
    bool Sync() const { return ::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS; }
    // Cuts the file back to size; only while the lock is held. False when
    // the file refuses it (append-only) or cannot be cut.
    bool CutBackTo(off_t size) const { return held_ && ::ftruncate(fd_, size) == 0; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// A flush that had something to write: what became of it, for the callers
// and for the user. A fault is told to the process log at once when another
// station holds the file, and to the app (AUD_TakeFileFault) once it has
// lasted a few flushes; a flush that writes again ends it.
void Record(int state, const std::wstring& path) {
    if (state == AUDFILE_WRITTEN) {
        g_trail.failedFlushes = 0;
        g_trail.busyLogged = false;
        g_trail.faultRaised = false;
        g_faultToTell.store(0);
    } else {
        if (state == AUDFILE_BUSY && !g_trail.busyLogged) {
            g_trail.busyLogged = true;
            PLOG_Printf(L"audit trail", L"VELTAR", L"trail file held by another station", L"%s (the entries wait)",
                        path.c_str());
        }
        if (++g_trail.failedFlushes >= kFaultFlushes && !g_trail.faultRaised) {
            g_trail.faultRaised = true;
            g_faultToTell.store(state);
        }
    }
    g_fileState.store(state);
}

// Writes the queued entries (the header first into an empty file, also
// when nothing is queued). durable: the file is synced afterwards (also for
// lines an earlier flush left unsynced), so that a result the caller writes
// next cannot reach the disk before them. Never waits for another station:
// when it holds the file, the entries stay queued and the result says so.
struct FlushResult {
    uint32_t written = 0;
    int state = AUDFILE_WRITTEN;
};

// whole-file: appends entries to the trail
FlushResult FlushLocked(bool durable) {
    FlushResult result;
    ItemList* queue = g_queue;
    const std::wstring& path = g_trail.path;
    if (!queue || path.empty()) return result;
    const bool queued = LST_Count(queue) != 0;
    // A flush that had nothing to write has found no fault either.
    auto fail = [&](int state) {
        result.state = state;
        if (queued) Record(state, path);
        return result;
    };
    std::string utf8Path;
    if (!PLT_PathToUtf8(path.c_str(), utf8Path)) return fail(AUDFILE_FAILED);
    TrailFileLock file;
    const TrailFileLock::Result lock = file.Take(utf8Path);
    if (lock == TrailFileLock::kNotOpened) return fail(AUDFILE_FAILED);
    // What earlier flushes wrote goes on the disk even while another station
    // holds the lock: a sync changes nothing in the file.
    if (durable && g_trail.unsynced && file.Sync()) g_trail.unsynced = false;
    if (lock == TrailFileLock::kBusy) return fail(AUDFILE_BUSY);
    const off_t before = file.Size();
    if (before < 0) return fail(AUDFILE_FAILED);

    // Exactly the entries queued now: appends that come meanwhile wait for
    // the next flush. Only the flush removes entries, under the file lock,
    // so the blocks stay valid after the queue's lock is left.
    std::vector<const AuditEntry*> entries;
    // Where each entry's line ends in the file, counted from before (the
    // file has a CR before each LF of the text).
    std::vector<size_t> ends;
    std::string text;
    try {
        {
            // Held by its holder: running out of memory here must not leave
            // every logger of the program waiting for the queue.
            ItemListHold hold(queue);
            entries.reserve(queue->count);
            for (ItemNode* node = queue->first; node && entries.size() < queue->count; node = node->next)
                entries.push_back(static_cast<const AuditEntry*>(node->data));
        }
        ends.reserve(entries.size());
        if (before == 0) text = kFileHeader;
        // One character rather than a literal: g++ 12's optimiser takes the
        // literal's assignment here for a copy beyond any object's size.
        else if (!entries.empty() && file.EndsInsideALine(before)) text.assign(1, '\n');
        size_t lines = std::count(text.begin(), text.end(), '\n');
        for (const AuditEntry* e : entries) {
            if (e) {
                text += FormatLine(*e);
                ++lines;
            }
            ends.push_back(text.size() + lines);
        }
    } catch (const std::bad_alloc&) {
        return fail(AUDFILE_FAILED);  // the entries stay queued
    }
    if (text.empty()) return result;

    FilePtr f(PLT_wfopen(path.c_str(), L"a"));
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
    ok = f && std::fclose(f.release()) == 0 && ok;
    if (ok && durable) ok = file.Sync();
    size_t taken = entries.size();
    if (!ok) {
        // Disk full or an I/O error: what got through is cut off again, so
        // that the retry neither repeats lines nor leaves a torn one, and
        // every entry stays queued. A header that did not get through whole
        // is written again by the next flush. A file that refuses the cut
        // (append-only) keeps what it took: the entries whose lines are
        // whole in it are not written again, the next flush starts the
        // others on a line of their own. Without the lock what follows
        // before may be another station's, and every entry stays queued.
        taken = 0;
        if (lock == TrailFileLock::kHeld && !file.CutBackTo(before)) {
            const off_t after = file.Size();
            while (after > before && taken < ends.size() && ends[taken] <= size_t(after - before)) ++taken;
            if (taken != 0) g_trail.unsynced = true;
        }
        result.state = AUDFILE_FAILED;
    }
    if (!entries.empty()) Record(result.state, path);
    if (ok && !durable) g_trail.unsynced = true;
    for (size_t i = 0; i < taken; ++i) {
        if (entries[i]) ++result.written;
        LST_RemoveFirst(queue);
    }
    return result;
}

// The flush thread's step: entries the file did not take are tried again
// a period later. It leaves the syncing to the disk's own pace; a caller
// that is about to write a durable result asks for it (AUD_Flush).
bool FlushFromThread() {
    {
        std::lock_guard<std::mutex> hold(g_trail.file);
        FlushLocked(false);
    }
    std::shared_lock<std::shared_mutex> guard(g_queueGuard);
    return g_queue && LST_Count(g_queue) != 0;
}

// Entries still queued when the trail stops cannot wait for another flush;
// they go to stderr in the file's own line format so that they can be
// recovered from the program's console or journal.
void ReportUnwritten(ItemList* queue, const std::wstring& path) {
    const uint32_t count = LST_Count(queue);
    if (count == 0) return;
    const std::string where = PLT_WideToUtf8(path.c_str());
    PLT_fprintf(stderr, "Audit trail: %lu entries could not be written to \"%s\":\n", count,
                where.empty() ? "(no file)" : where.c_str());
    for (ItemNode* node = queue->first; node; node = node->next) {
        if (!node->data) continue;
        try {
            const std::string line = FormatLine(*static_cast<const AuditEntry*>(node->data));
            std::fwrite(line.data(), 1, line.size(), stderr);
        } catch (const std::bad_alloc&) {
            PLT_fprintf(stderr, "%lu;(entry text lost: out of memory)\n",
                        static_cast<const AuditEntry*>(node->data)->id);
        }
    }
    std::fflush(stderr);
}

// The English and translated text of a format. translated is left empty
// when the format has no translation (or the translation does not format):
// the description is then the English text itself.
bool FormatBoth(const wchar_t* formatEn, va_list args, StrBufWPtr& english, StrBufWPtr& translated) {
    english.reset(UTL_CreateStrBufW(L""));
    if (!english) return false;
    va_list ap;
    va_copy(ap, args);
    const int rc = UTL_VPrintfStrBufW(english.get(), formatEn, ap);
    va_end(ap);
    if (rc != 0) return false;
    const wchar_t* formatTr = TR_GetTextW(formatEn);
    if (formatTr && formatTr != formatEn && std::wcscmp(formatTr, formatEn) != 0) {
        translated.reset(UTL_CreateStrBufW(L""));
        if (translated) {
            va_copy(ap, args);
            const int tr = UTL_VPrintfStrBufW(translated.get(), formatTr, ap);
            va_end(ap);
            // A catalogue fault must not cost the entry.
            if (tr != 0) translated.reset();
        }
    }
    return true;
}

// Severity and default caption by the box's icon. MB_ICONWARNING (0x30)
// contains the bit of MB_ICONERROR (0x10), so the two bits are read together.
void BoxKind(uint32_t type, uint32_t& severity, const wchar_t*& caption) {
    switch (type & 0x30u) {
    case MB_ICONERROR: severity = AUDSEV_ERROR; caption = L"Error"; break;
    case MB_ICONQUESTION:
    case MB_ICONWARNING: severity = AUDSEV_WARNING; caption = L"Warning"; break;
    default: severity = AUDSEV_MESSAGE; caption = L"Message"; break;
    }
}

// AUD_AddEntry: completes the entry and queues it.
int AddEntry(uint32_t operation, uint32_t area, uint32_t severity, const wchar_t* source, const wchar_t* textEn,
             const wchar_t* text) {
    std::shared_lock<std::shared_mutex> guard(g_queueGuard);
    ItemList* queue = g_queue;
    if (!queue) return 0;

    AuditEntry e{};
    e.operation = operation;
    e.area = area;
    e.severity = severity;
    wchar_t number[16];
    e.source = source ? source : DefaultSource(area, number);
    e.username = L"";
    e.descriptionEn = textEn ? textEn : L"";
    if (!text && textEn) {
        text = TR_GetTextW(textEn);
        // A catalogue entry that repeats the English text is no translation.
        if (text && text != textEn && std::wcscmp(text, textEn) == 0) text = textEn;
    }
    e.description = text ? (text == textEn ? e.descriptionEn : text) : L"";
    if (const ProgramSettings* settings = SET_GetCurrent()) e.station = settings->Default;
    if (AUD_RunStateProc proc = g_runState.load()) e.runState = proc();

    std::wstring user, name;
    try {
        std::lock_guard<std::mutex> hold(g_trail.names);
        user = g_trail.pcUser;
        name = g_trail.pcName;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    e.pcUser = user.c_str();
    e.pcName = name.c_str();

    int ok = 0;
    {
        ItemListHold hold(queue);
        e.id = g_trail.nextId++;
        UTL_GetLocalTimeTz(&e.time);
        ok = LST_Append(queue, &e);
        // The list keeps a node even when the copy failed; such an entry is
        // lost, and the caller must hear of it. Its id stays used, so the gap
        // in the file shows where it was.
        if (ok && (!queue->last || !queue->last->data)) {
            LST_RemoveLast(queue);
            ok = 0;
        }
    }
    if (ok) g_trail.flusher.Notify();
    return ok;
}

}  // namespace

// ---- Start and stop -----------------------------------------------------------

int AUD_Init(const wchar_t* path) {
    std::lock_guard<std::mutex> life(g_trail.life);
    if (g_trail.started) return AUD_SetFilePath(path);

    if (ItemList* queue = LST_Create(AUD_EntryItemProc)) {
        {
            std::lock_guard<std::mutex> file(g_trail.file);
            std::unique_lock<std::shared_mutex> guard(g_queueGuard);
            g_queue = queue;
            g_trail.nextId = 0;
            g_trail.failedFlushes = 0;
            g_trail.busyLogged = false;
            g_trail.faultRaised = false;
            g_fileState.store(AUDFILE_WRITTEN);
            g_faultToTell.store(0);
        }
        g_trail.flusher.Start(FlushFromThread);
        g_trail.started = true;
    }
    const int stored = AUD_SetFilePath(path);
    const int user = AUD_ReadPcUser();
    const int name = AUD_ReadPcName();
    return stored && user && name ? 1 : 0;
}

int AUD_Close() {
    std::lock_guard<std::mutex> life(g_trail.life);
    if (!g_trail.started) return 0;
    g_trail.flusher.Stop(kStopWait);
    {
        std::lock_guard<std::mutex> file(g_trail.file);
        // Another station's write ends within moments; one that holds the
        // file for longer leaves the entries to stderr below.
        const auto until = std::chrono::steady_clock::now() + kCloseLockWait;
        while (FlushLocked(true).state == AUDFILE_BUSY && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ItemList* queue = nullptr;
        {
            std::unique_lock<std::shared_mutex> guard(g_queueGuard);
            queue = g_queue;
            g_queue = nullptr;
        }
        if (queue) {
            ReportUnwritten(queue, g_trail.path);
            // A flush thread that did not end in time may still be about to
            // look at the queue; it then finds none.
            LST_Destroy(queue);
        }
    }
    g_trail.started = false;
    return 1;
}

int AUD_SetFilePath(const wchar_t* path) {
    if (!path || !*path) return 0;
    std::lock_guard<std::mutex> hold(g_trail.file);
    g_trail.path.assign(path, std::min(std::wcslen(path), kMaxPath));
    return 1;
}

int AUD_MakeFilePath(wchar_t* buffer, size_t size, const wchar_t* folder, uint32_t station, const SYSTEMTIME* date) {
    if (!buffer || size == 0 || !folder) return -1;
    LocalTimeTz now{};
    if (!date) {
        UTL_GetLocalTimeTz(&now);
        date = &now.time;
    }
    const size_t n = std::wcslen(folder);
    const bool separated = n == 0 || folder[n - 1] == L'/' || folder[n - 1] == L'\\';
    return PLT_swprintf(buffer, size, L"%s%s%luaudit_%04u%02u%02u.csv", folder, separated ? L"" : L"/", station,
                        unsigned(date->wYear), unsigned(date->wMonth), unsigned(date->wDay));
}

void AUD_SetLocalizedFlag(int flag) { g_localized.store(flag); }

int AUD_GetLocalizedFlag() { return g_localized.load(); }

AUD_RunStateProc AUD_SetRunStateProc(AUD_RunStateProc proc) { return g_runState.exchange(proc); }

// ---- Logging ----------------------------------------------------------------

int AUD_Log(uint32_t area, uint32_t operation, uint32_t severity, const wchar_t* source, const wchar_t* textEn,
            const wchar_t* text) {
    return AddEntry(operation, area, severity, source, textEn, text);
}

int AUD_LogF(uint32_t area, uint32_t operation, uint32_t severity, const wchar_t* source, const wchar_t* formatEn,
             ...) {
    va_list ap;
    va_start(ap, formatEn);
    const int r = AUD_LogV(area, operation, severity, source, formatEn, ap);
    va_end(ap);
    return r;
}

int AUD_LogV(uint32_t area, uint32_t operation, uint32_t severity, const wchar_t* source, const wchar_t* formatEn,
             va_list args) {
    if (!formatEn) return AddEntry(operation, area, severity, source, L"", nullptr);
    StrBufWPtr english, translated;
    if (!FormatBoth(formatEn, args, english, translated)) return 0;
    const wchar_t* en = UTL_GetStrBufTextW(english.get());
    return AddEntry(operation, area, severity, source, en, translated ? UTL_GetStrBufTextW(translated.get()) : en);
}

uint32_t AUD_Flush() {
    std::lock_guard<std::mutex> hold(g_trail.file);
    return FlushLocked(true).written;
}

int AUD_GetFileState(uint32_t* queued) {
    if (queued) {
        std::shared_lock<std::shared_mutex> guard(g_queueGuard);
        *queued = g_queue ? LST_Count(g_queue) : 0;
    }
    return g_fileState.load();
}

int AUD_TakeFileFault() { return g_faultToTell.exchange(0); }

// ---- Message boxes -------------------------------------------------------------

int AUD_MessageBox(HWND window, const wchar_t* textEn, const wchar_t* caption, uint32_t type) {
    uint32_t severity;
    const wchar_t* defaultCaption;
    BoxKind(type, severity, defaultCaption);
    if (!textEn) textEn = L"";
    AddEntry(AUDOP_MESSAGE, AUDAREA_SYSTEM, severity, nullptr, textEn, nullptr);
    const wchar_t* shown = TR_GetTextW(textEn);
    if (!caption) caption = defaultCaption;
    const wchar_t* title = TR_GetTextW(caption);
    return MessageBoxW(window, shown ? shown : textEn, title ? title : caption, type);
}

int AUD_MessageBoxF(HWND window, const wchar_t* formatEn, const wchar_t* caption, const wchar_t* source,
                    uint32_t type, ...) {
    va_list ap;
    va_start(ap, type);
    const int r = AUD_MessageBoxV(window, formatEn, caption, source, type, ap);
    va_end(ap);
    return r;
}

int AUD_MessageBoxV(HWND window, const wchar_t* formatEn, const wchar_t* caption, const wchar_t* source,
                    uint32_t type, va_list args) {
    uint32_t severity;
    const wchar_t* defaultCaption;
    BoxKind(type, severity, defaultCaption);
    if (!formatEn) formatEn = L"";
    StrBufWPtr english, translated;
    if (!FormatBoth(formatEn, args, english, translated)) return 0;
    const wchar_t* en = UTL_GetStrBufTextW(english.get());
    const wchar_t* shown = translated ? UTL_GetStrBufTextW(translated.get()) : en;
    AddEntry(AUDOP_MESSAGE, AUDAREA_SYSTEM, severity, source ? source : L"System", en, shown);
    if (!caption) caption = defaultCaption;
    const wchar_t* title = TR_GetTextW(caption);
    return MessageBoxW(window, shown, title ? title : caption, type);
}

// ---- The queue's items -----------------------------------------------------------

int AUD_EntryItemProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    auto* entry = static_cast<AuditEntry*>(*slot);
    switch (op) {
    case LSTOP_CREATE: {
        const auto* from = static_cast<const AuditEntry*>(arg);
        if (!from) {
            *slot = nullptr;
            return 1;
        }
        const wchar_t* texts[kTextCount] = {
            from->username, from->source, from->pcUser, from->pcName, from->descriptionEn,
            // The description that is the English text itself is kept empty.
            from->description == from->descriptionEn ? nullptr : from->description};
        size_t lengths[kTextCount];
        size_t chars = 0;
        for (int i = 0; i < kTextCount; ++i) {
            if (!texts[i]) texts[i] = L"";
            lengths[i] = std::wcslen(texts[i]);
            chars += lengths[i] + 1;
        }
        auto* copy = static_cast<AuditEntry*>(std::malloc(sizeof(AuditEntry) + chars * sizeof(wchar_t)));
        if (!copy) {
            *slot = nullptr;
            return 0;
        }
        *copy = *from;
        auto* at = reinterpret_cast<wchar_t*>(copy + 1);
        wchar_t* packed[kTextCount];
        for (int i = 0; i < kTextCount; ++i) {
            packed[i] = at;
            std::wmemcpy(at, texts[i], lengths[i] + 1);
            CleanText(at);
            at += lengths[i] + 1;
        }
        copy->username = packed[0];
        copy->source = packed[1];
        copy->pcUser = packed[2];
        copy->pcName = packed[3];
        copy->descriptionEn = packed[4];
        copy->description = packed[5];
        copy->len = 0;
        for (size_t n : lengths) copy->len += static_cast<uint32_t>(n);
        copy->len += kTextCount;
        *slot = copy;
        return 1;
    }
    case LSTOP_FREE:
        std::free(entry);
        *slot = nullptr;
        return 1;
    case LSTOP_PRINT: {
        if (!arg) return 0;
        auto* f = static_cast<FILE*>(arg);
        if (!entry) {
            PLT_fprintf(f, "(null)");
            return 1;
        }
        const SYSTEMTIME& s = entry->time.time;
        PLT_fprintf(f, "%lu,%02d.%02d.%04d %02d:%02d:%02d %s", entry->id, int(s.wDay), int(s.wMonth), int(s.wYear),
                    int(s.wHour), int(s.wMinute), int(s.wSecond), UTL_ZoneText(entry->time).c_str());
        PLT_fprintf(f, ",oper=%u,area=%u,mstat=%u,%u.,sev=%u", entry->operation, entry->area, entry->runState,
                    entry->station, entry->severity);
        for (const wchar_t* t : {entry->username, entry->pcUser, entry->pcName, entry->source,
                                 entry->descriptionEn, entry->description})
            PLT_fprintf(f, ",%S", t);
        return 1;
    }
    case LSTOP_COMPARE:
    default:
        return 0;
    }
}

// ---- PC user and computer name ----------------------------------------------------

int AUD_ReadPcUser() {
    std::wstring name;
    bool ok = false;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 1024);
    for (;;) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        const int rc = getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == 0 && found && found->pw_name && *found->pw_name) {
            name = PLT_Utf8ToWide(found->pw_name);
            if (name.size() > kMaxPcUser) name.resize(kMaxPcUser);
            ok = true;
        }
        break;
    }
    {
        std::lock_guard<std::mutex> hold(g_trail.names);
        g_trail.pcUser = name;
    }
    if (!ok) AddEntry(AUDOP_MESSAGE, AUDAREA_SYSTEM, AUDSEV_ERROR, L"Audit trail", L"PC user name failed to read!",
                      nullptr);
    return ok ? 1 : 0;
}

int AUD_ReadPcName() {
    std::wstring name;
    char host[256] = {};
    bool ok = false;
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
        // Only the host's own label: the column holds a short computer name.
        if (char* dot = std::strchr(host, '.')) *dot = 0;
        name = PLT_Utf8ToWide(host);
        if (name.size() > kMaxPcName) name.resize(kMaxPcName);
        ok = !name.empty();
    }
    {
        std::lock_guard<std::mutex> hold(g_trail.names);
        g_trail.pcName = name;
    }
    if (!ok) AddEntry(AUDOP_MESSAGE, AUDAREA_SYSTEM, AUDSEV_ERROR, L"Audit trail",
                      L"PC computer name failed to read!", nullptr);
    return ok ? 1 : 0;
}
