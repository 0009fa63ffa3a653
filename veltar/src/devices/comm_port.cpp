// The port API with polled reads and the command/response transaction.
#include "devices/comm_port.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_reply.h"
#include "devices/serial_port.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/serial.h"

namespace {

constexpr DWORD kReplySize = 1024;  // the reply part of rxText, without its zero
// The whole array counts as command room. A text that fills it needs no closing zero, since
// TextLength stops at this bound.
constexpr DWORD kCommandMax = sizeof(CommLink::txText);
// Opening a port also aborts requests in progress. kPurgeClear, used by close and COM_PortPurge,
// only empties the two queues.
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kPurgeClear = PURGE_RXCLEAR | PURGE_TXCLEAR;

// Zero means success for most functions here, so a call that failed but left no error code must
// still yield something non-zero. With GetLastError at 0 and a fallback of 6 the result is 6.
int LastErrorOr(DWORD fallback) {
    const DWORD e = GetLastError();
    return static_cast<int>(e ? e : fallback);
}

// The pause between two looks at an empty input queue: a millisecond at the
// most, ended by the bytes themselves when they come first.
void PauseForInput(HANDLE handle) {
    // Cleared first so that an error code left by an earlier call is not taken for a failed wait,
    // which would add a needless Sleep to a plain "nothing came".
    SetLastError(0);
    if (!PLT_WaitCommInput(handle, 1) && GetLastError() != 0) Sleep(1);  // not a port it can wait on
}

// The time-outs each port had before COM_PortOpen changed them. They are kept
// per handle: devices open and close their ports on their own threads, and
// one shared record would hand one port's values to another.
std::mutex g_savedLock;
// Guarded by g_savedLock. COM_PortOpen adds an entry once both time-out calls have worked, and
// COM_PortClose takes it out again.
std::unordered_map<HANDLE, COMMTIMEOUTS> g_saved;

// The link keeps its handle as an integer, 0 while closed. That turns into a null handle, which
// the transfer functions refuse with ERROR_INVALID_HANDLE.
HANDLE PortOf(const CommLink* link) { return reinterpret_cast<HANDLE>(link->handle); }

// Bounded by capacity, so a buffer without a zero is not read past its end.
uint32_t TextLength(const char* text, size_t capacity) { return static_cast<uint32_t>(strnlen(text, capacity)); }

// One emulated overlapped request, waited for to its end.
int Transfer(bool write, HANDLE handle, void* buffer, DWORD n, DWORD* done, bool pendingShortIsFault) {
    *done = 0;
    // The port is opened for overlapped use, so each request needs an OVERLAPPED with an event of
    // its own. A manual-reset event stays signalled until the result has been fetched.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return LastErrorOr(ERROR_OUTOFMEMORY);
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD count = 0;
    int result = 0;
    const BOOL ok = write ? WriteFile(handle, buffer, n, &count, &ov) : ReadFile(handle, buffer, n, &count, &ov);
    if (!ok) {
        // ERROR_IO_PENDING only says that the request is still running. Any other code means it
        // failed at once and there is nothing to wait for.
        if (GetLastError() != ERROR_IO_PENDING) {
            result = LastErrorOr(write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT);
        } else if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) {
            result = LastErrorOr(ERROR_INVALID_HANDLE);
        } else if (!GetOverlappedResult(handle, &ov, &count, FALSE)) {
            result = LastErrorOr(write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT);
        } else if (count < n) {
            result = pendingShortIsFault ? ERROR_WRITE_FAULT : ERROR_TIMEOUT;
        }
    } else if (count < n) {
        // The request ended without an error but moved fewer than n bytes, which is how the port's
        // own time-outs show. The bytes that did arrive are still reported through done.
        result = ERROR_TIMEOUT;
    }
    CloseHandle(event);
    *done = count;
    // Noted after a failed or short write too, with the count that really went out.
    if (write) COM_NoteSent(reinterpret_cast<uintptr_t>(handle), count);
    return result;
}

// The checks run in a fixed order: a null handle is an error even for an empty write, while zero
// bytes succeed before data is looked at, so null data with length 0 is allowed.
int WriteBytes(HANDLE handle, const void* data, DWORD len, DWORD* written) {
    DWORD dummy = 0;
    if (!written) written = &dummy;
    *written = 0;
    if (!handle) return ERROR_INVALID_HANDLE;
    if (len == 0) return 0;
    if (!data) return ERROR_INVALID_PARAMETER;
    return Transfer(true, handle, const_cast<void*>(data), len, written, false);
}

// What a polled read does with the bytes it asks for. take: how many to ask
// for; the verdict after a chunk: -1 go on, else the final count.
enum class Polled { Exact, Until, ToChar, Sequence };

// stop serves Until and ToChar; the sequence fields serve Sequence alone. The sequence is
// borrowed, not copied, and must stay valid until the read returns.
struct PolledSpec {
    Polled kind;
    BYTE stop = 0;
    const BYTE* sequence = nullptr;
    DWORD sequenceLength = 0;
};

// total (may be null): every byte the read took into buffer, the terminator
// and what followed it in its chunk included.
int PolledRead(HANDLE handle, void* buffer, DWORD size, DWORD* got, const PolledSpec& spec, DWORD* total = nullptr) {
    // One dummy can stand in for both counts, because a caller who passes neither sees neither.
    DWORD dummy = 0;
    if (!got) got = &dummy;
    if (!total) total = &dummy;
    if (!handle) return ERROR_INVALID_HANDLE;
    *got = 0;
    *total = 0;
    if (!buffer || size == 0) return 0;
    BYTE* bytes = static_cast<BYTE*>(buffer);

    // The port's time-outs are borrowed for the length of the read: the saved values set the limit
    // computed below, while the port itself answers at once. After the loop the saved values go
    // back, so everything inside the loop must leave it by break, not by return.
    COMMTIMEOUTS saved{};
    if (!GetCommTimeouts(handle, &saved)) return LastErrorOr(ERROR_INVALID_HANDLE);
    COMMTIMEOUTS atOnce = saved;
    // MAXDWORD with both totals at 0 makes ReadFile return immediately with whatever is queued.
    // The waiting is done by this loop, not by the driver.
    atOnce.ReadIntervalTimeout = MAXDWORD;
    atOnce.ReadTotalTimeoutMultiplier = 0;
    atOnce.ReadTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(handle, &atOnce)) return LastErrorOr(ERROR_INVALID_HANDLE);

    const uintptr_t line = reinterpret_cast<uintptr_t>(handle);
    // Start and later times must come from the same line's clock, since only their difference is
    // used.
    const double start = COM_LineNowMs(line);
    DWORD have = 0;
    int result = 0;
    for (;;) {
        // The limit grows with each byte received, as the port's own total time-out would. With
        // the values set by COM_PortOpen it is 100 ms before the first byte and 10 * 5 + 100 = 150
        // ms once five have come, measured from the start of the read and not from the last byte.
        const double limit =
            static_cast<double>(saved.ReadTotalTimeoutMultiplier) * have + saved.ReadTotalTimeoutConstant;
        if (COM_LineNowMs(line) - start > limit) {
            result = ERROR_TIMEOUT;
            break;
        }
        DWORD waiting = 0;
        result = COM_PortInQueue(handle, &waiting);
        if (result) break;
        if (waiting == 0) {
            // The second argument is the time left until the limit. When the line is known to stay
            // silent that long, the read ends as a time-out right away instead of sitting it out.
            if (COM_ReplyKnownSilent(line, start + limit - COM_LineNowMs(line))) {
                result = ERROR_TIMEOUT;
                break;
            }
            PauseForInput(handle);
            continue;
        }
        // These two kinds take one byte at a time, so nothing behind the stop character or
        // sequence is consumed; it stays queued for the next read.
        const bool byteWise = spec.kind == Polled::ToChar || spec.kind == Polled::Sequence;
        // Never more than is waiting, so the request need not wait for bytes still to come, and
        // never more than the room left. That room is at least 1, because each kind finishes once
        // have reaches size.
        DWORD ask = byteWise ? 1 : (waiting < size - have ? waiting : size - have);
        DWORD n = 0;
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event) {
            result = LastErrorOr(ERROR_OUTOFMEMORY);
            break;
        }
        OVERLAPPED ov{};
        ov.hEvent = event;
        if (!ReadFile(handle, bytes + have, ask, &n, &ov)) {
            // A pending request is waited for here, so neither the event nor the OVERLAPPED on the
            // stack is given up while the driver still uses it.
            if (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(handle, &ov, &n, TRUE))
                result = 0;
            else
                result = LastErrorOr(ERROR_READ_FAULT);
        }
        CloseHandle(event);
        if (result) break;

        bool finished = false;
        switch (spec.kind) {
        case Polled::Exact:
            have += n;
            // If some bytes came but not all, a millisecond's pause lets more gather before the
            // next look.
            if (have >= size) finished = true;
            else if (n) Sleep(1);
            break;
        // Reads whole chunks, so bytes behind the terminator may land in the buffer as well. For
        // "12.5\r\n" in one chunk with '\r' as terminator, have becomes 4 and total 6; the
        // terminator and the '\n' stay in the buffer behind the counted part.
        case Polled::Until: {
            const void* term = n ? std::memchr(bytes + have, spec.stop, n) : nullptr;
            *total = have + n;
            if (term) {
                have = static_cast<DWORD>(static_cast<const BYTE*>(term) - bytes);
                finished = true;
            } else {
                have += n;
                // A full buffer without a terminator also ends the read with result 0. Total then
                // equals have, which is how QueryBytes tells the two cases apart.
                finished = have >= size;
            }
            if (finished) Sleep(1);
            break;
        }
        // Here the stop character is part of the count: "OK\r" gives 3, where Until would give 2.
        case Polled::ToChar:
            have += n;
            finished = (n && bytes[have - 1] == spec.stop) || have >= size;
            if (finished) Sleep(1);
            break;
        case Polled::Sequence:
            have += n;
            // A tail shorter than the sequence is no match: "1" would otherwise
            // end a read waiting for "1.1".
            finished = (have >= spec.sequenceLength &&
                        COM_MatchTail(bytes, have, spec.sequence, spec.sequenceLength)) ||
                       have >= size;
            break;
        }
        if (finished) break;
    }
    // Put back after failures and time-outs too, or later raw reads would return at once. An error
    // from the read itself takes precedence over one from this call.
    if (!SetCommTimeouts(handle, &saved) && result == 0) result = LastErrorOr(ERROR_INVALID_HANDLE);
    *got = have;
    // Only Until keeps total up to date in the loop; for the other kinds it is the same as have.
    if (*total < have) *total = have;
    return result;
}

// The transaction under every port-level query: the shared reply rules
// around purge, write and COM_PortReadLine. log: the link whose log takes
// what the rules drop (null: none). asText: the caller reads the reply up
// to its first NUL, so a NUL inside the line garbles it.
int QueryBytes(HANDLE handle, const char* text, DWORD len, char* reply, DWORD size, BYTE terminator, DWORD* got,
               CommLink* log, bool asText = true) {
    DWORD dummy = 0;
    if (!got) got = &dummy;
    *got = 0;
    if (!handle) return ERROR_INVALID_HANDLE;
    DWORD timeout = 0;
    // If this fails, timeout stays 0 and the transaction goes on; a bad handle then shows up in
    // the write or the read.
    COM_PortGetReadTimeout(handle, &timeout);
    const ReplyLine line{reinterpret_cast<uintptr_t>(handle), false, timeout};
    ReplyRead read;
    // An empty text sends nothing and only waits for a line. WriteBytes returns 0 for it, so the
    // read below still runs, but the settling step before a command is skipped.
    read.listening = len == 0;
    read.text = asText;
    if (!read.listening) COM_ReplySettle(line, terminator, log);
    // Only stale input goes: clearing the output side too would throw away a
    // key byte written just before (on a pty it has not even been read yet).
    PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR);
    DWORD written = 0;
    read.result = WriteBytes(handle, text, len, &written);
    read.sent = read.result == 0 && len > 0;
    read.sentAt = COM_LineNowMs(line.handle);
    if (read.result == 0) {
        // COM_PortReadLine, keeping the bytes the read took behind the reply.
        DWORD total = 0;
        // One byte is kept for the closing zero: a size of 1025 reads at most 1024. With size 0
        // the read returns at once with nothing.
        const DWORD room = size ? size - 1 : 0;
        read.result = PolledRead(handle, reply, room, got, PolledSpec{Polled::Until, terminator}, &total);
        read.bytes = reply;
        read.count = *got;
        // Total exceeds the count only when the terminator was found. For "1.5\r\n" with '\r', got
        // is 3 and total 5, so after points at the '\n' and afterCount is 1.
        read.ended = total > *got;
        if (read.ended) {
            read.after = reply + *got + 1;
            read.afterCount = total - *got - 1;
        }
        // The zero lands on the terminator itself, or on the spare byte when none came, so the
        // bytes that after points at are left intact for the verdict.
        if (reply && size) reply[*got] = 0;
    }
    // The read's own result is not final: the verdict gets the whole record of the attempt, and
    // what it returns is what callers see and decide retries by.
    return COM_ReplyVerdict(line, read, terminator, log);
}

// One attempt of the transaction into rxText, logged.
int Attempt(CommLink* link, bool asText = true) {
    // Does not count the result; the callers do that once, however many attempts they make. Each
    // attempt does get its own log line.
    const DWORD len = TextLength(link->txText, kCommandMax);
    link->rxText[0] = 0;  // a failed write must not leave the last reply looking fresh
    DWORD got = 0;
    const int r = QueryBytes(PortOf(link), link->txText, len, link->rxText, kReplySize + 1,
                             static_cast<BYTE>(link->terminator), &got, link, asText);
    // The reply's length is measured up to its first NUL, so for a byte reply the log line stops
    // there even when more was received.
    COM_LogLine(link, r, link->txText, len, link->rxText, TextLength(link->rxText, kReplySize), "wri", -1);
    return r;
}

}  // namespace

// ---- Port level ------------------------------------------------------------------

int COM_PortOpen(const wchar_t* deviceName, HANDLE* handle) {
    if (!handle) return ERROR_INVALID_HANDLE;
    *handle = nullptr;
    if (!deviceName) return ERROR_INVALID_PARAMETER;
    // Share mode 0 makes the port exclusive: a second open fails until this handle is closed.
    // FILE_FLAG_OVERLAPPED is required by the OVERLAPPED requests used throughout.
    HANDLE h = CreateFileW(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE || !h) return LastErrorOr(ERROR_FILE_NOT_FOUND);
    COMMTIMEOUTS before{};
    // In field order: 20 ms between bytes, then 10 ms a byte plus 100 ms for reads, and the same
    // two totals for writes. A raw read of 50 bytes thus gets at most 10 * 50 + 100 = 600 ms.
    COMMTIMEOUTS working{20, 10, 100, 10, 100};
    if (!GetCommTimeouts(h, &before) || !SetCommTimeouts(h, &working)) {
        // Taken before CloseHandle, which could replace the error code.
        const int err = LastErrorOr(ERROR_INVALID_HANDLE);
        CloseHandle(h);
        return err;
    }
    {
        std::lock_guard<std::mutex> hold(g_savedLock);
        g_saved[h] = before;
    }
    PurgeComm(h, kPurgeAll);
    *handle = h;
    return 0;
}

// The port is closed and the caller's handle set to null even when the old time-outs cannot be
// restored; a non-zero result for a valid handle reports only that failure.
int COM_PortClose(HANDLE* handle) {
    if (!handle || !*handle) return ERROR_INVALID_HANDLE;
    HANDLE h = *handle;
    int result = 0;
    COMMTIMEOUTS before{};
    bool known = false;
    {
        std::lock_guard<std::mutex> hold(g_savedLock);
        auto it = g_saved.find(h);
        if (it != g_saved.end()) {
            before = it->second;
            known = true;
            // Removed before CloseHandle below. Once closed, the same handle value may be given to
            // a port opened on another thread, and a later erase would drop that port's record.
            g_saved.erase(it);
        }
    }
    if (known && !SetCommTimeouts(h, &before)) result = LastErrorOr(ERROR_INVALID_HANDLE);
    PurgeComm(h, kPurgeClear);
    CloseHandle(h);
    COM_ReplyForget(reinterpret_cast<uintptr_t>(h));
    *handle = nullptr;
    return result;
}

int COM_PortConfigure(HANDLE handle, DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD handshake,
                      DWORD inQueue, DWORD outQueue) {
    if (!handle) return ERROR_INVALID_HANDLE;
    BYTE hs = static_cast<BYTE>(handshake);
    // Only 1 and 2 are passed on; any other value of the low byte means no handshake.
    if (hs != 1 && hs != 2) hs = 0;
    return COM_SerialConfigure(handle, baud, dataBits, parity, static_cast<BYTE>(stopBits), hs, inQueue, outQueue);
}

// Changes only the constant part. The time per byte stays, so with 500 ms set and 10 ms a byte, a
// polled read that has 20 bytes may last until 700 ms.
int COM_PortSetReadTimeout(HANDLE handle, DWORD ms) {
    if (!handle) return ERROR_INVALID_HANDLE;
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(handle, &t)) return LastErrorOr(ERROR_INVALID_HANDLE);
    t.ReadTotalTimeoutConstant = ms;
    return SetCommTimeouts(handle, &t) ? 0 : LastErrorOr(ERROR_INVALID_HANDLE);
}

int COM_PortGetReadTimeout(HANDLE handle, DWORD* ms) {
    if (!handle || !ms) return ERROR_INVALID_HANDLE;
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(handle, &t)) return LastErrorOr(ERROR_INVALID_HANDLE);
    *ms = t.ReadTotalTimeoutConstant;
    return 0;
}

int COM_PortGetSettings(HANDLE handle, DWORD* baud, DWORD* dataBits, DWORD* parity, DWORD* stopBits) {
    if (!handle) return ERROR_INVALID_HANDLE;
    return COM_SerialGetSettings(handle, baud, dataBits, parity, stopBits, nullptr);
}

// Returns non-zero for success, unlike the functions that return an error number. Only the value 1
// sets the line; anything else clears it. COM_PortSetRts follows the same rule.
int COM_PortSetDtr(HANDLE handle, int on) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return 0;
    return EscapeCommFunction(handle, on == 1 ? SETDTR : CLRDTR);
}

int COM_PortSetRts(HANDLE handle, int on) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return 0;
    return EscapeCommFunction(handle, on == 1 ? SETRTS : CLRRTS);
}

// A null handle gives 0 with a count of 0, not an error, so callers that must tell a closed port
// from an empty queue test the handle first. ClearCommError also resets the port's error flags,
// which are dropped here.
int COM_PortInQueue(HANDLE handle, DWORD* count) {
    if (count) *count = 0;
    if (!handle) return 0;
    DWORD errors = 0;
    COMSTAT st{};
    if (!ClearCommError(handle, &errors, &st)) return LastErrorOr(ERROR_INVALID_HANDLE);
    if (count) *count = st.cbInQue;
    return 0;
}

int COM_PortPurge(HANDLE handle) {
    if (!handle) return ERROR_INVALID_HANDLE;
    PurgeComm(handle, kPurgeClear);
    return 0;
}

int COM_PortWrite(HANDLE handle, const void* data, DWORD len, DWORD* written) {
    return WriteBytes(handle, data, len, written);
}

int COM_PortWriteText(HANDLE handle, const char* text, DWORD* written) {
    // A null text counts as empty: nothing is sent and the result is 0 if the handle is not null.
    return WriteBytes(handle, text, text ? static_cast<DWORD>(std::strlen(text)) : 0, written);
}

// Waits under the port's own time-outs instead of polling. A short read returns ERROR_TIMEOUT with
// the bytes that came counted in got.
int COM_PortReadRaw(HANDLE handle, void* buffer, DWORD n, DWORD* got) {
    DWORD dummy = 0;
    if (!got) got = &dummy;
    *got = 0;
    if (!handle) return ERROR_INVALID_HANDLE;
    if (n == 0) return 0;
    if (!buffer) return ERROR_INVALID_PARAMETER;
    return Transfer(false, handle, buffer, n, got, false);
}

int COM_PortReadRawText(HANDLE handle, char* buffer, DWORD n, DWORD* got) {
    DWORD count = 0;
    const int r = COM_PortReadRaw(handle, buffer, n, &count);
    // The zero goes behind the bytes read, so the buffer must hold n + 1 bytes.
    if (buffer) buffer[count] = 0;
    if (got) *got = count;
    return r;
}

// Waits until at least one byte is queued and leaves it there for the next read. The limit is the
// constant part of the read time-out alone, since no bytes are being taken.
int COM_PortWaitInput(HANDLE handle, DWORD* count) {
    DWORD dummy = 0;
    if (!count) count = &dummy;
    *count = 0;
    if (!handle) return ERROR_INVALID_HANDLE;
    DWORD limit = 0;
    const int t = COM_PortGetReadTimeout(handle, &limit);
    if (t) return t;
    const uintptr_t line = reinterpret_cast<uintptr_t>(handle);
    const double start = COM_LineNowMs(line);
    for (;;) {
        const int r = COM_PortInQueue(handle, count);
        if (r) return r;
        if (*count) return 0;
        if (COM_LineNowMs(line) - start > limit || COM_ReplyKnownSilent(line, start + limit - COM_LineNowMs(line)))
            return ERROR_TIMEOUT;
        PauseForInput(handle);
    }
}

int COM_PortReadExact(HANDLE handle, void* buffer, DWORD len, DWORD* got) {
    return PolledRead(handle, buffer, len, got, PolledSpec{Polled::Exact});
}

int COM_PortReadUntil(HANDLE handle, void* buffer, DWORD size, BYTE terminator, DWORD* got) {
    return PolledRead(handle, buffer, size, got, PolledSpec{Polled::Until, terminator});
}

int COM_PortReadToChar(HANDLE handle, void* buffer, DWORD size, BYTE stopChar, DWORD* got) {
    return PolledRead(handle, buffer, size, got, PolledSpec{Polled::ToChar, stopChar});
}

int COM_PortReadLine(HANDLE handle, char* buffer, DWORD size, BYTE terminator, DWORD* got) {
    // The terminating zero stays inside size, so a caller passing
    // `sizeof buf` can never be written past.
    DWORD count = 0;
    const int r = COM_PortReadUntil(handle, buffer, size ? size - 1 : 0, terminator, &count);
    if (buffer && size) buffer[count] = 0;
    if (got) *got = count;
    return r;
}

int COM_PortReadUntilSeq(HANDLE handle, void* buffer, DWORD size, const void* sequence, DWORD sequenceLength,
                         DWORD* got) {
    // An empty sequence would count as found in no read, so it is refused before the port is
    // touched.
    if (!sequence || sequenceLength == 0) return ERROR_INVALID_PARAMETER;
    PolledSpec spec{Polled::Sequence};
    spec.sequence = static_cast<const BYTE*>(sequence);
    spec.sequenceLength = sequenceLength;
    return PolledRead(handle, buffer, size, got, spec);
}

// Works without a link, so what the reply rules drop is not logged. The count excludes the
// terminator, and the reply is closed with a zero inside size.
int COM_PortQuery(HANDLE handle, const char* text, char* reply, DWORD size, BYTE terminator, DWORD* got) {
    return QueryBytes(handle, text, text ? static_cast<DWORD>(std::strlen(text)) : 0, reply, size, terminator, got,
                      nullptr);
}

int COM_PortWaitEvent(HANDLE handle, DWORD eventMask, HANDLE cancelEvent, DWORD ms) {
    if (!handle) return 0;
    if (!SetCommMask(handle, eventMask)) return 0;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return 0;
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD events = 0;
    int result = 0;
    // The event may already have happened, in which case the call completes at once and there is
    // nothing to wait for.
    if (WaitCommEvent(handle, &events, &ov)) {
        result = (events & eventMask) ? 1 : 0;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        HANDLE waits[2] = {event, cancelEvent};
        // Without a cancel event only the first slot is waited on, so the null in the second is
        // never used.
        const DWORD count = cancelEvent ? 2 : 1;
        for (;;) {
            const DWORD w = WaitForMultipleObjects(count, waits, FALSE, ms);
            if (w == WAIT_OBJECT_0) {
                DWORD n = 0;
                result = GetOverlappedResult(handle, &ov, &n, FALSE) && (events & eventMask) ? 1 : 0;
                break;
            }
            if (w == WAIT_OBJECT_0 + 1) {
                CancelIo(handle);
                // CancelIo only asks for the end. The request still refers to ov, event and
                // events, all local to this function, so it must have finished before they go.
                GetOverlappedResult(handle, &ov, &events, TRUE);
                // Lets the caller tell a cancelled wait from other zero results through
                // GetLastError.
                SetLastError(ERROR_PROCESS_ABORTED);
                break;
            }
            if (w != WAIT_TIMEOUT) {
                CancelIo(handle);
                GetOverlappedResult(handle, &ov, &events, TRUE);
                break;
            }
        }
    }
    CloseHandle(event);
    return result;
}

// Makes a single wait of at most ms. The flag is looked at before and after the wait, not during
// it: clearing it does not cut the wait short, but an event that arrives afterwards is reported as
// 0.
int COM_PortWaitEventFlag(HANDLE handle, DWORD eventMask, volatile int* runFlag, DWORD ms) {
    if (!handle || !runFlag || !*runFlag) return 0;
    if (!SetCommMask(handle, eventMask)) return 0;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return 0;
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD events = 0;
    int result = 0;
    if (WaitCommEvent(handle, &events, &ov)) {
        result = (events & eventMask) ? 1 : 0;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(event, ms) == WAIT_OBJECT_0 && *runFlag) {
            DWORD n = 0;
            result = GetOverlappedResult(handle, &ov, &n, FALSE) && (events & eventMask) ? 1 : 0;
        } else {
            // Reached on a time-out, a failed wait or a cleared flag. The request is cancelled and
            // waited for, because it uses locals of this function.
            CancelIo(handle);
            GetOverlappedResult(handle, &ov, &events, TRUE);
        }
    }
    CloseHandle(event);
    return result;
}

// Opens and closes the port for real, so it fails while another handle holds the port, and it
// empties the port's queues on success.
int COM_PortProbe(const wchar_t* deviceName) {
    HANDLE h = nullptr;
    const int r = COM_PortOpen(deviceName, &h);
    if (r) return r;
    COM_PortClose(&h);
    return 0;
}

int COM_MatchTail(const void* data, DWORD dataLength, const void* sequence, DWORD sequenceLength) {
    if (!data || !sequence || !dataLength || !sequenceLength) return 0;
    // Compares only as many bytes as the shorter side has, taken from both ends. "OK\r\n" matches
    // "\r\n", but "1" also matches "1.1", so a caller that needs the whole sequence must check the
    // length itself.
    const DWORD n = dataLength < sequenceLength ? dataLength : sequenceLength;
    return std::memcmp(static_cast<const BYTE*>(data) + dataLength - n,
                       static_cast<const BYTE*>(sequence) + sequenceLength - n, n) == 0
               ? 1
               : 0;
}

// ---- Link level -------------------------------------------------------------------

int COM_OpenLinkPort(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    // The old handle has to go first: ports are opened exclusively, so reopening the same one
    // would otherwise be refused.
    if (link->handle) {
        HANDLE old = PortOf(link);
        COM_PortClose(&old);
        link->handle = 0;
    }
    // The device prefix is needed for port numbers of 10 and above; port 12 becomes \\.\COM12.
    const std::wstring name = PLT_FormatW(L"\\\\.\\COM%d", int(link->comPort));
    HANDLE h = nullptr;
    int r = COM_PortOpen(name.c_str(), &h);
    if (r) return r;
    r = COM_PortConfigure(h, link->baud, link->dataBits, link->parity, link->stopBits, link->handshake,
                          link->inQueue, link->outQueue);
    if (!r) r = COM_PortSetReadTimeout(h, COM_ReplyTimeout(link->timeout));
    if (r) {
        COM_PortClose(&h);
        return r;
    }
    COM_PortPurge(h);
    // Stored only after every step has worked, so a failed open leaves the link closed with handle
    // 0.
    link->handle = reinterpret_cast<uintptr_t>(h);
    return 0;
}

int COM_CloseLinkPort(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    if (link->handle) {
        HANDLE h = PortOf(link);
        COM_PortClose(&h);
        link->handle = 0;
    }
    return 0;
}

// Applies the link's current settings to a port that is already open, without reopening it. On a
// closed link the first call returns ERROR_INVALID_HANDLE.
int COM_SetupLinkPort(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    const int r = COM_PortConfigure(PortOf(link), link->baud, link->dataBits, link->parity, link->stopBits,
                                    link->handshake, link->inQueue, link->outQueue);
    return r ? r : COM_PortSetReadTimeout(PortOf(link), COM_ReplyTimeout(link->timeout));
}

// The link keeps the value as given, while the port gets what COM_ReplyTimeout makes of it. The
// old value returned can therefore be passed back later to restore it. On a closed link it takes
// effect at the next open.
uint32_t COM_SetLinkTimeout(CommLink* link, uint32_t ms) {
    if (!link) return 0;
    const uint32_t old = link->timeout;
    if (link->handle) COM_PortSetReadTimeout(PortOf(link), COM_ReplyTimeout(ms));
    link->timeout = ms;
    return old;
}

int COM_PurgeLinkPort(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    return COM_PortPurge(PortOf(link));
}

int COM_SendText(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    // Cleared so that an earlier reply is not taken for the answer to this command.
    link->rxText[0] = 0;
    const DWORD len = TextLength(link->txText, kCommandMax);
    DWORD written = 0;
    const int r = WriteBytes(PortOf(link), link->txText, len, &written);
    COM_LogLine(link, r, link->txText, len, nullptr, 0, "w", -1);
    COM_CountResult(link, r);
    return r;
}

int COM_SendByte(CommLink* link, BYTE byte) {
    if (!link) return ERROR_INVALID_HANDLE;
    link->rxText[0] = 0;
    DWORD written = 0;
    const int r = WriteBytes(PortOf(link), &byte, 1, &written);
    // Replaces the command text with a readable form of the byte for the log, so 13 shows as
    // "0x0D". Whatever command was in txText is gone afterwards.
    PLT_snprintf(link->txText, sizeof link->txText, "0x%02X", unsigned(byte));
    COM_LogLine(link, r, link->txText, TextLength(link->txText, kCommandMax), nullptr, 0, "w", -1);
    COM_CountResult(link, r);
    return r;
}

// Leaves txText and rxText alone and writes no log line, only counting the result. The reply is
// set to 0 when the write or the read fails.
int COM_ExchangeByte(CommLink* link, BYTE byte, BYTE* reply) {
    if (!link) return ERROR_INVALID_HANDLE;
    BYTE in = 0;
    DWORD n = 0;
    int r = WriteBytes(PortOf(link), &byte, 1, &n);
    if (!r) r = COM_PortReadRaw(PortOf(link), &in, 1, &n);
    if (reply) *reply = in;
    COM_CountResult(link, r);
    return r;
}

int COM_GetPending(CommLink* link, DWORD* count) {
    if (!link) return ERROR_INVALID_HANDLE;
    link->txText[0] = 0;
    // The handle is tested here because COM_PortInQueue reports a null one as an empty queue with
    // result 0.
    const int r = link->handle ? COM_PortInQueue(PortOf(link), count) : ERROR_INVALID_HANDLE;
    COM_CountResult(link, r);
    return r;
}

int COM_WaitInput(CommLink* link, DWORD* count) {
    if (!link) return ERROR_INVALID_HANDLE;
    DWORD n = 0;
    link->txText[0] = 0;
    const int r = COM_PortWaitInput(PortOf(link), &n);
    if (count) *count = n;
    // The reply text shows how many bytes are waiting, not the bytes: three give "3x".
    PLT_snprintf(link->rxText, sizeof link->rxText, "%ldx", static_cast<int32_t>(n));
    COM_LogLine(link, r, nullptr, 0, link->rxText, TextLength(link->rxText, kReplySize), "wi", -1);
    COM_CountResult(link, r);
    return r;
}

int COM_ReadRaw(CommLink* link, void* buffer, DWORD len, DWORD* got) {
    if (!link) return ERROR_INVALID_HANDLE;
    link->rxText[0] = 0;
    DWORD n = 0;
    const int r = COM_PortReadRaw(PortOf(link), buffer, len, &n);
    if (got) *got = n;
    COM_LogLine(link, r, nullptr, 0, buffer, buffer ? n : 0, "ri", -1);
    COM_CountResult(link, r);
    return r;
}

// Reads raw bytes into rxText, where a NUL is ordinary data; the log therefore uses the count n
// and not the text length. No zero is added behind len.
int COM_ReadFixed(CommLink* link, DWORD len, DWORD* got) {
    if (!link) return ERROR_INVALID_HANDLE;
    DWORD n = 0;
    int r;
    if (len > kReplySize) {
        r = ERROR_INVALID_PARAMETER;  // rxText holds no more
    } else {
        // After a short read the rest of the len bytes are zeros and not remains of an earlier
        // reply.
        std::memset(link->rxText, 0, len);
        r = COM_PortReadExact(PortOf(link), link->rxText, len, &n);
    }
    if (got) *got = n;
    COM_LogLine(link, r, nullptr, 0, link->rxText, n, "rf", -1);
    COM_CountResult(link, r);
    return r;
}

int COM_Transact(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    const int r = Attempt(link);
    COM_CountResult(link, r);
    return r;
}

int COM_TransactInto(CommLink* link, DWORD size, char* reply) {
    if (!link) return ERROR_INVALID_HANDLE;
    const DWORD len = TextLength(link->txText, kCommandMax);
    DWORD got = 0;
    int r;
    if (!reply || size == 0) {
        r = ERROR_INVALID_PARAMETER;
        link->rxText[0] = 0;
    } else {
        // The caller's buffer holds size bytes with the NUL, as the query counts it.
        reply[0] = 0;
        r = QueryBytes(PortOf(link), link->txText, len, reply, size, static_cast<BYTE>(link->terminator), &got,
                       link);
        // rxText keeps a copy for the log and for later readers. A reply of 2000 bytes is kept as
        // its first 1020 plus "..." and the zero, 1024 bytes in all, while the caller's buffer has
        // it whole. Up to 1024 bytes are copied in full.
        if (got > kReplySize) {
            std::memcpy(link->rxText, reply, kReplySize - 4);
            std::memcpy(link->rxText + kReplySize - 4, "...", 4);
        } else {
            std::memcpy(link->rxText, reply, got);
            link->rxText[got] = 0;
        }
    }
    COM_LogLine(link, r, link->txText, len, link->rxText, TextLength(link->rxText, kReplySize), "wri", -1);
    COM_CountResult(link, r);
    return r;
}

namespace {

int TransactRetry(CommLink* link, bool asText) {
    if (!link) return ERROR_INVALID_HANDLE;
    // The repetitions were once counted in a byte, which made any setting of
    // 256 or more retry for ever; the byte's range is the limit now.
    const uint32_t repeats = link->retries > 255 ? 255 : link->retries;
    int r = Attempt(link, asText);
    // Only a time-out or a garbled reply is worth another try; other errors, such as a closed
    // port, end the loop at once. With retries at 2 there are at most three attempts. The result
    // counted afterwards is that of the last one.
    for (uint32_t done = 0; (r == ERROR_TIMEOUT || r == ERROR_INVALID_DATA) && done < repeats; ++done)
        r = Attempt(link, asText);
    COM_CountResult(link, r);
    return r;
}

}  // namespace

int COM_TransactRetry(CommLink* link) { return TransactRetry(link, true); }

// For replies in which a NUL is a legal byte; COM_TransactRetry would treat one as damage to the
// line.
int COM_TransactRetryBytes(CommLink* link) { return TransactRetry(link, false); }

// Transfers nothing: it logs the texts now in txText and rxText as a successful exchange and
// leaves the error count alone.
int COM_LogTransact(CommLink* link) {
    if (!link) return ERROR_INVALID_HANDLE;
    COM_LogLine(link, 0, link->txText, TextLength(link->txText, kCommandMax), link->rxText,
                TextLength(link->rxText, sizeof link->rxText), "wri", -1);
    return 0;
}

// Returns 1 for success and 0 for failure with the reason in GetLastError, the reverse of the
// functions around it.
int COM_DrainPort(CommLink* link) {
    if (!link) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    DWORD waiting = 0;
    const int q = link->handle ? COM_PortInQueue(PortOf(link), &waiting) : ERROR_INVALID_HANDLE;
    if (q) {
        COM_CountFailure(link);
        SetLastError(static_cast<DWORD>(q));
        return 0;
    }
    // Counted by readers on other threads (COM_GetErrors): a whole-word store.
    std::atomic_ref<uint32_t>(link->errors).store(0, std::memory_order_relaxed);
    link->txText[0] = 0;
    char chunk[kReplySize];
    // Bounded by the count taken at the start, so a device that keeps sending cannot hold the
    // loop. With 2500 bytes waiting the chunks are 1024, 1024 and 452, each logged by COM_ReadRaw.
    while (waiting) {
        const DWORD ask = waiting > kReplySize ? kReplySize : waiting;
        DWORD n = 0;
        const int r = COM_ReadRaw(link, chunk, ask, &n);
        if (r) {
            SetLastError(static_cast<DWORD>(r));
            return 0;
        }
        // The subtraction stops at 0, as waiting is unsigned and would wrap.
        waiting -= n < waiting ? n : waiting;
        if (n == 0) break;
    }
    return 1;
}

int COM_SetErrorCount(CommLink* link, uint32_t count) {
    if (!link) return 0;
    // Set from a stream thread that lost its instrument, read by the worker.
    std::atomic_ref<uint32_t>(link->errors).store(count, std::memory_order_relaxed);
    return 1;
}

int COM_WaitLinkEvent(CommLink* link, DWORD eventMask) {
    if (!link) return 0;
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const int r = COM_PortWaitEvent(PortOf(link), eventMask, cancel, COM_ReplyTimeout(link->timeout));
    if (cancel) CloseHandle(cancel);
    return r;
}

// Compares only while both strings last, so a match over the shorter one is enough: "12" matches
// "999", and "+12.5" matches "+9". An empty or null argument never matches. The pattern characters
// * ? _ 9 + F cannot stand for themselves alone.
int COM_MatchReply(const char* text, const char* pattern) {
    if (!text || !pattern || !*text || !*pattern) return 0;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
    while (*t && *p) {
        const unsigned char c = *t;
        switch (*p) {
        // Accepts whatever is left of the text, so pattern characters behind the star are not
        // looked at.
        case '*': return 1;
        case '?':
        case '_': break;
        case '9':
            if (c < '0' || c > '9') return 0;
            break;
        case '+':
            if (c != '+' && c != '-') return 0;
            break;
        // One F stands for a pair of characters, the first of which must be a hex digit in either
        // case: "3A;" matches "F;".
        case 'F':
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return 0;
            // The second character of the pair is not looked at; a text that
            // ends after the first has matched over its whole length.
            if (t[1]) ++t;
            break;
        default:
            if (c != *p) return 0;
        }
        ++t;
        ++p;
    }
    return 1;
}
