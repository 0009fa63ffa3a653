// The link API of a device: open and close by link type, raw transfers, reads
// with a time-out, and the logged calls drivers build their protocols on.
#include "devices/comm_link.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>

#include "devices/comm_log.h"
#include "devices/comm_reply.h"
#include "devices/serial_port.h"
#include "devices/sockets.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/serial.h"
#include "platform/core/win32.h"
#include "platform/core/winsock.h"

namespace {

std::atomic<double> g_replyScale{1.0};
std::atomic<uint32_t> g_replyFloor{0};

}  // namespace

void COM_SetReplyTimeScale(double scale, uint32_t floorMs) {
    g_replyScale.store(scale > 0 ? scale : 1.0, std::memory_order_relaxed);
    g_replyFloor.store(floorMs, std::memory_order_relaxed);
}

uint32_t COM_ReplyTimeout(uint32_t ms) {
    const double scale = g_replyScale.load(std::memory_order_relaxed);
    if (scale == 1.0) return ms;
    const double scaled = ms * scale;
    const uint32_t floor = g_replyFloor.load(std::memory_order_relaxed);
    if (ms <= floor) return ms;
    return scaled < floor ? floor : static_cast<uint32_t>(scaled + 0.5);
}

namespace {

constexpr uint32_t kInlineTx = 512;
constexpr uint32_t kInlineRx = 1024;
constexpr uint32_t kSpare = 4;

int LastErrorOr(DWORD fallback) {
    const DWORD e = GetLastError();
    return static_cast<int>(e ? e : fallback);
}

SOCKET Sock(const CommLink* link) { return static_cast<SOCKET>(link->handle); }

// The link as the reply rules see it.
ReplyLine LineOf(const CommLink* link, uint32_t timeoutMs) {
    return ReplyLine{link->handle, link->type == COML_TCP, timeoutMs};
}

// Waits for input until the deadline or briefly: waking on the data itself
// answers as soon as a yield would, without spinning (a silent instrument
// used to cost a whole core for the length of the time-out).
// True when a test's silence probe knows nothing comes before the deadline.
bool PauseForInput(const CommLink* link, double deadline) { return COM_ReplyWaitInput(LineOf(link, 0), deadline); }

HANDLE SerialHandle(const CommLink* link) { return reinterpret_cast<HANDLE>(link->handle); }

uint32_t TextLength(const char* text, uint32_t capacity) {
    return static_cast<uint32_t>(strnlen(text, capacity));
}

// Reads through the link until done says stop or the time runs out. Every
// loop shares this: one read, then either an answer, or a pause.
template <typename Done>
int ReadLoop(CommLink* link, char* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs, bool oneShotOk,
             Done done) {
    const double start = COM_LineNowMs(link->handle);
    const double deadline = start + timeoutMs;
    uint32_t have = 0;
    for (;;) {
        uint32_t n = 0;
        const int r = COM_Read(link, buffer + have, size - have, &n);
        if (r) {
            *got = have;
            return r;
        }
        const uint32_t before = have;
        have += n;
        int verdict = done(before, n, have);  // >= 0: finished with that count
        if (verdict >= 0) {
            *got = static_cast<uint32_t>(verdict);
            return 0;
        }
        if (timeoutMs == 0) {
            *got = have;
            return oneShotOk ? 0 : ERROR_TIMEOUT;
        }
        if (COM_LineNowMs(link->handle) - start >= timeoutMs || PauseForInput(link, deadline)) {
            *got = have;
            return ERROR_TIMEOUT;
        }
    }
}

}  // namespace

// ---- Opening and closing -----------------------------------------------------------

int COM_Open(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    if (link->handle) COM_Close(link);
    uintptr_t handle = 0;
    int result = 0;
    if (link->type == COML_TCP) {
        SetLastError(0);
        const SOCKET fd = COM_TcpConnect(link->host, link->port, static_cast<int>(link->connectTimeout));
        if (fd > 0)
            handle = static_cast<uintptr_t>(fd);
        else
            result = LastErrorOr(ERROR_INVALID_PARAMETER);
    } else {
        SetLastError(0);
        HANDLE h = COM_SerialOpen(link->comPort, link->baud, link->dataBits, link->parity, link->stopBits,
                                  link->handshake, link->inQueue, link->outQueue);
        if (h)
            handle = reinterpret_cast<uintptr_t>(h);
        else
            result = LastErrorOr(ERROR_INVALID_PARAMETER);
    }
    const size_t idChars = sizeof link->userId / sizeof link->userId[0];
    if (link->type == COML_TCP)
        PLT_swprintf(link->userId, idChars, L"%s:%d", link->host, int(link->port));
    else if (link->type == COML_USERID)
        PLT_swprintf(link->userId, idChars, L"USB");
    else
        PLT_swprintf(link->userId, idChars, L"COM%d", int(link->comPort));
    if (result) return result;
    link->handle = handle;
    if (COM_AllocBuffers(link) != 0) {
        COM_Close(link);
        return ERROR_OUTOFMEMORY;
    }
    return 0;
}

int COM_AllocBuffers(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    // A block from an earlier open that was never freed goes first.
    if (link->dynBuffers && link->txBuf && link->txBuf != link->txText) std::free(link->txBuf);
    link->txBuf = link->rxBuf = nullptr;
    if (!link->dynBuffers || (link->txSize <= kInlineTx && link->rxSize <= kInlineRx)) {
        link->dynBuffers = 0;
        link->txSize = kInlineTx;
        link->rxSize = kInlineRx;
        link->txBuf = link->txText;
        link->rxBuf = link->rxText;
        return 0;
    }
    if (link->txSize < kInlineTx) link->txSize = kInlineTx;
    if (link->rxSize < kInlineRx) link->rxSize = kInlineRx;
    const size_t bytes = size_t{link->txSize} + size_t{link->rxSize} + kSpare;
    char* block = static_cast<char*>(std::calloc(bytes, 1));
    if (!block) return ERROR_OUTOFMEMORY;
    link->txBuf = block;
    link->rxBuf = block + link->txSize;
    return 0;
}

int COM_FreeBuffers(CommLink* link) {
    if (!link) return 0;
    if (link->dynBuffers && link->txBuf && link->txBuf != link->txText) std::free(link->txBuf);
    link->txBuf = nullptr;
    link->rxBuf = nullptr;
    return 0;
}

int COM_Close(CommLink* link) {
    if (!link) return 0;
    if (!link->handle) {
        // Buffers kept after a failed reopen go with the link.
        COM_FreeBuffers(link);
        return 0;
    }
    COM_FreeBuffers(link);
    int result;
    if (link->type == COML_TCP)
        result = COM_TcpClose(Sock(link));
    else
        result = COM_SerialClose(SerialHandle(link));
    COM_ReplyForget(link->handle);
    link->handle = 0;
    return result;
}

int COM_IsOpen(const CommLink* link) { return link && link->handle ? 1 : 0; }

int COM_Reopen(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    COM_Close(link);
    const int rc = COM_Open(link);
    // A driver keeps writing its commands into the link's buffers whether or
    // not the port came back: they must stay there, while every transfer
    // refuses the closed link.
    if (rc && !link->txBuf && COM_AllocBuffers(link) != 0) {
        link->txBuf = link->txText;
        link->rxBuf = link->rxText;
        link->dynBuffers = 0;
        link->txSize = kInlineTx;
        link->rxSize = kInlineRx;
    }
    return rc;
}

int COM_ApplySettings(CommLink* link) {
    if (!link || link->type == COML_TCP || link->type == COML_USERID || !link->handle) return ERROR_INVALID_HANDLE;
    return COM_SerialConfigure(SerialHandle(link), link->baud, link->dataBits, link->parity, link->stopBits,
                               link->handshake, link->inQueue, link->outQueue);
}

uint32_t COM_GetErrors(const CommLink* link) {
    return link ? std::atomic_ref<uint32_t>(const_cast<uint32_t&>(link->errors)).load(std::memory_order_relaxed) : 0;
}

int COM_SetErrors(CommLink* link, uint32_t count) {
    if (!link) return 0;
    // A driver's reader thread marks its link failed while the worker reads
    // the counter.
    std::atomic_ref<uint32_t>(link->errors).store(count, std::memory_order_relaxed);
    return 1;
}

// ---- Raw transfer ------------------------------------------------------------------

int COM_Write(CommLink* link, const void* data, uint32_t len, uint32_t* written) {
    if (written) *written = 0;
    if (!link || !link->handle) return ERROR_INVALID_HANDLE;
    if (link->type == COML_TCP) return COM_TcpSend(Sock(link), data, len, written);
    DWORD n = 0;
    const int r = COM_SerialWrite(SerialHandle(link), data, len, &n);
    if (written) *written = n;
    return r;
}

int COM_Read(CommLink* link, void* buffer, uint32_t size, uint32_t* got) {
    if (got) *got = 0;
    if (!link || !link->handle) return ERROR_INVALID_HANDLE;
    if (!buffer || size == 0) return 0;
    if (link->type == COML_TCP) return COM_TcpReceive(Sock(link), buffer, size, got);
    DWORD n = 0;
    const int r = COM_SerialRead(SerialHandle(link), buffer, size, &n);
    if (got) *got = n;
    return r;
}

int COM_Available(CommLink* link) {
    if (!link || !link->handle) return -1;
    if (link->type == COML_TCP) return COM_TcpReadable(Sock(link));
    return COM_SerialAvailable(SerialHandle(link));
}

int COM_Purge(CommLink* link) {
    if (link && link->handle && link->type != COML_TCP) COM_SerialPurge(SerialHandle(link));
    return 0;
}

// ---- Reads with a time-out -----------------------------------------------------------

int COM_ReadExact(CommLink* link, void* buffer, uint32_t len, uint32_t* got, uint32_t timeoutMs) {
    uint32_t dummy = 0;
    if (!got) got = &dummy;
    *got = 0;
    if (!link || !link->handle) return ERROR_INVALID_HANDLE;
    if (len == 0) return 0;
    if (!buffer) return ERROR_INVALID_PARAMETER;
    return ReadLoop(link, static_cast<char*>(buffer), len, got, timeoutMs, true,
                    [len](uint32_t, uint32_t, uint32_t have) { return have >= len ? int(have) : -1; });
}

int COM_ReadSome(CommLink* link, void* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs) {
    return COM_ReadAtLeast(link, buffer, size, 1, got, timeoutMs);
}

int COM_ReadAtLeast(CommLink* link, void* buffer, uint32_t size, uint32_t least, uint32_t* got, uint32_t timeoutMs) {
    uint32_t dummy = 0;
    if (!got) got = &dummy;
    *got = 0;
    if (!link || !link->handle) return ERROR_INVALID_HANDLE;
    if (size == 0) return 0;
    if (!buffer) return ERROR_INVALID_PARAMETER;
    least = least == 0 ? 1 : least > size ? size : least;
    const int r = ReadLoop(link, static_cast<char*>(buffer), size, got, timeoutMs, true,
                           [least](uint32_t, uint32_t, uint32_t have) { return have >= least ? int(have) : -1; });
    if (r && r != ERROR_TIMEOUT) *got = 0;
    return r;
}

namespace {

// COM_ReadUntil; total: every byte the read took into buffer, those behind
// the counted reply included.
int ReadLine(CommLink* link, void* buffer, uint32_t size, uint32_t* got, uint32_t* total, uint32_t timeoutMs) {
    *got = 0;
    *total = 0;
    if (!link || !link->handle) return ERROR_INVALID_HANDLE;
    if (size == 0) return 0;
    if (!buffer) return ERROR_INVALID_PARAMETER;
    char* bytes = static_cast<char*>(buffer);
    const unsigned char term = static_cast<unsigned char>(link->terminator);
    return ReadLoop(link, bytes, size, got, timeoutMs, false,
                    [bytes, term, size, total](uint32_t before, uint32_t n, uint32_t have) {
                        *total = have;
                        for (uint32_t i = before + n; i > before; --i)
                            if (static_cast<unsigned char>(bytes[i - 1]) == term) return int(i);
                        return have >= size ? int(have) : -1;
                    });
}

}  // namespace

namespace {

// The first bytes within timeoutMs, then whatever follows until the line has
// been quiet for gapMs or the buffer is full. *lastAt: when the last bytes
// came (a read returns as soon as it has some).
int ReadToQuiet(CommLink* link, char* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs, uint32_t gapMs,
                double* lastAt) {
    int r = COM_ReadSome(link, buffer, size, got, timeoutMs);
    if (*got) *lastAt = CLK_NowMs();
    while (r == 0 && *got < size) {
        uint32_t more = 0;
        r = COM_ReadSome(link, buffer + *got, size - *got, &more, gapMs);
        *got += more;
        if (more) *lastAt = CLK_NowMs();
        if (r == ERROR_TIMEOUT) return 0;
    }
    return r;
}

}  // namespace

int COM_ReadUntil(CommLink* link, void* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs) {
    uint32_t dummy = 0;
    if (!got) got = &dummy;
    uint32_t total = 0;
    return ReadLine(link, buffer, size, got, &total, timeoutMs);
}

int COM_Drain(CommLink* link, void* scratch, uint32_t size) {
    if (!link || !link->handle) return ERROR_INVALID_HANDLE;
    char own[256];
    if (!scratch || size == 0) {
        // Reading into nothing would read nothing, and the loop would never end.
        scratch = own;
        size = sizeof own;
    }
    COM_Purge(link);
    while (COM_Available(link) != 0) {
        uint32_t n = 0;
        const int r = COM_Read(link, scratch, size, &n);
        if (r) return r;
        if (link->type == COML_TCP && n == 0) break;  // a closed peer stays readable
    }
    return 0;
}

int COM_DrainTimed(CommLink* link) {
    if (!link || !link->handle) return ERROR_INVALID_HANDLE;
    char* buffer = link->rxBuf ? link->rxBuf : link->rxText;
    const uint32_t size = link->rxBuf ? link->rxSize : kInlineRx;
    COM_Purge(link);
    const double start = COM_LineNowMs(link->handle);
    while (COM_Available(link) > 0 && COM_LineNowMs(link->handle) - start < link->timeout) {
        uint32_t n = 0;
        const int r = COM_Read(link, buffer, size, &n);
        if (r) return r;
        if (link->type == COML_TCP && n == 0) break;
    }
    return 0;
}

int COM_DrainLink(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    return COM_Drain(link, link->rxBuf, link->rxBuf ? link->rxSize : 0);
}

// ---- Logged calls --------------------------------------------------------------------

int COM_WriteLogged(CommLink* link, const void* data, uint32_t len, uint32_t* written) {
    if (!link) return ERROR_INVALID_HANDLE;
    const int r = COM_Write(link, data, len, written);
    COM_LogLine(link, r, data, data ? len : 0, nullptr, 0, "w", -1);
    if (r) COM_CountFailure(link);
    return r;
}

int COM_WriteBuffer(CommLink* link, uint32_t len) {
    if (!link) return ERROR_INVALID_HANDLE;
    int r;
    if (!link->txBuf)
        r = ERROR_INVALID_HANDLE;
    else if (len > link->txSize)
        r = ERROR_INVALID_PARAMETER;  // would send bytes from beyond the buffer
    else
        r = COM_Write(link, link->txBuf, len, nullptr);
    const bool show = link->txBuf && len <= link->txSize;
    COM_LogLine(link, r, show ? link->txBuf : nullptr, show ? len : 0, nullptr, 0, "w", -1);
    if (r) COM_CountFailure(link);
    return r;
}

int COM_WriteText(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    if (!link->txBuf) {
        COM_LogLine(link, ERROR_INVALID_HANDLE, nullptr, 0, nullptr, 0, "w", -1);
        COM_CountFailure(link);
        return ERROR_INVALID_HANDLE;
    }
    return COM_WriteBuffer(link, TextLength(link->txBuf, link->txSize));
}

int COM_ReadExactLogged(CommLink* link, void* buffer, uint32_t len, uint32_t* got, uint32_t timeoutMs) {
    if (!link) return ERROR_INVALID_HANDLE;
    uint32_t n = 0;
    const int r = COM_ReadExact(link, buffer, len, &n, timeoutMs);
    if (got) *got = n;
    COM_LogLine(link, r, nullptr, 0, buffer, buffer ? n : 0, "r", -1);
    COM_CountResult(link, r);
    return r;
}

int COM_ReadLineLogged(CommLink* link, void* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs) {
    if (!link) return ERROR_INVALID_HANDLE;
    uint32_t n = 0;
    const int r = COM_ReadUntil(link, buffer, size, &n, timeoutMs);
    if (got) *got = n;
    COM_LogLine(link, r, nullptr, 0, buffer, buffer ? n : 0, "r", -1);
    COM_CountResult(link, r);
    return r;
}

namespace {

// The line transaction of the link API under the shared reply rules: a
// suspect line settles (when a command goes out), the purge when asked, the
// write, then the reply up to the terminator into reply; *got counts it.
// *readDone (may be null): the write went and the reply was read.
// gapMs > 0: the reply carries no terminator and ends where the line has
// been quiet that long behind a byte. text: the caller reads the reply up
// to its first NUL, without its count. pause (may be null): the unit thinks
// that long before it answers; the reply's time-out runs from then.
// *repliedAt (may be null): when the reply's last bytes came.
int LineTransaction(CommLink* link, const void* command, uint32_t len, bool purge, char* reply, uint32_t size,
                    uint32_t* got, uint32_t timeoutMs, bool* readDone = nullptr, uint32_t gapMs = 0,
                    bool text = false, const std::function<void()>& pause = {}, double* repliedAt = nullptr) {
    ReplyLine line = LineOf(link, timeoutMs);
    line.unended = gapMs > 0;
    ReplyRead read;
    read.listening = len == 0;
    read.text = text;
    const unsigned char term = static_cast<unsigned char>(link->terminator);
    if (!read.listening) COM_ReplySettle(line, term, link);
    if (purge) COM_Purge(link);
    read.result = len ? COM_Write(link, command, len, nullptr) : 0;
    read.sent = read.result == 0 && len > 0;
    if (read.sent && pause) pause();
    read.sentAt = COM_LineNowMs(link->handle);
    uint32_t n = 0;
    if (readDone) *readDone = read.result == 0;
    if (!read.result) {
        uint32_t total = 0;
        double lastAt = 0;
        if (reply && size) reply[0] = 0;
        if (gapMs) {
            read.result = ReadToQuiet(link, reply, size, &n, timeoutMs, gapMs, &lastAt);
            total = n;
            read.ended = n < size;  // a full buffer may have been cut
        } else {
            // The read ends with the chunk that brought the line end.
            read.result = ReadLine(link, reply, size, &n, &total, timeoutMs);
            lastAt = CLK_NowMs();
            read.ended = n && static_cast<unsigned char>(reply[n - 1]) == term;
        }
        if (repliedAt && total) *repliedAt = lastAt;
        read.bytes = reply;
        read.count = n;
        read.after = reply + n;
        read.afterCount = total - n;
    }
    *got = n;
    return COM_ReplyVerdict(line, read, term, link);
}

}  // namespace

int COM_Exchange(CommLink* link, const void* command, uint32_t len, void* reply, uint32_t size, uint32_t* got,
                 uint32_t timeoutMs, uint32_t gapMs, double* repliedAt) {
    uint32_t n = 0;
    const int r = !link || !link->handle ? ERROR_INVALID_HANDLE
                  : !reply || !size      ? ERROR_INVALID_PARAMETER
                                         : LineTransaction(link, command, command ? len : 0, true,
                                                           static_cast<char*>(reply), size, &n, timeoutMs, nullptr,
                                                           gapMs, false, {}, repliedAt);
    if (got) *got = n;
    return r;
}

int COM_WriteReadLogged(CommLink* link, const void* command, uint32_t len, void* reply, uint32_t size,
                        uint32_t* got, uint32_t timeoutMs) {
    if (!link) return ERROR_INVALID_HANDLE;
    uint32_t n = 0;
    const int r = link->handle ? LineTransaction(link, command, command ? len : 0, true, static_cast<char*>(reply),
                                                 reply ? size : 0, &n, timeoutMs)
                               : ERROR_INVALID_HANDLE;
    if (got) *got = n;
    COM_LogLine(link, r, command, command ? len : 0, reply, reply ? n : 0, "wr", -1);
    COM_CountResult(link, r);
    return r;
}

int COM_QueryBuffer(CommLink* link, uint32_t len, uint32_t* got) {
    if (!link) return ERROR_INVALID_HANDLE;
    uint32_t n = 0;
    int r = 0;
    const bool ok = link->txBuf && link->rxBuf;
    if (!ok || !link->handle)
        r = ERROR_INVALID_HANDLE;
    else if (len > link->txSize)
        r = ERROR_INVALID_PARAMETER;
    else
        r = LineTransaction(link, link->txBuf, len, true, link->rxBuf, link->rxSize, &n,
                            COM_ReplyTimeout(link->timeout));
    if (got) *got = n;
    const bool show = ok && len <= link->txSize;
    COM_LogLine(link, r, show ? link->txBuf : nullptr, show ? len : 0, ok ? link->rxBuf : nullptr, n, "wr", -1);
    COM_CountResult(link, r);
    return r;
}

namespace {

int QueryText(CommLink* link, bool purge, bool strip, const std::function<void()>& pause = {}) {
    if (!link) return ERROR_INVALID_HANDLE;
    if (!link->txBuf || !link->rxBuf) {
        COM_LogLine(link, ERROR_INVALID_HANDLE, nullptr, 0, nullptr, 0, "wr", -1);
        COM_CountFailure(link);
        return ERROR_INVALID_HANDLE;
    }
    const uint32_t len = TextLength(link->txBuf, link->txSize);
    uint32_t n = 0;
    bool readDone = false;
    const int r = link->handle ? LineTransaction(link, link->txBuf, len, purge && len > 0, link->rxBuf,
                                                 link->rxSize, &n, COM_ReplyTimeout(link->timeout), &readDone, 0, true,
                                                 pause)
                               : ERROR_INVALID_HANDLE;
    if (readDone) link->rxBuf[n] = 0;  // the spare bytes after rxSize take the NUL of a full buffer
    COM_LogLine(link, r, link->txBuf, len, link->rxBuf, n, "wr", -1);
    COM_CountResult(link, r);
    if (strip && n && static_cast<unsigned char>(link->rxBuf[n - 1]) == static_cast<unsigned char>(link->terminator))
        link->rxBuf[n - 1] = 0;
    return r;
}

}  // namespace

int COM_QueryText(CommLink* link) { return QueryText(link, true, false); }
int COM_QueryTextNoPurge(CommLink* link) { return QueryText(link, false, false); }
int COM_Query(CommLink* link) { return QueryText(link, true, true); }
int COM_QueryTextAfter(CommLink* link, void (*pause)(uint32_t ms), uint32_t pauseMs) {
    return QueryText(link, true, false, [pause, pauseMs] {
        if (pause) pause(pauseMs);
    });
}
