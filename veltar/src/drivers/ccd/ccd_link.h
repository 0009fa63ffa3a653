// The "#" line link of the CCD detectors that talk unasked: one reader thread
// takes everything the detector sends, hands the awaited reply to the
// command transaction and routes every other line to the stream parsers
// (ccd_stream.h). Before the thread runs, and after it stopped, a
// transaction is the link's plain polled query.
//
// Ownership of CommLink.rxBuf passes by the events: the reader writes it
// only while pendingEvent is set and before it sets replyEvent; a
// transaction reads it only after replyEvent. The letters a reply must begin
// with are copied under txLock into the state, so the reader never reads
// txBuf while another thread may be writing its next command there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/win32.h"

struct CommLink;
struct DeviceContext;
struct ParamRecord;

// Results beyond the Windows errors of the link.
#define CCDD_UNKNOWN_COMMAND 9   // the reply began with "???"
#define CCDD_SHORT_LINE 24       // a stream line too short for its own header
#define CCDD_NO_STREAM_LINE 1608 // a line that is no stream line

// The lines the reader splits are held in a buffer of this size; a line that
// does not fit is never completed.
#define CCDD_LINE_BUFFER 16384

// Parameters the reader publishes after every pass (the family's table).
#define CCDD_PARAM_TOTAL_PACKETS 88
#define CCDD_PARAM_LOST_PACKETS 89

// The family's action the reader posts every 1200 ms.
#define CCDD_ACTION_KEEP_REMOTE 2

// For tests and fuzz targets: a stand-in for the detector. While one is
// set, every exchange of the family's "#" link (CCDD_Transact with or
// without the reader, CCDD_QueryPastStream, the polled detectors' QOZ_Query)
// leaves the request in link->txBuf and calls answer, which writes the reply
// line (without its LF, NUL-terminated) into link->rxBuf and gives the
// exchange's result; the drivers read the reply as one from a link. Null
// puts the link back. Process-wide.
typedef int (*CcdAnswer)(CommLink* link);
void CCDD_SetAnswer(CcdAnswer answer);
// The exchanges' side of it: true, with the stand-in's result, when one is
// set (the request already in link->txBuf).
bool CCDD_StandInAnswered(CommLink* link, int* result);

// The reader-thread state of a link, kept in the driver's state
// (CCDD_LinkState). All zero: no thread, transactions poll.
struct CcdLinkState {
    HANDLE stopEvent;     // auto-reset; deinit sets it to end the reader
    HANDLE spareEvent;    // auto-reset; nothing waits on it
    HANDLE pendingEvent;  // manual-reset; set while a transaction awaits its reply
    HANDLE replyEvent;    // auto-reset; the reader set it after copying the reply
    HANDLE readerThread;  // null when no thread runs
    CRITICAL_SECTION txLock;    // one transaction at a time on this device
    CRITICAL_SECTION handLock;  // a reply's hand-over against its time-out
    uint32_t awaited;   // the three letters after "#", little-endian (read atomically)
    uint32_t lockReady;             // the two critical sections are initialised
    uint32_t replyHeldNul;          // the reply handed over held a NUL (under handLock)
};

// The state inside the device's driver area.
CcdLinkState* CCDD_LinkState(DeviceContext* dev);
// Zeroes the state of a device whose reader does not run (create).
void CCDD_ClearLinkState(DeviceContext* dev);

// The command line (ending in LF) is in link->txBuf. 0 with the reply in
// link->rxBuf (NUL-terminated, without LF), 9 when it began with "???", 1460
// on the time-out, 13 for a reply holding a NUL byte (the polled query's
// verdict: its text would end there), or the write's error. With no reader thread the link's
// polled query (COM_Query) answers and timeoutMs is not used.
int CCDD_Transact(CommLink* link, uint32_t timeoutMs);
// The request text into the link's command buffer, then CCDD_Transact with
// the link's reply time-out; 6 without a command buffer.
int CCDD_SendText(CommLink* link, const char* text);

// A line the detectors' streams send unasked, told by its first letters:
// absorbance ("AXs", "ABs"), spectra ("SAs", "SZs"), status ("STs", "SYs").
// n counts the line without its LF.
bool CCDD_UnaskedStreamLine(const char* line, size_t n);
// A stream's switch-off on a polled link (no reader thread): the request
// text out as the link's query does, then the first line within the link's
// reply time-out that is no stream line is the reply (in link->rxBuf, NUL
// for its LF). The unit streams until it reads the command, so lines it
// sent between the purge and its answer come first and are passed over;
// what follows the reply is left to the caller's drain. The query's
// results: 0, 1460, 234 for a reply that fills the buffer, 13 for one
// holding a NUL, or the link's error. Not for a switch-on, whose answer is
// itself a stream line.
int CCDD_QueryPastStream(CommLink* link, const char* request);

// The reader thread's procedure; its argument is the DeviceContext.
DWORD CCDD_ReaderThread(LPVOID param);

// One complete line including its LF. The parser's result, 13 for a status
// line shorter than 105 bytes, 1608 for a line that is no stream line. A
// parser's 0 clears the link's error counter.
int CCDD_RouteStreamLine(DeviceContext* dev, const char* line, uint32_t length);

// Initiation's part: the events, the locks and the reader thread, then a
// settle wait of 100 ms (a rule). 0, or 6 when the thread or an event cannot
// be had (nothing is left running then).
int CCDD_StartReader(DeviceContext* dev);
// Deinitiation's part: stop the thread (up to 5000 ms), close the handles,
// delete the locks and clear the state. 0; 1460 when the thread did not end.
int CCDD_StopReader(DeviceContext* dev);

// Opening the family's serial link: a text log, buffers grown as needed
// (1024 bytes out, rxSize in). ERROR_INVALID_HANDLE without a device.
int CCDD_OpenLink(DeviceContext* dev, uint32_t rxSize);
// Initiation's first step: identifies the detector and checks that it is the
// model the device is set up for; the model record keeps the set-up model.
// 0; ERROR_FILE_INVALID when it does not answer, ERROR_INVALID_PARAMETER when
// it is another model.
int CCDD_CheckModel(DeviceContext* dev, ParamRecord* model,
                    int (*identify)(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware,
                                    wchar_t* serial));
