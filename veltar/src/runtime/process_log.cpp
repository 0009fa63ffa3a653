#include "runtime/process_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/clock.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"

namespace {

constexpr auto kWake = std::chrono::milliseconds(251);
constexpr double kFlushPeriodMs = 5000.0;
constexpr auto kStopWait = std::chrono::milliseconds(5000);
// The size is looked at once every 300 lines: at the first flush that starts
// at or past the next multiple of 300. Waiting for a flush that starts exactly
// on a multiple could skip the check for good (a producer that always queues
// lines in pairs never starts a flush on an odd multiple) and let the file
// grow until the disk is full.
constexpr uint32_t kSizeCheckLines = 300;
constexpr long long kRotateBytes = 500000000LL;
constexpr size_t kMaxPath = 259;
constexpr size_t kMaxValue = 2047;
// Rotated names left by an earlier run (whose numbering also began at 00)
// are skipped rather than overwritten; this bounds the search.
constexpr uint32_t kMaxRotationTries = 10000;

constexpr const char kHeader[] = "Process log file\n\nNo.\tTime & date\tProcess\tSource\tName\tValue\n";

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct FlushThread {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool done = false;
};

struct LogState {
    // The process-log lock: flushing, the file and its path. Two flushes
    // never overlap.
    std::mutex lock;
    std::wstring path;
    uint32_t lineNo = 0;  // 0 until the file is started in this run, then the next line's number
    uint32_t rotation = 0;
    uint32_t nextSizeCheck = kSizeCheckLines;

    // The queue has a lock of its own, so producers never wait for the disk.
    std::mutex queueLock;
    std::deque<std::string> queue;

    std::mutex lifeLock;  // start and stop
    std::shared_ptr<FlushThread> flusher;
};

LogState& Log() {
    // Never destroyed: producers on other threads may still log while static
    // objects go away at exit.
    static LogState* state = new LogState;
    return *state;
}

std::atomic<int> g_enabled{0};

bool StartFile(const std::wstring& path) {
    FilePtr f(PLT_wfopen(path.c_str(), L"wb"));
    if (!f) return false;
    const bool ok = std::fputs(kHeader, f.get()) >= 0;
    return std::fclose(f.release()) == 0 && ok;
}

// -1 when the file cannot be opened.
long long FileSize(const std::wstring& path) {
    FilePtr f(PLT_wfopen(path.c_str(), L"rb"));
    if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return -1;
    return static_cast<long long>(ftello(f.get()));
}

// "_NN" before the last dot of the file's own name, appended when it has
// none (a dot in a folder name does not count).
std::wstring RotatedName(const std::wstring& path, uint32_t number) {
    wchar_t tag[16];
    PLT_swprintf(tag, 16, L"_%02u", number);
    const size_t slash = path.find_last_of(L"/\\");
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return path + tag;
    return path.substr(0, dot) + tag + path.substr(dot);
}

// A full file moves to the next free numbered name and a new one starts. A
// file that cannot be renamed keeps growing rather than being cut.
void RotateLocked(LogState& s) {
    for (uint32_t tries = 0; tries < kMaxRotationTries; ++tries) {
        const std::wstring target = RotatedName(s.path, s.rotation);
        if (MoveFileW(s.path.c_str(), target.c_str())) {  // never replaces a file
            ++s.rotation;
            StartFile(s.path);
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return;
        ++s.rotation;
    }
}

uint32_t FlushLocked(LogState& s) {
    if (s.path.empty()) return 0;
    if (s.lineNo == 0) {
        // Numbering starts only once the file exists, so a file that cannot
        // be created now is created, with its header, by a later flush.
        if (!StartFile(s.path)) return 0;
        s.lineNo = 1;
    } else if (s.lineNo >= s.nextSizeCheck) {
        s.nextSizeCheck = (s.lineNo / kSizeCheckLines + 1) * kSizeCheckLines;
        if (FileSize(s.path) > kRotateBytes) RotateLocked(s);
    }

    std::deque<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(s.queueLock);
        if (s.queue.empty()) return 0;
        lines.swap(s.queue);
    }
    auto giveBack = [&s, &lines] {
        // Lines queued meanwhile go behind the ones taken out, as they came.
        std::lock_guard<std::mutex> hold(s.queueLock);
        for (auto& line : s.queue) lines.push_back(std::move(line));
        s.queue.swap(lines);
    };

    FilePtr f(PLT_wfopen(s.path.c_str(), L"ab"));
    if (!f) {
        giveBack();
        return 0;
    }
    const uint32_t firstNo = s.lineNo;
    bool ok = true;
    for (const std::string& line : lines) {
        if (PLT_fprintf(f.get(), "%lu\t", s.lineNo) < 0 || std::fputs(line.c_str(), f.get()) < 0) {
            ok = false;
            break;
        }
        ++s.lineNo;
    }
    if (std::fclose(f.release()) != 0) ok = false;
    if (!ok) {
        // The disk did not take them all: keep every line for the next flush
        // instead of reporting lost lines as written.
        s.lineNo = firstNo;
        giveBack();
        return 0;
    }
    return static_cast<uint32_t>(lines.size());
}

void FlushThreadMain(std::shared_ptr<FlushThread> t) {
    double lastFlush = CLK_NowMs();
    std::unique_lock<std::mutex> wait(t->lock);
    while (!t->wake.wait_for(wait, kWake, [&t] { return t->stop; })) {
        const double now = CLK_NowMs();
        if (now - lastFlush < kFlushPeriodMs) continue;
        lastFlush = now;
        if (!g_enabled.load()) continue;
        wait.unlock();
        PLOG_Flush();
        wait.lock();
    }
    t->done = true;
    t->wake.notify_all();
}

}  // namespace

int PLOG_Start(const wchar_t* path, int enabled) {
    LogState& s = Log();
    const int hasPath = PLOG_SetFilePath(path);
    PLOG_SetEnabled(enabled);
    std::lock_guard<std::mutex> life(s.lifeLock);
    if (!s.flusher) {
        auto t = std::make_shared<FlushThread>();
        t->thread = std::thread(FlushThreadMain, t);
        s.flusher = std::move(t);
    }
    return hasPath;
}

int PLOG_Stop() {
    LogState& s = Log();
    std::lock_guard<std::mutex> life(s.lifeLock);
    if (std::shared_ptr<FlushThread> t = std::move(s.flusher)) {
        bool ended;
        {
            std::unique_lock<std::mutex> wait(t->lock);
            t->stop = true;
            t->wake.notify_all();
            ended = t->wake.wait_for(wait, kStopWait, [&t] { return t->done; });
        }
        // A thread caught in a hanging write is left to end by itself; it
        // holds its own share of the state it uses.
        if (ended)
            t->thread.join();
        else
            t->thread.detach();
    }
    std::lock_guard<std::mutex> hold(s.lock);
    if (g_enabled.load()) FlushLocked(s);
    {
        std::lock_guard<std::mutex> q(s.queueLock);
        s.queue.clear();
    }
    s.lineNo = 0;
    s.rotation = 0;
    s.nextSizeCheck = kSizeCheckLines;
    return 1;
}

int PLOG_SetFilePath(const wchar_t* path) {
    if (!path || !*path) return 0;
    LogState& s = Log();
    std::lock_guard<std::mutex> hold(s.lock);
    s.path.assign(path, std::min(std::wcslen(path), kMaxPath));
    return 1;
}

int PLOG_SetEnabled(int flag) {
    g_enabled.store(flag ? 1 : 0);
    return g_enabled.load();
}

int PLOG_IsEnabled() { return g_enabled.load(); }

int PLOG_Configure(const wchar_t* path, int enabled) {
    const int taken = PLOG_SetFilePath(path);
    PLOG_SetEnabled(enabled);
    return taken;
}

int PLOG_QueueLine(const char* text) {
    if (!text) return 0;
    LogState& s = Log();
    std::string line(text);
    std::lock_guard<std::mutex> hold(s.queueLock);
    s.queue.push_back(std::move(line));
    return 1;
}

void PLOG_AddLine(const wchar_t* process, const wchar_t* source, const wchar_t* name, const wchar_t* value) {
    if (!g_enabled.load()) return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    // Wide texts reach the file as UTF-8; tabs and line feeds inside the
    // value are kept as they are.
    const std::string line =
        PLT_FormatA("%02d:%02d:%02d.%03d %02d.%02d.%04d\t%ls\t%ls\t%ls\t%ls\n", int(t.wHour), int(t.wMinute),
                    int(t.wSecond), int(t.wMilliseconds), int(t.wDay), int(t.wMonth), int(t.wYear),
                    process ? process : L"internal", source ? source : L"VELTAR", name ? name : L"???",
                    value ? value : L"---");
    PLOG_QueueLine(line.c_str());
}

void PLOG_Printf(const wchar_t* process, const wchar_t* source, const wchar_t* name, const wchar_t* format, ...) {
    if (!g_enabled.load()) return;
    if (!format) {
        PLOG_AddLine(process, source, name, nullptr);
        return;
    }
    wchar_t value[kMaxValue + 1];
    va_list args;
    va_start(args, format);
    PLT_vswprintf(value, kMaxValue + 1, format, args);  // cut and terminated when longer
    va_end(args);
    PLOG_AddLine(process, source, name, value);
}

uint32_t PLOG_Flush() {
    LogState& s = Log();
    std::lock_guard<std::mutex> hold(s.lock);
    return FlushLocked(s);
}

uint32_t PLOG_QueuedCount() {
    LogState& s = Log();
    std::lock_guard<std::mutex> hold(s.queueLock);
    return static_cast<uint32_t>(s.queue.size());
}
