// Serial ports through the platform's Win32 communication calls.
#include "devices/serial_port.h"

#include "devices/comm_reply.h"

#include <string>

#include "platform/core/plt_printf.h"
#include "platform/core/serial.h"

namespace {

// A failed system call whose last error reads 0 must not look like success.
int LastErrorOr(DWORD fallback) {
    // Call this straight after the failed call: another API call in between may replace the
    // thread's last error.
    const DWORD e = GetLastError();
    return static_cast<int>(e ? e : fallback);
}

// Only COM1 to COM9 open by plain name; higher numbers need the device namespace prefix, so 3
// gives "COM3" and 12 gives "\\.\COM12".
std::wstring PortName(int comPort) {
    return comPort >= 10 ? PLT_FormatW(L"\\\\.\\COM%d", comPort) : PLT_FormatW(L"COM%d", comPort);
}

constexpr DWORD kLineErrors = CE_FRAME | CE_RXPARITY | CE_OVERRUN;

}  // namespace

HANDLE COM_SerialCreateFile(const wchar_t* deviceName) {
    // Share mode 0 makes the open exclusive: it fails while another handle to the port is open.
    // With FILE_FLAG_OVERLAPPED, each read and write on the handle needs an OVERLAPPED.
    HANDLE h = CreateFileW(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null; mapping it lets callers
    // test with !h.
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

HANDLE COM_SerialOpen(int comPort, DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD handshake,
                      DWORD inQueue, DWORD outQueue) {
    HANDLE h = COM_SerialCreateFile(PortName(comPort).c_str());
    if (!h) return nullptr;
    const int err = COM_SerialConfigure(h, baud, dataBits, parity, stopBits, handshake, inQueue, outQueue);
    if (err) {
        PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
        CloseHandle(h);
        // Set last, because the cleanup calls above can overwrite the error the caller will look
        // up after a null result.
        SetLastError(static_cast<DWORD>(err));
        return nullptr;
    }
    // 0 selects reads that return at once with whatever is queued.
    COM_SerialSetTimeouts(h, 0);
    COM_SerialPurge(h);
    return h;
}

// Returns 1 for success, unlike the functions here that return 0 or an error code. Output still
// queued is discarded, not sent.
int COM_SerialClose(HANDLE handle) {
    if (!handle) return 0;
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return CloseHandle(handle) ? 1 : 0;
}

// A port held open elsewhere also gives 0, since the open is exclusive.
int COM_SerialProbeName(const wchar_t* deviceName) {
    HANDLE h = COM_SerialCreateFile(deviceName);
    if (!h) return 0;
    COM_SerialPurge(h);
    CloseHandle(h);
    return 1;
}

int COM_SerialProbe(int comPort) { return COM_SerialProbeName(PortName(comPort).c_str()); }

int COM_SerialConfigure(HANDLE handle, DWORD baud, DWORD dataBits, DWORD parity, DWORD stopBits, DWORD handshake,
                        DWORD inQueue, DWORD outQueue) {
    // The DCB holds these in bytes: a value that would wrap into a valid one is refused.
    if (dataBits > 0xFF || parity > 0xFF || stopBits > 0xFF || handshake > 3) return ERROR_INVALID_PARAMETER;
    SetupComm(handle, inQueue, outQueue);
    DCB d{};
    d.DCBlength = sizeof d;
    // Starting from the port's current state keeps the fields not assigned below.
    if (!GetCommState(handle, &d)) return LastErrorOr(ERROR_INVALID_HANDLE);
    d.BaudRate = baud;
    d.ByteSize = static_cast<BYTE>(dataBits);
    d.Parity = static_cast<BYTE>(parity);
    d.StopBits = static_cast<BYTE>(stopBits);
    d.fBinary = 1;  // fParity stays as the port had it
    // Handshake works as two bits: 1 is RTS/CTS, 2 is DTR/DSR, 3 is both, 0 is none.
    const bool rtsCts = handshake == 1 || handshake == 3;
    const bool dtrDsr = handshake == 2 || handshake == 3;
    d.fOutxCtsFlow = rtsCts;
    d.fOutxDsrFlow = dtrDsr;
    // Without handshake the line is held on, not dropped, and COM_SerialSetRts can switch it; with
    // handshake the driver owns it.
    d.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    d.fDtrControl = dtrDsr ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
    d.fDsrSensitivity = 0;
    d.fTXContinueOnXoff = 0;
    // With XON/XOFF off here and fNull cleared below, bytes such as 0x11, 0x13 and 0x00 pass
    // through as ordinary data.
    d.fOutX = 0;
    d.fInX = 0;
    d.fErrorChar = 0;
    d.fNull = 0;
    d.fAbortOnError = 0;
    d.XonLim = 0;
    d.XoffLim = 0;
    d.XonChar = d.XoffChar = d.ErrorChar = d.EofChar = d.EvtChar = 0;
    return SetCommState(handle, &d) ? 0 : LastErrorOr(ERROR_INVALID_PARAMETER);
}

int COM_SerialGetSettings(HANDLE handle, DWORD* baud, DWORD* dataBits, DWORD* parity, DWORD* stopBits,
                          DWORD* handshake) {
    DCB d{};
    d.DCBlength = sizeof d;
    if (!GetCommState(handle, &d)) return LastErrorOr(ERROR_INVALID_HANDLE);
    if (baud) *baud = d.BaudRate;
    if (dataBits) *dataBits = d.ByteSize;
    if (parity) *parity = d.Parity;
    if (stopBits) *stopBits = d.StopBits;
    // The inverse of the mapping in COM_SerialConfigure: RTS handshake adds 1 and DTR handshake
    // adds 2, so both give 3.
    if (handshake)
        *handshake = (d.fRtsControl == RTS_CONTROL_HANDSHAKE ? 1u : 0u) + (d.fDtrControl == DTR_CONTROL_HANDSHAKE ? 2u : 0u);
    return 0;
}

int COM_SerialSetBaud(HANDLE handle, DWORD baud) {
    DCB d{};
    d.DCBlength = sizeof d;
    if (!GetCommState(handle, &d)) return LastErrorOr(ERROR_INVALID_HANDLE);
    d.BaudRate = baud;
    return SetCommState(handle, &d) ? 0 : LastErrorOr(ERROR_INVALID_PARAMETER);
}

int COM_SerialSetTimeouts(HANDLE handle, DWORD readConstant) {
    COMMTIMEOUTS t{};
    if (readConstant == 0) {
        // MAXDWORD together with zero read totals is the Win32 setting for not waiting at all.
        t.ReadIntervalTimeout = MAXDWORD;
    } else {
        // A 20 ms gap between bytes ends the read; the total limit is 10 ms per requested byte
        // plus the constant, so 100 bytes with 500 give 1500 ms.
        t.ReadIntervalTimeout = 20;
        t.ReadTotalTimeoutMultiplier = 10;
        t.ReadTotalTimeoutConstant = readConstant;
    }
    // Writes get 10 ms per byte plus 100 ms: 5 bytes may take 150 ms. A write cut off by this
    // limit completes with fewer bytes, which COM_SerialWrite detects by comparing counts.
    t.WriteTotalTimeoutMultiplier = 10;
    t.WriteTotalTimeoutConstant = 100;
    return SetCommTimeouts(handle, &t) ? 0 : LastErrorOr(ERROR_INVALID_HANDLE);
}

int COM_SerialGetReadTimeout(HANDLE handle, DWORD* ms) {
    if (!ms) return ERROR_INVALID_HANDLE;
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(handle, &t)) return LastErrorOr(ERROR_INVALID_HANDLE);
    *ms = t.ReadTotalTimeoutConstant;
    return 0;
}

int COM_SerialQueued(HANDLE handle, DWORD* count) {
    DWORD errors = 0;
    COMSTAT st{};
    // ClearCommError also resets the error flags, so a line error is reported by one call only.
    // The count is filled in even when that call returns ERROR_INVALID_DATA.
    if (!ClearCommError(handle, &errors, &st)) return LastErrorOr(ERROR_INVALID_HANDLE);
    if (count) *count = st.cbInQue;
    return (errors & kLineErrors) ? ERROR_INVALID_DATA : 0;
}

// -1 covers line errors too; asking uses the error up, so a following COM_SerialRead no longer
// sees it.
int COM_SerialAvailable(HANDLE handle) {
    DWORD count = 0;
    if (COM_SerialQueued(handle, &count) != 0) return -1;
    return count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count);
}

int COM_SerialPurge(HANDLE handle) {
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return 0;
}

// Only exactly 1 raises the line; any other value, 2 included, lowers it. Nonzero means success.
int COM_SerialSetDtr(HANDLE handle, int on) { return EscapeCommFunction(handle, on == 1 ? SETDTR : CLRDTR); }

int COM_SerialSetRts(HANDLE handle, int on) { return EscapeCommFunction(handle, on == 1 ? SETRTS : CLRRTS); }

int COM_SerialWrite(HANDLE handle, const void* data, DWORD len, DWORD* written) {
    if (written) *written = 0;
    if (!data || len == 0) return 0;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return LastErrorOr(ERROR_OUTOFMEMORY);
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    int result;
    if (WriteFile(handle, data, len, &n, &ov)) {
        result = n == len ? 0 : ERROR_TIMEOUT;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        n = 0;
        // The system uses ov and the caller's data until the write ends, so the function must not
        // return earlier. The port's write timeouts bound the wait.
        if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) {
            result = LastErrorOr(ERROR_INVALID_HANDLE);
        } else if (!GetOverlappedResult(handle, &ov, &n, FALSE)) {
            result = LastErrorOr(ERROR_WRITE_FAULT);
        } else {
            result = n == len ? 0 : ERROR_WRITE_FAULT;
        }
    } else {
        result = LastErrorOr(ERROR_WRITE_FAULT);
    }
    CloseHandle(event);
    if (written) *written = n;
    // Reached after failed writes too, with the bytes that did go out; the early returns above
    // skip it.
    COM_NoteSent(reinterpret_cast<uintptr_t>(handle), n);
    return result;
}

int COM_SerialRead(HANDLE handle, void* buffer, DWORD size, DWORD* got) {
    if (got) *got = 0;
    if (!buffer || size == 0) return 0;
    DWORD waiting = 0;
    const int q = COM_SerialQueued(handle, &waiting);
    // A pending line error costs one empty read, which clears it. Any other
    // failure (a closed handle, an unplugged adapter) is reported, not hidden
    // as an empty read.
    if (q == ERROR_INVALID_DATA) return 0;
    if (q != 0) return q;
    // An empty queue returns success with 0 bytes, so the read timeouts never wait for a first
    // byte; callers have to poll.
    if (waiting == 0) return 0;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return LastErrorOr(ERROR_OUTOFMEMORY);
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    int result = 0;
    // Asks for the full size, not just the waiting bytes: with a nonzero read constant, 12 queued
    // bytes and a 100-byte buffer, it can wait for more.
    if (!ReadFile(handle, buffer, size, &n, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            result = LastErrorOr(ERROR_READ_FAULT);
        } else if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) {
            result = LastErrorOr(ERROR_INVALID_HANDLE);
        } else if (!GetOverlappedResult(handle, &ov, &n, FALSE)) {
            result = LastErrorOr(ERROR_READ_FAULT);
        }
    }
    CloseHandle(event);
    // A failed read reports no bytes, even if some reached the buffer.
    if (result) n = 0;
    if (got) *got = n;
    return result;
}

int COM_SerialIsValid(HANDLE handle) { return handle != nullptr ? 1 : 0; }

// Uses COM3 at 9600 baud, 8 data bits, no parity, one stop bit. The read follows at once, so 0
// means that it did not fail, not that a reply came.
int COM_SerialTest() {
    HANDLE h = COM_SerialOpen(3, 9600, 8, 0, 0, 0, 512, 512);
    if (!h) return ERROR_INVALID_HANDLE;
    DWORD written = 0;
    COM_SerialWrite(h, "HELLO", 5, &written);
    char reply[100];
    DWORD got = 0;
    const int result = COM_SerialRead(h, reply, sizeof reply, &got);
    COM_SerialPurge(h);
    COM_SerialClose(h);
    return result;
}
