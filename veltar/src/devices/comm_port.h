// The port API: serial ports driven with polled reads, and on top of it the
// command/response transaction of the drivers. A driver writes a
// NUL-terminated command into CommLink.txText, calls COM_TransactRetry, and
// finds the reply without its terminator in CommLink.rxText.
//
// Results are Windows error numbers: 0 success, 6 a null handle or link,
// 1460 a time-out or a short write, 13 invalid data, else the system's error.
//
// A port opened with COM_PortOpen reads with interval 20 ms, 10 ms a byte
// plus 100 ms, and writes with 10 ms a byte plus 100 ms. The time-outs the
// port had before are kept with its handle and written back by COM_PortClose.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

struct CommLink;

// ---- Port level ------------------------------------------------------------------
int COM_PortOpen(const wchar_t* deviceName, HANDLE* handle);
// Restores the kept time-outs, clears pending input and output, closes the
// port and sets *handle to null; 0 or the error of restoring the time-outs.
int COM_PortClose(HANDLE* handle);
// Line settings as COM_SerialConfigure, but only handshake 1 (RTS/CTS) and
// 2 (DTR/DSR) are set up; every other value, 3 too, means none. Stop bits and
// handshake are taken as bytes.
int COM_PortConfigure(HANDLE handle, DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD handshake,
                      DWORD inQueue, DWORD outQueue);
// The read total constant in ms.
int COM_PortSetReadTimeout(HANDLE handle, DWORD ms);
int COM_PortGetReadTimeout(HANDLE handle, DWORD* ms);
// Each out may be null.
int COM_PortGetSettings(HANDLE handle, DWORD* baud, DWORD* dataBits, DWORD* parity, DWORD* stopBits);
// on = 1 raises the line, any other value clears it. 0 for a null or invalid
// handle, else non-zero when it worked.
int COM_PortSetDtr(HANDLE handle, int on);
int COM_PortSetRts(HANDLE handle, int on);
// Bytes waiting (a line error is cleared, not reported). 0 for a null handle.
int COM_PortInQueue(HANDLE handle, DWORD* count);
int COM_PortPurge(HANDLE handle);
// One write waiting for its completion: 0, 1460 when fewer than len went.
int COM_PortWrite(HANDLE handle, const void* data, DWORD len, DWORD* written);
int COM_PortWriteText(HANDLE handle, const char* text, DWORD* written);
// One read of n bytes bounded by the port's time-outs: 0, 1460 when fewer came.
int COM_PortReadRaw(HANDLE handle, void* buffer, DWORD n, DWORD* got);
// The same, then a NUL at buffer[got]: the buffer needs n + 1 bytes.
int COM_PortReadRawText(HANDLE handle, char* buffer, DWORD n, DWORD* got);
// 0 when bytes wait, 1460 when none came within the port's read constant.
int COM_PortWaitInput(HANDLE handle, DWORD* count);

// Polled reads. Each gives up with 1460 when more than 10 ms for every byte
// received so far plus the port's read constant have passed.
// COM_PortReadExact: len bytes.
int COM_PortReadExact(HANDLE handle, void* buffer, DWORD len, DWORD* got);
// Up to the first terminator (not counted; what followed it in that chunk is
// dropped), or until the buffer is full.
int COM_PortReadUntil(HANDLE handle, void* buffer, DWORD size, BYTE terminator, DWORD* got);
// Byte by byte up to and with the stop character, or until the buffer is full.
int COM_PortReadToChar(HANDLE handle, void* buffer, DWORD size, BYTE stopChar, DWORD* got);
// COM_PortReadUntil of at most size - 1 bytes, then a NUL at buffer[got]:
// the zero counts in size, so `sizeof buf` is the right size.
int COM_PortReadLine(HANDLE handle, char* buffer, DWORD size, BYTE terminator, DWORD* got);
// Until the bytes received end with the sequence.
int COM_PortReadUntilSeq(HANDLE handle, void* buffer, DWORD size, const void* sequence, DWORD sequenceLength,
                         DWORD* got);
// Clears pending input and output, writes the text without its NUL, then
// COM_PortReadLine (size counts the reply's terminating zero).
int COM_PortQuery(HANDLE handle, const char* text, char* reply, DWORD size, BYTE terminator, DWORD* got);
// Waits for a serial event of the mask: through time-outs until the event or
// the cancel event (then 0 with last error 1067). 1 when the event came.
int COM_PortWaitEvent(HANDLE handle, DWORD eventMask, HANDLE cancelEvent, DWORD ms);
// Waits once, and only while *runFlag is set. 1 when the event came.
int COM_PortWaitEventFlag(HANDLE handle, DWORD eventMask, volatile int* runFlag, DWORD ms);
// 0 when the port can be opened (it is closed again at once).
int COM_PortProbe(const wchar_t* deviceName);
// 1 when the last bytes of data and of sequence agree over the shorter of the
// two lengths (0 when either is empty).
int COM_MatchTail(const void* data, DWORD dataLength, const void* sequence, DWORD sequenceLength);

// ---- Link level -------------------------------------------------------------------
// The framework's default open: "\\.\COM<comPort>" with the link's settings
// and the read constant set to `timeout`.
int COM_OpenLinkPort(CommLink* link);
int COM_CloseLinkPort(CommLink* link);
int COM_SetupLinkPort(CommLink* link);
// Sets the port's read constant and `timeout`; returns the old `timeout`.
uint32_t COM_SetLinkTimeout(CommLink* link, uint32_t ms);
int COM_PurgeLinkPort(CommLink* link);
int COM_SendText(CommLink* link);
int COM_SendByte(CommLink* link, BYTE byte);
int COM_ExchangeByte(CommLink* link, BYTE byte, BYTE* reply);
int COM_GetPending(CommLink* link, DWORD* count);
int COM_WaitInput(CommLink* link, DWORD* count);
int COM_ReadRaw(CommLink* link, void* buffer, DWORD len, DWORD* got);
// Into rxText; len at most 1024 (else 87).
int COM_ReadFixed(CommLink* link, DWORD len, DWORD* got);
// One attempt of the transaction into rxText.
int COM_Transact(CommLink* link);
// One attempt into the caller's buffer of size bytes (NUL included); the
// reply is copied into rxText, one longer than 1024 bytes cut to 1020 + "...".
int COM_TransactInto(CommLink* link, DWORD size, char* reply);
// The transaction: attempts while they time out (1460) or meet invalid data
// (13), at most retries + 1 of them (retries above 255 count as 255); one log
// line an attempt; `errors` 0 on success, else 1 more.
int COM_TransactRetry(CommLink* link);
// The same for a reply whose characters may be NUL bytes (a display's raw
// characters): the line is not refused for them, and the caller tells a
// whole reply from a shorter one by its own means.
int COM_TransactRetryBytes(CommLink* link);
// Logs txText and rxText as a successful transaction.
int COM_LogTransact(CommLink* link);
// Reads and discards what waits: 1, or 0 with the error as the last error.
int COM_DrainPort(CommLink* link);
int COM_SetErrorCount(CommLink* link, uint32_t count);
int COM_WaitLinkEvent(CommLink* link, DWORD eventMask);

// 1 when text matches pattern over the shorter of the two (0 when either is
// empty): "*" the rest, "?" and "_" any one character, "9" a digit, "+" '+'
// or '-', "F" a hex digit taking two characters of the text; others themselves.
int COM_MatchReply(const char* text, const char* pattern);
