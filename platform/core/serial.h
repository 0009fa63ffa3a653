// Serial ports with the Win32 communication API, over termios on Linux.
//
// COM numbers stay what the program stores and shows; a port table maps them
// to devices: VELTAR_COMPORTS="COM5=/dev/pts/3;COM6=/dev/ttyUSB0" first, then
// "comports.ini" in the per-user folder, then /dev/ttyS<n-1> when it has a real
// UART, then USB/ACM adapters, numbered from COM3 upward once and remembered
// in "comports.ini" by their /dev/serial/by-id name. A name that starts with
// '/' is taken as a device path. A line "COMn.rs485=1" in comports.ini has
// the open switch that port's RS-485 transmitter by RTS (PLT_ComPortRs485).
//
// Overlapped I/O is emulated: a request runs to its end inside ReadFile or
// WriteFile, bounded by the port's COMMTIMEOUTS. One that had to wait answers
// FALSE with ERROR_IO_PENDING, its result stored in the OVERLAPPED and its
// event set, so GetOverlappedResult and a wait on the event find it complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/win32.h"

// ---- Access, creation and flags of CreateFileW -----------------------------
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef OPEN_EXISTING
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#endif
#ifndef FILE_FLAG_OVERLAPPED
#define FILE_FLAG_OVERLAPPED 0x40000000u
#endif
#ifndef MAXDWORD
#define MAXDWORD 0xFFFFFFFFu
#endif
#ifndef STATUS_PENDING
#define STATUS_PENDING 0x00000103u
#endif

// Internal holds STATUS_PENDING while a request runs, then its Win32 result;
// InternalHigh the bytes transferred.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        LPVOID Pointer;
    } u;
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;
#define HasOverlappedIoCompleted(ov) (((DWORD)(ov)->Internal) != STATUS_PENDING)

// ---- DCB ---------------------------------------------------------------------
#define CBR_110 110u
#define CBR_300 300u
#define CBR_600 600u
#define CBR_1200 1200u
#define CBR_2400 2400u
#define CBR_4800 4800u
#define CBR_9600 9600u
#define CBR_14400 14400u
#define CBR_19200 19200u
#define CBR_38400 38400u
#define CBR_56000 56000u
#define CBR_57600 57600u
#define CBR_115200 115200u
#define CBR_128000 128000u
#define CBR_256000 256000u

#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4

#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

#define DTR_CONTROL_DISABLE 0x00
#define DTR_CONTROL_ENABLE 0x01
#define DTR_CONTROL_HANDSHAKE 0x02

#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01
#define RTS_CONTROL_HANDSHAKE 0x02
#define RTS_CONTROL_TOGGLE 0x03

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
typedef DCB* LPDCB;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS* LPCOMMTIMEOUTS;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
typedef COMSTAT* LPCOMSTAT;

// ClearCommError's error bits.
#define CE_RXOVER 0x0001u
#define CE_OVERRUN 0x0002u
#define CE_RXPARITY 0x0004u
#define CE_FRAME 0x0008u
#define CE_BREAK 0x0010u

#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

// EscapeCommFunction.
#define SETXOFF 1
#define SETXON 2
#define SETRTS 3
#define CLRRTS 4
#define SETDTR 5
#define CLRDTR 6
#define RESETDEV 7
#define SETBREAK 8
#define CLRBREAK 9

// GetCommModemStatus.
#define MS_CTS_ON 0x0010u
#define MS_DSR_ON 0x0020u
#define MS_RING_ON 0x0040u
#define MS_RLSD_ON 0x0080u

// SetCommMask / WaitCommEvent.
#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u
#define EV_TXEMPTY 0x0004u
#define EV_CTS 0x0008u
#define EV_DSR 0x0010u
#define EV_RLSD 0x0020u
#define EV_BREAK 0x0040u
#define EV_ERR 0x0080u
#define EV_RING 0x0100u

// ---- Functions ----------------------------------------------------------------
// Opens a serial port ("COMn", "\\.\COMn", or a device path starting with '/').
// Ports are never shared: a port open here or in another process answers
// ERROR_ACCESS_DENIED (5); a COM number without a device, or a missing device,
// ERROR_FILE_NOT_FOUND (2); a device that answers I/O errors (a ttyS without
// a UART) ERROR_IO_DEVICE (1117); a path that is no terminal
// ERROR_INVALID_FUNCTION (1). The port is switched to raw 8-bit transfer, as
// a Windows port always is; baud, frame and flow control stay as they were.
// Failure: INVALID_HANDLE_VALUE. CloseHandle closes the port.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD creation,
                   DWORD flags, HANDLE templateFile);

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
// Cancels a pending WaitCommEvent (the only request that stays pending here).
BOOL CancelIo(HANDLE file);

BOOL GetCommState(HANDLE file, LPDCB dcb);
BOOL SetCommState(HANDLE file, LPDCB dcb);
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);
BOOL PurgeComm(HANDLE file, DWORD flags);
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status);
BOOL EscapeCommFunction(HANDLE file, DWORD function);
BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus);
BOOL SetCommMask(HANDLE file, DWORD mask);
BOOL GetCommMask(HANDLE file, LPDWORD mask);
BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped);

// ---- Simulated modem lines -----------------------------------------------------
// A pseudo-terminal has no modem lines. A VELTAR_COMPORTS entry may give a
// port a lines file instead: "COM7=/dev/pts/4,lines=/tmp/t/com7.lines". The
// port then maps that file (created when missing) and reads and drives its
// lines there, so a test (in this process or another) plays the far side:
//   16 bytes, four little-endian u32 words, shared:
//   word 0  the port's outputs: PLT_LINE_DTR, PLT_LINE_RTS, PLT_LINE_BREAK
//           (EscapeCommFunction, the DCB's DTR/RTS control; the open raises
//           DTR and RTS, the close leaves the last state)
//   word 1  the inputs the far side drives: MS_CTS_ON, MS_DSR_ON,
//           MS_RING_ON, MS_RLSD_ON (GetCommModemStatus, WaitCommEvent, which
//           samples them every ms)
//   word 2  line error counters the far side counts up, one byte each:
//           frame, parity, overrun, break (ClearCommError's CE_ bits for the
//           counters that changed since it last looked)
//   word 3  a plug's wires, each making an input follow an output of the
//           same port: PLT_WIRE_* (the input's own bit in word 1 is then
//           ignored)
constexpr size_t PLT_LINES_FILE_SIZE = 16;
constexpr uint32_t PLT_LINE_DTR = 0x1;
constexpr uint32_t PLT_LINE_RTS = 0x2;
constexpr uint32_t PLT_LINE_BREAK = 0x4;
constexpr uint32_t PLT_WIRE_RING_FROM_RTS = 0x1;
constexpr uint32_t PLT_WIRE_CTS_FROM_RTS = 0x2;
constexpr uint32_t PLT_WIRE_DSR_FROM_DTR = 0x4;
constexpr uint32_t PLT_WIRE_DCD_FROM_DTR = 0x8;

// ---- Port table and enumeration ----------------------------------------------
// One serial port of the machine as the COM-port list shows it.
struct PLT_SerialPortInfo {
    int comNumber = 0;                      // the n of "COMn"
    std::wstring devicePath;                // what the number maps to
    std::wstring ttyName;                   // kernel name ("ttyUSB0"), or empty
    std::wstring description;               // "FT232R USB UART (ttyUSB0)"
    std::vector<std::wstring> hardwareIds;  // "USB\VID_0403&PID_6001&REV_0600", ...
    bool probed = false;                    // openError is valid
    DWORD openError = 0;                    // 0 when the port could be opened now
    bool inUse() const { return probed && openError != 0; }
};

// Waits until the port has input or timeoutMs passes, without spending the
// time on the CPU: TRUE when input may be there, FALSE on the time-out (last
// error 0) or a bad handle.
BOOL PLT_WaitCommInput(HANDLE file, DWORD timeoutMs);

// The device an open port handle reads and writes ("/dev/pts/5", "/dev/ttyUSB0"):
// 0, or ERROR_INVALID_HANDLE when the handle is no port.
DWORD PLT_CommDevicePath(HANDLE file, std::string& devicePath);

// Whether comports.ini asks for the RS-485 transmitter switching of COM n
// ("COM7.rs485=1"): the open then has the UART raise RTS while it sends.
bool PLT_ComPortRs485(int comNumber);

// "COMn" / "\\.\COMn" (any case, an optional trailing ':') -> n, else 0.
int PLT_ParseComName(LPCWSTR name);
// The device a COM number maps to now: 0, or ERROR_FILE_NOT_FOUND when none.
DWORD PLT_ResolveComPort(int comNumber, std::string& devicePath);
// Every present port with a COM number, ordered by number. With probe, each
// is opened and closed again to fill openError. 0 or an error number.
DWORD PLT_EnumSerialPorts(std::vector<PLT_SerialPortInfo>& ports, bool probe = true);
