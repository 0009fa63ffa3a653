// Reception of a request/reply frame with resynchronisation, shared by the
// frame libraries of both module generations.
#include "drivers/common/drv_reply_frame.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_reply.h"
#include "devices/crc_engine.h"
#include "platform/core/winerror.h"

int DRV_ReceiveReply(CommLink* link, const DRV_ReplyFrame& frame, void* buf, uint32_t capacity, uint16_t* dataLen,
                     uint32_t limitMs) {
    auto* p = static_cast<uint8_t*>(buf);
    uint32_t held = 0;
    uint32_t expected = DRV_REPLY_FRAME_EXTRA;
    bool haveHeader = false;
    const ReplyLine line{link->handle, link->type == COML_TCP, limitMs};
    const double start = COM_LineNowMs(link->handle);
    while (COM_LineNowMs(link->handle) - start < limitMs) {
        const int available = COM_Available(link);
        if (available == 0) {
            // The wait wakes as the unit's bytes come; a test's simulated
            // unit that will surely say nothing more ends it as its time-out
            // would.
            if (COM_ReplyWaitInput(line, start + limitMs)) break;
            continue;
        }
        uint32_t got = 0;
        if (available < 0 || COM_Read(link, p + held, capacity - held, &got) || got == 0) {
            if (frame.logFailedRead) break;
            return ERROR_TIMEOUT;
        }
        held += got;
        while (!haveHeader && held >= expected && (p[0] != frame.magic[0] || p[1] != frame.magic[1])) {
            const void* mark = std::memchr(p + 1, frame.magic[0], held - 1);
            const uint32_t drop = mark ? static_cast<uint32_t>(static_cast<const uint8_t*>(mark) - p) : held;
            COM_LogLine(link, ERROR_INVALID_BLOCK, nullptr, 0, p, drop, "r", -1);
            std::memmove(p, p + drop, held - drop);
            held -= drop;
        }
        if (held < expected) continue;
        if (!haveHeader) {
            haveHeader = true;
            const uint32_t len = frame.dataLen(p);
            if (len > frame.maxData) {
                COM_LogLine(link, ERROR_INVALID_BLOCK, nullptr, 0, p, held, "r", -1);
                return ERROR_INVALID_BLOCK;
            }
            expected = len + DRV_REPLY_FRAME_EXTRA;
            if (held < expected) continue;
        }
        const uint32_t len = frame.dataLen(p);
        COM_LogLine(link, 0, nullptr, 0, p, expected, "r", -1);
        if (!frame.crcGood(p, len)) return ERROR_CRC;
        if (dataLen) *dataLen = static_cast<uint16_t>(len);
        return 0;
    }
    COM_LogLine(link, ERROR_TIMEOUT, nullptr, 0, p, held, "r", -1);
    return ERROR_TIMEOUT;
}

const Crc32Table& DRV_FrameCrcTable() {
    static Crc32Table table;
    static std::once_flag once;
    std::call_once(once, [] {
        PCRC_InitTable(&table, nullptr);
        PCRC_InitCrc32(&table, 1);
    });
    return table;
}

int DRV_WriteFrame(CommLink* link, const void* frame, uint32_t len) {
    uint32_t written = 0;
    const int r = COM_Write(link, frame, len, &written);
    COM_LogLine(link, r, frame, len, nullptr, 0, "w", -1);
    return r;
}

int DRV_DrainOrReconnect(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    if (link->type != COML_TCP) {
        if (link->rxBuf) COM_Drain(link, link->rxBuf, link->rxSize);
        return 0;
    }
    // A closed peer stays readable and gives no bytes; a reset one gives an
    // error first. Either way nothing more will come on this socket.
    bool gone = !link->handle;
    while (!gone && COM_Available(link) != 0) {
        uint32_t n = 0;
        char scratch[256];
        char* into = link->rxBuf ? link->rxBuf : scratch;
        const uint32_t room = link->rxBuf ? link->rxSize : sizeof scratch;
        gone = COM_Read(link, into, room, &n) != 0 || n == 0;
    }
    if (!gone) return 0;
    // Opening again gives the link new buffers: the request built in the old
    // one goes with it.
    std::vector<char> request;
    if (link->txBuf) request.assign(link->txBuf, link->txBuf + link->txSize);
    const int r = COM_Reopen(link);
    if (link->txBuf) std::memcpy(link->txBuf, request.data(), std::min<size_t>(request.size(), link->txSize));
    return r;
}

int DRV_CountExchange(CommLink* link, int r) {
    // Read by the worker and the panels while a session's thread counts:
    // each word whole, as the link functions keep it.
    std::atomic_ref<uint32_t> errors(link->errors);
    const uint32_t n = errors.load(std::memory_order_relaxed);
    if (!r)
        errors.store(0, std::memory_order_relaxed);
    else if (n < UINT32_MAX)
        errors.store(n + 1, std::memory_order_relaxed);
    return r;
}

uint32_t DRV_ReplyRoom(const CommLink* link, uint32_t bufSize) {
    if (link->rxBuf == link->rxText) return sizeof link->rxText - 4;
    return link->rxSize < bufSize ? link->rxSize : bufSize;
}

uint32_t DRV_RequestRoom(const CommLink* link, uint32_t bufSize) {
    if (link->txBuf == link->txText) return sizeof link->txText - 4;
    return link->txSize < bufSize ? link->txSize : bufSize;
}
