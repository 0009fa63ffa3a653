// The simulated LC system controller: its messages as the station's port
// gets them, several in one datagram, and the acknowledgements it takes
// back on its own port, there on the fixed ports inside a network of the
// test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/meters/lc7080_sim.h"
#include "sim/own_network.h"

namespace vsim::meters {
namespace {

// The station's end: a plain UDP socket.
struct Station {
    // Stays -1 if socket() fails; bind then fails too, so port keeps its 0. The struct owns this
    // descriptor and closes it in the destructor, so a copy would close it twice.
    int fd = -1;
    // In host byte order. It is 0 until the bind has succeeded, so a test checks it before relying
    // on the station.
    uint16_t port = 0;
    explicit Station(uint16_t want = 0) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(want);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        // With want 0 the kernel picks a free port, which only getsockname can tell; with a fixed
        // want it gives the same number back.
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Station() { close(fd); }
    // The next datagram and the port it came from ("" when none in 2 s).
    std::string Take(uint16_t* from = nullptr) {
        // One call takes one datagram, however many messages it holds. An empty datagram also
        // comes back as "", so it can't be told from a timeout.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return "";
        char buf[2048];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (from) *from = ntohs(a.sin_port);
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }
    void SendTo(uint16_t to, const std::string& bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
};

TEST(Lc7080Messages, TextAndParsingOfBackToBackMessages) {
    EXPECT_EQ(Lc7080Text({506, 1, 0, 1}), "@506,1,0,1/");
    EXPECT_EQ(Lc7080Text({504, 0, 10, -3}), "@504,0,10,-3/");
    // Nothing separates two messages but the "/" that ends the first and the "@" that opens the
    // next.
    EXPECT_EQ(Lc7080Parse("@506,1,0,1/@506,1,1,3/"),
              (std::vector<Lc7080Message>{{506, 1, 0, 1}, {506, 1, 1, 3}}));
    // Three pieces are dropped and only the middle message is kept: "xx" stands before any "@",
    // "@1,2/" has two fields instead of four, and "@7,0,0," never reaches its "/".
    EXPECT_EQ(Lc7080Parse("xx@1,2/@505,0,0,1/@7,0,0,"), (std::vector<Lc7080Message>{{505, 0, 0, 1}}));
}

TEST(Lc7080Controller, SendsItsEventsAndKeepsTheAcknowledgements) {
    Station station;
    ASSERT_NE(station.port, 0);
    Lc7080Sim c;
    // Port 0 lets the controller take any free port, so the test asks ownPort() for it afterwards.
    ASSERT_TRUE(c.Start("127.0.0.1", station.port, "127.0.0.1", 0));
    // Two messages in one call must leave as one datagram, which the single Take below shows.
    c.Send({{506, 0, 0, 1}, {506, 0, 1, 3}});
    uint16_t from = 0;
    EXPECT_EQ(station.Take(&from), "@506,0,0,1/@506,0,1,3/");
    EXPECT_EQ(from, c.ownPort());
    c.RunStart();
    EXPECT_EQ(station.Take(), "@504,0,10,1/");
    c.Tube(0);
    EXPECT_EQ(station.Take(), "@506,0,1,0/");
    station.SendTo(c.ownPort(), "@506,1,0,1/@506,1,1,3/");
    // The datagram has to be in before Received()[0] is read, so this is an ASSERT: on a timeout
    // the test ends here instead of indexing an empty list.
    ASSERT_TRUE(c.WaitForDatagrams(1));
    EXPECT_EQ(c.Received()[0].bytes, "@506,1,0,1/@506,1,1,3/");
    EXPECT_EQ(c.Received()[0].fromPort, station.port);
    // One datagram yields two acknowledgements. Their second field is 1 where the events sent
    // above had 0.
    EXPECT_EQ(c.Acknowledged(), (std::vector<Lc7080Message>{{506, 1, 0, 1}, {506, 1, 1, 3}}));
    // Counts datagrams, not messages: Send, RunStart and Tube made three, carrying four messages
    // between them.
    EXPECT_EQ(c.Sent().size(), 3u);
}

TEST(Lc7080Controller, OnTheFixedPortsInANetworkOfItsOwn) {
    // The body reports by number instead of by EXPECT: 0 is success, and 1 to 5 name the step that
    // failed.
    const int r = RunInOwnNetwork([] {
        Station station(Lc7080Sim::kStationPort);
        if (station.port != Lc7080Sim::kStationPort) return 1;
        Lc7080Sim c;
        if (!c.Start()) return 2;
        c.Recycle(true);
        uint16_t from = 0;
        if (station.Take(&from) != "@505,0,0,1/" || from != Lc7080Sim::kOwnPort) return 3;
        station.SendTo(Lc7080Sim::kOwnPort, "@505,1,0,1/");
        if (!c.WaitForDatagrams(1)) return 4;
        return c.Acknowledged() == std::vector<Lc7080Message>{{505, 1, 0, 1}} ? 0 : 5;
    });
    if (r == kNoOwnNetwork) GTEST_SKIP() << "unavailable here: no network namespace can be made here";
    EXPECT_EQ(r, 0);
}

}  // namespace
}  // namespace vsim::meters
