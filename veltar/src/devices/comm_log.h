// The communication log: one text line for every logged transfer on any
// device link, queued by the drivers' threads and written to the file by a
// flush thread every 5 seconds; and an in-memory trace of transfers beside it.
//
// Log file (written with CR LF line ends, texts in UTF-8): a header
// "Communication log file created by <creator>", an empty line, the column
// line, then "<no.>\t<*><error>\t<time & date>\t<port>\t<oper>\t<sent>\t<received>"
// a transfer. The file is created anew at the first flush of a run and, when
// it has grown past 500,000,000 bytes, renamed to "<name>_NN.<ext>" at a flush
// whose line number is a multiple of 333.
#pragma once

#include <cstdint>

struct CommLink;
struct ItemList;

// How the bytes of a link appear in the log (CommLink.logStyle).
#define COMLOG_HEX 0   // two upper-case hex digits a byte
#define COMLOG_TEXT 1  // the bytes as text, control bytes and quotes with C escapes

// Starts the log's queue and flush thread, then the socket library.
// 1 when the socket library started. Called once at program start.
int COM_Startup();
// Stops the flush thread (waiting up to 5000 ms), writes what is still queued
// when logging is on, frees the queue and stops the socket library. Returns 1.
int COM_Shutdown();

// A non-empty file name replaces the log's file name (cut to 259
// characters); the switch is set from enable; a non-empty creator replaces
// the text named in the file header (the log keeps a copy of it).
void COM_ConfigureLog(const wchar_t* fileName, int enable, const char* creator);
// Returns the new switch (0 or 1).
int COM_EnableLog(int on);
int COM_IsLogEnabled();

// Queues one line for the transfer when logging is on; the time is taken now.
// oper: "w", "r", "wr", "wri", "ri", "rf", "wi" and the like (null: "?").
// style: COMLOG_TEXT, COMLOG_HEX, or -1 for the link's logStyle.
// 0 when queued or when logging is off; 6 for a missing link; 14 when the
// line could not be built (it is then not logged).
int COM_LogLine(const CommLink* link, int result, const void* sent, uint32_t sentLen, const void* received,
                uint32_t receivedLen, const char* oper, int style);

// Writes the queued lines to the file and removes them from the queue;
// returns how many were written (0 when the file cannot be written: the lines
// then stay queued for the next flush).
uint32_t COM_FlushLog();
// COM_FlushLog while logging is on; 0 otherwise.
uint32_t COM_FlushLogNow();

// ---- In-memory trace --------------------------------------------------------
// Mode letters: 'o' opened, 'c' closed, 's' setup, 'r' read, 'w' written,
// 'i' information.
struct CommTraceEntry {
    uint32_t number;
    int32_t result;
    wchar_t port[65];  // at most 64 characters
    uint16_t hour, minute, second, milliseconds;
    char mode;
    uint32_t size;
    unsigned char* data;  // a copy of size bytes, owned by the entry
};

// Creates the trace list (an existing one is kept) and switches tracing on
// with the entry number at 0. 0, or 14 when there is no memory.
int COM_TraceStart();
// Switches tracing off and frees the list and its entries.
int COM_TraceStop();
// Empties the list and sets the entry number back to 0.
int COM_TraceClear();
// Returns the new switch; tracing stays off while there is no list.
int COM_TraceEnable(int on);
// Appends an entry while tracing is on: 0 when added or when tracing is off,
// 14 when there is no memory. The port name is cut to 64 characters.
int COM_TraceAdd(const wchar_t* port, char mode, int result, const void* data, uint32_t size);
// Writes the trace as text. textStyle: 1 shows the read and written bytes
// with C escapes instead of hex (other modes always use escapes).
// 0, or the error number of opening or writing the file.
int COM_TraceSave(const wchar_t* fileName, const wchar_t* creator, int textStyle);
// The list of CommTraceEntry records (null while no trace exists), and its count.
ItemList* COM_TraceGetList();
uint32_t COM_TraceGetCount();
