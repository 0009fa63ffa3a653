// The talking-only unit: bytes now and on a schedule, on a pty and over a
// loopback connection, and a record of what the listener wrote back.
#include "sim/unit/talker_sim.h"

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

TEST(TalkerSim, SendsNowAndOnScheduleOnAPty) {
    TalkerSim line;
    ASSERT_TRUE(line.Start());
    test::PortTalk port(line, DollarLine{38400});
    ASSERT_TRUE(port.ok());
    // The length is given because a string built from the bare literal would end at the zero byte;
    // zero and 0xFF must both cross the pty unchanged.
    line.Send(std::string("AB\0\xFF", 4));
    EXPECT_EQ(port.Read(4), std::string("AB\0\xFF", 4));
    line.SendEvery("xy", 5, 20);
    std::string want;
    for (int i = 0; i < 20; ++i) want += "xy";
    EXPECT_EQ(port.Read(40), want);
    // The count runs from the start: 4 bytes sent at once plus 20 times 2 scheduled.
    EXPECT_TRUE(line.WaitSent(44));
    EXPECT_EQ(port.Collect(50), "");
    EXPECT_EQ(line.Received(), "");
    port.Write("?");
    EXPECT_TRUE(line.WaitIdle());
    // The unit may record the byte a little later, so this polls, and stops at the first byte.
    for (int i = 0; i < 100 && line.Received().empty(); ++i) port.Collect(5);
    EXPECT_EQ(line.Received(), "?");
}

TEST(TalkerTcpSim, SendsToTheConnectionAndKeepsWhatCameBack) {
    TalkerTcpSim unit;
    ASSERT_TRUE(unit.Start("127.0.0.1", 0));
    // Scheduled before anyone connects, yet all 50 times 3 bytes must reach the later connection,
    // the first ones included.
    unit.SendEvery("123", 2, 50);
    test::TcpTalk talk(unit.address(), unit.port());
    ASSERT_TRUE(talk.ok());
    const std::string got = talk.Read(150);
    ASSERT_EQ(got.size(), 150u);
    for (size_t i = 0; i < got.size(); i += 3) EXPECT_EQ(got.substr(i, 3), "123");
    EXPECT_TRUE(unit.WaitSent(150));
    EXPECT_EQ(unit.Received(), "");
    ASSERT_TRUE(talk.Write("w"));
    for (int i = 0; i < 200 && unit.Received().empty(); ++i) talk.Collect(5);
    EXPECT_EQ(unit.Received(), "w");
}

}  // namespace
}  // namespace vsim
