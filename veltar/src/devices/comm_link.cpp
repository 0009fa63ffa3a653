// The link API of a device: open and close by link type, raw transfers, reads
// with a time-out, and the logged calls drivers build their protocols on.
#include "devices/comm_link.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/comm_log.h"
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

// Waits for input until the deadline or briefly. Waking on the data itself
// answers as soon as a yield would, without spinning (a silent instrument
// used to cost a whole core for the length of the time-out); the short cap
// keeps the loop's own time checks in charge.
void PauseForInput(const CommLink* link, double deadline) {
    const double left = deadline - CLK_NowMs();
    const int waitMs = left <= 0 ? 0 : (left > 5 ? 5 : static_cast<int>(left + 0.999));
    if (link->type == COML_TCP) {
        WSAPOLLFD p{Sock(link), POLLIN, 0};
        WSAPoll(&p, 1, waitMs);
        return;
    }
    // A port wakes the wait itself when bytes arrive, so it may wait out the
    // whole time left.
    const DWORD portMs = left <= 0 ? 0 : static_cast<DWORD>(left + 0.999);
    if (!PLT_WaitCommInput(reinterpret_cast<HANDLE>(link->handle), portMs)) Sleep(0);
}

HANDLE SerialHandle(const CommLink* link) { return reinterpret_cast<HANDLE>(link->handle); }

// The counter is written by whichever thread uses the link (a driver's
// reader thread among them) and read by the worker and the panels: each
// word whole.
void AddError(CommLink* link) {
    std::atomic_ref<uint32_t> errors(link->errors);
    const uint32_t n = errors.load(std::memory_order_relaxed);
    if (n != UINT32_MAX) errors.store(n + 1, std::memory_order_relaxed);
}

void CountResult(CommLink* link, int result) {
    if (result == 0)
        std::atomic_ref<uint32_t>(link->errors).store(0, std::memory_order_relaxed);
    else
        AddError(link);
}

uint32_t TextLength(const char* text, uint32_t capacity) {
    return static_cast<uint32_t>(strnlen(text, capacity));
}

// Reads through the link until done says stop or the time runs out. Every
// loop shares this: one read, then either an answer, or a pause.
template <typename Done>
int ReadLoop(CommLink* link, char* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs, bool oneShotOk,
             Done done) {
    const double start = CLK_NowMs();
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
        if (CLK_NowMs() - start >= timeoutMs) {
            *got = have;
            return ERROR_TIMEOUT;
        }
        PauseForInput(link, deadline);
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
    uint32_t dummy = 0;
    if (!got) got = &dummy;
    *got = 0;
    if (!link || !link->handle) return ERROR_INVALID_HANDLE;
    if (size == 0) return 0;
    if (!buffer) return ERROR_INVALID_PARAMETER;
    const int r = ReadLoop(link, static_cast<char*>(buffer), size, got, timeoutMs, true,
                           [](uint32_t, uint32_t, uint32_t have) { return have > 0 ? int(have) : -1; });
    if (r && r != ERROR_TIMEOUT) *got = 0;
    return r;
}

int COM_ReadUntil(CommLink* link, void* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs) {
    uint32_t dummy = 0;
    if (!got) got = &dummy;
    *got = 0;
    if (!link || !link->handle) return ERROR_INVALID_HANDLE;
    if (size == 0) return 0;
    if (!buffer) return ERROR_INVALID_PARAMETER;
    char* bytes = static_cast<char*>(buffer);
    const unsigned char term = static_cast<unsigned char>(link->terminator);
    return ReadLoop(link, bytes, size, got, timeoutMs, false,
                    [bytes, term, size](uint32_t before, uint32_t n, uint32_t have) {
                        for (uint32_t i = before + n; i > before; --i)
                            if (static_cast<unsigned char>(bytes[i - 1]) == term) return int(i);
                        return have >= size ? int(have) : -1;
                    });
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
    const double start = CLK_NowMs();
    while (COM_Available(link) > 0 && CLK_NowMs() - start < link->timeout) {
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
    if (r) AddError(link);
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
    if (r) AddError(link);
    return r;
}

int COM_WriteText(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    if (!link->txBuf) {
        COM_LogLine(link, ERROR_INVALID_HANDLE, nullptr, 0, nullptr, 0, "w", -1);
        AddError(link);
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
    CountResult(link, r);
    return r;
}

int COM_ReadLineLogged(CommLink* link, void* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs) {
    if (!link) return ERROR_INVALID_HANDLE;
    uint32_t n = 0;
    const int r = COM_ReadUntil(link, buffer, size, &n, timeoutMs);
    if (got) *got = n;
    COM_LogLine(link, r, nullptr, 0, buffer, buffer ? n : 0, "r", -1);
    CountResult(link, r);
    return r;
}

int COM_WriteReadLogged(CommLink* link, const void* command, uint32_t len, void* reply, uint32_t size,
                        uint32_t* got, uint32_t timeoutMs) {
    if (!link) return ERROR_INVALID_HANDLE;
    uint32_t n = 0;
    COM_Purge(link);
    int r = COM_Write(link, command, command ? len : 0, nullptr);
    if (!r) r = COM_ReadUntil(link, reply, size, &n, timeoutMs);
    if (got) *got = n;
    COM_LogLine(link, r, command, command ? len : 0, reply, reply ? n : 0, "wr", -1);
    CountResult(link, r);
    return r;
}

namespace {

// Quiet this long, and the line has finished whatever it was sending: half
// the link's time-out, at least 50 ms and at most 500 ms.
double QuietMs(const CommLink* link) {
    const double half = COM_ReplyTimeout(link->timeout) / 2.0;
    return half < 50 ? 50 : (half > 500 ? 500 : half);
}
// Never settle longer than this, so a device that talks without end cannot
// hold the link for ever.
constexpr double kSettleCapMs = 2000;

// After a transaction that failed (a time-out, a cut reply: the error counter
// says so) the instrument may still be sending the end of that reply. Its
// bytes are read and dropped until the line has been quiet a while, so
// they are never taken for the next reply; what was dropped is logged.
void SettleLine(CommLink* link) {
    if (link->errors == 0 || !link->handle || !link->rxBuf) return;
    std::string dropped;
    char scratch[256];
    const double quiet = QuietMs(link);
    const double start = CLK_NowMs();
    double lastByte = start;
    for (;;) {
        const double now = CLK_NowMs();
        if (now - lastByte >= quiet || now - start >= kSettleCapMs) break;
        uint32_t n = 0;
        if (COM_Read(link, scratch, sizeof scratch, &n) != 0) break;
        if (n) {
            if (dropped.size() < 4096) dropped.append(scratch, std::min<size_t>(n, 4096 - dropped.size()));
            lastByte = CLK_NowMs();
            continue;
        }
        PauseForInput(link, lastByte + quiet);
    }
    if (!dropped.empty())
        COM_LogLine(link, 0, nullptr, 0, dropped.data(), static_cast<uint32_t>(dropped.size()), "drop", -1);
}

// A reply that filled the whole buffer without its terminator was cut off:
// reported as ERROR_MORE_DATA with what did fit, never as a whole reply.
int CutOrWhole(const CommLink* link, int r, uint32_t n) {
    if (r || n < link->rxSize) return r;
    const unsigned char term = static_cast<unsigned char>(link->terminator);
    return static_cast<unsigned char>(link->rxBuf[n - 1]) == term ? 0 : ERROR_MORE_DATA;
}

}  // namespace

int COM_QueryBuffer(CommLink* link, uint32_t len, uint32_t* got) {
    if (!link) return ERROR_INVALID_HANDLE;
    uint32_t n = 0;
    int r = 0;
    const bool ok = link->txBuf && link->rxBuf;
    if (!ok)
        r = ERROR_INVALID_HANDLE;
    else if (len > link->txSize)
        r = ERROR_INVALID_PARAMETER;
    if (!r) {
        SettleLine(link);
        COM_Purge(link);
        r = COM_Write(link, link->txBuf, len, nullptr);
        if (!r) r = CutOrWhole(link, COM_ReadUntil(link, link->rxBuf, link->rxSize, &n, COM_ReplyTimeout(link->timeout)), n);
    }
    if (got) *got = n;
    const bool show = ok && len <= link->txSize;
    COM_LogLine(link, r, show ? link->txBuf : nullptr, show ? len : 0, ok ? link->rxBuf : nullptr, n, "wr", -1);
    CountResult(link, r);
    return r;
}

namespace {

int QueryText(CommLink* link, bool purge, bool strip) {
    if (!link) return ERROR_INVALID_HANDLE;
    if (!link->txBuf || !link->rxBuf) {
        COM_LogLine(link, ERROR_INVALID_HANDLE, nullptr, 0, nullptr, 0, "wr", -1);
        AddError(link);
        return ERROR_INVALID_HANDLE;
    }
    const uint32_t len = TextLength(link->txBuf, link->txSize);
    if (len) SettleLine(link);
    if (purge && len) COM_Purge(link);
    uint32_t n = 0;
    int r = len ? COM_Write(link, link->txBuf, len, nullptr) : 0;
    if (!r) {
        link->rxBuf[0] = 0;
        r = COM_ReadUntil(link, link->rxBuf, link->rxSize, &n, COM_ReplyTimeout(link->timeout));
        link->rxBuf[n] = 0;  // the spare bytes after rxSize take the NUL of a full buffer
        r = CutOrWhole(link, r, n);
    }
    COM_LogLine(link, r, link->txBuf, len, link->rxBuf, n, "wr", -1);
    CountResult(link, r);
    if (strip && n && static_cast<unsigned char>(link->rxBuf[n - 1]) == static_cast<unsigned char>(link->terminator))
        link->rxBuf[n - 1] = 0;
    return r;
}

}  // namespace

int COM_QueryText(CommLink* link) { return QueryText(link, true, false); }
int COM_QueryTextNoPurge(CommLink* link) { return QueryText(link, false, false); }
int COM_Query(CommLink* link) { return QueryText(link, true, true); }
