/*
 * Runs the Winsock calls against real sockets on loopback and checks their results, error numbers
 * and value types. Helpers bind to port 0 and ask for the port afterwards, so tests need no fixed
 * port. Pair builds a connected TCP couple on top of them, and WaitReady stands between sending
 * and looking at what arrived. Where a call should fail, its last error is read before another
 * socket call can replace it.
 */
#include "platform/core/winsock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

// Port and address are stored in network byte order. Port 0 lets bind choose a free one.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Gives the port in host order, or 0 if the name cannot be read. Useful only after bind, which is
// when a port 0 is replaced by a real one.
uint16_t PortOf(SOCKET s) {
    sockaddr_in a{};
    int len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// A socket bound to a free loopback port; listening when asked. A bound
// socket that does not listen refuses connections without any race for the
// port.
SOCKET BoundTcp(bool listening) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    const sockaddr_in a = Loopback(0);
    // listen runs only when asked for and only after bind succeeded. On failure the socket is
    // closed here, so the caller gets either a ready socket or INVALID_SOCKET and has nothing to
    // clean up.
    if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || (listening && listen(s, 4) != 0)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Waits at most 2000 ms. True means that poll reported something for the socket, which can be an
// error as well as the wanted event, so callers still check the call that follows.
bool WaitReady(SOCKET s, short events) {
    WSAPOLLFD p{s, events, 0};
    return WSAPoll(&p, 1, 2000) == 1;
}

// Owns a listener and both ends of one connection. A constructor cannot use ASSERT, so a failed
// step leaves server at INVALID_SOCKET, and each test using a Pair checks that first.
struct Pair {
    SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
    Pair() {
        listener = BoundTcp(true);
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in a = Loopback(PortOf(listener));
        // One thread can play both ends, because the listener's backlog completes the connection
        // before accept is called.
        if (connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
            server = accept(listener, nullptr, nullptr);
    }
    // A test that closes one of these itself must set it to INVALID_SOCKET, or the same number
    // would be closed twice.
    ~Pair() {
        for (SOCKET s : {listener, client, server})
            if (s != INVALID_SOCKET) closesocket(s);
    }
};

// Several errno values share one number: EINPROGRESS becomes 10035, like EWOULDBLOCK, so a pending
// connect looks as it does in Winsock. EDOM stands for the values without an entry of their own,
// which give WSASYSCALLFAILURE.
TEST(Winsock, ErrnoTableGivesWinsockNumbers) {
    const struct {
        int err;
        int wsa;
    } cases[] = {
        {0, 0},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EAGAIN, 10035},
        {EINPROGRESS, 10035},
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {ENETUNREACH, 10051},
        {EHOSTUNREACH, 10065},
        {ECONNRESET, 10054},
        {ENOTCONN, 10057},
        {EADDRINUSE, 10048},
        {EINVAL, 10022},
        {EACCES, 10013},
        {EPERM, 10013},
        {EMSGSIZE, 10040},
        {EBADF, WSAENOTSOCK},
        {ENOTSOCK, WSAENOTSOCK},
        {EDOM, WSASYSCALLFAILURE},
    };
    for (const auto& c : cases) EXPECT_EQ(PLT_ErrnoToWsa(c.err), c.wsa) << "errno " << c.err;
}

// The version is negotiated: 1.1 is granted as asked, 3.0 is lowered to 2.2, the highest on offer,
// and 0.9 is refused.
TEST(Winsock, StartupFillsDataAndCleanupSucceeds) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), WSAEFAULT);
    EXPECT_EQ(WSACleanup(), 0);
}

TEST(Winsock, LastErrorBelongsToTheThread) {
    WSASetLastError(WSAECONNRESET);
    // Starts at -1, so the 0 checked below must have been read by the thread. A fresh thread sees
    // no error, and the one it sets does not reach this thread.
    int other = -1;
    std::thread t([&] {
        other = WSAGetLastError();
        WSASetLastError(WSAEINVAL);
    });
    t.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(Winsock, FailedCallsSetTheLastError) {
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(socket(AF_INET, 99, 0), INVALID_SOCKET);
    EXPECT_NE(WSAGetLastError(), 0);
    char b[4];
    EXPECT_EQ(recv(INVALID_SOCKET, b, sizeof b, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(Winsock, TcpOverLoopback) {
    Pair p;
    ASSERT_NE(p.server, INVALID_SOCKET);
    // Descriptors 0 to 2 are the standard streams, so the socket must lie above them.
    EXPECT_GT(p.server, 2);
    ASSERT_EQ(send(p.client, "hello", 5, 0), 5);
    // FIONREAD tells what has arrived and does not wait for it, so the data must be there first.
    ASSERT_TRUE(WaitReady(p.server, POLLIN));
    u_long queued = 0;
    ASSERT_EQ(ioctlsocket(p.server, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 5u);
    char buf[16] = {};
    ASSERT_EQ(recv(p.server, buf, sizeof buf, 0), 5);
    // The buffer was zeroed and takes 5 of 16 bytes, so the text is terminated although no
    // terminator was sent.
    EXPECT_STREQ(buf, "hello");

    sockaddr_in peer{};
    int len = sizeof peer;
    ASSERT_EQ(getpeername(p.server, reinterpret_cast<sockaddr*>(&peer), &len), 0);
    EXPECT_EQ(ntohs(peer.sin_port), PortOf(p.client));
    EXPECT_STREQ(inet_ntoa(peer.sin_addr), "127.0.0.1");
}

TEST(Winsock, NonBlockingReceiveWouldBlock) {
    Pair p;
    ASSERT_NE(p.server, INVALID_SOCKET);
    u_long on = 1;
    // Without this, the recv below would wait forever, as the client sends nothing.
    ASSERT_EQ(ioctlsocket(p.server, FIONBIO, &on), 0);
    char buf[4];
    EXPECT_EQ(recv(p.server, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(ioctlsocket(p.server, 0x1234, &on), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(Winsock, SendToAGonePeerFailsWithoutASignal) {
    Pair p;
    ASSERT_NE(p.server, INVALID_SOCKET);
    closesocket(p.server);
    // Keeps the destructor of Pair from closing the number again.
    p.server = INVALID_SOCKET;
    int rc = 0;
    // The first sends can still succeed, because the peer's reset has to come back before the
    // socket knows of it. Up to 200 tries with 5 ms between them allow about a second. A SIGPIPE
    // would by default end the process here, before any check could fail.
    for (int i = 0; i < 200 && rc != SOCKET_ERROR; ++i) {
        rc = send(p.client, "x", 1, 0);
        if (rc != SOCKET_ERROR) Sleep(5);
    }
    ASSERT_EQ(rc, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(Winsock, RefusedConnectShowsInSoError) {
    // Stays open through the test: it holds the port, so no other program can start listening
    // there.
    const SOCKET closed = BoundTcp(false);
    ASSERT_NE(closed, INVALID_SOCKET);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long on = 1;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    const sockaddr_in a = Loopback(PortOf(closed));
    const int rc = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ASSERT_EQ(rc, SOCKET_ERROR);
    // A refusal can come at once or after the connect was left pending. In the pending case the
    // socket turns ready and SO_ERROR holds the result, which must be a Winsock number and not an
    // errno value.
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
        ASSERT_TRUE(WaitReady(s, POLLOUT));
        int err = 0;
        int len = sizeof err;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len), 0);
        EXPECT_EQ(err, WSAECONNREFUSED);
    } else {
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    }
    closesocket(s);
    closesocket(closed);
}

TEST(Winsock, OptionsTakeWinsockValueTypes) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    for (int name : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        // Timeouts go in and out as a DWORD of milliseconds, while POSIX keeps a timeval. 1500 has
        // to survive as 1 s and 500000 us, and 20 as microseconds alone.
        for (DWORD ms : {500u, 1500u, 0u, 20u}) {
            ASSERT_EQ(setsockopt(s, SOL_SOCKET, name, reinterpret_cast<const char*>(&ms), sizeof ms), 0);
            // A value that is not in the list, so a call that writes nothing cannot pass.
            DWORD back = 12345;
            int len = sizeof back;
            ASSERT_EQ(getsockopt(s, SOL_SOCKET, name, reinterpret_cast<char*>(&back), &len), 0);
            EXPECT_EQ(back, ms) << name;
            EXPECT_EQ(len, static_cast<int>(sizeof(DWORD)));
        }
    }
    const struct {
        int level, name, value;
    } switches[] = {
        {SOL_SOCKET, SO_BROADCAST, 1},
        {SOL_SOCKET, SO_BROADCAST, 0},
        {SOL_SOCKET, SO_REUSEADDR, 1},
        {SOL_SOCKET, SO_KEEPALIVE, 0},
        {IPPROTO_IP, IP_TTL, 7},
    };
    for (const auto& c : switches) {
        ASSERT_EQ(setsockopt(s, c.level, c.name, reinterpret_cast<const char*>(&c.value), sizeof c.value), 0);
        int back = -1;
        int len = sizeof back;
        ASSERT_EQ(getsockopt(s, c.level, c.name, reinterpret_cast<char*>(&back), &len), 0);
        EXPECT_EQ(back, c.value) << c.name;
    }
    int type = 0;
    int len = sizeof type;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len), 0);
    EXPECT_EQ(type, SOCK_DGRAM);

    const int one = 1;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&one), sizeof one), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    const DWORD ms = 5;
    // Two bytes are too few for a DWORD, so the call must fail instead of reading past the given
    // length.
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), 2), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    closesocket(s);
}

// Winsock's linger has two 16-bit fields where POSIX has two ints. Different values in the two
// fields would reveal a swap or a wrong width.
TEST(Winsock, LingerIsAPairOfShorts) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    linger l{1, 2};
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l), 0);
    linger back{};
    int len = sizeof back;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&back), &len), 0);
    EXPECT_EQ(back.l_onoff, 1);
    EXPECT_EQ(back.l_linger, 2);
    closesocket(s);
}

TEST(Winsock, UdpOverLoopback) {
    const SOCKET a = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const SOCKET b = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const sockaddr_in any = Loopback(0);
    // The sender is bound as well, so its port is known and can be compared with the address that
    // recvfrom reports.
    ASSERT_EQ(bind(a, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(bind(b, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const sockaddr_in to = Loopback(PortOf(b));
    ASSERT_EQ(sendto(a, "datagram", 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 8);
    ASSERT_TRUE(WaitReady(b, POLLIN));
    u_long size = 0;
    ASSERT_EQ(ioctlsocket(b, FIONREAD, &size), 0);
    EXPECT_EQ(size, 8u);
    char buf[32] = {};
    sockaddr_in from{};
    // Goes in as the size of the buffer and comes back as the size of the address.
    int fromLen = sizeof from;
    ASSERT_EQ(recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 8);
    EXPECT_EQ(std::string(buf, 8), "datagram");
    EXPECT_EQ(ntohs(from.sin_port), PortOf(a));
    EXPECT_EQ(fromLen, static_cast<int>(sizeof from));
    closesocket(a);
    closesocket(b);
}

TEST(Winsock, IcmpReplyFilterOnlyOnRawIcmpSockets) {
    const SOCKET udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_EQ(PLT_SetIcmpReplyFilter(udp), SOCKET_ERROR);
    closesocket(udp);
    const SOCKET raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    // Opening a raw socket needs a privilege that ordinary users often lack, so its absence skips
    // the rest instead of failing.
    if (raw == INVALID_SOCKET) GTEST_SKIP() << "unavailable here: no right to open raw sockets here";
    EXPECT_EQ(PLT_SetIcmpReplyFilter(raw), 0);
    // A raw socket pinging loopback then sees the reply, not its own request.
    unsigned char request[8] = {8, 0, 0, 0, 0x34, 0x12, 1, 0};
    // The Internet checksum: add the 16-bit words, fold the carries back in, store the complement.
    // Taken low byte first, the words are 0x0008, 0, 0x1234 and 0x0001, which add up to 0x123D.
    // The complement 0xEDC2 is stored as C2, ED, in the same byte order as it was read.
    uint32_t sum = 0;
    for (int i = 0; i < 8; i += 2) sum += static_cast<uint32_t>(request[i] | request[i + 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    request[2] = static_cast<unsigned char>(~sum & 0xff);
    request[3] = static_cast<unsigned char>((~sum >> 8) & 0xff);
    const sockaddr_in to = Loopback(0);
    ASSERT_EQ(sendto(raw, reinterpret_cast<const char*>(request), 8, 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
              8);
    ASSERT_TRUE(WaitReady(raw, POLLIN));
    char reply[128];
    const int n = recvfrom(raw, reply, sizeof reply, 0, nullptr, nullptr);
    // A raw IPv4 socket delivers the IP header too: at least 20 bytes, plus the 8 of the ICMP
    // message.
    ASSERT_GE(n, 28);
    // The low four bits of the first byte count the header in 32-bit words, so 5 means 20 bytes.
    // The ICMP type comes right after it: 0 for a reply, 8 for the request sent above.
    const int header = (reply[0] & 0x0f) * 4;
    EXPECT_EQ(reply[header], 0) << "an echo reply";
    closesocket(raw);
}

TEST(Winsock, AddressTexts) {
    const struct {
        const char* text;
        uint32_t hostOrder;
    } cases[] = {
        {"127.0.0.1", 0x7f000001u},    {"10.0.0.1", 0x0a000001u},   {"192.168.1.20", 0xc0a80114u},
        {"1.2.3", 0x01020003u},        {"0.0.0.0", 0u},             {"255.255.255.255", 0xffffffffu},
        {"bogus", 0xffffffffu},        {"1.2.3.256", 0xffffffffu},  {"", 0xffffffffu},
    };
    for (const auto& c : cases) EXPECT_EQ(ntohl(inet_addr(c.text)), c.hostOrder) << c.text;
    in_addr a{};
    a.s_addr = htonl(0xc0a80114u);
    EXPECT_STREQ(inet_ntoa(a), "192.168.1.20");
    // Holds on a little-endian machine, where network order swaps the two bytes.
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(ntohs(htons(0xbeef)), 0xbeef);
}

TEST(Winsock, HostLookupOfLocalNames) {
    for (const char* name : {"127.0.0.1", "localhost"}) {
        const hostent* h = gethostbyname(name);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(h->h_addrtype, AF_INET);
        EXPECT_EQ(h->h_length, 4);
        ASSERT_NE(h->h_addr_list[0], nullptr);
        bool loopback = false;
        // The list ends with a null pointer and may hold several addresses, so one loopback entry
        // is enough. The entries are char pointers without promised alignment, hence the memcpy.
        for (char** p = h->h_addr_list; *p != nullptr; ++p) {
            uint32_t v = 0;
            std::memcpy(&v, *p, 4);
            loopback = loopback || v == htonl(INADDR_LOOPBACK);
        }
        EXPECT_TRUE(loopback) << name;
    }
}

TEST(Winsock, HostName) {
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    // One byte has room only for the terminator, so the name found above cannot fit.
    char tiny[1];
    EXPECT_EQ(gethostname(tiny, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST(Winsock, LocalAddressesLeaveOutLoopback) {
    // A null buffer of size 0 just asks for the number. A machine without a network may have none,
    // so 0 is accepted.
    const int count = PLT_GetLocalIPv4Addresses(nullptr, 0);
    ASSERT_GE(count, 0);
    uint32_t addresses[64] = {};
    const int again = PLT_GetLocalIPv4Addresses(addresses, 64);
    ASSERT_GE(again, 0);
    // Also bounded by the array, in case the returned count is larger than the buffer.
    for (int i = 0; i < again && i < 64; ++i) EXPECT_NE(addresses[i], htonl(INADDR_LOOPBACK));
}

TEST(Winsock, TestAdapterListReplacesTheMachinesOwn) {
    // The list is split at semicolons, and entries that are no address are dropped: of these four
    // pieces two remain, in their order.
    vtest::ScopedEnv lan("VELTAR_LAN_ADDRESSES", "127.0.0.1;nonsense;;127.0.0.2");
    uint32_t addresses[4] = {};
    ASSERT_EQ(PLT_GetLocalIPv4Addresses(addresses, 4), 2);
    EXPECT_EQ(addresses[0], htonl(INADDR_LOOPBACK));
    EXPECT_EQ(addresses[1], htonl(INADDR_LOOPBACK + 1));
    vtest::ScopedEnv none("VELTAR_LAN_ADDRESSES", "");
    EXPECT_EQ(PLT_GetLocalIPv4Addresses(addresses, 4), 0);
}

// A closed descriptor counts as one ready entry with POLLNVAL set, not as a failed call. No socket
// may be opened between closesocket and the second poll, as it could get the same number and hide
// this.
TEST(Winsock, PollReportsAClosedDescriptor) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    WSAPOLLFD p{s, POLLIN, 0};
    EXPECT_EQ(WSAPoll(&p, 1, 0), 0);
    closesocket(s);
    p.revents = 0;
    EXPECT_EQ(WSAPoll(&p, 1, 0), 1);
    EXPECT_TRUE(p.revents & POLLNVAL);
}

}  // namespace
