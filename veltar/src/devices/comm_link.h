// The communication link of a device: how it is reached (serial port, TCP
// connection, or an address its driver opens itself), its command and reply
// buffers, time-outs, serial and TCP settings, open handle and the counter of
// consecutive failed operations.
//
// Only the record and its constants live here so far; the link functions
// (open, close, raw and logged transfers) join them in this header.
#pragma once

#include <cstdint>

// CommLink.type
#define COML_SERIAL 0
#define COML_TCP 1
#define COML_USERID 10

// CommLink.kinds: the link kinds a driver offers
#define COMK_SERIAL 0x1u
#define COMK_TCP 0x2u
#define COMK_USERID 0x4u

struct CommLink {
    int32_t type;
    char txText[516];   // 512 bytes of text plus 4 spare
    char rxText[1028];  // 1024 plus 4 spare
    int32_t dynBuffers;
    uint32_t txSize;
    uint32_t rxSize;
    char* txBuf;
    char* rxBuf;
    uint32_t timeout;     // reply time-out in ms
    uint32_t retries;
    uint32_t terminator;  // the reply terminator byte
    uint32_t kinds;       // COMK_ bits
    uint32_t reserved;
    uint32_t logStyle;  // COMLOG_TEXT or COMLOG_HEX (devices/comm_log.h)
    int32_t comPort;
    uint32_t baud;
    uint32_t dataBits;
    uint32_t parity;
    uint32_t stopBits;
    uint32_t handshake;
    uint32_t inQueue;
    uint32_t outQueue;
    uint32_t allowed[5];  // baud, data bits, parity, stop bits, handshake masks
    wchar_t host[128];
    uint16_t port;
    uint32_t connectTimeout;
    uint32_t tcpFlags;
    wchar_t userId[64];
    // A Linux descriptor can be 0, so the handle is pointer-sized and 0 still
    // means closed (serial handles are platform objects, never 0).
    uintptr_t handle;
    uint32_t errors;
};

// ---- Reply time-outs under test --------------------------------------------------
// Tests shorten the links' reply time-outs (the port's read time-out, the
// line transactions' waits, the settle time derived from it) by a factor,
// never below floorMs, so that a loaded machine still gets its replies in
// time. The program never sets it: the factor is 1 and nothing changes.
void COM_SetReplyTimeScale(double scale, uint32_t floorMs);
// A reply time-out of ms as the transactions apply it.
uint32_t COM_ReplyTimeout(uint32_t ms);

// ---- Known silences under test -----------------------------------------------------
// A test's simulated instrument knows when nothing more will come: it has
// taken every byte the program sent it and has nothing to say for a while.
// A wait for input on its port then ends at once, as its time-out would
// have, instead of running the time-out out; what is read, what results and
// what the log shows stay the same. Serial ports, and TCP links through a
// second probe asked with the connected socket; one wait of TCP needs no
// asking: a connect the peer refused, which the program reports only at its
// time-out (as Windows does), fails at once. The program never installs a
// probe, and then every wait runs as it always did.
struct CommSilenceProbe {
    // Bytes handed to the serial port `handle`.
    void (*sent)(uintptr_t handle, uint32_t bytes);
    // How long (ms from now) the peer on `handle` surely sends nothing: 0 when
    // it may send at any time or nothing is known of it, a huge value when
    // it never will unless sent to.
    double (*quietMs)(uintptr_t handle);
    // May be null. Moves the peer on `handle` up to ms ahead on the line's
    // time, as though that much had passed: a wait it showed to be quiet
    // skips the time, and what the peer holds back for later must come that
    // much sooner, or the program would meet it at another point of its
    // exchanges than on a real line. Answers how far it went, never past
    // its next output; 0 when it keeps its own time and cannot.
    double (*skip)(uintptr_t handle, double ms);
};
// nullptr takes the probe away. The probe outlives every wait that may use it.
void COM_SetSilenceProbe(const CommSilenceProbe* probe);
// The same for TCP links, asked with the connected socket in place of the
// port handle (simulated units on loopback).
void COM_SetSocketSilenceProbe(const CommSilenceProbe* probe);

// ---- Link functions ------------------------------------------------------------
// Results are Windows error numbers (0 success). A null link is answered with
// 6 (ERROR_INVALID_HANDLE), and so is a transfer on a link that is not open.
//
// The consecutive-error counter: the logged reads and queries set `errors` to
// 0 on success and add 1 on failure; the logged writes only add 1 on failure.
// The counter stops at its largest value instead of wrapping to 0.

// Connects (COML_TCP: host:port within connectTimeout) or opens the serial
// port comPort with the link's settings (any other type), then sets up the
// buffers. userId receives the display text ("%s:%d", "USB" or "COM%d")
// whether or not the open succeeded. A link that is still open is closed
// first, so its handle is not lost. Failure: the system's error (87 when it
// gives none); 14 when the buffers cannot be allocated (the link is closed).
int COM_Open(CommLink* link);
// Inline buffers unless dynBuffers asks for more than 512 + 1024 bytes; then
// one zeroed block of txSize + rxSize + 4 bytes owned by the link. 0 or 14.
int COM_AllocBuffers(CommLink* link);
// Frees the block (when dynBuffers is set) and clears txBuf and rxBuf. 0.
int COM_FreeBuffers(CommLink* link);
// 0 when not open; TCP: 1 when the socket closed; serial: non-zero when the
// port closed. handle is 0 afterwards.
int COM_Close(CommLink* link);
int COM_IsOpen(const CommLink* link);
int COM_Reopen(CommLink* link);
// Applies the serial settings to the open port again; 6 for TCP and
// COML_USERID links.
int COM_ApplySettings(CommLink* link);
// 1, or 0 for a null link.
int COM_SetErrors(CommLink* link, uint32_t count);
// The error counter, read whole while a reader thread of the link may count.
uint32_t COM_GetErrors(const CommLink* link);

// ---- Raw transfer ------------------------------------------------------------------
// 0; 29 when the socket send failed; or the serial write's result.
int COM_Write(CommLink* link, const void* data, uint32_t len, uint32_t* written);
// Reads only what is waiting: 0 with possibly 0 bytes, or an error.
int COM_Read(CommLink* link, void* buffer, uint32_t size, uint32_t* got);
// Serial: bytes waiting, -1 on an error or a line error. TCP: 1 readable,
// 0 not, -1 on an error.
int COM_Available(CommLink* link);
// Discards pending serial input and output; nothing for TCP. 0.
int COM_Purge(CommLink* link);

// ---- Reads with a time-out (measured from the call) -------------------------------
// 0 when len bytes came; 1460 on the time-out (got tells how many came).
// timeoutMs 0: one read, 0 with whatever came.
int COM_ReadExact(CommLink* link, void* buffer, uint32_t len, uint32_t* got, uint32_t timeoutMs);
// 0 as soon as at least one byte came; else as COM_ReadExact. got is 0 on a
// read error.
int COM_ReadSome(CommLink* link, void* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs);
// 0 as soon as at least `least` bytes came (with whatever else was waiting,
// never more than size); else as COM_ReadSome. A stream reader that knows
// how much its frame still needs sleeps until then instead of polling.
int COM_ReadAtLeast(CommLink* link, void* buffer, uint32_t size, uint32_t least, uint32_t* got, uint32_t timeoutMs);
// 0 when the link's terminator came (got ends just after the last terminator
// of that chunk; bytes after it are not counted) or the buffer is full; 1460
// on the time-out (timeoutMs 0: at once when the first chunk has none).
int COM_ReadUntil(CommLink* link, void* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs);
// Purges, then reads and discards while anything is (or may be) waiting.
// A null scratch or size 0 drains through a small buffer of its own.
int COM_Drain(CommLink* link, void* scratch, uint32_t size);
// Purges, then discards what comes for at most `timeout` ms.
int COM_DrainTimed(CommLink* link);
int COM_DrainLink(CommLink* link);

// ---- Logged calls (one communication-log line each) ---------------------------------
int COM_WriteLogged(CommLink* link, const void* data, uint32_t len, uint32_t* written);
// len bytes of txBuf; 87 when len exceeds txSize.
int COM_WriteBuffer(CommLink* link, uint32_t len);
// The NUL-terminated text in txBuf (at most txSize bytes).
int COM_WriteText(CommLink* link);
int COM_ReadExactLogged(CommLink* link, void* buffer, uint32_t len, uint32_t* got, uint32_t timeoutMs);
int COM_ReadLineLogged(CommLink* link, void* buffer, uint32_t size, uint32_t* got, uint32_t timeoutMs);
// Purges, writes the command, then COM_ReadUntil into reply (not terminated).
int COM_WriteReadLogged(CommLink* link, const void* command, uint32_t len, void* reply, uint32_t size,
                        uint32_t* got, uint32_t timeoutMs);
// The transaction of the shared reply rules (comm_reply.h), neither logged
// nor counted: purges, writes the command, then reads the reply into reply
// (not terminated). gapMs 0: the reply is counted as by COM_ReadUntil;
// otherwise it carries no terminator and is what comes from the first byte
// (within timeoutMs) until the line has been quiet for gapMs. A reply that
// fills the buffer is cut (234). repliedAt (may be null): when the reply's
// last bytes came (CLK_NowMs), for the stamp of what it reads: the quiet span
// that closes an unterminated reply, and what the rules wait for behind a
// reply, come after them. Untouched when no byte came.
int COM_Exchange(CommLink* link, const void* command, uint32_t len, void* reply, uint32_t size, uint32_t* got,
                 uint32_t timeoutMs, uint32_t gapMs, double* repliedAt = nullptr);
// Purges, writes len bytes of txBuf, then COM_ReadUntil into rxBuf.
int COM_QueryBuffer(CommLink* link, uint32_t len, uint32_t* got);
// The line transaction: the text in txBuf out (purging first unless it is
// empty), the reply into rxBuf with its terminator and a NUL after it.
int COM_QueryText(CommLink* link);
int COM_QueryTextNoPurge(CommLink* link);
// COM_QueryText, then the terminator at the end of the reply is removed.
int COM_Query(CommLink* link);
// COM_QueryText for a unit that answers only once it has thought: the
// command, pause(pauseMs) (the caller's own sleep, on its clock), then the
// reply, all under the same rules (the line settled before the command, a
// line sent unasked is no reply).
int COM_QueryTextAfter(CommLink* link, void (*pause)(uint32_t ms), uint32_t pauseMs);
