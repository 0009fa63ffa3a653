// The stand-alone simulator's network units on their drivers' fixed ports,
// started as the README starts them, inside a network of the test's own:
// two modules started the same way take two loopback addresses at port
// 10001, the YL9160 its port 1004, and each answers at the IP it printed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/netmod/private_net.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/tool_talk.h"

namespace {

using vsim::test::Tool;

TEST(VeltarSimNetwork, UnitsStartedAlikeTakeTheirOwnAddressAtTheFixedPort) {
    std::string why;
    if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
    const struct {
        const char* model;
        const char* line;
        const char* enter;
    } expected[] = {
        {"NVDA7000", "NVDA7000 on 127.0.0.1 port 10001 (",
         "on the device's \"Communication\" page choose \"Ethernet\" and enter IP 127.0.0.1 (port 10001)"},
        {"NVDA7000", "NVDA7000 on 127.0.0.2 port 10001 (",
         "on the device's \"Communication\" page choose \"Ethernet\" and enter IP 127.0.0.2 (port 10001)"},
        {"YL9160", "YL9160 on 127.0.0.1 port 1004 (",
         "on the device's \"Communication\" page enter IP 127.0.0.1 (port 1004)"},
    };
    // One after the other, as a user starts them: each has its place before the next starts.
    std::vector<std::unique_ptr<Tool>> tools;
    for (const auto& e : expected) {
        tools.push_back(std::make_unique<Tool>(std::vector<std::string>{e.model}));
        const std::string line = tools.back()->Line();
        EXPECT_EQ(line.rfind(e.line, 0), 0u) << line;
        EXPECT_EQ(tools.back()->Line(), e.enter);
    }
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(address);
        const int fd = vsim::test::ConnectTcp(address, 10001);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(vsim::test::AskFrameA(vsim::test::SocketLink(fd), 0x0000).substr(0, 5), "NVDA7");
        close(fd);
    }
    const int fd = vsim::test::ConnectTcp("127.0.0.1", 1004);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    for (const auto& t : tools) EXPECT_EQ(t->Stop(), 0);
}

}  // namespace
