// Serial routines under the link API: opening a COM port for overlapped I/O,
// its line settings, time-outs and modem lines, reads and writes. They work on
// a port handle and know nothing of CommLink. Results are Windows error
// numbers; a handle is 0 when the port could not be opened.
#pragma once

#include "platform/core/win32.h"

// "COM%d" for ports 1 to 9, "\\.\COM%d" from 10 on.
HANDLE COM_SerialCreateFile(const wchar_t* deviceName);
// Opens, configures (COM_SerialConfigure), sets reads to return at once and
// purges. Null with the error as the last error.
HANDLE COM_SerialOpen(int comPort, DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD handshake,
                      DWORD inQueue, DWORD outQueue);
// Purges and closes; non-zero when the port closed.
int COM_SerialClose(HANDLE handle);
int COM_SerialProbeName(const wchar_t* deviceName);
int COM_SerialProbe(int comPort);

// parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stopBits 0 one, 1 one and a
// half, 2 two; handshake 0 none, 1 RTS/CTS, 2 DTR/DSR, 3 both. 0; 87 for a
// value out of range; the port's error (6 for a dead handle).
int COM_SerialConfigure(HANDLE handle, DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD handshake,
                        DWORD inQueue, DWORD outQueue);
// Each out may be null; handshake = 1 when RTS is under handshake control, + 2 when DTR is.
int COM_SerialGetSettings(HANDLE handle, DWORD* baud, DWORD* dataBits, DWORD* parity, DWORD* stopBits,
                          DWORD* handshake);
int COM_SerialSetBaud(HANDLE handle, DWORD baud);
// readConstant 0: reads return at once with what waits; otherwise interval
// 20 ms, 10 ms a byte plus readConstant. Writes: 10 ms a byte plus 100 ms.
int COM_SerialSetTimeouts(HANDLE handle, DWORD readConstant);
int COM_SerialGetReadTimeout(HANDLE handle, DWORD* ms);
// Bytes waiting; 13 when a framing, parity or overrun error was pending (the
// count given all the same, the error cleared).
int COM_SerialQueued(HANDLE handle, DWORD* count);
// Bytes waiting, or -1 on an error or a pending line error.
int COM_SerialAvailable(HANDLE handle);
int COM_SerialPurge(HANDLE handle);
int COM_SerialSetDtr(HANDLE handle, int on);
int COM_SerialSetRts(HANDLE handle, int on);
// 0 when all went; 1460 when a write that completed at once wrote fewer,
// 29 when one that had to wait did.
int COM_SerialWrite(HANDLE handle, const void* data, DWORD len, DWORD* written);
// Reads only when bytes wait; then as the port's time-outs say.
int COM_SerialRead(HANDLE handle, void* buffer, DWORD size, DWORD* got);
int COM_SerialIsValid(HANDLE handle);
// Diagnostic: COM3 at 9600 8N1, writes "HELLO", reads up to 100 bytes.
int COM_SerialTest();
