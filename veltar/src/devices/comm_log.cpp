#include "devices/comm_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/sockets.h"
#include "foundation/item_list.h"
#include "foundation/log_flusher.h"
#include "foundation/rotating_log.h"
#include "foundation/str_buf.h"
#include "foundation/str_util.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"

namespace {

constexpr auto kFlushPeriod = std::chrono::milliseconds(5000);
constexpr auto kStopWait = std::chrono::milliseconds(5000);
// The size is looked at once every 333 lines.
constexpr uint32_t kSizeCheckLines = 333;
constexpr long long kRotateBytes = 500000000LL;
constexpr size_t kMaxFileName = 259;
constexpr int kPortChars = 64;

constexpr const char kHeader[] = "Communication log file";
constexpr const char kColumns[] = "no.\terror\ttime & date\tport\toper\tsend command\tresponse\n";

struct LogState {
    // The log lock: flushing, the file and its name.
    std::mutex lock;
    RotatingLog file{kSizeCheckLines, kRotateBytes, true};
    std::string creator;
    // Started and stopped under the log lock; producers only notify it.
    LogFlusher flusher{kFlushPeriod};
    bool started = false;
};

LogState g_log;
std::atomic<int> g_enabled{0};

// The queue pointer lives from COM_Startup to COM_Shutdown. Appending threads
// hold the guard shared, so the queue cannot be freed under an append; the
// flush reads the pointer under the log lock, which every change also holds.
std::shared_mutex g_queueGuard;
ItemList* g_queue = nullptr;

struct StrBufFree {
    void operator()(StrBufA* b) const { UTL_FreeStrBufA(b); }
};
using StrBufPtr = std::unique_ptr<StrBufA, StrBufFree>;

// Appends the bytes in the link's log style. 0, or -1 when out of memory.
int AppendBytes(StrBufA* buf, const void* bytes, uint32_t n, int style) {
    if (!bytes || n == 0) return 0;
    char* text = nullptr;
    const int count = n > uint32_t(INT32_MAX) ? INT32_MAX : int(n);
    const int rc = style == COMLOG_TEXT ? UTL_EscapeC(bytes, count, &text) : UTL_EncodeHex(bytes, count, &text);
    if (rc || !text) return -1;
    // Appended as the bytes stand: bytes from 128 up reach the file unchanged.
    const int r = UTL_AppendStrBufA(buf, text, -1);
    std::free(text);
    return r;
}

int AppendPort(StrBufA* buf, const CommLink* link) {
    if (link->type == COML_TCP) return UTL_PrintfStrBufA(buf, "%.*ls:%d\t", kPortChars, link->host, int(link->port));
    if (link->type == COML_USERID) return UTL_PrintfStrBufA(buf, "%.*ls\t", kPortChars, link->userId);
    return UTL_PrintfStrBufA(buf, "COM%d/%d\t", int(link->comPort), int(link->baud));
}

// What a new file begins with.
std::string Header(const std::string& creator) {
    std::string h = kHeader;
    if (!creator.empty()) h += " created by " + creator;
    return h + "\n\n" + kColumns;
}

uint32_t FlushLocked() {
    ItemList* queue = g_queue;
    if (!queue) return 0;
    g_log.file.SetHeader(Header(g_log.creator));
    if (!g_log.file.Prepare()) return 0;

    // Exactly the lines queued now; appends that come meanwhile wait for the
    // next flush. Only the flush removes lines, and it runs under the log
    // lock, so the texts stay valid after the queue's lock is left. A line
    // whose copy failed (null) is dropped unnumbered.
    std::vector<const char*> lines;
    {
        // Held by its holder: a list that cannot be had leaves the queue free.
        ItemListHold hold(queue);
        lines.reserve(queue->count);
        for (ItemNode* node = queue->first; node && lines.size() < queue->count; node = node->next)
            lines.push_back(static_cast<const char*>(node->data));
    }

    // A file that did not take them all (disk full, I/O error) keeps every
    // line for the next flush rather than report lost lines as written.
    const long written = g_log.file.Append(lines.data(), lines.size());
    if (written < 0) return 0;
    for (size_t i = 0; i < lines.size(); ++i) LST_RemoveFirst(queue);
    return static_cast<uint32_t>(written);
}

// The flush thread's step: lines wait while logging is off, and lines the
// disk did not take are tried again a period later.
bool FlushFromThread() {
    if (g_enabled.load()) COM_FlushLog();
    std::shared_lock<std::shared_mutex> guard(g_queueGuard);
    return g_queue && LST_Count(g_queue) != 0;
}

// ---- Trace ------------------------------------------------------------------

std::mutex g_traceLock;
ItemList* g_trace = nullptr;
std::atomic<int> g_traceOn{0};
uint32_t g_traceNumber = 0;

void FreeTraceEntry(CommTraceEntry* e) {
    if (!e) return;
    std::free(e->data);
    std::free(e);
}

// The list owns the entries that COM_TraceAdd builds; it copies nothing.
int TraceItemProc(void** slot, int op, void*) {
    if (!slot) return 1;
    if (op == LSTOP_FREE) {
        FreeTraceEntry(static_cast<CommTraceEntry*>(*slot));
        *slot = nullptr;
    }
    return 1;
}

}  // namespace

int COM_Startup() {
    {
        std::lock_guard<std::mutex> hold(g_log.lock);
        if (!g_log.started) {
            if (ItemList* queue = LST_Create(LST_StringItemProc)) {
                {
                    std::unique_lock<std::shared_mutex> guard(g_queueGuard);
                    g_queue = queue;
                }
                g_log.flusher.Start(FlushFromThread);
                g_log.started = true;
            }
        }
    }
    // The socket library is started once for the program, beside the log.
    return COM_WsaStartup();
}

int COM_Shutdown() {
    {
        std::lock_guard<std::mutex> hold(g_log.lock);
        if (!g_log.started) return 1;
    }
    // Not under the log lock: the thread may be waiting for it in a flush.
    const bool ended = g_log.flusher.Stop(kStopWait);
    std::lock_guard<std::mutex> hold(g_log.lock);
    if (g_enabled.load()) FlushLocked();
    // A flush thread that did not end in time may still be inside a flush
    // or about to start one: its queue and lock are then left alive.
    if (ended) {
        ItemList* queue = nullptr;
        {
            std::unique_lock<std::shared_mutex> guard(g_queueGuard);
            queue = g_queue;
            g_queue = nullptr;
        }
        LST_Destroy(queue);
    }
    g_log.started = false;
    // The next start is a new run: a new file, numbering from 00 again.
    g_log.file.Restart();
    COM_WsaCleanup();
    return 1;
}

void COM_ConfigureLog(const wchar_t* fileName, int enable, const char* creator) {
    std::lock_guard<std::mutex> hold(g_log.lock);
    if (fileName && *fileName) g_log.file.SetPath(std::wstring(fileName, std::min(std::wcslen(fileName), kMaxFileName)));
    g_enabled.store(enable ? 1 : 0);
    if (creator && *creator) g_log.creator = creator;
}

int COM_EnableLog(int on) {
    g_enabled.store(on ? 1 : 0);
    return g_enabled.load();
}

int COM_IsLogEnabled() { return g_enabled.load() ? 1 : 0; }

int COM_LogLine(const CommLink* link, int result, const void* sent, uint32_t sentLen, const void* received,
                uint32_t receivedLen, const char* oper, int style) {
    if (!g_enabled.load()) return 0;
    if (!link) return ERROR_INVALID_HANDLE;
    if (style == -1) style = int(link->logStyle);

    SYSTEMTIME t;
    GetLocalTime(&t);
    StrBufPtr buf(UTL_CreateStrBufA(""));
    if (!buf) return ERROR_OUTOFMEMORY;
    StrBufA* b = buf.get();
    int rc = UTL_PrintfStrBufA(b, "%s%ld\t%02d:%02d:%02d.%03d %02d.%02d.%04d\t", result ? "*" : "", int32_t(result),
                               int(t.wHour), int(t.wMinute), int(t.wSecond), int(t.wMilliseconds), int(t.wDay),
                               int(t.wMonth), int(t.wYear));
    if (!rc) rc = AppendPort(b, link);
    if (!rc) rc = UTL_AppendStrBufA(b, oper ? oper : "?", -1);
    if (!rc) rc = UTL_AppendStrBufA(b, "\t", 1);
    if (!rc) rc = AppendBytes(b, sent, sentLen, style);
    if (!rc) rc = UTL_AppendStrBufA(b, "\t", 1);
    if (!rc) rc = AppendBytes(b, received, receivedLen, style);
    if (!rc) rc = UTL_AppendStrBufA(b, "\n", 1);
    if (rc) return ERROR_OUTOFMEMORY;

    {
        std::shared_lock<std::shared_mutex> guard(g_queueGuard);
        if (!g_queue) return 0;
        LST_Append(g_queue, UTL_GetStrBufTextA(b));
    }
    g_log.flusher.Notify();
    return 0;
}

uint32_t COM_FlushLog() {
    std::lock_guard<std::mutex> hold(g_log.lock);
    return FlushLocked();
}

uint32_t COM_FlushLogNow() { return g_enabled.load() ? COM_FlushLog() : 0; }

// ---- Trace ------------------------------------------------------------------

int COM_TraceStart() {
    std::lock_guard<std::mutex> hold(g_traceLock);
    if (!g_trace) g_trace = LST_Create(TraceItemProc);
    if (!g_trace) return ERROR_OUTOFMEMORY;
    g_traceNumber = 0;
    g_traceOn.store(1);
    return 0;
}

int COM_TraceStop() {
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_traceOn.store(0);
    if (g_trace) LST_Destroy(g_trace);
    g_trace = nullptr;
    g_traceNumber = 0;
    return 0;
}

int COM_TraceClear() {
    std::lock_guard<std::mutex> hold(g_traceLock);
    if (g_trace) LST_Clear(g_trace);
    g_traceNumber = 0;
    return 0;
}

int COM_TraceEnable(int on) {
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_traceOn.store(on && g_trace ? 1 : 0);
    return g_traceOn.load();
}

int COM_TraceAdd(const wchar_t* port, char mode, int result, const void* data, uint32_t size) {
    if (!g_traceOn.load()) return 0;
    auto* e = static_cast<CommTraceEntry*>(std::calloc(1, sizeof(CommTraceEntry)));
    if (!e) return ERROR_OUTOFMEMORY;
    if (data && size) {
        e->data = static_cast<unsigned char*>(std::malloc(size));
        if (!e->data) {
            std::free(e);
            return ERROR_OUTOFMEMORY;
        }
        std::memcpy(e->data, data, size);
        e->size = size;
    }
    e->result = result;
    e->mode = mode;
    UTL_CopyTextW(e->port, kPortChars + 1, port);
    SYSTEMTIME t;
    GetLocalTime(&t);
    e->hour = t.wHour;
    e->minute = t.wMinute;
    e->second = t.wSecond;
    e->milliseconds = t.wMilliseconds;

    std::lock_guard<std::mutex> hold(g_traceLock);
    if (!g_trace || !g_traceOn.load()) {
        FreeTraceEntry(e);
        return 0;
    }
    e->number = g_traceNumber++;
    LST_Append(g_trace, e);
    return 0;
}

// whole-file test: devices/comm_log_test.cpp CommLogTest.TraceIsSavedWithEntriesAndStatistics
int COM_TraceSave(const wchar_t* fileName, const wchar_t* creator, int textStyle) {
    if (!fileName) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> hold(g_traceLock);
    const int rc = UTL_SaveWholeFile(fileName, true, [&](FILE* out) {
        std::fputs("#Communication log file", out);
        if (creator && *creator) PLT_fprintf(out, " created by %ls", creator);
        std::fputs("\n#\n", out);
        PLT_fprintf(out, "#no.\terror\t%-12s\t%-20s\tmode\tsize\tdata%s\n", "time", "port",
                    textStyle ? " (C-format)" : " (HEX)");

        static const char kModes[] = {'o', 'c', 's', 'r', 'w', 'i'};
        unsigned counts[6] = {}, bytes[6] = {};
        if (g_trace) {
            ItemListHold hold(g_trace);
            for (ItemNode* node = g_trace->first; node; node = node->next) {
                const auto* e = static_cast<const CommTraceEntry*>(node->data);
                if (!e) continue;
                PLT_fprintf(out, "%05lu\t%ld\t%02d:%02d:%02d.%03d\t%-20ls\t%c\t%lu\t", e->number, e->result, int(e->hour),
                            int(e->minute), int(e->second), int(e->milliseconds), e->port, int(e->mode), e->size);
                if (e->data && e->size) {
                    const bool hex = (e->mode == 'r' || e->mode == 'w') && !textStyle;
                    char* text = nullptr;
                    const int n = e->size > uint32_t(INT32_MAX) ? INT32_MAX : int(e->size);
                    if ((hex ? UTL_EncodeHex(e->data, n, &text) : UTL_EscapeC(e->data, n, &text)) == 0 && text)
                        std::fputs(text, out);
                    std::free(text);
                }
                std::fputc('\n', out);
                for (int m = 0; m < 6; ++m) {
                    if (e->mode == kModes[m]) {
                        ++counts[m];
                        bytes[m] += e->size;
                    }
                }
            }
        }
        std::fputs("#\n#Staticstics\n", out);
        PLT_fprintf(out, "# Opened  : %u (%uB)\n", counts[0], bytes[0]);
        PLT_fprintf(out, "# Closed  : %u (%uB)\n", counts[1], bytes[1]);
        PLT_fprintf(out, "# Setup   : %u (%uB)\n", counts[2], bytes[2]);
        PLT_fprintf(out, "# Read    : %u (%uB)\n", counts[3], bytes[3]);
        PLT_fprintf(out, "# Written : %u (%uB)\n", counts[4], bytes[4]);
        PLT_fprintf(out, "# Info    : %u (%uB)\n", counts[5], bytes[5]);
        return std::ferror(out) == 0;
    });
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_NAME) return ERROR_OPEN_FAILED;
    return rc == 0 ? 0 : ERROR_WRITE_FAULT;
}

ItemList* COM_TraceGetList() {
    std::lock_guard<std::mutex> hold(g_traceLock);
    return g_trace;
}

uint32_t COM_TraceGetCount() {
    std::lock_guard<std::mutex> hold(g_traceLock);
    return g_trace ? LST_Count(g_trace) : 0;
}
