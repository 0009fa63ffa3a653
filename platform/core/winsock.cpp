// Winsock 1.1 over the C library's sockets: Winsock's value types and error
// numbers on the outside, the calls themselves in winsock_posix.cpp.
#include "platform/core/winsock.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/winsock_posix.h"

namespace {

// The error slot shared by the wrappers below, one per thread so that one thread's failure does
// not overwrite another's. A wrapper checks its arguments, calls its plt_sock counterpart, and on
// failure fills the slot in one of two ways: Failed() translates errno, Fail() stores a Winsock
// number chosen here. Success does not touch it, so it means something only after a call has
// reported failure.
thread_local int t_wsaError = 0;

// One translation: err is the C library's errno value, wsa the Winsock number reported for it.
struct WsaRow {
    int err;
    int wsa;
};

// Searched from the top, first match wins. On Linux EAGAIN and EWOULDBLOCK are the same number,
// which a table tolerates where a switch would reject the duplicate label. Several errno values
// may share one Winsock number, so the mapping cannot be reversed.
constexpr WsaRow kWsaRows[] = {
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EAGAIN, WSAEWOULDBLOCK},
    // A Winsock non-blocking connect answers "would block", not "in progress".
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {ENOTSOCK, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    // A raw socket without the privilege; Winsock says "access denied".
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // Linux reports a send to a connection the peer has reset as EPIPE.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

// Records the failure of the call just made; returns SOCKET_ERROR so a
// wrapper can end with `return Failed();`.
int Failed() {
    // errno has to be read before anything else runs, since a later library call may overwrite it.
    // Call Failed() directly after the plt_sock call that failed.
    t_wsaError = PLT_ErrnoToWsa(errno);
    return SOCKET_ERROR;
}

// For failures found here rather than by the system: errno plays no part, and the caller passes
// the Winsock number itself.
int Fail(int wsa) {
    t_wsaError = wsa;
    return SOCKET_ERROR;
}

// Winsock counts bytes in int; the C library in size_t.
bool BadLength(int len) { return len < 0; }

// Storage behind the hostent that gethostbyname hands out, one per thread
// as in Winsock.
struct HostStorage {
    // Owns the text that entry.h_name points to.
    std::string name;
    // IPv4 addresses in network byte order. addressList points at these elements, so any change
    // that can reallocate this vector means rebuilding the list.
    std::vector<uint32_t> addresses;
    // One pointer per element of addresses, then a null pointer, the terminator callers of
    // h_addr_list look for.
    std::vector<char*> addressList;
    // Only the terminator: lookups here report no aliases, but callers may still walk the list.
    char* aliases[1] = {nullptr};
    hostent entry{};
};
thread_local HostStorage t_host;

}  // namespace

// Linear search of kWsaRows. Also used by getsockopt for SO_ERROR, where err comes from the socket
// instead of errno and 0 means that no error is pending.
int PLT_ErrnoToWsa(int err) {
    if (err == 0) return 0;
    for (const WsaRow& row : kWsaRows)
        if (row.err == err) return row.wsa;
    return WSASYSCALLFAILURE;
}

int WSAGetLastError() { return t_wsaError; }

void WSASetLastError(int error) { t_wsaError = error; }

// The error is the return value itself and is not stored for WSAGetLastError. A version word holds
// the major number in its low byte and the minor in its high byte. wHighVersion is filled in
// before the version check, so a refused caller can still read what is offered.
int WSAStartup(WORD versionRequested, LPWSADATA data) {
    if (data == nullptr) return WSAEFAULT;
    std::memset(data, 0, sizeof *data);
    data->wHighVersion = MAKEWORD(2, 2);
    if (LOBYTE(versionRequested) < 1) return WSAVERNOTSUPPORTED;
    // The lower of the asked and the offered version, compared major first.
    const bool above = LOBYTE(versionRequested) > 2 || (LOBYTE(versionRequested) == 2 && HIBYTE(versionRequested) > 2);
    data->wVersion = above ? MAKEWORD(2, 2) : versionRequested;
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    return 0;
}

int WSACleanup() { return 0; }

// Resolves into local variables first and moves the result into the thread's storage only on
// success. A failed lookup therefore leaves the previous hostent intact, and name may itself point
// into that storage, as when a caller passes back an earlier h_name.
hostent* gethostbyname(const char* name) {
    char self[256];
    if (name == nullptr || name[0] == '\0') {
        // The comma operator drops the SOCKET_ERROR that Failed() and Fail() return, so that the
        // error is recorded and the caller gets null.
        if (plt_sock::HostName(self, sizeof self) < 0) return Failed(), nullptr;
        // The C library need not terminate a name that was cut to fit the buffer.
        self[sizeof self - 1] = '\0';
        name = self;
    }
    HostStorage& h = t_host;
    std::string canonical;
    std::vector<uint32_t> addresses;
    switch (plt_sock::LookupIPv4(name, &canonical, &addresses)) {
    case plt_sock::LookupResult::Ok:
        break;
    case plt_sock::LookupResult::NotFound:
        return Fail(WSAHOST_NOT_FOUND), nullptr;
    case plt_sock::LookupResult::TryAgain:
        return Fail(WSATRY_AGAIN), nullptr;
    case plt_sock::LookupResult::NoData:
        return Fail(WSANO_DATA), nullptr;
    case plt_sock::LookupResult::NoMemory:
        return Fail(WSAENOBUFS), nullptr;
    case plt_sock::LookupResult::System:
        // Here the resolver left its reason in errno, so it is translated like any failed system
        // call.
        return Failed(), nullptr;
    default:
        return Fail(WSANO_RECOVERY), nullptr;
    }
    // From here on the pointers of this thread's previous hostent are no longer valid.
    h.name = std::move(canonical);
    h.addresses = std::move(addresses);
    h.addressList.clear();
    // Must come after the move above: the loop takes the address of each element in its final
    // place. The reference matters too, as a copy would give pointers to a loop variable.
    for (uint32_t& a : h.addresses) h.addressList.push_back(reinterpret_cast<char*>(&a));
    h.addressList.push_back(nullptr);
    h.entry.h_name = h.name.data();
    h.entry.h_aliases = h.aliases;
    h.entry.h_addrtype = AF_INET;
    // Length of one address in bytes, 4 for IPv4.
    h.entry.h_length = sizeof(uint32_t);
    h.entry.h_addr_list = h.addressList.data();
    return &h.entry;
}

// Reads the name into a local buffer first, so nothing is written to the caller's buffer unless
// the whole name fits.
int gethostname(char* name, int namelen) {
    if (name == nullptr || namelen <= 0) return Fail(WSAEFAULT);
    char buffer[256];
    if (plt_sock::HostName(buffer, sizeof buffer) < 0) return Failed();
    buffer[sizeof buffer - 1] = '\0';
    const size_t len = std::strlen(buffer);
    // The terminator counts: a 10-character name needs namelen of at least 11.
    if (len + 1 > static_cast<size_t>(namelen)) return Fail(WSAEFAULT);
    std::memcpy(name, buffer, len + 1);
    return 0;
}

// The result is the number found, not the number written. With 6 addresses and a capacity of 4,
// four are written and 6 is returned, so a caller can ask again with more room. A null array or a
// capacity of zero or less only counts.
int PLT_GetLocalIPv4Addresses(uint32_t* addresses, int capacity) {
    std::vector<uint32_t> found;
    if (plt_sock::LocalIPv4(&found) < 0) return Failed();
    for (size_t i = 0; addresses != nullptr && i < found.size() && i < static_cast<size_t>(capacity > 0 ? capacity : 0); ++i)
        addresses[i] = found[i];
    return found.size() > INT_MAX ? INT_MAX : static_cast<int>(found.size());
}

SOCKET socket(int af, int type, int protocol) {
    const int fd = plt_sock::Socket(af, type, protocol);
    // Failed() returns SOCKET_ERROR, which has the same value as INVALID_SOCKET, so it serves for
    // functions that return a SOCKET as well.
    return fd < 0 ? Failed() : fd;
}

int closesocket(SOCKET s) { return plt_sock::Close(s) < 0 ? Failed() : 0; }

int connect(SOCKET s, const sockaddr* name, int namelen) {
    if (name == nullptr) return Fail(WSAEFAULT);
    return plt_sock::Connect(s, name, namelen) < 0 ? Failed() : 0;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    if (name == nullptr) return Fail(WSAEFAULT);
    return plt_sock::Bind(s, name, namelen) < 0 ? Failed() : 0;
}

int listen(SOCKET s, int backlog) { return plt_sock::Listen(s, backlog) < 0 ? Failed() : 0; }

// addr may be null when the peer's address is not wanted; addrlen is then ignored.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
    const int fd = plt_sock::Accept(s, addr, addrlen);
    return fd < 0 ? Failed() : fd;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    return plt_sock::SockName(s, name, namelen) < 0 ? Failed() : 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
    return plt_sock::PeerName(s, name, namelen) < 0 ? Failed() : 0;
}

int PLT_SetIcmpReplyFilter(SOCKET s) { return plt_sock::SetIcmpReplyFilter(s) < 0 ? Failed() : 0; }

int shutdown(SOCKET s, int how) { return plt_sock::Shutdown(s, how) < 0 ? Failed() : 0; }

int send(SOCKET s, const char* buf, int len, int flags) {
    // A negative length would turn into a huge size_t in the cast below.
    if (BadLength(len)) return Fail(WSAEINVAL);
    const long n = plt_sock::Send(s, buf, static_cast<size_t>(len), flags);
    // The count sent is at most len, so it fits an int.
    return n < 0 ? Failed() : static_cast<int>(n);
}

int recv(SOCKET s, char* buf, int len, int flags) {
    if (BadLength(len)) return Fail(WSAEINVAL);
    const long n = plt_sock::Recv(s, buf, static_cast<size_t>(len), flags);
    // 0 is passed on as success: on a stream it means that the peer has closed its side, or that
    // len was 0.
    return n < 0 ? Failed() : static_cast<int>(n);
}

// Without a destination this is a plain send on a connected socket, and tolen is ignored.
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    if (BadLength(len)) return Fail(WSAEINVAL);
    const long n = to == nullptr ? plt_sock::Send(s, buf, static_cast<size_t>(len), flags)
                                 : plt_sock::SendTo(s, buf, static_cast<size_t>(len), flags, to, tolen);
    return n < 0 ? Failed() : static_cast<int>(n);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    if (BadLength(len)) return Fail(WSAEINVAL);
    // fromlen is needed only when from is given; a caller that does not want the sender's address
    // may pass null for both.
    if (from != nullptr && (fromlen == nullptr || *fromlen < 0)) return Fail(WSAEFAULT);
    const long n = plt_sock::RecvFrom(s, buf, static_cast<size_t>(len), flags, from, fromlen);
    return n < 0 ? Failed() : static_cast<int>(n);
}

namespace {

// How an option's value is laid out in the caller's buffer, which decides the branch taken in
// setsockopt and getsockopt. Error is laid out like Int, but its value is translated and it can
// only be read.
enum class ValueKind { Int, Milliseconds, Linger, Error };

// Maps a Winsock level and name to the way plt_sock handles the option.
struct WsaOption {
    int level;
    int name;
    ValueKind kind;
    plt_sock::Option option;  // for ValueKind::Int
    bool receive;             // for ValueKind::Milliseconds
};

// The numbers here are Winsock's and differ from the C library's, so they are never passed down;
// plt_sock gets the Option value instead. Rows that are not ValueKind::Int carry Option::Debug as
// filler that is not read. A new integer option needs a row here and one in kOptions of
// winsock_posix.cpp.
constexpr WsaOption kWsaOptions[] = {
    {SOL_SOCKET, SO_DEBUG, ValueKind::Int, plt_sock::Option::Debug, false},
    {SOL_SOCKET, SO_ACCEPTCONN, ValueKind::Int, plt_sock::Option::AcceptConn, false},
    {SOL_SOCKET, SO_REUSEADDR, ValueKind::Int, plt_sock::Option::ReuseAddr, false},
    {SOL_SOCKET, SO_KEEPALIVE, ValueKind::Int, plt_sock::Option::KeepAlive, false},
    {SOL_SOCKET, SO_DONTROUTE, ValueKind::Int, plt_sock::Option::DontRoute, false},
    {SOL_SOCKET, SO_BROADCAST, ValueKind::Int, plt_sock::Option::Broadcast, false},
    {SOL_SOCKET, SO_OOBINLINE, ValueKind::Int, plt_sock::Option::OobInline, false},
    {SOL_SOCKET, SO_SNDBUF, ValueKind::Int, plt_sock::Option::SndBuf, false},
    {SOL_SOCKET, SO_RCVBUF, ValueKind::Int, plt_sock::Option::RcvBuf, false},
    {SOL_SOCKET, SO_TYPE, ValueKind::Int, plt_sock::Option::Type, false},
    {SOL_SOCKET, SO_SNDTIMEO, ValueKind::Milliseconds, plt_sock::Option::Debug, false},
    {SOL_SOCKET, SO_RCVTIMEO, ValueKind::Milliseconds, plt_sock::Option::Debug, true},
    {SOL_SOCKET, SO_LINGER, ValueKind::Linger, plt_sock::Option::Debug, false},
    {SOL_SOCKET, SO_ERROR, ValueKind::Error, plt_sock::Option::Debug, false},
    {IPPROTO_TCP, TCP_NODELAY, ValueKind::Int, plt_sock::Option::TcpNoDelay, false},
    {IPPROTO_IP, IP_TTL, ValueKind::Int, plt_sock::Option::IpTtl, false},
};

// Level and name must both match, because names repeat across levels: SO_DEBUG and TCP_NODELAY are
// both 1.
const WsaOption* FindWsaOption(int level, int name) {
    for (const WsaOption& o : kWsaOptions)
        if (o.level == level && o.name == name) return &o;
    return nullptr;
}

}  // namespace

// Values are copied out with memcpy because optval is a char pointer with no promised alignment.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    const WsaOption* o = FindWsaOption(level, optname);
    if (o == nullptr) return Fail(WSAENOPROTOOPT);
    if (optval == nullptr) return Fail(WSAEFAULT);
    int rc = -1;
    switch (o->kind) {
    case ValueKind::Int: {
        // Winsock takes a one-byte switch as well as a BOOL.
        int value = 0;
        // Four bytes or more are read as an int. With 1 to 3 bytes only the first counts, taken as
        // unsigned, so a byte of 0xFF gives 255 and not -1.
        if (optlen >= static_cast<int>(sizeof value))
            std::memcpy(&value, optval, sizeof value);
        else if (optlen >= 1)
            value = static_cast<unsigned char>(optval[0]);
        else
            return Fail(WSAEFAULT);
        rc = plt_sock::SetIntOption(s, o->option, value);
        break;
    }
    case ValueKind::Milliseconds: {
        DWORD ms = 0;
        if (optlen < static_cast<int>(sizeof ms)) return Fail(WSAEFAULT);
        std::memcpy(&ms, optval, sizeof ms);
        rc = plt_sock::SetTimeoutMs(s, o->receive, ms);
        break;
    }
    case ValueKind::Linger: {
        linger l{};
        if (optlen < static_cast<int>(sizeof l)) return Fail(WSAEFAULT);
        std::memcpy(&l, optval, sizeof l);
        rc = plt_sock::SetLinger(s, l.l_onoff != 0, l.l_linger);
        break;
    }
    case ValueKind::Error:
        // SO_ERROR can be read but not set.
        return Fail(WSAENOPROTOOPT);
    }
    return rc < 0 ? Failed() : 0;
}

// On entry *optlen is the room in optval, on success the size written. A buffer that is too small
// is refused before the socket is queried, which for SO_ERROR keeps the pending error from being
// cleared and lost.
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    const WsaOption* o = FindWsaOption(level, optname);
    if (o == nullptr) return Fail(WSAENOPROTOOPT);
    if (optval == nullptr || optlen == nullptr) return Fail(WSAEFAULT);
    switch (o->kind) {
    case ValueKind::Int:
    case ValueKind::Error: {
        int value = 0;
        if (*optlen < static_cast<int>(sizeof value)) return Fail(WSAEFAULT);
        if (o->kind == ValueKind::Int) {
            if (plt_sock::GetIntOption(s, o->option, &value) < 0) return Failed();
        } else {
            int err = 0;
            if (plt_sock::GetPendingError(s, &err) < 0) return Failed();
            // The socket holds an errno value; a caller that polls a non-blocking connect expects
            // a Winsock number, such as WSAECONNREFUSED for ECONNREFUSED.
            value = PLT_ErrnoToWsa(err);
        }
        std::memcpy(optval, &value, sizeof value);
        *optlen = sizeof value;
        return 0;
    }
    case ValueKind::Milliseconds: {
        uint32_t ms = 0;
        if (*optlen < static_cast<int>(sizeof(DWORD))) return Fail(WSAEFAULT);
        if (plt_sock::GetTimeoutMs(s, o->receive, &ms) < 0) return Failed();
        const DWORD value = ms;
        std::memcpy(optval, &value, sizeof value);
        *optlen = sizeof value;
        return 0;
    }
    case ValueKind::Linger: {
        int on = 0, seconds = 0;
        if (*optlen < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
        if (plt_sock::GetLinger(s, &on, &seconds) < 0) return Failed();
        linger l{};
        l.l_onoff = static_cast<u_short>(on != 0);
        // The Winsock field has 16 bits: 70000 seconds is reported as 65535 instead of wrapping
        // round to 4464.
        l.l_linger = static_cast<u_short>(seconds < 0 ? 0 : (seconds > 0xffff ? 0xffff : seconds));
        std::memcpy(optval, &l, sizeof l);
        *optlen = sizeof l;
        return 0;
    }
    }
    return Fail(WSAENOPROTOOPT);
}

// Only the two commands below are handled, each in either spelling; any other gives WSAEINVAL and
// does not reach the system.
int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
    if (argp == nullptr) return Fail(WSAEFAULT);
    // Either spelling: Winsock's value, or the C library's when <sys/ioctl.h>
    // came first.
    constexpr long kWsaFionbio = static_cast<long>(0x8004667Eu);
    constexpr long kWsaFionread = static_cast<long>(0x4004667Fu);
    constexpr long kLinuxFionbio = 0x5421;
    constexpr long kLinuxFionread = 0x541B;
    if (cmd == kWsaFionbio || cmd == kLinuxFionbio)
        return plt_sock::SetNonBlocking(s, *argp != 0) < 0 ? Failed() : 0;
    if (cmd == kWsaFionread || cmd == kLinuxFionread) {
        int count = 0;
        if (plt_sock::QueuedBytes(s, &count) < 0) return Failed();
        *argp = static_cast<u_long>(count < 0 ? 0 : count);
        return 0;
    }
    return Fail(WSAEINVAL);
}

// The array goes down unconverted; winsock_posix.cpp checks at compile time that the layout and
// event bits agree. A null array is accepted with a count of 0, which makes the call a plain wait
// for the time-out.
int WSAPoll(LPWSAPOLLFD fds, ULONG count, int timeout) {
    if (fds == nullptr && count != 0) return Fail(WSAEFAULT);
    const int n = plt_sock::Poll(fds, count, timeout);
    return n < 0 ? Failed() : n;
}
