/*
 * Lets commands and the data lines an instrument sends unasked share one link. The reader thread
 * collects bytes, cuts them at each LF and passes the longer lines to TakeLine, which stores a
 * line as the reply when a transaction waits for its letters and otherwise gives it to the bound
 * dispatcher. A transaction registers what it awaits, sends, and sleeps on the reply event; the
 * two sides exchange the reply under the hand-over lock. The published reader handle selects
 * between this path and a plain query. Hooks must be bound before SLNK_Start, and events and locks
 * must outlive the reader.
 */
#include "drivers/hash/stream_link.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// Steps back from the link to the device that contains it, so the link must be the one inside a
// DeviceContext; for a CommLink standing alone the result would point at foreign memory.
DeviceContext* DeviceOf(CommLink* link) {
    return reinterpret_cast<DeviceContext*>(reinterpret_cast<char*>(link) - offsetof(DeviceContext, link));
}

// The request worker and the dialogs ask whether a reader runs while the
// lifecycle thread starts or stops it.
HANDLE ThreadOf(const StreamLink* s) {
    return std::atomic_ref<HANDLE>(const_cast<HANDLE&>(s->reader.thread)).load(std::memory_order_acquire);
}

// The count stays at UINT32_MAX instead of wrapping to 0. Load and store are two steps, so callers
// must be serialised for an exact count; those here hold the link's lock.
void AddLinkError(CommLink* link) {
    std::atomic_ref<uint32_t> errors(link->errors);
    const uint32_t n = errors.load(std::memory_order_relaxed);
    if (n < UINT32_MAX) errors.store(n + 1, std::memory_order_relaxed);
}

// A wait of 0 ms polls the event. On an auto-reset event such as replyEvent, a true answer also
// consumes the signal.
bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// The three letters after "#" of the command in the buffer ("" when the
// command has none).
void CodeOf(const char* command, char out[4]) {
    out[0] = 0;
    if (!command || command[0] != '#') return;
    for (int i = 0; i < 3; ++i) {
        if (!command[1 + i]) {
            out[0] = 0;
            return;
        }
        out[i] = command[1 + i];
    }
    out[3] = 0;
}

struct ReaderPass {
    DeviceContext* dev;
    StreamLink* s;
};

// A line of 4 bytes or more: the awaited reply, or a data line.
void TakeLine(void* context, const char* line, uint32_t length) {
    auto* pass = static_cast<ReaderPass*>(context);
    DeviceContext* dev = pass->dev;
    StreamLink* s = pass->s;
    CommLink* link = &dev->link;
    {
        // Held over both the test and the copy, so a transaction that times out cannot withdraw
        // its wait while its reply buffer is being filled.
        PltCriticalSectionHold hold(&s->handover);
        const bool waiting = IsSet(s->waitingEvent);
        const bool answers = waiting && ((s->awaited[0] && std::memcmp(line, s->awaited, 3) == 0) ||
                                         std::memcmp(line, "???", 3) == 0);
        if (answers && link->rxBuf && link->rxSize > 0) {
            // The LF is dropped and one place is kept for the NUL: "ABC12" with its LF has length
            // 6 and stores 5 characters. A longer line is cut to rxSize - 1.
            const uint32_t keep = std::min(length - 1, link->rxSize - 1);
            std::memcpy(link->rxBuf, line, keep);
            link->rxBuf[keep] = 0;
            COM_LogLine(link, 0, nullptr, 0, line, length, "r", -1);
            // The wait ends here, not when the transaction wakes: a second line with the same
            // letters arriving in between is then dispatched as data and cannot overwrite the
            // reply.
            ResetEvent(s->waitingEvent);
            SetEvent(s->replyEvent);
            return;
        }
    }
    // The hand-over lock is released by now, so a slow dispatcher does not hold up a transaction
    // that registers or withdraws its wait.
    if (s->hooks && s->hooks->dispatch) s->hooks->dispatch(dev, line, length);
    COM_LogLine(link, 0, nullptr, 0, line, length, "ra", -1);
}

void PutCount(DeviceContext* dev, int record, uint32_t value) {
    // A negative record means the driver keeps no such count.
    if (record < 0 || !dev->params || record >= dev->paramCount) return;
    DRV_PutWord(&dev->params[record], value);
    DRV_PutStatus(&dev->params[record], 0);
}

// Only forgets the values and closes nothing, so events must be closed and locks deleted before.
// The hooks stay, so a restart needs no new SLNK_Bind.
void ClearHandles(StreamLink* s) {
    s->reader = {};
    s->waitingEvent = s->replyEvent = nullptr;
    std::memset(&s->lock, 0, sizeof s->lock);
    std::memset(&s->handover, 0, sizeof s->handover);
    std::memset(s->awaited, 0, sizeof s->awaited);
    s->locksReady = 0;
}

}  // namespace

StreamLink* SLNK_Of(DeviceContext* dev) { return dev ? DEV_DriverState<StreamLink>(dev) : nullptr; }

void SLNK_Bind(DeviceContext* dev, const SlnkHooks* hooks) {
    if (StreamLink* s = SLNK_Of(dev)) s->hooks = hooks;
}

int SLNK_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    // COM_Open gets nothing but the link, so log style, speed and buffer sizes must be in it
    // before that call.
    link->logStyle = COMLOG_TEXT;
    link->baud = 57600;
    link->dynBuffers = 1;
    link->txSize = SLNK_COMMAND_BYTES;
    link->rxSize = SLNK_REPLY_BYTES;
    dev->driverWord0 = 0;
    dev->linkWords[0] = 0;
    return COM_Open(link);
}

int SLNK_Start(DeviceContext* dev) {
    StreamLink* s = SLNK_Of(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    ClearHandles(s);
    // Manual reset, because TakeLine tests it with a wait, which would clear an auto-reset event.
    s->waitingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s->replyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    InitializeCriticalSection(&s->lock);
    InitializeCriticalSection(&s->handover);
    s->locksReady = 1;
    if (!s->waitingEvent || !s->replyEvent) return ERROR_INVALID_HANDLE;
    // The reader starts into a local stream and its thread handle is stored last. With the release
    // store, a thread that sees the handle through ThreadOf also sees the events, locks and stop
    // event written before it.
    DRV_Stream started{};
    if (DRV_StreamStart(dev, &started, SLNK_ReaderThread) != 0) return ERROR_INVALID_HANDLE;
    s->reader.stop = started.stop;
    std::atomic_ref<HANDLE>(s->reader.thread).store(started.thread, std::memory_order_release);
    return 0;
}

int SLNK_Stop(DeviceContext* dev) {
    StreamLink* s = SLNK_Of(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // The copy keeps the handles for the join, because the next store removes the thread from the
    // state that other threads look at.
    DRV_Stream running = s->reader;
    // Transactions from now on are polled; one that is waiting ends by its
    // own time-out.
    std::atomic_ref<HANDLE>(s->reader.thread).store(nullptr, std::memory_order_release);
    const int r = DRV_StreamStop(dev, &running, kSlnkJoinMs);
    if (r != 0) {
        // The reader still runs on these: they stay with it (the device's
        // free joins it).
        s->reader = {};
        return r;
    }
    if (s->waitingEvent) CloseHandle(s->waitingEvent);
    if (s->replyEvent) CloseHandle(s->replyEvent);
    // A critical section may be deleted only after it was initialised, which this flag records.
    if (s->locksReady) {
        DeleteCriticalSection(&s->lock);
        DeleteCriticalSection(&s->handover);
    }
    ClearHandles(s);
    return 0;
}

bool SLNK_Streaming(DeviceContext* dev) {
    StreamLink* s = SLNK_Of(dev);
    return s && ThreadOf(s);
}

void SLNK_Enter(DeviceContext* dev) {
    StreamLink* s = SLNK_Of(dev);
    if (s && ThreadOf(s) && s->locksReady) EnterCriticalSection(&s->lock);
}

void SLNK_Leave(DeviceContext* dev) {
    StreamLink* s = SLNK_Of(dev);
    if (s && ThreadOf(s) && s->locksReady) LeaveCriticalSection(&s->lock);
}

int SLNK_Transact(CommLink* link, uint32_t timeoutMs) {
    if (!link || !link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    DeviceContext* dev = DeviceOf(link);
    StreamLink* s = SLNK_Of(dev);
    // Without a reader nobody would set replyEvent, so the exchange is a plain query; timeoutMs
    // plays no part in it.
    if (!ThreadOf(s) || !s->locksReady) {
        int r = 0;
        return DOL_StandInQuery(link, &r) ? r : COM_Query(link);
    }
    PltCriticalSectionHold hold(&s->lock);
    const auto length = static_cast<uint32_t>(strnlen(link->txBuf, link->txSize));
    // No wait is registered here, so whatever the unit answers reaches the dispatcher as a data
    // line.
    if (timeoutMs == 0) {
        int r = COM_WriteBuffer(link, length);
        if (r) AddLinkError(link);
        return r;
    }
    {
        // The wait is registered before the send; otherwise a quick reply could arrive first and
        // go to the dispatcher. Resetting replyEvent discards a signal left by an earlier
        // exchange.
        PltCriticalSectionHold handover(&s->handover);
        CodeOf(link->txBuf, s->awaited);
        ResetEvent(s->replyEvent);
        SetEvent(s->waitingEvent);
    }
    int r = COM_WriteBuffer(link, length);
    if (r) {
        AddLinkError(link);
    } else {
        const bool replied = WaitForSingleObject(s->replyEvent, COM_ReplyTimeout(timeoutMs)) == WAIT_OBJECT_0;
        {
            PltCriticalSectionHold handover(&s->handover);
            // A reply stored between the time-out and this point still
            // counts; after it the reader can no longer write the reply buffer.
            if (replied || IsSet(s->replyEvent)) {
                COM_SetErrors(link, 0);
                r = std::memcmp(link->rxBuf, "???", 3) == 0 ? 9 : 0;
            } else {
                r = ERROR_TIMEOUT;
            }
            ResetEvent(s->waitingEvent);
            s->awaited[0] = 0;
        }
        if (r == ERROR_TIMEOUT) {
            COM_LogLine(link, ERROR_TIMEOUT, nullptr, 0, nullptr, 0, "wra", -1);
            AddLinkError(link);
        }
    }
    if (r && r != ERROR_TIMEOUT && r != 9) {
        PltCriticalSectionHold handover(&s->handover);
        ResetEvent(s->waitingEvent);
        s->awaited[0] = 0;
    }
    return r;
}

int SLNK_Ask(DeviceContext* dev, const char* format, ...) {
    CommLink* link = &dev->link;
    if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    va_list args;
    va_start(args, format);
    // A command too long for txSize is cut. Nothing is added to it, so the "#" and the LF must
    // come from the format.
    std::vsnprintf(link->txBuf, link->txSize, format, args);
    va_end(args);
    return SLNK_Transact(link, link->timeout);
}

// Reads the link directly, so it belongs where no reader runs; the two would take bytes from each
// other.
void SLNK_DrainAfterSwitchOff(CommLink* link) {
    const double began = DRV_NowMs();
    char scrap[256];
    for (;;) {
        COM_Purge(link);
        DRV_Sleep(DRV_Ms(100));
        // Starts at 0, so a read that fails without storing a count ends the loop like silence.
        // Bytes beyond the 256 of scrap fall to the next purge.
        uint32_t got = 0;
        COM_Read(link, scrap, sizeof scrap, &got);
        COM_LogLine(link, 0, nullptr, 0, scrap, got, "r", -1);
        if (got == 0 || DRV_NowMs() - began >= DRV_Ms(5000)) break;
    }
}

// ---- The reader ------------------------------------------------------------------------------

SlnkScan SLNK_SplitLines(const char* bytes, uint32_t n, void (*line)(void*, const char*, uint32_t), void* context) {
    SlnkScan scan;
    uint32_t start = 0;
    // The length includes the LF. "AB", LF, "ABC1", LF, "xy" is 10 bytes: 3 count as a fragment, 5
    // go out as a line, consumed is 8 and "xy" is left for the next scan.
    for (uint32_t i = 0; i < n; ++i) {
        if (bytes[i] != '\n') continue;
        const uint32_t length = i + 1 - start;
        if (length <= 3) {
            scan.fragments += length;
        } else {
            ++scan.lines;
            if (line) line(context, bytes + start, length);
        }
        start = i + 1;
    }
    scan.consumed = start;
    return scan;
}

DWORD SLNK_ReaderThread(LPVOID device) {
    auto* dev = static_cast<DeviceContext*>(device);
    StreamLink* s = SLNK_Of(dev);
    if (!s || !DRV_HasParams(dev) || DRV_StopAsked()) return 0;
    CommLink* link = &dev->link;
    // One byte past the line room for the terminator put behind what is held.
    auto buffer = std::make_unique<char[]>(SLNK_LINE_BYTES + 1);
    std::memset(buffer.get(), 0, SLNK_LINE_BYTES + 1);
    COM_Purge(link);
    double lastData = DRV_NowMs();
    double lastKeepAlive = CLK_NowMs();
    uint32_t lines = 0, fragmentBytes = 0, filled = 0;
    ReaderPass pass{dev, s};
    const SlnkHooks* hooks = s->hooks;
    while (DRV_HasParams(dev) && !DRV_WaitStop(1)) {
        const double now = DRV_NowMs();
        buffer[filled] = 0;
        uint32_t got = 0;
        // A full buffer without an LF leaves no room, so nothing more is read and the silence
        // limit below ends the reader.
        const int r = filled < SLNK_LINE_BYTES ? COM_Read(link, buffer.get() + filled, SLNK_LINE_BYTES - filled, &got)
                                               : 0;
        // An aborted read leaves without the failure report that the ways out of the loop lead to.
        if (r == ERROR_PROCESS_ABORTED) return 0;
        if (r) break;
        if (got) lastData = now;
        else if (now - lastData > DRV_Ms(kSlnkSilenceMs)) break;
        filled += got;
        // Fewer than 4 bytes cannot hold a line for TakeLine; a short fragment is counted once
        // more bytes have come.
        if (filled > 3) {
            const SlnkScan scan = SLNK_SplitLines(buffer.get(), filled, TakeLine, &pass);
            lines += scan.lines;
            fragmentBytes += scan.fragments;
            if (scan.consumed) {
                // The unfinished tail moves to the front, where the next read continues it. Source
                // and target may overlap, hence memmove.
                std::memmove(buffer.get(), buffer.get() + scan.consumed, filled - scan.consumed);
                filled -= scan.consumed;
            }
        }
        if (hooks) {
            // Both are totals since this thread began, so a restarted reader counts from 0 again.
            PutCount(dev, hooks->totalRecord, lines);
            PutCount(dev, hooks->lostRecord, fragmentBytes);
        }
        const double clock = CLK_NowMs();
        if (clock - lastKeepAlive >= kSlnkKeepAliveMs) {
            // Posted, not sent from here: a transaction on this thread would wait for a reply that
            // only this thread can store.
            if (hooks && hooks->action) DEV_PostAction(dev, hooks->action, hooks->keepAliveIndex, nullptr, 0);
            lastKeepAlive = clock;
        }
    }
    // Stopped, silent, table gone or the link failed alike: the framework
    // reports the device.
    DRV_StreamFailed(dev, nullptr, 0, 0);
    return 0;
}

int SLNK_LineSumOk(const char* span, uint32_t length) {
    if (!span) return 0;
    // The 16-bit type gives the modulo, and each byte counts as 0..255 even where char is signed.
    // "A1" sums to 65 + 49 = 114, so the digits 0072 match.
    uint16_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(span[i]));
    return UTL_ParseHexLenA(span + length + 1, 4) == sum ? 1 : 0;
}

// ---- Texts ------------------------------------------------------------------------------------------

namespace {

// The record's text room in characters, the terminator left out.
int TextRoom(const ParamRecord& rec) {
    // The length is in bytes: 64 bytes hold 32 wide characters, so the room is 31. A length of 0
    // gives -1, which callers must expect.
    return static_cast<int>(rec.val.blob.len / sizeof(wchar_t)) - 1;
}

// The printable characters after the echo into the record's text.
void TakeText(ParamRecord& rec, const char* data) {
    auto* text = static_cast<wchar_t*>(rec.val.blob.data);
    const int room = TextRoom(rec);
    if (room <= 0) {
        if (rec.val.blob.len >= sizeof(wchar_t)) text[0] = 0;
        return;
    }
    int n = 0;
    // Copying ends at the first character outside the range and does not skip it: "12", CR, "34"
    // gives "12".
    for (; n < room && data[n]; ++n) {
        const auto c = static_cast<uint8_t>(data[n]);
        if (c < 32 || c > 254) break;
        text[n] = static_cast<wchar_t>(c);
    }
    text[n] = 0;
}

int EchoResult(const char* reply, const char* code) {
    // The echo is tested first, so "ERR" counts as a refusal only behind the right three letters.
    if (std::strncmp(reply, code, 3) != 0) return DRV_UNEXPECTED;
    return std::strncmp(reply + 3, "ERR", 3) == 0 ? DRV_REFUSED : 0;
}

bool TextRecord(DeviceContext* dev, int record, bool mustBeText) {
    if (!DRV_HasParams(dev) || record < 0 || record >= dev->paramCount) return false;
    const ParamRecord& rec = dev->params[record];
    // Writes do not insist on the text type, but they still need the record's data buffer for the
    // echo.
    if (mustBeText && rec.type != DVT_TEXT) return false;
    return rec.val.blob.data != nullptr && dev->link.txBuf && dev->link.rxBuf;
}

}  // namespace

int SLNK_ReadText(DeviceContext* dev, int record, const char* code, wchar_t* copy, int copyCount) {
    if (!code || std::strlen(code) < 3 || !TextRecord(dev, record, true)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[record];
    CommLink* link = &dev->link;
    const double t0 = CLK_NowMs();
    std::snprintf(link->txBuf, link->txSize, "#%.3s\n", code);
    const int r = SLNK_Transact(link, link->timeout);
    // The time is stamped even when the exchange failed, while the status changes only after a
    // reply. Sent at 1000 and answered at 1040 gives 1020.
    DRV_PutTime(&rec, (t0 + CLK_NowMs()) / 2);
    if (r) return r;
    const int result = EchoResult(link->rxBuf, code);
    if (result == 0) {
        TakeText(rec, link->rxBuf + 3);
        if (copy && copyCount > 0) {
            // A text that fills copy arrives without a terminator: with copyCount 8 and a text of
            // 10 characters, copy gets 8 characters and no NUL.
            const int n = std::min(copyCount, TextRoom(rec));
            const auto* text = static_cast<const wchar_t*>(rec.val.blob.data);
            for (int i = 0; i < n; ++i) copy[i] = text[i];
        }
    }
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    return result;
}

int SLNK_WriteText(DeviceContext* dev, int record, const char* code, const wchar_t* text, int width) {
    if (!code || std::strlen(code) < 3 || width < 0 || !TextRecord(dev, record, false)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[record];
    CommLink* link = &dev->link;
    // The 6 are "#", three letters, LF and NUL, so a 1024-byte buffer takes a width of up to 1018.
    if (static_cast<uint32_t>(width) + 6 > link->txSize) return ERROR_INVALID_PARAMETER;
    char* out = link->txBuf;
    out[0] = '#';
    std::memcpy(out + 1, code, 3);
    bool ended = !text;
    for (int i = 0; i < width; ++i) {
        // Once the NUL is met, text is not read again and the rest is padded: width 5 with "AB"
        // sends "AB" and three spaces.
        wchar_t c = ended ? 0 : text[i];
        if (!c) ended = true;
        out[4 + i] = (!ended && c >= 32 && c <= 255) ? static_cast<char>(static_cast<uint8_t>(c)) : ' ';
    }
    out[4 + width] = '\n';
    out[5 + width] = 0;
    const double t0 = CLK_NowMs();
    const int r = SLNK_Transact(link, link->timeout);
    DRV_PutTime(&rec, (t0 + CLK_NowMs()) / 2);
    if (r) return r;
    const int result = EchoResult(link->rxBuf, code);
    // After a refusal or another echo the record keeps its text; only time and status change.
    if (result == 0) TakeText(rec, link->rxBuf + 3);
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    return result;
}
