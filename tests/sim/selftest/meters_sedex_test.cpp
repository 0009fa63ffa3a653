// The simulated light-scattering detector: commands that end with "A" and
// replies without an end, the settings each query gives back as its set
// command left them, and the 12-byte data packets with their counter, sign,
// magnitude and the temperature and pressure in turn.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/hash/hash_models.h"
#include "sim/meters/sedex_model.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"

namespace vsim::meters {
namespace {

using test::Hex;

class Sedex : public test::InstrumentTest {
protected:
    Sedex() : InstrumentTest(SedexModel()) {}
    // The command's reply of `n` bytes ("" for a command that gets none).
    std::string Say(const std::string& command, size_t n) {
        const size_t before = sim.CommandCount();
        port.Write(command);
        if (n == 0) {
            EXPECT_TRUE(sim.WaitForCommands(before + 1));
            sim.AdvanceClock(0);
            return port.Drain();
        }
        return port.Read(n);
    }
};

TEST_F(Sedex, QueriesAnswerWhatTheSetCommandsLeft) {
    struct Case {
        const char* set;  // sent first, no reply
        const char* query;
        const char* reply;
    };
    const Case cases[] = {
        {"", "ID?A", "ID100LT SX24-000123     "},
        {"", "VER?A", "VER0424123"},
        {"", "PWD?A", "PWDM"},
        {"PWDGA", "PWD?A", "PWDD"},
        {"PWDEA", "PWD?A", "PWDM"},
        {"F00500A", "F?A", "F00500"},
        {"TO042A", "TO?A", "TO042"},
        {"O1-005A", "O1?A", "O1-005"},
        {"O10012A", "O1?A", "O10012"},
        {"G07A", "G?A", "G07"},
        {"GDYA", "G?A", "GDY"},
        {"LOFFA", "L?A", "LOFF"},
        {"LONA", "L?A", "LON"},
        {"VCLOSEA", "V?A", "VCLOSED"},
        {"VOPENA", "V?A", "VOPEN"},
        {"", "LLT?A", "01234H"},
        {"", "SLT?A", "S005678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.query);
        if (*c.set) {
            EXPECT_EQ(Say(c.set, 0), "");
        }
        EXPECT_EQ(Say(c.query, std::string(c.reply).size()), c.reply);
    }
    EXPECT_EQ(Say("XYZA", 0), "");  // unknown: no answer
    EXPECT_EQ(Say("ZA", 0), "");
    EXPECT_EQ(Say("EA", 0), "");
    EXPECT_EQ(sim.Get("autozeros"), 1);
    EXPECT_EQ(sim.Get("exits"), 1);
}

TEST_F(Sedex, WakingTakesItsTimeThroughInit) {
    sim.Set("wake_ms", 3000);
    Say("PWDGA", 0);
    Say("PWDEA", 0);
    EXPECT_EQ(Say("PWD?A", 4), "PWDI");
    sim.AdvanceClock(3000);
    EXPECT_EQ(Say("PWD?A", 4), "PWDM");
}

TEST_F(Sedex, StreamsTwelveBytePacketsTenASecondWhileSubscribed) {
    EXPECT_EQ(SedexPacket(0x0064, -1.0, 'T', 42), std::string("S\x00\x64-\x00\x00\x01\xD0T042", 12));
    sim.Set("signal_mv", -1.0);
    sim.Set("temperature", 42);
    sim.Set("pressure", 3.5);
    sim.Set("counter", 100);
    Say("STP3A", 0);
    sim.AdvanceClock(200);
    const std::string two = port.Read(24);
    EXPECT_EQ(Hex(two), "53 00 64 2D 00 00 01 D0 54 30 34 32 53 00 C8 2D 00 00 01 D0 50 30 33 35");
    // A query in the middle of the stream is answered between packets.
    port.Write("F?A");
    sim.AdvanceClock(100);
    const std::string mixed = port.Read(18);
    EXPECT_NE(mixed.find("F05000"), std::string::npos) << Hex(mixed);
    // The counter wraps at 65536.
    sim.Set("counter", 65500);
    sim.AdvanceClock(100);
    EXPECT_EQ(Hex(port.Read(3)), "53 FF DC");
    port.Read(9);
    sim.AdvanceClock(100);
    EXPECT_EQ(Hex(port.Read(3)), "53 00 40");  // 65500 + 100 - 65536
    port.Read(9);
    sim.Set("junk_bytes", 2);
    sim.Set("short_packets", 1);
    sim.AdvanceClock(100);
    EXPECT_EQ(port.Read(13).size(), 13u);  // two bytes of noise, eleven of the packet
    Say("STP0A", 0);
    const double sent = sim.Get("packets");
    sim.AdvanceClock(1000);
    EXPECT_EQ(sim.Get("packets"), sent);
    EXPECT_EQ(port.Drain(), "");
}

TEST(SedexTcp, TheSameUnitBehindTheLanModule) {
    HashSim sim(SedexModel());
    ASSERT_TRUE(sim.Start());
    ASSERT_TRUE(sim.ServeTcp("127.0.0.1", 0));
    test::PortTalk talk(test::ConnectTcp("127.0.0.1", sim.tcpPort()), 'A');
    ASSERT_TRUE(talk.ok());
    talk.Write("ID?A");
    EXPECT_EQ(talk.Read(24), "ID100LT SX24-000123     ");
}

}  // namespace
}  // namespace vsim::meters
