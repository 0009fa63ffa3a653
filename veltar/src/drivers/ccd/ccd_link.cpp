/*
 * Cuts the bytes a detector sends into LF-ended lines on one reader thread and pairs replies with
 * the commands waiting for them. CCDD_Transact arms pendingEvent, writes the command and sleeps on
 * replyEvent; on the reader's side TakeLine either copies a matching line to rxBuf and wakes the
 * waiter, or passes the line to the stream parsers. handLock guards that hand-over, and txLock
 * keeps threaded commands one at a time. CCDD_StartReader sets up this state and CCDD_StopReader
 * tears it down; without a thread, commands are polled, and CCDD_QueryPastStream reads the link
 * itself.
 */
#include "drivers/ccd/ccd_link.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_reply.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"

namespace {

constexpr uint32_t kThreadJoinMs = 5000;
constexpr double kSilenceMs = 15000;
constexpr double kKeepRemoteMs = 1200;
constexpr uint32_t kStatusLineMin = 105;
constexpr DWORD kCancelled = 1067;

// Packs three bytes with the first lowest, so "SXr" becomes 0x725853. The caller must have three
// readable bytes at p.
uint32_t Letters(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16;
}

uint32_t LoadAwaited(CcdLinkState* st) {
    return std::atomic_ref<uint32_t>(st->awaited).load(std::memory_order_acquire);
}

void StoreAwaited(CcdLinkState* st, uint32_t v) {
    std::atomic_ref<uint32_t>(st->awaited).store(v, std::memory_order_release);
}

HANDLE ReaderThread(CcdLinkState* st) {
    return std::atomic_ref<HANDLE>(st->readerThread).load(std::memory_order_acquire);
}

// Valid only for a link that is the member inside a DeviceContext; the address of a separate
// CommLink would lead to unrelated memory.
DeviceContext* DeviceOfLink(CommLink* link) {
    return reinterpret_cast<DeviceContext*>(reinterpret_cast<char*>(link) - offsetof(DeviceContext, link));
}

// Polls without waiting, and a null handle counts as not set. On an auto-reset event such as
// replyEvent a true result also uses up the signal.
bool IsSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Stops at UINT32_MAX, since wrapping to 0 would look like a link without errors.
void AddError(CommLink* link) {
    const uint32_t n = COM_GetErrors(link);
    if (n != UINT32_MAX) COM_SetErrors(link, n + 1);
}

// A reply goes whole into rxBuf, its LF replaced by NUL; a line longer than
// the buffer keeps only what fits, never writing past it.
std::atomic<CcdAnswer> g_answer{nullptr};

// len counts the LF and must be at least 1, or len - 1 wraps. With rxSize 8 and a 10-byte line,
// len - 1 is 9, so n becomes 7: seven characters are kept and the NUL goes to index 7.
void HandOver(CommLink* link, const char* line, uint32_t len) {
    if (!link->rxBuf || link->rxSize == 0) return;
    const uint32_t n = len - 1 < link->rxSize ? len - 1 : link->rxSize - 1;
    std::memcpy(link->rxBuf, line, n);
    link->rxBuf[n] = '\0';
}

void Publish(DeviceContext* dev, uint32_t lines, uint32_t shortBytes) {
    // The lost-packets index, 89, is the higher of the two, so this one test covers both records:
    // the table needs at least 90 entries.
    if (!dev->params || dev->paramCount <= CCDD_PARAM_LOST_PACKETS) return;
    ParamRecord* total = &dev->params[CCDD_PARAM_TOTAL_PACKETS];
    ParamRecord* lost = &dev->params[CCDD_PARAM_LOST_PACKETS];
    DRV_PutWord(total, lines);
    DRV_PutStatus(total, 0);
    DRV_PutWord(lost, shortBytes);
    DRV_PutStatus(lost, 0);
}

bool HasTable(DeviceContext* dev) {
    return std::atomic_ref<ParamRecord*>(dev->params).load(std::memory_order_relaxed) != nullptr;
}

// One line (with its LF) taken from the buffer: the awaited reply, or a
// stream line.
void TakeLine(DeviceContext* dev, CcdLinkState* st, const char* line, uint32_t len) {
    CommLink* link = &dev->link;
    bool reply = false;
    // pendingEvent is tested and cleared within one hold of the lock. A second line with the same
    // letters then finds it reset and goes to the stream parsers instead of overwriting the reply.
    if (PltCriticalSectionHold hold(&st->handLock); IsSet(st->pendingEvent)) {
        const uint32_t head = Letters(line);
        if (head == LoadAwaited(st) || std::memcmp(line, "???", 3) == 0) {
            HandOver(link, line, len);
            // Must be stored before replyEvent is set, as the waiter reads it on waking. The whole
            // line is searched, including any part that did not fit rxBuf.
            st->replyHeldNul = std::memchr(line, 0, len - 1) != nullptr;
            reply = true;
            ResetEvent(st->pendingEvent);
            SetEvent(st->replyEvent);
        }
    }
    if (reply) {
        // Once replyEvent is set, rxBuf belongs to the transaction, so the log takes the text from
        // the reader's own buffer.
        COM_LogLine(link, 0, nullptr, 0, line, len, "r", -1);
        return;
    }
    CCDD_RouteStreamLine(dev, line, len);
    COM_LogLine(link, 0, nullptr, 0, line, len, "ra", -1);
}

}  // namespace

CcdLinkState* CCDD_LinkState(DeviceContext* dev) { return dev ? DEV_DriverState<CcdLinkState>(dev) : nullptr; }

// Forgets handles and locks without releasing them, so a state in use has to go through
// CCDD_StopReader.
void CCDD_ClearLinkState(DeviceContext* dev) {
    if (dev) std::memset(static_cast<void*>(CCDD_LinkState(dev)), 0, sizeof(CcdLinkState));
}

void CCDD_SetAnswer(CcdAnswer answer) { g_answer.store(answer, std::memory_order_release); }

bool CCDD_StandInAnswered(CommLink* link, int* result) {
    const CcdAnswer answer = g_answer.load(std::memory_order_acquire);
    if (!answer) return false;
    // An answer that writes nothing then leaves an empty reply, not the text of the previous
    // exchange.
    if (link->rxBuf && link->rxSize) link->rxBuf[0] = 0;
    *result = answer(link);
    return true;
}

int CCDD_Transact(CommLink* link, uint32_t timeoutMs) {
    if (!link) return ERROR_INVALID_HANDLE;
    if (int r = 0; CCDD_StandInAnswered(link, &r)) return r;
    DeviceContext* dev = DeviceOfLink(link);
    CcdLinkState* st = CCDD_LinkState(dev);
    if (!ReaderThread(st) || !st->lockReady) return COM_Query(link);

    PltCriticalSectionHold hold(&st->txLock);
    const char* cmd = link->txBuf ? link->txBuf : "";
    const size_t len = std::strlen(cmd);
    StoreAwaited(st, len >= 4 ? Letters(cmd + 1) : 0);
    // A reply may have been handed over to a command whose write then failed, leaving this event
    // set. It is cleared, and the letters are stored, before pendingEvent lets the reader hand
    // over again. All of this precedes the write because the reply can arrive before
    // COM_WriteBuffer returns.
    ResetEvent(st->replyEvent);
    SetEvent(st->pendingEvent);
    int r = COM_WriteBuffer(link, uint32_t(len));
    if (r) {
        PltCriticalSectionHold hand(&st->handLock);
        ResetEvent(st->pendingEvent);
        return r;
    }
    bool got = WaitForSingleObject(st->replyEvent, COM_ReplyTimeout(timeoutMs)) == WAIT_OBJECT_0;
    {
        // A reply may be handed over between the wait's end and this point;
        // the hand-over and the reset exclude each other, so rxBuf is never
        // written after the transaction gave up.
        PltCriticalSectionHold hand(&st->handLock);
        ResetEvent(st->pendingEvent);
        // A reply that slipped in after the time-out still counts as received.
        if (!got) got = IsSet(st->replyEvent);
    }
    if (got && st->replyHeldNul) {
        // The reply's text would end at the NUL, a shorter reply read as
        // whole: the line was damaged on its way.
        AddError(link);
        r = ERROR_INVALID_DATA;
    } else if (got) {
        COM_SetErrors(link, 0);
        r = (link->rxBuf && std::memcmp(link->rxBuf, "???", 3) == 0) ? CCDD_UNKNOWN_COMMAND : 0;
    } else {
        COM_LogLine(link, ERROR_TIMEOUT, nullptr, 0, nullptr, 0, "wra", -1);
        AddError(link);
        r = ERROR_TIMEOUT;
    }
    return r;
}

// Each pass reads what fits, handles the complete lines, keeps the unfinished tail and publishes
// the counters. A cancelled read returns at once; the other ways out of the loop pass through
// DRV_StreamFailed.
DWORD CCDD_ReaderThread(LPVOID param) {
    auto* dev = static_cast<DeviceContext*>(param);
    if (!dev) return 0;
    CcdLinkState* st = CCDD_LinkState(dev);
    CommLink* link = &dev->link;
    char buf[CCDD_LINE_BUFFER] = {};
    uint32_t fill = 0;
    if (!HasTable(dev) || DRV_StopAsked()) return 0;

    COM_Purge(link);
    double lastData = DRV_NowMs();
    double lastJob = lastData;
    uint32_t lines = 0, shortBytes = 0;
    while (HasTable(dev) && !DRV_WaitStop(1)) {
        const double pass = DRV_NowMs();
        uint32_t got = 0;
        const uint32_t room = CCDD_LINE_BUFFER - fill;
        // With 16384 bytes held and no LF among them there is no room, so nothing more is read,
        // got stays 0 and the silence limit ends the loop.
        const int r = room ? COM_Read(link, buf + fill, room, &got) : 0;
        if (r == int(kCancelled)) return 0;
        if (r) break;
        fill += got;
        if (got)
            lastData = pass;
        else if (pass - lastData > DRV_Ms(kSilenceMs))
            break;
        if (fill > 3) {
            uint32_t start = 0;
            while (start < fill) {
                const void* lf = std::memchr(buf + start, '\n', fill - start);
                if (!lf) break;
                const uint32_t end = uint32_t(static_cast<const char*>(lf) - buf) + 1;
                const uint32_t len = end - start;
                // The length includes the LF, so a line needs four bytes to carry its three
                // letters, which TakeLine compares without checking. "OK\n" adds 3 to shortBytes,
                // which counts bytes, not lines.
                if (len <= 3) {
                    shortBytes += len;
                } else {
                    ++lines;
                    TakeLine(dev, st, buf + start, len);
                }
                start = end;
            }
            // Moves the unfinished line to the front. With 50 bytes held and the last LF at index
            // 44, start is 45 and the remaining five bytes become the new fill.
            if (start > 0) {
                std::memmove(buf, buf + start, fill - start);
                fill -= start;
            }
        }
        Publish(dev, lines, shortBytes);
        if (pass - lastJob >= DRV_Ms(kKeepRemoteMs)) {
            // Posted rather than sent from here: a threaded transaction on this thread would wait
            // for a reply that only this thread can deliver.
            if (dev->ops.OpAction) DEV_PostAction(dev, dev->ops.OpAction, CCDD_ACTION_KEEP_REMOTE, nullptr, 0);
            lastJob = pass;
        }
    }
    DRV_StreamFailed(dev, nullptr, 0, 0);
    return 0;
}

int CCDD_RouteStreamLine(DeviceContext* dev, const char* line, uint32_t length) {
    if (!dev || !line || length <= 3) return CCDD_NO_STREAM_LINE;
    int r;
    if (std::memcmp(line, "SAs", 3) == 0 || std::memcmp(line, "SZs", 3) == 0) {
        r = CCDD_ParseSpectrumLine(dev, line, length, nullptr);
    } else if (std::memcmp(line, "ABs", 3) == 0 || std::memcmp(line, "AXs", 3) == 0) {
        r = CCDD_ParseAbsorbanceLine(dev, line, length);
    } else if (std::memcmp(line, "STs", 3) == 0 || std::memcmp(line, "SYs", 3) == 0) {
        // CCDD_ParseStatusLine is given no length, so the line must be measured first. The 105
        // bytes are 104 characters and the LF, matching the 104 characters MOLA_ReadStatus
        // requires of a reply.
        if (length < kStatusLineMin) return ERROR_INVALID_DATA;
        r = CCDD_ParseStatusLine(dev, line);
    } else {
        return CCDD_NO_STREAM_LINE;
    }
    // One parsed stream line also wipes out the time-outs counted by CCDD_Transact.
    if (r == 0) COM_SetErrors(&dev->link, 0);
    return r;
}

// Lists the same six heads as CCDD_RouteStreamLine. A head added only there would let a polled
// switch-off mistake that stream line for its reply.
bool CCDD_UnaskedStreamLine(const char* line, size_t n) {
    // A reply to a switch-off ends its letters in "u", so none of these is one.
    static constexpr const char* kHeads[] = {"AXs", "ABs", "SAs", "SZs", "STs", "SYs"};
    if (!line || n < 3) return false;
    return std::any_of(std::begin(kHeads), std::end(kHeads),
                       [line](const char* head) { return std::memcmp(line, head, 3) == 0; });
}

// Uses rxBuf both as line buffer and as the place of the reply: stream lines are logged and cut
// from the front until another line stands at its start. It must not run beside the reader thread,
// which would compete for the same bytes.
int CCDD_QueryPastStream(CommLink* link, const char* request) {
    if (!link || !link->txBuf || link->txSize == 0 || !link->rxBuf || link->rxSize < 2 || !request)
        return ERROR_INVALID_HANDLE;
    std::snprintf(link->txBuf, link->txSize, "%s", request);
    if (int r = 0; CCDD_StandInAnswered(link, &r)) return r;
    if (!link->handle) return COM_Query(link);  // refused there as every query is
    const uint32_t len = uint32_t(strnlen(link->txBuf, link->txSize));
    const uint32_t timeoutMs = COM_ReplyTimeout(link->timeout);
    const unsigned char term = static_cast<unsigned char>(link->terminator);
    const ReplyLine line{link->handle, link->type == COML_TCP, timeoutMs};
    COM_ReplySettle(line, term, link);
    COM_Purge(link);
    ReplyRead read;
    if (const int r = COM_WriteBuffer(link, len)) {
        read.result = r;
        return COM_ReplyVerdict(line, read, term, link);
    }
    read.sent = true;
    read.sentAt = COM_LineNowMs(link->handle);
    // Fixed once, after the command is out, so skipped stream lines do not extend it: sent at 1000
    // with a time-out of 500, the exchange has until 1500.
    const double deadline = read.sentAt + timeoutMs;
    char* buf = link->rxBuf;
    const uint32_t room = link->rxSize - 1;  // one byte for the NUL of a full line
    uint32_t held = 0;
    for (;;) {
        while (const void* end = std::memchr(buf, term, held)) {
            const uint32_t n = uint32_t(static_cast<const char*>(end) - buf) + 1;
            // A line of fewer than three characters, even an empty one, is no stream line and is
            // taken as the reply.
            if (!CCDD_UnaskedStreamLine(buf, n - 1)) {
                const bool nul = std::memchr(buf, 0, n - 1) != nullptr;
                const int r = nul ? ERROR_INVALID_DATA : 0;
                COM_LogLine(link, r, link->txBuf, len, buf, n, "wr", -1);
                // Done after logging, which takes the raw line. Bytes already read beyond the
                // reply stay behind the NUL and are not used.
                buf[n - 1] = 0;
                if (r) {
                    AddError(link);
                    read.result = r;
                    COM_ReplyVerdict(line, read, term, link);  // the line is suspect now
                } else {
                    COM_SetErrors(link, 0);
                }
                return r;
            }
            COM_LogLine(link, 0, nullptr, 0, buf, n, "ra", -1);
            held -= n;
            std::memmove(buf, buf + n, held);
        }
        // Complete lines were removed above, so what is held is one unfinished line. With rxSize
        // 1024, 1023 bytes without a terminator end the exchange here.
        if (held >= room) {
            read.result = ERROR_MORE_DATA;
            break;
        }
        // A stream that never stops must not hold the exchange open.
        if (COM_LineNowMs(link->handle) >= deadline) {
            read.result = ERROR_TIMEOUT;
            break;
        }
        uint32_t got = 0;
        if (const int r = COM_Read(link, buf + held, room - held, &got)) {
            read.result = r;
            break;
        }
        held += got;
        if (!got && COM_ReplyWaitInput(line, deadline)) {
            read.result = ERROR_TIMEOUT;
            break;
        }
    }
    COM_LogLine(link, read.result, link->txBuf, len, buf, held, "wr", -1);
    // held never exceeds room, which is rxSize - 1, so the NUL stays inside the buffer.
    buf[held] = 0;
    AddError(link);
    // A reply still on its way must not answer the next command.
    return COM_ReplyVerdict(line, read, term, link);
}

int CCDD_StartReader(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CcdLinkState* st = CCDD_LinkState(dev);
    // Starts from null handles, so that CCDD_StopReader, called after a partial failure, closes
    // only what was created here. No reader may be running on this device.
    CCDD_ClearLinkState(dev);
    st->spareEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Manual-reset because TakeLine polls it for each line: an auto-reset event would be cleared
    // by the first stream line that arrives ahead of the reply.
    st->pendingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    st->replyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    InitializeCriticalSection(&st->txLock);
    InitializeCriticalSection(&st->handLock);
    st->lockReady = 1;
    DRV_Stream stream{};
    if (!st->spareEvent || !st->pendingEvent || !st->replyEvent ||
        DRV_StreamStart(dev, &stream, CCDD_ReaderThread) != 0) {
        CCDD_StopReader(dev);
        return ERROR_INVALID_HANDLE;
    }
    st->stopEvent = stream.stop;
    // Stored after the events and locks are ready, since a non-null handle is what switches
    // CCDD_Transact from polling to waiting on them.
    std::atomic_ref<HANDLE>(st->readerThread).store(stream.thread, std::memory_order_release);
    DRV_Sleep(DRV_Ms(100));
    return 0;
}

// The thread is stopped first because it uses the events and handLock for its lines. No
// transaction may be in progress, as txLock is deleted too. A repeated call finds a cleared state
// and releases nothing.
int CCDD_StopReader(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CcdLinkState* st = CCDD_LinkState(dev);
    int r = 0;
    if (st->readerThread) {
        DRV_Stream stream{st->stopEvent, st->readerThread};
        r = DRV_StreamStop(dev, &stream, kThreadJoinMs);
    }
    for (HANDLE* h : {&st->spareEvent, &st->pendingEvent, &st->replyEvent})
        if (*h) CloseHandle(*h);
    if (st->lockReady) {
        DeleteCriticalSection(&st->txLock);
        DeleteCriticalSection(&st->handLock);
    }
    CCDD_ClearLinkState(dev);
    return r;
}

int CCDD_SendText(CommLink* link, const char* text) {
    if (!link || !link->txBuf || link->txSize == 0) return ERROR_INVALID_HANDLE;
    // Keeps at most txSize - 1 characters; a longer text would lose its end, the LF included.
    std::snprintf(link->txBuf, link->txSize, "%s", text);
    return CCDD_Transact(link, link->timeout);
}

int CCDD_OpenLink(DeviceContext* dev, uint32_t rxSize) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.logStyle = COMLOG_TEXT;
    dev->link.dynBuffers = 1;
    dev->link.txSize = 1024;
    dev->link.rxSize = rxSize;
    return COM_Open(&dev->link);
}

int CCDD_CheckModel(DeviceContext* dev, ParamRecord* model,
                    int (*identify)(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware,
                                    wchar_t* serial)) {
    const uint32_t configured = DRV_PeekWord(model);
    // identify returns nonzero for success, unlike the error codes here, and is expected to store
    // the model it found in the record. If 3 is set up and it stores 5, the record goes back to 3
    // and the result is ERROR_INVALID_PARAMETER.
    if (!identify(dev, nullptr, nullptr, nullptr, nullptr)) {
        DRV_PutWord(model, configured);
        return ERROR_FILE_INVALID;
    }
    if (DRV_PeekWord(model) != configured) {
        DRV_PutWord(model, configured);
        return ERROR_INVALID_PARAMETER;
    }
    return 0;
}
