// Win32 serial ports over the Linux tty layer: termios2 for any baud rate,
// flock + TIOCEXCL for exclusive opening, poll() deadlines on the monotonic
// clock for the COMMTIMEOUTS rules, and a port table for COM numbers.
//
// <asm/termbits.h> and glibc's <termios.h> define the same names differently,
// so this file speaks to the tty only through ioctl().
#include "platform/core/serial.h"

#include <asm/termbits.h>
#include <endian.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/hid_internal.h"
#include "platform/core/kernel_object.h"
#include "platform/core/plt_files.h"

namespace {

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Milliseconds for poll() until a deadline, rounded up so that a wait never
// ends just before it.
int PollMs(double deadline) {
    const double left = deadline - NowMs();
    if (left <= 0) return 0;
    if (left >= INT_MAX) return INT_MAX;
    return static_cast<int>(left + 0.999);
}

// The errors a serial open reports on Windows: a port held elsewhere is
// "access denied" whether flock, TIOCEXCL or permissions refused it.
DWORD SerialError(int err) {
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EBUSY:
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:
        return ERROR_ACCESS_DENIED;
    case EIO:
        return ERROR_IO_DEVICE;
    default:
        return PLT_ErrnoToWin32(err);
    }
}

// Modem-line and counter ioctls fail this way on ptys and some USB drivers;
// such a port simply has no lines to report or set.
bool NoSuchLine(int err) { return err == ENOTTY || err == EINVAL; }

}  // namespace

// ---- The port object ----------------------------------------------------------
namespace {

struct SerialObject : KernelObject {
    SerialObject() : KernelObject(KernelType::Other) {}
    ~SerialObject() override;

    int fd = -1;
    bool overlapped = false;
    // A pseudo-terminal has no line: its driver forces 8 data bits without
    // parity. The frame asked for is kept and reported, as a port would.
    bool pty = false;

    std::mutex lock;  // everything below
    COMMTIMEOUTS timeouts{};
    // What termios cannot hold (DTR/DSR handshake, DTR/RTS control, the
    // special characters Windows keeps), reported back by GetCommState.
    DCB shadow{};
    serial_icounter_struct icountBase{};
    bool icountOk = false;
    // A simulated modem-line port: its lines file, mapped (see serial.h),
    // and the error counters ClearCommError last reported.
    uint32_t* lines = nullptr;
    uint8_t lineErrorBase[4] = {};

    // WaitCommEvent
    DWORD mask = 0;
    uint64_t maskGeneration = 0;
    bool waitPending = false;
    bool waitCancel = false;
    std::thread watcher;
    std::condition_variable done;
};

std::atomic<bool> g_dsrLogged{false};

void CloseFd(int fd) {
    if (fd < 0) return;
    ioctl(fd, TIOCNXCL);  // a tty keeps TIOCEXCL while any other descriptor stays open
    close(fd);            // drops the flock too
}

SerialObject::~SerialObject() {
    std::thread t;
    {
        std::lock_guard<std::mutex> guard(lock);
        waitCancel = true;
        t = std::move(watcher);
    }
    if (t.joinable()) t.join();
    if (lines) munmap(lines, PLT_LINES_FILE_SIZE);
    CloseFd(fd);
}

std::shared_ptr<SerialObject> SerialOf(HANDLE handle) {
    auto object = std::dynamic_pointer_cast<SerialObject>(PLT_HandleObject(handle));
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool GetTermios(int fd, termios2& t) { return ioctl(fd, TCGETS2, &t) == 0; }

void ModemBits(int fd, int bits, bool on) {
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0 && !NoSuchLine(errno)) {
        // Lines that cannot be switched leave the port usable; nothing to report.
    }
}

// ---- Simulated modem lines ------------------------------------------------------
// The words are shared with another thread or process, so every access is
// atomic; the file holds them little-endian.
uint32_t LineWord(const uint32_t* words, int i) { return le32toh(__atomic_load_n(&words[i], __ATOMIC_SEQ_CST)); }

void SetLineOutputs(uint32_t* words, uint32_t bits, bool on) {
    if (on)
        __atomic_fetch_or(&words[0], htole32(bits), __ATOMIC_SEQ_CST);
    else
        __atomic_fetch_and(&words[0], htole32(~bits), __ATOMIC_SEQ_CST);
}

// The MS_ bits the port reads: what the far side drives, with the plug's
// wires taking an input from one of the port's own outputs.
DWORD LineModemStatus(const uint32_t* words) {
    DWORD in = LineWord(words, 1) & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
    const uint32_t out = LineWord(words, 0), wires = LineWord(words, 3);
    const auto wire = [&](uint32_t wireBit, uint32_t fromOut, DWORD toIn) {
        if (wires & wireBit) in = (in & ~toIn) | ((out & fromOut) ? toIn : 0);
    };
    wire(PLT_WIRE_RING_FROM_RTS, PLT_LINE_RTS, MS_RING_ON);
    wire(PLT_WIRE_CTS_FROM_RTS, PLT_LINE_RTS, MS_CTS_ON);
    wire(PLT_WIRE_DSR_FROM_DTR, PLT_LINE_DTR, MS_DSR_ON);
    wire(PLT_WIRE_DCD_FROM_DTR, PLT_LINE_DTR, MS_RLSD_ON);
    return in;
}

// Maps (creating it when missing) the lines file of a port; null on failure
// with the last error set.
// whole-file: a port's line states, a small file that processes share in memory
uint32_t* MapLinesFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(PLT_ErrnoToWin32(errno));
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(PLT_LINES_FILE_SIZE) &&
                                ftruncate(fd, static_cast<off_t>(PLT_LINES_FILE_SIZE)) != 0)) {
        SetLastError(PLT_ErrnoToWin32(errno));
        close(fd);
        return nullptr;
    }
    void* m = mmap(nullptr, PLT_LINES_FILE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);  // the mapping stays
    if (m == MAP_FAILED) {
        SetLastError(PLT_ErrnoToWin32(errno));
        return nullptr;
    }
    return static_cast<uint32_t*>(m);
}

// DTR or RTS of a port (TIOCM_DTR / TIOCM_RTS): through its lines file when
// it has one, else the tty's own lines.
void SetModemLine(SerialObject& port, int tiocm, bool on) {
    if (port.lines)
        SetLineOutputs(port.lines, tiocm == TIOCM_DTR ? PLT_LINE_DTR : PLT_LINE_RTS, on);
    else
        ModemBits(port.fd, tiocm, on);
}

// The port's modem inputs as TIOCM bits; false when they cannot be read.
bool ModemInputs(const SerialObject& port, int& tiocm) {
    if (!port.lines) return ioctl(port.fd, TIOCMGET, &tiocm) == 0;
    const DWORD ms = LineModemStatus(port.lines);
    tiocm = ((ms & MS_CTS_ON) ? TIOCM_CTS : 0) | ((ms & MS_DSR_ON) ? TIOCM_DSR : 0) |
            ((ms & MS_RING_ON) ? TIOCM_RI : 0) | ((ms & MS_RLSD_ON) ? TIOCM_CD : 0);
    return true;
}

// A freshly opened Windows port transfers bytes untouched: no echo, no line
// editing, no CR/LF translation, no software flow control.
bool MakeRaw(int fd) {
    termios2 t{};
    if (!GetTermios(fd, t)) return false;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

// Opens and locks a device; -1 with the Win32 error in err.
// whole-file: a serial port's device
int OpenDevice(const std::string& path, DWORD& err) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = SerialError(errno);
        return -1;
    }
    termios2 t{};
    if (!GetTermios(fd, t)) {
        err = errno == EIO ? ERROR_IO_DEVICE : ERROR_INVALID_FUNCTION;
        close(fd);
        return -1;
    }
    // flock, because root passes TIOCEXCL; TIOCEXCL for programs that never flock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        err = SerialError(errno);
        close(fd);
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    err = 0;
    return fd;
}

void TermiosToDcb(const termios2& t, DCB& d) {
    d.DCBlength = sizeof(DCB);
    d.BaudRate = t.c_ospeed;
    d.fBinary = 1;
    d.fParity = (t.c_iflag & INPCK) ? 1 : 0;
    switch (t.c_cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    default: d.ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB)) {
        d.Parity = NOPARITY;
    } else if (t.c_cflag & CMSPAR) {
        d.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
        d.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    if (!(t.c_cflag & CSTOPB)) {
        d.StopBits = ONESTOPBIT;
    } else {
        d.StopBits = d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    }
    d.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    d.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    d.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

// ---- COMMTIMEOUTS reads and writes ---------------------------------------------
// Runs one read to its end. waited tells whether it had to wait (Windows would
// have left it pending).
DWORD DoRead(SerialObject& port, BYTE* buffer, DWORD size, DWORD& got, bool& waited) {
    got = 0;
    waited = false;
    if (size == 0) return 0;
    COMMTIMEOUTS t;
    {
        std::lock_guard<std::mutex> guard(port.lock);
        t = port.timeouts;
    }
    const bool atOnce = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                        t.ReadTotalTimeoutConstant == 0;
    // MAXDWORD/MAXDWORD/c: return as soon as anything is there, waiting at most c.
    const bool anyByte = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                         t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
    const double start = NowMs();
    double totalDeadline = -1;  // none
    if (anyByte) {
        totalDeadline = start + t.ReadTotalTimeoutConstant;
    } else if (!atOnce && (t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant)) {
        totalDeadline = start + static_cast<double>(t.ReadTotalTimeoutMultiplier) * size +
                        static_cast<double>(t.ReadTotalTimeoutConstant);
    }
    const bool useInterval = !atOnce && !anyByte && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
    double lastByte = 0;
    for (;;) {
        const ssize_t n = read(port.fd, buffer + got, size - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            lastByte = NowMs();
            if (got == size || anyByte) return 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return SerialError(errno);
        // Nothing waiting (n == 0 is a pty whose other side is gone for now).
        if (atOnce) return 0;
        if (anyByte && got > 0) return 0;
        double deadline = totalDeadline;
        if (useInterval && got > 0) {
            const double intervalEnd = lastByte + t.ReadIntervalTimeout;
            if (deadline < 0 || intervalEnd < deadline) deadline = intervalEnd;
        }
        int wait = -1;
        if (deadline >= 0) {
            wait = PollMs(deadline);
            if (wait == 0) return 0;  // a time-out completes the read with what came
        }
        waited = true;
        pollfd p{port.fd, POLLIN, 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) return SerialError(errno);
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
            // The other end hung up: nothing will arrive before the deadline.
            if (deadline < 0) return ERROR_IO_DEVICE;
            usleep(static_cast<useconds_t>(std::min(wait, 10)) * 1000);
        }
    }
}

DWORD DoWrite(SerialObject& port, const BYTE* data, DWORD len, DWORD& written, bool& waited) {
    written = 0;
    waited = false;
    if (len == 0) return 0;
    COMMTIMEOUTS t;
    {
        std::lock_guard<std::mutex> guard(port.lock);
        t = port.timeouts;
    }
    double deadline = -1;
    if (t.WriteTotalTimeoutMultiplier || t.WriteTotalTimeoutConstant)
        deadline = NowMs() + static_cast<double>(t.WriteTotalTimeoutMultiplier) * len + t.WriteTotalTimeoutConstant;
    DWORD done = 0;
    while (done < len) {
        const ssize_t n = write(port.fd, data + done, len - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            written = done;
            return SerialError(errno);
        }
        int wait = -1;
        if (deadline >= 0) {
            wait = PollMs(deadline);
            if (wait == 0) {
                written = done;
                return 0;
            }
        }
        waited = true;
        pollfd p{port.fd, POLLOUT, 0};
        if (poll(&p, 1, wait) < 0 && errno != EINTR) {
            written = done;
            return SerialError(errno);
        }
    }
    // A Windows write completes when the bytes have left, not when the driver
    // took them: a purge or close right after it must not lose them.
    for (;;) {
        int queued = 0;
        if (ioctl(port.fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        if (deadline >= 0 && NowMs() >= deadline) {
            done -= std::min<DWORD>(done, static_cast<DWORD>(queued));
            break;
        }
        waited = true;
        usleep(1000);
    }
    written = done;
    return 0;
}

// Finishes an emulated overlapped request: Win32's answer for a request that
// completed at once, or "pending" with the result stored for one that waited.
BOOL Complete(DWORD error, DWORD count, bool waited, LPDWORD transferred, LPOVERLAPPED ov) {
    if (!ov) {
        if (transferred) *transferred = count;
        return error ? Fail(error) : TRUE;
    }
    ov->Internal = error;
    ov->InternalHigh = count;
    if (ov->hEvent) SetEvent(reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(ov->hEvent) & ~uintptr_t{1}));
    if (waited) {
        if (transferred) *transferred = 0;
        return Fail(ERROR_IO_PENDING);
    }
    if (transferred) *transferred = count;
    return error ? Fail(error) : TRUE;
}

// ---- Line events ---------------------------------------------------------------
struct EventBase {
    int modem = 0;
    bool modemOk = false;
    serial_icounter_struct icount{};
    bool icountOk = false;
    bool outPending = false;
};

EventBase TakeBase(const SerialObject& port) {
    const int fd = port.fd;
    EventBase b;
    b.modemOk = ModemInputs(port, b.modem);
    b.icountOk = ioctl(fd, TIOCGICOUNT, &b.icount) == 0;
    int q = 0;
    b.outPending = ioctl(fd, TIOCOUTQ, &q) == 0 && q > 0;
    return b;
}

DWORD PendingEvents(const SerialObject& port, DWORD mask, const EventBase& b) {
    const int fd = port.fd;
    DWORD events = 0;
    if (mask & EV_RXCHAR) {
        int n = 0;
        if (ioctl(fd, FIONREAD, &n) == 0 && n > 0) events |= EV_RXCHAR;
    }
    if (b.modemOk && (mask & (EV_CTS | EV_DSR | EV_RLSD | EV_RING))) {
        int now = 0;
        if (ModemInputs(port, now)) {
            const int changed = now ^ b.modem;
            if ((mask & EV_CTS) && (changed & TIOCM_CTS)) events |= EV_CTS;
            if ((mask & EV_DSR) && (changed & TIOCM_DSR)) events |= EV_DSR;
            if ((mask & EV_RLSD) && (changed & TIOCM_CD)) events |= EV_RLSD;
            if ((mask & EV_RING) && (changed & TIOCM_RI)) events |= EV_RING;
        }
    }
    if (b.icountOk && (mask & (EV_ERR | EV_BREAK))) {
        serial_icounter_struct c{};
        if (ioctl(fd, TIOCGICOUNT, &c) == 0) {
            if ((mask & EV_BREAK) && c.brk != b.icount.brk) events |= EV_BREAK;
            if ((mask & EV_ERR) && (c.frame != b.icount.frame || c.parity != b.icount.parity ||
                                    c.overrun != b.icount.overrun || c.buf_overrun != b.icount.buf_overrun))
                events |= EV_ERR;
        }
    }
    if ((mask & EV_TXEMPTY) && b.outPending) {
        int q = 0;
        if (ioctl(fd, TIOCOUTQ, &q) == 0 && q == 0) events |= EV_TXEMPTY;
    }
    return events;
}

// Waits until an event of mask, a new mask, a cancel or the port's end.
// Modem lines have no wake-up of their own, so they are sampled every 10 ms.
DWORD WaitEvents(SerialObject& port, DWORD mask, uint64_t generation, const EventBase& base, DWORD& events) {
    for (;;) {
        events = PendingEvents(port, mask, base);
        if (events) return 0;
        {
            std::lock_guard<std::mutex> guard(port.lock);
            if (port.waitCancel) return ERROR_OPERATION_ABORTED;
            if (port.maskGeneration != generation) return 0;  // SetCommMask ends a wait with no events
        }
        pollfd p{port.fd, static_cast<short>((mask & EV_RXCHAR) ? POLLIN : 0), 0};
        poll(&p, 1, port.lines ? 1 : 10);
    }
}

}  // namespace

// ---- Port table -----------------------------------------------------------------
namespace {

using PortMap = std::map<int, std::string>;

std::mutex g_tableLock;  // the adapter numbering and comports.ini

// Test hooks: a private sysfs tree and /dev folder.
std::string SysRoot() {
    const char* v = std::getenv("VELTAR_SERIAL_SYSFS");
    return v && *v ? v : "/sys";
}
std::string DevRoot() {
    const char* v = std::getenv("VELTAR_SERIAL_DEVDIR");
    return v && *v ? v : "/dev";
}

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

int ParseComText(const std::string& text) {
    const std::wstring w = PLT_Utf8ToWide(text.c_str());
    return PLT_ParseComName(w.c_str());
}

// "COMn=path" items separated by any of seps; later duplicates lose. A path
// may carry ",lines=<file>" (a simulated modem-line port): that file goes to
// *lines when asked for, and never into the device path.
void ParseEntries(const std::string& text, const char* seps, PortMap& out, PortMap* lines = nullptr) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of(seps, pos);
        if (end == std::string::npos) end = text.size();
        const std::string item = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        const size_t eq = item.find('=');
        if (item.empty() || item[0] == ';' || item[0] == '#' || item[0] == '[' || eq == std::string::npos) continue;
        const int n = ParseComText(Trim(item.substr(0, eq)));
        std::string path = Trim(item.substr(eq + 1));
        const size_t option = path.find(",lines=");
        if (option != std::string::npos) {
            const std::string file = Trim(path.substr(option + 7));
            path = Trim(path.substr(0, option));
            if (lines && n > 0 && !path.empty() && !file.empty()) lines->emplace(n, file);
        }
        if (n > 0 && !path.empty()) out.emplace(n, path);
    }
}

PortMap EnvTable() {
    PortMap m;
    if (const char* v = std::getenv("VELTAR_COMPORTS")) ParseEntries(v, ";", m);
    return m;
}

// The lines file of COM n, or "" for a port with real (or no) modem lines.
std::string EnvLinesFile(int n) {
    PortMap m, lines;
    if (const char* v = std::getenv("VELTAR_COMPORTS")) ParseEntries(v, ";", m, &lines);
    auto it = lines.find(n);
    return it == lines.end() ? std::string() : it->second;
}

std::string IniPath() { return PLT_WideToUtf8(PLT_GetUserDataDir().c_str()) + "comports.ini"; }

std::string ReadText(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

PortMap IniTable() {
    PortMap m;
    ParseEntries(ReadText(IniPath()), "\r\n", m);
    return m;
}

// The option lines of comports.ini ("COMn.rs485=1"): the COM numbers whose
// transceiver the UART must switch. Lines of other options are kept as they
// are, so that a rewrite of the table loses none of them.
std::set<int> Rs485Ports(const std::string& text, std::vector<std::string>* optionLines = nullptr) {
    std::set<int> ports;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        const size_t eq = line.find('=');
        const size_t dot = line.find('.');
        if (eq == std::string::npos || dot == std::string::npos || dot > eq) continue;
        if (optionLines) optionLines->push_back(line);
        std::string option = Trim(line.substr(dot + 1, eq - dot - 1));
        for (char& ch : option) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const int n = ParseComText(Trim(line.substr(0, dot)));
        if (n > 0 && option == "rs485" && std::atoi(Trim(line.substr(eq + 1)).c_str()) != 0) ports.insert(n);
    }
    return ports;
}

bool MakeDirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            const std::string part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// whole-file test: platform/core/serial_test.cpp SerialEnumTest.TheNumbersTableIsWrittenWholeAndNeverThroughALink
//     through PLT_ResolveComPort
void WriteIni(const PortMap& m) {
    const std::string path = IniPath();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && !MakeDirs(path.substr(0, slash))) return;
    std::vector<std::string> options;
    Rs485Ports(ReadText(path), &options);
    std::string text = "; COM numbers of this user's serial devices: COMn=/dev/...\n[Ports]\n";
    for (const auto& [n, dev] : m) text += "COM" + std::to_string(n) + "=" + dev + "\n";
    for (const std::string& line : options) text += line + "\n";
    // Readers see the old or the new file, never half.
    PltReplaceFile out;
    if (out.Begin(path.c_str()) != 0) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(out.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the temporary file goes with `out`
        done += static_cast<size_t>(n);
    }
    out.Commit();
}

std::string RealPath(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string s(r);
    std::free(r);
    return s;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// ttyUSB2 before ttyUSB10.
bool NaturalLess(const std::string& a, const std::string& b) {
    auto split = [](const std::string& s) {
        size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
        return std::make_pair(s.substr(0, i), i < s.size() ? std::atol(s.c_str() + i) : -1L);
    };
    return split(a) < split(b);
}

std::vector<std::string> TtyNames() {
    std::vector<std::string> names = ListDir(SysRoot() + "/class/tty");
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

std::string ReadAttr(const std::string& path) {
    std::string s = ReadText(path);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// A ttyS stands for a UART only when the serial core found one behind it.
// whole-file: a serial port's device, asked whether a UART is behind it
bool IsRealUart(const std::string& tty) {
    const std::string typeFile = SysRoot() + "/class/tty/" + tty + "/type";
    if (Exists(typeFile)) return std::atoi(ReadAttr(typeFile).c_str()) != 0;
    const int fd = open((DevRoot() + "/" + tty).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct ss{};
    const bool uart = ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type != PORT_UNKNOWN;
    close(fd);
    return uart;
}

bool IsAdapterName(const std::string& n) {
    return n.rfind("ttyUSB", 0) == 0 || n.rfind("ttyACM", 0) == 0 || n.rfind("ttyAMA", 0) == 0 ||
           n.rfind("rfcomm", 0) == 0;
}

// The name an adapter keeps across replugging: its /dev/serial/by-id link.
std::string AdapterKey(const std::string& devPath) {
    const std::string real = RealPath(devPath);
    const std::string byId = DevRoot() + "/serial/by-id";
    std::vector<std::string> links = ListDir(byId);
    std::sort(links.begin(), links.end());
    for (const std::string& l : links) {
        if (!real.empty() && RealPath(byId + "/" + l) == real) return byId + "/" + l;
    }
    return devPath;
}

std::set<std::string> RealPaths(const PortMap& m) {
    std::set<std::string> s;
    for (const auto& [n, p] : m) {
        std::string r = RealPath(p);
        if (!r.empty()) s.insert(r);
    }
    return s;
}

// Explicit entries, then UARTs under their own numbers.
PortMap BaseTable() {
    PortMap m = EnvTable();
    for (auto& [n, p] : IniTable()) m.emplace(n, p);
    const std::set<std::string> mapped = RealPaths(m);
    for (const std::string& tty : TtyNames()) {
        if (tty.rfind("ttyS", 0) != 0 || tty.size() == 4) continue;
        const int index = std::atoi(tty.c_str() + 4);
        if (index < 0 || index > 254 || m.count(index + 1)) continue;
        const std::string dev = DevRoot() + "/" + tty;
        if (!IsRealUart(tty)) continue;
        const std::string real = RealPath(dev);
        if (!real.empty() && mapped.count(real)) continue;  // already known by an explicit number
        m.emplace(index + 1, dev);
    }
    return m;
}

// Gives every adapter without a number the lowest free one from COM3 up and
// records it, as Windows keeps a number per adapter.
PortMap TableWithAdapters() {
    std::lock_guard<std::mutex> guard(g_tableLock);
    PortMap m = BaseTable();
    PortMap ini = IniTable();
    std::set<std::string> mapped = RealPaths(m);
    bool changed = false;
    for (const std::string& tty : TtyNames()) {
        if (!IsAdapterName(tty)) continue;
        const std::string dev = DevRoot() + "/" + tty;
        const std::string real = RealPath(dev);
        if (real.empty() || mapped.count(real)) continue;
        int n = 3;
        while (m.count(n)) ++n;
        const std::string key = AdapterKey(dev);
        m[n] = key;
        ini[n] = key;
        mapped.insert(real);
        changed = true;
    }
    if (changed) WriteIni(ini);
    return m;
}

// The kernel's tty name behind a path, following links one step at a time so
// that a by-id link finds "ttyUSB0" even where that is itself a link.
std::string TtyNameOf(const std::string& path) {
    const std::string cls = SysRoot() + "/class/tty/";
    std::string p = path;
    for (int i = 0; i < 16 && !p.empty(); ++i) {
        const std::string base = p.substr(p.rfind('/') + 1);
        if (!base.empty() && Exists(cls + base)) return base;
        char buf[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0) break;
        buf[n] = 0;
        std::string target(buf);
        if (target[0] != '/') target = p.substr(0, p.rfind('/') + 1) + target;
        p = target;
    }
    return {};
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void DescribeFromSysfs(PLT_SerialPortInfo& info, const std::string& devPath) {
    const std::string tty = TtyNameOf(devPath);
    info.ttyName = PLT_Utf8ToWide(tty.c_str());
    std::string description;
    std::vector<std::string> ids;
    if (!tty.empty()) {
        const std::string sysRoot = RealPath(SysRoot());
        std::string dir = RealPath(SysRoot() + "/class/tty/" + tty + "/device");
        // The USB device is the nearest ancestor that names a vendor.
        for (std::string d = dir; !d.empty() && d.size() > sysRoot.size(); d = d.substr(0, d.rfind('/'))) {
            if (!Exists(d + "/idVendor")) continue;
            const std::string vid = Upper(ReadAttr(d + "/idVendor"));
            const std::string pid = Upper(ReadAttr(d + "/idProduct"));
            const std::string rev = Upper(ReadAttr(d + "/bcdDevice"));
            const std::string product = ReadAttr(d + "/product");
            description = product.empty() ? "USB Serial Port" : product;
            if (!rev.empty()) ids.push_back("USB\\VID_" + vid + "&PID_" + pid + "&REV_" + rev);
            ids.push_back("USB\\VID_" + vid + "&PID_" + pid);
            break;
        }
        if (description.empty() && !dir.empty() && tty.rfind("ttyS", 0) == 0) {
            description = "Communications Port";
            const std::string pnp = ReadAttr(dir + "/id");
            if (!pnp.empty()) {
                ids.push_back("ACPI\\" + pnp);
                ids.push_back("*" + pnp);
            }
        }
    }
    if (description.empty()) description = "Serial port";
    description += " (" + (tty.empty() ? devPath : tty) + ")";
    info.description = PLT_Utf8ToWide(description.c_str());
    for (const std::string& id : ids) info.hardwareIds.push_back(PLT_Utf8ToWide(id.c_str()));
}

}  // namespace

bool PLT_ComPortRs485(int comNumber) {
    if (comNumber <= 0) return false;
    std::lock_guard<std::mutex> guard(g_tableLock);
    return Rs485Ports(ReadText(IniPath())).count(comNumber) != 0;
}

int PLT_ParseComName(LPCWSTR name) {
    if (!name) return 0;
    const wchar_t* p = name;
    if (p[0] == L'\\' && p[1] == L'\\' && p[2] == L'.' && p[3] == L'\\') p += 4;
    if (std::towupper(p[0]) != L'C' || std::towupper(p[1]) != L'O' || std::towupper(p[2]) != L'M') return 0;
    p += 3;
    if (*p < L'0' || *p > L'9') return 0;
    long n = 0;
    while (*p >= L'0' && *p <= L'9') {
        n = n * 10 + (*p - L'0');
        if (n > 65535) return 0;
        ++p;
    }
    if (*p == L':') ++p;
    return *p == 0 ? static_cast<int>(n) : 0;
}

DWORD PLT_ResolveComPort(int comNumber, std::string& devicePath) {
    if (comNumber <= 0) return ERROR_FILE_NOT_FOUND;
    PortMap m = BaseTable();
    auto it = m.find(comNumber);
    if (it == m.end()) {
        m = TableWithAdapters();
        it = m.find(comNumber);
        if (it == m.end()) return ERROR_FILE_NOT_FOUND;
    }
    devicePath = it->second;
    return 0;
}

DWORD PLT_EnumSerialPorts(std::vector<PLT_SerialPortInfo>& ports, bool probe) {
    ports.clear();
    for (const auto& [n, path] : TableWithAdapters()) {
        if (!Exists(path)) continue;  // an adapter that is unplugged now
        PLT_SerialPortInfo info;
        info.comNumber = n;
        info.devicePath = PLT_Utf8ToWide(path.c_str());
        DescribeFromSysfs(info, path);
        if (probe) {
            DWORD err = 0;
            const int fd = OpenDevice(path, err);
            CloseFd(fd);
            info.probed = true;
            info.openError = err;
        }
        ports.push_back(std::move(info));
    }
    return 0;
}

// ---- Win32 calls ----------------------------------------------------------------
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD flags,
                   HANDLE) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (PLT_HidIsPath(name)) return PLT_HidCreateFile(name, access, shareMode, flags);
    std::string path, linesFile;
    bool rs485 = false;
    if (name[0] == L'/') {
        if (!PLT_PathToUtf8(name, path)) return INVALID_HANDLE_VALUE;
    } else if (const int n = PLT_ParseComName(name)) {
        if (const DWORD err = PLT_ResolveComPort(n, path)) {
            SetLastError(err);
            return INVALID_HANDLE_VALUE;
        }
        linesFile = EnvLinesFile(n);
        rs485 = PLT_ComPortRs485(n);
    } else {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (creation != OPEN_EXISTING || !(access & (GENERIC_READ | GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD err = 0;
    const int fd = OpenDevice(path, err);
    if (fd < 0) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<SerialObject>();
    port->fd = fd;
    if (!linesFile.empty()) {
        port->lines = MapLinesFile(linesFile);
        if (!port->lines) return INVALID_HANDLE_VALUE;  // the object closes the port
        // Opening raises DTR and RTS, as the DCB of a new port says; errors
        // counted before the open are not this port's.
        SetLineOutputs(port->lines, PLT_LINE_DTR | PLT_LINE_RTS, true);
        const uint32_t counts = LineWord(port->lines, 2);
        for (int i = 0; i < 4; ++i) port->lineErrorBase[i] = static_cast<uint8_t>(counts >> (8 * i));
    }
    port->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
    struct stat st {};
    port->pty = fstat(fd, &st) == 0 && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
    MakeRaw(fd);
    termios2 t{};
    GetTermios(fd, t);
    TermiosToDcb(t, port->shadow);
    port->shadow.fDtrControl = DTR_CONTROL_ENABLE;
    port->shadow.fRtsControl = (t.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    port->icountOk = ioctl(fd, TIOCGICOUNT, &port->icountBase) == 0;
    if (rs485) {
        // A half-duplex line behind an RTS-driven transceiver: the UART
        // raises RTS while it sends. Ports that cannot (ptys, USB adapters
        // that switch by themselves) answer ENOTTY or EINVAL and are used
        // as they are.
        serial_rs485 conf{};
        conf.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        ioctl(fd, TIOCSRS485, &conf);
    }
    HANDLE h = PLT_AddHandle(port);
    if (!h) return INVALID_HANDLE_VALUE;  // the object closes the port
    SetLastError(0);
    return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov) {
    if (PLT_HidIsHandle(file)) return PLT_HidReadFile(file, buffer, toRead, read, ov);
    auto port = SerialOf(file);
    if (!port) return FALSE;
    if (!buffer && toRead) return Fail(ERROR_INVALID_PARAMETER);
    if (ov) ov->Internal = STATUS_PENDING;
    DWORD got = 0;
    bool waited = false;
    const DWORD err = DoRead(*port, static_cast<BYTE*>(buffer), toRead, got, waited);
    return Complete(err, got, waited, read, ov);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) {
    if (PLT_HidIsHandle(file)) return PLT_HidWriteFile(file, buffer, toWrite, written, ov);
    auto port = SerialOf(file);
    if (!port) return FALSE;
    if (!buffer && toWrite) return Fail(ERROR_INVALID_PARAMETER);
    if (ov) ov->Internal = STATUS_PENDING;
    DWORD done = 0;
    bool waited = false;
    const DWORD err = DoWrite(*port, static_cast<const BYTE*>(buffer), toWrite, done, waited);
    return Complete(err, done, waited, written, ov);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) {
    if (PLT_HidIsHandle(file)) return PLT_HidGetOverlappedResult(file, ov, transferred, wait);
    if (!ov) return Fail(ERROR_INVALID_PARAMETER);
    DWORD status;
    if (auto port = std::dynamic_pointer_cast<SerialObject>(PLT_HandleObject(file))) {
        std::unique_lock<std::mutex> guard(port->lock);
        if (wait) port->done.wait(guard, [&] { return static_cast<DWORD>(ov->Internal) != STATUS_PENDING; });
        status = static_cast<DWORD>(ov->Internal);
    } else {
        status = static_cast<DWORD>(ov->Internal);
    }
    if (status == STATUS_PENDING) return Fail(ERROR_IO_INCOMPLETE);
    if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
    return status ? Fail(status) : TRUE;
}

BOOL CancelIo(HANDLE file) {
    if (PLT_HidIsHandle(file)) return PLT_HidCancelIo(file);
    auto port = SerialOf(file);
    if (!port) return FALSE;
    std::thread t;
    {
        std::lock_guard<std::mutex> guard(port->lock);
        if (!port->waitPending) return TRUE;
        port->waitCancel = true;
        t = std::move(port->watcher);
    }
    if (t.joinable()) t.join();
    std::lock_guard<std::mutex> guard(port->lock);
    port->waitCancel = false;
    return TRUE;
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    termios2 t{};
    if (!GetTermios(port->fd, t)) return Fail(SerialError(errno));
    std::lock_guard<std::mutex> guard(port->lock);
    DCB d = port->shadow;
    TermiosToDcb(t, d);
    if (port->pty) {
        d.ByteSize = port->shadow.ByteSize;
        d.Parity = port->shadow.Parity;
        d.StopBits = port->shadow.StopBits;
    }
    if (d.fOutxCtsFlow) {
        d.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else if (d.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        d.fRtsControl = RTS_CONTROL_ENABLE;
    }
    *dcb = d;
    return TRUE;
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    const DCB& d = *dcb;
    if (d.BaudRate == 0 || d.ByteSize < 5 || d.ByteSize > 8 || d.Parity > SPACEPARITY || d.StopBits > TWOSTOPBITS)
        return Fail(ERROR_INVALID_PARAMETER);
    // 1.5 stop bits exist only with 5 data bits, and 2 only with 6 to 8: on
    // Linux both are CSTOPB, told apart by the character size.
    if ((d.StopBits == ONE5STOPBITS) != (d.ByteSize == 5 && d.StopBits != ONESTOPBIT))
        return Fail(ERROR_INVALID_PARAMETER);
    if ((d.fOutX || d.fInX) && d.XonChar == d.XoffChar) return Fail(ERROR_INVALID_PARAMETER);
    termios2 t{};
    if (!GetTermios(port->fd, t)) return Fail(SerialError(errno));
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CREAD | CLOCAL;
    t.c_ispeed = t.c_ospeed = d.BaudRate;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[d.ByteSize - 5];
    switch (d.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (d.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    // Linux has one switch for both RTS/CTS directions.
    if (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    t.c_iflag = 0;
    if (d.fParity) t.c_iflag |= INPCK;
    if (d.fOutX) t.c_iflag |= IXON;
    if (d.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (ioctl(port->fd, TCSETS2, &t) != 0) return Fail(errno == EINVAL ? ERROR_INVALID_PARAMETER : SerialError(errno));
    if ((d.fOutxDsrFlow || d.fDtrControl == DTR_CONTROL_HANDSHAKE) && !g_dsrLogged.exchange(true)) {
        std::fprintf(stderr, "serial: DTR/DSR handshake is not available on Linux; DTR stays on\n");
    }
    SetModemLine(*port, TIOCM_DTR, d.fDtrControl != DTR_CONTROL_DISABLE);
    if (d.fRtsControl == RTS_CONTROL_DISABLE) {
        SetModemLine(*port, TIOCM_RTS, false);
    } else if (!(t.c_cflag & CRTSCTS)) {
        SetModemLine(*port, TIOCM_RTS, true);
    }
    std::lock_guard<std::mutex> guard(port->lock);
    port->shadow = d;
    port->shadow.DCBlength = sizeof(DCB);
    port->shadow.fBinary = 1;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(port->lock);
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(port->lock);
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL SetupComm(HANDLE file, DWORD, DWORD) {
    // The kernel's buffers have fixed sizes; asking for others changes nothing.
    return SerialOf(file) ? TRUE : FALSE;
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) return Fail(ERROR_INVALID_PARAMETER);
    // Requests never stay pending here, so the abort flags have nothing to abort.
    // A pseudo-terminal has nothing waiting to be sent: what was written is
    // the other side's already. Its output flush would still take back bytes
    // the kernel has not yet handed across, losing a command written just
    // before (as a purge ahead of the next query does).
    const bool rx = flags & PURGE_RXCLEAR, tx = (flags & PURGE_TXCLEAR) && !port->pty;
    if (!rx && !tx) return TRUE;
    const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    if (ioctl(port->fd, TCFLSH, queue) != 0) return Fail(SerialError(errno));
    return TRUE;
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    int in = 0;
    if (ioctl(port->fd, FIONREAD, &in) != 0) return Fail(SerialError(errno));
    DWORD e = 0;
    {
        std::lock_guard<std::mutex> guard(port->lock);
        serial_icounter_struct c{};
        if (port->icountOk && ioctl(port->fd, TIOCGICOUNT, &c) == 0) {
            const serial_icounter_struct& b = port->icountBase;
            if (c.frame != b.frame) e |= CE_FRAME;
            if (c.parity != b.parity) e |= CE_RXPARITY;
            if (c.overrun != b.overrun) e |= CE_OVERRUN;
            if (c.buf_overrun != b.buf_overrun) e |= CE_RXOVER;
            if (c.brk != b.brk) e |= CE_BREAK;
            port->icountBase = c;  // reported errors are cleared
        }
        if (port->lines) {
            const uint32_t counts = LineWord(port->lines, 2);
            const DWORD bits[4] = {CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_BREAK};
            for (int i = 0; i < 4; ++i) {
                const uint8_t n = static_cast<uint8_t>(counts >> (8 * i));
                if (n != port->lineErrorBase[i]) e |= bits[i];
                port->lineErrorBase[i] = n;
            }
        }
    }
    if (errors) *errors = e;
    if (status) {
        std::memset(status, 0, sizeof *status);
        status->cbInQue = in > 0 ? static_cast<DWORD>(in) : 0;
        int out = 0;
        if (ioctl(port->fd, TIOCOUTQ, &out) == 0 && out > 0) status->cbOutQue = static_cast<DWORD>(out);
    }
    return TRUE;
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    int r = 0;
    switch (function) {
    case SETDTR: SetModemLine(*port, TIOCM_DTR, true); return TRUE;
    case CLRDTR: SetModemLine(*port, TIOCM_DTR, false); return TRUE;
    case SETRTS: SetModemLine(*port, TIOCM_RTS, true); return TRUE;
    case CLRRTS: SetModemLine(*port, TIOCM_RTS, false); return TRUE;
    case SETBREAK:
    case CLRBREAK:
        if (port->lines) {
            SetLineOutputs(port->lines, PLT_LINE_BREAK, function == SETBREAK);
            return TRUE;
        }
        r = ioctl(port->fd, function == SETBREAK ? TIOCSBRK : TIOCCBRK);
        break;
    case SETXOFF: r = ioctl(port->fd, TCXONC, TCOOFF); break;
    case SETXON: r = ioctl(port->fd, TCXONC, TCOON); break;
    default: return Fail(ERROR_INVALID_PARAMETER);
    }
    if (r != 0 && !NoSuchLine(errno)) return Fail(SerialError(errno));
    return TRUE;
}

BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    if (!modemStatus) return Fail(ERROR_INVALID_PARAMETER);
    if (port->lines) {
        *modemStatus = LineModemStatus(port->lines);
        return TRUE;
    }
    int bits = 0;
    if (ioctl(port->fd, TIOCMGET, &bits) != 0) {
        if (!NoSuchLine(errno)) return Fail(SerialError(errno));
        bits = 0;
    }
    DWORD s = 0;
    if (bits & TIOCM_CTS) s |= MS_CTS_ON;
    if (bits & TIOCM_DSR) s |= MS_DSR_ON;
    if (bits & TIOCM_RI) s |= MS_RING_ON;
    if (bits & TIOCM_CD) s |= MS_RLSD_ON;
    *modemStatus = s;
    return TRUE;
}

BOOL SetCommMask(HANDLE file, DWORD mask) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    std::thread t;
    {
        std::lock_guard<std::mutex> guard(port->lock);
        port->mask = mask;
        ++port->maskGeneration;  // a pending wait completes with no events
        if (!port->waitPending) t = std::move(port->watcher);
    }
    if (t.joinable()) t.join();
    return TRUE;
}

BOOL GetCommMask(HANDLE file, LPDWORD mask) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    if (!mask) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(port->lock);
    *mask = port->mask;
    return TRUE;
}

BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED ov) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    if (!eventMask) return Fail(ERROR_INVALID_PARAMETER);
    DWORD mask;
    uint64_t generation;
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(port->lock);
        if (port->waitPending) return Fail(ERROR_INVALID_PARAMETER);
        if (port->mask == 0) return Fail(ERROR_INVALID_PARAMETER);
        mask = port->mask;
        generation = port->maskGeneration;
        finished = std::move(port->watcher);
    }
    if (finished.joinable()) finished.join();
    const EventBase base = TakeBase(*port);
    DWORD events = PendingEvents(*port, mask, base);
    if (events || !ov) {
        const DWORD err = events ? 0 : WaitEvents(*port, mask, generation, base, events);
        *eventMask = events;
        if (ov) {
            ov->Internal = err;
            ov->InternalHigh = 0;
        }
        return err ? Fail(err) : TRUE;
    }
    // Overlapped and nothing yet: a watcher completes the request later, so a
    // caller can wait on the event together with a cancel event of its own.
    SerialObject* raw = port.get();  // the object joins the watcher before it goes
    HANDLE event = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(ov->hEvent) & ~uintptr_t{1});
    if (event) ResetEvent(event);
    std::lock_guard<std::mutex> guard(port->lock);
    ov->Internal = STATUS_PENDING;
    port->waitPending = true;
    port->watcher = std::thread([raw, mask, generation, base, eventMask, ov, event] {
        DWORD ev = 0;
        const DWORD err = WaitEvents(*raw, mask, generation, base, ev);
        {
            std::lock_guard<std::mutex> g(raw->lock);
            *eventMask = ev;
            ov->InternalHigh = 0;
            ov->Internal = err;
            raw->waitPending = false;
        }
        raw->done.notify_all();
        if (event) SetEvent(event);
    });
    return Fail(ERROR_IO_PENDING);
}

DWORD PLT_CommDevicePath(HANDLE file, std::string& devicePath) {
    devicePath.clear();
    auto port = SerialOf(file);
    if (!port) return ERROR_INVALID_HANDLE;
    // The descriptor's own link names what was opened, whatever name or
    // COM mapping led there.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", port->fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return ERROR_INVALID_HANDLE;
    devicePath.assign(target, static_cast<size_t>(n));
    return 0;
}

BOOL PLT_WaitCommInput(HANDLE file, DWORD timeoutMs) {
    auto port = SerialOf(file);
    if (!port) return FALSE;
    pollfd p{port->fd, POLLIN, 0};
    const int wait = timeoutMs > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    int r;
    do {
        r = poll(&p, 1, wait);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Fail(SerialError(errno));
    // A hung-up line reports itself at once and for ever; without a pause
    // here the caller's read loop would spin until its deadline.
    if (r > 0 && !(p.revents & POLLIN)) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return r > 0 ? TRUE : FALSE;
}
