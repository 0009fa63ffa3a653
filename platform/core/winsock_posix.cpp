// The C library side of the Winsock layer; see winsock_posix.h.
#include "platform/core/winsock_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string>

namespace plt_sock {

namespace {

// winsock.h mirrors these layouts field for field.
static_assert(sizeof(sockaddr_in) == 16 && offsetof(sockaddr_in, sin_port) == 2 &&
              offsetof(sockaddr_in, sin_addr) == 4);
// The wrappers in winsock.cpp hand over their own sockaddr as an untyped pointer, and the
// functions below cast it to the C library's type. These assertions stop the build if the layouts
// or the constants passed through unchanged ever disagree.
static_assert(sizeof(sockaddr) == 16);
// Repeats the fields of WSAPOLLFD, since winsock.h cannot be included next to the C library's
// socket headers. Keep the two in step.
struct WsaPollFd {
    int fd;
    short events;
    short revents;
};
// Poll casts the caller's whole array, so the element size matters as much as the field offsets.
static_assert(sizeof(pollfd) == sizeof(WsaPollFd) && offsetof(pollfd, events) == offsetof(WsaPollFd, events) &&
              offsetof(pollfd, revents) == offsetof(WsaPollFd, revents));
// Event bits are passed in both directions without translation.
static_assert(POLLIN == 0x001 && POLLPRI == 0x002 && POLLOUT == 0x004 && POLLERR == 0x008 && POLLHUP == 0x010 &&
              POLLNVAL == 0x020 && POLLRDNORM == 0x040 && POLLRDBAND == 0x080 && POLLWRNORM == 0x100 &&
              POLLWRBAND == 0x200);
// The flags argument of the send and receive calls is passed on as it is.
static_assert(MSG_OOB == 0x1 && MSG_PEEK == 0x2 && MSG_DONTROUTE == 0x4);
// Shutdown takes SD_RECEIVE, SD_SEND and SD_BOTH as these values.
static_assert(SHUT_RD == 0 && SHUT_WR == 1 && SHUT_RDWR == 2);
// Socket passes family and type on without a table.
static_assert(AF_INET == 2 && SOCK_STREAM == 1 && SOCK_DGRAM == 2 && SOCK_RAW == 3);

struct OptionRow {
    Option option;
    int level;
    int name;
};

// Here the names are the C library's, with its own numbers. Option is the neutral key between the
// two sides: SOL_SOCKET is 0xffff in winsock.h but may be another number here.
constexpr OptionRow kOptions[] = {
    {Option::Debug, SOL_SOCKET, SO_DEBUG},
    {Option::AcceptConn, SOL_SOCKET, SO_ACCEPTCONN},
    {Option::ReuseAddr, SOL_SOCKET, SO_REUSEADDR},
    {Option::KeepAlive, SOL_SOCKET, SO_KEEPALIVE},
    {Option::DontRoute, SOL_SOCKET, SO_DONTROUTE},
    {Option::Broadcast, SOL_SOCKET, SO_BROADCAST},
    {Option::OobInline, SOL_SOCKET, SO_OOBINLINE},
    {Option::SndBuf, SOL_SOCKET, SO_SNDBUF},
    {Option::RcvBuf, SOL_SOCKET, SO_RCVBUF},
    {Option::Type, SOL_SOCKET, SO_TYPE},
    {Option::TcpNoDelay, IPPROTO_TCP, TCP_NODELAY},
    {Option::IpTtl, IPPROTO_IP, IP_TTL},
};

// Null for an Option without a row; the callers turn that into ENOPROTOOPT.
const OptionRow* FindOption(Option option) {
    for (const OptionRow& row : kOptions)
        if (row.option == option) return &row;
    return nullptr;
}

// socklen_t is unsigned, so a negative length would become a huge one in the cast.
bool ValidLength(int len) { return len >= 0; }

}  // namespace

// The flag is set as part of creation, so no other thread can start a program between the two
// steps and leak the descriptor into it.
int Socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

int Close(int fd) { return ::close(fd); }

// Changes only O_NONBLOCK and keeps the other status flags, which is why they are read first. When
// the mode is already right, the second call is skipped.
int SetNonBlocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags ? 0 : ::fcntl(fd, F_SETFL, wanted);
}

int QueuedBytes(int fd, int* count) { return ::ioctl(fd, FIONREAD, count); }

int Connect(int fd, const void* addr, int len) {
    // The comma expression sets errno and yields -1, so a refusal here looks to the caller like a
    // failed system call.
    if (!ValidLength(len)) return errno = EINVAL, -1;
    return ::connect(fd, static_cast<const sockaddr*>(addr), static_cast<socklen_t>(len));
}

int Bind(int fd, const void* addr, int len) {
    if (!ValidLength(len)) return errno = EINVAL, -1;
    return ::bind(fd, static_cast<const sockaddr*>(addr), static_cast<socklen_t>(len));
}

int Listen(int fd, int backlog) { return ::listen(fd, backlog); }

namespace {

// Calls that fill an address: the caller's length in, the true length out.
template <typename Call>
int WithAddress(void* addr, int* len, Call call) {
    // A null address means that the caller does not want it; the length is then ignored, whatever
    // it holds.
    if (addr == nullptr) return call(nullptr, nullptr);
    if (len == nullptr || *len < 0) return errno = EFAULT, -1;
    // The system call needs a socklen_t, so the caller's int is copied in and back instead of
    // being cast through the pointer.
    socklen_t n = static_cast<socklen_t>(*len);
    const int rc = call(static_cast<sockaddr*>(addr), &n);
    // Only success updates the caller's length. If the address was cut to fit, this is its full
    // size: with room for 8 bytes, an IPv4 address still reports 16.
    if (rc >= 0) *len = static_cast<int>(n);
    return rc;
}

}  // namespace

int Accept(int fd, void* addr, int* len) {
    // accept4 marks the new descriptor close-on-exec in the same step, matching Socket.
    return WithAddress(addr, len, [fd](sockaddr* a, socklen_t* n) { return ::accept4(fd, a, n, SOCK_CLOEXEC); });
}

int SockName(int fd, void* addr, int* len) {
    // WithAddress takes null as "not wanted", which suits accept and recvfrom; here the address is
    // the whole point of the call.
    if (addr == nullptr) return errno = EFAULT, -1;
    return WithAddress(addr, len, [fd](sockaddr* a, socklen_t* n) { return ::getsockname(fd, a, n); });
}

int PeerName(int fd, void* addr, int* len) {
    if (addr == nullptr) return errno = EFAULT, -1;
    return WithAddress(addr, len, [fd](sockaddr* a, socklen_t* n) { return ::getpeername(fd, a, n); });
}

int Shutdown(int fd, int how) { return ::shutdown(fd, how); }

// MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE would
// by default end the process.
long Send(int fd, const void* data, size_t len, int flags) { return ::send(fd, data, len, flags | MSG_NOSIGNAL); }

long Recv(int fd, void* data, size_t len, int flags) { return ::recv(fd, data, len, flags); }

long SendTo(int fd, const void* data, size_t len, int flags, const void* addr, int addrLen) {
    if (!ValidLength(addrLen)) return errno = EINVAL, -1;
    return ::sendto(fd, data, len, flags | MSG_NOSIGNAL, static_cast<const sockaddr*>(addr),
                    static_cast<socklen_t>(addrLen));
}

long RecvFrom(int fd, void* data, size_t len, int flags, void* addr, int* addrLen) {
    // The byte count is a long while WithAddress returns an int, so the lambda stores the count
    // here and returns only success or failure. The count stays unused if WithAddress refuses the
    // arguments.
    long got = -1;
    const int rc = WithAddress(addr, addrLen, [&](sockaddr* a, socklen_t* n) {
        got = ::recvfrom(fd, data, len, flags, a, n);
        return got < 0 ? -1 : 0;
    });
    return rc < 0 ? -1 : got;
}

int Poll(void* fds, unsigned long count, int timeout) {
    // Any negative time-out becomes -1, the value poll defines as no limit.
    return ::poll(static_cast<pollfd*>(fds), static_cast<nfds_t>(count), timeout < 0 ? -1 : timeout);
}

int SetIcmpReplyFilter(int fd) {
    // ICMP_FILTER of <linux/icmp.h> (a header that clashes with <net/if.h>):
    // a word whose bits are the ICMP types to drop; type 0 is the echo reply.
    constexpr int kIcmpFilter = 1;
    // 0xFFFFFFFE: bit 0 is clear, so type 0 passes; bit 8 is set, so an echo request, type 8, is
    // dropped.
    const uint32_t dropAllButReplies = ~1u;
    return ::setsockopt(fd, SOL_RAW, kIcmpFilter, &dropAllButReplies, sizeof dropAllButReplies);
}

int SetIntOption(int fd, Option option, int value) {
    const OptionRow* row = FindOption(option);
    if (row == nullptr) return errno = ENOPROTOOPT, -1;
    return ::setsockopt(fd, row->level, row->name, &value, sizeof value);
}

int GetIntOption(int fd, Option option, int* value) {
    const OptionRow* row = FindOption(option);
    if (row == nullptr) return errno = ENOPROTOOPT, -1;
    socklen_t n = sizeof *value;
    return ::getsockopt(fd, row->level, row->name, value, &n);
}

// 1500 ms becomes 1 s and 500000 us. The remainder is at most 999 ms, which keeps tv_usec below
// the million that the system call requires. 0 ms gives a zero timeval, which means no time-out.
int SetTimeoutMs(int fd, bool receive, uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv);
}

int GetTimeoutMs(int fd, bool receive, uint32_t* ms) {
    timeval tv{};
    socklen_t n = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, &n) < 0) return -1;
    // Added up in 64 bits, as the seconds times 1000 may not fit 32 bits; the result is capped at
    // UINT32_MAX. Parts of a millisecond are dropped.
    const unsigned long long total =
        static_cast<unsigned long long>(tv.tv_sec) * 1000u + static_cast<unsigned long long>(tv.tv_usec) / 1000u;
    *ms = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
    return 0;
}

int SetLinger(int fd, int on, int seconds) {
    ::linger l{};
    l.l_onoff = on;
    l.l_linger = seconds;
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int GetLinger(int fd, int* on, int* seconds) {
    ::linger l{};
    socklen_t n = sizeof l;
    if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &n) < 0) return -1;
    *on = l.l_onoff;
    *seconds = l.l_linger;
    return 0;
}

// Reading SO_ERROR also clears it in the socket, so a second call does not see the same error. The
// return value tells whether the query worked; the pending errno goes to err.
int GetPendingError(int fd, int* err) {
    socklen_t n = sizeof *err;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, err, &n);
}

// A name that is cut to fit may lack its terminator, so callers write one into the last byte
// themselves.
int HostName(char* name, size_t size) { return ::gethostname(name, size); }

// Fills canonical and addresses only once the resolver has succeeded; the early returns leave both
// untouched and have no list to free.
LookupResult LookupIPv4(const char* name, std::string* canonical, std::vector<uint32_t>* addresses) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    switch (rc) {
    case 0:
        break;
    case EAI_NONAME:
        return LookupResult::NotFound;
    case EAI_AGAIN:
        return LookupResult::TryAgain;
    case EAI_FAIL:
        return LookupResult::NoRecovery;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return LookupResult::NoData;
    case EAI_MEMORY:
        return LookupResult::NoMemory;
    // errno holds the real reason and must reach the caller unchanged, so nothing else is called
    // on this path.
    case EAI_SYSTEM:
        return LookupResult::System;
    default:
        return LookupResult::NoRecovery;
    }
    // The resolver puts the canonical name in the first entry only. Without one, the name that was
    // asked for is used.
    canonical->assign(list->ai_canonname != nullptr ? list->ai_canonname : name);
    addresses->clear();
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in in{};
        std::memcpy(&in, a->ai_addr, sizeof in);
        // Keeps the first of equal addresses and the resolver's order: A, B, A gives A, B.
        bool seen = false;
        for (uint32_t x : *addresses) seen = seen || x == in.sin_addr.s_addr;
        if (!seen) addresses->push_back(in.sin_addr.s_addr);
    }
    ::freeaddrinfo(list);
    // A lookup that worked but left no usable IPv4 address counts as NoData, so Ok promises at
    // least one.
    return addresses->empty() ? LookupResult::NoData : LookupResult::Ok;
}

// Returns 0 or -1 with errno set. Addresses are in network byte order from either source, and
// finding none is still success.
int LocalIPv4(std::vector<uint32_t>* addresses) {
    // Tests name their adapters (loopback addresses included) so that a LAN
    // search never leaves the machine: ';'-separated dotted addresses.
    if (const char* fixed = std::getenv("VELTAR_LAN_ADDRESSES")) {
        addresses->clear();
        std::string text(fixed);
        size_t start = 0;
        while (start <= text.size()) {
            const size_t end = std::min(text.find(';', start), text.size());
            const std::string item = text.substr(start, end - start);
            in_addr a{};
            if (!item.empty() && ::inet_pton(AF_INET, item.c_str(), &a) == 1) addresses->push_back(a.s_addr);
            start = end + 1;
        }
        return 0;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) < 0) return -1;
    addresses->clear();
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family is
        // read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        // An interface with several IPv4 addresses has one entry for each, and all of them are
        // kept if it is up and not loopback.
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        sockaddr_in in{};
        std::memcpy(&in, i->ifa_addr, sizeof in);
        addresses->push_back(in.sin_addr.s_addr);
    }
    ::freeifaddrs(list);
    return 0;
}

}  // namespace plt_sock
