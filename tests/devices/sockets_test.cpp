/*
 * Checks the COM_ socket functions against real sockets on the loopback interface, from connecting
 * and exchanging data to address texts, checksums and echo replies. LoopbackPort provides a port
 * that either listens or refuses, Connection builds a joined client and server on top of it, and
 * ReplyServer answers one request from its own thread. Port numbers come from the system, read
 * back after binding, so no fixed port has to be free. Waits for traffic are polls with a limit,
 * so missing data ends in a failed expectation rather than a hang. Output variables are often
 * preloaded with odd values to prove that the function wrote them.
 */
#include "devices/sockets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/win32.h"
#include "platform/core/winsock.h"

namespace {

// Port and address go in network byte order. Port 0 makes a later bind pick a free port, which
// PortOf then reads back.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Gives 0 when the socket has no readable name. Port 0 is never assigned by bind, so callers can
// take it as failure.
uint16_t PortOf(SOCKET s) {
    sockaddr_in a{};
    int len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// A TCP socket on a free loopback port. Without listen it refuses every
// connection, and no other test can take the port meanwhile.
struct LoopbackPort {
    SOCKET s = INVALID_SOCKET;
    // Stays 0 when a step of the constructor fails, which is why tests assert on it before use.
    uint16_t port = 0;
    explicit LoopbackPort(bool listening) {
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in a = Loopback(0);
        // The conditions run left to right and stop at the first failure: a valid socket, then
        // bind, then listen if wanted. The port is read last, because it exists only after bind.
        if (s != INVALID_SOCKET && bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
            (!listening || listen(s, 4) == 0))
            port = PortOf(s);
    }
    ~LoopbackPort() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

// An upper limit, not a delay: a listener on loopback normally accepts at once, so the generous
// value costs nothing.
constexpr int kConnectMs = 2000;
// Kept short for attempts that must fail. Should the five failing cases of one test each use up
// their time-out, that is 5 * 250 ms, or 1.25 s.
constexpr int kRefusedMs = 250;

struct Connection {
    // Declared first, so it is listening before the constructor body connects, and it is closed
    // after the two connected sockets.
    LoopbackPort listener{true};
    // The two sockets mark "none" differently: COM_TcpConnect returns 0 on failure, accept returns
    // INVALID_SOCKET.
    SOCKET client = 0;
    SOCKET server = INVALID_SOCKET;
    Connection() {
        client = COM_TcpConnect(L"127.0.0.1", listener.port, kConnectMs);
        // accept blocks without limit, so it runs only after a successful connect. The finished
        // connection already waits in the listener's queue then, and one thread is enough for both
        // ends.
        if (client != 0) server = accept(listener.s, nullptr, nullptr);
    }
    ~Connection() {
        if (client != 0) closesocket(client);
        if (server != INVALID_SOCKET) closesocket(server);
    }
};

TEST(Sockets, LibraryStartAndStop) {
    // Winsock counts its startups, so this matched pair leaves a startup made elsewhere in the
    // process in force.
    EXPECT_EQ(COM_WsaStartup(), 1);
    EXPECT_EQ(COM_WsaCleanup(), 1);
}

TEST(Sockets, ConnectTimeoutToAListener) {
    LoopbackPort listener(true);
    ASSERT_NE(listener.port, 0);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in a = Loopback(listener.port);
    EXPECT_EQ(COM_ConnectTimeout(s, reinterpret_cast<const sockaddr*>(&a), sizeof a, kConnectMs), 0);
    // Back in blocking mode: a receive with a time-out waits rather than
    // failing with "would block".
    const DWORD ms = 50;
    // On Windows sockets this option takes a DWORD of milliseconds, not a timeval.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    char b;
    // The connection is never accepted and nothing is sent, so the receive can end only through
    // its 50 ms limit.
    EXPECT_EQ(recv(s, &b, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);  // the receive time-out, as Linux reports it
    closesocket(s);
}

TEST(Sockets, ConnectTimeoutToARefusingPortFailsAtTheTimeOut) {
    LoopbackPort closed(false);
    ASSERT_NE(closed.port, 0);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in a = Loopback(closed.port);
    EXPECT_EQ(COM_ConnectTimeout(s, reinterpret_cast<const sockaddr*>(&a), sizeof a, kRefusedMs), -1);
    // Read straight after the connect, because a further socket call could replace the thread's
    // last error.
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(s);
}

TEST(Sockets, TcpConnectAndClose) {
    LoopbackPort listener(true);
    ASSERT_NE(listener.port, 0);
    const SOCKET s = COM_TcpConnect(L"127.0.0.1", listener.port, kConnectMs);
    // A fatal assertion, so the checks below don't run on the value 0.
    ASSERT_NE(s, 0);
    EXPECT_EQ(COM_IsSocket(s), 1);
    // The function closes the socket itself; a closesocket after it would hit a handle that is
    // already gone.
    EXPECT_EQ(COM_TcpClose(s), 1);
}

TEST(Sockets, TcpConnectWithoutConnectionGives1229) {
    LoopbackPort closed(false);
    ASSERT_NE(closed.port, 0);
    const std::wstring portless = L"127.0.0.1";
    // Refused port, empty host, unparsable host, broadcast address and null host must look alike
    // to the caller: result 0 and one common error code.
    const struct {
        const wchar_t* host;
        int port;
    } cases[] = {
        {portless.c_str(), closed.port},
        {L"", closed.port},
        {L"not an address", closed.port},
        {L"255.255.255.255", closed.port},
        {nullptr, closed.port},
    };
    for (const auto& c : cases) {
        // Clears the error left by the previous case; otherwise a call that sets none would pass
        // on the old value.
        SetLastError(0);
        EXPECT_EQ(COM_TcpConnect(c.host, c.port, kRefusedMs), 0);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_CONNECTION_INVALID});
    }
}

TEST(Sockets, ProbeTcp) {
    LoopbackPort listener(true), closed(false);
    ASSERT_NE(listener.port, 0);
    ASSERT_NE(closed.port, 0);
    // The probe answers 1 or 0 and hands no socket back, so there is nothing to close here.
    EXPECT_EQ(COM_ProbeTcp(L"127.0.0.1", listener.port, kConnectMs), 1);
    EXPECT_EQ(COM_ProbeTcp(L"127.0.0.1", closed.port, kRefusedMs), 0);
}

TEST(Sockets, ReceiveWithNothingWaitingReturnsAtOnce) {
    Connection c;
    ASSERT_NE(c.server, INVALID_SOCKET);
    char buf[8];
    // Preset to a value that can't be right, to show that the count is written even when nothing
    // arrived.
    uint32_t got = 99;
    // An empty queue is success with zero bytes, not an error, and the call must not block.
    EXPECT_EQ(COM_TcpReceive(c.client, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(COM_TcpReadable(c.client), 0);
}

// Collects what arrives until want bytes came or a bounded number of polls.
std::string ReceiveAll(SOCKET s, size_t want) {
    std::string all;
    // At 5 ms per empty poll the 400 rounds allow about 2 s. The result may be shorter than want
    // after that, or up to two bytes longer, since a poll takes up to three bytes.
    for (int i = 0; i < 400 && all.size() < want; ++i) {
        // Deliberately tiny, so that longer data needs several receives: seven bytes take at least
        // three.
        char buf[3];
        uint32_t got = 0;
        // An error ends the loop with what was collected so far; the caller's comparison then
        // shows the shortfall.
        if (COM_TcpReceive(s, buf, sizeof buf, &got) != 0) break;
        all.append(buf, got);
        // Pauses only when nothing came. A closed peer also yields zero bytes, so in that case the
        // loop runs to its limit.
        if (got == 0) Sleep(5);
    }
    return all;
}

TEST(Sockets, ReceiveCollectsSplitSends) {
    Connection c;
    ASSERT_NE(c.server, INVALID_SOCKET);
    // The thread holds c by reference, so it must be joined before c goes out of scope.
    std::thread peer([&] {
        send(c.server, "AB", 2, 0);
        // The gap lets the client see the first two bytes on their own, before the other five are
        // sent.
        Sleep(20);
        send(c.server, "CDEFG", 5, 0);
    });
    EXPECT_EQ(ReceiveAll(c.client, 7), "ABCDEFG");
    peer.join();
}

TEST(Sockets, SendReachesThePeer) {
    Connection c;
    ASSERT_NE(c.server, INVALID_SOCKET);
    uint32_t sent = 0;
    EXPECT_EQ(COM_TcpSend(c.client, "#INTRO", 6, &sent), 0);
    EXPECT_EQ(sent, 6u);
    EXPECT_EQ(ReceiveAll(c.server, 6), "#INTRO");
    // The count still holds 6 from the successful send, so the check after this one proves that a
    // failed send resets it.
    EXPECT_EQ(COM_TcpSend(INVALID_SOCKET, "x", 1, &sent), ERROR_WRITE_FAULT);
    EXPECT_EQ(sent, 0u);
}

TEST(Sockets, ReadableAfterDataAndAfterThePeerClosed) {
    Connection c;
    ASSERT_NE(c.server, INVALID_SOCKET);
    send(c.server, "Z", 1, 0);
    int readable = 0;
    // Sent data needs a moment to arrive even on loopback, so the test polls, for about 2 s at
    // most.
    for (int i = 0; i < 400 && readable == 0; ++i) {
        readable = COM_TcpReadable(c.client);
        if (readable == 0) Sleep(5);
    }
    EXPECT_EQ(readable, 1);
    // Takes the only byte out of the queue. Left there, it would keep the socket readable and hide
    // whether the close is noticed.
    EXPECT_EQ(ReceiveAll(c.client, 1), "Z");

    closesocket(c.server);
    // Keeps the destructor of Connection from closing the same handle a second time.
    c.server = INVALID_SOCKET;
    readable = 0;
    for (int i = 0; i < 400 && readable == 0; ++i) {
        readable = COM_TcpReadable(c.client);
        if (readable == 0) Sleep(5);
    }
    // An orderly close also makes a socket readable, with no bytes to fetch.
    EXPECT_EQ(readable, 1);
    char buf[4];
    uint32_t got = 99;
    // Code 0 with zero bytes is also what an idle connection gives. Readable together with zero
    // bytes is what tells a closed peer from a silent one.
    EXPECT_EQ(COM_TcpReceive(c.client, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 0u);
}

TEST(Sockets, PollOfAClosedSocketFails) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    closesocket(s);
    // The third possible answer: 1 is readable, 0 is nothing waiting, -1 is a failed poll.
    EXPECT_EQ(COM_TcpReadable(s), -1);
    char buf[4];
    uint32_t got = 99;
    // Unlike the closed peer above, an unusable handle gives a nonzero code, and the count is
    // still reset to 0.
    EXPECT_EQ(COM_TcpReceive(s, buf, sizeof buf, &got), 1460);
    EXPECT_EQ(got, 0u);
}

TEST(Sockets, SmallHelpers) {
    EXPECT_EQ(COM_IsSocket(0), 0);
    EXPECT_EQ(COM_IsSocket(INVALID_SOCKET), 0);
    // The test opened no socket 7, yet the answer is 1: the function judges the value, not whether
    // the handle is open. Only 0 and INVALID_SOCKET are turned down here.
    EXPECT_EQ(COM_IsSocket(7), 1);
    EXPECT_EQ(COM_TcpPurge(7), 0);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(COM_SetNonBlocking(s, 1), 0);
    EXPECT_EQ(COM_SetNonBlocking(s, 0), 0);
    closesocket(s);
    // The handle is closed by now, so the mode change has to report failure.
    EXPECT_EQ(COM_SetNonBlocking(s, 1), -1);
}

TEST(Sockets, UdpBindAndExchangeOnLoopback) {
    const SOCKET a = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const SOCKET b = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // Port 0 lets the system choose, so parallel runs don't collide. The second socket is bound to
    // every local address, which includes the loopback address used below.
    ASSERT_EQ(COM_BindUdp(a, "127.0.0.1", 0), 1);
    ASSERT_EQ(COM_BindUdpAny(b, 0), 1);
    int reuse = 0;
    int len = sizeof reuse;
    getsockopt(a, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &len);
    // The test never sets this option itself, so the bind helper must have turned it on.
    EXPECT_EQ(reuse, 1);
    const sockaddr_in to = Loopback(PortOf(b));
    ASSERT_EQ(sendto(a, "FIND", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 4);
    WSAPOLLFD p{b, POLLIN, 0};
    // Limits the wait to 2 s; without it a lost datagram would leave recvfrom blocked.
    ASSERT_EQ(WSAPoll(&p, 1, 2000), 1);
    // Zero-filled, because the datagram carries four bytes and no terminator, while the comparison
    // needs a C string.
    char buf[16] = {};
    EXPECT_EQ(recvfrom(b, buf, sizeof buf, 0, nullptr, nullptr), 4);
    EXPECT_STREQ(buf, "FIND");
    closesocket(a);
    closesocket(b);
}

TEST(Sockets, UdpRefusals) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_EQ(COM_BindUdp(INVALID_SOCKET, "127.0.0.1", 0), 0);
    // The socket is valid from here on where s is passed, so the refusal must come from the other
    // argument: a null address here, null data and a zero length further down.
    EXPECT_EQ(COM_BindUdp(s, nullptr, 0), 0);
    EXPECT_EQ(COM_BindUdpAny(INVALID_SOCKET, 0), 0);
    EXPECT_EQ(COM_SetBroadcast(INVALID_SOCKET, 1), 0);
    // Refused before anything is sent: no broadcast leaves this machine.
    EXPECT_EQ(COM_SendBroadcast(INVALID_SOCKET, "x", 1, 9), 0);
    EXPECT_EQ(COM_SendBroadcast(s, nullptr, 1, 9), 0);
    EXPECT_EQ(COM_SendBroadcast(s, "x", 0, 9), 0);
    closesocket(s);
}

TEST(Sockets, BroadcastOptionIsSetAndCleared) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // Set, cleared, then set again with 5, which must read back as 1: what counts is zero or
    // nonzero.
    for (int on : {1, 0, 5}) {
        ASSERT_EQ(COM_SetBroadcast(s, on), 1);
        int value = -1;
        int len = sizeof value;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&value), &len), 0);
        EXPECT_EQ(value, on != 0 ? 1 : 0);
    }
    closesocket(s);
}

TEST(Sockets, LocalAddressesAreDottedTexts) {
    EXPECT_EQ(COM_GetLocalAddress(-1), nullptr);
    int n = 0;
    // Walks the indices until the null that ends the list. The limit of 32 catches a list without
    // an end, and a machine with no address to report passes with n at 0.
    for (; n < 32; ++n) {
        const char* text = COM_GetLocalAddress(n);
        if (text == nullptr) break;
        // inet_addr returns INADDR_NONE for text it can't read as an address.
        EXPECT_NE(inet_addr(text), INADDR_NONE) << text;
        EXPECT_STRNE(text, "127.0.0.1");
    }
    EXPECT_LT(n, 32);
}

TEST(Sockets, ParseIp) {
    const struct {
        const wchar_t* text;
        int ok;
        uint32_t address;
    } cases[] = {
        {L"192.168.1.20", 1, 0xc0a80114u},
        {L"10.0.0.1", 1, 0x0a000001u},
        {L"255.255.255.255", 1, 0xffffffffu},
        {L"1.2.3.4:1000", 1, 0x01020304u},
        {L"010.0.0.1", 1, 0x0a000001u},
        {L"192.168.1", 0, 0},
        {L"192.168.300.1", 0, 0},
        {L"192.168..1", 0, 0},
        {L".1.2.3", 0, 0},
        {L"", 0, 0},
        {L"99999999999999999999.1.1.1", 0, 0},
        {nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t address = 0xdeadbeef;
        // The failure message needs the null check as well, since a null wide string can't be
        // streamed.
        EXPECT_EQ(COM_ParseIp(c.text, &address), c.ok) << (c.text ? c.text : L"(null)");
        if (c.ok) {
            EXPECT_EQ(address, c.address);
        }
    }
}

TEST(Sockets, FormatIp) {
    wchar_t text[16];
    EXPECT_EQ(COM_FormatIp(0x0a000001u, text), 1);
    EXPECT_STREQ(text, L"10.0.0.1");
    EXPECT_EQ(COM_FormatIp(0xffffffffu, text), 1);
    EXPECT_STREQ(text, L"255.255.255.255");
    EXPECT_EQ(COM_FormatIp(1, nullptr), 0);
}

TEST(Sockets, NormalizeAndCompareIp) {
    EXPECT_STREQ(COM_NormalizeIp("10.0.0.1"), "10.0.0.1");
    // In the short form the last number fills the remaining bytes, so "10.1" means 10.0.0.1.
    EXPECT_STREQ(COM_NormalizeIp("10.1"), "10.0.0.1");
    // Unreadable text turns into the all-ones address, so this result can't be told from a genuine
    // 255.255.255.255.
    EXPECT_STREQ(COM_NormalizeIp("nonsense"), "255.255.255.255");
    const struct {
        const char *a, *b;
        int result;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1", 0},
        {"10.0.0.1", "10.0.0.2", -1},
        // The last octet weighs most.
        {"9.0.0.2", "10.0.0.1", 1},
        {"10.0.0.1", "9.0.0.2", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(COM_CompareIp(c.a, c.b), c.result) << c.a << " " << c.b;
}

// A one-connection server on loopback that answers each request as told.
struct ReplyServer {
    // Already listening when the constructor body starts the thread, so a client can connect
    // before the thread reaches accept.
    LoopbackPort listener{true};
    // Written by the server thread without a lock; read it only after joining the thread.
    std::string received;
    std::thread thread;
    // A null reply means stay silent. The thread keeps the bare pointer, so the text must outlive
    // it; the tests pass string literals.
    explicit ReplyServer(const char* reply) {
        thread = std::thread([this, reply] {
            // Waits without limit for a client. A test that never connects would hang in the
            // destructor's join.
            const SOCKET c = accept(listener.s, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;
            char buf[256];
            WSAPOLLFD p{c, POLLIN, 0};
            if (WSAPoll(&p, 1, 2000) == 1) {
                const int n = recv(c, buf, sizeof buf, 0);
                if (n > 0) received.assign(buf, n);
            }
            // The length comes from strlen, so no terminator goes over the wire and the client has
            // to add its own.
            if (reply != nullptr) send(c, reply, static_cast<int>(std::strlen(reply)), 0);
            // Stay until the client has gone.
            WSAPoll(&p, 1, 3000);
            closesocket(c);
        });
    }
    ~ReplyServer() {
        // Tests may have joined already, hence the check. Destroying a thread that is still
        // joinable would terminate the program.
        if (thread.joinable()) thread.join();
    }
};

TEST(Sockets, RequestOnceGetsTheReply) {
    ReplyServer server("PONG and more");
    // Room for four characters and the terminator, so "PONG and more" must be cut to "PONG".
    char reply[5];
    EXPECT_EQ(COM_RequestOnce("127.0.0.1", server.listener.port, "PING", reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "PONG");
    // Joining first makes the thread's write to received complete and visible here.
    server.thread.join();
    EXPECT_EQ(server.received, "PING");
}

TEST(Sockets, RequestOnceWithoutReplyBuffer) {
    ReplyServer server(nullptr);
    // With no reply buffer the call succeeds although the server answers nothing.
    EXPECT_EQ(COM_RequestOnce("127.0.0.1", server.listener.port, "NOTE", nullptr, 0), 0);
    server.thread.join();
    EXPECT_EQ(server.received, "NOTE");
}

TEST(Sockets, RequestOnceFailures) {
    LoopbackPort closed(false);
    char reply[8];
    // A refused connection and a null host share one result code.
    EXPECT_EQ(COM_RequestOnce("127.0.0.1", closed.port, "X", reply, sizeof reply), -33);
    EXPECT_EQ(COM_RequestOnce(nullptr, closed.port, "X", reply, sizeof reply), -33);
}

TEST(Sockets, RequestOnceWithoutAnswerTimesOut) {
    ReplyServer server(nullptr);
    // Filled beforehand, to show that a call without an answer leaves an empty string and not old
    // content.
    char reply[8] = "junk";
    EXPECT_EQ(COM_RequestOnce("127.0.0.1", server.listener.port, "ASK", reply, sizeof reply), -39);
    EXPECT_STREQ(reply, "");
}

TEST(Sockets, Resolve) {
    char out[32];
    EXPECT_EQ(COM_Resolve("127.0.0.1", out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.1");
    EXPECT_EQ(COM_Resolve("localhost", out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.1");
    char tiny[4];
    // The text is cut to three characters and a terminator, and the result is still 0: truncation
    // isn't reported.
    EXPECT_EQ(COM_Resolve("127.0.0.1", tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "127");
    EXPECT_EQ(COM_Resolve(nullptr, out, sizeof out), -7);
    EXPECT_EQ(COM_Resolve("", out, sizeof out), -7);
}

TEST(Sockets, InetChecksum) {
    // The example of RFC 1071: words 0001 f203 f4f5 f6f7 sum to ddf2, so the
    // checksum bytes on the wire are 22 0d.
    const uint8_t example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    const uint16_t sum = COM_InetChecksum(example, sizeof example);
    uint8_t wire[2];
    // Copied as raw bytes, because the returned value is meant to be stored in a packet as it lies
    // in memory, without swapping.
    std::memcpy(wire, &sum, 2);
    EXPECT_EQ(wire[0], 0x22);
    EXPECT_EQ(wire[1], 0x0d);
    // A message with its checksum in place sums to zero, odd lengths too.
    for (int len : {8, 9, 44, 45}) {
        std::vector<uint8_t> m(static_cast<size_t>(len));
        // A varied pattern cut to one byte: index 7 gives 7 * 37 + 11 = 270, stored as 14.
        for (int i = 0; i < len; ++i) m[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 11);
        // The checksum field must be zero while the sum is formed; its two bytes are filled in
        // afterwards.
        m[2] = m[3] = 0;
        const uint16_t c = COM_InetChecksum(m.data(), len);
        std::memcpy(&m[2], &c, 2);
        EXPECT_EQ(COM_InetChecksum(m.data(), len), 0) << len;
    }
    // An empty sum is 0 and its complement 0xffff. Null is accepted with length 0.
    EXPECT_EQ(COM_InetChecksum(nullptr, 0), 0xffff);
}

std::vector<uint8_t> EchoPacket(int ipHeaderBytes, uint8_t type, uint16_t id, uint16_t seq, uint32_t tick,
                                size_t icmpBytes) {
    // Built with all 44 ICMP bytes first and cut at the end, so the field writes below stay inside
    // the buffer even for a wanted size of 0.
    std::vector<uint8_t> p(static_cast<size_t>(ipHeaderBytes) + 44, 0);
    // IP version 4 in the high half, header length in 32-bit words in the low half: 20 bytes give
    // 0x45, 24 give 0x46.
    if (ipHeaderBytes > 0) p[0] = static_cast<uint8_t>(0x40 | (ipHeaderBytes / 4));
    uint8_t* icmp = p.data() + ipHeaderBytes;
    icmp[0] = type;
    icmp[4] = static_cast<uint8_t>(id);
    icmp[5] = static_cast<uint8_t>(id >> 8);
    icmp[6] = static_cast<uint8_t>(seq);
    icmp[7] = static_cast<uint8_t>(seq >> 8);
    // Low byte first, so 0x11223344 is stored as 44 33 22 11 in bytes 8 to 11.
    for (int i = 0; i < 4; ++i) icmp[8 + i] = static_cast<uint8_t>(tick >> (8 * i));
    p.resize(static_cast<size_t>(ipHeaderBytes) + icmpBytes);
    return p;
}

TEST(Sockets, DecodeEchoReply) {
    // Raw replies are matched by the low 16 bits of the process id, so the packets must carry the
    // id of this very process.
    const uint16_t me = static_cast<uint16_t>(GetCurrentProcessId() & 0xffff);
    const uint16_t other = static_cast<uint16_t>(me + 1);
    // The codes follow the cause: -16 too short, -17 wrong type, -18 foreign id. Eight header
    // bytes and a four-byte stamp make 12 the minimum, so 10 and 11 fail. The datagram kind
    // accepts a foreign id.
    const struct {
        const char* name;
        std::vector<uint8_t> packet;
        int kind;
        int result;
    } cases[] = {
        {"raw reply", EchoPacket(20, 0, me, 3, 0x11223344, 44), COM_ECHO_RAW, 0},
        {"raw reply with options", EchoPacket(24, 0, me, 3, 0x11223344, 44), COM_ECHO_RAW, 0},
        {"raw too short", EchoPacket(20, 0, me, 3, 1, 7), COM_ECHO_RAW, -16},
        {"raw without stamp", EchoPacket(20, 0, me, 3, 1, 10), COM_ECHO_RAW, -16},
        {"raw header only", EchoPacket(20, 0, me, 3, 1, 0), COM_ECHO_RAW, -16},
        {"raw request", EchoPacket(20, 8, me, 3, 1, 44), COM_ECHO_RAW, -17},
        {"raw foreign", EchoPacket(20, 0, other, 3, 1, 44), COM_ECHO_RAW, -18},
        {"dgram reply", EchoPacket(0, 0, other, 3, 0x11223344, 44), COM_ECHO_DGRAM, 0},
        {"dgram too short", EchoPacket(0, 0, other, 3, 1, 7), COM_ECHO_DGRAM, -16},
        {"dgram without stamp", EchoPacket(0, 0, other, 3, 1, 11), COM_ECHO_DGRAM, -16},
        {"dgram unreachable", EchoPacket(0, 3, other, 3, 1, 44), COM_ECHO_DGRAM, -17},
    };
    for (const auto& c : cases) {
        // An exact-size copy, so any read past the end is caught.
        std::vector<uint8_t> exact(c.packet);
        exact.shrink_to_fit();
        EchoReply facts{};
        EXPECT_EQ(COM_DecodeEchoReply(exact.data(), static_cast<int>(exact.size()), &facts, c.kind), c.result)
            << c.name;
        if (c.result == 0) {
            EXPECT_EQ(facts.seq, 3);
            EXPECT_EQ(facts.sentTick, 0x11223344u);
            EXPECT_EQ(facts.length, static_cast<int>(exact.size()));
            // 44 bytes less the 8-byte header and the 4-byte stamp leave 32. The length checked
            // above counts the IP header too, so with options it is 68.
            EXPECT_EQ(facts.dataLength, 32);
        }
    }
}

TEST(Sockets, DecodeEchoReplyRefusesImpossibleHeaders) {
    // The low half counts 32-bit words: 0, 1 and 4 claim less than the 20-byte minimum, while 15
    // claims 60 bytes in a 28-byte packet.
    for (uint8_t first : {0x40, 0x41, 0x44, 0x4f, 0x00, 0xff}) {
        std::vector<uint8_t> p(28, 0);
        p[0] = first;
        EXPECT_EQ(COM_DecodeEchoReply(p.data(), static_cast<int>(p.size()), nullptr, COM_ECHO_RAW), -16) << int(first);
    }
    EXPECT_EQ(COM_DecodeEchoReply(nullptr, 64, nullptr, COM_ECHO_RAW), -16);
    // Claims a 20-byte header in a single byte, so the length has to be checked before anything
    // further is read.
    const uint8_t one = 0x45;
    EXPECT_EQ(COM_DecodeEchoReply(&one, 1, nullptr, COM_ECHO_RAW), -16);
    EXPECT_EQ(COM_DecodeEchoReply(&one, 0, nullptr, COM_ECHO_DGRAM), -16);
    EXPECT_EQ(COM_DecodeEchoReply(&one, -5, nullptr, COM_ECHO_DGRAM), -16);
}

TEST(Sockets, PingLoopback) {
    std::FILE* report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    double ratio = -1;
    const int rc = COM_Ping("127.0.0.1", &ratio, report);
    // Whether an ICMP socket may be opened depends on the system and its rights, so this code
    // skips the test instead of failing it. The file is closed first because the skip returns.
    if (rc == -3) {
        std::fclose(report);
        GTEST_SKIP() << "unavailable here: no ICMP socket permitted here: " << COM_ErrorText(rc);
    }
    ASSERT_EQ(rc, 0) << COM_ErrorText(rc);
    EXPECT_GT(ratio, 0.0);
    EXPECT_LE(ratio, 1.0);
    // Needed between writing and reading on the same stream.
    std::rewind(report);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, report)) > 0) text.append(buf, n);
    std::fclose(report);
    // Searching backwards from position 0 can match only at the start. The 44 bytes sent are the
    // 32 data bytes reported below plus 12 bytes of header and stamp.
    EXPECT_EQ(text.rfind("PING on 127.0.0.1 (sent 44 bytes):", 0), 0u) << text;
    EXPECT_NE(text.find("from 127.0.0.1 [127.0.0.1], 32 byte(s), "), std::string::npos) << text;
    EXPECT_NE(text.find("\n>>> result "), std::string::npos) << text;
}

TEST(Sockets, PingWithoutHost) {
    double ratio = -1;
    const int rc = COM_Ping(nullptr, &ratio, nullptr);
    // The socket error can come even with a null host, so it has to be ruled out before the host
    // error is checked.
    if (rc == -3) GTEST_SKIP() << "unavailable here: no ICMP socket permitted here";
    EXPECT_EQ(rc, -7);
    EXPECT_EQ(ratio, 0.0);
}

TEST(Sockets, ErrorTexts) {
    // Zero and positive codes count as no error; a negative code without a text of its own is
    // shown with its number.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "no error"},          {5, "no error"},          {-1, "not enough memory"},
        {-3, "socket creation failed"}, {-7, "unknown host"}, {-16, "damaged header"},
        {-17, "not an echo reply"}, {-18, "foreign packet"}, {-99, "unknown error -99"},
    };
    for (const auto& c : cases) EXPECT_STREQ(COM_ErrorText(c.code), c.text);
    // The texts live in five buffers used in turn: the next four calls give other pointers, the
    // fifth gives this one again and overwrites it. A caller may therefore hold a text across four
    // further calls, no more.
    const char* first = COM_ErrorText(-1);
    for (int i = 0; i < 4; ++i) EXPECT_NE(COM_ErrorText(-2), first);
    EXPECT_EQ(COM_ErrorText(-3), first);
    EXPECT_STREQ(first, "socket creation failed");
}

}  // namespace
