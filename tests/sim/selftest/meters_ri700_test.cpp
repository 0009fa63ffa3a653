// The simulated RI-700II detector: "/" commands ended by CR, replies that
// repeat the query with "t" and the value, "OK_" for settings, CR LF ends,
// on its serial line and behind the network module.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/hash/hash_models.h"
#include "sim/meters/ri700_model.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

class Ri700 : public ::testing::Test {
protected:
    Ri700() : sim(Ri700Model()) {}
    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        port = std::make_unique<test::PortTalk>(sim);
        ASSERT_TRUE(port->ok());
    }
    // The reply line to a command, with its CR LF.
    std::string Ask(const std::string& command) {
        const size_t before = sim.CommandCount();
        port->Write(command + "\r");
        EXPECT_TRUE(sim.WaitForCommands(before + 1));
        return port->Drain();
    }
    DollarSim sim;
    std::unique_ptr<test::PortTalk> port;
};

TEST_F(Ri700, QueriesSettingsAndTheirReplies) {
    struct Case {
        const char* command;
        const char* reply;
    };
    const Case cases[] = {
        {"/is?", "is?t12345\r\n"},   {"/dtid?", "dtid?tRI700II1.2345\r\n"},
        {"/t?", "t?t0\r\n"},         {"/t1", "OK_t1\r\n"},
        {"/t?", "t?t1\r\n"},         {"/a1", "OK_a1\r\n"},
        {"/a?", "a?t1\r\n"},         {"/p?", "p?t1\r\n"},
        {"/p0", "OK_p0\r\n"},        {"/p?", "p?t0\r\n"},
        {"/p7", "OK_p1\r\n"},        {"/es?", "es?t0\r\n"},
        {"/zs", "OK_zs\r\n"},        {"/is?", "is?t0\r\n"},
        {"/t5", "ERR\r\n"},          {"/xx", "ERR\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(c.command), c.reply) << c.command;
    sim.Set("signal_mv", -0.5);
    sim.Set("zero_mv", 0);
    sim.Set("error", 2);
    EXPECT_EQ(Ask("/is?"), "is?t-500\r\n");
    EXPECT_EQ(Ask("/es?"), "es?t2\r\n");
}

TEST_F(Ri700, AnOlderUnitLeavesTheIdentityUnanswered) {
    sim.SetText("dtid", "");
    EXPECT_EQ(Ask("/dtid?"), "");
    EXPECT_EQ(Ask("/is?"), "is?t12345\r\n");
}

TEST(Ri700Tcp, TheSameUnitBehindTheNetworkModule) {
    HashSim sim(Ri700Model());
    ASSERT_TRUE(sim.Start());
    ASSERT_TRUE(sim.ServeTcp("127.0.0.1", 0));
    test::PortTalk talk(test::ConnectTcp("127.0.0.1", sim.tcpPort()), '\n');
    ASSERT_TRUE(talk.ok());
    talk.Write("/is?\r");
    EXPECT_EQ(talk.Line(), "is?t12345\r\n");
}

}  // namespace
}  // namespace vsim::meters
