// The simulated test chamber: framed commands and replies with bit 7 and
// the check byte on its serial line, bare ones on its network port, the
// chamber following its set point.
#include <string>

#include <gtest/gtest.h>

#include "sim/hash/hash_models.h"
#include "sim/meters/ctst40_model.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

// Drives the simulated chamber through both of its interfaces, framed on the serial line and bare
// over TCP. On the serial line, CtsT40Frame builds the commands as well as the expected replies,
// so its bytes are checked first against a frame written out by hand.
TEST(CtsT40, FramedCommandsOnItsSerialLine) {
    EXPECT_EQ(test::Hex(CtsT40Frame("S")), "02 81 D3 D2 03");  // 81 ^ 53 = D2
    DollarSim sim(CtsT40Model());
    sim.UseManualClock();
    ASSERT_TRUE(sim.Start());
    test::PortTalk port(sim);
    ASSERT_TRUE(port.ok());
    auto send = [&](const std::string& bytes) {
        const size_t before = sim.KeyCount();
        port.Write(bytes);
        // Waits for bytes instead of commands, so that it also works for a frame the chamber
        // refuses to answer.
        EXPECT_TRUE(sim.WaitForKeys(before + bytes.size()));
        return port.Drain();
    };
    auto say = [&](const std::string& cmd) { return send(CtsT40Frame(cmd)); };
    EXPECT_EQ(say("C"), CtsT40Frame("CCTS;V2.31;T-40/50;40123"));
    EXPECT_EQ(say("S"), CtsT40Frame("S000000000"));
    EXPECT_EQ(say("s1 1"), CtsT40Frame("s1"));
    EXPECT_EQ(say("a0 040.0"), CtsT40Frame("a"));
    // The chamber is running since s1 1, and both temperatures read 040.0 without any step of the
    // manual clock.
    EXPECT_EQ(say("A0"), CtsT40Frame("A0 040.0 040.0"));
    sim.Set("error", 42);
    EXPECT_EQ(say("S"), CtsT40Frame("S1100000042"));
    EXPECT_EQ(say("s3 0"), CtsT40Frame("s3"));
    EXPECT_EQ(sim.Get("paused"), 1);
    sim.Set("bad_checks", 1);
    EXPECT_NE(say("C"), CtsT40Frame("CCTS;V2.31;T-40/50;40123"));
    std::string bad = CtsT40Frame("C");
    // The check byte is the last but one, before the closing 03; one flipped bit is enough for the
    // frame to get no reply.
    bad[bad.size() - 2] ^= 1;
    EXPECT_EQ(send(bad), "");
}

TEST(CtsT40, BareCommandsOnItsNetworkPort) {
    HashSim sim(CtsT40Model());
    ASSERT_TRUE(sim.Start());
    ASSERT_TRUE(sim.ServeTcp("127.0.0.1", 0));
    // Port 0 lets the system choose a free port, which tcpPort then reports. Bare replies have no
    // end mark, so each is read by its exact length.
    test::PortTalk talk(test::ConnectTcp("127.0.0.1", sim.tcpPort()), '\0');
    ASSERT_TRUE(talk.ok());
    talk.Write("A0");
    EXPECT_EQ(talk.Read(14), "A0 023.5 025.0");
    talk.Write("s1 1");
    EXPECT_EQ(talk.Read(2), "s1");
    talk.Write("S");
    EXPECT_EQ(talk.Read(10), "S100000000");
}

}  // namespace
}  // namespace vsim::meters
