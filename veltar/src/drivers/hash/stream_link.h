// The streaming "#" link: instruments that send data lines on their own on
// the link that also carries their commands. One reader thread owns every
// read of the link while it runs; it tells the reply a transaction waits for
// from the data lines and hands data lines to the driver's dispatcher. A
// transaction sends under the link's lock and waits for the hand-over.
// Before the reader starts (identification, the offline dialogs, the
// framework's read-all) a transaction is the plain link query.
//
// The component knows no instrument: a driver binds its dispatcher, the two
// records of the line statistics and its keep-alive action (SlnkHooks) in
// its create, and keeps its StreamLink first in its driver state, where the
// transaction finds it through the device of the link.
//
// Results: 0, 9 the unit answered "???", 1460 no reply in time, the link's
// send error; 6 for a missing device, record or buffer.
#pragma once

#include <cstdint>

#include "drivers/common/drv_stream.h"
#include "platform/core/win32.h"

struct CommLink;
struct DeviceContext;

// What a driver gives the link.
struct SlnkHooks {
    // Every data line (LF included, length with it), on the reader thread;
    // its result is not used.
    int (*dispatch)(DeviceContext* dev, const char* line, uint32_t length) = nullptr;
    int totalRecord = -1;  // lines of 4 bytes or more, replies and data alike
    int lostRecord = -1;   // bytes of fragments (lines of at most 3 bytes)
    // Posted to the request worker every 1200 ms while the reader runs.
    int (*action)(DeviceContext* dev, int index) = nullptr;
    int keepAliveIndex = 2;
};

// Kept first in the driver's state (DEV_DriverState). The handles and locks
// are zero while no reader runs.
struct StreamLink {
    DRV_Stream reader;    // its stop event (auto-reset) and thread
    HANDLE waitingEvent;  // manual reset: set while a transaction waits
    HANDLE replyEvent;    // auto reset: set when the awaited reply is stored
    CRITICAL_SECTION lock;      // one transaction at a time (recursive: a
                                // dialog may hold it across several)
    CRITICAL_SECTION handover;  // the awaited code and the reply buffer
                                // change hands only under it
    char awaited[4];            // the three letters of the pending command
    uint32_t locksReady;        // 1 while both locks are initialised
    const SlnkHooks* hooks;
};

// The sizes of the buffers of a streaming link.
#define SLNK_COMMAND_BYTES 1024
#define SLNK_REPLY_BYTES 16384
#define SLNK_LINE_BYTES 16384
// The reader's rules, in ms.
constexpr double kSlnkSilenceMs = 15000;   // on the kit's rule clock
constexpr double kSlnkKeepAliveMs = 1200;  // on the program clock: the unit's own pace
constexpr uint32_t kSlnkJoinMs = 5000;

// The device's StreamLink; null for a null device.
StreamLink* SLNK_Of(DeviceContext* dev);
// The driver's hooks, set once by its create.
void SLNK_Bind(DeviceContext* dev, const SlnkHooks* hooks);

// The drivers' OpOpen: text log, 57600 baud whatever was chosen, a 1024-byte
// command and a 16384-byte reply buffer, the driver's own words of the area
// cleared, then COM_Open.
int SLNK_Open(DeviceContext* dev);
// Events, locks and the reader (part of OpInit; the caller then waits
// 100 ms). 0, or 6 when the reader cannot be started.
int SLNK_Start(DeviceContext* dev);
// Stops the reader (5000 ms at most), closes the events and deletes the
// locks; transactions are polled again. 0, or 1460 when the reader did not
// end in time (its events and locks then stay for it: it still uses them).
int SLNK_Stop(DeviceContext* dev);
// Whether a reader was started and not stopped.
bool SLNK_Streaming(DeviceContext* dev);

// One exchange of the command in CommLink.txBuf; the reply, without its LF,
// NUL-terminated in CommLink.rxBuf. timeoutMs 0 sends without waiting.
// Without a reader it is the link query (or the line's stand-in,
// DOL_SetAnswer, when one is set).
int SLNK_Transact(CommLink* link, uint32_t timeoutMs);
// The formatted command into CommLink.txBuf, then one exchange on the link's
// own timeout.
[[gnu::format(printf, 2, 3)]] int SLNK_Ask(DeviceContext* dev, const char* format, ...);
// After the streams are switched off: what the unit sent before it heard
// the switch is thrown away, 100 ms pauses at a time, until a pause brings
// nothing more (5 s at the most).
void SLNK_DrainAfterSwitchOff(CommLink* link);
// The link's lock for a dialog that runs several transactions as one; a
// no-op while no reader runs.
void SLNK_Enter(DeviceContext* dev);
void SLNK_Leave(DeviceContext* dev);
// Holds the link's lock for a scope while the reader runs: a job that
// sends, waits and then reads the reply buffer keeps another thread's
// exchange from storing its reply there meanwhile.
class SLNK_Hold {
public:
    explicit SLNK_Hold(DeviceContext* dev) : dev_(dev), held_(SLNK_Streaming(dev)) {
        if (held_) SLNK_Enter(dev_);
    }
    ~SLNK_Hold() {
        if (held_) SLNK_Leave(dev_);
    }
    SLNK_Hold(const SLNK_Hold&) = delete;
    SLNK_Hold& operator=(const SLNK_Hold&) = delete;

private:
    DeviceContext* dev_;
    bool held_;
};

// The reader thread's procedure (the device as its argument).
DWORD SLNK_ReaderThread(LPVOID device);

// The checksum of a data line: span[0..length) summed modulo 65536 equals
// the hexadecimal number of up to four digits after the separator at
// span[length] (which the caller has checked). 1 or 0.
int SLNK_LineSumOk(const char* span, uint32_t length);

// A text read "#" + code + LF into the DVT_TEXT record: the printable
// characters after the echo (32 to 254) as far as the record holds them;
// copy (optional) receives the first copyCount of them. Midpoint time;
// status := the result (0, 1 "ERR", 2 another echo).
int SLNK_ReadText(DeviceContext* dev, int record, const char* code, wchar_t* copy, int copyCount);
// A text write: "#" + code + exactly width characters of text (characters
// outside 32..255 and the room after the text sent as spaces) + LF; the
// echoed text replaces the record's.
int SLNK_WriteText(DeviceContext* dev, int record, const char* code, const wchar_t* text, int width);

// ---- The line splitter (the reader's scan, for tests, fuzzing, the benchmark) ----
// What one scan of the held bytes found.
struct SlnkScan {
    uint32_t lines = 0;      // lines of 4 bytes or more
    uint32_t fragments = 0;  // bytes of shorter lines
    uint32_t consumed = 0;   // bytes of whole lines (the rest is unfinished)
};
// Cuts the lines out of bytes[0..n): each line of 4 bytes or more goes to
// line(context, start, length with LF). Shorter ones only count.
SlnkScan SLNK_SplitLines(const char* bytes, uint32_t n, void (*line)(void*, const char*, uint32_t), void* context);
