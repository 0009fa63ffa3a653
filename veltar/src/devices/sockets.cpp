/*
 * Provides IPv4 networking on top of Winsock calls: TCP connections with a time-out, single sends
 * and receives, UDP binding and broadcast, address texts, a one-shot request and ICMP echo.
 * COM_TcpConnect reads the host text, opens a socket and lets COM_ConnectTimeout wait for the
 * connection, while SocketGuard owns the socket until it is released to the caller. COM_Ping sends
 * stamped requests, and AwaitEchoReply reads packets until COM_DecodeEchoReply accepts one with
 * the right sequence number. PollSocket supplies the readiness tests for these paths. On Windows,
 * COM_WsaStartup has to succeed before a socket can be opened.
 */
#include "devices/sockets.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "devices/comm_reply.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "foundation/text_conv.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "platform/core/winsock.h"

namespace {

// Pause between two looks at a connecting socket, so a finished connect may be noticed about 100
// ms late.
constexpr int kPollStepMs = 100;
constexpr size_t kHostTextBytes = 128;

// Closes a socket that a routine opened for itself on every way out.
class SocketGuard {
public:
    explicit SocketGuard(SOCKET s) : s_(s) {}
    ~SocketGuard() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    SOCKET get() const { return s_; }
    // Hands the socket to the caller; the destructor then finds INVALID_SOCKET and leaves the
    // socket open.
    SOCKET release() {
        const SOCKET s = s_;
        s_ = INVALID_SOCKET;
        return s;
    }

private:
    SOCKET s_;
};

// The socket calls take an int length. A larger one is shortened instead of turning negative, so
// the caller sees a short count.
int ClampToInt(uint32_t n) { return n > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// Readiness of one socket, as select would report it: 1 ready, 0 not, -1
// failed (also for a descriptor that is not open).
int PollSocket(SOCKET s, bool forWrite, int timeoutMs, short* revents = nullptr) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = forWrite ? POLLOUT : POLLIN;
    const int rc = WSAPoll(&p, 1, timeoutMs);
    if (rc < 0) return -1;
    if (revents != nullptr) *revents = p.revents;
    if (rc == 0) return 0;
    // An invalid descriptor is reported through revents with a positive rc, so it has to be sorted
    // out before the readiness test.
    if (p.revents & POLLNVAL) return -1;
    // A pending error or a closed connection also ends a wait, as in select.
    return (p.revents & (p.events | POLLERR | POLLHUP)) != 0 ? 1 : 0;
}

// The address must already be in network order; only the port is swapped here. The port is cut to
// 16 bits, so 65536 becomes 0.
sockaddr_in MakeAddress(uint32_t networkAddress, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = networkAddress;
    return a;
}

// The host text of a link as an IPv4 address in network order; false when
// it is not one. The broadcast address is no host either, and inet_addr
// cannot tell it from an error.
bool HostAddress(const wchar_t* host, uint32_t* address) {
    // There is no name lookup on this path: a host name such as "localhost" is refused, and only
    // numeric text gets through.
    if (host == nullptr) return false;
    char text[kHostTextBytes] = {};
    if (ICV_WideToUtf8(host, text, sizeof text) == 0) return false;
    *address = inet_addr(text);
    return *address != INADDR_NONE;
}

// The low 16 bits of the process number, because the ICMP identifier field has no more room:
// process 70000 uses 4464. On a raw socket it tells this process's replies from those of others.
uint16_t ProcessEchoId() { return static_cast<uint16_t>(GetCurrentProcessId() & 0xffffu); }

}  // namespace

int COM_WsaStartup() {
    WSADATA data;
    // Asks for Winsock 1.1. Winsock counts successful starts, so each of them needs its own
    // COM_WsaCleanup.
    return WSAStartup(MAKEWORD(1, 1), &data) == 0 ? 1 : 0;
}

int COM_WsaCleanup() {
    WSACleanup();
    return 1;
}

int COM_ConnectTimeout(SOCKET s, const sockaddr* addr, int addrLen, int timeoutMs) {
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) {
        // The socket could not be made non-blocking, so this connect blocks for as long as the
        // system lets it and timeoutMs has no effect.
        if (connect(s, addr, addrLen) == 0) return 0;
        // Callers look up the reason with WSAGetLastError, so a failure without a code is given
        // out as a time-out, not as 0.
        if (WSAGetLastError() == 0) WSASetLastError(WSAETIMEDOUT);
        return -1;
    }
    int result = -1;
    // Clears what an earlier call left behind, so the code tested below belongs to this connect.
    WSASetLastError(0);
    if (connect(s, addr, addrLen) == 0) {
        result = 0;
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
        if (WSAGetLastError() == 0) WSASetLastError(WSAETIMEDOUT);
    } else {
        // Linux reports a refused or failed connect as writable with a
        // pending error, where Windows never becomes writable: such a connect
        // counts as not made, and the answer still waits for the time-out.
        int refusal = 0;
        const double start = CLK_NowMs();
        // With a timeoutMs of 0 the loop does not run, and a connect still under way counts as
        // timed out.
        while (CLK_NowMs() - start < timeoutMs) {
            if (refusal == 0) {
                const int ready = PollSocket(s, true, 0);
                // The socket cannot be polled; refusal is still 0 here, so this is reported as
                // WSAETIMEDOUT.
                if (ready < 0) break;
                if (ready > 0) {
                    int err = 0;
                    int len = sizeof err;
                    // Reading SO_ERROR also clears it, so the code is read once and then kept in
                    // refusal.
                    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
                        err = WSAGetLastError();
                    sockaddr_in peer{};
                    int peerLen = sizeof peer;
                    // Being writable without a pending error is not yet proof of a connection.
                    // Only a peer address settles it; without one the refusal becomes WSAENOTCONN.
                    if (err == 0 && getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) {
                        result = 0;
                        break;
                    }
                    refusal = err != 0 ? err : WSAENOTCONN;
                    // The answer is settled; under a test's silence probe
                    // the rest of the wait would only pass the time.
                    if (COM_SilenceProbed()) break;
                }
            }
            Sleep(kPollStepMs);
        }
        if (result != 0) WSASetLastError(refusal != 0 ? refusal : WSAETIMEDOUT);
    }
    // The socket is left in blocking mode, whichever mode it came in with.
    u_long off = 0;
    // Switching the mode back may change the last error, so the connect's own code is saved here
    // and restored after it.
    const int keep = WSAGetLastError();
    ioctlsocket(s, FIONBIO, &off);
    WSASetLastError(keep);
    return result;
}

SOCKET COM_TcpConnect(const wchar_t* host, int port, int timeoutMs) {
    uint32_t address = 0;
    if (!HostAddress(host, &address)) {
        SetLastError(ERROR_CONNECTION_INVALID);
        // Failure is 0 and not INVALID_SOCKET; COM_ProbeTcp tests for just that, and COM_IsSocket
        // rejects both values.
        return 0;
    }
    SocketGuard s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (s.get() == INVALID_SOCKET) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const sockaddr_in a = MakeAddress(address, port);
    // Refused, timed out or unreachable all become the same error number for the caller.
    if (COM_ConnectTimeout(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a, timeoutMs) != 0) {
        SetLastError(ERROR_CONNECTION_INVALID);
        return 0;
    }
    return s.release();
}

int COM_TcpClose(SOCKET s) { return closesocket(s) == 0 ? 1 : 0; }

int COM_ProbeTcp(const wchar_t* host, int port, int timeoutMs) {
    const SOCKET s = COM_TcpConnect(host, port, timeoutMs);
    if (s == 0) return 0;
    closesocket(s);
    return 1;
}

int COM_TcpSend(SOCKET s, const void* data, uint32_t len, uint32_t* sent) {
    uint32_t dummy = 0;
    // Points at a local when the caller does not want the count, so the code below can write it
    // without a test.
    if (sent == nullptr) sent = &dummy;
    *sent = 0;
    if (data == nullptr && len != 0) return ERROR_WRITE_FAULT;
    // One send only: fewer bytes than asked for still give 0, so the caller has to compare sent
    // with len and send the rest.
    const int n = send(s, static_cast<const char*>(data), ClampToInt(len), 0);
    if (n < 0) return ERROR_WRITE_FAULT;
    *sent = static_cast<uint32_t>(n);
    COM_NoteSocketSent(static_cast<uintptr_t>(s), *sent);
    return 0;
}

int COM_TcpReceive(SOCKET s, void* buffer, uint32_t size, uint32_t* got) {
    uint32_t dummy = 0;
    if (got == nullptr) got = &dummy;
    *got = 0;
    // Does not wait: with nothing to read, the result is 0 and got is 0.
    const int ready = PollSocket(s, false, 0);
    if (ready < 0) return ERROR_TIMEOUT;
    if (ready == 0) return 0;
    if (buffer == nullptr && size != 0) return ERROR_TIMEOUT;
    // When the peer has closed the connection, the socket is readable and recv gives 0 bytes, so
    // this too ends as 0 with got = 0. A COM_TcpReadable answer of 1 just before such an empty
    // read tells a closed connection from a quiet one.
    const int n = recv(s, static_cast<char*>(buffer), ClampToInt(size), 0);
    if (n < 0) return ERROR_TIMEOUT;
    *got = static_cast<uint32_t>(n);
    return 0;
}

int COM_TcpReadable(SOCKET s) { return PollSocket(s, false, 0); }

int COM_TcpPurge(SOCKET) { return 0; }

int COM_SetNonBlocking(SOCKET s, int mode) {
    u_long m = mode != 0 ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &m) == 0 ? 0 : -1;
}

// Looks at the number alone; a socket that has since been closed still passes.
int COM_IsSocket(SOCKET s) { return s != 0 && s != INVALID_SOCKET ? 1 : 0; }

const char* COM_GetLocalAddress(int n) {
    thread_local char text[16];
    if (n < 0) return nullptr;
    // With no array given, the call serves only to learn how many addresses there are.
    const int count = PLT_GetLocalIPv4Addresses(nullptr, 0);
    if (count <= n) return nullptr;
    std::vector<uint32_t> addresses(static_cast<size_t>(count));
    // Interfaces may have gone between the two calls.
    const int again = PLT_GetLocalIPv4Addresses(addresses.data(), count);
    if (again <= n || n >= count) return nullptr;
    in_addr a{};
    a.s_addr = addresses[static_cast<size_t>(n)];
    UTL_CopyTextA(text, sizeof text, inet_ntoa(a));
    return text;
}

namespace {

int BindUdp(SOCKET s, uint32_t networkAddress, int port) {
    if (s == INVALID_SOCKET) return 0;
    BOOL reuse = TRUE;
    // Has to come before bind to have an effect on it. The result is not checked: bind decides
    // whether the port can be had.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    const sockaddr_in a = MakeAddress(networkAddress, port);
    return bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 1 : 0;
}

}  // namespace

int COM_BindUdp(SOCKET s, const char* localIp, int port) {
    if (localIp == nullptr) return 0;
    return BindUdp(s, inet_addr(localIp), port);
}

int COM_BindUdpAny(SOCKET s, int port) { return BindUdp(s, INADDR_ANY, port); }

int COM_SetBroadcast(SOCKET s, int on) {
    BOOL value = on != 0 ? TRUE : FALSE;
    return setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&value), sizeof value) == 0 ? 1 : 0;
}

int COM_SendBroadcast(SOCKET s, const void* data, int len, int port) {
    if (s == INVALID_SOCKET || data == nullptr || len <= 0) return 0;
    const sockaddr_in a = MakeAddress(INADDR_BROADCAST, port);
    // The system refuses this destination unless COM_SetBroadcast(s, 1) was called on the socket
    // first.
    const int n = sendto(s, static_cast<const char*>(data), len, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return n > 0 ? 1 : 0;
}

int COM_ParseIp(const wchar_t* text, uint32_t* address) {
    if (text == nullptr) return 0;
    uint32_t result = 0;
    const wchar_t* p = text;
    for (int part = 0; part < 4; ++part) {
        // Each part has to begin with a digit, so an empty part as in "1..2.3" or a leading blank
        // fails.
        if (*p < L'0' || *p > L'9') return 0;
        uint32_t value = 0;
        while (*p >= L'0' && *p <= L'9') {
            value = value * 10 + static_cast<uint32_t>(*p - L'0');
            // Tested after each digit, so value does not exceed 2559 and a long run of digits
            // cannot overflow it.
            if (value > 255) return 0;
            ++p;
        }
        result = (result << 8) | value;
        if (part < 3) {
            // The part's value is what its leading digits say; anything else
            // up to the dot is passed over.
            while (*p != L'\0' && *p != L'.') ++p;
            if (*p != L'.') return 0;
            ++p;
        }
    }
    // Written only after all four parts were read, so a failure leaves the caller's value alone;
    // with a null address the call is a pure check.
    if (address != nullptr) *address = result;
    return 1;
}

int COM_FormatIp(uint32_t address, wchar_t* buffer) {
    if (buffer == nullptr) return 0;
    // The caller's buffer must hold 16 wide characters: the longest text has 15, plus the
    // terminator.
    PLT_swprintf(buffer, 16, L"%u.%u.%u.%u", (address >> 24) & 0xffu, (address >> 16) & 0xffu,
                 (address >> 8) & 0xffu, address & 0xffu);
    return 1;
}

const char* COM_NormalizeIp(const char* text) {
    // Belongs to the calling thread and is overwritten by its next call, so a caller that needs
    // two results has to copy the first.
    thread_local char buffer[16];
    in_addr a{};
    a.s_addr = inet_addr(text != nullptr ? text : "");
    UTL_CopyTextA(buffer, sizeof buffer, inet_ntoa(a));
    return buffer;
}

int COM_CompareIp(const char* a, const char* b) {
    const uint32_t x = inet_addr(a != nullptr ? a : "");
    const uint32_t y = inet_addr(b != nullptr ? b : "");
    return x < y ? -1 : (x > y ? 1 : 0);
}

int COM_RequestOnce(const char* address, int port, const char* request, char* reply, int size) {
    SocketGuard s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (s.get() == INVALID_SOCKET) return -31;
    // The guard closes the socket as soon as the function returns; lingering gives unsent data up
    // to 2 seconds to go out.
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 2;
    if (setsockopt(s.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l) != 0) return -32;
    if (address == nullptr) return -33;
    const sockaddr_in a = MakeAddress(inet_addr(address), port);
    // A plain blocking connect, so the system's own time limit applies here and not that of
    // COM_ConnectTimeout.
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return -33;
    if (request == nullptr) return -37;
    const size_t len = std::strlen(request);
    if (len > static_cast<size_t>(INT_MAX)) return -37;
    // A partly sent request counts as a failure; the rest is not sent.
    if (send(s.get(), request, static_cast<int>(len), 0) != static_cast<int>(len)) return -37;
    // Without a reply buffer the exchange ends once the request is sent, and that is a success.
    if (reply == nullptr) return 0;
    // Not even room for the terminator.
    if (size <= 0) return -38;
    reply[0] = '\0';
    // Waits up to 2 seconds for the first bytes; a failed poll and a passed time limit give the
    // same code.
    if (PollSocket(s.get(), false, 2000) <= 0) return -39;
    // Reads once, so a reply that comes in pieces yields only what has arrived by now. One byte is
    // held back for the terminator, and a peer that closes without answering gives an empty text
    // and 0.
    const int n = recv(s.get(), reply, size - 1, 0);
    if (n < 0) return -38;
    reply[n] = '\0';
    return 0;
}

namespace {

// The address in network order of a dotted text or a host name.
bool ResolveIPv4(const char* name, uint32_t* address) {
    if (name == nullptr || name[0] == '\0') return false;
    const uint32_t dotted = inet_addr(name);
    // INADDR_NONE has the same bits as the broadcast address, so the text decides whether this was
    // an error or a valid 255.255.255.255.
    if (dotted != INADDR_NONE || std::strcmp(name, "255.255.255.255") == 0) {
        *address = dotted;
        return true;
    }
    const hostent* h = gethostbyname(name);
    if (h == nullptr || h->h_addrtype != AF_INET || h->h_length != 4 || h->h_addr_list[0] == nullptr) return false;
    // The first address of the host is taken, already in network order. The list entries are char
    // pointers with no promised alignment, hence memcpy.
    std::memcpy(address, h->h_addr_list[0], 4);
    return true;
}

// Copies the text into a string at once, because inet_ntoa answers in a buffer that later calls
// reuse.
std::string DottedText(uint32_t networkAddress) {
    in_addr a{};
    a.s_addr = networkAddress;
    return inet_ntoa(a);
}

}  // namespace

int COM_Resolve(const char* name, char* out, int length) {
    uint32_t address = 0;
    if (!ResolveIPv4(name, &address)) return -7;
    if (out != nullptr && length > 0) {
        const std::string text = DottedText(address);
        const size_t n = text.size() < static_cast<size_t>(length - 1) ? text.size() : static_cast<size_t>(length - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return 0;
}

uint16_t COM_InetChecksum(const void* data, int len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    int i = 0;
    if (p != nullptr) {
        // 16-bit words in the machine's order: the sum is byte-order
        // independent, so storing the result the same way gives the right
        // bytes on the wire.
        for (; i + 1 < len; i += 2) sum += static_cast<uint32_t>(p[i] | (p[i + 1] << 8));
        // An odd last byte counts as a low byte, as if a zero byte followed it.
        if (i < len) sum += p[i];
    }
    while (sum >> 16) sum = (sum & 0xffffu) + (sum >> 16);
    // The bytes 08 00 form the word 0x0008 and give 0xFFF7. With that sum stored behind them as F7
    // FF the total is 0xFFFF and the result 0, which is how a packet with its checksum in place
    // can be verified.
    return static_cast<uint16_t>(~sum & 0xffffu);
}

int COM_DecodeEchoReply(const void* packet, int length, EchoReply* facts, int kind) {
    if (packet == nullptr || length <= 0) return -16;
    const uint8_t* p = static_cast<const uint8_t*>(packet);
    int header = 0;
    if (kind == COM_ECHO_RAW) {
        // The low four bits give the IPv4 header length in 32-bit words: a first byte of 0x45
        // means 5 words, so the ICMP part starts at byte 20.
        header = (p[0] & 0x0f) * 4;
        // Fewer than five words cannot hold an IPv4 header.
        if (header < 20) return -16;
    }
    // Tested before any ICMP field is read: 8 bytes are needed on a datagram socket, and 28 on a
    // raw one with the shortest IPv4 header.
    if (length < header + 8) return -16;
    const uint8_t* icmp = p + header;
    if (icmp[0] != 0) return -17;
    // Little-endian like the StoreLE16 in BuildEchoRequest. The peer returns these bytes
    // unchanged, so it is enough that both ends here agree.
    const uint16_t id = LoadLE16(icmp + 4);
    // A datagram socket's identifier is the kernel's, and the kernel hands
    // the socket only its own replies.
    if (kind == COM_ECHO_RAW && id != ProcessEchoId()) return -18;
    // Our requests carry their time stamp; a reply without one is not ours.
    if (length < header + 12) return -16;
    if (facts != nullptr) {
        facts->id = id;
        facts->seq = LoadLE16(icmp + 6);
        facts->length = length;
        // The 12 bytes are the 8-byte ICMP header and the 4-byte time stamp: a raw reply of 84
        // bytes with a 20-byte IPv4 header carries 52.
        facts->dataLength = length - header - 12;
        facts->sentTick = LoadLE32(icmp + 8);
    }
    return 0;
}

namespace {

const char kEchoText[] = "This is the echo text.";
constexpr int kReplyBytes = 1024;
constexpr DWORD kPingTimeoutMs = 500;
constexpr DWORD kPingPauseMs = 250;

// A datagram ICMP socket where the system allows it to this user, else raw.
SOCKET OpenIcmpSocket(int* kind) {
    // The kind goes on to COM_DecodeEchoReply, where it decides whether an IPv4 header is skipped
    // and whether the identifier is compared.
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (s != INVALID_SOCKET) {
        *kind = COM_ECHO_DGRAM;
        return s;
    }
    s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    *kind = COM_ECHO_RAW;
    return s;
}

void BuildEchoRequest(uint8_t* packet, uint16_t seq) {
    std::memset(packet, 0, COM_ECHO_SIZE);
    packet[0] = 8;
    packet[1] = 0;
    StoreLE16(packet + 4, ProcessEchoId());
    StoreLE16(packet + 6, seq);
    // The stamp comes back in the reply, so COM_Ping can work out the round trip without keeping
    // its send times.
    StoreLE32(packet + 8, GetTickCount());
    std::memcpy(packet + 12, kEchoText, sizeof kEchoText - 1);
    // Comes last: it covers the whole packet while its own field is still zero from the memset,
    // and a change to any byte afterwards would make it wrong.
    StoreLE16(packet + 2, COM_InetChecksum(packet, COM_ECHO_SIZE));
}

// Waits for the reply to request seq until the time-out; other packets (our
// own request seen by a raw socket on loopback, stale replies, other
// processes' echoes) are passed over.
bool AwaitEchoReply(SOCKET s, int kind, uint16_t seq, EchoReply* facts) {
    std::vector<char> buffer(kReplyBytes);
    const DWORD start = GetTickCount();
    for (;;) {
        // Unsigned subtraction stays right when the tick counter wraps round to 0.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kPingTimeoutMs) return false;
        // Waits only for what is left of the limit: after 180 ms that is 320 ms. A run of foreign
        // packets therefore cannot stretch the wait.
        if (PollSocket(s, false, static_cast<int>(kPingTimeoutMs - elapsed)) <= 0) return false;
        sockaddr_in from{};
        int fromLen = sizeof from;
        const int n = recvfrom(s, buffer.data(), kReplyBytes, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) return false;
        // The sequence number is compared as well, because a late reply to an earlier attempt
        // decodes just as well. The caller must pass facts that are not null.
        if (COM_DecodeEchoReply(buffer.data(), n, facts, kind) == 0 && facts->seq == seq) return true;
    }
}

}  // namespace

SOCKET COM_OpenEchoSocket(uint16_t id, int* kind, uint16_t* replyId) {
    SocketGuard s(socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP));
    if (s.get() != INVALID_SOCKET) {
        // The port of a ping socket is its identifier, taken byte for byte
        // as the request carries it, so no byte-order change here.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = id;
        if (bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            // The wanted identifier may be taken; port 0 lets the system choose one, and replyId
            // then tells the caller which to expect.
            a.sin_port = 0;
            if (bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return INVALID_SOCKET;
        }
        int len = sizeof a;
        if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return INVALID_SOCKET;
        if (kind) *kind = COM_ECHO_DGRAM;
        if (replyId) *replyId = a.sin_port;
        return s.release();
    }
    SocketGuard raw(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (raw.get() == INVALID_SOCKET || PLT_SetIcmpReplyFilter(raw.get()) != 0) return INVALID_SOCKET;
    // What arrived before the filter was set (other programs' requests and
    // replies) is dropped, so the first datagram read is one that passed it.
    char scratch[kReplyBytes];
    while (PollSocket(raw.get(), false, 0) > 0)
        if (recvfrom(raw.get(), scratch, sizeof scratch, 0, nullptr, nullptr) < 0) break;
    if (kind) *kind = COM_ECHO_RAW;
    // A raw socket sends the identifier the caller writes into the packet, so the wanted one
    // stands.
    if (replyId) *replyId = id;
    return raw.release();
}

int COM_Ping(const char* host, double* ratio, FILE* report) {
    // Set first, so the ratio is 0 on each of the error returns below.
    if (ratio != nullptr) *ratio = 0.0;
    int kind = COM_ECHO_RAW;
    SocketGuard s(OpenIcmpSocket(&kind));
    if (s.get() == INVALID_SOCKET) return -3;
    const DWORD timeout = kPingTimeoutMs;
    if (setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0 ||
        setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0)
        return -4;
    uint32_t address = 0;
    if (!ResolveIPv4(host, &address)) return -7;
    const std::string dotted = DottedText(address);
    const sockaddr_in to = MakeAddress(address, 0);

    if (report != nullptr) PLT_fprintf(report, "PING on %s (sent %d bytes):", host, COM_ECHO_SIZE);
    int answered = 0;
    for (int attempt = 0; attempt < COM_ECHO_ATTEMPTS; ++attempt) {
        uint8_t packet[COM_ECHO_SIZE];
        BuildEchoRequest(packet, static_cast<uint16_t>(attempt));
        const int sent = sendto(s.get(), reinterpret_cast<const char*>(packet), COM_ECHO_SIZE, 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // A failed or short send ends the whole run with the ratio still 0, even when earlier
        // attempts were answered.
        if (sent < COM_ECHO_SIZE) return -10;
        EchoReply facts{};
        if (AwaitEchoReply(s.get(), kind, static_cast<uint16_t>(attempt), &facts)) {
            ++answered;
            // Times below 8 ms are reported only as a bound: 3 ms is printed as "<8 ms", while 12
            // ms is printed as "12 ms".
            const int32_t echoMs = static_cast<int32_t>(GetTickCount() - facts.sentTick);
            if (report != nullptr)
                PLT_fprintf(report, "\nResponse %d/%d from %s [%s], %d byte(s), %s%ld ms", attempt,
                            COM_ECHO_ATTEMPTS, host, dotted.c_str(), facts.dataLength, echoMs < 8 ? "<" : "",
                            echoMs < 8 ? 8 : echoMs);
        } else if (report != nullptr) {
            PLT_fprintf(report, "\ntimeout.");
        }
        // No pause after the last attempt, as nothing follows that it would space out.
        if (attempt + 1 < COM_ECHO_ATTEMPTS) Sleep(kPingPauseMs);
    }
    // A fraction from 0 to 1 for the caller, and a percentage in the report. A host that answered
    // nothing still gives a return value of 0, so the ratio has to be looked at.
    const double share = static_cast<double>(answered) / COM_ECHO_ATTEMPTS;
    if (report != nullptr) PLT_fprintf(report, "\n>>> result %4.1f %% <<<", share * 100.0);
    if (ratio != nullptr) *ratio = share;
    return 0;
}

const char* COM_ErrorText(int code) {
    struct Row {
        int code;
        const char* text;
    };
    static const Row kRows[] = {
        {-1, "not enough memory"},       {-2, "socket library start failed"}, {-3, "socket creation failed"},
        {-4, "socket configuration failed"}, {-7, "unknown host"},          {-10, "send failed"},
        {-11, "receive failed"},         {-12, "time limit passed"},          {-16, "damaged header"},
        {-17, "not an echo reply"},      {-18, "foreign packet"},
    };
    // Five buffers per thread, used in turn, so one print call can take up to five of these texts;
    // the sixth call overwrites the first.
    thread_local char buffers[5][100];
    thread_local int next = 0;
    char* out = buffers[next];
    next = (next + 1) % 5;
    // Codes of 0 and above mean success; a negative code missing from the table stays null here
    // and is printed with its number.
    const char* text = code >= 0 ? "no error" : nullptr;
    for (const Row& row : kRows)
        if (row.code == code) text = row.text;
    if (text != nullptr)
        PLT_sprintf(out, 100, "%s", text);
    else
        PLT_sprintf(out, 100, "unknown error %d", code);
    out[99] = '\0';
    return out;
}
