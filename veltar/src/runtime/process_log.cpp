#include "runtime/process_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log_flusher.h"
#include "foundation/rotating_log.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"

namespace {

constexpr auto kFlushPeriod = std::chrono::milliseconds(5000);
constexpr auto kStopWait = std::chrono::milliseconds(5000);
// The size is looked at once every 300 lines.
constexpr uint32_t kSizeCheckLines = 300;
constexpr long long kRotateBytes = 500000000LL;
constexpr size_t kMaxPath = 259;
constexpr size_t kMaxValue = 2047;


RotatingLog NewFile() {
    RotatingLog file(kSizeCheckLines, kRotateBytes, false);
    file.SetHeader("Process log file\n\nNo.\tTime & date\tProcess\tSource\tName\tValue\n");
    return file;
}

struct LogState {
    // The process-log lock: flushing, the file and its path. Two flushes
    // never overlap.
    std::mutex lock;
    RotatingLog file = NewFile();

    // The queue has a lock of its own, so producers never wait for the disk.
    std::mutex queueLock;
    std::deque<std::string> queue;

    std::mutex lifeLock;  // start and stop
    LogFlusher flusher{kFlushPeriod};
};

LogState& Log() {
    // Never destroyed: producers on other threads may still log while static
    // objects go away at exit.
    static LogState* state = new LogState;
    return *state;
}

std::atomic<int> g_enabled{0};

uint32_t FlushLocked(LogState& s) {
    if (!s.file.Prepare()) return 0;
    std::deque<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(s.queueLock);
        if (s.queue.empty()) return 0;
        lines.swap(s.queue);
    }
    std::vector<const char*> texts;
    texts.reserve(lines.size());
    for (const std::string& line : lines) texts.push_back(line.c_str());
    if (s.file.Append(texts.data(), texts.size()) < 0) {
        // The disk did not take them all: keep every line for the next flush
        // instead of reporting lost lines as written. Lines queued meanwhile
        // go behind the ones taken out, as they came.
        std::lock_guard<std::mutex> hold(s.queueLock);
        for (auto& line : s.queue) lines.push_back(std::move(line));
        s.queue.swap(lines);
        return 0;
    }
    return static_cast<uint32_t>(lines.size());
}

// The flush thread's step: lines wait while logging is off, and lines the
// disk did not take are tried again a period later.
bool FlushFromThread() {
    if (g_enabled.load()) PLOG_Flush();
    return PLOG_QueuedCount() != 0;
}

}  // namespace

int PLOG_Start(const wchar_t* path, int enabled) {
    LogState& s = Log();
    const int hasPath = PLOG_SetFilePath(path);
    PLOG_SetEnabled(enabled);
    std::lock_guard<std::mutex> life(s.lifeLock);
    // Lines queued before the start have told the flusher already.
    if (!s.flusher.Running()) s.flusher.Start(FlushFromThread);
    return hasPath;
}

int PLOG_Stop() {
    LogState& s = Log();
    std::lock_guard<std::mutex> life(s.lifeLock);
    // A thread caught in a hanging write is left to end by itself.
    s.flusher.Stop(kStopWait);
    std::lock_guard<std::mutex> hold(s.lock);
    if (g_enabled.load()) FlushLocked(s);
    {
        std::lock_guard<std::mutex> q(s.queueLock);
        s.queue.clear();
    }
    s.file.Restart();
    return 1;
}

int PLOG_SetFilePath(const wchar_t* path) {
    if (!path || !*path) return 0;
    LogState& s = Log();
    std::lock_guard<std::mutex> hold(s.lock);
    s.file.SetPath(std::wstring(path, std::min(std::wcslen(path), kMaxPath)));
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
    {
        std::lock_guard<std::mutex> hold(s.queueLock);
        s.queue.push_back(std::move(line));
    }
    s.flusher.Notify();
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
